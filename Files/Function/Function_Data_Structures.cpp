// Registration of the data-structure builtins, ds_exists and ds_set_precision, and the
// list and map builtins (maps hold "DsMutex" for their whole run).
#include "Files/Function/Function_Data_Structures.h"

#include <mutex>

#include "Files/Base/Console.h"
#include "Files/Code/Array.h"
#include "Files/Code/Function_Fast.h"
#include "Files/Function/Function_Data_Structures_Args.h"
#include "Files/Function/Function_Data_Structures_Secure.h"
#include "Platform/Mutex.h"

using namespace dsargs;

namespace {

DS_BUILTIN(F_DsExists) {
  std::lock_guard<DsLock> lock(DsMutex());
  int32_t index = Int(argc, args, 0), kind = Int(argc, args, 1);
  // Stays false for a kind that is not listed, so an unknown kind answers 0 and is not an error.
  bool live = false;
  switch (kind) {
    case DS_KIND_MAP: live = g_DsMaps.Get(index) != nullptr; break;
    case DS_KIND_LIST: live = g_DsLists.Get(index) != nullptr; break;
    case DS_KIND_STACK: live = g_DsStacks.Get(index) != nullptr; break;
    case DS_KIND_QUEUE: live = g_DsQueues.Get(index) != nullptr; break;
    case DS_KIND_GRID: live = g_DsGrids.Get(index) != nullptr; break;
    case DS_KIND_PRIORITY: live = g_DsPriorities.Get(index) != nullptr; break;
    default: break;
  }
  SetReal(result, live ? 1 : 0);
}

DS_BUILTIN(F_DsSetPrecision) { DS_SetPrecision(Real(argc, args, 0)); }

// ---- lists ------------------------------------------------------------------------------
DS_BUILTIN(F_ListCreate) { SetReal(result, DsList_Create()); }

// An index outside the pool is an error; an empty slot inside it is not.
template <class T>
bool DestroyIndexInRange(DsPool<T>& pool, int32_t index) {
  // With a pool count of 4, the indices -1 and 4 are errors, while index 2 passes even if its slot
  // is empty and goes on to the destroy call.
  if (index < 0 || index >= pool.count) {
    NoIndex();
    return false;
  }
  return true;
}

DS_BUILTIN(F_ListDestroy) {
  int32_t index = Int(argc, args, 0);
  if (DestroyIndexInRange(g_DsLists, index)) DsList_DestroySlot(index);
}
DS_BUILTIN(F_ListClear) {
  std::lock_guard<DsLock> lock(DsMutex());
  if (CDS_List* l = Find(g_DsLists, argc, args, 0)) l->Clear();
}
DS_BUILTIN(F_ListCopy) {
  // Argument 0 is the destination and argument 1 the source. The source is not looked up when the
  // destination is missing.
  CDS_List* d = Find(g_DsLists, argc, args, 0);
  if (!d) return;
  if (CDS_List* s = Find(g_DsLists, argc, args, 1)) d->Copy(s);
}
DS_BUILTIN(F_ListSize) {
  // Set before the look-up, so a failed one leaves 0 as the answer. F_ListEmpty has no such
  // default and leaves the result alone.
  SetReal(result, 0);
  if (CDS_List* l = Find(g_DsLists, argc, args, 0)) SetReal(result, l->Size());
}
DS_BUILTIN(F_ListEmpty) {
  if (CDS_List* l = Find(g_DsLists, argc, args, 0)) SetReal(result, l->Empty());
}
// The general path: any number of values is appended in argument order to a list that is looked up
// once. A call that names a list but no value is an error. Kept out of line so that the usual call
// in F_ListAdd stays small.
[[gnu::noinline]] void ListAddAll(int argc, RValue* args) {
  if (argc < 2) return NoIndex();
  if (CDS_List* l = Find(g_DsLists, argc, args, 0))
    for (int i = 1; i < argc; ++i) l->Add(&args[i]);
}
// One value added to a list named by a real (the usual call) takes no further call.
DS_BUILTIN(F_ListAdd) {
  // The kind is masked before the test because marks share its upper bits. When the pool has no
  // such list, control falls through to ListAddAll, whose own look-up deals with the bad index.
  if (argc == 2 && (args[0].kind & MASK_KIND_RVALUE) == VALUE_REAL)
    if (CDS_List* l = g_DsLists.Get(RealToInt(args[0].val))) return l->Add(&args[1]);
  ListAddAll(argc, args);
}
DS_BUILTIN(F_ListInsert) {
  // The position and the value are read only after the list has been found. Replace and delete
  // work the same way.
  if (CDS_List* l = Find(g_DsLists, argc, args, 0)) l->Insert(Int(argc, args, 1), Arg(argc, args, 2));
}
DS_BUILTIN(F_ListReplace) {
  if (CDS_List* l = Find(g_DsLists, argc, args, 0)) l->Replace(Int(argc, args, 1), Arg(argc, args, 2));
}
DS_BUILTIN(F_ListDelete) {
  if (CDS_List* l = Find(g_DsLists, argc, args, 0)) l->Delete(Int(argc, args, 1));
}
DS_BUILTIN(F_ListFindIndex) {
  if (CDS_List* l = Find(g_DsLists, argc, args, 0)) SetReal(result, l->FindIndex(Arg(argc, args, 1)));
}
// The general path: it accepts any argument kinds, counts references through CopyOut, and leaves
// the result untouched when there is no item at the position.
[[gnu::noinline]] void ListFindValueAny(RValue& result, int argc, RValue* args) {
  if (CDS_List* l = Find(g_DsLists, argc, args, 0))
    if (RValue* e = l->GetItem(Int(argc, args, 1))) CopyOut(result, e);
}
// A value without a reference read into an undefined result (the usual call) is copied by
// field, as CopyOut would, without a call.
DS_BUILTIN(F_ListFindValue) {
  // The result must be undefined because its fields are overwritten without a release, which would
  // leak a string or an array held there.
  if (RealPair(argc, args) && (result.kind & MASK_KIND_RVALUE) == VALUE_UNDEFINED)
    if (CDS_List* l = g_DsLists.Get(RealToInt(args[0].val))) {
      const RValue* e = l->GetItem(RealToInt(args[1].val));
      // No such item: the result is already undefined, which is the answer.
      if (e == nullptr) return;
      const uint32_t kind = e->kind;
      // A value with a reference needs its count raised, so it is left to ListFindValueAny below.
      if (!RValue_IsRefKind(kind)) {
        result.v64 = e->v64;
        result.flags = e->flags;
        // The mask drops the list or map mark, so a script gets a plain value back. The mark stays
        // on the item in the list.
        result.kind = kind & MASK_KIND_RVALUE;
        return;
      }
    }
  ListFindValueAny(result, argc, args);
}
// Fast forms of the two for compiled code: the same usual calls on the caller's arguments.
bool ListAddFast(RValue* result, int argc, RValue* const* args) {
  // Returning false means the call was declined, with `result` still unwritten, and the full
  // builtin then handles it from the start.
  if (argc != 2 || (args[0]->kind & MASK_KIND_RVALUE) != VALUE_REAL) return false;
  CDS_List* l = g_DsLists.Get(RealToInt(args[0]->val));
  // AddPlain may turn the value down, so its answer decides whether the call is finished here or
  // passed on.
  if (l == nullptr || !l->AddPlain(args[1])) return false;
  result->v64 = 0;
  result->flags = 0;
  result->kind = VALUE_UNDEFINED;
  return true;
}
bool ListFindValueFast(RValue* result, int argc, RValue* const* args) {
  if (argc != 2) return false;
  const RValue* list = args[0];
  const RValue* index = args[1];
  // One test covers both arguments. It works only while VALUE_REAL has no bits set, because then
  // the combined bits equal it just when both kinds do.
  if (((list->kind | index->kind) & MASK_KIND_RVALUE) != VALUE_REAL) return false;
  CDS_List* l = g_DsLists.Get(RealToInt(list->val));
  if (l == nullptr) return false;
  const int32_t i = RealToInt(index->val);
  // These defaults are the answer for a position outside the list: an undefined result and a
  // finished call, not a declined one.
  uint64_t v64 = 0;
  uint32_t flags = 0, kind = VALUE_UNDEFINED;
  // The unsigned cast lets one comparison check both ends: position -1 becomes 4294967295, which
  // is above any count a list can have.
  if (static_cast<uint32_t>(i) < static_cast<uint32_t>(l->m_count)) {  // GetItem, without its null
    const RValue* e = &l->m_elements[i];
    kind = e->kind;
    if (RValue_IsRefKind(kind)) return false;
    v64 = e->v64;
    flags = e->flags;
  }
  result->v64 = v64;
  result->flags = flags;
  result->kind = kind & MASK_KIND_RVALUE;
  return true;
}
// The mark is a bit in the kind of the stored item. Without a list or an item the result is left
// as it was.
template <uint32_t Mark>
DS_BUILTIN(F_ListIsMarked) {
  if (CDS_List* l = Find(g_DsLists, argc, args, 0))
    if (RValue* e = l->GetItem(Int(argc, args, 1))) RValue_SetBool(&result, (e->kind & Mark) != 0);
}
template <uint32_t Mark>
DS_BUILTIN(F_ListMarkAs) {
  // The answer when there is no such list or item. Otherwise the result is the item's own value.
  SetReal(result, -1);
  if (CDS_List* l = Find(g_DsLists, argc, args, 0))
    if (RValue* e = l->GetItem(Int(argc, args, 1))) {
      // The mark is added to the bits already there, so the value and its basic kind do not
      // change. Code that needs the basic kind has to mask with MASK_KIND_RVALUE first.
      e->kind |= Mark;
      CopyOut(result, e);
    }
}
DS_BUILTIN(F_ListSort) {
  if (CDS_List* l = Find(g_DsLists, argc, args, 0)) l->Sort(Bool(argc, args, 1));
}
DS_BUILTIN(F_ListShuffle) {
  if (CDS_List* l = Find(g_DsLists, argc, args, 0)) l->Shuffle();
}
DS_BUILTIN(F_ListWrite) {
  if (CDS_List* l = Find(g_DsLists, argc, args, 0)) TakeText(result, l->Write());
}
DS_BUILTIN(F_ListRead) {
  if (CDS_List* l = Find(g_DsLists, argc, args, 0)) l->Read(Arg_GetString(Arg(argc, args, 1), 0), Legacy(argc, args));
}
DS_BUILTIN(F_ListSet) {
  CDS_List* l = Find(g_DsLists, argc, args, 0);
  if (!l) return;
  int32_t pos = Int(argc, args, 1);
  // A negative position is only reported on the console and the list stays unchanged. Positions
  // past the end are passed on to Set.
  if (pos < 0) {
    OutputConsoleOutput("LIST %d index is negative (%d)\n", Int(argc, args, 0), pos);
    return;
  }
  l->Set(pos, Arg(argc, args, 2), nullptr);
}
DS_BUILTIN(F_ListSetPost) {
  if (CDS_List* l = Find(g_DsLists, argc, args, 0)) {
    RValueScoped previous;
    // The old value is handed out only when Set reports success. `previous` owns its reference
    // until the end of the block, after CopyOut has taken its copy.
    if (l->Set(Int(argc, args, 1), Arg(argc, args, 2), previous.get())) CopyOut(result, previous.get());
  }
}
DS_BUILTIN(F_ListSetPre) {
  if (CDS_List* l = Find(g_DsLists, argc, args, 0)) {
    RValueScoped value;
    // Copied before the store, so the value both stored and returned is the one the argument had
    // when the call began.
    RValue_CopyTo(value.get(), Arg(argc, args, 2));
    // Writes the result from a destructor, so that it is also set when Set raises. It is declared
    // after `value` and so destroyed before it, while the value it points to is still alive.
    struct WriteResult {
      RValue& r;
      RValue* v;
      ~WriteResult() { CopyOut(r, v); }
    } write{result, value.get()};
    l->Set(Int(argc, args, 1), value.get(), nullptr);
  }
}

// ---- maps -------------------------------------------------------------------------------
constexpr int32_t kMaxMapBuckets = 1 << 24;

DS_BUILTIN(F_MapCreate) {
  std::lock_guard<DsLock> lock(DsMutex());
  // The default, used whenever the call does not have exactly one argument.
  int32_t buckets = 256;
  if (argc == 1) {
    buckets = Int(argc, args, 0);
    // Below one bucket no map can work: the default is used.
    if (buckets < 1) buckets = 256;
    // The limit itself, 1 << 24 or 16777216 buckets, is still accepted. One more raises and no map
    // is made.
    if (buckets > kMaxMapBuckets) {
      Error_Raise("ds_map_create: size too large");
      return;
    }
  }
  SetReal(result, DsMap_Create(buckets));
}
DS_BUILTIN(F_MapDestroy) {
  std::lock_guard<DsLock> lock(DsMutex());
  int32_t index = Int(argc, args, 0);
  if (DestroyIndexInRange(g_DsMaps, index)) DsMap_DestroySlot(index);
}

// The lock covers both the look-up and the body, so the map cannot go away in between through code
// that takes the same lock. The body runs only when the map was found and may use `m`, `result`,
// `argc` and `args`. A comma in it must stand inside parentheses, or the preprocessor splits it.
#define MAP_BUILTIN(name, body)                             \
  DS_BUILTIN(name) {                                        \
    std::lock_guard<DsLock> lock(DsMutex());                 \
    if (CDS_Map* m = Find(g_DsMaps, argc, args, 0)) body;   \
  }

MAP_BUILTIN(F_MapClear, m->Clear())
DS_BUILTIN(F_MapCopy) {
  // One lock spans both look-ups and the copy, so neither map can be destroyed in the middle by
  // code that takes the lock.
  std::lock_guard<DsLock> lock(DsMutex());
  CDS_Map* d = Find(g_DsMaps, argc, args, 0);
  if (!d) return;
  if (CDS_Map* s = Find(g_DsMaps, argc, args, 1)) d->Copy(s);
}
MAP_BUILTIN(F_MapSize, SetReal(result, m->Size()))
MAP_BUILTIN(F_MapEmpty, SetReal(result, m->Empty()))
DS_BUILTIN(F_MapAdd) {
  std::lock_guard<DsLock> lock(DsMutex());
  // The answer when the map is not found. Otherwise it is replaced by what Add returns.
  SetReal(result, 0);
  if (CDS_Map* m = Find(g_DsMaps, argc, args, 0)) SetReal(result, m->Add(Arg(argc, args, 1), Arg(argc, args, 2)));
}
MAP_BUILTIN(F_MapSet, m->Set(Arg(argc, args, 1), Arg(argc, args, 2), nullptr))
// The fast form for compiled code: a real key of a larger map named by a real, which the
// key's bits decide (SetRealBits); the rest goes to the builtin.
bool MapSetFast(RValue* result, int argc, RValue* const* args) {
  // The map's kind is masked but the key's is not, so a key that carries a mark does not count as
  // a plain real here and takes the full path.
  if (argc != 3 || (args[0]->kind & MASK_KIND_RVALUE) != VALUE_REAL || args[1]->kind != VALUE_REAL) return false;
  {
    // The inner block ends the lock before the function returns, also when it declines, so the
    // builtin that takes over can lock for itself.
    std::lock_guard<DsLock> lock(DsMutex());
    CDS_Map* m = g_DsMaps.Get(RealToInt(args[0]->val));
    if (m == nullptr || !m->SetRealBits(args[1], args[2])) return false;
  }
  result->v64 = 0;
  result->flags = 0;
  result->kind = VALUE_UNDEFINED;
  return true;
}
// Kept out of line so that the code for the rarer cases does not weigh on MapSetEntry.
[[gnu::noinline]] RValue* MapSetOther(KvObjectBase* self, KvObjectBase* other, RValue* result, int argc, int index,
                                      RValue** args) {
  return Function_FastEntry<MapSetFast>(self, other, result, argc, index, args);
}
// Lets go of a "DsMutex" taken by TryLockOutermost, however the scope is left (a set may raise).
struct OutermostHold {
  // Must already be held when this object is made: the destructor releases it without asking.
  DsLock* lock;
  ~OutermostHold() { lock->UnlockOutermost(); }
};
// What compiled code calls: a real key of an indexed map named by a real goes to the map in
// one call under a lock taken by plain stores; anything else goes to MapSetFast as before.
RValue* MapSetEntry(KvObjectBase* self, KvObjectBase* other, RValue* result, int argc, int index, RValue** args) {
  // What MapSetFast declines goes to the builtin at once (text keys pay no further step).
  if (argc != 3 || (args[0]->kind & MASK_KIND_RVALUE) != VALUE_REAL || args[1]->kind != VALUE_REAL)
    return Function_CallBuiltinCopied(self, other, result, argc, index, args);
  {
    const RValue* map = args[0];
    const RValue* key = args[1];
    // Null as long as no lock has been published. The acquire order makes the lock's contents
    // visible together with the pointer.
    DsLock* lock = g_DsMutex.load(std::memory_order_acquire);
    // A NaN key is not equal to itself and so leaves this path. The attempt to lock comes last, so
    // a failed test before it cannot leave the lock held.
    if (key->val == key->val && lock != nullptr && lock->TryLockOutermost()) {
      // Declared outside the inner block so that the lock is released before the result is written
      // and before MapSetOther, which locks again by way of MapSetFast.
      bool done;
      {
        OutermostHold release{lock};
        CDS_Map* m = g_DsMaps.Get(RealToInt(map->val));
        // Indexed() is asked first, because SetRealIndexed is meant for a map that has its index.
        // When either says no, the slower path does the whole call.
        done = m != nullptr && m->Indexed() && m->SetRealIndexed(key, args[2]);
      }
      if (done) {
        result->v64 = 0;
        result->flags = 0;
        result->kind = VALUE_UNDEFINED;
        return result;
      }
    }
  }
  return MapSetOther(self, other, result, argc, index, args);
}
DS_BUILTIN(F_MapSetPre) {
  std::lock_guard<DsLock> lock(DsMutex());
  // Written before the map is looked up, so the script gets the value back even when the map does
  // not exist.
  CopyOut(result, Arg(argc, args, 2));
  if (CDS_Map* m = Find(g_DsMaps, argc, args, 0)) m->Set(Arg(argc, args, 1), Arg(argc, args, 2), nullptr);
}
DS_BUILTIN(F_MapSetPost) {
  std::lock_guard<DsLock> lock(DsMutex());
  if (CDS_Map* m = Find(g_DsMaps, argc, args, 0)) {
    // Receives the value that the key had before. Unlike the list form, the result is written
    // whether or not Set replaced anything, as long as the map was found.
    RValueScoped previous;
    m->Set(Arg(argc, args, 1), Arg(argc, args, 2), previous.get());
    CopyOut(result, previous.get());
  }
}

// The value of the add/replace builtins that nest a list or map, with its mark.
template <class T>
bool MarkedIndex(DsPool<T>& pool, const RValue* arg, bool exactReal, uint32_t mark, const char* error,
                 RValue* out) {
  // The strict form accepts only an unmarked real and truncates it for the look-up, so 3.7 looks
  // up index 3. The loose form converts other kinds as well. Either way the index must name a live
  // list or map, and on failure `out` is not touched.
  if (exactReal ? (arg->kind != VALUE_REAL || pool.Get(static_cast<int32_t>(arg->val)) == nullptr)
                : pool.Get(RValue_ToInt32(arg)) == nullptr) {
    Error_Raise("%s", error);
    return false;
  }
  RValue_CopyTo(out, arg);
  // The strict form builds the kind anew. The loose one clears the top four bits first, so a mark
  // the value had before does not stay beside the new one.
  out->kind = exactReal ? (VALUE_REAL | mark) : ((out->kind & 0x0FFFFFFFu) | mark);
  return true;
}

template <class T, uint32_t Mark>
DS_BUILTIN(F_MapAddNested) {
  std::lock_guard<DsLock> lock(DsMutex());
  SetReal(result, 0);
  CDS_Map* m = Find(g_DsMaps, argc, args, 0);
  if (!m) return;
  RValueScoped value;
  // The two returns have different types, so if constexpr compiles only the one that fits Mark. T
  // has to name the matching class, or the reference would not bind.
  DsPool<T>& pool = [] () -> DsPool<T>& {
    if constexpr (Mark == DS_MARK_LIST) return g_DsLists; else return g_DsMaps;
  }();
  const char* error = Mark == DS_MARK_LIST ? "Invalid list index for value" : "Invalid map index for value";
  // The marked copy is what gets stored, and the caller's argument keeps its kind. An index that
  // names nothing raises and leaves the result at 0.
  if (MarkedIndex(pool, Arg(argc, args, 2), true, Mark, error, value.get()))
    SetReal(result, m->Add(Arg(argc, args, 1), value.get()));
}
DS_BUILTIN(F_MapReplace) {
  std::lock_guard<DsLock> lock(DsMutex());
  SetReal(result, 0);
  if (CDS_Map* m = Find(g_DsMaps, argc, args, 0)) SetReal(result, m->Replace(Arg(argc, args, 1), Arg(argc, args, 2)));
}
DS_BUILTIN(F_MapReplaceList) {
  std::lock_guard<DsLock> lock(DsMutex());
  SetReal(result, 0);
  CDS_Map* m = Find(g_DsMaps, argc, args, 0);
  RValueScoped value;
  // Testing `m` first keeps the value from being checked, and a second error from being raised,
  // when the map itself was not found.
  if (m && MarkedIndex(g_DsLists, Arg(argc, args, 2), false, DS_MARK_LIST, "Invalid list index for value", value.get()))
    SetReal(result, m->Replace(Arg(argc, args, 1), value.get()));
}
DS_BUILTIN(F_MapReplaceMap) {
  std::lock_guard<DsLock> lock(DsMutex());
  SetReal(result, 0);
  CDS_Map* m = Find(g_DsMaps, argc, args, 0);
  if (!m) return;
  // A map stored under one of its own keys would contain itself, so this is refused before the
  // value is checked or marked.
  if (RValue_ToInt32(Arg(argc, args, 2)) == Int(argc, args, 0)) {
    Error_Raise("Unable to use same map for replace");
    return;
  }
  RValueScoped value;
  if (MarkedIndex(g_DsMaps, Arg(argc, args, 2), false, DS_MARK_MAP, "Invalid map index for value", value.get()))
    SetReal(result, m->Replace(Arg(argc, args, 1), value.get()));
}
MAP_BUILTIN(F_MapDelete, m->Delete(Arg(argc, args, 1)))
MAP_BUILTIN(F_MapExists, SetReal(result, m->Exists(Arg(argc, args, 1))))

template <bool Keys>
DS_BUILTIN(F_MapToArray) {
  std::lock_guard<DsLock> lock(DsMutex());
  CDS_Map* m = Find(g_DsMaps, argc, args, 0);
  if (!m) return;
  // The position of the next write: 0 without an array argument, else the length of the given
  // array. With three items already there, a map of two entries fills positions 3 and 4.
  int32_t next = 0;
  if (argc >= 2) {
    if ((args[1].kind & MASK_KIND_RVALUE) != VALUE_ARRAY || args[1].pArray == nullptr) {
      Error_Raise("expected array got %s\n", RValue_KindName(&args[1]));
      return;
    }
    RValue_Assign(&result, &args[1]);
    next = args[1].pArray->m_length;
  }
  m->ForEach([&](SDsMapEntry* e) {
    RValue v;
    RValue_CopyTo(&v, Keys ? &e->key : &e->value);
    // Drops the list or map mark, so a nested list or map shows up in the array as its plain
    // index.
    v.kind &= MASK_KIND_RVALUE;
    Array_SetValue(&result, &v, self, next++);
    RValue_FreeAny(&v);
  });
}
MAP_BUILTIN(F_MapFindValue, if (SDsMapEntry* e = m->Find(Arg(argc, args, 1))) CopyOut(result, &e->value))
// The fast form's look-up and copy, under the lock.
inline bool MapFindValueHeld(RValue* result, const RValue* map, const RValue* key, uint32_t kind) {
  // Returns false when the question is still open: no such map, or a key that the quick look-up
  // cannot decide. True with a null entry means the key is certainly absent and gives undefined.
  // `kind` must be real or string, since anything but a real is looked up as text.
  CDS_Map* m = g_DsMaps.Get(RealToInt(map->val));
  SDsMapEntry* e;
  if (m == nullptr || !(kind == VALUE_REAL ? m->FindRealBits(key, &e) : m->FindTextBits(key, &e))) return false;
  if (e == nullptr) {
    result->v64 = 0;
    result->flags = 0;
    result->kind = VALUE_UNDEFINED;
    return true;
  }
  // The result holds nothing to release (the caller sees to it): CopyOut without the release.
  RValue_CopyTo(result, &e->value);
  // The copy keeps the mark of the stored value, so it is removed here as CopyOut would do.
  result->kind &= MASK_KIND_RVALUE;
  return true;
}
// The fast form for compiled code: a real or text key in a larger map (one with its index)
// named by a real, decided without the full comparison (FindRealBits, FindTextBits); the
// rest goes to the builtin.
bool MapFindValueFast(RValue* result, int argc, RValue* const* args) {
  if (argc != 2) return false;
  const RValue* map = args[0];
  const RValue* key = args[1];
  // Left unmasked, so that only plain real and string keys pass the next test and a marked key
  // goes to the builtin.
  const uint32_t kind = key->kind;
  if ((map->kind & MASK_KIND_RVALUE) != VALUE_REAL || (kind != VALUE_REAL && kind != VALUE_STRING)) return false;
  std::lock_guard<DsLock> lock(DsMutex());
  return MapFindValueHeld(result, map, key, kind);
}
[[gnu::noinline]] RValue* MapFindValueOther(KvObjectBase* self, KvObjectBase* other, RValue* result, int argc,
                                            int index, RValue** args) {
  return Function_FastEntry<MapFindValueFast>(self, other, result, argc, index, args);
}
// What compiled code calls: a real key of an indexed map named by a real, to a value without
// a reference, is found on a path without a call (the lock taken by plain stores); a text key
// goes through MapFindValueFast's look-up under the same lock, in a function of its own (its
// calls would make the real path save registers); anything else, or what they leave, goes to
// MapFindValueFast as before.
[[gnu::noinline]] RValue* MapFindTextEntry(KvObjectBase* self, KvObjectBase* other, RValue* result, int argc,
                                           int index, RValue** args) {
  // The caller has already made sure of two arguments and a string key, so only the map's kind is
  // tested here.
  DsLock* lock = g_DsMutex.load(std::memory_order_acquire);
  if ((args[0]->kind & MASK_KIND_RVALUE) == VALUE_REAL && lock != nullptr && lock->TryLockOutermost()) {
    bool done;
    {
      OutermostHold release{lock};
      done = MapFindValueHeld(result, args[0], args[1], VALUE_STRING);
    }
    // The lock is free again at this point, so the path below can take it afresh when the look-up
    // was undecided.
    if (done) return result;
  }
  return MapFindValueOther(self, other, result, argc, index, args);
}
RValue* MapFindValueEntry(KvObjectBase* self, KvObjectBase* other, RValue* result, int argc, int index,
                          RValue** args) {
  if (argc == 2) {
    const RValue* map = args[0];
    const RValue* key = args[1];
    DsLock* lock = g_DsMutex.load(std::memory_order_acquire);
    if ((map->kind & MASK_KIND_RVALUE) == VALUE_REAL && key->kind == VALUE_REAL && key->val == key->val &&
        lock != nullptr && lock->TryLockOutermost()) {
      // No guard object here: each way out of this block releases the lock by hand. A new return,
      // or a call that can raise, would leave it held for good.
      const CDS_Map* m = g_DsMaps.Get(RealToInt(map->val));
      SDsMapEntry* e;
      // An absent key is settled here as undefined. A value with a reference is not, since copying
      // it means raising a count, so it falls through to the unlock below and the general path.
      if (m != nullptr && m->Indexed() && m->FindRealIndexed(key, &e) &&
          (e == nullptr || !RValue_IsRefKind(e->value.kind))) {
        if (e == nullptr) {
          result->v64 = 0;
          result->flags = 0;
          result->kind = VALUE_UNDEFINED;
        } else {
          // Copied while the lock is still held, because the entry belongs to the map and another
          // thread may change it once the lock is released.
          result->v64 = e->value.v64;
          result->flags = e->value.flags;
          result->kind = e->value.kind & MASK_KIND_RVALUE;
        }
        lock->UnlockOutermost();
        return result;
      }
      lock->UnlockOutermost();
    }
    // The lock is not held for a string key, since the block above takes it only for real keys.
    // MapFindTextEntry can therefore make its own attempt.
    if (key->kind == VALUE_STRING) return MapFindTextEntry(self, other, result, argc, index, args);
  }
  return MapFindValueOther(self, other, result, argc, index, args);
}
// A missing key leaves the result as it was, so the script can tell it from a stored value without
// the mark, which gives false.
template <uint32_t Mark>
DS_BUILTIN(F_MapIsMarked) {
  std::lock_guard<DsLock> lock(DsMutex());
  if (CDS_Map* m = Find(g_DsMaps, argc, args, 0))
    if (SDsMapEntry* e = m->Find(Arg(argc, args, 1))) RValue_SetBool(&result, (e->value.kind & Mark) != 0);
}
// These four give back keys, not values. When there is no further key the result stays untouched,
// which is how a script walking the map from key to key notices the end.
MAP_BUILTIN(F_MapFindPrevious, if (SDsMapEntry* e = m->FindPrevious(Arg(argc, args, 1))) CopyOut(result, &e->key))
MAP_BUILTIN(F_MapFindNext, if (SDsMapEntry* e = m->FindNext(Arg(argc, args, 1))) CopyOut(result, &e->key))
MAP_BUILTIN(F_MapFindFirst, if (SDsMapEntry* e = m->FindFirst()) CopyOut(result, &e->key))
MAP_BUILTIN(F_MapFindLast, if (SDsMapEntry* e = m->FindLast()) CopyOut(result, &e->key))
MAP_BUILTIN(F_MapWrite, TakeText(result, m->Write()))
MAP_BUILTIN(F_MapRead, m->Read(Arg_GetString(Arg(argc, args, 1), 0)))
#undef MAP_BUILTIN

}  // namespace

// The number is the declared argument count, and -1 goes with bodies that look at argc themselves.
// Function_AddFast also registers an entry for compiled code, while the ordinary body stays in
// place for all that the entry declines.
void Function_Data_Structures_RegisterLists() {
  Function_Add("ds_list_create", F_ListCreate, 0);
  Function_Add("ds_list_destroy", F_ListDestroy, 1);
  Function_Add("ds_list_clear", F_ListClear, 1);
  Function_Add("ds_list_copy", F_ListCopy, 2);
  Function_Add("ds_list_size", F_ListSize, 1);
  Function_Add("ds_list_empty", F_ListEmpty, 1);
  Function_AddFast("ds_list_add", F_ListAdd, -1, Function_FastEntry<ListAddFast>);
  Function_Add("ds_list_insert", F_ListInsert, 3);
  Function_Add("ds_list_replace", F_ListReplace, 3);
  Function_Add("ds_list_delete", F_ListDelete, 2);
  Function_Add("ds_list_find_index", F_ListFindIndex, 2);
  Function_AddFast("ds_list_find_value", F_ListFindValue, 2, Function_FastEntry<ListFindValueFast>);
  Function_Add("ds_list_is_map", F_ListIsMarked<DS_MARK_MAP>, 2);
  Function_Add("ds_list_is_list", F_ListIsMarked<DS_MARK_LIST>, 2);
  Function_Add("ds_list_mark_as_list", F_ListMarkAs<DS_MARK_LIST>, 2);
  Function_Add("ds_list_mark_as_map", F_ListMarkAs<DS_MARK_MAP>, 2);
  Function_Add("ds_list_sort", F_ListSort, 2);
  Function_Add("ds_list_shuffle", F_ListShuffle, 1);
  Function_Add("ds_list_write", F_ListWrite, 1);
  Function_Add("ds_list_read", F_ListRead, 2);
  Function_Add("ds_list_set", F_ListSet, 3);
  Function_Add("ds_list_set_post", F_ListSetPost, 3);
  Function_Add("ds_list_set_pre", F_ListSetPre, 3);
}

void Function_Data_Structures_RegisterMaps() {
  Function_Add("ds_map_create", F_MapCreate, 0);
  Function_Add("ds_map_destroy", F_MapDestroy, 1);
  Function_Add("ds_map_clear", F_MapClear, 1);
  Function_Add("ds_map_copy", F_MapCopy, 2);
  Function_Add("ds_map_size", F_MapSize, 1);
  Function_Add("ds_map_empty", F_MapEmpty, 1);
  Function_Add("ds_map_add", F_MapAdd, 3);
  // This name and ds_map_find_value register entries of their own, which try the lock cheaply
  // first and only then go through Function_FastEntry. The list builtins use Function_FastEntry
  // directly.
  Function_AddFast("ds_map_set", F_MapSet, 3, MapSetEntry);
  Function_Add("ds_map_set_pre", F_MapSetPre, 3);
  Function_Add("ds_map_set_post", F_MapSetPost, 3);
  // The class and the mark must be changed together: the mark picks the pool that the value is
  // checked against.
  Function_Add("ds_map_add_list", F_MapAddNested<CDS_List, DS_MARK_LIST>, 3);
  Function_Add("ds_map_add_map", F_MapAddNested<CDS_Map, DS_MARK_MAP>, 3);
  Function_Add("ds_map_replace", F_MapReplace, 3);
  Function_Add("ds_map_replace_list", F_MapReplaceList, 3);
  Function_Add("ds_map_replace_map", F_MapReplaceMap, 3);
  Function_Add("ds_map_delete", F_MapDelete, 2);
  Function_Add("ds_map_exists", F_MapExists, 2);
  Function_Add("ds_map_keys_to_array", F_MapToArray<true>, -1);
  Function_Add("ds_map_values_to_array", F_MapToArray<false>, -1);
  Function_AddFast("ds_map_find_value", F_MapFindValue, 2, MapFindValueEntry);
  Function_Add("ds_map_is_map", F_MapIsMarked<DS_MARK_MAP>, 2);
  Function_Add("ds_map_is_list", F_MapIsMarked<DS_MARK_LIST>, 2);
  Function_Add("ds_map_find_previous", F_MapFindPrevious, 2);
  Function_Add("ds_map_find_next", F_MapFindNext, 2);
  Function_Add("ds_map_find_first", F_MapFindFirst, 1);
  Function_Add("ds_map_find_last", F_MapFindLast, 1);
  Function_Add("ds_map_write", F_MapWrite, 1);
  Function_Add("ds_map_read", F_MapRead, 2);
  Function_Add("ds_map_secure_save", F_MapSecureSave, 2);
  Function_Add("ds_map_secure_load", F_MapSecureLoad, 1);
  Function_Add("ds_map_secure_load_buffer", F_MapSecureLoadBuffer, 1);
  Function_Add("ds_map_secure_save_buffer", F_MapSecureSaveBuffer, 2);
}

void Function_Data_Structures_Init() {
  Function_Add("ds_exists", F_DsExists, 2);
  Function_Add("ds_set_precision", F_DsSetPrecision, 1);
  Function_Data_Structures_RegisterStacksAndQueues();
  Function_Data_Structures_RegisterLists();
  Function_Data_Structures_RegisterMaps();
  Function_Data_Structures_RegisterPriorities();
  Function_Data_Structures_RegisterGrids();
}
