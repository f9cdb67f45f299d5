// Sprite fonts: fonts whose glyphs are the frames of a sprite (font_add_sprite and relatives).
#pragma once
#include <cstdint>
#include <string>

class CFontQd;

// A font from the sprite's frames mapped to the characters of `characters` (UTF-8); an
// invalid font (valid cleared) when the sprite has no frames.
CFontQd* Font_MakeFromSprite(int sprite, const char* characters, bool proportional, int separation);
// The characters first, first + 1, ... for as many frames as the sprite has, as UTF-8.
std::string Font_SpriteRange(int sprite, int first);
int Font_AddSprite(int sprite, int first, bool proportional, int separation);
int Font_AddSpriteExt(int sprite, const char* characters, bool proportional, int separation);
bool Font_ReplaceSprite(int font, int sprite, int first, bool proportional, int separation);
bool Font_ReplaceSpriteExt(int font, int sprite, const char* characters, bool proportional, int separation);
