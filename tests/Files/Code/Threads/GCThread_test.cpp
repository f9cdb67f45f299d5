// The collector with its thread: churn, engine proxies and frees off the main thread.
#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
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

// Dead arrays are swept unseen and freed on the thread: those holding reals and structs
// there, those holding strings or arrays by the main thread once the thread hands them
// back (a string's count comes back to the test's one reference), and none deleted (on the
// thread too) while a dead array still holding it waits.
TEST(GCThread, DeadArraysFreedOnThreadReleaseSharedElementsOnMainThread) {
  StartCollector(true);
  GC_StartThread();
  CollectFully(2);
  int32_t base = GC_LiveCount();
  RValue text;
  RValue_InitString(&text, "held by dead arrays and by the test");
  for (int i = 0; i < 3000; ++i) {
    RValue arr;
    RValue_InitArray(&arr, Array_CreateSized(3));
    RValue sv = ObjectValue(JS_NewStruct());
    Array_SetElement(&arr, &sv, nullptr, 0);
    if (i % 3 == 1) Array_SetElement(&arr, &text, nullptr, 1);
    if (i % 3 == 2) {  // a dead array naming another dead one, both ways
      RValue inner;
      RValue_InitArray(&inner, Array_CreateSized(1));
      Array_SetElement(&inner, &arr, nullptr, 0);
      Array_SetElement(&arr, &inner, nullptr, 2);
      RValue_FreeIfRef(&inner);
    }
    RValue_FreeIfRef(&arr);
  }
  ASSERT_GT(text.pRefString->m_refCount, 1000);
  GC_Collect(2);
  GCStepTrace trace{};
  GC_GetStepTrace(&trace);
  EXPECT_TRUE(trace.completed);
  EXPECT_GE(trace.swept, 7000);
  EXPECT_EQ(trace.sweptOnMainThread, 0) << "dead arrays are left to the collector thread";
  // Frames that make nothing, with no budget: the arrays left whole let go of their elements
  // a share per step (not all in the step the thread hands them back), and the dead arrays go
  // back to the thread to be deleted.
  const int64_t savedBudget = GC_GetTargetFrameTime();
  GC_SetTargetFrameTime(0);
  GC_ProcessFreeLists();  // what the thread freed comes back
  GC_Collect(-1);
  EXPECT_GT(text.pRefString->m_refCount, 100) << "released in one step";
  for (int i = 0; i < 200 && (GC_DeadArraysPending() > 0 || text.pRefString->m_refCount > 1); ++i) {
    GC_Collect(-1);
    GC_WaitForThread();
    GC_ProcessFreeLists();
  }
  GC_SetTargetFrameTime(savedBudget);
  EXPECT_EQ(GC_DeadArraysPending(), 0);
  EXPECT_EQ(text.pRefString->m_refCount, 1);
  GC_StopThread();
  CollectFully(2);
  EXPECT_EQ(GC_DeadArraysPending(), 0);
  EXPECT_LT(GC_LiveCount() - base, 10);
  EXPECT_EQ(GC_CheckSlotTable(), 0);
  RValue_FreeIfRef(&text);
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

// The /proc/self/task folder of the collector thread ("" when there is none).
std::string CollectorThreadTask() {
  std::string found;
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return found;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    std::string task = std::string("/proc/self/task/") + e->d_name;
    std::string comm;
    std::getline(std::ifstream(task + "/comm"), comm);
    if (comm == "GC Thread") found = task;
  }
  closedir(dir);
  return found;
}

// Context switches of the collector thread, read from /proc: a thread that sleeps until a
// batch comes adds none while the game allocates nothing (a paced loop adds ~90 a second).
int64_t CollectorThreadSwitches() {
  const std::string task = CollectorThreadTask();
  if (task.empty()) return -1;
  std::ifstream status(task + "/status");
  int64_t total = 0;
  for (std::string line; std::getline(status, line);)
    if (line.find("ctxt_switches:") != std::string::npos) total += std::stoll(line.substr(line.find(':') + 1));
  return total;
}

// The main thread wakes the collector thread in the middle of its step: waking it must not
// hand it the main thread's core (the batch class, policy 3 in /proc's stat, field 41).
TEST(GCThread, WakingTheThreadLeavesTheMainThreadRunning) {
  StartCollector(true);
  GC_StartThread();
  std::string task;
  for (int i = 0; i < 200 && task.empty(); ++i) {   // it names itself once it runs
    task = CollectorThreadTask();
    if (task.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_FALSE(task.empty()) << "no \"GC Thread\" in /proc/self/task";
  int policy = -1;
  for (int i = 0; i < 200 && policy != 3; ++i) {   // set by the thread as it starts
    std::string stat;
    std::getline(std::ifstream(task + "/stat"), stat);
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    for (int n = 3; fields >> field; ++n)
      if (n == 41) policy = std::stoi(field);
    if (policy != 3) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(policy, 3);
  GC_StopThread();
  CollectFully(0);
}

TEST(GCThread, IdleThreadSleepsUntilABatchComes) {
  StartCollector(true);
  GC_StartThread();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  auto batchFreed = [&] {
    while (GC_ThreadBusy() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return !GC_ThreadBusy();
  };
  for (int round = 0; round < 3; ++round) {
    // Garbage goes to the thread; once it is freed the thread has nothing to do.
    int32_t base = GC_LiveCount();
    for (int i = 0; i < 2000; ++i) JS_NewStruct()->AddReal("v", i);
    for (int frame = 0; frame < 50 && GC_LiveCount() > base + 100; ++frame) {
      GC_Collect(-1);
      GC_Collect(-1);
    }
    ASSERT_TRUE(batchFreed()) << "the thread never took its batch (round " << round << ")";
    GC_Collect(-1);
    EXPECT_LT(GC_LiveCount(), base + 100);
    ASSERT_TRUE(batchFreed());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // its paced pause after the batch

    int64_t before = CollectorThreadSwitches();
    ASSERT_GE(before, 0) << "no \"GC Thread\" in /proc/self/task";
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    int64_t idle = CollectorThreadSwitches() - before;
    EXPECT_LE(idle, 2) << "the idle collector thread woke " << idle << " times in 200 ms";
  }
  GC_StopThread();  // a sleeping thread still stops
  CollectFully(0);
}

// After a batch the thread looks for the next one itself for two frames (2 ms at 1000 fps),
// then sleeps until a hand-over wakes it. Batches handed over at every distance from the
// last one, around the moment it falls asleep, are all taken: a wake-up lost there would
// leave one waiting for good.
TEST(GCThread, BatchesHandedOverAsTheThreadFallsAsleepAreAllTaken) {
  StartCollector(true);
  GC_StartThread();
  const int32_t base = GC_LiveCount();
  for (int round = 0; round < 80; ++round) {
    for (int i = 0; i < 200; ++i) JS_NewStruct()->AddReal("v", i);
    for (int step = 0; step < 4; ++step) GC_Collect(-1);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (GC_ThreadBusy() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    ASSERT_FALSE(GC_ThreadBusy()) << "a batch handed over in round " << round << " was never taken";
    // 0 to 4 ms: while it looks, as it gives up looking, and once it sleeps.
    std::this_thread::sleep_for(std::chrono::microseconds(round * 50));
  }
  GC_Collect(-1);
  GC_StopThread();
  EXPECT_LT(GC_LiveCount(), base + 400);
  CollectFully(0);
}

TEST(GCThread, ChurnMainThread) { Churn(false); }
TEST(GCThread, ChurnCollectorThread) { Churn(true); }

}  // namespace
