// The high-score table, its "hiscore.dat" file and the high-score builtins.
#include "Files/Run/Run_Score.h"

#include <charconv>
#include <cstring>
#include <string>

#include "Files/Base/Console.h"
#include "Files/Code/Function_Table.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RefString.h"
#include "Files/Graphics/Graphics_Text.h"
#include "Files/IO/LoadSave.h"

namespace {

// Holds the high-score table in memory, converts it to and from the bytes of its save file, and
// offers it to scripts. Loading goes through HighScore_Parse and saving through
// HighScore_Serialise, so the two must agree on the layout. An insertion raises a shared changed
// flag, and HighScore_Save does nothing without it. The builtins at the end check the argument
// count and pass on to the plain functions.
constexpr const char* kFileName = "hiscore.dat";
constexpr const char* kDefaultName = "<nobody>";
constexpr uint32_t kMaxName = 256;
// Fills names up to a multiple of four; the reader skips these bytes without looking at their
// value.
constexpr uint8_t kPad = 0xF0;

// The flag tells a null name from an empty one only in memory. Both are stored with length 0, so
// an empty name comes back as no name.
struct Entry {
  bool hasName = false;
  std::string name;
  int32_t score = 0;
};

Entry s_table[kHighScoreEntries];
// Raised only by HighScore_Add; loading, parsing and saving clear it.
bool s_changed = false;

// Low byte first whatever the host's byte order: 0x0102 is written as 02 01 00 00. GetU32 is the
// inverse.
void PutU32(std::vector<uint8_t>* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

uint32_t GetU32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Rounds up to a multiple of four: 0 stays 0, 5 becomes 8, 8 stays 8.
size_t Padded(uint32_t n) { return (size_t(n) + 3) & ~size_t(3); }

}  // namespace

void HighScore_Clear() {
  for (Entry& e : s_table) e = Entry{true, kDefaultName, 0};
}

bool HighScore_Changed() { return s_changed; }

void HighScore_Add(const char* name, int32_t score) {
  // With 50, 30, 30, 10 at the top, a new 30 stops at index 3, below the equal scores that came
  // earlier.
  int at = 0;
  while (at < kHighScoreEntries && s_table[at].score >= score) ++at;
  if (at == kHighScoreEntries) return;
  // Runs from the bottom up so that each entry is moved on before its slot is overwritten.
  for (int i = kHighScoreEntries - 1; i > at; --i) s_table[i] = std::move(s_table[i - 1]);
  s_table[at] = Entry{name != nullptr, name ? name : "", score};
  s_changed = true;
}

const char* HighScore_GetName(int position) {
  if (position < 1 || position > kHighScoreEntries) return "";
  const Entry& e = s_table[position - 1];
  return e.hasName ? e.name.c_str() : "";
}

int32_t HighScore_GetValue(int position) {
  return position >= 1 && position <= kHighScoreEntries ? s_table[position - 1].score : 0;
}

// The layout is the tag, the total length, then per entry the name length, the name, its padding
// and the score. A freshly cleared table takes 8 + 10 * (4 + 8 + 4) = 168 bytes.
std::vector<uint8_t> HighScore_Serialise() {
  std::vector<uint8_t> out = {'H', 'I', 'S', 'C'};
  // Holds the place of the total length, which is filled in once the records are written.
  PutU32(&out, 0);
  for (const Entry& e : s_table) {
    const uint32_t n = e.hasName ? static_cast<uint32_t>(e.name.size()) : 0;
    PutU32(&out, n);
    out.insert(out.end(), e.name.begin(), e.name.begin() + n);
    out.resize(out.size() + (Padded(n) - n), kPad);
    PutU32(&out, static_cast<uint32_t>(e.score));
  }
  const uint32_t total = static_cast<uint32_t>(out.size());
  for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<uint8_t>(total >> (8 * i));
  return out;
}

void HighScore_Parse(const uint8_t* data, size_t size) {
  s_changed = false;
  if (!data || size < 8 || std::memcmp(data, "HISC", 4) != 0) return;
  const uint32_t total = GetU32(data + 4);
  // The file may be longer than its stored length; bytes past that are ignored.
  if (size < total) return;
  // Every record is checked whole against the stored length before the entry changes.
  size_t at = 8;
  for (Entry& e : s_table) {
    if (total < at + 4) return;
    const uint32_t n = GetU32(data + at);
    // A record needs its length field, the padded name and the score: 4 + 8 + 4 = 16 bytes for a
    // 5-byte name.
    if (n > kMaxName || total < at + 4 + Padded(n) + 4) return;
    const uint8_t* name = data + at + 4;
    e.hasName = n > 0;
    e.name.assign(reinterpret_cast<const char*>(name), n);
    at += 4 + Padded(n);
    e.score = static_cast<int32_t>(GetU32(data + at));
    at += 4;
  }
}

void HighScore_Load() {
  std::vector<uint8_t> bytes;
  // Without a readable file the table keeps what it holds.
  if (!LoadSave_ReadSaveFile(kFileName, &bytes)) {
    s_changed = false;
    return;
  }
  HighScore_Parse(bytes.data(), bytes.size());
}

void HighScore_Save() {
  if (!s_changed) return;
  // Cleared before the write, so a failed save is tried again only after another insertion.
  s_changed = false;
  std::string path;
  LoadSave_GetSavePath(&path, kFileName);
  if (path.empty()) return;
  File_CreateParentDirectories(path);
  const std::vector<uint8_t> bytes = HighScore_Serialise();
  std::string why;
  if (!LoadSave_WriteWholeFile(path, bytes.data(), bytes.size(), &why))
    DebugConsoleOutput("High scores not saved, %s: %s\n", path.c_str(), why.empty() ? "the write failed" : why.c_str());
}

void HighScore_Draw(int x1, int y1, int x2, int y2) {
  // Whole pixels: a height of 200 gives steps of 20, a height of 95 steps of 9.
  const int step = (y2 - y1) / 10;
  int y = y1;
  for (int p = 1; p <= kHighScoreEntries; ++p, y += step) {
    Text_Draw(static_cast<float>(x1), static_cast<float>(y), HighScore_GetName(p), -1, -1);
    // What "%d" writes, without the formatter's cost (ten numbers a frame).
    char score[16];
    *std::to_chars(score, score + sizeof score - 1, HighScore_GetValue(p)).ptr = 0;
    // The width is taken off the right edge because the number has to end at x2.
    Text_Draw(static_cast<float>(x2 - Text_Width(score, -1)), static_cast<float>(y), score, -1, -1);
  }
}

namespace {

#define BUILTIN(name) void name(RValue& result, KvObjectBase*, KvObjectBase*, int argc, RValue* args)

BUILTIN(F_HighScoreClear) {
  RValue_SetUndefined(&result);
  HighScore_Clear();
}
BUILTIN(F_HighScoreAdd) {
  RValue_SetUndefined(&result);
  if (argc < 2) return;
  const char* name = Arg_GetString(args, 0);
  HighScore_Add(name, Arg_GetInt32(args, 1));
}
// A call without arguments gives 0, the same as a position outside the table.
BUILTIN(F_HighScoreValue) { RValue_SetReal(&result, argc >= 1 ? HighScore_GetValue(Arg_GetInt32(args, 0)) : 0); }
BUILTIN(F_HighScoreName) { RValue_SetString(&result, argc >= 1 ? HighScore_GetName(Arg_GetInt32(args, 0)) : ""); }
BUILTIN(F_DrawHighScore) {
  RValue_SetUndefined(&result);
  if (argc < 4) return;
  HighScore_Draw(Arg_GetInt32(args, 0), Arg_GetInt32(args, 1), Arg_GetInt32(args, 2), Arg_GetInt32(args, 3));
}

#undef BUILTIN

const BuiltinBody kScoreBodies[] = {
    {"highscore_clear", F_HighScoreClear}, {"highscore_add", F_HighScoreAdd},    {"highscore_value", F_HighScoreValue},
    {"highscore_name", F_HighScoreName},   {"draw_highscore", F_DrawHighScore},
};

}  // namespace

BuiltinBodies HighScore_Bodies() { return BodiesOf(kScoreBodies); }
