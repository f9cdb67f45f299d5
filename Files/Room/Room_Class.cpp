// Room table, room order, and the running room's instance lists.
#include "Files/Room/Room_Class.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <string>

#include "Files/Object/Builtins/Object_Builtins.h"
#include "Files/Object/CollisionTree.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Instance_Prefetch.h"
#include "Files/Object/Object_Class.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Camera/Camera_Class.h"
#include "Files/Code/GC.h"
#include "Files/Code/GC_RootBatch.h"
#include "Platform/MemoryManager.h"

CRoom* g_RunRoom = nullptr;
int g_RunRoomIndex = -1;

void* Room_TakeOrderStorage(size_t bytes) {
  void* p = MemoryManager::Alloc(bytes, __FILE__, __LINE__, false);
  if (!p) throw std::bad_alloc();
  return p;
}

void Room_GiveOrderStorage(void* p) { MemoryManager::Free(p); }

namespace {
std::vector<CRoom*> s_rooms;
std::vector<int> s_order;
std::vector<CRoom*> s_states;
// Rooms whose lists root their instances (never destroyed: a room may be freed at exit).
std::vector<CRoom*>& Holders() {
  static auto* holders = new std::vector<CRoom*>();
  return *holders;
}

// Instances made together mostly lie one block apart, in list order or against it, so a walk
// over a list fetches the record a few steps ahead along its last step (the flags and the
// links; a wrong guess costs one fetch). A plain chase would wait on every link.
inline void PrefetchAlongStep(const CInstance* inst, const CInstance* next) {
  constexpr uintptr_t kStepsAhead = 8;
  const uintptr_t ahead = (reinterpret_cast<uintptr_t>(next) - reinterpret_cast<uintptr_t>(inst)) * kStepsAhead;
  __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(&next->flags) + ahead));
  __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(&next->nextInRoom) + ahead));
}

// The collector's held roots: the instances of every holding room.
void MarkHeldInstances() {
  for (CRoom* room : Holders())
    for (InstanceList* list : {&room->active, &room->deactivated})
      for (CInstance* inst = list->head; inst; inst = inst->nextInRoom) GC_MarkRootObject(inst);
}

int AddAtEnd(CRoom* room) {
  room->index = static_cast<int>(s_rooms.size());
  room->name = "__newroom" + std::to_string(room->index);
  s_rooms.push_back(room);
  return room->index;
}

// The cameras cloned for a room asset belong to it: the room-end cleanup of room-made
// cameras must not take them.
void KeepViewCameras(CRoom& room) {
  for (const RoomView& v : room.views)
    if (CCamera* c = CCameraManager::GetCamera(v.camera)) c->clone = false;
}
}  // namespace

void Room_HoldInstances(CRoom* room) {
  if (!room || room->holdsInstances) return;
  room->holdsInstances = true;
  Holders().push_back(room);
  g_GCHeldRoots = MarkHeldInstances;
}

void InstanceList::Append(CInstance* inst) {
  inst->prevInRoom = tail;
  inst->nextInRoom = nullptr;
  if (tail) tail->nextInRoom = inst;
  else head = inst;
  tail = inst;
  ++count;
  ++changes;
}

void InstanceList::Remove(CInstance* inst) {
  bool linked = inst->prevInRoom || inst->nextInRoom || head == inst;
  if (!linked) return;
  if (inst->prevInRoom) inst->prevInRoom->nextInRoom = inst->nextInRoom;
  else head = inst->nextInRoom;
  if (inst->nextInRoom) inst->nextInRoom->prevInRoom = inst->prevInRoom;
  else tail = inst->prevInRoom;
  inst->prevInRoom = inst->nextInRoom = nullptr;
  --count;
  ++changes;
}

bool CRoom::FreeRunsCleanUp() const {
  if (g_ArchiveMajorVersion < 2 || !g_InstanceCommands.performEvent || (!active.head && !deactivated.head)) return false;
  // The event runner finds nothing to run when no object has the event.
  if (g_InstanceCommands.performEvent != Instance_PerformEvent) return true;
  const int objects = Object_Count();
  if (objects >= active.count + deactivated.count) return true;
  for (int i = 0; i < objects; ++i)
    if (const CObject* o = Object_FindByIndex(i); o && o->HasEvent(kEventCleanUp, 0)) return true;
  return false;
}

CRoom::~CRoom() {
  // Newer archives give the instances that go with the room their Clean Up event, with
  // this room as the current one meanwhile.
  if (FreeRunsCleanUp()) {
    CRoom* saved = g_RunRoom;
    g_RunRoom = this;
    for (InstanceList* list : {&active, &deactivated}) {
      const uint32_t skip = list == &active ? (kInstDeleted | kInstDeactivated | kInstPersistent)
                                            : (kInstDeleted | kInstPersistent);
      for (CInstance* inst = list->head; inst; inst = inst->nextInRoom) {
        if (inst->nextInRoom) PrefetchAlongStep(inst, inst->nextInRoom);
        if (inst->flags & skip) continue;
        inst->flags |= kInstDestroying;
        g_InstanceCommands.performEvent(inst, inst, kEventCleanUp, 0);
      }
    }
    g_RunRoom = saved;
  }
  // Layers first: their elements still name the instances. Those instances all stand in the
  // lists and go next, so their records are left as they are.
  Layer_FreeRoomLayers(this, true);
  // The instances go wholesale: the lists are emptied and joined into one chain, freed in
  // one walk (each instance cut from it as it goes, so none is found linked while it is
  // freed), out of the collector's sets and the id table as they go.
  CInstance* first = active.head ? active.head : deactivated.head;
  if (active.tail) active.tail->nextInRoom = deactivated.head;
  const int32_t count = active.count + deactivated.count;
  // Each entry of the creation order was appended to the active list as it was made: when
  // the lists saw as many changes as they hold instances and the order names that many,
  // nothing else joined or left them, and the order is the chain.
  const bool madeIsChain =
      madeOrder.size() == size_t(count) && active.changes + deactivated.changes == uint64_t(count);
  active = deactivated = InstanceList{};
  Instance_FreeChain(first, count, madeOrder.data(), madeOrder.size(), madeIsChain);
  if (holdsInstances) std::erase(Holders(), this);
}

namespace {
// Settings of a room: everything but its name, index, lists and layers. Views keep their
// surface; in newer archives each view looks through its own clone of the source's camera.
void CopySettings(CRoom& d, const CRoom& s) {
  d.caption = s.caption;
  d.width = s.width;
  d.height = s.height;
  d.speed = s.speed;
  d.persistent = s.persistent;
  d.colour = s.colour;
  d.showColour = s.showColour;
  d.creationCode = s.creationCode;
  d.physicsWorld = s.physicsWorld;
  d.gravityX = s.gravityX;
  d.gravityY = s.gravityY;
  d.pixelsToMetres = s.pixelsToMetres;
  for (int i = 0; i < kRoomBackgrounds; ++i) d.backgrounds[i] = s.backgrounds[i];
  d.viewsEnabled = s.viewsEnabled;
  d.clearViewBackground = s.clearViewBackground;
  d.clearDisplayBuffer = s.clearDisplayBuffer;
  for (int i = 0; i < kRoomViews; ++i) {
    RoomView& v = d.views[i];
    const int32_t surface = v.surface, camera = v.camera;
    v = s.views[i];
    v.surface = surface;
    v.camera = camera;
    if (Layer_SystemActive()) {
      CCamera* c = s.views[i].camera >= 0 ? CCameraManager::CloneCamera(s.views[i].camera) : nullptr;
      v.camera = c ? c->id : -1;
    }
  }
  d.layerList = s.layerList;
  d.sequenceList = s.sequenceList;
}

// An ancestor's collision interest makes the object's instances tree members as well.
void InheritCollisionInterest(CObject* o) {
  if (!o || (o->flags & (kObjectCollisionA | kObjectCollisionB)) || o->parent < 0) return;   // (no index below 0)
  for (CObject* p = Object_FindByIndex(o->parent); p; p = Object_FindByIndex(p->parent)) {
    if (p->flags & (kObjectCollisionA | kObjectCollisionB)) {
      o->flags |= kObjectCollisionB;
      return;
    }
    if (p == o) return;
  }
}

// The steps every creation form shares once the instance exists: active list, id table, a
// layer (the given one, else one for its depth while the room runs), collision tree.
void Enter(CRoom& room, CInstance* inst, CLayer* layer, LayerDepthHint* hint = nullptr) {
  if (!room.holdsInstances) Room_HoldInstances(&room);
  room.active.Append(inst);
  Instance_Register(inst);
  if (layer) Layer_AddInstanceToLayer(&room, layer, inst);
  else if (room.layers.live) Layer_AddInstance(&room, inst, hint);
  InheritCollisionInterest(inst->object);
  CollisionTree_Insert(inst);
}

// Unlinks an instance from the room's list that really holds it (the in-deactivated-list
// flag, not the deactivated flag: a queued deactivation still stands in the active list).
void UnlinkFromRoom(CRoom& room, CInstance* inst) {
  (inst->flags & kInstInDeactivatedList ? room.deactivated : room.active).Remove(inst);
}

// Whether an instance stands in this list: an instance linked elsewhere (a kept room's list)
// must not be unlinked through this one.
bool Holds(const InstanceList& list, const CInstance* inst) {
  if (list.head == inst) return true;
  if (!inst->prevInRoom) return false;
  const CInstance* first = inst;
  while (first->prevInRoom) first = first->prevInRoom;
  return first == list.head;
}

// A clone of a room's instance for another room (the hidden internal object until Copy
// gives it the source's).
CInstance* CloneInstance(const CInstance* source, bool addToObjectLists) {
  auto* inst = new CInstance(0, 0, 0, Object_InternalIndex(), false);
  GC_AddRootObject(inst);
  inst->Copy(source, addToObjectLists);
  inst->flags &= ~(kInstOnLayer | kInstInDeactivatedList);
  inst->layer = -1;
  return inst;
}
}  // namespace

void CRoom::Clear() {
  DeleteActiveInstances();
  DeleteInactiveInstances();
  caption.clear();
  width = 640;
  height = 480;
  speed = 30;
  persistent = false;
  colour = 0xC0C0C0;
  showColour = true;
  viewsEnabled = false;
  clearViewBackground = false;
  clearDisplayBuffer = true;
  creationCode = nullptr;
  for (RoomBackground& b : backgrounds) b = RoomBackground{};
  for (RoomView& v : views) {
    const int32_t surface = v.surface, camera = v.camera;
    v = RoomView{};
    v.surface = surface;
    if (!Layer_SystemActive()) v.camera = camera;   // older archives have no view cameras
  }
  instances.clear();
  tiles.clear();
  creationOrder.clear();
  madeOrder.clear();
  physicsWorld = false;
  gravityX = gravityY = 0;
  pixelsToMetres = 0.1f;
  layerList = sequenceList = 0;
  const bool live = layers.live;   // a running room still places new instances on layers
  Layer_FreeRoomLayers(this);
  layers.live = live;
  // The collision tree is the running room's: it starts over empty.
  if (this == g_RunRoom) {
    CollisionTree_Rebuild(true);
    g_CollisionTreeAllInstances = false;
  }
}

int CRoom::AddInstanceDefinition(float x, float y, int objectIndex) {
  RoomInstanceDef d;
  d.x = std::trunc(x);
  d.y = std::trunc(y);
  d.objectIndex = objectIndex;
  d.id = Instance_NextId();
  instances.push_back(d);
  return d.id;
}

void CRoom::Copy(const CRoom* source, bool clearFirst, bool createInstances, bool startLayers) {
  if (clearFirst) Clear();
  if (!source || source == this) return;
  CopySettings(*this, *source);
  Layer_CopyRoomLayers(this, source);
  // Placed as they are made, the instances' records are at hand: no walk over them later.
  if (createInstances && startLayers && Layer_CanStartElementsFirst(this)) Layer_StartElements(this);
  // Each room keeps lists of its own: a list shared between two rooms would be left behind
  // by whichever changes it first.
  if (createInstances) instances.clear();
  else instances = source->instances;
  tiles = source->tiles;
  GC_ReserveRootObjects(source->active.count + source->deactivated.count);   // the clones; the rest are held
  if (createInstances) {
    creationOrder.clear();
    const std::vector<RoomInstanceDef>& defs = source->instances;
    creationOrder.reserve(defs.size());
    // The id table's entry for an instance some definitions ahead is fetched now: its first
    // probe (and insertion) would wait on memory. A definition without an id takes the next
    // one, guessed as if those between took theirs the same way.
    constexpr size_t kIdAhead = 8;
    LayerDepthHint hint;   // no code runs until every definition is made
    const bool anyCarried = Run_HasCarriedInstances();
    for (size_t k = 0; k < defs.size(); ++k) {
      if (k + kIdAhead < defs.size()) {
        const int ahead = defs[k + kIdAhead].id;
        Instance_PrefetchIdEntry(ahead > 0 ? ahead : Instance_LastId() + static_cast<int>(kIdAhead) + 1);
      }
      const RoomInstanceDef& d = defs[k];
      // A carried instance of the same id stands for the definition.
      if (d.objectIndex < 0 || (anyCarried && Run_IsCarriedInstanceId(d.id))) continue;
      CInstance* inst = CreateInstance(d.objectIndex, d.x, d.y, d.id, &hint);
      inst->imageXScale = d.xscale;
      inst->imageYScale = d.yscale;
      inst->imageAngle = d.angle;
      inst->imageSpeed = d.imageSpeed;
      inst->imageIndex = inst->sequenceHead = inst->previousSequenceHead = d.imageIndex;
      inst->imageBlend = d.colour & 0xFFFFFF;
      inst->imageAlpha = static_cast<float>((d.colour >> 24) & 0xFF) / 255.0f;
      inst->UpdateSimpleDrawFlag();
      inst->creationCode = d.creationCode;
      inst->preCreateCode = d.preCreateCode;
      creationOrder.push_back({inst->id, inst});
    }
  }
  for (const CInstance* s = source->active.head; s; s = s->nextInRoom) {
    CInstance* inst = CloneInstance(s, true);
    active.Append(inst);
    Instance_Register(inst);
  }
  for (const CInstance* s = source->deactivated.head; s; s = s->nextInRoom) {
    CInstance* inst = CloneInstance(s, false);
    inst->flags |= kInstInDeactivatedList;
    deactivated.Append(inst);
    Instance_Register(inst);
  }
  // A clone takes its source's id, so it may stand in the id table for one made above.
  creationStamp = source->active.head || source->deactivated.head ? ~Instance_ReleaseStamp() : Instance_ReleaseStamp();
}

CInstance* CRoom::CreateInstance(int objectIndex, float x, float y, int id, LayerDepthHint* hint) {
  if (id <= 0 || Instance_FindById(id)) id = Instance_NextId();
  CInstance* inst = Instance_NewHeld(x, y, id, objectIndex);
  Enter(*this, inst, nullptr, hint);
  return inst;
}

// Managed objects are refused only while a rollback session forbids them; sessions are not
// built here, so these forms make every instance.
CInstance* CRoom::CreateInstanceAtDepth(float x, float y, int depth, int objectIndex) {
  CInstance* inst = Instance_NewHeld(x, y, Instance_NextId(), objectIndex);
  inst->depth = static_cast<float>(depth);
  Enter(*this, inst, nullptr);
  return inst;
}

CInstance* CRoom::CreateInstanceOnLayer(float x, float y, CLayer* layer, int objectIndex) {
  if (!layer) return nullptr;
  CInstance* inst = Instance_NewHeld(x, y, Instance_NextId(), objectIndex);
  inst->depth = static_cast<float>(layer->depth);
  Enter(*this, inst, layer);
  return inst;
}

void CRoom::AddInstance(CInstance* inst) {
  if (!inst) return;
  inst->flags &= ~kInstInDeactivatedList;
  Enter(*this, inst, nullptr);
}

void CRoom::DeleteInstance(CInstance* inst) {
  if (!inst) return;
  Layer_RemoveInstance(this, inst);
  Instance_Unregister(inst);
  UnlinkFromRoom(*this, inst);
  Instance_Free(inst);
}

void CRoom::DetachInstance(CInstance* inst) {
  if (!inst) return;
  Layer_RemoveInstance(this, inst);
  Instance_Unregister(inst);
  UnlinkFromRoom(*this, inst);
  CollisionTree_Remove(inst);
  if (inst->object) inst->object->RemoveInstance(inst);   // the object pointer stays
}

void CRoom::RemoveInstance(CInstance* inst) {
  if (!inst) return;
  for (InstanceList* list : {&active, &deactivated})
    if (Holds(*list, inst)) list->Remove(inst);
}

namespace {
// A deleted instance found by a walk over its list.
void ReleaseDeleted(CRoom& room, InstanceList& list, CInstance* inst) {
  Layer_RemoveInstance(&room, inst);
  list.Remove(inst);
  Instance_Unregister(inst);
  Instance_Free(inst);
}

void DeleteFromList(CRoom& room, InstanceList& list, CInstance* inst) {
  Layer_RemoveInstance(&room, inst);
  Instance_Unregister(inst);
  list.Remove(inst);
  Instance_Free(inst);   // also leaves the depth, object-change and activation queues
}
}  // namespace

void CRoom::DeleteActiveInstances() {
  while (CInstance* inst = active.head) DeleteFromList(*this, active, inst);
}

void CRoom::DeleteInactiveInstances() {
  while (CInstance* inst = deactivated.head) DeleteFromList(*this, deactivated, inst);
}

void CRoom::DeleteManagedInstances() {
  for (CInstance* inst = active.head; inst;) {
    CInstance* next = inst->nextInRoom;
    if (inst->flags & kInstManaged) {
      inst->flags &= ~kInstPersistent;
      DeleteFromList(*this, active, inst);
    }
    inst = next;
  }
}

void CRoom::CleanUpPersistentInstances() {
  for (CInstance* inst = active.head; inst; inst = inst->nextInRoom)
    if (inst->flags & kInstPersistent) Instance_PerformEvent(inst, inst, kEventCleanUp, 0);
}

void CRoom::ScrollBackgrounds() {
  for (RoomBackground& b : backgrounds) {
    b.x += b.speedX;
    b.y += b.speedY;
  }
}

void CRoom::RemoveDestroyedInstances(bool all) {
  if (g_DestroyedThisFrame == 0 && !all) return;
  // Mass destruction: dropping the tree and building it again beats removing each entry.
  const bool rebuild = g_DestroyedThisFrame > kTreeRebuildThreshold && this == g_RunRoom;
  if (rebuild) CollisionTree_Reset();
  g_DestroyedThisFrame = 0;
  GC_BeginRootRemovals();
  for (InstanceList* list : {&active, &deactivated}) {
    for (CInstance* inst = list->head; inst;) {
      CInstance* next = inst->nextInRoom;
      if (next) PrefetchAlongStep(inst, next);
      if (inst->flags & kInstDeleted) ReleaseDeleted(*this, *list, inst);
      inst = next;
    }
  }
  GC_EndRootRemovals();
  if (rebuild) CollisionTree_Rebuild(false);
}

namespace {
// Deactivated instances leave their objects' lists (the event walks and the instance
// iterator then never meet them there); activated ones come back at the lists' ends. With
// `releaseDeleted` the deleted go as RemoveDestroyedInstances(true) would have let them go
// just before: the active list's as they are met, the deactivated list's after the walks
// (in that order they went, and no move depends on them).
void MoveBetweenLists(CRoom& room, void (*staying)(CRoom*, CInstance*), bool releaseDeleted) {
  InstanceList& active = room.active;
  InstanceList& deactivated = room.deactivated;
  bool deletedLeft = false;
  for (CInstance* inst = deactivated.head; inst;) {
    CInstance* next = inst->nextInRoom;
    if (next) PrefetchAlongStep(inst, next);
    if (releaseDeleted && (inst->flags & kInstDeleted)) {
      deletedLeft = true;
    } else if (!(inst->flags & kInstDeactivated)) {
      deactivated.Remove(inst);
      active.Append(inst);
      inst->flags &= ~kInstInDeactivatedList;
      if (inst->object) inst->object->AddInstance(inst);
      Layer_ReorderInstanceElement(&room, inst);
    }
    inst = next;
  }
  for (CInstance* inst = active.head; inst;) {
    CInstance* next = inst->nextInRoom;
    if (next) PrefetchAlongStep(inst, next);
    if (releaseDeleted && (inst->flags & kInstDeleted)) {
      ReleaseDeleted(room, active, inst);
    } else if (inst->flags & kInstDeactivated) {
      active.Remove(inst);
      deactivated.Append(inst);
      if (inst->object) inst->object->RemoveInstance(inst);
      inst->flags |= kInstInDeactivatedList;
      Layer_ReorderInstanceElement(&room, inst);
    } else if (staying) {
      staying(&room, inst);
    }
    inst = next;
  }
  if (deletedLeft)
    for (CInstance* inst = deactivated.head; inst;) {
      CInstance* next = inst->nextInRoom;
      if (inst->flags & kInstDeleted) ReleaseDeleted(room, deactivated, inst);
      inst = next;
    }
  g_Pending.activation.clear();
}
}  // namespace

void CRoom::ApplyActivationChanges(void (*staying)(CRoom*, CInstance*)) { MoveBetweenLists(*this, staying, false); }

void CRoom::RemoveDestroyedAndApplyActivation(void (*staying)(CRoom*, CInstance*)) {
  if (g_DestroyedThisFrame != 0) {   // counted destructions may rebuild the tree in between
    RemoveDestroyedInstances(true);
    ApplyActivationChanges(staying);
    return;
  }
  GC_BeginRootRemovals();
  MoveBetweenLists(*this, staying, true);
  GC_EndRootRemovals();
}

bool Room_Add(CRoom* asset) {
  if (!asset || asset->index < 0) return false;
  size_t i = static_cast<size_t>(asset->index);
  if (i >= s_rooms.size()) s_rooms.resize(i + 1, nullptr);
  if (s_rooms[i]) return false;
  s_rooms[i] = asset;
  return true;
}

int Room_Add() { return AddAtEnd(new CRoom()); }

int Room_Duplicate(int index) {
  CRoom* source = Room_Get(index);
  if (!source) return -1;
  auto* copy = new CRoom();
  copy->Copy(source, false, false);
  KeepViewCameras(*copy);
  return AddAtEnd(copy);
}

// An asset takes no instances: made here they would run their events in a room that is
// not running (and come twice when it starts).
bool Room_Assign(int target, int source) {
  CRoom* from = Room_Get(source);
  CRoom* to = Room_Get(target);
  if (!from || !to) return false;
  if (from == to) return true;   // copying a room over itself would empty it first
  auto* copy = new CRoom();
  copy->Copy(from, false, false);
  KeepViewCameras(*copy);
  copy->index = target;
  copy->name = to->name;
  delete to;
  s_rooms[static_cast<size_t>(target)] = copy;
  return true;
}

CRoom* Room_Get(int index) {
  if (index < 0 || static_cast<size_t>(index) >= s_rooms.size()) return nullptr;
  return s_rooms[static_cast<size_t>(index)];
}

int Room_Count() { return static_cast<int>(s_rooms.size()); }
int Room_CountExisting() { return static_cast<int>(std::count_if(s_rooms.begin(), s_rooms.end(), [](CRoom* r) { return r; })); }

int Room_FindByName(const char* name) {
  if (!name) return -1;
  for (size_t i = 0; i < s_rooms.size(); ++i)
    if (s_rooms[i] && s_rooms[i]->name == name) return static_cast<int>(i);
  return -1;
}
bool Room_Exists(int index) { return Room_Get(index) != nullptr; }

const char* Room_GetName(int index) {
  CRoom* r = Room_Get(index);
  return r ? r->name.c_str() : "<undefined>";
}

void Room_SetOrder(const std::vector<int>& order) { s_order = order; }

int Room_First() { return s_order.empty() ? -1 : s_order.front(); }
int Room_Last() { return s_order.empty() ? -1 : s_order.back(); }

int Room_Next(int room) {
  if (s_order.size() < 2) return -1;
  auto it = std::find(s_order.rbegin(), s_order.rend(), room);
  if (it == s_order.rend() || it == s_order.rbegin()) return -1;
  return *(it - 1);
}

int Room_Previous(int room) {
  if (s_order.size() < 2) return -1;
  auto it = std::find(s_order.begin(), s_order.end(), room);
  if (it == s_order.end() || it == s_order.begin()) return -1;
  return *(it - 1);
}

CRoom* Room_TakeState(int index) {
  if (index < 0 || static_cast<size_t>(index) >= s_states.size()) return nullptr;
  CRoom* state = s_states[static_cast<size_t>(index)];
  s_states[static_cast<size_t>(index)] = nullptr;
  return state;
}

void Room_KeepState(int index, CRoom* state) {
  if (index < 0) {
    delete state;
    return;
  }
  if (static_cast<size_t>(index) >= s_states.size()) s_states.resize(static_cast<size_t>(index) + 1, nullptr);
  delete s_states[static_cast<size_t>(index)];
  s_states[static_cast<size_t>(index)] = state;
}

CRoom* Room_GetState(int index) {
  return index >= 0 && static_cast<size_t>(index) < s_states.size() ? s_states[static_cast<size_t>(index)] : nullptr;
}

int Room_StateCount() { return static_cast<int>(s_states.size()); }

void Room_FreeStates() {
  for (CRoom* r : s_states) delete r;
  s_states.clear();
}

void Room_FreeAll() {
  Room_FreeStates();
  for (CRoom* r : s_rooms) delete r;
  s_rooms.clear();
  s_order.clear();
}
