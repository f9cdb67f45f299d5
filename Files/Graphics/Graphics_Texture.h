// Texture pages: the table of page ids that sprites, fonts, surfaces and scripts hold, each
// page a device texture record plus the sizes that map pixels onto it; pages made at run time
// from pixels, encoded images, surfaces and existing records; and the textured-quad routines
// that draw whole pages into the vertex batch.
#pragma once
#include <cstdint>

struct D3DTexture;

struct TexturePage {
  D3DTexture* texture = nullptr;
  uint16_t imageWidth = 0, imageHeight = 0;
  float rcpWidth = 1.0f, rcpHeight = 1.0f;
  uint16_t textureWidth = 0, textureHeight = 0;
  int32_t mipLevels = 0;
  int32_t txtrIndex = -1;
  int32_t groupNumber = 0;
  int32_t groupIndex = -1;
  int32_t loadFailed = 0;
  uint8_t inUse = 0;
  uint8_t borrowed = 0;
  uint8_t engineGroup = 0;
};

int GR_Texture_AllocPage();
int GR_Texture_CreateFromPixels(int width, int height, const void* data, uint32_t size);
int GR_Texture_CreateFromImage(const uint8_t* data, uint32_t size);
int GR_Texture_CreateSurface(int width, int height, bool renderTarget, uint32_t optionBits, uint32_t format);
int GR_Texture_AddForD3DTexture(D3DTexture* texture, int width, int height);
bool GR_Texture_EnsureLoaded(int id, bool anyState, bool force, bool synchronous, bool byGroup);
TexturePage* GR_Texture_Get(int id, bool anyState, bool force, bool synchronous, bool byGroup);
TexturePage* GR_Texture_GetLoadedPage(int id);
// The page's own image could not be loaded (already reported, once for its group).
bool GR_Texture_LoadFailed(int id);
// The page has no image of its own yet for a known reason: it is on its way, or it failed
// and was reported. A draw that misses it has nothing new to say.
bool GR_Texture_Awaited(int id);
D3DTexture* GR_Texture_GetD3DTexture(int id);
float GR_Texture_GetWidth(int id);
float GR_Texture_GetHeight(int id);
void GR_Texture_Free(int id);
// Gives back a page made over a texture that another owner frees: the page forgets the
// texture without freeing it.
void GR_Texture_Release(int id);
void GR_Texture_FreeAll();
void GR_Texture_ReleaseAllD3D(bool all);
void GR_Texture_OnD3DChanged(int pageId);
void GR_Texture_ResetTable();
int GR_Texture_Count();
// Surfaces' depth buffers (the surface_depth_disable setting), on by default.
void GR_Texture_SetSurfaceDepth(bool on);

// One quad of six 24-byte vertices (corners top-left, top-right, bottom-right, bottom-left).
void GR_Texture_EmitQuad(D3DTexture* texture, float x0, float y0, float x1, float y1, float x2, float y2, float x3,
                         float y3, float u0, float v0, float u1, float v1, uint32_t c0, uint32_t c1, uint32_t c2,
                         uint32_t c3);
// Whole pages (angles in radians, counter-clockwise on screen).
bool GR_Texture_DrawSimple(int id, float x, float y);
bool GR_Texture_Draw(int id, float ox, float oy, float x, float y, float xs, float ys, float angle, int32_t colour,
                     float alpha);
bool GR_Texture_DrawPart(int id, float left, float top, float w, float h, float x, float y, float xs, float ys,
                         float angle, int32_t colour, float alpha);
bool GR_Texture_DrawGeneral(int id, float left, float top, float w, float h, float x, float y, float xs, float ys,
                            float angle, int32_t c1, int32_t c2, int32_t c3, int32_t c4, float alpha);
bool GR_Texture_DrawTiled(int id, float ox, float oy, float x, float y, float xs, float ys, bool across, bool down,
                          float rl, float rt, float rw, float rh, int32_t colour, float alpha);
