// TXTR pages and TPAG entries from the archive, the live-entry registry, and the page-entry
// quad routines.
#include "Files/Graphics/Graphics_TexturePages.h"

#include "Files/Graphics/Graphics_Bitmap32.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Files/Archive/Archive_ChunkLoader.h"
#include "Files/Base/Console.h"
#include "Files/Graphics/Graphics_DrawState.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TextureGroups.h"
#include "Files/Graphics_API/WinMetro/Graphics_FrameM.h"
#include "Files/Graphics_API/WinMetro/TexturesM.h"
#include "Files/Graphics_API/WinMetro/VertexBuilderM.h"

namespace {
// TPAG, in chunk order: copies of the archive's records (which may lie at odd offsets), made
// once and never moved, so their addresses stay valid texture values until the archive goes.
std::vector<TexturePageEntry*> s_entries;
// Owns the copies that s_entries and s_live point to. It is sized in one go before any address is
// taken; growing it later would leave those pointers dangling.
std::vector<TexturePageEntry> s_entryStore;
std::unordered_set<const void*> s_live;        // every entry a texture value may name
// An entry is -1 where the archive has no record for that index.
std::vector<int> s_txtrPages;                  // TXTR index -> page id
const uint8_t* s_tpagBody = nullptr;           // seen in the pre-scan, read with TXTR
uint32_t s_tpagSize = 0;
std::unordered_map<uint32_t, int> s_recordAt;  // record offset -> index, built on first ask
const uint8_t* s_recordAtBody = nullptr;

// Two floats, a colour and three floats make 6 * 4 = 24 bytes, the stride passed to
// VertexBuilder_AllocVerts. Changing a field means changing that number too.
struct Vertex24 {
  float u, v;
  uint32_t colour;
  float x, y, z;
};

// Assembled from single bytes, lowest first, so any offset will do: 78 56 34 12 reads as
// 0x12345678.
uint32_t Word(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }

// Hands back what Archive_RefuseChunk returns, so a loader can refuse and leave in one statement.
bool Refuse(const char* chunk, uint32_t index, const char* what) {
  char text[160];
  std::snprintf(text, sizeof text, "%s entry %u: %s lies outside the archive", chunk, index, what);
  return Archive_RefuseChunk(text);
}

// Rotates the offset (px, py) about (cx, cy), with c and s the cosine and sine. For a quarter
// turn, c = 0 and s = 1, the offset (10, 0) becomes (0, -10), which is upwards when y grows
// downwards.
void Turn(float cx, float cy, float px, float py, float c, float s, float* ox, float* oy) {
  *ox = cx + px * c + py * s;
  *oy = cy - px * s + py * c;
}

// Copies the TPAG records beside the archive; every record is checked before any is kept.
bool ReadEntries(const uint8_t* archive) {
  // The old addresses leave s_live before their storage is cleared; otherwise a stale texture
  // value would still pass as live.
  for (TexturePageEntry* e : s_entries) s_live.erase(e);
  s_entries.clear();
  s_entryStore.clear();
  // Without a TPAG chunk there are simply no entries, which is not an error.
  if (!s_tpagBody) return true;
  const uint8_t* body = s_tpagBody;
  if (s_tpagSize < 4) return Archive_RefuseChunk("TPAG is shorter than its count");
  const uint32_t count = Word(body);
  if (count > (s_tpagSize - 4) / 4) return Archive_RefuseChunk("TPAG count runs past the chunk");
  for (uint32_t i = 0; i < count; ++i) {
    if (!Archive_InImage(archive + Word(body + 4 + 4 * i), sizeof(TexturePageEntry))) return Refuse("TPAG", i, "the record");
  }
  // The only allocation of the store; the addresses taken in the loop below depend on it not
  // growing afterwards.
  s_entryStore.assign(count, TexturePageEntry{});
  for (uint32_t i = 0; i < count; ++i) {
    TexturePageEntry* e = &s_entryStore[i];
    std::memcpy(e, archive + Word(body + 4 + 4 * i), sizeof *e);
    s_entries.push_back(e);
    s_live.insert(e);
  }
  return true;
}

// A part of the frame that starts inside the trimmed border starts at the image's edge: the
// position moves along the turned axes, the size shrinks by the trimmed amount and the offset
// into the image is 0. The top edge's x step uses topScale (the two part routines differ).
void ClipToTrim(const TexturePageEntry* e, float left, float top, float angle, float xs, float ys, float topScale,
                float* x, float* y, float* w, float* h, float* offX, float* offY) {
  // The angle is in radians. With no turn, scale 1, targetX 8 and left 3, d is 5: x moves right by
  // 5, w loses 5 and offX is 0. With left 12 nothing is trimmed and offX is 4.
  const float c = std::cos(angle), s = std::sin(angle);
  *offX = left - e->targetX;
  *offY = top - e->targetY;
  if (left < e->targetX) {
    const float d = e->targetX - left;
    *x += d * c * xs;
    *y -= d * s * ys;
    *w -= d;
    *offX = 0;
  }
  if (top < e->targetY) {
    const float d = e->targetY - top;
    *x += d * s * topScale;
    *y += d * c * ys;
    *h -= d;
    *offY = 0;
  }
}

// Drops the top byte, so the caller can put its own alpha there.
uint32_t Low24(int32_t c) { return static_cast<uint32_t>(c) & 0xFFFFFFu; }

// Null for a null entry or when the page lookup gives nothing; the draw routines then return
// false.
TexturePage* EntryPage(const TexturePageEntry* e) { return e ? GR_Texture_Get(e->page, false, false, false, true) : nullptr; }

// Widens an empty target to one pixel. This changes the entry itself, so later calls see the
// repaired size as well.
void RepairTarget(TexturePageEntry* e) {
  if (e->targetWidth == 0) e->targetWidth = 1;
  if (e->targetHeight == 0) e->targetHeight = 1;
}

// The four corners of a w x h rectangle whose top-left is (px, py) relative to (x, y), turned.
void Corners(float x, float y, float px, float py, float w, float h, float angle, float threshold, float xs[4],
             float ys[4]) {
  // The order is top-left, top-right, bottom-right, bottom-left, and callers pair colours with it.
  // A negative w or h mirrors the rectangle.
  const float cx[4] = {px, px + w, px + w, px}, cy[4] = {py, py, py + h, py + h};
  // Nearly straight rectangles skip the rotation and keep exact edges: x 100, px -4 and w 8 give
  // 96 and 104.
  if (std::fabs(angle) < threshold) {
    for (int i = 0; i < 4; ++i) {
      xs[i] = x + cx[i];
      ys[i] = y + cy[i];
    }
    return;
  }
  const float c = std::cos(angle), s = std::sin(angle);
  for (int i = 0; i < 4; ++i) Turn(x, y, cx[i], cy[i], c, s, &xs[i], &ys[i]);
}
}  // namespace

// Yields a page even without data or when the image cannot be used. That page has no texture and a
// size of 1 x 1, so its TXTR index still maps to a page.
int GR_Texture_CreateFromChunk(const uint8_t* data, uint32_t size, uint32_t flags) {
  D3DTexture* t = data ? GR_D3D_CreateTextureFromImage(data, size, nullptr, (flags & 1) != 0) : nullptr;
  if (t) return GR_Texture_AddForD3DTexture(t, t->width, t->height);
  int id = GR_Texture_AllocPage();
  TexturePage* p = GR_Texture_GetLoadedPage(id);
  p->imageWidth = p->imageHeight = p->textureWidth = p->textureHeight = 1;
  p->rcpWidth = p->rcpHeight = 1.0f;
  return id;
}

// Gives -1 for a missing, invalid or empty bitmap.
int GR_Texture_CreateFromBitmap(const CBitmap32* bitmap) {
  if (!bitmap || !bitmap->m_valid || !bitmap->m_pixels) return -1;
  return GR_Texture_CreateFromPixels(bitmap->m_width, bitmap->m_height, bitmap->m_pixels,
                                     static_cast<uint32_t>(bitmap->m_byteSize));
}

// Makes a white image whose opacity comes from the map, which must hold width * height bytes.
// Returns -1 if any step fails.
int GR_Texture_CreateFromAlphaMap(int width, int height, const uint8_t* alpha) {
  if (width < 1 || height < 1 || !alpha) return -1;
  const size_t n = static_cast<size_t>(width) * height;
  std::vector<uint32_t> px(n);
  // An alpha of 0x80 becomes the pixel 0x80FFFFFF.
  for (size_t i = 0; i < n; ++i) px[i] = 0xFFFFFFu | (static_cast<uint32_t>(alpha[i]) << 24);
  D3DTexture* t = GR_D3D_CreateTexture(width, height, 0, 0, 6);
  const int id = GR_Texture_AddForD3DTexture(t, width, height);
  // The page already exists at this point, so a failure in any of these steps has to free it
  // again.
  if (!t || !GR_Texture_Get(id, false, true, true, true) ||
      !Graphics::CopySurface(t, width, height, px.data(), static_cast<uint32_t>(n * 4), 6)) {
    GR_Texture_Free(id);
    return -1;
  }
  return id;
}

bool GR_Texture_LoadTpag(const uint8_t* body, uint32_t size, const uint8_t*) {
  // Only notes where the chunk lies. ReadEntries copies the records when TXTR is loaded, so the
  // body must stay in memory until then.
  s_tpagBody = body;
  s_tpagSize = size;
  return true;
}

// Works in a fixed order: copy the TPAG entries, check all of TXTR, make the pages, then turn the
// TXTR indices held by entries and groups into page ids.
bool LoadTexturePages(const uint8_t* body, uint32_t size, const uint8_t* archive) {
  s_txtrPages.clear();
  if (!ReadEntries(archive)) return false;
  if (size < 4) return Archive_RefuseChunk("TXTR is shorter than its count");
  const uint32_t count = Word(body);
  if (count > (size - 4) / 4) return Archive_RefuseChunk("TXTR count runs past the chunk");
  // Every entry is checked before any page is made, so a refused chunk leaves no pages.
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t off = Word(body + 4 + 4 * i);
    // An offset of 0 means no record: the index keeps -1 in s_txtrPages.
    if (off == 0) continue;
    if (!Archive_InImage(archive + off, 28)) return Refuse("TXTR", i, "the record");
    // The record is seven 32-bit words: flags, mips, data size, width, height, group number and
    // data offset. A data offset of 0 means the archive holds no image for the page.
    const uint32_t dataSize = Word(archive + off + 8), dataOff = Word(archive + off + 24);
    if (dataOff != 0 && !Archive_InImage(archive + dataOff, dataSize)) return Refuse("TXTR", i, "the image data");
  }
  s_txtrPages.assign(count, -1);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t off = Word(body + 4 + 4 * i);
    if (off == 0) continue;
    const uint8_t* e = archive + off;
    const uint32_t flags = Word(e), mips = Word(e + 4), dataSize = Word(e + 8), dataOff = Word(e + 24);
    const int id = GR_Texture_CreateFromChunk(dataOff ? archive + dataOff : nullptr, dataSize, flags);
    s_txtrPages[i] = id;
    TexturePage* p = GR_Texture_GetLoadedPage(id);
    p->txtrIndex = static_cast<int32_t>(i);
    p->groupNumber = static_cast<int32_t>(Word(e + 20));
    p->mipLevels = static_cast<int32_t>(mips);
    if (!p->texture) {
      // A page without a texture takes its size from the record, so texture coordinates can be
      // worked out before its file has been loaded.
      const uint16_t w = static_cast<uint16_t>(Word(e + 12)), h = static_cast<uint16_t>(Word(e + 16));
      p->imageWidth = p->textureWidth = w;
      p->imageHeight = p->textureHeight = h;
      p->rcpWidth = w ? 1.0f / w : 1.0f;
      p->rcpHeight = h ? 1.0f / h : 1.0f;
    } else if (mips != 0) {
      p->texture->flags |= TEX_MipMarked;
      p->texture->mipLimit = mips;
    }
  }
  for (TexturePageEntry* t : s_entries) {
    if (t->page >= 0 && static_cast<uint32_t>(t->page) < count) {
      // Page ids have to fit in 16 bits here; the -1 of a missing page becomes 0xFFFF and is
      // stored as -1 again. ReadEntries makes fresh copies on each load, so an entry is converted
      // once per copy.
      t->page = static_cast<int16_t>(s_txtrPages[t->page] & 0xFFFF);
    } else {
      DebugConsoleOutput("what!!!!\n");
    }
  }
  // Needs s_txtrPages filled. The groups are marked after it because marking looks pages up by id.
  TextureGroup_RemapTextureIds();
  TextureGroup_MarkEngineGroups();
  return true;
}

void GR_Texture_ReleaseArchivePages(bool) {
  for (int id : s_txtrPages) {
    TexturePage* p = GR_Texture_GetLoadedPage(id);
    // Skips ids without a page and pages that no longer carry a TXTR index.
    if (!p || p->txtrIndex < 0) continue;
    p->txtrIndex = -1;  // a run-time page gives its slot up when freed
    GR_Texture_Free(id);
  }
  s_txtrPages.clear();
  // Stops the load requests as well as dropping the groups.
  TextureGroup_FreeAll();
  for (TexturePageEntry* e : s_entries) s_live.erase(e);
  s_entries.clear();
  s_entryStore.clear();
  // Forgetting the chunk also makes GR_TexturePageEntry_IndexAtOffset return -1 until the next
  // pre-scan.
  s_tpagBody = nullptr;
  s_tpagSize = 0;
  s_recordAt.clear();
  s_recordAtBody = nullptr;
}

int GR_Texture_TxtrCount() { return static_cast<int>(s_txtrPages.size()); }
// -1 for an index out of range and for a TXTR entry without a record.
int GR_Texture_TxtrPage(int index) {
  return index >= 0 && index < static_cast<int>(s_txtrPages.size()) ? s_txtrPages[index] : -1;
}

int GR_TexturePageEntry_Count() { return static_cast<int>(s_entries.size()); }
TexturePageEntry* GR_TexturePageEntry_Get(int index) {
  return index >= 0 && index < static_cast<int>(s_entries.size()) ? s_entries[index] : nullptr;
}
// Finds the index of the record at an archive offset. It reads the raw chunk instead of s_entries,
// so it works as soon as the pre-scan has seen TPAG.
int GR_TexturePageEntry_IndexAtOffset(uint32_t archiveOffset) {
  if (!s_tpagBody || s_tpagSize < 4) return -1;
  if (s_recordAtBody != s_tpagBody) {
    s_recordAt.clear();
    // The chunk may not have been checked yet, so its count is limited to what fits: 20 bytes
    // allow at most (20 - 4) / 4 = 4 records. If two records share an offset, emplace keeps the
    // first index.
    const uint32_t count = std::min<uint32_t>(Word(s_tpagBody), (s_tpagSize - 4) / 4);
    for (uint32_t i = 0; i < count; ++i) s_recordAt.emplace(Word(s_tpagBody + 4 + 4 * i), static_cast<int>(i));
    s_recordAtBody = s_tpagBody;
  }
  auto it = s_recordAt.find(archiveOffset);
  return it == s_recordAt.end() ? -1 : it->second;
}
// Compares the address without reading through it, so a stale or made-up value can be tested too.
bool GR_TexturePageEntry_IsLive(const void* address) { return address && s_live.count(address) != 0; }
void GR_TexturePageEntry_Register(TexturePageEntry* entry) { s_live.insert(entry); }
// Has to be called before the entry is freed, or its address would go on counting as live.
void GR_TexturePageEntry_Unregister(TexturePageEntry* entry) { s_live.erase(entry); }

bool GR_Texture_DrawPageEntrySimple(TexturePageEntry* e, float x, float y) {
  TexturePage* p = EntryPage(e);
  if (!p) return false;
  RepairTarget(e);
  uint32_t col[4];
  Colour_QuadCorners(col, -1, GR_Draw_GetAlpha());
  // The trimmed image sits inside the frame: x 100 with targetX 4 and targetWidth 16 covers 104 to
  // 120.
  const float x0 = x + e->targetX, y0 = y + e->targetY, x1 = x0 + e->targetWidth, y1 = y0 + e->targetHeight;
  GR_Texture_EmitQuad(p->texture, x0, y0, x1, y0, x1, y1, x0, y1, e->sourceX * p->rcpWidth, e->sourceY * p->rcpHeight,
                      (e->sourceX + e->sourceWidth) * p->rcpWidth, (e->sourceY + e->sourceHeight) * p->rcpHeight,
                      col[0], col[1], col[2], col[3]);
  return true;
}

bool GR_Texture_DrawPageEntry(TexturePageEntry* e, float ox, float oy, float x, float y, float xs, float ys,
                              float angle, int32_t colour, float alpha) {
  TexturePage* p = EntryPage(e);
  if (!p) return false;
  RepairTarget(e);
  uint32_t col[4];
  Colour_QuadCorners(col, colour, alpha);
  float vx[4], vy[4];
  // The origin is taken off before scaling, so the quad turns and grows about (x, y). With targetX
  // 4, ox 10, xs 2 and targetWidth 20, the left edge lies at -12 and the right edge at 28 from x.
  Corners(x, y, (e->targetX - ox) * xs, (e->targetY - oy) * ys, e->targetWidth * xs, e->targetHeight * ys, angle,
          0.001f, vx, vy);
  GR_Texture_EmitQuad(p->texture, vx[0], vy[0], vx[1], vy[1], vx[2], vy[2], vx[3], vy[3], e->sourceX * p->rcpWidth,
                      e->sourceY * p->rcpHeight, (e->sourceX + e->sourceWidth) * p->rcpWidth,
                      (e->sourceY + e->sourceHeight) * p->rcpHeight, col[0], col[1], col[2], col[3]);
  return true;
}

bool GR_Texture_DrawPageEntryPart(TexturePageEntry* e, float left, float top, float w, float h, float x, float y,
                                  float xs, float ys, float angle, int32_t colour, float alpha) {
  TexturePage* p = EntryPage(e);
  if (!p) return false;
  float offX, offY;
  ClipToTrim(e, left, top, angle, xs, ys, ys, &x, &y, &w, &h, &offX, &offY);
  // Cuts the part at the far edge of the image: targetWidth 20 with offX 15 leaves 5 of a
  // requested 10. A part that starts beyond the edge gives a size of 0 or less.
  w = std::fmin(w, e->targetWidth - offX);
  h = std::fmin(h, e->targetHeight - offY);
  // Nothing visible still counts as handled, hence true. This test also keeps the divisions below
  // from dividing by zero.
  if (w <= 0 || h <= 0 || e->targetWidth == 0 || e->targetHeight == 0) return true;
  // Source pixels per target pixel, for images stored at another size: a source of 32 for a target
  // of 64 gives 0.5, so an offset of 10 lies 5 pixels into the source.
  const float kx = static_cast<float>(e->sourceWidth) / e->targetWidth;
  const float ky = static_cast<float>(e->sourceHeight) / e->targetHeight;
  const float u0 = (e->sourceX + offX * kx) * p->rcpWidth, v0 = (e->sourceY + offY * ky) * p->rcpHeight;
  const float u1 = u0 + w * kx * p->rcpWidth, v1 = v0 + h * ky * p->rcpHeight;
  uint32_t col[4];
  Colour_QuadCorners(col, colour, alpha);
  float vx[4], vy[4];
  Corners(x, y, 0, 0, w * xs, h * ys, angle, 0.001f, vx, vy);
  // Top-left, top-right, bottom-left, top-right, bottom-right, bottom-left.
  auto* v = static_cast<Vertex24*>(VertexBuilder_AllocVerts(PR_TriangleList, p->texture, 24, 6));
  const float z = GR_CurrentDepth;
  v[0] = Vertex24{u0, v0, col[0], vx[0], vy[0], z};
  v[1] = Vertex24{u1, v0, col[1], vx[1], vy[1], z};
  v[2] = Vertex24{u0, v1, col[3], vx[3], vy[3], z};
  // The second triangle reuses two corners of the first, so both share the diagonal exactly.
  v[3] = v[1];
  v[4] = Vertex24{u1, v1, col[2], vx[2], vy[2], z};
  v[5] = v[2];
  return true;
}

bool GR_Texture_DrawPageEntryGeneral(TexturePageEntry* e, float left, float top, float w, float h, float x, float y,
                                     float xs, float ys, float angle, int32_t c1, int32_t c2, int32_t c3, int32_t c4,
                                     float alpha) {
  TexturePage* p = EntryPage(e);
  if (!p) return false;
  float offX, offY, unusedW = w, unusedH = h;
  // Only the moved position and the offsets are used here. The shrunken sizes go to throwaway
  // variables, and the drawn size comes from the line below.
  ClipToTrim(e, left, top, angle, xs, ys, xs, &x, &y, &unusedW, &unusedH, &offX, &offY);
  const float dw = std::fmin(e->targetWidth, w), dh = std::fmin(e->targetHeight, h);
  const uint32_t a = Colour_AlphaByteRound(alpha) << 24;
  // The four corners may differ in colour but share one alpha; the top byte of each colour
  // argument is ignored.
  uint32_t col[4] = {Low24(c1) | a, Low24(c2) | a, Low24(c3) | a, Low24(c4) | a};
  if (GR_GetCornerIdMode()) {
    // Bits 0 and 16 of the colour carry the corner's number: neither, bit 0, bit 16, both. White
    // at the second corner turns from 0xFFFFFF into 0xFEFFFF; the alpha byte is untouched.
    col[0] &= ~0x010001u;
    col[1] = (col[1] & ~0x010001u) | 0x000001u;
    col[2] = (col[2] & ~0x010001u) | 0x010000u;
    col[3] |= 0x010001u;
  }
  float vx[4], vy[4];
  Corners(x, y, 0, 0, dw * xs, dh * ys, angle, 0.0001f, vx, vy);
  GR_Texture_EmitQuad(p->texture, vx[0], vy[0], vx[1], vy[1], vx[2], vy[2], vx[3], vy[3],
                      (e->sourceX + offX) * p->rcpWidth, (e->sourceY + offY) * p->rcpHeight,
                      (e->sourceX + offX + dw) * p->rcpWidth, (e->sourceY + offY + dh) * p->rcpHeight, col[0], col[1],
                      col[2], col[3]);
  return true;
}

// Stretches the whole source rectangle over four free corners, given from the top-left in the
// order top-right, bottom-right, bottom-left. The entry's target fields play no part.
bool GR_Texture_DrawPageEntryPos(TexturePageEntry* e, float x1, float y1, float x2, float y2, float x3, float y3,
                                 float x4, float y4, int32_t colour, float alpha) {
  TexturePage* p = EntryPage(e);
  if (!p) return false;
  uint32_t col[4];
  Colour_QuadCorners(col, colour, alpha);
  GR_Texture_EmitQuad(p->texture, x1, y1, x2, y2, x3, y3, x4, y4, e->sourceX * p->rcpWidth, e->sourceY * p->rcpHeight,
                      (e->sourceX + e->sourceWidth) * p->rcpWidth, (e->sourceY + e->sourceHeight) * p->rcpHeight,
                      col[0], col[1], col[2], col[3]);
  return true;
}

bool GR_Texture_DrawPageEntryTiled(TexturePageEntry* e, float ox, float oy, float x, float y, float xs, float ys,
                                   bool across, bool down, float, float, float, float, int32_t colour, float alpha) {
  // Too small a scale is refused before it is used as a divisor for the tile counts.
  if (std::fabs(xs) < 0.0001f || std::fabs(ys) < 0.0001f) return false;
  // Cameras are not built yet: every view is two-dimensional.
  if (!across && !down) return GR_Texture_DrawPageEntry(e, ox, oy, x, y, xs, ys, 0, colour, alpha);
  TexturePage* p = EntryPage(e);
  if (!p) return false;
  // Tiles are spaced by the untrimmed frame size, so a trimmed border remains as a gap between
  // them.
  const float W = e->boundWidth * std::fabs(xs), H = e->boundHeight * std::fabs(ys);
  // A tile under one pixel would make countless tiles: such a frame draws nothing.
  if (W < 1 || H < 1) return true;
  const GR_Bounds& b = GR_GetViewBounds();
  // The two extra tiles make up for starting outside the view: 640 pixels with W 64 give 703 / 64
  // + 2, cut to 12 columns.
  const int cols = across ? static_cast<int>((b.right - b.left + W - 1) / W + 2) : 1;
  const int rows = down ? static_cast<int>((b.bottom - b.top + H - 1) / H + 2) : 1;
  // Picks a start left of the view that stays in step with x. With b.left 0 and W 64, x 100 starts
  // at 36 - 64 = -28, and x -100 starts at -36 - 64 = -100. Twelve columns from either start cover
  // 640 pixels.
  const float firstX = across ? b.left + std::fmod(x - b.left, W) - W : x;
  const float firstY = down ? b.top + std::fmod(y - b.top, H) - H : y;
  uint32_t col[4];
  Colour_QuadCorners(col, colour, alpha);
  const float u0 = e->sourceX * p->rcpWidth, v0 = e->sourceY * p->rcpHeight;
  const float u1 = (e->sourceX + e->sourceWidth) * p->rcpWidth, v1 = (e->sourceY + e->sourceHeight) * p->rcpHeight;
  const float tw = e->targetWidth * xs, th = e->targetHeight * ys;
  const float z = GR_CurrentDepth;
  // Counts vertices, six per tile, in 64 bits, since small tiles on a large view add up quickly.
  int64_t left = static_cast<int64_t>(cols) * rows * 6, tile = 0;
  while (left > 0) {
    // Splits the work into batches of whole tiles, at most 16384 / 6 * 6 = 16380 vertices or 2730
    // tiles. The total is a multiple of 6, so the loop ends at exactly 0.
    const int n = static_cast<int>(std::min<int64_t>(left, 16384) / 6 * 6);
    auto* v = static_cast<Vertex24*>(VertexBuilder_AllocVerts(PR_TriangleList, p->texture, 24, n));
    for (int k = 0; k < n; k += 6, ++tile) {
      // Tiles run down each column first: with 3 rows, tile 7 is column 2, row 1. The counter
      // carries on across batches, so no tile is repeated.
      const float cx = firstX + static_cast<float>(tile / rows) * W, cy = firstY + static_cast<float>(tile % rows) * H;
      const float x0 = cx + e->targetX * std::fabs(xs), y0 = cy + e->targetY * std::fabs(ys);
      // Bottom-left, top-left, top-right, top-right, bottom-right, bottom-left.
      v[k] = Vertex24{u0, v1, col[0], x0, y0 + th, z};
      v[k + 1] = Vertex24{u0, v0, col[1], x0, y0, z};
      v[k + 2] = Vertex24{u1, v0, col[2], x0 + tw, y0, z};
      v[k + 3] = v[k + 2];
      v[k + 4] = Vertex24{u1, v1, col[3], x0 + tw, y0 + th, z};
      v[k + 5] = v[k];
    }
    left -= n;
  }
  return true;
}
