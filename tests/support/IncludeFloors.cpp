/*
 * Turns a Markdown table of numbered floors into rows, works out which floor a source path lies
 * on, and lists the quoted includes that climb. Floors_Parse fills the rows the other three
 * functions take: Floors_ReadTree uses them to choose the folders to load, and Floors_Check runs
 * Floors_Of on both ends of an include. Matching rests on PathTakes and Specificity, which
 * Floors_Of and PatternOf share so that a floor and the pattern named for it agree. No state is
 * kept between calls.
 */
#include "tests/support/IncludeFloors.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace {

// Also drops the carriage return that getline leaves at the end of a CRLF line.
std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

// An empty result means the line is no table row, which Floors_Parse uses to find the table's end.
// The outer bars are cut off first, so "| 3 | x |" gives the two cells "3" and "x".
std::vector<std::string> Cells(const std::string& line) {
  std::vector<std::string> out;
  std::string t = Trim(line);
  if (t.size() < 2 || t.front() != '|' || t.back() != '|') return out;
  std::stringstream ss(t.substr(1, t.size() - 2));
  std::string cell;
  while (std::getline(ss, cell, '|')) out.push_back(Trim(cell));
  return out;
}

// '*' matches any run of characters other than '/'.
bool GlobMatch(const char* p, const char* s) {
  if (*p == 0) return *s == 0;
  if (*p == '*') {
    // Tries the empty run first, then one character more each time. The rest of the pattern is
    // tested before the stop at '/', so a run may end right in front of a slash but not cross it.
    for (const char* t = s;; ++t) {
      if (GlobMatch(p + 1, t)) return true;
      if (*t == 0 || *t == '/') return false;
    }
  }
  return *s == *p && GlobMatch(p + 1, s + 1);
}

bool PathTakes(const std::string& pattern, const std::string& path) {
  if (!pattern.empty() && pattern.back() == '/') return path.compare(0, pattern.size(), pattern) == 0;
  return GlobMatch(pattern.c_str(), path.c_str());
}

// Files/Run/ scores 10 and Files/Run/Run_Load* scores 18, so the second wins for
// Files/Run/Run_Load.h.
size_t Specificity(const std::string& pattern) { return pattern.find('*') == std::string::npos ? pattern.size() : pattern.find('*'); }

std::string TopFolder(const std::string& pattern) { return pattern.substr(0, pattern.find('/')); }

// The strict comparison keeps the first of equal patterns, the same choice as in Floors_Of.
std::string PatternOf(const std::vector<FloorRow>& rows, const std::string& path) {
  std::string best;
  for (const FloorRow& r : rows)
    for (const std::string& p : r.paths)
      if (PathTakes(p, path) && (best.empty() || Specificity(p) > Specificity(best))) best = p;
  return best;
}

}  // namespace

bool Floors_Parse(const std::string& markdown, std::vector<FloorRow>* rows, std::string* why) {
  rows->clear();
  std::stringstream in(markdown);
  std::string line;
  bool inSection = false, inTable = false;
  int lineNo = 0;
  std::set<int> seen;
  while (std::getline(in, line)) {
    ++lineNo;
    if (line.rfind("## ", 0) == 0) {
      if (inSection) break;
      inSection = Trim(line.substr(3)) == "Floors";
      continue;
    }
    if (!inSection) continue;
    std::vector<std::string> cells = Cells(line);
    if (cells.empty()) {
      if (inTable) break;
      continue;
    }
    if (!inTable) {  // the header row, then the rule row
      inTable = true;
      std::getline(in, line);
      ++lineNo;
      continue;
    }
    FloorRow row;
    char* end = nullptr;
    long n = cells.size() >= 2 ? std::strtol(cells[0].c_str(), &end, 10) : 0;
    // The size test comes first because end is still null when there are fewer than two cells. The
    // empty cell needs its own test, as strtol then leaves end on the terminator and it would pass
    // for a number.
    if (cells.size() < 2 || cells[0].empty() || *end != 0) {
      *why = "line " + std::to_string(lineNo) + ": a floor row starts with its number";
      return false;
    }
    row.floor = static_cast<int>(n);
    if (!seen.insert(row.floor).second) {
      *why = "line " + std::to_string(lineNo) + ": floor " + cells[0] + " appears twice";
      return false;
    }
    const std::string& paths = cells[1];
    for (size_t at = paths.find('`'); at != std::string::npos; at = paths.find('`', at)) {
      size_t close = paths.find('`', at + 1);
      if (close == std::string::npos) {
        *why = "line " + std::to_string(lineNo) + ": unclosed path";
        return false;
      }
      row.paths.push_back(paths.substr(at + 1, close - at - 1));
      at = close + 1;
    }
    if (row.paths.empty()) {
      *why = "line " + std::to_string(lineNo) + ": floor " + cells[0] + " names no path";
      return false;
    }
    rows->push_back(row);
  }
  if (rows->empty()) {
    *why = "no \"## Floors\" table";
    return false;
  }
  return true;
}

int Floors_Of(const std::vector<FloorRow>& rows, const std::string& path, bool* ambiguous) {
  int floor = INT_MIN;
  size_t best = 0;
  bool tie = false;
  for (const FloorRow& r : rows)
    for (const std::string& p : r.paths) {
      if (!PathTakes(p, path)) continue;
      size_t s = Specificity(p);
      // INT_MIN lets the first match in even when its specificity is 0, as for a pattern starting
      // with '*'. A longer match also clears a tie found among shorter ones.
      if (floor == INT_MIN || s > best) {
        floor = r.floor, best = s, tie = false;
      } else if (s == best && r.floor != floor) {
        tie = true;
      }
    }
  if (ambiguous) *ambiguous = tie;
  return floor;
}

std::vector<std::string> Floors_Check(const std::vector<FloorRow>& rows, const std::vector<SourceFile>& files) {
  std::vector<std::string> out;
  std::set<std::string> roots, known;
  for (const FloorRow& r : rows)
    for (const std::string& p : r.paths) roots.insert(TopFolder(p));
  for (const SourceFile& f : files) known.insert(f.path);
  auto inRoots = [&](const std::string& path) { return roots.count(TopFolder(path)) != 0; };

  std::map<std::string, int> taken;  // pattern -> files on its floor through it
  for (const SourceFile& f : files) {
    if (!inRoots(f.path)) continue;
    bool tie = false;
    const int from = Floors_Of(rows, f.path, &tie);
    if (from == INT_MIN) {
      out.push_back(f.path + ": lies on no floor");
      continue;
    }
    if (tie) out.push_back(f.path + ": two floors take it equally");
    // Only the winning pattern is credited, so one that is outranked for every file it matches is
    // reported below as taking none.
    ++taken[PatternOf(rows, f.path)];

    std::stringstream in(f.text);
    std::string line;
    for (int lineNo = 1; std::getline(in, line); ++lineNo) {
      std::string t = Trim(line);
      if (t.empty() || t[0] != '#') continue;
      t = Trim(t.substr(1));
      if (t.rfind("include", 0) != 0) continue;
      size_t open = t.find('"');
      size_t close = open == std::string::npos ? open : t.find('"', open + 1);
      if (close == std::string::npos) continue;  // <system> headers
      const std::string target = t.substr(open + 1, close - open - 1);
      // Targets are matched as written, from the source root; a bare name such as "Error.h" counts
      // as its own top folder.
      if (!inRoots(target)) continue;
      const std::string where = f.path + ":" + std::to_string(lineNo) + " includes " + target;
      if (!known.count(target)) {
        out.push_back(where + ", which is not there");
        continue;
      }
      const int to = Floors_Of(rows, target);
      if (to == INT_MIN) continue;  // reported as the file itself
      // An equal floor is allowed: 2 to 2 passes, 2 to 3 is reported.
      if (to > from)
        out.push_back(where + ": floor " + std::to_string(from) + " (`" + PatternOf(rows, f.path) + "`) climbs to floor " +
                      std::to_string(to) + " (`" + PatternOf(rows, target) + "`)");
    }
  }
  for (const FloorRow& r : rows)
    for (const std::string& p : r.paths)
      if (!taken.count(p)) out.push_back("`" + p + "` (floor " + std::to_string(r.floor) + ") takes no file");
  return out;
}

std::vector<SourceFile> Floors_ReadTree(const std::string& root, const std::vector<FloorRow>& rows) {
  namespace fs = std::filesystem;
  // A set, so a folder named by several patterns is walked once and its files are not listed
  // twice.
  std::set<std::string> tops;
  for (const FloorRow& r : rows)
    for (const std::string& p : r.paths) tops.insert(TopFolder(p));
  std::vector<SourceFile> files;
  for (const std::string& top : tops) {
    std::error_code ec;
    if (!fs::is_directory(fs::path(root) / top, ec)) continue;
    for (auto it = fs::recursive_directory_iterator(fs::path(root) / top, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      if (!it->is_regular_file()) continue;
      const std::string ext = it->path().extension().string();
      if (ext != ".h" && ext != ".cpp" && ext != ".inc") continue;
      std::ifstream in(it->path(), std::ios::binary);
      std::stringstream text;
      text << in.rdbuf();
      // Paths are stored from root with '/' on every platform, the form the patterns and include
      // targets use.
      files.push_back({fs::relative(it->path(), root).generic_string(), text.str()});
    }
  }
  // Directory order is unspecified; sorting keeps the report the same from run to run.
  std::sort(files.begin(), files.end(), [](const SourceFile& a, const SourceFile& b) { return a.path < b.path; });
  return files;
}
