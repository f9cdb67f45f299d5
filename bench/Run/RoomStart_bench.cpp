// Room start and end with 10,000 instances (empty compiled PreCreate, Create and creation
// code) against the reference: 10,000 instance-sized blocks from the memory manager, each
// making four empty compiled calls, then freed.
#include <benchmark/benchmark.h>

#include <vector>

#include "Files/Code/Code_Compiled.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Event.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_Main.h"
#include "Platform/MemoryManager.h"

namespace {
constexpr int kInstances = 10000;
void EmptyCompiled(KvObjectBase*, KvObjectBase*) {}

CompiledFunctionEntry s_table[] = {
    {"tql_Object_obj_empty_PreCreate_0", reinterpret_cast<CompiledFunctionPtr>(EmptyCompiled), nullptr},
    {"tql_Object_obj_empty_Create_0", reinterpret_cast<CompiledFunctionPtr>(EmptyCompiled), nullptr},
    {"tql_RoomCC_rm_bench_0_Create", reinterpret_cast<CompiledFunctionPtr>(EmptyCompiled), nullptr}};
NameRefEntry* s_none[] = {nullptr};
CompiledGameDescriptor s_game = {nullptr, 0, 0, 0, 3, s_none, s_none, s_table, &g_CallStackHead};

bool ExecuteCompiled(KvObjectBase* self, KvObjectBase* other, CCode* code) {
  return Code_Execute(self, other, code, nullptr, 1);
}

// The pools, as the runner has them. Every benchmark turns them on itself: the reference
// run first in a process would otherwise time C-heap blocks (about 5x slower).
void UsePools() {
  static bool pools = (MemoryManager::Init(), true);
  (void)pools;
}

void MakeGame() {
  UsePools();
  Run_FreeGame();
  Code_FreeAll();
  Code_SetDescriptor(&s_game);
  Event_SetCodeExecutor(ExecuteCompiled);
  auto* o = new CObject();
  o->index = 0;
  o->name = "obj_empty";
  for (int k : {0, 1}) {
    auto* ev = new CEvent();
    ev->code = Code_Get(Code_Create(k, 0));
    o->SetEvent(k == 0 ? kEventPreCreate : kEventCreate, 0, ev);
  }
  Object_Add(o);
  Object_InheritEvents();
  ObjectLists_Rebuild();
  CCode* creation = Code_Get(Code_Create(2, 0));
  auto* room = new CRoom();
  room->index = 0;
  for (int i = 0; i < kInstances; ++i) {
    RoomInstanceDef d;
    d.x = float(i % 300);
    d.y = float(i / 300);
    d.creationCode = creation;
    room->instances.push_back(d);
  }
  Room_Add(room);
  Room_SetOrder({0});
}

void FreeGame() {
  Run_FreeGame();
  Code_FreeAll();
  Code_SetDescriptor(nullptr);
}

void BM_RoomStart(benchmark::State& state) {
  MakeGame();
  for (auto _ : state) {
    Run_StartRoom(0, false);
    state.PauseTiming();
    Run_EndRoom(false);
    state.ResumeTiming();
  }
  FreeGame();
}
BENCHMARK(BM_RoomStart)->Unit(benchmark::kMillisecond);

void BM_RoomEnd(benchmark::State& state) {
  MakeGame();
  for (auto _ : state) {
    state.PauseTiming();
    Run_StartRoom(0, false);
    state.ResumeTiming();
    Run_EndRoom(false);
  }
  FreeGame();
}
BENCHMARK(BM_RoomEnd)->Unit(benchmark::kMillisecond);

// The reference: the same number of instance-sized blocks, four empty compiled calls each.
void BM_ReferenceStart(benchmark::State& state) {
  MakeGame();
  CCode* code = Code_Get(Code_Create(1, 0));
  std::vector<void*> blocks(kInstances);
  for (auto _ : state) {
    for (int i = 0; i < kInstances; ++i) {
      blocks[i] = MemoryManager::Alloc(sizeof(CInstance), __FILE__, __LINE__, true);
      auto* self = static_cast<KvObjectBase*>(blocks[i]);
      for (int c = 0; c < 4; ++c) benchmark::DoNotOptimize(ExecuteCompiled(self, self, code));
    }
    state.PauseTiming();
    for (void* p : blocks) MemoryManager::Free(p);
    state.ResumeTiming();
  }
  FreeGame();
}
BENCHMARK(BM_ReferenceStart)->Unit(benchmark::kMillisecond);

void BM_ReferenceEnd(benchmark::State& state) {
  UsePools();
  std::vector<void*> blocks(kInstances);
  for (auto _ : state) {
    state.PauseTiming();
    for (void*& p : blocks) p = MemoryManager::Alloc(sizeof(CInstance), __FILE__, __LINE__, true);
    state.ResumeTiming();
    for (void* p : blocks) MemoryManager::Free(p);
  }
}
BENCHMARK(BM_ReferenceEnd)->Unit(benchmark::kMillisecond);
}  // namespace

BENCHMARK_MAIN();
