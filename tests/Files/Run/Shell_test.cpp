// The whole program in-process: archives written by the archive writer, a probe game of
// compiled events, start-up, the main loop, game_end and the exit code.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include "Files/Base/Error.h"
#include "Files/Code/Code_Compiled.h"
#include "Files/Code/Exception.h"
#include "Files/Code/Function_Table.h"
#include "Files/Code/KvObject.h"
#include "Files/Code/RValue.h"
#include "Files/IO/LoadSave.h"
#include "Files/Object/Instance.h"
#include "Files/Run/Run_Event.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Run/Run_Main.h"
#include "Files/Run/Run_TimeSource.h"
#include "Files/Code/Code_Runtime.h"
#include "Host/Window/Host_WindowPrivate.h"
#include "Host/Window/Host_Messages.h"
#include "Win32/WinMain.h"
#include "Win32/Win32_Window.h"
#include "tests/Files/Run/ShellArchive.h"
#include "tests/support/PrivateXServer.h"
// Last: the X headers define short macro names.
#include "tests/support/CloseOnSight.h"

using namespace shelltest;

namespace {
std::vector<std::string> s_log;
int s_steps = 0;
int s_endAt = 5;
NameRefEntry s_gameEndRef = {"game_end", 0, 0};

void Note(const char* what) { s_log.push_back(what); }

void EvBeginStep(KvObjectBase*, KvObjectBase*) { Note("begin"); }
void EvStep(KvObjectBase* self, KvObjectBase* other) {
  Note("step");
  if (++s_steps == s_endAt) {
    RValue result, code;
    RValue_InitUnset(&result);
    RValue_InitUnset(&code);
    RValue_SetReal(&code, 7);
    RValue* args[] = {&code};
    Function_CallBuiltin(self, other, &result, 1, s_gameEndRef.id, args);
    FREE_RValue(&result);
  }
}
void EvEndStep(KvObjectBase*, KvObjectBase*) { Note("end"); }
void EvDraw(KvObjectBase*, KvObjectBase*) { Note("draw"); }
void EvAlarm0(KvObjectBase*, KvObjectBase*) { Note("alarm0"); }
void EvAlarm1(KvObjectBase*, KvObjectBase*) { Note("alarm1"); }
void EvCreate(KvObjectBase* self, KvObjectBase*) {
  Note("create");
  auto* inst = static_cast<CInstance*>(self);
  inst->SetAlarm(0, 3);
  inst->SetAlarm(1, 0);
}

enum Code { kBegin, kStep, kEnd, kDraw, kAlarm0, kAlarm1, kCreate, kCodeCount };
CompiledFunctionEntry s_table[kCodeCount] = {
    {"tql_Object_obj_probe_Step_1", reinterpret_cast<CompiledFunctionPtr>(EvBeginStep), nullptr},
    {"tql_Object_obj_probe_Step_0", reinterpret_cast<CompiledFunctionPtr>(EvStep), nullptr},
    {"tql_Object_obj_probe_Step_2", reinterpret_cast<CompiledFunctionPtr>(EvEndStep), nullptr},
    {"tql_Object_obj_probe_Draw_0", reinterpret_cast<CompiledFunctionPtr>(EvDraw), nullptr},
    {"tql_Object_obj_probe_Alarm_0", reinterpret_cast<CompiledFunctionPtr>(EvAlarm0), nullptr},
    {"tql_Object_obj_probe_Alarm_1", reinterpret_cast<CompiledFunctionPtr>(EvAlarm1), nullptr},
    {"tql_Object_obj_probe_Create_0", reinterpret_cast<CompiledFunctionPtr>(EvCreate), nullptr},
};
NameRefEntry* s_noVars[] = {nullptr};
NameRefEntry* s_funcs[] = {&s_gameEndRef, nullptr};
CompiledGameDescriptor s_game = {nullptr, 0, 0, 0, kCodeCount, s_noVars, s_funcs, s_table, &g_CallStackHead};

ArchObject ProbeObject() {
  ArchObject o;
  o.name = "obj_probe";
  o.events = {{kEventStep, kStepBegin, kBegin}, {kEventStep, kStepNormal, kStep}, {kEventStep, kStepEnd, kEnd},
              {kEventDraw, 0, kDraw},          {kEventAlarm, 0, kAlarm0},         {kEventAlarm, 1, kAlarm1},
              {kEventCreate, 0, kCreate}};
  return o;
}

// Files of this process only: other test programs (other checkouts too) share the folder.
std::string TempPath(const std::string& name) {
  return ::testing::TempDir() + "shell_" + std::to_string(getpid()) + "_" + name;
}

std::string WriteArchive(const std::vector<uint8_t>& image, const char* name) {
  std::string path = TempPath(name);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()),
                                              static_cast<std::streamsize>(image.size()));
  return path;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

int RunProgram(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return WinMain(static_cast<int>(args.size()), argv.data(), &s_game);
}

// Runs `body` in a child process, its standard output in outPath, and gives the child's exit
// code (minus the signal's number when a signal ended it). Runs that open a window or crash
// happen there: what SDL's display libraries keep until exit, or the crash, stays out of the test.
int RunInChild(const std::string& outPath, const std::function<int()>& body) {
  std::fflush(stdout);
  pid_t pid = fork();
  if (pid < 0) return -1000;
  if (pid == 0) {
    if (!freopen(outPath.c_str(), "w", stdout)) _exit(100);
    int code = body();
    std::fflush(stdout);
    _exit(code);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1000;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

// Runs without any display, whatever the machine has: as "-headless", or with
// `windowlessFrames` (KV_HEADLESS=1) running frames with no window.
struct NoDisplay {
  std::string saved = getenv("DISPLAY") ? getenv("DISPLAY") : "";
  std::string savedAsk = getenv("KV_HEADLESS") ? getenv("KV_HEADLESS") : "";
  explicit NoDisplay(bool windowlessFrames = false) {
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    if (windowlessFrames) setenv("KV_HEADLESS", "1", 1);
    else unsetenv("KV_HEADLESS");
  }
  ~NoDisplay() {
    if (!saved.empty()) setenv("DISPLAY", saved.c_str(), 1);
    if (savedAsk.empty()) unsetenv("KV_HEADLESS");
    else setenv("KV_HEADLESS", savedAsk.c_str(), 1);
  }
};

int CountOf(const char* what) {
  int n = 0;
  for (auto& s : s_log) n += s == what ? 1 : 0;
  return n;
}

int FindNth(const char* what, int nth) {
  for (size_t i = 0; i < s_log.size(); ++i)
    if (s_log[i] == what && nth-- == 0) return static_cast<int>(i);
  return -1;
}
}  // namespace

TEST(Shell, HeadlessLoadsLogsTheStartUpInOrderAndRunsNoFrame) {
  NoDisplay nd;
  s_log.clear();
  std::string game = WriteArchive(BuildArchive(2, 60, {ProbeObject()}, {{"rm_probe", 30, {{0, 0}}}}), "headless.win");
  std::string debugLog = TempPath("headless_debug.txt");
  std::remove(debugLog.c_str());
  testing::internal::CaptureStdout();
  int code = RunProgram({"runner", "-game", game, "-headless", "-debugoutput", debugLog});
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(code, 0);
  EXPECT_EQ(s_log, (std::vector<std::string>{"create"}));   // the room started, no frame ran
  // Output-console lines in their order.
  size_t at = 0;
  for (const char* line : {"Varn Games Runner v2023.4(0)[r113]", "Variable_Global_Init()\n", "PrepareGame()\n",
                           "Run_Start\n", "Entering main loop.\n"}) {
    size_t found = out.find(line, at);
    EXPECT_NE(found, std::string::npos) << line;
    at = found == std::string::npos ? at : found;
  }
  // Start-up console lines (printed because of "-debugoutput") in their order.
  std::string startup = ReadFile(debugLog);
  at = 0;
  for (const char* line : {"Create Error Form\n", "Get Resolution\n", "Create Window\n", "Init Graphics\n",
                           "IO Init\n", "Process Messages\n", "Splash!\n", "Start Frame\n", "Do The Work\n"}) {
    size_t found = startup.find(line, at);
    EXPECT_NE(found, std::string::npos) << line;
    at = found == std::string::npos ? at : found;
  }
}

// With no display at all (and KV_HEADLESS not asking for windowless frames) nothing could show
// the game or close it: the run loads, starts the first room and ends as "-headless" does,
// saying why. The probe would end the game with 7 in its fifth step, were frames run.
TEST(Shell, ARunWithoutAnyDisplayIsHeadlessAndSaysSo) {
  NoDisplay nd;
  s_log.clear();
  s_steps = 0;
  s_endAt = 5;
  std::string game = WriteArchive(BuildArchive(1, 0, {ProbeObject()}, {{"rm_probe", 200, {{0, 0}}}}), "nodisplay.win");
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  int code = RunProgram({"runner", "-game", game});
  std::string out = testing::internal::GetCapturedStdout();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 0) << out << err;
  EXPECT_EQ(s_log, (std::vector<std::string>{"create"}));   // the room started, no frame ran
  EXPECT_NE(out.find("No display to open a window on: running headless"), std::string::npos) << out;
  // A display named, or frames without a window asked for: no such line.
  NoDisplay windowless(true);
  s_log.clear();
  s_steps = 0;
  testing::internal::CaptureStdout();
  code = RunProgram({"runner", "-game", game});
  out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(code, 7);
  EXPECT_EQ(CountOf("step"), 5);
  EXPECT_EQ(out.find("running headless"), std::string::npos) << out;
}

namespace {
int s_pacedFrames = 0;
std::chrono::steady_clock::time_point s_pacedStart;
// Counts the frames that end within a second of the first one's end, then ends the game.
void CountFramesForASecond() {
  const auto now = std::chrono::steady_clock::now();
  if (s_pacedFrames == 0) s_pacedStart = now;
  if (now - s_pacedStart > std::chrono::seconds(1)) return Command_GameEnd(0);
  ++s_pacedFrames;
}
}  // namespace

// Frames without a window (KV_HEADLESS=1) are paced from the first one: a game of one room at
// 60 frames a second, where no room change ever comes, runs 60 of them in its first second.
TEST(Shell, WindowlessFramesOfAOneRoomGameArePacedFromTheFirst) {
  NoDisplay nd(true);
  s_log.clear();
  s_steps = 0;
  s_endAt = -1;
  s_pacedFrames = 0;
  std::string game = WriteArchive(BuildArchive(2, 60, {ProbeObject()}, {{"rm_probe", 30, {{0, 0}}}}), "paced.win");
  g_RunAfterFrame = CountFramesForASecond;
  testing::internal::CaptureStdout();
  int code = RunProgram({"runner", "-game", game});
  testing::internal::GetCapturedStdout();
  g_RunAfterFrame = nullptr;
  EXPECT_EQ(code, 0);
  // The first frame's end starts the second: 60 more end within it, give or take a tenth.
  EXPECT_GE(s_pacedFrames, 55);
  EXPECT_LE(s_pacedFrames, 67);
}

TEST(Shell, GameEndInTheFifthStepExitsWithItsCode) {
  NoDisplay nd(true);
  s_log.clear();
  s_steps = 0;
  s_endAt = 5;
  // Major 1: paced by the room speed (200 frames a second keeps the test short).
  std::string game = WriteArchive(BuildArchive(1, 0, {ProbeObject()}, {{"rm_probe", 200, {{0, 0}}}}), "end.win");
  testing::internal::CaptureStdout();
  int code = RunProgram({"runner", "-game", game});
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(code, 7);
  EXPECT_NE(out.find("###game_end###7\n"), std::string::npos);
  EXPECT_EQ(CountOf("begin"), 5);
  EXPECT_EQ(CountOf("step"), 5);
  EXPECT_EQ(CountOf("end"), 4);
  EXPECT_EQ(CountOf("draw"), 4);
  // Alarm 0 (set to 3) fires once, in frame 3 between Begin Step and Step; alarm 1 (set to 0) never.
  EXPECT_EQ(CountOf("alarm0"), 1);
  EXPECT_EQ(CountOf("alarm1"), 0);
  EXPECT_EQ(FindNth("alarm0", 0), FindNth("begin", 2) + 1);
  EXPECT_EQ(FindNth("step", 2), FindNth("alarm0", 0) + 1);
}

namespace {
std::string s_profilePath;
void EvProfiledCreate(KvObjectBase* self, KvObjectBase* other) {
  s_profilePath = LoadSave_SavePath("prof.txt");
  EvCreate(self, other);
}
CompiledFunctionEntry s_profiledTable[kCodeCount] = {
    s_table[kBegin], s_table[kStep], s_table[kEnd], s_table[kDraw], s_table[kAlarm0], s_table[kAlarm1],
    {"tql_Object_obj_probe_Create_0", reinterpret_cast<CompiledFunctionPtr>(EvProfiledCreate), nullptr}};
CompiledGameDescriptor s_profiledGame = {nullptr, 0, 0, 0, kCodeCount, s_noVars, s_funcs, s_profiledTable,
                                         &g_CallStackHead};
}  // namespace

// "-profiledump prof.txt 0": the dump lands in the save area once, at shutdown, covering
// every frame the run had.
TEST(Shell, ProfileDumpWritesTheWholeRunIntoTheSaveAreaAtShutdown) {
  NoDisplay nd(true);
  s_log.clear();
  s_steps = 0;
  s_endAt = 5;
  s_profilePath.clear();
  std::string game = WriteArchive(BuildArchive(1, 0, {ProbeObject()}, {{"rm_probe", 200, {{0, 0}}}}), "prof.win");
  std::vector<std::string> args = {"runner", "-game", game, "-profiledump", "prof.txt", "0"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  testing::internal::CaptureStdout();
  int code = WinMain(static_cast<int>(args.size()), argv.data(), &s_profiledGame);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(code, 7);
  ASSERT_FALSE(s_profilePath.empty());
  const std::string dump = ReadFile(s_profilePath);
  std::remove(s_profilePath.c_str());
  EXPECT_EQ(dump.find("runner -game " + game + " -profiledump prof.txt 0 (Linux)\n"), 0u) << dump;
  EXPECT_NE(dump.find("Frame Count:                   5\n"), std::string::npos) << dump;
  for (const char* section : {"\n[HandleStep] ", "\n[DrawRoom] ", "\n[DrawTheRoom] ", "\n[SoundTick] "})
    EXPECT_NE(dump.find(section), std::string::npos) << section << dump;
  EXPECT_NE(dump.find("\ngame_end "), std::string::npos) << dump;   // the builtin the step calls
  EXPECT_EQ(CountOf("step"), 5);
  EXPECT_NE(out.find("Dumping profile data to " + s_profilePath + "\n"), std::string::npos);
}

TEST(Shell, BrokenArchivesAndMissingGamesExitNonZero) {
  NoDisplay nd;
  std::vector<uint8_t> image = BuildArchive(2, 60, {ProbeObject()}, {{"rm_probe", 30, {{0, 0}}}});
  std::vector<uint8_t> cut(image.begin(), image.begin() + static_cast<long>(image.size() / 2));
  std::vector<uint8_t> unknown = image;
  // Rename the object chunk to a tag nobody reads.
  for (size_t i = 0; i + 4 <= unknown.size(); ++i)
    if (std::string(reinterpret_cast<char*>(&unknown[i]), 4) == "OBJT") {
      std::memcpy(&unknown[i], "QQQQ", 4);
      break;
    }
  struct Case {
    std::string path;
  } cases[] = {{WriteArchive(cut, "cut.win")}, {WriteArchive(unknown, "unknown.win")}, {TempPath("none.win")}};
  for (const Case& c : cases) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int code = RunProgram({"runner", "-game", c.path, "-headless"});
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    EXPECT_NE(code, 0) << c.path;
  }
}

namespace {
uint32_t WordAt(const std::vector<uint8_t>& image, size_t at) {
  uint32_t w = 0;
  std::memcpy(&w, &image[at], 4);
  return w;
}
void PutWord(std::vector<uint8_t>& image, size_t at, uint32_t w) { std::memcpy(&image[at], &w, 4); }
// The archive offset of a chunk's body, walking the chunk headers after FORM.
size_t BodyOf(const std::vector<uint8_t>& image, const char* tag) {
  for (size_t at = 8; at + 8 <= image.size(); at += 8 + WordAt(image, at + 4))
    if (std::memcmp(&image[at], tag, 4) == 0) return at + 8;
  return 0;
}
std::string HexText(uint64_t v) {
  char b[24];
  std::snprintf(b, sizeof b, "0x%llx", static_cast<unsigned long long>(v));
  return b;
}
}  // namespace

// Archives the loaders refuse end the start-up with exit code 1 and a message on standard
// error that says what is wrong and where: unsigned sizes, hex offsets, the room and object.
TEST(Shell, RefusedArchivesExitOneSayingWhatIsWrongAndWhere) {
  NoDisplay nd;
  const std::vector<uint8_t> good = BuildArchive(2, 60, {ProbeObject()}, {{"rm_probe", 30, {{0, 0}}}});
  const size_t objt = BodyOf(good, "OBJT");
  ASSERT_NE(objt, 0u);
  const size_t entry = WordAt(good, objt + 4);   // object 0's record (format 15: events after 84 bytes)
  const size_t kinds = entry + 84;
  ASSERT_EQ(WordAt(good, kinds), 15u);
  size_t stepList = WordAt(good, kinds + 4 + 4 * kEventStep);
  ASSERT_NE(stepList, 0u);
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> damage;
    std::vector<ArchRoom> rooms;
    std::string message;
  };
  const Case cases[] = {
      {"form size", [](std::vector<uint8_t>& img) { PutWord(img, 4, 0xFFFFFFF0u); }, {},
       "The game archive holds " + std::to_string(good.size()) +
           " bytes but its FORM header at offset 0x4 says 4294967288: the file is cut short"},
      {"kind count", [&](std::vector<uint8_t>& img) { PutWord(img, kinds, 65); }, {},
       "OBJT: event kind count of object 0 at offset " + HexText(kinds) + " is 65, more than 64"},
      {"slot count", [&](std::vector<uint8_t>& img) { PutWord(img, objt, 1000000); }, {},
       "OBJT: slot count 1000000 at offset " + HexText(objt) + " runs past the chunk's end"},
      {"event list", [&](std::vector<uint8_t>& img) { PutWord(img, stepList, 0x10000000u); }, {},
       "OBJT: event list of object 0 at offset " + HexText(stepList) + " of 268435456 entries runs past the archive's end"},
      {"missing object", nullptr, {{"rm_ghost", 30, {{0, 0}, {7, 100009}}}},
       "ROOM: room 0 (rm_ghost): instance 1 (id 100009) names object 7, which does not exist"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> image = c.rooms.empty() ? good : BuildArchive(2, 60, {ProbeObject()}, c.rooms);
    if (c.damage) c.damage(image);
    std::string game = WriteArchive(image, (std::string("refused_") + std::to_string(&c - cases) + ".win").c_str());
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int code = RunProgram({"runner", "-game", game, "-headless"});
    testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, 1);
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
  }
}

// An existing target is left alone (the source stays), and a link among the folders on the
// way is never followed out of the game's folder.
TEST(Shell, AtFilesNeverReplaceAFileNorFollowALink) {
  std::string dir = TempPath("atkeep/");
  std::string outside = TempPath("atkeep_outside/");
  std::system(("rm -rf " + dir + " " + outside + " && mkdir -p " + dir + "a " + outside).c_str());
  std::ofstream(dir + "a/b.txt") << "old";
  std::ofstream(dir + "a@b.txt") << "new";
  std::ofstream(dir + "lnk@x.txt") << "data";
  ASSERT_EQ(symlink(outside.c_str(), (dir + "lnk").c_str()), 0);
  EXPECT_EQ(Runner_MoveAtFiles(dir), 0);
  struct Case {
    std::string path, content;
  } kept[] = {{dir + "a/b.txt", "old"}, {dir + "a@b.txt", "new"}, {dir + "lnk@x.txt", "data"}};
  for (const Case& c : kept) EXPECT_EQ(ReadFile(c.path), c.content) << c.path;
  struct stat st;
  EXPECT_NE(stat((outside + "x.txt").c_str(), &st), 0);
}

TEST(Shell, AtFilesMoveIntoFoldersButNeverOutOfTheGameFolder) {
  std::string dir = TempPath("atfiles/");
  std::system(("rm -rf " + dir + " && mkdir -p " + dir).c_str());
  for (const char* name : {"a@b@c.txt", "x@y.txt", "..@..@evil.txt", "@lead.txt", "a@.@b.txt", "ro@file.txt"})
    std::ofstream(dir + name) << "data";
  chmod((dir + "ro@file.txt").c_str(), 0444);
  EXPECT_EQ(Runner_MoveAtFiles(dir), 2);
  struct stat st;
  EXPECT_EQ(stat((dir + "a/b/c.txt").c_str(), &st), 0);
  EXPECT_EQ(stat((dir + "x/y.txt").c_str(), &st), 0);
  for (const char* kept : {"..@..@evil.txt", "@lead.txt", "a@.@b.txt", "ro@file.txt"})
    EXPECT_EQ(stat((dir + kept).c_str(), &st), 0) << kept;
  EXPECT_NE(stat((TempPath("../evil.txt")).c_str(), &st), 0);
}

TEST(Shell, ExitPathRunsTheNextGameInTheSameProcess) {
  NoDisplay nd;
  s_log.clear();
  std::string first = WriteArchive(BuildArchive(2, 60, {ProbeObject()}, {{"rm_first", 30, {{0, 0}}}}), "first.win");
  std::string second =
      WriteArchive(BuildArchive(2, 60, {ProbeObject()}, {{"rm_second", 30, {{0, 0}, {0, 0}}}}), "second.win");
  testing::internal::CaptureStdout();
  int code = RunProgram({"runner", "-game", first, "-exit", second, "-headless"});
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(code, 0);
  // One instance in the first game's room, two in the second's.
  EXPECT_EQ(s_log, (std::vector<std::string>{"create", "create", "create"}));
  size_t banner = out.find("Varn Games Runner");
  ASSERT_NE(banner, std::string::npos);
  EXPECT_NE(out.find("Varn Games Runner", banner + 1), std::string::npos);
}

namespace {
// Each game's instance notes the sources alive, then leaves a call_later with a method
// object behind (headless runs no frames, so it never fires in its own game).
void EvLaterCreate(KvObjectBase* self, KvObjectBase* other) {
  s_log.push_back("sources " + std::to_string(TimeSources_GetCount()));
  int callLater = -1, callback = -1;
  ASSERT_TRUE(Function_Find("call_later", &callLater));
  ASSERT_TRUE(Function_Find("call_cancel", &callback));
  RValue period, units, method, result;
  for (RValue* v : {&period, &units, &method, &result}) RValue_InitUnset(v);
  RValue_SetReal(&period, 1);
  RValue_SetReal(&units, 1);
  Method_CreateFromFunctionId(&method, callback);
  RValue* args[] = {&period, &units, &method};
  Function_CallBuiltin(self, other, &result, 3, callLater, args);
  for (RValue* v : {&period, &units, &method, &result}) FREE_RValue(v);
}
CompiledFunctionEntry s_laterTable[] = {
    {"tql_Object_obj_later_Create_0", reinterpret_cast<CompiledFunctionPtr>(EvLaterCreate), nullptr}};
CompiledGameDescriptor s_laterGame = {nullptr, 0, 0, 0, 1, s_noVars, s_noVars, s_laterTable, &g_CallStackHead};
}  // namespace

// Shutdown deletes the first game's sources with the collector that held their callbacks:
// the next game starts with none, and a tick after the run calls nothing freed.
TEST(Shell, AnExitRelaunchKeepsNoTimeSourceOfTheFirstGame) {
  NoDisplay nd;
  s_log.clear();
  ArchObject o;
  o.name = "obj_later";
  o.events = {{kEventCreate, 0, 0}};
  std::string first = WriteArchive(BuildArchive(2, 60, {o}, {{"rm_a", 30, {{0, 0}}}}), "later1.win");
  std::string second = WriteArchive(BuildArchive(2, 60, {o}, {{"rm_b", 30, {{0, 0}}}}), "later2.win");
  std::vector<std::string> args = {"runner", "-game", first, "-exit", second, "-headless"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  testing::internal::CaptureStdout();
  int code = WinMain(static_cast<int>(args.size()), argv.data(), &s_laterGame);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(code, 0);
  EXPECT_EQ(s_log, (std::vector<std::string>{"sources 0", "sources 0"}));
  EXPECT_EQ(TimeSources_GetCount(), 0);
  TimeSources_Tick(1000000);
}

namespace {
void EvOrderCreate(KvObjectBase*, KvObjectBase*) { Note("create"); }
void EvOrderGameStart(KvObjectBase*, KvObjectBase*) { Note("gamestart"); }
void EvOrderRoomStart(KvObjectBase*, KvObjectBase*) { Note("roomstart"); }
void EvOrderRoomCode(KvObjectBase* self, KvObjectBase* other) {
  Note(self && self == other && self->m_kind == OBJECT_KIND_STRUCT ? "roomcode on a struct" : "roomcode");
}
CompiledFunctionEntry s_orderTable[] = {
    {"tql_Object_obj_order_Create_0", reinterpret_cast<CompiledFunctionPtr>(EvOrderCreate), nullptr},
    {"tql_Object_obj_order_Other_2", reinterpret_cast<CompiledFunctionPtr>(EvOrderGameStart), nullptr},
    {"tql_Object_obj_order_Other_4", reinterpret_cast<CompiledFunctionPtr>(EvOrderRoomStart), nullptr},
    {"tql_RoomCC_rm_order_Create", reinterpret_cast<CompiledFunctionPtr>(EvOrderRoomCode), nullptr}};
CompiledGameDescriptor s_orderGame = {nullptr, 0, 0, 0, 4, s_noVars, s_noVars, s_orderTable, &g_CallStackHead};
}  // namespace

TEST(Shell, FirstRoomStartsWithCreateGameStartRoomCodeAndRoomStartInOrder) {
  NoDisplay nd;
  s_log.clear();
  ArchObject o;
  o.name = "obj_order";
  o.events = {{kEventCreate, 0, 0}, {kEventOther, kOtherGameStart, 1}, {kEventOther, kOtherRoomStart, 2}};
  ArchRoom room{"rm_order", 30, {{0, 0}, {0, 0}}, 3};
  std::string game = WriteArchive(BuildArchive(2, 60, {o}, {room}), "order.win");
  std::string a0 = "runner", a1 = "-game", a3 = "-headless";
  char* argv[] = {a0.data(), a1.data(), game.data(), a3.data(), nullptr};
  testing::internal::CaptureStdout();
  int code = WinMain(4, argv, &s_orderGame);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(code, 0);
  EXPECT_EQ(s_log, (std::vector<std::string>{"create", "create", "gamestart", "gamestart", "roomcode on a struct",
                                             "roomstart", "roomstart"}));
}

namespace {
void EvUserFails(KvObjectBase*, KvObjectBase*) {
  Note("user");
  Error_Raise("inner failure");
}
void EvStepCatches(KvObjectBase* self, KvObjectBase* other) {
  int index = -1;
  if (!Function_Find("event_user", &index)) return;
  RValue result, n;
  RValue_InitUnset(&result);
  RValue_InitUnset(&n);
  RValue_SetReal(&n, 0);
  RValue* args[] = {&n};
  try {
    Function_CallBuiltin(self, other, &result, 1, index, args);
    Note("not caught");
  } catch (const KvTQLException&) {
    Note("caught");
    Command_GameEnd(3);
  }
  FREE_RValue(&result);
}
CompiledFunctionEntry s_catchTable[] = {
    {"tql_Object_obj_catch_Step_0", reinterpret_cast<CompiledFunctionPtr>(EvStepCatches), nullptr},
    {"tql_Object_obj_catch_Other_10", reinterpret_cast<CompiledFunctionPtr>(EvUserFails), nullptr}};
CompiledGameDescriptor s_catchGame = {nullptr, 0, 0, 0, 2, s_noVars, s_noVars, s_catchTable, &g_CallStackHead};
}  // namespace

TEST(Shell, AnErrorInAnEventPerformedFromScriptReachesThatScript) {
  NoDisplay nd(true);
  s_log.clear();
  ArchObject o;
  o.name = "obj_catch";
  o.events = {{kEventStep, kStepNormal, 0}, {kEventOther, 10, 1}};
  std::string game = WriteArchive(BuildArchive(1, 0, {o}, {{"rm_catch", 200, {{0, 0}}}}), "catch.win");
  std::string a0 = "runner", a1 = "-game", a3 = "-noerrors";
  char* argv[] = {a0.data(), a1.data(), game.data(), a3.data(), nullptr};
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  int code = WinMain(4, argv, &s_catchGame);
  testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 3);
  EXPECT_EQ(s_log, (std::vector<std::string>{"user", "caught"}));
}

namespace {
void EvFail(KvObjectBase*, KvObjectBase*) {
  Note("fail");
  Error_Raise("probe failure %d", 42);
  Note("after");
}
CompiledFunctionEntry s_failTable[] = {
    {"tql_Object_obj_fail_Step_0", reinterpret_cast<CompiledFunctionPtr>(EvFail), nullptr}};
CompiledGameDescriptor s_failGame = {nullptr, 0, 0, 0, 1, s_noVars, s_noVars, s_failTable, &g_CallStackHead};
}  // namespace

TEST(Shell, RuntimeErrorInAnEventEndsTheGameWithANonZeroExit) {
  NoDisplay nd(true);
  s_log.clear();
  ArchObject fail;
  fail.name = "obj_fail";
  fail.events = {{kEventStep, kStepNormal, 0}};
  std::string game = WriteArchive(BuildArchive(1, 0, {fail}, {{"rm_fail", 200, {{0, 0}}}}), "fail.win");
  std::string a0 = "runner", a1 = "-game", a3 = "-noerrors";
  char* argv[] = {a0.data(), a1.data(), game.data(), a3.data(), nullptr};
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  int code = WinMain(4, argv, &s_failGame);
  std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
  EXPECT_NE(code, 0);
  EXPECT_EQ(s_log, (std::vector<std::string>{"fail"}));   // the error left the event and ended the game
  EXPECT_NE(out.find("probe failure 42"), std::string::npos) << out;
  EXPECT_NE(out.find("obj_fail"), std::string::npos) << out;
}

namespace {
void EvCrash(KvObjectBase* self, KvObjectBase*) {
  CodeFrame frame("tql_Object_obj_crash_Create_0", self);
  std::raise(SIGSEGV);
}
CompiledFunctionEntry s_crashTable[] = {
    {"tql_Object_obj_crash_Create_0", reinterpret_cast<CompiledFunctionPtr>(EvCrash), nullptr}};
CompiledGameDescriptor s_crashGame = {nullptr, 0, 0, 0, 1, s_noVars, s_noVars, s_crashTable, &g_CallStackHead};
}  // namespace

TEST(Shell, CrashPrintsTheScriptCallStackAndExitsOne) {
  NoDisplay nd;
  ArchObject crash;
  crash.name = "obj_crash";
  crash.events = {{kEventCreate, 0, 0}};
  std::string game = WriteArchive(BuildArchive(2, 60, {crash}, {{"rm_crash", 30, {{0, 0}}}}), "crash.win");
  std::string outPath = TempPath("crash_out.txt");
  int code = RunInChild(outPath, [&] {
    std::string a0 = "runner", a1 = "-game", a3 = "-headless";
    char* argv[] = {a0.data(), a1.data(), game.data(), a3.data(), nullptr};
    WinMain(4, argv, &s_crashGame);
    return 99;   // not reached: the crash ends the process
  });
  EXPECT_EQ(code, 1);
  std::string out = ReadFile(outPath);
  EXPECT_NE(out.find("Exception detected during headless!\nTQL stack frame is!\ntql_Object_obj_crash_Create_0\n"),
            std::string::npos)
      << out;
}

// Every run installs the crash handler, not only "-headless" ones: a crash in a run without
// "-headless" (frames without a window here; a windowed run below) prints the call stack and exits 1.
TEST(Shell, CrashWithoutHeadlessAlsoPrintsTheCallStackAndExitsOne) {
  NoDisplay nd(true);
  ArchObject crash;
  crash.name = "obj_crash";
  crash.events = {{kEventCreate, 0, 0}};
  std::string game = WriteArchive(BuildArchive(2, 60, {crash}, {{"rm_crash", 30, {{0, 0}}}}), "crash_windowless.win");
  std::string outPath = TempPath("crash_windowless_out.txt");
  int code = RunInChild(outPath, [&] {
    std::string a0 = "runner", a1 = "-game";
    char* argv[] = {a0.data(), a1.data(), game.data(), nullptr};
    WinMain(3, argv, &s_crashGame);
    return 99;   // not reached: the crash ends the process
  });
  EXPECT_EQ(code, 1) << "(a negative code is the signal that ended the run)";
  std::string out = ReadFile(outPath);
  EXPECT_NE(out.find("TQL stack frame is!\ntql_Object_obj_crash_Create_0\n"), std::string::npos) << out;
}

namespace {
void EvCrashInAWindow(KvObjectBase* self, KvObjectBase*) {
  CodeFrame frame("tql_Object_obj_crash_Step_0", self);
  std::printf("window=%d\n", Win32_HaveWindow() ? 1 : 0);
  std::fflush(stdout);
  std::raise(SIGSEGV);
}
CompiledFunctionEntry s_windowCrashTable[] = {
    {"tql_Object_obj_crash_Step_0", reinterpret_cast<CompiledFunctionPtr>(EvCrashInAWindow), nullptr}};
CompiledGameDescriptor s_windowCrashGame = {nullptr, 0, 0, 0, 1, s_noVars, s_noVars, s_windowCrashTable, &g_CallStackHead};
}  // namespace

// A crash in the frames of a run with a window on a display prints the call stack and exits 1.
TEST(Shell, CrashInAWindowedRunPrintsTheCallStackAndExitsOne) {
  PrivateXServer x(153);
  if (!x.Start()) GTEST_SKIP() << "Xvfb is not available";
  ArchObject crash;
  crash.name = "obj_crash";
  crash.events = {{kEventStep, kStepNormal, 0}};
  std::string game = WriteArchive(BuildArchive(2, 60, {crash}, {{"rm_crash", 30, {{0, 0}}}}), "crash_windowed.win");
  std::string outPath = TempPath("crash_windowed_out.txt");
  int code = RunInChild(outPath, [&] {
    unsetenv("KV_HEADLESS");
    std::string a0 = "runner", a1 = "-game";
    char* argv[] = {a0.data(), a1.data(), game.data(), nullptr};
    WinMain(3, argv, &s_windowCrashGame);
    return 99;   // not reached: the crash ends the process
  });
  EXPECT_EQ(code, 1) << "(a negative code is the signal that ended the run)";
  std::string out = ReadFile(outPath);
  EXPECT_NE(out.find("window=1\n"), std::string::npos) << out;
  // The report names the run's mode.
  EXPECT_NE(out.find("Exception detected in a window!\nTQL stack frame is!\ntql_Object_obj_crash_Step_0\n"),
            std::string::npos) << out;
  EXPECT_EQ(out.find("during headless"), std::string::npos) << out;
}

namespace {
int s_framesWithWindow = 0;
int s_framesSeen = 0;
void CloseAfterTenFrames() {
  ++s_framesSeen;
  if (Win32_HaveWindow()) ++s_framesWithWindow;
  if (s_framesSeen == 10) Host_Messages_PushClose();
}
}  // namespace

TEST(Shell, WindowOpensRunsFramesAndClosingItExitsWith254) {
  PrivateXServer x(150);
  if (!x.Start()) GTEST_SKIP() << "Xvfb is not available";
  std::string game = WriteArchive(BuildArchive(2, 120, {ProbeObject()}, {{"rm_probe", 30, {{0, 0}}}}), "window.win");
  std::string outPath = TempPath("window_out.txt");
  int exitCode = RunInChild(outPath, [&] {
    s_log.clear();
    s_steps = 0;
    s_endAt = -1;
    s_framesSeen = s_framesWithWindow = 0;
    g_RunAfterFrame = CloseAfterTenFrames;
    int code = RunProgram({"runner", "-game", game});
    std::printf("frames=%d withWindow=%d steps=%d\n", s_framesSeen, s_framesWithWindow, CountOf("step"));
    return code;
  });
  EXPECT_EQ(exitCode, 254);
  std::string out = ReadFile(outPath);
  EXPECT_NE(out.find("###game_end###254\n"), std::string::npos);
  int frames = 0, withWindow = 0, steps = 0;
  size_t at = out.find("frames=");
  ASSERT_NE(at, std::string::npos) << out;
  ASSERT_EQ(std::sscanf(out.c_str() + at, "frames=%d withWindow=%d steps=%d", &frames, &withWindow, &steps), 3);
  EXPECT_GE(frames, 10);
  EXPECT_EQ(withWindow, frames);
  EXPECT_GE(steps, 10);
}

TEST(Shell, ClosingTheWindowDuringStartUpExitsWith254AndSaysSoOnce) {
  PrivateXServer x(151);
  if (!x.Start()) GTEST_SKIP() << "Xvfb is not available";
  std::string game = WriteArchive(BuildArchive(2, 120, {ProbeObject()}, {{"rm_probe", 30, {{0, 0}}}}), "early_close.win");
  std::string outPath = TempPath("early_close_out.txt");
  int exitCode = RunInChild(outPath, [&] {
    s_framesSeen = s_framesWithWindow = 0;
    g_RunAfterFrame = CloseAfterTenFrames;   // a second close, should the first be lost
    g_RunWindowCreated = Host_Messages_PushClose;
    int code = RunProgram({"runner", "-game", game});
    std::printf("frames=%d\n", s_framesSeen);
    return code;
  });
  EXPECT_EQ(exitCode, 254);
  std::string out = ReadFile(outPath);
  size_t first = out.find("###game_end###254\n");
  ASSERT_NE(first, std::string::npos) << out;
  EXPECT_EQ(out.find("###game_end###254\n", first + 1), std::string::npos) << out;
  EXPECT_NE(out.find("frames=0"), std::string::npos) << out;
}

// A close sent the moment the window appears, while the game is still starting, ends the run
// with 254 and "###game_end###254" printed once, every time. An X client of the test closes
// each window as soon as it is mapped; the runs go side by side (five here: a window's start
// costs a second of CPU; --gtest_repeat gives as many more as wanted).
TEST(Shell, AWindowClosedTheMomentItAppearsEndsWith254EveryTime) {
  PrivateXServer x(152);
  if (!x.Start()) GTEST_SKIP() << "Xvfb is not available";
  CloseOnSight closer;
  ASSERT_TRUE(closer.Open());
  std::string game = WriteArchive(BuildArchive(2, 120, {ProbeObject()}, {{"rm_probe", 30, {{0, 0}}}}), "on_sight.win");
  s_endAt = -1;
  g_RunAfterFrame = nullptr;
  g_RunWindowCreated = nullptr;
  constexpr int kRuns = 5;
  std::map<pid_t, int> running;
  int codes[kRuns];
  for (int run = 0; run < kRuns; ++run) {
    codes[run] = -1000;
    const std::string outPath = TempPath("on_sight_" + std::to_string(run) + ".txt");
    std::fflush(stdout);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (!freopen(outPath.c_str(), "w", stdout)) _exit(100);
      setenv("SDL_RENDER_DRIVER", "software", 1);   // the GL renderer's start costs a second each
      int code = RunProgram({"runner", "-game", game});
      std::fflush(stdout);
      _exit(code);
    }
    running[pid] = run;
  }
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!running.empty() && std::chrono::steady_clock::now() < end) {
    closer.Pump();
    int status = 0;
    for (pid_t pid; (pid = waitpid(-1, &status, WNOHANG)) > 0;) {
      auto it = running.find(pid);
      if (it == running.end()) continue;
      codes[it->second] = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
      running.erase(it);
    }
  }
  for (auto [pid, run] : running) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  EXPECT_EQ(closer.closed, kRuns);
  for (int run = 0; run < kRuns; ++run) {
    SCOPED_TRACE(run);
    EXPECT_EQ(codes[run], 254) << "(-1000: still running after two minutes)";
    std::string out = ReadFile(TempPath("on_sight_" + std::to_string(run) + ".txt"));
    size_t first = out.find("###game_end###254\n");
    EXPECT_NE(first, std::string::npos) << out;
    if (first != std::string::npos) {
      EXPECT_EQ(out.find("###game_end###", first + 1), std::string::npos) << out;
    }
  }
}

namespace {
int s_colourFrames = 0;
uint32_t s_shown = 0;
int s_sizedWidth = 0, s_sizedHeight = 0, s_countdownSeen = 0;
void WatchColourAndResize() {
  ++s_colourFrames;
  // The room (half the window's width) is drawn keeping its aspect: the window colour shows
  // beside it.
  if (s_colourFrames == 1) GR_SetKeepAspect(true);
  if (s_colourFrames == 3) {
    std::vector<uint8_t> px;
    int w = 0, h = 0;
    if (Host_Window_ReadPixels(Win32_GetHostWindow(), &px, &w, &h) && w > 0)
      std::memcpy(&s_shown, &px[(static_cast<size_t>(h / 2) * w + 2) * 4], 4);
    GR_Window_SetSize(400, 300);
    s_countdownSeen = g_DisplayResetCountdown;
  }
  if (s_colourFrames == 16) {
    s_sizedWidth = GR_Window_GetWidth();
    s_sizedHeight = GR_Window_GetHeight();
    Host_Messages_PushClose();
  }
}
}  // namespace

TEST(Shell, FramesShowTheWindowColourAndASizeRequestAppliesThroughTheCountdown) {
  PrivateXServer x(190);
  if (!x.Start()) GTEST_SKIP() << "Xvfb is not available";
  auto options = [](ArchiveWriter& w) {
    OptnDesc o;
    o.windowColour = 0xFF2C4B8Au;   // red 0x8A, green 0x4B, blue 0x2C
    w.AddOptn(o);
  };
  // Only the draw pass clears the window, and only for a room that asks for it: a frame that
  // cleared it on its own as well would fill the back buffer twice.
  for (uint16_t flags : {2, 0}) {
    SCOPED_TRACE(flags);
    ArchRoom room{"rm_probe", 60, {{0, 0}}};
    room.width = 160;
    room.flags = flags;   // bit 1: the room asks for the window to be cleared
    std::string game = WriteArchive(BuildArchive(2, 60, {ProbeObject()}, {room}, options), "colour.win");
    std::string outPath = TempPath("colour_out.txt");
    int exitCode = RunInChild(outPath, [&] {
      s_log.clear();
      s_steps = 0;
      s_endAt = -1;
      g_RunAfterFrame = WatchColourAndResize;
      int code = RunProgram({"runner", "-game", game});
      std::printf("shown=%08x countdown=%d size=%dx%d\n", s_shown, s_countdownSeen, s_sizedWidth, s_sizedHeight);
      return code;
    });
    EXPECT_EQ(exitCode, 254);
    std::string out = ReadFile(outPath);
    unsigned shown = 0;
    int countdown = 0, w = 0, h = 0;
    size_t at = out.find("shown=");
    ASSERT_NE(at, std::string::npos) << out;
    ASSERT_EQ(std::sscanf(out.c_str() + at, "shown=%x countdown=%d size=%dx%d", &shown, &countdown, &w, &h), 4);
    if (flags & 2)
      EXPECT_EQ(shown, 0xFF2C4B8Au);   // R, G, B, A bytes as the window shows them
    else
      EXPECT_NE(shown & 0x00FFFFFFu, 0x002C4B8Au);
    EXPECT_EQ(countdown, 10);
    EXPECT_EQ(w, 400);
    EXPECT_EQ(h, 300);
  }
}
