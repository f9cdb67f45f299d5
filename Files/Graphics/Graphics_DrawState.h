// The drawing state the quad routines read: draw alpha, draw colour, draw depth and the
// corner-id mode, with the corner colours of a quad.
#pragma once
#include <cstdint>

// Draw alpha as a byte (clamped, truncated) and read back as byte / 255; the draw colour
// (opaque black at start) always carries the alpha byte on top.
float GR_Draw_GetAlpha();
void GR_Draw_SetAlpha(float alpha);
uint32_t GR_Draw_GetAlphaByte();
uint32_t GR_Draw_GetColour();
void GR_Draw_SetColour(uint32_t colour);
extern float GR_CurrentDepth;
void GR_SetCornerIdMode(bool on);
bool GR_GetCornerIdMode();
// Alpha byte of an alpha in [0, 1], truncated: 255 when it reaches 256, 0 when negative.
uint32_t Colour_AlphaByteTrunc(float alpha);
// The same rounded to nearest (halves to even) after clamping to 0..255.
uint32_t Colour_AlphaByteRound(float alpha);
// Corner colours c0..c3 of a quad: colour (-1 = white) with the truncated alpha byte, and
// in corner-id mode the corner's number in the low bits of red and blue.
void Colour_QuadCorners(uint32_t out[4], int32_t colour, float alpha);

// Vector sprite antialiasing as draw_enable_swf_aa and draw_set_swf_aa_level left it (level
// 0..1); the vector sprites read it. Defined with those builtins (Function_Graphics.cpp).
bool Graphics_SwfAntialias();
float Graphics_SwfAntialiasLevel();
