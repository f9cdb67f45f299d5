// Kept glyph runs: a font's table of the lines it drew lately and the walk the drawing and
// measuring loops take through a line's glyphs.
#include "Files/Font/Font_Kept.h"

#include <cstdlib>
#include <cstring>

namespace {
// Changes to glyph records and cache cells so far, every font's.
uint32_t s_edits = 0;

constexpr int kSlots = 32;         // lines a font keeps (a direct-mapped table)
constexpr uint32_t kLongest = 128;   // characters: longer lines are looked up each time

uint32_t HashOf(const uint32_t* line, uint32_t* length) {
  uint32_t h = 2166136261u, n = 0;
  for (; line[n]; ++n) h = (h ^ line[n]) * 16777619u;
  *length = n;
  return h;
}
}  // namespace

// A kept line in one block: this header, then its text, its run and its cells, so a look-up
// reads on from the header's line instead of waiting on a block for each.
struct KeptLine {
  uint32_t hash, edits, length, capacity;
  FontGlyph** glyphs;   // the font's table the run was taken from
  bool cached;          // a glyph-cache font's: its glyphs' cells are marked
  static size_t CellsAt(uint32_t capacity) {
    return (sizeof(KeptLine) + (sizeof(uint32_t) + sizeof(KeptGlyph)) * capacity + 7) & ~size_t{7};
  }
  static KeptLine* Make(uint32_t capacity) {
    auto* k = static_cast<KeptLine*>(std::malloc(CellsAt(capacity) + sizeof(GlyphCacheCell*) * capacity));
    k->capacity = capacity;
    return k;
  }
  uint32_t* Text() { return reinterpret_cast<uint32_t*>(this + 1); }
  KeptGlyph* Run() { return reinterpret_cast<KeptGlyph*>(Text() + capacity); }
  GlyphCacheCell** Cells() {
    return reinterpret_cast<GlyphCacheCell**>(reinterpret_cast<char*>(this) + CellsAt(capacity));
  }
};

class FontKeptLines {
 public:
  FontKeptLines() = default;
  FontKeptLines(const FontKeptLines&) = delete;
  FontKeptLines& operator=(const FontKeptLines&) = delete;
  ~FontKeptLines() {
    for (KeptLine* k : slots) std::free(k);
  }
  KeptLine* slots[kSlots] = {};
};

void FontKept_NoteEdit() { ++s_edits; }

void FontKept_Free(FontKeptLines* table) { delete table; }

GlyphWalk::GlyphWalk(CFontQd* font, const uint32_t* line) : font_(font), line_(line) {
  if (font->spriteIndex >= 0) return;   // sprite fonts look their glyphs up each time
  hash_ = HashOf(line, &length_);
  if (length_ == 0 || length_ > kLongest) return;
  edits_ = s_edits;
  if (font->kept) {
    KeptLine* k = font->kept->slots[hash_ % kSlots];
    if (k && k->hash == hash_ && k->length == length_ && k->edits == edits_ && k->glyphs == font->glyphs &&
        std::memcmp(k->Text(), line, sizeof(uint32_t) * length_) == 0) {
      run_ = k->Run();
      cells_ = k->cached ? k->Cells() : nullptr;
      if (cells_) frame_ = Font_CurrentFrame();   // the frame count moves only between frames
      return;
    }
  }
  recording_ = true;
  found_.reserve(length_);
  slots_.reserve(length_);
}

const FontGlyph* GlyphWalk::Next(uint32_t code) {
  if (run_) {
    const int i = index_++;
    // As the lookup does: a drawn glyph's cell is marked used this frame.
    if (cells_ && cells_[i]) cells_[i]->lastUsed = frame_;
    return &run_[i].glyph;
  }
  int slot = -1;
  FontGlyph* g = font_->FindGlyphAt(code, &slot);
  if (recording_) {
    found_.push_back(g);
    slots_.push_back(slot);
  }
  ++index_;
  return g;
}

const FontKerningPair* GlyphWalk::Kerning(const FontGlyph* previous, const FontGlyph* glyph) {
  if (run_) {
    const KeptGlyph& k = run_[index_ - 1];
    return k.hasKern ? &k.kern : nullptr;
  }
  return font_->FindKerning(previous->ch, glyph);
}

GlyphWalk::~GlyphWalk() {
  // Kept only from a whole walk whose lookups found every glyph and changed nothing (no
  // glyph rendered or pushed out of the cache), and with no glyph a later lookup would render.
  if (!recording_ || static_cast<uint32_t>(index_) != length_ || s_edits != edits_) return;
  CFontQd* f = font_;
  const bool cached = f->HasGlyphCache();
  for (const FontGlyph* g : found_) {
    if (!g) return;
    if (cached && g->w > 0 && g->h > 0 && g->x == -1 && g->y == -1) return;
  }
  if (!f->kept) f->kept = new FontKeptLines();
  KeptLine*& k = f->kept->slots[hash_ % kSlots];
  if (!k || k->capacity < length_) {
    std::free(k);
    k = KeptLine::Make(length_);
  }
  k->hash = hash_;
  k->edits = edits_;
  k->length = length_;
  k->cached = cached;
  k->glyphs = f->glyphs;
  std::memcpy(k->Text(), line_, sizeof(uint32_t) * length_);
  KeptGlyph* run = k->Run();
  GlyphCacheCell** cells = k->Cells();
  for (uint32_t i = 0; i < length_; ++i) {
    const FontGlyph* g = found_[i];
    KeptGlyph& out = run[i];
    out.glyph = *g;
    out.hasKern = 0;
    // The pair a loop finds for this glyph after the line's previous one.
    if (i > 0 && g->pairCount > 0) {
      if (const FontKerningPair* p = f->FindKerning(found_[i - 1]->ch, g)) {
        out.kern = *p;
        out.hasKern = 1;
      }
    }
    // What the lookup marks: the cell of a glyph with a size.
    const int s = slots_[i];
    cells[i] = cached && g->w > 0 && g->h > 0 && f->cells && s >= 0 ? f->cells[s] : nullptr;
  }
}
