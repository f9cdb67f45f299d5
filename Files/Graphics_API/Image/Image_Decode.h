// Image decoders: PNG (libpng), GIF (giflib), JPEG (libjpeg) and the engine's QOI texture
// format (plain or bzip2-wrapped),
// each turning encoded data in memory into width x height RGBA pixels (R in the low byte)
// allocated with MemoryManager::Alloc and owned by the caller; size queries from the headers.
// Every read is bounded by the data: short or damaged data fails cleanly.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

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
// The same for worker threads: a library error is stored in `failure`, nothing is raised.
uint8_t* ReadJPEG_NoRaise(const uint8_t* data, uint32_t size, int* width, int* height, std::string* failure);
bool ReadJPEG_GetSize(const uint8_t* data, uint32_t size, int* width, int* height);

// The global texture scale (texture_global_scale): 1 at start.
void Image_SetGlobalTextureScale(int scale);
int Image_GetGlobalTextureScale();
// Halves an RGBA image in place to (w/2) x (h/2), each pixel the truncated mean of four.
void Image_HalveRGBA(uint8_t* pixels, int* width, int* height);

// Decoding on a job worker. The job keeps its own copy of the data, so the caller may free its
// block at once. On the worker the callback gets (pixels, width, height, callerValue,
// allowDownscale); a failed decode passes null pixels and -1 sizes. The pixels belong to the
// callback. false when data, size or callback is missing or no job could be queued (no job
// manager running, or the manager refused it). GIF jobs always bleed colours.
using ImageDecodedCallback = void (*)(uint8_t* pixels, int width, int height, uint64_t callerValue, bool allowDownscale);
bool ReadPNG_Async(const uint8_t* data, uint32_t size, ImageDecodedCallback callback, uint64_t callerValue,
                   int32_t token, bool allowDownscale);
bool ReadQOI_Async(const uint8_t* data, uint32_t size, ImageDecodedCallback callback, uint64_t callerValue,
                   int32_t token, bool allowDownscale);
bool ReadGIF_Async(const uint8_t* data, uint32_t size, ImageDecodedCallback callback, uint64_t callerValue,
                   int32_t token, bool allowDownscale);
bool ReadJPEG_Async(const uint8_t* data, uint32_t size, ImageDecodedCallback callback, uint64_t callerValue,
                    int32_t token, bool allowDownscale);
// The decoder job for data by its first bytes (PNG, GIF, JPEG, QOI plain or wrapped); false
// when no job serves the format or none could be queued.
bool Image_DecodeAsync(const uint8_t* data, uint32_t size, ImageDecodedCallback callback, uint64_t callerValue,
                       int32_t token, bool allowDownscale);
// Library errors met by worker decodes, in order; the main thread takes and reports them.
std::vector<std::string> Image_TakeWorkerErrors();
