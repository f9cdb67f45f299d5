// MD5 and SHA-1 of memory and files.
#include "Files/Support/Support_Hash.h"

#include "Files/Code/RefString.h"

#include <cstdio>
#include <cstring>
#include <fstream>

namespace {
// Computes MD5 and SHA-1 digests, and an HMAC built on SHA-1, over memory or a file's contents. A
// context is started, fed in pieces of any size, then finished. Feed cuts the input into 64-byte
// blocks, keeps leftover bytes in the context's buffer and passes each full block to the digest's
// own block function. Finishing sends its padding down the same path and so alters the state: a
// context must be started again before it takes another message. The hex, file and HMAC functions
// follow this order themselves.
uint32_t Rol(uint32_t v, int s) { return (v << s) | (v >> (32 - s)); }

const uint32_t kMd5K[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
// Left rotation for each step; four amounts repeat within each 16-step round, so step 17 rotates
// by 9.
const int kMd5S[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 5, 9,  14, 20, 5, 9,
                       14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                       4, 11, 16, 23, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

void Md5Block(uint32_t st[4], const uint8_t* p) {
  uint32_t m[16];
  // MD5 reads words low byte first: 01 02 03 04 becomes 0x04030201. The cast keeps a top byte of
  // 0x80 or more from shifting into the sign bit of an int.
  for (int i = 0; i < 16; ++i) m[i] = p[4 * i] | p[4 * i + 1] << 8 | p[4 * i + 2] << 16 | uint32_t(p[4 * i + 3]) << 24;
  uint32_t a = st[0], b = st[1], c = st[2], d = st[3];
  for (int i = 0; i < 64; ++i) {
    uint32_t f;
    int g;
    // g picks the message word; "& 15" is modulo 16, so each round visits all 16 words in a
    // different order. Step 16 takes (5 * 16 + 1) & 15 = 1, step 32 takes 101 & 15 = 5.
    if (i < 16) { f = (b & c) | (~b & d); g = i; }
    else if (i < 32) { f = (d & b) | (~d & c); g = (5 * i + 1) & 15; }
    else if (i < 48) { f = b ^ c ^ d; g = (3 * i + 5) & 15; }
    else { f = c ^ (b | ~d); g = (7 * i) & 15; }
    uint32_t t = d;
    d = c;
    c = b;
    b = b + Rol(a + f + kMd5K[i] + m[g], kMd5S[i]);
    a = t;
  }
  // The block's result is added to the incoming state, which chains each block to those before it.
  st[0] += a; st[1] += b; st[2] += c; st[3] += d;
}

void Sha1Block(uint32_t h[5], const uint8_t* p) {
  uint32_t w[80];
  // SHA-1 reads words high byte first, the reverse of MD5: 01 02 03 04 becomes 0x01020304.
  for (int i = 0; i < 16; ++i) w[i] = uint32_t(p[4 * i]) << 24 | p[4 * i + 1] << 16 | p[4 * i + 2] << 8 | p[4 * i + 3];
  for (int i = 16; i < 80; ++i) w[i] = Rol(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
  uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
  for (int i = 0; i < 80; ++i) {
    uint32_t f, k;
    if (i < 20) { f = (b & c) | (~b & d); k = 0x5A827999; }
    else if (i < 40) { f = b ^ c ^ d; k = 0x6ED9EBA1; }
    else if (i < 60) { f = (b & c) | (b & d) | (c & d); k = 0x8F1BBCDC; }
    else { f = b ^ c ^ d; k = 0xCA62C1D6; }
    // t needs the old values of all five variables, so it is computed before they shift along.
    uint32_t t = Rol(a, 5) + f + e + k + w[i];
    e = d; d = c; c = Rol(b, 30); b = a; a = t;
  }
  h[0] += a; h[1] += b; h[2] += c; h[3] += d; h[4] += e;
}

// Shared buffering of the two 64-byte-block digests.
template <class Block>
void Feed(uint8_t buffer[64], uint64_t& count, const void* data, size_t n, Block block) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  // Taken before count grows: the bytes already waiting in buffer are the total so far modulo 64.
  size_t have = count % 64;
  count += n;
  if (have) {
    // Tops up a partly filled block first. With 60 bytes waiting and 10 arriving, 4 complete the
    // block and 6 end up at the start of buffer.
    size_t take = std::min(n, 64 - have);
    std::memcpy(buffer + have, p, take);
    p += take;
    n -= take;
    if (have + take < 64) return;
    block(buffer);
  }
  // Whole blocks are hashed straight from the caller's memory; only the tail, under 64 bytes, is
  // copied.
  for (; n >= 64; p += 64, n -= 64) block(p);
  std::memcpy(buffer, p, n);
}

std::string ToHex(const uint8_t* b, size_t n) {
  static const char d[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) { s.push_back(d[b[i] >> 4]); s.push_back(d[b[i] & 15]); }
  return s;
}
}  // namespace

void Md5_Init(Md5Context& c) {
  c.state[0] = 0x67452301; c.state[1] = 0xefcdab89; c.state[2] = 0x98badcfe; c.state[3] = 0x10325476;
  c.count = 0;
}
void Md5_Update(Md5Context& c, const void* data, size_t n) {
  Feed(c.buffer, c.count, data, n, [&](const uint8_t* p) { Md5Block(c.state, p); });
}
void Md5_Final(Md5Context& c, uint8_t digest[16]) {
  // The message length must be saved here, since feeding the padding advances count too.
  uint64_t bits = c.count * 8;
  uint8_t pad[72] = {0x80};
  // Pads to 56 modulo 64, leaving 8 bytes for the length. At least one byte (0x80) is needed, so a
  // 3-byte message gets 53 and a 56-byte one gets 64, spilling into a second block.
  size_t padLen = (c.count % 64 < 56) ? 56 - c.count % 64 : 120 - c.count % 64;
  Md5_Update(c, pad, padLen);
  uint8_t len[8];
  // MD5 stores the bit length low byte first. These 8 bytes complete the last block, so the state
  // is final once they are fed.
  for (int i = 0; i < 8; ++i) len[i] = static_cast<uint8_t>(bits >> (8 * i));
  Md5_Update(c, len, 8);
  for (int i = 0; i < 4; ++i)
    for (int k = 0; k < 4; ++k) digest[4 * i + k] = static_cast<uint8_t>(c.state[i] >> (8 * k));
}

void Sha1_Reset(Sha1Context& c) {
  c.h[0] = 0x67452301; c.h[1] = 0xEFCDAB89; c.h[2] = 0x98BADCFE; c.h[3] = 0x10325476; c.h[4] = 0xC3D2E1F0;
  c.count = 0;
}
void Sha1_Input(Sha1Context& c, const void* data, size_t n) {
  Feed(c.buffer, c.count, data, n, [&](const uint8_t* p) { Sha1Block(c.h, p); });
}
void Sha1_Result(Sha1Context& c, uint32_t digest[5]) {
  uint64_t bits = c.count * 8;
  uint8_t pad[72] = {0x80};
  size_t padLen = (c.count % 64 < 56) ? 56 - c.count % 64 : 120 - c.count % 64;
  Sha1_Input(c, pad, padLen);
  uint8_t len[8];
  // Same padding as MD5, but the bit length goes high byte first.
  for (int i = 0; i < 8; ++i) len[i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
  Sha1_Input(c, len, 8);
  for (int i = 0; i < 5; ++i) digest[i] = c.h[i];
}

std::string Md5_Hex(const void* data, size_t n) {
  Md5Context c;
  Md5_Init(c);
  Md5_Update(c, data, n);
  uint8_t d[16];
  Md5_Final(c, d);
  return ToHex(d, 16);
}

static std::string Sha1Words(uint32_t w[5]) {
  char s[41];
  // Each call writes 8 digits and a terminator that the next call overwrites; the last terminator
  // lands at s[40].
  for (int i = 0; i < 5; ++i) std::snprintf(s + 8 * i, 9, "%08x", w[i]);
  return std::string(s, 40);
}

namespace {
// Writes the words high byte first, giving the same byte order as the hex form.
void Sha1Bytes(const uint32_t w[5], uint8_t out[20]) {
  for (int i = 0; i < 5; ++i)
    for (int b = 0; b < 4; ++b) out[i * 4 + b] = static_cast<uint8_t>(w[i] >> (24 - 8 * b));
}
}  // namespace

void Hmac_Sha1(const void* key, size_t keySize, const void* data, size_t n, uint8_t out[20]) {
  uint8_t block[64] = {0};
  uint32_t w[5];
  Sha1Context c;
  // A longer key is replaced by its 20-byte digest; a key of exactly 64 bytes is used as it is.
  // Either way the rest of block stays zero, as HMAC requires.
  if (keySize > 64) {
    Sha1_Reset(c);
    Sha1_Input(c, key, keySize);
    Sha1_Result(c, w);
    Sha1Bytes(w, block);
  } else if (keySize > 0) {
    std::memcpy(block, key, keySize);
  }
  uint8_t pad[64];
  for (int i = 0; i < 64; ++i) pad[i] = block[i] ^ 0x36;
  Sha1_Reset(c);
  Sha1_Input(c, pad, 64);
  Sha1_Input(c, data, n);
  Sha1_Result(c, w);
  uint8_t inner[20];
  Sha1Bytes(w, inner);
  // The outer pass starts from the same padded key, so block must remain unchanged through the
  // inner pass.
  for (int i = 0; i < 64; ++i) pad[i] = block[i] ^ 0x5c;
  Sha1_Reset(c);
  Sha1_Input(c, pad, 64);
  Sha1_Input(c, inner, 20);
  Sha1_Result(c, w);
  Sha1Bytes(w, out);
}

std::string Sha1_Hex(const void* data, size_t n) {
  Sha1Context c;
  Sha1_Reset(c);
  Sha1_Input(c, data, n);
  uint32_t w[5];
  Sha1_Result(c, w);
  return Sha1Words(w);
}

// Decoded the way every text builtin reads text: a sequence cut short by the end is one
// U+FFFD, and nothing is read past the end.
std::string Text_To16BitUnits(const std::string& s) {
  std::string out;
  auto put = [&](uint32_t u) {
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>((u >> 8) & 0xFF));
  };
  // Decoding runs on the C string, so a zero byte inside s ends the text there.
  const char* p = s.c_str();
  for (;;) {
    uint32_t cp = UTF8_DecodeNext(&p);
    if (cp == 0) break;
    if (cp < 0x10000) {
      put(cp);
    } else {
      // For U+1F600 the units are 0xF600 then 0x0001, stored as 00 F6 01 00.
      put(cp & 0xFFFF);
      put(cp >> 16);
    }
  }
  return out;
}

template <class Init, class Update, class Done>
static std::string FileDigest(const std::string& path, Init init, Update update, Done done) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return "";
  init();
  char buf[2048];
  while (f) {
    f.read(buf, sizeof buf);
    // The last short read sets the end flag yet still delivers bytes, so gcount decides, not the
    // stream state. An empty file gives the digest of no data, not "".
    std::streamsize n = f.gcount();
    if (n <= 0) break;
    update(buf, static_cast<size_t>(n));
  }
  return done();
}

std::string Md5_FileHex(const std::string& path) {
  Md5Context c;
  return FileDigest(path, [&] { Md5_Init(c); }, [&](const char* p, size_t n) { Md5_Update(c, p, n); },
                    [&] { uint8_t d[16]; Md5_Final(c, d); return ToHex(d, 16); });
}

std::string Sha1_FileHex(const std::string& path) {
  Sha1Context c;
  return FileDigest(path, [&] { Sha1_Reset(c); }, [&](const char* p, size_t n) { Sha1_Input(c, p, n); },
                    [&] { uint32_t w[5]; Sha1_Result(c, w); return Sha1Words(w); });
}
