// Packed colours (0xBBGGRR) to and from hue/saturation/value on a 0..255 scale, and a
// linear blend of two colours. Particles and gradient text use them.
#pragma once
#include <cstdint>

struct ColourHSV { float h, s, v; };
struct ColourRGB { uint8_t b, g, r; };

void Colour_RGBToHSV(ColourHSV* out, uint32_t colour);
void ColourHSV_Set(ColourHSV* out, float h, float s, float v);
uint32_t ColourHSV_ToRGB(const ColourHSV& hsv);
uint32_t Colour_Merge(uint32_t a, uint32_t b, double amount);
void ColourRGB_Set(ColourRGB* out, uint8_t r, uint8_t g, uint8_t b);
uint32_t ColourRGB_ToInt(const ColourRGB& rgb);
