// The debug overlay: its font sheet and glyph table, the frame's timing markers and rates,
// the bar, line and panel read back from the headless device, the switch taps and menu.
#include "tests/Files/Sprite/SpriteFixture.h"

#include <cstring>

#include "Files/Camera/Camera_Class.h"
#include "Files/Draw/Draw_DebugOverlay.h"
#include "Files/Graphics/Graphics_BuiltinImages.h"
#include "Files/Graphics/Graphics_DebugFont.h"
#include "Files/Graphics/Graphics_TextureGroups.h"
#include "Files/IO/IO_Basic.h"
#include "Files/Run/Run_CommandLine.h"
#include "Files/Run/Run_Frame.h"

using namespace spritetest;

namespace {

int64_t s_clock = 0;
constexpr uint32_t kWhite = 0xFFFFFFFFu, kBlack = 0xFF000000u;

const uint8_t* GlyphOf(int c) { return GR_DebugFont_Glyphs() + 4 * (c - kDebugFontFirst); }

class DebugOverlayTest : public SpriteTest {
 protected:
  void SetUp() override {
    Start(width_, height_);
    uint32_t size = 0;
    const uint8_t* block = GR_EmbeddedImages_BuiltinBlock(&size);
    GR_EmbeddedImages_Set(block, size);
    s_clock = 0;
    Run_SetClock([] { return s_clock; }, [](int64_t) {});
    savedFlags_ = Runner_DebugFlags();
    Runner_SetDebugFlags(0);
    IO_Clear();
    DebugOverlay_Init();
  }
  int width_ = 160, height_ = 120;
  void TearDown() override {
    DebugOverlay_Free();
    Runner_SetDebugFlags(savedFlags_);
    Run_SetClock(nullptr, nullptr);
    IO_Clear();
    SpriteTest::TearDown();
  }
  // One frame on a black window whose "Total" marker spans the given microseconds.
  void Frame(int64_t span, const std::function<void()>& body = nullptr) {
    GR_StartFrame();
    GR_D3D_Clear(kBlack, 1.0f, 7);
    DebugOverlay_ResetTiming();
    if (body) body();
    s_clock += span;
    DebugOverlay_Draw();
    GR_EndFrame(false);
  }
  void Release(int x, int y) {
    IO_OnMouseDown(1, x, y);
    IO_Update();
    IO_OnMouseUp(1, x, y);
    IO_Update();
  }
  uint32_t savedFlags_ = 0;
};

TEST(DebugFontTest, GlyphTableKeepsItsLayoutAndTheSheetHasInkOnlyInsideGlyphBoxes) {
  // The three fixed rows of the layout.
  const struct { int c, x, y, w, h; } kFixed[] = {{'@', 0, 32, 13, 13}, {'A', 14, 32, 11, 13}, {'M', 144, 32, 12, 13}};
  for (const auto& f : kFixed) {
    const uint8_t* g = GlyphOf(f.c);
    EXPECT_EQ((std::vector<int>{g[0], g[1], g[2], g[3]}), (std::vector<int>{f.x, f.y, f.w, f.h})) << char(f.c);
  }
  std::vector<uint8_t> raw;
  GR_DebugFont_AppendImage(&raw);
  ASSERT_EQ(raw.size(), 16u + 256 * 128 * 4);
  ASSERT_EQ(std::memcmp(raw.data(), "RAW ", 4), 0);
  auto alpha = [&](int x, int y) { return raw[16 + (static_cast<size_t>(y) * 256 + x) * 4 + 3]; };
  std::vector<int> owner(256 * 128, -1);
  for (int i = 0; i < kDebugFontGlyphs; ++i) {
    const uint8_t* g = GR_DebugFont_Glyphs() + 4 * i;
    ASSERT_LE(g[0] + g[2], 256) << i;
    ASSERT_LE(g[1] + g[3], 128) << i;
    int ink = 0;
    for (int y = g[1]; y < g[1] + g[3]; ++y)
      for (int x = g[0]; x < g[0] + g[2]; ++x) {
        ASSERT_EQ(owner[y * 256 + x], -1) << "glyphs " << i << " and " << owner[y * 256 + x] << " overlap";
        owner[y * 256 + x] = i;
        ink += alpha(x, y) != 0;
      }
    // Every printable character but the space shows something.
    if (i != 0) {
      EXPECT_GT(ink, 0) << "character " << (kDebugFontFirst + i);
    } else {
      EXPECT_EQ(ink, 0);
    }
  }
  for (int y = 0; y < 128; ++y)
    for (int x = 0; x < 256; ++x)
      if (owner[y * 256 + x] < 0) {
        ASSERT_EQ(alpha(x, y), 0) << x << "," << y;
      }
}

TEST_F(DebugOverlayTest, TotalSpanGivesTheRateShownOnTheNextFramesLineAndMarkersNest) {
  Runner_SetDebugFlags(kOverlayBar);
  Frame(10667, [] {
    s_clock += 2000;
    DebugOverlay_PushTiming(0xFF0000FFu, "Update");
    s_clock += 4000;
    DebugOverlay_PopTiming();
  });
  const DebugOverlayStats& st = DebugOverlay_Stats();
  EXPECT_EQ(static_cast<int>(st.fps), 59);
  ASSERT_EQ(st.markerCount, 2);
  const DebugOverlayMarker* m = DebugOverlay_Markers();
  EXPECT_STREQ(m[0].name, "Total");
  EXPECT_EQ(m[0].end - m[0].start, 16667);
  EXPECT_STREQ(m[1].name, "Update");
  EXPECT_EQ(m[1].start - m[0].start, 2000);
  EXPECT_EQ(m[1].end - m[1].start, 4000);
  EXPECT_EQ(m[1].colour, 0xFF0000FFu);
  // Only the next frame prints that rate.
  Frame(33333);
  EXPECT_EQ(static_cast<int>(st.shownFps), 59);
  EXPECT_EQ(static_cast<int>(st.fps), 30);
}

// Only the bar reads the inner markers' times, so with it off they read no clock: they keep
// their names, colours and nesting, sit at the frame's start, and "Total" still gives the rate.
// A bar switched on between a push and its pop leaves that marker untimed, not half-timed.
TEST_F(DebugOverlayTest, InnerMarkersReadTheClockOnlyWhileTheBarIsOn) {
  int64_t clockReads = 0;
  static int64_t* s_reads = nullptr;
  s_reads = &clockReads;
  Run_SetClock([] { return ++*s_reads, s_clock; }, [](int64_t) {});
  const struct {
    uint32_t flags;
    bool switchOnInside;
    bool innerTimed;
    int64_t reads;   // ResetTiming's two, Total's pop, and two for each timed inner marker
  } kCases[] = {{0, false, false, 3}, {kOverlayPanel, false, false, 3}, {kOverlayBar, false, true, 7},
                {0, true, false, 3}};
  for (const auto& c : kCases) {
    Runner_SetDebugFlags(c.flags);
    clockReads = 0;
    Frame(10667, [&] {
      s_clock += 2000;
      DebugOverlay_PushTiming(0xFF0000FFu, "Update");
      DebugOverlay_PushTiming(0xFF00FF00u, "Inner");
      if (c.switchOnInside) Runner_SetDebugFlags(kOverlayBar);
      s_clock += 4000;
      DebugOverlay_PopTiming();
      DebugOverlay_PopTiming();
    });
    SCOPED_TRACE(testing::Message() << "flags " << c.flags << (c.switchOnInside ? " switched on inside" : ""));
    const DebugOverlayStats& st = DebugOverlay_Stats();
    EXPECT_EQ(clockReads, c.reads);
    EXPECT_EQ(static_cast<int>(st.fps), 59);
    ASSERT_EQ(st.markerCount, 3);
    const DebugOverlayMarker* m = DebugOverlay_Markers();
    EXPECT_TRUE(m[0].timed);
    EXPECT_EQ(m[0].end - m[0].start, 16667);
    for (int i = 1; i < 3; ++i) {
      EXPECT_STREQ(m[i].name, i == 1 ? "Update" : "Inner");
      EXPECT_EQ(m[i].colour, i == 1 ? 0xFF0000FFu : 0xFF00FF00u);
      EXPECT_EQ(m[i].timed, c.innerTimed);
      EXPECT_EQ(m[i].start - st.frameStart, c.innerTimed ? 2000 : 0) << i;
      EXPECT_EQ(m[i].end - m[i].start, c.innerTimed ? 4000 : 0) << i;
    }
    EXPECT_EQ(st.openDepth, 0);
  }
  Run_SetClock([] { return s_clock; }, [](int64_t) {});
}

TEST_F(DebugOverlayTest, PushesPastTheTableAreIgnoredAndPopsCloseTheInnermostRecorded) {
  Runner_SetDebugFlags(kOverlayBar);
  DebugOverlay_ResetTiming();
  for (int i = 1; i < kOverlayMaxMarkers + 5; ++i) DebugOverlay_PushTiming(0xFF00FF00u, "inner");
  EXPECT_EQ(DebugOverlay_Stats().markerCount, kOverlayMaxMarkers);
  EXPECT_EQ(DebugOverlay_Stats().openDepth, kOverlayMaxMarkers);
  s_clock = 50;
  DebugOverlay_PopTiming();
  EXPECT_EQ(DebugOverlay_Markers()[kOverlayMaxMarkers - 1].end, 50);
  // A pop with nothing open does nothing.
  for (int i = 0; i < kOverlayMaxMarkers + 3; ++i) DebugOverlay_PopTiming();
  EXPECT_EQ(DebugOverlay_Stats().openDepth, 0);
}

TEST_F(DebugOverlayTest, FramesDrawnAdvancesEveryFrameAndClocksTheCameraCache) {
  const uint64_t before = DebugOverlay_Stats().framesDrawn;
  for (int i = 0; i < 3; ++i) Frame(1000);
  EXPECT_EQ(DebugOverlay_Stats().framesDrawn, before + 3);
  EXPECT_EQ(g_CameraFramesDrawn, static_cast<int64_t>(before + 3));
  // Nothing switched on: nothing drawn.
  EXPECT_EQ(Pixel(3, 0), kBlack);
  EXPECT_EQ(Pixel(20, 15), kBlack);
}

TEST_F(DebugOverlayTest, BarShowsMarkersOverTheBudgetWithTicksAndTheOutlinedRateLine) {
  Runner_SetDebugFlags(kOverlayBar);
  Frame(16667);
  Frame(16667, [] {
    s_clock += 2000;
    DebugOverlay_PushTiming(0xFF0000FFu, "Update");
    s_clock += 4000;
    DebugOverlay_PopTiming();
  });
  // 160 pixels are 66,666 us: "Update" covers x 4.8 to 14.4, "Total" 0 to 91.
  EXPECT_EQ(Pixel(10, 15), 0xFF0000FFu);
  EXPECT_EQ(Pixel(30, 15), 0xFF000080u) << std::hex << Pixel(30, 15);
  EXPECT_EQ(Pixel(60, 15), kBlack);
  EXPECT_EQ(Pixel(100, 15), kBlack);
  // Ticks every 40 pixels from y 8 to 20, over the bar.
  EXPECT_EQ(Pixel(40, 19), kWhite);
  EXPECT_EQ(Pixel(80, 9), kWhite);
  EXPECT_EQ(Pixel(120, 15), kWhite);
  EXPECT_EQ(Pixel(120, 22), kBlack);
  EXPECT_EQ(Pixel(100, 9), kBlack);
  // "59fps": the top row of the 5 is white.
  EXPECT_EQ(Pixel(3, 0), kWhite);
  Runner_SetDebugFlags(0);
  Frame(16667);
  EXPECT_EQ(Pixel(3, 0), kBlack);
}

TEST_F(DebugOverlayTest, TextTabsAdvanceToMultiplesOf64AndWidthsSumTheGlyphs) {
  GR_StartFrame();
  DebugOverlay_Begin();
  const int x = GlyphOf('X')[2];
  EXPECT_EQ(DebugOverlay_DrawText(10, 0, 1, 1, kWhite, "\tX", 2), 64 + x - 10);
  EXPECT_EQ(DebugOverlay_DrawText(64, 0, 1, 1, kWhite, "\tX", 2), x);
  EXPECT_EQ(DebugOverlay_DrawText(0, 0, 2, 1, kWhite, "MA", 1), 2 * GlyphOf('M')[2]);
  DebugOverlay_End();
  GR_EndFrame(false);
  EXPECT_EQ(DebugOverlay_TextWidth("@AM"), 13 + 11 + 12);
  EXPECT_EQ(DebugOverlay_LineHeight(), 15);
}

TEST_F(DebugOverlayTest, MenuReleasesToggleTheBarAndAudioAndCloseEndsThePanel) {
  Runner_SetDebugFlags(kOverlayPanel | kOverlayMenu);
  Release(20, 15);
  Frame(1000);
  EXPECT_TRUE(Runner_DebugFlags() & kOverlayBar);
  Release(20, 35);
  Frame(1000);
  EXPECT_TRUE(Runner_DebugFlags() & kOverlayAudio);
  Release(20, 15);
  Frame(1000);
  EXPECT_FALSE(Runner_DebugFlags() & kOverlayBar);
  // "CLOSE" sits 80 pixels from the right at y 81 to 95.
  Release(160 - 50, 88);
  Frame(1000);
  EXPECT_FALSE(Runner_DebugFlags() & (kOverlayPanel | kOverlayMenu));
  EXPECT_TRUE(Runner_DebugFlags() & kOverlayAudio);
}

TEST_F(DebugOverlayTest, SevenTapsOnTheGridOpenThePanelAndAMissStartsOver) {
  // The cells of the opening sequence, as window positions at the cell centres.
  const int kCells[7][2] = {{0, 0}, {9, 0}, {9, 9}, {0, 9}, {0, 0}, {9, 9}, {5, 5}};
  auto tap = [&](int cx, int cy) {
    Release(cx * 16 + 8, cy * 12 + 6);
    Frame(1000);
  };
  for (int i = 0; i < 6; ++i) tap(kCells[i][0], kCells[i][1]);
  tap(3, 7);   // a miss
  EXPECT_FALSE(Runner_DebugFlags() & kOverlayPanel);
  for (int i = 0; i < 6; ++i) tap(kCells[i][0], kCells[i][1]);
  EXPECT_FALSE(Runner_DebugFlags() & kOverlayPanel);
  tap(kCells[6][0], kCells[6][1]);
  EXPECT_TRUE(Runner_DebugFlags() & kOverlayPanel);
  // The panel darkens the top 100 rows; the close label is drawn in white.
  GR_StartFrame();
  GR_D3D_Clear(kWhite, 1.0f, 7);
  DebugOverlay_ResetTiming();
  DebugOverlay_Draw();
  GR_EndFrame(false);
  EXPECT_EQ(Pixel(150, 70) & 0xFFFFFFu, 0x3F3F3Fu) << std::hex << Pixel(150, 70);
  EXPECT_EQ(Pixel(150, 110), kWhite);
}

// The texture-group panel: a title, the column heads and one line per group (engine groups
// left out), the status column past the widest name. Drawn by hand from the same text calls at
// the places the panel should use, the frame must come out the same.
class TextureGroupPanelTest : public DebugOverlayTest {
 protected:
  TextureGroupPanelTest() { width_ = 480, height_ = 240; }
};

TEST_F(TextureGroupPanelTest, ListsEachGroupsStatusPastTheWidestNameAndLeavesEngineGroupsOut) {
  const std::string wide(30, 'W');
  ASSERT_TRUE(LoadSprites({}, 2, nullptr, [&](kvarchive::ArchiveWriter& w, kvarchive::TexturePacker&) {
                kvarchive::AddTgin(w, {{"fetched"}, {"__Kv__engine"}, {"unloaded"}, {wide}});
              }).ok);
  ASSERT_EQ(TextureGroup_Count(), 4);
  auto set = [](int i, int loaded, int fetched) {
    TextureGroup_Get(i)->loaded = static_cast<uint8_t>(loaded);
    TextureGroup_Get(i)->fetched = static_cast<uint8_t>(fetched);
  };
  set(0, 1, 1);
  set(1, 1, 1);
  set(2, 0, 0);
  set(3, 1, 0);
  const int h = DebugOverlay_LineHeight();
  const int column = DebugOverlay_TextWidth(wide.c_str()) + 20;
  ASSERT_GT(column, 220);   // the widest name, not the 200 floor, sets the column
  auto by_hand = [&] {
    DebugOverlay_Begin();
    const struct { float x; int line; const char* text; } lines[] = {
        {10, 0, "Texture Group Info"}, {10, 2, "Name:"},     {10.0f + column, 2, "Status:"},
        {10, 3, "fetched"},            {10.0f + column, 3, "Fetched"}, {10, 4, "unloaded"},
        {10.0f + column, 4, "Unloaded"}, {10, 5, wide.c_str()}, {10.0f + column, 5, "Loaded"}};
    for (const auto& l : lines) DebugOverlay_PrintOutlined(l.x, static_cast<float>(100 + l.line * h), kBlack, kWhite, "%s", l.text);
    DebugOverlay_End();
  };
  auto pixels = [&] {
    std::vector<uint32_t> p;
    for (int y = 0; y < height_; ++y)
      for (int x = 0; x < width_; ++x) p.push_back(Pixel(x, y));
    return p;
  };
  Runner_SetDebugFlags(kOverlayTextureGroups);
  Frame(1000);
  const std::vector<uint32_t> panel = pixels();
  Runner_SetDebugFlags(0);
  Frame(1000, by_hand);
  const std::vector<uint32_t> expected = pixels();
  int ink = 0;
  for (uint32_t p : expected) ink += p == kWhite;
  EXPECT_GT(ink, 200);
  EXPECT_TRUE(panel == expected) << "the panel differs from its lines drawn by hand";
}

}  // namespace

