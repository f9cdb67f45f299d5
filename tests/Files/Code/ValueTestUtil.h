// Shared fixture for the value tests: raised errors become C++ exceptions carrying the
// message, so a test can see both the text and that the operation stopped there.
#pragma once
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "Files/Base/Error.h"
#include "Files/Code/Array.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RefString.h"

struct RaisedError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class ValueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = Error_GetHooks();
    ErrorHooks h;
    h.throwAsScriptException = [](const char* message, const char*) { throw RaisedError(message); };
    Error_SetHooks(h);
    g_Error = ErrorState{};
    g_Error.dialogsOff = true;
    g_CurrentArrayOwner = nullptr;
    g_ArrayCopyOnWrite = true;
  }
  void TearDown() override {
    Error_SetHooks(saved_);
    g_Error = ErrorState{};
  }
  // Runs f with errors suppressed; true when an error was raised.
  template <typename F>
  static bool RaisedSuppressed(F f) {
    g_Error.suppressed = true;
    g_Error.occurred = false;
    f();
    bool r = g_Error.occurred;
    g_Error.suppressed = false;
    g_Error.occurred = false;
    return r;
  }
  // The message f raises, or "" when it raises nothing.
  template <typename F>
  static std::string RaisedMessage(F f) {
    try {
      f();
    } catch (const RaisedError& e) {
      return e.what();
    }
    return "";
  }
  ErrorHooks saved_;
};

// Owning wrapper so tests release what they make.
struct Val {
  RValue v;
  Val() { RValue_InitUnset(&v); }
  explicit Val(double d) { v.val = d; v.flags = 0; v.kind = VALUE_REAL; }
  static Val Str(const char* s) { Val x; RValue_InitString(&x.v, s); return x; }
  static Val I32(int32_t n) { Val x; x.v.v64 = 0; x.v.v32 = n; x.v.flags = 0; x.v.kind = VALUE_INT32; return x; }
  static Val I64(int64_t n) { Val x; x.v.v64 = n; x.v.flags = 0; x.v.kind = VALUE_INT64; return x; }
  static Val Bool(double d) { Val x; x.v.val = d; x.v.flags = 0; x.v.kind = VALUE_BOOL; return x; }
  static Val Ref(int32_t n) { Val x; x.v.v64 = 0; x.v.v32 = n; x.v.flags = 0; x.v.kind = VALUE_REF; return x; }
  static Val Undef() { Val x; x.v.v64 = 0; x.v.flags = 0; x.v.kind = VALUE_UNDEFINED; return x; }
  static Val Null() { Val x; x.v.v64 = 0; x.v.flags = 0; x.v.kind = VALUE_NULL; return x; }
  static Val Ptr(void* p) { Val x; x.v.ptr = p; x.v.flags = 0; x.v.kind = VALUE_PTR; return x; }
  static Val Obj(KvObjectBase* o) { Val x; x.v.pObj = o; x.v.flags = 0; x.v.kind = VALUE_OBJECT; return x; }
  static Val Arr() { Val x; RValue_InitArray(&x.v, Array_Create()); return x; }
  Val(const Val& o) { RValue_CopyTo(&v, &o.v); }
  Val& operator=(const Val& o) { RValue_Assign(&v, &o.v); return *this; }
  ~Val() { RValue_FreeAny(&v); }
  RValue* p() { return &v; }
  uint32_t kind() const { return v.kind & MASK_KIND_RVALUE; }
};

std::string ValueText(const RValue* v);
