// CBitmap32: pixels from platform bitmaps, background keying, copies, boxes and resizing.
#include "Files/Graphics/Graphics_Bitmap32.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "Platform/MemoryManager.h"
#include "Platform/TBitmap.h"

namespace {
// Keeps 32-bit images in a pixel block that each CBitmap32 owns, and fills them from platform
// bitmaps, other images or a plain colour. A pixel has alpha in its top byte and the source's
// first colour byte in its lowest. The Init methods drop the old image first and go through
// Allocate, so a failure leaves an empty bitmap with m_valid false. Keying, masking and resizing
// then work on the stored pixels.
constexpr uint32_t kRgb = 0xFFFFFFu;
// True for any non-zero alpha, not just full: 0x01000000 passes and 0x00FFFFFF does not.
bool Opaque(uint32_t p) { return p > kRgb; }
}  // namespace

CBitmap32::~CBitmap32() { Clear(); }

// Resets the pointer along with the sizes, so a second call, such as the destructor's, does not
// free the block twice.
void CBitmap32::Clear() {
  MemoryManager::Free(m_pixels);
  m_pixels = nullptr;
  m_valid = false;
  m_width = m_height = m_byteSize = 0;
}

// Frees the old pixels even when the new size is refused. On success the caller must fill every
// pixel.
bool CBitmap32::Allocate(int32_t width, int32_t height) {
  Clear();
  const uint64_t bytes = uint64_t(width) * uint64_t(height) * 4;
  // m_byteSize is a signed 32-bit field, which sets the limit: 20000 x 20000 fits, but 30000 x
  // 30000 needs 3.6 billion bytes and is refused.
  if (width <= 0 || height <= 0 || bytes > 0x7FFFFFFFu) return false;
  m_pixels = static_cast<uint32_t*>(MemoryManager::Alloc(bytes, __FILE__, __LINE__, false));
  if (!m_pixels) return false;
  m_width = width;
  m_height = height;
  m_byteSize = static_cast<int32_t>(bytes);
  m_valid = true;
  return true;
}

void CBitmap32::InitSize(int32_t width, int32_t height, uint32_t colour) {
  // Sizes below 1 are raised to 1, so 0 x 0 gives a single pixel.
  if (!Allocate(std::max(width, 1), std::max(height, 1))) return;
  // Swaps the outer colour bytes and sets full alpha: 0x112233 becomes 0xFF332211.
  const uint32_t p = 0xFF000000u | ((colour & 0xFF) << 16) | (colour & 0xFF00) | ((colour >> 16) & 0xFF);
  std::fill(m_pixels, m_pixels + int64_t(m_width) * m_height, p);
}

// Rows through Lock, 3 or 4 bytes a pixel; a block too small for its rows gives nothing.
void CBitmap32::ReadRows(IBitmap* bitmap, int bytesPerPixel, bool keepAlpha) {
  const int32_t w = bitmap->GetWidth(), h = bitmap->GetHeight();
  if (w <= 0 || h <= 0) return Clear();
  int32_t pitch = 0;
  uint8_t* base = bitmap->Lock(0, nullptr, &pitch);
  const auto* t = dynamic_cast<const TBitmap*>(bitmap);
  // The block size can be checked only for a TBitmap; other bitmaps get just the pitch test.
  if (!base || pitch < w * bytesPerPixel || (t && t->PixelBytes() < uint64_t(pitch) * uint64_t(h))) return Clear();
  if (!Allocate(w, h)) return;
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* row = base + int64_t(y) * pitch;
    for (int32_t x = 0; x < w; ++x) {
      const uint8_t* s = row + x * bytesPerPixel;
      // s[3] exists only in 4-byte pixels, so keepAlpha must go with bytesPerPixel 4.
      const uint32_t alpha = keepAlpha ? uint32_t(s[3]) << 24 : 0xFF000000u;
      // Source bytes 0x10, 0x20, 0x30 without kept alpha become 0xFF302010.
      m_pixels[int64_t(y) * w + x] = alpha | s[0] | (uint32_t(s[1]) << 8) | (uint32_t(s[2]) << 16);
    }
  }
  bitmap->Unlock();
}

void CBitmap32::InitFromBitmapPixels(IBitmap* bitmap, bool removeBackground, bool smooth) {
  Clear();
  if (!bitmap) return;
  const int32_t f = bitmap->GetFormat();
  if (f != BITMAP_24 && f != BITMAP_32) return;
  ReadRows(bitmap, f == BITMAP_24 ? 3 : 4, false);
  // ReadRows may have left the bitmap empty, and KeyBackground reads a pixel without checking.
  if (m_valid && removeBackground) KeyBackground(smooth);
}

void CBitmap32::InitFromBitmap(IBitmap* bitmap, bool removeBackground, bool smooth) {
  Clear();
  if (!bitmap) return;
  const int32_t f = bitmap->GetFormat();
  if (f == BITMAP_24 || f == BITMAP_32) return InitFromBitmapPixels(bitmap, removeBackground, smooth);
  // Other formats are converted through a temporary copy, deleted below. If the copy is still
  // neither 24 nor 32 bit, the result is empty.
  TBitmap* copy = TBitmap::Create();
  copy->Assign(bitmap);
  InitFromBitmapPixels(copy, removeBackground, smooth);
  delete copy;
}

void CBitmap32::InitFromBitmapKeyed(IBitmap* bitmap, bool removeBackground, bool smooth) {
  Clear();
  if (!bitmap) return;
  if (bitmap->GetSource()) bitmap->Assign(bitmap);
  // Only 32-bit pixels carry the alpha byte that this variant keeps.
  if (bitmap->GetFormat() != BITMAP_32) return;
  ReadRows(bitmap, 4, true);
  if (m_valid && removeBackground) KeyBackground(smooth);
}

void CBitmap32::InitFromBitmapStrip(IBitmap* bitmap, bool removeBackground, bool smooth, bool keyed) {
  CBitmap32 temp;
  if (keyed)
    temp.InitFromBitmapKeyed(bitmap, removeBackground, smooth);
  else
    temp.InitFromBitmap(bitmap, removeBackground, smooth);
  InitCopy(&temp);
}

void CBitmap32::InitCopy(const CBitmap32* other) {
  // Clearing first would free the very pixels about to be copied.
  if (other == this) return;
  Clear();
  if (!other || !other->m_valid || !Allocate(other->m_width, other->m_height)) return;
  std::memcpy(m_pixels, other->m_pixels, static_cast<size_t>(m_byteSize));
}

void CBitmap32::InitSubImage(const CBitmap32* other, int32_t x, int32_t y, int32_t width, int32_t height) {
  if (other == this) return;
  Clear();
  // A rectangle that sticks out is refused, not clipped: in a 64-wide image x 60 allows width 4
  // but not 5. The sums are 64-bit so they cannot overflow.
  if (!other || !other->m_valid || x < 0 || y < 0 || width <= 0 || height <= 0 ||
      int64_t(x) + width > other->m_width || int64_t(y) + height > other->m_height)
    return;
  if (!Allocate(width, height)) return;
  for (int32_t r = 0; r < height; ++r)
    std::memcpy(m_pixels + int64_t(r) * width, other->m_pixels + int64_t(y + r) * other->m_width + x,
                size_t(width) * 4);
}

void CBitmap32::Assign(const CBitmap32* other) { InitCopy(other); }

// The caller owns the returned array and must release it with delete[]. Edges are inclusive, as
// left, top, right, bottom: one visible pixel at (3, 5) gives 3, 5, 3, 5.
float* CBitmap32::ComputeBoundingBox() const {
  auto* box = new float[4]{0, 0, 0, 0};
  if (!m_valid || m_width <= 0 || m_height <= 0) return box;
  // Starts inside out, so an 8 x 8 image with nothing visible returns 7, 7, 0, 0.
  int32_t l = m_width - 1, t = m_height - 1, r = 0, b = 0;
  for (int32_t y = 0; y < m_height; ++y)
    for (int32_t x = 0; x < m_width; ++x)
      if (Opaque(m_pixels[int64_t(y) * m_width + x])) {
        l = std::min(l, x), t = std::min(t, y), r = std::max(r, x), b = std::max(b, y);
      }
  box[0] = float(l), box[1] = float(t), box[2] = float(r), box[3] = float(b);
  return box;
}

// The caller owns the returned bitmap; null means there were no pixels or the lock failed.
TBitmap* CBitmap32::ToBitmap() const {
  if (!m_valid) return nullptr;
  TBitmap* t = TBitmap::Create();
  t->SetFormat(BITMAP_32);
  t->SetWidth(m_width);
  t->SetHeight(m_height);
  int32_t pitch = 0;
  uint8_t* base = t->Lock(0, nullptr, &pitch);
  if (!base) {
    delete t;
    return nullptr;
  }
  // Copied row by row because the target's pitch may be wider than the row.
  for (int32_t y = 0; y < m_height; ++y)
    std::memcpy(base + int64_t(y) * pitch, m_pixels + int64_t(y) * m_width, size_t(m_width) * 4);
  t->Unlock();
  return t;
}

void CBitmap32::ApplyAlphaMask(const CBitmap32* mask) {
  if (!m_valid || !mask || !mask->m_valid) return;
  // Only the overlap from the top-left corner is masked; pixels outside it keep their alpha.
  const int32_t w = std::min(m_width, mask->m_width), h = std::min(m_height, mask->m_height);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      uint32_t& p = m_pixels[int64_t(y) * m_width + x];
      const uint32_t m = mask->m_pixels[int64_t(y) * mask->m_width + x];
      const uint32_t grey = ((m & 0xFF) + ((m >> 8) & 0xFF) + ((m >> 16) & 0xFF)) / 3;
      // The mask can only lower alpha: with grey 60, alpha 255 becomes 60 and alpha 40 stays 40.
      p = (p & kRgb) | (std::min(p >> 24, grey) << 24);
    }
}

void CBitmap32::KeyBackground(bool smooth) {
  const int32_t w = m_width, h = m_height;
  uint32_t* px = m_pixels;
  // The first pixel of the last row gives the key colour. Matching pixels lose their alpha
  // wherever they are, connected or not.
  const uint32_t key = px[int64_t(h - 1) * w] & kRgb;
  for (int64_t i = 0; i < int64_t(w) * h; ++i)
    if ((px[i] & kRgb) == key) px[i] &= kRgb;
  auto at = [&](int32_t x, int32_t y) -> uint32_t& { return px[int64_t(y) * w + x]; };
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      if (Opaque(at(x, y))) continue;
      const int32_t n[4][2] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
      for (const auto& q : n)
        if (q[0] >= 0 && q[0] < w && q[1] >= 0 && q[1] < h && Opaque(at(q[0], q[1]))) {
          // Gives a transparent pixel the colour of a visible neighbour, so the key colour does
          // not linger along edges. Alpha stays 0, so the colour spreads by one pixel only.
          at(x, y) = at(q[0], q[1]) & kRgb;
          break;
        }
    }
  if (!smooth) return;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      if (Opaque(at(x, y))) continue;
      for (int32_t yy = std::max(0, y - 1); yy <= std::min(h - 1, y + 1); ++yy)
        for (int32_t xx = std::max(0, x - 1); xx <= std::min(w - 1, x + 1); ++xx) {
          uint32_t& p = at(xx, yy);
          // Each transparent pixel takes 32 off the alpha of those around it: 255 beside three of
          // them ends at 159. The test stops the subtraction from wrapping below 0.
          if ((p >> 24) >= 32) p -= 32u << 24;
        }
    }
}

void CBitmap32_Resize(CBitmap32* bitmap, int32_t width, int32_t height) {
  if (!bitmap || !bitmap->m_valid || (width == bitmap->m_width && height == bitmap->m_height)) return;
  const uint64_t bytes = uint64_t(width) * uint64_t(height) * 4;
  // A refused size or failed allocation leaves the old image intact, unlike the Init methods.
  if (width <= 0 || height <= 0 || bytes > 0x7FFFFFFFu) return;
  auto* out = static_cast<uint32_t*>(MemoryManager::Alloc(bytes, __FILE__, __LINE__, false));
  if (!out) return;
  const int32_t ow = bitmap->m_width, oh = bitmap->m_height;
  // Picks the nearest source pixel without blending: from width 4 to 8, column 5 reads 5 * 4 / 8 =
  // 2.
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x)
      out[int64_t(y) * width + x] =
          bitmap->m_pixels[(int64_t(y) * oh / height) * ow + int64_t(x) * ow / width];
  // The old block is the source of the loop above, so it can be freed only now.
  MemoryManager::Free(bitmap->m_pixels);
  bitmap->m_pixels = out;
  bitmap->m_width = width;
  bitmap->m_height = height;
  bitmap->m_byteSize = static_cast<int32_t>(bytes);
}
