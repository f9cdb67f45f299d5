// Script-semantics conversions and comparisons (structs through valueOf/toString).
// Operations that can fail answer a status: 0 done, 1 failed, 2 a script exception is
// unwinding.
#pragma once
#include "Files/Code/RValue.h"

enum : int { JS_STATUS_OK = 0, JS_STATUS_FAILED = 1, JS_STATUS_THROWING = 2 };

int F_JS_ToPrimitive(RValue* out, const RValue* v, int hint);
int JS_ToNumber(RValue* out, const RValue* v, bool wantInt64);
int JS_ToString(RValue* out, const RValue* v);
bool JS_ToBoolean(const RValue* v);
int JS_ToInt32(RValue* out, const RValue* v);
int JS_ToUint32(RValue* out, const RValue* v);
bool JS_IsCallable(const RValue* v);
void JS_TypeOf(RValue* out, const RValue* v);
int JS_AbstractEquals(RValue* out, const RValue* x, const RValue* y);
bool JS_StrictEquals(const RValue* x, const RValue* y);
int JS_Compare(RValue* out, const RValue* x, const RValue* y, bool leftFirst);

// Shortest text that reads back as the same real ("0.1", "1e21", "-Infinity").
// Writes at most 31 bytes plus the terminator; returns the length.
int Real_ToShortestText(double d, char* out);
// Script white space for number parsing (includes the Unicode space-like categories).
bool JS_IsWhiteSpace(uint32_t codePoint);
