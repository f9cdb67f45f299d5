// The buffer table: indices scripts use for buffers (lowest free slot first, capacity 32
// doubling), creation from sizes and blocks, and the buffer builtins.
#pragma once
#include <cstdint>

#include "Files/Buffer/IBuffer.h"

int32_t Buffer_AllocSlot();
// The new index, or -1 after "Unknown buffer type, ...".
int32_t Buffer_Create(int64_t size, int32_t type, int32_t alignment);
// A buffer over block (type 3: a copy of it); used size = size.
int32_t Buffer_CreateFromMemory(uint8_t* block, int64_t size, bool owns, int32_t type, int32_t alignment);
// Places an existing buffer object in a new slot; its index.
int32_t Buffer_Place(IBuffer* buffer);
IBuffer* Buffer_Get(int32_t index);
void Buffer_Free(int32_t index);
void Buffer_FreeAll();
int32_t Buffer_CountInUse(int32_t* lastIndex, int32_t* capacity);
int32_t Buffer_WriteRaw(int32_t index, const void* bytes, int64_t count);
int32_t Buffer_WriteValue(int32_t index, int type, const RValue* value);

// Vertex buffers the buffer builtins copy from; the graphics area installs the look-up.
struct BufferVertexSource {
  const uint8_t* bytes = nullptr;
  int64_t vertexCount = 0;
  int64_t stride = 0;   // 0 when the vertex buffer has no format
  bool frozen = false;
};
struct BufferVertexServices {
  bool (*find)(int32_t vertexBuffer, BufferVertexSource* out) = nullptr;
};
extern BufferVertexServices g_BufferVertexBuffers;

// Registers the 41 buffer builtins (the five asynchronous ones after buffer_load_partial).
void Buffer_RegisterBuiltins();
