// Runner options beyond the command line: the options file beside the archive
// ("options.ini") and the archive's game-options chunk (OPTN).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct GameOptions {
  bool newAudio = false;
  bool showCursor = true;
  bool altEnterFullscreen = true;
  bool freezeWhenInactive = false;
  bool errorsFatal = false;
  bool integerBoundingBoxes = false;
  bool fileSandboxOff = false;
  bool arrayCopyOnWrite = true;
  uint32_t windowColour = 0xFF000000u;  // alpha forced to 0xFF
};
extern GameOptions g_GameOptions;
// The collision code's own copy of integerBoundingBoxes: off while a game loads, set from the
// options once its chunks are read.
extern bool g_IntegerBBoxes;

// What OPTN and the options file set besides GameOptions.
struct RunnerOptionState {
  int sleepMargin = 10;             // milliseconds
  bool hasDrawColour = false;
  uint32_t drawColour = 0;
  int versionMajor = 0, versionMinor = 0;
  std::vector<std::string> constantNames, constantValues;  // every constant but the @@ ones
  bool debug = false, trace = false;  // switched by the options file
  bool debugSet = false, traceSet = false;
};
extern RunnerOptionState g_RunnerOptions;

void Options_Reset();

// A decimal integer as the C library reads it (leading digits, 0 when none), with values
// beyond int clamped instead of wrapping.
int Options_ReadDecimal(const char* text);

// OPTN body. False for the new layout with a version other than 2 (nothing set) and for a
// body or constant offset outside the image (error names the field and offset).
bool LoadOptions(const uint8_t* body, uint32_t size, const uint8_t* archive, std::string* error = nullptr);

// A parsed ini file: sections in file order, keys in file order.
struct RunnerIniSection {
  std::string name;
  std::vector<std::pair<std::string, std::string>> keys;
  const std::string* Find(const std::string& key) const;
};
std::vector<RunnerIniSection> RunnerIni_Parse(const std::string& text);

// A library named by the options file may only lie inside the game's folder: no absolute
// path, no drive letter, no ".." component.
bool Options_LibraryPathAllowed(const std::string& name);

// Called for each section with "PreGraphicsInitFile", in file order, with the allowed
// libraries of its list (separated by ';', ',' or '|') and its "PreGraphicsInitArg".
using PreGraphicsCall = void (*)(const std::vector<std::string>& libraries, const std::string& argument);
void Options_SetPreGraphicsCall(PreGraphicsCall call);

// Reads the options file's text. sleepMarginFromCommandLine: "-sleepmargin" was given.
// Refused library names are reported into warnings.
void LoadRunnerOptions(const std::string& iniText, bool sleepMarginFromCommandLine,
                       std::vector<std::string>* warnings = nullptr);
