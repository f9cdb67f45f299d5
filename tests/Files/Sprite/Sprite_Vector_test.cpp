// Vector sprites: the block's header forms, gradient sampling, run-length masks, refusals of
// out-of-range counts and indices, and frames drawn and read back: placement, colour
// transforms, gradients, clip items through the stencil and antialiasing fringes.
#include "tests/Files/Sprite/SpriteFixture.h"

#include "Files/Function/Function_Graphics.h"
#include "Files/Graphics/Graphics_DrawState.h"
#include "Files/Graphics/Graphics_Primitives.h"
#include "Files/Graphics_API/WinMetro/VertexBuilderM.h"
#include "Files/Sprite/Sprite_Vector.h"
#include "tools/archive/ArchiveWriter_Vector.h"

using namespace spritetest;
using namespace kvarchive;

namespace {

constexpr uint32_t kBlack = 0xFF000000u, kRed = 0xFF0000FFu, kBlue = 0xFFFF0000u, kGreen = 0xFF00FF00u;

// A square of side `size` pixels at (x, y) in one solid colour (twentieths of a pixel).
VectorSubshapeDesc Square(float x, float y, float size, uint32_t colour) {
  VectorSubshapeDesc s;
  VectorFillDesc f;
  f.colour = colour;
  s.fills.push_back(f);
  VectorMeshDesc m;
  const float a = x * 20, b = y * 20, c = (x + size) * 20, d = (y + size) * 20;
  m.fillVerts = {a, b, c, b, c, d, a, d};
  m.fillTris = {0, 1, 2, 0, 2, 3};
  s.meshes.push_back(m);
  return s;
}

VectorBlockDesc OneShape(VectorSubshapeDesc shape, float size) {
  VectorBlockDesc d;
  d.shapes.push_back({std::move(shape)});
  d.frames.push_back({VectorObjectDesc{}});
  d.bounds[1] = d.bounds[3] = size;
  return d;
}

SprtDesc VectorSprite(const std::string& name, const VectorBlockDesc& block, int ox = 0, int oy = 0) {
  SprtDesc s;
  s.name = name;
  s.kind = 1;
  s.width = s.height = 1;
  s.originX = ox;
  s.originY = oy;
  s.vectorVersion = block.version;
  s.vectorBlock = VectorBlock(block);
  return s;
}

class VectorSprites : public SpriteTest {
 protected:
  void Begin() {
    ASSERT_TRUE(GR_StartFrame());
    GR_D3D_Clear(kBlack, 1.0f, 7);
  }
  void End() { VertexBuilder_Flush(); }
  void TearDown() override {
    GR_EndFrame(false);
    SpriteTest::TearDown();
  }
};

TEST_F(VectorSprites, HeaderFormsGradientsAndMasksDecode) {
  // First word 16: 16 bytes of JPEG tables and version 4; 0x80000000 then 6: none, version 6.
  VectorBlockDesc v4 = OneShape(Square(0, 0, 4, kRed), 4);
  v4.version = 4;
  std::vector<uint8_t> plain = VectorBlock(v4);
  std::vector<uint8_t> withTables = {16, 0, 0, 0};
  for (int i = 0; i < 16; ++i) withTables.push_back(static_cast<uint8_t>(i));
  withTables.insert(withTables.end(), plain.begin() + 4, plain.end());
  VectorData a, b;
  std::string error;
  ASSERT_TRUE(Vector_Read(withTables.data(), withTables.size(), 0, &a, &error)) << error;
  EXPECT_EQ(a.version, 4);
  EXPECT_EQ(a.jpegTables.size(), 16u);
  const std::vector<uint8_t> v6 = VectorBlock(OneShape(Square(0, 0, 4, kRed), 4));
  ASSERT_TRUE(Vector_Read(v6.data(), v6.size(), 0, &b, &error)) << error;
  EXPECT_EQ(b.version, 6);
  EXPECT_TRUE(b.jpegTables.empty());
  ASSERT_EQ(b.items.size(), 1u);
  EXPECT_EQ(b.items[0].subshapes[0].meshes[0].fillTris.size(), 6u);
  EXPECT_EQ(b.bounds[1], 4);   // stored in twentieths, read in pixels
  // Stops of 255 mix to 255, and black to white at 128 gives 127 in each colour byte.
  const std::vector<VectorStop> grey = {{0, 0xFF000000u}, {255, 0xFFFFFFFFu}};
  EXPECT_EQ(VectorGradient_Sample(grey, 128), 0xFF7F7F7Fu);
  EXPECT_EQ(VectorGradient_Sample(grey, 255), 0xFFFFFFFFu);
  EXPECT_EQ(VectorGradient_Sample({{64, kRed}, {192, kBlue}}, 10), kRed);   // before the first stop
  EXPECT_EQ(VectorGradient_Sample({}, 10), 0u);
  // Run bytes: 0x85 sets six pixels, 0x05 clears six.
  std::vector<uint8_t> mask;
  const uint8_t runs[] = {0x85, 0x05};
  ASSERT_TRUE(Vector_DecodeMask(runs, 2, 12, 1, &mask));
  EXPECT_EQ(mask, (std::vector<uint8_t>{0xFC, 0x00}));
  EXPECT_FALSE(Vector_DecodeMask(runs, 2, 10, 1, &mask));   // runs past the mask
  EXPECT_FALSE(Vector_DecodeMask(runs, 1, 12, 1, &mask));   // runs short of it
}

TEST_F(VectorSprites, OutOfRangeCountsAndIndicesRefuseTheSprite) {
  struct Case {
    const char* name;
    std::function<void(VectorBlockDesc&)> spoil;
    const char* reason;
  };
  const Case cases[] = {
      {"triangle naming vertex 9 of 4", [](VectorBlockDesc& d) { d.shapes[0][0].meshes[0].fillTris[2] = 9; },
       "fill triangle vertex index"},
      {"fill style 1 of 1", [](VectorBlockDesc& d) { d.shapes[0][0].meshes[0].fill = 1; }, "mesh fill style index"},
      {"line colour 0 of none", [](VectorBlockDesc& d) { d.shapes[0][0].meshes[0].line = 0; },
       "mesh line colour index"},
      {"object naming item 3 of 1", [](VectorBlockDesc& d) { d.frames[0][0].item = 3; }, "object item index"},
      {"fringe offsets for 3 of 4 vertices",
       [](VectorBlockDesc& d) { d.shapes[0][0].meshes[0].fillFringeOffsets = {0, 0, 0, 0, 0, 0}; },
       "fringe offset count"},
  };
  for (const Case& c : cases) {
    VectorBlockDesc d = OneShape(Square(0, 0, 4, kRed), 4);
    c.spoil(d);
    const std::vector<uint8_t> block = VectorBlock(d);
    VectorData out;
    std::string error;
    EXPECT_FALSE(Vector_Read(block.data(), block.size(), 0, &out, &error)) << c.name;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.name << ": " << error;
    // Every prefix of a good block is refused too, never read past.
    const std::vector<uint8_t> good = VectorBlock(OneShape(Square(0, 0, 4, kRed), 4));
    for (size_t n = 0; n < good.size(); n += 4) {
      VectorData cut;
      EXPECT_FALSE(Vector_Read(good.data(), n, 0, &cut, &error)) << n;
    }
  }
  // In an archive the load fails naming SPRT and the reason.
  VectorBlockDesc bad = OneShape(Square(0, 0, 4, kRed), 4);
  bad.shapes[0][0].meshes[0].fillTris[2] = 9;
  const ArchiveStatus st = LoadSprites({VectorSprite("v", bad)});
  EXPECT_FALSE(st.ok);
  EXPECT_NE(st.message.find("SPRT"), std::string::npos) << st.message;
  EXPECT_NE(st.message.find("fill triangle vertex index"), std::string::npos) << st.message;
}

TEST_F(VectorSprites, FramesArePlacedScaledAndColouredByTheirTransforms) {
  VectorBlockDesc d = OneShape(Square(0, 0, 10, kRed), 10);
  // Frame 1: the square moved 20 px right, its red times 128/256 (255 -> 127) and blue added.
  VectorObjectDesc moved;
  moved.matrix[2] = 20 * 20;
  moved.mul[0] = 128;
  moved.add[2] = 255;
  d.frames.push_back({moved});
  ASSERT_TRUE(LoadSprites({VectorSprite("v", d, 5, 5)}).ok);
  const CSprite* s = Sprite_Get(0);
  ASSERT_EQ(s->kind, kSpriteVector);
  EXPECT_EQ(s->frameCount, 2);
  EXPECT_EQ(s->width, 10);
  EXPECT_EQ(s->bbox.right, 10);
  EXPECT_EQ(s->cullRadius, 7);   // trunc of the corner distance from the origin (5, 5)
  Begin();
  s->Draw(0, 30, 30, 2, 2, 0, 0xFFFFFF, 1);   // 20 x 20 from (20, 20)
  s->Draw(1, 30, 80, 1, 1, 0, 0xFFFFFF, 1);   // 10 x 10 from (45, 75)
  s->Draw(0, 100, 30, 1, 1, 0, 0x00FF00, 1);  // the draw colour multiplies: red x green is black
  End();
  EXPECT_EQ(Pixel(20, 20), kRed);
  EXPECT_EQ(Pixel(39, 39), kRed);
  EXPECT_EQ(Pixel(40, 30), kBlack);
  EXPECT_EQ(Pixel(19, 30), kBlack);
  EXPECT_EQ(Pixel(45, 75), 0xFFFF007Fu);
  EXPECT_EQ(Pixel(54, 84), 0xFFFF007Fu);
  EXPECT_EQ(Pixel(44, 75), kBlack);
  EXPECT_EQ(Pixel(100, 30), kBlack);
}

TEST_F(VectorSprites, ClipItemsMaskTheItemsUpToTheirDepthAndLeaveNoMarks) {
  // Item 0 a 10-px square (the clip), item 1 a 30-px blue square, item 2 a 30-px green one.
  VectorBlockDesc d;
  d.shapes = {{Square(0, 0, 10, kRed)}, {Square(0, 0, 30, kBlue)}, {Square(0, 0, 30, kGreen)}};
  d.bounds[1] = d.bounds[3] = 30;
  VectorObjectDesc clip, blue, green;
  clip.item = 0, clip.depth = 1, clip.clipDepth = 5;
  blue.item = 1, blue.depth = 2;
  green.item = 2, green.depth = 6;
  green.matrix[2] = 40 * 20;   // beside it
  d.frames = {{clip, blue, green}, {clip, blue}};   // frame 1 ends with the clip active
  ASSERT_TRUE(LoadSprites({VectorSprite("v", d)}).ok);
  const CSprite* s = Sprite_Get(0);
  for (int pass = 0; pass < 2; ++pass) {
    Begin();
    s->Draw(0, 0, 0, 1, 1, 0, 0xFFFFFF, 1);
    s->Draw(1, 0, 50, 1, 1, 0, 0xFFFFFF, 1);
    End();
    EXPECT_EQ(Pixel(5, 5), kBlue) << pass;      // inside the clip
    EXPECT_EQ(Pixel(15, 15), kBlack) << pass;   // masked away
    EXPECT_EQ(Pixel(45, 15), kGreen) << pass;   // past the clip's depth: drawn whole
    EXPECT_EQ(Pixel(65, 25), kGreen) << pass;
    EXPECT_EQ(Pixel(5, 55), kBlue) << pass;
    EXPECT_EQ(Pixel(15, 65), kBlack) << pass;
  }
  // The clip marks are gone: a plain sprite drawn afterwards shows whole.
  Begin();
  s->Draw(0, 0, 0, 1, 1, 0, 0xFFFFFF, 1);
  GR_Draw_SetColour(0xFFFFFF);
  GR_Draw_Rectangle(0, 0, 29, 29, 0);
  End();
  EXPECT_EQ(Pixel(15, 15), 0xFFFFFFFFu);
  EXPECT_EQ(Pixel(5, 5), 0xFFFFFFFFu);
}

TEST_F(VectorSprites, GradientsAndFringesDrawAndMasksGiveTheCollisionShape) {
  // A linear red-to-blue gradient across a 64-px square.
  VectorSubshapeDesc g = Square(0, 0, 64, 0);
  g.fills[0].kind = 2;
  g.fills[0].stops = {{0, kRed}, {255, kBlue}};
  // Gradient space -16384..16384 spans the square's 1280 twentieths.
  g.fills[0].matrix[0] = g.fills[0].matrix[4] = 1280.0f / 32768;
  g.fills[0].matrix[2] = g.fills[0].matrix[5] = 640;
  VectorBlockDesc d = OneShape(g, 64);
  // A mask of the left half of the square.
  d.maskWidth = d.maskHeight = 64;
  std::vector<uint8_t> half(64 * 64, 0);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 32; ++x) half[y * 64 + x] = 1;
  d.masks = {half};
  // A second shape with fringe directions outwards from each corner.
  VectorSubshapeDesc f = Square(0, 0, 10, kRed);
  f.meshes[0].fillFringe = {0, 1, 1, 2, 2, 3, 3, 0};
  f.meshes[0].fillFringeOffsets = {-1, -1, 1, -1, 1, 1, -1, 1};
  d.shapes.push_back({f});
  VectorObjectDesc fringed;
  fringed.item = 1;
  d.frames.push_back({fringed});
  ASSERT_TRUE(LoadSprites({VectorSprite("v", d)}).ok);
  const CSprite* s = Sprite_Get(0);
  Begin();
  s->Draw(0, 0, 0, 1, 1, 0, 0xFFFFFF, 1);
  End();
  const uint32_t left = Pixel(2, 30), middle = Pixel(32, 30), right = Pixel(61, 30);
  EXPECT_GT(left & 0xFF, 0xE0u);
  EXPECT_LT((left >> 16) & 0xFF, 0x20u);
  EXPECT_NEAR(static_cast<int>(middle & 0xFF), 128, 12);
  EXPECT_NEAR(static_cast<int>((middle >> 16) & 0xFF), 128, 12);
  EXPECT_GT((right >> 16) & 0xFF, 0xE0u);
  // The mask: precise, 64 x 64, the left half only.
  EXPECT_TRUE(s->precise);
  EXPECT_EQ(s->width, 64);
  EXPECT_TRUE(s->CollidePoint(0, s->bbox, 0, 0, 1, 1, 0, 10, 10));
  EXPECT_FALSE(s->CollidePoint(0, s->bbox, 0, 0, 1, 1, 0, 40, 10));
  // Fringes only with antialiasing on: the pixel just outside the square is partly covered.
  auto outside = [&](bool aa) {
    Begin();
    Graphics_SetSwfAntialias(aa);
    Graphics_SetSwfAntialiasLevel(1);
    s->Draw(1, 100, 100, 1, 1, 0, 0xFFFFFF, 1);
    End();
    Graphics_SetSwfAntialias(false);
    return Pixel(110, 105);
  };
  EXPECT_EQ(outside(false), kBlack);
  const uint32_t soft = outside(true);
  EXPECT_GT(soft & 0xFF, 0u);
  EXPECT_LT(soft & 0xFF, 0xFFu);
}

}  // namespace
