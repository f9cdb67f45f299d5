// Reading the generator's text sources: lines of fields split at blanks, with blank lines and
// "#" comments left out, each line keeping its number for the errors that name it.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tools/gamedata/GameData.h"

namespace gamedata {

struct SourceLine {
  int number = 0;
  std::vector<std::string> fields;
};

// Every line of a file that holds fields; a missing file is a SourceError (line 0).
std::vector<SourceLine> Source_ReadLines(const fs::path& file);

// A whole number in field `index` of a line, or a SourceError naming `field`.
int Source_Int(const std::string& file, const SourceLine& line, size_t index, const std::string& field);
// The text of field `index`, or a SourceError naming `field` when the line is too short.
const std::string& Source_Field(const std::string& file, const SourceLine& line, size_t index, const std::string& field);

// A table of names to indices; a name given twice is a SourceError.
struct NameTable {
  std::map<std::string, int> byName;
  std::vector<std::string> names;   // by index; "" for a free index
  void Add(const std::string& file, int line, const std::string& field, int index, const std::string& name);
  // The index of a name, or a SourceError naming what it should have been.
  int Find(const std::string& file, int line, const std::string& field, const std::string& name) const;
};

}  // namespace gamedata
