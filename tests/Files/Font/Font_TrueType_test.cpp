// TrueType fonts: font_add from the game's folder and the system folder, glyphs rendered on
// first use into the least-recently-used cache, small caches recycling within a frame,
// cells too large for the texture, and the SDF settings.
#include "tests/Files/Font/FontFixture.h"

#include <fstream>

#include "Files/Graphics/Graphics_TexturePages.h"

using namespace fonttest;

namespace {

// The glyph record without looking it up (a lookup renders it).
const FontGlyph* Peek(const CFontQd* f, uint16_t code) {
  for (int i = 0; i < f->glyphCount; ++i)
    if (f->glyphs[i]->ch == code && (i > 0 || code != 32)) return f->glyphs[i];
  return nullptr;
}

class FontTrueType : public FontTest {
 protected:
  // Text of `count` distinct characters from `first`, in lines of 20.
  static std::string Distinct(uint32_t first, int count) {
    std::string s;
    for (int i = 0; i < count; ++i) {
      char buf[8];
      char* c = buf;
      UTF8_Encode(&c, first + i);
      s.append(buf, c);
      if (i % 20 == 19) s += '\n';
    }
    return s;
  }
  std::vector<uint8_t> DrawAndRead(int font, const std::string& text) {
    Text_SetFont(font);
    BeginFrame();
    Text_Draw(2, 2, text.c_str(), -1, -1);
    VertexBuilder_Flush();
    std::vector<uint8_t> px = ReadAll(GR_D3D_GetBackBufferTexture());
    GR_EndFrame(false);
    return px;
  }
  // Pixels whose first byte is past half: how much of a white text a read-back shows.
  static size_t Lit(const std::vector<uint8_t>& px) {
    size_t lit = 0;
    for (size_t i = 0; i < px.size(); i += 4) lit += px[i] > 128;
    return lit;
  }
};

TEST_F(FontTrueType, AFontFromTheGameFolderRendersGlyphsOnFirstUse) {
  Bundle("DejaVuSans.ttf", "DejaVuSans.ttf");
  LoadEmptyGame();
  const int before = Font_Count();
  const int index = Font_AddFromFile("DejaVuSans.ttf", 16, false, false, 32, 300);
  ASSERT_EQ(index, before);
  EXPECT_STREQ(Font_GetName(index), ("__newfont" + std::to_string(index)).c_str());
  CFontQd* f = Font_Get(index);
  EXPECT_EQ(f->last, 255);
  EXPECT_EQ(f->antialias, 3);
  EXPECT_TRUE(f->HasGlyphCache());
  EXPECT_EQ(f->texelInset, 0.0f);
  EXPECT_GT(f->glyphCount, 200);
  // Kerning pairs hold the amount for (previous, this): "AV" pulls the V left.
  const FontGlyph* v = Peek(f, 'V');
  ASSERT_NE(v, nullptr);
  const FontKerningPair* k = f->FindKerning('A', v);
  ASSERT_NE(k, nullptr);
  EXPECT_LT(k->amount, 0);
  // Only drawn glyphs are rendered.
  const FontGlyph* h = Peek(f, 'H');
  EXPECT_EQ(h->x, -1);
  const std::vector<uint8_t> px = DrawAndRead(index, "H");
  EXPECT_GE(h->x, 0);
  EXPECT_GT(h->w, 0);
  EXPECT_EQ(Peek(f, 'Q')->x, -1);
  EXPECT_GT(Lit(px), 20u);
  // A first of -5 becomes 0.
  EXPECT_EQ(Font_Get(Font_AddFromFile("DejaVuSans.ttf", 8, false, false, -5, 10))->first, 0);
}

TEST_F(FontTrueType, ANameWithoutExtensionAndAMissingNameFollowTheSearchOrder) {
  Bundle("DejaVuSans.ttf", "font");
  LoadEmptyGame();
  const int index = Font_AddFromFile("font", 6, false, false, 0, 0);
  ASSERT_GE(index, 0);
  Text_SetFont(index);
  BeginFrame();
  Text_DrawTransformedColour(10, 10, "Hello", -1, -1, 1, 1, 0, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 1);
  VertexBuilder_Flush();
  EXPECT_FALSE(PaintedRows(0, 0, 160, 120).empty());
  GR_EndFrame(false);
  // The system folder is searched with ".ttf" appended.
  setenv("KV_SYSTEM_FONTS", "/usr/share/fonts/truetype", 1);
  EXPECT_GE(Font_AddFromFile("DejaVuSansMono", 10, false, false, 32, 127), 0);
  unsetenv("KV_SYSTEM_FONTS");
  const int count = Font_Count();
  console.text.clear();
  EXPECT_EQ(Font_AddFromFile("no_such_font_anywhere", 10, false, false, 32, 127), -1);
  EXPECT_EQ(Font_Count(), count);
  EXPECT_NE(console.text.find("FreeType :: unable to find font file no_such_font_anywhere\n"), std::string::npos)
      << console.text;
  // Names that climb out of the folders are not followed.
  EXPECT_EQ(Font_AddFromFile("../dejavu/DejaVuSans.ttf", 10, false, false, 32, 127), -1);
}

// A face reads its font's bytes as it renders glyphs, long after font_add read the file: a
// file changed on disk since draws as one left alone.
TEST_F(FontTrueType, AFontDrawsFromTheBytesItReadWhateverHappensToItsFileLater) {
  Bundle("DejaVuSans.ttf", "changed.ttf");
  Bundle("DejaVuSans.ttf", "kept.ttf");
  LoadEmptyGame();
  const int changed = Font_AddFromFile("changed.ttf", 16, false, false, 32, 127);
  const int kept = Font_AddFromFile("kept.ttf", 16, false, false, 32, 127);
  ASSERT_GE(changed, 0);
  ASSERT_GE(kept, 0);
  {
    std::ofstream f(dir_ / "changed.ttf", std::ios::binary | std::ios::trunc);
    f << std::string(4096, '\x5A');
  }
  const std::vector<uint8_t> a = DrawAndRead(changed, "Hg&Q");
  const std::vector<uint8_t> b = DrawAndRead(kept, "Hg&Q");
  EXPECT_TRUE(a == b);
  EXPECT_GT(Lit(a), 20u);
}

// A face added again at the same size and range takes the glyph table of the load before; it
// must hold what loading the face itself gives, and draw the same. Any other size, range or
// file content loads its own.
TEST_F(FontTrueType, AFaceAddedAgainHasTheTableAndDrawingOfAFreshLoad) {
  Bundle("DejaVuSans.ttf", "a.ttf");
  Bundle("DejaVuSans.ttf", "same.ttf");
  Bundle("DejaVuSansMono.ttf", "mono.ttf");
  LoadEmptyGame();
  const auto table = [](int index) {
    std::vector<uint8_t> out;
    const CFontQd* f = Font_Get(index);
    for (int i = 0; i < f->glyphCount; ++i) {
      const auto* g = reinterpret_cast<const uint8_t*>(f->glyphs[i]);
      out.insert(out.end(), g, g + sizeof(FontGlyph) + sizeof(FontKerningPair) * f->glyphs[i]->pairCount);
    }
    return out;
  };
  struct Case { const char* file; float size; int first, last; };
  const Case cases[] = {{"a.ttf", 16, 32, 127}, {"same.ttf", 16, 32, 127}, {"a.ttf", 17, 32, 127},
                        {"a.ttf", 16.5f, 32, 127}, {"a.ttf", 16, 64, 90}, {"mono.ttf", 16, 32, 127}};
  for (const Case& c : cases) {
    const std::string label = std::string(c.file) + "/" + std::to_string(c.size) + "/" + std::to_string(c.first);
    const int before = Font_AddFromFile(c.file, c.size, false, false, c.first, c.last);
    const int again = Font_AddFromFile(c.file, c.size, false, false, c.first, c.last);   // takes the table
    Font_AddFromFile("mono.ttf", 9, false, false, 0, 10);                                 // another face between
    const int fresh = Font_AddFromFile(c.file, c.size, false, false, c.first, c.last);   // loads it all again
    ASSERT_GE(before, 0) << label;
    ASSERT_GE(again, 0) << label;
    ASSERT_GE(fresh, 0) << label;
    EXPECT_TRUE(table(again) == table(fresh)) << label;
    EXPECT_TRUE(table(before) == table(fresh)) << label;
    EXPECT_EQ(Font_Get(again)->cache.textureWidth, Font_Get(fresh)->cache.textureWidth) << label;
    const std::vector<uint8_t> a = DrawAndRead(again, "Hg&Q AV Wa");
    const std::vector<uint8_t> b = DrawAndRead(fresh, "Hg&Q AV Wa");
    EXPECT_TRUE(a == b) << label;
  }
  // Each case's table differs from the first's: the cases would catch a table taken wrongly.
  const int base = Font_AddFromFile("a.ttf", 16, false, false, 32, 127);
  for (size_t i = 2; i < std::size(cases); ++i) {
    Font_AddFromFile("mono.ttf", 9, false, false, 0, 10);
    const int other = Font_AddFromFile(cases[i].file, cases[i].size, false, false, cases[i].first, cases[i].last);
    EXPECT_FALSE(table(base) == table(other)) << i;
  }
}

TEST_F(FontTrueType, TwoHundredGlyphsThroughASixtyFourPixelCacheDrawLikeALargeCache) {
  Bundle("DejaVuSans.ttf", "DejaVuSans.ttf");
  LoadEmptyGame();
  const std::string text = Distinct(0x100, 200);
  Font_SetCacheTextureSize(1024);
  const int large = Font_AddFromFile("DejaVuSans.ttf", 7, false, false, 32, 127);
  Font_SetCacheTextureSize(64);
  const int small = Font_AddFromFile("DejaVuSans.ttf", 7, false, false, 32, 127);
  ASSERT_GE(small, 0);
  EXPECT_EQ(Font_Get(small)->cache.textureWidth, 64);
  const std::vector<uint8_t> a = DrawAndRead(large, text);
  const uint64_t drawsBefore = DeviceDraws();
  const std::vector<uint8_t> b = DrawAndRead(small, text);
  EXPECT_LT(Font_Get(small)->cache.cellCount, 200);
  EXPECT_GT(DeviceDraws() - drawsBefore, 2u);   // cells of this frame were recycled after flushes
  EXPECT_TRUE(a == b);
  EXPECT_GT(Lit(a), 500u);
}

// Cells are laid out with their margins on the texture, whatever the cell and texture sizes:
// a glyph in a cell against the right or bottom edge would otherwise draw its border texels
// from past the edge (the sampler repeats the glyph's last column or row there).
TEST_F(FontTrueType, CellsAndTheirMarginsStayOnTheCacheTexture) {
  Bundle("DejaVuSans.ttf", "DejaVuSans.ttf");
  LoadEmptyGame();
  struct Case { int cacheSize, points; };
  const Case cases[] = {{64, 7}, {64, 9}, {128, 7}, {128, 13}, {256, 20}};
  for (const Case& c : cases) {
    Font_SetCacheTextureSize(c.cacheSize);
    const int index = Font_AddFromFile("DejaVuSans.ttf", c.points, false, false, 32, 127);
    ASSERT_GE(index, 0);
    CFontQd* f = Font_Get(index);
    BeginFrame();
    for (uint32_t ch = 0x100; ch < 0x140; ++ch) f->FindGlyph(ch);   // cells grow with the glyphs
    GR_EndFrame(false);
    const GlyphCache& gc = f->cache;
    ASSERT_GT(gc.cellCount, 0) << c.cacheSize << "/" << c.points;
    int cells = 0;
    for (const GlyphCacheCell* cell = gc.head; cell; cell = cell->next, ++cells) {
      EXPECT_GE(cell->x - gc.marginX, 0);
      EXPECT_GE(cell->y - gc.marginY, 0);
      EXPECT_LE(cell->x + gc.cellWidth + gc.marginX, gc.textureWidth) << c.cacheSize << "/" << c.points << " at " << cell->x;
      EXPECT_LE(cell->y + gc.cellHeight + gc.marginY, gc.textureHeight) << c.cacheSize << "/" << c.points << " at " << cell->y;
    }
    EXPECT_EQ(cells, gc.cellCount);
  }
}

TEST_F(FontTrueType, AGlyphLargerThanTheCacheGrowsTheTexture) {
  Bundle("DejaVuSans.ttf", "DejaVuSans.ttf");
  LoadEmptyGame();
  Font_SetCacheTextureSize(64);
  const int big = Font_AddFromFile("DejaVuSans.ttf", 400, false, false, 32, 127);
  ASSERT_GE(big, 0);
  CFontQd* f = Font_Get(big);
  Text_SetFont(big);
  BeginFrame();
  Text_Draw(-100, -200, "W", -1, -1);
  VertexBuilder_Flush();
  GR_EndFrame(false);
  EXPECT_GT(f->cache.textureWidth, 64);
  EXPECT_GE(f->cache.cellCount, 1);
  EXPECT_EQ(f->texture, f->cache.textureId);
  EXPECT_GE(f->FindGlyph('W')->x, 0);
}

// The cache texture is cleared to transparent white: read back whole, every texel outside the
// cells of the drawn glyphs is exactly that, whether it was read before the first glyph, drawn
// into first, or made anew when a large glyph grew it.
TEST_F(FontTrueType, TheCacheTextureReadsTransparentWhiteWhereNoGlyphWasDrawn) {
  Bundle("DejaVuSans.ttf", "DejaVuSans.ttf");
  LoadEmptyGame();
  struct Case { int cacheSize, points; const char* text; bool readFirst, grows; };
  const Case cases[] = {
      {64, 7, "Hi", false, false},
      {64, 7, "Hi", true, false},
      {1024, 16, "Hello", true, false},
      {64, 200, "W", false, true},
      {64, 200, "W", true, true},
  };
  for (const Case& c : cases) {
    const std::string label = std::to_string(c.cacheSize) + "/" + std::to_string(c.points) + "/" + c.text +
                              (c.readFirst ? " read first" : "");
    Font_SetCacheTextureSize(c.cacheSize);
    const int index = Font_AddFromFile("DejaVuSans.ttf", c.points, false, false, 32, 127);
    ASSERT_GE(index, 0) << label;
    CFontQd* f = Font_Get(index);
    const GlyphCache& gc = f->cache;
    const auto isClear = [](const uint8_t* p) { return p[0] == 0xFF && p[1] == 0xFF && p[2] == 0xFF && p[3] == 0; };
    if (c.readFirst) {
      const std::vector<uint8_t> before = ReadAll(gc.texture);
      size_t clear = 0;
      for (size_t i = 0; i < before.size(); i += 4) clear += isClear(&before[i]);
      EXPECT_EQ(clear, before.size() / 4) << label;
    }
    DrawAndRead(index, c.text);
    EXPECT_EQ(gc.textureWidth > c.cacheSize, c.grows) << label;
    const std::vector<uint8_t> px = ReadAll(gc.texture);
    ASSERT_EQ(px.size(), static_cast<size_t>(gc.textureWidth) * gc.textureHeight * 4) << label;
    std::vector<bool> inCell(px.size() / 4, false);
    for (const char* ch = c.text; *ch; ++ch) {
      const FontGlyph* g = Peek(f, static_cast<uint16_t>(*ch));
      ASSERT_NE(g, nullptr) << label;
      ASSERT_GE(g->x, 0) << label << " " << *ch;
      for (int y = g->y - gc.marginY; y < g->y + gc.cellHeight + gc.marginY; ++y)
        for (int x = g->x - gc.marginX; x < g->x + gc.cellWidth + gc.marginX; ++x)
          inCell[static_cast<size_t>(y) * gc.textureWidth + x] = true;
    }
    size_t strays = 0, inked = 0, cellTexels = 0;
    for (size_t i = 0; i < inCell.size(); ++i) {
      const uint8_t* p = &px[i * 4];
      if (!inCell[i]) {
        strays += !isClear(p);
        continue;
      }
      ++cellTexels;
      EXPECT_TRUE(p[0] == 0xFF && p[1] == 0xFF && p[2] == 0xFF) << label << " texel " << i;
      inked += p[3] > 0;
    }
    EXPECT_EQ(strays, 0u) << label;
    EXPECT_GT(inked, 0u) << label;
    EXPECT_GT(cellTexels - inked, 0u) << label;   // a cell's margins stay clear
  }
}

// Text drawn through a cache whose clear was written whole at once (the plain path) and through
// one whose clear is written only where cells go leaves the same bytes on the back buffer and
// on the cache texture.
TEST_F(FontTrueType, TextDrawsTheSameWhetherTheCacheClearIsWrittenWholeOrWhereCellsGo) {
  Bundle("DejaVuSans.ttf", "DejaVuSans.ttf");
  LoadEmptyGame();
  struct Case { int cacheSize, points; bool sdf; const char* text; };
  const Case cases[] = {{1024, 16, false, "Text from a TrueType font"},
                        {1024, 16, true, "Sharp at any size"},
                        {64, 7, false, "Hello, world\nSecond line"},
                        {64, 200, false, "W"}};
  for (const Case& c : cases) {
    const std::string label = std::to_string(c.cacheSize) + "/" + std::to_string(c.points) + "/" + c.text;
    std::vector<uint8_t> screen[2], cache[2];
    for (int whole = 0; whole < 2; ++whole) {
      Font_SetCacheTextureSize(c.cacheSize);
      const int index = Font_AddFromFile("DejaVuSans.ttf", c.points, false, false, 32, 127);
      ASSERT_GE(index, 0) << label;
      CFontQd* f = Font_Get(index);
      if (c.sdf) f->SetSdfEnabled(true);
      if (whole) {
        GR_D3D_TexturePixels(f->cache.texture);
        ASSERT_EQ(f->cache.texture->unfilledCount, 0) << label;
      }
      screen[whole] = DrawAndRead(index, c.text);
      cache[whole] = ReadAll(f->cache.texture);
    }
    EXPECT_TRUE(screen[0] == screen[1]) << label;
    EXPECT_TRUE(cache[0] == cache[1]) << label;
  }
}

TEST_F(FontTrueType, SdfSettingsRebuildTheCacheOnlyWhenTheyChange) {
  Bundle("DejaVuSans.ttf", "DejaVuSans.ttf");
  LoadEmptyGame();
  const int index = Font_AddFromFile("DejaVuSans.ttf", 16, false, false, 32, 127);
  CFontQd* f = Font_Get(index);
  DrawAndRead(index, "Hi");
  const FontGlyph* h = f->FindGlyph('H');
  ASSERT_GE(h->x, 0);
  f->SetSdfEnabled(true);
  EXPECT_TRUE(f->IsSdf());
  EXPECT_EQ(h->x, -1);   // the cache was rebuilt
  DrawAndRead(index, "Hi");
  ASSERT_GE(h->x, 0);
  f->SetSdfEnabled(true);
  EXPECT_GE(h->x, 0);    // enabling twice rebuilds once
  f->SetSdfSpread(f->sdfSpread);
  EXPECT_GE(h->x, 0);
  f->SetSdfSpread(12);
  EXPECT_EQ(h->x, -1);
  EXPECT_EQ(f->sdfSpread, 12);
  // Drawing sets FreeType's spread to the font's and renders distance fields.
  const std::vector<uint8_t> px = DrawAndRead(index, "Hi");
  EXPECT_EQ(Font_DefaultSpread(), 12);
  EXPECT_GE(h->x, 0);
  size_t lit = 0;
  for (size_t i = 0; i < px.size(); i += 4) lit += px[i] > 0;
  EXPECT_GT(lit, 20u);
}

}  // namespace
