// Asset tags: every tag text kept once (interned, compared by pointer), one tag list per asset
// keyed by type << 24 | (index & 0xFFFFFF); the TAGS chunk; the tag builtins.
#pragma once
#include <cstdint>
#include <vector>

struct TagList {
  std::vector<const char*> items;   // interned texts in order of addition
};

// The TAGS chunk loader: version 1 only (another version is reported on the output console
// and leaves no tags); offsets outside the archive refuse the chunk.
bool Tags_Load(const uint8_t* body, uint32_t size, const uint8_t* archive);
void Tags_Reset();
// Replaces texts by their interned pointers from the start; unknown ones are skipped unless
// add (then a non-empty text becomes a tag). Returns how many were written.
int Tags_Intern(const char** tags, int n, bool add);
bool Tag_AddAssetTags(int index, int type, const char** tags, int n);
bool Tag_AssetHasTags(int index, int type, const char** tags, int n, bool all);
const TagList* Tag_GetAssetTags(int index, int type);
bool Tag_ClearAssetTags(int index, int type);
bool Tag_RemoveAssetTags(int index, int type, const char** tags, int n);
std::vector<const char*> Tag_GetAssets(const char** tags, int n);
std::vector<int> Tag_GetAssetIds(const char** tags, int type, int n);

// The bodies of the eight tag builtins (their rows stand in the asset area's table).
struct BuiltinBodies;
BuiltinBodies Tag_Bodies();
