// The instruction listing, the source-line map and the checks a code buffer passes before
// it may run.
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "tests/Files/Code/VM/VmTestSupport.h"

namespace {

// Splits on runs of whitespace, so the padding between a listing's columns disappears and the
// tests can address its parts by position. Blank input gives an empty vector.
std::vector<std::string> Words(const std::string& s) {
  std::istringstream in(s);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// The words are passed as raw bytes in memory order, so the hex columns the tests expect hold for
// a little-endian host.
std::string ListOne(std::vector<uint32_t> words) {
  std::string out;
  Debug_DisassembleInstruction(out, reinterpret_cast<const uint8_t*>(words.data()),
                               static_cast<uint32_t>(words.size() * 4), 0, false);
  return out;
}

TEST(VmListing, EdgeCasesPrintAsWritten) {
  // In memory 0x840FFFFF lies as ff ff 0f 84, the order the hex column prints. The low 16 bits are
  // the operand, and 0xFFFF read as a signed number gives -1.
  EXPECT_EQ(ListOne({0x840FFFFFu}), "00000000 : ffff0f84                 push.i.e  -1\n");
  EXPECT_EQ(ListOne({0xFFFF0000u}), "00000000 : 0000ffff                 break     0\n");
  // An operand of 1 lists as true and an operand of 2 as false, so a listing that tested for
  // non-zero would fail the second of these.
  EXPECT_EQ(ListOne({0xC0040000u, 1}), "00000000 : 000004c001000000         push.b    true\n");
  EXPECT_EQ(ListOne({0xC0040000u, 2}), "00000000 : 000004c002000000         push.b    false\n");
  EXPECT_EQ(ListOne({0xFFFFFFFCu}), "00000000 : fcffffff                 pushac    -4\n");
  // A branch prints its target; an unknown opcode is listed as such.
  EXPECT_EQ(Words(ListOne({0xB6000003u})).back(), "0x0000000c");
  // Branch operands count words of four bytes: the 3 above becomes 0xc, and operand bits that are
  // all set mean -1, which prints as the unsigned byte offset 0xfffffffc.
  EXPECT_EQ(Words(ListOne({0xB7FFFFFFu})).back(), "0xfffffffc");
  EXPECT_EQ(Words(ListOne({0x01000000u}))[3], "unknown.d.d");
}

TEST(VmListing, AssembledProgramListsItsMnemonicsSuffixesAndOperands) {
  ASSERT_EQ(TestGame_Start(), 0);
  // Each line: source, then the listing's words after the hex bytes.
  const std::vector<std::pair<std::string, std::string>> lines = {
      {"push.d 1.5", "push.d 1.500000"},     {"push.f 2.75", "push.f 2.750000"},
      {"push.i 7", "push.i 7"},              {"push.l 5", "push.l 5"},
      {"push.b true", "push.b true"},        {"push.s \"hi\"", "push.s \"hi\""},
      {"push.i.e 300", "push.i.e 300"},      {"push.e 4", "pushv.e"},
      {"add.d.i", "add.d.i"},                {"set.v.v eq", "set.v.v"},
      {"conv.i.v", "conv.i.v"},              {"call.i test_add 2", "call.i test_add"},
      {"popz.v", "popz.v"},                  {"dup.v 0", "dup.v"},
      {"pop.v.v global.score", "pop.v.v $score$"}, {"chkindex", "chkindex -1"},
      {"ret.v", "ret.v"},                    {"exit.i", "exit.i"},
  };
  // One instruction per line in table order, because the rows are later matched to the table by
  // position. The listing can hold less than the source: set loses its comparison and call its
  // argument count.
  std::string text = ".code t\n";
  for (auto& l : lines) text += l.first + "\n";
  {
    // The inner block ends the program's life before TestGame_Stop runs.
    VmProgram p(text);
    ASSERT_TRUE(p.ok());
    const kvbytecode::AsmCode& c = p.Program().codes[0];
    std::string listing = Debug_DisassembleCode("t", reinterpret_cast<const uint8_t*>(c.words.data()),
                                                static_cast<uint32_t>(c.words.size() * 4), false);
    std::istringstream in(listing);
    std::string row;
    for (auto& l : lines) {
      ASSERT_TRUE(std::getline(in, row)) << "listing ends before " << l.first;
      std::vector<std::string> w = Words(row);
      // Guards the step to w.begin() + 3 below, which skips the offset, the colon and the hex
      // bytes. A shorter row would put that iterator past the end.
      ASSERT_GE(w.size(), 4u) << row;
      std::vector<std::string> tail(w.begin() + 3, w.end());
      EXPECT_EQ(tail, Words(l.second)) << row;
    }
    // After the last table line the listing must be used up, so an instruction listed twice or
    // split over two rows is noticed.
    EXPECT_FALSE(std::getline(in, row)) << row;
  }
  TestGame_Stop();
}

TEST(VmLineMap, LinesBreaksAndDirectives) {
  static const char* kFlat = "abc";
  // The second number of a pair is a position in the source text, counted from zero. Line numbers
  // in the results count from one.
  const int32_t e0[] = {0, 0}, e2[] = {0, 2};
  EXPECT_EQ(Debug_GetLineNumber(e0, kFlat, nullptr), 1u);
  EXPECT_EQ(Debug_GetLineNumber(e2, kFlat, nullptr), 1u);
  static const char* kTwo = "a\nbc";
  const int32_t atBreak[] = {0, 1}, after[] = {0, 2};
  EXPECT_EQ(Debug_GetLineNumber(e0, kTwo, nullptr), 1u);
  EXPECT_EQ(Debug_GetLineNumber(atBreak, kTwo, nullptr), 2u);  // the break belongs to the next line
  EXPECT_EQ(Debug_GetLineNumber(after, kTwo, nullptr), 2u);
  EXPECT_STREQ(Debug_GetSourceLineText(after, kTwo), "bc");
  EXPECT_STREQ(Debug_GetSourceLineText(e0, kTwo), "a");
  // A "#line <file> <n>" directive (read from the second byte of the next line) renumbers.
  static const char* kDirective = "a\n #line lib.gml 20\nx\ny";
  const int32_t onX[] = {0, 20}, onY[] = {0, 22};
  std::string file;
  EXPECT_EQ(Debug_GetLineNumber(onX, kDirective, &file), 21u);
  EXPECT_EQ(file, "lib.gml");
  EXPECT_EQ(Debug_GetLineNumber(onY, kDirective, nullptr), 22u);
  EXPECT_EQ(Debug_GetLineNumber(nullptr, kFlat, nullptr), 0xFFFFFFFFu);
  EXPECT_STREQ(Debug_GetSourceLineText(nullptr, kFlat), "<unknown source line>");
  // Multi-byte characters count once.
  static const char* kWide = "\xC3\xA9\xC3\xA9\nz";
  const int32_t onZ[] = {0, 3};
  EXPECT_EQ(Debug_GetLineNumber(onZ, kWide, nullptr), 2u);
  EXPECT_STREQ(Debug_GetSourceLineText(onZ, kWide), "z");
}

TEST(VmLineMap, FindLineInfoTakesTheLastEntryAtOrBefore) {
  // Flat pairs of code offset and source position, sorted by offset: 0, 8 and 16. The result
  // points at the pair's first number inside this vector, so offset 4 finds the pair at 0 and
  // offset 400 the last one.
  const std::vector<int32_t> info = {0, 0, 8, 5, 16, 9};
  EXPECT_EQ(Debug_FindLineInfo(info, 4), &info[0]);
  EXPECT_EQ(Debug_FindLineInfo(info, 8), &info[2]);
  EXPECT_EQ(Debug_FindLineInfo(info, 400), &info[4]);
  EXPECT_EQ(Debug_FindLineInfo({}, 0), nullptr);
  const std::vector<int32_t> late = {12, 0};
  EXPECT_EQ(Debug_FindLineInfo(late, 4), nullptr);
}

// One buffer for the verifier. The strings field is the size of the string table, so an index
// equal to it is already outside.
struct Bad {
  const char* name;
  std::vector<uint32_t> words;
  int32_t strings;
  const char* why;  // null: accepted
};

TEST(VmVerify, BadBuffersAreNamedWithTheirOffset) {
  // Branches count words from the branch itself. In a one-word buffer 0xB6000001 lands exactly on
  // the end, which is accepted, and 0xB6000002 lands beyond it. In the row with different stacks,
  // the branch at 0x4 jumps 3 words to 0x10, while the path that falls through arrives there with
  // one more pushed slot.
  const Bad cases[] = {
      {"good", {0xC0000000u, 0, 0x3FF00000u, 0x9C000000u}, 0, nullptr},
      {"branch to the end", {0xB6000001u}, 0, nullptr},
      {"branch past the end", {0xB6000002u}, 0, "offset 0x0: branch target outside the code"},
      {"branch into an operand", {0xB6000002u, 0xC0020000u, 5}, 0, "offset 0x0: branch target inside an instruction"},
      {"operand cut by the end", {0x84000000u, 0xC0000000u, 0}, 0, "offset 0x4: operand runs past the end"},
      {"string index beyond the table", {0xC0060000u, 3}, 3, "offset 0x0: string index outside the string table"},
      {"string index inside the table", {0xC0060000u, 2}, 3, nullptr},
      {"unknown opcode", {0x01000000u}, 0, "offset 0x0: unknown opcode"},
      {"unknown type", {0x0C0A0000u}, 0, "offset 0x0: unknown operand type"},
      {"unknown break kind", {0xFFFF0005u}, 0, "offset 0x0: unknown break sub-kind"},
      {"script 499999 without argument", {0xD9020000u, 499999}, 0, "offset 0x0: call of script 499999 without an argument"},
      {"script 499999 with an argument", {0x84000007u, 0x07520000u, 0xD9020001u, 499999}, 0, nullptr},
      // The operand stack: every instruction takes slots of the kinds the paths leave there.
      {"int taken as a text", {0x84000001u, 0x9C060000u}, 0, "offset 0x4: takes a slot of another kind"},
      {"int added to a text as a text", {0x84000001u, 0xC0060000u, 0, 0x0C660000u}, 1, "offset 0xc: takes a slot of another kind"},
      {"text compared as a variable", {0xC0060000u, 0, 0xC0060000u, 0, 0x15550300u}, 1, "offset 0x10: takes a slot of another kind"},
      {"pop below the code's stack", {0x9E050000u}, 0, "offset 0x0: takes a slot below the code's own stack"},
      {"paths leave different stacks", {0x84000001u, 0xB8000003u, 0x84000002u, 0xB6000001u}, 0,
       "paths reach 0x10 with different stacks"},
      {"popenv without a with state", {0x84000001u, 0xBBFFFFFFu}, 0, "popenv without its with state"},
      {"rise over a variable", {0xC0000000u, 0, 0, 0x07500000u, 0x84000001u, 0x452F0204u}, 0, "drops a slot that holds a reference"},
      // A rotation form of pop as the last word: no reference word follows it.
      {"rotation pop at the end", {0x84000001u, 0x84000002u, 0x452F0002u}, 0, nullptr},
      {"balanced branches", {0x84000001u, 0xB8000003u, 0x84000002u, 0xB6000002u, 0x84000003u, 0x9C020000u}, 0, nullptr},
  };
  for (const Bad& b : cases) {
    // An empty string means the code was accepted. A refusal is matched as a substring, so the
    // message may carry more text than the table.
    std::string why = VM_VerifyCode(b.words.data(), static_cast<uint32_t>(b.words.size() * 4), b.strings);
    if (!b.why) EXPECT_EQ(why, "") << b.name;
    else EXPECT_NE(why.find(b.why), std::string::npos) << b.name << ": " << why;
    if (b.why) continue;
    // Code that loads is prepared for the loop without reading past its words (a block of
    // the C heap, whose end the address checks see).
    const size_t bytes = b.words.size() * 4;
    auto* words = static_cast<uint32_t*>(std::malloc(bytes));
    std::memcpy(words, b.words.data(), bytes);
    {
      // The buffer works on the malloc block, so the inner block destroys it before the words are
      // freed.
      VMBuffer buffer(words, static_cast<uint32_t>(bytes), 0, 0);
      buffer.LookupShared();
      EXPECT_NE(buffer.prepared, nullptr) << b.name;
    }
    std::free(words);
  }
}

}  // namespace
