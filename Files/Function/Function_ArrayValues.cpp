// Native-side array building: arrays of reals or texts, appending values, array lengths.
#include "Files/Function/Function_ArrayValues.h"

#include <cstdarg>

#include "Files/Code/Array.h"
#include "Files/Code/GC.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RefString.h"

namespace {

// Builds arrays for native callers from variadic arguments and appends to or measures existing
// ones. Each builder first has a sized array without an owner placed in the caller's value, then
// fills it in place; a negative count gives an empty array.
RefDynamicArrayOfRValue* MakeArray(RValue* value, int n) {
  RefDynamicArrayOfRValue* a = Array_CreateSized(n > 0 ? n : 0);
  a->m_Owner = nullptr;
  RValue_InitArray(value, a);
  return a;
}

}  // namespace

// The arguments are read as double, so a caller must pass 1.0, not 1.
void Array_CreateReals(RValue* value, int n, ...) {
  RefDynamicArrayOfRValue* a = MakeArray(value, n);
  va_list args;
  va_start(args, n);
  for (int i = 0; i < a->m_length; ++i) RValue_SetReal(&a->m_Array[i], va_arg(args, double));
  va_end(args);
}

// Each element takes a double and then a text pointer; both are read even when one is ignored, to
// stay in step.
void Array_CreateRealsOrStrings(RValue* value, int n, ...) {
  RefDynamicArrayOfRValue* a = MakeArray(value, n);
  va_list args;
  va_start(args, n);
  for (int i = 0; i < a->m_length; ++i) {
    const double d = va_arg(args, double);
    const char* text = va_arg(args, const char*);
    if (text) RValue_SetString(&a->m_Array[i], text);
    else RValue_SetReal(&a->m_Array[i], d);
  }
  va_end(args);
}

void RefDynamicArrayOfRValue::PushValue(const RValue* item) {
  if (!Array_Resize(this, m_length + 1)) return;
  // Taken after the resize, which may move the storage.
  RValue* slot = &m_Array[m_length - 1];
  RValue_SetUndefined(slot);
  // The array stays a root while the copy may allocate.
  KvObjectBase* root = GC_ArrayObject(this);
  if (root) GC_PushRoot(root);
  RValue_CopyTo(slot, item);
  GC_WriteBarrierElement(this, slot);
  if (root) GC_PopRoots(1);
}

void Array_PushValue(RValue* arrayValue, const RValue* item) {
  if (!arrayValue || RValue_Kind(arrayValue) != VALUE_ARRAY || !arrayValue->pArray) return;
  arrayValue->pArray->PushValue(item);
}

// -1 marks a non-array, apart from 0 for an empty one.
int32_t RValue_ArrayLength(const RValue* value) {
  if (!value || RValue_Kind(value) != VALUE_ARRAY || !value->pArray) return -1;
  return value->pArray->m_length;
}
