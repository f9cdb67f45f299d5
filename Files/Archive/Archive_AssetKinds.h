// The asset kinds of an archive and lookups of assets by name over every kind. Each kind's
// owner registers its table once it exists; the asset area of the builtin library keeps
// them (Function_Resource.cpp).
#pragma once

enum AssetType : int {
  kAssetObject = 0, kAssetSprite = 1, kAssetSound = 2, kAssetRoom = 3, kAssetBackground = 4, kAssetPath = 5,
  kAssetScript = 6, kAssetFont = 7, kAssetTimeline = 8, kAssetTileset = 9, kAssetShader = 10, kAssetSequence = 11,
  kAssetAnimCurve = 12, kAssetParticleSystem = 13,
};

// What an asset kind's owner offers the lookups. Kinds without an owner find nothing.
struct AssetKindLookup {
  int (*find)(const char* name) = nullptr;          // index (scripts: id) or -1
  bool (*exists)(int index) = nullptr;
  const char* (*name)(int index) = nullptr;
};
// Owners register their kind once their table exists (backgrounds and tilesets share 4).
void Asset_RegisterKind(int type, const AssetKindLookup& lookup);
// The first asset named `name`, kinds tried in their fixed order; -1 with *type untouched.
int Asset_FindByName(const char* name, int* type);
// Name of asset `index` of `type`; null when that kind has no such asset.
const char* Asset_GetName(int index, int type);
