// The EMBI table, lookups by name and the fallback image of loading pages.
#include "Files/Graphics/Graphics_EmbeddedImages.h"

#include <cstring>
#include <vector>

#include "Files/Archive/Archive_ChunkLoader.h"
#include "Files/Graphics/Graphics_TextureGroups.h"
#include "Files/Graphics/Graphics_TexturePages.h"

namespace {
std::vector<EmbeddedImage> s_images;
std::vector<uint32_t> s_entryOffsets;  // TPAG record offsets, linked once the pages exist
const EmbeddedImage* s_fallback = nullptr;

uint32_t Word(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
int FallbackPage() { return s_fallback && s_fallback->entry ? s_fallback->entry->page : -1; }
}  // namespace

// Entries are found among the TPAG records by their archive offset once the pages are made, so
// an EMBI entry is always a live entry of the page table (never an unchecked address).
bool GR_EmbeddedImage_LoadChunk(const uint8_t* body, uint32_t size, const uint8_t* archive) {
  s_images.clear();
  s_fallback = nullptr;
  if (size < 8) return Archive_RefuseChunk("EMBI is shorter than its header");
  if (Word(body) != 1) return Archive_RefuseChunk("EMBI version is not 1");
  const uint32_t count = Word(body + 4);
  if (count > (size - 8) / 8) return Archive_RefuseChunk("EMBI count runs past the chunk");
  std::vector<EmbeddedImage> images(count);
  std::vector<uint32_t> offsets(count, 0);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t nameOff = Word(body + 8 + 8 * i), entryOff = Word(body + 12 + 8 * i);
    if (nameOff != 0) {
      const char* name = reinterpret_cast<const char*>(archive + nameOff);
      size_t n = 0;
      while (Archive_InImage(name + n, 1) && name[n]) ++n;
      if (!Archive_InImage(name + n, 1)) return Archive_RefuseChunk("EMBI name lies outside the archive");
      images[i].name = name;
    }
    offsets[i] = entryOff;
  }
  s_images = std::move(images);
  s_entryOffsets = std::move(offsets);
  GR_EmbeddedImage_LinkEntries();
  return true;
}

void GR_EmbeddedImage_LinkEntries() {
  for (size_t i = 0; i < s_images.size(); ++i) {
    const int index = s_entryOffsets[i] ? GR_TexturePageEntry_IndexAtOffset(s_entryOffsets[i]) : -1;
    s_images[i].entry = index >= 0 ? GR_TexturePageEntry_Get(index) : nullptr;
  }
  GR_Texture_FindFallback();
  g_TextureFallbackPage = FallbackPage;
}

const EmbeddedImage* GR_EmbeddedImage_Find(const char* name, bool bySubstring) {
  if (!name) return nullptr;
  for (const EmbeddedImage& e : s_images)
    if (e.name && (bySubstring ? std::strstr(e.name, name) != nullptr : std::strcmp(e.name, name) == 0)) return &e;
  return nullptr;
}

const EmbeddedImage* GR_Texture_FindFallback() {
  s_fallback = GR_EmbeddedImage_Find("fallbacktexture", true);
  return s_fallback;
}

void GR_EmbeddedImage_FreeAll() {
  s_images.clear();
  s_entryOffsets.clear();
  g_TextureFallbackPage = nullptr;
  s_fallback = nullptr;
}
