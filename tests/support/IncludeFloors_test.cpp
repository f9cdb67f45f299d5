/*
 * Checks the floor rules on a small made-up table and file list, then on the engine's own sources.
 * Rows parses kTable and Tree supplies files that satisfy it, so a case changes a little and looks
 * at what Floors_Check or Floors_Of returns. The last test reads the real table and tree from
 * KV_SOURCE_ROOT and fails with every breach listed.
 */
#include "tests/support/IncludeFloors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <fstream>
#include <sstream>

namespace {

// Files/Run/ on floor 3 and Files/Run/Run_Load* on floor 1 overlap, so a result there depends on
// the more specific one winning. The row under the second heading has no number and would make
// Floors_Parse fail if it were read.
const char* kTable =
    "# Architecture\n"
    "\n"
    "## Floors\n"
    "\n"
    "| Floor | Paths | What |\n"
    "|---|---|---|\n"
    "| 3 | `Top/`, `Files/Run/` | the loop |\n"
    "| 2 | `Files/Object/`, `Files/Sound/Audio_Panel*` | objects |\n"
    "| 1 | `Files/Base/`, `Files/Run/Run_Load*` | the archive pass, errors |\n"
    "\n"
    "## Where things live\n"
    "| `Files/Nope/` | not a floor |\n";

std::vector<FloorRow> Rows() {
  std::vector<FloorRow> rows;
  std::string why;
  // EXPECT rather than ASSERT, since gtest's ASSERT macros return without a value and do not
  // compile in a function that returns one.
  EXPECT_TRUE(Floors_Parse(kTable, &rows, &why)) << why;
  return rows;
}

// Files every case starts from: one file on each path, including nothing.
std::vector<SourceFile> Tree() {
  // Each of the six paths in kTable needs a file here; one left without would add a "takes no
  // file" line to the Floors_Check results and break the exact counts below.
  return {{"Top/Main.cpp", ""},           {"Files/Run/Run_Frame.cpp", ""},    {"Files/Run/Run_Frame.h", ""},
          {"Files/Run/Run_Load.h", ""},   {"Files/Run/Run_LoadFile.cpp", ""}, {"Files/Object/Instance.h", ""},
          {"Files/Base/Error.h", ""},     {"Files/Sound/Audio_Panel.cpp", ""}};
}

TEST(IncludeFloorsTest, TheTableReadsRowsAndPathsAndStopsAtTheNextSection) {
  std::vector<FloorRow> rows = Rows();
  // Reading ends at the blank line after the third row, before the next heading is reached.
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].floor, 3);
  EXPECT_EQ(rows[0].paths, (std::vector<std::string>{"Top/", "Files/Run/"}));
  EXPECT_EQ(rows[2].paths, (std::vector<std::string>{"Files/Base/", "Files/Run/Run_Load*"}));

  struct Bad {
    const char* text;
    const char* why;
  } bad[] = {
      {"# A\n## Other\n| 1 | `X/` | x |\n", "no \"## Floors\""},
      {"## Floors\n| F | P | W |\n|-|-|-|\n| one | `X/` | x |\n", "starts with its number"},
      {"## Floors\n| F | P | W |\n|-|-|-|\n| 1 | `X/` | x |\n| 1 | `Y/` | y |\n", "appears twice"},
      {"## Floors\n| F | P | W |\n|-|-|-|\n| 1 | X/ | x |\n", "names no path"},
      {"## Floors\n| F | P | W |\n|-|-|-|\n| 1 | `X/ | x |\n", "unclosed path"},
  };
  // rows can be passed again because Floors_Parse clears it first.
  for (const Bad& b : bad) {
    std::string why;
    EXPECT_FALSE(Floors_Parse(b.text, &rows, &why)) << b.text;
    EXPECT_NE(why.find(b.why), std::string::npos) << b.text << " -> " << why;
  }
}

TEST(IncludeFloorsTest, AFileLiesOnItsMostSpecificPath) {
  std::vector<FloorRow> rows = Rows();
  struct Case {
    const char* path;
    int floor;
  } cases[] = {
      {"Files/Run/Run_Frame.cpp", 3},  {"Files/Run/Run_Load.h", 1},     {"Files/Run/Run_LoadFile.cpp", 1},
      {"Files/Run/Builtins/X.cpp", 3}, {"Files/Sound/Audio_Panel.h", 2}, {"Files/Sound/Audio_Main.cpp", INT_MIN},
      // '*' stays within one folder
      {"Files/Run/Run_Load/Deep.h", 3}, {"Files/Runner/X.h", INT_MIN},
  };
  // Run_Load/Deep.h falls back to Files/Run/ because '*' stops at the slash, and Files/Runner/
  // misses that folder pattern because its trailing '/' is compared too.
  for (const Case& c : cases) EXPECT_EQ(Floors_Of(rows, c.path), c.floor) << c.path;
}

TEST(IncludeFloorsTest, OnlyAnIncludeThatClimbsIsReported) {
  std::vector<FloorRow> rows = Rows();
  struct Case {
    const char* from;
    const char* include;
    const char* report;  // empty: allowed
  } cases[] = {
      {"Files/Run/Run_Frame.cpp", "Files/Object/Instance.h", ""},     // down
      {"Files/Run/Run_Frame.cpp", "Files/Run/Run_Frame.h", ""},       // same floor
      {"Files/Run/Run_Frame.cpp", "Files/Run/Run_Load.h", ""},        // down within a folder
      {"Files/Object/Instance.h", "Files/Base/Error.h", ""},
      {"Top/Main.cpp", "tools/demo/Game.h", ""},                      // outside the checked folders
      {"Files/Object/Instance.h", "Files/Run/Run_Frame.h",
       "Files/Object/Instance.h:2 includes Files/Run/Run_Frame.h: floor 2 (`Files/Object/`) climbs to floor 3 (`Files/Run/`)"},
      {"Files/Run/Run_LoadFile.cpp", "Files/Object/Instance.h",
       "Files/Run/Run_LoadFile.cpp:2 includes Files/Object/Instance.h: floor 1 (`Files/Run/Run_Load*`) climbs to floor 2"},
      {"Files/Sound/Audio_Panel.cpp", "Top/Main.cpp", "floor 2 (`Files/Sound/Audio_Panel*`) climbs to floor 3 (`Top/`)"},
      {"Files/Base/Error.h", "Files/Run/Gone.h", "Files/Base/Error.h:2 includes Files/Run/Gone.h, which is not there"},
  };
  for (const Case& c : cases) {
    std::vector<SourceFile> files = Tree();
    // The include lands on the second line, hence the ":2" in the reports. Its odd spacing must
    // not hide it, and the system header after it must not add a report.
    for (SourceFile& f : files)
      if (f.path == c.from) f.text = "// what it offers\n  #  include \"" + std::string(c.include) + "\"\n#include <vector>\n";
    std::vector<std::string> found = Floors_Check(rows, files);
    if (*c.report == 0) {
      EXPECT_TRUE(found.empty()) << c.from << " -> " << c.include << ": " << (found.empty() ? "" : found[0]);
    } else {
      // Stops the test before found[0] is read from an empty list.
      ASSERT_EQ(found.size(), 1u) << c.from << " -> " << c.include;
      EXPECT_NE(found[0].find(c.report), std::string::npos) << found[0];
    }
  }
}

TEST(IncludeFloorsTest, AFileOnNoFloorAndAPathThatTakesNoFileAreReported) {
  std::vector<FloorRow> rows = Rows();
  std::vector<SourceFile> files = Tree();
  // Floors_Check leaves a file without a floor right after reporting it, so this include adds no
  // second line.
  files.push_back({"Files/Camera/Camera_Class.cpp", "#include \"Files/Base/Error.h\"\n"});
  files.push_back({"tools/archive/Writer.cpp", "#include \"Files/Run/Run_Frame.h\"\n"});  // not checked
  files.erase(std::remove_if(files.begin(), files.end(), [](const SourceFile& f) { return f.path == "Files/Sound/Audio_Panel.cpp"; }),
              files.end());
  std::vector<std::string> found = Floors_Check(rows, files);
  ASSERT_EQ(found.size(), 2u);
  // Files are reported before paths, which fixes this order.
  EXPECT_EQ(found[0], "Files/Camera/Camera_Class.cpp: lies on no floor");
  EXPECT_EQ(found[1], "`Files/Sound/Audio_Panel*` (floor 2) takes no file");

  // Two paths as specific as each other on different floors leave a file's floor unclear.
  rows[1].paths.push_back("Files/Run/Run_Frame*");
  // Does not match a .cpp file, so Run_Frame* at specificity 19 wins alone over Files/Run/ at 10.
  rows[0].paths.push_back("Files/Run/Run_Fram*.h");
  bool tie = false;
  Floors_Of(rows, "Files/Run/Run_Frame.cpp", &tie);
  EXPECT_FALSE(tie);
  // Now both patterns have 19 characters before the '*', one on floor 3 and one on floor 2, and
  // both match Run_Frame.h.
  rows[0].paths.back() = "Files/Run/Run_Frame*.h";
  Floors_Of(rows, "Files/Run/Run_Frame.h", &tie);
  EXPECT_TRUE(tie);
}

// The engine itself: every include keeps to the floors docs/ARCHITECTURE.md gives.
TEST(IncludeFloorsTest, TheEngineKeepsToItsFloors) {
  std::ifstream in(std::string(KV_SOURCE_ROOT) + "/docs/ARCHITECTURE.md");
  ASSERT_TRUE(in) << "docs/ARCHITECTURE.md";
  std::stringstream text;
  text << in.rdbuf();
  std::vector<FloorRow> rows;
  std::string why;
  ASSERT_TRUE(Floors_Parse(text.str(), &rows, &why)) << why;
  std::vector<SourceFile> files = Floors_ReadTree(KV_SOURCE_ROOT, rows);
  ASSERT_GT(files.size(), 500u);  // the tree was found
  std::vector<std::string> found = Floors_Check(rows, files);
  std::string all;
  for (const std::string& f : found) all += "  " + f + "\n";
  EXPECT_TRUE(found.empty()) << found.size() << " breaches of the floors in docs/ARCHITECTURE.md:\n" << all;
}

}  // namespace
