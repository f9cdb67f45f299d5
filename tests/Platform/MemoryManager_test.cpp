// The memory manager: pools, large and aligned blocks, the inline path and the value-record pool.
#include "Platform/MemoryManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "Host/System/Host_Memory.h"
#include "Platform/MemoryPools.h"

namespace {

// A manager of our own with the pools on, so the pool rules are checked in every build.
struct PoolManager : ::testing::Test {
  CMemoryManager m{false};
  void SetUp() override { m.EnablePools(true); }
  // Bytes in guarded blocks other than the pools' own pages.
  int64_t BlockBytes() {
    int64_t pages = 0;
    for (int i = 0; i < 8; ++i) pages += m.Pool(i).PageBytesHeld();
    return m.LargeBytes() - pages;
  }
};

TEST(MemoryPoolsTest, SizeSelectsPool) {
  struct Case {
    uint64_t size;
    int pool;
  } cases[] = {{0, -1},  {1, 0},   {8, 0},   {9, 1},      {16, 1},     {17, 2},     {64, 3},
               {65, 4},  {256, 5}, {512, 6}, {513, -1},   {16383, -1}, {16384, 7},  {16385, -1},
               {4096, -1}};
  for (const Case& c : cases) EXPECT_EQ(MemoryPools_IndexForSize(c.size), c.pool) << "size " << c.size;
}

TEST_F(PoolManager, ZeroSizeAndNull) {
  EXPECT_EQ(m.Alloc(0, true), nullptr);
  EXPECT_EQ(m.AllocAligned(0, 64, true), nullptr);
  m.Free(nullptr);
  EXPECT_EQ(BlockBytes(), 0);
  EXPECT_FALSE(m.IsValidBlock(nullptr));
}

TEST_F(PoolManager, PoolsAndLargeBlocksByRequestSize) {
  struct Case {
    uint64_t size;
    int pool;  // -1: guarded large block
  } cases[] = {{1, 0}, {100, 4}, {512, 6}, {513, -1}, {16383, -1}, {16384, 7}, {16385, -1}};
  for (const Case& c : cases) {
    void* p = m.Alloc(c.size, true);
    ASSERT_NE(p, nullptr);
    if (c.pool < 0) {
      EXPECT_EQ(MemoryPools_FindBucket(p), nullptr) << c.size;
      EXPECT_TRUE(m.IsValidBlock(p)) << c.size;
      uint64_t size = 0;
      EXPECT_TRUE(m.IsLargeBlock(p, &size));
      EXPECT_EQ(size, c.size);
    } else {
      EXPECT_EQ(MemoryPools_FindBucket(p), &m.Pool(c.pool)) << c.size;
      EXPECT_FALSE(m.IsValidBlock(p)) << c.size;
    }
    m.Free(p);
  }
  // Only pages are left in guarded blocks once every block is back.
  int64_t pages = 0;
  for (int i = 0; i < 8; ++i) pages += m.Pool(i).PageCount();
  EXPECT_GT(pages, 0);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(m.Pool(i).UsedCount(), 0);
}

TEST_F(PoolManager, LargeBlockBytesAndPeak) {
  void* a = m.Alloc(1000, false);
  void* b = m.Alloc(3000, false);
  int64_t base = BlockBytes();
  EXPECT_EQ(base, 4000);
  m.Free(a);
  EXPECT_EQ(BlockBytes(), 3000);
  EXPECT_GE(m.PeakBytes(), 4000);
  m.Free(b);
  EXPECT_EQ(BlockBytes(), 0);
}

TEST_F(PoolManager, FreshPageHandsOutHighestSlotFirst) {
  CBucketBase& pool8 = m.Pool(0);
  void* p = m.Alloc(8, false);
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(pool8.PageCount(), 1);
  EXPECT_EQ(pool8.SlotsPerPage(), 16383u);
  EXPECT_EQ(pool8.FreeCount(), 16382);
  EXPECT_EQ(pool8.UsedCount(), 1);
  char* first = static_cast<char*>(pool8.NewestPageFirstSlot());
  EXPECT_EQ(static_cast<char*>(p), first + 8 * 16382);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(first) % 8, 0u);
  void* q = m.Alloc(64, false);
#ifndef NDEBUG
  // Debug builds fill a fresh page's untouched memory (release builds leave it as it came).
  unsigned char* bytes = static_cast<unsigned char*>(q);
  for (int i = 8; i < 64; ++i) ASSERT_EQ(bytes[i], 0x78) << i;
#endif
  m.Free(q);
  m.Free(p);
  EXPECT_EQ(pool8.FreeCount(), 16383);
  EXPECT_TRUE(pool8.Check());
  // Freed slots come back last-in first-out.
  EXPECT_EQ(m.Alloc(3, false), p);
  m.Free(p);
}

TEST_F(PoolManager, ClearZeroesReusedBlocks) {
  for (uint64_t size : {24u, 300u, 700u, 16384u}) {
    void* p = m.Alloc(size, false);
    std::memset(p, 0xAB, size);
    m.Free(p);
    unsigned char* q = static_cast<unsigned char*>(m.Alloc(size, true));
    for (uint64_t i = 0; i < size; ++i) ASSERT_EQ(q[i], 0) << size << " at " << i;
    m.Free(q);
  }
}

TEST_F(PoolManager, ReallocKeepsOrMovesBlock) {
  // A 10-byte request lives in a 16-byte slot: 16 is its old size.
  char* p = static_cast<char*>(m.Alloc(10, false));
  std::memset(p, 'a', 16);
  EXPECT_EQ(m.ReAlloc(p, 16), p);
  char* q = static_cast<char*>(m.ReAlloc(p, 17));
  ASSERT_NE(q, p);
  EXPECT_EQ(MemoryPools_FindBucket(q), &m.Pool(2));
  EXPECT_EQ(std::string(q, 16), std::string(16, 'a'));
  for (int i = 16; i < 32; ++i) EXPECT_EQ(q[i], 0) << i;
  m.Free(q);

  char* big = static_cast<char*>(m.Alloc(600, false));
  std::memset(big, 'b', 600);
  EXPECT_EQ(m.ReAlloc(big, 600), big);
  char* smaller = static_cast<char*>(m.ReAlloc(big, 20));  // large to pool
  ASSERT_NE(smaller, nullptr);
  EXPECT_EQ(std::string(smaller, 20), std::string(20, 'b'));
  EXPECT_EQ(BlockBytes(), 0);
  char* again = static_cast<char*>(m.ReAlloc(smaller, 2000));  // pool to large, rest zeroed
  EXPECT_EQ(std::string(again, 20), std::string(20, 'b'));
  for (int i = 20; i < 2000; ++i) ASSERT_EQ(again[i], 0) << i;
  EXPECT_EQ(BlockBytes(), 2000);
  EXPECT_EQ(m.ReAlloc(again, 0), nullptr);
  EXPECT_EQ(BlockBytes(), 0);

  void* fresh = m.ReAlloc(nullptr, 40);  // null reallocates as a cleared allocation
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(static_cast<char*>(fresh)[39], 0);
  m.Free(fresh);
}

// Large blocks that stay large are resized by the C heap: contents kept, every added byte
// cleared (also when a shrink left old bytes behind in place), sizes and totals follow.
TEST_F(PoolManager, ReallocOfLargeBlocksKeepsContentsAndClearsWhatIsAdded) {
  char* p = static_cast<char*>(m.Alloc(3000, false));
  std::memset(p, 'c', 3000);
  char* big = static_cast<char*>(m.ReAlloc(p, 1000000));
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(std::string(big, 3000), std::string(3000, 'c'));
  for (int i = 3000; i < 1000000; ++i) ASSERT_EQ(big[i], 0) << i;
  uint64_t size = 0;
  EXPECT_TRUE(m.IsLargeBlock(big, &size));
  EXPECT_EQ(size, 1000000u);
  EXPECT_EQ(BlockBytes(), 1000000);
  std::memset(big, 'd', 1000000);
  char* shrunk = static_cast<char*>(m.ReAlloc(big, 5000));
  ASSERT_NE(shrunk, nullptr);
  EXPECT_EQ(BlockBytes(), 5000);
  char* grown = static_cast<char*>(m.ReAlloc(shrunk, 8000));
  ASSERT_NE(grown, nullptr);
  EXPECT_EQ(std::string(grown, 5000), std::string(5000, 'd'));
  for (int i = 5000; i < 8000; ++i) ASSERT_EQ(grown[i], 0) << i;
  EXPECT_TRUE(m.IsValidBlock(grown));
  EXPECT_EQ(BlockBytes(), 8000);
  m.Free(grown);
  EXPECT_EQ(BlockBytes(), 0);
}

// Without clearing, each way a block can go (pool slot to a larger slot, slot to a large
// block, large to large both ways, large to a slot) keeps the bytes it had and the totals.
TEST_F(PoolManager, UnclearedReallocKeepsContentsOnEveryPath) {
  struct Case {
    uint64_t from, to;
    int64_t largeBytes;  // after the move
  };
  for (Case c : {Case{10, 100, 0}, Case{100, 3000, 3000}, Case{3000, 1000000, 1000000}, Case{1000000, 4000, 4000},
                 Case{4000, 300, 0}}) {
    char* p = static_cast<char*>(m.Alloc(c.from, false));
    std::memset(p, 'e', c.from);
    char* q = static_cast<char*>(m.ReAlloc(p, c.to, false));
    ASSERT_NE(q, nullptr) << c.from << " -> " << c.to;
    const uint64_t kept = std::min(c.from, c.to);
    EXPECT_EQ(std::string(q, kept), std::string(kept, 'e')) << c.from << " -> " << c.to;
    EXPECT_EQ(BlockBytes(), c.largeBytes) << c.from << " -> " << c.to;
    std::memset(q, 'f', c.to);  // the whole new size is ours (ASan checks)
    m.Free(q);
    EXPECT_EQ(BlockBytes(), 0);
  }
  void* fresh = m.ReAlloc(nullptr, 5000, false);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(BlockBytes(), 5000);
  m.Free(fresh);
}

TEST_F(PoolManager, ReallocOfForeignOrAlignedBlockIsRefused) {
  char* foreign = static_cast<char*>(std::malloc(64));
  std::memset(foreign, 'f', 64);
  EXPECT_EQ(m.ReAlloc(foreign, 128), nullptr);
  EXPECT_EQ(foreign[63], 'f');
  EXPECT_FALSE(m.IsValidBlock(foreign));
  m.Free(foreign);  // handed to the C heap unchanged

  void* aligned = m.AllocAligned(1000, 256, false);
  ASSERT_NE(aligned, nullptr);
  if (!m.IsLargeBlock(aligned, nullptr)) {
    EXPECT_EQ(m.ReAlloc(aligned, 2000), nullptr);
  }
  m.Free(aligned);
  EXPECT_EQ(BlockBytes(), 0);
}

TEST_F(PoolManager, AlignedBlocks) {
  void* a = m.AllocAligned(100, 4096, true);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 4096, 0u);
  EXPECT_TRUE(m.IsValidBlock(a));
  EXPECT_EQ(BlockBytes(), 100 + 4095);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(static_cast<char*>(a)[i], 0);
  m.Free(a);  // frees the raw block: the bytes go back by the raw size
  EXPECT_EQ(BlockBytes(), 0);

  // Small aligned requests come from a pool slot, which is aligned to its own size.
  void* s = m.AllocAligned(8, 16, false);
  EXPECT_EQ(MemoryPools_FindBucket(s), &m.Pool(2));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(s) % 16, 0u);
  EXPECT_FALSE(m.IsValidBlock(s));
  m.Free(s);
  EXPECT_EQ(m.Pool(2).UsedCount(), 0);

  EXPECT_EQ(m.AllocAligned(10, 24, false), nullptr);  // not a power of two
}

// An aligned block over the C heap keeps a gap below it. When that memory held guarded
// blocks before, their stale headers must not make the gap look like a header of its own.
TEST_F(PoolManager, AlignedBlockOverStaleHeadersFreesItsOwnBlock) {
  constexpr uint64_t kAlign = 64, kRaw = 960;   // past the pools: a C-heap block
  for (int round = 0; round < 8; ++round) {
    unsigned char* old = static_cast<unsigned char*>(m.Alloc(kRaw, false));
    ASSERT_NE(old, nullptr);
    // Guard pairs as a block header leaves them, at every place the gap could begin.
    unsigned char guards[8];
    std::memcpy(guards, old - 20, 8);
    for (uint64_t at = 0; at + 20 <= kAlign; at += 16) std::memcpy(old + at + 12, guards, 8);
    m.Free(old);
    // The C heap tends to hand the same memory back for the same size.
    void* a = m.AllocAligned(kRaw - (kAlign - 1), kAlign, true);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % kAlign, 0u);
    EXPECT_TRUE(m.IsValidBlock(a));
    m.Free(a);
    EXPECT_EQ(BlockBytes(), 0) << "round " << round;
  }
}

TEST_F(PoolManager, BlocksOfTwoGiBAndMoreKeepTheirSize) {
  const uint64_t size = (uint64_t(1) << 31) + 4096;
  void* p = m.Alloc(size, false);
  if (p == nullptr) GTEST_SKIP() << "no room for a 2 GiB block here";
  uint64_t seen = 0;
  EXPECT_TRUE(m.IsLargeBlock(p, &seen));
  EXPECT_EQ(seen, size);
  EXPECT_EQ(BlockBytes(), int64_t(size));
  m.Free(p);
  EXPECT_EQ(BlockBytes(), 0);
}

std::string g_failure;
void RecordFailure(const char* text) { g_failure = text; }

TEST_F(PoolManager, FailureReportsRequestedSize) {
  g_failure.clear();
  EXPECT_EQ(m.Alloc(UINT64_MAX - 10, false), nullptr);  // without a handler: just null
  EXPECT_TRUE(g_failure.empty());
  m.SetFailureHandler(RecordFailure);
  EXPECT_EQ(m.Alloc(UINT64_MAX - 10, false), nullptr);
  EXPECT_EQ(g_failure, "Memory allocation failed: Attempting to allocate 18446744073709551605 bytes\n");
}

TEST(MemoryPoolsTest, BucketWithOwnPageCheckRefusesForeignSlots) {
  CBucket<64, 8192, 0> pool;
  void* a = pool.Alloc(true);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(pool.SlotsPerPage(), 127u);
  EXPECT_EQ(pool.FreeCount(), 126);
  long local = 0;
  EXPECT_FALSE(pool.Free(&local));
  EXPECT_TRUE(pool.Free(a));
  EXPECT_EQ(pool.UsedCount(), 0);
  EXPECT_TRUE(pool.Check());
  EXPECT_EQ(MemoryPools_FindBucket(a), &pool);
}

// A chain given back whole (a cache trim) goes out whole at the next refill, unwalked; a
// single allocation splits it; single free slots still come first; pools of slots too small
// to describe a chain keep the old walk.
TEST(MemoryPoolsTest, ChainsGivenBackWholeAreHandedOnWhole) {
  auto link = [](std::vector<void*>& slots, size_t from, size_t to) {
    for (size_t i = from; i + 1 < to; ++i) *static_cast<void**>(slots[i]) = slots[i + 1];
  };
  auto walk = [](void* head) {
    std::vector<void*> out;
    for (void* s = head; s != nullptr; s = *static_cast<void**>(s)) out.push_back(s);
    return out;
  };
  CBucket<64, 8192, 0> pool;
  std::vector<void*> slots;
  for (int i = 0; i < 20; ++i) slots.push_back(pool.Alloc(false));
  link(slots, 0, 10);
  pool.FreeChain(slots[0], slots[9], 10);
  EXPECT_EQ(pool.UsedCount(), 10);
  EXPECT_TRUE(pool.Check());
  void* head = nullptr;
  ASSERT_EQ(pool.AllocChain(4, &head), 10);  // the whole chain, though 4 were asked for
  EXPECT_EQ(walk(head), std::vector<void*>(slots.begin(), slots.begin() + 10));
  EXPECT_EQ(pool.UsedCount(), 20);

  link(slots, 10, 13);
  const int32_t freeBefore = pool.FreeCount();
  pool.FreeChain(slots[10], slots[12], 3);
  EXPECT_EQ(pool.Alloc(false), slots[10]);
  EXPECT_TRUE(pool.Check());  // the rest of the chain keeps its length
  EXPECT_EQ(pool.FreeCount(), freeBefore + 2);
  ASSERT_EQ(pool.AllocChain(8, &head), 2);
  EXPECT_EQ(walk(head), (std::vector<void*>{slots[11], slots[12]}));

  link(slots, 13, 16);
  pool.FreeChain(slots[13], slots[15], 3);
  EXPECT_TRUE(pool.Free(slots[16]));
  ASSERT_EQ(pool.AllocChain(2, &head), 2);  // the single first, then the walk into the chain
  EXPECT_EQ(walk(head), (std::vector<void*>{slots[16], slots[13]}));
  EXPECT_TRUE(pool.Check());
  ASSERT_EQ(pool.AllocChain(8, &head), 2);
  EXPECT_EQ(walk(head), (std::vector<void*>{slots[14], slots[15]}));

  CBucket<16, 4096, 0> small;
  std::vector<void*> tiny;
  for (int i = 0; i < 6; ++i) tiny.push_back(small.Alloc(false));
  link(tiny, 0, 6);
  small.FreeChain(tiny[0], tiny[5], 6);
  ASSERT_EQ(small.AllocChain(4, &head), 4);
  EXPECT_EQ(walk(head), std::vector<void*>(tiny.begin(), tiny.begin() + 4));
  EXPECT_TRUE(small.Check());
}

TEST(MemoryPoolsTest, ThreadCacheReturnsSlotsToPools) {
  CMemoryManager m(true);
  m.EnablePools(true);
  std::vector<void*> blocks;
  for (int i = 0; i < 1000; ++i) blocks.push_back(m.Alloc(1 + i % 512, true));
  for (void* p : blocks) ASSERT_NE(p, nullptr);
  for (void* p : blocks) m.Free(p);
  m.FlushThreadCache();
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(m.Pool(i).UsedCount(), 0) << i;
    EXPECT_TRUE(m.Pool(i).Check()) << i;
  }
}

// FreeBlocks (and a free run, which links each block as it is added) frees what Free would,
// and a block comes back when it would have come back had the blocks been freed one by one:
// each class is last in, first out. Nulls are skipped; guarded blocks, 16 KiB slots and
// blocks of a manager with its pools off take the single path; the cache stays within its
// limit.
TEST(MemoryPoolsTest, BlocksFreedTogetherComeBackAsIfFreedOneByOne) {
  struct Case {
    const char* name;
    std::vector<uint64_t> sizes;  // 0: a null in the array
    bool pools;
  };
  auto repeat = [](std::vector<uint64_t> unit, int times) {
    std::vector<uint64_t> out;
    for (int i = 0; i < times; ++i) out.insert(out.end(), unit.begin(), unit.end());
    return out;
  };
  const Case cases[] = {
      {"empty", {}, true},
      {"one", {512}, true},
      {"underTheLimit", repeat({512}, 100), true},
      {"many", repeat({64}, 1000), true},
      {"severalPages", repeat({512}, 5000), true},  // 4,095 slots a page
      {"mixedClasses", repeat({512, 64, 16, 8, 64}, 60), true},  // 8 and 16 keep no whole chains
      {"nullsGuardedAndUncached", {512, 0, 1000, 512, 16384, 512, 0, 600, 512}, true},
      {"poolsOff", repeat({512, 100}, 150), false},
  };
  for (const Case& c : cases) {
    for (int way : {0, 1, 2}) {
      SCOPED_TRACE(std::string(c.name) + (way == 0 ? " one by one" : way == 1 ? " together" : " as a run"));
      CMemoryManager m(true);
      m.EnablePools(c.pools);
      auto blockBytes = [&] {
        int64_t pages = 0;
        for (int i = 0; i < 8; ++i) pages += m.Pool(i).PageBytesHeld();
        return m.LargeBytes() - pages;
      };
      std::vector<void*> blocks;
      for (size_t k = 0; k < c.sizes.size(); ++k) {
        void* p = c.sizes[k] ? m.Alloc(c.sizes[k], false) : nullptr;
        if (p) std::memset(p, static_cast<int>(k & 0xFF), c.sizes[k]);
        blocks.push_back(p);
      }
      if (way == 1) {
        m.FreeBlocks(blocks.data(), blocks.size());
      } else if (way == 2) {
        MemoryManager_FreeRun run(&m);
        for (void* p : blocks)
          if (p) run.Add(p);
      } else {
        for (void* p : blocks) m.Free(p);
      }
      EXPECT_EQ(blockBytes(), 0);
      for (int i = 0; i < kMemoryPools_CacheClasses; ++i) EXPECT_LE(m.Pool(i).UsedCount(), kMemoryPools_CacheLimit) << i;
      // Each class hands its blocks out again newest first.
      for (int cls = 0; cls < kMemoryPools_CacheClasses && c.pools; ++cls) {
        std::vector<void*> expected;
        for (size_t k = 0; k < blocks.size(); ++k)
          if (blocks[k] && c.sizes[k] <= 512 && MemoryPools_IndexForSize(c.sizes[k]) == cls) expected.push_back(blocks[k]);
        std::reverse(expected.begin(), expected.end());
        std::vector<void*> again;
        for (size_t k = 0; k < expected.size(); ++k) again.push_back(m.Alloc(uint64_t(8) << cls, false));
        EXPECT_EQ(again, expected) << "class " << cls;
        for (void* p : again) m.Free(p);
      }
      m.FlushThreadCache();
      for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(m.Pool(i).UsedCount(), 0) << i;
        EXPECT_TRUE(m.Pool(i).Check()) << i;
      }
    }
  }
}

// A free run of the process's manager takes each block's class from its map entry's tag, as
// Free does: cached slots of every class, a 16 KiB slot and C-heap blocks mixed in one run
// come back as Free would give them, each class newest first.
TEST(MemoryManagerTest, AFreeRunOfTheProcessManagerGivesBlocksBackAsFreeWould) {
  MemoryManager::Init();
  std::vector<uint64_t> sizes;
  for (int i = 0; i < 40; ++i) sizes.push_back(512);
  for (uint64_t s : {64, 16384, 1000, 512, 8, 600, 16, 512, 256, 64}) sizes.push_back(s);
  std::vector<void*> blocks;
  for (uint64_t s : sizes) {
    blocks.push_back(MemoryManager::Alloc(s, __FILE__, __LINE__, false));
    ASSERT_NE(blocks.back(), nullptr);
    std::memset(blocks.back(), 0x5A, s);
  }
  // The vectors' own storage comes from the same caches: it is all taken before the run.
  std::vector<std::vector<void*>> expected(kMemoryPools_CacheClasses), again(kMemoryPools_CacheClasses);
  for (int cls = 0; cls < kMemoryPools_CacheClasses; ++cls) {
    expected[size_t(cls)].reserve(blocks.size());
    again[size_t(cls)].reserve(blocks.size());
  }
  for (size_t k = blocks.size(); k-- > 0;)
    if (sizes[k] <= 512) expected[size_t(MemoryPools_IndexForSize(sizes[k]))].push_back(blocks[k]);
  {
    MemoryManager_FreeRun run;
    for (void* p : blocks) run.Add(p);
  }
  if (!MemoryManager::PoolsEnabled()) return;   // every block went back to the C heap
  for (int cls = 0; cls < kMemoryPools_CacheClasses; ++cls) {
    for (size_t k = 0; k < expected[size_t(cls)].size(); ++k)
      again[size_t(cls)].push_back(MemoryManager::Alloc(uint64_t(8) << cls, __FILE__, __LINE__, false));
    EXPECT_EQ(again[size_t(cls)], expected[size_t(cls)]) << "class " << cls;
  }
  for (const std::vector<void*>& taken : again)
    for (void* p : taken) MemoryManager::Free(p);
}

TEST(MemoryManagerTest, GlobalManagerAndOperators) {
  MemoryManager::Init();
  void* p = MemAlloc(16384);
  ASSERT_NE(p, nullptr);
  // Sanitizer builds keep every block on the C heap so each one is checked.
  EXPECT_EQ(MemoryManager::FindBucket(p) != nullptr, MemoryManager::PoolsEnabled());
  EXPECT_EQ(MemoryManager::IsValidBlock(p), !MemoryManager::PoolsEnabled());
  MemFree(p);
  void* big = MemAlloc(513);
  EXPECT_TRUE(MemoryManager::IsValidBlock(big));
  MemFree(big);
  EXPECT_EQ(MemAlloc(0), nullptr);

  // operator new of zero bytes still gives distinct blocks.
  char* z1 = new char[0];
  char* z2 = new char[0];
  EXPECT_NE(z1, nullptr);
  EXPECT_NE(z1, z2);
  delete[] z1;
  delete[] z2;
  struct alignas(64) Wide {
    char c[10];
  };
  Wide* w = new Wide();
  EXPECT_EQ(reinterpret_cast<uintptr_t>(w) % 64, 0u);
  delete w;

  void* q = nullptr;
  EXPECT_NE(MemoryManager::ReAllocPtr(&q, 100, __FILE__, __LINE__), nullptr);
  EXPECT_NE(q, nullptr);
  MemFree(q);
}

// The inline Alloc and Free of the process manager: each size lands in the pool that
// MemoryPools_IndexForSize names, comes back cleared, and a freed slot is the next one
// handed out for its class (the thread's cache is last in, first out).
TEST(MemoryManagerTest, InlinePathKeepsEachSizeInItsClass) {
  MemoryManager::Init();
  for (uint64_t size = 1; size <= 512; ++size) {
    ASSERT_EQ(kMemoryPools_ClassOf[(size - 1) >> 3], MemoryPools_IndexForSize(size)) << size;
    auto* p = static_cast<unsigned char*>(MemAlloc(size));
    ASSERT_NE(p, nullptr) << size;
    for (uint64_t i = 0; i < size; ++i) ASSERT_EQ(p[i], 0) << size;
    std::memset(p, 0xA5, size);
    if (MemoryManager::PoolsEnabled()) {
      CBucketBase* b = MemoryManager::FindBucket(p);
      ASSERT_NE(b, nullptr) << size;
      EXPECT_EQ(b->SlotSize(), uint64_t(8) << MemoryPools_IndexForSize(size)) << size;
    }
    MemFree(p);
    void* again = MemAllocNoClear(size);
    if (MemoryManager::PoolsEnabled()) {
      EXPECT_EQ(again, p) << size;
    }
    MemFree(again);
  }
  // Live blocks of mixed sizes never overlap.
  std::vector<std::pair<unsigned char*, uint64_t>> live;
  for (int i = 0; i < 2000; ++i) {
    uint64_t size = 1 + (uint64_t(i) * 97) % 512;
    auto* p = static_cast<unsigned char*>(MemAllocNoClear(size));
    ASSERT_NE(p, nullptr);
    std::memset(p, i & 0xFF, size);
    live.emplace_back(p, size);
    if (i % 5 == 4) {
      MemFree(live[live.size() / 2].first);
      live.erase(live.begin() + static_cast<std::ptrdiff_t>(live.size() / 2));
    }
  }
  for (auto& [p, size] : live) {
    unsigned char v = p[0];
    for (uint64_t k = 1; k < size; ++k) ASSERT_EQ(p[k], v);
    MemFree(p);
  }
}

// A thread keeps at most 128 free slots of a class; the rest go back to the pool.
TEST(MemoryManagerTest, InlineFreeGivesBackBeyondTheCacheLimit) {
  MemoryManager::Init();
  if (!MemoryManager::PoolsEnabled()) GTEST_SKIP() << "pools are off in sanitizer builds";
  void* probe = MemAllocNoClear(64);
  CBucketBase* pool = MemoryManager::FindBucket(probe);
  ASSERT_NE(pool, nullptr);
  MemFree(probe);
  const int32_t before = pool->UsedCount();
  std::vector<void*> blocks;
  for (int i = 0; i < 1000; ++i) blocks.push_back(MemAllocNoClear(64));
  EXPECT_GE(pool->UsedCount(), 1000);
  for (void* p : blocks) MemFree(p);
  EXPECT_LE(pool->UsedCount() - before, kMemoryPools_CacheLimit);
  EXPECT_TRUE(pool->Check());
}

// A slot of a manager of our own freed through MemoryManager::Free goes back to that
// manager, not into the process manager's cache.
TEST(MemoryManagerTest, SlotsOfAnotherManagerGoBackToIt) {
  MemoryManager::Init();
  CMemoryManager m(true);
  m.EnablePools(true);
  void* mine = m.Alloc(16, false);
  ASSERT_NE(mine, nullptr);
  void* process = MemAllocNoClear(16);  // the thread's cache now serves the process manager
  MemoryManager::Free(mine);
  void* next = MemAllocNoClear(16);
  EXPECT_NE(next, mine);
  MemFree(next);
  m.FlushThreadCache();
  EXPECT_EQ(m.Pool(1).UsedCount(), 0);
  EXPECT_TRUE(m.Pool(1).Check());
  MemFree(process);
}

TEST(MemoryManagerTest, DumpMemoryReportsTotals) {
  void* block = MemAlloc(100000);
  std::vector<std::string> names;
  MemoryManager::DumpMemory(
      [](void* user, const char* name, int64_t value) {
        static_cast<std::vector<std::string>*>(user)->push_back(name);
        EXPECT_NE(value, 0);
      },
      &names, true);
  MemFree(block);
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.back(), "peakUsage");
  for (const std::string& n : names) EXPECT_TRUE(n == "totalUsed" || n == "free" || n == "peakUsage") << n;
}

TEST(MemoryManagerTest, ValueRecordPool) {
  void* a = RValuePool_Alloc();
  ASSERT_NE(a, nullptr);
  int64_t before = RValuePool_GetFreeBytes();
  RValuePool_Release(a, nullptr);
  EXPECT_EQ(RValuePool_GetFreeBytes(), before + 16);
  EXPECT_EQ(RValuePool_Alloc(), a);  // the quick list first

  void* b = RValuePool_Alloc();
  RValuePoolList list;
  RValuePool_Release(a, &list);
  RValuePool_Release(b, &list);
  EXPECT_EQ(list.head, b);
  EXPECT_EQ(list.tail, a);
  RValuePool_SpliceIntoQuickList(&list);
  EXPECT_EQ(list.head, nullptr);
  EXPECT_EQ(RValuePool_Alloc(), b);
  EXPECT_EQ(RValuePool_Alloc(), a);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 16, 0u);
  RValuePool_Release(a, nullptr);
  RValuePool_Release(b, nullptr);
}

TEST(MemoryManagerTest, ByteBufferGrowsByHalf) {
  ByteBuffer buf;
  ASSERT_TRUE(ByteBuffer_Reserve(&buf, 10));
  EXPECT_EQ(buf.capacity, 15u);
  std::memset(buf.data, 'k', 15);
  buf.used = 15;
  ASSERT_TRUE(ByteBuffer_Reserve(&buf, 10));
  EXPECT_EQ(buf.capacity, 37u);  // (15 + 10) * 3 / 2 beats 15 * 3 / 2
  EXPECT_EQ(buf.data[14], 'k');
  std::free(buf.data);
}

}  // namespace

namespace {
// The flags of the mapping that holds address a, from the process's memory map ("" if none).
std::string MappingFlags(uintptr_t a) {
  std::FILE* f = std::fopen("/proc/self/smaps", "r");
  if (!f) return "";
  char line[512];
  bool inside = false;
  std::string flags;
  while (std::fgets(line, sizeof line, f)) {
    uintptr_t lo = 0, hi = 0;
    if (std::sscanf(line, "%lx-%lx ", &lo, &hi) == 2) {   // a mapping's first line
      inside = a >= lo && a < hi;
      continue;
    }
    if (inside && std::strncmp(line, "VmFlags:", 8) == 0) {
      flags = line + 8;
      break;
    }
  }
  std::fclose(f);
  return flags;
}
}  // namespace

// Heap grown since the last call is asked for on large pages, from where it begins the first
// time; where the system never gives them the request is refused and nothing else changes.
TEST(HeapAdvice, GrowthOfTheHeapIsAskedForOnLargePages) {
  std::string mode;
  if (std::FILE* f = std::fopen("/sys/kernel/mm/transparent_hugepage/enabled", "r")) {
    char buf[128] = {};
    if (std::fgets(buf, sizeof buf, f)) mode = buf;
    std::fclose(f);
  }
  if (mode.empty() || mode.find("[never]") != std::string::npos) GTEST_SKIP() << "no large pages on request here";
  Host_AdviseHeapGrowth();
  constexpr intptr_t kGrowth = 4 << 20;
  void* before = sbrk(0);
  if (sbrk(kGrowth) == reinterpret_cast<void*>(-1)) GTEST_SKIP() << "the heap cannot grow here";
  const uintptr_t grown = reinterpret_cast<uintptr_t>(before) + 4096;
  EXPECT_EQ(MappingFlags(grown).find(" hg"), std::string::npos) << "advised before the call";
  Host_AdviseHeapGrowth();
  EXPECT_NE(MappingFlags(grown).find(" hg"), std::string::npos) << MappingFlags(grown);
  sbrk(-kGrowth);
}
