// Base64, MD5, SHA-1, CSV and shell paths.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include "Files/Support/Support_Base64.h"
#include "Files/Support/Support_Csv.h"
#include "Files/Support/Support_Hash.h"
#include "Files/Support/Support_Paths.h"

namespace {

// Checks the encoding, hashing, path and CSV helpers against published vectors and small inputs
// worked out by hand. Most checks are a plain call and an expected value, with edge cases such as
// empty, cut short or oversized input beside the usual ones. Two areas keep state between calls:
// the game directory, which is reset before a different answer is expected, and the CSV hooks,
// which are installed for one test and cleared at its end. Those hooks read from and write to the
// maps g_files and g_cells instead of real files and grids.
TEST(Base64, Rfc4648Vectors) {
  const std::pair<const char*, const char*> v[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
                                                   {"foo", "Zm9v"},  {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
                                                   {"foobar", "Zm9vYmFy"}};
  for (auto& [plain, enc] : v) {
    EXPECT_EQ(Base64EncodeString(plain, std::strlen(plain)), enc);
    EXPECT_EQ(Base64DecodeString(enc), plain);
    EXPECT_EQ(Base64DecodedLength(enc), static_cast<int>(std::strlen(plain)));
  }
  // Unpadded final group of three characters gives two bytes.
  EXPECT_EQ(Base64DecodeString("Zm8"), "fo");
  // Three characters carry 18 bits: two whole bytes and two bits left over.
  EXPECT_EQ(Base64DecodedLength("Zm8"), 2);
  // Decoding stops at a line break.
  EXPECT_EQ(Base64DecodeString("Zm9vYmFy\nZm9v"), "foobar");
}

TEST(Base64, BufferLimits) {
  char out[8];
  std::string err;
  // Six bytes encode to eight characters, and the terminator needs a ninth, so a buffer of 8 is
  // refused. The message gives the size without the terminator, which is why both its numbers are
  // 8.
  EXPECT_FALSE(Base64Encode("foobar", 6, out, 8, &err));
  EXPECT_EQ(err, "base64_encode:: error too small a buffer passed in to base64_encode, encoded size 8, buffer size 8\n");
  char ok[9];
  EXPECT_TRUE(Base64Encode("foobar", 6, ok, 9));
  EXPECT_STREQ(ok, "Zm9vYmFy");
  // The fill is not zero, so the string compared below can end after "foo" only if the decoder
  // wrote the terminator.
  uint8_t dec[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  // With true, the terminator takes one of the 4 bytes and leaves three for data; with false, all
  // four are data and must be compared by length.
  EXPECT_EQ(Base64Decode("Zm9vYmFy", 4, dec, true), 3u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(dec)), "foo");
  uint8_t raw[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  EXPECT_EQ(Base64Decode("Zm9vYmFy", 4, raw, false), 4u);
  EXPECT_EQ(std::memcmp(raw, "foob", 4), 0);
}

TEST(Hash, Md5Rfc1321Vectors) {
  const std::pair<std::string, const char*> v[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890", "57edf4a22be3c955ac49da2e2107b67a"}};
  // The 80-digit message is longer than one 64-byte block, so it also covers carrying the state
  // from block to block.
  for (auto& [t, d] : v) EXPECT_EQ(Md5_Hex(t.data(), t.size()), d) << t;
}

TEST(Hash, Sha1Vectors) {
  const std::pair<std::string, const char*> v[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"}};
  // The 56-character message fits one block, but with the padding byte and the 8-byte length it
  // needs 65 bytes, so the padding spills into a second.
  for (auto& [t, d] : v) EXPECT_EQ(Sha1_Hex(t.data(), t.size()), d) << t;
  // One million 'a' fed in odd pieces.
  Sha1Context c;
  Sha1_Reset(c);
  std::string piece(997, 'a');
  size_t left = 1000000;
  while (left) {
    // 997 is no multiple of the 64-byte block, so pieces end inside blocks; 1003 full pieces leave
    // a last one of 9 bytes.
    size_t n = std::min(left, piece.size());
    Sha1_Input(c, piece.data(), n);
    left -= n;
  }
  uint32_t w[5];
  Sha1_Result(c, w);
  EXPECT_EQ(w[0], 0x34aa973cu);
  EXPECT_EQ(w[4], 0x6534016fu);
}

TEST(Hash, SixteenBitUnits) {
  // The explicit length keeps the zero bytes, at which a plain literal would end.
  EXPECT_EQ(Text_To16BitUnits("ab"), std::string("a\0b\0", 4));
  // U+00E9 is one unit; U+1F600 gives its low 16 bits, then the rest, not a surrogate pair.
  EXPECT_EQ(Text_To16BitUnits("\xC3\xA9"), std::string("\xE9\0", 2));
  // 0x1F600 splits into F600 and 0001, each stored low byte first.
  EXPECT_EQ(Text_To16BitUnits("\xF0\x9F\x98\x80"), std::string("\x00\xF6\x01\x00", 4));
  std::string u = Text_To16BitUnits("abc");
  EXPECT_EQ(u.size(), 6u);
  EXPECT_NE(Md5_Hex(u.data(), u.size()), Md5_Hex("abc", 3));
  // Broken input reads as the text builtins read it: a sequence cut by the end is one
  // U+FFFD, whatever byte started it, and nothing past the end is taken.
  const struct {
    const char* text;
    std::string units;
  } broken[] = {
      {"a\xE2", std::string("a\0\xFD\xFF", 4)},
      {"\x80", std::string("\xFD\xFF", 2)},
      {"\xF0\x9F", std::string("\xFD\xFF", 2)},
  };
  // The two bytes F0 9F give one replacement unit, not one each, and the "a" before a cut sequence
  // is kept.
  for (auto& b : broken) EXPECT_EQ(Text_To16BitUnits(b.text), b.units) << b.text;
}

TEST(Hash, FilesInPieces) {
  // Using p in its own initializer is valid because only its address is taken.
  std::filesystem::path p = std::filesystem::temp_directory_path() / ("kv_hash_" + std::to_string(reinterpret_cast<uintptr_t>(&p)));
  std::string data(5000, 'q');
  { std::ofstream f(p, std::ios::binary); f << data; }
  // The stream's block has ended, so all 5000 bytes are in the file before it is hashed.
  EXPECT_EQ(Md5_FileHex(p.string()), Md5_Hex(data.data(), data.size()));
  EXPECT_EQ(Sha1_FileHex(p.string()), Sha1_Hex(data.data(), data.size()));
  std::filesystem::remove(p);
  // A file that cannot be opened gives an empty text, which differs from the digest of an empty
  // file.
  EXPECT_EQ(Md5_FileHex(p.string()), "");
}

TEST(Paths, SavePrePend) {
  EXPECT_EQ(Paths_MakeSavePrePend("/data", "/home/u", "Vantaro"), "/data/Vantaro/");
  // An empty or relative first folder is passed over for .local/share under the home folder.
  EXPECT_EQ(Paths_MakeSavePrePend("", "/home/u", "Vantaro"), "/home/u/.local/share/Vantaro/");
  EXPECT_EQ(Paths_MakeSavePrePend("relative", "/home/u", "V"), "/home/u/.local/share/V/");
  EXPECT_EQ(Paths_MakeSavePrePend("/data/", "/home/u", ""), "");
  // Slashes in the name become underscores, so it stays a single folder below the base; a name of
  // just ".." yields no path at all.
  EXPECT_EQ(Paths_MakeSavePrePend("/data", "/home/u", "../../etc"), "/data/.._.._etc/");
  EXPECT_EQ(Paths_MakeSavePrePend("/data", "/home/u", ".."), "");
  EXPECT_EQ(Paths_MakeSavePrePend("", "", "V"), "");
}

TEST(Paths, GameDirectoryAndDepth) {
  ResetShellPaths();
  EXPECT_EQ(GetGameFileDirectory("/games/one/data.win"), "/games/one/");
  // The first answer is kept whatever is passed later, so a different one needs ResetShellPaths
  // first.
  EXPECT_EQ(GetGameFileDirectory("/other/data.win"), "/games/one/");  // kept for the run
  ResetShellPaths();
  EXPECT_EQ(GetGameFileDirectory("data.win"), "/");
  ResetShellPaths();
  EXPECT_FALSE(GetExecutablePath().empty());
  EXPECT_EQ(ClampDepth(20000), 16000.0f);
  EXPECT_EQ(ClampDepth(-20000), -16000.0f);
  EXPECT_EQ(ClampDepth(12.5f), 12.5f);
}

TEST(Support, PathDirectoryPowerOfTwoMurmur) {
  EXPECT_EQ(Path_GetDirectory("a/b/file.txt", true), "a/b/");
  EXPECT_EQ(Path_GetDirectory("a\\b\\file.txt", false), "a\\b");
  EXPECT_EQ(Path_GetDirectory("file.txt", true), "");
  // The flag decides whether the last separator stays. Without it, a file in the root gives the
  // same empty text as a file with no folder.
  EXPECT_EQ(Path_GetDirectory("/file.txt", false), "");
  EXPECT_EQ(Path_GetDirectory("/file.txt", true), "/");
  // Zero stays zero, a power of two is its own answer, and 0x80000000 is the highest power that
  // fits 32 bits.
  EXPECT_EQ(NextPowerOfTwo(0), 0u);
  EXPECT_EQ(NextPowerOfTwo(1), 1u);
  EXPECT_EQ(NextPowerOfTwo(5), 8u);
  EXPECT_EQ(NextPowerOfTwo(64), 64u);
  EXPECT_EQ(NextPowerOfTwo(0x80000000u), 0x80000000u);
  // Published MurmurHash3 x86_32 values.
  EXPECT_EQ(MurmurHash3_x86_32("", 0, 0), 0u);
  EXPECT_EQ(MurmurHash3_x86_32("", 0, 1), 0x514E28B7u);
  EXPECT_EQ(MurmurHash3_x86_32("\xff\xff\xff\xff", 4, 0), 0x76293B50u);
  // Four bytes make one whole block, three are tail only, and the 13 below are three blocks and a
  // tail byte.
  EXPECT_EQ(MurmurHash3_x86_32("!Ce\x87", 4, 0), 0xF55B516Bu);
  EXPECT_EQ(MurmurHash3_x86_32("!Ce", 3, 0), 0x7E4A8634u);
  EXPECT_EQ(MurmurHash3_x86_32("Hello, world!", 13, 1234), 0xFAF6CDB3u);
}

// EXPECT is used because ASSERT returns without a value and so cannot stand in a function that
// returns one.
CsvTable Parse(const std::string& t) {
  CsvTable c;
  EXPECT_TRUE(LoadCSV_Parse(t, c));
  return c;
}
std::string Cell(const CsvTable& t, int col, int row) {
  // Cells are stored row first although the arguments give the column first; at() throws for a
  // place outside the table, which fails the test.
  const auto& c = t.cells.at(row).at(col);
  return c ? *c : "<unset>";
}

TEST(Csv, LinesAndFields) {
  // The third text has blank lines before, between and after the rows; none of them may count as a
  // row.
  for (const char* text : {"a,b\r\nc,d\r\n", "a,b\r\nc,d", "\r\n\na,b\r\n\r\n\nc,d\n\n"}) {
    CsvTable t = Parse(text);
    EXPECT_EQ(t.width, 2);
    ASSERT_EQ(t.height, 2);
    EXPECT_EQ(Cell(t, 0, 0), "a");
    EXPECT_EQ(Cell(t, 1, 1), "d");
  }
  CsvTable t = Parse("a,b,c\n1,2,3,4\nx");
  // The first row sets the width: the 4 in the second row is dropped, and the short third row
  // leaves its other cells unset, not empty.
  EXPECT_EQ(t.width, 3);
  EXPECT_EQ(Cell(t, 2, 1), "3");
  EXPECT_EQ(Cell(t, 0, 2), "x");
  EXPECT_EQ(Cell(t, 1, 2), "<unset>");
  CsvTable e;
  EXPECT_FALSE(LoadCSV_Parse("", e));
  EXPECT_FALSE(LoadCSV_Parse("\r\n\r\n", e));
}

TEST(Csv, Quotes) {
  // Unescaped, the second field is "say ""hi""", where a doubled quote inside quotes stands for
  // one. The second row starts with ab"c"d, whose quotes come after the field has begun.
  CsvTable t = Parse("\"x,y\",\"say \"\"hi\"\"\",plain\nab\"c\"d,e");
  EXPECT_EQ(t.width, 3);
  EXPECT_EQ(Cell(t, 0, 0), "x,y");
  EXPECT_EQ(Cell(t, 1, 0), "say \"hi\"");
  EXPECT_EQ(Cell(t, 2, 0), "plain");
  // A stray quote is dropped; the next one in the line is copied.
  EXPECT_EQ(Cell(t, 0, 1), "abc\"d");
}

std::map<std::string, std::string> g_files;
std::map<std::pair<int, int>, std::string> g_cells;
bool ReadFake(const char* n, std::string& out) {
  auto it = g_files.find(n);
  if (it == g_files.end()) return false;
  out = it->second;
  return true;
}
// The size is packed into the index, so the value LoadCSV returns shows which size it asked for: 2
// by 2 gives 202.
int CreateFake(int w, int h) { return w * 100 + h; }
void SetFake(int, int c, int r, const char* t) { g_cells[{c, r}] = t; }

TEST(Csv, LoadIntoGrid) {
  CsvGridHooks h;
  h.readFile = ReadFake;
  h.gridCreate = CreateFake;
  h.gridSetString = SetFake;
  LoadCSV_SetHooks(h);
  g_files = {{"t.csv", "a,b\nc"}, {"empty.csv", ""}};
  g_cells.clear();
  EXPECT_EQ(LoadCSV("t.csv"), 202);
  // The 2 by 2 grid gets three strings, as the cell missing after "c" is not set.
  EXPECT_EQ(g_cells.size(), 3u);
  // The extra parentheses keep the comma in the braces from splitting the macro's arguments.
  EXPECT_EQ((g_cells[{0, 1}]), "c");
  EXPECT_EQ(LoadCSV("empty.csv"), -1);
  EXPECT_EQ(LoadCSV("none.csv"), -1);
  // The hooks outlive the test unless cleared; with none installed, a load gives -1 like an empty
  // or missing file.
  LoadCSV_SetHooks({});
  EXPECT_EQ(LoadCSV("t.csv"), -1);
}

}  // namespace
