// The engine's file handle: the whole file is loaded at open into a grow buffer, read,
// written and seeked there, and written back whole into the save area at close.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

class IBuffer;
struct RValue;

struct LoadSaveFile {
  std::unique_ptr<IBuffer> buffer;   // position = file position, used size = what a close writes
  bool textMode = false;
  bool hasName = false;
  std::string name;                  // the path a close writes (handles opened for writing)
  bool write = false;
  int64_t loadedSize = 0;            // bytes loaded at open; a read-write close keeps at least these
  ~LoadSaveFile();
};

// Mode letters: r reads, w writes (empty), a reads and writes at the end, + writes, t skips a
// UTF-8 byte-order mark. Null when the mode only reads and neither area has the file.
LoadSaveFile* LoadSave_FOpen(const char* name, const char* mode);
// A read handle over the bytes, never written (file_text_open_from_string).
LoadSaveFile* LoadSave_FOpenMemory(const void* bytes, size_t size);
// Writes the file of a write handle; false when that write failed (the earlier file is then
// untouched). Frees the handle.
bool LoadSave_FClose(LoadSaveFile* file);
int64_t LoadSave_FRead(void* dst, int64_t elementSize, int64_t count, LoadSaveFile* file);
int64_t LoadSave_FWrite(const void* src, int64_t elementSize, int64_t count, LoadSaveFile* file);
int64_t LoadSave_FSeek(LoadSaveFile* file, int32_t offset, int origin);
int64_t LoadSave_FTell(LoadSaveFile* file);
int64_t LoadSave_FSize(LoadSaveFile* file);
bool LoadSave_FEof(LoadSaveFile* file);
bool LoadSave_FEoln(LoadSaveFile* file);
// The byte at the position (0..255); 0xFF at or past the end. The position moves on by one.
int LoadSave_FGetC(LoadSaveFile* file);
// Writes the text with each lone LF turned into CR LF; the bytes written.
int64_t LoadSave_FPutText(LoadSaveFile* file, const char* text);
// Skips white space and reads a number; 0 when there is none.
double LoadSave_FReadReal(LoadSaveFile* file);

// Called on a job worker with the whole file (a memory-manager block of size + 1 bytes, the
// last 0, owned by the callback) or null, its size and the caller's value.
using LoadSaveReadCallback = void (*)(uint8_t* block, int32_t size, uint64_t user);
// Resolves the bundle path now and reads the file on a job worker. False for a null name or
// callback, or without job workers.
bool LoadSave_ReadBundleFileAsync(const char* name, LoadSaveReadCallback callback, uint64_t user);
