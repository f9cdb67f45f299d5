// GPU images: the D3DTexture record of every texture page, surface, the back-buffer and the
// default texture, with its device objects made lazily, CPU copies kept for rebuilding after
// a device loss, mip chains, the render-target stack and the binding of textures to stages.
#pragma once
#include <cstdint>
#include <vector>

#include "Host/Graphics/Host_Graphics.h"

enum D3DTextureFlags : uint32_t {
  TEX_FullSize = 0x2, TEX_MipMarked = 0x10, TEX_Made = 0x80, TEX_KeepOnFlush = 0x100, TEX_HasDepth = 0x200,
};
enum TextureCreateFlags : uint32_t { TCF_RenderTarget = 0x2, TCF_Depth = 0x4, TCF_MipMarked = 0x20, TCF_Keep = 0x40 };
enum D3DObjectState : uint32_t { OBJ_Unresolved = 0x1, OBJ_Multisampled = 0x2, OBJ_MayMip = 0x4, OBJ_MipsBuilt = 0x8 };

struct D3DTextureObjects {
  hostgfx::Texture2DDesc desc;
  hostgfx::Ref<hostgfx::Texture2D> texture;
  hostgfx::Ref<hostgfx::ShaderResourceView> srv;
  hostgfx::Ref<hostgfx::Texture2D> multisampled;
  hostgfx::Ref<hostgfx::RenderTargetView> rtv;
  hostgfx::Ref<hostgfx::Texture2D> depth;
  hostgfx::Ref<hostgfx::DepthStencilView> dsv;
  uint32_t state = 0;
  uint64_t deviceGeneration = 0;   // objects of an earlier device are stale
  // The depth buffer holds depth 1.0 and stencil 0 everywhere: nothing wrote it since its last
  // clear, so clearing it again can be skipped.
  bool depthClean = false;
};

struct D3DTexture {
  uint32_t format = 6;
  int32_t width = 0, height = 0;
  uint32_t mipLimit = 0;
  int32_t pageId = -1;
  uint32_t flags = 0;
  D3DTextureObjects* objects = nullptr;
  uint8_t* cpuCopy = nullptr;
  const uint8_t* imageData = nullptr;
  uint32_t imageSize = 0;
  bool ownsImage = false;   // image data freed with the record
  bool renderTarget = false;
  // After a fill, the CPU copy's rows are written a band at a time as they are first used
  // (GR_D3D_TextureRows); a band not written yet reads as fillValue. Memory of rows nothing
  // reads or writes is never touched: a glyph cache writes a few cells of a large texture.
  std::vector<uint8_t> unfilledBands;   // one flag per band of kTextureFillBandRows rows
  int32_t unfilledCount = 0;
  uint32_t fillValue = 0;
  D3DTexture* next = nullptr;
};

struct TextureInfo { int width = 0, height = 0, bitsPerPixel = 0; uint32_t format = 0; };

hostgfx::Format GR_D3D_FormatToDXGI(uint32_t format);
uint32_t Surface_GetBytesPerPixel(uint32_t format);

void D3DTexture_Init(D3DTexture* t, int width, int height, uint32_t mipLimit);
D3DTexture* GR_D3D_CreateTexture(int width, int height, uint32_t mipLimit, uint32_t createFlags, uint32_t format);
D3DTexture* GR_D3D_CreateTextureFromPixels(const void* pixels, uint32_t length, int width, int height,
                                           TextureInfo* info, uint32_t format);
// Encoded data ("RAW " here; other kinds measured by the image readers once they exist).
D3DTexture* GR_D3D_CreateTextureFromImage(const uint8_t* data, uint32_t size, TextureInfo* info, bool allowDownscale);
namespace Graphics {
bool CopySurface(D3DTexture* t, int width, int height, const void* pixels, uint32_t length, uint32_t format);
}
constexpr int kTextureFillBandRows = 32;
// Every pixel of a texture with a 4-byte CPU copy becomes value, written on first use.
void GR_D3D_FillTexture(D3DTexture* t, uint32_t value);
// The CPU copy with the fill written in rows [top, bottom): whatever reads or writes the copy
// takes it here, for the rows it uses.
uint8_t* GR_D3D_TextureRows(D3DTexture* t, int top, int bottom);
// The same for every row.
uint8_t* GR_D3D_TexturePixels(D3DTexture* t);
bool GR_D3D_UpdateTextureRect(D3DTexture* t, int x, int y, int width, int height);
void SetupD3DTexture(D3DTexture* t, int mipMode, const void* pixels, int width, int height);
void GR_D3D_EnsureTexture(D3DTexture* t, bool resolve, int mipMode, const void* pixels = nullptr, int width = 0,
                          int height = 0);
void GR_D3D_PrefetchTexture(D3DTexture* t);
void GR_D3D_ReleaseTextureObjects(D3DTexture* t);
void GR_D3D_ReleaseTexture(D3DTexture* t);
// false (and nothing freed) when the texture is still a colour target.
bool GR_D3D_FreeTexture(D3DTexture* t);
void GR_D3D_ReleaseAllTextures(bool all);
void GR_D3D_CreateDefaultTexture();
void GR_D3D_CreateBackBufferTexture();
void GR_D3D_FreeSpecialTextures();
void GR_D3D_RecreateSpecialTextures();
void GR_D3D_RecreateBackBufferTexture();
D3DTexture* GR_D3D_GetBackBufferTexture();
D3DTexture* GR_D3D_GetDefaultTexture();
bool GR_D3D_PushTargets();
bool GR_D3D_PopTargets();
bool GR_D3D_SetTarget(int index, D3DTexture* t);
void GR_D3D_ApplyTargets();
// Unbinds every target and forgets the stack (device loss, swap-chain resize).
void GR_D3D_ResetTargets();
int GR_D3D_TargetLevel();
D3DTexture* GR_D3D_GetTarget(int index);
D3DTexture* GR_D3D_GetDepthTarget();
void GR_SetTexture(uint32_t stage, D3DTexture* t);
void GR_D3D_BindTexture(uint32_t stage, D3DTexture* t, bool force);
void GR_D3D_ResetTextureStages();
bool GR_D3D_StageHasTexture(int stage);
D3DTexture* GR_D3D_StageTexture(int stage);
void GR_D3D_SetMaxTextureSize();
int GR_D3D_GetMaxTextureSize();
uint64_t GR_D3D_TextureBinds();
