// The program's built-in image block: 17 encoded images drawn by our own code at start-up
// (image 0, the 14 particle shapes, the debug font's sheet and a PNG picture), made into texture
// records on request. Data inside the block is never freed with a record.
#pragma once
#include <cstdint>

struct D3DTexture;

constexpr int kBuiltinImageCount = 17;
constexpr int kBuiltinDebugFont = 15;

// Keeps a block (i32 count, then count pairs of i32 size and i32 offset from the block start).
void GR_EmbeddedImages_Set(const uint8_t* block, uint32_t totalSize);
// Our block, drawn once on first use.
const uint8_t* GR_EmbeddedImages_BuiltinBlock(uint32_t* totalSize);
// A record from image n's data (n beyond the count, or an empty slot: a record from no data).
D3DTexture* GR_EmbeddedImages_CreateTexture(int n);
bool GR_EmbeddedImages_Contains(const void* address);
