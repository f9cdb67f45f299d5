// PNG decoding over libpng from memory, the halving used for the global texture scale, and
// the readers the texture records use by default.
#include <png.h>

#include <atomic>
#include <csetjmp>
#include <cstring>

#include "Files/Base/Console.h"
#include "Files/Graphics_API/Image/Image_Decode.h"
#include "Files/Graphics_API/WinMetro/Graphics_ImageSeam.h"
#include "Platform/MemoryManager.h"

namespace {
std::atomic<int> s_globalScale{1};
constexpr uint64_t kMaxPixels = 16384ull * 16384ull * 2;

struct MemoryReader {
  const uint8_t* data;
  uint32_t size;
  uint32_t pos;
};

// Copies the requested bytes; a read past the end is an error, never a short copy.
void ReadFromMemory(png_structp png, png_bytep out, png_size_t n) {
  auto* r = static_cast<MemoryReader*>(png_get_io_ptr(png));
  if (n > r->size - r->pos) png_error(png, "PNG data ends early");
  std::memcpy(out, r->data + r->pos, n);
  r->pos += static_cast<uint32_t>(n);
}

// libpng's own messages stay quiet: a failure is reported once, by the reader.
[[noreturn]] void Fail(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void Warn(png_structp, png_const_charp) {}

// One decode: its own libpng structures and its own result (no slot shared between calls).
// Returns the pixels (or, for a header read, a non-null marker is not needed: info only).
bool ReadPNG(const uint8_t* data, uint32_t size, bool full, int* width, int* height, uint8_t** pixels) {
  *width = *height = -1;
  if (pixels) *pixels = nullptr;
  if (!data || size < 8 || png_sig_cmp(data, 0, 8) != 0) {
    DebugConsoleOutput("Not a PNG\n");
    DebugConsoleOutput("ReadPNG :: a PNG error occured\n");
    return false;
  }
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, Fail, Warn);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    DebugConsoleOutput("ReadPNG :: a PNG error occured\n");
    return false;
  }
  MemoryReader reader{data, size, 8};
  uint8_t* volatile out = nullptr;
  png_bytep* volatile rows = nullptr;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    MemoryManager::Free(out);
    MemoryManager::Free(rows);
    DebugConsoleOutput("ReadPNG :: a PNG error occured\n");
    return false;
  }
  png_set_read_fn(png, &reader, ReadFromMemory);
  png_set_sig_bytes(png, 8);
  png_read_info(png, info);
  const uint32_t w = png_get_image_width(png, info), h = png_get_image_height(png, info);
  const int type = png_get_color_type(png, info);
  // The filtered rows as stored (before any expansion): one filter byte per row.
  const uint64_t rawBytes =
      ((static_cast<uint64_t>(w) * png_get_bit_depth(png, info) * png_get_channels(png, info) + 7) / 8 + 1) * h;
  png_set_strip_16(png);
  if (type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (type == PNG_COLOR_TYPE_GRAY && png_get_bit_depth(png, info) < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  else if (!(type & PNG_COLOR_MASK_ALPHA)) png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  if (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (full) {
    const size_t rowBytes = png_get_rowbytes(png, info);
    // Deflate packs at most 1032 bytes into one: rows that the data could never hold are
    // refused before the image is allocated.
    if (rowBytes != static_cast<size_t>(w) * 4 || static_cast<uint64_t>(w) * h > kMaxPixels ||
        rawBytes > static_cast<uint64_t>(size) * 1032)
      png_error(png, "unsupported layout");
    out = static_cast<uint8_t*>(MemoryManager::Alloc(static_cast<uint64_t>(w) * h * 4, __FILE__, __LINE__, false));
    rows = static_cast<png_bytep*>(MemoryManager::Alloc(sizeof(png_bytep) * h, __FILE__, __LINE__, false));
    for (uint32_t y = 0; y < h; ++y) rows[y] = out + static_cast<size_t>(y) * w * 4;
    png_read_image(png, rows);
    MemoryManager::Free(rows);
    rows = nullptr;
    *pixels = out;
  }
  png_destroy_read_struct(&png, &info, nullptr);
  *width = static_cast<int>(w);
  *height = static_cast<int>(h);
  return true;
}

}  // namespace

bool ImageReader_Size(ImageKind kind, const uint8_t* data, uint32_t size, int* width, int* height) {
  switch (kind) {
    case ImageKind::Png: return ReadPNG_GetSize(data, size, width, height);
    case ImageKind::Qoi: return ReadQOI_GetSize(data, size, width, height);
    case ImageKind::Gif: return ReadGIF_GetSize(data, size, width, height);
    case ImageKind::Jpeg: return ReadJPEG_GetSize(data, size, width, height);
    default:
      DebugConsoleOutput("No reader for this image kind: the image keeps the size 1 x 1\n");
      return false;
  }
}

uint8_t* ImageReader_Decode(ImageKind kind, const uint8_t* data, uint32_t size, bool allowDownscale, int* width,
                      int* height) {
  switch (kind) {
    case ImageKind::Png: return ReadPNG_Decode(data, size, width, height, allowDownscale);
    case ImageKind::Qoi: return ReadQOI(data, size, width, height);
    case ImageKind::Gif: return ReadGIF(data, size, width, height, 0, false);
    case ImageKind::Jpeg: return ReadJPEG(data, size, width, height);
    default:
      DebugConsoleOutput("No reader for this image kind: the texture is made without contents\n");
      return nullptr;
  }
}

uint8_t* ReadPNG_Decode(const uint8_t* data, uint32_t size, int* width, int* height, bool allowDownscale) {
  uint8_t* px = nullptr;
  if (!ReadPNG(data, size, true, width, height, &px)) return nullptr;
  if (allowDownscale) {
    for (int f = s_globalScale.load(); f >= 2 && *width >= 2 && *height >= 2; f /= 2) Image_HalveRGBA(px, width, height);
  }
  return px;
}

bool ReadPNG_GetSize(const uint8_t* data, uint32_t size, int* width, int* height) {
  return ReadPNG(data, size, false, width, height, nullptr);
}

void Image_SetGlobalTextureScale(int scale) { s_globalScale = scale; }
int Image_GetGlobalTextureScale() { return s_globalScale; }

void Image_HalveRGBA(uint8_t* px, int* width, int* height) {
  const int ow = *width, oh = *height, nw = ow / 2, nh = oh / 2;
  const uint32_t stepX = static_cast<uint32_t>((static_cast<uint64_t>(ow) << 16) / nw);
  const uint32_t stepY = static_cast<uint32_t>((static_cast<uint64_t>(oh) << 16) / nh);
  for (int y = 0; y < nh; ++y) {
    const int sy = static_cast<int>((static_cast<uint64_t>(y) * stepY) >> 16);
    for (int x = 0; x < nw; ++x) {
      const int sx = static_cast<int>((static_cast<uint64_t>(x) * stepX) >> 16);
      const uint8_t* a = px + (static_cast<size_t>(sy) * ow + sx) * 4;
      const uint8_t* b = a + static_cast<size_t>(ow) * 4;
      uint8_t mean[4];
      for (int c = 0; c < 4; ++c) mean[c] = static_cast<uint8_t>((a[c] + a[4 + c] + b[c] + b[4 + c]) / 4);
      // Writing at or before the place read keeps the in-place walk safe.
      std::memcpy(px + (static_cast<size_t>(y) * nw + x) * 4, mean, 4);
    }
  }
  *width = nw;
  *height = nh;
}
