// Image decoders: PNG (libpng), GIF (giflib), JPEG (libjpeg) and the engine's QOI texture
// format (plain or bzip2-wrapped),
// each turning encoded data in memory into width x height RGBA pixels (R in the low byte)
// allocated with MemoryManager::Alloc and owned by the caller; size queries from the headers.
// Every read is bounded by the data: short or damaged data fails cleanly.
#pragma once
#include <cstdint>

// PNG: null with width and height -1 on failure. With downscaling allowed the image is halved
// while the global texture scale calls for it.
uint8_t* ReadPNG_Decode(const uint8_t* data, uint32_t size, int* width, int* height, bool allowDownscale);
bool ReadPNG_GetSize(const uint8_t* data, uint32_t size, int* width, int* height);

// QOI: null (outputs untouched) on a bad magic, short data, zero size or a bzip2 failure.
uint8_t* ReadQOI(const uint8_t* data, uint32_t size, int* width, int* height);
bool ReadQOI_GetSize(const uint8_t* data, uint32_t size, int* width, int* height);

// GIF: the first image in its logical screen (outside it, and indices past the colour map,
// transparent); bleed gives transparent pixels their opaque neighbours' mean colour.
uint8_t* ReadGIF(const uint8_t* data, uint32_t size, int* width, int* height, int ignored, bool bleed);
bool ReadGIF_GetSize(const uint8_t* data, uint32_t size, int* width, int* height);
// JPEG: a library error becomes a runtime error and null.
uint8_t* ReadJPEG(const uint8_t* data, uint32_t size, int* width, int* height);
bool ReadJPEG_GetSize(const uint8_t* data, uint32_t size, int* width, int* height);

// The global texture scale (texture_global_scale): 1 at start.
void Image_SetGlobalTextureScale(int scale);
int Image_GetGlobalTextureScale();
// Halves an RGBA image in place to (w/2) x (h/2), each pixel the truncated mean of four.
void Image_HalveRGBA(uint8_t* pixels, int* width, int* height);
