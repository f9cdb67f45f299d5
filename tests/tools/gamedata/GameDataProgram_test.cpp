// The generator program on the game's sources with one fault each: it names the file, the line
// and the field, stops with a failure, and leaves what an earlier run wrote as it was (so the
// build's data.win is never made from half the outputs).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replaces line `line` (from 1) of a file.
void SetLine(const fs::path& p, int line, const std::string& text) {
  std::istringstream in(ReadAll(p));
  std::string out, l;
  for (int n = 1; std::getline(in, l); ++n) out += (n == line ? text : l) + "\n";
  std::ofstream(p, std::ios::binary) << out;
}

int RunGenerator(const fs::path& data, const fs::path& out, const fs::path& err) {
  return std::system((std::string(KV_GAMEDATA) + " " + data.string() + " " + out.string() + " 2>" + err.string()).c_str());
}

TEST(GameDataProgram, BadSourcesStopItWithTheirPlaceNamed) {
  struct Case {
    const char* file;
    int line;
    const char* text;
    const char* where;   // the file and line the message starts with
  };
  const Case cases[] = {
      {"sprites/screens.txt", 8, "......................KK.......................", "screens.txt:8: "},   // ragged row
      {"sprites/screens.txt", 9, ".....................KW?K.......................", "screens.txt:9: "},  // no such colour
      {"sprites/enemies_act1.txt", 4, "frames 3", "enemies_act1.txt:"},                                      // frame count
      {"rooms/00_r_logo.txt", 10, "instance o_ghost 160 120", "00_r_logo.txt:10: "},                         // unknown object
      {"objects.txt", 109, "105 o_logo sprite=999", "objects.txt:109: "},                                    // unknown sprite
      {"codetable.txt", 651, "1267 tql_Object_o_ghost_Create_0", "codetable.txt:"},                          // unknown code name
  };
  const fs::path root = fs::temp_directory_path() / ("kv_gamedata_prog_" + std::to_string(std::random_device{}()));
  const fs::path out = root / "out", err = root / "err.txt";
  fs::create_directories(root);
  fs::copy(KV_GAME_DATA, root / "good", fs::copy_options::recursive);
  ASSERT_EQ(RunGenerator(root / "good", out, err), 0) << ReadAll(err);
  const std::string description = ReadAll(out / "game.json"), include = ReadAll(out / "GameCodeTable.inc");
  ASSERT_FALSE(description.empty());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const fs::path data = root / "bad";
    fs::remove_all(data);
    fs::copy(root / "good", data, fs::copy_options::recursive);
    SetLine(data / c.file, c.line, c.text);
    EXPECT_NE(RunGenerator(data, out, err), 0);
    const std::string message = ReadAll(err);
    // "gamedata: <path>:<line>: <field>: <what>"
    EXPECT_NE(message.find(c.where), std::string::npos) << message;
    // After the line number comes a field name, then the message.
    const size_t at = message.find(c.where) + std::string(c.where).find(':') + 1;
    const size_t field = message.find(": ", at);
    ASSERT_NE(field, std::string::npos) << message;
    EXPECT_EQ(message.find_first_not_of("0123456789", at), field) << message;
    EXPECT_NE(message.find(": ", field + 2), std::string::npos) << message;
    EXPECT_EQ(ReadAll(out / "game.json"), description);
    EXPECT_EQ(ReadAll(out / "GameCodeTable.inc"), include);
    for (const auto& e : fs::directory_iterator(out)) EXPECT_NE(e.path().extension(), ".tmp") << e.path();
  }
  fs::remove_all(root);
}

}  // namespace
