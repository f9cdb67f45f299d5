// Private to the rasteriser's files: the per-draw setup, screen vertices, attribute planes and
// edges, the clip-volume test and projection, the span parameters and texel-table keys the
// sprite paths share, and the entry points each file offers the others. Not for engine code.
//  - Host_GraphicsRaster.cpp: the draw dispatcher, general triangles, lines, points, clipping
//    and the output merger;
//  - Host_GraphicsRasterSpan.cpp: the fast span loops of sprite triangles;
//  - Host_GraphicsRasterQuad.cpp: sprite pairs as rectangle records.
// Depends on: Host_GraphicsInternal.h.
#pragma once
#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <vector>

#include "Host/Graphics/Host_GraphicsInternal.h"

namespace hostgfx::raster {

struct Target {
  uint8_t* base = nullptr;
  Texture2D* tex = nullptr;   // a clear of it may still be pending (see Raster_SettleClears)
  uint32_t mip = 0;
  uint32_t w = 0, h = 0, bpp = 0;
  Format fmt = Format::UNKNOWN;
  bool unorm = true;
};

struct ScreenVertex {
  int64_t X, Y;   // 1/256 pixel
  float z, invw;
  float var[kMaxVaryings];
};

// What a draw needs, made once per draw; each band works on its own copy with its rows.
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
  uint64_t* rowCopies = nullptr;   // rows copied (CopySpanLinear), counted per band
  // row path: a pixel stage that runs rows of quads (Host_GraphicsRasterRow.cpp)
  bool rowOk = false;
  bool rowMerge8 = false;   // its pixels merge into one 8-bit target without depth, as WritePixel would
  RowInputs rowIn;
  // flat path: untextured built-in pixel stage, one 8-bit target, no depth or fog
  bool flatOk = false;
  bool flatAlphaTest = false;
  float flatAlphaRef = 0;
};

inline int64_t FloorDiv(int64_t a, int64_t b) {   // b > 0
  int64_t q = a / b;
  if ((a % b != 0) && (a < 0)) --q;
  return q;
}

inline bool InClip(const Setup& s, int32_t x, int32_t y) { return x >= s.cx0 && x < s.cx1 && y >= s.cy0 && y < s.cy1; }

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
    // Without a branch: a slanted edge carries on about every other row, which no predictor
    // guesses.
    const int64_t carry = -static_cast<int64_t>(r >= d);
    r -= d & carry;
    q -= carry;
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

// ---- clip volume and projection ----
constexpr float kGuard = 8.0f;

using ClipVertex = ShadedVertex;   // clip-space position and varyings

inline bool FinitePos(const float* p) {
  return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]) && std::isfinite(p[3]);
}
inline bool FinitePos(const ClipVertex& v) { return FinitePos(v.pos); }

// Every active plane of PlaneDist, written out (the same expressions, so the same answers).
inline bool InsideAll(const Setup& s, const float* p) {
  if (!(p[3] - 1.0e-6f >= 0.0f)) return false;
  if (s.raster.DepthClipEnable && !(p[2] >= 0.0f && p[3] - p[2] >= 0.0f)) return false;
  const float g = kGuard * p[3];
  return g - p[0] >= 0.0f && g + p[0] >= 0.0f && g - p[1] >= 0.0f && g + p[1] >= 0.0f;
}
inline bool InsideAll(const Setup& s, const ClipVertex& v) { return InsideAll(s, v.pos); }

// floor(f x 256 + 0.5), inline: truncation stepped down for negatives is exact below 2^63.
inline int64_t SnapToSubpixel(float f) {
  const double t = static_cast<double>(f) * 256.0 + 0.5;
  if (t > -9.0e18 && t < 9.0e18) {
    const int64_t i = static_cast<int64_t>(t);
    return static_cast<double>(i) > t ? i - 1 : i;
  }
  return static_cast<int64_t>(std::floor(t));
}

inline ScreenVertex Project(const Setup& s, const ClipVertex& c) {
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

inline bool FrontFacing(const Setup& s, const ScreenVertex& a, const ScreenVertex& b, const ScreenVertex& c, bool* degenerate) {
  int64_t area = (b.X - a.X) * (c.Y - a.Y) - (c.X - a.X) * (b.Y - a.Y);
  *degenerate = area == 0;
  bool clockwise = area > 0;   // y grows downwards
  return clockwise != s.raster.FrontCounterClockwise;
}

// ---- sprite spans ----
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

struct SpanParams {
  bool swizzle, white, blend, alphaOne, alphaTest;
  bool intBlend;   // white and blending: the integer blend gives the float rule's bytes
  bool linear;     // the span's columns read texels linearBase + x, one to one
  int32_t linearBase;
  int32_t texW;      // texels in a row of the texture
  float colour[4];   // in target byte order
  float alphaRef;
  // The integer blend's texels are ANDed with this (target byte order): a tint whose channels
  // are each 0 or 1 at alpha 1 is the white blend of texels with its 0 channels cleared.
  uint32_t texelMask = 0xFFFFFFFFu;
};

// The texel mask that makes a tint of this colour (target byte order) the white blend, or 0
// when there is none: every colour channel exactly 0 or 1 and alpha exactly 1. The float rule
// multiplies a texel's channel by exactly 1, or gives exactly 0, so its bytes are the white
// rule's over the masked texel, which the integer blend gives.
inline uint32_t UnitTintMask(const float colour[4]) {
  if (colour[3] != 1.0f) return 0;
  uint32_t mask = 0xFF000000u;
  for (int i = 0; i < 3; ++i) {
    if (colour[i] == 1.0f) mask |= 0xFFu << (8 * i);
    else if (colour[i] != 0.0f) return 0;
  }
  return mask;
}

// Texel column tables carry this many entries before and after a span's columns.
constexpr int32_t kColPad = 8;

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
inline AxisKey MakeAxisKey(const Plane& p, bool alongX, int64_t d0, int32_t n, int32_t size, AddressMode mode, int32_t pad) {
  AxisKey k;
  k.a = std::bit_cast<uint64_t>(p.a);
  k.g = std::bit_cast<uint64_t>(alongX ? p.gx : p.gy);
  k.d0 = d0;
  k.n = n;
  k.size = size;
  k.mode = static_cast<int32_t>(mode);
  k.pad = pad;
  return k;
}

// Test switches (Raster_Set*), read on every draw.
extern std::atomic<bool> g_wideVectors;
extern std::atomic<bool> g_intBlend;
extern std::atomic<bool> g_rowCopies;
extern std::atomic<uint64_t> g_rowCopyCount;

inline bool WideVectors() {
  static const bool hasAvx2 = __builtin_cpu_supports("avx2");
  return hasAvx2 && g_wideVectors.load(std::memory_order_relaxed);
}
// Sixteen lanes (AVX-512) where the row path can use them (Host_GraphicsRasterRow.cpp).
extern std::atomic<bool> g_widestVectors;
inline bool WidestVectors() {
  static const bool hasAvx512 = __builtin_cpu_supports("avx512f");
  return hasAvx512 && WideVectors() && g_widestVectors.load(std::memory_order_relaxed);
}

// The span loops of Host_GraphicsRasterSpan.cpp. One row [lo, hi) of a target row of rowW
// pixels from texel row trow; cols is indexed by the column.
void SpanLoop(const SpanParams& p, const uint8_t* trow, const int32_t* cols, uint8_t* drow, int32_t rowW, int32_t lo,
              int32_t hi);
__attribute__((target("avx2"))) void SpanLoopWide(const SpanParams& p, const uint8_t* trow, const int32_t* cols,
                                                  uint8_t* drow, int32_t rowW, int32_t lo, int32_t hi);
// White, blended, no alpha test, one to one: the row without a column table.
__attribute__((target("avx2"), noinline)) void SpanBlendLinearWideCall(const SpanParams& p, const uint8_t* trow, uint8_t* drow,
                                                                      int32_t rowW, int32_t lo, int32_t hi);
// Rows [y0, y1) of a rectangle that is white, blended, one to one and at least eight pixels
// wide in its target; rows maps a target row to its texel row; the texels end at texEnd.
__attribute__((target("avx2"))) void RectBlendLinearWide(const SpanParams& p, const uint8_t* tpix, size_t texRowBytes,
                                                         const uint8_t* texEnd, const int32_t* rows, uint8_t* base,
                                                         int32_t rowW, int32_t y0, int32_t y1, int32_t x0, int32_t x1);
// Tinted (not white), blended, no alpha test, one to one: the float blend of the span loops
// without a column table; one row, or rows [y0, y1) of a rectangle as for RectBlendLinearWide
// (with texEnd, a rectangle of a glyph's width reads whole groups where the texture allows).
// Need rowW >= 8.
__attribute__((target("avx2"))) void SpanTintLinearWide(const SpanParams& p, const uint8_t* trow, uint8_t* drow, int32_t rowW, int32_t lo,
                                                        int32_t hi);
__attribute__((target("avx2"))) void RectTintLinearWide(const SpanParams& p, const uint8_t* tpix, size_t texRowBytes, const int32_t* rows,
                                                        uint8_t* base, int32_t rowW, int32_t y0, int32_t y1, int32_t x0, int32_t x1,
                                                        const uint8_t* texEnd = nullptr);
// The same for rows [y0, y1) of a gradient record, row y with colour rowColours[4 (y - y0)]
// (none of them white) instead of p's.
__attribute__((target("avx2"))) void RectTintRowColoursWide(const SpanParams& p, const uint8_t* tpix, size_t texRowBytes,
                                                            const int32_t* rows, const float* rowColours, uint8_t* base, int32_t rowW,
                                                            int32_t y0, int32_t y1, int32_t x0, int32_t x1, const uint8_t* texEnd);
inline bool TakesTintRows(const SpanParams& p, uint32_t rowW) {
  return p.blend && !p.white && p.linear && !p.alphaTest && rowW >= 8;
}

// A group of eight target columns of a record whose columns are not one to one (magnified or
// mirrored), and where its texels lie in any texel row: the same in every row of the record,
// so found once, not per row and group.
struct SpreadGroup {
  alignas(32) int32_t idx[8];   // spread: each lane's texel from `start`; else the columns, gathered
  alignas(32) int32_t in[8];    // -1 for lanes of the span (the last group may reach outside it)
  int32_t x = 0;                // the group's first target column
  int32_t start = -1;           // the first of eight texels read in one load; -1: gathered
  bool whole = false;           // every lane inside the span
};
// The groups of columns [x0, x1) of a target row of rowW >= 8 pixels, from x0 in steps of
// eight (the last moved left to stay inside the row); cols is indexed by the column and its
// texels lie in rows of texW.
void SpreadGroups_Make(const int32_t* cols, int32_t x0, int32_t x1, int32_t rowW, int32_t texW, std::vector<SpreadGroup>& out);
// One row of such a record, white, blended in integers, no alpha test, from texel row trow;
// true when every texel it read is opaque (the row's bytes then do not depend on the target's).
__attribute__((target("avx2"))) bool SpreadRowWide(const SpanParams& p, const std::vector<SpreadGroup>& groups, const uint8_t* trow,
                                                   uint8_t* drow);
inline bool TakesSpreadRows(const SpanParams& p, uint32_t rowW) {
  return p.intBlend && !p.linear && !p.alphaTest && rowW >= 8;
}

// Rows [y0, y0 + n) (n <= 8) of a quarter-turned sprite (texel row vRows[x], column uCols[y]),
// white, blended in integers, no alpha test: row k's pixels [lo[k], hi[k]) within [x0, x1), eight
// columns at a time down the rows; vRows has entries below xe.
__attribute__((target("avx2"))) void QuarterBandWide(const SpanParams& p, const uint8_t* tpix, const int32_t* vRows,
                                                     const int32_t* uCols, int32_t tw, int32_t xe, uint8_t* base, int32_t rowW,
                                                     int32_t y0, int32_t n, const int32_t* lo, const int32_t* hi, int32_t x0,
                                                     int32_t x1);

// White, unblended, no alpha test, one to one: every pixel of [lo, hi) takes its texel's bytes
// (red and blue exchanged if swizzle), which is what the span loops write there.
void CopySpanLinear(const SpanParams& p, const uint8_t* trow, uint8_t* drow, int32_t lo, int32_t hi, bool wide);

// One row [lo, hi) of target row y from texel row trow; cols is indexed by the column.
inline void RunSpanAt(const Setup& s, const SpanParams& p, const uint8_t* trow, const int32_t* cols, int32_t y, int32_t lo,
                      int32_t hi) {
  const bool wide = WideVectors();
  const Target& rt = s.rt[0];
  uint8_t* drow = rt.base + static_cast<size_t>(y) * rt.w * 4;
  if (p.white && !p.blend && !p.alphaTest && p.linear && g_rowCopies.load(std::memory_order_relaxed)) {
    if (s.rowCopies && lo < hi) ++*s.rowCopies;
    CopySpanLinear(p, trow, drow, lo, hi, wide);
  } else if (wide && p.intBlend && p.linear && !p.alphaTest && rt.w >= 8) {
    SpanBlendLinearWideCall(p, trow, drow, static_cast<int32_t>(rt.w), lo, hi);
  } else if (wide && TakesTintRows(p, rt.w)) {
    SpanTintLinearWide(p, trow, drow, static_cast<int32_t>(rt.w), lo, hi);
  } else if (wide) {
    SpanLoopWide(p, trow, cols, drow, static_cast<int32_t>(rt.w), lo, hi);
  } else {
    SpanLoop(p, trow, cols, drow, static_cast<int32_t>(rt.w), lo, hi);
  }
}

// A sprite triangle through the span loop, if it is one (false: the caller draws it the
// general way). The first of a pair is held back for its partner; FlushFast draws it, and
// every other way of drawing calls FlushFast first.
bool FastTriangle(Setup& s, const ScreenVertex& a, const ScreenVertex& b, const ScreenVertex& c, const Edge& e0,
                  const Edge& e1, const Edge& e2, const Plane* planes, int32_t xs, int32_t xe, int32_t ys, int32_t ye);
void FlushFast(const Setup& s);

// ---- flat-colour triangles (Host_GraphicsRasterFlat.cpp) ----
// An untextured triangle of one colour through row fills, if it is one (false: the caller
// draws it the general way). The bytes equal the general path's: every target byte's result
// comes from the output merger itself, once per possible byte value.
bool FlatTriangle(Setup& s, const ScreenVertex& a, const ScreenVertex& b, const ScreenVertex& c, const Edge& e0,
                  const Edge& e1, const Edge& e2, int32_t xs, int32_t xe, int32_t ys, int32_t ye);

// ---- pixel stages over rows of quads (Host_GraphicsRasterRow.cpp) ----
// Whether the draw's pixel stage runs rows of quads (s.rowOk), and how their pixels merge.
void ChoosePixelRows(Setup& s);
// A triangle's quads through the pixel stage a row at a time, with the bytes the quad path
// gives; planes as RasterTriangle makes them (varyings, then z and 1/w).
void RowTriangle(Setup& s, const ScreenVertex& a, const Edge& e0, const Edge& e1, const Edge& e2, const Plane* planes,
                 bool affine, int32_t xs, int32_t xe, int32_t ys, int32_t ye, bool front);

// ---- the general path (Host_GraphicsRaster.cpp) ----
// Output merger for one pixel that survived the pixel stage.
void WritePixel(Setup& s, int32_t x, int32_t y, float z, bool front, const float (*col)[4], uint32_t written);
// A triangle of clip-space vertices: clipped, projected, culled and rasterised.
void DrawTriangle(Setup& s, const ClipVertex& a, const ClipVertex& b, const ClipVertex& c);

// Writes the pending contents of the draw's targets (a draw that may read or keep their bytes).
inline void Raster_WriteTargetClears(const Setup& s) {
  for (const Target& t : s.rt) {
    if (t.tex && t.tex->ContentPending()) t.tex->WritePending();
  }
}

// Tells the level 0 of the targets from `first` on that the draw may change any pixel of its
// clip rectangle (what the known fill of each must give up).
inline void Raster_MarkTargetsDrawn(const Setup& s, int first = 0) {
  for (int i = first; i < kMaxTargets; ++i) {
    const Target& t = s.rt[i];
    if (t.tex && t.mip == 0) t.tex->MarkDrawn(s.cx0, s.cy0, s.cx1, s.cy1);
  }
}

// ---- sprite pairs as rectangle records (Host_GraphicsRasterQuad.cpp) ----
// Whether a triangle list of this draw goes through rectangle records. Such a draw settles the
// content pending on its target (a clear or a copy): dropped when its first record writes every
// pixel of the target without reading it, else written before anything is drawn. A draw that is
// one exact copy of its texture over the whole target takes the texture's bytes instead.
// It tells the target's level 0 what its records draw (Texture2D::MarkDrawn), and a first
// record that fills the whole target with one word is written as a fill of that word.
bool TakesRectangleRecords(const Setup& s, Topology topology, size_t entries);
// Draws the list through records; lazy (if set) shades as the records are built. With sprite
// (and lazy), pairs are made from the vertex bytes and only the triangles left over are
// shaded. Returns the triangles the fast paths drew.
uint64_t DrawRectangleRecords(TilePool& pool, const Setup& s, const std::vector<ShadedVertex>& verts,
                              const std::vector<uint32_t>& order, const Rasterizer::ShadeRange* lazy,
                              const SpriteStream* sprite);

// Draws on this thread, or in horizontal bands on the pool, each band owning its rows, so
// the bytes do not depend on the thread count. Returns the triangles the fast paths drew.
template <class DrawRows>
uint64_t DrawInBands(TilePool& pool, const Setup& s, int bands, DrawRows draw) {
  if (bands <= 1) {
    Setup one = s;
    uint64_t fast = 0, copies = 0;
    one.fastCounter = &fast;
    one.rowCopies = &copies;
    draw(one);
    if (copies) g_rowCopyCount.fetch_add(copies, std::memory_order_relaxed);
    return fast;
  }
  std::vector<uint64_t> fast(static_cast<size_t>(bands), 0);
  const int32_t rows = s.cy1 - s.cy0;
  pool.Run(bands, [&](int i) {
    Setup b = s;
    b.cy0 = s.cy0 + ((rows * i / bands) & ~1);
    b.cy1 = i + 1 == bands ? s.cy1 : s.cy0 + ((rows * (i + 1) / bands) & ~1);
    uint64_t mine = 0, copies = 0;   // counted on the band's own stack: neighbouring counters would share a cache line
    b.fastCounter = &mine;
    b.rowCopies = &copies;
    if (b.cy0 < b.cy1) draw(b);
    if (copies) g_rowCopyCount.fetch_add(copies, std::memory_order_relaxed);
    fast[static_cast<size_t>(i)] = mine;
  });
  uint64_t total = 0;
  for (uint64_t f : fast) total += f;
  return total;
}

}  // namespace hostgfx::raster
