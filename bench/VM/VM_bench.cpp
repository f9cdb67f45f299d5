// The bytecode interpreter beside Lua 5.4 on the same four programs: a loop summing reals,
// recursive fib(27), a 10,000-piece string built by concatenation, and a 100,000-element
// array filled and summed. Both sides check their result against the known answer.
#include <benchmark/benchmark.h>

#include <lua.hpp>

#include <string>
#include <vector>

#include "Files/Code/Code_Compiled.h"
#include "Files/Code/Function_Table.h"
#include "Files/Code/VM/VM.h"
#include "Files/Variable/Variable_Names.h"
#include "tests/support/TestGame.h"
#include "tools/bytecode/Assembler.h"
#include "tools/bytecode/CodeEntries.h"

namespace {

const char* kProgram = R"(
.code sum 0 2
  push.d 0
  pop.v.d local.s
  push.d 0
  pop.v.d local.i
loop:
  push.v local.i
  push.d 1000000
  set.d.v lt
  bf done
  push.v local.s
  push.v local.i
  add.v.v
  pop.v.v local.s
  push.v local.i
  push.d 1
  add.d.v
  pop.v.v local.i
  b loop
done:
  push.v local.s
  ret.v
.code fib 1
  push.v argument[0]
  push.d 2
  set.d.v lt
  bf rec
  push.v argument[0]
  ret.v
rec:
  push.v argument[0]
  push.d 1
  sub.d.v
  call.i fib 1
  push.v argument[0]
  push.d 2
  sub.d.v
  call.i fib 1
  add.v.v
  ret.v
.code pieces 0 2
  push.s ""
  pop.v.s local.s
  push.d 0
  pop.v.d local.i
loop:
  push.v local.i
  push.d 10000
  set.d.v lt
  bf done
  push.v local.s
  push.s "x"
  add.s.v
  pop.v.v local.s
  push.v local.i
  push.d 1
  add.d.v
  pop.v.v local.i
  b loop
done:
  push.v local.s
  ret.v
.code array 0 3
  push.d 0
  pop.v.d local.i
fill:
  push.v local.i
  push.d 100000
  set.d.v lt
  bf filled
  push.v local.i
  push.v local.i
  conv.v.i
  pop.v.v local.a[]
  push.v local.i
  push.d 1
  add.d.v
  pop.v.v local.i
  b fill
filled:
  push.d 0
  pop.v.d local.s
  push.d 0
  pop.v.d local.i
sum:
  push.v local.i
  push.d 100000
  set.d.v lt
  bf done
  push.v local.s
  push.v local.i
  conv.v.i
  push.v local.a[]
  add.v.v
  pop.v.v local.s
  push.v local.i
  push.d 1
  add.d.v
  pop.v.v local.i
  b sum
done:
  push.v local.s
  ret.v
)";

struct Vm {
  // Must outlive strings, whose pointers lead into the text held by program.strings.
  kvbytecode::AsmProgram program;
  std::vector<const char*> strings;
  std::vector<CCode*> codes;
  Vm() {
    TestGame_Start();
    kvbytecode::AsmResolver r;
    // The number added to kScriptIdBase is the position of fib among the .code blocks, 1, which
    // scriptCode later uses to index codes. Any other name resolves to -1.
    r.function = [](const std::string& name) -> int32_t { return name == "fib" ? kScriptIdBase + 1 : -1; };
    std::string error;
    if (!kvbytecode::Assemble(kProgram, &program, &error, &r)) std::abort();
    for (auto& s : program.strings) strings.push_back(s.c_str());
    VM_SetStringTable(strings);
    std::vector<VMCodeEntry> entries;
    for (auto& c : program.codes) entries.push_back(kvbytecode::CodeEntry(c));
    VM_SetCodeTable(entries);
    // Code indices beyond the test game's compiled ones would be needed in a real archive;
    // here the table holds only bytecode, so each code object takes its own index.
    Code_SetDescriptor(nullptr);
    for (size_t i = 0; i < program.codes.size(); ++i) codes.push_back(new CCode(static_cast<int32_t>(i), 0));
    // The lookup lambda captures nothing and finds the object through this pointer, so a second Vm
    // would redirect it.
    s_vm = this;
    g_FunctionLookup.scriptCode = [](int index) -> CCode* {
      return index >= 0 && static_cast<size_t>(index) < s_vm->codes.size() ? s_vm->codes[index] : nullptr;
    };
  }
  // A negative arg means no argument: the count passed is 0. So Run(1, 27) gives fib its
  // argument[0], and a negative number cannot be handed over.
  double Run(int code, double arg = -1) {
    RValue result;
    RValue_InitUnset(&result);
    RValue a;
    a.val = arg;
    a.flags = 0;
    a.kind = VALUE_REAL;
    VM_Exec(codes[static_cast<size_t>(code)], nullptr, nullptr, &result, nullptr, arg >= 0 ? 1 : 0, &a);
    // A string result counts as its length, so the pieces program yields 10000, like the #s in the
    // Lua version. It has to be read before the result is freed.
    double v = RValue_Kind(&result) == VALUE_STRING ? static_cast<double>(std::strlen(RValue_GetCString(&result)))
                                                     : RValue_ToReal(&result);
    RValue_FreeAny(&result);
    return v;
  }
  static inline Vm* s_vm = nullptr;
};

Vm& TheVm() {
  // Built once on first use, so assembly stays outside the timed loops.
  static Vm vm;
  return vm;
}

// The last two literals have no comma between them and join into the fourth program.
const char* kLua[] = {
    "local s, i = 0, 0 while i < 1000000 do s = s + i i = i + 1 end return s",
    "local function fib(n) if n < 2 then return n end return fib(n - 1) + fib(n - 2) end return fib(27)",
    "local s, i = '', 0 while i < 10000 do s = s .. 'x' i = i + 1 end return #s",
    "local a, i = {}, 0 while i < 100000 do a[i + 1] = i i = i + 1 end "
    "local s = 0 i = 0 while i < 100000 do s = s + a[i + 1] i = i + 1 end return s",
};
// Sums of 0 to n - 1 are n(n - 1)/2: for n = 100000 that is 4999950000. All four values are whole
// and below 2^53, so doubles hold them exactly and != is a fair test.
const double kExpected[] = {499999500000.0, 196418.0, 10000.0, 4999950000.0};

void BM_Bytecode(benchmark::State& state) {
  Vm& vm = TheVm();
  const int which = static_cast<int>(state.range(0));
  double r = 0;
  for (auto _ : state) {
    r = vm.Run(which, which == 1 ? 27 : -1);
    benchmark::DoNotOptimize(r);
  }
  // Compares the last iteration's result, after timing has ended.
  if (r != kExpected[which]) state.SkipWithError("wrong result");
}

void BM_Lua(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  double r = 0;
  for (auto _ : state) {
    // Compiles the source text on every iteration, so the Lua times include parsing, while the
    // bytecode is assembled beforehand.
    if (luaL_dostring(L, kLua[which]) != LUA_OK) {
      state.SkipWithError(lua_tostring(L, -1));
      break;
    }
    r = lua_tonumber(L, -1);
    // Drops the returned value, so the stack does not grow from one iteration to the next.
    lua_pop(L, 1);
  }
  lua_close(L);
  if (r != kExpected[which]) state.SkipWithError("wrong result");
}

// 0 sum of reals, 1 fib(27), 2 string pieces, 3 array fill and sum.
BENCHMARK(BM_Bytecode)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lua)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
