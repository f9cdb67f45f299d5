// Whole-file reads and the user's folders, over POSIX.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Reads the file whole into out. False with a reason in error when it cannot.
bool Host_ReadWholeFile(const std::string& path, std::vector<uint8_t>& out, std::string* error);
// Writes data to path whole or not at all (temporary file, then rename).
bool Host_WriteWholeFile(const std::string& path, const void* data, size_t size, std::string* error);
// The environment variable's value ("" when unset).
std::string Host_GetEnv(const char* name);
// The user's home folder from $HOME, else the password database ("" when unknown).
std::string Host_HomeDirectory();

// ---- the save area's operations ------------------------------------------------------------
// A place on disk as the save area sees it: `root` a trusted folder (absolute, no trailing
// "/"), `rel` a path below it with "/" separators and no "." or ".." parts ("" is the root
// itself). Below a non-empty root no symbolic link is followed, so a link planted in the save
// area cannot lead out of it. With an empty root, `rel` is an absolute path used as it is.
struct HostPlace {
  std::string root;
  std::string rel;
};

// Reads the file whole; false with a reason when it cannot.
bool Host_ReadPlace(const HostPlace& place, std::vector<uint8_t>& out, std::string* error);
// Writes the file whole or not at all (temporary file beside it, fsync, rename, fsync of the
// folder), making missing folders first. False with a reason; the old file is then untouched.
bool Host_WritePlace(const HostPlace& place, const void* data, size_t size, std::string* error, unsigned mode = 0644);
// A file opened for reading piece by piece (the same link rules as the whole-file read).
// Null with a reason when it cannot be opened. Seek origins: 0 start, 1 current, 2 end.
struct HostReadFile;
HostReadFile* Host_OpenPlaceRead(const HostPlace& place, std::string* error);
// Bytes read (0 at the end), -1 on a read error.
int64_t Host_ReadFilePart(HostReadFile* file, void* destination, size_t bytes);
// The new position, or -1 (the position is then unchanged).
int64_t Host_SeekFile(HostReadFile* file, int64_t offset, int origin);
int64_t Host_TellFile(HostReadFile* file);
void Host_CloseFile(HostReadFile* file);
enum class HostKind { None, File, Directory, Other };
HostKind Host_PlaceKind(const HostPlace& place);
// Attribute bits: read-only 1 (not writable), hidden 2 (a name starting with "."), directory 16.
int Host_PlaceAttributes(const HostPlace& place);
bool Host_DeletePlaceFile(const HostPlace& place);
// True when a whole-file write of the place can succeed as far as paths go: every existing
// folder on the way is a real folder (no link below a root) and the place is no folder.
bool Host_PlaceWritable(const HostPlace& place);
bool Host_RenamePlace(const HostPlace& from, const HostPlace& to);
// Makes the folder and its missing parents; true when it exists afterwards.
bool Host_MakeFolders(const HostPlace& place);
// Removes a folder with everything in it, never following links (a link is removed, not
// entered). The root itself is never removed.
bool Host_DeleteTree(const HostPlace& place);
struct HostDirEntry {
  std::string name;
  int attributes = 0;
};
// The entries of the folder whose names match the mask (fnmatch; "*.*" matches every name).
bool Host_ListFolder(const HostPlace& folder, const std::string& mask, std::vector<HostDirEntry>* out);
// Test hook: while >= 0, whole-file writes fail after that many bytes (a full disk).
void Host_SetWriteFault(int64_t failAfterBytes);
// The process's current directory ("" when it cannot be read).
std::string Host_CurrentDirectory();
// The machine's identifier from /etc/machine-id (else /var/lib/dbus/machine-id); "" when neither.
std::string Host_MachineId();
// Bytes from the system's random source; false when it cannot give them.
bool Host_RandomBytes(void* out, size_t size);
