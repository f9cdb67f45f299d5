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
#include "tools/archive/ArchiveWriter_Shaders.h"
#include "tools/archive/ArchiveWriter_Vector.h"
#include "tools/shader/ShaderAssembler.h"
#include "tools/bytecode/BytecodeArchive.h"

using kvarchive::ArchiveWriter;

namespace {

struct DescError {
  std::string text;
};

json_object* Field(json_object* o, const char* key) {
  json_object* v = nullptr;
  return json_object_object_get_ex(o, key, &v) ? v : nullptr;
}
std::string Str(json_object* o, const char* key, const std::string& def) {
  json_object* v = Field(o, key);
  return v ? json_object_get_string(v) : def;
}
// An array field; a field of another kind is an error (json-c's array calls assert on it).
json_object* Array(json_object* o, const char* key, const std::string& tag) {
  json_object* a = Field(o, key);
  if (a && !json_object_is_type(a, json_type_array)) throw DescError{"chunk " + tag + ": \"" + key + "\" is not an array"};
  return a;
}
// A text element of an array; null has no text.
std::string Text(json_object* v, const std::string& what) {
  if (!v) throw DescError{what + " is null, not a text"};
  return json_object_get_string(v);
}
int64_t Int(json_object* o, const char* key, int64_t def) {
  json_object* v = Field(o, key);
  return v ? json_object_get_int64(v) : def;
}
bool Bool(json_object* o, const char* key, bool def) {
  json_object* v = Field(o, key);
  return v ? json_object_get_boolean(v) : def;
}
std::vector<std::string> StrList(json_object* o, const char* key, const std::string& tag) {
  std::vector<std::string> out;
  if (json_object* a = Array(o, key, tag))
    for (size_t i = 0; i < json_object_array_length(a); ++i)
      out.push_back(Text(json_object_array_get_idx(a, i), "chunk " + tag + ": \"" + key + "\" entry " + std::to_string(i)));
  return out;
}

std::vector<uint8_t> Hex(const std::string& h, const std::string& tag) {
  std::vector<uint8_t> out;
  std::string digits;
  for (char c : h) if (!isspace(static_cast<unsigned char>(c))) digits.push_back(c);
  if (digits.size() % 2) throw DescError{"chunk " + tag + ": odd number of hexadecimal digits"};
  for (size_t i = 0; i < digits.size(); ++i)
    if (!isxdigit(static_cast<unsigned char>(digits[i]))) throw DescError{"chunk " + tag + ": \"" + digits[i] + "\" is not a hexadecimal digit"};
  for (size_t i = 0; i < digits.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  return out;
}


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

// Names the description gives to code-table entries, objects and rooms, by index.
struct Names {
  std::map<std::string, int> code, objects, rooms, sprites, tilesets;
};
void AddCodeChunk(ArchiveWriter& w, json_object* c, const std::filesystem::path& base, const Names& names);

// Sprite frames of every SPRT chunk, written as pages by {"tag": "TXTR", "packed": true}.
kvarchive::TexturePacker s_packer;

// An index given as a number or as a name of the table; def when absent.
int32_t IndexOf(json_object* v, const std::map<std::string, int>& table, const char* kind, const std::string& where,
                int32_t def) {
  if (!v) return def;
  if (json_object_is_type(v, json_type_int) || json_object_is_type(v, json_type_double))
    return static_cast<int32_t>(json_object_get_int64(v));
  if (!json_object_is_type(v, json_type_string)) throw DescError{where + " is neither a number nor a name"};
  auto it = table.find(json_object_get_string(v));
  if (it == table.end()) throw DescError{where + " names no " + kind + " \"" + json_object_get_string(v) + "\""};
  return it->second;
}
int32_t Index(json_object* o, const char* key, const std::map<std::string, int>& table, const char* kind,
              const std::string& where, int32_t def) {
  return IndexOf(Field(o, key), table, kind, where + ": \"" + key + "\"", def);
}
float Real(json_object* o, const char* key, float def) {
  json_object* v = Field(o, key);
  return v ? static_cast<float>(json_object_get_double(v)) : def;
}
int32_t I32(json_object* o, const char* key, int32_t def) { return static_cast<int32_t>(Int(o, key, def)); }

std::vector<uint8_t> ReadFile(const std::filesystem::path& p, const std::string& at) {
  std::ifstream f(p, std::ios::binary);
  if (!f) throw DescError{at + ": cannot read " + p.string()};
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// A stage blob assembled from a shader assembly file.
std::vector<uint8_t> AssembleStageFile(const std::filesystem::path& p, const std::string& at) {
  std::vector<uint8_t> text = ReadFile(p, at);
  kvarchive::ShaderStageDesc stage;
  std::string error;
  if (!kvshader::Assemble(std::string(text.begin(), text.end()), &stage, &error))
    throw DescError{at + ": " + p.filename().string() + ": " + error};
  return kvarchive::ShaderStageBlob(stage);
}

// n 16-bit numbers under key, [a, b, ...].
std::vector<int16_t> Shorts(json_object* o, const char* key, size_t n, const std::string& at) {
  json_object* a = nullptr;
  if (!json_object_object_get_ex(o, key, &a) || !json_object_is_type(a, json_type_array) ||
      json_object_array_length(a) != n)
    throw DescError{at + ": \"" + key + "\" must be " + std::to_string(n) + " numbers"};
  std::vector<int16_t> v;
  for (size_t i = 0; i < n; ++i) v.push_back(static_cast<int16_t>(json_object_get_int(json_object_array_get_idx(a, i))));
  return v;
}
// Each element of an array field that is an object; null elements stay null.
template <class Each>
void Objects(json_object* o, const char* key, const std::string& where, Each each) {
  json_object* a = Field(o, key);
  if (!a) return;
  if (!json_object_is_type(a, json_type_array)) throw DescError{where + ": \"" + key + "\" is not an array"};
  for (size_t i = 0; i < json_object_array_length(a); ++i) {
    json_object* e = json_object_array_get_idx(a, i);
    if (e && !json_object_is_type(e, json_type_object))
      throw DescError{where + ": \"" + key + "\" entry " + std::to_string(i) + " is not an object"};
    each(e, i);
  }
}

// An extension package: files with their functions, options with plain-text values (written
// Base64-encoded, as the chunk keeps them).
kvarchive::ExtnPackageDesc ExtnPackageOf(json_object* e, const std::string& at) {
  kvarchive::ExtnPackageDesc p;
  p.id = Str(e, "id", "");
  p.name = Str(e, "name", "");
  p.version = Str(e, "version", "");
  Objects(e, "files", at, [&](json_object* f, size_t i) {
    if (!f) throw DescError{at + ": file " + std::to_string(i) + " is null"};
    kvarchive::ExtnFileDesc d;
    d.fileName = Str(f, "name", "");
    d.initName = Str(f, "init", "");
    d.finalName = Str(f, "final", "");
    Objects(f, "functions", at, [&](json_object* fn, size_t k) {
      if (!fn) throw DescError{at + ": function " + std::to_string(k) + " is null"};
      kvarchive::ExtnFunctionDesc x;
      x.name = Str(fn, "name", "");
      x.externalName = Str(fn, "external", x.name);
      x.id = I32(fn, "id", 0);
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
    p.options.push_back({Str(o, "name", ""), Base64EncodeString(value.data(), value.size()),
                         type == "bool" ? 0u : type == "real" ? 1u : 2u});
  });
  return p;
}

int32_t EventKind(json_object* e, const std::string& where) {
  static const std::map<std::string, int> kinds = {
      {"Create", 0},  {"Destroy", 1}, {"Alarm", 2},    {"Step", 3},        {"Collision", 4},
      {"Keyboard", 5}, {"Mouse", 6},  {"Other", 7},    {"Draw", 8},        {"KeyPress", 9},
      {"KeyRelease", 10}, {"CleanUp", 12}, {"Gesture", 13}, {"PreCreate", 14}};
  if (!Field(e, "event")) throw DescError{where + ": no \"event\""};
  return Index(e, "event", kinds, "event kind", where, 0);
}

kvarchive::ObjtDesc ObjectDesc(json_object* o, const Names& n, const std::string& where) {
  kvarchive::ObjtDesc d;
  d.name = Str(o, "name", "");
  d.spriteWord = static_cast<uint32_t>(Index(o, "sprite", n.sprites, "sprite", where, -1));
  d.visible = Bool(o, "visible", true);
  d.solid = Bool(o, "solid", false);
  d.persistent = Bool(o, "persistent", false);
  d.managed = Bool(o, "managed", false);
  d.depth = I32(o, "depth", 0);
  d.parent = Index(o, "parent", n.objects, "object", where, -1);
  d.mask = Index(o, "mask", n.sprites, "sprite", where, -1);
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
    ev.sub = ev.kind == 4 ? Index(e, "sub", n.objects, "object", at, 0) : I32(e, "sub", 0);
    if (!Field(e, "code")) throw DescError{at + ": no \"code\""};
    ev.codeIndex = Index(e, "code", n.code, "code-table entry", at, -1);
    d.events.push_back(ev);
  });
  return d;
}

kvarchive::LayerDesc LayerDescOf(json_object* e, const Names& n, const std::string& at) {
  static const std::map<std::string, int> kinds = {{"background", 1}, {"instances", 2}, {"assets", 3},
                                                    {"tilemap", 4},    {"effect", 6}};
  kvarchive::LayerDesc l;
  l.name = Str(e, "name", "");
  l.id = I32(e, "id", 0);
  l.depth = I32(e, "depth", 0);
  l.kind = Index(e, "kind", kinds, "layer kind", at, 2);
  l.visible = Bool(e, "visible", true);
  l.x = Real(e, "x", 0);
  l.y = Real(e, "y", 0);
  l.background.sprite = Index(e, "sprite", n.sprites, "sprite", at, -1);
  l.background.colour = static_cast<uint32_t>(Int(e, "colour", 0xFFFFFFFFll));
  l.background.htiled = Bool(e, "htiled", false);
  l.background.vtiled = Bool(e, "vtiled", false);
  l.background.stretch = Bool(e, "stretch", false);
  if (l.kind == 4) {
    l.tileset = Index(e, "tileset", n.tilesets, "tileset", at, -1);
    l.tilesWide = I32(e, "tilesWide", 0);
    l.tilesHigh = I32(e, "tilesHigh", 0);
    if (l.tilesWide < 0 || l.tilesHigh < 0 || l.tilesWide > 4096 || l.tilesHigh > 4096)
      throw DescError{at + ": the tile map must be 0 to 4096 tiles each way"};
    if (json_object* words = Array(e, "tileWords", at))
      for (size_t k = 0; k < json_object_array_length(words); ++k)
        l.tileWords.push_back(static_cast<uint32_t>(json_object_get_int64(json_object_array_get_idx(words, k))));
    if (l.tileWords.size() != static_cast<size_t>(l.tilesWide) * static_cast<size_t>(l.tilesHigh))
      throw DescError{at + ": \"tileWords\" must hold tilesWide x tilesHigh words"};
  }
  if (json_object* fx = Field(e, "effect")) {
    if (!json_object_is_type(fx, json_type_object)) throw DescError{at + ": \"effect\" must be an object"};
    l.effectType = Str(fx, "type", "");
    if (l.effectType.empty()) throw DescError{at + ": the effect needs a \"type\""};
    l.effectEnabled = Bool(fx, "enabled", true);
    if (json_object* params = Field(fx, "parameters")) {
      if (!json_object_is_type(params, json_type_object)) throw DescError{at + ": effect \"parameters\" must be an object"};
      json_object_object_foreach(params, name, values) {
        if (!json_object_is_type(values, json_type_array)) throw DescError{at + ": effect parameter " + name + " must be an array"};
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
        const float dx = (x + 0.5f - cx) / cx, dy = (y + 0.5f - cy) / cy;
        c = dx * dx + dy * dy <= 1 ? fill : 0;
      } else if (shape == "border" &&
                 (x < border || y < border || x >= im.width - border || y >= im.height - border)) {
        c = edge;
      } else if (shape == "quadrant" && x < im.width / 2 && y < im.height / 2) {
        c = edge;   // the top-left quarter: shows how a tile is mirrored, flipped or turned
      }
      im.pixels.push_back(c);
    }
  }
  return im;
}

// A PNG file beside the description.
kvarchive::FrameImage PngFile(const std::filesystem::path& base, const std::string& name, const std::string& at) {
  kvarchive::FrameImage im;
  std::string error;
  if (!kvarchive::DecodePng(ReadFile(base / name, at), &im, &error)) throw DescError{at + ": " + name + ": " + error};
  return im;
}

// The first `count` cells of w x h pixels of an image, in rows of `columns` from the top left.
std::vector<kvarchive::FrameImage> Cells(const kvarchive::FrameImage& image, int w, int h, int columns, int count) {
  std::vector<kvarchive::FrameImage> out(static_cast<size_t>(count));
  for (int k = 0; k < count; ++k) {
    kvarchive::FrameImage& c = out[static_cast<size_t>(k)];
    c.width = w;
    c.height = h;
    c.pixels.resize(static_cast<size_t>(w) * h);
    const int ox = k % columns * w, oy = k / columns * h;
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
  if (d.tileWidth < 1 || d.tileHeight < 1 || d.columns < 1 || d.tileWidth > 512 || d.tileHeight > 512 || d.columns > 64)
    throw DescError{at + ": tiles must be 1 to 512 pixels and 1 to 64 columns"};
  std::vector<kvarchive::FrameImage> tiles(1);   // the empty tile
  if (Field(e, "sheet")) {
    // The sheet's cells, in rows of "columns" from the top left, are tiles 1, 2...
    if (Field(e, "tiles")) throw DescError{at + ": \"sheet\" and \"tiles\" both given"};
    const kvarchive::FrameImage sheet = PngFile(base, Str(e, "sheet", ""), at + ": \"sheet\"");
    if (sheet.width != d.columns * d.tileWidth || sheet.height % d.tileHeight != 0)
      throw DescError{at + ": the sheet is not " + std::to_string(d.columns) + " tiles wide in whole tiles"};
    const int cells = d.columns * (sheet.height / d.tileHeight);
    const int count = I32(e, "count", cells);
    if (count < 1 || count > cells) throw DescError{at + ": \"count\" must be 1 to the sheet's " + std::to_string(cells) + " tiles"};
    for (kvarchive::FrameImage& t : Cells(sheet, d.tileWidth, d.tileHeight, d.columns, count)) tiles.push_back(std::move(t));
  }
  tiles[0].width = d.tileWidth;
  tiles[0].height = d.tileHeight;
  tiles[0].pixels.assign(static_cast<size_t>(d.tileWidth) * d.tileHeight, 0);
  if (!Field(e, "sheet")) Objects(e, "tiles", at, [&](json_object* t, size_t k) {
    const std::string where = at + ": tile " + std::to_string(k + 1);
    if (!t) throw DescError{where + " is null"};
    kvarchive::FrameImage im = ImageOf(t, where);
    if (im.width != d.tileWidth || im.height != d.tileHeight) throw DescError{where + ": not the tile size"};
    tiles.push_back(std::move(im));
  });
  const int rows = (static_cast<int>(tiles.size()) + d.columns - 1) / d.columns;
  d.image.width = d.columns * d.tileWidth;
  d.image.height = rows * d.tileHeight;
  d.image.pixels.assign(static_cast<size_t>(d.image.width) * d.image.height, 0);
  for (size_t k = 0; k < tiles.size(); ++k) {
    const int ox = static_cast<int>(k) % d.columns * d.tileWidth, oy = static_cast<int>(k) / d.columns * d.tileHeight;
    for (int y = 0; y < d.tileHeight; ++y)
      for (int x = 0; x < d.tileWidth; ++x)
        d.image.pixels[static_cast<size_t>(oy + y) * d.image.width + ox + x] =
            tiles[k].pixels[static_cast<size_t>(y) * d.tileWidth + x];
  }
  d.tileCount = static_cast<int32_t>(tiles.size());
  d.framesPerTile = 1;
  for (int32_t k = 0; k < d.tileCount; ++k) d.frames.push_back(static_cast<uint32_t>(k));
  return d;
}

// One convex polygon (pixels) as a shape: a fan of triangles whose fill's matrix spreads the
// gradient or the bitmap (w x h pixels) over the polygon's box.
kvarchive::VectorSubshapeDesc PolygonShape(json_object* e, const std::vector<kvarchive::FrameImage>& entries,
                                           float box[4], const std::string& at) {
  json_object* pts = Field(e, "points");
  const size_t n = pts && json_object_is_type(pts, json_type_array) ? json_object_array_length(pts) : 0;
  if (n < 6 || n % 2) throw DescError{at + ": \"points\" is not three or more x, y pairs"};
  kvarchive::VectorMeshDesc m;
  float lo[2] = {1e9f, 1e9f}, hi[2] = {-1e9f, -1e9f};
  for (size_t i = 0; i < n; ++i) {
    const float v = static_cast<float>(json_object_get_double(json_object_array_get_idx(pts, i)));
    lo[i % 2] = std::min(lo[i % 2], v);
    hi[i % 2] = std::max(hi[i % 2], v);
    m.fillVerts.push_back(v * 20);
  }
  for (uint32_t k = 1; k + 1 < n / 2; ++k) m.fillTris.insert(m.fillTris.end(), {0, k, k + 1});
  box[0] = std::min(box[0], lo[0]), box[1] = std::max(box[1], hi[0]);
  box[2] = std::min(box[2], lo[1]), box[3] = std::max(box[3], hi[1]);
  const float w = std::max(1.0f, (hi[0] - lo[0]) * 20), h = std::max(1.0f, (hi[1] - lo[1]) * 20);
  kvarchive::VectorFillDesc f;
  if (Field(e, "gradient")) {
    f.kind = 2;
    f.gradientType = I32(e, "gradient", 0);
    // The box onto gradient space -16384..16384.
    f.matrix[0] = 32768 / w, f.matrix[2] = -16384 - lo[0] * 20 * f.matrix[0];
    f.matrix[4] = 32768 / h, f.matrix[5] = -16384 - lo[1] * 20 * f.matrix[4];
    json_object* stops = Field(e, "stops");
    if (stops && !json_object_is_type(stops, json_type_array)) stops = nullptr;
    for (size_t i = 0; stops && i < json_object_array_length(stops); ++i) {
      json_object* st = json_object_array_get_idx(stops, i);
      if (!st || !json_object_is_type(st, json_type_array) || json_object_array_length(st) != 2)
        throw DescError{at + ": a gradient stop is not [ratio, colour]"};
      f.stops.emplace_back(json_object_get_int(json_object_array_get_idx(st, 0)),
                           static_cast<uint32_t>(json_object_get_int64(json_object_array_get_idx(st, 1))));
    }
    if (f.stops.empty()) throw DescError{at + ": a gradient without \"stops\""};
  } else if (Field(e, "bitmap")) {
    const int32_t k = I32(e, "bitmap", 0);
    if (k < 0 || k >= static_cast<int32_t>(entries.size())) throw DescError{at + ": \"bitmap\" names no frame"};
    f.kind = 3;
    f.bitmapId = 1000 + k;
    f.bitmapFillType = 1;   // clamped
    // The box onto the bitmap's pixels.
    f.matrix[0] = entries[k].width / w, f.matrix[2] = -lo[0] * 20 * f.matrix[0];
    f.matrix[4] = entries[k].height / h, f.matrix[5] = -lo[1] * 20 * f.matrix[4];
  } else {
    f.colour = static_cast<uint32_t>(Int(e, "fill", 0xFFFFFFFF));
  }
  kvarchive::VectorSubshapeDesc sub;
  sub.fills.push_back(f);
  sub.meshes.push_back(m);
  return sub;
}

// A vector block of the newer form: the frames are its page entries, each a bitmap item.
void VectorOf(json_object* v, kvarchive::SprtDesc* d, const std::string& at) {
  kvarchive::VectorBlockDesc b;
  b.version = 8;
  for (size_t k = 0; k < d->frames.size(); ++k)
    b.bitmaps.push_back({1000 + static_cast<int32_t>(k), 3, d->frames[k].width, d->frames[k].height,
                         static_cast<int32_t>(k), {}, {}, {}});
  float box[4] = {1e9f, -1e9f, 1e9f, -1e9f};
  std::vector<kvarchive::VectorObjectDesc> frame;
  Objects(v, "shapes", at, [&](json_object* e, size_t i) {
    if (!e) throw DescError{at + ": shape " + std::to_string(i) + " is null"};
    b.shapes.push_back({PolygonShape(e, d->frames, box, at + ": shape " + std::to_string(i))});
    kvarchive::VectorObjectDesc o;
    o.item = static_cast<int32_t>(i);
    o.depth = static_cast<int32_t>(i) + 1;
    frame.push_back(o);
  });
  if (frame.empty()) throw DescError{at + ": \"vector\" has no \"shapes\""};
  b.frames.push_back(frame);
  std::copy(box, box + 4, b.bounds);
  d->kind = 1;
  d->vectorVersion = 8;
  d->vectorBlock = kvarchive::VectorBlock(b);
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
    if (count < 1 || strip.width % count != 0)
      throw DescError{at + ": \"frameCount\" " + std::to_string(count) + " does not divide the strip's width " +
                      std::to_string(strip.width)};
    d.frames = Cells(strip, strip.width / count, strip.height, count, count);
  }
  if (json_object* v = Field(e, "vector")) {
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
    int32_t* v[4] = {&d.nineSlice.left, &d.nineSlice.top, &d.nineSlice.right, &d.nineSlice.bottom};
    for (int k = 0; k < 4; ++k) *v[k] = json_object_get_int(json_object_array_get_idx(ns, k));
    json_object* modes = json_object_array_get_idx(ns, 4);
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
  d.flags = static_cast<uint16_t>((Bool(r, "viewsEnabled", false) ? 1 : 0) | (Bool(r, "clearViewBackground", false) ? 2 : 0) |
                                  (Bool(r, "keepDisplayBuffer", false) ? 4 : 0));
  d.recordVersion = static_cast<int16_t>(Int(r, "recordVersion", 1));
  d.physicsWorld = Bool(r, "physicsWorld", false);
  if (json_object* g = Array(r, "gravity", where)) {
    if (json_object_array_length(g) != 2) throw DescError{where + ": \"gravity\" is not an [x, y] pair"};
    d.gravityX = static_cast<float>(json_object_get_double(json_object_array_get_idx(g, 0)));
    d.gravityY = static_cast<float>(json_object_get_double(json_object_array_get_idx(g, 1)));
  }
  d.pixelsToMetres = Real(r, "pixelsToMetres", d.pixelsToMetres);
  auto need = [&](json_object* e, const std::string& at) {
    if (!e) throw DescError{at + " is null"};
  };
  Objects(r, "backgrounds", where, [&](json_object* e, size_t i) {
    std::string at = where + ": background " + std::to_string(i);
    need(e, at);
    kvarchive::RoomBackgroundDesc b;
    b.visible = Bool(e, "visible", false);
    b.foreground = Bool(e, "foreground", false);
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
    v.follow = Index(e, "follow", n.objects, "object", at, -1);
    d.views.push_back(v);
  });
  Objects(r, "instances", where, [&](json_object* e, size_t i) {
    std::string at = where + ": instance " + std::to_string(i);
    need(e, at);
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
    d.layers.push_back(LayerDescOf(e, n, at));
  });
  return d;
}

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

std::vector<uint32_t> Numbers(json_object* o, const char* key, const std::string& at) {
  std::vector<uint32_t> out;
  if (json_object* a = Array(o, key, at))
    for (size_t i = 0; i < json_object_array_length(a); ++i)
      out.push_back(static_cast<uint32_t>(json_object_get_int64(json_object_array_get_idx(a, i))));
  return out;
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
