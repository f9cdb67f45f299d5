// Fuzzes the archive loader. Each input either is a whole archive (first byte 0) or a list of
// patches (u16 offset, u32 value) applied to a full archive from the writer, so the mutations
// reach deep into well-formed chunks. Any crash or sanitizer report is a loader fault.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Files/Code/Code_Compiled.h"
#include "Files/Option/Option.h"
#include "Files/Run/Run_Chunks.h"
#include "Files/Run/Run_Load.h"
#include "Files/Run/Run_Main.h"
#include "Files/Script/Script_Main.h"
#include "tests/Files/Run/ShellArchive.h"
#include "tools/archive/ArchiveWriter.h"

using namespace kvarchive;

namespace {

int Find(const char* n) { return n[0] == 'x' ? -1 : 3; }
int Register(const char* n, int) { return n[0] == 'x' ? -1 : 7; }
int FindOrAdd(const char* n) { return 9; }
// Sized like the runner's tables, so a count taken from the archive unchecked shows up as
// a huge or negative allocation.
void Init(int globals, int instances, int maxLocals) {
  std::vector<void*> names(static_cast<size_t>(globals) + static_cast<size_t>(instances) + static_cast<size_t>(maxLocals));
  (void)names;
}
void MakeGlobal(int slots) {
  std::vector<uint8_t> object(static_cast<size_t>(slots) * 16);
  (void)object;
}
void Quiet(ArchiveConsole, const char*) {}
// The object, room and script tables start empty for every input, as on a game restart.
void ResetTables() {
  Run_FreeGame();
  Code_FreeAll();
  Script_Init();
}

std::vector<uint8_t> BaseArchive(uint8_t version) {
  ArchiveWriter w;
  Gen8Desc g;
  g.version = version;
  g.roomOrder = {0, 1, 2};
  w.AddGen8(g);
  OptnDesc o;
  o.constants = {{"@@SleepMargin", "3"}, {"VersionMajor", "1"}, {"@@DrawColour", "0xff"}};
  w.AddOptn(o);
  LangDesc l;
  l.entries = {"a", "b"};
  l.languages = {{"en", "GB", {"A", "B"}}, {"de", "DE", {"X", "Y"}}};
  w.AddLang(l);
  int code = w.AddChunk("CODE");
  ChunkBody& b = w.Body(code);
  b.U32(1);
  b.Ref(code, 8);
  b.Str("main");
  b.U32(64);
  for (int i = 0; i < 16; ++i) b.U32(0x41130000u + i);
  w.AddFunc({{"f", {{code, 16}, {code, 32}, {code, 24}}}, {"g", {{code, 48}}}});
  w.AddVari({{"v", {{code, 20}, {code, 12}}}, {"w", {{code, 40}}}, {"u", {}}}, 2, 2, 1);
  w.AddIndexList("GLOB", {0});
  w.AddIndexList("QDEN", {0});
  w.AddFeat({"one", "two"});
  w.AddRawChunk("TPAG", {1, 2, 3, 4});
  w.AddStringsChunk();
  return w.Finish();
}

// A game with objects (events, a parent), rooms of instances and a script table, so the
// patches reach the OBJT, ROOM and SCPT loaders.
std::vector<uint8_t> GameArchive() {
  using namespace shelltest;
  std::vector<ArchObject> objects = {{"obj_a", false, -1, {{0, 0, 0}, {3, 0, 1}, {7, 7, 2}}},
                                     {"obj_b", true, 0, {{8, 0, 3}}}};
  std::vector<ArchRoom> rooms = {{"room_one", 30, {{0, 0}, {1, 0}}, -1}, {"room_two", 60, {{1, 100010}}, -1}};
  return BuildArchive(2, 60.0f, objects, rooms, [](ArchiveWriter& w) {
    w.AddOptn({});
    AddScpt(w, {{"scr_one", 0}, {"", 0, true}, {"scr_two", 1}});
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<uint8_t> bases[4] = {BaseArchive(15), BaseArchive(14), GameArchive(), GameArchive()};
  if (size == 0) return 0;
  std::vector<uint8_t> img;
  if (data[0] == 0) {
    img.assign(data + 1, data + size);
  } else {
    img = bases[data[0] & 3];
    for (size_t i = 1; i + 6 <= size; i += 6) {
      uint16_t at;
      uint32_t v;
      std::memcpy(&at, data + i, 2);
      std::memcpy(&v, data + i + 2, 4);
      if (at + 4u <= img.size()) std::memcpy(&img[at], &v, 4);
      else if (v == 0xFFFFFFFFu && at < img.size()) img.resize(at);  // truncation
    }
  }
  ArchiveLinkServices s;
  s.functionFind = Find;
  s.variableGlobalRegister = Register;
  s.variableGlobalFindOrAdd = FindOrAdd;
  s.variableInitNameTables = Init;
  s.makeGlobalObject = MakeGlobal;
  s.log = Quiet;
  s.resetAssetTables = ResetTables;
  s.compiledCode = false;
  Archive_SetLinkServices(s);
  Run_RegisterChunkLoaders();
  Options_Reset();
  Archive_SetImage(std::move(img), "fuzz.win");
  uint8_t* p = g_Archive.image.data();
  uint32_t n = static_cast<uint32_t>(g_Archive.image.size());
  if (PreScanChunks(p, n).ok) ProcessChunks(p, n);
  ResetTables();
  UnloadGameData();
  return 0;
}
