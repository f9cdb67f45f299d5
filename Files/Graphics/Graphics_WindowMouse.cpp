// View-port slots, letterboxing and the window/room mappings.
#include "Files/Graphics/Graphics_WindowMouse.h"

#include <climits>
#include <cmath>

#include "Files/Base/Console.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/Graphics_API/WinMetro/Graphics_DisplayM.h"

namespace {
// Maps window points to the game image, to views and to the room, and view points back. Each slot
// holds one view's room rectangle, its port rectangle in the game image and its angle, as last
// recorded. A window point first loses the letterbox offset and is scaled to the application
// surface, then goes from the port to the view. GR_Window_MapMouseToRoom tries the slots from the
// highest down and, if none is on screen, scales the client area to the room. From archive major
// version 2 on, the mapping stops at the game-image position.
struct Slot {
  bool recorded = false;
  float vx = 0, vy = 0, vw = 0, vh = 0;
  float px = 0, py = 0, pw = 0, ph = 0;
  float angle = 0;
  int32_t value = 0, camera = -1;
};
constexpr int kSlots = 32;
Slot s_slots[kSlots];
GR_AppSurfaceSettings s_app;
GR_RoomViews s_room;

bool Modern() { return Console_GetArchiveMajorVersion() >= 2; }

// Round to nearest, halves to even, saturating.
int Round(double v) { return GR_SaturateToInt(std::nearbyint(v)); }

// Game-image position of a window point (step 2 of the slot mapping, before the port offset).
void GameImagePosition(int wx, int wy, double* px, double* py) {
  int lx, ly;
  GR_Window_LetterboxOffsets(&lx, &ly);
  const GR_DisplayState& d = GR_Display();
  // Falls back on the client size when the surface has no width. A surface 960 wide in a client
  // area of 1920, with no bars and a draw scale of 1, turns window x 400 into 200.
  const double aw = GR_Surface_GetWidth(g_ApplicationSurface) > 0 ? GR_Surface_GetWidth(g_ApplicationSurface) : d.clientWidth;
  const double ah = GR_Surface_GetHeight(g_ApplicationSurface) > 0 ? GR_Surface_GetHeight(g_ApplicationSurface) : d.clientHeight;
  // A minimised window has no client area: the divisions give infinities that saturate.
  *px = GR_SaturateToInt(aw / (d.clientWidth - 2 * lx) / s_app.drawScaleX * (wx - lx));
  *py = GR_SaturateToInt((wy - ly) * (ah / (d.clientHeight - 2 * ly) / s_app.drawScaleY));
}

bool Eligible(int slot) {
  // Without an installed viewOnScreen callback no slot is eligible, and the room lookups take
  // their fallback.
  return s_slots[slot].recorded && s_room.viewOnScreen && s_room.viewOnScreen(slot);
}

// Newer archives test the game-image point against the port, older ones the mapped point against
// the view rectangle, which also suits a turned view. Right and bottom edges are excluded, so
// adjoining views do not both claim a point.
bool PointInView(int slot, double px, double py, int ox, int oy) {
  const Slot& s = s_slots[slot];
  if (Modern()) return s.px <= px && px < s.px + s.pw && s.py <= py && py < s.py + s.ph;
  return s.vx <= ox && ox < s.vx + s.vw && s.vy <= oy && oy < s.vy + s.vh;
}
}  // namespace

int GR_SaturateToInt(double v) {
  // Converting NaN or an out-of-range double to int is undefined in C++, so these cases are caught
  // before the cast, which cuts towards zero.
  if (std::isnan(v)) return 0;
  if (v >= static_cast<double>(INT_MAX)) return INT_MAX;
  if (v <= static_cast<double>(INT_MIN)) return INT_MIN;
  return static_cast<int>(v);
}

GR_AppSurfaceSettings& GR_AppSurface() { return s_app; }
void GR_Window_SetRoomViews(const GR_RoomViews& views) { s_room = views; }

void GR_Window_InitViewPorts() {
  s_app.enabled = s_app.autoDraw = true;
  // Only the flag is cleared; the old rectangles stay but are not used until the slot is recorded
  // again.
  for (Slot& s : s_slots) s.recorded = false;
}

void GR_Window_RecordViewPort(int slot, float px, float py, float pw, float ph, float vx, float vy, float vw, float vh,
                              float angle, int32_t value, int32_t camera) {
  if (slot < 0 || slot >= kSlots) return;
  // The values follow the field order of Slot, view rectangle before port, although the parameters
  // arrive the other way round.
  s_slots[slot] = Slot{true, vx, vy, vw, vh, px, py, pw, ph, angle, value, camera};
}

void GR_Window_ClearViewPort(int slot) {
  if (slot >= 0 && slot < kSlots) s_slots[slot].recorded = false;
}

void GR_Window_LetterboxOffsets(int* lx, int* ly) {
  *lx = *ly = 0;
  const int aw = GR_Surface_GetWidth(g_ApplicationSurface), ah = GR_Surface_GetHeight(g_ApplicationSurface);
  // Both offsets stay 0 unless the aspect is kept and the surface is enabled and has a size, which
  // also keeps the divisions below from dividing by zero.
  if (!GR_GetKeepAspect() || !s_app.enabled || aw <= 0 || ah <= 0) return;
  const double W = GR_Display().swapWidth, H = GR_Display().swapHeight;
  // A target taller than the image gets its offset at the top: a 1600x900 surface on 800x800 is
  // drawn 450 high, so *ly is (800 - 450) / 2 = 175. Otherwise the offset is at the left.
  if (H > W / (static_cast<double>(aw) / ah)) *ly = GR_SaturateToInt((H - static_cast<double>(ah) / aw * W) * 0.5);
  else *lx = GR_SaturateToInt((W - static_cast<double>(aw) / ah * H) * 0.5);
}

void GR_Window_MapMouseToView(int slot, int wx, int wy, int* ox, int* oy) {
  if (slot < 0 || slot >= kSlots) return;
  const Slot& s = s_slots[slot];
  // Leaves the outputs untouched, so callers must fill them beforehand. The size test prevents a
  // division by zero further down.
  if (!s.recorded || s.pw == 0 || s.ph == 0) return;
  double px, py;
  GameImagePosition(wx, wy, &px, &py);
  px -= static_cast<int>(s.px);
  py -= static_cast<int>(s.py);
  if (Modern()) {
    // Cameras are not built yet: without one the outputs are the game-image position.
    *ox = GR_SaturateToInt(px);
    *oy = GR_SaturateToInt(py);
    return;
  }
  // An unturned view needs only scaling: with a port 640 wide and a view 320 wide at x = 100, px
  // 320 gives 100 + 160 = 260.
  if (std::fabs(s.angle) < 0.0001) {
    *ox = Round(s.vx + px * s.vw / s.pw);
    *oy = Round(py * s.vh / s.ph + s.vy);
    return;
  }
  const double t = -s.angle * M_PI / 180.0;
  // Offsets from the centre of the view, because the turn is about that point. The angle is
  // negated here and used as it is in GR_Window_MapViewToWindow, so the two turn opposite ways.
  const double u = px * s.vw / s.pw - s.vw / 2.0, v = py * s.vh / s.ph - s.vh / 2.0;
  *ox = Round(std::cos(t) * u + s.vx + s.vw / 2.0 + std::sin(t) * v);
  *oy = Round(s.vh / 2.0 + s.vy - std::sin(t) * u + std::cos(t) * v);
}

void GR_Window_MapViewToWindow(int slot, float rx, float ry, int* ox, int* oy) {
  *ox = Round(rx);
  *oy = Round(ry);
  // From here on, an early return gives the caller the rounded input set above.
  if (slot < 0 || slot >= kSlots) return;
  const Slot& s = s_slots[slot];
  if (!s.recorded || s.vw == 0 || s.vh == 0) return;
  if (Modern()) return;   // the slot's camera does not exist without cameras
  // Scales from view to port, the reverse of GR_Window_MapMouseToView.
  const double u = (rx - s.vx) * s.pw / s.vw, v = (ry - s.vy) * s.ph / s.vh;
  if (std::fabs(s.angle) < 0.01) {
    *ox = Round(s.px + u);
    *oy = Round(v + s.py);
    return;
  }
  const double t = s.angle * M_PI / 180.0;
  const double u2 = u - s.pw / 2.0, v2 = v - s.ph / 2.0;
  *ox = Round(std::cos(t) * u2 + s.pw / 2.0 + s.px + std::sin(t) * v2);
  *oy = Round(s.ph / 2.0 + s.py - std::sin(t) * u2 + std::cos(t) * v2);
}

int GR_Window_FindViewAt(int wx, int wy) {
  int rw, rh;
  if (!s_room.roomSize || !s_room.roomSize(&rw, &rh)) return -1;
  // The highest slot wins where views overlap.
  for (int slot = kSlots - 1; slot >= 0; --slot) {
    if (!Eligible(slot)) continue;
    int ox = 0, oy = 0;
    GR_Window_MapMouseToView(slot, wx, wy, &ox, &oy);
    double px, py;
    GameImagePosition(wx, wy, &px, &py);
    if (PointInView(slot, px, py, ox, oy)) return slot;
  }
  return -1;
}

// The caller must set *ox and *oy first: a slot with an empty port does not write them, yet the
// hit test reads them.
void GR_Window_MapMouseToRoom(int wx, int wy, int* ox, int* oy) {
  int lx, ly;
  GR_Window_LetterboxOffsets(&lx, &ly);
  int rw = 0, rh = 0;
  const bool room = s_room.roomSize && s_room.roomSize(&rw, &rh);
  if (room) {
    bool any = false;
    for (int slot = kSlots - 1; slot >= 0; --slot) {
      if (!Eligible(slot)) continue;
      any = true;
      GR_Window_MapMouseToView(slot, wx, wy, ox, oy);
      double px, py;
      GameImagePosition(wx, wy, &px, &py);
      if (PointInView(slot, px, py, *ox, *oy)) return;
    }
    // With views on screen but none under the point, the outputs keep the mapping of the last slot
    // that wrote them, so the mouse still has a room position outside the views.
    if (any) return;
  }
  const GR_DisplayState& d = GR_Display();
  // Without a room the factor is 1 and only the letterbox offset is removed. A room 1000 wide in a
  // client area of 500 without bars gives 2.
  const double sx = room ? static_cast<double>(rw) / (d.clientWidth - 2 * lx) : 1.0;
  const double sy = room ? static_cast<double>(rh) / (d.clientHeight - 2 * ly) : 1.0;
  *ox = GR_SaturateToInt((wx - lx) * sx);
  *oy = GR_SaturateToInt((wy - ly) * sy);
}

int GR_Window_ViewMouseGetX(int slot) {
  int x = 0, y = 0;
  GR_Window_DeviceMouse(0, &x, &y);
  // An unrecorded slot gives the mouse unmapped.
  int ox = x, oy = y;
  GR_Window_MapMouseToView(slot, x, y, &ox, &oy);
  return ox;
}

int GR_Window_ViewMouseGetY(int slot) {
  int x = 0, y = 0;
  GR_Window_DeviceMouse(0, &x, &y);
  int ox = x, oy = y;
  GR_Window_MapMouseToView(slot, x, y, &ox, &oy);
  return oy;
}

void GR_Window_ViewsMouseGet(int device, int* ox, int* oy) {
  *ox = *oy = 0;
  // Devices outside 0 to 9 give 0, 0.
  if (device < 0 || device > 9) return;
  int x = 0, y = 0;
  GR_Window_DeviceMouse(device, &x, &y);
  *ox = x, *oy = y;
  GR_Window_MapMouseToRoom(x, y, ox, oy);
}

int GR_Window_ViewsMouseGetX(int device) {
  int x, y;
  GR_Window_ViewsMouseGet(device, &x, &y);
  return x;
}

int GR_Window_ViewsMouseGetY(int device) {
  int x, y;
  GR_Window_ViewsMouseGet(device, &x, &y);
  return y;
}

void GR_GetApplicationPosition(int* left, int* top, int* right, int* bottom) {
  const int W = GR_Display().swapWidth, H = GR_Display().swapHeight;
  *left = 0;
  *top = 0;
  *right = W;
  *bottom = H;
  const int aw = GR_Surface_GetWidth(g_ApplicationSurface), ah = GR_Surface_GetHeight(g_ApplicationSurface);
  // Without letterboxing the image fills the whole swap size set above.
  if (!GR_GetKeepAspect() || !s_app.enabled || aw <= 0 || ah <= 0) return;
  const double f = static_cast<double>(aw) / ah;
  if (H > W / f) {
    // Same offset as in GR_Window_LetterboxOffsets: 1600x900 on 800x800 gives a top of 175 and a
    // bottom of 450 + 175 = 625.
    int g = GR_SaturateToInt((H - static_cast<double>(ah) / aw * W) * 0.5);
    *top = g;
    *bottom = GR_SaturateToInt(static_cast<double>(ah) / aw * W) + g;
  } else {
    int g = GR_SaturateToInt((W - f * H) * 0.5);
    *left = g;
    *right = GR_SaturateToInt(f * H) + g;
  }
}
