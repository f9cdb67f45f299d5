// Pixel read-back, upload and the texture-rectangle copy.
#include "Files/Graphics_API/WinMetro/Graphics_PixelsM.h"

#include <algorithm>
#include <cstring>

#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/WinMetro/Graphics_DisplayM.h"
#include "Files/Graphics_API/WinMetro/Graphics_FrameM.h"
#include "Files/Graphics_API/WinMetro/TexturesM.h"
#include "Files/Graphics_API/WinMetro/VertexBuilderM.h"
#include "Platform/MemoryManager.h"

using namespace hostgfx;

namespace {
// Moves pixels between textures and CPU memory, and draws a rectangle of one texture as a quad.
// The vertex builder is flushed before pixels are read or changed, so geometry still batched takes
// effect in its proper order. Reads and writes share ClipTo, which cuts the request to the
// texture, while the CPU buffer keeps the full w by h layout and only its inside part is copied.
struct Clip { int left, top, w, h; };
// With a texture 100 wide, x = -10 and w = 30 give left 0 and width 20; x = 90 and w = 30 give
// left 90 and width 10. A rectangle wholly outside comes out with a zero or negative size, which
// callers must test before use.
Clip ClipTo(const D3DTexture* t, int x, int y, int w, int h) {
  Clip c;
  c.left = std::max(x, 0);
  c.top = std::max(y, 0);
  c.w = x + w > t->width ? t->width - c.left : w + std::min(x, 0);
  c.h = y + h > t->height ? t->height - c.top : h + std::min(y, 0);
  return c;
}
}  // namespace

uint8_t* GR_D3D_ReadTexturePixels(D3DTexture* t, int x, int y, int w, int h) {
  VertexBuilder_Flush();
  if (!t || w <= 0 || h <= 0) return nullptr;
  const Clip c = ClipTo(t, x, y, w, h);
  if (c.w <= 0 || c.h <= 0) return nullptr;
  GR_D3D_EnsureTexture(t, true, -1);
  if (!t->objects || !t->objects->texture || !GR_D3D_Device()) return nullptr;
  Texture2DDesc d;
  d.Width = static_cast<uint32_t>(w);
  d.Height = static_cast<uint32_t>(h);
  d.format = t->objects->desc.format;
  d.usage = Usage::Staging;
  d.CPUAccessFlags = CPU_ACCESS_READ;
  Texture2D* staging = nullptr;
  HRESULT hr = GR_D3D_Device()->CreateTexture2D(&d, nullptr, &staging);
  GR_D3D_CheckResult(hr, "GR_D3D_Device->CreateTexture2D", __FILE__, __LINE__);
  if (!staging) return nullptr;
  DeviceContext* ctx = GR_D3D_Context();
  Box box{static_cast<uint32_t>(c.left), static_cast<uint32_t>(c.top), 0, static_cast<uint32_t>(c.left + c.w),
          static_cast<uint32_t>(c.top + c.h), 1};
  // The clipped part lands at the staging texture's origin, not at its place within the request;
  // the row loop puts that offset back.
  ctx->CopySubresourceRegion(staging, 0, 0, 0, 0, t->objects->texture.get(), 0, &box);
  MappedSubresource m;
  hr = ctx->Map(staging, 0, MapType::Read, 0, &m);
  GR_D3D_CheckResult(hr, "GR_D3D_Context->Map", __FILE__, __LINE__);
  uint8_t* out = nullptr;
  if (!Failed(hr)) {
    const uint32_t bpp = Surface_GetBytesPerPixel(t->format);
    out = static_cast<uint8_t*>(MemoryManager::Alloc(static_cast<uint64_t>(w) * h * bpp, __FILE__, __LINE__, true));
    // A negative x or y means the request starts outside the texture: with x = -3 the copied
    // pixels begin at column 3 of each output row.
    const int row0 = y < 0 ? -y : 0, col0 = x < 0 ? -x : 0;
    // RowPitch may be larger than the bytes of a row, so rows are copied singly; the output is
    // tightly packed.
    for (int i = 0; i < c.h; ++i)
      std::memcpy(out + (static_cast<size_t>(row0 + i) * w + col0) * bpp,
                  static_cast<const uint8_t*>(m.pData) + static_cast<size_t>(i) * m.RowPitch, static_cast<size_t>(c.w) * bpp);
    ctx->Unmap(staging, 0);
  }
  staging->Release();
  return out;
}

uint8_t* GR_D3D_GetTexturePixels(D3DTexture* t, int x, int y, int w, int h) { return GR_D3D_ReadTexturePixels(t, x, y, w, h); }

// The size is only read through w and h and is not reduced to the clipped one, so the buffer
// always has the requested layout. format may be null.
uint8_t* GR_D3D_ReadBackbufferPixels(int x, int y, int* w, int* h, uint32_t* format) {
  VertexBuilder_Flush();
  D3DTexture* b = GR_D3D_GetBackBufferTexture();
  if (!b) return nullptr;
  if (format) *format = b->format;
  return GR_D3D_ReadTexturePixels(b, x, y, *w, *h);
}

void GR_D3D_WriteTexturePixels(const void* pixels, D3DTexture* t, int x, int y, int w, int h) {
  VertexBuilder_Flush();
  if (!t || !pixels || w <= 0 || h <= 0) return;
  const Clip c = ClipTo(t, x, y, w, h);
  if (c.w <= 0 || c.h <= 0) return;
  GR_D3D_EnsureTexture(t, true, -1);
  if (!t->objects || !t->objects->texture) return;
  DeviceContext* ctx = GR_D3D_Context();
  const uint32_t bpp = Surface_GetBytesPerPixel(t->format);
  const auto* src = static_cast<const uint8_t*>(pixels);
  // A rectangle wholly inside matches the source layout exactly, so a single update does.
  if (x >= 0 && y >= 0 && c.w == w && c.h == h) {
    Box box{static_cast<uint32_t>(x), static_cast<uint32_t>(y), 0, static_cast<uint32_t>(x + w), static_cast<uint32_t>(y + h), 1};
    ctx->UpdateSubresource(t->objects->texture.get(), 0, &box, src, static_cast<uint32_t>(w) * bpp, 0);
    return;
  }
  const int row0 = y < 0 ? -y : 0, col0 = x < 0 ? -x : 0;
  for (int r = 0; r < c.h; ++r) {
    // Each update is one row high, which lets the source pointer step by the full width w while
    // only the clipped columns are sent.
    Box box{static_cast<uint32_t>(c.left), static_cast<uint32_t>(c.top + r), 0, static_cast<uint32_t>(c.left + c.w),
            static_cast<uint32_t>(c.top + r + 1), 1};
    ctx->UpdateSubresource(t->objects->texture.get(), 0, &box, src + (static_cast<size_t>(row0 + r) * w + col0) * bpp,
                           static_cast<uint32_t>(c.w) * bpp, 0);
  }
}

// dst supplies only the size of the 2D view; nothing here binds it, so the quad goes to the render
// target in force.
void GR_D3D_CopyTextureRect(D3DTexture* dst, int x, int y, D3DTexture* src, int sx, int sy, int w, int h) {
  if (!dst || !src || src->width <= 0 || src->height <= 0) return;
  VertexBuilder_Flush();
  Matrix44 saved[3];
  GR_GetMatrix(MATRIX_VIEW, &saved[0]);
  GR_GetMatrix(MATRIX_PROJECTION, &saved[1]);
  GR_GetMatrix(MATRIX_WORLD, &saved[2]);
  const GR_ViewRect view = GR_GetView2D();
  GR_SetView2D(0, 0, static_cast<float>(dst->width), static_cast<float>(dst->height), 0);
  const float fw = static_cast<float>(src->width), fh = static_cast<float>(src->height);
  const float x0 = static_cast<float>(x), y0 = static_cast<float>(y);
  const float x1 = static_cast<float>(x + w), y1 = static_cast<float>(y + h);
  // Texel positions become fractions of the source size: sx = 16 and w = 32 in a 64 wide source
  // give 0.25 to 0.75.
  GR_Texture_EmitQuad(src, x0, y0, x1, y0, x1, y1, x0, y1, sx / fw, sy / fh, (sx + w) / fw, (sy + h) / fh, 0xFFFFFFFFu,
                      0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu);
  // The quad has to be drawn while the temporary view is set; flushed later, it would use the
  // restored matrices.
  VertexBuilder_Flush();
  GR_SetMatrices(&saved[2], &saved[0], &saved[1]);
  // The 2D view record goes back as well, so later culling sees the caller's view.
  GR_RestoreView2DRecord(view);
  const GR_Viewport& vp = GR_GetDeviceViewport();
  GR_D3D_SetViewport(vp.x, vp.y, vp.w, vp.h);
}

// value is written on both paths, so it must not be null.
bool GR_Draw_GetPixelExt(int x, int y, uint32_t* value) {
  int w = 1, h = 1;
  uint32_t format = 0;
  uint8_t* px = GR_D3D_ReadBackbufferPixels(x, y, &w, &h, &format);
  if (!px) {
    *value = 0;
    return false;
  }
  std::memcpy(value, px, 4);
  MemoryManager::Free(px);
  return true;
}
