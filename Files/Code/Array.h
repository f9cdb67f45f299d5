// Script arrays: a growable run of values with an immutable flag and copy-on-write by
// owner. Once the collector is installed (RValueCollectorHooks::arrayCreated) it owns every
// new array and frees it when unreachable; the count then only decides when a write must
// copy. Arrays made without a collector are freed when their count reaches 0.
#pragma once
#include <cstdint>

#include "Files/Code/RValue.h"

constexpr uint8_t ARRAY_FLAG_IMMUTABLE = 1;

struct RefDynamicArrayOfRValue {
  // The collector's record of this array (null: the count frees it).
  KvObjectBase* m_gcObject = nullptr;
  // Collection that last walked an array the collector does not own.
  uint32_t m_markStamp = 0;
  // The array itself.
  int32_t m_refCount = 1;
  uint8_t m_flags = 0;
  RValue* m_Array = nullptr;       // memory-manager block of m_length values
  KvObjectBase* m_Owner = nullptr; // copy-on-write owner
  int32_t m_length = 0;
  // Appends a copy of the value (references shared); Function_ArrayValues holds it.
  void PushValue(const RValue* item);
};

// The self of the running compiled function; compiled code sets it on entry and restores
// it on exit. Arrays created or written while it is set take it as their owner.
extern KvObjectBase* g_CurrentArrayOwner;
// Copy-on-write switch (game option; on by default).
extern bool g_ArrayCopyOnWrite;

// Out-of-range access recorded by the variable-access paths instead of raising.
struct ArrayIndexError {
  bool pending;
  int32_t index;
  int32_t zero;
  int32_t length;
  int32_t minusOne;
};
extern ArrayIndexError g_ArrayIndexError;
// The array whose element the last write-mode Array_GetElement handed out.
extern RefDynamicArrayOfRValue* g_pArrayPendingWriteContainer;

RefDynamicArrayOfRValue* Array_Create();
RefDynamicArrayOfRValue* Array_CreateSized(int32_t length);  // length zeros (reals 0)
RefDynamicArrayOfRValue* Array_Duplicate(RefDynamicArrayOfRValue* source, KvObjectBase* owner,
                                         int32_t start, int32_t n);
// Frees the elements and the object; the collector calls it for unreachable arrays.
// Destroying a collector-owned array directly first tells the collector to forget it.
void Array_Destroy(RefDynamicArrayOfRValue* array);
// Installed by the collector: drop its record of an array destroyed outside it.
extern void (*g_ArrayCollectorForget)(RefDynamicArrayOfRValue* array);
// New elements are real 0; false (array unchanged) when the storage cannot be had.
bool Array_Resize(RefDynamicArrayOfRValue* array, int32_t length);
void Array_SetImmutable(RefDynamicArrayOfRValue* array, bool on);
inline bool Array_IsImmutable(const RefDynamicArrayOfRValue* a) { return (a->m_flags & ARRAY_FLAG_IMMUTABLE) != 0; }
void Array_AddRef(RefDynamicArrayOfRValue* array);
void Array_Release(RefDynamicArrayOfRValue* array);  // count - 1 (frees at 0 unless collector-owned)

// Makes v (uninitialised) an array value holding `array` (takes over one count).
void RValue_InitArray(RValue* v, RefDynamicArrayOfRValue* array);

RValue* Array_GetElementPtr(const RValue* value, int32_t i);
RValue* RValue_GetArrayElementAny(RValue* value, int32_t i);
RValue* Array_GetElementForWriteAny(RValue* value, int32_t i);
bool Array_GetElement(RValue* result, RValue* container, KvObjectBase* self, int32_t i, bool write, bool grow);
void Array_SetValue(RValue* slot, const RValue* value, KvObjectBase* self, int32_t i);
void Array_SetElement(RValue* arrayValue, const RValue* value, KvObjectBase* self, int32_t i);
void RValue_AssignElement(RValue* slot, const RValue* value, KvObjectBase* self, int32_t i);

// The collector's walk over the values an array holds (marking).
void Array_ForEachElement(RefDynamicArrayOfRValue* array, void (*fn)(RValue* element, void* ctx), void* ctx);

// ---- inline fast paths of compiled element access ---------------------------------------
// Element for reads: an index in range stays inline, unless the array has no owner yet and
// a compiled frame runs (the out-of-line read makes that frame's self the owner).
inline RValue* RValue_GetArrayElement(RValue* value, int32_t i) {
  if ((value->kind & MASK_KIND_RVALUE) == VALUE_ARRAY) {
    RefDynamicArrayOfRValue* a = value->pArray;
    if (a && (a->m_Owner || !g_CurrentArrayOwner) && static_cast<uint32_t>(i) < static_cast<uint32_t>(a->m_length))
        [[likely]]
      return &a->m_Array[i];
  }
  return RValue_GetArrayElementAny(value, i);
}
// Element for the compiled statement value[i] = ...: a mutable array that needs no copy
// and an index in range stay inline. The count is asked first: an array with one holder
// (the usual case) then costs one load for the copy check, not two.
inline RValue* Array_GetElementForWrite(RValue* value, int32_t i) {
  if ((value->kind & MASK_KIND_RVALUE) == VALUE_ARRAY) {
    RefDynamicArrayOfRValue* a = value->pArray;
    if (a && !(a->m_flags & ARRAY_FLAG_IMMUTABLE) &&
        (a->m_refCount == 1 || a->m_Owner == g_CurrentArrayOwner || !g_ArrayCopyOnWrite) &&
        static_cast<uint32_t>(i) < static_cast<uint32_t>(a->m_length)) [[likely]]
      return &a->m_Array[i];
  }
  return Array_GetElementForWriteAny(value, i);
}
