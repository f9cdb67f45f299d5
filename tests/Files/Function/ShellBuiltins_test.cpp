// The miscellaneous and asset areas on a running game: the table's order and
// placeholders, events, debug output, alarms, game speed, dates and script calls.
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <ctime>
#include <sys/wait.h>
#include <unistd.h>

#include "Files/Base/Console.h"
#include "Files/Base/Error.h"
#include "Files/Code/Array.h"
#include "Files/Code/Function_Table.h"
#include "Files/Code/RefString.h"
#include "Files/Code/VM/VM.h"
#include "Files/Function/Function_Math.h"
#include "Files/Function/Function_Misc.h"
#include "Files/Function/Function_Resource.h"
#include "Files/Graphics_API/WinMetro/Graphics_DisplayM.h"
#include "Files/IO/LoadSaveFOpen.h"
#include "Files/Run/Run_CommandLine.h"
#include "Files/Run/Run_Load.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Variable/Variable_Global.h"
#include "Platform/MemoryManager.h"
#include "tests/Files/Function/BuiltinTestSupport.h"
#include "tests/Files/Run/ShellFixture.h"
#include "tests/support/PrivateXServer.h"
#include "tests/support/NumberedName.h"
#include <SDL.h>

using namespace shelltest;

namespace {

using bt::Raised;
using Value = bt::V;

// Builds the three areas' table afresh in the given mode.
void Register(bool newer, bool steam) {
  // Freeing comes first so that the three areas are numbered from the start of an empty table.
  // Both flags must be set before the Init calls, because the set of rows depends on them. The
  // order of the Init calls fixes each area's index range, so swapping two of them would shift the
  // positions that the table test checks.
  Function_FreeTable();
  g_Archive.header.secondGeneration = newer;
  g_CommandLine.steam = steam;
  Function_Math_Init();
  Function_Misc_Init();
  Function_Resource_Init();
}

// Calls a builtin the way running code would, through its table index, with the same object as
// self and other. The pointers handed over point into args, which is taken by value and not
// resized afterwards, so they hold until the call returns.
Value CallOn(KvObjectBase* self, const char* name, std::vector<Value> args = {}) {
  int index = -1;
  EXPECT_TRUE(Function_Find(name, &index)) << name;
  std::vector<RValue*> ptrs;
  for (Value& a : args) ptrs.push_back(&a.v);
  Value r;
  Function_CallBuiltin(self, self, &r.v, static_cast<int>(ptrs.size()), index, ptrs.data());
  return r;
}
using bt::Call;
// Gives the text of the error the call raised, or an empty string when it returned normally, so a
// comparison with a message also fails when nothing was raised. It relies on the ErrorsThrow
// object that the fixture holds for the length of each test.
std::string RaisedBy(KvObjectBase* self, const char* name, std::vector<Value> args = {}) {
  try {
    CallOn(self, name, std::move(args));
  } catch (const Raised& e) {
    return e.what();
  }
  return "";
}

// Output console that keeps what it is given, one entry per call.
struct CaptureConsole : tagIConsole {
  std::vector<std::string> pieces;
  void Output(const char* format, ...) override {
    va_list ap;
    va_start(ap, format);
    char* s = nullptr;
    // vasprintf allocates as much as the text needs, so a piece is kept at its full length and the
    // debug output test can measure where the caller split it.
    if (vasprintf(&s, format, ap) >= 0) pieces.emplace_back(s);
    std::free(s);
    va_end(ap);
  }
};

// Fixture for a game shell with the three builtin areas registered in the newer, non-steam mode.
// The error hook goes in last, after the base and the table are ready, and is taken out first, so
// the base teardown runs without it.
class BuiltinShell : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    objtest::Setup();
    Register(true, false);
    errors_ = std::make_unique<bt::ErrorsThrow>();
  }
  void TearDown() override {
    errors_.reset();
    ShellTest::TearDown();
  }
  // Held by pointer because its lifetime has to run from the end of SetUp to the start of
  // TearDown, not that of the fixture object.
  std::unique_ptr<bt::ErrorsThrow> errors_;
};

TEST_F(BuiltinShell, TableOrderCountsAndPlaceholders) {
  // The steam flag takes three rows from the miscellaneous area (110 to 107, 104 to 101) and
  // leaves the asset area alone, while the older generation shrinks both areas.
  const struct {
    bool newer, steam;
    int misc, resource;
  } modes[] = {{true, false, 110, 211}, {true, true, 107, 211}, {false, false, 104, 145}, {false, true, 101, 145}};
  for (auto& m : modes) {
    Register(m.newer, m.steam);
    EXPECT_EQ(g_BuiltinCount, kMathBuiltinCount + m.misc + m.resource) << m.newer << m.steam;
    EXPECT_EQ(Function_Misc_Count(m.newer, m.steam), m.misc);
    EXPECT_EQ(Function_Resource_Count(m.newer), m.resource);
    int index = -1;
    EXPECT_EQ(Function_Find("sequence_create", &index), m.newer);
    EXPECT_EQ(Function_Find("external_call", &index), !m.steam);
  }
  // The loop ends in the older steam mode, so the table is built again before positions are
  // checked: the indices below hold for the newer, non-steam table.
  Register(true, false);
  // Index and name pairs, the index as text so that both fit one array type. The areas follow each
  // other without a gap: 177 to 286 are the 110 miscellaneous rows, and 287 to 497 the 211 asset
  // rows.
  const char* order[][2] = {{"177", "event_inherited"}, {"180", "event_user"}, {"182", "external_define"},
                            {"185", "window_handle"}, {"196", "alarm_set"}, {"227", "gc_collect"},
                            {"286", "extension_get_option_value"}, {"287", "sprite_exists"},
                            {"497", "asset_clear_tags"}};
  for (auto& row : order) {
    const char* name = nullptr;
    ASSERT_TRUE(Function_GetInfo(std::atoi(row[0]), &name, nullptr, nullptr));
    EXPECT_STREQ(name, row[1]);
  }
  int index = -1;
  ASSERT_TRUE(Function_Find("sequence_create", &index));
  EXPECT_EQ(RaisedBy(nullptr, "sequence_create"), "sequence_create: not available yet");
  // Replacing a row swaps its function in place. The index must stay the same, since an index
  // looked up before the replacement would otherwise call something else.
  Function_Replace("sequence_create", [](RValue& r, KvObjectBase*, KvObjectBase*, int, RValue*) { RValue_SetReal(&r, 1); });
  int after = -1;
  Function_Find("sequence_create", &after);
  EXPECT_EQ(after, index);
  EXPECT_EQ(Call("sequence_create").Real(), 1);
  // Unlike the sequence_create placeholder, this row answers 0 without raising.
  EXPECT_EQ(Call("sprite_get_tpe", {1, 2}).Real(), 0);
}

// ---- events ----------------------------------------------------------------------------
CInstance* s_first = nullptr;
// Tells whether inheritance passed the child's own instance on to the parent's handler, by
// comparing self with the instance stored by the test.
void ParentStep(CInstance* self, CInstance*) {
  Log().push_back(self == s_first ? "parent step on self" : "parent step elsewhere");
}
// Logs before it inherits, so the log shows the child's handler running first and the parent's
// from inside it.
void ChildStep(CInstance* self, CInstance* other) {
  Log().push_back("child step");
  Event_PerformInherited(self, other);
}
// Logs the number of the event being run, which is the Other sub-event and not the user number:
// user event 3 appears as 13.
void UserEvent(CInstance*, CInstance*) { Log().push_back("user " + std::to_string(g_CurrentEvent.number)); }
// Bound to Other 10, which is what event_user 0 performs, so each run starts itself again until
// the depth limit raises.
void Calls(CInstance* self, CInstance*) {
  Log().push_back("nested");
  CallOn(self, "event_user", {0});
}

TEST_F(BuiltinShell, InheritedAndUserEvents) {
  CObject* parent = AddObject(0, "obj_parent");
  CObject* child = AddObject(1, "obj_child", 0);
  On(parent, kEventStep, kStepNormal, ParentStep);
  On(child, kEventStep, kStepNormal, ChildStep);
  // Sub-events 13 and 30 are what user events 3 and 20 turn into once 10 is added.
  for (int sub : {13, 30}) On(child, kEventOther, sub, UserEvent);
  // The third field picks object 1, the child, so the one instance in the room has both its own
  // Step handler and an inherited one.
  AddRoom(0, 60, {RoomInstanceDef{0, 0, 1, 0}});
  StartGame();
  s_first = g_RunRoom->active.head;
  Log().clear();
  driver.RunFrames(1);  // the frame's Step runs the child's handler, which inherits
  EXPECT_EQ(Log(), (std::vector<std::string>{"child step", "parent step on self"}));
  Log().clear();
  CallOn(s_first, "event_user", {3});
  CallOn(s_first, "event_user", {20});  // not range-checked: Other 30
  CallOn(s_first, "event_user", {99});  // no handler: nothing
  // The direct entry point also takes the user number and adds the 10 itself, which gives the
  // second "user 13".
  Event_PerformUser(s_first, s_first, 3);
  EXPECT_EQ(Log(), (std::vector<std::string>{"user 13", "user 30", "user 13"}));
  Log().clear();
  // Names object 0, so the parent's handler runs on the child's instance and the child's own Step
  // handler is passed over.
  CallOn(s_first, "event_perform_object", {0, kEventStep, kStepNormal});
  EXPECT_EQ(Log(), (std::vector<std::string>{"parent step on self"}));
  // Outside any object event there is nothing to inherit from.
  g_CurrentEvent = CurrentEvent{};
  EXPECT_EQ(RaisedBy(s_first, "event_inherited"), "Attempt to dispatch event on non-instance object");
}

TEST_F(BuiltinShell, NestedUserEventsStopAtTheDepthLimit) {
  CObject* o = AddObject(0, "obj_loop");
  On(o, kEventOther, 10, Calls);
  AddRoom(0, 60, {RoomInstanceDef{0, 0, 0, 0}});
  StartGame();
  Log().clear();
  // The error is raised in the innermost call and passes through all the nested handlers before it
  // is caught here.
  std::string message = RaisedBy(g_RunRoom->active.head, "event_user", {0});
  EXPECT_EQ(message, "PerformEvent recursion depth failure - check for infinite loops, check objects for parenting");
  // The handler is entered exactly kMaxEventDepth times and the next attempt is refused. The depth
  // must be back at 0 although every level was left by an error, or later events would start with
  // part of the limit used up.
  EXPECT_EQ(Count("nested"), kMaxEventDepth);
  EXPECT_EQ(g_EventDepth, 0);
}

TEST_F(BuiltinShell, AlarmsAndGameSpeed) {
  CObject* o = AddObject(0, "obj_a");
  (void)o;
  AddRoom(0, 60, {RoomInstanceDef{0, 0, 0, 0}});
  StartGame();
  CInstance* i = g_RunRoom->active.head;
  CallOn(i, "alarm_set", {2, 5});
  // Alarm 12 is outside the range: setting it is ignored without an error, and reading it below
  // gives -1.
  CallOn(i, "alarm_set", {12, 5});
  EXPECT_EQ(CallOn(i, "alarm_get", {2}).Real(), 5);
  EXPECT_EQ(CallOn(i, "alarm_get", {12}).Real(), -1);
  KvObjectBase* s = JS_NewStruct();
  EXPECT_EQ(CallOn(s, "alarm_get", {0}).Real(), -1);  // a struct self has no alarms
  CallOn(s, "alarm_set", {0, 3});
  Call("game_set_speed", {60, 0});
  // Unit 1 is microseconds per frame: 1,000,000 / 60 is about 16,666.67. The other way round,
  // 20,000 microseconds set below read back as 1,000,000 / 20,000 = 50 frames per second.
  EXPECT_NEAR(Call("game_get_speed", {1}).Real(), 16666.67, 0.01);
  EXPECT_EQ(Call("game_get_speed", {0}).Real(), 60);
  Call("game_set_speed", {20000, 1});
  EXPECT_EQ(Call("game_get_speed", {0}).Real(), 50);
  // At rate 0 frames run unpaced: both units read 0, not the measured or a default rate.
  Call("game_set_speed", {0, 0});
  EXPECT_EQ(Call("game_get_speed", {0}).Real(), 0);
  EXPECT_EQ(Call("game_get_speed", {1}).Real(), 0);
  // Leaving rate 0 must work as well: a new rate takes effect after the unpaced state.
  Call("game_set_speed", {60, 0});
  EXPECT_EQ(Call("game_get_speed", {0}).Real(), 60);
  EXPECT_EQ(RaisedBy(nullptr, "game_set_speed", {-1, 0}), "game_set_speed() - game time can't run backwards");
}

TEST_F(BuiltinShell, DebugOutputAndCommands) {
  CaptureConsole capture;
  // The capture console lives on this stack frame, so the saved pointer goes back before the first
  // ASSERT, which could leave the function early.
  tagIConsole* saved = g_OutputConsole;
  g_OutputConsole = &capture;
  // Longer than one output piece. With its newline the message has 3,001 characters: two pieces of
  // 1,023 take 2,046, and the third holds the remaining 954 and the newline.
  std::string big(3000, 'x');
  Call("show_debug_message", {big.c_str()});
  Call("show_debug_message", {"{0} and {1}", 3, "x"});
  // The first argument is a number and not a text with placeholders, so the second one is dropped
  // and the output is just "5".
  Call("show_debug_message", {5, 6});
  g_OutputConsole = saved;
  ASSERT_EQ(capture.pieces.size(), 5u);
  EXPECT_EQ(capture.pieces[0].size(), 1023u);
  EXPECT_EQ(capture.pieces[1].size(), 1023u);
  EXPECT_EQ(capture.pieces[2], std::string(954, 'x') + "\n");
  EXPECT_EQ(capture.pieces[3], "3 and x\n");
  EXPECT_EQ(capture.pieces[4], "5\n");
  Value r = Call("debug_event", {"GetUsedMem"});
  ASSERT_EQ(RValue_Kind(&r.v), VALUE_OBJECT);
  RValue* used = r.v.pObj->FindMember("usedMem");
  ASSERT_NE(used, nullptr);
  EXPECT_GT(RValue_ToReal(used), 0);
  Value counts = Call("debug_event", {"ResourceCountsAndMore", 1});
  ASSERT_NE(counts.v.pObj->FindMember("mapCount"), nullptr);
  // A negative target is held at 0, and it is read back as a 64-bit integer, not as a real.
  Call("gc_target_frame_time", {-5});
  Value target = Call("gc_get_target_frame_time");
  EXPECT_EQ(RValue_Kind(&target.v), VALUE_INT64);
  EXPECT_EQ(target.v.v64, 0);
}

// ---- window, device, overlay switch, clipboard --------------------------------------------
TEST_F(BuiltinShell, WindowDeviceOverlaySwitchAndClipboard) {
  Value window = Call("window_handle"), device = Call("window_device");
  EXPECT_EQ(RValue_Kind(&window.v), VALUE_PTR);
  EXPECT_EQ(RValue_ToPtr(&window.v), static_cast<void*>(GR_Display().window));
  EXPECT_EQ(RValue_Kind(&device.v), VALUE_PTR);
  EXPECT_EQ(RValue_ToPtr(&device.v), static_cast<void*>(GR_D3D_Device()));
  // The overlay switch is one bit of the debug-display word; the others stay.
  const uint32_t saved = Runner_DebugFlags();
  // Starts with another bit set, so that the switch is seen to add and remove just 0x02: 0x10
  // becomes 0x12 and then 0x10 again.
  Runner_SetDebugFlags(0x10);
  Call("show_debug_overlay", {true});
  EXPECT_EQ(Runner_DebugFlags(), 0x12u);
  Call("show_debug_overlay", {false});
  EXPECT_EQ(Runner_DebugFlags(), 0x10u);
  Runner_SetDebugFlags(saved);

  // The same round trips with no display (the process's own clipboard) and, in a child
  // process, through a private X server's clipboard.
  auto roundTrips = [] {
    // Collects one bit for each failed check instead of using EXPECT, because a failure recorded
    // inside the forked child would not reach the parent's test result. The exit status is the
    // only thing that comes back: 5, for example, means that both clipboard_has_text checks
    // failed.
    int failed = 0;
    // Holds a two-byte and a three-byte UTF-8 sequence, so a clipboard path that narrows or
    // converts the text would not give the same bytes back.
    Call("clipboard_set_text", {"h\xC3\xA9llo \xE2\x82\xAC"});
    failed |= Call("clipboard_has_text").Real() == 1 ? 0 : 1;
    failed |= Call("clipboard_get_text").Text() == "h\xC3\xA9llo \xE2\x82\xAC" ? 0 : 2;
    Call("clipboard_set_text", {""});   // only empties it
    failed |= Call("clipboard_has_text").Real() == 0 ? 0 : 4;
    failed |= Call("clipboard_get_text").Text().empty() ? 0 : 8;
    return failed;
  };
  {
    // Copied into a string first, since the pointer from getenv need not stay valid once the
    // environment is changed.
    std::string display = getenv("DISPLAY") ? getenv("DISPLAY") : "";
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    EXPECT_EQ(roundTrips(), 0);
    if (!display.empty()) setenv("DISPLAY", display.c_str(), 1);
  }
  PrivateXServer x(230);
  if (!x.Start()) GTEST_SKIP() << "Xvfb is not available";
  // Empties the output buffer before the fork, so the child does not start with a copy of pending
  // text that could be printed twice.
  std::fflush(stdout);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  // 16: the system's clipboard was not the one used.
  if (pid == 0) _exit(roundTrips() | (SDL_WasInit(SDL_INIT_VIDEO) ? 0 : 16));
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // Tells a child killed by a signal from one that ended by itself: WEXITSTATUS has a meaning only
  // for the latter.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "bits of the failed checks";
}

// ---- dates -------------------------------------------------------------------------------
struct Zone {
  std::string saved;
  // Kept apart from the text, because a TZ that is set but empty is not the same as one that is
  // not set, and the destructor must bring back the right one.
  bool had;
  explicit Zone(const char* tz) {
    const char* s = std::getenv("TZ");
    had = s != nullptr;
    if (had) saved = s;
    setenv("TZ", tz, 1);
    // The C library keeps the zone it has read, so the change of TZ is made to count by calling
    // tzset here and again after restoring.
    tzset();
  }
  ~Zone() {
    if (had) setenv("TZ", saved.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }
};

TEST_F(BuiltinShell, Dates) {
  // A fixed zone with daylight saving makes the local hours below independent of the machine. The
  // destructor restores the old one on every way out of the test.
  Zone zone("America/New_York");
  Call("date_set_timezone", {1});
  EXPECT_EQ(Call("date_get_timezone").Real(), 1);
  // Dates count in days, with 1 January 1970 as day 25569, and a created date carries an extra
  // half second, here 0.5 / 86400 of a day.
  EXPECT_EQ(Call("date_create_datetime", {1970, 1, 1, 0, 0, 0}).Real(), 25569 + 0.5 / 86400);
  // 29 February has no match in 2025, so adding a year rolls over to 1 March.
  double leap = Call("date_create_datetime", {2024, 2, 29, 0, 0, 0}).Real();
  double next = Call("date_inc_year", {leap, 1}).Real();
  EXPECT_EQ(Call("date_get_year", {next}).Real(), 2025);
  EXPECT_EQ(Call("date_get_month", {next}).Real(), 3);
  EXPECT_EQ(Call("date_get_day", {next}).Real(), 1);
  // Edge cases by name, arguments and result. The dates among the arguments are created while this
  // table is built, so the time zone has to be chosen before it. The week rows sit on either side
  // of a boundary: 7 January gives 1 and 6 January gives 0. NaN and huge values must give a fixed
  // answer, which is -1 for the year and the hour but 0 for the day of the year.
  const struct {
    const char* name;
    std::vector<Value> args;
    double expected;
  } cases[] = {
      {"date_valid_datetime", {2023, 2, 29, 0, 0, 0}, 0},
      {"date_valid_datetime", {2024, 2, 29, 0, 0, 0}, 1},
      {"date_valid_datetime", {1969, 12, 31, 23, 59, 59}, 0},
      {"date_get_week", {Call("date_create_datetime", {2023, 1, 7, 0, 0, 0})}, 1},
      {"date_get_week", {Call("date_create_datetime", {2023, 1, 6, 0, 0, 0})}, 0},
      {"date_month_span", {0, 365.25}, 12},
      {"date_compare_date", {Call("date_create_datetime", {2023, 5, 5, 1, 0, 0}),
                             Call("date_create_datetime", {2023, 5, 5, 22, 0, 0})}, 0},
      {"date_get_year", {std::nan("")}, -1},
      {"date_get_hour", {1e300}, -1},
      {"date_get_day_of_year", {-1e300}, 0},
      {"date_get_month", {20000}, -1},  // 1954: refused
      {"date_days_in_month", {leap}, 29},
      {"date_leap_year", {leap}, 1},
  };
  for (auto& c : cases) EXPECT_EQ(Call(c.name, c.args).Real(), c.expected) << c.name;
  EXPECT_EQ(Call("date_datetime_string", {std::nan("")}).Text(), "invalid time");
  EXPECT_EQ(Call("date_time_string", {20000}).Text(), "invalid time");
  EXPECT_NE(Call("date_date_string", {leap}).Text(), "invalid time");
  EXPECT_EQ(RaisedBy(nullptr, "date_create_datetime", {1969, 1, 1, 0, 0, 0}),
            "invalid date conversion - dates earlier than 1 Jan 1970 will be incorrect");
  // The zone moves the hour of an instant, not the instant.
  double instant = Call("date_create_datetime", {2024, 6, 1, 12, 0, 0}).Real();
  double utcHour = Call("date_get_hour", {instant}).Real();
  double nowUtc = Call("date_current_datetime").Real();
  Call("date_set_timezone", {0});
  // Setting 0 selects local time. New York is four hours behind UTC in June, so the instant
  // created as 12:00 UTC now reads as hour 8.
  EXPECT_EQ(Call("date_get_hour", {instant}).Real(), utcHour - 4);
  // Compares two readings of the clock, so it allows two seconds, written as a fraction of a day.
  // A zone shift of four hours would be far outside that.
  EXPECT_NEAR(Call("date_current_datetime").Real(), nowUtc, 2.0 / 86400);
}

// ---- scripts and assets ------------------------------------------------------------------
TEST_F(BuiltinShell, ScriptCallsAndAssetNames) {
  AddObject(0, "obj_player");
  AddRoom(0, 60, {});
  RValue five;
  RValue_InitUnset(&five);
  RefDynamicArrayOfRValue* a = Array_CreateSized(5);
  RValue_InitArray(&five, a);
  Value arr;
  arr.v = five;
  int maxIndex = -1;
  // A builtin's table index is accepted where a script index is expected, so "max" serves as a
  // script whose result shows which arguments arrived.
  Function_Find("max", &maxIndex);
  // Fills the array with 0, 10, 20, 30 and 40 through a, after arr was given it; arr refers to the
  // same array, so the calls below see these values. Offset 1 with count 2 passes 10 and 20, hence
  // the result 20.
  for (int i = 0; i < 5; ++i) RValue_SetReal(&a->m_Array[i], i * 10);
  // Offset 5, one past the last element, is still accepted and passes nothing. Offset 6 is the
  // first one refused, which is why the message gives the range as 0..5.
  EXPECT_EQ(RaisedBy(nullptr, "script_execute_ext", {maxIndex, arr, 6}), "array base offset 6 is out of range 0..5");
  EXPECT_EQ(Call("script_execute_ext", {maxIndex, arr, 1, 2}).Real(), 20);
  EXPECT_EQ(Call("script_execute_ext", {maxIndex, arr, 5}).Real(), 0);  // nothing passed
  EXPECT_EQ(Call("script_execute_ext", {maxIndex, arr, 0, -3}).Real(), 0);  // negative count: none
  EXPECT_EQ(RaisedBy(nullptr, "script_execute_ext", {maxIndex, 7}), "script_execute_ext : argument 2 is not an array");
  EXPECT_EQ(Call("script_execute", {maxIndex, 3, 9, 4}).Real(), 9);
  EXPECT_EQ(RaisedBy(nullptr, "script_execute", {99999}), "Trying to execute non-existing script.");
  EXPECT_EQ(Call("script_get_name", {maxIndex}).Text(), "max");
  EXPECT_EQ(Call("script_get_name", {-1}).Text(), "<undefined>");
  EXPECT_EQ(Call("script_get_name", {99999}).Text(), "<unknown>");
  EXPECT_EQ(Call("asset_get_index", {"obj_player"}).Real(), 0);
  EXPECT_EQ(Call("asset_get_type", {"obj_player"}).Real(), kAssetObject);
  EXPECT_EQ(Call("asset_get_index", {"room0"}).Real(), 0);
  EXPECT_EQ(Call("asset_get_type", {"room0"}).Real(), kAssetRoom);
  EXPECT_EQ(Call("asset_get_index", {""}).Real(), -1);
  EXPECT_EQ(Call("asset_get_type", {"nothing"}).Real(), -1);
  EXPECT_STREQ(Asset_GetName(0, kAssetObject), "obj_player");
  // An unknown type, a negative type and an id with no asset all give null and raise nothing, so a
  // caller has to test the result before using it as text.
  EXPECT_EQ(Asset_GetName(0, 13), nullptr);
  EXPECT_EQ(Asset_GetName(0, -1), nullptr);
  EXPECT_EQ(Asset_GetName(7, kAssetRoom), nullptr);
}

}  // namespace

// ---- variables and structs -----------------------------------------------------------------
namespace {
Value Struct() { return Value::Object(JS_NewStruct()); }
std::string Names(const Value& v) { return bt::Show(v); }
// A body for a method that is bound but not called in the clone test; it hands the result slot
// back untouched.
RValue* BoundBody(KvObjectBase*, KvObjectBase*, RValue* r, int, RValue**) { return r; }
}  // namespace

TEST_F(BuiltinShell, RemovingAMemberGivesItsRecordBack) {
  Value s = Struct();
  constexpr int kMembers = 64;
  for (int i = 0; i < kMembers; ++i) Call("struct_set", {s, NumberedName("m", i).c_str(), i});
  // Measured after the 64 members exist, so the difference below comes from the removals alone.
  // Odd and even members go through the two spellings of the remove builtin, and each must free
  // exactly one RValue.
  const int64_t before = RValuePool_GetFreeBytes();
  for (int i = 0; i < kMembers; ++i)
    Call(i % 2 ? "struct_remove" : "variable_struct_remove", {s, NumberedName("m", i).c_str()});
  EXPECT_EQ(Call("struct_names_count", {s}).Real(), 0);
  EXPECT_EQ(RValuePool_GetFreeBytes() - before, kMembers * int64_t(sizeof(RValue)));
  // The records are taken again by new members: the pool does not grow for them.
  for (int i = 0; i < kMembers; ++i) Call("struct_set", {s, NumberedName("n", i).c_str(), i});
  EXPECT_EQ(RValuePool_GetFreeBytes(), before);
}

TEST_F(BuiltinShell, StructMembersByName) {
  Value s = Struct();
  Call("struct_set", {s, "n", 4});
  // The post form returns the value from before the write, 4, while the pre form below returns the
  // new one, 6. Both store their argument.
  EXPECT_EQ(Call("variable_struct_set_post", {s, "n", 5}).Real(), 4);
  EXPECT_EQ(Call("struct_get", {s, "n"}).Real(), 5);
  EXPECT_EQ(Call("variable_struct_set_pre", {s, "n", 6}).Real(), 6);
  Call("variable_struct_set", {s, "b", "x"});
  // Names come back in the order in which the members were added, not sorted: "n" before "b".
  EXPECT_EQ(Names(Call("struct_get_names", {s})), "[ \"n\",\"b\" ]");
  EXPECT_EQ(Call("struct_names_count", {s}).Real(), 2);
  // A value that is not a struct is no error for these two: the count is -1 and the list of names
  // is empty.
  EXPECT_EQ(Call("struct_names_count", {Value()}).Real(), -1);
  EXPECT_EQ(Names(Call("struct_get_names", {Value()})), "[  ]");
  EXPECT_EQ(Call("struct_exists", {s, "b"}).Real(), 1);
  Call("struct_remove", {s, "b"});
  EXPECT_EQ(Call("struct_exists", {s, "b"}).Real(), 0);
  EXPECT_EQ(Call("struct_names_count", {s}).Real(), 1);
  EXPECT_EQ(Call("struct_get", {s, "b"}).Kind(), VALUE_UNDEFINED);
  EXPECT_EQ(RaisedBy(nullptr, "variable_struct_set", {s, "@@x", 1}),
            "illegal to use internal names (names that start with @@)");
  EXPECT_EQ(RaisedBy(nullptr, "struct_foreach", {5, 1}), "struct_foreach :: argument 0 should be of type struct");
  // The hash stands for the name in the calls that follow: reading by it finds the member "n", and
  // writing by it changes what the lookup by name returns.
  double hash = Call("variable_get_hash", {"n"}).Real();
  EXPECT_EQ(Call("struct_get_from_hash", {s, hash}).Real(), 6);
  Call("struct_set_from_hash", {s, hash, 7});
  EXPECT_EQ(Call("struct_get", {s, "n"}).Real(), 7);
  // A static struct is what later lookups fall back to.
  Value t = Struct();
  Call("struct_set", {t, "shared", 9});
  Call("static_set", {s, t});
  EXPECT_EQ(Call("static_get", {s}).v.pObj, t.v.pObj);
  EXPECT_EQ(Call("struct_exists", {s, "shared"}).Real(), 1);
  KvObjectBase* savedGlobal = Variable_Global_Object();
  // Puts a fresh global object in place while the global builtins are tested, so the names set
  // here stay out of the previous one, which is put back at the end.
  Variable_Global_SetObject(Variable_Global_CreateObject(8, 0));
  Call("variable_global_set", {"score_global", 12});
  EXPECT_EQ(Call("variable_global_get", {"score_global"}).Real(), 12);
  EXPECT_EQ(Call("variable_global_exists", {"score_global"}).Real(), 1);
  EXPECT_EQ(Call("variable_global_exists", {"never_set_anywhere"}).Real(), 0);
  Variable_Global_SetObject(savedGlobal);
}

TEST_F(BuiltinShell, CloneKeepsCyclesAndRebindsMethods) {
  // An array that holds itself: the copy holds the copy.
  Value a = bt::Arr({1});
  // Index 1 is one past the single element, so asking for it in order to write makes the array
  // grow before the array is stored in itself.
  RValue_Assign(Array_GetElementForWrite(&a.v, 1), &a.v);
  Value c = Call("variable_clone", {a});
  ASSERT_EQ(c.Kind(), VALUE_ARRAY);
  EXPECT_NE(c.Array(), a.Array());
  EXPECT_EQ(c.At(1).Array(), c.Array());
  // Depth 0 shares the value itself; depth 1 copies only the top.
  Value nested = bt::Arr({bt::Arr({2})});
  EXPECT_EQ(Call("variable_clone", {nested, 0}).Array(), nested.Array());
  Value one = Call("variable_clone", {nested, 1});
  EXPECT_NE(one.Array(), nested.Array());
  EXPECT_EQ(one.At(0).Array(), nested.At(0).Array());
  // A struct with a method bound to it: the copy's method is bound to the copy.
  Value s = Struct();
  // The method is bound to s before it becomes a member of s. A clone that copied it unchanged
  // would still act on the source struct, so the copy's binding is compared with the copy.
  CScriptRef* m = Method_CreateCompiled(BoundBody, s.v.pObj, 0, false, nullptr);
  Call("struct_set", {s, "f", Value::Object(m)});
  Call("struct_set", {s, "me", s});
  Value copy = Call("variable_clone", {s});
  ASSERT_EQ(copy.Kind(), VALUE_OBJECT);
  EXPECT_NE(copy.v.pObj, s.v.pObj);
  Value f = Call("struct_get", {copy, "f"});
  ASSERT_EQ(f.Kind(), VALUE_OBJECT);
  EXPECT_EQ(static_cast<CScriptRef*>(f.v.pObj)->m_boundSelf.pObj, copy.v.pObj);
  EXPECT_EQ(Call("struct_get", {copy, "me"}).v.pObj, copy.v.pObj);
  EXPECT_EQ(RaisedBy(nullptr, "variable_clone", {Value::Raw(RValue{{0}, 0, VALUE_UNSET})}), "STRING argument is unset");
}

// Structs nested far deeper than one call per level could follow print a bounded prefix.
TEST_F(BuiltinShell, DeepStructNestsPrintWithTheRecursionMarker) {
  Value top = Struct();
  Value cur = top;
  // Builds a chain of 40,000 structs, each held by the one before it, so top alone keeps the whole
  // chain reachable while cur moves on.
  for (int i = 0; i < 40000; ++i) {
    Value next = Struct();
    Call("struct_set", {cur, "child", next});
    cur = next;
  }
  std::string text = Call("string", {top}).Text();
  ASSERT_GT(text.size(), 20u) << text;
  EXPECT_EQ(text.rfind("{ ", 0), 0u) << text.substr(0, 80);
  // The marker appears although no struct here contains itself: depth alone brings it out. The
  // size check below shows that the text stops growing long before the chain ends.
  EXPECT_NE(text.find("\"Warning: recursive struct found\""), std::string::npos);
  EXPECT_LT(text.size(), 8192u);
}

// ---- asynchronous events -------------------------------------------------------------------
namespace {
// Records the map's id and whether the map can still be found while the handler runs, since it
// must outlive the event and not much more.
void AsyncHandler(CInstance*, CInstance*) {
  Log().push_back("async " + std::to_string(g_AsyncLoadMap) + (DsMap_Get(g_AsyncLoadMap) ? " live" : " gone"));
}
}  // namespace

TEST_F(BuiltinShell, AsyncEventFiresNextFrameAndTheMapGoesAfter) {
  CObject* o = AddObject(0, "obj_async");
  On(o, kEventOther, 72, AsyncHandler);
  AddRoom(0, 60, {RoomInstanceDef{0, 0, 0, 0}});
  StartGame();
  auto saved = g_AsyncEventQueueMap;
  // The hook receives the kind first and the map second, while the queue function takes them the
  // other way round, so it is wrapped and not assigned directly.
  g_AsyncEventQueueMap = [](int kind, int map) { AsyncEvent_QueueMap(map, kind); };
  int32_t map = DsMap_Create();
  Log().clear();
  CallOn(g_RunRoom->active.head, "event_perform_async", {72, map});
  EXPECT_TRUE(Log().empty());  // not before the next frame's asynchronous phase
  driver.RunFrames(1);
  EXPECT_EQ(Log(), (std::vector<std::string>{"async " + std::to_string(map) + " live"}));
  // The map is destroyed once its event has run, so the test does not free it, and the current map
  // id goes back to -1.
  EXPECT_EQ(DsMap_Get(map), nullptr);
  EXPECT_EQ(g_AsyncLoadMap, -1);
  driver.RunFrames(1);
  EXPECT_EQ(Log().size(), 1u);  // fired once
  g_AsyncEventQueueMap = saved;
}

TEST_F(BuiltinShell, CallstackListsTheCompiledFramesInnermostFirst) {
  CallStackFrame* saved = g_CallStackHead;
  // The frames are linked from the innermost outwards. Stored line numbers start at 0 and are
  // shown one higher, so 4 prints as ":5" and 9 as ":10"; a line of -1 prints the name alone.
  CallStackFrame outer{nullptr, "tql_Script_outer", 4};
  CallStackFrame middle{&outer, "tql_Script_middle", -1};
  CallStackFrame inner{&middle, "tql_Script_inner", 9};
  g_CallStackHead = &inner;
  std::string all = bt::Show(Call("debug_get_callstack"));
  // The limit of 2 counts frames and not entries: the closing 0 is added after them, and it is
  // there even when no frame is listed.
  std::string two = bt::Show(Call("debug_get_callstack", {2}));
  std::string negative = bt::Show(Call("debug_get_callstack", {-3}));
  g_CallStackHead = nullptr;
  std::string none = bt::Show(Call("debug_get_callstack"));
  // The list head is put back before the results are compared, since the frames it pointed to
  // exist only on this stack.
  g_CallStackHead = saved;
  EXPECT_EQ(all, "[ \"tql_Script_inner:10\",\"tql_Script_middle\",\"tql_Script_outer:5\",0 ]");
  EXPECT_EQ(two, "[ \"tql_Script_inner:10\",\"tql_Script_middle\",0 ]");
  EXPECT_EQ(none, "[ 0 ]");
  EXPECT_EQ(negative, "[ 0 ]");  // a negative depth counts as none
}

TEST_F(BuiltinShell, DebugEventSwitchesTheInterpreterTraceAndBadReferences) {
  // Each pair ends with its flag off, so the interpreter's global switches do not carry over into
  // the tests that run later.
  Call("debug_event", {"VMBadRefsIgnore"});
  EXPECT_TRUE(g_VMBadRefsIgnore);
  Call("debug_event", {"VMBadRefsCrash"});
  EXPECT_FALSE(g_VMBadRefsIgnore);
  Call("debug_event", {"VMTraceOn"});
  EXPECT_TRUE(g_VMTrace);
  Call("debug_event", {"VMTraceOff"});
  EXPECT_FALSE(g_VMTrace);
}
