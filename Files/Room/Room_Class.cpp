// Room table, room order, and the running room's instance lists.
#include "Files/Room/Room_Class.h"

#include <algorithm>
#include <string>

#include "Files/Object/Builtins/Object_Builtins.h"
#include "Files/Object/CollisionTree.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object_Class.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Camera/Camera_Class.h"

CRoom* g_RunRoom = nullptr;
int g_RunRoomIndex = -1;

namespace {
std::vector<CRoom*> s_rooms;
std::vector<int> s_order;
std::vector<CRoom*> s_states;

int AddAtEnd(CRoom* room) {
  room->index = static_cast<int>(s_rooms.size());
  room->name = "__newroom" + std::to_string(room->index);
  s_rooms.push_back(room);
  return room->index;
}
}  // namespace

void InstanceList::Append(CInstance* inst) {
  inst->prevInRoom = tail;
  inst->nextInRoom = nullptr;
  if (tail) tail->nextInRoom = inst;
  else head = inst;
  tail = inst;
  ++count;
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
}

CRoom::~CRoom() {
  // Newer archives give the instances that go with the room their Clean Up event, with
  // this room as the current one meanwhile.
  if (g_ArchiveMajorVersion >= 2 && g_InstanceCommands.performEvent && (active.head || deactivated.head)) {
    CRoom* saved = g_RunRoom;
    g_RunRoom = this;
    for (InstanceList* list : {&active, &deactivated}) {
      const uint32_t skip = list == &active ? (kInstDeleted | kInstDeactivated | kInstPersistent)
                                            : (kInstDeleted | kInstPersistent);
      for (CInstance* inst = list->head; inst; inst = inst->nextInRoom) {
        if (inst->flags & skip) continue;
        inst->flags |= kInstDestroying;
        g_InstanceCommands.performEvent(inst, inst, kEventCleanUp, 0);
      }
    }
    g_RunRoom = saved;
  }
  // Layers first: their elements still name the instances.
  Layer_FreeRoomLayers(this);
  for (InstanceList* list : {&active, &deactivated}) {
    while (CInstance* inst = list->head) {
      list->Remove(inst);
      Instance_Unregister(inst);
      Instance_Free(inst);
    }
  }
}

void CRoom::CopyAsset(const CRoom& source) {
  name = source.name;
  caption = source.caption;
  width = source.width;
  height = source.height;
  speed = source.speed;
  persistent = source.persistent;
  colour = source.colour;
  showColour = source.showColour;
  viewsEnabled = source.viewsEnabled;
  clearViewBackground = source.clearViewBackground;
  clearDisplayBuffer = source.clearDisplayBuffer;
  creationCode = source.creationCode;
  for (int i = 0; i < kRoomBackgrounds; ++i) backgrounds[i] = source.backgrounds[i];
  for (int i = 0; i < kRoomViews; ++i) views[i] = source.views[i];
  instances = source.instances;
  tiles = source.tiles;
  physicsWorld = source.physicsWorld;
  gravityX = source.gravityX;
  gravityY = source.gravityY;
  pixelsToMetres = source.pixelsToMetres;
  layerList = source.layerList;
  sequenceList = source.sequenceList;
  Layer_CopyRoomLayers(this, &source);
}

int CRoom::AddInstanceDefinition(float x, float y, int objectIndex) {
  RoomInstanceDef d;
  d.x = x;
  d.y = y;
  d.objectIndex = objectIndex;
  d.id = Instance_NextId();
  instances.push_back(d);
  return d.id;
}

void CRoom::Copy(const CRoom& asset) {
  index = asset.index;
  CopyAsset(asset);
  // The running room looks through clones of the definition's view cameras.
  if (Layer_SystemActive())
    for (RoomView& v : views)
      if (v.camera >= 0)
        if (CCamera* c = CCameraManager::CloneCamera(v.camera)) v.camera = c->id;
  creationOrder.clear();
  for (const RoomInstanceDef& d : asset.instances) {
    // A definition whose object is gone still gets its id; it takes no events.
    CInstance* inst = CreateInstance(d.objectIndex, d.x, d.y, d.id);
    inst->imageXScale = d.xscale;
    inst->imageYScale = d.yscale;
    inst->imageAngle = d.angle;
    inst->imageSpeed = d.imageSpeed;
    inst->imageIndex = d.imageIndex;
    inst->imageBlend = d.colour & 0xFFFFFF;
    inst->imageAlpha = static_cast<float>((d.colour >> 24) & 0xFF) / 255.0f;
    inst->UpdateSimpleDrawFlag();
    inst->creationCode = d.creationCode;
    inst->preCreateCode = d.preCreateCode;
    creationOrder.push_back(inst->id);
  }
}

CInstance* CRoom::CreateInstance(int objectIndex, float x, float y, int id) {
  if (id <= 0 || Instance_FindById(id)) id = Instance_NextId();
  CInstance* inst = Instance_New(x, y, id, objectIndex);
  AddInstance(inst);
  return inst;
}

void CRoom::AddInstance(CInstance* inst) {
  active.Append(inst);
  Instance_Register(inst);
  if (layers.live) Layer_AddInstance(this, inst);
  // An ancestor's collision interest makes the object's instances tree members as well.
  if (CObject* o = inst->object; o && !(o->flags & (kObjectCollisionA | kObjectCollisionB))) {
    for (CObject* p = Object_FindByIndex(o->parent); p; p = Object_FindByIndex(p->parent)) {
      if (p->flags & (kObjectCollisionA | kObjectCollisionB)) {
        o->flags |= kObjectCollisionB;
        break;
      }
      if (p == o) break;
    }
  }
  CollisionTree_Insert(inst);
}

void CRoom::RemoveDestroyedInstances(bool all) {
  if (g_DestroyedThisFrame == 0 && !all) return;
  // Mass destruction: dropping the tree and building it again beats removing each entry.
  const bool rebuild = g_DestroyedThisFrame > kTreeRebuildThreshold && this == g_RunRoom;
  if (rebuild) CollisionTree_Reset();
  g_DestroyedThisFrame = 0;
  for (InstanceList* list : {&active, &deactivated}) {
    for (CInstance* inst = list->head; inst;) {
      CInstance* next = inst->nextInRoom;
      if (inst->flags & kInstDeleted) {
        Layer_RemoveInstance(this, inst);
        list->Remove(inst);
        Instance_Unregister(inst);
        Instance_Free(inst);
      }
      inst = next;
    }
  }
  if (rebuild) CollisionTree_Rebuild(false);
}

// Deactivated instances leave their objects' lists (the event walks and the instance
// iterator then never meet them there); activated ones come back at the lists' ends.
void CRoom::ApplyActivationChanges() {
  for (CInstance* inst = deactivated.head; inst;) {
    CInstance* next = inst->nextInRoom;
    if (!(inst->flags & kInstDeactivated)) {
      deactivated.Remove(inst);
      active.Append(inst);
      inst->flags &= ~kInstInDeactivatedList;
      if (inst->object) inst->object->AddInstance(inst);
      Layer_ReorderInstanceElement(this, inst);
    }
    inst = next;
  }
  for (CInstance* inst = active.head; inst;) {
    CInstance* next = inst->nextInRoom;
    if (inst->flags & kInstDeactivated) {
      active.Remove(inst);
      deactivated.Append(inst);
      if (inst->object) inst->object->RemoveInstance(inst);
      inst->flags |= kInstInDeactivatedList;
      Layer_ReorderInstanceElement(this, inst);
    }
    inst = next;
  }
  g_Pending.activation.clear();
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
  copy->CopyAsset(*source);
  return AddAtEnd(copy);
}

bool Room_Assign(int target, int source) {
  CRoom* from = Room_Get(source);
  CRoom* to = Room_Get(target);
  if (!from || !to) return false;
  if (from == to) return true;   // copying a room over itself would empty it first
  auto* copy = new CRoom();
  copy->CopyAsset(*from);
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
