// The chunk-loader registry with chunk conditions and image-release hooks, checked reads over the loaded image, refusals and the consoles.
#include "Files/Archive/Archive_ChunkLoader.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include "Files/Archive/Archive_Loaded.h"

namespace {
// Keeps, per four-byte tag, a loader for each of the two passes and an optional condition, and
// hands them out when the load asks. Loaders check offsets against g_Archive.image through the
// read helpers before following them, and one that gives up leaves its reason in s_refusal for a
// single later read. Release hooks sit in a list of their own, which clearing the loaders leaves
// alone.
std::map<uint32_t, ArchiveChunkLoader> s_preScanLoaders, s_processLoaders;
std::map<uint32_t, bool (*)()> s_conditions;
std::vector<ArchiveReleaseHook> s_releases;
std::string s_refusal;

// The first byte lands lowest, so "SPRT" gives 0x54525053. Four bytes are read without looking for
// a terminator, so the tag must have at least four.
uint32_t TagWord(const char* t) {
  return uint32_t(uint8_t(t[0])) | uint32_t(uint8_t(t[1])) << 8 | uint32_t(uint8_t(t[2])) << 16 |
         uint32_t(uint8_t(t[3])) << 24;
}
}  // namespace

void Archive_RegisterChunkLoader(const char* tag, ArchiveChunkLoader loader, ArchivePass pass) {
  (pass == ArchivePass::PreScan ? s_preScanLoaders : s_processLoaders)[TagWord(tag)] = loader;
}

void Archive_ClearChunkLoaders() {
  s_preScanLoaders.clear();
  s_processLoaders.clear();
  s_conditions.clear();
}

void Archive_SetChunkCondition(const char* tag, bool (*wanted)()) { s_conditions[TagWord(tag)] = wanted; }

bool Archive_ChunkWanted(uint32_t tagWord) {
  auto it = s_conditions.find(tagWord);
  // A tag without a condition, or with a null one, is wanted; otherwise the predicate runs anew on
  // each call.
  return it == s_conditions.end() || !it->second || it->second();
}

void Archive_RegisterImageRelease(ArchiveReleaseHook hook) {
  if (hook && std::find(s_releases.begin(), s_releases.end(), hook) == s_releases.end()) s_releases.push_back(hook);
}

void Archive_ReleaseImage(bool unloading) {
  // Hooks run in registration order. A hook must not register another from here, as growing the
  // vector would invalidate this loop.
  for (ArchiveReleaseHook hook : s_releases) hook(unloading);
}

ArchiveChunkLoader Archive_FindChunkLoader(uint32_t tagWord, ArchivePass pass) {
  const auto& m = pass == ArchivePass::PreScan ? s_preScanLoaders : s_processLoaders;
  auto it = m.find(tagWord);
  return it == m.end() ? nullptr : it->second;
}

bool Archive_InImage(const void* p, uint64_t bytes) {
  const uint8_t* b = g_Archive.image.data();
  const uint8_t* q = static_cast<const uint8_t*>(p);
  if (!b || q < b) return false;
  uint64_t off = static_cast<uint64_t>(q - b);
  // Subtracting instead of adding keeps a huge byte count from wrapping. In a 100-byte image,
  // offset 96 allows 4 bytes but not 5.
  return off <= g_Archive.image.size() && bytes <= g_Archive.image.size() - off;
}

bool Archive_WordAt(const uint8_t* archive, uint64_t offset, uint32_t* out) {
  if (offset > UINT32_MAX || !Archive_InImage(archive + offset, 4)) return false;
  std::memcpy(out, archive + offset, 4);
  return true;
}

const char* Archive_StringAt(uint32_t offset) {
  const std::vector<uint8_t>& img = g_Archive.image;
  if (offset < 4 || offset > img.size()) return nullptr;
  uint32_t len;
  std::memcpy(&len, &img[offset - 4], 4);
  // The sum is made in 64 bits so that a large length cannot wrap. In a 20-byte image, offset 8
  // with length 11 passes only if byte 19 is zero.
  if (uint64_t(offset) + len >= img.size() || img[offset + len] != 0) return nullptr;
  return reinterpret_cast<const char*>(&img[offset]);
}

int Archive_FormatVersion() { return g_Archive.header.version; }

bool Archive_RefuseChunk(const std::string& why) {
  s_refusal = why;
  return false;
}

std::string Archive_TakeRefusal() {
  std::string why;
  why.swap(s_refusal);
  return why;
}

void Archive_Log(ArchiveConsole console, const char* format, ...) {
  // Longer text is cut at 1,023 characters.
  char buf[1024];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  const ArchiveLinkServices& services = Archive_GetLinkServices();
  if (services.log) services.log(console, buf);
  else if (console != ArchiveConsole::Startup) std::fputs(buf, stderr);
}
