// The array builtins of length and element access, construction, whole-array operations
// and stack- and queue-like changes, with the range rule and helpers the families share.
#include "Files/Function/Function_Array.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "Files/Base/Error.h"
#include "Files/Code/Array.h"
#include "Files/Code/Code_Runtime.h"
#include "Files/Code/Function_Table.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RValue_Ops.h"
#include "Files/Function/Function_Registry.h"
#include "Platform/MemoryManager.h"

// ---- shared helpers ------------------------------------------------------------------
ArrayWalk Array_WalkOf(int32_t n, double o, double length) {
  // A negative offset counts back from the end and stops at 0: with n = 5, -2 gives 3 and -9 gives
  // 0. A NaN offset passes through std::max unchanged and becomes 0 on the next line.
  double s = o >= 0 ? std::min(o, static_cast<double>(n)) : std::max(o + n, 0.0);
  s = std::isnan(s) ? 0.0 : std::trunc(s);
  int32_t step = 1;
  double available;
  // Forwards there are n - s positions left; backwards there are s + 1, because the start itself
  // counts. With n = 5, offset 3 and length -3 the walk visits 3, 2, 1. A NaN length takes the
  // backward branch and ends with count 0.
  if (length >= 0) {
    available = n - s;
  } else {
    step = -1;
    length = -length;
    available = s + 1;
  }
  double c = std::min(length, available);
  int32_t count = std::isnan(c) || c <= 0 ? 0 : static_cast<int32_t>(std::trunc(c));
  int32_t start = static_cast<int32_t>(s);
  // Position n is never visited.
  if (step < 0 && start >= n && count > 0) {
    // A backward walk from offset n spends one step on the position that does not exist: n = 5,
    // offset 5, length -2 visits only position 4.
    start = n - 1;
    --count;
  }
  return ArrayWalk{start, step, count};
}

// A missing offset means 0 and a missing length means n, which Array_WalkOf then cuts to what
// remains after the offset.
ArrayWalk Array_WalkRange(int32_t n, RValue* args, int argc, int offsetIndex) {
  double o = argc > offsetIndex ? Arg_GetReal(args, offsetIndex) : 0.0;
  double l = argc > offsetIndex + 1 ? Arg_GetReal(args, offsetIndex + 1) : static_cast<double>(n);
  return Array_WalkOf(n, o, l);
}

bool Array_SetLength(RefDynamicArrayOfRValue* a, int32_t length) {
  if (length < 0) length = 0;
  // The loop rereads m_length and m_Array each round, so it follows changes made by code that a
  // release runs.
  if (length < a->m_length) {
    // Released and left undefined first: a release may run code that reads the array.
    for (int32_t i = length; i < a->m_length; ++i) RValue_SetUndefined(&a->m_Array[i]);
  }
  Array_Resize(a, length);
  return true;
}

// The array is stamped with g_CurrentArrayOwner, so a caller that wants another owner must switch
// that global before the call and restore it afterwards.
RefDynamicArrayOfRValue* Array_NewInto(RValue* out, int32_t length) {
  RefDynamicArrayOfRValue* a = Array_CreateSized(std::max(length, 0));
  a->m_Owner = g_CurrentArrayOwner;
  RValue v;
  RValue_InitArray(&v, a);
  // The old value is set aside and freed only once out holds the new array, so code run by the
  // release finds a valid value there.
  RValue old = *out;
  *out = v;
  RValue_FreeAny(&old);
  if (g_RValueCollectorHooks.valueStored) g_RValueCollectorHooks.valueStored(out);
  return a;
}

// Neither checks i nor grows the array; callers resize first. The kind is read back from the slot
// after the store, and only arrays and objects are reported to the collector hook.
void Array_StoreAt(RefDynamicArrayOfRValue* a, int32_t i, const RValue* value) {
  RValue_Assign(&a->m_Array[i], value);
  uint32_t k = RValue_Kind(&a->m_Array[i]);
  if (g_RValueCollectorHooks.arrayStore && (k == VALUE_ARRAY || k == VALUE_OBJECT))
    g_RValueCollectorHooks.arrayStore(a, &a->m_Array[i]);
}

// Null is accepted; the destructor makes the same test, so the count stays balanced.
ArrayHold::ArrayHold(RefDynamicArrayOfRValue* a) : array(a) {
  if (a) Array_AddRef(a);
}
ArrayHold::~ArrayHold() {
  if (array) Array_Release(array);
}

ValueList::~ValueList() {
  for (size_t i = 0; i < size_; ++i) RValue_FreeAny(&data_[i]);
  MemFree(data_);
}
// Capacity at least doubles: from 4, asking for 5 gives 8 and asking for 20 gives 20. The buffer
// may move, so pointers into the list do not survive a later Push.
void ValueList::Reserve(size_t n) {
  if (n <= cap_) return;
  size_t want = std::max(n, cap_ * 2);
  data_ = static_cast<RValue*>(MemReAlloc(data_, sizeof(RValue) * want));
  cap_ = want;
}
void ValueList::Push(const RValue* v) {
  Reserve(size_ + 1);
  RValue_CopyTo(&data_[size_++], v);
}
// No reference is added, so the source slot must then be overwritten or cleared without a release,
// as F_ArrayDelete does.
void ValueList::PushOwned(const RValue& v) {
  Reserve(size_ + 1);
  data_[size_++] = v;
}

namespace {

// One signature for all bodies, so that each can be entered in kArrayBodies.
#define BUILTIN(name) void name(RValue& result, KvObjectBase* self, KvObjectBase* other, int argc, RValue* args)

void SetReal(RValue& r, double d) { RValue_SetReal(&r, d); }
bool IsArray(const RValue* v) { return RValue_Kind(v) == VALUE_ARRAY; }

// The array behind an indexing argument: the value itself, or the variable a pointer
// value points at.
RValue* Container(RValue* v) {
  // Only one level is followed. A null pointer value is returned as it is and then fails the
  // callers' array test.
  if (RValue_Kind(v) == VALUE_PTR && v->ptr) return static_cast<RValue*>(v->ptr);
  return v;
}

// ---- length and access -------------------------------------------------------------
BUILTIN(F_ArrayLength) {
  // A value that is not an array leaves result as it came in, while an array value with no storage
  // gives 0.
  if (argc > 0 && IsArray(&args[0])) SetReal(result, args[0].pArray ? args[0].pArray->m_length : 0);
}
BUILTIN(F_ArrayLength2D) {
  // Set first, so each early return below answers 0.
  SetReal(result, 0);
  if (argc < 2 || !IsArray(&args[0]) || !args[0].pArray) return;
  int32_t n = Arg_GetInt32(args, 1);
  RefDynamicArrayOfRValue* a = args[0].pArray;
  if (n < 0 || n >= a->m_length || !IsArray(&a->m_Array[n]) || !a->m_Array[n].pArray) return;
  SetReal(result, a->m_Array[n].pArray->m_length);
}
BUILTIN(F_ArrayHeight2D) {
  SetReal(result, argc == 1 && IsArray(&args[0]) && args[0].pArray ? args[0].pArray->m_length : 0);
}

BUILTIN(F_ArrayGet) {
  if (argc < 2) return Error_Raise("array_get :: takes 2 arguments");
  RValue* c = Container(&args[0]);
  if (!IsArray(c)) return Error_Raise("array_get :: argument 0 is not an array %d(%08x)", RValue_Kind(c), RValue_Kind(c));
  if (!c->pArray) return Error_Raise("array_get :: takes 2 arguments");
  int32_t i = Arg_GetInt32(args, 1);
  int32_t n = c->pArray->m_length;
  if (i < 0 || i >= n) return Error_Raise("array_get :: Index [%d] out of range [%d]", i, n);
  // With a true third argument the result is a pointer to the element instead of a copy. Container
  // follows such a pointer value, which lets a further get or set work on a nested array in place.
  if (argc > 2 && Arg_GetBool(args, 2)) {
    RValue_SetPtr(&result, Array_GetElementForWrite(c, i));
    return;
  }
  RValue_Assign(&result, &c->pArray->m_Array[i]);
}

// Stores into the array behind `target` at i; false after raising the index message.
bool StoreIndexed(RValue* target, int32_t i, const RValue* value, const char* name, KvObjectBase* self) {
  // Array_SetElement reports a bad index through this global. It is cleared before the call so an
  // older report is not mistaken for this one, and again before raising, since the raise may
  // unwind past the return.
  g_ArrayIndexError.pending = false;
  Array_SetElement(target, value, self, i);
  if (g_ArrayIndexError.pending) {
    g_ArrayIndexError.pending = false;
    Error_Raise("%s :: variable Index [%d] out of range [%d]", name, g_ArrayIndexError.index,
                g_ArrayIndexError.length);
    return false;
  }
  return true;
}

// Plain leaves result alone, Pre returns the value just stored, and Post returns the value the
// element held before.
enum class SetForm { Plain, Pre, Post };

template <SetForm Form>
BUILTIN(F_ArraySet) {
  const char* name = Form == SetForm::Plain ? "array_set" : Form == SetForm::Pre ? "array_set_pre" : "array_set_post";
  RValue* c = argc > 0 ? Container(&args[0]) : nullptr;
  if (argc != 3 || !c || !IsArray(c) || !c->pArray) {
    // The argument count is blamed only when argument 0 is directly an array; a pointer to one
    // with a wrong count gets the other message.
    if (argc != 3 && argc > 0 && RValue_Kind(&args[0]) == VALUE_ARRAY) return Error_Raise("%s :: takes 3 arguments", name);
    return Error_Raise("%s :: argument 0 is not an array", name);
  }
  int32_t i = Arg_GetInt32(args, 1);
  // Has to happen before the store overwrites the element. An index outside the current length has
  // no old value, so result stays untouched.
  if (Form == SetForm::Post && i >= 0 && i < c->pArray->m_length) RValue_Assign(&result, &c->pArray->m_Array[i]);
  if (!StoreIndexed(c, i, &args[2], name, self)) return;
  if (Form == SetForm::Pre) RValue_Assign(&result, &args[2]);
}

// Both indices are checked against the existing arrays and no row is created, unlike in
// F_ArraySet2D.
BUILTIN(F_ArrayGet2D) {
  if (argc != 3) return Error_Raise("array_get_2D :: takes 3 arguments");
  RValue* c = Container(&args[0]);
  if (!IsArray(c) || !c->pArray) return Error_Raise("array_get_2D :: argument 0 is not an array");
  int32_t i = Arg_GetInt32(args, 1), j = Arg_GetInt32(args, 2);
  RefDynamicArrayOfRValue* a = c->pArray;
  if (i < 0 || i >= a->m_length) return Error_Raise("array_get_2d :: variable Index [%d] out of range [%d]", i, a->m_length);
  RValue* inner = &a->m_Array[i];
  if (!IsArray(inner) || !inner->pArray) return Error_Raise("array_get_2D :: first referenced entry is not an array");
  if (j < 0 || j >= inner->pArray->m_length)
    return Error_Raise("array_get_2d :: variable Index [%d] out of range [%d]", j, inner->pArray->m_length);
  RValue_Assign(&result, &inner->pArray->m_Array[j]);
}

template <SetForm Form>
BUILTIN(F_ArraySet2D) {
  const char* lower = Form == SetForm::Plain ? "array_set_2d" : Form == SetForm::Pre ? "array_set_2d_pre" : "array_set_2d_post";
  const char* upper = Form == SetForm::Plain ? "array_set_2D" : Form == SetForm::Pre ? "array_set_2D_pre" : "array_set_2D_post";
  RValue* c = argc > 0 ? Container(&args[0]) : nullptr;
  bool isArray = c && IsArray(c) && c->pArray;
  // Plain checks the count before anything else; the Pre and Post forms complain about it only if
  // argument 0 is an array, and otherwise report the missing array.
  if (argc != 4 && (Form == SetForm::Plain || isArray)) return Error_Raise("%s :: takes 4 arguments", lower);
  if (!isArray) return Error_Raise("%s :: argument 0 is not an array", lower);
  int32_t i = Arg_GetInt32(args, 1), j = Arg_GetInt32(args, 2);
  RefDynamicArrayOfRValue* a = c->pArray;
  // Only a negative row is refused here. A row at or past the length is left to
  // Array_GetElementForWrite, and a null from it ends the call with nothing stored.
  if (i < 0) return Error_Raise("%s :: variable Index [%d] out of range [%d]", lower, i, a->m_length);
  // The inner array is reached with the outer array's owner current.
  KvObjectBase* saved = g_CurrentArrayOwner;
  g_CurrentArrayOwner = a->m_Owner;
  RValue* inner = Array_GetElementForWrite(c, i);
  g_CurrentArrayOwner = saved;
  if (!inner) return;
  if (!IsArray(inner)) {
    // A plain real 0, undefined or unset element counts as an empty place and is replaced by a new
    // row below. An element holding 5 raises instead, so real data is not overwritten.
    if (RValue_Kind(inner) != VALUE_REAL || inner->val != 0 || inner->flags != 0) {
      // An element holding something else is no array to store into.
      if (RValue_Kind(inner) != VALUE_UNDEFINED && RValue_Kind(inner) != VALUE_UNSET)
        return Error_Raise("%s :: first referenced entry is not an array", upper);
    }
    // Array_NewInto takes the owner from the global, so the outer array's owner is made current
    // for the new row to inherit it.
    KvObjectBase* keep = g_CurrentArrayOwner;
    g_CurrentArrayOwner = a->m_Owner;
    Array_NewInto(inner, 0);
    g_CurrentArrayOwner = keep;
  }
  // A row created just above has length 0, so Post then has no old value to return.
  if (Form == SetForm::Post && inner->pArray && j >= 0 && j < inner->pArray->m_length)
    RValue_Assign(&result, &inner->pArray->m_Array[j]);
  RValue value = args[3];
  if (!StoreIndexed(inner, j, &value, lower, self)) return;
  if (Form == SetForm::Pre) RValue_Assign(&result, &args[3]);
}

// The argument is an owner's address passed as an integer, or null when absent. It stays current
// until something changes it, and arrays made by Array_NewInto carry it.
BUILTIN(F_ArraySetOwner) { g_CurrentArrayOwner = reinterpret_cast<KvObjectBase*>(argc > 0 ? Arg_GetInt64(args, 0) : 0); }

// ---- construction and whole arrays ---------------------------------------------------
BUILTIN(F_ArrayCreate) {
  // A negative size gives an empty array. Without a second argument the elements stay at the real
  // 0 they were created with.
  int32_t n = argc > 0 ? std::max(Arg_GetInt32(args, 0), 0) : 0;
  RefDynamicArrayOfRValue* a = Array_NewInto(&result, n);
  if (argc > 1)
    for (int32_t i = 0; i < n; ++i) Array_StoreAt(a, i, &args[1]);
}

BUILTIN(F_ArrayCreateExt) {
  int32_t n = argc > 0 ? Arg_GetInt32(args, 0) : 0;
  // The method is copied into a scoped value, so the calls below do not depend on the argument
  // slot staying unchanged.
  RValue* fn = argc > 1 ? Arg_GetMethod(args, 1, self, other) : nullptr;
  RValueScoped method;
  if (fn) RValue_CopyTo(method.get(), fn);
  RefDynamicArrayOfRValue* a = Array_NewInto(&result, std::max(n, 0));
  if (!fn) return;
  ArrayHold hold(a);
  // The callback runs from the last index down to 0 and receives the index as a real. For n = 3 it
  // sees 2, 1, 0.
  for (int32_t i = n - 1; i >= 0; --i) {
    RValue pos;
    RValue_InitUnset(&pos);
    SetReal(pos, i);
    RValueScoped r;
    RValue* call[] = {&pos};
    Method_Call(self, other, r.get(), 1, method.get(), call);
    // The callback may have shortened the array, so the position is tested again before the store.
    if (i < a->m_length) Array_StoreAt(a, i, r.get());
  }
}

BUILTIN(F_ArrayCopy) {
  if (argc != 5) return Error_Raise("array_copy :: takes 5 arguments");
  // The flag is true in the builtins that change the array and false in those that only read it.
  RefDynamicArrayOfRValue* dest = Arg_GetArray(args, 0, true);
  if (!dest) return;
  double di = Arg_GetReal(args, 1);
  RefDynamicArrayOfRValue* src = Arg_GetArray(args, 2, false);
  if (!src) return;
  ArrayWalk w = Array_WalkOf(src->m_length, Arg_GetReal(args, 3), Arg_GetReal(args, 4));
  if (w.count == 0) return;
  int32_t m = dest->m_length;
  // A negative destination index counts from the end and is limited to the start: with length 4,
  // -1 becomes 3 and -6 becomes 0.
  if (di < -m) di = -m;
  if (di < 0) di += m;
  // Copies of the source range first: the same array may be both source and destination.
  ValueList copy;
  copy.Reserve(static_cast<size_t>(w.count));
  for (int32_t k = 0; k < w.count; ++k) copy.Push(&src->m_Array[w.At(k)]);
  // Writing 4 values from index 3 ends at 6, so a shorter destination is resized to 7. The sum is
  // kept in 64 bits and tested against INT32_MAX before last + 1 is narrowed.
  int64_t last = static_cast<int64_t>(std::trunc(di + (w.count - 1)));
  if (last >= INT32_MAX) return Error_Raise("array_copy :: destination too long");
  if (last >= dest->m_length && !Array_Resize(dest, static_cast<int32_t>(last + 1))) return;
  for (int32_t k = w.count - 1; k >= 0; --k)
    Array_StoreAt(dest, static_cast<int32_t>(std::trunc(di + k)), &copy[static_cast<size_t>(k)]);
}

// Element-wise equality; nested arrays are compared through a work list, not recursion.
bool ArraysEqual(RefDynamicArrayOfRValue* a, RefDynamicArrayOfRValue* b) {
  std::vector<std::pair<RefDynamicArrayOfRValue*, RefDynamicArrayOfRValue*>> work{{a, b}};
  while (!work.empty()) {
    auto [x, y] = work.back();
    work.pop_back();
    // The same array on both sides needs no element check; two null arrays also end here.
    if (x == y) continue;
    // A null array counts as length 0 and so equals an empty one.
    int32_t nx = x ? x->m_length : 0, ny = y ? y->m_length : 0;
    if (nx != ny) return false;
    for (int32_t i = 0; i < nx; ++i) {
      RValue* ex = &x->m_Array[i];
      RValue* ey = &y->m_Array[i];
      if (IsArray(ex) && IsArray(ey)) {
        // Only queued, so a differing plain value later in this pair settles the answer before the
        // nested arrays are opened. An array against a non-array goes to RValue_Compare instead.
        work.emplace_back(ex->pArray, ey->pArray);
      } else if (RValue_Compare(ex, ey, g_GMLMathEpsilon, false) != 0) {
        return false;
      }
    }
  }
  return true;
}

BUILTIN(F_ArrayEquals) {
  if (argc != 2) return Error_Raise("array_equals :: takes 2 arguments");
  RefDynamicArrayOfRValue* a = Arg_GetArray(args, 0, false);
  if (!a) return;
  RefDynamicArrayOfRValue* b = Arg_GetArray(args, 1, false);
  if (!b) return;
  RValue_SetBool(&result, ArraysEqual(a, b));
}

BUILTIN(F_ArrayResize) {
  RefDynamicArrayOfRValue* a = argc > 0 ? Arg_GetArray(args, 0, true) : nullptr;
  if (!a) return;
  // A missing length empties the array.
  Array_SetLength(a, argc > 1 ? Arg_GetInt32(args, 1) : 0);
}

// Values keyed by hash, equal by the epsilon comparison.
class ValueSet {
 public:
  // The counter of v, inserted with `initial` when absent; `found` tells which.
  int32_t* Find(const RValue* v, bool insert, int32_t initial, bool* found) {
    // Only entries with the same hash are compared, and the comparison is still needed because
    // different values can share a hash.
    uint32_t h = RValue_Hash(v);
    auto range = map_.equal_range(h);
    for (auto it = range.first; it != range.second; ++it)
      if (RValue_Compare(it->second.value, v, g_GMLMathEpsilon, false) == 0) {
        *found = true;
        return &it->second.counter;
      }
    *found = false;
    // A lookup without insert returns null for an absent value, so callers must test the pointer
    // before reading the counter.
    if (!insert) return nullptr;
    return &map_.emplace(h, Entry{v, initial})->second.counter;
  }

 private:
  struct Entry {
    // Borrowed, with no reference held: the array it points into must not be changed or resized
    // while the set is in use.
    const RValue* value;
    int32_t counter;
  };
  std::unordered_multimap<uint32_t, Entry> map_;
};

// Lets the callers read args[i].pArray directly afterwards. LengthOf still covers an array value
// whose pArray is null.
bool CheckAllArrays(RValue* args, int argc) {
  for (int i = 0; i < argc; ++i)
    if (!Arg_GetArray(args, i, false)) return false;
  return true;
}

int32_t LengthOf(RValue* v) { return v->pArray ? v->pArray->m_length : 0; }

BUILTIN(F_ArrayConcat) {
  if (argc < 2) return Error_Raise("array_concat :: needs at least 2 arguments to operate on");
  // The empty result is in place before the arguments are checked, so a failed check leaves an
  // empty array there.
  RefDynamicArrayOfRValue* out = Array_NewInto(&result, 0);
  if (!CheckAllArrays(args, argc)) return;
  // Summed in 64 bits, so the total cannot wrap before it is compared with INT32_MAX.
  int64_t total = 0;
  for (int i = 0; i < argc; ++i) total += LengthOf(&args[i]);
  if (total > INT32_MAX) return Error_Raise("array_concat :: result too long");
  Array_Resize(out, static_cast<int32_t>(total));
  // Filled from the back: for [1, 2] and [3], 3 goes to position 2, then 2 to position 1 and 1 to
  // position 0.
  int64_t at = total;
  for (int i = argc - 1; i >= 0; --i)
    for (int32_t k = LengthOf(&args[i]) - 1; k >= 0; --k)
      Array_StoreAt(out, static_cast<int32_t>(--at), &args[i].pArray->m_Array[k]);
}

BUILTIN(F_ArrayUnion) {
  if (argc < 2) return Error_Raise("array_union :: needs at least 2 arguments to operate on");
  RefDynamicArrayOfRValue* out = Array_NewInto(&result, 0);
  if (!CheckAllArrays(args, argc)) return;
  ValueSet seen;
  std::vector<const RValue*> keep;
  for (int i = 0; i < argc; ++i)
    for (int32_t k = 0; k < LengthOf(&args[i]); ++k) {
      bool found;
      // The first occurrence wins and order is kept: [1, 2, 2] and [2, 3] give [1, 2, 3]. The
      // counter plays no part here; only found matters.
      seen.Find(&args[i].pArray->m_Array[k], true, 0, &found);
      if (!found) keep.push_back(&args[i].pArray->m_Array[k]);
    }
  Array_Resize(out, static_cast<int32_t>(keep.size()));
  for (size_t k = 0; k < keep.size(); ++k) Array_StoreAt(out, static_cast<int32_t>(k), keep[k]);
}

BUILTIN(F_ArrayIntersection) {
  if (argc < 2) return Error_Raise("array_intersection :: needs at least 2 arguments to operate on");
  RefDynamicArrayOfRValue* out = Array_NewInto(&result, 0);
  if (!CheckAllArrays(args, argc)) return;
  ValueSet counts;
  for (int i = 1; i < argc; ++i)
    for (int32_t k = 0; k < LengthOf(&args[i]); ++k) {
      bool found;
      int32_t* c = counts.Find(&args[i].pArray->m_Array[k], i == 1, 1, &found);
      // The counter holds the last argument up to which the value appeared in every array from
      // args[1] on. Only args[1] inserts, and a later array raises it only from i - 1, so a gap
      // stops it and a repeat within one array changes nothing.
      if (c && found && (i == 1 || *c == i - 1)) *c = i;
    }
  std::vector<const RValue*> keep;
  for (int32_t k = 0; k < LengthOf(&args[0]); ++k) {
    bool found;
    int32_t* c = counts.Find(&args[0].pArray->m_Array[k], false, 0, &found);
    // For [1, 2, 2, 3], [2, 3] and [3, 2] both 2 and 3 reach argc - 1 = 2. Setting the counter to
    // -1 after the first hit drops the second 2, giving [2, 3] in the order of args[0].
    if (c && *c == argc - 1) {
      keep.push_back(&args[0].pArray->m_Array[k]);
      *c = -1;
    }
  }
  Array_Resize(out, static_cast<int32_t>(keep.size()));
  for (size_t k = 0; k < keep.size(); ++k) Array_StoreAt(out, static_cast<int32_t>(k), keep[k]);
}

// ---- stack- and queue-like changes ---------------------------------------------------
struct OwnerScope {
  KvObjectBase* saved;
  // Makes owner current for the enclosing block; the destructor puts the saved one back on every
  // return path, including the early ones.
  explicit OwnerScope(KvObjectBase* owner) : saved(g_CurrentArrayOwner) { g_CurrentArrayOwner = owner; }
  ~OwnerScope() { g_CurrentArrayOwner = saved; }
};

BUILTIN(F_ArrayPush) {
  RefDynamicArrayOfRValue* a = argc > 0 ? Arg_GetArray(args, 0, true) : nullptr;
  if (!a || argc < 2) return;
  OwnerScope owner(a->m_Owner);
  int32_t n = a->m_length;
  if (static_cast<int64_t>(n) + (argc - 1) > INT32_MAX) return Error_Raise("array_push :: array too long");
  // Grown once for all the values and then filled from the back: 3 elements and 2 new values give
  // length 5, with args[2] at 4 and args[1] at 3.
  if (!Array_Resize(a, n + argc - 1)) return;
  for (int i = argc - 1; i >= 1; --i) Array_StoreAt(a, n + i - 1, &args[i]);
}

BUILTIN(F_ArrayPop) {
  RefDynamicArrayOfRValue* a = argc > 0 ? Arg_GetArray(args, 0, true) : nullptr;
  if (!a || a->m_length == 0) return;
  RValue last = a->m_Array[a->m_length - 1];
  // Only the kind changes and nothing is released, because last now holds the element's reference;
  // otherwise the resize would drop it a second time.
  a->m_Array[a->m_length - 1].kind = VALUE_UNDEFINED;
  Array_Resize(a, a->m_length - 1);
  RValue old = result;
  result = last;  // the element's reference moves to the result
  RValue_FreeAny(&old);
}

BUILTIN(F_ArrayShift) {
  RefDynamicArrayOfRValue* a = argc > 0 ? Arg_GetArray(args, 0, true) : nullptr;
  if (!a || a->m_length == 0) return;
  RValue first = a->m_Array[0];
  // A bitwise move that leaves the counts alone. The last slot then duplicates its neighbour, so
  // it is marked undefined without a release before the resize drops it.
  std::memmove(a->m_Array, a->m_Array + 1, sizeof(RValue) * static_cast<size_t>(a->m_length - 1));
  a->m_Array[a->m_length - 1].kind = VALUE_UNDEFINED;
  a->m_Array[a->m_length - 1].v64 = 0;
  Array_Resize(a, a->m_length - 1);
  RValue old = result;
  result = first;
  RValue_FreeAny(&old);
}

BUILTIN(F_ArrayInsert) {
  if (argc < 3) return Error_Raise("array_insert :: takes at least 3 arguments");
  RefDynamicArrayOfRValue* a = Arg_GetArray(args, 0, true);
  if (!a) return;
  int32_t n = a->m_length;
  int64_t index = Arg_GetInt32(args, 1);
  // With 4 elements, -1 inserts before the last one and -9 at the front.
  if (index <= -n) index = -n;
  if (index < 0) index += n;
  int64_t k = argc - 2;
  // An index past the end first extends the array: length 4, index 6 and 2 values give length 8,
  // with positions 4 and 5 left as the resize filled them.
  int64_t newLength = std::max<int64_t>(n, index) + k;
  if (newLength > INT32_MAX) return Error_Raise("array_insert :: array too long");
  OwnerScope owner(a->m_Owner);
  if (!Array_Resize(a, static_cast<int32_t>(newLength))) return;
  if (index < n) {
    std::memmove(a->m_Array + index + k, a->m_Array + index, sizeof(RValue) * static_cast<size_t>(n - index));
    // The old values now live k places further on, so their former slots are zeroed rather than
    // released before the new values are assigned over them.
    std::memset(static_cast<void*>(a->m_Array + index), 0, sizeof(RValue) * static_cast<size_t>(k));
  }
  for (int64_t i = k - 1; i >= 0; --i) Array_StoreAt(a, static_cast<int32_t>(index + i), &args[2 + i]);
}

BUILTIN(F_ArrayDelete) {
  if (argc < 3) return Error_Raise("array_delete :: takes 3 arguments.");
  RefDynamicArrayOfRValue* a = Arg_GetArray(args, 0, true);
  if (!a) return;
  int32_t n = a->m_length;
  double o = Arg_GetReal(args, 1), number = Arg_GetReal(args, 2);
  // The same offset rule as in Array_WalkOf, repeated because the deletion needs a block with a
  // lowest index instead of a walk.
  double s = o >= 0 ? std::min(o, static_cast<double>(n)) : std::max(o + n, 0.0);
  int64_t start = std::isnan(s) ? 0 : static_cast<int64_t>(std::trunc(s));
  int64_t first, k;
  if (number >= 0) {
    k = static_cast<int64_t>(std::min(std::trunc(number), static_cast<double>(n - start)));
    first = start;
  } else {
    // A negative count deletes backwards, start included: with 5 elements, offset 3 and -2 remove
    // positions 2 and 3. From offset 5 the same count gives first = 4, and the check below cuts k
    // to 1.
    k = static_cast<int64_t>(std::min(std::trunc(-number), static_cast<double>(start + 1)));
    first = start - k + 1;
  }
  if (first + k > n) k = n - first;  // never past the end
  if (k <= 0 || first < 0) return;
  ValueList removed;  // released after the array is consistent again
  // The references move into the list without recounting; its destructor releases them on return,
  // when the array already has its new length.
  for (int64_t i = first; i < first + k; ++i) removed.PushOwned(a->m_Array[i]);
  std::memmove(a->m_Array + first, a->m_Array + first + k, sizeof(RValue) * static_cast<size_t>(n - first - k));
  // These slots still carry the bits of values moved down, so they are cleared without a release
  // before the resize drops them.
  std::memset(static_cast<void*>(a->m_Array + n - k), 0, sizeof(RValue) * static_cast<size_t>(k));
  Array_Resize(a, static_cast<int32_t>(n - k));
}

// An empty array leaves result as it was, here and in F_ArrayLast.
BUILTIN(F_ArrayFirst) {
  RefDynamicArrayOfRValue* a = argc > 0 ? Arg_GetArray(args, 0, false) : nullptr;
  if (a && a->m_length > 0) RValue_Assign(&result, &a->m_Array[0]);
}
BUILTIN(F_ArrayLast) {
  RefDynamicArrayOfRValue* a = argc > 0 ? Arg_GetArray(args, 0, false) : nullptr;
  if (a && a->m_length > 0) RValue_Assign(&result, &a->m_Array[a->m_length - 1]);
}

#undef BUILTIN

// The bodies are local to this file, so this table is how the names reach them. Two names may
// share a body, and the set variants are separate instantiations of one template.
const BuiltinBody kArrayBodies[] = {
    {"array_length", F_ArrayLength},
    {"array_length_1d", F_ArrayLength},
    {"array_length_2d", F_ArrayLength2D},
    {"array_height_2d", F_ArrayHeight2D},
    {"array_get", F_ArrayGet},
    {"array_set", F_ArraySet<SetForm::Plain>},
    {"array_set_pre", F_ArraySet<SetForm::Pre>},
    {"array_set_post", F_ArraySet<SetForm::Post>},
    {"array_get_2D", F_ArrayGet2D},
    {"array_set_2D", F_ArraySet2D<SetForm::Plain>},
    {"array_set_2D_pre", F_ArraySet2D<SetForm::Pre>},
    {"array_set_2D_post", F_ArraySet2D<SetForm::Post>},
    {"array_equals", F_ArrayEquals},
    {"array_create", F_ArrayCreate},
    {"array_copy", F_ArrayCopy},
    {"array_resize", F_ArrayResize},
    {"array_push", F_ArrayPush},
    {"array_pop", F_ArrayPop},
    {"array_shift", F_ArrayShift},
    {"array_insert", F_ArrayInsert},
    {"array_delete", F_ArrayDelete},
    {"array_first", F_ArrayFirst},
    {"array_last", F_ArrayLast},
    {"array_create_ext", F_ArrayCreateExt},
    {"array_concat", F_ArrayConcat},
    {"array_union", F_ArrayUnion},
    {"array_intersection", F_ArrayIntersection},
    {"@@array_set_owner@@", F_ArraySetOwner},
};

}  // namespace

BuiltinBodies Function_ArrayBodies() { return BodiesOf(kArrayBodies); }
