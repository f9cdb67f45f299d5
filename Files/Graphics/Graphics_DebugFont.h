// The debug overlay's font: a 256 x 128 white-on-transparent glyph sheet drawn from our own
// 5 x 7 patterns, and its glyph table for characters 32 to 136 (x, y, width, height each).
#pragma once
#include <cstdint>
#include <vector>

constexpr int kDebugFontFirst = 32;
constexpr int kDebugFontGlyphs = 105;   // characters 32 to 136
constexpr int kDebugFontWidth = 256, kDebugFontHeight = 128;

// 105 entries of four bytes: x and y on the sheet, width and height in pixels.
const uint8_t* GR_DebugFont_Glyphs();
// Appends the sheet as a raw image record ("RAW ", width, height, 0, RGBA rows).
void GR_DebugFont_AppendImage(std::vector<uint8_t>* out);
