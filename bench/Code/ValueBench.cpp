// Value operations in the loops compiled game code runs, beside the same loops in Lua 5.4
// (the same operation count per iteration, the Lua chunk compiled once beforehand).
#include <benchmark/benchmark.h>

#include <lua.hpp>

#include <cstdio>
#include <string>

#include "Files/Code/Array.h"
#include "Files/Code/Code_Authoring.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RValue_Ops.h"
#include "Files/Code/RefString.h"
#include "Platform/MemoryManager.h"

namespace {
constexpr int kOps = 1 << 20;

RValue Real(double d) {
  RValue v;
  v.val = d;
  v.flags = 0;
  v.kind = VALUE_REAL;
  return v;
}

// Runs a Lua chunk of `body` kOps times per benchmark iteration.
void RunLua(benchmark::State& state, const char* setup, const char* body) {
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  std::string src = std::string("local N = ...\n") + setup + "\nfor i = 1, N do\n" + body + "\nend\nreturn 0";
  if (luaL_loadstring(L, src.c_str()) != LUA_OK) {
    state.SkipWithError(lua_tostring(L, -1));
    lua_close(L);
    return;
  }
  int fn = luaL_ref(L, LUA_REGISTRYINDEX);
  for (auto _ : state) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, fn);
    lua_pushinteger(L, kOps);
    if (lua_pcall(L, 1, 1, 0) != LUA_OK) {
      state.SkipWithError(lua_tostring(L, -1));
      break;
    }
    lua_pop(L, 1);
  }
  state.SetItemsProcessed(state.iterations() * kOps);
  lua_close(L);
}

// ---- real add: acc += x (the compound form compiled code emits), and acc = acc + x ------
// The operands are laundered through DoNotOptimize so nothing is known of them at compile
// time; the sum is consumed through a copy, so that the accumulator itself has no address
// taken (as a compiled local) and may stay in a register.
void BM_Value_RealAdd(benchmark::State& state) {
  double step = 1.5;
  benchmark::DoNotOptimize(step);
  RValue x = Real(step);
  for (auto _ : state) {
    double start = 0;
    benchmark::DoNotOptimize(start);
    RValue acc = Real(start);
    for (int i = 0; i < kOps; ++i) RValue_AddAssign(&acc, &x);
    // Reals do not reassociate, so the chain of adds is computed in full.
    double total = acc.val;
    uint32_t kind = acc.kind;
    benchmark::DoNotOptimize(total);
    benchmark::DoNotOptimize(kind);
  }
  state.SetItemsProcessed(state.iterations() * kOps);
}
void BM_Value_RealAddTwoOperand(benchmark::State& state) {
  double step = 1.5;
  benchmark::DoNotOptimize(step);
  RValue x = Real(step);
  for (auto _ : state) {
    double start = 0;
    benchmark::DoNotOptimize(start);
    RValue acc = Real(start);
    for (int i = 0; i < kOps; ++i) {
      RValue t;
      RValue_Add(&t, &acc, &x);
      RValue_Assign(&acc, &t);
    }
    // Reals do not reassociate, so the chain of adds is computed in full.
    double total = acc.val;
    uint32_t kind = acc.kind;
    benchmark::DoNotOptimize(total);
    benchmark::DoNotOptimize(kind);
  }
  state.SetItemsProcessed(state.iterations() * kOps);
}
// The same sums as compiled game code writes them: kv::Value locals and their operators,
// with a value operand (acc += x) and with a number (acc += 1.5), and acc = acc + x.
void BM_Value_RealAddGameCode(benchmark::State& state) {
  double step = 1.5;
  benchmark::DoNotOptimize(step);
  for (auto _ : state) {
    double start = 0;
    benchmark::DoNotOptimize(start);
    kv::Value x = step;
    kv::Value acc = start;
    for (int i = 0; i < kOps; ++i) acc += x;
    double total = acc.val;
    uint32_t kind = acc.kind;
    benchmark::DoNotOptimize(total);
    benchmark::DoNotOptimize(kind);
  }
  state.SetItemsProcessed(state.iterations() * kOps);
}
void BM_Value_RealAddGameCodeNumber(benchmark::State& state) {
  double step = 1.5;
  benchmark::DoNotOptimize(step);
  for (auto _ : state) {
    double start = 0;
    benchmark::DoNotOptimize(start);
    kv::Value acc = start;
    for (int i = 0; i < kOps; ++i) acc += step;
    double total = acc.val;
    uint32_t kind = acc.kind;
    benchmark::DoNotOptimize(total);
    benchmark::DoNotOptimize(kind);
  }
  state.SetItemsProcessed(state.iterations() * kOps);
}
void BM_Value_RealAddGameCodeTwoOperand(benchmark::State& state) {
  double step = 1.5;
  benchmark::DoNotOptimize(step);
  for (auto _ : state) {
    double start = 0;
    benchmark::DoNotOptimize(start);
    kv::Value x = step;
    kv::Value acc = start;
    for (int i = 0; i < kOps; ++i) acc = acc + x;
    double total = acc.val;
    uint32_t kind = acc.kind;
    benchmark::DoNotOptimize(total);
    benchmark::DoNotOptimize(kind);
  }
  state.SetItemsProcessed(state.iterations() * kOps);
}
void BM_Lua_RealAdd(benchmark::State& state) { RunLua(state, "local acc, x = 0.0, 1.5", "acc = acc + x"); }

// Eight independent sums: the same adds without one long chain through memory, so the
// cost of the operation itself shows rather than the latency of the accumulator.
void BM_Value_RealAdd8(benchmark::State& state) {
  RValue x = Real(1.5);
  for (auto _ : state) {
    RValue acc[8];
    for (auto& a : acc) a = Real(0);
    for (int i = 0; i < kOps; i += 8)
      for (int k = 0; k < 8; ++k) RValue_AddAssign(&acc[k], &x);
    benchmark::DoNotOptimize(acc);
  }
  state.SetItemsProcessed(state.iterations() * kOps);
}
void BM_Lua_RealAdd8(benchmark::State& state) {
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  const char* src =
      "local N = ...\n"
      "local a1, a2, a3, a4, a5, a6, a7, a8, x = 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 1.5\n"
      "for i = 1, N, 8 do\n"
      "  a1 = a1 + x a2 = a2 + x a3 = a3 + x a4 = a4 + x\n"
      "  a5 = a5 + x a6 = a6 + x a7 = a7 + x a8 = a8 + x\n"
      "end\n"
      "return a1 + a8";
  if (luaL_loadstring(L, src) != LUA_OK) {
    state.SkipWithError(lua_tostring(L, -1));
    lua_close(L);
    return;
  }
  int fn = luaL_ref(L, LUA_REGISTRYINDEX);
  for (auto _ : state) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, fn);
    lua_pushinteger(L, kOps);
    lua_pcall(L, 1, 1, 0);
    lua_pop(L, 1);
  }
  state.SetItemsProcessed(state.iterations() * kOps);
  lua_close(L);
}

// ---- string concatenation: t = a + b -------------------------------------------------------
void BM_Value_StringConcat(benchmark::State& state) {
  RValue a, b, t;
  RValue_InitString(&a, "hello ");
  RValue_InitString(&b, "world");
  RValue_InitUnset(&t);
  for (auto _ : state) {
    for (int i = 0; i < kOps; ++i) {
      RValue_FreeIfRef(&t);
      RValue_Add(&t, &a, &b);
      benchmark::DoNotOptimize(t);
    }
  }
  RValue_FreeIfRef(&t);
  RValue_Free(&a);
  RValue_Free(&b);
  state.SetItemsProcessed(state.iterations() * kOps);
}
void BM_Lua_StringConcat(benchmark::State& state) {
  RunLua(state, "local a, b, t = 'hello ', 'world', nil", "t = a .. b");
}

// ---- array element write and read over 1024 elements ---------------------------------------
void BM_Value_ArrayWrite(benchmark::State& state) {
  RValue arr;
  RValue_InitUnset(&arr);
  Array_GetElementForWrite(&arr, 1023);
  for (auto _ : state) {
    for (int i = 0; i < kOps; ++i) {
      RValue v = Real(i);
      RValue_Assign(Array_GetElementForWrite(&arr, i & 1023), &v);
    }
    benchmark::ClobberMemory();
  }
  RValue_FreeIfRef(&arr);
  state.SetItemsProcessed(state.iterations() * kOps);
}
void BM_Lua_ArrayWrite(benchmark::State& state) {
  RunLua(state, "local t = {} for i = 1, 1024 do t[i] = 0 end", "t[(i & 1023) + 1] = i");
}

// One running total over array elements (acc += t[j]): the elements' kinds are not known
// before the loop, so the slow branch stays inside it and the total must still stay in a
// register around it.
void BM_Value_RealAddFromArray(benchmark::State& state) {
  RValue arr;
  RValue_InitUnset(&arr);
  for (int i = 0; i < 1024; ++i) {
    RValue v = Real(i);
    RValue_Assign(Array_GetElementForWrite(&arr, i), &v);
  }
  for (auto _ : state) {
    double start = 0;
    benchmark::DoNotOptimize(start);
    RValue acc = Real(start);
    for (int i = 0; i < kOps; ++i) RValue_AddAssign(&acc, RValue_GetArrayElement(&arr, i & 1023));
    double total = acc.val;
    uint32_t kind = acc.kind;
    benchmark::DoNotOptimize(total);
    benchmark::DoNotOptimize(kind);
  }
  RValue_FreeIfRef(&arr);
  state.SetItemsProcessed(state.iterations() * kOps);
}
void BM_Lua_RealAddFromArray(benchmark::State& state) {
  RunLua(state, "local t, acc = {}, 0.0 for i = 1, 1024 do t[i] = i - 1 end", "acc = acc + t[(i & 1023) + 1]");
}

// Reads summed into four accumulators (one chain would time the accumulator, not the read).
void BM_Value_ArrayRead(benchmark::State& state) {
  RValue arr;
  RValue_InitUnset(&arr);
  for (int i = 0; i < 1024; ++i) {
    RValue v = Real(i);
    RValue_Assign(Array_GetElementForWrite(&arr, i), &v);
  }
  for (auto _ : state) {
    RValue acc[4] = {Real(0), Real(0), Real(0), Real(0)};
    for (int i = 0; i < kOps; i += 4) {
      int j = i & 1023;
      RValue_AddAssign(&acc[0], RValue_GetArrayElement(&arr, j));
      RValue_AddAssign(&acc[1], RValue_GetArrayElement(&arr, j + 1));
      RValue_AddAssign(&acc[2], RValue_GetArrayElement(&arr, j + 2));
      RValue_AddAssign(&acc[3], RValue_GetArrayElement(&arr, j + 3));
    }
    benchmark::DoNotOptimize(acc);
  }
  RValue_FreeIfRef(&arr);
  state.SetItemsProcessed(state.iterations() * kOps);
}
void BM_Lua_ArrayRead(benchmark::State& state) {
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  const char* src =
      "local N = ...\n"
      "local t, a1, a2, a3, a4 = {}, 0.0, 0.0, 0.0, 0.0\n"
      "for i = 1, 1024 do t[i] = i - 1 end\n"
      "for i = 0, N - 1, 4 do\n"
      "  local j = i & 1023\n"
      "  a1 = a1 + t[j + 1] a2 = a2 + t[j + 2] a3 = a3 + t[j + 3] a4 = a4 + t[j + 4]\n"
      "end\n"
      "return a1 + a4";
  if (luaL_loadstring(L, src) != LUA_OK) {
    state.SkipWithError(lua_tostring(L, -1));
    lua_close(L);
    return;
  }
  int fn = luaL_ref(L, LUA_REGISTRYINDEX);
  for (auto _ : state) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, fn);
    lua_pushinteger(L, kOps);
    lua_pcall(L, 1, 1, 0);
    lua_pop(L, 1);
  }
  state.SetItemsProcessed(state.iterations() * kOps);
  lua_close(L);
}

// ---- comparison in a loop: if a < b then c = c + 1 -----------------------------------------
void BM_Value_Compare(benchmark::State& state) {
  RValue b = Real(512.5);
  RValue one = Real(1);
  for (auto _ : state) {
    RValue c = Real(0);
    for (int i = 0; i < kOps; ++i) {
      RValue a = Real(i & 1023);
      if (RValue_Less(&a, &b)) RValue_AddAssign(&c, &one);
    }
    benchmark::DoNotOptimize(c);
  }
  state.SetItemsProcessed(state.iterations() * kOps);
}
void BM_Lua_Compare(benchmark::State& state) {
  RunLua(state, "local b, c = 512.5, 0.0", "local a = (i & 1023) + 0.0 if a < b then c = c + 1 end");
}

// Mixed kinds take the general path: an int32 against a real (single precision rule).
void BM_Value_CompareMixed(benchmark::State& state) {
  RValue b = Real(512.5);
  for (auto _ : state) {
    int c = 0;
    for (int i = 0; i < kOps; ++i) {
      RValue a;
      a.v64 = 0;
      a.v32 = i & 1023;
      a.flags = 0;
      a.kind = VALUE_INT32;
      c += RValue_Compare(&a, &b, g_GMLMathEpsilon, true) < 0;
    }
    benchmark::DoNotOptimize(c);
  }
  state.SetItemsProcessed(state.iterations() * kOps);
}
}  // namespace

BENCHMARK(BM_Value_RealAdd)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Value_RealAddTwoOperand)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Value_RealAddGameCode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Value_RealAddGameCodeNumber)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Value_RealAddGameCodeTwoOperand)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lua_RealAdd)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Value_RealAdd8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lua_RealAdd8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Value_StringConcat)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lua_StringConcat)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Value_ArrayWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lua_ArrayWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Value_RealAddFromArray)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lua_RealAddFromArray)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Value_ArrayRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lua_ArrayRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Value_Compare)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lua_Compare)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Value_CompareMixed)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  MemoryManager::Init();  // the pools, as the running game has them
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
