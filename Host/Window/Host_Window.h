// Host window: stands in for the main window the game presents into. Creates and destroys
// an SDL2 window, shows a pixel buffer in it (scaled to the client area, as the present quad
// would), and reports when there is no display at all (headless): then no window is made and
// presenting only keeps the image in memory. Names no SDL type: what only the message pump
// and the tests need is in Host_WindowPrivate.h.
// Depends on: SDL2 (video subsystem).
#pragma once
#include <cstdint>

struct HostWindow;

enum HostWindowFlags : uint32_t {
  HOST_WINDOW_RESIZABLE = 0x1,
  HOST_WINDOW_BORDERLESS = 0x2,
  HOST_WINDOW_HIDDEN = 0x4,
};

// True when no window can be shown: KV_HEADLESS is set (not "0"), headless was forced, or
// neither DISPLAY nor WAYLAND_DISPLAY names a display.
bool Host_Window_IsHeadless();
// True when neither DISPLAY nor WAYLAND_DISPLAY names a display, whatever KV_HEADLESS says.
bool Host_Window_NoDisplay();
// True when KV_HEADLESS asks for runs without a window (set and not "0").
bool Host_Window_WindowlessAsked();
void Host_Window_ForceHeadless(bool on);

// A new window of the given client size; null when headless or when SDL refuses (the reason
// is in Host_Window_LastError).
HostWindow* Host_Window_Create(int width, int height, const char* title, uint32_t flags);
void Host_Window_Destroy(HostWindow* w);
const char* Host_Window_LastError();

// Shows a frame of 32-bit pixels in B, G, R, A byte order, scaled to the client area.
bool Host_Window_Present(HostWindow* w, const void* bgra, int width, int height, int pitch);

bool Host_Window_GetClientSize(HostWindow* w, int* width, int* height);
void Host_Window_SetClientSize(HostWindow* w, int width, int height);
void Host_Window_SetTitle(HostWindow* w, const char* title);
bool Host_Window_SetFullscreen(HostWindow* w, bool on);
// Refresh rate of the display that holds the window (60 when unknown).
float Host_Window_RefreshRate(HostWindow* w);
// Desktop size of the first display; false when no display is open.
bool Host_Window_DesktopSize(int* width, int* height);
