// Base64 (RFC 4648 alphabet, "=" padding).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// Encodes length bytes into out with a terminating zero. False, writing nothing, when the
// text and its zero do not fit in outSize; error then holds the message to raise.
bool Base64Encode(const void* data, size_t length, char* out, size_t outSize, std::string* error = nullptr);
// Decodes until the end, the first "=" or the first character outside the alphabet; bytes
// that do not fit are dropped. keepOneFree: one byte stays for a terminating zero, which is
// written. Returns the number of bytes written (without the zero).
size_t Base64Decode(const char* text, size_t outSize, uint8_t* out, bool keepOneFree);
int Base64DecodedLength(const char* text);
// Convenience forms.
std::string Base64EncodeString(const void* data, size_t length);
std::string Base64DecodeString(const std::string& text);
