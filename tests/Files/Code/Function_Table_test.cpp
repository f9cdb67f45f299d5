// Builtin table: registration, growth, lookup order, rebinding, argument readers, arena.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "Files/Code/Code_Authoring.h"
#include "Files/Code/Code_Profile.h"
#include "Files/Code/Function_Fast.h"
#include "Files/Code/Function_Table.h"
#include "tests/support/TestGame.h"

namespace {

// Tests the builtin function table and its helpers: adding, finding and replacing entries, reading
// arguments with their error texts, the fast call form and the temporary text arena. Two empty
// builtins serve as markers, told apart by address when a test checks what an entry is bound to.
// Each test starts its own game, whose builtins and scripts already fill part of the lookup, so
// tests work from the current count or look indices up by name. Globals such as the current
// builtin name and the profiler hooks are put back by the tests that change them.
void F_Nothing(RValue&, KvObjectBase*, KvObjectBase*, int, RValue*) {}
void F_Other(RValue&, KvObjectBase*, KvObjectBase*, int, RValue*) {}

class FunctionTable : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(TestGame_Start(), 0); }
  void TearDown() override { TestGame_Stop(); }
};

TEST_F(FunctionTable, GrowsWithoutMovingIndices) {
  int before = g_BuiltinCount;
  // Starting at the current count makes each name match its index, so f_500 must sit at 500. The
  // 501 entries end in a table with room for 1000.
  for (int i = before; i < 501; ++i) Function_Add(("f_" + std::to_string(i)).c_str(), F_Nothing, -1);
  EXPECT_EQ(g_BuiltinCount, 501);
  EXPECT_EQ(g_BuiltinCapacity, 1000);
  int index;
  ASSERT_TRUE(Function_Find("test_int", &index));
  // An entry made before the growth keeps its index; ids handed out earlier depend on that.
  EXPECT_EQ(index, 1);
  ASSERT_TRUE(Function_Find("f_500", &index));
  EXPECT_EQ(index, 500);
  const char* name;
  BuiltinFunction fn;
  int count = 7;
  EXPECT_TRUE(Function_GetInfo(500, &name, &fn, &count));
  EXPECT_STREQ(name, "f_500");
  EXPECT_EQ(count, -1);
  EXPECT_EQ(g_BuiltinTable[500].reserved, -1);
  // 7 is a marker: a failed lookup must leave the caller's count untouched.
  count = 7;
  EXPECT_FALSE(Function_GetInfo(501, &name, &fn, &count));
  EXPECT_EQ(count, 7);
}

TEST_F(FunctionTable, FindPrefersScriptsAndRejectsEmptyNames) {
  Function_Add("tql_Script_add", F_Nothing, 2);  // also a script of the test game
  int index = 0;
  ASSERT_TRUE(Function_Find("tql_Script_add", &index));
  // Scripts and builtins share one number space. A script's id is its code index plus
  // kScriptIdBase, which tells it from a plain table index.
  EXPECT_EQ(index, kScriptIdBase + TestGame_CodeIndex("tql_Script_add"));
  EXPECT_FALSE(Function_Find("", &index));
  EXPECT_EQ(index, -1);
  // The index is set back to 0 so that the -1 below must come from this call and not from the one
  // before.
  index = 0;
  EXPECT_FALSE(Function_Find(nullptr, &index));
  EXPECT_EQ(index, -1);
  EXPECT_FALSE(Function_Find("test_ad", &index));  // whole names only
}

TEST_F(FunctionTable, SixtyFourCharacterNameIsKeptWhole) {
  std::string name(64, 'n');
  Function_Add(name.c_str(), F_Nothing, 0);
  int index;
  ASSERT_TRUE(Function_Find(name.c_str(), &index));
  // A length of 64 means the entry keeps all the characters and still has room for the terminator.
  EXPECT_EQ(std::strlen(g_BuiltinTable[index].name), 64u);
}

TEST_F(FunctionTable, ReplaceRebindsOnlyExistingNames) {
  Function_Add("rebind_me", F_Nothing, 0);
  int count = g_BuiltinCount;
  // Replacing an unknown name neither adds an entry nor binds the function anywhere, which the
  // loop over the whole table confirms.
  Function_Replace("not_there", F_Other);
  EXPECT_EQ(g_BuiltinCount, count);
  for (int i = 0; i < g_BuiltinCount; ++i) EXPECT_NE(g_BuiltinTable[i].function, F_Other);
  Function_Replace("rebind_me", F_Other);
  int index;
  Function_Find("rebind_me", &index);
  EXPECT_EQ(g_BuiltinTable[index].function, F_Other);
}

TEST_F(FunctionTable, ArgumentReadersConvertAndReport) {
  TestGameErrorCapture errors;
  // The readers start their error texts with this name, so it must be set before any of them
  // fails.
  g_CurrentBuiltinName = "reader";
  // The position of each value matters, as the reads and error cases below refer to them by index.
  kv::Value args[] = {kv::Value("-5"), kv::Value(2.5), kv::Value(-1.0), kv::Value(int64_t{1} << 40),
                      kv::Value::Undefined(), kv::Value(true), kv::Value(1e300), kv::Value(std::nan(""))};
  // Text converts for the float reader, but the Int32 reader refuses the same "-5" in the first
  // error case.
  EXPECT_EQ(Arg_GetFloat(args, 0), -5.0f);
  EXPECT_STREQ(Arg_GetString(args, 1), "2.50");
  EXPECT_STREQ(Arg_GetString(args, 4), "undefined");
  // A negative number wraps to the unsigned range, so -1 becomes the largest 32-bit value.
  EXPECT_EQ(Arg_GetUInt32(args, 2), 0xFFFFFFFFu);
  EXPECT_EQ(Arg_GetInt32(args, 3), 0);  // low 32 bits
  EXPECT_EQ(Arg_GetInt64(args, 3), int64_t{1} << 40);
  EXPECT_FALSE(Arg_GetBool(args, 4));
  EXPECT_TRUE(Arg_GetBool(args, 5));
  EXPECT_EQ(Arg_GetPtrOrNumber(args, 1), 2);
  // 2.5 names builtin 2: a callable number.
  RValue* asMethod = Arg_GetMethod(args, 1, nullptr, nullptr);
  ASSERT_NE(asMethod, nullptr);
  EXPECT_TRUE(Method_IsMethodValue(asMethod));

  struct Case {
    const char* expected;
    void (*read)(RValue* args);
  };
  // The two message styles count differently. "reader argument 5" is index 4, counted from one,
  // while "reader :: argument 4" is that same index counted from zero.
  const Case cases[] = {
      {"reader argument 1 incorrect type (string) expecting a Number (KvgI32)", [](RValue* a) { Arg_GetInt32(a, 0); }},
      {"reader argument 5 incorrect type (undefined) expecting a Number (KvgR)", [](RValue* a) { Arg_GetReal(a, 4); }},
      {"reader argument 2 incorrect type (number) expecting a Pointer", [](RValue* a) { Arg_GetPtr(a, 1); }},
      {"reader :: argument 0 is not an array", [](RValue* a) { Arg_GetArray(a, 0, false); }},
      {"reader :: argument 4 is neither a method or a function", [](RValue* a) { Arg_GetMethod(a, 4, nullptr, nullptr); }},
      // Reals no 64-bit integer holds name no function.
      {"reader :: argument 6 is neither a method or a function", [](RValue* a) { Arg_GetMethod(a, 6, nullptr, nullptr); }},
      {"reader :: argument 7 is neither a method or a function", [](RValue* a) { Arg_GetMethod(a, 7, nullptr, nullptr); }},
  };
  for (const Case& c : cases) {
    try {
      c.read(args);
      ADD_FAILURE() << "no error for: " << c.expected;
    } catch (const TestGameError& e) {
      EXPECT_EQ(e.message, c.expected);
    }
  }
  kv::Value pointer;
  // The address is irrelevant; the value only has to be of pointer kind, which the string reader
  // refuses.
  RValue_SetPtr(&pointer, &pointer);
  try {
    Arg_GetString(&pointer, 0);
    ADD_FAILURE();
  } catch (const TestGameError& e) {
    EXPECT_EQ(e.message, "reader argument 1 incorrect type (ptr) expecting a String (KvgS)");
  }
  // An instance is not a struct.
  TestInstance* inst = TestWorld_Add(kObjCounter);
  kv::Value instance = kv::Value::Object(inst);
  try {
    Arg_GetStruct(&instance, 0);
    ADD_FAILURE();
  } catch (const TestGameError& e) {
    EXPECT_EQ(e.message, "reader argument 1 incorrect type (struct) needs to be a struct");
  }
  // A builtin index is made into a method value.
  kv::Value number(kvf_test_add.id);
  RValue* method = Arg_GetMethod(&number, 0, nullptr, nullptr);
  ASSERT_NE(method, nullptr);
  EXPECT_TRUE(Method_IsMethodValue(method));
  g_CurrentBuiltinName = "";
}

// A builtin with a fast form that does calls of one argument (twice the number) and leaves
// the rest to the builtin (100 plus the argument count).
int g_FastRuns = 0;
// The result shows which path ran: 101 or 102 can only come from here, while the fast form gives 8
// for the argument 4.
void F_Counted(RValue& r, KvObjectBase*, KvObjectBase*, int argc, RValue*) { RValue_SetReal(&r, 100 + argc); }
bool FastDouble(RValue* result, int argc, RValue* const* args) {
  // Returning false before anything is written leaves the call to the ordinary builtin.
  if (argc != 1) return false;
  const double d = args[0]->val;  // read before the result is written: it may be the argument
  ++g_FastRuns;
  result->val = 2 * d;
  result->flags = 0;
  result->kind = VALUE_REAL;
  return true;
}
// Empty hooks let the profiling case switch the profiler flag on without recording anything.
void NoProfile(int32_t, int32_t) {}
void NoPop() {}

// The fast form runs only for a call the usual path would make without a release or the
// profiler, and stops running once the builtin is replaced.
TEST_F(FunctionTable, FastFormTakesOnlyTheUsualCall) {
  // Registered with -1 as its argument count, so the calls below can pass one argument or two.
  Function_AddFast("fast_double", F_Counted, -1, Function_FastEntry<FastDouble>);
  int index;
  ASSERT_TRUE(Function_Find("fast_double", &index));
  kv::Value text(std::string(40, 't').c_str());
  enum Result { kUndefined, kNumber, kText, kArgument };
  struct Case {
    const char* what;
    int argc;
    Result result;
    bool profiling;
    double expected;
    bool fast;
  };
  const Case cases[] = {
      {"one argument", 1, kUndefined, false, 8, true},
      {"a number in the result", 1, kNumber, false, 8, true},
      {"the result is the argument", 1, kArgument, false, 8, true},
      {"two arguments", 2, kUndefined, false, 102, false},
      {"a text in the result", 1, kText, false, 101, false},
      {"while profiling", 1, kUndefined, true, 101, false},
  };
  const ProfilerCalls saved = g_ProfilerCalls;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_FastRuns = 0;
    kv::Value a(4), b(5), result;
    if (c.result == kNumber) result = kv::Value(9);
    if (c.result == kText) result = text;
    RValue* args[] = {&a, &b};
    // In the aliased case the result is the first argument itself, so writing the result
    // overwrites the 4 that was passed in.
    RValue* out = c.result == kArgument ? &a : &result;
    g_ProfilerCalls.push = NoProfile;
    g_ProfilerCalls.pop = NoPop;
    g_ProfilerActive = c.profiling;
    Function_CallBuiltin(nullptr, nullptr, out, c.argc, index, args);
    g_ProfilerActive = false;
    EXPECT_EQ(out->kind, VALUE_REAL);
    EXPECT_EQ(out->val, c.expected);
    EXPECT_EQ(g_FastRuns, c.fast ? 1 : 0);
    // In the text case result shares the string, making two references. The count is back to 1
    // only if the call released the old result before writing the number.
    EXPECT_EQ(text.pRefString->m_refCount, 1);  // a text result was let go
  }
  g_ProfilerCalls = saved;
  Function_Replace("fast_double", F_Other);
  // The 9 is there to be cleared: F_Other writes nothing, so undefined shows that the call reset
  // the result first. g_FastRuns is still 0 from the last case, so a fast run would show.
  kv::Value a(4), result(9);
  RValue* args[] = {&a};
  Function_CallBuiltin(nullptr, nullptr, &result, 1, index, args);
  EXPECT_EQ(g_FastRuns, 0);
  EXPECT_EQ(result.kind, VALUE_UNDEFINED);  // F_Other leaves the cleared result
}

TEST_F(FunctionTable, ArenaGrowsAndResets) {
  char* small = static_cast<char*>(TempArena_Alloc(10));
  std::memset(small, 'a', 10);
  char* big = static_cast<char*>(TempArena_Alloc(100000));
  // Filling the whole block touches every byte that was asked for, so a block that is too short
  // could run into the first text.
  std::memset(big, 'b', 100000);
  EXPECT_EQ(small[9], 'a');  // earlier texts stay valid until the reset
  // After the reset neither small nor big may be read again, since their space can be handed out
  // anew.
  TempArena_Reset();
  char* again = static_cast<char*>(TempArena_Alloc(100000));  // fits the grown base block
  std::memset(again, 'c', 100000);
  // Sizes whose rounding would wrap are refused, not served from a small block.
  EXPECT_EQ(TempArena_Alloc(SIZE_MAX - 7), nullptr);
  EXPECT_EQ(TempArena_Alloc(SIZE_MAX / 2), nullptr);
  // A refused request must leave the arena able to serve ordinary ones.
  EXPECT_NE(TempArena_Alloc(16), nullptr);
  TempArena_Free();
}

}  // namespace
