// Surfaces: off-screen render-target pages with integer ids that scripts and the engine draw
// into and then draw, read or copy; the application surface is one of them. Setting a
// surface as target 0 saves the viewport, view and targets on a stack of 17 levels that a
// reset pops back.
#pragma once
#include <cstdint>

struct SurfaceRecord {
  int32_t id = 0;
  int32_t page = -1;
  int32_t width = 0, height = 0;
};

constexpr int32_t kNoApplicationSurface = static_cast<int32_t>(0xFEEEDEADu);
constexpr int kSurfaceStackLevels = 17;
extern int32_t g_ApplicationSurface;
extern int32_t g_ApplicationSurfaceWidth, g_ApplicationSurfaceHeight;
// The sprite-culling bypass flag of the draw pass, saved with each level.
extern bool g_SpriteCullBypass;

int GR_Surface_Create(int width, int height, int id, uint32_t format);
void GR_Surface_Free(int id, bool force);
void GR_Surface_FreeAll();
// Forgets every record without touching textures (the page table is being emptied).
void GR_Surface_ClearTable();
SurfaceRecord* GR_Surface_ReleaseTexture(int id);
bool GR_Surface_Resize(int id, int width, int height);
bool GR_Surface_Exists(int id);
SurfaceRecord* GR_Surface_Get(int id);
int GR_Surface_GetWidth(int id);
int GR_Surface_GetHeight(int id);
int GR_Surface_GetTexture(int id);
uint32_t GR_Surface_GetFormat(int id);
bool GR_Surface_IsValidFormat(uint32_t format);
const char* GR_Surface_FormatName(uint32_t format);
bool GR_D3D_IsFormatSupported(uint32_t format);
bool GR_Surface_SetTarget(int index, int id);
bool GR_Surface_ResetTarget();
// Called when a reset empties the stack; true when it put back a transform of its own (the
// draw pass's GUI), which then stands instead of the view saved with the level.
void GR_Surface_SetLastResetHook(bool (*hook)());
int GR_Surface_GetTarget();
int GR_Surface_GetTargetExt(int index);
// A new 32-bit bitmap of the rectangle (the caller owns it); parts outside the surface are
// zero. Null without a device, for a missing surface or one not in rgba8 format.
class TBitmap;
TBitmap* GR_Surface_Screenshot_Part(int id, int x, int y, int w, int h);
bool GR_Surface_IsInStack(int id);
int GR_Surface_StackDepth();
int GR_Surface_Count();
// Points the buffer builtins' surface reads and writes at these surfaces.
void GR_Surface_InstallBufferServices();
// Ids start from 0 again (a new game); never after a device loss or display reset.
void GR_Surface_ResetIds();

bool GR_Surface_Draw(int id, float x, float y);
bool GR_Surface_DrawExt(int id, float x, float y, float xs, float ys, float degrees, int32_t colour, float alpha);
bool GR_Surface_DrawStretched(int id, float x, float y, float w, float h, int32_t colour, float alpha);
bool GR_Surface_DrawPart(int id, float left, float top, float w, float h, float x, float y, float xs, float ys,
                         int32_t colour, float alpha);
bool GR_Surface_DrawGeneral(int id, float left, float top, float w, float h, float x, float y, float xs, float ys,
                            float degrees, int32_t c1, int32_t c2, int32_t c3, int32_t c4, float alpha);
bool GR_Surface_DrawTiled(int id, float x, float y, float xs, float ys, bool across, bool down, float rl, float rt,
                          float rw, float rh, int32_t colour, float alpha);
