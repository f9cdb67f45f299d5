// Object definitions: flags, parent chain, the merged event table and the instance lists,
// the object table, and the per-event object tables that the event phases walk.
#pragma once
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Files/Object/Object_InstanceList.h"
#include "Files/Object/Object_Lists.h"

struct CEvent;
class CInstance;

enum ObjectFlags : uint32_t {
  kObjectSolid = 0x1,
  kObjectVisible = 0x2,
  kObjectPersistent = 0x4,
  kObjectCollisionA = 0x08,   // takes part in collision-event pairs
  kObjectEligible = 0x10,     // may enter the collision tree (every object)
  kObjectCollisionB = 0x20,   // collision-query interest: its instances are kept in the tree
  kObjectManaged = 0x80,
};

struct CObject {
  int index = 0;
  int parent = -1;
  uint32_t flags = kObjectVisible | kObjectEligible;
  int sprite = -1;
  int mask = -1;
  int depth = 0;
  bool usesPhysics = false;
  // Physics settings, read by the physics layer when it lands.
  struct Physics {
    bool sensor = false, awake = true, kinematic = false;
    int32_t shape = 0, group = 0;
    float density = 0.5f, restitution = 0.1f, linearDamping = 0.1f, angularDamping = 0.1f, friction = 0.2f;
    std::vector<std::pair<float, float>> vertices;
  } physics;
  std::string name;
  // (kind, sub-kind) -> event; holds inherited events once Object_InheritEvents ran.
  std::unordered_map<uint64_t, CEvent*> events;
  // Events the object defines itself (owned).
  std::unordered_map<uint64_t, CEvent*> ownEvents;
  // Whether the table holds Animation End and Draw: every instance asks every frame.
  bool hasAnimationEnd = false;
  bool hasDraw = false;
  InstanceLinkedList instances;   // own instances, in the order they were added
  InstanceLinkedList recursive;   // own and descendants' instances

  static uint64_t Key(int kind, int sub) {
    return (static_cast<uint64_t>(static_cast<uint32_t>(kind)) << 32) | static_cast<uint32_t>(sub);
  }
  CEvent* GetEvent(int kind, int sub) const {
    auto it = events.find(Key(kind, sub));
    return it == events.end() ? nullptr : it->second;
  }
  // Calls fn(key, event) for every entry of the event table (own and inherited), in the
  // table's order.
  template <typename F>
  void ForEachEvent(F&& fn) const {
    for (const auto& [key, ev] : events) fn(key, ev);
  }
  void UpdateEventFlags();
  // Defines (replaces) the object's own handler for (kind, sub-kind); takes ownership.
  void SetEvent(int kind, int sub, CEvent* ev);
  bool IsChildOf(int ancestorIndex) const;
  void AddInstance(CInstance* inst);
  void RemoveInstance(CInstance* inst);
};

// The object table, indexed by object index (null slots allowed).
CObject* Object_FindByIndex(int index);
int Object_Count();
// Adds an object at its index (replacing nothing: the slot must be free); takes ownership.
bool Object_Add(CObject* object);
// Builds every object's event table from its own events and its ancestors'.
void Object_InheritEvents();
// Name for messages; "<undefined>" when no object has the index.
const char* Object_GetName(int index);
bool Object_Prepare();
void Object_ClearAllInstanceLists();
void Object_FreeAll();
