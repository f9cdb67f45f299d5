// Instance record: defaults, the speed and direction coupling, alarms, object changes.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/Files/Run/ShellFixture.h"

using namespace shelltest;

class InstanceTest : public ShellTest {};

TEST_F(InstanceTest, NewInstanceDefaults) {
  AddObject(0, "obj_plain");
  CInstance inst(3, 4, 100001, 0, false);
  EXPECT_EQ(inst.ObjectKind(), CInstance::kObjectKind);
  EXPECT_STREQ(inst.m_className, "[[Instance]]");
  EXPECT_EQ(inst.gravityDirection, 270);
  EXPECT_EQ(inst.imageBlend, 0xFFFFFFu);
  EXPECT_EQ(inst.layer, -1);
  for (int i = 0; i < CInstance::kAlarmCount; ++i) EXPECT_EQ(inst.alarms[i], -1);
  EXPECT_EQ(inst.xstart, 3);
  EXPECT_EQ(inst.yprevious, 4);
  EXPECT_TRUE(inst.flags & kInstVisible);
  EXPECT_TRUE(inst.flags & kInstPlainDraw);
  // Without sprite and mask the box is the point, never precise.
  const BBox& b = inst.GetBBox();
  EXPECT_EQ(b.left, 3);
  EXPECT_EQ(b.right, 3);
  EXPECT_EQ(b.top, 4);
  EXPECT_FALSE(inst.flags & kInstPrecise);
}

TEST_F(InstanceTest, SpeedAndDirectionCoupling) {
  struct Case {
    float hspeed, vspeed, speed, direction;
  } components[] = {{0, 0, 0, 0}, {0, 3, 3, 270}, {0, -2, 2, 90}, {3, 4, 5, 306.869896f}, {-1, 0, 1, 180}};
  for (const Case& c : components) {
    CInstance inst(0, 0, 100001, -1, false);
    inst.SetHSpeed(c.hspeed);
    inst.SetVSpeed(c.vspeed);
    EXPECT_NEAR(inst.speed, c.speed, 1e-4) << c.hspeed << "," << c.vspeed;
    EXPECT_NEAR(inst.direction, c.direction, 1e-3) << c.hspeed << "," << c.vspeed;
  }
  CInstance inst(0, 0, 100001, -1, false);
  inst.SetSpeed(2);
  inst.SetDirection(90);
  EXPECT_EQ(inst.hspeed, 0);   // snapped from a tiny cosine
  EXPECT_EQ(inst.vspeed, -2);
  inst.SetDirection(-90);
  EXPECT_EQ(inst.direction, 270);
  inst.SetDirection(720);
  EXPECT_EQ(inst.direction, 0);
}

TEST_F(InstanceTest, AlarmIndexesOutsideTheTwelveAreIgnored) {
  CInstance inst(0, 0, 100001, -1, false);
  inst.SetAlarm(12, 5);
  inst.SetAlarm(-1, 5);
  for (int i = 0; i < CInstance::kAlarmCount; ++i) EXPECT_EQ(inst.GetAlarm(i), -1);
  EXPECT_EQ(inst.GetAlarm(-1), -1);
  EXPECT_EQ(inst.GetAlarm(12), -1);
  inst.SetAlarm(11, 4);
  EXPECT_EQ(inst.GetAlarm(11), 4);
}

TEST_F(InstanceTest, QueuedObjectChangeMovesListsOnlyWhenDeferredChangesRun) {
  CObject* a = AddObject(0, "obj_a");
  CObject* b = AddObject(1, "obj_b");
  b->flags |= kObjectSolid | kObjectPersistent;
  AddRoom(0, 60, {RoomInstanceDef{0, 0, 0, 0}});
  StartGame();
  CInstance* inst = g_RunRoom->active.head;
  inst->QueueObjectChange(1);
  inst->QueueObjectChange(1);   // queued once
  EXPECT_EQ(g_Pending.objectChange.size(), 1u);
  EXPECT_EQ(inst->objectIndex, 1);
  EXPECT_TRUE(inst->flags & kInstSolid);
  EXPECT_TRUE(inst->flags & kInstPersistent);
  EXPECT_EQ(a->instances.size(), 1u);   // lists follow later
  EXPECT_EQ(b->instances.size(), 0u);
  Run_ProcessDeferredChanges();
  EXPECT_EQ(a->instances.size(), 0u);
  EXPECT_EQ(b->instances.size(), 1u);
  EXPECT_FALSE(inst->flags & kInstObjectChangeQueued);
}

TEST_F(InstanceTest, FirstInstanceOfAnObjectSkipsDeactivatedOnes) {
  AddObject(0, "obj_a");
  AddRoom(0, 60, {RoomInstanceDef{0, 0, 0, 0}, RoomInstanceDef{5, 0, 0, 0}});
  StartGame();
  CInstance* first = g_RunRoom->active.head;
  CInstance* second = first->nextInRoom;
  EXPECT_EQ(Instance_FindFirstOfObject(0), first);
  first->SetDeactivated(true);
  first->SetDeactivated(true);
  EXPECT_EQ(g_Pending.activation.size(), 1u);
  EXPECT_EQ(Instance_FindFirstOfObject(0), second);
  EXPECT_EQ(Instance_FindFirstOfObject(second->id), second);
  Run_ProcessDeferredChanges();
  EXPECT_EQ(g_RunRoom->active.count, 1);
  EXPECT_EQ(g_RunRoom->deactivated.count, 1);
}
