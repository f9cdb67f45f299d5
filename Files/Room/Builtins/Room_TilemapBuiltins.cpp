// The tilemap builtins (create, find, cells by coordinates or room pixels, resize, clear,
// masks), the tile-word builtins, the immediate tilemap and tile draws, and the tileset
// queries (texture, texture values, name, layout and tile animation).
#include <algorithm>
#include <cmath>
#include <iterator>
#include <string>
#include <utility>

#include "Files/Base/Error.h"
#include "Files/Code/Array.h"
#include "Files/Code/Function_Table.h"
#include "Files/Code/KvObject.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RefString.h"
#include "Files/Code/Script_Object.h"
#include "Files/Draw/Draw_State.h"
#include "Files/Graphics/Graphics_TexturePages.h"
#include "Files/Room/Builtins/Room_LayerBuiltinsCommon.h"
#include "Files/Room/Room_Tileset.h"

using namespace layerbi;

namespace {

using M = CLayerTilemapElement;
constexpr uint32_t kMap = kElementTilemap;

// Tilemap fields sit in the element itself, so the address is never null for a found map. The cast
// relies on the row's kind being kMap.
template <auto F>
void* Tm(CLayerElement* e) {
  return &(static_cast<M*>(e)->*F);
}

// Width and height have getters here but no plain setters. Cell finds a cell from the width and
// the tiles array together, so changing a size must go through F_Resize, which lets the map adjust
// both. The masks use U32, so a mask with all bits set is answered as 4294967295 and not as -1.
constexpr FieldRow kFields[] = {
    {"tilemap_tileset", 2, kMap, -1, true, Field::I32, Tm<&M::tileset>, nullptr, nullptr},
    {"tilemap_x", 2, kMap, -1, true, Field::F32, Tm<&M::x>, nullptr, nullptr},
    {"tilemap_y", 2, kMap, -1, true, Field::F32, Tm<&M::y>, nullptr, nullptr},
    {"tilemap_get_tileset", 1, kMap, -1, false, Field::I32, Tm<&M::tileset>, nullptr, nullptr},
    {"tilemap_get_width", 1, kMap, -1, false, Field::I32, Tm<&M::width>, nullptr, nullptr},
    {"tilemap_get_height", 1, kMap, -1, false, Field::I32, Tm<&M::height>, nullptr, nullptr},
    {"tilemap_get_x", 1, kMap, -1, false, Field::F32, Tm<&M::x>, nullptr, nullptr},
    {"tilemap_get_y", 1, kMap, -1, false, Field::F32, Tm<&M::y>, nullptr, nullptr},
    {"tilemap_set_mask", 2, kMap, -1, true, Field::U32, Tm<&M::mask>, nullptr,
     "tilemap_set_mask() - couldn't find specified tilemap\n"},
    {"tilemap_get_mask", 1, kMap, -1, false, Field::U32, Tm<&M::mask>, nullptr, nullptr},
    {"tilemap_get_frame", 1, kMap, -1, false, Field::F32, Tm<&M::frame>, nullptr,
     "tilemap_get_frame() - couldn't find specified tilemap\n"},
};
constexpr size_t kFieldCount = sizeof kFields / sizeof kFields[0];

// Null for an unknown id and also for an element of another kind, so a non-null answer may be used
// as a tilemap. The lookup also makes the element the room's last-found one.
M* MapArg(RValue* a, int i) { return static_cast<M*>(ElementArg(Target(), a, i, kMap)); }

// The tile number that is left once the map's mask, the global mask and the index mask are
// applied. Range tests use it while the whole word is stored. For example, word 0x105 under a map
// mask without bit 0x100 counts as tile 5 when the other masks keep those bits, and so passes in a
// tileset of 64 tiles.
uint32_t EffectiveIndex(const M* map, uint32_t word) { return word & map->mask & g_LayerTileMask & kTileIndexMask; }

// The cell under a room pixel: the map's origin is its position plus its layer's offset.
// False for a point outside the map. Float arithmetic throughout, as the cell readers use it.
bool PixelToCell(const M* map, const CBackground* tileset, float px, float py, int32_t* cx, int32_t* cy) {
  // The map must have a layer, since its offset is read without a test; PixelTarget refuses a map
  // without one before this is called.
  const float ox = map->x + map->layer->x, oy = map->y + map->layer->y;
  // The product is made in 64 bits before it becomes a float: 16 pixels times 200000000 cells is
  // 3200000000, which does not fit in 32 bits.
  const float w = static_cast<float>(int64_t(tileset->tileWidth) * map->width);
  const float h = static_cast<float>(int64_t(tileset->tileHeight) * map->height);
  const float dx = px - ox, dy = py - oy;
  // The test is written as a negated conjunction so that a NaN coordinate fails it too. The right
  // and bottom edges are outside. A tile size of 0 makes the extent 0, so it also leaves here,
  // before the divisions below.
  if (!(dx >= 0 && dx < w && dy >= 0 && dy < h)) return false;
  *cx = static_cast<int32_t>(std::floor(dx * (1.0f / static_cast<float>(tileset->tileWidth))));
  *cy = static_cast<int32_t>(std::floor(dy * (1.0f / static_cast<float>(tileset->tileHeight))));
  // With the origin at 32 and tiles 16 wide, pixel 75 gives a distance of 43 and 43 / 16 = 2.6875,
  // hence column 2. The product with a rounded reciprocal may land on the next whole number near
  // an edge, which Cell clamps for the readers and the writer.
  return true;
}

// The map and tileset of the pixel accessors, with their reports (trailing: the line feed
// some of their script errors end in).
bool PixelTarget(const char* name, RValue* a, M** map, const CBackground** tileset, const char* trailing = "") {
  *map = MapArg(a, 0);
  // A map without a layer is reported like an unknown one, because PixelToCell needs the layer's
  // offset.
  if (!*map || !(*map)->layer) {
    Console("%s() - couldn't find specified tilemap\n", name);
    return false;
  }
  // An empty grid must stop here: Cell would have no valid range to clamp to and nothing to index.
  if ((*map)->tiles.empty()) {
    Error_Raise("%s() - tilemap element corrupted%s", name, trailing);
    return false;
  }
  *tileset = Background_Get((*map)->tileset);
  // The tileset gives the tile size for the pixel conversion and, for tilemap_set_at_pixel, the
  // tile count.
  if (!*tileset) {
    Error_Raise("%s() - could not find tileset for this map%s", name, trailing);
    return false;
  }
  // Only now are both outputs set and usable without further tests; after a false the tileset may
  // still hold what the caller put there.
  return true;
}

// Needs a map of at least one cell in each direction, because std::clamp is undefined when its
// upper bound is below its lower one. Callers make sure of it by testing tiles.empty() first.
uint32_t& Cell(M* map, int32_t cx, int32_t cy) {
  cx = std::clamp(cx, 0, map->width - 1);
  cy = std::clamp(cy, 0, map->height - 1);
  // Cells are stored row by row: in a map 10 wide, column 3 of row 2 is entry 3 + 2 * 10 = 23. The
  // result is a reference into the vector, so it must not be kept across a resize.
  return map->tiles[static_cast<size_t>(cx) + static_cast<size_t>(cy) * static_cast<size_t>(map->width)];
}

void F_GetId(RValue& r, KvObjectBase*, KvObjectBase*, int argc, RValue* a) {
  SetReal(r, -1);
  if (!Count("layer_tilemap_get_id", argc, 1)) return;
  CLayer* layer = LayerArg(Target(), a, 0);
  // A missing layer is only printed, and the answer stays -1.
  if (!layer) return Console("layer_tilemap_get_id() - specified tilemap not found\n");
  // The first element named as the layer decides; if it is not a tilemap the answer stays -1.
  const CLayerElement* e = NamedAsLayer(layer);
  if (e && e->kind == kMap) SetReal(r, e->id);
}

void F_Exists(RValue& r, KvObjectBase*, KvObjectBase*, int argc, RValue* a) {
  SetReal(r, 0);
  if (!Count("layer_tilemap_exists", argc, 2)) return;
  CLayer* layer = LayerArg(Target(), a, 0);
  if (!layer) return Console("layer_tilemap_exists() - specified tilemap not found\n");
  // Only the given layer is searched, and an element with the id but of another kind answers 0.
  const CLayerElement* e = FirstWithId(layer, Arg_GetInt32(a, 1));
  if (e && e->kind == kMap) SetReal(r, 1);
}

void F_Create(RValue& r, KvObjectBase*, KvObjectBase*, int argc, RValue* a) {
  SetReal(r, -1);
  if (!Count("layer_tilemap_create", argc, 6)) return;
  CRoom* room = Target();
  CLayer* layer = LayerArg(room, a, 0);
  if (!layer) return Error_Raise("layer_tilemap_create() - could not find specified layer in current room\n");
  // Arguments 4 and 5 are counted in cells, not pixels.
  const int32_t w = Arg_GetInt32(a, 4), h = Arg_GetInt32(a, 5);
  // Four bytes a cell: negative sizes and grids past 2 GiB are refused, not allocated.
  if (w < 0 || h < 0 || int64_t(w) * h > (int64_t(1) << 29))
    return Error_Raise("layer_tilemap_create() - tilemap size %d x %d out of range", w, h);
  // The element is taken only after the sizes have passed, so a refused call leaves none behind. A
  // grid of 30000 x 30000 is 900000000 cells, above the limit of 536870912, while 20000 x 20000 is
  // accepted.
  auto* map = static_cast<M*>(Layer_TakeElement(kMap));
  // The tileset is stored without looking it up. An index that finds none shows only later, when a
  // builtin needs the tile size or count.
  map->tileset = Arg_GetInt32(a, 3);
  map->x = Arg_GetFloat(a, 1);
  map->y = Arg_GetFloat(a, 2);
  map->width = w;
  map->height = h;
  // Each cell starts as word 0. A width or height of 0 is accepted and gives an empty array, the
  // case the other builtins test with tiles.empty().
  map->tiles.assign(static_cast<size_t>(int64_t(w) * h), 0u);
  // Added last, because AddElement also makes the run-time part in the running room and the grid
  // should be complete by then.
  SetReal(r, AddElement(room, layer, map));
}

void F_Destroy(RValue& r, KvObjectBase*, KvObjectBase*, int argc, RValue* a) {
  SetReal(r, -1);
  if (!Count("layer_tilemap_destroy", argc, 1)) return;
  // The kind is not tested, so the id of another element is destroyed as well. The result is -1 in
  // every case.
  if (CRoom* room = Target()) Layer_DestroyElement(room, Arg_GetInt32(a, 0), true, false);
}

void F_Set(RValue& r, KvObjectBase*, KvObjectBase*, int argc, RValue* a) {
  // Unlike most setters here this answers a bool, which turns true only after the cell was
  // written.
  RValue_SetBool(&r, false);
  if (!CountMessage("tilemap_set() - wrong number of arguments\n", argc, 4)) return;
  M* map = MapArg(a, 0);
  if (!map) return Console("tilemap_set() - couldn't find specified tilemap\n");
  // An empty map is printed here, while tilemap_get raises an error for the same state.
  if (map->tiles.empty()) return Console("tilemap_set() - tilemap is 0 by 0, not setting anything\n");
  const int32_t cx = Arg_GetInt32(a, 2), cy = Arg_GetInt32(a, 3);
  // Cell clamps its coordinates, so without this test a write outside the map would land on an
  // edge cell.
  if (cx < 0 || cx >= map->width || cy < 0 || cy >= map->height) return;
  const CBackground* tileset = Background_Get(map->tileset);
  // The tile-word builtins answer signed numbers, so a word with its top bit set arrives negative;
  // the cast brings back the same 32 bits.
  const uint32_t word = static_cast<uint32_t>(Arg_GetInt32(a, 1));
  // With 64 tiles the numbers 0 to 63 pass. Without a tileset there is no count to compare with,
  // and the word is stored untested.
  if (tileset && EffectiveIndex(map, word) >= static_cast<uint32_t>(tileset->tileCount))
    return Console("tilemap_set() - tile index outside tile set size\n");
  // The word goes in whole, including bits that the masks hide at the moment.
  Cell(map, cx, cy) = word;
  RValue_SetBool(&r, true);
}

void F_SetAtPixel(RValue& r, KvObjectBase*, KvObjectBase*, int argc, RValue* a) {
  RValue_SetBool(&r, false);
  if (!Count("tilemap_set_at_pixel", argc, 4)) return;
  M* map = nullptr;
  const CBackground* tileset = nullptr;
  // The line feed ends only the raised errors; the console message has its own.
  if (!PixelTarget("tilemap_set_at_pixel", a, &map, &tileset, "\n")) return;
  int32_t cx = 0, cy = 0;
  // A pixel outside the map is no error: nothing is printed and the answer stays false.
  if (!PixelToCell(map, tileset, Arg_GetFloat(a, 2), Arg_GetFloat(a, 3), &cx, &cy)) return;
  const uint32_t word = static_cast<uint32_t>(Arg_GetInt32(a, 1));
  // PixelTarget has already found the tileset, so unlike in tilemap_set this test needs no null
  // check.
  if (EffectiveIndex(map, word) >= static_cast<uint32_t>(tileset->tileCount))
    return Console("tilemap_set_at_pixel() - tile index outside tile set count\n");
  Cell(map, cx, cy) = word;
  RValue_SetBool(&r, true);
}

void F_Get(RValue& r, KvObjectBase*, KvObjectBase*, int argc, RValue* a) {
  SetReal(r, -1);
  if (!Count("tilemap_get", argc, 3)) return;
  M* map = MapArg(a, 0);
  if (!map) return Console("tilemap_get() - couldn't find specified tilemap\n");
  // This comes before the range test, so an empty map raises an error whatever the coordinates
  // are.
  if (map->tiles.empty()) return Error_Raise("tilemap_get() - tilemap element corrupted");
  const int32_t cx = Arg_GetInt32(a, 1), cy = Arg_GetInt32(a, 2);
  // Outside coordinates answer -1 and do not read the nearest edge cell, which the clamp in Cell
  // would otherwise give.
  if (cx < 0 || cx >= map->width || cy < 0 || cy >= map->height) return;
  // The stored word is answered unsigned and without any mask applied. A cell can therefore never
  // read as -1, and -1 keeps its meaning of no cell.
  SetReal(r, Cell(map, cx, cy));
}

void F_GetAtPixel(RValue& r, KvObjectBase*, KvObjectBase*, int argc, RValue* a) {
  SetReal(r, -1);
  if (!Count("tilemap_get_at_pixel", argc, 3)) return;
  M* map = nullptr;
  const CBackground* tileset = nullptr;
  if (!PixelTarget("tilemap_get_at_pixel", a, &map, &tileset)) return;
  int32_t cx = 0, cy = 0;
  // As in tilemap_get the word is unsigned, so -1 can only mean that no cell was read.
  if (PixelToCell(map, tileset, Arg_GetFloat(a, 1), Arg_GetFloat(a, 2), &cx, &cy)) SetReal(r, Cell(map, cx, cy));
}

// Both builtins do the whole pixel conversion; the template argument picks the name used in the
// reports and which of the two coordinates is answered.
template <bool Column>
void F_CellAtPixel(RValue& r, KvObjectBase*, KvObjectBase*, int argc, RValue* a) {
  const char* name = Column ? "tilemap_get_cell_x_at_pixel" : "tilemap_get_cell_y_at_pixel";
  SetReal(r, -1);
  if (!Count(name, argc, 3)) return;
  M* map = nullptr;
  const CBackground* tileset = nullptr;
  if (!PixelTarget(name, a, &map, &tileset)) return;
  int32_t cx = 0, cy = 0;
  // A point outside the map leaves -1, which no cell number can equal.
  if (PixelToCell(map, tileset, Arg_GetFloat(a, 1), Arg_GetFloat(a, 2), &cx, &cy)) SetReal(r, Column ? cx : cy);
}

void F_Clear(RValue& r, KvObjectBase*, KvObjectBase*, int argc, RValue* a) {
  SetReal(r, -1);
  if (!Count("tilemap_clear", argc, 2)) return;
  M* map = MapArg(a, 0);
  // A map without a layer is skipped in silence, like an unknown one.
  if (!map || !map->layer) return;
  if (map->tiles.empty()) return Error_Raise("tilemap_clear() - tilemap element corrupted");
  const uint32_t word = static_cast<uint32_t>(Arg_GetInt32(a, 1));
  // The word is not tested against the tile count as tilemap_set does, and the result stays -1
  // after the fill.
  for (uint32_t& cell : map->tiles) cell = word;
}

template <bool Width>
void F_TileSize(RValue& r, KvObjectBase*, KvObjectBase*, int argc, RValue* a) {
  const char* name = Width ? "tilemap_get_tile_width" : "tilemap_get_tile_height";
  SetReal(r, -1);
  if (!Count(name, argc, 1)) return;
  M* map = MapArg(a, 0);
  if (!map) return;
  // The size belongs to the tileset, so it changes when tilemap_tileset gives the map another one.
  const CBackground* tileset = Background_Get(map->tileset);
  if (!tileset) return Error_Raise("%s() - could not find tileset for this map", name);
  SetReal(r, Width ? tileset->tileWidth : tileset->tileHeight);
}

template <bool Width>
void F_Resize(RValue& r, KvObjectBase*, KvObjectBase*, int argc, RValue* a) {
  const char* name = Width ? "tilemap_set_width" : "tilemap_set_height";
  SetReal(r, -1);
  if (!Count(name, argc, 2)) return;
  M* map = MapArg(a, 0);
  if (!map) return;
  // Held in 64 bits to suit the %lld of the report, which shows the sizes that were asked for.
  const int64_t size = Arg_GetInt32(a, 1);
  // The other dimension is passed on unchanged: tilemap_set_width with 20 on a map of 10 x 8 asks
  // for 20 x 8. A false from Resize is raised as too large.
  if (!map->Resize(Width ? size : map->width, Width ? map->height : size))
    Error_Raise("%s() - a tilemap of %lld x %lld cells is too large", name,
                static_cast<long long>(Width ? size : map->width), static_cast<long long>(Width ? map->height : size));
}

// Copies the draw state's visible area at the time of the call, so each draw builtin takes a new
// one.
TileRect VisibleRect() { return TileRect{g_Draw.visible.left, g_Draw.visible.top, g_Draw.visible.right, g_Draw.visible.bottom}; }

void F_DrawTilemap(RValue& r, KvObjectBase* self, KvObjectBase*, int argc, RValue* a) {
  SetReal(r, -1);
  if (!Count("draw_tilemap", argc, 3)) return;
  M* map = MapArg(a, 0);
  if (!map) return Console("draw_tilemap() - couldn't find specified tilemap\n");
  if (map->tiles.empty()) return Error_Raise("draw_tilemap() - tilemap element corrupted");
  const float x = Arg_GetFloat(a, 1), y = Arg_GetFloat(a, 2);
  // The map is drawn at the x and y of the arguments and not at its own position. The depth is the
  // forced one or the caller's, which is why self is needed here.
  Tilemap_Draw(VisibleRect(), nullptr, map, x, y, ImmediateDepth(self));
}

void F_DrawTile(RValue& r, KvObjectBase* self, KvObjectBase*, int argc, RValue* a) {
  SetReal(r, -1);
  if (!Count("draw_tile", argc, 5)) return;
  // Argument 0 is a tileset index, not a tilemap id, so no element is looked up.
  const int32_t index = Arg_GetInt32(a, 0);
  const CBackground* tileset = Background_Get(index);
  if (!tileset) return Console("draw_tile() - couldn't find specified tilemap\n");
  const uint32_t word = static_cast<uint32_t>(Arg_GetInt32(a, 1));
  // There is no map here, so only the index mask is applied before the range test; the map and
  // global masks play no part.
  if ((word & kTileIndexMask) >= static_cast<uint32_t>(tileset->tileCount))
    return Console("draw_tile() - tile index outside tile set count\n");
  const int32_t frame = Arg_GetInt32(a, 2);
  const float x = Arg_GetFloat(a, 3), y = Arg_GetFloat(a, 4);
  const TileRect visible = VisibleRect();
  // The whole word is passed on, so its flip, mirror and rotate bits reach the draw.
  Tileset_DrawTile(&visible, index, word, frame, x, y, ImmediateDepth(self));
}

void F_SetGlobalMask(RValue& r, KvObjectBase*, KvObjectBase*, int argc, RValue* a) {
  SetReal(r, -1);
  // The mask changes how words are judged in EffectiveIndex, not the words already stored, so
  // setting the old mask again brings the old tile numbers back.
  if (Count("tilemap_set_global_mask", argc, 1)) g_LayerTileMask = Arg_GetUInt32(a, 0);
}
// The count is not tested since no argument is read. The mask is answered unsigned.
void F_GetGlobalMask(RValue& r, KvObjectBase*, KvObjectBase*, int, RValue*) { SetReal(r, g_LayerTileMask); }

// ---- tile words ----------------------------------------------------------------------------

// One tile-word builtin: its name, count message name, argument count and operation.
struct WordRow {
  const char* name;
  // The name used in the count message. For the getters it differs from the registered one:
  // tile_get_flip reports itself as tilemap_tile_get_flip.
  const char* countName;
  int argc;
  // A plain function pointer, which the lambdas below can become because they capture nothing. It
  // reads the arguments untested, so it may run only after the count has passed.
  double (*op)(RValue* a);
};
// Changed words are answered as signed numbers: 0x80000001 becomes -2147483647. Word turns such a
// number back into the same bits.
double AsSigned(uint32_t w) { return static_cast<int32_t>(w); }
uint32_t Word(RValue* a) { return static_cast<uint32_t>(Arg_GetInt32(a, 0)); }
// Anything above 0.5 sets the bit; 0.5 itself, smaller numbers and NaN clear it. The other bits
// are kept.
double WithBit(RValue* a, uint32_t bit) { return AsSigned(Arg_GetFloat(a, 1) > 0.5f ? Word(a) | bit : Word(a) & ~bit); }

// These rows work on numbers alone and touch no map, so a script has to store the result with
// tilemap_set. tile_set_index clears the old index before it puts in the new one, and
// tile_set_empty clears only the index, so flip, mirror and rotate survive both.
constexpr WordRow kWords[] = {
    {"tile_set_empty", "tile_set_empty", 1, [](RValue* a) { return AsSigned(Word(a) & ~kTileIndexMask); }},
    {"tile_set_index", "tile_set_index", 2,
     [](RValue* a) { return AsSigned((Word(a) & ~kTileIndexMask) | static_cast<uint32_t>(Arg_GetInt32(a, 1))); }},
    {"tile_set_flip", "tile_set_flip", 2, [](RValue* a) { return WithBit(a, kTileFlip); }},
    {"tile_set_mirror", "tile_set_mirror", 2, [](RValue* a) { return WithBit(a, kTileMirror); }},
    {"tile_set_rotate", "tile_set_rotate", 2, [](RValue* a) { return WithBit(a, kTileRotate); }},
    {"tile_get_empty", "tilemap_tile_get_empty", 1, [](RValue* a) { return (Word(a) & kTileIndexMask) == 0 ? 1.0 : 0.0; }},
    {"tile_get_index", "tilemap_tile_get_index", 1, [](RValue* a) { return double(Word(a) & kTileIndexMask); }},
    {"tile_get_flip", "tilemap_tile_get_flip", 1, [](RValue* a) { return (Word(a) & kTileFlip) ? 1.0 : 0.0; }},
    {"tile_get_mirror", "tilemap_tile_get_mirror", 1, [](RValue* a) { return (Word(a) & kTileMirror) ? 1.0 : 0.0; }},
    {"tile_get_rotate", "tilemap_tile_get_rotate", 1, [](RValue* a) { return (Word(a) & kTileRotate) ? 1.0 : 0.0; }},
};
// The -1 remains only when the count is wrong; otherwise the operation's value replaces it.
template <size_t I>
void F_Word(RValue& r, KvObjectBase*, KvObjectBase*, int argc, RValue* a) {
  SetReal(r, -1);
  if (Count(kWords[I].countName, argc, kWords[I].argc)) SetReal(r, kWords[I].op(a));
}
template <size_t... I>
void AppendWordRows(std::vector<LayerBuiltinRow>& out, std::index_sequence<I...>) {
  (out.push_back(LayerBuiltinRow{kWords[I].name, &F_Word<I>, kWords[I].argc}), ...);
}

// ---- tilesets ------------------------------------------------------------------------------

const CBackground* TilesetOrRaise(RValue* a) {
  // Null means the error has already been raised, so callers just return.
  const CBackground* b = Background_Get(Arg_GetInt32(a, 0));
  if (!b) Error_Raise("Trying to get texture from non-existing background.");
  return b;
}

void F_TilesetTexture(RValue& r, KvObjectBase*, KvObjectBase*, int argc, RValue* a) {
  // The arguments are read only when the count is right. On either failure the result is left as
  // it was handed in.
  const CBackground* b = Count("tileset_get_texture", argc, 1) ? TilesetOrRaise(a) : nullptr;
  if (!b) return;
  // Both branches answer a pointer value: the texture page entry when there is one, else the
  // texture number carried as a pointer.
  if (b->entry) RValue_SetPtr(&r, b->entry);
  else RValue_SetPtr(&r, reinterpret_cast<void*>(static_cast<intptr_t>(b->texture)));
}

void F_TilesetUvs(RValue& r, KvObjectBase*, KvObjectBase*, int argc, RValue* a) {
  const CBackground* b = Count("tileset_get_uvs", argc, 1) ? TilesetOrRaise(a) : nullptr;
  if (!b) return;
  double uv[8];
  Graphics_EntryUvs(b->entry, uv);
  SetReals(r, std::vector<double>(uv, uv + 8));
}

void F_TilesetName(RValue& r, KvObjectBase*, KvObjectBase*, int argc, RValue* a) {
  if (Count("tileset_get_name", argc, 1)) RValue_SetString(&r, Background_GetName(Arg_GetInt32(a, 0)));
}

// Tiles whose frame row starts non-zero and shows, before its first 0, a tile other than
// itself are animated: their rows up to that 0 are listed under their own numbers.
void AddAnimatedFrames(KvObjectBase* frames, const CBackground* b) {
  const int32_t per = b->framesPerTile;
  // The table must hold a full row for each tile; a shorter one lists no animation at all. The
  // product is made in 64 bits so that it cannot overflow.
  if (per <= 0 || b->frames.size() < static_cast<size_t>(int64_t(per) * b->tileCount)) return;
  for (int32_t tile = 0; tile < b->tileCount; ++tile) {
    const uint32_t* row = &b->frames[static_cast<size_t>(int64_t(tile) * per)];
    // n counts the frames before the first 0. With four frames per tile, row 5 holding 5, 6, 0, 7
    // stops at n = 2 and is listed under "5" as [5, 6]. A row of 5, 5, 5, 5 shows only its own
    // tile and is skipped.
    int32_t n = 0;
    bool other = false;
    while (n < per && row[n] != 0) other |= row[n++] != static_cast<uint32_t>(tile);
    if (n == 0 || !other) continue;
    RefDynamicArrayOfRValue* list = Array_CreateSized(n);
    list->m_Owner = nullptr;
    for (int32_t k = 0; k < n; ++k) RValue_SetReal(&list->m_Array[k], row[k]);
    // A temporary holder for handing the list over; it is released at the end of each turn, before
    // the next tile makes its own.
    RValue v;
    RValue_InitUnset(&v);
    RValue_InitArray(&v, list);
    frames->AddValue(std::to_string(tile).c_str(), &v);
    RValue_FreeAny(&v);
  }
}

void F_TilesetInfo(RValue& r, KvObjectBase*, KvObjectBase*, int argc, RValue* a) {
  // A missing tileset is not raised here as in tileset_get_texture; the result is simply left
  // alone.
  const CBackground* b = Count("tileset_get_info", argc, 1) ? Background_Get(Arg_GetInt32(a, 0)) : nullptr;
  if (!b) return;
  KvObjectBase* info = JS_NewStruct();
  RValue_SetObject(&r, info);
  // The page number of the texture entry when there is one, else the tileset's own texture number.
  const double texture = b->entry ? b->entry->page : b->texture;
  // The stored frame length is divided by 1000 for frame_length_ms, so 33333 is answered as
  // 33.333.
  const std::pair<const char*, double> members[] = {
      {"width", b->width}, {"height", b->height}, {"texture", texture}, {"tile_width", b->tileWidth},
      {"tile_height", b->tileHeight}, {"tile_horizontal_separator", b->borderX},
      {"tile_vertical_separator", b->borderY}, {"tile_columns", b->columns}, {"tile_count", b->tileCount},
      {"frame_count", b->framesPerTile}, {"frame_length_ms", static_cast<double>(b->frameLength) / 1000.0},
  };
  for (const auto& [name, value] : members) info->AddReal(name, value);
  KvObjectBase* frames = JS_NewStruct();
  RValue v;
  RValue_InitUnset(&v);
  RValue_SetObject(&v, frames);
  // The struct is attached while still empty and v is released afterwards. The same object is then
  // filled through the plain pointer, so the lists show up in info.
  info->AddValue("frames", &v);
  RValue_FreeAny(&v);
  AddAnimatedFrames(frames, b);
}

}  // namespace

// Three sources make up the family: the plain field rows, the tile-word rows and the functions
// with logic of their own. The templates are listed once for each of their two arguments, and each
// must be paired with the name it reports.
void Layer_AddTilemapRows(std::vector<LayerBuiltinRow>& out) {
  AppendFieldRows<kFields>(out, std::make_index_sequence<kFieldCount>{});
  AppendWordRows(out, std::make_index_sequence<sizeof kWords / sizeof kWords[0]>{});
  const LayerBuiltinRow rows[] = {
      {"layer_tilemap_get_id", F_GetId, 1}, {"layer_tilemap_exists", F_Exists, 2},
      {"layer_tilemap_create", F_Create, 6}, {"layer_tilemap_destroy", F_Destroy, 1}, {"tilemap_set", F_Set, 4},
      {"tilemap_set_at_pixel", F_SetAtPixel, 4}, {"tilemap_get", F_Get, 3},
      {"tilemap_get_at_pixel", F_GetAtPixel, 3}, {"tilemap_get_cell_x_at_pixel", F_CellAtPixel<true>, 3},
      {"tilemap_get_cell_y_at_pixel", F_CellAtPixel<false>, 3}, {"tilemap_clear", F_Clear, 2},
      {"tilemap_get_tile_width", F_TileSize<true>, 1}, {"tilemap_get_tile_height", F_TileSize<false>, 1},
      {"tilemap_set_width", F_Resize<true>, 2}, {"tilemap_set_height", F_Resize<false>, 2},
      {"draw_tilemap", F_DrawTilemap, 3}, {"draw_tile", F_DrawTile, 5},
      {"tilemap_set_global_mask", F_SetGlobalMask, 1}, {"tilemap_get_global_mask", F_GetGlobalMask, 0},
      {"tileset_get_texture", F_TilesetTexture, 1}, {"tileset_get_uvs", F_TilesetUvs, 1},
      {"tileset_get_name", F_TilesetName, 1}, {"tileset_get_info", F_TilesetInfo, 1},
  };
  out.insert(out.end(), std::begin(rows), std::end(rows));
}
