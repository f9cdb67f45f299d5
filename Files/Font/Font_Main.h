// Fonts: the font record shared by archive, TrueType and sprite fonts, the font table with
// stable indices, the FONT chunk loader, glyph and kerning lookups and the measures every
// text operation uses. Run-time fonts and the glyph cache are in Font_FreeType.h, sprite
// fonts in Font_Sprite.h, text layout and drawing in Files/Graphics/Graphics_Text.h.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct TexturePageEntry;
struct D3DTexture;
struct FT_FaceRec_;

struct FontKerningPair {
  int16_t other, amount;
};

// The archive layout: archive fonts point straight into the loaded image. The kerning pairs
// follow the record, sorted by other.
struct FontGlyph {
  uint16_t ch;
  int16_t x, y, w, h, shift, offset, pairCount;
  const FontKerningPair* Pairs() const { return reinterpret_cast<const FontKerningPair*>(this + 1); }
  FontKerningPair* Pairs() { return reinterpret_cast<FontKerningPair*>(this + 1); }
};
static_assert(sizeof(FontGlyph) == 16);

// One cell of a glyph-cache texture.
struct GlyphCacheCell {
  GlyphCacheCell* next = nullptr;
  GlyphCacheCell* prev = nullptr;
  FontGlyph* glyph = nullptr;
  int32_t x = 0, y = 0;
  int32_t lastUsed = -1;
  int32_t slot = -1;       // the glyph's index in its font's glyph table
};

class CFontQd;
class FontKeptLines;

// The least-recently-used cache of rendered glyphs of a TrueType font (Font_FreeType.cpp).
struct GlyphCache {
  GlyphCacheCell* head = nullptr;   // most recently used
  GlyphCacheCell* tail = nullptr;   // taken next
  D3DTexture* texture = nullptr;
  FT_FaceRec_* face = nullptr;
  int32_t textureId = -1;
  int32_t cellCount = 0;
  int32_t cellWidth = -1, cellHeight = -1;
  int32_t textureWidth = 0, textureHeight = 0;
  int32_t marginX = 2, marginY = 2;
  uint8_t sdf = 0;
  int32_t spreadInUse = 8;
  int32_t ascender = 0;   // the face size's ascender, 26.6
  uint32_t textureChanges = 0;   // counts new cache textures: a drawer's sheet is stale when it moved
  CFontQd* owner = nullptr;

  // Renders glyph table slot `slot` into a cell, growing the cells or the texture as needed;
  // null when it cannot be drawn.
  GlyphCacheCell* RenderGlyph(FontGlyph* glyph, int32_t slot, int32_t frame, bool antialiased);
  void Rebuild();
  void Clear();
};

class CFontQd {
 public:
  CFontQd();
  virtual ~CFontQd();
  CFontQd(const CFontQd&) = delete;
  CFontQd& operator=(const CFontQd&) = delete;

  std::string name;
  int32_t entryIndex = -1;                 // archive texture page entry (TPAG index), -1 none
  TexturePageEntry* ownEntry = nullptr;    // an entry the font made itself (default font)
  FontGlyph** glyphs = nullptr;
  std::shared_ptr<const std::vector<uint8_t>> fileData;   // a TrueType face reads it for its whole life
  GlyphCache cache;
  GlyphCacheCell** cells = nullptr;
  bool ownsGlyphs = false;                 // glyph records allocated by the font
  float size = 12.0f;
  int32_t ascenderOffset = 0;
  int32_t ascender = 0;
  int32_t sdfSpread = 8;
  int32_t charset = 0, antialias = 0;
  int32_t first = 32, last = 128;
  int32_t spriteIndex = -1;
  int32_t textureWidth = 0, textureHeight = 0;
  int32_t tallest = 0;
  int32_t texture = -1;
  int32_t borrowedPage = -1;   // a page over a texture another owner frees (the overlay's)
  int32_t glyphCount = 0;
  float scaleX = 1.0f, scaleY = 1.0f;
  float texelInset = 0.5f;
  uint8_t bold = 0, italic = 0;
  uint8_t valid = 1;
  uint8_t sdf = 0;
  // Table slot last found for each ASCII code (-1: none yet); checked against the table on
  // every use, so a table that changed only costs a search.
  int16_t asciiSlot[128];
  FontKeptLines* kept = nullptr;   // lines drawn lately, their glyphs copied out (Font_Kept.h)

  void Reset();
  void ReleaseTexture();
  // The page entry the glyphs lie on (archive entry or own), null when none.
  TexturePageEntry* Entry() const;
  // The entry's address when there is one, else the own texture id (as a number).
  int64_t GetTexture() const;
  bool HasGlyphCache() const { return cells != nullptr; }
  bool IsSdf() const { return sdf != 0; }
  bool IsFreeType() const { return cache.face != nullptr; }

  FontGlyph* FindGlyph(uint32_t code) {
    int slot;
    return FindGlyphAt(code, &slot);
  }
  // The same, with the glyph's table slot.
  FontGlyph* FindGlyphAt(uint32_t code, int* slot);
  const FontKerningPair* FindKerning(uint32_t previous, const FontGlyph* glyph) const;
  int32_t GlyphAdvance(uint32_t code);
  int32_t LineHeight(const char* ignored = "M") const;
  int32_t MeasureLine(const uint32_t* text, int32_t spacing);
  float MeasureRun(const uint32_t* text, int n, float spacing);

  // Line drawing (Font_Draw.cpp); colours 0xBBGGRR, alpha 0..1.
  void DrawLine(float x, float y, const uint32_t* line, int32_t colour, float alpha);
  void DrawLineColour(float x, float y, const uint32_t* line, int32_t c1, int32_t c2, int32_t c3, int32_t c4,
                      float alpha);
  void DrawLineTransformed(float x, float y, const uint32_t* line, float xs, float ys, float angle, int32_t colour,
                           float alpha);
  void DrawLineTransformedColour(float x, float y, const uint32_t* line, float xs, float ys, float angle, int32_t c1,
                                 int32_t c2, int32_t c3, int32_t c4, float alpha);
  void DrawLineSpaced(float x, float y, const uint32_t* line, int32_t colour, float alpha, float spacing,
                      float extraPerBlank);

  void DrawUpright(float x, float y, const uint32_t* line, int32_t colour, float alpha, float spacing, float extra);
  // Fills the font from a FONT record (archive offsets checked by the loader).
  void LoadFromArchive(const uint8_t* record, const uint8_t* archive, bool newLayout);
  // TrueType (Font_FreeType.cpp).
  bool LoadTrueType();
  int LoadGlyphTable(FT_FaceRec_* face, long ascender);   // LoadTrueType's table; gives the map's size
  void SetSdfEnabled(bool on);
  void SetSdfSpread(int32_t spread);
};

uint32_t Utf32_Length(const uint32_t* text);
// Decodes UTF-8 into 32-bit characters with a terminating 0; returns the count.
uint32_t Utf32_FromUtf8(const char* text, uint32_t** out);
// The same into *buffer, which holds *capacity characters: made anew (and *capacity set) only
// when too small.
uint32_t Utf32_FromUtf8Into(const char* text, uint32_t** buffer, uint32_t* capacity);

// ---- the font table ----------------------------------------------------------------------
void Font_Init();
// The FONT chunk loader (chunk-loader convention); refuses records that lie outside the image.
bool Font_Load(const uint8_t* body, uint32_t size, const uint8_t* archive);
void Font_FindSdfShader();
void Font_Free();
CFontQd* Font_Get(int index);
bool Font_IsValid(int index);
int Font_Find(const char* name);
const char* Font_GetName(int index);
bool Font_Remove(int index);
int Font_Count();
// Appends a made font under "__newfont<index>" and returns its index; an invalid font is
// destroyed and -1 returned. Replace keeps the slot's name.
int Font_Append(CFontQd* font);
bool Font_ReplaceAt(int index, CFontQd* font);
// The engine's default SDF spread (8 until FreeType reports its own).
int32_t Font_DefaultSpread();

// What fonts need of the layers above (the debug overlay, shaders, sprites); every hook may
// stay unset.
struct FontServices {
  int32_t (*framesDrawn)() = nullptr;                 // stamp clock of glyph-cache cells
  void (*pushTiming)(uint32_t colour, const char* name) = nullptr;
  void (*popTiming)() = nullptr;
  int (*shaderFind)(const char* name) = nullptr;      // shader index or -1
  bool (*scriptShaderSet)() = nullptr;                // a script shader is bound
  void (*shaderSet)(int index) = nullptr;             // -1: the default shader, applied now
  // Sprite fonts (Font_Sprite.cpp): the sprite's name, size and frame count (false when no
  // such sprite), a frame's left and right edge in the frame, and drawing a frame.
  bool (*spriteValid)(int sprite) = nullptr;
  bool (*spriteFacts)(int sprite, const char** name, int* width, int* height, int* frames) = nullptr;
  bool (*spriteFrameBox)(int sprite, int frame, float* left, float* right) = nullptr;
  void (*spriteDraw)(int sprite, int frame, float x, float y, float xs, float ys, float angle, int32_t colour,
                     float alpha) = nullptr;
  void (*spriteDrawGeneral)(int sprite, int frame, float x, float y, float xs, float ys, int32_t c1, int32_t c2,
                            int32_t c3, int32_t c4, float alpha) = nullptr;
  bool (*spriteOrigin)(int sprite, float* x, float* y) = nullptr;
  // The debug overlay's 256 x 128 font texture and its glyph table (characters 32 to 136,
  // four bytes each: x, y, width, height), the legacy default font's source.
  D3DTexture* (*debugFontTexture)() = nullptr;
  const uint8_t* (*debugFontGlyphs)() = nullptr;
};
void Font_SetServices(const FontServices& services);
const FontServices& Font_Services();
int32_t Font_CurrentFrame();
