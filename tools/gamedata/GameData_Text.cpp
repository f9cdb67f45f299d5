/*
 * Reads text sources into numbered, word-split lines and converts single words to checked values.
 * Text_Int and Text_Real both fetch their word through Text_Word, then require the whole word to
 * parse and the value to lie within the caller's bounds, ends included. Text_ListFiles supplies
 * the paths in a stable order.
 */
#include "tools/gamedata/GameData_Text.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace gamedata {

std::vector<TextLine> Text_ReadLines(const fs::path& path) {
  // Binary mode leaves line ends untouched, so the '\r' of a CRLF file is trimmed below on every
  // platform.
  std::ifstream in(path, std::ios::binary);
  if (!in) throw SourceError(path.string(), 0, "file", "cannot be read");
  std::vector<TextLine> lines;
  std::string text;
  int number = 0;
  while (std::getline(in, text)) {
    ++number;
    if (auto hash = text.find('#'); hash != std::string::npos) text.erase(hash);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.pop_back();
    if (text.empty()) continue;
    TextLine line;
    line.number = number;
    // Leading blanks stay in the text, so columns can still be counted from the start of the line.
    line.text = text;
    std::istringstream words(text);
    for (std::string w; words >> w;) line.words.push_back(w);
    lines.push_back(std::move(line));
  }
  return lines;
}

const std::string& Text_Word(const std::string& file, const TextLine& line, size_t word,
                               const std::string& field) {
  if (word >= line.words.size()) throw SourceError(file, line.number, field, "missing");
  return line.words[word];
}

int Text_Int(const std::string& file, const TextLine& line, size_t word, const std::string& field,
               int lo, int hi) {
  const std::string& w = Text_Word(file, line, word, field);
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(w.c_str(), &end, 10);
  if (end == w.c_str() || *end != 0 || errno != 0)
    throw SourceError(file, line.number, field, "'" + w + "' is not a whole number");
  // Compared as long, before the narrowing, so a value too big for int cannot wrap into the range.
  if (v < lo || v > hi)
    throw SourceError(file, line.number, field,
                      w + " is outside " + std::to_string(lo) + ".." + std::to_string(hi));
  return static_cast<int>(v);
}

double Text_Real(const std::string& file, const TextLine& line, size_t word, const std::string& field,
                   double lo, double hi) {
  const std::string& w = Text_Word(file, line, word, field);
  char* end = nullptr;
  double v = std::strtod(w.c_str(), &end);
  if (end == w.c_str() || *end != 0) throw SourceError(file, line.number, field, "'" + w + "' is not a number");
  // Written as a negated test so that NaN, which strtod accepts and which fails every comparison,
  // is refused too.
  if (!(v >= lo && v <= hi)) throw SourceError(file, line.number, field, w + " is out of range");
  return v;
}

std::vector<fs::path> Text_ListFiles(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.is_regular_file() && e.path().extension() == ".txt") out.push_back(e.path());
  // Directory iteration has no defined order; sorting makes the result repeatable.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace gamedata
