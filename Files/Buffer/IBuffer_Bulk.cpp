// Buffer bulk operations: resize, copies between blocks and buffers, fill, digests and
// CRC, Base64, zlib compression, whole-file save and load, surfaces.
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "Files/Base/CRC32.h"
#include "Files/Base/Console.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/RefString.h"
#include "Files/Support/Support_Base64.h"
#include "Files/Support/Support_Hash.h"
#include "Platform/MemoryManager.h"

namespace {
// The remainder is brought into [0, m) for negative offsets too: Mod(-3, 10) is 7, where % alone
// gives -3. A length of 0 or less gives 0 instead of dividing by zero.
int64_t Mod(int64_t a, int64_t m) {
  if (m <= 0) return 0;
  int64_t r = a % m;
  return r < 0 ? r + m : r;
}
}  // namespace

// The result is the used size, not a status: a refused size or a failed allocation returns before
// any field changes, so callers must look at m_size to see whether the buffer grew.
int64_t IBuffer::Resize(int64_t newSize) {
  if (newSize < 0 || newSize > kBufferMaxSize) return m_usedSize;
  int64_t allocSize = newSize + m_alignment;
  auto* block = static_cast<uint8_t*>(MemoryManager::Alloc(uint64_t(allocSize), __FILE__, __LINE__, true));
  if (block == nullptr) return m_usedSize;
  uintptr_t p = reinterpret_cast<uintptr_t>(block);
  // The block has m_alignment spare bytes, so the data can start at its first aligned address.
  // With alignment 16 and a block address ending in 4, the data start 12 bytes in.
  uint8_t* data = block + ((m_alignment - p % m_alignment) % m_alignment);
  if (m_data) std::memcpy(data, m_data, size_t(std::min(m_size, newSize)));
  // The old block is freed only after its bytes are copied, and only if this buffer owns it. It is
  // m_alloc that goes back to the memory manager, since m_data may lie some bytes into the block.
  if (m_ownsData) MemoryManager::Free(m_alloc);
  m_ownsData = true;
  m_alloc = block;
  m_allocSize = allocSize;
  m_data = data;
  m_size = newSize;
  // The inline limit is derived from m_size, so it has to be set again after the size changes.
  SetInlineEnd();
  // A position equal to the new size is reset as well: shrinking to 8 bytes with the position at 8
  // moves it to 0.
  if (m_position >= newSize) {
    m_position = 0;
    m_wrapOffset = 0;
  }
  m_usedSize = std::min(std::max(m_usedSize, m_position), newSize);
  return m_usedSize;
}

// Returns the offset after the last byte written, or -1 when nothing can be placed. Only raw
// blocks are touched here; the used size is the business of Buffer_CopyMemory.
int64_t Buffer_CopyMemoryWrapped(uint8_t* dst, int64_t dstLength, const uint8_t* src, int64_t srcLength,
                                 int64_t srcOffset, int64_t count, int64_t dstOffset, bool dstWraps, bool srcWraps) {
  if (dst == nullptr || src == nullptr || srcLength < 1 || dstLength < 1) return -1;
  int64_t n = count < 0 ? srcLength : count;
  bool srcWrapping = false;
  if (srcWraps) {
    // A wrapping source keeps its full count, so a count above srcLength reads the source round
    // more than once.
    srcOffset = Mod(srcOffset, srcLength);
    srcWrapping = srcOffset + n > srcLength;
  } else {
    // Without wrapping, an offset past the end falls on the last byte: offset 25 in 10 bytes
    // becomes 9, and the count is cut to 1.
    srcOffset = std::clamp<int64_t>(srcOffset, 0, srcLength - 1);
    n = std::min(n, srcLength - srcOffset);
  }
  int64_t d = std::max<int64_t>(dstOffset, 0);
  bool dstWrapping = false;
  if (dstWraps) {
    d = Mod(dstOffset, dstLength);
    dstWrapping = d + n > dstLength;
  } else {
    if (d >= dstLength) return -1;
    n = std::min(n, dstLength - d);
  }
  if (n <= 0) return d;
  // When neither side crosses its end one move is enough. The end offset is not wrapped here, so
  // it can equal dstLength.
  if (!srcWrapping && !dstWrapping) {
    std::memmove(dst + d, src + srcOffset, size_t(n));
    return d + n;
  }
  for (int64_t left = n; left > 0;) {
    // Each piece stops at the nearest end of either block. With dstLength 10, d 8 and 5 bytes to
    // go from a long source, the pieces are 2 and 3 bytes and the result is 3.
    int64_t piece = std::min({left, dstLength - d, srcLength - srcOffset});
    std::memmove(dst + d, src + srcOffset, size_t(piece));
    left -= piece;
    d = (d + piece) % dstLength;
    srcOffset = (srcOffset + piece) % srcLength;
  }
  return d;
}

int64_t Buffer_CopyMemory(IBuffer* buffer, const uint8_t* src, int64_t srcLength, int64_t srcOffset, int64_t count,
                          int64_t dstOffset, bool allowGrow, bool dstWraps, bool srcWraps) {
  if (buffer == nullptr || src == nullptr || srcLength < 1) return -1;
  int64_t n = count < 0 ? srcLength : count;
  // The count is cut to what the source can supply before the growth below is worked out, so the
  // buffer does not grow for bytes that will not come.
  if (!srcWraps) n = std::min(n, srcLength - std::clamp<int64_t>(srcOffset, 0, srcLength - 1));
  int64_t d = std::max<int64_t>(dstOffset, 0);
  // allowGrow has an effect on grow buffers only; for the other types the copy is cut or wrapped
  // to the present size.
  if (allowGrow && buffer->m_type == BUFFER_GROW && d + n > buffer->m_size) {
    if (d + n > kBufferMaxSize) return -1;
    buffer->Resize(d + n);
  }
  if (buffer->m_size < 1) return -1;
  int64_t start = dstWraps ? Mod(dstOffset, buffer->m_size) : d;
  int64_t end =
      Buffer_CopyMemoryWrapped(buffer->m_data, buffer->m_size, src, srcLength, srcOffset, n, start, dstWraps, srcWraps);
  if (end < 0) return -1;
  // Used size: the furthest byte the copy reached.
  int64_t copied = std::min(n, dstWraps ? n : buffer->m_size - start);
  // A copy that crosses the end of a wrapping buffer has reached its last byte: size 10, start 8
  // and 5 bytes give 13, which counts as 10.
  int64_t reach = dstWraps && start + copied > buffer->m_size ? buffer->m_size : start + copied;
  buffer->m_usedSize = std::min(std::max(buffer->m_usedSize, reach), buffer->m_size);
  return end;
}

void IBuffer::Copy(int64_t srcOffset, int64_t size, IBuffer* dst, int64_t dstOffset) {
  // The used size only decides whether there is anything to copy. The copy itself is bounded by
  // m_size, and a negative size goes on as the whole source length.
  int64_t avail = m_usedSize - std::min(std::max<int64_t>(srcOffset, 0), m_usedSize);
  if (std::min(size < 0 ? avail : size, avail) == 0 || dst == nullptr) return;
  Buffer_CopyMemory(dst, m_data, m_size, srcOffset, size, dstOffset, true, dst->m_type == BUFFER_WRAP,
                    m_type == BUFFER_WRAP);
}

// With 10 used bytes, offset 12 and size -1 become offset 9 and size 1. False means an empty
// range, and callers must not use the offset then.
bool IBuffer::UsedRange(int64_t* offset, int64_t* size) const {
  if (m_usedSize <= 0) {
    *size = 0;
    return false;
  }
  *offset = std::clamp<int64_t>(*offset, 0, m_usedSize - 1);
  if (*size < 0) *size = m_usedSize;
  *size = std::min(*size, m_usedSize - *offset);
  return *size > 0;
}

// The value is encoded once, then the loop alternates between writing it at `point` and passing
// over the gap up to the next point. With a u16, stride 4 and size 10 from offset 0, values land
// at 0, 4 and 8.
void IBuffer::Fill(int64_t offset, int64_t size, int type, const RValue* value, int64_t stride, bool zeroGaps) {
  if (m_size <= 0 || type < 1 || type > 13) return;
  std::string bytes;
  if (!Buffer_EncodeValue(type, value, &bytes, true)) return;
  int64_t n = static_cast<int64_t>(bytes.size());
  if (size < 0) size = m_size;
  if (m_type == BUFFER_WRAP) {
    // A wrap buffer does not have its size cut, so a large fill can go round and overwrite its own
    // start.
    offset = Mod(offset, m_size);
  } else {
    if (offset < 0 || offset >= m_size) return;
    size = std::min(size, m_size - offset);
  }
  // A stride shorter than the value keeps only the value's first bytes, so neighbours do not
  // overlap.
  if (stride > 0) n = std::min(n, stride);
  const int64_t end = offset + size;
  // Rounds up to a multiple of the alignment: with alignment 4, 5 becomes 8 and 8 stays 8.
  auto nextMultiple = [&](int64_t at) { return (at + m_alignment - 1) / m_alignment * m_alignment; };
  int64_t cursor = offset, point = stride > 0 ? offset : nextMultiple(offset);
  while (cursor < end) {
    // Only whole values are written. An empty encoding fails this test too and falls through to
    // the gap code, which runs to the end and so ends the loop.
    if (cursor == point && n > 0 && (cursor - offset) + n <= size) {
      for (int64_t i = 0; i < n; ++i) m_data[(cursor + i) % m_size] = static_cast<uint8_t>(bytes[size_t(i)]);
      cursor += n;
      // The cursor keeps counting past m_size on a wrap buffer, hence the modulo on each store and
      // the minimum here.
      RaiseUsed(std::min(cursor, m_size));
      point = stride > 0 ? point + stride : nextMultiple(cursor);
      continue;
    }
    // The gap up to the next value, or to the end when no whole value fits after it.
    int64_t gapEnd = point > cursor && point + n <= end ? point : end;
    // Gap bytes keep their old contents unless zeroGaps is set, yet they count as used either way.
    if (zeroGaps)
      for (int64_t at = cursor; at < gapEnd; ++at) m_data[at % m_size] = 0;
    cursor = gapEnd;
    RaiseUsed(std::min(cursor, m_size));
  }
}

// Works over m_size, not the used size, so the digests cover bytes that were never written. False
// leaves *out alone, and the digest methods then leave their result value unchanged.
bool IBuffer::GatherWhole(int64_t offset, int64_t size, std::vector<uint8_t>* out) const {
  if (m_size <= 0) return false;
  if (size < 0) size = m_size;
  out->clear();
  if (m_type == BUFFER_WRAP) {
    offset = Mod(offset, m_size);
    out->reserve(size_t(std::min<int64_t>(size, int64_t(1) << 30)));
    // The first piece runs from the offset to the end and later ones start at 0: size 8, offset 6
    // and 5 bytes give pieces of 2 and 3. A size above m_size repeats bytes.
    for (int64_t left = size; left > 0;) {
      int64_t piece = std::min(left, m_size - offset);
      out->insert(out->end(), m_data + offset, m_data + offset + piece);
      left -= piece;
      offset = 0;
    }
  } else {
    offset = std::clamp<int64_t>(offset, 0, m_size - 1);
    size = std::min(size, m_size - offset);
    out->assign(m_data + offset, m_data + offset + size);
  }
  return true;
}

void IBuffer::GetMD5(RValue* out, int64_t offset, int64_t size) {
  std::vector<uint8_t> bytes;
  if (GatherWhole(offset, size, &bytes)) RValue_SetString(out, Md5_Hex(bytes.data(), bytes.size()).c_str());
}

void IBuffer::GetSHA1(RValue* out, int64_t offset, int64_t size) {
  std::vector<uint8_t> bytes;
  if (GatherWhole(offset, size, &bytes)) RValue_SetString(out, Sha1_Hex(bytes.data(), bytes.size()).c_str());
}

void IBuffer::GetCRC32(RValue* out, int64_t offset, int64_t size) {
  std::vector<uint8_t> bytes;
  // The table has to be set up before CRC32_Bytes runs.
  CRC32_InitTable();
  if (GatherWhole(offset, size, &bytes)) RValue_SetReal(out, CRC32_Bytes(bytes.data(), bytes.size()));
}

void IBuffer::EncodeBase64(RValue* out, int64_t offset, int64_t size) {
  if (!UsedRange(&offset, &size)) {
    RValue_SetString(out, "");
    return;
  }
  RValue_SetString(out, Base64EncodeString(m_data + offset, size_t(size)).c_str());
}

// True means that the text decoded to at least one byte; the result of the copy is not passed on.
// A negative size takes all the decoded bytes.
bool IBuffer::DecodeBase64(const char* text, int64_t bufferOffset, int64_t size) {
  if (text == nullptr) return false;
  int length = Base64DecodedLength(text);
  if (length <= 0) return false;
  std::vector<uint8_t> block(size_t(length) + 1);
  size_t got = Base64Decode(text, block.size(), block.data(), false);
  if (got == 0) return false;
  Buffer_CopyMemory(this, block.data(), int64_t(got), 0, size, bufferOffset, true, m_type == BUFFER_WRAP, false);
  return true;
}

uint8_t* IBuffer::Compress(int64_t offset, int64_t size, int64_t* outLength) {
  *outLength = 0;
  if (!UsedRange(&offset, &size)) return nullptr;
  // Room for data that do not shrink: 1% and 12 bytes on top, so 1000 bytes get 1022.
  uLongf capacity = uLongf(size / 100 + size + 12);
  auto* block = static_cast<uint8_t*>(MemoryManager::Alloc(capacity, __FILE__, __LINE__, false));
  if (block == nullptr) return nullptr;
  // compress2 takes capacity as the room available and replaces it with the compressed length,
  // which the result length and the final ReAlloc use.
  if (compress2(block, &capacity, m_data + offset, uLong(size), Z_DEFAULT_COMPRESSION) != Z_OK) {
    MemoryManager::Free(block);
    return nullptr;
  }
  *outLength = int64_t(capacity);
  return static_cast<uint8_t*>(MemoryManager::ReAlloc(block, capacity, __FILE__, __LINE__));
}

// Inflates the used bytes from the start of the buffer, whatever the position. The caller owns the
// returned block, which may be longer than *outLength.
uint8_t* IBuffer::Decompress(int64_t* outLength, int64_t limit) {
  *outLength = 0;
  if (m_data == nullptr || m_usedSize <= 0) return nullptr;
  limit = std::clamp<int64_t>(limit, 1, kBufferMaxSize);
  z_stream z{};
  int rc = inflateInit(&z);
  if (rc != Z_OK) {
    DebugConsoleOutput("inflateInit failed with error:%d\n", rc);
    return nullptr;
  }
  // The block doubles up to the limit: data that would pass it are refused, not followed.
  int64_t capacity = std::min(std::max<int64_t>(2 * m_usedSize, 8192), limit);
  auto* block = static_cast<uint8_t*>(MemoryManager::Alloc(uint64_t(capacity), __FILE__, __LINE__, false));
  z.next_in = m_data;
  z.avail_in = uInt(m_usedSize);
  // Captures by reference, so it reports the latest rc and frees the block as it stands after any
  // reallocation.
  auto fail = [&](const char* why) {
    DebugConsoleOutput("inflate failed with error:%d %s\n", rc, why);
    inflateEnd(&z);
    MemoryManager::Free(block);
    return nullptr;
  };
  for (;;) {
    // The output pointer is worked out anew each round, because growing the block may have moved
    // it.
    z.next_out = block + z.total_out;
    z.avail_out = uInt(capacity - int64_t(z.total_out));
    rc = inflate(&z, Z_NO_FLUSH);
    if (rc == Z_STREAM_END) break;
    // Room left in the output with no input remaining means that the stream was cut short.
    if (rc != Z_OK || (z.avail_out != 0 && z.avail_in == 0)) {
      if (rc == Z_OK) rc = Z_BUF_ERROR;  // the stream stopped before its end
      return fail(z.msg ? z.msg : "");
    }
    if (z.avail_out == 0) {
      if (capacity >= limit) {
        rc = Z_MEM_ERROR;
        char why[96];
        std::snprintf(why, sizeof why, "the data inflate past %lld bytes", static_cast<long long>(limit));
        return fail(why);
      }
      capacity = std::min(capacity * 2, limit);
      block = static_cast<uint8_t*>(MemoryManager::ReAlloc(block, uint64_t(capacity), __FILE__, __LINE__));
    }
  }
  *outLength = int64_t(z.total_out);
  inflateEnd(&z);
  return block;
}

bool IBuffer::Save(const char* name, int64_t offset, int64_t size) {
  if (name == nullptr || g_BufferFiles.writeSaveFile == nullptr) return false;
  // An empty buffer still writes a file, one of zero length.
  bool any = UsedRange(&offset, &size);
  return g_BufferFiles.writeSaveFile(name, any ? m_data + offset : nullptr, any ? size_t(size) : 0);
}

bool IBuffer::Load(const char* name, int64_t fileOffset, int64_t length, int64_t bufferOffset) {
  if (name == nullptr || std::strncmp(name, "http://", 7) == 0 || std::strncmp(name, "https://", 8) == 0) return false;
  std::vector<uint8_t> file;
  if (g_BufferFiles.readFile == nullptr || !g_BufferFiles.readFile(name, &file)) return false;
  int64_t c = static_cast<int64_t>(file.size());
  // An empty file counts as loaded and leaves the buffer as it was.
  if (c <= 0) return true;
  if (length < 0) length = c;
  fileOffset = std::clamp<int64_t>(fileOffset, 0, c - 1);
  length = std::min(length, c - fileOffset);
  int64_t dest = std::max<int64_t>(bufferOffset, 0);
  if (m_type == BUFFER_GROW) {
    if (dest + length > kBufferMaxSize) return false;
    if (dest + length > m_size) Resize(dest + length);
  } else if (m_size <= 0) {
    return true;
  }
  if (m_type == BUFFER_WRAP) {
    // The raw offset is passed on because wrapping gives negative ones a meaning: -3 in 10 bytes
    // is 7. The other types use the clamped dest.
    Buffer_CopyMemory(this, file.data(), c, fileOffset, length, bufferOffset, false, true, false);
    return true;
  }
  // The bounds are taken from m_size again, since Resize can leave it unchanged. A destination
  // past the end copies nothing and still returns true.
  if (dest >= m_size) return true;
  length = std::min(length, m_size - dest);
  std::memcpy(m_data + dest, file.data() + fileOffset, size_t(length));
  m_usedSize = std::min(std::max(m_usedSize, dest + length), m_size);
  return true;
}

void IBuffer::GetSurface(int32_t surface) {
  int32_t w = 0, h = 0, b = 0;
  std::vector<uint8_t> pixels;
  // Only `exists` is tested for null, so whoever installs it must install the other services with
  // it.
  if (!g_BufferSurfaces.exists || !g_BufferSurfaces.exists(surface) || !g_BufferSurfaces.shape(surface, &w, &h, &b) ||
      !g_BufferSurfaces.readPixels(surface, &pixels))
    return;
  int64_t row = int64_t(w) * b;
  // Short pixel data are dropped whole, so no row reads past the vector.
  if (int64_t(pixels.size()) < row * h) return;
  for (int32_t y = 0; y < h; ++y) WriteBlock(BUFFER_U8, pixels.data() + row * y, row);
}

void IBuffer::SetSurface(int32_t surface, int64_t offset) {
  int32_t w = 0, h = 0, b = 0;
  if (!g_BufferSurfaces.exists || !g_BufferSurfaces.exists(surface) || !g_BufferSurfaces.shape(surface, &w, &h, &b))
    return;
  // A negative offset would read before the buffer.
  if (offset < 0 || m_size < offset + int64_t(w) * h * b) return;
  // The service gets no length: the check against m_size above is what guarantees width * height *
  // bytes per pixel from here.
  g_BufferSurfaces.writePixels(surface, m_data + offset);
}
