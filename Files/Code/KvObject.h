// The base of every garbage-collected, script-visible object: members by variable id
// (a fixed slot array or a member map), a prototype chain, a class name, the property
// hooks of the object model, the weak references that point at it, and the collector's
// bookkeeping. Also the small classes built on it: method objects (CScriptRef), weak
// references (CWeakRef), object containers (GCObjectContainer) and engine-object proxies.
#pragma once
#include <cstdint>
#include <cstring>

#include "Files/Code/Code_Compiled.h"
#include "Files/Code/RValue.h"
#include "Platform/Hash.h"

class KvObjectBase;
class CWeakRef;
struct GCFreeList;

enum : int32_t {
  OBJECT_KIND_STRUCT = 0,
  OBJECT_KIND_INSTANCE = 1,
  OBJECT_KIND_ACCESSOR = 2,
  OBJECT_KIND_METHOD = 3,
  OBJECT_KIND_PROPERTY = 4,
  OBJECT_KIND_ARRAY = 5,
  OBJECT_KIND_WEAKREF = 6,
  OBJECT_KIND_CONTAINER = 7,
  OBJECT_KIND_SEQUENCE = 8,
  OBJECT_KIND_NINESLICE = 20,
  OBJECT_KIND_FILTERHOST = 21,
  OBJECT_KIND_EFFECTINSTANCE = 22,
  OBJECT_KIND_SKELETONSKIN = 23,
  OBJECT_KIND_AUDIOBUS = 24,
  OBJECT_KIND_AUDIOEFFECT = 25,
  OBJECT_KIND_COUNT = 26,
};

enum : uint32_t {
  KVOBJ_FLAG_EXTENSIBLE = 1,
  KVOBJ_FLAG_DISPOSED = 2,
  KVOBJ_FLAG_CONSTRUCTOR = 4,
  KVOBJ_FLAG_QUEUED = 0x10,
  KVOBJ_FLAG_REMEMBERED = 0x20,
  KVOBJ_FLAG_DROPPING = 0x40,  // leaving with many others at once (GC_DropRootObjects)
  KVOBJ_FLAG_HELD = 0x80,      // a root through engine lists (g_GCHeldRoots), not the root container
  KVOBJ_FLAG_MEMBER_WALK = 0x100,  // its members are being marked over several slices
  // Its member map may hold a value whose release does something (a reference or an owned
  // pointer). Set by every path that may store one there, or that hands a member's record
  // out to be written; cleared only when the map is emptied. Without it, the collector's
  // free of a pooled object has nothing to release and leaves the map to the taker.
  KVOBJ_FLAG_MEMBERS_COUNTED = 0x200,
  // A pooled object whose kept map still holds its last user's members (none counted): the
  // taker (Alloc) empties it before anything can see it.
  KVOBJ_FLAG_MEMBERS_LEFT = 0x400,
  // Its member map grew past the 8 entries a pooled object keeps (set on the insertion that
  // grew it, cleared when the map is freed): the free must look at it.
  KVOBJ_FLAG_MEMBERS_GROWN = 0x800,
};

// Member flags carried in a member value's flags word.
enum : uint32_t { MEMBER_ENUMERABLE = 1, MEMBER_CONFIGURABLE = 2, MEMBER_WRITABLE = 4, MEMBER_ALL = 7 };

// Property hooks of the object model (Script_Object.h gives the defaults).
using KvGetHook = void (*)(KvObjectBase* obj, RValue* out, const char* name);
using KvDeleteHook = void (*)(KvObjectBase* obj, RValue* result, const char* name, bool strict);
using KvDefineHook = int (*)(KvObjectBase* obj, const char* name, RValue* value, bool strict);

// Members by variable id: a robin-hood map from id to the member's value record.
//
// The collector walks a large map over several steps. While its walk is paused the map is
// flagged, and a change that moves entries (an insertion or removal shifts a run of them,
// a new table moves all) is reported to the collector before it happens: an entry moved
// below the walk's cursor would otherwise never be marked. Every change goes through the
// calls below; the private base keeps other code from changing the table behind them.
class KvMemberMap;
enum class MemberMapChange : uint8_t { Insert, Remove, Relaid, Gone };
void GC_MemberMapChanging(KvMemberMap* map, int32_t key, MemberMapChange change);

class KvMemberMap : private CHashMapIntPtr {
  using Base = CHashMapIntPtr;

 public:
  using Base::Element;
  using Base::m_curMask;
  using Base::m_curSize;
  using Base::m_elements;
  using Base::m_growThreshold;
  using Base::m_numUsed;
  using Base::Capacity;
  using Base::Count;
  using Base::EntryAt;
  using Base::Find;
  using Base::FindIndex;
  using Base::ForEach;
  using Base::IsUsed;
  using Base::ProbeDistance;
  using Base::StoredHash;
  using Base::ThresholdFor;

  KvMemberMap() = default;
  ~KvMemberMap() {
    if (m_walkPaused) GC_MemberMapChanging(this, 0, MemberMapChange::Gone);
  }
  bool Init(int32_t capacity) {
    if (m_walkPaused) GC_MemberMapChanging(this, 0, MemberMapChange::Relaid);
    return Base::Init(capacity);
  }
  void FreeStorage() {
    if (m_walkPaused) GC_MemberMapChanging(this, 0, MemberMapChange::Relaid);
    Base::FreeStorage();
  }
  bool Insert(int32_t key, void* value) {
    if (m_walkPaused) GC_MemberMapChanging(this, key, MemberMapChange::Insert);
    return Base::Insert(key, value);
  }
  bool Remove(int32_t key) {
    if (m_walkPaused) GC_MemberMapChanging(this, key, MemberMapChange::Remove);
    return Base::Remove(key);
  }
  bool Shrink(int32_t minimum) {
    if (m_walkPaused) GC_MemberMapChanging(this, 0, MemberMapChange::Relaid);
    return Base::Shrink(minimum);
  }

  bool m_walkPaused = false;  // set and cleared by the collector only
};
// Object sets (remembered sets, containers): key and value are the same object.
using KvObjectSet = CHashMapObjectSet;

inline RValue** MemberMap_Find(KvMemberMap* m, int32_t id) {
  KvMemberMap::Element* e = m->Find(id);
  return e ? reinterpret_cast<RValue**>(&e->value) : nullptr;
}
inline RValue* MemberMap_EntryValue(KvMemberMap* m, int32_t i) { return static_cast<RValue*>(m->m_elements[i].value); }
inline void ObjectSet_Insert(KvObjectSet& set, KvObjectBase* obj) { set.Insert(obj, obj); }
inline bool ObjectSet_Contains(const KvObjectSet& set, const KvObjectBase* obj) { return set.FindIndex(obj) >= 0; }
inline void ObjectSet_Clear(KvObjectSet& set) {  // empties, capacity kept
  // Removal shifts entries back instead of leaving marks: a set with no entries is all clear.
  if (set.m_elements && set.m_numUsed != 0) std::memset(static_cast<void*>(set.m_elements), 0, sizeof(KvObjectSet::Element) * (size_t)set.m_curSize);
  set.m_numUsed = 0;
}
template <class F> void ObjectSet_ForEach(KvObjectSet& set, F&& f) {
  set.ForEach([&](KvObjectSet::Element& e) { f(static_cast<KvObjectBase*>(e.value)); });
}

class CInstanceBase {
 public:
  virtual ~CInstanceBase() = default;
  virtual RValue* GetVarRef(int32_t id) = 0;     // for reading
  virtual RValue* GetOwnVarRef(int32_t id) = 0;  // for writing
};

class KvObjectBase : public CInstanceBase {
 public:
  KvObjectBase(int32_t slotCount = 0, uint32_t defaultKind = VALUE_UNSET);
  ~KvObjectBase() override;

  RValue* GetVarRef(int32_t id) override;
  RValue* GetOwnVarRef(int32_t id) override;
  virtual void Mark(uint32_t* bitmap, int32_t bits);
  virtual void MarkSelf(uint32_t* bitmap, int32_t bits);
  virtual void MarkChildren();
  virtual void Free(bool keepSmallMap);
  virtual void FreeOnCollectorThread(bool keepSmallMap, GCFreeList* list);
  virtual void ClearWeakRefs();
  virtual RValue* FindDispose();
  // Main-thread teardown of everything outside the object's own memory (engine lists,
  // trees, physics). The collector calls it before an object may be freed on its thread;
  // a class that needs it overrides it. Must be safe to call more than once.
  virtual void DetachFromEngine() {}

  RValue* GetVarRefById(int32_t id);
  RValue* FindVarRef(int32_t id);
  // Sets a member to *value, taking it over (*value is left unset; no copy, no barrier: for
  // values as new as the object). A member keeps its flags; a new one has none.
  void TakeVarById(int32_t id, RValue* value);
  RValue* GetOrAddMember(const char* name);
  RValue* FindMember(const char* name);
  bool HasMember(const char* name);
  bool IsExtensible() const { return (m_flags & KVOBJ_FLAG_EXTENSIBLE) != 0; }
  bool IsMethod() const { return m_kind == OBJECT_KIND_METHOD; }
  // GetVarRef, GetVarRefById (GetOwnVarRef) and FindVarRef hand a member's record out to be
  // written, so they mark the map (KVOBJ_FLAG_MEMBERS_COUNTED). These do the same lookups
  // without the mark, for a caller that only reads the record, or that stores into it and
  // then calls NoteMemberStored with it.
  RValue* GetVarRefUnmarked(int32_t id) { return LookUpVarRef(id, false); }
  RValue* GetVarRefByIdUnmarked(int32_t id);
  RValue* FindVarRefUnmarked(int32_t id);
  // Marks the map when the value just stored in one of its records is counted.
  void NoteMemberStored(const RValue* v) {
    if (RValue_HoldsRelease(v->kind, v->flags)) m_flags |= KVOBJ_FLAG_MEMBERS_COUNTED;
  }

  void AddString(const char* name, const char* text, uint32_t memberFlags = 0);
  void AddValue(const char* name, const RValue* value, uint32_t memberFlags = 0);
  void AddInt(const char* name, int64_t n, uint32_t memberFlags = 0);
  void AddReal(const char* name, double d, uint32_t memberFlags = 0);
  void AddObject(const char* name, KvObjectBase* obj, uint32_t memberFlags = 0);
  void AddPtr(const char* name, void* p, uint32_t memberFlags = 0);
  void AddInt64(const char* name, int64_t n, uint32_t memberFlags = 0);
  void AddBool(const char* name, bool b, uint32_t memberFlags = 0);
  static void AddWeakRef(KvObjectBase* target, CWeakRef* ref);

  static KvObjectBase* Alloc(int32_t slotCount, uint32_t defaultKind, int32_t kind, bool withSlots);
  static void FreeByCollector(KvObjectBase* obj, bool keepSmallMap);
  void FreeMembers(bool keepSmallMap, GCFreeList* list);
  void SetupClassPrototype(KvObjectBase** holder, const char* className, const char* protoClassName,
                           const struct ClassPropertyEntry* table, int count);

  // Fields. What tells whether the object holds anything (slots, members, weak references,
  // the collector's flags and slot) shares the first line with the block's free link: an
  // instance that holds nothing is let go reading that line alone. The collector's free of a
  // pooled object reads and writes that line alone too (its kind and generation are there;
  // the taker resets the second line's fields, which it writes anyway).
  RValue* m_slots = nullptr;
  KvObjectBase* m_poolNext = nullptr;
  KvObjectBase* m_prototype = nullptr;
  KvMemberMap* m_members = nullptr;
  CWeakRef** m_weakRefs = nullptr;
  uint32_t m_flags = KVOBJ_FLAG_EXTENSIBLE;
  int32_t m_gcSlot = -1;
  int32_t m_kind = OBJECT_KIND_STRUCT;
  int32_t m_generation = 0;
  const char* m_className = nullptr;
  KvGetHook m_getHook = nullptr;
  KvDeleteHook m_deleteHook = nullptr;
  KvDefineHook m_defineHook = nullptr;
  uint32_t m_weakRefCount = 0;
  uint32_t m_slotCount = 0;
  uint32_t m_slotCapacity = 0;
  uint32_t m_markStamp = 0;
  uint32_t m_creationStamp = 0;
  uint32_t m_defaultKind = VALUE_UNSET;
  // Keeps the base two lines long: an instance's own fields are laid out from there (Instance.cpp).
  uint64_t m_reserved = 0;

 protected:
  void ReleaseMemberValue(RValue* v, GCFreeList* list, bool recordToo);
  void PrepareMember(RValue* slot);

 private:
  RValue* LookUpVarRef(int32_t id, bool mark);
  RValue* AddRecord(const char* name);   // GetOrAddMember without marking the map
  void EmptyLeftMembers();
};

// A member of a native class answered by accessors. An indexed member also takes reads
// and writes of one element (member[i]): its getter then gets the index as its argument,
// its setter the value and the index; without an index they get none and the value.
struct ClassPropertyEntry {
  const char* name;
  BuiltinFunction getter;
  BuiltinFunction setter;
  bool indexed = false;
};

// Method object: a script or native function with its bound self.
using HasInstanceFn = int (*)(KvObjectBase* fn, const RValue* value);
class CScriptRef : public KvObjectBase {
 public:
  CScriptRef();
  ~CScriptRef() override;
  void Mark(uint32_t* bitmap, int32_t bits) override;
  void Free(bool keepSmallMap) override;
  void FreeOnCollectorThread(bool keepSmallMap, GCFreeList* list) override;

  void* m_script = nullptr;  // bytecode script record (not run in this engine)
  BuiltinFunction m_nativeFunction = nullptr;
  CompiledScriptFunction m_compiledFunction = nullptr;
  RValue m_scope;
  RValue m_boundSelf;
  KvObjectBase* m_constructPrototype = nullptr;
  HasInstanceFn m_hasInstance = nullptr;
  BuiltinFunction m_construct = nullptr;
  void* m_tag = nullptr;  // free for the creator's use
};

// Weak reference: reads its target through the "ref" member while the target lives.
class CWeakRef : public KvObjectBase {
 public:
  explicit CWeakRef(KvObjectBase* target);
  void Free(bool keepSmallMap) override;
  void FreeOnCollectorThread(bool keepSmallMap, GCFreeList* list) override;
  void ClearWeakRefs() override;
  KvObjectBase* m_target = nullptr;
};

// Container of object pointers that the collector walks.
class GCObjectContainer : public KvObjectBase {
 public:
  GCObjectContainer();
  ~GCObjectContainer() override;
  void Mark(uint32_t* bitmap, int32_t bits) override;
  void Free(bool keepSmallMap) override;
  void FreeOnCollectorThread(bool keepSmallMap, GCFreeList* list) override;
  void Add(KvObjectBase* obj);
  void Remove(KvObjectBase* obj);
  KvObjectSet m_set;
};

// Base of the proxies that keep engine objects alive while scripts hold them. A proxy
// marks what it stands for in MarkReferences (GC_MarkObject / GC_MarkValue); its
// destructor releases the engine object and runs on the main thread.
class KvGCProxy : public KvObjectBase {
 public:
  KvGCProxy();
  void Mark(uint32_t* bitmap, int32_t bits) override;
  void Free(bool keepSmallMap) override;
  void FreeOnCollectorThread(bool keepSmallMap, GCFreeList* list) override;
  virtual void MarkReferences() {}
};

// Names of members: the variable tables supply these at start-up (tests install their own).
struct KvObjectNameServices {
  int32_t (*findOrAdd)(const char* name) = nullptr;  // Variable_Instance_FindOrAdd
  int32_t (*find)(const char* name) = nullptr;       // Variable_FindName, -1 when unknown
  const char* (*getName)(int32_t id) = nullptr;      // Variable_GetName
  int32_t (*builtinFind)(const char* name) = nullptr;  // Variable_BuiltIn_Find, may stay null
  // Grows whenever a name is added or the tables are rebuilt, so a caller can tell that an
  // unknown name is still unknown without a look-up. May stay null (then always look up).
  uint64_t (*changes)() = nullptr;
};
extern KvObjectNameServices g_KvObjectNames;
int32_t KvObject_FindOrAddName(const char* name);
void KvObject_ForgetCachedNames();  // the name tables were rebuilt (collector shutdown)
// Looks up the dispose methods' names that are not known yet (the collector, once a step;
// skipped while the name tables are unchanged); true when one became known, so objects made
// before may hold such a member.
bool KvObject_RefreshDisposeNames();
int32_t KvObject_FindName(const char* name);
const char* KvObject_GetName(int32_t id);

// The property-object getter called when a member read meets a property object (kind 4).
// The object model installs it.
extern void (*g_KvPropertyRead)(RValue* out, KvObjectBase* property, KvObjectBase* self);

void ObjectPool_ReleaseAll();
int32_t ObjectPool_Count(int32_t kind);
// Deletes the object at the head of one kind's pool (main thread; the frame loop calls it
// while it waits). False when that pool is empty or the kind is out of range.
bool ObjectPool_ReleaseOne(int32_t kind);

// Struct_Init: make obj a plain struct with the shared "[[Object]]" prototype (the object
// model installs the prototype source).
extern KvObjectBase* (*g_KvStructPrototype)();
