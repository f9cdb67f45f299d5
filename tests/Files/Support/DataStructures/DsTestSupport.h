// Shared set-up of the data-structure and buffer tests: the object model and collector,
// the builtins registered once, raised errors and console lines recorded, and calls of
// builtins by name with plain C++ arguments.
#pragma once
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <variant>
#include <vector>

#include "../../Code/ObjectTestSupport.h"
#include "Files/Base/Console.h"
#include "Files/Base/Error.h"
#include "Files/Code/Function_Fast.h"
#include "Files/Code/Function_Table.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RefString.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Support/Support_Data_Structures.h"

namespace dstest {

struct RecordingConsole : tagIConsole {
  std::vector<std::string> lines;
  void Output(const char* format, ...) override {
    char buf[4096];
    va_list a;
    va_start(a, format);
    std::vsnprintf(buf, sizeof buf, format, a);
    va_end(a);
    lines.push_back(buf);
  }
  bool Has(const std::string& text) const {
    for (const auto& l : lines)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
};

inline std::vector<std::string>& Errors() {
  static std::vector<std::string> e;
  return e;
}
inline RecordingConsole& Out() {
  static RecordingConsole c;
  return c;
}
inline RecordingConsole& Debug() {
  static RecordingConsole c;
  return c;
}

// A value as kind/flags/payload (texts by their characters), for comparing two runs of a call.
inline std::string DescribeValue(const RValue& v) {
  char buf[80];
  std::snprintf(buf, sizeof buf, "%x/%x/", v.kind, v.flags);
  if ((v.kind & MASK_KIND_RVALUE) == VALUE_STRING) return buf + std::string("'") + RValue_GetCString(&v) + "'";
  return buf + std::to_string(v.v64);
}
// A call's result with the errors and console lines it left.
inline std::string DescribeCallOutcome(const RValue& result) {
  std::string d = "result " + DescribeValue(result) + "\nerrors";
  for (const auto& e : Errors()) d += " [" + e + "]";
  d += "\nconsole";
  for (const auto& l : Out().lines) d += " [" + l + "]";
  return d;
}

using Arg = std::variant<double, const char*, RValue>;

// A call table's case run both ways: through the builtin call with its fast form, and through
// the builtin alone. The result slot starts unset, as a number, or is the last argument (a
// number: a result holding something to release never reaches either form).
enum ResultPreset { kUndefined, kNumber, kArgument };
struct BothWaysCall {
  const char* builtin;
  std::vector<Arg> args;  // numbers and texts
  ResultPreset preset = kUndefined;
  uint32_t lastKind = VALUE_REAL;  // kind word a number given last is stored with
};

// Each case on a fresh state (nothing recorded, no structures, then build); what state()
// describes after the call must be the same both ways.
template <class Build, class State>
void ExpectBothWaysAgree(const std::vector<BothWaysCall>& cases, Build build, State state) {
  for (size_t c = 0; c < cases.size(); ++c) {
    const BothWaysCall& k = cases[c];
    SCOPED_TRACE(c);
    int index = -1;
    ASSERT_TRUE(Function_Find(k.builtin, &index));
    std::string seen[2];
    for (int route = 0; route < 2; ++route) {
      DS_FreeAll();
      Errors().clear();
      Out().lines.clear();
      g_Error.fatalShown = false;  // so that each way's first error reaches the console
      g_Error.endRequested = false;
      build();
      std::vector<RValue> values(k.args.size());
      for (size_t i = 0; i < values.size(); ++i) {
        if (auto* d = std::get_if<double>(&k.args[i]))
          values[i] = objtest::Real(*d);
        else
          RValue_InitString(&values[i], std::get<const char*>(k.args[i]));
      }
      if (!values.empty() && values.back().kind == VALUE_REAL) values.back().kind = k.lastKind;
      std::vector<RValue*> ptrs;
      for (RValue& v : values) ptrs.push_back(&v);
      RValue own = objtest::Real(3);
      if (k.preset == kUndefined) RValue_InitUnset(&own);
      RValue* result = k.preset == kArgument ? ptrs.back() : &own;
      const int argc = int(values.size());
      if (route == 0)
        Function_CallBuiltin(nullptr, nullptr, result, argc, index, ptrs.data());
      else
        Function_CallBuiltinCopied(nullptr, nullptr, result, argc, index, ptrs.data());
      seen[route] = state(*result);
      if (k.preset != kArgument) RValue_FreeAny(&own);
      for (RValue& v : values) RValue_FreeAny(&v);
    }
    EXPECT_EQ(seen[0], seen[1]) << k.builtin;
  }
}

// A fresh state for each test: errors and console lines recorded, every structure gone.
class DsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    objtest::Setup();
    static bool registered = false;
    if (!registered) {
      Function_Data_Structures_Init();
      registered = true;
    }
    ErrorHooks hooks;
    hooks.describeContext = [](const char* m) {
      Errors().push_back(m);
      return std::string(m);
    };
    Error_SetHooks(hooks);
    Error_SetMainThread();
    g_Error.dialogsOff = true;
    g_Error.suppressed = false;
    g_Error.fatalShown = false;
    g_Error.endRequested = false;
    Errors().clear();
    Out().lines.clear();
    Debug().lines.clear();
    m_out = g_OutputConsole;
    m_debug = g_DebugConsole;
    g_OutputConsole = &Out();
    g_DebugConsole = &Debug();
    DS_FreeAll();
    DS_SetPrecision(0.00000001);
    DsGrid_SetReleaseMode(true);
  }
  void TearDown() override {
    DS_FreeAll();
    g_OutputConsole = m_out;
    g_DebugConsole = m_debug;
  }

  // Calls a builtin by name; the result belongs to the caller (Free it or use the helpers).
  static RValue CallV(const char* name, std::vector<Arg> args) {
    int index = -1;
    EXPECT_TRUE(Function_Find(name, &index)) << name;
    std::vector<RValue> values(args.size());
    for (size_t i = 0; i < args.size(); ++i) {
      if (auto* d = std::get_if<double>(&args[i])) {
        values[i] = objtest::Real(*d);
      } else if (auto* s = std::get_if<const char*>(&args[i])) {
        RValue_InitString(&values[i], *s);
      } else {
        RValue_CopyTo(&values[i], &std::get<RValue>(args[i]));
      }
    }
    std::vector<RValue*> ptrs;
    for (auto& v : values) ptrs.push_back(&v);
    RValue result;
    RValue_InitUnset(&result);
    if (index >= 0) Function_CallBuiltin(nullptr, nullptr, &result, (int)values.size(), index, ptrs.data());
    for (auto& v : values) RValue_FreeAny(&v);
    return result;
  }
  static double Num(const char* name, std::vector<Arg> args) {
    RValue r = CallV(name, std::move(args));
    double d = RValue_IsNumberKind(r.kind) ? RValue_ToReal(&r) : -12345.678;
    RValue_FreeAny(&r);
    return d;
  }
  static std::string Text(const char* name, std::vector<Arg> args) {
    RValue r = CallV(name, std::move(args));
    std::string s = (r.kind & MASK_KIND_RVALUE) == VALUE_STRING ? RValue_GetCString(&r) : "<not a string>";
    RValue_FreeAny(&r);
    return s;
  }
  static uint32_t Kind(const char* name, std::vector<Arg> args) {
    RValue r = CallV(name, std::move(args));
    uint32_t k = r.kind & MASK_KIND_RVALUE;
    RValue_FreeAny(&r);
    return k;
  }
  static bool Raised(const std::string& text) {
    for (const auto& e : Errors())
      if (e.find(text) != std::string::npos) return true;
    return false;
  }

 private:
  tagIConsole* m_out = nullptr;
  tagIConsole* m_debug = nullptr;
};

}  // namespace dstest
