// Device start-up, swap chain, present, frame pacing, device loss and shutdown.
#include "Files/Graphics_API/WinMetro/Graphics_DisplayM.h"
#include "Files/Graphics_API/WinMetro/ShaderM.h"
#include "Host/Graphics/Host_GraphicsDxbc.h"

#include <algorithm>
#include <cmath>

#include "Files/Base/Console.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_Primitives.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Host/Window/Host_WindowOps.h"
#include "Files/Graphics_API/WinMetro/Graphics_FrameM.h"
#include "Files/Graphics_API/WinMetro/StateManagerM.h"
#include "Files/Graphics_API/WinMetro/StateObjectsM.h"
#include "Files/Graphics_API/WinMetro/TexturesM.h"
#include "Files/Graphics_API/WinMetro/VertexBuilderM.h"
#include "Files/Graphics/Graphics_VertexBuffer.h"
#include "Platform/Timing.h"

using namespace hostgfx;

// Owns the device, its context and the swap chain, and keeps the display record and pacing state
// that the other display code reads. Start-up makes the device first, then the swap chain, then
// the textures and shaders that depend on the device; a lost device is torn down and rebuilt in
// that order. Each present copies the back-buffer texture into the swap chain as a quad, paces the
// frame by vertical blank or by sleep, and then shows it. While this countdown stands at 1, the
// present and the blank wait are both skipped.
int g_DisplayResetCountdown = 0;

namespace {
// The interface pointers are owned here and given up through ReleaseInto. The generation rises
// with each device made, so a stored value that differs belongs to an earlier device.
struct DeviceState {
  Device* device = nullptr;
  DeviceContext* context = nullptr;
  FeatureLevel level = FeatureLevel::L9_1;
  SwapChain* swapChain = nullptr;
  Texture2D* buffer0 = nullptr;
  RenderTargetView* view = nullptr;
  bool ready = false;
  bool lostReported = false;
  uint64_t generation = 0;
  AdapterDesc adapter;
};

DeviceState s_d;
GR_DisplayState s_display;
GR_Pacing s_pacing;
GR_ShellServices s_services;
// GR_D3D_Init makes the page only while this is negative, so a repeated start-up keeps the
// existing one.
int s_whitePage = -1;
bool s_windowlessSwapChain = false;

int64_t DefaultNow() { return Timing_GetMicroseconds(); }
void DefaultSleep(int64_t us) {
  if (us > 0) Timing_Sleep(us, false);
}
int64_t Now() { return s_services.now ? s_services.now() : DefaultNow(); }
void SleepFor(int64_t us) {
  if (s_services.sleep) s_services.sleep(us);
  else DefaultSleep(us);
}

// Clears the pointer after the release, so a second call on it does nothing. The teardown
// functions rely on this, as they can reach the same pointer twice.
template <class T>
void ReleaseInto(T** p) {
  if (*p) (*p)->Release();
  *p = nullptr;
}

// Equal indices mean an empty ring, so the old wait times can stay in the array. The long-wait
// count must be zeroed with them, since it counts entries of the ring.
void EmptyHistory() {
  s_pacing.readIndex = s_pacing.writeIndex = s_pacing.longWaits = 0;
}

// Has to run before the swap chain's buffers are resized, because DXGI refuses to resize while
// references to them are held.
void ReleaseSwapChainViews() {
  ReleaseInto(&s_d.view);
  ReleaseInto(&s_d.buffer0);
}

// Takes the viewport size from the buffer itself rather than from the requested size, which may be
// zero. The new buffer is cleared to black so that it starts with defined content.
void BindSwapChainBuffer() {
  HRESULT hr = s_d.swapChain->GetBuffer(0, &s_d.buffer0);
  GR_D3D_CheckResult(hr, "g_SwapChain->GetBuffer", __FILE__, __LINE__);
  if (!s_d.buffer0) return;
  hr = s_d.device->CreateRenderTargetView(s_d.buffer0, nullptr, &s_d.view);
  GR_D3D_CheckResult(hr, "GR_D3D_Device->CreateRenderTargetView", __FILE__, __LINE__);
  Viewport vp;
  vp.Width = static_cast<float>(s_d.buffer0->desc.Width);
  vp.Height = static_cast<float>(s_d.buffer0->desc.Height);
  s_d.context->RSSetViewports(1, &vp);
  s_d.context->OMSetRenderTargets(1, &s_d.view, nullptr);
  const float black[4] = {0, 0, 0, 1};
  if (s_d.view) s_d.context->ClearRenderTargetView(s_d.view, black);
}

void TrackRefresh() {
  if (!s_display.window) return;
  float rate = Host_WindowOps_RefreshRate(s_display.window);
  // A rate of zero or less keeps the last known one, because the pacing code divides by it.
  if (rate > 0) s_pacing.compositionRate = s_pacing.refreshRate = rate;
  int monitor = Host_WindowOps_DisplayIndex(s_display.window);
  if (monitor != s_pacing.monitor) {
    s_pacing.monitor = monitor;
    // Another monitor may have a working vertical blank, so pacing by blank gets a new try there,
    // with no wait times carried over from the old monitor.
    s_pacing.sleepFallback = false;
    EmptyHistory();
  }
}
}  // namespace

GR_DisplayState& GR_Display() { return s_display; }
GR_Pacing& GR_GetPacing() { return s_pacing; }
void GR_SetShellServices(const GR_ShellServices& services) { s_services = services; }
const GR_ShellServices& GR_GetShellServices() { return s_services; }

void GR_ShowMessage(const char* text) {
  if (s_services.messageBox) s_services.messageBox(text);
  else DebugConsoleOutput("%s\n", text);
}

Device* GR_D3D_Device() { return s_d.device; }
DeviceContext* GR_D3D_Context() { return s_d.context; }
SwapChain* GR_D3D_SwapChain() { return s_d.swapChain; }
RenderTargetView* GR_D3D_SwapChainView() { return s_d.view; }
FeatureLevel GR_D3D_FeatureLevel() { return s_d.level; }
bool GR_D3D_HaveDevice() { return s_d.device != nullptr; }
bool GR_D3D_DeviceReady() { return s_d.ready; }
uint64_t GR_D3D_DeviceGeneration() { return s_d.generation; }
bool GR_D3D_DeviceLostReported() { return s_d.lostReported; }
void GR_D3D_SetDeviceLostReported() { s_d.lostReported = true; }
int GR_D3D_GetWhitePage() { return s_whitePage; }
void GR_D3D_SetWindowlessSwapChain(bool on) { s_windowlessSwapChain = on; }

bool GR_D3D_Init(HostWindow* window, int width, int height, uint32_t flags) {
  // The client size is taken from the request only when none has been recorded yet; otherwise the
  // recorded size limits the request, so 1920 asked for in a 1280 wide client gives 1280.
  if (s_display.clientWidth <= 0 || s_display.clientHeight <= 0) {
    s_display.clientWidth = width;
    s_display.clientHeight = height;
  }
  width = std::min(width, s_display.clientWidth);
  height = std::min(height, s_display.clientHeight);
  GR_StoreRenderSize(width, height);
  bool ok = GR_D3D_InitDisplay(window, width, height, flags);
  Matrix44 id = Matrix44::Identity();
  GR_SetMatrix(MATRIX_WORLD, id);
  GR_Texture_ResetTable();
  RenderStateManager::Reset();
  GR_ApplyDefaultStates();
  GR_D3D_Clear(0, 1.0f, 7);
  if (s_d.device) {
    VertexBuilder_Flush();
    // Uses the swap size, not the local width and height: in fullscreen GR_D3D_InitDisplay has
    // replaced the requested size with the monitor's.
    GR_SetViewportRecord(0, 0, s_display.swapWidth, s_display.swapHeight);
    GR_D3D_SetViewport(0, 0, s_display.swapWidth, s_display.swapHeight);
  }
  GR_SetView2D(0, 0, static_cast<float>(s_display.swapWidth), static_cast<float>(s_display.swapHeight), 0);
  if (s_whitePage < 0) {
    const uint32_t white = 0xFFFFFFFFu;
    s_whitePage = GR_Texture_CreateFromPixels(1, 1, &white, 4);
  }
  GR_Draw_Init();
  return ok;
}

bool GR_D3D_InitDisplay(HostWindow* window, int width, int height, uint32_t flags) {
  if (flags & GRF_Fullscreen) {
    // The windowed size is saved before the next call overwrites both values with the monitor
    // size.
    s_display.returnWidth = width;
    s_display.returnHeight = height;
    GR_Display_GetMonitorSize(&width, &height);
    s_display.clientWidth = width;
    s_display.clientHeight = height;
  }
  // Applied is only a first assumption here; GR_D3D_ResizeSwapChain corrects it when the switch to
  // fullscreen does not go through.
  s_display.fullscreenRequested = s_display.fullscreenApplied = (flags & GRF_Fullscreen) != 0;
  s_display.aaLevel = 0;
  s_display.vsync = (flags & GRF_Vsync) != 0;
  s_display.borderless = (flags & GRF_Borderless) != 0;
  GR_D3D_CreateDevice();
  GR_D3D_ResizeSwapChain(window, width, height, flags);
  GR_D3D_SetMaxTextureSize();
  GR_D3D_RecreateSpecialTextures();
  GR_D3D_CreateBuiltinShaders();
  GR_Shader_RecreateAll();
  // A new device knows none of the engine's states, so all of them are marked to be sent again.
  GR_D3D_MarkStatesDirty(~0u);
  s_d.ready = s_d.device != nullptr;
  GR_SetTextureInterpolationDefault((flags & GRF_Interpolate) != 0);
  GR_SetKeepAspect((flags & GRF_KeepAspect) != 0);
  s_display.aaSupported = 0;
  if (s_d.device) {
    // Each sample count serves as its own bit in the mask, so support for 2, 4 and 8 gives 14. A
    // count stays in only if both the colour and the depth format offer it.
    for (uint32_t samples : {2u, 4u, 8u, 16u}) {
      uint32_t q = 0;
      HRESULT hr = s_d.device->CheckMultisampleQualityLevels(Format::R8G8B8A8_UNORM, samples, &q);
      GR_D3D_CheckResult(hr, "GR_D3D_Device->CheckMultisampleQualityLevels", __FILE__, __LINE__);
      if (q) s_display.aaSupported |= samples;
      hr = s_d.device->CheckMultisampleQualityLevels(Format::D24_UNORM_S8_UINT, samples, &q);
      GR_D3D_CheckResult(hr, "GR_D3D_Device->CheckMultisampleQualityLevels", __FILE__, __LINE__);
      if (!q) s_display.aaSupported &= ~samples;
    }
  }
  // The result is true even when no device could be made; GR_D3D_HaveDevice tells the difference.
  return true;
}

// Tries the hardware driver first and the WARP software driver second, stopping at the first
// success. If both fail, the device pointer stays null, which the callers test for, and the
// generation does not change.
void GR_D3D_CreateDevice() {
  s_d.lostReported = false;
  // Game shaders carry Direct3D bytecode: the device runs it through the interpreter.
  SetBytecodeInterpreter(Dxbc_CreateProgram);
  const FeatureLevel levels[7] = {FeatureLevel::L11_1, FeatureLevel::L11_0, FeatureLevel::L10_1, FeatureLevel::L10_0,
                                  FeatureLevel::L9_3,  FeatureLevel::L9_2,  FeatureLevel::L9_1};
  HRESULT hr = E_FAIL;
  DriverType used = DriverType::Hardware;
  for (DriverType driver : {DriverType::Hardware, DriverType::Warp}) {
    hr = CreateDevice(driver, CREATE_DEVICE_BGRA_SUPPORT, levels, 7, &s_d.device, &s_d.level, &s_d.context);
    // A runtime that does not know 11_1 refuses the list; the rest of it is asked at once.
    if (hr == E_INVALIDARG)
      hr = CreateDevice(driver, CREATE_DEVICE_BGRA_SUPPORT, levels + 1, 6, &s_d.device, &s_d.level, &s_d.context);
    if (!Failed(hr)) {
      used = driver;
      break;
    }
  }
  GR_D3D_CheckResult(hr, "", __FILE__, __LINE__);
  if (!s_d.device) return;
  ++s_d.generation;
  DebugConsoleOutput(used == DriverType::Hardware ? "DirectX11: Using hardware device\n"
                                                  : "DirectX11: Using warp device\n");
}

// Takes one of three ways: resizes an existing swap chain, sets up a headless device without one,
// or creates a new one. The window, flags and size are recorded before the device check, so the
// record holds the latest request even when there is no device to apply it to.
void GR_D3D_ResizeSwapChain(HostWindow* window, int width, int height, uint32_t flags) {
  s_display.window = window;
  s_display.flags = flags;
  s_display.swapWidth = width;
  s_display.swapHeight = height;
  s_display.clientWidth = width;
  s_display.clientHeight = height;
  if (!s_d.device) return;
  if (s_d.swapChain) {
    DebugConsoleOutput("Resizing swap chain...\n");
    // Covers the size and mode changes below.
    s_display.resizing = true;
    // The context also holds references to bound targets, so they are unbound before the views are
    // released and the buffers resized.
    s_d.context->OMSetRenderTargets(0, nullptr, nullptr);
    ReleaseSwapChainViews();
    s_d.swapChain->ResizeBuffers(2, width, height, Format::B8G8R8A8_UNORM, 0);
    if (s_display.fullscreenRequested) {
      // A refusal by the window code is turned into the error DXGI gives for an occluded window,
      // so both take the same path: stay windowed and clear the applied flag while the request
      // stays set.
      HRESULT hr = GR_Window_FullscreenRefused() ? DXGI_ERROR_NOT_CURRENTLY_AVAILABLE : s_d.swapChain->SetFullscreenState(true);
      if (hr == DXGI_ERROR_NOT_CURRENTLY_AVAILABLE) {
        DebugConsoleOutput("Couldn't set app to fullscreen as it's occluded by something. Will try again later...\n");
        s_display.fullscreenApplied = false;
      } else {
        s_display.fullscreenApplied = true;
      }
    } else {
      s_d.swapChain->SetFullscreenState(false);
      s_display.fullscreenApplied = false;
    }
    // The mode switch can change the buffers' size, so they are sized again after it. This is the
    // result that is checked for a lost device.
    HRESULT hr = s_d.swapChain->ResizeBuffers(2, width, height, Format::B8G8R8A8_UNORM, 0);
    s_display.resizing = false;
    if (hr == DXGI_ERROR_DEVICE_REMOVED) {
      // The rebuild clears the swap chain pointer and calls this function again with the recorded
      // size. That inner call has already bound the new buffer, hence the return; the resizing
      // flag is cleared beforehand for the same reason.
      GR_D3D_RecreateDevice();
      return;
    }
    GR_D3D_CheckResult(hr, "g_SwapChain->ResizeBuffers", __FILE__, __LINE__);
  } else if (window == nullptr && !s_windowlessSwapChain) {
    // Headless: nothing to show, so no swap chain and no copy at present.
    s_d.context->OMSetRenderTargets(0, nullptr, nullptr);
    s_d.device->GetAdapterDesc(&s_d.adapter);
    int dw = 0, dh = 0;
    if (s_d.device->GetOutputSize(&dw, &dh)) {
      s_display.displayWidth = dw;
      s_display.displayHeight = dh;
    }
    s_display.fullscreenApplied = false;
    GR_D3D_ResetTargets();
    GR_D3D_SetViewport(0, 0, width, height);
    s_display.pendingWidth = s_display.pendingHeight = -1;
    return;
  } else {
    s_d.context->OMSetRenderTargets(0, nullptr, nullptr);
    ReleaseSwapChainViews();
    // Direct3D 11 may put off destroying released objects until a flush, so this drops what is
    // left of earlier views before a new swap chain is made for the window.
    s_d.context->Flush();
    s_d.device->GetAdapterDesc(&s_d.adapter);
    int dw = 0, dh = 0;
    if (s_d.device->GetOutputSize(&dw, &dh)) {
      s_display.displayWidth = dw;
      s_display.displayHeight = dh;
    }
    SwapChainDesc d;
    // A window of zero size still gets a 1 x 1 buffer, while the recorded swap size stays zero.
    d.Width = static_cast<uint32_t>(std::max(width, 1));
    d.Height = static_cast<uint32_t>(std::max(height, 1));
    d.format = Format::B8G8R8A8_UNORM;
    d.BufferCount = 1;
    d.window = window;
    d.Windowed = !s_display.fullscreenRequested;
    HRESULT hr = CreateSwapChain(s_d.device, &d, &s_d.swapChain);
    GR_D3D_CheckResult(hr, "pDXGIFactory->CreateSwapChain", __FILE__, __LINE__);
    if (!s_d.swapChain) return;
    if (s_display.fullscreenRequested) {
      // The tests stop at the first that holds, so the mode switch is not even tried when the
      // window code refuses or the chain was created occluded.
      if (GR_Window_FullscreenRefused() || hr == DXGI_STATUS_OCCLUDED ||
          s_d.swapChain->SetFullscreenState(true) == DXGI_ERROR_NOT_CURRENTLY_AVAILABLE) {
        DebugConsoleOutput("Couldn't set app to fullscreen as it's occluded by something. Will try again later...\n");
        s_display.fullscreenApplied = false;
      } else {
        s_display.fullscreenApplied = true;
      }
    } else {
      s_display.fullscreenApplied = false;
    }
  }
  BindSwapChainBuffer();
  GR_D3D_ResetTargets();
  GR_D3D_SetViewport(0, 0, width, height);
  s_display.pendingWidth = s_display.pendingHeight = -1;
}

// Draws the back-buffer texture over the whole swap chain. Targets, matrices and states are put
// aside first and brought back in reverse once the quad is out. Without a swap chain view, as when
// headless, it does nothing.
void GR_D3D_CopyToSwapChain() {
  if (!s_d.context || !s_d.view) return;
  D3DTexture* back = GR_D3D_GetBackBufferTexture();
  if (!back) return;
  GR_D3D_PushTargets();
  // The back-buffer texture is normally bound as target 0 from the start of the scene, and
  // Direct3D cannot read a texture that is also bound for writing.
  for (int i = 0; i < 4; ++i) GR_D3D_SetTarget(i, nullptr);
  Matrix44 saved[3];
  GR_GetMatrix(MATRIX_WORLD, &saved[0]);
  GR_GetMatrix(MATRIX_VIEW, &saved[1]);
  GR_GetMatrix(MATRIX_PROJECTION, &saved[2]);
  Matrix44 id = Matrix44::Identity();
  GR_SetMatrices(&id, &id, &id);
  // Blending is off for the quad and written back as on after the restore, so it is on after each
  // copy, whatever it was before.
  GR_D3D_WriteStateDirect(RS_BlendEnable, 0);
  GR_D3D_SaveStateBlock();
  GR_D3D_WriteStateDirect(RS_ColourWrite, 15);
  GR_D3D_WriteStateDirect(RS_AlphaTestEnable, 0);
  GR_D3D_WriteStateDirect(RS_CullMode, 0);
  GR_D3D_WriteStateDirect(RS_ZTestEnable, 0);
  GR_D3D_SetViewport(0, 0, s_display.swapWidth, s_display.swapHeight);
  // Two floats, a colour and three floats make 24 bytes, the stride passed to the allocation
  // below.
  struct V { float u, v; uint32_t c; float x, y, z; };
  auto* v = static_cast<V*>(VertexBuilder_AllocVerts(PR_TriangleStrip, back, 24, 4));
  // With all three matrices set to identity, the positions are clip coordinates, and -1 to 1
  // covers the target. Clip y points up while v points down, so the bottom corners get v = 1.
  v[0] = V{0, 1, 0xFFFFFFFFu, -1, -1, 0};
  v[1] = V{0, 0, 0xFFFFFFFFu, -1, 1, 0};
  v[2] = V{1, 1, 0xFFFFFFFFu, 1, -1, 0};
  v[3] = V{1, 0, 0xFFFFFFFFu, 1, 1, 0};
  // The quad is only buffered until now, so it must be flushed before the matrices and states go
  // back, or it would be drawn with the restored ones.
  VertexBuilder_Flush();
  GR_SetMatrices(&saved[0], &saved[1], &saved[2]);
  GR_D3D_RestoreStateBlock();
  GR_D3D_WriteStateDirect(RS_BlendEnable, 1);
  GR_D3D_SetViewport(0, 0, s_display.swapWidth, s_display.swapHeight);
  GR_D3D_PopTargets();
}

// Copies, waits, then presents, and returns true even if the device was lost on the way. A lost
// device is rebuilt here, and the frame that met the loss is not shown again.
bool GR_D3D_Present() {
  if (s_pacing.firstPresentPending) {
    // Before the first present the window is shown and its messages are pumped, ten times over, or
    // once when borderless.
    const int rounds = s_display.borderless ? 1 : 10;
    for (int i = 0; i < rounds; ++i) {
      if (s_display.window) Host_WindowOps_Show(s_display.window);
      if (s_services.pumpMessages) s_services.pumpMessages();
    }
    s_pacing.firstPresentPending = false;
  }
  GR_D3D_CopyToSwapChain();
  // GR_EndFrame subtracts this from the present time, so it has to be zero on the paths that do
  // not wait.
  s_pacing.presentWait = 0;
  if (g_DisplayResetCountdown == 1 || !s_d.swapChain) {
    TrackRefresh();
    return true;
  }
  uint32_t interval;
  if (s_pacing.timingSleep || s_pacing.sleepFallback) {
    interval = s_display.vsync ? 1 : 0;
  } else {
    int64_t t0 = Now();
    GR_D3D_WaitForVBlank();
    s_pacing.presentWait = Now() - t0;
    // An interval of 2 or more still presents with 1, because GR_D3D_WaitForVBlank has already
    // slept through most of the longer frame.
    interval = s_pacing.swapInterval >= 1 ? 1 : 0;
  }
  HRESULT hr = s_d.swapChain->Present(interval, 0);
  if (hr == DXGI_ERROR_DEVICE_REMOVED || hr == DXGI_ERROR_DEVICE_RESET) {
    GR_D3D_RecreateDevice();
  } else if (hr == DXGI_ERROR_INVALID_CALL) {
    // Without focus the chain is left as it is, and the next present meets the same error again.
    if (s_display.hasFocus) {
      GR_D3D_ResizeSwapChain(s_display.window, s_display.swapWidth, s_display.swapHeight, s_display.flags);
      GR_D3D_RecreateBackBufferTexture();
      // One second in microseconds, which keeps a lasting error from rebuilding the chain on every
      // frame.
      SleepFor(1000000);
    }
  } else {
    GR_D3D_CheckResult(hr, "", __FILE__, __LINE__);
  }
  TrackRefresh();
  return true;
}

// Holds the frame until its time is up: it sleeps through most of the remainder, then waits for
// the blank. True means that no wait was needed, because the interval is zero or the frame was
// already late; false means that it waited or that a display reset is due. Each path updates the
// time of the last frame and the drift.
bool GR_D3D_WaitForVBlank() {
  GR_Pacing& p = s_pacing;
  const int64_t previous = p.last;
  int64_t now = Now();
  if (p.last == -1) p.last = now;
  // Frame length in microseconds, cut to a whole number: a rate of 60 gives 16666. The lower limit
  // of 1 avoids a division by zero.
  const int64_t F = static_cast<int64_t>(1000000.0f / static_cast<float>(std::max(p.targetRate, 1)));
  const float R = 1000000.0f / p.refreshRate;
  bool result = true;
  if (g_DisplayResetCountdown == 1) {
    result = false;
  } else if (p.swapInterval <= 0) {
    // This frame has used up its time, with the drift from earlier frames taken into account, so
    // it goes on without waiting.
    result = true;
  } else if (now - p.last - p.drift >= F) {
    result = true;
  } else {
    // Stops 1.5 ms short so that the thread is awake before the blank. With a frame of 16666, 4000
    // already used and no drift, the sleep is 11166 microseconds.
    int64_t budget = std::clamp<int64_t>(F - 1500 - (now - p.last) + p.drift, 0, 1000000);
    // The deletion callback spends part of the budget and returns what is to be slept.
    if (s_services.deleteDeferred) budget = s_services.deleteDeferred(budget);
    SleepFor(budget);
    const int64_t t0 = Now();
    // Starts as a failure, so having neither a callback nor a swap chain counts as having no
    // output.
    HRESULT hr = DXGI_ERROR_NOT_FOUND;
    if (s_services.waitForVBlank) {
      hr = s_services.waitForVBlank();
    } else if (s_d.swapChain) {
      Output* out = nullptr;
      hr = s_d.swapChain->GetContainingOutput(&out);
      if (!Failed(hr) && out) {
        out->WaitForVBlank();
        out->Release();
      } else if (!Failed(hr)) {
        hr = DXGI_ERROR_NOT_FOUND;
      }
    }
    if (Failed(hr)) {
      // Without a display output (headless) the shell's sleep paces the frames; said once.
      if (!p.noOutputReported)
        DebugConsoleOutput("Vsync timing not supported in this output configuration - reverting to sleep-based timing\n");
      p.noOutputReported = true;
      // Lasts until TrackRefresh sees the window on another monitor.
      p.sleepFallback = true;
      EmptyHistory();
    } else {
      const int64_t wait = Now() - t0;
      // A wait for the next blank should not exceed one refresh period, so 10 percent more counts
      // as long: about 18333 microseconds at 60 Hz.
      const double threshold = 1.1 * R;
      // One of the 60 slots stays free to tell a full ring from an empty one, so at most 59 waits
      // are kept. When the ring is full, the oldest entry leaves and is taken off the long-wait
      // count if it was part of it.
      int next = (p.writeIndex + 1) % 60;
      if (next == p.readIndex) {
        if (static_cast<double>(p.waits[p.readIndex]) > threshold) --p.longWaits;
        p.readIndex = (p.readIndex + 1) % 60;
      }
      p.waits[p.writeIndex] = wait;
      if (static_cast<double>(wait) > threshold) ++p.longWaits;
      p.writeIndex = next;
      // Ten long waits among those kept mean that the blank cannot be relied on for pacing.
      if (p.longWaits >= 10) {
        DebugConsoleOutput("Vsync wait times out of bounds - reverting to sleep based timing\n");
        p.sleepFallback = true;
        EmptyHistory();
      }
    }
    result = false;
  }
  p.last = Now();
  // The very first call has no earlier frame to measure against and leaves the drift alone.
  if (previous != -1) {
    const int64_t P = static_cast<int64_t>(R);
    // Drift is the planned end minus the real one. A frame due at 16666 that ends at 17000 gives
    // -334, and the next sleep is that much shorter. The limit of one refresh period keeps a long
    // stall from being made up by a run of hurried frames.
    p.drift = std::clamp<int64_t>(previous + p.drift + F - p.last, -P, P);
  }
  return result;
}

void GR_PlanFrameWait(int rate, bool pacing, int64_t* wait) {
  GR_Pacing& p = s_pacing;
  p.targetRate = rate;
  // Without a swap chain (no window) nothing waits at present: the frame loop's sleep paces.
  if (!s_d.device || !s_d.swapChain || p.timingSleep || p.sleepFallback) return;
  p.swapInterval = s_display.vsync ? 1 : 0;
  if (!pacing || rate < 1) return;
  // Refresh periods per frame, rounded to the nearest whole number t with u as the distance. At 60
  // Hz and a rate of 30, m is 2 and u is 0, so the frame spans two blanks; at 144 Hz and a rate of
  // 60, m is 2.4, u is 0.4, and the caller's wait stands.
  const double m = static_cast<double>(p.refreshRate) / rate;
  double t = std::floor(m), u = m - t;
  if (std::ceil(m) - m < u) {
    t = std::ceil(m);
    u = t - m;
  }
  if (u < 0.1 && t < 5) {
    // Raises the interval even with vsync off, since the wait at present now replaces the frame
    // loop's own.
    p.swapInterval = std::max(p.swapInterval, static_cast<int>(t));
    *wait = 0;
  }
}

void GR_SetTimingMethodSleep(bool sleep) { s_pacing.timingSleep = sleep; }

// Releases everything that belongs to the lost device before a new one is made, then rebuilds from
// the display record in the order used at start-up. Ready is false in between and becomes true
// again only if a device was made.
void GR_D3D_RecreateDevice() {
  ReleaseInto(&s_d.view);
  ReleaseInto(&s_d.buffer0);
  ReleaseInto(&s_d.swapChain);
  if (s_d.context) {
    // Unbinding and flushing need the context, so both come before its release.
    s_d.context->OMSetRenderTargets(0, nullptr, nullptr);
    s_d.context->Flush();
  }
  GR_D3D_ResetTargets();
  GR_Surface_FreeAll();
  s_d.ready = false;
  ReleaseInto(&s_d.context);
  // The pointer must be null before GR_D3D_CreateDevice runs, because that function judges success
  // by it.
  ReleaseInto(&s_d.device);
  GR_D3D_FreeSpecialTextures();
  VertexBuilder_ReleaseAll();
  GR_Shader_ReleaseAll();
  GR_Texture_ReleaseAllD3D(true);
  GR_D3D_ReleaseStates();
  GR_D3D_CreateDevice();
  // The size and flags come from the display record, which outlives the device.
  GR_D3D_ResizeSwapChain(s_display.window, s_display.swapWidth, s_display.swapHeight, s_display.flags);
  GR_D3D_RecreateSpecialTextures();
  GR_D3D_CreateBuiltinShaders();
  GR_Shader_RecreateAll();
  GR_D3D_MarkStatesDirty(~0u);
  RenderStateManager::FlushAll();
  s_d.ready = s_d.device != nullptr;
}

// Gives up the device and all that was made from it without building a new one. The swap chain
// goes before the context and the device, and the context is unbound and flushed while it still
// exists.
void GR_D3D_ReleaseDevice() {
  GR_D3D_FreeSpecialTextures();
  VertexBuffer_ReleaseAllD3D();
  VertexBuilder_ReleaseAll();
  GR_Shader_ReleaseAll();
  GR_D3D_ReleaseStates();
  ReleaseInto(&s_d.view);
  ReleaseInto(&s_d.buffer0);
  ReleaseInto(&s_d.swapChain);
  if (s_d.context && s_d.device) {
    s_d.context->OMSetRenderTargets(0, nullptr, nullptr);
    s_d.context->Flush();
    GR_D3D_ResetTargets();
    GR_Surface_FreeAll();
    ReleaseInto(&s_d.context);
    ReleaseInto(&s_d.device);
    GR_D3D_FreeSpecialTextures();
    VertexBuilder_ReleaseAll();
  GR_Shader_ReleaseAll();
    GR_Texture_ReleaseAllD3D(true);
    GR_D3D_ReleaseStates();
  }
  // Covers the case where only one of the two exists; after the block above both are null and
  // these calls do nothing.
  ReleaseInto(&s_d.context);
  ReleaseInto(&s_d.device);
  s_d.ready = false;
}

// Frees the textures and surfaces, then the device, and puts the records back to their defaults,
// so a later GR_D3D_Init takes its client size and first present afresh. The shell services and
// the windowless setting are kept.
void GR_Shutdown() {
  if (s_whitePage >= 0) GR_Texture_Free(s_whitePage);
  s_whitePage = -1;
  GR_Surface_FreeAll();
  GR_D3D_ReleaseDevice();
  GR_Texture_FreeAll();
  GR_Surface_ResetIds();
  GR_EndFrameState();
  s_pacing = GR_Pacing{};
  s_display = GR_DisplayState{};
  g_DisplayResetCountdown = 0;
}

void GR_Display_SetVsync(bool on) { s_display.vsync = on; }

void GR_Display_SetAALevel(int level) {
  // A level outside the supported mask turns multisampling off: with a mask of 14, asking for 4
  // keeps 4 and asking for 16 gives 0.
  s_display.aaLevel = (level != 0 && (static_cast<uint32_t>(level) & s_display.aaSupported)) ? level : 0;
}
