// Colour clears of the software device: written at once, or recorded on a level 0 of 4-byte
// texels and written when its bytes are next used. A frame usually clears a target and then
// covers all of it with an opaque fill or copy; the draw that does so drops the clear instead
// (Host_GraphicsRasterQuad.cpp decides), which saves a pass over the whole target.
// Depends on: Host_GraphicsInternal.h.
#include <algorithm>
#include <atomic>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Host/Graphics/Host_GraphicsInternal.h"

namespace hostgfx {

namespace {
std::atomic<bool> g_deferredClears{true};
std::atomic<uint64_t> g_clearsDropped{0};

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

void Texture2D::WritePendingClear() const {
  clearPending_ = false;
  auto* self = const_cast<Texture2D*>(this);
  FillLevel(reinterpret_cast<uint32_t*>(self->levels[0].data()), static_cast<size_t>(MipWidth(0)) * MipHeight(0),
            clearWord_);
}

void Clear_ColourView(Texture2D* t, uint32_t mip, const float rgba[4]) {
  const uint32_t bpp = FormatBytes(t->desc.format);
  uint8_t px[16];
  EncodeTexel(t->desc.format, rgba, px);
  uint8_t* p = t->StoredPixels(mip);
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
  for (size_t i = 0; i < n; ++i) memcpy(p + i * bpp, px, bpp);
}

void Clear_WriteSampled(const PipelineState& st) {
  for (const Ref<ShaderResourceView>& v : st.srv) {
    if (v && v->texture->ClearPending()) v->texture->WritePendingClear();
  }
}

void Raster_SetDeferredClears(bool on) { g_deferredClears.store(on); }
uint64_t Raster_ClearsDropped() { return g_clearsDropped.load(); }
void Raster_CountClearDropped() { g_clearsDropped.fetch_add(1, std::memory_order_relaxed); }

}  // namespace hostgfx
