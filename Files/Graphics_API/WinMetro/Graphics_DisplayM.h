// The device layer: the one device of the process, its immediate context and the swap chain
// of the main window; start-up, present with the engine's frame pacing against the vertical
// blank, rebuilding after a device loss, and shutdown. Also the display record that the
// display-mode, window and mouse code and the main window procedure share.
#pragma once
#include <cstdint>

#include "Host/Graphics/Host_Graphics.h"

struct HostWindow;

// Start-up flags word (from the archive header's window flags).
enum GR_WindowFlags : uint32_t {
  GRF_Fullscreen = 0x1, GRF_Vsync = 0x2, GRF_Interpolate = 0x8, GRF_KeepAspect = 0x10, GRF_Borderless = 0x4000,
};

// One record for the device, display modes, window operations and the window procedure.
struct GR_DisplayState {
  HostWindow* window = nullptr;
  uint32_t flags = 0;
  int swapWidth = 0, swapHeight = 0;       // window size of the display code (the swap-chain size)
  int clientWidth = 0, clientHeight = 0;   // tracked client size
  int displayWidth = 0, displayHeight = 0;
  bool fullscreenRequested = false, fullscreenApplied = false;
  bool resizing = false;
  bool vsync = true;
  int aaLevel = 0;
  uint32_t aaSupported = 0;
  int pendingWidth = -1, pendingHeight = -1;
  int returnWidth = -1, returnHeight = -1;   // windowed size to return to
  int lastWindowedWidth = 0, lastWindowedHeight = 0;
  bool keepPosition = false;
  bool hasFocus = false;
  bool sizeable = false;
  bool borderless = false;                  // current windowed style is the borderless one
};
GR_DisplayState& GR_Display();
// The display-change countdown (10 frames for window changes, 1 for a display reset).
extern int g_DisplayResetCountdown;

// What the shell supplies: its clock and sleep, pooled-object deletion in spare time,
// the message box, the message pump, and the vertical-blank wait (replaceable for tests).
struct GR_ShellServices {
  int64_t (*now)() = nullptr;
  void (*sleep)(int64_t microseconds) = nullptr;
  int64_t (*deleteDeferred)(int64_t budget) = nullptr;
  int (*messageBox)(const char* text) = nullptr;
  void (*pumpMessages)() = nullptr;
  // Waits for the next vertical blank of the display that holds the window (a failure means
  // there is none); null asks the swap chain for its output and waits on that.
  hostgfx::HRESULT (*waitForVBlank)() = nullptr;
};
void GR_SetShellServices(const GR_ShellServices& services);
const GR_ShellServices& GR_GetShellServices();
void GR_ShowMessage(const char* text);

// A null window (headless) gets no swap chain: frames are drawn into the back-buffer texture
// and the present copies and shows nothing.
bool GR_D3D_Init(HostWindow* window, int width, int height, uint32_t flags);
// Tests and benches only: a headless device still gets a swap chain, without a window, that
// keeps the presented image (present counts, device loss at present, the present quad's cost).
void GR_D3D_SetWindowlessSwapChain(bool on);
bool GR_D3D_InitDisplay(HostWindow* window, int width, int height, uint32_t flags);
void GR_D3D_CreateDevice();
void GR_D3D_ResizeSwapChain(HostWindow* window, int width, int height, uint32_t flags);
bool GR_D3D_Present();
bool GR_D3D_WaitForVBlank();
void GR_D3D_RecreateDevice();
void GR_D3D_CopyToSwapChain();
void GR_D3D_ReleaseDevice();
void GR_Shutdown();
// The 1 x 1 opaque white page made at start-up (untextured shapes draw with it), -1 before.
int GR_D3D_GetWhitePage();
void GR_Display_SetVsync(bool on);
void GR_Display_SetAALevel(int level);

hostgfx::Device* GR_D3D_Device();
hostgfx::DeviceContext* GR_D3D_Context();
hostgfx::SwapChain* GR_D3D_SwapChain();
hostgfx::RenderTargetView* GR_D3D_SwapChainView();
hostgfx::FeatureLevel GR_D3D_FeatureLevel();
bool GR_D3D_HaveDevice();
bool GR_D3D_DeviceReady();
uint64_t GR_D3D_DeviceGeneration();
bool GR_D3D_DeviceLostReported();
void GR_D3D_SetDeviceLostReported();

// Frame pacing.
struct GR_Pacing {
  int targetRate = 60;
  float refreshRate = 60.0f, compositionRate = 60.0f;
  int64_t last = -1, previous = -1, drift = 0;
  int64_t waits[60] = {};
  int readIndex = 0, writeIndex = 0, longWaits = 0;
  bool sleepFallback = false;
  int monitor = -1;
  int64_t presentWait = 0, presentTime = 0;
  bool timingSleep = false;
  bool firstPresentPending = true;
  int swapInterval = 0;   // the frame loop's vertical-blank count for this frame
  bool noOutputReported = false;
};
GR_Pacing& GR_GetPacing();
// The frame loop's pacing step: sets this frame's swap interval from vsync and the refresh
// rate against the frame rate, and leaves the wait to the present (0) when the rate
// divides the refresh rate. Without a device or while pacing by sleep it changes nothing.
void GR_PlanFrameWait(int rate, bool pacing, int64_t* wait);
void GR_SetTimingMethodSleep(bool sleep);
