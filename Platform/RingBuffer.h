// A byte ring between one writer thread and one reader thread. One byte always stays
// free, so a ring of n bytes holds n - 1; a write takes at most the free space and drops
// the rest (the newest bytes). Every operation takes the ring's lock.
#pragma once
#include <cstdint>

#include "Platform/Mutex.h"

class RingBuffer {
 public:
  explicit RingBuffer(uint32_t size);
  ~RingBuffer();
  RingBuffer(const RingBuffer&) = delete;
  RingBuffer& operator=(const RingBuffer&) = delete;

  uint32_t Available();  // bytes waiting
  uint32_t Free();       // bytes a write can take now
  uint32_t Read(void* destination, uint32_t n);     // min(n, waiting) bytes; the count
  uint32_t Write(const void* source, uint32_t n);   // min(n, free) bytes; the count
  uint32_t Size() const { return m_size; }

 private:
  Mutex m_lock{"KvRingBufferMutex"};
  uint8_t* m_data;
  uint32_t m_size;
  uint32_t m_read = 0;
  uint32_t m_write = 0;
};
