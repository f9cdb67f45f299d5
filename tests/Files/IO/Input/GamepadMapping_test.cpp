// Controller mappings: the mapping-string and database formats, evaluation of the standard
// controls from raw values, the text form, lookups by GUID and hostile database text.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "Files/IO/Gamepad_Mapping.h"
#include "Files/Run/Run_Load.h"
#include "Files/Support/Support_Paths.h"

namespace {

// Parses mapping text written in the tests and compares the entries, the values computed from
// them, the text written back and the database lookups with expected results. A mapping is an
// array of entries indexed by slot, for example 0 for a, 6 for lefttrigger and 16 to 18 for leftx
// with its two halves. Owned holds one mapping outside the database and releases it at the end of
// the scope. Database tests work on one global list instead, which MappingTest empties before and
// after each test, so that counts and the list head start from nothing.
struct Owned {
  SControllerMapping* m;
  explicit Owned(const char* text) : m(Mapping_Parse(text)) {}
  ~Owned() { Mapping_Release(m); }
  const SMappingEntry& operator[](int slot) const { return m->entries[slot]; }
};

class MappingTest : public ::testing::Test {
 protected:
  void SetUp() override { Mapping_ClearDatabase(); }
  void TearDown() override { Mapping_ClearDatabase(); }
};

TEST_F(MappingTest, ParsedEntriesFlagsAndRejections) {
  // An entry that is not set has index -1, and the mask stays all ones unless a well-formed hat
  // sets it: h1.8 gives index 1 and mask 8. The same text stands in several rows to look at
  // several of its slots.
  struct Case {
    const char* text;
    int slot;
    uint32_t kind;
    int32_t index;
    uint32_t flags;
    uint32_t mask;
  } cases[] = {
      {"guid,Pad,a:b0,leftx:a0,-lefty:-a1", 0, kMapButton, 0, 0, 0xFFFFFFFFu},
      {"guid,Pad,a:b0,leftx:a0,-lefty:-a1", 16, kMapAxis, 0, 0, 0xFFFFFFFFu},
      {"guid,Pad,a:b0,leftx:a0,-lefty:-a1", 21, kMapAxis, 1, kMapMinus, 0xFFFFFFFFu},
      {"guid,Pad,dpup:h0.1,dpleft:h1.8", 12, kMapHat, 0, 0, 1},
      {"guid,Pad,dpup:h0.1,dpleft:h1.8", 14, kMapHat, 1, 0, 8},
      {"guid,Pad,lefttrigger:a2~", 6, kMapAxis, 2, kMapTilde, 0xFFFFFFFFu},
      {"guid,Pad,lefttrigger:a12~", 6, kMapAxis, 12, 0, 0xFFFFFFFFu},   // '~' not right after one digit
      {"guid,Pad,+leftx:+a3", 17, kMapAxis, 3, kMapPlus, 0xFFFFFFFFu},
      {"guid,Pad,LeftShoulder:b4", 4, kMapButton, 4, 0, 0xFFFFFFFFu},   // keys match without case
      {"guid,Pad,a:b1,b:b2,x,y:b3", 1, kMapButton, 2, 0, 0xFFFFFFFFu},  // entries before the stop stay
      {"guid,Pad,a:b1,b:b2,x,y:b3", 3, kMapUnset, -1, 0, 0xFFFFFFFFu},  // an item without ':' stops
      {"guid,Pad,a:,b:b2", 0, kMapUnset, -1, 0, 0xFFFFFFFFu},            // empty value skipped
      {"guid,Pad,a:z3", 0, kMapUnset, -1, 0, 0xFFFFFFFFu},               // unknown kind letter
      {"guid,Pad,a:b-5", 0, kMapUnset, -1, 0, 0xFFFFFFFFu},              // an index is digits only
      {"guid,Pad,leftx:a-1", 16, kMapUnset, -1, 0, 0xFFFFFFFFu},
      {"guid,Pad,-leftx:-a", 18, kMapUnset, -1, kMapMinus, 0xFFFFFFFFu}, // sign kept, entry unset
      {"guid,Pad,a:b99999999999", 0, kMapUnset, -1, 0, 0xFFFFFFFFu},     // too large to be an index
      {"guid,Pad,dpup:h0", 12, kMapUnset, -1, 0, 0xFFFFFFFFu},           // a hat needs ".mask"
  };
  for (const Case& c : cases) {
    Owned m(c.text);
    ASSERT_NE(m.m, nullptr) << c.text;
    EXPECT_EQ(m[c.slot].kind, c.kind) << c.text;
    EXPECT_EQ(m[c.slot].index, c.index) << c.text;
    EXPECT_EQ(m[c.slot].flags, c.flags) << c.text;
    EXPECT_EQ(m[c.slot].hatMask, c.mask) << c.text;
  }
  Owned pad("03000000abcd,Pad,a:b0");
  EXPECT_EQ(pad.m->guid, "03000000abcd");
  EXPECT_EQ(pad.m->name, "Pad");
  EXPECT_EQ(pad.m->platform, kMappingPlatformLinux);
  EXPECT_FALSE(pad.m->inDatabase);
  // The GUID and the name must each end in a comma, so a single comma gives null, while
  // "guid,Pad," below is enough for a mapping with no entry set.
  EXPECT_EQ(Mapping_Parse("guid,only one comma"), nullptr);
  EXPECT_EQ(Mapping_Parse(""), nullptr);
  Owned bare("guid,Pad,");
  ASSERT_NE(bare.m, nullptr);
  for (const SMappingEntry& e : bare.m->entries) EXPECT_EQ(e.kind, kMapUnset);
  // Platform names match without regard to case, and a name the parser does not know, here iOS,
  // gives 0, the same number as Windows.
  for (auto [text, platform] : {std::pair{"g,P,platform:Windows", 0}, {"g,P,platform:Mac OS X", 1},
                                {"g,P,platform:LINUX", 6}, {"g,P,platform:android", 4}, {"g,P,platform:iOS", 0}})
    EXPECT_EQ(Owned(text).m->platform, platform) << text;
}

TEST_F(MappingTest, EvaluationOfHalvesAxesTriggersButtonsAndHats) {
  Owned m("g,P,+leftx:b3,-leftx:b2,lefty:a1,lefttrigger:a2,righttrigger:a9,dpup:h0.1,a:b0,b:b40,+righty:+a3,-righty:-a3");
  const float axes[4] = {0, -1, -1, 0};
  const float buttons[4] = {1, 0, 0.5f, 0.25f};
  const int hats[1] = {1};
  auto value = [&](int slot, const float* a) { return getMappedPadValueForMappingInput(m.m, slot, a, 4, buttons, 4, hats, 1); };
  // b3 is at 0.25 and b2 at 0.5: the result is b3 alone, not the difference of the two.
  EXPECT_FLOAT_EQ(value(16, axes), 0.25f);   // the '+' half wins and never reaches the '-' half
  EXPECT_FLOAT_EQ(value(19, axes), -1.0f);   // a whole axis at -1
  EXPECT_FLOAT_EQ(value(6, axes), 0.0f);     // a trigger on an axis at -1
  const float full[4] = {0, 0, 1, 0};
  // The trigger's axis rests at -1, which read as 0 above, and a full pull at 1 reads 1; a stick
  // axis such as a1 keeps its sign.
  EXPECT_FLOAT_EQ(value(6, full), 1.0f);
  EXPECT_FLOAT_EQ(value(19, full), 0.0f);
  EXPECT_FLOAT_EQ(value(7, axes), 0.0f);     // an axis past the device's count
  EXPECT_FLOAT_EQ(value(1, axes), 0.0f);     // a button past the count
  EXPECT_FLOAT_EQ(value(12, axes), 1.0f);
  EXPECT_FLOAT_EQ(value(0, axes), 1.0f);
  EXPECT_FLOAT_EQ(value(9, axes), 0.0f);     // start is not mapped
  // A stick split over the two halves of one axis: the positive half first, then the negative.
  const float up[4] = {0, 0, 0, 0.5f};
  // At -0.5 the '+' half yields nothing, so the evaluation goes on to the '-' half, which makes
  // the result negative.
  const float down[4] = {0, 0, 0, -0.5f};
  EXPECT_FLOAT_EQ(value(25, up), 0.5f);
  EXPECT_FLOAT_EQ(value(25, down), -0.5f);
  // The entry h0.1 asks for bit 1, which a hat value of 4 does not contain.
  const int hatOff[1] = {4};
  EXPECT_FLOAT_EQ(getMappedPadValueForMappingInput(m.m, 12, axes, 4, buttons, 4, hatOff, 1), 0.0f);
  // The array starts uninitialised, so the marking has to write the zeros too. b0, b2 and b3 are
  // marked, while b40 lies past the 8 places and must not be written. The expected strings carry a
  // length because they contain zero bytes.
  uint8_t used[8];
  Mapping_MarkButtons(m.m, used, 8);
  EXPECT_EQ(std::string(used, used + 8), std::string("\1\0\1\1\0\0\0\0", 8));
  Mapping_MarkAxes(m.m, used, 4);
  EXPECT_EQ(std::string(used, used + 4), std::string("\0\1\1\1", 4));
}

TEST_F(MappingTest, TextFormDropsSignsAndMarksAndEndsWithAComma) {
  // Entries come out in slot order, not in the order they were read: a is 0, lefttrigger 6, dpup
  // 12, -lefty 21 and +rightx 23. The sign of a half stays on the key and is lost only on the
  // value.
  Owned m("030000005e04,My Pad,platform:Linux,-lefty:-a1,a:b0,lefttrigger:a2~,dpup:h0.1,+rightx:+a4");
  EXPECT_EQ(Mapping_ToString(m.m), "030000005e04,My Pad,platform:linux,a:b0,lefttrigger:a2,dpup:h0.1,-lefty:a1,+rightx:a4,");
  Owned w("g,Win,platform:Windows");
  EXPECT_EQ(Mapping_ToString(w.m), "g,Win,platform:Windows,");
  // The text form parses back to the same entries.
  Owned again(Mapping_ToString(m.m).c_str());
  // Flags are left out of the comparison, since the value signs and the '~' that set them are not
  // in the text.
  for (int s = 0; s < kMappingSlots; ++s) {
    EXPECT_EQ(again[s].kind, m[s].kind) << s;
    EXPECT_EQ(again[s].index, m[s].index) << s;
  }
}

TEST_F(MappingTest, DatabaseLinesCommentsNewestFirstAndLookups) {
  // Four lines count: the comment is passed over despite its commas, and the line without commas
  // is reported and skipped. The Windows line is stored and counted although the lookups below
  // ignore it.
  const std::string text =
      "# comment, with: commas\r\n"
      "03000000111100000000000000000000,Old,a:b1,platform:Linux\r\n\r\n"
      "no commas here\n"
      "03000000222200000000000000000000,Other,a:b2,platform:Windows\n"
      "03000000111100000000000000000000,New,a:b3\n"
      "03000000333300000000000000000000,Upper,a:b3";   // the last line needs no line end
  testing::internal::CaptureStdout();
  EXPECT_EQ(Mapping_ParseDatabase(text.data(), text.size()), 4);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Unable to parse mapping string - no commas here\n"), std::string::npos);
  EXPECT_EQ(Mapping_DatabaseCount(), 4);
  EXPECT_EQ(Mapping_DatabaseHead()->name, "Upper");
  EXPECT_TRUE(Mapping_DatabaseHead()->inDatabase);
  // The bytes not listed are zero; each byte becomes two lower-case hex digits, 32 in all.
  const uint8_t guid[16] = {0x03, 0, 0, 0, 0x11, 0x11, 0, 0};
  EXPECT_EQ(Mapping_GuidText(guid), "03000000111100000000000000000000");
  SControllerMapping* found = Mapping_FindByGuid(guid);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->name, "New");   // the newest of the two lines
  // One digit short: a GUID must match over its whole length, not just as a prefix.
  EXPECT_EQ(Mapping_FindByGuidText("0300000011110000000000000000000"), nullptr);
  EXPECT_EQ(Mapping_FindByGuidText("03000000333300000000000000000000")->name, "Upper");
  // Another platform's line never matches.
  EXPECT_EQ(Mapping_FindByGuidText("03000000222200000000000000000000"), nullptr);
}

TEST_F(MappingTest, FileFromTheSaveAreaBeforeTheGamesFiles) {
  namespace fs = std::filesystem;
  const fs::path root = fs::temp_directory_path() / ("kv_mapping_" + std::to_string(getpid()));
  fs::create_directories(root / "mapgame");
  // The save folder is the data directory followed by the game's name, so both are set before
  // ResetShellPaths is called, and the same call follows once they are undone.
  setenv("XDG_DATA_HOME", root.c_str(), 1);
  g_Archive.header.gameName = "mapgame";
  ResetShellPaths();
  EXPECT_EQ(Mapping_LoadFile("gamecontrollerdb.txt"), 0);   // neither exists
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // next load.
  std::ofstream(root / "mapgame" / "gamecontrollerdb.txt") << "# saved\nabc,Saved Pad,a:b0\nabd,Second,b:b1\n";
  EXPECT_EQ(Mapping_LoadFile("gamecontrollerdb.txt"), 2);
  EXPECT_EQ(Mapping_DatabaseHead()->name, "Second");
  fs::remove_all(root);
  unsetenv("XDG_DATA_HOME");
  g_Archive.header.gameName.clear();
  ResetShellPaths();
}

TEST_F(MappingTest, HostileDatabaseTextStaysInsideItsArrays) {
  // A fixed seed makes a failing round repeat exactly.
  std::mt19937 rng(23);
  const char alphabet[] = "ab:h.,+-~0123456789\r\n#\0x";
  for (int round = 0; round < 300; ++round) {
    std::string text(static_cast<size_t>(rng() % 400), '\0');
    // Odd rounds use arbitrary bytes; even rounds draw on the characters of the format, which get
    // further into the parser. The alphabet contains a zero byte, so its length comes from sizeof,
    // less the terminator.
    for (char& c : text) c = round % 2 ? static_cast<char>(rng()) : alphabet[rng() % (sizeof alphabet - 1)];
    testing::internal::CaptureStdout();
    Mapping_ParseDatabase(text.data(), text.size());
    testing::internal::GetCapturedStdout();
  }
  const float axes[2] = {0.5f, -0.5f};
  const float buttons[2] = {1, 0};
  const int hats[1] = {15};
  for (const SControllerMapping* m = Mapping_DatabaseHead(); m; m = m->next) {
    for (int s = 0; s < kMappingSlots; ++s) {
      // Unset entries carry -1 and are exempt; an entry with a kind must have an index that is not
      // negative.
      EXPECT_GE(m->entries[s].kind == kMapUnset ? 0 : m->entries[s].index, 0);
      // The lists hold only two axes, two buttons and one hat, while a parsed index may be far
      // larger, so the evaluation has to check each index against the counts.
      const float v = getMappedPadValueForMappingInput(m, s, axes, 2, buttons, 2, hats, 1);
      EXPECT_GE(v, -1.0f);
      EXPECT_LE(v, 1.0f);
    }
    Mapping_ToString(m);
  }
}
}  // namespace
