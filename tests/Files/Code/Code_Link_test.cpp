// Linking a compiled game: name references resolved, unknown names reported, code objects.
#include <gtest/gtest.h>

#include "Files/Code/Code_Compiled.h"
#include "Files/Code/Function_Table.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "Files/Variable/Variable_Names.h"
#include "tests/support/TestGame.h"

namespace {

class CodeLink : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(TestGame_Start(), 0); }
  void TearDown() override { TestGame_Stop(); }
};

TEST_F(CodeLink, ResolvesEveryKindOfName) {
  // Globals take the first slots in the order listed, instance names follow.
  EXPECT_EQ(kvv_score.id, kVariableSlotBase + 0);
  EXPECT_EQ(kvv_lives.id, kVariableSlotBase + 1);
  EXPECT_GE(kvv_hp.id, kVariableSlotBase + 2);
  EXPECT_NE(kvv_hp.id, kvv_seen.id);
  // Built-in names resolve to their built-in ids.
  EXPECT_EQ(kvv_x.id, Variable_BuiltIn_Find("x"));
  EXPECT_EQ(kvv_id.id, Variable_BuiltIn_Find("id"));
  // Builtins by position, scripts into the script id space.
  EXPECT_EQ(kvf_test_add.id, 0);
  EXPECT_EQ(kvf_test_log.id, 3);
  EXPECT_EQ(kvf_tql_Script_add.id, kScriptIdBase + TestGame_CodeIndex("tql_Script_add"));
  // One name, one id: a name first met in compiled code is found again by name at run time.
  EXPECT_EQ(Variable_Instance_FindOrAdd(nullptr, "hp"), kvv_hp.id);
  EXPECT_EQ(Variable_FindNameId("seen"), kvv_seen.id);
  EXPECT_STREQ(Variable_GetName(0, kvv_hp.id), "hp");
  EXPECT_STREQ(Variable_GetName(0, kvv_score.id), "score");
}

TEST_F(CodeLink, ReportsUnknownFunctionNames) {
  NameRefEntry known = {"test_int", 0, 0};
  NameRefEntry unknown = {"no_such_builtin", 0, 0};
  NameRefEntry* functions[] = {&known, &unknown, nullptr};
  NameRefEntry* variables[] = {nullptr};
  CompiledGameDescriptor d = {nullptr, 0, 0, 8, 0, variables, functions, nullptr, &g_CallStackHead};
  EXPECT_EQ(Code_LinkDescriptor(d), 1);
  EXPECT_EQ(known.id, 1);
  EXPECT_EQ(unknown.id, -1);
  // Calling the unresolved index is an error, not a crash.
  TestGameErrorCapture errors;
  RValue result;
  RValue_InitUnset(&result);
  try {
    Function_CallBuiltin(nullptr, nullptr, &result, 0, unknown.id, nullptr);
    FAIL() << "no error raised";
  } catch (const TestGameError& e) {
    EXPECT_EQ(e.message, "attempting to call invalid builtin function index -1");
  }
}

TEST_F(CodeLink, NamelessReferencesResolveToNothing) {
  NameRefEntry noVariable = {nullptr, -1, 0};
  NameRefEntry noFunction = {nullptr, 0, 0};
  NameRefEntry* variables[] = {&noVariable, nullptr};
  NameRefEntry* functions[] = {&noFunction, nullptr};
  CompiledFunctionEntry code[] = {{nullptr, nullptr, nullptr}};
  CompiledGameDescriptor d = {nullptr, 0, 1, 8, 1, variables, functions, code, &g_CallStackHead};
  EXPECT_EQ(Code_LinkDescriptor(d), 1);
  EXPECT_EQ(noVariable.id, -1);
  EXPECT_EQ(noFunction.id, -1);
}

TEST_F(CodeLink, CodeObjectsRunEachConvention) {
  TestInstance* a = TestWorld_Add(kObjCounter);
  RValue result;
  RValue_InitUnset(&result);
  CCode* create = Code_Get(TestGame_CodeIndex("tql_Object_obj_counter_Create_0"));
  ASSERT_NE(create, nullptr);
  EXPECT_FALSE(create->isScript);
  EXPECT_TRUE(Code_Run(a, a, create, &result, 0));
  EXPECT_EQ(kv::Var(a, kvv_hp).Read().Real(), 3.0);
  EXPECT_EQ(a->x, 16.0);
  EXPECT_EQ(kv::Global(kvv_score).Read().Real(), 3.0);

  CCode* roomCode = Code_Get(TestGame_CodeIndex("tql_RoomCC_rm_test_0_Create"));
  Code_Run(a, a, roomCode, &result, 0);
  EXPECT_EQ(kv::Var(a, kvv_hp).Read().Real(), 10.0);

  // A script run as code gets no arguments: second() answers undefined.
  CCode* second = Code_Get(TestGame_CodeIndex("tql_Script_second"));
  EXPECT_TRUE(second->isScript);
  RValue_SetReal(&result, 5);
  Code_Run(a, a, second, &result, 0);
  EXPECT_EQ(RValue_Kind(&result), VALUE_UNDEFINED);
  EXPECT_TRUE(Code_Run(a, a, Code_Get(TestGame_CodeIndex("tql_Script_second")), nullptr, 0));
  EXPECT_EQ(g_CallStackHead, nullptr);

  EXPECT_EQ(Code_Get(Code_Count()), nullptr);
  EXPECT_EQ(Code_Get(-1), nullptr);
}

TEST_F(CodeLink, ConstantCodeReplacesTheResult) {
  int index = Code_Create(0, 2);
  CCode* code = Code_Get(index);
  ASSERT_NE(code, nullptr);
  EXPECT_EQ(code->kind, 3);
  kv::Value constant("constant text");
  code->SetConstant(constant);
  kv::Value result("old text");
  Code_Run(nullptr, nullptr, code, &result, 0);
  EXPECT_STREQ(result.Text(), "constant text");
}

}  // namespace
