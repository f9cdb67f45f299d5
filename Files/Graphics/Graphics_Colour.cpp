// Colour conversions: RGB to HSV and back, merging, byte records.
#include "Files/Graphics/Graphics_Colour.h"

#include <algorithm>
#include <cmath>

namespace {
float Clamp255(float x) { return std::clamp(x, 0.0f, 255.0f); }
int ToByte(float c) {
  int v = static_cast<int>(c * 255.0f + 0.5f);
  if (v > 254) v = 255;
  if (v < 0) v = 0;
  return v;
}
}  // namespace

void Colour_RGBToHSV(ColourHSV* out, uint32_t c) {
  float r = static_cast<float>(c & 0xFF) / 255.0f;
  float g = static_cast<float>((c >> 8) & 0xFF) / 255.0f;
  float b = static_cast<float>((c >> 16) & 0xFF) / 255.0f;
  float mx = std::max({r, g, b}), mn = std::min({r, g, b});
  float delta = mx - mn;
  float s = mx != 0 ? delta / mx : 0.0f;
  float h = 0;
  if (s != 0) {
    if (r == mx) h = (g - b) * 60.0f / delta;
    else if (g == mx) h = (b - r) * 60.0f / delta + 120.0f;
    else h = (r - g) * 60.0f / delta + 240.0f;
    if (h < 0) h += 360.0f;
  }
  out->v = Clamp255(mx * 255.0f);
  out->s = Clamp255(s * 255.0f);
  out->h = Clamp255(h * 255.0f / 360.0f);
}

void ColourHSV_Set(ColourHSV* out, float h, float s, float v) {
  out->h = Clamp255(h);
  out->s = Clamp255(s);
  out->v = Clamp255(v);
}

uint32_t ColourHSV_ToRGB(const ColourHSV& hsv) {
  float h = hsv.h * 360.0f / 255.0f;
  if (h == 360.0f) h = 0;
  float s = hsv.s / 255.0f, v = hsv.v / 255.0f;
  float r, g, b;
  if (s == 0) {
    r = g = b = v;
  } else {
    h /= 60.0f;
    int i = static_cast<int>(h);
    float f = h - static_cast<float>(i);
    float p = (1 - s) * v, q = (1 - f * s) * v, t = (1 - (1 - f) * s) * v;
    switch (i) {
      case 0: r = v; g = t; b = p; break;
      case 1: r = q; g = v; b = p; break;
      case 2: r = p; g = v; b = t; break;
      case 3: r = p; g = q; b = v; break;
      case 4: r = t; g = p; b = v; break;
      default: r = v; g = p; b = q; break;
    }
  }
  return static_cast<uint32_t>(ToByte(r) | (ToByte(g) << 8) | (ToByte(b) << 16));
}

uint32_t Colour_Merge(uint32_t a, uint32_t b, double x) {
  // A colour merged with itself is itself while |x| <= 2^31: each channel's sum then lies within
  // 2^-11 of the channel (text in one colour asks this four times a glyph). Beyond, and for
  // NaN, the sums below decide.
  if (((a ^ b) & 0xFFFFFFu) == 0 && std::fabs(x) <= 2147483648.0) return a & 0xFFFFFFu;
  uint32_t out = 0;
  for (int shift = 0; shift <= 16; shift += 8) {
    double ca = static_cast<double>((a >> shift) & 0xFF), cb = static_cast<double>((b >> shift) & 0xFF);
    long v = std::lrint(ca * (1 - x) + cb * x);   // nearest, halves to even
    out |= (static_cast<uint32_t>(v) & 0xFF) << shift;
  }
  return out;
}

void ColourRGB_Set(ColourRGB* out, uint8_t r, uint8_t g, uint8_t b) {
  out->b = b;
  out->g = g;
  out->r = r;
}

uint32_t ColourRGB_ToInt(const ColourRGB& rgb) { return rgb.b * 65536u + rgb.g * 256u + rgb.r; }
