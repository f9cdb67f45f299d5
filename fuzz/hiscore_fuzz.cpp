// Fuzzes the high-score file reader: whatever it accepts, the table written out again reads
// back as the same table.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Files/Run/Run_Score.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  HighScore_Clear();
  HighScore_Parse(data, size);
  std::vector<std::string> names;
  std::vector<int32_t> scores;
  for (int p = 1; p <= kHighScoreEntries; ++p) {
    names.emplace_back(HighScore_GetName(p));
    scores.push_back(HighScore_GetValue(p));
  }
  const std::vector<uint8_t> file = HighScore_Serialise();
  HighScore_Clear();
  HighScore_Parse(file.data(), file.size());
  for (int p = 1; p <= kHighScoreEntries; ++p)
    if (names[size_t(p - 1)] != HighScore_GetName(p) || scores[size_t(p - 1)] != HighScore_GetValue(p)) __builtin_trap();
  return 0;
}
