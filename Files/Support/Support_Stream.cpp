// The memory stream and its zlib inflation.
#include "Files/Support/Support_Stream.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "Files/Base/Console.h"
#include "Platform/MemoryManager.h"

// A growable byte buffer with one position shared by reads and writes, plus hex conversion and
// zlib inflation. Its capacity is also its end: reads and end-relative seeks go by it, not by how
// much was written. The memory is either owned, and then allocated and freed through
// MemoryManager, or borrowed, and then never freed or grown. ZDecompressStream ties the parts
// together by wrapping the compressed bytes in a second stream and inflating them into a new one.
CStream::CStream(int64_t initialCapacity) {
  if (initialCapacity > 0) {
    m_data = static_cast<uint8_t*>(MemoryManager::Alloc(uint64_t(initialCapacity), __FILE__, __LINE__, true));
    if (m_data) m_capacity = initialCapacity;
  }
}

CStream::~CStream() {
  if (!m_borrowed) MemoryManager::Free(m_data);
  m_data = nullptr;
  m_capacity = 0;
}

// The caller keeps ownership, so the memory must stay valid for as long as this stream uses it.
void CStream::Borrow(const uint8_t* data, int64_t n) {
  if (!m_borrowed) MemoryManager::Free(m_data);
  m_borrowed = true;
  m_data = const_cast<uint8_t*>(data);
  m_capacity = n;
  m_position = 0;
}

bool CStream::Reserve(int64_t need) {
  // Subtracting instead of adding keeps a huge need from overflowing the comparison.
  if (m_position >= 0 && need <= m_capacity - m_position) return true;
  if (m_borrowed || m_position < 0) return false;
  // At least doubles, to keep repeated small writes cheap. With capacity 16, position 14 and need
  // 4, it grows to 32 rather than 18.
  int64_t n = std::max(m_capacity * 2, m_position + need);
  auto* p = static_cast<uint8_t*>(MemoryManager::ReAlloc(m_data, uint64_t(n), __FILE__, __LINE__));
  if (p == nullptr) return false;
  // New bytes are zeroed because capacity counts as readable content, and a seek past the end may
  // leave a gap before the next write.
  std::memset(p + m_capacity, 0, size_t(n - m_capacity));
  m_data = p;
  m_capacity = n;
  return true;
}

int64_t CStream::Write(const void* bytes, int64_t n) {
  // All or nothing: if the space cannot be had, no byte is written and the position stays.
  if (n <= 0 || bytes == nullptr || !Reserve(n)) return 0;
  std::memcpy(m_data + m_position, bytes, size_t(n));
  m_position += n;
  return n;
}

void CStream::WriteInt32(int32_t v) { Write(&v, 4); }
void CStream::WriteInt64(int64_t v) { Write(&v, 8); }
void CStream::WriteReal(double v) { Write(&v, 8); }

void CStream::WriteString(const char* text) {
  // Null is stored like an empty text, as a length of 0 alone; ReadString returns null for both.
  int32_t n = text ? static_cast<int32_t>(std::strlen(text)) : 0;
  WriteInt32(n);
  Write(text, n);
}

int64_t CStream::Read(void* dst, int64_t n) {
  if (dst == nullptr || m_position < 0) return 0;
  n = std::min(n, m_capacity - m_position);
  if (n <= 0) return 0;
  std::memcpy(dst, m_data + m_position, size_t(n));
  m_position += n;
  return n;
}

// An item cut short by the end reads its missing bytes as 0.
int32_t CStream::ReadInt32() {
  int32_t v = 0;
  Read(&v, 4);
  return v;
}
int64_t CStream::ReadInt64() {
  int64_t v = 0;
  Read(&v, 8);
  return v;
}
double CStream::ReadReal() {
  double v = 0;
  Read(&v, 8);
  return v;
}

char* CStream::ReadString() {
  int32_t n = ReadInt32();
  if (n <= 0) return nullptr;
  // The stored length is cut to what is left before it sizes the allocation, so a damaged length
  // cannot ask for more than the stream holds.
  int64_t take = std::min<int64_t>(n, Remaining());
  auto* text = static_cast<char*>(MemoryManager::Alloc(uint64_t(take) + 1, __FILE__, __LINE__, true));
  if (text == nullptr) return nullptr;
  Read(text, take);
  return text;
}

// Origin 0 is the start, 1 the current position, 2 the end. The result is not clamped: Read and
// Reserve handle a position outside the data themselves.
int64_t CStream::Seek(int64_t offset, int origin) {
  if (origin == 0)
    m_position = offset;
  else if (origin == 1)
    m_position += offset;
  else if (origin == 2)
    m_position = m_capacity + offset;
  return m_position;
}

char* CStream::ConvertToString() const {
  if (m_position <= 0) return nullptr;
  static const char kDigits[] = "0123456789ABCDEF";
  // Converts the bytes before the position, not the whole buffer; the position may lie past the
  // end, hence the minimum.
  int64_t n = std::min(m_position, m_capacity);
  auto* text = static_cast<char*>(MemoryManager::Alloc(uint64_t(n) * 2 + 1, __FILE__, __LINE__, false));
  if (text == nullptr) return nullptr;
  for (int64_t i = 0; i < n; ++i) {
    text[2 * i] = kDigits[m_data[i] >> 4];
    text[2 * i + 1] = kDigits[m_data[i] & 15];
  }
  text[2 * n] = 0;
  return text;
}

namespace {
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}
}  // namespace

void CStream::ConvertFromString(const char* text) {
  if (text == nullptr || text[0] == 0) return;
  size_t pairs = 0;
  // Counts whole digit pairs up to the first other character or lone digit: "3fA" yields one byte,
  // 0x3F. Testing for the terminator first keeps the scan inside the text.
  while (text[2 * pairs] && text[2 * pairs + 1] && HexValue(text[2 * pairs]) >= 0 && HexValue(text[2 * pairs + 1]) >= 0)
    ++pairs;
  if (!m_borrowed) MemoryManager::Free(m_data);
  m_borrowed = false;
  m_data = pairs ? static_cast<uint8_t*>(MemoryManager::Alloc(pairs, __FILE__, __LINE__, false)) : nullptr;
  m_capacity = m_data ? int64_t(pairs) : 0;
  m_position = 0;
  for (int64_t i = 0; i < m_capacity; ++i)
    m_data[i] = static_cast<uint8_t>(HexValue(text[2 * i]) << 4 | HexValue(text[2 * i + 1]));
}

void* CStream_ZAlloc(void*, unsigned items, unsigned size) {
  // Widened before multiplying, so the product cannot wrap at 32 bits.
  return MemoryManager::Alloc(uint64_t(items) * size, __FILE__, __LINE__, true);
}
void CStream_ZFree(void*, void* block) { MemoryManager::Free(block); }

int CStream::Inflate(CStream* out, int64_t limit) {
  z_stream z{};
  z.zalloc = [](voidpf o, uInt i, uInt s) { return CStream_ZAlloc(o, i, s); };
  z.zfree = [](voidpf o, voidpf b) { CStream_ZFree(o, b); };
  int rc = inflateInit(&z);
  if (rc != Z_OK) return rc;
  constexpr int64_t kChunk = 16384;
  uint8_t input[kChunk], output[kChunk];
  // Stays an error unless the end marker is reached, so truncated data fails even if all of it
  // inflated cleanly.
  int result = Z_DATA_ERROR;
  for (;;) {
    int64_t n = Read(input, kChunk);
    if (n <= 0) break;  // ran out before the end of the data
    z.next_in = input;
    z.avail_in = static_cast<uInt>(n);
    do {
      z.next_out = output;
      z.avail_out = kChunk;
      rc = inflate(&z, Z_NO_FLUSH);
      if (rc == Z_NEED_DICT) rc = Z_DATA_ERROR;
      if (rc == Z_DATA_ERROR || rc == Z_MEM_ERROR || rc == Z_STREAM_ERROR) {
        inflateEnd(&z);
        return rc == Z_STREAM_ERROR ? Z_DATA_ERROR : rc;
      }
      int64_t produced = kChunk - z.avail_out;
      // Checked before writing, so out never receives bytes past the limit. With a limit of 20000,
      // the first 16384 are written and a second full chunk is refused.
      if (int64_t(z.total_out) > limit) {
        inflateEnd(&z);
        return Z_BUF_ERROR;
      }
      if (produced > 0 && out->Write(output, produced) != produced) {
        inflateEnd(&z);
        return -1;
      }
    } while (z.avail_out == 0 && rc != Z_STREAM_END);
    if (rc == Z_STREAM_END) {
      result = Z_OK;
      break;
    }
  }
  inflateEnd(&z);
  return result;
}

CStream* ZDecompressStream(CStream* source, int64_t limit) {
  auto* out = new CStream(0);
  uint32_t length = 0;
  // A length of 0, or a source already at its end, selects the other form: the whole source is
  // compressed data, whatever the position.
  if (source->m_position >= 0 && source->m_position < source->m_capacity) source->Read(&length, 4);
  CStream input(0);
  if (length > 0) {
    // The compressed bytes lie after the length; never past the source's end.
    int64_t n = std::min<int64_t>(length, source->Remaining());
    // Borrowed to avoid a copy. In a 100-byte source read from 0, a length of 40 covers bytes 4 to
    // 43 and leaves the source at 44; a length of 500 is cut to 96.
    input.Borrow(source->m_data + source->m_position, n);
    source->m_position += n;
  } else {
    input.Write(source->m_data, source->m_capacity);
    // Write left the position at the end, where Inflate would find nothing to read.
    input.m_position = 0;
    source->m_position = source->m_capacity;
  }
  DebugConsoleOutput("ZDecompressStream %d\n", int(length));
  if (const int rc = input.Inflate(out, limit); rc != 0) {
    if (rc == Z_BUF_ERROR)
      DebugConsoleOutput("ZDecompressStream: the data inflate past %lld bytes\n", static_cast<long long>(limit));
    // Any partial output is dropped, so the caller gets either the complete data, which it must
    // delete, or null.
    delete out;
    return nullptr;
  }
  DebugConsoleOutput("Done ZDecompressStream\n");
  // Rewound so that the caller reads from the first inflated byte.
  out->m_position = 0;
  return out;
}
