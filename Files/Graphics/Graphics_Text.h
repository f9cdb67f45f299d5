// Text: the text state (current font, alignments), the default font, splitting UTF-8 text
// into lines at breaks and by a wrap width, placing and drawing the lines (plain, coloured,
// transformed), measuring them, and the frame layout of text items (paragraphs, wrapping,
// justification) that sequences draw.
#pragma once
#include <cstdint>
#include <vector>

class CFontQd;

struct TextLine {
  uint32_t* text = nullptr;   // into the list's buffer
  float x = 0, y = 0;
  float extraPerBlank = 0;
  float width = 0;
  uint8_t lastInParagraph = 0;
  int32_t words = 0;
};

// Lines of one text operation; every line points into the list's character buffer.
struct TStringList {
  std::vector<TextLine> lines;
  uint32_t* buffer = nullptr;
  uint32_t capacity = 0;   // characters the buffer holds when Text_SplitLines made it; 0: unknown
  TStringList() = default;
  TStringList(const TStringList&) = delete;
  TStringList& operator=(const TStringList&) = delete;
  ~TStringList() { Clear(); }
  void Clear();
  int Count() const { return static_cast<int>(lines.size()); }
};

// ---- state -----------------------------------------------------------------------------------
void Text_SetFont(int index);
int Text_GetFont();
void Text_SetHalign(int value);
int Text_GetHalign();
void Text_SetValign(int value);
int Text_GetValign();
CFontQd* Text_CreateDefaultFont();
// The font text operations use now: the current font, else the default font.
CFontQd* Text_UseCurrentFont();
void Text_ResetState();
void Text_Shutdown();

// ---- lines and drawing ----------------------------------------------------------------------
bool Text_IsBreakChar(uint32_t code);
// Splits text (UTF-8) into the list; width < 0 means no wrapping. A character that cannot
// fit alone stops the split with a line on the output console.
void Text_SplitLines(const char* text, int width, TStringList* list);
void Text_Draw(float x, float y, const char* text, int separation, int width);
void Text_DrawColour(float x, float y, const char* text, int separation, int width, int32_t c1, int32_t c2, int32_t c3,
                     int32_t c4, float alpha);
void Text_DrawTransformed(float x, float y, const char* text, int separation, int width, float xs, float ys,
                          float angle);
void Text_DrawTransformedColour(float x, float y, const char* text, int separation, int width, float xs, float ys,
                                float angle, int32_t c1, int32_t c2, int32_t c3, int32_t c4, float alpha);
int32_t Text_Width(const char* text, int width);
int32_t Text_Height(const char* text, int separation, int width);

// ---- text items -----------------------------------------------------------------------------
// Alignment: bits 0-7 horizontal (0 left, 1 centre, 2 right, 3 justify), the rest vertical
// (1 middle, 2 bottom). Outputs may be null.
void Text_LayoutItem(const char* text, TStringList* list, int frameWidth, int frameHeight, int alignment, bool wrap,
                     float charSpacing, float lineSpacing, float paragraphSpacing, float* widest, float* totalHeight);
void Text_DrawItemLines(float x, float y, TStringList* list, float charSpacing);
