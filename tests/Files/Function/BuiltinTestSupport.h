// Shared set-up for the builtin-library tests: the object model, the math area registered
// once, raised errors as C++ exceptions carrying the message, and small value builders.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Files/Base/Error.h"
#include "Files/Code/Array.h"
#include "Files/Code/Function_Table.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RValue_Ops.h"
#include "Files/Code/RefString.h"
#include "Files/Function/Function_Math.h"
#include "tests/Files/Code/ObjectTestSupport.h"

namespace bt {

// Lets a test call a builtin by its name with plain C++ values and look at either the result or
// the error it raised. BuiltinTest registers the library, then installs ErrorsThrow for the length
// of one test. Call turns a list of V into the pointer array a builtin takes and hands back an
// owned result; a raised error leaves it as Raised, which RaisedBy turns into text. The error
// hooks and g_Error are shared by the whole process, so they are put back after each test.
struct Raised : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// An owned value.
struct V {
  RValue v;
  V() {
    v.v64 = 0;
    v.flags = 0;
    v.kind = VALUE_UNDEFINED;
  }
  V(double d) {  // NOLINT: numbers read naturally in case tables
    v.val = d;
    v.flags = 0;
    v.kind = VALUE_REAL;
  }
  // Whole numbers go through the double constructor, so a literal such as 3 reaches a builtin as a
  // real.
  V(int n) : V(static_cast<double>(n)) {}          // NOLINT
  V(const char* s) { RValue_InitString(&v, s); }  // NOLINT
  V(const std::string& s) { RValue_InitString(&v, s.c_str()); }  // NOLINT
  // A copy of a V that holds an array refers to the same array, and the tests depend on it:
  // Call("array_push", {a, x}) changes a itself.
  V(const V& o) { RValue_CopyTo(&v, &o.v); }
  V& operator=(const V& o) {
    RValue_Assign(&v, &o.v);
    return *this;
  }
  ~V() { RValue_FreeAny(&v); }
  static V Bool(bool b) {
    V x;
    RValue_SetBool(&x.v, b);
    return x;
  }
  static V Object(KvObjectBase* o) {
    V x;
    RValue_SetObject(&x.v, o);
    return x;
  }
  static V Raw(const RValue& r) {
    V x;
    RValue_CopyTo(&x.v, &r);
    return x;
  }
  uint32_t Kind() const { return v.kind & MASK_KIND_RVALUE; }
  double Real() const { return RValue_ToReal(&v); }
  std::string Text() const { return Kind() == VALUE_STRING ? RValue_GetCString(&v) : "<not a string>"; }
  RefDynamicArrayOfRValue* Array() const { return Kind() == VALUE_ARRAY ? v.pArray : nullptr; }
  // -1 means the value is no array, which keeps it apart from an empty array's 0.
  int32_t Length() const { return Array() ? Array()->m_length : -1; }
  // The value must be an array and i within its length; nothing is checked here, so tests assert
  // Length() first.
  V At(int32_t i) const { return Raw(Array()->m_Array[i]); }
};

inline V Arr(std::initializer_list<V> items) {
  V a;
  RefDynamicArrayOfRValue* arr = Array_CreateSized(static_cast<int32_t>(items.size()));
  RValue_InitArray(&a.v, arr);
  int32_t i = 0;
  for (const V& x : items) RValue_CopyTo(&arr->m_Array[i++], &x.v);
  return a;
}

// The printed form of a value (strings unquoted at the top level).
inline std::string Show(const V& x) {
  if (x.Kind() == VALUE_STRING) return x.Text();
  TextBuffer tb{};
  TextBuffer_AppendValue(&tb, &x.v);
  std::string s = tb.text ? std::string(tb.text, tb.length) : "";
  TextBuffer_Free(&tb);
  return s;
}

inline void RegisterOnce() {
  static bool done = false;
  if (done) return;
  done = true;
  objtest::Setup();
  Function_Math_Init();
}

inline int IndexOf(const char* name) {
  int index = -1;
  if (!Function_Find(name, &index)) ADD_FAILURE() << "no builtin " << name;
  return index;
}

inline V Call(const char* name, std::vector<V> args = {}) {
  std::vector<RValue*> ptrs;
  // The pointers lead into args, which must not grow or be destroyed until the builtin returns.
  for (V& a : args) ptrs.push_back(&a.v);
  V result;
  Function_CallBuiltin(nullptr, nullptr, &result.v, static_cast<int>(ptrs.size()), IndexOf(name), ptrs.data());
  return result;
}

// The message a call raises, "" when none.
inline std::string RaisedBy(const char* name, std::vector<V> args = {}) {
  try {
    Call(name, std::move(args));
  } catch (const Raised& e) {
    return e.what();
  }
  return "";
}

// While it lives, raised errors throw Raised with their message.
struct ErrorsThrow {
  // Initialised before the constructor body runs, so it holds the earlier hooks and not the
  // throwing one set below.
  ErrorHooks saved = Error_GetHooks();
  ErrorsThrow() {
    ErrorHooks h;
    h.throwAsScriptException = [](const char* message, const char*) { throw Raised(message); };
    Error_SetHooks(h);
    g_Error = ErrorState{};
    g_Error.dialogsOff = true;
  }
  ~ErrorsThrow() {
    Error_SetHooks(saved);
    g_Error = ErrorState{};
  }
};

class BuiltinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Registration comes before the throwing hook is installed, so an error raised during it does
    // not become Raised.
    RegisterOnce();
    errors_ = std::make_unique<ErrorsThrow>();
    g_CurrentArrayOwner = nullptr;
  }
  void TearDown() override { errors_.reset(); }
  std::unique_ptr<ErrorsThrow> errors_;
};

}  // namespace bt
