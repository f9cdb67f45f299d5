// The start-up splash: "splash.png" read once, fitted into the window with bars keeping its
// aspect, a wait before every call after the first, and freed at the end.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "Files/Buffer/IBuffer.h"
#include "Files/Graphics_API/WinMetro/StateManagerM.h"
#include "tests/Files/Graphics/GraphicsFixture.h"
#include "tests/Files/Graphics/TestPng.h"
#include "Win32/Win32_Splash.h"

using namespace gfxtest;

namespace {

constexpr uint32_t kBlack = 0xFF000000u, kRed = 0xFF0000FFu, kGreen = 0xFF00FF00u;

std::vector<uint8_t>& SplashFile() {
  static std::vector<uint8_t> file;
  return file;
}
int s_reads = 0;

// An image w x h: red left half, green right half.
std::vector<uint8_t> HalvesPng(int w, int h) {
  std::vector<uint8_t> px;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const bool left = x < w / 2;
      px.insert(px.end(), {uint8_t(left ? 255 : 0), uint8_t(left ? 0 : 255), 0, 255});
    }
  return EncodePng(w, h, PNG_COLOR_TYPE_RGB_ALPHA, 8, px);
}

class Splash : public GraphicsTest {
 protected:
  void SetUp() override {
    StartDevice(64, 64);
    saved_ = g_BufferFiles;
    s_reads = 0;
    g_BufferFiles.bundleFileExists = [](const std::string& n) { return n == "splash.png" && !SplashFile().empty(); };
    g_BufferFiles.readBundleFile = [](const std::string& n, std::vector<uint8_t>* out) {
      if (n != "splash.png" || SplashFile().empty()) return false;
      ++s_reads;
      *out = SplashFile();
      return true;
    };
  }
  void TearDown() override {
    ShowSplash(-1);
    g_BufferFiles = saved_;
    SplashFile().clear();
    GraphicsTest::TearDown();
  }
  void Frame(int i) {
    ASSERT_TRUE(GR_StartFrame());
    GR_D3D_Clear(kBlack, 1.0f, 7);
    ShowSplash(i);
    VertexBuilder_Flush();
  }
  uint32_t At(int x, int y) { return PixelAt(GR_D3D_GetBackBufferTexture(), x, y); }
  BufferFileServices saved_;
};

TEST_F(Splash, TheImageFitsTheWindowWithBarsKeepingItsAspect) {
  struct Case {
    int w, h;
    // Inside the image near its left and right edges, and in the bars.
    int lx, ly, rx, ry, bar1x, bar1y, bar2x, bar2y;
  } cases[] = {
      {32, 16, 2, 32, 61, 32, 32, 14, 32, 49},   // wider: bars above and below (16 each)
      {8, 16, 18, 32, 45, 32, 14, 32, 49, 32},   // taller: bars left and right (16 each)
      {16, 16, 1, 1, 62, 62, -1, -1, -1, -1},    // same aspect: no bars
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    ShowSplash(-1);
    SplashFile() = HalvesPng(c.w, c.h);
    ASSERT_TRUE(Splash_Exists());
    Frame(0);
    EXPECT_EQ(At(c.lx, c.ly), kRed);
    EXPECT_EQ(At(c.rx, c.ry), kGreen);
    if (c.bar1x >= 0) {
      EXPECT_EQ(At(c.bar1x, c.bar1y), kBlack);
      EXPECT_EQ(At(c.bar2x, c.bar2y), kBlack);
    }
  }
}

TEST_F(Splash, ReadOnceWaitBetweenCallsAndFreedAtTheEnd) {
  EXPECT_FALSE(Splash_Exists());
  Frame(0);  // no file: nothing drawn, nothing read
  EXPECT_EQ(At(32, 32), kBlack);
  ShowSplash(-1);
  SplashFile() = HalvesPng(4, 4);
  const int64_t start = FakeNow();
  Frame(0);
  EXPECT_EQ(FakeNow(), start);  // no wait before the first call
  for (int i = 1; i < 5; ++i) Frame(i);
  EXPECT_EQ(FakeNow() - start, 4 * 500000);
  EXPECT_EQ(s_reads, 1);
  ShowSplash(-1);
  Frame(0);  // read and made again after it was freed, again without a wait
  EXPECT_EQ(s_reads, 2);
  EXPECT_EQ(FakeNow() - start, 4 * 500000);
  EXPECT_EQ(At(1, 32), kRed);
}

}  // namespace
