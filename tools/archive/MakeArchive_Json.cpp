/*
 * Turns json-c values into C++ values for the code that builds the chunks. The lookups go through
 * Field, so a missing key and an explicit JSON null look alike; Shorts does its own lookup because
 * its key is required. The scalar readers answer such a key with the caller's default, and the
 * list readers with an empty list. Failures are thrown as DescError with the caller's label in the
 * text. The json_object pointers handed back are borrowed from the parsed tree, which must outlive
 * them.
 */
#include "tools/archive/MakeArchive_Json.h"

#include <cctype>
#include <fstream>
#include <iterator>

namespace makearchive {

json_object* Field(json_object* o, const char* key) {
  json_object* v = nullptr;
  return json_object_object_get_ex(o, key, &v) ? v : nullptr;
}

// A value that is not a text comes back as its JSON text, so 5 reads as "5".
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
  // json-c gives a null pointer for a null element, and std::string must not be built from one.
  if (!v) throw DescError{what + " is null, not a text"};
  return json_object_get_string(v);
}

// json-c converts other kinds instead of refusing them: 2.9 reads as 2 and true as 1.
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
  // Whitespace goes first, so it may fall even inside a pair: "0 0f f" gives the bytes 0x00 and
  // 0xff.
  for (char c : h) if (!isspace(static_cast<unsigned char>(c))) digits.push_back(c);
  if (digits.size() % 2) throw DescError{"chunk " + tag + ": odd number of hexadecimal digits"};
  // Checked before the conversion because std::stoul would accept a sign, as in "+1".
  for (size_t i = 0; i < digits.size(); ++i)
    if (!isxdigit(static_cast<unsigned char>(digits[i]))) throw DescError{"chunk " + tag + ": \"" + digits[i] + "\" is not a hexadecimal digit"};
  for (size_t i = 0; i < digits.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  return out;
}

// An index given as a number or as a name of the table; def when absent.
int32_t IndexOf(json_object* v, const std::map<std::string, int>& table, const char* kind, const std::string& where,
                int32_t def) {
  if (!v) return def;
  // A number is taken as it is, without a look at the table, so -1 passes through; a fraction is
  // cut off.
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


std::vector<uint8_t> ReadFile(const std::filesystem::path& p, const std::string& at) {
  std::ifstream f(p, std::ios::binary);
  if (!f) throw DescError{at + ": cannot read " + p.string()};
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// n 16-bit numbers under key, [a, b, ...].
std::vector<int16_t> Shorts(json_object* o, const char* key, size_t n, const std::string& at) {
  // The kind is tested before the length, since json-c asserts when asked for the length of a
  // non-array.
  json_object* a = nullptr;
  if (!json_object_object_get_ex(o, key, &a) || !json_object_is_type(a, json_type_array) ||
      json_object_array_length(a) != n)
    throw DescError{at + ": \"" + key + "\" must be " + std::to_string(n) + " numbers"};
  std::vector<int16_t> v;
  for (size_t i = 0; i < n; ++i) v.push_back(static_cast<int16_t>(json_object_get_int(json_object_array_get_idx(a, i))));
  return v;
}

std::vector<uint32_t> Numbers(json_object* o, const char* key, const std::string& at) {
  std::vector<uint32_t> out;
  if (json_object* a = Array(o, key, at))
    for (size_t i = 0; i < json_object_array_length(a); ++i)
      out.push_back(static_cast<uint32_t>(json_object_get_int64(json_object_array_get_idx(a, i))));
  return out;
}

}  // namespace makearchive
