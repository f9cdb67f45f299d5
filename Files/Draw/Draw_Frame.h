// The frame's draw pass: the application surface, the views with their ports and surfaces,
// the room content of each view (clear, draw begin, layers, draw end), the post-draw, the
// application surface into the window with aspect fit, the GUI events in GUI coordinates and
// the cursor sprite. Installed as the frame loop's draw hook.
#pragma once
#include <cstdint>

#include "Files/Draw/Draw_State.h"

// DrawRect, DrawState (g_Draw), DrawLayerState (g_DrawLayer): Draw_State.h.

void Draw_Frame();
// Installs Draw_Frame as the frame loop's draw hook (and the surface stack's GUI return).
void Draw_Install();
// Sizes the render target for the running room (room size, or the extent of the view ports).
void Draw_ResizeForRoom();
void Draw_UpdateViews();
void Draw_ApplicationSurface(int surface, float x, float y, float w, float h, bool keepAspect, bool manageStates);
void Draw_BuildGuiMatrices(struct Matrix44* view, struct Matrix44* inverse, float* xs, float* ys, float* xo, float* yo);
void Draw_ApplyGuiTransform();
void Draw_RestoreGuiTransform();

// Room content of one view and the event walks (Draw_Layers.cpp).
void Draw_Room(const DrawRect& rect);
void Draw_Layers(const DrawRect& rect);
void Draw_PerformEvent(const DrawRect& rect, int kind, int sub);
bool Draw_PerformPreDrawEvent(const DrawRect& rect, int kind, int sub, bool clear);
// The draw depth both the 2D vertices and the depth readers use.
void Draw_SetDepth(float depth);
// The instance whose own Draw event is running (drawing builtins read it).
extern class CInstance* g_DrawingInstance;


// Tilemap elements are drawn by the tilemap area, which installs its drawer here.
struct CLayer;
struct CLayerTilemapElement;
using TilemapDrawFn = void (*)(const DrawRect& visible, CLayer* layer, CLayerTilemapElement* element);
void Draw_SetTilemapDrawer(TilemapDrawFn drawer);
