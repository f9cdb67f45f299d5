// The interpreter under an attached debugger: pause requests, stepping into, over and out
// of calls, breakpoints with and without conditions, and ticks inside long scripts.
#include <string>
#include <vector>

#include "Files/Base/Debug_State.h"
#include "Files/Base/VM_Breakpoints.h"
#include "Files/Code/Code_Profile.h"
#include "tests/Files/Code/VM/VmTestSupport.h"

namespace {

// A place where the program paused. Depth counts the running codes: the outermost is 1 and a code
// it calls is 2.
struct Stop {
  std::string code;
  int32_t line;
  int32_t depth;
  bool operator==(const Stop& o) const { return code == o.code && line == o.line && depth == o.depth; }
};
// Lets the test framework print a failed comparison as caller:1@1 instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Stop& s) { return os << s.code << ":" << s.line << "@" << s.depth; }

// The debugger's pause hook leads back into the fixture: it calls Paused, which notes the position
// and starts the next step of the plan. A test sets plan and next, runs a program and compares
// stops.
class VmDebugger : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(TestGame_Start(), 0);
    self = TestWorld_Add(kObjCounter);
    s_test = this;
    VM_ResetBreakpoints();
    // Replacing the whole state drops requests and tick settings from an earlier test. The
    // attached flag has to be set after that, or the reset would clear it.
    g_DebuggerState = DebuggerState{};
    g_DebuggerState.attached = true;
    g_DebuggerHooks = DebuggerHooks{};
    g_DebuggerHooks.pausedLoop = [] { s_test->Paused(); };
  }
  void TearDown() override {
    VM_RestoreBreakpoints();
    VM_ResetBreakpoints();
    // State and hooks are cleared before s_test becomes null, because the pause hook goes through
    // that pointer.
    g_DebuggerState = DebuggerState{};
    g_DebuggerHooks = DebuggerHooks{};
    s_test = nullptr;
    TestGame_Stop();
  }
  // Records where the program stopped, then resumes with the next planned step (none: run on).
  void Paused() {
    const char* name = nullptr;
    int32_t line = -1;
    VM_CurrentPosition(&name, &line, nullptr);
    // The name may still be null after the call, and a std::string must not be built from a null
    // pointer.
    stops.push_back({name ? name : "", line, VM_TotalDepth()});
    // Steps are 0 for into, 1 for over and 2 for out. Once the plan is used up no step is begun,
    // so the program runs on to its end.
    if (next < plan.size()) VM_BeginStep(plan[next++]);
  }
  // A global that holds no number reads as -1, which matches none of the results the tests expect.
  double Global(const char* name) {
    kv::Value v;
    Variable_Global_GetValue(Variable_Global_Register(name), ARRAY_INDEX_NO_INDEX, &v, false, false);
    return RValue_IsNumberKind(v.kind) ? v.Real() : -1;
  }

  // The hook lambda captures nothing, so it finds the running fixture through this pointer.
  static inline VmDebugger* s_test = nullptr;
  TestInstance* self = nullptr;
  std::vector<Stop> stops;
  std::vector<int32_t> plan;
  size_t next = 0;
};

// caller's line 1 calls helper (two lines); line 2 and 3 follow.
const char* kCalls = R"(
.code caller 0
.src "var a = helper(1);"
.src "var b = a + 1;"
.src "global.out = b;"
.line 1
  push.d 1
  conv.d.v
  call.i helper 1
  pop.v.v local.a
.line 2
  push.v local.a
  push.d 1
  add.d.v
  pop.v.v local.b
.line 3
  push.v local.b
  pop.v.v global.out
.code helper 1
.src "var t = argument0 * 2;"
.src "return t;"
.line 1
  push.v argument[0]
  push.d 2
  mul.d.v
  pop.v.v local.t
.line 2
  push.v local.t
  ret.v
)";

TEST_F(VmDebugger, StepsIntoOverAndOutOfCalls) {
  struct Case {
    const char* what;
    std::vector<int32_t> plan;
    std::vector<Stop> stops;
  };
  const std::vector<Case> cases = {
      {"into, over, out, over",
       {0, 1, 2, 1},
       {{"caller", 1, 1}, {"helper", 1, 2}, {"helper", 2, 2}, {"caller", 1, 1}, {"caller", 2, 1}}},
      {"over passes the call by", {1, 1}, {{"caller", 1, 1}, {"caller", 2, 1}, {"caller", 3, 1}}},
      {"out of the outermost code runs to the end", {2}, {{"caller", 1, 1}}},
      {"no step: one pause", {}, {{"caller", 1, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VmProgram p(kCalls);
    ASSERT_TRUE(p.ok());
    stops.clear();
    plan = c.plan;
    next = 0;
    // Asks for the pause at the first instruction. The pause uses the request up, which the last
    // check of the loop confirms.
    g_DebuggerState.pauseRequested = true;
    p.Run("caller", self);
    EXPECT_EQ(stops, c.stops);
    EXPECT_EQ(Global("out"), 3.0);  // stepping changes nothing the code computes
    EXPECT_FALSE(g_DebuggerState.pauseRequested);
  }
}

TEST_F(VmDebugger, DetachedRunsIgnoreRequestsAndBreakWords) {
  VmProgram p(R"(
.code main 0
  push.d 4
  break
  pop.v.d global.out
)");
  ASSERT_TRUE(p.ok());
  g_DebuggerState.attached = false;
  g_DebuggerState.pauseRequested = true;
  p.Run("main", self);
  EXPECT_TRUE(stops.empty());
  EXPECT_EQ(Global("out"), 4.0);
  // Attached, the code's own break pauses once and is then stepped over.
  g_DebuggerState.attached = true;
  // The request left from the detached run is withdrawn, so that the single stop counted below can
  // come from the break word alone.
  g_DebuggerState.pauseRequested = false;
  p.Run("main", self);
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_EQ(stops[0].code, "main");
}

TEST_F(VmDebugger, ABreakWordWithOperandTypeIsSteppedOverWithItsOperand) {
  for (bool attached : {false, true}) {
    // conv.d.d stands in for the operand word: the break becomes 0xFF050000 (type 1
    // variable), whose 4 operand bytes follow it.
    VmProgram p(".code main 0\npush.d 4\nbreak\nconv.d.d\npop.v.d global.out\n");
    ASSERT_TRUE(p.ok());
    auto* words = const_cast<uint32_t*>(p.Program().codes[0].words.data());
    // push.d takes three words, the instruction and an 8-byte operand, so the break is at index 3.
    // The check protects the patch below should the layout change.
    ASSERT_EQ(words[3], 0xFFFF0000u);
    words[3] = 0xFF050000u;
    // If the loop stepped over one word instead of two, it would take this value for the next
    // instruction.
    words[4] = 0xDEADBEEFu;
    ASSERT_EQ(VM_VerifyCode(words, static_cast<uint32_t>(p.Program().codes[0].words.size() * 4), 0), "");
    g_DebuggerState.attached = attached;
    p.Run("main", self);
    EXPECT_EQ(Global("out"), 4.0) << attached;
    // Globals outlive the program, so the 4 of the first pass is cleared. Otherwise the second
    // pass could succeed without storing anything.
    kv::Value zero(0.0);
    Variable_Global_SetValue(Variable_Global_Register("out"), ARRAY_INDEX_NO_INDEX, &zero);
  }
}

// A loop of five passes; the marker instruction starts line 2's body.
const char* kLoop = R"(
.code looper 0
.src "for (var i = 0; i < 5; i++) {"
.src "  global.hits += 1;"
.line 1
  push.d 0
  conv.d.v
  pop.v.v local.i
top:
  push.v local.i
  push.d 5
  set.d.v lt
  bf done
.line 2
  push.i 77
  popz.i
  push.v global.hits
  push.d 1
  add.d.v
  pop.v.v global.hits
.line 1
  push.v local.i
  push.d 1
  add.d.v
  pop.v.v local.i
  b top
done:
  exit.i
.code atLeastTwo 0
  push.v global.hits
  push.d 2
  set.d.v ge
  conv.b.v
  ret.v
.code failing 0
  push.v global.missing
  ret.v
)";

uint32_t* MarkerWord(VmProgram& p) {
  for (const auto& c : p.Program().codes) {
    if (c.name != "looper") continue;
    // Comparing i + 1 with the size keeps the look at the following word in range, and an empty
    // code is skipped without an unsigned wrap.
    for (size_t i = 0; i + 1 < c.words.size(); ++i)
      if ((c.words[i] >> 24) == 0xC0 && c.words[i + 1] == 77) return const_cast<uint32_t*>(&c.words[i]);
  }
  return nullptr;
}

TEST_F(VmDebugger, BreakpointsPauseOnTheirLineAndRunTheSavedInstruction) {
  struct Case {
    const char* what;
    const char* condition;  // code name, or null
    size_t pauses;
  };
  // The marker runs before the pass adds its hit, so the condition sees 0, 1, 2, 3 and 4. It holds
  // from the third pass on, which gives three pauses.
  const Case cases[] = {
      {"plain", nullptr, 5},
      {"condition true from the third pass", "atLeastTwo", 3},
      {"a condition that fails stops every time", "failing", 5},
  };
  // Every stop pauses the profiler.
  static int s_pauses;
  const ProfilerCalls savedProfiler = g_ProfilerCalls;
  g_ProfilerCalls.setPaused = [](bool on) { s_pauses += on ? 1 : 0; };
  // Puts the profiler calls back even when an ASSERT leaves the test early.
  struct Restore {
    ProfilerCalls calls;
    ~Restore() { g_ProfilerCalls = calls; }
  } restore{savedProfiler};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    s_pauses = 0;
    VmProgram p(kLoop);
    ASSERT_TRUE(p.ok());
    {
      // The count survives from the case before, and both the condition and the final check of 5
      // rely on a start at zero.
      kv::Value zero(0.0);
      Variable_Global_SetValue(Variable_Global_Register("hits"), ARRAY_INDEX_NO_INDEX, &zero);
    }
    stops.clear();
    uint32_t* at = MarkerWord(p);
    ASSERT_NE(at, nullptr);
    // Read before arming, which overwrites this word with the break instruction.
    const uint32_t saved = *at;
    VM_AddBreakpoint(at, 0, c.condition ? p.Code(c.condition) : nullptr);
    VM_ArmBreakpoints();
    ASSERT_EQ(*at, kVMBreakInstruction);
    p.Run("looper", self);
    EXPECT_EQ(Global("hits"), 5.0);  // the replaced instruction and its operand still ran
    ASSERT_EQ(stops.size(), c.pauses);
    EXPECT_EQ(s_pauses, static_cast<int>(c.pauses));
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    for (const Stop& s : stops) EXPECT_EQ(s, (Stop{"looper", 2, 1}));
    EXPECT_EQ(*at, kVMBreakInstruction);  // armed again after each pass
    // Restoring has to come before the reset that forgets the breakpoints, and both happen while
    // the program's words still exist.
    VM_RestoreBreakpoints();
    EXPECT_EQ(*at, saved);
    VM_ResetBreakpoints();
  }
}

TEST_F(VmDebugger, LongScriptsTickTheDebuggerWhenHalfASecondPassed) {
  static int64_t s_now;
  static int64_t s_step;
  static int s_ticks;
  // Time moves by s_step on each reading, so the test decides how much time seems to pass,
  // whatever the speed of the machine.
  g_DebuggerHooks.clockMicros = [] { return s_now += s_step; };
  g_DebuggerHooks.tick = [] { ++s_ticks; };
  struct Case {
    bool tickDuringScripts;
    int64_t step;
    bool ticks;
  };
  // Ticks need both the setting and elapsed time: with a step of 0 the clock stands still, and
  // with the setting off a full second per reading changes nothing.
  for (const Case& c : {Case{true, 1000000, true}, Case{true, 0, false}, Case{false, 1000000, false}}) {
    VmProgram p(R"(
.code spin 0
  push.d 0
  conv.d.v
  pop.v.v local.i
top:
  push.v local.i
  push.d 30000
  set.d.v lt
  bf done
  push.v local.i
  push.d 1
  add.d.v
  pop.v.v local.i
  b top
done:
  exit.i
)");
    ASSERT_TRUE(p.ok());
    s_now = 0;
    s_step = c.step;
    s_ticks = 0;
    // With the last tick and the clock both at 0, the first reading is already a full second later
    // and ticks.
    g_DebuggerState.lastTickMicros = 0;
    g_DebuggerState.tickDuringScripts = c.tickDuringScripts;
    p.Run("spin", self);
    // 30,000 passes of nine instructions: thirteen clock reads, each a second after the last.
    if (c.ticks) EXPECT_EQ(s_ticks, 13);
    else EXPECT_EQ(s_ticks, 0);
    // A tick is not a pause: the paused loop must not have been entered.
    EXPECT_TRUE(stops.empty());
  }
}

}  // namespace
