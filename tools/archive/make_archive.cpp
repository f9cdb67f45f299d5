// make_archive: writes a game archive from a readable JSON description.
//
//   make_archive description.json out/data.win
//
// The description is {"codeTable": [...], "chunks": [ ... ]}. "codeTable" lists the names of
// the compiled game's code table in its order ("tql_Object_obj_a_Create_0", "tql_Script_f",
// "tql_RoomCC_rm_a_0_Create", ...); wherever a description names code it gives one of these
// names (or a code index number). Objects and rooms are named by their names as well; no
// offset is ever written by hand. One object per chunk, in file order:
//   {"tag": "GEN8", "version": 15, "gameName": "...", "displayName": "...", "major": 2,
//    "windowWidth": 640, "windowHeight": 480, "windowFlags": 0, "gameId": 1,
//    "roomOrder": ["rm_a", 1], "gameSpeed": 60, "configName": "Default", "debugDisable": 0}
//   {"tag": "OPTN", "layout": "new"|"old", "newAudio": false, "showCursor": true, ...,
//    "windowColour": 4278190080, "constants": [["name", "value"], ...]}
//   {"tag": "LANG", "entries": ["..."], "languages": [{"name": "", "region": "", "texts": []}]}
//   {"tag": "STRG"}                              where the string pool goes
//   {"tag": "FEAT", "names": ["..."]}
//   {"tag": "GLOB" or "QDEN", "values": [code, ...]}   code names or indices
//   {"tag": "OBJT", "objects": [object or null, ...]}  null: an absent slot
//     object: {"name": "obj_a", "sprite": -1, "visible": true, "solid": false, "persistent": false,
//              "managed": false, "depth": 0, "parent": "obj_base", "mask": -1 or "spr_a",
//              "physics": {"enabled": false, "sensor": false, "shape": 0, "density": 0.5,
//                          "restitution": 0.1, "group": 0, "linearDamping": 0.1,
//                          "angularDamping": 0.1, "friction": 0.2, "awake": true,
//                          "kinematic": false, "vertices": [[x, y], ...]},
//              "events": [{"event": "Step", "sub": 0, "code": "tql_Object_obj_a_Step_0"}, ...]}
//     event kinds by name: Create, Destroy, Alarm, Step, Collision (sub: an object name),
//     Keyboard, Mouse, Other, Draw, KeyPress, KeyRelease, CleanUp, Gesture, PreCreate; or a number
//   {"tag": "ROOM", "rooms": [room or null, ...]}
//     room: {"name": "rm_a", "caption": "", "width": 640, "height": 480, "speed": 30,
//            "persistent": false, "colour": 12632256, "showColour": true, "creationCode": name,
//            "viewsEnabled": false, "clearViewBackground": false, "keepDisplayBuffer": false,
//            "recordVersion": 1, "physicsWorld": false, "gravity": [0, 10], "pixelsToMetres": 0.1,
//            "backgrounds": [{"visible", "foreground", "background", "x", "y", "tileX", "tileY",
//                             "speedX", "speedY", "stretch"}],
//            "views": [{"visible", "x", "y", "width", "height", "portX", "portY", "portWidth",
//                       "portHeight", "borderX", "borderY", "speedX", "speedY", "follow": object}],
//            "instances": [{"object": "obj_a", "x", "y", "id", "creationCode": name,
//                           "preCreateCode": name, "xscale", "yscale", "imageSpeed",
//                           "imageIndex", "colour", "angle"}],
//            "tiles": [{"x", "y", "background", "left", "top", "width", "height", "depth", "id",
//                       "xscale", "yscale", "colour"}],
//            "layers": [{"name", "id", "depth", "kind": "background"|"instances"|"assets"|"tilemap"|"effect",
//                        "colour", "sprite", "htiled", "vtiled", "stretch" (background),
//                        "instances": [instance ids], "sprites": [{"sprite", "x", "y",
//                        "xscale", "yscale"}] (assets), "tileset": name, "tilesWide",
//                        "tilesHigh", "tileWords": [row-major words] (tilemap),
//                        "effect": {"type": definition name, "enabled": true,
//                                   "parameters": {"name": [numbers], ...}} (any kind)}]
//                                                             (needs "recordVersion": 2)
//   {"tag": "SCPT", "scripts": [{"name": "move", "code": "tql_Script_move"} or null, ...]}
//   {"tag": "EXTN", "packages": [{"id", "name", "version", "files": [{"name": "lib.so", "init", "final",
//     "functions": [{"name", "external", "id", "returns": "real"|"text", "arguments": ["real"|"text", ...]}]}],
//     "options": [{"name", "value" (plain text), "type": "bool"|"real"|"text"}]}]}
//   {"tag": "PATH", "paths": [{"name": "pth_a", "kind": 0, "closed": true, "precision": 4,
//     "points": [[x, y, speed], ...]} or null, ...]}   kind 0 straight, 1 smooth; speed 100 if left out
//   {"tag": "TMLN", "timelines": [{"name": "tl_a", "moments": [{"time": 0, "code": name}, ...]}
//     or null, ...]}   a moment without "code" has no event
//   {"tag": "SPRT", "sprites": [sprite or null, ...]}
//     sprite: {"name": "spr_a", "origin": [x, y], "speed": 15, "speedType": 0, "collisionKind": 1,
//              "bboxMode": 0, "nineSlice": [left, top, right, bottom, [5 tile modes]],
//              "frames": [image, ...]}   frames go onto the packed texture pages
//     or "strip": "walk.png", "frameCount": 4 for frames cut from a PNG strip (left to right);
//     "bbox": [left, top, right, bottom] or "opaque" (the box of the frames' opaque pixels);
//     absent: the whole frame
//     vector sprite: {"name": "spr_v", "origin": [x, y], "frames": [image, ...], "vector": {"shapes": [
//              {"points": [x0, y0, x1, y1, ...], "fill": colour}
//              | {"points": [...], "gradient": 0 (linear) or 1 (radial), "stops": [[ratio, colour], ...]}
//              | {"points": [...], "bitmap": k}]}}   one frame of convex polygons in pixels, drawn in
//              order; the frames are the page entries that "bitmap" names, spread over the polygon's box
//     image: {"width": 32, "height": 32, "fill": colour, "shape": "square"|"disc"|"border"|"quadrant",
//             "border": 4, "borderColour": colour}   colours 0xAABBGGRR; "quadrant" paints the
//             top-left quarter in the border colour
//   {"tag": "BGND", "tilesets": [{"name": "ts_a", "tileWidth": 16, "tileHeight": 16, "columns": 4,
//     "tiles": [image, ...]} or null, ...]}   tile 0 is empty, the images are tiles 1, 2...;
//     or "sheet": "tiles.png" (beside the description), "count": n: the first n cells of a PNG
//     sheet in rows of "columns" from the top left are tiles 1, 2...;
//     the sheet is packed with the sprite frames (before {"tag": "TXTR", "packed": true})
//   {"tag": "TXTR", "packed": true, "external": ["grp"]}   the pages the sprite frames were
//     packed onto; a sprite with "group": "grp" has its frames on pages of that group alone, and
//     an external group's pages are written as files beside the archive (named as TGIN says)
//   {"tag": "TXTR", "pages": [page or null, ...]}
//     page: {"file": "page.png" (beside the description; absent: an external page), "flags": 0,
//            "mipLevels": 0, "width": 0, "height": 0, "groupNumber": 0}
//   {"tag": "TPAG", "entries": [{"source": [x, y, w, h], "target": [x, y, w, h],
//                                "bound": [w, h], "page": 0}, ...]}   page: a TXTR index
//   {"tag": "TGIN", "version": 1, "groups": [{"name": "grp", "directory": "pages",
//     "extension": ".qoi", "loadType": 1, "pages": [TXTR indices], "sprites": [names or indices],
//     "fonts": [...], "tilesets": [...]}]}   without "pages"/"sprites": the packed page group's
//   {"tag": "EMBI", "version": 1, "images": [{"name": "...", "entry": TPAG index}
//     or {"name": "...", "sprite": "spr_a", "frame": 0}]}   entries of the described TPAG, else
//     of the packed pages
//   {"tag": "FONT", "fonts": [font or null, ...]}
//     font: {"name": "fnt_a", "face": "Face name", "ttf": "face.ttf" (beside the description),
//            "size": 12, "bold": false, "italic": false, "first": 32, "last": 127,
//            "scale": [1, 1], "charset": 0, "antialias": 3}
//     Each font's glyphs are rasterised from the face into a sheet of its own: packed with
//     the sprite frames when the description has {"tag": "TXTR", "packed": true} (before
//     FONT), else a page and an entry appended to the described TXTR and TPAG chunks (before
//     FONT), or, when the description has neither, TPAG and TXTR chunks just before FONT.
//   {"tag": "SHDR", "shaders": [shader or null, ...]}
//     shader: {"name": "sh_flash", "kind": 1, "attributes": ["in_Position", ...],
//              "vertex": "flash.vs.asm" | {"error": "text"}, "pixel": "flash.ps.asm" | {"error": "text"},
//              "version": 2 (absent: no version block)}   a stage is an assembly file beside the
//     description (tools/shader/ShaderAssembler.h), or a build error text standing in for it
//   {"tag": "FEDS", "definitions": [{"name": "_filter_a", "definition": {JSON object}}, ...]}
//     layer effect definitions; each object is written as its JSON text
//   {"tag": "SOND", "sounds": [sound or null, ...]}
//     sound: {"name": "snd_a", "kind": 101, "volume": 1, "group": 0, "file": "",
//             "tone": {"hertz": 440, "seconds": 1, "rate": 22050, "channels": 1, "bits": 16}}
//             or "source": "hit.wav" / "song.ogg": encoded data from a file beside the description
//     a WAV tone for kinds 101 and 0 or less, else the tone encoded as Ogg Vorbis; each group's
//     sounds take data indices in order, except streamed ones (kind 100), whose Ogg is written
//     beside the archive under their "file" name
//   {"tag": "AGRP", "groups": ["audiogroup_default", ...]}
//   {"tag": "AUDO"}   group 0's sound data; the other groups' go beside the archive as
//     "audiogroup<n>.dat"
//   {"tag": "XXXX", "file": "body.bin"}          raw body from a file beside the description
//   {"tag": "CODE", "assembly": {"tql_Object_obj_a_Step_0": "a_step.asm", ...}}   bytecode: each
//     file (beside the description) holds one .code block for that code-table entry (the other
//     entries are written empty under their code-table names, for the runner's link); FUNC and
//     VARI chain the names it uses, and "<archive>.kvdebug" beside the archive carries its lines
//   {"tag": "XXXX", "hex": "00ff..."}            raw body written in hexadecimal
// {"files": [{"name": "splash.png", "image": image}]} beside "chunks": drawn PNG files written
// beside the archive.
// The output is written whole or not at all.
#include <json-c/json.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "Files/Support/Support_Base64.h"
#include "tools/archive/ArchiveWriter.h"
#include "tools/archive/MakeArchive_Assets.h"
#include "tools/archive/MakeArchive_Json.h"
#include "tools/archive/ArchiveWriter_Shaders.h"
#include "tools/archive/ArchiveWriter_Vector.h"
#include "tools/shader/ShaderAssembler.h"
#include "tools/bytecode/BytecodeArchive.h"

using kvarchive::ArchiveWriter;
using namespace makearchive;

namespace {
// Font sheets rasterised before the chunks are written; the TPAG and TXTR chunks carry them.
struct FontSheets {
  std::vector<kvarchive::FontDesc> fonts;   // entry set once the sheet's entry index is known
  std::vector<int> sheetOf;                 // font slot -> sheet, -1 for an absent slot
  std::vector<kvarchive::GlyphSheetImage> sheets;
  int tpagChunk = -1;
  int firstEntry = -1, firstPage = -1;
  bool describedTpag = false, describedTxtr = false;
  bool packed = false;              // the sheets go through the texture packer
  std::vector<int> packIndex;       // sheet -> the packer's TPAG index
  std::vector<json_object*> txtrDescs;
};
FontSheets g_Fonts;
size_t PageCount(json_object* txtr) {
  json_object* pages = Field(txtr, "pages");
  return pages && json_object_is_type(pages, json_type_array) ? json_object_array_length(pages) : 0;
}

void AddCodeChunk(ArchiveWriter& w, json_object* c, const std::filesystem::path& base, const Names& names);

// Sprite frames of every SPRT chunk, written as pages by {"tag": "TXTR", "packed": true}.
kvarchive::TexturePacker s_packer;

// The names of the code table and of every object and room slot, before any chunk is built,
// so that a chunk can name what a later chunk defines.
Names CollectNames(json_object* root, json_object* chunks) {
  Names n;
  if (json_object* table = Field(root, "codeTable")) {
    if (!json_object_is_type(table, json_type_array)) throw DescError{"\"codeTable\" is not an array"};
    for (size_t i = 0; i < json_object_array_length(table); ++i) {
      std::string name = Text(json_object_array_get_idx(table, i), "\"codeTable\" entry " + std::to_string(i));
      if (!n.code.emplace(name, static_cast<int>(i)).second) throw DescError{"\"codeTable\" lists \"" + name + "\" twice"};
    }
  }
  for (size_t c = 0; c < json_object_array_length(chunks); ++c) {
    json_object* chunk = json_object_array_get_idx(chunks, c);
    std::string tag = Str(chunk, "tag", "");
    const char* key = tag == "OBJT"   ? "objects"
                      : tag == "ROOM" ? "rooms"
                      : tag == "SPRT" ? "sprites"
                      : tag == "BGND" ? "tilesets"
                                      : nullptr;
    if (!key) continue;
    std::map<std::string, int>& table =
        tag == "OBJT" ? n.objects : tag == "ROOM" ? n.rooms : tag == "SPRT" ? n.sprites : n.tilesets;
    Objects(chunk, key, "chunk " + tag, [&](json_object* e, size_t i) {
      if (!e) return;
      std::string name = Str(e, "name", "");
      if (!name.empty() && !table.emplace(name, static_cast<int>(i)).second)
        throw DescError{"chunk " + tag + ": two slots are named \"" + name + "\""};
    });
  }
  return n;
}

// Rasterises every font of the FONT chunk before any chunk is written.
void PrepareFonts(json_object* chunks, const std::filesystem::path& base) {
  for (size_t c = 0; c < json_object_array_length(chunks); ++c) {
    json_object* chunk = json_object_array_get_idx(chunks, c);
    const std::string tag = Str(chunk, "tag", "");
    if (tag == "TPAG") g_Fonts.describedTpag = true;
    if (tag == "TXTR" && Bool(chunk, "packed", false)) {
      g_Fonts.packed = true;
    } else if (tag == "TXTR") {
      g_Fonts.describedTxtr = true;
      g_Fonts.txtrDescs.push_back(chunk);
    }
    if (tag != "FONT") continue;
    Objects(chunk, "fonts", "chunk FONT", [&](json_object* e, size_t i) {
      kvarchive::FontDesc d;
      const std::string at = "chunk FONT: font " + std::to_string(i);
      g_Fonts.sheetOf.push_back(e ? static_cast<int>(g_Fonts.sheets.size()) : -1);
      if (!e) {
        d.absent = true;
        g_Fonts.fonts.push_back(d);
        return;
      }
      d.name = Str(e, "name", "");
      d.faceName = Str(e, "face", d.name);
      d.size = Real(e, "size", 12);
      d.bold = Bool(e, "bold", false);
      d.italic = Bool(e, "italic", false);
      d.first = static_cast<uint16_t>(Int(e, "first", 32));
      d.last = static_cast<uint32_t>(Int(e, "last", 127));
      d.charset = static_cast<uint8_t>(Int(e, "charset", 0));
      d.antialiasByte = static_cast<uint8_t>(Int(e, "antialias", 3));
      if (Field(e, "scale")) {
        const std::vector<int16_t> sc = Shorts(e, "scale", 2, at);
        d.scaleX = sc[0];
        d.scaleY = sc[1];
      }
      kvarchive::GlyphSheetImage sheet;
      std::string error;
      if (!kvarchive::RasteriseFont(ReadFile(base / Str(e, "ttf", ""), at), d.size, d.first, d.last, 256, &sheet, &error))
        throw DescError{at + ": " + error};
      d.glyphs = sheet.glyphs;
      g_Fonts.fonts.push_back(d);
      g_Fonts.sheets.push_back(std::move(sheet));
    });
  }
  if (g_Fonts.packed) {
    for (const kvarchive::GlyphSheetImage& sheet : g_Fonts.sheets) {
      kvarchive::FrameImage image;
      image.width = sheet.width;
      image.height = sheet.height;
      for (uint8_t a : sheet.alpha) image.pixels.push_back(0x00FFFFFFu | (static_cast<uint32_t>(a) << 24));
      g_Fonts.packIndex.push_back(s_packer.Add(image));
    }
    return;
  }
  if (g_Fonts.describedTpag != g_Fonts.describedTxtr && !g_Fonts.sheets.empty())
    throw DescError{"chunk FONT: its sheets need both TPAG and TXTR, or neither"};
}

// What the packed pages hold, for TGIN and EMBI: sprite frames' first entries, sprites by
// page group, and where external pages' files go.
struct PackedPages {
  std::map<std::string, int> firstEntry;
  std::map<std::string, std::vector<uint32_t>> spritesOf;
  bool written = false;
  std::vector<std::pair<std::string, std::vector<uint8_t>>> files;  // relative path, data
};
PackedPages g_Packed;
// Sound data by audio group, in data-index order (SOND fills, AUDO writes).
std::map<int32_t, std::vector<kvarchive::AudoEntry>> s_soundData;

std::vector<uint8_t> SoundBytes(json_object* e, int32_t kind, const std::filesystem::path& base, const std::string& at) {
  if (Field(e, "source")) {
    // Encoded data from a file beside the description: a WAV for kind 101 and below, else Ogg.
    const std::string name = Str(e, "source", "");
    std::vector<uint8_t> data = ReadFile(base / name, at + ": \"source\"");
    const bool wav = kind == 101 || kind <= 0;
    const bool ok = wav ? data.size() >= 12 && std::equal(data.begin(), data.begin() + 4, "RIFF") &&
                              std::equal(data.begin() + 8, data.begin() + 12, "WAVE")
                        : data.size() >= 4 && std::equal(data.begin(), data.begin() + 4, "OggS");
    if (!ok) throw DescError{at + ": \"source\" " + name + " is not " + (wav ? "a WAV" : "an Ogg") + " file"};
    return data;
  }
  json_object* tone = Field(e, "tone");
  if (!tone) throw DescError{at + ": needs \"tone\" or \"source\""};
  const int rate = I32(tone, "rate", 22050), channels = I32(tone, "channels", 1), bits = I32(tone, "bits", 16);
  const double seconds = Real(tone, "seconds", 1), hertz = Real(tone, "hertz", 440);
  if (rate <= 0 || (channels != 1 && channels != 2) || seconds <= 0 || seconds > 600)
    throw DescError{at + ": \"tone\" needs a rate above 0, 1 or 2 channels and 0 to 600 seconds"};
  const uint32_t frames = static_cast<uint32_t>(seconds * rate);
  if (kind == 101 || kind <= 0) return kvarchive::MakeWavTone(rate, channels, bits, frames, hertz);
  std::vector<uint8_t> ogg = kvarchive::EncodeOggVorbis(kvarchive::SineTone(rate, channels, frames, hertz), channels, rate);
  if (ogg.empty()) throw DescError{at + ": the tone could not be encoded"};
  return ogg;
}


// Groups name their pages by TXTR index, or (without "pages") take the packed pages of the page
// group of their name; sprites by name or index, else those of that page group.
void AddTgin(ArchiveWriter& w, json_object* c, const Names& names) {
  std::vector<kvarchive::TginDesc> groups;
  Objects(c, "groups", "chunk TGIN", [&](json_object* e, size_t i) {
    const std::string at = "chunk TGIN: group " + std::to_string(i);
    if (!e) throw DescError{at + ": null"};
    kvarchive::TginDesc d;
    d.name = Str(e, "name", "");
    d.directory = Str(e, "directory", "");
    d.extension = Str(e, "extension", "");
    d.loadType = static_cast<uint32_t>(Int(e, "loadType", 0));
    if (Field(e, "pages")) {
      d.pages = Numbers(e, "pages", at);
    } else {
      if (!g_Packed.written) throw DescError{at + ": without \"pages\" it needs the packed TXTR before it"};
      d.pages = s_packer.PagesOf(d.name);
    }
    if (json_object* a = Array(e, "sprites", at)) {
      for (size_t k = 0; k < json_object_array_length(a); ++k)
        d.sprites.push_back(static_cast<uint32_t>(
            IndexOf(json_object_array_get_idx(a, k), names.sprites, "sprite", at + ": sprite " + std::to_string(k), 0)));
    } else {
      d.sprites = g_Packed.spritesOf[d.name];
    }
    d.fonts = Numbers(e, "fonts", at);
    d.tilesets = Numbers(e, "tilesets", at);
    groups.push_back(d);
  });
  kvarchive::AddTgin(w, groups, static_cast<uint32_t>(Int(c, "version", 1)));
  // External packed pages become files named as the loader looks for them.
  for (const auto& page : s_packer.ExternalPages()) {
    const kvarchive::TginDesc* g = nullptr;
    for (const auto& d : groups)
      if (d.name == page.group) g = &d;
    if (!g) throw DescError{"chunk TGIN: the external page group \"" + page.group + "\" has no group"};
    std::string file = g->name + "_" + std::to_string(page.number) + g->extension;
    if (!g->directory.empty()) file = g->directory + "/" + file;
    g_Packed.files.emplace_back(file, page.data);
  }
}

// Images name their entry by TPAG index (of the described TPAG chunk, else of the packed pages)
// or by a sprite's frame.
void AddEmbi(ArchiveWriter& w, json_object* c) {
  std::vector<kvarchive::EmbiDesc> images;
  const bool packed = g_Fonts.tpagChunk < 0;
  Objects(c, "images", "chunk EMBI", [&](json_object* e, size_t i) {
    const std::string at = "chunk EMBI: image " + std::to_string(i);
    if (!e) throw DescError{at + ": null"};
    kvarchive::EmbiDesc d;
    d.name = Str(e, "name", "");
    d.entry = I32(e, "entry", -1);
    if (Field(e, "sprite")) {
      auto it = g_Packed.firstEntry.find(Str(e, "sprite", ""));
      if (it == g_Packed.firstEntry.end()) throw DescError{at + ": \"sprite\" names no packed sprite"};
      d.entry = it->second + I32(e, "frame", 0);
    }
    images.push_back(d);
  });
  if (packed && s_packer.EntryCount() == 0) throw DescError{"chunk EMBI: no TPAG entries come before it"};
  kvarchive::AddEmbi(w, packed ? s_packer.TpagChunk(w) : g_Fonts.tpagChunk, images, static_cast<uint32_t>(Int(c, "version", 1)));
}

// One shader of SHDR: its stages assembled from files beside the description, or error texts.
kvarchive::ShdrDesc ShaderDesc(json_object* e, const std::filesystem::path& base, const std::string& at) {
  kvarchive::ShdrDesc d;
  d.name = Str(e, "name", "");
  d.kind = static_cast<uint32_t>(Int(e, "kind", 1));
  d.attributes = StrList(e, "attributes", "SHDR");
  if (Field(e, "version")) {
    d.versioned = true;
    d.version = static_cast<uint32_t>(Int(e, "version", 2));
  }
  auto stage = [&](const char* key, std::vector<uint8_t>* blob, std::string* error) {
    json_object* v = Field(e, key);
    if (!v) throw DescError{at + ": no \"" + key + "\" stage"};
    if (json_object_is_type(v, json_type_object)) {
      *error = Str(v, "error", "");
      if (error->empty()) throw DescError{at + ": the " + key + " stage's error text is empty"};
      return;
    }
    *blob = AssembleStageFile(base / Text(v, at + " " + key), at + " " + key);
  };
  stage("vertex", &d.vertex, &d.vertexError);
  stage("pixel", &d.pixel, &d.pixelError);
  return d;
}

void AddChunk(ArchiveWriter& w, json_object* c, const std::filesystem::path& base, const Names& names) {
  std::string tag = Str(c, "tag", "");
  if (tag.size() != 4) throw DescError{"chunk tag \"" + tag + "\" is not four characters"};
  if (tag == "GEN8") {
    kvarchive::Gen8Desc d;
    d.debugDisable = static_cast<uint8_t>(Int(c, "debugDisable", 0));
    d.version = static_cast<uint8_t>(Int(c, "version", 15));
    d.configName = Str(c, "configName", "Default");
    d.nextInstanceId = static_cast<uint32_t>(Int(c, "nextInstanceId", 100000));
    d.nextTileId = static_cast<uint32_t>(Int(c, "nextTileId", 10000000));
    d.gameId = static_cast<uint32_t>(Int(c, "gameId", 1));
    d.gameName = Str(c, "gameName", "Game");
    d.major = static_cast<uint32_t>(Int(c, "major", 2));
    d.windowWidth = static_cast<uint32_t>(Int(c, "windowWidth", 640));
    d.windowHeight = static_cast<uint32_t>(Int(c, "windowHeight", 480));
    d.windowFlags = static_cast<uint32_t>(Int(c, "windowFlags", 0));
    d.displayName = Str(c, "displayName", d.gameName);
    if (json_object* v = Field(c, "gameSpeed")) d.gameSpeed = static_cast<float>(json_object_get_double(v));
    json_object* ro = Array(c, "roomOrder", tag);
    if (ro)
      for (size_t i = 0; i < json_object_array_length(ro); ++i)
        d.roomOrder.push_back(static_cast<uint32_t>(IndexOf(json_object_array_get_idx(ro, i), names.rooms, "room",
                                                            "chunk GEN8: room order entry " + std::to_string(i), -1)));
    w.AddGen8(d);
  } else if (tag == "OPTN") {
    kvarchive::OptnDesc d;
    d.newLayout = Str(c, "layout", "new") != "old";
    d.layoutVersion = static_cast<int32_t>(Int(c, "layoutVersion", 2));
    d.newAudio = Bool(c, "newAudio", d.newAudio);
    d.showCursor = Bool(c, "showCursor", d.showCursor);
    d.altEnterFullscreen = Bool(c, "altEnterFullscreen", d.altEnterFullscreen);
    d.freezeInactive = Bool(c, "freezeWhenInactive", d.freezeInactive);
    d.errorsFatal = Bool(c, "errorsFatal", d.errorsFatal);
    d.integerBBoxes = Bool(c, "integerBoundingBoxes", d.integerBBoxes);
    d.sandboxOff = Bool(c, "fileSandboxOff", d.sandboxOff);
    d.arrayCopyOnWrite = Bool(c, "arrayCopyOnWrite", d.arrayCopyOnWrite);
    d.windowColour = static_cast<uint32_t>(Int(c, "windowColour", d.windowColour));
    json_object* cs = Array(c, "constants", tag);
    if (cs)
      for (size_t i = 0; i < json_object_array_length(cs); ++i) {
        json_object* p = json_object_array_get_idx(cs, i);
        if (!json_object_is_type(p, json_type_array) || json_object_array_length(p) != 2)
          throw DescError{"chunk OPTN: constant " + std::to_string(i) + " is not a [name, value] pair"};
        std::string what = "chunk OPTN: constant " + std::to_string(i);
        d.constants.push_back({Text(json_object_array_get_idx(p, 0), what), Text(json_object_array_get_idx(p, 1), what)});
      }
    w.AddOptn(d);
  } else if (tag == "LANG") {
    kvarchive::LangDesc d;
    d.entries = StrList(c, "entries", tag);
    if (json_object* ls = Array(c, "languages", tag))
      for (size_t i = 0; i < json_object_array_length(ls); ++i) {
        json_object* l = json_object_array_get_idx(ls, i);
        if (!json_object_is_type(l, json_type_object)) throw DescError{"chunk LANG: language " + std::to_string(i) + " is not an object"};
        d.languages.push_back({Str(l, "name", ""), Str(l, "region", ""), StrList(l, "texts", tag)});
      }
    w.AddLang(d);
  } else if (tag == "STRG") {
    w.AddStringsChunk();
  } else if (tag == "FEAT") {
    w.AddFeat(StrList(c, "names", tag));
  } else if (tag == "OBJT") {
    std::vector<kvarchive::ObjtDesc> objects;
    Objects(c, "objects", "chunk OBJT", [&](json_object* o, size_t i) {
      kvarchive::ObjtDesc d;
      if (o) d = ObjectDesc(o, names, "chunk OBJT: object " + std::to_string(i));
      d.absent = o == nullptr;
      objects.push_back(d);
    });
    kvarchive::AddObjt(w, objects);
  } else if (tag == "ROOM") {
    std::vector<kvarchive::RoomDesc> rooms;
    Objects(c, "rooms", "chunk ROOM", [&](json_object* r, size_t i) {
      kvarchive::RoomDesc d;
      if (r) d = RoomDescOf(r, names, "chunk ROOM: room " + std::to_string(i));
      d.absent = r == nullptr;
      rooms.push_back(d);
    });
    kvarchive::AddRoom(w, rooms);
  } else if (tag == "SCPT") {
    std::vector<kvarchive::ScriptDesc> scripts;
    Objects(c, "scripts", "chunk SCPT", [&](json_object* e, size_t i) {
      kvarchive::ScriptDesc d;
      d.absent = e == nullptr;
      if (e) {
        std::string at = "chunk SCPT: script " + std::to_string(i);
        d.name = Str(e, "name", "");
        if (!Field(e, "code")) throw DescError{at + ": no \"code\""};
        d.codeIndex = static_cast<uint32_t>(Index(e, "code", names.code, "code-table entry", at, 0));
      }
      scripts.push_back(d);
    });
    kvarchive::AddScpt(w, scripts);
  } else if (tag == "SOND") {
    std::vector<kvarchive::SondDesc> sounds;
    Objects(c, "sounds", "chunk SOND", [&](json_object* e, size_t i) {
      kvarchive::SondDesc d;
      d.absent = e == nullptr;
      if (e) {
        const std::string at = "chunk SOND: sound " + std::to_string(i);
        d.name = Str(e, "name", "");
        d.kind = I32(e, "kind", 101);
        d.volume = Real(e, "volume", 1);
        d.group = I32(e, "group", 0);
        d.file = Str(e, "file", "");
        if (d.kind == 100) {
          // Streamed from its own file beside the archive, not from AUDO.
          if (d.file.empty() || d.file.find('/') != std::string::npos || d.file.find("..") != std::string::npos)
            throw DescError{at + ": a streamed sound needs a plain \"file\" name"};
          g_Packed.files.emplace_back(d.file, SoundBytes(e, d.kind, base, at));
        } else {
          auto& data = s_soundData[d.group];
          d.dataIndex = static_cast<int32_t>(data.size());
          data.push_back({SoundBytes(e, d.kind, base, at), false});
        }
      }
      sounds.push_back(d);
    });
    kvarchive::AddSond(w, sounds);
  } else if (tag == "AGRP") {
    kvarchive::AddAgrp(w, StrList(c, "groups", tag));
  } else if (tag == "AUDO") {
    kvarchive::AddAudo(w, s_soundData[0]);
    for (const auto& [group, entries] : s_soundData)
      if (group > 0) g_Packed.files.emplace_back("audiogroup" + std::to_string(group) + ".dat", kvarchive::MakeAudioGroupFile(entries));
  } else if (tag == "EXTN") {
    std::vector<kvarchive::ExtnPackageDesc> packages;
    Objects(c, "packages", "chunk EXTN", [&](json_object* e, size_t i) {
      if (!e) throw DescError{"chunk EXTN: package " + std::to_string(i) + " is null"};
      packages.push_back(ExtnPackageOf(e, "chunk EXTN: package " + std::to_string(i)));
    });
    kvarchive::AddExtn(w, packages);
  } else if (tag == "PATH") {
    std::vector<kvarchive::PathDesc> paths;
    Objects(c, "paths", "chunk PATH", [&](json_object* e, size_t i) {
      kvarchive::PathDesc d;
      d.absent = e == nullptr;
      if (e) {
        const std::string at = "chunk PATH: path " + std::to_string(i);
        d.name = Str(e, "name", "");
        d.kind = I32(e, "kind", 0);
        d.closed = Bool(e, "closed", true);
        d.precision = I32(e, "precision", 4);
        if (json_object* pts = Array(e, "points", "PATH"))
          for (size_t k = 0; k < json_object_array_length(pts); ++k) {
            json_object* q = json_object_array_get_idx(pts, k);
            const size_t n = q && json_object_is_type(q, json_type_array) ? json_object_array_length(q) : 0;
            if (n < 2 || n > 3) throw DescError{at + ": point " + std::to_string(k) + " is not [x, y] or [x, y, speed]"};
            auto num = [&](size_t j) { return static_cast<float>(json_object_get_double(json_object_array_get_idx(q, j))); };
            d.points.push_back(kvarchive::PathPointDesc{num(0), num(1), n == 3 ? num(2) : 100.0f});
          }
      }
      paths.push_back(d);
    });
    kvarchive::AddPath(w, paths);
  } else if (tag == "TMLN") {
    std::vector<kvarchive::TmlnDesc> timelines;
    Objects(c, "timelines", "chunk TMLN", [&](json_object* e, size_t i) {
      kvarchive::TmlnDesc d;
      d.absent = e == nullptr;
      if (e) {
        const std::string at = "chunk TMLN: timeline " + std::to_string(i);
        d.name = Str(e, "name", "");
        Objects(e, "moments", at, [&](json_object* m, size_t k) {
          if (!m) throw DescError{at + ": moment " + std::to_string(k) + " is null"};
          d.moments.push_back({I32(m, "time", 0), Index(m, "code", names.code, "code-table entry",
                                                         at + ": moment " + std::to_string(k), -1)});
        });
      }
      timelines.push_back(d);
    });
    kvarchive::AddTmln(w, timelines);
  } else if (tag == "SPRT") {
    std::vector<kvarchive::SprtDesc> sprites;
    Objects(c, "sprites", "chunk SPRT", [&](json_object* e, size_t i) {
      kvarchive::SprtDesc d;
      if (e) d = SpriteDescOf(e, base, "chunk SPRT: sprite " + std::to_string(i));
      d.absent = e == nullptr;
      sprites.push_back(d);
    });
    int entry = static_cast<int>(s_packer.EntryCount());
    for (size_t i = 0; i < sprites.size(); ++i) {
      if (sprites[i].absent) continue;
      g_Packed.firstEntry[sprites[i].name] = entry;
      entry += static_cast<int>(sprites[i].frames.size());
      if (!sprites[i].pageGroup.empty()) g_Packed.spritesOf[sprites[i].pageGroup].push_back(static_cast<uint32_t>(i));
    }
    kvarchive::AddSprt(w, s_packer, sprites);
  } else if (tag == "BGND") {
    std::vector<kvarchive::BgndDesc> sets;
    Objects(c, "tilesets", "chunk BGND", [&](json_object* e, size_t i) {
      kvarchive::BgndDesc d;
      d.absent = e == nullptr;
      if (e) d = TilesetDescOf(e, base, "chunk BGND: tileset " + std::to_string(i));
      sets.push_back(d);
    });
    kvarchive::AddBgnd(w, s_packer, sets);
  } else if (tag == "TXTR" && Bool(c, "packed", false)) {
    for (const std::string& g : StrList(c, "external", tag)) s_packer.SetExternal(g);
    s_packer.WriteTxtr(w);
    g_Packed.written = true;
  } else if (tag == "TGIN") {
    AddTgin(w, c, names);
  } else if (tag == "EMBI") {
    AddEmbi(w, c);
  } else if (tag == "TXTR") {
    std::vector<kvarchive::TxtrDesc> pages;
    Objects(c, "pages", "chunk TXTR", [&](json_object* e, size_t i) {
      kvarchive::TxtrDesc d;
      d.absent = e == nullptr;
      if (e) {
        if (Field(e, "file")) d.image = ReadFile(base / Str(e, "file", ""), "chunk TXTR: page " + std::to_string(i));
        d.flags = static_cast<uint32_t>(Int(e, "flags", 0));
        d.mipLevels = static_cast<uint32_t>(Int(e, "mipLevels", 0));
        d.width = static_cast<uint32_t>(Int(e, "width", 0));
        d.height = static_cast<uint32_t>(Int(e, "height", 0));
        d.groupNumber = static_cast<uint32_t>(Int(e, "groupNumber", 0));
      }
      pages.push_back(d);
    });
    g_Fonts.firstPage = static_cast<int>(pages.size());
    for (const kvarchive::GlyphSheetImage& sheet : g_Fonts.sheets) {
      kvarchive::TxtrDesc d;
      d.image = kvarchive::EncodeAlphaPng(sheet.width, sheet.height, sheet.alpha);
      pages.push_back(d);
    }
    kvarchive::AddTxtr(w, pages);
  } else if (tag == "TPAG") {
    std::vector<kvarchive::TpagDesc> entries;
    Objects(c, "entries", "chunk TPAG", [&](json_object* e, size_t i) {
      const std::string at = "chunk TPAG: entry " + std::to_string(i);
      if (!e) throw DescError{at + ": null"};
      const std::vector<int16_t> src = Shorts(e, "source", 4, at), dst = Shorts(e, "target", 4, at),
                                 bound = Shorts(e, "bound", 2, at);
      kvarchive::TpagDesc d{src[0], src[1], src[2], src[3], dst[0], dst[1], dst[2], dst[3], bound[0], bound[1],
                            static_cast<int16_t>(Int(e, "page", 0))};
      entries.push_back(d);
    });
    g_Fonts.firstEntry = static_cast<int>(entries.size());
    int pageCount = 0;
    for (json_object* o : g_Fonts.txtrDescs) pageCount = static_cast<int>(PageCount(o));
    for (size_t k = 0; k < g_Fonts.sheets.size(); ++k) {
      const int16_t sw = static_cast<int16_t>(g_Fonts.sheets[k].width), sh = static_cast<int16_t>(g_Fonts.sheets[k].height);
      entries.push_back({0, 0, sw, sh, 0, 0, sw, sh, sw, sh, static_cast<int16_t>(pageCount + static_cast<int>(k))});
    }
    g_Fonts.tpagChunk = kvarchive::AddTpag(w, entries);
  } else if (tag == "FONT" && g_Fonts.packed) {
    // The packed pages are written already: the packer's TPAG chunk holds every entry.
    if (s_packer.EntryCount() == 0 || w.Body(s_packer.TpagChunk(w)).Size() < 4)
      throw DescError{"chunk FONT: its sheets are packed, so the packed TXTR must come before it"};
    std::vector<kvarchive::FontDesc> fonts = g_Fonts.fonts;
    for (size_t i = 0; i < fonts.size(); ++i)
      if (g_Fonts.sheetOf[i] >= 0) fonts[i].entry = g_Fonts.packIndex[g_Fonts.sheetOf[i]];
    kvarchive::AddFont(w, fonts, s_packer.TpagChunk(w));
  } else if (tag == "FONT") {
    if (g_Fonts.describedTpag != (g_Fonts.tpagChunk >= 0)) throw DescError{"chunk FONT: its sheets need TPAG before it"};
    if (!g_Fonts.describedTpag) {
      // No pages are described: the sheets get chunks of their own.
      g_Fonts.firstEntry = 0;
      std::vector<kvarchive::TpagDesc> entries;
      std::vector<kvarchive::TxtrDesc> pages;
      for (size_t k = 0; k < g_Fonts.sheets.size(); ++k) {
        const kvarchive::GlyphSheetImage& sheet = g_Fonts.sheets[k];
        const int16_t sw = static_cast<int16_t>(sheet.width), sh = static_cast<int16_t>(sheet.height);
        entries.push_back({0, 0, sw, sh, 0, 0, sw, sh, sw, sh, static_cast<int16_t>(k)});
        kvarchive::TxtrDesc d;
        d.image = kvarchive::EncodeAlphaPng(sheet.width, sheet.height, sheet.alpha);
        pages.push_back(d);
      }
      g_Fonts.tpagChunk = kvarchive::AddTpag(w, entries);
      kvarchive::AddTxtr(w, pages);
    }
    std::vector<kvarchive::FontDesc> fonts = g_Fonts.fonts;
    for (size_t i = 0; i < fonts.size(); ++i)
      if (g_Fonts.sheetOf[i] >= 0) fonts[i].entry = g_Fonts.firstEntry + g_Fonts.sheetOf[i];
    kvarchive::AddFont(w, fonts, g_Fonts.tpagChunk);
  } else if (tag == "SHDR") {
    std::vector<kvarchive::ShdrDesc> shaders;
    Objects(c, "shaders", "chunk SHDR", [&](json_object* e, size_t i) {
      kvarchive::ShdrDesc d;
      d.absent = e == nullptr;
      if (e) d = ShaderDesc(e, base, "chunk SHDR: shader " + std::to_string(i));
      shaders.push_back(d);
    });
    kvarchive::AddShdr(w, shaders);
  } else if (tag == "FEDS") {
    std::vector<kvarchive::EffectDefDesc> definitions;
    Objects(c, "definitions", "chunk FEDS", [&](json_object* e, size_t i) {
      const std::string at = "chunk FEDS: definition " + std::to_string(i);
      if (!e) throw DescError{at + " is null"};
      json_object* body = Field(e, "definition");
      if (!body || !json_object_is_type(body, json_type_object)) throw DescError{at + ": needs a \"definition\" object"};
      definitions.push_back({Str(e, "name", ""), json_object_to_json_string_ext(body, JSON_C_TO_STRING_PLAIN)});
    });
    kvarchive::AddFeds(w, definitions);
  } else if (tag == "CODE") {
    AddCodeChunk(w, c, base, names);
  } else if (json_object* a = Array(c, "values", tag)) {
    std::vector<uint32_t> v;
    for (size_t i = 0; i < json_object_array_length(a); ++i)
      v.push_back(static_cast<uint32_t>(IndexOf(json_object_array_get_idx(a, i), names.code, "code-table entry",
                                                "chunk " + tag + ": entry " + std::to_string(i), 0)));
    w.AddIndexList(tag, v);
  } else if (Field(c, "file")) {
    std::filesystem::path p = base / Str(c, "file", "");
    std::ifstream f(p, std::ios::binary);
    if (!f) throw DescError{"chunk " + tag + ": cannot read " + p.string()};
    std::vector<uint8_t> body((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    w.AddRawChunk(tag, body);
  } else {
    w.AddRawChunk(tag, Hex(Str(c, "hex", ""), tag));
  }
}

// Assembled bytecode for code-table entries (the entries left without a compiled function).
kvbytecode::AsmProgram g_Bytecode;
std::vector<uint8_t> g_Companion;

void AddCodeChunk(ArchiveWriter& w, json_object* c, const std::filesystem::path& base, const Names& names) {
  json_object* a = Field(c, "assembly");
  if (!a || !json_object_is_type(a, json_type_object)) throw DescError{"chunk CODE: needs an \"assembly\" object"};
  std::map<int, size_t> byIndex;
  json_object_object_foreach(a, key, val) {
    auto it = names.code.find(key);
    if (it == names.code.end()) throw DescError{std::string("chunk CODE: \"") + key + "\" is no code-table entry"};
    const std::filesystem::path file = base / (json_object_get_string(val) ? json_object_get_string(val) : "");
    std::ifstream in(file, std::ios::binary);
    if (!in) throw DescError{"chunk CODE: cannot read " + file.string()};
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t before = g_Bytecode.codes.size();
    std::string error;
    if (!kvbytecode::Assemble(text, &g_Bytecode, &error)) throw DescError{"chunk CODE: " + file.string() + ": " + error};
    if (g_Bytecode.codes.size() != before + 1) throw DescError{"chunk CODE: " + file.string() + " must hold one .code block"};
    byIndex[it->second] = before;
  }
  std::vector<const kvbytecode::AsmCode*> codes(names.code.size(), nullptr);
  for (const auto& [index, at] : byIndex) codes[static_cast<size_t>(index)] = &g_Bytecode.codes[at];
  // The entries without bytecode carry their code-table names too, so that the runner can
  // tell whether the compiled game linked into it is the one this archive was written for.
  std::vector<kvbytecode::AsmCode> named(names.code.size());
  std::vector<const kvbytecode::AsmCode*> entries = codes;
  for (const auto& [name, index] : names.code) {
    if (entries[static_cast<size_t>(index)]) continue;
    named[static_cast<size_t>(index)].name = name;
    entries[static_cast<size_t>(index)] = &named[static_cast<size_t>(index)];
  }
  kvbytecode::AddBytecode(w, entries, g_Bytecode.strings);
  g_Companion = kvbytecode::BuildDebugCompanion(codes);
}

// Files that go beside the archive (external texture pages), each whole or not at all.
bool WriteBesideFiles(const std::filesystem::path& dir) {
  for (const auto& [name, data] : g_Packed.files) {
    const std::filesystem::path path = dir / name, tmp = path.string() + ".tmp";
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    {
      std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
      f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
      if (!f.flush()) {
        std::fprintf(stderr, "make_archive: cannot write %s\n", tmp.string().c_str());
        std::filesystem::remove(tmp, ec);
        return false;
      }
    }
    std::filesystem::rename(tmp, path, ec);
    if (ec) {
      std::fprintf(stderr, "make_archive: cannot write %s: %s\n", path.string().c_str(), ec.message().c_str());
      std::filesystem::remove(tmp, ec);
      return false;
    }
  }
  return true;
}

// Line and column (from 1, columns in characters) of a byte offset in a UTF-8 text.
std::string LineAndColumn(const std::string& text, size_t offset) {
  size_t line = 1, column = 1;
  for (size_t i = 0; i < offset && i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      ++line;
      column = 1;
    } else if ((c & 0xC0) != 0x80) {
      ++column;
    }
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

// The description's JSON; a syntax error is reported with its line and column.
json_object* ParseDescription(const char* path, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot read the description: " + std::string(std::strerror(errno));
    return nullptr;
  }
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    *error = "cannot read the description";
    return nullptr;
  }
  json_tokener* tok = json_tokener_new();
  if (!tok) {
    *error = "out of memory";
    return nullptr;
  }
  json_object* root = json_tokener_parse_ex(tok, text.data(), static_cast<int>(text.size()));
  const json_tokener_error jerr = json_tokener_get_error(tok);
  const size_t end = json_tokener_get_parse_end(tok);
  json_tokener_free(tok);
  if (jerr == json_tokener_continue || (!root && jerr == json_tokener_success)) {
    *error = "JSON syntax error at " + LineAndColumn(text, text.size()) + ": the text ends inside the description";
    return nullptr;
  }
  if (jerr != json_tokener_success) {
    // The tokener stops on the character it could not take.
    *error = "JSON syntax error at " + LineAndColumn(text, end) + ": " + json_tokener_error_desc(jerr);
    return nullptr;
  }
  const size_t rest = text.find_first_not_of(" \t\r\n", end);
  if (rest != std::string::npos) {
    json_object_put(root);
    *error = "JSON syntax error at " + LineAndColumn(text, rest) + ": text after the description's end";
    return nullptr;
  }
  return root;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_archive description.json output.win\n"
                         "(the description's form is given at the top of tools/archive/make_archive.cpp)\n");
    return 2;
  }
  std::string parseError;
  json_object* root = ParseDescription(argv[1], &parseError);
  if (!root) {
    std::fprintf(stderr, "make_archive: %s: %s\n", argv[1], parseError.c_str());
    return 1;
  }
  ArchiveWriter w;
  std::vector<uint8_t> image;
  try {
    json_object* chunks = Field(root, "chunks");
    if (!chunks || !json_object_is_type(chunks, json_type_array)) throw DescError{"the description has no \"chunks\" array"};
    std::filesystem::path base = std::filesystem::path(argv[1]).parent_path();
    Names names = CollectNames(root, chunks);
    PrepareFonts(chunks, base);
    // Drawn pictures that go beside the archive as PNG files (a splash image).
    Objects(root, "files", "\"files\"", [&](json_object* f, size_t i) {
      const std::string at = "file " + std::to_string(i);
      if (!f) throw DescError{at + " is null"};
      const std::string name = Str(f, "name", "");
      json_object* image = Field(f, "image");
      if (name.empty() || !image) throw DescError{at + ": needs \"name\" and \"image\""};
      if (name.find("..") != std::string::npos || name[0] == '/') throw DescError{at + ": \"" + name + "\" leaves the folder"};
      g_Packed.files.emplace_back(name, kvarchive::EncodePng(ImageOf(image, at)));
    });
    for (size_t i = 0; i < json_object_array_length(chunks); ++i) AddChunk(w, json_object_array_get_idx(chunks, i), base, names);
    image = w.Finish();
  } catch (const DescError& e) {
    std::fprintf(stderr, "make_archive: %s: %s\n", argv[1], e.text.c_str());
    json_object_put(root);
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_archive: %s: %s\n", argv[1], e.what());
    json_object_put(root);
    return 1;
  }
  json_object_put(root);
  std::string out = argv[2], tmp = out + ".tmp";
  // The output's folder is made as needed, as a build step writing into a fresh folder expects.
  if (const std::filesystem::path folder = std::filesystem::path(out).parent_path(); !folder.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
      std::fprintf(stderr, "make_archive: cannot make the folder %s: %s\n", folder.string().c_str(), ec.message().c_str());
      return 1;
    }
  }
  if (!WriteBesideFiles(std::filesystem::path(out).parent_path())) return 1;
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    if (!f.flush()) {
      std::fprintf(stderr, "make_archive: cannot write %s\n", tmp.c_str());
      std::remove(tmp.c_str());
      return 1;
    }
  }
  std::error_code ec;
  std::filesystem::rename(tmp, out, ec);
  if (ec) {
    std::fprintf(stderr, "make_archive: cannot write %s: %s\n", out.c_str(), ec.message().c_str());
    std::remove(tmp.c_str());
    return 1;
  }
  if (!g_Companion.empty()) {
    // The debug companion: the archive's name with ".kvdebug", whole or not at all.
    const std::string dbg = std::filesystem::path(out).replace_extension(".kvdebug").string(), dtmp = dbg + ".tmp";
    std::ofstream f(dtmp, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(g_Companion.data()), static_cast<std::streamsize>(g_Companion.size()));
    if (!f.flush()) {
      std::fprintf(stderr, "make_archive: cannot write %s\n", dtmp.c_str());
      std::remove(dtmp.c_str());
      return 1;
    }
    f.close();
    std::filesystem::rename(dtmp, dbg, ec);
    if (ec) {
      std::fprintf(stderr, "make_archive: cannot write %s: %s\n", dbg.c_str(), ec.message().c_str());
      std::remove(dtmp.c_str());
      return 1;
    }
  }
  return 0;
}
