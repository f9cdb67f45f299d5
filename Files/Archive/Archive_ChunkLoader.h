// What a chunk loader needs of the archive: the loader type and its registration, checked
// reads over the loaded image, the header's format version, the consoles, and a way to
// refuse a chunk with its own reason.
#pragma once
#include <cstdint>
#include <string>

// Chunk-loader convention: (body, body size, archive start); false fails the load.
// Loaders check their reads with Archive_InImage / Archive_WordAt / Archive_StringAt.
using ArchiveChunkLoader = bool (*)(const uint8_t* body, uint32_t size, const uint8_t* archive);

enum class ArchivePass { PreScan, Process };

// Owners register their chunk loaders here (e.g. "SPRT" -> Sprite_Load).
// A known tag without a registered loader is skipped with a line on the debug console.
void Archive_RegisterChunkLoader(const char* tag, ArchiveChunkLoader loader, ArchivePass pass = ArchivePass::Process);
void Archive_ClearChunkLoaders();
// The loader registered for a tag word (the four tag bytes, little-endian), or null.
ArchiveChunkLoader Archive_FindChunkLoader(uint32_t tagWord, ArchivePass pass);
// A chunk read only when wanted() says so at the time (audio groups only under the new
// audio system); otherwise the pass skips it silently. Cleared with the loaders.
void Archive_SetChunkCondition(const char* tag, bool (*wanted)());
bool Archive_ChunkWanted(uint32_t tagWord);

// Owners whose tables point into the image, or were worked out from it, let go when it is
// replaced (Archive_SetImage) or dropped (UnloadGameData: unloading is true). Registering a
// hook twice keeps one.
using ArchiveReleaseHook = void (*)(bool unloading);
void Archive_RegisterImageRelease(ArchiveReleaseHook hook);
void Archive_ReleaseImage(bool unloading);

// Bounds checks for chunk loaders over the current image.
bool Archive_InImage(const void* p, uint64_t bytes);
// The little-endian word at archive + offset; false when it lies outside the image.
bool Archive_WordAt(const uint8_t* archive, uint64_t offset, uint32_t* out);
// The text at an archive string offset (the byte after its length word); null for 0 and for
// an offset whose length or terminating zero lies outside the image.
const char* Archive_StringAt(uint32_t offset);
// The header's format version (0 before the header is read).
int Archive_FormatVersion();

// A loader that refuses its chunk for a reason of its own returns Archive_RefuseChunk(why):
// the load then fails with that text instead of the general "its loader refused it".
bool Archive_RefuseChunk(const std::string& why);
// The reason given by the last refusal, cleared by reading it ("" when none).
std::string Archive_TakeRefusal();

enum class ArchiveConsole { Startup, Output, Debug };
// A line on one of the consoles, through the link services' log.
void Archive_Log(ArchiveConsole console, const char* format, ...) __attribute__((format(printf, 2, 3)));
