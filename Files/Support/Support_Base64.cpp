// Base64 encoding and decoding into bounded buffers.
#include "Files/Support/Support_Base64.h"

#include <cstring>

// Converts between bytes and base64 text by regrouping 8-bit and 6-bit units. The bounded
// functions do the work on a caller's buffer; the string forms size a buffer so that nothing is
// cut off, call them and trim the spare bytes.
static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

static int Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

bool Base64Encode(const void* data, size_t length, char* out, size_t outSize, std::string* error) {
  // Each started group of three bytes costs four characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
  size_t encoded = (length + 2) / 3 * 4;
  if (encoded + 1 > outSize) {
    if (error)
      *error = "base64_encode:: error too small a buffer passed in to base64_encode, encoded size " + std::to_string(encoded) +
               ", buffer size " + std::to_string(outSize) + "\n";
    return false;
  }
  const uint8_t* p = static_cast<const uint8_t*>(data);
  size_t o = 0;
  for (size_t i = 0; i < length; i += 3) {
    // Missing bytes of the last group stay zero in v and show as padding: the single byte 0x41
    // becomes "QQ==".
    uint32_t v = uint32_t(p[i]) << 16;
    if (i + 1 < length) v |= uint32_t(p[i + 1]) << 8;
    if (i + 2 < length) v |= p[i + 2];
    out[o++] = kAlphabet[(v >> 18) & 63];
    out[o++] = kAlphabet[(v >> 12) & 63];
    out[o++] = i + 1 < length ? kAlphabet[(v >> 6) & 63] : '=';
    out[o++] = i + 2 < length ? kAlphabet[v & 63] : '=';
  }
  out[o] = 0;
  return true;
}

size_t Base64Decode(const char* text, size_t outSize, uint8_t* out, bool keepOneFree) {
  size_t limit = keepOneFree ? (outSize ? outSize - 1 : 0) : outSize;
  size_t written = 0;
  uint32_t acc = 0;
  int bits = 0;
  for (const char* p = text; p && *p; ++p) {
    int v = Value(*p);
    if (v < 0) break;  // "=" and any other character end the text
    acc = (acc << 6) | uint32_t(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      // Old bits are not cleared from acc; they shift off its top, and the cast keeps just the
      // eight wanted here.
      uint8_t byte = static_cast<uint8_t>(acc >> bits);
      if (written < limit) out[written++] = byte;
    }
  }
  if (keepOneFree && outSize) out[written] = 0;
  return written;
}

int Base64DecodedLength(const char* text) {
  size_t n = text ? std::strlen(text) : 0;
  if (n == 0) return 0;
  size_t m = (n + 3) / 4 * 4;
  int len = static_cast<int>(3 * (m - 4) / 4);
  // Full groups before the last count as three bytes unchecked; in the last one, each valid
  // character after the first adds a byte. "QUI=" gives 0 + 2 = 2.
  for (size_t i = m - 3; i < n; ++i) {
    if (Value(text[i]) < 0) break;
    ++len;
  }
  return len;
}

std::string Base64EncodeString(const void* data, size_t length) {
  std::string out((length + 2) / 3 * 4 + 1, '\0');
  Base64Encode(data, length, out.data(), out.size());
  out.pop_back();
  return out;
}

std::string Base64DecodeString(const std::string& text) {
  std::string out(text.size() * 3 / 4 + 4, '\0');
  size_t n = Base64Decode(text.c_str(), out.size(), reinterpret_cast<uint8_t*>(out.data()), false);
  // Cutting by count, not at a zero, keeps zero bytes that belong to the data.
  out.resize(n);
  return out;
}
