// Length-tagged arrays of pointers used for asset tables.
//   cArray<T*>              Clear() empties without touching the elements
//   cOwningArrayDelete<T*>  deletes every non-null element on release and destruction
//   cOwningArrayFree<T*>    MemoryManager::Free's every non-null element
// SetLength(n) keeps the first n elements (those beyond are not released) and zeroes new
// ones; ReleaseElement(i) is false for an index past the end.
#pragma once
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "Platform/MemoryManager.h"

template <typename T>
class cArray {
  static_assert(std::is_pointer_v<T>, "cArray holds pointers");

 public:
  cArray() = default;
  virtual ~cArray() { Clear(); }
  cArray(const cArray&) = delete;
  cArray& operator=(const cArray&) = delete;

  // Sets the element to null; derived kinds delete or free it first.
  virtual bool ReleaseElement(uint64_t index) {
    if (index >= length || items == nullptr) return false;
    items[index] = nullptr;
    return true;
  }

  void Clear() {
    if (length != 0) {
      if (items != nullptr)
        for (uint64_t i = 0; i < length; ++i) ReleaseElement(i);
      MemoryManager::Free(items);
      items = nullptr;
      length = 0;
    }
  }

  // False (array unchanged) when the memory cannot be had.
  bool SetLength(uint64_t n) {
    if (n == length) return true;
    if (n == 0) {
      MemoryManager::Free(items);
      items = nullptr;
      length = 0;
      return true;
    }
    if (n > (UINT64_MAX >> 4)) return false;
    T* grown = static_cast<T*>(MemoryManager::ReAlloc(items, n * sizeof(T), __FILE__, __LINE__));
    if (grown == nullptr) return false;
    if (n > length) std::memset(static_cast<void*>(grown + length), 0, (n - length) * sizeof(T));
    items = grown;
    length = n;
    return true;
  }

  uint64_t Length() const { return length; }
  T& operator[](uint64_t i) { return items[i]; }
  // Null past the end.
  T Get(uint64_t i) const { return i < length && items ? items[i] : nullptr; }

  uint64_t length = 0;
  T* items = nullptr;
};

template <typename T>
class cOwningArrayDelete : public cArray<T> {
 public:
  ~cOwningArrayDelete() override { this->Clear(); }
  bool ReleaseElement(uint64_t index) override {
    if (index >= this->length || this->items == nullptr) return false;
    T e = this->items[index];
    this->items[index] = nullptr;
    delete e;  // virtual destructor when the element type has one
    return true;
  }
};

template <typename T>
class cOwningArrayFree : public cArray<T> {
 public:
  ~cOwningArrayFree() override { this->Clear(); }
  bool ReleaseElement(uint64_t index) override {
    if (index >= this->length || this->items == nullptr) return false;
    T e = this->items[index];
    this->items[index] = nullptr;
    MemoryManager::Free(e);
    return true;
  }
};
