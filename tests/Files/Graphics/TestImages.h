// GIF and JPEG encoding for the image tests.
#pragma once
#include <gif_lib.h>
#include <cstdio>
#include <jpeglib.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace gfxtest {

inline int AppendGif(GifFileType* gif, const GifByteType* data, int n) {
  static_cast<std::vector<uint8_t>*>(gif->UserData)->insert(
      static_cast<std::vector<uint8_t>*>(gif->UserData)->end(), data, data + n);
  return n;
}

// A 4 x 4 screen with an 8-colour map; the first image (at left, top, of w x h) has the given
// indices and, when transparent >= 0, a control block naming that index.
inline std::vector<uint8_t> EncodeGif(int left, int top, int w, int h, const std::vector<uint8_t>& indices, int transparent) {
  std::vector<uint8_t> out;
  int err = 0;
  GifFileType* gif = EGifOpen(&out, AppendGif, &err);
  GifColorType colours[8];
  for (int i = 0; i < 8; ++i) colours[i] = GifColorType{static_cast<GifByteType>(i * 30), 7, 9};
  ColorMapObject* map = GifMakeMapObject(8, colours);
  EGifPutScreenDesc(gif, 4, 4, 3, 0, map);
  if (transparent >= 0) {
    const GifByteType gce[4] = {1, 0, 0, static_cast<GifByteType>(transparent)};
    EGifPutExtension(gif, 0xF9, 4, gce);
  }
  EGifPutImageDesc(gif, left, top, w, h, false, nullptr);
  for (int y = 0; y < h; ++y) EGifPutLine(gif, const_cast<GifPixelType*>(indices.data() + y * w), w);
  EGifCloseFile(gif, &err);
  GifFreeMapObject(map);
  return out;
}

// With `tables` the quantisation and Huffman tables are written there alone and the image
// goes without them (an abbreviated stream).
inline std::vector<uint8_t> EncodeGreyJpeg(int w, int h, uint8_t grey, std::vector<uint8_t>* tables = nullptr) {
  jpeg_compress_struct c;
  jpeg_error_mgr e;
  c.err = jpeg_std_error(&e);
  jpeg_create_compress(&c);
  unsigned char* mem = nullptr;
  unsigned long n = 0;
  jpeg_mem_dest(&c, &mem, &n);
  c.image_width = w;
  c.image_height = h;
  c.input_components = 1;
  c.in_color_space = JCS_GRAYSCALE;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 100, TRUE);
  if (tables) {
    jpeg_write_tables(&c);
    tables->assign(mem, mem + n);
    free(mem);
    mem = nullptr;
    n = 0;
    jpeg_mem_dest(&c, &mem, &n);
  }
  jpeg_start_compress(&c, tables ? FALSE : TRUE);
  std::vector<uint8_t> row(w, grey);
  while (c.next_scanline < c.image_height) {
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  std::vector<uint8_t> out(mem, mem + n);
  jpeg_destroy_compress(&c);
  free(mem);
  return out;
}

}  // namespace gfxtest
