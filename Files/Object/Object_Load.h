// The archive's object chunk: object definitions with their parents and event handlers.
#pragma once
#include <cstdint>

// OBJT loader (chunk-loader convention); every offset is checked against the archive image.
bool Object_Load(const uint8_t* body, uint32_t size, const uint8_t* archive);
