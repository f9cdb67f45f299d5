// Kept glyph runs: a line drawn again draws what its lookups drew (every form, kerning, the
// fall-back glyph, archive and TrueType fonts), glyphs pushed out of a small cache are looked up
// and rendered again, and kept draws still mark their cache cells used this frame.
#include "tests/Files/Font/FontFixture.h"

#include <functional>

#include "Files/Font/Font_Kept.h"

using namespace fonttest;

namespace {

int32_t s_frame = 0;
int32_t TestFrame() { return s_frame; }

class FontKept : public FontTest {
 protected:
  // The back buffer after one frame of `draw`.
  std::vector<uint8_t> Frame(const std::function<void()>& draw) {
    ++s_frame;
    BeginFrame();
    draw();
    VertexBuilder_Flush();
    std::vector<uint8_t> px = ReadAll(GR_D3D_GetBackBufferTexture());
    GR_EndFrame(false);
    return px;
  }
  static size_t Lit(const std::vector<uint8_t>& px) {
    size_t n = 0;
    for (size_t i = 0; i < px.size(); i += 4) n += px[i] > 128 || px[i + 1] > 128 || px[i + 2] > 128;
    return n;
  }
  void SetUp() override {
    FontTest::SetUp();
    FontServices s;
    s.framesDrawn = TestFrame;
    Font_SetServices(s);
  }
};

// Each form twice: the first frame looks the glyphs up and keeps the line, the second draws
// from the kept run; the frames must be the same, byte for byte.
TEST_F(FontKept, ALineDrawnAgainDrawsWhatItsLookupsDrew) {
  // Sheet glyphs with a kerning pair (V after A), the fall-back glyph and an offset.
  const std::vector<Block> blocks = {{'A', 1, 1, 5, 9, 7, 0}, {'V', 8, 1, 6, 9, 8, 1}, {9647, 16, 1, 4, 9, 6, 0},
                                     {' ', 0, 0, 0, 0, 4, 0}};
  kvarchive::FontDesc sheet = SheetFont(blocks);
  for (auto& g : sheet.glyphs)
    if (g.ch == 'V') g.kerning = {{'A', -3}};
  std::sort(sheet.glyphs.begin(), sheet.glyphs.end(), [](auto& a, auto& b) { return a.ch < b.ch; });
  ASSERT_TRUE(LoadFonts(17, {sheet}, blocks).ok);
  Bundle("DejaVuSans.ttf", "DejaVuSans.ttf");
  const int ttf = Font_AddFromFile("DejaVuSans.ttf", 12, false, false, 32, 127);
  ASSERT_GE(ttf, 0);
  ASSERT_GT(Font_Get(ttf)->FindGlyph('V')->pairCount, 0);   // DejaVu kerns "AV"
  struct Case {
    const char* name;
    std::function<void()> draw;
  };
  const char* line = "AV AZV\nVA";   // Z falls back to 9647 in the sheet font
  const Case cases[] = {
      {"plain", [&] { Text_Draw(4, 4, line, -1, -1); }},
      {"plain centred", [&] { Text_SetHalign(1); Text_Draw(80, 4, line, -1, -1); Text_SetHalign(0); }},
      {"colour", [&] { Text_DrawColour(4, 30, line, -1, -1, 0x0000FF, 0x00FF00, 0xFF0000, 0xFFFFFF, 1); }},
      {"transformed", [&] { Text_DrawTransformed(4, 60, line, -1, -1, 2, 1.5f, 0); }},
      {"turned", [&] { Text_DrawTransformed(40, 60, line, -1, -1, 1, 1, 30); }},
      {"transformed colour",
       [&] {
         Text_DrawTransformedColour(4, 90, line, -1, -1, 1.5f, 1, 10, 0xFF00FF, 0xFFFF00, 0x00FFFF, 0x808080, 0.75f);
       }},
      {"measured", [&] { Text_Draw(4 + Text_Width(line, -1), 4, "AV", -1, -1); }},
  };
  for (int font : {0, ttf}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (font == 0 ? " sheet" : " TrueType"));
      Text_SetFont(font);
      const std::vector<uint8_t> looked = Frame(c.draw);
      ASSERT_NE(Font_Get(font)->kept, nullptr);
      const std::vector<uint8_t> kept = Frame(c.draw);
      EXPECT_GT(Lit(looked), 20u);
      EXPECT_TRUE(looked == kept);
    }
  }
}

// A small cache: the line's glyphs are pushed out by 200 others and rendered again in other
// cells when the line comes back; a run kept from before would draw the cells' new glyphs.
TEST_F(FontKept, GlyphsPushedOutOfTheCacheAreLookedUpAgain) {
  Bundle("DejaVuSans.ttf", "DejaVuSans.ttf");
  LoadEmptyGame();
  Font_SetCacheTextureSize(64);
  const int small = Font_AddFromFile("DejaVuSans.ttf", 7, false, false, 32, 127);
  ASSERT_GE(small, 0);
  Text_SetFont(small);
  auto line = [] { Text_Draw(2, 2, "Kept glyphs", -1, -1); };
  std::string others;
  for (uint32_t c = 0x100; c < 0x1C8; ++c) {
    char buf[8];
    char* p = buf;
    UTF8_Encode(&p, c);
    others.append(buf, p);
    if (c % 20 == 19) others += '\n';
  }
  // The first frames may render a glyph again as the cells grow; the line is kept by the third.
  const std::vector<uint8_t> first = Frame(line);
  EXPECT_TRUE(Frame(line) == first);
  EXPECT_TRUE(Frame(line) == first);
  Frame([&] { Text_Draw(2, 2, others.c_str(), -1, -1); });
  const FontGlyph* k = nullptr;
  for (int i = 0; i < Font_Get(small)->glyphCount; ++i)
    if (Font_Get(small)->glyphs[i]->ch == 'K') k = Font_Get(small)->glyphs[i];
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(k->x, -1);   // pushed out
  EXPECT_TRUE(Frame(line) == first);
  EXPECT_GE(k->x, 0);   // rendered again
  EXPECT_TRUE(Frame(line) == first);
}

// The cache's flush before reusing a cell this frame drew from reads the cells' marks: a kept
// draw marks them as its lookups did.
TEST_F(FontKept, KeptDrawsMarkTheirCellsUsedThisFrame) {
  Bundle("DejaVuSans.ttf", "DejaVuSans.ttf");
  LoadEmptyGame();
  const int ttf = Font_AddFromFile("DejaVuSans.ttf", 12, false, false, 32, 127);
  ASSERT_GE(ttf, 0);
  CFontQd* f = Font_Get(ttf);
  Text_SetFont(ttf);
  auto draw = [] { Text_DrawColour(2, 2, "Marked cells", -1, -1, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 1); };
  Frame(draw);   // looked up and kept
  const int32_t looked = s_frame;
  Frame(draw);   // kept
  ASSERT_NE(f->kept, nullptr);
  int marked = 0;
  for (const char* c = "Marked cells"; *c; ++c) {
    if (*c == ' ') continue;
    for (int i = 0; i < f->glyphCount; ++i) {
      if (f->glyphs[i]->ch != static_cast<uint8_t>(*c)) continue;
      ASSERT_NE(f->cells[i], nullptr) << *c;
      marked += f->cells[i]->lastUsed == looked + 1;
    }
  }
  EXPECT_EQ(marked, 11);
}

}  // namespace
