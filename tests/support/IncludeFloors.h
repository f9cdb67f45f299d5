// The include rule of docs/ARCHITECTURE.md, checked: the "## Floors" table there gives each
// floor a number (higher is upper) and the paths that lie on it; a file may include only
// files of its own floor and of the floors below.
//
// A path ending in '/' takes every file under that folder; any other path is a file path in
// which '*' stands for any run of characters but '/'. A file lies on the floor of its most
// specific path (the longest text before the first '*'), so `Files/Run/Run_Load*` can sit
// below `Files/Run/`. Every source file under the folders the table names must lie on a
// floor, and every path must take at least one file, so the table cannot go stale quietly.
// Includes of files outside those folders (the demo game, tools, tests) are not checked.
#pragma once
#include <string>
#include <vector>

struct FloorRow {
  int floor = 0;
  std::vector<std::string> paths;
};

struct SourceFile {
  std::string path;  // relative to the source root, '/' separated
  std::string text;
};

// Reads the table under "## Floors"; false with why filled when it is missing or malformed.
bool Floors_Parse(const std::string& markdown, std::vector<FloorRow>* rows, std::string* why);

// The floor of a path, or INT32_MIN when it lies on none. ambiguous (when given) is set when
// two equally specific paths on different floors take it.
int Floors_Of(const std::vector<FloorRow>& rows, const std::string& path, bool* ambiguous = nullptr);

// Every breach of the rule among files, one line each, naming the file, line and floors.
std::vector<std::string> Floors_Check(const std::vector<FloorRow>& rows, const std::vector<SourceFile>& files);

// The .h, .cpp and .inc files under the table's top folders, read from root.
std::vector<SourceFile> Floors_ReadTree(const std::string& root, const std::vector<FloorRow>& rows);
