// Sprite fonts: glyphs from a sprite's frames, with the appended-space rule.
#include "Files/Font/Font_Sprite.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "Files/Code/RefString.h"
#include "Files/Font/Font_Main.h"

namespace {
// Turns the frames of a sprite into a font's glyphs, pairing the i-th character of a string with
// frame i. Sprite facts and frame boxes come through optional hooks in Font_Services. The variants
// that take a first character spell out a run of consecutive ones as UTF-8, then join the path of
// the explicit strings, whose finished font goes to Font_Append or Font_ReplaceAt.
FontGlyph* NewGlyph() { return static_cast<FontGlyph*>(std::calloc(1, sizeof(FontGlyph))); }
}  // namespace

CFontQd* Font_MakeFromSprite(int sprite, const char* characters, bool proportional, int separation) {
  auto* f = new CFontQd();
  const FontServices& s = Font_Services();
  const char* name = nullptr;
  int width = 0, height = 0, frames = 0;
  // Failure still yields a font object, with valid cleared, so callers do not get null from here.
  if (!s.spriteFacts || !s.spriteFacts(sprite, &name, &width, &height, &frames) || frames < 1) {
    f->valid = 0;
    return f;
  }
  f->name = name ? name : "";
  f->spriteIndex = sprite;
  std::vector<uint16_t> chars;
  for (const char* p = characters ? characters : ""; *p;) chars.push_back(static_cast<uint16_t>(UTF8_DecodeNext(&p)));
  int n = std::min(static_cast<int>(chars.size()), frames);
  const bool hasSpace = std::find(chars.begin(), chars.end(), 32) != chars.end();
  // The surplus characters are cut before the space goes in, so it lands right after the mapped
  // ones: "abc" on two frames gives a, b and the space.
  if (!hasSpace) {
    chars.resize(n);
    chars.push_back(32);
    ++n;
  }
  f->glyphCount = n;
  f->ownsGlyphs = true;
  f->glyphs = static_cast<FontGlyph**>(std::calloc(n ? n : 1, sizeof(FontGlyph*)));
  for (int i = 0; i < n; ++i) {
    FontGlyph* g = f->glyphs[i] = NewGlyph();
    g->ch = chars[i];
    // w records the position before sorting, so a reordered glyph still knows its frame.
    g->w = static_cast<int16_t>(i);
    g->h = static_cast<int16_t>(height);
    float left = 0, right = static_cast<float>(width);
    if (i < frames && proportional && s.spriteFrameBox && s.spriteFrameBox(sprite, i, &left, &right)) {
      // A box from 3 to 11 with separation 2 gives shift 10 and offset -3.
      g->shift = static_cast<int16_t>(static_cast<int>(right - left + separation));
      g->offset = static_cast<int16_t>(static_cast<int>(-left));
    } else {
      g->shift = static_cast<int16_t>(static_cast<int>(static_cast<float>(width + separation)));
    }
  }
  f->tallest = height;
  // Must run before the sort, while the appended space is still at n - 1.
  if (!hasSpace) {
    int widest = -999;
    for (int i = 0; i < n; ++i)
      if (f->glyphs[i]->ch != 32) widest = std::max<int>(widest, f->glyphs[i]->shift);
    f->glyphs[n - 1]->shift = static_cast<int16_t>(widest);
  }
  // Being stable, the sort keeps repeated characters in frame order.
  std::stable_sort(f->glyphs, f->glyphs + n, [](const FontGlyph* a, const FontGlyph* b) { return a->ch < b->ch; });
  f->first = n ? f->glyphs[0]->ch : 0;
  f->last = f->first + n;
  return f;
}

std::string Font_SpriteRange(int sprite, int first) {
  const char* name = nullptr;
  int w = 0, h = 0, frames = 0;
  const FontServices& s = Font_Services();
  if (!s.spriteFacts || !s.spriteFacts(sprite, &name, &w, &h, &frames)) return "";
  std::string out;
  char buf[8];
  for (int i = 0; i < frames; ++i) {
    char* c = buf;
    UTF8_Encode(&c, static_cast<uint32_t>(first + i));
    out.append(buf, c);
  }
  return out;
}

int Font_AddSprite(int sprite, int first, bool proportional, int separation) {
  // The temporary string lives until the full call returns, so its c_str() stays valid throughout.
  return Font_AddSpriteExt(sprite, Font_SpriteRange(sprite, first).c_str(), proportional, separation);
}

int Font_AddSpriteExt(int sprite, const char* characters, bool proportional, int separation) {
  return Font_Append(Font_MakeFromSprite(sprite, characters, proportional, separation));
}

bool Font_ReplaceSprite(int font, int sprite, int first, bool proportional, int separation) {
  return Font_ReplaceSpriteExt(font, sprite, Font_SpriteRange(sprite, first).c_str(), proportional, separation);
}

bool Font_ReplaceSpriteExt(int font, int sprite, const char* characters, bool proportional, int separation) {
  // Checked first, so a bad index builds no font.
  if (font < 0 || font >= Font_Count()) return false;
  return Font_ReplaceAt(font, Font_MakeFromSprite(sprite, characters, proportional, separation));
}
