// Room table, room order, and the running room's instance lists.
#include "Files/Room/Room_Class.h"

#include <algorithm>

#include "Files/Object/Instance.h"
#include "Files/Object/Object_Class.h"

CRoom* g_RunRoom = nullptr;
int g_RunRoomIndex = -1;

namespace {
std::vector<CRoom*> s_rooms;
std::vector<int> s_order;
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
  for (InstanceList* list : {&active, &deactivated}) {
    while (CInstance* inst = list->head) {
      list->Remove(inst);
      Instance_Unregister(inst);
      Instance_Free(inst);
    }
  }
}

void CRoom::Copy(const CRoom& asset) {
  index = asset.index;
  name = asset.name;
  width = asset.width;
  height = asset.height;
  speed = asset.speed;
  persistent = asset.persistent;
  creationCode = asset.creationCode;
  instances = asset.instances;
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
  active.Append(inst);
  Instance_Register(inst);
  return inst;
}

void CRoom::RemoveDestroyedInstances(bool all) {
  if (g_DestroyedThisFrame == 0 && !all) return;
  g_DestroyedThisFrame = 0;
  for (InstanceList* list : {&active, &deactivated}) {
    for (CInstance* inst = list->head; inst;) {
      CInstance* next = inst->nextInRoom;
      if (inst->flags & kInstDeleted) {
        list->Remove(inst);
        Instance_Unregister(inst);
        Instance_Free(inst);
      }
      inst = next;
    }
  }
}

void CRoom::ApplyActivationChanges() {
  for (CInstance* inst : g_Pending.activation) {
    bool wantDeactivated = (inst->flags & kInstDeactivated) != 0;
    bool inDeactivated = (inst->flags & kInstInDeactivatedList) != 0;
    if (wantDeactivated == inDeactivated) continue;
    if (wantDeactivated) {
      active.Remove(inst);
      deactivated.Append(inst);
      inst->flags |= kInstInDeactivatedList;
    } else {
      deactivated.Remove(inst);
      active.Append(inst);
      inst->flags &= ~kInstInDeactivatedList;
    }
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

CRoom* Room_Get(int index) {
  if (index < 0 || static_cast<size_t>(index) >= s_rooms.size()) return nullptr;
  return s_rooms[static_cast<size_t>(index)];
}

int Room_Count() { return static_cast<int>(s_rooms.size()); }
bool Room_Exists(int index) { return Room_Get(index) != nullptr; }

const char* Room_GetName(int index) {
  CRoom* r = Room_Get(index);
  return r ? r->name.c_str() : "<undefined>";
}

void Room_SetOrder(const std::vector<int>& order) { s_order = order; }

int Room_First() { return s_order.empty() ? -1 : s_order.front(); }
int Room_Last() { return s_order.empty() ? -1 : s_order.back(); }

int Room_Next(int room) {
  auto it = std::find(s_order.begin(), s_order.end(), room);
  if (it == s_order.end() || it + 1 == s_order.end()) return -1;
  return *(it + 1);
}

int Room_Previous(int room) {
  auto it = std::find(s_order.begin(), s_order.end(), room);
  if (it == s_order.end() || it == s_order.begin()) return -1;
  return *(it - 1);
}

void Room_FreeAll() {
  for (CRoom* r : s_rooms) delete r;
  s_rooms.clear();
  s_order.clear();
}
