// Line reading shared by the text-source parsers: '#' starts a comment, blank lines are
// skipped, each line keeps its number for error messages.
#pragma once

#include <string>
#include <vector>

#include "tools/gamedata/GameData.h"

namespace gamedata {

struct TextLine {
  int number = 0;
  std::string text;                 // comment and trailing blanks removed
  std::vector<std::string> words;   // text split on blanks
};

// The file's lines that carry anything; a missing file is a SourceError at line 0.
// Grid lines keep '#'-free text, so character grids must not use '#'.
std::vector<TextLine> Text_ReadLines(const fs::path& path);

// Field readers: each throws a SourceError naming the file, line and field on bad input.
int Text_Int(const std::string& file, const TextLine& line, size_t word, const std::string& field,
               int lo, int hi);
double Text_Real(const std::string& file, const TextLine& line, size_t word, const std::string& field,
                   double lo, double hi);
const std::string& Text_Word(const std::string& file, const TextLine& line, size_t word,
                               const std::string& field);

// Sorted *.txt files of a folder (none when it is missing).
std::vector<fs::path> Text_ListFiles(const fs::path& dir);

}  // namespace gamedata
