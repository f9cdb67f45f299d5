// Arithmetic and comparison on values as compiled expressions use them.
#pragma once
#include <cstdint>

#include "Files/Code/RValue.h"

extern double g_GMLMathEpsilon;  // comparison epsilon (1e-5 at start)
// Sets the epsilon as the math builtins do: values from 0 up to (not including) 1 are
// taken, 0 becoming 1e-11; others are refused (false) and leave it unchanged.
bool RValue_SetEpsilon(double epsilon);

RValue* RValue_AddAssignAny(RValue* lhs, const RValue* rhs);
RValue* RValue_AddAssignReal(RValue* lhs, double x);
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

// ---- inline fast paths: two reals never leave the caller -------------------------------
inline bool RValue_BothReal(const RValue* a, const RValue* b) {
  return ((a->kind | b->kind) & MASK_KIND_RVALUE) == VALUE_REAL;
}
inline RValue* RValue_AddAssign(RValue* lhs, const RValue* rhs) {
  if (RValue_BothReal(lhs, rhs)) {
    lhs->val += rhs->val;
    return lhs;
  }
  return RValue_AddAssignAny(lhs, rhs);
}
inline RValue* RValue_SubAssign(RValue* lhs, const RValue* rhs) {
  if (RValue_BothReal(lhs, rhs)) {
    lhs->val -= rhs->val;
    return lhs;
  }
  return RValue_SubAssignAny(lhs, rhs);
}
inline RValue* RValue_MulAssign(RValue* lhs, const RValue* rhs) {
  if (RValue_BothReal(lhs, rhs)) {
    lhs->val *= rhs->val;
    return lhs;
  }
  return RValue_MulAssignAny(lhs, rhs);
}
inline RValue* RValue_Add(RValue* dst, const RValue* a, const RValue* b) {
  if (RValue_BothReal(a, b)) {
    dst->val = a->val + b->val;
    dst->flags = a->flags;
    dst->kind = a->kind;
    return dst;
  }
  return RValue_AddAny(dst, a, b);
}
inline RValue* RValue_Sub(RValue* dst, const RValue* a, const RValue* b) {
  if (RValue_BothReal(a, b)) {
    dst->val = a->val - b->val;
    dst->flags = a->flags;
    dst->kind = a->kind;
    return dst;
  }
  return RValue_SubAny(dst, a, b);
}
inline int RValue_Compare(const RValue* a, const RValue* b, double epsilon, bool errors) {
  if (RValue_BothReal(a, b)) {
    double d = a->val - b->val;
    if (d <= epsilon && d >= -epsilon) return 0;
    if (d < 0) return -1;
    if (d > 0) return 1;
  }
  return RValue_CompareAny(a, b, epsilon, errors);
}
inline bool RValue_Less(const RValue* a, const RValue* b) { return RValue_Compare(a, b, g_GMLMathEpsilon, true) == -1; }
inline bool RValue_Greater(const RValue* a, const RValue* b) { return RValue_Compare(a, b, g_GMLMathEpsilon, true) > 0; }
inline bool RValue_Equal(const RValue* a, const RValue* b) { return RValue_Compare(a, b, g_GMLMathEpsilon, false) == 0; }
