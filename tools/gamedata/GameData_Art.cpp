// The art sources: the palette, the sprites and the tilesets.
//
// palette.txt: one colour a line, exactly 32 lines:
//   <key> <RRGGBB> <ramp> <shade>
// key is one character (not '.', '=' or '#'), shade 0 (darkest) to 3 within the ramp.
// The one colour of ramp "unfinished" draws silhouettes.
//
// sprites/*.txt: any number of sprites a file, in any order; indices over all files are
// dense from 0 and names unique.
//   sprite <index> <name>
//   frames <n>                     how many frames follow (checked)
//   size <width> <height>          of one frame
//   origin <x> <y> | feet | topleft | centre     feet: the middle of the bottom row
//   bbox auto | <left> <top> <right> <bottom>     auto: the opaque pixels of all frames
//   speed <frames per step>        optional, 1 when absent
//   frame                          followed by <height> rows of <width> keys, '.' clear
//   frame = <k> [<dx> <dy>]        a copy of frame k moved by (dx, dy); what moves out is lost
//   frame fill <key>               every pixel
//   frame disc <key> <diameter>    the pixels whose centres lie within diameter / 2 of the
//                                  frame's centre
//   frame of <sprite> <k> [at <dx> <dy>] [over <sprite> <k> [at <dx> <dy>]] ...
//                                  other sprites' frames (any file) layered, the first on top,
//                                  each moved by (dx, dy) from the top-left; what falls out is lost
//   backdrop                       followed by <height> rows: what "frame text" letters on
//   frame text <x> <y> <string>    the backdrop with <string> in the glyphs of glyphs.txt, its
//                                  top-left at (x, y); '_' in the string is the glyph '_'
//   end
// A sprite may instead take its frames and size from another sprite with some keys swapped;
// it gives origin, bbox and speed as above and no frames, size or frame lines:
//   recolour <sprite name> <from>><to> ...   e.g. "recolour s_a B>J b>j": B drawn as J, b as j
// The source may be in any file. Sprites built from others must not be built from themselves.
// A slot whose art is still to come is one line, drawn as a box in the unfinished colour:
//   silhouette <index> <name> frames <n> size <w> <h> origin <x> <y>|feet|topleft|centre
// or a run of such slots, named <prefix><index>:
//   silhouette <first>-<last> <prefix> frames ...
//
// tilesets/*.txt: the same frame grammar, tiles in place of frames:
//   tileset <index> <name>
//   tilesize <width> <height>
//   columns <n>                    tiles per row of the sheet
//   tile ...                       every form of "frame" above but "of"; "backdrop" too
//   end
//
// glyphs.txt (only needed by "frame text"): the lettering, each glyph a grid of keys.
//   height <rows>                  of every glyph
//   spacing <pixels>               clear columns between glyphs
//   outline <key> | none           drawn on the eight neighbours of a glyph's pixels
//   glyph <character>              followed by <height> rows, all as wide as the first
#include <algorithm>
#include <cctype>
#include <deque>
#include <functional>
#include <map>
#include <set>

#include "tools/gamedata/GameData_Art.h"
#include "tools/gamedata/GameData_Text.h"

namespace gamedata {

namespace {

constexpr int kMaxSide = 1024;
constexpr int kMaxFrames = 256;
constexpr int kMaxStrip = 16384;   // frames side by side in one strip
constexpr int kMaxRun = 1024;

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsName(const std::string& s) {
  if (s.empty() || !(std::isalpha(static_cast<unsigned char>(s[0])) || s[0] == '_')) return false;
  return std::all_of(s.begin(), s.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

// Frames as palette keys ('.' clear), width × height each.
using Grid = std::vector<std::string>;

struct Image {
  int width = 0, height = 0;
  std::vector<Grid> frames;
};

struct Glyph {
  int width = 0;
  Grid rows;
};

// The lettering of glyphs.txt; empty when the file is missing.
struct GlyphSet {
  int height = 0, spacing = 0;
  char outline = '.';
  std::map<char, Glyph> glyphs;
};

char ReadKey(const std::string& file, const TextLine& line, size_t w, const Palette& palette) {
  const std::string& key = Text_Word(file, line, w, "colour");
  if (key.size() != 1 || !palette.Find(key[0]))
    throw SourceError(file, line.number, "colour", "'" + key + "' is not in the palette");
  return key[0];
}

// <height> rows of <width> keys (width 0: as wide as the first row) from lines[i] on.
Grid ReadGrid(const std::string& file, const std::vector<TextLine>& lines, size_t& i, const TextLine& head,
              int width, int height, const Palette& palette) {
  Grid g;
  for (int y = 0; y < height; ++y, ++i) {
    if (i >= lines.size()) throw SourceError(file, head.number, "rows", "the grid ends early");
    const TextLine& row = lines[i];
    if (width == 0 && row.words.size() == 1) width = static_cast<int>(std::min<size_t>(row.text.size(), kMaxSide));
    if (row.words.size() != 1 || static_cast<int>(row.text.size()) != width ||
        row.text.find_first_of(" \t") != std::string::npos)
      throw SourceError(file, row.number, "row", "expected " + std::to_string(width) + " keys, found '" + row.text + "'");
    for (int x = 0; x < width; ++x) {
      char c = row.text[static_cast<size_t>(x)];
      if (c != '.' && !palette.Find(c))
        throw SourceError(file, row.number, "colour", std::string("'") + c + "' is not in the palette");
    }
    g.push_back(row.text);
  }
  return g;
}

GlyphSet Glyphs_Read(const fs::path& dataDir, const Palette& palette) {
  GlyphSet set;
  fs::path path = dataDir / "glyphs.txt";
  if (!fs::exists(path)) return set;
  std::string file = path.string();
  std::vector<TextLine> lines = Text_ReadLines(path);
  for (size_t i = 0; i < lines.size();) {
    const TextLine& line = lines[i++];
    const std::string& key = line.words[0];
    size_t expectWords = 2;
    if (key == "height") {
      set.height = Text_Int(file, line, 1, "height", 1, kMaxSide);
    } else if (key == "spacing") {
      set.spacing = Text_Int(file, line, 1, "spacing", 0, kMaxSide);
    } else if (key == "outline") {
      set.outline = Text_Word(file, line, 1, "outline") == "none" ? '.' : ReadKey(file, line, 1, palette);
    } else if (key == "glyph") {
      const std::string& c = Text_Word(file, line, 1, "glyph");
      if (c.size() != 1) throw SourceError(file, line.number, "glyph", "'" + c + "' is not one character");
      if (set.height == 0) throw SourceError(file, line.number, "height", "must come before the first glyph");
      if (set.glyphs.count(c[0])) throw SourceError(file, line.number, "glyph", "'" + c + "' is given twice");
      Glyph g;
      g.rows = ReadGrid(file, lines, i, line, 0, set.height, palette);
      g.width = static_cast<int>(g.rows[0].size());
      set.glyphs[c[0]] = std::move(g);
    } else {
      throw SourceError(file, line.number, "field", "unknown field '" + key + "'");
    }
    if (line.words.size() != expectWords)
      throw SourceError(file, line.number, key, "expected " + std::to_string(expectWords - 1) + " value(s)");
  }
  return set;
}

// The backdrop with the string's glyphs from (x, y) on, each outlined where it borders
// neither itself nor another glyph.
Grid LayOutText(const std::string& file, const TextLine& line, const Grid& backdrop, const GlyphSet& glyphs,
                int x, int y, const std::string& text) {
  int width = static_cast<int>(backdrop[0].size()), height = static_cast<int>(backdrop.size());
  Grid g = backdrop;
  std::vector<std::vector<bool>> inked(static_cast<size_t>(height), std::vector<bool>(static_cast<size_t>(width), false));
  int pen = x;
  for (size_t k = 0; k < text.size(); ++k) {
    auto it = glyphs.glyphs.find(text[k]);
    if (it == glyphs.glyphs.end())
      throw SourceError(file, line.number, "text", std::string("no glyph for '") + text[k] + "' in glyphs.txt");
    const Glyph& glyph = it->second;
    if (k > 0) pen += glyphs.spacing;
    if (x < 0 || y < 0 || pen + glyph.width > width || y + glyphs.height > height)
      throw SourceError(file, line.number, "text", "'" + text + "' runs past the frame");
    for (int gy = 0; gy < glyphs.height; ++gy)
      for (int gx = 0; gx < glyph.width; ++gx) {
        char c = glyph.rows[static_cast<size_t>(gy)][static_cast<size_t>(gx)];
        if (c == '.') continue;
        g[static_cast<size_t>(y + gy)][static_cast<size_t>(pen + gx)] = c;
        inked[static_cast<size_t>(y + gy)][static_cast<size_t>(pen + gx)] = true;
      }
    pen += glyph.width;
  }
  if (glyphs.outline == '.') return g;
  for (int py = 0; py < height; ++py)
    for (int px = 0; px < width; ++px) {
      if (inked[static_cast<size_t>(py)][static_cast<size_t>(px)]) continue;
      bool beside = false;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          int nx = px + dx, ny = py + dy;
          beside |= nx >= 0 && ny >= 0 && nx < width && ny < height && inked[static_cast<size_t>(ny)][static_cast<size_t>(nx)];
        }
      if (beside) g[static_cast<size_t>(py)][static_cast<size_t>(px)] = glyphs.outline;
    }
  return g;
}

// Another sprite's frame k for "frame of"; null while that sprite is still to be built.
using FrameLookup = std::function<const Grid*(const TextLine& line, const std::string& name, int k)>;

// Reads "frame"/"tile" blocks from lines[i] on until "end"; i ends past "end". A "frame of"
// whose layers lookup cannot give yet is left clear and sets waiting.
Image ReadFrames(const std::string& file, const std::vector<TextLine>& lines, size_t& i, int width, int height,
                 const std::string& word, const Palette& palette, const GlyphSet& glyphs,
                 const FrameLookup& lookup, bool& waiting) {
  Image img;
  img.width = width;
  img.height = height;
  Grid backdrop;
  for (;;) {
    if (i >= lines.size()) throw SourceError(file, lines.back().number, "end", "missing");
    const TextLine& line = lines[i];
    if (line.words[0] == "end") {
      ++i;
      return img;
    }
    if (line.words[0] == "backdrop") {
      if (line.words.size() > 1) throw SourceError(file, line.number, "backdrop", "unexpected '" + line.words[1] + "'");
      ++i;
      backdrop = ReadGrid(file, lines, i, line, width, height, palette);
      continue;
    }
    if (line.words[0] != word)
      throw SourceError(file, line.number, word, "expected '" + word + "', 'backdrop' or 'end'");
    if (static_cast<int>(img.frames.size()) >= kMaxFrames) throw SourceError(file, line.number, word, "too many");
    const std::string form = line.words.size() > 1 ? line.words[1] : "";
    Grid g(static_cast<size_t>(height), std::string(static_cast<size_t>(width), '.'));
    size_t expectWords = 2;
    if (form.empty()) {
      ++i;
      img.frames.push_back(ReadGrid(file, lines, i, line, width, height, palette));
      continue;
    } else if (form == "=") {
      int k = Text_Int(file, line, 2, word + " copied", 0, static_cast<int>(img.frames.size()) - 1);
      int dx = line.words.size() > 3 ? Text_Int(file, line, 3, "dx", -width, width) : 0;
      int dy = line.words.size() > 4 ? Text_Int(file, line, 4, "dy", -height, height) : 0;
      if (line.words.size() == 4 || line.words.size() > 5)
        throw SourceError(file, line.number, word, "expected '" + word + " = <k> [<dx> <dy>]'");
      expectWords = line.words.size();
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
          int sx = x - dx, sy = y - dy;
          if (sx >= 0 && sy >= 0 && sx < width && sy < height)
            g[static_cast<size_t>(y)][static_cast<size_t>(x)] = img.frames[static_cast<size_t>(k)][static_cast<size_t>(sy)][static_cast<size_t>(sx)];
        }
    } else if (form == "fill") {
      char key = ReadKey(file, line, 2, palette);
      expectWords = 3;
      for (std::string& row : g) row.assign(row.size(), key);
    } else if (form == "disc") {
      char key = ReadKey(file, line, 2, palette);
      // In doubled units, so odd and even sizes both centre exactly.
      long d = Text_Int(file, line, 3, "diameter", 1, kMaxSide);
      expectWords = 4;
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
          long ex = 2L * x + 1 - width, ey = 2L * y + 1 - height;
          if (ex * ex + ey * ey <= d * d) g[static_cast<size_t>(y)][static_cast<size_t>(x)] = key;
        }
    } else if (form == "of") {
      // Layers top first: "<sprite> <k> [at <dx> <dy>]", joined by "over".
      struct Layer { std::string name; int k, dx, dy; };
      std::vector<Layer> layers;
      for (size_t w = 2;;) {
        Layer l{Text_Word(file, line, w, "sprite"), Text_Int(file, line, w + 1, "frame", 0, kMaxFrames - 1), 0, 0};
        w += 2;
        if (w < line.words.size() && line.words[w] == "at") {
          l.dx = Text_Int(file, line, w + 1, "dx", -kMaxSide, kMaxSide);
          l.dy = Text_Int(file, line, w + 2, "dy", -kMaxSide, kMaxSide);
          w += 3;
        }
        layers.push_back(l);
        if (w >= line.words.size()) break;
        if (line.words[w] != "over") throw SourceError(file, line.number, word, "expected 'over', found '" + line.words[w] + "'");
        ++w;
      }
      expectWords = line.words.size();
      for (auto l = layers.rbegin(); l != layers.rend(); ++l) {
        const Grid* src = lookup(line, l->name, l->k);
        if (!src) {
          waiting = true;
          continue;
        }
        for (size_t sy = 0; sy < src->size(); ++sy)
          for (size_t sx = 0; sx < (*src)[sy].size(); ++sx) {
            long x = static_cast<long>(sx) + l->dx, y = static_cast<long>(sy) + l->dy;
            char c = (*src)[sy][sx];
            if (c != '.' && x >= 0 && y >= 0 && x < width && y < height)
              g[static_cast<size_t>(y)][static_cast<size_t>(x)] = c;
          }
      }
    } else if (form == "text") {
      if (backdrop.empty()) throw SourceError(file, line.number, "backdrop", "missing before '" + word + " text'");
      int x = Text_Int(file, line, 2, "x", -kMaxSide, kMaxSide);
      int y = Text_Int(file, line, 3, "y", -kMaxSide, kMaxSide);
      g = LayOutText(file, line, backdrop, glyphs, x, y, Text_Word(file, line, 4, "text"));
      expectWords = 5;
    } else {
      throw SourceError(file, line.number, word, "unknown form '" + form + "'");
    }
    if (line.words.size() != expectWords)
      throw SourceError(file, line.number, word, "expected " + std::to_string(expectWords - 1) + " word(s)");
    img.frames.push_back(std::move(g));
    ++i;
  }
}

std::vector<uint8_t> ToStrip(const Image& img, const Palette& palette, int columns) {
  int count = static_cast<int>(img.frames.size());
  int rows = (count + columns - 1) / columns;
  size_t sheetW = static_cast<size_t>(img.width * columns);
  std::vector<uint8_t> rgba(sheetW * static_cast<size_t>(img.height * rows) * 4, 0);
  for (int f = 0; f < count; ++f) {
    int ox = (f % columns) * img.width, oy = (f / columns) * img.height;
    for (int y = 0; y < img.height; ++y)
      for (int x = 0; x < img.width; ++x) {
        char c = img.frames[static_cast<size_t>(f)][static_cast<size_t>(y)][static_cast<size_t>(x)];
        if (c == '.') continue;
        const PaletteColour* col = palette.Find(c);
        uint8_t* p = &rgba[((static_cast<size_t>(oy + y)) * sheetW + static_cast<size_t>(ox + x)) * 4];
        p[0] = col->r;
        p[1] = col->g;
        p[2] = col->b;
        p[3] = 255;
      }
  }
  return rgba;
}

// "origin" words from word w on: a keyword or two numbers; returns the words used.
size_t ReadOrigin(const std::string& file, const TextLine& line, size_t w, int width, int height, int& ox, int& oy) {
  const std::string& kind = Text_Word(file, line, w, "origin");
  if (kind == "feet") { ox = width / 2; oy = height - 1; return 1; }
  if (kind == "topleft") { ox = 0; oy = 0; return 1; }
  if (kind == "centre") { ox = width / 2; oy = height / 2; return 1; }
  ox = Text_Int(file, line, w, "origin x", -kMaxSide, kMaxSide);
  oy = Text_Int(file, line, w + 1, "origin y", -kMaxSide, kMaxSide);
  return 2;
}

// A silhouette: a box with cut corners filling the frame.
Image SilhouetteImage(int width, int height, int frames, char key) {
  Image img;
  img.width = width;
  img.height = height;
  Grid g(static_cast<size_t>(height), std::string(static_cast<size_t>(width), key));
  if (width > 2 && height > 2) {
    g[0][0] = g[0][static_cast<size_t>(width - 1)] = '.';
    g[static_cast<size_t>(height - 1)][0] = g[static_cast<size_t>(height - 1)][static_cast<size_t>(width - 1)] = '.';
  }
  img.frames.assign(static_cast<size_t>(frames), g);
  return img;
}

// The "origin" and "bbox" lines of a sprite whose size is known.
void ReadBox(const std::string& file, const TextLine& originLine, const TextLine* bboxLine, SpriteOut& s) {
  if (originLine.words.size() != 1 + ReadOrigin(file, originLine, 1, s.width, s.height, s.originX, s.originY))
    throw SourceError(file, originLine.number, "origin", "expected feet, topleft, centre or <x> <y>");
  if (bboxLine && !(bboxLine->words.size() == 2 && bboxLine->words[1] == "auto")) {
    if (bboxLine->words.size() != 5)
      throw SourceError(file, bboxLine->number, "bbox", "expected 'auto' or <left> <top> <right> <bottom>");
    s.bboxGiven = true;
    s.bboxMode = 2;
    s.bboxLeft = Text_Int(file, *bboxLine, 1, "bbox left", 0, s.width - 1);
    s.bboxTop = Text_Int(file, *bboxLine, 2, "bbox top", 0, s.height - 1);
    s.bboxRight = Text_Int(file, *bboxLine, 3, "bbox right", s.bboxLeft, s.width - 1);
    s.bboxBottom = Text_Int(file, *bboxLine, 4, "bbox bottom", s.bboxTop, s.height - 1);
  }
}

// A sprite built from others (a recolour, or frames layered from other sprites), finished
// once every file is read and its sources are built.
struct Pending {
  std::string file;
  size_t at = 0;                  // its place in the sprites read
  bool recolour = false;
  TextLine line, origin, bbox;    // a recolour's lines; bbox without words when not given
  std::string source;
  std::map<char, char> map;
  const std::vector<TextLine>* lines = nullptr;   // layered frames: where they start
  size_t framesAt = 0;
};

// Thrown while a source is still to be built; the round moves on to the next sprite.
struct NotYet {};

void CheckDense(const std::string& what, const std::map<int, std::pair<std::string, int>>& seen, const fs::path& dir) {
  int expect = 0;
  for (const auto& [index, where] : seen) {
    if (index != expect)
      throw SourceError(dir.string(), 0, what, "index " + std::to_string(expect) + " has no source");
    ++expect;
  }
}

}  // namespace

Palette Palette_Read(const fs::path& dataDir) {
  fs::path path = dataDir / "palette.txt";
  std::string file = path.string();
  Palette pal;
  for (const TextLine& line : Text_ReadLines(path)) {
    const std::string& key = Text_Word(file, line, 0, "key");
    if (key.size() != 1 || key[0] == '.' || key[0] == '=')
      throw SourceError(file, line.number, "key", "'" + key + "' is not one character other than '.' and '='");
    if (pal.Find(key[0])) throw SourceError(file, line.number, "key", "'" + key + "' is given twice");
    const std::string& hex = Text_Word(file, line, 1, "colour");
    PaletteColour c;
    c.key = key[0];
    int v[6];
    for (size_t k = 0; k < 6; ++k) v[k] = hex.size() == 6 ? HexDigit(hex[k]) : -1;
    if (std::any_of(v, v + 6, [](int d) { return d < 0; }))
      throw SourceError(file, line.number, "colour", "'" + hex + "' is not RRGGBB");
    c.r = static_cast<uint8_t>(v[0] * 16 + v[1]);
    c.g = static_cast<uint8_t>(v[2] * 16 + v[3]);
    c.b = static_cast<uint8_t>(v[4] * 16 + v[5]);
    c.ramp = Text_Word(file, line, 2, "ramp");
    c.shade = Text_Int(file, line, 3, "shade", 0, 3);
    if (line.words.size() > 4) throw SourceError(file, line.number, "line", "unexpected '" + line.words[4] + "'");
    if (c.ramp == "unfinished") {
      if (pal.unfinished) throw SourceError(file, line.number, "ramp", "a second unfinished colour");
      pal.unfinished = c.key;
    }
    pal.colours.push_back(c);
    pal.byKey[static_cast<unsigned char>(c.key)] = static_cast<int>(pal.colours.size());
  }
  if (pal.colours.size() != 32)
    throw SourceError(file, 0, "palette", std::to_string(pal.colours.size()) + " colours, expected 32");
  if (!pal.unfinished) throw SourceError(file, 0, "ramp", "no colour of ramp 'unfinished'");
  return pal;
}

std::vector<SpriteOut> Sprites_Build(const fs::path& dataDir, const fs::path& outDir) {
  Palette palette = Palette_Read(dataDir);
  GlyphSet glyphs = Glyphs_Read(dataDir, palette);
  std::vector<Pending> pending;
  std::deque<std::vector<TextLine>> allLines;   // the layered frames read again once sources are built
  FrameLookup later = [](const TextLine&, const std::string&, int) -> const Grid* { return nullptr; };
  std::map<int, std::pair<std::string, int>> seenIndex;
  std::set<std::string> seenName;
  std::vector<SpriteOut> sprites;
  std::vector<Image> images;
  for (const fs::path& path : Text_ListFiles(dataDir / "sprites")) {
    std::string file = path.string();
    const std::vector<TextLine>& lines = allLines.emplace_back(Text_ReadLines(path));
    for (size_t i = 0; i < lines.size();) {
      const TextLine& head = lines[i];
      const std::string& kind = head.words[0];
      if (kind != "sprite" && kind != "silhouette")
        throw SourceError(file, head.number, "sprite", "expected 'sprite' or 'silhouette', found '" + kind + "'");
      SpriteOut s;
      // "silhouette <first>-<last> <prefix>" names a run of slots <prefix><index>.
      int last = -1;
      const std::string& indexWord = Text_Word(file, head, 1, "index");
      if (auto dash = indexWord.find('-'); kind == "silhouette" && dash != std::string::npos && dash > 0) {
        TextLine range = head;
        range.words = {indexWord.substr(0, dash), indexWord.substr(dash + 1)};
        s.index = Text_Int(file, range, 0, "index", 0, 65535);
        last = Text_Int(file, range, 1, "last index", s.index, 65535);
      } else {
        s.index = Text_Int(file, head, 1, "index", 0, 65535);
        last = s.index;
      }
      std::string prefix = Text_Word(file, head, 2, "name");
      if (!IsName(prefix)) throw SourceError(file, head.number, "name", "'" + prefix + "' is not a name");
      const bool run = indexWord.find('-') != std::string::npos;
      if (last - s.index >= kMaxRun) throw SourceError(file, head.number, "last index", "a run of more than 1024 slots");
      for (int k = s.index; k <= last; ++k) {
        std::string name = run ? prefix + std::to_string(k) : prefix;
        if (auto it = seenIndex.find(k); it != seenIndex.end())
          throw SourceError(file, head.number, "index", std::to_string(k) + " is also " + it->second.first);
        if (!seenName.insert(name).second) throw SourceError(file, head.number, "name", name + " is given twice");
        seenIndex[k] = {name, head.number};
      }
      s.name = run ? prefix + std::to_string(s.index) : prefix;
      Image img;
      if (kind == "silhouette") {
        s.finished = false;
        bool haveFrames = false, haveSize = false, haveOrigin = false;
        size_t w = 3;
        while (w < head.words.size()) {
          const std::string& key = head.words[w];
          if (key == "frames") {
            s.frames = Text_Int(file, head, w + 1, "frames", 1, kMaxFrames);
            haveFrames = true;
            w += 2;
          } else if (key == "size") {
            s.width = Text_Int(file, head, w + 1, "width", 1, kMaxSide);
            s.height = Text_Int(file, head, w + 2, "height", 1, kMaxSide);
            haveSize = true;
            w += 3;
          } else if (key == "origin") {
            if (!haveSize) throw SourceError(file, head.number, "origin", "must follow 'size'");
            w += 1 + ReadOrigin(file, head, w + 1, s.width, s.height, s.originX, s.originY);
            haveOrigin = true;
          } else {
            throw SourceError(file, head.number, "silhouette", "unknown field '" + key + "'");
          }
        }
        if (!haveFrames) throw SourceError(file, head.number, "frames", "missing");
        if (!haveSize) throw SourceError(file, head.number, "size", "missing");
        if (!haveOrigin) throw SourceError(file, head.number, "origin", "missing");
        if (s.width * s.frames > kMaxStrip) throw SourceError(file, head.number, "frames", "the strip would be wider than 16384");
        img = SilhouetteImage(s.width, s.height, s.frames, palette.unfinished);
        ++i;
        for (int k = s.index + 1; k <= last; ++k) {
          SpriteOut more = s;
          more.index = k;
          more.name = prefix + std::to_string(k);
          more.strip = "spr_" + std::to_string(k) + "_" + more.name + ".png";
          sprites.push_back(more);
          images.push_back(img);
        }
      } else {
        if (head.words.size() > 3) throw SourceError(file, head.number, "sprite", "unexpected '" + head.words[3] + "'");
        ++i;
        bool haveFrames = false, haveSize = false, haveOrigin = false;
        const TextLine* bboxLine = nullptr;
        const TextLine* originLine = nullptr;
        const TextLine* recolourLine = nullptr;
        while (i < lines.size() && lines[i].words[0] != "frame" && lines[i].words[0] != "backdrop" &&
               lines[i].words[0] != "end") {
          const TextLine& line = lines[i];
          const std::string& key = line.words[0];
          size_t expectWords = 2;
          if (key == "frames") {
            s.frames = Text_Int(file, line, 1, "frames", 1, kMaxFrames);
            haveFrames = true;
          } else if (key == "size") {
            s.width = Text_Int(file, line, 1, "width", 1, kMaxSide);
            s.height = Text_Int(file, line, 2, "height", 1, kMaxSide);
            haveSize = true;
            expectWords = 3;
          } else if (key == "origin") {
            originLine = &line;
            expectWords = line.words.size();
            haveOrigin = true;
          } else if (key == "bbox") {
            bboxLine = &line;
            expectWords = line.words.size();
          } else if (key == "recolour") {
            recolourLine = &line;
            expectWords = line.words.size();
          } else if (key == "speed") {
            s.speed = static_cast<float>(Text_Real(file, line, 1, "speed", 0.0, 60.0));
          } else {
            throw SourceError(file, line.number, "field", "unknown field '" + key + "'");
          }
          if (line.words.size() != expectWords)
            throw SourceError(file, line.number, key, "expected " + std::to_string(expectWords - 1) + " value(s)");
          ++i;
        }
        if (!haveOrigin) throw SourceError(file, head.number, "origin", "missing");
        if (recolourLine) {
          if (haveFrames || haveSize)
            throw SourceError(file, head.number, haveFrames ? "frames" : "size", "a recolour takes it from its source");
          if (i >= lines.size() || lines[i].words[0] != "end")
            throw SourceError(file, i < lines.size() ? lines[i].number : head.number, "end", "a recolour has no frames");
          ++i;
          Pending r;
          r.recolour = true;
          r.file = file;
          r.at = sprites.size();
          r.line = *recolourLine;
          r.origin = *originLine;
          if (bboxLine) r.bbox = *bboxLine;
          r.source = Text_Word(file, r.line, 1, "recolour");
          if (r.line.words.size() < 3) throw SourceError(file, r.line.number, "recolour", "no keys to swap");
          for (size_t w = 2; w < r.line.words.size(); ++w) {
            const std::string& pair = r.line.words[w];
            if (pair.size() != 3 || pair[1] != '>')
              throw SourceError(file, r.line.number, "recolour", "'" + pair + "' is not <from>><to>");
            for (char c : {pair[0], pair[2]})
              if (!palette.Find(c)) throw SourceError(file, r.line.number, "colour", std::string("'") + c + "' is not in the palette");
            if (!r.map.emplace(pair[0], pair[2]).second)
              throw SourceError(file, r.line.number, "recolour", std::string("'") + pair[0] + "' is swapped twice");
          }
          pending.push_back(std::move(r));
        } else {
          if (!haveFrames) throw SourceError(file, head.number, "frames", "missing");
          if (!haveSize) throw SourceError(file, head.number, "size", "missing");
          ReadBox(file, *originLine, bboxLine, s);
          if (s.width * s.frames > kMaxStrip) throw SourceError(file, head.number, "frames", "the strip would be wider than 16384");
          size_t framesAt = i;
          bool waiting = false;
          img = ReadFrames(file, lines, i, s.width, s.height, "frame", palette, glyphs, later, waiting);
          if (waiting) {
            Pending p;
            p.file = file;
            p.at = sprites.size();
            p.lines = &lines;
            p.framesAt = framesAt;
            pending.push_back(std::move(p));
          }
        }
        if (!recolourLine && static_cast<int>(img.frames.size()) != s.frames)
          throw SourceError(file, head.number, "frames",
                            s.name + " has " + std::to_string(img.frames.size()) + " frames, expected " +
                                std::to_string(s.frames));
      }
      s.strip = "spr_" + std::to_string(s.index) + "_" + s.name + ".png";
      sprites.push_back(s);
      images.push_back(std::move(img));
    }
  }
  CheckDense("sprites", seenIndex, dataDir / "sprites");
  // Sprites built from others, in rounds until each one's sources are built; a round
  // that builds none means they wait on each other.
  std::map<std::string, size_t> byName;
  for (size_t k = 0; k < sprites.size(); ++k) byName[sprites[k].name] = k;
  std::vector<bool> built(sprites.size(), true);
  for (const Pending& p : pending) built[p.at] = false;
  bool stuck = false;
  auto source = [&](const std::string& file, const TextLine& line, const std::string& field,
                    const std::string& name) -> size_t {
    auto it = byName.find(name);
    if (it == byName.end()) throw SourceError(file, line.number, field, "no sprite '" + name + "'");
    if (!built[it->second]) {
      if (stuck) throw SourceError(file, line.number, field, name + " is built from this sprite in turn");
      throw NotYet{};
    }
    return it->second;
  };
  while (!pending.empty()) {
    std::vector<Pending> left;
    for (const Pending& p : pending) {
      SpriteOut& s = sprites[p.at];
      try {
        if (p.recolour) {
          size_t from = source(p.file, p.line, "recolour", p.source);
          s.width = sprites[from].width;
          s.height = sprites[from].height;
          s.frames = sprites[from].frames;
          s.finished = sprites[from].finished;
          ReadBox(p.file, p.origin, p.bbox.words.empty() ? nullptr : &p.bbox, s);
          Image img = images[from];
          for (Grid& g : img.frames)
            for (std::string& row : g)
              for (char& c : row)
                if (auto m = p.map.find(c); m != p.map.end()) c = m->second;
          images[p.at] = std::move(img);
        } else {
          FrameLookup sources = [&](const TextLine& line, const std::string& name, int k) -> const Grid* {
            const Image& img = images[source(p.file, line, "sprite", name)];
            if (k >= static_cast<int>(img.frames.size()))
              throw SourceError(p.file, line.number, "frame", name + " has no frame " + std::to_string(k));
            return &img.frames[static_cast<size_t>(k)];
          };
          size_t i = p.framesAt;
          bool waiting = false;
          images[p.at] = ReadFrames(p.file, *p.lines, i, s.width, s.height, "frame", palette, glyphs, sources, waiting);
        }
        built[p.at] = true;
      } catch (const NotYet&) {
        left.push_back(p);
      }
    }
    stuck = left.size() == pending.size();
    pending = std::move(left);
  }
  std::vector<size_t> order(sprites.size());
  for (size_t k = 0; k < order.size(); ++k) order[k] = k;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return sprites[a].index < sprites[b].index; });
  std::vector<SpriteOut> out;
  fs::create_directories(outDir);
  for (size_t k : order) {
    const Image& img = images[k];
    int columns = static_cast<int>(img.frames.size());
    Output_WriteWhole(outDir / sprites[k].strip,
                      Art_EncodePng(ToStrip(img, palette, columns), img.width * columns, img.height));
    out.push_back(sprites[k]);
  }
  return out;
}

std::vector<TilesetOut> Tilesets_Build(const fs::path& dataDir, const fs::path& outDir) {
  Palette palette = Palette_Read(dataDir);
  GlyphSet glyphs = Glyphs_Read(dataDir, palette);
  std::map<int, std::pair<std::string, int>> seenIndex;
  std::set<std::string> seenName;
  std::vector<TilesetOut> sets;
  std::vector<Image> images;
  for (const fs::path& path : Text_ListFiles(dataDir / "tilesets")) {
    std::string file = path.string();
    std::vector<TextLine> lines = Text_ReadLines(path);
    for (size_t i = 0; i < lines.size();) {
      const TextLine& head = lines[i];
      if (head.words[0] != "tileset")
        throw SourceError(file, head.number, "tileset", "expected 'tileset', found '" + head.words[0] + "'");
      TilesetOut t;
      t.index = Text_Int(file, head, 1, "index", 0, 65535);
      t.name = Text_Word(file, head, 2, "name");
      if (!IsName(t.name)) throw SourceError(file, head.number, "name", "'" + t.name + "' is not a name");
      if (head.words.size() > 3) throw SourceError(file, head.number, "tileset", "unexpected '" + head.words[3] + "'");
      if (seenIndex.count(t.index)) throw SourceError(file, head.number, "index", std::to_string(t.index) + " is given twice");
      if (!seenName.insert(t.name).second) throw SourceError(file, head.number, "name", t.name + " is given twice");
      seenIndex[t.index] = {t.name, head.number};
      ++i;
      bool haveSize = false, haveColumns = false;
      while (i < lines.size() && lines[i].words[0] != "tile" && lines[i].words[0] != "backdrop" &&
             lines[i].words[0] != "end") {
        const TextLine& line = lines[i];
        if (line.words[0] == "tilesize" && line.words.size() == 3) {
          t.tileWidth = Text_Int(file, line, 1, "tile width", 1, kMaxSide);
          t.tileHeight = Text_Int(file, line, 2, "tile height", 1, kMaxSide);
          haveSize = true;
        } else if (line.words[0] == "columns" && line.words.size() == 2) {
          t.columns = Text_Int(file, line, 1, "columns", 1, 256);
          haveColumns = true;
        } else {
          throw SourceError(file, line.number, "field", "unknown or malformed '" + line.words[0] + "'");
        }
        ++i;
      }
      if (!haveSize) throw SourceError(file, head.number, "tilesize", "missing");
      if (!haveColumns) throw SourceError(file, head.number, "columns", "missing");
      bool waiting = false;
      FrameLookup none = [&](const TextLine& line, const std::string&, int) -> const Grid* {
        throw SourceError(file, line.number, "tile", "tiles are not layered from sprites");
      };
      Image img = ReadFrames(file, lines, i, t.tileWidth, t.tileHeight, "tile", palette, glyphs, none, waiting);
      if (img.frames.empty()) throw SourceError(file, head.number, "tile", "none given");
      t.count = static_cast<int>(img.frames.size());
      t.sheet = "bg_" + std::to_string(t.index) + "_" + t.name + ".png";
      sets.push_back(t);
      images.push_back(std::move(img));
    }
  }
  CheckDense("tilesets", seenIndex, dataDir / "tilesets");
  fs::create_directories(outDir);
  std::vector<TilesetOut> out;
  std::vector<size_t> order(sets.size());
  for (size_t k = 0; k < order.size(); ++k) order[k] = k;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return sets[a].index < sets[b].index; });
  for (size_t k : order) {
    const Image& img = images[k];
    int rows = (sets[k].count + sets[k].columns - 1) / sets[k].columns;
    Output_WriteWhole(outDir / sets[k].sheet, Art_EncodePng(ToStrip(img, palette, sets[k].columns),
                                                           img.width * sets[k].columns, img.height * rows));
    out.push_back(sets[k]);
  }
  return out;
}

}  // namespace gamedata
