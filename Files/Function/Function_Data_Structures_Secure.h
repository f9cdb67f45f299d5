// Secure map files: a ds_map's JSON in Base64 behind an 80-hex-digit header that binds it to
// this machine and to the text. The header's words come from HMAC-SHA-1 under a random key
// kept in the save area: A over the machine identifier, B over the Base64 text. Any change
// of the text, another machine or a lost key makes the loaders answer -1. The text itself is
// not secret.
#pragma once
#include <cstdint>
#include <string>

struct RValue;
class KvObjectBase;

void F_MapSecureSave(RValue& result, KvObjectBase* self, KvObjectBase* other, int argc, RValue* args);
void F_MapSecureLoad(RValue& result, KvObjectBase* self, KvObjectBase* other, int argc, RValue* args);
void F_MapSecureLoadBuffer(RValue& result, KvObjectBase* self, KvObjectBase* other, int argc, RValue* args);
void F_MapSecureSaveBuffer(RValue& result, KvObjectBase* self, KvObjectBase* other, int argc, RValue* args);

// The secure text of a map (header and Base64), or "" when no key can be made.
std::string DsMap_SecureText(int32_t map);
// The index of a new map read from a secure text, or -1.
int32_t DsMap_SecureLoadText(const char* text, size_t length);
// The header of a body under this save area's key ("" without one): tests and the fuzzer sign
// bodies with it to reach the decoding behind the check.
std::string DsMap_SecureHeader(const std::string& body);
// Tests: the machine identifier to bind to (null: this machine's).
void DsMap_SetSecureDeviceId(const char* id);
// The key file's name in the save area.
extern const char* const kSecureKeyFile;
