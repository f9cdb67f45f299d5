// Sprite drawing read back from the device: the frame rule of each operation, culling,
// nine-slice corners kept at pixel size and repeated edges, refusals and error lines.
#include "tests/Files/Sprite/SpriteFixture.h"

#include "Files/Buffer/IBuffer.h"
#include "Files/Font/Font_Main.h"
#include "Files/Font/Font_Sprite.h"
#include "Files/Graphics/Graphics_DrawState.h"
#include "Files/Graphics/Graphics_Text.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TextureGroups.h"
#include "Files/Graphics/Graphics_TexturePages.h"
#include "Files/Graphics_API/WinMetro/VertexBuilderM.h"
#include "Files/Run/Run_MainLink.h"

using namespace spritetest;
using namespace kvarchive;

namespace {

constexpr uint32_t kBlack = 0xFF000000u;
const uint32_t kColours[4] = {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u, 0xFF00FFFFu};

class SpriteDraw : public SpriteTest {
 protected:
  void Begin() {
    ASSERT_TRUE(GR_StartFrame());
    GR_D3D_Clear(kBlack, 1.0f, 7);
  }
  void End() {
    VertexBuilder_Flush();
  }
  void TearDown() override {
    GR_EndFrame(false);
    SpriteTest::TearDown();
  }
};

TEST_F(SpriteDraw, NegativeFramesFloorInDrawAndTruncateInDrawSimple) {
  std::vector<FrameImage> frames;
  for (uint32_t c : kColours) frames.push_back(Solid(8, 8, c));
  ASSERT_TRUE(LoadSprites({SpriteOf("four", frames)}).ok);
  const CSprite* s = Sprite_Get(0);
  Begin();
  s->Draw(-0.5f, 10, 10, 1, 1, 0, 0xFFFFFF, 1);
  s->DrawSimple(-0.5f, 30, 10);
  s->Draw(5.9f, 50, 10, 1, 1, 0, 0xFFFFFF, 1);   // floor 5, wrapped to 1
  End();
  EXPECT_EQ(Pixel(12, 12), kColours[3]);
  EXPECT_EQ(Pixel(32, 12), kColours[0]);
  EXPECT_EQ(Pixel(52, 12), kColours[1]);
  EXPECT_EQ(Pixel(9, 12), kBlack);
  EXPECT_EQ(Pixel(18, 12), kBlack);
}

TEST_F(SpriteDraw, OriginScaleStretchAndPartPlaceTheImage) {
  ASSERT_TRUE(LoadSprites({SpriteOf("sq", {Image(8, 8, [](int x, int) { return x < 4 ? kColours[0] : kColours[1]; })},
                                    4, 4)}).ok);
  const CSprite* s = Sprite_Get(0);
  Begin();
  s->Draw(0, 20, 20, -2, 1, 0, 0xFFFFFF, 1);        // mirrored and doubled about the origin
  s->DrawStretched(0, 40, 40, 16, 4, 0xFFFFFF, 1);   // origin ignored
  s->DrawPart(0, 4, 0, 4, 8, 70, 70, 1, 1, 0xFFFFFF, 1);
  s->DrawStretched(0, 100, 100, 0, 10, 0xFFFFFF, 1);  // width 0 draws nothing
  End();
  EXPECT_EQ(Pixel(13, 18), kColours[1]);   // left half now shows the right colour
  EXPECT_EQ(Pixel(26, 18), kColours[0]);
  EXPECT_EQ(Pixel(11, 18), kBlack);
  EXPECT_EQ(Pixel(41, 41), kColours[0]);
  EXPECT_EQ(Pixel(54, 42), kColours[1]);
  EXPECT_EQ(Pixel(41, 45), kBlack);
  EXPECT_EQ(Pixel(71, 71), kColours[1]);
  EXPECT_EQ(Pixel(75, 71), kBlack);
  EXPECT_EQ(Pixel(100, 105), kBlack);
}

TEST_F(SpriteDraw, FarOffSpritesAreCulledUnlessTheBypassIsOn) {
  ASSERT_TRUE(LoadSprites({SpriteOf("sq", {Solid(8, 8, kColours[2])})}).ok);
  EXPECT_TRUE(Sprite_IsSphereVisible(80, 60, 0, 1));
  EXPECT_FALSE(Sprite_IsSphereVisible(-100, 60, 0, 10));
  EXPECT_TRUE(Sprite_IsSphereVisible(-100, 60, 0, 100));
}

TEST_F(SpriteDraw, NineSliceKeepsCornersAndRepeatsEdges) {
  // 32 x 32 with 8-pixel slices: corners red, edges green, centre blue; the first column of
  // the top edge's source is white so each repeated tile shows where it starts.
  auto im = Image(32, 32, [](int x, int y) {
    const bool cx = x < 8 || x >= 24, cy = y < 8 || y >= 24;
    if (cx && cy) return kColours[0];
    if (y < 8 && x == 8) return 0xFFFFFFFFu;
    if (cx || cy) return kColours[1];
    return kColours[2];
  });
  SprtDesc d = SpriteOf("panel", {im});
  d.hasNineSlice = true;
  d.nineSlice = NineSliceDesc{8, 8, 8, 8, true, {0, 1, 0, 0, 0}};
  SprtDesc flat = d;
  flat.name = "flat";
  flat.nineSlice.left = 16;
  flat.nineSlice.right = 16;   // slices fill the width: no centre to scale
  ASSERT_TRUE(LoadSprites({d, flat}).ok);
  const CSprite* s = Sprite_Get(0);
  Begin();
  s->DrawStretched(0, 10, 10, 100, 50, 0xFFFFFF, 1);
  End();
  // Corners 8 px at each end.
  EXPECT_EQ(Pixel(10, 10), kColours[0]);
  EXPECT_EQ(Pixel(17, 17), kColours[0]);
  EXPECT_EQ(Pixel(18, 30), kColours[2]);
  EXPECT_EQ(Pixel(102, 52), kColours[0]);
  EXPECT_EQ(Pixel(109, 59), kColours[0]);
  EXPECT_EQ(Pixel(101, 52), kColours[1]);
  // Top edge: 84 px of 16-px tiles: 6 tiles starting at 18, 34, ..., 98, the last 4 px wide.
  int starts = 0;
  for (int x = 18; x < 102; ++x) starts += Pixel(x, 12) == 0xFFFFFFFFu;
  EXPECT_EQ(starts, 6);
  EXPECT_EQ(Pixel(98, 12), 0xFFFFFFFFu);
  EXPECT_EQ(Pixel(101, 12), kColours[1]);
  EXPECT_EQ(Pixel(102, 12), kColours[0]);
  // The tiling is kept for the next draw of the same size: a mode changed without the
  // struct's setters (which mark it dirty) is not seen; marked dirty, mirror mode reverses
  // every second tile, so its white column ends the tile.
  CNineSliceData* n = s->nineSlice;
  EXPECT_FALSE(n->dirty);
  n->tileMode[1] = 2;
  auto whiteAt = [&](std::vector<int> xs) {
    Begin();
    s->DrawStretched(0, 10, 10, 100, 50, 0xFFFFFF, 1);
    End();
    std::vector<int> got;
    for (int x = 18; x < 102; ++x)
      if (Pixel(x, 12) == 0xFFFFFFFFu) got.push_back(x);
    EXPECT_EQ(got, xs);
  };
  whiteAt({18, 34, 50, 66, 82, 98});
  n->dirty = true;
  whiteAt({18, 49, 50, 81, 82});   // tiles 1 and 3 mirrored; the cut last one (98..101) too
  // The plain draw refuses a nine-slice sprite.
  gfxtest::RaisedErrors().clear();
  s->DrawPart(0, 0, 0, 4, 4, 0, 0, 1, 1, 0xFFFFFF, 1);
  EXPECT_NE(gfxtest::RaisedErrors().find("nine-slice"), std::string::npos);
  // Slices that fill the frame draw without dividing by zero.
  Begin();
  Sprite_Get(1)->DrawStretched(0, 10, 10, 60, 40, 0xFFFFFF, 1);
  End();
  EXPECT_EQ(Pixel(10, 10), kColours[0]);
}

TEST_F(SpriteDraw, AFrameThatCannotBeDrawnPrintsItsLine) {
  SprtDesc d = SpriteOf("holey", {});
  d.width = d.height = 4;
  d.tpagFrames = {-1};
  ASSERT_TRUE(LoadSprites({d}).ok);
  Begin();
  console.text.clear();
  Sprite_Get(0)->Draw(0, 10, 10, 1, 1, 0, 0xFFFFFF, 1);
  Sprite_Get(0)->DrawStretched(0, 10, 10, 4, 4, 0xFFFFFF, 1);
  End();
  EXPECT_NE(console.text.find("Error attempting to draw sprite holey\n"), std::string::npos) << console.text;
  EXPECT_NE(console.text.find("Error attempting to draw sprite (10) holey\n"), std::string::npos) << console.text;
}

// A frame whose page is on its way draws nothing and says nothing; when the page cannot be
// loaded the loader reports it once, and the draws stay quiet frame after frame.
TEST_F(SpriteDraw, AFrameOnAPageLoadingOrFailedStaysQuiet) {
  ASSERT_TRUE(LoadSprites({SpriteOf("lost", {Solid(8, 8, kColours[0])})}).ok);
  const CSprite* s = Sprite_Get(0);
  const int page = s->Frame(0)->page;
  GR_Texture_Free(page);
  BufferFileServices saved = g_BufferFiles;
  g_BufferFiles.readBundleFile = nullptr;   // the page file is nowhere
  g_BufferFiles.saveFileExists = nullptr;
  console.text.clear();
  Begin();
  for (int frame = 0; frame < 30; ++frame) {
    s->Draw(0, 10, 10, 1, 1, 0, 0xFFFFFF, 1);
    s->DrawSimple(0, 10, 10);
    TextureLoadManager_Update();
  }
  End();
  g_BufferFiles = saved;
  EXPECT_TRUE(GR_Texture_LoadFailed(page));
  EXPECT_EQ(console.text.find("Error attempting to draw sprite"), std::string::npos) << console.text;
  const size_t report = console.text.find("could not be loaded");
  EXPECT_NE(report, std::string::npos) << console.text;
  EXPECT_EQ(console.text.find("could not be loaded", report + 1), std::string::npos) << console.text;
  EXPECT_EQ(Pixel(12, 12), kBlack);
  TextureLoadManager_Reset();
}

}  // namespace

// The runner's font services: a sprite font draws its frames from the sprite table, placed by
// each frame's drawn columns (the writer packs frames whole, so a frame's full width) plus the
// separation.
TEST_F(SpriteDraw, SpriteFontDrawsItsFramesFromTheSpriteTable) {
  const uint32_t red = kColours[0], green = kColours[1];
  ASSERT_TRUE(LoadSprites({SpriteOf("glyphs", {Image(8, 8, [&](int x, int) { return x >= 2 && x <= 4 ? red : 0u; }),
                                               Solid(8, 8, green)})}).ok);
  Runner_InstallFontServices();
  const int font = Font_AddSpriteExt(0, "AB", true, 1);
  ASSERT_TRUE(Font_IsValid(font));
  Text_SetFont(font);
  GR_Draw_SetColour(0xFFFFFF);  // white: the frames' own colours
  Begin();
  Text_Draw(20, 10, "AB", -1, -1);
  End();
  // 'A' shows its columns 2-4 at 22-24 and advances 8 + 1; 'B' follows at 29.
  const struct {
    int x;
    uint32_t colour;
  } expected[] = {{21, kBlack}, {22, red}, {24, red}, {25, kBlack}, {28, kBlack}, {29, green}, {36, green}, {37, kBlack}};
  for (const auto& e : expected) EXPECT_EQ(Pixel(e.x, 12), e.colour) << "x " << e.x;
  EXPECT_EQ(Pixel(29, 9), kBlack) << "drawn from the text's top";
  EXPECT_EQ(Pixel(29, 17), green);
  Text_SetFont(-1);
}
