// The font record, the font table, the FONT chunk loader and the glyph lookups and measures.
#include "Files/Font/Font_Main.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

#include "Files/Archive/Archive_ChunkLoader.h"
#include "Files/Code/RefString.h"
#include "Files/Font/Font_FreeType.h"
#include "Files/Font/Font_Kept.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TexturePages.h"

namespace {
// s_fonts and s_names run side by side: slot i of one belongs to slot i of the other. A slot may
// be null, for a zero offset in the chunk or a removed font, and it stays in place so that later
// indices keep their meaning.
std::vector<CFontQd*> s_fonts;
std::vector<std::string*> s_names;
FontServices s_services;

// Builds the value byte by byte, so p needs no alignment. The top byte is widened first because
// shifting a value of 128 or more left by 24 would overflow a signed int.
uint32_t Word(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }
float Float(const uint8_t* p) {
  uint32_t w = Word(p);
  float f;
  std::memcpy(&f, &w, 4);
  return f;
}

void ClearTable() {
  for (CFontQd* f : s_fonts) delete f;
  for (std::string* n : s_names) delete n;
  s_fonts.clear();
  s_names.clear();
}

bool Refuse(uint32_t slot, const char* field, uint64_t offset) {
  char text[200];
  std::snprintf(text, sizeof text, "FONT font %u: %s at offset %llu lies outside the archive", slot, field,
                static_cast<unsigned long long>(offset));
  return Archive_RefuseChunk(text);
}

// Checks one record and everything it points at before anything is kept.
bool CheckRecord(uint32_t slot, uint32_t offset, const uint8_t* archive, bool newLayout) {
  // The glyph count is the last word of the head and the glyph offsets follow it. The new layout
  // has three more words before the count: 0x2C + 12 = 0x38, which puts the count at 0x34 instead
  // of 0x28.
  const uint32_t head = newLayout ? 0x38 : 0x2C;
  const uint8_t* r = archive + offset;
  if (!Archive_InImage(r, head)) return Refuse(slot, "record", offset);
  for (uint32_t field : {0u, 4u}) {
    const uint32_t s = Word(r + field);
    if (s != 0 && !Archive_StringAt(s)) return Refuse(slot, field == 0 ? "name" : "face name", s);
  }
  const uint32_t tpag = Word(r + 0x1C);
  if (tpag != 0 && (GR_TexturePageEntry_IndexAtOffset(tpag) < 0 || !Archive_InImage(archive + tpag, 22))) return Refuse(slot, "texture page entry", tpag);
  const int32_t count = static_cast<int32_t>(Word(r + head - 4));
  // The product is taken in 64 bits, so a huge count cannot wrap round to a small size and pass.
  if (count < 0 || !Archive_InImage(r + head, 4ull * static_cast<uint32_t>(count)))
    return Refuse(slot, "glyph table", offset + head);
  for (int32_t i = 0; i < count; ++i) {
    const uint32_t g = Word(r + head + 4 * i);
    // Glyph records are read in place as 16-bit fields: an odd offset is no record.
    if (g == 0 || (g & 1) || !Archive_InImage(archive + g, sizeof(FontGlyph))) return Refuse(slot, "glyph offset", g);
    int16_t pairs;
    // pairCount is the eighth 16-bit field, hence byte 14. The fixed 16 bytes were checked above,
    // so it can be read here; the second check then covers the 4-byte pairs that Pairs() finds
    // right behind the record.
    std::memcpy(&pairs, archive + g + 14, 2);
    if (pairs < 0 || !Archive_InImage(archive + g, sizeof(FontGlyph) + 4ull * pairs))
      return Refuse(slot, "glyph kerning pairs", g);
  }
  return true;
}
}  // namespace

// ---- the record -----------------------------------------------------------------------------
CFontQd::CFontQd() {
  sdfSpread = Font_DefaultSpread();
  // Slot 0 is a real glyph, so "not looked up yet" has to be -1.
  std::fill(std::begin(asciiSlot), std::end(asciiSlot), static_cast<int16_t>(-1));
}

CFontQd::~CFontQd() { Reset(); }

// The order matters. Kept lines go first, as they hold pointers to cache cells, and the noted edit
// stops a walk in progress from being kept. The face is closed before fileData is dropped because
// it reads those bytes while open.
void CFontQd::Reset() {
  FontKept_Free(kept);
  kept = nullptr;
  FontKept_NoteEdit();
  name.clear();
  cache.Clear();
  FontFT_CloseFace(this);
  // Archive fonts' glyphs point into the loaded image and must not be freed here; the pointer
  // table itself belongs to the font either way.
  if (ownsGlyphs && glyphs) {
    for (int i = 0; i < glyphCount; ++i) std::free(glyphs[i]);
  }
  std::free(glyphs);
  glyphs = nullptr;
  ownsGlyphs = false;
  glyphCount = 0;
  std::fill(std::begin(asciiSlot), std::end(asciiSlot), static_cast<int16_t>(-1));
  fileData.reset();
  std::free(cells);
  cells = nullptr;
  ReleaseTexture();
  if (borrowedPage >= 0) GR_Texture_Release(borrowedPage);
  borrowedPage = -1;
  if (ownEntry) {
    GR_TexturePageEntry_Unregister(ownEntry);
    delete ownEntry;
    ownEntry = nullptr;
  }
  entryIndex = -1;
  size = 12.0f;
  scaleX = scaleY = 1.0f;
  ascenderOffset = 0;
  bold = italic = 0;
  first = 32;
  last = 128;
  valid = 1;
  spriteIndex = -1;
  tallest = 0;
}

void CFontQd::ReleaseTexture() {
  if (texture >= 0) GR_Texture_Free(texture);
  texture = -1;
}

TexturePageEntry* CFontQd::Entry() const {
  if (ownEntry) return ownEntry;
  return entryIndex >= 0 ? GR_TexturePageEntry_Get(entryIndex) : nullptr;
}

// The result is either a pointer or a small texture id in the same integer, -1 when the font has
// neither.
int64_t CFontQd::GetTexture() const {
  if (TexturePageEntry* e = Entry()) return static_cast<int64_t>(reinterpret_cast<intptr_t>(e));
  return texture;
}

// Does no bounds checks of its own: every offset it follows must have passed CheckRecord with the
// same layout flag.
void CFontQd::LoadFromArchive(const uint8_t* r, const uint8_t* archive, bool newLayout) {
  Reset();
  const uint32_t tpag = Word(r + 0x1C);
  entryIndex = tpag ? GR_TexturePageEntry_IndexAtOffset(tpag) : -1;
  if (tpag) {
    int16_t w, h;
    std::memcpy(&w, archive + tpag + 4, 2);
    std::memcpy(&h, archive + tpag + 6, 2);
    textureWidth = w;
    textureHeight = h;
  }
  // The old layout stores the size as an integer, the new one as a float whose sign is dropped, so
  // -12.0 loads as 12.
  size = newLayout ? std::fabs(Float(r + 0x08)) : static_cast<float>(static_cast<int32_t>(Word(r + 0x08)));
  bold = Word(r + 0x0C) != 0;
  italic = Word(r + 0x10) != 0;
  // Three values share this word: the first character in the low 16 bits, then the charset, then
  // antialias plus one. For example 0x02010020 gives first 32, charset 1, antialias 1. A zero
  // charset or antialias byte leaves that field alone.
  const uint32_t range = Word(r + 0x14);
  first = static_cast<int32_t>(range & 0xFFFF);
  if ((range >> 16) & 0xFF) charset = static_cast<int32_t>((range >> 16) & 0xFF);
  if (range >> 24) antialias = static_cast<int32_t>(range >> 24) - 1;
  last = static_cast<int32_t>(Word(r + 0x18));
  scaleX = Float(r + 0x20);
  scaleY = Float(r + 0x24);
  uint32_t head = 0x2C;
  if (newLayout) {
    ascenderOffset = static_cast<int32_t>(Word(r + 0x28));
    ascender = static_cast<int32_t>(Word(r + 0x2C));
    sdfSpread = static_cast<int32_t>(Word(r + 0x30));
    sdf = sdfSpread > 0;
    head = 0x38;
  }
  glyphCount = static_cast<int32_t>(Word(r + head - 4));
  // At least one element is allocated, since calloc of nothing may return null.
  glyphs = static_cast<FontGlyph**>(std::calloc(glyphCount ? glyphCount : 1, sizeof(FontGlyph*)));
  for (int i = 0; i < glyphCount; ++i) {
    glyphs[i] = reinterpret_cast<FontGlyph*>(const_cast<uint8_t*>(archive) + Word(r + head + 4 * i));
    if (glyphs[i]->h > tallest) tallest = glyphs[i]->h;
  }
  const char* face = Word(r + 4) ? Archive_StringAt(Word(r + 4)) : nullptr;
  name = face ? face : "";
}

// Tries the slot remembered for an ASCII code, then a binary search, so the table must be sorted
// by ch. On a glyph-cache font the lookup may also render the glyph and stamps its cell, so it is
// not a plain read.
FontGlyph* CFontQd::FindGlyphAt(uint32_t code, int* slotOut) {
  int lo = 0, hi = glyphCount - 1, found = -1;
  if (code < 128) {
    const int slot = asciiSlot[code];
    if (slot >= 0 && slot < glyphCount && glyphs[slot]->ch == code) {
      found = slot;
      lo = hi + 1;   // no search
    }
  }
  while (lo <= hi) {
    const int mid = lo + (hi - lo) / 2;
    const uint32_t c = glyphs[mid]->ch;
    if (c == code) {
      found = mid;
      break;
    }
    if (c < code) lo = mid + 1;
    else hi = mid - 1;
  }
  // A missing character falls back to glyph 9647, and the result is null only when that is missing
  // too. The test on code ends the recursion after one step. On null, slotOut is left unwritten.
  if (found < 0) return code == 9647 ? nullptr : FindGlyphAt(9647, slotOut);
  *slotOut = found;
  // The field is 16 bits wide. Slot 40000 is stored as 32767, fails the character check next time
  // and merely costs a search.
  if (code < 128) asciiSlot[code] = static_cast<int16_t>(std::min(found, 32767));
  FontGlyph* g = glyphs[found];
  if (HasGlyphCache() && g->w > 0 && g->h > 0) {
    const int32_t frame = Font_CurrentFrame();
    // A position of -1, -1 marks a glyph with no place in the cache texture. If rendering fails
    // the glyph is still returned, so its advance stays usable.
    if (g->x == -1 && g->y == -1) {
      if (GlyphCacheCell* cell = cache.RenderGlyph(g, found, frame, antialias != 0)) cells[found] = cell;
    }
    if (cells && cells[found]) cells[found]->lastUsed = frame;
  }
  return g;
}

// Pairs hold signed 16-bit codes, so the wanted code is narrowed the same way: 65313 is searched
// as -223. The pairs must be sorted in that signed order.
const FontKerningPair* CFontQd::FindKerning(uint32_t previous, const FontGlyph* glyph) const {
  const FontKerningPair* p = glyph->Pairs();
  int lo = 0, hi = glyph->pairCount - 1;
  const int32_t want = static_cast<int16_t>(previous);
  while (lo <= hi) {
    const int mid = lo + (hi - lo) / 2;
    if (p[mid].other == want) return &p[mid];
    if (p[mid].other < want) lo = mid + 1;
    else hi = mid - 1;
  }
  return nullptr;
}

int32_t CFontQd::GlyphAdvance(uint32_t code) {
  const FontGlyph* g = FindGlyph(code);
  return g ? g->shift : 0;
}

int32_t CFontQd::LineHeight(const char*) const { return static_cast<int32_t>(tallest * scaleY); }

// The total is cut to a whole number after each glyph, so scaled widths can differ from
// MeasureRun. Three shifts of 5 at scale 1.5 with spacing 1 go 7.5 to 8, 15.5 to 16, then 23.5 to
// 23, where MeasureRun gives 24.5.
int32_t CFontQd::MeasureLine(const uint32_t* text, int32_t spacing) {
  if (!text || !*text) return 0;
  GlyphWalk walk(this, text);
  int32_t a = 0;
  for (const uint32_t* c = text; *c; ++c) {
    const FontGlyph* g = walk.Next(*c);
    const float w = static_cast<float>(g ? g->shift : 0) * scaleX + static_cast<float>(a);
    if (!c[1]) return static_cast<int32_t>(w);
    a = static_cast<int32_t>(w) + spacing;
  }
  return 0;
}

// Spacing is added whenever another character follows in the text, even past the n-th: measuring
// one character of "AB" includes the gap after A.
float CFontQd::MeasureRun(const uint32_t* text, int n, float spacing) {
  if (!text || n <= 0) return 0.0f;
  float sum = 0.0f;
  for (int i = 0; i < n && text[i]; ++i) {
    sum += static_cast<float>(GlyphAdvance(text[i])) * scaleX;
    if (text[i + 1]) sum += spacing;
  }
  return sum;
}

uint32_t Utf32_Length(const uint32_t* text) {
  uint32_t n = 0;
  while (text && text[n]) ++n;
  return n;
}

// The caller owns the buffer and releases it with free; starting from null and capacity 0 forces a
// fresh one.
uint32_t Utf32_FromUtf8(const char* text, uint32_t** out) {
  uint32_t capacity = 0;
  *out = nullptr;
  return Utf32_FromUtf8Into(text, out, &capacity);
}

uint32_t Utf32_FromUtf8Into(const char* text, uint32_t** buffer, uint32_t* capacity) {
  const uint32_t n = static_cast<uint32_t>(UTF8_Length(text));
  // Room for the closing 0 is counted in. Old contents are dropped rather than copied, as the
  // whole text is decoded again.
  if (!*buffer || *capacity < n + 1) {
    std::free(*buffer);
    *buffer = static_cast<uint32_t*>(std::malloc(sizeof(uint32_t) * (n + 1)));
    *capacity = n + 1;
  }
  uint32_t* buf = *buffer;
  const char* p = text;
  for (uint32_t i = 0; i < n; ++i) buf[i] = UTF8_DecodeNext(&p);
  buf[n] = 0;
  return n;
}

// ---- the table ------------------------------------------------------------------------------
void Font_Init() {
  // Fonts close their faces before FreeType restarts (a restart frees every face).
  ClearTable();
  FontFT_Start();
}

bool Font_Load(const uint8_t* body, uint32_t size, const uint8_t* archive) {
  if (size < 4) return Archive_RefuseChunk("FONT is shorter than its count");
  const uint32_t count = Word(body);
  // Dividing the size avoids multiplying count, which could wrap in 32 bits: 0x40000000 * 4 is 0.
  if (count > (size - 4) / 4) return Archive_RefuseChunk("FONT count runs past the chunk");
  const bool newLayout = Archive_FormatVersion() >= 17;
  // All records are checked before the old table is cleared, so a refused chunk leaves the loaded
  // fonts as they were.
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t off = Word(body + 4 + 4 * i);
    if (off != 0 && !CheckRecord(i, off, archive, newLayout)) return false;
  }
  ClearTable();
  s_fonts.assign(count, nullptr);
  s_names.assign(count, nullptr);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t off = Word(body + 4 + 4 * i);
    if (off == 0) continue;
    auto* f = new CFontQd();
    f->LoadFromArchive(archive + off, archive, newLayout);
    const char* n = Word(archive + off) ? Archive_StringAt(Word(archive + off)) : nullptr;
    s_fonts[i] = f;
    s_names[i] = new std::string(n ? n : "");
  }
  Font_FindSdfShader();   // when the shaders came first; their loader looks again otherwise
  return true;
}

void Font_FindSdfShader() { FontFT_SetSdfShader(s_services.shaderFind ? s_services.shaderFind("__kv_sdf_shader") : -1); }

void Font_Free() {
  // ReleaseTexture sets the id to -1, so the Reset run by each destructor in Font_Init does not
  // free the texture twice.
  for (CFontQd* f : s_fonts)
    if (f) f->ReleaseTexture();
  Font_Init();
}

CFontQd* Font_Get(int index) {
  return index >= 0 && index < static_cast<int>(s_fonts.size()) ? s_fonts[index] : nullptr;
}
bool Font_IsValid(int index) { return Font_Get(index) != nullptr; }
int Font_Count() { return static_cast<int>(s_fonts.size()); }

// Names are compared exactly and the lowest index wins among duplicates.
int Font_Find(const char* name) {
  if (!name) return -1;
  for (size_t i = 0; i < s_fonts.size(); ++i)
    if (s_fonts[i] && s_names[i] && *s_names[i] == name) return static_cast<int>(i);
  return -1;
}

const char* Font_GetName(int index) { return Font_IsValid(index) ? s_names[index]->c_str() : "<undefined>"; }

// Empties the slot without closing the gap. Font_Append adds at the end and does not refill it;
// Font_ReplaceAt can.
bool Font_Remove(int index) {
  if (!Font_IsValid(index)) return false;
  delete s_fonts[index];
  delete s_names[index];
  s_fonts[index] = nullptr;
  s_names[index] = nullptr;
  return true;
}

int Font_Append(CFontQd* font) {
  if (!font) return -1;
  if (!font->valid) {
    delete font;
    return -1;
  }
  const int index = static_cast<int>(s_fonts.size());
  char name[256];
  std::snprintf(name, sizeof name, "__newfont%d", index);
  s_fonts.push_back(font);
  s_names.push_back(new std::string(name));
  return index;
}

// Takes ownership in every case: a refused font is deleted, so the caller must not use it after
// false. A slot emptied by Font_Remove gets an empty name.
bool Font_ReplaceAt(int index, CFontQd* font) {
  if (index < 0 || index >= static_cast<int>(s_fonts.size()) || !font || !font->valid) {
    delete font;
    return false;
  }
  delete s_fonts[index];
  s_fonts[index] = font;
  if (!s_names[index]) s_names[index] = new std::string();
  return true;
}

void Font_SetServices(const FontServices& services) { s_services = services; }
const FontServices& Font_Services() { return s_services; }
// Without the hook every stamp is frame 0.
int32_t Font_CurrentFrame() { return s_services.framesDrawn ? s_services.framesDrawn() : 0; }
