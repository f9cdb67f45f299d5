// The object base: members by variable id, prototype lookup, per-kind pools, method and weak-reference objects.
#include "Files/Code/KvObject.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <typeinfo>

#include "Files/Base/Error.h"
#include "Files/Code/Array.h"
#include "Files/Code/GC.h"
#include "Files/Code/RefString.h"
#include "Platform/MemoryManager.h"

// Keeps an object's members either in a slot array indexed by variable id or as separate value
// records in a hash map, and recycles whole objects through one free list per kind. A look-up
// tries the slots, the own map, then the prototypes' maps. Handing out a writable record sets
// KVOBJ_FLAG_MEMBERS_COUNTED, and FreeMembers uses that flag to tell whether a small map can be
// parked unread until Alloc reuses the object. On the collector thread the same FreeMembers gets a
// list, and values that thread may not release go on it for the main thread.
KvObjectNameServices g_KvObjectNames;
// While this is null, LookUpVarRef returns a property object itself instead of its getter's
// result.
void (*g_KvPropertyRead)(RValue* out, KvObjectBase* property, KvObjectBase* self) = nullptr;
KvObjectBase* (*g_KvStructPrototype)() = nullptr;

namespace {
// Linked through m_poolNext, newest first, with no lock. The collector thread builds chains of its
// own, and GC_ProcessFreeLists splices them in here once that thread is idle.
KvObjectBase* s_poolHead[OBJECT_KIND_COUNT];
int32_t s_poolCount[OBJECT_KIND_COUNT];

// Aborts instead of returning an id, because -1 already means "no such name" to the callers.
[[noreturn]] void NamesMissing() {
  std::fprintf(stderr, "object members: no variable-name services installed\n");
  std::abort();
}

// The map stores a pointer to this record, so a reference handed out stays good when the map grows
// and moves its entries. All three fields are written because a pooled record still holds what its
// last user left.
RValue* NewMemberRecord(uint32_t kind) {
  RValue* v = (RValue*)RValuePool_Alloc();
  v->v64 = 0;
  v->flags = 0;
  v->kind = kind;
  return v;
}

// Values whose release touches shared counts or engine objects.
bool NeedsMainThreadRelease(const RValue* v) {
  uint32_t k = v->kind & MASK_KIND_RVALUE;
  // A pointer counts only when flagged as owned. Numbers, booleans and plain pointers give false,
  // so the collector thread may drop them itself.
  return RValue_IsRefKind(k) || (k == VALUE_PTR && (v->flags & RVALUE_FLAG_OWNED_PTR));
}
}  // namespace

int32_t KvObject_FindOrAddName(const char* name) {
  if (!g_KvObjectNames.findOrAdd) NamesMissing();
  return g_KvObjectNames.findOrAdd(name);
}
int32_t KvObject_FindName(const char* name) {
  if (!g_KvObjectNames.find) NamesMissing();
  return g_KvObjectNames.find(name);
}
const char* KvObject_GetName(int32_t id) {
  if (!g_KvObjectNames.getName) NamesMissing();
  return g_KvObjectNames.getName(id);
}

// ---- object base ----------------------------------------------------------------------------
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(offsetof(KvObjectBase, m_poolNext) < 64 && offsetof(KvObjectBase, m_prototype) < 64 &&
                  offsetof(KvObjectBase, m_members) < 64 && offsetof(KvObjectBase, m_kind) < 64 &&
                  offsetof(KvObjectBase, m_generation) + sizeof(int32_t) <= 64,
              "the collector's free of a pooled object reads more than its first line");
static_assert(sizeof(KvObjectBase) == 128, "an instance's fields are laid out from the base's third line");
#pragma GCC diagnostic pop

// Only notes the slot count and allocates no array; Alloc makes that when asked for slots.
KvObjectBase::KvObjectBase(int32_t slotCount, uint32_t defaultKind)
    : m_slotCount((uint32_t)slotCount), m_slotCapacity((uint32_t)slotCount), m_defaultKind(defaultKind) {
  m_creationStamp = GC_CollectionNumber();
}

KvObjectBase::~KvObjectBase() {
  if (m_members) {
    int32_t seen = 0;
    // The walk ends at the last used entry, not at the end of the table: with 8 entries and
    // members at indexes 1 and 4, it stops after index 4. The records go straight to the main
    // thread's pool, so the collector thread has to run FreeOnCollectorThread first, which leaves
    // no members here.
    for (int32_t i = 0; i < m_members->m_curSize && seen < m_members->m_numUsed; ++i) {
      KvMemberMap::Element& e = m_members->m_elements[i];
      if (e.hash == 0) continue;
      ++seen;
      RValue_FreeAny((RValue*)e.value);
      RValuePool_Release(e.value, nullptr);
    }
    m_members->FreeStorage();
    delete m_members;
    m_members = nullptr;
  }
  if (m_slots) {
    // Runs to the capacity, not the count, so values in slots beyond m_slotCount are released too.
    for (uint32_t i = 0; i < m_slotCapacity; ++i) RValue_FreeAny(&m_slots[i]);
    MemFree(m_slots);
    m_slots = nullptr;
  }
  MemFree(m_weakRefs);
  m_weakRefs = nullptr;
  m_weakRefCount = 0;
  m_slotCount = m_slotCapacity = 0;
  m_prototype = nullptr;
  GC_ForgetObject(this);
}

// Overwrites without releasing, so the slot must not hold a value that needs freeing.
void KvObjectBase::PrepareMember(RValue* slot) {
  slot->v64 = 0;
  slot->flags = 0;
  slot->kind = m_defaultKind;
}

static bool IsDisposeName(int32_t id);

// Adds the member when it is missing. An id beyond the slot count falls through to the map even on
// an object with slots. Slots need no mark, since FreeMembers releases each of them whatever the
// flags say.
RValue* KvObjectBase::GetVarRefById(int32_t id) {
  if (m_slots != nullptr) {
    if (id >= 0 && (uint32_t)id < m_slotCount) return &m_slots[id];
  }
  m_flags |= KVOBJ_FLAG_MEMBERS_COUNTED;  // the caller may store anything in the record
  return GetVarRefByIdUnmarked(id);
}

// For callers that report the stored value themselves through NoteMemberStored. A counted value
// stored without that report could be left unreleased in a parked map.
RValue* KvObjectBase::GetVarRefByIdUnmarked(int32_t id) {
  if (m_slots != nullptr && id >= 0 && (uint32_t)id < m_slotCount) return &m_slots[id];
  if (m_members == nullptr) {
    m_members = new KvMemberMap();
    m_members->Init(8);
  }
  RValue** found = MemberMap_Find(m_members, id);
  if (found) return *found;
  RValue* v = NewMemberRecord(m_defaultKind);
  m_members->Insert(id, v);
  // Lets FreeMembers know from the object's flags alone that the map is larger than the 8 entries
  // it started with, without loading the map.
  if (m_members->m_curSize > 8) m_flags |= KVOBJ_FLAG_MEMBERS_GROWN;
  // Noted at insertion, when the id is at hand. TakeVarById inserts by its own path and has to
  // repeat this.
  if (IsDisposeName(id)) GC_NoteDisposeCandidate(this);
  return v;
}

// Moves the value instead of copying it: the bits and kind go over and the source becomes unset,
// so no reference count changes. An existing member keeps its own flags and a new one gets 0; the
// flags of the source are dropped.
void KvObjectBase::TakeVarById(int32_t id, RValue* value) {
  RValue* slot;
  uint32_t memberFlags = 0;
  const bool inSlots = m_slots != nullptr && id >= 0 && (uint32_t)id < m_slotCount;
  if (!inSlots && m_members != nullptr && MemberMap_Find(m_members, id) == nullptr) {
    // A new member: its record is written once, never read back.
    slot = (RValue*)RValuePool_Alloc();
    m_members->Insert(id, slot);
    if (m_members->m_curSize > 8) m_flags |= KVOBJ_FLAG_MEMBERS_GROWN;
    if (IsDisposeName(id)) GC_NoteDisposeCandidate(this);
  } else {
    slot = GetVarRefByIdUnmarked(id);
    memberFlags = slot->flags;
    RValue_FreeAny(slot);
  }
  slot->v64 = value->v64;
  slot->flags = memberFlags;
  slot->kind = value->kind;
  RValue_InitUnset(value);
  // Comes after the kind is written, because whether the map must be marked depends on the value
  // now in the record.
  NoteMemberStored(slot);
}

// Looks at the object's own members only: it neither adds a missing one nor asks the prototypes,
// and returns null instead.
RValue* KvObjectBase::FindVarRef(int32_t id) {
  if (m_slots != nullptr && id >= 0 && (uint32_t)id < m_slotCount) return &m_slots[id];
  if (m_members == nullptr) return nullptr;
  RValue** found = MemberMap_Find(m_members, id);
  if (found == nullptr) return nullptr;
  m_flags |= KVOBJ_FLAG_MEMBERS_COUNTED;  // the caller may store anything in the record
  return *found;
}

// For reading only. Storing a string or array through this pointer would leave the map unmarked,
// and FreeMembers could then park it without releasing that value.
RValue* KvObjectBase::FindVarRefUnmarked(int32_t id) {
  if (m_slots != nullptr && id >= 0 && (uint32_t)id < m_slotCount) return &m_slots[id];
  if (m_members == nullptr) return nullptr;
  RValue** found = MemberMap_Find(m_members, id);
  return found ? *found : nullptr;
}

RValue* KvObjectBase::GetVarRef(int32_t id) { return LookUpVarRef(id, true); }

// Never returns null: a name found neither here nor on a prototype is added to this object with
// the default kind. With mark false the caller promises only to read.
RValue* KvObjectBase::LookUpVarRef(int32_t id, bool mark) {
  RValue* v = nullptr;
  if (m_slots != nullptr && id >= 0 && (uint32_t)id < m_slotCount) {
    v = &m_slots[id];
  } else {
    if (m_members == nullptr) {
      m_members = new KvMemberMap();
      m_members->Init(8);
    }
    // The record found is handed out: its holder's map is marked as for any handout.
    RValue** found = MemberMap_Find(m_members, id);
    if (found) {
      v = *found;
      if (mark) m_flags |= KVOBJ_FLAG_MEMBERS_COUNTED;
    }
    // The nearest holder wins, and its own record is returned, not a copy. If only the second
    // prototype has the member, a write through the result changes it for every object that
    // inherits from that prototype. Prototypes are searched in their maps, not in their slots.
    for (KvObjectBase* p = m_prototype; v == nullptr && p != nullptr; p = p->m_prototype) {
      if (p->m_members == nullptr) continue;
      RValue** hit = MemberMap_Find(p->m_members, id);
      if (hit) {
        v = *hit;
        if (mark) p->m_flags |= KVOBJ_FLAG_MEMBERS_COUNTED;
      }
    }
    if (v == nullptr) v = mark ? GetVarRefById(id) : GetVarRefByIdUnmarked(id);
  }
  if ((v->kind & MASK_KIND_RVALUE) == VALUE_OBJECT && v->pObj != nullptr &&
      v->pObj->m_kind == OBJECT_KIND_PROPERTY && g_KvPropertyRead != nullptr) {
    // Property objects read as their getter's result; the scratch value lives in the arena.
    static thread_local RValue scratch[8];
    static thread_local int next = 0;
    // Eight results per thread stay valid at once. The ninth read takes index 8 & 7 = 0 and
    // overwrites the first, so a caller must copy a result it wants to keep across further
    // property reads.
    RValue* out = &scratch[next++ & 7];
    RValue_FreeAny(out);
    RValue_InitUnset(out);
    // The getter receives the object that was asked, not the prototype holding the property, so an
    // inherited property works on the right instance.
    g_KvPropertyRead(out, v->pObj, this);
    return out;
  }
  return v;
}

RValue* KvObjectBase::GetOwnVarRef(int32_t id) { return GetVarRefById(id); }

RValue* KvObjectBase::GetOrAddMember(const char* name) { return GetVarRefById(KvObject_FindOrAddName(name)); }
RValue* KvObjectBase::AddRecord(const char* name) { return GetVarRefByIdUnmarked(KvObject_FindOrAddName(name)); }

// Null means that the name is unknown to the tables. A known name this object lacks is added by
// GetVarRefById, so use HasMember for a test without side effects.
RValue* KvObjectBase::FindMember(const char* name) {
  int32_t id = KvObject_FindName(name);
  if (id == -1) return nullptr;
  return GetVarRefById(id);
}

// Tests the own map only, leaving out slots and prototypes. A record whose value is unset counts
// as absent, so a member merely created by a look-up with that default kind does not show.
bool KvObjectBase::HasMember(const char* name) {
  if (m_members == nullptr) return false;
  int32_t id = KvObject_FindName(name);
  if (id == -1) return false;
  RValue** found = MemberMap_Find(m_members, id);
  return found && ((*found)->kind & MASK_KIND_RVALUE) != VALUE_UNSET;
}

// The adders know what they store: the map is marked only for a counted value.
#define KV_ADD_MEMBER(body)                         \
  if (!IsExtensible()) return;                      \
  RValue* slot = AddRecord(name);                   \
  RValue_FreeAny(slot);                             \
  body;                                             \
  slot->flags = memberFlags;                        \
  NoteMemberStored(slot);

// Like the other adders, does nothing on an object that is not extensible, even when the member
// already exists. The old value is released first, and the flags are written after the new value
// so that the caller's flags are the ones that stay.
void KvObjectBase::AddString(const char* name, const char* text, uint32_t memberFlags) {
  KV_ADD_MEMBER(RValue_InitString(slot, text));
}
void KvObjectBase::AddValue(const char* name, const RValue* value, uint32_t memberFlags) {
  if (!IsExtensible()) return;
  RValue* slot = AddRecord(name);
  // The value is already in place, and releasing the slot would destroy it, so only the flags
  // change.
  if (slot == value) { slot->flags = memberFlags; NoteMemberStored(slot); return; }
  RValue keep;
  RValue_CopyTo(&keep, value);  // the source may live in the slot's own payload chain
  RValue_FreeAny(slot);
  // Keeps this object reachable while the copy runs.
  GC_PushRoot(this);
  RValue_CopyTo(slot, &keep);
  GC_PopRoots(1);
  RValue_FreeIfRef(&keep);
  GC_WriteBarrierValue(this, slot);  // structs, methods, accessors and arrays alike
  slot->flags = memberFlags;
  NoteMemberStored(slot);
}
// Stored as a double, so integers beyond 2^53 may be rounded: 9007199254740993 becomes
// 9007199254740992. AddInt64 keeps all 64 bits.
void KvObjectBase::AddInt(const char* name, int64_t n, uint32_t memberFlags) {
  KV_ADD_MEMBER((slot->kind = VALUE_REAL, slot->val = (double)n));
}
void KvObjectBase::AddReal(const char* name, double d, uint32_t memberFlags) {
  KV_ADD_MEMBER((slot->kind = VALUE_REAL, slot->val = d));
}
void KvObjectBase::AddObject(const char* name, KvObjectBase* obj, uint32_t memberFlags) {
  KV_ADD_MEMBER((slot->kind = VALUE_OBJECT, slot->pObj = obj, GC_WriteBarrier(this, obj)));
}
// The flags come from the caller alone, so the pointer is released with the member only if
// memberFlags contains RVALUE_FLAG_OWNED_PTR.
void KvObjectBase::AddPtr(const char* name, void* p, uint32_t memberFlags) {
  KV_ADD_MEMBER((slot->kind = VALUE_PTR, slot->ptr = p));
}
void KvObjectBase::AddInt64(const char* name, int64_t n, uint32_t memberFlags) {
  KV_ADD_MEMBER((slot->kind = VALUE_INT64, slot->v64 = n));
}
void KvObjectBase::AddBool(const char* name, bool b, uint32_t memberFlags) {
  KV_ADD_MEMBER((slot->kind = VALUE_BOOL, slot->val = b ? 1.0 : 0.0));
}
#undef KV_ADD_MEMBER

// The target lists its reference objects so that its own ClearWeakRefs can null their m_target.
// Mark follows this list from the target, which is why the write barrier runs from target to ref.
void KvObjectBase::AddWeakRef(KvObjectBase* target, CWeakRef* ref) {
  target->m_weakRefs = (CWeakRef**)MemReAlloc(target->m_weakRefs, sizeof(CWeakRef*) * (target->m_weakRefCount + 1));
  target->m_weakRefs[target->m_weakRefCount++] = ref;
  GC_NoteWeakTarget(target);  // its weak references are cleared on the main thread
  GC_WriteBarrier(target, ref);
}

void KvObjectBase::Mark(uint32_t* bitmap, int32_t bits) {
  if (!GC_MarkBegin(this, bitmap, bits)) return;
  if (m_prototype) GC_MarkObject(m_prototype, false);
  if (m_members) GC_MarkMembers(this);
  if (m_slots)
    for (uint32_t i = 0; i < m_slotCount; ++i) GC_MarkValue(&m_slots[i]);
  for (uint32_t i = 0; i < m_weakRefCount; ++i) GC_MarkObject((KvObjectBase*)m_weakRefs[i], false);
}

void KvObjectBase::MarkSelf(uint32_t* bitmap, int32_t bits) { GC_MarkBegin(this, bitmap, bits); }

// Follows the prototype and the map members that directly hold an object or accessor; other kinds
// of value, slots and weak references are left to Mark.
void KvObjectBase::MarkChildren() {
  if (m_prototype) GC_MarkObject(m_prototype, false);
  if (m_members) {
    int32_t seen = 0;
    for (int32_t i = 0; i < m_members->m_curSize && seen < m_members->m_numUsed; ++i) {
      const KvMemberMap::Element& e = m_members->m_elements[i];
      if (e.hash == 0) continue;
      ++seen;
      const RValue* v = (const RValue*)e.value;
      uint32_t k = v->kind & MASK_KIND_RVALUE;
      if ((k == VALUE_OBJECT || k == VALUE_ACCESSOR) && v->pObj) GC_MarkObject(v->pObj, false);
    }
  }
}

void KvObjectBase::Free(bool keepSmallMap) {
  ClearWeakRefs();
  FreeMembers(keepSmallMap, nullptr);
}

// Does not touch weak references, since clearing them writes into other objects. The non-null list
// is what makes FreeMembers defer releases to the main thread.
void KvObjectBase::FreeOnCollectorThread(bool keepSmallMap, GCFreeList* list) { FreeMembers(keepSmallMap, list); }

void KvObjectBase::ClearWeakRefs() {
  // No array, no references (AddWeakRef makes it with the first): the count, on the second
  // line, is left unread.
  if (m_weakRefs == nullptr) return;
  for (uint32_t i = 0; i < m_weakRefCount; ++i)
    if (m_weakRefs[i]) m_weakRefs[i]->m_target = nullptr;
  MemFree(m_weakRefs);  // the allocator's lock is shared with the collector thread
  m_weakRefs = nullptr;
  m_weakRefCount = 0;
}

// The dispose pass asks for every dead object; the ids are looked up once per run.
static int32_t s_disposeId = -1, s_plainDisposeId = -1;
// Ids of the two dispose names for member insertion (-1: not known yet). The collector
// refreshes them once a step, so that insertion costs two compares.
static int32_t s_memberDisposeId = -1, s_memberPlainDisposeId = -1;
// The tables' change count at the last look-up that left a name unknown, and whose it was.
static uint64_t s_namesSeen = 0;
static uint64_t (*s_namesSeenOf)() = nullptr;
// Needed when the name tables are replaced, since an id from the old tables could belong to
// another name in the new ones. Clearing s_namesSeenOf forces the next refresh to look again even
// if the change count happens to match.
void KvObject_ForgetCachedNames() {
  s_disposeId = s_plainDisposeId = s_memberDisposeId = s_memberPlainDisposeId = -1;
  s_namesSeenOf = nullptr;
}

// True only when this call learned at least one of the two ids. An id already known is not looked
// up again, and a source without a change counter is asked on every call while a name is missing.
bool KvObject_RefreshDisposeNames() {
  if (g_KvObjectNames.find == nullptr) return false;
  if (s_memberDisposeId >= 0 && s_memberPlainDisposeId >= 0) return false;
  // Hashing two names every step is wasted while no name was added since the last try.
  uint64_t (*changes)() = g_KvObjectNames.changes;
  if (changes != nullptr) {
    uint64_t now = changes();
    if (changes == s_namesSeenOf && now == s_namesSeen) return false;
    s_namesSeen = now;
    s_namesSeenOf = changes;
  }
  bool found = false;
  if (s_memberDisposeId < 0 && (s_memberDisposeId = g_KvObjectNames.find("@@Dispose@@")) >= 0) found = true;
  if (s_memberPlainDisposeId < 0 && (s_memberPlainDisposeId = g_KvObjectNames.find("dispose")) >= 0) found = true;
  return found;
}

static bool IsDisposeName(int32_t id) {
  // The tests for >= 0 keep an unknown name, held as -1, from matching an id of -1.
  return (s_memberDisposeId >= 0 && id == s_memberDisposeId) || (s_memberPlainDisposeId >= 0 && id == s_memberPlainDisposeId);
}

// "@@Dispose@@" goes first and may be any object; "dispose" counts only on a struct without slots
// and only if it is a method. The unmarked look-up keeps the search from setting the flag that
// would rule out parking the map.
RValue* KvObjectBase::FindDispose() {
  if (!GC_ScriptsMayRun()) return nullptr;
  if (s_disposeId < 0) s_disposeId = KvObject_FindName("@@Dispose@@");
  RValue* v = s_disposeId < 0 ? nullptr : FindVarRefUnmarked(s_disposeId);
  if (v && (v->kind & MASK_KIND_RVALUE) == VALUE_OBJECT && v->pObj) return v;
  // A plain struct's own "dispose" method runs in the same pass, never during the sweep.
  if (m_kind == OBJECT_KIND_STRUCT && m_slots == nullptr) {
    if (s_plainDisposeId < 0) s_plainDisposeId = KvObject_FindName("dispose");
    v = s_plainDisposeId < 0 ? nullptr : FindVarRefUnmarked(s_plainDisposeId);
    if (v && (v->kind & MASK_KIND_RVALUE) == VALUE_OBJECT && v->pObj && v->pObj->IsMethod()) return v;
  }
  return nullptr;
}

// With no list, or for a value without shared state, the release happens here. Otherwise the value
// goes on the list and GC_ProcessFreeLists releases it. recordToo says that v is a pool record to
// give back, not a slot or field inside the object.
void KvObjectBase::ReleaseMemberValue(RValue* v, GCFreeList* list, bool recordToo) {
  if (list != nullptr && NeedsMainThreadRelease(v)) {
    if (recordToo) {
      list->Append(v, GC_RECORD_RELEASE_POOL);
    } else {
      // A slot of the object's own array: the value moves to a record of its own.
      RValue* copy = (RValue*)MemAllocNoClear(sizeof(RValue));
      *copy = *v;
      // The copy is needed because the slot array or object around v is freed before the main
      // thread reads the list. v is then cleared so that a later destructor does not release the
      // same value again.
      list->Append(copy, GC_RECORD_RELEASE_HEAP);
      v->v64 = 0; v->flags = 0; v->kind = VALUE_UNDEFINED;
    }
    return;
  }
  RValue_FreeAny(v);
  v->v64 = 0;
  v->flags = 0;
  v->kind = VALUE_UNDEFINED;
  if (!recordToo) return;
  // The collector thread gathers bare records on its own list; the main thread splices it.
  RValuePool_Release(v, list ? &list->records : nullptr);
}

// A null list means that the main thread is freeing. keepSmallMap lets a pooled object keep its
// map, which spares the next user an allocation.
void KvObjectBase::FreeMembers(bool keepSmallMap, GCFreeList* list) {
  if (m_slots) {
    for (uint32_t i = 0; i < m_slotCapacity; ++i) ReleaseMemberValue(&m_slots[i], list, false);
    MemFree(m_slots);
    m_slots = nullptr;
    m_slotCount = m_slotCapacity = 0;
  }
  if (m_members && keepSmallMap && list == nullptr &&
      !(m_flags & (KVOBJ_FLAG_MEMBERS_COUNTED | KVOBJ_FLAG_MEMBERS_GROWN))) {
    // A small map with nothing in it to release: the entries and their records stay for the
    // taker, which empties the map (EmptyLeftMembers) on lines it loads anyway; the map is
    // not read here. The object is in no table and no list but its pool's until then, and
    // the records count as free (CountLeftRecords).
    m_flags |= KVOBJ_FLAG_MEMBERS_LEFT;
    m_prototype = nullptr;
    return;
  }
  if (m_members) {
    // A kept map is emptied entry by entry as its members go: every reader tells an empty
    // entry by its hash alone, and clearing the whole table wrote the lines past the last
    // member, which the walk never loads.
    const bool keep = keepSmallMap && m_members->m_curSize <= 8;
    int32_t seen = 0;
    for (int32_t i = 0; i < m_members->m_curSize && seen < m_members->m_numUsed; ++i) {
      KvMemberMap::Element& e = m_members->m_elements[i];
      if (e.hash == 0) continue;
      ++seen;
      ReleaseMemberValue((RValue*)e.value, list, true);
      e.value = nullptr;
      // A kept entry must read as empty to the next user's look-ups; a table about to be freed
      // needs no such write.
      if (keep) e.hash = 0;
    }
    if (keep) {
      m_members->m_numUsed = 0;
    } else {
      m_members->FreeStorage();
      delete m_members;
      m_members = nullptr;
    }
  }
  m_flags &= ~(KVOBJ_FLAG_MEMBERS_COUNTED | KVOBJ_FLAG_MEMBERS_GROWN);
  m_prototype = nullptr;
}

// Overwriting the values is enough: a map is parked only while KVOBJ_FLAG_MEMBERS_COUNTED is
// clear, so none of them needs a release. The records themselves go back to the pool here.
void KvObjectBase::EmptyLeftMembers() {
  KvMemberMap* m = m_members;
  const int32_t n = m->m_numUsed;
  int32_t seen = 0;
  for (int32_t i = 0; i < m->m_curSize && seen < n; ++i) {
    KvMemberMap::Element& e = m->m_elements[i];
    if (e.hash == 0) continue;
    ++seen;
    RValue* v = (RValue*)e.value;
    v->v64 = 0;
    v->flags = 0;
    v->kind = VALUE_UNDEFINED;
    RValuePool_Release(v, nullptr);
    e.value = nullptr;
    e.hash = 0;
  }
  m->m_numUsed = 0;
  m_flags &= ~KVOBJ_FLAG_MEMBERS_LEFT;
}

// The records pooled objects' left maps hold, for the value pool's free count.
static int64_t CountLeftRecords() {
  // Two pooled objects with parked maps of 3 and 2 members add 5. The sum is found by walking the
  // pools, so parking a map needs no counter update.
  int64_t n = 0;
  for (int32_t k = 0; k < OBJECT_KIND_COUNT; ++k)
    for (const KvObjectBase* o = s_poolHead[k]; o != nullptr; o = o->m_poolNext)
      if (o->m_flags & KVOBJ_FLAG_MEMBERS_LEFT) n += o->m_members->m_numUsed;
  return n;
}
// Registers the counter during static initialization; the comma expression only gives the variable
// a value.
[[maybe_unused]] static const bool s_leftRecordsCounted = (RValuePool_SetParkedCounter(CountLeftRecords), true);

static bool IsPooledKind(int32_t k) {
  return k == OBJECT_KIND_STRUCT || k == OBJECT_KIND_ACCESSOR || k == OBJECT_KIND_PROPERTY;
}

KvObjectBase* KvObjectBase::Alloc(int32_t n, uint32_t defaultKind, int32_t kind, bool withSlots) {
  KvObjectBase* obj = nullptr;
  if (kind >= 0 && kind < OBJECT_KIND_COUNT && s_poolHead[kind] != nullptr) {
    obj = s_poolHead[kind];
    s_poolHead[kind] = obj->m_poolNext;
    --s_poolCount[kind];
    // Must come before the flags are overwritten below, or the previous object's members would
    // show up on the new one.
    if (obj->m_flags & KVOBJ_FLAG_MEMBERS_LEFT) obj->EmptyLeftMembers();
    if (obj->m_slotCapacity < (uint32_t)n) {
      obj->m_slotCapacity = (uint32_t)n;
      if (withSlots) {
        obj->m_slots = (RValue*)MemReAlloc(obj->m_slots, sizeof(RValue) * (size_t)n);
      }
    }
    obj->m_slotCount = (uint32_t)n;
    obj->m_defaultKind = defaultKind;
    obj->m_kind = kind;
    obj->m_poolNext = nullptr;
    obj->m_prototype = nullptr;
    obj->m_className = nullptr;  // the collector thread's free leaves it (see ThreadFreeBatch)
    if (obj->m_slots && defaultKind != VALUE_UNDEFINED)
      for (int32_t i = 0; i < n; ++i) obj->PrepareMember(&obj->m_slots[i]);
  } else {
    obj = new KvObjectBase(n, defaultKind);
    obj->m_kind = kind;
  }
  if (withSlots && obj->m_slots == nullptr && n > 0) {
    obj->m_slots = (RValue*)MemAlloc(sizeof(RValue) * (size_t)n);
    obj->m_slotCapacity = (uint32_t)n;
    for (int32_t i = 0; i < n; ++i) {
      obj->m_slots[i].v64 = 0;
      obj->m_slots[i].flags = 0;
      obj->m_slots[i].kind = defaultKind == VALUE_UNDEFINED ? VALUE_UNDEFINED : defaultKind;
    }
  }
  GC_NoteNewObject(obj);
  GC_NotePlainObject(obj);  // an exact KvObjectBase: its freeing touches only its own memory
  if (obj->m_slots) GC_NoteDisposeCandidate(obj);  // a dispose method may sit in a slot
  // Drops the map flags of the previous life. Nothing is lost by it: a map that came through the
  // pool is empty by now and has at most 8 entries.
  obj->m_flags = KVOBJ_FLAG_EXTENSIBLE;
  return obj;
}

// m_kind indexes the pool unchecked, so it must be a valid kind, and the object must already have
// been through Free.
void ObjectPool_Push(KvObjectBase* obj) {
  int32_t k = obj->m_kind;
  obj->m_poolNext = s_poolHead[k];
  s_poolHead[k] = obj;
  ++s_poolCount[k];
}

// Splices the whole chain in constant time: X, Y pushed onto A, B gives X, Y, A, B. The chain must
// be linked from head to tail and count must match its length, as the pool's total is never
// recounted.
void ObjectPool_PushList(int32_t kind, KvObjectBase* head, KvObjectBase* tail, int32_t count) {
  tail->m_poolNext = s_poolHead[kind];
  s_poolHead[kind] = head;
  s_poolCount[kind] += count;
}

int32_t ObjectPool_Count(int32_t kind) { return s_poolCount[kind]; }

// False for a bad kind or an empty pool. Deleting the object also returns the records of a parked
// map, through the destructor.
bool ObjectPool_ReleaseOne(int32_t kind) {
  if (kind < 0 || kind >= OBJECT_KIND_COUNT) return false;
  KvObjectBase* o = s_poolHead[kind];
  if (o == nullptr) return false;
  s_poolHead[kind] = o->m_poolNext;
  --s_poolCount[kind];
  delete o;
  return true;
}

void ObjectPool_ReleaseAll() {
  for (int32_t k = 0; k < OBJECT_KIND_COUNT; ++k) {
    while (s_poolHead[k]) {
      KvObjectBase* o = s_poolHead[k];
      s_poolHead[k] = o->m_poolNext;
      delete o;
    }
    s_poolCount[k] = 0;
  }
}

// The exact type matters as well as the kind: Alloc hands pooled memory out as a plain
// KvObjectBase, so a subclass object with one of these kinds must not enter a pool.
bool KvObject_IsPlainPooled(KvObjectBase* obj) {
  return IsPooledKind(obj->m_kind) && typeid(*obj) == typeid(KvObjectBase);
}

void KvObjectBase::FreeByCollector(KvObjectBase* obj, bool keepSmallMap) {
  // A method object is never pooled, so its members are left to the destructor.
  if (obj->m_kind == OBJECT_KIND_METHOD) {
    if (obj->m_gcSlot >= 0) GC_ReleaseObjectSlot(obj);
    obj->ClearWeakRefs();
    delete obj;
    return;
  }
  const bool pooled = KvObject_IsPlainPooled(obj);
  if (obj->m_gcSlot >= 0) GC_ReleaseObjectSlot(obj);
  obj->m_generation = 0;
  obj->DetachFromEngine();
  // A pooled object's free keeps to its first line: its taker (Alloc) resets the class name.
  if (!pooled) obj->m_className = nullptr;
  obj->m_prototype = nullptr;
  // FreeMembers reads what the map held.
  obj->m_flags = KVOBJ_FLAG_EXTENSIBLE | (obj->m_flags & (KVOBJ_FLAG_MEMBERS_COUNTED | KVOBJ_FLAG_MEMBERS_GROWN));
  if (pooled) {
    obj->Free(keepSmallMap);
    ObjectPool_Push(obj);
  } else if (typeid(*obj) == typeid(KvObjectBase)) {
    obj->Free(keepSmallMap);
    delete obj;
  } else {
    // The object is gone after this call, so nothing may read it afterwards.
    obj->Free(keepSmallMap);  // subclasses delete themselves
  }
}

// ---- method objects --------------------------------------------------------------------------
extern KvObjectBase* (*g_KvMethodPrototype)();
KvObjectBase* (*g_KvMethodPrototype)() = nullptr;

CScriptRef::CScriptRef() {
  // Both values are set before GC_NoteNewObject makes the object known to the collector, so
  // marking never meets uninitialized fields.
  RValue_InitUnset(&m_scope);
  RValue_InitUnset(&m_boundSelf);
  m_kind = OBJECT_KIND_METHOD;
  GC_NoteNewObject(this);
  if (g_KvMethodPrototype) m_prototype = g_KvMethodPrototype();
}

CScriptRef::~CScriptRef() {
  RValue_FreeAny(&m_scope);
  RValue_FreeAny(&m_boundSelf);
}

void CScriptRef::Mark(uint32_t* bitmap, int32_t bits) {
  if (m_markStamp == GC_CollectionNumber()) return;
  uint32_t before = m_markStamp;
  KvObjectBase::Mark(bitmap, bits);
  // The base Mark returns nothing, so a changed stamp is the sign that it accepted the object. If
  // the stamp is unchanged, the extra references are not followed. The container and the proxy use
  // the same test.
  if (m_markStamp == before) return;
  GC_MarkValue(&m_scope);
  GC_MarkValue(&m_boundSelf);
  if (m_constructPrototype) GC_MarkObject(m_constructPrototype, false);
}

void CScriptRef::Free(bool keepSmallMap) {
  ClearWeakRefs();
  FreeMembers(keepSmallMap, nullptr);
  delete this;
}

void CScriptRef::FreeOnCollectorThread(bool keepSmallMap, GCFreeList* list) {
  FreeMembers(keepSmallMap, list);
  // Both fields must be emptied before the delete, because the destructor would otherwise release
  // them on the collector thread. What ReleaseMemberValue leaves behind is undefined, which costs
  // the destructor nothing.
  ReleaseMemberValue(&m_scope, list, false);
  ReleaseMemberValue(&m_boundSelf, list, false);
  delete this;
}

// ---- weak references --------------------------------------------------------------------------
namespace {
// Yields the target while it lives and undefined afterwards. The cast is unchecked, so self must
// be a CWeakRef.
void WeakRefGetter(RValue& result, KvObjectBase* self, KvObjectBase*, int, RValue*) {
  CWeakRef* ref = static_cast<CWeakRef*>(self);
  RValue_FreeAny(&result);
  result.flags = 0;
  // A target the running sweep has found unreachable is as good as freed.
  if (ref->m_target && !GC_IsCondemned(ref->m_target)) {
    result.kind = VALUE_OBJECT;
    result.pObj = ref->m_target;
  } else {
    result.kind = VALUE_UNDEFINED;
    result.v64 = 0;
  }
}
}  // namespace

extern KvObjectBase* (*g_KvCreateProperty)(KvObjectBase* target, BuiltinFunction getter, BuiltinFunction setter);
KvObjectBase* (*g_KvCreateProperty)(KvObjectBase*, BuiltinFunction, BuiltinFunction) = nullptr;

CWeakRef::CWeakRef(KvObjectBase* target) : m_target(target) {
  m_kind = OBJECT_KIND_WEAKREF;
  GC_NoteNewObject(this);
  if (g_KvStructPrototype) {
    m_prototype = g_KvStructPrototype();
    GC_WriteBarrier(this, m_prototype);
  }
  m_className = "WeakRef";
  if (g_KvCreateProperty) {
    KvObjectBase* prop = g_KvCreateProperty(nullptr, WeakRefGetter, nullptr);
    // "ref" is a property, not a stored object, so each read runs the getter and sees the target's
    // present state.
    AddObject("ref", prop, 0);
  }
  if (target) AddWeakRef(target, this);
}

// Unlinks in both directions: first this reference from its target's list, then the references
// that point at this object. Without the first step the target would later write to freed memory
// when it clears its list.
void CWeakRef::ClearWeakRefs() {
  if (m_target) {
    KvObjectBase* t = m_target;
    for (uint32_t i = 0; i < t->m_weakRefCount; ++i) {
      if (t->m_weakRefs[i] == this) {
        // The last entry fills the gap, so order is not kept: removing A from A, B, C leaves C, B.
        t->m_weakRefs[i] = t->m_weakRefs[t->m_weakRefCount - 1];
        --t->m_weakRefCount;
        break;
      }
    }
    m_target = nullptr;
  }
  KvObjectBase::ClearWeakRefs();
}

void CWeakRef::Free(bool keepSmallMap) {
  ClearWeakRefs();
  FreeMembers(keepSmallMap, nullptr);
  delete this;
}

// Leaves the target's list alone, because that list belongs to another object and is changed on
// the main thread.
void CWeakRef::FreeOnCollectorThread(bool keepSmallMap, GCFreeList* list) {
  FreeMembers(keepSmallMap, list);
  delete this;
}

// ---- containers and proxies ----------------------------------------------------------------
GCObjectContainer::GCObjectContainer() {
  m_kind = OBJECT_KIND_CONTAINER;
  // The set has to be ready before the collector learns of the object, since Mark walks it.
  m_set.Init(8);
  GC_NoteNewObject(this);
}

GCObjectContainer::~GCObjectContainer() { m_set.FreeStorage(); }

void GCObjectContainer::Mark(uint32_t* bitmap, int32_t bits) {
  if (m_markStamp == GC_CollectionNumber()) return;
  uint32_t before = m_markStamp;
  KvObjectBase::Mark(bitmap, bits);
  if (m_markStamp == before) return;
  ObjectSet_ForEach(m_set, [](KvObjectBase* o) { GC_MarkObject(o, false); });
}

void GCObjectContainer::Free(bool keepSmallMap) {
  ClearWeakRefs();
  FreeMembers(keepSmallMap, nullptr);
  delete this;
}

void GCObjectContainer::FreeOnCollectorThread(bool keepSmallMap, GCFreeList* list) {
  FreeMembers(keepSmallMap, list);
  delete this;
}

void GCObjectContainer::Add(KvObjectBase* obj) {
  ObjectSet_Insert(m_set, obj);
  // Tells the collector about the new edge from container to object, which a container marked
  // earlier would not be walked for again.
  GC_WriteBarrier(this, obj);
}

void GCObjectContainer::Remove(KvObjectBase* obj) {
  m_set.Remove(obj);
  // Shrinks when less than a quarter is in use: of 64 entries, 15 used gives 60 < 64 and shrinks,
  // while 16 used does not.
  if (m_set.m_numUsed * 4 < m_set.m_curSize) m_set.Shrink(8);
}

KvGCProxy::KvGCProxy() {
  m_kind = OBJECT_KIND_CONTAINER;
  GC_NoteNewObject(this);
}

void KvGCProxy::Mark(uint32_t* bitmap, int32_t bits) {
  if (m_markStamp == GC_CollectionNumber()) return;
  uint32_t before = m_markStamp;
  KvObjectBase::Mark(bitmap, bits);
  // MarkReferences supplies the references the base class does not know of, and runs only when
  // this call marked the proxy.
  if (m_markStamp != before) MarkReferences();
}

void KvGCProxy::Free(bool keepSmallMap) {
  ClearWeakRefs();
  FreeMembers(keepSmallMap, nullptr);
  delete this;
}

void KvGCProxy::FreeOnCollectorThread(bool keepSmallMap, GCFreeList* list) {
  FreeMembers(keepSmallMap, list);
  delete this;
}
