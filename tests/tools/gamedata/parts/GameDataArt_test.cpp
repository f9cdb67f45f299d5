// The art generator over the game's own sources (style rules, fixed frame counts, same
// bytes on every run) and over small broken sources (each fault named by file, line, field).
#include <gtest/gtest.h>
#include <png.h>

#include <cmath>
#include <fstream>
#include <map>
#include <set>

#include "tools/gamedata/GameData.h"
#include "tools/gamedata/GameData_Art.h"

using namespace gamedata;

namespace {

// Pixels are stored row by row, four bytes each, so pixel (x, y) starts at byte (y * width + x) *
// 4 and its alpha is the fourth byte.
struct Decoded {
  int width = 0, height = 0;
  std::vector<uint8_t> rgba;
};

// Reads through libpng's simplified interface, which turns whatever format the file has into 8-bit
// RGBA. Failures are recorded with EXPECT because gtest's ASSERT macros need a function returning
// void. The test is then marked failed, but the caller still gets a Decoded back and goes on.
Decoded ReadPng(const fs::path& path) {
  Decoded d;
  png_image img{};
  // libpng refuses the image unless the version is set before the first call.
  img.version = PNG_IMAGE_VERSION;
  EXPECT_TRUE(png_image_begin_read_from_file(&img, path.c_str())) << path;
  // The format has to be chosen between the two libpng calls: PNG_IMAGE_SIZE below depends on it,
  // and the finishing call converts to it.
  img.format = PNG_FORMAT_RGBA;
  d.width = static_cast<int>(img.width);
  d.height = static_cast<int>(img.height);
  d.rgba.resize(PNG_IMAGE_SIZE(img));
  // A row stride of 0 means rows packed without padding, which the index arithmetic of the tests
  // relies on. No background colour is needed because the alpha channel is kept.
  EXPECT_TRUE(png_image_finish_read(&img, nullptr, d.rgba.data(), 0, nullptr)) << path;
  return d;
}

// Binary mode keeps the bytes untranslated, so two files can be compared exactly. A file that
// cannot be opened gives an empty vector, not an error.
std::vector<unsigned char> ReadBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Makes an empty directory named after the case and gtest's random seed. Whatever an earlier run
// left under the same name is removed first, because some tests count the files or check that
// there are none. The caller deletes the directory at its end.
fs::path FreshDir(const std::string& name) {
  fs::path dir = fs::temp_directory_path() / ("kv_gamedata_" + name + "_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// Matches red, green and blue exactly and ignores alpha, so callers deal with clear pixels
// themselves. The result points into pal.colours, so the palette must outlive it; null means the
// colour is not in the palette.
const PaletteColour* ColourAt(const Palette& pal, const uint8_t* p) {
  for (const PaletteColour& c : pal.colours)
    if (c.r == p[0] && c.g == p[1] && c.b == p[2]) return &c;
  return nullptr;
}

// Builds the game's sprites and walks through every pixel of every frame in the written strips.
// Clear pixels are skipped; the others must be palette colours. Finished sprites must also keep
// the outline rule, while unfinished ones may use just the one colour set aside for them.
TEST(GameDataArt, GameSpritesKeepTheStyleRules) {
  fs::path out = FreshDir("sprites");
  Palette pal = Palette_Read(KV_GAME_DATA);
  std::vector<SpriteOut> sprites = Sprites_Build(KV_GAME_DATA, out);
  // The number is fixed on purpose of the test: adding or removing a sprite in the game data means
  // changing it here and in the fixed slot test below.
  ASSERT_EQ(sprites.size(), 265u);
  std::set<std::string> names;
  int finished = 0;
  for (size_t i = 0; i < sprites.size(); ++i) {
    const SpriteOut& s = sprites[i];
    // Position and index must agree, since the next test reaches sprites by writing their index as
    // a subscript.
    ASSERT_EQ(s.index, static_cast<int>(i));
    // The insertion reports false for a name already in the set, so a duplicate fails here.
    EXPECT_TRUE(names.insert(s.name).second) << s.name;
    Decoded d = ReadPng(out / s.strip);
    // Frames lie side by side in the strip: 4 frames of width 10 make it 40 wide and one frame
    // high. This is an ASSERT because the pixel reads below would run outside the buffer with any
    // other size.
    ASSERT_EQ(d.width, s.width * s.frames) << s.name;
    ASSERT_EQ(d.height, s.height) << s.name;
    finished += s.finished;
    for (int f = 0; f < s.frames; ++f)
      for (int y = 0; y < s.height; ++y)
        for (int x = 0; x < s.width; ++x) {
          // Gives the pixel at (px, py) of frame f, moving past the frames to its left: with width
          // 16, column 3 of frame 2 is strip column 35. It does no bounds check, so px and py must
          // lie inside the frame.
          auto at = [&](int px, int py) { return &d.rgba[(static_cast<size_t>(py) * static_cast<size_t>(d.width) + static_cast<size_t>(f * s.width + px)) * 4]; };
          const uint8_t* p = at(x, y);
          ASSERT_TRUE(p[3] == 0 || p[3] == 255) << s.name << " frame " << f << " (" << x << "," << y << ") half clear";
          if (p[3] == 0) continue;
          const PaletteColour* c = ColourAt(pal, p);
          ASSERT_NE(c, nullptr) << s.name << " frame " << f << " (" << x << "," << y << ") outside the palette";
          // An unfinished sprite must use the palette's unfinished key for all its opaque pixels,
          // and the continue exempts it from the outline rule.
          if (!s.finished) {
            EXPECT_EQ(c->key, pal.unfinished) << s.name;
            continue;
          }
          EXPECT_NE(c->key, pal.unfinished) << s.name << " is finished but drawn in the unfinished colour";
          // An edge pixel (beside a clear one or the frame's border) belongs to the outline.
          bool edge = x == 0 || y == 0 || x == s.width - 1 || y == s.height - 1 || at(x - 1, y)[3] == 0 ||
                      at(x + 1, y)[3] == 0 || at(x, y - 1)[3] == 0 || at(x, y + 1)[3] == 0;
          // The border comparisons come first in the condition above and end it early, so a
          // neighbour is looked up only when it lies in the same frame. Without that order x - 1
          // at column 0 would read the previous frame or leave the buffer.
          if (edge) {
            // Shades count up from the darkest, so 0 and 1 pass and 2 or more fails.
            ASSERT_LE(c->shade, 1) << s.name << " frame " << f << " (" << x << "," << y << ") '" << c->key
                                   << "' on the outline is not one of its ramp's two darkest";
          }
        }
  }
  // With no finished sprite at all the outline rule would pass without having checked a pixel.
  EXPECT_GT(finished, 0);
  // A failed ASSERT returns before this line and leaves the directory behind for inspection; the
  // next FreshDir of that name removes it.
  fs::remove_all(out);
}

// Pins the sprites that are used by number or by name: their frame counts, and for two of them the
// box or the origin as well. A change in the sprite sources that shifts the indices shows up here.
TEST(GameDataArt, FixedSlotsHaveTheirFrameCountsAndBoxes) {
  fs::path out = FreshDir("fixed");
  std::vector<SpriteOut> sprites = Sprites_Build(KV_GAME_DATA, out);
  ASSERT_EQ(sprites.size(), 265u);
  struct Want { int index; int frames; };
  // HUD cells, item container, cutscene heroes, title cards, running legs.
  const Want table[] = {{104, 6}, {105, 2}, {32, 2}, {112, 2}, {79, 7}, {179, 3}, {191, 3}, {182, 1}, {188, 1}};
  // The index is streamed into the message because the two frame counts alone would not tell which
  // row of the table failed.
  for (const Want& w : table) EXPECT_EQ(sprites[static_cast<size_t>(w.index)].frames, w.frames) << w.index;
  EXPECT_EQ(sprites[104].width, 3);
  EXPECT_EQ(sprites[104].height, 7);
  // Sprite 5 must be at most 30 high with its origin at the feet: the last row and the middle
  // column. At height 30 the origin row is 29.
  const SpriteOut& mask = sprites[5];
  EXPECT_LE(mask.height, 30);
  EXPECT_EQ(mask.originY, mask.height - 1);
  EXPECT_EQ(mask.originX, mask.width / 2);
  // Named actors the rooms and objects use.
  std::map<std::string, int> byName;
  // Looking up a missing name in this map adds it with the value 0, so an actor that has gone
  // fails below as 0 frames instead of crashing the test.
  for (const SpriteOut& s : sprites) byName[s.name] = s.frames;
  const std::pair<const char*, int> actors[] = {{"s_vek", 40}, {"s_enemy00", 2}, {"s_enemy14", 4},
                                                {"s_enemy05", 5}, {"s_enemy05_bomb", 3}};
  for (const auto& [name, frames] : actors) EXPECT_EQ(byName[name], frames) << name;
  fs::remove_all(out);
}

// Actors stand on their origin (the middle of the feet: the lowest opaque row of every frame),
// floors hang from their top left, and enemy shots glow in the hot ramps.
TEST(GameDataArt, OriginsAndShotColoursFollowTheirKind) {
  fs::path out = FreshDir("origins");
  Palette pal = Palette_Read(KV_GAME_DATA);
  std::map<std::string, SpriteOut> byName;
  // The sprites are copied into the map because the returned vector lives only as long as the
  // loop.
  for (const SpriteOut& s : Sprites_Build(KV_GAME_DATA, out)) byName[s.name] = s;
  // Scans frame f from the bottom row up and returns the first row holding an opaque pixel. A
  // wholly clear frame gives -1, which no origin inside the frame can equal.
  auto lowestRow = [&](const SpriteOut& s, const Decoded& d, int f) {
    for (int y = s.height - 1; y >= 0; --y)
      for (int x = 0; x < s.width; ++x)
        if (d.rgba[(static_cast<size_t>(y) * static_cast<size_t>(d.width) + static_cast<size_t>(f * s.width + x)) * 4 + 3]) return y;
    return -1;
  };
  const char* actors[] = {"s_vek", "s_vek2", "s_enemy00", "s_enemy14", "s_enemy05"};
  for (const char* name : actors) {
    // This has to come before the subscript below, which would quietly insert an empty sprite for
    // a missing name.
    ASSERT_TRUE(byName.count(name)) << name;
    const SpriteOut& s = byName[name];
    // The halving is a whole number division and one column either way is allowed: a width of 15
    // gives 7, so 6, 7 and 8 pass.
    EXPECT_NEAR(s.originX, s.width / 2, 1) << name;
    Decoded d = ReadPng(out / s.strip);
    // Frames that show only the upper body (running, drawn over the legs) stop higher.
    for (int f = 0; f < s.frames; ++f) {
      // The rfind from position 0 tests for a prefix, so the exempt frames 4, 5, 8 to 11, 24 to 26
      // and 34 apply to both s_vek and s_vek2. The enemies must stand on their origin in all their
      // frames.
      if (std::string(name).rfind("s_vek", 0) == 0 && (f == 4 || f == 5 || f == 24 || f == 25 || f == 26 || f == 34 || (f >= 8 && f <= 11)))
        continue;
      EXPECT_EQ(lowestRow(s, d, f), s.originY) << name << " frame " << f << " does not stand on its origin";
    }
  }
  // Counted so that the loop cannot pass by finding no sprite with the prefix; at least 13 are
  // expected.
  int floors = 0;
  for (const auto& [name, s] : byName)
    if (name.rfind("s_plat", 0) == 0) {
      ++floors;
      EXPECT_EQ(s.originX, 0) << name;
      EXPECT_EQ(s.originY, 0) << name;
    }
  EXPECT_GE(floors, 13);
  const char* shots[] = {"s_enemy05_bomb"};
  for (const char* name : shots) {
    const SpriteOut& s = byName[name];
    Decoded d = ReadPng(out / s.strip);
    // The rule is the same for all frames, so the whole strip is read in one pass, four bytes to a
    // pixel, without splitting it.
    for (size_t i = 0; i < d.rgba.size(); i += 4) {
      if (!d.rgba[i + 3]) continue;
      const PaletteColour* c = ColourAt(pal, &d.rgba[i]);
      ASSERT_NE(c, nullptr);
      EXPECT_TRUE(c->ramp == "grey" || c->ramp == "red" || c->ramp == "orange" || c->ramp == "yellow")
          << name << " uses the " << c->ramp << " ramp";
    }
  }
  fs::remove_all(out);
}

// Runs both generators twice, into two directories, and compares the files byte by byte. Since the
// directories have different paths, output that carried its own path would differ too.
TEST(GameDataArt, TwoBuildsAreByteIdentical) {
  fs::path a = FreshDir("a"), b = FreshDir("b");
  auto sa = Sprites_Build(KV_GAME_DATA, a);
  auto ta = Tilesets_Build(KV_GAME_DATA, a);
  Sprites_Build(KV_GAME_DATA, b);
  Tilesets_Build(KV_GAME_DATA, b);
  ASSERT_FALSE(ta.empty());
  size_t files = 0;
  for (const auto& e : fs::directory_iterator(a)) {
    ++files;
    ASSERT_TRUE(fs::exists(b / e.path().filename())) << e.path();
    EXPECT_EQ(ReadBytes(e.path()), ReadBytes(b / e.path().filename())) << e.path().filename();
  }
  // Strips and sheets share one directory, so the sum matches only if each of them has a file name
  // of its own and nothing else is written beside them.
  EXPECT_EQ(files, sa.size() + ta.size());
  fs::remove_all(a);
  fs::remove_all(b);
}

// Checks the first tileset's name, tile size and count, then the sheet of every tileset: its
// measurements, no half clear pixels and palette colours only.
TEST(GameDataArt, TilesetSheetsUseOnlyThePalette) {
  fs::path out = FreshDir("tiles");
  Palette pal = Palette_Read(KV_GAME_DATA);
  std::vector<TilesetOut> sets = Tilesets_Build(KV_GAME_DATA, out);
  ASSERT_FALSE(sets.empty());
  // Act 1's tiles, whose numbers the rooms use.
  EXPECT_EQ(sets[0].name, "t_act1");
  EXPECT_EQ(sets[0].tileWidth, 16);
  EXPECT_EQ(sets[0].tileHeight, 16);
  EXPECT_EQ(sets[0].count, 16);
  for (const TilesetOut& t : sets) {
    Decoded d = ReadPng(out / t.sheet);
    EXPECT_EQ(d.width, t.tileWidth * t.columns);
    // The row count is rounded up so that a partly filled last row counts: 16 tiles in 5 columns
    // give (16 + 4) / 5 = 4 rows.
    EXPECT_EQ(d.height, t.tileHeight * ((t.count + t.columns - 1) / t.columns));
    for (size_t i = 0; i < d.rgba.size(); i += 4) {
      ASSERT_TRUE(d.rgba[i + 3] == 0 || d.rgba[i + 3] == 255) << t.name;
      if (d.rgba[i + 3]) {
        ASSERT_NE(ColourAt(pal, &d.rgba[i]), nullptr) << t.name;
      }
    }
  }
  fs::remove_all(out);
}

// A small source tree: the game's palette and one sprite file written by the case.
struct BadCase {
  // Shown in the failure messages, to tell which case of the table failed.
  const char* what;
  const char* sprites;   // contents of sprites/a.txt
  // Counted from 1 within the named file. A 0 stands for an error of the whole tree, which belongs
  // to no single line.
  int line;
  // Compared exactly with the field of the SourceError, so rewording a field name in the generator
  // means changing the table.
  const char* field;
  const char* glyphs = nullptr;   // contents of glyphs.txt, none when null
  const char* file = "a.txt";     // the file the error names
};

// One glyph 'A', a column of two; the sprite source of the glyph-file cases letters with it.
constexpr const char* kGlyphs = "height 2\nspacing 1\noutline none\nglyph A\nW\nW\n";
// This source has no fault of its own: the column glyph A fits its 2 by 2 backdrop. The glyph-file
// cases can therefore fail only in glyphs.txt.
constexpr const char* kLettered = "sprite 0 s_a\nframes 1\nsize 2 2\norigin feet\nbackdrop\nKK\nKK\nframe text 0 0 A\nend\n";

TEST(GameDataArt, BadSpriteSourcesNameFileLineAndField) {
  // Some cases sit just past a limit. In "text past the right", two one-column glyphs with a
  // spacing of 1 need 3 columns of the 2 there are; in "text past the bottom", two rows starting
  // at row 1 need 3. The bbox case gives a right edge of 2 where width 2 ends at column 1, so box
  // edges are inclusive. A layer asking for frame 1 of a one-frame sprite fails since frames count
  // from 0.
  const BadCase cases[] = {
      {"ragged row", "sprite 0 s_a\nframes 1\nsize 2 2\norigin feet\nframe\nKK\nK\nend\n", 7, "row"},
      {"colour outside the palette", "sprite 0 s_a\nframes 1\nsize 2 2\norigin feet\nframe\nKK\nK%\nend\n", 7, "colour"},
      {"wrong frame count", "sprite 0 s_a\nframes 2\nsize 2 2\norigin feet\nframe\nKK\nKK\nend\n", 1, "frames"},
      {"unknown field", "sprite 0 s_a\nframes 1\nsize 2 2\nwobble 3\norigin feet\nframe\nKK\nKK\nend\n", 4, "field"},
      {"size not a number", "sprite 0 s_a\nframes 1\nsize 2 x\norigin feet\nframe\nKK\nKK\nend\n", 3, "height"},
      {"copy of a later frame", "sprite 0 s_a\nframes 2\nsize 2 2\norigin feet\nframe = 1\nframe\nKK\nKK\nend\n", 5, "frame copied"},
      {"missing end", "sprite 0 s_a\nframes 1\nsize 2 2\norigin feet\nframe\nKK\nKK\n", 7, "end"},
      {"gap in the indices", "silhouette 1 s_a frames 1 size 2 2 origin feet\n", 0, "sprites"},
      {"index given twice", "silhouette 0-1 s_a frames 1 size 2 2 origin feet\nsilhouette 1 s_b frames 1 size 2 2 origin feet\n", 2, "index"},
      {"silhouette without a size", "silhouette 0 s_a frames 1 origin feet\n", 1, "origin"},
      {"strip too wide", "silhouette 0 s_a frames 200 size 100 2 origin feet\n", 1, "frames"},
      {"run too long", "silhouette 0-5000 s_a frames 1 size 2 2 origin feet\n", 1, "last index"},
      {"fill outside the palette", "sprite 0 s_a\nframes 1\nsize 2 2\norigin feet\nframe fill %\nend\n", 5, "colour"},
      {"disc without a diameter", "sprite 0 s_a\nframes 1\nsize 2 2\norigin feet\nframe disc K\nend\n", 5, "diameter"},
      {"disc with a stray word", "sprite 0 s_a\nframes 1\nsize 2 2\norigin feet\nframe disc K 2 3\nend\n", 5, "frame"},
      {"unknown frame form", "sprite 0 s_a\nframes 1\nsize 2 2\norigin feet\nframe wobble\nend\n", 5, "frame"},
      {"text without a backdrop", "sprite 0 s_a\nframes 1\nsize 2 2\norigin feet\nframe text 0 0 A\nend\n", 5, "backdrop", kGlyphs},
      {"text without its glyph", "sprite 0 s_a\nframes 1\nsize 2 2\norigin feet\nbackdrop\nKK\nKK\nframe text 0 0 B\nend\n", 8, "text", kGlyphs},
      {"text past the right", "sprite 0 s_a\nframes 1\nsize 2 2\norigin feet\nbackdrop\nKK\nKK\nframe text 0 0 AA\nend\n", 8, "text", kGlyphs},
      {"text past the bottom", "sprite 0 s_a\nframes 1\nsize 2 2\norigin feet\nbackdrop\nKK\nKK\nframe text 0 1 A\nend\n", 8, "text", kGlyphs},
      {"ragged backdrop", "sprite 0 s_a\nframes 1\nsize 2 2\norigin feet\nbackdrop\nKK\nK\nframe text 0 0 A\nend\n", 7, "row", kGlyphs},
      {"ragged glyph", kLettered, 4, "row", "height 2\nglyph A\nWW\nW\n", "glyphs.txt"},
      {"glyph outside the palette", kLettered, 4, "colour", "height 2\nglyph A\nW\n%\n", "glyphs.txt"},
      {"glyph before the height", kLettered, 1, "height", "glyph A\nW\nW\n", "glyphs.txt"},
      {"glyph given twice", kLettered, 4, "glyph", "height 1\nglyph A\nW\nglyph A\nW\n", "glyphs.txt"},
      {"outline outside the palette", kLettered, 1, "colour", "outline %\nheight 2\nglyph A\nW\nW\n", "glyphs.txt"},
      {"recolour of no sprite", "sprite 0 s_a\norigin feet\nrecolour s_b K>W\nend\n", 3, "recolour"},
      {"recolour pair without '>'", "silhouette 0 s_a frames 1 size 2 2 origin feet\nsprite 1 s_b\norigin feet\nrecolour s_a KW\nend\n", 4, "recolour"},
      {"recolour to a key outside the palette", "silhouette 0 s_a frames 1 size 2 2 origin feet\nsprite 1 s_b\norigin feet\nrecolour s_a K>%\nend\n", 4, "colour"},
      {"recolour swapping a key twice", "silhouette 0 s_a frames 1 size 2 2 origin feet\nsprite 1 s_b\norigin feet\nrecolour s_a K>W K>G\nend\n", 4, "recolour"},
      {"recolour without keys", "silhouette 0 s_a frames 1 size 2 2 origin feet\nsprite 1 s_b\norigin feet\nrecolour s_a\nend\n", 4, "recolour"},
      {"recolour giving frames", "silhouette 0 s_a frames 1 size 2 2 origin feet\nsprite 1 s_b\nframes 1\norigin feet\nrecolour s_a K>W\nend\n", 2, "frames"},
      {"recolour with frame lines", "silhouette 0 s_a frames 1 size 2 2 origin feet\nsprite 1 s_b\norigin feet\nrecolour s_a K>W\nframe fill K\nend\n", 5, "end"},
      {"recolours of each other", "sprite 0 s_a\norigin feet\nrecolour s_b K>W\nend\nsprite 1 s_b\norigin feet\nrecolour s_a W>K\nend\n", 3, "recolour"},
      {"layer of no sprite", "sprite 0 s_a\nframes 1\nsize 2 2\norigin feet\nframe of s_b 0\nend\n", 5, "sprite"},
      {"layer of itself", "sprite 0 s_a\nframes 1\nsize 2 2\norigin feet\nframe of s_a 0\nend\n", 5, "sprite"},
      {"layer without its frame", "silhouette 0 s_a frames 1 size 2 2 origin feet\nsprite 1 s_b\nframes 1\nsize 2 2\norigin feet\nframe of s_a\nend\n", 6, "frame"},
      {"layer past its sprite's frames", "silhouette 0 s_a frames 1 size 2 2 origin feet\nsprite 1 s_b\nframes 1\nsize 2 2\norigin feet\nframe of s_a 1\nend\n", 6, "frame"},
      {"layers joined by a stray word", "silhouette 0 s_a frames 1 size 2 2 origin feet\nsprite 1 s_b\nframes 1\nsize 2 2\norigin feet\nframe of s_a 0 under s_a 0\nend\n", 6, "frame"},
      {"recolour with a bbox outside the source", "silhouette 0 s_a frames 1 size 2 2 origin feet\nsprite 1 s_b\norigin feet\nbbox 0 0 2 1\nrecolour s_a K>W\nend\n", 4, "bbox right"},
  };
  for (const BadCase& c : cases) {
    // All cases use the same directory name, so it must be emptied each time: a glyphs.txt left
    // from one case would change the next.
    fs::path dir = FreshDir("bad");
    fs::copy_file(fs::path(KV_GAME_DATA) / "palette.txt", dir / "palette.txt");
    fs::create_directories(dir / "sprites");
    // The stream is a temporary, closed at the end of the statement, so the text is on disk before
    // the build reads it.
    std::ofstream(dir / "sprites" / "a.txt") << c.sprites;
    if (c.glyphs) std::ofstream(dir / "glyphs.txt") << c.glyphs;
    try {
      Sprites_Build(dir, dir / "out");
      ADD_FAILURE() << c.what << ": no error";
    } catch (const SourceError& e) {
      EXPECT_EQ(e.line, c.line) << c.what << ": " << e.what();
      EXPECT_EQ(e.field, c.field) << c.what << ": " << e.what();
      if (c.line > 0) {
        EXPECT_EQ(fs::path(e.file).filename(), c.file) << c.what;
      }
    }
    // Nothing is written for a source that fails.
    EXPECT_FALSE(fs::exists(dir / "out") && !fs::is_empty(dir / "out")) << c.what;
    fs::remove_all(dir);
  }
}

// The first half builds a two-frame sprite whose second frame is a shifted copy of the first; the
// second half overwrites the palette with faulty ones and expects each to be refused with the
// right field.
TEST(GameDataArt, CopiedFramesMoveAndBadPalettesStop) {
  fs::path dir = FreshDir("copy");
  fs::copy_file(fs::path(KV_GAME_DATA) / "palette.txt", dir / "palette.txt");
  fs::create_directories(dir / "sprites");
  // The only opaque pixel is K at (0, 0) of frame 0. The line "frame = 0 2 1" copies frame 0 moved
  // by 2 and 1, which puts it in the last column and row of frame 1.
  std::ofstream(dir / "sprites" / "a.txt") << "sprite 0 s_a\nframes 2\nsize 3 2\norigin 1 1\nbbox 0 0 2 1\nspeed 0.5\n"
                                               "frame\nK..\n...\nframe = 0 2 1\nend\n";
  auto sprites = Sprites_Build(dir, dir / "out");
  ASSERT_EQ(sprites.size(), 1u);
  EXPECT_TRUE(sprites[0].bboxGiven);
  // A box written in the source is reported as mode 2, along with the bboxGiven flag.
  EXPECT_EQ(sprites[0].bboxMode, 2);
  EXPECT_FLOAT_EQ(sprites[0].speed, 0.5f);
  Decoded d = ReadPng(dir / "out" / sprites[0].strip);
  // Two frames of width 3. The lambda below has this 6 built in as its row length, so another
  // width must stop the test here.
  ASSERT_EQ(d.width, 6);
  // The alpha byte of a strip pixel: (5, 1) is at (6 + 5) * 4 + 3 = 47, the last byte of the 48.
  auto alpha = [&](int x, int y) { return d.rgba[(static_cast<size_t>(y) * 6 + static_cast<size_t>(x)) * 4 + 3]; };
  EXPECT_EQ(alpha(0, 0), 255);
  EXPECT_EQ(alpha(3 + 2, 1), 255);   // frame 1: the pixel moved right 2, down 1
  // The place the pixel came from must be clear in the copy, so it was moved and not drawn twice.
  EXPECT_EQ(alpha(3 + 0, 0), 0);

  // In turn: a colour of five digits, a shade that is too high, and a key of two characters. The
  // last text has none of these faults, and there the error names the palette as a whole.
  const std::pair<const char*, const char*> palettes[] = {
      {"K 10101\n", "colour"}, {"K 101010 grey 4\n", "shade"}, {"KK 101010 grey 0\n", "key"},
      {"K 101010 grey 0\n", "palette"}};
  for (const auto& [text, field] : palettes) {
    // Opening the file for writing truncates it, so each text replaces the one before and is
    // closed before the read.
    std::ofstream(dir / "palette.txt") << text;
    try {
      Palette_Read(dir);
      ADD_FAILURE() << text;
    } catch (const SourceError& e) {
      EXPECT_EQ(e.field, field) << e.what();
    }
  }
  fs::remove_all(dir);
}

// The frame forms that draw shapes, lettering and recolours, each against pixels worked out
// by hand; the recolour's source comes in a later file than the recolour.
TEST(GameDataArt, ShapesLetteringAndRecoloursGiveTheirPixels) {
  fs::path dir = FreshDir("forms");
  fs::copy_file(fs::path(KV_GAME_DATA) / "palette.txt", dir / "palette.txt");
  fs::create_directories(dir / "sprites");
  std::ofstream(dir / "glyphs.txt") << "height 3\nspacing 1\noutline K\nglyph I\nW\nW\nC\nglyph _\n.\n.\n.\n"
                                       "glyph L\nW.\nW.\nCC\n";
  // s_stack waits a round for s_p2, which waits for s_p1.
  std::ofstream(dir / "sprites" / "a.txt") << "sprite 3 s_stack\nframes 1\nsize 5 5\norigin topleft\n"
                                               "frame of s_p2 1 at 1 0 over s_p1 0\nend\n"
                                               "sprite 0 s_p2\norigin 1 1\nbbox 0 0 3 4\nspeed 0.5\n"
                                               "recolour s_p1 W>B C>b\nend\n";
  // On a 5 by 5 frame the expected discs hold the pixels whose squared distance from the centre is
  // at most the squared radius. Diameter 5 gives 6.25, which takes (2, 1) at 5 and drops the
  // corner at 8; diameter 4 gives 4, which drops (2, 1) as well.
  std::ofstream(dir / "sprites" / "b.txt") << "sprite 1 s_p1\nframes 2\nsize 5 5\norigin feet\n"
                                               "frame disc W 5\nframe disc C 4\nend\n"
                                               "sprite 2 s_card\nframes 2\nsize 8 5\norigin topleft\nbackdrop\n"
                                               "ZZZZZZZZ\nZZZZZZZZ\nZZZZZZZZ\nZZZZZZZZ\nZZZZZZZZ\n"
                                               "frame text 1 1 I_L\nframe fill G\nend\n";
  Palette pal = Palette_Read(dir);
  // The result follows the indices and not the files or their order: s_p2 is 0, s_p1 is 1, s_card
  // is 2 and s_stack is 3.
  std::vector<SpriteOut> sprites = Sprites_Build(dir, dir / "out");
  ASSERT_EQ(sprites.size(), 4u);
  // Turns one frame of a written strip back into rows of palette keys, so that it can be compared
  // with a drawing. A clear pixel becomes '.', an opaque one outside the palette '?'.
  auto keys = [&](const SpriteOut& s, int f) {
    Decoded d = ReadPng(dir / "out" / s.strip);
    std::vector<std::string> g(static_cast<size_t>(s.height), std::string(static_cast<size_t>(s.width), '?'));
    for (int y = 0; y < s.height; ++y)
      for (int x = 0; x < s.width; ++x) {
        const uint8_t* p = &d.rgba[(static_cast<size_t>(y) * static_cast<size_t>(d.width) + static_cast<size_t>(f * s.width + x)) * 4];
        const PaletteColour* c = ColourAt(pal, p);
        // Alpha is tested first because the colour bytes of a clear pixel mean nothing and might
        // match a palette entry by chance.
        g[static_cast<size_t>(y)][static_cast<size_t>(x)] = p[3] == 0 ? '.' : c ? c->key : '?';
      }
    return g;
  };
  using G = std::vector<std::string>;
  EXPECT_EQ(keys(sprites[1], 0), (G{".WWW.", "WWWWW", "WWWWW", "WWWWW", ".WWW."}));
  EXPECT_EQ(keys(sprites[1], 1), (G{"..C..", ".CCC.", "CCCCC", ".CCC.", "..C.."}));
  EXPECT_EQ(keys(sprites[0], 0), (G{".BBB.", "BBBBB", "BBBBB", "BBBBB", ".BBB."}));
  EXPECT_EQ(keys(sprites[0], 1), (G{"..b..", ".bbb.", "bbbbb", ".bbb.", "..b.."}));
  // The glyphs in their own keys, the outline on every neighbour (diagonals too), the blank
  // and the spacing leaving column 3 untouched.
  EXPECT_EQ(keys(sprites[2], 0), (G{"KKKZKKKZ", "KWKZKWKZ", "KWKZKWKK", "KCKZKCCK", "KKKZKKKK"}));
  // A fill covers the whole frame, so nothing of the backdrop's Z remains in it.
  EXPECT_EQ(keys(sprites[2], 1), (G(5, "GGGGGGGG")));
  // The first layer on top, moved one right, its last column falling out of the frame.
  EXPECT_EQ(keys(sprites[3], 0), (G{".WWb.", "WWbbb", "Wbbbb", "WWbbb", ".WWb."}));
  // The recolour keeps its own origin, box and speed and takes the source's size and frames.
  const SpriteOut& p2 = sprites[0];
  EXPECT_EQ(p2.width, 5);
  EXPECT_EQ(p2.height, 5);
  EXPECT_EQ(p2.frames, 2);
  EXPECT_EQ(p2.originX, 1);
  EXPECT_EQ(p2.originY, 1);
  EXPECT_TRUE(p2.bboxGiven);
  EXPECT_EQ(p2.bboxRight, 3);
  EXPECT_EQ(p2.bboxBottom, 4);
  EXPECT_FLOAT_EQ(p2.speed, 0.5f);
  // The feet of a 5 by 5 sprite: column 5 / 2 = 2 and the last row, 4.
  EXPECT_EQ(sprites[1].originX, 2);
  EXPECT_EQ(sprites[1].originY, 4);
  // Tiles are not layered from sprites.
  fs::create_directories(dir / "tilesets");
  std::ofstream(dir / "tilesets" / "t.txt") << "tileset 0 t_a\ntilesize 5 5\ncolumns 1\ntile of s_p1 0\nend\n";
  try {
    Tilesets_Build(dir, dir / "out");
    ADD_FAILURE() << "a layered tile was read";
  } catch (const SourceError& e) {
    EXPECT_EQ(e.line, 4) << e.what();
    EXPECT_EQ(e.field, "tile") << e.what();
  }
  fs::remove_all(dir);
}

}  // namespace
