// Host window over SDL2: see Host_Window.h. Presenting uploads the frame into a streaming
// texture and lets the SDL renderer scale it onto the window.
// Depends on: SDL2.
#include "Host/Window/Host_Window.h"
#include "Host/Window/Host_WindowPrivate.h"

#include <SDL.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

// Opens an SDL window with its renderer, shows caller-supplied frames in it and reads them back.
// Create refuses in headless runs, otherwise takes one use of SDL's video subsystem, which Destroy
// gives back. Present keeps the last frame in a texture that is made anew when the frame's size
// changes, and ReadPixels can draw from that texture again. g_videoUsers counts the uses held, and
// several failures leave their reason in a per-thread text.
struct HostWindow {
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* texture = nullptr;
  int texW = 0, texH = 0;
  bool software = false;
};

namespace {
std::atomic<bool> g_forceHeadless{false};
// Uses of SDL video taken by Create and not yet given back; the desktop size is asked for only
// while there is one.
std::atomic<int> g_videoUsers{0};
thread_local std::string g_lastError;

bool EnvSet(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}
}  // namespace

bool Host_Window_NoDisplay() { return !EnvSet("DISPLAY") && !EnvSet("WAYLAND_DISPLAY"); }

// Unset, empty and exactly 0 mean no; other values, even false, mean yes.
bool Host_Window_WindowlessAsked() {
  const char* h = std::getenv("KV_HEADLESS");
  return h && *h && std::strcmp(h, "0") != 0;
}

bool Host_Window_IsHeadless() {
  return g_forceHeadless.load() || Host_Window_WindowlessAsked() || Host_Window_NoDisplay();
}

void Host_Window_ForceHeadless(bool on) { g_forceHeadless.store(on); }

// The pointer is into the calling thread's own text, so the next failure recorded on that thread
// may invalidate it. Success does not clear the text.
const char* Host_Window_LastError() { return g_lastError.c_str(); }

HostWindow* Host_Window_Create(int width, int height, const char* title, uint32_t flags) {
  if (Host_Window_IsHeadless()) {
    g_lastError = "headless: no display to open a window on";
    return nullptr;
  }
  if (width < 1 || height < 1) {
    g_lastError = "window size " + std::to_string(width) + " x " + std::to_string(height) + " is not positive";
    return nullptr;
  }
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    g_lastError = std::string("SDL video: ") + SDL_GetError();
    return nullptr;
  }
  // Counted before the window exists, so that Destroy, which the failure path below also calls,
  // gives back exactly this use.
  ++g_videoUsers;
  uint32_t wf = SDL_WINDOW_ALLOW_HIGHDPI;
  if (flags & HOST_WINDOW_RESIZABLE) wf |= SDL_WINDOW_RESIZABLE;
  if (flags & HOST_WINDOW_BORDERLESS) wf |= SDL_WINDOW_BORDERLESS;
  // Made hidden and shown once the renderer is there: making a renderer may replace the
  // window with a new one, and a close sent to a window already on screen would go with it.
  wf |= SDL_WINDOW_HIDDEN;
  auto* w = new HostWindow();
  w->window = SDL_CreateWindow(title ? title : "", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height, wf);
  if (w->window) w->renderer = SDL_CreateRenderer(w->window, -1, 0);
  if (w->window && !w->renderer) w->renderer = SDL_CreateRenderer(w->window, -1, SDL_RENDERER_SOFTWARE);
  if (!w->window || !w->renderer) {
    // The text is taken before Destroy, whose SDL calls could replace it.
    g_lastError = std::string("SDL window: ") + SDL_GetError();
    Host_Window_Destroy(w);
    return nullptr;
  }
  SDL_RendererInfo info;
  if (SDL_GetRendererInfo(w->renderer, &info) == 0) w->software = (info.flags & SDL_RENDERER_SOFTWARE) != 0;
  if (!(flags & HOST_WINDOW_HIDDEN)) SDL_ShowWindow(w->window);
  SDL_SetRenderDrawColor(w->renderer, 0, 0, 0, 255);
  SDL_RenderClear(w->renderer);
  SDL_RenderPresent(w->renderer);
  return w;
}

void Host_Window_Destroy(HostWindow* w) {
  if (!w) return;
  // Children go before their owner: the texture belongs to the renderer, the renderer to the
  // window.
  if (w->texture) SDL_DestroyTexture(w->texture);
  if (w->renderer) SDL_DestroyRenderer(w->renderer);
  if (w->window) SDL_DestroyWindow(w->window);
  delete w;
  if (g_videoUsers.load() > 0) {
    --g_videoUsers;
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }
}

bool Host_Window_Present(HostWindow* w, const void* bgra, int width, int height, int pitch) {
  if (!w || !bgra || width < 1 || height < 1) return false;
  // A new frame size, say 640 x 480 after 320 x 240, needs a new texture; the same size reuses the
  // old one.
  if (!w->texture || w->texW != width || w->texH != height) {
    if (w->texture) SDL_DestroyTexture(w->texture);
    // ARGB8888 names a packed 32-bit value, so on a little-endian machine its bytes lie as B, G,
    // R, A, the order the caller hands over.
    w->texture = SDL_CreateTexture(w->renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, width, height);
    if (!w->texture) {
      g_lastError = std::string("SDL texture: ") + SDL_GetError();
      return false;
    }
    // The frame is copied as it is: its alpha does not blend with the cleared background.
    SDL_SetTextureBlendMode(w->texture, SDL_BLENDMODE_NONE);
    w->texW = width;
    w->texH = height;
  }
  if (SDL_UpdateTexture(w->texture, nullptr, bgra, pitch) != 0) return false;
  SDL_RenderClear(w->renderer);
  SDL_RenderCopy(w->renderer, w->texture, nullptr, nullptr);
  SDL_RenderPresent(w->renderer);
  return true;
}

bool Host_Window_ReadPixels(HostWindow* w, std::vector<uint8_t>* rgba, int* width, int* height) {
  if (!w || !rgba) return false;
  int ow = 0, oh = 0;
  // The output size is in pixels and can exceed the window's size on a high-density display: an
  // 800 x 600 window may give 1600 x 1200.
  if (SDL_GetRendererOutputSize(w->renderer, &ow, &oh) != 0 || ow < 1 || oh < 1) return false;
  // The software renderer still holds the presented frame; others have swapped it away, so
  // the frame is composed again the same way before reading.
  if (!w->software && w->texture) {
    SDL_RenderClear(w->renderer);
    SDL_RenderCopy(w->renderer, w->texture, nullptr, nullptr);
  }
  // Four bytes a pixel, rows without padding; the cast makes the whole product size_t. 1920 x 1080
  // needs 8294400 bytes.
  rgba->assign(static_cast<size_t>(ow) * oh * 4, 0);
  if (SDL_RenderReadPixels(w->renderer, nullptr, SDL_PIXELFORMAT_ABGR8888, rgba->data(), ow * 4) != 0) {
    g_lastError = std::string("SDL read: ") + SDL_GetError();
    return false;
  }
  *width = ow;
  *height = oh;
  return true;
}

bool Host_Window_GetClientSize(HostWindow* w, int* width, int* height) {
  if (!w) return false;
  SDL_GetWindowSize(w->window, width, height);
  return true;
}

void Host_Window_SetClientSize(HostWindow* w, int width, int height) {
  if (w && width > 0 && height > 0) SDL_SetWindowSize(w->window, width, height);
}

void Host_Window_SetTitle(HostWindow* w, const char* title) {
  if (w) SDL_SetWindowTitle(w->window, title ? title : "");
}

bool Host_Window_SetFullscreen(HostWindow* w, bool on) {
  if (!w) return false;
  return SDL_SetWindowFullscreen(w->window, on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0) == 0;
}

float Host_Window_RefreshRate(HostWindow* w) {
  if (!w) return 60.0f;
  SDL_DisplayMode mode;
  int idx = SDL_GetWindowDisplayIndex(w->window);
  // SDL gives 0 for a rate it does not know, which ends at 60 as the failures do.
  if (idx >= 0 && SDL_GetCurrentDisplayMode(idx, &mode) == 0 && mode.refresh_rate > 0) return static_cast<float>(mode.refresh_rate);
  return 60.0f;
}

bool Host_Window_DesktopSize(int* width, int* height) {
  if (g_videoUsers.load() <= 0) return false;
  SDL_DisplayMode mode;
  if (SDL_GetDesktopDisplayMode(0, &mode) != 0) return false;
  *width = mode.w;
  *height = mode.h;
  return true;
}

SDL_Window* Host_Window_SDLWindow(HostWindow* w) { return w ? w->window : nullptr; }
