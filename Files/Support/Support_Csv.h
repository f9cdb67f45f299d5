// Comma-separated text into a grid of strings: one row per text line, one column per field
// of the first line. The grid itself belongs to the data structures, reached through hooks.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct CsvTable {
  int width = 0, height = 0;
  // cells[row][column]; empty optional: the line had no such field (cell keeps its initial value).
  std::vector<std::vector<std::optional<std::string>>> cells;
};
// False for an empty text or one without lines.
bool LoadCSV_Parse(const std::string& text, CsvTable& out);

struct CsvGridHooks {
  // Reads the named file (save area first, then the bundle area); false when in neither.
  bool (*readFile)(const char* name, std::string& out) = nullptr;
  int (*gridCreate)(int width, int height) = nullptr;
  bool (*gridExists)(int grid) = nullptr;
  void (*gridSetString)(int grid, int column, int row, const char* text) = nullptr;
  void (*gridDestroy)(int grid) = nullptr;
};
void LoadCSV_SetHooks(const CsvGridHooks& hooks);
// The new grid's index, or -1 (missing or empty file, no lines, hooks not installed).
int LoadCSV(const char* fileName);

// Path up to its last "\" or "/", with that separator when asked; "" when none or empty.
std::string Path_GetDirectory(const std::string& path, bool withSeparator);
uint32_t NextPowerOfTwo(uint32_t n);
uint32_t MurmurHash3_x86_32(const void* data, size_t length, uint32_t seed);
