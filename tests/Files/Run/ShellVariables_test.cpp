// The global built-in variables over a running room: the block's order after the mark, the
// room and score rules with their events, and the argument variables inside a script.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Files/Base/Error.h"
#include "Files/Code/Code_Authoring.h"
#include "Files/Run/Builtins/Run_Builtins.h"
#include "Files/Run/Builtins/Run_Variables.h"
#include "Files/Sound/Audio_Bus.h"
#include "Files/Variable/Variable_Access.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "Files/Variable/Variable_Names.h"
#include "tests/Files/Run/ShellFixture.h"

using namespace shelltest;

namespace {

// Starts a small game with one room and one instance, then finds built-in variables by name and
// reads or writes them through the same calls for every kind of variable. The fixture's Set and
// Get carry most of that traffic. Results are judged by the value read back, by the running room,
// or by what the error hook and the event handlers left in the statics below. Those statics, the
// error state and the variable table outlive a single test, so the fixture resets them on the way
// in and puts the shared ones back on the way out.
std::string s_errors;
// Raised by the handlers of other-events 6 and 9. They are statics because those handlers are
// lambdas that capture nothing.
int s_noLives = 0, s_noHealth = 0;

class GlobalVariables : public ShellTest {
 public:
  void SetUp() override {
    ShellTest::SetUp();
    // The table is shared by the process, so it is emptied before registering and again in
    // TearDown. The order test compares positions in it.
    Variable_BuiltIn_Clear();
    Runner_RegisterBuiltinVariables();
    // Saved before the hooks are replaced, since TearDown has to put back exactly what was there.
    savedHooks = Error_GetHooks();
    savedState = g_Error;
    ErrorHooks hooks;
    // Keeps the error text instead of showing it. Text piles up until s_errors is cleared, so a
    // test that looks for one message clears it first.
    hooks.showDialog = [](const char* text, bool) {
      s_errors += text;
      return false;
    };
    Error_SetHooks(hooks);
    s_errors.clear();
    s_noLives = s_noHealth = 0;
    g_RunGlobals = RunGlobals{};
    CObject* o = AddObject(0, "obj_a");
    On(o, kEventOther, 6, [](CInstance*, CInstance*) { ++s_noLives; });
    On(o, kEventOther, 9, [](CInstance*, CInstance*) { ++s_noHealth; });
    RoomInstanceDef d;
    // A fixed id lets the fixture find the instance after the start and gives the instance_id case
    // a known answer.
    d.id = 100001;
    AddRoom(0, 30, {d});
    StartGame();
    // Looked up only after StartGame, because the instance comes from the room's definition.
    self = Instance_FindById(100001);
  }
  void TearDown() override {
    Error_SetHooks(savedHooks);
    g_Error = savedState;
    // A script test points this at its own local values, so it is emptied before the next test can
    // read it.
    g_ScriptArguments = {nullptr, 0};
    Variable_BuiltIn_Clear();
    ShellTest::TearDown();
  }
  // Returns whether the write was accepted. Without an index the variable is addressed as a whole:
  // Set("argument", 7, 2) means argument[2], while Set("argument2", 7) uses the variable of that
  // name.
  bool Set(const char* name, double value, int index = kArrayIndexWhole) {
    RValue v;
    RValue_InitUnset(&v);
    RValue_SetReal(&v, value);
    return Variable_BuiltIn_Set(self, Variable_BuiltIn_Find(name), index, &v);
  }
  // Drops the success result, so a refused read shows only in the value. A test that must see the
  // refusal calls Variable_BuiltIn_Get itself.
  kv::Value Get(const char* name, int index = kArrayIndexWhole) {
    kv::Value v;
    Variable_BuiltIn_Get(self, Variable_BuiltIn_Find(name), index, &v);
    return v;
  }
  CInstance* self = nullptr;
  ErrorHooks savedHooks;
  ErrorState savedState;
};

TEST_F(GlobalVariables, TheGlobalBlockFollowsTheInstanceMarkInItsOrder) {
  EXPECT_EQ(Variable_BuiltIn_Find("argument_relative"), g_BuiltinVariableInstanceMark);
  // A distance of 15 leaves exactly fourteen positions between the two, so nothing can be
  // registered in their midst unnoticed.
  EXPECT_EQ(Variable_BuiltIn_Find("argument15") - Variable_BuiltIn_Find("argument0"), 15);
  EXPECT_EQ(Variable_BuiltIn_Find("background_color"), Variable_BuiltIn_Find("room_persistent") + 1);
  EXPECT_EQ(Variable_BuiltIn_Find("mouse_x"), Variable_BuiltIn_Find("view_camera") + 1);
  EXPECT_EQ(Variable_BuiltIn_Find("wallpaper_config"), g_BuiltinVariableCount - 1);
}

// audio_bus_main is the bus graph's main bus while audio is on, undefined without a graph.
TEST_F(GlobalVariables, TheMainBusIsThereWhileTheBusGraphIs) {
  ASSERT_EQ(g_AudioBusManager, nullptr);
  kv::Value none = Get("audio_bus_main");
  EXPECT_EQ(RValue_Kind(&none), VALUE_UNDEFINED);
  // The bus structs name their members, which needs the name tables a compiled game brings;
  // run alone, this test's game has none.
  const KvObjectNameServices savedNames = g_KvObjectNames;
  // Tables that are already there belong to someone else: they are neither rebuilt here nor freed
  // below.
  const bool madeNames = g_KvObjectNames.findOrAdd == nullptr;
  if (madeNames) Variable_InitNameTables(0, 0);
  g_AudioBusManager = new AudioBusManager();
  {
    // The inner block ends this value's life before the manager that owns the bus is deleted.
    kv::Value bus = Get("audio_bus_main");
    ASSERT_EQ(RValue_Kind(&bus), VALUE_OBJECT);
    EXPECT_EQ(bus.pObj, static_cast<KvObjectBase*>(g_AudioBusManager->GetMainBus()));
  }
  delete g_AudioBusManager;
  g_AudioBusManager = nullptr;
  if (madeNames) {
    Variable_FreeNameTables();
    g_KvObjectNames = savedNames;
  }
}

TEST_F(GlobalVariables, RoomScoreAndDisplayRulesAsATable) {
  struct Case {
    const char* name;
    std::function<void(GlobalVariables&)> act;
    std::function<void(GlobalVariables&)> check;
  };
  // The room speed is tested rounded but stored truncated: 0.6 rounds to 1 and passes, then
  // becomes 0, while 0.4 rounds to 0 and is refused. Likewise 30.7 is stored as 30, not 31. The
  // lives and health events fire on the step from above zero to zero, so going on from 0 to -1
  // adds nothing.
  const Case cases[] = {
      {"room_speed 0.6 rounds past the test and stores 0", [](auto& t) { EXPECT_TRUE(t.Set("room_speed", 0.6)); },
       [](auto&) { EXPECT_EQ(g_RunRoom->speed, 0); EXPECT_EQ(s_errors, ""); }},
      {"room_speed 0.4 is refused", [](auto& t) { EXPECT_FALSE(t.Set("room_speed", 0.4)); },
       [](auto&) { EXPECT_EQ(g_RunRoom->speed, 30); EXPECT_NE(s_errors.find("Trying to set the room speed to a value <= 0."), std::string::npos); }},
      {"room_speed 30.7 stores 30", [](auto& t) { t.Set("room_speed", 30.7); }, [](auto&) { EXPECT_EQ(g_RunRoom->speed, 30); }},
      {"lives 1 to 0 fires once", [](auto& t) { t.Set("lives", 1); t.Set("lives", 0); t.Set("lives", -1); },
       [](auto& t) { EXPECT_EQ(s_noLives, 1); EXPECT_EQ(t.Get("lives").Real(), -1); }},
      {"lives 3 to 0.4 fires", [](auto& t) { t.Set("lives", 3); t.Set("lives", 0.4); }, [](auto&) { EXPECT_EQ(s_noLives, 1); }},
      {"health 10 to 0 fires, 0 to -5 does not", [](auto& t) { t.Set("health", 10); t.Set("health", 0); t.Set("health", -5); },
       [](auto&) { EXPECT_EQ(s_noHealth, 1); }},
      {"transition_kind reads 0", [](auto& t) { t.Set("transition_kind", 5); }, [](auto& t) { EXPECT_EQ(t.Get("transition_kind").Real(), 0); }},
      {"instance_id outside the list", [](auto&) {},
       [](auto& t) { EXPECT_EQ(t.Get("instance_id", -1).Real(), -4); EXPECT_EQ(t.Get("instance_id", 0).Real(), 100001); }},
      {"room_persistent rounds above one half", [](auto& t) { t.Set("room_persistent", 0.6); },
       [](auto& t) { EXPECT_TRUE(g_RunRoom->persistent); EXPECT_EQ(t.Get("room_persistent").Real(), 1); }},
      {"score rounds halves to even", [](auto& t) { t.Set("score", 2.5); }, [](auto& t) { EXPECT_EQ(t.Get("score").Real(), 2); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one running game, so each starts from fresh state. The first leaves the
    // speed at 0, and without the reset to 30 the refused write after it could not be told from a
    // stored one.
    s_errors.clear();
    g_Error = ErrorState{};
    s_noLives = s_noHealth = 0;
    g_RunGlobals = RunGlobals{};
    g_RunRoom->speed = 30;
    c.act(*this);
    c.check(*this);
  }
}

TEST_F(GlobalVariables, DirectoryStringsEndInOneSeparator) {
  for (const char* name : {"temp_directory", "program_directory"}) {
    std::string text = Get(name).Text();
    // Has to stop the test, since back() on an empty string is undefined.
    ASSERT_FALSE(text.empty()) << name;
    EXPECT_EQ(text.back(), '/') << name;
    EXPECT_NE(text.substr(text.size() - 2), "//") << name;
  }
}

// Inside a script given two arguments: reads and writes past them are refused and change
// nothing; argumentN past them reads undefined.
TEST_F(GlobalVariables, ArgumentsPastTheCountAreRefusedAndWriteNothing) {
  kv::Value a0(1), a1(2), past(99);
  RValue* args[] = {&a0, &a1, &past};   // a third slot the script was not given
  kv::Value result;
  // The count of 2, not the array's length of 3, is the limit under test. The third slot holds 99
  // so that a stray read or write would show.
  kv::Script ctx("test", self, self, &result, 2, args);
  EXPECT_EQ(Get("argument", 1).Real(), 2);
  EXPECT_EQ(Get("argument_count").Real(), 2);
  EXPECT_TRUE(Get("argument2").IsUndefined());
  struct Case { const char* name; int index; };
  // The first slot past the count by index, the same slot by name, and one far beyond the array.
  for (Case c : {Case{"argument", 2}, Case{"argument2", kArrayIndexWhole}, Case{"argument15", kArrayIndexWhole}}) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.index));
    s_errors.clear();
    g_Error = ErrorState{};
    EXPECT_FALSE(Set(c.name, 7, c.index));
    EXPECT_NE(s_errors.find("illegal access of argument, argument is not provided to script"), std::string::npos) << s_errors;
  }
  // A negative index addresses slot 0 for writes; reads refuse it.
  EXPECT_TRUE(Set("argument", 8, -1));
  EXPECT_EQ(a0.Real(), 8);
  s_errors.clear();
  g_Error = ErrorState{};
  kv::Value read;
  EXPECT_FALSE(Variable_BuiltIn_Get(self, Variable_BuiltIn_Find("argument"), -1, &read));
  EXPECT_NE(s_errors.find("illegal access of argument"), std::string::npos);
  // None of the refused writes of 7 reached the slot behind the count.
  EXPECT_EQ(past.Real(), 99);
  EXPECT_TRUE(Set("argument1", 5));
  EXPECT_EQ(a1.Real(), 5);
}

}  // namespace
