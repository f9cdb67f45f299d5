// Kept glyph runs: the lines a font drew lately, each with its glyphs copied out in order and
// the kerning each takes from the one before. A line drawn again every frame then reads one
// short run instead of a glyph record, its kerning pairs and its cache cell per character,
// memory the frame's drawing has pushed out of the processor's cache. A run is used only
// while no glyph record or cache cell of any font changed since it was taken.
#pragma once
#include <cstdint>
#include <vector>

#include "Files/Font/Font_Main.h"

// Counts a change to glyph records or glyph-cache cells: runs taken before it are not used.
void FontKept_NoteEdit();
void FontKept_Free(FontKeptLines* table);

struct KeptGlyph {
  FontGlyph glyph;        // the record as its lookup left it (its kerning pairs stay behind)
  FontKerningPair kern;   // the pair for the glyph before it in the line, when hasKern
  int32_t hasKern;
};

// The glyphs of one line for a loop that looks up each character once, in order: the font's
// kept run of the line when it has one, else the font's own lookups, kept at the end when the
// line was walked whole, every character had a glyph and the lookups changed nothing.
class GlyphWalk {
 public:
  GlyphWalk(CFontQd* font, const uint32_t* line);
  ~GlyphWalk();
  GlyphWalk(const GlyphWalk&) = delete;
  GlyphWalk& operator=(const GlyphWalk&) = delete;

  // The next character's glyph, null when the font has none; the cache cell is stamped as a
  // lookup stamps it.
  const FontGlyph* Next(uint32_t code);
  // The pair for `previous` before the glyph Next just gave.
  const FontKerningPair* Kerning(const FontGlyph* previous, const FontGlyph* glyph);

 private:
  CFontQd* font_;
  const uint32_t* line_;
  uint32_t length_ = 0, hash_ = 0, edits_ = 0;
  int32_t frame_ = 0;
  int index_ = 0;
  const KeptGlyph* run_ = nullptr;      // kept: the run
  GlyphCacheCell* const* cells_ = nullptr;
  bool recording_ = false;
  std::vector<FontGlyph*> found_;       // recording: what each lookup gave
  std::vector<int32_t> slots_;
};
