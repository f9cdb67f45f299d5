// Saving and the checked load of a room of 10,000 instances with 8 variables each, beside
// json-c writing and parsing the same fields; the check alone (the validation's share); the
// engine's own room end and start of those instances (the floor of a load's commit); and
// the motion-planning grid path over 512 x 512 cells, 30% blocked, diagonals on, beside a
// bare breadth-first search over the same byte grid with a ring queue.
#include <benchmark/benchmark.h>
#include <json-c/json.h>

#include <random>
#include <string>
#include <vector>

#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/KvObject.h"
#include "Files/Motion/Motion_Grid.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object_Class.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_GameSave.h"
#include "Files/Run/Run_Main.h"
#include "Files/Variable/Variable_Names.h"
#include "Platform/MemoryManager.h"

namespace {
constexpr int kInstances = 10000, kVariables = 8;
const char* const kNames[kVariables] = {"hp", "mp", "speed_x", "speed_y", "score", "timer", "state", "target"};

void MakeGame() {
  static bool pools = (MemoryManager::Init(), true);  // the pools, as the runner has them
  (void)pools;
  Run_FreeGame();
  if (!Variable_NameTablesExist()) Variable_InitNameTables(0, 0);
  auto* o = new CObject();
  o->index = 0;
  o->name = "obj_mover";
  Object_Add(o);
  Object_InheritEvents();
  auto* room = new CRoom();
  room->index = 0;
  for (int i = 0; i < kInstances; ++i) {
    RoomInstanceDef d;
    d.x = float(i % 300);
    d.y = float(i / 300);
    room->instances.push_back(d);
  }
  Room_Add(room);
  Room_SetOrder({0});
  Run_StartRoom(0, false);
  int k = 0;
  for (CInstance* i = g_RunRoom->active.head; i; i = i->nextInRoom, ++k)
    for (int v = 0; v < kVariables; ++v) {
      RValue* slot = i->GetVarRefById(KvObject_FindOrAddName(kNames[v]));
      RValue_SetReal(slot, k * 0.5 + v);
    }
}

void BM_SaveBuffer(benchmark::State& state) {
  MakeGame();
  const int32_t b = Buffer_Create(1 << 20, BUFFER_GROW, 1);
  for (auto _ : state) {
    Buffer_Get(b)->m_position = 0;
    benchmark::DoNotOptimize(Game_SaveBuffer(b));
  }
  state.counters["bytes"] = double(Buffer_Get(b)->m_position);
  Buffer_Free(b);
  Run_FreeGame();
}
BENCHMARK(BM_SaveBuffer)->Unit(benchmark::kMillisecond);

// The check and the commit: the whole game is replaced each time.
void BM_CheckedLoad(benchmark::State& state) {
  MakeGame();
  const int32_t b = Buffer_Create(1 << 20, BUFFER_GROW, 1);
  Game_SaveBuffer(b);
  for (auto _ : state) {
    Game_LoadBuffer(b);
    benchmark::DoNotOptimize(Game_ProcessPendingLoad());
  }
  Buffer_Free(b);
  Run_FreeGame();
}
BENCHMARK(BM_CheckedLoad)->Unit(benchmark::kMillisecond);

// What a load that replaces the room cannot go below with this engine: its own room end and
// room start of the same 10,000 instances (no check, no stored values to put back).
void BM_RoomReplaceFloor(benchmark::State& state) {
  MakeGame();
  for (auto _ : state) {
    Run_EndRoom(false);
    Run_StartRoom(0, false);
  }
  Run_FreeGame();
}
BENCHMARK(BM_RoomReplaceFloor)->Unit(benchmark::kMillisecond);

// The validation alone: the parse into staging records, nothing committed.
void BM_CheckOnly(benchmark::State& state) {
  MakeGame();
  std::vector<uint8_t> bytes;
  Game_WriteState(&bytes);
  for (auto _ : state) benchmark::DoNotOptimize(Game_CheckState(bytes.data(), bytes.size()));
  Run_FreeGame();
}
BENCHMARK(BM_CheckOnly)->Unit(benchmark::kMillisecond);

// The same fields as json-c objects: one object per instance with the stored fields and a
// member per variable.
json_object* JsonOf(CInstance* i) {
  json_object* o = json_object_new_object();
  json_object_object_add(o, "id", json_object_new_int(i->id));
  json_object_object_add(o, "flags", json_object_new_int64(i->flags));
  for (auto [name, value] : {std::pair{"object", float(i->objectIndex)}, {"sprite", float(i->spriteIndex)},
                             {"image_index", i->imageIndex}, {"image_speed", i->imageSpeed}, {"xscale", i->imageXScale},
                             {"yscale", i->imageYScale}, {"angle", i->imageAngle}, {"alpha", i->imageAlpha},
                             {"mask", float(i->maskIndex)}, {"depth", i->depth}, {"x", i->x}, {"y", i->y},
                             {"xstart", i->xstart}, {"ystart", i->ystart}, {"xprevious", i->xprevious},
                             {"yprevious", i->yprevious}, {"direction", i->direction}, {"speed", i->speed},
                             {"friction", i->friction}, {"gravity_direction", i->gravityDirection},
                             {"gravity", i->gravity}, {"hspeed", i->hspeed}, {"vspeed", i->vspeed},
                             {"left", i->bbox.left}, {"right", i->bbox.right}, {"top", i->bbox.top},
                             {"bottom", i->bbox.bottom}})
    json_object_object_add(o, name, json_object_new_double(value));
  json_object* alarms = json_object_new_array();
  for (int a : i->alarms) json_object_array_add(alarms, json_object_new_int(a));
  json_object_object_add(o, "alarms", alarms);
  json_object_object_add(o, "layer", json_object_new_int(i->layer));
  json_object* vars = json_object_new_object();
  for (const char* n : kNames) json_object_object_add(vars, n, json_object_new_double(i->FindVarRef(KvObject_FindOrAddName(n))->val));
  json_object_object_add(o, "variables", vars);
  return o;
}

std::string JsonWrite() {
  json_object* all = json_object_new_array();
  for (CInstance* i = g_RunRoom->active.head; i; i = i->nextInRoom) json_object_array_add(all, JsonOf(i));
  std::string out = json_object_to_json_string_ext(all, JSON_C_TO_STRING_PLAIN);
  json_object_put(all);
  return out;
}

void BM_JsonWrite(benchmark::State& state) {
  MakeGame();
  for (auto _ : state) benchmark::DoNotOptimize(JsonWrite());
  Run_FreeGame();
}
BENCHMARK(BM_JsonWrite)->Unit(benchmark::kMillisecond);

void BM_JsonParse(benchmark::State& state) {
  MakeGame();
  const std::string doc = JsonWrite();
  for (auto _ : state) {
    json_object* o = json_tokener_parse(doc.c_str());
    benchmark::DoNotOptimize(o);
    json_object_put(o);
  }
  state.counters["bytes"] = double(doc.size());
  Run_FreeGame();
}
BENCHMARK(BM_JsonParse)->Unit(benchmark::kMillisecond);

// ---- grids ---------------------------------------------------------------------------------
constexpr int kSide = 512;

std::vector<uint8_t> Blocked() {
  std::vector<uint8_t> b(size_t(kSide) * kSide);
  std::mt19937 rng(27);
  for (uint8_t& c : b) c = rng() % 100 < 30;
  b[0] = b.back() = 0;
  return b;
}

void BM_GridPath(benchmark::State& state) {
  const std::vector<uint8_t> blocked = Blocked();
  const int32_t g = MPGrid_Create(0, 0, kSide, kSide, 1, 1);
  for (int c = 0; c < kSide; ++c)
    for (int r = 0; r < kSide; ++r)
      if (blocked[size_t(c) * kSide + r]) MPGrid_AddCell(g, c, r);
  std::vector<MotionPathPoint> path;
  for (auto _ : state) benchmark::DoNotOptimize(MPGrid_Path(g, 0, 0, kSide - 1, kSide - 1, true, &path));
  state.counters["points"] = double(path.size());
  MPGrid_FreeAll();
}
BENCHMARK(BM_GridPath)->Unit(benchmark::kMillisecond);

// The floor: the same search over bytes with a ring queue, the same neighbour rule, no path.
void BM_GridBareSearch(benchmark::State& state) {
  const std::vector<uint8_t> blocked = Blocked();
  std::vector<int32_t> dist(blocked.size());
  std::vector<int32_t> ring(size_t(1) << 19);
  const size_t mask = ring.size() - 1;
  for (auto _ : state) {
    std::fill(dist.begin(), dist.end(), 0);
    size_t head = 0, tail = 0;
    const int32_t goal = int32_t(dist.size()) - 1;
    dist[0] = 1;
    ring[tail++] = 0;
    bool found = false;
    while (head != tail) {
      const int32_t at = ring[head];
      head = (head + 1) & mask;
      if (at == goal) {
        found = true;
        break;
      }
      const int32_t c = at / kSide, r = at % kSide, next = dist[size_t(at)] + 1;
      auto open = [&](int32_t n) { return !blocked[size_t(n)] && dist[size_t(n)] == 0; };
      const bool l = c > 0 && open(at - kSide), rt = c + 1 < kSide && open(at + kSide);
      const bool u = r > 0 && open(at - 1), d = r + 1 < kSide && open(at + 1);
      auto visit = [&](int32_t n) {
        if (blocked[size_t(n)] || dist[size_t(n)]) return;
        dist[size_t(n)] = next;
        ring[tail] = n;
        tail = (tail + 1) & mask;
      };
      if (l) visit(at - kSide);
      if (rt) visit(at + kSide);
      if (u) visit(at - 1);
      if (d) visit(at + 1);
      if (l && d) visit(at - kSide + 1);
      if (l && u) visit(at - kSide - 1);
      if (rt && d) visit(at + kSide + 1);
      if (rt && u) visit(at + kSide - 1);
    }
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_GridBareSearch)->Unit(benchmark::kMillisecond);
}  // namespace

BENCHMARK_MAIN();
