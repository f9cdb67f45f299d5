// Backgrounds and tilesets: the BGND table (an image on a texture page plus, for tilesets, the
// tile grid, output borders and the animated tile-frame table) and tilemap and tile drawing.
//
// In a tileset image tile n sits at column n mod columns, row n / columns; each cell is
// (tile width + 2 border x) x (tile height + 2 border y) and the tile starts border x, border y
// into it. Frame table entry [tile x frames per tile + frame] is the tile image shown (0:
// nothing). Tilemap cells are tile words (Room_Layers.h): mirror, flip, then a quarter turn
// clockwise.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct TexturePageEntry;
struct CLayer;
struct CLayerTilemapElement;

struct CBackground {
  int32_t width = 0, height = 0;
  bool transparent = false, smooth = false, preload = false;
  uint32_t entryOffset = 0;                 // TPAG record in the archive (0 none)
  TexturePageEntry* entry = nullptr;        // linked once the texture pages are read
  int32_t texture = -1;                     // a texture of its own (tests, run-time tilesets)
  int32_t tileWidth = 0, tileHeight = 0, borderX = 0, borderY = 0, columns = 0, framesPerTile = 0, tileCount = 0;
  int64_t frameLength = 0;
  std::vector<uint32_t> frames;             // tileCount x framesPerTile entries
  // The image a tile shows at an animation frame; 0 (nothing) for indices past the tile count,
  // a tileset without a frame table, and the frame wrapped into the frames per tile.
  uint32_t FrameImage(uint32_t index, int64_t frame) const;
};

// The BGND chunk loader; every record and frame table is checked against the archive.
bool Background_Load(const uint8_t* body, uint32_t size, const uint8_t* archive);
// Links each record's texture page entry (after TXTR).
bool Background_InitTextures();
void Background_Free();
CBackground* Background_Get(int index);
bool Background_IsValid(int index);
int Background_Find(const char* name);
const char* Background_GetName(int index);
int Background_Count();
// Adds a tileset made in memory (tests, benchmarks); returns its index.
int Background_Add(const char* name, CBackground* background);

struct TileRect {
  float left, top, right, bottom;
};

// Draws a tilemap element: with a layer at element + layer offset and the current draw depth,
// else at (x, y) and the given depth. Only cells inside the visible rectangle are visited
// (tilesets on untrimmed entries or own textures); trimmed entries draw tile by tile.
void Tilemap_Draw(const TileRect& visible, const CLayer* layer, const CLayerTilemapElement* map, float x, float y,
                  float depth);
// One tile word at (x, y): the image for frame mod frames per tile, in the draw colour.
void Tileset_DrawTile(const TileRect* visible, int tileset, uint32_t word, int64_t frame, float x, float y, float depth);
// Cells visited and quads written by the last Tilemap_Draw (tests and the benchmark).
struct TilemapDrawStats {
  int64_t visited = 0, drawn = 0;
  int firstColumn = 0, endColumn = 0, firstRow = 0, endRow = 0;
};
const TilemapDrawStats& Tilemap_LastDrawStats();
