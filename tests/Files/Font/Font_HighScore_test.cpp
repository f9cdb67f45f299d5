// draw_highscore read back from the device: names at the left edge, scores ending at the right
// edge, one band per position.
#include <algorithm>
#include <climits>
#include <string>

#include "Files/Run/Run_Score.h"
#include "tests/Files/Font/FontFixture.h"

using namespace fonttest;

namespace {

class FontHighScore : public FontTest {};

TEST_F(FontHighScore, NamesStartAtTheLeftAndScoresEndAtTheRightOnePositionPerBand) {
  // 'A' a 4 x 10 block with advance 5, '7' a 3 x 10 block with advance 4; other characters
  // (the default names, the digit 0) have no glyph and draw nothing.
  const std::vector<Block> blocks = {{'7', 8, 2, 3, 10, 4, 0}, {'A', 2, 2, 4, 10, 5, 0}};
  ASSERT_TRUE(LoadFonts(17, {SheetFont(blocks)}, blocks).ok);
  Text_SetFont(0);
  HighScore_Clear();
  HighScore_Add("A", 77);
  HighScore_Add("AA", 7);
  BeginFrame();
  HighScore_Draw(10, 0, 150, 125);   // bands of (125 - 0) / 10 = 12 pixels
  VertexBuilder_Flush();
  std::vector<int> want;
  for (int y = 0; y < 10; ++y) want.push_back(y);
  for (int y = 12; y < 22; ++y) want.push_back(y);
  EXPECT_EQ(PaintedRows(0, 0, 160, 120), want);
  D3DTexture* back = GR_D3D_GetBackBufferTexture();
  const struct {
    int x, y;
    bool painted;
  } pixels[] = {
      {9, 5, false},   {10, 5, true},   {13, 5, true},   {14, 5, false},    // "A" from x1
      {141, 5, false}, {142, 5, true},  {146, 5, true},  {148, 5, true},  {149, 5, false},   // "77" ends at x2
      {10, 17, true},  {15, 17, true},  {145, 17, false}, {146, 17, true}, {148, 17, true},  // "AA", "7"
  };
  for (const auto& p : pixels) {
    SCOPED_TRACE(testing::Message() << p.x << "," << p.y);
    EXPECT_EQ(PixelAt(back, p.x, p.y), p.painted ? 0xFFFFFFFFu : 0xFF000000u);
  }
  GR_EndFrame(false);
  HighScore_Clear();
}

TEST_F(FontHighScore, ScoresOfEveryLengthAndSignEndAtTheRightEdge) {
  // Only '7' has a glyph (3 x 10, advance 4): each score paints its sevens where its decimal
  // form puts them, right-aligned at x2.
  const std::vector<Block> blocks = {{'7', 8, 2, 3, 10, 4, 0}};
  ASSERT_TRUE(LoadFonts(17, {SheetFont(blocks)}, blocks).ok);
  Text_SetFont(0);
  // The table as its file gives it (no names): adding could not place scores below the zeros.
  const int32_t scores[] = {INT32_MAX, 7707, 77, 7, 0, -7, -77077, INT32_MIN, 70, 7};
  std::vector<uint8_t> file = {'H', 'I', 'S', 'C'};
  auto put = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) file.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  put(8 + 8 * std::size(scores));
  for (int32_t v : scores) {
    put(0);
    put(static_cast<uint32_t>(v));
  }
  HighScore_Parse(file.data(), file.size());
  ASSERT_EQ(HighScore_GetValue(8), INT32_MIN);
  BeginFrame();
  constexpr int kX2 = 150, kBand = 12;
  HighScore_Draw(10, 0, kX2, 10 * kBand);
  VertexBuilder_Flush();
  D3DTexture* back = GR_D3D_GetBackBufferTexture();
  for (size_t p = 0; p < std::size(scores); ++p) {
    const std::string text = std::to_string(scores[p]);
    SCOPED_TRACE(text);
    std::vector<bool> want(kX2 + 4, false);
    int pen = kX2 - 4 * static_cast<int>(std::count(text.begin(), text.end(), '7'));
    for (char c : text) {
      if (c != '7') continue;
      for (int x = pen; x < pen + 3; ++x) want[static_cast<size_t>(x)] = true;
      pen += 4;
    }
    const int y = static_cast<int>(p) * kBand + 5;
    for (int x = kX2 - 48; x < kX2 + 4; ++x) {
      SCOPED_TRACE(x);
      EXPECT_EQ(PixelAt(back, x, y), want[static_cast<size_t>(x)] ? 0xFFFFFFFFu : 0xFF000000u);
    }
  }
  GR_EndFrame(false);
  HighScore_Clear();
}

}  // namespace
