// The background and tileset table with its BGND loader, and tilemap and tile drawing: quads
// written straight into the vertex batch for the visible cells, or tile by tile for tilesets
// on trimmed page entries.
#include "Files/Room/Room_Tileset.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "Files/Archive/Archive_ChunkLoader.h"
#include "Files/Graphics/Graphics_DrawState.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TexturePages.h"
#include "Files/Graphics_API/WinMetro/VertexBuilderM.h"
#include "Files/Room/Room_Layers.h"

namespace {

// The index into this list is the background's id, and s_names runs parallel to it, so both must
// grow and shrink together. A slot may hold null, which keeps the ids after it unchanged.
std::vector<std::unique_ptr<CBackground>> s_table;
std::vector<std::string> s_names;
TilemapDrawStats s_stats;

// Whole quads only: 2730 quads take 16380 vertices, so no quad is split between two reservations.
constexpr int kQuadsPerReservation = 16384 / 6;   // 2730

// Six 4-byte fields make the 24-byte stride that both VertexBuilder_AllocVerts calls ask for; a
// change in size or order here has to be matched there.
struct Vertex24 {
  float u, v;
  uint32_t colour;
  float x, y, z;
};

bool Refuse(uint32_t index, const char* what, uint64_t at) {
  char text[200];
  std::snprintf(text, sizeof text, "BGND: %s of background %u at offset %llu lies outside the chunk", what, index,
                static_cast<unsigned long long>(at));
  return Archive_RefuseChunk(text);
}

// Where a tileset's texels are and how its tiles step across them.
struct TileUV {
  D3DTexture* texture = nullptr;
  float uStart = 0, vStart = 0, uStride = 0, vStride = 0, uSize = 0, vSize = 0;
  bool fast = false;                   // false: a trimmed entry, drawn tile by tile
  float sw = 1, sh = 1;                // source over bounding size (trimmed entries)
  TexturePageEntry* entry = nullptr;
};

// Turns the tileset's texel layout into texture coordinates. Every tile has a border on both
// sides, so with borderX 2 and tileWidth 16 the stride is 20 and the tile in column 3 starts at
// texel 3 * 20 + 2 = 62. False means there is no texture to draw from, and both callers then draw
// nothing.
bool Prepare(const CBackground* b, TileUV* t) {
  const float bx = static_cast<float>(b->borderX), by = static_cast<float>(b->borderY);
  const float tw = static_cast<float>(b->tileWidth), th = static_cast<float>(b->tileHeight);
  if (!b->entry) {
    if (b->texture < 0 || !GR_Texture_EnsureLoaded(b->texture, false, false, false, true)) return false;
    TexturePage* p = GR_Texture_Get(b->texture, false, false, false, true);
    if (!p || !p->texture) return false;
    const float w = static_cast<float>(b->width > 0 ? b->width : p->imageWidth);
    const float h = static_cast<float>(b->height > 0 ? b->height : p->imageHeight);
    if (w <= 0 || h <= 0) return false;
    // Own textures may be padded: texel coordinates run over the texture's size.
    const float ru = p->rcpWidth, rv = p->rcpHeight;
    *t = TileUV{p->texture, bx * ru, by * rv, (2 * bx + tw) * ru, (2 * by + th) * rv, tw * ru, th * rv, true};
    return true;
  }
  const TexturePageEntry* e = b->entry;
  // The result is not tested here because the check on the page and its texture below decides.
  GR_Texture_EnsureLoaded(e->page, false, false, false, true);
  TexturePage* p = GR_Texture_Get(e->page, false, false, false, true);
  if (!p || !p->texture || e->boundWidth <= 0 || e->boundHeight <= 0) return false;
  // A page may hold the image at another scale than its bounding size: a source width of 512 for a
  // bounding width of 1024 gives 0.5, and a 32-wide tile then covers 16 page texels. Borders and
  // tile sizes are scaled by this, while sourceX and sourceY are page texels already.
  const float sw = static_cast<float>(e->sourceWidth) / e->boundWidth;
  const float sh = static_cast<float>(e->sourceHeight) / e->boundHeight;
  const float ru = p->rcpWidth, rv = p->rcpHeight;
  t->texture = p->texture;
  t->entry = b->entry;
  t->sw = sw;
  t->sh = sh;
  // Only an entry whose target rectangle fills its whole bounding box keeps all tiles at an even
  // stride on the page. With trimmed margins the coordinates computed below would be shifted, so
  // such tiles go through DrawSlow.
  t->fast = e->targetX == 0 && e->targetY == 0 && e->targetWidth == e->boundWidth && e->targetHeight == e->boundHeight;
  t->uStart = e->sourceX * ru + bx * sw * ru;
  t->vStart = e->sourceY * rv + by * sh * rv;
  t->uStride = (2 * bx * sw + tw * sw) * ru;
  t->vStride = (2 * by * sh + th * sh) * rv;
  t->uSize = tw * sw * ru;
  t->vSize = th * sh * rv;
  return true;
}

// Six vertices TL, TR, BL, BL, TR, BR with mirror, flip and a quarter turn clockwise.
void WriteQuad(Vertex24* v, const TileUV& t, uint32_t columns, uint32_t image, uint32_t word, float x0, float y0,
               float x1, float y1, float z, uint32_t colour) {
  // Images are numbered row by row: with 8 columns, image 19 is in column 3 of row 2. The right
  // and bottom edges are taken before the swaps below, which exchange finished edges.
  float l = static_cast<float>(image % columns) * t.uStride + t.uStart, r = l + t.uSize;
  float top = static_cast<float>(image / columns) * t.vStride + t.vStart, bottom = top + t.vSize;
  if (word & kTileMirror) std::swap(l, r);
  if (word & kTileFlip) std::swap(top, bottom);
  float tl[2] = {l, top}, tr[2] = {r, top}, bl[2] = {l, bottom}, br[2] = {r, bottom};
  // The turn comes after mirror and flip and so acts on the already mirrored image. The screen's
  // top left corner takes the bottom left texel, and its top right the top left one. Only texture
  // coordinates move; the quad keeps its cell, so a tile that is not square is stretched to fit.
  if (word & kTileRotate) {
    tl[0] = l, tl[1] = bottom;
    tr[0] = l, tr[1] = top;
    bl[0] = r, bl[1] = bottom;
    br[0] = r, br[1] = top;
  }
  v[0] = Vertex24{tl[0], tl[1], colour, x0, y0, z};
  v[1] = Vertex24{tr[0], tr[1], colour, x1, y0, z};
  v[2] = Vertex24{bl[0], bl[1], colour, x0, y1, z};
  v[3] = v[2];
  v[4] = v[1];
  v[5] = Vertex24{br[0], br[1], colour, x1, y1, z};
}

// A trimmed entry: one tile through the general page-entry draw.
void DrawSlow(const CBackground* b, const TileUV& t, uint32_t image, uint32_t word, float x, float y, int32_t colour,
              float alpha) {
  const float bx = static_cast<float>(b->borderX), by = static_cast<float>(b->borderY);
  const float tw = static_cast<float>(b->tileWidth), th = static_cast<float>(b->tileHeight);
  const uint32_t c = static_cast<uint32_t>(b->columns);
  const float m = (word & kTileMirror) ? 1.0f : 0.0f, f = (word & kTileFlip) ? 1.0f : 0.0f;
  const bool rot = (word & kTileRotate) != 0;
  // The same border and stride layout as in Prepare, but in texels, without the division by the
  // page size.
  const float sx = (2 * bx * t.sw + tw * t.sw) * static_cast<float>(image % c) + bx * t.sw;
  const float sy = (2 * by * t.sh + th * t.sh) * static_cast<float>(image / c) + by * t.sh;
  // Mirror and flip are negative scales here, which make the tile extend backwards from its
  // origin, so the origin moves to bring it back into its cell. Mirrored with width 16, it starts
  // at x + 16 and runs left. Turned clockwise, an unflipped tile lies left of the origin and needs
  // th added to x; a flipped one lies right of it already.
  const float ox = rot ? (1 - f) * th : m * tw, oy = rot ? m * tw : f * th;
  // Dividing the scale by sw and sh undoes the page's scaling, so the tile comes out at tw by th.
  GR_Texture_DrawPageEntryGeneral(t.entry, sx, sy, tw * t.sw, th * t.sh, x + ox, y + oy, (1 - 2 * m) / t.sw,
                                  (1 - 2 * f) / t.sh, rot ? -90.0f * 0.017453292f : 0.0f, colour, colour, colour,
                                  colour, alpha);
}

// Converting a float outside the int32 range is undefined in C++, so the ends are clamped. The
// first test is written negated so that NaN also lands there. As a float, 2147483647 rounds up to
// 2147483648, hence >= in the second.
int32_t Trunc(float f) {
  if (!(f > -2147483648.0f)) return INT32_MIN;
  if (f >= 2147483647.0f) return INT32_MAX;
  return static_cast<int32_t>(f);
}

}  // namespace

// Gives the image to show for a tile at a frame; 0 means draw nothing. The table holds
// framesPerTile entries per tile: with 4 frames, tile 3 at frame 6 reads entry 3 * 4 + 2 = 14. A
// negative frame wraps round, so -1 becomes 3.
uint32_t CBackground::FrameImage(uint32_t index, int64_t frame) const {
  if (index == 0 || framesPerTile <= 0 || index >= static_cast<uint32_t>(std::max(tileCount, 0))) return 0;
  int64_t f = frame % framesPerTile;
  if (f < 0) f += framesPerTile;
  const uint64_t at = static_cast<uint64_t>(index) * static_cast<uint64_t>(framesPerTile) + static_cast<uint64_t>(f);
  return at < frames.size() ? frames[at] : 0;
}

// ---- table -------------------------------------------------------------------------------

bool Background_Load(const uint8_t* body, uint32_t size, const uint8_t* archive) {
  // Offsets stored in the chunk count from the start of the archive, so the limits are put in the
  // same terms and each word read is checked against both.
  const uint64_t begin = static_cast<uint64_t>(body - archive), end = begin + size;
  auto word = [&](uint64_t at, uint32_t* out) { return at >= begin && at + 4 <= end && Archive_WordAt(archive, at, out); };
  uint32_t count = 0;
  // The first test guarantees that size is at least 4, so the subtraction cannot wrap. A refusal
  // here leaves the old table in place; a later one comes after Background_Free, with the records
  // before the bad one already stored.
  if (!word(begin, &count) || count > (size - 4) / 4) return Refuse(0, "slot list", begin);
  Background_Free();
  s_table.resize(count);
  s_names.assign(count, std::string());
  const bool cameraMode = Layer_SystemActive();
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t at = 0;
    // The result needs no test, as the count check has shown that the whole slot list lies inside
    // the chunk.
    word(begin + 4 + 4ull * i, &at);
    if (at == 0) continue;
    uint32_t w[16] = {};
    for (int k = 0; k < 6; ++k)
      if (!word(at + 4ull * k, &w[k])) return Refuse(i, "record", at);
    auto b = std::make_unique<CBackground>();
    const char* name = w[0] ? Archive_StringAt(w[0]) : nullptr;
    s_names[i] = name ? name : "";
    b->transparent = w[1] != 0;
    b->smooth = w[2] != 0;
    b->preload = w[3] != 0;
    b->entryOffset = w[4];
    // The ten further words are read only for this form of record; for others they may lie beyond
    // the chunk or belong to something else.
    if (cameraMode && w[5] >= 2) {
      for (int k = 6; k < 16; ++k)
        if (!word(at + 4ull * k, &w[k])) return Refuse(i, "tileset fields", at + 4ull * k);
      b->tileWidth = static_cast<int32_t>(w[6]);
      b->tileHeight = static_cast<int32_t>(w[7]);
      b->borderX = static_cast<int32_t>(w[8]);
      b->borderY = static_cast<int32_t>(w[9]);
      b->columns = static_cast<int32_t>(w[10]);
      b->framesPerTile = static_cast<int32_t>(w[11]);
      b->tileCount = static_cast<int32_t>(w[12]);
      b->frameLength = static_cast<int64_t>(static_cast<uint64_t>(w[14]) | (static_cast<uint64_t>(w[15]) << 32));
      if (b->tileCount > 0 && b->framesPerTile > 0) {
        const uint64_t n = static_cast<uint64_t>(b->tileCount) * static_cast<uint64_t>(b->framesPerTile);
        const uint64_t table = at + 64ull;
        // The limit on n is tested first and keeps 4 * n small. The table follows the 16 words of
        // the record: 100 tiles of 4 frames take 1600 bytes from at + 64.
        if (n > (1ull << 26) || table + 4 * n > end || table < begin) return Refuse(i, "tile frame table", table);
        b->frames.resize(n);
        std::memcpy(b->frames.data(), archive + table, 4 * n);
      }
    }
    s_table[i] = std::move(b);
  }
  // Without page entries there is nothing to resolve offsets against, and Background_InitTextures
  // has to be called once they exist.
  if (GR_TexturePageEntry_Count() > 0) Background_InitTextures();
  return true;
}

// Turns stored offsets into entry pointers and takes the size from the bounding box. Backgrounds
// with offset 0 are passed over and keep their own texture and size.
bool Background_InitTextures() {
  for (auto& b : s_table) {
    if (!b || b->entryOffset == 0) continue;
    b->entry = GR_TexturePageEntry_Get(GR_TexturePageEntry_IndexAtOffset(b->entryOffset));
    b->width = b->entry ? b->entry->boundWidth : 0;
    b->height = b->entry ? b->entry->boundHeight : 0;
  }
  return true;
}

// Destroys the backgrounds as well, so pointers from Background_Get do not outlive this call or a
// reload.
void Background_Free() {
  for (auto& b : s_table)
    if (b && b->texture >= 0 && b->entryOffset == 0) b->texture = -1;   // the page belongs to its maker
  s_table.clear();
  s_names.clear();
}

CBackground* Background_Get(int index) {
  return index >= 0 && static_cast<size_t>(index) < s_table.size() ? s_table[static_cast<size_t>(index)].get() : nullptr;
}
bool Background_IsValid(int index) { return Background_Get(index) != nullptr; }
int Background_Count() { return static_cast<int>(s_table.size()); }

int Background_Find(const char* name) {
  if (!name) return -1;
  // Empty slots have an empty name, so the null test keeps a search for "" from finding them.
  // Among equal names the lowest index wins.
  for (size_t i = 0; i < s_table.size(); ++i)
    if (s_table[i] && s_names[i] == name) return static_cast<int>(i);
  return -1;
}

// The text belongs to s_names; a reload or Background_Add may invalidate the pointer.
const char* Background_GetName(int index) { return Background_Get(index) ? s_names[static_cast<size_t>(index)].c_str() : "<undefined>"; }

// The table takes ownership of the pointer and will delete it.
int Background_Add(const char* name, CBackground* background) {
  s_table.emplace_back(background);
  s_names.emplace_back(name ? name : "");
  return static_cast<int>(s_table.size()) - 1;
}

// ---- drawing -----------------------------------------------------------------------------

const TilemapDrawStats& Tilemap_LastDrawStats() { return s_stats; }

void Tilemap_Draw(const TileRect& visible, const CLayer* layer, const CLayerTilemapElement* map, float x, float y,
                  float depth) {
  // Reset before any return, so a call that draws nothing does not report the previous call's
  // numbers.
  s_stats = TilemapDrawStats{};
  if (!map) return;
  const CBackground* b = Background_Get(map->tileset);
  if (!b || b->tileWidth <= 0 || b->tileHeight <= 0 || b->columns <= 0 || map->width <= 0 || map->height <= 0) return;
  // The loops below index cells without a check and rely on this one; the product is taken in 64
  // bits so that it cannot overflow.
  if (static_cast<int64_t>(map->tiles.size()) < int64_t{map->width} * map->height) return;
  TileUV t;
  if (!Prepare(b, &t)) return;
  // With a layer, the position comes from map and layer and the depth from the current draw depth;
  // the x, y and depth arguments count only without one.
  const float originX = layer ? map->x + layer->x : x;
  const float originY = layer ? map->y + layer->y : y;
  const float z = layer ? GR_CurrentDepth : depth;
  const uint32_t mask = map->mask & g_LayerTileMask;
  const int64_t frame = static_cast<int64_t>(map->frame);
  const uint32_t columns = static_cast<uint32_t>(b->columns);
  const float tw = static_cast<float>(b->tileWidth), th = static_cast<float>(b->tileHeight);
  // This path goes over the whole map and ignores the visible rectangle.
  if (!t.fast) {
    for (int32_t row = 0; row < map->height; ++row)
      for (int32_t col = 0; col < map->width; ++col) {
        const uint32_t word = map->tiles[static_cast<size_t>(row) * map->width + col] & mask;
        const uint32_t image = b->FrameImage(word & kTileIndexMask, frame);
        if (image == 0) continue;
        DrawSlow(b, t, image, word, col * tw + originX, row * th + originY, -1, 1.0f);
        ++s_stats.drawn;
      }
    s_stats.visited = int64_t{map->width} * map->height;
    return;
  }
  const int32_t ox = Trunc(originX), oy = Trunc(originY);
  // The end gets one extra tile so that a partly visible last one is included. With the origin at
  // 0, tiles 16 wide and a view from 100 to 200, c0 is 6 and c1 is 216 / 16 = 13, so columns 6 to
  // 12 are drawn, the last covering 192 to 208.
  const int32_t c0 = std::max(0, Trunc((visible.left - ox) / tw));
  const int32_t c1 = std::min(map->width, Trunc((visible.right - ox + tw) / tw));
  const int32_t r0 = std::max(0, Trunc((visible.top - oy) / th));
  const int32_t r1 = std::min(map->height, Trunc((visible.bottom - oy + th) / th));
  s_stats.firstColumn = c0;
  s_stats.endColumn = c1;
  s_stats.firstRow = r0;
  s_stats.endRow = r1;
  if (r0 >= r1 || c0 >= c1) return;
  // Cells still to come, the current one included. It falls for empty cells too and so bounds the
  // quads that can still be needed.
  int64_t remaining = int64_t{r1 - r0} * (c1 - c0);
  Vertex24* out = nullptr;
  int64_t room = 0;
  for (int32_t row = r0; row < r1; ++row) {
    const uint32_t* cells = &map->tiles[static_cast<size_t>(row) * map->width];
    const float y0 = row * th + originY;
    for (int32_t col = c0; col < c1; ++col, --remaining) {
      ++s_stats.visited;
      const uint32_t word = cells[col] & mask;
      const uint32_t index = word & kTileIndexMask;
      if (index == 0) continue;
      const uint32_t image = b->FrameImage(index, frame);
      if (image == 0) continue;
      // Vertices are reserved only when a cell has something to draw. A full window of 6000 cells
      // takes 2730, 2730 and then 540 quads.
      if (room == 0) {
        room = std::min<int64_t>(remaining, kQuadsPerReservation);
        out = static_cast<Vertex24*>(VertexBuilder_AllocVerts(PR_TriangleList, t.texture, 24, static_cast<int>(room * 6)));
        VertexBuilder_MarkTileQuads();
      }
      const float x0 = col * tw + originX;
      WriteQuad(out, t, columns, image, word, x0, y0, x0 + tw, y0 + th, z, 0xFFFFFFFFu);
      out += 6;
      --room;
      ++s_stats.drawn;
    }
  }
  // Empty cells leave part of the last reservation unwritten, and that part must not stay in the
  // batch. With 40 quads reserved and 25 written, 90 vertices go back.
  if (room > 0) VertexBuilder_ReturnVerts(static_cast<int>(room * 6));
}

// The rectangle only has to be present; the tile is not clipped or skipped by it.
void Tileset_DrawTile(const TileRect* visible, int tileset, uint32_t word, int64_t frame, float x, float y, float depth) {
  const CBackground* b = Background_Get(tileset);
  if (!visible || !b || b->tileWidth <= 0 || b->tileHeight <= 0 || b->columns <= 0) return;
  TileUV t;
  if (!Prepare(b, &t)) return;
  const uint32_t colour = GR_Draw_GetColour();
  if (t.fast) {
    const uint32_t image = b->FrameImage(word & kTileIndexMask, frame);
    if (image == 0) return;
    auto* v = static_cast<Vertex24*>(VertexBuilder_AllocVerts(PR_TriangleList, t.texture, 24, 6));
    WriteQuad(v, t, static_cast<uint32_t>(b->columns), image, word, x, y, x + b->tileWidth, y + b->tileHeight, depth,
              colour);
    return;
  }
  word &= g_LayerTileMask;
  const uint32_t image = b->FrameImage(word & kTileIndexMask, frame);
  if (image == 0) return;
  // The general draw takes colour and alpha separately, so the top byte is removed here.
  DrawSlow(b, t, image, word, x, y, static_cast<int32_t>(colour & 0xFFFFFF), GR_Draw_GetAlpha());
}
