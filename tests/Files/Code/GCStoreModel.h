// Collector checks shared by the main-thread (ASan) and collector-thread (TSan) suites: the
// store paths into an older object, a disposable object dropped with its older holder, and a
// seeded random program over structs, arrays, members and roots checked against a model of
// what is reachable.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "Files/Code/Array.h"
#include "ObjectTestSupport.h"
#include "tests/support/NumberedName.h"

namespace gcmodel {

using namespace objtest;

inline void StartCollector(bool threaded) {
  objtest::Setup();
  GC_SetEnabled(true);
  GC_SetAutomatic(true);
  GC_SetThreaded(threaded);
  GC_SetScriptsMayRun(true);
  g_GCFramesPerSecond = [] { return 1000.0; };
  if (threaded) GC_StartThread();
}

inline void StopCollector(bool threaded) {
  if (threaded) GC_StopThread();
  GC_SetScriptsMayRun(false);
}

inline void DropGlobal(const char* name) {
  RValue undef = {{0}, 0, VALUE_UNDEFINED};
  Global()->AddValue(name, &undef);
}

// A struct reachable only through the global member `name`, aged past the generation arrays
// start in, so a store of a new array into it needs its barrier.
inline KvObjectBase* OldHolder(const char* name, int32_t generation = 3) {
  KvObjectBase* holder = JS_NewStruct();
  Global()->AddObject(name, holder);
  for (int i = 0; i < 6 && holder->m_generation < generation; ++i) GC_Collect(generation + 1);
  CollectFully(0);
  return holder;
}

// ---- store paths -------------------------------------------------------------------------------

// Each path stores the array value `v` into member "m" of `holder`, or as element 0 of the
// array in a member (`nested`: "list" for the bracket form on arrays, "m" for a literal).
struct StorePath {
  const char* name;
  void (*store)(KvObjectBase* holder, const RValue* v);
  bool intoList;
  bool nested;
};

inline const StorePath kStorePaths[] = {
    {"property put", [](KvObjectBase* h, const RValue* v) { JS_Put(h, v, "m", false); }, false, false},
    {"property put, strict", [](KvObjectBase* h, const RValue* v) { JS_Put(h, v, "m", true); }, false, false},
    {"define own property",
     [](KvObjectBase* h, const RValue* v) {
       RValue copy = *v;
       copy.flags = MEMBER_ALL;
       JS_DefineOwnProperty(h, "m", &copy, false);
     },
     false, false},
    {"adder", [](KvObjectBase* h, const RValue* v) { h->AddValue("m", v); }, false, false},
    {"bracket form on a member array",
     [](KvObjectBase* h, const RValue* v) { Array_SetElement(h->FindMember("list"), v, h, 0); }, true, true},
    {"array literal in a member",
     [](KvObjectBase* h, const RValue* v) {
       RValue literal;
       RValue_InitUnset(&literal);
       F_NewTQLArray(literal, nullptr, nullptr, 1, const_cast<RValue*>(v));
       JS_Put(h, &literal, "m", false);
       RValue_FreeIfRef(&literal);
     },
     false, true},
};

// The young array stored by `path` into an older holder, read back after collections of
// every depth: the array, the struct in it and that struct's member.
inline void CheckStorePath(const StorePath& path, int round) {
  std::string holderName = NumberedName("storeHolder", round);
  KvObjectBase* holder = OldHolder(holderName.c_str());
  ASSERT_GE(holder->m_generation, 3);
  if (path.intoList) {
    RValue list;
    RValue_InitArray(&list, Array_CreateSized(1));
    holder->AddValue("list", &list);
    RValue_FreeIfRef(&list);
    for (int i = 0; i < 3; ++i) CollectFully(4);  // the list is as old as the holder
  }
  RValue arr;
  RValue_InitArray(&arr, Array_CreateSized(1));
  KvObjectBase* inner = JS_NewStruct();
  inner->AddReal("n", 42);
  RValue innerValue = ObjectValue(inner);
  Array_SetElement(&arr, &innerValue, nullptr, 0);
  path.store(holder, &arr);
  RefDynamicArrayOfRValue* stored = arr.pArray;
  RValue_FreeIfRef(&arr);
  for (int depth : {0, 1, 2, 3, 0}) {
    CollectFully(depth);
    const RValue* at = holder->FindMember(path.intoList ? "list" : "m");
    ASSERT_NE(at, nullptr) << "depth " << depth;
    ASSERT_EQ(RValue_Kind(at), VALUE_ARRAY) << "depth " << depth;
    if (path.nested) {
      at = Array_GetElementPtr(const_cast<RValue*>(at), 0);
      ASSERT_NE(at, nullptr);
      ASSERT_EQ(RValue_Kind(at), VALUE_ARRAY) << "depth " << depth;
    }
    EXPECT_EQ(at->pArray, stored) << "depth " << depth;
    RValue* e = Array_GetElementPtr(const_cast<RValue*>(at), 0);
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(RValue_Kind(e), VALUE_OBJECT) << "depth " << depth;
    ASSERT_EQ(e->pObj, inner) << "depth " << depth;
    ASSERT_GE(inner->m_gcSlot, 0) << "depth " << depth;
    RValue* n = inner->FindMember("n");
    ASSERT_NE(n, nullptr) << "depth " << depth;
    EXPECT_EQ(n->val, 42.0) << "depth " << depth;
  }
  EXPECT_EQ(GC_CheckSlotTable(), 0);
  DropGlobal(holderName.c_str());
}

inline void CheckEveryStorePath(bool threaded) {
  StartCollector(threaded);
  int round = threaded ? 100 : 0;
  for (const StorePath& path : kStorePaths) {
    SCOPED_TRACE(path.name);
    CheckStorePath(path, ++round);
  }
  CollectFully(4);
  StopCollector(threaded);
}

// ---- disposal ----------------------------------------------------------------------------------

// Dispose calls by the struct's "id" member (objects' memory is reused once freed).
inline std::map<int, int>& DisposeCalls() {
  static std::map<int, int> calls;
  return calls;
}
inline RValue* CountDisposeCall(KvObjectBase* self, KvObjectBase*, RValue* result, int, RValue**) {
  RValue* id = self->FindMember("id");
  ++DisposeCalls()[id ? (int)id->val : -1];
  return result;
}
inline void GiveDispose(KvObjectBase* o) {
  o->AddObject("@@Dispose@@", Method_CreateCompiled(CountDisposeCall, nullptr, 0, false, nullptr));
}

// A disposable struct held only by an older struct: when both become unreachable it is
// disposed once, and the next collections free both. Then 1,000 such pairs made and dropped
// over 100 frames of automatic steps.
inline void CheckDisposableWithOlderHolder(bool threaded) {
  StartCollector(threaded);
  CollectFully(4);
  DisposeCalls().clear();
  const int32_t start = GC_LiveCount();
  // The holder's own entry (it was held by the global object) goes only with a collection
  // deeper than its generation: that collection disposes the member and frees the holder.
  struct Case {
    int32_t holderGeneration, deeper;
  } cases[] = {{1, 2}, {2, 3}, {3, 4}};
  int id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE("holder in generation " + std::to_string(c.holderGeneration));
    KvObjectBase* holder = OldHolder("disposeHolder", c.holderGeneration);
    ASSERT_EQ(holder->m_generation, c.holderGeneration);
    KvObjectBase* d = JS_NewStruct();
    d->AddReal("id", ++id);
    GiveDispose(d);
    holder->AddObject("d", d);
    CWeakRef* wh = Watch(holder, "w_disposeHolder");
    CWeakRef* wd = Watch(d, "w_disposeMember");
    DropGlobal("disposeHolder");
    for (int i = 0; i < 3; ++i) {
      CollectFully(0);
      CollectFully(c.holderGeneration - 1);
    }
    EXPECT_EQ(DisposeCalls()[id], 0) << "still remembered for the young collections";
    GC_Collect(c.deeper);
    EXPECT_EQ(DisposeCalls()[id], 1);
    EXPECT_EQ(wh->m_target, nullptr) << "the dead holder is freed by the collection that disposes";
    EXPECT_EQ(wd->m_target, d) << "the disposed member outlives that collection";
    for (int depth : {0, 1, 0, c.deeper}) GC_Collect(depth);
    EXPECT_EQ(DisposeCalls()[id], 1) << "disposed once";
    EXPECT_EQ(wd->m_target, nullptr) << "the disposed member is freed";
    DropGlobal("w_disposeHolder");
    DropGlobal("w_disposeMember");
  }
  CollectFully(4);
  EXPECT_EQ(GC_LiveCount(), start);

  KvObjectBase* pairs = JS_NewStruct();
  Global()->AddObject("disposePairs", pairs);
  std::vector<std::string> names;
  for (int i = 0; i < 20; ++i) names.push_back(NumberedName("h", i));
  int made = 0;
  for (int frame = 0; frame < 100; ++frame) {
    // Holders made in one frame age by a deeper step; the next frame gives each a young
    // disposable member and drops it.
    if (frame % 2 == 0) {
      for (const std::string& n : names) pairs->AddObject(n.c_str(), JS_NewStruct());
      GC_Collect(2);
    } else {
      for (const std::string& n : names) {
        RValue* h = pairs->FindMember(n.c_str());
        ASSERT_EQ(RValue_Kind(h), VALUE_OBJECT);
        KvObjectBase* d = JS_NewStruct();
        d->AddReal("id", 1000 + made++);
        GiveDispose(d);
        h->pObj->AddObject("d", d);
        RValue zero = Real(0);
        pairs->AddValue(n.c_str(), &zero);
      }
    }
    for (int i = 0; i < 200; ++i) JS_NewStruct();  // a frame's garbage
    GC_Collect(-1);
  }
  DropGlobal("disposePairs");
  for (int i = 0; i < 4; ++i) CollectFully(3);
  CollectFully(4);
  EXPECT_EQ(made, 1000);
  int once = 0;
  for (const auto& [id, calls] : DisposeCalls()) {
    EXPECT_EQ(calls, 1) << "member " << id;
    once += id >= 1000 && calls == 1;
  }
  EXPECT_EQ(once, made);
  EXPECT_EQ(GC_LiveCount(), start) << "every pair freed";
  EXPECT_EQ(GC_CheckSlotTable(), 0);
  StopCollector(threaded);
}

// A disposable holder that dies still holding a younger member stays in the remembered sets
// after its dispose call; the collections that scan it there must not make it disposable
// again. Its disposable member is disposed once too. Every depth of collection follows.
inline void CheckDisposedHolderStillRemembered(bool threaded) {
  StartCollector(threaded);
  CollectFully(4);
  DisposeCalls().clear();
  const int32_t start = GC_LiveCount();
  int id = 2000;
  for (int32_t generation : {1, 2, 3}) {
    for (int32_t depth = 0; depth <= 3; ++depth) {
      SCOPED_TRACE("holder in generation " + std::to_string(generation) + ", then collections of depth " +
                   std::to_string(depth));
      KvObjectBase* holder = OldHolder("rememberedHolder", generation);
      const int holderId = ++id, memberId = ++id;
      holder->AddReal("id", holderId);
      GiveDispose(holder);
      KvObjectBase* member = JS_NewStruct();
      member->AddReal("id", memberId);
      GiveDispose(member);
      holder->AddObject("member", member);  // an older holder of a new object: remembered
      DropGlobal("rememberedHolder");
      GC_Collect(generation + 1);
      EXPECT_EQ(DisposeCalls()[holderId], 1) << "the collection reaching the holder's generation disposes it";
      for (int i = 0; i < 3; ++i) {
        GC_Collect(0);
        GC_Collect(depth);
      }
      for (int i = 0; i < 3; ++i) CollectFully(4);
      EXPECT_EQ(DisposeCalls()[holderId], 1) << "holder disposed once";
      EXPECT_EQ(DisposeCalls()[memberId], 1) << "member disposed once";
    }
  }
  CollectFully(4);
  EXPECT_EQ(GC_LiveCount(), start) << "every holder and member freed";
  EXPECT_EQ(GC_CheckSlotTable(), 0);
  StopCollector(threaded);
}

// ---- a random program checked against a reachability model -------------------------------------

// Nodes are structs and arrays with four reference slots each; roots are members of one
// global holder. After every collector step each node the model can reach must be intact (its
// id, its slots naming the objects the model says); after full collections the live count is
// that of the reachable nodes; a disposable node is disposed at most once.
class ReachabilityModel {
 public:
  static constexpr int kSlots = 4, kRoots = 8;

  explicit ReachabilityModel(uint32_t seed) : m_rng(seed) {}

  void Run(int operations, bool threaded) {
    StartCollector(threaded);
    CollectFully(4);
    m_rootHolder = JS_NewStruct();
    Global()->AddObject(kRootName, m_rootHolder);
    CollectFully(4);
    m_base = GC_LiveCount();
    DisposeCalls().clear();
    int64_t savedBudget = GC_GetTargetFrameTime();
    for (int op = 0; op < operations && !::testing::Test::HasFatalFailure(); ++op) Step(op);
    GC_SetTargetFrameTime(savedBudget);
    FullCheck("end");
    for (int r = 0; r < kRoots; ++r) SetRoot(r, -1);
    CollectFully(4);
    CollectFully(4);
    EXPECT_EQ(GC_LiveCount(), m_base) << "every node dropped and freed";
    for (const auto& [id, calls] : DisposeCalls()) EXPECT_LE(calls, 1) << "node " << id << " disposed more than once";
    DropGlobal(kRootName);
    CollectFully(4);
    StopCollector(threaded);
  }

 private:
  struct Node {
    bool isArray = false;
    KvObjectBase* obj = nullptr;          // struct, or the array's record
    RefDynamicArrayOfRValue* arr = nullptr;
    int slot[kSlots] = {-1, -1, -1, -1};  // node ids, -1 none
    bool disposable = false;
  };
  static constexpr const char* kRootName = "modelRoots";

  int Pick(int n) { return (int)(m_rng() % (uint32_t)n); }

  std::vector<int> Reachable() {
    std::vector<int> out;
    std::set<int> seen;
    std::vector<int> todo;
    for (int r : m_roots)
      if (r >= 0) todo.push_back(r);
    while (!todo.empty()) {
      int id = todo.back();
      todo.pop_back();
      if (!seen.insert(id).second) continue;
      out.push_back(id);
      for (int s : m_nodes[id].slot)
        if (s >= 0) todo.push_back(s);
    }
    return out;
  }

  RValue ValueOf(int id) {
    if (id < 0) return Real(-1);
    const Node& n = m_nodes[id];
    return n.isArray ? ArrayValue(n.arr) : ObjectValue(n.obj);
  }

  static std::string SlotName(int i) { return NumberedName("s", i); }

  // Writes node `to` (or a plain number) into slot i of node `from`, by one of the store paths.
  void Store(int from, int i, int to) {
    Node& n = m_nodes[from];
    RValue v = ValueOf(to);
    if (n.isArray) {
      RValue a = ArrayValue(n.arr);
      Array_SetElement(&a, &v, nullptr, i);
    } else {
      std::string name = SlotName(i);
      switch (Pick(3)) {
        case 0: JS_Put(n.obj, &v, name.c_str(), false); break;
        case 1: n.obj->AddValue(name.c_str(), &v, MEMBER_ALL); break;
        default: {
          RValue copy = v;
          copy.flags = MEMBER_ALL;
          JS_DefineOwnProperty(n.obj, name.c_str(), &copy, false);
          break;
        }
      }
    }
    n.slot[i] = to;
  }

  void SetRoot(int r, int to) {
    RValue v = ValueOf(to);
    JS_Put(m_rootHolder, &v, NumberedName("r", r).c_str(), false);
    m_roots[r] = to;
  }

  int MakeNode() {
    Node n;
    n.isArray = Pick(3) == 0;
    int id = (int)m_nodes.size();
    if (n.isArray) {
      RValue a;
      RValue_InitArray(&a, Array_CreateSized(kSlots + 1));
      n.arr = a.pArray;
      n.obj = GC_ArrayObject(n.arr);
      RValue tag = Real(id);
      Array_SetElement(&a, &tag, nullptr, kSlots);
      for (int i = 0; i < kSlots; ++i) {
        RValue none = Real(-1);
        Array_SetElement(&a, &none, nullptr, i);
      }
      // Held by the test's value until stored below; the collector's record holds it after.
      m_nodes.push_back(n);
      PlaceNew(id);
      RValue_FreeIfRef(&a);
    } else {
      n.obj = JS_NewStruct();
      n.obj->AddReal("id", id);
      // Writable members: the property path refuses to overwrite read-only ones.
      for (int i = 0; i < kSlots; ++i) n.obj->AddReal(SlotName(i).c_str(), -1, MEMBER_ALL);
      n.disposable = Pick(4) == 0;
      if (n.disposable) GiveDispose(n.obj);
      m_nodes.push_back(n);
      PlaceNew(id);
    }
    return id;
  }

  // A new node goes into a root or a slot of a reachable node (most of the time), or stays
  // unreferenced: garbage from the start.
  void PlaceNew(int id) {
    int where = Pick(10);
    if (where == 0) return;
    std::vector<int> live = Reachable();
    if (where < 4 || live.empty()) SetRoot(Pick(kRoots), id);
    else Store(live[(size_t)Pick((int)live.size())], Pick(kSlots), id);
  }

  void Step(int op) {
    int what = Pick(100);
    std::vector<int> live = Reachable();
    if (what < 30) {
      MakeNode();
    } else if (what < 55 && !live.empty()) {
      int from = live[(size_t)Pick((int)live.size())];
      int to = Pick(4) == 0 ? -1 : live[(size_t)Pick((int)live.size())];
      Store(from, Pick(kSlots), to);
    } else if (what < 65) {
      int to = live.empty() || Pick(3) == 0 ? -1 : live[(size_t)Pick((int)live.size())];
      SetRoot(Pick(kRoots), to);
    } else if (what < 90) {
      GC_SetTargetFrameTime(Pick(2) ? 0 : 100);
      GC_Collect(-1);  // a frame's step: a young collection or a slice of a deeper one
      Check("step", op);
    } else if (what < 98) {
      CollectFully(Pick(5));
      Check("collection", op);
    } else {
      FullCheck("full collection");
    }
  }

  void FullCheck(const char* when) {
    CollectFully(4);
    CollectFully(4);
    Check(when, -1);
    EXPECT_EQ(GC_LiveCount() - m_base, (int32_t)Reachable().size() + DisposableMethodCount())
        << when << ": unreachable nodes left alive";
  }

  // Method objects of reachable disposable structs are live objects too.
  int32_t DisposableMethodCount() {
    int32_t n = 0;
    for (int id : Reachable()) n += m_nodes[id].disposable;
    return n;
  }

  void Check(const char* when, int op) {
    for (int id : Reachable()) {
      const Node& n = m_nodes[id];
      ASSERT_GE(n.obj->m_gcSlot, 0) << when << " " << op << ": node " << id << " freed";
      if (n.isArray) {
        ASSERT_EQ(GC_ArrayObject(n.arr), n.obj) << when << " " << op << ": array " << id;
        ASSERT_EQ(n.arr->m_length, kSlots + 1);
        ASSERT_EQ(n.arr->m_Array[kSlots].val, (double)id);
      } else {
        RValue* tag = n.obj->FindMember("id");
        ASSERT_NE(tag, nullptr) << when << " " << op << ": struct " << id;
        ASSERT_EQ(tag->val, (double)id) << when << " " << op << ": struct " << id;
        ASSERT_EQ(DisposeCalls().count(id), 0u) << "reachable struct " << id << " disposed";
      }
      for (int i = 0; i < kSlots; ++i) {
        const RValue* v = n.isArray ? &n.arr->m_Array[i] : n.obj->FindMember(SlotName(i).c_str());
        ASSERT_NE(v, nullptr);
        int to = n.slot[i];
        if (to < 0) {
          EXPECT_EQ(RValue_Kind(v), VALUE_REAL) << when << " " << op << ": node " << id << " slot " << i;
        } else if (m_nodes[to].isArray) {
          ASSERT_EQ(RValue_Kind(v), VALUE_ARRAY) << when << " " << op << ": node " << id << " slot " << i;
          EXPECT_EQ(v->pArray, m_nodes[to].arr);
        } else {
          ASSERT_EQ(RValue_Kind(v), VALUE_OBJECT) << when << " " << op << ": node " << id << " slot " << i;
          EXPECT_EQ(v->pObj, m_nodes[to].obj);
        }
      }
    }
    EXPECT_EQ(GC_CheckSlotTable(), 0) << when << " " << op;
  }

  std::mt19937 m_rng;
  std::vector<Node> m_nodes;
  int m_roots[kRoots] = {-1, -1, -1, -1, -1, -1, -1, -1};
  KvObjectBase* m_rootHolder = nullptr;
  int32_t m_base = 0;
};

}  // namespace gcmodel
