// String searching, replacing and splitting on a 1 MB text and sorting 1M reals through the
// builtin table, beside the same work in Lua 5.4 (string.find plain, string.gsub, gmatch,
// table.sort) on the same data in the same run.
#include <benchmark/benchmark.h>

#include <lua.hpp>

#include <string>
#include <vector>

#include "Files/Code/Array.h"
#include "Files/Code/Function_Table.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RefString.h"
#include "Files/Function/Function_Math.h"
#include "Platform/Random.h"

namespace {

// 1 MB of words separated by commas (100,000 pieces), the needle only at the very end.
const std::string& Text() {
  static std::string text = [] {
    std::string t;
    uint32_t x = 12345;
    for (int i = 0; i < 100000; ++i) {
      if (i) t += ',';
      for (int k = 0; k < 9; ++k) {
        // A fixed seed gives the same text in every run. The letter comes from the bits above 16,
        // since the low bits of such a generator repeat quickly, and % 20 keeps it within 'a' to
        // 't'.
        x = x * 1103515245u + 12345u;
        t += static_cast<char>('a' + (x >> 16) % 20);
      }
    }
    // 100,000 words of 9 letters and 99,999 commas make 999,999 bytes, so 48,577 'q' bytes are
    // added to reach 1,048,576. The needle is in capitals, so nothing before it can match.
    t.resize(1 << 20, 'q');
    t += "NEEDLE";
    return t;
  }();
  return text;
}

// Both sorting benchmarks start from this one unsorted sequence. They sort copies, because sorting
// it in place would give later passes data already in order.
std::vector<double>& Reals() {
  static std::vector<double> v = [] {
    std::vector<double> r(1000000);
    Random_SetSeed(7);
    for (double& d : r) d = Random_Real(1e6);
    return r;
  }();
  return v;
}

// Registers the builtins on the first call only, then looks the name up; i stays -1 unless
// Function_Find sets it.
int Index(const char* name) {
  static bool registered = false;
  if (!registered) {
    Function_Math_Init();
    registered = true;
  }
  int i = -1;
  Function_Find(name, &i);
  return i;
}

// Owns the argument values of one builtin call and frees them at scope end, so one set serves all
// passes of a benchmark.
struct Args {
  std::vector<RValue> values;
  ~Args() {
    for (RValue& v : values) RValue_FreeAny(&v);
  }
  void Text(const std::string& s) {
    RValue v;
    RValue_InitString(&v, s.c_str());
    values.push_back(v);
  }
  void Real(double d) {
    RValue v;
    RValue_InitUnset(&v);
    RValue_SetReal(&v, d);
    values.push_back(v);
  }
  double Call(int index) {
    // The pointers are collected at call time, not while arguments are added, because push_back
    // may move the values.
    std::vector<RValue*> p;
    for (RValue& v : values) p.push_back(&v);
    RValue r;
    RValue_InitUnset(&r);
    Function_CallBuiltin(nullptr, nullptr, &r, static_cast<int>(p.size()), index, p.data());
    // Reduces the result to one number, an array's length, a string's size or the real itself,
    // before r is freed, so the caller has something to keep the call from being optimised away.
    double out = RValue_Kind(&r) == VALUE_ARRAY ? r.pArray->m_length : RValue_Kind(&r) == VALUE_STRING ? r.pRefString->Size() : r.val;
    RValue_FreeAny(&r);
    return out;
  }
};

void BM_StringPos(benchmark::State& state) {
  Args a;
  a.Text("NEEDLE");
  a.Text(Text());
  int f = Index("string_pos");
  for (auto _ : state) benchmark::DoNotOptimize(a.Call(f));
}
void BM_StringReplaceAll(benchmark::State& state) {
  Args a;
  a.Text(Text());
  a.Text("ab");
  a.Text("XYZ");
  int f = Index("string_replace_all");
  for (auto _ : state) benchmark::DoNotOptimize(a.Call(f));
}
void BM_StringSplit(benchmark::State& state) {
  Args a;
  a.Text(Text());
  a.Text(",");
  int f = Index("string_split");
  for (auto _ : state) benchmark::DoNotOptimize(a.Call(f));
}
void BM_ArraySort(benchmark::State& state) {
  int f = Index("array_sort");
  for (auto _ : state) {
    // The array is sorted in place, so each pass needs a fresh unsorted one; building and freeing
    // it stay outside the timing.
    state.PauseTiming();
    RefDynamicArrayOfRValue* arr = Array_CreateSized(static_cast<int32_t>(Reals().size()));
    for (size_t i = 0; i < Reals().size(); ++i) arr->m_Array[i].val = Reals()[i];
    RValue av, flag, r;
    RValue_InitArray(&av, arr);
    RValue_InitUnset(&flag);
    RValue_SetBool(&flag, true);
    RValue_InitUnset(&r);
    RValue* p[] = {&av, &flag};
    state.ResumeTiming();
    Function_CallBuiltin(nullptr, nullptr, &r, 2, f, p);
    state.PauseTiming();
    RValue_FreeAny(&av);
    state.ResumeTiming();
  }
}

// Lua: the text and the reals are globals made once; each iteration runs `body`.
void RunLua(benchmark::State& state, const char* body, bool reals, bool setupPerIteration = false) {
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  lua_pushlstring(L, Text().data(), Text().size());
  lua_setglobal(L, "text");
  if (reals) {
    lua_createtable(L, static_cast<int>(Reals().size()), 0);
    for (size_t i = 0; i < Reals().size(); ++i) {
      lua_pushnumber(L, Reals()[i]);
      // The number is on top of the stack and the table below it, hence -2. lua_rawseti pops the
      // number; Lua indices start at 1.
      lua_rawseti(L, -2, static_cast<lua_Integer>(i + 1));
    }
    lua_setglobal(L, "reals");
  }
  if (luaL_loadstring(L, body) != LUA_OK) {
    state.SkipWithError(lua_tostring(L, -1));
    lua_close(L);
    return;
  }
  // The chunk is compiled once and kept in the registry, because lua_pcall consumes the function
  // it runs and each pass must push it again.
  int fn = luaL_ref(L, LUA_REGISTRYINDEX);
  int copy = LUA_NOREF;
  if (setupPerIteration) {
    // Copies reals into a new global table, work, so that table.sort never meets its own earlier
    // output.
    luaL_loadstring(L, "local t = {} for i = 1, #reals do t[i] = reals[i] end work = t");
    copy = luaL_ref(L, LUA_REGISTRYINDEX);
  }
  for (auto _ : state) {
    if (setupPerIteration) {
      state.PauseTiming();
      lua_rawgeti(L, LUA_REGISTRYINDEX, copy);
      lua_pcall(L, 0, 0, 0);
      state.ResumeTiming();
    }
    lua_rawgeti(L, LUA_REGISTRYINDEX, fn);
    if (lua_pcall(L, 0, 1, 0) != LUA_OK) {
      state.SkipWithError(lua_tostring(L, -1));
      break;
    }
    lua_pop(L, 1);
  }
  lua_close(L);
}

void BM_Lua_StringFindPlain(benchmark::State& state) { RunLua(state, "return string.find(text, 'NEEDLE', 1, true)", false); }
// The outer parentheses keep the new string and drop gsub's second result, the number of
// replacements.
void BM_Lua_StringGsub(benchmark::State& state) { RunLua(state, "return (string.gsub(text, 'ab', 'XYZ'))", false); }
void BM_Lua_Gmatch(benchmark::State& state) {
  // In Lua 5.4 gmatch gives no empty match where the previous one ended, so "ab,cd" yields two
  // pieces and not extra empty ones.
  RunLua(state, "local t, n = {}, 0 for piece in string.gmatch(text, '([^,]*)') do n = n + 1 t[n] = piece end return n",
         false);
}
void BM_Lua_TableSort(benchmark::State& state) { RunLua(state, "table.sort(work) return #work", true, true); }

}  // namespace

BENCHMARK(BM_StringPos)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Lua_StringFindPlain)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StringReplaceAll)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Lua_StringGsub)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StringSplit)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Lua_Gmatch)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ArraySort)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lua_TableSort)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
