// Interim memory manager: every block is a guarded C-heap block.
#include "Platform/MemoryManager.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

namespace {
const uint32_t kGuard0 = 0xDEADC0DEu, kGuard1 = 0xBAADB00Bu;
std::recursive_mutex& StringLock() {
  static std::recursive_mutex* m = new std::recursive_mutex();
  return *m;
}
MemoryManager::FailureHandler g_Failure = nullptr;

bool HeaderOf(void* p, unsigned char** header) {
  unsigned char* b = static_cast<unsigned char*>(p);
  uint32_t g0, g1;
  std::memcpy(&g0, b - 20, 4);
  std::memcpy(&g1, b - 16, 4);
  if (g0 == kGuard0 && g1 == kGuard1) { *header = b - 32; return true; }
  return false;
}
}  // namespace

namespace MemoryManager {
void Init() {}
void* Alloc(uint64_t size, const char*, int, bool clear) {
  if (size == 0) return nullptr;
  unsigned char* h = static_cast<unsigned char*>(std::malloc(size + 32));
  if (!h) { if (g_Failure) g_Failure("Memory allocation failed"); return nullptr; }
  std::memset(h, 0, 32);
  std::memcpy(h, &size, 8);
  std::memcpy(h + 12, &kGuard0, 4);
  std::memcpy(h + 16, &kGuard1, 4);
  if (clear) std::memset(h + 32, 0, size);
  return h + 32;
}
void Free(void* p) {
  if (!p) return;
  unsigned char* h;
  if (HeaderOf(p, &h)) std::free(h); else std::free(p);
}
void* ReAlloc(void* p, uint64_t size, const char* file, int line) {
  if (!p) return Alloc(size, file, line, true);
  unsigned char* h;
  if (!HeaderOf(p, &h)) return nullptr;
  uint64_t old; std::memcpy(&old, h, 8);
  if (size == old) return p;
  if (size == 0) { Free(p); return nullptr; }
  void* n = Alloc(size, file, line, true);
  if (!n) return nullptr;
  std::memcpy(n, p, size < old ? size : old);
  Free(p);
  return n;
}
void* ReAllocPtr(void** pp, uint64_t size, const char* file, int line) { return *pp = ReAlloc(*pp, size, file, line); }
void* AllocAligned(uint64_t size, uint64_t alignment, const char* file, int line, bool clear) {
  if (size == 0) return nullptr;
  return Alloc(size < alignment ? alignment : size, file, line, clear);  // interim: heap alignment only
}
bool IsValidBlock(const void* p) { unsigned char* h; return p && HeaderOf(const_cast<void*>(p), &h); }
void Lock() { StringLock().lock(); }
void Unlock() { StringLock().unlock(); }
void SetFailureHandler(FailureHandler handler) { g_Failure = handler; }
}  // namespace MemoryManager

void MemoryManager_InitMutex() {}
void* RValuePool_Alloc() { return MemoryManager::Alloc(16, __FILE__, __LINE__, false); }
void RValuePool_Release(void* record, RValuePoolList*) { MemoryManager::Free(record); }
int64_t RValuePool_GetFreeBytes() { return 0; }
