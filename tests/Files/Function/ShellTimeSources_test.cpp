// Time sources through their builtins on the frame driver: frame and second periods, the
// early firing of expiry 0, repetitions and states, the tree operations and their refusals,
// destroying from inside a callback, and many call_later one-shots in one tick.
#include <algorithm>
#include <cmath>
#include <functional>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Base/Error.h"
#include "Files/Code/Code_Runtime.h"
#include "Files/Code/Function_Table.h"
#include "Files/Code/GC.h"
#include "Files/Run/Run_TimeSource.h"
#include "tests/Files/Function/BuiltinTestSupport.h"
#include "tests/Files/Run/ShellFixture.h"

using namespace shelltest;
using Value = bt::V;

namespace {

// Creates time sources through their builtins, moves time on by frames, by microseconds or by
// direct ticks, and checks when a probe callback fires. The probe logs each firing and can then
// run an extra action set by the test, such as destroying its own source. Raised errors are
// recorded rather than thrown, and refusals that go to the debug console are gathered line by
// line. An empty room is started and the log cleared before each test, so log entries count
// firings.
struct LinesConsole : tagIConsole {
  std::vector<std::string> lines;
  void Output(const char* format, ...) override {
    va_list ap;
    va_start(ap, format);
    char* s = nullptr;
    // Each Output call becomes one entry with its line break kept, so the expected texts must end
    // in "\n" too.
    if (vasprintf(&s, format, ap) >= 0) lines.emplace_back(s);
    std::free(s);
    va_end(ap);
  }
};

// Filled by the error hook, which returns to the builtin. Creation can therefore go on after a
// refusal and raise a second one.
std::vector<std::string> s_raised;
// What the probe callback does besides logging (destroy its own source, cancel...).
std::function<void(int argc, RValue* args)> s_onFire;

// The callback: logs "fire" and its arguments.
void F_Probe(RValue& result, KvObjectBase*, KvObjectBase*, int argc, RValue* args) {
  std::string line = "fire";
  for (int i = 0; i < argc; ++i) line.append(" ").append(bt::Show(Value::Raw(args[i])));
  // Logged before the extra action runs, so the firing is counted even when that action destroys
  // the source.
  Log().push_back(line);
  RValue_SetReal(&result, 0);
  if (s_onFire) s_onFire(argc, args);
}

class TimeSources : public ShellTest {
 protected:
  // The builtins are registered into an emptied table, and ts_probe must be added before its index
  // is looked up for probe_. The log is cleared last, so nothing written while the game starts
  // counts as a firing.
  void SetUp() override {
    ShellTest::SetUp();
    objtest::Setup();
    Function_FreeTable();
    Time_RegisterBuiltins();
    Function_Add("ts_probe", F_Probe, -1);
    probe_ = Value(bt::IndexOf("ts_probe"));
    ErrorHooks h;
    h.throwAsScriptException = [](const char* message, const char*) { s_raised.push_back(message); };
    Error_SetHooks(h);
    s_raised.clear();
    s_onFire = nullptr;
    saved_ = g_DebugConsole;
    g_DebugConsole = &debug_;
    AddRoom(0, 60, {});
    StartGame();
    Log().clear();
  }
  // Sources are deleted while the functions they call are still in the table. The global console
  // pointer is put back here because debug_ goes away with the fixture.
  void TearDown() override {
    TimeSources_DeleteAll();
    s_onFire = nullptr;
    g_DebugConsole = saved_;
    Error_SetHooks(savedHooks_);
    g_Error = ErrorState{};
    Function_FreeTable();
    ShellTest::TearDown();
  }
  static Value Call(const char* name, std::vector<Value> args = {}) { return bt::Call(name, std::move(args)); }
  static double Num(const char* name, std::vector<Value> args = {}) { return Call(name, std::move(args)).Real(); }
  // Which of n frames fired the probe (1-based frame numbers).
  std::vector<int> FramesThatFire(int n) {
    // A frame is listed once however often the probe fired in it, and numbering starts again at 1
    // with each call. Tests that need the number of firings count log entries instead.
    std::vector<int> frames;
    for (int f = 1; f <= n; ++f) {
      const size_t before = Log().size();
      driver.RunFrames(1);
      if (Log().size() > before) frames.push_back(f);
    }
    return frames;
  }
  bool Said(const std::string& line) const {
    for (const std::string& l : debug_.lines)
      if (l == line) return true;
    return false;
  }
  Value probe_;
  LinesConsole debug_;
  tagIConsole* saved_ = nullptr;
  // Captured at construction, before SetUp installs the recording hook.
  ErrorHooks savedHooks_ = Error_GetHooks();
};

TEST_F(TimeSources, AFramePeriodOfThreeFiresOnEveryThirdFrameWhileActiveWhateverTheFrameTime) {
  // The arguments are parent 1, a period of 3, unit 1 for frames, the callback, its arguments, and
  // -1 repetitions for no end.
  const double id = Num("time_source_create", {1, 3, 1, probe_, bt::Arr({7, "x"}), -1});
  EXPECT_EQ(FramesThatFire(4), std::vector<int>{});  // state 0 until started
  Call("time_source_start", {id});
  driver.SetFrameCost(40000);  // slow frames count as one frame each
  EXPECT_EQ(FramesThatFire(9), (std::vector<int>{3, 6, 9}));
  EXPECT_EQ(Log().back(), "fire 7 x");
  EXPECT_EQ(Call("time_source_get_reps_remaining", {id}).Kind(), VALUE_UNDEFINED);  // for ever
  EXPECT_EQ(Num("time_source_get_reps_completed", {id}), 3);
  Call("time_source_pause", {id});
  EXPECT_EQ(FramesThatFire(6), std::vector<int>{});
  Call("time_source_resume", {id});
  // The pause came right after the firing in frame 9, so a full period of three frames is left.
  // The six paused frames take nothing off it.
  EXPECT_EQ(FramesThatFire(3), std::vector<int>{3});
}

TEST_F(TimeSources, ASecondSourceWaitsForStartThenFiresOnceAndStops) {
  // Unit 0 means seconds. Without a repetition count the source fires once.
  const double id = Num("time_source_create", {0, 0.5, 0, probe_});
  driver.RunFor(1000000);
  EXPECT_TRUE(Log().empty());
  EXPECT_EQ(Num("time_source_get_state", {id}), kTSInitial);
  Call("time_source_start", {id});
  // 450,000 microseconds are short of the half second. The next 100,000 bring the total to
  // 550,000, and the source fires once.
  driver.RunFor(450000);
  EXPECT_TRUE(Log().empty());
  driver.RunFor(100000);
  EXPECT_EQ(Log().size(), 1u);
  driver.RunFor(1000000);
  EXPECT_EQ(Log().size(), 1u);
  EXPECT_EQ(Num("time_source_get_state", {id}), kTSStopped);
  EXPECT_EQ(Num("time_source_get_reps_remaining", {id}), 0);
  EXPECT_EQ(Num("time_source_get_time_remaining", {id}), 0);
  // Starting again restores its repetitions.
  Call("time_source_start", {id});
  // A stopped source has 0 repetitions and 0 time left, so starting it must restore both, or it
  // could not fire again.
  EXPECT_EQ(Num("time_source_get_reps_remaining", {id}), 1);
  EXPECT_EQ(Num("time_source_get_time_remaining", {id}), 0.5);
}

// Ticks of game time up to `total` microseconds, none big enough to fire early on the way.
void TickUpTo(int64_t total) {
  // Splits the time into ticks of at most 10,000: 79,000 becomes seven of 10,000 and one of 9,000.
  // One big tick could be near enough to the expiry to fire at once.
  for (; total > 0; total -= 10000) TimeSources_Tick(static_cast<uint64_t>(std::min<int64_t>(total, 10000)));
}

TEST_F(TimeSources, ExpiryZeroFiresInTheTickNearestExpiryAndCarriesTheEarlinessOver) {
  struct Case {
    int expiry;
    bool firesAt95k;
    double remainingAfter;  // seconds, after the tick that reaches 95,000
  } cases[] = {{0, true, 0.105}, {1, false, 0.005}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expiry);
    Log().clear();
    // The period is 100,000 microseconds with two repetitions. The last argument is the expiry
    // type: 0 allows a firing shortly before the period ends, 1 waits until it has passed.
    const double id = Num("time_source_create", {1, 0.1, 0, probe_, bt::Arr({}), 2, c.expiry});
    Call("time_source_start", {id});
    TickUpTo(79000);
    EXPECT_TRUE(Log().empty());
    TimeSources_Tick(16000);  // 5,000 to go: nearer than the next tick would be late (11,000)
    EXPECT_EQ(Log().size(), c.firesAt95k ? 1u : 0u);
    // Firing 5,000 early adds those 5,000 to the next period, giving 105,000, so the average rate
    // does not drift. With expiry 1 nothing fired and 5,000 are left.
    EXPECT_NEAR(Num("time_source_get_time_remaining", {id}), c.remainingAfter, 1e-9);
    // For expiry 0 this takes 105,000 down to 89,000 and nothing fires. For expiry 1 it passes the
    // end and fires. Both cases then stand at one firing with one repetition left.
    TimeSources_Tick(16000);
    EXPECT_EQ(Log().size(), 1u);
    EXPECT_EQ(Num("time_source_get_reps_remaining", {id}), 1);
    Call("time_source_destroy", {id});
  }
  // 8,000 to go in a tick of 12,000 waits: the next tick is nearer (4,000 late).
  Log().clear();
  const double id = Num("time_source_create", {1, 0.1, 0, probe_, bt::Arr({}), 1, 0});
  Call("time_source_start", {id});
  TickUpTo(80000);
  TimeSources_Tick(12000);
  EXPECT_TRUE(Log().empty());
  // At 92,000 the source waited. This tick reaches 104,000, which is 4,000 past the end, and
  // fires.
  TimeSources_Tick(12000);
  EXPECT_EQ(Log().size(), 1u);
}

TEST_F(TimeSources, PeriodsAreClippedWithTheirWarnings) {
  // NAN is treated like a period that is too low, for seconds and for frames. A fractional frame
  // count drops its fraction, so 2.5 becomes 2.
  struct Case {
    double period;
    int units;
    double stored;
    const char* warning;
  } cases[] = {
      {0.0000001, 0, 0.000001, "Warning: Second-based time source period was too low and will be clipped (min: 1e-6).\n"},
      {NAN, 0, 0.000001, "Warning: Second-based time source period was too low and will be clipped (min: 1e-6).\n"},
      {2.5, 1, 2, "Warning: Non-integral period for a frame-based time source will be converted to an integer.\n"},
      {0.5, 1, 1, "Warning: Frame-based time source period was too low and will be clipped (min: 1).\n"},
      {NAN, 1, 1, "Warning: Frame-based time source period was too low and will be clipped (min: 1).\n"},
      {1e30, 0, static_cast<double>(0x7ffffffffffffc00LL) / 1e6, nullptr},
  };
  for (const Case& c : cases) {
    debug_.lines.clear();
    const double id = Num("time_source_create", {0, c.period, c.units, probe_});
    // Seconds are held as whole microseconds in 64 bits. 1e30 seconds do not fit, so the period
    // becomes the largest double below 2^63 microseconds, divided by 1e6, and this happens without
    // a warning.
    EXPECT_EQ(Num("time_source_get_period", {id}), c.stored) << c.period;
    if (c.warning) {
      EXPECT_TRUE(Said(c.warning)) << c.period;
    } else {
      EXPECT_TRUE(debug_.lines.empty());
    }
  }
  EXPECT_TRUE(s_raised.empty());
}

TEST_F(TimeSources, ConfigurationRefusalsAreRaisedAndTheSourceIsStillMade) {
  // Each case compares the whole list, so the number and order of messages matter: unit 2 is
  // raised twice, and a bad repetition count comes before a bad expiry type.
  struct Case {
    std::vector<Value> args;
    std::vector<std::string> raised;
  } cases[] = {
      {{0, 1, 2, probe_}, {"Illegal time source unit type: 2", "Illegal time source unit type: 2"}},
      {{0, 1, 0, "not a function"}, {"Time source callback must be a method or function"}},
      {{0, 1, 0, probe_, 5}, {"Time source callback arguments must be an array"}},
      {{0, 1, 0, probe_, bt::Arr({}), 0}, {"Illegal time source repetition value: 0"}},
      {{0, 1, 0, probe_, bt::Arr({}), -2, 3},
       {"Illegal time source repetition value: -2", "Illegal time source expiry type: 3"}},
      {{0, 1, 0}, {"time_source_create: 4-7 arguments are required"}},
  };
  int made = 0;
  for (Case& c : cases) {
    s_raised.clear();
    made += Num("time_source_create", c.args) >= 0;
    EXPECT_EQ(s_raised, c.raised);
  }
  // Five of the six calls still make a source. The one with three arguments is refused before
  // anything is created.
  EXPECT_EQ(made, 5);  // configuration goes on after a raise that returns
  EXPECT_TRUE(Said("Error: Time source units were invalid and so the period could not be validated.\n"));
  s_raised.clear();
  Call("time_source_reconfigure", {0, 1, 0, probe_});
  EXPECT_TRUE(Said("Error: Cannot reset a built-in time source\n"));
  Call("time_source_reconfigure", {0, 1});
  EXPECT_EQ(s_raised, std::vector<std::string>{"time_source_reconfigure: 4-7 arguments are required"});
}

TEST_F(TimeSources, TreeOperationsAndTheirRefusalsOnTheDebugConsole) {
  const double parent = Num("time_source_create", {1, 1, 1, probe_});
  const double child = Num("time_source_create", {parent, 1, 1, probe_});
  const double grandchild = Num("time_source_create", {child, 1, 1, probe_});
  const Value kids = Call("time_source_get_children", {parent});
  ASSERT_EQ(kids.Length(), 1);
  EXPECT_EQ(kids.At(0).Real(), child);
  EXPECT_EQ(Num("time_source_get_parent", {grandchild}), child);
  // The count covers created sources alone; the built-in roots are not in it.
  EXPECT_EQ(TimeSources_GetCount(), 3);
  struct Refusal {
    const char* builtin;
    std::vector<Value> args;
    std::string line;
  } refusals[] = {
      {"time_source_destroy", {0}, "Error: Cannot destroy a built-in time source\n"},
      {"time_source_destroy", {child}, "Error: Cannot destroy the time source (index " +
                                           std::to_string(static_cast<int>(child)) +
                                           ") until its children have been destroyed\n"},
      {"time_source_stop", {1}, "Error: Cannot stop a built-in time source\n"},
      {"time_source_reset", {0}, "Error: Cannot reset a built-in time source\n"},
      {"time_source_pause", {0}, "Error: Cannot change the state of a stateless built-in time source\n"},
      {"time_source_start", {424242}, "Error: Index 424242 does not correspond to an existing time source\n"},
  };
  for (const Refusal& r : refusals) {
    // Cleared before each refusal, so exactly one line has to come from this call.
    debug_.lines.clear();
    Call(r.builtin, r.args);
    ASSERT_EQ(debug_.lines.size(), 1u) << r.builtin;
    EXPECT_EQ(debug_.lines[0], r.line);
  }
  // A refused operation leaves the tree as it was, including the child that could not be destroyed
  // because of its own child.
  EXPECT_EQ(TimeSources_GetCount(), 3);
  EXPECT_EQ(Call("time_source_get_period", {1}).Kind(), VALUE_UNDEFINED);  // a root has no period
  EXPECT_EQ(Num("time_source_get_state", {1}), kTSActive);

  // Pausing a parent pauses its descendants; resuming a child lets it count alone.
  Call("time_source_start", {parent});
  Call("time_source_pause", {parent});
  EXPECT_EQ(Num("time_source_get_state", {grandchild}), kTSPaused);
  Call("time_source_resume", {child});
  // Resuming works downwards: the grandchild becomes active with the child, while the parent above
  // stays paused.
  EXPECT_EQ(Num("time_source_get_state", {parent}), kTSPaused);
  EXPECT_EQ(Num("time_source_get_state", {grandchild}), kTSActive);
  Call("time_source_stop", {child});
  EXPECT_EQ(Num("time_source_get_state", {grandchild}), kTSStopped);
  // Reset also reaches the descendants and puts them back to the state before a first start.
  Call("time_source_reset", {parent});
  EXPECT_EQ(Num("time_source_get_state", {child}), kTSInitial);

  // The second argument asks for the whole subtree, so the child that was refused above now goes
  // together with the grandchild.
  Call("time_source_destroy", {child, true});
  EXPECT_FALSE(Call("time_source_exists", {grandchild}).v.val);
  EXPECT_EQ(Call("time_source_get_children", {parent}).Length(), 0);
  Num("time_source_create", {parent, 1, 1, probe_});
  Num("time_source_create", {0, 1, 1, probe_});
  Call("time_source_destroy", {1, true});  // everything under game time goes; the root stays
  EXPECT_TRUE(Call("time_source_exists", {1}).v.val);
  EXPECT_FALSE(Call("time_source_exists", {parent}).v.val);
  // One new source hung under parent and one under root 0. Destroying the tree of root 1 takes
  // parent and its new child, so the one under root 0 remains.
  EXPECT_EQ(TimeSources_GetCount(), 1);
  // The conversion is 60 divided by the value in both directions: 0 seconds give infinity, and 120
  // beats a minute give 0.5 seconds.
  EXPECT_EQ(Num("time_seconds_to_bpm", {0}), INFINITY);
  EXPECT_EQ(Num("time_bpm_to_seconds", {120}), 0.5);
}

TEST_F(TimeSources, ASourceDestroyingItselfInItsCallbackNeverFiresAgain) {
  struct Case {
    const char* how;
    bool tree;
  } cases[] = {{"time_source_destroy", false}, {"time_source_destroy tree", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    Log().clear();
    const double id = Num("time_source_create", {1, 1, 1, probe_, bt::Arr({}), -1});
    // Starts as true, so the check for false below also proves that the callback ran.
    bool existsInside = true;
    s_onFire = [&](int, RValue*) {
      if (c.tree) Call("time_source_destroy", {id, true});
      else Call("time_source_destroy", {id});
      existsInside = Call("time_source_exists", {id}).v.val != 0;
    };
    Call("time_source_start", {id});
    // With a period of one frame and no end, five frames would give five firings. The single log
    // entry shows that the source stopped with the first.
    driver.RunFrames(5);
    EXPECT_EQ(Log().size(), 1u);
    EXPECT_FALSE(existsInside);
    EXPECT_EQ(TimeSources_GetCount(), 0);
    // The lambda refers to variables of this loop pass, so it is dropped before they go out of
    // scope.
    s_onFire = nullptr;
  }
}

TEST_F(TimeSources, CallLaterIsHiddenFromTheOtherBuiltinsAndCancelledByItsOwn) {
  // The arguments are a period, a unit and a callback. A fourth argument of true, as in the next
  // call, makes it repeat instead of firing once.
  const double once = Num("call_later", {2, 1, probe_});
  const double again = Num("call_later", {1, 1, probe_, Value::Bool(true)});
  const double plain = Num("time_source_create", {0, 1, 1, probe_});
  EXPECT_FALSE(Call("time_source_exists", {once}).v.val);
  debug_.lines.clear();
  // call_cancel accepts only handles made by call_later. An ordinary source is reported as not
  // existing and stays alive.
  Call("call_cancel", {plain});
  EXPECT_EQ(debug_.lines, std::vector<std::string>{"Error: Index " + std::to_string(static_cast<int>(plain)) +
                                                   " does not correspond to an existing time source\n"});
  Call("call_cancel", {2});
  EXPECT_EQ(debug_.lines.back(), "Error: Cannot destroy a built-in time source\n");
  EXPECT_EQ(FramesThatFire(4), (std::vector<int>{1, 2, 3, 4}));
  // The repeating call fires in each of the four frames and the one-shot in frame 2, which makes 4
  // + 1 = 5.
  EXPECT_EQ(Count("fire"), 5);  // the one-shot fired once, in frame 2
  // The fired one-shot has removed itself. The repeating call and the ordinary source, which was
  // never started, are left.
  EXPECT_EQ(TimeSources_GetCount(), 2);
  Call("call_cancel", {again});
  EXPECT_EQ(FramesThatFire(3), std::vector<int>{});
  EXPECT_EQ(TimeSources_GetCount(), 1);
}

// Fired one-shots leave in the same pass (no quadratic removal); their method objects are
// let go by the collector (the run under the leak checker finds nothing left).
TEST_F(TimeSources, TenThousandCallLaterOneShotsFireInOneTickAndLeaveNothing) {
  // A baseline, because the root set may already hold other objects. The later checks compare
  // against it.
  const int32_t rootsBefore = GC_GetRootContainer()->m_set.Count();
  std::vector<double> ids;
  for (int i = 0; i < 10000; ++i) {
    // Each call gets a method object of its own, so the root set must grow by one for each of the
    // 10,000 sources.
    Value method;
    Method_CreateFromFunctionId(&method.v, bt::IndexOf("ts_probe"));
    ids.push_back(Num("call_later", {1, 1, method}));
  }
  int cancelledInside = 0;
  s_onFire = [&](int, RValue*) {
    // A callback cancelling a later one-shot of the same pass: that one does not fire.
    if (cancelledInside++ == 0) Call("call_cancel", {ids[9999]});
  };
  EXPECT_EQ(TimeSources_GetCount(), 10000);
  EXPECT_EQ(GC_GetRootContainer()->m_set.Count(), rootsBefore + 10000);
  GC_Collect(4);  // the proxies keep the method objects alive
  driver.RunFrames(1);
  EXPECT_EQ(Count("fire"), 9999);
  EXPECT_EQ(TimeSources_GetCount(), 0);
  EXPECT_EQ(GC_GetRootContainer()->m_set.Count(), rootsBefore);  // every proxy left the root set
  GC_Collect(4);
  // Two more frames after the collection must add no firings, so neither the fired sources nor the
  // cancelled one come back.
  driver.RunFrames(2);
  EXPECT_EQ(Count("fire"), 9999);
}

}  // namespace
