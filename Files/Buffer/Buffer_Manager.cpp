// The buffer table and the engine routines over it.
#include "Files/Buffer/Buffer_Manager.h"

#include <mutex>

#include "Files/Base/Error.h"
#include "Platform/MemoryManager.h"
#include "Platform/Mutex.h"

// Hands out integer indices for heap-allocated buffers through one growable pointer array. A null
// slot is free, a placeholder slot is reserved, and any other slot owns its buffer until
// Buffer_Free deletes it. Creation reserves a slot and then stores the finished object there, and
// the write helpers resolve an index through Buffer_Get before they touch the buffer.
BufferVertexServices g_BufferVertexBuffers;

namespace {

IBuffer** s_table = nullptr;
int32_t s_capacity = 0;
// Marks a slot being filled: occupied, but no buffer yet.
IBuffer* const kPlaceholder = reinterpret_cast<IBuffer*>(uintptr_t(1));

// Allocated once and not deleted, so the lock stays valid while other statics are being destroyed.
Mutex& AllocLock() {
  static Mutex* m = new Mutex("Buffer_Alloc");
  return *m;
}

}  // namespace

int32_t Buffer_AllocSlot() {
  std::lock_guard<Mutex> lock(AllocLock());
  for (int32_t i = 0; i < s_capacity; ++i)
    if (s_table[i] == nullptr) {
      s_table[i] = kPlaceholder;
      return i;
    }
  int32_t old = s_capacity;
  int32_t grown = old == 0 ? 32 : old * 2;
  MemoryManager::ReAllocPtr(reinterpret_cast<void**>(&s_table), uint64_t(grown) * sizeof(IBuffer*), __FILE__, __LINE__);
  // The added entries must be null to count as free. With 32 slots full, the table grows to 64 and
  // index 32, the first new one, is returned.
  for (int32_t i = old; i < grown; ++i) s_table[i] = nullptr;
  s_capacity = grown;
  s_table[old] = kPlaceholder;
  return old;
}

int32_t Buffer_Place(IBuffer* buffer) {
  int32_t i = Buffer_AllocSlot();
  s_table[i] = buffer;
  return i;
}

int32_t Buffer_Create(int64_t size, int32_t type, int32_t alignment) {
  if (type < BUFFER_FIXED || type > BUFFER_VBUFFER) {
    Error_Raise("Unknown buffer type, should be one of buffer_fixed, buffer_grow, buffer_wrap, buffer_fast, buffer_vbuffer");
    return -1;
  }
  int32_t i = Buffer_AllocSlot();
  s_table[i] = type == BUFFER_FAST ? static_cast<IBuffer*>(new Buffer_Fast(size, type, alignment))
                                   : new Buffer_Standard(size, type, alignment);
  return i;
}

int32_t Buffer_CreateFromMemory(uint8_t* block, int64_t size, bool owns, int32_t type, int32_t alignment) {
  IBuffer* b;
  if (type == BUFFER_FAST) {
    b = new Buffer_Fast(size, type, alignment);
    b->WriteBlock(BUFFER_U8, block, size);
  } else {
    b = new Buffer_Standard(block, size, type, alignment, owns);
  }
  b->m_usedSize = size;
  return Buffer_Place(b);
}

IBuffer* Buffer_Get(int32_t index) {
  // A reserved slot reads as missing, so callers do not dereference the placeholder.
  if (index < 0 || index >= s_capacity || s_table[index] == kPlaceholder) return nullptr;
  return s_table[index];
}

void Buffer_Free(int32_t index) {
  if (index < 0 || index >= s_capacity) return;
  IBuffer* b = s_table[index];
  // The slot is emptied before the delete, so the index no longer resolves while the destructor
  // runs.
  s_table[index] = nullptr;
  if (b != kPlaceholder) delete b;
}

void Buffer_FreeAll() {
  for (int32_t i = 0; i < s_capacity; ++i) Buffer_Free(i);
}

int32_t Buffer_CountInUse(int32_t* lastIndex, int32_t* capacity) {
  int32_t n = 0, last = -1;
  // Reserved slots count as in use too; with none in use, the last index is -1.
  for (int32_t i = 0; i < s_capacity; ++i)
    if (s_table[i]) {
      ++n;
      last = i;
    }
  if (lastIndex) *lastIndex = last;
  if (capacity) *capacity = s_capacity;
  return n;
}

int32_t Buffer_WriteRaw(int32_t index, const void* bytes, int64_t count) {
  IBuffer* b = Buffer_Get(index);
  if (b == nullptr) {
    Error_Raise("Illegal Buffer Index %d", index);
    return -1;
  }
  return b->WriteBlock(BUFFER_U8, bytes, count);
}

int32_t Buffer_WriteValue(int32_t index, int type, const RValue* value) {
  IBuffer* b = Buffer_Get(index);
  if (b == nullptr) {
    Error_Raise("Illegal Buffer Index %d", index);
    return -1;
  }
  return b->Write(type, value);
}
