// Shell paths: the executable, the game's folder, the save-area prefix; draw-depth clamping.
#include "Files/Support/Support_Paths.h"

#include "Files/Run/Run_Load.h"
#include "Host/System/Host_Files.h"
#include "Host/System/Host_System.h"

// Keeps the shell's paths, each worked out on first request and then served from a static,
// together with the current draw depth. The game folder and save prefix last as long as the loaded
// game: computing either registers a callback that clears both on unload. The executable path
// outlives that. The path getters return references to those statics, so a caller that needs a
// value after a reset must copy it.
float g_CurrentDrawDepth = 0.0f;

namespace {
std::string s_exePath;
bool s_exeKnown = false;
std::string s_gameDir;
bool s_gameDirKnown = false;
std::string s_savePrePend;

// The game's folder and save area belong to the game: unloading it forgets them, so the next
// game of a restart finds its own.
void ForgetOnUnload(bool unloading) {
  if (unloading) ResetShellPaths();
}
}  // namespace

const std::string& GetExecutablePath() {
  // A flag rather than an empty test, so an empty answer is kept as well.
  if (!s_exeKnown) {
    s_exePath = Host_ExecutablePath();
    s_exeKnown = true;
  }
  return s_exePath;
}

const std::string& GetGameFileDirectory(const std::string& gamePath) {
  // Once the folder is known, gamePath is ignored until a reset.
  if (!s_gameDirKnown) {
    Archive_RegisterImageRelease(ForgetOnUnload);
    size_t sep = gamePath.find_last_of('/');
    // A backslash counts only when there is no "/" at all: "games/a/x.dat" gives "games/a/".
    if (sep == std::string::npos) sep = gamePath.find_last_of('\\');
    s_gameDir = (sep == std::string::npos ? std::string() : gamePath.substr(0, sep)) + "/";
    s_gameDirKnown = true;
  }
  return s_gameDir;
}

std::string Paths_MakeSavePrePend(const std::string& xdg, const std::string& home, const std::string& gameName) {
  if (gameName.empty()) return "";
  std::string name = gameName;
  for (char& c : name) if (c == '/' || c == '\\') c = '_';
  // Checked after the replacement above, so "../x" has become ".._x" and is accepted.
  if (name == "." || name == "..") return "";
  std::string folder = xdg;
  // A relative XDG_DATA_HOME is invalid and ignored.
  if (folder.empty() || folder[0] != '/') {
    if (home.empty()) return "";
    folder = home + "/.local/share";
  }
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder + "/" + name + "/";
}

const std::string& GetSavePrePend() {
  // An empty prefix is not treated as known, so it is worked out again on each call until one
  // results.
  if (!s_savePrePend.empty()) return s_savePrePend;
  Archive_RegisterImageRelease(ForgetOnUnload);
  s_savePrePend = Paths_MakeSavePrePend(Host_GetEnv("XDG_DATA_HOME"), Host_HomeDirectory(), g_Archive.header.gameName);
  const ArchiveLinkServices& sv = Archive_GetLinkServices();
  if (!s_savePrePend.empty() && sv.log) sv.log(ArchiveConsole::Startup, ("SavePrePend = " + s_savePrePend + "\n").c_str());
  return s_savePrePend;
}

void ResetShellPaths() {
  s_gameDir.clear();
  s_gameDirKnown = false;
  s_savePrePend.clear();
}

float ClampDepth(float d) { return d < -16000.0f ? -16000.0f : d > 16000.0f ? 16000.0f : d; }
void SetDrawDepth(float d) { g_CurrentDrawDepth = ClampDepth(d); }

std::string GetDeviceId() {
  std::string id = Host_MachineId();
  return id.empty() ? "NOT SUPPORTED" : id;
}
