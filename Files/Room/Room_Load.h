// The archive's room chunk: room records with their instance definitions.
#pragma once
#include <cstdint>

// ROOM loader (chunk-loader convention); every offset is checked against the archive image.
bool Room_Load(const uint8_t* body, uint32_t size, const uint8_t* archive);
