// draw_highscore read back from the device: names at the left edge, scores ending at the right
// edge, one band per position.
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

}  // namespace
