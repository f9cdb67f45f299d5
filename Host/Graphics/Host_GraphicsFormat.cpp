// Pixel and vertex format conversion for the software device, and texture sampling.
// Sampling follows the fixed rules the tests rely on: bilinear weights and the level of
// detail are quantised to 1/256, so sampling at texel centres returns the texel exactly.
// Depends on: Host_GraphicsInternal.h only.
#include "Host/Graphics/Host_GraphicsInternal.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace hostgfx {

namespace {
// Converts pixel and vertex data between stored bytes and float rgba, and samples 2D textures in
// software. SampleTexture turns derivatives into a level of detail through ComputeLod and hands
// over to SampleTextureLod, which clamps it, picks filters and levels, and calls SampleLevel. That
// reads texels through Fetch, which applies the address modes and then DecodeTexel. PointSampler
// copies what it needs from one view and sampler, so Prepare must succeed before its texels are
// read. The log sink is the one piece of changeable state shared here, and it is atomic.
std::atomic<LogSink> g_sink{nullptr};
}  // namespace

// Built with the multiply by kUnormScale on purpose: dividing by 255 could differ in the last bit
// from code that multiplies. Entry 255 still comes out as exactly 1.0.
const float kUnormToFloat[256] = {
#define U(i) static_cast<float>(i) * kUnormScale
#define U8(i) U(i), U(i + 1), U(i + 2), U(i + 3), U(i + 4), U(i + 5), U(i + 6), U(i + 7)
#define U64(i) U8(i), U8(i + 8), U8(i + 16), U8(i + 24), U8(i + 32), U8(i + 40), U8(i + 48), U8(i + 56)
    U64(0), U64(64), U64(128), U64(192)
#undef U64
#undef U8
#undef U
};

// A null sink sends later messages back to stderr.
void SetLogSink(LogSink sink) { g_sink.store(sink); }

// Messages longer than 1023 characters are cut. The sink receives the bare text; the prefix and
// newline are added for stderr alone.
void Log(const char* format, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, format);
  vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  // Loaded once, so a SetLogSink on another thread cannot make the pointer null between the test
  // and the call.
  LogSink s = g_sink.load();
  if (s) {
    s(buf);
  } else {
    fprintf(stderr, "hostgfx: %s\n", buf);
  }
}

// The new count is kept in a local because refs_ no longer exists after the delete.
uint32_t Object::Release() {
  uint32_t left = --refs_;
  if (left == 0) delete this;
  return left;
}

// Returns 0 for a format not listed, so callers that multiply by the result must have a listed
// one.
uint32_t FormatBytes(Format f) {
  switch (f) {
    case Format::R32G32B32A32_FLOAT: return 16;
    case Format::R32G32B32_FLOAT: return 12;
    case Format::R16G16B16A16_FLOAT: return 8;
    case Format::R32G32_FLOAT: return 8;
    case Format::R8G8B8A8_UNORM: case Format::R8G8B8A8_UINT: case Format::B8G8R8A8_UNORM:
    case Format::R32_FLOAT: case Format::R32_UINT: case Format::D24_UNORM_S8_UINT: return 4;
    case Format::R8G8_UNORM: case Format::R16_FLOAT: case Format::R16_UINT: case Format::B4G4R4A4_UNORM: return 2;
    case Format::R8_UNORM: return 1;
    default: return 0;
  }
}

float HalfToFloat(uint16_t h) {
  uint32_t sign = (h & 0x8000u) << 16, exp = (h >> 10) & 0x1F, man = h & 0x3FF, bits;
  if (exp == 0) {
    if (man == 0) {
      bits = sign;
    } else {
      // A subnormal half is normalised: the mantissa shifts up until its implicit bit appears,
      // lowering the exponent each time. For h = 1 that takes ten shifts, so exp goes from 113 to
      // 103, which is 2^-24.
      exp = 127 - 15 + 1;
      while (!(man & 0x400)) { man <<= 1; --exp; }
      bits = sign | (exp << 23) | ((man & 0x3FF) << 13);
    }
  } else if (exp == 31) {
    // A zero mantissa stays infinity; any other stays NaN with its payload moved up.
    bits = sign | 0x7F800000u | (man << 13);
  } else {
    // Moves the exponent bias from 15 to 127: 0x3C00 has exponent 15, which becomes 127, giving
    // 1.0.
    bits = sign | ((exp + 127 - 15) << 23) | (man << 13);
  }
  float f;
  memcpy(&f, &bits, 4);
  return f;
}

// Rounds to nearest, ties to even, in both the normal and subnormal ranges. Overflow gives
// infinity, and underflow gives zero with the sign kept.
uint16_t FloatToHalf(float f) {
  uint32_t x;
  memcpy(&x, &f, 4);
  uint32_t sign = (x >> 16) & 0x8000u;
  int32_t exp = static_cast<int32_t>((x >> 23) & 0xFF) - 127 + 15;
  uint32_t man = x & 0x7FFFFFu;
  // Every NaN becomes the one quiet NaN pattern, sign kept; setting bit 0x200 stops it from
  // turning into infinity.
  if (((x >> 23) & 0xFF) == 0xFF) return static_cast<uint16_t>(sign | 0x7C00u | (man ? 0x200u : 0));
  if (exp >= 31) return static_cast<uint16_t>(sign | 0x7C00u);
  if (exp <= 0) {
    // Below 2^-25, less than half the smallest subnormal, everything rounds to zero. This also
    // keeps the shift below at 24 or less.
    if (exp < -10) return static_cast<uint16_t>(sign);
    man |= 0x800000u;
    uint32_t shift = static_cast<uint32_t>(14 - exp);
    uint32_t half = man >> shift, rem = man & ((1u << shift) - 1), mid = 1u << (shift - 1);
    // Rounding 0x3FF up gives 0x400, which is already the correct encoding of the smallest normal
    // half.
    if (rem > mid || (rem == mid && (half & 1))) ++half;
    return static_cast<uint16_t>(sign | half);
  }
  uint32_t half = sign | (static_cast<uint32_t>(exp) << 10) | (man >> 13);
  uint32_t rem = man & 0x1FFF;
  // 65520 is halfway between 65504 and the next step: 0x7BFF is odd, so it goes up to 0x7C00,
  // infinity.
  if (rem > 0x1000 || (rem == 0x1000 && (half & 1))) ++half;   // nearest even; carries into the exponent
  return static_cast<uint16_t>(half);
}

static inline float Unorm4(uint32_t v) { return static_cast<float>(v) / 15.0f; }
static inline uint32_t ToUnorm4(float f) {
  // Written as a negated test so that NaN also gives 0.
  if (!(f > 0.0f)) return 0;
  if (f >= 1.0f) return 15;
  return static_cast<uint32_t>(f * 15.0f + 0.5f);
}

// Channels a format lacks read as 0, with alpha 1. Formats without a case, the integer ones among
// them, read as opaque black.
void DecodeTexel(Format f, const uint8_t* p, float o[4]) {
  switch (f) {
    case Format::R8G8B8A8_UNORM:
      o[0] = kUnormToFloat[p[0]]; o[1] = kUnormToFloat[p[1]]; o[2] = kUnormToFloat[p[2]]; o[3] = kUnormToFloat[p[3]];
      return;
    case Format::B8G8R8A8_UNORM:
      o[0] = kUnormToFloat[p[2]]; o[1] = kUnormToFloat[p[1]]; o[2] = kUnormToFloat[p[0]]; o[3] = kUnormToFloat[p[3]];
      return;
    case Format::R8_UNORM: o[0] = kUnormToFloat[p[0]]; o[1] = 0; o[2] = 0; o[3] = 1; return;
    case Format::R8G8_UNORM: o[0] = kUnormToFloat[p[0]]; o[1] = kUnormToFloat[p[1]]; o[2] = 0; o[3] = 1; return;
    case Format::B4G4R4A4_UNORM: {
      // Blue sits in the lowest four bits and alpha in the highest, so 0xF00F decodes to blue 1,
      // alpha 1, red and green 0.
      uint32_t v = p[0] | (p[1] << 8);
      o[2] = Unorm4(v & 15); o[1] = Unorm4((v >> 4) & 15); o[0] = Unorm4((v >> 8) & 15); o[3] = Unorm4(v >> 12);
      return;
    }
    case Format::R16_FLOAT: { uint16_t h; memcpy(&h, p, 2); o[0] = HalfToFloat(h); o[1] = 0; o[2] = 0; o[3] = 1; return; }
    case Format::R32_FLOAT: memcpy(o, p, 4); o[1] = 0; o[2] = 0; o[3] = 1; return;
    case Format::R16G16B16A16_FLOAT:
      for (int i = 0; i < 4; ++i) { uint16_t h; memcpy(&h, p + 2 * i, 2); o[i] = HalfToFloat(h); }
      return;
    case Format::R32G32B32A32_FLOAT: memcpy(o, p, 16); return;
    case Format::D24_UNORM_S8_UINT: {
      uint32_t v; memcpy(&v, p, 4);
      // Depth is the low 24 bits, which a float holds exactly, so all ones gives 1.0. Stencil goes
      // to green as a plain number from 0 to 255, not scaled.
      o[0] = static_cast<float>(v & 0xFFFFFF) / 16777215.0f; o[1] = static_cast<float>(v >> 24); o[2] = 0; o[3] = 1;
      return;
    }
    default: o[0] = o[1] = o[2] = 0; o[3] = 1; return;
  }
}

// Channels the format lacks are dropped. A format without a case leaves the bytes at p untouched;
// that includes D24_UNORM_S8_UINT, which DecodeTexel can read.
void EncodeTexel(Format f, const float in[4], uint8_t* p) {
  switch (f) {
    case Format::R8G8B8A8_UNORM:
      p[0] = FloatToUnorm8(in[0]); p[1] = FloatToUnorm8(in[1]); p[2] = FloatToUnorm8(in[2]); p[3] = FloatToUnorm8(in[3]);
      return;
    case Format::B8G8R8A8_UNORM:
      p[2] = FloatToUnorm8(in[0]); p[1] = FloatToUnorm8(in[1]); p[0] = FloatToUnorm8(in[2]); p[3] = FloatToUnorm8(in[3]);
      return;
    case Format::R8_UNORM: p[0] = FloatToUnorm8(in[0]); return;
    case Format::R8G8_UNORM: p[0] = FloatToUnorm8(in[0]); p[1] = FloatToUnorm8(in[1]); return;
    case Format::B4G4R4A4_UNORM: {
      uint32_t v = ToUnorm4(in[2]) | (ToUnorm4(in[1]) << 4) | (ToUnorm4(in[0]) << 8) | (ToUnorm4(in[3]) << 12);
      p[0] = static_cast<uint8_t>(v); p[1] = static_cast<uint8_t>(v >> 8);
      return;
    }
    case Format::R16_FLOAT: { uint16_t h = FloatToHalf(in[0]); memcpy(p, &h, 2); return; }
    case Format::R32_FLOAT: memcpy(p, in, 4); return;
    case Format::R16G16B16A16_FLOAT:
      for (int i = 0; i < 4; ++i) { uint16_t h = FloatToHalf(in[i]); memcpy(p + 2 * i, &h, 2); }
      return;
    case Format::R32G32B32A32_FLOAT: memcpy(p, in, 16); return;
    default: return;
  }
}

bool DecodeVertexElement(Format f, const uint8_t* p, float o[4]) {
  // Set first, so that formats with fewer than four components keep 0, 0, 0, 1 in the rest. A
  // false return leaves these values too.
  o[0] = o[1] = o[2] = 0; o[3] = 1;
  switch (f) {
    case Format::R32_FLOAT: memcpy(o, p, 4); return true;
    case Format::R32G32_FLOAT: memcpy(o, p, 8); return true;
    case Format::R32G32B32_FLOAT: memcpy(o, p, 12); return true;
    case Format::R32G32B32A32_FLOAT: memcpy(o, p, 16); return true;
    case Format::R8G8B8A8_UNORM: case Format::B8G8R8A8_UNORM: DecodeTexel(f, p, o); return true;
    // Integer bytes keep their value, so 255 becomes 255.0 rather than 1.0.
    case Format::R8G8B8A8_UINT: for (int i = 0; i < 4; ++i) o[i] = p[i]; return true;
    // Values above 2^24 may be rounded, as a float has 24 significant bits.
    case Format::R32_UINT: { uint32_t v; memcpy(&v, p, 4); o[0] = static_cast<float>(v); return true; }
    case Format::R16G16B16A16_FLOAT: DecodeTexel(f, p, o); return true;
    default: return false;
  }
}

// ---- sampling ----

// log2 from only + - x /, so the level of detail is the same on every machine and libm.
static double Log2Portable(double x) {
  int e = 0;
  double m = std::frexp(x, &e);   // exact: m in [0.5, 1)
  // With z = (m - 1) / (m + 1), ln m is 2 (z + z^3/3 + z^5/5 + ...). As m is in [0.5, 1), z lies
  // in [-1/3, 0), and stopping at z^11 leaves an error far below the 1/256 step ComputeLod rounds
  // to.
  double z = (m - 1.0) / (m + 1.0), z2 = z * z;
  double s = z * (1.0 + z2 * (1.0 / 3 + z2 * (1.0 / 5 + z2 * (1.0 / 7 + z2 * (1.0 / 9 + z2 * (1.0 / 11))))));
  return static_cast<double>(e) + s * 2.8853900817779268;   // 2 / ln 2
}

// Takes the longer of the two screen-axis footprints. With dudx = 2 and the rest 0, r is 4 and the
// level is 0.5 x log2(4) = 1; halving the logarithm replaces a square root.
float ComputeLod(float dudx, float dvdx, float dudy, float dvdy) {
  double ax = static_cast<double>(dudx) * dudx + static_cast<double>(dvdx) * dvdx;
  double ay = static_cast<double>(dudy) * dudy + static_cast<double>(dvdy) * dvdy;
  double r = ax > ay ? ax : ay;
  // No footprint, or a NaN one, counts as extreme magnification; the sampler's MinLOD clamp later
  // raises it.
  if (!(r > 0.0)) return -1000.0f;
  double lod = 0.5 * Log2Portable(r);
  return static_cast<float>(std::floor(lod * 256.0 + 0.5) / 256.0);
}

namespace {
// Integer texel coordinate under an address mode; -1 means "use the border colour".
inline int32_t Address(int32_t x, int32_t n, AddressMode m) {
  // The cases below therefore see only coordinates outside [0, n).
  if (x >= 0 && x < n) return x;
  switch (m) {
    // The remainder takes the sign of x: for n = 4, -1 gives -1, and adding n makes it 3.
    case AddressMode::Wrap: { int32_t r = x % n; return r < 0 ? r + n : r; }
    case AddressMode::Mirror: {
      // One period is the texels forwards, then backwards. For n = 4, x = 4 gives 7 - 4 = 3, and x
      // = -1 gives r = 7, then 0.
      int32_t p = 2 * n, r = x % p;
      if (r < 0) r += p;
      return r < n ? r : p - 1 - r;
    }
    case AddressMode::MirrorOnce: {
      // Reflects once about zero, then clamps: for n = 4, -1 gives 0 and -6 gives 5, held at 3.
      int32_t a = x < 0 ? -x - 1 : x;
      return a >= n ? n - 1 : a;
    }
    case AddressMode::Border: return -1;
    default: return x < 0 ? 0 : n - 1;
  }
}

// Saturates because converting an out-of-range float to int is undefined. The 1e9 limit leaves
// room for the x0 + 1 in SampleLevel and the negation in Address.
inline int32_t FloorToInt(float f) {
  if (!(f == f)) return 0;
  if (f < -1.0e9f) return -1000000000;
  if (f > 1.0e9f) return 1000000000;
  return static_cast<int32_t>(std::floor(f));
}

void Fetch(const Texture2D* t, uint32_t level, int32_t x, int32_t y, const SamplerDesc* s, float out[4]) {
  int32_t w = static_cast<int32_t>(t->MipWidth(level)), h = static_cast<int32_t>(t->MipHeight(level));
  int32_t ax = Address(x, w, s->AddressU), ay = Address(y, h, s->AddressV);
  // One axis outside under Border is enough to give the border colour.
  if (ax < 0 || ay < 0) {
    memcpy(out, s->BorderColor, 16);
    return;
  }
  uint32_t bpp = FormatBytes(t->desc.format);
  // Rows are packed with no padding, w texels each. The cast to size_t comes before the multiply
  // so a large level does not overflow 32 bits.
  DecodeTexel(t->desc.format, t->Pixels(level) + (static_cast<size_t>(ay) * w + ax) * bpp, out);
}

void SampleLevel(const Texture2D* t, uint32_t level, float u, float v, bool linear, const SamplerDesc* s, float out[4]) {
  float w = static_cast<float>(t->MipWidth(level)), h = static_cast<float>(t->MipHeight(level));
  if (!linear) {
    Fetch(t, level, FloorToInt(u * w), FloorToInt(v * h), s, out);
    return;
  }
  // Texel centres lie at half coordinates, so the half is taken off first. At width 4, u = 0.375
  // gives 1.5 - 0.5 = 1: texel 1 with weight 0.
  float fu = u * w - 0.5f, fv = v * h - 0.5f;
  int32_t x0 = FloorToInt(fu), y0 = FloorToInt(fv);
  int32_t qx = static_cast<int32_t>(std::floor((fu - static_cast<float>(x0)) * 256.0f + 0.5f));
  int32_t qy = static_cast<int32_t>(std::floor((fv - static_cast<float>(y0)) * 256.0f + 0.5f));
  // A fraction of 255.5/256 or more rounds to a full step, which is the next texel with weight 0.
  if (qx >= 256) { ++x0; qx = 0; }
  if (qy >= 256) { ++y0; qy = 0; }
  if (qx < 0) qx = 0;
  if (qy < 0) qy = 0;
  float t00[4], t10[4], t01[4], t11[4];
  Fetch(t, level, x0, y0, s, t00);
  // More than a shortcut: an infinite or NaN neighbour multiplied by weight 0 would turn the
  // result into NaN.
  if (qx == 0 && qy == 0) { memcpy(out, t00, 16); return; }
  Fetch(t, level, x0 + 1, y0, s, t10);
  Fetch(t, level, x0, y0 + 1, s, t01);
  Fetch(t, level, x0 + 1, y0 + 1, s, t11);
  float wx = static_cast<float>(qx) / 256.0f, wy = static_cast<float>(qy) / 256.0f;
  for (int i = 0; i < 4; ++i) {
    float top = t00[i] * (1.0f - wx) + t10[i] * wx;
    float bot = t01[i] * (1.0f - wx) + t11[i] * wx;
    out[i] = top * (1.0f - wy) + bot * wy;
  }
}
}  // namespace

// On false the fields keep their former values, so the caller must fall back to SampleTextureLod.
bool PointSampler::Prepare(const ShaderResourceView* view, const SamplerDesc* s) {
  static const SamplerDesc kDefault;
  if (!s) s = &kDefault;
  // Mask 0x54 joins the anisotropic (0x40), minifying (0x10) and magnifying (0x4) linear bits. The
  // mip bit 0x1 may be set, since a single level has nothing to blend with.
  if (!view || !view->texture || (view->mipCount ? view->mipCount : 1) != 1 || (s->filter & 0x54u) != 0) return false;
  const Texture2D* t = view->texture.get();
  const Format f = t->desc.format;
  // Texel steps four bytes at a time and Sample reads bytes as unorm, so only these two formats
  // fit.
  if ((f != Format::R8G8B8A8_UNORM && f != Format::B8G8R8A8_UNORM) || view->mostDetailed >= t->levels.size()) return false;
  // A plain pointer that holds no reference: the texture must outlive the use of this sampler.
  pixels = t->Pixels(view->mostDetailed);
  w = static_cast<int32_t>(t->MipWidth(view->mostDetailed));
  h = static_cast<int32_t>(t->MipHeight(view->mostDetailed));
  fw = static_cast<float>(w);
  fh = static_cast<float>(h);
  au = s->AddressU;
  av = s->AddressV;
  bgra = f == Format::B8G8R8A8_UNORM;
  memcpy(border, s->BorderColor, 16);
  // Wrapping a power of two is keeping the low bits, negatives included.
  wrapW = au == AddressMode::Wrap && (w & (w - 1)) == 0 ? w - 1 : -1;
  wrapH = av == AddressMode::Wrap && (h & (h - 1)) == 0 ? h - 1 : -1;
  return true;
}

// The qualified name is needed: a plain Address here would call this member again without end.
int32_t PointSampler::Address(int32_t x, int32_t n, AddressMode m) { return hostgfx::Address(x, n, m); }

bool SampleLodMatters(const ShaderResourceView* view, const SamplerDesc* s) {
  static const SamplerDesc kDefault;
  if (!s) s = &kDefault;
  // With several levels the answer is true whatever the filter; a null view gives false, as its
  // result is always zeros.
  if (!view || (view->mipCount ? view->mipCount : 1) > 1) return view != nullptr;
  // One level: the level of detail only chooses between the magnifying and minifying filters.
  const uint32_t f = s->filter;
  // Anisotropic counts as linear on both sides. Otherwise the two bits must differ: 0x10 gives
  // true, 0x14 false.
  return (f & 0x40) == 0 && ((f & 0x4) != 0) != ((f & 0x10) != 0);
}

void SampleTexture(const ShaderResourceView* view, const SamplerDesc* s, float u, float v, const float d[4], float out[4]) {
  static const SamplerDesc kDefault;
  if (!s) s = &kDefault;
  if (!view) { out[0] = out[1] = out[2] = out[3] = 0; return; }
  // Any level would give the same result here, so 0 is passed and the logarithm is skipped.
  if (!SampleLodMatters(view, s)) return SampleTextureLod(view, s, u, v, 0.0f, out);
  const Texture2D* t = view->texture.get();
  uint32_t base = view->mostDetailed;
  float w0 = static_cast<float>(t->MipWidth(base)), h0 = static_cast<float>(t->MipHeight(base));
  // Derivatives are scaled by the size of the view's first level, not the texture's. At width 256,
  // a du/dx of 1/128 is 2 texels, level 1. The bias is added before the clamp in SampleTextureLod.
  SampleTextureLod(view, s, u, v, ComputeLod(d[0] * w0, d[1] * h0, d[2] * w0, d[3] * h0) + s->MipLODBias, out);
}

void SampleTextureLod(const ShaderResourceView* view, const SamplerDesc* s, float u, float v, float lod, float out[4]) {
  static const SamplerDesc kDefault;
  if (!s) s = &kDefault;
  if (!view) { out[0] = out[1] = out[2] = out[3] = 0; return; }
  const Texture2D* t = view->texture.get();
  uint32_t base = view->mostDetailed, count = view->mipCount ? view->mipCount : 1;
  if (!(lod == lod)) lod = 0.0f;
  if (lod < s->MinLOD) lod = s->MinLOD;
  // Applied after MinLOD, so MaxLOD wins if the two cross.
  if (lod > s->MaxLOD) lod = s->MaxLOD;
  uint32_t f = s->filter;
  bool aniso = (f & 0x40) != 0;
  // Decided after the sampler's clamp but before the limit to existing levels, so a one-level view
  // can still minify. Exactly 0 counts as magnifying.
  bool mag = !(lod > 0.0f);
  bool linear = aniso || (mag ? (f & 0x4) : (f & 0x10));
  bool mipLinear = aniso || (f & 0x1);
  float l = lod < 0.0f ? 0.0f : lod;
  float maxLevel = static_cast<float>(count - 1);
  if (l > maxLevel) l = maxLevel;
  if (!mipLinear) {
    // Nearest level, halves up: 1.5 picks level 2.
    uint32_t level = static_cast<uint32_t>(std::floor(l + 0.5f));
    if (level > count - 1) level = count - 1;
    SampleLevel(t, base + level, u, v, linear, s, out);
    return;
  }
  uint32_t l0 = static_cast<uint32_t>(std::floor(l));
  // The blend between levels is in 1/256 steps: l = 1.25 gives l0 = 1 and q = 64, so three
  // quarters of level 1 and one quarter of level 2.
  int32_t q = static_cast<int32_t>(std::floor((l - static_cast<float>(l0)) * 256.0f + 0.5f));
  if (q >= 256) { ++l0; q = 0; }
  // The last level has no successor to blend with, so this return also keeps l0 + 1 below inside
  // the view.
  if (l0 >= count - 1 || q == 0) {
    SampleLevel(t, base + (l0 > count - 1 ? count - 1 : l0), u, v, linear, s, out);
    return;
  }
  float a[4], b[4];
  SampleLevel(t, base + l0, u, v, linear, s, a);
  SampleLevel(t, base + l0 + 1, u, v, linear, s, b);
  float wq = static_cast<float>(q) / 256.0f;
  for (int i = 0; i < 4; ++i) out[i] = a[i] * (1.0f - wq) + b[i] * wq;
}

}  // namespace hostgfx
