// Writes textures to PNG files for tests and for looking at frames. The file is written to
// a temporary name first and renamed into place, so it exists whole or not at all.
// Depends on: libpng, Host_GraphicsInternal.h.
#include <png.h>

#include <cstdio>

#include "Host/Graphics/Host_GraphicsInternal.h"

namespace hostgfx {

// Turns one mip level into tightly packed RGBA bytes, row by row from the top, whatever the
// texture's format; a null texture or a level out of range gives an empty vector.
// Graphics_WritePNG passes these bytes to libpng.
std::vector<uint8_t> Graphics_ReadRGBA8(const Texture2D* t, uint32_t mip) {
  std::vector<uint8_t> out;
  if (!t || mip >= t->desc.MipLevels) return out;
  uint32_t w = t->MipWidth(mip), h = t->MipHeight(mip), bpp = FormatBytes(t->desc.format);
  // Widened before multiplying: 32768 x 32768 x 4 is 2^32, which would wrap to 0 in 32 bits.
  out.resize(static_cast<size_t>(w) * h * 4);
  const uint8_t* p = t->Pixels(mip);
  for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i) {
    float c[4];
    DecodeTexel(t->desc.format, p + i * bpp, c);
    // Repeats the first channel in green and blue, so depth shows as grey.
    if (t->desc.format == Format::D24_UNORM_S8_UINT) c[1] = c[2] = c[0];
    for (int k = 0; k < 4; ++k) out[i * 4 + k] = FloatToUnorm8(c[k]);
  }
  return out;
}

bool Graphics_WritePNG(const Texture2D* t, const std::string& path) {
  if (!t || path.empty()) {
    Log("Graphics_WritePNG: no texture or no path");
    return false;
  }
  std::vector<uint8_t> rgba = Graphics_ReadRGBA8(t, 0);
  uint32_t w = t->MipWidth(0), h = t->MipHeight(0);
  std::string tmp = path + ".tmp";
  FILE* f = fopen(tmp.c_str(), "wb");
  if (!f) {
    Log("Graphics_WritePNG: cannot open %s for writing", tmp.c_str());
    return false;
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // Volatile because it changes after setjmp; a plain local would be indeterminate after a
  // longjmp.
  volatile bool ok = false;
  // With no error handlers given, a libpng error jumps back here with a nonzero value, skipping to
  // the cleanup below.
  if (png && info && setjmp(png_jmpbuf(png)) == 0) {
    png_init_io(png, f);
    png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (uint32_t y = 0; y < h; ++y) png_write_row(png, rgba.data() + static_cast<size_t>(y) * w * 4);
    png_write_end(png, nullptr);
    ok = true;
  }
  if (png) png_destroy_write_struct(&png, info ? &info : nullptr);
  // Closing flushes buffered bytes, so a full disk may only show here, before the rename.
  if (fclose(f) != 0) ok = false;
  if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
    remove(tmp.c_str());
    Log("Graphics_WritePNG: writing %s failed", path.c_str());
    return false;
  }
  return true;
}

}  // namespace hostgfx
