// Window and display operations over SDL2.
#include "Host/Window/Host_WindowOps.h"

#include <SDL.h>

#include "Host/Window/Host_WindowPrivate.h"

namespace {
// Operations on a window first turn the HostWindow into its SDL window and, without one, do
// nothing or return a failure value. Those on the desktop, the displays or the cursor first check
// that SDL video is running, since they can be called with no window open. The state kept between
// calls is the fullscreen hook and the system cursors made so far.
bool (*s_refuse)() = nullptr;
SDL_Cursor* s_cursors[16] = {};

SDL_Window* Sdl(HostWindow* w) { return w ? Host_Window_SDLWindow(w) : nullptr; }

bool VideoReady() { return SDL_WasInit(SDL_INIT_VIDEO) != 0; }
}  // namespace

bool Host_WindowOps_GetPosition(HostWindow* w, int* x, int* y) {
  SDL_Window* s = Sdl(w);
  if (!s) return false;
  SDL_GetWindowPosition(s, x, y);
  return true;
}

void Host_WindowOps_SetPosition(HostWindow* w, int x, int y) {
  if (SDL_Window* s = Sdl(w)) SDL_SetWindowPosition(s, x, y);
}

void Host_WindowOps_SetBordered(HostWindow* w, bool bordered) {
  if (SDL_Window* s = Sdl(w)) SDL_SetWindowBordered(s, bordered ? SDL_TRUE : SDL_FALSE);
}

void Host_WindowOps_SetSizeLimits(HostWindow* w, int minW, int minH, int maxW, int maxH) {
  SDL_Window* s = Sdl(w);
  if (!s) return;
  // SDL takes only positive minimums, so zero or less becomes 1: (0, 480) sets 1 by 480.
  SDL_SetWindowMinimumSize(s, minW > 0 ? minW : 1, minH > 0 ? minH : 1);
  SDL_SetWindowMaximumSize(s, maxW > 0 ? maxW : 0, maxH > 0 ? maxH : 0);
}

void Host_WindowOps_SetCursor(int cursor) {
  if (!VideoReady()) return;
  // Both "none" cursors hide the pointer and return here, so their arrow entries in the table are
  // never used.
  if (cursor == 1 || cursor == 15) {
    SDL_ShowCursor(SDL_DISABLE);
    return;
  }
  // SDL2 has no up-arrow or help cursor, so 8 and 13 show the plain arrow.
  static const SDL_SystemCursor kMap[16] = {
      SDL_SYSTEM_CURSOR_ARROW, SDL_SYSTEM_CURSOR_ARROW, SDL_SYSTEM_CURSOR_CROSSHAIR, SDL_SYSTEM_CURSOR_IBEAM,
      SDL_SYSTEM_CURSOR_SIZENESW, SDL_SYSTEM_CURSOR_SIZENS, SDL_SYSTEM_CURSOR_SIZENWSE, SDL_SYSTEM_CURSOR_SIZEWE,
      SDL_SYSTEM_CURSOR_ARROW, SDL_SYSTEM_CURSOR_WAIT, SDL_SYSTEM_CURSOR_HAND, SDL_SYSTEM_CURSOR_NO,
      SDL_SYSTEM_CURSOR_WAITARROW, SDL_SYSTEM_CURSOR_ARROW, SDL_SYSTEM_CURSOR_SIZEALL, SDL_SYSTEM_CURSOR_ARROW};
  if (cursor < 0 || cursor > 15) return;
  // Each cursor is made on first use and reused. If SDL cannot make it, the slot stays null, the
  // previous shape remains and the next call tries again.
  if (!s_cursors[cursor]) s_cursors[cursor] = SDL_CreateSystemCursor(kMap[cursor]);
  if (s_cursors[cursor]) SDL_SetCursor(s_cursors[cursor]);
  // Needed after an earlier 1 or 15, which left the pointer hidden; setting a shape alone does not
  // show it.
  SDL_ShowCursor(SDL_ENABLE);
}

void Host_WindowOps_WarpMouse(HostWindow* w, int x, int y) {
  if (SDL_Window* s = Sdl(w)) SDL_WarpMouseInWindow(s, x, y);
}

void Host_WindowOps_WarpMouseGlobal(int x, int y) {
  if (VideoReady()) SDL_WarpMouseGlobal(x, y);
}

bool Host_WindowOps_GetGlobalMouse(int* x, int* y) {
  if (!VideoReady()) return false;
  SDL_GetGlobalMouseState(x, y);
  return true;
}

int Host_WindowOps_DisplayCount() { return VideoReady() ? SDL_GetNumVideoDisplays() : 0; }

bool Host_WindowOps_DisplayBounds(int index, int* x, int* y, int* width, int* height) {
  SDL_Rect r;
  // The outputs are written only on success; an index outside 0 to count - 1 fails here.
  if (!VideoReady() || SDL_GetDisplayBounds(index, &r) != 0) return false;
  *x = r.x;
  *y = r.y;
  *width = r.w;
  *height = r.h;
  return true;
}

int Host_WindowOps_DisplayIndex(HostWindow* w) {
  SDL_Window* s = Sdl(w);
  return s ? SDL_GetWindowDisplayIndex(s) : -1;
}

float Host_WindowOps_RefreshRate(HostWindow* w) {
  SDL_Window* s = Sdl(w);
  if (!s) return 0.0f;
  SDL_DisplayMode mode;
  int idx = SDL_GetWindowDisplayIndex(s);
  // The order matters: mode is read only once SDL has filled it. SDL gives a rate of 0 for
  // unspecified, which ends as 0 like the other failures.
  if (idx >= 0 && SDL_GetCurrentDisplayMode(idx, &mode) == 0 && mode.refresh_rate > 0)
    return static_cast<float>(mode.refresh_rate);
  return 0.0f;
}

void Host_WindowOps_Show(HostWindow* w) {
  if (SDL_Window* s = Sdl(w)) SDL_ShowWindow(s);
}

bool Host_WindowOps_HasInputFocus(HostWindow* w) {
  SDL_Window* s = Sdl(w);
  return s && (SDL_GetWindowFlags(s) & SDL_WINDOW_INPUT_FOCUS) != 0;
}

bool Host_WindowOps_DisplayDPI(HostWindow* w, float* horizontal, float* vertical) {
  if (!VideoReady()) return false;
  SDL_Window* s = Sdl(w);
  int display = s ? SDL_GetWindowDisplayIndex(s) : 0;
  if (display < 0) display = 0;
  float d = 0, h = 0, v = 0;
  if (SDL_GetDisplayDPI(display, &d, &h, &v) != 0 || h <= 0 || v <= 0) return false;
  *horizontal = h;
  *vertical = v;
  return true;
}

void Host_WindowOps_SetFullscreenRefusal(bool (*refuse)()) { s_refuse = refuse; }
// The hook is asked anew on every call, so its answer may change; with none set, nothing is
// refused.
bool Host_WindowOps_FullscreenRefused() { return s_refuse && s_refuse(); }
