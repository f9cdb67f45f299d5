// Object instance lists and event inheritance: insertion order kept through unlinks from the
// middle, ancestors' lists, clearing; a child runs its parent's handlers, a collision handler
// against an object serves its descendants, and key sub-kinds above 128 are dispatched.
#include <gtest/gtest.h>

#include <string>
#include <vector>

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

}  // namespace
