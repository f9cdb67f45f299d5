// The command layer's instance operations: target lists and counts, nearest and furthest,
// destroying and changing by position, object changes, moving towards and snapping, room steps.
#include <cmath>
#include <limits>

#include "Files/Base/Error.h"
#include "Files/Code/KvObject.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object_Class.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_Command.h"
#include "Files/Run/Run_Event.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Run/Run_Main.h"

namespace {
// Counts, finds, moves, destroys and changes instances, and steps between rooms. The position
// operations walk the room's active list and act on what a precise point test hits, while finding
// and counting by object use its recursive list. Object changes are queued rather than done on the
// spot, so counting also consults the pending lists, and both ways of changing an object meet in
// ChangeOne.
bool ChainHas(const CObject* o, int index) { return o && (o->index == index || o->IsChildOf(index)); }

CInstance* AsInstance(KvObjectBase* o) {
  return o && o->m_kind == OBJECT_KIND_INSTANCE ? static_cast<CInstance*>(o) : nullptr;
}

// Nearest or furthest: the first instance with the strictly best squared distance.
CInstance* Extreme(float x, float y, int target, bool nearest) {
  // Past this guard the target is either all or an existing object, so the lookup further down can
  // be used without a null test.
  if (!g_RunRoom || target >= kInstanceIdBase || (target != kTargetAll && !Object_FindByIndex(target)) ||
      (target < 0 && target != kTargetAll))
    return nullptr;
  CInstance* best = nullptr;
  // Starting at -1 lets an instance exactly at the point, with distance 0, still count as the
  // furthest.
  float bestDistance = nearest ? 3.4028235e38f : -1.0f;
  auto consider = [&](CInstance* i) {
    if (!i->IsLive()) return;
    const float dx = i->x - x, dy = i->y - y, d = dx * dx + dy * dy;
    if (nearest ? d < bestDistance : d > bestDistance) {
      bestDistance = d;
      best = i;
    }
  };
  if (target == kTargetAll) {
    for (CInstance* i = g_RunRoom->active.head; i; i = i->nextInRoom) consider(i);
  } else {
    for (CInstance* i : Object_FindByIndex(target)->recursive) consider(i);
  }
  return best;
}

// The instances an object target counts: its own and descendants' instances without a queued
// object change, queued changes into it, and queued activations of it.
std::vector<CInstance*> CountedInstances(int target) {
  std::vector<CInstance*> out;
  if (CObject* o = Object_FindByIndex(target))
    for (CInstance* i : o->recursive)
      if (!(i->flags & kInstObjectChangeQueued)) out.push_back(i);
  // An instance with a queued change was skipped above and is counted here by its object field. If
  // its old and new objects share the parent asked for, it therefore counts once, not twice.
  for (CInstance* i : g_Pending.objectChange)
    if (ChainHas(i->object, target)) out.push_back(i);
  for (CInstance* i : g_Pending.activation)
    if ((i->flags & kInstInDeactivatedList) && ChainHas(i->object, target)) out.push_back(i);
  return out;
}
}  // namespace

int Instance_Number(int target) {
  if (!g_RunRoom) return 0;
  if (target >= kInstanceIdBase) {
    CInstance* i = Instance_FindById(target);
    return i && i->IsLive() ? 1 : 0;
  }
  if (target == kTargetAll) {
    int n = 0;
    for (CInstance* i = g_RunRoom->active.head; i; i = i->nextInRoom) n += i->IsLive() ? 1 : 0;
    return n;
  }
  // Other negative targets, kTargetNoone among them, name no instances.
  if (target < 0) return 0;
  int n = 0;
  for (CInstance* i : CountedInstances(target)) n += i->IsLive() ? 1 : 0;
  return n;
}

CInstance* Command_InstanceNearest(float x, float y, int target) { return Extreme(x, y, target, true); }
CInstance* Command_InstanceFurthest(float x, float y, int target) { return Extreme(x, y, target, false); }

// SetSpeed has to come last: the offsets only give the heading, and an offset of (30, 40) would
// otherwise leave a speed of 50. Self must not be null.
void Command_MoveTowardsPoint(CInstance* self, float x, float y, float speed) {
  self->SetHSpeed(x - self->x);
  self->SetVSpeed(y - self->y);
  self->SetSpeed(speed);
}

void Command_MoveSnap(KvObjectBase* self, float hsnap, float vsnap) {
  CInstance* s = Command_SelfInstance(self);
  if (!s) return;
  float x = s->x, y = s->y;
  // Rounds to the nearest grid line: x = 37 with hsnap 16 gives 2.3125, then 2, then 32. Zero or a
  // negative snap leaves the axis alone.
  if (hsnap > 0) x = std::nearbyint(x / hsnap) * hsnap;
  if (vsnap > 0) y = std::nearbyint(y / vsnap) * vsnap;
  s->SetPosition(x, y);
}

void Command_PositionDestroy(float x, float y) {
  if (!g_RunRoom) return;
  for (CInstance* i = g_RunRoom->active.head; i;) {
    // Read before Command_Destroy, which may take i out of the list.
    CInstance* next = i->nextInRoom;
    if (i->CollisionPoint(x, y, true)) Command_Destroy(i);
    i = next;
  }
}

namespace {
// The order matters: destroy and clean-up events run before the change is queued, pre-create and
// create events after it. An instance already being destroyed does not get the first pair again,
// and one that already has the object is left alone.
void ChangeOne(CInstance* inst, int objectIndex, bool performEvents) {
  if (objectIndex == inst->objectIndex) return;
  if (performEvents && !(inst->flags & kInstDestroying)) {
    Instance_PerformEvent(inst, inst, kEventDestroy, 0);
    Instance_PerformEvent(inst, inst, kEventCleanUp, 0);
  }
  inst->QueueObjectChange(objectIndex);
  if (performEvents) {
    Instance_PerformEvent(inst, inst, kEventPreCreate, 0);
    Instance_PerformEvent(inst, inst, kEventCreate, 0);
  }
}
}  // namespace

// The object is checked first, so an unknown index raises that error even when the target is not
// an instance.
void Command_InstanceChange(KvObjectBase* target, int objectIndex, bool performEvents) {
  if (!Object_FindByIndex(objectIndex)) {
    Error_Raise("Asking to change into non-existing object: %d", objectIndex);
    return;
  }
  CInstance* inst = AsInstance(target);
  if (inst && objectIndex == inst->objectIndex) return;
  if (!inst) {
    Error_Raise("not an instance");
    return;
  }
  ChangeOne(inst, objectIndex, performEvents);
}

void Command_PositionChange(float x, float y, int objectIndex, bool performEvents) {
  if (!Object_FindByIndex(objectIndex)) {
    Error_Raise("Asking to change into non-existing object: %d", objectIndex);
    return;
  }
  if (!g_RunRoom) return;
  for (CInstance* i = g_RunRoom->active.head; i;) {
    // Read before ChangeOne, whose events may alter the list.
    CInstance* next = i->nextInRoom;
    if (i->CollisionPoint(x, y, true)) ChangeOne(i, objectIndex, performEvents);
    i = next;
  }
}

// Room_Next is asked only when the current room is not the last. At the last room the error is
// raised and g_RoomChange then holds the request to end.
void Command_GotoNextRoom() {
  if (g_RunRoomIndex != Room_Last()) {
    Command_GotoRoom(Room_Next(g_RunRoomIndex));
    return;
  }
  Error_Raise("Moving to next room after the last room.");
  g_RoomChange = kRoomChangeEndAfterError;
}

void Command_GotoPreviousRoom() {
  if (g_RunRoomIndex != Room_First()) {
    Command_GotoRoom(Room_Previous(g_RunRoomIndex));
    return;
  }
  Error_Raise("Moving to previous room before the first room.");
  g_RoomChange = kRoomChangeEndAfterError;
}
