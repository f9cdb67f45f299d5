// Window operations: geometry, border, caption, colour, cursor, limits, monitors, mouse.
#include "Files/Graphics/Graphics_Window.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "Files/Graphics/Graphics_DisplayMode.h"
#include "Files/Graphics_API/WinMetro/Graphics_DisplayM.h"
#include "Host/Window/Host_Window.h"
#include "Host/Window/Host_WindowOps.h"
#include "Platform/MemoryManager.h"

namespace {
// Gives the game its view of the main window: getters read the host window or the shared display
// state, while setters record the request and pass it on to the host. Caption, colour, cursor,
// limits and options live in s_w, which GR_Window_Reset returns to its defaults. Size, border and
// fullscreen changes also set g_DisplayResetCountdown, so part of their work happens later. The
// monitor functions share a list of eight doubles per display, which GR_Window_EnsureVisible uses
// to bring back a window that lies off every listed monitor.
struct WindowState {
  std::string caption;
  uint32_t colour = 0xFF000000u;
  int cursorId = 0;
  int systemCursor = -1;
  GR_SizeLimits limits;
  bool systemCursorOption = true;
  bool keepAspect = false;
};
WindowState s_w;
// Kept outside s_w, so GR_Window_Reset leaves the installed source in place.
GR_MouseSource s_mouse = nullptr;

HostWindow* Win() { return GR_Display().window; }

// Several ids share one system cursor: -13 to -18 all give 11. Ids without a case, such as -20 or
// any positive one, give -1, and GR_Window_SetCursor then leaves the shown cursor alone.
int CursorFor(int id) {
  switch (id) {
    case 0: case -2: return 0;
    case -1: case -5: return 1;
    case -3: return 2;
    case -4: return 3;
    case -6: return 4;
    case -7: return 5;
    case -8: return 6;
    case -9: return 7;
    case -10: return 8;
    case -11: return 9;
    case -12: case -21: return 10;
    case -13: case -14: case -15: case -16: case -17: case -18: return 11;
    case -19: return 12;
    case -22: return 14;
    default: return -1;
  }
}
}  // namespace

void GR_Window_Reset() { s_w = WindowState{}; }

int GR_Window_GetWidth() {
  int w = 0, h = 0;
  // The window itself is asked first; the recorded client size serves when there is no window or
  // the query fails.
  if (Win() && Host_Window_GetClientSize(Win(), &w, &h)) return w;
  return GR_Display().clientWidth;
}

int GR_Window_GetHeight() {
  int w = 0, h = 0;
  if (Win() && Host_Window_GetClientSize(Win(), &w, &h)) return h;
  return GR_Display().clientHeight;
}

int GR_Window_GetX() {
  int x = 0, y = 0;
  Host_WindowOps_GetPosition(Win(), &x, &y);
  return x;
}

int GR_Window_GetY() {
  int x = 0, y = 0;
  Host_WindowOps_GetPosition(Win(), &x, &y);
  return y;
}

// The recorded size, without asking the window, so it can differ from GR_Window_GetWidth.
int GR_Window_GetClientWidth() { return GR_Display().clientWidth; }
int GR_Window_GetClientHeight() { return GR_Display().clientHeight; }
int GR_Window_GetBaseWidth() { return GR_Display().lastWindowedWidth; }
int GR_Window_GetBaseHeight() { return GR_Display().lastWindowedHeight; }
bool GR_Window_GetFullscreen() { return GR_Display().fullscreenRequested; }
bool GR_Window_GetShowBorder() { return !GR_Display().borderless; }
const std::string& GR_Window_GetCaption() { return s_w.caption; }
// Drops the top byte that GR_Window_SetColour forces on, so 0xFF123456 is returned as 0x123456.
uint32_t GR_Window_GetColour() { return s_w.colour & 0xFFFFFFu; }
int GR_Window_GetCursor() { return s_w.cursorId; }

int GR_Window_MouseGetX() {
  int x = 0, y = 0;
  // The result can be ignored: without a mouse source x and y keep their zeros.
  GR_Window_DeviceMouse(0, &x, &y);
  return x;
}

int GR_Window_MouseGetY() {
  int x = 0, y = 0;
  GR_Window_DeviceMouse(0, &x, &y);
  return y;
}

int GR_Display_GetWidth() { return GR_Display().displayWidth; }
int GR_Display_GetHeight() { return GR_Display().displayHeight; }

float GetDisplayRefreshRate() { return Win() ? Host_WindowOps_RefreshRate(Win()) : 0.0f; }

void GR_Display_GetMonitorSize(int* width, int* height) {
  // A negative index is turned into 0, the first display.
  int index = std::max(Host_WindowOps_DisplayIndex(Win()), 0);
  int x, y;
  if (Host_WindowOps_DisplayBounds(index, &x, &y, width, height)) return;
  if (Host_Window_DesktopSize(width, height)) return;
  // No display at all: the desktop size the device reports.
  *width = GR_Display().displayWidth > 0 ? GR_Display().displayWidth : 1920;
  *height = GR_Display().displayHeight > 0 ? GR_Display().displayHeight : 1080;
}

int GR_Display_MouseGetX() {
  int x = 0, y = 0;
  Host_WindowOps_GetGlobalMouse(&x, &y);
  return x;
}

int GR_Display_MouseGetY() {
  int x = 0, y = 0;
  Host_WindowOps_GetGlobalMouse(&x, &y);
  return y;
}

void GR_Window_SetSize(int w, int h) {
  if (w <= 0 || h <= 0) return;
  GR_DisplayState& d = GR_Display();
  // Recorded before the early returns, so a size asked for in fullscreen is kept although the
  // window is not touched.
  d.pendingWidth = w;
  d.pendingHeight = h;
  int cw = 0, ch = 0;
  // The real client size decides whether anything changes. If there is a window but its size
  // cannot be read, the resize goes ahead.
  if (Win() && Host_Window_GetClientSize(Win(), &cw, &ch)) {
    if (cw == w && ch == h) return;
  } else if (!Win() && d.clientWidth == w && d.clientHeight == h) {
    return;
  }
  if (d.fullscreenRequested) return;
  // A running countdown of 2 to 10 starts again at 10, so a series of resizes keeps putting the
  // reset off. A value of 1 or one above 10 is left to run on.
  if (g_DisplayResetCountdown <= 10 && g_DisplayResetCountdown != 1) g_DisplayResetCountdown = 10;
  // Set first, so the flag is already in place when GR_ApplyWindowSize runs.
  d.keepPosition = true;
  GR_ApplyWindowSize();
}

void GR_Window_SetPosition(int x, int y) {
  // Positions are the client area's, so no frame arithmetic is needed.
  if (GR_Display().fullscreenRequested) return;
  Host_WindowOps_SetPosition(Win(), x, y);
}

void GR_Window_SetRectangle(int x, int y, int w, int h) {
  GR_Window_SetPosition(x, y);
  GR_Window_SetSize(w, h);
  // Needed here as well, because GR_Window_SetSize returns before setting it when the size does
  // not change.
  GR_Display().keepPosition = true;
}

void GR_Window_Center() {
  if (GR_Display().fullscreenRequested) return;
  int w = GR_Window_GetWidth(), h = GR_Window_GetHeight();
  // Half of the space left over goes on each side: 1280 wide on a 1920 display gives x = 320. A
  // window larger than the display gets a negative position.
  Host_WindowOps_SetPosition(Win(), (GR_Display().displayWidth - w) / 2, (GR_Display().displayHeight - h) / 2);
}

void GR_Window_SetFullscreen(bool on) {
  GR_DisplayState& d = GR_Display();
  if (on == d.fullscreenRequested) return;
  // The size to return to is taken only on the way in; saving it on the way out would overwrite it
  // with the size used in fullscreen.
  if (on) {
    d.returnWidth = d.swapWidth;
    d.returnHeight = d.swapHeight;
  }
  d.fullscreenRequested = on;
  g_DisplayResetCountdown = 10;
}

void GR_Window_SetShowBorder(bool on) {
  GR_DisplayState& d = GR_Display();
  if (on == !d.borderless) return;
  d.borderless = !on;
  // In fullscreen only the flag changes; neither the window nor the countdown is touched.
  if (d.fullscreenRequested) return;
  g_DisplayResetCountdown = 10;
  // The client area stays where it is: positions are the client area's.
  int x = 0, y = 0;
  // Read before the border changes and put back only if the read worked, as the window would
  // otherwise jump to 0, 0.
  bool placed = Host_WindowOps_GetPosition(Win(), &x, &y);
  Host_WindowOps_SetBordered(Win(), on);
  if (placed) Host_WindowOps_SetPosition(Win(), x, y);
}

void GR_Window_SetCaption(const char* text) {
  // Null becomes an empty caption. The text is stored even without a window, so
  // GR_Window_ApplyCaption can set it once there is one.
  s_w.caption = text ? text : "";
  GR_Window_ApplyCaption();
}

void GR_Window_ApplyCaption() {
  if (Win()) Host_Window_SetTitle(Win(), s_w.caption.c_str());
}

void GR_Window_SetColour(uint32_t c) { s_w.colour = c | 0xFF000000u; }

void GR_Window_SetCursor(int id) {
  // Stored before the mapping, so GR_Window_GetCursor returns the id even when no system cursor
  // matches it.
  s_w.cursorId = id;
  int cursor = CursorFor(id);
  if (cursor < 0) return;
  s_w.systemCursor = cursor;
  if (s_w.systemCursorOption) Host_WindowOps_SetCursor(cursor);
}

int GR_Window_GetSystemCursor() { return s_w.systemCursor; }
// Takes effect at the next GR_Window_SetCursor; the cursor now shown does not change.
void GR_Window_SetSystemCursorOption(bool on) { s_w.systemCursorOption = on; }

// The host takes all four limits at once, so each of these setters sends the other three again
// from s_w.
void GR_Window_SetMinWidth(int v) { s_w.limits.minWidth = v; Host_WindowOps_SetSizeLimits(Win(), s_w.limits.minWidth, s_w.limits.minHeight, s_w.limits.maxWidth, s_w.limits.maxHeight); }
void GR_Window_SetMinHeight(int v) { s_w.limits.minHeight = v; Host_WindowOps_SetSizeLimits(Win(), s_w.limits.minWidth, s_w.limits.minHeight, s_w.limits.maxWidth, s_w.limits.maxHeight); }
void GR_Window_SetMaxWidth(int v) { s_w.limits.maxWidth = v; Host_WindowOps_SetSizeLimits(Win(), s_w.limits.minWidth, s_w.limits.minHeight, s_w.limits.maxWidth, s_w.limits.maxHeight); }
void GR_Window_SetMaxHeight(int v) { s_w.limits.maxHeight = v; Host_WindowOps_SetSizeLimits(Win(), s_w.limits.minWidth, s_w.limits.minHeight, s_w.limits.maxWidth, s_w.limits.maxHeight); }
const GR_SizeLimits& GR_Window_GetSizeLimits() { return s_w.limits; }

void GR_Window_MouseSet(int x, int y) {
  // Without focus the request is dropped, so the game does not pull the pointer away from another
  // program.
  if (GR_Display().hasFocus) Host_WindowOps_WarpMouse(Win(), x, y);
}

void GR_Display_MouseSet(int x, int y) {
  if (GR_Display().hasFocus) Host_WindowOps_WarpMouseGlobal(x, y);
}

// Allocates *list even when no display is found, so the caller must release it with
// MemoryManager::Free in every case.
int GR_Window_GetVisibleRects(double left, double top, double right, double bottom, double** list) {
  // The displays are listed once into their own slots, so one plugged in meanwhile cannot
  // overrun a count taken earlier.
  std::vector<double> rects;
  const int n = Host_WindowOps_DisplayCount();
  for (int i = 0; i < n; ++i) {
    int x, y, w, h;
    // Skipped displays leave no gap, so a position in the list need not be the host's display
    // index.
    if (!Host_WindowOps_DisplayBounds(i, &x, &y, &w, &h)) continue;
    double e[8] = {0, 0, 0, 0, static_cast<double>(x), static_cast<double>(y), static_cast<double>(x + w),
                   static_cast<double>(y + h)};
    // Edges that only touch do not count, and entries 0 to 3 then stay zero. A region from 1800 to
    // 2000 on a monitor from 0 to 1920 gives 1800 to 1920.
    if (right > e[4] && left < e[6] && bottom > e[5] && top < e[7]) {
      e[0] = std::max(left, e[4]);
      e[1] = std::max(top, e[5]);
      e[2] = std::min(right, e[6]);
      e[3] = std::min(bottom, e[7]);
    }
    rects.insert(rects.end(), e, e + 8);
  }
  const int count = static_cast<int>(rects.size() / 8);
  *list = static_cast<double*>(MemoryManager::Alloc(sizeof(double) * 8 * std::max(count, 1), __FILE__, __LINE__, true));
  if (count) std::memcpy(*list, rects.data(), sizeof(double) * rects.size());
  return count;
}

int GR_Window_FindNearestMonitor(double x, double y, double w, double h, int count, const double* list, bool nearest) {
  int best = -1;
  // Starting below zero lets a monitor that merely touches the region, with area 0, still be
  // chosen. On a tie the earlier monitor stays.
  double bestArea = -1;
  for (int i = 0; i < count; ++i) {
    const double* m = list + i * 8;
    if (m[4] > x + w || x > m[6] || m[5] > y + h || y > m[7]) continue;
    double area = (std::min(x + w, m[6]) - std::max(x, m[4])) * (std::min(y + h, m[7]) - std::max(y, m[5]));
    if (area > bestArea) {
      bestArea = area;
      best = i;
    }
  }
  if (best >= 0 || !nearest) return best;
  double bestDist = 0;
  for (int i = 0; i < count; ++i) {
    const double* m = list + i * 8;
    // The gap along each axis, 0 where the spans meet: gaps of 30 and 40 give a distance of 50.
    double dx = m[4] > x + w ? m[4] - (x + w) : (x > m[6] ? x - m[6] : 0);
    double dy = m[5] > y + h ? m[5] - (y + h) : (y > m[7] ? y - m[7] : 0);
    double dist = std::sqrt(dx * dx + dy * dy);
    if (best < 0 || dist < bestDist) {
      best = i;
      bestDist = dist;
    }
  }
  return best;
}

void GR_Window_EnsureVisible() {
  if (!Win()) return;
  int x = GR_Window_GetX(), y = GR_Window_GetY();
  const int w = GR_Display().clientWidth, h = GR_Display().clientHeight;
  double* list = nullptr;
  int count = GR_Window_GetVisibleRects(x, y, x + w, y + h, &list);
  bool overlaps = false;
  for (int i = 0; i < count; ++i)
    if (list[i * 8 + 2] > list[i * 8] && list[i * 8 + 3] > list[i * 8 + 1]) overlaps = true;
  // With no display listed there is nowhere to move to, and with one or more the search below
  // always finds an index.
  if (count > 0 && !overlaps) {
    int m = GR_Window_FindNearestMonitor(x, y, w, h, count, list, true);
    const double* r = list + m * 8;
    // Moves each axis only if it lies wholly outside: 800 wide at x = 2000 beside a monitor ending
    // at 1920 goes to 1120.
    int nx = x + w < r[4] ? static_cast<int>(r[4]) : (x > r[6] ? static_cast<int>(r[6]) - w : x);
    int ny = y + h < r[5] ? static_cast<int>(r[5]) : (y > r[7] ? static_cast<int>(r[7]) - h : y);
    GR_Window_SetPosition(nx, ny);
    GR_Window_SetSize(w, h);
    GR_Display().keepPosition = true;
  }
  MemoryManager::Free(list);
}

bool GR_Window_FullscreenRefused() { return Host_WindowOps_FullscreenRefused(); }

void GR_Window_SetMouseSource(GR_MouseSource source) { s_mouse = source; }

// Returns false without a source and leaves x and y as the caller set them.
bool GR_Window_DeviceMouse(int device, int* x, int* y) { return s_mouse && s_mouse(device, x, y); }

void GR_SetKeepAspect(bool on) { s_w.keepAspect = on; }
bool GR_GetKeepAspect() { return s_w.keepAspect; }
