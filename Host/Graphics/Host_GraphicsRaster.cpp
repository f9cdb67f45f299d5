// The back of the software pipeline: primitive assembly, clipping, viewport mapping,
// rasterisation and the output merger.
//  - vertex positions snap to 1/256 pixel; triangles use exact integer edge functions with
//    the top-left fill rule, so shared edges are drawn once;
//  - clipping against the near and far planes (and a wide guard band) in clip space;
//  - attributes are interpolated perspective-correct unless all three w are equal;
//  - lines light the pixels whose diamond they exit; points cover one pixel;
//  - blending is done in float and written back as round(f x 255) for 8-bit targets.
// A fast span loop serves the common sprite case (textured, point-sampled, constant colour,
// axis-aligned texture mapping, 8-bit target, no depth); it computes every value the same
// way as the general path, so the bytes are identical (the tests compare both). White
// blended sprites blend in integers there, which for bytes gives exactly the float rule's
// result (Raster_BlendUnorm8; the tests check every byte triple). Texel tables and row spans
// of sprite triangles are shared between triangles of the same shape and sub-pixel position.
// Sprite pairs of a triangle list become rectangle records (see "sprite quads"), built in
// chunks on the worker pool and drawn by bands of rows that own disjoint pixels.
// Depends on: Host_GraphicsInternal.h, Host_GraphicsShader.h.
#include <immintrin.h>

#include <algorithm>
#include <bit>

#include "Host/Graphics/Host_GraphicsShader.h"

namespace hostgfx {

namespace {

struct Target {
  uint8_t* base = nullptr;
  uint32_t w = 0, h = 0, bpp = 0;
  Format fmt = Format::UNKNOWN;
  bool unorm = true;
};

struct ScreenVertex {
  int64_t X, Y;   // 1/256 pixel
  float z, invw;
  float var[kMaxVaryings];
};

struct Setup {
  Target rt[kMaxTargets];
  uint32_t rtMask = 0;
  uint32_t* ds = nullptr;
  uint32_t dsW = 0;
  int32_t cx0 = 0, cy0 = 0, cx1 = 0, cy1 = 0;
  RenderTargetBlendDesc blend;
  DepthStencilDesc depth;
  RasterizerDesc raster;
  bool depthActive = false;
  uint32_t stencilRef = 0;
  float blendFactor[4] = {0, 0, 0, 0};
  ShaderEnv env;
  const ShaderProgram* ps = nullptr;
  int nvar = 0;
  Viewport vp;
  // fast path
  bool fastOk = false;
  const Texture2D* fastTex = nullptr;
  const SamplerDesc* fastSampler = nullptr;
  bool fastAlphaTest = false;
  float fastAlphaRef = 0;
  bool fastAlphaOne = false;   // alpha source factor One instead of SrcAlpha
  uint64_t* fastCounter = nullptr;
};

inline int64_t FloorDiv(int64_t a, int64_t b) {   // b > 0
  int64_t q = a / b;
  if ((a % b != 0) && (a < 0)) --q;
  return q;
}

inline bool Compare(Comparison c, uint32_t a, uint32_t b) {
  switch (c) {
    case Comparison::Never: return false;
    case Comparison::Less: return a < b;
    case Comparison::Equal: return a == b;
    case Comparison::LessEqual: return a <= b;
    case Comparison::Greater: return a > b;
    case Comparison::NotEqual: return a != b;
    case Comparison::GreaterEqual: return a >= b;
    default: return true;
  }
}

inline uint32_t StencilApply(StencilOp op, uint32_t cur, uint32_t ref) {
  switch (op) {
    case StencilOp::Zero: return 0;
    case StencilOp::Replace: return ref & 0xFF;
    case StencilOp::IncrSat: return cur < 255 ? cur + 1 : 255;
    case StencilOp::DecrSat: return cur > 0 ? cur - 1 : 0;
    case StencilOp::Invert: return ~cur & 0xFF;
    case StencilOp::Incr: return (cur + 1) & 0xFF;
    case StencilOp::Decr: return (cur - 1) & 0xFF;
    default: return cur;
  }
}

inline float Factor(Blend f, const float* s, const float* d, const float* bf, int ch) {
  switch (f) {
    case Blend::Zero: return 0.0f;
    case Blend::One: return 1.0f;
    case Blend::SrcColor: return s[ch];
    case Blend::InvSrcColor: return 1.0f - s[ch];
    case Blend::SrcAlpha: return s[3];
    case Blend::InvSrcAlpha: return 1.0f - s[3];
    case Blend::DestAlpha: return d[3];
    case Blend::InvDestAlpha: return 1.0f - d[3];
    case Blend::DestColor: return d[ch];
    case Blend::InvDestColor: return 1.0f - d[ch];
    case Blend::SrcAlphaSat: return ch == 3 ? 1.0f : std::min(s[3], 1.0f - d[3]);
    case Blend::BlendFactor: return bf[ch];
    case Blend::InvBlendFactor: return 1.0f - bf[ch];
  }
  return 0.0f;
}

inline float BlendOpApply(BlendOp op, float s, float d) {
  switch (op) {
    case BlendOp::Subtract: return s - d;
    case BlendOp::RevSubtract: return d - s;
    case BlendOp::Min: return std::min(s, d);
    case BlendOp::Max: return std::max(s, d);
    default: return s + d;
  }
}

// Output merger for one pixel that survived the pixel stage.
void WritePixel(Setup& s, int32_t x, int32_t y, float z, bool front, const float (*col)[4], uint32_t written) {
  if (s.depthActive) {
    uint32_t& cell = s.ds[static_cast<size_t>(y) * s.dsW + x];
    uint32_t stencil = cell >> 24, stored = cell & 0xFFFFFF;
    float zc = z > 0.0f ? (z < 1.0f ? z : 1.0f) : 0.0f;   // NaN counts as 0
    uint32_t zq = static_cast<uint32_t>(static_cast<double>(zc) * 16777215.0 + 0.5);
    const DepthStencilOpDesc& face = front ? s.depth.FrontFace : s.depth.BackFace;
    bool stencilPass = true;
    if (s.depth.StencilEnable) {
      uint32_t rm = s.depth.StencilReadMask;
      stencilPass = Compare(face.StencilFunc, s.stencilRef & rm, stencil & rm);
    }
    bool depthPass = !s.depth.DepthEnable || Compare(s.depth.DepthFunc, zq, stored);
    if (s.depth.StencilEnable) {
      StencilOp op = !stencilPass ? face.StencilFailOp : (!depthPass ? face.StencilDepthFailOp : face.StencilPassOp);
      uint32_t nv = StencilApply(op, stencil, s.stencilRef), wm = s.depth.StencilWriteMask;
      stencil = (stencil & ~wm) | (nv & wm);
    }
    if (stencilPass && depthPass && s.depth.DepthEnable && s.depth.DepthWriteAll) stored = zq;
    cell = (stencil << 24) | stored;
    if (!(stencilPass && depthPass)) return;
  }
  for (int i = 0; i < kMaxTargets; ++i) {
    if (!(s.rtMask & (1u << i)) || !(written & (1u << i))) continue;
    Target& t = s.rt[i];
    uint8_t* p = t.base + (static_cast<size_t>(y) * t.w + x) * t.bpp;
    float src[4] = {col[i][0], col[i][1], col[i][2], col[i][3]};
    if (t.unorm) {
      for (float& c : src) c = c > 0.0f ? (c < 1.0f ? c : 1.0f) : 0.0f;
    }
    const RenderTargetBlendDesc& b = s.blend;
    float out[4];
    float dst[4];
    bool needDst = b.BlendEnable || b.RenderTargetWriteMask != COLOR_WRITE_ALL;
    if (needDst) DecodeTexel(t.fmt, p, dst);
    if (b.BlendEnable) {
      for (int ch = 0; ch < 4; ++ch) {
        bool a = ch == 3;
        float sf = Factor(a ? b.SrcBlendAlpha : b.SrcBlend, src, dst, s.blendFactor, ch);
        float df = Factor(a ? b.DestBlendAlpha : b.DestBlend, src, dst, s.blendFactor, ch);
        float ts = src[ch] * sf;
        float td = dst[ch] * df;
        out[ch] = BlendOpApply(a ? b.BlendOpAlpha : b.BlendOpColor, ts, td);
        if (b.BlendOpColor == BlendOp::Min || b.BlendOpColor == BlendOp::Max) {
          if (!a) out[ch] = BlendOpApply(b.BlendOpColor, src[ch], dst[ch]);
        }
        if (a && (b.BlendOpAlpha == BlendOp::Min || b.BlendOpAlpha == BlendOp::Max)) out[ch] = BlendOpApply(b.BlendOpAlpha, src[ch], dst[ch]);
      }
    } else {
      memcpy(out, src, 16);
    }
    if (b.RenderTargetWriteMask != COLOR_WRITE_ALL) {
      for (int ch = 0; ch < 4; ++ch) {
        if (!(b.RenderTargetWriteMask & (1 << ch))) out[ch] = dst[ch];
      }
      if (b.RenderTargetWriteMask == 0) continue;
    }
    EncodeTexel(t.fmt, out, p);
  }
}

inline bool InClip(const Setup& s, int32_t x, int32_t y) { return x >= s.cx0 && x < s.cx1 && y >= s.cy0 && y < s.cy1; }

// Runs the pixel stage on a quad and merges the covered, surviving pixels.
void ShadeQuad(Setup& s, int32_t qx, int32_t qy, uint32_t cover, const float (*var)[kMaxVaryings], const float* z, bool front) {
  float col[4][kMaxTargets][4];
  uint32_t discard = 0, written = 0;
  if (s.ps) written = s.ps->RunPixelQuad(s.env, var, col, &discard);
  for (int i = 0; i < 4; ++i) {
    if (!(cover & (1u << i)) || (discard & (1u << i))) continue;
    WritePixel(s, qx + (i & 1), qy + (i >> 1), z[i], front, col[i], written);
  }
}

// Attribute planes: value(P) = a + gx (X - aX) + gy (Y - aY) in 1/256-pixel units, computed
// in double from the exact integer positions. A value that only changes along x gets gy == 0
// exactly, which the span loop relies on. Both paths evaluate through Plane::At.
struct Plane {
  double a, gx, gy;
  inline float At(int64_t dX, int64_t dY) const {
    return static_cast<float>(a + gx * static_cast<double>(dX) + gy * static_cast<double>(dY));
  }
};
inline Plane MakePlane(double va, double vb, double vc, int64_t dXb, int64_t dYb, int64_t dXc, int64_t dYc, double invDet) {
  double db = vb - va, dc = vc - va;
  Plane p;
  p.a = va;
  p.gx = (db * static_cast<double>(dYc) - dc * static_cast<double>(dYb)) * invDet;
  p.gy = (static_cast<double>(dXb) * dc - static_cast<double>(dXc) * db) * invDet;
  return p;
}

struct Edge {
  int64_t A, B, px, py;
  int64_t bias;
  inline int64_t Eval(int64_t X, int64_t Y) const { return B * (Y - py) + A * (X - px); }
};
inline Edge MakeEdge(const ScreenVertex& p, const ScreenVertex& q) {
  Edge e;
  e.A = p.Y - q.Y;
  e.B = q.X - p.X;
  e.px = p.X;
  e.py = p.Y;
  int64_t dx = q.X - p.X, dy = q.Y - p.Y;
  bool topLeft = (dy == 0 && dx > 0) || dy < 0;
  e.bias = topLeft ? 0 : -1;
  return e;
}

bool FastTriangle(Setup& s, const ScreenVertex& a, const ScreenVertex& b, const ScreenVertex& c, const Edge& e0,
                  const Edge& e1, const Edge& e2, const Plane* planes, int32_t xs, int32_t xe, int32_t ys, int32_t ye);
void FlushFast(const Setup& s);

void RasterTriangle(Setup& s, const ScreenVertex* a, const ScreenVertex* b, const ScreenVertex* c, bool front) {
  int64_t area = (b->X - a->X) * (c->Y - a->Y) - (c->X - a->X) * (b->Y - a->Y);
  if (area == 0) return;
  if (area < 0) {
    std::swap(b, c);
    area = -area;
  }
  Edge e0 = MakeEdge(*a, *b), e1 = MakeEdge(*b, *c), e2 = MakeEdge(*c, *a);   // weights of c, a, b
  int64_t minX = std::min({a->X, b->X, c->X}), maxX = std::max({a->X, b->X, c->X});
  int64_t minY = std::min({a->Y, b->Y, c->Y}), maxY = std::max({a->Y, b->Y, c->Y});
  int32_t xs = static_cast<int32_t>(std::max<int64_t>(s.cx0, (minX >> 8) - 1));
  int32_t xe = static_cast<int32_t>(std::min<int64_t>(s.cx1, (maxX >> 8) + 2));
  int32_t ys = static_cast<int32_t>(std::max<int64_t>(s.cy0, (minY >> 8) - 1));
  int32_t ye = static_cast<int32_t>(std::min<int64_t>(s.cy1, (maxY >> 8) + 2));
  if (xs >= xe || ys >= ye) return;
  const int nv = s.nvar;
  const double det = 1.0 / static_cast<double>(area);   // planes multiply by the inverse
  const int64_t dXb = b->X - a->X, dYb = b->Y - a->Y, dXc = c->X - a->X, dYc = c->Y - a->Y;
  bool affine = a->invw == b->invw && a->invw == c->invw;
  // Planes 0..nv-1: varyings (divided by w when not affine); nv: z; nv + 1: 1/w.
  Plane planes[kMaxVaryings + 2];
  if (s.fastOk && affine) {
    planes[4] = MakePlane(a->var[4], b->var[4], c->var[4], dXb, dYb, dXc, dYc, det);
    planes[5] = MakePlane(a->var[5], b->var[5], c->var[5], dXb, dYb, dXc, dYc, det);
    if (FastTriangle(s, *a, *b, *c, e0, e1, e2, planes, xs, xe, ys, ye)) return;
  }
  FlushFast(s);
  for (int k = 0; k < nv; ++k) {
    double va = a->var[k], vb = b->var[k], vc = c->var[k];
    if (!affine) {
      va *= a->invw;
      vb *= b->invw;
      vc *= c->invw;
    }
    planes[k] = MakePlane(va, vb, vc, dXb, dYb, dXc, dYc, det);
  }
  planes[nv] = MakePlane(a->z, b->z, c->z, dXb, dYb, dXc, dYc, det);
  planes[nv + 1] = MakePlane(a->invw, b->invw, c->invw, dXb, dYb, dXc, dYc, det);
  float var[4][kMaxVaryings];
  float z[4];
  for (int32_t qy = ys & ~1; qy < ye; qy += 2) {
    for (int32_t qx = xs & ~1; qx < xe; qx += 2) {
      uint32_t cover = 0;
      for (int i = 0; i < 4; ++i) {
        int32_t x = qx + (i & 1), y = qy + (i >> 1);
        int64_t X = static_cast<int64_t>(x) * 256 + 128, Y = static_cast<int64_t>(y) * 256 + 128;
        if (e0.Eval(X, Y) + e0.bias >= 0 && e1.Eval(X, Y) + e1.bias >= 0 && e2.Eval(X, Y) + e2.bias >= 0 && InClip(s, x, y))
          cover |= 1u << i;
      }
      if (!cover) continue;
      for (int i = 0; i < 4; ++i) {
        int64_t dX = static_cast<int64_t>(qx + (i & 1)) * 256 + 128 - a->X;
        int64_t dY = static_cast<int64_t>(qy + (i >> 1)) * 256 + 128 - a->Y;
        z[i] = planes[nv].At(dX, dY);
        if (affine) {
          for (int k = 0; k < nv; ++k) var[i][k] = planes[k].At(dX, dY);
        } else {
          float w = 1.0f / planes[nv + 1].At(dX, dY);
          for (int k = 0; k < nv; ++k) var[i][k] = planes[k].At(dX, dY) * w;
        }
      }
      ShadeQuad(s, qx, qy, cover, var, z, front);
    }
  }
}

// ---- fast span loop (see the file comment) ----
inline int32_t FloorToInt32(float f) {
  if (!(f == f)) return 0;
  if (f < -1.0e9f) return -1000000000;
  if (f > 1.0e9f) return 1000000000;
  int32_t i = static_cast<int32_t>(f);   // truncation, then down for negatives: exact floor
  return (static_cast<float>(i) > f) ? i - 1 : i;
}
inline int32_t AddressFast(int32_t x, int32_t n, AddressMode m) {
  if (x >= 0 && x < n) return x;
  switch (m) {
    case AddressMode::Wrap: { int32_t r = x % n; return r < 0 ? r + n : r; }
    case AddressMode::Mirror: { int32_t p = 2 * n, r = x % p; if (r < 0) r += p; return r < n ? r : p - 1 - r; }
    case AddressMode::MirrorOnce: { int32_t q = x < 0 ? -x - 1 : x; return q >= n ? n - 1 : q; }
    case AddressMode::Border: return -1;
    default: return x < 0 ? 0 : n - 1;
  }
}

std::atomic<bool> g_wideVectors{true};
std::atomic<bool> g_intBlend{true};
std::atomic<bool> g_rectangles{true};
std::atomic<uint64_t> g_rectangleRecords{0};

struct SpanParams {
  bool swizzle, white, blend, alphaOne, alphaTest;
  bool intBlend;   // white and blending: the integer blend gives the float rule's bytes
  bool linear;     // the span's columns read texels linearBase + x, one to one
  int32_t linearBase;
  int32_t texW;      // texels in a row of the texture
  float colour[4];   // in target byte order
  float alphaRef;
};

// Integer source-over of four pixels (Raster_BlendUnorm8 on every channel, 16-bit lanes).
inline __m128i BlendInt4(__m128i sv, __m128i dv, bool alphaOne) {
  const __m128i z = _mm_setzero_si128(), c255 = _mm_set1_epi16(255), c128 = _mm_set1_epi16(128);
  __m128i slo = _mm_unpacklo_epi8(sv, z), shi = _mm_unpackhi_epi8(sv, z);
  __m128i dlo = _mm_unpacklo_epi8(dv, z), dhi = _mm_unpackhi_epi8(dv, z);
  __m128i alo = _mm_shufflehi_epi16(_mm_shufflelo_epi16(slo, 0xFF), 0xFF);
  __m128i ahi = _mm_shufflehi_epi16(_mm_shufflelo_epi16(shi, 0xFF), 0xFF);
  if (alphaOne) {   // alpha factor One: the alpha channel's source term is a x 255
    const __m128i am = _mm_set1_epi64x(static_cast<long long>(0x00FF000000000000ull));
    slo = _mm_or_si128(slo, am);
    shi = _mm_or_si128(shi, am);
  }
  const __m128i k257 = _mm_set1_epi16(257);
  auto div255 = [&](__m128i n) { return _mm_mulhi_epu16(_mm_add_epi16(n, c128), k257); };
  __m128i lo = div255(_mm_add_epi16(_mm_mullo_epi16(slo, alo), _mm_mullo_epi16(dlo, _mm_sub_epi16(c255, alo))));
  __m128i hi = div255(_mm_add_epi16(_mm_mullo_epi16(shi, ahi), _mm_mullo_epi16(dhi, _mm_sub_epi16(c255, ahi))));
  return _mm_packus_epi16(lo, hi);
}

// The same for eight pixels: s a + d (255 - a) is formed as 32640 + (s - 128) a + (d - 128)
// (255 - a), one multiply-add of unsigned weights by signed bytes that cannot saturate.
__attribute__((target("avx2"))) inline __m256i BlendInt8(__m256i sv, __m256i dv, bool alphaOne) {
  const __m256i x80 = _mm256_set1_epi8(static_cast<char>(0x80)), ff = _mm256_set1_epi8(-1);
  const __m256i spread = _mm256_setr_epi8(3, 3, 3, 3, 7, 7, 7, 7, 11, 11, 11, 11, 15, 15, 15, 15, 3, 3, 3, 3, 7, 7, 7, 7,
                                          11, 11, 11, 11, 15, 15, 15, 15);
  const __m256i k8000 = _mm256_set1_epi16(static_cast<short>(0x8000)), k257 = _mm256_set1_epi16(257);
  __m256i a = _mm256_shuffle_epi8(sv, spread);
  __m256i ia = _mm256_xor_si256(a, ff);
  if (alphaOne) sv = _mm256_or_si256(sv, _mm256_set1_epi32(static_cast<int>(0xFF000000u)));
  __m256i ss = _mm256_xor_si256(sv, x80), dd = _mm256_xor_si256(dv, x80);
  __m256i lo = _mm256_maddubs_epi16(_mm256_unpacklo_epi8(a, ia), _mm256_unpacklo_epi8(ss, dd));
  __m256i hi = _mm256_maddubs_epi16(_mm256_unpackhi_epi8(a, ia), _mm256_unpackhi_epi8(ss, dd));
  // + 32640 + 128 == + 0x8000; then (n x 257) >> 16.
  lo = _mm256_mulhi_epu16(_mm256_xor_si256(lo, k8000), k257);
  hi = _mm256_mulhi_epu16(_mm256_xor_si256(hi, k8000), k257);
  return _mm256_packus_epi16(lo, hi);
}

// One row of a sprite span, four pixels at a time. Every value is computed with the same
// float operations in the same order as WritePixel and the built-in pixel stage, so the
// bytes equal the general path's: conversion b x (1/255), texel x colour, s x A + d x (1 - A),
// then (f x 255 + 0.5) truncated. White sprites blend in integers instead (BlendInt4), which
// gives the same bytes (see Raster_BlendUnorm8).
void SpanLoop(const SpanParams& p, const uint8_t* trow, const int32_t* cols, uint8_t* drow, int32_t rowW, int32_t lo,
              int32_t hi) {
  const __m128i m8 = _mm_set1_epi32(0xFF);
  const __m128 k = _mm_set1_ps(kUnormScale), k255 = _mm_set1_ps(255.0f), half = _mm_set1_ps(0.5f), one = _mm_set1_ps(1.0f);
  const __m128 cr = _mm_set1_ps(p.colour[0]), cg = _mm_set1_ps(p.colour[1]), cb = _mm_set1_ps(p.colour[2]),
               ca = _mm_set1_ps(p.colour[3]), ref = _mm_set1_ps(p.alphaRef);
  const bool white = p.white, blend = p.blend, alphaTest = p.alphaTest, swizzle = p.swizzle;
  auto texel = [&](int32_t x) {
    uint32_t v;
    memcpy(&v, trow + static_cast<size_t>(cols[x]) * 4, 4);
    return static_cast<int>(v);
  };
  // Groups of four are aligned on the target's columns, so a group reads back exactly what an
  // earlier group stored (store forwarding works) and never straddles another's bytes.
  for (int32_t x = lo & ~3; x < hi; x += 4) {
    int lanes = 0xF;
    if (x < lo) lanes &= ~((1 << (lo - x)) - 1);
    if (x + 4 > hi) lanes &= (1 << (hi - x)) - 1;
    __m128i sv;
    if (p.linear && lanes == 0xF) {
      sv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(trow + static_cast<size_t>(p.linearBase + x) * 4));
    } else if (cols[x + 1] == cols[x] + 1 && cols[x + 2] == cols[x] + 2 && cols[x + 3] == cols[x] + 3) {
      sv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(trow + static_cast<size_t>(cols[x]) * 4));   // 1:1 mapping
    } else if (cols[x + 1] == cols[x] && cols[x + 2] == cols[x] && cols[x + 3] == cols[x]) {
      sv = _mm_set1_epi32(texel(x));   // magnified: one texel covers the group
    } else {
      sv = _mm_set_epi32(texel(x + 3), texel(x + 2), texel(x + 1), texel(x));
    }
    if (swizzle) {
      sv = _mm_or_si128(_mm_and_si128(sv, _mm_set1_epi32(static_cast<int>(0xFF00FF00u))),
                        _mm_or_si128(_mm_and_si128(_mm_srli_epi32(sv, 16), m8), _mm_slli_epi32(_mm_and_si128(sv, m8), 16)));
    }
    __m128i alpha = _mm_srli_epi32(sv, 24);
    int opaque = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(alpha, m8)));
    int clear = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(alpha, _mm_setzero_si128())));
    // s x 0 + d x 1 writes d back unchanged whatever the colour.
    if (blend && (clear & lanes) == lanes) continue;
    uint8_t* dp = drow + static_cast<size_t>(x) * 4;
    const bool whole = x + 4 <= rowW;
    const bool copyTexels = white && !alphaTest && (!blend || (opaque & lanes) == lanes);
    if (copyTexels && lanes == 0xF && whole) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dp), sv);   // s x 1 + d x 0 == s, byte for byte
      continue;
    }
    __m128i dv;
    if (whole) {
      dv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dp));
    } else {
      alignas(16) uint32_t d[4] = {0, 0, 0, 0};
      memcpy(d, dp, static_cast<size_t>(rowW - x) * 4);
      dv = _mm_load_si128(reinterpret_cast<const __m128i*>(d));
    }
    __m128i out;
    __m128i write = _mm_set_epi32((lanes & 8) ? -1 : 0, (lanes & 4) ? -1 : 0, (lanes & 2) ? -1 : 0, (lanes & 1) ? -1 : 0);
    if (copyTexels) {
      out = sv;
    } else if (p.intBlend) {
      if (alphaTest) {
        __m128 sa = _mm_mul_ps(_mm_cvtepi32_ps(alpha), k);
        write = _mm_and_si128(write, _mm_castps_si128(_mm_cmplt_ps(ref, sa)));
      }
      out = BlendInt4(sv, dv, p.alphaOne);
    } else {
      __m128 sr = _mm_mul_ps(_mm_cvtepi32_ps(_mm_and_si128(sv, m8)), k);
      __m128 sg = _mm_mul_ps(_mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(sv, 8), m8)), k);
      __m128 sb = _mm_mul_ps(_mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(sv, 16), m8)), k);
      __m128 sa = _mm_mul_ps(_mm_cvtepi32_ps(alpha), k);
      if (!white) {
        sr = _mm_mul_ps(sr, cr);
        sg = _mm_mul_ps(sg, cg);
        sb = _mm_mul_ps(sb, cb);
        sa = _mm_mul_ps(sa, ca);
      }
      // The pixel stage discards where ref >= alpha.
      if (alphaTest) write = _mm_and_si128(write, _mm_castps_si128(_mm_cmplt_ps(ref, sa)));
      __m128 orr = sr, og = sg, ob = sb, oa = sa;
      if (blend) {
        __m128 ia = _mm_sub_ps(one, sa);
        __m128 dr = _mm_mul_ps(_mm_cvtepi32_ps(_mm_and_si128(dv, m8)), k);
        __m128 dg = _mm_mul_ps(_mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(dv, 8), m8)), k);
        __m128 db = _mm_mul_ps(_mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(dv, 16), m8)), k);
        __m128 da = _mm_mul_ps(_mm_cvtepi32_ps(_mm_srli_epi32(dv, 24)), k);
        orr = _mm_add_ps(_mm_mul_ps(sr, sa), _mm_mul_ps(dr, ia));
        og = _mm_add_ps(_mm_mul_ps(sg, sa), _mm_mul_ps(dg, ia));
        ob = _mm_add_ps(_mm_mul_ps(sb, sa), _mm_mul_ps(db, ia));
        oa = _mm_add_ps(_mm_mul_ps(sa, p.alphaOne ? one : sa), _mm_mul_ps(da, ia));
      }
      __m128i r = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(orr, k255), half));
      __m128i g = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(og, k255), half));
      __m128i b = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(ob, k255), half));
      __m128i a = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(oa, k255), half));
      out = _mm_or_si128(_mm_or_si128(r, _mm_slli_epi32(g, 8)), _mm_or_si128(_mm_slli_epi32(b, 16), _mm_slli_epi32(a, 24)));
    }
    out = _mm_or_si128(_mm_and_si128(write, out), _mm_andnot_si128(write, dv));
    if (whole) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dp), out);
    } else {
      alignas(16) uint32_t o[4];
      _mm_store_si128(reinterpret_cast<__m128i*>(o), out);
      memcpy(dp, o, static_cast<size_t>(rowW - x) * 4);
    }
  }
}

// Red and blue exchanged in every pixel (texture and target in different byte orders).
__attribute__((target("avx2"), always_inline)) inline __m256i SwapRedBlue8(__m256i v) {
  const __m256i order = _mm256_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15, 2, 1, 0, 3, 6, 5, 4, 7, 10, 9,
                                         8, 11, 14, 13, 12, 15);
  return _mm256_shuffle_epi8(v, order);
}

// A group at either end of such a row: the lanes outside [lo, hi) read nothing and keep the
// target's bytes.
__attribute__((target("avx2"), always_inline)) inline void BlendLinearMasked8(uintptr_t texAt, uint8_t* drow, int32_t x,
                                                                            __m256i vlo, __m256i vhi, bool alphaOne,
                                                                            bool swizzle) {
  const __m256i xs = _mm256_add_epi32(_mm256_set1_epi32(x), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
  const __m256i in = _mm256_and_si256(_mm256_cmpgt_epi32(xs, vlo), _mm256_cmpgt_epi32(vhi, xs));
  const uintptr_t at = texAt + static_cast<uintptr_t>(static_cast<intptr_t>(x) * 4);
  __m256i sv = _mm256_maskload_epi32(reinterpret_cast<const int*>(at), in);
  if (swizzle) sv = SwapRedBlue8(sv);
  uint8_t* dp = drow + static_cast<size_t>(x) * 4;
  __m256i dv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dp));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(dp), _mm256_blendv_epi8(dv, BlendInt8(sv, dv, alphaOne), in));
}

// The commonest sprite row: white, blended, no alpha test, texels one to one. Eight pixels a
// step from the span's first column, with no per-group decisions (a sprite row of a multiple
// of eight pixels needs no mask wherever it lies); a remainder is one masked group, moved left
// if needed to stay inside the row; its lanes outside the span keep the bytes already there.
// Needs rowW >= 8 (the caller checks).
__attribute__((target("avx2"), always_inline)) inline void SpanBlendLinearWide(const SpanParams& p, const uint8_t* trow,
                                                                             uint8_t* drow, int32_t rowW, int32_t lo,
                                                                             int32_t hi, bool alphaOne, bool swizzle) {
  const uintptr_t texAt = reinterpret_cast<uintptr_t>(trow) + static_cast<uintptr_t>(static_cast<intptr_t>(p.linearBase) * 4);
  int32_t x = lo;
  for (; x + 8 <= hi; x += 8) {   // whole groups: no mask
    const uintptr_t at = texAt + static_cast<uintptr_t>(static_cast<intptr_t>(x) * 4);
    __m256i sv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    if (swizzle) sv = SwapRedBlue8(sv);
    uint8_t* dp = drow + static_cast<size_t>(x) * 4;
    __m256i dv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dp));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dp), BlendInt8(sv, dv, alphaOne));
  }
  if (x < hi) {
    const __m256i vlo = _mm256_set1_epi32(x - 1), vhi = _mm256_set1_epi32(hi);
    BlendLinearMasked8(texAt, drow, std::min(x, rowW - 8), vlo, vhi, alphaOne, swizzle);
  }
}

// The same span loop eight pixels at a time, for processors with AVX2. Same operations in
// the same order (no fused multiply-add), so the same bytes.
__attribute__((target("avx2"))) void SpanLoopWide(const SpanParams& p, const uint8_t* trow, const int32_t* cols,
                                                  uint8_t* drow, int32_t rowW, int32_t lo, int32_t hi) {
  const __m256i m8 = _mm256_set1_epi32(0xFF);
  const __m256i iota = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i laneBit = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
  const __m256 k = _mm256_set1_ps(kUnormScale), k255 = _mm256_set1_ps(255.0f), half = _mm256_set1_ps(0.5f),
               one = _mm256_set1_ps(1.0f);
  const __m256 cr = _mm256_set1_ps(p.colour[0]), cg = _mm256_set1_ps(p.colour[1]), cb = _mm256_set1_ps(p.colour[2]),
               ca = _mm256_set1_ps(p.colour[3]), ref = _mm256_set1_ps(p.alphaRef);
  const bool white = p.white, blend = p.blend, alphaTest = p.alphaTest, swizzle = p.swizzle;
  for (int32_t x = lo & ~7; x < hi; x += 8) {
    int lanes = 0xFF;
    if (x < lo) lanes &= ~((1 << (lo - x)) - 1);
    if (x + 8 > hi) lanes &= (1 << (hi - x)) - 1;
    __m256i sv;
    __m256i write = _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_set1_epi32(lanes), laneBit), laneBit);
    if (p.linear) {
      // One to one: load the group straight from the texel row. Lanes outside the span may
      // lie outside the row; the masked load reads nothing for them.
      const uintptr_t at = reinterpret_cast<uintptr_t>(trow) + static_cast<uintptr_t>(static_cast<intptr_t>(p.linearBase + x) * 4);
      if (lanes == 0xFF) {
        sv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
      } else {
        sv = _mm256_maskload_epi32(reinterpret_cast<const int*>(at), write);
      }
    } else {
    __m256i ci = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cols + x));
    __m256i base = _mm256_set1_epi32(cols[x]);
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(ci, _mm256_add_epi32(base, iota))) == -1) {
      sv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(trow + static_cast<size_t>(cols[x]) * 4));
    } else if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(ci, base)) == -1) {
      uint32_t t;
      memcpy(&t, trow + static_cast<size_t>(cols[x]) * 4, 4);
      sv = _mm256_set1_epi32(static_cast<int>(t));
    } else {
      // Magnified: the group's texels lie within eight from its first, read in one load and
      // spread by a permute (a gather is slow); only when those eight are inside the row.
      const __m256i d = _mm256_sub_epi32(ci, base);
      const __m256i seven = _mm256_set1_epi32(7);
      if (cols[x] + 8 <= p.texW && _mm256_movemask_epi8(_mm256_cmpeq_epi32(_mm256_max_epu32(d, seven), seven)) == -1) {
        sv = _mm256_permutevar8x32_epi32(
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(trow + static_cast<size_t>(cols[x]) * 4)), d);
      } else {
        sv = _mm256_i32gather_epi32(reinterpret_cast<const int*>(trow), ci, 4);
      }
    }
    }
    if (swizzle) {
      sv = _mm256_or_si256(_mm256_and_si256(sv, _mm256_set1_epi32(static_cast<int>(0xFF00FF00u))),
                           _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi32(sv, 16), m8),
                                           _mm256_slli_epi32(_mm256_and_si256(sv, m8), 16)));
    }
    __m256i alpha = _mm256_srli_epi32(sv, 24);
    int opaque = _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(alpha, m8)));
    int clear = _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(alpha, _mm256_setzero_si256())));
    const bool intBlend = p.intBlend;
    if (!intBlend && blend && (clear & lanes) == lanes) continue;
    uint8_t* dp = drow + static_cast<size_t>(x) * 4;
    const bool whole = x + 8 <= rowW;
    const bool copyTexels = !intBlend && white && !alphaTest && (!blend || (opaque & lanes) == lanes);
    if (copyTexels && lanes == 0xFF && whole) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(dp), sv);
      continue;
    }
    __m256i dv;
    alignas(32) uint32_t tmp[8];
    if (whole) {
      dv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dp));
    } else {
      memset(tmp, 0, sizeof tmp);
      memcpy(tmp, dp, static_cast<size_t>(rowW - x) * 4);
      dv = _mm256_load_si256(reinterpret_cast<const __m256i*>(tmp));
    }
    __m256i out;
    if (copyTexels) {
      out = sv;
    } else if (p.intBlend) {
      if (alphaTest) {
        __m256 sa = _mm256_mul_ps(_mm256_cvtepi32_ps(alpha), k);
        write = _mm256_and_si256(write, _mm256_castps_si256(_mm256_cmp_ps(ref, sa, _CMP_LT_OQ)));
      }
      out = BlendInt8(sv, dv, p.alphaOne);
    } else {
      __m256 sr = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_and_si256(sv, m8)), k);
      __m256 sg = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(sv, 8), m8)), k);
      __m256 sb = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(sv, 16), m8)), k);
      __m256 sa = _mm256_mul_ps(_mm256_cvtepi32_ps(alpha), k);
      if (!white) {
        sr = _mm256_mul_ps(sr, cr);
        sg = _mm256_mul_ps(sg, cg);
        sb = _mm256_mul_ps(sb, cb);
        sa = _mm256_mul_ps(sa, ca);
      }
      if (alphaTest) write = _mm256_and_si256(write, _mm256_castps_si256(_mm256_cmp_ps(ref, sa, _CMP_LT_OQ)));
      __m256 orr = sr, og = sg, ob = sb, oa = sa;
      if (blend) {
        __m256 ia = _mm256_sub_ps(one, sa);
        __m256 dr = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_and_si256(dv, m8)), k);
        __m256 dg = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(dv, 8), m8)), k);
        __m256 db = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(dv, 16), m8)), k);
        __m256 da = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_srli_epi32(dv, 24)), k);
        orr = _mm256_add_ps(_mm256_mul_ps(sr, sa), _mm256_mul_ps(dr, ia));
        og = _mm256_add_ps(_mm256_mul_ps(sg, sa), _mm256_mul_ps(dg, ia));
        ob = _mm256_add_ps(_mm256_mul_ps(sb, sa), _mm256_mul_ps(db, ia));
        oa = _mm256_add_ps(_mm256_mul_ps(sa, p.alphaOne ? one : sa), _mm256_mul_ps(da, ia));
      }
      __m256i r = _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(orr, k255), half));
      __m256i g = _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(og, k255), half));
      __m256i b = _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(ob, k255), half));
      __m256i a = _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(oa, k255), half));
      out = _mm256_or_si256(_mm256_or_si256(r, _mm256_slli_epi32(g, 8)),
                            _mm256_or_si256(_mm256_slli_epi32(b, 16), _mm256_slli_epi32(a, 24)));
    }
    out = _mm256_or_si256(_mm256_and_si256(write, out), _mm256_andnot_si256(write, dv));
    if (whole) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(dp), out);
    } else {
      _mm256_store_si256(reinterpret_cast<__m256i*>(tmp), out);
      memcpy(dp, tmp, static_cast<size_t>(rowW - x) * 4);
    }
  }
}



// Walks one edge down the rows and gives, exactly, the column bound it sets on each row:
// E(x) = A x 256 x + K >= 0 with K growing by B x 256 per row. Quotient and remainder of
// K / |A x 256| are stepped instead of divided.
struct EdgeStepper {
  int kind = 0;          // 1 lower bound, -1 upper bound, 0 horizontal edge (all or nothing)
  int64_t K = 0, KStep = 0;   // horizontal edge: the row's value, and its change per row
  int64_t q = 0, r = 0, qs = 0, rs = 0, d = 1;
  void Init(const Edge& e, int64_t Y) {
    int64_t A256 = e.A * 256, B256 = e.B * 256;
    K = e.A * (128 - e.px) + e.B * (Y - e.py) + e.bias;
    if (A256 == 0) {
      kind = 0;
      KStep = B256;
      return;
    }
    kind = A256 > 0 ? 1 : -1;
    d = A256 > 0 ? A256 : -A256;
    DivFloor(K, &q, &r);
    if (B256 == 0) {
      qs = rs = 0;
    } else {
      DivFloor(B256, &qs, &rs);
    }
  }
  // Floor quotient and remainder of v / d: a double division, corrected to the exact result.
  inline void DivFloor(int64_t v, int64_t* qo, int64_t* ro) const {
    int64_t qq = static_cast<int64_t>(std::floor(static_cast<double>(v) / static_cast<double>(d)));
    int64_t rr = v - qq * d;
    while (rr < 0) { rr += d; --qq; }
    while (rr >= d) { rr -= d; ++qq; }
    *qo = qq;
    *ro = rr;
  }
  inline void Step() {
    K += KStep;
    q += qs;
    r += rs;
    if (r >= d) { r -= d; ++q; }
  }
  // A > 0: x >= ceil(-K / A256) = -floor(K / A256); A < 0: x <= floor(K / |A256|).
  inline void Clamp(int32_t* lo, int32_t* hi) const {
    if (kind > 0) {
      if (-q > *lo) *lo = static_cast<int32_t>(std::min<int64_t>(-q, INT32_MAX));
    } else if (kind < 0) {
      if (q + 1 < *hi) *hi = static_cast<int32_t>(std::max<int64_t>(q + 1, INT32_MIN));
    } else if (K < 0) {
      *hi = *lo;
    }
  }
};

// A sprite triangle ready for the span loop. The two triangles of a quad arrive one after
// the other; the second is held back so that both can be run row by row together (one pass
// over each row when their spans meet and they map texels the same way).
constexpr int32_t kColPad = 8;   // column table entries before and after a span's columns
struct FastTri {
  Edge e0, e1, e2;
  int32_t xs = 0, xe = 0, ys = 0, ye = 0, tw = 0;
  SpanParams p;
  std::vector<int32_t> col, row;
  std::vector<int32_t> spans;   // per row: first and end column, relative to xs
  const uint8_t* tpix = nullptr;
};
thread_local FastTri t_fast[2];
thread_local int t_pendingSlot = -1;   // slot of the triangle held back, -1 none

struct RowWalker {
  EdgeStepper st0, st1, st2;
  void Init(const FastTri& t) {
    const int64_t Ys = static_cast<int64_t>(t.ys) * 256 + 128;
    st0.Init(t.e0, Ys);
    st1.Init(t.e1, Ys);
    st2.Init(t.e2, Ys);
  }
  // Span of the current row, then moves to the next.
  void Next(const FastTri& t, int32_t* lo, int32_t* hi) {
    *lo = t.xs;
    *hi = t.xe;
    st0.Clamp(lo, hi);
    st1.Clamp(lo, hi);
    st2.Clamp(lo, hi);
    st0.Step();
    st1.Step();
    st2.Step();
  }
};

__attribute__((target("avx2"), noinline)) void SpanBlendLinearWideCall(const SpanParams& p, const uint8_t* trow, uint8_t* drow,
                                                                      int32_t rowW, int32_t lo, int32_t hi) {
  SpanBlendLinearWide(p, trow, drow, rowW, lo, hi, p.alphaOne, p.swizzle);
}

inline bool WideVectors() {
  static const bool hasAvx2 = __builtin_cpu_supports("avx2");
  return hasAvx2 && g_wideVectors.load(std::memory_order_relaxed);
}

// One row [lo, hi) of target row y from texel row trow; cols is indexed by the column.
inline void RunSpanAt(const Setup& s, const SpanParams& p, const uint8_t* trow, const int32_t* cols, int32_t y, int32_t lo,
                      int32_t hi) {
  const bool wide = WideVectors();
  const Target& rt = s.rt[0];
  uint8_t* drow = rt.base + static_cast<size_t>(y) * rt.w * 4;
  if (wide && p.intBlend && p.linear && !p.alphaTest && rt.w >= 8) {
    SpanBlendLinearWideCall(p, trow, drow, static_cast<int32_t>(rt.w), lo, hi);
  } else if (wide) {
    SpanLoopWide(p, trow, cols, drow, static_cast<int32_t>(rt.w), lo, hi);
  } else {
    SpanLoop(p, trow, cols, drow, static_cast<int32_t>(rt.w), lo, hi);
  }
}

inline void RunSpan(const Setup& s, const FastTri& t, int32_t y, int32_t lo, int32_t hi) {
  const uint8_t* trow = t.tpix + static_cast<size_t>(t.row[y - t.ys]) * t.tw * 4;
  RunSpanAt(s, t.p, trow, t.col.data() + kColPad - t.xs, y, lo, hi);
}

void RunFast(const Setup& s, const FastTri& t) {
  const int32_t* sp = t.spans.data();
  for (int32_t y = t.ys; y < t.ye; ++y, sp += 2) {
    if (sp[0] < sp[1]) RunSpan(s, t, y, t.xs + sp[0], t.xs + sp[1]);
  }
}

inline bool SameMapping(const FastTri& a, const FastTri& b) {
  return a.xs == b.xs && a.xe == b.xe && a.ys == b.ys && a.ye == b.ye && a.tpix == b.tpix &&
         memcmp(a.p.colour, b.p.colour, sizeof a.p.colour) == 0 && a.p.white == b.p.white && a.p.linear == b.p.linear &&
         a.p.linearBase == b.p.linearBase && a.col == b.col && a.row == b.row;
}

// One row of a pair in PairBlendLinearWide.
__attribute__((target("avx2"), always_inline)) inline void RowBlendLinearWide(const FastTri& t, uint8_t* base, int32_t rowW,
                                                                            int32_t y, int32_t lo, int32_t hi) {
  const uint8_t* trow = t.tpix + static_cast<size_t>(t.row[y - t.ys]) * t.tw * 4;
  uint8_t* drow = base + static_cast<size_t>(y) * rowW * 4;
  if (rowW >= 8) {
    SpanBlendLinearWide(t.p, trow, drow, rowW, lo, hi, t.p.alphaOne, t.p.swizzle);
  } else {
    SpanLoopWide(t.p, trow, t.col.data() + kColPad - t.xs, drow, rowW, lo, hi);
  }
}

// RunFastPair for a pair with the same mapping that is white, blended and one to one: the
// whole sprite in one call, the row loop inlined.
__attribute__((target("avx2"))) void PairBlendLinearWide(const FastTri& a, const FastTri& b, uint8_t* base, int32_t rowW) {
  const int32_t* pa = a.spans.data();
  const int32_t* pb = b.spans.data();
  for (int32_t y = a.ys; y < a.ye; ++y, pa += 2, pb += 2) {
    int32_t la = pa[0], ha = pa[1], lb = pb[0], hb = pb[1];
    bool ea = la < ha, eb = lb < hb;
    if (ea && eb && (ha == lb || hb == la)) {
      RowBlendLinearWide(a, base, rowW, y, a.xs + std::min(la, lb), a.xs + std::max(ha, hb));
      continue;
    }
    if (ea) RowBlendLinearWide(a, base, rowW, y, a.xs + la, a.xs + ha);
    if (eb) RowBlendLinearWide(b, base, rowW, y, b.xs + lb, b.xs + hb);
  }
}

// Both triangles row by row, first before second on every row, so a pixel they share (none,
// for a quad) still sees them in order. The caller has checked SameMapping.
void RunFastPair(const Setup& s, const FastTri& a, const FastTri& b) {
  if (a.p.intBlend && a.p.linear && !a.p.alphaTest && WideVectors()) {
    PairBlendLinearWide(a, b, s.rt[0].base, static_cast<int32_t>(s.rt[0].w));
    return;
  }
  const int32_t* pa = a.spans.data();
  const int32_t* pb = b.spans.data();
  for (int32_t y = a.ys; y < a.ye; ++y, pa += 2, pb += 2) {
    int32_t la = pa[0], ha = pa[1], lb = pb[0], hb = pb[1];
    bool ea = la < ha, eb = lb < hb;
    if (ea && eb && (ha == lb || hb == la)) {
      RunSpan(s, a, y, a.xs + std::min(la, lb), a.xs + std::max(ha, hb));
      continue;
    }
    if (ea) RunSpan(s, a, y, a.xs + la, a.xs + ha);
    if (eb) RunSpan(s, b, y, b.xs + lb, b.xs + hb);
  }
}

// Row spans of a triangle, relative to (xs, ys). Moving a triangle by whole pixels moves
// every edge bound by the same amount, so the spans depend only on the edges' coefficients,
// each edge's value at the box's first column and row, and the box's size: triangles with
// equal keys (every sprite of a size and sub-pixel alignment) share them. A row outside the
// triangle is (0, 0).
struct SpanKey {
  int64_t A[3] = {0, 0, 0}, B[3] = {0, 0, 0}, K[3] = {0, 0, 0};
  int32_t w = -1, h = -1;
  bool operator==(const SpanKey&) const = default;
};
struct SpanCache {
  static constexpr int kEntries = 8;
  SpanKey key[kEntries];
  std::vector<int32_t> spans[kEntries];
  int next = 0;
};
thread_local SpanCache t_spanCache;

void FillSpans(FastTri& t) {
  SpanKey k;
  const Edge* e[3] = {&t.e0, &t.e1, &t.e2};
  const int64_t Ys = static_cast<int64_t>(t.ys) * 256 + 128;
  for (int i = 0; i < 3; ++i) {
    k.A[i] = e[i]->A;
    k.B[i] = e[i]->B;
    k.K[i] = e[i]->A * (128 - e[i]->px) + e[i]->B * (Ys - e[i]->py) + e[i]->bias + e[i]->A * 256 * t.xs;
  }
  k.w = t.xe - t.xs;
  k.h = t.ye - t.ys;
  SpanCache& c = t_spanCache;
  for (int i = 0; i < SpanCache::kEntries; ++i) {
    if (c.key[i] == k) {
      t.spans.assign(c.spans[i].begin(), c.spans[i].end());
      return;
    }
  }
  t.spans.resize(static_cast<size_t>(k.h) * 2);
  RowWalker w;
  w.Init(t);
  for (int32_t r = 0; r < k.h; ++r) {
    int32_t lo, hi;
    w.Next(t, &lo, &hi);
    t.spans[static_cast<size_t>(2 * r)] = lo < hi ? lo - t.xs : 0;
    t.spans[static_cast<size_t>(2 * r + 1)] = lo < hi ? hi - t.xs : 0;
  }
  c.key[c.next] = k;
  c.spans[c.next] = t.spans;
  c.next = (c.next + 1) % SpanCache::kEntries;
}

// Draws the triangle held back, if any. Every other way of drawing calls this first.
void FlushFast(const Setup& s) {
  if (t_pendingSlot < 0) return;
  RunFast(s, t_fast[t_pendingSlot]);
  t_pendingSlot = -1;
}

// Texel column (or row) tables of sprite triangles. A plane with no change along the other
// axis gives a value that depends only on the offset along its own axis (the other term adds
// a zero), so every sprite of one size, mapping and sub-pixel alignment gets the same table:
// they are kept under the exact bits of what they are computed from.
struct AxisKey {
  uint64_t a = 0, g = 0;
  int64_t d0 = 0;
  int32_t n = -1, size = 0, mode = 0, pad = 0;
  bool operator==(const AxisKey&) const = default;
};
struct AxisCache {
  static constexpr int kEntries = 8;
  AxisKey key[kEntries];
  std::vector<int32_t> table[kEntries];
  int next = 0;
};
thread_local AxisCache t_colCache, t_rowCache;
struct LinearMemo {
  bool valid = false, linear = false;
  AxisKey key;
  int32_t rua = 0, rub = 0, baseRel = 0;
};
thread_local LinearMemo t_linearMemo;

// Fills out[pad + i], i < n, with the texel index at step i along the axis (steps of one pixel
// from d0, in 1/256 units; `other` is the fixed offset on the other axis). False when a step
// reads the border colour, which the span loop does not serve.
bool AxisTable(AxisCache& c, const Plane& p, bool alongX, int64_t d0, int64_t other, int32_t n, float fsize, int32_t size,
               AddressMode mode, int32_t pad, std::vector<int32_t>& out, AxisKey* keyOut = nullptr) {
  AxisKey k;
  k.a = std::bit_cast<uint64_t>(p.a);
  k.g = std::bit_cast<uint64_t>(alongX ? p.gx : p.gy);
  k.d0 = d0;
  k.n = n;
  k.size = size;
  k.mode = static_cast<int32_t>(mode);
  k.pad = pad;
  if (keyOut) *keyOut = k;
  for (int i = 0; i < AxisCache::kEntries; ++i) {
    if (c.key[i] == k) {
      out.assign(c.table[i].begin(), c.table[i].end());
      return true;
    }
  }
  out.assign(static_cast<size_t>(n + 2 * pad), 0);
  for (int32_t i = 0; i < n; ++i) {
    int64_t d = d0 + static_cast<int64_t>(i) * 256;
    float f = alongX ? p.At(d, other) : p.At(other, d);
    int32_t v = AddressFast(FloorToInt32(f * fsize), size, mode);
    if (v < 0) return false;
    out[static_cast<size_t>(pad + i)] = v;
  }
  c.key[c.next] = k;
  c.table[c.next] = out;
  c.next = (c.next + 1) % AxisCache::kEntries;
  return true;
}

bool FastTriangle(Setup& s, const ScreenVertex& a, const ScreenVertex& b, const ScreenVertex& c, const Edge& e0,
                  const Edge& e1, const Edge& e2, const Plane* planes, int32_t xs, int32_t xe, int32_t ys, int32_t ye) {
  for (int k = 0; k < 4; ++k) {
    float v = a.var[k];
    if (!(v == b.var[k] && v == c.var[k] && v >= 0.0f && v <= 1.0f)) return false;
  }
  // u may only follow x, v only y: then a column and a row table give every texel.
  const Plane& pu = planes[4];
  const Plane& pv = planes[5];
  if (pu.gy != 0.0 || pv.gx != 0.0) return false;
  const Texture2D* tex = s.fastTex;
  int32_t tw = static_cast<int32_t>(tex->MipWidth(0)), th = static_cast<int32_t>(tex->MipHeight(0));
  const float fw = static_cast<float>(tw), fh = static_cast<float>(th);
  FastTri& t = t_fast[t_pendingSlot == 0 ? 1 : 0];
  const int64_t dY0 = static_cast<int64_t>(ys) * 256 + 128 - a.Y, dX0 = static_cast<int64_t>(xs) * 256 + 128 - a.X;
  AxisKey colKey;
  // Columns with eight padding entries (texel 0) on each side for the groups' overhang.
  if (!AxisTable(t_colCache, pu, true, dX0, dY0, xe - xs, fw, tw, s.fastSampler->AddressU, kColPad, t.col, &colKey)) return false;
  if (!AxisTable(t_rowCache, pv, false, dY0, dX0, ye - ys, fh, th, s.fastSampler->AddressV, 0, t.row)) return false;
  if (s.fastCounter) ++*s.fastCounter;
  const Target& rt = s.rt[0];
  const bool swapDst = rt.fmt == Format::B8G8R8A8_UNORM;
  const bool swapSrc = tex->desc.format == Format::B8G8R8A8_UNORM;
  t.p.swizzle = swapDst != swapSrc;
  t.p.white = a.var[0] == 1.0f && a.var[1] == 1.0f && a.var[2] == 1.0f && a.var[3] == 1.0f;
  float colour[4] = {a.var[swapDst ? 2 : 0], a.var[1], a.var[swapDst ? 0 : 2], a.var[3]};
  memcpy(t.p.colour, colour, sizeof colour);
  t.p.blend = s.blend.BlendEnable;
  t.p.intBlend = t.p.white && t.p.blend && g_intBlend.load(std::memory_order_relaxed);
  // One-to-one columns are checked only where pixel centres can be covered (the vertices' box):
  // the column beside a sprite usually clamps to its edge texel.
  {
    int64_t minX = std::min({a.X, b.X, c.X}), maxX = std::max({a.X, b.X, c.X});
    int32_t ua = static_cast<int32_t>(std::max<int64_t>(xs, FloorDiv(minX - 128 + 255, 256)));
    int32_t ub = static_cast<int32_t>(std::min<int64_t>(xe - 1, FloorDiv(maxX - 128, 256)));
    // The answer relative to xs follows from the table's key, so the last one is kept.
    LinearMemo& m = t_linearMemo;
    if (m.valid && m.key == colKey && m.rua == ua - xs && m.rub == ub - xs) {
      t.p.linear = m.linear;
      t.p.linearBase = m.baseRel - xs;
    } else {
      t.p.linear = ua <= ub;
      t.p.linearBase = t.p.linear ? t.col[static_cast<size_t>(kColPad + ua - xs)] - ua : 0;
      const int32_t* cp = t.col.data() + kColPad - xs;
      int32_t differs = 0;
      for (int32_t x = ua + 1; x <= ub; ++x) differs |= cp[x] ^ (t.p.linearBase + x);   // no early exit: vectorises
      t.p.linear = t.p.linear && differs == 0;
      m.valid = true;
      m.key = colKey;
      m.rua = ua - xs;
      m.rub = ub - xs;
      m.linear = t.p.linear;
      m.baseRel = t.p.linearBase + xs;
    }
  }
  t.p.alphaOne = s.fastAlphaOne;
  t.p.alphaTest = s.fastAlphaTest;
  t.p.alphaRef = s.fastAlphaRef;
  t.p.texW = tw;
  t.e0 = e0;
  t.e1 = e1;
  t.e2 = e2;
  t.xs = xs;
  t.xe = xe;
  t.ys = ys;
  t.ye = ye;
  t.tw = tw;
  t.tpix = tex->Pixels(0);
  FillSpans(t);
  int slot = t_pendingSlot == 0 ? 1 : 0;
  if (t_pendingSlot < 0) {
    t_pendingSlot = slot;   // hold it back for its partner
    // Its target rows, while the partner is set up: sprites land anywhere in a large target.
    // Only for sprite-sized boxes; a large one would push itself out of the cache.
    const Target& rt = s.rt[0];
    const int32_t prefetchEnd = static_cast<int64_t>(ye - ys) * (xe - xs) <= 4096 ? ye : ys;
    for (int32_t y = ys; y < prefetchEnd; ++y) {
      const uint8_t* row = rt.base + static_cast<size_t>(y) * rt.w * 4;
      for (int32_t px = xs & ~15; px < xe; px += 16) _mm_prefetch(reinterpret_cast<const char*>(row + static_cast<size_t>(px) * 4), _MM_HINT_T0);
    }
    return true;
  }
  const FastTri& held = t_fast[t_pendingSlot];
  if (SameMapping(held, t)) {
    RunFastPair(s, held, t);
  } else {
    RunFast(s, held);
    RunFast(s, t);
  }
  t_pendingSlot = -1;
  return true;
}

// ---- lines and points ----
void LinePixel(Setup& s, int32_t x, int32_t y, const ScreenVertex& a, const ScreenVertex& b, double t) {
  if (!InClip(s, x, y)) return;
  if (t < 0.0) t = 0.0;
  if (t > 1.0) t = 1.0;
  float tf = static_cast<float>(t);
  float z = a.z + tf * (b.z - a.z);
  float tv = tf;
  if (a.invw != b.invw) {
    float q = (1.0f - tf) * a.invw + tf * b.invw;
    tv = tf * b.invw / q;
  }
  float var[4][kMaxVaryings];
  for (int k = 0; k < s.nvar; ++k) var[0][k] = a.var[k] + tv * (b.var[k] - a.var[k]);
  for (int i = 1; i < 4; ++i) memcpy(var[i], var[0], sizeof var[0]);
  float zz[4] = {z, z, z, z};
  ShadeQuad(s, x, y, 1u, var, zz, true);
}

// Distance along the travel axis from the crossing of the pixel's centre line to the point
// where the line leaves that pixel's diamond. d is the minor-axis offset from the centre.
inline double ExitDistance(double d, double m) {
  if (1.0 + m > 0.0) {
    double u = (0.5 - d) / (1.0 + m);
    if (d + m * u >= 0.0) return u;
  }
  return (0.5 + d) / (1.0 - m);
}

void RasterLine(Setup& s, const ScreenVertex& a, const ScreenVertex& b) {
  FlushFast(s);
  double x0 = static_cast<double>(a.X) / 256.0, y0 = static_cast<double>(a.Y) / 256.0;
  double x1 = static_cast<double>(b.X) / 256.0, y1 = static_cast<double>(b.Y) / 256.0;
  double dx = x1 - x0, dy = y1 - y0;
  if (dx == 0.0 && dy == 0.0) return;
  bool xMajor = std::fabs(dx) >= std::fabs(dy);
  // Work in (major, minor) coordinates.
  double p0 = xMajor ? x0 : y0, q0 = xMajor ? y0 : x0, dp = xMajor ? dx : dy, dq = xMajor ? dy : dx;
  double len = std::fabs(dp), dir = dp > 0 ? 1.0 : -1.0, m = dq / len;
  int64_t first = static_cast<int64_t>(std::floor(std::min(p0, p0 + dp))) - 1;
  int64_t last = static_cast<int64_t>(std::floor(std::max(p0, p0 + dp))) + 1;
  for (int64_t i = first; i <= last; ++i) {
    double c = static_cast<double>(i) + 0.5;
    double along = (c - p0) * dir;   // distance travelled when the centre line is crossed
    double qat = q0 + along * m;
    double j = std::floor(qat);
    double d = qat - (j + 0.5);
    double exit = along + ExitDistance(d, m);
    if (!(exit > 0.0 && exit <= len)) continue;
    int32_t px = static_cast<int32_t>(xMajor ? i : static_cast<int64_t>(j));
    int32_t py = static_cast<int32_t>(xMajor ? static_cast<int64_t>(j) : i);
    LinePixel(s, px, py, a, b, along / len);
  }
}

void RasterPoint(Setup& s, const ScreenVertex& v) {
  FlushFast(s);
  int32_t x = static_cast<int32_t>(FloorDiv(v.X - 1, 256)), y = static_cast<int32_t>(FloorDiv(v.Y - 1, 256));
  if (!InClip(s, x, y)) return;
  float var[4][kMaxVaryings];
  for (int i = 0; i < 4; ++i) memcpy(var[i], v.var, sizeof v.var);
  float zz[4] = {v.z, v.z, v.z, v.z};
  ShadeQuad(s, x, y, 1u, var, zz, true);
}

// ---- clipping and projection ----
constexpr float kGuard = 8.0f;

using ClipVertex = ShadedVertex;   // clip-space position and varyings

inline float PlaneDist(const ClipVertex& v, int plane) {
  const float* p = v.pos;
  switch (plane) {
    case 0: return p[3] - 1.0e-6f;           // in front of the eye
    case 1: return p[2];                      // near
    case 2: return p[3] - p[2];               // far
    case 3: return kGuard * p[3] - p[0];
    case 4: return kGuard * p[3] + p[0];
    case 5: return kGuard * p[3] - p[1];
    default: return kGuard * p[3] + p[1];
  }
}

ClipVertex Lerp(const ClipVertex& a, const ClipVertex& b, float t, int nv) {
  ClipVertex r;
  for (int i = 0; i < 4; ++i) r.pos[i] = a.pos[i] + t * (b.pos[i] - a.pos[i]);
  for (int k = 0; k < nv; ++k) r.var[k] = a.var[k] + t * (b.var[k] - a.var[k]);
  for (int k = nv; k < kMaxVaryings; ++k) r.var[k] = 0.0f;
  return r;
}

// floor(f x 256 + 0.5), inline: truncation stepped down for negatives is exact below 2^63.
inline int64_t SnapToSubpixel(float f) {
  const double t = static_cast<double>(f) * 256.0 + 0.5;
  if (t > -9.0e18 && t < 9.0e18) {
    const int64_t i = static_cast<int64_t>(t);
    return static_cast<double>(i) > t ? i - 1 : i;
  }
  return static_cast<int64_t>(std::floor(t));
}

ScreenVertex Project(const Setup& s, const ClipVertex& c) {
  ScreenVertex v;
  float invw = 1.0f / c.pos[3];
  float nx = c.pos[0] * invw, ny = c.pos[1] * invw, nz = c.pos[2] * invw;
  float sx = (nx + 1.0f) * 0.5f * s.vp.Width + s.vp.TopLeftX;
  float sy = (1.0f - ny) * 0.5f * s.vp.Height + s.vp.TopLeftY;
  v.X = SnapToSubpixel(sx);
  v.Y = SnapToSubpixel(sy);
  v.z = s.vp.MinDepth + nz * (s.vp.MaxDepth - s.vp.MinDepth);
  v.invw = invw;
  memcpy(v.var, c.var, sizeof v.var);
  return v;
}

int PlaneCount(const Setup& s) { return 7; }
bool PlaneActive(const Setup& s, int plane) { return !(plane == 1 || plane == 2) || s.raster.DepthClipEnable; }

// Every active plane of PlaneDist, written out (the same expressions, so the same answers).
bool InsideAll(const Setup& s, const ClipVertex& v) {
  const float* p = v.pos;
  if (!(p[3] - 1.0e-6f >= 0.0f)) return false;
  if (s.raster.DepthClipEnable && !(p[2] >= 0.0f && p[3] - p[2] >= 0.0f)) return false;
  const float g = kGuard * p[3];
  return g - p[0] >= 0.0f && g + p[0] >= 0.0f && g - p[1] >= 0.0f && g + p[1] >= 0.0f;
}

bool FrontFacing(const Setup& s, const ScreenVertex& a, const ScreenVertex& b, const ScreenVertex& c, bool* degenerate) {
  int64_t area = (b.X - a.X) * (c.Y - a.Y) - (c.X - a.X) * (b.Y - a.Y);
  *degenerate = area == 0;
  bool clockwise = area > 0;   // y grows downwards
  return clockwise != s.raster.FrontCounterClockwise;
}

void CullAndRaster(Setup& s, const ScreenVertex& p0, const ScreenVertex& p1, const ScreenVertex& p2, bool front) {
  if ((s.raster.cullMode == CullMode::Back && !front) || (s.raster.cullMode == CullMode::Front && front)) return;
  if (s.raster.fillMode == FillMode::Wireframe) {
    RasterLine(s, p0, p1);
    RasterLine(s, p1, p2);
    RasterLine(s, p2, p0);
  } else {
    RasterTriangle(s, &p0, &p1, &p2, front);
  }
}

// A triangle whose vertices all lie inside the clip volume, already projected.
inline void DrawProjected(Setup& s, const ScreenVertex& a, const ScreenVertex& b, const ScreenVertex& c) {
  bool degenerate = false;
  bool front = FrontFacing(s, a, b, c, &degenerate);
  if (!degenerate) CullAndRaster(s, a, b, c, front);
}

inline bool FinitePos(const ClipVertex& v) {
  return std::isfinite(v.pos[0]) && std::isfinite(v.pos[1]) && std::isfinite(v.pos[2]) && std::isfinite(v.pos[3]);
}

void DrawTriangle(Setup& s, const ClipVertex& a, const ClipVertex& b, const ClipVertex& c) {
  if (!FinitePos(a) || !FinitePos(b) || !FinitePos(c)) return;   // a vertex stage that made NaN or infinity
  const ClipVertex* tri[3] = {&a, &b, &c};
  bool allIn = InsideAll(s, a) && InsideAll(s, b) && InsideAll(s, c);
  thread_local std::vector<ClipVertex> in, out;
  if (!allIn) {
    in.assign({a, b, c});
    for (int p = 0; p < PlaneCount(s) && !in.empty(); ++p) {
      if (!PlaneActive(s, p)) continue;
      out.clear();
      for (size_t i = 0; i < in.size(); ++i) {
        const ClipVertex& u = in[i];
        const ClipVertex& w = in[(i + 1) % in.size()];
        float du = PlaneDist(u, p), dw = PlaneDist(w, p);
        if (du >= 0.0f) out.push_back(u);
        if ((du >= 0.0f) != (dw >= 0.0f)) out.push_back(Lerp(u, w, du / (du - dw), s.nvar));
      }
      in.swap(out);
    }
    if (in.size() < 3) return;
  }
  ScreenVertex sv[3];
  if (allIn) {
    for (int i = 0; i < 3; ++i) sv[i] = Project(s, *tri[i]);
  }
  std::vector<ScreenVertex> sp;
  if (!allIn) {
    for (const auto& v : in) sp.push_back(Project(s, v));
  }
  bool degenerate = false, front = true;
  if (allIn) {
    front = FrontFacing(s, sv[0], sv[1], sv[2], &degenerate);
    if (degenerate) return;
  } else {
    // Facing from the clipped polygon: the original may project through infinity.
    bool any = false;
    for (size_t i = 1; i + 1 < sp.size() && !any; ++i) {
      bool deg;
      bool f = FrontFacing(s, sp[0], sp[i], sp[i + 1], &deg);
      if (!deg) { front = f; any = true; }
    }
    if (!any) return;
  }
  const ScreenVertex* base = allIn ? sv : sp.data();
  size_t n = allIn ? 3 : sp.size();
  for (size_t i = 1; i + 1 < n; ++i) CullAndRaster(s, base[0], base[i], base[i + 1], front);
}

// Screen positions of the vertices that need no clipping, made once per draw and shared
// by every band.
struct ProjectedCache {
  std::vector<ScreenVertex> sv;
  std::vector<uint8_t> inside;
  // Banded solid triangle lists: per triangle the rows RasterTriangle would consider, before
  // the band's clip ([first, end)); a band skips a triangle outside them without reading its
  // vertices. Empty when not banded.
  std::vector<int32_t> rows;
};

void DrawLine(Setup& s, ClipVertex a, ClipVertex b) {
  if (!FinitePos(a) || !FinitePos(b)) return;
  for (int p = 0; p < PlaneCount(s); ++p) {
    if (!PlaneActive(s, p)) continue;
    float da = PlaneDist(a, p), db = PlaneDist(b, p);
    if (da < 0.0f && db < 0.0f) return;
    if (da < 0.0f) a = Lerp(a, b, da / (da - db), s.nvar);
    else if (db < 0.0f) b = Lerp(a, b, da / (da - db), s.nvar);
  }
  RasterLine(s, Project(s, a), Project(s, b));
}

// One triangle of a list (first entry at list position i), as the list loop draws it.
inline void DrawListTriangle(Setup& s, const std::vector<ShadedVertex>& verts, const std::vector<uint32_t>& order,
                             const ProjectedCache& pc, size_t i) {
  if (order[i] == UINT32_MAX || order[i + 1] == UINT32_MAX || order[i + 2] == UINT32_MAX) return;
  uint32_t i0 = order[i], i1 = order[i + 1], i2 = order[i + 2];
  if (pc.inside[i0] && pc.inside[i1] && pc.inside[i2]) {
    DrawProjected(s, pc.sv[i0], pc.sv[i1], pc.sv[i2]);
    return;
  }
  DrawTriangle(s, verts[i0], verts[i1], verts[i2]);
}

// ---- sprite quads ----
// Sprite batches send every sprite as two consecutive list triangles that split one
// screen-aligned rectangle along a diagonal. Under the top-left rule the pair covers exactly
// the pixels whose centres lie in [X0, X1) x [Y0, Y1) (left and top edges in, right and bottom
// out), each once. When both triangles' texel tables agree over the rectangle, every pixel gets
// the same texel whichever triangle covers it, so the pair is drawn as one rectangle: no edge
// functions, one column and one row table. Pairs are made into compact records in chunks (on
// the workers when there are any), and each band draws the records that reach its rows.
constexpr uint8_t kItemRect = 0, kItemTris = 1;
struct QuadItem {
  uint32_t tri = 0;     // kItemTris: first triangle (list position / 3)
  uint8_t kind = kItemRect;
  uint8_t ntris = 0;    // kItemTris: triangles drawn one by one
  bool white = false, linear = false;
  int32_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;   // rectangle: its pixels; triangles: the rows they may touch
  int32_t linearBase = 0;
  uint32_t colOff = 0, rowOff = 0;          // tables in the chunk's store (columns padded by kColPad)
  float colour[4] = {0, 0, 0, 0};           // target byte order
};
struct QuadChunk {
  static constexpr int kEntries = 64;   // direct-mapped by a hash of the key
  std::vector<QuadItem> items;
  std::vector<int32_t> rows;   // y0, y1 of every item: what a band scans

  std::vector<int32_t> tables;
  AxisKey key[kEntries];   // n == -1: empty
  uint32_t off[kEntries] = {};
  bool linear[kEntries] = {};
  double pixels = 0;   // rough pixel count, for the choice of bands
  // The last pair made into a record without clipping: a pair of the same shape, sub-pixel
  // alignment, colour and mapping moved by whole pixels gives the same record, moved.
  struct MemoVertex { int64_t X, Y; float var[6]; float invw; };
  bool memoValid = false;
  MemoVertex memo[6];
  QuadItem memoItem;
  void Push(const QuadItem& q) {
    items.push_back(q);
    rows.push_back(q.y0);
    rows.push_back(q.y1);
  }
  void Reset() {
    items.clear();
    rows.clear();
    tables.clear();
    for (AxisKey& k : key) k.n = -1;
    pixels = 0;
    memoValid = false;
  }
};

// A texel table in the chunk's store, made as AxisTable makes it (the other axis adds a zero),
// kept under the same key. *linear: entries step by exactly one texel per pixel. False when
// a step reads the border colour.
bool ChunkTable(QuadChunk& c, const Plane& p, bool alongX, int64_t d0, int32_t n, float fsize, int32_t size,
                AddressMode mode, int32_t pad, uint32_t* off, bool* linear) {
  AxisKey k;
  k.a = std::bit_cast<uint64_t>(p.a);
  k.g = std::bit_cast<uint64_t>(alongX ? p.gx : p.gy);
  k.d0 = d0;
  k.n = n;
  k.size = size;
  k.mode = static_cast<int32_t>(mode);
  k.pad = pad;
  uint64_t h = k.a * 0x9E3779B97F4A7C15ull ^ (k.g + static_cast<uint64_t>(k.d0) * 0xC2B2AE3D27D4EB4Full) ^
               (static_cast<uint64_t>(static_cast<uint32_t>(n)) << 32 | static_cast<uint32_t>(size));
  h ^= h >> 29;
  const int slot = static_cast<int>((h * 0xBF58476D1CE4E5B9ull) >> 58) ^ (alongX ? 0 : 1);   // 0 .. 63
  if (c.key[slot] == k) {
    *off = c.off[slot];
    *linear = c.linear[slot];
    return true;
  }
  const size_t at = c.tables.size();
  c.tables.resize(at + static_cast<size_t>(n + 2 * pad), 0);
  int32_t* out = c.tables.data() + at + pad;
  int32_t differs = 0;
  for (int32_t i = 0; i < n; ++i) {
    int64_t d = d0 + static_cast<int64_t>(i) * 256;
    float f = alongX ? p.At(d, 0) : p.At(0, d);
    int32_t v = AddressFast(FloorToInt32(f * fsize), size, mode);
    if (v < 0) {
      c.tables.resize(at);
      return false;
    }
    out[i] = v;
    differs |= v ^ (out[0] + i);
  }
  c.key[slot] = k;
  c.off[slot] = static_cast<uint32_t>(at);
  c.linear[slot] = differs == 0;
  *off = static_cast<uint32_t>(at);
  *linear = differs == 0;
  return true;
}

inline int32_t CeilPixel(int64_t v) {   // ceil(v / 256), clamped to int32
  return static_cast<int32_t>(std::clamp<int64_t>(FloorDiv(v + 255, 256), INT32_MIN / 2, INT32_MAX / 2));
}

// The pair of triangles with projected vertices v[0..5] as one rectangle record, if it is one
// and both triangles would take the span loop with the same tables. True when handled (q is
// empty when no pixel is covered).
bool MakeQuad(const Setup& s, const ScreenVertex* const* v, QuadChunk& c, QuadItem& q) {
  const ScreenVertex& f = *v[0];
  for (int ch = 0; ch < 4; ++ch) {
    if (!(f.var[ch] >= 0.0f && f.var[ch] <= 1.0f)) return false;
  }
  int64_t X0 = f.X, X1 = f.X, Y0 = f.Y, Y1 = f.Y;
  for (int k = 1; k < 6; ++k) {
    const ScreenVertex& u = *v[k];
    if (u.invw != f.invw || u.var[0] != f.var[0] || u.var[1] != f.var[1] || u.var[2] != f.var[2] || u.var[3] != f.var[3])
      return false;
    X0 = std::min(X0, u.X);
    X1 = std::max(X1, u.X);
    Y0 = std::min(Y0, u.Y);
    Y1 = std::max(Y1, u.Y);
  }
  if (X0 == X1 || Y0 == Y1) return false;
  // Each triangle takes three corners; the corners they leave out are opposite, so they share
  // the diagonal and tile the rectangle.
  unsigned corners[2] = {0, 0};
  for (int k = 0; k < 6; ++k) {
    const ScreenVertex& u = *v[k];
    if ((u.X != X0 && u.X != X1) || (u.Y != Y0 && u.Y != Y1)) return false;
    corners[k / 3] |= 1u << ((u.X == X1 ? 1 : 0) | (u.Y == Y1 ? 2 : 0));
  }
  const unsigned miss0 = ~corners[0] & 15u, miss1 = ~corners[1] & 15u;   // exactly one corner left out of each
  if (miss0 == 0 || (miss0 & (miss0 - 1)) != 0 || miss1 == 0 || (miss1 & (miss1 - 1)) != 0) return false;
  if ((std::countr_zero(miss0) ^ std::countr_zero(miss1)) != 3) return false;
  // Facing and texel planes as each triangle sees them in RasterTriangle.
  bool front[2];
  Plane pu[2], pv[2];
  int64_t ax[2], ay[2];
  for (int t = 0; t < 2; ++t) {
    const ScreenVertex *a = v[3 * t], *b = v[3 * t + 1], *cc = v[3 * t + 2];
    bool degenerate = false;
    front[t] = FrontFacing(s, *a, *b, *cc, &degenerate);
    int64_t area = (b->X - a->X) * (cc->Y - a->Y) - (cc->X - a->X) * (b->Y - a->Y);
    if (area < 0) {
      std::swap(b, cc);
      area = -area;
    }
    const double det = 1.0 / static_cast<double>(area);
    const int64_t dXb = b->X - a->X, dYb = b->Y - a->Y, dXc = cc->X - a->X, dYc = cc->Y - a->Y;
    pu[t] = MakePlane(a->var[4], b->var[4], cc->var[4], dXb, dYb, dXc, dYc, det);
    pv[t] = MakePlane(a->var[5], b->var[5], cc->var[5], dXb, dYb, dXc, dYc, det);
    if (pu[t].gy != 0.0 || pv[t].gx != 0.0) return false;
    ax[t] = a->X;
    ay[t] = a->Y;
  }
  if (front[0] != front[1]) return false;
  if ((s.raster.cullMode == CullMode::Back && !front[0]) || (s.raster.cullMode == CullMode::Front && front[0])) return false;
  const int32_t x0 = std::max(s.cx0, CeilPixel(X0 - 128)), x1 = std::min(s.cx1, CeilPixel(X1 - 128));
  const int32_t y0 = std::max(s.cy0, CeilPixel(Y0 - 128)), y1 = std::min(s.cy1, CeilPixel(Y1 - 128));
  if (x0 >= x1 || y0 >= y1) {
    q.y0 = q.y1 = 0;   // nothing covered
    return true;
  }
  const Texture2D* tex = s.fastTex;
  const int32_t tw = static_cast<int32_t>(tex->MipWidth(0)), th = static_cast<int32_t>(tex->MipHeight(0));
  const float fw = static_cast<float>(tw), fh = static_cast<float>(th);
  uint32_t col[2], row[2];
  bool lin[2], rowLin;
  for (int t = 0; t < 2; ++t) {
    if (!ChunkTable(c, pu[t], true, static_cast<int64_t>(x0) * 256 + 128 - ax[t], x1 - x0, fw, tw, s.fastSampler->AddressU,
                    kColPad, &col[t], &lin[t]))
      return false;
    if (!ChunkTable(c, pv[t], false, static_cast<int64_t>(y0) * 256 + 128 - ay[t], y1 - y0, fh, th, s.fastSampler->AddressV, 0,
                    &row[t], &rowLin))
      return false;
  }
  const int32_t* tb = c.tables.data();
  if (col[0] != col[1] && memcmp(tb + col[0] + kColPad, tb + col[1] + kColPad, static_cast<size_t>(x1 - x0) * 4) != 0) return false;
  if (row[0] != row[1] && memcmp(tb + row[0], tb + row[1], static_cast<size_t>(y1 - y0) * 4) != 0) return false;
  const bool swapDst = s.rt[0].fmt == Format::B8G8R8A8_UNORM;
  q.kind = kItemRect;
  q.x0 = x0;
  q.x1 = x1;
  q.y0 = y0;
  q.y1 = y1;
  q.colOff = col[0];
  q.rowOff = row[0];
  q.linear = lin[0];
  q.linearBase = tb[col[0] + kColPad] - x0;
  q.white = f.var[0] == 1.0f && f.var[1] == 1.0f && f.var[2] == 1.0f && f.var[3] == 1.0f;
  q.colour[0] = f.var[swapDst ? 2 : 0];
  q.colour[1] = f.var[1];
  q.colour[2] = f.var[swapDst ? 0 : 2];
  q.colour[3] = f.var[3];
  return true;
}

// True when the rectangle of screen box [X0, X1) x [Y0, Y1) is not cut by the draw's clip.
inline bool Unclipped(const Setup& s, const QuadItem& q, const ScreenVertex* v) {
  int64_t X0 = v[0].X, X1 = v[0].X, Y0 = v[0].Y, Y1 = v[0].Y;
  for (int k = 1; k < 6; ++k) {
    X0 = std::min(X0, v[k].X);
    X1 = std::max(X1, v[k].X);
    Y0 = std::min(Y0, v[k].Y);
    Y1 = std::max(Y1, v[k].Y);
  }
  return q.x0 == CeilPixel(X0 - 128) && q.x1 == CeilPixel(X1 - 128) && q.y0 == CeilPixel(Y0 - 128) &&
         q.y1 == CeilPixel(Y1 - 128);
}

void Remember(const Setup& s, QuadChunk& c, const ScreenVertex* v, const QuadItem& q) {
  c.memoValid = q.y0 < q.y1 && Unclipped(s, q, v);
  if (!c.memoValid) return;
  for (int k = 0; k < 6; ++k) {
    c.memo[k].X = v[k].X;
    c.memo[k].Y = v[k].Y;
    memcpy(c.memo[k].var, v[k].var, sizeof c.memo[k].var);
    c.memo[k].invw = v[k].invw;
  }
  c.memoItem = q;
}

bool FromMemo(const Setup& s, const QuadChunk& c, const ScreenVertex* v, QuadItem& q) {
  if (!c.memoValid) return false;
  const int64_t dX = v[0].X - c.memo[0].X, dY = v[0].Y - c.memo[0].Y;
  if ((dX & 255) != 0 || (dY & 255) != 0) return false;
  for (int k = 0; k < 6; ++k) {
    const QuadChunk::MemoVertex& m = c.memo[k];
    if (v[k].X - m.X != dX || v[k].Y - m.Y != dY || memcmp(v[k].var, m.var, sizeof m.var) != 0 ||
        std::bit_cast<uint32_t>(v[k].invw) != std::bit_cast<uint32_t>(m.invw))
      return false;
  }
  const int64_t kx = dX / 256, ky = dY / 256;
  const QuadItem& m = c.memoItem;
  if (m.x0 + kx < s.cx0 || m.x1 + kx > s.cx1 || m.y0 + ky < s.cy0 || m.y1 + ky > s.cy1) return false;
  q = m;
  q.x0 = static_cast<int32_t>(m.x0 + kx);
  q.x1 = static_cast<int32_t>(m.x1 + kx);
  q.y0 = static_cast<int32_t>(m.y0 + ky);
  q.y1 = static_cast<int32_t>(m.y1 + ky);
  q.linearBase = static_cast<int32_t>(m.linearBase - kx);
  return true;
}

// Records of the list's triangles [firstTri, endTri): from the first, each triangle and the
// next are tried as a pair; a triangle that pairs with neither is a record of its own. Chunks
// are cut at fixed triangle counts, so the records do not depend on the thread count.
// Vertices are projected here, exactly as the projection pass would (no per-draw screen
// array); the triangles left over project their own in DrawTriangle.
void BuildQuadChunk(const Setup& s, const std::vector<ShadedVertex>& verts, const std::vector<uint32_t>& order,
                    size_t firstTri, size_t endTri, QuadChunk& c) {
  c.Reset();
  ScreenVertex sv[6];
  const ScreenVertex* pv[6] = {&sv[0], &sv[1], &sv[2], &sv[3], &sv[4], &sv[5]};
  bool in[2] = {false, false};
  bool carried = false;   // sv[0..2] and in[0] already hold this triangle (the last one's second)
  size_t t = firstTri;
  while (t < endTri) {
    const int nt = t + 1 < endTri ? 2 : 1;
    const uint32_t* o = &order[3 * t];
    for (int h = carried ? 1 : 0; h < nt; ++h) {   // project each triangle's corners
      in[h] = true;
      for (int k = 3 * h; k < 3 * h + 3; ++k) {
        if (o[k] == UINT32_MAX) {
          in[h] = false;
          break;
        }
        int same = k - 1;   // a corner repeated in the list is projected once
        while (same >= 0 && o[same] != o[k]) --same;
        const ClipVertex& cv = verts[o[k]];
        if (same >= 0 && (same >= 3 * h || in[0])) {
          sv[k] = sv[same];
        } else if (FinitePos(cv) && InsideAll(s, cv)) {
          sv[k] = Project(s, cv);
        } else {
          in[h] = false;
          break;
        }
      }
    }
    carried = false;
    if (nt == 2 && in[0] && in[1]) {
      QuadItem q;
      bool made = FromMemo(s, c, sv, q);
      if (!made && MakeQuad(s, pv, c, q)) {
        Remember(s, c, sv, q);
        made = true;
      }
      if (made) {
        if (q.y0 < q.y1) {
          c.Push(q);
          c.pixels += static_cast<double>(q.x1 - q.x0) * (q.y1 - q.y0);
        }
        t += 2;
        continue;
      }
    }
    // The first triangle on its own; the second, if any, starts the next pair.
    QuadItem q;
    q.kind = kItemTris;
    q.tri = static_cast<uint32_t>(t);
    q.ntris = 1;
    q.y0 = INT32_MIN;   // clipped or cut: always looked at
    q.y1 = INT32_MAX;
    if (in[0]) {
      const int64_t minY = std::min({sv[0].Y, sv[1].Y, sv[2].Y}), maxY = std::max({sv[0].Y, sv[1].Y, sv[2].Y});
      q.y0 = static_cast<int32_t>(std::clamp<int64_t>((minY >> 8) - 1, INT32_MIN, INT32_MAX));
      q.y1 = static_cast<int32_t>(std::clamp<int64_t>((maxY >> 8) + 2, INT32_MIN, INT32_MAX));
    }
    c.Push(q);
    c.pixels += 192.0;
    if (nt == 2) {
      sv[0] = sv[3];
      sv[1] = sv[4];
      sv[2] = sv[5];
      in[0] = in[1];
      carried = true;
    }
    t += 1;
  }
}

// A rectangle record whose rows are all white, blended, one to one and inside the target's
// groups: the rows in one call.
// The row loop with the byte-order and alpha-factor choices fixed, so the pixel loop has no
// per-group tests.
template <bool kAlphaOne, bool kSwizzle>
__attribute__((target("avx2"), always_inline)) inline void RectRows(const SpanParams& p, const uint8_t* tpix, size_t texRowBytes,
                                                                  const int32_t* rows, uint8_t* base, int32_t rowW, int32_t y0,
                                                                  int32_t y1, int32_t x0, int32_t x1) {
  for (int32_t y = y0; y < y1; ++y) {
    SpanBlendLinearWide(p, tpix + static_cast<size_t>(rows[y]) * texRowBytes, base + static_cast<size_t>(y) * rowW * 4, rowW, x0,
                        x1, kAlphaOne, kSwizzle);
  }
}

__attribute__((target("avx2"))) void RectBlendLinearWide(const SpanParams& p, const uint8_t* tpix, size_t texRowBytes,
                                                         const int32_t* rows, uint8_t* base, int32_t rowW, int32_t y0,
                                                         int32_t y1, int32_t x0, int32_t x1) {
  if (p.alphaOne) {
    if (p.swizzle) RectRows<true, true>(p, tpix, texRowBytes, rows, base, rowW, y0, y1, x0, x1);
    else RectRows<true, false>(p, tpix, texRowBytes, rows, base, rowW, y0, y1, x0, x1);
  } else {
    if (p.swizzle) RectRows<false, true>(p, tpix, texRowBytes, rows, base, rowW, y0, y1, x0, x1);
    else RectRows<false, false>(p, tpix, texRowBytes, rows, base, rowW, y0, y1, x0, x1);
  }
}

void DrawQuadRect(Setup& s, const SpanParams& base, const QuadChunk& c, const QuadItem& q) {
  const int32_t y0 = std::max(q.y0, s.cy0), y1 = std::min(q.y1, s.cy1);
  if (y0 >= y1) return;
  if (s.fastCounter) *s.fastCounter += 2;
  SpanParams p = base;
  p.white = q.white;
  memcpy(p.colour, q.colour, sizeof p.colour);
  p.intBlend = p.white && p.blend && g_intBlend.load(std::memory_order_relaxed);
  p.linear = q.linear;
  p.linearBase = q.linearBase;
  const Texture2D* tex = s.fastTex;
  const size_t texRowBytes = static_cast<size_t>(tex->MipWidth(0)) * 4;
  const uint8_t* tpix = tex->Pixels(0);
  const int32_t* rows = c.tables.data() + q.rowOff - q.y0;
  const int32_t* cols = c.tables.data() + q.colOff + kColPad - q.x0;
  const Target& rt = s.rt[0];
  if (WideVectors() && p.intBlend && p.linear && !p.alphaTest && rt.w >= 8) {
    RectBlendLinearWide(p, tpix, texRowBytes, rows, rt.base, static_cast<int32_t>(rt.w), y0, y1, q.x0, q.x1);
    return;
  }
  // Without blending or alpha test a row's bytes depend only on its texel row: a row that
  // reads the same texel row as the one above (a magnified sprite, the scaled frame) is a copy.
  const bool copyRows = !p.blend && !p.alphaTest;
  const size_t rowBytes = static_cast<size_t>(rt.w) * 4, spanBytes = static_cast<size_t>(q.x1 - q.x0) * 4;
  for (int32_t y = y0; y < y1; ++y) {
    if (copyRows && y > y0 && rows[y] == rows[y - 1]) {
      uint8_t* d = rt.base + static_cast<size_t>(y) * rowBytes + static_cast<size_t>(q.x0) * 4;
      memcpy(d, d - rowBytes, spanBytes);
      continue;
    }
    RunSpanAt(s, p, tpix + static_cast<size_t>(rows[y]) * texRowBytes, cols, y, q.x0, q.x1);
  }
}

// A band's share of a list drawn through records: every record that reaches its rows, in order.
void DrawQuadItems(Setup& s, const std::vector<ShadedVertex>& verts, const std::vector<uint32_t>& order,
                   const std::vector<QuadChunk>& chunks, size_t nchunks) {
  SpanParams base{};
  const bool swapDst = s.rt[0].fmt == Format::B8G8R8A8_UNORM;
  base.swizzle = swapDst != (s.fastTex->desc.format == Format::B8G8R8A8_UNORM);
  base.blend = s.blend.BlendEnable;
  base.alphaOne = s.fastAlphaOne;
  base.alphaTest = s.fastAlphaTest;
  base.alphaRef = s.fastAlphaRef;
  base.texW = static_cast<int32_t>(s.fastTex->MipWidth(0));
  for (size_t ci = 0; ci < nchunks; ++ci) {
    const QuadChunk& c = chunks[ci];
    const size_t n = c.items.size();
    const int32_t* rows = c.rows.data();
    for (size_t i = 0; i < n; ++i) {
      if (rows[2 * i + 1] <= s.cy0 || rows[2 * i] >= s.cy1) continue;
      const QuadItem& q = c.items[i];
      if (q.kind == kItemTris) {
        for (uint32_t k = 0; k < q.ntris; ++k) {
          const uint32_t* o = &order[3 * static_cast<size_t>(q.tri + k)];
          if (o[0] != UINT32_MAX && o[1] != UINT32_MAX && o[2] != UINT32_MAX) DrawTriangle(s, verts[o[0]], verts[o[1]], verts[o[2]]);
        }
        continue;
      }
      FlushFast(s);
      DrawQuadRect(s, base, c, q);
    }
  }
  FlushFast(s);
}

void RunPrimitives(Setup& s, const std::vector<ShadedVertex>& verts, const std::vector<uint32_t>& order, Topology topology,
                   const ProjectedCache& pc) {

  auto clipOf = [&](uint32_t idx, ClipVertex& c) {
    const ShadedVertex& v = verts[idx];
    memcpy(c.pos, v.pos, sizeof c.pos);
    memcpy(c.var, v.var, sizeof c.var);
  };
  size_t n = order.size();
  ClipVertex c0, c1, c2;
  switch (topology) {
    case Topology::PointList:
      for (size_t i = 0; i < n; ++i) {
        if (order[i] == UINT32_MAX) continue;
        clipOf(order[i], c0);
        if (FinitePos(c0) && InsideAll(s, c0)) RasterPoint(s, Project(s, c0));
      }
      break;
    case Topology::LineList:
      for (size_t i = 0; i + 1 < n; i += 2) {
        if (order[i] == UINT32_MAX || order[i + 1] == UINT32_MAX) continue;
        clipOf(order[i], c0);
        clipOf(order[i + 1], c1);
        DrawLine(s, c0, c1);
      }
      break;
    case Topology::LineStrip: {
      size_t run = 0;
      for (size_t i = 0; i < n; ++i) {
        if (order[i] == UINT32_MAX) { run = 0; continue; }
        if (run >= 1) {
          clipOf(order[i - 1], c0);
          clipOf(order[i], c1);
          DrawLine(s, c0, c1);
        }
        ++run;
      }
      break;
    }
    case Topology::TriangleList:
      for (size_t i = 0; i + 2 < n; i += 3) {
        if (!pc.rows.empty()) {
          const int32_t* r = &pc.rows[(i / 3) * 2];
          if (r[0] >= s.cy1 || r[1] <= s.cy0) continue;   // RasterTriangle would find no rows
        }
        DrawListTriangle(s, verts, order, pc, i);
      }
      break;
    case Topology::TriangleStrip: {
      size_t run = 0;
      for (size_t i = 0; i < n; ++i) {
        if (order[i] == UINT32_MAX) { run = 0; continue; }
        if (run >= 2) {
          bool odd = (run & 1) != 0;   // every other triangle keeps the winding by swapping its first two
          clipOf(order[odd ? i - 1 : i - 2], c0);
          clipOf(order[odd ? i - 2 : i - 1], c1);
          clipOf(order[i], c2);
          DrawTriangle(s, c0, c1, c2);
        }
        ++run;
      }
      break;
    }
    default:
      Log("Draw: topology %u is not served", static_cast<unsigned>(topology));
      break;
  }
  FlushFast(s);
}

// Rough pixel count of a draw: the screen boxes of its vertices' projections (w > 0 only).
double EstimatePixels(const Setup& s, const std::vector<ShadedVertex>& verts, const std::vector<uint32_t>& order) {
  float x0 = 1e30f, y0 = 1e30f, x1 = -1e30f, y1 = -1e30f;
  for (uint32_t idx : order) {
    if (idx == UINT32_MAX) continue;
    const ShadedVertex& v = verts[idx];
    if (!(v.pos[3] > 0.0f)) return 1e30;
    float x = v.pos[0] / v.pos[3], y = v.pos[1] / v.pos[3];
    x0 = std::min(x0, x); x1 = std::max(x1, x); y0 = std::min(y0, y); y1 = std::max(y1, y);
  }
  double w = std::min<double>(x1 - x0, 2.0) * 0.5 * s.vp.Width, h = std::min<double>(y1 - y0, 2.0) * 0.5 * s.vp.Height;
  // Many primitives over one box overlap: count each vertex's share of covered area too.
  return std::max(w * h, static_cast<double>(order.size()) * 64.0);
}

// Draws on this thread, or in horizontal bands on the pool, each band owning its rows, so
// the bytes do not depend on the thread count. Returns the triangles the fast paths drew.
template <class DrawRows>
uint64_t DrawInBands(TilePool& pool, const Setup& s, int bands, DrawRows draw) {
  if (bands <= 1) {
    Setup one = s;
    uint64_t fast = 0;
    one.fastCounter = &fast;
    draw(one);
    return fast;
  }
  std::vector<uint64_t> fast(static_cast<size_t>(bands), 0);
  const int32_t rows = s.cy1 - s.cy0;
  pool.Run(bands, [&](int i) {
    Setup b = s;
    b.cy0 = s.cy0 + ((rows * i / bands) & ~1);
    b.cy1 = i + 1 == bands ? s.cy1 : s.cy0 + ((rows * (i + 1) / bands) & ~1);
    uint64_t mine = 0;   // counted on the band's own stack: neighbouring counters would share a cache line
    b.fastCounter = &mine;
    if (b.cy0 < b.cy1) draw(b);
    fast[static_cast<size_t>(i)] = mine;
  });
  uint64_t total = 0;
  for (uint64_t f : fast) total += f;
  return total;
}

}  // namespace

void Raster_SetWideVectors(bool on) { g_wideVectors.store(on); }
void Raster_SetIntegerBlend(bool on) { g_intBlend.store(on); }
void Raster_SetRectangles(bool on) { g_rectangles.store(on); }
uint64_t Raster_RectangleRecords() { return g_rectangleRecords.load(); }

void Rasterizer::DrawShaded(DeviceContext& ctx, const std::vector<ShadedVertex>& verts, const std::vector<uint32_t>& order,
                            Topology topology, int nvar, const ShadeRange* lazy) {
  PipelineState& st = ctx.State();
  Setup s;
  s.nvar = nvar;
  uint32_t w = UINT32_MAX, h = UINT32_MAX;
  for (int i = 0; i < kMaxTargets; ++i) {
    if (!st.rtv[i]) continue;
    Texture2D* t = st.rtv[i]->texture.get();
    uint32_t mip = st.rtv[i]->mip;
    Target& r = s.rt[i];
    r.base = t->Pixels(mip);
    r.w = t->MipWidth(mip);
    r.h = t->MipHeight(mip);
    r.fmt = t->desc.format;
    r.bpp = FormatBytes(r.fmt);
    r.unorm = r.fmt == Format::R8G8B8A8_UNORM || r.fmt == Format::B8G8R8A8_UNORM || r.fmt == Format::R8_UNORM ||
              r.fmt == Format::R8G8_UNORM || r.fmt == Format::B4G4R4A4_UNORM;
    s.rtMask |= 1u << i;
    w = std::min(w, r.w);
    h = std::min(h, r.h);
  }
  if (st.depth) s.depth = st.depth->desc;
  if (st.blend) s.blend = st.blend->desc.RenderTarget[0];
  if (st.raster) s.raster = st.raster->desc;
  if (st.dsv) {
    Texture2D* t = st.dsv->texture.get();
    s.ds = reinterpret_cast<uint32_t*>(t->Pixels(st.dsv->mip));
    s.dsW = t->MipWidth(st.dsv->mip);
    w = std::min(w, s.dsW);
    h = std::min(h, t->MipHeight(st.dsv->mip));
    s.depthActive = s.depth.DepthEnable || s.depth.StencilEnable;
  }
  if (w == UINT32_MAX) return;   // nothing bound to draw into
  if (!st.hasViewport) {
    Log("Draw: no viewport set; nothing drawn");
    return;
  }
  s.vp = st.viewport;
  s.stencilRef = st.stencilRef;
  memcpy(s.blendFactor, st.blendFactor, sizeof s.blendFactor);
  s.cx0 = std::max(0, static_cast<int32_t>(std::ceil(s.vp.TopLeftX - 0.5f)));
  s.cy0 = std::max(0, static_cast<int32_t>(std::ceil(s.vp.TopLeftY - 0.5f)));
  s.cx1 = std::min(static_cast<int32_t>(w), static_cast<int32_t>(std::ceil(s.vp.TopLeftX + s.vp.Width - 0.5f)));
  s.cy1 = std::min(static_cast<int32_t>(h), static_cast<int32_t>(std::ceil(s.vp.TopLeftY + s.vp.Height - 0.5f)));
  if (s.raster.ScissorEnable) {
    if (!st.hasScissor) return;   // scissor on with no rectangle: everything is outside
    s.cx0 = std::max(s.cx0, st.scissor.left);
    s.cy0 = std::max(s.cy0, st.scissor.top);
    s.cx1 = std::min(s.cx1, st.scissor.right);
    s.cy1 = std::min(s.cy1, st.scissor.bottom);
  }
  if (s.cx0 >= s.cx1 || s.cy0 >= s.cy1) return;
  for (int i = 0; i < 14; ++i) {
    if (st.psCB[i]) { s.env.psCB[i] = st.psCB[i]->data.data(); s.env.psCBSize[i] = st.psCB[i]->desc.ByteWidth; }
  }
  for (int i = 0; i < 8; ++i) {
    s.env.srv[i] = st.srv[i].get();
    s.env.sampler[i] = st.sampler[i] ? &st.sampler[i]->desc : nullptr;
    // A view of a level this draw writes reads as unbound, as on Direct3D 11: pixels would
    // otherwise read texels the draw already wrote, in an order that differs between paths
    // and, with bands on several threads, with timing.
    const ShaderResourceView* view = s.env.srv[i];
    if (!view) continue;
    auto writes = [&](const Texture2D* t, uint32_t mip) {
      const uint32_t count = view->mipCount ? view->mipCount : 1;
      return t == view->texture.get() && mip >= view->mostDetailed && mip - view->mostDetailed < count;
    };
    bool hazard = st.dsv && writes(st.dsv->texture.get(), st.dsv->mip);
    for (int k = 0; k < kMaxTargets && !hazard; ++k) hazard = st.rtv[k] && writes(st.rtv[k]->texture.get(), st.rtv[k]->mip);
    if (hazard) {
      Log("Draw: shader resource %d is a level this draw writes into; it reads as unbound", i);
      s.env.srv[i] = nullptr;
    }
  }
  s.ps = st.ps ? st.ps->program.get() : nullptr;

  // Is the sprite fast path allowed for this draw?
  const RenderTargetBlendDesc& b = s.blend;
  bool standardBlend = b.SrcBlend == Blend::SrcAlpha && b.DestBlend == Blend::InvSrcAlpha && b.BlendOpColor == BlendOp::Add &&
                       (b.SrcBlendAlpha == Blend::SrcAlpha || b.SrcBlendAlpha == Blend::One) &&
                       b.DestBlendAlpha == Blend::InvSrcAlpha && b.BlendOpAlpha == BlendOp::Add;
  const ShaderResourceView* v0 = s.env.srv[0];
  const SamplerDesc* sm = s.env.sampler[0];
  static const SamplerDesc kDefaultSampler;
  if (!sm) sm = &kDefaultSampler;
  const uint8_t* pcb = s.env.psCB[0];
  uint32_t pcs = s.env.psCBSize[0];
  int32_t fogOn = 0, atOn = 0;
  float aref = 0;
  // Each field read where it lies inside the buffer, as the built-in pixel stage reads it: a
  // 16-byte buffer still switches fog on.
  if (pcb && pcs >= 4) memcpy(&fogOn, pcb, 4);
  if (pcb && pcs >= 20) memcpy(&atOn, pcb + 16, 4);
  if (pcb && pcs >= 24) memcpy(&aref, pcb + 20, 4);
  s.fastOk = ctx.fastPaths_ && s.ps && s.ps->BuiltinId() == static_cast<uint32_t>(BuiltinShader::PS_Textured) &&
             nvar == kBuiltinVaryings && s.rtMask == 1u &&
             (s.rt[0].fmt == Format::R8G8B8A8_UNORM || s.rt[0].fmt == Format::B8G8R8A8_UNORM) && !s.depthActive &&
             (!b.BlendEnable || standardBlend) && b.RenderTargetWriteMask == COLOR_WRITE_ALL && v0 && v0->mipCount == 1 &&
             v0->mostDetailed == 0 && (v0->texture->desc.format == Format::R8G8B8A8_UNORM || v0->texture->desc.format == Format::B8G8R8A8_UNORM) &&
             (sm->filter & 0x54u) == 0 && fogOn == 0 && s.raster.fillMode == FillMode::Solid;
  s.fastTex = v0 ? v0->texture.get() : nullptr;
  s.fastSampler = sm;
  s.fastAlphaTest = atOn != 0;
  s.fastAlphaRef = aref;
  s.fastAlphaOne = b.SrcBlendAlpha == Blend::One;

  TilePool& pool = TilePool::Get();
  if (s.fastOk && topology == Topology::TriangleList && order.size() >= 6 && g_rectangles.load(std::memory_order_relaxed)) {
    // Sprite pairs as rectangle records, made in chunks of pairs (on the pool), then drawn
    // band by band.
    thread_local std::vector<QuadChunk> chunksOfThisThread;
    std::vector<QuadChunk>& chunks = chunksOfThisThread;   // the workers must see this thread's records
    // Small enough that a chunk's shaded vertices are still in the cache when it is built.
    constexpr size_t kTrisPerChunk = 512;
    const size_t ntris = order.size() / 3;
    const size_t nchunks = (ntris + kTrisPerChunk - 1) / kTrisPerChunk;
    if (chunks.size() < nchunks) chunks.resize(nchunks);
    auto build = [&](int i) {
      const size_t first = static_cast<size_t>(i) * kTrisPerChunk, end = std::min(ntris, first + kTrisPerChunk);
      if (lazy) (*lazy)(3 * first, i + 1 == static_cast<int>(nchunks) ? order.size() : 3 * end);
      BuildQuadChunk(s, verts, order, first, end, chunks[static_cast<size_t>(i)]);
    };
    if (pool.Threads() > 1 && nchunks >= 4) {   // fewer: waking the workers costs more than it saves
      pool.Run(static_cast<int>(nchunks), build);
    } else {
      for (size_t i = 0; i < nchunks; ++i) build(static_cast<int>(i));
    }
    uint64_t records = 0;
    double pixels = 0;
    for (size_t i = 0; i < nchunks; ++i) {
      pixels += chunks[i].pixels;
      for (const QuadItem& q : chunks[i].items) records += q.kind == kItemRect;
    }
    g_rectangleRecords.fetch_add(records, std::memory_order_relaxed);
    int bands = 1;
    if (pool.Threads() > 1 && s.cy1 - s.cy0 >= 64 && pixels >= 131072.0) bands = std::min(pool.Threads(), (s.cy1 - s.cy0) / 32);
    ctx.fastTriangles_ += DrawInBands(pool, s, bands, [&](Setup& b) { DrawQuadItems(b, verts, order, chunks, nchunks); });
    return;
  }

  if (lazy) {   // every entry shaded first, in pieces on the pool
    constexpr size_t kShadeChunk = 4096;
    const size_t n = order.size(), chunks = (n + kShadeChunk - 1) / kShadeChunk;
    if (pool.Threads() > 1 && chunks >= 4) {
      pool.Run(static_cast<int>(chunks), [&](int i) {
        const size_t first = static_cast<size_t>(i) * kShadeChunk;
        (*lazy)(first, std::min(n, first + kShadeChunk));
      });
    } else {
      (*lazy)(0, n);
    }
  }
  thread_local ProjectedCache cacheOfThisThread;
  ProjectedCache& pc = cacheOfThisThread;   // the workers must see this thread's cache
  uint32_t maxIndex = 0;
  for (uint32_t idx : order) {
    if (idx != UINT32_MAX && idx > maxIndex) maxIndex = idx;
  }
  const size_t nverts = std::min(verts.size(), static_cast<size_t>(maxIndex) + 1);
  pc.sv.resize(nverts);
  pc.inside.assign(nverts, 0);
  if (topology == Topology::TriangleList) {
    // Every vertex up to the highest index: the vertex arrays hold only vertices the draw uses
    // (and projecting one more would change nothing). Pure per vertex, so split over the pool.
    auto project = [&](size_t first, size_t end) {
      for (size_t idx = first; idx < end; ++idx) {
        const ClipVertex& c = verts[idx];
        if (FinitePos(c) && InsideAll(s, c)) {
          pc.sv[idx] = Project(s, c);
          pc.inside[idx] = 1;
        }
      }
    };
    constexpr size_t kProjectChunk = 4096;
    const size_t chunks = (nverts + kProjectChunk - 1) / kProjectChunk;
    if (pool.Threads() > 1 && chunks >= 4) {
      pool.Run(static_cast<int>(chunks), [&](int i) {
        const size_t first = static_cast<size_t>(i) * kProjectChunk;
        project(first, std::min(nverts, first + kProjectChunk));
      });
    } else {
      project(0, nverts);
    }
  }
  // Large draws are split into bands of rows, one per thread; each band runs every primitive
  // in order over its own pixels, so the result does not depend on the thread count.
  int bands = 1;
  if (pool.Threads() > 1 && s.cy1 - s.cy0 >= 64 && EstimatePixels(s, verts, order) >= 65536.0) {
    bands = std::min(pool.Threads(), (s.cy1 - s.cy0) / 32);
  }
  pc.rows.clear();
  if (bands > 1 && topology == Topology::TriangleList && s.raster.fillMode == FillMode::Solid) {
    pc.rows.resize(order.size() / 3 * 2);
    for (size_t i = 0; i + 2 < order.size(); i += 3) {
      int32_t* r = &pc.rows[(i / 3) * 2];
      uint32_t i0 = order[i], i1 = order[i + 1], i2 = order[i + 2];
      r[0] = INT32_MIN;   // clipped or cut triangles: always looked at
      r[1] = INT32_MAX;
      if (i0 == UINT32_MAX || i1 == UINT32_MAX || i2 == UINT32_MAX || !pc.inside[i0] || !pc.inside[i1] || !pc.inside[i2]) continue;
      int64_t minY = std::min({pc.sv[i0].Y, pc.sv[i1].Y, pc.sv[i2].Y}), maxY = std::max({pc.sv[i0].Y, pc.sv[i1].Y, pc.sv[i2].Y});
      r[0] = static_cast<int32_t>(std::clamp<int64_t>((minY >> 8) - 1, INT32_MIN, INT32_MAX));
      r[1] = static_cast<int32_t>(std::clamp<int64_t>((maxY >> 8) + 2, INT32_MIN, INT32_MAX));
    }
  }
  ctx.fastTriangles_ += DrawInBands(pool, s, bands, [&](Setup& band) { RunPrimitives(band, verts, order, topology, pc); });
}

}  // namespace hostgfx
