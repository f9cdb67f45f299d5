// The loaded archive: its image and what the pre-scan and chunk pass kept of it (g_Archive),
// and the services the pass and the compiled game's link are given. Reading, the pass and
// the link themselves are the loader's (Run_Load.h, which defines these).
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "Files/Archive/Archive_ChunkLoader.h"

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
  // The code table the archive's code indices run, as the link matched the entries by name
  // (count entries, valid until the next load); null: the module's own order.
  void (*linkCodeTable)(const ArchiveCodeEntry* table, int count) = nullptr;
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
