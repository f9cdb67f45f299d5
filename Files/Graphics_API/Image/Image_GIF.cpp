// GIF decoding over giflib from memory: the first image placed in its logical screen.
#include <gif_lib.h>

#include <cstring>

#include "Files/Base/Console.h"
#include "Files/Graphics_API/Image/Image_Decode.h"
#include "Platform/MemoryManager.h"

namespace {
// Decodes the first image of a GIF into RGBA pixels the size of the logical screen. Open connects
// giflib to a GifSource, a cursor over the caller's bytes that ReadFromMemory advances. ReadGIF
// lets giflib unpack the file, looks up each colour index, closes the file and then optionally
// runs Bleed. ReadGIF_GetSize stops after opening, since the screen size is known by then.
constexpr uint64_t kMaxPixels = 16384ull * 16384ull;

struct GifSource {
  const uint8_t* data;
  uint32_t size;
  uint32_t pos;
};

// Refuses any read that would pass the end of the data.
int ReadFromMemory(GifFileType* gif, GifByteType* out, int n) {
  auto* s = static_cast<GifSource*>(gif->UserData);
  // Subtracting keeps the test free of overflow because pos never exceeds size. With size 10 and
  // pos 8, a request for 3 bytes returns 0, which giflib treats as a read error.
  if (n < 0 || static_cast<uint32_t>(n) > s->size - s->pos) return 0;
  std::memcpy(out, s->data + s->pos, static_cast<size_t>(n));
  s->pos += static_cast<uint32_t>(n);
  return n;
}

// giflib keeps src as its UserData, so src must outlive the returned handle.
GifFileType* Open(const uint8_t* data, uint32_t size, GifSource* src) {
  *src = GifSource{data, size, 0};
  int err = 0;
  return data ? DGifOpen(src, ReadFromMemory, &err) : nullptr;
}

// Only colour is written and alpha stays 0, so a filled pixel never serves as a source for a later
// one and the scan order does not affect the result. Two opaque neighbours with red 100 and 201
// give 301 / 2 = 150.
void Bleed(uint8_t* px, int w, int h) {
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = px + (static_cast<size_t>(y) * w + x) * 4;
      if (p[3] != 0) continue;
      int sum[3] = {0, 0, 0}, n = 0;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          const int nx = x + dx, ny = y + dy;
          if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
          const uint8_t* q = px + (static_cast<size_t>(ny) * w + nx) * 4;
          if (q[3] == 0) continue;
          for (int c = 0; c < 3; ++c) sum[c] += q[c];
          ++n;
        }
      // With no opaque neighbour the pixel keeps its colour, which also avoids dividing by zero.
      if (n)
        for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>(sum[c] / n);
    }
}
}  // namespace

bool ReadGIF_GetSize(const uint8_t* data, uint32_t size, int* width, int* height) {
  GifSource src;
  GifFileType* gif = Open(data, size, &src);
  if (!gif) return false;
  *width = gif->SWidth;
  *height = gif->SHeight;
  int err = 0;
  DGifCloseFile(gif, &err);
  return true;
}

uint8_t* ReadGIF(const uint8_t* data, uint32_t size, int* width, int* height, int, bool bleed) {
  GifSource src;
  GifFileType* gif = Open(data, size, &src);
  int err = 0;
  if (!gif || DGifSlurp(gif) != GIF_OK || gif->ImageCount < 1 || gif->SWidth < 1 || gif->SHeight < 1 ||
      static_cast<uint64_t>(gif->SWidth) * gif->SHeight > kMaxPixels) {
    if (gif) DGifCloseFile(gif, &err);
    DebugConsoleOutput("ReadGIF :: a GIF error occured\n");
    return nullptr;
  }
  const SavedImage& image = gif->SavedImages[0];
  // No colour index equals -1, so without a transparent entry every drawn pixel is opaque.
  int transparent = -1;
  for (int i = 0; i < image.ExtensionBlockCount; ++i) {
    const ExtensionBlock& b = image.ExtensionBlocks[i];
    // In a graphic control extension (0xF9), bit 0 of the first byte says that the fourth holds
    // the transparent index.
    if (b.Function == 0xF9 && b.ByteCount == 4 && (b.Bytes[0] & 1)) transparent = b.Bytes[3];
  }
  const int w = gif->SWidth, h = gif->SHeight;
  auto* px = static_cast<uint8_t*>(MemoryManager::Alloc(static_cast<uint64_t>(w) * h * 4, __FILE__, __LINE__, true));
  const ColorMapObject* map = gif->SColorMap ? gif->SColorMap : image.ImageDesc.ColorMap;
  if (map) {
    // The image sits at its own place in the screen; outside it, and for indices past the
    // colour map, pixels stay transparent.
    const GifImageDesc& d = image.ImageDesc;
    for (int y = 0; y < d.Height; ++y) {
      const int sy = d.Top + y;
      if (sy < 0 || sy >= h) continue;
      for (int x = 0; x < d.Width; ++x) {
        const int sx = d.Left + x;
        if (sx < 0 || sx >= w) continue;
        const int index = image.RasterBits[static_cast<size_t>(y) * d.Width + x];
        if (index >= map->ColorCount) continue;
        // Source rows are d.Width wide, target rows w wide. For w 10, Left 3 and Top 2, image
        // pixel (1, 1) lands at (4, 3), byte (3 * 10 + 4) * 4 = 136.
        uint8_t* p = px + (static_cast<size_t>(sy) * w + sx) * 4;
        p[0] = map->Colors[index].Red;
        p[1] = map->Colors[index].Green;
        p[2] = map->Colors[index].Blue;
        p[3] = index == transparent ? 0 : 255;
      }
    }
  }
  // Closing frees the raster and colour maps, so it must follow the copy loop.
  DGifCloseFile(gif, &err);
  if (bleed) Bleed(px, w, h);
  *width = w;
  *height = h;
  return px;
}
