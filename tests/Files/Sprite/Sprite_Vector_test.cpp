// Vector sprites: the block's header forms, gradient sampling, run-length masks, refusals of
// out-of-range counts and indices, and frames drawn and read back: placement, colour
// transforms, gradients, clip items through the stencil, antialiasing fringes, embedded
// bitmaps of every kind and the page-entry bitmaps and gradients of newer blocks.
#include "tests/Files/Sprite/SpriteFixture.h"

#include <zlib.h>

#include "Files/Function/Function_Graphics.h"
#include "Files/Graphics/Graphics_DrawState.h"
#include "Files/Graphics/Graphics_Primitives.h"
#include "Files/Graphics_API/WinMetro/VertexBuilderM.h"
#include "Files/Sprite/Sprite_Vector.h"
#include "tests/Files/Graphics/TestImages.h"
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
      {"bitmap on page entry 0 of none",
       [](VectorBlockDesc& d) {
         d.version = 8;
         d.bitmaps = {VectorBitmapDesc{}};
       },
       "bitmap page entry"},
      {"gradient on page entry 0 of none",
       [](VectorBlockDesc& d) {
         d.version = 8;
         d.shapes[0][0].fills[0].kind = 2;
         d.shapes[0][0].fills[0].entryIndex = 0;
       },
       "gradient page entry"},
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
  // A newer record's page entry that is no TPAG record.
  VectorBlockDesc v8 = OneShape(Square(0, 0, 4, kRed), 4);
  v8.version = 8;
  SprtDesc stray = VectorSprite("v8", v8);
  stray.frames = {Solid(2, 2, kRed)};
  stray.forceFrameOffset = 8;
  const ArchiveStatus st8 = LoadSprites({stray});
  EXPECT_FALSE(st8.ok);
  EXPECT_NE(st8.message.find("vector page entry"), std::string::npos) << st8.message;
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
  // The square's 1280 twentieths span gradient space -16384..16384.
  g.fills[0].matrix[0] = g.fills[0].matrix[4] = 32768.0f / 1280;
  g.fills[0].matrix[2] = g.fills[0].matrix[5] = -16384;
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


// ---- bitmap fills ---------------------------------------------------------------------------

std::vector<uint8_t> Deflate(const std::vector<uint8_t>& bytes) {
  uLongf n = compressBound(bytes.size());
  std::vector<uint8_t> out(n);
  compress(out.data(), &n, bytes.data(), bytes.size());
  out.resize(n);
  return out;
}

// A square of side `size` pixels filled with bitmap `id` of w x h pixels spread over it.
VectorSubshapeDesc BitmapSquare(float size, int id, int w, int h, int fillType) {
  VectorSubshapeDesc s = Square(0, 0, size, 0);
  VectorFillDesc& f = s.fills[0];
  f.kind = 3;
  f.bitmapId = id;
  f.bitmapFillType = fillType;
  f.matrix[0] = w / (size * 20);   // twentieths of a pixel into bitmap pixels
  f.matrix[4] = h / (size * 20);
  return s;
}

// Channels within `tolerance` of each other (JPEG is near, not exact).
::testing::AssertionResult Near(uint32_t seen, uint32_t want, int tolerance) {
  for (int k = 0; k < 32; k += 8)
    if (std::abs(static_cast<int>((seen >> k) & 0xFF) - static_cast<int>((want >> k) & 0xFF)) > tolerance)
      return ::testing::AssertionFailure() << std::hex << "0x" << seen << " is not near 0x" << want;
  return ::testing::AssertionSuccess();
}

TEST_F(VectorSprites, EmbeddedBitmapsOfEveryKindDecodeIntoTheirFills) {
  constexpr uint32_t kWhite = 0xFFFFFFFFu;
  struct Probe {
    int x, y;   // image pixel
    uint32_t colour;
  };
  struct Case {
    const char* name;
    VectorBitmapDesc bitmap;
    std::vector<Probe> probes;
    int tolerance;
    const char* failure;   // the console line of a bitmap that does not decode
  };
  // A JPEG split as the older blocks store it: the tables alone, then the image without them.
  std::vector<uint8_t> tables;
  const std::vector<uint8_t> split = gfxtest::EncodeGreyJpeg(4, 4, 90, &tables);
  const kvarchive::FrameImage quarters = Image(4, 4, [](int x, int y) { return x < 2 && y < 2 ? kRed : kBlue; });
  std::vector<uint8_t> indices = {0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 9, 2, 3};   // 9: past the table
  const std::vector<uint8_t> palette = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
  // Rows of three indices padded to four.
  const std::vector<uint8_t> padded = {3, 2, 1, 0, 0, 1, 3, 0};
  // b0, b1, b2, b3 give the colour word b3 b0 b1 b2.
  const std::vector<uint8_t> raw = {0x10, 0x20, 0x30, 0xFF, 0x40, 0x50, 0x60, 0xFF,
                                    0x70, 0x80, 0x90, 0xFF, 0x11, 0x22, 0x33, 0xFF};
  std::vector<uint8_t> halfAlpha(16, 255);
  for (int i = 0; i < 16; ++i) halfAlpha[i] = i % 4 < 2 ? 255 : 128;
  const Case cases[] = {
      {"JPEG with the block's tables", {1000, 0, 4, 4, 0, split, {}, {}}, {{0, 0, 0xFF5A5A5Au}, {3, 3, 0xFF5A5A5Au}}, 3,
       nullptr},
      {"JPEG", {1000, 1, 4, 4, 0, gfxtest::EncodeGreyJpeg(4, 4, 200), {}, {}}, {{1, 2, 0xFFC8C8C8u}}, 3, nullptr},
      {"JPEG with a zlib alpha plane",
       {1000, 2, 4, 4, 0, gfxtest::EncodeGreyJpeg(4, 4, 255), Deflate(halfAlpha), {}},
       {{0, 0, kWhite}, {3, 1, 0xBF808080u}},   // half over black (the target's alpha blends too)
       3,
       nullptr},
      {"PNG", {1000, 3, 4, 4, 0, kvarchive::EncodePng(quarters), {}, {}}, {{0, 0, kRed}, {3, 3, kBlue}, {0, 3, kBlue}}, 0,
       nullptr},
      {"GIF", {1000, 4, 4, 4, 0, gfxtest::EncodeGif(0, 0, 4, 4, {0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3}, -1), {}, {}},
       {{0, 0, 0xFF090700u}, {2, 3, 0xFF09075Au}},
       0,
       nullptr},
      {"palette", {1000, 5, 4, 4, 0, indices, {}, palette},
       {{0, 0, kRed}, {1, 0, 0xFF00FF00u}, {3, 2, kWhite}, {1, 3, kBlack}},
       0,
       nullptr},
      {"palette, padded rows", {1000, 8, 3, 2, 0, padded, {}, palette}, {{0, 0, kWhite}, {2, 0, 0xFF00FF00u}, {2, 1, kWhite}},
       0, nullptr},
      {"32-bit pixels", {1000, 6, 2, 2, 0, raw, {}, {}}, {{0, 0, 0xFF102030u}, {1, 1, 0xFF112233u}}, 0, nullptr},
      {"32-bit pixels, kind 9", {1000, 9, 2, 2, 0, raw, {}, {}}, {{1, 0, 0xFF405060u}}, 0, nullptr},
      {"kind 10: no image", {1000, 10, 2, 2, 0, raw, {}, {}}, {{0, 0, kBlack}}, 0, nullptr},
      {"PNG that is not one", {1000, 3, 4, 4, 0, {1, 2, 3, 4, 5}, {}, {}}, {{0, 0, kBlack}}, 0, "PNG does not decode"},
      {"short pixels", {1000, 6, 4, 4, 0, raw, {}, {}}, {{0, 0, kBlack}}, 0, "pixel data shorter than the image"},
      {"alpha plane that is not zlib",
       {1000, 2, 4, 4, 0, gfxtest::EncodeGreyJpeg(4, 4, 255), {9, 9, 9}, {}},
       {{0, 0, kBlack}},
       0,
       "alpha plane does not inflate"},
  };
  std::vector<SprtDesc> sprites;
  for (const Case& c : cases) {
    VectorBlockDesc d = OneShape(BitmapSquare(40, 1000, c.bitmap.width, c.bitmap.height, 1), 40);
    d.bitmaps = {c.bitmap};
    if (c.bitmap.type == 0) d.jpegTables = tables;
    sprites.push_back(VectorSprite(c.name, d));
  }
  ASSERT_TRUE(LoadSprites(sprites).ok);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    Begin();
    Sprite_Get(static_cast<int>(i))->Draw(0, 0, 0, 1, 1, 0, 0xFFFFFF, 1);
    End();
    for (const Probe& p : c.probes) {
      const int x = (2 * p.x + 1) * 20 / c.bitmap.width, y = (2 * p.y + 1) * 20 / c.bitmap.height;
      EXPECT_TRUE(Near(Pixel(x, y), p.colour, c.tolerance)) << c.name << " at " << p.x << ", " << p.y;
    }
    const std::string line = std::string("Vector sprite ") + c.name + ": bitmap item 0 (id 1000";
    if (c.failure) {
      const size_t at = console.text.find(line);
      ASSERT_NE(at, std::string::npos) << c.name << "\n" << console.text;
      EXPECT_NE(console.text.find(c.failure, at), std::string::npos) << c.name << "\n" << console.text;
    } else {
      EXPECT_EQ(console.text.find(line), std::string::npos) << c.name << "\n" << console.text;
    }
  }
  // The decoded textures go with the sprites.
  std::vector<int> pages;
  for (size_t i = 0; i < std::size(cases); ++i)
    if (int p = Sprite_Get(static_cast<int>(i))->vectorData->items[0].page; p >= 0) pages.push_back(p);
  EXPECT_EQ(pages.size(), 9u);
  UnloadGameData();
  for (int p : pages) EXPECT_EQ(GR_Texture_GetLoadedPage(p), nullptr) << p;
}

TEST_F(VectorSprites, BitmapFillsWrapUnlessTheirTypeHasABitBesidesBitOne) {
  // A 2 x 2 image spread over 20 pixels of a 40-pixel square: red left, blue right.
  const std::vector<uint8_t> raw = {0, 0, 255, 255, 255, 0, 0, 255, 0, 0, 255, 255, 255, 0, 0, 255};
  const int types[] = {0, 1, 2, 3, 0x40};
  std::vector<SprtDesc> sprites;
  for (int t : types) {
    VectorSubshapeDesc s = BitmapSquare(40, 7, 4, 4, t);   // 4 image pixels over 40: 2 over 20
    VectorBlockDesc d = OneShape(s, 40);
    d.bitmaps = {VectorBitmapDesc{7, 6, 2, 2, 0, raw, {}, {}}};
    sprites.push_back(VectorSprite("wrap" + std::to_string(t), d));
  }
  ASSERT_TRUE(LoadSprites(sprites).ok);
  for (size_t i = 0; i < std::size(types); ++i) {
    Begin();
    Sprite_Get(static_cast<int>(i))->Draw(0, 0, 0, 1, 1, 0, 0xFFFFFF, 1);
    End();
    const bool clamp = (types[i] & ~2) != 0;
    EXPECT_EQ(Pixel(4, 4), kRed) << types[i];
    EXPECT_EQ(Pixel(14, 4), kBlue) << types[i];
    EXPECT_EQ(Pixel(24, 4), clamp ? kBlue : kRed) << types[i];   // past the image
    EXPECT_EQ(Pixel(34, 34), kBlue) << types[i];
  }
}

TEST_F(VectorSprites, NewerBlocksTakeBitmapsAndGradientsFromTheirPageEntries) {
  // Entries: 0 a green block the packer puts first, 1 a quartered bitmap, 2 a two-texel
  // gradient strip (red, blue).
  VectorBlockDesc d;
  d.version = 8;
  d.bitmaps = {VectorBitmapDesc{5, 3, 4, 4, 1, {}, {}, {}}};
  VectorSubshapeDesc gradient = Square(0, 0, 40, 0);
  gradient.fills[0].kind = 2;
  gradient.fills[0].entryIndex = 2;
  gradient.fills[0].matrix[0] = 32768.0f / 800;   // 40 px across the whole gradient
  gradient.fills[0].matrix[2] = -16384;
  gradient.fills[0].stops = {{0, kGreen}, {255, kGreen}};   // the built texture is not used
  d.shapes = {{BitmapSquare(40, 5, 4, 4, 1)}, {gradient}};
  d.bounds[1] = d.bounds[3] = 40;
  VectorObjectDesc bitmap, strip;
  bitmap.item = 0;
  strip.item = 1;
  strip.matrix[2] = 50 * 20;
  d.frames = {{bitmap, strip}};
  SprtDesc s = VectorSprite("v8", d);
  s.frames = {Solid(16, 16, kGreen), Image(4, 4, [](int x, int y) { return x < 2 && y < 2 ? kRed : kBlue; }),
              Image(2, 1, [](int x, int) { return x == 0 ? kRed : kBlue; })};
  ASSERT_TRUE(LoadSprites({s}).ok);
  const CSprite* v = Sprite_Get(0);
  ASSERT_EQ(v->kind, kSpriteVector);
  ASSERT_EQ(v->frames.size(), 3u);
  EXPECT_EQ(v->frameCount, 1);   // the timeline's, not the entries'
  Begin();
  v->Draw(0, 0, 0, 1, 1, 0, 0xFFFFFF, 1);
  End();
  // The bitmap's quarters, nothing of the green entry beside it.
  EXPECT_EQ(Pixel(5, 5), kRed);
  EXPECT_EQ(Pixel(15, 15), kRed);
  EXPECT_EQ(Pixel(25, 5), kBlue);
  EXPECT_EQ(Pixel(5, 35), kBlue);
  // The gradient runs over the strip's two texels: red on the left, blue on the right.
  EXPECT_EQ(Pixel(52, 20), kRed);
  EXPECT_EQ(Pixel(87, 20), kBlue);
}

}  // namespace
