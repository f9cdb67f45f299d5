// Moving pixels between textures and memory: clipped reads through a staging texture,
// clipped writes through sub-resource updates, and a texture-to-texture copy drawn as a quad.
// Buffers returned belong to the caller (free with MemoryManager::Free).
#pragma once
#include <cstdint>

struct D3DTexture;

uint8_t* GR_D3D_ReadTexturePixels(D3DTexture* t, int x, int y, int w, int h);
uint8_t* GR_D3D_GetTexturePixels(D3DTexture* t, int x, int y, int w, int h);
uint8_t* GR_D3D_ReadBackbufferPixels(int x, int y, int* w, int* h, uint32_t* format);
void GR_D3D_WriteTexturePixels(const void* pixels, D3DTexture* t, int x, int y, int w, int h);
void GR_D3D_CopyTextureRect(D3DTexture* dst, int x, int y, D3DTexture* src, int sx, int sy, int w, int h);
// The back-buffer pixel at window pixel (x, y) as 0xAABBGGRR; false and 0 outside it.
bool GR_Draw_GetPixelExt(int x, int y, uint32_t* value);
