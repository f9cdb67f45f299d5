// Collision masks: lookup of a frame's mask, building masks of each kind from frame pixels,
// the bounding box in each mode and the trimming of run-time frames to their opaque pixels.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "Files/Graphics/Graphics_TexturePages.h"
#include "Files/Sprite/Sprite_Class.h"

namespace {
// Packs collision masks at one bit per pixel, rows padded to whole bytes, and reads them back in
// the same layout. SetCollisionMask builds them on explicit request and CreateMasks from the
// sprite's own flags; both allocate one buffer per frame and let BuildFrameMask fill it.
// GetMaskData then prefers these run-time masks to the archive's. Ellipse and diamond shapes are
// inscribed in bbox, so the box has to be settled before such masks are built.
int RowBytes(int width) { return (width + 7) >> 3; }
}  // namespace

// The frame wraps both ways: with 4 masks, frame -1 gives -1 % 4 = -1, then 3. Without
// perFrameMasks, mask 0 serves every frame. The pointer is borrowed and a run-time mask dies with
// FreeMasks. Null means no mask, which MaskPixelSet takes as solid.
const uint8_t* CSprite::GetMaskData(int frame) const {
  if (!runtimeMasks.empty()) {
    const int n = static_cast<int>(runtimeMasks.size());
    int f = 0;
    if (perFrameMasks) {
      f = frame % n;
      if (f < 0) f += n;
    }
    return runtimeMasks[f].bits.get();
  }
  if (archiveMasks && archiveMaskCount > 0) {
    int f = 0;
    if (perFrameMasks) {
      f = frame % archiveMaskCount;
      if (f < 0) f += archiveMaskCount;
    }
    // Archive masks lie back to back. At 10 x 4 pixels a row takes 2 bytes and a mask 8, so mask 3
    // starts at byte 24.
    return archiveMasks + static_cast<size_t>(f) * height * RowBytes(width);
  }
  return nullptr;
}

// Coordinates are not checked against the mask, so callers must keep x and y inside it.
bool CSprite::MaskPixelSet(int x, int y, const uint8_t* bits, int width) {
  if (!bits) return true;
  // The leftmost pixel is the high bit: x = 10 reads byte 1 and shifts by 5.
  return (bits[static_cast<size_t>(y) * RowBytes(width) + (x >> 3)] >> (7 - (x & 7))) & 1;
}

// The buffer must hold RowBytes(width) * height bytes. A kind that matches no branch adds no bits
// of its own.
void CSprite::BuildFrameMask(const uint8_t* from, uint8_t* to, const SpriteBitmap& bm, int maskKind) const {
  const int bpr = RowBytes(width);
  const size_t size = static_cast<size_t>(bpr) * height;
  std::memset(to, 0, size);
  if (maskKind == kMaskPrecise) {
    const int w = std::min(width, bm.width), h = std::min(height, bm.height);
    // A value above 0x00FFFFFF has non-zero alpha, so even alpha 1 sets the bit. Sprite pixels
    // beyond a smaller bitmap stay clear.
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if (bm.At(x, y) > 0x00FFFFFFu) to[static_cast<size_t>(y) * bpr + (x >> 3)] |= static_cast<uint8_t>(0x80 >> (x & 7));
  } else if (maskKind == kMaskEllipse || maskKind == kMaskDiamond) {
    const float l = bbox.left, t = bbox.top, r = bbox.right, b = bbox.bottom;
    const float cx = (l + r) * 0.5f, cy = (t + b) * 0.5f;
    // Box edges are inclusive pixel indices, hence the extra half. A box from 0 to 9 has centre
    // 4.5 and radius 5, which keeps pixel 0 at -0.9; a one-pixel box gets radius 0.5 instead of
    // zero.
    const float rx = static_cast<float>(static_cast<double>(cx) - l + 0.5);
    const float ry = static_cast<float>(static_cast<double>(cy) - t + 0.5);
    if (rx > 0 && ry > 0) {
      for (int y = static_cast<int>(t); y <= static_cast<int>(b); ++y) {
        for (int x = static_cast<int>(l); x <= static_cast<int>(r); ++x) {
          const float dx = (x - cx) / rx, dy = (y - cy) / ry;
          const bool in = maskKind == kMaskEllipse ? dx * dx + dy * dy < 1 : std::fabs(dx) + std::fabs(dy) < 1;
          // SetBBox stores a manual box unclamped, so pixels outside the sprite are dropped before
          // they could write past the buffer.
          if (!in || x < 0 || y < 0 || x >= width || y >= height) continue;
          to[static_cast<size_t>(y) * bpr + (x >> 3)] |= static_cast<uint8_t>(0x80 >> (x & 7));
        }
      }
    }
  }
  if (from)
    for (size_t i = 0; i < size; ++i) to[i] |= from[i];
}

void CSprite::FreeMasks() { runtimeMasks.clear(); }

// Old run-time masks go first, so a rectangle request ends with none and GetMaskData falls back to
// the archive's, if there are any.
void CSprite::SetCollisionMask(bool separate, int mode, SpriteRect box, int maskKind, uint32_t tolerance) {
  if (kind != kSpriteBitmap) return;
  FreeMasks();
  if (!frames.empty() && ownedEntries.empty()) return;  // archive frames not duplicated
  bboxMode = mode;
  if (mode == kBBoxFull) {
    bbox = SpriteRect{0, 0, static_cast<float>(width - 1), static_cast<float>(height - 1)};
  } else if (mode == kBBoxManual) {
    auto clampTo = [](float v, int limit) { return v < 0 ? 0.0f : (v > limit ? static_cast<float>(limit) : v); };
    bbox = SpriteRect{clampTo(box.left, width - 1), clampTo(box.top, height - 1), clampTo(box.right, width - 1),
                      clampTo(box.bottom, height - 1)};
  } else {
    // The limits start inverted so that the first qualifying pixel sets all four. If none
    // qualifies, r stays below l and the box becomes the default one.
    float l = 3.4028235e38f, t = 3.4028235e38f, r = -3.4028235e38f, b = -3.4028235e38f;
    for (size_t i = 0; i < bitmaps.size(); ++i) {
      const SpriteBitmap& bm = bitmaps[i];
      // One pass gathers two extents: the box spans all frames and obeys the tolerance, while
      // these limits belong to one frame and count any non-zero alpha.
      int minX = bm.width, minY = bm.height, maxX = -1, maxY = -1;
      for (int y = 0; y < bm.height; ++y) {
        for (int x = 0; x < bm.width; ++x) {
          const uint32_t p = bm.At(x, y);
          if ((p & 0xFF000000u) > tolerance) {
            l = std::min(l, static_cast<float>(x)), r = std::max(r, static_cast<float>(x));
            t = std::min(t, static_cast<float>(y)), b = std::max(b, static_cast<float>(y));
          }
          if (p >> 24) minX = std::min(minX, x), maxX = std::max(maxX, x), minY = std::min(minY, y), maxY = std::max(maxY, y);
        }
      }
      if (i < ownedEntries.size()) {
        TexturePageEntry* e = ownedEntries[i].get();
        if (maxX >= 0) {
          e->sourceX = static_cast<int16_t>(e->sourceX + minX);
          e->sourceY = static_cast<int16_t>(e->sourceY + minY);
          e->targetX = static_cast<int16_t>(minX);
          e->targetY = static_cast<int16_t>(minY);
          // Both end columns are kept, hence the plus one: columns 3 to 12 give a width of 10.
          e->sourceWidth = e->targetWidth = static_cast<int16_t>(maxX - minX + 1);
          e->sourceHeight = e->targetHeight = static_cast<int16_t>(maxY - minY + 1);
        } else {
          e->targetX = e->targetY = 0;
          e->targetWidth = e->targetHeight = 1;
        }
      }
    }
    bbox = (r < l || bitmaps.empty()) ? SpriteRect{} : SpriteRect{l, t, r, b};
  }
  if (maskKind == kMaskRectangle) return;
  const size_t size = static_cast<size_t>(RowBytes(width)) * height;
  runtimeMasks.resize(frameCount > 0 ? frameCount : 0);
  for (int i = 0; i < static_cast<int>(runtimeMasks.size()); ++i) {
    runtimeMasks[i].size = static_cast<int32_t>(size);
    runtimeMasks[i].bits = std::make_unique<uint8_t[]>(size);
    static const SpriteBitmap kEmpty;
    const SpriteBitmap& bm = i < static_cast<int>(bitmaps.size()) ? bitmaps[i] : kEmpty;
    const uint8_t* from = (!separate && i > 0) ? runtimeMasks[0].bits.get() : nullptr;
    BuildFrameMask(from, runtimeMasks[i].bits.get(), bm, maskKind);
  }
}

// Only precise masks are made here, one per frame from that frame's pixels, so bbox plays no part.
void CSprite::CreateMasks() {
  FreeMasks();
  if (!precise || !transparent || frameCount <= 0 || kind != kSpriteBitmap) return;
  // Frames without owned entries still belong to the archive, and so do their masks.
  if (!frames.empty() && ownedEntries.empty()) return;
  const size_t size = static_cast<size_t>(RowBytes(width)) * height;
  runtimeMasks.resize(frameCount);
  for (int i = 0; i < frameCount; ++i) {
    runtimeMasks[i].size = static_cast<int32_t>(size);
    runtimeMasks[i].bits = std::make_unique<uint8_t[]>(size);
    static const SpriteBitmap kEmpty;
    BuildFrameMask(nullptr, runtimeMasks[i].bits.get(), i < static_cast<int>(bitmaps.size()) ? bitmaps[i] : kEmpty,
                   kMaskPrecise);
  }
}

void CSprite::ComputeBBox() {
  ComputeCullRadius();
  if (bboxMode == kBBoxManual) return;
  if (!transparent || bboxMode == kBBoxFull)
    bbox = SpriteRect{0, 0, static_cast<float>(width - 1), static_cast<float>(height - 1)};
  if (frameCount <= 0) {
    bbox = SpriteRect{};
    return;
  }
  if (bboxMode != kBBoxAutomatic) return;
  // Frames that live only on texture pages (archive sprites) are read back for the while;
  // frames that cannot be read keep the box there is.
  const bool readBack = bitmaps.empty();
  // A failed read leaves bitmaps empty, so there is nothing to undo.
  if (readBack && !GenerateBitmapData()) return;
  // Starting from the opposite edges lets the first opaque pixel pull in every side.
  float l = static_cast<float>(width - 1), t = static_cast<float>(height - 1), r = 0, b = 0;
  for (const SpriteBitmap& bm : bitmaps) {
    for (int y = 0; y < bm.height; ++y)
      for (int x = 0; x < bm.width; ++x)
        if (bm.Opaque(x, y)) {
          l = std::min(l, static_cast<float>(x)), r = std::max(r, static_cast<float>(x));
          t = std::min(t, static_cast<float>(y)), b = std::max(b, static_cast<float>(y));
        }
  }
  bbox = SpriteRect{l, t, r, b};
  // Merge takes non-empty bitmaps as the sign of a duplicated sprite, so pixels read only for this
  // scan must not stay.
  if (readBack) bitmaps.clear();
}

void CSprite::SetBBox(SpriteRect box) {
  if (bboxMode == kBBoxManual) bbox = box;
}

// Switching to manual keeps the current box as the starting point, since ComputeBBox returns early
// there. Masks are not rebuilt.
void CSprite::SetBBoxMode(int mode) {
  if (mode < 0 || mode > 2 || mode == bboxMode) return;
  bboxMode = mode;
  ComputeBBox();
}
