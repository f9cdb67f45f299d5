// The layer model: pools, ids, lookups, depth-ordered layers, element order and removal,
// layer scripts and effect values with their collector proxy.
#include "Files/Room/Room_Layers.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <unordered_set>

#include "Files/Base/Console.h"
#include "Files/Base/Error.h"
#include "Files/Code/GC.h"
#include "Files/Object/Builtins/Object_Builtins.h"
#include "Files/Object/Instance.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_LayerIds.h"

// Keeps the layers of a room and the elements on them: layers stand in a list of ascending depth,
// elements in a list per layer, with tables from ids to records beside both. Records come from
// shared pools made on first use. An element is taken, numbered, linked into its layer and filed
// in the room's tables; removal unfiles and unlinks it before its storage goes back. Lists, counts
// and tables must change together, or a lookup would answer with a recycled record. Script and
// effect values that hold objects are kept alive by a proxy registered as a collector root.
uint32_t g_LayerTileMask = 0x7FFFFFFF;

namespace {

// A free list of records of one kind. Batches double each time the list runs dry; records
// are never handed back to the heap (they stay reachable from the block list). Records on the
// list are raw storage: a record is made when taken (its line is written then anyway) and
// only destroyed when given back, so a room end giving back one per instance writes nothing.
template <class T>
struct Pool {
  explicit Pool(int32_t first) : batch(first) {}
  std::vector<T*> blocks;
  std::vector<T*> free;
  // Size of the next block, not of the last one: a pool made with 32 reads 64 after its first
  // Take.
  int32_t batch;
  T* Take() {
    if (free.empty()) {
      T* block = static_cast<T*>(::operator new(sizeof(T) * static_cast<size_t>(batch), std::align_val_t(alignof(T))));
      blocks.push_back(block);
      // Pushed from the last to the first, so that the pops from the back hand out a new block in
      // rising address order.
      for (int32_t i = batch - 1; i >= 0; --i) free.push_back(&block[i]);
      batch *= 2;
    }
    T* r = free.back();
    free.pop_back();
    // The next record handed out is fetched for writing meanwhile.
    if (!free.empty()) __builtin_prefetch(free.back(), 1);
    // Default-initialised: every member has its initialiser, so no clearing first.
    return ::new (static_cast<void*>(r)) T;
  }
  void Give(T* r) {
    // The destructor runs here, so whatever the record still has to release must be read before
    // this call; the storage itself stays in its block.
    std::destroy_at(r);
    free.push_back(r);
  }
};

struct Pools {
  Pool<CLayer> layers{32};
  Pool<CLayerBackgroundElement> backgrounds{32};
  Pool<CLayerInstanceElement> instances{256};
  Pool<CLayerOldTilemapElement> oldTilemaps{32};
  Pool<CLayerSpriteElement> sprites{64};
  Pool<CLayerTilemapElement> tilemaps{32};
  Pool<CLayerParticleElement> particles{32};
  Pool<CLayerTileElement> tiles{1024};
  Pool<CLayerSequenceElement> sequences{32};
  Pool<OldTileBlock> blocks{32};
};

Pools* s_pools = nullptr;
int32_t s_lastLayerId = 0;
// New layer ids stay above this even when fewer layers were made so far.
int32_t s_layerIdFloor = 0;
// The next element id; one counter serves every room, so elements numbered from it in different
// rooms do not share an id.
int32_t s_elementCounter = 0;
// Negative means no room was chosen and the running room is meant.
int32_t s_targetRoom = -1;
CInstance* s_scriptInstance = nullptr;

Pools& P() {
  if (!s_pools) Layer_InitPools();
  return *s_pools;
}

// A real -1 stands for "no script"; ScriptSet counts numbers from 0 up as set.
void InitScript(RValue* v) {
  v->kind = VALUE_REAL;
  v->flags = 0;
  v->val = -1.0;
}

// Deactivated instances and elements with no instance bound do not count, so Layer_InsertElement
// stops its walk at them.
bool IsActiveInstanceElement(const CLayerElement* e) {
  if (e->kind != kElementInstance) return false;
  const CInstance* inst = static_cast<const CLayerInstanceElement*>(e)->instance;
  return inst && (inst->flags & kInstDeactivated) == 0;
}

// Checks the kind only, not the number: -1 passes, which is how a script is taken off again. An
// object passes only when it is a method.
bool ScriptReferenceOk(const RValue* v) {
  switch (RValue_Kind(v)) {
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_BOOL:
      return true;
    case VALUE_OBJECT:
      return v->pObj && v->pObj->IsMethod();
    default:
      return false;
  }
}

bool ScriptSet(const RValue* v) {
  if (RValue_Kind(v) == VALUE_OBJECT) return v->pObj && v->pObj->IsMethod();
  return RValue_ToInt64(v) >= 0;
}

// Replaces a held value. The new value is copied before the old one is freed, so storing a slot's
// own value back works, and the slot never shows a freed value. The proxy is rooted meanwhile, so
// it must be made before this is called when the value is an object.
void StoreValue(CLayer* layer, RValue* slot, const RValue* v) {
  GC_PushRoot(layer->proxy);
  RValue copy;
  RValue_CopyTo(&copy, v);
  RValue old = *slot;
  *slot = copy;
  RValue_FreeAny(&old);
  GC_PopRoots(1);
}

void SetScript(CLayer* layer, RValue* slot, const RValue* v, const char* builtin) {
  if (!ScriptReferenceOk(v)) {
    Error_Raise("%s :: invalid script reference", builtin);
    return;
  }
  // Only an object needs the collector, so layers with plain script numbers never get a proxy.
  // Once made, the proxy stays until the layer is freed.
  if (RValue_Kind(v) == VALUE_OBJECT && !layer->proxy) layer->proxy = new Layer_GCProxy(layer);
  StoreValue(layer, slot, v);
}

}  // namespace

// Only the list that matches the type is counted; types other than 1, 2 and 3 are read as texts.
int32_t LayerEffectParam::Count() const {
  switch (type) {
    case 1: return static_cast<int32_t>(floats.size());
    case 2: return static_cast<int32_t>(ints.size());
    case 3: return static_cast<int32_t>(bools.size());
    default: return static_cast<int32_t>(texts.size());
  }
}

CLayer::CLayer() {
  InitScript(&beginScript);
  InitScript(&endScript);
  RValue_InitUnset(&effect);
  effect.kind = VALUE_UNDEFINED;
}

void CLayer::SetBeginScript(const RValue* v) { SetScript(this, &beginScript, v, "layer_script_begin"); }
void CLayer::SetEndScript(const RValue* v) { SetScript(this, &endScript, v, "layer_script_end"); }
bool CLayer::HasBeginScript() const { return ScriptSet(&beginScript); }
bool CLayer::HasEndScript() const { return ScriptSet(&endScript); }

// Unlike the scripts, an effect value is stored without a check of its kind.
void CLayer::SetEffect(const RValue* v) {
  if (RValue_Kind(v) == VALUE_OBJECT && !proxy) proxy = new Layer_GCProxy(this);
  StoreValue(this, &effect, v);
}

// Empties the layer's own data but leaves its elements, links and id alone. Pointers are nulled
// after release, so a second call finds nothing left to free.
void CLayer::Free() {
  name.clear();
  hasName = false;
  delete effectInfo;
  effectInfo = nullptr;
  RValue_FreeAny(&beginScript);
  RValue_FreeAny(&endScript);
  RValue_FreeAny(&effect);
  if (proxy) Layer_ReleaseGCProxy(proxy);
  proxy = nullptr;
}

// Registers itself as a root on construction, so making a proxy is enough to have the layer's
// values marked.
Layer_GCProxy::Layer_GCProxy(CLayer* layer) : m_layer(layer) { GC_AddRootObject(this); }

void Layer_GCProxy::MarkReferences() {
  if (!m_layer) return;
  GC_MarkValue(&m_layer->beginScript);
  GC_MarkValue(&m_layer->endScript);
  GC_MarkValue(&m_layer->effect);
}

// The back pointer goes first: the layer's storage is reused for other layers, and a proxy marked
// later must find no layer rather than somebody else's values. The proxy object is not deleted
// here.
void Layer_ReleaseGCProxy(Layer_GCProxy* proxy) {
  if (!proxy) return;
  proxy->m_layer = nullptr;
  GC_RemoveRootObject(proxy);
}

bool Layer_SystemActive() { return g_ArchiveMajorVersion >= 2; }

// Does its work once; later calls return at once. The first call also drops a scratch script
// instance made earlier and puts the tile mask back to its start value, so a mask set before the
// pools exist is lost.
void Layer_InitPools() {
  if (s_pools) return;
  s_pools = new Pools();
  if (s_scriptInstance) {
    Instance_Free(s_scriptInstance);
    s_scriptInstance = nullptr;
  }
  g_LayerTileMask = 0x7FFFFFFF;
}

// Number of records ready to be taken without a new block; kind 0 asks for the layers, which have
// no element kind. An unknown kind gives -1. Asking creates the pools if there are none, with
// empty free lists.
int32_t Layer_PoolFree(uint32_t kind) {
  Pools& p = P();
  switch (kind) {
    case 0: return static_cast<int32_t>(p.layers.free.size());
    case kElementBackground: return static_cast<int32_t>(p.backgrounds.free.size());
    case kElementInstance: return static_cast<int32_t>(p.instances.free.size());
    case kElementOldTilemap: return static_cast<int32_t>(p.oldTilemaps.free.size());
    case kElementSprite: return static_cast<int32_t>(p.sprites.free.size());
    case kElementTilemap: return static_cast<int32_t>(p.tilemaps.free.size());
    case kElementParticle: return static_cast<int32_t>(p.particles.free.size());
    case kElementTile: return static_cast<int32_t>(p.tiles.free.size());
    case kElementSequence: return static_cast<int32_t>(p.sequences.free.size());
    default: return -1;
  }
}

// Answers for four of the pools only; the other kinds give -1 although their pools exist. The
// number is the size of the next block.
int32_t Layer_PoolBatch(uint32_t kind) {
  Pools& p = P();
  switch (kind) {
    case 0: return p.layers.batch;
    case kElementInstance: return p.instances.batch;
    case kElementTile: return p.tiles.batch;
    case kElementSprite: return p.sprites.batch;
    default: return -1;
  }
}

// ---- layers --------------------------------------------------------------------------------

void Layer_InsertByDepth(CRoom* room, CLayer* layer) {
  // The walk passes layers of equal depth, so a new layer lands behind those already there: 100
  // put into 0, 100, 200 stands between the old 100 and 200. The layer's id must be set by now,
  // since it is the key in the map.
  RoomLayerState& s = room->layers;
  CLayer* before = s.head;
  while (before && before->depth <= layer->depth) before = before->next;
  layer->next = before;
  layer->prev = before ? before->prev : s.tail;
  if (layer->prev) layer->prev->next = layer;
  else s.head = layer;
  if (before) before->prev = layer;
  else s.tail = layer;
  ++s.count;
  s.layers.Insert(layer->id, layer);
}

// Takes the layer out of list and map but frees nothing: its elements stay linked to it and filed
// in the room's tables, so Layer_DeleteById removes them beforehand.
void Layer_Unlink(CRoom* room, CLayer* layer) {
  RoomLayerState& s = room->layers;
  if (layer->prev) layer->prev->next = layer->next;
  else s.head = layer->next;
  if (layer->next) layer->next->prev = layer->prev;
  else s.tail = layer->prev;
  layer->next = layer->prev = nullptr;
  --s.count;
  s.layers.Remove(layer->id);
}

CLayer* Layer_New(CRoom* room, int32_t depth, const char* name) {
  CLayer* layer = P().layers.Take();
  // With a last id of 5 and a floor of 100 the layer gets 101, and the next one 102. Lowering the
  // floor later does not bring ids back.
  layer->id = std::max(s_lastLayerId, s_layerIdFloor) + 1;
  s_lastLayerId = layer->id;
  layer->depth = depth;
  if (name) {
    layer->name = name;
    layer->hasName = true;
  }
  // Without a room the layer is numbered but stands in no list; the caller must place it with
  // Layer_InsertByDepth.
  if (room) Layer_InsertByDepth(room, layer);
  return layer;
}

CLayer* Layer_NewDynamicAtDepth(CRoom* room, int32_t depth) {
  CLayer* layer = Layer_New(room, depth, nullptr);
  // The mark lets the layer be deleted when its last element goes, and lets
  // Layer_AddElementAtDepth reuse it for dynamic requests.
  layer->dynamic = true;
  return layer;
}

void Layer_SetIdFloor(int32_t floor) { s_layerIdFloor = floor; }
int32_t Layer_IdFloor() { return s_layerIdFloor; }
// A bare record: no id is drawn and no room is joined, so the caller sets the id before inserting
// it.
CLayer* Layer_TakeLayer() { return P().layers.Take(); }
int32_t Layer_LastId() { return s_lastLayerId; }

CLayer* Layer_FindById(CRoom* room, int32_t id) {
  if (!room) return nullptr;
  auto* e = room->layers.layers.Find(id);
  return e ? static_cast<CLayer*>(e->value) : nullptr;
}

// Case is ignored, and the first match in ascending depth wins when several layers share a name.
// Layers made without a name never match.
CLayer* Layer_FindByName(CRoom* room, const char* name) {
  if (!room || !name) return nullptr;
  for (CLayer* l = room->layers.head; l; l = l->next)
    if (l->hasName && strcasecmp(l->name.c_str(), name) == 0) return l;
  return nullptr;
}

void Layer_SetTargetRoom(int32_t room) { s_targetRoom = room; }
int32_t Layer_TargetRoomIndex() { return s_targetRoom; }

CRoom* Layer_GetTargetRoom() {
  if (s_targetRoom >= 0) {
    // An index that no longer names a room falls through to the running room, so the result can
    // still be null when none runs.
    if (CRoom* r = Room_Get(s_targetRoom)) return r;
  }
  return g_RunRoom;
}

// The layer must be unlinked and empty by now: its elements are not released here, and its storage
// goes to the next layer made.
void Layer_ReturnToPool(CLayer* layer) {
  layer->Free();
  P().layers.Give(layer);
}

void Layer_DeleteById(CRoom* room, int32_t id) {
  CLayer* layer = Layer_FindById(room, id);
  if (!layer || layer->beingDestroyed) return;
  // Set before the elements go, because destroying an instance can lead back here for the same
  // layer; the nested call then returns and the layer is freed once. The loop takes the head
  // afresh each time, since every removal changes the list.
  layer->beingDestroyed = true;
  while (layer->head) Layer_RemoveElementFromLayer(room, layer, layer->head, true);
  Layer_Unlink(room, layer);
  // The id is passed on its own rather than read from the layer, which is about to be recycled.
  room->UnregisterEffectLayer(id);
  Layer_ReturnToPool(layer);
}

// ---- element names --------------------------------------------------------------------------

const char* Layer_InternName(const char* name) {
  // Equal texts give the same pointer, and null counts as empty. Interned texts are never freed,
  // so elements may hold the pointer without owning it.
  if (!name || !name[0]) return "";
  // Nodes never move, so each string's text stays where it is.
  static auto* names = new std::unordered_set<std::string>();   // outlives every element
  return names->emplace(name).first->c_str();
}

bool LayerElementName::operator==(const char* text) const { return std::strcmp(m_text, text ? text : "") == 0; }

static_assert(sizeof(CLayerInstanceElement) == 64, "an instance's element takes one line");

// ---- elements ------------------------------------------------------------------------------

CLayerElement* Layer_TakeElement(uint32_t kind) {
  Pools& p = P();
  CLayerElement* e = nullptr;
  switch (kind) {
    case kElementBackground: e = p.backgrounds.Take(); break;
    case kElementInstance: e = p.instances.Take(); break;
    case kElementOldTilemap: e = p.oldTilemaps.Take(); break;
    case kElementSprite: e = p.sprites.Take(); break;
    case kElementTilemap: e = p.tilemaps.Take(); break;
    case kElementParticle: e = p.particles.Take(); break;
    case kElementTile: e = p.tiles.Take(); break;
    case kElementSequence: e = p.sequences.Take(); break;
    default: return nullptr;
  }
  // The kind chooses the pool again in Layer_ReleaseElement, so it must not change while the
  // record is in use. The id is still to be given.
  e->kind = kind;
  return e;
}

// Gives back storage and what the element owns, nothing more: the element must already be off its
// layer and out of the room's tables, or both would point at a record due for reuse.
void Layer_ReleaseElement(CLayerElement* e) {
  Pools& p = P();
  switch (e->kind) {
    case kElementBackground: {
      auto* b = static_cast<CLayerBackgroundElement*>(e);
      delete b->data;
      p.backgrounds.Give(b);
      break;
    }
    case kElementInstance: p.instances.Give(static_cast<CLayerInstanceElement*>(e)); break;
    case kElementOldTilemap: {
      auto* o = static_cast<CLayerOldTilemapElement*>(e);
      // The blocks go back before the element, whose destructor takes the list of them along.
      for (OldTileBlock* b : o->blocks) p.blocks.Give(b);
      p.oldTilemaps.Give(o);
      break;
    }
    case kElementSprite: p.sprites.Give(static_cast<CLayerSpriteElement*>(e)); break;
    case kElementTilemap: p.tilemaps.Give(static_cast<CLayerTilemapElement*>(e)); break;
    case kElementParticle: p.particles.Give(static_cast<CLayerParticleElement*>(e)); break;
    case kElementTile: p.tiles.Give(static_cast<CLayerTileElement*>(e)); break;
    case kElementSequence: p.sequences.Give(static_cast<CLayerSequenceElement*>(e)); break;
    default: break;
  }
}

// Bulk return to the pool without touching the records. Their layers and tables still name them,
// so the caller must drop those as well.
void Layer_ReleaseInstanceElements(CLayerInstanceElement* const* elements, size_t n) {
  // Records on the free list are raw storage and these have nothing to destroy.
  static_assert(std::is_trivially_destructible_v<CLayerInstanceElement>);
  std::vector<CLayerInstanceElement*>& free = P().instances.free;
  free.insert(free.end(), elements, elements + n);
}

// Every record in the table must be an instance element, as the pointers are copied unread. The
// table is not emptied here; it must be cleared before its entries are used again.
void Layer_ReleaseFiledInstanceElements(const LayerIdTable& filed) {
  // Newest first, as a layer whose instances were each placed at its head lists them: the
  // next room start takes the storage back in the order it did after a walk of the lists.
  // The list grows once and each run is copied straight to its place.
  std::vector<CLayerInstanceElement*>& free = P().instances.free;
  const size_t at = free.size();
  free.resize(at + static_cast<size_t>(filed.Count()));
  struct Span {
    CLayerInstanceElement** at;
    CLayerInstanceElement** end;
  } span{free.data() + at, free.data() + free.size()};
  filed.ForEachRun(
      [](void* context, void* const* records, int32_t n) {
        auto& to = *static_cast<Span*>(context);
        // The copy is capped at the space left, so a run can never write past the end of the grown
        // list.
        const size_t room = static_cast<size_t>(to.end - to.at);
        const size_t count = std::min(static_cast<size_t>(n), room);
        std::memcpy(static_cast<void*>(to.at), records, sizeof(void*) * count);
        to.at += count;
      },
      &span);
  free.resize(static_cast<size_t>(span.at - free.data()));   // the table handed each record it counts
}

OldTileBlock* Layer_TakeOldTileBlock() { return P().blocks.Take(); }
void Layer_GiveOldTileBlock(OldTileBlock* b) { P().blocks.Give(b); }

int32_t Layer_NextElementId() { return s_elementCounter++; }

// A null `before` means the tail. Only the layer's list and counts change; the element's layer
// pointer and the room's tables are the caller's part.
void Layer_LinkElementBefore(CLayer* layer, CLayerElement* before, CLayerElement* e) {
  e->next = before;
  e->prev = before ? before->prev : layer->tail;
  if (e->prev) e->prev->next = e;
  else layer->head = e;
  if (before) before->prev = e;
  else layer->tail = e;
  ++layer->count;
  layer->instanceCount += e->kind == kElementInstance;
}

// The mirror of linking. The element's kind must still be the one it was linked with, or
// instanceCount drifts; its layer pointer stays as it was.
void Layer_UnlinkElement(CLayer* layer, CLayerElement* e) {
  if (e->prev) e->prev->next = e->next;
  else layer->head = e->next;
  if (e->next) e->next->prev = e->prev;
  else layer->tail = e->prev;
  e->next = e->prev = nullptr;
  --layer->count;
  layer->instanceCount -= e->kind == kElementInstance;
}

// The element's id, and for an instance its instance id, must be set first, because they are the
// table keys. Filing an instance id that is already held makes the table answer with the newer
// element.
void Layer_InsertElement(CRoom* room, CLayer* layer, CLayerElement* e, bool atTail) {
  if (atTail) {
    Layer_LinkElementBefore(layer, nullptr, e);
  } else if (e->kind == kElementInstance) {
    Layer_LinkElementBefore(layer, layer->head, e);
  } else {
    // Other kinds go behind the active instances that lead the list: a sprite added to instance,
    // instance, background lands just before the background. An instance further down does not
    // move the place.
    CLayerElement* c = layer->head;
    while (c && IsActiveInstanceElement(c)) c = c->next;
    Layer_LinkElementBefore(layer, c, e);
  }
  e->layer = layer;
  room->layers.elements.Insert(e->id, e);
  if (e->kind == kElementInstance)
    room->layers.instances.Insert(static_cast<CLayerInstanceElement*>(e)->instanceId, e);
}

// One step for what a room start does thousands of times: take, number, bind and place.
CLayerInstanceElement* Layer_NewInstanceElement(CRoom* room, CLayer* layer, CInstance* inst, bool atTail) {
  CLayerInstanceElement* e = P().instances.Take();
  e->kind = kElementInstance;
  e->id = s_elementCounter++;
  e->instanceId = inst->id;
  e->instance = inst;
  e->runtimeReady = 1;
  Layer_LinkElementBefore(layer, atTail ? nullptr : layer->head, e);
  e->layer = layer;
  room->layers.elements.Insert(e->id, e);
  room->layers.instances.Insert(e->instanceId, e);
  return e;
}

int32_t Layer_AddElement(CRoom* room, CLayer* layer, CLayerElement* e, bool createRuntime) {
  if (!room || !layer || !e) return -1;
  // The id is drawn before the insertion, which files the element under it.
  e->id = Layer_NextElementId();
  Layer_InsertElement(room, layer, e, false);
  if (createRuntime) Layer_CreateElementRuntime(room, layer, e);
  return e->id;
}

// Uses the first layer at exactly this depth. A dynamic request accepts only dynamic layers and
// makes one when there is none; otherwise any layer at the depth will do and a missing one gives
// -1. On -1 the element is neither placed nor released, so it is still the caller's.
int32_t Layer_AddElementAtDepth(CRoom* room, int32_t depth, CLayerElement* e, bool createRuntime, bool dynamic) {
  if (!room || !e) return -1;
  CLayer* target = nullptr;
  for (CLayer* l = room->layers.head; l; l = l->next)
    if (l->depth == depth && (!dynamic || l->dynamic)) {
      target = l;
      break;
    }
  if (!target) {
    if (!dynamic) return -1;
    target = Layer_NewDynamicAtDepth(room, depth);
  }
  return Layer_AddElement(room, target, e, createRuntime);
}

// The layer result is nulled first, so it is null whenever the element is not found.
CLayerElement* Layer_FindElement(CRoom* room, int32_t id, CLayer** layerOut) {
  if (layerOut) *layerOut = nullptr;
  if (!room) return nullptr;
  auto* e = static_cast<CLayerElement*>(room->layers.elements.Find(id));
  if (e && layerOut) *layerOut = e->layer;
  return e;
}

CLayerInstanceElement* Layer_FindInstanceElement(CRoom* room, int32_t instanceId) {
  if (!room) return nullptr;
  return static_cast<CLayerInstanceElement*>(room->layers.instances.Find(instanceId));
}

int32_t Layer_GetInstanceLayerId(CRoom* room, int32_t instanceId) {
  CLayerInstanceElement* e = Layer_FindInstanceElement(room, instanceId);
  return e && e->layer ? e->layer->id : -1;
}

void Layer_RemoveElementFromLayer(CRoom* room, CLayer* layer, CLayerElement* e, bool destroyInstance) {
  if (!layer || !e) return;
  if (room) {
    room->layers.elements.Remove(e->id);
    if (e->kind == kElementInstance) {
      const int32_t instanceId = static_cast<CLayerInstanceElement*>(e)->instanceId;
      // The table may answer with a newer element for the same instance id; that entry must
      // survive the removal of this one.
      if (room->layers.instances.Find(instanceId) == e) room->layers.instances.Remove(instanceId);
    }
  }
  // The clean-up unbinds the instance: the element's instance is taken first. An element
  // not bound leaves alone whatever instance bears its instance id: that one may stand on a
  // layer of the same id in another room (copies keep layer ids).
  CInstance* held = e->kind == kElementInstance ? static_cast<CLayerInstanceElement*>(e)->instance : nullptr;
  Layer_CleanupElement(room, e);
  Layer_UnlinkElement(layer, e);
  // The instance is marked as off the layer before it is destroyed, so the removal of the instance
  // does not go looking for this element. If it has since moved to another layer, its marks are
  // left alone.
  if (held && (held->flags & kInstOnLayer) && held->layer == layer->id) {
    held->flags &= ~kInstOnLayer;
    held->layer = -1;
  }
  // The element is still readable here because its storage goes back only after the command.
  // Without a destroy command the instance is merely unbound, and one filed under -14 is never
  // destroyed.
  if (held && destroyInstance && static_cast<CLayerInstanceElement*>(e)->instanceId != -14 && g_InstanceCommands.destroy)
    g_InstanceCommands.destroy(held);
  Layer_ReleaseElement(e);
}

// An unknown id does nothing. Only a dynamic layer is deleted when this leaves it empty, and only
// if the caller asks for it.
void Layer_DestroyElement(CRoom* room, int32_t id, bool destroyEmptyDynamic, bool destroyInstance) {
  CLayer* layer = nullptr;
  CLayerElement* e = Layer_FindElement(room, id, &layer);
  if (!e || !layer) return;
  Layer_RemoveElementFromLayer(room, layer, e, destroyInstance);
  if (destroyEmptyDynamic && layer->dynamic && layer->count == 0) Layer_DeleteById(room, layer->id);
}

// Takes an instance off its layer without destroying it or running the element clean-up. When the
// element stands on another layer than the one given, a message is written and nothing changes. A
// dynamic layer left empty is deleted, so the layer pointer may be dead on return.
void Layer_RemoveInstanceElement(CRoom* room, CLayer* layer, CInstance* inst) {
  if (!room || !layer || !inst || !(inst->flags & kInstOnLayer)) return;
  CLayerInstanceElement* e = Layer_FindInstanceElement(room, inst->id);
  if (!e || !e->layer) return;
  if (e->layer != layer) {
    DebugConsoleOutput("Layer system integrity compromised, instance %d not on layer %d\n", inst->id, layer->id);
    return;
  }
  room->layers.elements.Remove(e->id);
  room->layers.instances.Remove(inst->id);
  Layer_UnlinkElement(layer, e);
  Layer_ReleaseElement(e);
  inst->flags &= ~kInstOnLayer;
  inst->layer = -1;
  if (layer->dynamic && layer->count == 0) Layer_DeleteById(room, layer->id);
}

void Layer_RemoveInstance(CRoom* room, CInstance* inst) {
  if (!inst) return;
  CLayer* layer = Layer_FindById(room, inst->layer);
  // The layer may be gone or belong to another room; then there is no element to find and only the
  // instance's own marks are reset.
  if (!layer) {
    inst->flags &= ~kInstOnLayer;
    inst->layer = -1;
    return;
  }
  Layer_RemoveInstanceElement(room, layer, inst);
}

// ---- tilemap grid --------------------------------------------------------------------------

bool CLayerTilemapElement::Resize(int64_t w, int64_t h) {
  if (w < 2) w = 1;
  if (h < 2) h = 1;
  if (w == width && h == height) return true;
  // Four bytes a cell: refuse grids past 2 GiB rather than wrap the size.
  if (w * h > (int64_t(1) << 29)) return false;
  std::vector<uint32_t> grid(static_cast<size_t>(w * h), 0u);
  const int64_t cw = std::min<int64_t>(w, width), ch = std::min<int64_t>(h, height);
  for (int64_t row = 0; row < ch; ++row)
    for (int64_t col = 0; col < cw; ++col)
      grid[static_cast<size_t>(row * w + col)] = tiles[static_cast<size_t>(row * width + col)];
  tiles.swap(grid);
  width = static_cast<int32_t>(w);
  height = static_cast<int32_t>(h);
  return true;
}

// ---- the scratch script instance -----------------------------------------------------------

CInstance* Layer_ScriptInstance() { return s_scriptInstance; }

void Layer_EnsureScriptInstance() {
  if (!s_scriptInstance) s_scriptInstance = Instance_New(0, 0, 0, -1);
}

// The pointer is cleared after the free, so a later ensure makes a fresh instance.
void Layer_DropScriptInstance() {
  if (!s_scriptInstance) return;
  Instance_Free(s_scriptInstance);
  s_scriptInstance = nullptr;
}

// ---- room lists ----------------------------------------------------------------------------

void CRoom::AddSequenceElement(int id) { layers.sequenceElements.push_back(id); }

void CRoom::RemoveSequenceElement(int id) {
  auto& v = layers.sequenceElements;
  v.erase(std::remove(v.begin(), v.end(), id), v.end());
}

void CRoom::RegisterEffectLayer(int layerId) {
  auto& v = layers.effectLayers;
  // A layer is listed once however often it registers, and the order of first registration is
  // kept.
  if (std::find(v.begin(), v.end(), layerId) == v.end()) v.push_back(layerId);
}

// An id that is not listed is ignored, so Layer_DeleteById can call this for layers without an
// effect.
void CRoom::UnregisterEffectLayer(int layerId) {
  auto& v = layers.effectLayers;
  v.erase(std::remove(v.begin(), v.end(), layerId), v.end());
}
