// Broken archives: every bad size, count and offset fails the load with a message naming
// the chunk and field, never a crash (the suite runs under ASan and UBSan).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "Files/Language/Language.h"
#include "Files/Option/Option.h"
#include "Files/Run/Run_CommandLine.h"
#include "Files/Run/Run_Chunks.h"
#include "Files/Run/Run_Load.h"
#include "tools/archive/ArchiveWriter.h"

using namespace kvarchive;

namespace {

int AnyFind(const char*) { return 1; }
int AnyRegister(const char*, int) { return 1; }
int AnyFindOrAdd(const char*) { return 1; }
void AnyInit(int, int, int) {}
void Quiet(ArchiveConsole, const char*) {}

// Overwrites four bytes in the machine's own byte order. memcpy lets the offset be unaligned, as
// it can be after bytes were appended or erased; the caller must keep at + 4 within the image.
void PutWord(std::vector<uint8_t>& img, uint32_t at, uint32_t v) { std::memcpy(&img[at], &v, 4); }

// One broken archive. build adds chunks behind the header, so they count from 1, and breakIt then
// damages the finished bytes, asking the writer for body offsets. A null breakIt means that build
// itself writes the fault.
struct BadCase {
  const char* name;
  std::function<void(ArchiveWriter&)> build;                     // chunks after the header
  std::function<void(ArchiveWriter&, std::vector<uint8_t>&)> breakIt;
  const char* expect;                                            // part of the message
  // Goes into the header and selects the chunk layouts: the cases with 14 expect the older forms.
  // Being last with a default, it can be left out of the brace lists.
  uint8_t version = 15;
};

// Builds the whole table afresh at each call. Most cases change a single word of a sound archive,
// so the expected message can come only from that word.
std::vector<BadCase> Cases() {
  std::vector<BadCase> c;
  // The size word sits in the four bytes before the body, hence BodyOffset(1) - 4. The 0x1000
  // written there is the 4096 in the message.
  c.push_back({"chunk size past the end", [](ArchiveWriter& w) { w.AddRawChunk("SPRT", {0, 0, 0, 0});  /* an empty sprite table */ },
               [](ArchiveWriter& w, std::vector<uint8_t>& img) { PutWord(img, w.BodyOffset(1) - 4, 0x1000); },
               "chunk SPRT: body size 4096"});
  c.push_back({"truncated chunk header", [](ArchiveWriter& w) {},
               [](ArchiveWriter& w, std::vector<uint8_t>& img) {
                 // Two bytes are too few for a tag and a size. The outer size at offset 4 is
                 // raised with them, since it counts everything after its own first 8 bytes and
                 // must take in the stray pair.
                 img.insert(img.end(), {'T', 'X'});
                 PutWord(img, 4, static_cast<uint32_t>(img.size() - 8));
               },
               "is cut off"});
  c.push_back({"short header", [](ArchiveWriter& w) {},
               [](ArchiveWriter& w, std::vector<uint8_t>& img) {
                 // Header chunk of 16 bytes: shrink it in place.
                 PutWord(img, 12, 16);
                 // The header body starts at 16, after two 8-byte chunk heads, so bytes 16 to 31
                 // stay and the rest of the body goes. The outer size is then set again to match
                 // the shorter image.
                 img.erase(img.begin() + 16 + 16, img.begin() + 16 + static_cast<long>(w.Body(0).Size()));
                 PutWord(img, 4, static_cast<uint32_t>(img.size() - 8));
               },
               "chunk GEN8: header fields"});
  c.push_back({"header game name offset", [](ArchiveWriter& w) {},
               [](ArchiveWriter& w, std::vector<uint8_t>& img) { PutWord(img, w.BodyOffset(0) + 0x28, 0xFFFFFF00u); },
               "chunk GEN8: game name"});
  // Offset 20 is well inside the image, four bytes into the header body, so the reference alone is
  // no fault; the load has to reject the length found through it.
  c.push_back({"header display name points at a length beyond the end", [](ArchiveWriter& w) {},
               [](ArchiveWriter& w, std::vector<uint8_t>& img) { PutWord(img, w.BodyOffset(0) + 0x64, 20); },
               "chunk GEN8: display name"});
  // With four-byte entries this count comes to 2^32 bytes, which is 0 in 32-bit arithmetic, so a
  // range check on a wrapped product would let it pass.
  c.push_back({"room order count too large", [](ArchiveWriter& w) {},
               [](ArchiveWriter& w, std::vector<uint8_t>& img) { PutWord(img, w.BodyOffset(0) + 0x80, 0x40000000u); },
               "chunk GEN8: room order"});
  c.push_back({"string count too large", [](ArchiveWriter& w) { w.AddStringsChunk(); },
               [](ArchiveWriter& w, std::vector<uint8_t>& img) { PutWord(img, w.BodyOffset(1), 0x10000000u); },
               "chunk STRG: string offsets"});
  c.push_back({"string offset out of range", [](ArchiveWriter& w) { w.AddStringsChunk(); },
               [](ArchiveWriter& w, std::vector<uint8_t>& img) { PutWord(img, w.BodyOffset(1) + 4, 0xFFFFFFF0u); },
               "chunk STRG: string offsets entry 0"});
  // CODE becomes chunk 1 and FUNC chunk 2. In this layout the FUNC body holds the entry count at
  // 0, then the first entry's name at 4, occurrence count at 8 and first occurrence at 12; the
  // function cases below aim at these words.
  c.push_back({"function count too large",
               [](ArchiveWriter& w) { int k = w.AddChunk("CODE"); w.Body(k).Zeros(8); w.AddFunc({{"f", {{k, 0}}}}); },
               [](ArchiveWriter& w, std::vector<uint8_t>& img) { PutWord(img, w.BodyOffset(2), 1000); },
               "chunk FUNC: function entries"});
  c.push_back({"function occurrence out of range",
               [](ArchiveWriter& w) { int k = w.AddChunk("CODE"); w.Body(k).Zeros(8); w.AddFunc({{"f", {{k, 0}}}}); },
               [](ArchiveWriter& w, std::vector<uint8_t>& img) { PutWord(img, w.BodyOffset(2) + 12, 0xFFFFFFF0u); },
               "chunk FUNC: occurrence 0 of f"});
  // The damaged word lies at code offset 4, where the first occurrence is. That one is still
  // found, and the link read from it sends the search for occurrence 1 out of the image.
  c.push_back({"function chain leaves the archive",
               [](ArchiveWriter& w) { int k = w.AddChunk("CODE"); w.Body(k).Zeros(20); w.AddFunc({{"f", {{k, 4}, {k, 12}}}}); },
               [](ArchiveWriter& w, std::vector<uint8_t>& img) { PutWord(img, w.BodyOffset(1) + 4, 0x7FFFFFF0u); },
               "chunk FUNC: occurrence 1 of f"});
  c.push_back({"function occurrence count absurd",
               [](ArchiveWriter& w) { int k = w.AddChunk("CODE"); w.Body(k).Zeros(8); w.AddFunc({{"f", {{k, 0}}}}); },
               [](ArchiveWriter& w, std::vector<uint8_t>& img) { PutWord(img, w.BodyOffset(2) + 8, 0xFFFFFFFFu); },
               "occurrence count of f"});
  c.push_back({"function name offset bad",
               [](ArchiveWriter& w) { int k = w.AddChunk("CODE"); w.Body(k).Zeros(8); w.AddFunc({{"f", {{k, 0}}}}); },
               [](ArchiveWriter& w, std::vector<uint8_t>& img) { PutWord(img, w.BodyOffset(2) + 4, 3); },
               "chunk FUNC: function name"});
  // Version 14 has no leading count, so the first occurrence is at 8, not 12. Six bytes remain
  // from the offset written to the end: room for one four-byte word but not for two.
  c.push_back({"old function occurrence out of range",
               [](ArchiveWriter& w) { int k = w.AddChunk("CODE"); w.Body(k).Zeros(8); w.AddFunc({{"f", {{k, 0}}}}); },
               [](ArchiveWriter& w, std::vector<uint8_t>& img) { PutWord(img, w.BodyOffset(2) + 8, static_cast<uint32_t>(img.size()) - 6); },
               "chunk FUNC: occurrence 0 of f", 14});
  // The VARI body opens with three counts, 12 bytes, and the first occurrence is 16 bytes into the
  // entry after them.
  c.push_back({"variable occurrence out of range",
               [](ArchiveWriter& w) { int k = w.AddChunk("CODE"); w.Body(k).Zeros(8); w.AddVari({{"v", {{k, 0}}}, {"w", {}}}); },
               [](ArchiveWriter& w, std::vector<uint8_t>& img) { PutWord(img, w.BodyOffset(2) + 12 + 16, 0xFFFFFFF0u); },
               "chunk VARI: occurrence 0 of v"});
  // The link overwritten is four bytes after the first occurrence, which is at code offset 0. The
  // first therefore stays valid and the message names the second.
  c.push_back({"variable chain runs backwards past the start",
               [](ArchiveWriter& w) { int k = w.AddChunk("CODE"); w.Body(k).Zeros(16); w.AddVari({{"v", {{k, 0}, {k, 8}}}, {"w", {}}}); },
               [](ArchiveWriter& w, std::vector<uint8_t>& img) { PutWord(img, w.BodyOffset(1) + 4, 0x08000000u); },
               "chunk VARI: occurrence 1 of v"});
  // The image size is the first offset past the end, the smallest value that is out of range.
  c.push_back({"variable name offset bad",
               [](ArchiveWriter& w) { w.AddVari({{"v", {}}, {"w", {}}}); },
               [](ArchiveWriter& w, std::vector<uint8_t>& img) { PutWord(img, w.BodyOffset(1) + 12, static_cast<uint32_t>(img.size())); },
               "chunk VARI: variable name"});
  // The head's counts size the name tables and the global object before any entry is read.
  for (uint32_t field : {0u, 4u, 8u}) {
    // The largest signed 32-bit value, and one that reads as -1 when signed. Three fields by two
    // values give six cases; the lambda copies both because it runs after the loops have ended.
    for (uint32_t value : {0x7FFFFFFFu, 0xFFFFFFFFu}) {
      c.push_back({"variable head count absurd", [](ArchiveWriter& w) { w.AddVari({{"v", {}}, {"w", {}}}, 1, 1, 1); },
                   [field, value](ArchiveWriter& w, std::vector<uint8_t>& img) { PutWord(img, w.BodyOffset(1) + field, value); },
                   field == 0 ? "chunk VARI: global variable count" : field == 4 ? "chunk VARI: instance variable count"
                                                                        : "chunk VARI: maximum locals"});
    }
  }
  c.push_back({"old code entry out of range",
               [](ArchiveWriter& w) { int k = w.AddChunk("CODE"); w.Body(k).U32(1); w.Body(k).U32(0xFFFFFF00u); },
               nullptr, "chunk CODE: code entry offsets entry 0", 14});
  c.push_back({"old code length past the end",
               [](ArchiveWriter& w) {
                 // The entry table holds one offset, leading to body offset 8. There stand a zero
                 // word and then the length, 0x10000 or 65536, far more than the image holds.
                 int k = w.AddChunk("CODE");
                 w.Body(k).U32(1);
                 w.Body(k).Ref(k, 8);
                 w.Body(k).U32(0);
                 w.Body(k).U32(0x10000);
               },
               nullptr, "chunk CODE: code entry 0 length 65536", 14});
  c.push_back({"global code list count", [](ArchiveWriter& w) { w.AddIndexList("GLOB", {1}); },
               [](ArchiveWriter& w, std::vector<uint8_t>& img) { PutWord(img, w.BodyOffset(1), 0xFFFFFFFFu); },
               "chunk GLOB: global code list"});
  // The list has one entry, so a count of 2 oversteps by just one, where the case above uses the
  // largest count there is.
  c.push_back({"end code list count", [](ArchiveWriter& w) { w.AddIndexList("QDEN", {1}); },
               [](ArchiveWriter& w, std::vector<uint8_t>& img) { PutWord(img, w.BodyOffset(1), 2); },
               "chunk QDEN: end-of-game code list"});
  c.push_back({"feature name offset", [](ArchiveWriter& w) { w.AddFeat({"a"}); },
               [](ArchiveWriter& w, std::vector<uint8_t>& img) { PutWord(img, w.BodyOffset(1) + 4, 0x7FFFFFFFu); },
               "chunk FEAT: feature name 0"});
  c.push_back({"options constants beyond the chunk", [](ArchiveWriter& w) { w.AddOptn({}); },
               [](ArchiveWriter& w, std::vector<uint8_t>& img) { PutWord(img, w.BodyOffset(1) + 60, 50); },
               "chunk OPTN: constants (50)"});
  c.push_back({"options constant name offset", [](ArchiveWriter& w) { OptnDesc o; o.constants = {{"a", "b"}}; w.AddOptn(o); },
               [](ArchiveWriter& w, std::vector<uint8_t>& img) { PutWord(img, w.BodyOffset(1) + 64, 0xFFFFFFF0u); },
               "chunk OPTN: constant name offset"});
  // The first word, 0xFFFFFFFF, leads to the layout version at offset 4, of which only two of four
  // bytes exist. The next case starts with zero and is expected to reach the old layout's constant
  // count instead.
  c.push_back({"new options cut inside the layout version",
               [](ArchiveWriter& w) { w.AddRawChunk("OPTN", {0xFF, 0xFF, 0xFF, 0xFF, 2, 0}); }, nullptr,
               "chunk OPTN: layout version at body offset 0x4 lies outside the chunk"});
  c.push_back({"old options too short", [](ArchiveWriter& w) { w.AddRawChunk("OPTN", std::vector<uint8_t>(100, 0)); }, nullptr,
               "chunk OPTN: constant count"});
  // Both counts are 2^31 - 1. Their product is 2^62 - 2^32 + 1, whose low 32 bits are 1, so a size
  // worked out in 32 bits would look tiny.
  c.push_back({"language counts too large", [](ArchiveWriter& w) { LangDesc l; l.entries = {"a"}; l.languages = {{"en", "US", {"x"}}}; w.AddLang(l); },
               [](ArchiveWriter& w, std::vector<uint8_t>& img) { PutWord(img, w.BodyOffset(1) + 4, 0x7FFFFFFF); PutWord(img, w.BodyOffset(1) + 8, 0x7FFFFFFF); },
               "chunk LANG: counts"});
  // With one entry and one language, three head words fill 0 to 11, the entry takes 12, the
  // language's two strings 16 and 20, and its first text offset is at 24.
  c.push_back({"language text offset", [](ArchiveWriter& w) { LangDesc l; l.entries = {"a"}; l.languages = {{"en", "US", {"x"}}}; w.AddLang(l); },
               [](ArchiveWriter& w, std::vector<uint8_t>& img) { PutWord(img, w.BodyOffset(1) + 24, 0xFFFFFF00u); },
               "chunk LANG: text offset"});
  return c;
}

// The parameter is an index into Cases(), not the case itself, so a failing test is listed by
// number; the trace in the test body adds the name.
class ArchiveBadTest : public ::testing::TestWithParam<size_t> {
 protected:
  // Services, options and command line are set anew for each case, so nothing a former load left
  // there can change the outcome.
  void SetUp() override {
    ArchiveLinkServices s;
    s.functionFind = AnyFind;
    s.variableGlobalRegister = AnyRegister;
    s.variableGlobalFindOrAdd = AnyFindOrAdd;
    s.variableInitNameTables = AnyInit;
    s.log = Quiet;
    s.compiledCode = false;
    Archive_SetLinkServices(s);
    Run_RegisterChunkLoaders();
    Options_Reset();
    g_CommandLine = CommandLineOptions{};
  }
  void TearDown() override {
    Archive_SetLinkServices(ArchiveLinkServices{});
    UnloadGameData();
  }
};

// Loads the archive twice: first as built, to show that the fault comes from breakIt, then broken.
// The header is added before build runs, which makes it chunk 0.
TEST_P(ArchiveBadTest, FailsWithNamedFieldAndExitCode) {
  BadCase bc = Cases()[GetParam()];
  SCOPED_TRACE(bc.name);
  ArchiveWriter w;
  Gen8Desc d;
  d.version = bc.version;
  w.AddGen8(d);
  bc.build(w);
  std::vector<uint8_t> img = w.Finish();
  // The broken image must be sound before it is broken.
  {
    // Passed without a move, so img is still whole for breakIt, whatever loading does to the
    // archive's own bytes.
    Archive_SetImage(img, "ok.win");
    ArchiveStatus sound = PreScanChunks(g_Archive.image.data(), static_cast<uint32_t>(g_Archive.image.size()));
    if (sound.ok) sound = ProcessChunks(g_Archive.image.data(), static_cast<uint32_t>(g_Archive.image.size()));
    // Cases without breakIt are faulty from the start and may fail here.
    ASSERT_TRUE(sound.ok || !bc.breakIt) << sound.message;
    // Drops what the first load set up, so that the second starts from an empty state.
    UnloadGameData();
  }
  if (bc.breakIt) bc.breakIt(w, img);
  Archive_SetImage(std::move(img), "bad.win");
  uint8_t* p = g_Archive.image.data();
  uint32_t n = static_cast<uint32_t>(g_Archive.image.size());
  ArchiveStatus s = PreScanChunks(p, n);
  // The fault may show up in either pass; the first failing status is the one checked.
  if (s.ok) s = ProcessChunks(p, n);
  EXPECT_FALSE(s.ok);
  EXPECT_NE(s.exitCode, 0);
  EXPECT_NE(s.message.find(bc.expect), std::string::npos) << s.message;
}

// The range follows the size of the table, so a new case runs as soon as it is added; one put in
// the middle shifts the numbers of those after it.
INSTANTIATE_TEST_SUITE_P(EveryChunk, ArchiveBadTest, ::testing::Range<size_t>(0, Cases().size()));

}  // namespace
