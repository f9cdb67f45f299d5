// MD5 (RFC 1321) and SHA-1 (FIPS 180-1) digests, the 16-bit text form the "unicode" digests
// take, and the hexadecimal forms the builtins return.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

struct Md5Context {
  uint32_t state[4];
  uint64_t count;  // bytes
  uint8_t buffer[64];
};
void Md5_Init(Md5Context& c);
void Md5_Update(Md5Context& c, const void* data, size_t n);
void Md5_Final(Md5Context& c, uint8_t digest[16]);

struct Sha1Context {
  uint32_t h[5];
  uint64_t count;
  uint8_t buffer[64];
};
void Sha1_Reset(Sha1Context& c);
void Sha1_Input(Sha1Context& c, const void* data, size_t n);
void Sha1_Result(Sha1Context& c, uint32_t digest[5]);

// HMAC (RFC 2104) over SHA-1; keys longer than a block are hashed first.
void Hmac_Sha1(const void* key, size_t keySize, const void* data, size_t n, uint8_t out[20]);

std::string Md5_Hex(const void* data, size_t n);
std::string Sha1_Hex(const void* data, size_t n);
// UTF-8 text to 16-bit units (little-endian bytes): a code point below 0x10000 is one unit,
// a larger one its low 16 bits then the rest (not a surrogate pair). Stops at a zero.
std::string Text_To16BitUnits(const std::string& utf8);
// Digests of a file read in 2,048-byte pieces; "" when it cannot be opened.
std::string Md5_FileHex(const std::string& path);
std::string Sha1_FileHex(const std::string& path);
