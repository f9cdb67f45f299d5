// ds_map and ds_list through the builtin table beside Lua 5.4 running the same loops on
// one table over the same keys; buffer writes and reads of u8 and f32 beside memcpy.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Function_Table.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RefString.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Platform/MemoryManager.h"

namespace {

constexpr int kKeys = 1000000;

struct Builtins {
  int create, destroy, set, find, listAdd, listGet;
  Builtins() {
    MemoryManager::Init();  // the pools, as the runner has them
    Function_Data_Structures_Init();
    Function_Find("ds_map_create", &create);
    Function_Find("ds_map_destroy", &destroy);
    Function_Find("ds_map_set", &set);
    Function_Find("ds_map_find_value", &find);
    Function_Find("ds_list_add", &listAdd);
    Function_Find("ds_list_find_value", &listGet);
  }
};
const Builtins& B() {
  static Builtins b;
  return b;
}

RValue Real(double d) {
  RValue v;
  v.val = d;
  v.flags = 0;
  v.kind = VALUE_REAL;
  return v;
}

// The keys both sides use: "k<i>" texts, or reals that are not whole numbers.
std::vector<RValue>& Keys(bool strings) {
  B();
  static std::vector<RValue> s, r;
  std::vector<RValue>& k = strings ? s : r;
  if (k.empty()) {
    k.resize(kKeys);
    for (int i = 0; i < kKeys; ++i) {
      if (strings)
        RValue_InitString(&k[i], ("k" + std::to_string(i)).c_str());
      else
        k[i] = Real(i * 0.5 + 0.25);
    }
  }
  return k;
}

RValue Call(int index, std::initializer_list<RValue*> args) {
  RValue r;
  RValue_InitUnset(&r);
  Function_CallBuiltin(nullptr, nullptr, &r, int(args.size()), index, const_cast<RValue**>(args.begin()));
  return r;
}

void FillMap(double map, bool strings) {
  RValue m = Real(map);
  auto& keys = Keys(strings);
  for (int i = 0; i < kKeys; ++i) {
    RValue v = Real(i);
    Call(B().set, {&m, &keys[i], &v});
  }
}

void BM_DsMapSet(benchmark::State& state) {
  bool strings = state.range(0) != 0;
  Keys(strings);
  for (auto _ : state) {
    RValue m = Call(B().create, {});
    FillMap(m.val, strings);
    state.PauseTiming();
    Call(B().destroy, {&m});
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
}

void BM_DsMapFind(benchmark::State& state) {
  bool strings = state.range(0) != 0;
  auto& keys = Keys(strings);
  RValue m = Call(B().create, {});
  FillMap(m.val, strings);
  double sum = 0;
  for (auto _ : state)
    for (int i = 0; i < kKeys; ++i) {
      RValue r = Call(B().find, {&m, &keys[i]});
      sum += r.val;
    }
  benchmark::DoNotOptimize(sum);
  Call(B().destroy, {&m});
  state.SetItemsProcessed(state.iterations() * kKeys);
}

// The same finds and sets on the class directly: what the builtin-table path (argument
// copies, the index lookup of the map, "DsMutex", the result copy) adds per call.
void BM_DsMapFindDirect(benchmark::State& state) {
  bool strings = state.range(0) != 0;
  auto& keys = Keys(strings);
  CDS_Map m;
  for (int i = 0; i < kKeys; ++i) {
    RValue v = Real(i);
    m.Set(&keys[i], &v, nullptr);
  }
  double sum = 0;
  for (auto _ : state)
    for (int i = 0; i < kKeys; ++i) sum += m.Find(&keys[i])->value.val;
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * kKeys);
}

// The same finds in a shuffled order: keys made one after another no longer help the cache.
void BM_DsMapFindDirectShuffled(benchmark::State& state) {
  bool strings = state.range(0) != 0;
  auto& keys = Keys(strings);
  CDS_Map m;
  for (int i = 0; i < kKeys; ++i) {
    RValue v = Real(i);
    m.Set(&keys[i], &v, nullptr);
  }
  std::vector<const RValue*> order(kKeys);
  for (int i = 0; i < kKeys; ++i) order[i] = &keys[i];
  std::mt19937 random(21);
  std::shuffle(order.begin(), order.end(), random);
  double sum = 0;
  for (auto _ : state)
    for (int i = 0; i < kKeys; ++i) sum += m.Find(order[i])->value.val;
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * kKeys);
}

void BM_DsMapSetDirect(benchmark::State& state) {
  bool strings = state.range(0) != 0;
  auto& keys = Keys(strings);
  for (auto _ : state) {
    auto* m = new CDS_Map();
    for (int i = 0; i < kKeys; ++i) {
      RValue v = Real(i);
      m->Set(&keys[i], &v, nullptr);
    }
    state.PauseTiming();
    delete m;
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
}

void BM_DsListAddGet(benchmark::State& state) {
  B();  // the builtins are registered (this bench may run alone)
  int listCreate = -1, listDestroy = -1;
  Function_Find("ds_list_create", &listCreate);
  Function_Find("ds_list_destroy", &listDestroy);
  // The indices as a compiled caller holds them (not looked up again in each call).
  const int add = B().listAdd, get = B().listGet;
  double sum = 0;
  for (auto _ : state) {
    RValue l = Call(listCreate, {});
    for (int i = 0; i < kKeys; ++i) {
      RValue v = Real(i);
      Call(add, {&l, &v});
    }
    for (int i = 0; i < kKeys; ++i) {
      RValue p = Real(i);
      sum += Call(get, {&l, &p}).val;
    }
    state.PauseTiming();
    Call(listDestroy, {&l});
    state.ResumeTiming();
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * kKeys * 2);
}

// The same loops on the class directly: what the builtin-table path adds per call.
void BM_DsListAddGetDirect(benchmark::State& state) {
  double sum = 0;
  for (auto _ : state) {
    CDS_List l;
    for (int i = 0; i < kKeys; ++i) {
      RValue v = Real(i);
      l.Add(&v);
    }
    for (int i = 0; i < kKeys; ++i) sum += l.GetItem(i)->val;
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * kKeys * 2);
}

// Lua: the same loops on one table; the keys are made before the timed part.
lua_State* Lua() {
  static lua_State* L = [] {
    lua_State* s = luaL_newstate();
    luaL_openlibs(s);
    luaL_dostring(s,
                  "N = 1000000\n"
                  "skeys = {} for i = 0, N - 1 do skeys[i + 1] = 'k' .. i end\n"
                  "rkeys = {} for i = 0, N - 1 do rkeys[i + 1] = i * 0.5 + 0.25 end\n"
                  "function set(keys) local t = {} for i = 1, N do t[keys[i]] = i - 1 end return t end\n"
                  "function find(t, keys) local s = 0 for i = 1, N do s = s + t[keys[i]] end return s end\n"
                  "function list() local t = {} for i = 1, N do t[#t + 1] = i - 1 end\n"
                  "  local s = 0 for i = 1, N do s = s + t[i] end return s end\n");
    return s;
  }();
  return L;
}

void BM_LuaTableSet(benchmark::State& state) {
  lua_State* L = Lua();
  const char* keys = state.range(0) ? "skeys" : "rkeys";
  for (auto _ : state) {
    lua_getglobal(L, "set");
    lua_getglobal(L, keys);
    lua_call(L, 1, 1);
    state.PauseTiming();
    lua_pop(L, 1);
    lua_gc(L, LUA_GCCOLLECT);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
}

void BM_LuaTableFind(benchmark::State& state) {
  lua_State* L = Lua();
  const char* keys = state.range(0) ? "skeys" : "rkeys";
  lua_getglobal(L, "set");
  lua_getglobal(L, keys);
  lua_call(L, 1, 1);
  int table = lua_gettop(L);
  for (auto _ : state) {
    lua_getglobal(L, "find");
    lua_pushvalue(L, table);
    lua_getglobal(L, keys);
    lua_call(L, 2, 1);
    lua_pop(L, 1);
  }
  lua_pop(L, 1);
  state.SetItemsProcessed(state.iterations() * kKeys);
}

void BM_LuaListAddGet(benchmark::State& state) {
  lua_State* L = Lua();
  for (auto _ : state) {
    lua_getglobal(L, "list");
    lua_call(L, 0, 1);
    lua_pop(L, 1);
  }
  state.SetItemsProcessed(state.iterations() * kKeys * 2);
}

// ---- buffers ------------------------------------------------------------------------------
constexpr int64_t kBufferBytes = int64_t(64) << 20;

void BM_BufferWrite(benchmark::State& state) {
  B();
  int type = int(state.range(0));
  int64_t n = kBufferBytes / Buffer_TypeSize(type);
  IBuffer b(kBufferBytes, BUFFER_FIXED, 1);
  std::memset(b.m_data, 0, size_t(kBufferBytes));  // pages touched before timing (steady state)
  RValue v = Real(7);
  for (auto _ : state) {
    b.Seek(0, 0);
    for (int64_t i = 0; i < n; ++i) b.Write(type, &v);
  }
  state.SetBytesProcessed(state.iterations() * kBufferBytes);
}

void BM_BufferRead(benchmark::State& state) {
  int type = int(state.range(0));
  int64_t n = kBufferBytes / Buffer_TypeSize(type);
  IBuffer b(kBufferBytes, BUFFER_FIXED, 1);
  std::memset(b.m_data, 0, size_t(kBufferBytes));  // pages touched before timing (steady state)
  RValue out = Real(0);
  // The values are folded into an integer: a floating-point sum would be one long chain of
  // dependent adds through memory (the compiler keeps doubles in memory across the read's
  // out-of-line fallback call), which costs more than the read it is meant to keep alive.
  uint64_t fold = 0;
  for (auto _ : state) {
    b.Seek(0, 0);
    for (int64_t i = 0; i < n; ++i) {
      b.Read(type, &out);
      fold ^= static_cast<uint64_t>(out.v64) + out.kind;
    }
  }
  benchmark::DoNotOptimize(fold);
  state.SetBytesProcessed(state.iterations() * kBufferBytes);
}

void BM_Memcpy(benchmark::State& state) {
  std::vector<uint8_t> a(static_cast<size_t>(kBufferBytes), 1), c(static_cast<size_t>(kBufferBytes));
  for (auto _ : state) {
    std::memcpy(c.data(), a.data(), a.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kBufferBytes);
}

}  // namespace

BENCHMARK(BM_DsMapSet)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LuaTableSet)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DsMapFind)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LuaTableFind)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DsMapSetDirect)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DsMapFindDirect)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DsMapFindDirectShuffled)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DsListAddGet)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DsListAddGetDirect)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LuaListAddGet)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BufferWrite)->Arg(BUFFER_U8)->Arg(BUFFER_F32)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BufferRead)->Arg(BUFFER_U8)->Arg(BUFFER_F32)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_MAIN();
