// The runner's own builtins at "Varn..": the registration and its stubs, locale and version
// queries, opening links through a recording opener, the device identifier, virtual keys,
// the GUI size, the pause event and the argument rules.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "Files/Base/Console.h"
#include "Files/Code/Function_Table.h"
#include "Files/Draw/Draw_Frame.h"
#include "Files/Function/Function_Varn.h"
#include "Files/IO/IO_Recorder.h"
#include "Files/IO/IO_VirtualKeys.h"
#include "Files/IO/LoadSave.h"
#include "Files/Run/Builtins/Run_Builtins.h"
#include "Files/Run/Run_Load.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Host/System/Host_OS.h"
#include "tests/Files/Function/BuiltinTestSupport.h"
#include "tests/Files/Run/ShellFixture.h"

namespace fs = std::filesystem;
using namespace shelltest;
using bt::Call;
using bt::RaisedBy;
using Value = bt::V;

namespace {

// Keeps one entry per Output call, trailing newline included, so a test can count messages as well
// as compare their text.
struct LinesConsole : tagIConsole {
  std::vector<std::string> lines;
  void Output(const char* format, ...) override {
    va_list ap;
    va_start(ap, format);
    char* s = nullptr;
    // vasprintf allocates a buffer of the length needed, so long messages are not cut. A negative
    // return means formatting failed, and no entry is added.
    if (vasprintf(&s, format, ap) >= 0) lines.emplace_back(s);
    std::free(s);
    va_end(ap);
  }
  // Only whole-line matches count, so the text passed in must carry its newline. Each comparison
  // adds 0 or 1.
  int Count(const std::string& line) const {
    int n = 0;
    for (auto& l : lines) n += l == line;
    return n;
  }
};

// Gives each test a fresh table with the builtins under test, a captured debug console and errors
// that RaisedBy can read back. The state behind these builtins is process-wide, so TearDown has to
// put it back.
class VarnBuiltins : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    objtest::Setup();
    // The table is emptied before registering because the tests look at row positions and
    // neighbours, which rows left by an earlier test would shift.
    Function_FreeTable();
    Function_Varn_Init();
    LiveTile_RegisterBuiltins();
    errors_ = std::make_unique<bt::ErrorsThrow>();
    saved_ = g_DebugConsole;
    g_DebugConsole = &debug_;
  }
  void TearDown() override {
    // The global pointer has to leave debug_ before the fixture is destroyed, or later output
    // would go to a dead object.
    g_DebugConsole = saved_;
    errors_.reset();
    IO_VirtualKey_ClearAll();
    g_Draw = DrawState{};
    OS_ResetPauseEvent();
    ShellTest::TearDown();
  }
  LinesConsole debug_;
  tagIConsole* saved_ = nullptr;
  std::unique_ptr<bt::ErrorsThrow> errors_;
};

// ---- registration ---------------------------------------------------------------------------
TEST_F(VarnBuiltins, EveryStubAnswersItsValueWithItsCountAndTileStubsSayWhy) {
  // The counts pin the size of each stub group, so adding or removing a stub means changing the
  // number here. A null line means the stub must print nothing.
  const struct {
    VarnStubKind kind;
    size_t count;
    double value;
    const char* line;
  } kinds[] = {{VarnStubKind::MinusOne, 366, -1, nullptr},
               {VarnStubKind::Zero, 56, 0, nullptr},
               {VarnStubKind::Windows8, 33, 0, "Windows8 functionality not supported\n"},
               {VarnStubKind::Uwp, 21, 0, "Windows UWP functionality not supported\n"}};
  for (auto& k : kinds) {
    const BuiltinRow* rows = nullptr;
    ASSERT_EQ(Varn_StubRows(k.kind, &rows), k.count);
    for (size_t i = 0; i < k.count; ++i) {
      int index = -1;
      ASSERT_TRUE(Function_Find(rows[i].name, &index)) << rows[i].name;
      // The start value differs from the counts a row is expected to hold, so a Function_GetInfo
      // that leaves argc unwritten shows up as a mismatch.
      int argc = -2;
      Function_GetInfo(index, nullptr, nullptr, &argc);
      EXPECT_EQ(argc, rows[i].argumentCount) << rows[i].name;
      debug_.lines.clear();
      // Each stub gets the same string and number whatever count its row declares, so its answer
      // must not depend on the arguments.
      EXPECT_EQ(Call(rows[i].name, {"ignored", 3}).Real(), k.value) << rows[i].name;
      EXPECT_EQ(debug_.lines.size(), k.line ? 1u : 0u) << rows[i].name;
      if (k.line) {
        EXPECT_EQ(debug_.lines[0], k.line);
      }
    }
  }
  EXPECT_EQ(Call("psn_tick").Real(), -1);
  EXPECT_EQ(Call("achievement_login", {1, 2}).Real(), 0);
  debug_.lines.clear();
  // Called twice to show that the notice is printed on every call and not just the first.
  Call("win8_share_url", {"a", "b", "c"});
  Call("win8_share_url", {"a", "b", "c"});
  EXPECT_EQ(debug_.Count("Windows8 functionality not supported\n"), 2);
  EXPECT_EQ(Call("extension_stubfunc_real").Real(), 0);
  EXPECT_EQ(Call("extension_stubfunc_string").Text(), "");
}

TEST_F(VarnBuiltins, OldNamesShareBodiesAndTheWholeTableNamesEachBuiltinOnce) {
  const char* pairs[][2] = {{"virtual_key_add", "Varn_AddVirtualKey"}, {"url_open", "Varn_OpenURL"},
                            {"get_timer", "Varn_GetTimer"}, {"os_get_config", "Varn_GetConfig"},
                            {"device_get_tilt_z", "Varn_GetTiltZ"}, {"device_mouse_raw_y", "Varn_MouseYRaw"}};
  for (auto& p : pairs) {
    int a = -1, b = -1;
    ASSERT_TRUE(Function_Find(p[0], &a) && Function_Find(p[1], &b)) << p[0];
    // Both names must sit next to each other, old name first, as well as share one function
    // pointer. Inserting a row between them breaks this.
    EXPECT_EQ(b, a + 1) << p[0];
    BuiltinFunction fa = nullptr, fb = nullptr;
    Function_GetInfo(a, nullptr, &fa, nullptr);
    Function_GetInfo(b, nullptr, &fb, nullptr);
    EXPECT_EQ(fa, fb) << p[0];
  }
  // The encoding builtins follow the os rows, the stubs follow them.
  int video = -1, base64 = -1, ps4 = -1;
  Function_Find("video_get_format", &video);
  Function_Find("base64_encode", &base64);
  Function_Find("ps4_share_screenshot_enable", &ps4);
  EXPECT_EQ(base64, video + 1);
  EXPECT_LT(base64, ps4);

  // SetUp has already registered part of the table. Without freeing it first, the full
  // registration would add those names again and the count below would report them as duplicates.
  Function_FreeTable();
  Runner_RegisterBuiltins();
  std::map<std::string, int> seen;
  for (int i = 0; i < g_BuiltinCount; ++i) ++seen[g_BuiltinTable[i].name];
  for (auto& [name, n] : seen) EXPECT_EQ(n, 1) << name << " registered " << n << " times";
}

// ---- os queries --------------------------------------------------------------------------------
TEST(VarnHost, LocaleNamesSplitIntoLanguageAndRegion) {
  // The language ends at the underscore and the region at a dot or an at sign: "de_AT.UTF-8" gives
  // "de" and "AT". A name without an underscore, such as "ja", has no region, while "C" and
  // "POSIX" fall back to English.
  const struct {
    const char* name;
    const char* language;
    const char* region;
  } cases[] = {{"de_AT.UTF-8", "de", "AT"}, {"fr_CA@euro", "fr", "CA"}, {"pt_BR", "pt", "BR"}, {"ja", "ja", ""},
               {"C", "en", ""},           {"C.UTF-8", "en", ""},     {"POSIX", "en", ""}, {"", "en", ""},
               {nullptr, "en", ""}};
  for (auto& c : cases) {
    // The question marks prove that both outputs are written, even where the expected region is
    // empty.
    std::string l = "?", r = "?";
    Host_OS_ParseLocale(c.name, &l, &r);
    EXPECT_EQ(l, c.language) << (c.name ? c.name : "null");
    EXPECT_EQ(r, c.region) << (c.name ? c.name : "null");
  }
}

struct EnvGuard {
  std::vector<std::pair<std::string, std::string>> saved;
  std::vector<std::string> unset;
  // The old value is copied into a string before setenv runs, since the pointer from getenv may
  // not survive the change. A null value removes the variable, which is different from setting it
  // to an empty one.
  void Set(const char* name, const char* value) {
    if (const char* old = std::getenv(name)) saved.emplace_back(name, old);
    else unset.push_back(name);
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  }
  ~EnvGuard() {
    for (auto& [n, v] : saved) setenv(n.c_str(), v.c_str(), 1);
    for (auto& n : unset) unsetenv(n.c_str());
  }
};

TEST_F(VarnBuiltins, LanguageAndRegionFollowTheLocaleVariablesInOrder) {
  EnvGuard env;
  env.Set("LC_ALL", "");
  // LC_MESSAGES and LANG disagree on purpose: the answers "de" and "AT" show that LC_MESSAGES is
  // asked before LANG.
  env.Set("LC_MESSAGES", "de_AT.UTF-8");
  env.Set("LANG", "fr_FR.UTF-8");
  EXPECT_EQ(Call("os_get_language").Text(), "de");
  EXPECT_EQ(Call("os_get_region").Text(), "AT");
  // LC_ALL now names a locale and outranks LC_MESSAGES, so the region moves from AT to FI.
  env.Set("LC_ALL", "sv_FI");
  EXPECT_EQ(Call("os_get_region").Text(), "FI");
  env.Set("LC_ALL", nullptr);
  env.Set("LC_MESSAGES", nullptr);
  env.Set("LANG", nullptr);
  EXPECT_EQ(Call("os_get_language").Text(), "en");
  EXPECT_EQ(Call("os_get_region").Text(), "");
}

TEST_F(VarnBuiltins, KernelReleaseGivesTheVersionWordAndHeadlessDpiIs96) {
  std::ifstream in("/proc/sys/kernel/osrelease");
  int major = 0, minor = 0;
  char dot = 0;
  ASSERT_TRUE(in >> major >> dot >> minor);
  // The major number fills the bits above the low 16 and the minor number the low 16. A release
  // starting with 6.8 gives 6 * 65536 + 8 = 393224.
  EXPECT_EQ(Host_OS_KernelVersion(), major * 65536 + minor);
  EXPECT_EQ(Call("display_get_dpi_x").Real(), 96);
  EXPECT_EQ(Call("display_get_dpi_y").Real(), 96);
  EXPECT_EQ(Call("code_is_compiled").Real(), 1);
  EXPECT_EQ(Call("Varn_GetDevice").Real(), -1);
  EXPECT_EQ(Call("url_get_domain", {"x"}).Text(), "localhost");
}

// ---- links -------------------------------------------------------------------------------------
// A folder whose "xdg-open" writes each argument it gets on a line of its own, first on PATH.
class VarnLinks : public VarnBuiltins {
 protected:
  void SetUp() override {
    VarnBuiltins::SetUp();
    dir_ = fs::temp_directory_path() / ("kv_links_" + std::to_string(getpid()));
    // The folder name carries the process id, so test processes running side by side do not share
    // it. A leftover from an earlier process with the same id is removed first.
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "bin");
    fs::create_directories(dir_ / "save");
    fs::create_directories(dir_ / "game");
    record_ = dir_ / "argv.txt";
    // The script appends instead of overwriting, and ends each run with a "--" line. Runs depends
    // on that marker to tell one launch from the next.
    std::ofstream(dir_ / "bin" / "xdg-open") << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '"
                                             << record_.string() << "'; done\nprintf -- '--\\n' >> '"
                                             << record_.string() << "'\n";
    fs::permissions(dir_ / "bin" / "xdg-open", fs::perms::owner_all);
    // The folder goes in front of the old PATH, so this xdg-open is found first and other programs
    // stay reachable.
    env_.Set("PATH", ((dir_ / "bin").string() + ":" + std::getenv("PATH")).c_str());
    roots_.save = (dir_ / "save").string() + "/";
    roots_.game = (dir_ / "game").string() + "/";
    LoadSave_OverrideRoots(&roots_);
  }
  void TearDown() override {
    // The override is dropped while roots_ still exists and before the folders it names are
    // deleted.
    LoadSave_OverrideRoots(nullptr);
    fs::remove_all(dir_);
    VarnBuiltins::TearDown();
  }
  // The arguments of every run so far, one list per run.
  std::vector<std::vector<std::string>> Runs() {
    // Starts with one open list, and each "--" closes it and opens another, so the last list is
    // always an empty extra. The lines a, --, b, -- give {a}, {b}, {} and the pop leaves two runs.
    // With no record file yet, the single list is popped and the result is empty.
    std::vector<std::vector<std::string>> runs(1);
    std::ifstream in(record_);
    for (std::string line; std::getline(in, line);) {
      if (line == "--") runs.emplace_back();
      else runs.back().push_back(line);
    }
    runs.pop_back();
    return runs;
  }
  fs::path dir_, record_;
  EnvGuard env_;
  LoadSaveRoots roots_;
};

TEST_F(VarnLinks, AllowedSchemesArriveAsOneArgumentAndOthersLaunchNothing) {
  // The first row checks that a space does not split the link into two arguments. In the second,
  // the doubled slash after the host and the backslash both become single slashes, while the
  // scheme keeps its capitals.
  const struct {
    const char* url;
    double result;
    const char* arrives;  // null: nothing launched
  } cases[] = {
      {"https://example.org/a b", 0, "https://example.org/a b"},
      {"HTTP://example.org//x\\y", 0, "HTTP://example.org/x/y"},
      {"mailto:someone@example.org", 0, "mailto:someone@example.org"},
      {"\" --x https://a", 1, nullptr},
      {"FILE:///etc/passwd", 1, nullptr},
      {"javascript:x", 1, nullptr},
      {"vbscript:x", 1, nullptr},
      {"https://a\nb", 1, nullptr},
      {"example.org", 1, nullptr},
  };
  size_t launched = 0;
  for (auto& c : cases) {
    debug_.lines.clear();
    EXPECT_EQ(Call("url_open", {c.url}).Real(), c.result) << c.url;
    auto runs = Runs();
    if (c.arrives) {
      // The count rises by exactly one for each accepted link. The record is read right after the
      // call, so url_open must not return before the opener has finished writing.
      ASSERT_EQ(runs.size(), ++launched) << c.url;
      EXPECT_EQ(runs.back(), std::vector<std::string>{c.arrives});
    } else {
      EXPECT_EQ(runs.size(), launched) << c.url;
      ASSERT_EQ(debug_.lines.size(), 1u) << c.url;
      // rfind with position 0 is a prefix test. A link without a scheme gets its own message, and
      // the other refusals share one.
      EXPECT_TRUE(debug_.lines[0].rfind(std::string(c.url) == "example.org" ? "Protocol missing" : "Requested URI", 0) == 0)
          << debug_.lines[0];
    }
  }
  EXPECT_EQ(RaisedBy("url_open", {3}), "Illegal argument type");
  EXPECT_EQ(RaisedBy("url_open", {"https://a", "b"}), "Illegal argument count");
  EXPECT_EQ(Call("url_open_ext", {"https://b", "_blank"}).Real(), 0);
  EXPECT_EQ(Runs().back(), std::vector<std::string>{"https://b"});
}

TEST_F(VarnLinks, BareNamesOpenFilesOfTheTwoAreasOnlyAsFileUrls) {
  std::ofstream(dir_ / "save" / "notes.txt") << "n";
  std::ofstream(dir_ / "game" / "manual.html") << "m";
  std::ofstream(dir_ / "outside.txt") << "o";
  // The link lies inside the save area but its target does not, so a check on the path as written
  // would let it through. Refusal needs the resolved path.
  fs::create_symlink(dir_ / "outside.txt", dir_ / "save" / "link.txt");
  std::string save, game;
  // The temporary folder may itself be reached through a symbolic link, so the expected addresses
  // are built from resolved paths.
  ASSERT_TRUE(Host_OS_RealPath((dir_ / "save" / "notes.txt").string(), &save));
  ASSERT_TRUE(Host_OS_RealPath((dir_ / "game" / "manual.html").string(), &game));
  EXPECT_EQ(Call("url_open", {"notes.txt"}).Real(), 0);
  EXPECT_EQ(Call("url_open", {"manual.html"}).Real(), 0);
  for (const char* refused : {"link.txt", "../outside.txt", "missing.txt"})
    EXPECT_EQ(Call("url_open", {refused}).Real(), 1) << refused;
  auto runs = Runs();
  // Five calls were made but only two launches are recorded, so the refused names never reached
  // the opener.
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0], std::vector<std::string>{"file://" + save});
  EXPECT_EQ(runs[1], std::vector<std::string>{"file://" + game});
}

// ---- device identifier --------------------------------------------------------------------------
TEST_F(VarnBuiltins, DeviceIdIsPerGameAndNeverTheMachineId) {
  const std::string machine = "3d1219c7c4c5404aaa1f6d2a48adfda4";
  uint8_t identity[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  const std::string a = OS_DeviceIdFor(machine, identity, 7);
  // Equal inputs must give an equal identifier. The checks after this change the game number, the
  // identity bytes and the machine name in turn, and each change must alter the result.
  EXPECT_EQ(a, OS_DeviceIdFor(machine, identity, 7));
  EXPECT_NE(a, OS_DeviceIdFor(machine, identity, 8));
  identity[0] = 9;
  EXPECT_NE(a, OS_DeviceIdFor(machine, identity, 7));
  EXPECT_NE(a, OS_DeviceIdFor("another-machine", identity, 7));
  // The text has the usual UUID layout of 8-4-4-4-12 characters, which puts hyphens at positions
  // 8, 13, 18 and 23.
  ASSERT_EQ(a.size(), 36u);
  for (size_t i : {8u, 13u, 18u, 23u}) EXPECT_EQ(a[i], '-');
  EXPECT_EQ(a.find(machine.substr(0, 8)), std::string::npos);
  EXPECT_EQ(OS_DeviceIdFor("", identity, 7), "NOT SUPPORTED");

  const int map = static_cast<int>(Call("os_get_info").Real());
  CDS_Map* m = DsMap_Get(map);
  ASSERT_NE(m, nullptr);
  Value key("is64bit");
  SDsMapEntry* is64 = m->Find(&key.v);
  ASSERT_NE(is64, nullptr);
  EXPECT_EQ(RValue_ToReal(&is64->value), 1);
  Value udid("udid");
  SDsMapEntry* id = m->Find(&udid.v);
  ASSERT_NE(id, nullptr);
  EXPECT_EQ(std::string(RValue_GetCString(&id->value)), OS_GetDeviceId());
  // os_get_info hands back a map that the caller owns, so the test destroys it once the entries
  // have been read.
  DsMap_Destroy(map);
}

// ---- virtual keys, GUI size, pause, argument rules ---------------------------------------------
TEST_F(VarnBuiltins, VirtualKeysTakeFreeSlotsAndCheckTheirHandles) {
  // The arguments are left, top, width, height and key. The stored edges are sums: right is 10 +
  // 30 = 40 and bottom is 20 + 40 = 60. The returned handle is the slot index plus one, so handle
  // 1 is slot 0.
  EXPECT_EQ(Call("virtual_key_add", {10, 20, 30, 40, 65}).Real(), 1);
  EXPECT_EQ(Call("Varn_AddVirtualKey", {0, 0, 5, 5, 66}).Real(), 2);
  const VirtualKey* k = IO_VirtualKey_Get(0);
  EXPECT_TRUE(k->inUse && !k->shown);
  EXPECT_EQ(k->right, 40);
  EXPECT_EQ(k->bottom, 60);
  EXPECT_EQ(k->key, 65);
  Call("virtual_key_show", {1});
  EXPECT_TRUE(k->shown);
  Call("virtual_key_delete", {1});
  EXPECT_FALSE(k->inUse);
  // Handle 2 is still in use, yet the new key gets handle 1: a freed slot is taken again before
  // later ones.
  EXPECT_EQ(Call("virtual_key_add", {1, 1, 1, 1, 67}).Real(), 1);
  for (double h : {0.0, 129.0, -3.0}) EXPECT_EQ(RaisedBy("virtual_key_delete", {h}), "Illegal virtual key handle");
  // Handles 1 and 2 are taken, so starting at 2 fills exactly the remaining slots. The next add
  // finds none free and answers -1 without raising an error.
  for (int i = 2; i < kVirtualKeyCount; ++i) Call("virtual_key_add", {0, 0, 1, 1, 1});
  EXPECT_EQ(Call("virtual_key_add", {0, 0, 1, 1, 1}).Real(), -1);
}

TEST_F(VarnBuiltins, GuiSizeAndMaximiseScales) {
  // When both scales are -1 they are stored as 1. In the next call only one is -1, and it is kept
  // as given.
  Call("display_set_gui_maximise", {-1, -1});
  EXPECT_TRUE(g_Draw.guiMaximise);
  EXPECT_EQ(g_Draw.guiXScale, 1);
  EXPECT_EQ(g_Draw.guiYOffset, 2147483648.0f);
  Call("display_set_gui_maximize", {-1, 5});
  EXPECT_EQ(g_Draw.guiXScale, -1);
  EXPECT_EQ(g_Draw.guiYScale, 5);
  Call("display_set_gui_maximise", {2, 4, 10, 20});
  EXPECT_EQ(g_Draw.guiXOffset, 10);
  EXPECT_EQ(g_Draw.guiYOffset, 20);
  // Setting an explicit size also switches maximising off, so the order of these calls matters.
  Call("display_set_gui_size", {640, 360});
  EXPECT_FALSE(g_Draw.guiMaximise);
  EXPECT_EQ(Call("display_get_gui_width").Real(), 640);
  EXPECT_EQ(Call("display_get_gui_height").Real(), 360);
  g_Draw.guiXScale = 0;  // a zero scale counts as 1
  EXPECT_EQ(Call("display_get_gui_width").Real(), 640);
  // The height is divided by the scale and comes back whole: 360 / 7 is about 51.4, and the answer
  // is 51.
  g_Draw.guiYScale = 7;
  EXPECT_EQ(Call("display_get_gui_height").Real(), 51);
  Call("application_surface_enable", {0});
  EXPECT_EQ(Call("application_surface_is_enabled").Real(), 0);
  Call("application_surface_draw_enable", {0});
  EXPECT_FALSE(g_Draw.appSurfaceDraw);
}

TEST_F(VarnBuiltins, PauseLastsOneFrameAfterEachLoss) {
  EXPECT_EQ(Call("os_is_paused").Real(), 0);
  // Registering alone does not change the answer. The first update makes it 1 and the second
  // returns it to 0, so a pause is visible between two updates only.
  OS_RegisterPauseEvent();
  EXPECT_EQ(Call("os_is_paused").Real(), 0);
  OS_UpdatePauseEvent();
  EXPECT_EQ(Call("os_is_paused").Real(), 1);
  OS_UpdatePauseEvent();
  EXPECT_EQ(Call("os_is_paused").Real(), 0);
  OS_UpdatePauseEvent();
  // The whole log is compared, so the third update must not repeat either message.
  EXPECT_EQ(debug_.lines, (std::vector<std::string>{"Pause event has been registered for this frame\n",
                                                    "Pause event has been unregistered\n"}));
}

TEST_F(VarnBuiltins, ArgumentRulesAndAnswersWithoutAService) {
  EXPECT_EQ(RaisedBy("os_is_network_connected", {7}),
            "os_is_network_connected called with unsupported attempt_connection parameter (7)\n");
  EXPECT_EQ(Call("os_is_network_connected", {0}).Kind(), static_cast<uint32_t>(VALUE_BOOL));
  // After the event name come pairs of string and number, and here the pair is reversed. The next
  // call ends in a lone string, which is accepted without an error.
  EXPECT_EQ(RaisedBy("analytics_event_ext", {"e", 1, "x"}), "malformed analytics parameter must be string, number pair");
  EXPECT_EQ(RaisedBy("analytics_event_ext", {"e", "a", 1, "b", 2, "odd"}), "");
  EXPECT_EQ(RaisedBy("cloud_string_save", {"a"}), "Illegal argument count");
  EXPECT_EQ(RaisedBy("cloud_string_save", {1, 2}), "Illegal argument type");
  // The two answers are compared with each other and not with a fixed number, so they must change
  // together.
  EXPECT_EQ(Call("cloud_synchronise").Real(), Call("cloud_string_save", {"a", "b"}).Real());
  EXPECT_EQ(Call("cloud_file_save", {"absent.txt", "d"}).Real(), 0);
  EXPECT_EQ(debug_.lines.back(), "ERROR!!! :: Failed to open file: absent.txt\n");
  // No video is ever open here.
  Value drawn = Call("video_draw");
  // The length is asserted first because the loop reads three elements.
  ASSERT_EQ(drawn.Length(), 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(drawn.At(i).Real(), -1);
  EXPECT_EQ(Call("video_get_status").Real(), 0);
  // The recorder's builtins run: a file that exists nowhere says so.
  EXPECT_EQ(RaisedBy("kst_input_playback", {"absent_recording"}), "");
  EXPECT_EQ(debug_.lines.back(), "Unable to load file unable to playback input absent_recording\n");
  // Clears what the playback request may have left in the recorder, so it does not reach later
  // tests.
  IO_Recorder().Reset();
}

}  // namespace
