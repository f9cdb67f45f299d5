// The archive loader over archives made by the writer: container checks, dispatch, header
// fields by version, reference patching and the link through fake name tables.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "Files/Language/Language.h"
#include "Files/Option/Option.h"
#include "Files/Run/Run_CommandLine.h"
#include "Files/Run/Run_Chunks.h"
#include "Files/Run/Run_Load.h"
#include "tools/archive/ArchiveWriter.h"

using namespace kvarchive;

namespace {

// Fake name tables the loader links against.
struct FakeTables {
  // Name to function index. A name absent here makes FakeFind answer -1, which is how a test sets
  // up an unknown function.
  std::map<std::string, int> functions;
  std::map<std::string, int> variables;
  std::vector<std::string> log;
  // Id the next new variable name receives. Tests raise it so that a patched id can be told from
  // an untouched zero.
  int nextVar = 0;
  // These stay -1 until FakeInit runs, so a test expecting 0 proves the loader really set up the
  // tables with zero counts.
  int initGlobals = -1, initInstances = -1, initLocals = -1;
  int builtinsRegistered = 0;
  std::map<int, std::string> instanceNames;
};
// The link services take functions without a context argument, so the fakes reach the running
// test's tables through this pointer. It is valid only between SetUp and TearDown.
FakeTables* g_fake = nullptr;

int FakeFind(const char* n) {
  auto it = g_fake->functions.find(n);
  return it == g_fake->functions.end() ? -1 : it->second;
}
int FakeRegister(const char* n, int) {
  // Reserved name that plays a refused registration, so the error path for variables can be
  // reached.
  if (std::string(n) == "bad_variable") return -1;
  // emplace leaves an existing entry alone, so a repeated name gets its old id and only a new one
  // advances the counter. With nextVar at 5, "hp" gets 5, "speed" gets 6, and "hp" again still
  // gets 5.
  auto [it, added] = g_fake->variables.emplace(n, g_fake->nextVar);
  if (added) ++g_fake->nextVar;
  return it->second;
}
int FakeFindOrAdd(const char* n) { return FakeRegister(n, 0); }
void FakeInit(int g, int i, int l) { g_fake->initGlobals = g; g_fake->initInstances = i; g_fake->initLocals = l; }
void FakeAddName(const char*, int) {}
void FakeSetInstanceName(int pos, const char* n) { g_fake->instanceNames[pos] = n; }
void FakeAddToList(const char* n, int id) { g_fake->log.push_back("global " + std::string(n) + " " + std::to_string(id)); }
void FakeRegisterBuiltins() { ++g_fake->builtinsRegistered; }
// The console becomes a prefix on the text, so an expectation such as "D:unknown Chunk" checks the
// destination together with the message.
void FakeLog(ArchiveConsole c, const char* t) {
  g_fake->log.push_back(std::string(c == ArchiveConsole::Debug ? "D:" : c == ArchiveConsole::Output ? "O:" : "S:") + t);
}

// Global because a chunk loader is a plain function without room for state. SetUp zeroes it, and a
// test that loads in a loop has to zero it again itself.
int g_dispatched = 0;
bool CountingLoader(const uint8_t*, uint32_t, const uint8_t*) { ++g_dispatched; return true; }

class ArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before the services are installed, since each fake dereferences this pointer.
    g_fake = &fake;
    ArchiveLinkServices s;
    s.functionFind = FakeFind;
    s.variableGlobalRegister = FakeRegister;
    s.variableGlobalFindOrAdd = FakeFindOrAdd;
    s.variableInitNameTables = FakeInit;
    s.variableAddName = FakeAddName;
    s.variableSetInstanceName = FakeSetInstanceName;
    s.registerBuiltins = FakeRegisterBuiltins;
    s.log = FakeLog;
    Archive_SetLinkServices(s);
    // Loaders live in a registry shared by all tests. Clearing first drops what an earlier test
    // registered, then the standard loaders go in, and a test may add its own on top.
    Archive_ClearChunkLoaders();
    Run_RegisterChunkLoaders();
    Options_Reset();
    g_CommandLine = CommandLineOptions{};
    g_dispatched = 0;
  }
  void TearDown() override {
    // The fakes are taken out of the loader before g_fake becomes null, so nothing can call them
    // without tables behind them.
    Archive_SetLinkServices(ArchiveLinkServices{});
    Archive_ClearChunkLoaders();
    UnloadGameData();
    g_fake = nullptr;
  }
  // Loads the image through both passes; returns the first failure or the process result.
  ArchiveStatus Load(std::vector<uint8_t> image) {
    // The image moves into g_Archive first and the passes then run over that very buffer, because
    // they refuse a block other than the loaded image.
    Archive_SetImage(std::move(image), "test.win");
    uint8_t* p = g_Archive.image.data();
    uint32_t n = static_cast<uint32_t>(g_Archive.image.size());
    ArchiveStatus s = PreScanChunks(p, n);
    // A failed pre-scan returns before processing starts. Tests rely on this when they expect no
    // dispatch after a container error.
    if (!s.ok) return s;
    return ProcessChunks(p, n);
  }
  // Matches part of a line, so callers may include the console prefix or leave it out.
  bool Logged(const std::string& text) {
    for (auto& l : fake.log) if (l.find(text) != std::string::npos) return true;
    return false;
  }
  FakeTables fake;
};

std::string ToHex(size_t v) {
  char b[24];
  std::snprintf(b, sizeof b, "%zx", v);
  return b;
}

// Reads a word of the loaded image in host byte order; memcpy keeps offsets that are not multiples
// of four valid. The caller must keep off + 4 within the image, as nothing is checked here.
uint32_t WordAt(uint32_t off) {
  uint32_t v;
  std::memcpy(&v, &g_Archive.image[off], 4);
  return v;
}

TEST_F(ArchiveTest, FormSizeOffByOneFailsBeforeAnyChunk) {
  Archive_RegisterChunkLoader("SPRT", CountingLoader);
  ArchiveWriter w;
  w.AddGen8({});
  w.AddRawChunk("SPRT", {1, 2, 3, 4});
  // Raises only the size stored in the header by one; the chunks themselves stay whole. The
  // message therefore places the end after the last whole chunk, at the real file size.
  w.SetFormSizeDelta(1);
  std::vector<uint8_t> img = w.Finish();
  uint32_t size = static_cast<uint32_t>(img.size());
  ArchiveStatus s = Load(img);
  EXPECT_FALSE(s.ok);
  EXPECT_NE(s.exitCode, 0);
  EXPECT_EQ(s.message, "The game archive holds " + std::to_string(size) + " bytes but its FORM header at offset 0x4 says " +
                           std::to_string(size + 1) + ": the file is cut short, after its last whole chunk at offset 0x" +
                           ToHex(size));
  // Builtins are registered on a successful load, so zero here shows that the pre-scan stopped
  // everything that follows it.
  EXPECT_EQ(fake.builtinsRegistered, 0);
  EXPECT_EQ(g_dispatched, 0);
  // Processing alone does not walk a mismatched container either.
  EXPECT_TRUE(ProcessChunks(g_Archive.image.data(), size).ok);
  EXPECT_EQ(g_dispatched, 0);
}

// A file cut short names the chunk the cut runs through and where it starts; bytes after the
// end are counted. Nothing is dispatched in either case.
TEST_F(ArchiveTest, ACutOrOverlongFileNamesTheChunkAndTheOffset) {
  Archive_RegisterChunkLoader("SPRT", CountingLoader);
  ArchiveWriter w;
  w.AddGen8({});
  w.AddRawChunk("SPRT", std::vector<uint8_t>(40, 7));
  w.AddRawChunk("ZZZZ", {1, 2, 3, 4});
  const std::vector<uint8_t> whole = w.Finish();
  // Starts after the 8-byte FORM header and steps over each chunk's own 8-byte header plus its
  // body. Only the low two bytes of the size are read, which is enough while the chunks in front
  // of SPRT stay below 64 KB.
  uint32_t sprt = 8;
  while (std::memcmp(&whole[sprt], "SPRT", 4) != 0) sprt += 8 + whole[sprt + 4] + (whole[sprt + 5] << 8);
  // SPRT takes 48 bytes: an 8-byte header and the 40-byte body.
  const uint32_t zzzz = sprt + 48;
  ASSERT_EQ(std::memcmp(&whole[zzzz], "ZZZZ", 4), 0);
  const std::string start = "The game archive holds ";
  const std::string says = " bytes but its FORM header at offset 0x4 says " + std::to_string(whole.size()) + ": ";
  struct Case {
    // Number of leading bytes that survive the cut. The cases stop 10 bytes into the SPRT body, 3
    // bytes into the ZZZZ header, and right after that header with none of its 4 body bytes left.
    size_t keep;
    std::string tail;
  } cases[] = {
      {sprt + 8 + 10, "the file is cut short inside chunk SPRT at offset 0x" + ToHex(sprt) + " (40 bytes, of which 10 are present)"},
      {zzzz + 3, "the file is cut short, inside the chunk header at offset 0x" + ToHex(zzzz)},
      {zzzz + 8, "the file is cut short inside chunk ZZZZ at offset 0x" + ToHex(zzzz) + " (4 bytes, of which 0 are present)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keep);
    std::vector<uint8_t> cut(whole.begin(), whole.begin() + static_cast<long>(c.keep));
    ArchiveStatus s = Load(cut);
    EXPECT_FALSE(s.ok);
    EXPECT_EQ(s.exitCode, 1);
    EXPECT_EQ(s.message, start + std::to_string(c.keep) + says + c.tail);
  }
  std::vector<uint8_t> longer = whole;
  // The header still states the old total, so the five added zeros lie past its end and must be
  // counted, not read as another chunk header.
  longer.insert(longer.end(), 5, 0);
  ArchiveStatus s = Load(longer);
  EXPECT_EQ(s.message, start + std::to_string(longer.size()) + says + "there are 5 bytes after its end at offset 0x" +
                           ToHex(whole.size()));
  EXPECT_EQ(g_dispatched, 0);
}

// The passes patch through the pointer they are given but check against the loaded image:
// any other block (here a shorter copy whose chain points past its end) is refused.
TEST_F(ArchiveTest, PassesRefuseABlockThatIsNotTheLoadedImage) {
  fake.functions = {{"f", 5}};
  ArchiveWriter w;
  w.AddGen8({});
  // FUNC is written before CODE and has to name it by index in advance: GEN8 is 0, FUNC is 1 and
  // CODE becomes 2. The assertion below confirms the number.
  const int code = 2;  // the chunk after FUNC
  w.AddFunc({{"f", {{code, 8}, {code, 56}}}});
  ASSERT_EQ(w.AddChunk("CODE"), code);
  w.Body(code).Zeros(64);
  std::vector<uint8_t> img = w.Finish();
  Archive_SetImage(img, "test.win");
  // The copy ends inside the CODE chunk, before the second occurrence.
  std::vector<uint8_t> copy(img.begin(), img.begin() + w.BodyOffset(code) + 16);
  // The FORM field holds the file size without its own 8-byte header. Correcting it makes the copy
  // a consistent container, so the refusal can only come from the block's identity and not from a
  // size mismatch.
  uint32_t form = static_cast<uint32_t>(copy.size() - 8);
  std::memcpy(&copy[4], &form, 4);
  // Each pass makes the check on its own, so calling ProcessChunks without a pre-scan does not get
  // around it.
  for (int pass = 0; pass < 2; ++pass) {
    ArchiveStatus s = pass == 0 ? PreScanChunks(copy.data(), static_cast<uint32_t>(copy.size()))
                                : ProcessChunks(copy.data(), static_cast<uint32_t>(copy.size()));
    EXPECT_FALSE(s.ok);
    EXPECT_NE(s.message.find("is not the loaded game archive image"), std::string::npos) << s.message;
  }
  // The loaded image itself still loads and is patched.
  ASSERT_TRUE(PreScanChunks(g_Archive.image.data(), static_cast<uint32_t>(g_Archive.image.size())).ok);
  ASSERT_TRUE(ProcessChunks(g_Archive.image.data(), static_cast<uint32_t>(g_Archive.image.size())).ok);
  // The second occurrence, which the short copy did not contain, now holds the index of "f".
  EXPECT_EQ(WordAt(w.BodyOffset(code) + 56), 5u);
}

TEST_F(ArchiveTest, EmptyChunkIsSkippedAndOwnersGetTheirChunksInOrder) {
  // Static so that the lambdas can use it without a capture, which keeps them convertible to plain
  // function pointers. It outlives the test body, hence the clear when the test runs again.
  static std::vector<std::string> order;
  order.clear();
  Archive_RegisterChunkLoader("SPRT", [](const uint8_t* b, uint32_t n, const uint8_t*) { order.push_back("SPRT" + std::to_string(n)); return true; });
  Archive_RegisterChunkLoader("ROOM", [](const uint8_t* b, uint32_t n, const uint8_t*) { order.push_back("ROOM" + std::to_string(n)); return true; });
  ArchiveWriter w;
  w.AddGen8({});
  // ROOM comes first in the file although SPRT was registered first, so the expected order shows
  // that dispatch follows the file and not the registry.
  w.AddRawChunk("ROOM", {9, 9, 9, 9, 9, 9, 9, 9});
  w.AddChunk("SPRT");  // size 0
  w.AddRawChunk("SPRT", {1, 2, 3, 4});
  ASSERT_TRUE(Load(w.Finish()).ok);
  EXPECT_EQ(order, (std::vector<std::string>{"ROOM8", "SPRT4"}));
  // The empty chunk is still logged, but its loader is not called: the order list holds SPRT4 and
  // no SPRT0.
  EXPECT_TRUE(Logged("Process Chunk: SPRT   0  (0.00MB)"));
  EXPECT_EQ(fake.builtinsRegistered, 1);
}

TEST_F(ArchiveTest, UnknownTagFailsTheLoadButEveryChunkIsProcessed) {
  Archive_RegisterChunkLoader("SPRT", CountingLoader);
  ArchiveWriter w;
  w.AddGen8({});
  w.AddRawChunk("ZZZZ", {0, 0, 0, 0});
  w.AddRawChunk("SPRT", {1, 2, 3, 4});
  ArchiveStatus s = Load(w.Finish());
  EXPECT_FALSE(s.ok);
  EXPECT_EQ(s.exitCode, 1);
  EXPECT_NE(s.message.find("unknown Chunk ZZZZ"), std::string::npos);
  // The number is the tag read as an integer. Four "Z" bytes of 0x5A give 0x5A5A5A5A, which is
  // 1515870810.
  EXPECT_TRUE(Logged("D:unknown Chunk ZZZZ:1515870810"));
  // SPRT stands after the unknown chunk, so a count of one shows that the walk went on past the
  // failure.
  EXPECT_EQ(g_dispatched, 1);
}

TEST_F(ArchiveTest, RoomOrderAndGameSpeedByFormatVersion) {
  // Game speed needs both a format version of at least 14 and a major version of at least 2. The
  // rows 13 with 2 and 14 with 1 each miss one condition, and 14 with 2 is the first to meet both.
  struct Case { uint8_t v; uint32_t major; bool speed; };
  const Case cases[] = {{7, 1, false}, {8, 2, false}, {9, 2, false}, {10, 2, false}, {11, 2, false}, {12, 2, false},
                        {13, 2, false}, {14, 1, false}, {14, 2, true}, {15, 2, true}, {16, 3, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE("version " + std::to_string(c.v) + " major " + std::to_string(c.major));
    Gen8Desc d;
    d.version = c.v;
    d.major = c.major;
    d.roomOrder = {3, 1, 4};
    d.gameSpeed = 30.0f;
    ArchiveWriter w;
    int gen = w.AddGen8(d);
    ASSERT_TRUE(Load(w.Finish()).ok);
    EXPECT_EQ(g_Archive.roomOrder, (std::vector<uint32_t>{3, 1, 4}));
    // Reads the raw header as well as the parsed list, so the writer and the loader have to agree
    // on the offsets. Entries are 4 bytes each, so listAt + 8 is the third one, 4.
    auto [countAt, listAt] = RoomOrderOffsets(c.v);
    EXPECT_EQ(WordAt(w.BodyOffset(gen) + countAt), 3u);
    EXPECT_EQ(WordAt(w.BodyOffset(gen) + listAt + 8), 4u);
    EXPECT_EQ(g_Archive.hasGameSpeed, c.speed);
    if (c.speed) {
      EXPECT_FLOAT_EQ(g_Archive.gameSpeed, 30.0f);
    }
    // Each row starts with no game loaded, so a game speed from one row cannot pass for a result
    // of the next.
    UnloadGameData();
  }
}

TEST_F(ArchiveTest, RoomOrderOffsetsTable) {
  // In each row the list starts right behind the 4-byte count, so the second offset is the first
  // plus 4. Version 20 stands for versions newer than the separately listed ones.
  EXPECT_EQ(RoomOrderOffsets(7), std::make_pair(0x2Cu, 0x30u));
  EXPECT_EQ(RoomOrderOffsets(9), std::make_pair(0x64u, 0x68u));
  EXPECT_EQ(RoomOrderOffsets(10), std::make_pair(0x68u, 0x6Cu));
  EXPECT_EQ(RoomOrderOffsets(11), std::make_pair(0x70u, 0x74u));
  EXPECT_EQ(RoomOrderOffsets(12), std::make_pair(0x78u, 0x7Cu));
  EXPECT_EQ(RoomOrderOffsets(13), std::make_pair(0x7Cu, 0x80u));
  EXPECT_EQ(RoomOrderOffsets(20), std::make_pair(0x80u, 0x84u));
}

TEST_F(ArchiveTest, HeaderFieldsAndInAWindow) {
  Gen8Desc d;
  d.version = 15;
  d.gameName = "Vantaro";
  d.displayName = "Vantaro Display";
  d.configName = "";
  d.gameId = 77;
  // Bit 0 is set so that the inAWindow option has something to clear. Bits 12 and 16 must come
  // through that change.
  d.windowFlags = 1 | (1u << 12) | (1u << 16);
  // Bits 57 and 2, one in each half of the mask, so a loader that read only 32 bits would be
  // caught.
  d.featureMask = 0x0200000000000004ull;
  ArchiveWriter w;
  w.AddGen8(d);
  // Set after SetUp has reset the options and before Load, because the header's window flags are
  // adjusted while loading.
  g_CommandLine.inAWindow = true;
  ASSERT_TRUE(Load(w.Finish()).ok);
  const GameHeader& h = g_Archive.header;
  EXPECT_EQ(h.gameName, "Vantaro");
  EXPECT_EQ(h.displayName, "Vantaro Display");
  EXPECT_EQ(h.configName, "Default");
  EXPECT_EQ(h.gameId, 77u);
  EXPECT_EQ(h.windowFlags & 1u, 0u);
  EXPECT_TRUE(h.steam);
  EXPECT_TRUE(h.runnerInterfaceBit);
  EXPECT_EQ(h.featureMask, 0x0200000000000004ull);
  EXPECT_TRUE(h.newReferenceLayout);
  EXPECT_TRUE(h.secondGeneration);
  // Before v12 every feature bit is set.
  d.version = 11;
  // The description still carries its small mask, so the all-ones result must come from the
  // version and not from the file.
  ArchiveWriter w2;
  w2.AddGen8(d);
  ASSERT_TRUE(Load(w2.Finish()).ok);
  EXPECT_EQ(g_Archive.header.featureMask, ~0ull);
  EXPECT_FALSE(g_Archive.header.newReferenceLayout);
}

// A CODE chunk with room for occurrence words, for the reference chains.
int AddCodeWords(ArchiveWriter& w, size_t words, uint32_t fill = 0) {
  int code = w.AddChunk("CODE");
  // Each word gets the same fill, so a test can see which bits a patch kept and which words it
  // left alone. The returned index serves both for references and for BodyOffset.
  for (size_t i = 0; i < words; ++i) w.Body(code).U32(fill);
  return code;
}

TEST_F(ArchiveTest, FunctionChainsPatchedInBothLayouts) {
  // 15 and 14 lie on the two sides of the change in reference layout.
  for (uint8_t v : {15, 14}) {
    SCOPED_TRACE("version " + std::to_string(v));
    fake.functions = {{"draw_sprite", 42}, {"show_debug_message", 7}};
    ArchiveWriter w;
    Gen8Desc d;
    d.version = v;
    w.AddGen8(d);
    int code = AddCodeWords(w, 32);
    // Chains in any order, including backwards.
    w.AddFunc({{"draw_sprite", {{code, 40}, {code, 8}, {code, 80}}}, {"show_debug_message", {{code, 16}}}});
    ASSERT_TRUE(Load(w.Finish()).ok);
    // For functions the new layout patches the word at the occurrence itself, while the old one
    // patches the word after it. With version 14 the occurrence at 40 is therefore checked at 44.
    uint32_t base = w.BodyOffset(code) + (v >= 15 ? 0 : 4);
    EXPECT_EQ(WordAt(base + 40), 42u);
    EXPECT_EQ(WordAt(base + 8), 42u);
    EXPECT_EQ(WordAt(base + 80), 42u);
    EXPECT_EQ(WordAt(base + 16), 7u);
    EXPECT_EQ(WordAt(base + 24), 0u);  // untouched
    UnloadGameData();
  }
}

TEST_F(ArchiveTest, VariableChainsKeepTopBitsAndCountBackwards) {
  for (uint8_t v : {15, 14}) {
    SCOPED_TRACE("version " + std::to_string(v));
    fake.variables.clear();
    // Ids start at 5, so a name that was never registered, which the map lookup below would read
    // as 0, cannot be mistaken for a linked one.
    fake.nextVar = 5;
    ArchiveWriter w;
    Gen8Desc d;
    d.version = v;
    w.AddGen8(d);
    // Occurrence words carry instruction bits in their top bits.
    int code = AddCodeWords(w, 64, 0xA0000000u);
    // Three entries: an old-layout chunk below 32 bytes counts as empty.
    w.AddVari({{"hp", {{code, 200}, {code, 40}, {code, 120}}}, {"speed", {{code, 0}}}, {"unused", {}}}, 3, 4, 6);
    std::vector<uint8_t> img = w.Finish();
    // Reads a word as the writer left it, at pos + 4: variable references sit in the word after
    // the occurrence in both layouts.
    auto before = [&](uint32_t pos) {
      uint32_t x;
      std::memcpy(&x, &img[w.BodyOffset(code) + pos + 4], 4);
      return x;
    };
    // The writer laid a backward distance from 200 to 40: its sign bit is set.
    EXPECT_NE(before(200) & (v >= 15 ? 0x08000000u : 0x10000000u), 0u);
    EXPECT_EQ(before(40) & 0xE0000000u, 0xA0000000u);
    std::map<uint32_t, uint32_t> top;
    // The reference keeps the bits above the distance field: five in the new layout, three in
    // the old one, whose distance reaches bit 28 (the write-access flag).
    const uint32_t kept = v >= 15 ? 0xF8000000u : 0xE0000000u;
    // Collected before the load, since the image is moved away there. Position 80 belongs to no
    // chain and serves as a control. In the new layout bit 27 is part of the kept mask, so the
    // word at 200 keeps the bit its backward link set, while the old mask drops bits 27 and 28.
    for (uint32_t pos : {200u, 40u, 120u, 0u, 80u}) top[pos] = before(pos) & kept;
    ASSERT_TRUE(Load(std::move(img)).ok);
    uint32_t base = w.BodyOffset(code) + 4;
    uint32_t hp = static_cast<uint32_t>(fake.variables["hp"]);
    uint32_t speed = static_cast<uint32_t>(fake.variables["speed"]);
    EXPECT_EQ(WordAt(base + 200), top[200] | hp);
    if (v < 15) {
      EXPECT_EQ(WordAt(base + 200) & 0x18000000u, 0u);  // no write access from the backward link
    }
    EXPECT_EQ(WordAt(base + 40), top[40] | hp);
    EXPECT_EQ(WordAt(base + 120), top[120] | hp);
    EXPECT_EQ(WordAt(base + 0), top[0] | speed);
    EXPECT_EQ(WordAt(base + 80), 0xA0000000u);
    if (v >= 15) {
      EXPECT_EQ(fake.initGlobals, 3);
      EXPECT_EQ(fake.initLocals, 6);
    }
    UnloadGameData();
  }
}

// Chains may revisit words (a zero distance stays in place), so each chunk's occurrence
// counts together must not exceed the archive's words, or the walk would take entries times
// archive size steps.
TEST_F(ArchiveTest, OccurrenceCountsTogetherAreBoundedByTheArchive) {
  for (bool functions : {true, false}) {
    SCOPED_TRACE(functions ? "FUNC" : "VARI");
    fake.functions = {{"a", 0}};
    fake.variables.clear();
    fake.nextVar = 0;
    ArchiveWriter w;
    w.AddGen8({});
    int code = AddCodeWords(w, 8);
    int refs = functions ? w.AddFunc({{"a", {{code, 0}}}, {"a", {{code, 0}}}}) : w.AddVari({{"a", {{code, 0}}}, {"a", {{code, 0}}}}, 1, 1, 0);
    std::vector<uint8_t> img = w.Finish();
    // Each entry claims as many occurrences as the archive has words. One such count is just
    // within the limit, so only a check on the sum of the two refuses the file.
    uint32_t words = static_cast<uint32_t>(img.size() / 4);
    for (uint32_t i = 0; i < 2; ++i) {
      // Finds the occurrence count of entry i. FUNC has a 4-byte count and 12-byte entries with
      // the field at +4; VARI has a 12-byte header and 20-byte entries with it at +12. For i = 1
      // that is 20 and 44 bytes into the body.
      uint32_t at = functions ? w.BodyOffset(refs) + 4 + 12 * i + 4 : w.BodyOffset(refs) + 12 + 20 * i + 12;
      std::memcpy(&img[at], &words, 4);
    }
    ArchiveStatus s = Load(std::move(img));
    EXPECT_FALSE(s.ok);
    EXPECT_NE(s.message.find("more than the archive has words"), std::string::npos) << s.message;
    UnloadGameData();
  }
}

TEST_F(ArchiveTest, SmallVariableChunkIsEmpty) {
  ArchiveWriter w;
  w.AddGen8({});
  // Filled with 0xFF so that reading the bytes as counts would give huge numbers. The zeros
  // expected below show that the body was not used.
  w.AddRawChunk("VARI", std::vector<uint8_t>(28, 0xFF));
  ASSERT_TRUE(Load(w.Finish()).ok);
  EXPECT_EQ(fake.initGlobals, 0);
  EXPECT_EQ(fake.initInstances, 0);
}

TEST_F(ArchiveTest, UnknownFunctionOrVariableEndsWithExitCode1) {
  {
    ArchiveWriter w;
    w.AddGen8({});
    int code = AddCodeWords(w, 4);
    // The fake function table is empty here, so the lookup answers -1 and the load ends with the
    // name in its message.
    w.AddFunc({{"no_such_function", {{code, 0}}}});
    ArchiveStatus s = Load(w.Finish());
    EXPECT_FALSE(s.ok);
    EXPECT_EQ(s.exitCode, 1);
    EXPECT_EQ(s.message, "Error on load\nUnable to find function no_such_function\n");
  }
  UnloadGameData();
  {
    ArchiveWriter w;
    w.AddGen8({});
    int code = AddCodeWords(w, 4);
    // FakeRegister refuses this name with -1, the counterpart of the missing function above.
    w.AddVari({{"bad_variable", {{code, 0}}}, {"x", {}}});
    ArchiveStatus s = Load(w.Finish());
    EXPECT_EQ(s.exitCode, 1);
    EXPECT_EQ(s.message, "Error on load\nUnable to find variable bad_variable\n");
  }
}

TEST_F(ArchiveTest, MissingFunctionTableFailsLoudly) {
  // Takes a copy of the installed services and removes a single one, so the failure can only be
  // due to the function lookup.
  ArchiveLinkServices s = Archive_GetLinkServices();
  s.functionFind = nullptr;
  Archive_SetLinkServices(s);
  ArchiveWriter w;
  w.AddGen8({});
  int code = AddCodeWords(w, 4);
  w.AddFunc({{"f", {{code, 0}}}});
  ArchiveStatus st = Load(w.Finish());
  EXPECT_FALSE(st.ok);
  EXPECT_NE(st.message.find("function table"), std::string::npos);
}

TEST_F(ArchiveTest, CodeListsFeaturesAndTexturePagesAreKept) {
  ArchiveWriter w;
  w.AddGen8({});
  w.AddIndexList("GLOB", {4, 5});
  w.AddIndexList("QDEN", {9});
  w.AddFeat({"Box2D", "Spine"});
  int tpag = w.AddRawChunk("TPAG", {1, 0, 0, 0, 7, 7, 7, 7});
  w.AddRawChunk("NINE", {0, 0, 0, 0});
  ASSERT_TRUE(Load(w.Finish()).ok);
  EXPECT_EQ(g_Archive.globalInit, (std::vector<uint32_t>{4, 5}));
  EXPECT_EQ(g_Archive.endOfGame, (std::vector<uint32_t>{9}));
  EXPECT_EQ(g_Archive.features, (std::vector<std::string>{"Box2D", "Spine"}));
  // The loader keeps a pointer into the image and makes no copy, so texturePages is usable only as
  // long as the image stays loaded and in place.
  EXPECT_EQ(g_Archive.texturePages, g_Archive.image.data() + w.BodyOffset(tpag));
  EXPECT_EQ(g_Archive.texturePagesSize, 8u);
  // NINE is accepted with a log line only; unlike an unknown tag it does not fail the load.
  EXPECT_TRUE(Logged("D:Nine-slice resource type not handled yet"));
}

TEST_F(ArchiveTest, AudioGroupsOnlyWithNewAudio) {
  Archive_RegisterChunkLoader("AGRP", CountingLoader);
  for (bool newAudio : {false, true}) {
    OptnDesc o;
    o.newAudio = newAudio;
    ArchiveWriter w;
    w.AddGen8({});
    w.AddOptn(o);
    w.AddRawChunk("AGRP", {0, 0, 0, 0});
    // Needed because SetUp runs once for both loads; otherwise the second count would include the
    // first.
    g_dispatched = 0;
    ASSERT_TRUE(Load(w.Finish()).ok);
    EXPECT_EQ(g_dispatched, newAudio ? 1 : 0);
    UnloadGameData();
  }
}

TEST_F(ArchiveTest, OldBytecodeIsRenumbered) {
  ArchiveLinkServices s = Archive_GetLinkServices();
  s.compiledCode = false;
  Archive_SetLinkServices(s);
  ArchiveWriter w;
  Gen8Desc d;
  d.version = 14;
  w.AddGen8(d);
  int code = w.AddChunk("CODE");
  ChunkBody& b = w.Body(code);
  // Body layout: the entry count at 0, the entry's offset at 4, then from 8 its name, at 12 its
  // length of 20 bytes, and from 16 the five code words.
  b.U32(1);
  b.Ref(code, 8);
  // Entry: name, length, then words.
  b.U32(0);
  b.U32(20);
  b.U32(0x13000000u);                     // old 19 (a comparison) -> 21, kind 3 in bits 8..15
  b.U32(0x41000000u | (0u << 16));        // old 1 with a double operand (8 bytes)
  // Read as an instruction this would be old 19 and be renumbered. It stays only if the walk steps
  // over the 8-byte operand of the word before it.
  b.U32(0x13131313u);                     // operand bytes: left alone
  b.U32(0x13131313u);
  b.U32(0x1F000000u);                     // old 31 stays 31
  ASSERT_TRUE(Load(w.Finish()).ok);
  uint32_t at = w.BodyOffset(code) + 16;
  EXPECT_EQ(WordAt(at), (21u << 24) | (3u << 8));
  // Only the number in the low bits of the top byte changes, from 1 to 5. The 0x40 bit stays, so
  // 0x41 becomes 0x45.
  EXPECT_EQ(WordAt(at + 4), 0x45000000u);
  EXPECT_EQ(WordAt(at + 8), 0x13131313u);
  EXPECT_EQ(WordAt(at + 16), 0x1F000000u);
}

// Two entries over the same words convert them once, as one entry does.
TEST_F(ArchiveTest, OldBytecodeSharedByTwoEntriesIsRenumberedOnce) {
  ArchiveLinkServices s = Archive_GetLinkServices();
  s.compiledCode = false;
  Archive_SetLinkServices(s);
  ArchiveWriter w;
  Gen8Desc d;
  d.version = 14;
  w.AddGen8(d);
  int code = w.AddChunk("CODE");
  ChunkBody& b = w.Body(code);
  b.U32(2);
  // Both table slots point at the entry at offset 12. Its name is at 12, its length at 16 and its
  // two code words start at 20.
  b.Ref(code, 12);
  b.Ref(code, 12);
  b.U32(0);
  b.U32(8);
  b.U32(0x13000000u);  // old 19 -> 21, kind 3
  b.U32(0x01000000u);  // old 1 -> 5
  ASSERT_TRUE(Load(w.Finish()).ok);
  uint32_t at = w.BodyOffset(code) + 20;
  // A second conversion would take the new numbers 21 and 5 for old ones and translate them again.
  EXPECT_EQ(WordAt(at), (21u << 24) | (3u << 8));
  EXPECT_EQ(WordAt(at + 4), 5u << 24);
}

TEST_F(ArchiveTest, CompiledGameNamesAreLinked) {
  fake.functions = {{"draw_text", 12}, {"tql_Script_hero_move", 100003}};
  // The global starts at -1 and is given an id while linking. The instance variable already has
  // one: 100002 is position 2 above a base of 100000, hence instanceNames[2] below.
  ArchiveNameRef v1{"score", -1, 0}, v2{"hp", 100002, 0};
  // The reference lists carry no length; a null pointer ends them.
  ArchiveNameRef* vars[] = {&v1, &v2, nullptr};
  ArchiveNameRef f1{"draw_text", 0, 0}, f2{"missing", 0, 0};
  ArchiveNameRef* funcs[] = {&f1, &f2, nullptr};
  ArchiveNameRef own{"tql_Script_hero_move", 100000, 0};
  // The second entry has no name reference, so linking has to pass over it.
  ArchiveCodeEntry code[] = {{"tql_Script_hero_move", nullptr, &own}, {"tql_Object_x_Create_0", nullptr, nullptr}};
  ArchiveDescriptorView view;
  view.globalCount = 1;
  view.instanceCount = 3;
  view.codeCount = 2;
  view.variableRefs = vars;
  view.functionRefs = funcs;
  view.codeTable = code;
  ArchiveLinkServices s = Archive_GetLinkServices();
  s.descriptor = &view;
  s.variableGlobalAddToList = FakeAddToList;
  Archive_SetLinkServices(s);
  ArchiveWriter w;
  w.AddGen8({});
  ASSERT_TRUE(Load(w.Finish()).ok);
  EXPECT_EQ(fake.initGlobals, 1);
  EXPECT_EQ(fake.initInstances, 3);
  EXPECT_GE(v1.id, 0);
  EXPECT_EQ(v2.id, 100002);
  EXPECT_EQ(fake.instanceNames[2], "hp");
  EXPECT_EQ(f1.id, 12);
  // In a compiled game a function that is not found gets -1 and the load still succeeds, unlike a
  // FUNC entry in an archive.
  EXPECT_EQ(f2.id, -1);
  EXPECT_EQ(own.id, 100003);
  EXPECT_TRUE(Logged("global score " + std::to_string(v1.id)));
  // Only global variables are added to the list; instance variables just get their name set.
  EXPECT_FALSE(Logged("global hp"));
}

TEST_F(ArchiveTest, ZeroIsNoStringAndStringsResolve) {
  ArchiveWriter w;
  w.AddGen8({});
  w.AddStringsChunk();
  ASSERT_TRUE(Load(w.Finish()).ok);
  EXPECT_EQ(Archive_StringAt(0), nullptr);
  EXPECT_EQ(g_Archive.stringCount, 2u);  // "Default" and "Game", each stored once
  // The list holds offsets of string records. A record is a length word followed by the text, so
  // the characters start 4 bytes in, and the length does not count the terminator.
  uint32_t first = WordAt(g_Archive.stringListOffset);
  const char* s = Archive_StringAt(first + 4);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(std::strlen(s), WordAt(first));
}

}  // namespace
