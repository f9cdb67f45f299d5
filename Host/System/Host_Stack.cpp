// Native stack headroom of the calling thread (pthread attributes, cached per thread).
#include "Host/System/Host_Stack.h"

#include <pthread.h>

#include <cstdint>

// Measures the stack left to the calling thread and runs functions on a thread with a chosen stack
// size. The lowest address is looked up once per thread; if that fails, SIZE_MAX is returned from
// then on. The stack grows downwards, so the room left is the current frame minus that address.
size_t Host_StackRemaining() {
  thread_local uintptr_t low = 0;
  thread_local bool known = false;
  if (!known) {
    known = true;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      void* addr = nullptr;
      size_t size = 0;
      if (pthread_attr_getstack(&attr, &addr, &size) == 0) low = reinterpret_cast<uintptr_t>(addr);
      pthread_attr_destroy(&attr);
    }
  }
  uintptr_t here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  if (!low || here <= low) return SIZE_MAX;
  return here - low;
}

namespace {
struct StackCall {
  void (*fn)(void*);
  void* ctx;
};
void* RunStackCall(void* p) {
  auto* c = static_cast<StackCall*>(p);
  c->fn(c->ctx);
  return nullptr;
}
}  // namespace

bool Host_RunWithStack(size_t bytes, void (*fn)(void* ctx), void* ctx) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_attr_setstacksize(&attr, bytes);
  StackCall call{fn, ctx};
  pthread_t t;
  bool ok = pthread_create(&t, &attr, RunStackCall, &call) == 0;
  pthread_attr_destroy(&attr);
  // call lives in this frame, so the thread must finish before the function returns.
  if (ok) pthread_join(t, nullptr);
  return ok;
}
