// What the array builtins share with the other builtin families: the range rule for an
// optional offset and length, array length changes and element stores.
#pragma once
#include <cstddef>
#include <cstdint>

#include "Files/Code/RValue.h"

struct RefDynamicArrayOfRValue;

// A walk over an array: `count` positions from `start`, stepping by `step` (+1 or -1).
struct ArrayWalk {
  int32_t start;
  int32_t step;
  int32_t count;
  int32_t At(int32_t k) const { return start + step * k; }
};
// The range rule: offset and length from args[offsetIndex] and args[offsetIndex + 1] when
// given (reals), over an array of length n. Never raises; clamps silently.
ArrayWalk Array_WalkRange(int32_t n, RValue* args, int argc, int offsetIndex);
ArrayWalk Array_WalkOf(int32_t n, double offset, double length);

// Sets the length (below 0 counts as 0): dropped values are released, new ones are reals 0.
bool Array_SetLength(RefDynamicArrayOfRValue* array, int32_t length);
// A new array of `length` reals 0 owned by the current array owner, held by `out`
// (released first). Returns the array.
RefDynamicArrayOfRValue* Array_NewInto(RValue* out, int32_t length);
// Stores a counted copy of `value` at position i (inside the array) with the collector's barrier.
void Array_StoreAt(RefDynamicArrayOfRValue* array, int32_t i, const RValue* value);

// Keeps an array alive while callbacks run (they may drop every other reference).
struct ArrayHold {
  RefDynamicArrayOfRValue* array;
  explicit ArrayHold(RefDynamicArrayOfRValue* a);
  ~ArrayHold();
  ArrayHold(const ArrayHold&) = delete;
  ArrayHold& operator=(const ArrayHold&) = delete;
};

// Counted copies of values, released together (also when a raised error unwinds).
class ValueList {
 public:
  ValueList() = default;
  ~ValueList();
  ValueList(const ValueList&) = delete;
  ValueList& operator=(const ValueList&) = delete;
  void Push(const RValue* v);         // a counted copy
  void PushOwned(const RValue& v);    // takes over v's reference
  size_t Size() const { return size_; }
  RValue* Data() { return data_; }
  RValue& operator[](size_t i) { return data_[i]; }
  void Reserve(size_t n);

 private:
  RValue* data_ = nullptr;
  size_t size_ = 0;
  size_t cap_ = 0;
};
