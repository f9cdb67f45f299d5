// Vertex formats that scripts describe element by element: the table of formats by id
// (bit 24 set, ids never reused), their strides and usage masks, and the input elements the
// batch builds its input layouts from.
#pragma once
#include <cstdint>
#include <vector>

#include "Host/Graphics/Host_Graphics.h"

constexpr uint32_t kCustomFormatBit = 0x1000000u;

struct VertexFormatElement {
  uint32_t offset = 0;
  uint32_t type = 0;   // 1..4 floats, 5 colour, 6 four bytes
  uint32_t usage = 0;  // 1 position, 2 colour, 3 normal, 4 texture coordinates, ...
  uint32_t bit = 0;    // 1 << element index
};

struct VertexFormat {
  uint32_t id = 0;
  int32_t elementCount = 0;
  std::vector<VertexFormatElement> elements;
  std::vector<hostgfx::InputElementDesc> inputElements;  // made when the format ends
  uint32_t elementMask = 0;
  uint32_t byteSize = 0;
  uint32_t usageMask = 0;
  void BuildInputElements();
  void FreeLayout();
};

// Bytes and 4-byte components of an element type (0 for an unknown type).
uint32_t VertexFormat_TypeSize(uint32_t type);
uint32_t VertexFormat_TypeComponents(uint32_t type);
// Semantic name of a usage kind ("TEXCOORD" for 4, "INVALID" for 0 and unknown kinds).
const char* VertexFormat_SemanticName(uint32_t usage);

VertexFormat* VertexFormat_Find(uint32_t id);
void VertexFormat_FreeAll();
// Reverses the bytes of every 4-byte component of `count` vertices (big-endian hosts only).
void VertexFormat_ByteSwapVertices(const VertexFormat* format, uint8_t* data, int32_t count, int64_t start,
                                   int64_t dataSize, bool wrap);
void VertexFormat_RegisterFunctions();
