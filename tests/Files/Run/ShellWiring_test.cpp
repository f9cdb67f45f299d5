// The runtime seams the shell installs, proved through the real program and frame loop:
// the collector's step each frame, errors queued by other threads, and the script table
// linked by name from the archive.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Base/Error.h"
#include "Files/Code/Code_Compiled.h"
#include "Files/Code/Code_Runtime.h"
#include "Files/Code/Function_Table.h"
#include "Files/Code/GC.h"
#include "Files/Code/RValue.h"
#include "Files/Draw/Draw_Frame.h"
#include "Files/Graphics/Graphics_DrawState.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/Graphics_API/WinMetro/StateManagerM.h"
#include "Files/Run/Builtins/Run_Builtins.h"
#include "Files/Run/Run_Event.h"
#include "Files/Run/Run_Main.h"
#include "Files/Variable/Variable_Global.h"
#include "Win32/WinMain.h"
#include "tests/Files/Run/ShellArchive.h"

using namespace shelltest;

namespace {
// Runs the whole program inside the test process. A test builds a small archive, writes it to a
// temporary file and passes it to WinMain with a descriptor of compiled functions, which the
// program matches to the archive's objects and scripts. Those functions note what they see in
// statics and usually end the game themselves. The test then judges the exit code, the captured
// output and the statics, which it has to reset before each run because they survive from one to
// the next.
std::vector<std::string> s_log;
// A list with nothing but its null end, for games whose compiled code has no references to fill
// in.
NameRefEntry* s_noRefs[] = {nullptr};

std::string WriteGame(const std::vector<uint8_t>& image, const char* name) {
  std::string path = ::testing::TempDir() + name;
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the program opens it.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()),
                                              static_cast<std::streamsize>(image.size()));
  return path;
}

// Runs the program with the main loop and no display (KV_HEADLESS asks for frames without a
// window); returns the exit code, output in *out.
int RunGame(const std::string& game, const CompiledGameDescriptor* descriptor, std::string* out) {
  // Copied into a string because the pointer from getenv may not survive the changes below. Unset
  // and empty are treated alike, and both end up unset afterwards.
  std::string saved = getenv("DISPLAY") ? getenv("DISPLAY") : "";
  std::string savedAsk = getenv("KV_HEADLESS") ? getenv("KV_HEADLESS") : "";
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  setenv("KV_HEADLESS", "1", 1);
  // WinMain takes writable char pointers, so the arguments live in named strings that last until
  // it returns.
  std::string a0 = "runner", a1 = "-game", a2 = game, a3 = "-noerrors";
  char* argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), nullptr};
  // Standard output is put before standard error in *out, so positions in the text tell the order
  // of events only within one stream.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  int code = WinMain(4, argv, descriptor);
  *out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
  if (!saved.empty()) setenv("DISPLAY", saved.c_str(), 1);
  if (savedAsk.empty()) unsetenv("KV_HEADLESS");
  else setenv("KV_HEADLESS", savedAsk.c_str(), 1);
  return code;
}

// The event given here needs a compiled function of the matching name: a normal step of obj_worker
// is tql_Object_obj_worker_Step_0.
ArchObject StepObject(const char* name) {
  ArchObject o;
  o.name = name;
  o.events = {{kEventStep, kStepNormal, 0}};
  return o;
}

// ---- the collector keeps up with garbage made every frame -------------------------------
constexpr int kFrames = 300, kStructsPerFrame = 200;
int s_frame = 0;
std::vector<int32_t> s_live;

// Takes the live count before making anything, so a sample shows what survived from earlier
// frames. Each struct loses its only reference at once and is left to the collector. The 300th
// step ends the game with 0.
void EvMakeGarbage(KvObjectBase*, KvObjectBase*) {
  s_live.push_back(GC_LiveCount());
  for (int i = 0; i < kStructsPerFrame; ++i) {
    RValue v;
    RValue_InitUnset(&v);
    Struct_Create(&v);
    FREE_RValue(&v);
  }
  if (++s_frame == kFrames) Command_GameEnd(0);
}
CompiledFunctionEntry s_garbageTable[] = {
    {"tql_Object_obj_garbage_Step_0", reinterpret_cast<CompiledFunctionPtr>(EvMakeGarbage), nullptr}};
// The 1 is the number of rows in the function table and has to change with it.
CompiledGameDescriptor s_garbageGame = {nullptr, 0, 0, 0, 1, s_noRefs, s_noRefs, s_garbageTable, &g_CallStackHead};
}  // namespace

TEST(ShellWiring, TheFrameLoopCollectsSoStructsMadeEveryFrameStayBounded) {
  s_frame = 0;
  s_live.clear();
  // Game speed 0: no pacing, the frames run back to back.
  std::string game = WriteGame(BuildArchive(2, 0, {StepObject("obj_garbage")}, {{"rm_garbage", 30, {{0, 0}}}}),
                               "garbage.win");
  std::string out;
  ASSERT_EQ(RunGame(game, &s_garbageGame, &out), 0) << out;
  // One sample for each step. This also guards the iterator arithmetic below, which needs at least
  // 50 samples.
  ASSERT_EQ(s_live.size(), static_cast<size_t>(kFrames));
  // 300 frames of 200 structs make 60,000, so the limit is 15,000. With no collection the last
  // sample would be at least 299 * 200 = 59,800, as it is taken before that frame's own structs.
  const int32_t made = kFrames * kStructsPerFrame;
  const int32_t peak = *std::max_element(s_live.begin(), s_live.end());
  const int32_t late = *std::max_element(s_live.end() - 50, s_live.end());
  // Without a collection step per frame the count would reach every struct ever made.
  EXPECT_LT(peak, made / 4) << "peak live " << peak;
  EXPECT_LT(late, made / 4) << "live over the last frames " << late;
}

namespace {
// ---- tql_release_mode switches the builtins with unchecked forms -------------------------
struct ReleaseModeSeen {
  // Each default is the opposite of what the test expects, so a step that never ran cannot pass.
  bool checkedAtStart = false, checkedAfterOn = true, checkedAfterOff = false;
  BuiltinFunction gridGetChecked = nullptr, gridGetRelease = nullptr, gridGetAgain = nullptr;
  BuiltinFunction vertexChecked = nullptr, vertexRelease = nullptr, vertexAgain = nullptr;
  // Makes the step switch release mode on once more before it ends the game, to show that the mode
  // does not carry over into the next run.
  bool endInReleaseMode = false;
} s_release;
// Calls a builtin as the running game would, through the function table. It gives -99999 for a
// name that is not registered and -12345 for a result that is not a number.
double CallByName(const char* name, std::vector<double> args) {
  int index = -1;
  if (!Function_Find(name, &index)) return -99999;
  // Sized once, before any address is taken: growing the vector later would leave the pointers in
  // ptrs dangling.
  std::vector<RValue> values(args.size());
  std::vector<RValue*> ptrs;
  for (size_t i = 0; i < args.size(); ++i) {
    RValue_InitUnset(&values[i]);
    RValue_SetReal(&values[i], args[i]);
    ptrs.push_back(&values[i]);
  }
  RValue result;
  RValue_InitUnset(&result);
  Function_CallBuiltin(nullptr, nullptr, &result, int(args.size()), index, ptrs.data());
  double d = RValue_IsNumberKind(result.kind) ? RValue_ToReal(&result) : -12345;
  FREE_RValue(&result);
  return d;
}
// Looks the name up afresh on each call, so a function rebound in between shows as a different
// pointer. Null when the name is unknown.
BuiltinFunction BodyOf(const char* name) {
  int index = -1;
  BuiltinFunction fn = nullptr;
  if (Function_Find(name, &index)) Function_GetInfo(index, nullptr, &fn, nullptr);
  return fn;
}
BuiltinFunction GridGetBody() { return BodyOf("ds_grid_get"); }
// Notes the mode and the bound functions three times: before the switch, after switching on, and
// after switching off. The order matters, since each group is compared with the first.
void EvReleaseMode(KvObjectBase*, KvObjectBase*) {
  s_release.checkedAtStart = Runner_CheckedMode();
  s_release.gridGetChecked = GridGetBody();
  s_release.vertexChecked = BodyOf("vertex_position");
  CallByName("tql_release_mode", {1});
  s_release.vertexRelease = BodyOf("vertex_position");
  s_release.checkedAfterOn = Runner_CheckedMode();
  s_release.gridGetRelease = GridGetBody();
  CallByName("tql_release_mode", {0.25});  // below 0.5: checked again
  s_release.checkedAfterOff = Runner_CheckedMode();
  s_release.gridGetAgain = GridGetBody();
  s_release.vertexAgain = BodyOf("vertex_position");
  if (s_release.endInReleaseMode) CallByName("tql_release_mode", {1});
  Command_GameEnd(0);
}
CompiledFunctionEntry s_releaseTable[] = {
    {"tql_Object_obj_release_Step_0", reinterpret_cast<CompiledFunctionPtr>(EvReleaseMode), nullptr}};
CompiledGameDescriptor s_releaseGame = {nullptr, 0, 0, 0, 1, s_noRefs, s_noRefs, s_releaseTable, &g_CallStackHead};
}  // namespace

TEST(ShellWiring, ReleaseModeRebindsTheGridAccessorsAndVertexWritersAndChecksAgainBelowAHalf) {
  s_release = {};
  std::string game = WriteGame(BuildArchive(2, 0, {StepObject("obj_release")}, {{"rm_release", 30, {{0, 0}}}}),
                               "release.win");
  std::string out;
  // Set after the reset above, which would clear it. The reset between the two runs drops both the
  // flag and the first run's findings, so the checks below see only the second run, and that one
  // ends in checked mode.
  s_release.endInReleaseMode = true;
  ASSERT_EQ(RunGame(game, &s_releaseGame, &out), 0) << out;
  // The next run starts checked again, with the table it registers.
  s_release = {};
  ASSERT_EQ(RunGame(game, &s_releaseGame, &out), 0) << out;
  EXPECT_TRUE(s_release.checkedAtStart);
  EXPECT_FALSE(s_release.checkedAfterOn);
  EXPECT_TRUE(s_release.checkedAfterOff);
  // Without this, two failed lookups would count as the same function in the comparison with
  // gridGetAgain.
  ASSERT_NE(s_release.gridGetChecked, nullptr);
  EXPECT_NE(s_release.gridGetRelease, s_release.gridGetChecked) << "ds_grid_get was not rebound";
  EXPECT_EQ(s_release.gridGetAgain, s_release.gridGetChecked);
  ASSERT_NE(s_release.vertexChecked, nullptr);
  EXPECT_NE(s_release.vertexRelease, s_release.vertexChecked) << "vertex_position was not rebound";
  EXPECT_EQ(s_release.vertexAgain, s_release.vertexChecked);
}

namespace {
// ---- an error raised on another thread is handled at the next frame ---------------------
int s_steps = 0;
// The join makes sure the error has been raised before step 3 returns, so the next frame is the
// first that can handle it. The end at step 20 keeps a lost error from running the game forever.
void EvRaiseOffThread(KvObjectBase*, KvObjectBase*) {
  ++s_steps;
  if (s_steps == 3) std::thread([] { Error_Raise("worker failure %d", 9); }).join();
  if (s_steps == 20) Command_GameEnd(5);   // reached only if the error was lost
}
CompiledFunctionEntry s_workerTable[] = {
    {"tql_Object_obj_worker_Step_0", reinterpret_cast<CompiledFunctionPtr>(EvRaiseOffThread), nullptr}};
CompiledGameDescriptor s_workerGame = {nullptr, 0, 0, 0, 1, s_noRefs, s_noRefs, s_workerTable, &g_CallStackHead};
}  // namespace

TEST(ShellWiring, AnErrorRaisedOnAWorkerThreadIsHandledOnTheMainThreadAtTheNextFrame) {
  s_steps = 0;
  std::string game = WriteGame(BuildArchive(2, 0, {StepObject("obj_worker")}, {{"rm_worker", 30, {{0, 0}}}}),
                               "worker.win");
  std::string out;
  int code = RunGame(game, &s_workerGame, &out);
  // Any code other than 0 and 5 will do: 5 is the step's own ending.
  EXPECT_NE(code, 0);
  EXPECT_NE(code, 5) << "the queued error was never handled";
  EXPECT_EQ(s_steps, 3) << "the next frame's Step ran after the error";
  EXPECT_NE(out.find("worker failure 9"), std::string::npos) << out;
  // The error was taken off the queue, so it cannot turn up in a later run.
  EXPECT_EQ(Error_QueuedCount(), 0);
}

namespace {
// ---- scripts of the archive link to the compiled code by name ---------------------------
NameRefEntry s_addRef = {"add", 0, 0};       // a call site of compiled code
// The reference held by the function's own row in s_linkTable. Linking has to give it the same id
// as the call site above.
NameRefEntry s_addOwnRef = {"tql_Script_add", 0, 0};
RValue* ScriptAdd(KvObjectBase*, KvObjectBase*, RValue* result, int argc, RValue** args) {
  s_log.push_back("add");
  double sum = 0;
  for (int i = 0; i < argc; ++i) sum += RValue_AsReal(args[i]);
  RValue_SetReal(result, sum);
  return result;
}
// Serves two rows of the table, the global code and the script "other", so a wrong link to "other"
// would show as a second "global init" in the log.
RValue* GlobalInit(KvObjectBase*, KvObjectBase*, RValue* result, int, RValue**) {
  s_log.push_back("global init");
  return result;
}
// Calls the script through the id that linking wrote into s_addRef, not through the C++ function.
// The sum becomes the exit code, so 3 + 4 ends the run with 7 only if the link, the arguments and
// the result all worked.
void EvCreateCallsAdd(KvObjectBase* self, KvObjectBase* other) {
  s_log.push_back("create");
  RValue id, a, b, result;
  for (RValue* v : {&id, &a, &b, &result}) RValue_InitUnset(v);
  RValue_SetReal(&id, s_addRef.id);
  RValue_SetReal(&a, 3);
  RValue_SetReal(&b, 4);
  RValue* args[] = {&a, &b};
  Method_Call(self, other, &result, 2, &id, args);
  Command_GameEnd(static_cast<int>(RValue_AsReal(&result)));
  FREE_RValue(&result);
}
// The archive names these rows by position: "other" is 1, "add" is 2 and the global code is 3.
// Moving a row means changing the lists in the tests too.
CompiledFunctionEntry s_linkTable[] = {
    {"tql_Object_obj_link_Create_0", reinterpret_cast<CompiledFunctionPtr>(EvCreateCallsAdd), nullptr},
    {"tql_Script_other", reinterpret_cast<CompiledFunctionPtr>(GlobalInit), nullptr},
    {"tql_Script_add", reinterpret_cast<CompiledFunctionPtr>(ScriptAdd), &s_addOwnRef},
    {"tql_GlobalScript_init", reinterpret_cast<CompiledFunctionPtr>(GlobalInit), nullptr},
};
NameRefEntry* s_linkFuncs[] = {&s_addRef, nullptr};
CompiledGameDescriptor s_linkGame = {nullptr, 0, 0, 0, 4, s_noRefs, s_linkFuncs, s_linkTable, &g_CallStackHead};
}  // namespace

TEST(ShellWiring, AScriptNamedInTheArchiveLinksToItsCompiledFunctionByName) {
  s_log.clear();
  // Cleared so that the ids checked below can only come from this run.
  s_addRef.id = s_addOwnRef.id = 0;
  ArchObject o;
  o.name = "obj_link";
  o.events = {{kEventCreate, 0, 0}};
  auto scripts = [](ArchiveWriter& w) {
    // The number beside each name is a row of s_linkTable. The script's own place in this list is
    // something else: "add" is second here but uses row 2, counted from 0.
    AddScpt(w, {{"other", 1}, {"add", 2}});
    w.AddIndexList("GLOB", {3});
  };
  std::string game =
      WriteGame(BuildArchive(2, 0, {o}, {{"rm_link", 30, {{0, 0}}}}, scripts, {{"add", {}}, {"other", {}}}),
                "link.win");
  std::string out;
  EXPECT_EQ(RunGame(game, &s_linkGame, &out), 7) << out;   // game_end(add(3, 4))
  EXPECT_EQ(s_addRef.id, 100001);
  EXPECT_EQ(s_addOwnRef.id, 100001);
  // Global code runs before the first Create event, and the script body runs once.
  EXPECT_EQ(s_log, (std::vector<std::string>{"global init", "create", "add"}));
}

TEST(ShellWiring, AScriptTableThatCannotBeBoundOrReadStopsTheStart) {
  ArchObject o;
  o.name = "obj_link";
  o.events = {{kEventCreate, 0, 0}};
  struct Case {
    const char* name;
    std::function<void(ArchiveWriter&)> scripts;
    const char* message;
  };
  // The table has four rows, so code index 40 matches none. The second archive names a good row
  // but has its slot list damaged.
  const Case cases[] = {
      {"unbound.win", [](ArchiveWriter& w) { AddScpt(w, {{"add", 40}}); }, "COMPILATION ERROR in Script: add"},
      {"badslot.win",
       [](ArchiveWriter& w) {
         int id = AddScpt(w, {{"add", 2}});
         w.Body(id).MutableData()[0] = 0xFF;   // more slots than the chunk holds
       },
       "SCPT: slot list"},
  };
  for (const Case& c : cases) {
    s_log.clear();
    std::string game = WriteGame(BuildArchive(2, 0, {o}, {{"rm_link", 30, {{0, 0}}}}, c.scripts), c.name);
    std::string out;
    EXPECT_NE(RunGame(game, &s_linkGame, &out), 0) << c.name;
    EXPECT_NE(out.find(c.message), std::string::npos) << c.name << ": " << out;
    // The Create function logs before anything else, so an empty log means it never ran.
    EXPECT_TRUE(s_log.empty()) << c.name << ": the game started";
  }
}

// ---- the first room and the room order's ends ---------------------------------------------------
namespace {
// An ASSERT returns from this function only. The game would then go on without the move, and the
// test would miss its message.
void EvGotoNext(KvObjectBase* self, KvObjectBase* other) {
  int index = -1;
  ASSERT_TRUE(Function_Find("room_goto_next", &index));
  RValue result;
  RValue_InitUnset(&result);
  Function_CallBuiltin(self, other, &result, 0, index, nullptr);
}
CompiledFunctionEntry s_edgeTable[] = {
    {"tql_Object_obj_edge_Create_0", reinterpret_cast<CompiledFunctionPtr>(EvGotoNext), nullptr}};
CompiledGameDescriptor s_edgeGame = {nullptr, 0, 0, 0, 1, s_noRefs, s_noRefs, s_edgeTable, &g_CallStackHead};

// Puts the archive together by hand because the room order is what varies. Without goNext the
// object has no Create event, so the compiled function is not called.
std::vector<uint8_t> EdgeGame(std::vector<uint32_t> order, bool goNext) {
  ArchiveWriter w;
  Gen8Desc g;
  g.roomOrder = std::move(order);
  w.AddGen8(g);
  w.AddFunc({});
  w.AddVari({});
  ObjtDesc o;
  o.name = "obj_edge";
  if (goNext) o.events = {{kEventCreate, 0, 0}};
  AddObjt(w, {o});
  RoomDesc a, b;
  a.name = "rm_a";
  b.name = "rm_b";
  a.instances = {{0, 0, 0, 100001}};
  b.instances = {{0, 0, 0, 100002}};
  AddRoom(w, {a, b});
  w.AddStringsChunk();
  return w.Finish();
}
}  // namespace

TEST(ShellWiring, AnOrderNamingNoRoomAndAMoveBeyondTheLastRoomEndTheGameWithAnError) {
  struct Case {
    const char* name;
    std::vector<uint32_t> order;
    bool goNext;
    const char* message;
  };
  // Order {5} points past the two rooms, 0 and 1. In the second case the Create in rm_a moves to
  // rm_b, whose own instance then asks for a room after the last.
  const Case cases[] = {
      {"noroom.win", {5}, false, "Game has no room to start"},
      {"pastlast.win", {0, 1}, true, "Moving to next room after the last room."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    EXPECT_NE(RunGame(WriteGame(EdgeGame(c.order, c.goNext), c.name), &s_edgeGame, &out), 0);
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
  }
}

namespace {
// ---- game_end runs the archive's end-of-game code list once, in list order --------------
struct EndSeen {
  bool selfIsGlobal = false;
  int linesBeforeInner = -1, linesAfterInner = -1;
} s_end;
// Counts the marker wherever it stands; the exit code printed after it plays no part.
int GameEndLines(const std::string& text) {
  int n = 0;
  for (size_t at = text.find("###game_end###"); at != std::string::npos; at = text.find("###game_end###", at + 1)) ++n;
  return n;
}
// The first call runs the end code, the second must not run it again.
void EvStepEndsTwice(KvObjectBase*, KvObjectBase*) {
  s_log.push_back("step");
  CallByName("game_end", {4});
  CallByName("game_end", {6});   // the list already ran: only the line and the exit code
}
// Replaces the exit code while the outer game_end is still at work, and checks which object the
// end code runs on.
RValue* EndA(KvObjectBase* self, KvObjectBase*, RValue* result, int, RValue**) {
  s_log.push_back("end a");
  s_end.selfIsGlobal = self == Variable_Global_Object();
  CallByName("game_end", {9});   // from inside the end code: sets the code, nothing more
  return result;
}
// Prints as well as logs, so that its place relative to the game_end lines can be read from the
// captured output.
RValue* EndB(KvObjectBase*, KvObjectBase*, RValue* result, int, RValue**) {
  s_log.push_back("end b");
  OutputConsoleOutput("end b ran\n");
  return result;
}
// The rows for b and a stand in the opposite order to the one the test's list asks for, so running
// them in table order would show in the log.
CompiledFunctionEntry s_endTable[] = {
    {"tql_Object_obj_ender_Step_0", reinterpret_cast<CompiledFunctionPtr>(EvStepEndsTwice), nullptr},
    {"tql_GlobalScript_end_b", reinterpret_cast<CompiledFunctionPtr>(EndB), nullptr},
    {"tql_GlobalScript_end_a", reinterpret_cast<CompiledFunctionPtr>(EndA), nullptr},
};
CompiledGameDescriptor s_endGame = {nullptr, 0, 0, 0, 3, s_noRefs, s_noRefs, s_endTable, &g_CallStackHead};
}  // namespace

TEST(ShellWiring, GameEndRunsTheEndOfGameCodeListOnceInListOrderOnTheGlobalObject) {
  s_log.clear();
  s_end = {};
  // Index 40 names no code: it is reported and the list goes on.
  auto lists = [](ArchiveWriter& w) { w.AddIndexList("QDEN", {2, 40, 1}); };
  std::string game = WriteGame(BuildArchive(2, 0, {StepObject("obj_ender")}, {{"rm_ender", 30, {{0, 0}}}}, lists),
                               "endcode.win");
  std::string out;
  EXPECT_EQ(RunGame(game, &s_endGame, &out), 6) << out;   // the last game_end's code wins
  // Each end function appears once although game_end was called three times.
  EXPECT_EQ(s_log, (std::vector<std::string>{"step", "end a", "end b"}));
  EXPECT_TRUE(s_end.selfIsGlobal);
  // game_end inside the end code printed nothing; each outer call printed its line after the
  // list ran, with the code as the list left it.
  EXPECT_EQ(GameEndLines(out), 2) << out;
  // The first call passes 4, but EndA sets 9 while the list runs, so 9 is printed. The second call
  // prints 6, which is also the exit code.
  const size_t ran = out.find("end b ran"), first = out.find("###game_end###9\n"), second = out.find("###game_end###6\n");
  ASSERT_NE(ran, std::string::npos) << out;
  ASSERT_NE(first, std::string::npos) << out;
  ASSERT_NE(second, std::string::npos) << out;
  EXPECT_LT(ran, first);
  EXPECT_LT(first, second);
  EXPECT_NE(out.find("End-of-game code 40 names no code"), std::string::npos) << out;
}

namespace {
// ---- the game starts with the draw colour, cursor and interpolation its archive names ----
struct PreparedSeen {
  // No case expects a cursor of -99 or 99 frames, so a step that never ran is noticed.
  uint32_t colour = 0;
  int cursor = -99;
  bool interpolation = false;
  uint64_t framesDrawn = 99;
} s_prepared;
void EvSeePrepared(KvObjectBase*, KvObjectBase*) {
  // Compares the 24 colour bits only; whatever the top byte holds is dropped.
  s_prepared.colour = GR_Draw_GetColour() & 0xFFFFFFu;
  s_prepared.cursor = GR_Window_GetCursor();
  s_prepared.interpolation = GR_GetTextureInterpolation();
  s_prepared.framesDrawn = g_Draw.framesDrawn;
  Command_GameEnd(0);
}
CompiledFunctionEntry s_preparedTable[] = {
    {"tql_Object_obj_prepared_Step_0", reinterpret_cast<CompiledFunctionPtr>(EvSeePrepared), nullptr}};
CompiledGameDescriptor s_preparedGame = {nullptr, 0, 0, 0, 1, s_noRefs, s_noRefs, s_preparedTable, &g_CallStackHead};
}  // namespace

TEST(ShellWiring, TheGameStartsWithTheDrawColourCursorAndInterpolationOfItsArchive) {
  struct Case {
    uint32_t major;
    const char* drawColour;   // the options chunk's constant, null for none
    bool showCursor;
    uint32_t windowFlags;
    uint32_t colour;
    int cursor;
    bool interpolation;
  };
  // A hidden cursor reads as -1 and a shown one as 0. Interpolation follows flag 0x8, and adding
  // 0x20 leaves it on.
  const Case cases[] = {
      {2, "0x123456", false, 0x8, 0x123456, -1, true},
      {2, nullptr, true, 0, 0x000000, 0, false},   // a newer game without one starts black
      {1, "0x654321", true, 0x8 | 0x20, 0x654321, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.major);
    SCOPED_TRACE(c.drawColour ? c.drawColour : "none");
    s_prepared = {};
    // None of these leftovers is a value the case expects, and interpolation is set to the
    // opposite, so a setting the start-up fails to apply is caught.
    GR_Draw_SetColour(0xABCDEF);   // what an earlier game left
    GR_Window_SetCursor(-3);
    GR_SetTextureInterpolation(!c.interpolation);
    g_Draw.framesDrawn = 77;
    auto options = [&c](ArchiveWriter& w) {
      OptnDesc o;
      o.showCursor = c.showCursor;
      // The colour travels as text, and the case without one adds no constant at all.
      if (c.drawColour) o.constants.push_back({"@@DrawColour", c.drawColour});
      w.AddOptn(o);
    };
    std::string game = WriteGame(
        BuildArchive(c.major, 0, {StepObject("obj_prepared")}, {{"rm_prepared", 30, {{0, 0}}}}, options, {}, c.windowFlags),
        "prepared.win");
    std::string out;
    ASSERT_EQ(RunGame(game, &s_preparedGame, &out), 0) << out;
    EXPECT_EQ(s_prepared.colour, c.colour);
    EXPECT_EQ(s_prepared.cursor, c.cursor);
    EXPECT_EQ(s_prepared.interpolation, c.interpolation);
    // The step runs before the first frame is drawn, so 0 also shows that the 77 set above was
    // cleared.
    EXPECT_EQ(s_prepared.framesDrawn, 0u);
  }
}
