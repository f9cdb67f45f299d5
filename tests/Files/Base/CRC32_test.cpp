// CRC-32 against known values.
#include "Files/Base/CRC32.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(CRC32, KnownValuesWithoutFinalInversion) {
  EXPECT_EQ(CRC32_String("abc"), 0xCADBBE3Du);
  // The standard check value of "123456789" is 0xCBF43926; we keep the register uninverted.
  EXPECT_EQ(CRC32_String("123456789"), 0xCBF43926u ^ 0xFFFFFFFFu);
  EXPECT_EQ(CRC32_String(nullptr), 0xFFFFFFFFu);
  EXPECT_EQ(CRC32_String(""), 0xFFFFFFFFu);
  EXPECT_EQ(CRC32_Bytes("x", 0), 0xFFFFFFFFu);
  const unsigned char bytes[] = {'a', 0, 'b'};
  EXPECT_NE(CRC32_Bytes(bytes, 3), CRC32_String("a"));  // embedded zero bytes count
}

// Every length around the eight-byte steps, from unaligned starts, against the bit-by-bit
// definition.
TEST(CRC32, EightByteStepsMatchTheBitwiseDefinition) {
  unsigned char data[64];
  for (int i = 0; i < 64; ++i) data[i] = static_cast<unsigned char>(i * 37 + 11);
  auto bitwise = [](const unsigned char* p, size_t n) {
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
      c ^= p[i];
      for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : (c >> 1);
    }
    return c;
  };
  for (size_t offset = 0; offset < 4; ++offset)
    for (size_t n = 0; n + offset <= 60; ++n)
      EXPECT_EQ(CRC32_Bytes(data + offset, n), bitwise(data + offset, n)) << "offset " << offset << " length " << n;
  // The eight-byte form, from every start.
  for (size_t offset = 0; offset + 8 <= 64; ++offset)
    EXPECT_EQ(CRC32_Eight(data + offset), bitwise(data + offset, 8)) << "offset " << offset;
}
