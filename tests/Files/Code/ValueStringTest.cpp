// String records, their counts and literals, text helpers and UTF-8.
#include <cstring>
#include <string>

#include "Files/Code/RValue_Ops.h"
#include "Platform/MemoryManager.h"
#include "tests/Files/Code/ValueTestUtil.h"

TEST_F(ValueTest, ConstStringsAreLiteralsAndNeverFreeTheirText) {
  static const char text[] = "constant";
  RValue v;
  RValue_InitConstString(&v, text);
  ASSERT_EQ(v.kind, VALUE_STRING);
  EXPECT_TRUE(v.pRefString->IsLiteral());
  EXPECT_EQ(v.pRefString->Size(), 8);
  EXPECT_EQ(v.pRefString->m_pText, text);
  RValue c;
  RValue_CopyTo(&c, &v);
  EXPECT_EQ(v.pRefString->m_refCount, 2);
  RValue_Free(&c);
  RValue_Free(&v);  // frees the record only; freeing the static text would crash here

  RValue n;
  RValue_InitConstString(&n, nullptr);
  EXPECT_EQ(n.pRefString->m_length, 0);
  EXPECT_FALSE(n.pRefString->IsLiteral());
  EXPECT_STREQ(RValue_GetCString(&n), "");
  RValue_Free(&n);
}

TEST_F(ValueTest, SetStringCopiesAndSharedRecordsDoNotFreeTheText) {
  Val v = Val::Str("abc");
  const char* old = v.v.pRefString->m_pText;
  RValue_SetString(&v.v, old);  // the new text is copied before the old record goes
  EXPECT_STREQ(RValue_GetCString(&v.v), "abc");

  RefString* keep = RefString_New("kept for the run");
  {
    Val a;
    RValue_SetStringRecord(&a.v, keep);
    EXPECT_EQ(a.v.pRefString->m_pText, keep->m_pText);
    EXPECT_EQ(a.v.pRefString->Size(), keep->Size());
  }
  // The copy's release left the shared text alone.
  EXPECT_STREQ(keep->m_pText, "kept for the run");
  RefString_Release(keep);
}

TEST_F(ValueTest, TextHelpers) {
  char* c = String_Concat(nullptr, "x");
  EXPECT_STREQ(c, "x");
  MemoryManager::Free(c);
  c = String_Concat("ab", "cd");
  EXPECT_STREQ(c, "abcd");
  MemoryManager::Free(c);
  EXPECT_EQ(String_Concat(nullptr, nullptr), nullptr);
  EXPECT_EQ(Mem_StrDup(nullptr), nullptr);
  EXPECT_STREQ(String_Empty(), "");
  EXPECT_EQ(Text_BoundedLength("abc", 10), 3u);
  EXPECT_EQ(Text_BoundedLength("abcdef", 4), 4u);
  EXPECT_EQ(CStr_Hash(""), 0u);
  // Published MurmurHash3_x86_32 vectors, seed 0.
  EXPECT_EQ(CStr_Hash("a"), 0x3C2569B2u);
  EXPECT_EQ(CStr_Hash("abcd"), 0x43ED676Au);
  EXPECT_EQ(CStr_Hash("Hello, world!"), 0xC0363E43u);
  EXPECT_TRUE(CStr_Equal("x", "x"));
  EXPECT_FALSE(CStr_Equal("x", nullptr));
}

TEST_F(ValueTest, Utf8RoundTripsEveryLength) {
  const uint32_t points[] = {0x24, 0x7F, 0x80, 0xA2, 0x7FF, 0x800, 0x20AC, 0xFFFF, 0x10000, 0x1F600, 0x10FFFF};
  const int sizes[] = {1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4};
  for (size_t i = 0; i < std::size(points); ++i) {
    char buf[8] = {};
    char* cur = buf;
    UTF8_Encode(&cur, points[i]);
    EXPECT_EQ(cur - buf, sizes[i]) << std::hex << points[i];
    const char* p = buf;
    EXPECT_EQ(UTF8_DecodeNext(&p), points[i]);
    EXPECT_EQ(p, cur);
    EXPECT_EQ(UTF8_Decode(buf), points[i]);
  }
  EXPECT_EQ(UTF8_Length("\xC3\xA9\xC3\xA9\xC3\xA9"), 3u);
  EXPECT_EQ(UTF8_Length("a\xE2\x82\xAC" "bcdefghijklmnop\xF0\x9F\x98\x80"), 18u);
  EXPECT_EQ(UTF8_Length(""), 0u);
  // Whole words of every continuation count (0 to 8 a word, any bytes) against a byte count.
  const std::string texts[] = {std::string(16, '\x80'), std::string(24, '\xBF') + "ab",
                               "\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80x",
                               "\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC",
                               "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\x80",
                               "abcdefgh\xC0\xFF\x7F\x40\x80\x81\xC1\x3F\xBF"};
  for (const std::string& t : texts) {
    size_t points = 0;
    for (unsigned char c : t) points += (c & 0xC0) != 0x80;
    EXPECT_EQ(UTF8_Length(t.c_str()), points) << t.size();
  }
}

TEST_F(ValueTest, Utf8DecodingStopsAtTheEndOfTruncatedText) {
  // Each lead byte promises more bytes than remain before the terminator. The text sits
  // in an exact-size heap block so that a read past the zero trips the address checker.
  const char* truncated[] = {"\xC3", "\xE2\x82", "\xF0\x9F\x98", "\xF0", "a\xE2"};
  for (const char* t : truncated) {
    size_t n = std::strlen(t) + 1;
    std::unique_ptr<char[]> block(new char[n]);
    std::memcpy(block.get(), t, n);
    const char* p = block.get();
    uint32_t last = 0;
    int steps = 0;
    while (*p && steps < 8) {
      last = UTF8_DecodeNext(&p);
      ++steps;
    }
    EXPECT_EQ(last, 0xFFFDu) << t;
    EXPECT_EQ(p, block.get() + n - 1) << t;  // on the terminator, not past it
    EXPECT_EQ(UTF8_DecodeNext(&p), 0u);
    EXPECT_EQ(p, block.get() + n - 1);
  }
}

TEST_F(ValueTest, Utf8OverlongSequencesDecodeByTheirBits) {
  // Not validated: an over-long form decodes to the value its bits give.
  const char* p = "\xC1\x81";  // 'A' in two bytes
  EXPECT_EQ(UTF8_DecodeNext(&p), 0x41u);
  EXPECT_EQ(*p, 0);
  const char* q = "\xE0\x80\xAF";  // '/' in three bytes
  EXPECT_EQ(UTF8_DecodeNext(&q), 0x2Fu);
  EXPECT_EQ(*q, 0);
  const char* r = "\xF0\x80\x80\x80x";
  EXPECT_EQ(UTF8_DecodeNext(&r), 0u);
  EXPECT_EQ(*r, 'x');
}

TEST_F(ValueTest, Utf8Whitespace) {
  struct Case {
    uint32_t cp;
    bool white;
  } cases[] = {{9, true},       {13, true},    {32, true},    {133, true},   {160, true},  {5760, true},
               {6158, true},    {8203, true},  {8205, true},  {8206, false}, {8232, true}, {8288, true},
               {12288, true},   {65279, true}, {'a', false},  {14, false},   {0, false}};
  for (auto& c : cases) {
    char buf[8] = {};
    char* cur = buf;
    UTF8_Encode(&cur, c.cp);
    EXPECT_EQ(UTF8_IsWhitespace(buf), c.white) << c.cp;
  }
}

TEST_F(ValueTest, Utf8Comparisons) {
  EXPECT_EQ(UTF8_CompareNoCase("A", "a"), 0);
  EXPECT_EQ(UTF8_CompareNoCase("\xC3\x84", "\xC3\xA4"), 0);  // Ä and ä
  EXPECT_EQ(UTF8_CompareNoCase("\xC3\x84", "b"), 196 - 98);
  EXPECT_EQ(UTF8_CompareNoCase("abc", "abcd"), -'d');
  EXPECT_EQ(UTF8_CompareN("abcx", "abcy", 3), 0);
  EXPECT_EQ(UTF8_CompareN("abcx", "abcy", 4), 'x' - 'y');
  EXPECT_EQ(UTF8_CompareN("xa", "ya", 0), 'x' - 'y');
  EXPECT_EQ(UTF8_CompareN("same", "same", 10), 0);
}

TEST_F(ValueTest, Utf8FindLastOfEitherWalksBackToTheStartOnly) {
  const char* path = "C:\\dir/sub\\f\xC3\xA9.txt";
  const char* at = UTF8_FindLastOfEither(path, '/', '\\');
  ASSERT_NE(at, nullptr);
  EXPECT_STREQ(at, "\\f\xC3\xA9.txt");
  EXPECT_EQ(UTF8_FindLastOfEither("plain\xC3\xA9", '/', '\\'), nullptr);
  EXPECT_EQ(UTF8_FindLastOfEither("", '/', '\\'), nullptr);
  // Text starting with continuation bytes: the backward walk must stop at the start.
  const char* odd = "\x80\x80x";
  std::unique_ptr<char[]> block(new char[4]);
  std::memcpy(block.get(), odd, 4);
  EXPECT_EQ(UTF8_FindLastOfEither(block.get(), '/', '\\'), nullptr);
  EXPECT_EQ(UTF8_Prev(block.get(), block.get() + 2), block.get());
  EXPECT_STREQ(UTF8_FindLastOfEither("/", '/', '\\'), "/");
}

// Joined texts of every length from 0 to 40 on either side (short ones are copied word by
// word, long ones in one piece): the result holds both texts whole, its length is their sum,
// and nothing past either text is read or past the result written (the sanitizer build).
TEST_F(ValueTest, ConcatenationKeepsTextsOfEveryLength) {
  const std::string letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  for (size_t na = 0; na <= 40; ++na) {
    for (size_t nb = 0; nb <= 40; ++nb) {
      const std::string ta = letters.substr(0, na), tb = letters.substr(letters.size() - nb);
      Val a = Val::Str(ta.c_str()), b = Val::Str(tb.c_str()), sum;
      RValue_Add(&sum.v, &a.v, &b.v);
      ASSERT_EQ(sum.v.kind, VALUE_STRING) << na << " + " << nb;
      EXPECT_EQ(std::string(RValue_GetCString(&sum.v)), ta + tb) << na << " + " << nb;
      EXPECT_EQ(static_cast<size_t>(sum.v.pRefString->Size()), na + nb);
      RValue_AddAssignAny(&a.v, &b.v);   // in place
      EXPECT_EQ(std::string(RValue_GetCString(&a.v)), ta + tb) << na << " += " << nb;
    }
  }
}
