// The save area: path resolution into the save area and the game's folder, allow lists, and
// the whole-file and folder operations over the host's no-follow file layer.
#include "Files/IO/LoadSave.h"

#include <memory>
#include <mutex>

#include "Files/Base/Console.h"
#include "Files/Option/Option.h"
#include "Files/Run/Run_Load.h"
#include "Files/Support/Support_Paths.h"
#include "Host/System/Host_Files.h"

namespace {

// Turns names given by callers into absolute paths in the save area or the game's folder and
// passes them to the host's file functions. LoadSave_FullPath first normalises the text, then the
// save or bundle resolver picks the folder it belongs to; an empty result means refusal, and the
// file operations treat it as failure. ToPlace then splits the path into a root and a remainder
// for the host. The state shared between calls is the optional root override, the two allow lists
// under their mutex, and the cached temporary folder.
std::unique_ptr<LoadSaveRoots> s_override;
std::string s_tempDirectory;

// The text is stored and compared as given, so it has to be in the absolute, normalised form
// LoadSave_FullPath produces; only a folder entry may end in "/".
struct AllowedPath {
  std::string text;
  bool isDirectory;
};
// Entries only grow; native extensions may add from other threads.
std::mutex s_allowMutex;
// Indexed by LoadSaveList, newest entry first; hold s_allowMutex for every access.
std::vector<AllowedPath> s_allowed[2];

bool IsSep(char c) { return c == '/' || c == '\\'; }

// True when path lies in the folder root (absolute, with or without a trailing "/"), and the
// rest after it (no leading "/") in *rest. "/game" does not hold "/game2/x".
bool InFolder(const std::string& path, const std::string& root, std::string* rest) {
  // Without this test an empty root would match every absolute path, because the next character is
  // always "/".
  if (root.empty()) return false;
  std::string r = root;
  while (r.size() > 1 && r.back() == '/') r.pop_back();
  if (path.compare(0, r.size(), r) != 0) return false;
  // The folder itself counts as inside, with an empty rest.
  if (path.size() == r.size()) {
    if (rest) rest->clear();
    return true;
  }
  // The root folder's only character is already the separator, so the general test below would
  // look one character too far and refuse "/x".
  if (r == "/") {
    if (rest) *rest = path.substr(1);
    return true;
  }
  if (path[r.size()] != '/') return false;
  if (rest) *rest = path.substr(r.size() + 1);
  return true;
}

// With a non-empty rest the folder must not be empty, since its last character is read; the
// resolvers check that first. "/save" and "/save/" both join with "a.txt" to "/save/a.txt", and an
// empty rest gives the folder without its trailing separators.
std::string Join(const std::string& folder, const std::string& rest) {
  if (rest.empty()) {
    std::string f = folder;
    while (f.size() > 1 && f.back() == '/') f.pop_back();
    return f;
  }
  return folder.back() == '/' ? folder + rest : folder + "/" + rest;
}

// The host's view of a resolved path: inside the save area it is walked without following
// links; elsewhere (sandbox off, allow lists, the game's folder) it is used as it is.
HostPlace ToPlace(const std::string& path) {
  const std::string& save = LoadSave_SavePrefix();
  std::string rest;
  if (InFolder(path, save, &rest)) {
    std::string root = save;
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    // For the save prefix "/save/", the path "/save/a/b" becomes the root "/save" and the
    // remainder "a/b".
    return HostPlace{root, rest};
  }
  return HostPlace{"", path};
}

std::string CurrentDirectory() {
  std::string cwd = Host_CurrentDirectory();
  while (cwd.size() > 1 && cwd.back() == '/') cwd.pop_back();
  return cwd;
}

}  // namespace

// The roots are copied, and null returns to the normal ones. References obtained from
// LoadSave_SavePrefix or LoadSave_GameDirectory during an earlier override do not survive this
// call.
void LoadSave_OverrideRoots(const LoadSaveRoots* roots) {
  s_override = roots ? std::make_unique<LoadSaveRoots>(*roots) : nullptr;
}

const std::string& LoadSave_SavePrefix() { return s_override ? s_override->save : GetSavePrePend(); }

const std::string& LoadSave_GameDirectory() {
  if (s_override) return s_override->game;
  static std::string s_forPath, s_dir;
  static bool s_known = false;
  // The folder is worked out again only when the archive path changes. A relative archive path is
  // therefore resolved against the current directory of that moment, and later directory changes
  // do not move it.
  if (!s_known || s_forPath != g_Archive.path) {
    s_forPath = g_Archive.path;
    s_known = true;
    s_dir.clear();
    if (!s_forPath.empty()) {
      size_t sep = s_forPath.find_last_of("/\\");
      // A bare file name means the current directory. With "/home" as current directory,
      // "data/x.bin" gives "/home/data/".
      std::string dir = LoadSave_FullPath(sep == std::string::npos ? std::string(".") : s_forPath.substr(0, sep + 1));
      s_dir = dir == "/" ? dir : dir + "/";
    }
  }
  return s_dir;
}

// Works on the text alone and does not ask the disk whether anything exists or is a link. With
// "/run" as current directory, "a\..\b//c" becomes "/run/b/c". The folder tests compare prefixes,
// so they depend on ".." being folded here first: "/save/../etc/x" has to be seen as "/etc/x".
std::string LoadSave_FullPath(const std::string& name) {
  std::string text = name;
  for (char& c : text)
    if (c == '\\') c = '/';
  if (text.empty() || text[0] != '/') text = CurrentDirectory() + "/" + text;
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('/', start);
    if (end == std::string::npos) end = text.size();
    std::string part = text.substr(start, end - start);
    if (part == "..") {
      // At the top there is nothing left to remove, so extra ".." parts are dropped and the result
      // stays at or below "/".
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(std::move(part));
    }
    start = end + 1;
  }
  std::string out;
  for (const std::string& p : parts) out += "/" + p;
  return out.empty() ? "/" : out;
}

// Returns -1 only for a null or empty name. A refused path still returns 0 with *out empty, so
// callers have to test the string.
int LoadSave_GetSavePath(std::string* out, const char* name) {
  out->clear();
  if (!name || !*name) return -1;
  const std::string full = LoadSave_FullPath(name);
  const std::string& save = LoadSave_SavePrefix();
  const bool allowed = LoadSave_IsAllowedPath(kAllowWrite, full);
  std::string rest;
  bool inArea = false;
  // An empty save prefix is no save area: nothing is re-rooted into it.
  if (!save.empty()) {
    // The first folder that matches decides. With "/run" as current directory and "/save" as save
    // area, "a/b.txt" expands to "/run/a/b.txt" and ends up as "/save/a/b.txt".
    if (InFolder(full, CurrentDirectory(), &rest)) {
      *out = Join(save, rest);
      inArea = true;
    } else if (InFolder(full, LoadSave_GameDirectory(), &rest)) {
      *out = Join(save, rest);
      inArea = true;
    } else if (InFolder(full, save, nullptr)) {
      *out = full;
      inArea = true;
    }
  }
  // The sandbox switch and the allow list matter only for paths outside all three folders; an
  // allowed path inside one of them is still redirected, with a warning.
  if (!inArea) {
    if (g_GameOptions.fileSandboxOff || allowed) {
      *out = full;
    } else {
      DebugConsoleOutput("Error! not allowing file operation with filename '%s'.\n", full.c_str());
    }
  } else if (allowed) {
    DebugConsoleOutput("Warning! Save location - redirected to: '%s'\n", out->c_str());
  }
  return 0;
}

// Unlike the save resolver, an empty name returns 0 here and a refusal prints nothing; *out is
// empty in both cases.
int LoadSave_GetBundlePath(std::string* out, const char* name) {
  out->clear();
  if (!name) return -1;
  if (!*name) return 0;
  const std::string full = LoadSave_FullPath(name);
  const std::string& game = LoadSave_GameDirectory();
  std::string rest;
  if (InFolder(full, CurrentDirectory(), &rest)) {
    // A path that is already in the game's folder is kept, otherwise its part below the current
    // directory is moved there: "/run/data/x" becomes "/opt/game/data/x". If no game folder is
    // known, the result stays empty.
    if (InFolder(full, game, nullptr)) *out = full;
    else if (!game.empty()) *out = Join(game, rest);
  } else if (InFolder(full, game, &rest)) {
    *out = full;
  } else if (g_GameOptions.fileSandboxOff || LoadSave_IsAllowedPath(kAllowRead, full)) {
    *out = full;
  }
  return 0;
}

std::string LoadSave_SavePath(const char* name) {
  std::string out;
  LoadSave_GetSavePath(&out, name);
  return out;
}

std::string LoadSave_BundlePath(const char* name) {
  std::string out;
  LoadSave_GetBundlePath(&out, name);
  return out;
}

void LoadSave_AddAllowedPath(LoadSaveList list, const std::string& text, bool isDirectory) {
  std::lock_guard<std::mutex> lock(s_allowMutex);
  s_allowed[list].insert(s_allowed[list].begin(), AllowedPath{text, isDirectory});
}

bool LoadSave_IsAllowedDirectory(LoadSaveList list, const std::string& fullPath) {
  std::lock_guard<std::mutex> lock(s_allowMutex);
  for (const AllowedPath& a : s_allowed[list])
    if (a.isDirectory && InFolder(fullPath, a.text, nullptr)) return true;
  return false;
}

bool LoadSave_IsAllowedPath(LoadSaveList list, const std::string& fullPath) {
  std::lock_guard<std::mutex> lock(s_allowMutex);
  // Folder entries hold at separator boundaries; file entries are the exact path (file
  // systems here tell case apart).
  for (const AllowedPath& a : s_allowed[list]) {
    if (a.isDirectory ? InFolder(fullPath, a.text, nullptr) : fullPath == a.text) return true;
  }
  return false;
}

void LoadSave_ClearAllowedPaths() {
  // One lock covers both lists, so no reader finds one cleared and the other still filled.
  std::lock_guard<std::mutex> lock(s_allowMutex);
  s_allowed[0].clear();
  s_allowed[1].clear();
}

bool LoadSave_CanOpenFile(const std::string& path) {
  return !path.empty() && Host_PlaceKind(ToPlace(path)) == HostKind::File;
}

bool LoadSave_SaveFileExists(const char* name) { return LoadSave_CanOpenFile(LoadSave_SavePath(name)); }
bool LoadSave_BundleFileExists(const char* name) { return LoadSave_CanOpenFile(LoadSave_BundlePath(name)); }

// The save area is tried first, so a saved file hides a bundled one of the same name. Empty when
// neither opens as a file.
std::string LoadSave_FindReadable(const char* name) {
  std::string p = LoadSave_SavePath(name);
  if (LoadSave_CanOpenFile(p)) return p;
  p = LoadSave_BundlePath(name);
  return LoadSave_CanOpenFile(p) ? p : std::string();
}

bool LoadSave_ReadWholeFile(const std::string& path, std::vector<uint8_t>* out) {
  out->clear();
  return !path.empty() && Host_ReadPlace(ToPlace(path), *out, nullptr);
}

HostReadFile* LoadSave_OpenRead(const std::string& path) {
  return path.empty() ? nullptr : Host_OpenPlaceRead(ToPlace(path), nullptr);
}

bool LoadSave_WriteWholeFile(const std::string& path, const void* data, size_t size) {
  std::string error;
  if (LoadSave_WriteWholeFile(path, data, size, &error)) return true;
  // An empty path leaves the error text empty, so nothing is printed here for a path the resolver
  // has already refused.
  if (!error.empty()) DebugConsoleOutput("%s\n", error.c_str());
  return false;
}

bool LoadSave_WriteWholeFile(const std::string& path, const void* data, size_t size, std::string* error) {
  if (path.empty()) return false;
  // Gives the host a non-null pointer when data is null; the single byte carries no content, so
  // null data belongs with size 0.
  static const char empty = 0;
  return Host_WritePlace(ToPlace(path), data ? data : &empty, size, error);
}

bool LoadSave_CanWriteFile(const std::string& path) { return !path.empty() && Host_PlaceWritable(ToPlace(path)); }

bool LoadSave_ReadSaveFile(const char* name, std::vector<uint8_t>* out) {
  return LoadSave_ReadWholeFile(LoadSave_SavePath(name), out);
}
bool LoadSave_ReadBundleFile(const char* name, std::vector<uint8_t>* out) {
  return LoadSave_ReadWholeFile(LoadSave_BundlePath(name), out);
}

bool LoadSave_WriteSaveFile(const char* name, const void* data, size_t size) {
  return LoadSave_WriteWholeFile(LoadSave_SavePath(name), data, size);
}

bool LoadSave_DeleteSaveFile(const char* name) {
  std::string p = LoadSave_SavePath(name);
  return !p.empty() && Host_DeletePlaceFile(ToPlace(p));
}

int LoadSave_GetFileAttributes(const char* name) {
  std::string p = LoadSave_SavePath(name);
  // The bundle is consulted only when nothing at all, neither file nor folder, exists at the save
  // path.
  if (p.empty() || Host_PlaceKind(ToPlace(p)) == HostKind::None) p = LoadSave_BundlePath(name);
  if (p.empty()) return 0;
  // Other bits from the host are dropped: 40 (32 + 8) comes back as 32.
  return Host_PlaceAttributes(ToPlace(p)) & (1 | 2 | 4 | 16 | 32);
}

bool LoadSave_DirectoryExists(const std::string& path) {
  return !path.empty() && Host_PlaceKind(ToPlace(path)) == HostKind::Directory;
}

bool LoadSave_IsFile(const std::string& path) { return LoadSave_CanOpenFile(path); }

bool LoadSave_CreateDirectoryTree(const std::string& path) {
  if (path.empty()) return false;
  std::string p = path;
  if (p.size() > 1 && IsSep(p.back())) p.pop_back();
  return Host_MakeFolders(ToPlace(p));
}

void File_CreateParentDirectories(const std::string& path) {
  size_t sep = path.find_last_of('/');
  // A file directly under "/" has no parent to create. For "/save/a/b.txt" the folders up to
  // "/save/a" are made, and a failure is not reported.
  if (sep == std::string::npos || sep == 0) return;
  Host_MakeFolders(ToPlace(path.substr(0, sep)));
}

bool LoadSave_DeleteDirectory(const std::string& path) {
  if (path.empty()) return false;
  // The split is needed for the test below: "/save/" yields an empty remainder, which identifies
  // the save area itself.
  HostPlace place = ToPlace(path);
  // The save area's own folder, and "/", are never removed.
  if (place.rel.empty() || (place.root.empty() && place.rel == "/")) return false;
  return Host_DeleteTree(place);
}

int LoadSave_RenameFile(const std::string& from, const std::string& to) {
  if (from.empty() || to.empty()) return -1;
  return Host_RenamePlace(ToPlace(from), ToPlace(to)) ? 0 : -1;
}

bool LoadSave_ListMatching(const std::string& maskPath, std::vector<LoadSaveEntry>* out) {
  out->clear();
  if (maskPath.empty()) return false;
  size_t sep = maskPath.find_last_of('/');
  std::string folder = sep == 0 ? "/" : maskPath.substr(0, sep);
  std::string mask = maskPath.substr(sep + 1);
  std::vector<HostDirEntry> entries;
  if (!Host_ListFolder(ToPlace(folder), mask, &entries)) return false;
  for (HostDirEntry& e : entries) out->push_back(LoadSaveEntry{std::move(e.name), e.attributes});
  return true;
}

std::string LoadSave_GetFileName(const std::string& path) {
  size_t sep = path.find_last_of("/\\");
  return sep == std::string::npos ? path : path.substr(sep + 1);
}

std::string LoadSave_GetFileExtension(const std::string& path) {
  // The dot is part of the result: "a.tar.gz" gives ".gz".
  size_t dot = path.find_last_of('.');
  return dot == std::string::npos ? std::string() : path.substr(dot);
}

std::string LoadSave_GetFileDrive(const std::string&) { return std::string(); }

void LoadSave_InitTempDirectory() {
  std::string t = Host_GetEnv("TMPDIR");
  // An unset or empty TMPDIR falls back to "/tmp". The value is cached, so a later change of the
  // variable shows only after this function runs again.
  s_tempDirectory = t.empty() ? "/tmp" : t;
}

std::string LoadSave_GetTempDirectory() {
  if (s_tempDirectory.empty()) LoadSave_InitTempDirectory();
  return s_tempDirectory;
}

std::string LoadSave_GetCurrentDirectory() { return Host_CurrentDirectory(); }
