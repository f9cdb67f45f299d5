// Object definitions: flags, parent chain, the merged event table and the instance lists,
// and the object table (a chained hash of 512 buckets by object index).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "Files/Object/Object_InstanceList.h"
#include "Files/Object/Object_Lists.h"
#include "Platform/Hash.h"

struct CEvent;
class CInstance;

enum ObjectFlags : uint32_t {
  kObjectSolid = 0x1,
  kObjectVisible = 0x2,
  kObjectPersistent = 0x4,
  kObjectCollisionA = 0x08,   // takes part in collision-event pairs
  kObjectEligible = 0x10,     // may enter the collision tree (every object)
  kObjectCollisionB = 0x20,   // collision-query interest: its instances are kept in the tree
  kObjectCollisionsInherited = 0x40,   // collision handlers passed on to it already
  kObjectManaged = 0x80,
};

// The event-table hash of a (kind << 32 | sub-kind) key: multiplied by the golden-ratio
// constant, the high word taken, plus one (the table keeps the low 31 bits; 0 marks a free
// entry).
inline uint32_t HashKey64(uint64_t key) { return static_cast<uint32_t>((key * 0x9E3779B97F4A7C55ull) >> 32) + 1u; }
struct EventKeyHash {
  static uint32_t Hash(uint64_t key) { return HashKey64(key); }
};
// (kind, sub-kind) -> handler, own and inherited; the table's order decides which handler a
// descendant gets when collision handlers are passed on.
using CEventMap = CHashMap<uint64_t, CEvent*, EventKeyHash>;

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
  // Own and inherited handlers: an inherited entry points at the ancestor's handler, and a
  // collision handler also stands under the keys of the other object's descendants.
  CEventMap events{8};
  // The handlers this object defines, under their own keys. Replaced ones stay here until
  // the object is freed: other tables may still point at them.
  std::vector<std::pair<uint64_t, CEvent*>> ownEvents;
  std::vector<CEvent*> retiredEvents;
  // Direct children by index (linked after loading).
  CHashMapIntPtr children{4};
  // Whether the table holds Animation End and Draw: every instance asks every frame.
  bool hasAnimationEnd = false;
  bool hasDraw = false;
  // The handlers a made instance runs first (PreCreate and Create, sub-kind 0), or null: a
  // room start asks for them for every instance it makes.
  CEvent* preCreateEvent = nullptr;
  CEvent* createEvent = nullptr;
  InstanceLinkedList instances;   // own instances, in the order they were added
  InstanceLinkedList recursive;   // own and descendants' instances

  CObject() = default;
  ~CObject();   // frees its own handlers
  CObject(const CObject&) = delete;
  CObject& operator=(const CObject&) = delete;

  static uint64_t Key(int kind, int sub) {
    return (static_cast<uint64_t>(static_cast<uint32_t>(kind)) << 32) | static_cast<uint32_t>(sub);
  }
  CEvent* GetEvent(int kind, int sub) const {
    const int32_t i = events.FindIndex(Key(kind, sub));
    return i < 0 ? nullptr : events.m_elements[i].value;
  }
  bool HasEvent(int kind, int sub) const { return events.FindIndex(Key(kind, sub)) >= 0; }
  // The handler only when this object defines it itself.
  CEvent* GetOwnEvent(int kind, int sub) const;
  // Calls fn(key, event) for every entry of the event table (own and inherited), in the
  // table's order.
  template <typename F>
  void ForEachEvent(F&& fn) const {
    const_cast<CEventMap&>(events).ForEach([&](CEventMap::Element& e) { fn(e.key, e.value); });
  }
  void UpdateEventFlags();
  // Defines (replaces) the object's own handler for (kind, sub-kind); takes ownership.
  void SetEvent(int kind, int sub, CEvent* ev);
  // Adds the ancestors' handlers for keys this object lacks, nearest ancestor first.
  void InheritEvents();
  // Drops every entry but the object's own handlers under their own keys.
  void RemoveInheritedEvents();
  // Passes collision handlers on: a handler against an object also serves that object's
  // descendants, and the parent's collision handlers reach this object (once per object).
  void InheritCollisionEvents();
  bool IsChildOf(int ancestorIndex) const;
  void AddInstance(CInstance* inst);
  void RemoveInstance(CInstance* inst);
};

// The object table. Indexes are dense from 0; a slot may be empty (the count counts it).
// Objects by position (the table's dense part, all below the count): every event dispatch
// and instance made looks an object up, so the common case is inline.
struct ObjectDenseView {
  CObject* const* data = nullptr;
  size_t size = 0;
};
extern ObjectDenseView g_ObjectDense;
CObject* Object_FindByIndexSlow(int index);
inline CObject* Object_FindByIndex(int index) {
  const auto at = static_cast<size_t>(static_cast<uint32_t>(index));   // below 0: far above
  return at < g_ObjectDense.size ? g_ObjectDense.data[at] : Object_FindByIndexSlow(index);
}
bool Object_Exists(int index);
int Object_Count();
// Adds an object at its index (the slot must be free; the count grows to cover it); takes
// ownership.
bool Object_Add(CObject* object);
// Every slot below n counts, loaded or not.
void Object_CoverSlots(int n);
// A hidden object with no events, named "__KvInternalObject__<index>", at index = count.
int Object_AddInternal();
// The hidden object the loader made last (-1 before any load).
int Object_InternalIndex();
// Takes an object out of the table at once: lookups, event walks and its parent's children
// no longer see it. The record lives until the game's objects are freed, because instances
// and children may still point at it. True also when there is none.
bool Object_Remove(int index);
// Links children to parents, then rebuilds every object's event table: own handlers,
// inherited ones, then collision handlers passed on; prints the collision timing line.
void Object_InheritEvents();
// The same over the parent links as they stand (a parent changed at run time): every object's
// inherited handlers again, collision handlers for the objects below the ones they name too.
void Object_RefreshInheritedEvents();
// Name for messages; "<undefined>" when no object has the index.
const char* Object_GetName(int index);
// The first object in table order whose name equals the text exactly; -1 when none.
int Object_FindByName(const char* name);
bool Object_Prepare();
void Object_ClearAllInstanceLists();
void Object_FreeAll();
// Set when a loaded object's sprite word carried the high mark bit.
extern bool g_ObjectSpriteMark;
