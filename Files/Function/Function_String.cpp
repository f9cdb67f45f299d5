// The string builtins: conversion and placeholders, characters and bytes, searches,
// building, case, trimming, splitting, joining and per-character calls. Every walk over a
// text is bounded by its terminating zero, whatever its bytes claim.
#include <immintrin.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "Files/Base/Error.h"
#include "Files/Code/Array.h"
#include "Files/Code/Code_Runtime.h"
#include "Files/Code/Function_Table.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RefString.h"
#include "Files/Function/Function_Array.h"
#include "Files/Function/Function_Math.h"
#include "Files/Function/Function_Registry.h"
#include "Platform/MemoryManager.h"

namespace {

// The macro expands to a plain function head, so it can follow a template line, as with
// F_StringCase and F_StringFilter. It is undefined again after the last body.
#define BUILTIN(name) void name(RValue& result, KvObjectBase* self, KvObjectBase* other, int argc, RValue* args)

// 2147483647 bytes, the longest text a result may have. TextOut and string_repeat both test
// against it before they allocate.
constexpr size_t kMaxText = INT32_MAX;
constexpr uint32_t kReplacement = 0xFFFD;

// ---- characters ----------------------------------------------------------------------
// A character is a byte that is not a continuation byte (10xxxxxx) with the continuation
// bytes after it; a run of continuation bytes at the very start of a text is one too.
// So the character count equals the Part's "bytes that are not continuation bytes" for
// every text that does not begin with a stray continuation byte.
inline bool IsCont(unsigned char c) { return (c & 0xC0) == 0x80; }

// Moves one character on. At the terminator it stays put, so a caller can never step past the end,
// and the inner loop stops there too because zero is not a continuation byte. For C3 A9 it moves
// two bytes.
inline const char* Next(const char* p) {
  if (*p == 0) return p;
  ++p;
  while (IsCont(static_cast<unsigned char>(*p))) ++p;
  return p;
}

// Moves back to the start of the character before p, never before start. A stray run of
// continuation bytes at the start is crossed as one character, which matches how Next moves over
// it.
inline const char* Prev(const char* start, const char* p) {
  if (p <= start) return start;
  --p;
  while (p > start && IsCont(static_cast<unsigned char>(*p))) --p;
  return p;
}

// The code point of the character at p; a malformed character reads as U+FFFD.
uint32_t DecodeChar(const char* p) {
  auto b = reinterpret_cast<const unsigned char*>(p);
  uint32_t b0 = b[0];
  // Plain ASCII, and also the terminator, which decodes to 0.
  if (b0 < 0x80) return b0;
  int n;
  uint32_t cp;
  if (b0 >= 0xF0 && b0 <= 0xF7) {
    n = 4;
    cp = b0 & 7;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3;
    cp = b0 & 0xF;
  } else if (b0 >= 0xC0 && b0 <= 0xDF) {
    n = 2;
    cp = b0 & 0x1F;
  } else {
    // The first byte is a stray continuation byte (80 to BF) or one of F8 to FF, which lead no
    // character here.
    return kReplacement;
  }
  for (int i = 1; i < n; ++i) {
    // The terminator is not a continuation byte, so a character cut off by the end of the text
    // returns here before anything past the end is read.
    if (!IsCont(b[i])) return kReplacement;
    // Each continuation byte adds six bits. For E2 82 AC, cp goes from 2 to 0x82 and then to
    // 0x20AC.
    cp = (cp << 6) | (b[i] & 0x3F);
  }
  // Reading b[n] is within the text because the byte before it was not the terminator. C3 A9 80 is
  // one character for Next, so it has to decode as one malformed character rather than as C3 A9.
  if (IsCont(b[n])) return kReplacement;  // more continuation bytes than the lead claims
  // Four bytes can claim more than Unicode holds: F4 90 80 80 works out to 0x110000 and becomes
  // U+FFFD.
  return cp > 0x10FFFF ? kReplacement : cp;
}

size_t CharCount(const char* text) {
  size_t n = UTF8_Length(text);
  // A stray run at the start has no lead byte to be counted, yet Next treats it as a character, so
  // it adds one. The bytes 80 61 therefore count as 2.
  return n + (IsCont(static_cast<unsigned char>(text[0])) ? 1 : 0);
}

// Skips up to n characters (stops at the end).
const char* Skip(const char* p, int64_t n) {
  while (n-- > 0 && *p) p = Next(p);
  return p;
}

// Valid code points; surrogates and values past U+10FFFF become U+FFFD.
uint32_t Sanitise(int64_t cp) {
  // The parameter is 64 bits wide and signed, so a negative script number arrives as negative and
  // is caught here.
  if (cp < 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kReplacement;
  return static_cast<uint32_t>(cp);
}

// ---- output --------------------------------------------------------------------------
// A growable result text in memory-manager storage, handed over to the string record.
class TextOut {
 public:
  // Frees the text when Finish did not hand it over, as on the path where the result was too long.
  ~TextOut() { MemFree(data_); }
  // Makes room for n text bytes plus the terminator. Capacity at least doubles and starts at 256,
  // so appending byte by byte does not reallocate each time. With a capacity of 256, a request for
  // 256 needs 257 bytes and grows to 512.
  void Reserve(size_t n) {
    if (n + 1 <= cap_) return;
    size_t want = std::max(cap_ * 2, n + 1);
    if (want < 256) want = 256;
    data_ = static_cast<char*>(MemReAlloc(data_, want));
    cap_ = want;
  }
  void Append(const char* s, size_t n) {
    // Once tooLong_ is set it stays set and later pieces are dropped, so callers can keep
    // appending and let Finish report it. The source must not lie in this buffer, since Reserve
    // may move it.
    if (n == 0 || tooLong_) return;
    // size_ never passes kMaxText, so the subtraction cannot wrap around, as adding n to size_
    // before the test might.
    if (n > kMaxText - size_) {
      tooLong_ = true;
      return;
    }
    Reserve(size_ + n);
    std::memcpy(data_ + size_, s, n);
    size_ += n;
  }
  void Append(const char* s) { Append(s, std::strlen(s)); }
  void Put(char c) { Append(&c, 1); }
  void PutCodePoint(uint32_t cp) {
    // UTF8_Encode moves c past what it wrote; a code point takes at most four bytes.
    char buf[4];
    char* c = buf;
    UTF8_Encode(&c, cp);
    Append(buf, static_cast<size_t>(c - buf));
  }
  size_t Size() const { return size_; }
  void Truncate(size_t n) {
    if (n < size_) size_ = n;
  }
  // Makes the result the text; a result past 2^31 - 1 bytes raises instead.
  void Finish(RValue& result) {
    if (tooLong_) {
      Error_Raise("%s :: result too long", g_CurrentBuiltinName);
      return;
    }
    // Needed even when nothing was appended: data_ may still be null, and the terminator needs a
    // byte to go to.
    Reserve(size_);
    data_[size_] = 0;
    RValue_SetStringOwned(&result, data_, size_);
    // The string record now owns the storage, so the pointer is dropped to keep the destructor
    // from freeing it.
    data_ = nullptr;
    size_ = cap_ = 0;
  }

 private:
  char* data_ = nullptr;
  size_t size_ = 0;
  size_t cap_ = 0;
  bool tooLong_ = false;
};

void SetText(RValue& result, const char* s, size_t n) {
  // The source is copied into new storage before result is touched.
  TextOut out;
  out.Append(s, n);
  out.Finish(result);
}
void SetText(RValue& result, const char* s) { SetText(result, s, std::strlen(s)); }
// Writes the kind and the number without releasing anything r held before, so r must not hold a
// counted value.
void SetReal(RValue& r, double d) {
  r.kind = VALUE_REAL;
  r.val = d;
}
void SetBool(RValue& r, bool b) {
  r.kind = VALUE_BOOL;
  // A bool keeps its truth in the real field as 1.0 or 0.0.
  r.val = b ? 1.0 : 0.0;
}

// Str, Int and Real read a missing argument as "", 0 and 0.0, so most bodies need no count check
// of their own.
const char* Str(RValue* args, int argc, int i) { return i < argc ? Arg_GetString(args, i) : ""; }
int32_t Int(RValue* args, int argc, int i) { return i < argc ? Arg_GetInt32(args, i) : 0; }
double Real(RValue* args, int argc, int i) { return i < argc ? Arg_GetReal(args, i) : 0.0; }

// The text of any value, as the argument reader prints it (arena storage).
const char* TextOf(const RValue* v) {
  // The argument reader takes a non-const value, so it is given a local copy and the caller's
  // value stays const.
  RValue copy = *v;
  return Arg_GetString(&copy, 0);
}

// ---- placeholders ----------------------------------------------------------------------
// Matches "{k}" at p for k < count (and k <= 999, the table's reach); -1 when none.
int PlaceholderAt(const char* p, int count, const char** after) {
  if (p[0] != '{' || p[1] < '0' || p[1] > '9') return -1;
  int k = 0, digits = 0;
  const char* q = p + 1;
  // Stops after four digits, so k stays at most 9999 and cannot overflow. A fifth digit then
  // stands where '}' is required and the match fails.
  while (*q >= '0' && *q <= '9' && digits < 4) {
    k = k * 10 + (*q - '0');
    ++q;
    ++digits;
  }
  // "{0}" and "{12}" match, "{01}" does not because of its leading zero, and "{5}" does not when
  // there are five texts or fewer. Whatever fails stays in the output as ordinary text.
  if (*q != '}' || (digits > 1 && p[1] == '0') || k > 999 || k >= count) return -1;
  *after = q + 1;
  return k;
}

void Substitute(TextOut& out, const char* format, const char* const* texts, int count) {
  if (!format) return;
  // Without texts no placeholder can match, so the format is copied as it stands.
  if (count <= 0) {
    out.Append(format);
    return;
  }
  // copyFrom marks the start of the text not yet written. It moves only on a match, so failed
  // braces are carried along with the next copied stretch. With the single text "a", "{0}-{5}"
  // gives "a-{5}".
  const char* copyFrom = format;
  const char* p = std::strchr(format, '{');
  while (p) {
    const char* after;
    int k = PlaceholderAt(p, count, &after);
    if (k >= 0) {
      out.Append(copyFrom, static_cast<size_t>(p - copyFrom));
      out.Append(texts[k]);
      copyFrom = after;
      // The search goes on in the format behind the placeholder. The inserted text is not scanned,
      // so a "{1}" inside it stays as it is.
      p = std::strchr(after, '{');
    } else {
      // Resumes one byte further on, so in "{{0}" the second brace still starts a placeholder.
      p = std::strchr(p + 1, '{');
    }
  }
  out.Append(copyFrom);
}

BUILTIN(F_String) {
  if (argc <= 0) return SetText(result, "");
  // Only a string with further arguments acts as a format. When the first argument is of another
  // kind, the rest are ignored and it is just converted.
  if (RValue_Kind(&args[0]) == VALUE_STRING && argc > 1) {
    std::vector<const char*> texts(static_cast<size_t>(argc - 1));
    for (int i = 1; i < argc; ++i) texts[static_cast<size_t>(i - 1)] = Arg_GetString(args, i);
    TextOut out;
    Substitute(out, RValue_GetCString(&args[0]), texts.data(), argc - 1);
    return out.Finish(result);
  }
  // A lone string is passed through as a value, and any "{0}" in it stays as written.
  if (RValue_Kind(&args[0]) == VALUE_STRING) return RValue_Assign(&result, &args[0]);
  SetText(result, Arg_GetString(args, 0));
}

BUILTIN(F_StringExt) {
  if (argc < 1 || RValue_Kind(&args[0]) != VALUE_STRING)
    return Error_Raise("string_ext :: argument 0 is not a string");
  if (argc < 2 || RValue_Kind(&args[1]) != VALUE_ARRAY) return Error_Raise("string_ext :: argument 1 is not an array");
  RefDynamicArrayOfRValue* a = args[1].pArray;
  // An array value without storage counts as empty, and the format then comes back unchanged.
  int32_t n = a ? a->m_length : 0;
  std::vector<const char*> texts(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) texts[static_cast<size_t>(i)] = TextOf(&a->m_Array[i]);
  TextOut out;
  Substitute(out, RValue_GetCString(&args[0]), texts.data(), n);
  out.Finish(result);
}

BUILTIN(F_StringFormat) {
  // A string is returned unchanged; the width and decimals are not applied to it.
  if (argc > 0 && RValue_Kind(&args[0]) == VALUE_STRING) return RValue_Assign(&result, &args[0]);
  double value = Real(args, argc, 0);
  int64_t total = Int(args, argc, 1), decimals = Int(args, argc, 2);
  int64_t t = std::max<int64_t>(total, 0), d = std::max<int64_t>(decimals, 0);
  // The script's total counts the places before the point, while printf's width covers the whole
  // text. Total 5 with 2 decimals gives width 8, so 3.14159 becomes "3.14" with four spaces in
  // front.
  int64_t width = t + d + (decimals > 0 ? 1 : 0);
  // The sums are done in 64 bits, so they cannot overflow before the test. The margin of 400
  // covers the up to 309 digits a double can print before the point, its sign and the point
  // itself, so snprintf's int result is enough.
  if (width > INT_MAX - 400 || d > INT_MAX - 400) return Error_Raise("string_format :: result too long");
  // The first call only measures; the second writes into a buffer of exactly that size plus the
  // terminator.
  int needed = std::snprintf(nullptr, 0, "%*.*f", static_cast<int>(width), static_cast<int>(d), value);
  if (needed < 0) return Error_Raise("string_format :: result too long");
  std::vector<char> buf(static_cast<size_t>(needed) + 1);
  std::snprintf(buf.data(), buf.size(), "%*.*f", static_cast<int>(width), static_cast<int>(d), value);
  SetText(result, buf.data(), static_cast<size_t>(needed));
}

// ---- characters and bytes ----------------------------------------------------------
BUILTIN(F_Chr) {
  int64_t n = Int(args, argc, 0);
  // A zero byte would end the text at once, so code 0 gives the empty string.
  if (n == 0) return SetText(result, "");
  TextOut out;
  out.PutCodePoint(Sanitise(n));
  out.Finish(result);
}
BUILTIN(F_AnsiChar) {
  // Only the low byte counts: 321 gives 65, which is "A". Values from 128 up make a single raw
  // byte, not the UTF-8 form that chr would produce.
  char c = static_cast<char>(Int(args, argc, 0) & 0xFF);
  SetText(result, &c, c ? 1 : 0);
}
// An empty text gives 0, since the terminator is decoded; string_ord_at answers -1 when there is
// no character.
BUILTIN(F_Ord) { SetReal(result, DecodeChar(Str(args, argc, 0))); }
BUILTIN(F_StringLength) { SetReal(result, static_cast<double>(CharCount(Str(args, argc, 0)))); }
BUILTIN(F_StringByteLength) { SetReal(result, static_cast<double>(std::strlen(Str(args, argc, 0)))); }

// Positions are counted from 1. Zero and negative positions mean the first character, and one past
// the end gives the terminator.
const char* CharAt(const char* text, int32_t position) { return Skip(text, std::max(position, 1) - 1); }

BUILTIN(F_StringCharAt) {
  const char* text = Str(args, argc, 0);
  const char* p = CharAt(text, Int(args, argc, 1));
  // At the terminator Next returns p itself, so the length is 0 and the answer is the empty
  // string.
  SetText(result, p, static_cast<size_t>(Next(p) - p));
}
BUILTIN(F_StringOrdAt) {
  const char* text = Str(args, argc, 0);
  const char* p = CharAt(text, Int(args, argc, 1));
  SetReal(result, *p ? static_cast<double>(DecodeChar(p)) : -1.0);
}
BUILTIN(F_StringByteAt) {
  const char* text = Str(args, argc, 0);
  int64_t n = static_cast<int64_t>(std::strlen(text));
  if (n == 0) return SetReal(result, 0.0);
  // The position is clamped to the text: in "abc", 0 reads the first byte and 99 the third. An
  // empty text has no byte to clamp to and was answered with 0 above.
  int64_t i = std::min<int64_t>(std::max<int64_t>(Int(args, argc, 1), 1), n);
  SetReal(result, static_cast<unsigned char>(text[i - 1]));
}
BUILTIN(F_StringSetByteAt) {
  const char* text = Str(args, argc, 0);
  int64_t position = Int(args, argc, 1);
  int32_t byte = Int(args, argc, 2);
  size_t n = std::strlen(text);
  // Unlike string_byte_at, nothing is clamped here: a position outside 1 to n raises. An empty
  // text has no valid position, so it raises for any.
  if (position < 1 || position > static_cast<int64_t>(n))
    return Error_Raise("string_set_byte_at : index beyond end of string");
  // The change is made in a copy, so the argument's own text stays as it was.
  std::vector<char> copy(text, text + n);
  copy[static_cast<size_t>(position - 1)] = static_cast<char>(byte & 0xFF);
  // A zero byte ends the text there.
  SetText(result, copy.data(), Text_BoundedLength(copy.data(), n));
}

// ---- searching -----------------------------------------------------------------------
// A text argument with its byte length (a string's record knows it; others are measured).
struct Span {
  const char* p;
  // Length in bytes, not characters.
  size_t n;
};
Span TextSpan(RValue* args, int argc, int i) {
  // A record's own size saves measuring a long text. Anything else, including a string value
  // without text, goes through Str.
  if (i < argc && RValue_Kind(&args[i]) == VALUE_STRING && args[i].pRefString && args[i].pRefString->m_pText) {
    const RefString* r = args[i].pRefString;
    return Span{r->m_pText, static_cast<size_t>(r->Size())};
  }
  const char* t = Str(args, argc, i);
  return Span{t, std::strlen(t)};
}

// First match of `sub` at a character start in [from, end); null when none. A match of a
// text that begins with a non-continuation byte is always at a character start, so the
// search jumps between occurrences of that first byte.
const char* FindForward(const char* from, const char* end, const char* sub, size_t subLen) {
  // An empty search text matches where the search begins. Callers that loop over matches deal with
  // it beforehand.
  if (subLen == 0) return from;
  if (static_cast<size_t>(end - from) < subLen) return nullptr;
  if (!IsCont(static_cast<unsigned char>(sub[0]))) {
    // The last place where sub still fits. Limiting memchr to it also keeps the memcmp below
    // inside the text.
    const char* last = end - subLen;
    for (const char* p = from; p <= last;) {
      p = static_cast<const char*>(std::memchr(p, sub[0], static_cast<size_t>(last - p) + 1));
      if (!p) return nullptr;
      if (std::memcmp(p + 1, sub + 1, subLen - 1) == 0) return p;
      ++p;
    }
    return nullptr;
  }
  // A search text that begins with a continuation byte could match in the middle of a character,
  // so this path tries character starts alone.
  for (const char* p = from; p < end; p = Next(p))
    if (static_cast<size_t>(end - p) >= subLen && std::memcmp(p, sub, subLen) == 0) return p;
  return nullptr;
}

// Characters from `from` up to `to` (a character start at or after from): the bytes that
// are not continuation bytes, counted 16 at a time.
int64_t CharsBetween(const char* from, const char* to) {
  auto p = reinterpret_cast<const unsigned char*>(from);
  size_t n = static_cast<size_t>(to - from);
  int64_t continuation = 0;
  const __m128i top2 = _mm_set1_epi8(static_cast<char>(0xC0));
  const __m128i cont = _mm_set1_epi8(static_cast<char>(0x80));
  // Sixteen bytes a step. In each round a matching byte yields 0xFF, which is -1, so subtracting
  // it adds one to that lane.
  while (n >= 16) {
    // Byte lanes count up to 255 matches before they are summed.
    size_t rounds = std::min<size_t>(n / 16, 255);
    __m128i lanes = _mm_setzero_si128();
    for (size_t r = 0; r < rounds; ++r, p += 16) {
      __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(_mm_and_si128(bytes, top2), cont));
    }
    // Adds up the sixteen byte counters into two 64-bit halves, which the next line puts together.
    __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
    continuation += _mm_cvtsi128_si64(sums) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums));
    n -= rounds * 16;
  }
  for (size_t i = 0; i < n; ++i) continuation += (p[i] & 0xC0) == 0x80;
  int64_t chars = static_cast<int64_t>(to - from) - continuation;
  // A stray run at the start counts as one character although it has no lead byte. For 80 80 61
  // the subtraction gives 1, and this makes it 2.
  if (from < to && IsCont(static_cast<unsigned char>(*from))) ++chars;
  return chars;
}

#if defined(__x86_64__)
// One pass for the commonest search: finds the first match of a text that begins with a
// non-continuation byte and counts the continuation bytes before it on the way.
__attribute__((target("avx2,popcnt"))) const char* FindCountingAvx2(const char* from, const char* end, Span sub,
                                                                     int64_t* continuation) {
  // The caller must make sure that sub is not empty, does not begin with a continuation byte and
  // is no longer than the text from `from`; PositionIn checks all three.
  const __m256i first = _mm256_set1_epi8(sub.p[0]);
  const __m256i below = _mm256_set1_epi8(static_cast<char>(0xC0));
  const __m256i one = _mm256_set1_epi8(1);
  // With a plain ASCII first byte f, a byte b is of interest (b == f, or b is not ASCII and
  // may be a continuation byte) exactly when b ^ f, read as signed, is at most 0: one
  // minimum over the block tells whether a block needs a second look.
  const bool asciiFirst = static_cast<unsigned char>(sub.p[0]) < 0x80;
  const char* last = end - sub.n;  // the last place a match may start
  const char* p = from;
  int64_t count = 0;
  // Byte by byte up to `stop`: a match found there, or null with p at stop.
  auto walk = [&](const char* stop) -> const char* {
    // The lambda moves the shared p and adds to the shared count. A hit returns before its own
    // byte is counted, so count covers just the bytes in front of it.
    for (; p < stop; ++p) {
      if (p <= last && *p == sub.p[0] && std::memcmp(p + 1, sub.p + 1, sub.n - 1) == 0) return p;
      count += (static_cast<unsigned char>(*p) & 0xC0) == 0x80;
    }
    return nullptr;
  };
  // Blocks start on a 32-byte boundary, so no load straddles two cache lines.
  const auto misalign = reinterpret_cast<uintptr_t>(p) & 31;
  // The loads below are the aligned kind, which require a 32-byte boundary. The minimum with end
  // lets a short text be finished entirely by this walk.
  if (const char* hit = walk(std::min(end, p + (misalign ? 32 - misalign : 0)))) {
    *continuation = count;
    return hit;
  }
  for (; end - p >= 128; p += 128) {
    __m256i b0 = _mm256_load_si256(reinterpret_cast<const __m256i*>(p));
    __m256i b1 = _mm256_load_si256(reinterpret_cast<const __m256i*>(p + 32));
    __m256i b2 = _mm256_load_si256(reinterpret_cast<const __m256i*>(p + 64));
    __m256i b3 = _mm256_load_si256(reinterpret_cast<const __m256i*>(p + 96));
    if (asciiFirst) {
      // With first byte 'a' (0x61), an equal byte gives 0, another ASCII byte 1 to 127 and a
      // non-ASCII byte a negative number.
      __m256i m = _mm256_min_epi8(_mm256_min_epi8(_mm256_xor_si256(b0, first), _mm256_xor_si256(b1, first)),
                                  _mm256_min_epi8(_mm256_xor_si256(b2, first), _mm256_xor_si256(b3, first)));
      // The whole block is plain ASCII without the first byte, so it holds neither a match nor a
      // continuation byte, and count stays right.
      if (_mm256_movemask_epi8(_mm256_cmpgt_epi8(one, m)) == 0) continue;
    }
    __m256i hits = _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(b0, first), _mm256_cmpeq_epi8(b1, first)),
                                   _mm256_or_si256(_mm256_cmpeq_epi8(b2, first), _mm256_cmpeq_epi8(b3, first)));
    // The first byte does not occur, so there is nothing to compare, and the block only adds its
    // continuation bytes.
    if (_mm256_testz_si256(hits, hits)) {
      // Continuation bytes (0x80..0xBF) are the bytes below 0xC0 read as signed.
      count += __builtin_popcount(static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpgt_epi8(below, b0)))) +
               __builtin_popcount(static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpgt_epi8(below, b1)))) +
               __builtin_popcount(static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpgt_epi8(below, b2)))) +
               __builtin_popcount(static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpgt_epi8(below, b3))));
      continue;
    }
    const char* blockStart = p;
    // A candidate is somewhere in the block, so the block is walked byte by byte, which both
    // compares and counts.
    if (const char* hit = walk(blockStart + 128)) {
      *continuation = count;
      return hit;
    }
    p = blockStart;   // the loop steps past the block
  }
  // The tail of fewer than 128 bytes. The walk compares no further than `last`, yet still moves on
  // to end.
  const char* hit = walk(end);
  *continuation = count;
  return hit;
}
#endif

// The same with 64-byte vectors and mask registers, 256 bytes a step: a block of interest
// gives the candidates' positions directly, so a common first byte costs one compare each.
__attribute__((target("avx512f,avx512bw,popcnt,bmi"))) const char* FindCountingAvx512(const char* from,
                                                                                       const char* end, Span sub,
                                                                                       int64_t* continuation) {
  const __m512i first = _mm512_set1_epi8(sub.p[0]);
  const __m512i below = _mm512_set1_epi8(static_cast<char>(0xC0));
  const __m512i zero = _mm512_setzero_si512();
  const bool asciiFirst = static_cast<unsigned char>(sub.p[0]) < 0x80;
  const char* last = end - sub.n;
  const char* p = from;
  int64_t count = 0;
  // The test against last comes first, so the comparison cannot read beyond the text.
  auto matchAt = [&](const char* q) { return q <= last && std::memcmp(q + 1, sub.p + 1, sub.n - 1) == 0; };
  auto walk = [&](const char* stop) -> const char* {
    for (; p < stop; ++p) {
      if (*p == sub.p[0] && matchAt(p)) return p;
      count += (static_cast<unsigned char>(*p) & 0xC0) == 0x80;
    }
    return nullptr;
  };
  const auto misalign = reinterpret_cast<uintptr_t>(p) & 63;
  // Same alignment step as in the AVX2 version, but to 64 bytes, as the 512-bit aligned loads
  // require.
  const char* hit = walk(std::min(end, p + (misalign ? 64 - misalign : 0)));
  for (; !hit && end - p >= 256; p += 256) {
    if (asciiFirst) {
      // b ^ first is at most 0 (signed) for the first byte itself and for every non-ASCII byte.
      const __m512i x0 = _mm512_xor_si512(_mm512_load_si512(p), first);
      const __m512i x1 = _mm512_xor_si512(_mm512_load_si512(p + 64), first);
      const __m512i x2 = _mm512_xor_si512(_mm512_load_si512(p + 128), first);
      const __m512i x3 = _mm512_xor_si512(_mm512_load_si512(p + 192), first);
      const __m512i m = _mm512_min_epi8(_mm512_min_epi8(x0, x1), _mm512_min_epi8(x2, x3));
      if (_mm512_cmple_epi8_mask(m, zero) == 0) continue;
    }
    // A block of interest is read again (keeping it in registers costs the fast path).
    for (int i = 0; i < 4 && !hit; ++i) {
      const __m512i b = _mm512_load_si512(p + 64 * i);
      const uint64_t cont = _mm512_cmplt_epi8_mask(b, below);   // 0x80..0xBF read as signed
      // Clearing the lowest set bit each time visits the candidates from left to right, so the
      // first one that matches is the first in the text. For example, 1010 becomes 1000.
      for (uint64_t cand = _mm512_cmpeq_epi8_mask(b, first); cand; cand &= cand - 1) {
        const unsigned at = static_cast<unsigned>(__builtin_ctzll(cand));
        const char* q = p + 64 * i + at;
        // Later candidates lie further right and cannot fit either. The count is not stored on
        // this path; PositionIn does not use it when there is no hit.
        if (q > last) return nullptr;
        if (matchAt(q)) {
          // Keeps only the mask bits in front of the hit: with at = 5 the mask is binary 11111.
          // Earlier vectors were added in full by the line below.
          count += __builtin_popcountll(cont & ((uint64_t{1} << at) - 1));
          hit = q;
          break;
        }
      }
      if (!hit) count += __builtin_popcountll(cont);
    }
  }
  if (!hit) hit = walk(end);
  *continuation = count;
  return hit;
}

// Chooses the search route: 0 allows AVX-512, 1 stops at AVX2, and 2 or more uses FindForward with
// CharsBetween. The routes give the same positions, so relaxed ordering is enough.
std::atomic<int> s_searchLimit{0};

// Position of the first match from start on, or 0 for none. startNumber is the position of the
// character at start, which lets an extended search answer in positions of the whole text.
double PositionIn(Span text, const char* start, int64_t startNumber, Span sub) {
  const char* end = text.p + text.n;
  // An empty text, or a start at the end, gives 0 even for an empty search text. The length test
  // also supplies the precondition of the vector searches.
  if (sub.n > static_cast<size_t>(end - start) || start >= end) return 0;
#if defined(__x86_64__)
  // The processor is asked once, on the first search, and the answer is kept.
  static const bool kAvx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
  static const bool kAvx512 = kAvx2 && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("bmi");
  const int limit = s_searchLimit.load(std::memory_order_relaxed);
  if (kAvx2 && limit < 2 && sub.n > 0 && !IsCont(static_cast<unsigned char>(sub.p[0]))) {
    int64_t continuation = 0;
    const char* hit = kAvx512 && limit == 0 ? FindCountingAvx512(start, end, sub, &continuation)
                                            : FindCountingAvx2(start, end, sub, &continuation);
    if (!hit) return 0;
    // Bytes in front of the hit, less the continuation bytes, plus one for a stray run at start.
    // Searching C3 A9 31 61 for "a" gives 3 - 1 = 2 characters before it, so position 3.
    int64_t chars = (hit - start) - continuation + (hit > start && IsCont(static_cast<unsigned char>(*start)) ? 1 : 0);
    return static_cast<double>(startNumber + chars);
  }
#endif
  const char* hit = FindForward(start, end, sub.p, sub.n);
  if (!hit) return 0;
  return static_cast<double>(startNumber + CharsBetween(start, hit));
}

BUILTIN(F_StringPos) {
  Span sub = TextSpan(args, argc, 0);
  Span text = TextSpan(args, argc, 1);
  SetReal(result, PositionIn(text, text.p, 1, sub));
}
BUILTIN(F_StringPosExt) {
  Span sub = TextSpan(args, argc, 0);
  Span text = TextSpan(args, argc, 1);
  int32_t start = Int(args, argc, 2);
  // A negative start finds nothing, while 0 is taken as 1.
  if (start < 0) return SetReal(result, 0.0);
  start = std::max(start, 1);
  const char* from = Skip(text.p, start - 1);
  // The start is counted from the text itself, so a start beyond the end does no harm. In
  // "abcabc", searching "a" from 2 begins with number 2, finds the hit two characters on and
  // answers 4.
  SetReal(result, PositionIn(text, from, CharsBetween(text.p, from) + 1, sub));
}

// The last match at a character start at or before `last` (a character start), stepping back.
double LastPosition(const char* text, const char* last, const char* sub) {
  size_t subLen = std::strlen(sub);
  size_t textLen = std::strlen(text);
  if (!*text || subLen > textLen) return 0;
  // The number of the character at last; it goes down in step with p, so no recount is needed at
  // the hit.
  int64_t number = CharsBetween(text, last) + 1;
  for (const char* p = last;; p = Prev(text, p), --number) {
    // Near the end sub may no longer fit, which merely means no match there. An empty sub matches
    // at once and gives the position of last.
    if (static_cast<size_t>(text + textLen - p) >= subLen && std::strncmp(p, sub, subLen) == 0)
      return static_cast<double>(number);
    // Tested after the comparison so that the first character gets its turn. Without it the loop
    // would not end, since Prev stays at the start.
    if (p == text) break;
  }
  return 0;
}

BUILTIN(F_StringLastPos) {
  const char* sub = Str(args, argc, 0);
  const char* text = Str(args, argc, 1);
  const char* last = Prev(text, text + std::strlen(text));
  SetReal(result, LastPosition(text, last, sub));
}
BUILTIN(F_StringLastPosExt) {
  const char* sub = Str(args, argc, 0);
  const char* text = Str(args, argc, 1);
  int32_t start = Int(args, argc, 2);
  if (start <= 0) return SetReal(result, 0.0);
  const char* p = Skip(text, start - 1);
  // A start beyond the end is taken as the last character, so the search then behaves like
  // string_last_pos.
  if (!*p) p = Prev(text, p);
  SetReal(result, LastPosition(text, p, sub));
}
BUILTIN(F_StringCount) {
  const char* sub = Str(args, argc, 0);
  const char* text = Str(args, argc, 1);
  size_t subLen = std::strlen(sub);
  int64_t count = 0;
  if (subLen == 0) {
    // An empty search text counts as occurring once per character.
    count = static_cast<int64_t>(CharCount(text));
  } else {
    const char* end = text + std::strlen(text);
    // The next search begins one character after the start of the match, not after its end, so
    // overlapping matches count: "aa" occurs three times in "aaaa".
    for (const char* p = FindForward(text, end, sub, subLen); p; p = FindForward(Next(p), end, sub, subLen)) ++count;
  }
  SetReal(result, static_cast<double>(count));
}
BUILTIN(F_StringStartsWith) {
  const char* text = Str(args, argc, 0);
  const char* prefix = Str(args, argc, 1);
  // strncmp stops at the terminator of a text shorter than the prefix. An empty prefix always
  // fits.
  SetBool(result, std::strncmp(text, prefix, std::strlen(prefix)) == 0);
}
BUILTIN(F_StringEndsWith) {
  const char* text = Str(args, argc, 0);
  const char* suffix = Str(args, argc, 1);
  size_t n = std::strlen(text), k = std::strlen(suffix);
  SetBool(result, k <= n && std::memcmp(text + n - k, suffix, k) == 0);
}

// ---- building --------------------------------------------------------------------------
BUILTIN(F_StringCopy) {
  const char* text = Str(args, argc, 0);
  int32_t position = Int(args, argc, 1), count = Int(args, argc, 2);
  if (count < 1) return SetText(result, "");
  // The position is clamped but the count is not shortened for it: "hello" with position 0 and
  // count 2 gives "he", just as position 1 does.
  const char* from = CharAt(text, position);
  const char* to = Skip(from, count);
  SetText(result, from, static_cast<size_t>(to - from));
}
BUILTIN(F_StringDelete) {
  const char* text = Str(args, argc, 0);
  int32_t position = Int(args, argc, 1), count = Int(args, argc, 2);
  size_t n = std::strlen(text);
  // Unlike string_copy, a position below 1 is not moved to 1; the text comes back whole.
  if (position < 1 || count < 1) return SetText(result, text, n);
  const char* from = Skip(text, position - 1);
  const char* to = Skip(from, count);
  TextOut out;
  out.Append(text, static_cast<size_t>(from - text));
  out.Append(to);
  out.Finish(result);
}
BUILTIN(F_StringInsert) {
  const char* sub = Str(args, argc, 0);
  const char* text = Str(args, argc, 1);
  // A position past the end gives the terminator, so sub is appended; below 1 it goes in front.
  const char* at = CharAt(text, Int(args, argc, 2));
  TextOut out;
  out.Append(text, static_cast<size_t>(at - text));
  out.Append(sub);
  out.Append(at);
  out.Finish(result);
}
BUILTIN(F_StringRepeat) {
  const char* text = Str(args, argc, 0);
  int32_t count = Int(args, argc, 1);
  size_t n = std::strlen(text);
  if (count <= 0 || n == 0) return SetText(result, "");
  // Dividing the limit avoids the multiplication overflowing, and the Reserve below then gets a
  // product known to be in range.
  if (n > kMaxText / static_cast<size_t>(count)) return Error_Raise("string_repeat :: result too long");
  TextOut out;
  out.Reserve(n * static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) out.Append(text, n);
  out.Finish(result);
}

// Case per code point with the simple (one-to-one) mappings, over the 16-bit range.
template <bool Upper>
BUILTIN(F_StringCase) {
  const char* text = Str(args, argc, 0);
  TextOut out;
  out.Reserve(std::strlen(text));
  for (const char* p = text; *p;) {
    const char* next = Next(p);
    uint32_t cp = DecodeChar(p);
    // DecodeChar gives U+FFFD both for broken bytes and for a real U+FFFD, which is EF BF BD.
    // Three bytes led by EF can only be the real one, so the rest count as malformed and are
    // copied byte for byte.
    bool malformed = cp == kReplacement && !(next - p == 3 && static_cast<unsigned char>(p[0]) == 0xEF);
    if (cp < 0x80) {
      char c = *p;
      // Upper and lower case ASCII letters differ in the bit 0x20: 'a' is 0x61 and 'A' is 0x41.
      if (Upper ? (c >= 'a' && c <= 'z') : (c >= 'A' && c <= 'Z')) c = static_cast<char>(c ^ 0x20);
      out.Put(c);
    } else if (malformed || cp > 0xFFFF) {
      out.Append(p, static_cast<size_t>(next - p));  // kept as it was
    } else {
      UChar32 m = Upper ? u_toupper(static_cast<UChar32>(cp)) : u_tolower(static_cast<UChar32>(cp));
      // The mapped character may take a different number of bytes, so it is encoded anew rather
      // than written in place.
      out.PutCodePoint(static_cast<uint32_t>(m));
    }
    p = next;
  }
  out.Finish(result);
}

template <bool Letters, bool Digits>
BUILTIN(F_StringFilter) {
  const char* text = Str(args, argc, 0);
  TextOut out;
  for (const char* p = text; *p;) {
    const char* next = Next(p);
    char c = *p;
    // Only ASCII letters and digits pass. The first byte of a longer character is never in these
    // ranges, so such characters are dropped whole.
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    bool digit = c >= '0' && c <= '9';
    if ((Letters && letter) || (Digits && digit)) out.Append(p, static_cast<size_t>(next - p));
    p = next;
  }
  out.Finish(result);
}

void Replace(RValue& result, RValue* args, int argc, bool all) {
  Span text = TextSpan(args, argc, 0);
  Span search = TextSpan(args, argc, 1);
  Span with = TextSpan(args, argc, 2);
  // An empty search text would match everywhere without moving on, so the text is returned
  // unchanged. With just two arguments the replacement reads as empty and matches are removed.
  if (argc < 2 || search.n == 0) return SetText(result, text.p, text.n);
  const char* end = text.p + text.n;
  TextOut out;
  out.Reserve(text.n);
  const char* copyFrom = text.p;
  for (const char* hit = FindForward(text.p, end, search.p, search.n); hit;) {
    out.Append(copyFrom, static_cast<size_t>(hit - copyFrom));
    out.Append(with.p, with.n);
    // Goes on behind the match, so matches do not overlap and inserted text is not searched:
    // replacing "aa" by "b" in "aaa" gives "ba".
    copyFrom = hit + search.n;
    if (!all) break;
    hit = FindForward(copyFrom, end, search.p, search.n);
  }
  // Copies what follows the last match, or the whole text when there was none.
  out.Append(copyFrom, static_cast<size_t>(end - copyFrom));
  out.Finish(result);
}
BUILTIN(F_StringReplace) { Replace(result, args, argc, false); }
BUILTIN(F_StringReplaceAll) { Replace(result, args, argc, true); }

BUILTIN(F_StringHashToNewline) {
  const char* text = Str(args, argc, 0);
  TextOut out;
  for (const char* p = text; *p; ++p) {
    // Turns "\#" into a plain "#", while a bare "#" becomes CR LF. Going byte by byte is enough,
    // as neither sign can occur inside a longer UTF-8 character.
    if (*p == '\\' && p[1] == '#') {
      out.Put('#');
      ++p;
    } else if (*p == '#') {
      out.Append("\r\n", 2);
    } else {
      out.Put(*p);
    }
  }
  out.Finish(result);
}

// ---- trimming ------------------------------------------------------------------------
struct TrimList {
  std::vector<const char*> texts;
  // Tells "no list" from "an empty list": without a list whitespace is trimmed, with an empty one
  // nothing is.
  bool given = false;
};

// Returns false when the arguments cannot be used, and the caller then leaves its result alone.
// The collected pointers belong to the strings in the array and must not outlive them.
bool ReadTrimList(RValue* args, int argc, const char* name, const char* countMessage, TrimList* list) {
  if (argc < 1 || argc > 2) {
    Error_Raise("%s", countMessage);
    return false;
  }
  if (argc == 1) return true;
  RefDynamicArrayOfRValue* a = Arg_GetArray(args, 1, false);
  if (!a) return false;
  list->given = true;
  for (int32_t i = 0; i < a->m_length; ++i) {
    if (RValue_Kind(&a->m_Array[i]) != VALUE_STRING) {
      Error_Raise("%s :: argument1 should be an array of strings", name);
      return false;
    }
    const char* t = RValue_GetCString(&a->m_Array[i]);
    // An empty entry matches everywhere without consuming anything: it is skipped.
    if (*t) list->texts.push_back(t);
  }
  return true;
}

const char* TrimFront(const char* p, const char* end, const TrimList& list) {
  if (!list.given) {
    while (p < end && UTF8_IsWhitespaceCodePoint(DecodeChar(p))) p = Next(p);
    return p;
  }
  // After each hit the list is tried again from its beginning, until none fits. The first entry
  // that fits wins: with "a" before "ab", the text "abx" loses just the "a".
  for (bool again = true; again && p < end;) {
    again = false;
    for (const char* t : list.texts) {
      size_t n = std::strlen(t);
      if (static_cast<size_t>(end - p) >= n && std::memcmp(p, t, n) == 0) {
        p += n;
        again = true;
        break;
      }
    }
  }
  return p;
}

const char* TrimBack(const char* begin, const char* end, const TrimList& list) {
  if (!list.given) {
    while (end > begin) {
      const char* prev = Prev(begin, end);
      // prev is the start of a whole character, so multi-byte whitespace is recognised from behind
      // too.
      if (!UTF8_IsWhitespaceCodePoint(DecodeChar(prev))) break;
      end = prev;
    }
    return end;
  }
  for (bool again = true; again && end > begin;) {
    again = false;
    for (const char* t : list.texts) {
      size_t n = std::strlen(t);
      if (static_cast<size_t>(end - begin) >= n && std::memcmp(end - n, t, n) == 0) {
        end -= n;
        again = true;
        break;
      }
    }
  }
  return end;
}

template <bool Front, bool Back>
void Trim(RValue& result, RValue* args, int argc, const char* name, const char* countMessage) {
  TrimList list;
  if (!ReadTrimList(args, argc, name, countMessage, &list)) return;
  const char* text = Str(args, argc, 0);
  const char* begin = text;
  const char* end = text + std::strlen(text);
  if (Front) begin = TrimFront(begin, end, list);
  // Works from the begin that TrimFront left, so the ends cannot cross: a text of nothing but
  // whitespace ends with begin equal to end and gives "".
  if (Back) end = TrimBack(begin, end, list);
  SetText(result, begin, static_cast<size_t>(end - begin));
}
BUILTIN(F_StringTrim) {
  Trim<true, true>(result, args, argc, "string_trim", "string_trim :: function expects either 1 or 2 arguments");
}
BUILTIN(F_StringTrimStart) {
  Trim<true, false>(result, args, argc, "string_trim_start",
                    "string_trim_start:: function expects either 1 or 2 arguments");
}
BUILTIN(F_StringTrimEnd) {
  Trim<false, true>(result, args, argc, "string_trim_end",
                    "string_trim_end :: function expects either 1 or 2 arguments");
}

// ---- splitting and joining ---------------------------------------------------------------
struct Piece {
  // Points into the text being split, so pieces must be turned into strings while that text is
  // alive.
  const char* p;
  size_t n;
};

// Makes the result a new array of the pieces (filled from the last, sized once).
void PiecesToArray(RValue& result, const std::vector<Piece>& pieces) {
  RefDynamicArrayOfRValue* a = Array_NewInto(&result, static_cast<int32_t>(pieces.size()));
  for (size_t i = pieces.size(); i-- > 0;) {
    RValue s;
    RValue_InitUnset(&s);
    SetText(s, pieces[i].p, pieces[i].n);
    a->m_Array[i] = s;  // takes over the new string's count
  }
}

void JustTheFirstArgument(RValue& result, RValue* args) {
  RefDynamicArrayOfRValue* a = Array_NewInto(&result, 1);
  // Stores the value itself and not its text, so splitting the number 5 this way gives an array
  // that holds the number.
  Array_StoreAt(a, 0, &args[0]);
}

void Split(RValue& result, RValue* args, int argc, const std::vector<const char*>& delims) {
  const char* text = Str(args, argc, 0);
  bool removeEmpty = argc > 2 && Arg_GetBool(args, 2);
  // The limit counts splits, not pieces: "a,b,c" with a limit of 1 gives "a" and "b,c".
  int64_t max = argc > 3 ? Arg_GetInt32(args, 3) : INT32_MAX;
  if (max <= 0) return JustTheFirstArgument(result, args);
  std::vector<size_t> lengths;
  // Stays at SIZE_MAX when there is no usable delimiter, and the text then becomes one piece.
  // Otherwise the loop can stop once less than this is left.
  size_t shortest = SIZE_MAX;
  for (const char* d : delims) {
    lengths.push_back(std::strlen(d));
    if (lengths.back()) shortest = std::min(shortest, lengths.back());
  }
  std::vector<Piece> pieces;
  const char* end = text + std::strlen(text);
  const char* pieceStart = text;
  int64_t splits = 0;
  auto add = [&](const char* from, const char* to) {
    // A dropped empty piece still used up a split. For ",,a" with removeEmpty and a limit of 1,
    // the first comma is spent and the remaining piece is ",a".
    if (to > from || !removeEmpty) pieces.push_back(Piece{from, static_cast<size_t>(to - from)});
  };
  const char* p = text;
  if (delims.size() == 1 && lengths[0] > 0 && !IsCont(static_cast<unsigned char>(delims[0][0]))) {
    // One delimiter: a byte search finds exactly the character-start matches.
    while (splits < max) {
      const char* hit = FindForward(p, end, delims[0], lengths[0]);
      if (!hit) break;
      add(pieceStart, hit);
      p = pieceStart = hit + lengths[0];
      ++splits;
    }
  } else {
    while (shortest != SIZE_MAX && static_cast<size_t>(end - p) >= shortest && splits < max) {
      size_t matched = 0;
      // The first delimiter in the list that fits wins, not the longest. Empty ones are passed
      // over, since they would match without moving on.
      for (size_t i = 0; i < delims.size(); ++i) {
        size_t n = lengths[i];
        if (n && static_cast<size_t>(end - p) >= n && std::memcmp(p, delims[i], n) == 0) {
          matched = n;
          break;
        }
      }
      if (matched) {
        add(pieceStart, p);
        p = pieceStart = p + matched;
        ++splits;
      } else {
        p = Next(p);
      }
    }
  }
  // The rest after the last delimiter is a piece as well, so "a," gives "a" and "" unless empty
  // pieces are removed.
  add(pieceStart, end);
  PiecesToArray(result, pieces);
}

BUILTIN(F_StringSplit) {
  const char* delim = Str(args, argc, 1);
  // An empty delimiter cannot split anything, so the answer is a one-element array.
  if (!*delim) return JustTheFirstArgument(result, args);
  Split(result, args, argc, {delim});
}
BUILTIN(F_StringSplitExt) {
  if (argc < 2 || RValue_Kind(&args[1]) != VALUE_ARRAY)
    return Error_Raise("string_split_ext :: argument 1 is not an array");
  RefDynamicArrayOfRValue* a = args[1].pArray;
  std::vector<const char*> delims;
  // Delimiters that are not strings are used by their text, so the number 1 splits at "1".
  for (int32_t i = 0; a && i < a->m_length; ++i) delims.push_back(TextOf(&a->m_Array[i]));
  Split(result, args, argc, delims);
}

BUILTIN(F_StringJoin) {
  const char* delim = Str(args, argc, 0);
  TextOut out;
  size_t dn = std::strlen(delim);
  for (int i = 1; i < argc; ++i) {
    // Written in front of each text but the first, so there is none at either end; with no texts
    // the result is empty.
    if (i > 1) out.Append(delim, dn);
    out.Append(Arg_GetString(args, i));
  }
  out.Finish(result);
}

void JoinRange(RValue& result, RefDynamicArrayOfRValue* a, RValue* args, int argc, int offsetIndex,
               const char* delim) {
  // Array_WalkRange reads the optional range arguments from offsetIndex on. w.At(k) gives the
  // element index for step k, so the texts are joined in the order of the walk.
  ArrayWalk w = Array_WalkRange(a->m_length, args, argc, offsetIndex);
  TextOut out;
  size_t dn = delim ? std::strlen(delim) : 0;
  for (int32_t k = 0; k < w.count; ++k) {
    if (k > 0) out.Append(delim ? delim : "", dn);
    out.Append(TextOf(&a->m_Array[w.At(k)]));
  }
  out.Finish(result);
}
BUILTIN(F_StringJoinExt) {
  if (argc < 2) return SetText(result, "");
  const char* delim = Str(args, argc, 0);
  if (RValue_Kind(&args[1]) != VALUE_ARRAY || !args[1].pArray)
    return Error_Raise("string_build_ext :: argument 1 is not an array");
  JoinRange(result, args[1].pArray, args, argc, 2, delim);
}
BUILTIN(F_StringConcat) {
  if (argc < 1) return Error_Raise("string_concat :: needs at least 1 argument to operate on");
  TextOut out;
  for (int i = 0; i < argc; ++i) out.Append(Arg_GetString(args, i));
  out.Finish(result);
}
BUILTIN(F_StringConcatExt) {
  if (argc < 1 || RValue_Kind(&args[0]) != VALUE_ARRAY || !args[0].pArray)
    return Error_Raise("string_build_ext :: argument 0 is not an array");
  // There is no delimiter argument, so the range arguments begin at 1 and not at 2, and a null
  // delimiter means nothing is put between the texts.
  JoinRange(result, args[0].pArray, args, argc, 1, nullptr);
}

BUILTIN(F_StringForeach) {
  if (argc < 2) return;
  // The text is copied: the callback may free the value it came from.
  std::vector<char> text;
  {
    const char* t = Str(args, argc, 0);
    // The terminator is copied too, because Next and the loop below rely on it.
    text.assign(t, t + std::strlen(t) + 1);
  }
  RValue* fn = Arg_GetMethod(args, 1, self, other);
  if (!fn) return;
  RValue method;
  // Takes a copy of the method that the scoped holder keeps to the end of the walk, so the
  // callback may drop the original without losing the function being called.
  RValue_CopyTo(&method, fn);
  RValueScoped keep;
  *keep.get() = method;
  // The character starts are listed first because the walk may run backwards and needs both access
  // by index and the total count.
  std::vector<const char*> starts;
  for (const char* p = text.data(); *p; p = Next(p)) starts.push_back(p);
  int64_t c = static_cast<int64_t>(starts.size());
  int64_t start = argc > 2 ? Arg_GetInt32(args, 2) : 1;
  int64_t length = argc > 3 ? Arg_GetInt32(args, 3) : c;
  // Start counts from 1, 0 also means the first character, and a negative start counts from the
  // end: with 5 characters, -1 gives index 4 and -10 is held at 0.
  int64_t s = start > 0 ? start - 1 : start == 0 ? 0 : std::max<int64_t>(start + c, 0);
  if (start >= 0) s = std::min(s, c);
  int64_t step = length >= 0 ? 1 : -1;
  // A negative length walks backwards. With 5 characters, start -1 and length -3, s is 4 and count
  // is min(3, 5), so positions 5, 4 and 3 are visited.
  int64_t count = length >= 0 ? std::min(length, c - s) : std::min(-length, s + 1);
  for (int64_t k = 0; k < count; ++k) {
    int64_t i = s + step * k;
    if (i < 0 || i >= c) continue;  // a backward walk from past the end makes no call there
    const char* p = starts[static_cast<size_t>(i)];
    RValue ch, pos, r;
    RValue_InitUnset(&ch);
    SetText(ch, p, static_cast<size_t>(Next(p) - p));
    RValue_InitUnset(&pos);
    SetReal(pos, static_cast<double>(i + 1));
    RValue_InitUnset(&r);
    RValue* call[] = {&ch, &pos};
    // Frees the character string and the callback's result at the end of each round, even if the
    // call is left by an exception. pos is a plain number and needs no release.
    struct Release {
      RValue* a;
      RValue* b;
      ~Release() {
        FREE_RValue(a);
        FREE_RValue(b);
      }
    } release{&ch, &r};
    // The callback gets the character and its position counted from 1. What it returns is not
    // looked at, so it cannot end the walk early.
    Method_Call(self, other, &r, 2, keep.get(), call);
  }
}

#undef BUILTIN

// Pairs each builtin name with its body and instantiates the case and filter templates. Argument
// counts are not given here, unlike in the audio table.
const BuiltinBody kStringBodies[] = {
    {"string", F_String},
    {"string_format", F_StringFormat},
    {"chr", F_Chr},
    {"ansi_char", F_AnsiChar},
    {"ord", F_Ord},
    {"string_length", F_StringLength},
    {"string_pos", F_StringPos},
    {"string_pos_ext", F_StringPosExt},
    {"string_last_pos", F_StringLastPos},
    {"string_last_pos_ext", F_StringLastPosExt},
    {"string_copy", F_StringCopy},
    {"string_char_at", F_StringCharAt},
    {"string_ord_at", F_StringOrdAt},
    {"string_byte_length", F_StringByteLength},
    {"string_byte_at", F_StringByteAt},
    {"string_set_byte_at", F_StringSetByteAt},
    {"string_delete", F_StringDelete},
    {"string_insert", F_StringInsert},
    {"string_lower", F_StringCase<false>},
    {"string_upper", F_StringCase<true>},
    {"string_repeat", F_StringRepeat},
    {"string_letters", F_StringFilter<true, false>},
    {"string_digits", F_StringFilter<false, true>},
    {"string_lettersdigits", F_StringFilter<true, true>},
    {"string_replace", F_StringReplace},
    {"string_replace_all", F_StringReplaceAll},
    {"string_count", F_StringCount},
    {"string_hash_to_newline", F_StringHashToNewline},
    {"string_ext", F_StringExt},
    {"string_trim_start", F_StringTrimStart},
    {"string_trim_end", F_StringTrimEnd},
    {"string_trim", F_StringTrim},
    {"string_starts_with", F_StringStartsWith},
    {"string_ends_with", F_StringEndsWith},
    {"string_split", F_StringSplit},
    {"string_split_ext", F_StringSplitExt},
    {"string_join", F_StringJoin},
    {"string_join_ext", F_StringJoinExt},
    {"string_concat", F_StringConcat},
    {"string_concat_ext", F_StringConcatExt},
    {"string_foreach", F_StringForeach},
};

}  // namespace

BuiltinBodies Function_StringBodies() { return BodiesOf(kStringBodies); }

char* String_SubstitutePlaceholders(const char* format, const char* const* texts, int count) {
  TextOut out;
  // Uses the same replacement as the string builtin, so the rules for "{k}" are identical. A null
  // format is read as empty.
  Substitute(out, format ? format : "", texts, count);
  RValue r;
  RValue_InitUnset(&r);
  out.Finish(r);
  // The caller gets a copy of its own and has to free it, because the temporary string is released
  // on the next line.
  char* copy = Mem_StrDup(RValue_GetCString(&r));
  FREE_RValue(&r);
  return copy;
}

// Takes effect from the next search on; it affects the speed and not the answers.
void String_LimitSearch(int level) { s_searchLimit.store(level, std::memory_order_relaxed); }
