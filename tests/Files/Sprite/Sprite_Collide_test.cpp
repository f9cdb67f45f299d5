// Collision tests of placed sprite frames: sprite against sprite in both sampling rules, the
// shape tests with and without masks, mask building of each kind and the scaled box.
#include "tests/Files/Sprite/SpriteFixture.h"

#include "Files/Graphics/Graphics_TexturePages.h"
#include "Files/Object/Instance.h"

using namespace spritetest;
using namespace kvarchive;

namespace {

class SpriteCollide : public SpriteTest {
 protected:
  void TearDown() override {
    g_IntegerBBoxes = false;
    SpriteTest::TearDown();
  }
};

TEST_F(SpriteCollide, FullMasksFourWideTouchAtThreeNotFourInBothModes) {
  ASSERT_TRUE(LoadSprites({SpriteOf("a", {Solid(4, 4, 0xFFFFFFFFu)})}).ok);
  const CSprite* s = Sprite_Get(0);
  ASSERT_NE(s->GetMaskData(0), nullptr);
  struct Case {
    float otherX;
    bool hit;
  };
  for (const Case& c : {Case{3, true}, Case{4, false}}) {
    SCOPED_TRACE(c.otherX);
    // Standard boxes: [x, x + 4).
    EXPECT_EQ(s->CollideSprite(0, {0, 0, 4, 4}, 0, 0, 1, 1, 0, s, 0, {c.otherX, 0, c.otherX + 4, 4}, c.otherX, 0, 1, 1,
                               0),
              c.hit);
    // Compatibility boxes: right and bottom one less.
    EXPECT_EQ(s->CollideSpriteCompat(0, {0, 0, 3, 3}, 0, 0, 1, 1, 0, s, 0, {c.otherX, 0, c.otherX + 3, 3}, c.otherX, 0,
                                     1, 1, 0),
              c.hit);
    // Rotated by a full turn the pixels are where they were.
    EXPECT_EQ(s->CollideSprite(0, {0, 0, 4, 4}, 0, 0, 1, 1, 360, s, 0, {c.otherX, 0, c.otherX + 4, 4}, c.otherX, 0, 1,
                               1, 0),
              c.hit);
  }
  // A zero scale never collides.
  EXPECT_FALSE(s->CollideSprite(0, {0, 0, 4, 4}, 0, 0, 0, 1, 0, s, 0, {3, 0, 7, 4}, 3, 0, 1, 1, 0));
  EXPECT_FALSE(s->CollideSpriteCompat(0, {0, 0, 3, 3}, 0, 0, 1, 1, 0, s, 0, {3, 0, 6, 3}, 3, 0, 1, 0, 0));
}

TEST_F(SpriteCollide, MasksFollowTheOpaquePixels) {
  // A hollow 8 x 8 square: only the border is solid.
  auto ring = Image(8, 8, [](int x, int y) { return (x == 0 || y == 0 || x == 7 || y == 7) ? 0xFFFFFFFFu : 0u; });
  ASSERT_TRUE(LoadSprites({SpriteOf("ring", {ring}), SpriteOf("dot", {Solid(1, 1, 0xFFFFFFFFu)})}).ok);
  const CSprite* r = Sprite_Get(0);
  const CSprite* d = Sprite_Get(1);
  // The dot inside the hole touches nothing; on the border it does.
  EXPECT_FALSE(r->CollideSprite(0, {10, 10, 18, 18}, 10, 10, 1, 1, 0, d, 0, {13, 13, 14, 14}, 13, 13, 1, 1, 0));
  EXPECT_TRUE(r->CollideSprite(0, {10, 10, 18, 18}, 10, 10, 1, 1, 0, d, 0, {17, 13, 18, 14}, 17, 13, 1, 1, 0));
  EXPECT_FALSE(r->CollidePoint(0, {}, 10, 10, 1, 1, 0, 13, 14));
  EXPECT_TRUE(r->CollidePoint(0, {}, 10, 10, 1, 1, 0, 10, 14));
  EXPECT_FALSE(r->CollidePoint(0, {}, 10, 10, 1, 1, 0, 30, 14));   // outside the frame
  EXPECT_FALSE(r->CollideRect(0, {10, 10, 17, 17}, 10, 10, 1, 1, 0, {12, 12, 15, 15}));
  EXPECT_TRUE(r->CollideRect(0, {10, 10, 17, 17}, 10, 10, 1, 1, 0, {12, 12, 17, 15}));
  EXPECT_FALSE(r->CollideEllipse(0, {10, 10, 17, 17}, 10, 10, 1, 1, 0, {12, 12, 15, 15}));
  // A horizontal line through the hole crosses both walls; one inside it touches none.
  EXPECT_TRUE(r->CollideLine(0, {10, 10, 17, 17}, 10, 10, 1, 1, 0, 5, 14, 25, 14));
  EXPECT_FALSE(r->CollideLine(0, {10, 10, 17, 17}, 10, 10, 1, 1, 0, 12, 14, 15, 14));
  EXPECT_TRUE(r->CollideLine(0, {10, 10, 17, 17}, 10, 10, 1, 1, 0, 5, 5, 25, 25));   // the diagonal
  // Scaled by 2 the hole is 12 wide: (20, 20) lies in it.
  EXPECT_FALSE(r->CollidePoint(0, {}, 10, 10, 2, 2, 0, 20, 20));
  EXPECT_TRUE(r->CollidePoint(0, {}, 10, 10, 2, 2, 0, 11, 20));
}

TEST_F(SpriteCollide, WithoutMaskDataShapeTestsHitAndWithoutFramesTheyMiss) {
  SprtDesc d = SpriteOf("nomask", {Solid(4, 4, 0xFFFFFFFFu)});
  d.maskCount = 0;
  SprtDesc none = SpriteOf("none", {});
  none.width = none.height = 4;
  ASSERT_TRUE(LoadSprites({d, none}).ok);
  const CSprite* s = Sprite_Get(0);
  EXPECT_TRUE(s->CollideRect(0, {0, 0, 3, 3}, 0, 0, 1, 1, 0, {1, 1, 2, 2}));
  EXPECT_TRUE(s->CollideEllipse(0, {0, 0, 3, 3}, 0, 0, 1, 1, 0, {1, 1, 2, 2}));
  EXPECT_TRUE(s->CollideLine(0, {0, 0, 3, 3}, 0, 0, 1, 1, 0, 0, 0, 3, 2));
  EXPECT_TRUE(s->CollidePoint(0, {}, 0, 0, 1, 1, 0, 2, 2));
  // Frames are looked at before masks: a sprite without frames hits nothing.
  const CSprite* n = Sprite_Get(1);
  EXPECT_FALSE(n->CollideRect(0, {0, 0, 3, 3}, 0, 0, 1, 1, 0, {1, 1, 2, 2}));
  EXPECT_FALSE(n->CollideEllipse(0, {0, 0, 3, 3}, 0, 0, 1, 1, 0, {1, 1, 2, 2}));
  EXPECT_FALSE(n->CollideLine(0, {0, 0, 3, 3}, 0, 0, 1, 1, 0, 0, 0, 3, 2));
  EXPECT_FALSE(n->CollidePoint(0, {}, 0, 0, 1, 1, 0, 2, 2));
}

TEST_F(SpriteCollide, ScaledBoxInBothModes) {
  ASSERT_TRUE(LoadSprites({SpriteOf("a", {Solid(32, 32, 0xFFFFFFFFu)}, 16, 16)}).ok);
  const CSprite* s = Sprite_Get(0);
  SpriteRect r = s->GetScaledBBox(-1, 2);
  EXPECT_FLOAT_EQ(r.left, -16);
  EXPECT_FLOAT_EQ(r.right, 16);
  EXPECT_FLOAT_EQ(r.top, -32);
  EXPECT_FLOAT_EQ(r.bottom, 32);
  g_IntegerBBoxes = true;
  r = s->GetScaledBBox(-1, 2);
  EXPECT_FLOAT_EQ(r.right, 15);
  EXPECT_FLOAT_EQ(r.bottom, 31);
}

TEST_F(SpriteCollide, RunTimeMasksOfEachKindAndTheAutomaticBox) {
  ASSERT_TRUE(LoadSprites({SpriteOf("a", {Solid(4, 4, 0xFFFFFFFFu)})}).ok);
  CSprite* s = Sprite_Get(Sprite_AddEmpty());
  // Three 10 x 10 frames: frame 0 has pixel (1, 1), frame 1 pixel (5, 5), frame 2 pixel (8, 2)
  // with alpha 0x80.
  std::vector<SpriteBitmap> frames(3);
  const int px[3][2] = {{1, 1}, {5, 5}, {8, 2}};
  for (int i = 0; i < 3; ++i) {
    frames[i].width = frames[i].height = 10;
    frames[i].pixels.assign(100, 0);
    frames[i].pixels[px[i][1] * 10 + px[i][0]] = i == 2 ? 0x80FFFFFFu : 0xFFFFFFFFu;
  }
  s->SetFramesFromBitmaps(frames, 0, 0);
  EXPECT_EQ(s->frameCount, 3);
  // Not separate: mask 2 holds frame 2's pixel and frame 0's, not frame 1's.
  s->SetCollisionMask(false, kBBoxFull, {}, kMaskPrecise, 0);
  const uint8_t* m2 = s->GetMaskData(2);
  EXPECT_TRUE(CSprite::MaskPixelSet(8, 2, m2, 10));
  EXPECT_TRUE(CSprite::MaskPixelSet(1, 1, m2, 10));
  EXPECT_FALSE(CSprite::MaskPixelSet(5, 5, m2, 10));
  // Bit layout: a 10-wide frame has 2 bytes a row; pixel (9, 1) is bit 6 of byte 3.
  s->SetCollisionMask(true, kBBoxManual, {0, 0, 9, 9}, kMaskEllipse, 0);
  const uint8_t* e = s->GetMaskData(0);
  EXPECT_TRUE(CSprite::MaskPixelSet(4, 0, e, 10));
  EXPECT_TRUE(CSprite::MaskPixelSet(5, 0, e, 10));
  EXPECT_FALSE(CSprite::MaskPixelSet(0, 0, e, 10));
  EXPECT_EQ((e[3] >> 6) & 1, CSprite::MaskPixelSet(9, 1, e, 10) ? 1 : 0);
  // Automatic box: tolerance 0 counts every pixel with alpha; 0x80 << 24 drops frame 2's.
  s->SetCollisionMask(true, kBBoxAutomatic, {}, kMaskRectangle, 0);
  EXPECT_FLOAT_EQ(s->bbox.left, 1);
  EXPECT_FLOAT_EQ(s->bbox.right, 8);
  EXPECT_FLOAT_EQ(s->bbox.top, 1);
  EXPECT_EQ(s->GetMaskData(0), nullptr);   // rectangle: no masks
  // Trimmed: frame 1's entry is its one opaque pixel.
  EXPECT_EQ(s->Frame(1)->targetX, 5);
  EXPECT_EQ(s->Frame(1)->targetWidth, 1);
  s->SetCollisionMask(true, kBBoxAutomatic, {}, kMaskRectangle, 0xFF000000u);
  EXPECT_FLOAT_EQ(s->bbox.right, 0);
  EXPECT_FLOAT_EQ(s->bbox.bottom, 0);
  // Mode 3 is ignored; a manual box is ignored outside manual mode.
  s->SetBBoxMode(3);
  EXPECT_EQ(s->bboxMode, kBBoxAutomatic);
  s->SetBBox({1, 2, 3, 4});
  EXPECT_FLOAT_EQ(s->bbox.right, 0);
  // Archive frames that were not duplicated keep their masks.
  CSprite* archive = Sprite_Get(0);
  const uint8_t* before = archive->GetMaskData(0);
  archive->SetCollisionMask(true, kBBoxFull, {}, kMaskEllipse, 0);
  EXPECT_EQ(archive->GetMaskData(0), before);
}

TEST_F(SpriteCollide, TheInstanceLayerSeesSpriteShapes) {
  ASSERT_TRUE(LoadSprites({SpriteOf("a", {Solid(32, 16, 0xFFFFFFFFu)}, 4, 2)}).ok);
  Sprite_InstallInstanceSeams();
  SpriteShape shape;
  ASSERT_TRUE(Instance_GetSpriteShape(0, &shape));
  EXPECT_EQ(shape.frames, 1);
  EXPECT_EQ(shape.originX, 4);
  EXPECT_FLOAT_EQ(shape.right, 31);
  EXPECT_FLOAT_EQ(shape.bottom, 15);
  EXPECT_EQ(shape.kind, kSpritePreciseCollision);
  EXPECT_EQ(shape.width, 32);
  EXPECT_FALSE(Instance_GetSpriteShape(1, &shape));
  // The mask tests answer through the collider seam.
  const SpriteCollider& c = Instance_GetSpriteCollider();
  BBox scaled = c.getScaledBBox(0, -1, 1);
  EXPECT_FLOAT_EQ(scaled.left, -28);
  EXPECT_FLOAT_EQ(scaled.right, 4);
  EXPECT_TRUE(c.collidePoint(0, 0, BBox{}, 10, 10, 1, 1, 0, 8, 8));
  EXPECT_FALSE(c.collidePoint(5, 0, BBox{}, 10, 10, 1, 1, 0, 8, 8));   // no such sprite
  Instance_SetSpriteSource(nullptr);
  Instance_SetSpriteCollider(SpriteCollider{});
}

TEST_F(SpriteCollide, InstancesOfNineSliceSpritesTakeTheSlicedBox) {
  SprtDesc d = SpriteOf("panel", {Solid(32, 32, 0xFFFFFFFFu)});
  d.bboxRight = 29;   // box 0..29: the right slice holds the box's edge
  d.collisionKind = 0;
  d.hasNineSlice = true;
  d.nineSlice = NineSliceDesc{8, 8, 8, 8, true, {0, 0, 0, 0, 0}};
  SprtDesc plain = d;
  plain.name = "plain";
  plain.hasNineSlice = false;
  ASSERT_TRUE(LoadSprites({d, plain}).ok);
  Sprite_InstallInstanceSeams();
  // Scaled 3 wide the right slice keeps its 8 pixels: the box edge 2 pixels in from the frame's
  // right stays 2 pixels in (96 - 2); plain scaling puts it 6 in (90).
  const struct {
    int sprite;
    float angle, right;
  } cases[] = {{0, 0, 10 + 94}, {1, 0, 10 + 90}, {0, 180, 10}, {1, 180, 10}};
  for (const auto& c : cases) {
    CInstance inst(10, 20, 100001, -1, false);
    inst.SetSpriteIndex(c.sprite);
    inst.SetImageXScale(3);
    inst.SetImageAngle(c.angle);
    const BBox& b = inst.GetBBox();
    if (c.angle == 0) {
      EXPECT_FLOAT_EQ(b.left, 10) << c.sprite;
      EXPECT_FLOAT_EQ(b.right, c.right) << c.sprite;
    } else {   // turned half round the box reaches left from the origin
      EXPECT_NEAR(b.right, c.right, 1e-3) << c.sprite;
      EXPECT_NEAR(b.left, c.sprite == 0 ? 10 - 94 : 10 - 90, 1e-3) << c.sprite;
    }
  }
  Instance_SetSpriteSource(nullptr);
  Instance_SetSpriteCollider(SpriteCollider{});
}

}  // namespace
