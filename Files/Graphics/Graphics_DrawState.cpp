// Draw alpha, colour, depth and quad corner colours.
#include "Files/Graphics/Graphics_DrawState.h"

#include <algorithm>
#include <cmath>

// Holds the current draw state and packs colours with alpha in the top byte; the setters for alpha
// and colour each rebuild the packed value from the other's part.
float GR_CurrentDepth = 0.0f;

namespace {
// The draw colour's top byte is always the draw alpha byte.
uint32_t s_alphaByte = 255;
uint32_t s_colour = 0xFF000000u;
bool s_cornerId = false;
}  // namespace

float GR_Draw_GetAlpha() { return static_cast<float>(s_alphaByte) / 255.0f; }
void GR_Draw_SetAlpha(float alpha) {
  // Truncation makes the round trip lossy: 0.5 becomes 127, and GR_Draw_GetAlpha then gives about
  // 0.498.
  s_alphaByte = static_cast<uint32_t>(std::clamp(alpha, 0.0f, 1.0f) * 255.0f);
  s_colour = (s_colour & 0xFFFFFFu) | (s_alphaByte << 24);
}
uint32_t GR_Draw_GetAlphaByte() { return s_alphaByte; }
uint32_t GR_Draw_GetColour() { return s_colour; }
void GR_Draw_SetColour(uint32_t colour) { s_colour = (colour & 0xFFFFFFu) | (s_alphaByte << 24); }
void GR_SetCornerIdMode(bool on) { s_cornerId = on; }
bool GR_GetCornerIdMode() { return s_cornerId; }

uint32_t Colour_AlphaByteTrunc(float alpha) {
  int a = static_cast<int>(alpha * 255.0f);
  if (a >= 256) a = 255;
  if (a < 0) a = 0;
  return static_cast<uint32_t>(a);
}

uint32_t Colour_AlphaByteRound(float alpha) {
  float a = std::clamp(alpha * 255.0f, 0.0f, 255.0f);
  return static_cast<uint32_t>(std::lrint(a));
}

void Colour_QuadCorners(uint32_t out[4], int32_t colour, float alpha) {
  uint32_t c = (colour == -1 ? 0xFFFFFFu : static_cast<uint32_t>(colour) & 0xFFFFFFu) | (Colour_AlphaByteTrunc(alpha) << 24);
  for (int i = 0; i < 4; ++i) out[i] = c;
  if (s_cornerId) {
    // Clears bit 0 of red and of blue, so the corner number replaces the colour's own low bits.
    // Opaque white gives 0xFFFEFFFE, 0xFFFEFFFF, 0xFFFFFFFE and 0xFFFFFFFF for corners 0 to 3.
    const uint32_t clear = ~0x010001u;
    out[0] = c & clear;
    out[1] = (c & clear) | 0x000001u;
    out[2] = (c & clear) | 0x010000u;
    out[3] = (c & clear) | 0x010001u;
  }
}
