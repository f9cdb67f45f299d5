// Buffers: blocks of raw bytes with a read/write position, five types (fixed, grow, wrap,
// fast, vbuffer), 13 value types, alignment that stays continuous across wraps, and the
// bulk operations (copy, fill, digests, Base64, zlib) other subsystems share.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Files/Code/RValue.h"

enum BufferType : int32_t { BUFFER_FIXED = 0, BUFFER_GROW = 1, BUFFER_WRAP = 2, BUFFER_FAST = 3, BUFFER_VBUFFER = 4 };
enum BufferValueType : int32_t {
  BUFFER_U8 = 1, BUFFER_S8 = 2, BUFFER_U16 = 3, BUFFER_S16 = 4, BUFFER_U32 = 5, BUFFER_S32 = 6, BUFFER_F16 = 7,
  BUFFER_F32 = 8, BUFFER_F64 = 9, BUFFER_BOOL = 10, BUFFER_STRING = 11, BUFFER_U64 = 12, BUFFER_TEXT = 13,
};
// Buffers never pass this size: a grow that would is refused (-2).
constexpr int64_t kBufferMaxSize = INT32_MAX;
// Inflating outside data stops here: a small block of compressed bytes can claim gigabytes.
constexpr int64_t kBufferInflateLimit = int64_t{256} << 20;

int Buffer_TypeSize(int type);
uint16_t FloatToHalf(double value);
float HalfToFloat(uint16_t bits);

class IBuffer {
 public:
  IBuffer(int64_t size, int32_t type, int32_t alignment);
  IBuffer();  // empty grow buffer, alignment 1
  IBuffer(uint8_t* block, int64_t size, int32_t type, int32_t alignment, bool owns);  // over a block
  virtual ~IBuffer();
  IBuffer(const IBuffer&) = delete;
  IBuffer& operator=(const IBuffer&) = delete;

  // Typed values. A byte or a four-byte float at a position inside a fixed or grow buffer
  // without alignment is written and read inline (loops over big buffers make one call per
  // value); everything else goes to WriteValue / ReadValue, which give the same results.
  int Write(int type, const RValue* value) {
    const int64_t at = m_position;
    // One unsigned compare also refuses a negative position.
    if (type == BUFFER_U8 && __builtin_expect(uint64_t(at) < uint64_t(m_inlineEnd), 1)) {
      const uint32_t kind = value->kind & MASK_KIND_RVALUE;
      // A real as the integer conversion takes it: truncated; NaN and values past 64 bits
      // give the low byte of INT64_MIN (0), which the truncating instruction gives too.
#if defined(__SSE2__)
      if (__builtin_expect(kind == VALUE_REAL, 1))
        return PutByte(at, static_cast<uint8_t>(_mm_cvttsd_si64(_mm_set_sd(value->val))));
#else
      if (kind == VALUE_REAL && value->val > -9223372036854775808.0 && value->val < 9223372036854775808.0)
        return PutByte(at, static_cast<uint8_t>(static_cast<int64_t>(value->val)));
#endif
      if (kind == VALUE_INT32) return PutByte(at, static_cast<uint8_t>(value->v32));
    } else if (type == BUFFER_F32 && (value->kind & MASK_KIND_RVALUE) == VALUE_REAL &&
               uint64_t(at) + 4 <= uint64_t(m_inlineEnd)) {
      Moved(at + 4);
      *reinterpret_cast<UnalignedFloat*>(m_data + at) = static_cast<float>(value->val);
      return 0;
    }
    return WriteOther(type, value);
  }
  int Read(int type, RValue* out) {
    const int64_t at = m_position;
    if (type == BUFFER_U8 && __builtin_expect(uint64_t(at) < uint64_t(m_inlineEnd) && PlainOut(out), 1)) {
      m_position = at + 1;
      out->v64 = static_cast<uint8_t>(reinterpret_cast<const Octet*>(m_data)[at]);
      out->flags = 0;
      out->kind = VALUE_INT32;
      return 0;
    }
    if (type == BUFFER_F32 && uint64_t(at) + 4 <= uint64_t(m_inlineEnd) && PlainOut(out)) {
      m_position = at + 4;
      out->val = *reinterpret_cast<const UnalignedFloat*>(m_data + at);
      out->flags = 0;
      out->kind = VALUE_REAL;
      return 0;
    }
    return ReadOther(type, out);
  }
  virtual int WriteValue(int type, const RValue* value);
  // The general paths out of line and marked cold, so loops keep the inline paths together.
  [[gnu::cold, gnu::noinline]] int WriteOther(int type, const RValue* value) { return WriteValue(type, value); }
  [[gnu::cold, gnu::noinline]] int ReadOther(int type, RValue* out) { return ReadValue(type, out); }
  virtual int WriteBlock(int type, const void* bytes, int64_t count);
  virtual int ReadValue(int type, RValue* out);
  virtual int64_t Seek(int base, int64_t offset);
  virtual void Peek(int64_t offset, int type, RValue* out);
  virtual void Poke(int64_t offset, int type, const RValue* value);
  virtual bool Save(const char* name, int64_t offset, int64_t size);
  virtual bool Load(const char* name, int64_t fileOffset, int64_t length, int64_t bufferOffset);
  virtual void EncodeBase64(RValue* out, int64_t offset, int64_t size);
  virtual bool DecodeBase64(const char* text, int64_t bufferOffset, int64_t size);
  virtual void GetMD5(RValue* out, int64_t offset, int64_t size);
  virtual void GetSHA1(RValue* out, int64_t offset, int64_t size);
  virtual void GetCRC32(RValue* out, int64_t offset, int64_t size);
  virtual int64_t Resize(int64_t newSize);
  virtual void Copy(int64_t srcOffset, int64_t size, IBuffer* dst, int64_t dstOffset);
  virtual void Fill(int64_t offset, int64_t size, int type, const RValue* value, int64_t stride, bool zeroGaps);
  virtual void GetSurface(int32_t surface);
  virtual void SetSurface(int32_t surface, int64_t offset);
  // A new memory-manager block and its length, or null. Inflated data longer than the limit
  // are refused with a line on the debug console.
  virtual uint8_t* Compress(int64_t offset, int64_t size, int64_t* outLength);
  virtual uint8_t* Decompress(int64_t* outLength, int64_t limit = kBufferInflateLimit);

  int64_t WriteBytes(const void* src, int64_t elementSize, int64_t count);
  int64_t ReadBytes(void* dst, int64_t elementSize, int64_t count);
  int WriteString(const char* text);
  // A new copy of the text read as value type 11 (memory manager), or null.
  char* ReadString();

  // The used bytes [offset, offset + size) clamped as Save, Base64 and Compress take them.
  bool UsedRange(int64_t* offset, int64_t* size) const;

  uint8_t* m_alloc = nullptr;
  int64_t m_allocSize = 0;
  uint8_t* m_data = nullptr;
  int64_t m_size = 0;
  int32_t m_alignment = 1;
  int32_t m_type = BUFFER_GROW;
  int64_t m_position = 0;
  int64_t m_usedSize = 0;
  int64_t m_wrapOffset = 0;
  RValue m_scratch{};
  bool m_ownsData = true;
  int32_t m_useCount = 0;

 protected:
  // Bytes and four-byte floats are stored and loaded as types that are no character types:
  // a character store may alias this object's own fields, which would make a loop of writes
  // reload them after every value.
  enum class Octet : uint8_t {};
  typedef float UnalignedFloat __attribute__((aligned(1)));
  void Moved(int64_t end) {
    m_position = end;
    if (end > m_usedSize) m_usedSize = end;
  }
  // A value read inline may overwrite *out: it holds nothing to release. Flags and kind are
  // read as one word: a loop of reads into one value stores them as one, and two narrower
  // loads of that store (the kind at an offset into it) would wait for it to reach the cache.
  static bool PlainOut(const RValue* out) {
    uint64_t word;
    std::memcpy(&word, &out->flags, sizeof word);
    // What the last inline read left, an int32 or a real without flags, takes one compare.
    if (__builtin_expect(word == uint64_t(VALUE_INT32) << 32 || word == uint64_t(VALUE_REAL) << 32, 1)) return true;
    return !RValue_IsRefKind(uint32_t(word >> 32)) && !(word & RVALUE_FLAG_OWNED_PTR);
  }
  int PutByte(int64_t at, uint8_t b) {
    reinterpret_cast<Octet*>(m_data)[at] = Octet(b);
    Moved(at + 1);
    return 0;
  }
  // Values inside [0, m_inlineEnd) are written and read inline: m_size for a fixed or grow
  // buffer without alignment, else 0. Kept by the constructors and Resize.
  int64_t m_inlineEnd = 0;
  void SetInlineEnd() {
    m_inlineEnd = m_alignment == 1 && (m_type == BUFFER_FIXED || m_type == BUFFER_GROW) ? m_size : 0;
  }
  void AlignPosition();
  void WrapPosition();
  void RaiseUsed(int64_t end);
  // The bytes of the range over the whole buffer (wrapping for wrap buffers).
  bool GatherWhole(int64_t offset, int64_t size, std::vector<uint8_t>* out) const;
};

class Buffer_Standard : public IBuffer {
 public:
  using IBuffer::IBuffer;
  ~Buffer_Standard() override = default;
};

// Type 3: one-byte values only, no alignment.
class Buffer_Fast : public IBuffer {
 public:
  using IBuffer::IBuffer;
  ~Buffer_Fast() override = default;
  int WriteValue(int type, const RValue* value) override;
  int ReadValue(int type, RValue* out) override;
  void Peek(int64_t offset, int type, RValue* out) override;
  void Poke(int64_t offset, int type, const RValue* value) override;
};

// The bytes of a value as a value type; false for an unknown type or a missing text.
// signedWide: types 3 and 5 from the signed conversion (Fill).
bool Buffer_EncodeValue(int type, const RValue* value, std::string* out, bool signedWide);

// Piecewise copy of src into the buffer (wrapping where asked); the end offset or -1.
int64_t Buffer_CopyMemory(IBuffer* buffer, const uint8_t* src, int64_t srcLength, int64_t srcOffset, int64_t count,
                          int64_t dstOffset, bool allowGrow, bool dstWraps, bool srcWraps);
int64_t Buffer_CopyMemoryWrapped(uint8_t* dst, int64_t dstLength, const uint8_t* src, int64_t srcLength,
                                 int64_t srcOffset, int64_t count, int64_t dstOffset, bool dstWraps, bool srcWraps);

// Surfaces the buffer builtins read and write; the graphics area installs these. With none
// installed no surface exists.
struct BufferSurfaceServices {
  bool (*exists)(int32_t surface) = nullptr;
  // Width, height and bytes per pixel of the surface's format.
  bool (*shape)(int32_t surface, int32_t* width, int32_t* height, int32_t* bytesPerPixel) = nullptr;
  bool (*readPixels)(int32_t surface, std::vector<uint8_t>* out) = nullptr;
  bool (*writePixels)(int32_t surface, const uint8_t* pixels) = nullptr;
};
extern BufferSurfaceServices g_BufferSurfaces;

// Files of buffers: the files area points these at its save-area rules. The defaults write
// into the save area (whole files, missing folders made; absolute names and ".." refused)
// and read the save area's copy first, then the game's own files.
struct BufferFileServices {
  bool (*writeSaveFile)(const std::string& name, const void* data, size_t size) = nullptr;
  bool (*readFile)(const std::string& name, std::vector<uint8_t>* out) = nullptr;
  bool (*saveFileExists)(const std::string& name) = nullptr;
  bool (*readSaveFile)(const std::string& name, std::vector<uint8_t>* out) = nullptr;
  bool (*readBundleFile)(const std::string& name, std::vector<uint8_t>* out) = nullptr;
  bool (*bundleFileExists)(const std::string& name) = nullptr;
};
extern BufferFileServices g_BufferFiles;
