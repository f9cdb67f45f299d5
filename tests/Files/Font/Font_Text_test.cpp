// Text: line splitting (breaks, wrapping, the "unable to fit" stop), placement by the
// alignments read back from the device, measuring, corner ids, and text-item layout.
#include <cstdarg>

#include "tests/Files/Font/FontFixture.h"

using namespace fonttest;

namespace {

// Reads the line as zero-terminated 32-bit characters and copies it, so the result stays valid
// when the list is split again or destroyed.
std::u32string LineText(const TextLine& l) { return std::u32string(reinterpret_cast<const char32_t*>(l.text)); }
// Splits into a list of its own and copies the lines out before that list goes. A width of -1
// means no wrapping.
std::vector<std::u32string> Lines(const char* text, int width) {
  TStringList list;
  Text_SplitLines(text, width, &list);
  std::vector<std::u32string> out;
  for (const TextLine& l : list.lines) out.push_back(LineText(l));
  return out;
}

class FontText : public FontTest {
 protected:
  // 'A': a 4 x 10 block at (2, 2) of the sheet, advance 5; the line height is 10.
  void LoadBlockFont() {
    const std::vector<Block> blocks = {{'A', 2, 2, 4, 10, 5, 0}};
    ASSERT_TRUE(LoadFonts(17, {SheetFont(blocks)}, blocks).ok);
    Text_SetFont(0);
    // The row numbers expected by the tests below are worked out from this height.
    ASSERT_EQ(Font_Get(0)->LineHeight(), 10);
  }
};

TEST_F(FontText, SplittingAtBreaksPairsCrLfAndWrapsAtSpaces) {
  LetterFont();
  struct Case {
    const char* name;
    const char* text;
    int width;
    std::vector<std::u32string> lines;
  };
  // Two different break characters in a row count as one break, the same one twice as two with an
  // empty line between. LetterFont's letters advance 6, so a width of 30 holds five; the
  // eight-letter word needs 48 and gets a line to itself.
  const Case cases[] = {
      {"CR LF", "A\r\nB", -1, {U"A", U"B"}},
      {"LF CR", "A\n\rB", -1, {U"A", U"B"}},
      {"CR CR", "A\r\rB", -1, {U"A", U"", U"B"}},
      {"LF LF", "A\n\nB", -1, {U"A", U"", U"B"}},
      {"CR LF LF: the pair is used up", "A\r\n\nB", -1, {U"A", U"", U"B"}},
      {"a final break makes no line", "A\n", -1, {U"A"}},
      {"CR LF wrapped", "A\r\nB", 100, {U"A", U"B"}},
      {"LF CR wrapped", "A\n\rB", 100, {U"A", U"B"}},
      {"CR CR wrapped", "A\r\rB", 100, {U"A", U"", U"B"}},
      {"two words at five characters", "aaa bbb", 30, {U"aaa", U"bbb"}},
      {"trailing spaces go before the cut", "aaa   bbb", 30, {U"aaa", U"bbb"}},
      {"a long word overflows", "ab abcdefgh ab", 30, {U"ab", U"abcdefgh", U"ab"}},
      {"empty", "", 30, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Lines(c.text, c.width), c.lines);
  }
  // One list split again and again (as the draw calls keep theirs) holds each text's lines
  // alone, its buffer grown when a longer text comes: forwards, then backwards.
  const std::string longer(300, 'a');
  const Case more[] = {{"long after short", longer.c_str(), -1, {std::u32string(300, U'a')}},
                       {"short after long", "A", -1, {U"A"}}};
  // The order matters. Forwards, the 300-letter text follows the empty one and "A" follows it, so
  // leftovers of a long line would show. Backwards, the empty text comes right after the long one
  // and must leave no lines.
  TStringList kept;
  for (int pass = 0; pass < 2; ++pass) {
    for (size_t i = 0; i < std::size(cases) + std::size(more); ++i) {
      const size_t at = pass == 0 ? i : std::size(cases) + std::size(more) - 1 - i;
      // Treats the two arrays as one sequence: positions past the end of cases continue in more.
      const Case& c = at < std::size(cases) ? cases[at] : more[at - std::size(cases)];
      SCOPED_TRACE(testing::Message() << "kept list, pass " << pass << ": " << c.name);
      Text_SplitLines(c.text, c.width, &kept);
      std::vector<std::u32string> got;
      for (const TextLine& l : kept.lines) got.push_back(LineText(l));
      EXPECT_EQ(got, c.lines);
    }
  }
}

// Differs from the long word above, which overflows because its single letters still fit. Here one
// letter (6) is wider than the width (3), so the split gives up and returns no lines at all, even
// for text with a break in it.
TEST_F(FontText, ACharacterWiderThanTheWidthStopsTheSplitWithItsMessage) {
  LetterFont();
  gfxtest::CaptureConsole out;
  tagIConsole* saved = g_OutputConsole;
  g_OutputConsole = &out;
  EXPECT_TRUE(Lines("abc", 3).empty());
  EXPECT_EQ(Lines("ab\nabc", 3).size(), 0u);
  // Restored before the checks because out is a local object and the global pointer must not
  // outlive it.
  g_OutputConsole = saved;
  EXPECT_NE(out.text.find("string \"abc\" with width 3 - unable to fit\ncallstack - \n"), std::string::npos) << out.text;
  // Nothing is drawn and nothing measured.
  EXPECT_EQ(Text_Height("abc", -1, 3), 0);
}

TEST_F(FontText, MeasuresFollowTheLinesAndTheSeparation) {
  LetterFont();
  EXPECT_EQ(Text_Width("", -1), 0);
  EXPECT_EQ(Text_Height("", -1, -1), 0);
  // The widest line counts: four letters of 6.
  EXPECT_EQ(Text_Width("ab\nabcd", -1), 24);
  EXPECT_EQ(Text_Height("a\nb\nc", -1, -1), 30);
  // A given separation replaces the line height between lines, but the last line still adds its
  // full height: 2 * 4 + 10 = 18. With -1 the line height is the separation, which gives 30 above.
  EXPECT_EQ(Text_Height("a\nb\nc", 4, -1), 18);
  EXPECT_EQ(Text_Width("aaa bbb", 30), 18);
}

TEST_F(FontText, VerticalAlignmentMovesThreeLinesByTheIntegerHalvesReadBack) {
  LoadBlockFont();
  struct Case {
    const char* name;
    int valign;
    bool colour;
    int top;
  };
  // Three lines, line height 10, separation 12, drawn at y = 60.
  const Case cases[] = {{"top", 0, false, 60},   {"middle", 1, false, 43}, {"bottom", 2, false, 26},
                        {"middle colour", 1, true, 42}, {"bottom colour", 2, true, 24}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Text_SetValign(c.valign);
    BeginFrame();
    if (c.colour) Text_DrawColour(20, 60, "A\nA\nA", 12, -1, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 1.0f);
    else Text_Draw(20, 60, "A\nA\nA", 12, -1);
    VertexBuilder_Flush();
    const std::vector<int> rows = PaintedRows(0, 0, 160, 120);
    // Three blocks of ten rows. The separation of 12 leaves two black rows between them, so
    // rows[10] is the first row of the second line.
    ASSERT_EQ(rows.size(), 30u);
    EXPECT_EQ(rows.front(), c.top);
    EXPECT_EQ(rows[10], c.top + 12);
    EXPECT_EQ(rows.back(), c.top + 24 + 9);
    GR_EndFrame(false);
  }
}

TEST_F(FontText, HorizontalAlignmentAndAZeroSeparationOfTheColourForm) {
  LoadBlockFont();
  Text_SetHalign(1);
  BeginFrame();
  Text_Draw(40, 10, "AA", -1, -1);   // width 10: starts 5 to the left
  VertexBuilder_Flush();
  D3DTexture* back = GR_D3D_GetBackBufferTexture();
  // The blocks cover columns 35 to 38 and 40 to 43; column 39 is the gap left by an advance of 5
  // over a block 4 wide.
  EXPECT_EQ(PixelAt(back, 34, 12), 0xFF000000u);
  EXPECT_EQ(PixelAt(back, 35, 12), 0xFFFFFFFFu);
  EXPECT_EQ(PixelAt(back, 38, 12), 0xFFFFFFFFu);
  EXPECT_EQ(PixelAt(back, 39, 12), 0xFF000000u);
  EXPECT_EQ(PixelAt(back, 40, 12), 0xFFFFFFFFu);
  GR_EndFrame(false);
  // Separation 0 of the colour form puts every line on one baseline.
  Text_SetHalign(0);
  BeginFrame();
  Text_DrawColour(20, 60, "A\nA", 0, -1, 0xFF, 0xFF, 0xFF, 0xFF, 1.0f);
  VertexBuilder_Flush();
  EXPECT_EQ(PaintedRows(0, 0, 160, 120).size(), 10u);
  EXPECT_EQ(PixelAt(back, 21, 62), 0xFF0000FFu);
  GR_EndFrame(false);
}

TEST_F(FontText, TransformedFormsAlignLinesByTheirWidth) {
  LoadBlockFont();
  // "AA" is 10 wide (blocks at 0..4 and 5..9 from its start): left, centre and right of x = 60,
  // in both transformed forms, unscaled and at twice the size.
  struct Case {
    int halign;
    bool colour;
    float scale;
    int left;   // first painted column
  };
  // The left edge is 60 less the scaled width times halign / 2: at twice the size, 60 - 10 = 50
  // centred and 60 - 20 = 40 right-aligned.
  const Case cases[] = {{0, false, 1, 60}, {1, false, 1, 55}, {2, false, 1, 50}, {0, true, 1, 60},
                        {1, true, 1, 55},  {2, true, 1, 50},  {1, true, 2, 50},  {2, true, 2, 40}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "halign " << c.halign << (c.colour ? ", colour form" : "") << ", scale " << c.scale);
    Text_SetHalign(c.halign);
    BeginFrame();
    if (c.colour) Text_DrawTransformedColour(60, 20, "AA", -1, -1, c.scale, c.scale, 0, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 1);
    else Text_DrawTransformed(60, 20, "AA", -1, -1, c.scale, c.scale, 0);
    VertexBuilder_Flush();
    D3DTexture* back = GR_D3D_GetBackBufferTexture();
    const int y = 20 + static_cast<int>(2 * c.scale), width = static_cast<int>(10 * c.scale);
    EXPECT_EQ(PixelAt(back, c.left - 1, y), 0xFF000000u);
    EXPECT_EQ(PixelAt(back, c.left, y), 0xFFFFFFFFu);
    // The last painted column lies one scaled gap short of the full width: left + 8 unscaled, left
    // + 17 at twice the size.
    EXPECT_EQ(PixelAt(back, c.left + width - static_cast<int>(c.scale) - 1, y), 0xFFFFFFFFu);
    EXPECT_EQ(PixelAt(back, c.left + width, y), 0xFF000000u);
    GR_EndFrame(false);
  }
  Text_SetHalign(0);
}

TEST_F(FontText, AGradientRunsAcrossTheLine) {
  LoadBlockFont();
  // From red to blue across "AA": the first glyph is the red end, the second the blue one.
  BeginFrame();
  Text_DrawColour(20, 20, "AA", -1, -1, 0x0000FF, 0xFF0000, 0xFF0000, 0x0000FF, 1.0f);
  VertexBuilder_Flush();
  D3DTexture* back = GR_D3D_GetBackBufferTexture();
  // Columns 20 and 28 are the outermost painted ones. The first and fourth colours belong to the
  // left end, the second and third to the right. Red is the low byte, and the channels are only
  // compared because the colours are blended across the line.
  const uint32_t left = PixelAt(back, 20, 25), right = PixelAt(back, 28, 25);
  EXPECT_GT(left & 0xFF, (left >> 16) & 0xFF);
  EXPECT_GT((right >> 16) & 0xFF, right & 0xFF);
  GR_EndFrame(false);
}

TEST_F(FontText, TransformedTextTurnsAndScalesAndDrawsTheSameUnturned) {
  LoadBlockFont();
  BeginFrame();
  Text_DrawTransformed(20, 20, "A", -1, -1, 2, 2, 0);
  VertexBuilder_Flush();
  const std::vector<int> rows = PaintedRows(0, 0, 160, 120);
  ASSERT_EQ(rows.size(), 20u);
  EXPECT_EQ(rows.front(), 20);
  GR_EndFrame(false);
  // A quarter turn: the 4 x 10 block lies on its side, to the right of and above the start.
  BeginFrame();
  Text_DrawTransformed(40, 60, "A", -1, -1, 1, 1, 90);
  VertexBuilder_Flush();
  const std::vector<int> turned = PaintedRows(0, 0, 160, 120);
  // The turned block is 4 rows high, but its edges may touch a fifth, so ranges are checked
  // instead of exact rows.
  ASSERT_GE(turned.size(), 4u);
  ASSERT_LE(turned.size(), 5u);
  EXPECT_LE(turned.back(), 61);
  EXPECT_GE(turned.front(), 54);
  int wide = 0;
  // Counts the painted columns one row below the top edge, away from the uncertain border row;
  // nearly the full 10 must be lit.
  for (int x = 0; x < 160; ++x) wide += PixelAt(GR_D3D_GetBackBufferTexture(), x, turned.front() + 1) != 0xFF000000u;
  EXPECT_GE(wide, 9);
  GR_EndFrame(false);
}

// ---- text items ----------------------------------------------------------------------------
struct Item {
  TStringList list;
  // Starts at -1, a value that none of the layouts below gives, so a result that was not written
  // would be noticed.
  float widest = -1, total = -1;
};
void Layout(Item* it, const char* text, int fw, int fh, int align, bool wrap, float ls = 0, float ps = 0) {
  Text_LayoutItem(text, &it->list, fw, fh, align, wrap, 0, ls, ps, &it->widest, &it->total);
}

TEST_F(FontText, TextItemsSplitParagraphsWrapWordsAndSpaceLines) {
  LetterFont();
  Item a;
  Layout(&a, "aa\r\n\nbb", 100, 100, 0, false, 2, 5);
  // Unlike Text_SplitLines, the item layout drops the empty line between the two breaks.
  ASSERT_EQ(a.list.Count(), 2);
  EXPECT_EQ(LineText(a.list.lines[1]), U"bb");
  // Line height 10 plus line spacing 2. The paragraph spacing of 5 is not added, as the first line
  // does not count as the end of a paragraph here.
  EXPECT_EQ(a.list.lines[1].y, 12);
  EXPECT_EQ(a.list.lines[0].lastInParagraph, 0);   // without wrapping only the text's last line
  EXPECT_EQ(a.list.lines[1].lastInParagraph, 1);
  EXPECT_EQ(a.total, 22);
  Item b;
  Layout(&b, "aa  bb", 100, 100, 0, true);
  ASSERT_EQ(b.list.Count(), 1);
  // The run of two spaces between the words shrinks to one, which makes five characters of 6.
  EXPECT_EQ(LineText(b.list.lines[0]), U"aa bb");
  EXPECT_EQ(b.list.lines[0].width, 30);
  Item c;
  Layout(&c, "aaaaaaaaaa   b", 30, 100, 0, true);   // one space of the run stays before b
  ASSERT_EQ(c.list.Count(), 2);
  EXPECT_EQ(c.list.lines[0].width, 60);
  EXPECT_EQ(c.list.lines[0].words, 1);
  EXPECT_EQ(LineText(c.list.lines[1]), U" b");
  EXPECT_EQ(c.widest, 60);
  Item e;
  Layout(&e, "", 30, 100, 0, true, 2, 5);
  EXPECT_EQ(e.list.Count(), 0);
  EXPECT_EQ(e.widest, 0);
  // With no lines to add up, what remains is the spacing taken off the end: -(2 + 5).
  EXPECT_EQ(e.total, -7);
}

TEST_F(FontText, TextItemsJustifyAllButLastLinesAndAlignOnlyWhenWrapping) {
  LetterFont();
  Item j;
  Layout(&j, "aa bb cc dd", 40, 100, 3, true);
  ASSERT_EQ(j.list.Count(), 2);
  EXPECT_EQ(j.list.lines[0].width, 30);
  // "aa bb" takes 30 and " cc" would make it 48, over the 40 allowed. The 10 left over goes to the
  // line's single blank, while width keeps the unstretched 30.
  EXPECT_EQ(j.list.lines[0].extraPerBlank, 10);
  EXPECT_EQ(j.list.lines[1].extraPerBlank, 0);
  Item m;
  Layout(&m, "aa", 40, 100, 0x101, true);
  EXPECT_EQ(m.list.lines[0].y, 45);   // (100 - 10) / 2
  EXPECT_EQ(m.list.lines[0].x, 14);   // (40 - 12) / 2
  Item n;
  Layout(&n, "aa\nbbbb", 40, 100, 0x202, false);
  EXPECT_EQ(n.list.lines[0].y, 0);    // vertical alignment needs wrapping
  // 24 - 12 = 12; measured against the frame's width of 40 it would be 28.
  EXPECT_EQ(n.list.lines[0].x, 12);   // right against the widest line (24)
}

}  // namespace
