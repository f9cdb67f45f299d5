// PNG encoding over libpng into memory, and the save-area file written from it.
#include "Files/Graphics_API/Image/Image_WritePNG.h"

#include <png.h>

#include <csetjmp>

#include "Files/Base/Console.h"
#include "Files/Buffer/IBuffer.h"

namespace {
// Encodes RGBA pixels as a PNG through libpng, gathers the bytes in a vector and hands the
// finished vector to the host's save function. libpng reports an error by a long jump, so the
// encoder runs as four stages, each with its own recovery point, chained so that the first failure
// skips the rest. Once made, the write struct is destroyed on success and on failure alike.
void Append(png_structp png, png_bytep data, png_size_t n) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + n);
}
void NoFlush(png_structp) {}
// libpng does not allow its error handler to return, so this jumps back to the setjmp of the
// running stage.
[[noreturn]] void Fail(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void Warn(png_structp, png_const_charp) {}

// Runs one stage with its own recovery point; a libpng error prints the stage's message.
template <class Stage>
bool Run(png_structp png, const char* message, Stage stage) {
  // setjmp gives 0 when first called and 1 when Fail jumps back. The point is valid only while
  // this call of Run is active, so each stage needs its own.
  if (setjmp(png_jmpbuf(png))) {
    DebugConsoleOutput("%s", message);
    return false;
  }
  stage();
  return true;
}
}  // namespace

bool Image_EncodePNG(const uint8_t* pixels, int width, int height, std::vector<uint8_t>* out) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, Fail, Warn);
  if (!png) {
    DebugConsoleOutput("[write_png_file] png_create_write_struct failed\n");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    DebugConsoleOutput("[write_png_file] png_create_info_struct failed\n");
    return false;
  }
  // Declared outside the stages because a long jump skips destructors of the frames it leaves.
  std::vector<png_bytep> rows;
  const bool ok =
      Run(png, "[write_png_file] Error during init_io\n", [&] { png_set_write_fn(png, out, Append, NoFlush); }) &&
      Run(png, "[write_png_file] Error during writing header\n", [&] {
        png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                     PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                     PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
      }) &&
      Run(png, "[write_png_file] Error during writing bytes", [&] {
        rows.resize(static_cast<size_t>(height));
        for (int y = 0; y < height; ++y)
          rows[y] = const_cast<png_bytep>(pixels + static_cast<size_t>(y) * width * 4);
        png_write_image(png, rows.data());
      }) &&
      Run(png, "[write_png_file] Error during end of write", [&] { png_write_end(png, nullptr); });
  png_destroy_write_struct(&png, &info);
  return ok;
}

bool write_png_file(const char* fileName, const uint8_t* pixels, int width, int height) {
  if (!fileName || !g_BufferFiles.writeSaveFile) return false;
  std::vector<uint8_t> encoded;
  if (!Image_EncodePNG(pixels, width, height, &encoded)) return false;
  return g_BufferFiles.writeSaveFile(fileName, encoded.data(), encoded.size());
}
