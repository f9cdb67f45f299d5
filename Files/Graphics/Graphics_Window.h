// The main window as the game sees it: client size and position, border, caption, colour,
// cursor, size limits, the monitor it is on and the mouse in window and desktop coordinates.
// Size, border and fullscreen changes go through the display-change countdown.
#pragma once
#include <cstdint>
#include <string>

int GR_Window_GetWidth();
int GR_Window_GetHeight();
int GR_Window_GetX();
int GR_Window_GetY();
int GR_Window_GetClientWidth();
int GR_Window_GetClientHeight();
int GR_Window_GetBaseWidth();
int GR_Window_GetBaseHeight();
bool GR_Window_GetFullscreen();
bool GR_Window_GetShowBorder();
const std::string& GR_Window_GetCaption();
uint32_t GR_Window_GetColour();
int GR_Window_GetCursor();
int GR_Window_MouseGetX();
int GR_Window_MouseGetY();
int GR_Display_GetWidth();
int GR_Display_GetHeight();
void GR_Display_GetMonitorSize(int* width, int* height);
// Refresh rate of the display mode of the display under the window; 0 when it cannot be read
// (no window, as headless).
float GetDisplayRefreshRate();
int GR_Display_MouseGetX();
int GR_Display_MouseGetY();

void GR_Window_SetSize(int width, int height);
void GR_Window_SetPosition(int x, int y);
void GR_Window_SetRectangle(int x, int y, int width, int height);
void GR_Window_Center();
void GR_Window_SetFullscreen(bool on);
void GR_Window_SetShowBorder(bool on);
void GR_Window_SetCaption(const char* text);
void GR_Window_ApplyCaption();
void GR_Window_SetColour(uint32_t colour);
void GR_Window_SetCursor(int id);
void GR_Window_SetMinWidth(int v);
void GR_Window_SetMinHeight(int v);
void GR_Window_SetMaxWidth(int v);
void GR_Window_SetMaxHeight(int v);
struct GR_SizeLimits { int minWidth = 0, minHeight = 0, maxWidth = 0, maxHeight = 0; };
const GR_SizeLimits& GR_Window_GetSizeLimits();
void GR_Window_MouseSet(int x, int y);
void GR_Display_MouseSet(int x, int y);
// The system cursor option of the game: off, cursor ids are stored but never shown.
void GR_Window_SetSystemCursorOption(bool on);
// The system cursor (0..15) the id mapped to last, -1 before any.
int GR_Window_GetSystemCursor();

// Monitors: entries 0..3 the part of the region on the monitor, 4..7 the monitor rectangle.
int GR_Window_GetVisibleRects(double left, double top, double right, double bottom, double** list);
int GR_Window_FindNearestMonitor(double x, double y, double w, double h, int count, const double* list, bool nearest);
void GR_Window_EnsureVisible();
bool GR_Window_FullscreenRefused();

// The window-space mouse of a device (the input layer installs it).
using GR_MouseSource = bool (*)(int device, int* x, int* y);
void GR_Window_SetMouseSource(GR_MouseSource source);
bool GR_Window_DeviceMouse(int device, int* x, int* y);
// Keep the game image's aspect ratio (window flag bit 4).
void GR_SetKeepAspect(bool on);
bool GR_GetKeepAspect();
// Window state back to its defaults (shutdown, tests).
void GR_Window_Reset();
