// Script arrays: creation, growth, copy-on-write by owner and the element access paths
// of compiled code, variable access and builtins.
#include "Files/Code/Array.h"

#include <climits>
#include <cstring>
#include <vector>

#include "Files/Base/Error.h"
#include "Files/Code/RefString.h"
#include "Platform/MemoryManager.h"

// Implements the reference-counted arrays behind script values. Write paths first settle which
// array to change: a fresh one for a value that is not an array, a copy when another owner shares
// it, or the array itself; then they grow it and assign the element. The owner compared is
// g_CurrentArrayOwner, which callers must set before a write, and arrays without an owner are
// claimed along the way. Bad indexes are either raised at once or noted in g_ArrayIndexError,
// depending on the access path. Hooks tell the collector about new arrays and stored references.
KvObjectBase* g_CurrentArrayOwner = nullptr;
bool g_ArrayCopyOnWrite = true;
ArrayIndexError g_ArrayIndexError = {false, 0, 0, 0, -1};
// The array whose element the last write-mode Array_GetElement handed out.
RefDynamicArrayOfRValue* g_pArrayPendingWriteContainer = nullptr;
void (*g_ArrayCollectorForget)(RefDynamicArrayOfRValue* array) = nullptr;

namespace {
inline bool IsArray(const RValue* v) { return (v->kind & MASK_KIND_RVALUE) == VALUE_ARRAY; }

// The null tests come before the hook call, and without the hook no value counts as a property.
inline bool IsPropertyObject(const RValue* v) {
  return (v->kind & MASK_KIND_RVALUE) == VALUE_OBJECT && v->pObj && g_RValueObjectHooks.objectKind &&
         g_RValueObjectHooks.objectKind(v->pObj) == 4;
}

inline void BarrierValue(const RValue* v) {
  if (g_RValueCollectorHooks.valueStored) g_RValueCollectorHooks.valueStored(v);
}
// Only arrays and objects are reported, since other kinds hold nothing for the collector to follow
// through this hook.
inline void BarrierElement(RefDynamicArrayOfRValue* a, const RValue* v) {
  if (g_RValueCollectorHooks.arrayStore && (RValue_Kind(v) == VALUE_ARRAY || RValue_Kind(v) == VALUE_OBJECT))
    g_RValueCollectorHooks.arrayStore(a, v);
}

// Records the failure without raising it, so control returns to the caller, which must stop the
// access itself.
void SetPendingIndexError(int32_t index, int32_t length) {
  g_ArrayIndexError.pending = true;
  g_ArrayIndexError.index = index;
  g_ArrayIndexError.zero = 0;
  g_ArrayIndexError.length = length;
  g_ArrayIndexError.minusOne = -1;
}

void PropertyGet(RValue* out, KvObjectBase* prop, KvObjectBase* self, int64_t index) {
  if (g_RValueObjectHooks.propertyGet == nullptr) {
    Error_Raise("object model not installed: cannot read a property");
    return;
  }
  g_RValueObjectHooks.propertyGet(out, prop, self, index);
}

// Makes v (any state) an array value holding a fresh array owned by the current owner.
RefDynamicArrayOfRValue* MakeFreshArray(RValue* v) {
  RValue_FreeAny(v);
  RefDynamicArrayOfRValue* a = Array_Create();
  a->m_Owner = g_CurrentArrayOwner;
  RValue_InitArray(v, a);
  BarrierValue(v);
  return a;
}

// Copy-on-write: a shared array written by another owner is copied into v first.
RefDynamicArrayOfRValue* CopyOnWrite(RValue* v) {
  RefDynamicArrayOfRValue* a = v->pArray;
  // A count of 1 means no other holder could see the write, so the copy is skipped even for a
  // different owner.
  if (!g_ArrayCopyOnWrite || a->m_Owner == g_CurrentArrayOwner || a->m_refCount == 1) return a;
  RefDynamicArrayOfRValue* c = Array_Create();
  c->m_Owner = g_CurrentArrayOwner;
  if (!Array_Resize(c, a->m_length)) {
    // Failure leaves v on the original array; callers must treat null as no write.
    Array_Release(c);
    return nullptr;
  }
  for (int32_t i = 0; i < a->m_length; ++i) {
    RValue_CopyTo(&c->m_Array[i], &a->m_Array[i]);
    BarrierElement(c, &c->m_Array[i]);
  }
  // v points to the copy before the original loses its count. If A owns an array with count 2 and
  // B writes through v, v gets the copy and the original stays with count 1.
  v->pArray = c;
  Array_Release(a);
  BarrierValue(v);
  return c;
}

// Grows the array so that index i exists; false when it cannot (no write may follow).
bool GrowFor(RefDynamicArrayOfRValue* a, int32_t i) {
  if (i < a->m_length) return true;
  // For this index i + 1 would overflow. Otherwise a length of 3 and index 5 give 6 elements, with
  // 3, 4 and 5 zero-filled.
  if (i == INT32_MAX) {
    Error_Raise("index out of bounds request %d maximum size is %d", i, a->m_length);
    return false;
  }
  return Array_Resize(a, i + 1);
}

// Immutable arrays are never written, whether or not the raised error unwinds.
bool RefuseImmutable(RefDynamicArrayOfRValue* a) {
  if (!Array_IsImmutable(a)) return false;
  Error_Raise("Unable to write to immutable array");
  return true;
}
}  // namespace

RefDynamicArrayOfRValue* Array_Create() {
  RefDynamicArrayOfRValue* a = new RefDynamicArrayOfRValue;
  if (g_RValueCollectorHooks.arrayCreated) g_RValueCollectorHooks.arrayCreated(a);
  return a;
}

RefDynamicArrayOfRValue* Array_CreateSized(int32_t length) {
  RefDynamicArrayOfRValue* a = Array_Create();
  Array_Resize(a, length);
  return a;
}

namespace {
void DestroyOne(RefDynamicArrayOfRValue* a) {
  // The block is detached before its elements are freed, so code reached from those frees sees an
  // empty array and cannot free them twice.
  RValue* items = a->m_Array;
  int32_t n = a->m_length;
  a->m_Array = nullptr;
  a->m_length = 0;
  for (int32_t i = 0; i < n; ++i) RValue_FreeAny(&items[i]);
  MemoryManager::Free(items);
  delete a;
}
}  // namespace

void Array_Destroy(RefDynamicArrayOfRValue* a) {
  if (a == nullptr) return;
  // The collector has to drop its record while the array still exists.
  if (a->m_gcObject != nullptr && g_ArrayCollectorForget) g_ArrayCollectorForget(a);
  a->m_gcObject = nullptr;
  // Arrays freed by freeing an element wait on a work list for the outermost call, so a
  // deep nest is freed in a loop rather than by one recursion per level.
  thread_local std::vector<RefDynamicArrayOfRValue*> pending;
  thread_local bool draining = false;
  // Reached when freeing an element destroys another array. For three nested arrays the outer call
  // frees the first, and the two inner ones pass through the list one after the other.
  if (draining) {
    pending.push_back(a);
    return;
  }
  draining = true;
  DestroyOne(a);
  while (!pending.empty()) {
    RefDynamicArrayOfRValue* next = pending.back();
    pending.pop_back();
    DestroyOne(next);
  }
  // Cleared only once the list is empty; if it stayed set, later calls on this thread would queue
  // arrays that nobody frees.
  draining = false;
}

bool Array_Resize(RefDynamicArrayOfRValue* a, int32_t length) {
  if (length < 0) length = 0;
  int32_t old = a->m_length;
  if (length == old) return true;
  // Length 0 frees the block outright, which avoids a reallocation to zero bytes.
  if (length == 0) {
    for (int32_t i = 0; i < old; ++i) RValue_FreeAny(&a->m_Array[i]);
    MemoryManager::Free(a->m_Array);
    a->m_Array = nullptr;
    a->m_length = 0;
    return true;
  }
  if (length > old) {
    // A failed allocation (reported by the memory manager) leaves the array as it was.
    void* p = MemoryManager::ReAlloc(a->m_Array, sizeof(RValue) * static_cast<uint64_t>(length), __FILE__, __LINE__);
    if (p == nullptr) return false;
    a->m_Array = static_cast<RValue*>(p);
    // New elements must be zeroed, because later assignments and frees read their old kind first.
    std::memset(a->m_Array + old, 0, sizeof(RValue) * static_cast<size_t>(length - old));
  } else {
    for (int32_t i = length; i < old; ++i) RValue_FreeAny(&a->m_Array[i]);
    void* p = MemoryManager::ReAlloc(a->m_Array, sizeof(RValue) * static_cast<uint64_t>(length), __FILE__, __LINE__);
    // If shrinking the block fails, the larger one is kept and the length still drops, so this
    // branch reports success.
    if (p != nullptr) a->m_Array = static_cast<RValue*>(p);
  }
  a->m_length = length;
  return true;
}

// Only sets the mark. The element write paths check it through RefuseImmutable; Array_Resize does
// not.
void Array_SetImmutable(RefDynamicArrayOfRValue* a, bool on) {
  if (on)
    a->m_flags |= ARRAY_FLAG_IMMUTABLE;
  else
    a->m_flags &= static_cast<uint8_t>(~ARRAY_FLAG_IMMUTABLE);
}

void Array_AddRef(RefDynamicArrayOfRValue* a) {
  if (a) ++a->m_refCount;
}

// Drops one count and claims an array without an owner. An array with a collector object survives
// a count of 0 and is left to the collector.
void Array_Release(RefDynamicArrayOfRValue* a) {
  if (a == nullptr) return;
  --a->m_refCount;
  if (a->m_Owner == nullptr) a->m_Owner = g_CurrentArrayOwner;
  // Without a collector the count is the array's only lifeline.
  if (a->m_refCount <= 0 && a->m_gcObject == nullptr) Array_Destroy(a);
}

// Overwrites v without freeing it and adds no count, so the caller must have released the old
// content and must hand over a count.
void RValue_InitArray(RValue* v, RefDynamicArrayOfRValue* a) {
  v->pArray = a;
  v->flags = 0;
  v->kind = VALUE_ARRAY;
}

// Uses up one of the caller's counts on source, which may destroy it. INT32_MAX for n means the
// whole length; with length 5, start 3 and n 4, the range is cut to 2 elements.
RefDynamicArrayOfRValue* Array_Duplicate(RefDynamicArrayOfRValue* source, KvObjectBase* owner, int32_t start,
                                         int32_t n) {
  RefDynamicArrayOfRValue* c = Array_Create();
  c->m_Owner = owner;
  if (source == nullptr) return c;
  if (n == INT32_MAX) n = source->m_length;
  if (start < 0) start = 0;
  if (start > source->m_length) start = source->m_length;
  if (n > source->m_length - start) n = source->m_length - start;
  if (n < 0) n = 0;
  Array_Resize(c, n);
  // Loops over the copy's own length, so a failed resize copies nothing instead of writing past
  // the block.
  for (int32_t i = 0; i < c->m_length; ++i) {
    RValue_CopyTo(&c->m_Array[i], &source->m_Array[start + i]);
    BarrierElement(c, &c->m_Array[i]);
  }
  Array_Release(source);
  return c;
}

// An unset value raises an error, while another kind or an index out of range just gives null. The
// pointer is valid only until the array is resized or freed.
RValue* Array_GetElementPtr(const RValue* value, int32_t i) {
  uint32_t k = value->kind & MASK_KIND_RVALUE;
  if (k == VALUE_UNSET) {
    Error_Raise("ARRAY argument is unset");
    return nullptr;
  }
  if (k != VALUE_ARRAY || value->pArray == nullptr) return nullptr;
  RefDynamicArrayOfRValue* a = value->pArray;
  if (i < 0 || i >= a->m_length) return nullptr;
  return &a->m_Array[i];
}

// Unlike Array_GetElementPtr, this raises on a bad index and claims an array without an owner.
RValue* RValue_GetArrayElementAny(RValue* value, int32_t i) {
  if (!IsArray(value)) {
    Error_Raise("trying to index variable that is not an array");
    return value;
  }
  RefDynamicArrayOfRValue* a = value->pArray;
  int32_t length = a ? a->m_length : 0;
  if (a && a->m_Owner == nullptr) a->m_Owner = g_CurrentArrayOwner;
  if (i < 0 || i >= length) {
    Error_Raise("index out of bounds request %d maximum size is %d", i, length);
    return nullptr;
  }
  return &a->m_Array[i];
}

// May turn value into an array or switch it to a private copy, so pointers to its elements taken
// earlier can go stale.
RValue* Array_GetElementForWriteAny(RValue* value, int32_t i) {
  RefDynamicArrayOfRValue* a;
  if (!IsArray(value) || value->pArray == nullptr)
    a = MakeFreshArray(value);
  else
    a = CopyOnWrite(value);
  if (a == nullptr || RefuseImmutable(a)) return nullptr;
  if (i < 0 || !GrowFor(a, i)) return nullptr;
  return &a->m_Array[i];
}

void RValue_AssignElement(RValue* slot, const RValue* value, KvObjectBase* self, int32_t i) {
  if (IsPropertyObject(slot)) {
    if (g_RValueObjectHooks.propertySet == nullptr) {
      Error_Raise("object model not installed: cannot write a property");
      return;
    }
    g_RValueObjectHooks.propertySet(slot->pObj, self, i, value);
    return;
  }
  // Assigning a slot to itself is skipped, since releasing the old value could destroy the new
  // one.
  if (slot == value) return;
  RValue_Assign(slot, value);
}

void Array_SetValue(RValue* slot, const RValue* value, KvObjectBase* self, int32_t i) {
  // Without an index a plain slot is simply overwritten, and a property goes to its setter instead
  // of being turned into an array.
  if ((i == ARRAY_INDEX_NO_INDEX && !IsArray(slot)) || IsPropertyObject(slot)) {
    RValue_AssignElement(slot, value, self, i);
    return;
  }
  RefDynamicArrayOfRValue* a;
  if (!IsArray(slot)) {
    a = MakeFreshArray(slot);
  } else if (i == ARRAY_INDEX_NO_INDEX) {
    // An array stored whole is claimed for the current owner, so that later writes by another
    // owner can be told apart.
    if (IsArray(value) && value->pArray && value->pArray->m_Owner == nullptr)
      value->pArray->m_Owner = g_CurrentArrayOwner;
    RValue_Assign(slot, value);
    return;
  } else if (slot->pArray == nullptr) {
    a = MakeFreshArray(slot);
  } else {
    a = CopyOnWrite(slot);
    if (a == nullptr) return;
  }
  if (a->m_Owner == nullptr) a->m_Owner = g_CurrentArrayOwner;
  if (RefuseImmutable(a)) return;
  if (i < 0) {
    SetPendingIndexError(i, a->m_length);
    return;
  }
  if (i >= a->m_length) {
    // The value may be an element of this very array: find it again after the move.
    RValue* oldItems = a->m_Array;
    // For a[5] = a[1] with length 3, at is 1, and after the block moves value is set to the new
    // m_Array + 1.
    bool inside = oldItems && value >= oldItems && value < oldItems + a->m_length;
    ptrdiff_t at = inside ? value - oldItems : 0;
    if (!GrowFor(a, i)) return;
    if (inside) value = a->m_Array + at;
  }
  // Hold a count while assigning: a setter or the release of the old element must not
  // free the array under us.
  struct Hold {
    RefDynamicArrayOfRValue* a;
    explicit Hold(RefDynamicArrayOfRValue* x) : a(x) { Array_AddRef(a); }
    ~Hold() { Array_Release(a); }
  } hold(a);
  RValue_AssignElement(&a->m_Array[i], value, self, i);
  BarrierElement(a, &a->m_Array[i]);
}

// Writes in place without copy-on-write, so other holders of the array see the change. It also
// never turns another value into an array.
void Array_SetElement(RValue* arrayValue, const RValue* value, KvObjectBase* self, int32_t i) {
  if (!IsArray(arrayValue) || arrayValue->pArray == nullptr) {
    Error_Raise("trying to index variable that is not an array");
    return;
  }
  RefDynamicArrayOfRValue* a = arrayValue->pArray;
  if (RefuseImmutable(a)) return;
  if (i < 0) {
    SetPendingIndexError(i, a->m_length);
    return;
  }
  if (i >= a->m_length) {
    RValue* oldItems = a->m_Array;
    bool inside = oldItems && value >= oldItems && value < oldItems + a->m_length;
    ptrdiff_t at = inside ? value - oldItems : 0;
    if (!GrowFor(a, i)) return;
    if (inside) value = a->m_Array + at;
  }
  RValue_AssignElement(&a->m_Array[i], value, self, i);
  BarrierElement(a, &a->m_Array[i]);
}

// In read mode the element is copied into result. In write mode result becomes a pointer to the
// element, which is made an array if needed, so that nested writes such as a[i][j] can go on from
// there.
bool Array_GetElement(RValue* result, RValue* container, KvObjectBase* self, int32_t i, bool write, bool grow) {
  if (!IsArray(container)) {
    if (i != ARRAY_INDEX_NO_INDEX && write) {
      MakeFreshArray(container);
    } else if (i != ARRAY_INDEX_NO_INDEX) {
      if (IsPropertyObject(container)) {
        RValue_FreeAny(result);
        RValue_InitUnset(result);
        PropertyGet(result, container->pObj, self, i);
        return true;
      }
      Error_Raise("trying to index a variable which is not an array");
      return false;
    } else {
      RValue_Assign(result, container);
      return true;
    }
  }
  RefDynamicArrayOfRValue* a = container->pArray;
  if (i == ARRAY_INDEX_NO_INDEX) {
    if (a && a->m_Owner == nullptr) a->m_Owner = g_CurrentArrayOwner;
    RValue_Assign(result, container);
    return true;
  }
  if (a == nullptr && write) a = MakeFreshArray(container);
  if (a && a->m_Owner == nullptr) a->m_Owner = g_CurrentArrayOwner;
  if (a && i >= 0 && write && grow) {
    GrowFor(a, i);
    if (g_ArrayCopyOnWrite && g_CurrentArrayOwner != a->m_Owner) {
      // Array_Duplicate releases the container's count on the old array, so the pointer can simply
      // be replaced. Unlike CopyOnWrite, this path copies even when the count is 1.
      a = Array_Duplicate(a, g_CurrentArrayOwner, 0, INT32_MAX);
      container->pArray = a;
      BarrierValue(container);
    }
  }
  int32_t length = a ? a->m_length : 0;
  if (i >= 0 && i < length) {
    RValue* e = &a->m_Array[i];
    if (!write) {
      if (IsPropertyObject(e)) {
        RValue_FreeAny(result);
        RValue_InitUnset(result);
        PropertyGet(result, e->pObj, self, i);
      } else {
        RValue_Assign(result, e);
      }
      return true;
    }
    // A value that is not an array is discarded here. The new array has no owner yet;
    // Array_SetValue claims it on its first indexed write.
    if (!IsArray(e)) {
      RValue_FreeAny(e);
      RValue_InitArray(e, Array_Create());
      BarrierElement(a, e);
    }
    RValue_FreeAny(result);
    // Points straight into the block of a, so it goes stale once that array is resized or freed.
    result->ptr = e;
    result->flags = 0;
    result->kind = VALUE_PTR;
    g_pArrayPendingWriteContainer = a;
    return true;
  }
  // Out of range gives a real 0 and false with the error noted but not raised, so callers have to
  // check the return value.
  SetPendingIndexError(i, length);
  RValue_FreeAny(result);
  result->val = 0.0;
  result->flags = 0;
  result->kind = VALUE_REAL;
  return false;
}

void Array_ForEachElement(RefDynamicArrayOfRValue* a, void (*fn)(RValue* element, void* ctx), void* ctx) {
  if (a == nullptr) return;
  // The length is read again at each step, so the loop ends early if fn shortens the array.
  for (int32_t i = 0; i < a->m_length; ++i) fn(&a->m_Array[i], ctx);
}
