// The writer's own guarantees: pooled strings, references resolved across chunk order, and
// the deliberately broken forms tests rely on.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tools/archive/ArchiveWriter.h"

using namespace kvarchive;

namespace {

uint32_t Word(const std::vector<uint8_t>& img, uint32_t at) {
  uint32_t v;
  std::memcpy(&v, &img[at], 4);
  return v;
}

TEST(ArchiveWriter, StringsAndReferencesResolve) {
  ArchiveWriter w;
  int a = w.AddChunk("AAAA");
  w.Body(a).Str("hello");
  w.Body(a).Str("hello");      // stored once
  w.Body(a).Ref(2, 4, 1);      // a place in a later chunk
  int strg = w.AddStringsChunk();
  int b = w.AddChunk("BBBB");
  w.Body(b).U32(0xDEADBEEF);
  w.Body(b).Str("world");
  std::vector<uint8_t> img = w.Finish();
  ASSERT_EQ(Word(img, 4), img.size() - 8);
  uint32_t s1 = Word(img, w.BodyOffset(a)), s2 = Word(img, w.BodyOffset(a) + 4);
  EXPECT_EQ(s1, s2);
  EXPECT_EQ(Word(img, s1 - 4), 5u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&img[s1])), "hello");
  EXPECT_EQ(Word(img, w.BodyOffset(a) + 8), w.BodyOffset(b) + 5);
  uint32_t s3 = Word(img, w.BodyOffset(b) + 4);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&img[s3])), "world");
  // STRG lists the length words of both strings.
  EXPECT_EQ(Word(img, w.BodyOffset(strg)), 2u);
  EXPECT_EQ(Word(img, w.BodyOffset(strg) + 4), s1 - 4);
  EXPECT_EQ(Word(img, w.BodyOffset(strg) + 8), s3 - 4);
}

TEST(ArchiveWriter, BrokenForms) {
  ArchiveWriter w;
  int c = w.AddRawChunk("CCCC", {1, 2, 3, 4});
  w.SetDeclaredSize(c, 99);
  w.SetFormSizeDelta(-3);
  std::vector<uint8_t> img = w.Finish();
  EXPECT_EQ(img.size(), 8u + 8u + 4u);
  EXPECT_EQ(Word(img, 4), img.size() - 11);
  EXPECT_EQ(Word(img, 12), 99u);
  EXPECT_THROW(w.AddChunk("TOOLONG"), std::invalid_argument);
}

TEST(ArchiveWriter, ChainsWriteDistancesForwardAndBack) {
  ArchiveWriter w;
  Gen8Desc g;
  g.version = 15;
  w.AddGen8(g);
  int code = w.AddChunk("CODE");
  w.Body(code).Zeros(64);
  w.AddFunc({{"f", {{code, 32}, {code, 8}, {code, 48}}}});
  std::vector<uint8_t> img = w.Finish();
  uint32_t base = w.BodyOffset(code);
  EXPECT_EQ(Word(img, base + 32), static_cast<uint32_t>(-24));
  EXPECT_EQ(Word(img, base + 8), 40u);
  EXPECT_EQ(Word(img, base + 48), 0u);
}

// Variable chains keep their distance in the low 28 bits (signed): occurrences 128 MB apart
// cannot be chained, and the writer says so instead of writing a chain that leads elsewhere.
TEST(ArchiveWriter, ChainDistanceBeyondItsFieldIsRefused) {
  ArchiveWriter w;
  w.AddGen8({});
  int code = w.AddChunk("CODE");
  w.Body(code).Zeros((1u << 27) + 16);
  w.AddVari({{"v", {{code, 0}, {code, (1u << 27) + 8}}}}, 1, 1, 0);
  EXPECT_THROW(w.Finish(), std::length_error);
  ArchiveWriter near;
  near.AddGen8({});
  int c2 = near.AddChunk("CODE");
  near.Body(c2).Zeros(64);
  near.AddVari({{"v", {{c2, 40}, {c2, 0}}}}, 1, 1, 0);
  std::vector<uint8_t> img = near.Finish();
  EXPECT_EQ(Word(img, near.BodyOffset(c2) + 44) & 0x0FFFFFFFu, 0x0FFFFFFFu & static_cast<uint32_t>(-40));
}

}  // namespace
