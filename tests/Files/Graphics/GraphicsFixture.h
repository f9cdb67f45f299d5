// Shared set-up of the graphics tests: a headless device of a given size, the debug console
// and raised errors captured as text, a made-up clock, and pixel helpers.
#pragma once
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Base/Error.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/Graphics/Graphics_WindowMouse.h"
#include "Files/Graphics_API/WinMetro/Graphics_DisplayM.h"
#include "Files/Graphics_API/WinMetro/Graphics_FrameM.h"
#include "Files/Graphics_API/WinMetro/Graphics_PixelsM.h"
#include "Files/Graphics_API/WinMetro/StateManagerM.h"
#include "Files/Graphics_API/WinMetro/StateObjectsM.h"
#include "Files/Graphics_API/WinMetro/TexturesM.h"
#include "Files/Graphics_API/WinMetro/VertexBuilderM.h"
#include "Host/Window/Host_Window.h"
#include "Platform/MemoryManager.h"

namespace gfxtest {

// Decoders on the job workers print too, so lines are added under a lock.
struct CaptureConsole : tagIConsole {
  std::string text;
  std::mutex lock;
  void Output(const char* format, ...) override {
    char buf[2048];
    va_list a;
    va_start(a, format);
    std::vsnprintf(buf, sizeof buf, format, a);
    va_end(a);
    std::lock_guard<std::mutex> hold(lock);
    text += buf;
  }
};

inline std::string& RaisedErrors() {
  static std::string s;
  return s;
}

inline int64_t& FakeNow() {
  static int64_t t = 1000000;
  return t;
}

class GraphicsTest : public ::testing::Test {
 protected:
  void StartDevice(int w, int h, uint32_t flags = 0, int major = 2) {
    Host_Window_ForceHeadless(true);
    saved_ = g_DebugConsole;
    g_DebugConsole = &console;
    ErrorHooks hooks;
    hooks.describeContext = [](const char* message) {
      RaisedErrors() += message;
      RaisedErrors() += "\n";
      return std::string(message);
    };
    Error_SetHooks(hooks);
    Error_SetMainThread();
    g_Error = ErrorState{};
    g_Error.dialogsOff = true;
    RaisedErrors().clear();
    Console_SetArchiveMajorVersion(major);
    FakeNow() = 1000000;
    GR_ShellServices s;
    s.now = [] { return FakeNow(); };
    s.sleep = [](int64_t us) { FakeNow() += us > 0 ? us : 0; };
    GR_SetShellServices(s);
    GR_Display().clientWidth = w;
    GR_Display().clientHeight = h;
    GR_D3D_SetWindowlessSwapChain(windowlessSwapChain_);
    ASSERT_TRUE(GR_D3D_Init(nullptr, w, h, flags));
  }
  void TearDown() override {
    GR_Shutdown();
    GR_D3D_SetWindowlessSwapChain(false);
    GR_Window_Reset();
    GR_SetShellServices(GR_ShellServices{});
    Error_SetHooks(ErrorHooks{});
    if (saved_) g_DebugConsole = saved_;
    Host_Window_ForceHeadless(false);
  }
  // A page of w x h pixels of one colour (0xAABBGGRR).
  static int SolidPage(int w, int h, uint32_t rgba) {
    std::vector<uint32_t> px(static_cast<size_t>(w) * h, rgba);
    return GR_Texture_CreateFromPixels(w, h, px.data(), static_cast<uint32_t>(px.size() * 4));
  }
  // Pixel (x, y) of a texture as 0xAABBGGRR.
  static uint32_t PixelAt(D3DTexture* t, int x, int y) {
    uint8_t* p = GR_D3D_ReadTexturePixels(t, x, y, 1, 1);
    if (!p) return 0xDEADBEEFu;
    uint32_t v = p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
    MemoryManager::Free(p);
    return v;
  }
  static std::vector<uint8_t> ReadAll(D3DTexture* t) {
    uint8_t* p = GR_D3D_ReadTexturePixels(t, 0, 0, t->width, t->height);
    std::vector<uint8_t> out(p, p + static_cast<size_t>(t->width) * t->height * 4);
    MemoryManager::Free(p);
    return out;
  }
  static uint64_t DeviceDraws() { return GR_D3D_Context()->DrawCalls(); }

  CaptureConsole console;
  // The device of these tests keeps a swap chain without a window (set false for a real
  // headless start, which has none).
  bool windowlessSwapChain_ = true;

 private:
  tagIConsole* saved_ = nullptr;
};

}  // namespace gfxtest
