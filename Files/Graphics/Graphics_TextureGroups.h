// Texture groups from the archive's TGIN chunk (pages in the archive, or in external page
// files read on demand and unloadable) and the texture load manager: requests for one page or
// a whole group, served at once or one step per frame from TextureLoadManager_Update.
#pragma once
#include <cstdint>
#include <vector>

struct TextureGroupInfo {
  const char* name = nullptr;
  const char* directory = nullptr;
  const char* extension = nullptr;
  int32_t loadType = 0;  // 0 pages in the archive, 1 external page files
  uint8_t loaded = 0, fetched = 0, failed = 0;
  uint8_t reported = 0;  // a page that could not load has been reported: once per group
  std::vector<int32_t> pages;  // TXTR indices until remapped, then page ids
  std::vector<int32_t> sprites, fonts, tilesets;
};

// TGIN (pre-scan: read before TXTR makes the pages).
bool TextureGroup_LoadChunk(const uint8_t* body, uint32_t size, const uint8_t* archive);
void TextureGroup_RemapTextureIds();
void TextureGroup_MarkEngineGroups();
void TextureGroup_FreeAll();
int TextureGroup_Count();
TextureGroupInfo* TextureGroup_Get(int index);
TextureGroupInfo* TextureGroup_Find(const char* name, int* indexOut = nullptr);
int TextureGroup_FindByTexture(int pageId);
void TextureGroup_UpdateStatus(int group);

// Group status: -1 invalid, 0 unloaded, 1 loading, 2 loaded, 3 fetched.
int TextureLoadManager_GetGroupStatus(int group);
bool TextureLoadManager_LoadGroup(int group, bool prefetch, bool queue);
bool TextureLoadManager_UnloadGroup(int group);
// A page or group request made by GR_Texture_EnsureLoaded; true when it was served at once.
bool TextureLoadManager_RequestPage(int page, bool prefetch, bool queue);
bool TextureLoadManager_RequestGroup(int group, bool prefetch, bool queue);
bool TextureLoadManager_HasPageRequest(int page);
bool TextureLoadManager_HasGroupRequest(int group);
void TextureLoadManager_CancelTextureLoad(int page, bool alsoGroups);
void TextureLoadManager_CancelGroupLoad(int group, bool alsoPages);
void TextureLoadManager_Update();
void TextureLoadManager_Reset();

struct TextureLoadSettings {
  bool implicit = true;      // pages load on first use
  bool debug = false;
  bool asynchronous = true;  // requests without the synchronous flag are queued
  int32_t loadingSprite = -1;
};
TextureLoadSettings& TextureLoadManager_Settings();
// The page of a sprite's first frame (-1 none); the sprite area installs it.
extern int (*g_TextureLoadingSpritePage)(int sprite);
// The fallback image's page (-1 until the embedded images provide one).
extern int (*g_TextureFallbackPage)();
