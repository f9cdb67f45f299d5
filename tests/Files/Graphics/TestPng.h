// PNG encoding for the graphics tests: pixels of a colour type and depth, or one colour.
#pragma once
#include <png.h>

#include <cstdint>
#include <vector>

namespace gfxtest {

inline void AppendBytes(png_structp png, png_bytep data, png_size_t n) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + n);
}
inline void NoFlush(png_structp) {}

// Encodes pixels (channels per pixel by colour type, bit depth 8 or 16) as a PNG.
inline std::vector<uint8_t> EncodePng(int w, int h, int colourType, int depth, const std::vector<uint8_t>& px) {
  std::vector<uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(png, &out, AppendBytes, NoFlush);
  png_set_IHDR(png, info, w, h, depth, colourType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  const size_t row = px.size() / h;
  for (int y = 0; y < h; ++y) png_write_row(png, const_cast<png_bytep>(px.data() + row * y));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// A w x h RGBA PNG of one colour (0xAABBGGRR).
inline std::vector<uint8_t> SolidPng(int w, int h, uint32_t rgba) {
  std::vector<uint8_t> px;
  for (int i = 0; i < w * h; ++i)
    for (int c = 0; c < 4; ++c) px.push_back(static_cast<uint8_t>(rgba >> (8 * c)));
  return EncodePng(w, h, PNG_COLOR_TYPE_RGBA, 8, px);
}

}  // namespace gfxtest
