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

struct ArchiveStatus {
  bool ok = true;
  int exitCode = 0;      // what the process should end with when !ok
  std::string message;
};

// The compiled game's name references, laid out as the compiled code has them.
struct ArchiveNameRef {
  const char* name;
  int32_t id;
  int32_t reserved;
};
struct ArchiveCodeEntry {
  const char* name;
  void* function;
  ArchiveNameRef* ref;
};
struct ArchiveDescriptorView {
  int32_t globalCount = 0;
  int32_t instanceCount = 0;
  int32_t codeCount = 0;
  ArchiveNameRef** variableRefs = nullptr;  // null-terminated
  ArchiveNameRef** functionRefs = nullptr;  // null-terminated
  ArchiveCodeEntry* codeTable = nullptr;    // codeCount entries
};

// What the loader needs from the code and variable tables and the rest of the runner.
// The runner installs the real functions; tests install fakes. A null hook that a step
// needs fails that step with a message saying so.
struct ArchiveLinkServices {
  int (*functionFind)(const char* name) = nullptr;                       // id, or -1
  int (*variableGlobalRegister)(const char* name, int kind) = nullptr;   // id, or negative
  int (*variableGlobalFindOrAdd)(const char* name) = nullptr;
  void (*variableInitNameTables)(int globalCount, int instanceCount, int maxLocals) = nullptr;
  void (*variableAddName)(const char* name, int id) = nullptr;
  // Stores a name at a position of the instance-variable name table and variable-name list.
  void (*variableSetInstanceName)(int position, const char* name) = nullptr;
  // Appends a global of the compiled game to the global name list (the save walks it).
  void (*variableGlobalAddToList)(const char* name, int id) = nullptr;
  void (*registerBuiltins)() = nullptr;           // called when the pre-scan meets the header
  void (*resetAssetTables)() = nullptr;           // start of the chunk pass
  void (*makeGlobalObject)(int slots) = nullptr;  // after the variable tables are sized
  void (*afterChunks)() = nullptr;                // fallback textures, shaders
  const ArchiveDescriptorView* descriptor = nullptr;  // null: no compiled game to link
  // true: the CODE chunk is not consulted. false: its entries are read and checked, and the
  // code object of an index without a compiled function runs its bytecode (the runner).
  bool compiledCode = true;
  // Takes the archive's bytecode entries (g_Archive.bytecode; called after the pre-scan and
  // again after the chunk pass, when local names are known); null leaves them unused.
  void (*installBytecode)() = nullptr;
  // Checks one code buffer before it may run: empty when good, else the reason with the
  // offset of the bad instruction.
  std::string (*checkBytecode)(const uint32_t* words, uint32_t size, int32_t stringCount) = nullptr;
  void (*log)(ArchiveConsole console, const char* text) = nullptr;  // null: debug/output to stderr
};
void Archive_SetLinkServices(const ArchiveLinkServices& services);
const ArchiveLinkServices& Archive_GetLinkServices();

// Header chunk fields.
struct GameHeader {
  bool present = false;
  uint8_t debugDisable = 0;
  uint8_t version = 0;
  std::string configName = "Default";
  std::string gameName;
  std::string displayName;
  uint32_t nextInstanceId = 0, nextTileId = 0;
  uint32_t gameId = 0;
  uint8_t identity[16] = {};
  uint32_t major = 0;
  uint32_t windowWidth = 0, windowHeight = 0, windowFlags = 0;
  uint64_t featureMask = ~0ull;
  bool steam = false;
  bool runnerInterfaceBit = false;
  bool newReferenceLayout = false;  // v >= 15
  bool secondGeneration = false;    // major >= 2
};

// One CODE entry as read (both layouts); words point into the image.
struct ArchiveBytecode {
  uint32_t entryOffset = 0;
  const char* name = nullptr;
  const uint32_t* words = nullptr;  // null when the entry has no words
  uint32_t size = 0;                // bytes
  int32_t locals = 0;
  int32_t args = 0;                 // low 13 bits of the argument word
  int32_t flags = 0;                // its top 3 bits
};
// FUNC's code-locals list: local names of a code by local index.
struct ArchiveCodeLocals {
  const char* codeName = nullptr;
  std::vector<std::pair<uint32_t, const char*>> locals;
};

// The loaded archive and what the pass kept of it.
struct LoadedArchive {
  std::vector<uint8_t> image;  // patched in place; pointers into it stay valid for the run
  std::string path;
  GameHeader header;
  uint32_t stringCount = 0, stringListOffset = 0;
  bool hasCode = false;
  uint32_t codeCount = 0, codeListOffset = 0;
  uint32_t variChunkOffset = 0, variWords = 0;
  std::vector<uint32_t> globalInit;  // GLOB
  std::vector<uint32_t> endOfGame;   // QDEN
  std::vector<std::string> features; // FEAT
  const uint8_t* texturePages = nullptr;
  uint32_t texturePagesSize = 0;
  std::vector<uint32_t> roomOrder;
  bool hasGameSpeed = false;
  float gameSpeed = 0.0f;
  std::vector<uint32_t> debugWords;  // unused: kept for the debug companion file
  std::vector<ArchiveBytecode> bytecode;     // CODE entries by code index
  std::vector<ArchiveCodeLocals> codeLocals; // FUNC's code-locals list
  uint32_t maxLocals = 0;                    // VARI head

};
extern LoadedArchive g_Archive;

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
