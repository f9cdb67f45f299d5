// The fast span loop of sprite triangles: textured, point-sampled, constant colour, any affine
// texture mapping, 8-bit target, no depth. It computes every value the same way as the general
// path, so the bytes are identical (the tests compare both). White blended sprites blend in
// integers here, which for bytes gives exactly the float rule's result (Raster_BlendUnorm8; the
// tests check every byte triple). Texel tables and row spans of sprite triangles are shared
// between triangles of the same shape and sub-pixel position; the two triangles of a quad run
// row by row together, gradients (a colour per row) too.
// Depends on: Host_GraphicsRasterKernels.h, Host_GraphicsRasterSetup.h.
#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <type_traits>

#include "Host/Graphics/Host_GraphicsRasterKernels.h"
#include "Host/Graphics/Host_GraphicsRasterSetup.h"

namespace hostgfx::raster {

std::atomic<bool> g_wideVectors{true};
std::atomic<bool> g_intBlend{true};
std::atomic<bool> g_rowCopies{true};
std::atomic<uint64_t> g_rowCopyCount{0};
std::atomic<uint64_t> g_affineCount{0};
std::atomic<uint64_t> g_gradientCount{0};
std::atomic<bool> g_gradientMemo{true};
std::atomic<uint64_t> g_gradientMemoHits{0};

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

// kRowColours: row y takes colour rowColours[4 (y - y0)] (a gradient record), not p's.
template <bool kAlphaOne, bool kSwizzle, bool kRowColours = false>
__attribute__((target("avx2"))) void TintRows(const SpanParams& p, const uint8_t* tpix, size_t texRowBytes, const int32_t* rows,
                                              uint8_t* base, int32_t rowW, int32_t y0, int32_t y1, int32_t x0, int32_t x1,
                                              const float* rowColours = nullptr) {
  TintConsts c = MakeTintConsts(p);
  const uintptr_t first = reinterpret_cast<uintptr_t>(tpix) + static_cast<uintptr_t>(static_cast<intptr_t>(p.linearBase) * 4);
  const RowFetch fetch(tpix, texRowBytes, p.linearBase, rows, base, rowW, x0, x1);
  fetch.First(y0, y1);
  for (int32_t y = y0; y < y1; ++y) {
    fetch.Ahead(y, y1);
    if (kRowColours) c = MakeTintConsts(rowColours + static_cast<size_t>(y - y0) * 4);
    TintRow<kAlphaOne, kSwizzle>(c, first + static_cast<size_t>(rows[y]) * texRowBytes, base + static_cast<size_t>(y) * rowW * 4, rowW,
                                 x0, x1);
  }
}

// One group of TintRowsNarrow: its lanes outside the rectangle hold texel 0.
template <bool kAlphaOne, bool kSwizzle>
__attribute__((target("avx2"), always_inline)) inline void TintGroupWhole(const TintConsts& c, __m256i sv, uint8_t* dp) {
  const __m256i alphaBits = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
  if (_mm256_testz_si256(sv, alphaBits)) return;
  if (kSwizzle) sv = SwapRedBlue8(sv);
  if (c.opaqueOne && _mm256_testc_si256(sv, alphaBits)) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dp), TintOpaque8(c, sv));
    return;
  }
  const __m256i dv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dp));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(dp), TintBlend8<kAlphaOne>(c, sv, dv));
}

// One row of kGroups groups from texel t and pixel d, lanes outside in0 and in1 given texel 0.
template <bool kAlphaOne, bool kSwizzle, int kGroups>
__attribute__((target("avx2"), always_inline)) inline void TintRowWhole(const TintConsts& c, const uint8_t* t, uint8_t* d, __m256i in0,
                                                                      __m256i in1) {
  const __m256i alphaBits = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
  const __m256i s0 = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(t)), in0);
  const __m256i s1 = kGroups == 2 ? _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + 32)), in1) : s0;
  if (_mm256_testz_si256(_mm256_or_si256(s0, s1), alphaBits)) return;
  TintGroupWhole<kAlphaOne, kSwizzle>(c, s0, d);
  if (kGroups == 2) TintGroupWhole<kAlphaOne, kSwizzle>(c, s1, d + 32);
}

// A rectangle at most sixteen pixels wide (a glyph): every row is kGroups groups from x0, read
// and written whole, as RectRowsNarrow does for white ones. Lanes past x1 get texel 0: source
// alpha 0, for which the float blend gives d x 1 + 0 and (d / 255) x 255 + 0.5 truncates back
// to d for every byte d, so they write the target's bytes back. No per-row masks; one test
// skips a row with no ink. A row whose texels lie too near the texture's end takes TintRow.
// Needs x0 + 8 kGroups <= rowW.
template <bool kAlphaOne, bool kSwizzle, int kGroups, bool kRowColours = false>
__attribute__((target("avx2"), always_inline)) inline void TintRowsNarrow(const SpanParams& p, const uint8_t* tpix, size_t texRowBytes,
                                                                        const uint8_t* texEnd, const int32_t* rows, uint8_t* base,
                                                                        int32_t rowW, int32_t y0, int32_t y1, int32_t x0, int32_t x1,
                                                                        const float* rowColours = nullptr) {
  TintConsts c = MakeTintConsts(p);
  const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), width = _mm256_set1_epi32(x1 - x0);
  const __m256i in0 = _mm256_cmpgt_epi32(width, lane);
  const __m256i in1 = _mm256_cmpgt_epi32(width, _mm256_add_epi32(lane, _mm256_set1_epi32(8)));
  const uintptr_t first = reinterpret_cast<uintptr_t>(tpix) + static_cast<uintptr_t>(static_cast<intptr_t>(p.linearBase) * 4);
  const ptrdiff_t at0 = static_cast<ptrdiff_t>(p.linearBase + x0) * 4;
  const RowFetch fetch(tpix, texRowBytes, p.linearBase, rows, base, rowW, x0, x0 + 8 * kGroups);
  fetch.First(y0, y1);
  for (int32_t y = y0; y < y1; ++y) {
    fetch.Ahead(y, y1);
    if (kRowColours) c = MakeTintConsts(rowColours + static_cast<size_t>(y - y0) * 4);
    const uint8_t* t = tpix + static_cast<size_t>(rows[y]) * texRowBytes + at0;
    uint8_t* drow = base + static_cast<size_t>(y) * rowW * 4;
    if (t + 32 * kGroups > texEnd) {
      TintRow<kAlphaOne, kSwizzle>(c, first + static_cast<size_t>(rows[y]) * texRowBytes, drow, rowW, x0, x1);
      continue;
    }
    TintRowWhole<kAlphaOne, kSwizzle, kGroups>(c, t, drow + static_cast<size_t>(x0) * 4, in0, in1);
  }
}

template <bool kAlphaOne, bool kSwizzle, bool kRowColours = false>
__attribute__((target("avx2"), always_inline)) inline void TintRowsAny(const SpanParams& p, const uint8_t* tpix, size_t texRowBytes,
                                                                     const uint8_t* texEnd, const int32_t* rows, uint8_t* base,
                                                                     int32_t rowW, int32_t y0, int32_t y1, int32_t x0, int32_t x1,
                                                                     const float* rowColours = nullptr) {
  const int32_t w = x1 - x0;
  if (texEnd && w <= 8 && x0 + 8 <= rowW) {
    TintRowsNarrow<kAlphaOne, kSwizzle, 1, kRowColours>(p, tpix, texRowBytes, texEnd, rows, base, rowW, y0, y1, x0, x1, rowColours);
  } else if (texEnd && w <= 16 && x0 + 16 <= rowW) {
    TintRowsNarrow<kAlphaOne, kSwizzle, 2, kRowColours>(p, tpix, texRowBytes, texEnd, rows, base, rowW, y0, y1, x0, x1, rowColours);
  } else {
    TintRows<kAlphaOne, kSwizzle, kRowColours>(p, tpix, texRowBytes, rows, base, rowW, y0, y1, x0, x1, rowColours);
  }
}

__attribute__((target("avx2"))) void RectTintRowColoursWide(const SpanParams& p, const uint8_t* tpix, size_t texRowBytes,
                                                            const int32_t* rows, const float* rowColours, uint8_t* base, int32_t rowW,
                                                            int32_t y0, int32_t y1, int32_t x0, int32_t x1, const uint8_t* texEnd) {
  if (p.alphaOne) {
    if (p.swizzle) TintRowsAny<true, true, true>(p, tpix, texRowBytes, texEnd, rows, base, rowW, y0, y1, x0, x1, rowColours);
    else TintRowsAny<true, false, true>(p, tpix, texRowBytes, texEnd, rows, base, rowW, y0, y1, x0, x1, rowColours);
  } else {
    if (p.swizzle) TintRowsAny<false, true, true>(p, tpix, texRowBytes, texEnd, rows, base, rowW, y0, y1, x0, x1, rowColours);
    else TintRowsAny<false, false, true>(p, tpix, texRowBytes, texEnd, rows, base, rowW, y0, y1, x0, x1, rowColours);
  }
}

__attribute__((target("avx2"))) void RectTintLinearWide(const SpanParams& p, const uint8_t* tpix, size_t texRowBytes, const int32_t* rows,
                                                        uint8_t* base, int32_t rowW, int32_t y0, int32_t y1, int32_t x0, int32_t x1,
                                                        const uint8_t* texEnd) {
  if (p.alphaOne) {
    if (p.swizzle) TintRowsAny<true, true>(p, tpix, texRowBytes, texEnd, rows, base, rowW, y0, y1, x0, x1);
    else TintRowsAny<true, false>(p, tpix, texRowBytes, texEnd, rows, base, rowW, y0, y1, x0, x1);
  } else {
    if (p.swizzle) TintRowsAny<false, true>(p, tpix, texRowBytes, texEnd, rows, base, rowW, y0, y1, x0, x1);
    else TintRowsAny<false, false>(p, tpix, texRowBytes, texEnd, rows, base, rowW, y0, y1, x0, x1);
  }
}

__attribute__((target("avx2"))) void SpanTintLinearWide(const SpanParams& p, const uint8_t* trow, uint8_t* drow, int32_t rowW, int32_t lo,
                                                        int32_t hi) {
  const int32_t row = 0;
  RectTintLinearWide(p, trow, 0, &row, drow, rowW, 0, 1, lo, hi);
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
      // Magnified or mirrored: the group's texels lie within eight of its least, read in one
      // load and spread by a permute (a gather is slow); the eight read start at the least,
      // or end at the greatest near the row's end, and must lie inside the row. Ends more
      // than seven apart (a turned sprite's group, mostly) go straight to the gather.
      const int32_t ends = cols[x + 7] - cols[x];
      bool spread = false;
      if (ends >= -7 && ends <= 7) {
        __m256i lo8 = _mm256_min_epi32(ci, _mm256_permute2x128_si256(ci, ci, 1));
        lo8 = _mm256_min_epi32(lo8, _mm256_shuffle_epi32(lo8, 0x4E));
        lo8 = _mm256_min_epi32(lo8, _mm256_shuffle_epi32(lo8, 0xB1));
        const int32_t least = _mm256_cvtsi256_si32(lo8);
        const __m256i seven = _mm256_set1_epi32(7);
        const int32_t start = least + 8 <= p.texW ? least : p.texW - 8;
        const __m256i d = _mm256_add_epi32(_mm256_sub_epi32(ci, lo8), _mm256_set1_epi32(least - start));
        if (start >= 0 && _mm256_movemask_epi8(_mm256_cmpeq_epi32(_mm256_max_epu32(d, seven), seven)) == -1) {
          sv = _mm256_permutevar8x32_epi32(
              _mm256_loadu_si256(reinterpret_cast<const __m256i*>(trow + static_cast<size_t>(start) * 4)), d);
          spread = true;
        }
      }
      if (!spread) sv = _mm256_i32gather_epi32(reinterpret_cast<const int*>(trow), ci, 4);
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
    // Blended, a clear texel gives the target's bytes back and an opaque white one its own
    // bytes, in the float rule and the integer blend alike (turned and scaled sprites are
    // mostly opaque groups).
    if (blend && (clear & lanes) == lanes) continue;
    uint8_t* dp = drow + static_cast<size_t>(x) * 4;
    const bool whole = x + 8 <= rowW;
    const bool copyTexels = white && !alphaTest && (!blend || (opaque & lanes) == lanes);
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

void SpreadGroups_Make(const int32_t* cols, int32_t x0, int32_t x1, int32_t rowW, int32_t texW, std::vector<SpreadGroup>& out) {
  out.clear();
  for (int32_t xg = x0; xg < x1; xg += 8) {
    SpreadGroup g;
    g.x = std::min(xg, rowW - 8);
    int32_t c[8], least = INT32_MAX, most = INT32_MIN, inside = 0;
    for (int i = 0; i < 8; ++i) {
      const int32_t x = g.x + i;
      const bool in = x >= xg && x < x1;
      g.in[i] = in ? -1 : 0;
      inside += in;
      // A lane outside the span reads the span's first texel of the group: any texel in range.
      c[i] = cols[in ? x : xg];
    }
    for (int i = 0; i < 8; ++i) {
      least = std::min(least, c[i]);
      most = std::max(most, c[i]);
    }
    g.whole = inside == 8;
    const int32_t start = least + 8 <= texW ? least : texW - 8;
    if (most - least <= 7 && start >= 0 && most - start <= 7) {
      g.start = start;
      for (int i = 0; i < 8; ++i) g.idx[i] = c[i] - start;
    } else {
      for (int i = 0; i < 8; ++i) g.idx[i] = c[i];
    }
    out.push_back(g);
  }
}

template <bool kAlphaOne, bool kSwizzle>
__attribute__((target("avx2"), always_inline)) inline bool SpreadRow(const std::vector<SpreadGroup>& groups, const uint8_t* trow,
                                                                   uint8_t* drow) {
  const __m256i alphaBits = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
  bool opaque = true;
  for (const SpreadGroup& g : groups) {
    const __m256i idx = _mm256_load_si256(reinterpret_cast<const __m256i*>(g.idx));
    __m256i sv = g.start >= 0 ? _mm256_permutevar8x32_epi32(
                                    _mm256_loadu_si256(reinterpret_cast<const __m256i*>(trow + static_cast<size_t>(g.start) * 4)), idx)
                              : _mm256_i32gather_epi32(reinterpret_cast<const int*>(trow), idx, 4);
    uint8_t* dp = drow + static_cast<size_t>(g.x) * 4;
    if (g.whole) {
      // Every alpha 255: the blend gives the texels' bytes; every alpha 0: the target's.
      if (_mm256_testc_si256(sv, alphaBits)) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dp), kSwizzle ? SwapRedBlue8(sv) : sv);
        continue;
      }
      opaque = false;
      if (_mm256_testz_si256(sv, alphaBits)) continue;
      if (kSwizzle) sv = SwapRedBlue8(sv);
      const __m256i dv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dp));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(dp), BlendInt8(sv, dv, kAlphaOne));
      continue;
    }
    // Lanes outside the span keep the target's bytes.
    const __m256i in = _mm256_load_si256(reinterpret_cast<const __m256i*>(g.in));
    sv = _mm256_and_si256(sv, in);
    opaque = opaque && _mm256_testc_si256(_mm256_or_si256(sv, _mm256_andnot_si256(in, alphaBits)), alphaBits);
    if (_mm256_testz_si256(sv, alphaBits)) continue;
    if (kSwizzle) sv = SwapRedBlue8(sv);
    const __m256i dv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dp));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dp), _mm256_blendv_epi8(dv, BlendInt8(sv, dv, kAlphaOne), in));
  }
  return opaque;
}

__attribute__((target("avx2"))) bool SpreadRowWide(const SpanParams& p, const std::vector<SpreadGroup>& groups, const uint8_t* trow,
                                                   uint8_t* drow) {
  if (p.alphaOne) return p.swizzle ? SpreadRow<true, true>(groups, trow, drow) : SpreadRow<true, false>(groups, trow, drow);
  return p.swizzle ? SpreadRow<false, true>(groups, trow, drow) : SpreadRow<false, false>(groups, trow, drow);
}

namespace {

// A sprite triangle ready for the span loop. The two triangles of a quad arrive one after
// the other; the second is held back so that both can be run row by row together (one pass
// over each row when their spans meet and they map texels the same way).
struct FastTri {
  Edge e0, e1, e2;
  int32_t xs = 0, xe = 0, ys = 0, ye = 0, tw = 0;
  SpanParams p;
  std::vector<int32_t> col, row;
  std::vector<int32_t> spans;   // per row: first and end column, relative to xs
  const uint8_t* tpix = nullptr;
  const uint8_t* texEnd = nullptr;   // past the texture's last texel
  // A vertical gradient: four floats a row, the row's colour in the target's byte order (rows
  // with a span only); empty for a triangle of one colour.
  std::vector<float> rowColours;

  // The triangle's edges, box and texture, however its tables were found.
  void Place(const Edge& a, const Edge& b, const Edge& c, int32_t x0, int32_t x1, int32_t y0, int32_t y1, const Texture2D* tex,
             int32_t w, int32_t h) {
    p.texW = w;
    e0 = a;
    e1 = b;
    e2 = c;
    xs = x0;
    xe = x1;
    ys = y0;
    ye = y1;
    tw = w;
    tpix = tex->Pixels(0);
    texEnd = tpix + static_cast<size_t>(w) * h * 4;
  }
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

}  // namespace

// Eight pixels a step with red and blue exchanged; returns how many pixels it did.
static __attribute__((target("avx2"))) size_t CopySwappedWide(const uint8_t* src, uint8_t* dst, size_t n) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i * 4));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i * 4), SwapRedBlue8(v));
  }
  return i;
}

// The span loops write a white texel unchanged when nothing blends or tests it, so such a row
// is a plain copy of its texels.
void CopySpanLinear(const SpanParams& p, const uint8_t* trow, uint8_t* drow, int32_t lo, int32_t hi, bool wide) {
  if (lo >= hi) return;
  const uint8_t* src = trow + static_cast<size_t>(p.linearBase + lo) * 4;
  uint8_t* dst = drow + static_cast<size_t>(lo) * 4;
  const size_t n = static_cast<size_t>(hi - lo);
  if (!p.swizzle) {
    memcpy(dst, src, n * 4);
    return;
  }
  size_t i = wide ? CopySwappedWide(src, dst, n) : 0;
  for (; i < n; ++i) {
    uint32_t v;
    memcpy(&v, src + i * 4, 4);
    v = (v & 0xFF00FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16);
    memcpy(dst + i * 4, &v, 4);
  }
}

__attribute__((target("avx2"), noinline)) void SpanBlendLinearWideCall(const SpanParams& p, const uint8_t* trow, uint8_t* drow,
                                                                      int32_t rowW, int32_t lo, int32_t hi) {
  SpanBlendLinearWide(p, trow, drow, rowW, lo, hi, p.alphaOne, p.swizzle);
}

namespace {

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

// A gradient triangle's row y takes that row's colour.
inline void TakeRowColour(FastTri& t, int32_t y, bool intBlend) {
  memcpy(t.p.colour, &t.rowColours[static_cast<size_t>(y - t.ys) * 4], sizeof t.p.colour);
  t.p.white = t.p.colour[0] == 1.0f && t.p.colour[1] == 1.0f && t.p.colour[2] == 1.0f && t.p.colour[3] == 1.0f;
  t.p.intBlend = t.p.white && intBlend;
}

void RunGradient(const Setup& s, FastTri& t) {
  const bool intBlend = t.p.blend && g_intBlend.load(std::memory_order_relaxed);
  const int32_t* sp = t.spans.data();
  for (int32_t y = t.ys; y < t.ye; ++y, sp += 2) {
    if (sp[0] >= sp[1]) continue;
    TakeRowColour(t, y, intBlend);
    RunSpan(s, t, y, t.xs + sp[0], t.xs + sp[1]);
  }
}

void RunAny(const Setup& s, FastTri& t) {
  if (t.rowColours.empty()) RunFast(s, t);
  else RunGradient(s, t);
}

// Same box and texels for every pixel (the colour aside).
inline bool SameTexels(const FastTri& a, const FastTri& b) {
  return a.xs == b.xs && a.xe == b.xe && a.ys == b.ys && a.ye == b.ye && a.tpix == b.tpix && a.p.linear == b.p.linear &&
         a.p.linearBase == b.p.linearBase && a.col == b.col && a.row == b.row;
}
inline bool SameMapping(const FastTri& a, const FastTri& b) {
  return SameTexels(a, b) && memcmp(a.p.colour, b.p.colour, sizeof a.p.colour) == 0 && a.p.white == b.p.white;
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

// RunGradientPair's rows where the span loops would take the tint rows (blended, one to one,
// no alpha test, a target row of eight pixels or more): a row of a colour other than white is
// blended here with that colour's constants, as SpanTintLinearWide would blend it, without
// going through the per-row choice of loop. A white row takes RunSpan as before. The same rows
// in the same order.
template <bool kAlphaOne, bool kSwizzle>
__attribute__((target("avx2"), always_inline)) inline void GradientRowTintWide(const Setup& s, FastTri& t, int32_t y, int32_t lo,
                                                                             int32_t hi, bool intBlend) {
  const float* colour = &t.rowColours[static_cast<size_t>(y - t.ys) * 4];
  if (colour[0] == 1.0f && colour[1] == 1.0f && colour[2] == 1.0f && colour[3] == 1.0f) {
    TakeRowColour(t, y, intBlend);
    RunSpan(s, t, y, lo, hi);
    return;
  }
  const int32_t rowW = static_cast<int32_t>(s.rt[0].w);
  const uint8_t* trow = t.tpix + static_cast<size_t>(t.row[y - t.ys]) * t.tw * 4;
  const uintptr_t texAt = reinterpret_cast<uintptr_t>(trow) + static_cast<uintptr_t>(static_cast<intptr_t>(t.p.linearBase) * 4);
  uint8_t* drow = s.rt[0].base + static_cast<size_t>(y) * rowW * 4;
  // A glyph's row: whole groups, as TintRowsNarrow reads a record's.
  const uint8_t* at = reinterpret_cast<const uint8_t*>(texAt + static_cast<uintptr_t>(static_cast<intptr_t>(lo) * 4));
  const int32_t w = hi - lo;
  if (w <= 16 && lo + 16 <= rowW && at + 64 <= t.texEnd) {
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), width = _mm256_set1_epi32(w);
    const __m256i in0 = _mm256_cmpgt_epi32(width, lane), in1 = _mm256_cmpgt_epi32(width, _mm256_add_epi32(lane, _mm256_set1_epi32(8)));
    uint8_t* d = drow + static_cast<size_t>(lo) * 4;
    if (w <= 8) TintRowWhole<kAlphaOne, kSwizzle, 1>(MakeTintConsts(colour), at, d, in0, in1);
    else TintRowWhole<kAlphaOne, kSwizzle, 2>(MakeTintConsts(colour), at, d, in0, in1);
    return;
  }
  TintRow<kAlphaOne, kSwizzle>(MakeTintConsts(colour), texAt, drow, rowW, lo, hi);
}
template <bool kAlphaOne, bool kSwizzle>
__attribute__((target("avx2"))) void GradientPairTintWide(const Setup& s, FastTri& a, FastTri& b, bool intBlend) {
  const int32_t* pa = a.spans.data();
  const int32_t* pb = b.spans.data();
  for (int32_t y = a.ys; y < a.ye; ++y, pa += 2, pb += 2) {
    int32_t la = pa[0], ha = pa[1], lb = pb[0], hb = pb[1];
    bool ea = la < ha, eb = lb < hb;
    const size_t at = static_cast<size_t>(y - a.ys) * 4;
    if (ea && eb && (ha == lb || hb == la) && memcmp(&a.rowColours[at], &b.rowColours[at], 4 * sizeof(float)) == 0) {
      GradientRowTintWide<kAlphaOne, kSwizzle>(s, a, y, a.xs + std::min(la, lb), a.xs + std::max(ha, hb), intBlend);
      continue;
    }
    if (ea) GradientRowTintWide<kAlphaOne, kSwizzle>(s, a, y, a.xs + la, a.xs + ha, intBlend);
    if (eb) GradientRowTintWide<kAlphaOne, kSwizzle>(s, b, y, b.xs + lb, b.xs + hb, intBlend);
  }
}

// The same for two gradient triangles with the same texels: a row where both spans meet and
// both colours are the same bits is one span; otherwise each draws its own, first before second.
void RunGradientPair(const Setup& s, FastTri& a, FastTri& b) {
  const bool intBlend = a.p.blend && g_intBlend.load(std::memory_order_relaxed);
  if (WideVectors() && a.p.blend && a.p.linear && !a.p.alphaTest && s.rt[0].w >= 8) {
    if (a.p.alphaOne) {
      if (a.p.swizzle) GradientPairTintWide<true, true>(s, a, b, intBlend);
      else GradientPairTintWide<true, false>(s, a, b, intBlend);
    } else {
      if (a.p.swizzle) GradientPairTintWide<false, true>(s, a, b, intBlend);
      else GradientPairTintWide<false, false>(s, a, b, intBlend);
    }
    return;
  }
  const int32_t* pa = a.spans.data();
  const int32_t* pb = b.spans.data();
  for (int32_t y = a.ys; y < a.ye; ++y, pa += 2, pb += 2) {
    int32_t la = pa[0], ha = pa[1], lb = pb[0], hb = pb[1];
    bool ea = la < ha, eb = lb < hb;
    const size_t at = static_cast<size_t>(y - a.ys) * 4;
    if (ea && eb && (ha == lb || hb == la) && memcmp(&a.rowColours[at], &b.rowColours[at], 4 * sizeof(float)) == 0) {
      TakeRowColour(a, y, intBlend);
      RunSpan(s, a, y, a.xs + std::min(la, lb), a.xs + std::max(ha, hb));
      continue;
    }
    if (ea) {
      TakeRowColour(a, y, intBlend);
      RunSpan(s, a, y, a.xs + la, a.xs + ha);
    }
    if (eb) {
      TakeRowColour(b, y, intBlend);
      RunSpan(s, b, y, b.xs + lb, b.xs + hb);
    }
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
// The set a key of whole 8-byte words falls in, for the kept tables below.
template <class Key>
size_t KeySet(const Key& k, size_t sets) {
  uint64_t w[sizeof(Key) / 8];
  memcpy(w, &k, sizeof w);
  uint64_t h = 0;
  for (uint64_t x : w) h = (h ^ x) * 0x9E3779B97F4A7C15ull;
  return static_cast<size_t>(h >> 40) % sets;
}
// Tables kept under their keys, two ways in each of kSets sets chosen by a hash of the key (the
// way used less recently is replaced). A text's glyphs each have their own shape and sub-pixel
// place: a frame's worth fits, so text drawn again finds its spans and texel tables.
template <class Key, int kSets>
struct KeptTables {
  static_assert(sizeof(Key) % 8 == 0 && std::has_unique_object_representations_v<Key>);
  Key key[kSets][2];
  std::vector<int32_t> value[kSets][2];
  uint8_t older[kSets] = {};   // the way to replace next
  static size_t SetOf(const Key& k) { return KeySet(k, kSets); }
  const std::vector<int32_t>* Find(const Key& k, size_t set) {
    for (int way = 0; way < 2; ++way) {
      if (key[set][way] == k) {
        older[set] = static_cast<uint8_t>(way ^ 1);
        return &value[set][way];
      }
    }
    return nullptr;
  }
  void Keep(const Key& k, size_t set, const std::vector<int32_t>& v) {
    const int way = older[set];
    key[set][way] = k;
    value[set][way] = v;
    older[set] = static_cast<uint8_t>(way ^ 1);
  }
};
using SpanCache = KeptTables<SpanKey, 64>;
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
  const size_t set = SpanCache::SetOf(k);
  if (const std::vector<int32_t>* kept = c.Find(k, set)) {
    t.spans.assign(kept->begin(), kept->end());
    return;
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
  c.Keep(k, set, t.spans);
}

}  // namespace

// Draws the triangle held back, if any. Every other way of drawing calls this first.
void FlushFast(const Setup& s) {
  if (t_pendingSlot < 0) return;
  RunAny(s, t_fast[t_pendingSlot]);
  t_pendingSlot = -1;
}

namespace {

using AxisCache = KeptTables<AxisKey, 64>;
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
  const AxisKey k = MakeAxisKey(p, alongX, d0, n, size, mode, pad);
  if (keyOut) *keyOut = k;
  const size_t set = AxisCache::SetOf(k);
  if (const std::vector<int32_t>* kept = c.Find(k, set)) {
    out.assign(kept->begin(), kept->end());
    return true;
  }
  out.assign(static_cast<size_t>(n + 2 * pad), 0);
  for (int32_t i = 0; i < n; ++i) {
    int64_t d = d0 + static_cast<int64_t>(i) * 256;
    float f = alongX ? p.At(d, other) : p.At(other, d);
    int32_t v = AddressFast(FloorToInt32(f * fsize), size, mode);
    if (v < 0) return false;
    out[static_cast<size_t>(pad + i)] = v;
  }
  c.Keep(k, set, out);
  return true;
}


// What every sprite triangle's rows share: byte orders, colour, blending and the alpha test.
void FillSpanParams(const Setup& s, const ScreenVertex& a, const Texture2D* tex, SpanParams& p) {
  const Target& rt = s.rt[0];
  const bool swapDst = rt.fmt == Format::B8G8R8A8_UNORM;
  const bool swapSrc = tex->desc.format == Format::B8G8R8A8_UNORM;
  p.swizzle = swapDst != swapSrc;
  p.white = a.var[0] == 1.0f && a.var[1] == 1.0f && a.var[2] == 1.0f && a.var[3] == 1.0f;
  float colour[4] = {a.var[swapDst ? 2 : 0], a.var[1], a.var[swapDst ? 0 : 2], a.var[3]};
  memcpy(p.colour, colour, sizeof colour);
  p.blend = s.blend.BlendEnable;
  p.intBlend = p.white && p.blend && g_intBlend.load(std::memory_order_relaxed);
  p.alphaOne = s.fastAlphaOne;
  p.alphaTest = s.fastAlphaTest;
  p.alphaRef = s.fastAlphaRef;
}

// Rotated or sheared sprites: u and v follow both axes, so every pixel finds its own texel,
// computed as the pixel stage computes it (the planes in double, to float, times the size,
// floor, address mode). The rows' texels are written as indices into the whole texture (row x
// width + column) and run through the same span loops as axis-aligned sprites.
struct AffineMap {
  Plane u, v;
  int64_t aX = 0, aY = 0;
  float fw = 0, fh = 0;
  int32_t tw = 0, th = 0;
  AddressMode mu = AddressMode::Clamp, mv = AddressMode::Clamp;
  inline int32_t Index(int64_t dX, int64_t dY) const {
    const int32_t cu = AddressFast(FloorToInt32(u.At(dX, dY) * fw), tw, mu);
    const int32_t cv = AddressFast(FloorToInt32(v.At(dX, dY) * fh), th, mv);
    return cv * tw + cu;
  }
};

// Indices of pixels [lo, hi) of row y into out (indexed by the column); may also write up to
// three entries past hi.
void AffineRow(const AffineMap& m, int32_t y, int32_t lo, int32_t hi, int32_t* out) {
  const int64_t dY = static_cast<int64_t>(y) * 256 + 128 - m.aY;
  for (int32_t x = lo; x < hi; ++x) out[x] = m.Index(static_cast<int64_t>(x) * 256 + 128 - m.aX, dY);
}

// Four pixels at a time: the same double operations in the same order (a + gx dX, then + gy
// dY; dX exact in double), the same float conversion and product; lanes whose texel needs
// more than a floor (out of range, not finite, or outside the texture) are done one by one.
__attribute__((target("avx2"))) void AffineRowWide(const AffineMap& m, int32_t y, int32_t lo, int32_t hi, int32_t* out) {
  const int64_t dY = static_cast<int64_t>(y) * 256 + 128 - m.aY;
  const double dYd = static_cast<double>(dY);
  const __m256d ua = _mm256_set1_pd(m.u.a), ugx = _mm256_set1_pd(m.u.gx), uRow = _mm256_set1_pd(m.u.gy * dYd);
  const __m256d va = _mm256_set1_pd(m.v.a), vgx = _mm256_set1_pd(m.v.gx), vRow = _mm256_set1_pd(m.v.gy * dYd);
  const __m128 fw = _mm_set1_ps(m.fw), fh = _mm_set1_ps(m.fh);
  const __m128 lim = _mm_set1_ps(1.0e9f);
  const __m128i tw = _mm_set1_epi32(m.tw), th = _mm_set1_epi32(m.th), minus1 = _mm_set1_epi32(-1);
  const __m256d step = _mm256_set1_pd(1024.0);
  __m256d dX = _mm256_add_pd(_mm256_set1_pd(static_cast<double>(static_cast<int64_t>(lo) * 256 + 128 - m.aX)),
                             _mm256_setr_pd(0.0, 256.0, 512.0, 768.0));
  for (int32_t x = lo; x < hi; x += 4, dX = _mm256_add_pd(dX, step)) {
    const __m128 fu = _mm_mul_ps(_mm256_cvtpd_ps(_mm256_add_pd(_mm256_add_pd(ua, _mm256_mul_pd(ugx, dX)), uRow)), fw);
    const __m128 fv = _mm_mul_ps(_mm256_cvtpd_ps(_mm256_add_pd(_mm256_add_pd(va, _mm256_mul_pd(vgx, dX)), vRow)), fh);
    const __m128 flu = _mm_floor_ps(fu), flv = _mm_floor_ps(fv);
    // |floor| <= 1e9 (false for NaN), then the column and row inside the texture.
    const __m128 finite = _mm_and_ps(_mm_cmple_ps(_mm_andnot_ps(_mm_set1_ps(-0.0f), flu), lim),
                                     _mm_cmple_ps(_mm_andnot_ps(_mm_set1_ps(-0.0f), flv), lim));
    const __m128i cu = _mm_cvttps_epi32(flu), cv = _mm_cvttps_epi32(flv);
    const __m128i inside = _mm_and_si128(_mm_and_si128(_mm_cmpgt_epi32(cu, minus1), _mm_cmpgt_epi32(tw, cu)),
                                         _mm_and_si128(_mm_cmpgt_epi32(cv, minus1), _mm_cmpgt_epi32(th, cv)));
    if (_mm_movemask_ps(_mm_and_ps(finite, _mm_castsi128_ps(inside))) == 0xF) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_add_epi32(_mm_mullo_epi32(cv, tw), cu));
    } else {
      for (int32_t i = 0; i < 4; ++i) out[x + i] = m.Index(static_cast<int64_t>(x + i) * 256 + 128 - m.aX, dY);
    }
  }
}

}  // namespace

// Rows [y0, y0 + n) (n <= 8) of a quarter turn (white, blended, no alpha test), eight columns
// at a time from x0, the least first column of the rows' spans, to x1, their greatest end:
// each group down the rows. A group's texels lie in the texel rows of its columns, one per
// texture row: a wide texture puts all of them in one set of the first-level cache, so drawn
// row by row a sprite wider than eight pixels pushed them out before the next row came back to
// them (its u column mostly still in the same lines); down the rows they stay. Row k's lanes
// outside [lo[k], hi[k]) read and write nothing. Each pixel's bytes are those of SpanLoopWide's
// integer blend: a group all clear keeps the target, all opaque takes the texels.
__attribute__((target("avx2"))) void QuarterBandWide(const SpanParams& p, const uint8_t* tpix, const int32_t* vRows,
                                                     const int32_t* uCols, int32_t tw, int32_t xe, uint8_t* base, int32_t rowW,
                                                     int32_t y0, int32_t n, const int32_t* lo, const int32_t* hi, int32_t x0,
                                                     int32_t x1) {
  const __m256i alphaBits = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
  const __m256i vtw = _mm256_set1_epi32(tw), iota = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  for (int32_t x = x0; x < x1; x += 8) {
    const __m256i xv = _mm256_add_epi32(_mm256_set1_epi32(x), iota);
    // The table has entries up to xe; lanes past it are outside every span.
    const __m256i inTable = _mm256_cmpgt_epi32(_mm256_set1_epi32(xe), xv);
    const __m256i rowAt = _mm256_mullo_epi32(_mm256_maskload_epi32(vRows + x, inTable), vtw);
    uint8_t* dp = base + (static_cast<size_t>(y0) * rowW + x) * 4;
    for (int32_t k = 0; k < n; ++k, dp += static_cast<size_t>(rowW) * 4) {
      const __m256i in = _mm256_and_si256(_mm256_cmpgt_epi32(xv, _mm256_set1_epi32(lo[k] - 1)),
                                          _mm256_cmpgt_epi32(_mm256_set1_epi32(hi[k]), xv));
      const int lanes = _mm256_movemask_ps(_mm256_castsi256_ps(in));
      if (lanes == 0) continue;
      const __m256i at = _mm256_add_epi32(rowAt, _mm256_set1_epi32(uCols[y0 + k]));
      if (lanes == 0xFF) {
        __m256i sv = _mm256_i32gather_epi32(reinterpret_cast<const int*>(tpix), at, 4);
        if (_mm256_testz_si256(sv, alphaBits)) continue;
        if (p.swizzle) sv = SwapRedBlue8(sv);
        if (_mm256_testc_si256(sv, alphaBits)) {
          _mm256_storeu_si256(reinterpret_cast<__m256i*>(dp), sv);
          continue;
        }
        const __m256i dv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dp));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dp), BlendInt8(sv, dv, p.alphaOne));
        continue;
      }
      // Lanes outside the span gather nothing (zero: clear) and are neither read nor written.
      __m256i sv = _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), reinterpret_cast<const int*>(tpix), at, in, 4);
      if (_mm256_testz_si256(sv, alphaBits)) continue;
      if (p.swizzle) sv = SwapRedBlue8(sv);
      int* d = reinterpret_cast<int*>(dp);
      _mm256_maskstore_epi32(d, in, BlendInt8(sv, _mm256_maskload_epi32(d, in), p.alphaOne));
    }
  }
}

namespace {

thread_local std::vector<int32_t> t_affineCols;
thread_local FastTri t_affine;
thread_local AxisCache t_turnColCache, t_turnRowCache;
thread_local std::vector<int32_t> t_turnCols, t_turnRows;

// A sprite triangle whose texture follows both axes, drawn now (nothing to pair with). False
// for the border colour, which the span loops do not serve.
bool AffineTriangle(Setup& s, const ScreenVertex& a, const Edge& e0, const Edge& e1, const Edge& e2, const Plane* planes,
                    int32_t xs, int32_t xe, int32_t ys, int32_t ye) {
  const SamplerDesc& sm = *s.fastSampler;
  if (sm.AddressU == AddressMode::Border || sm.AddressV == AddressMode::Border) return false;
  FlushFast(s);
  const Texture2D* tex = s.fastTex;
  AffineMap m;
  m.u = planes[4];
  m.v = planes[5];
  m.aX = a.X;
  m.aY = a.Y;
  m.tw = static_cast<int32_t>(tex->MipWidth(0));
  m.th = static_cast<int32_t>(tex->MipHeight(0));
  m.fw = static_cast<float>(m.tw);
  m.fh = static_cast<float>(m.th);
  m.mu = sm.AddressU;
  m.mv = sm.AddressV;
  FastTri& t = t_affine;
  FillSpanParams(s, a, tex, t.p);
  t.p.linear = false;
  t.p.linearBase = 0;
  t.p.texW = m.tw * m.th;   // indices run over the whole texture
  t.e0 = e0;
  t.e1 = e1;
  t.e2 = e2;
  t.xs = xs;
  t.xe = xe;
  t.ys = ys;
  t.ye = ye;
  FillSpans(t);
  // Entries outside a row's span are read by the loops' outer lanes and never written: any
  // valid index will do, and every entry ever written is one.
  // Two tables: a row's texel indices are made while the row above is still to be drawn, and
  // the lines they fall in asked for (the texels of a turned sprite lie along a slant, over
  // lines the hardware cannot guess), so they arrive meanwhile.
  std::vector<int32_t>& cols = t_affineCols;
  const size_t n = static_cast<size_t>(xe - xs + 2 * kColPad);
  cols.assign(2 * n, 0);
  int32_t* const col[2] = {cols.data() + kColPad - xs, cols.data() + n + kColPad - xs};
  const bool wide = WideVectors();
  const uint8_t* tpix = tex->Pixels(0);
  const int32_t* spans = t.spans.data();
  // A quarter turn (u follows y alone, v x alone): a row's indices are a table of v's rows by
  // column plus the row's u column, both made as an upright sprite's tables are. Their values
  // are the per-pixel ones: the other axis's term is a zero either way, and a zero's sign is
  // lost in the floor.
  const int64_t dX0 = static_cast<int64_t>(xs) * 256 + 128 - a.X, dY0 = static_cast<int64_t>(ys) * 256 + 128 - a.Y;
  const bool quarter = m.u.gx == 0.0 && m.v.gy == 0.0 &&
                       AxisTable(t_turnColCache, m.v, true, dX0, dY0, xe - xs, m.fh, m.th, m.mv, 0, t_turnCols) &&
                       AxisTable(t_turnRowCache, m.u, false, dY0, dX0, ye - ys, m.fw, m.tw, m.mu, 0, t_turnRows);
  const int32_t* vRows = quarter ? t_turnCols.data() - xs : nullptr;
  const int32_t* uCols = quarter ? t_turnRows.data() - ys : nullptr;
  auto make = [&](int32_t y) {
    const int32_t* sp = spans + 2 * static_cast<size_t>(y - ys);
    if (sp[0] >= sp[1]) return;
    const int32_t lo = xs + sp[0], hi = xs + sp[1];
    int32_t* c = col[(y - ys) & 1];
    if (quarter) {
      const int32_t u = uCols[y];
      for (int32_t x = lo; x < hi; ++x) c[x] = vRows[x] * m.tw + u;
    } else if (wide) {
      AffineRowWide(m, y, lo, hi, c);
    } else {
      AffineRow(m, y, lo, hi, c);
    }
    for (int32_t x = lo; x < hi; x += 4) _mm_prefetch(reinterpret_cast<const char*>(tpix + static_cast<size_t>(c[x]) * 4), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(tpix + static_cast<size_t>(c[hi - 1]) * 4), _MM_HINT_T0);
  };
  if (quarter && wide && t.p.intBlend && !t.p.alphaTest) {
    const Target& rt = s.rt[0];
    for (int32_t y = ys; y < ye; y += 8) {
      const int32_t n = std::min(8, ye - y);
      int32_t lo[8], hi[8], x0 = xe, x1 = xs;
      for (int32_t k = 0; k < n; ++k) {
        const int32_t* sp = spans + 2 * static_cast<size_t>(y + k - ys);
        lo[k] = xs + sp[0];
        hi[k] = xs + sp[1];
        if (lo[k] >= hi[k]) continue;
        x0 = std::min(x0, lo[k]);
        x1 = std::max(x1, hi[k]);
      }
      if (x0 < x1) QuarterBandWide(t.p, tpix, vRows, uCols, m.tw, xe, rt.base, static_cast<int32_t>(rt.w), y, n, lo, hi, x0, x1);
    }
    if (s.fastCounter) ++*s.fastCounter;
    g_affineCount.fetch_add(1, std::memory_order_relaxed);
    return true;
  }
  make(ys);
  for (int32_t y = ys; y < ye; ++y) {
    if (y + 1 < ye) make(y + 1);
    const int32_t* sp = spans + 2 * static_cast<size_t>(y - ys);
    if (sp[0] < sp[1]) RunSpanAt(s, t.p, tpix, col[(y - ys) & 1], y, xs + sp[0], xs + sp[1]);
  }
  if (s.fastCounter) ++*s.fastCounter;
  g_affineCount.fetch_add(1, std::memory_order_relaxed);
  return true;
}

// A triangle whose colour changes only down the rows (a vertical gradient), its spans and
// tables made in t: each row's colour into t.rowColours. The colour of row y is the planes'
// value there, which the general path computes for each of the row's pixels alike (the x term
// adds a zero). False when a covered row's colour lies outside [0, 1].
bool GradientTriangle(Setup& s, FastTri& t, const ScreenVertex& a, const Plane* planes, unsigned varying) {
  const bool swapDst = s.rt[0].fmt == Format::B8G8R8A8_UNORM;
  std::vector<float>& rc = t.rowColours;
  rc.resize(static_cast<size_t>(t.ye - t.ys) * 4);
  const int64_t dX = static_cast<int64_t>(t.xs) * 256 + 128 - a.X;
  // The four channels at once, two doubles a register: a varying channel's a + gx dX is the same
  // in every row (Plane::At's first sum), its gy dY is added per row; a constant channel keeps
  // its corner value (already checked).
  alignas(16) double base[4] = {}, gy[4] = {};
  for (int k = 0; k < 4; ++k) {
    if ((varying >> k) & 1) {
      base[k] = planes[k].a + planes[k].gx * static_cast<double>(dX);
      gy[k] = planes[k].gy;
    }
  }
  const __m128d base01 = _mm_load_pd(base), base23 = _mm_load_pd(base + 2), gy01 = _mm_load_pd(gy), gy23 = _mm_load_pd(gy + 2);
  const __m128 fixed = _mm_setr_ps(a.var[0], a.var[1], a.var[2], a.var[3]);
  const __m128 keepFixed = _mm_castsi128_ps(_mm_cmpeq_epi32(
      _mm_and_si128(_mm_set1_epi32(static_cast<int>(varying)), _mm_setr_epi32(1, 2, 4, 8)), _mm_setzero_si128()));
  const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
  const int32_t* sp = t.spans.data();
  for (int32_t y = t.ys; y < t.ye; ++y, sp += 2) {
    if (sp[0] >= sp[1]) continue;
    const int64_t dY = static_cast<int64_t>(y) * 256 + 128 - a.Y;
    const __m128d dy = _mm_set1_pd(static_cast<double>(dY));
    __m128 col = _mm_movelh_ps(_mm_cvtpd_ps(_mm_add_pd(base01, _mm_mul_pd(gy01, dy))),
                               _mm_cvtpd_ps(_mm_add_pd(base23, _mm_mul_pd(gy23, dy))));
    col = _mm_or_ps(_mm_and_ps(keepFixed, fixed), _mm_andnot_ps(keepFixed, col));
    // Outside [0, 1] (or not a number) in any channel: not this path.
    if (_mm_movemask_ps(_mm_and_ps(_mm_cmpge_ps(col, zero), _mm_cmple_ps(col, one))) != 0xF) return false;
    if (swapDst) col = _mm_shuffle_ps(col, col, _MM_SHUFFLE(3, 0, 1, 2));
    _mm_storeu_ps(&rc[static_cast<size_t>(y - t.ys) * 4], col);
  }
  g_gradientCount.fetch_add(1, std::memory_order_relaxed);
  return true;
}
}  // namespace

namespace {

// The triangle made in t (a gradient or not) is held back for its partner, or run with the one
// held.
bool RunOrHold(Setup& s, FastTri& t, int32_t xs, int32_t xe, int32_t ys, int32_t ye, bool varying) {
  if (s.fastCounter) ++*s.fastCounter;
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
  FastTri& held = t_fast[t_pendingSlot];
  const bool heldGradient = !held.rowColours.empty();
  if (!heldGradient && !varying && SameMapping(held, t)) {
    RunFastPair(s, held, t);
  } else if (heldGradient && varying && SameTexels(held, t)) {
    RunGradientPair(s, held, t);
  } else {
    RunAny(s, held);
    RunAny(s, t);
  }
  t_pendingSlot = -1;
  return true;
}

// Gradient triangles kept with their tables: a title drawn every frame in a list that changes
// (something else in it moves) brings the same triangles back each frame. Everything FastTriangle
// makes of a triangle (columns, rows, spans, row colours, whether the columns are one to one)
// follows from the corners' places relative to the first corner's whole pixel, their values,
// the box from that pixel and the texture's size and addressing; moved by whole pixels, the
// same tables serve. The span parameters read the draw's state and are made afresh.
struct GradientKey {
  int32_t fracX, fracY;        // the first corner within its pixel, 1/256
  int32_t bX, bY, cX, cY;      // the others from it
  int32_t xs, xe, ys, ye;      // the box from its pixel (clipping shows here)
  uint32_t var[3][6];          // colours and texture coordinates, as bits
  uint16_t tw, th;
  uint8_t addressU, addressV, swapDst, pad;
  bool operator==(const GradientKey& o) const { return memcmp(this, &o, sizeof *this) == 0; }
};
static_assert(sizeof(GradientKey) % 8 == 0 && std::has_unique_object_representations_v<GradientKey>);

struct GradientMemo {
  static constexpr size_t kSets = 64;
  struct Entry {
    GradientKey key;
    bool valid = false, linear = false;
    int32_t linearBase = 0;   // plus the first corner's pixel column
    std::vector<int32_t> col, row, spans;
    std::vector<float> rowColours;
  };
  Entry entries[kSets][2];
  uint8_t older[kSets] = {};
  static size_t SetOf(const GradientKey& k) { return KeySet(k, kSets); }
};
thread_local GradientMemo t_gradientMemo;

inline bool FitsKey(int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }

// The key of a gradient triangle; false when too far out to key.
bool MakeGradientKey(const Setup& s, const ScreenVertex& a, const ScreenVertex& b, const ScreenVertex& c, int32_t xs,
                     int32_t xe, int32_t ys, int32_t ye, int32_t tw, int32_t th, GradientKey& k) {
  const int64_t px = a.X >> 8, py = a.Y >> 8;
  const int64_t rel[8] = {b.X - a.X, b.Y - a.Y, c.X - a.X, c.Y - a.Y, xs - px, xe - px, ys - py, ye - py};
  for (int64_t v : rel) {
    if (!FitsKey(v)) return false;
  }
  if (tw > UINT16_MAX || th > UINT16_MAX) return false;
  k.fracX = static_cast<int32_t>(a.X - px * 256);
  k.fracY = static_cast<int32_t>(a.Y - py * 256);
  k.bX = static_cast<int32_t>(rel[0]);
  k.bY = static_cast<int32_t>(rel[1]);
  k.cX = static_cast<int32_t>(rel[2]);
  k.cY = static_cast<int32_t>(rel[3]);
  k.xs = static_cast<int32_t>(rel[4]);
  k.xe = static_cast<int32_t>(rel[5]);
  k.ys = static_cast<int32_t>(rel[6]);
  k.ye = static_cast<int32_t>(rel[7]);
  memcpy(k.var[0], a.var, sizeof k.var[0]);
  memcpy(k.var[1], b.var, sizeof k.var[1]);
  memcpy(k.var[2], c.var, sizeof k.var[2]);
  k.tw = static_cast<uint16_t>(tw);
  k.th = static_cast<uint16_t>(th);
  k.addressU = static_cast<uint8_t>(s.fastSampler->AddressU);
  k.addressV = static_cast<uint8_t>(s.fastSampler->AddressV);
  k.swapDst = s.rt[0].fmt == Format::B8G8R8A8_UNORM ? 1 : 0;
  k.pad = 0;
  return true;
}

}  // namespace

bool FastTriangle(Setup& s, const ScreenVertex& a, const ScreenVertex& b, const ScreenVertex& c, const Edge& e0,
                  const Edge& e1, const Edge& e2, const Plane* planes, int32_t xs, int32_t xe, int32_t ys, int32_t ye) {
  // Each colour channel is the same at the three corners, or (the caller made its plane)
  // changes only down the rows.
  unsigned varying = 0;
  for (int k = 0; k < 4; ++k) {
    float v = a.var[k];
    if (v == b.var[k] && v == c.var[k]) {
      if (!(v >= 0.0f && v <= 1.0f)) return false;
    } else {
      if (planes[k].gx != 0.0) return false;
      varying |= 1u << k;
    }
  }
  // u may only follow x, v only y: then a column and a row table give every texel.
  const Plane& pu = planes[4];
  const Plane& pv = planes[5];
  if (pu.gy != 0.0 || pv.gx != 0.0) return !varying && AffineTriangle(s, a, e0, e1, e2, planes, xs, xe, ys, ye);
  const Texture2D* tex = s.fastTex;
  int32_t tw = static_cast<int32_t>(tex->MipWidth(0)), th = static_cast<int32_t>(tex->MipHeight(0));
  const float fw = static_cast<float>(tw), fh = static_cast<float>(th);
  FastTri& t = t_fast[t_pendingSlot == 0 ? 1 : 0];
  GradientKey gk;
  GradientMemo::Entry* kept = nullptr;
  if (varying && g_gradientMemo.load(std::memory_order_relaxed) && MakeGradientKey(s, a, b, c, xs, xe, ys, ye, tw, th, gk)) {
    GradientMemo& memo = t_gradientMemo;
    const size_t set = GradientMemo::SetOf(gk);
    for (int way = 0; way < 2; ++way) {
      GradientMemo::Entry& e = memo.entries[set][way];
      if (e.valid && e.key == gk) {
        memo.older[set] = static_cast<uint8_t>(way ^ 1);
        t.col.assign(e.col.begin(), e.col.end());
        t.row.assign(e.row.begin(), e.row.end());
        t.spans.assign(e.spans.begin(), e.spans.end());
        t.rowColours.assign(e.rowColours.begin(), e.rowColours.end());
        FillSpanParams(s, a, tex, t.p);
        t.p.linear = e.linear;
        t.p.linearBase = e.linearBase - static_cast<int32_t>(a.X >> 8);
        t.Place(e0, e1, e2, xs, xe, ys, ye, tex, tw, th);
        g_gradientCount.fetch_add(1, std::memory_order_relaxed);
        g_gradientMemoHits.fetch_add(1, std::memory_order_relaxed);
        return RunOrHold(s, t, xs, xe, ys, ye, true);
      }
    }
    const int way = memo.older[set];
    memo.older[set] = static_cast<uint8_t>(way ^ 1);
    kept = &memo.entries[set][way];
    kept->valid = false;
  }
  const int64_t dY0 = static_cast<int64_t>(ys) * 256 + 128 - a.Y, dX0 = static_cast<int64_t>(xs) * 256 + 128 - a.X;
  AxisKey colKey;
  // Columns with eight padding entries (texel 0) on each side for the groups' overhang.
  if (!AxisTable(t_colCache, pu, true, dX0, dY0, xe - xs, fw, tw, s.fastSampler->AddressU, kColPad, t.col, &colKey)) return false;
  if (!AxisTable(t_rowCache, pv, false, dY0, dX0, ye - ys, fh, th, s.fastSampler->AddressV, 0, t.row)) return false;
  FillSpanParams(s, a, tex, t.p);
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
  t.Place(e0, e1, e2, xs, xe, ys, ye, tex, tw, th);
  FillSpans(t);
  if (varying) {
    if (!GradientTriangle(s, t, a, planes, varying)) return false;
    if (kept) {
      kept->key = gk;
      kept->linear = t.p.linear;
      kept->linearBase = t.p.linearBase + static_cast<int32_t>(a.X >> 8);
      kept->col.assign(t.col.begin(), t.col.end());
      kept->row.assign(t.row.begin(), t.row.end());
      kept->spans.assign(t.spans.begin(), t.spans.end());
      kept->rowColours.assign(t.rowColours.begin(), t.rowColours.end());
      kept->valid = true;
    }
  } else {
    t.rowColours.clear();
  }
  return RunOrHold(s, t, xs, xe, ys, ye, varying != 0);
}

// A rectangle record whose rows are all white, blended, one to one and inside the target's
// groups: the rows in one call.
// The row loop with the byte-order and alpha-factor choices fixed, so the pixel loop has no
// per-group tests.
template <bool kAlphaOne, bool kSwizzle>
__attribute__((target("avx2"), always_inline)) inline void RectRows(const SpanParams& p, const uint8_t* tpix, size_t texRowBytes,
                                                                  const int32_t* rows, uint8_t* base, int32_t rowW, int32_t y0,
                                                                  int32_t y1, int32_t x0, int32_t x1) {
  const RowFetch fetch(tpix, texRowBytes, p.linearBase, rows, base, rowW, x0, x1);
  fetch.First(y0, y1);
  for (int32_t y = y0; y < y1; ++y) {
    fetch.Ahead(y, y1);
    SpanBlendLinearWide(p, tpix + static_cast<size_t>(rows[y]) * texRowBytes, base + static_cast<size_t>(y) * rowW * 4, rowW, x0,
                        x1, kAlphaOne, kSwizzle);
  }
}

// A record at most sixteen pixels wide (a glyph): every row is kGroups groups from x0, read and
// written whole. Lanes past x1 get alpha 0, for which the blend gives the target's bytes back,
// so they need no masked loads or stores; the blend of an opaque texel gives its bytes, so no
// group needs a test of its own. One test per row skips rows with no ink (a glyph's cell is
// taller than most glyphs). A row whose texels lie too near the texture's end takes the
// general row loop. Needs x0 + 8 kGroups <= rowW.
template <bool kAlphaOne, bool kSwizzle, int kGroups>
__attribute__((target("avx2"), always_inline)) inline void RectRowsNarrow(const SpanParams& p, const uint8_t* tpix, size_t texRowBytes,
                                                                        const uint8_t* texEnd, const int32_t* rows, uint8_t* base,
                                                                        int32_t rowW, int32_t y0, int32_t y1, int32_t x0, int32_t x1) {
  const __m256i alphaBits = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
  const __m256i texelMask = _mm256_set1_epi32(static_cast<int>(p.texelMask));
  const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), width = _mm256_set1_epi32(x1 - x0);
  const __m256i in0 = _mm256_cmpgt_epi32(width, lane);
  const __m256i in1 = _mm256_cmpgt_epi32(width, _mm256_add_epi32(lane, _mm256_set1_epi32(8)));
  const ptrdiff_t first = static_cast<ptrdiff_t>(p.linearBase + x0) * 4;
  const RowFetch fetch(tpix, texRowBytes, p.linearBase, rows, base, rowW, x0, x0 + 8 * kGroups);   // whole groups are read
  fetch.First(y0, y1);
  for (int32_t y = y0; y < y1; ++y) {
    fetch.Ahead(y, y1);
    const uint8_t* t = tpix + static_cast<size_t>(rows[y]) * texRowBytes + first;
    uint8_t* d = base + (static_cast<size_t>(y) * rowW + x0) * 4;
    if (t + 32 * kGroups > texEnd) {
      SpanBlendLinearWide(p, tpix + static_cast<size_t>(rows[y]) * texRowBytes, base + static_cast<size_t>(y) * rowW * 4, rowW, x0,
                          x1, kAlphaOne, kSwizzle);
      continue;
    }
    __m256i s0 = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(t)), in0);
    __m256i s1 = kGroups == 2 ? _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + 32)), in1) : s0;
    if (_mm256_testz_si256(_mm256_or_si256(s0, s1), alphaBits)) continue;   // all clear: nothing changes
    if (kSwizzle) {
      s0 = SwapRedBlue8(s0);
      s1 = SwapRedBlue8(s1);
    }
    s0 = _mm256_and_si256(s0, texelMask);
    s1 = _mm256_and_si256(s1, texelMask);
    const __m256i d0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), BlendInt8(s0, d0, kAlphaOne));
    if (kGroups == 2) {
      const __m256i d1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + 32));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 32), BlendInt8(s1, d1, kAlphaOne));
    }
  }
}

template <bool kAlphaOne, bool kSwizzle>
__attribute__((target("avx2"), always_inline)) inline void RectRowsAny(const SpanParams& p, const uint8_t* tpix, size_t texRowBytes,
                                                                     const uint8_t* texEnd, const int32_t* rows, uint8_t* base,
                                                                     int32_t rowW, int32_t y0, int32_t y1, int32_t x0, int32_t x1) {
  const int32_t w = x1 - x0;
  if (w <= 8 && x0 + 8 <= rowW) {
    RectRowsNarrow<kAlphaOne, kSwizzle, 1>(p, tpix, texRowBytes, texEnd, rows, base, rowW, y0, y1, x0, x1);
  } else if (w <= 16 && x0 + 16 <= rowW) {
    RectRowsNarrow<kAlphaOne, kSwizzle, 2>(p, tpix, texRowBytes, texEnd, rows, base, rowW, y0, y1, x0, x1);
  } else {
    RectRows<kAlphaOne, kSwizzle>(p, tpix, texRowBytes, rows, base, rowW, y0, y1, x0, x1);
  }
}

__attribute__((target("avx2"))) void RectBlendLinearWide(const SpanParams& p, const uint8_t* tpix, size_t texRowBytes,
                                                         const uint8_t* texEnd, const int32_t* rows, uint8_t* base,
                                                         int32_t rowW, int32_t y0, int32_t y1, int32_t x0, int32_t x1) {
  if (p.alphaOne) {
    if (p.swizzle) RectRowsAny<true, true>(p, tpix, texRowBytes, texEnd, rows, base, rowW, y0, y1, x0, x1);
    else RectRowsAny<true, false>(p, tpix, texRowBytes, texEnd, rows, base, rowW, y0, y1, x0, x1);
  } else {
    if (p.swizzle) RectRowsAny<false, true>(p, tpix, texRowBytes, texEnd, rows, base, rowW, y0, y1, x0, x1);
    else RectRowsAny<false, false>(p, tpix, texRowBytes, texEnd, rows, base, rowW, y0, y1, x0, x1);
  }
}

}  // namespace hostgfx::raster

namespace hostgfx {
void Raster_SetWideVectors(bool on) { raster::g_wideVectors.store(on); }
void Raster_SetIntegerBlend(bool on) { raster::g_intBlend.store(on); }
void Raster_SetRowCopies(bool on) { raster::g_rowCopies.store(on); }
uint64_t Raster_RowCopies() { return raster::g_rowCopyCount.load(); }
uint64_t Raster_AffineTriangles() { return raster::g_affineCount.load(); }
uint64_t Raster_GradientTriangles() { return raster::g_gradientCount.load(); }
void Raster_SetGradientMemo(bool on) { raster::g_gradientMemo.store(on); }
uint64_t Raster_GradientMemoHits() { return raster::g_gradientMemoHits.load(); }
}  // namespace hostgfx
