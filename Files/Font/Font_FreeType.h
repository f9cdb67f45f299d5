// TrueType fonts added at run time: FreeType's life cycle, font_add's construction, the
// least-recently-used glyph cache (GlyphCache in Font_Main.h), SDF settings and the SDF
// drawing bracket.
#pragma once
#include <cstdint>

class CFontQd;

// Starts FreeType (closing a running library first) and reads the "bsdf" spread.
void FontFT_Start();
// Closes the font's face (glyph records stay with the font).
void FontFT_CloseFace(CFontQd* font);
// The SDF text shader's index, -1 when the game has none.
void FontFT_SetSdfShader(int index);

// font_add: index of the new font or -1 (messages on the debug console).
int Font_AddFromFile(const char* name, float size, bool bold, bool italic, int first, int last);
// font_add_enable_aa and the glyph-cache starting size (font_texture_page_size).
void Font_SetAddEnableAa(bool on);
bool Font_GetAddEnableAa();
void Font_SetCacheTextureSize(int32_t size);
int32_t Font_GetCacheTextureSize();

// Around drawing an SDF font's glyphs: FreeType's spread, the SDF shader and linear filtering.
void Font_BeginSdfDraw(CFontQd* font);
void Font_EndSdfDraw();
