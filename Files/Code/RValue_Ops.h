// Arithmetic and comparison on values as compiled expressions use them.
#pragma once
#include <cstdint>

#include "Files/Code/RValue.h"

extern double g_GMLMathEpsilon;  // comparison epsilon (1e-5 at start)

RValue* RValue_AddAssign(RValue* lhs, const RValue* rhs);
RValue* RValue_AddAssignReal(RValue* lhs, double x);
RValue* RValue_AddAssignInt(RValue* lhs, int64_t n);
RValue* RValue_SubAssign(RValue* lhs, const RValue* rhs);
RValue* RValue_MulAssign(RValue* lhs, const RValue* rhs);
RValue* RValue_DivAssign(RValue* lhs, const RValue* rhs);
RValue* RValue_ModAssign(RValue* lhs, const RValue* rhs);
RValue* RValue_Increment(RValue* v);
RValue* RValue_Decrement(RValue* v);
void RValue_RepeatString(RValue* countValue, const RValue* stringValue);
void RValue_ReportOperatorError(const char* op, const RValue* lhs, const RValue* rhs);

// dst is uninitialised; on a raised error it is released and left undefined.
RValue* RValue_Add(RValue* dst, const RValue* a, const RValue* b);
RValue* RValue_AddInt(RValue* dst, const RValue* a, int64_t n);
RValue* RValue_Sub(RValue* dst, const RValue* a, const RValue* b);
RValue* RValue_SubtractInt(RValue* dst, const RValue* a, int64_t n);
RValue* RValue_MulInt(RValue* dst, const RValue* a, int64_t n);
RValue* RValue_AddFour(RValue* dst, const RValue* a);

// -1, 0, 1, or -2 when not comparable.
int RValue_Compare(const RValue* a, const RValue* b, double epsilon, bool errors);
bool RValue_Equal(const RValue* a, const RValue* b);
bool RValue_EqualInt(const RValue* a, int64_t n);
bool RValue_EqualsInt64(const RValue* a, int64_t n);
bool RValue_Less(const RValue* a, const RValue* b);
bool RValue_Greater(const RValue* a, const RValue* b);
bool RValue_GreaterInt(const RValue* a, int64_t n);
bool RValue_LessThanInt(const RValue* a, int64_t n);
bool RValue_LessThanInt64(const RValue* a, int64_t n);
bool RValue_AtMostFour(const RValue* a);
bool RValue_GreaterThanEpsilon(const RValue* a);
