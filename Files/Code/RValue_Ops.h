// Arithmetic and comparison on values as compiled expressions use them.
//
// Reals take inline fast paths. The slow paths take and return records by value, so a
// compiled local accumulator stays in registers, and run on private copies, so a valueOf or
// toString that reassigns an operand's variable is safe.
#pragma once
#include <cstdint>

#include "Files/Code/RValue.h"

extern double g_GMLMathEpsilon;  // comparison epsilon (1e-5 at start)
// Sets the epsilon as the math builtins do: values from 0 up to (not including) 1 are
// taken, 0 becoming 1e-11; others are refused (false) and leave it unchanged.
bool RValue_SetEpsilon(double epsilon);

// General forms of the compound operators (any kinds). A struct's valueOf/toString run
// while converting an operand may reassign the target: the target then ends with the
// result, and what it held meanwhile is released.
RValue* RValue_AddAssignAny(RValue* lhs, const RValue* rhs);
RValue* RValue_AddAssignInt(RValue* lhs, int64_t n);
RValue* RValue_SubAssignAny(RValue* lhs, const RValue* rhs);
RValue* RValue_MulAssignAny(RValue* lhs, const RValue* rhs);
RValue* RValue_DivAssign(RValue* lhs, const RValue* rhs);
RValue* RValue_ModAssign(RValue* lhs, const RValue* rhs);
RValue* RValue_Increment(RValue* v);
RValue* RValue_Decrement(RValue* v);
void RValue_RepeatString(RValue* countValue, const RValue* stringValue);
void RValue_ReportOperatorError(const char* op, const RValue* lhs, const RValue* rhs);

// dst is uninitialised; on a raised error it is released and left undefined.
RValue* RValue_AddAny(RValue* dst, const RValue* a, const RValue* b);
RValue* RValue_AddInt(RValue* dst, const RValue* a, int64_t n);
RValue* RValue_SubAny(RValue* dst, const RValue* a, const RValue* b);
RValue* RValue_SubtractInt(RValue* dst, const RValue* a, int64_t n);
RValue* RValue_MulInt(RValue* dst, const RValue* a, int64_t n);
RValue* RValue_AddFour(RValue* dst, const RValue* a);

// -1, 0, 1, or -2 when not comparable.
int RValue_CompareAny(const RValue* a, const RValue* b, double epsilon, bool errors);
bool RValue_EqualInt(const RValue* a, int64_t n);
bool RValue_EqualsInt64(const RValue* a, int64_t n);
bool RValue_GreaterInt(const RValue* a, int64_t n);
bool RValue_LessThanInt(const RValue* a, int64_t n);
bool RValue_LessThanInt64(const RValue* a, int64_t n);
bool RValue_AtMostFour(const RValue* a);
bool RValue_GreaterThanEpsilon(const RValue* a);

// ---- slow paths of the compound operators, by value ---------------------------------------
// They take the operands' records as values and hand the new value of the target back, so
// the address of a compiled local never reaches them and the local can stay in registers
// around the inline fast path. The operands are read before any script code runs; a
// reference they need across script code is taken inside. The result holds its own
// reference, or is RVALUE_KIND_KEEP when the operation was refused (its error raised and
// not thrown) and the target keeps what it holds.
constexpr uint32_t RVALUE_KIND_KEEP = 0xFFFFFFFFu;
// Forced inline: left to itself the compiler may split the slow branch into a part-function
// that takes the target's address again, which puts a local accumulator back in memory.
#define KV_VALUE_INLINE [[gnu::always_inline]] inline
RValue RValue_AddValues(RValue lhs, RValue rhs);
RValue RValue_SubValues(RValue lhs, RValue rhs);
RValue RValue_MulValues(RValue lhs, RValue rhs);
RValue RValue_AddRealValue(RValue lhs, double x);
// Two-operand forms: a new value with its own reference; when the operation is refused
// (error raised, not thrown) a copy of the left operand.
RValue RValue_AddToNew(RValue a, RValue b);
RValue RValue_SubToNew(RValue a, RValue b);
// t = a + b on two strings (a and b not t itself), given what t holds now: t's new value,
// which takes over t's reference, so the caller stores it without a release. When t holds
// the only reference to its text and the joined text fits there, the text is rewritten in
// place (no allocation, no release); otherwise a new record is made and t's released.
RValue RValue_ConcatOver(RValue target, RValue a, RValue b);

// Stores a slow path's result into the target, releasing what the target holds now (which
// script code may have replaced meanwhile).
KV_VALUE_INLINE void RValue_StoreResult(RValue* target, RValue result) {
  if (result.kind == RVALUE_KIND_KEEP) return;
  RValue old = *target;
  *target = result;
  RValue_FreeAny(&old);
}

// ---- inline fast paths: two reals never leave the caller -------------------------------
inline bool RValue_BothReal(const RValue* a, const RValue* b) {
  return ((a->kind | b->kind) & MASK_KIND_RVALUE) == VALUE_REAL;
}
KV_VALUE_INLINE RValue* RValue_AddAssign(RValue* lhs, const RValue* rhs) {
  if (RValue_BothReal(lhs, rhs)) [[likely]] {
    lhs->val += rhs->val;
    return lhs;
  }
  RValue_StoreResult(lhs, RValue_AddValues(*lhs, *rhs));
  return lhs;
}
KV_VALUE_INLINE RValue* RValue_AddAssignReal(RValue* lhs, double x) {
  if ((lhs->kind & MASK_KIND_RVALUE) == VALUE_REAL) [[likely]] {
    lhs->val += x;
    return lhs;
  }
  RValue_StoreResult(lhs, RValue_AddRealValue(*lhs, x));
  return lhs;
}
KV_VALUE_INLINE RValue* RValue_SubAssign(RValue* lhs, const RValue* rhs) {
  if (RValue_BothReal(lhs, rhs)) [[likely]] {
    lhs->val -= rhs->val;
    return lhs;
  }
  RValue_StoreResult(lhs, RValue_SubValues(*lhs, *rhs));
  return lhs;
}
KV_VALUE_INLINE RValue* RValue_MulAssign(RValue* lhs, const RValue* rhs) {
  if (RValue_BothReal(lhs, rhs)) [[likely]] {
    lhs->val *= rhs->val;
    return lhs;
  }
  RValue_StoreResult(lhs, RValue_MulValues(*lhs, *rhs));
  return lhs;
}
// Made undefined where the error leaves, never before the call: GCC 12's dead-store pass
// takes `*dst = call()` to overwrite what was stored to a local *dst before it even when the
// call raises into a handler of the same function, so a failed add kept the stale record.
[[gnu::cold]] inline void RValue_MakeUndefinedOnError(RValue* dst) {
  dst->v64 = 0;
  dst->flags = 0;
  dst->kind = VALUE_UNDEFINED;
}
// dst is undefined when the slow path raises an error.
KV_VALUE_INLINE RValue* RValue_Add(RValue* dst, const RValue* a, const RValue* b) {
  if (RValue_BothReal(a, b)) [[likely]] {
    dst->val = a->val + b->val;
    dst->flags = a->flags;
    dst->kind = a->kind;
    return dst;
  }
  RValue av = *a, bv = *b;
  try {
    *dst = RValue_AddToNew(av, bv);
  } catch (...) {
    RValue_MakeUndefinedOnError(dst);
    throw;
  }
  return dst;
}
KV_VALUE_INLINE RValue* RValue_Sub(RValue* dst, const RValue* a, const RValue* b) {
  if (RValue_BothReal(a, b)) [[likely]] {
    dst->val = a->val - b->val;
    dst->flags = a->flags;
    dst->kind = a->kind;
    return dst;
  }
  RValue av = *a, bv = *b;
  try {
    *dst = RValue_SubToNew(av, bv);
  } catch (...) {
    RValue_MakeUndefinedOnError(dst);
    throw;
  }
  return dst;
}
// The general comparison on the operands' records (each holding a reference of its own
// while script code may run): the operands' addresses never reach it, so a compiled local
// compared in a loop can stay in registers.
//
// The out-of-line part throws nothing: what an error (or script code run by a conversion)
// throws is kept and thrown again by RValue_RaiseCompareError right after it returns. The
// compiler keeps no local that lives across a call able to throw into a handler of the
// caller in a vector register (it could not restore one on the unwinding edge), so a real
// running total in a loop with a compare lived in memory, one store and reload per add.
// Nothing is live across the raising call, which never returns.
constexpr int RVALUE_COMPARE_RAISED = -0x7FFFFFFF;
[[gnu::cold]] int RValue_CompareValuesCaught(RValue a, RValue b, double epsilon, bool errors) noexcept;
[[noreturn, gnu::cold]] void RValue_RaiseCompareError();
KV_VALUE_INLINE int RValue_CompareValues(RValue a, RValue b, double epsilon, bool errors) {
  int c = RValue_CompareValuesCaught(a, b, epsilon, errors);
  if (c == RVALUE_COMPARE_RAISED) [[unlikely]] RValue_RaiseCompareError();
  return c;
}
KV_VALUE_INLINE int RValue_Compare(const RValue* a, const RValue* b, double epsilon, bool errors) {
  if (RValue_BothReal(a, b)) [[likely]] {
    double d = a->val - b->val;
    if (d <= epsilon && d >= -epsilon) return 0;
    if (d < 0) return -1;
    if (d > 0) return 1;
  }
  return RValue_CompareValues(*a, *b, epsilon, errors);
}
// The four relations with the result Compare gives them. On two reals each is one compare
// against the epsilon (never negative: RValue_SetEpsilon keeps it in (0, 1)), which leaves
// the loop it stands in a shorter dependency chain; NaN and other kinds take the general
// comparison.
KV_VALUE_INLINE bool RValue_LessThan(const RValue* a, const RValue* b, double epsilon) {
  if (RValue_BothReal(a, b)) [[likely]] {
    double d = a->val - b->val;
    if (d < -epsilon) return true;
    if (d >= -epsilon) return false;
  }
  return RValue_CompareValues(*a, *b, epsilon, true) == -1;
}
KV_VALUE_INLINE bool RValue_GreaterThan(const RValue* a, const RValue* b, double epsilon) {
  if (RValue_BothReal(a, b)) [[likely]] {
    double d = a->val - b->val;
    if (d > epsilon) return true;
    if (d <= epsilon) return false;
  }
  return RValue_CompareValues(*a, *b, epsilon, true) == 1;
}
KV_VALUE_INLINE bool RValue_AtMost(const RValue* a, const RValue* b, double epsilon) {
  if (RValue_BothReal(a, b)) [[likely]] {
    double d = a->val - b->val;
    if (d <= epsilon) return true;
    if (d > epsilon) return false;
  }
  int c = RValue_CompareValues(*a, *b, epsilon, true);
  return c == -1 || c == 0;
}
KV_VALUE_INLINE bool RValue_AtLeast(const RValue* a, const RValue* b, double epsilon) {
  if (RValue_BothReal(a, b)) [[likely]] {
    double d = a->val - b->val;
    if (d >= -epsilon) return true;
    if (d < -epsilon) return false;
  }
  int c = RValue_CompareValues(*a, *b, epsilon, true);
  return c == 1 || c == 0;
}
inline bool RValue_Less(const RValue* a, const RValue* b) { return RValue_LessThan(a, b, g_GMLMathEpsilon); }
inline bool RValue_Greater(const RValue* a, const RValue* b) { return RValue_GreaterThan(a, b, g_GMLMathEpsilon); }
inline bool RValue_Equal(const RValue* a, const RValue* b) { return RValue_Compare(a, b, g_GMLMathEpsilon, false) == 0; }
