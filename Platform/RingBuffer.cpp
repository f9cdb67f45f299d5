// The byte ring between a capture thread and its reader.
#include "Platform/RingBuffer.h"

#include <cstring>
#include <mutex>

#include "Platform/MemoryManager.h"

// Passes bytes through a fixed block in arrival order; m_read and m_write are wrapping positions
// that are equal when the ring is empty. Write moves only m_write and Read only m_read, after the
// copy and under m_lock. A size of 0 becomes 1, which keeps the modulo defined and makes a ring
// that holds nothing.
RingBuffer::RingBuffer(uint32_t size) : m_size(size < 1 ? 1 : size) {
  m_data = static_cast<uint8_t*>(MemoryManager::Alloc(m_size, "RingBuffer", 10, true));
}

RingBuffer::~RingBuffer() { MemoryManager::Free(m_data); }

uint32_t RingBuffer::Available() {
  std::lock_guard<Mutex> g(m_lock);
  // Adding m_size first keeps the unsigned difference from going below zero: size 8, write 2, read
  // 6 gives 4.
  return (m_size + m_write - m_read) % m_size;
}

uint32_t RingBuffer::Free() {
  std::lock_guard<Mutex> g(m_lock);
  return (m_size + m_read - m_write - 1) % m_size;
}

uint32_t RingBuffer::Read(void* destination, uint32_t n) {
  std::lock_guard<Mutex> g(m_lock);
  const uint32_t waiting = (m_size + m_write - m_read) % m_size;
  if (n > waiting) n = waiting;
  if (n == 0) return 0;
  uint8_t* out = static_cast<uint8_t*>(destination);
  const uint32_t first = n < m_size - m_read ? n : m_size - m_read;
  std::memcpy(out, m_data + m_read, first);
  std::memcpy(out + first, m_data, n - first);
  m_read = (m_read + n) % m_size;
  return n;
}

uint32_t RingBuffer::Write(const void* source, uint32_t n) {
  std::lock_guard<Mutex> g(m_lock);
  const uint32_t space = (m_size + m_read - m_write - 1) % m_size;
  if (n > space) n = space;
  if (n == 0) return 0;
  const uint8_t* in = static_cast<const uint8_t*>(source);
  // With m_write at 6 of 8 and n = 5, two bytes fill the end and three go to the start.
  const uint32_t first = n < m_size - m_write ? n : m_size - m_write;
  std::memcpy(m_data + m_write, in, first);
  std::memcpy(m_data, in + first, n - first);
  m_write = (m_write + n) % m_size;
  return n;
}
