// Texture pages from the archive: the TXTR pages (decoded on first use), the TPAG page
// entries (kept beside the archive data, their page numbers patched to page ids), the registry of live entries that texture values are checked against, and the
// textured-quad routines that draw an entry's image.
#pragma once
#include <cstdint>

class CBitmap32;

// Eleven 16-bit fields, as in the archive (22 bytes).
struct TexturePageEntry {
  int16_t sourceX, sourceY, sourceWidth, sourceHeight;
  int16_t targetX, targetY, targetWidth, targetHeight;
  int16_t boundWidth, boundHeight;
  int16_t page;
};
static_assert(sizeof(TexturePageEntry) == 22);

// Chunk loaders (body, size, archive start): TPAG, in the pre-scan, only notes where the
// chunk lies; TXTR checks and copies its records, then patches each entry's page number
// when it has made the pages.
bool GR_Texture_LoadTpag(const uint8_t* body, uint32_t size, const uint8_t* archive);
bool LoadTexturePages(const uint8_t* body, uint32_t size, const uint8_t* archive);
// The archive image goes away: its pages and entries are forgotten.
void GR_Texture_ReleaseArchivePages(bool unloading);

// From encoded data in the archive (null: a 1 x 1 page without a record).
int GR_Texture_CreateFromChunk(const uint8_t* data, uint32_t size, uint32_t flags);
// A page of white pixels whose alpha is the 8-bit map (font glyph pages); -1 on failure.
int GR_Texture_CreateFromAlphaMap(int width, int height, const uint8_t* alpha);
// A page of a CPU bitmap's pixels; -1 for none or an invalid bitmap.
int GR_Texture_CreateFromBitmap(const CBitmap32* bitmap);
int GR_Texture_TxtrCount();
// Page id of a TXTR index, -1 when out of range.
int GR_Texture_TxtrPage(int index);

int GR_TexturePageEntry_Count();
// The eight texture values of a page entry: left, top, right, bottom, x and y offset, width and
// height scale of the trimmed image; [0, 0, 1, 1, 0, 0, 1, 1] without an entry or its page.
// Defined with the texture builtins (Function_Graphics.cpp).
void Graphics_EntryUvs(const TexturePageEntry* entry, double out[8]);
TexturePageEntry* GR_TexturePageEntry_Get(int index);
// Index of the TPAG record that lies at this archive offset (assets name their frames by
// offset), -1 when no record does; answers from the pre-scan on, before the entries are read.
int GR_TexturePageEntry_IndexAtOffset(uint32_t archiveOffset);
// True only for the address of a live entry: any other value is never followed as one.
bool GR_TexturePageEntry_IsLive(const void* address);
// Entries made at run time (sprites made by scripts) join and leave the registry here.
void GR_TexturePageEntry_Register(TexturePageEntry* entry);
void GR_TexturePageEntry_Unregister(TexturePageEntry* entry);

bool GR_Texture_DrawPageEntrySimple(TexturePageEntry* e, float x, float y);
bool GR_Texture_DrawPageEntry(TexturePageEntry* e, float ox, float oy, float x, float y, float xs, float ys,
                              float angle, int32_t colour, float alpha);
bool GR_Texture_DrawPageEntryPart(TexturePageEntry* e, float left, float top, float w, float h, float x, float y,
                                  float xs, float ys, float angle, int32_t colour, float alpha);
bool GR_Texture_DrawPageEntryGeneral(TexturePageEntry* e, float left, float top, float w, float h, float x, float y,
                                     float xs, float ys, float angle, int32_t c1, int32_t c2, int32_t c3, int32_t c4,
                                     float alpha);
bool GR_Texture_DrawPageEntryPos(TexturePageEntry* e, float x1, float y1, float x2, float y2, float x3, float y3,
                                 float x4, float y4, int32_t colour, float alpha);
bool GR_Texture_DrawPageEntryTiled(TexturePageEntry* e, float ox, float oy, float x, float y, float xs, float ys,
                                   bool across, bool down, float rl, float rt, float rw, float rh, int32_t colour,
                                   float alpha);
