// The start-up splash image: read once, drawn as one quad fitted into the window.
#include "Win32/Win32_Splash.h"

#include <cstring>
#include <vector>

#include "Files/Buffer/IBuffer.h"
#include "Files/Graphics_API/WinMetro/Graphics_DisplayM.h"
#include "Files/Graphics_API/WinMetro/Graphics_FrameM.h"
#include "Files/Graphics_API/WinMetro/TexturesM.h"
#include "Files/Graphics_API/WinMetro/VertexBuilderM.h"
#include "Platform/MemoryManager.h"

namespace {

// Fits one image into the client area and queues it as two triangles. ShowSplash takes the texture
// from Texture(), which keeps it in s_texture between calls, then works out the rectangle and
// writes the vertices; starting and presenting the frame is left to the caller. A negative frame
// ends the series by dropping the texture and zeroing the call count.
const char kSplashFile[] = "splash.png";

struct SplashVertex {
  float u, v;
  uint32_t colour;
  float x, y, z;
};
// The vertices go straight into batch memory requested as 24 bytes each, so a changed size would
// misplace those after the first.
static_assert(sizeof(SplashVertex) == 24);

D3DTexture* s_texture = nullptr;
int s_calls = 0;

// The texture of the image, made on the first call (the record owns its data).
D3DTexture* Texture() {
  if (s_texture) return s_texture;
  std::vector<uint8_t> data;
  if (!g_BufferFiles.readBundleFile || !g_BufferFiles.readBundleFile(kSplashFile, &data) || data.empty()) return nullptr;
  auto* copy = static_cast<uint8_t*>(MemoryManager::Alloc(data.size(), __FILE__, __LINE__, false));
  std::memcpy(copy, data.data(), data.size());
  s_texture = GR_D3D_CreateTextureFromImage(copy, static_cast<uint32_t>(data.size()), nullptr, false);
  // Until ownsImage is set the copy belongs to this function, so a failed creation frees it here.
  if (!s_texture) {
    MemoryManager::Free(copy);
    return nullptr;
  }
  s_texture->ownsImage = true;
  return s_texture;
}

}  // namespace

bool Splash_Exists() { return g_BufferFiles.bundleFileExists && g_BufferFiles.bundleFileExists(kSplashFile); }

void ShowSplash(int frame) {
  if (frame < 0) {
    if (s_texture) {
      // The batch must forget the texture while the pointer is still valid, hence before the free.
      VertexBuilder_ForgetTexture(s_texture);
      GR_D3D_FreeTexture(s_texture);
    }
    s_texture = nullptr;
    s_calls = 0;
    return;
  }
  if (s_calls++ > 0 && GR_GetShellServices().sleep) GR_GetShellServices().sleep(500000);
  D3DTexture* t = Texture();
  if (!t || t->width <= 0 || t->height <= 0) return;
  const float w = static_cast<float>(GR_Display().clientWidth), h = static_cast<float>(GR_Display().clientHeight);
  if (w <= 0 || h <= 0) return;
  // Bars left and right when the window is wider than the image, above and below when taller.
  const float r = w / h, a = static_cast<float>(t->width) / static_cast<float>(t->height);
  float x0 = 0, y0 = 0, x1 = w, y1 = h;
  // A 1000 by 500 window and a square image give r = 2 and a = 1, so x0 = 250 and x1 = 750.
  if (r > a) {
    x0 = w * (1 - a / r) / 2;
    x1 = w - x0;
  } else if (r < a) {
    y0 = h * (1 - r / a) / 2;
    y1 = h - y0;
  }
  GR_SetView2D(0, 0, w, h, 0);
  auto* v = static_cast<SplashVertex*>(VertexBuilder_AllocVerts(PR_TriangleList, t, 24, 6));
  const uint32_t white = 0xFFFFFFFFu;
  v[0] = SplashVertex{0, 0, white, x0, y0, 0};
  v[1] = SplashVertex{1, 0, white, x1, y0, 0};
  v[2] = SplashVertex{0, 1, white, x0, y1, 0};
  v[3] = v[1];
  v[4] = SplashVertex{1, 1, white, x1, y1, 0};
  v[5] = v[2];
}
