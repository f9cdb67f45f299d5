// Calls from compiled code: scripts with their arguments, builtins by index, methods,
// the call stack of an error raised deep inside, structs and arrays.
#include <gtest/gtest.h>

#include <cstring>

#include "Files/Code/Code_Authoring.h"
#include "Files/Code/Exception.h"
#include "tests/support/TestGame.h"

// function bump_seen() { seen += 1; return self; }
KV_SCRIPT(bump_seen) {
  KV_LINE(1);
  // The member belongs to whichever self the call runs with. The bound-method test stores 0 in it
  // first, so one call leaves 1.
  ctx[kvv_seen] += kv::Value(1);
  ctx.Return(kv::Value::Object(ctx.self));
}

namespace {

// Each test runs in a freshly started game with one kObjCounter instance as self. If the start
// fails, the fatal ASSERT ends SetUp before the instance is added; gtest then skips the test body
// but still runs TearDown.
class CodeCall : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(TestGame_Start(), 0);
    self = TestWorld_Add(kObjCounter);
  }
  void TearDown() override { TestGame_Stop(); }
  TestInstance* self = nullptr;
};

TEST_F(CodeCall, ScriptReadsItsArgumentsAndMissingOnesAreUndefined) {
  kv::Event ctx("test", self, self);
  EXPECT_EQ(kv::CallScript(tql_Script_add, ctx, 2, 40).Real(), 42.0);
  EXPECT_STREQ(kv::CallScript(tql_Script_add, ctx, "ab", "cd").Text(), "abcd");
  EXPECT_EQ(kv::CallScript(tql_Script_second, ctx, 1).Kind(), VALUE_UNDEFINED);
  EXPECT_EQ(kv::CallScript(tql_Script_sum_list, ctx, 10).Real(), 33.0);
  // Any number type of the host language is a script number.
  EXPECT_EQ(kv::CallScript(tql_Script_add, ctx, size_t{2}, 0.5f).Real(), 2.5);
  // 1LL and 2u are neither int nor double, so this also checks that the argument conversion
  // accepts them without a cast.
  EXPECT_EQ(kv::CallScript(tql_Script_add, ctx, 1LL, 2u).Real(), 3.0);
}

TEST_F(CodeCall, BuiltinByIndexBorrowsItsArguments) {
  kv::Event ctx("test", self, self);
  kv::Value text("shared text");
  EXPECT_EQ(kv::Call(kvf_test_add, ctx, 1.5, 2).Real(), 3.5);
  kv::Call(kvf_test_log, ctx, text);
  kv::Call(kvf_test_log, ctx, 2.5);
  kv::Call(kvf_test_log, ctx, true);
  ASSERT_EQ(TestGame_Log().size(), 3u);
  EXPECT_EQ(TestGame_Log()[0], "shared text");
  EXPECT_EQ(TestGame_Log()[1], "2.50");
  EXPECT_EQ(TestGame_Log()[2], "1");
  // The call borrowed the text, so the caller's value still holds it afterwards.
  EXPECT_STREQ(text.Text(), "shared text");
  EXPECT_STREQ(g_CurrentBuiltinName, "");
}

// Counts destructor runs through the virtual destructor. The counter is static, so it can be read
// after the object is gone, and each round resets it.
struct CountedOwned : RValueOwnedObject {
  static inline int deleted = 0;
  ~CountedOwned() override { ++deleted; }
};

// A result slot that still holds something gives it up before the builtin writes: a shared
// text its reference, an owned pointer its object; a number just goes.
TEST_F(CodeCall, BuiltinResultReleasesWhatTheSlotHeld) {
  int add;
  ASSERT_TRUE(Function_Find("test_add", &add));
  // This is the lasting holder of the text. In round 0 the slot becomes a second one, so the count
  // goes from 1 to 2 and must be back at 1 after the call.
  kv::Value text(std::string(40, 't').c_str());
  for (int held = 0; held < 3; ++held) {
    SCOPED_TRACE(held);
    CountedOwned::deleted = 0;
    kv::Value result;
    if (held == 0) result = text;
    if (held == 1) {
      // No other pointer to the object is kept, so only the slot's release can delete it. The
      // owned flag is what marks the pointer as the slot's to delete.
      result.ptr = new CountedOwned;
      result.flags = RVALUE_FLAG_OWNED_PTR;
      result.kind = VALUE_PTR;
    }
    if (held == 2) result = kv::Value(9);
    kv::Value a(1.5), b(2);
    RValue* args[] = {&a, &b};
    Function_CallBuiltin(self, self, &result, 2, add, args);
    EXPECT_EQ(result.Kind(), VALUE_REAL);
    EXPECT_EQ(result.Real(), 3.5);
    EXPECT_EQ(text.pRefString->m_refCount, 1);
    EXPECT_EQ(CountedOwned::deleted, held == 1 ? 1 : 0);
  }
}

TEST_F(CodeCall, ResultSlotPassedAsArgumentStaysReadable) {
  // s = test_add(s + "", ...) style: the builtin still reads the text it was given.
  int log;
  ASSERT_TRUE(Function_Find("test_log", &log));
  // s is the only holder of this text. Giving up the slot before the builtin runs would take the
  // text away from args[0], unless the call keeps it alive until the builtin returns.
  kv::Value s(std::string(40, 'z').c_str());
  RValue* args[] = {&s};
  Function_CallBuiltin(self, self, &s, 1, log, args);
  ASSERT_EQ(TestGame_Log().size(), 1u);
  EXPECT_EQ(TestGame_Log()[0], std::string(40, 'z'));
  // test_log leaves no value behind, so the slot ends as undefined and not as the old text.
  EXPECT_EQ(s.Kind(), VALUE_UNDEFINED);
  // More arguments than the inline copy holds.
  std::vector<kv::Value> many;
  for (int i = 0; i < 20; ++i) many.emplace_back(std::to_string(i).c_str());
  std::vector<RValue*> ptrs;
  // The pointers are taken only once the vector is full, because a growing vector may move its
  // elements and leave earlier pointers dangling.
  for (kv::Value& v : many) ptrs.push_back(&v);
  kv::Value result;
  Function_CallBuiltin(self, self, &result, 20, log, ptrs.data());
  // The builtin logs its first argument, so 20 arguments "0" to "19" give "0".
  EXPECT_EQ(TestGame_Log().back(), "0");
}

TEST_F(CodeCall, MethodCallReadsAnArgumentThatIsAlsoTheResultSlot) {
  // x = m(x, 2) for a compiled script, a builtin by number and a builtin method value.
  kv::Value two(2);
  kv::Value script = kv::Method(tql_Script_add, nullptr);
  kv::Value builtinId(kvf_test_add.id);
  kv::Value text(std::string(40, 'q').c_str());
  int log;
  ASSERT_TRUE(Function_Find("test_log", &log));
  kv::Value logId(log);
  const kv::Value* methods[] = {&script, &builtinId};
  for (const kv::Value* m : methods) {
    // x is made anew for each method, since the call overwrites it: 40 + 2 leaves 42 in the slot
    // that was also the first argument.
    kv::Value x(40);
    RValue* args[] = {&x, &two};
    Method_Call(self, self, &x, 2, m, args);
    EXPECT_EQ(x.Kind(), VALUE_REAL);
    EXPECT_EQ(x.Real(), 42.0);
  }
  RValue* args[] = {&text};
  Method_Call(self, self, &text, 1, &logId, args);
  ASSERT_FALSE(TestGame_Log().empty());
  EXPECT_EQ(TestGame_Log().back(), std::string(40, 'q'));
}

// Each row: builtin, argument, expected message.
struct ArgErrorCase {
  const char* builtin;
  // A function and not a value, so that each argument is built inside the loop, while the game is
  // running.
  kv::Value (*argument)();
  const char* message;
};

TEST_F(CodeCall, BuiltinArgumentErrorsNameTheBuiltinPositionAndKind) {
  TestGameErrorCapture errors;
  const ArgErrorCase cases[] = {
      {"test_int", [] { return kv::Value("-5"); },
       "test_int argument 1 incorrect type (string) expecting a Number (KvgI32)"},
      {"test_int", [] { return kv::Value::Undefined(); },
       "test_int argument 1 incorrect type (undefined) expecting a Number (KvgI32)"},
      {"test_add", [] { return kv::Value("abc"); },
       "test_add argument 1 incorrect type (string) expecting a Number (KvgR)"},
  };
  for (const ArgErrorCase& c : cases) {
    int index;
    ASSERT_TRUE(Function_Find(c.builtin, &index));
    kv::Value arg = c.argument();
    kv::Value two(2);
    // Messages count from 1, so args[0] is the one they call argument 1.
    RValue* args[] = {&arg, &two};
    kv::Value result;
    try {
      Function_CallBuiltin(self, self, &result, 2, index, args);
      // A non-fatal failure, so the remaining rows are still checked.
      ADD_FAILURE() << c.builtin << ": no error";
    } catch (const TestGameError& e) {
      EXPECT_EQ(e.message, c.message);
    }
    // The builtin name is restored when the error leaves the builtin.
    EXPECT_STREQ(g_CurrentBuiltinName, "");
  }
  // A digit-led string is a number for the readers.
  int index;
  Function_Find("test_int", &index);
  // "12" converts, while "-5" in the table above is refused: a leading minus sign does not count
  // as digit-led.
  kv::Value digits("12");
  RValue* args[] = {&digits};
  kv::Value result;
  Function_CallBuiltin(self, self, &result, 1, index, args);
  EXPECT_EQ(result.Real(), 12.0);
}

TEST_F(CodeCall, ErrorThreeCallsDeepCarriesTheCallStackAndUnwindsFrames) {
  TestGameErrorCapture errors;
  KvObjectBase* ownerBefore = g_CurrentArrayOwner;
  CallStackFrame outer{nullptr, "outer", 7};
  g_CallStackHead = &outer;
  kv::Value result;
  try {
    tql_Script_level1(self, self, &result, 0, nullptr);
    FAIL() << "no error";
  } catch (const TestGameError& e) {
    EXPECT_EQ(e.message, "deep failure");
    EXPECT_EQ(e.callStack,
              "tql_Script_level3 (line 30)\n"
              "tql_Script_level2 (line 20)\n"
              "tql_Script_level1 (line 10)\n"
              "outer (line 7)\n");
  }
  // The throw must have popped all three script frames, leaving the head where it stood before the
  // call.
  EXPECT_EQ(g_CallStackHead, &outer);
  EXPECT_EQ(g_CurrentArrayOwner, ownerBefore);
  // outer is a local variable, so the global head must let go of it before the test returns.
  g_CallStackHead = nullptr;

  char text[64];
  // A line of -1 means no line is known: only the name and a newline are written, 5 characters for
  // "bare".
  CallStackFrame noLine{nullptr, "bare", -1};
  int n = Code_FormatCallStack(text, sizeof text, &noLine);
  EXPECT_STREQ(text, "bare\n");
  EXPECT_EQ(n, 5);
  // A short buffer is cut but stays terminated; the full length is still reported.
  CallStackFrame two{&noLine, "a_longer_function_name", 123};
  char small[8];
  EXPECT_EQ(Code_FormatCallStack(small, sizeof small, &two), 39);
  EXPECT_LT(std::strlen(small), sizeof small);
}

// The runtime's own path: the raised error becomes a script exception whose struct carries
// the compiled frames, and a compiled caller catches it with the frames unwound.
TEST_F(CodeCall, ErrorBecomesScriptExceptionWithStackTrace) {
  // The hooks are shared state, so they are kept here and put back below for the tests that
  // follow.
  ErrorHooks saved = Error_GetHooks();
  Exception_InstallErrorHook();
  Exception_SetScriptsCanCatch(true);
  kv::Event ctx("tql_Object_obj_counter_Step_0", self, self);
  ctx.Line(4);
  std::vector<std::string> trace;
  std::string script;
  try {
    kv::CallScript(tql_Script_level1, ctx);
    ADD_FAILURE() << "no exception";
  } catch (const KvTQLException& e) {
    KvObjectBase* ex = e.Value().pObj;
    ASSERT_NE(ex, nullptr);
    RValue* scriptMember = ex->FindMember("script");
    ASSERT_NE(scriptMember, nullptr);
    script = RValue_GetCString(scriptMember);
    RValue* st = ex->FindMember("stacktrace");
    ASSERT_NE(st, nullptr);
    ASSERT_EQ(RValue_Kind(st), VALUE_ARRAY);
    // The texts are copied into std::string inside the handler, so the checks below do not depend
    // on the exception's struct.
    for (int i = 0; i < st->pArray->m_length; ++i) trace.emplace_back(RValue_GetCString(&st->pArray->m_Array[i]));
  }
  // The script frames are gone, but ctx is still in scope, so its own frame must be the head
  // again.
  EXPECT_EQ(g_CallStackHead, &ctx.Frame());
  Exception_SetScriptsCanCatch(false);
  Error_SetHooks(saved);
  EXPECT_EQ(script, "tql_Script_level3");
  EXPECT_EQ(trace, (std::vector<std::string>{"tql_Script_level3 (line 30)", "tql_Script_level2 (line 20)",
                                              "tql_Script_level1 (line 10)", "tql_Object_obj_counter_Step_0 (line 4)"}));
}

TEST_F(CodeCall, FrameSetsArrayOwnerToSelfAndRestoresIt) {
  KvObjectBase* before = g_CurrentArrayOwner;
  {
    CodeFrame f("tql_Script_owner", self);
    EXPECT_EQ(g_CurrentArrayOwner, self);
    EXPECT_EQ(g_CallStackHead, &f.Frame());
    EXPECT_EQ(f.Frame().line, 0);
  }
  EXPECT_EQ(g_CurrentArrayOwner, before);
  EXPECT_EQ(g_CallStackHead, nullptr);
}

TEST_F(CodeCall, MethodCallsByValueAndByNumber) {
  kv::Event ctx("test", self, self);
  kv::Value bound = kv::Method(tql_Script_add, nullptr);
  EXPECT_EQ(kv::CallMethod(ctx, bound, 3, 4).Real(), 7.0);
  // A builtin index and a script id are callable numbers.
  EXPECT_EQ(kv::CallMethod(ctx, kv::Value(kvf_test_add.id), 5, 6).Real(), 11.0);
  EXPECT_EQ(kv::CallMethod(ctx, kv::Value(kvf_tql_Script_add.id), 1, 1).Real(), 2.0);

  TestGameErrorCapture errors;
  try {
    kv::CallMethod(ctx, kv::Value(99999));
    FAIL();
  } catch (const TestGameError& e) {
    // The number belongs neither to a builtin nor to a script of the test game, so it is refused
    // by value.
    EXPECT_EQ(e.message, "attempting to call invalid function with script index 99999");
  }
  try {
    kv::CallMethod(ctx, kv::Value("text"));
    FAIL();
  } catch (const TestGameError& e) {
    EXPECT_EQ(e.message, "argument is not a method, unable to call");
  }
}

TEST_F(CodeCall, ScriptMethodsShareTheScriptsFunctionObject) {
  kv::Value m1 = kv::Method(tql_Script_add, nullptr);
  kv::Value m2 = kv::Method(tql_Script_add, self);
  auto* r1 = static_cast<CScriptRef*>(m1.Obj());
  auto* r2 = static_cast<CScriptRef*>(m2.Obj());
  KvObjectBase* fn = Script_GetMethodObject(kvf_tql_Script_add.id);
  ASSERT_NE(fn, nullptr);
  EXPECT_STREQ(fn->m_className, "[[Method]]");
  // Each method value has its own reference object with its own bound self, but both point to the
  // one function object kept for the script.
  EXPECT_EQ(r1->m_constructPrototype, fn);
  EXPECT_EQ(r2->m_constructPrototype, fn);
  EXPECT_EQ(r2->m_boundSelf.pObj, self);
  // Binding to nullptr leaves the self unset, unlike r2, which holds the instance.
  EXPECT_EQ(RValue_Kind(&r1->m_boundSelf), VALUE_UNSET);
  EXPECT_EQ(Script_GetMethodObject(kvf_test_add.id), nullptr);  // a builtin index has none
}

TEST_F(CodeCall, MethodBoundToStructRunsWithThatSelf) {
  kv::Event ctx("test", self, self);
  kv::Value point = kv::CallScript(tql_Script_make_point, ctx, 1, 2);
  ASSERT_EQ(point.Kind(), VALUE_OBJECT);
  EXPECT_EQ(kv::Var(point.Obj(), kvv_px).Read().Real(), 1.0);
  EXPECT_EQ(kv::Var(point.Obj(), kvv_py).Read().Real(), 2.0);
  // Gives the += in bump_seen a number to start from.
  kv::Var(point.Obj(), kvv_seen) = kv::Value(0);
  kv::Value method = kv::Method(tql_Script_bump_seen, point.Obj());
  kv::Value returned = kv::CallMethod(ctx, method);
  EXPECT_EQ(returned.Obj(), point.Obj());
  EXPECT_EQ(kv::Var(point.Obj(), kvv_seen).Read().Real(), 1.0);
  // The call came from self, yet the method ran on the struct: the instance must not have gained
  // the member.
  EXPECT_TRUE(kv::Var(self, kvv_seen).Read().Kind() == VALUE_UNSET);
}

// A global built-in (room, score...) reads through its getter whatever self is: an
// instance, a struct or the global object; a read-only one refuses a write.
TEST_F(CodeCall, GlobalBuiltinVariablesReadThroughTheirGetterFromAnySelf) {
  // This reference is not in the game's linked tables, so its id is looked up by hand once the
  // game is running.
  NameRefEntry clock = {"test_clock", Variable_BuiltIn_Find("test_clock"), 0};
  ASSERT_GE(clock.id, g_BuiltinVariableInstanceMark);
  kv::Event ctx("test", self, self);
  kv::Value point = kv::CallScript(tql_Script_make_point, ctx, 1, 2);
  // The cast gives the list a single element type, since self is a TestInstance pointer and the
  // others are KvObjectBase pointers.
  for (KvObjectBase* holder : {static_cast<KvObjectBase*>(self), point.Obj(), Variable_Global_Object()}) {
    EXPECT_EQ(kv::Get(holder, clock).Real(), 42.0);
    // Index 0 of a built-in that is not an array reads the same value as the plain name.
    EXPECT_EQ(kv::Var(holder, clock).At(0).Real(), 42.0);
  }
  TestGameErrorCapture errors;
  try {
    kv::Var(self, clock) = kv::Value(1);
    FAIL();
  } catch (const TestGameError& e) {
    EXPECT_EQ(e.message, "unable to set built in variable test_clock\n");
  }
}

}  // namespace

namespace {

TEST(CodePacked, OperandsReadByType) {
  uint8_t area[64] = {};
  double d = 2.5;
  float f = 1.5f;
  int32_t i = -7;
  int64_t l = int64_t{1} << 40;
  struct Row {
    int type;
    const void* bytes;
    size_t size;
    uint32_t kind;
    double real;
  };
  // Type 4 turns any nonzero integer into true, so -7 reads as 1. Type 9 has no operand bytes and
  // gives undefined.
  const Row rows[] = {
      {0, &d, 8, VALUE_REAL, 2.5},     {1, &f, 4, VALUE_REAL, 1.5},
      {2, &i, 4, VALUE_REAL, -7.0},    {3, &l, 8, VALUE_REAL, 1099511627776.0},
      {4, &i, 4, VALUE_BOOL, 1.0},     {9, nullptr, 0, VALUE_UNDEFINED, 0.0},
  };
  for (const Row& r : rows) {
    // Only the first r.size bytes are replaced, so bytes of earlier rows may remain behind them; a
    // reader that takes too many would see those.
    if (r.bytes) std::memcpy(area, r.bytes, r.size);
    kv::Value out;
    const uint8_t* next = Value_FromPacked(&out, r.type, area);
    // The returned pointer has moved past exactly the operand's bytes, which lets a caller read
    // operands one after another.
    EXPECT_EQ(next, area + r.size) << r.type;
    EXPECT_EQ(out.Kind(), r.kind) << r.type;
    if (r.kind != VALUE_UNDEFINED) {
      EXPECT_EQ(out.val, r.real) << r.type;
    }
  }
  kv::Value untouched(3);
  // An unknown type consumes nothing and leaves the target value as it was.
  EXPECT_EQ(Value_FromPacked(&untouched, 7, area), area);
  EXPECT_EQ(untouched.Real(), 3.0);
}

}  // namespace
