// The text state, line splitting, and placing, drawing and measuring text.
#include "Files/Graphics/Graphics_Text.h"

#include <cmath>
#include <cstdlib>

#include "Files/Base/Console.h"
#include "Files/Font/Font_Default.h"
#include "Files/Font/Font_Main.h"
#include "Files/Graphics/Graphics_DrawState.h"

namespace {
// Holds the current font and alignment, and draws or measures text that may span several lines.
// Each call picks the font, borrows a scratch list, has Text_SplitLines decode the UTF-8 text into
// 32-bit characters and cut it into lines, then hands the lines to the font one at a time. Lines
// are cut in place: breaks become zeros and each line points into the list's buffer, so it lasts
// only until that buffer is refilled or freed. Vertical alignment shifts the whole block once,
// horizontal alignment shifts each line by its own width.
int s_font = -1;
int s_halign = 0, s_valign = 0;
// Owned here: made on first need and deleted by Text_Shutdown.
CFontQd* s_default = nullptr;

// A width that means no wrapping, just as a negative one does.
constexpr int kNoWrap = 10000000;

bool IsCrLf(uint32_t c) { return c == 13 || c == 10; }
// The second half of a CR LF or LF CR pair.
bool PairsWith(uint32_t c, uint32_t ended) { return (c == 10 && ended == 13) || (c == 13 && ended == 10); }

// Drops the top byte, as alpha is passed to the font separately.
int32_t DrawColour() { return static_cast<int32_t>(GR_Draw_GetColour() & 0xFFFFFFu); }

// Popping in the destructor keeps the timing stack balanced when a draw returns early.
struct TimingScope {
  TimingScope() {
    if (Font_Services().pushTiming) Font_Services().pushTiming(0xFFFF00u, "Text");
  }
  ~TimingScope() {
    if (Font_Services().popTiming) Font_Services().popTiming();
  }
};

// Stores a pointer and copies nothing, so the caller must already have written the line's
// terminating 0.
void Append(TStringList* list, uint32_t start) {
  TextLine l;
  l.text = list->buffer + start;
  list->lines.push_back(l);
}

// Cuts only at CR and LF. "a", LF, LF, "b" gives three lines, the middle one empty, while a break
// at the very end adds no empty line.
void SplitPlain(TStringList* list, uint32_t n) {
  uint32_t* b = list->buffer;
  uint32_t s = 0, ended = 0;
  while (s < n) {
    uint32_t p = s;
    while (p < n && !IsCrLf(b[p])) ++p;
    if (p == s && p < n && PairsWith(b[p], ended)) {
      // One CR LF is one break: the pair is used up.
      ended = 0;
      s = p + 1;
      continue;
    }
    // Read before the 0 overwrites it, as the next pass needs to know which character ended this
    // line.
    ended = b[p];
    b[p] = 0;
    Append(list, s);
    s = p + 1;
  }
}

// Takes characters until the width is reached, then moves the cut to a word boundary. Leading
// spaces stay in the line but count for no width.
void SplitWrapped(const char* text, TStringList* list, uint32_t n, int width, CFontQd* font) {
  uint32_t* b = list->buffer;
  uint32_t s = 0, ended = 0;
  while (s < n) {
    uint32_t p = s;
    while (p < n && b[p] == 32) ++p;
    const uint32_t measured = p;
    int64_t sum = 0;
    while (p < n && sum < width && !IsCrLf(b[p])) sum += font->GlyphAdvance(b[p++]);
    if (p == measured && p < n && PairsWith(b[p], ended)) {
      ended = 0;
      s = p + 1;
      continue;
    }
    // The loop stops after the glyph that reaches the limit, so a sum past it means that glyph
    // does not fit. With glyphs 8 wide and width 20, three give 24 and p goes back from 3 to 2; at
    // width 24 all three stay.
    if (sum > width) --p;
    if (p < n && IsCrLf(b[p])) {
      ended = b[p];
      b[p] = 0;
      Append(list, s);
      s = p + 1;
      continue;
    }
    // Not even the first glyph fits, and going on would never advance. Lines already cut are kept
    // and the rest of the text is dropped.
    if (p == s) {
      OutputConsoleOutput("string \"%s\" with width %d - unable to fit\ncallstack - %s\n", text, width, "");
      return;
    }
    uint32_t c = p;
    if (p < n && !Text_IsBreakChar(b[p])) {
      bool found = false;
      // The cut fell inside a word, so look back for a space. "hello world" with glyphs 8 wide and
      // width 64 stops at index 8, finds the space at 5 and leaves "world" for the next line.
      // Index s is left out, since a cut there would make an empty line.
      for (uint32_t q = p - 1; q >= s + 1 && q < p; --q) {
        if (b[q] == 32) {
          c = q;
          found = true;
          break;
        }
      }
      if (!found) {
        // No space to cut at, so the word stays whole and runs past the width up to the next break
        // character.
        c = p + 1;
        while (c < n && !Text_IsBreakChar(b[c])) ++c;   // the terminating 0 is a break
      }
    }
    // Trims blanks before the cut, so they do not add to the width used for centring or right
    // alignment.
    uint32_t q = c;
    while (q > s && Text_IsBreakChar(b[q - 1])) --q;
    if (q < c) b[q] = 0;
    ended = b[c];
    b[c] = 0;
    Append(list, s);
    s = c + 1;
  }
}

// The lines of the text being drawn or measured: one list per thread kept between calls, so
// a frame's texts (dozens) do not each make and free its buffers. A call made while the kept
// list is in use further up the stack takes a list of its own.
thread_local TStringList t_lines;
thread_local bool t_linesBusy = false;

class ScratchLines {
 public:
  ScratchLines() : kept_(!t_linesBusy) {
    list_ = kept_ ? &t_lines : &own_;
    list_->lines.clear();
    t_linesBusy = true;
  }
  ~ScratchLines() {
    // Only the holder of the kept list clears the flag. A nested holder doing so would mark the
    // list free while the outer call still reads it.
    if (kept_) t_linesBusy = false;
  }
  // A copy's list_ could point into the other object's own_.
  ScratchLines(const ScratchLines&) = delete;
  ScratchLines& operator=(const ScratchLines&) = delete;
  TStringList* operator->() { return list_; }
  TStringList* get() { return list_; }

 private:
  bool kept_;
  TStringList own_;
  TStringList* list_;
};

}  // namespace

void TStringList::Clear() {
  lines.clear();
  // Any TextLine taken from this list dangles from here on.
  std::free(buffer);
  buffer = nullptr;
  capacity = 0;
}

// ---- state ------------------------------------------------------------------------------------
CFontQd* Text_CreateDefaultFont() {
  if (!s_default) s_default = Font_MakeDefault();
  return s_default;
}

// An invalid index selects the default font, which is made at once.
void Text_SetFont(int index) {
  if (Font_IsValid(index)) {
    s_font = index;
    return;
  }
  Text_CreateDefaultFont();
  s_font = -1;
}
int Text_GetFont() { return s_font; }
void Text_SetHalign(int v) { s_halign = v == 1 || v == 2 ? v : 0; }
int Text_GetHalign() { return s_halign; }
void Text_SetValign(int v) { s_valign = v == 1 || v == 2 ? v : 0; }
int Text_GetValign() { return s_valign; }

// Falls back to the default font when Font_Get has nothing for s_font, be it -1 or an index whose
// font has since gone.
CFontQd* Text_UseCurrentFont() {
  if (CFontQd* f = Font_Get(s_font)) return f;
  return Text_CreateDefaultFont();
}

void Text_ResetState() {
  s_font = -1;
  s_halign = s_valign = 0;
  GR_Draw_SetColour(0);
  GR_Draw_SetAlpha(1.0f);
}

void Text_Shutdown() {
  delete s_default;
  // Nulled so that a later use makes a fresh default font.
  s_default = nullptr;
  Text_ResetState();
}

// ---- lines ------------------------------------------------------------------------------------
bool Text_IsBreakChar(uint32_t c) {
  switch (c) {
    case 0: case 9: case 10: case 11: case 12: case 13: case 32: case 133: case 5760: case 6158:
    case 8232: case 8233: case 8287: case 12288:
      return true;
    default:
      return (c >= 8192 && c <= 8198) || (c >= 8200 && c <= 8205);
  }
}

void Text_SplitLines(const char* text, int width, TStringList* list) {
  // Null text leaves the list as it was, old lines included.
  if (!text) return;
  list->lines.clear();   // the buffer is kept when it holds the text
  const uint32_t n = Utf32_FromUtf8Into(text, &list->buffer, &list->capacity);
  if (n == 0) return;
  if (width < 0 || width == kNoWrap) {
    SplitPlain(list, n);
    return;
  }
  CFontQd* font = Text_UseCurrentFont();
  if (!font) return;
  SplitWrapped(text, list, n, width, font);
}

// ---- drawing ----------------------------------------------------------------------------------
void Text_Draw(float x, float y, const char* text, int sep, int width) {
  TimingScope timing;
  CFontQd* font = Text_UseCurrentFont();
  if (!font || !text) return;
  ScratchLines list;
  Text_SplitLines(text, width, list.get());
  const int h = font->LineHeight();
  // Here 0 also means the font's line height; the other forms take only a negative sep that way,
  // and 0 puts their lines on one row.
  if (sep <= 0) sep = h;
  const int n = list->Count();
  if (n == 0) return;
  // The last line counts its glyph height, not a full step. With h = 20, sep = 24 and three lines,
  // the block is 68 high: middle moves up 34, bottom 68.
  if (s_valign == 1) y -= static_cast<float>(h / 2) + static_cast<float>(sep * (n - 1) / 2);
  else if (s_valign == 2) y -= static_cast<float>(h) + static_cast<float>(sep * (n - 1));
  for (const TextLine& l : list->lines) {
    // An empty line draws nothing but still moves y down.
    if (*l.text) {
      const int w = s_halign == 0 ? 0 : font->MeasureLine(l.text, 0);   // left-aligned lines need no width
      const int off = s_halign == 1 ? -(w / 2) : s_halign == 2 ? -w : 0;
      font->DrawLine(x + static_cast<float>(off), y, l.text, DrawColour(), GR_Draw_GetAlpha());
    }
    y += static_cast<float>(sep);
  }
}

void Text_DrawColour(float x, float y, const char* text, int sep, int width, int32_t c1, int32_t c2, int32_t c3,
                     int32_t c4, float alpha) {
  CFontQd* font = Text_UseCurrentFont();
  if (!font || !text) return;
  ScratchLines list;
  Text_SplitLines(text, width, list.get());
  const int h = font->LineHeight();
  if (sep < 0) sep = h;
  const int n = list->Count();
  // Counts a full sep for each line, the last included: three lines of 24 move up 36 for middle
  // and 72 for bottom.
  if (s_valign == 1) y -= static_cast<float>(n * sep / 2);
  else if (s_valign == 2) y -= static_cast<float>(n * sep);
  for (const TextLine& l : list->lines) {
    if (*l.text) {
      const int w = s_halign == 0 ? 0 : font->MeasureLine(l.text, 0);   // left-aligned lines need no width
      const int off = s_halign == 1 ? -(w / 2) : s_halign == 2 ? -w : 0;
      font->DrawLineColour(x + static_cast<float>(off), y, l.text, c1, c2, c3, c4, alpha);
    }
    y += static_cast<float>(sep);
  }
}

namespace {
// The transformed forms: lines step along the turned vertical axis. drawMeasures: drawOne
// measures the line first thing itself, so a width only alignment needs is not asked here
// (the same measure twice in a row finds the same glyphs).
template <class DrawOne>
void DrawTurned(float x, float y, const char* text, int sep, int width, float xs, float ys, float angle,
                bool drawMeasures, DrawOne drawOne) {
  CFontQd* font = Text_UseCurrentFont();
  if (!font || !text) return;
  ScratchLines list;
  Text_SplitLines(text, width, list.get());
  if (sep < 0) sep = font->LineHeight();
  // Degrees to radians. Text runs along (c, -s) and lines step along (s, c): at 90 degrees with
  // sep 20 and ys 1 the step is (20, 0), so each next line lies to the right.
  const float a = angle * 3.1415927f / 180.0f, s = std::sin(a), c = std::cos(a);
  const float stepX = s * ys * static_cast<float>(sep), stepY = c * ys * static_cast<float>(sep);
  const float n = static_cast<float>(list->Count());
  if (s_valign == 1) {
    x -= stepX * n * 0.5f;
    y -= stepY * n * 0.5f;
  } else if (s_valign == 2) {
    x -= stepX * n;
    y -= stepY * n;
  }
  for (const TextLine& l : list->lines) {
    const float w = s_halign == 0 && drawMeasures ? 0.0f : static_cast<float>(font->MeasureLine(l.text, 0));
    // The shift is in scaled units and is applied along the text's direction, so alignment holds
    // at any angle.
    const float o = s_halign == 1 ? -(w * xs * 0.5f) : s_halign == 2 ? -(w * xs) : 0.0f;
    drawOne(font, x + o * c, y - o * s, l.text, xs * font->scaleX, ys * font->scaleY);
    x += stepX;
    y += stepY;
  }
}
}  // namespace

void Text_DrawTransformed(float x, float y, const char* text, int sep, int width, float xs, float ys, float angle) {
  TimingScope timing;
  const int32_t colour = DrawColour();
  const float alpha = GR_Draw_GetAlpha();
  // With false, left-aligned lines are measured too, because this draw does not measure the line
  // itself.
  DrawTurned(x, y, text, sep, width, xs, ys, angle, false,
             [&](CFontQd* f, float lx, float ly, const uint32_t* line, float fx, float fy) {
               f->DrawLineTransformed(lx, ly, line, fx, fy, angle, colour, alpha);
             });
}

void Text_DrawTransformedColour(float x, float y, const char* text, int sep, int width, float xs, float ys,
                                float angle, int32_t c1, int32_t c2, int32_t c3, int32_t c4, float alpha) {
  DrawTurned(x, y, text, sep, width, xs, ys, angle, true,
             [&](CFontQd* f, float lx, float ly, const uint32_t* line, float fx, float fy) {
               f->DrawLineTransformedColour(lx, ly, line, fx, fy, angle, c1, c2, c3, c4, alpha);
             });
}

int32_t Text_Width(const char* text, int width) {
  CFontQd* font = Text_UseCurrentFont();
  if (!font || !text) return 0;
  ScratchLines list;
  Text_SplitLines(text, width, list.get());
  int32_t widest = 0;
  for (const TextLine& l : list->lines) {
    const int32_t w = font->MeasureLine(l.text, 0);
    if (w > widest) widest = w;
  }
  return widest;
}

int32_t Text_Height(const char* text, int sep, int width) {
  CFontQd* font = Text_UseCurrentFont();
  if (!font || !text) return 0;
  ScratchLines list;
  Text_SplitLines(text, width, list.get());
  const int h = font->LineHeight();
  if (sep < 0) sep = h;
  const int n = list->Count();
  // The last line adds its own height and not a step: h = 20, sep = 24 and three lines give 68. No
  // lines give 0.
  return n == 0 ? 0 : h + sep * (n - 1);
}
