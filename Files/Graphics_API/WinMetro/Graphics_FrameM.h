// Frames on the device (start and end with present or pacing only), the render size, the
// viewport and scissor, and 2D views: an orthographic camera over a room rectangle, with the
// view bounds drawing code culls against and the frustum planes of view x projection.
#pragma once
#include <cstdint>

struct GR_Viewport { int x = 0, y = 0, w = 0, h = 0; };
struct GR_ViewRect { float x = 0, y = 0, w = 0, h = 0, angle = 0; };
struct GR_Bounds { float left = 0, top = 0, right = 0, bottom = 0; };
struct GR_Plane { float a, b, c, d; };

bool GR_StartFrame();
bool GR_EndFrame(bool present);
void GR_D3D_StartScene();
void GR_D3D_EndScene();
// Forgets the open scene and the frame state (shutdown).
void GR_EndFrameState();

void GR_SetRenderSize(int width, int height);
void GR_GetRenderSize(int* width, int* height);
// Stores the render size only (start-up, before a device exists).
void GR_StoreRenderSize(int width, int height);
void GR_SetViewport(int x, int y, int w, int h);
void GR_SetViewportRecord(int x, int y, int w, int h);
void GR_D3D_SetViewport(int x, int y, int w, int h);
const GR_Viewport& GR_GetViewport();
const GR_Viewport& GR_GetDeviceViewport();
void GR_SetView2D(float x, float y, float w, float h, float angle);
void GR_SetViewBounds(float x, float y, float w, float h, float angle);
// Puts a view rectangle and its bounds back without touching the matrices.
void GR_RestoreView2DRecord(const GR_ViewRect& view);
const GR_ViewRect& GR_GetView2D();
const GR_Bounds& GR_GetViewBounds();
const GR_Plane* GR_GetFrustumPlanes();
void GR_MarkMatricesDirty();
struct GR_Projection { bool orthographic = true; float nearZ = 1.0f, farZ = 32000.0f; };
const GR_Projection& GR_GetProjection();
