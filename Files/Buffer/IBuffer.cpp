// Buffer values: construction, alignment and wrapping, typed write/read/peek/poke, seek,
// the byte helpers, half floats and the fast buffer.
#include "Files/Buffer/IBuffer.h"

#include <algorithm>
#include <cstring>

#include "Files/Code/Function_Table.h"
#include "Files/Code/RefString.h"
#include "Platform/MemoryManager.h"

// Stores typed values in a block of memory at a moving position. A write turns the value into
// bytes with Encode or EncodeFixed, aligns the position, then grows, wraps or refuses according to
// the buffer type; a read takes the same path back through Decode. Peek and Poke use an explicit
// offset and leave the position alone. The methods share m_position, m_usedSize as the high-water
// mark, and m_wrapOffset, which keeps alignment steady across wraps. The fast buffer skips
// alignment and growth and accepts single unsigned bytes only.
BufferSurfaceServices g_BufferSurfaces;

// Zero means the type has no fixed width. Encode relies on this to send text types down its other
// branch, and the readers use it to reject unknown types.
int Buffer_TypeSize(int type) {
  switch (type) {
    case BUFFER_U8: case BUFFER_S8: case BUFFER_BOOL: return 1;
    case BUFFER_U16: case BUFFER_S16: case BUFFER_F16: return 2;
    case BUFFER_U32: case BUFFER_S32: case BUFFER_F32: return 4;
    case BUFFER_F64: case BUFFER_U64: return 8;
    default: return 0;
  }
}

// Rounds to float first, then moves the exponent from bias 127 to bias 15. For 1.0 the exponent
// field is 127, so e is 15 and the result is 0x3C00.
uint16_t FloatToHalf(double value) {
  float f = static_cast<float>(value);
  uint32_t x;
  std::memcpy(&x, &f, 4);
  uint16_t sign = static_cast<uint16_t>((x >> 16) & 0x8000u);
  int32_t exp = static_cast<int32_t>((x >> 23) & 0xFF);
  uint32_t mant = x & 0x7FFFFFu;
  // Infinity keeps its sign as 0x7C00, and every NaN collapses to 0x7E00 plus the sign.
  if (exp == 255) return static_cast<uint16_t>(sign | (mant ? 0x7E00 : 0x7C00));
  int32_t e = exp - 127 + 15;
  // Too large for a half: 65536 has exponent field 143, so e is 31 and it becomes infinity.
  if (e >= 31) return static_cast<uint16_t>(sign | 0x7C00);
  if (e <= 0) {
    // Below 2^-25 even rounding up cannot reach the smallest subnormal, 2^-24, so only the sign
    // survives.
    if (e < -10) return sign;
    // A subnormal half has no implied leading one, so that bit is made explicit before shifting.
    // For 2^-24, e is -9 and the shift is 23, which leaves 1.
    uint32_t m = mant | 0x800000u;
    int shift = 14 - e;
    uint32_t half = m >> shift;
    if ((m >> (shift - 1)) & 1u) ++half;  // halfway and above: away from zero
    return static_cast<uint16_t>(sign | half);
  }
  // Rounding looks only at the highest dropped bit. 65520 gives 0x7BFF with that bit set, and the
  // increment carries it to 0x7C00, infinity.
  uint32_t h = (uint32_t(e) << 10) | (mant >> 13);
  if (mant & 0x1000u) ++h;  // a carry may reach the exponent: the next power, or infinity
  return static_cast<uint16_t>(sign | h);
}

// Every half fits a float exactly, so nothing is rounded here.
float HalfToFloat(uint16_t bits) {
  uint32_t sign = uint32_t(bits & 0x8000u) << 16;
  uint32_t exp = (bits >> 10) & 0x1F, mant = bits & 0x3FFu, x;
  if (exp == 0) {
    if (mant == 0) {
      x = sign;
    } else {
      // A subnormal is shifted left until its leading one reaches bit 10, and the exponent drops
      // to match. For bits 0x0001 that takes ten shifts, e ends at 9, and the exponent field 103
      // means 2^-24.
      int e = -1;
      do {
        ++e;
        mant <<= 1;
      } while (!(mant & 0x400u));
      x = sign | (uint32_t(127 - 15 - e) << 23) | ((mant & 0x3FFu) << 13);
    }
  } else if (exp == 31) {
    x = sign | 0x7F800000u | (mant << 13);
  } else {
    x = sign | ((exp + 127 - 15) << 23) | (mant << 13);
  }
  float f;
  std::memcpy(&f, &x, 4);
  return f;
}

namespace {

// Smallest power of two that covers the request, between 1 and 1024: 12 gives 16, 5000 gives 1024,
// and zero or negative gives 1.
int32_t RoundAlignment(int32_t requested) {
  int32_t a = 1;
  while (a < requested && a < 1024) a <<= 1;
  return a;
}

// Remainder that stays in 0..m-1 for negative input too: Mod(-3, 8) is 5. A modulus of zero or
// less gives 0 instead of dividing.
int64_t Mod(int64_t a, int64_t m) {
  if (m <= 0) return 0;
  int64_t r = a % m;
  return r < 0 ? r + m : r;
}

RValue* Arg(const RValue* v) { return const_cast<RValue*>(v); }

// The text a text type stores; false when the value has none.
bool TextOf(const RValue* v, std::string* out) {
  if ((v->kind & MASK_KIND_RVALUE) == VALUE_STRING) {
    if (v->pRefString == nullptr) return false;
    out->assign(v->pRefString->Get());
    return true;
  }
  // Values of other kinds are formatted as text. The result is copied out before the text buffer
  // is freed.
  TextBuffer tb{};
  TextBuffer_AppendValue(&tb, v);
  out->assign(tb.text ? tb.text : "", tb.length);
  TextBuffer_Free(&tb);
  return true;
}

// The bytes of a fixed-width value type into out (Buffer_TypeSize bytes).
// signedWide: types 3 and 5 take the signed conversion (Fill).
void EncodeFixed(int type, const RValue* v, uint8_t* out, bool signedWide) {
  // memcpy is used because out may point at any byte of a buffer, where a direct wide store could
  // be misaligned. Narrow types keep the low bits, so 300 as an unsigned byte is stored as 44.
  switch (type) {
    case BUFFER_U8:
    case BUFFER_S8:
      out[0] = static_cast<uint8_t>(Arg_GetInt32(Arg(v), 0));
      break;
    case BUFFER_U16: {
      auto h = static_cast<uint16_t>(signedWide ? uint32_t(Arg_GetInt32(Arg(v), 0)) : Arg_GetUInt32(Arg(v), 0));
      std::memcpy(out, &h, 2);
      break;
    }
    case BUFFER_S16: {
      auto h = static_cast<uint16_t>(Arg_GetInt32(Arg(v), 0));
      std::memcpy(out, &h, 2);
      break;
    }
    case BUFFER_U32: {
      uint32_t w = signedWide ? uint32_t(Arg_GetInt32(Arg(v), 0)) : Arg_GetUInt32(Arg(v), 0);
      std::memcpy(out, &w, 4);
      break;
    }
    case BUFFER_S32: {
      int32_t w = Arg_GetInt32(Arg(v), 0);
      std::memcpy(out, &w, 4);
      break;
    }
    case BUFFER_F16: {
      uint16_t h = FloatToHalf(Arg_GetReal(Arg(v), 0));
      std::memcpy(out, &h, 2);
      break;
    }
    case BUFFER_F32: {
      // A real is converted directly; other kinds go through the argument conversion.
      float f = (v->kind & MASK_KIND_RVALUE) == VALUE_REAL ? static_cast<float>(v->val) : Arg_GetFloat(Arg(v), 0);
      std::memcpy(out, &f, 4);
      break;
    }
    case BUFFER_F64: {
      double d = (v->kind & MASK_KIND_RVALUE) == VALUE_REAL ? v->val : Arg_GetReal(Arg(v), 0);
      std::memcpy(out, &d, 8);
      break;
    }
    case BUFFER_BOOL:
      out[0] = Arg_GetBool(Arg(v), 0) ? 1 : 0;
      break;
    case BUFFER_U64: {
      // The unsigned type travels as a signed 64-bit value, and only its bit pattern is stored.
      int64_t q = Arg_GetInt64(Arg(v), 0);
      std::memcpy(out, &q, 8);
      break;
    }
    default:
      break;
  }
}

// The bytes of a value as a value type; false for an unknown type or a missing text.
bool Encode(int type, const RValue* v, std::string* out, bool signedWide) {
  if (int width = Buffer_TypeSize(type)) {
    uint8_t bytes[8];
    EncodeFixed(type, v, bytes, signedWide);
    out->assign(reinterpret_cast<const char*>(bytes), size_t(width));
    return true;
  }
  if (type != BUFFER_STRING && type != BUFFER_TEXT) return false;
  if (!TextOf(v, out)) return false;
  // Only this type stores a terminator: "abc" takes 4 bytes here and 3 as BUFFER_TEXT.
  if (type == BUFFER_STRING) out->push_back('\0');
  return true;
}

void Decode(int type, const uint8_t* b, RValue* out) {
  switch (type) {
    case BUFFER_U8: RValue_SetInt32(out, b[0]); break;
    case BUFFER_S8: RValue_SetInt32(out, static_cast<int8_t>(b[0])); break;
    // The stored byte is returned as it is, so a byte of 5 reads back as 5, not 1.
    case BUFFER_BOOL: RValue_SetInt32(out, b[0]); break;
    case BUFFER_U16: { uint16_t v; std::memcpy(&v, b, 2); RValue_SetInt32(out, v); break; }
    case BUFFER_S16: { int16_t v; std::memcpy(&v, b, 2); RValue_SetInt32(out, v); break; }
    // Widened to 64 bits, because values above 2147483647 do not fit a signed 32-bit result.
    case BUFFER_U32: { uint32_t v; std::memcpy(&v, b, 4); RValue_SetInt64(out, v); break; }
    case BUFFER_S32: { int32_t v; std::memcpy(&v, b, 4); RValue_SetInt32(out, v); break; }
    case BUFFER_F16: { uint16_t v; std::memcpy(&v, b, 2); RValue_SetReal(out, HalfToFloat(v)); break; }
    case BUFFER_F32: { float v; std::memcpy(&v, b, 4); RValue_SetReal(out, v); break; }
    case BUFFER_F64: { double v; std::memcpy(&v, b, 8); RValue_SetReal(out, v); break; }
    // A value with the top bit set comes back negative.
    case BUFFER_U64: { int64_t v; std::memcpy(&v, b, 8); RValue_SetInt64(out, v); break; }
    default: RValue_SetReal(out, 0); break;
  }
}

}  // namespace

bool Buffer_EncodeValue(int type, const RValue* value, std::string* out, bool signedWide) {
  return Encode(type, value, out, signedWide);
}

// ---- construction -------------------------------------------------------------------------
IBuffer::IBuffer(int64_t size, int32_t type, int32_t alignment) : m_alignment(RoundAlignment(alignment)), m_type(type) {
  if (size < 0) size = 0;
  // The extra m_alignment bytes leave room to move the start forward to an aligned address.
  m_allocSize = size + m_alignment;
  m_alloc = static_cast<uint8_t*>(MemoryManager::Alloc(uint64_t(m_allocSize), __FILE__, __LINE__, true));
  uintptr_t p = reinterpret_cast<uintptr_t>(m_alloc);
  // The padding is at most m_alignment - 1. An address ending in 5 with alignment 16 moves forward
  // 11 bytes. m_alloc keeps the original pointer because that is the one to free.
  m_data = m_alloc ? m_alloc + ((m_alignment - p % m_alignment) % m_alignment) : nullptr;
  // A failed allocation leaves a size of zero, so the range checks refuse access to the null data.
  m_size = m_alloc ? size : 0;
  SetInlineEnd();
  RValue_InitUnset(&m_scratch);
}

// The scratch value must be initialised even in an empty buffer, since the destructor releases it.
IBuffer::IBuffer() { RValue_InitUnset(&m_scratch); }

IBuffer::IBuffer(uint8_t* block, int64_t size, int32_t type, int32_t alignment, bool owns)
    : m_alloc(block), m_allocSize(size), m_data(block), m_size(size), m_alignment(RoundAlignment(alignment)),
      m_type(type), m_ownsData(owns) {
  // The block is used in place, without a copy or padding, so alignment here governs positions and
  // not the address of the data.
  SetInlineEnd();
  RValue_InitUnset(&m_scratch);
}

IBuffer::~IBuffer() {
  if (m_ownsData) MemoryManager::Free(m_alloc);
  m_alloc = m_data = nullptr;
  m_size = m_allocSize = m_usedSize = m_inlineEnd = 0;
  RValue_FreeAny(&m_scratch);
}

// Rounds up the distance travelled since the last absolute seek, not the raw position. With size
// 10 and alignment 4, one wrap leaves an offset of 2; position 1 then counts as 3, rounds to 4 and
// becomes position 2.
void IBuffer::AlignPosition() {
  int64_t abs = m_position + m_wrapOffset;
  int64_t rounded = (abs + m_alignment - 1) / m_alignment * m_alignment;
  if (abs < 0) rounded = abs;  // a negative position is left to the end checks
  m_position = rounded - m_wrapOffset;
}

// Brings a position at or past the end of a wrap buffer back inside.
void IBuffer::WrapPosition() {
  if (m_size <= 0 || m_position < m_size) return;
  int64_t wraps = m_position / m_size;
  m_position -= wraps * m_size;
  // Adds the skipped bytes modulo the alignment. Both factors are reduced first, which keeps the
  // product small. For position 25 in a buffer of 10, two wraps leave position 5.
  m_wrapOffset = Mod(m_wrapOffset + Mod(wraps, m_alignment) * Mod(m_size, m_alignment), m_alignment);
}

// The mark only rises, and it stops at the buffer size.
void IBuffer::RaiseUsed(int64_t end) { m_usedSize = std::min(std::max(m_usedSize, end), m_size); }

// ---- typed values -------------------------------------------------------------------------
int IBuffer::WriteValue(int type, const RValue* value) {
  // The common case: a fixed-width value inside an unaligned, non-wrapping buffer.
  int width = Buffer_TypeSize(type);
  // With alignment 1 the position needs no rounding, and the range check rules out growth, so the
  // value can be encoded straight into storage.
  if (width > 0 && m_alignment == 1 && m_type != BUFFER_WRAP && m_position >= 0 && m_position + width <= m_size) {
    EncodeFixed(type, value, m_data + m_position, false);
    m_position += width;
    if (m_position > m_usedSize) m_usedSize = m_position;
    return 0;
  }
  // Alignment comes before the range check because rounding up can push the position past the end.
  // From here -2 means no room and -1 means the value could not be encoded.
  AlignPosition();
  if (m_position < 0) m_position = 0;
  if (m_position >= m_size) {
    if (m_type == BUFFER_WRAP) {
      if (m_size <= 0) return -2;
      WrapPosition();
    } else if (m_type != BUFFER_GROW) {
      return -2;
    }
  }
  std::string bytes;
  // Encoding happens before any growth, so a rejected value does not enlarge the buffer.
  if (type < 1 || type > 13 || !Encode(type, value, &bytes, false)) return -1;
  int64_t n = static_cast<int64_t>(bytes.size());
  if (m_position + n > m_size) {
    if (m_type == BUFFER_GROW) {
      // Doubles until the value fits: size 16 at position 14 with 4 more bytes needs 18 and
      // becomes 32. An empty buffer starts from 4, and the check after the loop keeps it at 4 when
      // that is enough.
      int64_t grown = m_size > 0 ? m_size : 4;
      do grown *= 2;
      while (grown < m_position + n && grown <= kBufferMaxSize);
      if (m_size == 0 && m_position + n <= 4) grown = 4;
      if (grown > kBufferMaxSize) return -2;
      Resize(grown);
      // The size is checked again after Resize, so a resize that fell short cannot lead to a copy
      // past the end.
      if (m_position + n > m_size) return -2;
    } else if (m_type != BUFFER_WRAP) {
      return -2;
    }
  }
  if (m_type == BUFFER_WRAP) {
    // Copied byte by byte because a value may straddle the end and continue at the start. A
    // single-byte number that lands on the last byte leaves the position at m_size, and the next
    // access wraps it.
    for (int64_t i = 0; i < n; ++i) {
      m_data[m_position++] = static_cast<uint8_t>(bytes[size_t(i)]);
      if (m_position == m_size && (n > 1 || type == BUFFER_STRING || type == BUFFER_TEXT)) WrapPosition();
    }
  } else {
    std::memcpy(m_data + m_position, bytes.data(), size_t(n));
    m_position += n;
  }
  RaiseUsed(m_position);
  return 0;
}

// Raw copy at the current position, without alignment, that either writes the whole block or
// nothing. A grow buffer is enlarged to the exact end, not doubled, and other types, wrap
// included, return -2 when the block does not fit.
int IBuffer::WriteBlock(int type, const void* bytes, int64_t count) {
  if (type != BUFFER_U8) return -4;
  if (count <= 0) return 0;
  if (m_position < 0) m_position = 0;
  if (m_position + count > m_size) {
    if (m_type != BUFFER_GROW || m_position + count > kBufferMaxSize) return -2;
    Resize(m_position + count);
  }
  std::memcpy(m_data + m_position, bytes, size_t(count));
  m_position += count;
  RaiseUsed(m_position);
  return 0;
}

int IBuffer::ReadValue(int type, RValue* out) {
  int width = Buffer_TypeSize(type);
  if (width > 0 && m_alignment == 1 && m_type != BUFFER_WRAP && m_position >= 0 && m_position + width <= m_size) {
    Decode(type, m_data + m_position, out);
    m_position += width;
    return 0;
  }
  // The result starts at 0; running out of data replaces it with -3 and returns -1.
  RValue_SetReal(out, 0);
  AlignPosition();
  if (m_position < 0 || m_position >= m_size) {
    if (m_type != BUFFER_WRAP || m_size <= 0 || m_position < 0) {
      RValue_SetReal(out, -3);
      return -1;
    }
    WrapPosition();
  }
  if (type == BUFFER_STRING || type == BUFFER_TEXT) {
    const uint8_t* start = m_data + m_position;
    // The search is bounded by the buffer size, so text without a terminator ends at the last
    // byte.
    const void* zero = std::memchr(start, 0, size_t(m_size - m_position));
    int64_t len = zero ? static_cast<const uint8_t*>(zero) - start : m_size - m_position;
    std::string text(reinterpret_cast<const char*>(start), size_t(len));
    RValue_SetString(out, text.c_str());
    // Steps over the terminator too. Without one, the position ends at m_size + 1, which the next
    // read treats as past the end.
    m_position += len + 1;
    return 0;
  }
  int64_t n = Buffer_TypeSize(type);
  if (n == 0) return -1;
  uint8_t bytes[8];
  if (m_type == BUFFER_WRAP) {
    for (int64_t i = 0; i < n; ++i) {
      bytes[i] = m_data[m_position++];
      if (m_position == m_size && n > 1) WrapPosition();
    }
  } else {
    // A value that only partly fits is not read, and the position stays where alignment left it.
    if (m_position + n > m_size) {
      RValue_SetReal(out, -3);
      return -1;
    }
    std::memcpy(bytes, m_data + m_position, size_t(n));
    m_position += n;
  }
  Decode(type, bytes, out);
  return 0;
}

// Bases 0, 1 and 2 count from the start, the current position and the end; any other base changes
// nothing. Absolute seeks clear the wrap offset because alignment then counts from the buffer's
// start again. Positions past the end are allowed and left to the next access to handle.
int64_t IBuffer::Seek(int base, int64_t offset) {
  switch (base) {
    case 0:
      m_position = std::max<int64_t>(offset, 0);
      m_wrapOffset = 0;
      break;
    case 1:
      m_position += offset;
      if (m_type == BUFFER_WRAP && m_size > 0) {
        if (m_position < 0) {
          // Adds just enough whole sizes to get back to zero or above. In a buffer of 10, position
          // -12 needs 2 and becomes 8, and the wrap offset goes back by the same amount.
          int64_t adds = (-m_position + m_size - 1) / m_size;
          m_position += adds * m_size;
          m_wrapOffset = Mod(m_wrapOffset - Mod(adds, m_alignment) * Mod(m_size, m_alignment), m_alignment);
        }
        WrapPosition();
      } else if (m_position < 0) {
        m_position = 0;
      }
      break;
    case 2:
      // The offset counts backwards and is held within 0..m_size: 3 in a buffer of 10 gives
      // position 7.
      m_position = m_size - std::min(m_size, std::max<int64_t>(offset, 0));
      m_wrapOffset = 0;
      break;
    default:
      break;
  }
  return m_position;
}

// Ignores alignment. An offset out of range leaves out untouched, so the caller must set a default
// beforehand; an unknown type gives 0.
void IBuffer::Peek(int64_t offset, int type, RValue* out) {
  if (offset < 0 || m_size <= 0) return;
  if (m_type == BUFFER_WRAP) offset = Mod(offset, m_size);
  if (type == BUFFER_STRING || type == BUFFER_TEXT) {
    if (offset >= m_size) return;
    const uint8_t* start = m_data + offset;
    const void* zero = std::memchr(start, 0, size_t(m_size - offset));
    int64_t len = zero ? static_cast<const uint8_t*>(zero) - start : m_size - offset;
    RValue_SetString(out, std::string(reinterpret_cast<const char*>(start), size_t(len)).c_str());
    return;
  }
  int64_t n = Buffer_TypeSize(type);
  if (n == 0) {
    RValue_SetReal(out, 0);
    return;
  }
  if (m_type != BUFFER_WRAP && offset + n > m_size) return;
  uint8_t bytes[8];
  // The modulo matters only for wrap buffers, as the others were checked above. With size 8, a
  // two-byte value at offset 7 uses bytes 7 and 0.
  for (int64_t i = 0; i < n; ++i) bytes[i] = m_data[(offset + i) % m_size];
  Decode(type, bytes, out);
}

// Does not grow the buffer: outside wrap buffers, a value that does not fit completely is dropped.
void IBuffer::Poke(int64_t offset, int type, const RValue* value) {
  if (offset < 0 || type < 1 || type > 13 || m_size <= 0) return;
  std::string bytes;
  if (!Encode(type, value, &bytes, false)) return;
  int64_t n = static_cast<int64_t>(bytes.size());
  if (m_type == BUFFER_WRAP) {
    offset = Mod(offset, m_size);
  } else if (n == 1 ? offset >= m_size : offset + n > m_size) {
    return;
  }
  // The end may lie beyond the size when a poke wraps; the cap in RaiseUsed then marks the whole
  // buffer as used.
  RaiseUsed(offset + n);
  for (int64_t i = 0; i < n; ++i) m_data[(offset + i) % m_size] = static_cast<uint8_t>(bytes[size_t(i)]);
}

// ---- byte helpers -----------------------------------------------------------------------------
int64_t IBuffer::WriteBytes(const void* src, int64_t elementSize, int64_t count) {
  int64_t n = elementSize * count;
  if (m_position < 0) m_position = 0;
  if (n <= 0) {
    // Even an empty write raises the used size to the current position.
    RaiseUsed(m_position);
    return 0;
  }
  const auto* s = static_cast<const uint8_t*>(src);
  if (m_type == BUFFER_GROW) {
    if (m_position + n > kBufferMaxSize) return 0;
    if (m_position + n > m_size) Resize(m_position + n);
  } else if (m_type == BUFFER_WRAP) {
    if (m_size <= 0) return 0;
    WrapPosition();
    for (int64_t done = 0; done < n;) {
      // Each piece runs at most to the end of the buffer. Five bytes at position 8 of 10 go in as
      // 2 and then 3 from the start.
      int64_t piece = std::min(n - done, m_size - m_position);
      std::memcpy(m_data + m_position, s + done, size_t(piece));
      done += piece;
      m_position += piece;
      // Must come before the position returns to 0, or reaching the end would not count as used.
      RaiseUsed(m_position);
      if (m_position == m_size) m_position = 0;
    }
    return n;
  } else {
    if (m_position >= m_size) return 0;
    n = std::min(n, m_size - m_position);
  }
  std::memcpy(m_data + m_position, s, size_t(n));
  m_position += n;
  RaiseUsed(m_position);
  return n;
}

// Counterpart of WriteBytes, also returning bytes. It is bounded by the buffer size, not the used
// size, and dst must have room for elementSize * count bytes.
int64_t IBuffer::ReadBytes(void* dst, int64_t elementSize, int64_t count) {
  int64_t n = elementSize * count;
  if (m_position < 0) m_position = 0;
  if (n <= 0) return 0;
  auto* d = static_cast<uint8_t*>(dst);
  if (m_type == BUFFER_WRAP) {
    if (m_size <= 0) return 0;
    WrapPosition();
    for (int64_t done = 0; done < n;) {
      int64_t piece = std::min(n - done, m_size - m_position);
      std::memcpy(d + done, m_data + m_position, size_t(piece));
      done += piece;
      m_position += piece;
      if (m_position == m_size) m_position = 0;
    }
    return n;
  }
  if (m_position >= m_size) return 0;
  n = std::min(n, m_size - m_position);
  std::memcpy(d, m_data + m_position, size_t(n));
  m_position += n;
  return n;
}

// Goes through Write, so alignment and growth apply. A null pointer is stored as a one-character
// string holding byte 4.
int IBuffer::WriteString(const char* text) {
  const char fallback[] = {4, 0};
  RValue_SetString(&m_scratch, text ? text : fallback);
  int rc = Write(BUFFER_STRING, &m_scratch);
  RValue_SetUndefined(&m_scratch);
  return rc;
}

// Returns a separate copy that the caller must free, or null when the read fails. The copy is
// taken before the scratch value holding the text is reset.
char* IBuffer::ReadString() {
  RValue_SetUndefined(&m_scratch);
  char* copy = nullptr;
  if (Read(BUFFER_STRING, &m_scratch) == 0) copy = Mem_StrDup(RValue_GetCString(&m_scratch));
  RValue_SetUndefined(&m_scratch);
  return copy;
}

// ---- fast buffer ------------------------------------------------------------------------------
int Buffer_Fast::WriteValue(int type, const RValue* value) {
  // Returns -4 for any other type and -2 outside the buffer; neither case moves the position.
  if (type != BUFFER_U8) return -4;
  if (m_position < 0 || m_position >= m_size) return -2;
  m_usedSize = std::max(m_usedSize, m_position + 1);
  m_data[m_position++] = static_cast<uint8_t>(Arg_GetInt32(const_cast<RValue*>(value), 0));
  return 0;
}

int Buffer_Fast::ReadValue(int type, RValue* out) {
  // Set first, so that a failed read still leaves a defined 0.
  RValue_SetReal(out, 0);
  if (type != BUFFER_U8) return -4;
  if (m_position < 0 || m_position >= m_size) return -2;
  RValue_SetReal(out, m_data[m_position++]);
  return 0;
}

void Buffer_Fast::Peek(int64_t offset, int type, RValue* out) {
  // Unlike the general Peek, this writes 0 for a bad type or offset instead of leaving out as it
  // was.
  RValue_SetReal(out, type == BUFFER_U8 && offset >= 0 && offset < m_size ? m_data[offset] : 0);
}

void Buffer_Fast::Poke(int64_t offset, int type, const RValue* value) {
  if (type != BUFFER_U8 || offset < 0 || offset >= m_size) return;
  // A poke counts towards the used size just as a write does, though the position stays put.
  m_usedSize = std::max(m_usedSize, offset + 1);
  m_data[offset] = static_cast<uint8_t>(Arg_GetInt32(const_cast<RValue*>(value), 0));
}
