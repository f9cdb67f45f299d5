// Window and display operations beyond creating and presenting: the client area's position
// (positions are the client area's), the border, size limits, system cursors, moving the
// mouse, the desktop mouse, display bounds and refresh rates, showing the window, and a hook
// that refuses fullscreen the way a covered window is refused.
// Depends on: SDL2 (video subsystem), through Host_Window.
#pragma once
#include <cstdint>

struct HostWindow;

bool Host_WindowOps_GetPosition(HostWindow* w, int* x, int* y);
void Host_WindowOps_SetPosition(HostWindow* w, int x, int y);
void Host_WindowOps_SetBordered(HostWindow* w, bool bordered);
void Host_WindowOps_SetSizeLimits(HostWindow* w, int minWidth, int minHeight, int maxWidth, int maxHeight);
// System cursors in this order: 0 arrow, 1 none, 2 cross, 3 I-beam, 4 size NE-SW, 5 size N-S,
// 6 size NW-SE, 7 size W-E, 8 up arrow, 9 wait, 10 hand, 11 no, 12 arrow with hourglass,
// 13 help, 14 size all, 15 none.
void Host_WindowOps_SetCursor(int cursor);
// Moves the mouse to a client point of the window, or to a desktop point.
void Host_WindowOps_WarpMouse(HostWindow* w, int x, int y);
void Host_WindowOps_WarpMouseGlobal(int x, int y);
bool Host_WindowOps_GetGlobalMouse(int* x, int* y);
// Displays, each enumerated once per call.
int Host_WindowOps_DisplayCount();
bool Host_WindowOps_DisplayBounds(int index, int* x, int* y, int* width, int* height);
int Host_WindowOps_DisplayIndex(HostWindow* w);
float Host_WindowOps_RefreshRate(HostWindow* w);
void Host_WindowOps_Show(HostWindow* w);
bool Host_WindowOps_HasInputFocus(HostWindow* w);
// Logical pixels per inch of the display under the window (display 0 without one); false
// when no display is open or the display does not say.
bool Host_WindowOps_DisplayDPI(HostWindow* w, float* horizontal, float* vertical);
// When set and returning true, fullscreen requests are refused as for a covered window.
void Host_WindowOps_SetFullscreenRefusal(bool (*refuse)());
bool Host_WindowOps_FullscreenRefused();
