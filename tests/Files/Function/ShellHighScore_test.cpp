// The high-score table through its builtins, the "hiscore.dat" layout, reloading, damaged
// files read only as far as they hold whole records, and a failed write keeping the old file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdarg>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Code/Function_Table.h"
#include "Files/Function/Function_Interaction.h"
#include "Files/IO/LoadSave.h"
#include "Files/Run/Run_Score.h"
#include "Host/System/Host_Files.h"
#include "tests/Files/Function/BuiltinTestSupport.h"

namespace fs = std::filesystem;
using bt::Call;
using Bytes = std::vector<uint8_t>;

namespace {

struct TextConsole : tagIConsole {
  std::string text;
  void Output(const char* format, ...) override {
    char buf[1024];
    va_list a;
    va_start(a, format);
    std::vsnprintf(buf, sizeof buf, format, a);
    va_end(a);
    text += buf;
  }
};

void PutU32(Bytes* b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b->push_back(static_cast<uint8_t>(v >> (8 * i)));
}
uint32_t U32At(const Bytes& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

class HighScores : public bt::BuiltinTest {
 protected:
  void SetUp() override {
    bt::BuiltinTest::SetUp();
    Function_FreeTable();
    Function_Interaction_Init();
    base_ = fs::temp_directory_path() / ("kv_score_" + std::to_string(getpid()) + "_" + std::to_string(std::random_device{}()));
    fs::create_directories(base_ / "save");
    fs::create_directories(base_ / "game");
    LoadSaveRoots roots{(base_ / "save").string() + "/", (base_ / "game").string() + "/"};
    LoadSave_OverrideRoots(&roots);
    saved_ = g_DebugConsole;
    g_DebugConsole = &console_;
    HighScore_Clear();
    HighScore_Parse(nullptr, 0);   // the changed flag back to clear
  }
  void TearDown() override {
    Host_SetWriteFault(-1);
    g_DebugConsole = saved_;
    LoadSave_OverrideRoots(nullptr);
    std::error_code ec;
    fs::remove_all(base_, ec);
    Function_FreeTable();
    bt::BuiltinTest::TearDown();
  }
  fs::path File() const { return base_ / "save" / "hiscore.dat"; }
  static std::vector<std::pair<std::string, double>> Table() {
    std::vector<std::pair<std::string, double>> t;
    for (int p = 1; p <= 10; ++p) t.emplace_back(Call("highscore_name", {p}).Text(), Call("highscore_value", {p}).Real());
    return t;
  }
  // The file of the given records (name, score), its stored length the true one unless given.
  static Bytes FileOf(const std::vector<std::pair<std::string, int32_t>>& records, int64_t storedLength = -1) {
    Bytes b = {'H', 'I', 'S', 'C', 0, 0, 0, 0};
    for (auto& [name, score] : records) {
      PutU32(&b, static_cast<uint32_t>(name.size()));
      b.insert(b.end(), name.begin(), name.end());
      while (b.size() % 4) b.push_back(0xF0);
      PutU32(&b, static_cast<uint32_t>(score));
    }
    const uint32_t n = storedLength < 0 ? static_cast<uint32_t>(b.size()) : static_cast<uint32_t>(storedLength);
    for (int i = 0; i < 4; ++i) b[4 + i] = static_cast<uint8_t>(n >> (8 * i));
    return b;
  }
  fs::path base_;
  TextConsole console_;
  tagIConsole* saved_ = nullptr;
};

TEST_F(HighScores, ScoresKeepDescendingOrderTiesGoBelowAndPositionsOutsideReadEmpty) {
  using Table = std::vector<std::pair<std::string, double>>;
  Call("highscore_add", {"Zero", 0});   // no entry scores below 0: nothing changes
  EXPECT_FALSE(HighScore_Changed());
  Call("highscore_add", {"Ann", 50});
  Call("highscore_add", {"Bob", 70});
  Call("highscore_add", {"Cy", 60});
  EXPECT_TRUE(HighScore_Changed());
  Table want = {{"Bob", 70}, {"Cy", 60}, {"Ann", 50}};
  for (int i = 0; i < 7; ++i) want.emplace_back("<nobody>", 0);
  EXPECT_EQ(this->Table(), want);
  Call("highscore_add", {"Dee", 60});   // a tie goes below the entry already there
  EXPECT_EQ(Call("highscore_name", {3}).Text(), "Dee");
  EXPECT_EQ(Call("highscore_name", {2}).Text(), "Cy");
  for (int i = 0; i < 12; ++i) Call("highscore_add", {"Top", 1000 + i});   // the table keeps ten
  EXPECT_EQ(Call("highscore_value", {1}).Real(), 1011);
  EXPECT_EQ(Call("highscore_value", {10}).Real(), 1002);
  for (int p : {0, 11, -1}) {
    EXPECT_EQ(Call("highscore_name", {p}).Text(), "");
    EXPECT_EQ(Call("highscore_value", {p}).Real(), 0);
  }
  Call("highscore_clear");   // back to the default without counting as a change to save
  EXPECT_EQ(this->Table()[0], (std::pair<std::string, double>("<nobody>", 0)));
  EXPECT_TRUE(HighScore_Changed());
}

TEST_F(HighScores, TheFilePadsNamesToFourBytesAndARestartReadsTheSameTable) {
  Call("highscore_add", {"abcde", 30});      // 5 bytes: three 0xF0 follow
  Call("highscore_add", {"abcdefgh", 20});   // 8 bytes: no padding
  HighScore_Save();
  EXPECT_FALSE(HighScore_Changed());
  Bytes file;
  ASSERT_TRUE(LoadSave_ReadWholeFile(File().string(), &file));
  ASSERT_GE(file.size(), 40u);
  EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "HISC");
  EXPECT_EQ(U32At(file, 4), file.size());
  EXPECT_EQ(U32At(file, 8), 5u);
  EXPECT_EQ(std::string(file.begin() + 12, file.begin() + 17), "abcde");
  EXPECT_EQ(Bytes(file.begin() + 17, file.begin() + 20), Bytes(3, 0xF0));
  EXPECT_EQ(U32At(file, 20), 30u);
  EXPECT_EQ(U32At(file, 24), 8u);
  EXPECT_EQ(std::string(file.begin() + 28, file.begin() + 36), "abcdefgh");
  EXPECT_EQ(U32At(file, 36), 20u);
  // Eight "<nobody>" entries of 8 + 4 + 4 bytes each follow.
  EXPECT_EQ(file.size(), 40u + 8 * 16);

  const auto before = Table();
  HighScore_Clear();
  HighScore_Load();
  EXPECT_EQ(Table(), before);
  EXPECT_FALSE(HighScore_Changed());
  // An unchanged table writes nothing.
  fs::remove(File());
  HighScore_Save();
  EXPECT_FALSE(fs::exists(File()));
}

TEST_F(HighScores, DamagedFilesReadOnlyTheWholeRecordsWithinTheirLength) {
  const std::vector<std::pair<std::string, int32_t>> good = {{"one", 9}, {"two", 8}, {"three", 7}, {"four", 6}};
  Bytes past = FileOf(good, 1000);
  Bytes longName = FileOf({{"one", 9}, {"two", 8}, {std::string(300, 'x'), 7}, {"four", 6}});
  // Entries 1 and 2 take 12 bytes each: entry 3 starts at 32, its score at 44.
  Bytes cut = FileOf(good);
  cut.resize(32 + 4 + 3);   // inside entry 3's name
  cut[4] = static_cast<uint8_t>(cut.size());
  Bytes cutScore = FileOf(good);
  cutScore.resize(44 + 2);   // entry 3's score half there
  cutScore[4] = static_cast<uint8_t>(cutScore.size());
  Bytes lengthPastEntry = FileOf(good);
  PutU32(&lengthPastEntry, 4000);   // entry 5 claims 4,000 bytes
  lengthPastEntry[4] = static_cast<uint8_t>(lengthPastEntry.size());
  Bytes tag = FileOf(good);
  tag[0] = 'X';
  const struct Case {
    const char* name;
    Bytes bytes;
    int entriesRead;
  } cases[] = {
      {"stored length past the file", past, 0}, {"a 300-byte name at entry 3", longName, 2},
      {"cut inside entry 3's name", cut, 2},    {"cut inside entry 3's score", cutScore, 2},
      {"a name length past the end", lengthPastEntry, 4}, {"another tag", tag, 0},
      {"shorter than the header", Bytes{'H', 'I', 'S'}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HighScore_Clear();
    Call("highscore_add", {"keep", 5});
    // An exact-size copy, so a read past the end is caught.
    std::vector<uint8_t> exact(c.bytes);
    exact.shrink_to_fit();
    HighScore_Parse(exact.data(), exact.size());
    EXPECT_FALSE(HighScore_Changed());
    for (int p = 1; p <= 4; ++p) {
      SCOPED_TRACE(p);
      if (p <= c.entriesRead) {
        EXPECT_EQ(Call("highscore_name", {p}).Text(), good[size_t(p - 1)].first);
        EXPECT_EQ(Call("highscore_value", {p}).Real(), good[size_t(p - 1)].second);
      } else {
        EXPECT_EQ(Call("highscore_name", {p}).Text(), p == 1 ? "keep" : "<nobody>");
      }
    }
  }
  // Through the file: a length past the file leaves the default table.
  ASSERT_TRUE(LoadSave_WriteWholeFile(File().string(), past.data(), past.size()));
  HighScore_Clear();
  HighScore_Load();
  EXPECT_EQ(Call("highscore_name", {1}).Text(), "<nobody>");
}

TEST_F(HighScores, AFailedWriteKeepsTheOldFileAndSaysSo) {
  Call("highscore_add", {"first", 10});
  HighScore_Save();
  Bytes before;
  ASSERT_TRUE(LoadSave_ReadWholeFile(File().string(), &before));
  Call("highscore_add", {"second", 20});
  Host_SetWriteFault(12);   // the disk fills after 12 bytes
  HighScore_Save();
  Host_SetWriteFault(-1);
  EXPECT_FALSE(HighScore_Changed());
  Bytes after;
  ASSERT_TRUE(LoadSave_ReadWholeFile(File().string(), &after));
  EXPECT_EQ(after, before);
  EXPECT_NE(console_.text.find("High scores not saved, "), std::string::npos) << console_.text;
  EXPECT_NE(console_.text.find("hiscore.dat"), std::string::npos) << console_.text;
  // No temporary file is left beside it.
  int files = 0;
  for (const auto& e : fs::directory_iterator(base_ / "save")) files += e.is_regular_file();
  EXPECT_EQ(files, 1);
}

}  // namespace
