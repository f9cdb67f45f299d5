// TrueType fonts through FreeType: library start, font_add, the glyph cache and SDF state.
#include "Files/Font/Font_FreeType.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MODULE_H

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Base/Error.h"
#include "Files/Font/Font_Kept.h"
#include "Files/Font/Font_Main.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/WinMetro/StateManagerM.h"
#include "Files/Graphics_API/WinMetro/TexturesM.h"
#include "Files/Graphics_API/WinMetro/VertexBuilderM.h"
#include "Files/Support/Builtins/Support_Builtins.h"
#include "Host/System/Host_FontFolder.h"
#include "Host/System/Host_Files.h"

namespace {
// Opens TrueType faces over file bytes in memory, builds their glyph tables, renders glyphs on
// demand into a cache texture and switches distance-field drawing on and off. FontFT_Start has to
// run before a font is loaded. LoadTrueType leaves the cache without cells; RenderGlyph learns the
// cell size from the glyphs it meets, grows the texture through FitTexture and lays out the cells
// with Rebuild. Cells form a list in which a newly rendered glyph takes the tail and moves it to
// the head. The spread setting belongs to the library and is therefore shared by the fonts.
FT_Library s_library = nullptr;
int32_t s_defaultSpread = 8;   // also the spread FreeType's "bsdf" module is set to
int s_sdfShader = -1;
// True between a begin that set the shader and its end; it also keeps a second begin from
// overwriting the saved filters.
bool s_sdfOn = false;
int32_t s_savedFilters[2] = {0, 0};
bool s_addEnableAa = true;
int32_t s_cacheTextureSize = 1024;
// Transparent but white, so filtering at a glyph's edge blends alpha without darkening the colour.
constexpr uint32_t kClear = 0x00FFFFFFu;

// Rounds 26.6 fixed point up to whole pixels: 64 gives 1, 65 gives 2 and -65 gives -1.
int32_t Ceil26(FT_Pos v) { return static_cast<int32_t>((v + 63) >> 6); }

// The glyph table of the last face loaded, as loading made it. A font_add of the same bytes at
// the same size and range (the same face added twice, say once for distance fields) takes a
// copy instead of loading every glyph of the face again.
struct LoadedTable {
  // Weak, so this table does not keep a font file in memory. Once the last font using the bytes is
  // gone, the lock yields null and nothing matches.
  std::weak_ptr<const std::vector<uint8_t>> bytes;
  FT_F26Dot6 charSize = 0;
  int first = 0, last = 0;
  int visited = 0;
  std::vector<uint32_t> offsets;   // each record's start in records, and the end
  std::vector<uint8_t> records;    // the sorted glyph records with their kerning pairs
};
LoadedTable s_loaded;

// The kerning pairs sit directly behind the glyph in the same block, so a record's size depends on
// its pair count.
size_t RecordBytes(const FontGlyph* g) { return sizeof(FontGlyph) + sizeof(FontKerningPair) * g->pairCount; }

bool ReadFontFile(const std::string& name, std::vector<uint8_t>* out) {
  // The name is tried as a readable file first, then as a system font, then as a system font with
  // .ttf added.
  std::string path = Support_ResolveReadableFile(name.c_str());
  if (path.empty()) path = Host_FindSystemFont(name);
  // The platform's path buffer holds 2,048 bytes; longer names are not found.
  if (path.empty() && name.size() + 4 < 2048) path = Host_FindSystemFont(name + ".ttf");
  return !path.empty() && Host_ReadWholeFile(path, *out, nullptr);
}

FontGlyph* NewGlyph(uint16_t code, const std::vector<FontKerningPair>& pairs) {
  // One zeroed block for glyph and pairs, which lets LoadTrueType save and copy a record as plain
  // bytes.
  auto* g = static_cast<FontGlyph*>(std::calloc(1, sizeof(FontGlyph) + sizeof(FontKerningPair) * pairs.size()));
  g->ch = code;
  g->pairCount = static_cast<int16_t>(pairs.size());
  if (!pairs.empty()) std::memcpy(g->Pairs(), pairs.data(), sizeof(FontKerningPair) * pairs.size());
  return g;
}

// The cache texture: a surface texture with a CPU copy, cleared to transparent white. The clear
// is written to the copy only in the rows the cells drawn so far use.
bool MakeCacheTexture(GlyphCache* c, int size) {
  const int id = GR_Texture_CreateSurface(size, size, false, 0, 6);
  TexturePage* p = GR_Texture_Get(id, false, false, false, true);
  // Glyphs are written through the CPU copy, so a texture without one is given back. The cache's
  // fields are still untouched at this point.
  if (!p || !p->texture || !p->texture->cpuCopy) {
    if (id >= 0) GR_Texture_Free(id);
    return false;
  }
  c->textureId = id;
  c->texture = p->texture;
  // The drawing code compares this count to notice that its sheet is out of date.
  ++c->textureChanges;
  // Read back from the texture, so cells are laid out over its actual size.
  c->textureWidth = p->texture->width;
  c->textureHeight = p->texture->height;
  GR_D3D_FillTexture(p->texture, kClear);
  return true;
}

void ClearRect(GlyphCache* c, int x, int y, int w, int h) {
  const int l = std::max(x, 0), t = std::max(y, 0);
  const int r = std::min(x + w, c->textureWidth), b = std::min(y + h, c->textureHeight);
  // The rows asked for are those about to be written, yet the pointer is indexed from row 0 of the
  // copy.
  auto* px = reinterpret_cast<uint32_t*>(GR_D3D_TextureRows(c->texture, t, b));
  for (int row = t; row < b; ++row) std::fill(px + static_cast<size_t>(row) * c->textureWidth + l, px + static_cast<size_t>(row) * c->textureWidth + r, kClear);
}

uint8_t BitmapAlpha(const FT_Bitmap& b, const uint8_t* row, unsigned x) {
  switch (b.pixel_mode) {
    // The leftmost pixel is the highest bit: x = 10 reads byte 1 with mask 0x20.
    case FT_PIXEL_MODE_MONO: return (row[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
    // Two-bit and four-bit levels are stretched to the full range: 3 * 85 and 15 * 17 both give
    // 255.
    case FT_PIXEL_MODE_GRAY2: return static_cast<uint8_t>(((row[x >> 2] >> (6 - 2 * (x & 3))) & 3) * 85);
    case FT_PIXEL_MODE_GRAY4: return static_cast<uint8_t>(((row[x >> 1] >> (4 - 4 * (x & 1))) & 15) * 17);
    default: return row[x];
  }
}

// A cell grown past the texture doubles the texture (up to the device limit); false when even
// that cannot hold one cell.
bool FitTexture(GlyphCache* c) {
  // A cell needs its margins on both sides. If that comes to 300 on a 256 texture and the limit
  // allows it, the size doubles once to 512.
  const int needW = c->cellWidth + 2 * c->marginX, needH = c->cellHeight + 2 * c->marginY;
  if (needW <= c->textureWidth && needH <= c->textureHeight) return true;
  int size = std::max(c->textureWidth, c->textureHeight);
  const int limit = GR_D3D_GetMaxTextureSize();
  while ((size < needW || size < needH) && size * 2 <= limit) size *= 2;
  if (size < needW || size < needH) return false;
  // Quads already batched refer to the old texture and must be drawn before it is freed.
  VertexBuilder_Flush();
  const int oldId = c->textureId;
  const int oldW = c->textureWidth, oldH = c->textureHeight;
  D3DTexture* oldTex = c->texture;
  // The new texture is made before the old one is released, so on failure the cache goes back to
  // the old one with its cells intact.
  if (!MakeCacheTexture(c, size)) {
    c->textureId = oldId;
    c->texture = oldTex;
    c->textureWidth = oldW;
    c->textureHeight = oldH;
    return false;
  }
  GR_Texture_Free(oldId);
  // The font's own texture id has to follow, or drawing would look up the freed page. The existing
  // cells still describe the old layout until the caller runs Rebuild.
  c->owner->texture = c->textureId;
  return true;
}
}  // namespace

// ---- the glyph cache --------------------------------------------------------------------------
void GlyphCache::Clear() {
  // Deletes the cells without touching the glyphs that were placed in them; Rebuild detaches those
  // first.
  FontKept_NoteEdit();
  for (GlyphCacheCell* cell = head; cell;) {
    GlyphCacheCell* next = cell->next;
    delete cell;
    cell = next;
  }
  head = tail = nullptr;
  cellCount = 0;
}

void GlyphCache::Rebuild() {
  FontKept_NoteEdit();
  // Batched quads may still sample the present cells, so they are drawn before the layout changes.
  VertexBuilder_Flush();
  for (GlyphCacheCell* cell = head; cell; cell = cell->next) {
    if (!cell->glyph) continue;
    // Position -1, -1 marks the glyph as not on the texture, and clearing its slot keeps the owner
    // from reaching a deleted cell.
    cell->glyph->x = cell->glyph->y = -1;
    if (owner && owner->cells && cell->slot >= 0) owner->cells[cell->slot] = nullptr;
    cell->glyph = nullptr;
  }
  Clear();
  // A freshly loaded font has cell size -1 and ends here with an empty list.
  if (cellWidth <= 0 || cellHeight <= 0 || !texture) return;
  const int stepX = cellWidth + 2 * marginX, stepY = cellHeight + 2 * marginY;
  if (stepX > textureWidth || stepY > textureHeight) return;   // not even one cell: nothing drawn
  // Whole steps only: 20 x 24 cells with margins of 2 step by 24 x 28, so a 256 x 256 texture
  // holds 10 columns and 9 rows, 90 cells.
  const int count = std::max(1, (textureHeight / stepY) * (textureWidth / stepX));
  int x = marginX, y = marginY;
  for (int i = 0; i < count; ++i) {
    auto* cell = new GlyphCacheCell();
    cell->x = x;
    cell->y = y;
    cell->prev = tail;
    if (tail) tail->next = cell;
    else head = cell;
    tail = cell;
    x += stepX;
    // A cell's right margin stays on the texture: a glyph quad's border texel past the edge
    // would sample the glyph's own last column again.
    if (x + cellWidth + marginX > textureWidth) {
      x = marginX;
      y += stepY;
    }
  }
  cellCount = count;
}

// Places one glyph in the cache and gives its cell, or null when there is no cell to use or the
// glyph fits no texture. A glyph that FreeType cannot load still takes a cell, which stays clear.
GlyphCacheCell* GlyphCache::RenderGlyph(FontGlyph* glyph, int32_t slotIndex, int32_t frame, bool antialiased) {
  FontKept_NoteEdit();
  FT_GlyphSlot gs = face->glyph;
  bool ok = FT_Load_Char(face, glyph->ch, FT_LOAD_DEFAULT) == 0 &&
            FT_Render_Glyph(gs, antialiased ? FT_RENDER_MODE_NORMAL : FT_RENDER_MODE_MONO) == 0;
  // Works from the bitmap just rendered, which is why the spread is set on the "bsdf" module.
  if (ok && sdf) FT_Render_Glyph(gs, FT_RENDER_MODE_SDF);
  int top = 0;
  if (ok) {
    // Empty rows between the ascender line and the bitmap. An ascender of 704 and a bearing of 512
    // leave 192, so 3 pixels. A glyph rising above the ascender would give a negative value and
    // starts at row 0 instead.
    top = std::max(0, Ceil26(ascender - gs->metrics.horiBearingY));
    const int needW = static_cast<int>(gs->bitmap.width), needH = top + static_cast<int>(gs->bitmap.rows);
    if (cellWidth < needW || cellHeight < needH) {
      const int oldW = cellWidth, oldH = cellHeight;
      // Cells only grow, so they suit the largest glyph met so far. Growing discards every placed
      // glyph through Rebuild, and those have to be rendered again.
      cellWidth = std::max(cellWidth, needW);
      cellHeight = std::max(cellHeight, needH);
      if (!FitTexture(this)) {
        // Too large for any texture: the cache keeps its cells, this glyph is not drawn.
        cellWidth = oldW;
        cellHeight = oldH;
        return nullptr;
      }
      Rebuild();
    }
  }
  // The tail is the cell whose turn to be reused has come; the list is empty when not even one
  // cell fitted.
  GlyphCacheCell* cell = tail;
  if (!cell) return nullptr;
  if (cell != head) {   // the tail becomes the head
    tail = cell->prev;
    tail->next = nullptr;
    cell->prev = nullptr;
    cell->next = head;
    head->prev = cell;
    head = cell;
  }
  if (cell->glyph) {
    if (cell->lastUsed == frame) VertexBuilder_Flush();   // this frame's quads may still read it
    cell->glyph->x = cell->glyph->y = -1;
    // The evicted glyph loses its slot, so the owner no longer finds a cell that now holds another
    // character.
    if (owner && owner->cells && cell->slot >= 0) owner->cells[cell->slot] = nullptr;
  }
  cell->glyph = glyph;
  cell->slot = slotIndex;
  glyph->x = static_cast<int16_t>(cell->x);
  glyph->y = static_cast<int16_t>(cell->y);
  // The margins are cleared with the cell, or filtering at the border could pick up the previous
  // glyph.
  ClearRect(this, cell->x - marginX, cell->y - marginY, cellWidth + 2 * marginX, cellHeight + 2 * marginY);
  if (ok) {
    const FT_Bitmap& b = gs->bitmap;
    // The table's metrics are replaced by those of the actual bitmap, which distance-field
    // rendering makes larger than the outline. The height includes the empty rows above, so
    // drawing can start each glyph at the same line top.
    glyph->w = static_cast<int16_t>(b.width);
    glyph->shift = static_cast<int16_t>(Ceil26(gs->metrics.horiAdvance));
    glyph->offset = static_cast<int16_t>(Ceil26(gs->metrics.horiBearingX));
    glyph->h = static_cast<int16_t>(top + static_cast<int>(b.rows));
    const int rows = std::min(static_cast<int>(b.rows), cellHeight - top);
    auto* px = reinterpret_cast<uint32_t*>(GR_D3D_TextureRows(texture, cell->y + top, cell->y + top + rows));
    for (int r = 0; r < rows; ++r) {
      const uint8_t* src = b.buffer + static_cast<ptrdiff_t>(r) * b.pitch;
      // With a negative pitch the bottom row comes first in memory: of 3 rows, r = 0 reads the
      // third one stored.
      if (b.pitch < 0) src = b.buffer + static_cast<ptrdiff_t>(b.rows - 1 - r) * -b.pitch;
      uint32_t* dst = px + static_cast<size_t>(cell->y + top + r) * textureWidth + cell->x;
      // Coverage goes into alpha alone and the colour stays white, leaving the vertex colour to
      // tint the text.
      for (unsigned x = 0; x < b.width; ++x) dst[x] = 0x00FFFFFFu | (static_cast<uint32_t>(BitmapAlpha(b, src, x)) << 24);
    }
  }
  // Covers the margins too, since the clear above changed them in the CPU copy.
  GR_D3D_UpdateTextureRect(texture, cell->x - marginX, cell->y - marginY, cellWidth + 2 * marginX,
                           cellHeight + 2 * marginY);
  cell->lastUsed = frame;
  return cell;
}

// ---- FreeType ---------------------------------------------------------------------------------
void FontFT_Start() {
  // FT_Done_FreeType also destroys the faces opened from the library, so fonts must have closed
  // theirs before a second start.
  if (s_library) FT_Done_FreeType(s_library);
  s_library = nullptr;
  if (FT_Error e = FT_Init_FreeType(&s_library)) {
    DebugConsoleOutput("Error while initialising FreeType %d\n", e);
    s_library = nullptr;
    return;
  }
  // Read so that Font_BeginSdfDraw knows what the module currently uses; on failure the previous
  // value stands.
  FT_Int spread = 0;
  if (FT_Error e = FT_Property_Get(s_library, "bsdf", "spread", &spread)) {
    DebugConsoleOutput("Couldn't get SDF spread value from FreeType %d\n", e);
  } else {
    s_defaultSpread = spread;
  }
}

void FontFT_CloseFace(CFontQd* font) {
  // Without the library the face is already gone. Clearing the pointer makes a second call do
  // nothing.
  if (font->cache.face && s_library) FT_Done_Face(font->cache.face);
  font->cache.face = nullptr;
}

void FontFT_SetSdfShader(int index) { s_sdfShader = index; }
int32_t Font_DefaultSpread() { return s_defaultSpread; }

// The glyph table from the face: every character of the map below 0x10000 with its metrics and
// its kerning pairs in the font's range; gives how many characters the map holds in all.
int CFontQd::LoadGlyphTable(FT_FaceRec_* face, long A) {
  // Characters of the map (and their glyph indices) below 0x10000; visited counts them all.
  std::vector<std::pair<uint32_t, FT_UInt>> chars;
  int visited = 0;
  FT_UInt gi = 0;
  for (FT_ULong c = FT_Get_First_Char(face, &gi); gi != 0; c = FT_Get_Next_Char(face, c, &gi)) {
    ++visited;
    // Glyph codes are stored in 16 bits, so higher characters are counted but get no record.
    if (c < 0x10000) chars.emplace_back(static_cast<uint32_t>(c), gi);
  }
  // One more than the characters, for the space record added at index 0 even if the face has no
  // space of its own.
  glyphCount = static_cast<int32_t>(chars.size()) + 1;
  glyphs = static_cast<FontGlyph**>(std::calloc(glyphCount, sizeof(FontGlyph*)));
  ownsGlyphs = true;
  glyphs[0] = NewGlyph(32, {});
  if (FT_Load_Char(face, 32, FT_LOAD_DEFAULT) == 0) glyphs[0]->shift = static_cast<int16_t>(Ceil26(face->glyph->advance.x));
  const bool kerning = FT_HAS_KERNING(face);
  std::vector<FontKerningPair> pairs;
  pairs.reserve(128);
  for (size_t i = 0; i < chars.size(); ++i) {
    const uint32_t c = chars[i].first;
    const FT_UInt g = chars[i].second;
    FT_Load_Glyph(face, g, FT_LOAD_DEFAULT);
    const FT_Glyph_Metrics m = face->glyph->metrics;
    pairs.clear();
    if (kerning && static_cast<int>(c) >= first && static_cast<int>(c) <= last) {
      // Drawing applies a glyph's pair for the character before it, so the pair holds the
      // kerning of (previous, this).
      for (const auto& [r, rg] : chars) {
        if (static_cast<int>(r) < first || static_cast<int>(r) > last) continue;
        FT_Vector v;
        if (FT_Get_Kerning(face, rg, g, FT_KERNING_DEFAULT, &v) == 0 && v.x != 0)
          pairs.push_back({static_cast<int16_t>(r), static_cast<int16_t>(Ceil26(v.x))});
      }
      std::sort(pairs.begin(), pairs.end(), [](auto& a, auto& b) { return a.other < b.other; });
    }
    FontGlyph* fg = NewGlyph(static_cast<uint16_t>(c), pairs);
    fg->x = fg->y = -1;
    fg->w = static_cast<int16_t>(Ceil26(m.width));
    // From the ascender line down to the glyph's bottom, as RenderGlyph measures it: ascender 704,
    // height 512 and bearing 512 give 704, or 11 pixels.
    fg->h = static_cast<int16_t>(Ceil26(A + m.height - m.horiBearingY));
    fg->shift = static_cast<int16_t>(Ceil26(m.horiAdvance));
    fg->offset = static_cast<int16_t>(Ceil26(m.horiBearingX));
    glyphs[i + 1] = fg;
  }
  // Stable, so the added space record stays ahead of the face's own space, which has the same
  // code.
  std::stable_sort(glyphs, glyphs + glyphCount, [](const FontGlyph* a, const FontGlyph* b) { return a->ch < b->ch; });
  return visited;
}

bool CFontQd::LoadTrueType() {
  FontKept_NoteEdit();
  std::vector<uint8_t> bytes;
  if (!s_library || !ReadFontFile(name, &bytes)) {
    DebugConsoleOutput("FreeType :: unable to find font file %s\n", name.c_str());
    return valid = 0, false;
  }
  // Bytes equal to the last face's are shared with it; the faces only read them.
  std::shared_ptr<const std::vector<uint8_t>> earlier = s_loaded.bytes.lock();
  // Sharing the pointer is also what later lets the table check compare addresses instead of
  // contents. FreeType reads from this memory without copying it, so fileData must outlive the
  // face.
  if (earlier && *earlier == bytes) fileData = std::move(earlier);
  else fileData = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
  // The face reads the bytes where they were read to; an empty file still has an address.
  static const FT_Byte kNoBytes = 0;
  const FT_Byte* base = fileData->empty() ? &kNoBytes : fileData->data();
  const auto length = static_cast<FT_Long>(static_cast<uint32_t>(fileData->size()));
  FT_Face face = nullptr;
  if (FT_Error e = FT_New_Memory_Face(s_library, base, length, 0, &face)) {
    DebugConsoleOutput("FreeType :: error = %08x(%d) :: Unable to open font file %s\n", e, e, name.c_str());
    return valid = 0, false;
  }
  cache.face = face;
  cache.owner = this;
  // Size in 64ths of a point at 96 dpi: size 12 gives 768, which is 16 pixels per em.
  const auto charSize = static_cast<FT_F26Dot6>(size * 64);
  if (FT_Error e = FT_Set_Char_Size(face, 0, charSize, 96, 96)) {
    DebugConsoleOutput("FreeType :: error = %08x(%d) :: Unable to set font pixel size\n", e, e);
    return valid = 0, false;
  }
  if (FT_Error e = FT_Select_Charmap(face, FT_ENCODING_UNICODE)) {
    DebugConsoleOutput("FreeType :: error = %08x(%d) :: Unable to select unicode font character map\n", e, e);
    return valid = 0, false;
  }
  const FT_Pos A = face->size->metrics.ascender;
  cache.ascender = static_cast<int32_t>(A);
  // The range is part of the match because kerning pairs are gathered only for characters inside
  // it.
  const bool same = s_loaded.bytes.lock() == fileData && s_loaded.charSize == charSize && s_loaded.first == first &&
                    s_loaded.last == last;
  int visited = 0;
  if (same) {
    visited = s_loaded.visited;
    glyphCount = static_cast<int32_t>(s_loaded.offsets.size()) - 1;
    glyphs = static_cast<FontGlyph**>(std::calloc(glyphCount, sizeof(FontGlyph*)));
    ownsGlyphs = true;
    for (int i = 0; i < glyphCount; ++i) {
      const size_t n = s_loaded.offsets[i + 1] - s_loaded.offsets[i];
      glyphs[i] = static_cast<FontGlyph*>(std::malloc(n));
      std::memcpy(glyphs[i], s_loaded.records.data() + s_loaded.offsets[i], n);
    }
  } else {
    visited = LoadGlyphTable(face, static_cast<long>(A));
    s_loaded = LoadedTable{};
    // Saved before any glyph is rendered, so copies start with unplaced glyphs and the face's own
    // metrics.
    s_loaded.bytes = fileData;
    s_loaded.charSize = charSize;
    s_loaded.first = first;
    s_loaded.last = last;
    s_loaded.visited = visited;
    s_loaded.offsets.push_back(0);
    for (int i = 0; i < glyphCount; ++i) {
      const auto* g = reinterpret_cast<const uint8_t*>(glyphs[i]);
      s_loaded.records.insert(s_loaded.records.end(), g, g + RecordBytes(glyphs[i]));
      s_loaded.offsets.push_back(static_cast<uint32_t>(s_loaded.records.size()));
    }
  }
  tallest = Ceil26(face->size->metrics.height);
  int S = s_cacheTextureSize;
  // The texture is halved while it would hold more than four cells per character. With 20 x 20
  // cells and 99 characters the bound is 400: 1024 holds 2621, 512 holds 655 and 256 holds 163, so
  // 256 is used.
  const int h0 = Ceil26(face->size->metrics.height) + 4, w0 = Ceil26(face->size->metrics.max_advance) + 4;
  while (S > 1 && static_cast<int64_t>(S) * S / std::max(1, w0 * h0) > 4 * static_cast<int64_t>(visited + 1)) S /= 2;
  if (!MakeCacheTexture(&cache, std::max(S, 1))) {
    Error_Raise("Couldn't initialise glyph cache due to missing texture");
    return valid = 0, false;
  }
  cache.marginX = cache.marginY = 2;
  // Smaller than any bitmap, so the first rendered glyph sets the size and builds the cells.
  cache.cellWidth = cache.cellHeight = -1;
  cache.spreadInUse = sdfSpread;
  cache.sdf = 0;
  // Runs parallel to glyphs; null means the glyph is not in the cache.
  cells = static_cast<GlyphCacheCell**>(std::calloc(glyphCount, sizeof(GlyphCacheCell*)));
  texture = cache.textureId;
  texelInset = 0.0f;
  return true;
}

int Font_AddFromFile(const char* file, float size, bool bold, bool italic, int first, int last) {
  auto* f = new CFontQd();
  f->name = file ? file : "";
  f->size = size;
  f->bold = bold;
  f->italic = italic;
  // The range is cut to 0 to 255, so a request for -5 to 300 becomes 0 to 255.
  f->first = std::max(first, 0);
  f->last = std::min(last, 255);
  f->charset = 0;
  f->antialias = s_addEnableAa ? 3 : 0;
  // The result is not looked at: a font that failed to load is appended as well, with valid set to
  // 0.
  f->LoadTrueType();
  return Font_Append(f);
}

void CFontQd::SetSdfEnabled(bool on) {
  if (!HasGlyphCache()) return;
  sdf = on;
  // Plain and distance-field bitmaps cannot share the cache, so a change of kind empties it.
  if (static_cast<uint8_t>(on) != cache.sdf) {
    cache.sdf = on;
    cache.Rebuild();
  }
}

void CFontQd::SetSdfSpread(int32_t spread) {
  if (!HasGlyphCache()) return;
  sdfSpread = spread;
  if (spread != cache.spreadInUse) {
    cache.spreadInUse = spread;
    // Plain coverage does not depend on the spread, so those cells are kept.
    if (cache.sdf) cache.Rebuild();
  }
}

// Applies to fonts added afterwards, as Font_AddFromFile reads it once for each font.
void Font_SetAddEnableAa(bool on) { s_addEnableAa = on; }
bool Font_GetAddEnableAa() { return s_addEnableAa; }
void Font_SetCacheTextureSize(int32_t size) { s_cacheTextureSize = size; }
int32_t Font_GetCacheTextureSize() { return s_cacheTextureSize; }

// ---- SDF drawing -------------------------------------------------------------------------------
void Font_BeginSdfDraw(CFontQd* font) {
  // The module is touched only when this font's spread differs from the one last set. If setting
  // fails, the remembered value stays and the next draw tries again.
  if (font->HasGlyphCache() && font->sdfSpread != s_defaultSpread && s_library) {
    FT_Int spread = font->sdfSpread;
    if (FT_Property_Set(s_library, "bsdf", "spread", &spread) != 0) {
      DebugConsoleOutput("Could not set spread value of %d for SDF rendering of font %s\n", font->sdfSpread,
                         font->name.empty() ? "unknown" : font->name.c_str());
    } else {
      s_defaultSpread = font->sdfSpread;
    }
  }
  const FontServices& s = Font_Services();
  const bool scriptShader = s.scriptShaderSet && s.scriptShaderSet();
  // A shader set by script takes precedence and keeps its filters. The spread above is set
  // regardless, since rendering glyphs needs it whichever shader draws them.
  if (scriptShader || s_sdfShader < 0 || s_sdfOn || !s.shaderSet) return;
  s.shaderSet(s_sdfShader);
  for (int i = 0; i < 2; ++i) {
    s_savedFilters[i] = RenderStateManager::GetSamplerState(0, i);
    RenderStateManager::SetSamplerState(0, i, 1);
  }
  s_sdfOn = true;
}

void Font_EndSdfDraw() {
  // Does nothing when the begin declined, so callers can pair the two without checking.
  if (!s_sdfOn) return;
  Font_Services().shaderSet(-1);
  for (int i = 0; i < 2; ++i) RenderStateManager::SetSamplerState(0, i, s_savedFilters[i]);
  s_sdfOn = false;
}
