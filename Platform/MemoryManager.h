// Every engine allocation goes through here: size-class pools for small blocks,
// guarded C-heap blocks for the rest, tagged with the caller's file and line.
#pragma once
#include <cstddef>
#include <cstdint>

namespace MemoryManager {
void  Init();                                   // enables the pools
void* Alloc(uint64_t size, const char* file, int line, bool clear);   // size 0 -> null
void  Free(void* p);                            // null ignored
void* ReAlloc(void* p, uint64_t size, const char* file, int line);
void* ReAllocPtr(void** pp, uint64_t size, const char* file, int line);
void* AllocAligned(uint64_t size, uint64_t alignment, const char* file, int line, bool clear);
bool  IsValidBlock(const void* p);
// Serialises reference-count changes of shared strings and the last-error text.
void  Lock();
void  Unlock();
// Called with the failure text when an allocation fails (start-up installs Error_Raise).
using FailureHandler = void (*)(const char* text);
void  SetFailureHandler(FailureHandler handler);
}  // namespace MemoryManager

void MemoryManager_InitMutex();

#define MemAlloc(size)        MemoryManager::Alloc((size), __FILE__, __LINE__, true)
#define MemAllocNoClear(size) MemoryManager::Alloc((size), __FILE__, __LINE__, false)
#define MemReAlloc(p, size)   MemoryManager::ReAlloc((p), (size), __FILE__, __LINE__)
#define MemFree(p)            MemoryManager::Free(p)

// Pool of 16-byte value records (member maps, the collector). The quick list is main-thread only.
struct RValuePoolList {
  void* head = nullptr;
  void* tail = nullptr;
};
void*   RValuePool_Alloc();
void    RValuePool_Release(void* record, RValuePoolList* list);
int64_t RValuePool_GetFreeBytes();
