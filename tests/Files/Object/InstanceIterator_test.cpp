// InstanceIterator over each kind of target: an object with its descendants in insertion
// order, then queued object changes, queued activations and (when asked) the inactive list;
// the room list; self, other and ids; and the walks of the instance services built on it.
#include <gtest/gtest.h>

#include <vector>

#include "Files/Object/Object_Iterator.h"
#include "tests/Files/Run/ShellFixture.h"

using namespace shelltest;

namespace {

class InstanceIteratorTest : public ShellTest {
 protected:
  // P (0) <- C (1); O (2) unrelated. Room: p1, c1, o1, p2 in that order.
  void SetUp() override {
    ShellTest::SetUp();
    AddObject(0, "obj_p");
    AddObject(1, "obj_c", 0);
    AddObject(2, "obj_o");
    AddRoom(0, 60, {RoomInstanceDef{0, 0, 0, 0}, RoomInstanceDef{0, 0, 1, 0}, RoomInstanceDef{0, 0, 2, 0},
                    RoomInstanceDef{0, 0, 0, 0}});
    StartGame();
    for (CInstance* i = g_RunRoom->active.head; i; i = i->nextInRoom) made.push_back(i);
    ASSERT_EQ(made.size(), 4u);
  }
  static std::vector<KvObjectBase*> Walk(int target, bool includeInactive, KvObjectBase* self = nullptr,
                                         KvObjectBase* other = nullptr) {
    std::vector<KvObjectBase*> out;
    for (InstanceIterator it(target, self, other, includeInactive); KvObjectBase* o = it.Get(); it.Next()) {
      out.push_back(o);
      if (out.size() > 100) break;   // a walk that never ends
    }
    return out;
  }
  std::vector<CInstance*> made;
};

using Objs = std::vector<KvObjectBase*>;

TEST_F(InstanceIteratorTest, ObjectTargetYieldsDescendantsOldestFirstThenQueuedChangesAndActivations) {
  CInstance *p1 = made[0], *c1 = made[1], *o1 = made[2], *p2 = made[3];
  EXPECT_EQ(Walk(0, false), (Objs{p1, c1, p2}));
  EXPECT_EQ(Walk(1, false), (Objs{c1}));
  // Destroyed instances are yielded as they stand: callers test the flags.
  p2->flags |= kInstDeleted;
  EXPECT_EQ(Walk(0, false), (Objs{p1, c1, p2}));
  p2->flags &= ~kInstDeleted;
  // An instance queued to become a child of P is yielded after P's list, before it moves.
  o1->QueueObjectChange(1);
  EXPECT_EQ(Walk(0, false), (Objs{p1, c1, p2, o1}));
  EXPECT_EQ(Walk(2, false), Objs{o1});   // O's list keeps it until the change runs
  Run_ProcessDeferredChanges();
  EXPECT_EQ(Walk(0, false), (Objs{p1, c1, p2, o1}));
  // A deactivated instance leaves the object lists once the queue is applied; only the
  // include-inactive walk finds it then, after everything else.
  c1->Deactivate();
  EXPECT_EQ(Walk(0, false), (Objs{p1, c1, p2, o1}));   // not applied yet
  Run_ProcessDeferredChanges();
  EXPECT_EQ(g_RunRoom->deactivated.head, c1);
  EXPECT_EQ(Walk(0, false), (Objs{p1, p2, o1}));
  EXPECT_EQ(Walk(0, true), (Objs{p1, p2, o1, c1}));
  EXPECT_EQ(Walk(2, true), Objs{});
  // Queued for activation: found in the activation queue, and again in the inactive list.
  c1->Activate();
  EXPECT_EQ(Walk(0, false), (Objs{p1, p2, o1, c1}));
  EXPECT_EQ(Walk(0, true), (Objs{p1, p2, o1, c1, c1}));
  Run_ProcessDeferredChanges();
  EXPECT_EQ(Walk(0, true), (Objs{p1, p2, o1, c1}));   // back at the lists' ends
  EXPECT_EQ(g_RunRoom->active.tail, c1);
}

TEST_F(InstanceIteratorTest, SingleTargetsRoomListAndTargetsThatNameNothing) {
  CInstance *p1 = made[0], *o1 = made[2];
  EXPECT_EQ(Walk(TARGET_SELF, false, p1, o1), Objs{p1});
  EXPECT_EQ(Walk(TARGET_OTHER, false, p1, o1), Objs{o1});
  EXPECT_EQ(Walk(TARGET_OTHER, false, p1, nullptr), Objs{});
  EXPECT_EQ(Walk(o1->id, false), Objs{o1});
  EXPECT_EQ(Walk(o1->id + 1000, false), Objs{});
  EXPECT_EQ(Walk(TARGET_ALL, false), (Objs{made[0], made[1], made[2], made[3]}));
  EXPECT_EQ(Walk(7, false), Objs{});    // no such object
  EXPECT_EQ(Walk(TARGET_NOONE, false), Objs{});
  // Instances made during a room walk join the list's end and are reached.
  std::vector<KvObjectBase*> seen;
  int added = 0;
  for (InstanceIterator it(TARGET_ALL, nullptr, nullptr, false); KvObjectBase* o = it.Get(); it.Next()) {
    seen.push_back(o);
    if (added++ == 0) g_RunRoom->CreateInstance(2, 0, 0);
  }
  EXPECT_EQ(seen.size(), 5u);
}

struct Collect {
  std::vector<KvObjectBase*> seen;
  size_t stopAfter = 100;
};
bool CollectVisit(KvObjectBase* o, void* ctx) {
  auto* c = static_cast<Collect*>(ctx);
  c->seen.push_back(o);
  return c->seen.size() < c->stopAfter;
}

TEST_F(InstanceIteratorTest, InstanceServicesWalkThroughTheIterator) {
  CInstance *p1 = made[0], *c1 = made[1], *o1 = made[2], *p2 = made[3];
  c1->Deactivate();
  Run_ProcessDeferredChanges();
  c1->Activate();   // queued for activation
  o1->QueueObjectChange(0);
  Collect all;
  Instance_WalkObject(0, true, CollectVisit, &all);
  EXPECT_EQ(all.seen, (Objs{p1, p2, o1, c1}));
  Collect noActivations;
  Instance_WalkObject(0, false, CollectVisit, &noActivations);
  EXPECT_EQ(noActivations.seen, (Objs{p1, p2, o1}));
  Collect first;
  first.stopAfter = 1;
  Instance_WalkObject(0, true, CollectVisit, &first);
  EXPECT_EQ(first.seen, Objs{p1});
  Collect room;
  EXPECT_TRUE(Instance_WalkRoom(CollectVisit, &room));
  EXPECT_EQ(room.seen, (Objs{p1, o1, p2}));   // c1 sits in the deactivated list
}

}  // namespace
