// Object table, inheritance of event tables along the parent chain, instance lists.
#include "Files/Object/Object_Class.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object_Event.h"
#include "Platform/Timing.h"

// Keeps the objects by index and works out which handlers and instance lists each one shares with
// its relatives. The hash table holds the live records and s_dense mirrors its low indexes for
// fast lookup, so Object_Add and Object_Remove must change both. Once objects are added,
// Object_InheritEvents links children and rebuilds the event tables; Object_RefreshInheritedEvents
// does the rebuild alone. Removed objects wait in s_removed until Object_FreeAll.
bool g_ObjectSpriteMark = false;

namespace {
CHash<CObject> s_table(512);
// Objects below this index are also found by position (every event dispatch and list change
// looks an object up); an archive's indexes are dense, far ones stay in the table alone.
constexpr int kDenseLimit = 1 << 16;
std::vector<CObject*> s_dense;
int s_count = 0;
int s_internal = -1;
std::vector<CObject*> s_removed;   // out of the table, freed with the rest
constexpr int kMaxChain = 100000;

CObject* Parent(const CObject* o) { return Object_FindByIndex(o->parent); }
}  // namespace

CObject::~CObject() {
  for (auto& [key, ev] : ownEvents) delete ev;
  for (CEvent* ev : retiredEvents) delete ev;
}

// Goes by owner, so a handler copied under the keys of the other object's descendants counts as
// own there too.
CEvent* CObject::GetOwnEvent(int kind, int sub) const {
  CEvent* ev = GetEvent(kind, sub);
  return ev && ev->owner == index ? ev : nullptr;
}

// ev must not belong to an object yet, since the destructor deletes what both lists hold.
// Descendants keep the old handler until Object_RefreshInheritedEvents runs.
void CObject::SetEvent(int kind, int sub, CEvent* ev) {
  const uint64_t key = Key(kind, sub);
  ev->owner = index;
  bool replaced = false;
  for (auto& own : ownEvents) {
    if (own.first != key) continue;
    retiredEvents.push_back(own.second);
    own.second = ev;
    replaced = true;
  }
  if (!replaced) ownEvents.push_back({key, ev});
  events.Insert(key, ev);
  UpdateEventFlags();
}

// Must follow a change to the handlers cached here, or instances go on using stale flags and
// pointers.
void CObject::UpdateEventFlags() {
  hasAnimationEnd = GetEvent(kEventOther, kOtherAnimationEnd) != nullptr;
  hasDraw = GetEvent(kEventDraw, 0) != nullptr;
  preCreateEvent = GetEvent(kEventPreCreate, 0);
  createEvent = GetEvent(kEventCreate, 0);
}

void CObject::InheritEvents() {
  int steps = 0;
  // If objects 3 and 1 both define Create and 1 is the parent of 3, a child of 3 gets the one from
  // 3. The a != this test ends a loop through this object, the step limit one further up.
  for (CObject* a = Parent(this); a && a != this && ++steps < kMaxChain; a = Parent(a)) {
    a->ForEachEvent([this, a](uint64_t key, CEvent* ev) {
      // Taking only what the ancestor itself owns makes the result independent of the order in
      // which objects are handled.
      if (ev->owner == a->index && events.FindIndex(key) < 0) events.Insert(key, ev);
    });
  }
  UpdateEventFlags();
}

void CObject::RemoveInheritedEvents() {
  // Keys are gathered first so that the table is not changed while it is walked.
  std::vector<uint64_t> others;
  ForEachEvent([&](uint64_t key, CEvent* ev) {
    bool own = false;
    for (const auto& o : ownEvents) own = own || (o.first == key && o.second == ev);
    if (!own) others.push_back(key);
  });
  for (uint64_t key : others) events.Remove(key);
  UpdateEventFlags();
}

namespace {
// Gives every descendant of `other` the handler under its own collision key, unless the
// table already holds one for it.
void AddForDescendants(CObject* self, CObject* other, CEvent* handler, int depth) {
  if (depth > kMaxChain) return;
  std::vector<CObject*> kids;
  other->children.ForEach([&](CHashMapIntPtr::Element& e) { kids.push_back(static_cast<CObject*>(e.value)); });
  for (CObject* child : kids) {
    const uint64_t key = CObject::Key(kEventCollision, child->index);
    // A handler already under the child's key wins, but the walk still goes on to the child's own
    // children.
    if (self->events.FindIndex(key) < 0) self->events.Insert(key, handler);
    AddForDescendants(self, child, handler, depth + 1);
  }
}
}  // namespace

void CObject::InheritCollisionEvents() {
  if (flags & kObjectCollisionsInherited) return;
  flags |= kObjectCollisionsInherited;   // set first: a broken chain cannot loop back here
  CObject* p = Parent(this);
  if (p == this) p = nullptr;
  // The parent goes first, so the entries copied from it below already include those it gained for
  // descendants.
  if (p && !(p->flags & kObjectCollisionsInherited)) p->InheritCollisionEvents();
  std::vector<std::pair<CEvent*, CObject*>> collected;
  ForEachEvent([&](uint64_t key, CEvent* ev) {
    // The key's high word is the kind, the low word the other object's index: kind 4 against
    // object 7 is 0x400000007.
    if (static_cast<int>(key >> 32) != kEventCollision) return;
    CObject* other = Object_FindByIndex(static_cast<int>(static_cast<uint32_t>(key)));
    if (other && other->children.Count() > 0) collected.push_back({ev, other});
  });
  for (auto& [handler, other] : collected) AddForDescendants(this, other, handler, 0);
  if (!p) return;
  std::vector<std::pair<uint64_t, CEvent*>> fromParent;
  p->ForEachEvent([&](uint64_t key, CEvent* ev) {
    if (static_cast<int>(key >> 32) == kEventCollision && Object_Exists(static_cast<int>(static_cast<uint32_t>(key))))
      fromParent.push_back({key, ev});
  });
  for (auto& [key, ev] : fromParent)
    if (events.FindIndex(key) < 0) events.Insert(key, ev);
}

bool CObject::IsChildOf(int ancestorIndex) const {
  int guard = 0;
  // The match is tested before the lookup, so a parent index with no object behind it can still
  // match. The object itself does not count, unless its chain loops.
  for (int p = parent; p >= 0 && guard < 10000; ++guard) {
    if (p == ancestorIndex) return true;
    CObject* o = Object_FindByIndex(p);
    if (!o) break;
    p = o->parent;
  }
  return false;
}

// The nodes all go on the instance's one objectNodes chain: with two ancestors found that makes
// four, two for this object and one in each ancestor's recursive list.
void CObject::AddInstance(CInstance* inst) {
  InstanceLinkedList::AddPair(instances, recursive, inst, &inst->objectNodes);
  int guard = 0;
  for (int p = parent; p >= 0 && guard < 10000; ++guard) {
    CObject* o = Object_FindByIndex(p);
    if (!o) break;
    o->recursive.Add(inst, &inst->objectNodes);
    p = o->parent;
  }
}

// Walks the parent links again, so they must be the same as when the instance was added, or a
// former ancestor's list keeps its node.
void CObject::RemoveInstance(CInstance* inst) {
  instances.Remove(&inst->objectNodes);
  recursive.Remove(&inst->objectNodes);
  int guard = 0;
  for (int p = parent; p >= 0 && guard < 10000; ++guard) {
    CObject* o = Object_FindByIndex(p);
    if (!o) break;
    o->recursive.Remove(&inst->objectNodes);
    p = o->parent;
  }
}

ObjectDenseView g_ObjectDense;

CObject* Object_FindByIndexSlow(int index) {
  if (index < 0 || index >= s_count) return nullptr;
  if (index < kDenseLimit) return static_cast<size_t>(index) < s_dense.size() ? s_dense[static_cast<size_t>(index)] : nullptr;
  return s_table.Find(index);
}

bool Object_Exists(int index) { return Object_FindByIndex(index) != nullptr; }

int Object_Count() { return s_count; }

bool Object_Add(CObject* object) {
  if (!object || object->index < 0 || s_table.Find(object->index)) return false;
  if (!s_table.Insert(object->index, object)) return false;
  if (object->index < kDenseLimit) {
    const auto at = static_cast<size_t>(object->index);
    if (at >= s_dense.size()) s_dense.resize(at + 1, nullptr);
    s_dense[at] = object;
    // The resize may have moved the array, so the view used by the inline lookup is set anew.
    g_ObjectDense = {s_dense.data(), s_dense.size()};
  }
  if (object->index >= s_count) s_count = object->index + 1;
  return true;
}

void Object_CoverSlots(int n) {
  if (n > s_count) s_count = n;
}

int Object_AddInternal() {
  auto* o = new CObject();
  o->index = s_count;
  o->name = "__KvInternalObject__" + std::to_string(o->index);
  Object_Add(o);
  s_internal = o->index;
  return o->index;
}

int Object_InternalIndex() { return s_internal; }

bool Object_Remove(int index) {
  CHash<CObject>::Node* node = index >= 0 && index < s_count ? s_table.FindNode(index) : nullptr;
  if (!node) return true;
  CObject* o = node->value;
  s_table.Remove(node);
  // The slot is emptied in place, so g_ObjectDense stays valid. The count does not shrink.
  if (index < kDenseLimit) s_dense[static_cast<size_t>(index)] = nullptr;
  if (CObject* p = Object_FindByIndex(o->parent)) p->children.Remove(o->index);
  s_removed.push_back(o);
  return true;
}

void Object_RefreshInheritedEvents() {
  std::vector<CObject*> all;
  s_table.ForEach([&](int32_t, CObject* o) { all.push_back(o); });
  // Every table is stripped before any is refilled: a collision entry spread to descendants' keys
  // and left in an ancestor's table would pass the owner test in InheritEvents. Collision handlers
  // are spread last, as they build on the inherited entries.
  for (CObject* o : all) {
    o->RemoveInheritedEvents();
    o->flags &= ~kObjectCollisionsInherited;
  }
  for (int i = 0; i < s_count; ++i)
    if (CObject* o = Object_FindByIndex(i)) o->InheritEvents();
  for (int i = 0; i < s_count; ++i)
    if (CObject* o = Object_FindByIndex(i)) o->InheritCollisionEvents();
  for (CObject* o : all) o->UpdateEventFlags();
}

void Object_InheritEvents() {
  const int64_t start = Timing_GetMicroseconds();
  std::vector<CObject*> all;
  s_table.ForEach([&](int32_t, CObject* o) { all.push_back(o); });
  for (CObject* o : all) {
    // Emptied in all objects before any link is made, so children of an earlier parent do not
    // linger.
    o->children.FreeStorage();
    o->children.Init(4);
  }
  for (CObject* o : all)
    if (o->parent >= 0 && o->parent < 100000 && o->parent != o->index)
      if (CObject* p = Object_FindByIndex(o->parent)) p->children.Insert(o->index, o);
  Object_RefreshInheritedEvents();
  OutputConsoleOutput("Collision Event time(microsecs)=%ld\n", static_cast<long>(Timing_GetMicroseconds() - start));
}

const char* Object_GetName(int index) {
  CObject* o = Object_FindByIndex(index);
  return o ? o->name.c_str() : "<undefined>";
}

int Object_FindByName(const char* name) {
  if (!name) return -1;
  int found = -1;
  s_table.ForEach([&](int32_t key, CObject* o) {
    if (found < 0 && o->name == name) found = key;
  });
  return found;
}

bool Object_Prepare() {
  OutputConsoleOutput("Preparing %d objects:\n", s_count);
  return true;
}

void Object_ClearAllInstanceLists() {
  auto clear = [](CObject* o) {
    o->instances.Clear();
    o->recursive.Clear();
  };
  s_table.ForEach([&](int32_t, CObject* o) { clear(o); });
  // Removed objects may still list instances. Clear reaches into each instance's chain, so the
  // instances must still be alive here.
  for (CObject* o : s_removed) clear(o);
}

void Object_FreeAll() {
  s_table.DeleteAll();
  s_dense.clear();
  // Size 0 sends lookups to the slow path, which returns null once s_count is 0.
  g_ObjectDense = {s_dense.data(), 0};
  for (CObject* o : s_removed) delete o;
  s_removed.clear();
  s_count = 0;
  s_internal = -1;
  g_ObjectSpriteMark = false;
}
