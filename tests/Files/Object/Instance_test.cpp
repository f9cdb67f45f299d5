// Instance record: defaults, the speed and direction coupling, alarms, object changes.
#include <gtest/gtest.h>

#include <vector>

#include <cmath>

#include "Files/Code/RValue.h"
#include "Files/Code/RefString.h"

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

TEST_F(InstanceTest, IdTableHoldsEveryIdIncludingThoseWhoseHashReadsAsEmpty) {
  // 1903481007 and its bit-31 twin hash to the empty mark of the table's map.
  const int ids[] = {100001, 1903481007, int(0x80000000u | 1903481007u), -5, 0};
  std::vector<CInstance*> made;
  for (int id : ids) {
    made.push_back(Instance_New(0, 0, id, -1));
    Instance_Register(made.back());
  }
  EXPECT_EQ(Instance_Count(), 5u);
  for (size_t i = 0; i < made.size(); ++i) EXPECT_EQ(Instance_FindById(ids[i]), made[i]) << ids[i];
  // Registering another instance under a held id replaces it; unregistering the one no
  // longer held changes nothing.
  CInstance* again = Instance_New(0, 0, 1903481007, -1);
  Instance_Register(again);
  EXPECT_EQ(Instance_FindById(1903481007), again);
  Instance_Unregister(made[1]);
  EXPECT_EQ(Instance_FindById(1903481007), again);
  Instance_Unregister(again);
  EXPECT_EQ(Instance_FindById(1903481007), nullptr);
  EXPECT_EQ(Instance_FindById(ids[2]), made[2]);
  EXPECT_EQ(Instance_Count(), 4u);
  Instance_Free(made[1]);
  Instance_Free(again);
  InstanceIdHash_DeleteAll();   // frees the rest
  EXPECT_EQ(Instance_Count(), 0u);
  EXPECT_EQ(Instance_FindById(100001), nullptr);
}

// Instances freed together leave the id table: wholly when its entries were all theirs, else
// only the entries naming them (a stayer that took over a leaver's id keeps it), including a
// leaver held beside the table; what stays is found and the table takes new ids afterwards.
TEST_F(InstanceTest, InstancesFreedTogetherLeaveOnlyTheirOwnIdEntries) {
  struct Case {
    int going, staying;   // instances made with ids 100001.. (the stayers after the leavers)
    bool stayerTakesAnId;  // the last stayer is registered under the first leaver's id too
  } cases[] = {{64, 0, false}, {64, 3, false}, {64, 1, true}, {2, 40, false}, {2, 40, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.going << " going, " << c.staying << " staying, taken " << c.stayerTakesAnId);
    std::vector<CInstance*> going, staying;
    for (int i = 0; i < c.going + c.staying; ++i) {
      CInstance* inst = Instance_New(0, 0, 100001 + i, -1);
      Instance_Register(inst);
      (i < c.going ? going : staying).push_back(inst);
    }
    // An id whose hash reads as the empty mark stands beside the map.
    CInstance* beside = Instance_New(0, 0, 1903481007, -1);
    Instance_Register(beside);
    going.push_back(beside);
    if (c.stayerTakesAnId) {
      Instance_Unregister(staying.back());
      staying.back()->id = 100001;
      Instance_Register(staying.back());
    }
    Instance_FreeMany(going.data(), static_cast<int32_t>(going.size()));
    EXPECT_EQ(Instance_FindById(1903481007), nullptr);
    EXPECT_EQ(Instance_FindById(100002), nullptr);
    EXPECT_EQ(Instance_FindById(100001), c.stayerTakesAnId ? staying.back() : nullptr);
    for (int i = 0; i < c.staying; ++i) {
      if (c.stayerTakesAnId && i == c.staying - 1) continue;
      EXPECT_EQ(Instance_FindById(100001 + c.going + i), staying[static_cast<size_t>(i)]);
    }
    EXPECT_EQ(Instance_Count(), static_cast<size_t>(c.staying));
    CInstance* later = Instance_New(0, 0, 100002, -1);
    Instance_Register(later);
    EXPECT_EQ(Instance_FindById(100002), later);
    InstanceIdHash_DeleteAll();   // frees the stayers and the later one
    EXPECT_EQ(Instance_Count(), 0u);
  }
}

// Instances freed along a chain count their own id entries to tell whether the table empties
// whole. An entry taken out leaves its id and instance in its slot, marked empty: an instance
// let go from the table (a kept room's) whose old slot still reads so is not counted, or the
// outsider's entry would go with the rest. An instance renamed after it registered still has
// its entry under the old id, which goes with it. An outsider registered under a chain
// member's id takes that member's entry: the member must not count it (the replacement comes
// last, as from then on the table is probed). Each case goes once with the chain's order at
// hand as a room gives it: with no outsider the walk takes its counts from the process's
// instead of the records, which a path record on one of them rules out.
TEST_F(InstanceTest, InstancesFreedAlongAChainCountOnlyEntriesInUse) {
  enum Twist { kAllIn, kLastUnregistered, kLastRenamed, kLastReplaced, kLastWithPath };
  struct Case {
    const char* name;
    Twist twist;
    bool outsider;
  } cases[] = {{"all in the table", kAllIn, true},
               {"all in the table, no outsider", kAllIn, false},
               {"last one let go from the table", kLastUnregistered, true},
               {"last one let go from the table, no outsider", kLastUnregistered, false},
               {"last one renamed, no outsider", kLastRenamed, false},
               {"last one with a path record, no outsider", kLastWithPath, false},
               {"last one's entry taken by the outsider", kLastReplaced, true}};
  constexpr int kMany = 64;
  constexpr int kOutsiderId = 100300;
  for (const Case& c : cases)
  for (const bool ordered : {false, true}) {
    SCOPED_TRACE(::testing::Message() << c.name << (ordered ? ", order at hand" : ""));
    std::vector<CInstance*> chain;
    for (int i = 0; i < kMany; ++i) {
      CInstance* inst = Instance_NewHeld(0, 0, 100001 + i, -1);
      Instance_Register(inst);
      if (!chain.empty()) {
        chain.back()->nextInRoom = inst;
        inst->prevInRoom = chain.back();
      }
      chain.push_back(inst);
    }
    const int lastId = chain.back()->id;
    std::vector<RoomCreation> order;
    for (CInstance* inst : chain) order.push_back({inst->id, inst});
    if (c.twist == kLastUnregistered) Instance_Unregister(chain.back());
    if (c.twist == kLastRenamed) chain.back()->id = 100500;
    if (c.twist == kLastWithPath) chain.back()->SetPathIndex(3);
    CInstance* outsider = c.outsider ? Instance_NewHeld(0, 0, c.twist == kLastReplaced ? lastId : kOutsiderId, -1) : nullptr;
    if (outsider) Instance_Register(outsider);
    if (ordered) Instance_FreeChain(chain.front(), kMany, order.data(), order.size(), true);
    else Instance_FreeChain(chain.front(), kMany);
    EXPECT_EQ(InstancePathRecordCount::Live(), 0);
    EXPECT_EQ(Instance_Count(), outsider ? 1u : 0u);
    if (outsider) {
      EXPECT_EQ(Instance_FindById(outsider->id), outsider);
    }
    for (int id : {100001, 100002, 100000 + kMany - 1, 100500, lastId}) {
      if (outsider && id == outsider->id) continue;
      EXPECT_EQ(Instance_FindById(id), nullptr) << id;
    }
    if (outsider) {
      Instance_Unregister(outsider);
      Instance_Free(outsider);
    }
    // The table takes the same ids again.
    CInstance* again = Instance_New(0, 0, 100001, -1);
    Instance_Register(again);
    EXPECT_EQ(Instance_FindById(100001), again);
    Instance_Unregister(again);
    Instance_Free(again);
  }
}

// A chain whose instances do not all hold list nodes (one has no object), freed beside an
// outsider of the same object: no more chains hold nodes than instances go, yet the
// outsider's node must stay listed, as must that of a chain freed with a count larger than
// its length; the same with the chain's order at hand (an outsider alive keeps the walk
// reading the records).
TEST_F(InstanceTest, InstancesFreedAlongAChainLeaveOutsidersListed) {
  CObject* obj = AddObject(0, "obj_plain");
  constexpr int kMany = 64;
  for (const bool ordered : {false, true})
  for (const bool objectless : {true, false}) {
    SCOPED_TRACE(::testing::Message() << (objectless ? "a member with no object" : "a count one too large")
                                      << (ordered ? ", order at hand" : ""));
    const int members = objectless ? kMany : kMany - 1;
    std::vector<CInstance*> chain;
    for (int i = 0; i < members; ++i) {
      CInstance* inst = Instance_NewHeld(0, 0, 100001 + i, objectless && i == members / 2 ? -1 : 0);
      Instance_Register(inst);
      if (!chain.empty()) {
        chain.back()->nextInRoom = inst;
        inst->prevInRoom = chain.back();
      }
      chain.push_back(inst);
    }
    CInstance* outsider = Instance_NewHeld(0, 0, 100300, 0);
    Instance_Register(outsider);
    std::vector<RoomCreation> order;
    for (CInstance* inst : chain) order.push_back({inst->id, inst});
    if (objectless && ordered) Instance_FreeChain(chain.front(), kMany, order.data(), order.size(), true);
    else Instance_FreeChain(chain.front(), kMany, ordered ? order.data() : nullptr, ordered ? order.size() : 0);
    EXPECT_EQ(obj->instances.ToVector(), std::vector<CInstance*>{outsider});
    EXPECT_EQ(obj->recursive.ToVector(), std::vector<CInstance*>{outsider});
    EXPECT_EQ(Instance_Count(), 1u);
    Instance_Unregister(outsider);
    Instance_Free(outsider);
    EXPECT_TRUE(obj->instances.empty() && obj->recursive.empty());
  }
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
  first->Deactivate();
  first->Deactivate();
  EXPECT_EQ(g_Pending.activation.size(), 1u);
  EXPECT_EQ(Instance_FindFirstOfObject(0), second);
  EXPECT_EQ(Instance_FindFirstOfObject(second->id), second);
  Run_ProcessDeferredChanges();
  EXPECT_EQ(g_RunRoom->active.count, 1);
  EXPECT_EQ(g_RunRoom->deactivated.count, 1);
}

namespace {
// Sprite 0: 16x16, box (0, 0, 15, 15), origin 0, 4 frames. Sprite 1: 2 frames, origin (8, 8), precise.
// Sprite 2: 16x8.
bool TestSprites(int index, SpriteShape* out) {
  if (index == 0) {
    *out = SpriteShape{4, 0, 0, 15, 15, 0, 0, false, 1, true};
    return true;
  }
  if (index == 1) {
    *out = SpriteShape{2, 0, 0, 15, 15, 8, 8, true, 1, true};
    return true;
  }
  if (index == 2) {   // 16 wide, 8 high, origin at the top left
    *out = SpriteShape{1, 0, 0, 15, 7, 0, 0, false, 1, true};
    return true;
  }
  return false;
}

struct SpriteSourceScope {
  SpriteSourceScope() { Instance_SetSpriteSource(TestSprites); }
  ~SpriteSourceScope() {
    Instance_SetSpriteSource(nullptr);
    g_IntegerBBoxes = false;
  }
};
}  // namespace

TEST_F(InstanceTest, BoundingBoxFromTheSpriteScaleAngleAndIntegerOption) {
  SpriteSourceScope sprites;
  struct Case {
    int sprite;
    float x, y, xscale, yscale, angle;
    bool integer;
    BBox box;
  } cases[] = {
      {0, 10.4f, 20.6f, 1, 1, 0, true, {10, 21, 25, 36}},
      {0, 10, 20, 1, 1, 0, false, {10, 20, 26, 36}},
      {0, 10, 20, -1, 1, 0, false, {-6, 20, 10, 36}},   // a negative scale swaps the edges
      {1, 100, 100, 2, 1, 0, false, {84, 92, 116, 108}},
      {2, 100, 100, 1, 1, 90, false, {100, 84, 108, 100}},   // turned counter-clockwise: up from y
      {2, 100, 100, 1, 1, 90, true, {100, 84, 107, 99}},
  };
  for (const Case& c : cases) {
    g_IntegerBBoxes = c.integer;
    CInstance inst(c.x, c.y, 100001, -1, false);
    inst.SetSpriteIndex(c.sprite);
    inst.SetImageXScale(c.xscale);
    inst.SetImageYScale(c.yscale);
    inst.SetImageAngle(c.angle);
    const BBox& b = inst.GetBBox();
    EXPECT_NEAR(b.left, c.box.left, 1e-4) << c.sprite << " " << c.angle;
    EXPECT_NEAR(b.top, c.box.top, 1e-4) << c.sprite << " " << c.angle;
    EXPECT_NEAR(b.right, c.box.right, 1e-4) << c.sprite << " " << c.angle;
    EXPECT_NEAR(b.bottom, c.box.bottom, 1e-4) << c.sprite << " " << c.angle;
    EXPECT_EQ((inst.flags & kInstPrecise) != 0, c.sprite == 1);
    EXPECT_FALSE(inst.flags & kInstBBoxDirty);
  }
}

namespace {
int s_animationEnds = 0;
void CountAnimationEnd(CInstance*, CInstance*) { ++s_animationEnds; }
}  // namespace

TEST_F(InstanceTest, ImageAdvancesWrapsWithAnimationEndAndResetsOnAShorterSprite) {
  SpriteSourceScope sprites;
  CObject* o = AddObject(0, "obj_anim");
  o->sprite = 0;
  On(o, kEventOther, kOtherAnimationEnd, CountAnimationEnd);
  AddRoom(0, 60, {RoomInstanceDef{0, 0, 0, 0}});
  StartGame();
  s_animationEnds = 0;
  CInstance* inst = g_RunRoom->active.head;
  inst->imageSpeed = 0.5f;
  driver.RunFrames(8);   // 4 frames at half speed: one wrap
  EXPECT_EQ(s_animationEnds, 1);
  EXPECT_NEAR(inst->imageIndex, 0, 1e-6);
  inst->imageIndex = 3;
  inst->SetSpriteIndex(1);   // 2 frames: index 3 is past the end
  EXPECT_EQ(inst->imageIndex, 0);
  inst->imageIndex = 1;
  inst->SetSpriteIndex(1);   // the same sprite changes nothing
  EXPECT_EQ(inst->imageIndex, 1);
}

TEST_F(InstanceTest, CopyTakesOverStateVariablesAndObjectButKeepsItsOwnLinks) {
  CObject* a = AddObject(0, "obj_a");
  CObject* b = AddObject(1, "obj_b");
  CInstance source(10, 20, 100007, 1, true);
  source.SetSpeed(3);
  source.SetDirection(90);
  source.SetImageXScale(2);
  source.imageIndex = 1.5f;
  source.depth = -7;
  source.SetAlarm(3, 9);
  source.creationCode = reinterpret_cast<CCode*>(&source);   // only compared
  source.layer = 4;
  source.SetPathIndex(2);
  source.SetPathPosition(0.25f);
  source.PathState()->originX = 99;
  RValue_SetReal(source.GetVarRefById(5), 42);
  RValue_SetString(source.GetVarRefById(6), "carried");
  source.flags |= kInstPersistent;

  CInstance dest(0, 0, 100001, 0, true);
  RValue_SetReal(dest.GetVarRefById(7), 1);   // its own variables go
  dest.PathState()->originX = 5;
  dest.Copy(&source, true);
  EXPECT_EQ(dest.id, 100007);   // callers that want a new id put it back
  EXPECT_EQ(dest.x, 10);
  EXPECT_EQ(dest.y, 20);
  EXPECT_EQ(dest.vspeed, -3);
  EXPECT_EQ(dest.direction, 90);
  EXPECT_EQ(dest.imageXScale, 2);
  EXPECT_EQ(dest.imageIndex, 1.5f);
  EXPECT_EQ(dest.depth, -7);
  EXPECT_EQ(dest.GetAlarm(3), 9);
  EXPECT_EQ(dest.creationCode, source.creationCode);
  EXPECT_EQ(dest.layer, 4);
  EXPECT_EQ(dest.flags & ~kInstInCollisionTree, source.flags & ~kInstInCollisionTree);
  ASSERT_NE(dest.PathStateIfAny(), nullptr);
  EXPECT_EQ(dest.PathStateIfAny()->pathIndex, 2);
  EXPECT_EQ(dest.PathStateIfAny()->position, 0.25f);
  EXPECT_EQ(dest.PathStateIfAny()->originX, 5);   // the path origin is not copied
  // Bound to the source's object and in its lists; out of the old object's.
  EXPECT_EQ(dest.object, b);
  EXPECT_EQ(dest.objectIndex, 1);
  EXPECT_EQ(a->instances.size(), 0u);
  EXPECT_EQ(b->instances.size(), 2u);
  // Variables are copies: the two instances change independently.
  ASSERT_NE(dest.FindVarRef(5), nullptr);
  EXPECT_EQ(RValue_AsReal(dest.FindVarRef(5)), 42);
  EXPECT_STREQ(RValue_GetCString(dest.FindVarRef(6)), "carried");
  EXPECT_EQ(dest.FindVarRef(7), nullptr);
  RValue_SetString(source.GetVarRefById(6), "changed");
  EXPECT_STREQ(RValue_GetCString(dest.FindVarRef(6)), "carried");
  // Without adding to the lists it is bound but listed nowhere.
  CInstance unlisted(0, 0, 100002, 0, true);
  unlisted.Copy(&source, false);
  EXPECT_EQ(unlisted.object, b);
  EXPECT_EQ(b->instances.size(), 2u);
  EXPECT_EQ(a->instances.size(), 0u);
}
