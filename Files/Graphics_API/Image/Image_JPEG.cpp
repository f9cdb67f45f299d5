// JPEG decoding over libjpeg from memory. A fatal library error leaves the decoder through a
// long jump (never unwinding through the library) and becomes a runtime error afterwards.
#include <cstdio>
#include <jpeglib.h>

#include <csetjmp>
#include <string>

#include "Files/Base/Error.h"
#include "Files/Graphics_API/Image/Image_Decode.h"
#include "Platform/MemoryManager.h"

namespace {
constexpr uint64_t kMaxPixels = 16384ull * 16384ull;

struct ErrorExit {
  jpeg_error_mgr manager;
  jmp_buf back;
  char message[JMSG_LENGTH_MAX];
};

void Exit(j_common_ptr info) {
  auto* e = reinterpret_cast<ErrorExit*>(info->err);
  info->err->format_message(info, e->message);
  longjmp(e->back, 1);
}
void Quiet(j_common_ptr, int) {}

// Header only (full false) or the whole image; the memory source ends data that runs out with
// an end marker, so a cut file finishes instead of reading on.
// With `failure` given a library error is stored there instead of raised (worker threads).
uint8_t* Decode(const uint8_t* data, uint32_t size, bool full, int* width, int* height, std::string* failure) {
  if (!data || size == 0) return nullptr;
  jpeg_decompress_struct info;
  ErrorExit err;
  info.err = jpeg_std_error(&err.manager);
  err.manager.error_exit = Exit;
  err.manager.emit_message = Quiet;
  uint8_t* volatile out = nullptr;
  uint8_t* volatile row = nullptr;
  if (setjmp(err.back)) {
    jpeg_destroy_decompress(&info);
    MemoryManager::Free(out);
    MemoryManager::Free(row);
    if (failure) {
      *failure = err.message;
    } else {
      std::fprintf(stderr, "%s\n", err.message);
      Error_Raise("%s", err.message);
    }
    return nullptr;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, data, size);
  int rc;
  while ((rc = jpeg_read_header(&info, TRUE)) == JPEG_HEADER_TABLES_ONLY) {
  }
  if (rc == JPEG_SUSPENDED) {
    jpeg_destroy_decompress(&info);
    return nullptr;
  }
  jpeg_start_decompress(&info);
  const int w = static_cast<int>(info.output_width), h = static_cast<int>(info.output_height);
  const int comps = info.output_components;
  if (!full || static_cast<uint64_t>(w) * h > kMaxPixels || (comps != 1 && comps != 3 && comps != 4)) {
    jpeg_destroy_decompress(&info);
    *width = w;
    *height = h;
    return full ? nullptr : reinterpret_cast<uint8_t*>(1);
  }
  out = static_cast<uint8_t*>(MemoryManager::Alloc(static_cast<uint64_t>(w) * h * 4, __FILE__, __LINE__, false));
  row = static_cast<uint8_t*>(MemoryManager::Alloc(static_cast<uint64_t>(w) * comps, __FILE__, __LINE__, false));
  while (info.output_scanline < info.output_height) {
    const int y = static_cast<int>(info.output_scanline);
    JSAMPROW rows[1] = {row};
    jpeg_read_scanlines(&info, rows, 1);
    uint8_t* o = out + static_cast<size_t>(y) * w * 4;
    for (int x = 0; x < w; ++x, o += 4) {
      const uint8_t* s = row + static_cast<size_t>(x) * comps;
      o[0] = s[0];
      o[1] = comps == 1 ? s[0] : s[1];
      o[2] = comps == 1 ? s[0] : s[2];
      o[3] = comps == 4 ? s[3] : 255;
    }
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  MemoryManager::Free(row);
  *width = w;
  *height = h;
  return out;
}
}  // namespace

uint8_t* ReadJPEG(const uint8_t* data, uint32_t size, int* width, int* height) {
  return Decode(data, size, true, width, height, nullptr);
}

uint8_t* ReadJPEG_NoRaise(const uint8_t* data, uint32_t size, int* width, int* height, std::string* failure) {
  return Decode(data, size, true, width, height, failure);
}

bool ReadJPEG_GetSize(const uint8_t* data, uint32_t size, int* width, int* height) {
  return Decode(data, size, false, width, height, nullptr) != nullptr;
}
