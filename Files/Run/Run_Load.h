// The game archive: locating and reading it, the pre-scan, the chunk pass that hands each
// chunk to the subsystem that owns it, the reference chunks (FUNC, VARI) patched in place,
// and the link of the compiled game's names.
//
// Every step returns an ArchiveStatus instead of ending the process: the caller prints the
// message and exits with exitCode when ok is false. Every offset, count and length read
// from the archive is checked against the image; a bad one fails the step with a message
// naming the chunk, the field and the offset.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "Files/Archive/Archive_ChunkLoader.h"
#include "Files/Archive/Archive_Loaded.h"

struct ArchiveStatus {
  bool ok = true;
  int exitCode = 0;      // what the process should end with when !ok
  std::string message;
};

// The loaded archive (g_Archive) and the link services: Archive_Loaded.h.

// Locates and reads the archive at path (empty: none given). headless: no prompt. The game
// options and runner options start again from their defaults.
ArchiveStatus RunnerLoadGame(const std::string& path, bool headless);
// Takes over an image already in memory (tests, benchmarks, the fuzzer). The language table
// of the previous image is dropped.
void Archive_SetImage(std::vector<uint8_t> image, const std::string& path);
// archive and size must be g_Archive.image (RunnerLoadGame or Archive_SetImage put it there);
// another block fails the step.
ArchiveStatus PreScanChunks(uint8_t* archive, uint32_t size);
ArchiveStatus ProcessChunks(uint8_t* archive, uint32_t size);
// "LoadGameData()" then ProcessChunks over g_Archive.
ArchiveStatus LoadGameData();
ArchiveStatus LoadGeneralInfo(const uint8_t* header, uint32_t size);
ArchiveStatus LoadFunctionRefs(const uint8_t* body, uint32_t size, uint8_t* archive);
ArchiveStatus LoadVariableRefs(const uint8_t* body, uint32_t size, uint8_t* archive);
// Forgets the image and everything kept from it, and the game's folder and save-area prefix.
void UnloadGameData();

// The debug companion file (the archive path with ".kvdebug" for its extension): read whole
// when present; a malformed one is reported and ignored. RunnerLoadGame calls it.
ArchiveStatus Archive_LoadDebugCompanion(const std::string& path);
// Forgets the debug companion file read before.
void Archive_DropDebugCompanion();
// Debug words of a code index (first the word count), or null when the companion file is
// absent, either index is out of range, the offset is 0 or the block lies outside the file.
const uint32_t* GetCodeEntryData(int codeIndex);
// The code text offset of the companion's SCPT table for a code index, 0 when none.
uint32_t Archive_DebugCodeTextOffset(int codeIndex);
// The companion file's text at an offset (the byte after its length word), null when the
// offset, the length or the terminator lies outside the file.
const char* Archive_DebugText(uint32_t offset);
