// Building and extending script arrays from native code: arrays of reals (or reals and
// texts) in one call, appends of any value, and array lengths.
#pragma once
#include <cstdint>

struct RValue;

// Makes `value` an array of n reals (the n doubles that follow). The previous contents are
// overwritten, not released: pass a value that holds no reference.
void Array_CreateReals(RValue* value, int n, ...);
// Makes `value` an array of n items from n pairs (double, const char*): a string holding a
// copy of the text when the pointer is not null, else the real. Same caution as above.
void Array_CreateRealsOrStrings(RValue* value, int n, ...);
// Appends a copy of `item` to the array `arrayValue` holds (references are shared); nothing
// for a value that holds no array.
void Array_PushValue(RValue* arrayValue, const RValue* item);
// The length of the array the value holds; -1 for any other value.
int32_t RValue_ArrayLength(const RValue* value);
