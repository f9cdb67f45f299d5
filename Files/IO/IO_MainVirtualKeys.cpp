// The virtual-key table's slots, the per-frame touch step and the overlay drawing.
#include "Files/IO/IO_VirtualKeys.h"

#include <algorithm>
#include <bitset>
#include <cmath>

#include "Files/Draw/Draw_DebugOverlay.h"
#include "Files/Draw/Draw_Frame.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Graphics/Graphics_WindowMouse.h"
#include "Files/Graphics_API/WinMetro/TexturesM.h"
#include "Files/IO/IO_FrameState.h"

namespace {
// Turns pointer contacts into key and mouse-button flags by testing them against a fixed table of
// rectangles, and draws the visible ones over the frame. Each update gathers one bit per slot that
// a pending pointer hits, compares those bits with the ones kept in g_Touched, and writes the
// difference into the shared frame state. g_Count bounds the free-slot search, the touch step and
// the drawing, while access by slot number reaches the whole array.
VirtualKey g_VirtualKeys[kVirtualKeyCount];
int g_Count = kVirtualKeyCount;
// Keys touched in the previous frame, one bit per slot.
std::bitset<kVirtualKeyCount> g_Touched;
}

int IO_VirtualKey_FindFree() {
  for (int i = 0; i < g_Count; ++i)
    if (!g_VirtualKeys[i].inUse) return i;
  return -1;
}

VirtualKey* IO_VirtualKey_Get(int slot) {
  // Checked against the array's size and not g_Count: with a count of 10, slot 50 still yields a
  // valid pointer.
  return slot >= 0 && slot < kVirtualKeyCount ? &g_VirtualKeys[slot] : nullptr;
}

void IO_VirtualKey_Delete(int slot) {
  if (VirtualKey* k = IO_VirtualKey_Get(slot)) *k = VirtualKey{};
}

void IO_VirtualKey_ClearAll() {
  for (VirtualKey& k : g_VirtualKeys) k = VirtualKey{};
}

void IO_VirtualKey_Reset() {
  IO_VirtualKey_ClearAll();
  g_Count = kVirtualKeyCount;
  g_Touched.reset();
}

int IO_VirtualKey_Count() { return g_Count; }
// The loops index the array up to g_Count without another check, so the clamp is what keeps them
// inside it.
void IO_VirtualKey_SetCount(int count) { g_Count = std::clamp(count, 0, kVirtualKeyCount); }

void IO_UpdateVirtualKeys() {
  Matrix44 view, inverse;
  float xs, ys, xo, yo;
  // Built at the first pointer down only: most frames have none, and building reads nothing
  // that a pointer changes.
  const float* m = nullptr;
  std::bitset<kVirtualKeyCount> touched;
  for (PointerEntry& e : g_PointerCopy) {
    // Only entries with the top bit set are pending; zeroing the state below makes the next update
    // skip them unless the bit is set again.
    if (!(static_cast<uint32_t>(e.state) & 0x80000000u)) continue;
    if (!m) {
      Draw_BuildGuiMatrices(&view, &inverse, &xs, &ys, &xo, &yo);
      m = inverse.m;
    }
    const float fx = e.x * m[0] + e.y * m[4] + m[12], fy = e.x * m[1] + e.y * m[5] + m[13];
    // Truncated as an integer conversion would, without its undefined cases.
    const int64_t gx = std::isfinite(fx) ? static_cast<int64_t>(std::clamp(fx, -2e9f, 2e9f)) : INT32_MIN;
    // Truncation goes toward zero, so -0.5 becomes 0 and still hits a key whose top is 0.
    const int64_t gy = std::isfinite(fy) ? static_cast<int64_t>(std::clamp(fy, -2e9f, 2e9f)) : INT32_MIN;
    for (int i = 0; i < g_Count; ++i) {
      const VirtualKey& k = g_VirtualKeys[i];
      // With one key spanning 0 to 100 and its neighbour starting at 100, a pointer at 100 touches
      // only the neighbour.
      if (k.inUse && k.left <= gx && gx < k.right && k.top <= gy && gy < k.bottom) touched.set(size_t(i));
    }
    e.state = 0;
  }
  IOFrameState& f = IO_Frame();
  for (int i = 0; i < g_Count; ++i) {
    const VirtualKey& k = g_VirtualKeys[i];
    if (!k.inUse) continue;
    // A slot touched for two frames and then left gives pressed, held, released.
    const bool now = touched[size_t(i)], changed = now != g_Touched[size_t(i)];
    uint8_t *pressed, *held, *released;
    if (k.key != 0) {
      if (k.key < 0 || k.key >= kIOKeys) continue;
      pressed = &f.pressed[k.key];
      held = &f.held[k.key];
      released = &f.released[k.key];
    } else {
      // Buttons count from 1 but the arrays from 0, so button 1 uses element 0; other values are
      // skipped before indexing.
      if (k.button < 1 || k.button > kIOButtons) continue;
      pressed = &f.bPressed[k.button - 1];
      held = &f.bHeld[k.button - 1];
      released = &f.bReleased[k.button - 1];
    }
    if (now && changed) *pressed = 1;
    else if (now) *held = 1;
    else if (changed) *released = 1;
  }
  g_Touched = touched;
}

void IO_DrawVirtualKeys() {
  bool any = false;
  for (int i = 0; i < g_Count && !any; ++i) any = g_VirtualKeys[i].inUse && g_VirtualKeys[i].shown;
  if (!any) return;
  D3DTexture* back = GR_D3D_GetBackBufferTexture();
  if (!back) return;
  const int W = back->width, H = back->height;
  int l = 0, t = 0, r = 0, b = 0;
  GR_GetApplicationPosition(&l, &t, &r, &b);
  const float gw = g_Draw.guiWidth > 0 ? g_Draw.guiWidth : static_cast<float>(W);
  const float gh = g_Draw.guiHeight > 0 ? g_Draw.guiHeight : static_cast<float>(H);
  if (gw <= 0 || gh <= 0) return;
  // The left margin is assumed on both sides: with W 1000, l 100 and gw 400, GUI x 200 maps to 0.5
  // * 800 + 100 = 500.
  auto wx = [&](float gx) { return gx / gw * (W - 2.0f * l) + l; };
  auto wy = [&](float gy) { return gy / gh * (H - 2.0f * t) + t; };
  DebugOverlay_Begin();
  for (int i = 0; i < g_Count; ++i) {
    const VirtualKey& k = g_VirtualKeys[i];
    if (!k.inUse || !k.shown) continue;
    const float x0 = wx(float(k.left)), y0 = wy(float(k.top)), x1 = wx(float(k.right)), y1 = wy(float(k.bottom));
    DebugOverlay_DrawRect(x0, y0, x1 - x0, y1 - y0, 0xFFFFFFFFu);
  }
  DebugOverlay_End();
}
