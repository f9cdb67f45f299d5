// The description's JSON read for make_archive: typed fields with defaults, arrays checked for
// their kind, names of the code table, objects, rooms, sprites and tilesets. A field of the wrong
// shape throws DescError, whose text names the chunk or asset and the field.
#pragma once

#include <json-c/json.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace makearchive {

struct DescError {
  std::string text;
};

json_object* Field(json_object* o, const char* key);
std::string Str(json_object* o, const char* key, const std::string& def);
// An array field; a field of another kind is an error (json-c's array calls assert on it).
json_object* Array(json_object* o, const char* key, const std::string& tag);
// A text element of an array; null has no text.
std::string Text(json_object* v, const std::string& what);
int64_t Int(json_object* o, const char* key, int64_t def);
bool Bool(json_object* o, const char* key, bool def);
std::vector<std::string> StrList(json_object* o, const char* key, const std::string& tag);
std::vector<uint8_t> Hex(const std::string& h, const std::string& tag);

// Names the description gives to code-table entries, objects and rooms, by index.
struct Names {
  std::map<std::string, int> code, objects, rooms, sprites, tilesets;
};

// An index given as a number or as a name of the table; def when absent.
int32_t IndexOf(json_object* v, const std::map<std::string, int>& table, const char* kind, const std::string& where,
                int32_t def);
int32_t Index(json_object* o, const char* key, const std::map<std::string, int>& table, const char* kind,
              const std::string& where, int32_t def);
float Real(json_object* o, const char* key, float def);
inline int32_t I32(json_object* o, const char* key, int32_t def) { return static_cast<int32_t>(Int(o, key, def)); }

std::vector<uint8_t> ReadFile(const std::filesystem::path& p, const std::string& at);
// n 16-bit numbers under key, [a, b, ...].
std::vector<int16_t> Shorts(json_object* o, const char* key, size_t n, const std::string& at);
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

std::vector<uint32_t> Numbers(json_object* o, const char* key, const std::string& at);

}  // namespace makearchive
