// The engine's associative containers, all allocating through the memory manager.
//
// CHashMap<K, V, Hash> - open addressing with robin-hood probing.
//   Entry layout {value, key, hash}; stored hash = Hash(key) & 0x7FFFFFFF, 0 marks an empty
//   entry. Capacity is a power of two; before an insertion, when count > int(capacity x 0.6f)
//   the map doubles (a new 8-entry map grows on its sixth insertion, to 16 with threshold 9).
//   Keys whose stored hash would be 0 cannot be held: Insert refuses them (returns false).
//     Init(capacity)            fresh cleared entry array; FreeStorage() releases it
//     Find(key)                 entry pointer or null (no allocation)
//     FindIndex(key)            entry index or -1
//     Insert(key, value)        insert, or replace an equal key (deleter called once on the
//                               old entry, count unchanged)
//     Remove(key)               deleter on the entry, then backward shift; false when absent
//     Shrink(minimum)           rebuild at the smallest power of two >= max(count x 5/3, minimum)
//     for (i = 0 .. Capacity()-1) if (IsUsed(i)) ... EntryAt(i)   - iteration order is the
//                               entry order, which scripts can observe; ForEach does this
//   m_deleter(key address, entry address) runs on replace and remove, never on growth.
//   Ready-made kinds:
//     CHashMapIntPtr   int32 -> void*      (CHashMap_HashInt)
//     CHashMapIntInt   int32 -> int32      (CHashMap_HashInt)
//     CHashMapIntValue<V> int32 -> V, e.g. a 16-byte value record (V trivially copyable)
//     CHashMapObjectSet   pointer -> pointer with the object-set hash ((p >> 6) x 7 + 1)
//     CHashMapPtrPtr      pointer -> pointer with HashMap_HashPtr ((p >> 8) + 1)
//
// CHash<T> - chained map with a fixed power-of-two bucket array, int keys, T* values;
//   nodes appended at the bucket's tail, duplicates not checked. Deleting the table deletes
//   every value (buckets last to first).
//
// CDoublingList<T> - {items, count, capacity}; Append doubles the capacity (0 becomes 1).
#pragma once
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "Platform/MemoryManager.h"

inline uint32_t CHashMap_HashInt(int32_t key) { return 1u - static_cast<uint32_t>(key) * 0x61C8864Fu; }
inline uint32_t HashMap_HashPtr(const void* p) {
  return static_cast<uint32_t>((reinterpret_cast<uintptr_t>(p) >> 8) + 1);
}
inline uint32_t HashMap_HashObjectSet(const void* p) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p) >> 6) * 7u + 1u;
}
inline bool HashMap_PtrEqual(const void* a, const void* b) { return a == b; }
inline bool CHashMap_KeyEqual(int32_t a, int32_t b) { return a == b; }

template <typename K>
struct CHashMapIntHash {
  static uint32_t Hash(K key) { return CHashMap_HashInt(key); }
};
struct CHashMapObjectSetHash {
  static uint32_t Hash(const void* key) { return HashMap_HashObjectSet(key); }
};
struct CHashMapPtrHash {
  static uint32_t Hash(const void* key) { return HashMap_HashPtr(key); }
};

template <typename K, typename V, typename H>
class CHashMap {
  static_assert(std::is_trivially_copyable_v<K> && std::is_trivially_copyable_v<V>,
                "entries are moved as plain bytes");

 public:
  struct Element {
    V value;
    K key;
    int32_t hash;
  };
  using Deleter = void (*)(K* key, Element* entry);

  // Header fields in their fixed order.
  int32_t m_curSize = 0;        // capacity
  int32_t m_numUsed = 0;        // count
  int32_t m_curMask = 0;        // capacity - 1
  int32_t m_growThreshold = 0;  // int(capacity x 0.6f)
  Element* m_elements = nullptr;
  Deleter m_deleter = nullptr;

  CHashMap() = default;
  explicit CHashMap(int32_t capacity) { Init(capacity); }
  ~CHashMap() { FreeStorage(); }
  CHashMap(const CHashMap&) = delete;
  CHashMap& operator=(const CHashMap&) = delete;

  static int32_t ThresholdFor(int32_t capacity) {
    return static_cast<int32_t>(static_cast<float>(capacity) * 0.6f);
  }
  static int32_t StoredHash(K key) { return static_cast<int32_t>(H::Hash(key) & 0x7FFFFFFFu); }

  // capacity must be a power of two (others are rounded up).
  bool Init(int32_t capacity) {
    FreeStorage();
    int32_t cap = 1;
    while (cap < capacity) cap <<= 1;
    Element* e = static_cast<Element*>(MemoryManager::Alloc(uint64_t(cap) * sizeof(Element), __FILE__, __LINE__, true));
    if (e == nullptr) return false;
    m_elements = e;
    m_curSize = cap;
    m_curMask = cap - 1;
    m_numUsed = 0;
    m_growThreshold = ThresholdFor(cap);
    return true;
  }

  void FreeStorage() {
    MemoryManager::Free(m_elements);
    m_elements = nullptr;
    m_curSize = m_numUsed = m_curMask = m_growThreshold = 0;
  }

  int32_t Count() const { return m_numUsed; }
  int32_t Capacity() const { return m_curSize; }
  bool IsUsed(int32_t i) const { return m_elements[i].hash != 0; }
  Element& EntryAt(int32_t i) { return m_elements[i]; }
  int32_t ProbeDistance(int32_t i) const { return (m_curSize + i - (m_elements[i].hash & m_curMask)) & m_curMask; }

  int32_t FindIndex(K key) const {
    if (m_elements == nullptr) return -1;
    const int32_t h = StoredHash(key);
    if (h == 0) return -1;
    int32_t i = h & m_curMask;
    for (int32_t d = 0;; ++d) {
      const Element& e = m_elements[i];
      if (e.hash == 0) return -1;
      if (e.hash == h && e.key == key) return i;
      if (ProbeDistance(i) < d) return -1;
      i = (i + 1) & m_curMask;
    }
  }

  Element* Find(K key) {
    int32_t i = FindIndex(key);
    return i < 0 ? nullptr : &m_elements[i];
  }

  // False when the key cannot be held (its stored hash is 0) or storage ran out.
  bool Insert(K key, const V& value) {
    const int32_t h = StoredHash(key);
    if (h == 0) return false;
    if (m_elements == nullptr && !Init(8)) return false;
    if (m_numUsed > m_growThreshold && !Resize(m_curSize * 2)) return false;
    InsertHashed(key, value, h, true);
    return true;
  }

  bool Remove(K key) {
    int32_t i = FindIndex(key);
    if (i < 0) return false;
    if (m_deleter) m_deleter(&m_elements[i].key, &m_elements[i]);
    for (;;) {
      int32_t next = (i + 1) & m_curMask;
      if (m_elements[next].hash == 0 || ProbeDistance(next) == 0) break;
      m_elements[i] = m_elements[next];
      i = next;
    }
    m_elements[i].hash = 0;
    --m_numUsed;
    return true;
  }

  bool Shrink(int32_t minimum) {
    int64_t want = static_cast<int64_t>(m_numUsed * 1.6666666);
    if (want < minimum) want = minimum;
    int64_t cap = 1;
    while (cap < want) cap <<= 1;
    if (cap > m_curSize) return false;
    return Resize(static_cast<int32_t>(cap));
  }

  template <typename F>
  void ForEach(F&& fn) {
    int32_t seen = 0;
    for (int32_t i = 0; i < m_curSize && seen < m_numUsed; ++i) {
      if (m_elements[i].hash == 0) continue;
      ++seen;
      fn(m_elements[i]);
    }
  }

 private:
  void InsertHashed(K key, const V& value, int32_t h, bool replaceCallsDeleter) {
    ++m_numUsed;
    Element carried{value, key, h};
    int32_t i = h & m_curMask;
    for (int32_t d = 0;; ++d) {
      Element& e = m_elements[i];
      if (e.hash == 0) {
        e = carried;
        return;
      }
      int32_t r = ProbeDistance(i);
      if (r < d) {
        std::swap(carried, e);
        d = r;
      } else if (r == d && e.hash == carried.hash && e.key == carried.key) {
        if (replaceCallsDeleter && m_deleter) m_deleter(&e.key, &e);
        e = carried;
        --m_numUsed;
        return;
      }
      i = (i + 1) & m_curMask;
    }
  }

  bool Resize(int32_t capacity) {
    Element* old = m_elements;
    int32_t oldSize = m_curSize;
    Element* fresh =
        static_cast<Element*>(MemoryManager::Alloc(uint64_t(capacity) * sizeof(Element), __FILE__, __LINE__, true));
    if (fresh == nullptr) return false;
    m_elements = fresh;
    m_curSize = capacity;
    m_curMask = capacity - 1;
    m_numUsed = 0;
    for (int32_t i = 0; i < oldSize; ++i)
      if (old[i].hash != 0) InsertHashed(old[i].key, old[i].value, old[i].hash, false);
    MemoryManager::Free(old);
    m_growThreshold = ThresholdFor(capacity);
    return true;
  }
};

using CHashMapIntPtr = CHashMap<int32_t, void*, CHashMapIntHash<int32_t>>;
using CHashMapIntInt = CHashMap<int32_t, int32_t, CHashMapIntHash<int32_t>>;
template <typename V>
using CHashMapIntValue = CHashMap<int32_t, V, CHashMapIntHash<int32_t>>;
using CHashMapObjectSet = CHashMap<const void*, void*, CHashMapObjectSetHash>;
using CHashMapPtrPtr = CHashMap<const void*, void*, CHashMapPtrHash>;

// The engine's entry points under their usual names.
inline bool CHashMap_InitInt(CHashMapIntPtr* map, int32_t capacity) { return map->Init(capacity); }
inline bool CHashMap_InitPtr(CHashMapObjectSet* map, int32_t capacity) { return map->Init(capacity); }
inline bool CHashMap_InitIntInt(CHashMapIntInt* map, int32_t capacity) { return map->Init(capacity); }
inline CHashMapIntPtr::Element* CHashMap_FindInt(CHashMapIntPtr* map, int32_t key) { return map->Find(key); }
inline bool CHashMap_InsertInt(CHashMapIntPtr* map, int32_t key, void* value) { return map->Insert(key, value); }
inline bool CHashMap_Put(CHashMapIntPtr* map, int32_t key, void* value) { return map->Insert(key, value); }
inline bool CHashMap_InsertPtr(CHashMapObjectSet* map, const void* key, void* value) { return map->Insert(key, value); }
inline bool CHashMap_InsertIntInt(CHashMapIntInt* map, int32_t key, int32_t value) { return map->Insert(key, value); }
inline int32_t CHashMap_FindIntInt(CHashMapIntInt* map, int32_t key) { return map->FindIndex(key); }
inline bool CHashMap_InsertPtrHashed(CHashMapPtrPtr* map, const void* key, void* value) {
  return map->Insert(key, value);
}
inline bool HashSet_RemovePtr(CHashMapObjectSet* map, const void* key) { return map->Remove(key); }
inline bool HashSet_RemovePtr(CHashMapPtrPtr* map, const void* key) { return map->Remove(key); }

template <typename T>
class CHash {
 public:
  struct Node {
    Node* prev;
    Node* next;
    int32_t key;
    T* value;
  };
  struct Bucket {
    Node* head;
    Node* tail;
  };

  Bucket* m_buckets = nullptr;
  int32_t m_mask = 0;
  int32_t m_count = 0;

  // bucketCount: a power of two.
  explicit CHash(int32_t bucketCount) {
    int32_t n = 1;
    while (n < bucketCount) n <<= 1;
    m_buckets = static_cast<Bucket*>(MemoryManager::Alloc(uint64_t(n) * sizeof(Bucket), __FILE__, __LINE__, true));
    m_mask = m_buckets ? n - 1 : -1;
  }
  ~CHash() {
    DeleteAll();
    MemoryManager::Free(m_buckets);
  }
  CHash(const CHash&) = delete;
  CHash& operator=(const CHash&) = delete;

  int32_t Count() const { return m_count; }
  Bucket& BucketFor(int32_t key) { return m_buckets[static_cast<uint32_t>(key) & static_cast<uint32_t>(m_mask)]; }

  Node* FindNode(int32_t key) {
    if (m_buckets == nullptr) return nullptr;
    for (Node* n = BucketFor(key).head; n != nullptr; n = n->next)
      if (n->key == key) return n;
    return nullptr;
  }
  T* Find(int32_t key) {
    Node* n = FindNode(key);
    return n ? n->value : nullptr;
  }

  Node* Insert(int32_t key, T* value) {
    if (m_buckets == nullptr) return nullptr;
    Node* n = static_cast<Node*>(MemoryManager::Alloc(sizeof(Node), __FILE__, __LINE__, true));
    if (n == nullptr) return nullptr;
    n->key = key;
    n->value = value;
    Bucket& b = BucketFor(key);
    n->prev = b.tail;
    if (b.tail)
      b.tail->next = n;
    else
      b.head = n;
    b.tail = n;
    ++m_count;
    return n;
  }

  // Unlinks and frees the node; the value is left to the caller.
  void Remove(Node* n) {
    if (n == nullptr) return;
    Bucket& b = BucketFor(n->key);
    if (n->prev)
      n->prev->next = n->next;
    else
      b.head = n->next;
    if (n->next)
      n->next->prev = n->prev;
    else
      b.tail = n->prev;
    MemoryManager::Free(n);
    --m_count;
  }
  bool RemoveKey(int32_t key) {
    Node* n = FindNode(key);
    if (n == nullptr) return false;
    Remove(n);
    return true;
  }

  // Buckets last to first; each value deleted, each node freed.
  void DeleteAll() {
    if (m_buckets == nullptr) return;
    for (int32_t i = m_mask; i >= 0; --i) {
      Node* n = m_buckets[i].head;
      while (n != nullptr) {
        Node* next = n->next;
        delete n->value;
        MemoryManager::Free(n);
        n = next;
      }
      m_buckets[i].head = m_buckets[i].tail = nullptr;
    }
    m_count = 0;
  }

  template <typename F>
  void ForEach(F&& fn) {
    if (m_buckets == nullptr) return;
    for (int32_t i = 0; i <= m_mask; ++i)
      for (Node* n = m_buckets[i].head; n != nullptr; n = n->next) fn(n->key, n->value);
  }
};

template <typename T>
struct CDoublingList {
  T* items = nullptr;
  int32_t count = 0;
  int32_t capacity = 0;

  // False (list unchanged) when it cannot grow.
  bool Append(const T& item) {
    static_assert(std::is_trivially_copyable_v<T>, "items are moved as plain bytes");
    if (count >= capacity) {
      if (capacity > INT32_MAX / 2) return false;
      int32_t cap = capacity == 0 ? 1 : capacity * 2;
      T* grown = static_cast<T*>(MemoryManager::ReAlloc(items, uint64_t(cap) * sizeof(T), __FILE__, __LINE__));
      if (grown == nullptr) return false;
      items = grown;
      capacity = cap;
    }
    items[count++] = item;
    return true;
  }
  void Free() {
    MemoryManager::Free(items);
    items = nullptr;
    count = capacity = 0;
  }
};
