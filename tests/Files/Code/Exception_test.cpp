// Script exceptions: throw, catch, rethrow, uncaught reports and callbacks from C frames.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "Files/Base/Error.h"
#include "Files/Code/Array.h"
#include "ObjectTestSupport.h"
#include "Platform/MemoryManager.h"

using namespace objtest;

namespace {

// Exercises script exceptions from raise to catch, and the report and exit code when nothing
// catches them. Helper functions push named frames and raise, and the tests inspect the caught
// value, its stack trace and the pending state. The exit hook writes the code into a static member
// instead of ending the process. Exception state, the hook and the error flags are global, so
// SetUp resets them before each test and TearDown puts the hook and flags back.
class ExceptionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    objtest::Setup();
    Exception_ResetState();
    s_exitCode = -100;
    Exception_SetExitHook([](int code) { s_exitCode = code; });
    g_Error.dialogsOff = true;
    g_Error.fatalShown = false;
  }
  void TearDown() override {
    Exception_SetExitHook(nullptr);
    g_Error.suppressed = false;
    g_Error.fatalShown = false;
  }
  static int s_exitCode;
};
// -100 is a code no test expects, so a hook that was never called shows up as a mismatch.
int ExceptionTest::s_exitCode = -100;

std::string Member(const RValue& ex, const char* name) {
  RValue* v = ex.pObj->FindMember(name);
  return v ? RValue_GetCString(v) : "<none>";
}

RValue* Inner(KvObjectBase*, KvObjectBase*, RValue* result, int, RValue**) {
  Frame f("tql_Script_inner", 0);
  // The line is set on the live frame just before the raise, and the trace reports this 7 rather
  // than the 0 passed to the constructor.
  f.f.line = 7;
  Error_Raise("boom %d", 42);
  return result;
}

RValue* Outer(KvObjectBase* self, KvObjectBase* other, RValue* result, int, RValue**) {
  Frame f("tql_Script_outer", 3);
  RValue r;
  RValue_InitUnset(&r);
  Inner(self, other, &r, 0, nullptr);
  return result;
}

TEST_F(ExceptionTest, RuntimeErrorCaughtInCallerWithStackTrace) {
  // A line of -1 makes the trace entry a bare name with no "(line n)" after it.
  Frame top("tql_Object_obj_Step_0", -1);
  try {
    RValue r;
    RValue_InitUnset(&r);
    Outer(nullptr, nullptr, &r, 0, nullptr);
    FAIL() << "expected an exception";
  } catch (const KvTQLException& e) {
    const RValue& v = e.Value();
    ASSERT_EQ(v.kind, (uint32_t)VALUE_OBJECT);
    EXPECT_STREQ(v.pObj->m_className, "KvTQLException");
    EXPECT_EQ(Member(v, "message"), "boom 42");
    EXPECT_EQ(Member(v, "script"), "tql_Script_inner");
    EXPECT_EQ(v.pObj->FindMember("line")->val, 7);
    EXPECT_NE(Member(v, "longMessage").find("boom 42"), std::string::npos);
    RValue* trace = v.pObj->FindMember("stacktrace");
    ASSERT_EQ(trace->kind, (uint32_t)VALUE_ARRAY);
    // The trace runs from the innermost frame outwards: inner, outer, then the event at the top.
    ASSERT_EQ(trace->pArray->m_length, 3);
    EXPECT_STREQ(RValue_GetCString(&trace->pArray->m_Array[0]), "tql_Script_inner (line 7)");
    EXPECT_STREQ(RValue_GetCString(&trace->pArray->m_Array[1]), "tql_Script_outer (line 3)");
    EXPECT_STREQ(RValue_GetCString(&trace->pArray->m_Array[2]), "tql_Object_obj_Step_0");
  }
  EXPECT_EQ(Head(), &top.f);  // frames unwound
}

TEST_F(ExceptionTest, ThrownValueReachesCatcherAndFinishFinallyRethrows) {
  RValue three = Real(3);
  RValue r;
  RValue_InitUnset(&r);
  try {
    F_Throw(r, nullptr, nullptr, 1, &three);
    FAIL();
  } catch (const KvTQLException& e) {
    EXPECT_EQ(e.Value().val, 3);
  }
  // Catching in C++ does not end the script exception. It stays pending, so F_FinishFinally throws
  // it again, until F_FinishCatch clears it.
  EXPECT_TRUE(Exception_Pending());
  EXPECT_THROW(F_FinishFinally(r, nullptr, nullptr, 0, nullptr), KvTQLException);
  F_FinishCatch(r, nullptr, nullptr, 0, nullptr);
  EXPECT_FALSE(Exception_Pending());
  F_FinishFinally(r, nullptr, nullptr, 0, nullptr);  // nothing pending: no throw
}

TEST_F(ExceptionTest, UncaughtReportHasBannersAndExitCodeOne) {
  RValue ex;
  RValue_InitUnset(&ex);
  char* lines[2] = {strdup("a (line 1)"), strdup("b")};
  char* owned[2] = {(char*)MemAlloc(16), (char*)MemAlloc(16)};
  std::strcpy(owned[0], lines[0]);
  std::strcpy(owned[1], lines[1]);
  std::free(lines[0]);
  std::free(lines[1]);
  KvTQLException_Create(&ex, "msg", "LONG TEXT", "a", 1, owned, 2);
  std::string banner(92, '#');
  std::string report = Exception_FormatReport(&ex);
  EXPECT_EQ(report, banner + "\nLONG TEXT\n" + banner + "\na (line 1)\nb\n");
  g_Error.suppressed = true;  // keep the test output quiet
  EXPECT_EQ(Exception_ReportUncaught(&ex), 1);
  EXPECT_EQ(s_exitCode, 1);
  RValue_FreeAny(&ex);
}

TEST_F(ExceptionTest, UnprintableUncaughtValueIsStillReported) {
  RValue err;
  RValue_InitUnset(&err);
  RValue msg;
  RValue_InitString(&msg, "no text form");
  Error_CreateObject("ReferenceError", &err, 1, &msg);  // no prototype: no toString
  std::string report = Exception_FormatReport(&err);
  // rfind with position 0 can only match at the start, so this is a prefix test. The size check
  // after it proves that some text follows the prefix.
  EXPECT_EQ(report.rfind("Unable to find a handler for exception ", 0), 0u) << report;
  EXPECT_GT(report.size(), std::strlen("Unable to find a handler for exception \n"));
  g_Error.suppressed = true;
  EXPECT_EQ(Exception_ReportUncaught(&err), 1);
  EXPECT_EQ(s_exitCode, 1);
  RValue_FreeAny(&msg);
  RValue_FreeAny(&err);
}

void Handler(RValue& result, KvObjectBase*, KvObjectBase*, int argc, RValue* args) {
  result.kind = VALUE_REAL;
  // Adding 40 proves that the thrown value reached the handler: 2 gives 42. A wrong count or kind
  // gives -1 instead.
  result.val = argc == 1 && args[0].kind == VALUE_REAL ? args[0].val + 40 : -1;
}

TEST_F(ExceptionTest, UnhandledHandlerResultBecomesExitCode) {
  RValue h = ObjectValue(JS_CreateNativeFunction(Handler, 1, false));
  RValue previous;
  RValue_InitUnset(&previous);
  F_ExceptionUnhandledHandler(previous, nullptr, nullptr, 1, &h);
  // Installing a handler hands back the one it replaces, and undefined when there was none.
  EXPECT_EQ(previous.kind, (uint32_t)VALUE_UNDEFINED);
  RValue two = Real(2);
  EXPECT_EQ(Exception_ReportUncaught(&two), 42);
  EXPECT_EQ(s_exitCode, 42);
  g_Error.suppressed = false;
  // Undefined clears it: the report comes back.
  RValue undef = {{0}, 0, VALUE_UNDEFINED};
  F_ExceptionUnhandledHandler(previous, nullptr, nullptr, 1, &undef);
  EXPECT_EQ(previous.pObj, h.pObj);
  g_Error.suppressed = true;
  // With the handler cleared, the same value gives the default exit code 1 instead of 42.
  EXPECT_EQ(Exception_ReportUncaught(&two), 1);
  g_Error.suppressed = false;
  RValue bad;
  RValue_InitString(&bad, "not callable");
  EXPECT_THROW(F_ExceptionUnhandledHandler(previous, nullptr, nullptr, 1, &bad), KvTQLException);
  RValue_FreeAny(&bad);
}

int CompareThrowing(const void* a, const void* b) {
  // The guard catches the error inside the callback and returns false, so nothing is thrown
  // through qsort. The comparison still returns a proper order, which qsort relies on to finish.
  bool ok = Exception_GuardCall([] { Error_Raise("comparison failed"); });
  EXPECT_FALSE(ok);
  return *(const int*)a - *(const int*)b;
}

TEST_F(ExceptionTest, ExceptionsDoNotUnwindThroughCFrames) {
  int v[4] = {3, 1, 2, 0};
  // Every comparison raises, yet a single rethrow afterwards leaves nothing captured.
  qsort(v, 4, sizeof(int), CompareThrowing);
  ASSERT_TRUE(Exception_HasCaptured());
  try {
    Exception_RethrowCaptured();
    FAIL();
  } catch (const KvTQLException& e) {
    EXPECT_EQ(Member(e.Value(), "message"), "comparison failed");
  }
  EXPECT_FALSE(Exception_HasCaptured());
}

}  // namespace
