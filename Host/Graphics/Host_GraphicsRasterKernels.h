// Private to the rasteriser's files: the pixel kernels of the sprite span loops (integer
// source-over of white texels, the tinted float blend, byte-order swaps and the row prefetch),
// inline so that each row loop keeps its choices fixed.
//  - Host_GraphicsRasterSpan.cpp: the span loops and sprite triangles that use them.
// Depends on: Host_GraphicsRasterSetup.h.
#pragma once
#include <immintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "Host/Graphics/Host_GraphicsRasterSetup.h"

namespace hostgfx::raster {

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
                                                                            bool swizzle, __m256i texelMask) {
  const __m256i xs = _mm256_add_epi32(_mm256_set1_epi32(x), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
  const __m256i in = _mm256_and_si256(_mm256_cmpgt_epi32(xs, vlo), _mm256_cmpgt_epi32(vhi, xs));
  const uintptr_t at = texAt + static_cast<uintptr_t>(static_cast<intptr_t>(x) * 4);
  __m256i sv = _mm256_maskload_epi32(reinterpret_cast<const int*>(at), in);
  if (_mm256_testz_si256(sv, _mm256_set1_epi32(static_cast<int>(0xFF000000u)))) return;   // all clear: nothing changes
  if (swizzle) sv = SwapRedBlue8(sv);
  sv = _mm256_and_si256(sv, texelMask);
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
  const __m256i alphaBits = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
  const __m256i texelMask = _mm256_set1_epi32(static_cast<int>(p.texelMask));
  int32_t x = lo;
  for (; x + 8 <= hi; x += 8) {   // whole groups: no mask
    const uintptr_t at = texAt + static_cast<uintptr_t>(static_cast<intptr_t>(x) * 4);
    __m256i sv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    if (swizzle) sv = SwapRedBlue8(sv);
    sv = _mm256_and_si256(sv, texelMask);
    uint8_t* dp = drow + static_cast<size_t>(x) * 4;
    // Every alpha 255 (an opaque tile): the blend gives the texel's bytes. Every alpha 0 (the
    // space around a glyph): it gives the target's bytes back.
    if (_mm256_testc_si256(sv, alphaBits)) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(dp), sv);
      continue;
    }
    if (_mm256_testz_si256(sv, alphaBits)) continue;
    __m256i dv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dp));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dp), BlendInt8(sv, dv, alphaOne));
  }
  if (x < hi) {
    const __m256i vlo = _mm256_set1_epi32(x - 1), vhi = _mm256_set1_epi32(hi);
    BlendLinearMasked8(texAt, drow, std::min(x, rowW - 8), vlo, vhi, alphaOne, swizzle, texelMask);
  }
}

// A record's rows lie a texture row (and a target row) apart, a page or so: the hardware's
// prefetch does not follow them, and each short row would wait for its texels and target
// bytes in turn. The first kAhead rows (all of a glyph's) are asked for before the first is
// drawn, then row y + kAhead while row y is; a span's first and last line are enough (a
// longer one is read in order). Asking only four rows ahead gained nothing measurable.
struct RowFetch {
  static constexpr int32_t kAhead = 16;
  uintptr_t tex;   // column x0's texel in texel row 0
  size_t texRowBytes;
  const int32_t* rows;
  uintptr_t dst;   // column x0 in target row 0
  size_t dstRowBytes, last;   // last: offset of the span's last byte
  RowFetch(const uint8_t* tpix, size_t texRow, int32_t linearBase, const int32_t* r, uint8_t* base, int32_t rowW, int32_t x0,
           int32_t x1)
      : tex(reinterpret_cast<uintptr_t>(tpix) + static_cast<uintptr_t>(static_cast<intptr_t>(linearBase + x0) * 4)),
        texRowBytes(texRow),
        rows(r),
        dst(reinterpret_cast<uintptr_t>(base) + static_cast<uintptr_t>(x0) * 4),
        dstRowBytes(static_cast<size_t>(rowW) * 4),
        last(static_cast<size_t>(x1 - x0) * 4 - 1) {}
  __attribute__((always_inline)) void Row(int32_t y) const {
    const uintptr_t t = tex + static_cast<size_t>(rows[y]) * texRowBytes, d = dst + static_cast<size_t>(y) * dstRowBytes;
    _mm_prefetch(reinterpret_cast<const char*>(t), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(t + last), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(d), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(d + last), _MM_HINT_T0);
  }
  __attribute__((always_inline)) void First(int32_t y0, int32_t y1) const {
    for (int32_t y = y0; y < y1 && y < y0 + kAhead; ++y) Row(y);
  }
  __attribute__((always_inline)) void Ahead(int32_t y, int32_t y1) const {
    if (y + kAhead < y1) Row(y + kAhead);
  }
};

// Tinted sprite rows (a colour other than white, blended, no alpha test, one to one): the
// float blend of SpanLoopWide, with its per-draw values broadcast once for all of a record's
// rows and no column table.
struct TintConsts {
  __m256 cr, cg, cb, ca;
  bool opaqueOne;   // a texel of alpha 255 gets source alpha exactly 1: the blend keeps none of the target
};

__attribute__((target("avx2"), always_inline)) inline TintConsts MakeTintConsts(const float* colour) {
  TintConsts c;
  c.cr = _mm256_set1_ps(colour[0]);
  c.cg = _mm256_set1_ps(colour[1]);
  c.cb = _mm256_set1_ps(colour[2]);
  c.ca = _mm256_set1_ps(colour[3]);
  c.opaqueOne = 255.0f * kUnormScale * colour[3] == 1.0f;
  return c;
}
__attribute__((target("avx2"), always_inline)) inline TintConsts MakeTintConsts(const SpanParams& p) { return MakeTintConsts(p.colour); }

// The source's channels as SpanLoopWide makes them: b x (1/255) x colour.
struct TintSource {
  __m256 r, g, b, a;
};
__attribute__((target("avx2"), always_inline)) inline TintSource TintSourceOf(const TintConsts& c, __m256i sv) {
  const __m256i m8 = _mm256_set1_epi32(0xFF);
  const __m256 k = _mm256_set1_ps(kUnormScale);
  TintSource t;
  t.r = _mm256_mul_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_and_si256(sv, m8)), k), c.cr);
  t.g = _mm256_mul_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(sv, 8), m8)), k), c.cg);
  t.b = _mm256_mul_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(sv, 16), m8)), k), c.cb);
  t.a = _mm256_mul_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_srli_epi32(sv, 24)), k), c.ca);
  return t;
}

__attribute__((target("avx2"), always_inline)) inline __m256i TintPack(__m256 r, __m256 g, __m256 b, __m256 a) {
  const __m256 k255 = _mm256_set1_ps(255.0f), half = _mm256_set1_ps(0.5f);
  const __m256i ri = _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(r, k255), half));
  const __m256i gi = _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(g, k255), half));
  const __m256i bi = _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(b, k255), half));
  const __m256i ai = _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(a, k255), half));
  return _mm256_or_si256(_mm256_or_si256(ri, _mm256_slli_epi32(gi, 8)), _mm256_or_si256(_mm256_slli_epi32(bi, 16), _mm256_slli_epi32(ai, 24)));
}

template <bool kAlphaOne>
__attribute__((target("avx2"), always_inline)) inline __m256i TintBlend8(const TintConsts& c, __m256i sv, __m256i dv) {
  const __m256i m8 = _mm256_set1_epi32(0xFF);
  const __m256 k = _mm256_set1_ps(kUnormScale), one = _mm256_set1_ps(1.0f);
  const TintSource s = TintSourceOf(c, sv);
  const __m256 ia = _mm256_sub_ps(one, s.a);
  const __m256 dr = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_and_si256(dv, m8)), k);
  const __m256 dg = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(dv, 8), m8)), k);
  const __m256 db = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(dv, 16), m8)), k);
  const __m256 da = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_srli_epi32(dv, 24)), k);
  return TintPack(_mm256_add_ps(_mm256_mul_ps(s.r, s.a), _mm256_mul_ps(dr, ia)), _mm256_add_ps(_mm256_mul_ps(s.g, s.a), _mm256_mul_ps(dg, ia)),
                  _mm256_add_ps(_mm256_mul_ps(s.b, s.a), _mm256_mul_ps(db, ia)),
                  _mm256_add_ps(_mm256_mul_ps(s.a, kAlphaOne ? one : s.a), _mm256_mul_ps(da, ia)));
}

// Eight opaque texels under opaqueOne: alpha is 1 and the target's terms are d x 0 == 0, so
// the blend's sum is the source term alone (s x 1 + 0 == s, alpha 1 x 1 + 0) and the target
// need not be read.
__attribute__((target("avx2"), always_inline)) inline __m256i TintOpaque8(const TintConsts& c, __m256i sv) {
  const TintSource s = TintSourceOf(c, sv);
  return TintPack(s.r, s.g, s.b, _mm256_set1_ps(1.0f));
}

// One row [lo, hi): whole groups of eight from lo, then a remainder as one masked group moved
// left if needed to stay inside the row (its lanes outside the span keep the target's bytes).
// Groups whose texels are all clear change nothing. Needs rowW >= 8.
template <bool kAlphaOne, bool kSwizzle>
__attribute__((target("avx2"), always_inline)) inline void TintRow(const TintConsts& c, uintptr_t texAt, uint8_t* drow, int32_t rowW,
                                                                 int32_t lo, int32_t hi) {
  const __m256i alphaBits = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
  int32_t x = lo;
  for (; x + 8 <= hi; x += 8) {
    __m256i sv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(texAt + static_cast<uintptr_t>(static_cast<intptr_t>(x) * 4)));
    if (_mm256_testz_si256(sv, alphaBits)) continue;
    if (kSwizzle) sv = SwapRedBlue8(sv);
    uint8_t* dp = drow + static_cast<size_t>(x) * 4;
    if (c.opaqueOne && _mm256_testc_si256(sv, alphaBits)) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(dp), TintOpaque8(c, sv));
      continue;
    }
    const __m256i dv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dp));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dp), TintBlend8<kAlphaOne>(c, sv, dv));
  }
  if (x < hi) {
    const int32_t g = std::min(x, rowW - 8);
    const __m256i xs = _mm256_add_epi32(_mm256_set1_epi32(g), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    const __m256i in = _mm256_and_si256(_mm256_cmpgt_epi32(xs, _mm256_set1_epi32(x - 1)), _mm256_cmpgt_epi32(_mm256_set1_epi32(hi), xs));
    __m256i sv = _mm256_maskload_epi32(reinterpret_cast<const int*>(texAt + static_cast<uintptr_t>(static_cast<intptr_t>(g) * 4)), in);
    if (_mm256_testz_si256(sv, alphaBits)) return;
    if (kSwizzle) sv = SwapRedBlue8(sv);
    uint8_t* dp = drow + static_cast<size_t>(g) * 4;
    const __m256i dv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dp));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dp), _mm256_blendv_epi8(dv, TintBlend8<kAlphaOne>(c, sv, dv), in));
  }
}

}  // namespace hostgfx::raster
