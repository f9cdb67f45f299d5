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
