// Lists, stacks, queues and priority queues used directly: growth, stores, removal rules,
// the precision, nested marks with cycles, the bounded sort and the collector proxy.
#include <algorithm>
#include <random>
#include <set>

#include "DsTestSupport.h"
#include "Files/Code/Array.h"
#include "Files/Code/GC.h"
#include "Platform/MemoryManager.h"
#include "tests/support/NumberedName.h"

using namespace dstest;
using objtest::Real;

namespace {

using DsClasses = DsTest;

TEST_F(DsClasses, ListGrowthAndSetExtend) {
  CDS_List l;
  struct Step {
    int adds;
    int capacity;
  };
  // 16 at a time up to 128, then an eighth of the capacity.
  for (Step s : {Step{1, 16}, Step{17, 32}, Step{129, 144}, Step{145, 162}}) {
    while (l.Size() < s.adds) {
      RValue v = Real(l.Size());
      l.Add(&v);
    }
    EXPECT_EQ(l.m_capacity, s.capacity) << s.adds;
  }
  CDS_List e;
  RValue one = Real(1);
  ASSERT_NE(e.Set(5, &one, nullptr), nullptr);
  EXPECT_EQ(e.Size(), 6);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(e.GetItem(i)->kind, VALUE_REAL);
    EXPECT_EQ(e.GetItem(i)->val, 0);
  }
  EXPECT_EQ(e.Set(-1, &one, nullptr), nullptr);
  EXPECT_TRUE(Raised("DS_LIST index is negative (-1)"));
  EXPECT_EQ(e.Size(), 6);
}

// Long lists keep a storage block larger than their capacity: values survive each move,
// slots the capacity reaches read as real 0, and a copy or a read text replaces the block.
TEST_F(DsClasses, LongListsKeepValuesAndClearSlotsAsTheCapacityGrows) {
  CDS_List l;
  auto fill = [](CDS_List& list, int n, double base) {
    while (list.Size() < n) {
      RValue v = Real(base + list.Size());
      list.Add(&v);
    }
  };
  auto expectValues = [](CDS_List& list, int n, double base) {
    for (int i = 0; i < n; ++i) ASSERT_EQ(list.GetItem(i)->val, base + i) << i;
  };
  int64_t capacity = 16;
  for (int n : {1100, 5000, 20000}) {
    fill(l, n, 0);
    while (capacity < n) capacity += std::max<int64_t>(capacity >> 3, 16);
    EXPECT_EQ(l.m_capacity, capacity) << n;  // the capacity still grows by an eighth
    expectValues(l, n, 0);
  }
  l.Clear();
  fill(l, 10, 100);
  RValue one = Real(1);
  const int32_t past = l.m_capacity + 40;
  ASSERT_NE(l.Set(past, &one, nullptr), nullptr);
  EXPECT_EQ(l.GetItem(10)->kind, VALUE_UNDEFINED);  // cleared slots inside the old capacity
  for (int32_t i = int32_t(capacity); i < past; ++i) {
    ASSERT_EQ(l.GetItem(i)->kind, VALUE_REAL) << i;
    ASSERT_EQ(l.GetItem(i)->val, 0) << i;
  }

  CDS_List small;
  fill(small, 3, 7);
  l.Copy(&small);  // a shorter source: the long block stays
  EXPECT_EQ(l.Size(), 3);
  expectValues(l, 3, 7);
  small.Copy(&l);
  fill(small, 3000, 7);
  expectValues(small, 3000, 7);

  char* text = small.Write();
  CDS_List read;
  fill(read, 9000, 0);
  CDS_List shortText;
  fill(shortText, 2, 50);
  char* two = shortText.Write();
  ASSERT_TRUE(read.Read(two, false));  // the read block replaces the long one
  fill(read, 4000, 50);                // grows from the read block (ASan checks the writes)
  expectValues(read, 4000, 50);
  ASSERT_TRUE(read.Read(text, false));
  expectValues(read, 3000, 7);
  MemoryManager::Free(text);
  MemoryManager::Free(two);
}

// Random adds, inserts, deletes, sets past the end, clears, copies and text reads on a few
// lists, against a model holding every slot up to the capacity: the slots past the count
// show through sets past the end and through copies, so what they read (real 0 where the
// capacity reached, undefined where a clear left them) is checked as well as the values.
TEST_F(DsClasses, ListSlotsPastTheCountFollowAModelOfEverySlot) {
  struct Slot {
    uint32_t kind;
    double val;
    bool operator==(const Slot&) const = default;
  };
  struct Model {
    std::vector<Slot> slots;  // up to the capacity
    int32_t count = 0;
    void GrowTo(int64_t n) { slots.resize(size_t(n), Slot{VALUE_REAL, 0}); }
  };
  std::mt19937 random(7);
  constexpr int kLists = 3;
  CDS_List lists[kLists];
  Model models[kLists];
  double next = 1;
  for (int step = 0; step < 6000; ++step) {
    const int w = int(random() % kLists);
    CDS_List& l = lists[w];
    Model& m = models[w];
    const int op = int(random() % 100);
    if (op < 55) {  // adds, now and then a run of them (long lists move their block)
      const int n = random() % 8 == 0 ? int(random() % 3000) : 1;
      for (int i = 0; i < n; ++i) {
        RValue v = Real(next);
        l.Add(&v);
        if (m.count >= int32_t(m.slots.size())) m.GrowTo(m.count + std::max<int64_t>(int64_t(m.slots.size()) >> 3, 16));
        m.slots[size_t(m.count++)] = Slot{VALUE_REAL, next++};
      }
    } else if (op < 62) {
      const int32_t at = int32_t(random() % uint32_t(m.count + 2));
      RValue v = Real(next);
      l.Insert(at, &v);
      if (at <= m.count) {
        if (m.count >= int32_t(m.slots.size())) m.GrowTo(m.count + 16);
        for (int32_t i = m.count; i > at; --i) m.slots[size_t(i)] = m.slots[size_t(i - 1)];
        m.slots[size_t(at)] = Slot{VALUE_REAL, next};
        ++m.count;
      }
      ++next;
    } else if (op < 72) {
      if (m.count > 0) {
        const int32_t at = int32_t(random() % uint32_t(m.count));
        l.Delete(at);
        m.slots.erase(m.slots.begin() + at);
        m.slots.insert(m.slots.begin() + (m.count - 1), Slot{VALUE_REAL, 0});
        --m.count;
      }
    } else if (op < 84) {  // a set up to 40 slots past the count or the capacity
      const int64_t base = random() % 2 ? m.count : int64_t(m.slots.size());
      const int32_t at = int32_t(base + int64_t(random() % 40));
      RValue v = Real(next);
      ASSERT_NE(l.Set(at, &v, nullptr), nullptr);
      const int64_t count = std::max<int64_t>(m.count, int64_t(at) + 1);
      if (count >= int64_t(m.slots.size())) m.GrowTo(count + 16);
      m.count = int32_t(count);
      m.slots[size_t(at)] = Slot{VALUE_REAL, next++};
    } else if (op < 90) {
      l.Clear();
      for (int32_t i = 0; i < m.count; ++i) m.slots[size_t(i)] = Slot{VALUE_UNDEFINED, 0};
      m.count = 0;
    } else if (op < 96) {
      const int from = int(random() % kLists);
      if (from == w) continue;
      l.Copy(&lists[from]);
      const Model& s = models[from];
      if (s.slots.size() > m.slots.size()) m.GrowTo(int64_t(s.slots.size()));
      for (int32_t i = int32_t(s.slots.size()); i < m.count; ++i) m.slots[size_t(i)] = Slot{VALUE_UNDEFINED, 0};
      std::copy(s.slots.begin(), s.slots.end(), m.slots.begin());
      m.count = s.count;
    } else {  // a text of another list replaces the whole block
      const int from = int(random() % kLists);
      char* text = lists[from].Write();
      ASSERT_TRUE(l.Read(text, false));
      MemoryManager::Free(text);
      std::vector<Slot> read(models[from].slots.begin(), models[from].slots.begin() + models[from].count);
      m.slots = read;
      m.count = int32_t(read.size());
    }
    ASSERT_EQ(l.Size(), m.count) << step;
    ASSERT_EQ(l.m_capacity, int32_t(m.slots.size())) << step;
    for (int32_t i = 0; i < m.count; ++i) {
      const RValue* e = l.GetItem(i);
      ASSERT_EQ((Slot{e->kind & MASK_KIND_RVALUE, e->kind == VALUE_REAL ? e->val : 0}), m.slots[size_t(i)])
          << "step " << step << " list " << w << " slot " << i;
    }
  }
}

TEST_F(DsClasses, ListSetAtTheLargestIndexIsRefusedWithoutChange) {
  CDS_List l;
  RValue one = Real(1);
  l.Add(&one);
  EXPECT_EQ(l.Set(2147483647, &one, nullptr), nullptr);
  EXPECT_TRUE(Raised("size too large"));
  EXPECT_EQ(l.Size(), 1);
  EXPECT_EQ(l.m_capacity, 16);
}

TEST_F(DsClasses, ListInsertDeleteAndFindUseThePrecision) {
  CDS_List l;
  RValue a = Real(0.3), b = Real(0.1 + 0.2), c = Real(7);
  l.Add(&a);
  l.Insert(1, &c);  // at count: appends
  l.Insert(3, &c);  // past count: nothing
  EXPECT_EQ(l.Size(), 2);
  EXPECT_EQ(l.FindIndex(&b), 0);
  DS_SetPrecision(0);
  EXPECT_EQ(l.FindIndex(&b), -1);
  DS_SetPrecision(-0.001);
  EXPECT_EQ(g_DsPrecision, 0.001);
  l.Delete(0);
  EXPECT_EQ(l.Size(), 1);
  EXPECT_EQ(l.GetItem(0)->val, 7);
  EXPECT_EQ(l.GetItem(1), nullptr);
}

TEST_F(DsClasses, SortStaysInBoundsWithValuesThatDoNotOrder) {
  // Texts that do not parse never compare consistently with numbers.
  CDS_List l;
  std::multiset<std::string> before;
  for (int i = 0; i < 200; ++i) {
    RValue v;
    if (i % 3 == 0) {
      RValue_InitString(&v, NumberedName("t", i).c_str());
      before.insert(NumberedName("t", i));
    } else {
      v = Real(i % 17);
      before.insert(std::to_string(i % 17));
    }
    l.Add(&v);
    RValue_FreeAny(&v);
  }
  l.Sort(true);
  std::multiset<std::string> after;
  for (int i = 0; i < l.Size(); ++i) {
    RValue* e = l.GetItem(i);
    after.insert(e->kind == VALUE_STRING ? RValue_GetCString(e) : std::to_string(int(e->val)));
  }
  EXPECT_EQ(before, after);
  // Numbers alone come out ordered, both ways.
  CDS_List n;
  for (double d : {5.0, -1.0, 3.0, 3.0, 9.0}) {
    RValue v = Real(d);
    n.Add(&v);
  }
  n.Sort(false);
  std::vector<double> got;
  for (int i = 0; i < n.Size(); ++i) got.push_back(n.GetItem(i)->val);
  EXPECT_EQ(got, (std::vector<double>{9, 5, 3, 3, -1}));
}

TEST_F(DsClasses, ShuffleKeepsEveryElementOnce) {
  CDS_List l;
  for (int i = 0; i < 50; ++i) {
    RValue v = Real(i);
    l.Add(&v);
  }
  l.Shuffle();
  std::set<int> seen;
  for (int i = 0; i < 50; ++i) seen.insert(int(l.GetItem(i)->val));
  EXPECT_EQ(seen.size(), 50u);
}

TEST_F(DsClasses, StackAndQueueHandOverTheirValues) {
  CDS_Stack s;
  for (double d : {1.0, 2.0, 3.0}) {
    RValue v = Real(d);
    s.Push(&v);
  }
  RValue out = Real(0);
  std::vector<double> popped;
  while (s.Pop(&out)) popped.push_back(out.val);
  EXPECT_EQ(popped, (std::vector<double>{3, 2, 1}));
  EXPECT_EQ(s.Top(), nullptr);

  // 40 in, 20 out: head 20; the 21st dequeue compacts (21 > 16 and 21 > 40 / 2).
  CDS_Queue q;
  for (int i = 0; i < 40; ++i) {
    RValue v = Real(i);
    q.Enqueue(&v);
  }
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(q.Dequeue(&out));
  EXPECT_EQ(q.m_head, 20);
  ASSERT_TRUE(q.Dequeue(&out));
  EXPECT_EQ(out.val, 20);
  EXPECT_EQ(q.m_head, 0);
  EXPECT_EQ(q.m_count, 19);
  EXPECT_EQ(q.Head()->val, 21);
  EXPECT_EQ(q.Tail()->val, 39);

  // A dequeued string is the caller's: the queue keeps no reference.
  RValue str;
  RValue_InitString(&str, "moved");
  q.Enqueue(&str);
  RValue_FreeAny(&str);
  while (q.Dequeue(&out)) {
  }
  EXPECT_STREQ(RValue_GetCString(&out), "moved");
  EXPECT_EQ(out.pRefString->m_refCount, 1);
  RValue_FreeAny(&out);
}

TEST_F(DsClasses, PriorityPicksTheFirstOfEqualPriorities) {
  CDS_Priority p;
  const double prio[] = {5, 9, 9};
  for (int i = 0; i < 3; ++i) {
    RValue v = Real(100 + i), pr = Real(prio[i]);
    p.Add(&v, &pr);
  }
  EXPECT_EQ(p.FindMax()->val, 101);
  RValue out = Real(0);
  p.DeleteMax(&out);
  EXPECT_EQ(out.val, 101);
  EXPECT_EQ(p.m_values[1].val, 102);  // the former last element moved into the gap
  EXPECT_EQ(p.FindMax()->val, 102);
  EXPECT_EQ(p.FindMin()->val, 100);
  RValue v = Real(100), pr = Real(50);
  p.ChangePriority(&v, &pr);
  EXPECT_EQ(p.FindMax()->val, 100);
  p.DeleteValue(&v);
  EXPECT_EQ(p.Size(), 1);
  p.Clear();
  EXPECT_EQ(p.FindMax(), nullptr);
  out = Real(7);
  p.DeleteMin(&out);
  EXPECT_EQ(out.kind, VALUE_REAL);
  EXPECT_EQ(out.val, 0);
}

TEST_F(DsClasses, ClearingDestroysMarkedNestedStructuresOnce) {
  int32_t list = DsList_Create();
  int32_t inner = DsMap_Create();
  RValue mark = Real(inner);
  mark.kind |= DS_MARK_MAP;
  g_DsLists.Get(list)->Add(&mark);
  g_DsLists.Get(list)->Clear();
  EXPECT_EQ(g_DsMaps.Get(inner), nullptr);
  // Clearing again finds the slot empty and skips it.
  g_DsLists.Get(list)->Add(&mark);
  g_DsLists.Get(list)->Clear();
  EXPECT_EQ(g_DsLists.Get(list)->Size(), 0);
}

TEST_F(DsClasses, CyclesOfMarksEndAndDestroyEachStructureOnce) {
  struct Case {
    const char* what;
    int maps;
    int lists;
  };
  for (Case c : {Case{"map holds itself", 1, 0}, Case{"two maps hold each other", 2, 0},
                 Case{"map and list hold each other", 1, 1}, Case{"three maps in a ring", 3, 0}}) {
    SCOPED_TRACE(c.what);
    std::vector<std::pair<bool, int32_t>> ring;  // (is map, index)
    for (int i = 0; i < c.maps; ++i) ring.push_back({true, DsMap_Create()});
    for (int i = 0; i < c.lists; ++i) ring.push_back({false, DsList_Create()});
    for (size_t i = 0; i < ring.size(); ++i) {
      auto [targetIsMap, target] = ring[(i + 1) % ring.size()];
      RValue v = Real(target);
      v.kind |= targetIsMap ? DS_MARK_MAP : DS_MARK_LIST;
      if (ring[i].first) {
        RValue key = Real(double(i));
        g_DsMaps.Get(ring[i].second)->Add(&key, &v);
      } else {
        g_DsLists.Get(ring[i].second)->Add(&v);
      }
    }
    // Destroying the first takes the whole ring, each once (ASan sees any second delete).
    if (ring[0].first)
      DsMap_DestroySlot(ring[0].second);
    else
      DsList_DestroySlot(ring[0].second);
    for (auto [isMap, index] : ring)
      EXPECT_TRUE(isMap ? g_DsMaps.Get(index) == nullptr : g_DsLists.Get(index) == nullptr);
  }
  // Clearing (not destroying) a map that holds itself keeps the map.
  int32_t self = DsMap_Create();
  RValue key = Real(1), v = Real(self);
  v.kind |= DS_MARK_MAP;
  g_DsMaps.Get(self)->Add(&key, &v);
  g_DsMaps.Get(self)->Clear();
  ASSERT_NE(g_DsMaps.Get(self), nullptr);
  EXPECT_EQ(g_DsMaps.Get(self)->Size(), 0);
}

// A destroyed list gives up what its values hold (a text its reference) and destroys the
// structures it marks, one of them marking it back; numbers need nothing.
TEST_F(DsClasses, DestroyingAListReleasesItsValuesAndMarkedStructures) {
  RValue text;
  RValue_InitString(&text, std::string(40, 'x').c_str());
  const int32_t list = DsList_Create(), inner = DsList_Create(), back = DsMap_Create();
  RValue number = Real(3), innerMark = Real(inner), backMark = Real(back), listMark = Real(list), key = Real(0);
  innerMark.kind |= DS_MARK_LIST;
  backMark.kind |= DS_MARK_MAP;
  listMark.kind |= DS_MARK_LIST;
  for (RValue* v : {&text, &number, &innerMark, &backMark}) g_DsLists.Get(list)->Add(v);
  g_DsMaps.Get(back)->Add(&key, &listMark);
  ASSERT_EQ(text.pRefString->m_refCount, 2);
  DsList_DestroySlot(list);
  EXPECT_EQ(text.pRefString->m_refCount, 1);
  EXPECT_EQ(g_DsLists.Get(list), nullptr);
  EXPECT_EQ(g_DsLists.Get(inner), nullptr);
  EXPECT_EQ(g_DsMaps.Get(back), nullptr);
  RValue_FreeAny(&text);
}

TEST_F(DsClasses, CopyTakesTheSourceSlotsAndMarksWithoutDestroying) {
  CDS_List a, b;
  int32_t nested = DsList_Create();
  RValue mark = Real(nested);
  mark.kind |= DS_MARK_LIST;
  b.Add(&mark);
  RValue s;
  RValue_InitString(&s, "text");
  a.Add(&s);
  a.Add(&s);
  a.Copy(&b);
  EXPECT_EQ(a.Size(), 1);
  EXPECT_EQ(a.GetItem(0)->kind, VALUE_REAL | DS_MARK_LIST);
  EXPECT_EQ(s.pRefString->m_refCount, 1);  // a's old strings were released
  RValue_FreeAny(&s);
  CDS_Queue q1, q2;
  for (int i = 0; i < 5; ++i) {
    RValue v = Real(i);
    q2.Enqueue(&v);
  }
  RValue out = Real(0);
  q2.Dequeue(&out);
  q1.Copy(&q2);
  EXPECT_EQ(q1.Size(), 4);
  EXPECT_EQ(q1.Head()->val, 1);
  q1.Copy(nullptr);
  EXPECT_TRUE(q1.Empty());
  EXPECT_NE(g_DsLists.Get(nested), nullptr);
}

class DsProxy : public DsTest {
 protected:
  void SetUp() override {
    DsTest::SetUp();
    GC_SetEnabled(true);
    GC_SetAutomatic(true);
    GC_SetThreaded(false);
  }
};

TEST_F(DsProxy, ReferenceValuesGetAProxyThatKeepsThemAlive) {
  int32_t index = DsList_Create();
  CDS_List* l = g_DsLists.Get(index);
  RValue n = Real(1);
  l->Add(&n);
  EXPECT_EQ(l->m_proxy, nullptr);
  KvObjectBase* s = JS_NewStruct();
  CWeakRef* watch = objtest::Watch(s, "ds_watch");
  RValue sv = objtest::ObjectValue(s);
  l->Add(&sv);
  ASSERT_NE(l->m_proxy, nullptr);
  objtest::CollectFully(3);
  EXPECT_EQ(watch->m_target, s);  // only the list holds it
  l->Clear();
  EXPECT_EQ(l->m_proxy, nullptr);
  l->Add(&n);
  EXPECT_EQ(l->m_proxy, nullptr);
  objtest::CollectFully(3);
  EXPECT_EQ(watch->m_target, nullptr);
}

TEST_F(DsProxy, GridAndMapValuesSurviveCollections) {
  int32_t g = DsGrid_Create(2, 2);
  int32_t m = DsMap_Create();
  KvObjectBase* a = JS_NewStruct();
  KvObjectBase* b = JS_NewStruct();
  CWeakRef* wa = objtest::Watch(a, "ds_wa");
  CWeakRef* wb = objtest::Watch(b, "ds_wb");
  RValue av = objtest::ObjectValue(a), bv = objtest::ObjectValue(b), key = Real(1);
  g_DsGrids.Get(g)->StoreCell(1, 1, &av);
  g_DsMaps.Get(m)->Add(&key, &bv);
  objtest::CollectFully(3);
  EXPECT_EQ(wa->m_target, a);
  EXPECT_EQ(wb->m_target, b);
  DS_FreeAll();
  objtest::CollectFully(3);
  EXPECT_EQ(wa->m_target, nullptr);
  EXPECT_EQ(wb->m_target, nullptr);
}

}  // namespace
