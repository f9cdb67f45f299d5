// The default fonts: the embedded builtin font and the legacy debug-overlay font.
#include "Files/Font/Font_Default.h"

#include <cstdlib>

#include "Files/Font/Font_Main.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TexturePages.h"
#include "Files/Run/Run_Load.h"

namespace {
#include "Files/Font/Font_BuiltinData.inc"

// Builds the fallback font: a CFontQd whose glyph table is a heap array of separately allocated
// records. Font_MakeDefault picks the maker; both makers bind a 256 x 128 page through CoverPage,
// then fill the table with Glyph and raise tallest to the highest glyph. The legacy maker runs for
// an archive that is not second generation, and then only if the overlay offers both its services
// and a texture.
FontGlyph* Glyph(int code, int x, int y, int w, int h, int shift, int offset) {
  auto* g = static_cast<FontGlyph*>(std::calloc(1, sizeof(FontGlyph)));
  *g = FontGlyph{static_cast<uint16_t>(code), static_cast<int16_t>(x), static_cast<int16_t>(y), static_cast<int16_t>(w),
                 static_cast<int16_t>(h), static_cast<int16_t>(shift), static_cast<int16_t>(offset), 0};
  return g;
}

// A page entry covering the whole of page `id` (w x h).
void CoverPage(CFontQd* f, int id, int w, int h) {
  f->texture = id;
  const auto sw = static_cast<int16_t>(w), sh = static_cast<int16_t>(h);
  f->ownEntry = new TexturePageEntry{0, 0, sw, sh, 0, 0, sw, sh, sw, sh, static_cast<int16_t>(id)};
  GR_TexturePageEntry_Register(f->ownEntry);
  f->textureWidth = w;
  f->textureHeight = h;
}

CFontQd* MakeBuiltin() {
  auto* f = new CFontQd();
  f->name = "DejaVu Sans Mono";
  f->size = 11;
  f->bold = 1;
  f->first = 32;
  f->charset = 1;
  f->antialias = 2;
  f->last = 127;
  const int id = GR_Texture_CreateFromImage(kBuiltinSheetPng, sizeof kBuiltinSheetPng);
  // A negative id leaves the font without a page, but the glyph table below is still filled, so
  // its metrics exist.
  if (id >= 0) CoverPage(f, id, 256, 128);
  f->glyphCount = 96;
  f->ownsGlyphs = true;
  f->glyphs = static_cast<FontGlyph**>(std::calloc(96, sizeof(FontGlyph*)));
  for (int i = 0; i < 96; ++i) {
    const int16_t* d = kBuiltinGlyphs[i];
    f->glyphs[i] = Glyph(d[0], d[1], d[2], d[3], d[4], d[5], d[6]);
    if (d[4] > f->tallest) f->tallest = d[4];
  }
  return f;
}

CFontQd* MakeLegacy(D3DTexture* texture, const uint8_t* table) {
  auto* f = new CFontQd();
  f->name = "debug";
  f->size = 10;
  f->antialias = 3;
  f->first = 32;
  f->last = 136;
  CoverPage(f, GR_Texture_AddForD3DTexture(texture, 256, 128), 256, 128);
  // The overlay frees its texture: the font gives the page back without freeing it.
  f->borrowedPage = f->texture;
  // The id is copied to borrowedPage first, because this clears it; the registered entry still
  // names the page.
  f->texture = -1;
  f->glyphCount = 105;
  f->ownsGlyphs = true;
  f->glyphs = static_cast<FontGlyph**>(std::calloc(105, sizeof(FontGlyph*)));
  for (int i = 0; i < 105; ++i) {
    const uint8_t* d = table + 4 * i;
    // Four bytes per glyph: x, y, width, height. The width also serves as the advance. With i = 33
    // the code is 65 and the bytes start at 132.
    f->glyphs[i] = Glyph(32 + i, d[0], d[1], d[2], d[3], d[2], 0);
    if (d[3] > f->tallest) f->tallest = d[3];
  }
  return f;
}
}  // namespace

CFontQd* Font_MakeDefault() {
  const FontServices& s = Font_Services();
  if (!g_Archive.header.secondGeneration && s.debugFontTexture && s.debugFontGlyphs && s.debugFontTexture())
    return MakeLegacy(s.debugFontTexture(), s.debugFontGlyphs());
  return MakeBuiltin();
}
