// The frame loop's own cost: 10,000 instances whose Step event does nothing.
#include <benchmark/benchmark.h>

#include "Files/Object/Instance.h"
#include "Files/Object/Object_Class.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_Event.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Run/Run_FrameDriver.h"
#include "Files/Run/Run_Main.h"

namespace {
void EmptyStep(CInstance*, CInstance*) {}

void BM_FrameWithEmptySteps(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  Run_FreeGame();
  auto* o = new CObject();
  o->index = 0;
  o->name = "obj_empty";
  auto* ev = new CEvent();
  ev->native = EmptyStep;
  o->SetEvent(kEventStep, kStepNormal, ev);
  Object_Add(o);
  Object_InheritEvents();
  auto* room = new CRoom();
  room->index = 0;
  room->speed = 60;
  for (int i = 0; i < count; ++i) room->instances.push_back(RoomInstanceDef{float(i % 300), float(i / 300), 0, 0});
  Room_Add(room);
  Room_SetOrder({0});
  FrameDriver driver;
  driver.Start();
  for (auto _ : state) driver.RunFrames(1);
  state.counters["instances"] = count;
  Run_EndGame();
  Run_FreeGame();
}
BENCHMARK(BM_FrameWithEmptySteps)->Arg(10000)->Unit(benchmark::kMicrosecond);
}  // namespace

BENCHMARK_MAIN();
