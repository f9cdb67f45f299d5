// CRC-32 (reflected polynomial 0xEDB88320, start 0xFFFFFFFF) without the final inversion.
#pragma once
#include <cstddef>
#include <cstdint>

void     CRC32_InitTable();
uint32_t CRC32_Bytes(const void* data, size_t count);
uint32_t CRC32_String(const char* text);
// The eight bytes of a value as they lie in memory, without the once-only check of
// CRC32_Bytes: the caller has called CRC32_InitTable.
uint32_t CRC32_Eight(const void* data);
