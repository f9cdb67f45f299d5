// Fuzzes the text readers of the start-up path: command line, options file, CSV, Base64.
#include <cstddef>
#include <cstdint>
#include <string>

#include "Files/Option/Option.h"
#include "Files/Run/Run_CommandLine.h"
#include "Files/Support/Support_Base64.h"
#include "Files/Support/Support_Csv.h"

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
  Options_Reset();
  return 0;
}
