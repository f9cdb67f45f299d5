// The array builtins that walk a range: searches, per-element calls, mapping, filtering,
// reduction, uniqueness, reversal, shuffling and sorting. Callbacks get counted copies of
// the elements and the walk rechecks the array's length at every step, since a callback
// may change or shrink the array it walks.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

#include "Files/Base/Error.h"
#include "Files/Code/Array.h"
#include "Files/Code/Code_Runtime.h"
#include "Files/Code/Function_Table.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RValue_Ops.h"
#include "Files/Function/Function_Array.h"
#include "Files/Function/Function_Registry.h"
#include "Platform/MemoryManager.h"
#include "Platform/Random.h"

namespace {

// All bodies in the table at the end share this signature, and a template line may stand in front
// of it, as F_ArrayCollect does.
#define BUILTIN(name) void name(RValue& result, KvObjectBase* self, KvObjectBase* other, int argc, RValue* args)

// A callback read from an argument, kept as a counted value for the whole walk.
struct Callback {
  // A counted copy, so the method stays alive even when the script code it runs overwrites the
  // variable it came from.
  RValueScoped method;
  KvObjectBase* self;
  KvObjectBase* other;
  // Turns true only once the method has been copied. The builtins return at once when it is false,
  // because Call would otherwise run with an empty method.
  bool ok = false;
  // A missing argument raises here, while an argument that gives no method just leaves `ok` false.
  // The index test comes first so that args[i] is not read past argc.
  Callback(RValue* args, int argc, int i, KvObjectBase* s, KvObjectBase* o) : self(s), other(o) {
    RValue* fn = i < argc ? Arg_GetMethod(args, i, s, o) : nullptr;
    if (i >= argc) Error_Raise("%s :: argument %d is neither a method or a function", g_CurrentBuiltinName, i);
    if (!fn) return;
    RValue_CopyTo(method.get(), fn);
    ok = true;
  }
  // Calls with a copy of element `index` (and the accumulator first when given).
  void Call(RValue* out, RefDynamicArrayOfRValue* a, int32_t index, RValue* accumulator = nullptr) {
    // The callback gets its own copy of the element, so the argument stays valid if the callback
    // replaces that slot or shrinks the array while it runs.
    RValueScoped element;
    RValue_CopyTo(element.get(), &a->m_Array[index]);
    RValue pos;
    pos.v64 = 0;
    pos.flags = 0;
    pos.kind = VALUE_REAL;
    pos.val = index;
    RValue* call[3];
    int n = 0;
    // With an accumulator the callback receives (accumulator, element, index), otherwise (element,
    // index). The array has three slots for the longer form.
    if (accumulator) call[n++] = accumulator;
    call[n++] = element.get();
    call[n++] = &pos;
    Method_Call(self, other, out, n, method.get(), call);
  }
  // Calls the callback and reduces its answer to a bool. The returned value is released when `r`
  // leaves scope, so a callback may return a string or an array without leaking it.
  bool Truthy(RefDynamicArrayOfRValue* a, int32_t index) {
    RValueScoped r;
    Call(r.get(), a, index);
    return RValue_ToBool(r.get());
  }
};

// Each step of a walk checks that its position still lies inside the array.
inline bool Inside(RefDynamicArrayOfRValue* a, int32_t i) { return i >= 0 && i < a->m_length; }

// ---- searching -----------------------------------------------------------------------
int32_t IndexOfValue(RefDynamicArrayOfRValue* a, const RValue* v, const ArrayWalk& w) {
  // The result is a position in the array, not the step number: a backward walk over [7, 5, 7]
  // starts at index 2, finds 7 there and returns 2. An empty walk returns -1.
  for (int32_t k = 0; k < w.count; ++k) {
    int32_t i = w.At(k);
    if (!Inside(a, i)) break;
    if (RValue_Compare(&a->m_Array[i], v, g_GMLMathEpsilon, false) == 0) return i;
  }
  return -1;
}

// Without a second argument the search looks for undefined. The range arguments start at index 2,
// after the array and the value.
BUILTIN(F_ArrayGetIndex) {
  RefDynamicArrayOfRValue* a = argc > 0 ? Arg_GetArray(args, 0, false) : nullptr;
  if (!a) return;
  RValue undefined{};
  undefined.kind = VALUE_UNDEFINED;
  ArrayWalk w = Array_WalkRange(a->m_length, args, argc, 2);
  RValue_SetReal(&result, IndexOfValue(a, argc > 1 ? &args[1] : &undefined, w));
}
BUILTIN(F_ArrayContains) {
  RefDynamicArrayOfRValue* a = argc > 0 ? Arg_GetArray(args, 0, false) : nullptr;
  if (!a) return;
  RValue undefined{};
  undefined.kind = VALUE_UNDEFINED;
  ArrayWalk w = Array_WalkRange(a->m_length, args, argc, 2);
  RValue_SetBool(&result, IndexOfValue(a, argc > 1 ? &args[1] : &undefined, w) >= 0);
}
BUILTIN(F_ArrayContainsExt) {
  RefDynamicArrayOfRValue* a = argc > 0 ? Arg_GetArray(args, 0, false) : nullptr;
  if (!a) return;
  RefDynamicArrayOfRValue* values = argc > 1 ? Arg_GetArray(args, 1, false) : nullptr;
  if (!values) return;
  bool all = argc > 2 && Arg_GetBool(args, 2);
  // An empty list of values gives true in both modes, before the range is worked out or the array
  // is looked at.
  if (values->m_length == 0) return RValue_SetBool(&result, true);
  ArrayWalk w = Array_WalkRange(a->m_length, args, argc, 3);
  int32_t matched = 0;
  for (int32_t k = 0; k < w.count; ++k) {
    int32_t i = w.At(k);
    if (!Inside(a, i)) break;
    for (int32_t j = 0; j < values->m_length; ++j) {
      if (RValue_Compare(&a->m_Array[i], &values->m_Array[j], g_GMLMathEpsilon, false) != 0) continue;
      // Without `all` the first match settles the answer. Reaching the end of the walk in that
      // mode means nothing matched, and the `all &&` in the last line then yields false.
      if (!all) return RValue_SetBool(&result, true);
      ++matched;
      break;
    }
  }
  RValue_SetBool(&result, all && matched == values->m_length);
}

// The array (argument 0) and callback (argument 1) of a walking builtin; null after an error.
RefDynamicArrayOfRValue* WalkArgs(RValue* args, int argc, bool writable) {
  // Tested first because Arg_GetArray reads args[0], which does not exist when the call has no
  // arguments. `writable` is passed on for the builtins that store into the array.
  if (argc < 1) {
    Error_Raise("%s :: argument 0 is not an array", g_CurrentBuiltinName);
    return nullptr;
  }
  return Arg_GetArray(args, 0, writable);
}

// Which answer of the callback ends the walk.
enum class Stop { FirstTrue, FirstFalse };

// Returns the array position at which the walk stopped, or -1 when it ran out. "Any" is a
// FirstTrue search that finds something and "all" is a FirstFalse search that finds nothing, so an
// empty range makes "any" false and "all" true.
template <Stop S>
int32_t FindBy(RefDynamicArrayOfRValue* a, Callback& f, const ArrayWalk& w) {
  for (int32_t k = 0; k < w.count; ++k) {
    int32_t i = w.At(k);
    if (!Inside(a, i)) break;
    if (f.Truthy(a, i) == (S == Stop::FirstTrue)) return i;
  }
  return -1;
}

BUILTIN(F_ArrayFindIndex) {
  RefDynamicArrayOfRValue* a = WalkArgs(args, argc, false);
  if (!a) return;
  Callback f(args, argc, 1, self, other);
  if (!f.ok) return;
  // Taken before the first call, since a callback may overwrite the script variable that holds the
  // array while the walk goes on using `a`.
  ArrayHold hold(a);
  // The range is worked out once, from the length before the first call. Elements that a callback
  // appends are therefore not visited, and a shrunken array ends the search early with -1.
  RValue_SetReal(&result, FindBy<Stop::FirstTrue>(a, f, Array_WalkRange(a->m_length, args, argc, 2)));
}
BUILTIN(F_ArrayAny) {
  RefDynamicArrayOfRValue* a = WalkArgs(args, argc, false);
  if (!a) return;
  Callback f(args, argc, 1, self, other);
  if (!f.ok) return;
  ArrayHold hold(a);
  RValue_SetBool(&result, FindBy<Stop::FirstTrue>(a, f, Array_WalkRange(a->m_length, args, argc, 2)) >= 0);
}
BUILTIN(F_ArrayAll) {
  RefDynamicArrayOfRValue* a = WalkArgs(args, argc, false);
  if (!a) return;
  Callback f(args, argc, 1, self, other);
  if (!f.ok) return;
  ArrayHold hold(a);
  // FirstFalse returns the position of the first element that fails, so a negative result means
  // that no visited element failed.
  RValue_SetBool(&result, FindBy<Stop::FirstFalse>(a, f, Array_WalkRange(a->m_length, args, argc, 2)) < 0);
}

// ---- per-element calls ----------------------------------------------------------------
BUILTIN(F_ArrayForeach) {
  RefDynamicArrayOfRValue* a = WalkArgs(args, argc, false);
  if (!a) return;
  Callback f(args, argc, 1, self, other);
  if (!f.ok) return;
  ArrayHold hold(a);
  ArrayWalk w = Array_WalkRange(a->m_length, args, argc, 2);
  for (int32_t k = 0; k < w.count; ++k) {
    int32_t i = w.At(k);
    if (!Inside(a, i)) break;
    // One holder for each call, so whatever the callback returns is released before the next
    // element. The value is not looked at and cannot stop the walk.
    RValueScoped r;
    f.Call(r.get(), a, i);
  }
}

// Results (or kept elements) of a walk, as counted copies.
template <bool Map, bool Filter, bool While>
void Collect(RefDynamicArrayOfRValue* a, Callback& f, const ArrayWalk& w, ValueList* out) {
  // The walk yields at most one item for each step, so w.count is the largest size the list can
  // reach.
  out->Reserve(static_cast<size_t>(w.count));
  for (int32_t k = 0; k < w.count; ++k) {
    int32_t i = w.At(k);
    if (!Inside(a, i)) break;
    if (Map) {
      RValueScoped held;
      f.Call(held.get(), a, i);
      // The list takes over the reference that the call returned. The holder is then marked unset,
      // otherwise its destructor would release the same reference a second time.
      out->PushOwned(*held.get());
      RValue_InitUnset(held.get());
    } else {
      // The position is checked again after the call, because the callback may have shrunk the
      // array. The element is read only then, so a callback that replaces the slot gets the new
      // value collected.
      bool keep = f.Truthy(a, i);
      if (!Inside(a, i)) break;
      if (keep) out->Push(&a->m_Array[i]);
      else if (While) break;
    }
  }
  (void)Filter;
}

// The callers finish the list before this runs, so no callback can see the new array half filled.
void ListToNewArray(RValue& result, ValueList& list) {
  RefDynamicArrayOfRValue* out = Array_NewInto(&result, static_cast<int32_t>(list.Size()));
  for (size_t k = 0; k < list.Size(); ++k) Array_StoreAt(out, static_cast<int32_t>(k), &list[k]);
}

// Writes the list back over the walk's positions from its start (the length is kept).
void ListOverWalk(RefDynamicArrayOfRValue* a, const ArrayWalk& w, ValueList& list) {
  // A list shorter than the walk leaves the remaining positions as they were. Keeping the even
  // numbers of [1, 2, 3, 4] gives the list [2, 4] and the array [2, 4, 3, 4]. A backward walk
  // writes from its high end down.
  for (size_t k = 0; k < list.Size(); ++k) {
    int32_t i = w.At(static_cast<int32_t>(k));
    if (!Inside(a, i)) break;
    Array_StoreAt(a, i, &list[k]);
  }
}

// One body serves filter, map and copy_while, chosen by the flags. The walk collects everything
// before anything is stored, so in the in-place forms later callbacks still see the elements that
// earlier ones were asked about.
template <bool Map, bool Filter, bool While, bool InPlace>
BUILTIN(F_ArrayCollect) {
  RefDynamicArrayOfRValue* a = WalkArgs(args, argc, InPlace);
  if (!a) return;
  Callback f(args, argc, 1, self, other);
  if (!f.ok) return;
  ArrayHold hold(a);
  ArrayWalk w = Array_WalkRange(a->m_length, args, argc, 2);
  ValueList list;
  Collect<Map, Filter, While>(a, f, w, &list);
  if (!InPlace) return ListToNewArray(result, list);
  // Tested after the callbacks have run and right before the first store into the array.
  if (Array_IsImmutable(a)) return Error_Raise("%s :: argument 0 cannot be an immutable array", g_CurrentBuiltinName);
  ListOverWalk(a, w, list);
  // Map reports the number of steps in the range, the others the number of elements kept. A script
  // can use the latter as the length of the useful part: 2 for the even numbers of [1, 2, 3, 4].
  RValue_SetReal(&result, static_cast<double>(Map ? w.count : static_cast<int32_t>(list.Size())));
}

BUILTIN(F_ArrayReduce) {
  RefDynamicArrayOfRValue* a = WalkArgs(args, argc, false);
  if (!a) return;
  Callback f(args, argc, 1, self, other);
  if (!f.ok) return;
  ArrayHold hold(a);
  // The range starts at argument 3 here, because argument 2 is the initial value.
  ArrayWalk w = Array_WalkRange(a->m_length, args, argc, 3);
  RValueScoped accumulator;
  int32_t k = 0;
  // Only the argument count decides, so an explicit undefined is also an initial value. Without
  // one the first walked element seeds the accumulator and k starts at 1, so that it is not passed
  // twice. Summing [1, 2, 3] takes three calls from 10 and gives 16, but two calls without an
  // initial value, giving 6.
  if (argc >= 3) {
    RValue_CopyTo(accumulator.get(), &args[2]);
  } else if (w.count > 0) {
    RValue_CopyTo(accumulator.get(), &a->m_Array[w.At(0)]);
    k = 1;
  } else {
    // Reached for an empty range too, even when the array itself has elements. With an initial
    // value an empty range is no error and returns that value.
    return Error_Raise("array_reduce :: called with both empty array and no initial value");
  }
  for (; k < w.count; ++k) {
    int32_t i = w.At(k);
    if (!Inside(a, i)) break;
    RValueScoped next;
    f.Call(next.get(), a, i, accumulator.get());
    // The new value is moved in and the old one is released last, so the accumulator is already
    // whole when the release runs.
    RValue old = *accumulator.get();
    *accumulator.get() = *next.get();
    RValue_InitUnset(next.get());
    RValue_FreeAny(&old);
  }
  // The accumulator's reference moves into the result without a change of count. Marking the
  // accumulator unset keeps its destructor from releasing what the result now owns.
  RValue old = result;
  result = *accumulator.get();
  RValue_InitUnset(accumulator.get());
  RValue_FreeAny(&old);
}

// ---- uniqueness, reversal, shuffling -------------------------------------------------
void Distinct(RefDynamicArrayOfRValue* a, const ArrayWalk& w, ValueList* out) {
  // Maps a hash to positions in `out`. It is a multimap because different values can share a hash,
  // so RValue_Compare has the last word. Positions, unlike pointers, stay right when the list's
  // storage moves. The first of equal values is kept: [3, 1, 3, 2, 1] gives [3, 1, 2].
  std::unordered_multimap<uint32_t, size_t> seen;
  for (int32_t k = 0; k < w.count; ++k) {
    // No bounds check is needed on this walk: no callback runs, so the length from which the range
    // was made still holds.
    const RValue* v = &a->m_Array[w.At(k)];
    uint32_t h = RValue_Hash(v);
    bool found = false;
    auto range = seen.equal_range(h);
    for (auto it = range.first; it != range.second && !found; ++it)
      found = RValue_Compare(&(*out)[it->second], v, g_GMLMathEpsilon, false) == 0;
    if (found) continue;
    seen.emplace(h, out->Size());
    out->Push(v);
  }
}

BUILTIN(F_ArrayUnique) {
  RefDynamicArrayOfRValue* a = argc > 0 ? Arg_GetArray(args, 0, false) : nullptr;
  if (!a) return;
  ValueList list;
  Distinct(a, Array_WalkRange(a->m_length, args, argc, 1), &list);
  ListToNewArray(result, list);
}
BUILTIN(F_ArrayUniqueExt) {
  RefDynamicArrayOfRValue* a = argc > 0 ? Arg_GetArray(args, 0, true) : nullptr;
  if (!a) return;
  ArrayWalk w = Array_WalkRange(a->m_length, args, argc, 1);
  ValueList list;
  Distinct(a, w, &list);
  // Only the front of the walk is overwritten: [3, 1, 3, 2, 1] becomes [3, 1, 2, 2, 1], and the
  // returned 3 tells the script where the distinct values end.
  ListOverWalk(a, w, list);
  RValue_SetReal(&result, static_cast<double>(list.Size()));
}
BUILTIN(F_ArrayReverse) {
  RefDynamicArrayOfRValue* a = argc > 0 ? Arg_GetArray(args, 0, false) : nullptr;
  if (!a) return;
  ArrayWalk w = Array_WalkRange(a->m_length, args, argc, 1);
  RefDynamicArrayOfRValue* out = Array_NewInto(&result, w.count);
  // What gets reversed is the order of the walk. A backward walk over [1, 2, 3] visits 3, 2, 1 and
  // so yields [1, 2, 3] again.
  for (int32_t k = 0; k < w.count; ++k) Array_StoreAt(out, w.count - 1 - k, &a->m_Array[w.At(k)]);
}
BUILTIN(F_ArrayReverseExt) {
  RefDynamicArrayOfRValue* a = argc > 0 ? Arg_GetArray(args, 0, true) : nullptr;
  if (!a) return;
  ArrayWalk w = Array_WalkRange(a->m_length, args, argc, 1);
  // Records are swapped whole inside one array, so no reference count changes. With a count of 5
  // the steps 0 and 1 trade places with 4 and 3, and the middle element stays.
  for (int32_t k = 0; k < w.count / 2; ++k) std::swap(a->m_Array[w.At(k)], a->m_Array[w.At(w.count - 1 - k)]);
  RValue_SetReal(&result, w.count);
}

// Makes eight random swaps for each record, moving them whole so that no reference count changes.
// The 64-bit counter keeps 8 * c from overflowing for large arrays, and with c at 0 the loop does
// not run, so Random_Int is not asked for a number below zero records.
void ShuffleRecords(RValue* base, int32_t c) {
  for (int64_t t = 0; t < 8 * static_cast<int64_t>(c); ++t) {
    uint32_t i = Random_Int(c);
    uint32_t j = Random_Int(c);
    std::swap(base[i], base[j]);
  }
}
// The lowest position a walk touches: start 4 with count 3 going backward covers 4, 3 and 2, hence
// 4 - 3 + 1 = 2. A shuffle has no direction, so it needs only this block of neighbouring elements.
int32_t LowOf(const ArrayWalk& w) { return w.step > 0 ? w.start : w.start - w.count + 1; }

BUILTIN(F_ArrayShuffle) {
  RefDynamicArrayOfRValue* a = argc > 0 ? Arg_GetArray(args, 0, false) : nullptr;
  if (!a) return;
  ArrayWalk w = Array_WalkRange(a->m_length, args, argc, 1);
  RefDynamicArrayOfRValue* out = Array_NewInto(&result, w.count);
  int32_t lo = LowOf(w);
  for (int32_t k = 0; k < w.count; ++k) Array_StoreAt(out, k, &a->m_Array[lo + k]);
  ShuffleRecords(out->m_Array, w.count);
}
BUILTIN(F_ArrayShuffleExt) {
  RefDynamicArrayOfRValue* a = argc > 0 ? Arg_GetArray(args, 0, true) : nullptr;
  if (!a) return;
  ArrayWalk w = Array_WalkRange(a->m_length, args, argc, 1);
  // An empty walk has no lowest element, so no pointer into the array is formed for it.
  if (w.count > 0) ShuffleRecords(a->m_Array + LowOf(w), w.count);
}

// ---- sorting ---------------------------------------------------------------------------
// A bottom-up merge sort: every index it touches lies inside the run whatever the
// comparison answers, so an inconsistent comparison only gives some order.
template <typename T, typename Less>
void MergeSort(T* data, size_t n, Less less) {
  // Items are copied by plain assignment and at the end by memcpy, so T must be trivially
  // copyable. F_ArraySort passes indices for this reason, not values.
  if (n < 2) return;
  std::vector<T> buffer(n);
  T* from = data;
  T* to = buffer.data();
  // Short runs by insertion first.
  constexpr size_t kRun = 16;
  // An item moves left only past items it is strictly less than, so equal items keep their order.
  // The j > lo test bounds the inner loop even if `less` is always true.
  for (size_t lo = 0; lo < n; lo += kRun) {
    size_t hi = std::min(lo + kRun, n);
    for (size_t i = lo + 1; i < hi; ++i) {
      T v = from[i];
      size_t j = i;
      while (j > lo && less(v, from[j - 1])) {
        from[j] = from[j - 1];
        --j;
      }
      from[j] = v;
    }
  }
  // Each pass merges pairs of sorted runs from one buffer into the other and then swaps their
  // roles. For n = 40 the runs 16, 16, 8 become 32, 8 and then 40.
  for (size_t width = kRun; width < n; width *= 2) {
    for (size_t lo = 0; lo < n; lo += 2 * width) {
      // Both ends are clamped to n, so a last run without a partner has mid == hi and is simply
      // copied. In the merge the right item goes first only when strictly less, which keeps the
      // sort stable.
      size_t mid = std::min(lo + width, n), hi = std::min(lo + 2 * width, n);
      size_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi) to[k++] = less(from[j], from[i]) ? from[j++] : from[i++];
      while (i < mid) to[k++] = from[i++];
      while (j < hi) to[k++] = from[j++];
    }
    std::swap(from, to);
  }
  // After an odd number of passes the result lies in the buffer: n = 20 needs one pass and is
  // copied back here, while n = 40 needs two and already lies in `data`.
  if (from != data) std::memcpy(static_cast<void*>(data), from, sizeof(T) * n);
}

BUILTIN(F_ArraySort) {
  RefDynamicArrayOfRValue* a = argc > 0 ? Arg_GetArray(args, 0, true) : nullptr;
  if (!a) return;
  // A bool chooses the direction and any other second argument has to be a comparison function.
  // With no second argument the sort is ascending, as if true had been passed.
  bool byFlag = argc > 1 && RValue_Kind(&args[1]) == VALUE_BOOL;
  bool ascending = !byFlag || argc < 2 || RValue_ToBool(&args[1]);
  if (argc < 2) byFlag = true;
  std::unique_ptr<Callback> f;
  if (!byFlag) {
    f = std::make_unique<Callback>(args, argc, 1, self, other);
    if (!f->ok) return;
  }
  if (byFlag) {
    // Reals with no script comparison: nothing can touch the array while it is sorted, so
    // it is sorted in place. Exact order is one of the orders the epsilon allows; NaN goes
    // last so that the order stays strict.
    bool reals = true;
    for (int32_t i = 0; i < a->m_length && reals; ++i) reals = RValue_Kind(&a->m_Array[i]) == VALUE_REAL;
    if (reals) {
      // std::sort needs a strict weak ordering, and plain < breaks that with NaN. Here 1 comes
      // before NaN, NaN does not come before 1, and two NaNs tie. The descending sort swaps the
      // arguments, which puts NaN in front.
      auto before = [](double x, double y) { return x < y || (!std::isnan(x) && std::isnan(y)); };
      RValue* first = a->m_Array;
      RValue* last = a->m_Array + a->m_length;
      if (ascending)
        std::sort(first, last, [before](const RValue& x, const RValue& y) { return before(x.val, y.val); });
      else
        std::sort(first, last, [before](const RValue& x, const RValue& y) { return before(y.val, x.val); });
      return;
    }
  }
  ArrayHold hold(a);
  // The sort runs on private copies: a comparison may change or free the array's storage.
  ValueList copy;
  const int32_t n0 = a->m_length;
  copy.Reserve(static_cast<size_t>(n0));
  bool allReal = true;
  for (int32_t i = 0; i < n0; ++i) {
    copy.Push(&a->m_Array[i]);
    allReal &= RValue_Kind(&a->m_Array[i]) == VALUE_REAL;
  }
  const double eps = g_GMLMathEpsilon;
  {
    // A comparison may raise: the order is sorted as indices, so the copies stay whole.
    std::vector<uint32_t> order(copy.Size());
    // Starts as 0, 1, 2 and so on. Since the merge sort is stable, elements that compare equal
    // stay in the order they had in the array.
    for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<uint32_t>(i);
    RValue* v = copy.Data();
    if (byFlag) {
      // Values within the epsilon of each other tie. Descending tests c > 0 instead of reversing
      // an ascending result, so ties keep their original order in both directions.
      MergeSort(order.data(), order.size(), [v, eps, ascending](uint32_t x, uint32_t y) {
        int c = RValue_Compare(&v[x], &v[y], eps, false);
        return ascending ? c < 0 : c > 0;
      });
    } else {
      Callback* fn = f.get();
      // The function gets fresh counted copies for each comparison, and x goes first only for a
      // result below zero after conversion to a 32-bit integer.
      MergeSort(order.data(), order.size(), [v, fn](uint32_t x, uint32_t y) {
        RValueScoped ex, ey, r;
        RValue_CopyTo(ex.get(), &v[x]);
        RValue_CopyTo(ey.get(), &v[y]);
        RValue* call[] = {ex.get(), ey.get()};
        Method_Call(fn->self, fn->other, r.get(), 2, fn->method.get(), call);
        return RValue_ToInt32(r.get()) < 0;
      });
    }
    // The records are put in order as raw bytes, without any count changing. The list holds the
    // same references as before, each once, and is still the one that releases them.
    std::vector<RValue> sorted(order.size());
    for (size_t i = 0; i < order.size(); ++i) sorted[i] = v[order[i]];
    std::memcpy(static_cast<void*>(v), sorted.data(), sizeof(RValue) * sorted.size());
  }
  if (Array_IsImmutable(a)) return;
  // Stored back whole: the sorted copy replaces whatever the array holds now. Each copy's
  // reference moves into the array and the element it replaces is released after.
  if (!Array_Resize(a, static_cast<int32_t>(copy.Size()))) return;
  // Read only after the resize, which may have moved the array's storage.
  RValue* items = a->m_Array;
  RValue* sorted = copy.Data();
  const size_t n = copy.Size();
  // When both the copies and the current elements are reals, neither side holds a reference, so
  // the bytes can be overwritten with nothing to release.
  if (allReal && n == static_cast<size_t>(n0)) {
    bool untouched = true;  // no comparison ran script code: the elements are still reals
    for (size_t i = 0; i < n && untouched; ++i) untouched = RValue_Kind(&items[i]) == VALUE_REAL;
    if (untouched) {
      std::memcpy(static_cast<void*>(items), sorted, sizeof(RValue) * n);
      return;
    }
  }
  // Collects the replaced elements so that they are released when this list goes out of scope,
  // after the last slot has been written.
  ValueList old;
  old.Reserve(n);
  for (size_t i = 0; i < n; ++i) {
    old.PushOwned(items[i]);
    items[i] = sorted[i];
    // The reference now belongs to the array. Turning the copy into undefined keeps the list's
    // destructor from releasing it again.
    sorted[i].v64 = 0;
    sorted[i].flags = 0;
    sorted[i].kind = VALUE_UNDEFINED;
    uint32_t k = RValue_Kind(&items[i]);
    // The collector is told about each array or object that now sits in the array. The hook may be
    // null, so it is tested first.
    if (g_RValueCollectorHooks.arrayStore && (k == VALUE_ARRAY || k == VALUE_OBJECT))
      g_RValueCollectorHooks.arrayStore(a, &items[i]);
  }
}

#undef BUILTIN

// The _ext forms of filter and map differ from the plain ones only in the InPlace flag, and
// array_copy_while only in ending at the first element it does not keep.
const BuiltinBody kArrayWalkBodies[] = {
    {"array_find_index", F_ArrayFindIndex},
    {"array_get_index", F_ArrayGetIndex},
    {"array_contains", F_ArrayContains},
    {"array_contains_ext", F_ArrayContainsExt},
    {"array_any", F_ArrayAny},
    {"array_all", F_ArrayAll},
    {"array_foreach", F_ArrayForeach},
    {"array_reduce", F_ArrayReduce},
    {"array_filter", F_ArrayCollect<false, true, false, false>},
    {"array_filter_ext", F_ArrayCollect<false, true, false, true>},
    {"array_map", F_ArrayCollect<true, false, false, false>},
    {"array_map_ext", F_ArrayCollect<true, false, false, true>},
    {"array_copy_while", F_ArrayCollect<false, false, true, false>},
    {"array_unique", F_ArrayUnique},
    {"array_unique_ext", F_ArrayUniqueExt},
    {"array_reverse", F_ArrayReverse},
    {"array_reverse_ext", F_ArrayReverseExt},
    {"array_shuffle", F_ArrayShuffle},
    {"array_shuffle_ext", F_ArrayShuffleExt},
    {"array_sort", F_ArraySort},
};

}  // namespace

BuiltinBodies Function_ArrayWalkBodies() { return BodiesOf(kArrayWalkBodies); }
