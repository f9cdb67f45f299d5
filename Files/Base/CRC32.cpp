// Table-driven CRC-32 over the reflected polynomial; the table is built once.
#include "Files/Base/CRC32.h"

#include <mutex>

namespace {
uint32_t g_Table[256];
std::once_flag g_TableOnce;

void BuildTable() {
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : (c >> 1);
    g_Table[i] = c;
  }
}
}  // namespace

void CRC32_InitTable() { std::call_once(g_TableOnce, BuildTable); }

uint32_t CRC32_Bytes(const void* data, size_t count) {
  CRC32_InitTable();
  const unsigned char* p = static_cast<const unsigned char*>(data);
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < count; ++i) crc = (crc >> 8) ^ g_Table[(crc ^ p[i]) & 0xFF];
  return crc;
}

uint32_t CRC32_String(const char* text) {
  if (text == nullptr) return 0xFFFFFFFFu;
  size_t n = 0;
  while (text[n] != '\0') ++n;
  return CRC32_Bytes(text, n);
}
