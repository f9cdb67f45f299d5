// Text items in frames: paragraphs, word wrapping, line and paragraph spacing, alignment and
// justification, and drawing the laid-out lines with character spacing.
#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "Files/Font/Font_Main.h"
#include "Files/Graphics/Graphics_DrawState.h"
#include "Files/Graphics/Graphics_Text.h"

namespace {
// Lays out a text item in a frame and draws the result. Text_LayoutItem decodes the text into the
// list's buffer, cuts it into paragraphs at line breaks, turns each paragraph into lines and then
// shifts the lines for alignment. The lines point into that one buffer and end at zeros written
// over breaks and spaces, so they are valid only until the list is cleared. Text_DrawItemLines
// expects the character spacing and current font that the layout was measured with.
bool IsCrLf(uint32_t c) { return c == 13 || c == 10; }

// `y` is the top of the next line. Add moves it on by line height plus line spacing, so after the
// last line it runs one spacing too far, which Text_LayoutItem takes off the total.
struct Layout {
  TStringList* list;
  CFontQd* font;
  float h, lineSpacing, y = 0, widest = 0;
  void Add(uint32_t start, float width, int32_t words) {
    TextLine l;
    l.text = list->buffer + start;
    l.y = y;
    l.width = width;
    l.words = words;
    list->lines.push_back(l);
    widest = std::max(widest, width);
    y += h + lineSpacing;
  }
};

// Cuts the run of spaces at `at` down to one by moving the rest of the paragraph left.
void SqueezeSpaces(uint32_t* b, uint32_t at, uint32_t* end) {
  uint32_t r = 0;
  while (at + r < *end && b[at + r] == 32) ++r;
  if (r <= 1) return;
  // The ranges may overlap, hence memmove. With three spaces the text moves left by two, `*end`
  // drops by two and the two slots left over are zeroed, so the shortened paragraph still ends in
  // a zero.
  std::memmove(b + at + 1, b + at + r, sizeof(uint32_t) * (*end - at - r));
  const uint32_t oldEnd = *end;
  *end -= r - 1;
  std::fill(b + *end, b + oldEnd, 0u);
}

void WrapParagraph(Layout& lay, uint32_t start, uint32_t end, int frameWidth, float cs, float paragraphSpacing) {
  uint32_t* b = lay.list->buffer;
  uint32_t p = start;
  while (p < end && b[p] == 32) ++p;
  if (p == end) {
    // A paragraph without words makes no line but still takes up the height of one.
    lay.y += lay.h + lay.lineSpacing + paragraphSpacing;
    return;
  }
  const size_t firstLine = lay.list->lines.size();
  const float sw = static_cast<float>(lay.font->GlyphAdvance(32)) + cs;
  uint32_t lineStart = p, wordStart = p, lastWordEnd = p;
  float L = 0;
  int32_t k = 0;
  while (wordStart < end) {
    uint32_t we = wordStart;
    while (we < end && b[we] != 32) ++we;
    const float ww = lay.font->MeasureRun(b + wordStart, static_cast<int>(we - wordStart), cs);
    uint32_t spaces = we;   // where the spaces after the word begin
    if (ww + L > static_cast<float>(frameWidth) && k == 0) {
      lay.Add(lineStart, ww, 1);
      if (we < end) b[we] = 0;
      spaces = we + 1;
      lineStart = we + 1;
      L = 0;
      k = 0;
    } else if (ww + L > static_cast<float>(frameWidth)) {
      // Ends the line at the space after its last fitting word; the current word opens the next
      // line. With a frame of 100, a blank of 5 and words of 40, the third word gives 40 + 85 >
      // 100, so the line closes with width 85 and two words.
      b[lastWordEnd] = 0;
      lay.Add(lineStart, L, k);
      lineStart = wordStart;
      L = ww;
      k = 1;
      lastWordEnd = we;
    } else {
      if (k > 0) L += sw;
      L += ww;
      ++k;
      lastWordEnd = we;
    }
    if (spaces >= end) break;
    SqueezeSpaces(b, spaces, &end);
    wordStart = spaces < end && b[spaces] == 32 ? spaces + 1 : spaces;
  }
  if (lineStart < end)
    lay.Add(lineStart, lay.font->MeasureRun(b + lineStart, static_cast<int>(end - lineStart), cs), k);
  if (lay.list->lines.size() > firstLine) {
    lay.list->lines.back().lastInParagraph = 1;
    lay.y += paragraphSpacing;
  }
}
}  // namespace

void Text_LayoutItem(const char* text, TStringList* list, int frameWidth, int frameHeight, int alignment, bool wrap,
                     float cs, float lineSpacing, float paragraphSpacing, float* widestOut, float* totalOut) {
  if (!text) return;
  list->Clear();
  const uint32_t n = Utf32_FromUtf8(text, &list->buffer);
  uint32_t* b = list->buffer;
  // Paragraphs: any run of line breaks is one break.
  std::vector<std::pair<uint32_t, uint32_t>> paragraphs;   // start, end
  uint32_t start = 0;
  for (uint32_t i = 0; i < n;) {
    if (!IsCrLf(b[i])) {
      ++i;
      continue;
    }
    paragraphs.emplace_back(start, i);
    while (i < n && IsCrLf(b[i])) b[i++] = 0;
    start = i;
  }
  if (start < n) paragraphs.emplace_back(start, n);
  CFontQd* font = Text_UseCurrentFont();
  Layout lay{list, font, static_cast<float>(font ? font->tallest : 0), lineSpacing};
  for (size_t i = 0; font && i < paragraphs.size(); ++i) {
    const auto [s, e] = paragraphs[i];
    if (wrap) {
      WrapParagraph(lay, s, e, frameWidth, cs, paragraphSpacing);
      continue;
    }
    lay.Add(s, static_cast<float>(font->MeasureLine(b + s, static_cast<int32_t>(cs))), 0);
    if (i + 1 == paragraphs.size()) {
      list->lines.back().lastInParagraph = 1;
      lay.y += paragraphSpacing;
    }
  }
  // Takes off the spacing after the last line: two wrapped one-line paragraphs of height 20 with
  // spacings 4 and 10 leave y at 68, and 68 - 4 - 10 = 54.
  const float total = lay.y - lineSpacing - paragraphSpacing;
  const int vertical = alignment >> 8;
  if (wrap && (vertical == 1 || vertical == 2)) {
    const float d = vertical == 1 ? (static_cast<float>(frameHeight) - total) * 0.5f : static_cast<float>(frameHeight) - total;
    if (d != 0)
      for (TextLine& l : list->lines) l.y += d;
  }
  const int horizontal = alignment & 0xFF;
  if (horizontal != 0) {
    const float R = wrap ? static_cast<float>(frameWidth) : lay.widest;
    for (TextLine& l : list->lines) {
      if (horizontal == 3) {
        // Shares the slack among the gaps: 30 spare units and four words give 10 per gap.
        // Unwrapped lines carry zero words, so they are not stretched.
        if (!l.lastInParagraph && l.words > 1) l.extraPerBlank = (R - l.width) / static_cast<float>(l.words - 1);
      } else if (horizontal == 2) {
        l.x = R - l.width;
      } else if (horizontal == 1) {
        l.x = (R - l.width) * 0.5f;
      }
    }
  }
  if (widestOut) *widestOut = lay.widest;
  if (totalOut) *totalOut = total;
}

void Text_DrawItemLines(float x, float y, TStringList* list, float cs) {
  CFontQd* font = Text_UseCurrentFont();
  if (!font || !list) return;
  const int32_t colour = static_cast<int32_t>(GR_Draw_GetColour() & 0xFFFFFFu);
  for (const TextLine& l : list->lines)
    if (l.text && *l.text) font->DrawLineSpaced(l.x + x, l.y + y, l.text, colour, GR_Draw_GetAlpha(), cs, l.extraPerBlank);
}
