// The fonts' debug-overlay pieces through the runner's font services: a first-generation
// game's default font is the overlay's bitmap font, drawing text is timed under a "Text"
// marker, and the glyph cache's clock is the overlay's frames-drawn counter.
#include <cstring>

#include "Files/Draw/Draw_DebugOverlay.h"
#include "Files/Graphics/Graphics_BuiltinImages.h"
#include "Files/Graphics/Graphics_DebugFont.h"
#include "Files/Graphics_API/WinMetro/Graphics_FrameM.h"
#include "Files/Graphics_API/WinMetro/VertexBuilderM.h"
#include "Files/Run/Run_CommandLine.h"
#include "Files/Run/Run_MainLink.h"
#include "tests/Files/Font/FontFixture.h"

using namespace fonttest;

namespace {

class FontOverlayTest : public FontTest {
 protected:
  void SetUp() override {
    FontTest::SetUp();
    uint32_t size = 0;
    const uint8_t* block = GR_EmbeddedImages_BuiltinBlock(&size);
    GR_EmbeddedImages_Set(block, size);
    savedFlags_ = Runner_DebugFlags();
    Runner_SetDebugFlags(0);
    DebugOverlay_Init();
    Runner_InstallFontServices();
    LoadEmptyGame();
  }
  void TearDown() override {
    Text_Shutdown();
    DebugOverlay_Free();
    Runner_SetDebugFlags(savedFlags_);
    FontTest::TearDown();
  }
  uint32_t savedFlags_ = 0;
};

TEST_F(FontOverlayTest, FirstGenerationGamesTakeTheOverlaysFontAsTheDefault) {
  for (bool second : {false, true}) {
    SCOPED_TRACE(second);
    Text_Shutdown();   // the default font is made once
    g_Archive.header.secondGeneration = second;
    CFontQd* f = Text_CreateDefaultFont();
    ASSERT_NE(f, nullptr);
    if (second) {
      EXPECT_NE(f->name, "debug");
      EXPECT_EQ(f->glyphCount, 96);
      continue;
    }
    EXPECT_EQ(f->name, "debug");
    ASSERT_EQ(f->glyphCount, kDebugFontGlyphs);
    // Every glyph is the overlay's: its place and size on the overlay's sheet.
    for (int c : {int{'A'}, int{'g'}, int{'~'}, kDebugFontFirst + kDebugFontGlyphs - 1}) {
      const FontGlyph* g = f->FindGlyph(static_cast<uint32_t>(c));
      ASSERT_NE(g, nullptr) << c;
      const uint8_t* o = GR_DebugFont_Glyphs() + 4 * (c - kDebugFontFirst);
      EXPECT_EQ(g->x, o[0]) << c;
      EXPECT_EQ(g->y, o[1]) << c;
      EXPECT_EQ(g->w, o[2]) << c;
      EXPECT_EQ(g->h, o[3]) << c;
    }
  }
  // Text in it lands inside the glyph's box and nowhere else.
  g_Archive.header.secondGeneration = false;
  Text_Shutdown();
  Text_SetFont(-1);
  const uint8_t* m = GR_DebugFont_Glyphs() + 4 * ('M' - kDebugFontFirst);
  GR_StartFrame();
  GR_D3D_Clear(0xFF000000u, 1.0f, 7);
  GR_Draw_SetColour(0xFFFFFF);
  Text_Draw(20, 30, "M", -1, -1);
  VertexBuilder_Flush();
  GR_EndFrame(false);
  EXPECT_FALSE(PaintedRows(20, 30, 20 + m[2], 30 + m[3]).empty());
  EXPECT_TRUE(PaintedRows(0, 0, 160, 30).empty());
  EXPECT_TRUE(PaintedRows(20 + m[2] + 1, 0, 160, 120).empty());
}

TEST_F(FontOverlayTest, TextIsTimedUnderItsMarkerAndTheCacheClockIsTheOverlays) {
  Bundle("DejaVuSans.ttf", "DejaVuSans.ttf");
  const int font = Font_AddFromFile("DejaVuSans.ttf", 12, false, false, 32, 127);
  ASSERT_GE(font, 0);
  Text_SetFont(font);
  DebugOverlay_ResetTiming();
  const int before = DebugOverlay_Stats().markerCount;
  GR_StartFrame();
  Text_Draw(0, 0, "timed", -1, -1);
  VertexBuilder_Flush();
  GR_EndFrame(false);
  const DebugOverlayMarker* markers = DebugOverlay_Markers();
  int text = -1;
  for (int i = before; i < DebugOverlay_Stats().markerCount; ++i)
    if (markers[i].name && std::strcmp(markers[i].name, "Text") == 0) text = i;
  ASSERT_GE(text, 0);
  EXPECT_GE(markers[text].end, markers[text].start);
  EXPECT_EQ(DebugOverlay_Stats().openDepth, 1);   // only the frame's "Total" is still open
  // Each overlay frame moves the clock the glyph cache stamps its cells with.
  const int32_t start = Font_Services().framesDrawn();
  for (int i = 0; i < 3; ++i) DebugOverlay_Draw();
  EXPECT_EQ(Font_Services().framesDrawn(), start + 3);
  EXPECT_EQ(static_cast<uint64_t>(Font_Services().framesDrawn()), DebugOverlay_Stats().framesDrawn);
}

}  // namespace
