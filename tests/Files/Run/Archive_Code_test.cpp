// CODE entries through the writer and the loader: both layouts, parent codes, field checks,
// the names the bytecode refers to patched through FUNC and VARI, FUNC's local names.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <stdexcept>
#include <string>

#include "Files/Run/Run_Chunks.h"
#include "Files/Run/Run_Load.h"
#include "tools/archive/ArchiveWriter.h"
#include "tools/bytecode/BytecodeArchive.h"

using namespace kvarchive;

namespace {

// Ids handed out so far, by name. The first name gets 100000, the next 100001, and a repeated name
// keeps its id because emplace leaves an existing entry alone. The checks look the expected id of
// a patched word up here.
std::map<std::string, int> s_ids;
int Register(const char* n, int) {
  auto [it, added] = s_ids.emplace(n, 100000 + static_cast<int>(s_ids.size()));
  return it->second;
}
// Shares the map with Register, so a name gets the same id whichever of the two services the
// loader calls.
int FindOrAdd(const char* n) { return Register(n, 0); }
// Only test_add resolves. Its 7 lies far from the variable ids, so a call word patched with a
// variable's id would show.
int FindFunction(const char* n) { return std::string(n) == "test_add" ? 7 : -1; }
void InitTables(int, int, int) {}
void Quiet(ArchiveConsole, const char*) {}

class ArchiveCode : public ::testing::Test {
 protected:
  // Clearing the map restarts the ids at 100000 for each test, whatever ran before it.
  void SetUp() override {
    s_ids.clear();
    ArchiveLinkServices s;
    s.functionFind = FindFunction;
    s.variableGlobalRegister = Register;
    s.variableGlobalFindOrAdd = FindOrAdd;
    s.variableInitNameTables = InitTables;
    s.log = Quiet;
    s.compiledCode = false;
    Archive_SetLinkServices(s);
    Archive_ClearChunkLoaders();
  }
  // The services are replaced before the unload because a test may have put a pointer to one of
  // its locals in them, as the descriptor view below, and that local is gone by now.
  void TearDown() override {
    Archive_SetLinkServices(ArchiveLinkServices{});
    UnloadGameData();
  }
  // Hands the image over first and takes pointer and size from g_Archive afterwards, since the
  // vector passed in has been moved from. A failed pre-scan is returned as it is and no chunk is
  // processed. The name code.win turns up again in the expected refusal messages.
  ArchiveStatus Load(std::vector<uint8_t> image) {
    Archive_SetImage(std::move(image), "code.win");
    uint8_t* p = g_Archive.image.data();
    uint32_t n = static_cast<uint32_t>(g_Archive.image.size());
    ArchiveStatus st = PreScanChunks(p, n);
    return st.ok ? ProcessChunks(p, n) : st;
  }
};

TEST_F(ArchiveCode, AssembledCodesComeBackWithTheirNamesPatched) {
  kvbytecode::AsmProgram prog;
  std::string error;
  ASSERT_TRUE(kvbytecode::Assemble(R"(
.code first 2 0 1
  push.v self.hp
  push.v self.speedy
  add.v.v
  pop.v.v self.hp
  push.s "text"
  popz.s
  exit.i
.code second 0 3
  push.d 1
  pop.v.d local.count
  push.v self.speedy
  push.v global.score
  call.i test_add 2
  pop.v.v self.speedy
  exit.i
)", &prog, &error)) << error;
  ArchiveWriter w;
  w.AddGen8({});
  // The null code takes index 0 and must load with null words, which moves the two assembled codes
  // to archive indices 1 and 2.
  std::vector<const kvbytecode::AsmCode*> codes = {nullptr, &prog.codes[0], &prog.codes[1]};
  kvbytecode::AddBytecode(w, codes, prog.strings);
  ASSERT_TRUE(Load(w.Finish()).ok);
  ASSERT_EQ(g_Archive.bytecode.size(), 3u);
  EXPECT_EQ(g_Archive.bytecode[0].words, nullptr);
  const ArchiveBytecode& a = g_Archive.bytecode[1];
  const ArchiveBytecode& b = g_Archive.bytecode[2];
  EXPECT_STREQ(a.name, "first");
  // The loaded size counts bytes, the assembler's vector counts 32-bit words.
  EXPECT_EQ(a.size, prog.codes[0].words.size() * 4);
  // The numbers after a .code name are arguments, locals and flags: "first 2 0 1" gives 2
  // arguments and flags 1, "second 0 3" gives 3 locals.
  EXPECT_EQ(a.args, 2);
  EXPECT_EQ(a.flags, 1);
  EXPECT_EQ(b.locals, 3);
  // Every word but the references is as assembled; references carry the registered ids
  // under the scope bits they were written with.
  auto check = [](const ArchiveBytecode& c, const kvbytecode::AsmCode& asmCode, std::map<uint32_t, std::string> refs) {
    // refs maps a word index to the name patched there. Each index it leaves out must hold exactly
    // the assembled word, so a patch written to a wrong place fails too.
    for (size_t i = 0; i < asmCode.words.size(); ++i) {
      auto it = refs.find(static_cast<uint32_t>(i));
      if (it == refs.end()) {
        EXPECT_EQ(c.words[i], asmCode.words[i]) << asmCode.name << " word " << i;
      } else if (it->second == "test_add") {
        // A function reference is replaced whole by the found index, with no scope bits kept.
        EXPECT_EQ(c.words[i], 7u);
      } else {
        // The id sits in the low 27 bits and the scope in the top three. Ids from 100000 up stay
        // far below 2^27, so they cannot spill into the scope.
        EXPECT_EQ(c.words[i] & 0x07FFFFFFu, static_cast<uint32_t>(s_ids.at(it->second))) << it->second;
        EXPECT_EQ(c.words[i] & 0xE0000000u, asmCode.words[i] & 0xE0000000u) << it->second;
      }
    }
  };
  // A reference word follows its instruction word. In the first code the pushes start at words 0
  // and 2, add.v.v is the single word 4 and the pop starts at 5, which puts the references at 1, 3
  // and 6.
  check(a, prog.codes[0], {{1, "hp"}, {3, "speedy"}, {6, "hp"}});
  // push.d takes three words, its instruction and an eight-byte double, so the pop to local.count
  // starts at word 3. Its reference word 4 is not listed and must therefore stay as assembled.
  check(b, prog.codes[1], {{6, "speedy"}, {8, "score"}, {10, "test_add"}, {12, "speedy"}});
  // Were both ids equal, the word checks could not tell a mix-up of the two names.
  EXPECT_NE(s_ids.at("hp"), s_ids.at("speedy"));
  // FUNC's code-locals list names the local of the second code.
  ASSERT_EQ(g_Archive.codeLocals.size(), 1u);
  EXPECT_STREQ(g_Archive.codeLocals[0].codeName, "second");
  ASSERT_EQ(g_Archive.codeLocals[0].locals.size(), 1u);
  EXPECT_STREQ(g_Archive.codeLocals[0].locals[0].second, "count");
}

TEST_F(ArchiveCode, ChildEntriesShareTheirParentsWordsAndOldLayoutReads) {
  // Version 15 stands for the new layout and 14 for the old one. The old pass writes only the
  // parent, as the child needs the fields of the new entry.
  for (uint8_t version : {uint8_t(15), uint8_t(14)}) {
    ArchiveWriter w;
    Gen8Desc g;
    g.version = version;
    w.AddGen8(g);
    // Four words make 16 bytes, followed by 2 locals, 1 argument and flags 0.
    CodeDesc parent{"parent", {0xC0020000u, 5, 0x9C020000u, 0x9D020000u}, 2, 1, 0};
    // No words of its own: the last two values name entry 0 as the parent and byte 12 as the start
    // within it. That is word 3 of the parent, and 16 - 12 leaves a size of 4 bytes.
    CodeDesc child{"child", {}, 1, 0, 0, 0, 12};
    w.AddCode(version >= 15 ? std::vector<CodeDesc>{parent, child} : std::vector<CodeDesc>{parent});
    ASSERT_TRUE(Load(w.Finish()).ok) << int(version);
    ASSERT_GE(g_Archive.bytecode.size(), 1u);
    EXPECT_EQ(g_Archive.bytecode[0].size, 16u);
    EXPECT_EQ(g_Archive.bytecode[0].words[1], 5u);
    if (version >= 15) {
      EXPECT_EQ(g_Archive.bytecode[0].locals, 2);
      ASSERT_EQ(g_Archive.bytecode.size(), 2u);
      // Compares pointers, not contents: the child must point into the parent's words rather than
      // at a copy.
      EXPECT_EQ(g_Archive.bytecode[1].words, g_Archive.bytecode[0].words + 3);
      EXPECT_EQ(g_Archive.bytecode[1].size, 4u);
    }
    // Drops this version's archive so that the next pass checks only what it loaded itself.
    UnloadGameData();
  }
}

// One variable referenced three times, its chain running from the last reference back to
// the first, then forward: the loaded words carry the id under exactly the flags assembled.
TEST_F(ArchiveCode, VariableChainsKeepWriteAccessAndLeaveNoDistanceBitsBehind) {
  struct Case {
    uint8_t version;
    const char* refs[3];
    bool refused;  // the old layout cannot carry write access
  };
  const Case cases[] = {
      {15, {"self.arr[w]", "self.arr", "self.arr[+]"}, false},
      {14, {"self.arr[]", "self.arr", "self.arr[]"}, false},
      {14, {"self.arr[w]", "self.arr", "self.arr"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.version) + " " + c.refs[0]);
    kvbytecode::AsmProgram prog;
    std::string error;
    // The three pushes of a number between the references keep the references apart, so the chain
    // has real distances to store.
    std::string text = std::string(".code t 0\n  push.i 1\n  push.v ") + c.refs[0] + "\n  push.i 2\n  push.v " + c.refs[1] +
                       "\n  push.i 3\n  push.v " + c.refs[2] + "\n  exit.i\n";
    ASSERT_TRUE(kvbytecode::Assemble(text, &prog, &error)) << error;
    const kvbytecode::AsmCode& code = prog.codes[0];
    ASSERT_EQ(code.refs.size(), 3u);
    ArchiveWriter w;
    Gen8Desc g;
    g.version = c.version;
    w.AddGen8(g);
    std::vector<uint32_t> pos;
    // pos receives where each code's words start in the chunk body. Adding the byte position of an
    // instruction within the code gives the place of that occurrence.
    const int chunk = w.AddCode({CodeDesc{"t", code.words, 0, 0, 0}}, &pos);
    std::vector<Occurrence> occ;
    for (const kvbytecode::AsmRef& r : code.refs) occ.push_back({chunk, pos[0] + r.pos});
    // The order last, first, second makes one link point backwards and the next forwards, so
    // distances of both signs are written.
    RefDesc arr{"arr", {occ[2], occ[0], occ[1]}};
    w.AddFunc({});
    // Two names without references: the old layout reads a chunk under 32 bytes as empty.
    w.AddVari({arr, RefDesc{"unused1", {}}, RefDesc{"unused2", {}}}, 1, 4, 0);
    if (c.refused) {
      // The refusal comes from Finish, not from AddVari, so the description is accepted until the
      // image is built.
      EXPECT_THROW(w.Finish(), std::invalid_argument);
      continue;
    }
    ASSERT_TRUE(Load(w.Finish()).ok);
    ASSERT_EQ(g_Archive.bytecode.size(), 1u);
    for (const kvbytecode::AsmRef& r : code.refs) {
      const size_t k = r.pos / 4 + 1;  // the reference word after the instruction
      EXPECT_EQ(g_Archive.bytecode[0].words[k] & 0x07FFFFFFu, static_cast<uint32_t>(s_ids.at("arr")));
      // Compares the top four bits, one more than the scope check in the test above. A remainder
      // of the chain distance in them would differ from the assembled word.
      EXPECT_EQ(g_Archive.bytecode[0].words[k] & 0xF0000000u, code.words[k] & 0xF0000000u) << "word " << k;
    }
    UnloadGameData();
  }
}

TEST_F(ArchiveCode, BadEntryFieldsFailNamingCodeAndOffset) {
  struct Case {
    const char* name;
    // By the cases below, bytes 0, 4, 12 and 16 of an entry hold the name, the length, the place
    // of the words and the offset into the parent.
    uint32_t field;   // byte inside the entry
    uint32_t value;
    const char* why;
  };
  // Each value is chosen to reach one check. The length 0x00100000 is a multiple of 4, so it
  // passes the first check and fails only for running past the end.
  const Case cases[] = {
      {"length not a multiple of 4", 4, 6, "is not a multiple of 4"},
      {"words before the archive", 12, 0x80000000u, "lie outside the archive"},
      {"words past the end", 4, 0x00100000u, "lie outside the archive"},
      {"name outside", 0, 0xFFFFFF00u, "points outside the archive"},
      {"parent offset not a multiple of 4", 16, 2, "is not a multiple of 4"},
  };
  for (const Case& c : cases) {
    ArchiveWriter w;
    w.AddGen8({});
    int code = w.AddCode({CodeDesc{"only", {0x9D020000u}, 0, 0, 0}});
    std::vector<uint8_t> img = w.Finish();
    // The chunk body starts with the entry count, so the first entry's offset lies 4 bytes in.
    // That offset counts from the start of the image and can index img directly.
    uint32_t listAt = w.BodyOffset(code) + 4, entry;
    std::memcpy(&entry, &img[listAt], 4);
    std::memcpy(&img[entry + c.field], &c.value, 4);
    ArchiveStatus st = Load(img);
    EXPECT_FALSE(st.ok) << c.name;
    // The message must name the chunk, the entry and the reason together, so that a broken archive
    // can be traced from the message alone.
    EXPECT_NE(st.message.find("chunk CODE"), std::string::npos) << c.name << ": " << st.message;
    EXPECT_NE(st.message.find("code entry 0"), std::string::npos) << c.name << ": " << st.message;
    EXPECT_NE(st.message.find(c.why), std::string::npos) << c.name << ": " << st.message;
    EXPECT_EQ(st.exitCode, 1);
    UnloadGameData();
  }
}

// The archive's code entries meet the linked module's codes by name, wherever the module has
// them: an archive written for another game lists other codes at the same places.
void ModuleA() {}
void ModuleB() {}
void ModuleC() {}
std::vector<ArchiveCodeEntry> s_linked;
bool s_linkedNull = false;
// Copies the table so that it can be examined after Load returns. A null table is noted separately
// and gives an empty copy, since the end pointer is then null plus 0.
void NoteLink(const ArchiveCodeEntry* table, int count) {
  s_linkedNull = !table;
  s_linked.assign(table, table + (table ? count : 0));
}
void AddName(const char*, int) {}
void SetInstanceName(int, const char*) {}

TEST_F(ArchiveCode, EntriesMeetTheLinkedModulesCodesByName) {
  // The three functions are never called; their addresses only show which module code an entry was
  // linked to.
  ArchiveCodeEntry module[] = {{"m_a", reinterpret_cast<void*>(ModuleA), nullptr},
                               {"m_b", reinterpret_cast<void*>(ModuleB), nullptr},
                               {"m_c", reinterpret_cast<void*>(ModuleC), nullptr}};
  ArchiveDescriptorView view;
  view.codeCount = 3;
  view.codeTable = module;
  struct Entry {
    const char* name;
    bool words;
  };
  struct Case {
    const char* what;
    std::vector<Entry> entries;
    std::vector<const char*> runs;  // by index: the module's name, or "=name" for the entry's bytecode
    const char* error;              // a part of the refusal, or null
  };
  // Names win over places: an entry named m_b runs the module's m_b even if it carries bytecode.
  // An index without a usable name keeps the module's own code, so the single entry m_b gives m_b,
  // m_b, m_c. An unknown name is accepted only with bytecode.
  const Case cases[] = {
      {"the module's own order", {{"m_a", false}, {"m_b", false}, {"m_c", false}}, {"m_a", "m_b", "m_c"}, nullptr},
      {"another order", {{"m_c", false}, {"m_a", false}, {"m_b", true}}, {"m_c", "m_a", "m_b"}, nullptr},
      {"an own code with bytecode, an unnamed entry", {{"m_a", false}, {"own", true}, {"", false}}, {"m_a", "=own", "m_c"}, nullptr},
      {"fewer entries than the module", {{"m_b", false}}, {"m_b", "m_b", "m_c"}, nullptr},
      {"more entries than the module", {{"m_a", false}, {"m_b", false}, {"m_c", false}, {"extra", true}},
       {"m_a", "m_b", "m_c", "=extra"}, nullptr},
      {"an own code without bytecode", {{"m_a", false}, {"own_step", false}}, {},
       "chunk CODE: code entry 1 of archive code.win is own_step, a name the linked game does not have (its entry 1 is m_b)"},
      {"past the module's end without bytecode", {{"m_a", false}, {"m_b", false}, {"m_c", false}, {"late", false}}, {},
       "code entry 3 of archive code.win is late, a name the linked game does not have (its entry 3 does not exist"},
  };
  // Starts from the services SetUp installed and adds the ones for linking, so that names still
  // register in s_ids.
  ArchiveLinkServices s = Archive_GetLinkServices();
  s.descriptor = &view;
  s.variableAddName = AddName;
  s.variableSetInstanceName = SetInstanceName;
  s.linkCodeTable = NoteLink;
  Archive_SetLinkServices(s);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    s_linked.clear();
    ArchiveWriter w;
    w.AddGen8({});
    std::vector<CodeDesc> codes;
    for (const Entry& e : c.entries) {
      CodeDesc d;
      d.name = e.name;
      // One word is enough to make the entry count as having bytecode.
      if (e.words) d.words = {0x9D020000u};
      codes.push_back(d);
    }
    w.AddCode(codes);
    ArchiveStatus st = Load(w.Finish());
    if (c.error) {
      EXPECT_FALSE(st.ok);
      EXPECT_EQ(st.exitCode, 1);
      EXPECT_NE(st.message.find(c.error), std::string::npos) << st.message;
      EXPECT_NE(st.message.find("carries no bytecode"), std::string::npos) << st.message;
    } else {
      ASSERT_TRUE(st.ok) << st.message;
      ASSERT_FALSE(s_linkedNull);
      ASSERT_EQ(s_linked.size(), c.runs.size());
      for (size_t i = 0; i < c.runs.size(); ++i) {
        SCOPED_TRACE(i);
        const std::string want = c.runs[i];
        ASSERT_NE(s_linked[i].name, nullptr);
        if (want[0] == '=') {
          EXPECT_EQ(s_linked[i].name, want.substr(1));
          // A code that runs from the archive's bytecode has no native function.
          EXPECT_EQ(s_linked[i].function, nullptr);
        } else {
          EXPECT_EQ(s_linked[i].name, want);
          // The third letter gives the module index: m_b has 'b' - 'a' = 1, so module[1] must
          // supply the function.
          const size_t m = static_cast<size_t>(want[2] - 'a');
          EXPECT_EQ(s_linked[i].function, module[m].function);
        }
      }
    }
    // Comes after the comparisons, because the copied table still holds the original name
    // pointers.
    UnloadGameData();
  }
}

}  // namespace
