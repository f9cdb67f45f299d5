// Room content of one view: the clear, the draw begin and end events, the room's layers
// deepest first with their elements (backgrounds, instances, sprites, tiles, tilemaps) and
// their begin and end scripts and effect passes, and the other draw-event walks over the
// layers' instances.
// Rooms without layers (older archives) draw their instances deepest first.
#include <algorithm>
#include <vector>

#include "Files/Base/Error.h"
#include "Files/Code/Code_Profile.h"
#include "Files/Code/RValue.h"
#include "Files/Code/Script_Object.h"
#include "Files/Draw/Draw_Frame.h"
#include "Files/Graphics/Graphics_DrawState.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "Files/Graphics/Graphics_Primitives.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/Graphics_API/WinMetro/Graphics_FrameM.h"
#include "Files/Graphics_API/WinMetro/StateManagerM.h"
#include "Files/Graphics_API/WinMetro/VertexBuilderM.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Lists.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Run/Run_Event.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Script/Script_Main.h"
#include "Files/Shader/EffectInstance.h"
#include "Files/Graphics/Builtins/Graphics_ShaderBuiltins.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Support/Support_Paths.h"
#include "Files/Variable/Variable_Global.h"

// Walks the running room's instances and layers for the draw pass and decides what is drawn, in
// which order and at what depth. Draw_Room handles one view: it clears, then runs event 72, the
// layers and event 73, applying deferred changes after each. Draw_PerformEvent and
// Draw_PerformPreDrawEvent share the same walks for the other draw events. Each entry point first
// stores its rectangle in g_Draw.visible, which tiles and backgrounds are culled against, and sets
// g_DrawLayer around layer scripts so they can tell which layer and event they run for.
CInstance* g_DrawingInstance = nullptr;
DrawLayerState g_DrawLayer;

namespace {
TilemapDrawFn s_tilemapDrawer = nullptr;
constexpr uint32_t kNotDrawable = kInstDeleted | kInstDeactivated | kInstRollbackDestroy;
// Both bits must be set for an instance to be left out here; one with only 0x800000 is still
// drawn.
constexpr uint32_t kSequenceDrawn = 0x800000 | 0x1000000;

bool Drawable(const CInstance* inst) {
  return inst->object && !(inst->flags & kNotDrawable) && (inst->flags & kInstVisible) &&
         (inst->flags & kSequenceDrawn) != kSequenceDrawn;
}

// The tail is tested because the layer walks start there and follow prev.
bool HasLayers(const CRoom* room) { return room && room->layers.tail; }

// Instances of a room without layers in drawing order: deepest first, then in creation order.
std::vector<CInstance*> DepthOrder() {
  // A copy of the list, so events that create instances or change depths do not disturb a walk in
  // progress. An instance added meanwhile is not part of it.
  std::vector<CInstance*> out;
  for (CInstance* inst = g_RunRoom->active.head; inst; inst = inst->nextInRoom) out.push_back(inst);
  // The sort must be stable to keep list order among equal depths: depths 10, 0, 10 are drawn
  // first, third, second.
  std::stable_sort(out.begin(), out.end(), [](const CInstance* a, const CInstance* b) { return a->depth > b->depth; });
  return out;
}

void SetVisible(const DrawRect& rect) {
  g_Draw.visible = rect;
  GR_MarkMatricesDirty();
}

// A forced depth overrides the depth of every layer until it is switched off.
float LayerDepth(const CLayer* layer) {
  return g_DrawLayer.forceDepth ? g_DrawLayer.forcedDepth : static_cast<float>(layer->depth);
}

void DrawInstance(CInstance* inst) {
  // An object's own Draw event replaces the default drawing altogether; the sprite is drawn only
  // when there is no such event.
  if (inst->object->hasDraw && inst->object->GetEvent(8, 0)) {
    // Saved and put back instead of cleared, so a nested call leaves the outer instance current.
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

// Runs a layer's begin or end script: a method value, or a script index (-1 none).
void RunLayerScript(const CLayer* layer, const RValue& script, int kind, int sub) {
  const int kindOf = RValue_Kind(&script);
  if (kindOf == VALUE_UNDEFINED) return;
  // Scripts can run inside one another's drawing, so the outer layer and event must come back
  // afterwards.
  DrawLayerState saved = g_DrawLayer;
  g_DrawLayer.currentLayer = layer->id;
  g_DrawLayer.eventKind = kind;
  g_DrawLayer.eventSub = sub;
  RValue result{};
  if (kindOf == VALUE_OBJECT && script.pObj && script.pObj->m_kind == OBJECT_KIND_METHOD) {
    Method_CallValue(Variable_Global_Object(), &result, &script, 0, nullptr);
  } else {
    const int index = static_cast<int>(RValue_AsReal(&script));
    if (index != -1) {
      // A plain script needs an instance to run on. One shared instance serves, marked as
      // belonging to this layer only for the length of the call.
      Layer_EnsureScriptInstance();
      CInstance* inst = Layer_ScriptInstance();
      inst->flags |= kInstOnLayer;
      inst->layer = layer->id;
      Script_Perform(index, inst, inst, 0, &result, nullptr);
      inst->flags &= ~kInstOnLayer;
      inst->layer = -1;
    }
  }
  RValue_FreeAny(&result);
  // Only these three fields are put back. A forced depth the script sets in g_DrawLayer therefore
  // stays in force for the elements and layers that follow.
  g_DrawLayer.currentLayer = saved.currentLayer;
  g_DrawLayer.eventKind = saved.eventKind;
  g_DrawLayer.eventSub = saved.eventSub;
}

// The box of a tile (x, y, width x xscale, height x yscale) meets the visible rectangle.
bool TileVisible(float x, float y, float w, float h) {
  const DrawRect& v = g_Draw.visible;
  // Negative scales give negative sizes, so the edges are put in order first: x 100 with width -32
  // covers 68 to 100. A box that merely touches the rectangle counts as visible.
  const float x0 = std::min(x, x + w), x1 = std::max(x, x + w);
  const float y0 = std::min(y, y + h), y1 = std::max(y, y + h);
  return v.right >= x0 && v.bottom >= y0 && x1 >= v.left && y1 >= v.top;
}

// A background element without a sprite fills the whole target with its colour.
void FillTarget(uint32_t blend, float alpha) {
  // The three matrices are kept because this fill is made in the middle of a layer, and the
  // elements after it need the view's own transform.
  Matrix44 world, view, projection;
  GR_GetMatrix(MATRIX_WORLD, &world);
  GR_GetMatrix(MATRIX_VIEW, &view);
  GR_GetMatrix(MATRIX_PROJECTION, &projection);
  // With identity matrices, corners at -1 and 1 cover the whole target whatever the view's
  // position, size or angle.
  const Matrix44 id = Matrix44::Identity();
  GR_SetMatrices(&id, &id, &id);
  RenderStateManager::PushStates();
  RenderStateManager::SetRenderState(8, 0);
  RenderStateManager::SetRenderState(13, 0);
  // Alpha is clamped and its fraction cut off, so 0.5 becomes 127. It takes the place of the top
  // byte of the blend colour.
  const uint32_t a = static_cast<uint32_t>(std::clamp(alpha * 255.0f, 0.0f, 255.0f));
  const uint32_t c = (a << 24) | (blend & 0xFFFFFFu);
  // Clip-space corners; the depth stays inside the unit range the identity projection keeps.
  const float depth = GR_CurrentDepth;
  GR_CurrentDepth = 0;
  GR_Texture_EmitQuad(nullptr, -1, 1, 1, 1, 1, -1, -1, -1, 0, 0, 1, 1, c, c, c, c);
  // The quad has to be submitted before the depth, matrices and states are put back, or it would
  // be drawn with the room's.
  VertexBuilder_Flush();
  GR_CurrentDepth = depth;
  GR_SetMatrices(&world, &view, &projection);
  RenderStateManager::PopStates(true);
}

void DrawBackground(const CRoom* room, const CLayer* layer, const CLayerBackgroundElement* e) {
  const LayerBackgroundData* d = e->data;
  if (!d || !d->visible) return;
  CSprite* s = Sprite_Get(d->spriteIndex);
  if (!s) {
    FillTarget(d->blend, d->alpha);
    return;
  }
  // Checked before the sprite's origin is touched, so this return leaves nothing to undo.
  if (s->NineSliceOn()) {
    Error_Raise("Background can't draw sprites that have nine-slice drawing enabled\n");
    return;
  }
  float xs = d->xscale, ys = d->yscale;
  // Stretching replaces the element's own scales: a 320 wide sprite in a 1280 wide room gets 4.
  // Empty sprites keep the given scales, which avoids a division by zero.
  if (d->stretch && room && s->width > 0 && s->height > 0) {
    xs = static_cast<float>(room->width) / s->width;
    ys = static_cast<float>(room->height) / s->height;
  }
  const int ox = s->originX, oy = s->originY;
  // Tiling starts from the layer's position, so the origin must not shift it. The sprite is shared
  // with all its other users, so the origin has to be put back on every way out from here.
  s->originX = s->originY = 0;
  const DrawRect& v = g_Draw.visible;
  s->DrawTiled(static_cast<int>(d->imageIndex), layer->x, layer->y, xs, ys, d->htiled, d->vtiled, v.left, v.top,
               v.right - v.left, v.bottom - v.top, d->blend, d->alpha);
  s->originX = ox;
  s->originY = oy;
}

void DrawTile(const CLayer* layer, const CLayerTileElement* t) {
  if (!t->visible) return;
  const float x = layer->x + t->x, y = layer->y + t->y;
  // Culled by the scaled size, while the part taken from the sprite below uses the unscaled one.
  if (!TileVisible(x, y, t->width * t->xscale, t->height * t->yscale)) return;
  if (const CSprite* s = Sprite_Get(t->background))
    s->DrawPart(0, static_cast<float>(t->sourceX), static_cast<float>(t->sourceY), static_cast<float>(t->width),
                static_cast<float>(t->height), x, y, t->xscale, t->yscale, t->blend & 0xFFFFFFu, t->alpha);
}

void DrawOldTilemap(const CLayer* layer, const CLayerOldTilemapElement* e) {
  for (const OldTileBlock* b : e->blocks) {
    // Only the first used entries of a block hold tiles, and these are drawn in block order.
    for (int i = 0; i < b->used; ++i) {
      const OldTilemapTile& t = b->tiles[i];
      if (!t.visible) continue;
      const float x = layer->x + t.x, y = layer->y + t.y;
      if (!TileVisible(x, y, t.width * t.xscale, t.height * t.yscale)) continue;
      if (const CSprite* s = Sprite_Get(t.background))
        s->DrawPart(0, static_cast<float>(t.sourceX), static_cast<float>(t.sourceY), static_cast<float>(t.width),
                    static_cast<float>(t.height), x, y, t.xscale, t.yscale, t.blend & 0xFFFFFFu, t.alpha);
    }
  }
}

void DrawElements(const CRoom* room, CLayer* layer, const DrawRect& rect) {
  for (CLayerElement* e = layer->head; e; e = e->next) {
    switch (e->kind) {
      case kElementBackground:
        DrawBackground(room, layer, static_cast<CLayerBackgroundElement*>(e));
        break;
      case kElementInstance: {
        CInstance* inst = static_cast<CLayerInstanceElement*>(e)->instance;
        if (!inst) break;
        // This leaves the function, so the walk of this layer's elements ends at a deactivated
        // instance.
        if (inst->flags & kInstDeactivated) return;
        if (Drawable(inst)) DrawInstance(inst);
        break;
      }
      case kElementOldTilemap:
        DrawOldTilemap(layer, static_cast<CLayerOldTilemapElement*>(e));
        break;
      case kElementSprite: {
        auto* se = static_cast<CLayerSpriteElement*>(e);
        if (const CSprite* s = Sprite_Get(se->spriteIndex))
          s->Draw(se->imageIndex, layer->x + se->x, layer->y + se->y, se->xscale, se->yscale, se->angle,
                  se->blend & 0xFFFFFFu, se->alpha);
        break;
      }
      case kElementTilemap:
        // Without an installed drawer, tilemap elements are passed over.
        if (s_tilemapDrawer) s_tilemapDrawer(rect, layer, static_cast<CLayerTilemapElement*>(e));
        break;
      case kElementTile:
        DrawTile(layer, static_cast<CLayerTileElement*>(e));
        break;
      default:   // particle systems and sequences are drawn by their own areas once they exist
        break;
    }
  }
}

// The walk of one draw event over a layered room's instance elements.
bool WalkLayers(int kind, int sub, bool setDepth, bool clear) {
  // Tells the caller whether the clear was made, which happens at most once over all layers.
  bool cleared = false;
  // From tail to head, the same order as in Draw_Layers, so deeper layers come first.
  for (CLayer* layer = g_RunRoom->layers.tail; layer; layer = layer->prev) {
    if (!layer->visible) continue;
    Layer_CallEffectMethod(layer, "layer_begin", kind, sub);
    // Shader, scripts and effect calls run for every visible layer, even one whose instances do
    // not handle this event.
    if (layer->shader != -1) Shader_SetScript(layer->shader);
    RunLayerScript(layer, layer->beginScript, kind, sub);
    // Set after the begin script, so a depth forced by that script already counts for this layer.
    if (setDepth) Draw_SetDepth(LayerDepth(layer));
    // Stops at the first element of another kind or at a deactivated instance; elements behind
    // that point are not visited for this event.
    for (CLayerElement* e = layer->head; e && e->kind == kElementInstance; e = e->next) {
      CInstance* inst = static_cast<CLayerInstanceElement*>(e)->instance;
      if (!inst) continue;
      if (inst->flags & kInstDeactivated) break;
      if (!Drawable(inst) || !inst->object->GetEvent(kind, sub)) continue;
      // Delayed until an instance is about to draw, so that a false result means no clear was made
      // here and Draw_Frame still has to do it.
      if (clear && !cleared) {
        GR_Draw_Clear(GR_Window_GetColour() | 0xFF000000u);
        cleared = true;
      }
      Instance_PerformEvent(inst, inst, kind, sub);
    }
    // Closing runs in the reverse of opening: script, shader, effect. The end script therefore
    // still has the layer's shader.
    RunLayerScript(layer, layer->endScript, kind, sub);
    if (layer->shader != -1) Shader_ResetScript();
    Layer_CallEffectMethod(layer, "layer_end", kind, sub);
  }
  return cleared;
}

// The counterpart of WalkLayers for rooms without layers: the depth comes from each instance, and
// the result has the same meaning.
bool WalkDepthOrder(int kind, int sub, bool setDepth, bool clear) {
  bool cleared = false;
  for (CInstance* inst : DepthOrder()) {
    if (!Drawable(inst) || !inst->object->GetEvent(kind, sub)) continue;
    if (clear && !cleared) {
      GR_Draw_Clear(GR_Window_GetColour() | 0xFF000000u);
      cleared = true;
    }
    if (setDepth) Draw_SetDepth(inst->depth);
    Instance_PerformEvent(inst, inst, kind, sub);
  }
  return cleared;
}

// Whether any object has the event (nothing to walk otherwise). Where the event has an object
// list, every object with the event is on it, as the other event walks rely on; a deleted
// object stays listed until the next rebuild, so each listed one is asked still.
bool AnyReceiver(int kind, int sub) {
  if (ObjectLists_Covers(kind, sub)) {
    for (const int i : ObjectLists_Get(kind, sub)) {
      const CObject* o = Object_FindByIndex(i);
      if (o && o->GetEvent(kind, sub)) return true;
    }
    return false;
  }
  // Events without an object list need a look at every object; indexes that yield no object are
  // skipped.
  for (int i = 0; i < Object_Count(); ++i) {
    const CObject* o = Object_FindByIndex(i);
    if (o && o->GetEvent(kind, sub)) return true;
  }
  return false;
}
}  // namespace

// Passing null turns tilemap drawing off again.
void Draw_SetTilemapDrawer(TilemapDrawFn drawer) { s_tilemapDrawer = drawer; }

void Draw_SetDepth(float depth) {
  // The reader's depth keeps the full value while the one for vertices is limited: 20000 is stored
  // as 20000 here but drawn at 16000.
  SetDrawDepth(depth);
  GR_CurrentDepth = std::clamp(depth, -16000.0f, 16000.0f);
}

void Draw_Room(const DrawRect& rect) {
  ProfileScope profile(kProfileEngine, kProfDrawTheRoom);
  SetVisible(rect);
  const CRoom* room = g_RunRoom;
  if (room) {
    // Bit 1 asks for the colour and bit 2 only makes sure that a clear takes place. The call
    // always adds 6, so a room showing its colour passes 7, and one with only clearViewBackground
    // passes 6 with no colour. With neither, nothing is cleared.
    uint32_t flags = room->clearViewBackground ? 2 : 0;
    uint32_t colour = 0;
    if (room->showColour) {
      flags |= 1;
      colour = room->colour | 0xFF000000u;
    }
    if (flags) GR_D3D_Clear(colour, 1.0f, flags | 6);
  }
  Draw_PerformEvent(rect, 8, 72);
  // Applied between the steps, so instances created or destroyed by one event are settled before
  // the layers are walked.
  Run_ProcessDeferredChanges();
  Draw_Layers(rect);
  Run_ProcessDeferredChanges();
  Draw_PerformEvent(rect, 8, 73);
  Run_ProcessDeferredChanges();
}

void Draw_Layers(const DrawRect& rect) {
  CRoom* room = g_RunRoom;
  if (!room) return;
  SetVisible(rect);
  if (!HasLayers(room)) {
    // Here every instance brings its own depth, and there are no scripts, shaders or effects
    // around it.
    for (CInstance* inst : DepthOrder()) {
      if (!Drawable(inst)) continue;
      Draw_SetDepth(inst->depth);
      DrawInstance(inst);
    }
    // The view's vertices must go out while its target and viewport are still set, as the caller
    // may change both for the next view.
    VertexBuilder_Flush();
    return;
  }
  for (CLayer* layer = room->layers.tail; layer; layer = layer->prev) {
    if (!layer->visible) continue;
    // Set before the effect and the begin script, so what they draw is already at the layer's
    // depth. If the begin script forces a depth, that applies from the next layer on.
    Draw_SetDepth(LayerDepth(layer));
    Layer_CallEffectMethod(layer, "layer_begin", 8, 0);
    // The layer's shader is set around its scripts and elements.
    if (layer->shader != -1) Shader_SetScript(layer->shader);
    RunLayerScript(layer, layer->beginScript, 8, 0);
    DrawElements(room, layer, rect);
    RunLayerScript(layer, layer->endScript, 8, 0);
    if (layer->shader != -1) Shader_ResetScript();
    Layer_CallEffectMethod(layer, "layer_end", 8, 0);
  }
  VertexBuilder_Flush();
}

void Draw_PerformEvent(const DrawRect& rect, int kind, int sub) {
  // Stored even if nobody handles the event, as later drawing may still be culled against it.
  SetVisible(rect);
  // With no receiver the whole walk is skipped, including the layers' scripts and effect calls for
  // this event.
  if (!g_RunRoom || !AnyReceiver(kind, sub)) return;
  if (HasLayers(g_RunRoom)) WalkLayers(kind, sub, true, false);
  else WalkDepthOrder(kind, sub, true, false);
}

bool Draw_PerformPreDrawEvent(const DrawRect& rect, int kind, int sub, bool clear) {
  SetVisible(rect);
  if (!g_RunRoom || !AnyReceiver(kind, sub)) return false;
  // Unlike the other events, this one leaves the draw depth alone.
  return HasLayers(g_RunRoom) ? WalkLayers(kind, sub, false, clear) : WalkDepthOrder(kind, sub, false, clear);
}
