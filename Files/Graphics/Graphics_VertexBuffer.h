// Script vertex buffers: vertices written element by element in a vertex format (checked
// writers that follow the format, or unchecked ones that append by size), submitted into the
// batch in pieces it can hold, or frozen into a device buffer drawn as it is.
#pragma once
#include <cstdint>

struct VertexFormat;
struct VertexBufferD3D;

struct VertexBuffer {
  uint8_t* data = nullptr;   // none once frozen
  uint32_t capacity = 0;
  uint32_t length = 0;
  uint32_t elementIndex = 0;       // unchecked writers: elements written of the current vertex
  uint32_t elementsPerVertex = 0;
  uint32_t writtenMask = 0;        // checked writers: element bits written of the current vertex
  int32_t vertexCount = 0;
  bool frozen = false;
  int32_t buildingFormat = -1;
  int32_t contentsFormat = -1;
  VertexFormat* building = nullptr;
  VertexBufferD3D* gpu = nullptr;
};

int32_t VertexBuffer_Create(uint32_t capacity);
VertexBuffer* VertexBuffer_Get(int32_t index);
// checked true: the writers, submit and freeze validate every call; false: the fast versions.
void VertexBuffer_SetReleaseMode(bool checked);
void VertexBuffer_ReleaseAllD3D();
// Deletes every buffer (game end, tests).
void VertexBuffer_FreeAll();
void VertexBuffer_RegisterFunctions();
// Points the buffer builtins that read vertex buffers at this table.
void VertexBuffer_InstallBufferServices();
