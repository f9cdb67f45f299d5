// Whole runs of archives that carry events as bytecode beside compiled ones: a bytecode Step
// keeps pace with its compiled twin, an uncaught bytecode error is reported with its source
// line from the debug companion, and a bad CODE entry stops the load.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <cstdlib>
#include <fstream>
#include <string>

#include "Files/Code/Code_Compiled.h"
#include "Files/Code/RValue.h"
#include "Files/Object/Object_Event.h"
#include "Files/Run/Run_Main.h"
#include "Files/Variable/Variable_Access.h"
#include "Files/Variable/Variable_Names.h"
#include "Win32/WinMain.h"
#include "tools/archive/ArchiveWriter.h"
#include "tools/bytecode/BytecodeArchive.h"

namespace {
using namespace kvarchive;

// EvTwinStep adds two lines here when it ends the game, the twin's "hp speedy" pair first and the
// bytecode instance's second, so a run that ends any other way leaves the list short.
std::vector<std::string> s_seen;
// Counts EvTwinStep calls across a run, so a test that depends on it resets it first. The tests
// with foreign code names expect it to stay 0, as proof that the linked Step did not run.
int s_twinSteps = 0;

// Gives -1 when the value is not of a number kind. Neither variable goes below 0 in these events,
// so -1 cannot pass for a real reading. The value is converted before it is freed.
double Read(KvObjectBase* o, const char* name) {
  RValue v;
  RValue_InitUnset(&v);
  Variable_GetValue(o, Variable_Global_Register(name), ARRAY_INDEX_NO_INDEX, &v, false, false);
  double d = RValue_IsNumberKind(v.kind) ? RValue_ToReal(&v) : -1;
  RValue_FreeAny(&v);
  return d;
}
void Write(KvObjectBase* o, const char* name, double d) {
  RValue v;
  RValue_InitUnset(&v);
  RValue_SetReal(&v, d);
  Variable_SetValue(o, Variable_Global_Register(name), ARRAY_INDEX_NO_INDEX, &v);
}

// The compiled twin: hp = hp + 3, speedy = speedy * 2 mod 1000 + 1. At its 101st step both
// instances have run 100 steps; their variables are noted and the game ends.
void EvTwinStep(KvObjectBase* self, KvObjectBase*) {
  // The check comes before the update, so call 101 sees the result of 100 updates: hp is 3 * 100 =
  // 300. speedy goes 1, 3, 7 and so on up to 511, then 1022 mod 1000 + 1 = 23, which makes the
  // remainder matter early in the run.
  if (++s_twinSteps == 101) {
    char line[160];
    std::snprintf(line, sizeof line, "%g %g", Read(self, "hp"), Read(self, "speedy"));
    s_seen.push_back(line);
    RValue hp, sp;
    RValue_InitUnset(&hp);
    RValue_InitUnset(&sp);
    // Target 1 is the object index of obj_byte in Build, so these reads reach the bytecode
    // instance although self is the twin. Reordering the objects there would break this.
    Variable_GetFromTarget(1, Variable_Global_Register("hp"), ARRAY_INDEX_NO_INDEX, &hp, false, false);
    Variable_GetFromTarget(1, Variable_Global_Register("speedy"), ARRAY_INDEX_NO_INDEX, &sp, false, false);
    std::snprintf(line, sizeof line, "%g %g", RValue_ToReal(&hp), RValue_ToReal(&sp));
    s_seen.push_back(line);
    Command_GameEnd(0);
    return;
  }
  Write(self, "hp", Read(self, "hp") + 3);
  Write(self, "speedy", std::fmod(Read(self, "speedy") * 2, 1000) + 1);
}
void EvTwinCreate(KvObjectBase* self, KvObjectBase*) {
  Write(self, "hp", 0);
  Write(self, "speedy", 1);
}

const char* kByteEvents = R"(
.code tql_Object_obj_byte_Create_0 0
  push.d 0
  pop.v.d self.hp
  push.d 1
  pop.v.d self.speedy
.code tql_Object_obj_byte_Step_0 0
  push.v self.hp
  push.d 3
  add.d.v
  pop.v.v self.hp
  push.v self.speedy
  push.d 2
  mul.d.v
  push.d 1000
  mod.d.v
  push.d 1
  add.d.v
  pop.v.v self.speedy
.code tql_Object_obj_bad_Step_0 0
.src "// the bad object's step"
.src "hp = 1 div 0"
.line 2
  push.i 1
  push.i 0
  rem.i.i
  popz.i
)";

// One numbering serves s_table, the codes list in Build and the event entries of the objects, so
// all of them must change together. kCodes comes last and gives the table size.
enum { kTwinCreate, kTwinStep, kByteCreate, kByteStep, kBadStep, kCodes };
// The rows with a null function have no compiled code, and their events run from the archive's
// bytecode. The names must equal those in kByteEvents, since names are compared at link.
CompiledFunctionEntry s_table[kCodes] = {
    {"tql_Object_obj_twin_Create_0", reinterpret_cast<CompiledFunctionPtr>(EvTwinCreate), nullptr},
    {"tql_Object_obj_twin_Step_0", reinterpret_cast<CompiledFunctionPtr>(EvTwinStep), nullptr},
    {"tql_Object_obj_byte_Create_0", nullptr, nullptr},
    {"tql_Object_obj_byte_Step_0", nullptr, nullptr},
    {"tql_Object_obj_bad_Step_0", nullptr, nullptr},
};
NameRefEntry* s_none[] = {nullptr};
CompiledGameDescriptor s_game = {nullptr, 0, 0, 0, kCodes, s_none, s_none, s_table, &g_CallStackHead};

// The process id keeps test processes running side by side off each other's files. Within one
// process the same name gives the same path, which lets a test predict the path printed in a
// message.
std::string Temp(const std::string& name) { return ::testing::TempDir() + "bytecode_" + std::to_string(getpid()) + "_" + name; }

// Objects twin (0), byte (1) and bad (2); the room holds twin and byte, or bad alone.
std::vector<uint8_t> Build(bool bad, kvbytecode::AsmProgram* program, const std::function<void(std::vector<uint8_t>&)>& spoil = nullptr) {
  // The program is filled here for the caller as well, who needs its words and names afterwards to
  // build the companion or to find an entry in the image.
  std::string error;
  EXPECT_TRUE(kvbytecode::Assemble(kByteEvents, program, &error)) << error;
  ArchiveWriter w;
  Gen8Desc g;
  g.major = 1;
  g.gameSpeed = 0;
  g.windowWidth = 320;
  g.windowHeight = 240;
  g.roomOrder = {0};
  w.AddGen8(g);
  // The position in this list is the code entry number. Null marks the two entries that have a
  // compiled function, so program->codes[k] lands at entry k + 2.
  std::vector<const kvbytecode::AsmCode*> codes = {nullptr, nullptr, &program->codes[0], &program->codes[1], &program->codes[2]};
  kvbytecode::AddBytecode(w, codes, program->strings);
  std::vector<ObjtDesc> objects(3);
  objects[0].name = "obj_twin";
  objects[0].events = {{kEventCreate, 0, kTwinCreate}, {kEventStep, kStepNormal, kTwinStep}};
  objects[1].name = "obj_byte";
  objects[1].events = {{kEventCreate, 0, kByteCreate}, {kEventStep, kStepNormal, kByteStep}};
  objects[2].name = "obj_bad";
  objects[2].events = {{kEventStep, kStepNormal, kBadStep}};
  AddObjt(w, objects);
  RoomDesc room;
  room.name = "rm_bytecode";
  room.width = 320;
  room.height = 240;
  room.speed = 200;
  // The third number is the object index. The bad object gets the room to itself, so no twin is
  // there to end the game and the error alone decides the exit code.
  if (bad) room.instances.push_back({0, 0, 2, 0});
  else room.instances = {{0, 0, 0, 0}, {8, 0, 1, 0}};
  AddRoom(w, {room});
  w.AddStringsChunk();
  std::vector<uint8_t> image = w.Finish();
  // Spoiling works on the finished image, so it has to overwrite bytes in place; inserting or
  // removing any would shift what follows.
  if (spoil) spoil(image);
  return image;
}

struct GameRun {
  int code;
  std::string out;
};
// Runs the whole program in this process on an image written to disk, and returns its exit code
// with the captured stdout followed by stderr, so the text is not in the order it was printed.
GameRun RunGame(const std::vector<uint8_t>& image, const std::vector<uint8_t>* companion, const std::string& name) {
  std::string path = Temp(name + ".win");
  // The stream is a temporary that closes at the end of the statement, so the file is complete
  // before WinMain opens it.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  std::string dbg = Temp(name + ".kvdebug");
  // A companion left by an earlier run under the same name would otherwise be found beside the
  // archive.
  std::remove(dbg.c_str());
  if (companion)
    std::ofstream(dbg, std::ios::binary).write(reinterpret_cast<const char*>(companion->data()), static_cast<std::streamsize>(companion->size()));
  std::string a0 = "runner", a1 = "-game", a3 = "-noerrors";
  char* argv[] = {a0.data(), a1.data(), path.data(), a3.data(), nullptr};
  // The value is copied before unsetenv, after which the pointer from getenv may no longer hold.
  // An empty DISPLAY is treated like an unset one and is not put back.
  std::string savedDisplay = getenv("DISPLAY") ? getenv("DISPLAY") : "";
  unsetenv("DISPLAY");
  setenv("KV_HEADLESS", "1", 1);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  int code = WinMain(4, argv, &s_game);
  std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
  unsetenv("KV_HEADLESS");
  if (!savedDisplay.empty()) setenv("DISPLAY", savedDisplay.c_str(), 1);
  return {code, out};
}

TEST(ShellBytecode, BytecodeStepKeepsPaceWithItsCompiledTwinForAHundredFrames) {
  s_seen.clear();
  s_twinSteps = 0;
  kvbytecode::AsmProgram program;
  GameRun r = RunGame(Build(false, &program), nullptr, "twin");
  EXPECT_EQ(r.code, 0) << r.out;
  // Has to stop the test on failure, because the next lines index both entries.
  ASSERT_EQ(s_seen.size(), 2u) << r.out;
  EXPECT_EQ(s_seen[0].substr(0, 4), "300 ") << s_seen[0];
  // Comparing text is exact here: both values are whole numbers of at most 1000, which %g prints
  // in full.
  EXPECT_EQ(s_seen[1], s_seen[0]);
}

TEST(ShellBytecode, UncaughtBytecodeErrorNamesItsSourceLineAndExitsOne) {
  kvbytecode::AsmProgram program;
  std::vector<uint8_t> image = Build(true, &program);
  // Same entry order as in Build, nulls included, so that the companion's entries line up with the
  // archive's.
  std::vector<const kvbytecode::AsmCode*> codes = {nullptr, nullptr, &program.codes[0], &program.codes[1], &program.codes[2]};
  std::vector<uint8_t> companion = kvbytecode::BuildDebugCompanion(codes);
  GameRun r = RunGame(image, &companion, "bad");
  EXPECT_EQ(r.code, 1) << r.out;
  EXPECT_NE(r.out.find("DoRem :: Divide by zero"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" at tql_Object_obj_bad_Step_0 (line 2) - hp = 1 div 0"), std::string::npos) << r.out;
}

// Each case damages obj_bad's Step while the room holds only the twin and the byte object. The
// entry would never be run, so the error has to come from checking the code at load.
TEST(ShellBytecode, BadCodeEntriesStopTheLoadNamingCodeAndOffset) {
  struct Case {
    const char* name;
    int code;        // the entry spoiled
    // The reported offset is four times this index: word 5 gives 20, or 0x14.
    uint32_t word;   // its word index
    uint32_t value;
    const char* why;
  };
  // Step of obj_bad: words 0-1 push.i 1, 2-3 push.i 0, 4 rem.i.i, 5 popz.i.
  const Case cases[] = {
      {"branch past the end", kBadStep, 0, 0xB6000100u, "offset 0x0: branch target outside the code"},
      {"string index beyond STRG", kBadStep, 0, 0xC0060000u, "offset 0x0: string index outside the string table"},
      {"operand cut by the end", kBadStep, 5, 0xC0000000u, "offset 0x14: operand runs past the end of the code"},
  };
  for (const Case& c : cases) {
    kvbytecode::AsmProgram program;
    // The program is still empty when this lambda is made, but Build calls it only after
    // assembling. A failed ASSERT inside leaves just the lambda; the image then runs undamaged and
    // the checks below fail.
    std::vector<uint8_t> image = Build(false, &program, [&](std::vector<uint8_t>& img) {
      // Find the entry's words by their bytes (the first occurrence of its code).
      const std::vector<uint32_t>& words = program.codes[static_cast<size_t>(c.code - 2)].words;
      auto it = std::search(img.begin(), img.end(), reinterpret_cast<const uint8_t*>(words.data()),
                            reinterpret_cast<const uint8_t*>(words.data() + words.size()));
      ASSERT_NE(it, img.end());
      // Turns the word index into a byte position in the image. The position need not be aligned
      // for a uint32_t, hence memcpy.
      uint32_t at = static_cast<uint32_t>(it - img.begin()) + 4 * c.word;
      std::memcpy(&img[at], &c.value, 4);
      // This case needs its operand changed too: the word after it still holds the 1 of push.i 1,
      // and 1000 is far past the few strings here.
      if (c.value == 0xC0060000u) {
        uint32_t big = 1000;  // the string index
        std::memcpy(&img[at + 4], &big, 4);
      }
    });
    GameRun r = RunGame(image, nullptr, "spoiled");
    EXPECT_EQ(r.code, 1) << c.name << "\n" << r.out;
    EXPECT_NE(r.out.find("chunk CODE: code " + std::string(s_table[c.code].name)), std::string::npos) << c.name << "\n" << r.out;
    EXPECT_NE(r.out.find(c.why), std::string::npos) << c.name << "\n" << r.out;
  }
}

// An archive written for another game lists its own codes where the linked module has the
// twin's: the names are compared at link, and a name the module lacks runs the archive's
// bytecode, or stops the start-up naming the entry, both names and the archive.
const char* kOwnEvents = R"(
.code tql_Object_obj_mine_Create_0 0
  push.s "own create ran"
  conv.s.v
  call.i show_debug_message 1
  popz.v
.code tql_Object_obj_mine_Step_0 0
  push.s "own step ran"
  conv.s.v
  call.i show_debug_message 1
  popz.v
  call.i game_end 0
  popz.v
)";

// Puts obj_mine's events at entries 0 and 1, where the linked table has the twin's Create and
// Step. A runner that went by position alone would call those.
std::vector<uint8_t> BuildOwn(bool withWords, kvbytecode::AsmProgram* program) {
  std::string error;
  EXPECT_TRUE(kvbytecode::Assemble(kOwnEvents, program, &error)) << error;
  if (!withWords)
    for (kvbytecode::AsmCode& c : program->codes) {
      // Keeps only the name, so the entry is still listed in the archive but has no instructions.
      kvbytecode::AsmCode bare;
      bare.name = c.name;
      c = bare;
    }
  ArchiveWriter w;
  Gen8Desc g;
  g.major = 1;
  g.windowWidth = 320;
  g.windowHeight = 240;
  g.roomOrder = {0};
  w.AddGen8(g);
  kvbytecode::AddBytecode(w, {&program->codes[0], &program->codes[1]}, program->strings);
  std::vector<ObjtDesc> objects(1);
  objects[0].name = "obj_mine";
  objects[0].events = {{kEventCreate, 0, 0}, {kEventStep, kStepNormal, 1}};
  AddObjt(w, objects);
  RoomDesc room;
  room.name = "rm_mine";
  room.width = 320;
  room.height = 240;
  room.speed = 200;
  room.instances = {{0, 0, 0, 0}};
  AddRoom(w, {room});
  w.AddStringsChunk();
  return w.Finish();
}

TEST(ShellBytecode, AnArchiveWithItsOwnCodeNamesRunsItsOwnBytecodeBesideTheLinkedModule) {
  s_twinSteps = 0;
  kvbytecode::AsmProgram program;
  GameRun r = RunGame(BuildOwn(true, &program), nullptr, "own");
  EXPECT_EQ(r.code, 0) << r.out;
  // The own Step ends the game itself, so exit code 0 does not show whose code ran; this count and
  // the two messages do.
  EXPECT_EQ(s_twinSteps, 0) << "the module's function at the same place ran";
  EXPECT_NE(r.out.find("own create ran"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("own step ran"), std::string::npos) << r.out;
}

TEST(ShellBytecode, NamesTheLinkedModuleLacksWithoutBytecodeStopTheStartUp) {
  s_twinSteps = 0;
  kvbytecode::AsmProgram program;
  GameRun r = RunGame(BuildOwn(false, &program), nullptr, "foreign");
  EXPECT_EQ(r.code, 1) << r.out;
  EXPECT_EQ(s_twinSteps, 0);
  // Entry 0 is the one named because both names differ from the module's and the first is
  // reported. Temp rebuilds the path that RunGame wrote.
  EXPECT_NE(r.out.find("chunk CODE: code entry 0 of archive " + Temp("foreign.win") +
                       " is tql_Object_obj_mine_Create_0, a name the linked game does not have (its entry 0 is "
                       "tql_Object_obj_twin_Create_0), and the entry carries no bytecode to run instead"),
            std::string::npos)
      << r.out;
}

}  // namespace
