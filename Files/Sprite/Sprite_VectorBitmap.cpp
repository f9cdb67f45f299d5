// Embedded bitmaps of vector data: JPEG (with separate tables or a zlib alpha plane), PNG,
// GIF, palette-indexed and 32-bit images decoded into texture pages.
#include <cstdio>
#include <cstring>

#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/Image/Image_Decode.h"
#include "Files/Sprite/Sprite_Vector.h"
#include "Files/Support/Support_Stream.h"
#include "Platform/MemoryManager.h"

namespace {

// Image sizes beyond the texture limit are damage, not images.
constexpr int kMaxSide = 16384;

// The common form the decoders below leave an image in, width x height pixels row by row, so that
// one texture call serves all kinds.
struct Pixels {
  std::vector<uint32_t> px;   // 0xAABBGGRR
  int width = 0, height = 0;
};

// Takes over px and frees it on each path; a null px means the decoder failed. The sides are
// tested before the copy because a negative one would become a huge size.
bool TakeDecoded(uint8_t* px, int w, int h, Pixels* out) {
  if (!px) return false;
  if (w <= 0 || h <= 0) {
    MemoryManager::Free(px);
    return false;
  }
  out->width = w, out->height = h;
  out->px.resize(static_cast<size_t>(w) * h);
  std::memcpy(out->px.data(), px, out->px.size() * 4);
  MemoryManager::Free(px);
  return true;
}

bool Jpeg(const uint8_t* data, uint32_t size, Pixels* out, std::string* failure) {
  int w = 0, h = 0;
  std::string why;
  // Loading must not raise: a bad image only loses its texture.
  uint8_t* px = ReadJPEG_NoRaise(data, size, &w, &h, &why);
  // TakeDecoded has already freed px when it refuses the size, so there is nothing to release
  // here.
  if (!TakeDecoded(px, w, h, out)) {
    *failure = "JPEG does not decode" + (why.empty() ? std::string() : ": " + why);
    return false;
  }
  return true;
}

// Tables in front of the image. Both usually come as whole streams, so the tables' end marker
// and the image's start marker between them are dropped, leaving one stream.
std::vector<uint8_t> JoinTables(const uint8_t* tables, uint32_t tableSize, const uint8_t* data, uint32_t size) {
  std::vector<uint8_t> joined(tables, tables + tableSize);
  // FF D9 ends a JPEG stream and FF D8 starts one. Left in place, the end marker would stop
  // decoding before the image data.
  if (joined.size() >= 2 && joined[joined.size() - 2] == 0xFF && joined.back() == 0xD9) joined.resize(joined.size() - 2);
  uint32_t skip = 0;
  // Without tables the image keeps its own start marker, the only one the stream then has.
  if (!joined.empty() && size >= 2 && data[0] == 0xFF && data[1] == 0xD8) skip = 2;
  joined.insert(joined.end(), data + skip, data + size);
  return joined;
}

// Runs after Jpeg has filled the image, as its pixel count sets how many alpha bytes are needed.
bool AlphaPlane(const uint8_t* alpha, uint32_t alphaSize, Pixels* image, std::string* failure) {
  CStream source(0), plane(0);
  source.Borrow(alpha, alphaSize);
  // The plane's length is where inflating left the cursor; a plane far longer than its image
  // is refused before it is all inflated.
  const int64_t pixels = static_cast<int64_t>(image->px.size());
  // A 64 x 64 image needs 4096 bytes and passes 69632 as the limit. A somewhat longer plane is
  // accepted and its surplus ignored; a shorter one fails, since the loop below reads one byte per
  // pixel.
  if (source.Inflate(&plane, pixels + 65536) != 0 || plane.m_position < pixels) {
    *failure = "alpha plane does not inflate to one byte per pixel";
    return false;
  }
  for (size_t i = 0; i < image->px.size(); ++i) image->px[i] = (image->px[i] & 0x00FFFFFFu) | uint32_t(plane.m_data[i]) << 24;
  return true;
}

bool Palette(int w, int h, const uint8_t* data, uint32_t size, const uint8_t* table, uint32_t tableSize, Pixels* out,
             std::string* failure) {
  // A row of 5 indices takes 8 bytes. The data must cover the padding of the last row too.
  const uint64_t stride = (static_cast<uint64_t>(w) + 3) & ~uint64_t{3};
  if (stride * h > size) {
    *failure = "palette indices shorter than the image";
    return false;
  }
  // Bytes after the last whole entry are ignored.
  const uint32_t entries = tableSize / 4;
  out->width = w, out->height = h;
  out->px.resize(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t i = data[y * stride + x];
      uint32_t c = 0;   // an index past the table is clear
      if (i < entries) std::memcpy(&c, table + 4u * i, 4);
      out->px[static_cast<size_t>(y) * w + x] = c;
    }
  return true;
}

bool Raw32(int w, int h, const uint8_t* data, uint32_t size, Pixels* out, std::string* failure) {
  // The caller limits both sides to kMaxSide, so there are at most 2^28 pixels.
  const uint64_t n = static_cast<uint64_t>(w) * h;
  if (n * 4 > size) {
    *failure = "pixel data shorter than the image";
    return false;
  }
  out->width = w, out->height = h;
  out->px.resize(n);
  for (uint64_t i = 0; i < n; ++i) {
    const uint8_t* b = data + 4 * i;
    // Stored blue, green, red, alpha: the hex bytes 10 20 30 FF become 0xFF102030.
    out->px[i] = uint32_t(b[3]) << 24 | uint32_t(b[0]) << 16 | uint32_t(b[1]) << 8 | b[2];
  }
  return true;
}

}  // namespace

// Decodes into an Pixels image first and touches the item only when that worked. The width and
// height passed in count for kinds 5 to 9 alone; JPEG, PNG and GIF bring their own size. True does
// not promise a page: a kind without an image returns true and leaves the page as it was.
bool VectorFill_LoadBitmap(VectorItem* bitmap, int kind, int width, int height, const uint8_t* data,
                           uint32_t dataSize, const uint8_t* alpha, uint32_t alphaSize, const uint8_t* table,
                           uint32_t tableSize, std::string* failure) {
  Pixels image;
  bool ok = false;
  // Tested before Palette and Raw32, which size their buffers from these numbers.
  const bool sized = width > 0 && height > 0 && width <= kMaxSide && height <= kMaxSide;
  switch (kind) {
    case 0: {
      const std::vector<uint8_t> joined = JoinTables(table, tableSize, data, dataSize);
      ok = Jpeg(joined.data(), static_cast<uint32_t>(joined.size()), &image, failure);
      break;
    }
    case 1: ok = Jpeg(data, dataSize, &image, failure); break;
    // The && matters: the alpha plane is applied only to an image that decoded.
    case 2: ok = Jpeg(data, dataSize, &image, failure) && AlphaPlane(alpha, alphaSize, &image, failure); break;
    case 3: {
      int w = 0, h = 0;
      uint8_t* px = ReadPNG_Decode(data, dataSize, &w, &h, false);
      ok = TakeDecoded(px, w, h, &image);
      if (!ok) *failure = "PNG does not decode";
      break;
    }
    case 4: {
      int w = 0, h = 0;
      uint8_t* px = ReadGIF(data, dataSize, &w, &h, -1, false);
      ok = TakeDecoded(px, w, h, &image);
      if (!ok) *failure = "GIF does not decode";
      break;
    }
    case 5:
    case 8:
      ok = sized ? Palette(width, height, data, dataSize, table, tableSize, &image, failure)
                 : (*failure = "bad image size", false);
      break;
    case 6:
    case 7:
    case 9:
      ok = sized ? Raw32(width, height, data, dataSize, &image, failure) : (*failure = "bad image size", false);
      break;
    default:
      return true;   // kinds above 9 carry no image
  }
  if (!ok) return false;
  bitmap->page = GR_Texture_CreateFromPixels(image.width, image.height, image.px.data(),
                                             static_cast<uint32_t>(image.px.size() * 4));
  // Set even if no page could be made, so page, not the size, tells whether there is a texture.
  bitmap->width = image.width;
  bitmap->height = image.height;
  if (bitmap->page < 0) *failure = "no texture could be made";
  return bitmap->page >= 0;
}

void Vector_MakeBitmapTextures(VectorData* d, std::vector<std::string>* failures) {
  for (size_t i = 0; i < d->items.size(); ++i) {
    VectorItem& item = d->items[i];
    // Items without encoded bytes, such as those of version 8 blocks, are passed over with no
    // failure line.
    if (item.kind != 2 || item.encoded.empty() || item.page >= 0) continue;
    const uint8_t* p = item.encoded.data();
    const uint32_t a = item.sizes[0], b = item.sizes[1], c = item.sizes[2];
    // Kind 0 takes the block's JPEG tables; palettes take the third data.
    const bool tables = item.bitmapType == 0;
    // encoded holds the three parts back to back: with sizes 100, 20 and 8 the alpha starts at
    // byte 100 and the palette at 120.
    const uint8_t* table = tables ? d->jpegTables.data() : p + a + b;
    const uint32_t tableSize = tables ? static_cast<uint32_t>(d->jpegTables.size()) : c;
    std::string why;
    if (!VectorFill_LoadBitmap(&item, item.bitmapType, item.width, item.height, p, a, p + a, b, table, tableSize,
                               &why)) {
      char line[200];
      // A reason too long for the buffer is cut off by snprintf.
      std::snprintf(line, sizeof line, "bitmap item %zu (id %d, kind %d): %s", i, item.id, item.bitmapType, why.c_str());
      failures->push_back(line);
    }
    // Dropped after a failure as well, so a later call does not try the bitmap again or report it
    // twice.
    item.encoded.clear();
    item.encoded.shrink_to_fit();
  }
}
