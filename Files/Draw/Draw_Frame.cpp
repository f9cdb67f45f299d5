// The frame's draw pass: application surface upkeep, views and ports, post-draw, the
// application surface into the window, the GUI transform and events, the cursor sprite.
#include "Files/Draw/Draw_Frame.h"

#include <algorithm>
#include <cmath>

#include "Files/Base/Error.h"
#include "Files/Camera/Camera_Class.h"
#include "Files/Graphics/Graphics_DrawState.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Graphics/Graphics_Primitives.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/Graphics/Graphics_WindowMouse.h"
#include "Files/Graphics_API/WinMetro/Graphics_DisplayM.h"
#include "Files/Graphics_API/WinMetro/Graphics_FrameM.h"
#include "Files/Graphics_API/WinMetro/StateManagerM.h"
#include "Files/Graphics_API/WinMetro/StateObjectsM.h"
#include "Files/Graphics_API/WinMetro/TexturesM.h"
#include "Files/Graphics_API/WinMetro/VertexBuilderM.h"
#include "Files/IO/IO_Main.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object_Class.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Run/Builtins/Run_Variables.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"

// Runs a finished frame from the room to the window. Draw_Frame is installed as the frame hook and
// readies the application surface, runs the pre-draw event, draws the room into that surface view
// by view, releases it, and then puts the post-draw, the stretched surface, the GUI events and the
// cursor on the window. The steps talk through g_Draw: the upkeep fixes appSurfaceInUse and the
// surface size, Draw_UpdateViews derives the port scales from that size, and DrawViews uses them,
// so this order must hold. Queued vertices are flushed before a target or viewport switch that
// could misplace them.
DrawState g_Draw;

namespace {
constexpr int kSurfaceFormatRGBA8 = 6;
// Compared by address only, so the render size is worked out once each time g_RunRoom changes, not
// when the ports of the same room change later.
const CRoom* s_sizedFor = nullptr;

// The fallback of 640 by 480 keeps both sizes usable when there is no back buffer, as callers
// divide by and scale with them.
void WindowSize(int* w, int* h) {
  D3DTexture* back = GR_D3D_GetBackBufferTexture();
  *w = back ? back->width : 640;
  *h = back ? back->height : 480;
}

// Has to run before anything is drawn in the frame. It settles whether a surface is used and how
// large it is, and the rest of the frame reads only the result.
void ApplicationSurfaceUpkeep(int windowW, int windowH) {
  DrawState& d = g_Draw;
  if (d.appSurfaceEnabled) {
    // appSurfaceInUse still holds the previous frame's answer here, so this is the frame in which
    // the surface is switched on. The saved size then replaces the window size that the disabled
    // branch left in appWidth and appHeight.
    if (!d.appSurfaceInUse && d.savedWidth > 0) {
      d.appWidth = d.savedWidth;
      d.appHeight = d.savedHeight;
    }
    // The size is tried in order: the one already held, the render size, the window size.
    if (d.appWidth <= 0 || d.appHeight <= 0) GR_GetRenderSize(&d.appWidth, &d.appHeight);
    if (d.appWidth <= 0 || d.appHeight <= 0) d.appWidth = windowW, d.appHeight = windowH;
    // An id alone is not enough, since the surface behind it may have been freed. A new one is
    // made in that case and its id and size published for other code.
    if (g_ApplicationSurface < 0 || !GR_Surface_Exists(g_ApplicationSurface)) {
      g_ApplicationSurface = kNoApplicationSurface;
      const int id = GR_Surface_Create(d.appWidth, d.appHeight, -1, kSurfaceFormatRGBA8);
      g_ApplicationSurface = id;
      g_ApplicationSurfaceWidth = d.appWidth;
      g_ApplicationSurfaceHeight = d.appHeight;
    }
    // The request is dropped before the attempt, so a failed resize is not repeated each frame,
    // and this block records the pending size only on success.
    if (d.resizePending) {
      d.resizePending = false;
      if (GR_Surface_Resize(g_ApplicationSurface, d.pendingWidth, d.pendingHeight)) {
        d.appWidth = d.pendingWidth;
        d.appHeight = d.pendingHeight;
      }
    }
  } else {
    d.appWidth = windowW;
    d.appHeight = windowH;
    if (g_ApplicationSurface >= 0 && GR_Surface_Exists(g_ApplicationSurface)) {
      GR_Surface_Free(g_ApplicationSurface, true);
      g_ApplicationSurface = kNoApplicationSurface;
    }
  }
  // Latched last: switching appSurfaceEnabled in the middle of a frame takes effect at the next
  // upkeep, so setting and resetting the target in Draw_Frame stay paired.
  d.appSurfaceInUse = d.appSurfaceEnabled;
}

// Turns a size into edges: 10, 20, 100, 50 becomes left 10, top 20, right 110, bottom 70.
DrawRect RectOf(float x, float y, float w, float h) { return DrawRect{x, y, x + w, y + h}; }

// The room area the applied view shows (its culling bounds).
DrawRect AppliedViewRect() {
  const GR_Bounds& b = GR_GetViewBounds();
  return DrawRect{b.left, b.top, b.right, b.bottom};
}

// A view drawn through its camera: begin script, apply, the room, end script; a view naming
// no camera draws the room through whatever the device holds.
void DrawThroughCamera(int cameraId) {
  CCamera* camera = CCameraManager::SetActiveCamera(cameraId);
  if (camera) {
    camera->RunBeginScript();
    camera->Apply();
  }
  // The bounds are read after Apply, so the culling rectangle belongs to this camera and not to
  // the view before it.
  Draw_Room(AppliedViewRect());
  // The camera is looked up again instead of reusing the pointer, because the room's events have
  // run in between and may have removed it.
  camera = CCameraManager::SetActiveCamera(cameraId);
  if (camera) camera->RunEndScript();
  CCameraManager::SetActiveCamera(-1);
}

void DrawViews(CRoom* room) {
  DrawState& d = g_Draw;
  if (room->clearDisplayBuffer) GR_Draw_Clear(GR_Window_GetColour() | 0xFF000000u);
  for (int v = 0; v < kRoomViews; ++v) {
    // Set before the visibility test, so the index moves over hidden views too. Draw_Frame puts it
    // back to 0 at its end.
    d.viewCurrent = v;
    RoomView& view = room->views[v];
    if (!view.visible) continue;
    // Copies, put back after the view, so that events changing the scales in g_Draw do not affect
    // the ports of later views.
    const float sx = d.portScaleX, sy = d.portScaleY;
    // A view with a surface of its own is drawn whole into that surface instead of its port.
    const bool toSurface = view.surface != -1 && GR_Surface_Exists(view.surface);
    if (toSurface) {
      // Vertices queued so far belong to the old target and must go out before the switch.
      VertexBuilder_Flush();
      if (Layer_SystemActive()) CCameraManager::SetActiveCamera(view.camera);
      GR_Surface_SetTarget(0, view.surface);
      GR_SetViewport(0, 0, GR_Surface_GetWidth(view.surface), GR_Surface_GetHeight(view.surface));
    } else {
      // Ports are in room units and are scaled to the target, with fractions cut off: a port at x
      // 321 with scale 1.5 starts at pixel 481.
      GR_SetViewport(static_cast<int>(view.portX * sx), static_cast<int>(view.portY * sy),
                     static_cast<int>(view.portWidth * sx), static_cast<int>(view.portHeight * sy));
    }
    if (Layer_SystemActive()) {
      DrawThroughCamera(view.camera);
    } else {
      GR_SetView2D(view.x, view.y, view.width, view.height, view.angle);
      Draw_Room(RectOf(view.x, view.y, view.width, view.height));
    }
    if (toSurface) GR_Surface_ResetTarget();
    d.portScaleX = sx;
    d.portScaleY = sy;
  }
  VertexBuilder_Flush();
}

// An unturned view of a whole area: through the default camera when rooms use cameras.
void SetWholeView(float x, float y, float w, float h) {
  // A missing default camera is not an error; the plain 2D view shows the same area.
  if (Layer_SystemActive() && CCameraManager::GetCamera(g_DefaultCameraId)) Draw_SetDefaultCameraArea(x, y, w, h, 0);
  else GR_SetView2D(x, y, w, h, 0);
}

void DrawCursor(int windowW, int windowH) {
  const CSprite* s = Sprite_Get(g_RunGlobals.cursorSprite);
  if (!s) return;
  Matrix44 view = Matrix44::Identity();
  // Mouse positions count from the top left corner while the projection is centred on zero, so the
  // view shifts by half the window. In a 1280 by 720 window the shift is -640, -360, and a mouse
  // at 640, 360 lands on the centre.
  view.m[12] = -windowW / 2.0f;
  view.m[13] = -windowH / 2.0f;
  view.m[14] = 16000.0f;
  GR_SetMatrix(MATRIX_VIEW, view);
  const bool saved = g_SpriteCullBypass;
  g_SpriteCullBypass = true;
  s->Draw(static_cast<float>(g_Draw.cursorFrame), static_cast<float>(IO_MouseX(0)), static_cast<float>(IO_MouseY(0)), 1,
          1, 0, 0xFFFFFF, 1);
  g_SpriteCullBypass = saved;
}

void DrawGui(int windowW, int windowH) {
  DrawState& d = g_Draw;
  // While this flag is up, RestoreGuiAfterLastReset answers surface resets, so an event that draws
  // to a surface of its own gets the GUI transform back for its remaining drawing.
  d.drawingGui = true;
  Draw_RestoreGuiTransform();
  // The order is fixed: 74 before, 64 for the GUI itself, 75 after. Deferred changes are applied
  // after each, so the next event walks an up-to-date set of instances.
  for (int sub : {74, 64, 75}) {
    Draw_PerformEvent(d.visible, 8, sub);
    Run_ProcessDeferredChanges();
  }
  d.drawingGui = false;
  (void)windowW;
  (void)windowH;
}
}  // namespace

// With views, the size is the furthest right and bottom edge of the visible ports. Two 640 by 480
// ports side by side, the second at x 640, give 1280 by 480.
void Draw_ResizeForRoom() {
  const CRoom* room = g_RunRoom;
  if (!room) return;
  int w = room->width, h = room->height;
  if (room->viewsEnabled) {
    // Starting at 8 keeps the size above zero when no view is visible.
    w = h = 8;
    for (const RoomView& v : room->views) {
      if (!v.visible) continue;
      w = std::max(w, v.portX + v.portWidth);
      h = std::max(h, v.portY + v.portHeight);
    }
  }
  // Width and height are limited separately, so the result can have another shape than the room
  // when only one of them exceeds the client area.
  w = std::min(w, GR_Window_GetClientWidth());
  h = std::min(h, GR_Window_GetClientHeight());
  if (w != GR_Window_GetBaseWidth() || h != GR_Window_GetBaseHeight()) GR_SetRenderSize(w, h);
  // The application surface takes the new size with the next frame.
  if (w > 0 && h > 0 && (w != g_Draw.appWidth || h != g_Draw.appHeight)) {
    g_Draw.appWidth = w;
    g_Draw.appHeight = h;
    // Only an existing surface needs a resize request. Without one, ApplicationSurfaceUpkeep
    // creates it from appWidth and appHeight.
    if (g_ApplicationSurface >= 0 && GR_Surface_Exists(g_ApplicationSurface)) {
      g_Draw.pendingWidth = w;
      g_Draw.pendingHeight = h;
      g_Draw.resizePending = true;
    }
  }
}

// Moves the views, records their ports and derives the port scales. It must run after the surface
// upkeep, whose size it divides, and before DrawViews.
void Draw_UpdateViews() {
  CRoom* room = g_RunRoom;
  if (!room) return;
  if (!room->viewsEnabled) {
    for (int v = 0; v < kRoomViews; ++v) GR_Window_ClearViewPort(v);
    return;
  }
  // The limits start inside out, so with no visible view the test at the end fails and the scales
  // stay at the 1 set by Draw_Frame.
  float left = 999999, top = 999999, right = -999999, bottom = -999999;
  const bool cameras = Layer_SystemActive();
  for (int v = 0; v < kRoomViews; ++v) {
    RoomView& view = room->views[v];
    if (cameras && view.visible) {
      if (CCamera* camera = CCameraManager::GetCamera(view.camera)) {
        g_Draw.viewCurrent = v;
        camera->Update();
        g_Draw.viewCurrent = 0;
      }
    } else if (view.visible && view.follow >= 0) {
      CInstance* inst = nullptr;
      // Values below 100000 are object indexes, for which the first live instance in the object's
      // recursive list is followed; larger ones are instance ids.
      if (view.follow < 100000) {
        if (CObject* o = Object_FindByIndex(view.follow)) {
          for (CInstance* i : o->recursive)
            if (i && i->IsLive()) {
              inst = i;
              break;
            }
        }
      } else {
        inst = Instance_FindById(view.follow);
        if (inst && !inst->IsLive()) inst = nullptr;
      }
      if (inst) {
        inst->GetBBox();
        const float ix = std::floor(inst->x), iy = std::floor(inst->y);
        // Moves one axis just enough to keep the target a border away from the edge. With pos 0,
        // size 640, border 100 and target 700, 800 passes 640, so x becomes 700 + 100 - 640 = 160.
        // A view no wider than two borders is centred on the target instead.
        auto follow = [](float pos, float size, float border, float target, float limit, float speed) {
          float x = pos;
          if (size <= 2 * border) x = target - size / 2;
          else if (pos > target - border) x = target - border;
          else if (target + border > pos + size) x = target + border - size;
          // The far edge is applied after zero and so wins: a 640 wide view in a 320 wide room
          // ends at -320.
          x = std::max(0.0f, x);
          x = std::min(limit - size, x);
          // The speed limit comes last, so even a correction at the room edge is spread over
          // frames. In the example above a speed of 5 moves the view to 5, not 160. A negative
          // speed means no limit.
          if (speed >= 0) x = std::clamp(x, pos - speed, pos + speed);
          return x;
        };
        view.x = follow(view.x, view.width, static_cast<float>(view.borderX), ix, static_cast<float>(room->width),
                        static_cast<float>(view.speedX));
        view.y = follow(view.y, view.height, static_cast<float>(view.borderY), iy, static_cast<float>(room->height),
                        static_cast<float>(view.speedY));
      }
    }
    if (view.visible) {
      // Recorded after the camera or the follow step has moved the view, so the record matches
      // what is drawn this frame.
      GR_Window_RecordViewPort(v, view.portX, view.portY, view.portWidth, view.portHeight, view.x, view.y, view.width,
                               view.height, view.angle, -1, view.camera);
      left = std::min(left, static_cast<float>(view.portX));
      top = std::min(top, static_cast<float>(view.portY));
      right = std::max(right, static_cast<float>(view.portX + view.portWidth));
      bottom = std::max(bottom, static_cast<float>(view.portY + view.portHeight));
    } else {
      GR_Window_ClearViewPort(v);
    }
  }
  if (right > left && bottom > top) {
    // Fits the span of all visible ports to the application surface: ports spanning 1280 on a 640
    // wide surface give 0.5.
    g_Draw.portScaleX = g_Draw.appWidth / (right - left);
    g_Draw.portScaleY = g_Draw.appHeight / (bottom - top);
  }
}

void Draw_ApplicationSurface(int surface, float x, float y, float w, float h, bool keepAspect, bool manageStates) {
  VertexBuilder_Flush();
  if (GR_Surface_GetTexture(surface) < 0) return;
  static const int kStates[] = {1, 5, 8, 12, 13, 21, 25};
  if (manageStates)
    for (int id : kStates) GR_D3D_SetRenderState(id, 0);
  const float sw = static_cast<float>(GR_Surface_GetWidth(surface)), sh = static_cast<float>(GR_Surface_GetHeight(surface));
  float iw = w, ih = h, ox = 0, oy = 0;
  if (keepAspect && sw > 0 && sh > 0) {
    // The surface keeps its shape and is centred. A 320 by 240 surface in a 1920 by 1080 area
    // would need a height of 1440, so the width becomes 1440 with 240 free on each side. In an 800
    // by 800 area the height becomes 600 with 100 above and below.
    const float a = sw / sh;
    if (h > w / a) {
      ih = w / a;
      oy = (h - w / a) / 2;
    } else if (w / a > h) {
      iw = a * h;
      ox = (w - a * h) / 2;
    }
  }
  GR_Surface_DrawStretched(surface, x + ox, y + oy, iw, ih, 0xFFFFFF, 1.0f);
  // The quad must go out here, while the states zeroed above still apply and before FlushAll.
  VertexBuilder_Flush();
  if (manageStates) RenderStateManager::FlushAll();
}

// Gives the GUI's scale and offset with a view matrix and its counterpart for the way back. With a
// GUI width of 640 and an application position 1440 wide in a 1920 window, xs is 2.25 and xo is
// -720.
void Draw_BuildGuiMatrices(Matrix44* view, Matrix44* inverse, float* xs, float* ys, float* xo, float* yo) {
  const DrawState& d = g_Draw;
  int W, H;
  WindowSize(&W, &H);
  *view = Matrix44::Identity();
  *inverse = Matrix44::Identity();
  const bool app = d.appSurfaceInUse && GR_Surface_Exists(g_ApplicationSurface);
  // A negative GUI size means unset; the application surface's size is used then, or the window's
  // without one.
  const float gw = d.guiWidth >= 0 ? d.guiWidth : static_cast<float>(app ? GR_Surface_GetWidth(g_ApplicationSurface) : W);
  const float gh = d.guiHeight >= 0 ? d.guiHeight : static_cast<float>(app ? GR_Surface_GetHeight(g_ApplicationSurface) : H);
  int l = 0, t = 0, r = W, b = H;
  GR_GetApplicationPosition(&l, &t, &r, &b);
  // When maximised, the caller's scale and offsets are used, and an offset of 2147483648 counts as
  // none. Otherwise the GUI is fitted to the application's rectangle.
  if (d.guiMaximise) {
    *xo = -std::floor(W / 2.0f) + (d.guiXOffset != 2147483648.0f ? d.guiXOffset : 0);
    *yo = -std::floor(H / 2.0f) + (d.guiYOffset != 2147483648.0f ? d.guiYOffset : 0);
    *xs = d.guiXScale;
    *ys = d.guiYScale;
  } else {
    *xs = gw > 0 ? (r - l) / gw : 1;
    *ys = gh > 0 ? (b - t) / gh : 1;
    *xo = -((r - l) / 2.0f);
    *yo = -((b - t) / 2.0f);
  }
  view->m[0] = *xs;
  view->m[5] = *ys;
  view->m[12] = *xo;
  view->m[13] = *yo;
  view->m[14] = 16000.0f;
  inverse->m[0] = 1 / *xs;
  inverse->m[5] = 1 / *ys;
  // This takes window pixels counted from the top left, not centred view coordinates, so half the
  // window is part of the offset. In the 1920 example it is -(960 - 720) / 2.25, about -106.67,
  // and pixel 240 maps to GUI x 0.
  inverse->m[12] = -(W / 2.0f + *xo) / *xs;
  inverse->m[13] = -(H / 2.0f + *yo) / *ys;
  inverse->m[14] = -1;
}

void Draw_ApplyGuiTransform() {
  Matrix44 view, inverse;
  float xs, ys, xo, yo;
  Draw_BuildGuiMatrices(&view, &inverse, &xs, &ys, &xo, &yo);
  GR_SetMatrix(MATRIX_VIEW, view);
  int W, H;
  WindowSize(&W, &H);
  // The window's edges in GUI coordinates, rounded outwards so that partly covered units are not
  // culled. The same example gives -107 to 747, which includes the side bars.
  g_Draw.visible = DrawRect{std::floor((-W / 2.0f - xo) / xs), std::floor((-H / 2.0f - yo) / ys),
                            std::ceil((W / 2.0f - xo) / xs), std::ceil((H / 2.0f - yo) / ys)};
  GR_MarkMatricesDirty();
}

void Draw_RestoreGuiTransform() {
  int W, H;
  WindowSize(&W, &H);
  GR_SetViewport(0, 0, W, H);
  Matrix44 projection;
  // The negative height turns the y axis so that it grows downwards.
  Matrix_BuildOrtho(&projection, static_cast<float>(W), -static_cast<float>(H), 1.0f, 32000.0f);
  GR_SetMatrix(MATRIX_PROJECTION, projection);
  Draw_ApplyGuiTransform();
}

void Draw_Frame() {
  DrawState& d = g_Draw;
  ++d.framesDrawn;
  CRoom* room = g_RunRoom;
  // Done before the window size is read and the surface is readied, as both can depend on the new
  // render size.
  if (room != s_sizedFor) {
    s_sizedFor = room;
    Draw_ResizeForRoom();
  }
  int W, H;
  WindowSize(&W, &H);
  ApplicationSurfaceUpkeep(W, H);
  GR_SetViewport(0, 0, W, H);
  SetWholeView(0, 0, static_cast<float>(W), static_cast<float>(H));
  // Events before the views, and rooms without visible views, work with unscaled ports.
  d.portScaleX = d.portScaleY = 1;
  const bool clearRequested = room && room->clearViewBackground;
  bool deferredClear = false;
  // The walk clears just before the first instance that handles the event, so the clear cannot
  // wipe that drawing. With no such instance it returns false and the clear is made below, or
  // after the surface is released when one is in use.
  const bool cleared = Draw_PerformPreDrawEvent(RectOf(0, 0, W, H), 8, 76, clearRequested);
  if (clearRequested && !cleared) {
    if (d.appSurfaceInUse) deferredClear = true;
    else GR_Draw_Clear(GR_Window_GetColour() | 0xFF000000u);
  }
  if (d.appSurfaceInUse) GR_Surface_SetTarget(0, g_ApplicationSurface);
  Draw_UpdateViews();
  if (room && room->viewsEnabled) {
    DrawViews(room);
  } else if (room) {
    d.viewCurrent = 0;
    VertexBuilder_Flush();
    GR_SetViewport(0, 0, d.appWidth, d.appHeight);
    // Without views the whole room is stretched over the application surface.
    SetWholeView(0, 0, static_cast<float>(room->width), static_cast<float>(room->height));
    Draw_Room(RectOf(0, 0, static_cast<float>(room->width), static_cast<float>(room->height)));
  }
  if (d.appSurfaceInUse) GR_Surface_ResetTarget();
  GR_SetViewport(0, 0, W, H);
  GR_SetView2D(0, 0, static_cast<float>(W), static_cast<float>(H), 0);
  const float savedSx = d.portScaleX, savedSy = d.portScaleY;
  d.portScaleX = d.portScaleY = 1;
  if (deferredClear) GR_Draw_Clear(GR_Window_GetColour() | 0xFF000000u);
  Draw_PerformEvent(RectOf(0, 0, W, H), 8, 77);
  Run_ProcessDeferredChanges();
  // By now every target set by this pass has been reset, so anything left on the stack came from
  // an event. The stack is emptied and the rest of the frame, from the surface copy to the cursor,
  // is skipped.
  if (GR_Surface_StackDepth() != 0) {
    Error_Raise("Unbalanced surface stack. You MUST use surface_reset_target() for each set.");
    // Later frames start from an empty stack again.
    while (GR_Surface_StackDepth() != 0 && GR_Surface_ResetTarget()) {
    }
    d.viewCurrent = 0;
    return;
  }
  d.portScaleX = savedSx;
  d.portScaleY = savedSy;
  // Keeps the depth of the last drawn layer or instance from carrying over to the surface copy.
  Draw_SetDepth(0);
  if (d.appSurfaceDraw && d.appSurfaceInUse)
    Draw_ApplicationSurface(g_ApplicationSurface, 0, 0, static_cast<float>(W), static_cast<float>(H), GR_GetKeepAspect(),
                            true);
  DrawGui(W, H);
  DrawCursor(W, H);
  ++d.cursorFrame;
  d.viewCurrent = 0;
}

namespace {
// A surface reset while the GUI draws returns to the GUI transform, not to the view saved
// when the surface was set.
bool RestoreGuiAfterLastReset() {
  // False leaves the restoring to the surface code, as outside the GUI the saved view is the right
  // one.
  if (!g_Draw.drawingGui) return false;
  Draw_RestoreGuiTransform();
  return true;
}
}  // namespace

void Draw_Install() {
  g_FrameHooks.drawFrame = Draw_Frame;
  GR_Surface_SetLastResetHook(RestoreGuiAfterLastReset);
}
