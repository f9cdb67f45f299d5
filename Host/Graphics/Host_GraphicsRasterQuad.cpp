// Sprite pairs as rectangle records: two list triangles that tile one screen-aligned rectangle
// with the same texel tables become one compact record, built in chunks (on the workers when
// there are any) and drawn by bands of rows that own disjoint pixels. A list drawn again
// unchanged (same vertex bytes, matrix and state the records read) takes its kept records.
// Depends on: Host_GraphicsRasterSetup.h, Host_GraphicsShader.h.
#include <algorithm>
#include <bit>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>

#include <sys/mman.h>

#include "Host/Graphics/Host_GraphicsRasterDrawMemo.h"
#include "Host/Graphics/Host_GraphicsRasterQuad.h"
#include "Host/Graphics/Host_GraphicsShader.h"

namespace hostgfx::raster {

namespace {

std::atomic<bool> g_rectangles{true};
std::atomic<uint64_t> g_rectangleRecords{0};

// Sprite batches send every sprite as two consecutive list triangles that split one
// screen-aligned rectangle along a diagonal. Under the top-left rule the pair covers exactly
// the pixels whose centres lie in [X0, X1) x [Y0, Y1) (left and top edges in, right and bottom
// out), each once. When both triangles' texel tables agree over the rectangle, every pixel gets
// the same texel whichever triangle covers it, so the pair is drawn as one rectangle: no edge
// functions, one column and one row table. Pairs are made into compact records in chunks (on
// the workers when there are any), and each band draws the records that reach its rows.
// Their types are in Host_GraphicsRasterQuad.h.

// A texel table in the chunk's store, made as AxisTable makes it (the other axis adds a zero),
// kept under the same key. *linear: entries step by exactly one texel per pixel. False when
// a step reads the border colour.
bool ChunkTable(QuadChunk& c, const Plane& p, bool alongX, int64_t d0, int32_t n, float fsize, int32_t size,
                AddressMode mode, int32_t pad, uint32_t* off, bool* linear) {
  const AxisKey k = MakeAxisKey(p, alongX, d0, n, size, mode, pad);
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
  int32_t* out = c.tables.Append(static_cast<size_t>(n + 2 * pad)) + pad;
  std::fill(out - pad, out, 0);
  std::fill(out + n, out + n + pad, 0);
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



// The key of a kept pair (see PairMemo): its four corners (the first triangle's, then the one
// the second adds) from the first corner's whole pixel, in 1/256 pixel, with their mapping;
// which corners the second triangle repeats; the colour and 1/w all six share (or the pair is
// no record); and the state the record depends on.
struct PairKey {
  int32_t relX[4], relY[4];
  uint32_t uv[4][2];
  uint32_t colour[4], invw;
  uint16_t tw, th;
  uint8_t addressU, addressV, cull, ccw, swapDst;
  uint8_t layout;   // for list entries 3, 4, 5, two bits each: the corner (0 .. 2) repeated, or 3: the new one
  uint16_t pad = 0;
  bool operator==(const PairKey& o) const {
    uint64_t a[sizeof(PairKey) / 8], b[sizeof(PairKey) / 8];
    memcpy(a, this, sizeof a);
    memcpy(b, &o, sizeof b);
    uint64_t differs = 0;
#pragma GCC unroll 12
    for (size_t i = 0; i < std::size(a); ++i) differs |= a[i] ^ b[i];
    return differs == 0;
  }
};
static_assert(sizeof(PairKey) == 96 && std::has_unique_object_representations_v<PairKey>);

// The key's state part; false when the texture is too large to key.
inline bool KeyState(const Setup& s, PairKey& k) {
  const uint32_t tw = s.fastTex->MipWidth(0), th = s.fastTex->MipHeight(0);
  if (tw > UINT16_MAX || th > UINT16_MAX) return false;
  k.tw = static_cast<uint16_t>(tw);
  k.th = static_cast<uint16_t>(th);
  k.addressU = static_cast<uint8_t>(s.fastSampler->AddressU);
  k.addressV = static_cast<uint8_t>(s.fastSampler->AddressV);
  k.cull = static_cast<uint8_t>(s.raster.cullMode);
  k.ccw = s.raster.FrontCounterClockwise ? 1 : 0;
  k.swapDst = s.rt[0].fmt == Format::B8G8R8A8_UNORM ? 1 : 0;
  k.pad = 0;
  return true;
}

// Corner i of key k at (x, y) from the origin (ox, oy); false when too far out to key.
inline bool KeyCorner(PairKey& k, int i, int64_t x, int64_t y, int64_t ox, int64_t oy) {
  const int64_t dx = x - ox, dy = y - oy;
  if (dx < -(1 << 28) || dx > (1 << 28) || dy < -(1 << 28) || dy > (1 << 28)) return false;
  k.relX[i] = static_cast<int32_t>(dx);
  k.relY[i] = static_cast<int32_t>(dy);
  return true;
}

inline void ProjectPair(const Setup& s, const float* pos, const float* var, PairVertex& v) {
  // The same expressions as Project, so the same bits; written in place (a copied temporary
  // stalls on its own stores).
  float invw = 1.0f / pos[3];
  float nx = pos[0] * invw, ny = pos[1] * invw;
  float sx = (nx + 1.0f) * 0.5f * s.vp.Width + s.vp.TopLeftX;
  float sy = (1.0f - ny) * 0.5f * s.vp.Height + s.vp.TopLeftY;
  v.X = SnapToSubpixel(sx);
  v.Y = SnapToSubpixel(sy);
  v.invw = invw;
  memcpy(v.var, var, sizeof v.var);
}

// What Corners::KeyFour made of a pair.
enum class FourKey { kNone, kKeyed, kProjected };

// Where BuildQuadChunk finds the corners of list entries: shaded vertices through the list,
// or the vertex bytes of a sprite stream run through the built-in textured stage here.
struct ShadedCorners {
  const std::vector<ShadedVertex>& verts;
  const std::vector<uint32_t>& order;
  bool Pair(const Setup&, size_t, PairVertex*, const PairVertex**) const { return false; }
  FourKey KeyFour(const Setup&, size_t, PairKey&, int64_t*, int64_t*, PairVertex*, const PairVertex**) const {
    return FourKey::kNone;
  }
  bool Missing(size_t e) const { return order[e] == UINT32_MAX; }
  bool Same(size_t e, size_t f) const { return order[e] == order[f]; }
  // False when the corner lies outside the clip volume.
  bool Project(const Setup& s, size_t e, PairVertex& out) const {
    const ClipVertex& cv = verts[order[e]];
    if (!FinitePos(cv) || !InsideAll(s, cv)) return false;
    ProjectPair(s, cv.pos, cv.var, out);
    return true;
  }
};

// Column j of the stage's product for four points: p0 m0j + p1 m1j + p2 m2j + m3j, summed in
// Shader_MulPoint's order.
__attribute__((target("avx2"), always_inline)) inline __m128 MatrixColumn(__m128 p0, __m128 p1, __m128 p2, const float* m, int j) {
  __m128 r = _mm_mul_ps(p0, _mm_set1_ps(m[j]));
  r = _mm_add_ps(r, _mm_mul_ps(p1, _mm_set1_ps(m[4 + j])));
  r = _mm_add_ps(r, _mm_mul_ps(p2, _mm_set1_ps(m[8 + j])));
  return _mm_add_ps(r, _mm_set1_ps(m[12 + j]));
}

// Four projected corners, one per lane.
struct FourCorners {
  alignas(32) int64_t X[4], Y[4];
  alignas(16) float invw[4];
};

// Four corners at once, one per lane, through the same operations in the same order as
// SpriteCorners::Project: the matrix product, the clip checks, the viewport and the snap to
// 1/256 pixel. False when any corner lies outside the clip volume (the caller then projects
// them one by one).
__attribute__((target("avx2"))) bool ProjectFourWide(const Setup& s, const SpriteStream& st, const StageMatrix& mx,
                                                    const uint8_t* const* vb, FourCorners& fc) {
  // Lanes filled from the vertices' own loads (stores to a stack array and a wide load back
  // would stall on forwarding).
  const uint32_t po = st.posOff;
  auto xyOf = [&](int i) { return _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(vb[i] + po))); };
  auto zOf = [&](int i) {
    float z;
    memcpy(&z, vb[i] + po + 8, 4);
    return _mm_set_ss(z);
  };
  const __m128 xy0 = xyOf(0), xy1 = xyOf(1), xy2 = xyOf(2), xy3 = xyOf(3);
  const __m128 ab = _mm_unpacklo_ps(xy0, xy1), cd = _mm_unpacklo_ps(xy2, xy3);   // x0 x1 y0 y1, x2 x3 y2 y3
  const __m128 p0 = _mm_movelh_ps(ab, cd), p1 = _mm_movehl_ps(cd, ab);
  const __m128 p2 = _mm_movelh_ps(_mm_unpacklo_ps(zOf(0), zOf(1)), _mm_unpacklo_ps(zOf(2), zOf(3)));
  const float* m = mx.m;
  const __m128 X = MatrixColumn(p0, p1, p2, m, 0), Y = MatrixColumn(p0, p1, p2, m, 1);
  const __m128 Z = MatrixColumn(p0, p1, p2, m, 2), W = MatrixColumn(p0, p1, p2, m, 3);
  // FinitePos, then InsideAll (ordered compares: a NaN fails them as it fails the scalar ones).
  const __m128 inf = _mm_set1_ps(std::numeric_limits<float>::infinity()), zero = _mm_setzero_ps();
  const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
  __m128 ok = _mm_and_ps(_mm_cmplt_ps(_mm_and_ps(X, absMask), inf), _mm_cmplt_ps(_mm_and_ps(Y, absMask), inf));
  ok = _mm_and_ps(ok, _mm_and_ps(_mm_cmplt_ps(_mm_and_ps(Z, absMask), inf), _mm_cmplt_ps(_mm_and_ps(W, absMask), inf)));
  ok = _mm_and_ps(ok, _mm_cmpge_ps(_mm_sub_ps(W, _mm_set1_ps(1.0e-6f)), zero));
  if (s.raster.DepthClipEnable) ok = _mm_and_ps(ok, _mm_and_ps(_mm_cmpge_ps(Z, zero), _mm_cmpge_ps(_mm_sub_ps(W, Z), zero)));
  const __m128 g = _mm_mul_ps(_mm_set1_ps(kGuard), W);
  ok = _mm_and_ps(ok, _mm_and_ps(_mm_cmpge_ps(_mm_sub_ps(g, X), zero), _mm_cmpge_ps(_mm_add_ps(g, X), zero)));
  ok = _mm_and_ps(ok, _mm_and_ps(_mm_cmpge_ps(_mm_sub_ps(g, Y), zero), _mm_cmpge_ps(_mm_add_ps(g, Y), zero)));
  if (_mm_movemask_ps(ok) != 0xF) return false;
  // ProjectPair.
  const __m128 one = _mm_set1_ps(1.0f), half = _mm_set1_ps(0.5f);
  const __m128 invw = _mm_div_ps(one, W);
  const __m128 nx = _mm_mul_ps(X, invw), ny = _mm_mul_ps(Y, invw);
  const __m128 sx = _mm_add_ps(_mm_mul_ps(_mm_mul_ps(_mm_add_ps(nx, one), half), _mm_set1_ps(s.vp.Width)), _mm_set1_ps(s.vp.TopLeftX));
  const __m128 sy = _mm_add_ps(_mm_mul_ps(_mm_mul_ps(_mm_sub_ps(one, ny), half), _mm_set1_ps(s.vp.Height)), _mm_set1_ps(s.vp.TopLeftY));
  SnapFourWide(sx, fc.X);
  SnapFourWide(sy, fc.Y);
  _mm_store_ps(fc.invw, invw);
  return true;
}

// The corners of ProjectFourWide as Project gives them, with their varyings.
void WriteFourCorners(const SpriteStream& st, const uint8_t* const* vb, const FourCorners& fc, PairVertex* const* out) {
  for (int i = 0; i < 4; ++i) {
    PairVertex& v = *out[i];
    v.X = fc.X[i];
    v.Y = fc.Y[i];
    v.invw = fc.invw[i];
    const uint8_t* c = vb[i] + st.colOff;
    v.var[0] = kUnormToFloat[c[st.bgra ? 2 : 0]];
    v.var[1] = kUnormToFloat[c[1]];
    v.var[2] = kUnormToFloat[c[st.bgra ? 0 : 2]];
    v.var[3] = kUnormToFloat[c[3]];
    memcpy(v.var + 4, vb[i] + st.uvOff, 8);
  }
}

struct SpriteCorners {
  const SpriteStream& st;
  StageMatrix mx{st};
  bool wide = WideVectors();
  bool Missing(size_t) const { return false; }
  // A pair whose second triangle repeats two corners of the first (as every quad writer
  // sends them): its four corners projected at once into proj, pv naming each list entry's.
  // False when the pair is not so or a corner lies outside; the caller then goes corner by corner.
  // The last pair's layout: which corner of the first triangle each of entries 3..5 repeats
  // (-1: the new one). Batches keep one layout, so it is tried first.
  mutable int lastFrom[3] = {-2, -2, -2};   // -2: no pair yet
  // The pair's layout: from[k - 3] for entries 3..5, and which of them is the new corner.
  bool Layout(size_t e0, int from[3], int* freshOut) const {
    if (!wide) return false;
    int fresh = -1;
    // A corner repeated but taken as new is projected twice, to the same values: only the
    // two repeats need checking.
    bool known = lastFrom[0] != -2;
    for (int k = 3; k < 6 && known; ++k) {
      from[k - 3] = lastFrom[k - 3];
      if (from[k - 3] < 0) fresh = k;
      else known = Same(e0 + static_cast<size_t>(from[k - 3]), e0 + k);
    }
    if (!known) fresh = -1;
    for (int k = 3; k < 6 && !known; ++k) {
      from[k - 3] = -1;
      for (int j = 0; j < 3; ++j) {
        if (Same(e0 + j, e0 + k)) {
          from[k - 3] = j;
          break;
        }
      }
      if (from[k - 3] < 0) {
        if (fresh >= 0) return false;
        fresh = k;
      }
    }
    if (fresh < 0) return false;
    lastFrom[0] = from[0];   // three stores: a copy of the array became a call
    lastFrom[1] = from[1];
    lastFrom[2] = from[2];
    *freshOut = fresh;
    return true;
  }
  void Bytes(size_t e0, int fresh, const uint8_t* vb[4]) const {
    for (int k = 0; k < 3; ++k) vb[k] = st.base + (e0 + k) * st.stride;
    vb[3] = st.base + (e0 + fresh) * st.stride;
  }
  bool Pair(const Setup& s, size_t e0, PairVertex* proj, const PairVertex** pv) const {
    int from[3], fresh;
    if (!Layout(e0, from, &fresh)) return false;
    const uint8_t* vb[4];
    Bytes(e0, fresh, vb);
    FourCorners fc;
    if (!ProjectFourWide(s, st, mx, vb, fc)) return false;
    PairVertex* out[4] = {&proj[0], &proj[1], &proj[2], &proj[fresh]};
    WriteFourCorners(st, vb, fc, out);
    for (int k = 0; k < 3; ++k) pv[k] = &proj[k];
    for (int k = 3; k < 6; ++k) pv[k] = k == fresh ? &proj[k] : &proj[from[k - 3]];
    return true;
  }
  // The pair's key straight from its projected lanes (the corners themselves are made only
  // when the pair is made afresh): what MakePairKey gives for Pair's corners. kNone where
  // Pair gives no pair; kProjected (Pair's corners in proj and pv) where MakePairKey gives no
  // key. Origin of the key at (*bx, *by) whole pixels.
  FourKey KeyFour(const Setup& s, size_t e0, PairKey& k, int64_t* bx, int64_t* by, PairVertex* proj,
                  const PairVertex** pv) const {
    int from[3], fresh;
    if (!Layout(e0, from, &fresh)) return FourKey::kNone;
    const uint8_t* vb[4];
    Bytes(e0, fresh, vb);
    FourCorners fc;
    if (!ProjectFourWide(s, st, mx, vb, fc)) return FourKey::kNone;
    if (!KeyFromLanes(s, vb, fc, from, fresh, k, bx, by)) {
      PairVertex* out[4] = {&proj[0], &proj[1], &proj[2], &proj[fresh]};
      WriteFourCorners(st, vb, fc, out);
      for (int j = 0; j < 3; ++j) pv[j] = &proj[j];
      for (int j = 3; j < 6; ++j) pv[j] = j == fresh ? &proj[j] : &proj[from[j - 3]];
      return FourKey::kProjected;
    }
    return FourKey::kKeyed;
  }
  bool KeyFromLanes(const Setup& s, const uint8_t* const* vb, const FourCorners& fc, const int* from, int fresh, PairKey& k,
                    int64_t* bx, int64_t* by) const {
    uint32_t c[4];
    for (int i = 0; i < 4; ++i) memcpy(&c[i], vb[i] + st.colOff, 4);
    const uint32_t w0 = std::bit_cast<uint32_t>(fc.invw[0]);
    for (int i = 1; i < 4; ++i) {
      if (c[i] != c[0] || std::bit_cast<uint32_t>(fc.invw[i]) != w0) return false;
    }
    *bx = fc.X[0] >> 8;
    *by = fc.Y[0] >> 8;
    for (int i = 0; i < 4; ++i) {
      if (!KeyCorner(k, i, fc.X[i], fc.Y[i], *bx * 256, *by * 256)) return false;
      memcpy(k.uv[i], vb[i] + st.uvOff, 8);
    }
    const uint8_t* cb = vb[0] + st.colOff;
    const float var[4] = {kUnormToFloat[cb[st.bgra ? 2 : 0]], kUnormToFloat[cb[1]], kUnormToFloat[cb[st.bgra ? 0 : 2]],
                          kUnormToFloat[cb[3]]};
    memcpy(k.colour, var, 16);
    k.invw = w0;
    k.layout = static_cast<uint8_t>((fresh == 3 ? 3 : from[0]) | (fresh == 4 ? 3 : from[1]) << 2 | (fresh == 5 ? 3 : from[2]) << 4);
    return KeyState(s, k);
  }
  bool Same(size_t e, size_t f) const {   // the same input bytes shade the same
    const uint8_t* a = st.base + e * st.stride;
    const uint8_t* b = st.base + f * st.stride;
    uint32_t i = 0;
    for (; i + 8 <= st.extent; i += 8) {
      uint64_t x, y;
      memcpy(&x, a + i, 8);
      memcpy(&y, b + i, 8);
      if (x != y) return false;
    }
    for (; i < st.extent; ++i) {
      if (a[i] != b[i]) return false;
    }
    return true;
  }
  bool Project(const Setup& s, size_t e, PairVertex& out) const {
    // What RunVertex gives for the built-in textured stage with fog off.
    const uint8_t* b = st.base + e * st.stride;
    float p[3], pos[4], var[6];
    memcpy(p, b + st.posOff, 12);
    Shader_MulPoint(st.cb0, st.cb0Size, 128, p, pos);
    const uint8_t* c = b + st.colOff;
    var[0] = kUnormToFloat[c[st.bgra ? 2 : 0]];
    var[1] = kUnormToFloat[c[1]];
    var[2] = kUnormToFloat[c[st.bgra ? 0 : 2]];
    var[3] = kUnormToFloat[c[3]];
    memcpy(var + 4, b + st.uvOff, 8);
    if (!FinitePos(pos) || !InsideAll(s, pos)) return false;
    ProjectPair(s, pos, var, out);
    return true;
  }
};

}  // namespace

// The pair of triangles with projected vertices v[0..5] as one rectangle record, if it is one
// and both triangles would take the span loop with the same tables. True when handled (q is
// empty when no pixel is covered).
bool MakeQuad(const Setup& s, const PairVertex* const* v, QuadChunk& c, QuadItem& q) {
  const PairVertex& f = *v[0];
  // Corners of other colours: a colour per row, if the triangles give one (GradientRecordColours).
  bool gradient = false;
  int64_t X0 = f.X, X1 = f.X, Y0 = f.Y, Y1 = f.Y;
  for (int k = 1; k < 6; ++k) {
    const PairVertex& u = *v[k];
    if (u.invw != f.invw) return false;
    gradient |= u.var[0] != f.var[0] || u.var[1] != f.var[1] || u.var[2] != f.var[2] || u.var[3] != f.var[3];
    X0 = std::min(X0, u.X);
    X1 = std::max(X1, u.X);
    Y0 = std::min(Y0, u.Y);
    Y1 = std::max(Y1, u.Y);
  }
  if (X0 == X1 || Y0 == Y1) return false;
  for (int ch = 0; ch < 4 && !gradient; ++ch) {
    if (!(f.var[ch] >= 0.0f && f.var[ch] <= 1.0f)) return false;
  }
  // Each triangle takes three corners; the corners they leave out are opposite, so they share
  // the diagonal and tile the rectangle.
  unsigned corners[2] = {0, 0};
  for (int k = 0; k < 6; ++k) {
    const PairVertex& u = *v[k];
    if ((u.X != X0 && u.X != X1) || (u.Y != Y0 && u.Y != Y1)) return false;
    corners[k / 3] |= 1u << ((u.X == X1 ? 1 : 0) | (u.Y == Y1 ? 2 : 0));
  }
  const unsigned miss0 = ~corners[0] & 15u, miss1 = ~corners[1] & 15u;   // exactly one corner left out of each
  if (miss0 == 0 || (miss0 & (miss0 - 1)) != 0 || miss1 == 0 || (miss1 & (miss1 - 1)) != 0) return false;
  if ((std::countr_zero(miss0) ^ std::countr_zero(miss1)) != 3) return false;
  // Facing (as FrontFacing) and texel planes as each triangle sees them in RasterTriangle.
  bool front[2], turned[2];
  Plane pu[2], pv[2];
  int64_t ax[2], ay[2];
  for (int t = 0; t < 2; ++t) {
    const PairVertex *a = v[3 * t], *b = v[3 * t + 1], *cc = v[3 * t + 2];
    int64_t area = (b->X - a->X) * (cc->Y - a->Y) - (cc->X - a->X) * (b->Y - a->Y);
    front[t] = (area > 0) != s.raster.FrontCounterClockwise;
    if (area < 0) {
      std::swap(b, cc);
      area = -area;
    }
    const double det = 1.0 / static_cast<double>(area);
    const int64_t dXb = b->X - a->X, dYb = b->Y - a->Y, dXc = cc->X - a->X, dYc = cc->Y - a->Y;
    pu[t] = MakePlane(a->var[4], b->var[4], cc->var[4], dXb, dYb, dXc, dYc, det);
    pv[t] = MakePlane(a->var[5], b->var[5], cc->var[5], dXb, dYb, dXc, dYc, det);
    // u along the rows or v down them: the span loops take a quarter turn (u down the rows, v
    // along them) the turned triangles' way, anything else the general way.
    turned[t] = pu[t].gy != 0.0 || pv[t].gx != 0.0;
    if (turned[t] && (pu[t].gx != 0.0 || pv[t].gy != 0.0)) return false;
    ax[t] = a->X;
    ay[t] = a->Y;
  }
  if (front[0] != front[1] || turned[0] != turned[1]) return false;
  // The turned triangles take one colour and no border texels.
  if (turned[0] && (gradient || s.fastSampler->AddressU == AddressMode::Border || s.fastSampler->AddressV == AddressMode::Border))
    return false;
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
  // Upright, u follows the columns and v the rows; turned, the columns take texel rows (v) and
  // the rows texel columns (u).
  const bool turn = turned[0];
  const Plane* alongX = turn ? pv : pu;
  const Plane* alongY = turn ? pu : pv;
  const float sizeX = turn ? fh : fw, sizeY = turn ? fw : fh;
  const int32_t texelsX = turn ? th : tw, texelsY = turn ? tw : th;
  const AddressMode modeX = turn ? s.fastSampler->AddressV : s.fastSampler->AddressU;
  const AddressMode modeY = turn ? s.fastSampler->AddressU : s.fastSampler->AddressV;
  for (int t = 0; t < 2; ++t) {
    if (!ChunkTable(c, alongX[t], true, static_cast<int64_t>(x0) * 256 + 128 - ax[t], x1 - x0, sizeX, texelsX, modeX, kColPad,
                    &col[t], &lin[t]))
      return false;
    if (!ChunkTable(c, alongY[t], false, static_cast<int64_t>(y0) * 256 + 128 - ay[t], y1 - y0, sizeY, texelsY, modeY, 0, &row[t],
                    &rowLin))
      return false;
  }
  const int32_t* tb = c.tables.data();
  if (col[0] != col[1] && memcmp(tb + col[0] + kColPad, tb + col[1] + kColPad, static_cast<size_t>(x1 - x0) * 4) != 0) return false;
  if (row[0] != row[1] && memcmp(tb + row[0], tb + row[1], static_cast<size_t>(y1 - y0) * 4) != 0) return false;
  q.gradient = gradient;
  if (gradient && !GradientRecordColours(s, v, y0, y1, c, &q.tintOff)) return false;
  tb = c.tables.data();   // the store may have moved
  const bool swapDst = s.rt[0].fmt == Format::B8G8R8A8_UNORM;
  q.kind = kItemRect;
  q.x0 = x0;
  q.x1 = x1;
  q.y0 = y0;
  q.y1 = y1;
  q.colOff = col[0];
  q.rowOff = row[0];
  q.turned = turned[0];
  q.linear = !turned[0] && lin[0];
  q.linearBase = turned[0] ? 0 : tb[col[0] + kColPad] - x0;
  q.white = !gradient && f.var[0] == 1.0f && f.var[1] == 1.0f && f.var[2] == 1.0f && f.var[3] == 1.0f;
  q.colour[0] = f.var[swapDst ? 2 : 0];
  q.colour[1] = f.var[1];
  q.colour[2] = f.var[swapDst ? 0 : 2];
  q.colour[3] = f.var[3];
  return true;
}

namespace {

// Records of pairs made before, kept per thread across draws. A pair of the same shape,
// sub-pixel alignment, colour and mapping (under the same texture size, address modes,
// facing rules and target byte order) moved by whole pixels gives the same record, moved:
// the planes and tables depend only on offsets from the corners. Glyphs of a text and tiles
// of a tileset repeat, so most pairs are found here instead of being made again. Only
// records that the clip did not cut are kept, and one is used only where the clip does not
// cut it either.

struct PairMemo {
  // Two ways in each of kSets sets, chosen by a hash of the key; the way used less recently
  // is replaced. Text of a hundred glyphs at a few sub-pixel places, or a tileset's tiles,
  // fit without pushing each other out.
  static constexpr int kSets = 2048, kWays = 2;
  static constexpr int kInts = 64;   // most table entries a kept record may have (sprites up to ~40 px)
  struct alignas(64) Entry {   // whole cache lines, fetched ahead
    PairKey key;
    bool used = false;
    int32_t colN = 0, rowN = 0;
    QuadItem item;   // rectangle relative to the first corner's whole pixel
    int32_t tables[kInts];   // the column table with its padding, then the row table
    static_assert(kInts % 8 == 0);
  };
  // The entries lie in one block aligned to 2 MiB and offered to the kernel as a huge page:
  // lookups land anywhere in its ~1.9 MB, which in 4 KiB pages costs a TLB miss each.
  static constexpr size_t kHuge = size_t{2} << 20;
  static constexpr size_t kBytes = (sizeof(Entry) * kSets * kWays + kHuge - 1) / kHuge * kHuge;
  struct Free {
    void operator()(Entry* e) const { std::free(e); }
  };
  std::unique_ptr<Entry[], Free> block{[] {
    static_assert(std::is_trivially_destructible_v<Entry>);
    void* p = std::aligned_alloc(kHuge, kBytes);
    if (!p) throw std::bad_alloc();
    madvise(p, kBytes, MADV_HUGEPAGE);   // a hint: without it the entries work the same
    Entry* e = static_cast<Entry*>(p);
    std::uninitialized_value_construct_n(e, static_cast<size_t>(kSets) * kWays);
    return e;
  }()};
  Entry* entries = block.get();
  std::vector<uint8_t> older = std::vector<uint8_t>(kSets, 0);   // per set: the way to replace next
  // Per entry, hash bits of its key: a small table that stays cached, read to choose which
  // entry to fetch ahead and to pass over entries that cannot match.
  std::vector<uint32_t> tags = std::vector<uint32_t>(static_cast<size_t>(kSets) * kWays, 0);
};

PairMemo& Memo() {
  thread_local PairMemo memo;
  return memo;
}

std::atomic<bool> g_pairMemo{true};
std::atomic<uint64_t> g_pairMemoHits{0};

// The key of pair v, false when the pair cannot be a record, is too far out to key, or its
// second triangle does not repeat two corners of the first.
bool MakePairKey(const Setup& s, const PairVertex* const* v, PairKey& k, int64_t* bx, int64_t* by) {
  const PairVertex& f = *v[0];
  for (int i = 1; i < 6; ++i) {
    const PairVertex& u = *v[i];
    if (memcmp(u.var, f.var, 16) != 0 || std::bit_cast<uint32_t>(u.invw) != std::bit_cast<uint32_t>(f.invw)) return false;
  }
  *bx = f.X >> 8;
  *by = f.Y >> 8;
  const int64_t ox = *bx * 256, oy = *by * 256;
  for (int i = 0; i < 3; ++i) {
    if (!KeyCorner(k, i, v[i]->X, v[i]->Y, ox, oy)) return false;
    memcpy(k.uv[i], v[i]->var + 4, 8);
  }
  int fresh = -1;
  unsigned layout = 0;
  for (int e = 3; e < 6; ++e) {
    const PairVertex& u = *v[e];
    int from = -1;
    for (int j = 0; j < 3 && from < 0; ++j) {
      const PairVertex& w = *v[j];
      if (u.X == w.X && u.Y == w.Y && memcmp(u.var + 4, w.var + 4, 8) == 0) from = j;
    }
    if (from < 0) {
      if (fresh >= 0) return false;
      fresh = e;
      from = 3;
      if (!KeyCorner(k, 3, u.X, u.Y, ox, oy)) return false;
      memcpy(k.uv[3], u.var + 4, 8);
    }
    layout |= static_cast<unsigned>(from) << (2 * (e - 3));
  }
  if (fresh < 0) return false;
  memcpy(k.colour, f.var, 16);
  k.invw = std::bit_cast<uint32_t>(f.invw);
  k.layout = static_cast<uint8_t>(layout);
  return KeyState(s, k);
}

// The set of key k in PairMemo, and its tag.
struct PairSlot {
  size_t set;
  uint32_t tag;
};
inline PairSlot SlotOf(const PairKey& k) {
  // A few words tell pairs apart (the first and the new corner place and map it; the colour;
  // the texture and the layout):
  // the whole key is compared on a hit.
  const uint64_t a = (static_cast<uint64_t>(static_cast<uint32_t>(k.relX[0])) << 32 | static_cast<uint32_t>(k.relY[0])) ^
                     (static_cast<uint64_t>(k.uv[0][0]) << 32 | k.uv[0][1]) * 0x9E3779B97F4A7C15ull;
  const uint64_t b = (static_cast<uint64_t>(static_cast<uint32_t>(k.relX[3])) << 32 | static_cast<uint32_t>(k.relY[3])) ^
                     (static_cast<uint64_t>(k.uv[3][0]) << 32 | k.uv[3][1]) * 0xC2B2AE3D27D4EB4Full;
  const uint64_t c = (static_cast<uint64_t>(k.colour[0] ^ k.colour[3]) << 32 | (k.colour[1] ^ k.colour[2])) ^
                     (static_cast<uint64_t>(k.tw) << 32 | static_cast<uint64_t>(k.th) << 8 | k.layout) * 0x165667B19E3779F9ull;
  uint64_t h = (a * 0xBF58476D1CE4E5B9ull) ^ (b * 0x94D049BB133111EBull) ^ c;
  h ^= h >> 29;
  h *= 0xBF58476D1CE4E5B9ull;
  return {static_cast<size_t>(h >> 53), static_cast<uint32_t>(h) | 1u};   // set 0 .. kSets - 1; tag never 0 (unused)
}

// The record of a kept pair placed at (bx, by), its tables appended to the chunk. False when
// none is kept or the clip would cut it.
bool FromPairMemo(const Setup& s, const PairMemo::Entry& e, int64_t bx, int64_t by, QuadChunk& c, QuadItem& q) {
  const QuadItem& m = e.item;
  if (m.x0 + bx < s.cx0 || m.x1 + bx > s.cx1 || m.y0 + by < s.cy0 || m.y1 + by > s.cy1) return false;
  q = m;
  q.x0 = static_cast<int32_t>(m.x0 + bx);
  q.x1 = static_cast<int32_t>(m.x1 + bx);
  q.y0 = static_cast<int32_t>(m.y0 + by);
  q.y1 = static_cast<int32_t>(m.y1 + by);
  q.linearBase = static_cast<int32_t>(m.linearBase - bx);
  const size_t at = c.tables.size();
  // Copied in whole groups of eight: the entry holds kInts, the store keeps room past the end.
  const int32_t n = e.colN + e.rowN;
  int32_t* to = c.tables.Append(static_cast<size_t>(n), 8);
  for (int32_t i = 0; i < n; i += 8) memcpy(to + i, e.tables + i, 32);
  q.colOff = static_cast<uint32_t>(at);
  q.rowOff = static_cast<uint32_t>(at) + static_cast<uint32_t>(e.colN);
  return true;
}

// Keeps record q of pair v (keyed by k at (bx, by)) in e when the clip did not cut it and its
// tables fit; true when kept.
bool KeepPair(const QuadChunk& c, const PairVertex* const* v, const PairKey& k, int64_t bx, int64_t by, const QuadItem& q,
              PairMemo::Entry& e) {
  if (q.y0 >= q.y1 || q.gradient) return false;   // keyed pairs have one colour; kept entries hold no row colours
  int64_t X0 = v[0]->X, X1 = v[0]->X, Y0 = v[0]->Y, Y1 = v[0]->Y;
  for (int i = 1; i < 6; ++i) {
    X0 = std::min(X0, v[i]->X);
    X1 = std::max(X1, v[i]->X);
    Y0 = std::min(Y0, v[i]->Y);
    Y1 = std::max(Y1, v[i]->Y);
  }
  if (q.x0 != CeilPixel(X0 - 128) || q.x1 != CeilPixel(X1 - 128) || q.y0 != CeilPixel(Y0 - 128) || q.y1 != CeilPixel(Y1 - 128))
    return false;   // cut by the clip
  const int32_t colN = q.x1 - q.x0 + 2 * kColPad, rowN = q.y1 - q.y0;
  if (colN + rowN > PairMemo::kInts) return false;
  e.key = k;
  e.item = q;
  e.item.x0 = static_cast<int32_t>(q.x0 - bx);
  e.item.x1 = static_cast<int32_t>(q.x1 - bx);
  e.item.y0 = static_cast<int32_t>(q.y0 - by);
  e.item.y1 = static_cast<int32_t>(q.y1 - by);
  e.item.linearBase = static_cast<int32_t>(q.linearBase + bx);
  e.colN = colN;
  e.rowN = rowN;
  memcpy(e.tables, c.tables.data() + q.colOff, static_cast<size_t>(colN) * 4);
  memcpy(e.tables + colN, c.tables.data() + q.rowOff, static_cast<size_t>(rowN) * 4);
  e.used = true;
  return true;
}

// A pair's key and its place in the memo, made ahead of the lookup: the entry that may hold it
// is fetched meanwhile (most lookups would otherwise wait on memory).
struct KeyedPair {
  bool keyed = false;   // false: the pair is made afresh
  PairKey k;
  int64_t bx = 0, by = 0;
  PairSlot slot{0, 0};
};

// The slot of kp's key, and the line of its set's tags asked for: the tags are read a pair
// later (FetchEntry), when the line has come (read at once, most waited on memory).
void LookAhead(KeyedPair& kp) {
  kp.slot = SlotOf(kp.k);
  PairMemo& memo = Memo();
  __builtin_prefetch(&memo.tags[kp.slot.set * PairMemo::kWays]);
  __builtin_prefetch(&memo.older[kp.slot.set]);
}

// The entry that may hold kp's key fetched; for a key kept in neither way, the way it will be
// kept in (most such pairs are made and kept), not the other.
void FetchEntry(const KeyedPair& kp) {
  PairMemo& memo = Memo();
  const size_t at = kp.slot.set * PairMemo::kWays;
  // Chosen without a branch (which way holds a pair is as good as random).
  const uint32_t* tags = &memo.tags[at];
  const size_t way = tags[0] == kp.slot.tag ? 0 : tags[1] == kp.slot.tag ? 1 : memo.older[kp.slot.set];
  const char* e = reinterpret_cast<const char*>(&memo.entries[at + way]);
  for (size_t off = 0; off < sizeof(PairMemo::Entry); off += 64) __builtin_prefetch(e + off);
}

void KeyPair(const Setup& s, const PairVertex* const* v, KeyedPair& kp) {
  kp.keyed = g_pairMemo.load(std::memory_order_relaxed) && MakePairKey(s, v, kp.k, &kp.bx, &kp.by);
  if (kp.keyed) {
    LookAhead(kp);
    FetchEntry(kp);
  }
}

// The kept record of keyed pair kp, placed; false when none is kept or the clip would cut it.
bool FindPair(const Setup& s, const KeyedPair& kp, QuadChunk& c, QuadItem& q) {
  PairMemo& memo = Memo();
  const size_t set = kp.slot.set;
  PairMemo::Entry* ways = &memo.entries[set * PairMemo::kWays];
  const uint32_t* tags = &memo.tags[set * PairMemo::kWays];
  static_assert(PairMemo::kWays == 2);
  int w = tags[0] == kp.slot.tag ? 0 : 1;   // the likelier way first (see FetchEntry)
  for (int n = 0; n < PairMemo::kWays; ++n, w ^= 1) {
    if (tags[w] == kp.slot.tag && ways[w].used && ways[w].key == kp.k) {
      memo.older[set] = static_cast<uint8_t>(1 - w);
      if (!FromPairMemo(s, ways[w], kp.bx, kp.by, c, q)) return false;
      ++c.kept;
      return true;
    }
  }
  return false;
}

// A record for pair v: kept from before (unless `looked` says FindPair found none), or made
// (and kept). False when the pair is no record.
bool PairRecord(const Setup& s, const PairVertex* const* v, const KeyedPair& kp, QuadChunk& c, QuadItem& q, bool looked = false) {
  if (!kp.keyed) return MakeQuad(s, v, c, q);
  if (!looked && FindPair(s, kp, c, q)) return true;
  if (!MakeQuad(s, v, c, q)) return false;
  PairMemo& memo = Memo();
  const size_t set = kp.slot.set;
  const int w = memo.older[set];
  if (KeepPair(c, v, kp.k, kp.bx, kp.by, q, memo.entries[set * PairMemo::kWays + w])) {
    memo.tags[set * PairMemo::kWays + w] = kp.slot.tag;
    memo.older[set] = static_cast<uint8_t>(1 - w);
  }
  return true;
}

bool PairRecord(const Setup& s, const PairVertex* const* v, QuadChunk& c, QuadItem& q) {
  KeyedPair kp;
  KeyPair(s, v, kp);
  return PairRecord(s, v, kp, c, q);
}

// A pair projected (and keyed) two steps ahead of its turn, its memo entry fetched one step
// ahead (Fetch).
struct AheadPair {
  size_t e0 = SIZE_MAX;    // its first list entry
  bool ok = false;         // keyed from the corners' lanes, or Corners::Pair projected it
  bool projected = false;  // proj and pv hold its corners
  bool fetched = false;    // its entry asked for
  PairVertex proj[6];
  const PairVertex* pv[6];
  KeyedPair kp;
  void Fetch() {
    if (kp.keyed && !fetched) FetchEntry(kp);
    fetched = true;
  }
  template <class Corners>
  void Prepare(const Setup& s, const Corners& corners, size_t first) {
    e0 = first;
    kp.keyed = false;
    fetched = false;
    if (!g_pairMemo.load(std::memory_order_relaxed)) {
      ok = projected = corners.Pair(s, first, proj, pv);
      return;
    }
    // Where KeyFour gives no pair, Pair gives none either.
    const FourKey four = corners.KeyFour(s, first, kp.k, &kp.bx, &kp.by, proj, pv);
    ok = four != FourKey::kNone;
    projected = four == FourKey::kProjected;
    if (four == FourKey::kKeyed) {
      kp.keyed = true;
      LookAhead(kp);
    }
  }
};

// The same list drawn before with other vertex bytes in places (a moving glyph among still
// ones): its bytes and its chunk of the same triangles. What a pass of the build starting at a
// triangle makes (a record, nothing, or the triangle on its own when it pairs with no other)
// depends only on the bytes of that triangle and the next under the same key and stage
// constants, so where the earlier list's pass started at the same triangle over the same
// bytes, what it made is copied instead.
struct PairReuse {
  const uint8_t* oldBase;   // the earlier list's vertex bytes
  const uint8_t* base;      // this list's
  size_t stride;
  uint32_t extent;
  const QuadChunk* old;     // the earlier list's chunk of these triangles

  // What the earlier list's pass at triangle t (of the chunk [tri, endTri)) made, or kNoPair
  // when it is not to be taken (none started there, or other bytes).
  int32_t Taken(size_t t, size_t tri, size_t endTri) const {
    const size_t i = t - tri;
    const int32_t was = i < old->pairStart.size() ? old->pairStart[i] : QuadChunk::kNoPair;
    if (was == QuadChunk::kNoPair) return was;
    const size_t at = 3 * t * stride, n = (t + 1 < endTri ? 5 : 2) * stride + extent;
    return memcmp(oldBase + at, base + at, n) == 0 ? was : QuadChunk::kNoPair;
  }
  // The earlier record `item` into c, its tables copied.
  void Copy(int32_t item, QuadChunk& c) const {
    QuadItem q = old->items[static_cast<size_t>(item)];
    const int32_t colN = q.x1 - q.x0 + 2 * kColPad, rowN = q.y1 - q.y0;
    const size_t at = c.tables.size();
    int32_t* to = c.tables.Append(static_cast<size_t>(colN + rowN));
    memcpy(to, old->tables.data() + q.colOff, static_cast<size_t>(colN) * 4);
    memcpy(to + colN, old->tables.data() + q.rowOff, static_cast<size_t>(rowN) * 4);
    q.colOff = static_cast<uint32_t>(at);
    q.rowOff = static_cast<uint32_t>(at + static_cast<size_t>(colN));
    if (q.gradient) {
      const size_t tintAt = c.tables.size();
      memcpy(c.tables.Append(static_cast<size_t>(rowN) * 4), old->tables.data() + q.tintOff, static_cast<size_t>(rowN) * 16);
      q.tintOff = static_cast<uint32_t>(tintAt);
    }
    c.Push(q);
    c.pixels += static_cast<double>(q.x1 - q.x0) * (q.y1 - q.y0);
    ++c.kept;
    ++c.taken;
  }
  // The earlier item of a triangle drawn on its own (its box), into c.
  void CopySingle(int32_t item, QuadChunk& c) const {
    c.Push(old->items[static_cast<size_t>(item)]);
    c.pixels += 192.0;
    ++c.tris;
    ++c.takenTris;
  }
};

// Records of the list's triangles [firstTri, endTri): from the first, each triangle and the
// next are tried as a pair; a triangle that pairs with neither is a record of its own. Chunks
// are cut at fixed triangle counts, so the records do not depend on the thread count.
// Vertices are projected here, exactly as the projection pass would (no per-draw screen
// array); the triangles left over project their own in DrawTriangle.
// With grid, each pair is offered to the tile grid first; with reuse, pairs the earlier list
// made from the same bytes are taken from it.
template <class Corners>
void BuildQuadChunk(const Setup& s, const Corners& corners, size_t firstTri, size_t endTri, QuadChunk& c,
                    TileGrid* grid = nullptr, const PairReuse* reuse = nullptr) {
  c.Reset();
  c.pairStart.assign(endTri - firstTri, QuadChunk::kNoPair);
  // What a pass starting at t in the chunk takes from reuse (kNoPair: made here), asked once
  // when first needed.
  constexpr int32_t kUnasked = INT32_MIN;
  thread_local std::vector<int32_t> taken;
  if (reuse) taken.assign(endTri - firstTri, kUnasked);
  auto takes = [&](size_t t) {
    if (!reuse) return false;
    int32_t& was = taken[t - firstTri];
    if (was == kUnasked) was = reuse->Taken(t, firstTri, endTri);
    return was != QuadChunk::kNoPair;
  };
  // The record (or none) a pair starting at t made: kept for the next build of the list.
  auto made = [&](size_t t, bool pushed) {
    c.pairStart[t - firstTri] = pushed ? static_cast<int32_t>(c.items.size() - 1) : QuadChunk::kPairEmpty;
  };
  // Corners projected into proj; pv names each list entry's corner (a corner repeated in the
  // list is projected once).
  PairVertex proj[6];
  const PairVertex* pv[6] = {};
  bool in[2] = {false, false};
  bool carried = false;   // pv[0..2] and in[0] already hold this triangle (the last one's second)
  AheadPair ahead[3];   // this pair's and the next two
  size_t t = firstTri;
  while (t < endTri) {
    const int nt = t + 1 < endTri ? 2 : 1;
    const size_t e0 = 3 * t;   // the pair's first list entry
    if (grid && !carried && nt == 2 && TileGrid_Take(*grid, s, t, endTri, c)) {
      t += 2;
      continue;
    }
    if (takes(t)) {   // carried or not: the pass makes the same from the same bytes
      const int32_t was = taken[t - firstTri];
      carried = false;
      if (was <= QuadChunk::kSingle) {
        reuse->CopySingle(QuadChunk::kSingle - was, c);
        c.pairStart[t - firstTri] = QuadChunk::kSingle - static_cast<int32_t>(c.items.size() - 1);
        t += 1;
        continue;
      }
      if (was >= 0) reuse->Copy(was, c);
      made(t, was >= 0);
      t += 2;
      continue;
    }
    const KeyedPair* kp = nullptr;
    bool both = false, looked = false;
    if (!carried && nt == 2) {
      // Pair t in slot t % 3: the pairs at t, t + 2 and t + 4 never share one, and a pair
      // prepared ahead is found where it was put even after pairs taken from reuse.
      AheadPair& a = ahead[t % 3];
      if (a.e0 != e0) a.Prepare(s, corners, e0);
      a.Fetch();
      if (t + 3 < endTri && !takes(t + 2)) {
        AheadPair& next = ahead[(t + 2) % 3];
        if (next.e0 != e0 + 6) next.Prepare(s, corners, e0 + 6);
        next.Fetch();
      }
      if (t + 5 < endTri && !takes(t + 4)) {
        AheadPair& after = ahead[(t + 4) % 3];
        if (after.e0 != e0 + 12) after.Prepare(s, corners, e0 + 12);
      }
      if (a.ok && !a.projected) {
        // Keyed without its corners: most pairs are found; the others are projected now.
        QuadItem q;
        if (FindPair(s, a.kp, c, q)) {
          if (q.y0 < q.y1) {
            c.Push(q);
            c.pixels += static_cast<double>(q.x1 - q.x0) * (q.y1 - q.y0);
          }
          made(t, q.y0 < q.y1);
          t += 2;
          continue;
        }
        a.ok = a.projected = corners.Pair(s, e0, a.proj, a.pv);
        looked = true;
      }
      if (a.ok) {
        both = true;
        in[0] = in[1] = true;
        std::copy(a.pv, a.pv + 6, pv);
        kp = &a.kp;
      }
    }
    for (int h = both ? 2 : carried ? 1 : 0; h < nt; ++h) {   // project each triangle's corners
      in[h] = true;
      for (int k = 3 * h; k < 3 * h + 3; ++k) {
        if (corners.Missing(e0 + k)) {
          in[h] = false;
          break;
        }
        int same = k - 1;
        while (same >= 0 && !corners.Same(e0 + same, e0 + k)) --same;
        if (same >= 0 && (same >= 3 * h || in[0])) {
          pv[k] = pv[same];
        } else if (corners.Project(s, e0 + k, proj[k])) {
          pv[k] = &proj[k];
        } else {
          in[h] = false;
          break;
        }
      }
    }
    carried = false;
    if (nt == 2 && in[0] && in[1]) {
      QuadItem q;
      if (kp ? PairRecord(s, pv, *kp, c, q, looked) : PairRecord(s, pv, c, q)) {
        if (q.y0 < q.y1) {
          c.Push(q);
          c.pixels += static_cast<double>(q.x1 - q.x0) * (q.y1 - q.y0);
        }
        made(t, q.y0 < q.y1);
        t += 2;
        continue;
      }
    }
    // The first triangle on its own; the second, if any, starts the next pair.
    QuadItem q;
    q.kind = kItemTris;
    q.tri = static_cast<uint32_t>(t);
    q.ntris = 1;
    q.x0 = q.y0 = INT32_MIN;   // clipped or cut: always looked at
    q.x1 = q.y1 = INT32_MAX;
    if (in[0]) {
      const int64_t minY = std::min({pv[0]->Y, pv[1]->Y, pv[2]->Y}), maxY = std::max({pv[0]->Y, pv[1]->Y, pv[2]->Y});
      q.y0 = static_cast<int32_t>(std::clamp<int64_t>((minY >> 8) - 1, INT32_MIN, INT32_MAX));
      q.y1 = static_cast<int32_t>(std::clamp<int64_t>((maxY >> 8) + 2, INT32_MIN, INT32_MAX));
      const int64_t minX = std::min({pv[0]->X, pv[1]->X, pv[2]->X}), maxX = std::max({pv[0]->X, pv[1]->X, pv[2]->X});
      q.x0 = static_cast<int32_t>(std::clamp<int64_t>((minX >> 8) - 1, INT32_MIN, INT32_MAX));
      q.x1 = static_cast<int32_t>(std::clamp<int64_t>((maxX >> 8) + 2, INT32_MIN, INT32_MAX));
    }
    c.Push(q);
    c.pixels += 192.0;
    ++c.tris;
    c.pairStart[t - firstTri] = QuadChunk::kSingle - static_cast<int32_t>(c.items.size() - 1);
    if (nt == 2) {
      // The second triangle's corners move to the first three places (they may name corners
      // of the first triangle, so copied through a temporary).
      if (in[1]) {
        PairVertex keep[3] = {*pv[3], *pv[4], *pv[5]};
        for (int k = 0; k < 3; ++k) {
          proj[k] = keep[k];
          pv[k] = &proj[k];
        }
      }
      in[0] = in[1];
      carried = true;
    }
    t += 1;
  }
}

// Whether every texel a row of a record reads has alpha 255 (byte 3 in either byte order).
bool TexelsOpaque(const uint8_t* trow, const int32_t* cols, int32_t x0, int32_t x1) {
  uint32_t all = 0xFF;
  for (int32_t x = x0; x < x1; ++x) all &= trow[static_cast<size_t>(cols[x]) * 4 + 3];
  return all == 0xFF;
}

// A row's bytes copied from the row above, 32 at a time (the library's copy of a few KB took
// its string-move path, slower here), then the rest.
__attribute__((target("avx2"))) void CopyRowBytesWide(uint8_t* d, const uint8_t* src, size_t n) {
  size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i), _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i)));
  }
  if (i < n) memcpy(d + i, src + i, n - i);
}
inline void CopyRowBytes(uint8_t* d, const uint8_t* src, size_t n) {
  if (WideVectors()) CopyRowBytesWide(d, src, n);
  else memcpy(d, src, n);
}

// p holds the draw's parameters; the record's own are set in it here (a copy per record
// stalled on forwarding its byte-wide stores).
void DrawQuadRect(Setup& s, SpanParams& p, const QuadChunk& c, const QuadItem& q) {
  const int32_t y0 = std::max(q.y0, s.cy0), y1 = std::min(q.y1, s.cy1);
  if (y0 >= y1) return;
  if (s.fastCounter) *s.fastCounter += 2;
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
  if (q.gradient) {
    DrawGradientRows(s, p, c, q, y0, y1);
    return;
  }
  if (q.turned) {
    DrawTurnedRows(s, p, c, q, y0, y1);
    return;
  }
  if (WideVectors() && p.intBlend && p.linear && !p.alphaTest && rt.w >= 8) {
    RectBlendLinearWide(p, tpix, texRowBytes, tpix + texRowBytes * tex->MipHeight(0), rows, rt.base, static_cast<int32_t>(rt.w), y0,
                        y1, q.x0, q.x1);
    return;
  }
  if (WideVectors() && TakesTintRows(p, rt.w)) {
    // Black, aqua or yellow text and the like: the white blend of masked texels, same bytes.
    if (g_intBlend.load(std::memory_order_relaxed)) {
      if (const uint32_t mask = UnitTintMask(p.colour)) {
        p.texelMask = mask;
        RectBlendLinearWide(p, tpix, texRowBytes, tpix + texRowBytes * tex->MipHeight(0), rows, rt.base,
                            static_cast<int32_t>(rt.w), y0, y1, q.x0, q.x1);
        p.texelMask = 0xFFFFFFFFu;
        return;
      }
    }
    RectTintLinearWide(p, tpix, texRowBytes, rows, rt.base, static_cast<int32_t>(rt.w), y0, y1, q.x0, q.x1,
                       tpix + texRowBytes * tex->MipHeight(0));
    return;
  }
  const size_t rowBytes = static_cast<size_t>(rt.w) * 4, spanBytes = static_cast<size_t>(q.x1 - q.x0) * 4;
  if (WideVectors() && TakesSpreadRows(p, rt.w)) {
    // Magnified or mirrored, white: where each group's texels lie is found once for all rows.
    // A row of opaque texels only (alpha 1 over the target: s x 1 + d x 0) is copied to the
    // next row that reads the same texel row, as below.
    thread_local std::vector<SpreadGroup> groups;
    SpreadGroups_Make(cols, q.x0, q.x1, static_cast<int32_t>(rt.w), static_cast<int32_t>(tex->MipWidth(0)), groups);
    bool ownBytes = false;
    for (int32_t y = y0; y < y1; ++y) {
      uint8_t* drow = rt.base + static_cast<size_t>(y) * rowBytes;
      if (ownBytes && y > y0 && rows[y] == rows[y - 1]) {
        uint8_t* d = drow + static_cast<size_t>(q.x0) * 4;
        CopyRowBytes(d, d - rowBytes, spanBytes);
        continue;
      }
      ownBytes = SpreadRowWide(p, groups, tpix + static_cast<size_t>(rows[y]) * texRowBytes, drow);
    }
    return;
  }
  // Without blending or alpha test a row's bytes depend only on its texel row: a row that
  // reads the same texel row as the one above (a magnified sprite, the scaled frame) is a copy.
  // Blended, the same holds for a row whose texels are all opaque under a colour of alpha one
  // (s x 1 + d x 0): a background colour drawn over the whole target with the white texture.
  const bool opaqueColour = p.blend && !p.alphaTest && p.colour[3] == 1.0f;
  bool ownBytes = false;   // the row above was written without reading the target
  for (int32_t y = y0; y < y1; ++y) {
    if (ownBytes && y > y0 && rows[y] == rows[y - 1]) {
      uint8_t* d = rt.base + static_cast<size_t>(y) * rowBytes + static_cast<size_t>(q.x0) * 4;
      CopyRowBytes(d, d - rowBytes, spanBytes);
      continue;
    }
    const uint8_t* trow = tpix + static_cast<size_t>(rows[y]) * texRowBytes;
    RunSpanAt(s, p, trow, cols, y, q.x0, q.x1);
    // Asked only when the next row could be its copy: the texel test reads the whole row.
    ownBytes = y + 1 < y1 && rows[y + 1] == rows[y] && !p.alphaTest &&
               (!p.blend || (opaqueColour && TexelsOpaque(trow, cols, q.x0, q.x1)));
  }
}

// The texel columns a record's rows read, x0 to x1, each run of one column kept once. A
// background stretched over the target from a few texels reads each of them a few dozen times;
// whether the texels a row reads are all opaque, or the same in two texel rows, does not
// depend on how often each is read.
void ColumnsOnce(const QuadChunk& c, const QuadItem& q, std::vector<int32_t>& once) {
  const int32_t* cols = c.tables.data() + q.colOff + kColPad - q.x0;
  once.clear();
  for (int32_t x = q.x0; x < q.x1; ++x) {
    if (once.empty() || once.back() != cols[x]) once.push_back(cols[x]);
  }
}

// Whether the draw's first record writes every pixel of the target with bytes that do not
// depend on what it held: the whole target, no alpha test, and either no blending or a colour
// of alpha one over texels that are all opaque (each row's bytes then come from its texel
// row alone, as DrawQuadRect's row copies rely on). once gets the record's columns
// (ColumnsOnce) when they were needed here, else stays empty.
bool FirstRecordOverwritesTarget(const Setup& s, const std::vector<QuadChunk>& chunks, size_t nchunks,
                                 std::vector<int32_t>& once) {
  if (nchunks == 0 || chunks[0].items.empty()) return false;
  const QuadItem& q = chunks[0].items[0];
  const Target& rt = s.rt[0];
  if (q.kind != kItemRect || q.gradient || q.turned || q.x0 != 0 || q.y0 != 0 || q.x1 != static_cast<int32_t>(rt.w) ||
      q.y1 != static_cast<int32_t>(rt.h) || s.fastAlphaTest)
    return false;
  if (!s.blend.BlendEnable) return true;
  if (q.colour[3] != 1.0f) return false;
  const QuadChunk& c = chunks[0];
  const Texture2D* tex = s.fastTex;
  const size_t texRowBytes = static_cast<size_t>(tex->MipWidth(0)) * 4;
  const uint8_t* tpix = tex->Pixels(0);
  const int32_t* rows = c.tables.data() + q.rowOff - q.y0;
  ColumnsOnce(c, q, once);
  for (int32_t y = q.y0; y < q.y1; ++y) {
    if (y > q.y0 && rows[y] == rows[y - 1]) continue;
    const uint8_t* trow = tpix + static_cast<size_t>(rows[y]) * texRowBytes;
    uint32_t all = 0xFF;
    for (const int32_t u : once) all &= trow[static_cast<size_t>(u) * 4 + 3];
    if (all != 0xFF) return false;
  }
  return true;
}

// Whether the draw is one record that copies its texture whole onto a target of the same size
// and byte order: white, unblended, no alpha test, texel (x, y) to pixel (x, y), as rows the
// span loops copy (CopySpanLinear). The target can then take the texture's bytes instead.
bool TakesWholeTexture(const Setup& s, const std::vector<QuadChunk>& chunks, size_t nchunks, int8_t* rowsInOrder) {
  if (nchunks != 1 || chunks[0].items.size() != 1 || !g_rowCopies.load(std::memory_order_relaxed)) return false;
  const QuadItem& q = chunks[0].items[0];
  const Target& rt = s.rt[0];
  const Texture2D* tex = s.fastTex;
  if (q.kind != kItemRect || q.gradient || q.turned || !q.white || !q.linear || q.linearBase != 0 || s.blend.BlendEnable || s.fastAlphaTest ||
      q.x0 != 0 || q.y0 != 0 || q.x1 != static_cast<int32_t>(rt.w) || q.y1 != static_cast<int32_t>(rt.h) || !tex ||
      !rt.tex->CanTakeLevel0Of(*tex))
    return false;
  // A function of the record alone: a kept list's answer is kept with it.
  if (rowsInOrder && *rowsInOrder >= 0) return *rowsInOrder != 0;
  const int32_t* rows = chunks[0].tables.data() + q.rowOff - q.y0;
  bool inOrder = true;
  for (int32_t y = q.y0; y < q.y1 && inOrder; ++y) inOrder = rows[y] == y;
  if (rowsInOrder) *rowsInOrder = inOrder ? 1 : 0;
  return inOrder;
}

// A band's share of a list drawn through records: every record that reaches its rows, in order,
// from record `from` of the first chunk on; with firstOnly, that record alone.
void DrawQuadItems(Setup& s, const std::vector<ShadedVertex>& verts, const std::vector<uint32_t>& order,
                   const std::vector<QuadChunk>& chunks, size_t nchunks, size_t from = 0, bool firstOnly = false) {
  SpanParams params{};
  const bool swapDst = s.rt[0].fmt == Format::B8G8R8A8_UNORM;
  params.swizzle = swapDst != (s.fastTex->desc.format == Format::B8G8R8A8_UNORM);
  params.blend = s.blend.BlendEnable;
  params.alphaOne = s.fastAlphaOne;
  params.alphaTest = s.fastAlphaTest;
  params.alphaRef = s.fastAlphaRef;
  params.texW = static_cast<int32_t>(s.fastTex->MipWidth(0));
  for (size_t ci = 0; ci < nchunks; ++ci) {
    const QuadChunk& c = chunks[ci];
    const size_t n = firstOnly ? std::min(c.items.size(), from + 1) : c.items.size();
    const int32_t* rows = c.rows.data();
    for (size_t i = ci == 0 ? from : 0; i < n; ++i) {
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
      DrawQuadRect(s, params, c, q);
    }
    if (firstOnly) break;
  }
  FlushFast(s);
}

std::atomic<bool> g_drawMemo{true};
std::atomic<uint64_t> g_drawMemoHits{0};
std::atomic<uint64_t> g_pairsTaken{0};
std::atomic<uint64_t> g_trianglesTaken{0};

// The draw's first record, which writes every pixel of the target from its texel rows alone
// (FirstRecordOverwritesTarget), as a fill when it writes one word everywhere: its top row is
// drawn, and when every row reads that row's texels and the row is one word, the rows below
// are filled with it, only where the target's known fill differs. True when it was so drawn.
bool FillFirstRecord(TilePool& pool, const Setup& s, const std::vector<ShadedVertex>& verts,
                     const std::vector<uint32_t>& order, const std::vector<QuadChunk>& chunks, std::vector<int32_t>& once,
                     uint64_t* fast) {
  const Target& rt = s.rt[0];
  if (rt.mip != 0 || rt.bpp != 4 || s.cy0 != 0 || !Raster_KnownFills()) return false;
  const QuadChunk& c = chunks[0];
  const QuadItem& q = c.items[0];
  const int32_t* rows = c.tables.data() + q.rowOff - q.y0;
  if (once.empty()) ColumnsOnce(c, q, once);
  const Texture2D* tex = s.fastTex;
  const size_t texRowBytes = static_cast<size_t>(tex->MipWidth(0)) * 4;
  const uint32_t* first = reinterpret_cast<const uint32_t*>(tex->Pixels(0) + static_cast<size_t>(rows[q.y0]) * texRowBytes);
  for (int32_t y = q.y0 + 1; y < q.y1; ++y) {
    if (rows[y] == rows[y - 1]) continue;
    // Another texel row: the same bytes if it holds the same texels where the record reads.
    const uint32_t* other = reinterpret_cast<const uint32_t*>(tex->Pixels(0) + static_cast<size_t>(rows[y]) * texRowBytes);
    for (const int32_t u : once) {
      if (other[u] != first[u]) return false;
    }
  }
  Setup top = s;
  top.cy1 = 1;
  const uint64_t drawn = DrawInBands(pool, top, 1, [&](Setup& b) { DrawQuadItems(b, verts, order, chunks, 1, 0, true); });
  const uint32_t* row = reinterpret_cast<const uint32_t*>(rt.base);
  for (uint32_t x = 1; x < rt.w; ++x) {
    if (row[x] != row[0]) return false;   // drawn again with the rest, to the same bytes
  }
  rt.tex->FillLevel0(row[0], 1);
  *fast += drawn;
  return true;
}

// Tells the target's level 0 which pixels the records from `from` of the first chunk on may
// write: a record's rectangle, the box of triangles drawn one by one.
void MarkRecordsDrawn(const Setup& s, const std::vector<QuadChunk>& chunks, size_t nchunks, size_t from) {
  Texture2D* t = s.rt[0].tex;
  if (!t || s.rt[0].mip != 0 || !t->FillKnown()) return;
  for (size_t ci = 0; ci < nchunks; ++ci) {
    const std::vector<QuadItem>& items = chunks[ci].items;
    for (size_t i = ci == 0 ? from : 0; i < items.size(); ++i) {
      // A large list may mark every block early: the next fill writes all either way.
      if (i % 256 == 255 && t->FillAllDrawn()) {
        t->ForgetFill();
        return;
      }
      const QuadItem& q = items[i];
      if (q.kind == kItemRect) t->MarkDrawn(q.x0, std::max(q.y0, s.cy0), q.x1, std::min(q.y1, s.cy1));
      else t->MarkDrawn(std::max(q.x0, s.cx0), std::max(q.y0, s.cy0), std::min(q.x1, s.cx1), std::min(q.y1, s.cy1));
    }
  }
}

}  // namespace

bool TakesRectangleRecords(const Setup& s, Topology topology, size_t entries) {
  return s.fastOk && topology == Topology::TriangleList && entries >= 6 && g_rectangles.load(std::memory_order_relaxed);
}

uint64_t DrawRectangleRecords(TilePool& pool, const Setup& s, const std::vector<ShadedVertex>& verts,
                              const std::vector<uint32_t>& order, const Rasterizer::ShadeRange* lazy,
                              const SpriteStream* sprite) {
  // Records made in chunks of pairs (on the pool), then drawn band by band.
  // Small enough that a chunk's shaded vertices are still in the cache when it is built.
  constexpr size_t kTrisPerChunk = 512;
  const size_t ntris = order.size() / 3;
  const size_t nchunks = (ntris + kTrisPerChunk - 1) / kTrisPerChunk;
  // A sprite list kept whole with its records is drawn from them; another is made into the
  // least recently used entry, or into scratch chunks when too large to keep.
  DrawMemo& memo = Draws();
  DrawMemo::Entry* entry = nullptr;
  const DrawMemo::Entry* earlier = nullptr;   // this list drawn before, whose unchanged pairs are taken
  bool found = false;
  uint64_t entryTag = 0;   // the tag the entry takes once its records are made
  if (sprite && g_drawMemo.load(std::memory_order_relaxed) && g_pairMemo.load(std::memory_order_relaxed)) {
    found = DrawMemo_Find(memo, s, *sprite, order.size(), ntris, &entry, &earlier, &entryTag);
  }
  std::vector<QuadChunk>& chunks = entry ? entry->chunks : memo.scratch;   // the workers must see this thread's records
  if (chunks.size() < nchunks) chunks.resize(nchunks);
  // Pairs are drawn from their records: only the triangles left over read shaded vertices, so
  // only theirs are shaded (a few single triangles in a long list left the whole chunk shaded).
  auto shadeLeftOver = [&](const QuadChunk& c) {
    if (!c.tris) return;
    size_t from = 0, to = 0;   // a run of consecutive left-over triangles' list entries
    for (const QuadItem& q : c.items) {
      if (q.kind != kItemTris) continue;
      const size_t at = 3 * static_cast<size_t>(q.tri);
      if (at != to) {
        if (from < to) (*lazy)(from, to);
        from = at;
      }
      to = at + 3 * static_cast<size_t>(q.ntris);
    }
    if (from < to) (*lazy)(from, to);
  };
  auto build = [&](int i) {
    const size_t first = static_cast<size_t>(i) * kTrisPerChunk, end = std::min(ntris, first + kTrisPerChunk);
    const size_t shadeEnd = i + 1 == static_cast<int>(nchunks) ? order.size() : 3 * end;
    QuadChunk& c = chunks[static_cast<size_t>(i)];
    if (sprite) {
      // Pairs straight from the vertex bytes; the chunk is shaded only for triangles left over.
      if (found) {
        shadeLeftOver(c);
        return;
      }
      TileGrid* grid = sprite->tileGrid ? TileGrid_Begin(s, *sprite) : nullptr;
      if (earlier && !grid) {
        const PairReuse reuse{earlier->bytes.data(), sprite->base, sprite->stride, sprite->extent,
                              &earlier->chunks[static_cast<size_t>(i)]};
        BuildQuadChunk(s, SpriteCorners{*sprite}, first, end, c, nullptr, &reuse);
      } else {
        BuildQuadChunk(s, SpriteCorners{*sprite}, first, end, c, grid);
      }
      if (grid) c.gridTiles = TileGrid_End(*grid);
      shadeLeftOver(c);
      return;
    }
    if (lazy) (*lazy)(3 * first, shadeEnd);
    BuildQuadChunk(s, ShadedCorners{verts, order}, first, end, c);
  };
  double work = static_cast<double>(ntris) * TilePool::kWorkPerRecordTriangle;
  if (found) {   // only the shading of the triangles left over (the sum kept: each chunk's count is a cold line)
    work = 0;
    for (size_t i = 0; i < nchunks && entry->tris; ++i) work += static_cast<double>(chunks[i].tris) * 3 * TilePool::kWorkPerVertex;
  }
  if (found && entry->tris == 0) {
    // Nothing left over to shade.
  } else if (pool.PaysOff(nchunks, work)) {
    pool.Run(static_cast<int>(nchunks), build);
  } else {
    for (size_t i = 0; i < nchunks; ++i) build(static_cast<int>(i));
  }
  uint64_t records = 0, kept = 0, tiles = 0;
  double pixels = 0;
  if (found) {   // every record was found made before; the grid's tiles count as taken again
    records = kept = entry->records;
    pixels = entry->pixels;
    g_drawMemoHits.fetch_add(1, std::memory_order_relaxed);
    TileGrid_CountTaken(entry->tiles);
  } else {
    uint64_t taken = 0, takenTris = 0, tris = 0;
    for (size_t i = 0; i < nchunks; ++i) {
      tris += chunks[i].tris;
      takenTris += chunks[i].takenTris;
      pixels += chunks[i].pixels;
      kept += chunks[i].kept;
      taken += chunks[i].taken;
      tiles += chunks[i].gridTiles;
      for (const QuadItem& q : chunks[i].items) records += q.kind == kItemRect;
    }
    if (taken) g_pairsTaken.fetch_add(taken, std::memory_order_relaxed);
    if (takenTris) g_trianglesTaken.fetch_add(takenTris, std::memory_order_relaxed);
    if (entry) {
      entry->records = records;
      entry->tiles = tiles;
      entry->tris = tris;
      entry->pixels = pixels;
      memo.slots[entry - memo.entries].tag = entryTag;
    }
  }
  g_rectangleRecords.fetch_add(records, std::memory_order_relaxed);
  g_pairMemoHits.fetch_add(kept, std::memory_order_relaxed);
  if (Texture2D* target = s.rt[0].tex; target && TakesWholeTexture(s, chunks, nchunks, entry ? &entry->rowsInOrder : nullptr)) {
    target->TakeLevel0Of(const_cast<Texture2D*>(s.fastTex));
    Raster_CountCopyDeferred();
    return 2;
  }
  size_t from = 0;   // records drawn already (a first record written as a fill)
  uint64_t fast = 0;
  if (Texture2D* target = s.rt[0].tex) {
    thread_local std::vector<int32_t> once;
    once.clear();
    if (FirstRecordOverwritesTarget(s, chunks, nchunks, once)) {
      if (target->ClearPending()) Raster_CountClearDropped();
      target->DropPending();
      if (FillFirstRecord(pool, s, verts, order, chunks, once, &fast)) from = 1;
      else target->ForgetFill();   // every byte is the record's
    } else if (target->ContentPending()) {
      target->WritePending();
    }
  }
  MarkRecordsDrawn(s, chunks, nchunks, from);
  const int bands = pool.Bands(s.cy1 - s.cy0, pixels);
  return fast + DrawInBands(pool, s, bands, [&](Setup& b) { DrawQuadItems(b, verts, order, chunks, nchunks, from); });
}

}  // namespace hostgfx::raster

namespace hostgfx {
void Raster_SetRectangles(bool on) { raster::g_rectangles.store(on); }
uint64_t Raster_RectangleRecords() { return raster::g_rectangleRecords.load(); }
void Raster_SetPairMemo(bool on) { raster::g_pairMemo.store(on); }
uint64_t Raster_PairMemoHits() { return raster::g_pairMemoHits.load(); }
void Raster_SetDrawMemo(bool on) { raster::g_drawMemo.store(on); }
uint64_t Raster_DrawMemoHits() { return raster::g_drawMemoHits.load(); }
uint64_t Raster_PairsTakenFromEarlierList() { return raster::g_pairsTaken.load(); }
uint64_t Raster_TrianglesTakenFromEarlierList() { return raster::g_trianglesTaken.load(); }
}  // namespace hostgfx
