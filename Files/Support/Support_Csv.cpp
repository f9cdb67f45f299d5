// CSV text into a table of cells.
#include "Files/Support/Support_Csv.h"

#include <cstring>

// Parses comma-separated text into a table, then copies it into a grid through installed function
// pointers. LoadCSV reads the file, has the text split into lines and fields, and creates the grid
// only once parsing has succeeded. The hooks are shared static state and must be set before
// LoadCSV can return a grid. Path, power-of-two and hash helpers that do not touch this state
// follow.
static CsvGridHooks s_hooks;

void LoadCSV_SetHooks(const CsvGridHooks& hooks) { s_hooks = hooks; }

// Splits the text into lines: every run of CR and LF ends one line; leading and empty lines
// are skipped; the text ends at its first zero byte.
static std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t end = text.find('\0');
  if (end == std::string::npos) end = text.size();
  size_t i = 0;
  while (i < end) {
    while (i < end && (text[i] == '\r' || text[i] == '\n')) ++i;
    if (i >= end) break;
    size_t s = i;
    while (i < end && text[i] != '\r' && text[i] != '\n') ++i;
    lines.push_back(text.substr(s, i - s));
  }
  return lines;
}

// Counts commas outside quotes, plus one. A quote opens only at the start of a field and closes
// only before a comma or the line's end, so "a,b",c counts as 2 columns.
static int CountColumns(const std::string& line) {
  int cols = 1;
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (c == '"') {
      if (!quoted && (i == 0 || line[i - 1] == ',')) quoted = true;
      else if (quoted && (i + 1 == line.size() || line[i + 1] == ',')) quoted = false;
    } else if (c == ',' && !quoted) {
      ++cols;
    }
  }
  return cols;
}

bool LoadCSV_Parse(const std::string& text, CsvTable& out) {
  out = CsvTable{};
  // Lines are split before quotes are looked at, so a line break inside a quoted field still
  // starts a new row.
  std::vector<std::string> lines = SplitLines(text);
  if (lines.empty()) return false;
  out.width = CountColumns(lines[0]);
  out.height = static_cast<int>(lines.size());
  out.cells.assign(lines.size(), std::vector<std::optional<std::string>>(out.width));
  for (size_t row = 0; row < lines.size(); ++row) {
    const std::string& line = lines[row];
    bool inQuotes = false, afterComma = false, pendingQuote = false;
    int column = 0;
    std::string field;
    auto store = [&] {
      // Fields beyond the first line's width are dropped, while a shorter row leaves its remaining
      // cells without a value.
      if (column < out.width) out.cells[row][column] = field;
      field.clear();
      ++column;
    };
    for (size_t i = 0; i < line.size(); ++i) {
      char c = line[i];
      if (c == ',' && !inQuotes) {
        store();
        afterComma = true;
        continue;
      }
      if (c == '"') {
        if (inQuotes && (i + 1 == line.size() || line[i + 1] == ',')) {
          inQuotes = false;
        } else if (!inQuotes && (i == 0 || afterComma)) {
          inQuotes = true;
        } else if (!pendingQuote) {
          // Inside "a""b" the third quote is dropped here and the fourth is kept below, giving
          // a"b.
          pendingQuote = true;  // the first of a pair is dropped
        } else {
          field.push_back('"');
          pendingQuote = false;
        }
        afterComma = false;
        continue;
      }
      field.push_back(c);
      afterComma = false;
    }
    // No comma follows the last field, so it is stored here; a line ending in a comma thus gets an
    // empty last cell.
    store();
  }
  return true;
}

int LoadCSV(const char* fileName) {
  if (!fileName || !s_hooks.readFile || !s_hooks.gridCreate || !s_hooks.gridSetString) return -1;
  std::string text;
  if (!s_hooks.readFile(fileName, text) || text.empty()) return -1;
  CsvTable t;
  if (!LoadCSV_Parse(text, t)) return -1;
  int grid = s_hooks.gridCreate(t.width, t.height);
  if (grid < 0) return -1;
  if (s_hooks.gridExists && !s_hooks.gridExists(grid)) return -1;
  // Cells are indexed row first, but the hook takes the column first. Cells without a value are
  // skipped, unlike empty strings, which are written.
  for (int r = 0; r < t.height; ++r)
    for (int c = 0; c < t.width; ++c)
      if (t.cells[r][c]) s_hooks.gridSetString(grid, c, r, t.cells[r][c]->c_str());
  return grid;
}

std::string Path_GetDirectory(const std::string& path, bool withSeparator) {
  // Either separator counts, whichever comes last; "/x" without its separator gives an empty
  // string.
  size_t sep = path.find_last_of("/\\");
  if (sep == std::string::npos) return "";
  std::string dir = path.substr(0, withSeparator ? sep + 1 : sep);
  return dir;
}

uint32_t NextPowerOfTwo(uint32_t n) {
  // Subtracting first keeps exact powers unchanged. The shifts then fill all bits below the
  // highest: 5 becomes 4, then 7, and returns 8. Zero wraps round and returns 0.
  n--;
  n |= n >> 1;
  n |= n >> 2;
  n |= n >> 4;
  n |= n >> 8;
  n |= n >> 16;
  return n + 1;
}

uint32_t MurmurHash3_x86_32(const void* key, size_t len, uint32_t seed) {
  const uint8_t* data = static_cast<const uint8_t*>(key);
  const size_t nblocks = len / 4;
  uint32_t h1 = seed;
  const uint32_t c1 = 0xcc9e2d51, c2 = 0x1b873593;
  auto rotl = [](uint32_t x, int r) { return (x << r) | (x >> (32 - r)); };
  for (size_t i = 0; i < nblocks; ++i) {
    uint32_t k1;
    // Copying avoids an unaligned read; the block takes the machine's byte order, so hashes match
    // only between machines that share it.
    std::memcpy(&k1, data + 4 * i, 4);
    k1 *= c1;
    k1 = rotl(k1, 15);
    k1 *= c2;
    h1 ^= k1;
    h1 = rotl(h1, 13);
    h1 = h1 * 5 + 0xe6546b64;
  }
  const uint8_t* tail = data + nblocks * 4;
  uint32_t k1 = 0;
  // The one to three leftover bytes are gathered by falling through the cases, then mixed in once;
  // with none left, h1 stays as it is.
  switch (len & 3) {
    case 3: k1 ^= uint32_t(tail[2]) << 16; [[fallthrough]];
    case 2: k1 ^= uint32_t(tail[1]) << 8; [[fallthrough]];
    case 1:
      k1 ^= tail[0];
      k1 *= c1;
      k1 = rotl(k1, 15);
      k1 *= c2;
      h1 ^= k1;
  }
  // Mixing in the length separates inputs that differ only in trailing zero bytes.
  h1 ^= static_cast<uint32_t>(len);
  h1 ^= h1 >> 16;
  h1 *= 0x85ebca6b;
  h1 ^= h1 >> 13;
  h1 *= 0xc2b2ae35;
  h1 ^= h1 >> 16;
  return h1;
}
