// Images outside the sprite and font tables: the archive's EMBI chunk (named images on page
// entries, among them the fallback shown while pages load) and the program's built-in image
// block.
#pragma once
#include <cstdint>

struct TexturePageEntry;
struct D3DTexture;

struct EmbeddedImage {
  const char* name = nullptr;
  TexturePageEntry* entry = nullptr;
};

bool GR_EmbeddedImage_LoadChunk(const uint8_t* body, uint32_t size, const uint8_t* archive);
// Points the images at their page entries (after TXTR has made the pages).
void GR_EmbeddedImage_LinkEntries();
// First image whose name contains `name` (bySubstring) or equals it; null for a null name.
const EmbeddedImage* GR_EmbeddedImage_Find(const char* name, bool bySubstring);
// Remembers the first image whose name contains "fallbacktexture" (or none); its page is lent
// to pages still loading.
const EmbeddedImage* GR_Texture_FindFallback();
void GR_EmbeddedImage_FreeAll();
