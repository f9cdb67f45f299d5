// What the inline allocation path in MemoryManager.h needs from the pool engine: the
// per-thread slot cache and the map from 4 KiB granules to pools. Kept apart from
// MemoryPools.h so every file that allocates does not pull in the pool classes.
//
// A map entry is the owning pool's address; its low three bits hold 1 + the cache class
// when the pool belongs to the process-wide manager, so a free finds its class with two
// loads and no call.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

class CMemoryManager;

constexpr int kMemoryPools_CacheClasses = 7;  // the 8..512-byte pools
constexpr int kMemoryPools_CacheLimit = 128;  // a class beyond this gives back half

struct MemoryPoolsCache {
  void* head[kMemoryPools_CacheClasses];
  int32_t count[kMemoryPools_CacheClasses];
  CMemoryManager* owner;
  int state;  // 0 not yet used, 1 live, 2 gone (thread ending): bypassed

  void FlushAll();
  void Trim(int i);  // gives back the older half of class i
};

// Constant-initialised, so reaching it from another file needs no init-function call.
extern constinit thread_local MemoryPoolsCache t_MemoryPoolsCache;

constexpr int kMemoryPools_GranuleShift = 12;
constexpr int kMemoryPools_LeafBits = 16;
constexpr int kMemoryPools_TopBits = 47 - kMemoryPools_GranuleShift - kMemoryPools_LeafBits;
constexpr uintptr_t kMemoryPools_TagMask = 7;

struct MemoryPoolsLeaf {
  std::atomic<uintptr_t> entry[size_t(1) << kMemoryPools_LeafBits];
};
extern std::atomic<MemoryPoolsLeaf*> g_MemoryPoolsTop[size_t(1) << kMemoryPools_TopBits];

// Storage of the process-wide manager; its address identifies it without a load.
extern unsigned char g_MemoryManagerStorage[];

inline CMemoryManager* MemoryPools_ProcessManager() {
  return reinterpret_cast<CMemoryManager*>(g_MemoryManagerStorage);
}

// The map entry for an address (pool address | tag), or 0 outside every pool page.
inline uintptr_t MemoryPools_MapEntry(const void* p) {
  const uintptr_t a = reinterpret_cast<uintptr_t>(p);
  const uintptr_t t = a >> (kMemoryPools_GranuleShift + kMemoryPools_LeafBits);
  if (t >= (uintptr_t(1) << kMemoryPools_TopBits)) return 0;
  MemoryPoolsLeaf* leaf = g_MemoryPoolsTop[t].load(std::memory_order_acquire);
  if (leaf == nullptr) return 0;
  return leaf->entry[(a >> kMemoryPools_GranuleShift) & ((uintptr_t(1) << kMemoryPools_LeafBits) - 1)].load(
      std::memory_order_acquire);
}

// Cache class of sizes 1..512, indexed by (size - 1) / 8: 8, 16, 32, ..., 512 bytes.
inline constexpr uint8_t kMemoryPools_ClassOf[64] = {
    0, 1, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5,
    6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6};
