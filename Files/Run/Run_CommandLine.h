// The runner's command line: tokens (kept for parameter_count / parameter_string) and the
// options they set. Parsed once per pass of the restart loop, before any engine table.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

enum class MonitorMode { Main, Span, Index };

struct CommandLineOptions {
  // Reset at the start of every parse.
  bool codeExecution = true;        // "-oldexec" clears
  int debugFlags = 0;               // "-debug" 2, "-audiodebug" adds 0x10
  bool debugMode = false;
  bool nativeCalls = true;          // "-ext" clears
  bool recordInput = false;
  bool playbackInput = false;
  bool audio = true;                // "-noaudio" clears
  bool inAWindow = false;           // "-inawindow"
  // Kept across passes unless given again.
  bool trace = false, vmTrace = false, noErrors = false;
  bool minidump = false, fullMinidump = false, outputDebugString = false;
  bool steam = false, software = false, intel = false, networkDebug = false, vanillaGfx = false;
  bool headless = false, multiVb = false, noVb = false, compressTextures = false;
  bool manualVsync = false, noDirectInput = false, runTest = false, wallpaper = false;
  bool physicsAssertHandler = false;
  std::string minidumpDir, gamePath, exitPath, dir, debugPath, recordPath, playbackPath;
  std::string outputFile, debugOutputFile, profileDumpFile;
  int profileDumpSeconds = 0;
  bool hasGamePath = false;
  bool sleepMarginGiven = false;
  int sleepMargin = 10;
  MonitorMode monitorMode = MonitorMode::Main;
  int monitorIndex = 0;
};
extern CommandLineOptions g_CommandLine;

// The debug-display flags word: 2 shows the debug overlay ("-debug" or the options file's
// Debug), 0x10 the audio debug panel ("-audiodebug"). Start-up sets it; show_debug_overlay
// sets or clears the overlay switch; the draw pass reads it to draw the overlay.
uint32_t Runner_DebugFlags();
void Runner_SetDebugFlags(uint32_t flags);
constexpr uint32_t kDebugFlagOverlay = 2;

// Every token of the last parse, entry 0 the program path as given (parameter_string).
extern std::vector<std::string> g_Parameters;

// Reads the next token from position into token, appends it to g_Parameters and returns the
// position after it. Separators are bytes below 33 read as signed (so 128..255 too); double
// quotes group and are dropped. No length or count limit.
size_t Runner_ParseToken(size_t position, const std::string& commandLine, std::string& token);

// Parses a whole command line. archiveBesideExe: "data.win" lies beside the executable
// (decides whether "-debug" applies).
void ParseCommandLine(const std::string& commandLine, bool archiveBesideExe);
// The same over argv, joining the arguments as the system's command line would (quoting
// arguments with separators).
void ParseCommandLine(int argc, char** argv, bool archiveBesideExe);
