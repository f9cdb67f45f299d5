// Command-line tokens and the options they set.
#include "Files/Run/Run_CommandLine.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "Files/Option/Option.h"

// Turns the runner's command line into option fields and a token list. The argv overload joins its
// arguments into one line for the string overload, which resets the per-pass options and then
// pulls tokens with Runner_ParseToken until the line ends. Option values go through the same
// tokenizer, so they land in g_Parameters too and the order of tokens matters. The debug flags
// word behind the two accessors is separate state that parsing does not write.
CommandLineOptions g_CommandLine;

namespace {
// Relaxed order is enough because the word stands alone: no other data is published through it.
std::atomic<uint32_t> s_debugFlags{0};
}  // namespace

uint32_t Runner_DebugFlags() { return s_debugFlags.load(std::memory_order_relaxed); }
void Runner_SetDebugFlags(uint32_t flags) { s_debugFlags.store(flags, std::memory_order_relaxed); }
std::vector<std::string> g_Parameters;

static bool IsSeparator(char c) { return static_cast<signed char>(c) < 33; }

// From position 5 of -game "a b" this skips the space, yields a b and returns 11. At the end of
// the line it returns before recording anything, so a missing option value comes back empty and
// adds no entry to g_Parameters. An unclosed quote runs to the end of the line.
size_t Runner_ParseToken(size_t pos, const std::string& line, std::string& token) {
  token.clear();
  if (pos >= line.size()) return pos;
  while (pos < line.size() && IsSeparator(line[pos])) ++pos;
  bool quoted = false;
  while (pos < line.size()) {
    char c = line[pos];
    if (c == '"') { quoted = !quoted; ++pos; continue; }
    if (!quoted && IsSeparator(c)) break;
    token.push_back(c);
    ++pos;
  }
  g_Parameters.push_back(token);
  return pos;
}

void ParseCommandLine(const std::string& line, bool archiveBesideExe) {
  CommandLineOptions& o = g_CommandLine;
  o.codeExecution = true;
  o.debugFlags = 0;
  o.debugMode = false;
  o.nativeCalls = true;
  o.recordInput = false;
  o.playbackInput = false;
  o.audio = true;
  o.inAWindow = false;
  // An empty line still resets the options above but keeps the tokens of the previous parse.
  if (line.empty()) return;
  g_Parameters.clear();
  size_t pos = 0;
  std::string t;
  // Takes the next token whatever it looks like: "-game -debug" makes "-debug" the game path and
  // leaves debug mode alone.
  auto arg = [&]() { std::string a; pos = Runner_ParseToken(pos, line, a); return a; };
  while (pos < line.size()) {
    pos = Runner_ParseToken(pos, line, t);
    // Trailing separators leave an empty last token; it matches nothing.
    if (t == "-debug") {
      // hasGamePath is set while tokens are read and is not reset between passes, so "-game x
      // -debug" leaves debug mode off.
      if (!archiveBesideExe && !o.hasGamePath) {
        o.debugMode = true;
        o.debugFlags = 2;
        o.physicsAssertHandler = true;
      }
    } else if (t == "-trace") o.trace = true;
    else if (t == "-vmtrace") o.vmTrace = true;
    else if (t == "-ext") o.nativeCalls = false;
    else if (t == "-noerrors") o.noErrors = true;
    else if (t == "-oldexec") o.codeExecution = false;
    else if (t == "-noaudio") o.audio = false;
    else if (t == "-inawindow") o.inAWindow = true;
    else if (t == "-minidump") o.minidump = true;
    else if (t == "-fullminidump") o.fullMinidump = true;
    else if (t == "-outputdebugstring") o.outputDebugString = true;
    else if (t == "-minidumpdir") o.minidumpDir = arg();
    else if (t == "-game") { o.gamePath = arg(); o.hasGamePath = true; }
    else if (t == "-exit") o.exitPath = arg();
    else if (t == "-dir") o.dir = arg();
    else if (t == "-kvdebugpath") o.debugPath = arg();
    else if (t == "-record") { o.recordPath = arg(); o.recordInput = true; }
    else if (t == "-steam") o.steam = true;
    else if (t == "-software") o.software = true;
    else if (t == "-intel") o.intel = true;
    else if (t == "-audiodebug") o.debugFlags |= 0x10;
    else if (t == "-networkdebug") o.networkDebug = true;
    else if (t == "-vanillaGFX") o.vanillaGfx = true;
    else if (t == "-playback") { o.playbackPath = arg(); o.playbackInput = true; }
    else if (t == "-output") o.outputFile = arg();
    else if (t == "-debugoutput") o.debugOutputFile = arg();
    else if (t == "-headless") { o.headless = true; o.noErrors = true; o.minidump = true; }
    else if (t == "-profiledump") {
      // File name first, then seconds: each arg() call moves pos, so these two statements must
      // keep their order.
      o.profileDumpFile = arg();
      o.profileDumpSeconds = Options_ReadDecimal(arg().c_str());
    } else if (t == "-sleepmargin") {
      // A negative margin is clamped to 0, as options.ini does.
      o.sleepMargin = std::max(0, Options_ReadDecimal(arg().c_str()));
      o.sleepMarginGiven = true;
    } else if (t == "-multivb") o.multiVb = true;
    else if (t == "-novb") o.noVb = true;
    else if (t == "-compresstextures") o.compressTextures = true;
    else if (t == "-manualvsync") o.manualVsync = true;
    else if (t == "-nodirectinput") o.noDirectInput = true;
    else if (t == "-runTest") o.runTest = true;
    else if (t == "-wallpaper") o.wallpaper = true;
    else if (t == "-monitor") {
      std::string m = arg();
      if (m == "span") o.monitorMode = MonitorMode::Span;
      else if (m == "main") o.monitorMode = MonitorMode::Main;
      else { o.monitorMode = MonitorMode::Index; o.monitorIndex = Options_ReadDecimal(m.c_str()); }
    }
  }
}

void ParseCommandLine(int argc, char** argv, bool archiveBesideExe) {
  std::string line;
  for (int i = 0; i < argc; ++i) {
    std::string a = argv[i] ? argv[i] : "";
    if (i) line.push_back(' ');
    // An empty argument needs quotes to survive as a token: run, "", x becomes run "" x, which
    // parses back to three tokens instead of two.
    bool needQuotes = a.empty();
    for (char c : a) if (IsSeparator(c)) needQuotes = true;
    // A double quote inside an argument cannot be carried by this syntax; it is dropped.
    std::string clean;
    for (char c : a) if (c != '"') clean.push_back(c);
    if (needQuotes) line += "\"" + clean + "\""; else line += clean;
  }
  ParseCommandLine(line, archiveBesideExe);
}
