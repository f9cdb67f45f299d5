// Instances on layers: placement by layer id or depth, depth changes (the layer follows or
// the instance moves), layer moves with the merging of dynamic layers, and element order on
// activation.
#include <cmath>

#include "Files/Base/Console.h"
#include "Files/Object/Instance.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Layers.h"

namespace {

// Converting a float outside the int range is undefined in C++, so the ends are clamped and NaN
// becomes 0. The rest truncates toward zero: 10.9 gives 10 and -3.7 gives -3.
int32_t TruncDepth(float d) {
  if (std::isnan(d)) return 0;
  if (d >= 2147483647.0f) return INT32_MAX;
  if (d <= -2147483648.0f) return INT32_MIN;
  return static_cast<int32_t>(d);
}

// Tests a different flag from ActiveInstance: an instance can be deactivated and not be in the
// deactivated list. Merge gives such elements a place of their own.
bool InDeactivatedList(const CLayerElement* e) {
  if (e->kind != kElementInstance) return false;
  const CInstance* inst = static_cast<const CLayerInstanceElement*>(e)->instance;
  return inst && (inst->flags & kInstInDeactivatedList);
}

bool ActiveInstance(const CLayerElement* e) {
  if (e->kind != kElementInstance) return false;
  const CInstance* inst = static_cast<const CLayerInstanceElement*>(e)->instance;
  return inst && !(inst->flags & kInstDeactivated);
}

// A null `after` links at the head. Like UnlinkLayerOnly it leaves the count and id map alone, so
// the two together only move a layer.
void LinkLayerAfter(CRoom* room, CLayer* after, CLayer* layer) {
  RoomLayerState& s = room->layers;
  layer->prev = after;
  layer->next = after ? after->next : s.head;
  if (layer->next) layer->next->prev = layer;
  else s.tail = layer;
  if (after) after->next = layer;
  else s.head = layer;
}

void UnlinkLayerOnly(CRoom* room, CLayer* layer) {
  RoomLayerState& s = room->layers;
  if (layer->prev) layer->prev->next = layer->next;
  else s.head = layer->next;
  if (layer->next) layer->next->prev = layer->prev;
  else s.tail = layer->prev;
  layer->next = layer->prev = nullptr;
}

// Moves every element of `from` into `into` (both dynamic, same depth) and drops `from`.
void Merge(CRoom* room, CLayer* from, CLayer* into) {
  while (CLayerElement* e = from->head) {
    Layer_UnlinkElement(from, e);
    e->layer = into;
    if (e->kind == kElementInstance) {
      // `from` goes back to the pool, so the instance has to name the layer it now stands on.
      if (CInstance* inst = static_cast<CLayerInstanceElement*>(e)->instance) inst->layer = into->id;
    }
    if (ActiveInstance(e)) {
      // Each goes in front of the last, so active elements end up reversed: a, b merged into x
      // gives b, a, x.
      Layer_LinkElementBefore(into, into->head, e);
    } else if (InDeactivatedList(e)) {
      CLayerElement* first = into->head;
      while (first && !InDeactivatedList(first)) first = first->next;
      Layer_LinkElementBefore(into, first, e);
    } else {
      // Everything else goes right after the leading run of active instances.
      CLayerElement* c = into->head;
      while (c && ActiveInstance(c)) c = c->next;
      Layer_LinkElementBefore(into, c, e);
    }
  }
  Layer_Unlink(room, from);
  Layer_ReturnToPool(from);
}

// Layer_AddInstanceToLayer once the arguments are known to be there.
inline void PlaceOnLayer(CRoom* room, CLayer* layer, CInstance* inst) {
  // An element read from the room data may already be filed under this id without an instance; it
  // is then reused instead of making a second one.
  auto* e = static_cast<CLayerInstanceElement*>(room->layers.instances.Find(inst->id));
  if (e && e->instance) {
    DebugConsoleOutput("Attempting to add instance %d multiple times to a layer\n", inst->id);
    return;
  }
  if (!e) {
    Layer_NewInstanceElement(room, layer, inst, (inst->flags & kInstInDeactivatedList) != 0);
    inst->flags |= kInstOnLayer;
    inst->layer = layer->id;
    inst->depth = static_cast<float>(layer->depth);
    return;
  }
  e->instance = inst;
  inst->flags |= kInstOnLayer;
  // A reused element stays in its own layer: the instance takes that layer.
  CLayer* home = e->layer ? e->layer : layer;
  inst->layer = home->id;
  inst->depth = static_cast<float>(home->depth);
  // Marked ready so that cleanup will unbind it and room start will not bind it again.
  e->runtimeReady = 1;
  if ((inst->flags & kInstDeactivated) && e->layer && e->layer->tail != e) {
    CLayer* l = e->layer;
    Layer_UnlinkElement(l, e);
    Layer_LinkElementBefore(l, nullptr, e);
  }
}

}  // namespace

void Layer_AddInstance(CRoom* room, CInstance* inst, LayerDepthHint* hint) {
  if (!Layer_SystemActive() || !room || !inst || (inst->flags & kInstOnLayer)) return;
  // An id that no longer finds a layer is treated like -1: the instance is placed by depth.
  CLayer* layer = inst->layer != -1 ? Layer_FindById(room, inst->layer) : nullptr;
  if (!layer) {
    const int32_t depth = TruncDepth(inst->depth);
    // The hint saves the search for a run of instances at one depth. It holds only while no layer
    // is moved or freed between calls.
    if (hint && hint->layer && hint->depth == depth) {
      layer = hint->layer;
    } else {
      for (CLayer* l = room->layers.head; l; l = l->next) {
        // Layers stand in ascending depth, so no match can follow a deeper one.
        if (l->depth > depth) break;
        if (l->dynamic && l->depth == depth) {
          layer = l;
          break;
        }
      }
      if (!layer) layer = Layer_NewDynamicAtDepth(room, depth);
      if (hint) *hint = {layer, depth};
    }
  }
  PlaceOnLayer(room, layer, inst);
}

void Layer_AddInstanceToLayer(CRoom* room, CLayer* layer, CInstance* inst) {
  if (!room || !layer || !inst || (inst->flags & kInstOnLayer)) return;
  PlaceOnLayer(room, layer, inst);
}

void Layer_UpdateInstanceDepth(CRoom* room, CInstance* inst) {
  if (!room || !inst || !(inst->flags & kInstOnLayer)) return;
  CLayer* layer = Layer_FindById(room, inst->layer);
  if (!layer) return;
  const int32_t depth = TruncDepth(inst->depth);
  if (depth == layer->depth) return;
  // An instance alone on a dynamic layer takes the layer along for changes under 20: from 100 to
  // 110 the layer moves, from 100 to 130 the instance leaves it.
  if (std::fabs(inst->depth - static_cast<float>(layer->depth)) < 20.0f && layer->dynamic && layer->count == 1 &&
      layer->head->kind == kElementInstance && static_cast<CLayerInstanceElement*>(layer->head)->instance == inst) {
    Layer_SetDepth(room, layer, depth, true);
    return;
  }
  Layer_RemoveInstanceElement(room, layer, inst);
  // Both fields have to be reset first: Layer_AddInstance turns away a flagged instance and
  // prefers a layer id over the depth.
  inst->flags &= ~kInstOnLayer;
  inst->layer = -1;
  Layer_AddInstance(room, inst);
}

// Moves the layer along the list to keep depths ascending, or merges it into a dynamic layer
// already at that depth. After a merge `layer` is back in the pool and must not be used.
void Layer_SetDepth(CRoom* room, CLayer* layer, int32_t depth, bool merge) {
  if (!room || !layer || layer->depth == depth) return;
  const bool up = depth < layer->depth;
  layer->depth = depth;
  const bool canMerge = merge && layer->dynamic;
  if (up) {
    CLayer* c = layer->prev;
    for (; c; c = c->prev) {
      if (canMerge && c->dynamic && c->depth == depth) {
        Merge(room, layer, c);
        return;
      }
      if (c->depth < depth) break;
    }
    if (c == layer->prev) return;   // already right after it
    UnlinkLayerOnly(room, layer);
    // With depths 10, 20, 30, changing 30 to 15 passes 20, stops at 10 and links after it.
    LinkLayerAfter(room, c, layer);
  } else {
    CLayer* c = layer->next;
    for (; c; c = c->next) {
      if (canMerge && c->dynamic && c->depth == depth) {
        Merge(room, layer, c);
        return;
      }
      if (c->depth > depth) break;
    }
    if (c == layer->next) return;
    UnlinkLayerOnly(room, layer);
    // No deeper layer means the end of the list. The tail is read after unlinking, so it cannot be
    // the layer itself.
    LinkLayerAfter(room, c ? c->prev : room->layers.tail, layer);
  }
}

void Layer_ReorderInstanceElement(CRoom* room, CInstance* inst) {
  if (!Layer_SystemActive() || !room || !inst || !(inst->flags & kInstOnLayer)) return;
  if (!Layer_FindById(room, inst->layer)) return;
  CLayerInstanceElement* e = Layer_FindInstanceElement(room, inst->id);
  if (!e || !e->layer) return;
  CLayer* l = e->layer;
  Layer_UnlinkElement(l, e);
  // Deactivated instances go to the tail and active ones to the head, the same sides
  // Layer_StartInstances and Merge use.
  Layer_LinkElementBefore(l, (inst->flags & kInstDeactivated) ? nullptr : l->head, e);
}
