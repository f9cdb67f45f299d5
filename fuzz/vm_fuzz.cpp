// libFuzzer target: the bytecode interpreter on any code words that pass the loader's
// checks, in the fast loop or under an attached debugger (pauses and steps), with helper
// scripts to call. Endless loops end through the message pump (fast loop) or the debugger
// tick (debugger loop), which also run a full collection on their first call; runaway
// recursion through the stack-overflow hook.
//
// Seeds: run once with VM_FUZZ_SEEDS=<dir> to write the assembled seed programs there.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Base/Debug_State.h"
#include "Files/Code/Code_Compiled.h"
#include "Files/Code/Exception.h"
#include "Files/Code/Function_Table.h"
#include "Files/Code/GC.h"
#include "Files/Code/VM/VM.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "Files/Variable/Variable_Names.h"
#include "tests/support/TestGame.h"
#include "tools/bytecode/Assembler.h"
#include "tools/bytecode/CodeEntries.h"

namespace {

struct Budget {};  // thrown when a run has used its share of branches or ticks

constexpr int kFuzzBase = 64;          // code index of the code under test
constexpr int kScriptBase = 7000;      // script index of the code under test

// Helper scripts (script ids 107001..) and the seeds, as assembly.
const char* kHelpers = R"(
.code helper_ret 1
  push.v argument[0]
  ret.v
.code helper_throw 1
  push.v argument[0]
  call.i @@throw@@ 1
  ret.v
.code helper_with 0
  push.i -3
  pushenv over
body:
  push.d 1
  conv.d.v
  pop.v.v self.hp
over:
  popenv body
  exit.i
)";

const char* kSeeds[] = {
    "push.d 1.5\npush.s \"2.7\"\nadd.s.d\nret.d",
    "push.i 3\npush.s \"ab\"\nmul.s.i\nret.s",
    "push.d 0\nconv.d.v\npop.v.v local.i\ntop:\npush.v local.i\npush.d 50\nset.d.v lt\nbf done\npush.v local.i\n"
    "push.d 1\nadd.d.v\npop.v.v local.i\nb top\ndone:\npush.v local.i\nret.v",
    "push.d 4\nconv.d.v\ncall.i 107001 1\npush.d 2\nconv.d.v\ncall.i 107001 1\nadd.v.v\nret.v",
    "push.s \"x\"\nconv.s.v\ncall.i 107002 1\nret.v",
    "call.i 107003 0\npopz.v\nexit.i",
    "push.d 0\nconv.d.v\npush.i 1\npop.v.v local.g[]\npush.d 7\nconv.d.v\npush.v local.g\npush.i 1\npushac\npush.i 2\n"
    "popaf\npush.v local.g\npush.i 1\npushaf\npush.i 2\npushaf\nret.v",
    "push.s \"0x1F\"\nconv.s.v\nconv.v.v num\nret.v",
    "push.i 32000\nchkindex\nret.i",
    "push.v argument[0]\npush.v stack.x\nret.v",
    "push.d 1\nconv.d.v\npush.s \"k\"\nconv.s.v\npush.d 5\nconv.d.v\npop.v.v container.x\nexit.i",
    "push.d -8\npush.d 1\nshr.d.d 1 zf\nret.v",
    "push.i 2\npush.v self.list[+]\npopz.v\npush.v self.list\nret.v",
    "push.d nan\npush.d 1\nset.d.d ne\nconv.b.v\nret.v",
    "push.s \"q\"\nconv.s.v\ndup.v 0\nadd.v.v\nret.v",
    "break\npush.d 1\nret.d",
};

struct Fixture {
  kvbytecode::AsmProgram helpers;
  std::vector<const char*> strings;
  std::vector<CCode*> codes;  // helpers; the code under test is made per input
  TestInstance* self = nullptr;
  int pumps = 0;
  int ticks = 0;
  int32_t stepMode = -1;
};
Fixture* s_fx = nullptr;

kvbytecode::AsmResolver Resolver() {
  kvbytecode::AsmResolver r;
  r.function = [](const std::string& name) -> int32_t {
    int index;
    return Function_Find(name.c_str(), &index) ? index : -1;
  };
  r.variable = [](const std::string& name, int32_t scope) -> int32_t {
    int b = Variable_BuiltIn_Find(name.c_str());
    if (scope == -6 || b >= 0) return b;
    return Variable_Global_Register(name.c_str());
  };
  return r;
}

std::vector<uint32_t> AssembleSeed(const char* body) {
  kvbytecode::AsmProgram p;
  std::string error;
  kvbytecode::AsmResolver r = Resolver();
  if (!kvbytecode::Assemble(std::string(".code t 1 4\n") + body + "\n", &p, &error, &r)) {
    std::fprintf(stderr, "seed does not assemble: %s\n", error.c_str());
    std::abort();
  }
  return p.codes[0].words;
}

void WriteSeeds(const char* dir) {
  int n = 0;
  for (const char* body : kSeeds) {
    std::vector<uint32_t> words = AssembleSeed(body);
    for (uint8_t mode : {uint8_t(0), uint8_t(3)}) {
      std::string path = std::string(dir) + "/seed" + std::to_string(n++);
      FILE* f = std::fopen(path.c_str(), "wb");
      if (!f) std::abort();
      std::fwrite(&mode, 1, 1, f);
      std::fwrite(words.data(), 4, words.size(), f);
      std::fclose(f);
    }
  }
}

void Setup() {
  TestGame_Start();
  auto* fx = new Fixture;
  s_fx = fx;
  int i;
  if (!Function_Find("@@throw@@", &i)) Function_Add("@@throw@@", F_Throw, 1);
  if (!Function_Find("@@try_hook@@", &i)) {
    Function_Add("@@try_hook@@", F_TryHook, 2);
    Function_Add("@@try_unhook@@", F_TryUnhook, 0);
    Function_Add("@@finish_catch@@", F_FinishCatch, 0);
    Function_Add("@@finish_finally@@", F_FinishFinally, 0);
  }
  Exception_InstallErrorHook();
  Exception_SetScriptsCanCatch(true);
  kvbytecode::AsmResolver r = Resolver();
  std::string error;
  if (!kvbytecode::Assemble(kHelpers, &fx->helpers, &error, &r)) {
    std::fprintf(stderr, "helpers: %s\n", error.c_str());
    std::abort();
  }
  for (const char* t : {"ab", "cd", "2.7", "x", "0x1F", "k", "q", "TRUE", ""}) fx->strings.push_back(t);
  fx->self = TestWorld_Add(kObjCounter);
  TestWorld_Add(kObjCounter);
  TestWorld_Add(kObjOther);
  g_VMStackOverflow = [](const char*) { throw Budget{}; };
  // A collection on the first pump and tick: the running frames must be roots, read safely.
  g_VMPumpMessages = [] {
    if (++s_fx->pumps > 4) throw Budget{};
    if (s_fx->pumps == 1) GC_CollectAll();
  };
  g_FunctionLookup.scriptCode = [](int index) -> CCode* {
    int k = index - kScriptBase;
    return k >= 0 && static_cast<size_t>(k) < s_fx->codes.size() ? s_fx->codes[static_cast<size_t>(k)] : nullptr;
  };
  g_DebuggerHooks.clockMicros = [] {
    static int64_t now = 0;
    return now += 1000000;
  };
  g_DebuggerHooks.tick = [] {
    if (++s_fx->ticks > 4) throw Budget{};
    if (s_fx->ticks == 1) GC_CollectAll();
  };
  g_DebuggerHooks.pausedLoop = [] {
    if (s_fx->stepMode >= 0) VM_BeginStep(s_fx->stepMode);
  };
}

}  // namespace

// Arrays grow to any index the code writes: a huge one fails as out of memory instead of
// taking the machine's memory. Leaks are checked per input (libFuzzer's check), not at exit:
// the fixture's world lives for the whole process.
extern "C" const char* __asan_default_options() {
  return "max_allocation_size_mb=256:allocator_may_return_null=1:leak_check_at_exit=0";
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The fixture's world stays until the process ends: a teardown at exit would run after
  // the thread's own storage (which releasing arrays uses) is gone.
  Setup();
  if (const char* dir = std::getenv("VM_FUZZ_SEEDS")) WriteSeeds(dir);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5 || size > 4096) return 0;
  Fixture& fx = *s_fx;
  const uint8_t mode = data[0];
  std::vector<uint32_t> words((size - 1) / 4);
  std::memcpy(words.data(), data + 1, words.size() * 4);
  const uint32_t bytes = static_cast<uint32_t>(words.size() * 4);
  VM_SetStringTable(fx.strings);
  // The loader refuses what does not pass the checks; only code that would load runs.
  if (!VM_VerifyCode(words.data(), bytes, static_cast<int32_t>(fx.strings.size())).empty()) return 0;

  std::vector<VMCodeEntry> entries(kFuzzBase);
  for (const kvbytecode::AsmCode& c : fx.helpers.codes) entries.push_back(kvbytecode::CodeEntry(c));
  VMCodeEntry t;
  t.name = "fuzzed";
  t.words = words.data();
  t.size = bytes;
  t.locals = 4;
  t.args = mode >> 6;
  t.flags = (mode >> 4) & 3;
  entries.push_back(t);
  VM_SetCodeTable(entries);
  // Script 7000 is the code under test (a call of 107000 recurses), 7001.. the helpers.
  const int helperCount = static_cast<int>(fx.helpers.codes.size());
  fx.codes.push_back(new CCode(kFuzzBase + helperCount, 0));
  for (int i = 0; i < helperCount; ++i) fx.codes.push_back(new CCode(kFuzzBase + i, 0));

  g_DebuggerState = DebuggerState{};
  g_DebuggerState.attached = (mode & 1) != 0;
  g_DebuggerState.tickDuringScripts = true;
  g_DebuggerState.pauseRequested = (mode & 2) != 0;
  fx.stepMode = (mode & 2) ? ((mode >> 2) & 3) - 1 : -1;
  g_VMBadRefsIgnore = (mode & 0x80) != 0;
  fx.pumps = 0;
  fx.ticks = 0;

  RValue result;
  RValue_InitUnset(&result);
  RValue args[3];
  for (RValue& a : args) {
    RValue_InitUnset(&a);
    a.kind = VALUE_REAL;
    a.val = 2;
  }
  TestGameErrorCapture capture;
  try {
    VM_Exec(fx.codes.front(), fx.self, fx.self, &result, nullptr, 3, args);
  } catch (...) {
  }
  RValue_FreeAny(&result);
  for (RValue& a : args) RValue_FreeAny(&a);
  Exception_ResetState();
  for (CCode* c : fx.codes) delete c;
  fx.codes.clear();
  g_DebuggerState = DebuggerState{};
  g_VMBadRefsIgnore = false;
  return 0;
}
