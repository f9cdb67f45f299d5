// Run-time sprite changes: frames read back from pages, frames appended, merges, alpha taken
// from another sprite, and the rebuild of pages, entries, box and masks that ends each one.
#include <algorithm>
#include <cstring>

#include "Files/Base/Error.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TexturePages.h"
#include "Files/Graphics_API/WinMetro/Graphics_PixelsM.h"
#include "Files/Graphics_API/WinMetro/TexturesM.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Platform/MemoryManager.h"

// Edits sprites through their CPU-side bitmaps and then rebuilds the device side from them.
// Appending, merging and taking alpha all change the bitmaps first and finish in
// RebuildFromBitmaps, which renews the frame pages and, unless told otherwise, the box and masks.
// GenerateBitmapData goes the other way and fills the bitmaps from texture pages. Frames of one
// sprite share a size, so incoming bitmaps are resized before they are stored.
void SpriteBitmap::Resize(int newWidth, int newHeight) {
  if (newWidth <= 0 || newHeight <= 0 || (newWidth == width && newHeight == height) || pixels.empty()) return;
  std::vector<uint32_t> out(static_cast<size_t>(newWidth) * newHeight);
  // Nearest-pixel sampling: going from 4 to 6 columns, x = 5 reads column 5 * 4 / 6 = 3. At still
  // needs the old size and pixels, so the members change only after the loop.
  for (int y = 0; y < newHeight; ++y)
    for (int x = 0; x < newWidth; ++x)
      out[static_cast<size_t>(y) * newWidth + x] = At(x * width / newWidth, y * height / newHeight);
  pixels = std::move(out);
  width = newWidth;
  height = newHeight;
}

// The bottom-left pixel names the key colour. Alpha is ignored in the match, so every pixel of
// that colour is cleared wherever it lies.
void SpriteBitmap::ClearBackground(bool smooth) {
  if (pixels.empty()) return;
  const uint32_t key = At(0, height - 1) & 0xFFFFFFu;
  for (uint32_t& p : pixels)
    if ((p & 0xFFFFFFu) == key) p &= 0xFFFFFFu;
  // Cleared pixels take an opaque neighbour's colour (left, right, above, below), so that
  // filtering at the edges does not bleed the key colour in.
  auto at = [this](int x, int y) -> uint32_t& { return pixels[static_cast<size_t>(y) * width + x]; };
  // A recoloured pixel keeps alpha 0 and so never counts as an opaque neighbour. The colour
  // therefore spreads one pixel only, whatever the scan order.
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      uint32_t& p = at(x, y);
      if (p >> 24) continue;
      const int nx[4] = {x - 1, x + 1, x, x}, ny[4] = {y, y, y - 1, y + 1};
      for (int k = 0; k < 4; ++k) {
        if (nx[k] < 0 || ny[k] < 0 || nx[k] >= width || ny[k] >= height || !(at(nx[k], ny[k]) >> 24)) continue;
        p = at(nx[k], ny[k]) & 0xFFFFFFu;
        break;
      }
    }
  if (!smooth) return;
  // Edge smoothing: each transparent pixel takes 32 of alpha from every pixel of its 3 x 3
  // block that has at least that much.
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // Losses add up: a pixel of alpha 255 beside three transparent ones ends at 255 - 96 = 159.
      // The edit is in place, so a pixel brought to 0 before its turn counts as transparent when
      // reached.
      if (at(x, y) >> 24) continue;
      for (int by = std::max(0, y - 1); by <= std::min(height - 1, y + 1); ++by)
        for (int bx = std::max(0, x - 1); bx <= std::min(width - 1, x + 1); ++bx) {
          uint32_t& q = at(bx, by);
          const uint32_t a = q >> 24;
          if (a >= 32) q = ((a - 32) << 24) | (q & 0xFFFFFFu);
        }
    }
}

// The bitmaps decide the frame count. Archive masks are dropped with the run-time ones because
// they describe the earlier frames, and GetMaskData would otherwise fall back to them.
void CSprite::RebuildFromBitmaps(bool recomputeShape) {
  FreeFramePages();
  frameCount = static_cast<int32_t>(bitmaps.size());
  MakeFramePages();
  if (!recomputeShape) return;
  runtimeMasks.clear();
  archiveMasks = nullptr;
  archiveMaskCount = 0;
  ComputeBBox();
  CreateMasks();
}

// Frames collect in a local list and replace bitmaps only when all have been read, so a failure
// halfway leaves the sprite unchanged.
bool CSprite::GenerateBitmapData() {
  if (kind != kSpriteBitmap || frames.empty()) return false;
  std::vector<SpriteBitmap> read;
  for (const TexturePageEntry* e : frames) {
    TexturePage* page = e ? GR_Texture_Get(e->page, false, false, true, true) : nullptr;
    if (!page || page->borrowed || !page->texture) return false;
    if (page->texture->format != 6) {
      Error_Raise("GenerateBitmapData() - can't use texture with format %s, must be %s",
                  GR_Surface_FormatName(page->texture->format), "surface_rgba8unorm");
      return false;
    }
    uint8_t* px = GR_D3D_GetTexturePixels(page->texture, e->sourceX, e->sourceY, e->sourceWidth, e->sourceHeight);
    if (!px) return false;
    // A page drawn at a reduced scale: whole multiples only, never zero.
    const int f = std::max(1, e->sourceWidth > 0 ? e->targetWidth / e->sourceWidth : 1);
    SpriteBitmap b;
    b.width = std::max(1, e->boundWidth / f);
    b.height = std::max(1, e->boundHeight / f);
    b.pixels.assign(static_cast<size_t>(b.width) * b.height, 0);
    const int tx = e->targetX / f, ty = e->targetY / f;
    for (int y = 0; y < e->sourceHeight && ty + y < b.height; ++y) {
      // The row is cut at the bitmap's right edge so that the copy cannot run into the next row.
      const int n = std::min<int>(e->sourceWidth, b.width - tx);
      if (n > 0 && ty + y >= 0 && tx >= 0)
        std::memcpy(&b.pixels[static_cast<size_t>(ty + y) * b.width + tx], px + static_cast<size_t>(y) * e->sourceWidth * 4,
                    static_cast<size_t>(n) * 4);
    }
    // The pixel buffer is owned here and must be released for each frame.
    MemoryManager::Free(px);
    read.push_back(std::move(b));
  }
  bitmaps = std::move(read);
  return true;
}

// The first bitmap sets the sprite's size; later ones are resized to it.
void CSprite::AddFrameFromBitmap(SpriteBitmap bitmap) {
  if (frameCount <= 0 || bitmaps.empty()) {
    width = bitmap.width;
    height = bitmap.height;
  }
  bitmap.Resize(width, height);
  bitmaps.push_back(std::move(bitmap));
  RebuildFromBitmaps();
}

bool CSprite::Merge(const CSprite& other) {
  if (frameCount <= 0) {
    width = other.width;
    height = other.height;
  }
  if (bitmaps.empty()) {
    Error_Raise("sprite_merge() requires the destination sprite to have been duplicated");
    return false;
  }
  if (other.bitmaps.empty()) {
    Error_Raise("sprite_merge() requires the source sprite to have been duplicated");
    return false;
  }
  // Appending to the vector being walked could reallocate it. With the copy, merging a 3-frame
  // sprite into itself ends at 6 frames.
  const std::vector<SpriteBitmap> copies = other.bitmaps;   // the other may be this sprite
  for (SpriteBitmap b : copies) {
    b.Resize(width, height);
    bitmaps.push_back(std::move(b));
  }
  RebuildFromBitmaps();
  return true;
}

bool CSprite::SetAlphaFromSprite(const CSprite& other) {
  if (other.frameCount <= 0) return false;
  // A sprite counts as owning its frames when it has no page entries at all or made them itself.
  const bool ownsFrames = frames.empty() || !ownedEntries.empty();
  const bool otherOwns = other.frames.empty() || !other.ownedEntries.empty();
  if (!ownsFrames) {
    Error_Raise("sprite_set_alpha_from_sprite() requires the destination sprite to have been duplicated");
    return false;
  }
  if (!otherOwns) {
    Error_Raise("sprite_set_alpha_from_sprite() requires the source sprite to have been duplicated");
    return false;
  }
  if (bitmaps.empty() || other.bitmaps.empty()) return false;
  for (size_t i = 0; i < bitmaps.size(); ++i) {
    SpriteBitmap& b = bitmaps[i];
    // A shorter source repeats: with 2 frames against 5, the order is 0, 1, 0, 1, 0.
    const SpriteBitmap& m = other.bitmaps[i % other.bitmaps.size()];
    // Only the overlap is changed; pixels beyond the smaller bitmap keep their alpha.
    for (int y = 0; y < std::min(b.height, m.height); ++y)
      for (int x = 0; x < std::min(b.width, m.width); ++x) {
        uint8_t* p = reinterpret_cast<uint8_t*>(&b.pixels[static_cast<size_t>(y) * b.width + x]);
        const uint32_t q = m.At(x, y);
        // The source's colour, not its alpha, is the mask. Channels 30, 60 and 90 average to 60,
        // which lowers an alpha of 200 to 60 but leaves 40 alone.
        const uint32_t grey = ((q & 255u) + ((q >> 8) & 255u) + ((q >> 16) & 255u)) / 3;
        p[3] = static_cast<uint8_t>(std::min<uint32_t>(p[3], grey));
      }
  }
  // The box and masks stay as they were.
  RebuildFromBitmaps(false);
  return true;
}
