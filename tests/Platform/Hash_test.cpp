// Hash maps and lists: hashing, growth and entry order.
#include "Platform/Hash.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <vector>

#include "Platform/HashBulk.h"
#include "Platform/HashSizing.h"
#include "Platform/cArray.h"

namespace {

template <typename Map>
std::vector<int32_t> KeysInEntryOrder(Map& m) {
  std::vector<int32_t> keys;
  // ForEach decides the order; the keys are neither sorted nor in the order of insertion, as the
  // mixed map below shows.
  m.ForEach([&](auto& e) { keys.push_back(e.key); });
  return keys;
}

TEST(CHashMap, HashFunctions) {
  EXPECT_EQ(CHashMap_HashInt(0), 1u);
  // The subtraction wraps in 32 bits, to 0x9E3779B2.
  EXPECT_EQ(CHashMap_HashInt(1), 1u - 0x61C8864Fu);
  EXPECT_EQ(HashMap_HashPtr(reinterpret_cast<void*>(0x1000)), 0x11u);
  // The same address gives 0x11 in the function above and 449 here, so the two pointer hashes
  // can't stand in for each other.
  EXPECT_EQ(HashMap_HashObjectSet(reinterpret_cast<void*>(0x1000)), 449u);
  EXPECT_EQ(CHashMapIntPtr::StoredHash(1903481007), 0);  // the one key that reads as empty
}

TEST(CHashMap, GrowthThresholdsAndEntryOrder) {
  CHashMapIntPtr m(8);
  EXPECT_EQ(m.Capacity(), 8);
  EXPECT_EQ(m.m_growThreshold, 4);
  for (int32_t k = 1; k <= 5; ++k) ASSERT_TRUE(m.Insert(k, reinterpret_cast<void*>(intptr_t(k * 10))));
  EXPECT_EQ(m.Capacity(), 8);  // count 4 is not above 4 before the fifth
  // Growth is decided before the entry is added: the count is 5 here, above the threshold 4, so
  // the capacity doubles first. A table of 8 can therefore hold 5 entries.
  m.Insert(6, nullptr);
  EXPECT_EQ(m.Capacity(), 16);
  EXPECT_EQ(m.m_growThreshold, 9);
  EXPECT_EQ(m.Count(), 6);
  EXPECT_EQ(m.Find(3)->value, reinterpret_cast<void*>(30));

  // Scripts see members in entry order, so the order is part of the behaviour.
  CHashMapIntPtr mixed(8);
  for (int32_t k : {100, 7, 3000, -5, 42, 9, 11, 250, 1, 2}) mixed.Insert(k, nullptr);
  // The sixth insertion grew it to 16. The tenth finds a count of 9, which is not above the
  // threshold 9, so it grows no further.
  EXPECT_EQ(mixed.Capacity(), 16);
  // This exact order depends on the hash, the probing and the moves made when growing; a change to
  // any of them can show up here.
  EXPECT_EQ(KeysInEntryOrder(mixed), (std::vector<int32_t>{1, 2, 100, 7, 3000, 9, 42, 250, 11, -5}));
}

// The deleter below captures nothing, so it reports through these globals.
int g_deleted = 0;
void* g_deletedValue = nullptr;

TEST(CHashMap, ReplaceCallsDeleterOnceAndKeepsCount) {
  CHashMapIntPtr m(8);
  m.m_deleter = [](int32_t* key, CHashMapIntPtr::Element* e) {
    ++g_deleted;
    g_deletedValue = e->value;
    EXPECT_EQ(*key, 5);
  };
  int a = 0, b = 0;
  m.Insert(5, &a);
  m.Insert(6, &b);
  // Starts the count here, so that the next check sees the replacement alone.
  g_deleted = 0;
  m.Insert(5, &b);
  EXPECT_EQ(g_deleted, 1);
  // The deleter must run while the element still holds the old value, before the new one is
  // written over it.
  EXPECT_EQ(g_deletedValue, &a);
  EXPECT_EQ(m.Count(), 2);
  EXPECT_EQ(m.Find(5)->value, &b);
  EXPECT_TRUE(m.Remove(5));
  EXPECT_EQ(g_deleted, 2);
  EXPECT_FALSE(m.Remove(5));
  EXPECT_EQ(m.Count(), 1);
}

TEST(CHashMap, RemoveShiftsFollowersBack) {
  CHashMapIntPtr m(16);
  // Keys that share one home slot form a run.
  std::vector<int32_t> same;
  int32_t home = CHashMapIntPtr::StoredHash(1000) & m.m_curMask;
  // 1000 matches its own home slot, so same[0] is 1000, and the search goes upward until four such
  // keys are found.
  for (int32_t k = 1000; same.size() < 4; ++k)
    if ((CHashMapIntPtr::StoredHash(k) & m.m_curMask) == home) same.push_back(k);
  // Five entries in all stay under the growth threshold of 16 slots, so the mask that home was
  // worked out with remains right.
  for (int32_t k : same) m.Insert(k, reinterpret_cast<void*>(intptr_t(k)));
  m.Insert(5, nullptr);
  // This empties the head of the run. The followers must move back, or the gap could cut them off
  // from their home slot.
  ASSERT_TRUE(m.Remove(same[0]));
  for (size_t i = 1; i < same.size(); ++i) {
    ASSERT_NE(m.Find(same[i]), nullptr) << same[i];
    EXPECT_EQ(m.Find(same[i])->value, reinterpret_cast<void*>(intptr_t(same[i])));
  }
  EXPECT_EQ(m.Find(same[0]), nullptr);
  EXPECT_EQ(m.ProbeDistance(home), 0);  // the next of the run moved into its home slot
}

TEST(CHashMap, MatchesAReferenceMapUnderChurn) {
  CHashMapIntInt m(8);
  std::map<int32_t, int32_t> ref;
  // The fixed seed makes a failing sequence repeat exactly.
  std::mt19937 rng(7);
  for (int step = 0; step < 20000; ++step) {
    // Keys run from -1000 to 999. With 20000 steps over 2000 keys, many insertions replace an
    // entry and many removals find none, so both outcomes are compared with the reference.
    int32_t key = static_cast<int32_t>(rng() % 2000) - 1000;
    if (rng() % 3 == 0) {
      EXPECT_EQ(m.Remove(key), ref.erase(key) == 1);
    } else {
      ASSERT_TRUE(CHashMap_InsertIntInt(&m, key, step));
      ref[key] = step;
    }
  }
  // With equal counts, finding every reference key below also proves that the map holds no extra
  // ones.
  ASSERT_EQ(m.Count(), static_cast<int32_t>(ref.size()));
  for (auto& [k, v] : ref) {
    int32_t i = CHashMap_FindIntInt(&m, k);
    ASSERT_GE(i, 0) << k;
    EXPECT_EQ(m.EntryAt(i).value, v);
  }
  EXPECT_EQ(CHashMap_FindIntInt(&m, 5000), -1);
  // An insertion checks the threshold before adding, so the count may end one above it, as with 5
  // entries in a capacity of 8.
  EXPECT_LE(m.Count(), m.m_growThreshold + 1);
}

TEST(CHashMap, ShrinkAndUnstorableKeys) {
  CHashMapIntPtr m(8);
  for (int32_t k = 0; k < 40; ++k) m.Insert(k, nullptr);
  // Removing never shrinks by itself: three keys are left in a capacity of 128 until Shrink is
  // called.
  for (int32_t k = 3; k < 40; ++k) m.Remove(k);
  EXPECT_EQ(m.Capacity(), 128);  // grew at the 6th, 11th, 21st and 40th insertion
  ASSERT_TRUE(m.Shrink(8));
  EXPECT_EQ(m.Capacity(), 8);  // max(int(3 x 1.67), 8)
  EXPECT_EQ(m.m_growThreshold, 4);
  for (int32_t k = 0; k < 3; ++k) EXPECT_NE(m.Find(k), nullptr);
  EXPECT_FALSE(m.Insert(1903481007, nullptr));
  EXPECT_EQ(m.Find(1903481007), nullptr);
  EXPECT_EQ(m.Count(), 3);
  // Keys that differ only in bit 31 have the same stored hash but stay apart.
  m.Insert(0x12, reinterpret_cast<void*>(1));
  // With three entries held, these two bring the count to 5, which still fits 8 without growth.
  // Lookup must compare the whole key, since the stored hash can't tell them apart.
  m.Insert(int32_t(0x80000012u), reinterpret_cast<void*>(2));
  EXPECT_EQ(m.Find(0x12)->value, reinterpret_cast<void*>(1));
  EXPECT_EQ(m.Find(int32_t(0x80000012u))->value, reinterpret_cast<void*>(2));
}

// Growing ahead must end where inserts one by one end, with every entry kept; Rehash moves
// to a given capacity the same way.
TEST(CHashMap, ReserveReachesTheCapacityOfInsertsOneByOne) {
  struct Case {
    int32_t held, total;
  };
  // 5 and 6 lie on either side of the first growth, and 10 still fits 16. The last two ask for no
  // more than is already held, so reserving must not change the capacity.
  for (Case c : {Case{0, 1}, Case{0, 5}, Case{0, 6}, Case{0, 10}, Case{3, 40}, Case{5, 9831}, Case{100, 100},
                 Case{100, 20}}) {
    SCOPED_TRACE(testing::Message() << c.held << " held, " << c.total << " in all");
    CHashMapIntPtr oneByOne, ahead;
    for (int32_t k = 0; k < c.held; ++k) {
      oneByOne.Insert(k, nullptr);
      ahead.Insert(k, nullptr);
    }
    ASSERT_TRUE(HashMap_Reserve(ahead, c.total));
    // Taken before the remaining inserts, so that growth during them would show as a difference.
    const int32_t reserved = ahead.Capacity();
    for (int32_t k = c.held; k < c.total; ++k) {
      oneByOne.Insert(k, reinterpret_cast<void*>(intptr_t(k)));
      ahead.Insert(k, reinterpret_cast<void*>(intptr_t(k)));
    }
    EXPECT_EQ(reserved, oneByOne.Capacity() > 0 ? oneByOne.Capacity() : 8);
    EXPECT_EQ(ahead.Capacity(), reserved);  // the inserts grew nothing more
    EXPECT_EQ(ahead.Count(), oneByOne.Count());
    for (int32_t k = c.held; k < c.total; ++k) ASSERT_EQ(ahead.Find(k)->value, reinterpret_cast<void*>(intptr_t(k)));
  }
  CHashMapIntPtr m;
  for (int32_t k = 0; k < 40; ++k) m.Insert(k, nullptr);
  for (int32_t k = 10; k < 40; ++k) m.Remove(k);
  EXPECT_EQ(m.Capacity(), 128);
  EXPECT_EQ(HashMap_ShrunkCapacity(m, 8), 16);  // int(10 x 1.67) = 16
  EXPECT_EQ(m.Capacity(), 128);                 // asking changes nothing
  EXPECT_FALSE(HashMap_RehashTo(m, 8));  // 10 entries do not fit 8 (threshold 4)
  EXPECT_EQ(m.Capacity(), 128);
  ASSERT_TRUE(HashMap_RehashTo(m, 16));
  EXPECT_EQ(m.Capacity(), 16);
  // Ten entries are one above this threshold, the most a capacity of 16 may hold. For 8 that limit
  // is 5, which is why the move to 8 was refused.
  EXPECT_EQ(m.m_growThreshold, 9);
  for (int32_t k = 0; k < 10; ++k) EXPECT_NE(m.Find(k), nullptr);
}

// Removing in one pass must leave every survivor where removals one by one leave it
// (scripts see the entry order), including runs that wrap past the end of the storage.
TEST(CHashMap, RemovalsInOnePassLeaveTheLayoutOfRemovalsOneByOne) {
  struct Case {
    int32_t entries, dropPercent;
  };
  for (Case c : {Case{0, 50}, Case{9, 100}, Case{9, 50}, Case{19, 30}, Case{19, 90}, Case{300, 5}, Case{300, 60},
                 Case{3000, 99}}) {
    // Each seed gives other keys and so other runs, which varies where the removals fall within
    // them.
    for (uint32_t seed = 1; seed <= 40; ++seed) {
      SCOPED_TRACE(testing::Message() << c.entries << " entries, " << c.dropPercent << "% dropped, seed " << seed);
      std::mt19937 rng(seed);
      CHashMapIntPtr oneByOne, bulk;
      // Static, so that the deleter can count without capturing anything; it's set back to 0 for
      // each seed.
      static int deletes;
      std::vector<int32_t> keys, dropped;
      for (int32_t k = 0; k < c.entries; ++k) {
        const int32_t key = int32_t(rng() % 100000u) - 50000;
        oneByOne.Insert(key, reinterpret_cast<void*>(intptr_t(key)));
        bulk.Insert(key, reinterpret_cast<void*>(intptr_t(key)));
        keys.push_back(key);
      }
      // A key drawn twice is listed twice in keys but held once in the maps. Its second Remove
      // returns false, so dropped names it once and its size equals the number of entries removed.
      for (int32_t key : keys)
        if (int32_t(rng() % 100u) < c.dropPercent && oneByOne.Remove(key)) dropped.push_back(key);
      deletes = 0;
      bulk.m_deleter = [](int32_t*, CHashMapIntPtr::Element*) { ++deletes; };  // after the inserts' replacements
      auto isDropped = [&](const CHashMapIntPtr::Element& e) {
        return std::find(dropped.begin(), dropped.end(), e.key) != dropped.end();
      };
      int32_t seenAhead = 0;
      const int32_t removed = HashMap_RemoveIf(bulk, isDropped, [&](const CHashMapIntPtr::Element&) { ++seenAhead; });
      EXPECT_EQ(removed, int32_t(dropped.size()));
      EXPECT_EQ(deletes, removed);
      EXPECT_LE(seenAhead, c.entries);
      ASSERT_EQ(bulk.Capacity(), oneByOne.Capacity());
      EXPECT_EQ(bulk.Count(), oneByOne.Count());
      // Comparing slot by slot asks more than lookups would: two tables can find the same keys and
      // still list them in a different order.
      for (int32_t i = 0; i < bulk.Capacity(); ++i) {
        ASSERT_EQ(bulk.IsUsed(i), oneByOne.IsUsed(i)) << "entry " << i;
        if (!bulk.IsUsed(i)) continue;
        EXPECT_EQ(bulk.EntryAt(i).key, oneByOne.EntryAt(i).key) << "entry " << i;
        EXPECT_EQ(bulk.EntryAt(i).value, oneByOne.EntryAt(i).value) << "entry " << i;
      }
      for (int32_t key : keys) EXPECT_EQ(bulk.Find(key) != nullptr, oneByOne.Find(key) != nullptr) << key;
    }
  }
}

// The capacity a container that shrinks after each removal (count x 4 < capacity) ends at.
TEST(CHashMap, CapacityAfterRemovalsFollowsShrinkingOneByOne) {
  for (int32_t entries : {0, 1, 7, 40, 1000, 10007}) {
    for (int32_t removed : {0, 1, entries / 3, entries - 5, entries}) {
      // Small sizes give impossible counts, such as 1 of 0 entries or 1 - 5 = -4.
      if (removed < 0 || removed > entries) continue;
      SCOPED_TRACE(testing::Message() << entries << " entries, " << removed << " removed");
      CHashMapObjectSet set;
      set.Init(8);
      // Only the addresses matter, as keys 64 bytes apart. The extra 64 bytes keep the buffer from
      // being empty when there are no entries.
      std::vector<char> objs(size_t(entries) * 64 + 64);
      for (int32_t k = 0; k < entries; ++k) set.Insert(&objs[size_t(k) * 64], nullptr);
      // The function is given the state from before the removals, so both values are saved before
      // the loop changes them.
      const int32_t capacity = set.Capacity(), count = set.Count();
      for (int32_t k = 0; k < removed; ++k) {
        set.Remove(&objs[size_t(k) * 64]);
        // A capacity of 128 first shrinks at 31 entries (124 < 128), not at 32. Shrinking at each
        // step can end at another capacity than one shrink at the end, and the function must
        // predict the former.
        if (set.Count() * 4 < set.Capacity()) set.Shrink(8);
      }
      EXPECT_EQ(HashMap_CapacityAfterRemovals(capacity, count, removed, 8), set.Capacity());
    }
  }
}

TEST(CHashMap, PointerKeysAndValueRecords) {
  CHashMapObjectSet set(8);
  CHashMapPtrPtr cache(8);
  int objs[20];
  for (int& o : objs) {
    CHashMap_InsertPtr(&set, &o, &o);
    // A null value still makes an entry: the cache counts 19 after one removal.
    CHashMap_InsertPtrHashed(&cache, &o, nullptr);
  }
  EXPECT_EQ(set.Count(), 20);
  EXPECT_TRUE(HashSet_RemovePtr(&set, &objs[3]));
  EXPECT_EQ(set.Find(&objs[3]), nullptr);
  EXPECT_EQ(set.Find(&objs[4])->value, &objs[4]);
  EXPECT_TRUE(HashSet_RemovePtr(&cache, &objs[0]));
  EXPECT_EQ(cache.Count(), 19);

  struct Value16 {  // the shape of a value record
    double val;
    uint32_t flags;
    uint32_t kind;
  };
  CHashMapIntValue<Value16> members(8);
  // The value takes 16 bytes, which leaves 8 for the key and the hash and none for padding.
  static_assert(sizeof(CHashMapIntValue<Value16>::Element) == 24, "value, key, hash");
  Value16 v{2.5, 0, 0};
  members.Insert(17, v);
  EXPECT_EQ(members.Find(17)->value.val, 2.5);
}

// The live count shows leaked and twice deleted objects alike. The virtual destructor lets a child
// deleted through a Counted pointer be counted as a child.
struct Counted {
  static int live;
  Counted() { ++live; }
  virtual ~Counted() { --live; }
};
int Counted::live = 0;
struct CountedChild : Counted {
  ~CountedChild() override { ++childDeleted; }
  static int childDeleted;
};
int CountedChild::childDeleted = 0;

TEST(CHash, ChainedBuckets) {
  {
    CHash<Counted> h(512);
    EXPECT_EQ(h.m_mask, 511);
    Counted* a = new Counted();
    Counted* b = new Counted();
    Counted* c = new CountedChild();
    h.Insert(100000, a);
    h.Insert(100000 + 512, b);  // same bucket, appended at the tail
    h.Insert(-3, c);
    EXPECT_EQ(h.Find(100000), a);
    EXPECT_EQ(h.Find(100512), b);
    EXPECT_EQ(h.Find(-3), c);
    EXPECT_EQ(h.Find(7), nullptr);
    EXPECT_EQ(h.BucketFor(100000).head->value, a);
    EXPECT_EQ(h.BucketFor(100000).tail->value, b);
    h.Remove(h.FindNode(100000));
    EXPECT_EQ(h.BucketFor(100512).head->value, b);
    EXPECT_EQ(h.Count(), 2);
    // Remove unlinks the node but leaves its value to the caller, while values still in the table
    // are deleted with it.
    delete a;
    h.Insert(100512, nullptr);  // duplicates are not checked; the first one wins
    // The new node went to the tail of the bucket, behind b, so the search meets b first. The null
    // value must also do no harm when the table is destroyed.
    EXPECT_EQ(h.Find(100512), b);
    EXPECT_EQ(h.Count(), 3);
  }
  EXPECT_EQ(Counted::live, 0);  // the table deleted its values
  EXPECT_EQ(CountedChild::childDeleted, 1);
}

TEST(CArray, ReleaseLengthAndOwnership) {
  cArray<char*> plain;
  EXPECT_FALSE(plain.ReleaseElement(0));
  ASSERT_TRUE(plain.SetLength(3));
  char x = 'x';
  plain[1] = &x;
  EXPECT_EQ(plain.Get(0), nullptr);
  // The length is 3, so index 3 is just past the end; it must be refused and leave the elements
  // alone.
  EXPECT_FALSE(plain.ReleaseElement(3));
  EXPECT_EQ(plain[1], &x);
  ASSERT_TRUE(plain.SetLength(40));
  EXPECT_EQ(plain[1], &x);
  // Growing must keep the old elements and set the new ones to null, since an owning array
  // releases whatever its elements hold.
  for (uint64_t i = 3; i < 40; ++i) ASSERT_EQ(plain[i], nullptr);
  EXPECT_EQ(plain.Get(40), nullptr);
  ASSERT_TRUE(plain.SetLength(0));
  EXPECT_EQ(plain.items, nullptr);

  // The chained bucket test may have left this at 1.
  CountedChild::childDeleted = 0;
  {
    cOwningArrayDelete<Counted*> owning;
    owning.SetLength(5);
    owning[0] = new Counted();
    owning[2] = new CountedChild();
    // Elements 1 and 3 stay null, so the destructor has to cope with empty places between owned
    // ones.
    owning[4] = new Counted();
    EXPECT_EQ(Counted::live, 3);
    EXPECT_TRUE(owning.ReleaseElement(4));
    EXPECT_EQ(Counted::live, 2);
    // The released element must be set to null, or the destructor would delete it again.
    EXPECT_EQ(owning[4], nullptr);
  }
  EXPECT_EQ(Counted::live, 0);  // each element deleted exactly once
  EXPECT_EQ(CountedChild::childDeleted, 1);

  cOwningArrayFree<char*> texts;
  texts.SetLength(2);
  // This array releases its elements with the counterpart of MemAlloc and not with delete, so they
  // must come from MemAlloc.
  texts[0] = static_cast<char*>(MemAlloc(10));
  texts[1] = static_cast<char*>(MemAlloc(1000));
  texts.Clear();  // the sanitizer's leak check proves both were freed
  EXPECT_EQ(texts.Length(), 0u);
}

TEST(CDoublingList, DoublesFromOne) {
  CDoublingList<int32_t> list;
  std::vector<int32_t> caps;
  for (int i = 0; i < 9; ++i) {
    ASSERT_TRUE(list.Append(i));
    caps.push_back(list.capacity);
  }
  // The capacity doubles only when an append finds the list full: the third finds 2 of 2 used and
  // makes it 4, the ninth finds 8 of 8 and makes it 16.
  EXPECT_EQ(caps, (std::vector<int32_t>{1, 2, 4, 4, 8, 8, 8, 8, 16}));
  for (int i = 0; i < 9; ++i) EXPECT_EQ(list.items[i], i);
  list.Free();
}

}  // namespace
