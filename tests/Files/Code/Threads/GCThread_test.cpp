// The collector with its thread: churn, engine proxies and frees off the main thread.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "../ObjectTestSupport.h"
#include "Files/Code/Array.h"

using namespace objtest;

namespace {

// A fresh collector stepping every frame at 1000 fps, freeing on its thread or not.
void StartCollector(bool threaded) {
  objtest::Setup();
  GC_SetEnabled(true);
  GC_SetAutomatic(true);
  GC_SetThreaded(threaded);
  g_GCFramesPerSecond = [] { return 1000.0; };
}

// 1,000,000 short-lived structs, freed by the collector thread or on the main thread.
void Churn(bool threaded) {
  StartCollector(threaded);
  if (threaded) GC_StartThread();
  KvObjectBase* keep = JS_NewStruct();
  Global()->AddObject(threaded ? "keepT" : "keepM", keep);
  CWeakRef* w = Watch(keep, threaded ? "wT" : "wM");
  int32_t base = GC_LiveCount();
  int32_t peak = 0;
  for (int frame = 0; frame < 100; ++frame) {
    for (int i = 0; i < 10000; ++i) {
      KvObjectBase* s = JS_NewStruct();
      s->AddReal("v", i);
      s->AddString("name", "short-lived");
    }
    GC_Collect(-1);
    if (GC_LiveCount() - base > peak) peak = GC_LiveCount() - base;
  }
  if (threaded) GC_StopThread();
  CollectFully(0);
  EXPECT_LT(peak, 300000) << (threaded ? "threaded" : "main thread");
  EXPECT_LT(GC_LiveCount() - base, 1000);
  EXPECT_EQ(w->m_target, keep);
  EXPECT_EQ(keep->m_prototype, JS_GetObjectPrototype());
}

// An engine-object proxy whose teardown touches engine lists: it must run on the main thread.
std::thread::id g_mainThread;
std::atomic<int> g_offMainTeardown{0}, g_teardowns{0};
struct EngineProxy : KvGCProxy {
  void DetachFromEngine() override {
    if (std::this_thread::get_id() != g_mainThread) g_offMainTeardown.fetch_add(1);
  }
  ~EngineProxy() override {
    if (std::this_thread::get_id() != g_mainThread) g_offMainTeardown.fetch_add(1);
    g_teardowns.fetch_add(1);
  }
};

TEST(GCThread, EngineTeardownStaysOnMainThread) {
  StartCollector(true);
  g_mainThread = std::this_thread::get_id();
  GC_StartThread();
  g_offMainTeardown = 0;
  g_teardowns = 0;
  for (int frame = 0; frame < 20; ++frame) {
    for (int i = 0; i < 100; ++i) {
      new EngineProxy();
      JS_NewStruct();  // plain structs do go to the collector thread
    }
    GC_Collect(-1);
  }
  GC_StopThread();
  CollectFully(0);
  EXPECT_EQ(g_teardowns.load(), 2000);
  EXPECT_EQ(g_offMainTeardown.load(), 0);
}

// Structs freed on the collector thread hand their array members back to the main thread
// while the collector frees those arrays (and arrays in cycles with them).
TEST(GCThread, StructsAndArraysInCyclesFreedWithThread) {
  StartCollector(true);
  GC_StartThread();
  int32_t base = GC_LiveCount();
  for (int frame = 0; frame < 20; ++frame) {
    for (int i = 0; i < 500; ++i) {
      KvObjectBase* s = JS_NewStruct();
      RValue arr;
      RValue_InitArray(&arr, Array_CreateSized(2));
      RValue sv = ObjectValue(s);
      Array_SetElement(&arr, &sv, s, 0);  // arr[0] = s, arr[1] = arr, s.list = arr
      Array_SetElement(&arr, &arr, s, 1);
      s->AddValue("list", &arr);
      s->AddString("name", "in a cycle");
      RValue_FreeIfRef(&arr);
    }
    GC_Collect(frame % 4 == 3 ? 2 : -1);
  }
  GC_StopThread();
  CollectFully(2);
  EXPECT_LT(GC_LiveCount() - base, 100);
}

// With the thread on, plain dead objects are freed without the main thread looking at
// them; a weak target is still cleared on the main thread, and a dead object that an old
// holder remembered leaves the remembered sets.
TEST(GCThread, WeakTargetsAndRememberedObjectsSweptWithThread) {
  StartCollector(true);
  GC_StartThread();
  KvObjectBase* holder = JS_NewStruct();
  Global()->AddObject("rememberingHolder", holder);
  for (int i = 0; i < 4 && holder->m_generation < 2; ++i) CollectFully(3);
  ASSERT_GE(holder->m_generation, 1);

  KvObjectBase* target = JS_NewStruct();
  target->AddString("name", "watched");
  CWeakRef* w = Watch(target, "wThreadTarget");
  KvObjectBase* young = JS_NewStruct();
  holder->AddObject("young", young);
  ASSERT_TRUE(young->m_flags & KVOBJ_FLAG_REMEMBERED);
  holder->AddReal("young", 0);  // unreachable, still remembered
  for (int i = 0; i < 1000; ++i) JS_NewStruct()->AddReal("v", i);
  ASSERT_EQ(GC_CheckSlotTable(), 0);
  GC_Collect(1);
  GC_WaitForThread();
  GC_ProcessFreeLists();
  EXPECT_EQ(w->m_target, nullptr);
  EXPECT_EQ(w->GetVarRef(FindOrAdd("ref"))->kind, (uint32_t)VALUE_UNDEFINED);
  EXPECT_EQ(GC_CheckSlotTable(), 0);

  // Every pooled struct, the remembered one's memory included, is handed out again; a set
  // still naming it would keep its new user alive through young collections.
  CollectFully(0);
  int32_t base = GC_LiveCount();
  int32_t reuse = ObjectPool_Count(OBJECT_KIND_STRUCT) + 10;
  for (int i = 0; i < reuse; ++i) JS_NewStruct();
  CollectFully(0);
  EXPECT_EQ(GC_LiveCount(), base);
  EXPECT_EQ(GC_CheckSlotTable(), 0);
  GC_StopThread();
}

TEST(GCThread, ChurnMainThread) { Churn(false); }
TEST(GCThread, ChurnCollectorThread) { Churn(true); }

}  // namespace
