// The string builtins: conversions, characters, searches, building, case, trimming,
// splitting and joining, over well-formed and broken UTF-8.
#include <cstring>

#include "tests/Files/Function/BuiltinTestSupport.h"

using bt::Arr;
using bt::Call;
using bt::RaisedBy;
using bt::Show;
using bt::V;

namespace {

// Fixture for the string tests. Positions in these builtins are 1-based and count characters,
// except in the byte functions.
class StringBuiltins : public bt::BuiltinTest {};

// One call and the text its result prints as. A number and a text with the same digits look alike
// here, so the kind of a result is not checked by these rows.
struct TextCase {
  const char* name;
  std::vector<V> args;
  std::string expected;
};

// Results shown as text: strings as they are, numbers and arrays printed.
TEST_F(StringBuiltins, Results) {
  // Width in string_format covers the part before the point: 5 and 2 give "    3.14", eight
  // characters. Replaced text is not scanned again, so "{0}" filled with "{0}" stays. Counting
  // allows overlaps ("aa" is in "aaaa" three times) while replacing does not ("bb"). A start of 0
  // copies from the first character but deletes nothing. string_byte_at clamps its index, so 9 in
  // "abc" reads the last byte, 99. A split limit of 1 makes one cut and keeps the rest whole.
  // Offset -1 with length -2 joins backwards from the last element.
  const TextCase cases[] = {
      {"string", {0.5}, "0.50"},
      {"string", {3}, "3"},
      {"string", {"{0}-{1}", 1, "a"}, "1-a"},
      {"string", {"{1}{0}", "x"}, "{1}x"},
      {"string", {5, 6}, "5"},
      {"string", {"{0}{0}{10}", "a"}, "aa{10}"},
      {"string", {"{0}", "{0}"}, "{0}"},
      {"string", {"{", "x"}, "{"},
      {"string_format", {3.14159, 5, 2}, "    3.14"},
      {"string_format", {1, 3, 2}, "  1.00"},
      {"string_format", {2, 0, -1}, "2"},
      {"string_format", {"abc", 5, 2}, "abc"},
      {"chr", {65}, "A"},
      {"chr", {8364}, "\xE2\x82\xAC"},
      {"chr", {0x110000}, "\xEF\xBF\xBD"},
      {"chr", {0xD800}, "\xEF\xBF\xBD"},
      {"chr", {-5}, "\xEF\xBF\xBD"},
      {"chr", {0x1F600}, "\xF0\x9F\x98\x80"},
      {"chr", {0}, ""},
      {"ansi_char", {200}, "\xC8"},
      {"ansi_char", {256}, ""},
      {"ord", {""}, "0"},
      {"ord", {"\xE2\x82\xAC"}, "8364"},
      {"string_length", {"h\xC3\xA9llo"}, "5"},
      {"string_byte_length", {"h\xC3\xA9llo"}, "6"},
      {"string_char_at", {"h\xC3\xA9llo", 2}, "\xC3\xA9"},
      {"string_char_at", {"abc", 0}, "a"},
      {"string_char_at", {"abc", 9}, ""},
      {"string_ord_at", {"abc", 9}, "-1"},
      {"string_ord_at", {"abc", 4}, "-1"},
      {"string_byte_at", {"abc", 9}, "99"},
      {"string_byte_at", {"abc", -1}, "97"},
      {"string_set_byte_at", {"abc", 2, 0x41}, "aAc"},
      {"string_set_byte_at", {"abc", 2, 0}, "a"},
      {"string_pos", {"", "abc"}, "1"},
      {"string_pos", {"abcd", "abc"}, "0"},
      {"string_pos", {"l", "h\xC3\xA9llo"}, "3"},
      {"string_last_pos", {"", "abc"}, "3"},
      {"string_last_pos", {"", ""}, "0"},
      {"string_last_pos", {"l", "h\xC3\xA9llo"}, "4"},
      {"string_last_pos_ext", {"c", "abc", 10}, "3"},
      {"string_last_pos_ext", {"a", "aXa", 2}, "1"},
      {"string_last_pos_ext", {"a", "aXa", 0}, "0"},
      {"string_pos_ext", {"a", "aXa", 2}, "3"},
      {"string_pos_ext", {"a", "aXa", -1}, "0"},
      {"string_count", {"aa", "aaaa"}, "3"},
      {"string_count", {"", "abc"}, "3"},
      {"string_copy", {"hello", 0, 2}, "he"},
      {"string_copy", {"hello", 4, 10}, "lo"},
      {"string_copy", {"hello", 9, 1}, ""},
      {"string_delete", {"hello", 0, 2}, "hello"},
      {"string_delete", {"hello", 2, 2}, "hlo"},
      {"string_insert", {"X", "abc", 10}, "abcX"},
      {"string_insert", {"X", "abc", -3}, "Xabc"},
      {"string_insert", {"X", "h\xC3\xA9", 2}, "hX\xC3\xA9"},
      {"string_repeat", {"ab", 0}, ""},
      {"string_repeat", {"ab", 3}, "ababab"},
      {"string_letters", {"a1-b2"}, "ab"},
      {"string_digits", {"a1-b2"}, "12"},
      {"string_lettersdigits", {"a1-\xC3\xA9"}, "a1"},
      {"string_lower", {"ABC \xC3\x89"}, "abc \xC3\xA9"},
      {"string_upper", {"\xC3\xA9"}, "\xC3\x89"},
      {"string_upper", {"stra\xC3\x9F" "e"}, "STRA\xC3\x9F" "E"},  // no one-to-one upper form
      {"string_upper", {"\xF0\x9F\x98\x80x"}, "\xF0\x9F\x98\x80X"},
      {"string_replace_all", {"aaaa", "aa", "b"}, "bb"},
      {"string_replace_all", {"h\xC3\xA9h\xC3\xA9", "\xC3\xA9", "e"}, "hehe"},
      {"string_replace", {"abc", "", "x"}, "abc"},
      {"string_replace", {"abab", "b", "XY"}, "aXYab"},
      {"string_hash_to_newline", {"a#b\\#c"}, "a\r\nb#c"},
      {"string_trim", {"  a b  "}, "a b"},
      {"string_trim", {"\xE3\x80\x80 x\xC2\xA0"}, "x"},
      {"string_trim", {"   "}, ""},
      {"string_trim_start", {"xxa", Arr({"x"})}, "a"},
      {"string_trim_end", {"abcbc", Arr({"bc"})}, "a"},
      {"string_trim", {"xyaxy", Arr({"", "y", "x"})}, "a"},
      {"string_starts_with", {"abc", ""}, "1"},
      {"string_ends_with", {"abc", "bc"}, "1"},
      {"string_ends_with", {"c", "abc"}, "0"},
      {"string_split", {"a,,b", ","}, "[ \"a\",\"\",\"b\" ]"},
      {"string_split", {"a,,b", ",", V::Bool(true)}, "[ \"a\",\"b\" ]"},
      {"string_split", {"a,b,c", ",", V::Bool(false), 1}, "[ \"a\",\"b,c\" ]"},
      {"string_split", {"abc", ""}, "[ \"abc\" ]"},
      {"string_split", {",a,", ","}, "[ \"\",\"a\",\"\" ]"},
      {"string_split", {"a,b", ",", V::Bool(false), 0}, "[ \"a,b\" ]"},
      {"string_split_ext", {"a;b,c", Arr({",", ";"})}, "[ \"a\",\"b\",\"c\" ]"},
      {"string_split_ext", {"abc", Arr({})}, "[ \"abc\" ]"},
      {"string_join", {", ", 1, 2, 3}, "1, 2, 3"},
      {"string_join", {", "}, ""},
      {"string_join_ext", {"-", Arr({1, 2, 3}), -1, -2}, "3-2"},
      {"string_concat", {"a", 1, Arr({2})}, "a1[ 2 ]"},
      {"string_concat_ext", {Arr({"x", "y", "z"}), 1}, "yz"},
      {"string_ext", {"{1}+{0}", Arr({"a", 2})}, "2+a"},
  };
  for (const TextCase& c : cases) {
    V r = Call(c.name, c.args);
    // Show turns each kind of result into text, so one comparison serves them all. Rows without
    // arguments must not reach c.args[0], hence the test for empty.
    EXPECT_EQ(Show(r), c.expected) << c.name << "(" << (c.args.empty() ? "" : Show(c.args[0])) << ", ...)";
  }
}

// A text cut inside a character, or holding stray bytes, is walked within its bytes.
TEST_F(StringBuiltins, BrokenUtf8StaysInsideTheText) {
  // 0xE2 announces a three-byte character, but the text ends there. The lone byte counts as one
  // character, reads as 65533 (the replacement character U+FFFD), and is copied out as the raw
  // byte it is.
  std::string cut = "a\xE2";
  EXPECT_EQ(Call("string_length", {cut}).Real(), 2);
  EXPECT_EQ(Call("string_ord_at", {cut, 2}).Real(), 65533);
  EXPECT_EQ(Call("string_char_at", {cut, 2}).Text(), "\xE2");
  EXPECT_EQ(Call("string_char_at", {cut, 3}).Text(), "");
  // A count of 5 runs past the end and is cut to the two characters there are, with the broken
  // byte kept.
  EXPECT_EQ(Call("string_copy", {cut, 1, 5}).Text(), cut);
  EXPECT_EQ(Call("string_last_pos", {"a", cut}).Real(), 1);
  // A lead byte followed by plain ASCII: one broken character, then the ASCII.
  std::string stray = "\xE2xy";
  // The lead byte lacks its continuation bytes, so it takes up only itself and "x" is character 2.
  // Were its announced length believed, "xy" would be swallowed and the length would be 1.
  EXPECT_EQ(Call("string_length", {stray}).Real(), 3);
  EXPECT_EQ(Call("ord", {stray}).Real(), 65533);
  EXPECT_EQ(Call("string_char_at", {stray, 2}).Text(), "x");
  // Changing case passes the broken byte through unchanged.
  EXPECT_EQ(Call("string_upper", {stray}).Text(), "\xE2XY");
  // Two stray continuation bytes at the start count together as one character, which makes "z" the
  // second.
  std::string lone = "\x80\x80z";
  EXPECT_EQ(Call("string_length", {lone}).Real(), 2);
  EXPECT_EQ(Call("string_ord_at", {lone, 1}).Real(), 65533);
  EXPECT_EQ(Call("string_pos", {"z", lone}).Real(), 2);
  // Each text ends in a sequence cut short. Adding "z" must raise the length by exactly one and
  // leave "z" readable at the next position, so the cut sequence can't take in the byte that
  // follows it.
  for (const char* text : {"\xE2", "\xF0\x9F", "\xC3", "ab\xF4"}) {
    std::string t = text;
    EXPECT_EQ(Call("string_length", {t}).Real() + 1, Call("string_length", {t + "z"}).Real()) << t;
    EXPECT_EQ(Call("string_char_at", {t + "z", Call("string_length", {t}).Real() + 1}).Text(), "z") << t;
  }
}

// Long texts take the block-wise search: positions still count characters, and a first
// byte that starts no match is passed over.
TEST_F(StringBuiltins, SearchesInLongMixedTexts) {
  std::string text;
  // Every seventh piece, 43 of the 300, adds two characters (x and a two-byte one). The other 257
  // add a single three-byte character, so this part holds 300 + 43 characters.
  for (int i = 0; i < 300; ++i) text += (i % 7 == 0) ? "x\xC3\xA9" : "\xE2\x82\xAC";
  text += "xyz";
  for (int i = 0; i < 50; ++i) text += "\xC3\xA9";
  double length = Call("string_length", {text}).Real();
  EXPECT_EQ(length, 300 + 43 + 3 + 50);
  EXPECT_EQ(Call("string_pos", {"xyz", text}).Real(), 300 + 43 + 1);
  EXPECT_EQ(Call("string_pos", {"x\xC3\xA9", text}).Real(), 1);
  // The search starts at character 200, but the position is still counted from the start of the
  // text.
  EXPECT_EQ(Call("string_pos_ext", {"xyz", text, 200}).Real(), 300 + 43 + 1);
  // Inside the mixed part a three-byte character follows each two-byte one, so the first adjacent
  // pair comes after "xyz": 343 + 3 + 1 = 347.
  EXPECT_EQ(Call("string_pos", {"\xC3\xA9\xC3\xA9", text}).Real(), 300 + 43 + 4);
  // "xyq" agrees with "xyz" in its first two bytes, so a search that checked only the start of a
  // candidate would report a match.
  EXPECT_EQ(Call("string_pos", {"xyq", text}).Real(), 0);
  EXPECT_EQ(Call("string_pos", {"\xC3\xA9", text + "z"}).Real(), 2);
  EXPECT_EQ(Call("string_last_pos", {"xyz", text}).Real(), 300 + 43 + 1);
  EXPECT_EQ(Call("string_count", {"x", text}).Real(), 43 + 1);
  // Each of the 257 removed characters is three bytes long, so the size must fall by 3 * 257
  // bytes.
  EXPECT_EQ(Call("string_replace_all", {text, "\xE2\x82\xAC", ""}).Text().size(), text.size() - 3 * (300 - 43));
}

// Every search the CPU offers (widest vectors, 256-bit vectors, byte by byte) gives the
// position a plain character walk gives, over texts that mix plain ASCII runs longer than a
// vector block with multi-byte characters, stray continuation bytes and cut sequences.
TEST_F(StringBuiltins, EverySearchPathAgreesWithACharacterWalk) {
  // Whole characters of two, three and four bytes, a stray continuation byte, a cut lead byte, and
  // "N" and "NE", which start like "NEEDLE" but do not complete it.
  const char* pieces[] = {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\x80", "\xE2", "N", "NE", ","};
  // A fixed seed gives the same texts on every run, so a failing round can be repeated.
  uint32_t seed = 2024;
  auto next = [&seed](uint32_t n) {
    // The arithmetic is unsigned and wraps by definition. The low eight bits are dropped because
    // they repeat with short periods in this kind of generator. The result lies in 0 to n - 1, and
    // n must not be 0.
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % n;
  };
  // Continuation bytes have the form 10xxxxxx. The cast keeps the test independent of whether char
  // is signed.
  auto isCont = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; };
  // 1-based character number of byte i: non-continuation bytes before it, and a text that
  // starts with a continuation byte counts that byte as a character.
  auto numberOf = [&](const std::string& t, size_t i) {
    double n = 1;
    for (size_t k = 0; k < i; ++k) n += isCont(t[k]) ? 0 : 1;
    // In "\x80" followed by "a", byte 1 has no non-continuation byte before it, so n is still 1.
    // The extra one makes "a" the second character, as the builtins count it.
    return n + (i > 0 && isCont(t[0]) ? 1 : 0);
  };
  auto reference = [&](const std::string& t, const std::string& sub, size_t from) {
    // The standard byte search is the yardstick. Its byte offset is turned into a character
    // number, and no match becomes 0, as string_pos reports it.
    size_t at = t.find(sub, from);
    return at == std::string::npos ? 0.0 : numberOf(t, at);
  };
  for (int round = 0; round < 40; ++round) {
    std::string text;
    if (round % 5 == 0) text += "\x80";   // a text that starts inside a character
    // The target length grows by 40 bytes a round, so the end of the text and the matches fall at
    // varying places within a vector block.
    while (text.size() < 1500 + 40 * static_cast<size_t>(round)) {
      if (next(3) == 0) text += pieces[next(8)];
      else text.append(1 + next(300), static_cast<char>('a' + next(20)));
    }
    std::vector<std::string> needles = {"NEEDLE", "\xC3\xA9q", "zz\xE2\x82\xAC", "N", "qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqq"};
    // The needle goes in among the last 600 bytes, so most of the text has to be searched first.
    // The text is at least 1500 bytes long by now, which keeps the subtraction from going below
    // zero.
    text.insert(text.size() - next(600), needles[round % needles.size()]);
    // All five needles are searched for though only one was planted, so missing ones are covered
    // as well.
    for (const std::string& sub : needles) {
      // The start of string_pos_ext: a character number somewhere in the text.
      size_t fromByte = next(static_cast<uint32_t>(text.size()));
      while (fromByte > 0 && isCont(text[fromByte])) --fromByte;
      const double fromNumber = numberOf(text, fromByte);
      const double expected = reference(text, sub, 0), expectedFrom = reference(text, sub, fromByte);
      for (int limit : {0, 1, 2}) {
        String_LimitSearch(limit);
        EXPECT_EQ(Call("string_pos", {sub, text}).Real(), expected) << "round " << round << " limit " << limit;
        EXPECT_EQ(Call("string_pos_ext", {sub, text, fromNumber}).Real(), expectedFrom)
            << "round " << round << " limit " << limit << " from " << fromNumber;
      }
      // The limit is global and outlasts the call, so it goes back to 0 before other tests search.
      String_LimitSearch(0);
    }
  }
}

// Messages are compared whole, including the name they carry: string_join_ext and
// string_concat_ext both report as string_build_ext. Writing a byte past the end raises, whereas
// string_byte_at clamps its index. For string_repeat, two bytes times 1200000000 is 2400000000,
// more than a signed 32-bit length can hold.
TEST_F(StringBuiltins, Errors) {
  const struct {
    const char* name;
    std::vector<V> args;
    const char* message;
  } cases[] = {
      {"string_ext", {1, Arr({})}, "string_ext :: argument 0 is not a string"},
      {"string_ext", {"x", 1}, "string_ext :: argument 1 is not an array"},
      {"string_set_byte_at", {"abc", 4, 65}, "string_set_byte_at : index beyond end of string"},
      {"string_set_byte_at", {"", 1, 65}, "string_set_byte_at : index beyond end of string"},
      {"string_concat", {}, "string_concat :: needs at least 1 argument to operate on"},
      {"string_concat_ext", {"x"}, "string_build_ext :: argument 0 is not an array"},
      {"string_join_ext", {",", "x"}, "string_build_ext :: argument 1 is not an array"},
      {"string_split_ext", {"a", ","}, "string_split_ext :: argument 1 is not an array"},
      {"string_trim", {}, "string_trim :: function expects either 1 or 2 arguments"},
      {"string_trim", {"a", Arr({1})}, "string_trim :: argument1 should be an array of strings"},
      {"string_trim_start", {"a", 1, 2}, "string_trim_start:: function expects either 1 or 2 arguments"},
      {"string_trim_end", {"a", Arr({"x", 2})}, "string_trim_end :: argument1 should be an array of strings"},
      {"string_trim", {"a", 5}, "string_trim :: argument 1 is not an array"},
      {"string_repeat", {"ab", 1200000000}, "string_repeat :: result too long"},
      {"string_foreach", {"ab", 1e9}, "string_foreach :: argument 1 is neither a method or a function"},
  };
  for (auto& c : cases) EXPECT_EQ(RaisedBy(c.name, c.args), c.message) << c.name;
}

// Calls of string_foreach in order, recorded by a native callback.
std::vector<std::string>& Seen() {
  // Record is a plain function with no link to the running test, so the calls go into one shared
  // list. It lives across cases and must be cleared before each.
  static std::vector<std::string> seen;
  return seen;
}
// Writes each call as character@position, for example "b@2". A missing text becomes empty and a
// missing position -1, so a call with too few arguments shows up in the list.
void Record(RValue& result, KvObjectBase*, KvObjectBase*, int argc, RValue* args) {
  std::string s = argc > 0 ? RValue_GetCString(&args[0]) : "";
  s.append("@").append(std::to_string(static_cast<int>(argc > 1 ? RValue_ToReal(&args[1]) : -1)));
  Seen().push_back(s);
  RValue_SetUndefined(&result);
}

TEST_F(StringBuiltins, ForeachWalksEitherWay) {
  V f = V::Object(JS_CreateNativeFunction(Record, 2, false));
  // A negative offset counts from the end and a negative length walks backwards: -1 and -3 over
  // "abc" visit c, b, a. Positions count characters, so the two-byte one after "h" is at 2. An
  // empty text makes no calls at all.
  const struct {
    std::vector<V> args;
    std::vector<std::string> calls;
  } cases[] = {
      {{"abc", f}, {"a@1", "b@2", "c@3"}},
      {{"abc", f, -1, -3}, {"c@3", "b@2", "a@1"}},
      {{"abc", f, 2, 1}, {"b@2"}},
      {{"h\xC3\xA9", f, 2}, {"\xC3\xA9@2"}},
      {{"abc", f, 9, -2}, {"c@3"}},
      {{"", f}, {}},
  };
  for (auto& c : cases) {
    Seen().clear();
    Call("string_foreach", c.args);
    EXPECT_EQ(Seen(), c.calls);
  }
}

TEST_F(StringBuiltins, SubstitutionIsExactlySized) {
  const char* texts[] = {"one", "two"};
  // The caller owns the returned buffer and releases it with MemFree. Two texts fill {0} and {1},
  // and {2} has no text, so it is copied as written.
  char* s = String_SubstitutePlaceholders("{1}/{0}/{2}", texts, 2);
  EXPECT_STREQ(s, "two/one/{2}");
  MemFree(s);
  // A null format gives an empty text, not a null pointer, and that text has to be freed as well.
  s = String_SubstitutePlaceholders(nullptr, texts, 0);
  EXPECT_STREQ(s, "");
  MemFree(s);
  // Many arguments: placeholders past the table's reach stay as they are.
  std::vector<V> args{"{999}{1000}"};
  // The values 0 to 1000 follow the format, so {1000} does have an argument. It stays literal all
  // the same, while {999} is filled in.
  for (int i = 0; i < 1001; ++i) args.emplace_back(i);
  EXPECT_EQ(Call("string", args).Text(), "999{1000}");
}

}  // namespace
