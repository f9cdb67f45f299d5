// Instance motion steps (friction, gravity, paths) and shape tests (point, rectangle, ellipse,
// line, instance, rotated boxes), with the sprite collider's defaults for frames without masks.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/Files/Run/ShellFixture.h"

using namespace shelltest;

namespace {
// 0: 16x16 box sprite, origin 0. 1: 4x4 precise, origin 0. 2: 16x16 rotated box, origin (8, 8).
// 3: 32x32, box 0..31, origin (16, 16). 4: as 3 with nine-slice data and the rotated-box kind.
bool Sprites(int index, SpriteShape* out) {
  switch (index) {
    case 0: *out = SpriteShape{1, 0, 0, 15, 15, 0, 0, kSpriteBoxCollision, 1, true, 16, 16}; return true;
    case 1: *out = SpriteShape{1, 0, 0, 3, 3, 0, 0, kSpritePreciseCollision, 1, true, 4, 4}; return true;
    case 2: *out = SpriteShape{1, 0, 0, 15, 15, 8, 8, kSpriteRotatedBoxCollision, 1, true, 16, 16}; return true;
    case 3: *out = SpriteShape{1, 0, 0, 31, 31, 16, 16, kSpriteBoxCollision, 1, true, 32, 32}; return true;
    case 4: *out = SpriteShape{1, 0, 0, 31, 31, 16, 16, kSpriteRotatedBoxCollision, 1, true, 32, 32, true}; return true;
    default: return false;
  }
}

// Path 0: a straight line from (0, 0) to (100, 0), plain speed everywhere.
float LineLength(int index) { return index == 0 ? 100.0f : -1.0f; }
void LinePoint(int, float p, float* x, float* y, float* f) {
  *x = p * 100;
  *y = 0;
  *f = 100;
}

class InstanceShapeTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    Instance_SetSpriteSource(Sprites);
    for (int i = 0; i < 5; ++i) AddObject(i, "obj")->sprite = i;
  }
  void TearDown() override {
    ShellTest::TearDown();
    Instance_SetSpriteSource(nullptr);
    Instance_SetPathSource(PathSource{});
    g_IntegerBBoxes = false;
  }
};
}  // namespace

TEST_F(InstanceShapeTest, FrictionAndGravity) {
  struct Case {
    float speed, friction, want;
  } cases[] = {{0.3f, 0.5f, 0}, {-2, 0.5f, -1.5f}, {3, 1, 2}, {0, 0.5f, 0}, {2, -1, 3}};
  for (const Case& c : cases) {
    CInstance inst(0, 0, 100001, -1, false);
    inst.SetSpeed(c.speed);
    inst.friction = c.friction;
    inst.ApplyFrictionGravity();
    EXPECT_FLOAT_EQ(inst.speed, c.want) << c.speed << " friction " << c.friction;
  }
  CInstance inst(0, 0, 100001, -1, false);
  inst.gravity = 1;
  inst.ApplyFrictionGravity();
  EXPECT_FLOAT_EQ(inst.vspeed, 1);
  EXPECT_FLOAT_EQ(inst.speed, 1);
  EXPECT_FLOAT_EQ(inst.direction, 270);
  inst.AddMotion(0, 1);
  EXPECT_FLOAT_EQ(inst.hspeed, 1);
  EXPECT_NEAR(inst.direction, 315, 1e-4);
}

TEST_F(InstanceShapeTest, PathEndActions) {
  Instance_SetPathSource(PathSource{LineLength, LinePoint});
  {   // restart: the overshoot is lost, the step reports the end
    CInstance inst(0, 0, 100001, 0, false);
    inst.StartPath(0, 10, 1, 0, false, 1);
    inst.PathState()->position = 0.95f;
    EXPECT_TRUE(inst.UpdatePath());
    EXPECT_FLOAT_EQ(inst.PathState()->position, 0);
    EXPECT_FLOAT_EQ(inst.x, 0);
    EXPECT_EQ(inst.speed, 0);
  }
  {   // reverse at the end, then at the start
    CInstance inst(0, 0, 100001, 0, false);
    inst.StartPath(0, 10, 1, 0, false, 3);
    inst.PathState()->position = 0.95f;
    EXPECT_TRUE(inst.UpdatePath());
    EXPECT_FLOAT_EQ(inst.PathState()->position, 1);
    EXPECT_FLOAT_EQ(inst.PathState()->speed, -10);
    inst.PathState()->position = 0.05f;
    EXPECT_TRUE(inst.UpdatePath());
    EXPECT_FLOAT_EQ(inst.PathState()->position, 0);
    EXPECT_FLOAT_EQ(inst.PathState()->speed, 10);
  }
  {   // continue: the origin moves on by the end-to-start offset
    CInstance inst(0, 0, 100001, 0, false);
    inst.StartPath(0, 10, 1, 0, true, 2);
    inst.PathState()->position = 0.95f;
    inst.UpdatePath();
    EXPECT_FLOAT_EQ(inst.PathState()->originX, 100);
    EXPECT_FLOAT_EQ(inst.x, 100);
  }
  {   // stop: the path ends; walking along sets the position and clears the speeds
    CInstance inst(0, 0, 100001, 0, false);
    inst.StartPath(0, 50, 1, 0, true, 0);
    EXPECT_FALSE(inst.UpdatePath());
    EXPECT_FLOAT_EQ(inst.x, 50);
    EXPECT_EQ(inst.hspeed, 0);
    EXPECT_TRUE(inst.UpdatePath());
    EXPECT_EQ(inst.PathState()->pathIndex, -1);
  }
  {   // a negative speed with absolute placement starts at the last point
    CInstance inst(5, 5, 100001, 0, false);
    inst.StartPath(0, -4, 1, 0, false, 0);
    EXPECT_FLOAT_EQ(inst.PathState()->position, 1);
    EXPECT_FLOAT_EQ(inst.x, 100);
    EXPECT_FLOAT_EQ(inst.y, 0);
  }
  {   // no such path, a negative scale
    CInstance inst(0, 0, 100001, 0, false);
    inst.StartPath(7, 4, 1, 0, false, 0);
    EXPECT_EQ(inst.PathState()->pathIndex, -1);
    inst.StartPath(0, 4, -1, 0, false, 0);
    EXPECT_EQ(inst.PathState()->pathIndex, -1);
    EXPECT_FALSE(inst.UpdatePath());
  }
}

TEST_F(InstanceShapeTest, PointAndRectangleEdges) {
  CInstance inst(10, 10, 100001, 0, false);   // box 10..26
  struct Case {
    float px, py;
    bool integer, want;
  } points[] = {{26, 12, false, false},       {25.999f, 12, false, true}, {10, 10, false, true},
                {9.999f, 12, false, false},  {25.9f, 12, true, true},     {26, 12, true, false}};
  for (const Case& c : points) {
    g_IntegerBBoxes = c.integer;
    inst.flags |= kInstBBoxDirty;
    EXPECT_EQ(inst.CollisionPoint(c.px, c.py, true), c.want) << c.px << "," << c.py << " integer " << c.integer;
  }
  g_IntegerBBoxes = false;
  inst.flags |= kInstBBoxDirty;
  // Overlapping by 0.3 px over no pixel centre misses; over a centre hits; touching misses.
  EXPECT_FALSE(inst.CollisionRectangle(25.7f, 12, 40, 20, false));
  EXPECT_TRUE(inst.CollisionRectangle(25.4f, 12, 40, 20, false));
  EXPECT_FALSE(inst.CollisionRectangle(26, 12, 40, 20, false));
  EXPECT_TRUE(inst.CollisionRectangle(40, 20, 20, 12, false));   // corners in any order
  // An ellipse whose x values round alike is a rectangle.
  EXPECT_EQ(inst.CollisionEllipse(25.6f, 0, 26.4f, 30, false), inst.CollisionRectangle(25.6f, 0, 26.4f, 30, false));
  // The ellipse inscribed in (0, 0, 11, 11) misses the box's corner at (10, 10).
  EXPECT_FALSE(inst.CollisionEllipse(0, 0, 11, 11, false));
  EXPECT_TRUE(inst.CollisionEllipse(0, 0, 40, 40, false));
  // Lines: through, beside, clipped at the box edges.
  EXPECT_TRUE(inst.CollisionLine(0, 0, 40, 40, false));
  EXPECT_FALSE(inst.CollisionLine(0, 30, 40, 30, false));
  EXPECT_FALSE(inst.CollisionLine(0, 0, 40, 5, false));
  EXPECT_TRUE(inst.CollisionLine(18, 0, 18, 40, false));   // vertical
  inst.flags |= kInstDeleted;
  EXPECT_FALSE(inst.CollisionPoint(12, 12, false));
  EXPECT_FALSE(inst.CollisionRectangle(0, 0, 40, 40, false));
  EXPECT_FALSE(inst.CollisionLine(0, 0, 40, 40, false));
}

TEST_F(InstanceShapeTest, TwoInstances) {
  CInstance a(0, 0, 100001, 0, false), b(16, 0, 100002, 0, false);
  EXPECT_FALSE(a.CollisionInstance(&b, true));   // touching
  EXPECT_FALSE(a.CollisionInstance(&a, true));
  b.SetPosition(15.7f, 0);                       // 0.3 px over no pixel centre
  EXPECT_FALSE(a.CollisionInstance(&b, true));
  b.SetPosition(15.4f, 0);
  EXPECT_TRUE(a.CollisionInstance(&b, true));
  g_IntegerBBoxes = true;
  a.flags |= kInstBBoxDirty;
  b.flags |= kInstBBoxDirty;
  EXPECT_TRUE(a.CollisionInstance(&b, true));
  g_IntegerBBoxes = false;
  b.flags |= kInstDeleted;
  a.flags |= kInstBBoxDirty;
  EXPECT_FALSE(a.CollisionInstance(&b, true));
}

TEST_F(InstanceShapeTest, PreciseSpritesWithoutMasksSampleTheOverlap) {
  // Two 4x4 full frames: at (0,0) and (3,0) one column of pixel centres is shared.
  CInstance a(0, 0, 100001, 1, false), b(3, 0, 100002, 1, false);
  EXPECT_TRUE(a.CollisionInstance(&b, true));
  b.SetPosition(4, 0);
  EXPECT_FALSE(a.CollisionInstance(&b, true));
  // Integer boxes take the compatibility sampling: 0..3 and 3..6 share column 3.
  g_IntegerBBoxes = true;
  b.SetPosition(3, 0);
  a.flags |= kInstBBoxDirty;
  EXPECT_TRUE(a.CollisionInstance(&b, true));
  b.SetPosition(4, 0);
  EXPECT_FALSE(a.CollisionInstance(&b, true));
  g_IntegerBBoxes = false;
  // The point test maps into the frame.
  a.flags |= kInstBBoxDirty;
  EXPECT_TRUE(a.CollisionPoint(3, 3, true));
  EXPECT_FALSE(a.CollisionPoint(4, 3, true));
  const SpriteCollider& c = Instance_GetSpriteCollider();
  BBox box = c.getScaledBBox(3, -1, 2);
  EXPECT_FLOAT_EQ(box.left, -16);
  EXPECT_FLOAT_EQ(box.right, 16);
  EXPECT_FLOAT_EQ(box.top, -32);
  EXPECT_FLOAT_EQ(box.bottom, 32);
  g_IntegerBBoxes = true;
  box = c.getScaledBBox(3, -1, 2);
  EXPECT_FLOAT_EQ(box.right, 15);
  EXPECT_FLOAT_EQ(box.bottom, 31);
  // A zero scale never collides.
  EXPECT_FALSE(c.collideSprite(1, 0, a.bbox, 0, 0, 0, 1, 0, 1, 0, a.bbox, 0, 0, 1, 1, 0));
}

TEST_F(InstanceShapeTest, RotatedBoxes) {
  CInstance r(50, 50, 100001, 2, false);   // 16x16 around (50, 50)
  r.SetImageAngle(45);
  // The corner region of the axis-aligned box is outside the diamond.
  EXPECT_FALSE(r.CollisionPoint(r.GetBBox().left + 1, r.GetBBox().top + 1, false));
  EXPECT_TRUE(r.CollisionPoint(50, 50, false));
  EXPECT_TRUE(r.CollisionPoint(58, 49.5f, false));   // along the diagonal reach
  OrientedBox a, b;
  r.GetOrientedBox(&a);
  b = a;
  EXPECT_TRUE(a.Overlaps(b));
  for (float& x : b.x) x += 30;
  EXPECT_FALSE(a.Overlaps(b));
  EXPECT_TRUE(a.OverlapsLine(30, 49.5f, 70, 49.5f));
  EXPECT_FALSE(a.OverlapsLine(30, 30, 35, 31));
  OrientedBox e = a;
  EXPECT_TRUE(e.OverlapsEllipse(49.5f, 49.5f, 4, 2));
  e = a;
  EXPECT_FALSE(e.OverlapsEllipse(80, 80, 4, 2));
  CInstance s(62, 62, 100002, 0, false);   // its box's corner pokes into r's box, not its diamond
  EXPECT_FALSE(r.CollisionInstance(&s, true));
}

namespace {
// The nine-slice box of sprite 4: corners keep their size, the middle stretches (unlike 3's).
BBox NineSliceBox(int sprite, float xs, float ys) {
  if (sprite != 4) return BBox{};
  return BBox{-16.25f, -16, 16 + 40 * (xs - 1), 16 + 20 * (ys - 1)};
}
}  // namespace

TEST_F(InstanceShapeTest, NineSliceSpritesTakeTheirBoxFromTheScaledSlices) {
  SpriteCollider collider;
  collider.getScaledBBox = NineSliceBox;
  Instance_SetSpriteCollider(collider);
  // At scale (3, 2) the slices give the local box (-16.25, -16, 96, 36); plain scaling would
  // give (-48, -32, 48, 32).
  const struct {
    float angle;
    bool integer;
    BBox want;
  } cases[] = {
      {0, false, {83.75f, 34, 196, 86}},
      {0, true, {83.75f, 34, 196, 86}},   // taken as the slices give it: no rounding
      {90, false, {84, -46, 136, 66.25f}},
      {90, true, {84, -47, 136, 65}},     // far edges one further before rounding and lowering
  };
  for (const auto& c : cases) {
    g_IntegerBBoxes = c.integer;
    CInstance inst(100, 50, 100001, 4, false);
    inst.SetImageXScale(3);
    inst.SetImageYScale(2);
    inst.SetImageAngle(c.angle);
    const BBox& b = inst.GetBBox();
    EXPECT_NEAR(b.left, c.want.left, 1e-4) << c.angle << " " << c.integer;
    EXPECT_NEAR(b.top, c.want.top, 1e-4) << c.angle << " " << c.integer;
    EXPECT_NEAR(b.right, c.want.right, 1e-4) << c.angle << " " << c.integer;
    EXPECT_NEAR(b.bottom, c.want.bottom, 1e-4) << c.angle << " " << c.integer;
  }
  g_IntegerBBoxes = false;
  // The rotated-box test uses the same slices: corners (l, t), (r, t), (r, b), (l, b) about
  // the position less half a pixel.
  CInstance inst(100, 50, 100001, 4, false);
  inst.SetImageXScale(3);
  inst.SetImageYScale(2);
  OrientedBox ob;
  inst.GetOrientedBox(&ob);
  const float wantX[4] = {83.25f, 195.5f, 195.5f, 83.25f}, wantY[4] = {33.5f, 33.5f, 85.5f, 85.5f};
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(ob.x[i], wantX[i], 1e-4) << i;
    EXPECT_NEAR(ob.y[i], wantY[i], 1e-4) << i;
  }
  EXPECT_TRUE(inst.CollisionPoint(190, 80, false));    // inside the slices, outside plain scaling
  EXPECT_FALSE(inst.CollisionPoint(90, 30, false));    // inside plain scaling, above the slices
  Instance_SetSpriteCollider(SpriteCollider{});
}
