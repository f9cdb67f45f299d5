/*
 * Turns JSON descriptions of assets into the plain structs that the kvarchive writers take: shader
 * stages, extension packages, objects, tilesets, sprites and rooms with their layers. References
 * to sprites, objects, tilesets and code entries go through the tables in Names, so those must be
 * filled before objects and rooms are converted. Pictures come either from ImageOf, which draws
 * them from a description, or from PngFile, whose image Cells cuts into equal parts; tilesets and
 * sprites share both ways. A vector sprite needs its frames loaded first, because they become the
 * bitmaps its polygons can be filled with. Bad input is reported by throwing DescError, with a
 * location that grows as the code goes deeper.
 */
#include "tools/archive/MakeArchive_Assets.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Files/Support/Support_Base64.h"
#include "tools/archive/ArchiveWriter_Shaders.h"
#include "tools/archive/ArchiveWriter_Vector.h"
#include "tools/shader/ShaderAssembler.h"

namespace makearchive {

// A stage blob assembled from a shader assembly file.
std::vector<uint8_t> AssembleStageFile(const std::filesystem::path& p, const std::string& at) {
  std::vector<uint8_t> text = ReadFile(p, at);
  kvarchive::ShaderStageDesc stage;
  std::string error;
  // The assembler is handed only the text, so the file name is put into the message here. The blob
  // is built only once assembly has succeeded.
  if (!kvshader::Assemble(std::string(text.begin(), text.end()), &stage, &error))
    throw DescError{at + ": " + p.filename().string() + ": " + error};
  return kvarchive::ShaderStageBlob(stage);
}

// An extension package: files with their functions, options with plain-text values (written
// Base64-encoded, as the chunk keeps them).
kvarchive::ExtnPackageDesc ExtnPackageOf(json_object* e, const std::string& at) {
  kvarchive::ExtnPackageDesc p;
  p.id = Str(e, "id", "");
  p.name = Str(e, "name", "");
  p.version = Str(e, "version", "");
  Objects(e, "files", at, [&](json_object* f, size_t i) {
    // json-c gives a JSON null as a null pointer, so the element is tested before any field is
    // read from it.
    if (!f) throw DescError{at + ": file " + std::to_string(i) + " is null"};
    kvarchive::ExtnFileDesc d;
    d.fileName = Str(f, "name", "");
    d.initName = Str(f, "init", "");
    d.finalName = Str(f, "final", "");
    Objects(f, "functions", at, [&](json_object* fn, size_t k) {
      if (!fn) throw DescError{at + ": function " + std::to_string(k) + " is null"};
      kvarchive::ExtnFunctionDesc x;
      x.name = Str(fn, "name", "");
      // Falls back to the name just read, so "name" has to be read first; a function called the
      // same on both sides needs only "name".
      x.externalName = Str(fn, "external", x.name);
      x.id = I32(fn, "id", 0);
      // Only the exact word "text" gives 1; any other word gives 2, as the default "real" does.
      // The argument types below follow the same rule.
      x.returnType = Str(fn, "returns", "real") == "text" ? 1 : 2;
      for (const std::string& t : StrList(fn, "arguments", "EXTN")) x.argumentTypes.push_back(t == "text" ? 1 : 2);
      d.functions.push_back(x);
    });
    p.files.push_back(d);
  });
  Objects(e, "options", at, [&](json_object* o, size_t i) {
    if (!o) throw DescError{at + ": option " + std::to_string(i) + " is null"};
    const std::string value = Str(o, "value", "");
    const std::string type = Str(o, "type", "text");
    // The encoding covers exactly the bytes of the value, without a terminating zero: the value
    // "1" is kept as "MQ==". A type other than "bool" or "real" is stored as 2, the code for text.
    p.options.push_back({Str(o, "name", ""), Base64EncodeString(value.data(), value.size()),
                         type == "bool" ? 0u : type == "real" ? 1u : 2u});
  });
  return p;
}

// Looks the event's name up in a fixed table, built once on first use. The numbers are not
// contiguous: 11 has no name here, so the table must not be replaced by a plain list indexed by
// position.
static int32_t EventKind(json_object* e, const std::string& where) {
  static const std::map<std::string, int> kinds = {
      {"Create", 0},  {"Destroy", 1}, {"Alarm", 2},    {"Step", 3},        {"Collision", 4},
      {"Keyboard", 5}, {"Mouse", 6},  {"Other", 7},    {"Draw", 8},        {"KeyPress", 9},
      {"KeyRelease", 10}, {"CleanUp", 12}, {"Gesture", 13}, {"PreCreate", 14}};
  // Index is given 0 as its fallback, and 0 is Create, so a missing "event" has to be refused
  // before the lookup.
  if (!Field(e, "event")) throw DescError{where + ": no \"event\""};
  return Index(e, "event", kinds, "event kind", where, 0);
}

kvarchive::ObjtDesc ObjectDesc(json_object* o, const Names& n, const std::string& where) {
  kvarchive::ObjtDesc d;
  d.name = Str(o, "name", "");
  // The field is unsigned, so the -1 for no sprite is stored as 0xFFFFFFFF; parent and mask below
  // stay signed and keep -1.
  d.spriteWord = static_cast<uint32_t>(Index(o, "sprite", n.sprites, "sprite", where, -1));
  d.visible = Bool(o, "visible", true);
  d.solid = Bool(o, "solid", false);
  d.persistent = Bool(o, "persistent", false);
  d.managed = Bool(o, "managed", false);
  d.depth = I32(o, "depth", 0);
  d.parent = Index(o, "parent", n.objects, "object", where, -1);
  d.mask = Index(o, "mask", n.sprites, "sprite", where, -1);
  // Without a "physics" member the struct's own defaults stay untouched. With one, density,
  // restitution, damping and friction still fall back to those defaults, because the current value
  // is passed as the fallback.
  if (json_object* p = Field(o, "physics")) {
    d.physics = Bool(p, "enabled", false);
    d.sensor = Bool(p, "sensor", false);
    d.shape = I32(p, "shape", 0);
    d.density = Real(p, "density", d.density);
    d.restitution = Real(p, "restitution", d.restitution);
    d.group = I32(p, "group", 0);
    d.linearDamping = Real(p, "linearDamping", d.linearDamping);
    d.angularDamping = Real(p, "angularDamping", d.angularDamping);
    d.friction = Real(p, "friction", d.friction);
    d.awake = Bool(p, "awake", true);
    d.kinematic = Bool(p, "kinematic", false);
    if (json_object* vs = Array(p, "vertices", where))
      for (size_t i = 0; i < json_object_array_length(vs); ++i) {
        json_object* v = json_object_array_get_idx(vs, i);
        // The type test must come before the length test, since json_object_array_length may only
        // be asked of an array.
        if (!v || !json_object_is_type(v, json_type_array) || json_object_array_length(v) != 2)
          throw DescError{where + ": vertex " + std::to_string(i) + " is not an [x, y] pair"};
        d.vertices.push_back({static_cast<float>(json_object_get_double(json_object_array_get_idx(v, 0))),
                              static_cast<float>(json_object_get_double(json_object_array_get_idx(v, 1)))});
      }
  }
  Objects(o, "events", where, [&](json_object* e, size_t i) {
    std::string at = where + ": event " + std::to_string(i);
    if (!e) throw DescError{at + " is null"};
    kvarchive::ObjtEventDesc ev;
    ev.kind = EventKind(e, at);
    // The kind has to be known first: for a collision (4) "sub" names the other object and is
    // looked up in the object table, while for other kinds it is a plain number, such as an
    // alarm's.
    ev.sub = ev.kind == 4 ? Index(e, "sub", n.objects, "object", at, 0) : I32(e, "sub", 0);
    // Checked here because the lookup's fallback of -1 would otherwise let an event through
    // without any code entry.
    if (!Field(e, "code")) throw DescError{at + ": no \"code\""};
    ev.codeIndex = Index(e, "code", n.code, "code-table entry", at, -1);
    d.events.push_back(ev);
  });
  return d;
}

static kvarchive::LayerDesc LayerDescOf(json_object* e, const Names& n, const std::string& at) {
  static const std::map<std::string, int> kinds = {{"background", 1}, {"instances", 2}, {"assets", 3},
                                                    {"tilemap", 4},    {"effect", 6}};
  kvarchive::LayerDesc l;
  l.name = Str(e, "name", "");
  l.id = I32(e, "id", 0);
  l.depth = I32(e, "depth", 0);
  // A layer that gives no kind is an instance layer (2). The kind decides only whether the tile
  // map is read; the other members below are read for any kind.
  l.kind = Index(e, "kind", kinds, "layer kind", at, 2);
  l.visible = Bool(e, "visible", true);
  l.x = Real(e, "x", 0);
  l.y = Real(e, "y", 0);
  // The background part is filled for all layer kinds; on layers that give none of these members
  // it holds no sprite (-1) and the colour 0xFFFFFFFF.
  l.background.sprite = Index(e, "sprite", n.sprites, "sprite", at, -1);
  l.background.colour = static_cast<uint32_t>(Int(e, "colour", 0xFFFFFFFFll));
  l.background.htiled = Bool(e, "htiled", false);
  l.background.vtiled = Bool(e, "vtiled", false);
  l.background.stretch = Bool(e, "stretch", false);
  if (l.kind == 4) {
    l.tileset = Index(e, "tileset", n.tilesets, "tileset", at, -1);
    l.tilesWide = I32(e, "tilesWide", 0);
    l.tilesHigh = I32(e, "tilesHigh", 0);
    // Must precede the size check below: negatives would turn into huge values when cast to
    // size_t, and the upper limit keeps a map to at most 4096 x 4096 = 16777216 words.
    if (l.tilesWide < 0 || l.tilesHigh < 0 || l.tilesWide > 4096 || l.tilesHigh > 4096)
      throw DescError{at + ": the tile map must be 0 to 4096 tiles each way"};
    // Words are read as 64-bit numbers and then narrowed, because a word with its top bit set does
    // not fit a signed 32-bit read, which json-c would clamp to 2147483647.
    if (json_object* words = Array(e, "tileWords", at))
      for (size_t k = 0; k < json_object_array_length(words); ++k)
        l.tileWords.push_back(static_cast<uint32_t>(json_object_get_int64(json_object_array_get_idx(words, k))));
    // A map of 3 x 2 tiles needs exactly 6 words. Leaving "tileWords" out passes only when one of
    // the sides is 0.
    if (l.tileWords.size() != static_cast<size_t>(l.tilesWide) * static_cast<size_t>(l.tilesHigh))
      throw DescError{at + ": \"tileWords\" must hold tilesWide x tilesHigh words"};
  }
  if (json_object* fx = Field(e, "effect")) {
    if (!json_object_is_type(fx, json_type_object)) throw DescError{at + ": \"effect\" must be an object"};
    l.effectType = Str(fx, "type", "");
    // The type is required as soon as "effect" is present; a layer without the member keeps an
    // empty effectType.
    if (l.effectType.empty()) throw DescError{at + ": the effect needs a \"type\""};
    l.effectEnabled = Bool(fx, "enabled", true);
    if (json_object* params = Field(fx, "parameters")) {
      if (!json_object_is_type(params, json_type_object)) throw DescError{at + ": effect \"parameters\" must be an object"};
      // This json-c macro declares name and values itself and walks the members of the object.
      json_object_object_foreach(params, name, values) {
        if (!json_object_is_type(values, json_type_array)) throw DescError{at + ": effect parameter " + name + " must be an array"};
        // A parameter becomes one entry per array element, in array order and all under the same
        // name, so [1, 2, 3] gives three entries. An empty array adds none.
        for (size_t k = 0; k < json_object_array_length(values); ++k) {
          kvarchive::LayerEffectEntryDesc entry;
          entry.type = 0;
          entry.name = name;
          entry.value = json_object_get_string(json_object_array_get_idx(values, k));
          l.effectEntries.push_back(entry);
        }
      }
    }
  }
  if (json_object* ids = Array(e, "instances", at))
    for (size_t k = 0; k < json_object_array_length(ids); ++k)
      l.instances.push_back(static_cast<int32_t>(json_object_get_int64(json_object_array_get_idx(ids, k))));
  Objects(e, "sprites", at, [&](json_object* s, size_t k) {
    if (!s) throw DescError{at + ": sprite " + std::to_string(k) + " is null"};
    kvarchive::LayerSpriteDesc d;
    // An unnamed sprite is named after its position in the list: "sprite0", "sprite1" and so on.
    d.name = Str(s, "name", "sprite" + std::to_string(k));
    d.index = Index(s, "sprite", n.sprites, "sprite", at, 0);
    d.x = I32(s, "x", 0);
    d.y = I32(s, "y", 0);
    d.xscale = Real(s, "xscale", 1);
    d.yscale = Real(s, "yscale", 1);
    d.speed = Real(s, "imageSpeed", 1);
    l.sprites.push_back(d);
  });
  return l;
}

// A frame image drawn from its description: a filled square, a disc, or a square with a border.
kvarchive::FrameImage ImageOf(json_object* e, const std::string& at) {
  kvarchive::FrameImage im;
  im.width = I32(e, "width", 16);
  im.height = I32(e, "height", 16);
  // Besides limiting an image to 2048 x 2048 = 4194304 pixels, this keeps the half sizes below
  // above zero, which the disc divides by.
  if (im.width < 1 || im.height < 1 || im.width > 2048 || im.height > 2048)
    throw DescError{at + ": the size must be 1 to 2048 pixels each way"};
  const uint32_t fill = static_cast<uint32_t>(Int(e, "fill", 0xFFFFFFFFll));
  const uint32_t edge = static_cast<uint32_t>(Int(e, "borderColour", 0xFF000000ll));
  const std::string shape = Str(e, "shape", "square");
  const int border = I32(e, "border", 0);
  if (shape != "square" && shape != "disc" && shape != "border" && shape != "quadrant")
    throw DescError{at + ": unknown shape \"" + shape + "\""};
  const float cx = im.width / 2.0f, cy = im.height / 2.0f;
  for (int y = 0; y < im.height; ++y) {
    for (int x = 0; x < im.width; ++x) {
      uint32_t c = fill;
      if (shape == "disc") {
        // Measures from the pixel's centre in units of the half sizes, so a disc in an oblong
        // image is an ellipse touching all four sides. In a 4 x 4 image pixel (0, 0) gives -0.75
        // twice, 1.125 in sum, and is left clear; pixel (1, 0) gives 0.625 and is filled.
        const float dx = (x + 0.5f - cx) / cx, dy = (y + 0.5f - cy) / cy;
        c = dx * dx + dy * dy <= 1 ? fill : 0;
      } else if (shape == "border" &&
                 (x < border || y < border || x >= im.width - border || y >= im.height - border)) {
        // With a border of 1 on a 16-pixel width these are columns 0 and 15. A border of 0 matches
        // no pixel and leaves a plain square; one of half the size or more covers the whole image.
        c = edge;
      } else if (shape == "quadrant" && x < im.width / 2 && y < im.height / 2) {
        // The halves are whole numbers rounded down, so at a width of 5 only columns 0 and 1 take
        // the edge colour.
        c = edge;   // the top-left quarter: shows how a tile is mirrored, flipped or turned
      }
      // Pixels are appended row by row from the top, so pixel (x, y) ends up at y * width + x, the
      // order Cells and the tileset copy rely on.
      im.pixels.push_back(c);
    }
  }
  return im;
}

// A PNG file beside the description.
static kvarchive::FrameImage PngFile(const std::filesystem::path& base, const std::string& name, const std::string& at) {
  kvarchive::FrameImage im;
  std::string error;
  if (!kvarchive::DecodePng(ReadFile(base / name, at), &im, &error)) throw DescError{at + ": " + name + ": " + error};
  return im;
}

// The first `count` cells of w x h pixels of an image, in rows of `columns` from the top left.
static std::vector<kvarchive::FrameImage> Cells(const kvarchive::FrameImage& image, int w, int h, int columns, int count) {
  // The caller must make sure that columns is at least 1 and that the cells asked for lie inside
  // the image; both callers check their counts and sizes beforehand.
  std::vector<kvarchive::FrameImage> out(static_cast<size_t>(count));
  for (int k = 0; k < count; ++k) {
    kvarchive::FrameImage& c = out[static_cast<size_t>(k)];
    c.width = w;
    c.height = h;
    c.pixels.resize(static_cast<size_t>(w) * h);
    // Cell k sits at column k % columns and row k / columns. With 4 columns of 16 x 16 cells, cell
    // 5 starts at (16, 16).
    const int ox = k % columns * w, oy = k / columns * h;
    // Copied one row at a time, because rows are image.width pixels apart in the source but only w
    // apart in the cell.
    for (int y = 0; y < h; ++y)
      std::copy_n(&image.pixels[static_cast<size_t>(oy + y) * image.width + ox], w, &c.pixels[static_cast<size_t>(y) * w]);
  }
  return out;
}

// A tileset: its tiles drawn from image descriptions, laid out in rows of "columns" on one
// sheet; tile 0 is the empty tile, so the first image described is tile 1.
kvarchive::BgndDesc TilesetDescOf(json_object* e, const std::filesystem::path& base, const std::string& at) {
  kvarchive::BgndDesc d;
  d.name = Str(e, "name", "");
  d.tileWidth = I32(e, "tileWidth", 16);
  d.tileHeight = I32(e, "tileHeight", 16);
  d.columns = I32(e, "columns", 4);
  // The lower limits also protect the divisions below by the tile height and by the number of
  // columns.
  if (d.tileWidth < 1 || d.tileHeight < 1 || d.columns < 1 || d.tileWidth > 512 || d.tileHeight > 512 || d.columns > 64)
    throw DescError{at + ": tiles must be 1 to 512 pixels and 1 to 64 columns"};
  std::vector<kvarchive::FrameImage> tiles(1);   // the empty tile
  if (Field(e, "sheet")) {
    // The sheet's cells, in rows of "columns" from the top left, are tiles 1, 2...
    if (Field(e, "tiles")) throw DescError{at + ": \"sheet\" and \"tiles\" both given"};
    const kvarchive::FrameImage sheet = PngFile(base, Str(e, "sheet", ""), at + ": \"sheet\"");
    // The width has to match "columns" exactly, so that cell numbers follow the sheet's own rows;
    // the height may be any whole number of tiles.
    if (sheet.width != d.columns * d.tileWidth || sheet.height % d.tileHeight != 0)
      throw DescError{at + ": the sheet is not " + std::to_string(d.columns) + " tiles wide in whole tiles"};
    const int cells = d.columns * (sheet.height / d.tileHeight);
    // "count" leaves out unused cells at the end of the sheet; by default all of them become
    // tiles.
    const int count = I32(e, "count", cells);
    if (count < 1 || count > cells) throw DescError{at + ": \"count\" must be 1 to the sheet's " + std::to_string(cells) + " tiles"};
    // The vector returned by Cells lives until the loop ends, so its images can be moved out
    // rather than copied.
    for (kvarchive::FrameImage& t : Cells(sheet, d.tileWidth, d.tileHeight, d.columns, count)) tiles.push_back(std::move(t));
  }
  tiles[0].width = d.tileWidth;
  tiles[0].height = d.tileHeight;
  // The empty tile is all zero words. It is filled here for both sources, as the sheet path and
  // the drawn path each append after it.
  tiles[0].pixels.assign(static_cast<size_t>(d.tileWidth) * d.tileHeight, 0);
  if (!Field(e, "sheet")) Objects(e, "tiles", at, [&](json_object* t, size_t k) {
    // Counts from 1 in messages, to agree with the tile's number in the finished set.
    const std::string where = at + ": tile " + std::to_string(k + 1);
    if (!t) throw DescError{where + " is null"};
    kvarchive::FrameImage im = ImageOf(t, where);
    // The copy onto the sheet reads tileWidth x tileHeight pixels from each tile, so a smaller
    // image would be read past its end.
    if (im.width != d.tileWidth || im.height != d.tileHeight) throw DescError{where + ": not the tile size"};
    tiles.push_back(std::move(im));
  });
  // Rounds up to whole rows: 5 tiles in 4 columns give (5 + 3) / 4 = 2 rows. The three cells left
  // over keep the zeros the sheet is first filled with.
  const int rows = (static_cast<int>(tiles.size()) + d.columns - 1) / d.columns;
  d.image.width = d.columns * d.tileWidth;
  d.image.height = rows * d.tileHeight;
  d.image.pixels.assign(static_cast<size_t>(d.image.width) * d.image.height, 0);
  for (size_t k = 0; k < tiles.size(); ++k) {
    // Tile 0 takes the first cell, so source tiles land one cell later than on their own sheet:
    // with 4 columns, the fourth source cell is tile 4 and starts the second row.
    const int ox = static_cast<int>(k) % d.columns * d.tileWidth, oy = static_cast<int>(k) / d.columns * d.tileHeight;
    for (int y = 0; y < d.tileHeight; ++y)
      for (int x = 0; x < d.tileWidth; ++x)
        d.image.pixels[static_cast<size_t>(oy + y) * d.image.width + ox + x] =
            tiles[k].pixels[static_cast<size_t>(y) * d.tileWidth + x];
  }
  d.tileCount = static_cast<int32_t>(tiles.size());
  d.framesPerTile = 1;
  // One frame per tile, each tile showing itself: entry k is k, so no tile is animated.
  for (int32_t k = 0; k < d.tileCount; ++k) d.frames.push_back(static_cast<uint32_t>(k));
  return d;
}

// One convex polygon (pixels) as a shape: a fan of triangles whose fill's matrix spreads the
// gradient or the bitmap (w x h pixels) over the polygon's box.
static kvarchive::VectorSubshapeDesc PolygonShape(json_object* e, const std::vector<kvarchive::FrameImage>& entries,
                                                  float box[4], const std::string& at) {
  json_object* pts = Field(e, "points");
  // Counts numbers, not points: "points" is one flat list x, y, x, y. Anything but an array counts
  // as empty and fails the next test.
  const size_t n = pts && json_object_is_type(pts, json_type_array) ? json_object_array_length(pts) : 0;
  if (n < 6 || n % 2) throw DescError{at + ": \"points\" is not three or more x, y pairs"};
  kvarchive::VectorMeshDesc m;
  float lo[2] = {1e9f, 1e9f}, hi[2] = {-1e9f, -1e9f};
  for (size_t i = 0; i < n; ++i) {
    const float v = static_cast<float>(json_object_get_double(json_object_array_get_idx(pts, i)));
    // Even positions are x and odd ones y, so i % 2 picks the axis. The extremes stay in pixels
    // while the vertices are stored in twentieths, hence the factors of 20 further down.
    lo[i % 2] = std::min(lo[i % 2], v);
    hi[i % 2] = std::max(hi[i % 2], v);
    m.fillVerts.push_back(v * 20);
  }
  // The triangles share point 0, which covers the polygon correctly only when it is convex. Five
  // points (n = 10) give 0 1 2, 0 2 3 and 0 3 4.
  for (uint32_t k = 1; k + 1 < n / 2; ++k) m.fillTris.insert(m.fillTris.end(), {0, k, k + 1});
  // Widens the caller's box rather than setting it, so after the last shape it encloses all of
  // them. Its order is that of the block's bounds: x min, x max, y min, y max.
  box[0] = std::min(box[0], lo[0]), box[1] = std::max(box[1], hi[0]);
  box[2] = std::min(box[2], lo[1]), box[3] = std::max(box[3], hi[1]);
  // At least one twentieth of a pixel, so that a polygon with no width or height does not cause a
  // division by zero in the matrices.
  const float w = std::max(1.0f, (hi[0] - lo[0]) * 20), h = std::max(1.0f, (hi[1] - lo[1]) * 20);
  kvarchive::VectorFillDesc f;
  if (Field(e, "gradient")) {
    f.kind = 2;
    f.gradientType = I32(e, "gradient", 0);
    // The box onto gradient space -16384..16384.
    f.matrix[0] = 32768 / w, f.matrix[2] = -16384 - lo[0] * 20 * f.matrix[0];
    // For y from 10 to 30 pixels h is 400, the scale 81.92 and the offset -32768: y = 200 gives
    // -16384 and y = 600 gives 16384. The cross terms m1 and m3 stay 0, so the gradient is not
    // turned.
    f.matrix[4] = 32768 / h, f.matrix[5] = -16384 - lo[1] * 20 * f.matrix[4];
    json_object* stops = Field(e, "stops");
    // Stops of another type are treated as missing and end in the error after the loop, instead of
    // reaching the array calls.
    if (stops && !json_object_is_type(stops, json_type_array)) stops = nullptr;
    for (size_t i = 0; stops && i < json_object_array_length(stops); ++i) {
      json_object* st = json_object_array_get_idx(stops, i);
      if (!st || !json_object_is_type(st, json_type_array) || json_object_array_length(st) != 2)
        throw DescError{at + ": a gradient stop is not [ratio, colour]"};
      // The colour is read as 64 bits because one with its top bit set would be clamped by a
      // signed 32-bit read; the ratio fits an int.
      f.stops.emplace_back(json_object_get_int(json_object_array_get_idx(st, 0)),
                           static_cast<uint32_t>(json_object_get_int64(json_object_array_get_idx(st, 1))));
    }
    if (f.stops.empty()) throw DescError{at + ": a gradient without \"stops\""};
  } else if (Field(e, "bitmap")) {
    const int32_t k = I32(e, "bitmap", 0);
    // k indexes entries for its size below, so it must name an existing frame.
    if (k < 0 || k >= static_cast<int32_t>(entries.size())) throw DescError{at + ": \"bitmap\" names no frame"};
    f.kind = 3;
    // Must agree with the ids VectorOf gives to its bitmap items, 1000 plus the frame's position.
    f.bitmapId = 1000 + k;
    f.bitmapFillType = 1;   // clamped
    // The box onto the bitmap's pixels.
    f.matrix[0] = entries[k].width / w, f.matrix[2] = -lo[0] * 20 * f.matrix[0];
    // For y from 10 to 30 pixels and a bitmap 40 pixels high, the scale is 40 / 400 = 0.1 and the
    // offset -20, so y = 200 gives row 0 and y = 600 gives 40, the bottom edge.
    f.matrix[4] = entries[k].height / h, f.matrix[5] = -lo[1] * 20 * f.matrix[4];
  } else {
    // The fill's kind is not set here, as the struct already starts as solid (1).
    f.colour = static_cast<uint32_t>(Int(e, "fill", 0xFFFFFFFF));
  }
  kvarchive::VectorSubshapeDesc sub;
  sub.fills.push_back(f);
  // The mesh keeps its defaults, fill 0 and line -1: it uses the single fill added above and has
  // no outline.
  sub.meshes.push_back(m);
  return sub;
}

// A vector block of the newer form: the frames are its page entries, each a bitmap item.
static void VectorOf(json_object* v, kvarchive::SprtDesc* d, const std::string& at) {
  kvarchive::VectorBlockDesc b;
  b.version = 8;
  // Frame k becomes item k and points to page entry k, so the order of d->frames must not change
  // afterwards. A sprite without frames gets no bitmap items and can still use solid and gradient
  // fills.
  for (size_t k = 0; k < d->frames.size(); ++k)
    b.bitmaps.push_back({1000 + static_cast<int32_t>(k), 3, d->frames[k].width, d->frames[k].height,
                         static_cast<int32_t>(k), {}, {}, {}});
  // Starts inside out, so that the first polygon sets all four sides.
  float box[4] = {1e9f, -1e9f, 1e9f, -1e9f};
  std::vector<kvarchive::VectorObjectDesc> frame;
  Objects(v, "shapes", at, [&](json_object* e, size_t i) {
    if (!e) throw DescError{at + ": shape " + std::to_string(i) + " is null"};
    b.shapes.push_back({PolygonShape(e, d->frames, box, at + ": shape " + std::to_string(i))});
    kvarchive::VectorObjectDesc o;
    // Objects name shapes by their own index, not counting the bitmap items before them. Depths
    // start at 1 and rise in the order of the list.
    o.item = static_cast<int32_t>(i);
    o.depth = static_cast<int32_t>(i) + 1;
    frame.push_back(o);
  });
  // Covers a missing list as well as an empty one, and must come before the bounds are copied,
  // since the box is still inside out without shapes.
  if (frame.empty()) throw DescError{at + ": \"vector\" has no \"shapes\""};
  b.frames.push_back(frame);
  std::copy(box, box + 4, b.bounds);
  d->kind = 1;
  // Has to equal b.version: the block does not contain its version, which the record writes
  // separately.
  d->vectorVersion = 8;
  d->vectorBlock = kvarchive::VectorBlock(b);
  // The size is the largest x and y, not the extent of the shapes, and fractions are cut off:
  // shapes from 10 to 50.5 give a width of 50.
  d->width = static_cast<int32_t>(box[1]);
  d->height = static_cast<int32_t>(box[3]);
}

kvarchive::SprtDesc SpriteDescOf(json_object* e, const std::filesystem::path& base, const std::string& at) {
  kvarchive::SprtDesc d;
  d.name = Str(e, "name", "");
  Objects(e, "frames", at, [&](json_object* f, size_t k) {
    if (!f) throw DescError{at + ": frame " + std::to_string(k) + " is null"};
    d.frames.push_back(ImageOf(f, at + ": frame " + std::to_string(k)));
  });
  if (Field(e, "strip")) {
    if (!d.frames.empty()) throw DescError{at + ": \"strip\" and \"frames\" both given"};
    const int count = I32(e, "frameCount", 1);
    const kvarchive::FrameImage strip = PngFile(base, Str(e, "strip", ""), at + ": \"strip\"");
    // The count is tested first, so the remainder is not taken with a divisor of 0.
    if (count < 1 || strip.width % count != 0)
      throw DescError{at + ": \"frameCount\" " + std::to_string(count) + " does not divide the strip's width " +
                      std::to_string(strip.width)};
    // As many columns as frames makes a single row of full-height cells: a strip 128 pixels wide
    // with 4 frames gives cells 32 wide.
    d.frames = Cells(strip, strip.width / count, strip.height, count, count);
  }
  if (json_object* v = Field(e, "vector")) {
    // Runs after both ways of loading frames, because they become its page entries, and sets the
    // width and height the "bbox" check uses. These frames may differ in size, unlike those of an
    // ordinary sprite.
    VectorOf(v, &d, at + ": vector");
  } else {
    if (d.frames.empty()) throw DescError{at + ": no \"frames\""};
    d.width = d.frames[0].width;
    d.height = d.frames[0].height;
    for (const auto& f : d.frames)
      if (f.width != d.width || f.height != d.height) throw DescError{at + ": frames differ in size"};
  }
  if (json_object* o = Array(e, "origin", at)) {
    if (json_object_array_length(o) != 2) throw DescError{at + ": \"origin\" is not an [x, y] pair"};
    d.originX = json_object_get_int(json_object_array_get_idx(o, 0));
    d.originY = json_object_get_int(json_object_array_get_idx(o, 1));
  }
  d.speed = Real(e, "speed", d.speed);
  d.pageGroup = Str(e, "group", "");
  d.speedType = I32(e, "speedType", 0);
  d.collisionKind = I32(e, "collisionKind", 1);
  d.bboxMode = I32(e, "bboxMode", 0);
  if (json_object* box = Field(e, "bbox")) {
    if (json_object_is_type(box, json_type_string) && Str(e, "bbox", "") == "opaque") {
      // The box of the opaque pixels of all frames; a wholly clear sprite keeps the full image.
      kvarchive::OpaqueBox(d.frames, &d.bboxLeft, &d.bboxTop, &d.bboxRight, &d.bboxBottom);
    } else {
      const std::vector<int16_t> v = Shorts(e, "bbox", 4, at);
      // Right and bottom are the last pixels inside the box, not one past it, so the full box of a
      // 16 x 16 sprite is [0, 0, 15, 15].
      if (v[0] < 0 || v[1] < 0 || v[2] < v[0] || v[3] < v[1] || v[2] >= d.width || v[3] >= d.height)
        throw DescError{at + ": \"bbox\" must be [left, top, right, bottom] inside the frame"};
      d.bboxLeft = v[0];
      d.bboxTop = v[1];
      d.bboxRight = v[2];
      d.bboxBottom = v[3];
    }
  }
  if (json_object* ns = Array(e, "nineSlice", at)) {
    if (json_object_array_length(ns) != 5) throw DescError{at + ": \"nineSlice\" is [left, top, right, bottom, [modes]]"};
    d.hasNineSlice = true;
    // The pointers stand in the order of the JSON array, so the loop can fill the four named
    // margins.
    int32_t* v[4] = {&d.nineSlice.left, &d.nineSlice.top, &d.nineSlice.right, &d.nineSlice.bottom};
    for (int k = 0; k < 4; ++k) *v[k] = json_object_get_int(json_object_array_get_idx(ns, k));
    json_object* modes = json_object_array_get_idx(ns, 4);
    // The fifth element is itself an array, so its type is tested before its length.
    if (!modes || !json_object_is_type(modes, json_type_array) || json_object_array_length(modes) != 5)
      throw DescError{at + ": nine-slice tile modes must be 5 numbers"};
    for (int k = 0; k < 5; ++k) d.nineSlice.tileModes[k] = json_object_get_int(json_object_array_get_idx(modes, k));
  }
  return d;
}

kvarchive::RoomDesc RoomDescOf(json_object* r, const Names& n, const std::string& where) {
  kvarchive::RoomDesc d;
  d.name = Str(r, "name", "");
  d.caption = Str(r, "caption", "");
  d.width = I32(r, "width", d.width);
  d.height = I32(r, "height", d.height);
  d.speed = I32(r, "speed", d.speed);
  d.persistent = Bool(r, "persistent", false);
  d.colour = static_cast<uint32_t>(Int(r, "colour", d.colour));
  d.showColour = Bool(r, "showColour", true);
  d.creationCode = Index(r, "creationCode", n.code, "code-table entry", where, -1);
  // Packs three switches into bits 0 to 2: views enabled (1) and the display buffer kept (4),
  // without clearing, give 5.
  d.flags = static_cast<uint16_t>((Bool(r, "viewsEnabled", false) ? 1 : 0) | (Bool(r, "clearViewBackground", false) ? 2 : 0) |
                                  (Bool(r, "keepDisplayBuffer", false) ? 4 : 0));
  d.recordVersion = static_cast<int16_t>(Int(r, "recordVersion", 1));
  d.physicsWorld = Bool(r, "physicsWorld", false);
  // Without "gravity" both components keep the struct's defaults; a partial pair is refused.
  if (json_object* g = Array(r, "gravity", where)) {
    if (json_object_array_length(g) != 2) throw DescError{where + ": \"gravity\" is not an [x, y] pair"};
    d.gravityX = static_cast<float>(json_object_get_double(json_object_array_get_idx(g, 0)));
    d.gravityY = static_cast<float>(json_object_get_double(json_object_array_get_idx(g, 1)));
  }
  d.pixelsToMetres = Real(r, "pixelsToMetres", d.pixelsToMetres);
  // Shared test for null elements, to be called in each list before the first field is read; the
  // caller passes the location that names the element.
  auto need = [&](json_object* e, const std::string& at) {
    if (!e) throw DescError{at + " is null"};
  };
  Objects(r, "backgrounds", where, [&](json_object* e, size_t i) {
    std::string at = where + ": background " + std::to_string(i);
    need(e, at);
    kvarchive::RoomBackgroundDesc b;
    b.visible = Bool(e, "visible", false);
    b.foreground = Bool(e, "foreground", false);
    // Given as a number and stored unchecked, as in the tiles below, whereas objects, sprites and
    // code entries are looked up by name.
    b.background = I32(e, "background", -1);
    b.x = I32(e, "x", 0);
    b.y = I32(e, "y", 0);
    b.tileX = Bool(e, "tileX", true);
    b.tileY = Bool(e, "tileY", true);
    b.speedX = I32(e, "speedX", 0);
    b.speedY = I32(e, "speedY", 0);
    b.stretch = Bool(e, "stretch", false);
    d.backgrounds.push_back(b);
  });
  Objects(r, "views", where, [&](json_object* e, size_t i) {
    std::string at = where + ": view " + std::to_string(i);
    need(e, at);
    kvarchive::RoomViewDesc v;
    v.visible = Bool(e, "visible", false);
    v.x = I32(e, "x", v.x);
    v.y = I32(e, "y", v.y);
    v.width = I32(e, "width", v.width);
    v.height = I32(e, "height", v.height);
    v.portX = I32(e, "portX", v.portX);
    v.portY = I32(e, "portY", v.portY);
    v.portWidth = I32(e, "portWidth", v.portWidth);
    v.portHeight = I32(e, "portHeight", v.portHeight);
    v.borderX = I32(e, "borderX", v.borderX);
    v.borderY = I32(e, "borderY", v.borderY);
    v.speedX = I32(e, "speedX", v.speedX);
    v.speedY = I32(e, "speedY", v.speedY);
    // Views are the only list here where the object is optional: -1 means that none is followed.
    v.follow = Index(e, "follow", n.objects, "object", at, -1);
    d.views.push_back(v);
  });
  Objects(r, "instances", where, [&](json_object* e, size_t i) {
    std::string at = where + ": instance " + std::to_string(i);
    need(e, at);
    // Refused here, since the lookup would otherwise fall back to -1 and place an instance of no
    // object. The two code entries below are optional, and there -1 stands for none.
    if (!Field(e, "object")) throw DescError{at + ": no \"object\""};
    kvarchive::RoomInstanceDesc v;
    v.object = Index(e, "object", n.objects, "object", at, -1);
    v.x = I32(e, "x", 0);
    v.y = I32(e, "y", 0);
    v.id = I32(e, "id", 0);
    v.creationCode = Index(e, "creationCode", n.code, "code-table entry", at, -1);
    v.preCreateCode = Index(e, "preCreateCode", n.code, "code-table entry", at, -1);
    v.xscale = Real(e, "xscale", 1);
    v.yscale = Real(e, "yscale", 1);
    v.imageSpeed = Real(e, "imageSpeed", 1);
    v.imageIndex = I32(e, "imageIndex", 0);
    v.colour = static_cast<uint32_t>(Int(e, "colour", 0xFFFFFFFFll));
    v.angle = Real(e, "angle", 0);
    d.instances.push_back(v);
  });
  Objects(r, "tiles", where, [&](json_object* e, size_t i) {
    std::string at = where + ": tile " + std::to_string(i);
    need(e, at);
    kvarchive::RoomTileDesc t;
    t.x = I32(e, "x", 0);
    t.y = I32(e, "y", 0);
    t.background = I32(e, "background", -1);
    t.left = I32(e, "left", 0);
    t.top = I32(e, "top", 0);
    t.width = I32(e, "width", t.width);
    t.height = I32(e, "height", t.height);
    t.depth = I32(e, "depth", 0);
    t.id = I32(e, "id", 0);
    t.xscale = Real(e, "xscale", 1);
    t.yscale = Real(e, "yscale", 1);
    t.colour = static_cast<uint32_t>(Int(e, "colour", 0xFFFFFFFFll));
    d.tiles.push_back(t);
  });
  Objects(r, "layers", where, [&](json_object* e, size_t i) {
    std::string at = where + ": layer " + std::to_string(i);
    need(e, at);
    // Passing the location on makes nested errors read as a path, ending for example in "layer 2:
    // sprite 0 is null".
    d.layers.push_back(LayerDescOf(e, n, at));
  });
  return d;
}

}  // namespace makearchive
