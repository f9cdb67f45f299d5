// Argument readers of builtins: conversions with the messages that name the builtin,
// the argument's position and its kind.
#include <cmath>
#include <cstring>

#include "Files/Base/Error.h"
#include "Files/Code/Array.h"
#include "Files/Code/Code_Runtime.h"
#include "Files/Code/Conversion.h"
#include "Files/Code/Function_Table.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RefString.h"
#include "Platform/MemoryManager.h"

namespace {

// Converts a builtin's argument slots to C++ values and raises an error naming the builtin and the
// argument when the kind does not fit. The numeric readers go through NumberOf, which passes
// digit-led strings and structs to the script conversion, and the integer ones then cut the double
// down with the truncating helpers. If Error_Raise returns, a reader yields a fallback such as 0,
// null or an empty string, so its caller carries on with that. Converted texts and methods made
// from function ids live in the scratch arena: callers neither free them nor keep them past its
// reset.
inline uint32_t KindOf(const RValue* v) { return v->kind & MASK_KIND_RVALUE; }

bool IsObjectValue(const RValue* v) { return KindOf(v) == VALUE_OBJECT && v->pObj != nullptr; }

// A digit-led string or a struct through the script number conversion.
bool ScriptNumber(const RValue* v, double* out) {
  RValue n;
  RValue_InitUnset(&n);
  int status = JS_ToNumber(&n, v, false);
  // On failure out stays unwritten, so it may be read only after a true result.
  if (status != JS_STATUS_OK) {
    FREE_RValue(&n);
    return false;
  }
  *out = RValue_AsReal(&n);
  FREE_RValue(&n);
  return true;
}

// The index counts from zero but is printed from one: i = 0 reads "argument 1".
void TypeError(const char* expecting, RValue* args, int i) {
  Error_Raise("%s argument %d incorrect type (%s) %s", g_CurrentBuiltinName, i + 1,
              RValue_KindName(&args[i]), expecting);
}

// Goes through 64 bits and keeps the low 32, so 4294967297.0 gives 1. NaN and values beyond the
// 64-bit range become INT64_MIN, whose low half is 0; casting them directly would be undefined.
int32_t TruncToInt32(double d) {
  if (std::isnan(d) || d >= 9223372036854775808.0 || d < -9223372036854775808.0)
    return static_cast<int32_t>(INT64_MIN);
  return static_cast<int32_t>(static_cast<int64_t>(d));
}

// Same range test, but the out-of-range result is INT64_MIN itself. The upper bound is 2^63, which
// a double holds exactly, unlike INT64_MAX.
int64_t TruncToInt64(double d) {
  if (std::isnan(d) || d >= 9223372036854775808.0 || d < -9223372036854775808.0) return INT64_MIN;
  return static_cast<int64_t>(d);
}

// Shared shape of the numeric readers: kinds read directly, then the script conversion.
bool NumberOf(RValue* args, int i, bool allowNegativeText, double* out) {
  const RValue* v = &args[i];
  switch (KindOf(v)) {
    case VALUE_REAL:
    case VALUE_BOOL: *out = v->val; return true;
    case VALUE_INT32:
    case VALUE_REF: *out = v->v32; return true;
    case VALUE_INT64: *out = static_cast<double>(v->v64); return true;
    case VALUE_STRING: {
      const char* t = RValue_GetCString(v);
      // Looks only at the start of the text: "12abc" is passed on for the conversion to judge,
      // while ".5", "+5" and " 5" are refused at once.
      bool ok = (t[0] >= '0' && t[0] <= '9') ||
                (allowNegativeText && t[0] == '-' && t[1] >= '0' && t[1] <= '9');
      return ok && ScriptNumber(v, out);
    }
    case VALUE_OBJECT: return IsObjectValue(v) && ScriptNumber(v, out);
    // Arrays, pointers and undefined are no numbers here, so the reader raises its type error.
    default: return false;
  }
}

}  // namespace

double Arg_GetReal(RValue* args, int i) {
  double d;
  if (NumberOf(args, i, false, &d)) return d;
  TypeError("expecting a Number (KvgR)", args, i);
  return 0.0;
}

float Arg_GetFloat(RValue* args, int i) {
  double d;
  // The one reader that lets a minus sign lead a string: "-5" gives -5 here, but is a type error
  // in Arg_GetReal.
  if (NumberOf(args, i, true, &d)) return static_cast<float>(d);
  TypeError("expecting a Number (KvgF)", args, i);
  return 0.0f;
}

int32_t Arg_GetInt32(RValue* args, int i) {
  const RValue* v = &args[i];
  switch (KindOf(v)) {
    case VALUE_REAL:
    case VALUE_BOOL: return TruncToInt32(v->val);
    case VALUE_INT32:
    case VALUE_REF: return v->v32;
    // Narrowed straight from the integer, since a double would lose low bits: 2^53 + 1 gives 1
    // here but would give 0 by way of a double.
    case VALUE_INT64: return static_cast<int32_t>(v->v64);
    default: break;
  }
  double d;
  if (NumberOf(args, i, false, &d)) return TruncToInt32(d);
  TypeError("expecting a Number (KvgI32)", args, i);
  return 0;
}

uint32_t Arg_GetUInt32(RValue* args, int i) {
  const RValue* v = &args[i];
  switch (KindOf(v)) {
    case VALUE_REAL:
    case VALUE_BOOL:
      // Both branches keep the low 32 bits, so -1.0 and 4294967295.0 both give 4294967295. NaN is
      // not below 0, takes the second branch and gives 0.
      return v->val < 0 ? static_cast<uint32_t>(TruncToInt32(v->val))
                        : static_cast<uint32_t>(TruncToInt64(v->val));
    case VALUE_INT32:
    case VALUE_REF: return static_cast<uint32_t>(v->v32);
    case VALUE_INT64: return static_cast<uint32_t>(v->v64);
    default: break;
  }
  double d;
  if (NumberOf(args, i, false, &d)) return d < 0 ? static_cast<uint32_t>(TruncToInt32(d))
                                                  : static_cast<uint32_t>(TruncToInt64(d));
  TypeError("expecting a Number (KvgU32)", args, i);
  return 0;
}

int64_t Arg_GetInt64(RValue* args, int i) {
  const RValue* v = &args[i];
  switch (KindOf(v)) {
    case VALUE_REAL:
    case VALUE_BOOL: return TruncToInt64(v->val);
    case VALUE_INT32:
    case VALUE_REF: return v->v32;
    // Returned untouched, so values above 2^53 stay exact.
    case VALUE_INT64: return v->v64;
    default: break;
  }
  double d;
  if (NumberOf(args, i, false, &d)) return TruncToInt64(d);
  TypeError("expecting a Number", args, i);
  return 0;
}

bool Arg_GetBool(RValue* args, int i) {
  const RValue* v = &args[i];
  switch (KindOf(v)) {
    // Reals need more than 0.5: 0.5 is false and 0.6 true, and negative numbers and NaN are false.
    case VALUE_REAL: return v->val > 0.5;
    case VALUE_BOOL: return v->val != 0.0;  // NaN counts as true
    case VALUE_INT32:
    case VALUE_REF: return v->v32 > 0;
    case VALUE_INT64: return v->v64 > 0;
    case VALUE_PTR:
    case VALUE_OBJECT: return v->ptr != nullptr;
    case VALUE_UNDEFINED: return false;
    // Strings and arrays end up here and raise the error; they are not parsed as true or false.
    default: break;
  }
  TypeError("expecting a Boolean (KvgB)", args, i);
  return false;
}

const char* Arg_GetString(RValue* args, int i) {
  const RValue* v = &args[i];
  switch (KindOf(v)) {
    // Points into the argument's own string, so it is good only while that string lives.
    case VALUE_STRING: return RValue_GetCString(v);
    case VALUE_REAL:
    case VALUE_ARRAY:
    case VALUE_UNDEFINED:
    case VALUE_OBJECT:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_BOOL:
    case VALUE_REF: {
      size_t capacity = 256;
      char* base = static_cast<char*>(MemAlloc(capacity));
      char* cursor = base;
      // May move and enlarge the buffer, which is why base, cursor and capacity are passed by
      // address and the length is worked out afterwards.
      RValue_AppendText(&cursor, &base, &capacity, v);
      size_t n = static_cast<size_t>(cursor - base);
      // The finished text moves to the arena, with one byte more for the terminator, so the heap
      // buffer can be freed here and the caller has nothing to release.
      char* text = static_cast<char*>(TempArena_Alloc(n + 1));
      std::memcpy(text, base, n);
      text[n] = '\0';
      MemFree(base);
      return text;
    }
    default: break;
  }
  TypeError("expecting a String (KvgS)", args, i);
  return "";
}

void* Arg_GetPtr(RValue* args, int i) {
  if (KindOf(&args[i]) == VALUE_PTR) return args[i].ptr;
  TypeError("expecting a Pointer", args, i);
  return nullptr;
}

// Strings, booleans and structs are refused, and the fallback is -1, not the 0 of the other
// numeric readers.
int64_t Arg_GetPtrOrNumber(RValue* args, int i) {
  const RValue* v = &args[i];
  switch (KindOf(v)) {
    case VALUE_REAL: return TruncToInt64(v->val);
    case VALUE_PTR:
    case VALUE_INT64: return v->v64;
    case VALUE_INT32:
    case VALUE_REF: return v->v32;
    default: break;
  }
  TypeError("expecting a Number or Pointer", args, i);
  return -1;
}

KvObjectBase* Arg_GetStruct(RValue* args, int i) {
  const RValue* v = &args[i];
  // Instances are objects too, so they have to be ruled out separately.
  if (IsObjectValue(v) && !Object_IsInstance(v->pObj)) return v->pObj;
  TypeError("needs to be a struct", args, i);
  return nullptr;
}

RefDynamicArrayOfRValue* Arg_GetArray(RValue* args, int i, bool refuseImmutable) {
  const RValue* v = &args[i];
  if (KindOf(v) == VALUE_ARRAY) {
    // A null array skips this test and is returned as null without an error, so callers must check
    // for it.
    if (refuseImmutable && v->pArray && Array_IsImmutable(v->pArray)) {
      Error_Raise("%s :: argument %d cannot be an immutable array", g_CurrentBuiltinName, i);
      return nullptr;
    }
    return v->pArray;
  }
  Error_Raise("%s :: argument %d is not an array", g_CurrentBuiltinName, i);
  return nullptr;
}

RValue* Arg_GetMethod(RValue* args, int i, KvObjectBase* self, KvObjectBase* other) {
  RValue* v = &args[i];
  if (Method_IsMethodValue(v)) return v;
  // A number passes only if it names something callable; a method value was already returned as it
  // is, without a copy.
  if (RValue_IsNumberKind(v->kind) && RValue_IsCallable(v)) {
    auto* m = static_cast<RValue*>(TempArena_Alloc(sizeof(RValue)));
    // Arena memory is reused after a reset and may hold old bytes, so the slot is made a valid
    // value before the method is written to it.
    RValue_InitUnset(m);
    Method_CreateFromFunctionId(m, RValue_ToInt32(v));
    return m;
  }
  Error_Raise("%s :: argument %d is neither a method or a function", g_CurrentBuiltinName, i);
  return nullptr;
}
