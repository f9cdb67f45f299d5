// CStream: a growable byte block with one cursor (little-endian items, hexadecimal text
// form), and zlib inflation of a stream's bytes.
#pragma once
#include <cstdint>

// Inflated outside data stop here unless the caller knows a tighter bound.
constexpr int64_t kStreamInflateLimit = int64_t{256} << 20;

class CStream {
 public:
  explicit CStream(int64_t initialCapacity = 0);
  ~CStream();
  CStream(const CStream&) = delete;
  CStream& operator=(const CStream&) = delete;

  int64_t Write(const void* bytes, int64_t n);  // n, or 0 when nothing could be stored
  void WriteInt32(int32_t v);
  void WriteInt64(int64_t v);
  void WriteReal(double v);
  void WriteString(const char* text);
  int64_t Read(void* dst, int64_t n);
  int32_t ReadInt32();
  int64_t ReadInt64();
  double ReadReal();
  // A new zero-terminated block the caller frees (MemoryManager), or null for length 0.
  char* ReadString();
  int64_t Seek(int64_t offset, int origin);
  int32_t Size() const { return static_cast<int32_t>(m_capacity); }
  int64_t Remaining() const { return m_capacity > m_position ? m_capacity - m_position : 0; }
  // 2 upper-case hexadecimal digits per byte written; null when nothing was written.
  char* ConvertToString() const;
  void ConvertFromString(const char* text);
  // Inflates the zlib stream from the cursor into `out`: 0, a zlib error, -1 when `out` cannot
  // take more, or Z_BUF_ERROR when the output would pass `limit` bytes.
  int Inflate(CStream* out, int64_t limit = kStreamInflateLimit);
  // A borrowed view of someone else's bytes.
  void Borrow(const uint8_t* data, int64_t n);

  bool m_borrowed = false;
  int64_t m_capacity = 0;
  int64_t m_position = 0;
  uint8_t* m_data = nullptr;

 private:
  bool Reserve(int64_t need);
};

// Inflates the zlib stream at the source's position (32-bit length first; 0: the whole
// block). A new stream at position 0, or null when the data is no complete zlib stream or
// inflate past the limit.
CStream* ZDecompressStream(CStream* source, int64_t limit = kStreamInflateLimit);
void* CStream_ZAlloc(void* opaque, unsigned items, unsigned size);
void CStream_ZFree(void* opaque, void* block);
