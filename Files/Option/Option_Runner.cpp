// The options file "options.ini" beside the archive.
#include <cstdlib>

#include "Files/Option/Option.h"

// Turns INI text into sections and applies them to the runner's options. LoadRunnerOptions parses
// the text with RunnerIni_Parse, then walks the sections twice: first to hand lists of library
// names to the callback held here, then to fill g_RunnerOptions. Options_SetPreGraphicsCall
// therefore has to run before LoadRunnerOptions; while the callback is null the names are still
// checked and warned about, but go nowhere.
static PreGraphicsCall s_preGraphicsCall = nullptr;

void Options_SetPreGraphicsCall(PreGraphicsCall call) { s_preGraphicsCall = call; }

// The first of several equal keys wins and case matters. The returned pointer looks into this
// section's own list, so it must not outlive the section.
const std::string* RunnerIniSection::Find(const std::string& key) const {
  for (auto& kv : keys)
    if (kv.first == key) return &kv.second;
  return nullptr;
}

static std::string Trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && (s[a] == ' ' || s[a] == '\t' || s[a] == '\r')) ++a;
  while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\r')) --b;
  return s.substr(a, b - a);
}

std::vector<RunnerIniSection> RunnerIni_Parse(const std::string& text) {
  std::vector<RunnerIniSection> out;
  size_t pos = 0;
  // A UTF-8 byte-order mark would hide the first section header.
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) pos = 3;
  while (pos <= text.size()) {
    size_t eol = text.find('\n', pos);
    if (eol == std::string::npos) eol = text.size();
    std::string line = Trim(text.substr(pos, eol - pos));
    pos = eol + 1;
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line[0] == '[') {
      size_t close = line.find(']');
      // For "[Windows]" the bracket is at 8, so 7 characters are taken. Without a closing bracket
      // the rest of the line becomes the name.
      out.push_back({Trim(line.substr(1, close == std::string::npos ? std::string::npos : close - 1)), {}});
      continue;
    }
    size_t eq = line.find('=');
    if (eq == std::string::npos || out.empty()) continue;  // keys before any section belong nowhere
    std::string value = Trim(line.substr(eq + 1));
    // Quotes come off after trimming, so blanks inside them survive. The size test keeps a lone
    // quote from counting as both ends.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    out.back().keys.push_back({Trim(line.substr(0, eq)), value});
  }
  return out;
}

bool Options_LibraryPathAllowed(const std::string& name) {
  if (name.empty()) return false;
  if (name[0] == '/' || name[0] == '\\') return false;
  if (name.size() >= 2 && name[1] == ':') return false;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find_first_of("/\\", start);
    if (end == std::string::npos) end = name.size();
    // Whole components are compared, so "a..b/x.dll" passes while "lib/../x.dll" fails.
    if (name.compare(start, end - start, "..") == 0 && end - start == 2) return false;
    start = end + 1;
  }
  return true;
}

void LoadRunnerOptions(const std::string& iniText, bool sleepMarginFromCommandLine, std::vector<std::string>* warnings) {
  std::vector<RunnerIniSection> sections = RunnerIni_Parse(iniText);
  for (auto& s : sections) {
    const std::string* files = s.Find("PreGraphicsInitFile");
    if (!files) continue;
    const std::string* arg = s.Find("PreGraphicsInitArg");
    std::vector<std::string> libs;
    size_t start = 0;
    while (start <= files->size()) {
      size_t end = files->find_first_of(";,|", start);
      if (end == std::string::npos) end = files->size();
      std::string lib = Trim(files->substr(start, end - start));
      start = end + 1;
      if (lib.empty()) continue;
      if (Options_LibraryPathAllowed(lib)) libs.push_back(lib);
      else if (warnings) warnings->push_back("options.ini: refusing library '" + lib + "' outside the game's folder");
    }
    // Called once per section that names libraries, with that section's accepted names in file
    // order.
    if (!libs.empty() && s_preGraphicsCall) s_preGraphicsCall(libs, arg ? *arg : std::string());
  }
  for (auto& s : sections) {
    if (s.name == "Windows" && !sleepMarginFromCommandLine) {
      if (const std::string* v = s.Find("SleepMargin")) {
        int m = Options_ReadDecimal(v->c_str());
        g_RunnerOptions.sleepMargin = m < 0 ? 0 : m;
      }
    }
    if (s.name == "DEFAULT") {
      // debugSet records that the file gave a value, so an explicit 0 differs from a missing key.
      if (const std::string* v = s.Find("Debug")) { g_RunnerOptions.debug = Options_ReadDecimal(v->c_str()) != 0; g_RunnerOptions.debugSet = true; }
      if (const std::string* v = s.Find("Trace")) { g_RunnerOptions.trace = Options_ReadDecimal(v->c_str()) != 0; g_RunnerOptions.traceSet = true; }
    }
  }
}
