// libFuzzer target: the PNG, QOI, GIF and JPEG readers and their size queries on any bytes.
// The first byte picks the reader; the rest is the image data (an exact heap copy, so a
// read past it is seen).
#include <cstdint>
#include <vector>

#include "Files/Base/Error.h"
#include "Files/Graphics_API/Image/Image_Decode.h"
#include "Platform/MemoryManager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  g_Error.suppressed = true;  // a JPEG library error only records its error
  const std::vector<uint8_t> image(data + 1, data + size);
  const uint8_t* p = image.data();
  const auto n = static_cast<uint32_t>(image.size());
  int w = 0, h = 0;
  uint8_t* px = nullptr;
  switch (data[0] & 3) {
    case 0:
      ReadPNG_GetSize(p, n, &w, &h);
      px = ReadPNG_Decode(p, n, &w, &h, (data[0] & 4) != 0);
      break;
    case 1:
      ReadQOI_GetSize(p, n, &w, &h);
      px = ReadQOI(p, n, &w, &h);
      break;
    case 2:
      ReadGIF_GetSize(p, n, &w, &h);
      px = ReadGIF(p, n, &w, &h, 0, (data[0] & 4) != 0);
      break;
    default:
      ReadJPEG_GetSize(p, n, &w, &h);
      px = ReadJPEG(p, n, &w, &h);
      break;
  }
  // Every pixel of the claimed size must be there.
  if (px) {
    volatile uint8_t sink = 0;
    for (uint64_t i = 0; i < static_cast<uint64_t>(w) * h * 4; i += 61) sink = sink ^ px[i];
    MemoryManager::Free(px);
  }
  g_Error = ErrorState{};
  return 0;
}
