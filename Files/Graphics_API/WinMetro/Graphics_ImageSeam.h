// Where encoded images meet the texture records: recognising the kind by its first bytes,
// and the size query and decoder of each kind, which the image-decoding area installs.
// Without a reader (tests may remove them) such an image cannot be measured or decoded (logged).
#pragma once
#include <cstdint>

enum class ImageKind { None, Raw, Png, Jpeg, Gif, Qoi };

struct ImageReaders {
  // Width and height from the header; false when unreadable.
  bool (*getSize)(ImageKind kind, const uint8_t* data, uint32_t size, int* width, int* height) = nullptr;
  // RGBA pixels from the memory manager (the caller frees them), or null.
  uint8_t* (*decode)(ImageKind kind, const uint8_t* data, uint32_t size, bool allowDownscale, int* width,
                     int* height) = nullptr;
};
void Image_SetReaders(const ImageReaders& readers);
// The decoders' readers, installed from the start (Image_Decode.h).
bool ImageReader_Size(ImageKind kind, const uint8_t* data, uint32_t size, int* width, int* height);
uint8_t* ImageReader_Decode(ImageKind kind, const uint8_t* data, uint32_t size, bool allowDownscale, int* width,
                            int* height);

ImageKind Image_Recognise(const uint8_t* data, uint32_t size);
bool Image_GetSize(ImageKind kind, const uint8_t* data, uint32_t size, int* width, int* height);
uint8_t* Image_Decode(const uint8_t* data, uint32_t size, bool allowDownscale, int* width, int* height);
