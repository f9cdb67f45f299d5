// Object instance lists and event inheritance: insertion order kept through unlinks from the
// middle, ancestors' lists, clearing; a child runs its parent's handlers, a collision handler
// against an object serves its descendants, and key sub-kinds above 128 are dispatched; the
// cells of the per-event table; collision marks and pairs.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "Files/Base/Console.h"
#include "Files/Base/Error.h"
#include "Files/Code/Function_Table.h"
#include "Files/Code/RValue.h"
#include "Files/Object/Builtins/Object_Builtins.h"
#include "Files/Run/Run_Load.h"
#include "tests/Files/Run/ShellFixture.h"

using namespace shelltest;

namespace {

class ObjectLists : public ShellTest {};

std::vector<int> Ids(const InstanceLinkedList& list) {
  std::vector<int> ids;
  for (CInstance* i : list) ids.push_back(i->id);
  return ids;
}

TEST_F(ObjectLists, ListsKeepInsertionOrderThroughUnlinksAndReachAncestors) {
  CObject* grand = AddObject(0, "obj_grand");
  CObject* parent = AddObject(1, "obj_parent", 0);
  CObject* child = AddObject(2, "obj_child", 1);
  std::vector<CInstance*> made;
  for (int k = 0; k < 5; ++k) made.push_back(new CInstance(0, 0, 100001 + k, k % 2 ? 2 : 1, true));
  EXPECT_EQ(Ids(parent->instances), (std::vector<int>{100001, 100003, 100005}));
  EXPECT_EQ(Ids(child->instances), (std::vector<int>{100002, 100004}));
  EXPECT_EQ(Ids(grand->recursive), (std::vector<int>{100001, 100002, 100003, 100004, 100005}));
  delete made[2];   // from the middle of three lists at once
  delete made[1];
  EXPECT_EQ(Ids(parent->instances), (std::vector<int>{100001, 100005}));
  EXPECT_EQ(Ids(parent->recursive), (std::vector<int>{100001, 100004, 100005}));
  EXPECT_EQ(Ids(grand->recursive), (std::vector<int>{100001, 100004, 100005}));
  EXPECT_EQ(grand->recursive.size(), 3u);
  // Cleared lists leave the instances' memberships empty, so freeing them later is safe.
  Object_ClearAllInstanceLists();
  EXPECT_TRUE(grand->recursive.empty());
  EXPECT_EQ(made[0]->objectNodes, nullptr);
  for (int k : {0, 3, 4}) delete made[k];
}

// Instances freed together: the lists that held nothing but them go whole, the others lose
// just their nodes; either way the lists stay in order and take new instances afterwards.
TEST_F(ObjectLists, InstancesFreedTogetherLeaveEveryListInOrder) {
  CObject* grand = AddObject(0, "obj_grand");
  CObject* parent = AddObject(1, "obj_parent", 0);
  CObject* child = AddObject(2, "obj_child", 1);
  struct Case {
    std::vector<int> freed;   // positions among the six made (objects 1,2,1,2,1,2)
    std::vector<int> parentInstances, childInstances, grandRecursive;
  };
  const Case cases[] = {
      {{0, 1, 2, 3, 4, 5}, {}, {}, {}},                                      // every list goes whole
      {{1, 3, 5}, {100001, 100003, 100005}, {}, {100001, 100003, 100005}},   // the child's list goes whole
      {{0, 2, 4}, {}, {100002, 100004, 100006}, {100002, 100004, 100006}},   // ancestors keep the child's
      {{0, 1, 2, 4, 5}, {}, {100004}, {100004}},                             // one left in the middle
      {{5, 0}, {100003, 100005}, {100002, 100004}, {100002, 100003, 100004, 100005}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.freed));
    std::vector<CInstance*> made;
    for (int k = 0; k < 6; ++k) made.push_back(Instance_New(0, 0, 100001 + k, k % 2 ? 2 : 1));
    std::vector<CInstance*> going;
    for (int k : c.freed) going.push_back(made[static_cast<size_t>(k)]);
    Instance_FreeMany(going.data(), static_cast<int32_t>(going.size()));
    EXPECT_EQ(Ids(parent->instances), c.parentInstances);
    EXPECT_EQ(Ids(child->instances), c.childInstances);
    EXPECT_EQ(Ids(grand->recursive), c.grandRecursive);
    EXPECT_EQ(grand->recursive.size(), c.grandRecursive.size());
    // New instances join after the ones left, and the ones left still leave one by one.
    CInstance* later = Instance_New(0, 0, 100007, 2);
    EXPECT_EQ(Ids(child->instances).back(), 100007);
    EXPECT_EQ(Ids(grand->recursive).back(), 100007);
    Instance_Free(later);
    for (int k = 0; k < 6; ++k)
      if (std::find(c.freed.begin(), c.freed.end(), k) == c.freed.end()) Instance_Free(made[static_cast<size_t>(k)]);
    EXPECT_TRUE(grand->recursive.empty());
    EXPECT_TRUE(parent->recursive.empty());
  }
}

std::vector<std::string> s_ran;
void ParentStep(CInstance* s, CInstance*) { s_ran.push_back("step " + std::to_string(s->objectIndex)); }
void HitParent(CInstance*, CInstance*) { s_ran.push_back("hit"); }
void KeyHigh(CInstance*, CInstance*) { s_ran.push_back("key 200"); }

TEST_F(ObjectLists, InheritedHandlersCollisionHandlersAndHighKeySubKinds) {
  CObject* p = AddObject(0, "obj_p");
  AddObject(1, "obj_c", 0);
  CObject* g = AddObject(2, "obj_grandchild", 1);
  CObject* hunter = AddObject(3, "obj_hunter");
  On(p, kEventStep, kStepNormal, ParentStep);
  On(hunter, kEventCollision, 0, HitParent);
  On(hunter, kEventKeyPress, 200, KeyHigh);
  Object_InheritEvents();
  ObjectLists_Rebuild();
  // The child and grandchild run the parent's Step and are listed in its cell.
  EXPECT_EQ(ObjectLists_Get(kEventStep, kStepNormal), (std::vector<int>{0, 1, 2}));
  // The hunter's handler against P serves P's descendants.
  for (int d : {0, 1, 2}) EXPECT_EQ(hunter->GetEvent(kEventCollision, d), hunter->GetEvent(kEventCollision, 0)) << d;
  EXPECT_EQ(g->GetEvent(kEventCollision, 3), nullptr);
  EXPECT_EQ(ObjectLists_Get(kEventKeyPress, 200), (std::vector<int>{3}));
}

void Noop(CInstance*, CInstance*) {}

TEST_F(ObjectLists, CellsListObjectsByIndexForTheSubKindsScanned) {
  CObject* p = AddObject(0, "obj_p");
  AddObject(1, "obj_child", 0);
  CObject* both = AddObject(2, "obj_begin_end");
  CObject* misc = AddObject(4, "obj_misc");   // slot 3 stays empty
  On(p, kEventStep, kStepNormal, Noop);
  On(both, kEventStep, kStepBegin, Noop);
  On(both, kEventStep, kStepEnd, Noop);
  On(misc, kEventDraw, 77, Noop);
  On(misc, kEventDraw, 78, Noop);
  On(misc, kEventKeyRelease, 255, Noop);
  On(misc, kEventCollision, 0, Noop);
  On(misc, kEventCleanUp, 0, Noop);
  Object_InheritEvents();
  ObjectLists_Rebuild();
  struct Case {
    int kind, sub;
    std::vector<int> listed;
  } cases[] = {
      {kEventStep, kStepNormal, {0, 1}},   // the child next to its parent
      {kEventStep, kStepBegin, {2}},
      {kEventStep, kStepEnd, {2}},
      {kEventDraw, 77, {4}},
      {kEventDraw, 78, {}},         // past the draw sub-kinds scanned
      {kEventKeyRelease, 255, {4}},
      {kEventCollision, 0, {}},     // collisions go through the pairs
      {kEventCleanUp, 0, {}},       // clean-up runs on the instances concerned
      {kEventStep, 256, {}},        // outside the table
      {15, 0, {}},
      {-1, 0, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(ObjectLists_Get(c.kind, c.sub), c.listed) << c.kind << "," << c.sub;
  // A rebuild starts from empty cells.
  ObjectLists_Rebuild();
  EXPECT_EQ(ObjectLists_Get(kEventStep, kStepNormal), (std::vector<int>{0, 1}));
}

struct CaptureConsole : tagIConsole {
  std::string text;
  void Output(const char* format, ...) override {
    char buf[512];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    text += buf;
  }
};

TEST_F(ObjectLists, CollisionMarksInBothModesAndPairsInPairMode) {
  const uint64_t savedMask = g_Archive.header.featureMask;
  tagIConsole* savedConsole = g_OutputConsole;
  struct Restore {
    uint64_t mask;
    tagIConsole* console;
    ~Restore() {
      g_Archive.header.featureMask = mask;
      g_OutputConsole = console;
    }
  } restore{savedMask, savedConsole};
  auto build = [] {
    for (int i : {3, 5, 7}) AddObject(i, ("obj_" + std::to_string(i)).c_str());
    AddObject(8, "obj_child_of_3", 3);
    On(Object_FindByIndex(7), kEventCollision, 3, Noop);
    On(Object_FindByIndex(5), kEventCollision, 9, Noop);   // object 9 does not exist
    On(Object_FindByIndex(3), kEventCollision, 7, Noop);   // the same pair from the other side
    Object_InheritEvents();
  };
  const uint32_t mark = kObjectCollisionA;
  // Without pair mode (no managed or physics object, feature bit clear): marks only.
  g_Archive.header.featureMask = 0;
  build();
  CaptureConsole console;
  g_OutputConsole = &console;
  ObjectLists_Rebuild();
  for (int i : {3, 5, 7, 8}) EXPECT_TRUE(Object_FindByIndex(i)->flags & mark) << i;
  EXPECT_TRUE(ObjectLists_CollisionPairs().empty());
  EXPECT_NE(console.text.find("for 9 object types obj_col_numb=0 physobjcount=0 resizes 0 final size 0\n"),
            std::string::npos)
      << console.text;
  EXPECT_EQ(console.text.rfind("CreateColPairs took ", 0), 0u);
  // Pair mode through the feature bit, a managed object or one using physics.
  struct Mode {
    uint64_t mask;
    int managed, physics;
  } modes[] = {{1ull << 57, -1, -1}, {0, 5, -1}, {0, -1, 3}};
  for (const Mode& m : modes) {
    ObjectLists_Free();
    Object_FreeAll();
    g_Archive.header.featureMask = m.mask;
    build();
    if (m.managed >= 0) Object_FindByIndex(m.managed)->flags |= kObjectManaged;
    if (m.physics >= 0) Object_FindByIndex(m.physics)->usesPhysics = true;
    console.text.clear();
    ObjectLists_Rebuild();
    // 7 against 3 (and 3 against 7) is one key; 7 against 8 comes from 3's descendants.
    std::vector<uint64_t> keys = ObjectLists_CollisionPairs();
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (std::vector<uint64_t>{(7ull << 32) | 3, (8ull << 32) | 7})) << m.mask << m.managed << m.physics;
    EXPECT_EQ(ObjectLists_PairKey(3, 7), (7ull << 32) | 3);
    EXPECT_TRUE(Object_FindByIndex(5)->flags & mark);
    // Objects 3, 5, 7 and 8 (inheriting 3's) hold collision handlers.
    EXPECT_NE(console.text.find("obj_col_numb=0 physobjcount=4 resizes 0 final size 2\n"), std::string::npos)
        << console.text;
    // The pairs stay across rebuilds until freed.
    ObjectLists_Rebuild();
    EXPECT_EQ(ObjectLists_CollisionPairs().size(), 2u);
  }
}

TEST_F(ObjectLists, InheritedEntriesGoAndComeBackAndCollisionHandlersReachChildren) {
  CObject* p = AddObject(0, "obj_p");
  CObject* c = AddObject(1, "obj_c", 0);
  AddObject(2, "obj_target");
  AddObject(3, "obj_target_child", 2);
  On(p, kEventStep, kStepNormal, Noop);
  On(p, kEventCollision, 2, Noop);
  On(c, kEventDraw, 0, Noop);
  Object_InheritEvents();
  EXPECT_EQ(c->GetEvent(kEventStep, kStepNormal), p->GetOwnEvent(kEventStep, kStepNormal));
  EXPECT_EQ(c->GetOwnEvent(kEventStep, kStepNormal), nullptr);
  // The parent's handler against the target serves the child, and the target's child.
  for (CObject* o : {p, c}) {
    EXPECT_EQ(o->GetEvent(kEventCollision, 2), p->GetEvent(kEventCollision, 2)) << o->name;
    EXPECT_EQ(o->GetEvent(kEventCollision, 3), p->GetEvent(kEventCollision, 2)) << o->name;
  }
  c->RemoveInheritedEvents();
  EXPECT_FALSE(c->HasEvent(kEventStep, kStepNormal));
  EXPECT_FALSE(c->HasEvent(kEventCollision, 3));
  EXPECT_TRUE(c->HasEvent(kEventDraw, 0));
  // Inheriting again (as after a parent change) gives the same table; replacing an own
  // handler keeps the old one alive for tables that still point at it.
  Object_InheritEvents();
  EXPECT_EQ(c->GetEvent(kEventCollision, 3), p->GetEvent(kEventCollision, 2));
  CEvent* old = p->GetEvent(kEventStep, kStepNormal);
  On(p, kEventStep, kStepNormal, Noop);
  EXPECT_NE(p->GetEvent(kEventStep, kStepNormal), old);
  EXPECT_EQ(c->GetEvent(kEventStep, kStepNormal)->owner, 0);   // still readable
}

TEST_F(ObjectLists, ARemovedObjectLeavesTheTableAtOnceAndItsRecordStaysForItsInstances) {
  AddObject(0, "obj_parent");
  CObject* doomed = AddObject(1, "obj_doomed", 0);
  CObject* child = AddObject(2, "obj_grandchild", 1);
  On(doomed, kEventStep, kStepNormal, Noop);
  AddRoom(0, 60, {RoomInstanceDef{0, 0, 1, 0}, RoomInstanceDef{0, 0, 2, 0}});
  StartGame();
  CInstance* mine = g_RunRoom->active.head;
  EXPECT_TRUE(Object_Remove(1));
  EXPECT_TRUE(Object_Remove(1));   // absent: still true
  EXPECT_FALSE(Object_Exists(1));
  EXPECT_EQ(Object_FindByName("obj_doomed"), -1);
  EXPECT_EQ(Object_Count(), 3);   // the slot still counts
  EXPECT_EQ(Object_FindByIndex(0)->children.Count(), 0);
  EXPECT_FALSE(child->IsChildOf(0));   // the chain breaks at the missing parent
  // The instances keep pointing at the record; frames and their destruction stay sound.
  EXPECT_EQ(mine->object, doomed);
  driver.RunFrames(2);
  Command_Destroy(mine);
  driver.RunFrames(1);
  EXPECT_EQ(doomed->instances.size(), 0u);
  EXPECT_EQ(g_RunRoom->active.count, 1);
}

// Lookups by index through the dense part of the table, past it and around its holes: slots
// counted but never filled, a removed object, a far index kept in the table alone, and the
// table emptied and filled again.
TEST_F(ObjectLists, LookupByIndexAcrossTheTableItsHolesAndFarIndexes) {
  CObject* first = AddObject(0, "obj_first");
  CObject* third = AddObject(2, "obj_third");
  CObject* gone = AddObject(3, "obj_gone");
  CObject* far = AddObject(70000, "obj_far");
  Object_CoverSlots(70010);
  Object_Remove(3);
  const std::vector<std::pair<int, CObject*>> cases = {
      {0, first}, {1, nullptr},     {2, third},     {3, nullptr},     {4, nullptr},     {-1, nullptr},
      {-70000, nullptr}, {65535, nullptr}, {65536, nullptr}, {70000, far}, {70005, nullptr}, {70010, nullptr},
      {INT32_MAX, nullptr}, {INT32_MIN, nullptr}};
  for (const auto& [index, object] : cases) EXPECT_EQ(Object_FindByIndex(index), object) << index;
  EXPECT_EQ(gone->index, 3);   // the record stays
  Run_FreeGame();
  for (const auto& [index, object] : cases) EXPECT_EQ(Object_FindByIndex(index), nullptr) << index;
  CObject* again = AddObject(1, "obj_again");
  EXPECT_EQ(Object_FindByIndex(1), again);
  EXPECT_EQ(Object_FindByIndex(0), nullptr);
  EXPECT_EQ(Object_FindByIndex(2), nullptr);
}

void Unfilled(RValue&, KvObjectBase*, KvObjectBase*, int, RValue*) {}

TEST_F(ObjectLists, ObjectAddAndDeleteBuiltins) {
  Function_FreeTable();
  Function_Add("object_add", Unfilled, 0);
  Function_Add("object_delete", Unfilled, 1);
  Object_InstallAssetBuiltins();
  auto call = [](const char* name, std::vector<double> args) {
    int index = -1;
    EXPECT_TRUE(Function_Find(name, &index)) << name;
    std::vector<RValue> values(args.size());
    std::vector<RValue*> ptrs;
    for (size_t i = 0; i < args.size(); ++i) {
      RValue_InitUnset(&values[i]);
      RValue_SetReal(&values[i], args[i]);
      ptrs.push_back(&values[i]);
    }
    RValue result;
    RValue_InitUnset(&result);
    Function_CallBuiltin(nullptr, nullptr, &result, static_cast<int>(args.size()), index, ptrs.data());
    return RValue_AsReal(&result);
  };
  AddObject(0, "obj_a");
  EXPECT_EQ(call("object_add", {}), 1);
  EXPECT_STREQ(Object_GetName(1), "__KvInternalObject__1");
  EXPECT_FALSE(Object_FindByIndex(1)->HasEvent(kEventCreate, 0));
  EXPECT_EQ(Object_FindByIndex(1)->sprite, -1);
  g_Error = ErrorState{};
  EXPECT_EQ(call("object_delete", {1}), 1);
  EXPECT_FALSE(g_Error.occurred);
  EXPECT_FALSE(Object_Exists(1));
  EXPECT_EQ(call("object_delete", {1}), 0);   // gone: an error, and 0
  EXPECT_TRUE(g_Error.occurred);
  g_Error = ErrorState{};
  Function_FreeTable();
}

}  // namespace
