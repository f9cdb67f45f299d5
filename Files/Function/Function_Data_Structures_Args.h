// Argument and result helpers shared by the data-structure builtin files.
#pragma once
#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Files/Base/Error.h"
#include "Files/Code/Function_Table.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RefString.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Platform/MemoryManager.h"

#define DS_BUILTIN(name) void name(RValue& result, KvObjectBase* self, KvObjectBase* other, int argc, RValue* args)

namespace dsargs {

// A missing argument reads as undefined.
inline RValue* Arg(int argc, RValue* args, int i) {
  static thread_local RValue undefined;
  if (i < argc) return &args[i];
  undefined.v64 = 0;
  undefined.flags = 0;
  undefined.kind = VALUE_UNDEFINED;
  return &undefined;
}
// A real index (the usual case) converts inline, as Arg_GetInt32 does: truncated, and NaN or
// values past 64 bits give the low half of INT64_MIN (0), as the truncating instruction does.
inline int32_t RealToInt(double d) {
#if defined(__SSE2__)
  return static_cast<int32_t>(_mm_cvttsd_si64(_mm_set_sd(d)));
#else
  RValue v;
  v.val = d;
  v.flags = 0;
  v.kind = VALUE_REAL;
  return Arg_GetInt32(&v, 0);
#endif
}
inline int32_t Int(int argc, RValue* args, int i) {
  if (i < argc && (args[i].kind & MASK_KIND_RVALUE) == VALUE_REAL) return RealToInt(args[i].val);
  return Arg_GetInt32(Arg(argc, args, i), 0);
}
// Whether the first two arguments are both reals (kind 0), as a structure and an index
// usually are.
inline bool RealPair(int argc, const RValue* args) {
  return argc >= 2 && ((args[0].kind | args[1].kind) & MASK_KIND_RVALUE) == VALUE_REAL;
}
inline double Real(int argc, RValue* args, int i) { return Arg_GetReal(Arg(argc, args, i), 0); }
inline bool Bool(int argc, RValue* args, int i) { return Arg_GetBool(Arg(argc, args, i), 0); }

inline void NoIndex() { Error_Raise("Data structure with index does not exist."); }

// The structure the argument names, or null after the index error.
template <class T>
T* Find(DsPool<T>& pool, int argc, RValue* args, int i) {
  T* s = pool.Get(Int(argc, args, i));
  if (s == nullptr) NoIndex();
  return s;
}

inline void SetReal(RValue& r, double d) { RValue_SetReal(&r, d); }
// A copy of a stored value without its marks.
inline void CopyOut(RValue& r, const RValue* v) {
  RValue_FreeAny(&r);
  RValue_CopyTo(&r, v);
  r.kind &= MASK_KIND_RVALUE;
}
// The text a Write made, as the result; the text is freed.
inline void TakeText(RValue& r, char* text) {
  RValue_SetString(&r, text ? text : "");
  MemoryManager::Free(text);
}
// The legacy flag of the read builtins: exactly three arguments, the third above 0.
inline bool Legacy(int argc, RValue* args) { return argc == 3 && Int(argc, args, 2) > 0; }

}  // namespace dsargs

// The builtins of each group register through these (Function_Data_Structures.cpp).
void Function_Data_Structures_RegisterStacksAndQueues();
void Function_Data_Structures_RegisterLists();
void Function_Data_Structures_RegisterMaps();
void Function_Data_Structures_RegisterPriorities();
void Function_Data_Structures_RegisterGrids();
