// Fuzzes the text readers of the start-up path: command line, options file, CSV, Base64.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Files/Option/Option.h"
#include "Files/Run/Run_CommandLine.h"
#include "Files/Support/Support_Base64.h"
#include "Files/Support/Support_Csv.h"
#include "Files/Support/Support_Hash.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  ParseCommandLine(text, (size & 1) != 0);
  LoadRunnerOptions(text, false);
  CsvTable t;
  if (LoadCSV_Parse(text, t)) {
    for (auto& row : t.cells)
      if (row.size() != static_cast<size_t>(t.width)) __builtin_trap();
  }
  std::string decoded = Base64DecodeString(text);
  Base64DecodedLength(text.c_str());
  if (Base64DecodeString(Base64EncodeString(text.data(), text.size())) != text) __builtin_trap();
  // The decoder's buffer limits, exact-size buffers so ASan sees any write past them.
  if (size > 0) {
    size_t outSize = data[0] % 16;
    std::vector<uint8_t> out(outSize);
    size_t n = Base64Decode(text.c_str() + 1, outSize, out.data(), (data[0] & 0x80) != 0);
    if (n > outSize) __builtin_trap();
  }
  Text_To16BitUnits(text);
  Path_GetDirectory(text, (size & 2) != 0);
  MurmurHash3_x86_32(data, size, static_cast<uint32_t>(size));
  Options_Reset();
  return 0;
}
