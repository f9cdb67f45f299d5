// The display-change countdown's per-frame resize and the display reset.
#include "Files/Graphics/Graphics_DisplayMode.h"

#include "Files/Base/Console.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/Graphics_API/WinMetro/Graphics_DisplayM.h"
#include "Files/Graphics_API/WinMetro/Graphics_FrameM.h"
#include "Files/Graphics_API/WinMetro/StateManagerM.h"
#include "Files/Graphics_API/WinMetro/TexturesM.h"
#include "Files/Graphics_API/WinMetro/VertexBuilderM.h"
#include "Host/Window/Host_Window.h"
#include "Host/Window/Host_WindowOps.h"

// Resizes the window and the render target's size while a change is pending, and rebuilds the
// presentation when the display is reset. The functions share the GR_Display state, in which a
// negative pending or return size means none. GR_D3D_ApplyWindowSize reads the pending size
// without using it up, so it can run repeatedly; GR_Window_ApplyDisplayMode takes it over into the
// swap chain size.
void GR_ApplyWindowSize() { GR_D3D_ApplyWindowSize(); }

void GR_D3D_ApplyWindowSize() {
  GR_DisplayState& d = GR_Display();
  // Does nothing while fullscreen is requested or still applied, or when no size is pending.
  if (d.fullscreenRequested || d.fullscreenApplied || d.pendingWidth < 0 || d.pendingHeight < 0) return;
  // Positions are the client area's: resizing in place keeps its top-left.
  if (d.window) {
    int x = 0, y = 0;
    // Read before the resize so that the same position can be set again after it; if it can't be
    // read, the render size is left alone too.
    if (!Host_WindowOps_GetPosition(d.window, &x, &y)) return;
    Host_Window_SetClientSize(d.window, d.pendingWidth, d.pendingHeight);
    Host_WindowOps_SetPosition(d.window, x, y);
  }
  GR_SetRenderSize(d.pendingWidth, d.pendingHeight);
}

bool GR_ResetDisplay() {
  // Surfaces are freed before the swap chain changes, so their contents do not survive a reset.
  // Render states follow last, once the new back buffer is in place.
  GR_Surface_FreeAll();
  GR_Window_ApplyDisplayMode();
  GR_D3D_Clear(0, 1.0f, 7);
  if (Console_GetArchiveMajorVersion() >= 2) RenderStateManager::FlushAll();
  else GR_ApplyDefaultStates();
  return true;
}

void GR_Window_ApplyDisplayMode() {
  GR_DisplayState& d = GR_Display();
  GR_GetPacing().sleepFallback = false;
  bool leaving;
  if (!d.fullscreenRequested && d.returnWidth >= 0) {
    leaving = true;
    // A size requested meanwhile wins over the remembered one. The return size is then set to -1,
    // so it is used for one return only.
    if (d.pendingWidth < 0) {
      d.pendingWidth = d.returnWidth;
      d.pendingHeight = d.returnHeight;
    }
    d.returnWidth = d.returnHeight = -1;
  } else {
    leaving = d.fullscreenApplied;
  }
  const bool stay = d.fullscreenRequested && d.fullscreenApplied && !leaving;
  const bool pending = d.pendingWidth >= 0 && d.pendingHeight >= 0;
  int tw = pending && !stay ? d.pendingWidth : d.swapWidth;
  int th = pending && !stay ? d.pendingHeight : d.swapHeight;
  // Compared before the swap size is overwritten below. With no size pending, the target is the
  // current swap size, so the position is kept.
  if ((tw == d.swapWidth && th == d.swapHeight) || stay) d.keepPosition = true;
  int monW = 0, monH = 0;
  GR_Display_GetMonitorSize(&monW, &monH);
  if (!d.fullscreenRequested) {
    if (pending) {
      d.swapWidth = d.lastWindowedWidth = d.pendingWidth;
      d.swapHeight = d.lastWindowedHeight = d.pendingHeight;
    } else {
      d.swapWidth = d.lastWindowedWidth;
      d.swapHeight = d.lastWindowedHeight;
    }
    // When the position is kept, the client size is kept too, and may differ from the swap size.
    if (!d.keepPosition) {
      d.clientWidth = d.swapWidth;
      d.clientHeight = d.swapHeight;
    }
    const int W = d.swapWidth, H = d.swapHeight;
    GR_D3D_ResizeSwapChain(d.window, W, H, d.flags);
    if (d.window) {
      if (d.keepPosition) {
        int x = 0, y = 0;
        Host_WindowOps_GetPosition(d.window, &x, &y);
        Host_Window_SetClientSize(d.window, d.clientWidth, d.clientHeight);
        Host_WindowOps_SetPosition(d.window, x, y);
      } else {
        DebugConsoleOutput("Resizing window...");
        Host_Window_SetClientSize(d.window, W, H);
        // Centres the client area: 800 x 600 on a 1920 x 1080 monitor goes to (560, 240).
        Host_WindowOps_SetPosition(d.window, (monW - W) / 2, (monH - H) / 2);
      }
    }
    GR_Window_EnsureVisible();
  } else {
    if (!stay) {
      d.swapWidth = d.clientWidth = d.displayWidth = monW;
      d.swapHeight = d.clientHeight = d.displayHeight = monH;
      // Fullscreen takes the monitor's size; the pending size is stored as the last windowed one,
      // which the windowed branch uses when nothing is pending.
      if (pending) {
        d.lastWindowedWidth = d.pendingWidth;
        d.lastWindowedHeight = d.pendingHeight;
      }
    }
    if (!d.keepPosition) {
      DebugConsoleOutput("Resizing fullscreen window...");
      if (d.window) Host_WindowOps_SetPosition(d.window, 0, 0);
    }
    const int pw = d.pendingWidth, ph = d.pendingHeight;
    GR_D3D_ResizeSwapChain(d.window, d.swapWidth, d.swapHeight, d.flags);
    // While fullscreen stays applied a pending windowed size survives for the return.
    if (stay) {
      d.pendingWidth = pw;
      d.pendingHeight = ph;
    }
  }
  // Holds for one pass only, so the next change of size may centre the window again.
  d.keepPosition = false;
  GR_D3D_RecreateBackBufferTexture();
  GR_SetRenderSize(d.swapWidth, d.swapHeight);
  GR_D3D_Clear(0, 1.0f, 7);
  if (!stay) d.pendingWidth = d.pendingHeight = -1;
}
