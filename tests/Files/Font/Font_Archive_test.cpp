// Archive fonts: FONT records of both layouts, the table's indices and names, glyph and
// kerning lookups with the fall-back glyph, the measures, the default font and bad records.
#include "tests/Files/Font/FontFixture.h"

#include "Files/Archive/Archive_ChunkLoader.h"
#include "Files/Graphics/Graphics_TexturePages.h"

using namespace fonttest;
using kvarchive::FontDesc;
using kvarchive::FontGlyphDesc;

namespace {

// The advance doubles as the glyph's width. Each kerning pair holds the preceding character and
// the amount, so a pair for "AV" belongs on the V.
FontGlyphDesc G(uint16_t ch, int16_t shift, int16_t h = 10, std::vector<std::pair<int16_t, int16_t>> kern = {}) {
  FontGlyphDesc g;
  g.ch = ch;
  g.shift = shift;
  g.w = shift;
  g.h = h;
  g.kerning = std::move(kern);
  return g;
}

// The face name differs from the record name on purpose of checking: the loaded font's name field
// comes from the first, while the table's lookups go by the second.
FontDesc Named(const char* name, std::vector<FontGlyphDesc> glyphs = {}) {
  FontDesc f;
  f.name = name;
  f.faceName = std::string(name) + " face";
  f.glyphs = std::move(glyphs);
  return f;
}

// Adds nothing to FontTest but a suite name of its own; every test starts with a fresh device and
// an initialised font table.
class FontArchive : public FontTest {};

TEST_F(FontArchive, RecordsOfBothLayoutsFillTheFontAndTheTableKeepsSlotsAndNames) {
  // 15 exercises the old record layout and 17 the new one, from the same descriptions.
  for (uint8_t version : {uint8_t{15}, uint8_t{17}}) {
    SCOPED_TRACE(version);
    FontDesc a = Named("fnt_a", {G('A', 7), G('B', 8, 13)});
    a.size = -12;
    a.bold = true;
    a.first = 32;
    a.charset = 1;
    a.antialiasByte = 3;
    a.last = 127;
    a.scaleX = 1.5f;
    a.scaleY = 0.5f;
    a.ascenderOffset = 3;
    a.sdfSpread = 4;
    FontDesc b = Named("fnt_b");
    b.first = 65;
    b.sdfSpread = 0;
    // An absent record still takes up slot 1, which is what pushes fnt_b to index 2.
    FontDesc gap;
    gap.absent = true;
    ASSERT_TRUE(LoadFonts(version, {a, gap, b, Named("fnt_a")}).ok);
    ASSERT_EQ(Font_Count(), 4);
    CFontQd* f = Font_Get(0);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->name, "fnt_a face");
    EXPECT_EQ(f->bold, 1);
    EXPECT_EQ(f->first, 32);
    EXPECT_EQ(f->charset, 1);
    // The byte 3 written above is expected to load as 2.
    EXPECT_EQ(f->antialias, 2);
    EXPECT_EQ(f->last, 127);
    EXPECT_EQ(f->glyphCount, 2);
    // The larger of the two glyph heights, 10 and 13.
    EXPECT_EQ(f->tallest, 13);
    if (version >= 17) {
      EXPECT_EQ(f->size, 12.0f);          // a negative size is taken as its magnitude
      EXPECT_EQ(f->ascenderOffset, 3);
      EXPECT_TRUE(f->IsSdf());
      EXPECT_EQ(f->sdfSpread, 4);
      EXPECT_FALSE(Font_Get(2)->IsSdf());
    } else {
      EXPECT_EQ(f->size, -12.0f);         // the old layout's integer size is taken as it is
      EXPECT_EQ(f->ascenderOffset, 0);
      EXPECT_FALSE(f->IsSdf());
      // The old layout does not deliver the spread of 4 set above, so the default applies.
      EXPECT_EQ(f->sdfSpread, Font_DefaultSpread());
    }
    EXPECT_EQ(Font_Get(2)->charset, 0);
    EXPECT_EQ(Font_Get(2)->antialias, 0);
    // Measures: 7 x 1.5 = 10.5 -> 10, then 8 x 1.5 + 10 = 22; tallest 13 x 0.5 -> 6.
    const uint32_t ab[] = {'A', 'B', 0};
    EXPECT_EQ(f->MeasureLine(ab, 0), 22);
    EXPECT_EQ(f->LineHeight(), 6);
    // Unlike MeasureLine, the run keeps its fractions: 23.5 rather than 22. The extra 1.0 counts
    // once for two glyphs.
    EXPECT_FLOAT_EQ(f->MeasureRun(ab, 2, 1.0f), 10.5f + 12.0f + 1.0f);
    // The empty slot keeps the others' indices; the first of two equal names wins.
    EXPECT_FALSE(Font_IsValid(1));
    EXPECT_STREQ(Font_GetName(1), "<undefined>");
    EXPECT_STREQ(Font_GetName(2), "fnt_b");
    EXPECT_EQ(Font_Find("fnt_a"), 0);
    EXPECT_EQ(Font_Find("fnt_b"), 2);
    EXPECT_EQ(Font_Find("FNT_B"), -1);
    // Removing slot 0 leaves the other indices alone, so the duplicate name is then found at slot
    // 3. A second removal of the same slot reports false.
    EXPECT_TRUE(Font_Remove(0));
    EXPECT_FALSE(Font_Remove(0));
    EXPECT_EQ(Font_Find("fnt_a"), 3);
    // Clears the table before the next version loads, or the count of 4 would not hold.
    UnloadGameData();
  }
}

TEST_F(FontArchive, AMissingCharacterFallsBackTo9647OrIsSkippedAndKerningFollowsThePreviousGlyph) {
  // The two fonts differ only in glyph 9647, so any difference in the lookups comes from the
  // fall-back.
  FontDesc with = Named("with", {G('A', 7), G('V', 8, 10, {{'A', -2}}), G(9647, 5)});
  FontDesc without = Named("without", {G('A', 7), G('V', 8, 10, {{'A', -2}})});
  ASSERT_TRUE(LoadFonts(17, {with, without}).ok);
  CFontQd* f = Font_Get(0);
  EXPECT_EQ(f->FindGlyph('Z')->ch, 9647);
  EXPECT_EQ(Font_Get(1)->FindGlyph('Z'), nullptr);
  EXPECT_EQ(Font_Get(1)->FindGlyph(9647), nullptr);
  EXPECT_EQ(f->FindGlyph(0x1F600)->ch, 9647);   // beyond 16 bits: never a match
  // The previous character goes in as a code and the current one as its glyph, which holds the
  // pairs.
  const FontKerningPair* k = f->FindKerning('A', f->FindGlyph('V'));
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(k->amount, -2);
  EXPECT_EQ(f->FindKerning('V', f->FindGlyph('V')), nullptr);
  // A missing character with no fall-back adds nothing to a line.
  const uint32_t azv[] = {'A', 'Z', 'V', 0};
  // 7 + 8 = 15: Z has no width, and the -2 for A before V does not appear with Z between them.
  EXPECT_EQ(Font_Get(1)->MeasureLine(azv, 0), 15);
  // The fall-back glyph stands in for Z, so 7 + 5 + 8 = 20.
  EXPECT_EQ(f->MeasureLine(azv, 0), 20);
}

TEST_F(FontArchive, BadRecordsStopTheLoadNamingFontTheFieldAndTheOffset) {
  struct Case {
    const char* name;
    int32_t glyphOffset;
    const char* field;
  };
  const Case cases[] = {{"glyph offset past the end", 0x7FFFFFF0, "glyph offset at offset 2147483632"},
                        {"odd glyph offset", 17, "glyph offset at offset 17"},
                        {"glyph offset 0", 0, "glyph offset at offset 0"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FontDesc f = Named("bad", {G('A', 7), G('B', 8)});
    // Replaces the glyph offset in the record; the expected messages print it in decimal, so
    // 0x7FFFFFF0 appears as 2147483632.
    f.forceGlyphOffset = c.glyphOffset;
    ArchiveStatus st = LoadFonts(17, {f});
    EXPECT_FALSE(st.ok);
    EXPECT_EQ(st.exitCode, 1);
    EXPECT_NE(st.message.find("FONT font 0"), std::string::npos) << st.message;
    EXPECT_NE(st.message.find(c.field), std::string::npos) << st.message;
    // Each case needs its own clean load, as a refused archive is still the current one.
    UnloadGameData();
  }
  // Kerning pairs running past the image are refused too: the last glyph claims 30000 pairs.
  kvarchive::ArchiveWriter w;
  kvarchive::Gen8Desc g;
  g.version = 17;
  w.AddGen8(g);
  const int font = kvarchive::AddFont(w, {Named("pairs", {G('A', 7)})}, -1);
  // A reference, so the edits below reach the bytes that Load finishes into the image.
  std::vector<uint8_t>& body = w.Body(font).MutableData();
  // With one glyph and no pairs, the chunk's last two bytes are that glyph's pair count. It is
  // little-endian, so 0x30 then 0x75 reads as 0x7530, which is 30000.
  body[body.size() - 2] = 0x30;
  body[body.size() - 1] = 0x75;
  ArchiveStatus st = Load(w);
  EXPECT_FALSE(st.ok);
  EXPECT_NE(st.message.find("glyph kerning pairs"), std::string::npos) << st.message;
}

TEST_F(FontArchive, AnEmptyChunkLeavesEveryIndexInvalidAndTextUsesTheBuiltinDefault) {
  ASSERT_TRUE(LoadFonts(17, {}).ok);
  EXPECT_EQ(Font_Count(), 0);
  EXPECT_FALSE(Font_IsValid(0));
  EXPECT_EQ(Font_Get(-1), nullptr);
  // Choosing an index with no font behind it leaves the current font at -1, which leads
  // Text_UseCurrentFont to the default.
  Text_SetFont(0);
  EXPECT_EQ(Text_GetFont(), -1);
  CFontQd* d = Text_UseCurrentFont();
  ASSERT_NE(d, nullptr);
  // One glyph for each code from 32 to 127: 127 - 32 + 1 = 96.
  EXPECT_EQ(d->glyphCount, 96);
  EXPECT_EQ(d->first, 32);
  EXPECT_EQ(d->last, 127);
  EXPECT_EQ(d->charset, 1);
  EXPECT_EQ(d->antialias, 2);
  EXPECT_EQ(d->size, 11.0f);
  ASSERT_NE(d->Entry(), nullptr);
  EXPECT_EQ(d->Entry()->sourceWidth, 256);
  EXPECT_EQ(d->Entry()->sourceHeight, 128);
  // The default font draws: "Hi" leaves lit pixels.
  BeginFrame();
  Text_Draw(10, 10, "Hi", -1, -1);
  // The queued vertices have to reach the back buffer before PaintedRows reads it.
  VertexBuilder_Flush();
  // The frame was cleared to black, so a row counts as painted once any colour channel is
  // non-zero.
  EXPECT_FALSE(PaintedRows(8, 8, 40, 40).empty());
  GR_EndFrame(false);
}

}  // namespace
