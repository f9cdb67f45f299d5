// The frame's collision pass: lasting contacts, one-sided handlers, solids stepping back and
// destroyed instances.
#include <gtest/gtest.h>

#include "Files/Object/CollisionTree.h"
#include "tests/Files/Run/ShellFixture.h"

using namespace shelltest;

namespace {
CInstance* s_other = nullptr;
void HitLogged(CInstance* self, CInstance* other) {
  Log().push_back("hit " + std::to_string(self->objectIndex) + "->" + std::to_string(other->objectIndex));
  s_other = other;
}

class CollisionPassTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    Instance_SetSpriteSource(Square16Sprite);
    s_other = nullptr;
  }
  void TearDown() override {
    ShellTest::TearDown();
    // Removed last, so the sprite source is still set while the base class tears down.
    Instance_SetSpriteSource(nullptr);
  }
  // Object 0 has a handler for object 1; object 1 none for 0. Both take part in pairs.
  void TwoObjects(bool wallSolid) {
    a = AddObject(0, "obj_mover");
    b = AddObject(1, "obj_wall");
    a->sprite = b->sprite = 0;
    a->flags |= kObjectCollisionA;
    b->flags |= kObjectCollisionA;
    if (wallSolid) b->flags |= kObjectSolid;
    // A collision event's sub-kind is the other object's index, here 1 for b.
    On(a, kEventCollision, 1, HitLogged);
  }
  CObject* a = nullptr;
  CObject* b = nullptr;
};
}  // namespace

TEST_F(CollisionPassTest, AStillOverlappingPairCollidesEveryFrameOnTheHandlersSideOnly) {
  TwoObjects(false);
  // The 16-pixel squares at 0 and 8 overlap and neither moves, so each of the 5 frames adds one
  // hit.
  AddRoom(0, 60, {RoomInstanceDef{0, 0, 0}, RoomInstanceDef{8, 8, 1}});
  StartGame();
  driver.RunFrames(5);
  EXPECT_EQ(Count("hit 0->1"), 5);
  EXPECT_EQ(Count("hit 1->0"), 0);
  ASSERT_NE(s_other, nullptr);
  EXPECT_EQ(s_other->objectIndex, 1);
}

TEST_F(CollisionPassTest, ASolidWalkerEndsAtItsPreviousPositionANonSolidOneStaysMoved) {
  for (bool solid : {true, false}) {
    TwoObjects(solid);
    AddRoom(0, 60, {RoomInstanceDef{0, 0, 0}, RoomInstanceDef{20, 0, 1}});
    StartGame();
    CInstance* walker = Instance_FindFirstOfObject(0);
    walker->SetHSpeed(3);
    driver.RunFrames(2);   // 3, then 6: the wall's box starts at 20, the walker's ends at 22
    EXPECT_EQ(Count("hit 0->1"), 1) << solid;
    // Frame 1 puts the walker's box at 3 to 19, clear of the wall; frame 2 moves it to 6 and into
    // contact. A solid wall sends it back to 3.
    EXPECT_FLOAT_EQ(walker->x, solid ? 3 : 6) << solid;
    // Both rounds use the same object indices and log, so the first game is freed and its hit
    // cleared before the second.
    Run_EndGame();
    Run_FreeGame();
    Log().clear();
  }
}

TEST_F(CollisionPassTest, ADestroyedInstanceIsNotReported) {
  TwoObjects(false);
  // Begin step comes before the collision pass, so the wall is already destroyed in the first
  // frame.
  On(b, kEventStep, kStepBegin, [](CInstance* self, CInstance*) { Command_Destroy(self); });
  AddRoom(0, 60, {RoomInstanceDef{0, 0, 0}, RoomInstanceDef{8, 8, 1}});
  StartGame();
  driver.RunFrames(3);
  EXPECT_EQ(Count("hit 0->1"), 0);
}

TEST_F(CollisionPassTest, PairsWithoutHandlersNeverReachTheShapeTest) {
  TwoObjects(false);
  CObject* c = AddObject(2, "obj_bystander");
  c->sprite = 0;
  c->flags |= kObjectCollisionA;
  // Mover and bystander overlap (0 to 16 against 4 to 20) but neither handles the other; the wall,
  // which the mover does handle, stands clear at 40.
  AddRoom(0, 60, {RoomInstanceDef{0, 0, 0}, RoomInstanceDef{4, 4, 2}, RoomInstanceDef{40, 40, 1}});
  StartGame();
  driver.RunFrames(3);
  EXPECT_TRUE(Log().empty());
}
