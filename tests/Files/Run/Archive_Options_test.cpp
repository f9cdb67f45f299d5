// OPTN and LANG in both layouts, and the options file beside the archive.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "Files/Language/Language.h"
#include "Files/Object/Instance.h"
#include "Files/Option/Option.h"
#include "Files/Run/Run_CommandLine.h"
#include "Files/Run/Run_Chunks.h"
#include "Files/Run/Run_Load.h"
#include "tools/archive/ArchiveWriter.h"

using namespace kvarchive;

namespace {

void Quiet(ArchiveConsole, const char*) {}

class OptionsTest : public ::testing::Test {
 protected:
  // The options are process-wide globals, so both they and the parsed command line are put back to
  // defaults before each test.
  void SetUp() override {
    ArchiveLinkServices s;
    s.log = Quiet;
    Archive_SetLinkServices(s);
    Run_RegisterChunkLoaders();
    Options_Reset();
    g_CommandLine = CommandLineOptions{};
  }
  // Resets the options once more after the unload, so that tests outside this fixture do not see
  // what was loaded here.
  void TearDown() override {
    UnloadGameData();
    Archive_SetLinkServices(ArchiveLinkServices{});
    Options_Reset();
  }
  // Finishes the writer into the archive's own image and loads from there. The chunks are
  // processed only if the pre-scan succeeds, otherwise its status is returned.
  ArchiveStatus Load(ArchiveWriter& w) {
    Archive_SetImage(w.Finish(), "t.win");
    uint8_t* p = g_Archive.image.data();
    uint32_t n = static_cast<uint32_t>(g_Archive.image.size());
    ArchiveStatus s = PreScanChunks(p, n);
    return s.ok ? ProcessChunks(p, n) : s;
  }
};

// Sets two flags and checks that the neighbouring ones stay off, so a flag read from a wrong bit
// shows up.
TEST_F(OptionsTest, NewLayoutFlagsOnlyBits2And29) {
  ArchiveWriter w;
  w.AddGen8({});
  OptnDesc o;
  o.newAudio = true;
  o.arrayCopyOnWrite = true;
  o.showCursor = false;
  o.altEnterFullscreen = false;
  o.windowColour = 0x00123456;
  w.AddOptn(o);
  ASSERT_TRUE(Load(w).ok);
  const GameOptions& g = g_GameOptions;
  EXPECT_TRUE(g.newAudio);
  EXPECT_TRUE(g.arrayCopyOnWrite);
  EXPECT_FALSE(g.showCursor);
  EXPECT_FALSE(g.altEnterFullscreen);
  EXPECT_FALSE(g.freezeWhenInactive || g.errorsFatal || g.integerBoundingBoxes || g.fileSandboxOff);
  // The stored colour has alpha 0; loading forces it to 0xFF and keeps the other three bytes, so
  // 0x00123456 becomes 0xFF123456.
  EXPECT_EQ(g.windowColour, 0xFF123456u);
}

TEST_F(OptionsTest, BothLayoutsSetTheSameOptions) {
  for (bool newLayout : {true, false}) {
    SCOPED_TRACE(newLayout ? "new" : "old");
    // Without this the old layout would start from what the new one set, and an option it failed
    // to read would still look right.
    Options_Reset();
    OptnDesc o;
    o.newLayout = newLayout;
    o.newAudio = true;
    o.showCursor = false;
    o.freezeInactive = true;
    o.errorsFatal = true;
    o.windowColour = 0x80FF0000;
    o.integerBBoxes = true;  // the old layout cannot carry these
    o.sandboxOff = true;
    o.arrayCopyOnWrite = false;
    o.constants = {{"VersionMajor", "3"}, {"VersionMinor", "7"}};
    ArchiveWriter w;
    w.AddGen8({});
    w.AddOptn(o);
    ASSERT_TRUE(Load(w).ok);
    const GameOptions& g = g_GameOptions;
    EXPECT_TRUE(g.newAudio);
    EXPECT_FALSE(g.showCursor);
    EXPECT_TRUE(g.freezeWhenInactive);
    EXPECT_TRUE(g.errorsFatal);
    EXPECT_TRUE(g.altEnterFullscreen);
    // The stored alpha 0x80 is replaced by 0xFF, not kept: 0x80FF0000 becomes 0xFFFF0000 in both
    // layouts.
    EXPECT_EQ(g.windowColour, 0xFFFF0000u);
    EXPECT_EQ(g.integerBoundingBoxes, newLayout);
    EXPECT_EQ(g_IntegerBBoxes, newLayout);   // the collision code follows the option
    EXPECT_EQ(g.fileSandboxOff, newLayout);
    // The description says false. The new layout carries that, while a game in the old layout ends
    // up with true.
    EXPECT_EQ(g.arrayCopyOnWrite, !newLayout);
    EXPECT_EQ(g_RunnerOptions.versionMajor, 3);
    EXPECT_EQ(g_RunnerOptions.versionMinor, 7);
    UnloadGameData();
    // Put back by hand so that the true from the new-layout pass reaches neither the next pass nor
    // a later test.
    g_IntegerBBoxes = false;
  }
}

// Both values written here are the opposite of the defaults, so finding the defaults afterwards
// proves that nothing of the chunk was applied.
TEST_F(OptionsTest, NewLayoutVersion3ChangesNothing) {
  ArchiveWriter w;
  w.AddGen8({});
  OptnDesc o;
  o.layoutVersion = 3;
  o.newAudio = true;
  o.showCursor = false;
  w.AddOptn(o);
  ASSERT_TRUE(Load(w).ok);
  EXPECT_FALSE(g_GameOptions.newAudio);
  EXPECT_TRUE(g_GameOptions.showCursor);
}

TEST_F(OptionsTest, NegativeSleepMarginConstantIsClampedToZero) {
  for (const char* value : {"-1", "-400", "0"}) {
    ArchiveWriter w;
    w.AddGen8({});
    OptnDesc o;
    o.constants = {{"@@SleepMargin", value}};
    w.AddOptn(o);
    // A start value other than 0 shows that the constant was applied, for "0" as well as for the
    // negative values.
    g_RunnerOptions.sleepMargin = 4;
    ASSERT_TRUE(Load(w).ok) << value;
    EXPECT_EQ(g_RunnerOptions.sleepMargin, 0) << value;
    UnloadGameData();
  }
}

// Constants starting with @@ that the loader knows become settings and are left out of the stored
// pairs. VersionMajor and Title are stored, in the order of the archive.
TEST_F(OptionsTest, ConstantsSleepMarginDrawColourAndStoredPairs) {
  ArchiveWriter w;
  w.AddGen8({});
  OptnDesc o;
  o.constants = {{"@@SleepMargin", "20"}, {"VersionMajor", "2"}, {"@@DrawColour", "0xff00ff"}, {"Title", "Hi"}};
  w.AddOptn(o);
  g_RunnerOptions.sleepMargin = 4;  // as from "-sleepmargin 4"
  ASSERT_TRUE(Load(w).ok);
  // The constant in the archive replaces the 4 set before loading, unlike the options file, which
  // gives way to the command line.
  EXPECT_EQ(g_RunnerOptions.sleepMargin, 20);
  EXPECT_TRUE(g_RunnerOptions.hasDrawColour);
  // The value text is read as hexadecimal because of its 0x prefix.
  EXPECT_EQ(g_RunnerOptions.drawColour, 0xff00ffu);
  EXPECT_EQ(g_RunnerOptions.constantNames, (std::vector<std::string>{"VersionMajor", "Title"}));
  EXPECT_EQ(g_RunnerOptions.constantValues, (std::vector<std::string>{"2", "Hi"}));
}

TEST_F(OptionsTest, LanguageTable) {
  LangDesc l;
  l.entries = {"hello", "bye"};
  // The second language has one text for two entries, to show what happens to the one left out.
  l.languages = {{"English", "GB", {"Hello", "Bye"}}, {"Deutsch", "DE", {"Hallo"}}};
  ArchiveWriter w;
  w.AddGen8({});
  w.AddLang(l);
  ASSERT_TRUE(Load(w).ok);
  ASSERT_EQ(g_Languages.current, 0);
  ASSERT_EQ(g_Languages.languages.size(), 2u);
  EXPECT_STREQ(g_Languages.entryNames[1], "bye");
  EXPECT_STREQ(g_Languages.languages[1].region, "DE");
  EXPECT_STREQ(g_Languages.languages[1].texts[0], "Hallo");
  // The text list still has a place for each entry; a missing text is null, so whoever reads it
  // must check before use.
  EXPECT_EQ(g_Languages.languages[1].texts[1], nullptr);
}

TEST_F(OptionsTest, LanguageWithoutEntriesBuildsNoTable) {
  LangDesc l;
  l.languages = {{"a", "b", {}}, {"c", "d", {}}};
  // The counts are forced so that the chunk announces two languages but no entries. The loader
  // then leaves the table empty and current at -1.
  l.forceLanguageCount = 2;
  l.forceEntryCount = 0;
  ArchiveWriter w;
  w.AddGen8({});
  w.AddLang(l);
  ASSERT_TRUE(Load(w).ok);
  EXPECT_EQ(g_Languages.current, -1);
  EXPECT_TRUE(g_Languages.languages.empty());
}

std::vector<std::pair<std::vector<std::string>, std::string>> g_calls;
// Stands in for the real call before graphics start and keeps the libraries and the argument of
// each call in order.
void RecordCall(const std::vector<std::string>& libs, const std::string& arg) { g_calls.push_back({libs, arg}); }

TEST_F(OptionsTest, OptionsFileKeysAndPrecedence) {
  const std::string ini =
      "[Windows]\nSleepMargin=-5\n[DEFAULT]\nDebug=1\nTrace=0\n"
      "[A]\nPreGraphicsInitFile=liba.so\nPreGraphicsInitArg=one\n"
      "[B]\nPreGraphicsInitFile=/usr/lib/evil.so;../up.so;sub/libb.so;C:\\x.dll\n";
  // g_calls outlives the test, so calls from an earlier repetition in the same process would spoil
  // the count below.
  g_calls.clear();
  Options_SetPreGraphicsCall(RecordCall);
  std::vector<std::string> warnings;
  LoadRunnerOptions(ini, false, &warnings);
  // The -5 from the file is clamped to 0, as the archive's constant is.
  EXPECT_EQ(g_RunnerOptions.sleepMargin, 0);
  EXPECT_TRUE(g_RunnerOptions.debug);
  // traceSet tells a Trace=0 in the file from a missing key, which trace alone cannot.
  EXPECT_TRUE(g_RunnerOptions.traceSet);
  EXPECT_FALSE(g_RunnerOptions.trace);
  // One call for each section that names libraries: A and B, whatever the sections are called.
  ASSERT_EQ(g_calls.size(), 2u);
  EXPECT_EQ(g_calls[0].first, (std::vector<std::string>{"liba.so"}));
  EXPECT_EQ(g_calls[0].second, "one");
  // The list in B is split at semicolons. The absolute path, the one that climbs with .. and the
  // one with a drive letter are dropped, each with a warning, which makes the three counted below.
  EXPECT_EQ(g_calls[1].first, (std::vector<std::string>{"sub/libb.so"}));
  // B has no argument key and gets an empty argument; the "one" of section A does not carry over.
  EXPECT_EQ(g_calls[1].second, "");
  EXPECT_EQ(warnings.size(), 3u);

  g_RunnerOptions.sleepMargin = 4;
  // The second parameter says that the sleep margin came from the command line, so the 20 in the
  // file is not taken.
  LoadRunnerOptions("[Windows]\nSleepMargin=20\n", true);
  EXPECT_EQ(g_RunnerOptions.sleepMargin, 4);  // the command line wins
  LoadRunnerOptions("[Windows]\nSleepMargin=abc\n", false);
  // Text that is no number counts as 0 and does not leave the earlier 4 in place.
  EXPECT_EQ(g_RunnerOptions.sleepMargin, 0);
  // Files saved by Windows editors start with a byte-order mark and end lines with CR LF.
  LoadRunnerOptions("\xEF\xBB\xBF[Windows]\r\nSleepMargin=7\r\n", false);
  // Both extras must be removed: a mark left before [Windows] would hide the section's name.
  EXPECT_EQ(g_RunnerOptions.sleepMargin, 7);
  // Numbers beyond int are clamped, not wrapped: 2^32 is non-zero.
  LoadRunnerOptions("[DEFAULT]\nDebug=4294967296\nTrace=-4294967296\n[Windows]\nSleepMargin=99999999999\n", false);
  EXPECT_TRUE(g_RunnerOptions.debug);
  EXPECT_TRUE(g_RunnerOptions.trace);
  EXPECT_EQ(g_RunnerOptions.sleepMargin, INT_MAX);
  // Removes the recorder so that later tests do not call into this one's list.
  Options_SetPreGraphicsCall(nullptr);
}

TEST_F(OptionsTest, LibraryPathsStayInTheGameFolder) {
  EXPECT_TRUE(Options_LibraryPathAllowed("lib.so"));
  // Two dots inside a file name are no step upwards; only a path part that is exactly .. is
  // refused.
  EXPECT_TRUE(Options_LibraryPathAllowed("plugins/lib..so"));
  EXPECT_FALSE(Options_LibraryPathAllowed("/lib.so"));
  // The backslash separates path parts on all platforms here, so the same options file is judged
  // alike everywhere.
  EXPECT_FALSE(Options_LibraryPathAllowed("..\\lib.dll"));
  EXPECT_FALSE(Options_LibraryPathAllowed("a/../../lib.so"));
  // A drive letter without a slash is refused as well, since it leads to the current folder of
  // that drive.
  EXPECT_FALSE(Options_LibraryPathAllowed("D:lib.dll"));
  EXPECT_FALSE(Options_LibraryPathAllowed(""));
}

TEST_F(OptionsTest, RunnerLoadGameReadsOptionsBesideTheArchive) {
  // The random seed and the fixture's address keep the folders of test processes running at the
  // same time apart.
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("kv_opt_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" + std::to_string(reinterpret_cast<uintptr_t>(this)));
  std::filesystem::create_directories(dir);
  ArchiveWriter w;
  w.AddGen8({});
  std::vector<uint8_t> img = w.Finish();
  {
    // The streams live in a block of their own so that both files are flushed and closed before
    // the game is loaded.
    std::ofstream f(dir / "data.win", std::ios::binary);
    f.write(reinterpret_cast<const char*>(img.data()), static_cast<std::streamsize>(img.size()));
    std::ofstream o(dir / "options.ini");
    o << "[Windows]\nSleepMargin=7\n";
  }
  ArchiveStatus s = RunnerLoadGame((dir / "data.win").string(), true);
  ASSERT_TRUE(s.ok) << s.message;
  EXPECT_EQ(g_RunnerOptions.sleepMargin, 7);
  // The image must be the file byte for byte.
  EXPECT_EQ(g_Archive.image, img);
  // Without the options file the default stays.
  Options_Reset();
  // The 7 read above was reset just before this, so the 10 found below can only be the default.
  std::filesystem::remove(dir / "options.ini");
  ASSERT_TRUE(RunnerLoadGame((dir / "data.win").string(), true).ok);
  EXPECT_EQ(g_RunnerOptions.sleepMargin, 10);
  // Missing and non-archive files fail with exit code 1.
  ArchiveStatus missing = RunnerLoadGame((dir / "none.win").string(), true);
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_NE(missing.message.find("Unable to find game!!: "), std::string::npos);
  { std::ofstream f(dir / "text.win"); f << "hello, world"; }
  EXPECT_FALSE(RunnerLoadGame((dir / "text.win").string(), true).ok);
  // An empty path fails like a missing file and does not fall back to some default name.
  EXPECT_EQ(RunnerLoadGame("", true).exitCode, 1);
  std::filesystem::remove_all(dir);
}

}  // namespace

namespace {

TEST_F(OptionsTest, DebugCompanionFileGivesCodeWords) {
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("kv_dbg_" + std::to_string(reinterpret_cast<uintptr_t>(this)));
  std::filesystem::create_directories(dir);
  ArchiveWriter game;
  game.AddGen8({});
  std::vector<uint8_t> img = game.Finish();
  ArchiveWriter dbg;
  // The words chunk holds a count of 3 followed by the three words 0xA, 0xB and 0xC.
  int words = dbg.AddChunk("WRDS");
  dbg.Body(words).U32(3);
  dbg.Body(words).U32(0xA);
  dbg.Body(words).U32(0xB);
  dbg.Body(words).U32(0xC);
  int info = dbg.AddChunk("DBGI");
  ChunkBody& b = dbg.Body(info);
  // Lookup goes in two steps: code index to entry number, then entry number to offset. Code 0
  // leads to entry 1, which points at the start of the words chunk, so its word 0 is the count 3
  // and its word 3 is 0xC.
  b.U32(3);   // code count
  b.U32(1);   // code 0 -> entry 1
  b.U32(0);   // code 1 -> entry 0 (offset 0: none)
  b.U32(7);   // code 2 -> entry 7 (out of range)
  b.U32(2);   // entries
  b.U32(0);
  b.Ref(words, 0);
  dbg.AddIndexList("SCPT", {0, 99});
  std::vector<uint8_t> companion = dbg.Finish();
  {
    // The temporary stream closes its file at the end of the statement, so the data is on disk
    // before the load. The companion is found by the game's name with the ending .kvdebug.
    std::ofstream(dir / "game.win", std::ios::binary).write(reinterpret_cast<const char*>(img.data()), static_cast<std::streamsize>(img.size()));
    std::ofstream(dir / "game.kvdebug", std::ios::binary).write(reinterpret_cast<const char*>(companion.data()), static_cast<std::streamsize>(companion.size()));
  }
  ASSERT_TRUE(RunnerLoadGame((dir / "game.win").string(), true).ok);
  const uint32_t* w = GetCodeEntryData(0);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w[0], 3u);
  EXPECT_EQ(w[3], 0xCu);
  EXPECT_EQ(GetCodeEntryData(1), nullptr);
  EXPECT_EQ(GetCodeEntryData(2), nullptr);
  // The table has 3 codes, so 3 is the first index past it. Indices outside the table give null,
  // negative ones included.
  EXPECT_EQ(GetCodeEntryData(3), nullptr);
  EXPECT_EQ(GetCodeEntryData(-1), nullptr);
  // Index 1 of the SCPT list written above holds 99.
  EXPECT_EQ(Archive_DebugCodeTextOffset(1), 99u);
  // A companion whose size does not match its header is ignored; the game still loads.
  companion.push_back(0);
  std::ofstream(dir / "game.kvdebug", std::ios::binary).write(reinterpret_cast<const char*>(companion.data()), static_cast<std::streamsize>(companion.size()));
  ASSERT_TRUE(RunnerLoadGame((dir / "game.win").string(), true).ok);
  EXPECT_EQ(GetCodeEntryData(0), nullptr);
  std::filesystem::remove_all(dir);
}

}  // namespace

namespace {

// A second game (a restart into another archive) starts from the option defaults and
// without the first game's language table, whose texts lay in the first image.
TEST_F(OptionsTest, NextGameStartsWithoutTheLastGamesOptionsAndLanguages) {
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("kv_next_" + std::to_string(reinterpret_cast<uintptr_t>(this)));
  std::filesystem::create_directories(dir);
  auto write = [&](const char* name, ArchiveWriter& w) {
    std::vector<uint8_t> img = w.Finish();
    std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char*>(img.data()), static_cast<std::streamsize>(img.size()));
    return (dir / name).string();
  };
  // Runs the whole start of a game, each step only if the one before succeeded, and returns the
  // first failure.
  auto load = [](const std::string& path) {
    ArchiveStatus s = RunnerLoadGame(path, true);
    if (s.ok) s = PreScanChunks(g_Archive.image.data(), static_cast<uint32_t>(g_Archive.image.size()));
    if (s.ok) s = LoadGameData();
    return s;
  };
  ArchiveWriter first;
  first.AddGen8({});
  OptnDesc o;
  // Everything the first game sets differs from the defaults, so anything left over after the
  // second load is noticed.
  o.sandboxOff = true;
  o.constants = {{"@@SleepMargin", "1"}, {"Kept", "x"}};
  first.AddOptn(o);
  LangDesc l;
  l.entries = {"a"};
  l.languages = {{"en", "GB", {"A"}}};
  first.AddLang(l);
  ArchiveWriter second;
  second.AddGen8({});
  // The second archive has neither options nor languages, so no chunk of its own can overwrite the
  // first game's values.
  std::string one = write("one.win", first), two = write("two.win", second);
  ASSERT_TRUE(load(one).ok);
  ASSERT_TRUE(g_GameOptions.fileSandboxOff);
  ASSERT_EQ(g_Languages.current, 0);
  // Loads straight over the first game, with no unload by the test: clearing the old state is up
  // to the load itself.
  ASSERT_TRUE(load(two).ok);
  EXPECT_FALSE(g_GameOptions.fileSandboxOff);
  EXPECT_EQ(g_RunnerOptions.sleepMargin, 10);
  EXPECT_TRUE(g_RunnerOptions.constantNames.empty());
  EXPECT_EQ(g_Languages.current, -1);
  EXPECT_TRUE(g_Languages.languages.empty());
  EXPECT_TRUE(g_Languages.entryNames.empty());
  std::filesystem::remove_all(dir);
}

}  // namespace

namespace {

// A file beyond 32-bit offsets is refused before it is read (the file here is sparse).
TEST_F(OptionsTest, ArchiveLargerThan4GBIsRefusedUnread) {
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("kv_big_" + std::to_string(reinterpret_cast<uintptr_t>(this)));
  std::filesystem::create_directories(dir);
  {
    std::ofstream f(dir / "big.win", std::ios::binary);
    f << "FORM";
  }
  std::error_code ec;
  // The size is 4 GB plus 8 bytes. Cut to 32 bits it would be just 8, so a check made after
  // narrowing would miss it.
  std::filesystem::resize_file(dir / "big.win", 0x100000008ull, ec);
  // Not every file system allows a file of this size; the test is then skipped, not failed.
  if (ec) GTEST_SKIP() << "no sparse file here: " << ec.message();
  ArchiveStatus s = RunnerLoadGame((dir / "big.win").string(), true);
  EXPECT_FALSE(s.ok);
  EXPECT_EQ(s.exitCode, 1);
  // Checks the reason too, because this file of zeros after FORM would fail as an archive anyway.
  EXPECT_NE(s.message.find("is larger than 4 GB"), std::string::npos) << s.message;
  std::filesystem::remove_all(dir);
}

}  // namespace
