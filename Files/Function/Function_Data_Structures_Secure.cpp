// Secure map files and buffers: the machine- and text-bound header (HMAC-SHA-1 under a random
// key in the save area), the Base64 JSON body, and the four builtins.
#include "Files/Function/Function_Data_Structures_Secure.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Function_Table.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RefString.h"
#include "Files/Function/Function_Data_Structures_Json.h"
#include "Files/IO/LoadSave.h"
#include "Files/IO/LoadSaveFile.h"
#include "Files/Support/Support_Base64.h"
#include "Files/Support/Support_Hash.h"
#include "Files/Support/Support_Paths.h"
#include "Host/System/Host_Files.h"

// Turns a map into signed text and back, through files or buffers. Saving prints the map as JSON,
// encodes it in Base64 and puts a header computed from the key, the device identifier and the body
// in front. Loading recomputes that header and decodes only on a match. Both directions share the
// key file and the device override, so a text loads only while both still give the values it was
// saved under.
const char* const kSecureKeyFile = ".securemapkey";

namespace {

constexpr size_t kKeySize = 32;
constexpr size_t kHeaderSize = 80;
// Read only while s_overridden is true, so an empty override still counts as an identifier of its
// own.
std::string s_deviceOverride;
bool s_overridden = false;

std::string DeviceId() { return s_overridden ? s_deviceOverride : GetDeviceId(); }

void HmacSha1(const std::vector<uint8_t>& key, const void* data, size_t n, uint32_t out[5]) {
  uint8_t bytes[20];
  Hmac_Sha1(key.data(), std::min<size_t>(key.size(), 64), data, n, bytes);
  // Packs the digest high byte first: bytes 12 34 56 78 (hex) become 0x12345678, which Header
  // prints as "12345678".
  for (int i = 0; i < 5; ++i)
    out[i] = uint32_t(bytes[i * 4]) << 24 | uint32_t(bytes[i * 4 + 1]) << 16 | uint32_t(bytes[i * 4 + 2]) << 8 | bytes[i * 4 + 3];
}

// The key of this save area; made (0600) on the first save when asked.
bool Key(std::vector<uint8_t>* key, bool create) {
  const std::string path = LoadSave_SavePath(kSecureKeyFile);
  if (path.empty()) return false;
  // A key file of any other size counts as missing. With create set it is replaced, and texts
  // signed under an earlier key then stop loading.
  if (LoadSave_ReadWholeFile(path, key) && key->size() == kKeySize) return true;
  if (!create) return false;
  key->assign(kKeySize, 0);
  if (!Host_RandomBytes(key->data(), key->size())) return false;
  HostPlace place{"", path};
  const std::string& save = LoadSave_SavePrefix();
  if (!save.empty() && path.compare(0, save.size(), save) == 0) {
    // The prefix is taken to end in a separator, which root drops: "/a/save/" gives root "/a/save"
    // and rel ".securemapkey".
    place.root = save.substr(0, save.size() - 1);
    place.rel = path.substr(save.size());
  }
  // A key that could not be stored is reported as failure, so no text is signed with a key that
  // later loads cannot find.
  return Host_WritePlace(place, key->data(), key->size(), nullptr, 0600);
}

std::string Header(const std::vector<uint8_t>& key, const std::string& body) {
  const std::string id = DeviceId();
  uint32_t a[5], b[5];
  HmacSha1(key, id.data(), id.size(), a);
  HmacSha1(key, body.data(), body.size(), b);
  // The two digests alternate word by word: a[0] at 0, b[0] at 8, a[1] at 16, up to b[4] at 72.
  // Each snprintf also writes a terminator that the next one overwrites; the last lands at index
  // 80, hence the extra byte.
  char hex[kHeaderSize + 1];
  for (int k = 0; k < 5; ++k) {
    std::snprintf(hex + k * 16, 9, "%08x", a[k]);
    std::snprintf(hex + k * 16 + 8, 9, "%08x", b[k]);
  }
  return std::string(hex, kHeaderSize);
}

// Gathers all differences before answering, so the loop's length does not depend on where the
// first mismatch is.
bool SameBytes(const char* x, const char* y, size_t n) {
  unsigned char d = 0;
  for (size_t i = 0; i < n; ++i) d |= uint8_t(x[i] ^ y[i]);
  return d == 0;
}

}  // namespace

std::string DsMap_SecureHeader(const std::string& body) {
  std::vector<uint8_t> key;
  return Key(&key, false) ? Header(key, body) : std::string();
}

void DsMap_SetSecureDeviceId(const char* id) {
  s_overridden = id != nullptr;
  s_deviceOverride = id ? id : "";
}

std::string DsMap_SecureText(int32_t map) {
  std::vector<uint8_t> key;
  if (!Key(&key, true)) return "";
  std::string json;
  // An index that names no map is saved as an empty object, so an empty result means only that the
  // key failed.
  if (!Json_MapToText(map, &json)) json = "{ }";
  // The terminator travels with the text.
  const std::string body = Base64EncodeString(json.c_str(), json.size() + 1);
  return Header(key, body) + body;
}

int32_t DsMap_SecureLoadText(const char* text, size_t length) {
  if (!text || length < kHeaderSize) return -1;
  std::vector<uint8_t> key;
  // Loading never makes a key, since a new one could not match an existing header.
  if (!Key(&key, false)) return -1;
  const std::string body(text + kHeaderSize, length - kHeaderSize);
  if (!SameBytes(Header(key, body).c_str(), text, kHeaderSize)) return -1;
  // Sized for the decoded bytes plus slack: 8 characters give 8 * 3 / 4 + 4 = 10 bytes for at most
  // 6 decoded. The zero fill and the forced last zero keep the JSON text terminated.
  std::vector<uint8_t> decoded(body.size() * 3 / 4 + 4, 0);
  Base64Decode(body.c_str(), decoded.size(), decoded.data(), true);
  decoded.back() = 0;
  return Json_LoadMap(reinterpret_cast<const char*>(decoded.data()), -1);
}

void F_MapSecureSave(RValue& result, KvObjectBase*, KvObjectBase*, int argc, RValue* args) {
  RValue_SetReal(&result, -1);
  const int32_t map = argc > 0 ? Arg_GetInt32(args, 0) : -1;
  const char* name = argc > 1 ? Arg_GetString(args, 1) : nullptr;
  const std::string text = DsMap_SecureText(map);
  // A failed write answers -1 and leaves the earlier file as it was.
  if (!text.empty() && name && LoadSave_WriteSaveFile(name, text.data(), text.size())) RValue_SetReal(&result, 0);
}

void F_MapSecureLoad(RValue& result, KvObjectBase*, KvObjectBase*, int argc, RValue* args) {
  RValue_SetReal(&result, -1);
  const char* name = argc > 0 ? Arg_GetString(args, 0) : nullptr;
  const std::string path = LoadSave_SavePath(name);
  if (path.empty()) return;
  LoadSaveFile* f = LoadSave_FOpen(path.c_str(), "rb");
  if (!f) return;
  const int64_t size = LoadSave_FSize(f);
  std::string text(size_t(size), '\0');
  LoadSave_FRead(text.data(), 1, size, f);
  LoadSave_FClose(f);
  // The whole file length counts, so even bytes appended after the body change its digest and give
  // -1.
  RValue_SetReal(&result, DsMap_SecureLoadText(text.data(), text.size()));
}

void F_MapSecureLoadBuffer(RValue& result, KvObjectBase*, KvObjectBase*, int argc, RValue* args) {
  RValue_SetReal(&result, -1);
  IBuffer* b = Buffer_Get(argc > 0 ? Arg_GetInt32(args, 0) : -1);
  if (!b) return;
  std::string text(size_t(std::max<int64_t>(b->m_size, 0)) + 1, '\0');
  const int64_t got = b->ReadBytes(text.data(), 1, b->m_size + 1);
  text.resize(size_t(got));
  // The text ends at its first zero byte, as the buffer may hold more after it.
  text.resize(std::strlen(text.c_str()));
  RValue_SetReal(&result, DsMap_SecureLoadText(text.data(), text.size()));
}

void F_MapSecureSaveBuffer(RValue& result, KvObjectBase*, KvObjectBase*, int argc, RValue* args) {
  RValue_SetReal(&result, -1);
  const int32_t map = argc > 0 ? Arg_GetInt32(args, 0) : -1;
  const int32_t buffer = argc > 1 ? Arg_GetInt32(args, 1) : -1;
  const std::string text = DsMap_SecureText(map);
  if (text.empty()) return;
  RValue v;
  RValue_InitString(&v, text.c_str());
  // On this path the result is whatever the buffer write returns, not the 0 that F_MapSecureSave
  // gives.
  RValue_SetReal(&result, Buffer_WriteValue(buffer, BUFFER_TEXT, &v));
  RValue_FreeAny(&v);
}
