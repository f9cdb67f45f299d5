// The draw pass's state that rooms, layers and effects read while it runs: the application
// surface and view in use, the visible area, the GUI sizes, and the layer being walked. The
// draw pass keeps it (Draw_Frame.cpp).
#pragma once
#include <cstdint>

struct DrawRect {
  float left = 0, top = 0, right = 0, bottom = 0;
};

struct DrawState {
  bool appSurfaceEnabled = true, appSurfaceInUse = true, appSurfaceDraw = true;
  int appWidth = -1, appHeight = -1, savedWidth = -1, savedHeight = -1;
  int pendingWidth = 0, pendingHeight = 0;
  bool resizePending = false;
  float portScaleX = 1, portScaleY = 1;
  int viewCurrent = 0;
  bool drawingGui = false;
  float guiWidth = -1, guiHeight = -1;
  bool guiMaximise = false;
  float guiXScale = 1, guiYScale = 1, guiXOffset = 2147483648.0f, guiYOffset = 2147483648.0f;
  DrawRect visible;
  bool drawEventEnabled = true;
  int64_t clearMicroseconds = 0;
  uint64_t framesDrawn = 0;
  int cursorFrame = 0;
};
extern DrawState g_Draw;

// What layer scripts and drawing builtins read while the layers are walked, and the forced
// draw depth of layer_force_draw_depth.
struct DrawLayerState {
  int currentLayer = -1, eventKind = 0, eventSub = 0;
  bool forceDepth = false;
  float forcedDepth = 0;
};
extern DrawLayerState g_DrawLayer;
