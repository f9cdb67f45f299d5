// The save area and its path rules: every file name a script or a subsystem gives is turned
// into a full path and re-rooted into the save area (writes) or the game's own folder (reads),
// or refused. Whole-file reads and writes, existence, delete, rename, folders, attributes,
// the temporary and current folders. Writes are whole or nothing.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// The two areas' roots. By default the shell's save prefix and the game archive's folder;
// tests put their own in place (null restores the shell's).
struct LoadSaveRoots {
  std::string save;   // absolute, ending "/"; empty: nothing may be written
  std::string game;   // absolute, ending "/"; empty: no bundle
};
void LoadSave_OverrideRoots(const LoadSaveRoots* roots);
const std::string& LoadSave_SavePrefix();
const std::string& LoadSave_GameDirectory();

// The lexical full path of a name: "\" read as "/", relative names taken against the current
// directory, "." and ".." folded. Links are not looked at (the save area's opens refuse them).
std::string LoadSave_FullPath(const std::string& name);

// 0 and the save-area path ("" when refused, with "Error! not allowing file operation with
// filename '...'." on the debug console); -1 and "" for a null or empty name.
int LoadSave_GetSavePath(std::string* out, const char* name);
// 0 and the bundle path ("" when refused); -1 and "" for a null name.
int LoadSave_GetBundlePath(std::string* out, const char* name);
std::string LoadSave_SavePath(const char* name);
std::string LoadSave_BundlePath(const char* name);

enum LoadSaveList { kAllowRead = 0, kAllowWrite = 1 };
void LoadSave_AddAllowedPath(LoadSaveList list, const std::string& text, bool isDirectory);
bool LoadSave_IsAllowedDirectory(LoadSaveList list, const std::string& fullPath);
bool LoadSave_IsAllowedPath(LoadSaveList list, const std::string& fullPath);
void LoadSave_ClearAllowedPaths();   // tests

bool LoadSave_SaveFileExists(const char* name);
bool LoadSave_BundleFileExists(const char* name);
// The save-area path when the save area has the file, else the bundle path when the bundle
// has it, else "" (readers that look in both areas).
std::string LoadSave_FindReadable(const char* name);
// Resolved paths.
bool LoadSave_CanOpenFile(const std::string& path);
bool LoadSave_ReadWholeFile(const std::string& path, std::vector<uint8_t>* out);
// A file read piece by piece (Host_ReadFilePart, Host_SeekFile, Host_CloseFile); null when
// it cannot be opened.
struct HostReadFile;
HostReadFile* LoadSave_OpenRead(const std::string& path);
bool LoadSave_WriteWholeFile(const std::string& path, const void* data, size_t size);
// The same without the console line: the failure's text goes to error.
bool LoadSave_WriteWholeFile(const std::string& path, const void* data, size_t size, std::string* error);
// True when a write of the path can succeed as far as its folders go (no link on the way).
bool LoadSave_CanWriteFile(const std::string& path);
bool LoadSave_ReadSaveFile(const char* name, std::vector<uint8_t>* out);
bool LoadSave_ReadBundleFile(const char* name, std::vector<uint8_t>* out);
// Writes the whole file into the save area (missing folders made). False when the name is
// refused or the write fails; an earlier file is then left as it was.
bool LoadSave_WriteSaveFile(const char* name, const void* data, size_t size);
bool LoadSave_DeleteSaveFile(const char* name);
// Attribute bits of the save-area file, else the bundle file: read-only 1, hidden 2,
// directory 16; 0 when neither exists.
int LoadSave_GetFileAttributes(const char* name);
bool LoadSave_DirectoryExists(const std::string& path);
bool LoadSave_IsFile(const std::string& path);
bool LoadSave_CreateDirectoryTree(const std::string& path);
void File_CreateParentDirectories(const std::string& path);
// Removes the folder with everything in it; the save area's own folder is never removed.
bool LoadSave_DeleteDirectory(const std::string& path);
// 0 on success.
int LoadSave_RenameFile(const std::string& from, const std::string& to);
struct LoadSaveEntry {
  std::string name;
  int attributes;
};
// Entries of path's folder that match its last part (wildcards "*" and "?").
bool LoadSave_ListMatching(const std::string& maskPath, std::vector<LoadSaveEntry>* out);

std::string LoadSave_GetFileName(const std::string& path);
std::string LoadSave_GetFileExtension(const std::string& path);
std::string LoadSave_GetFileDrive(const std::string& path);   // no drives here: ""

void LoadSave_InitTempDirectory();   // $TMPDIR, else /tmp
std::string LoadSave_GetTempDirectory();
std::string LoadSave_GetCurrentDirectory();
