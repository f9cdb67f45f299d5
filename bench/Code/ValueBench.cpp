// Value operations in the loops compiled game code runs, beside the same loops in Lua 5.4
// (the same operation count per iteration, the Lua chunk compiled once beforehand). After
// the table, a summary gives each operation's ratio with and without the loops' own cost.
#include <benchmark/benchmark.h>

#include <lua.hpp>

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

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

// A stand-in for the running function's self: arrays made or written in the frame are owned
// by it, as in compiled events. Only its address is used.
alignas(64) unsigned char s_selfStorage[64];
KvObjectBase* FrameSelf() { return reinterpret_cast<KvObjectBase*>(s_selfStorage); }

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
// A running total over kv::Value locals, as compiled game code keeps one; with a frame, inside
// a compiled event's frame.
template <class Op>
void RunningTotal(benchmark::State& state, bool inFrame, Op op) {
  double step = 1.5;
  benchmark::DoNotOptimize(step);
  for (auto _ : state) {
    std::optional<kv::Event> frame;
    if (inFrame) frame.emplace("bench_running_total", FrameSelf(), FrameSelf());
    double start = 0;
    benchmark::DoNotOptimize(start);
    kv::Value x = step;
    kv::Value acc = start;
    for (int i = 0; i < kOps; ++i) op(acc, x);
    double total = acc.val;
    uint32_t kind = acc.kind;
    benchmark::DoNotOptimize(total);
    benchmark::DoNotOptimize(kind);
  }
  state.SetItemsProcessed(state.iterations() * kOps);
}
void BM_Value_RealAddGameCode(benchmark::State& state) {
  RunningTotal(state, false, [](kv::Value& acc, const kv::Value& x) { acc += x; });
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
  RunningTotal(state, false, [](kv::Value& acc, const kv::Value& x) { acc = acc + x; });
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

// ---- per-operation figures -----------------------------------------------------------------
// Each pair below has a loop twin that does everything but the operation (the counter, the
// index arithmetic, the loads the operation's operands need), on both sides. The summary
// after the run gives each ratio both ways: whole loops, and with each side's loop cost taken
// out (Lua's `for` and our `for` cost very different amounts, so whole-loop ratios mostly
// compare the loops).

// Keeps a value live in a register without a memory access or an instruction of its own.
template <class T>
inline void Keep(T v) {
  asm volatile("" : : "r"(v));
}
inline void KeepReal(double v) { asm volatile("" : : "x"(v)); }


RValue MakeArray1024() {
  RValue arr;
  RValue_InitUnset(&arr);
  for (int i = 0; i < 1024; ++i) {
    RValue v = Real(i);
    RValue_Assign(Array_GetElementForWrite(&arr, i), &v);
  }
  return arr;
}

void BM_Loop_Value_Counter(benchmark::State& state) {
  for (auto _ : state) {
    for (int i = 0; i < kOps; ++i) Keep(i);
  }
  state.SetItemsProcessed(state.iterations() * kOps);
}
void BM_Loop_Lua_Counter(benchmark::State& state) { RunLua(state, "local acc, x = 0.0, 1.5", ""); }

// acc = acc + x and acc += x, as compiled game code writes them, inside a compiled frame.
void BM_Op_Value_AssignSum(benchmark::State& state) {
  RunningTotal(state, true, [](kv::Value& acc, const kv::Value& x) { acc = acc + x; });
}
void BM_Op_Value_AddAssign(benchmark::State& state) {
  RunningTotal(state, true, [](kv::Value& acc, const kv::Value& x) { acc += x; });
}
void BM_Op_Lua_AddAssign(benchmark::State& state) { RunLua(state, "local acc, x = 0.0, 1.5", "acc = acc + x"); }

// a[j] += x over 1024 elements, in a compiled frame that owns the array.
void BM_Op_Value_ElementAddAssign(benchmark::State& state) {
  RValue x = Real(1.5);
  RValue arr;
  {
    kv::Event ctx("bench_element_setup", FrameSelf(), FrameSelf());
    arr = MakeArray1024();
  }
  for (auto _ : state) {
    kv::Event ctx("bench_element_add", FrameSelf(), FrameSelf());
    for (int i = 0; i < kOps; ++i) RValue_AddAssign(Array_GetElementForWrite(&arr, i & 1023), &x);
    benchmark::ClobberMemory();
  }
  RValue_FreeIfRef(&arr);
  state.SetItemsProcessed(state.iterations() * kOps);
}
void BM_Loop_Value_ElementAddAssign(benchmark::State& state) {
  RValue arr = MakeArray1024();
  for (auto _ : state) {
    for (int i = 0; i < kOps; ++i) Keep(&arr.pArray->m_Array[i & 1023]);
  }
  RValue_FreeIfRef(&arr);
  state.SetItemsProcessed(state.iterations() * kOps);
}
void BM_Op_Lua_ElementAddAssign(benchmark::State& state) {
  RunLua(state, "local t, x = {}, 1.5 for i = 1, 1024 do t[i] = i - 1 end", "local j = (i & 1023) + 1 t[j] = t[j] + x");
}
void BM_Loop_Lua_ElementAddAssign(benchmark::State& state) {
  RunLua(state, "local t, x = {}, 1.5 for i = 1, 1024 do t[i] = i - 1 end", "local j = (i & 1023) + 1");
}

// a[k] = a[j]: one element copied to another, in a compiled frame that owns the array.
void BM_Op_Value_ElementCopy(benchmark::State& state) {
  RValue arr;
  {
    kv::Event ctx("bench_copy_setup", FrameSelf(), FrameSelf());
    arr = MakeArray1024();
  }
  for (auto _ : state) {
    kv::Event ctx("bench_element_copy", FrameSelf(), FrameSelf());
    for (int i = 0; i < kOps; ++i)
      RValue_Assign(Array_GetElementForWrite(&arr, (i + 1) & 1023), RValue_GetArrayElement(&arr, i & 1023));
    benchmark::ClobberMemory();
  }
  RValue_FreeIfRef(&arr);
  state.SetItemsProcessed(state.iterations() * kOps);
}
void BM_Loop_Value_ElementCopy(benchmark::State& state) {
  RValue arr = MakeArray1024();
  for (auto _ : state) {
    for (int i = 0; i < kOps; ++i) {
      Keep(&arr.pArray->m_Array[i & 1023]);
      Keep(&arr.pArray->m_Array[(i + 1) & 1023]);
    }
  }
  RValue_FreeIfRef(&arr);
  state.SetItemsProcessed(state.iterations() * kOps);
}
void BM_Op_Lua_ElementCopy(benchmark::State& state) {
  RunLua(state, "local t = {} for i = 1, 1024 do t[i] = i - 1 end", "t[((i + 1) & 1023) + 1] = t[(i & 1023) + 1]");
}
void BM_Loop_Lua_ElementCopy(benchmark::State& state) {
  RunLua(state, "local t = {} for i = 1, 1024 do t[i] = i - 1 end", "local k, j = ((i + 1) & 1023) + 1, (i & 1023) + 1");
}

// if a < b then c += 1, with kv::Value locals in a compiled frame.
void BM_Op_Value_CompareInFrame(benchmark::State& state) {
  for (auto _ : state) {
    kv::Event ctx("bench_compare", FrameSelf(), FrameSelf());
    kv::Value b = 512.5;
    kv::Value one = 1.0;
    kv::Value c = 0.0;
    for (int i = 0; i < kOps; ++i) {
      kv::Value a = static_cast<double>(i & 1023);
      if (a < b) c += one;
    }
    double total = c.val;
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(state.iterations() * kOps);
}
void BM_Loop_Value_CompareInFrame(benchmark::State& state) {
  for (auto _ : state) {
    for (int i = 0; i < kOps; ++i) KeepReal(static_cast<double>(i & 1023));
  }
  state.SetItemsProcessed(state.iterations() * kOps);
}
void BM_Op_Lua_CompareInFrame(benchmark::State& state) {
  RunLua(state, "local b, c = 512.5, 0.0", "local a = (i & 1023) + 0.0 if a < b then c = c + 1 end");
}
void BM_Loop_Lua_CompareInFrame(benchmark::State& state) {
  RunLua(state, "local b, c = 512.5, 0.0", "local a = (i & 1023) + 0.0");
}

// t = a + b on two strings (a new string each time, the old one released).
void BM_Op_Value_StringConcat(benchmark::State& state) { BM_Value_StringConcat(state); }
void BM_Loop_Value_StringConcat(benchmark::State& state) {
  RValue t;
  RValue_InitUnset(&t);
  for (auto _ : state) {
    for (int i = 0; i < kOps; ++i) {
      RValue_FreeIfRef(&t);
      benchmark::DoNotOptimize(t);
    }
  }
  state.SetItemsProcessed(state.iterations() * kOps);
}
// The same statement as compiled game code writes it: t = a + b over kv::Value locals in a
// compiled frame, where t holds the last result (its text is rewritten when t is its only
// holder). Its loop twin keeps t as a live string value.
void BM_Op_Value_StringAssignSum(benchmark::State& state) {
  kv::Value a = "hello ", b = "world", t;
  for (auto _ : state) {
    kv::Event ctx("bench_string_sum", FrameSelf(), FrameSelf());
    for (int i = 0; i < kOps; ++i) {
      t = a + b;
      benchmark::DoNotOptimize(t);
    }
  }
  state.SetItemsProcessed(state.iterations() * kOps);
}
void BM_Loop_Value_StringAssignSum(benchmark::State& state) {
  kv::Value t = "hello world";
  for (auto _ : state) {
    for (int i = 0; i < kOps; ++i) benchmark::DoNotOptimize(t);
  }
  state.SetItemsProcessed(state.iterations() * kOps);
}
void BM_Op_Lua_StringConcat(benchmark::State& state) { BM_Lua_StringConcat(state); }
void BM_Loop_Lua_StringConcat(benchmark::State& state) {
  RunLua(state, "local a, b, t = 'hello ', 'world', nil", "t = a");
}

// Collects every repetition of the per-operation runs and prints, after the console's own
// table, both ratios from the minimum and from the median of the repetitions (run with
// --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true for the figures).
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // With --benchmark_report_aggregates_only only the aggregates arrive: the median then
    // comes from its aggregate and there is no minimum.
    for (const Run& r : runs) {
      if (r.run_type == Run::RT_Iteration && r.iterations > 0)
        m_nsPerOp[r.run_name.function_name].push_back(r.GetAdjustedCPUTime() * 1e6 / kOps);  // ms per iteration
      else if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")
        m_medianNsPerOp[r.run_name.function_name] = r.GetAdjustedCPUTime() * 1e6 / kOps;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    struct Pair {
      const char* what;
      const char* ours;
      const char* oursLoop;
      const char* lua;
      const char* luaLoop;
    } pairs[] = {
        {"acc += x", "BM_Op_Value_AddAssign", "BM_Loop_Value_Counter", "BM_Op_Lua_AddAssign", "BM_Loop_Lua_Counter"},
        {"acc = acc + x", "BM_Op_Value_AssignSum", "BM_Loop_Value_Counter", "BM_Op_Lua_AddAssign", "BM_Loop_Lua_Counter"},
        {"a[j] += x", "BM_Op_Value_ElementAddAssign", "BM_Loop_Value_ElementAddAssign", "BM_Op_Lua_ElementAddAssign",
         "BM_Loop_Lua_ElementAddAssign"},
        {"a[k] = a[j]", "BM_Op_Value_ElementCopy", "BM_Loop_Value_ElementCopy", "BM_Op_Lua_ElementCopy",
         "BM_Loop_Lua_ElementCopy"},
        {"if a < b", "BM_Op_Value_CompareInFrame", "BM_Loop_Value_CompareInFrame", "BM_Op_Lua_CompareInFrame",
         "BM_Loop_Lua_CompareInFrame"},
        {"t = a + b (strings)", "BM_Op_Value_StringAssignSum", "BM_Loop_Value_StringAssignSum",
         "BM_Op_Lua_StringConcat", "BM_Loop_Lua_StringConcat"},
        {"  RValue_Add, released", "BM_Op_Value_StringConcat", "BM_Loop_Value_StringConcat", "BM_Op_Lua_StringConcat",
         "BM_Loop_Lua_StringConcat"},
    };
    for (int median = 0; median < 2; ++median) {
      m_median = median != 0;
      if (!m_median && m_nsPerOp.empty()) continue;
      std::printf("\n%s of the repetitions, ns per operation:\n", median ? "median" : "minimum");
      std::printf("%-22s %9s %9s %9s %9s %12s %12s\n", "", "ours", "our loop", "Lua", "Lua loop", "whole loops",
                  "op only");
      for (const Pair& p : pairs) {
        if (!Have(p.ours) || !Have(p.oursLoop) || !Have(p.lua) || !Have(p.luaLoop)) continue;
        double ours = Pick(p.ours, median), ourLoop = Pick(p.oursLoop, median);
        double lua = Pick(p.lua, median), luaLoop = Pick(p.luaLoop, median);
        double oursOp = std::max(ours - ourLoop, 0.01), luaOp = std::max(lua - luaLoop, 0.01);
        std::printf("%-22s %9.3f %9.3f %9.3f %9.3f %11.2fx %11.2fx\n", p.what, ours, ourLoop, lua, luaLoop,
                    lua / ours, luaOp / oursOp);
      }
      if (Have("BM_Op_Value_AssignSum") && Have("BM_Op_Value_AddAssign") && Have("BM_Loop_Value_Counter")) {
        double loop = Pick("BM_Loop_Value_Counter", median);
        std::printf("acc = acc + x over acc += x: %.2fx whole loops, %.2fx op only\n",
                    Pick("BM_Op_Value_AssignSum", median) / Pick("BM_Op_Value_AddAssign", median),
                    std::max(Pick("BM_Op_Value_AssignSum", median) - loop, 0.01) /
                        std::max(Pick("BM_Op_Value_AddAssign", median) - loop, 0.01));
      }
    }
    std::fflush(stdout);
  }

 private:
  bool Have(const char* name) {
    return m_nsPerOp.count(name) != 0 || (m_median && m_medianNsPerOp.count(name) != 0);
  }
  double Pick(const char* name, bool median) {
    if (m_nsPerOp.count(name) == 0) return m_medianNsPerOp[name];
    std::vector<double> v = m_nsPerOp[name];
    std::sort(v.begin(), v.end());
    return median ? v[v.size() / 2] : v.front();
  }
  std::map<std::string, std::vector<double>> m_nsPerOp;
  std::map<std::string, double> m_medianNsPerOp;
  bool m_median = false;
};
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
BENCHMARK(BM_Loop_Value_Counter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Loop_Lua_Counter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Op_Value_AddAssign)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Op_Value_AssignSum)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Op_Lua_AddAssign)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Op_Value_ElementAddAssign)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Loop_Value_ElementAddAssign)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Op_Lua_ElementAddAssign)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Loop_Lua_ElementAddAssign)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Op_Value_ElementCopy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Loop_Value_ElementCopy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Op_Lua_ElementCopy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Loop_Lua_ElementCopy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Op_Value_CompareInFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Loop_Value_CompareInFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Op_Lua_CompareInFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Loop_Lua_CompareInFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Op_Value_StringConcat)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Loop_Value_StringConcat)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Op_Value_StringAssignSum)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Loop_Value_StringAssignSum)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Op_Lua_StringConcat)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Loop_Lua_StringConcat)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  MemoryManager::Init();  // the pools, as the running game has them
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
