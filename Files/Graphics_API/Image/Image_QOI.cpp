// The engine's QOI texture format: op-stream decoding and the bzip2 wrapper.
#include <bzlib.h>

#include <cstring>

#include "Files/Graphics_API/Image/Image_Decode.h"
#include "Platform/MemoryManager.h"

namespace {
// Expands a stream of byte ops into RGBA pixels, each op repeating, recalling or changing the
// current colour. A 12-byte header comes first, with the magic, then 16-bit width and height at
// offsets 4 and 6. ReadQOI sends plain data straight to DecodePlain; wrapped data is first
// unpacked with bzip2 into a scratch block that holds a complete plain image with its own header.
// DecodePlain checks the size and allocates, then DecodeOps fills the pixels.
constexpr uint32_t kHeader = 12;
// Nothing larger than the largest texture is decoded (a damaged header must not ask for 17 GB).
constexpr uint64_t kMaxPixels = 16384ull * 16384ull;

uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// The top byte is widened to unsigned before the shift, so values of 128 and up do not reach an
// int's sign bit.
uint32_t U32(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Reads the low bits of v as two's complement and ignores the rest, so callers need not mask.
// Signed(3, 2) gives 3 - 4 = -1.
int Signed(uint32_t v, int bits) {
  const int m = 1 << bits;
  int s = static_cast<int>(v & (m - 1));
  return s >= m / 2 ? s - m : s;
}

// Decodes a plain image; false when the ops run out before every pixel is written.
bool DecodeOps(const uint8_t* op, const uint8_t* end, uint8_t* out, uint64_t pixels) {
  uint8_t px[4] = {0, 0, 0, 255};
  uint8_t index[64][4] = {};
  uint64_t written = 0;
  // A run longer than the space left is cut, so out is never overrun.
  auto put = [&](uint64_t n) {
    if (n > pixels - written) n = pixels - written;
    for (uint64_t i = 0; i < n; ++i) std::memcpy(out + (written + i) * 4, px, 4);
    written += n;
  };
  // The slot is the XOR of the four channels, modulo 64; a newer colour replaces an older one
  // there. Opaque black goes to slot 63.
  auto remember = [&] { std::memcpy(index[(px[0] ^ px[1] ^ px[2] ^ px[3]) & 63], px, 4); };
  while (written < pixels) {
    if (op >= end) return false;
    const uint8_t b = *op++;
    if ((b & 0xC0) == 0x00) {
      std::memcpy(px, index[b & 63], 4);
      put(1);
    } else if ((b & 0xE0) == 0x40) {
      // Short run of 1 to 32 pixels.
      put((b & 31) + 1);
    } else if ((b & 0xE0) == 0x60) {
      if (op >= end) return false;
      // Long run of 33 to 8224 pixels: the largest 13-bit count is 8191, plus 33.
      put((((b & 31) << 8) | *op++) + 33);
    } else if ((b & 0xC0) == 0x80) {
      // Two-bit steps from -2 to 1, wrapping modulo 256. Byte 0x9B adds 1 to red, -2 to green and
      // -1 to blue.
      px[0] = static_cast<uint8_t>(px[0] + Signed(b >> 4, 2));
      px[1] = static_cast<uint8_t>(px[1] + Signed(b >> 2, 2));
      px[2] = static_cast<uint8_t>(px[2] + Signed(b, 2));
      remember();
      put(1);
    } else if ((b & 0xE0) == 0xC0) {
      if (op >= end) return false;
      const uint8_t b2 = *op++;
      px[0] = static_cast<uint8_t>(px[0] + Signed(b, 5));
      px[1] = static_cast<uint8_t>(px[1] + Signed(b2 >> 4, 4));
      px[2] = static_cast<uint8_t>(px[2] + Signed(b2, 4));
      remember();
      put(1);
    } else if ((b & 0xF0) == 0xE0) {
      if (end - op < 2) return false;
      const uint8_t b2 = op[0], b3 = op[1];
      op += 2;
      // Four 5-bit steps are packed across 20 bits, so red takes its lowest bit from b2 and blue
      // straddles b2 and b3.
      px[0] = static_cast<uint8_t>(px[0] + Signed(((b & 15) << 1) | (b2 >> 7), 5));
      px[1] = static_cast<uint8_t>(px[1] + Signed(b2 >> 2, 5));
      px[2] = static_cast<uint8_t>(px[2] + Signed(((b2 & 3) << 3) | (b3 >> 5), 5));
      px[3] = static_cast<uint8_t>(px[3] + Signed(b3, 5));
      remember();
      put(1);
    } else {
      // Bits 3 to 0 mark which of red, green, blue and alpha follow as whole bytes. After 0xF9
      // come red and alpha; the others keep their value.
      for (int c = 0; c < 4; ++c) {
        if (!(b & (8 >> c))) continue;
        if (op >= end) return false;
        px[c] = *op++;
      }
      remember();
      put(1);
    }
  }
  return true;
}

uint8_t* DecodePlain(const uint8_t* data, uint32_t size, int* width, int* height) {
  if (size < kHeader || std::memcmp(data, "fioq", 4) != 0) return nullptr;
  const int w = U16(data + 4), h = U16(data + 6);
  if (w == 0 || h == 0) return nullptr;
  // The product needs 64 bits, as two 16-bit sides can pass the 32-bit range. In the bound below,
  // 4112 is 8224 / 2, and the 32 allows for a one-byte run left over at the end.
  const uint64_t pixels = static_cast<uint64_t>(w) * h;
  // The longest op (RUN16) writes 8224 pixels from two bytes: a header asking for more than the
  // ops could ever fill is refused before anything is allocated for it.
  if (pixels > kMaxPixels || pixels > static_cast<uint64_t>(size - kHeader) * 4112 + 32) return nullptr;
  auto* out = static_cast<uint8_t*>(MemoryManager::Alloc(pixels * 4, __FILE__, __LINE__, true));
  if (!DecodeOps(data + kHeader, data + size, out, pixels)) {
    MemoryManager::Free(out);
    return nullptr;
  }
  *width = w;
  *height = h;
  return out;
}
}  // namespace

uint8_t* ReadQOI(const uint8_t* data, uint32_t size, int* width, int* height) {
  if (!data || size < kHeader) return nullptr;
  if (std::memcmp(data, "2zoq", 4) != 0) return DecodePlain(data, size, width, height);
  if (U16(data + 4) == 0 || U16(data + 6) == 0) return nullptr;
  unsigned int inner = U32(data + 8);
  if (inner < kHeader || inner > kMaxPixels * 4 + kHeader) return nullptr;
  auto* plain = static_cast<uint8_t*>(MemoryManager::Alloc(inner, __FILE__, __LINE__, false));
  // On entry inner is the room in plain, on success the bytes produced, so DecodePlain is bounded
  // by the real length. A stream that unpacks to more than the header announced fails.
  int rc = BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(plain), &inner,
                                      const_cast<char*>(reinterpret_cast<const char*>(data + kHeader)),
                                      size - kHeader, 1, 0);
  uint8_t* out = rc == BZ_OK ? DecodePlain(plain, inner, width, height) : nullptr;
  MemoryManager::Free(plain);
  return out;
}

// Plain and wrapped headers keep the size at the same offsets, so nothing is unpacked. The magic
// is not looked at: the caller must already know the format.
bool ReadQOI_GetSize(const uint8_t* data, uint32_t size, int* width, int* height) {
  if (!data || size < 8) return false;
  *width = U16(data + 4);
  *height = U16(data + 6);
  return true;
}
