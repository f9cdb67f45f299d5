// Table-driven CRC-32 over the reflected polynomial, eight bytes a step; the tables are built once.
#include "Files/Base/CRC32.h"

#include <cstring>
#include <mutex>

namespace {
// g_Table[0] is the byte table; g_Table[k] advances a byte by k more zero bytes, so eight
// bytes take eight independent look-ups instead of a chain of eight.
uint32_t g_Table[8][256];
std::once_flag g_TableOnce;

void BuildTable() {
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : (c >> 1);
    g_Table[0][i] = c;
  }
  for (int t = 1; t < 8; ++t)
    for (uint32_t i = 0; i < 256; ++i) g_Table[t][i] = (g_Table[t - 1][i] >> 8) ^ g_Table[0][g_Table[t - 1][i] & 0xFF];
}
}  // namespace

void CRC32_InitTable() { std::call_once(g_TableOnce, BuildTable); }

namespace {
inline uint32_t Step8(uint32_t crc, const unsigned char* p) {
  // Bytes in stream order whatever the machine's byte order.
  const uint32_t lo = (uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24) ^ crc;
  const uint32_t hi = uint32_t(p[4]) | uint32_t(p[5]) << 8 | uint32_t(p[6]) << 16 | uint32_t(p[7]) << 24;
  return g_Table[7][lo & 0xFF] ^ g_Table[6][(lo >> 8) & 0xFF] ^ g_Table[5][(lo >> 16) & 0xFF] ^ g_Table[4][lo >> 24] ^
         g_Table[3][hi & 0xFF] ^ g_Table[2][(hi >> 8) & 0xFF] ^ g_Table[1][(hi >> 16) & 0xFF] ^ g_Table[0][hi >> 24];
}
}  // namespace

uint32_t CRC32_Bytes(const void* data, size_t count) {
  CRC32_InitTable();
  const unsigned char* p = static_cast<const unsigned char*>(data);
  uint32_t crc = 0xFFFFFFFFu;
  for (; count >= 8; count -= 8, p += 8) crc = Step8(crc, p);
  for (; count > 0; --count, ++p) crc = (crc >> 8) ^ g_Table[0][(crc ^ *p) & 0xFF];
  return crc;
}

uint32_t CRC32_Eight(const void* data) { return Step8(0xFFFFFFFFu, static_cast<const unsigned char*>(data)); }

uint32_t CRC32_String(const char* text) {
  if (text == nullptr) return 0xFFFFFFFFu;
  return CRC32_Bytes(text, std::strlen(text));
}
