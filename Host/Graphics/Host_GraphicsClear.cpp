// Pending level-0 contents of the software device. Colour clears: written at once, or recorded
// on a level 0 of 4-byte texels and written when its bytes are next used. A frame usually
// clears a target and then covers all of it with an opaque fill or copy; the draw that does
// so drops the clear instead (Host_GraphicsRasterQuad.cpp decides), which saves a pass over
// the whole target. Whole-target copies: the frame's scaled surface drawn one to one into the
// back buffer takes the surface's bytes by exchanging the two levels, and the surface's level
// then stands for the back buffer's until one of them is used; the next frame's background
// fill over the surface drops it, so headless nothing is copied at all.
// Known fills: a level 0 filled with one word remembers it, and which blocks draws have
// touched since. A frame clears or fills its target with the same colour as two frames ago,
// when the same bytes were last filled (the whole-target copy exchanges two levels each frame,
// the record going with the bytes), so the next fill rewrites only what was drawn on.
// Depends on: Host_GraphicsInternal.h.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <immintrin.h>

#include "Host/Graphics/Host_GraphicsInternal.h"

namespace hostgfx {

namespace {
std::atomic<bool> g_deferredClears{true};
std::atomic<uint64_t> g_clearsDropped{0};
std::atomic<bool> g_deferredCopies{true};
std::atomic<uint64_t> g_copiesDeferred{0};
std::atomic<bool> g_knownFills{true};
std::atomic<uint64_t> g_fillTexelsSkipped{0};

// Fills words with a value. Plain stores: a cleared target is drawn on or copied next, and
// stores that keep its lines in the cache make that next pass read them from there (streaming
// stores made the clear and the copy after it together twice as slow).
void FillWords(uint32_t* q, size_t n, uint32_t v) {
#if defined(__SSE2__)
  if (n >= 64) {
    while ((reinterpret_cast<uintptr_t>(q) & 15) && n) {
      *q++ = v;
      --n;
    }
    const __m128i w = _mm_set1_epi32(static_cast<int>(v));
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
      _mm_store_si128(reinterpret_cast<__m128i*>(q + i), w);
      _mm_store_si128(reinterpret_cast<__m128i*>(q + i + 4), w);
      _mm_store_si128(reinterpret_cast<__m128i*>(q + i + 8), w);
      _mm_store_si128(reinterpret_cast<__m128i*>(q + i + 12), w);
    }
    std::fill(q + i, q + n, v);
    return;
  }
#endif
  std::fill(q, q + n, v);
}


// The runs of a fill of known bytes, a block's rows at a time (a block is 8 or 16 texels wide,
// each row of a run on lines of its own): 32 bytes a store, the last eight words of a row
// stored again where the run is not a multiple of eight.
__attribute__((target("avx2"))) void FillRunsWide(uint32_t* q, size_t pitch, uint32_t rows, size_t n, uint32_t v) {
  const __m256i w = _mm256_set1_epi32(static_cast<int>(v));
  for (uint32_t y = 0; y < rows; ++y, q += pitch) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) _mm256_storeu_si256(reinterpret_cast<__m256i*>(q + i), w);
    if (i < n) _mm256_storeu_si256(reinterpret_cast<__m256i*>(q + n - 8), w);
  }
}
void FillRuns(uint32_t* q, size_t pitch, uint32_t rows, size_t n, uint32_t v) {
  static const bool wide = __builtin_cpu_supports("avx2");
  if (wide && n >= 8) {
    FillRunsWide(q, pitch, rows, n, v);
    return;
  }
  for (uint32_t y = 0; y < rows; ++y, q += pitch) std::fill(q, q + n, v);
}

// A level of 4-byte texels filled with one word; a large one in slices on the pool.
void FillLevel(uint32_t* q, size_t n, uint32_t v) {
  constexpr size_t kSlice = 1u << 16;
  const size_t slices = (n + kSlice - 1) / kSlice;
  TilePool& pool = TilePool::Get();
  if (pool.PaysOff(slices, static_cast<double>(n) * TilePool::kWorkPerClearedPixel)) {
    pool.Run(static_cast<int>(slices), [&](int i) {
      const size_t first = static_cast<size_t>(i) * kSlice;
      FillWords(q + first, std::min(n, first + kSlice) - first, v);
    });
  } else {
    FillWords(q, n, v);
  }
}
}  // namespace

Texture2D::~Texture2D() {
  DetachCopies();
  DropPending();
}

void Texture2D::WritePending() const {
  auto* self = const_cast<Texture2D*>(this);
  if (Texture2D* src = copyOf_) {
    copyOf_ = nullptr;
    src->copiedBy_ = nullptr;
    memcpy(self->levels[0].data(), src->levels[0].data(), levels[0].size());
    fill_ = src->fill_;
    return;
  }
  if (!clearPending_) return;
  DetachCopies();   // the bytes a copy stands for are about to change
  clearPending_ = false;
  self->FillLevel0(clearWord_, 0);
}

void Texture2D::MarkDrawn(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  if (!fill_.known) return;
  x0 = std::max(x0, 0);
  y0 = std::max(y0, 0);
  x1 = std::min(x1, static_cast<int32_t>(MipWidth(0)));
  y1 = std::min(y1, static_cast<int32_t>(MipHeight(0)));
  if (x0 >= x1 || y0 >= y1) return;
  const uint32_t b0 = static_cast<uint32_t>(x0) >> fill_.colShift, b1 = static_cast<uint32_t>(x1 - 1) >> fill_.colShift;
  const uint64_t mask = (b1 >= 63 ? ~uint64_t{0} : (uint64_t{1} << (b1 + 1)) - 1) & ~((uint64_t{1} << b0) - 1);
  for (int32_t r = y0 >> 3; r <= (y1 - 1) >> 3; ++r) fill_.drawn[static_cast<size_t>(r)] |= mask;
}

bool Texture2D::FillAllDrawn() const {
  if (!fill_.known) return true;
  const uint32_t blocks = (MipWidth(0) + (1u << fill_.colShift) - 1) >> fill_.colShift;
  const uint64_t all = blocks >= 64 ? ~uint64_t{0} : (uint64_t{1} << blocks) - 1;
  for (uint64_t m : fill_.drawn) {
    if (m != all) return false;
  }
  return true;
}

void Texture2D::FillLevel0(uint32_t word, uint32_t firstRow) {
  const uint32_t w = MipWidth(0), h = MipHeight(0);
  auto* q = reinterpret_cast<uint32_t*>(levels[0].data());
  if (g_knownFills.load(std::memory_order_relaxed) && fill_.known && fill_.word == word) {
    // Only the blocks drawn on since the last fill differ from it.
    size_t written = 0;
    for (uint32_t r = 0; r < fill_.drawn.size(); ++r) {
      uint64_t m = fill_.drawn[r];
      const uint32_t y0 = std::max(r * 8, firstRow), y1 = std::min(r * 8 + 8, h);
      while (m) {
        const uint32_t a = static_cast<uint32_t>(std::countr_zero(m));
        const uint32_t b = a + static_cast<uint32_t>(std::countr_one(m >> a));
        m = b >= 64 ? 0 : m & ~((uint64_t{1} << b) - 1);
        const uint32_t x0 = a << fill_.colShift, x1 = std::min(w, b << fill_.colShift);
        if (y1 <= y0) continue;
        FillRuns(q + static_cast<size_t>(y0) * w + x0, w, y1 - y0, x1 - x0, word);
        written += static_cast<size_t>(x1 - x0) * (y1 - y0);
      }
    }
    g_fillTexelsSkipped.fetch_add(static_cast<size_t>(w) * (h - std::min(firstRow, h)) - written,
                                  std::memory_order_relaxed);
  } else if (firstRow < h) {
    FillLevel(q + static_cast<size_t>(firstRow) * w, static_cast<size_t>(w) * (h - firstRow), word);
  }
  fill_.known = true;
  fill_.word = word;
  fill_.colShift = 3;
  while (((w + (1u << fill_.colShift) - 1) >> fill_.colShift) > 64) ++fill_.colShift;
  fill_.drawn.assign((h + 7) / 8, 0);
}

void Texture2D::DropPending() {
  clearPending_ = false;
  if (copyOf_) {
    copyOf_->copiedBy_ = nullptr;
    copyOf_ = nullptr;
  }
}

bool Texture2D::CanTakeLevel0Of(const Texture2D& src) const {
  return &src != this && g_deferredCopies.load(std::memory_order_relaxed) && desc.MipLevels == 1 &&
         src.desc.MipLevels == 1 && desc.Width == src.desc.Width && desc.Height == src.desc.Height &&
         desc.format == src.desc.format && FormatBytes(desc.format) == 4 && !mappedMask && !src.mappedMask &&
         !src.ContentPending() && !src.copiedBy_;
}

void Texture2D::TakeLevel0Of(Texture2D* src) {
  DetachCopies();
  DropPending();
  levels[0].swap(src->levels[0]);
  std::swap(fill_, src->fill_);
  src->copyOf_ = this;
  copiedBy_ = src;
}

void Clear_ColourView(Texture2D* t, uint32_t mip, const float rgba[4]) {
  const uint32_t bpp = FormatBytes(t->desc.format);
  uint8_t px[16];
  EncodeTexel(t->desc.format, rgba, px);
  const size_t n = static_cast<size_t>(t->MipWidth(mip)) * t->MipHeight(mip);
  if (bpp == 4) {
    uint32_t v;
    memcpy(&v, px, 4);
    if (mip == 0 && g_deferredClears.load(std::memory_order_relaxed)) {
      t->RecordClear(v);   // supersedes one pending
      return;
    }
    FillLevel(reinterpret_cast<uint32_t*>(t->Pixels(mip)), n, v);
    return;
  }
  uint8_t* p = t->StoredPixels(mip);
  for (size_t i = 0; i < n; ++i) memcpy(p + i * bpp, px, bpp);
}

void Clear_WriteSampled(const PipelineState& st) {
  for (const Ref<ShaderResourceView>& v : st.srv) {
    if (v && v->texture->ContentPending()) v->texture->WritePending();
  }
}

void Raster_SetDeferredClears(bool on) { g_deferredClears.store(on); }
uint64_t Raster_ClearsDropped() { return g_clearsDropped.load(); }
void Raster_CountClearDropped() { g_clearsDropped.fetch_add(1, std::memory_order_relaxed); }
void Raster_SetDeferredCopies(bool on) { g_deferredCopies.store(on); }
uint64_t Raster_CopiesDeferred() { return g_copiesDeferred.load(); }
void Raster_CountCopyDeferred() { g_copiesDeferred.fetch_add(1, std::memory_order_relaxed); }
void Raster_SetKnownFills(bool on) { g_knownFills.store(on); }
bool Raster_KnownFills() { return g_knownFills.load(std::memory_order_relaxed); }
uint64_t Raster_FillTexelsSkipped() { return g_fillTexelsSkipped.load(); }

}  // namespace hostgfx
