// The font and text builtins: text state and drawing, measuring, font information, SDF
// settings, and adding, replacing and deleting fonts.
#include "Files/Font/Font_Builtins.h"

#include <cstring>
#include <string>

#include "Files/Base/Console.h"
#include "Files/Base/Error.h"
#include "Files/Code/Array.h"
#include "Files/Code/Function_Table.h"
#include "Files/Code/KvObject.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RefString.h"
#include "Files/Code/Script_Object.h"
#include "Files/Font/Font_FreeType.h"
#include "Files/Font/Font_Main.h"
#include "Files/Font/Font_Sprite.h"
#include "Files/Graphics/Graphics_Text.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TexturePages.h"

namespace {
// Script-facing font and text functions: each builtin unpacks its script arguments, passes them to
// the Text_ or Font_ layer, and writes the answer into result. Text state and fonts live in those
// layers, so nothing is kept here between calls. Builtins that need an existing font mostly go
// through CheckedFont, which raises the error and hands back null. The plain font queries answer
// with a fallback value instead. At start-up Font_RegisterBuiltins walks kRows and binds each
// script name to its function, either over an existing entry or as a new one.
#define BUILTIN(name) void name(RValue& result, KvObjectBase* self, KvObjectBase* other, int argc, RValue* args)

// Argument readers by zero-based position; conversion is left to the Arg_Get calls. The builtins
// don't consult argc, and the highest position each one reads is below its count in kRows, so
// reading a further argument means raising that count too.
float F(RValue* a, int i) { return Arg_GetFloat(a, i); }
int32_t I(RValue* a, int i) { return Arg_GetInt32(a, i); }
const char* S(RValue* a, int i) { return Arg_GetString(a, i); }

// ---- text state and drawing -----------------------------------------------------------------
BUILTIN(F_DrawSetFont) { Text_SetFont(I(args, 0)); }
BUILTIN(F_DrawGetFont) { RValue_SetReal(&result, Text_GetFont()); }
BUILTIN(F_DrawSetHalign) { Text_SetHalign(I(args, 0)); }
BUILTIN(F_DrawGetHalign) { RValue_SetReal(&result, Text_GetHalign()); }
BUILTIN(F_DrawSetValign) { Text_SetValign(I(args, 0)); }
BUILTIN(F_DrawGetValign) { RValue_SetReal(&result, Text_GetValign()); }

// The plain forms pass -1, -1 where the ext forms pass arguments 3 and 4, so both share one
// drawing call.
BUILTIN(F_DrawText) { Text_Draw(F(args, 0), F(args, 1), S(args, 2), -1, -1); }
BUILTIN(F_DrawTextExt) { Text_Draw(F(args, 0), F(args, 1), S(args, 2), I(args, 3), I(args, 4)); }
BUILTIN(F_DrawTextColour) {
  Text_DrawColour(F(args, 0), F(args, 1), S(args, 2), -1, -1, I(args, 3), I(args, 4), I(args, 5), I(args, 6), F(args, 7));
}
// The two extra integers of the ext form push everything after them along by two: the four colours
// move from positions 3 to 6 up to 5 to 8, and the closing float from 7 to 9. The transformed
// pairs below shift in the same way.
BUILTIN(F_DrawTextExtColour) {
  Text_DrawColour(F(args, 0), F(args, 1), S(args, 2), I(args, 3), I(args, 4), I(args, 5), I(args, 6), I(args, 7),
                  I(args, 8), F(args, 9));
}
BUILTIN(F_DrawTextTransformed) {
  Text_DrawTransformed(F(args, 0), F(args, 1), S(args, 2), -1, -1, F(args, 3), F(args, 4), F(args, 5));
}
BUILTIN(F_DrawTextExtTransformed) {
  Text_DrawTransformed(F(args, 0), F(args, 1), S(args, 2), I(args, 3), I(args, 4), F(args, 5), F(args, 6), F(args, 7));
}
BUILTIN(F_DrawTextTransformedColour) {
  Text_DrawTransformedColour(F(args, 0), F(args, 1), S(args, 2), -1, -1, F(args, 3), F(args, 4), F(args, 5), I(args, 6),
                             I(args, 7), I(args, 8), I(args, 9), F(args, 10));
}
BUILTIN(F_DrawTextExtTransformedColour) {
  Text_DrawTransformedColour(F(args, 0), F(args, 1), S(args, 2), I(args, 3), I(args, 4), F(args, 5), F(args, 6),
                             F(args, 7), I(args, 8), I(args, 9), I(args, 10), I(args, 11), F(args, 12));
}

BUILTIN(F_StringWidth) {
  // Measures a copy owned by this function rather than the buffer Arg_GetString returned.
  const std::string copy = S(args, 0);
  RValue_SetReal(&result, Text_Width(copy.c_str(), -1));
}
BUILTIN(F_StringHeight) {
  const std::string copy = S(args, 0);
  RValue_SetReal(&result, Text_Height(copy.c_str(), -1, -1));
}
// Width takes argument 2 only; argument 1 is accepted for the same call shape as string_height_ext
// but not read, as it has no place in Text_Width.
BUILTIN(F_StringWidthExt) { RValue_SetReal(&result, Text_Width(S(args, 0), I(args, 2))); }
BUILTIN(F_StringHeightExt) { RValue_SetReal(&result, Text_Height(S(args, 0), I(args, 1), I(args, 2))); }

// ---- font information -------------------------------------------------------------------------
CFontQd* CheckedFont(RValue* args, const char* missing) {
  // Takes the font index from argument 0, so it suits only builtins whose first argument is the
  // font. On null the error is already raised, and the caller has to return without touching the
  // font.
  const int index = I(args, 0);
  if (!Font_IsValid(index)) {
    // The message goes through "%s" so that a percent sign in it would not be read as a format.
    Error_Raise("%s", missing);
    return nullptr;
  }
  return Font_Get(index);
}

// The entry's place on its page, 0 for a font without one.
void EntryOrigin(const CFontQd* f, int* x, int* y) {
  // Glyph positions are stored relative to the entry; adding this origin turns them into page
  // positions. With 0, 0 the glyph's own position comes through unchanged.
  const TexturePageEntry* e = f->Entry();
  *x = e ? e->sourceX : 0;
  *y = e ? e->sourceY : 0;
}

BUILTIN(F_FontGetUvs) {
  CFontQd* f = CheckedFont(args, "trying to get texture from non-existing font");
  if (!f) return;
  // The whole-texture range is the answer when the font has no entry or its page can't be had.
  double uv[4] = {0, 0, 1, 1};
  if (const TexturePageEntry* e = f->Entry()) {
    if (TexturePage* p = GR_Texture_Get(e->page, false, false, false, true)) {
      // Pixels times the page's reciprocal size: with sourceX 64, sourceWidth 128 and rcpWidth
      // 1/256, left is 0.25 and right is (64 + 128) / 256 = 0.75. The array order is left, top,
      // right, bottom.
      uv[0] = static_cast<float>(e->sourceX) * p->rcpWidth;
      uv[1] = static_cast<float>(e->sourceY) * p->rcpHeight;
      uv[2] = static_cast<float>(e->sourceX + e->sourceWidth) * p->rcpWidth;
      uv[3] = static_cast<float>(e->sourceY + e->sourceHeight) * p->rcpHeight;
    }
  }
  RValue_SetUndefined(&result);
  RValue_InitArray(&result, Array_CreateSized(4));
  for (int i = 0; i < 4; ++i) RValue_SetReal(&result.pArray->m_Array[i], uv[i]);
}

BUILTIN(F_FontGetTexture) {
  CFontQd* f = CheckedFont(args, "trying to get texture from non-existing font");
  if (!f) return;
  // The result is a pointer value of two kinds: the address of the texture page entry, or, for a
  // font without one, the texture number widened to pointer size. The second must not be
  // dereferenced.
  if (TexturePageEntry* e = f->Entry()) RValue_SetPtr(&result, e);
  else RValue_SetPtr(&result, reinterpret_cast<void*>(static_cast<intptr_t>(f->texture)));
}

BUILTIN(F_FontCacheGlyph) {
  CFontQd* f = CheckedFont(args, "trying to get texture from non-existing font");
  if (!f) return;
  // Argument 1 is a character code. When no glyph is found, result stays as the caller set it and
  // no error is raised.
  const FontGlyph* g = f->FindGlyph(static_cast<uint32_t>(I(args, 1)));
  if (!g) return;
  int ex, ey;
  EntryOrigin(f, &ex, &ey);
  KvObjectBase* s = JS_NewStruct();
  RValue_SetObject(&result, s);
  // Page position: a glyph at x 10 in an entry whose sourceX is 256 gives 266.
  s->AddReal("x", g->x + ex);
  s->AddReal("y", g->y + ey);
}

BUILTIN(F_FontGetInfo) {
  // Unlike the CheckedFont users, an unknown font raises nothing here and leaves result untouched.
  // Each struct below is attached to its parent before it is filled, so it can be reached from
  // result throughout.
  CFontQd* f = Font_Get(I(args, 0));
  if (!f) return;
  KvObjectBase* s = JS_NewStruct();
  RValue_SetObject(&result, s);
  s->AddInt("ascenderOffset", f->ascenderOffset);
  s->AddInt("ascender", f->ascender);
  s->AddReal("size", f->size);
  s->AddInt("spriteIndex", f->spriteIndex);
  const TexturePageEntry* e = f->Entry();
  // A number in both cases, the entry's page or the font's own texture, whereas font_get_texture
  // returns a pointer value.
  s->AddInt("texture", e ? e->page : f->texture);
  s->AddString("name", f->name.c_str());
  s->AddBool("bold", f->bold != 0);
  s->AddBool("italic", f->italic != 0);
  KvObjectBase* glyphs = JS_NewStruct();
  s->AddObject("glyphs", glyphs);
  int ex, ey;
  EntryOrigin(f, &ex, &ey);
  for (int i = 0; i < f->glyphCount; ++i) {
    const FontGlyph* g = f->glyphs[i];
    // Glyphs are keyed by the character itself in UTF-8, not by its code: code 65 gives the key
    // "A". A character takes at most 4 bytes, so 8 leaves room for the closing zero, which goes
    // where UTF8_Encode left k.
    char key[8];
    char* k = key;
    UTF8_Encode(&k, g->ch);
    *k = 0;
    KvObjectBase* m = JS_NewStruct();
    glyphs->AddObject(key, m);
    // For a sprite font the glyph's struct holds "char" alone, and its value comes from w, not ch;
    // the continue skips position, size and kerning.
    if (f->spriteIndex >= 0) {
      m->AddInt("char", g->w);
      continue;
    }
    m->AddInt("char", g->ch);
    m->AddReal("x", g->x + ex);
    m->AddReal("y", g->y + ey);
    m->AddInt("w", g->w);
    m->AddInt("h", g->h);
    m->AddInt("shift", g->shift);
    m->AddInt("offset", g->offset);
    // A glyph without pairs gets no "kerning" member, so scripts have to test for it before
    // reading.
    if (g->pairCount > 0) {
      RValue kern;
      RValue_InitUnset(&kern);
      // Pairs are laid out flat: pair p fills elements 2p (other) and 2p + 1 (amount), so 3 pairs
      // make an array of 6.
      RValue_InitArray(&kern, Array_CreateSized(2 * g->pairCount));
      for (int p = 0; p < g->pairCount; ++p) {
        RValue_SetReal(&kern.pArray->m_Array[2 * p], g->Pairs()[p].other);
        RValue_SetReal(&kern.pArray->m_Array[2 * p + 1], g->Pairs()[p].amount);
      }
      m->AddValue("kerning", &kern);
      RValue_FreeAny(&kern);
    }
  }
}

BUILTIN(F_FontEnableSdf) {
  CFontQd* f = CheckedFont(args, "font_enable_sdf() - font not found");
  if (!f) return;
  if (!f->IsFreeType()) {
    Error_Raise("font_enable_sdf() - SDF rendering can only be enabled for freetype fonts");
    return;
  }
  f->SetSdfEnabled(Arg_GetBool(args, 1));
}
BUILTIN(F_FontGetSdfEnabled) {
  if (CFontQd* f = CheckedFont(args, "font_get_sdf_enabled() - font not found")) RValue_SetReal(&result, f->IsSdf());
}
BUILTIN(F_FontSdfSpread) {
  CFontQd* f = CheckedFont(args, "font_sdf_spread() - font not found");
  if (!f) return;
  if (!f->IsFreeType()) {
    Error_Raise("font_sdf_spread() - SDF spread value can only be changed for freetype fonts");
    return;
  }
  const int32_t spread = I(args, 1);
  // One unsigned comparison tests both ends: 2 gives 0 and 32 gives 30, which pass; 33 gives 31,
  // and 1 wraps round to 4294967295, which fail. A value out of range is only logged, and the font
  // keeps its spread.
  if (static_cast<uint32_t>(spread) - 2u > 30u) {
    DebugConsoleOutput("font_sdf_spread() - specified spread value %d out of range (must be between %d and %d)\n",
                       spread, 2, 32);
    return;
  }
  f->SetSdfSpread(spread);
}
BUILTIN(F_FontGetSdfSpread) {
  if (CFontQd* f = CheckedFont(args, "font_get_sdf_spread() - font not found")) RValue_SetReal(&result, f->sdfSpread);
}

// ---- the font table ---------------------------------------------------------------------------
BUILTIN(F_FontExists) { RValue_SetReal(&result, Font_IsValid(I(args, 0)) ? 1 : 0); }
BUILTIN(F_FontGetName) { RValue_SetString(&result, Font_GetName(I(args, 0))); }
// The name stored in the font itself, while font_get_name asks the font table by index. An unknown
// font gives an empty string.
BUILTIN(F_FontGetFontname) {
  const CFontQd* f = Font_Get(I(args, 0));
  RValue_SetString(&result, f ? f->name.c_str() : "");
}
BUILTIN(F_FontGetSize) {
  const CFontQd* f = Font_Get(I(args, 0));
  RValue_SetReal(&result, f ? f->size : 0);
}
BUILTIN(F_FontGetBold) {
  const CFontQd* f = Font_Get(I(args, 0));
  RValue_SetReal(&result, f && f->bold ? 1 : 0);
}
BUILTIN(F_FontGetItalic) {
  const CFontQd* f = Font_Get(I(args, 0));
  RValue_SetReal(&result, f && f->italic ? 1 : 0);
}
// An unknown font gives -1 for first and last, but 0 for size, bold and italic, none of them with
// an error.
BUILTIN(F_FontGetFirst) {
  const CFontQd* f = Font_Get(I(args, 0));
  RValue_SetReal(&result, f ? f->first : -1);
}
BUILTIN(F_FontGetLast) {
  const CFontQd* f = Font_Get(I(args, 0));
  RValue_SetReal(&result, f ? f->last : -1);
}
BUILTIN(F_FontAddEnableAa) { Font_SetAddEnableAa(Arg_GetBool(args, 0)); }
BUILTIN(F_FontAddGetEnableAa) { RValue_SetReal(&result, Font_GetAddEnableAa() ? 1 : 0); }
BUILTIN(F_FontAdd) {
  RValue_SetReal(&result, Font_AddFromFile(S(args, 0), F(args, 1), Arg_GetBool(args, 2), Arg_GetBool(args, 3),
                                           I(args, 4), I(args, 5)));
}

// The sprite check is a service hook. While it isn't set, every sprite counts as unknown, so the
// add and replace builtins below raise their sprite error.
bool SpriteKnown(int sprite) {
  const FontServices& s = Font_Services();
  return s.spriteValid && s.spriteValid(sprite);
}
BUILTIN(F_FontAddSprite) {
  // Set before the checks so that a refused call leaves -1, not a font index, in result.
  RValue_SetReal(&result, -1);
  if (!SpriteKnown(I(args, 0))) {
    Error_Raise("Trying to create font from non-existing sprite.");
    return;
  }
  RValue_SetReal(&result, Font_AddSprite(I(args, 0), I(args, 1), Arg_GetBool(args, 2), I(args, 3)));
}
BUILTIN(F_FontAddSpriteExt) {
  RValue_SetReal(&result, -1);
  if (!SpriteKnown(I(args, 0))) {
    Error_Raise("Trying to create font from non-existing sprite.");
    return;
  }
  RValue_SetReal(&result, Font_AddSpriteExt(I(args, 0), S(args, 1), Arg_GetBool(args, 2), I(args, 3)));
}
template <bool Ext>
void ReplaceSprite(RValue& result, RValue* args) {
  RValue_SetReal(&result, 0);
  if (!Font_IsValid(I(args, 0))) Error_Raise("Trying to replace non-existing font.");
  if (!SpriteKnown(I(args, 1))) {
    Error_Raise("Trying to replace font from non-existing sprite.");
    return;
  }
  // Ext decides how argument 2 is read: as text for the ext form, as an integer otherwise. Only
  // the chosen branch is evaluated, so the argument is never converted both ways.
  const bool ok = Ext ? Font_ReplaceSpriteExt(I(args, 0), I(args, 1), S(args, 2), Arg_GetBool(args, 3), I(args, 4))
                      : Font_ReplaceSprite(I(args, 0), I(args, 1), I(args, 2), Arg_GetBool(args, 3), I(args, 4));
  RValue_SetReal(&result, ok ? 1 : 0);
}
BUILTIN(F_FontReplaceSprite) { ReplaceSprite<false>(result, args); }
BUILTIN(F_FontReplaceSpriteExt) { ReplaceSprite<true>(result, args); }
BUILTIN(F_FontDelete) {
  RValue_SetReal(&result, 0);
  if (!Font_IsValid(I(args, 0))) {
    Error_Raise("Trying to delete non-existing font.");
    return;
  }
  RValue_SetReal(&result, Font_Remove(I(args, 0)) ? 1 : 0);
}
#undef BUILTIN

// One script name with its function and argument count; the count is used only when the name is
// newly added.
struct Row {
  const char* name;
  BuiltinFunction fn;
  int count;
};
// The color and colour spellings are separate rows sharing one function, so a change to one row's
// count has to be made in its twin. The count is the highest position plus one where all arguments
// are read: draw_text_ext_transformed_colour reads 0 to 12, hence 13.
const Row kRows[] = {
    {"font_get_uvs", F_FontGetUvs, 2},
    {"font_get_info", F_FontGetInfo, 1},
    {"font_cache_glyph", F_FontCacheGlyph, 2},
    {"font_get_texture", F_FontGetTexture, 1},
    {"font_enable_sdf", F_FontEnableSdf, 2},
    {"font_get_sdf_enabled", F_FontGetSdfEnabled, 1},
    {"font_sdf_spread", F_FontSdfSpread, 2},
    {"font_get_sdf_spread", F_FontGetSdfSpread, 1},
    {"draw_get_font", F_DrawGetFont, 0},
    {"draw_set_font", F_DrawSetFont, 1},
    {"draw_get_halign", F_DrawGetHalign, 0},
    {"draw_set_halign", F_DrawSetHalign, 1},
    {"draw_get_valign", F_DrawGetValign, 0},
    {"draw_set_valign", F_DrawSetValign, 1},
    {"string_width", F_StringWidth, 1},
    {"string_height", F_StringHeight, 1},
    {"string_width_ext", F_StringWidthExt, 3},
    {"string_height_ext", F_StringHeightExt, 3},
    {"draw_text", F_DrawText, 3},
    {"draw_text_ext", F_DrawTextExt, 5},
    {"draw_text_transformed", F_DrawTextTransformed, 6},
    {"draw_text_ext_transformed", F_DrawTextExtTransformed, 8},
    {"draw_text_color", F_DrawTextColour, 8},
    {"draw_text_colour", F_DrawTextColour, 8},
    {"draw_text_transformed_color", F_DrawTextTransformedColour, 11},
    {"draw_text_transformed_colour", F_DrawTextTransformedColour, 11},
    {"draw_text_ext_color", F_DrawTextExtColour, 10},
    {"draw_text_ext_colour", F_DrawTextExtColour, 10},
    {"draw_text_ext_transformed_color", F_DrawTextExtTransformedColour, 13},
    {"draw_text_ext_transformed_colour", F_DrawTextExtTransformedColour, 13},
    {"font_exists", F_FontExists, 1},
    {"font_get_name", F_FontGetName, 1},
    {"font_get_fontname", F_FontGetFontname, 1},
    {"font_get_size", F_FontGetSize, 1},
    {"font_get_bold", F_FontGetBold, 1},
    {"font_get_italic", F_FontGetItalic, 1},
    {"font_get_first", F_FontGetFirst, 1},
    {"font_get_last", F_FontGetLast, 1},
    {"font_add_enable_aa", F_FontAddEnableAa, 1},
    {"font_add_get_enable_aa", F_FontAddGetEnableAa, 0},
    {"font_add", F_FontAdd, 6},
    {"font_add_sprite", F_FontAddSprite, 4},
    {"font_add_sprite_ext", F_FontAddSpriteExt, 4},
    {"font_replace_sprite", F_FontReplaceSprite, 5},
    {"font_replace_sprite_ext", F_FontReplaceSpriteExt, 5},
    {"font_delete", F_FontDelete, 1},
};

// Exact, case-sensitive match by walking the whole table, run once per row at registration.
bool Registered(const char* name) {
  for (int i = 0; i < g_BuiltinCount; ++i)
    if (std::strcmp(g_BuiltinTable[i].name, name) == 0) return true;
  return false;
}
}  // namespace

void Font_RegisterBuiltins() {
  for (const Row& r : kRows) {
    // A name already in the table has its function swapped instead of being added a second time.
    // Function_Replace isn't given the count, so editing a count in kRows matters only for names
    // that take the Function_Add path.
    if (Registered(r.name)) Function_Replace(r.name, r.fn);
    else Function_Add(r.name, r.fn, r.count);
  }
}
