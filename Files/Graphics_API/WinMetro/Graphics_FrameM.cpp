// Frame start and end, render size, viewport, 2D view and frustum planes.
#include "Files/Graphics_API/WinMetro/Graphics_FrameM.h"

#include <algorithm>
#include <cmath>

#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Graphics_API/WinMetro/Graphics_DisplayM.h"
#include "Files/Graphics_API/WinMetro/TexturesM.h"
#include "Files/Graphics_API/WinMetro/VertexBuilderM.h"
#include "Platform/Timing.h"

namespace {
// Keeps the render size, viewports, 2D view, projection, view bounds and frustum planes in one
// record and passes changes on to the device. A frame opens by binding the back-buffer texture and
// closes by flushing the buffered vertices before the present or the blank wait. The engine's
// viewport and the one last sent to the device are recorded separately, since device code can set
// the latter alone.
struct FrameState {
  int renderW = 0, renderH = 0;
  GR_Viewport viewport, device;
  GR_ViewRect view;
  GR_Projection projection;
  GR_Bounds bounds;
  GR_Plane planes[6];
  int sceneOpen = 0;
};
FrameState s_f;

// Gives the planes a defined value until GR_GetFrustumPlanes first computes them; it has to be
// repeated whenever the record is reset.
void InitPlanes() {
  for (GR_Plane& p : s_f.planes) p = GR_Plane{0, 0, 1, 0};
}
struct PlaneInit {
  PlaneInit() { InitPlanes(); }
} s_planeInit;

int64_t Clock() {
  const GR_ShellServices& s = GR_GetShellServices();
  return s.now ? s.now() : Timing_GetMicroseconds();
}
}  // namespace

bool GR_StartFrame() {
  if (!GR_D3D_Device()) return false;
  GR_D3D_StartScene();
  return true;
}

bool GR_EndFrame(bool present) {
  if (!GR_D3D_Device()) return false;
  GR_D3D_EndScene();
  GR_Pacing& p = GR_GetPacing();
  if (present) {
    int64_t t0 = Clock();
    GR_D3D_Present();
    // Leaves out the wait for the blank: 20000 microseconds in all with 15000 of waiting gives
    // 5000.
    p.presentTime = Clock() - t0 - p.presentWait;
  } else {
    // A frame that is not shown is still paced.
    GR_D3D_WaitForVBlank();
    p.presentTime = 0;
  }
  return true;
}

void GR_D3D_StartScene() {
  // A second start within the same scene does nothing, so targets set since the first one stay
  // bound.
  if (s_f.sceneOpen || !GR_D3D_Device()) return;
  GR_D3D_ResetTextureStages();
  GR_D3D_SetTarget(0, GR_D3D_GetBackBufferTexture());
  s_f.sceneOpen = 1;
}

void GR_D3D_EndScene() {
  if (GR_D3D_Device()) {
    VertexBuilder_Flush();
    VertexBuilder_EndFrame();
  }
  // Cleared even without a device, so that the next start is not taken for a repeated one.
  s_f.sceneOpen = 0;
}

void GR_EndFrameState() { s_f = FrameState{}; InitPlanes(); }

void GR_StoreRenderSize(int width, int height) {
  s_f.renderW = width;
  s_f.renderH = height;
}

void GR_SetRenderSize(int width, int height) {
  const GR_DisplayState& d = GR_Display();
  width = std::min(width, d.clientWidth);
  height = std::min(height, d.clientHeight);
  if (width == s_f.renderW && height == s_f.renderH) return;
  s_f.renderW = width;
  s_f.renderH = height;
  if (GR_D3D_Device()) {
    // Vertices buffered so far belong to the old viewport and must be drawn before it changes.
    VertexBuilder_Flush();
    GR_SetViewportRecord(0, 0, width, height);
    GR_D3D_SetViewport(0, 0, width, height);
  }
  GR_SetView2D(0, 0, static_cast<float>(width), static_cast<float>(height), 0);
}

void GR_GetRenderSize(int* width, int* height) {
  *width = s_f.renderW;
  *height = s_f.renderH;
}

void GR_SetViewportRecord(int x, int y, int w, int h) { s_f.viewport = GR_Viewport{x, y, w, h}; }

void GR_SetViewport(int x, int y, int w, int h) {
  if (!GR_D3D_Device()) return;
  VertexBuilder_Flush();
  GR_SetViewportRecord(x, y, w, h);
  GR_D3D_SetViewport(x, y, w, h);
}

// Does not flush, so callers with buffered vertices must do so first. The record is updated even
// when there is no context.
void GR_D3D_SetViewport(int x, int y, int w, int h) {
  s_f.device = GR_Viewport{x, y, w, h};
  hostgfx::DeviceContext* ctx = GR_D3D_Context();
  if (!ctx) return;
  hostgfx::Viewport vp;
  vp.TopLeftX = static_cast<float>(x);
  vp.TopLeftY = static_cast<float>(y);
  vp.Width = static_cast<float>(w);
  vp.Height = static_cast<float>(h);
  ctx->RSSetViewports(1, &vp);
  // The scissor rectangle takes edges, not a size: x 10 and width 100 give a right edge of 110.
  hostgfx::Rect r{x, y, x + w, y + h};
  ctx->RSSetScissorRects(1, &r);
}

const GR_Viewport& GR_GetViewport() { return s_f.viewport; }
const GR_Viewport& GR_GetDeviceViewport() { return s_f.device; }

// Finds the upright box around the view. An unrotated view gets a margin of just under one unit on
// each side; a rotated one gets the box that encloses it about the same centre. A 100 x 50 view at
// 0, 0 turned by 90 degrees covers x 25 to 75 and y -25 to 75.
void GR_SetViewBounds(float x, float y, float w, float h, float angle) {
  if (std::fabs(angle) < 0.001f) {
    s_f.bounds = GR_Bounds{x - 0.999f, y - 0.999f, x + w + 0.999f, y + h + 0.999f};
    return;
  }
  float t = angle * 0.017453292f;
  float c = std::fabs(std::cos(t)), s = std::fabs(std::sin(t));
  float ex = c * w + s * h, ey = s * w + c * h;
  s_f.bounds = GR_Bounds{x + (w - ex) / 2, y + (h - ey) / 2, x + (w + ex) / 2, y + (h + ey) / 2};
}

void GR_SetView2D(float x, float y, float w, float h, float angle) {
  s_f.view = GR_ViewRect{x, y, w, h, angle};
  GR_SetViewBounds(x, y, w, h, angle);
  float t = angle * 0.017453292f;
  Matrix44 view, proj;
  // The camera looks at the view's centre from z -16000, so with the near and far planes below,
  // depths from -15999 to 16000 are visible. The angle turns the up vector rather than the view
  // rectangle.
  Matrix_BuildLookAt(&view, x + w / 2, y + h / 2, -16000.0f, x + w / 2, y + h / 2, 0.0f, std::sin(-t), std::cos(-t), 0.0f);
  s_f.projection = GR_Projection{true, 1.0f, 32000.0f};
  // The negative height flips the picture so that y grows downward.
  Matrix_BuildOrtho(&proj, w, -h, 1.0f, 32000.0f);
  GR_SetMatrices(nullptr, &view, &proj);
}

// Brings back the record and its bounds only; the matrices are left to the caller.
void GR_RestoreView2DRecord(const GR_ViewRect& view) {
  s_f.view = view;
  GR_SetViewBounds(view.x, view.y, view.w, view.h, view.angle);
}

const GR_ViewRect& GR_GetView2D() { return s_f.view; }
const GR_Bounds& GR_GetViewBounds() { return s_f.bounds; }
const GR_Projection& GR_GetProjection() { return s_f.projection; }

const GR_Plane* GR_GetFrustumPlanes() {
  if (GR_TakeFrustumChanged()) {
    Matrix44 view, proj, m;
    GR_GetMatrix(MATRIX_VIEW, &view);
    GR_GetMatrix(MATRIX_PROJECTION, &proj);
    Matrix_Product(&m, &view, &proj);
    auto col = [&](int j, float* c) {
      for (int i = 0; i < 4; ++i) c[i] = m.m[i * 4 + j];
    };
    float c0[4], c1[4], c2[4], c3[4];
    col(0, c0);
    col(1, c1);
    col(2, c2);
    col(3, c3);
    float raw[6][4];
    // Adds and subtracts columns of the combined matrix to get left, right, top, bottom, near and
    // far. Near is the third column alone because Direct3D clip depth starts at 0, not at -w.
    for (int i = 0; i < 4; ++i) {
      raw[0][i] = c3[i] + c0[i];
      raw[1][i] = c3[i] - c0[i];
      raw[2][i] = c3[i] - c1[i];
      raw[3][i] = c3[i] + c1[i];
      raw[4][i] = c2[i];
      raw[5][i] = c3[i] - c2[i];
    }
    for (int p = 0; p < 6; ++p) {
      // Dividing by the normal's length makes the plane equation give true distances.
      float len = std::sqrt(raw[p][0] * raw[p][0] + raw[p][1] * raw[p][1] + raw[p][2] * raw[p][2]);
      s_f.planes[p] = GR_Plane{raw[p][0] / len, raw[p][1] / len, raw[p][2] / len, raw[p][3] / len};
    }
  }
  return s_f.planes;
}

void GR_MarkMatricesDirty() {}
