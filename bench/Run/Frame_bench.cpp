// The frame loop's own cost: 10,000 instances whose Step event does nothing.
#include <benchmark/benchmark.h>

#include "Files/Code/Code_Compiled.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object_Class.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_Event.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Run/Run_FrameDriver.h"
#include "Files/Run/Run_Main.h"

namespace {
// The Step event for the engine-side case; the one below is its counterpart reached through the
// code table.
void EmptyStep(CInstance*, CInstance*) {}
void EmptyCompiledStep(KvObjectBase*, KvObjectBase*) {}

CompiledFunctionEntry s_table[] = {
    {"tql_Object_obj_empty_Step_0", reinterpret_cast<CompiledFunctionPtr>(EmptyCompiledStep), nullptr}};
// Holds a single null and serves as both name lists of the descriptor, as this game refers to no
// names.
NameRefEntry* s_none[] = {nullptr};
CompiledGameDescriptor s_game = {nullptr, 0, 0, 0, 1, s_none, s_none, s_table, &g_CallStackHead};

// Installed as the event code executor, this routes the compiled event through Code_Execute, so
// that path is part of the measured cost.
bool ExecuteCompiled(KvObjectBase* self, KvObjectBase* other, CCode* code) {
  return Code_Execute(self, other, code, nullptr, 1);
}

void NoCollection() {}

// range(0): instances; range(1): 0 engine-side handler, 1 compiled event through the code table;
// range(2): 1 leaves the collector's step out, so the frame loop's own cost shows.
void BM_FrameWithEmptySteps(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const bool compiled = state.range(1) != 0;
  Run_FreeGame();
  // Code from the previous set of arguments goes before this run creates its own.
  Code_FreeAll();
  auto* o = new CObject();
  o->index = 0;
  o->name = "obj_empty";
  auto* ev = new CEvent();
  if (compiled) {
    // Set before Code_Create, whose entry belongs to this descriptor's table.
    Code_SetDescriptor(&s_game);
    Event_SetCodeExecutor(ExecuteCompiled);
    ev->code = Code_Get(Code_Create(0, 0));
  } else {
    ev->native = EmptyStep;
  }
  o->SetEvent(kEventStep, kStepNormal, ev);
  Object_Add(o);
  Object_InheritEvents();
  auto* room = new CRoom();
  room->index = 0;
  room->speed = 60;
  // Instances stand one pixel apart in rows of 300: number 301 is at (1, 1).
  for (int i = 0; i < count; ++i) room->instances.push_back(RoomInstanceDef{float(i % 300), float(i / 300), 0, 0});
  Room_Add(room);
  Room_SetOrder({0});
  FrameDriver driver;
  // Started before the timed loop, so creating the instances is not counted.
  driver.Start();
  if (state.range(2) != 0) g_FrameHooks.collect = NoCollection;
  // One frame per iteration, so a result of 500 microseconds means 50 ns for each of the 10,000
  // instances.
  for (auto _ : state) driver.RunFrames(1);
  // The hook is global and would otherwise stay in force for the next set of arguments.
  g_FrameHooks.collect = nullptr;
  state.counters["instances"] = count;
  Run_EndGame();
  Run_FreeGame();
  Code_FreeAll();
}
// Both kinds of handler, first with the collector's step and then without it.
BENCHMARK(BM_FrameWithEmptySteps)
    ->Args({10000, 0, 0})
    ->Args({10000, 1, 0})
    ->Args({10000, 0, 1})
    ->Args({10000, 1, 1})
    ->Unit(benchmark::kMicrosecond);
}  // namespace

BENCHMARK_MAIN();
