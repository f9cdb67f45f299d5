// Calls of builtins by name from the graphics tests, with numbers and arrays of numbers as
// arguments and the result's numbers read back.
#pragma once
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "Files/Code/Array.h"
#include "Files/Code/Function_Table.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RefString.h"
#include "tests/Files/Graphics/GraphicsFixture.h"

namespace gfxcall {

// An argument: a number, an array of numbers or a string.
struct A {
  A(double d) : isArray(false), values{d} {}
  A(std::initializer_list<double> v) : isArray(true), values(v) {}
  explicit A(const std::vector<double>& v) : isArray(true), values(v) {}
  A(int i) : A(double(i)) {}
  A(const char* s) : isArray(false), isString(true), text(s) {}
  bool isArray;
  bool isString = false;
  std::vector<double> values;
  std::string text;
};

// Calls a builtin; the result's numbers (one for a number, all for an array, none otherwise).
inline std::vector<double> Call(const char* name, std::vector<A> args = {}) {
  int index = -1;
  EXPECT_TRUE(Function_Find(name, &index)) << name;
  std::vector<RValue> values(args.size());
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i].isString) {
      RValue_InitString(&values[i], args[i].text.c_str());
      continue;
    }
    if (!args[i].isArray) {
      values[i].kind = VALUE_REAL;
      values[i].val = args[i].values[0];
      continue;
    }
    RefDynamicArrayOfRValue* a = Array_CreateSized(static_cast<int32_t>(args[i].values.size()));
    for (size_t k = 0; k < args[i].values.size(); ++k) RValue_SetReal(&a->m_Array[k], args[i].values[k]);
    RValue_InitArray(&values[i], a);
  }
  std::vector<RValue*> ptrs;
  for (auto& v : values) ptrs.push_back(&v);
  RValue result;
  RValue_InitUnset(&result);
  if (index >= 0) Function_CallBuiltin(nullptr, nullptr, &result, static_cast<int>(values.size()), index, ptrs.data());
  std::vector<double> out;
  if (RValue_Kind(&result) == VALUE_ARRAY) {
    for (int32_t i = 0; i < result.pArray->m_length; ++i) out.push_back(RValue_ToReal(&result.pArray->m_Array[i]));
  } else if (RValue_IsNumberKind(result.kind)) {
    out.push_back(RValue_ToReal(&result));
  }
  RValue_FreeAny(&result);
  for (auto& v : values) RValue_FreeAny(&v);
  return out;
}
inline double Num(const char* name, std::vector<A> args = {}) {
  std::vector<double> r = Call(name, std::move(args));
  return r.size() == 1 ? r[0] : -12345.0;
}
inline bool Raised(const std::string& text) { return gfxtest::RaisedErrors().find(text) != std::string::npos; }
inline void ExpectNear(const std::vector<double>& got, const std::vector<double>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-5) << "element " << i;
}

}  // namespace gfxcall
