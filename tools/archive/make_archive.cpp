// make_archive: writes a game archive from a readable JSON description.
//
//   make_archive description.json out/data.win
//
// The description is {"chunks": [ ... ]} with one object per chunk, in file order:
//   {"tag": "GEN8", "version": 15, "gameName": "...", "displayName": "...", "major": 2,
//    "windowWidth": 640, "windowHeight": 480, "windowFlags": 0, "gameId": 1,
//    "roomOrder": [0], "gameSpeed": 60, "configName": "Default", "debugDisable": 0}
//   {"tag": "OPTN", "layout": "new"|"old", "newAudio": false, "showCursor": true, ...,
//    "windowColour": 4278190080, "constants": [["name", "value"], ...]}
//   {"tag": "LANG", "entries": ["..."], "languages": [{"name": "", "region": "", "texts": []}]}
//   {"tag": "STRG"}                              where the string pool goes
//   {"tag": "FEAT", "names": ["..."]}
//   {"tag": "GLOB" or "QDEN", "values": [1, 2]}
//   {"tag": "XXXX", "file": "body.bin"}          raw body from a file beside the description
//   {"tag": "XXXX", "hex": "00ff..."}            raw body written in hexadecimal
// The output is written whole or not at all.
#include <json-c/json.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tools/archive/ArchiveWriter.h"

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

void AddChunk(ArchiveWriter& w, json_object* c, const std::filesystem::path& base) {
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
        d.roomOrder.push_back(static_cast<uint32_t>(json_object_get_int64(json_object_array_get_idx(ro, i))));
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
  } else if (json_object* a = Array(c, "values", tag)) {
    std::vector<uint32_t> v;
    for (size_t i = 0; i < json_object_array_length(a); ++i) v.push_back(static_cast<uint32_t>(json_object_get_int64(json_object_array_get_idx(a, i))));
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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_archive description.json output.win\n");
    return 2;
  }
  json_object* root = json_object_from_file(argv[1]);
  if (!root) {
    std::fprintf(stderr, "make_archive: %s: cannot read or parse the description: %s\n", argv[1], json_util_get_last_err());
    return 1;
  }
  ArchiveWriter w;
  std::vector<uint8_t> image;
  try {
    json_object* chunks = Field(root, "chunks");
    if (!chunks || !json_object_is_type(chunks, json_type_array)) throw DescError{"the description has no \"chunks\" array"};
    std::filesystem::path base = std::filesystem::path(argv[1]).parent_path();
    for (size_t i = 0; i < json_object_array_length(chunks); ++i) AddChunk(w, json_object_array_get_idx(chunks, i), base);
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
  return 0;
}
