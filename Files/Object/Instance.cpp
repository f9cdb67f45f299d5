// Instance record: defaults, coupled setters, lazy bounding box, object changes, id table.
#include "Files/Object/Instance.h"
#include "Files/Code/Code_Profile.h"
#include "Files/Object/Instance_Prefetch.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <new>
#include <type_traits>
#include <vector>

#include "Files/Base/Error.h"
#include "Files/Code/GC.h"
#include "Files/Code/GC_RootBatch.h"
#include "Files/Code/RValue.h"
#include "Files/Object/CollisionTree.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_InstanceList.h"
#include "Files/Room/Room_Class.h"
#include "Platform/Hash.h"
#include "Platform/HashBulk.h"
#include "Platform/HashPrefetch.h"
#include "Platform/MemoryManager.h"

PendingLists g_Pending;
int64_t g_StepCounter = 0;
int64_t g_NewestPassStamp = 0;
int g_ArchiveMajorVersion = 2;
bool g_ActiveListChanged = false, g_DeactivatedListChanged = false;
int g_DestroyedThisFrame = 0;
bool g_InstancePersistenceSeen = false;

namespace {
SpriteShapeSource s_spriteSource = nullptr;
// Instances by id: open addressing, so registering makes no node. The map cannot hold the ids
// whose stored hash reads as empty; those few stand in a list beside it.
CHashMapIntPtr s_ids;
using InstanceIdEntry = CHashMapIntPtr::Element;
std::vector<std::pair<int, CInstance*>> s_unhashedIds;
int s_lastId = 100000;
// idEntryHeld: set where Instance_Register adds an entry, cleared where Unregister removes
// the instance's entry. Other removals take only entries of instances freed with them (room
// end's clear and removal pass, FreeMany, DeleteAll); growth moves entries but drops none;
// a changed id leaves the entry in place. A replaced entry cannot be told to its instance:
// from then on the marks are no longer trusted and walks probe the table instead.
bool s_idMarksStale = false;
uint64_t s_releaseStamp = 0;
// Instances rooted by room lists (KVOBJ_FLAG_HELD) alive, and those of them whose idEntryHeld
// is set: a walk freeing all of them knows its sums without reading each record for them.
size_t s_liveHeld = 0;
int64_t s_heldIdMarks = 0;
std::atomic<int64_t> s_pathRecords{0};

float Snap(float v) {
  float r = std::nearbyint(v);
  return std::fabs(v - r) < 0.0001f ? r : v;
}

void AppendUnique(std::vector<CInstance*>& list, CInstance* inst) {
  if (std::find(list.begin(), list.end(), inst) == list.end()) list.push_back(inst);
}

void RemoveKeepingOrder(std::vector<CInstance*>& list, CInstance* inst) {
  list.erase(std::remove(list.begin(), list.end(), inst), list.end());
}
}  // namespace

void Instance_SetSpriteSource(SpriteShapeSource source) { s_spriteSource = source; }

void InstancePathRecordCount::Add(int64_t n) { s_pathRecords.fetch_add(n, std::memory_order_relaxed); }
int64_t InstancePathRecordCount::Live() { return s_pathRecords.load(std::memory_order_relaxed); }

bool Instance_GetSpriteShape(int spriteIndex, SpriteShape* out) {
  return spriteIndex >= 0 && s_spriteSource && s_spriteSource(spriteIndex, out);
}

// Freeing reads the base's two lines and the first two groups of fields (Instance.h): the
// second group must stay on one line for that.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(offsetof(CInstance, flags) == 128 && offsetof(CInstance, treeLeaf) == 192 &&
                  offsetof(CInstance, idEntryHeld) < 256 && offsetof(CInstance, pendingPrev) == 256,
              "the fields freeing reads spread over more lines");
// The frame's walks over every instance read three lines (Instance.h).
static_assert(offsetof(CInstance, nextInRoom) < 256 && offsetof(CInstance, pathState) < 256 &&
                  offsetof(CInstance, passStamp) >= 256 && offsetof(CInstance, imageBlend) < 320,
              "the fields a frame's walks read spread over more lines");
static_assert(offsetof(CInstance, m_slots) < 64 && offsetof(CInstance, m_members) < 64 &&
                  offsetof(CInstance, m_weakRefs) < 64 && offsetof(CInstance, m_flags) < 64 &&
                  offsetof(CInstance, m_gcSlot) + sizeof(int32_t) <= 64,
              "the ownership test reads more than the record's first line");
#pragma GCC diagnostic pop

CInstance::CInstance(float nx, float ny, int nid, int objIndex, bool addToObjectLists, bool held) {
  if (held) m_flags |= KVOBJ_FLAG_HELD;   // before it joins its object's lists, which count it
  m_kind = OBJECT_KIND_INSTANCE;
  m_className = "[[Instance]]";
  passStamp = g_NewestPassStamp = g_StepCounter;
  for (int& a : alarms) a = -1;
  SetObjectIndex(objIndex, addToObjectLists);
  x = nx;
  y = ny;
  id = nid;
  xstart = xprevious = nx;
  ystart = yprevious = ny;
  // The image fields still hold their defaults (scale 1, angle 0, white, opaque): it draws plainly.
  flags |= kInstBBoxDirty | kInstPlainDraw;
  s_liveHeld += held;
}

CInstance::~CInstance() {
  ++s_releaseStamp;
  if (m_flags & KVOBJ_FLAG_HELD) {
    --s_liveHeld;
    s_heldIdMarks -= idEntryHeld;
  }
  DetachFromEngine();
}

void CInstance::DetachFromEngine() {
  Run_RemoveInstanceReferences(this);
  CollisionTree_Remove(this);
  if (previousObject) previousObject->RemoveInstance(this);
  if (object) object->RemoveInstance(this);
  // Lists outside the object chain (a parent changed meanwhile) let go of it as well.
  while (objectNodes) objectNodes->owner->Remove(&objectNodes);
  previousObject = nullptr;
  object = nullptr;
}

namespace {
// A held instance is rooted by the room lists that hold it: no root-container entry, and so
// no remembered-set entry either.
constexpr std::align_val_t kRecordAlign{alignof(CInstance)};   // its hot fields share lines

// The slot the next record will take, its lines fetched for writing: a room start makes
// thousands of records in a row, and each line the constructor writes would otherwise wait
// on memory (a freed record's slot is long cold), as would the slot's free link, read to
// take the one after.
void PrefetchNextRecordMemory() {
  static_assert(sizeof(CInstance) <= 512, "a record fits a pool slot");
  const MemoryPoolsCache& c = t_MemoryPoolsCache;
  if (c.owner != MemoryPools_ProcessManager()) return;
  const char* next = static_cast<const char*>(c.head[kMemoryPools_ClassOf[(sizeof(CInstance) - 1) >> 3]]);
  if (!next) return;
  for (size_t line = 0; line < sizeof(CInstance); line += 64) __builtin_prefetch(next + line, 1);
}

// A record's memory. The constructor writes every field, so the block comes uncleared: a
// pool slot (the pools' slots of this size lie on their alignment) without the aligned
// path's calls, else the aligned path. Either goes back through the aligned delete.
void* TakeRecordMemory() {
  void* p = MemoryManager::Alloc(sizeof(CInstance), __FILE__, __LINE__, false);
  if (p && (reinterpret_cast<uintptr_t>(p) & (alignof(CInstance) - 1)) == 0) {
    PrefetchNextRecordMemory();
    return p;
  }
  MemoryManager::Free(p);
  return ::operator new(sizeof(CInstance), kRecordAlign);
}

CInstance* MakeInstance(float x, float y, int id, int objectIndex, bool held) {
  // The table entries the new instance will take are fetched while it is built.
  void* memory = TakeRecordMemory();
  if (!held) GC_PrefetchRootEntries(memory);
  HashMap_PrefetchHome(s_ids, id);
  CInstance* inst;
  try {
    inst = new (memory) CInstance(x, y, id, objectIndex, true, held);
  } catch (...) {
    ::operator delete(memory, kRecordAlign);
    throw;
  }
  if (!held) GC_AddRootObject(inst);
  return inst;
}
}  // namespace

CInstance* Instance_New(float x, float y, int id, int objectIndex) { return MakeInstance(x, y, id, objectIndex, false); }

CInstance* Instance_NewHeld(float x, float y, int id, int objectIndex) {
  return MakeInstance(x, y, id, objectIndex, true);
}

void Instance_Free(CInstance* inst) {
  if (!inst) return;
  if (inst->m_flags & KVOBJ_FLAG_HELD) {
    GC_RemoveFromGenerations(inst);   // held: in a remembered set only when a marking noted it
  } else {
    GC_RemoveRootObject(inst);
    GC_RemoveFromGenerations(inst);   // the root set's barrier may have remembered it anywhere
  }
  delete inst;
}

namespace {
// The object-list nodes of instances freed together: each list counts the nodes it loses and
// each node is marked dead (its instance cleared) as the instance cuts its chain, so no node
// is unlinked one by one. A list left with nothing but dead nodes lets go of them whole (a room
// freeing all it holds); any other unlinks just its dead ones afterwards.
class DroppedNodes {
 public:
  void Take(CInstance* inst) {
    TakeNodes(inst);
    if (inst->objectNodes) InstanceList_ForgetChains(1, (inst->m_flags & KVOBJ_FLAG_HELD) != 0);
    inst->objectNodes = nullptr;
    inst->object = inst->previousObject = nullptr;
  }
  // The nodes alone, the record left as it is (for an instance whose teardown is skipped).
  void TakeNodes(const CInstance* inst) {
    for (InstanceListNode* node = inst->objectNodes; node; node = node->nextOfInstance) {
      if (node->owner->m_dropTally++ == 0) m_touched.push_back(node->owner);
      node->value = nullptr;
    }
  }
  void Finish() {
    for (InstanceLinkedList* list : m_touched) {
      if (list->m_dropTally == list->size()) list->DropAllNodes();
      else list->RemoveDeadNodes();
      list->m_dropTally = 0;
    }
    m_touched.clear();
  }

 private:
  std::vector<InstanceLinkedList*> m_touched;
};

// The instances' addresses in order, to tell entries naming one of them without reading
// the (by then freed) records.
struct GoingSet {
  std::vector<const CInstance*> sorted;
  explicit GoingSet(CInstance* const* insts, int32_t n) : sorted(insts, insts + n) {
    std::sort(sorted.begin(), sorted.end());
  }
  GoingSet(const RoomCreation* order, size_t n) {
    sorted.reserve(n);
    for (size_t k = 0; k < n; ++k) sorted.push_back(order[k].inst);
    std::sort(sorted.begin(), sorted.end());
  }
  bool Has(const void* p) const {
    return std::binary_search(sorted.begin(), sorted.end(), static_cast<const CInstance*>(p));
  }
};

// Empties a map keeping its capacity, as removing every entry in one pass would leave it.
void ClearKeepingCapacity(CHashMapIntPtr& map) {
  if (map.m_elements) std::memset(static_cast<void*>(map.m_elements), 0, sizeof(CHashMapIntPtr::Element) * size_t(map.m_curSize));
  map.m_numUsed = 0;
}

// The lines of a record its freeing reads: the base's first two, the flags line, and the line
// of the room links, id, object-list chain and path record.
void PrefetchForFree(const CInstance* inst) {
  __builtin_prefetch(&inst->m_slots);
  __builtin_prefetch(&inst->m_flags);
  __builtin_prefetch(&inst->flags);
  __builtin_prefetch(&inst->id);
}

// The lines of the record `shift` bytes past `inst` (a guess: nothing is read there) that
// freeing one that owns nothing reads: the first (what it owns) and the links' line. With
// the collision tree empty its flags' line is not read either, so that one is left out.
void PrefetchForFreeAt(const CInstance* inst, uintptr_t shift, bool flagsLine) {
  for (const void* field : {static_cast<const void*>(&inst->m_slots), static_cast<const void*>(&inst->id)})
    __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(field) + shift));
  if (flagsLine) __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(&inst->flags) + shift));
}

// The first line (written as the block goes back), and the flags' line when asked.
void PrefetchFirstLine(const CInstance* inst, bool flagsLine) {
  __builtin_prefetch(&inst->m_slots, 1);
  if (flagsLine) __builtin_prefetch(&inst->flags);
}
}  // namespace

void Instance_FreeMany(CInstance* const* insts, int32_t n) {
  if (n <= 0) return;
  static_assert(std::is_base_of_v<KvObjectBase, CInstance>);
  // Many remembered objects: the instances leave the remembered sets (and container roots the
  // root container) in one pass over each, which reads every record once first. With few
  // remembered, the records are read once, as they go, and those in a set leave it then.
  const bool bulk = GC_RememberedCount() >= int64_t(n) / 8;
  if (bulk) {
    std::vector<KvObjectBase*> parts[2];
    for (int32_t i = 0; i < n; ++i) parts[(insts[i]->m_flags & KVOBJ_FLAG_HELD) != 0].push_back(insts[i]);
    if (!parts[0].empty()) GC_DropRootObjects(parts[0].data(), static_cast<int32_t>(parts[0].size()));
    if (!parts[1].empty()) GC_DropHeldObjects(parts[1].data(), static_cast<int32_t>(parts[1].size()));
  }
  // The id table: few leaving against its size take one removal each now. Otherwise each
  // instance's own entry is counted as it goes; when those are all the table holds it is
  // emptied whole, else every entry naming one of them goes in one pass.
  const bool idsOneByOne = int64_t(n) * 16 < s_ids.Capacity();
  if (idsOneByOne) {
    for (int32_t i = 0; i < n; ++i) Instance_Unregister(insts[i]);
  } else if (!s_unhashedIds.empty()) {
    const GoingSet going(insts, n);
    std::erase_if(s_unhashedIds, [&](const auto& held) { return going.Has(held.second); });
  }
  int32_t ownEntries = 0;
  DroppedNodes nodes;
  GC_BeginRootRemovals();
  // Records are fetched well ahead, their list nodes and id entries (read from them) nearer.
  constexpr int32_t kRecordAhead = 8, kNodeAhead = 3;
  for (int32_t i = 0; i < n; ++i) {
    if (i + kRecordAhead < n) PrefetchForFree(insts[i + kRecordAhead]);
    if (i + kNodeAhead < n) {
      const CInstance* near = insts[i + kNodeAhead];
      if (near->objectNodes) __builtin_prefetch(near->objectNodes);
      if (!idsOneByOne) HashMap_PrefetchHome(s_ids, near->id);
    }
    CInstance* inst = insts[i];
    if (!idsOneByOne) {
      const CHashMapIntPtr::Element* e = s_ids.Find(inst->id);
      ownEntries += e && e->value == inst;
    }
    nodes.Take(inst);
    if (!bulk && !(inst->m_flags & KVOBJ_FLAG_HELD)) GC_RemoveRootObject(inst);
    delete inst;   // leaves the engine's lists and the collector's sets, then its slot
  }
  GC_EndRootRemovals();
  nodes.Finish();
  if (!idsOneByOne) {
    if (ownEntries == s_ids.Count() && !s_ids.m_deleter) {
      ClearKeepingCapacity(s_ids);
    } else {
      const GoingSet going(insts, n);
      HashMap_RemoveIf(s_ids, [&](const CHashMapIntPtr::Element& e) { return going.Has(e.value); });
    }
  }
}

namespace {
// The chain's instances in order, for the ways that need them as an array. The storage comes
// uncleared (a vector's came zero-filled): only slots written are read.
class GoingList {
 public:
  explicit GoingList(int32_t n) : m_capacity(static_cast<size_t>(n)) { m_items = Take(m_capacity); }
  GoingList(const GoingList&) = delete;
  GoingList& operator=(const GoingList&) = delete;
  ~GoingList() { MemFree(m_items); }
  void push_back(CInstance* inst) {
    if (m_size == m_capacity) Grow();
    m_items[m_size++] = inst;
  }
  CInstance** data() { return m_items; }
  size_t size() const { return m_size; }

 private:
  static CInstance** Take(size_t n) {
    auto* items = static_cast<CInstance**>(MemAllocNoClear(sizeof(CInstance*) * (n ? n : 1)));
    if (!items) throw std::bad_alloc();
    return items;
  }
  void Grow() {
    m_capacity = m_capacity * 2 + 1;
    CInstance** items = Take(m_capacity);
    if (m_size) std::memcpy(items, m_items, sizeof(CInstance*) * m_size);
    MemFree(m_items);
    m_items = items;
  }
  CInstance** m_items;
  size_t m_size = 0;
  size_t m_capacity;
};

// Whether deleting the instance, once it is out of the room's lists, the collision tree and
// the objects' lists, would do nothing but bump the release stamp and give its block back:
// no members, slots, weak references or path record, rooted by the room's lists, in none of
// the collector's sets, and no deferred-change queue to leave. (No class derives from
// CInstance: its teardown is the whole of it.) The queues are asked apart (QueuesEmpty), again
// only after a full teardown, the one step of a walk that can change them.
// With `pathless` no path record exists, so the pointer to one is not read.
bool OwnsNothing(const CInstance* inst, bool pathless) {
  constexpr uint32_t kCollectorFlags = KVOBJ_FLAG_HELD | KVOBJ_FLAG_REMEMBERED | KVOBJ_FLAG_QUEUED | KVOBJ_FLAG_MEMBER_WALK;
  return !inst->m_slots && !inst->m_members && !inst->m_weakRefs && (inst->m_flags & kCollectorFlags) == KVOBJ_FLAG_HELD &&
         inst->m_gcSlot < 0 && (pathless || !inst->PathStateIfAny());
}
bool QueuesEmpty() {
  return g_Pending.activation.empty() && g_Pending.objectChange.empty() && g_Pending.depthChange.empty();
}

// Whether the id table's entry for the instance's id names it. An entry at its home (ids
// made in a row never collide) is told by one compare; any other takes the full probe. A
// slot marked empty keeps the id and instance it last held: its mark is read too.
bool HoldsOwnEntry(const CInstance* inst, int32_t id) {
  if (!s_ids.m_elements) return false;
  const InstanceIdEntry& home = s_ids.m_elements[CHashMap_HashInt(id) & uint32_t(s_ids.m_curMask)];
  if (home.key == id && home.value == inst && home.hash != 0) return true;
  const InstanceIdEntry* e = s_ids.Find(id);
  return e && e->value == inst;
}
}  // namespace

namespace {
// Whether a walk freeing n instances may leave their list nodes unread, to let go of the
// objects' lists whole afterwards: no more chains hold nodes than instances go (the walk
// counts the going ones' and checks before letting go: see ChainFree::Finish), and every
// node stands in a list of an object in the table (a removed object's lists are out of
// reach). A table far larger than the room costs more to look over than the nodes do.
bool ListsGoWhole(int32_t n) {
  if (InstanceList_HeldChains() > size_t(n)) return false;
  const int objects = Object_Count();
  if (objects > n) return false;
  size_t listed = 0;
  for (int i = 0; i < objects; ++i)
    if (const CObject* o = Object_FindByIndex(i)) listed += o->instances.size() + o->recursive.size();
  return listed == InstanceList_NodeCount();
}

void DropAllObjectListNodes() {
  for (int i = 0, objects = Object_Count(); i < objects; ++i)
    if (CObject* o = Object_FindByIndex(i)) {
      o->instances.DropAllNodes();
      o->recursive.DropAllNodes();
    }
}

// One chain's free walk: each instance is let go of in chain order by Free.
class ChainFree {
 public:
  ChainFree(int32_t n, bool listsWhole)
      : m_going(n),
        m_listsWhole(listsWhole),
        // The running room's lists are searched by a freed instance's teardown; those of a
        // room freeing its own instances are empty by now, and no instance of another room
        // goes here.
        m_roomLinks(g_RunRoom && (g_RunRoom->active.head || g_RunRoom->deactivated.head)),
        // With nothing in the collision tree none of them has an entry to leave: their
        // flags' line is not read.
        m_treeEmpty(CollisionTree_Empty()),
        // Each instance tells whether an entry of the table names it (at most one counted:
        // an undercount only sends the end to the removal pass) while the marks can be
        // trusted.
        m_probeIds(s_idMarksStale),
        m_queuesEmpty(QueuesEmpty()) {
    GC_BeginRootRemovals();
  }
  bool ProbeIds() const { return m_probeIds; }
  bool TreeEmpty() const { return m_treeEmpty; }
  bool ListsWhole() const { return m_listsWhole; }

  // Whether the walk's sums over n instances, all rooted by room lists, are the process's
  // sums over such instances: no other is alive, the id marks are trusted, no path record
  // exists and the lists go whole. Then no record's line of links, chain, id and path record
  // need be read (FreeUnread).
  bool SumsAreWhole(int32_t n) const {
    return m_listsWhole && !m_probeIds && s_liveHeld == size_t(n) && InstancePathRecordCount::Live() == 0;
  }
  // Takes the sums whole; `order` names the chain (for the removal passes' address sets).
  void TakeWholeSums(const RoomCreation* order, size_t n) {
    m_order = order;
    m_orderCount = n;
    m_heldChains = m_roomHeldChains = InstanceList_RoomHeldChains();
    m_ownEntries = static_cast<int32_t>(s_heldIdMarks);
  }

  // An instance that owns nothing is let go where it stands: its record is read for what
  // it owns, its tree entry and list nodes, and its block is given back.
  [[gnu::always_inline]] void Free(CInstance* inst) {
    m_going.push_back(inst);
    m_heldChains += inst->objectNodes != nullptr;
    m_roomHeldChains += inst->objectNodes != nullptr && (inst->m_flags & KVOBJ_FLAG_HELD);
    m_ownEntries += m_probeIds ? HoldsOwnEntry(inst, inst->id) : inst->idEntryHeld;
    if (!m_listsWhole) m_nodes.TakeNodes(inst);
    if (!m_treeEmpty && ((inst->flags & kInstInCollisionTree) || inst->treeLists)) CollisionTree_Remove(inst);
    if (!m_roomLinks && m_queuesEmpty && OwnsNothing(inst, false)) {
      m_releasedEntries += inst->idEntryHeld;
      Release(inst);
    } else {
      TearDown(inst);
    }
  }
  // The same with the sums taken whole: only the first line (and the flags' line while the
  // tree holds anything) is read.
  [[gnu::always_inline]] void FreeUnread(CInstance* inst) {
    if (!m_treeEmpty && ((inst->flags & kInstInCollisionTree) || inst->treeLists)) CollisionTree_Remove(inst);
    if (!m_roomLinks && m_queuesEmpty && OwnsNothing(inst, true)) Release(inst);
    else TearDown(inst);
  }
  // The whole teardown, for one that owns something (kept out of the walk's loop).
  [[gnu::noinline]] void TearDown(CInstance* inst) {
    m_tornEntries += inst->idEntryHeld;
    s_releaseStamp += m_stamps;
    m_stamps = 0;
    inst->objectNodes = nullptr;   // taken above, or let go of with the lists
    inst->object = inst->previousObject = nullptr;
    inst->prevInRoom = inst->nextInRoom = nullptr;
    if (!(inst->m_flags & KVOBJ_FLAG_HELD)) GC_RemoveRootObject(inst);
    delete inst;   // leaves the engine's lists and the collector's sets, then its slot
    m_queuesEmpty = QueuesEmpty();
  }

  void Finish() {
    s_releaseStamp += m_stamps;
    m_stamps = 0;
    m_released.Flush();
    // The released ones' share of the counts their teardown would have taken (each was
    // rooted by the room's lists: see OwnsNothing).
    s_liveHeld -= m_releasedCount;
    s_heldIdMarks -= m_order ? m_ownEntries - m_tornEntries : m_releasedEntries;
    GC_EndRootRemovals();
    // A listed node stands in the chain of the instance it names, so when the chains of
    // the freed instances are all that hold nodes, every node was theirs.
    const bool allTheirs = InstanceList_HeldChains() == m_heldChains;
    InstanceList_ForgetChains(m_heldChains, m_roomHeldChains);
    if (!m_listsWhole) {
      m_nodes.Finish();
    } else if (allTheirs) {
      DropAllObjectListNodes();
    } else {
      // Another instance holds nodes too (the freed ones held fewer chains than there are
      // instances): the freed ones' nodes are told by address, their records being gone.
      const GoingSet gone = Gone();
      for (int i = 0, objects = Object_Count(); i < objects; ++i)
        if (CObject* o = Object_FindByIndex(i))
          for (InstanceLinkedList* list : {&o->instances, &o->recursive}) {
            for (InstanceListNode* node = list->First(); node; node = node->next)
              if (gone.Has(node->value)) node->value = nullptr;
            list->RemoveDeadNodes();
          }
    }
    if (m_ownEntries == s_ids.Count() && !s_ids.m_deleter) {
      ClearKeepingCapacity(s_ids);
    } else {
      const GoingSet gone = Gone();
      HashMap_RemoveIf(s_ids, [&](const CHashMapIntPtr::Element& e) { return gone.Has(e.value); });
    }
  }

 private:
  [[gnu::always_inline]] void Release(CInstance* inst) {
    ++m_stamps;   // as its teardown would
    ++m_releasedCount;
    m_released.Add(inst);   // as ::operator delete(inst, kAlign) would, a batch at a time
  }
  GoingSet Gone() {
    if (m_order) return GoingSet(m_order, m_orderCount);
    return GoingSet(m_going.data(), static_cast<int32_t>(m_going.size()));
  }

  GoingList m_going;   // the walk's instances, unless the sums are whole (m_order names them)
  const RoomCreation* m_order = nullptr;
  size_t m_orderCount = 0;
  DroppedNodes m_nodes;
  MemoryManager_FreeRun m_released;   // each block linked as its first line is read
  const bool m_listsWhole, m_roomLinks, m_treeEmpty, m_probeIds;
  bool m_queuesEmpty;
  int32_t m_ownEntries = 0;
  size_t m_heldChains = 0;   // of the freed instances, those whose chains held nodes
  size_t m_roomHeldChains = 0;   // of those, the ones rooted by room lists
  uint64_t m_stamps = 0;   // release stamp bumps not yet added (nothing reads it meanwhile)
  size_t m_releasedCount = 0;   // let go without their teardown
  int64_t m_releasedEntries = 0, m_tornEntries = 0;   // their idEntryHeld marks, those torn down
};
}  // namespace

void Instance_FreeChain(CInstance* first, int32_t n, const RoomCreation* hint, size_t hintCount, bool hintIsChain) {
  if (!first || n <= 0) return;
  // The ways that read every record before freeing any take the chain as an array.
  if (GC_RememberedCount() >= int64_t(n) / 8 || int64_t(n) * 16 < s_ids.Capacity() || !s_unhashedIds.empty()) {
    GoingList going(n);
    for (CInstance* inst = first; inst;) {
      CInstance* next = inst->nextInRoom;
      inst->prevInRoom = inst->nextInRoom = nullptr;
      going.push_back(inst);
      inst = next;
    }
    Instance_FreeMany(going.data(), static_cast<int32_t>(going.size()));
    return;
  }
  ChainFree walk(n, ListsGoWhole(n));
  if (hintIsChain && hintCount == size_t(n) && hint[0].inst == first && walk.SumsAreWhole(n)) {
    // Each record is read for its first line alone, taken from the hint.
    walk.TakeWholeSums(hint, hintCount);
    constexpr size_t kAhead = 16;
    for (size_t h = 0; h < hintCount; ++h) {
      if (h + kAhead < hintCount) PrefetchFirstLine(hint[h + kAhead].inst, !walk.TreeEmpty());
      walk.FreeUnread(hint[h].inst);
    }
    walk.Finish();
    return;
  }
  // While the hint is the chain (its next entry is the next link) the records are taken from
  // it: their addresses do not wait on the record before, and those further on are fetched
  // from it. The first entry that is not the next link ends this part.
  constexpr size_t kHintAhead = 16;
  CInstance* inst = first;
  size_t h = 0;
  if (hintCount && hint[0].inst == first) {
    for (;;) {
      if (h + kHintAhead < hintCount) PrefetchForFreeAt(hint[h + kHintAhead].inst, 0, !walk.TreeEmpty());
      CInstance* next = inst->nextInRoom;
      walk.Free(inst);
      if (++h == hintCount || hint[h].inst != next) {
        inst = next;
        break;
      }
      inst = hint[h].inst;
    }
  }
  // Along the chain: `lead` runs a few links in front, its list nodes (and id entry, when
  // probed) fetched; records further on are fetched where its last step points (instances
  // made together lie one block apart), as a chase would wait on each. Where the hint
  // matches again the records are fetched from it further on instead; an entry gone from
  // the chain is skipped.
  constexpr int kNodeAhead = 6;
  constexpr uintptr_t kRecordSteps = 10;
  constexpr size_t kHintSkip = 4;
  CInstance* lead = inst;
  for (int k = 0; k < kNodeAhead && lead; ++k) lead = lead->nextInRoom;
  while (inst) {
    bool hinted = false;
    if (h < hintCount) {
      for (size_t k = h + 1; hint[h].inst != inst && k < std::min(h + kHintSkip, hintCount); ++k)
        if (hint[k].inst == inst) h = k;
      if (hint[h].inst == inst) {
        if (h + kHintAhead < hintCount) PrefetchForFreeAt(hint[h + kHintAhead].inst, 0, !walk.TreeEmpty());
        ++h;
        hinted = true;
      }
    }
    if (lead) {
      CInstance* after = lead->nextInRoom;
      if (after && !hinted) {
        const uintptr_t shift = (reinterpret_cast<uintptr_t>(after) - reinterpret_cast<uintptr_t>(lead)) * kRecordSteps;
        PrefetchForFreeAt(after, shift, !walk.TreeEmpty());
      }
      if (lead->objectNodes && !walk.ListsWhole()) __builtin_prefetch(lead->objectNodes);
      if (walk.ProbeIds()) HashMap_PrefetchHome(s_ids, lead->id);
      lead = after;
    }
    CInstance* next = inst->nextInRoom;
    walk.Free(inst);
    inst = next;
  }
  walk.Finish();
}

void CInstance::SetPosition(float nx, float ny) {
  if (nx == x && ny == y) return;
  x = nx;
  y = ny;
  flags |= kInstBBoxDirty;
  QueueCollisionUpdate();
}

void CInstance::SetDirection(float d) {
  float r = std::fmod(d, 360.0f);
  if (r < 0) r += 360.0f;
  direction = r;
  ComputeHVSpeed();
}

void CInstance::SetSpeed(float s) {
  if (s == speed && !std::isnan(s) && !std::isnan(speed)) return;
  speed = s;
  ComputeHVSpeed();
}

void CInstance::SetHSpeed(float h) {
  if (h == hspeed) return;
  hspeed = h;
  ComputeSpeedDirection();
}

void CInstance::SetVSpeed(float v) {
  if (v == vspeed) return;
  vspeed = v;
  ComputeSpeedDirection();
}

void CInstance::ComputeSpeedDirection() {
  if (hspeed == 0) {
    direction = vspeed > 0 ? 270.0f : (vspeed < 0 ? 90.0f : 0.0f);
  } else {
    double a = std::atan2(static_cast<double>(vspeed), static_cast<double>(hspeed)) * 180.0 / M_PI;
    float d = static_cast<float>(a <= 0 ? -a : 360.0 - a);
    direction = std::fmod(Snap(d), 360.0f);
  }
  speed = Snap(std::sqrt(hspeed * hspeed + vspeed * vspeed));
  flags |= kInstBBoxDirty;
  QueueCollisionUpdate();
}

void CInstance::ComputeHVSpeed() {
  double t = direction * M_PI / 180.0;
  hspeed = Snap(static_cast<float>(std::cos(t) * speed));
  vspeed = Snap(static_cast<float>(std::sin(t) * -speed));
  flags |= kInstBBoxDirty;
  QueueCollisionUpdate();
}

void CInstance::SetImageAngle(float a) {
  if (a == imageAngle) return;
  imageAngle = a;
  UpdateSimpleDrawFlag();
  flags |= kInstBBoxDirty;
  QueueCollisionUpdate();
}

void CInstance::SetImageXScale(float s) {
  if (s == imageXScale) return;
  imageXScale = s;
  UpdateSimpleDrawFlag();
  flags |= kInstBBoxDirty;
  QueueCollisionUpdate();
}

void CInstance::SetImageYScale(float s) {
  if (s == imageYScale) return;
  imageYScale = s;
  UpdateSimpleDrawFlag();
  flags |= kInstBBoxDirty;
  QueueCollisionUpdate();
}

void CInstance::SetImageAlpha(float a) {
  imageAlpha = a;
  UpdateSimpleDrawFlag();
}

void CInstance::SetImageBlend(uint32_t b) {
  imageBlend = b;
  UpdateSimpleDrawFlag();
}

void CInstance::SetSpriteIndex(int index) {
  if (index == spriteIndex) return;
  skeletonFrameCount = -1;
  spriteIndex = index;
  SpriteShape shape;
  int frames = Instance_GetSpriteShape(index, &shape) ? shape.frames : 0;
  if (static_cast<int>(std::trunc(imageIndex)) >= frames) imageIndex = 0;
  flags |= kInstBBoxDirty;
  QueueCollisionUpdate();
}

void CInstance::SetMaskIndex(int index) {
  if (index == maskIndex) return;
  maskIndex = index;
  flags |= kInstBBoxDirty;
  QueueCollisionUpdate();
}

static void ApplySolid(CInstance* inst, const CObject* o) {
  if (o->flags & kObjectSolid) {
    inst->flags |= kInstSolid | kInstBBoxDirty;
    inst->QueueCollisionUpdate();
  } else {
    inst->flags &= ~kInstSolid;
    // A new instance is in none of the tree's structures yet: nothing to take out.
    if (!g_CollisionTreeAllInstances && !(o->flags & (kObjectCollisionA | kObjectCollisionB)) &&
        ((inst->flags & kInstInCollisionTree) || inst->treeLists))
      CollisionTree_Remove(inst);
  }
}

void CInstance::SetObjectIndex(int index, bool addToObjectLists) {
  objectIndex = index == -1 ? 0 : index;
  if (object) object->RemoveInstance(this);
  object = nullptr;
  CObject* o = Object_FindByIndex(index);
  if (!o) return;
  object = o;
  if (addToObjectLists) o->AddInstance(this);
  maskIndex = o->mask;
  depth = static_cast<float>(o->depth);
  ApplySolid(this, o);
  flags = (flags & ~(kInstVisible | kInstPersistent)) | ((o->flags & kObjectVisible) ? uint32_t{kInstVisible} : 0u) |
          ((o->flags & kObjectPersistent) ? uint32_t{kInstPersistent} : 0u);
  if (o->flags & kObjectPersistent) g_InstancePersistenceSeen = true;
  SetSpriteIndex(o->sprite);
  flags = (flags & ~kInstManaged) | ((o->flags & kObjectManaged) ? uint32_t{kInstManaged} : 0u);
  flags |= kInstBBoxDirty;
  QueueCollisionUpdate();
}

void CInstance::QueueObjectChange(int index) {
  AppendUnique(g_Pending.objectChange, this);
  flags |= kInstObjectChangeQueued;
  objectIndex = index;
  if (!previousObject) previousObject = object;
  CObject* o = Object_FindByIndex(index);
  if (!o) {
    object = nullptr;
    return;
  }
  object = o;
  maskIndex = o->mask;
  if (g_ArchiveMajorVersion < 2) depth = static_cast<float>(o->depth);
  ApplySolid(this, o);
  flags = (flags & ~(kInstVisible | kInstPersistent)) | ((o->flags & kObjectVisible) ? uint32_t{kInstVisible} : 0u) |
          ((o->flags & kObjectPersistent) ? uint32_t{kInstPersistent} : 0u);
  if (o->flags & kObjectPersistent) g_InstancePersistenceSeen = true;
  SetSpriteIndex(o->sprite);
  if (g_ArchiveMajorVersion < 2) AppendUnique(g_Pending.depthChange, this);
  flags |= kInstBBoxDirty;
  QueueCollisionUpdate();
}

void CInstance::MoveToObjectLists() {
  if (previousObject) previousObject->RemoveInstance(this);
  previousObject = nullptr;
  if (object) object->AddInstance(this);
}

// Releases this instance's variables (a kept instance taken over by a carried one has some).
static void ReleaseMembers(CInstance* inst) {
  KvMemberMap* m = inst->m_members;
  if (!m) return;
  m->ForEach([](KvMemberMap::Element& e) {
    RValue_FreeAny(static_cast<RValue*>(e.value));
    RValuePool_Release(e.value, nullptr);
  });
  m->FreeStorage();
  delete m;
  inst->m_members = nullptr;
}

void CInstance::Copy(const CInstance* source, bool addToObjectLists) {
  if (!source || source == this) return;
  CollisionTree_Remove(this);   // its entry lies under the box about to be replaced
  if (object) object->RemoveInstance(this);
  object = nullptr;
  skeletonFrameCount = -1;
  id = source->id;
  spriteIndex = source->spriteIndex;
  sequenceHead = source->sequenceHead;
  previousSequenceHead = source->previousSequenceHead;
  sequenceHeadDirection = source->sequenceHeadDirection;
  imageIndex = source->imageIndex;
  imageSpeed = source->imageSpeed;
  imageXScale = source->imageXScale;
  imageYScale = source->imageYScale;
  imageAngle = source->imageAngle;
  imageAlpha = source->imageAlpha;
  imageBlend = source->imageBlend;
  maskIndex = source->maskIndex;
  depth = source->depth;
  x = source->x;
  y = source->y;
  xstart = source->xstart;
  ystart = source->ystart;
  xprevious = source->xprevious;
  yprevious = source->yprevious;
  direction = source->direction;
  speed = source->speed;
  friction = source->friction;
  gravityDirection = source->gravityDirection;
  gravity = source->gravity;
  hspeed = source->hspeed;
  vspeed = source->vspeed;
  bbox = source->bbox;
  objectIndex = source->objectIndex;
  object = source->object;
  if (object && addToObjectLists) object->AddInstance(this);
  std::copy(std::begin(source->alarms), std::end(source->alarms), std::begin(alarms));
  ReleaseMembers(this);
  if (source->m_members) {
    source->m_members->ForEach([this](KvMemberMap::Element& e) {
      RValue* to = GetVarRefById(e.key);
      RValue_CopyTo(to, static_cast<const RValue*>(e.value));
      to->flags &= ~RVALUE_FLAG_OWNED_PTR;   // the source keeps what it owns
      GC_WriteBarrierValue(this, to);
    });
  }
  flags = source->flags & ~kInstInCollisionTree;
  QueueCollisionUpdate();   // back into the tree under the new box
  if (const InstancePathState* p = source->PathStateIfAny()) {
    InstancePathState* mine = PathState();
    const float originX = mine->originX, originY = mine->originY;   // the path origin stays
    *mine = *p;
    mine->originX = originX;
    mine->originY = originY;
  }
  creationCode = source->creationCode;
  preCreateCode = source->preCreateCode;
  layer = source->layer;
}

void CInstance::SetAlarm(int i, int value) {
  if (static_cast<unsigned>(i) < static_cast<unsigned>(kAlarmCount)) alarms[i] = value;
}

int CInstance::GetAlarm(int i) const {
  return static_cast<unsigned>(i) < static_cast<unsigned>(kAlarmCount) ? alarms[i] : -1;
}

void CInstance::SetDepth(float d) {
  if (d == depth) return;
  depth = d;
  AppendUnique(g_Pending.depthChange, this);
}

void CInstance::Deactivate() {
  if (!(flags & kInstInDeactivatedList)) AppendUnique(g_Pending.activation, this);
  const uint32_t before = flags;
  flags |= kInstDeactivated;
  if (flags != before) g_ActiveListChanged = g_DeactivatedListChanged = true;
}

void CInstance::Activate() {
  if (flags & kInstInDeactivatedList) AppendUnique(g_Pending.activation, this);
  if (flags & kInstDeactivated) QueueCollisionUpdate();
  const uint32_t before = flags;
  flags &= ~kInstDeactivated;
  if (flags != before) g_ActiveListChanged = g_DeactivatedListChanged = true;
}

void CInstance::SetDeactivated(bool deactivated) {
  if (!deactivated && (flags & kInstDeactivated)) QueueCollisionUpdate();
  const uint32_t before = flags;
  if (deactivated) flags |= kInstDeactivated;
  else flags &= ~kInstDeactivated;
  if (flags != before) g_ActiveListChanged = g_DeactivatedListChanged = true;
}

InstancePathState* CInstance::PathState() {
  if (!pathState) pathState = std::make_unique<InstancePathState>();
  return pathState.get();
}

void CInstance::SetPathPosition(float p) { PathState()->position = std::clamp(p, 0.0f, 1.0f); }

const BBox& CInstance::GetBBox() {
  if (flags & kInstBBoxDirty) ComputeBoundingBox(true);
  return bbox;
}

void CInstance::ComputeBoundingBox(bool updateTree) {
  ProfileScope profile(kProfileEngine, kProfComputeBoundingBox);
  const BBox old = bbox;
  SpriteShape sp;
  if (!Instance_GetSpriteShape(maskIndex >= 0 ? maskIndex : spriteIndex, &sp)) {
    bbox = BBox{x, y, x, y};
    flags &= ~(kInstPrecise | kInstBBoxDirty);
    return;
  }
  auto round = [](float v) { return std::nearbyint(v); };
  const int sprite = maskIndex >= 0 ? maskIndex : spriteIndex;
  BBox b;
  if (imageAngle == 0 && sp.nineSlice) {
    b = Instance_GetSpriteCollider().getScaledBBox(sprite, imageXScale, imageYScale);
    b.left += x;
    b.right += x;
    b.top += y;
    b.bottom += y;
  } else if (imageAngle == 0) {
    b.left = (sp.left - static_cast<float>(sp.originX)) * imageXScale + x;
    b.right = b.left + imageXScale * (sp.right - sp.left + 1);
    b.top = (sp.top - static_cast<float>(sp.originY)) * imageYScale + y;
    b.bottom = b.top + imageYScale * (sp.bottom - sp.top + 1);
    if (g_IntegerBBoxes) {
      b.left = round(b.left);
      b.right = round(b.right);
      b.top = round(b.top);
      b.bottom = round(b.bottom);
    }
    if (b.left > b.right) std::swap(b.left, b.right);
    if (b.top > b.bottom) std::swap(b.top, b.bottom);
    if (g_IntegerBBoxes) {
      b.right -= 1;
      b.bottom -= 1;
    }
  } else {
    const float ox = static_cast<float>(sp.originX), oy = static_cast<float>(sp.originY);
    float l, r, t, bo;
    if (sp.nineSlice) {
      const BBox n = Instance_GetSpriteCollider().getScaledBBox(sprite, imageXScale, imageYScale);
      l = n.left;
      t = n.top;
      r = n.right + (g_IntegerBBoxes ? 1.0f : 0.0f);
      bo = n.bottom + (g_IntegerBBoxes ? 1.0f : 0.0f);
    } else {
      if (sp.right > sp.left) {
        l = imageXScale * (sp.left - ox);
        r = (sp.right - ox + 1) * imageXScale;
      } else {
        l = imageXScale * (sp.right - ox);
        r = (sp.left - ox + 1) * imageXScale;
      }
      if (sp.bottom > sp.top) {
        t = imageYScale * (sp.top - oy);
        bo = (sp.bottom - oy + 1) * imageYScale;
      } else {
        t = imageYScale * (sp.bottom - oy);
        bo = (sp.top - oy + 1) * imageYScale;
      }
    }
    const float theta = imageAngle * 3.1415927f / 180.0f;
    const float c = std::cos(theta), s = std::sin(theta);
    b.left = x + std::min(c * l, c * r) + std::min(s * t, s * bo);
    b.right = x + std::max(c * l, c * r) + std::max(s * t, s * bo);
    b.top = y + std::min(c * t, c * bo) - std::max(s * l, s * r);
    b.bottom = y + std::max(c * t, c * bo) - std::min(s * l, s * r);
    if (g_IntegerBBoxes) {
      b.left = round(b.left);
      b.top = round(b.top);
      b.right = round(b.right) - 1;
      b.bottom = round(b.bottom) - 1;
    }
  }
  bbox = b;
  if (sp.kind == kSpritePreciseCollision) flags |= kInstPrecise;
  else flags &= ~kInstPrecise;
  flags &= ~kInstBBoxDirty;
  if (updateTree) CollisionTree_Update(this, old);
}

float CInstance::GetImageNumber() const {
  SpriteShape sp;
  return Instance_GetSpriteShape(spriteIndex, &sp) ? static_cast<float>(sp.frames) : 0.0f;
}

bool CInstance::AdvanceImage(double frameRate) {
  SpriteShape sp;
  const bool hasSprite = Instance_GetSpriteShape(spriteIndex, &sp);
  if (g_ArchiveMajorVersion >= 2 && hasSprite) {
    if (sp.speedPerFrame) {
      imageIndex += imageSpeed * sp.speed;
    } else {
      if (frameRate != 0) imageIndex += static_cast<float>(sp.speed / frameRate * imageSpeed);
    }
  } else {
    imageIndex += imageSpeed;
  }
  const float imageNumber = hasSprite ? static_cast<float>(sp.frames) : 0.0f;
  if (imageIndex >= imageNumber) {
    imageIndex -= imageNumber;
  } else if (imageIndex < 0) {
    imageIndex += imageNumber;
  } else {
    return false;
  }
  return true;
}

void Instance_Register(CInstance* inst) {
  // An archive whose counter lies below its rooms' instance ids would otherwise hand a later
  // instance an id that is already in use.
  if (inst->id > s_lastId) s_lastId = inst->id;
  const int32_t before = s_ids.Count();
  if (s_ids.Insert(inst->id, inst)) {
    if (s_ids.Count() != before) {
      if (inst->m_flags & KVOBJ_FLAG_HELD) s_heldIdMarks += !inst->idEntryHeld;
      inst->idEntryHeld = true;
    } else {
      s_idMarksStale = true;
    }   // which instance lost its entry is not known here
    return;
  }
  for (auto& [id, held] : s_unhashedIds)
    if (id == inst->id) {
      held = inst;
      return;
    }
  s_unhashedIds.emplace_back(inst->id, inst);
}

void Instance_Unregister(CInstance* inst) {
  ++s_releaseStamp;
  if (auto* e = s_ids.Find(inst->id)) {
    if (e->value == inst) {
      s_ids.Remove(inst->id);
      if (inst->m_flags & KVOBJ_FLAG_HELD) s_heldIdMarks -= inst->idEntryHeld;
      inst->idEntryHeld = false;
    }
    return;
  }
  for (size_t i = 0; i < s_unhashedIds.size(); ++i)
    if (s_unhashedIds[i].first == inst->id && s_unhashedIds[i].second == inst) {
      s_unhashedIds.erase(s_unhashedIds.begin() + static_cast<std::ptrdiff_t>(i));
      return;
    }
}

CInstance* Instance_FindById(int id) {
  if (auto* e = s_ids.Find(id)) return static_cast<CInstance*>(e->value);
  for (auto& [held, inst] : s_unhashedIds)
    if (held == id) return inst;
  return nullptr;
}

uint64_t Instance_ReleaseStamp() { return s_releaseStamp; }

void Instance_PrefetchIdEntry(int id) { HashMap_PrefetchHome(s_ids, id); }

// The lines a room's creation walk reads (flags and object index; the creation codes): the
// handlers fetch whatever else they use.
void Instance_PrefetchRecord(const CInstance* inst) {
  __builtin_prefetch(&inst->flags);
  __builtin_prefetch(&inst->creationCode);
  __builtin_prefetch(&inst->preCreateCode);
}

int Instance_NextId() { return ++s_lastId; }
void SetNextInstanceId(int id) { s_lastId = id; }
int Instance_LastId() { return s_lastId; }
size_t Instance_Count() { return static_cast<size_t>(s_ids.Count()) + s_unhashedIds.size(); }

void InstanceIdHash_DeleteAll() {
  std::vector<CInstance*> all;
  all.reserve(Instance_Count());
  s_ids.ForEach([&](CHashMapIntPtr::Element& e) { all.push_back(static_cast<CInstance*>(e.value)); });
  for (auto& [id, inst] : s_unhashedIds) all.push_back(inst);
  s_ids.FreeStorage();
  s_unhashedIds.clear();
  for (CInstance* inst : all) {
    if (g_RunRoom) {
      if (inst->flags & kInstInDeactivatedList) g_RunRoom->deactivated.Remove(inst);
      else g_RunRoom->active.Remove(inst);
    }
    Instance_Free(inst);
  }
}

static bool ChainHas(const CObject* o, int index) { return o && (o->index == index || o->IsChildOf(index)); }

CInstance* Instance_FindFirstOfObject(int index) {
  if (index >= 0 && index < 100000) {
    CInstance* found = nullptr;
    if (CObject* o = Object_FindByIndex(index)) {
      for (CInstance* i : o->recursive) {
        if (i->IsLive()) {
          found = i;
          break;
        }
      }
    }
    for (CInstance* i : g_Pending.objectChange) {
      if (i->IsLive() && ChainHas(i->object, index)) {
        found = i;
        break;
      }
    }
    for (CInstance* i : g_Pending.activation) {
      if (i->IsLive() && ChainHas(i->object, index)) return i;
    }
    if (found) return found;
  } else if (index >= 0) {
    if (CInstance* i = Instance_FindById(index)) return i;
  }
  CObject* o = Object_FindByIndex(index);
  Error_Raise("Unable to find any instance for object index '%d' name '%s'", index, o ? o->name.c_str() : "(null)");
  return nullptr;
}

void Run_RemoveInstanceReferences(CInstance* inst) {
  // An instance freed while still linked must not stay in the running room's lists.
  if (g_RunRoom) g_RunRoom->RemoveInstance(inst);
  for (std::vector<CInstance*>* queue : {&g_Pending.activation, &g_Pending.objectChange, &g_Pending.depthChange})
    if (!queue->empty()) RemoveKeepingOrder(*queue, inst);
}
