// Image kinds by magic bytes and the installed readers.
#include "Files/Graphics_API/WinMetro/Graphics_ImageSeam.h"

#include <cstring>

#include "Files/Base/Console.h"

namespace {
// Tells an image's kind from its first bytes and hands size queries and decoding to a replaceable
// pair of function pointers. Image_Decode works out the kind itself, while Image_GetSize relies on
// the kind its caller passes. Both test their pointer on each call, because Image_SetReaders may
// install a null one.
ImageReaders s_readers{ImageReader_Size, ImageReader_Decode};

const char* KindName(ImageKind k) {
  switch (k) {
    case ImageKind::Png: return "PNG";
    case ImageKind::Jpeg: return "JPEG";
    case ImageKind::Gif: return "GIF";
    case ImageKind::Qoi: return "QOI";
    default: return "raw";
  }
}
}  // namespace

void Image_SetReaders(const ImageReaders& readers) { s_readers = readers; }

// The longest signature takes four bytes, so the one length test covers every comparison below;
// null or shorter data gives None.
ImageKind Image_Recognise(const uint8_t* d, uint32_t n) {
  if (!d || n < 4) return ImageKind::None;
  if (std::memcmp(d, "RAW ", 4) == 0) return ImageKind::Raw;
  if (std::memcmp(d, "GIF8", 4) == 0) return ImageKind::Gif;
  if (d[0] == 0x89 && std::memcmp(d + 1, "PNG", 3) == 0) return ImageKind::Png;
  if (std::memcmp(d, "fioq", 4) == 0 || std::memcmp(d, "2zoq", 4) == 0) return ImageKind::Qoi;
  if (d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF) return ImageKind::Jpeg;
  return ImageKind::None;
}

bool Image_GetSize(ImageKind kind, const uint8_t* data, uint32_t size, int* width, int* height) {
  if (!s_readers.getSize) {
    DebugConsoleOutput("No %s reader is installed: the image keeps the size 1 x 1\n", KindName(kind));
    return false;
  }
  return s_readers.getSize(kind, data, size, width, height);
}

uint8_t* Image_Decode(const uint8_t* data, uint32_t size, bool allowDownscale, int* width, int* height) {
  ImageKind kind = Image_Recognise(data, size);
  // Raw data has no decoder behind this call, so it gives null just as unknown bytes do, without a
  // log line.
  if (kind == ImageKind::None || kind == ImageKind::Raw) return nullptr;
  if (!s_readers.decode) {
    DebugConsoleOutput("No %s reader is installed: the texture is made without contents\n", KindName(kind));
    return nullptr;
  }
  return s_readers.decode(kind, data, size, allowDownscale, width, height);
}
