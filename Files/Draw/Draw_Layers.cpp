// Room content of one view: the clear, the draw begin and end events, the instances deepest
// first with their Draw events or their sprites, and the other draw-event walks.
#include <algorithm>
#include <vector>

#include "Files/Draw/Draw_Frame.h"
#include "Files/Graphics/Graphics_DrawState.h"
#include "Files/Graphics/Graphics_Primitives.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/Graphics_API/WinMetro/Graphics_FrameM.h"
#include "Files/Graphics_API/WinMetro/VertexBuilderM.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object_Class.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_Event.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Support/Support_Paths.h"

CInstance* g_DrawingInstance = nullptr;

namespace {
constexpr uint32_t kNotDrawable = kInstDeleted | kInstDeactivated | kInstRollbackDestroy;

bool Drawable(const CInstance* inst) {
  return !(inst->flags & kNotDrawable) && (inst->flags & kInstVisible) && inst->object;
}

// The running room's instances in drawing order: deepest first, then in creation order.
std::vector<CInstance*> DrawOrder() {
  std::vector<CInstance*> out;
  if (!g_RunRoom) return out;
  for (CInstance* inst = g_RunRoom->active.head; inst; inst = inst->nextInRoom) out.push_back(inst);
  std::stable_sort(out.begin(), out.end(), [](const CInstance* a, const CInstance* b) { return a->depth > b->depth; });
  return out;
}

void SetVisible(const DrawRect& rect) {
  g_Draw.visible = rect;
  GR_MarkMatricesDirty();
}

void DrawInstance(CInstance* inst) {
  Draw_SetDepth(inst->depth);
  if (inst->object->hasDraw && inst->object->GetEvent(8, 0)) {
    CInstance* saved = g_DrawingInstance;
    g_DrawingInstance = inst;
    Instance_PerformEvent(inst, inst, 8, 0);
    g_DrawingInstance = saved;
    return;
  }
  const CSprite* s = Sprite_Get(inst->spriteIndex);
  if (!s) return;
  if (inst->flags & kInstPlainDraw) s->DrawSelfSimple(inst);
  else s->DrawSelf(inst);
}
}  // namespace

void Draw_SetDepth(float depth) {
  SetDrawDepth(depth);
  GR_CurrentDepth = std::clamp(depth, -16000.0f, 16000.0f);
}

void Draw_Room(const DrawRect& rect) {
  SetVisible(rect);
  const CRoom* room = g_RunRoom;
  if (room) {
    uint32_t flags = room->clearViewBackground ? 2 : 0;
    uint32_t colour = 0;
    if (room->showColour) {
      flags |= 1;
      colour = room->colour | 0xFF000000u;
    }
    if (flags) GR_D3D_Clear(colour, 1.0f, flags | 6);
  }
  Draw_PerformEvent(rect, 8, 72);
  Run_ProcessDeferredChanges();
  Draw_Layers(rect);
  Run_ProcessDeferredChanges();
  Draw_PerformEvent(rect, 8, 73);
  Run_ProcessDeferredChanges();
}

void Draw_Layers(const DrawRect& rect) {
  if (!g_RunRoom) return;
  SetVisible(rect);
  for (CInstance* inst : DrawOrder()) {
    if (Drawable(inst)) DrawInstance(inst);
  }
  VertexBuilder_Flush();
}

void Draw_PerformEvent(const DrawRect& rect, int kind, int sub) {
  SetVisible(rect);
  if (!g_RunRoom) return;
  for (CInstance* inst : DrawOrder()) {
    if (!Drawable(inst) || !inst->object->GetEvent(kind, sub)) continue;
    Draw_SetDepth(inst->depth);
    Instance_PerformEvent(inst, inst, kind, sub);
  }
}

bool Draw_PerformPreDrawEvent(const DrawRect& rect, int kind, int sub, bool clear) {
  SetVisible(rect);
  if (!g_RunRoom) return false;
  bool cleared = false;
  for (CInstance* inst : DrawOrder()) {
    if (!Drawable(inst) || !inst->object->GetEvent(kind, sub)) continue;
    if (clear && !cleared) {
      GR_Draw_Clear(GR_Window_GetColour() | 0xFF000000u);
      cleared = true;
    }
    Instance_PerformEvent(inst, inst, kind, sub);
  }
  return cleared;
}
