/*
 * Turns a text source into numbered lines of fields and reads typed values out of them, throwing a
 * SourceError that carries the file, line and field on bad input. Source_ReadLines runs first;
 * Source_Int takes its text through Source_Field, so a line that is too short fails before any
 * number is parsed. NameTable is filled through Add and then queried with Find.
 */
#include "tools/gamedata/GameData_Source.h"

#include <charconv>
#include <fstream>
#include <sstream>

namespace gamedata {

std::vector<SourceLine> Source_ReadLines(const fs::path& file) {
  std::ifstream in(file);
  if (!in) throw SourceError(file.string(), 0, "file", "cannot be read");
  std::vector<SourceLine> out;
  std::string text;
  for (int number = 1; std::getline(in, text); ++number) {
    if (const size_t hash = text.find('#'); hash != std::string::npos) text.resize(hash);
    std::istringstream words(text);
    SourceLine line;
    line.number = number;
    for (std::string w; words >> w;) line.fields.push_back(w);
    if (!line.fields.empty()) out.push_back(std::move(line));
  }
  return out;
}

const std::string& Source_Field(const std::string& file, const SourceLine& line, size_t index, const std::string& field) {
  if (index >= line.fields.size()) throw SourceError(file, line.number, field, "missing");
  return line.fields[index];
}

int Source_Int(const std::string& file, const SourceLine& line, size_t index, const std::string& field) {
  const std::string& s = Source_Field(file, line, index, field);
  int v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Parsing stops at the first character that does not fit, so "12x" leaves end short of the text
  // and is refused; a value too large for int is reported through ec.
  if (ec != std::errc() || end != s.data() + s.size())
    throw SourceError(file, line.number, field, "\"" + s + "\" is not a whole number");
  return v;
}

void NameTable::Add(const std::string& file, int line, const std::string& field, int index, const std::string& name) {
  if (index < 0) throw SourceError(file, line, field, "a negative index");
  if (!byName.emplace(name, index).second) throw SourceError(file, line, field, "\"" + name + "\" is named twice");
  // Indices may arrive in any order and leave gaps: index 5 in an empty table makes six slots,
  // with 0 to 4 still free.
  if (names.size() <= static_cast<size_t>(index)) names.resize(static_cast<size_t>(index) + 1);
  if (!names[static_cast<size_t>(index)].empty())
    throw SourceError(file, line, field, "index " + std::to_string(index) + " is taken by \"" + names[static_cast<size_t>(index)] + "\"");
  names[static_cast<size_t>(index)] = name;
}

int NameTable::Find(const std::string& file, int line, const std::string& field, const std::string& name) const {
  const auto it = byName.find(name);
  if (it == byName.end()) throw SourceError(file, line, field, "unknown name \"" + name + "\"");
  return it->second;
}

}  // namespace gamedata
