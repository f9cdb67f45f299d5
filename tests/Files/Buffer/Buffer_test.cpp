// Buffers: alignment and wrapping, value types, the fixed/grow/wrap/fast rules, bulk
// operations, zlib, files, and the builtins' own checks.
#include <sys/resource.h>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <fstream>
#include <random>

#include "../Support/DataStructures/DsTestSupport.h"
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Run/Run_Load.h"
#include "Files/Support/Support_Paths.h"

using namespace dstest;
using objtest::Real;

namespace {

// Checks buffers twice over: directly on IBuffer, Buffer_Standard and Buffer_Fast objects, and
// through the script builtins, which name a buffer by its slot number. The direct tests write
// values, then compare the raw bytes, the position, the used size and the result code, since a
// refused operation shows itself only in those. The fixture registers the builtins once per
// process but frees the buffer table before and after each test, so slot numbers start again from
// 0. Tests that touch files use the derived fixture, which points the save directory at a
// temporary folder.
class Buffers : public DsTest {
 protected:
  void SetUp() override {
    DsTest::SetUp();
    // The flag is static because the builtin registration outlives a single test, while the
    // fixture object is built anew for each one.
    static bool registered = false;
    if (!registered) {
      Buffer_RegisterBuiltins();
      registered = true;
    }
    Buffer_FreeAll();
  }
  void TearDown() override {
    Buffer_FreeAll();
    DsTest::TearDown();
  }
  // Copies straight from the storage with no bounds check, so from + n must stay within m_size.
  // Reading this way leaves the position alone.
  static std::vector<uint8_t> Bytes(const IBuffer& b, int64_t from, int64_t n) {
    return std::vector<uint8_t>(b.m_data + from, b.m_data + from + n);
  }
};

// The result holds a text, so whoever receives it releases it with RValue_FreeAny once the buffer
// call is done.
RValue Str(const char* s) {
  RValue v;
  RValue_InitString(&v, s);
  return v;
}

TEST_F(Buffers, AlignmentPadsWritesAndSurvivesWraps) {
  // The byte lands at 0 and moves the position to 1. The four-byte value then needs a multiple of
  // 4, so bytes 1 to 3 are written as zeros and the value fills 4 to 7, lowest byte first.
  Buffer_Standard b(16, BUFFER_FIXED, 4);
  RValue one = Real(1), big = Real(0x01020304);
  EXPECT_EQ(b.Write(BUFFER_U8, &one), 0);
  EXPECT_EQ(b.Write(BUFFER_U32, &big), 0);
  EXPECT_EQ(b.m_position, 8);
  EXPECT_EQ(Bytes(b, 0, 8), (std::vector<uint8_t>{1, 0, 0, 0, 4, 3, 2, 1}));
  // A wrap buffer of 6 aligned to 4: after one wrap the next aligned write lands where
  // position + 6 is a multiple of 4.
  Buffer_Standard w(6, BUFFER_WRAP, 4);
  for (int i = 0; i < 2; ++i) w.Write(BUFFER_U16, &one);  // positions 0, 4 -> 6
  // Alignment counts along the whole stream, not from the start of the storage. The position is 6,
  // the next multiple of 4 is 8, and 8 - 6 gives byte 2; after one byte the position is 3. The
  // wrap offset of 2 is what the completed lap of 6 leaves over modulo 4.
  EXPECT_EQ(w.Write(BUFFER_U8, &one), 0);  // wraps: position 0, wrap offset 2 -> aligned to 2
  EXPECT_EQ(w.m_wrapOffset, 2);
  EXPECT_EQ(w.m_position, 3);
  struct Case {
    int requested, actual;
  };
  // An alignment that is not a power of two is raised to the next one, so 3 becomes 4, while
  // powers of two stay as given.
  for (Case c : {Case{3, 4}, Case{512, 512}, Case{1024, 1024}, Case{1, 1}}) EXPECT_EQ(IBuffer(0, 0, c.requested).m_alignment, c.actual);
}

TEST_F(Buffers, ValueTypesEncodeAndDecode) {
  struct Case {
    int type;
    double value;
    std::vector<uint8_t> bytes;
    uint32_t readKind;
    double readBack;
  };
  // Each row gives the value written, its exact bytes, and the kind and value read back. Integers
  // keep their low bits, so 257 becomes 1 in a byte. The largest U32 does not fit a signed 32-bit
  // integer and therefore reads back as VALUE_INT64. In half precision 100000 is above the largest
  // finite value, 65504, and becomes infinity. A boolean is stored as 0 or 1, so 5 is written as
  // 1.
  std::vector<Case> cases = {
      {BUFFER_U8, 257, {1}, VALUE_INT32, 1},
      {BUFFER_S8, -1, {0xFF}, VALUE_INT32, -1},
      {BUFFER_U16, 65535, {0xFF, 0xFF}, VALUE_INT32, 65535},
      {BUFFER_S16, -2, {0xFE, 0xFF}, VALUE_INT32, -2},
      {BUFFER_U32, 4294967295.0, {0xFF, 0xFF, 0xFF, 0xFF}, VALUE_INT64, 4294967295.0},
      {BUFFER_S32, -3, {0xFD, 0xFF, 0xFF, 0xFF}, VALUE_INT32, -3},
      {BUFFER_F16, 1, {0x00, 0x3C}, VALUE_REAL, 1},
      {BUFFER_F16, -0.5, {0x00, 0xB8}, VALUE_REAL, -0.5},
      {BUFFER_F16, 100000, {0x00, 0x7C}, VALUE_REAL, INFINITY},
      {BUFFER_F32, 0.5, {0, 0, 0, 0x3F}, VALUE_REAL, 0.5},
      {BUFFER_BOOL, 5, {1}, VALUE_INT32, 1},
      {BUFFER_U64, 1099511627776.0, {0, 0, 0, 0, 0, 1, 0, 0}, VALUE_INT64, 1099511627776.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    Buffer_Standard b(16, BUFFER_FIXED, 1);
    RValue v = Real(c.value);
    ASSERT_EQ(b.Write(c.type, &v), 0);
    EXPECT_EQ(Bytes(b, 0, int64_t(c.bytes.size())), c.bytes);
    // Writing and reading share one position, so it must go back to the start before the value can
    // be read.
    b.Seek(0, 0);
    RValue out = Real(0);
    ASSERT_EQ(b.Read(c.type, &out), 0);
    EXPECT_EQ(out.kind, c.readKind);
    EXPECT_EQ(RValue_ToReal(&out), c.readBack);
  }
  // A raw byte 7 read as a boolean gives 7; every half pattern reads back exactly.
  Buffer_Standard raw(1, BUFFER_FIXED, 1);
  raw.m_data[0] = 7;
  RValue out = Real(0);
  raw.Read(BUFFER_BOOL, &out);
  EXPECT_EQ(out.v32, 7);
  // Runs through all 65536 half patterns, including subnormals, both zeros and both infinities.
  // NaN patterns are left out by f == f, because a NaN's payload is not required to survive the
  // trip.
  for (uint32_t h = 0; h < 0x10000; ++h) {
    float f = HalfToFloat(uint16_t(h));
    if (f == f) {
      EXPECT_EQ(FloatToHalf(f), h) << h;
    }
  }
  // The smallest half above zero is 2^-24, about 6e-8, so 1e-9 rounds down to zero. For NaN the
  // sign bit is masked off, leaving only the quiet pattern 0x7E00 to be compared.
  EXPECT_EQ(FloatToHalf(1e-9), 0);
  EXPECT_EQ(FloatToHalf(std::nan("")) & 0x7FFF, 0x7E00);
}

// Bytes and four-byte floats take an inline path in some buffers; every buffer kind, value
// kind and position must give what the general path gives (bytes, results, kinds, values).
TEST_F(Buffers, InlineBytesAndFloatsMatchTheGeneralPath) {
  RValue i32;
  // The full 64 bits are cleared before the 32-bit member is set, so no undefined upper bits
  // travel with the value.
  i32.v64 = 0;
  i32.v32 = 300;
  i32.flags = 0;
  i32.kind = VALUE_INT32;
  RValue i64 = i32;
  i64.v64 = -2;
  i64.kind = VALUE_INT64;
  RValue yes = Real(1);
  yes.kind = VALUE_BOOL;
  const RValue values[] = {Real(7),     Real(-1),  Real(256.75), Real(-0.5), Real(1e300), Real(-1e19),
                           Real(NAN),   Real(1e10), i32,          i64,        yes};
  struct Kind {
    int type, alignment;
  };
  const Kind kinds[] = {{BUFFER_FIXED, 1}, {BUFFER_GROW, 1}, {BUFFER_WRAP, 1}, {BUFFER_FIXED, 4},
                        {BUFFER_GROW, 2},  {BUFFER_FAST, 1}};
  for (const Kind& k : kinds)
    for (int type : {BUFFER_U8, BUFFER_F32})
      for (const RValue& v : values) {
        SCOPED_TRACE(testing::Message() << "buffer " << k.type << " align " << k.alignment << " type " << type
                                        << " value " << v.val << " kind " << v.kind);
        // Builds two buffers of the same class, size and alignment for each combination. One is
        // driven through Write and Read, the other through WriteValue and ReadValue, so a
        // difference between them can come only from the path taken. A fast buffer has a class of
        // its own and cannot be made as a Buffer_Standard.
        auto make = [&]() -> std::unique_ptr<IBuffer> {
          if (k.type == BUFFER_FAST) return std::make_unique<Buffer_Fast>(6, k.type, k.alignment);
          return std::make_unique<Buffer_Standard>(6, k.type, k.alignment);
        };
        std::unique_ptr<IBuffer> a = make(), b = make();
        // Positions run to the end and past it (grow buffers grow, fixed ones refuse).
        for (int n = 0; n < 3; ++n) {
          // With six bytes, the second unaligned float would end at 8. That is where a fixed
          // buffer must refuse, a grow buffer must enlarge and a wrap buffer must go round, in the
          // same way on both paths.
          ASSERT_EQ(a->Write(type, &v), b->WriteValue(type, &v));
          ASSERT_EQ(a->m_position, b->m_position);
          ASSERT_EQ(a->m_usedSize, b->m_usedSize);
          ASSERT_EQ(a->m_size, b->m_size);
        }
        ASSERT_EQ(Bytes(*a, 0, a->m_size), Bytes(*b, 0, b->m_size));
        a->Seek(0, 0);
        b->Seek(0, 0);
        // Four reads follow three writes, so the reads also run on past what was written.
        for (int n = 0; n < 4; ++n) {
          // One read into a text (it must be released), the others into numbers.
          RValue x = n == 0 ? Str("held") : Real(5), y = n == 0 ? Str("held") : Real(5);
          ASSERT_EQ(a->Read(type, &x), b->ReadValue(type, &y));
          EXPECT_EQ(RValue_Kind(&x), RValue_Kind(&y));
          // The raw 64 bits are compared rather than the doubles: a NaN would not equal itself as
          // a double, and a difference in the sign of zero would go unseen.
          EXPECT_EQ(x.v64, y.v64);
          EXPECT_EQ(x.flags, y.flags);
          EXPECT_EQ(a->m_position, b->m_position);
          RValue_FreeAny(&x);
          RValue_FreeAny(&y);
        }
        // From an odd position (floats stored and loaded unaligned).
        a->Seek(0, 1);
        b->Seek(0, 1);
        ASSERT_EQ(a->Write(type, &v), b->WriteValue(type, &v));
        ASSERT_EQ(Bytes(*a, 0, a->m_size), Bytes(*b, 0, b->m_size));
        a->Seek(0, 1);
        b->Seek(0, 1);
        {
          RValue x = Real(5), y = Real(5);
          ASSERT_EQ(a->Read(type, &x), b->ReadValue(type, &y));
          EXPECT_EQ(x.v64, y.v64);
          EXPECT_EQ(a->m_position, b->m_position);
        }
        // After a shrink the inline paths stop at the new end too.
        a->Resize(2);
        // Both buffers shrink to two bytes, less than one float and only two single bytes. An
        // inline path still working from the old size of 6 would accept a write here that the
        // general path refuses, or would leave a grow buffer at a different size.
        b->Resize(2);
        a->Seek(0, 0);
        b->Seek(0, 0);
        for (int n = 0; n < 3; ++n) {
          ASSERT_EQ(a->Write(type, &v), b->WriteValue(type, &v));
          ASSERT_EQ(a->m_position, b->m_position);
          ASSERT_EQ(a->m_size, b->m_size);
        }
        ASSERT_EQ(Bytes(*a, 0, a->m_size), Bytes(*b, 0, b->m_size));
      }
}

TEST_F(Buffers, FixedGrowWrapAndFastRules) {
  Buffer_Standard fixed(4, BUFFER_FIXED, 1);
  RValue v = Real(1);
  EXPECT_EQ(fixed.Write(BUFFER_U32, &v), 0);
  // The buffer is exactly full after the U32. A refused write gives -2, a refused read gives -1
  // and puts -3 in the output, and neither moves the position.
  EXPECT_EQ(fixed.Write(BUFFER_U8, &v), -2);
  RValue out = Real(0);
  EXPECT_EQ(fixed.Read(BUFFER_U8, &out), -1);
  EXPECT_EQ(out.val, -3);
  EXPECT_EQ(fixed.m_position, 4);
  EXPECT_EQ(fixed.Seek(0, 20), 20);  // no clamp
  Buffer_Standard sized(10, BUFFER_FIXED, 1);
  // Base 2 counts back from the end: 10 - 3 = 7.
  EXPECT_EQ(sized.Seek(2, 3), 7);

  IBuffer grow(0, BUFFER_GROW, 1);
  // Growth has to work from a size of zero, where doubling alone would never get anywhere.
  EXPECT_EQ(grow.Write(BUFFER_F64, &v), 0);
  EXPECT_EQ(grow.m_size, 8);
  Buffer_Standard grow5(5, BUFFER_GROW, 1);
  grow5.Seek(0, 4);
  RValue five = Str("abcde");
  // From position 4 the five letters and the closing zero need 4 + 6 = 10 bytes, twice the old
  // size of 5.
  EXPECT_EQ(grow5.Write(BUFFER_STRING, &five), 0);
  EXPECT_EQ(grow5.m_size, 10);
  RValue_FreeAny(&five);

  Buffer_Standard wrap(4, BUFFER_WRAP, 1);
  wrap.Seek(0, 3);
  // Only one byte is left before the end, so the value is split: its low byte 0x01 goes to index
  // 3, its high byte 0x02 to index 0, and the position ends at 1.
  RValue word = Real(0x0201);
  EXPECT_EQ(wrap.Write(BUFFER_U16, &word), 0);
  EXPECT_EQ(wrap.m_data[3], 1);
  EXPECT_EQ(wrap.m_data[0], 2);
  EXPECT_EQ(wrap.m_position, 1);
  IBuffer emptyWrap(0, BUFFER_WRAP, 1);
  // With no bytes there is nothing to wrap onto, so a wrap buffer of size zero must refuse instead
  // of looping or dividing by its size. A relative seek stays at 0 for the same reason.
  EXPECT_EQ(emptyWrap.Write(BUFFER_U8, &v), -2);
  EXPECT_EQ(emptyWrap.Read(BUFFER_U8, &out), -1);
  EXPECT_EQ(emptyWrap.Seek(1, -5), 0);

  // Text without a zero byte: the bytes to the end, position one past it.
  Buffer_Standard text(3, BUFFER_FIXED, 1);
  std::memcpy(text.m_data, "xyz", 3);
  text.Read(BUFFER_STRING, &out);
  EXPECT_STREQ(RValue_GetCString(&out), "xyz");
  EXPECT_EQ(text.m_position, 4);
  RValue_FreeAny(&out);

  Buffer_Fast fast(2, BUFFER_FAST, 1);
  EXPECT_EQ(fast.Write(BUFFER_U16, &v), -4);
  EXPECT_EQ(fast.Write(BUFFER_U8, &v), 0);
  fast.Seek(0, 0);
  out = Real(0);
  EXPECT_EQ(fast.Read(BUFFER_U8, &out), 0);
  // A fast buffer returns its bytes as VALUE_REAL, whereas Buffer_Standard gives VALUE_INT32 for
  // the same type.
  EXPECT_EQ(out.kind, VALUE_REAL);
  EXPECT_EQ(out.val, 1);
}

TEST_F(Buffers, AFastBufferTakesOnlyBytesAndNeverGrows) {
  Buffer_Fast fast(4, BUFFER_FAST, 1);
  // 300 does not fit a byte and keeps its low eight bits: 300 - 256 = 44.
  RValue v = Real(300), out = Real(7);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(fast.Write(BUFFER_U8, &v), 0);
  EXPECT_EQ(fast.Write(BUFFER_U8, &v), -2);
  EXPECT_EQ(fast.m_position, 4);
  EXPECT_EQ(fast.m_size, 4);
  // Here a read past the end gives -2 and sets the output to 0, unlike Buffer_Standard, which
  // gives -1 and -3. Callers that check result codes must know which class they hold.
  EXPECT_EQ(fast.Read(BUFFER_U8, &out), -2);
  EXPECT_EQ(out.val, 0);
  EXPECT_EQ(Bytes(fast, 0, 4), (std::vector<uint8_t>{44, 44, 44, 44}));
  fast.Seek(0, 0);
  // Even S8, which is also one byte wide, is refused with -4. The output is still set to 0, and
  // the poke has no result to check, so the byte comparison further down proves that it wrote
  // nothing.
  for (int type : {BUFFER_S8, BUFFER_U16, BUFFER_F32}) {
    EXPECT_EQ(fast.Write(type, &v), -4);
    EXPECT_EQ(fast.Read(type, &out), -4);
    EXPECT_EQ(out.val, 0);
    fast.Poke(1, type, &v);
  }
  EXPECT_EQ(fast.m_position, 0);
  RValue one = Real(1);
  // These are the offsets just outside a four-byte buffer on either side. A refused Peek sets the
  // output to 0 here, while Buffer_Standard leaves it untouched.
  for (int64_t offset : {int64_t(-1), int64_t(4)}) {
    fast.Poke(offset, BUFFER_U8, &one);
    out = Real(7);
    fast.Peek(offset, BUFFER_U8, &out);
    EXPECT_EQ(out.val, 0) << offset;
  }
  EXPECT_EQ(Bytes(fast, 0, 4), (std::vector<uint8_t>{44, 44, 44, 44}));
  fast.Poke(2, BUFFER_U8, &one);
  fast.Peek(2, BUFFER_U8, &out);
  EXPECT_EQ(out.val, 1);
  EXPECT_EQ(fast.m_position, 0);
}

TEST_F(Buffers, GrowingPastTheLargestSizeIsRefusedWithoutAllocating) {
  IBuffer b(16, BUFFER_GROW, 1);
  // Seek does not clamp, so the position can lie near the limit while only 16 bytes exist. Four
  // bytes from kBufferMaxSize - 2 would end two past the limit, so the write is refused and the
  // size stays 16.
  b.Seek(0, kBufferMaxSize - 2);
  RValue v = Real(1);
  EXPECT_EQ(b.Write(BUFFER_U32, &v), -2);
  EXPECT_EQ(b.m_size, 16);
}

TEST_F(Buffers, InflatingStopsAtItsLimitWithALine) {
  // A megabyte of zeros packs into about a kilobyte: the ratio a crafted archive leans on.
  constexpr int64_t kPlain = 1 << 20;
  IBuffer plain(kPlain, BUFFER_FIXED, 1);
  std::memset(plain.m_data, 0, kPlain);
  // The bytes were set directly and not through Write, so the used size has to be raised by hand.
  plain.m_usedSize = kPlain;
  int64_t packedLength = 0;
  uint8_t* packed = plain.Compress(0, kPlain, &packedLength);
  ASSERT_NE(packed, nullptr);
  // Makes sure the input really expands more than 256 times; otherwise the limits below would
  // prove little.
  ASSERT_LT(packedLength, kPlain / 256);
  IBuffer z(packedLength, BUFFER_FIXED, 1);
  std::memcpy(z.m_data, packed, size_t(packedLength));
  z.m_usedSize = packedLength;
  // Compress hands its block over to the caller, who frees it once the bytes have been copied.
  MemoryManager::Free(packed);
  struct Case { int64_t limit; bool whole; };
  // The limit is tried far below the plain size, one byte below, one byte above and at the
  // default. A refusal gives a null pointer, a length of 0 instead of the preset -1, and exactly
  // one debug line.
  for (const Case c : {Case{kPlain / 16, false}, Case{kPlain - 1, false}, Case{kPlain + 1, true},
                       Case{kBufferInflateLimit, true}}) {
    SCOPED_TRACE(c.limit);
    Debug().lines.clear();
    int64_t length = -1;
    uint8_t* out = z.Decompress(&length, c.limit);
    EXPECT_EQ(out != nullptr, c.whole);
    EXPECT_EQ(length, c.whole ? kPlain : 0);
    int refusals = 0;
    for (auto& l : Debug().lines) refusals += l.find("inflate past") != std::string::npos;
    EXPECT_EQ(refusals, c.whole ? 0 : 1);
    MemoryManager::Free(out);
  }
}

TEST_F(Buffers, FillCopyAndPokePeek) {
  Buffer_Standard b(6, BUFFER_FIXED, 1);
  std::memset(b.m_data, 0xEE, 6);
  RValue v = Real(0x11223344);
  // One U32 fits into six bytes. The two bytes left over cannot hold a second, so they become zero
  // instead of keeping 0xEE.
  b.Fill(0, 6, BUFFER_U32, &v, -1, true);
  EXPECT_EQ(Bytes(b, 0, 6), (std::vector<uint8_t>{0x44, 0x33, 0x22, 0x11, 0, 0}));
  EXPECT_EQ(b.m_usedSize, 6);
  Buffer_Standard aligned(8, BUFFER_FIXED, 4);
  RValue one = Real(1);
  // The fill starts at offset 1, which alignment moves to 4. The next place after byte 4 is 8,
  // already outside, so only one byte is written.
  aligned.Fill(1, 7, BUFFER_U8, &one, -1, true);
  EXPECT_EQ(Bytes(aligned, 0, 8), (std::vector<uint8_t>{0, 0, 0, 0, 1, 0, 0, 0}));

  Buffer_Standard src(8, BUFFER_FIXED, 1), dst(8, BUFFER_FIXED, 1);
  src.Copy(0, 8, &dst, 0);  // the source has no used bytes
  EXPECT_EQ(dst.m_usedSize, 0);
  // Poke raises the used size to the end of what it wrote: offset 1 plus one byte gives 2. Without
  // it the following Copy would again find nothing to take.
  src.Poke(1, BUFFER_U8, &one);
  EXPECT_EQ(src.m_usedSize, 2);
  src.Copy(0, -1, &dst, 6);  // cut at the destination's end: bytes 0 and 1 into 6 and 7
  EXPECT_EQ(dst.m_data[7], 1);
  EXPECT_EQ(dst.m_usedSize, 8);
  RValue out = Real(-9);
  src.Peek(-1, BUFFER_U8, &out);
  EXPECT_EQ(out.val, -9);  // refused: untouched
  // Offset 7 is inside the buffer, but a two-byte value would need byte 8 as well, so the whole
  // read is refused.
  src.Peek(7, BUFFER_U16, &out);
  EXPECT_EQ(out.val, -9);
  src.Peek(1, BUFFER_U8, &out);
  EXPECT_EQ(out.v32, 1);
  Buffer_Standard wrap(4, BUFFER_WRAP, 1);
  RValue word = Real(0xBBAA);
  // Offset 7 in a four-byte wrap buffer is 7 - 4 = 3, so the low byte goes to index 3 and the high
  // byte goes round to index 0.
  wrap.Poke(7, BUFFER_U16, &word);
  EXPECT_EQ(wrap.m_data[3], 0xAA);
  EXPECT_EQ(wrap.m_data[0], 0xBB);
}

TEST_F(Buffers, DigestsCrcBase64AndZlibThroughBuiltins) {
  double b = Num("buffer_create", {3.0, double(BUFFER_GROW), 1.0});
  Num("buffer_write", {b, double(BUFFER_TEXT), "abc"});
  // The usual CRC-32 of "abc" is 891568578 (0x352441C2). The value expected here is its bitwise
  // complement, so the builtin leaves out the customary final inversion, and its results will not
  // match other tools directly.
  EXPECT_EQ(Num("buffer_crc32", {b, 0.0, 3.0}), 3403398717.0);
  EXPECT_EQ(Text("buffer_md5", {b, 0.0, 3.0}), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(Text("buffer_sha1", {b, 0.0, -1.0}), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(Text("buffer_base64_encode", {b, 0.0, -1.0}), "YWJj");
  double d = Num("buffer_base64_decode", {"YWJj"});
  EXPECT_EQ(Text("buffer_md5", {d, 0.0, -1.0}), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(Num("buffer_base64_decode", {"===="}), -1);

  double big = Num("buffer_create", {0.0, double(BUFFER_GROW), 1.0});
  for (int i = 0; i < 5000; ++i) Num("buffer_write", {big, double(BUFFER_U8), double(i % 7)});
  double z = Num("buffer_compress", {big, 0.0, -1.0});
  ASSERT_GE(z, 0);
  EXPECT_LT(Num("buffer_get_size", {z}), 5000);
  double back = Num("buffer_decompress", {z});
  ASSERT_GE(back, 0);
  EXPECT_EQ(Num("buffer_get_size", {back}), 5000);
  EXPECT_EQ(Text("buffer_md5", {back, 0.0, 5000.0}), Text("buffer_md5", {big, 0.0, 5000.0}));
  // The earlier lines are dropped so that the count below covers only this call, which is given
  // plain "abc" instead of zlib data.
  Debug().lines.clear();
  EXPECT_EQ(Num("buffer_decompress", {b}), -1);
  int lines = 0;
  for (auto& l : Debug().lines) lines += l.find("inflate failed with error:") != std::string::npos;
  EXPECT_EQ(lines, 1);
  double fast = Num("buffer_create", {4.0, double(BUFFER_FAST), 1.0});
  Num("buffer_write", {fast, 1.0, 9.0});
  double fz = Num("buffer_compress", {fast, 0.0, -1.0});
  // The packed buffer takes over the type of its source, and its position stands at the end of the
  // packed data.
  EXPECT_EQ(Num("buffer_get_type", {fz}), BUFFER_FAST);
  EXPECT_EQ(Num("buffer_tell", {fz}), Num("buffer_get_size", {fz}));
}

TEST_F(Buffers, BuiltinChecks) {
  Num("buffer_create", {-1.0, 0.0, 1.0});
  EXPECT_TRUE(Raised("buffer_create: Illegal size -1"));
  for (double a : {0.0, 1025.0}) Num("buffer_create", {1.0, 0.0, a});
  EXPECT_TRUE(Raised("buffer_create: Illegal alignment size 0"));
  EXPECT_TRUE(Raised("buffer_create: Illegal alignment size 1025"));
  Num("buffer_create", {1.0, 9.0, 1.0});
  EXPECT_TRUE(Raised("Unknown buffer type, should be one of buffer_fixed"));
  double b = Num("buffer_create", {4.0, 0.0, 1.0});
  EXPECT_EQ(b, 0);  // the refused type left its slot free
  Num("buffer_write", {b, double(BUFFER_U32), 1.0});
  EXPECT_EQ(Num("buffer_write", {b, double(BUFFER_U8), 1.0}), -2);
  // The U32 filled all four bytes and left the position at the end, so this read is refused. The
  // script gets 0 and a line of output, not a raised error.
  EXPECT_EQ(Num("buffer_read", {b, double(BUFFER_U8)}), 0);
  EXPECT_TRUE(Out().Has("Attempting to read from outside the buffer, returning 0"));
  Num("buffer_resize", {b, -4.0});
  EXPECT_TRUE(Raised("buffer_resize: Illegal size -4"));
  EXPECT_EQ(Num("buffer_get_size", {b}), 4);
  // The index is passed as text on purpose: "0" must be converted and find slot 0.
  RValue exists = CallV("buffer_exists", {"0"});
  EXPECT_TRUE(RValue_ToBool(&exists));
  Num("buffer_read", {7.0, 1.0});
  EXPECT_TRUE(Raised("Illegal Buffer Index 7"));
  Num("buffer_copy", {b, 0.0, 1.0, b, 0.0});
  EXPECT_TRUE(Raised("Source and Destination buffers can't be the same"));
  Num("buffer_get_surface", {b, 0.0, 0.0});
  EXPECT_TRUE(Raised("surface does not exist 0"));
  Num("buffer_create_from_vertex_buffer", {0.0, 0.0, 1.0});
  EXPECT_TRUE(Raised("buffer_create_from_vertex_buffer: Specified vertex buffer doesn't exist."));
  Num("buffer_set_used_size", {b, 1.0});
  EXPECT_EQ(Buffer_Get(0)->m_usedSize, 4);  // never lowered
  EXPECT_EQ(Num("buffer_sizeof", {double(BUFFER_F64)}), 8);
  // The table: 32 slots, then doubling; the lowest free slot first.
  for (int i = 1; i < 33; ++i) Num("buffer_create", {1.0, 0.0, 1.0});
  // Slot 0 is still held by b and the loop filled 1 to 32, making 33 buffers. That is one more
  // than the first 32 slots, so the table has doubled to 64.
  int32_t last = 0, capacity = 0;
  Buffer_CountInUse(&last, &capacity);
  EXPECT_EQ(last, 32);
  EXPECT_EQ(capacity, 64);
  Num("buffer_delete", {5.0});
  EXPECT_EQ(Num("buffer_create", {1.0, 0.0, 1.0}), 5);
}

TEST_F(Buffers, SetSurfaceRefusesOffsetsOutsideTheBuffer) {
  // Static storage lets the lambda below write to it without a capture.
  static std::vector<uint8_t> written;
  g_BufferSurfaces.exists = [](int32_t s) { return s == 1; };
  // Describes a surface of 2 by 1 with 4 bytes per pixel, 8 bytes in all, which is exactly the
  // size of the buffer used below.
  g_BufferSurfaces.shape = [](int32_t, int32_t* w, int32_t* h, int32_t* b) {
    *w = 2;
    *h = 1;
    *b = 4;
    return true;
  };
  g_BufferSurfaces.readPixels = [](int32_t, std::vector<uint8_t>* out) {
    out->assign(8, 7);
    return true;
  };
  g_BufferSurfaces.writePixels = [](int32_t, const uint8_t* p) {
    written.assign(p, p + 8);
    return true;
  };
  Buffer_Standard b(8, BUFFER_FIXED, 1);
  // Offset -4 starts before the storage, and 1 + 8 = 9 runs one byte past it. Both must be refused
  // before any pixels are handed on.
  for (int64_t offset : {-4, 1}) {
    b.SetSurface(1, offset);
    EXPECT_TRUE(written.empty()) << offset;
  }
  b.SetSurface(1, 0);
  EXPECT_EQ(written.size(), 8u);
  IBuffer grow(0, BUFFER_GROW, 1);
  grow.GetSurface(1);
  EXPECT_EQ(grow.m_position, 8);
  g_BufferSurfaces = BufferSurfaceServices{};
}

// Gives each test its own data directory, so files saved through the builtins never land in the
// user's real one.
class BufferFiles : public Buffers {
 protected:
  void SetUp() override {
    Buffers::SetUp();
    // The random suffix keeps test processes running at the same time out of each other's
    // directories.
    m_dir = std::filesystem::temp_directory_path() / ("kv_buffer_files_" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(m_dir);
    setenv("XDG_DATA_HOME", m_dir.c_str(), 1);
    g_Archive.header.gameName = "bufgame";
    // Comes after the variable and the game name are set, since the save directory is built from
    // both: m_dir, then "bufgame", as Save() spells it out.
    ResetShellPaths();
  }
  void TearDown() override {
    ResetShellPaths();
    g_Archive.header.gameName.clear();
    std::filesystem::remove_all(m_dir);
    Buffers::TearDown();
  }
  std::filesystem::path Save(const char* name) { return m_dir / "bufgame" / name; }
  std::filesystem::path m_dir;
};

TEST_F(BufferFiles, SaveLoadAndAFailedSaveKeepsTheEarlierFile) {
  double b = Num("buffer_create", {0.0, double(BUFFER_GROW), 1.0});
  Num("buffer_write", {b, double(BUFFER_TEXT), "hello"});
  EXPECT_EQ(Num("buffer_save", {b, "a.bin"}), 0);
  std::ifstream in(Save("a.bin"), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "hello");
  double l = Num("buffer_load", {"a.bin"});
  ASSERT_GE(l, 0);
  EXPECT_EQ(Num("buffer_get_size", {l}), 5);
  EXPECT_EQ(Num("buffer_load", {"missing.bin"}), -1);
  EXPECT_TRUE(Debug().Has("Failed to open file: missing.bin for buffer_load()"));
  // An absolute path and one climbing out of the save directory are both refused with -1.
  for (const char* bad : {"/tmp/kv_abs.bin", "../escape.bin"}) EXPECT_EQ(Num("buffer_save", {b, bad}), -1);
  // A write that cannot finish (the file size limit) leaves the earlier file whole.
  for (int i = 0; i < 2000; ++i) Num("buffer_write", {b, double(BUFFER_U8), 65.0});
  // The buffer now holds 5 + 2000 bytes, far above the 64 that the lowered limit allows, so the
  // save must fail partway.
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  // Going over the file size limit raises SIGXFSZ, which ends the process by default. When it is
  // ignored, the write fails with an error that the save code can handle.
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  // Only the soft limit is lowered. Lowering the hard limit could not be undone without
  // privileges.
  small.rlim_cur = 64;
  setrlimit(RLIMIT_FSIZE, &small);
  double r = Num("buffer_save", {b, "a.bin"});
  // The limit covers every file this process writes, so it is restored before the checks.
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(r, -1);
  std::ifstream again(Save("a.bin"), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(again), {}), "hello");
}

}  // namespace
