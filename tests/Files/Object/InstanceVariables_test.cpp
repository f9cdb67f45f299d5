// The built-in instance variables: the block's ids, and the conversion and side-effect rules
// of their setters, as a table of writes and the reads that follow.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Files/Code/RValue.h"
#include "Files/Object/Builtins/Object_Builtins.h"
#include "Files/Variable/Variable_Access.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "tests/Files/Run/ShellFixture.h"

using namespace shelltest;

namespace {

// Runs the built-in variables by name against one live instance of object 0 at (10, 20). Set and
// Get look up a variable's id and go through the general variable access, while the checks also
// read the instance's fields and g_Pending directly, so what a setter stores and what a getter
// reports are tested apart. The variable registry and g_Pending are shared by the whole process,
// so each test fills the registry anew and the table test empties the pending lists between its
// cases.
class InstanceVariables : public ShellTest {
 public:
  // The order matters: clearing first lets the ids start at 0, and the mark is set after
  // registering so that it falls behind the last instance variable. Object 0 is added before the
  // instance that names it.
  void SetUp() override {
    ShellTest::SetUp();
    Variable_BuiltIn_Clear();
    Object_RegisterBuiltinVariables();
    Variable_BuiltIn_MarkInstanceEnd();
    AddObject(0, "obj_a");
    inst = new CInstance(10, 20, 100005, 0, false);
  }
  void TearDown() override {
    delete inst;
    Variable_BuiltIn_Clear();
    ShellTest::TearDown();
  }
  // A failed ASSERT_TRUE leaves only this helper, so the calling case still runs its checks.
  void Set(const char* name, double value, int index = kArrayIndexWhole) {
    RValue v;
    RValue_InitUnset(&v);
    RValue_SetReal(&v, value);
    ASSERT_TRUE(Variable_SetValue(inst, Variable_BuiltIn_Find(name), index, &v)) << name;
  }
  // Turns the result into a number, which loses its kind; the id test therefore reads the RValue
  // itself.
  double Get(const char* name, int index = kArrayIndexWhole) {
    RValue v;
    RValue_InitUnset(&v);
    Variable_GetValue(inst, Variable_BuiltIn_Find(name), index, &v, false, false);
    return RValue_AsReal(&v);
  }
  // Owned by the fixture and replaced for each table case, so cases reach it through t.inst and
  // keep no pointer.
  CInstance* inst = nullptr;
};

// An id is an index into g_BuiltinVariables; these samples, spread over the block, notice an entry
// added or dropped before them.
TEST_F(InstanceVariables, TheInstanceBlockEndsAtTheMark) {
  EXPECT_EQ(g_BuiltinVariableInstanceMark, kInstanceVariableCount);
  EXPECT_EQ(Variable_BuiltIn_Find("x"), 0);
  EXPECT_EQ(Variable_BuiltIn_Find("alarm"), 16);
  EXPECT_EQ(Variable_BuiltIn_Find("phy_rotation"), 56);
  EXPECT_EQ(Variable_BuiltIn_Find("drawn_by_sequence"), 90);
}

TEST_F(InstanceVariables, SettersConvertAndActAsTheTableSays) {
  struct Case {
    const char* name;
    std::function<void(InstanceVariables&)> act;
    std::function<void(InstanceVariables&)> check;
  };
  // Conversions differ by variable. An alarm index outside the array falls back to 0, although
  // CInstance::SetAlarm ignores such an index; -2.9 becomes -2, not -3. For visible, -1 counts as
  // true and 0.4 as false, yet -1 stops timeline_running.
  const Case cases[] = {
      {"alarm 12 addresses alarm 0", [](auto& t) { t.Set("alarm", 5, 12); },
       [](auto& t) { EXPECT_EQ(t.inst->alarms[0], 5); EXPECT_EQ(t.Get("alarm", -3), 5); }},
      {"alarm truncates", [](auto& t) { t.Set("alarm", 2.9, 0); t.Set("alarm", -2.9, 1); },
       [](auto& t) { EXPECT_EQ(t.inst->alarms[0], 2); EXPECT_EQ(t.inst->alarms[1], -2); }},
      {"image_single -1 restarts the animation", [](auto& t) { t.inst->imageSpeed = 0; t.inst->imageIndex = 3; t.Set("image_single", -1); },
       [](auto& t) { EXPECT_EQ(t.inst->imageSpeed, 1); EXPECT_EQ(t.inst->imageIndex, 3); }},
      {"image_single 2 holds frame 2", [](auto& t) { t.Set("image_single", 2); },
       [](auto& t) { EXPECT_EQ(t.inst->imageIndex, 2); EXPECT_EQ(t.inst->imageSpeed, 0); EXPECT_EQ(t.Get("image_single"), 2); }},
      {"image_single reads -1 while animating", [](auto& t) { t.inst->imageSpeed = 0.5f; },
       [](auto& t) { EXPECT_EQ(t.Get("image_single"), -1); }},
      {"visible -1 shows", [](auto& t) { t.inst->flags &= ~kInstVisible; t.Set("visible", -1); },
       [](auto& t) { EXPECT_TRUE(t.inst->flags & kInstVisible); }},
      {"visible 0.4 hides", [](auto& t) { t.Set("visible", 0.4); }, [](auto& t) { EXPECT_FALSE(t.inst->flags & kInstVisible); }},
      {"timeline_running -1 stops", [](auto& t) { t.inst->flags |= kInstTimelineRunning; t.Set("timeline_running", -1); },
       [](auto& t) { EXPECT_FALSE(t.inst->flags & kInstTimelineRunning); }},
      {"the same depth queues nothing", [](auto& t) { t.inst->depth = 4; t.Set("depth", 4); },
       [](auto& t) { EXPECT_TRUE(g_Pending.depthChange.empty()); }},
      {"a new depth twice queues once", [](auto& t) { t.Set("depth", 7); t.Set("depth", 8); },
       [](auto& t) { EXPECT_EQ(g_Pending.depthChange, std::vector<CInstance*>{t.inst}); EXPECT_EQ(t.Get("depth"), 8); }},
      {"timeline_speed without a record", [](auto&) {}, [](auto& t) { EXPECT_EQ(t.Get("timeline_speed"), -1); EXPECT_EQ(t.Get("path_index"), -1); }},
      {"timeline_index makes the record", [](auto& t) { t.Set("timeline_index", 3); },
       [](auto& t) { EXPECT_EQ(t.Get("timeline_speed"), 1); EXPECT_EQ(t.Get("timeline_index"), 3); }},
      {"bbox follows x", [](auto& t) { t.Set("x", 33); }, [](auto& t) { EXPECT_EQ(t.Get("bbox_left"), 33); }},
      {"no sprite has no width", [](auto&) {}, [](auto& t) { EXPECT_EQ(t.Get("sprite_width"), 0); }},
      {"image_blend wraps negatives", [](auto& t) { t.Set("image_blend", -1); }, [](auto& t) { EXPECT_EQ(t.inst->imageBlend, 0xFFFFFFFFu); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    delete inst;
    // The depth case leaves its instance in depthChange, which would otherwise carry a deleted
    // pointer into the next case.
    g_Pending = PendingLists{};
    inst = new CInstance(10, 20, 100005, 0, false);
    c.act(*this);
    c.check(*this);
  }
  // Drops whatever the last case queued before TearDown deletes the instance.
  g_Pending = PendingLists{};
}

TEST_F(InstanceVariables, IdIsAReferenceAndReadOnlyVariablesRefuseWrites) {
  RValue v;
  RValue_InitUnset(&v);
  Variable_GetValue(inst, Variable_BuiltIn_Find("id"), kArrayIndexWhole, &v, false, false);
  EXPECT_EQ(RValue_Kind(&v), VALUE_REF);
  // The cast keeps the low 32 bits, where the reference holds the instance id.
  EXPECT_EQ(static_cast<int32_t>(v.v64), 100005);
  EXPECT_EQ(g_BuiltinVariables[Variable_BuiltIn_Find("object_index")].writable, false);
  EXPECT_EQ(g_BuiltinVariables[Variable_BuiltIn_Find("bbox_left")].writable, false);
  EXPECT_EQ(g_BuiltinVariables[Variable_BuiltIn_Find("xstart")].writable, true);
}

}  // namespace
