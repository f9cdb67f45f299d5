// Pixel stages that run a row of quads per call (the bytecode interpreter's): a triangle's
// covered quads are gathered a row at a time, their varyings interpolated only for the
// components the stage reads, the stage run over all of them at once, and the surviving
// pixels merged; into one 8-bit target with the standard blend (or none) four at a time.
// Every step computes what the quad path (ShadeQuad, WritePixel) computes, in the same
// order, so the bytes are the same.
// Depends on: Host_GraphicsRasterSetup.h.
#include <emmintrin.h>

#include <cmath>

#include "Host/Graphics/Host_GraphicsRasterSetup.h"

namespace hostgfx::raster {

std::atomic<bool> g_widestVectors{true};

namespace {

std::atomic<bool> g_pixelRows{true};
std::atomic<uint64_t> g_pixelRowCount{0};

constexpr int kHalf = kRowLanes / 2;   // pixels of a chunk's row

// Up to kRowQuads quads side by side, from column x of rows qy and qy + 1, on their way
// through the stage.
struct RowChunk {
  int32_t x = 0, qy = 0;
  uint64_t cover = 0;   // lanes whose pixel the triangle covers
  uint64_t live = 0;    // lanes of the quads with any pixel covered
  alignas(16) float var[kMaxVaryings][kRowLanes];
  alignas(16) float z[kRowLanes];
  PixelRow row;         // what the stage is given (var[k] points at var[k] above)
  // flat[k]: var[k] holds the bits flatBits[k] in every lane.
  bool flat[kMaxVaryings] = {};
  uint32_t flatBits[kMaxVaryings] = {};
  // The current triangle's planes (varyings, then z and w): PlaneKind, worked out once.
  uint8_t kind[kMaxVaryings + 2] = {};
};

enum PlaneKind : uint8_t { kPlaneGeneral, kPlaneFlat, kPlaneRowFlat };

// Plane::At's (a + gx dX) + gy dY at the chunk's columns dx (both rows), two columns at once;
// out[l] for lane l. A plane with gx = gy = 0 is one value for the whole chunk: a + (+-0) +
// (+-0) is a, but for a = -0 (a vertex colour, no fog, say).
inline bool FlatPlane(const Plane& p) { return p.gx == 0.0 && p.gy == 0.0 && (p.a != 0.0 || !std::signbit(p.a)); }

// ry0, ry1: gy dY of the two rows. Rows whose gy dY are the same double are the same values
// (a plane along x only), worked out once.
void FillPlane(const Plane& p, const double* dx, double ry0d, double ry1d, float* out) {
  const __m128d pa = _mm_set1_pd(p.a), gx = _mm_set1_pd(p.gx), ry0 = _mm_set1_pd(ry0d), ry1 = _mm_set1_pd(ry1d);
  const bool same = std::bit_cast<uint64_t>(ry0d) == std::bit_cast<uint64_t>(ry1d);
  for (int i = 0; i < kHalf; i += 4) {
    const __m128d c0 = _mm_add_pd(pa, _mm_mul_pd(gx, _mm_load_pd(dx + i)));
    const __m128d c1 = _mm_add_pd(pa, _mm_mul_pd(gx, _mm_load_pd(dx + i + 2)));
    const __m128 top = _mm_movelh_ps(_mm_cvtpd_ps(_mm_add_pd(c0, ry0)), _mm_cvtpd_ps(_mm_add_pd(c1, ry0)));
    _mm_store_ps(out + i, top);
    _mm_store_ps(out + kHalf + i, same ? top : _mm_movelh_ps(_mm_cvtpd_ps(_mm_add_pd(c0, ry1)), _mm_cvtpd_ps(_mm_add_pd(c1, ry1))));
  }
}

// FillPlane four columns at once: the same operations.
__attribute__((target("avx2"))) void FillPlaneWide(const Plane& p, const double* dx, double ry0d, double ry1d, float* out) {
  const __m256d pa = _mm256_set1_pd(p.a), gx = _mm256_set1_pd(p.gx), ry0 = _mm256_set1_pd(ry0d), ry1 = _mm256_set1_pd(ry1d);
  if (std::bit_cast<uint64_t>(ry0d) == std::bit_cast<uint64_t>(ry1d)) {
    for (int i = 0; i < kHalf; i += 4) {
      const __m128 top = _mm256_cvtpd_ps(_mm256_add_pd(_mm256_add_pd(pa, _mm256_mul_pd(gx, _mm256_load_pd(dx + i))), ry0));
      _mm_store_ps(out + i, top);
      _mm_store_ps(out + kHalf + i, top);
    }
    return;
  }
  for (int i = 0; i < kHalf; i += 4) {
    const __m256d c = _mm256_add_pd(pa, _mm256_mul_pd(gx, _mm256_load_pd(dx + i)));
    _mm_store_ps(out + i, _mm256_cvtpd_ps(_mm256_add_pd(c, ry0)));
    _mm_store_ps(out + kHalf + i, _mm256_cvtpd_ps(_mm256_add_pd(c, ry1)));
  }
}

// A plane along y only (gx = 0, a not -0: a + gx dX is a whatever the sign of dX): one value
// per row, a + gy dY, as FillPlane works it out.
inline bool RowFlatPlane(const Plane& p) { return p.gx == 0.0 && (p.a != 0.0 || !std::signbit(p.a)); }

inline PlaneKind KindOf(const Plane& p) {
  return FlatPlane(p) ? kPlaneFlat : RowFlatPlane(p) ? kPlaneRowFlat : kPlaneGeneral;
}

// 256 x i: the offsets of a chunk's columns from its first, in 1/256 pixel.
struct ColumnSteps {
  alignas(32) double d[kHalf];
  constexpr ColumnSteps() : d() {
    for (int i = 0; i < kHalf; ++i) d[i] = 256.0 * i;
  }
};
constexpr ColumnSteps kColumnSteps;

// Varying k (and z, 1/w) of every lane: Plane::At at the pixel centres, divided by w as the
// quad path does when the triangle is not affine.
void Interpolate(const Setup& s, const ScreenVertex& a, const Plane* planes, bool affine, bool needZ, RowChunk& c) {
  const int nv = s.nvar;
  const int64_t dY0 = static_cast<int64_t>(c.qy) * 256 + 128 - a.Y, dY1 = dY0 + 256;
  const double dX0 = static_cast<double>(static_cast<int64_t>(c.x) * 256 + 128 - a.X);   // exact
  alignas(32) double dx[kHalf];
  bool haveDx = false;
  const bool wide = WideVectors();
  auto fill = [&](const Plane& p, PlaneKind kind, float* out) {
    const double ry0 = p.gy * static_cast<double>(dY0), ry1 = p.gy * static_cast<double>(dY1);
    if (kind == kPlaneFlat) {
      const __m128 v = _mm_set1_ps(static_cast<float>(p.a));
      for (int l = 0; l < kRowLanes; l += 4) _mm_store_ps(out + l, v);
      return;
    }
    if (kind == kPlaneRowFlat) {
      const __m128 top = _mm_set1_ps(static_cast<float>(p.a + ry0)), bottom = _mm_set1_ps(static_cast<float>(p.a + ry1));
      for (int l = 0; l < kHalf; l += 4) {
        _mm_store_ps(out + l, top);
        _mm_store_ps(out + kHalf + l, bottom);
      }
      return;
    }
    if (!haveDx) {
      // Exact: whole numbers far below 2^53.
      const __m128d x0 = _mm_set1_pd(dX0);
      for (int i = 0; i < kHalf; i += 2) _mm_store_pd(dx + i, _mm_add_pd(x0, _mm_load_pd(kColumnSteps.d + i)));
      haveDx = true;
    }
    if (wide) FillPlaneWide(p, dx, ry0, ry1, out);
    else FillPlane(p, dx, ry0, ry1, out);
  };
  alignas(16) float w[kRowLanes];
  if (!affine) {
    fill(planes[nv + 1], static_cast<PlaneKind>(c.kind[nv + 1]), w);
    for (float& x : w) x = 1.0f / x;
  }
  for (uint32_t read = s.rowIn.varyings; read; read &= read - 1) {
    const int k = std::countr_zero(read);
    const bool wasFlat = c.flat[k];
    c.flat[k] = false;
    if (k >= nv) {
      std::fill(c.var[k], c.var[k] + kRowLanes, 0.0f);
      continue;
    }
    const PlaneKind kind = static_cast<PlaneKind>(c.kind[k]);
    if (affine && kind == kPlaneFlat) {
      // The chunk before may have left this very value in every lane.
      const float v = static_cast<float>(planes[k].a);
      uint32_t bits;
      std::memcpy(&bits, &v, 4);
      c.flat[k] = true;
      if (wasFlat && c.flatBits[k] == bits) continue;
      c.flatBits[k] = bits;
    }
    fill(planes[k], kind, c.var[k]);
    if (!affine)
      for (int l = 0; l < kRowLanes; ++l) c.var[k][l] = c.var[k][l] * w[l];
  }
  if (needZ) fill(planes[nv], static_cast<PlaneKind>(c.kind[nv]), c.z);
}

// The standard blend (or none) of four pixels side by side into an 8-bit target: WritePixel's
// clamp, float blend and rounding, lane by lane the same operations. col[ch] holds the four
// pixels' channel ch; write says which of them are written. Red is byte 2 when Bgra.
template <bool Bgra>
inline void Merge4(const Setup& s, const float* const* col, uint8_t* px, uint32_t write) {
  constexpr int kAt[4] = {Bgra ? 2 : 0, 1, Bgra ? 0 : 2, 3};   // byte of each channel in the pixel
  __m128i d = _mm_setzero_si128();
  if (write == 0xF) {
    d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(px));
  } else {
    alignas(16) uint32_t dst[4] = {0, 0, 0, 0};
    for (int i = 0; i < 4; ++i)
      if ((write >> i) & 1) std::memcpy(&dst[i], px + 4 * i, 4);
    d = _mm_load_si128(reinterpret_cast<const __m128i*>(dst));
  }
  const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
  __m128 out[4];
#pragma GCC unroll 4
  for (int ch = 0; ch < 4; ++ch) out[ch] = _mm_min_ps(_mm_max_ps(_mm_loadu_ps(col[ch]), zero), one);
  if (s.blend.BlendEnable) {
    const __m128i bytes = _mm_set1_epi32(0xFF);
    const __m128 scale = _mm_set1_ps(kUnormScale), sa = out[3], inv = _mm_sub_ps(one, sa);
    const __m128 saAlpha = s.blend.SrcBlendAlpha == Blend::One ? one : sa;
#pragma GCC unroll 4
    for (int ch = 0; ch < 4; ++ch) {
      const __m128 df = _mm_mul_ps(_mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(d, 8 * kAt[ch]), bytes)), scale);
      out[ch] = _mm_add_ps(_mm_mul_ps(out[ch], ch == 3 ? saAlpha : sa), _mm_mul_ps(df, inv));
    }
  }
  const __m128 k255 = _mm_set1_ps(255.0f), half = _mm_set1_ps(0.5f);
  __m128i packed = _mm_setzero_si128();
#pragma GCC unroll 4
  for (int ch = 0; ch < 4; ++ch) {
    const __m128 v = _mm_add_ps(_mm_mul_ps(_mm_min_ps(_mm_max_ps(out[ch], zero), one), k255), half);
    packed = _mm_or_si128(packed, _mm_slli_epi32(_mm_cvttps_epi32(v), 8 * kAt[ch]));
  }
  if (write == 0xF) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(px), packed);
  } else {
    alignas(16) uint32_t res[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(res), packed);
    for (int i = 0; i < 4; ++i)
      if ((write >> i) & 1) std::memcpy(px + 4 * i, &res[i], 4);
  }
}

// Merge4 eight pixels at a time: the same operations in each lane.
template <bool Bgra>
__attribute__((target("avx2"), always_inline)) inline void Merge8(const Setup& s, const float* const* col, uint8_t* px,
                                                                  uint32_t write) {
  constexpr int kAt[4] = {Bgra ? 2 : 0, 1, Bgra ? 0 : 2, 3};
  const __m256i lane = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
  const __m256i m = _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_set1_epi32(static_cast<int>(write)), lane), lane);
  const __m256i d = write == 0xFF ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(px))
                                  : _mm256_maskload_epi32(reinterpret_cast<const int*>(px), m);
  const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f);
  __m256 out[4];
#pragma GCC unroll 4
  for (int ch = 0; ch < 4; ++ch) out[ch] = _mm256_min_ps(_mm256_max_ps(_mm256_loadu_ps(col[ch]), zero), one);
  if (s.blend.BlendEnable) {
    const __m256i bytes = _mm256_set1_epi32(0xFF);
    const __m256 scale = _mm256_set1_ps(kUnormScale), sa = out[3], inv = _mm256_sub_ps(one, sa);
    const __m256 saAlpha = s.blend.SrcBlendAlpha == Blend::One ? one : sa;
#pragma GCC unroll 4
    for (int ch = 0; ch < 4; ++ch) {
      const __m256 df = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(d, 8 * kAt[ch]), bytes)), scale);
      out[ch] = _mm256_add_ps(_mm256_mul_ps(out[ch], ch == 3 ? saAlpha : sa), _mm256_mul_ps(df, inv));
    }
  }
  const __m256 k255 = _mm256_set1_ps(255.0f), half = _mm256_set1_ps(0.5f);
  __m256i packed = _mm256_setzero_si256();
#pragma GCC unroll 4
  for (int ch = 0; ch < 4; ++ch) {
    const __m256 v = _mm256_add_ps(_mm256_mul_ps(_mm256_min_ps(_mm256_max_ps(out[ch], zero), one), k255), half);
    packed = _mm256_or_si256(packed, _mm256_slli_epi32(_mm256_cvttps_epi32(v), 8 * kAt[ch]));
  }
  if (write == 0xFF) _mm256_storeu_si256(reinterpret_cast<__m256i*>(px), packed);
  else _mm256_maskstore_epi32(reinterpret_cast<int*>(px), m, packed);
}

// The merge of a chunk's two rows of results into an 8-bit target, four or eight pixels at a
// time.
template <bool Bgra>
void MergeRows(const Setup& s, const RowChunk& c, const PixelRow& row, uint64_t write) {
  const Target& t = s.rt[0];
  for (int half = 0; half < 2; ++half) {
    uint8_t* rowBase = t.base + (static_cast<size_t>(c.qy + half) * t.w + static_cast<size_t>(c.x)) * 4;
    for (int i = 0; i < kHalf; i += 4) {
      const int l = half * kHalf + i;
      const uint32_t w4 = static_cast<uint32_t>(write >> l) & 0xF;
      if (!w4) continue;
      const float* col[4] = {row.colour[0][0] + l, row.colour[0][1] + l, row.colour[0][2] + l, row.colour[0][3] + l};
      Merge4<Bgra>(s, col, rowBase + 4 * i, w4);
    }
  }
}

template <bool Bgra>
__attribute__((target("avx2"))) void MergeRowsWide(const Setup& s, const RowChunk& c, const PixelRow& row, uint64_t write) {
  const Target& t = s.rt[0];
  // Held in locals: the stores would otherwise make the compiler read them again each time.
  const float* const colour[4] = {row.colour[0][0], row.colour[0][1], row.colour[0][2], row.colour[0][3]};
  for (int half = 0; half < 2; ++half) {
    uint8_t* rowBase = t.base + (static_cast<size_t>(c.qy + half) * t.w + static_cast<size_t>(c.x)) * 4;
    for (int i = 0; i < kHalf; i += 8) {
      const int l = half * kHalf + i;
      const uint32_t w8 = static_cast<uint32_t>(write >> l) & 0xFF;
      if (!w8) continue;
      const float* col[4] = {colour[0] + l, colour[1] + l, colour[2] + l, colour[3] + l};
      Merge8<Bgra>(s, col, rowBase + 4 * i, w8);
    }
  }
}

// GCC's AVX-512 headers read an undefined vector on purpose.
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// Merge8 sixteen pixels at a time (AVX-512): the same operations in each lane.
template <bool Bgra>
__attribute__((target("avx512f"), always_inline)) inline void Merge16(const Setup& s, const float* const* col, uint8_t* px,
                                                                    __mmask16 write) {
  constexpr int kAt[4] = {Bgra ? 2 : 0, 1, Bgra ? 0 : 2, 3};
  const __m512i d = write == 0xFFFF ? _mm512_loadu_si512(px) : _mm512_maskz_loadu_epi32(write, px);
  const __m512 zero = _mm512_setzero_ps(), one = _mm512_set1_ps(1.0f);
  __m512 out[4];
#pragma GCC unroll 4
  for (int ch = 0; ch < 4; ++ch) out[ch] = _mm512_min_ps(_mm512_max_ps(_mm512_loadu_ps(col[ch]), zero), one);
  if (s.blend.BlendEnable) {
    const __m512i bytes = _mm512_set1_epi32(0xFF);
    const __m512 scale = _mm512_set1_ps(kUnormScale), sa = out[3], inv = _mm512_sub_ps(one, sa);
    const __m512 saAlpha = s.blend.SrcBlendAlpha == Blend::One ? one : sa;
#pragma GCC unroll 4
    for (int ch = 0; ch < 4; ++ch) {
      const __m512 df = _mm512_mul_ps(_mm512_cvtepi32_ps(_mm512_and_si512(_mm512_srli_epi32(d, 8 * kAt[ch]), bytes)), scale);
      out[ch] = _mm512_add_ps(_mm512_mul_ps(out[ch], ch == 3 ? saAlpha : sa), _mm512_mul_ps(df, inv));
    }
  }
  const __m512 k255 = _mm512_set1_ps(255.0f), half = _mm512_set1_ps(0.5f);
  __m512i packed = _mm512_setzero_si512();
#pragma GCC unroll 4
  for (int ch = 0; ch < 4; ++ch) {
    const __m512 v = _mm512_add_ps(_mm512_mul_ps(_mm512_min_ps(_mm512_max_ps(out[ch], zero), one), k255), half);
    packed = _mm512_or_si512(packed, _mm512_slli_epi32(_mm512_cvttps_epi32(v), 8 * kAt[ch]));
  }
  if (write == 0xFFFF) _mm512_storeu_si512(px, packed);
  else _mm512_mask_storeu_epi32(px, write, packed);
}

template <bool Bgra>
__attribute__((target("avx512f"))) void MergeRowsWidest(const Setup& s, const RowChunk& c, const PixelRow& row, uint64_t write) {
  const Target& t = s.rt[0];
  const float* const colour[4] = {row.colour[0][0], row.colour[0][1], row.colour[0][2], row.colour[0][3]};
  for (int half = 0; half < 2; ++half) {
    uint8_t* rowBase = t.base + (static_cast<size_t>(c.qy + half) * t.w + static_cast<size_t>(c.x)) * 4;
    for (int i = 0; i < kHalf; i += 16) {
      const int l = half * kHalf + i;
      const __mmask16 w16 = static_cast<__mmask16>(write >> l);
      if (!w16) continue;
      const float* col[4] = {colour[0] + l, colour[1] + l, colour[2] + l, colour[3] + l};
      Merge16<Bgra>(s, col, rowBase + 4 * i, w16);
    }
  }
}
#pragma GCC diagnostic pop

void RunChunk(Setup& s, const ScreenVertex& a, const Plane* planes, bool affine, bool front, RowChunk& c) {
  const bool needZ = s.rowIn.position || s.depthActive;
  if (s.rowMerge8) {
    // The target bytes the merge reads are fetched while the stage runs.
    const Target& t = s.rt[0];
    for (int half = 0; half < 2 && c.qy + half < static_cast<int32_t>(t.h); ++half) {
      const uint8_t* at = t.base + (static_cast<size_t>(c.qy + half) * t.w + static_cast<size_t>(c.x)) * 4;
      for (int b = 0; b < 4 * kHalf; b += 64) _mm_prefetch(reinterpret_cast<const char*>(at + b), _MM_HINT_T0);
    }
  }
  Interpolate(s, a, planes, affine, needZ, c);
  PixelRow& row = c.row;
  row.x = c.x;
  row.y = c.qy;
  row.live = c.live;
  row.z = needZ ? c.z : nullptr;
  row.discard = 0;
  const uint32_t written = s.ps->RunPixelRow(s.env, row);
  const uint64_t write = c.cover & ~row.discard;
  if (!write) return;
  if (s.rowMerge8 && (written & 1)) {
    const bool bgra = s.rt[0].fmt == Format::B8G8R8A8_UNORM;
    if (WidestVectors()) (bgra ? MergeRowsWidest<true> : MergeRowsWidest<false>)(s, c, row, write);
    else if (WideVectors()) (bgra ? MergeRowsWide<true> : MergeRowsWide<false>)(s, c, row, write);
    else (bgra ? MergeRows<true> : MergeRows<false>)(s, c, row, write);
    return;
  }
  for (int l = 0; l < kRowLanes; ++l) {
    if (!((write >> l) & 1)) continue;
    float col[kMaxTargets][4] = {};
    for (int t = 0; t < kMaxTargets; ++t)
      if ((written >> t) & 1)
        for (int ch = 0; ch < 4; ++ch) col[t][ch] = row.colour[t][ch][l];
    WritePixel(s, c.x + l % kHalf, c.qy + l / kHalf, needZ ? c.z[l] : 0.0f, front, col, written);
  }
}

// Bits [lo - x, hi - x) of a chunk's row of kHalf pixels from column x.
inline uint64_t RowBits(int32_t lo, int32_t hi, int32_t x) {
  const int64_t a = std::max<int64_t>(lo - static_cast<int64_t>(x), 0), b = std::min<int64_t>(hi - static_cast<int64_t>(x), kHalf);
  if (a >= b) return 0;
  return (b - a == 64 ? ~0ull : ((1ull << (b - a)) - 1)) << a;
}

}  // namespace

void ChoosePixelRows(Setup& s) {
  s.rowOk = s.ps && g_pixelRows.load(std::memory_order_relaxed) && s.ps->RunsRows(&s.rowIn);
  const RenderTargetBlendDesc& b = s.blend;
  const bool standardBlend = b.SrcBlend == Blend::SrcAlpha && b.DestBlend == Blend::InvSrcAlpha && b.BlendOpColor == BlendOp::Add &&
                             (b.SrcBlendAlpha == Blend::SrcAlpha || b.SrcBlendAlpha == Blend::One) &&
                             b.DestBlendAlpha == Blend::InvSrcAlpha && b.BlendOpAlpha == BlendOp::Add;
  s.rowMerge8 = s.rowOk && s.rtMask == 1u && (s.rt[0].fmt == Format::R8G8B8A8_UNORM || s.rt[0].fmt == Format::B8G8R8A8_UNORM) &&
                !s.depthActive && (!b.BlendEnable || standardBlend) && b.RenderTargetWriteMask == COLOR_WRITE_ALL;
}

void RowTriangle(Setup& s, const ScreenVertex& a, const Edge& e0, const Edge& e1, const Edge& e2, const Plane* planes,
                 bool affine, int32_t xs, int32_t xe, int32_t ys, int32_t ye, bool front) {
  // The covered columns of each row, exactly as the edge functions give them (rows outside
  // [ys, ye) have none).
  EdgeStepper st0, st1, st2;
  const int64_t Ys = static_cast<int64_t>(ys) * 256 + 128;
  st0.Init(e0, Ys);
  st1.Init(e1, Ys);
  st2.Init(e2, Ys);
  auto span = [&](int32_t* lo, int32_t* hi) {
    *lo = xs;
    *hi = xe;
    st0.Clamp(lo, hi);
    st1.Clamp(lo, hi);
    st2.Clamp(lo, hi);
    st0.Step();
    st1.Step();
    st2.Step();
  };
  thread_local RowChunk chunk;
  RowChunk& c = chunk;
  for (int k = 0; k < kMaxVaryings; ++k) c.row.var[k] = c.var[k];
  for (int k = 0; k < s.nvar + 2; ++k) c.kind[k] = KindOf(planes[k]);
  uint64_t rows = 0;
  for (int32_t qy = ys & ~1; qy < ye; qy += 2) {
    int32_t lo0 = 0, hi0 = 0, lo1 = 0, hi1 = 0;
    if (qy >= ys) span(&lo0, &hi0);
    if (qy + 1 < ye) span(&lo1, &hi1);
    if (lo0 >= hi0) lo0 = INT32_MAX, hi0 = INT32_MIN;   // an empty row
    if (lo1 >= hi1) lo1 = INT32_MAX, hi1 = INT32_MIN;
    const int32_t first = std::min(lo0, lo1), last = std::max(hi0, hi1);
    if (first >= last) continue;
    ++rows;
    c.qy = qy;
    for (int32_t x = first & ~1; x < last; x += kHalf) {
      const uint64_t top = RowBits(lo0, hi0, x), bottom = RowBits(lo1, hi1, x);
      uint64_t quads = top | bottom;                    // a bit per column, then per quad
      quads = (quads | (quads >> 1)) & 0x55555555u;
      quads |= quads << 1;
      c.x = x;
      c.cover = top | (bottom << kHalf);
      c.live = quads | (quads << kHalf);
      if (c.live) RunChunk(s, a, planes, affine, front, c);
    }
  }
  if (rows) g_pixelRowCount.fetch_add(rows, std::memory_order_relaxed);
}

}  // namespace hostgfx::raster

namespace hostgfx {
void Raster_SetPixelRows(bool on) { raster::g_pixelRows.store(on); }
void Raster_SetWidestVectors(bool on) { raster::g_widestVectors.store(on); }
uint64_t Raster_PixelRows() { return raster::g_pixelRowCount.load(); }
}  // namespace hostgfx
