// Game save and load over a running game: round trips of a large room and a kept persistent
// room, refusal of every truncation and of damaged bytes without touching the game, the
// request queue's rules, and file saves that fail whole.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdarg>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Camera/Camera_Class.h"
#include "Files/Code/Array.h"
#include "Files/Code/KvObject.h"
#include "Files/Code/RefString.h"
#include "Files/Run/Builtins/Run_Variables.h"
#include "Files/IO/IO_VirtualKeys.h"
#include "Files/IO/LoadSave.h"
#include "Files/Object/Builtins/Object_Builtins.h"
#include "Files/Path/Path_Main.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Run/Run_Command.h"
#include "Files/Run/Run_GameSave.h"
#include "Files/Run/Run_Load.h"
#include "Files/Variable/Variable_Names.h"
#include "Host/System/Host_Files.h"
#include "tests/Files/Run/ShellFixture.h"

using namespace shelltest;
namespace fs = std::filesystem;

namespace {
struct Capture : tagIConsole {
  std::string text;
  void Output(const char* format, ...) override {
    char buf[1024];
    va_list a;
    va_start(a, format);
    std::vsnprintf(buf, sizeof buf, format, a);
    va_end(a);
    text += buf;
  }
};

using Bytes = std::vector<uint8_t>;

class GameSave : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    g_ArchiveMajorVersion = 2;
    if (!Variable_NameTablesExist()) Variable_InitNameTables(0, 0);
    base_ = fs::temp_directory_path() / ("kv_save_" + std::to_string(getpid()) + "_" + std::to_string(std::random_device{}()));
    fs::create_directories(base_ / "save");
    fs::create_directories(base_ / "game");
    LoadSaveRoots roots{(base_ / "save").string() + "/", (base_ / "game").string() + "/"};
    LoadSave_OverrideRoots(&roots);
    saved_ = g_DebugConsole;
    g_DebugConsole = &console_;
    Instance_SetSpriteSource(Square16Sprite);
    Path_Init();
    g_Archive.header.gameId = 4242;
  }
  void TearDown() override {
    Game_ResetSaveState();
    Buffer_FreeAll();
    IO_VirtualKey_Reset();
    ShellTest::TearDown();
    Path_FreeAll();
    Instance_SetSpriteSource(nullptr);
    g_DebugConsole = saved_;
    LoadSave_OverrideRoots(nullptr);
    std::error_code ec;
    fs::remove_all(base_, ec);
    g_Archive.header.gameId = 0;
  }

  static void Set(CInstance* i, const char* name, const RValue& v) {
    RValue* slot = i->GetVarRefById(KvObject_FindOrAddName(name));
    FREE_RValue(slot);
    COPY_RValue(slot, &v);
  }
  static RValue Real(double d) {
    RValue v;
    RValue_InitUnset(&v);
    RValue_SetReal(&v, d);
    return v;
  }

  // Room 1 (persistent, three markers) is visited first and kept; room 0 runs with n movers
  // carrying variables of each kind, some with path records and some deactivated, on a
  // layer with every saved element kind; a virtual key is in use.
  void BuildWorld(int n) {
    for (int i = 0; i < 3; ++i) AddObject(i, "obj")->sprite = 0;
    Path_Add();
    std::vector<RoomInstanceDef> movers;
    for (int i = 0; i < n; ++i) movers.push_back(RoomInstanceDef{float(i % 40) * 8, float(i / 40) * 8, 0});
    AddRoom(0, 60, movers);
    AddRoom(1, 60, {RoomInstanceDef{10, 10, 2}, RoomInstanceDef{40, 10, 2}, RoomInstanceDef{70, 10, 2}})->persistent = true;
    Object_InheritEvents();
    Room_SetOrder({1, 0});
    driver.Start();
    Command_GotoRoom(0);
    driver.RunFrames(1);
    ASSERT_EQ(g_RunRoomIndex, 0);
    ASSERT_NE(Room_GetState(1), nullptr);
    int k = 0;
    for (CInstance* i = g_RunRoom->active.head; i; i = i->nextInRoom, ++k) {
      Set(i, "hp", Real(k * 1.5));
      if (k % 3 == 0) {
        RValue s;
        RValue_InitUnset(&s);
        RValue_SetString(&s, k % 2 ? "odd" : "even");
        Set(i, "name", s);
        FREE_RValue(&s);
      }
      if (k % 4 == 0) {
        RValue a;
        RValue_InitUnset(&a);
        RValue_InitArray(&a, Array_Create());
        Array_Resize(a.pArray, 3);
        a.pArray->m_Array[0] = Real(k);
        RValue_SetString(&a.pArray->m_Array[1], "item");
        RValue_InitArray(&a.pArray->m_Array[2], Array_Create());
        Set(i, "bag", a);
        FREE_RValue(&a);
      }
      RValue other;
      other.v64 = k % 5 == 0 ? int64_t(1) << 40 : k;
      other.flags = 0;
      other.kind = k % 5 == 0 ? VALUE_INT64 : k % 5 == 1 ? VALUE_INT32 : k % 5 == 2 ? VALUE_BOOL : VALUE_UNDEFINED;
      if (other.kind == VALUE_BOOL) other.val = 1;
      Set(i, "other", other);
      i->alarms[k % 12] = k;
      if (k % 7 == 0) {
        i->SetPathIndex(0);
        i->SetPathPosition(0.25f);
        i->PathState()->speed = 2;
      }
      i->SetDepth(float(k % 3));
    }
    k = 0;
    for (CInstance* i = g_RunRoom->active.head; i; i = i->nextInRoom, ++k)
      if (k % 10 == 9) i->Deactivate();
    g_RunRoom->ApplyActivationChanges();
    Run_ProcessDeferredChanges();   // the depth moves: a save happens between phases
    CLayer* l = Layer_New(g_RunRoom, 50, "ground");
    auto* bg = static_cast<CLayerBackgroundElement*>(Layer_TakeElement(kElementBackground));
    bg->data = new LayerBackgroundData();
    bg->data->imageIndex = 2.5f;
    Layer_AddElement(g_RunRoom, l, bg, false);
    auto* map = static_cast<CLayerTilemapElement*>(Layer_TakeElement(kElementTilemap));
    map->Resize(2, 2);
    map->tiles = {1, 2, 3, 4};
    Layer_AddElement(g_RunRoom, l, map, false);
    auto* sp = static_cast<CLayerSpriteElement*>(Layer_TakeElement(kElementSprite));
    sp->x = 10;
    Layer_AddElement(g_RunRoom, l, sp, false);
    auto* tile = static_cast<CLayerTileElement*>(Layer_TakeElement(kElementTile));
    tile->width = 8;
    Layer_AddElement(g_RunRoom, l, tile, false);
    g_RunRoom->tiles.push_back(RoomTile{});
    g_RunRoom->tiles.back().id = 7;
    VirtualKey* key = IO_VirtualKey_Get(5);
    key->inUse = true;
    key->left = 10;
    key->key = 65;
    g_RunGlobals.score = 1234;
    g_RunGlobals.captionScore = "Points: ";
  }

  static Bytes Save() {
    Bytes out;
    Game_WriteState(&out);
    return out;
  }
  // Queues the bytes through a buffer and applies them as the next frame body would.
  bool LoadBytes(const Bytes& bytes, int32_t* index = nullptr) {
    const int32_t b = Buffer_Create(int64_t(bytes.size()) + 1, BUFFER_FIXED, 1);
    IBuffer* buf = Buffer_Get(b);
    if (!bytes.empty()) buf->WriteBytes(bytes.data(), 1, int64_t(bytes.size()));
    buf->m_usedSize = int64_t(bytes.size());
    if (index) *index = b;
    if (!Game_LoadBuffer(b)) return false;
    const bool ok = Game_ProcessPendingLoad();
    if (!index) Buffer_Free(b);
    return ok;
  }
  static int Count(const InstanceList& l) {
    int n = 0;
    for (CInstance* i = l.head; i; i = i->nextInRoom) ++n;
    return n;
  }

  fs::path base_;
  Capture console_;
  tagIConsole* saved_ = nullptr;
};

size_t FirstDifference(const Bytes& a, const Bytes& b) {
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  return i;
}

int32_t S32At(const Bytes& b, size_t at) {
  int32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

TEST_F(GameSave, AThousandInstancesAndAKeptRoomRoundTripByteForByte) {
  BuildWorld(1000);
  const Bytes first = Save();
  ASSERT_GE(first.size(), 8u);
  EXPECT_EQ(S32At(first, 0), 852);
  EXPECT_EQ(S32At(first, 4), 4242);
  const int active = Count(g_RunRoom->active), inactive = Count(g_RunRoom->deactivated);
  EXPECT_EQ(active + inactive, 1000);
  EXPECT_EQ(inactive, 100);

  g_Archive.header.gameId = 1;     // the stored id replaces the running one
  g_RunGlobals.score = 0;
  ASSERT_TRUE(LoadBytes(first)) << console_.text;
  EXPECT_EQ(g_Archive.header.gameId, 4242u);
  EXPECT_EQ(g_RunGlobals.score, 1234);
  EXPECT_EQ(Count(g_RunRoom->active), active);
  EXPECT_EQ(Count(g_RunRoom->deactivated), inactive);
  const Bytes second = Save();
  ASSERT_EQ(second.size(), first.size());
  EXPECT_EQ(FirstDifference(first, second), first.size());

  // The loaded game runs: the running room's instances are in the id table, the kept
  // room's are not until it is visited, and its markers come back when it is.
  CInstance* mover = g_RunRoom->active.head;
  ASSERT_NE(mover, nullptr);
  EXPECT_EQ(Instance_FindById(mover->id), mover);
  const RValue* hp = mover->FindVarRef(KvObject_FindOrAddName("hp"));
  ASSERT_NE(hp, nullptr);
  EXPECT_EQ(hp->val, 0);
  CRoom* kept = Room_GetState(1);
  ASSERT_NE(kept, nullptr);
  ASSERT_EQ(Count(kept->active), 3);
  EXPECT_EQ(Instance_FindById(kept->active.head->id), nullptr);
  EXPECT_EQ(driver.RunFrames(2), 2);
  Command_GotoRoom(1);
  driver.RunFrames(1);
  EXPECT_EQ(g_RunRoomIndex, 1);
  EXPECT_EQ(Instance_Count(), 3u);
}

TEST_F(GameSave, EveryTruncationIsRefusedAndLeavesTheGameAsItWas) {
  BuildWorld(4);
  const Bytes whole = Save();
  for (size_t n = 0; n < whole.size(); ++n) {
    ASSERT_NE(Game_CheckState(whole.data(), n), "") << n;
    if (n % 16 != 0 && n > 64) continue;   // the queued path for a share of them
    const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
    console_.text.clear();
    int32_t index = -1;
    ASSERT_FALSE(LoadBytes(cut, &index)) << n;
    const std::string want = "WARNING: Game load failed, buffer " + std::to_string(index) + ": ";
    ASSERT_EQ(console_.text.rfind(want, 0), 0u) << n << ": " << console_.text;
    ASSERT_NE(console_.text.find(" at byte "), std::string::npos) << console_.text;
    Buffer_Free(index);
    if (n % 97 == 0) {
      ASSERT_TRUE(Save() == whole) << n;
    }
  }
  EXPECT_TRUE(Save() == whole);
  // A file cut short is refused at the call: nothing is queued.
  ASSERT_TRUE(LoadSave_WriteSaveFile("cut.sav", whole.data(), whole.size() / 2));
  console_.text.clear();
  EXPECT_FALSE(Game_Load("cut.sav"));
  EXPECT_EQ(console_.text.rfind("WARNING: Game load failed, cut.sav: ", 0), 0u) << console_.text;
  EXPECT_FALSE(Game_ProcessPendingLoad());
}

TEST_F(GameSave, DamagedBytesAreRefusedOrLoadAStateThatSavesAgain) {
  BuildWorld(4);
  const Bytes whole = Save();
  // Every byte but those of the last 125 virtual-key slots (the same record over and over).
  const size_t end = whole.size() - 125 * 44;
  int refused = 0, loaded = 0;
  // One byte in each eight, at a moving offset, so every byte place of the fields is hit.
  for (size_t k = 0; 8 * k + 7 < end; ++k) {
    const size_t at = 8 * k + k % 8;
    Bytes bad = whole;
    bad[at] ^= k % 2 ? 0x80 : 0x01;
    const bool sample = k % 7 == 0;
    const Bytes before = sample ? Save() : Bytes{};
    console_.text.clear();
    if (LoadBytes(bad)) {
      ++loaded;
      Bytes again;
      Game_WriteState(&again);   // a loaded state saves again
    } else {
      ++refused;
      ASSERT_EQ(console_.text.rfind("WARNING: Game load failed, buffer ", 0), 0u) << at;
      if (sample) {
        ASSERT_TRUE(Save() == before) << at;   // refused: nothing changed
      }
    }
  }
  EXPECT_GT(refused, 30);
  EXPECT_GT(loaded, 30);
  // Random damage of several bytes at once.
  std::mt19937 rng(27);
  for (int round = 0; round < 100; ++round) {
    Bytes bad = whole;
    for (int k = 0; k < 4; ++k) bad[rng() % end] = static_cast<uint8_t>(rng());
    if (LoadBytes(bad)) {
      Bytes again;
      Game_WriteState(&again);
    }
  }
  ASSERT_TRUE(LoadBytes(whole)) << console_.text;
  EXPECT_TRUE(Save() == whole);
}

TEST_F(GameSave, ForeignStreamsAreRefusedWithTheirReason) {
  BuildWorld(2);
  const Bytes whole = Save();
  struct Case { size_t at; int32_t value; const char* reason; };
  // Byte 8 holds the current room, 12 the room-change code.
  for (Case c : {Case{0, 851, "version 851 is not 852 at byte 0"}, Case{8, 5, "the current room 5 is not a stored room"},
                 Case{12, 77, "room-change code 77 names no room at byte 12"}}) {
    Bytes bad = whole;
    std::memcpy(bad.data() + c.at, &c.value, 4);
    EXPECT_NE(Game_CheckState(bad.data(), bad.size()).find(c.reason), std::string::npos)
        << Game_CheckState(bad.data(), bad.size());
  }
  Variable_Global_Register("added_after_the_save");
  EXPECT_EQ(Game_CheckState(whole.data(), whole.size()).rfind("Save game format has changed at byte ", 0), 0u);
}

uint32_t Bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

// Where an instance's record starts: the only place its id, object index (8 bytes on) and
// position (52 and 56 bytes on) stand so. The id alone may recur: variable ids share its range,
// and which a name gets depends on what the process registered before.
size_t RecordOf(const Bytes& b, const CInstance* inst) {
  size_t found = std::string::npos;
  for (size_t at = 0; at + 60 <= b.size(); ++at)
    if (S32At(b, at) == inst->id && S32At(b, at + 8) == inst->objectIndex && uint32_t(S32At(b, at + 52)) == Bits(inst->x) &&
        uint32_t(S32At(b, at + 56)) == Bits(inst->y)) {
      if (found != std::string::npos) return std::string::npos;
      found = at;
    }
  return found;
}

TEST_F(GameSave, DamagedInstanceFieldsAreRefusedNamingTheFieldAndItsByte) {
  BuildWorld(2);
  const Bytes whole = Save();
  CInstance* first = g_RunRoom->active.head;   // carries a path record
  ASSERT_NE(first, nullptr);
  ASSERT_NE(first->nextInRoom, nullptr);
  ASSERT_NE(first->PathStateIfAny(), nullptr);
  const size_t at = RecordOf(whole, first), second = RecordOf(whole, first->nextInRoom);
  ASSERT_NE(at, std::string::npos);
  ASSERT_NE(second, std::string::npos);
  const std::string last = std::to_string(Instance_LastId());
  const uint32_t nan = Bits(std::nanf("")), inf = Bits(INFINITY);
  // Offsets in the record: id 0, object 8, sprite 12, mask 44, x 52, y 56, box 104..116,
  // path record flag 172, path 176, timeline 212, layer 228, variable count 232, first id 236.
  struct Case { size_t at; uint32_t value; std::string reason; };
  const Case cases[] = {
      {at, 99999, "instance id 99999 is outside 100000.." + last + " at byte " + std::to_string(at)},
      {at, uint32_t(Instance_LastId() + 1),
       "instance id " + std::to_string(Instance_LastId() + 1) + " is outside 100000.." + last + " at byte " + std::to_string(at)},
      {at, uint32_t(first->nextInRoom->id),
       "instance id " + std::to_string(first->nextInRoom->id) + " appears twice at byte " + std::to_string(second)},
      {at + 8, 99, "object 99 does not exist at byte " + std::to_string(at + 8)},
      {at + 12, 99, "sprite 99 does not exist at byte " + std::to_string(at + 12)},
      {at + 44, 7, "mask 7 does not exist at byte " + std::to_string(at + 44)},
      {at + 52, nan, "x is not a number at byte " + std::to_string(at + 52)},
      {at + 56, inf, "y is not a number at byte " + std::to_string(at + 56)},
      {at + 104, nan, "bounding box is not a number at byte " + std::to_string(at + 104)},
      {at + 116, inf, "bounding box is not a number at byte " + std::to_string(at + 116)},
      {at + 172, 2, "path record flag 2 is not 0 or 1 at byte " + std::to_string(at + 172)},
      {at + 176, 99, "path 99 does not exist at byte " + std::to_string(at + 176)},
      {at + 212, 3, "timeline 3 does not exist at byte " + std::to_string(at + 212)},
      {at + 232, uint32_t(-1), "variable count -1 is negative at byte " + std::to_string(at + 232)},
      {at + 232, 1u << 28, "variable count 268435456 is larger than the rest of the stream at byte " + std::to_string(at + 232)},
      {at + 236, 1u << 30, "variable id 1073741824 is unknown at byte " + std::to_string(at + 236)},
  };
  for (const Case& c : cases) {
    Bytes bad = whole;
    std::memcpy(bad.data() + c.at, &c.value, 4);
    EXPECT_EQ(Game_CheckState(bad.data(), bad.size()), c.reason) << c.at - at;
  }
  EXPECT_EQ(Game_CheckState(whole.data(), whole.size()), "");
}

// The last stored room holds instances without variables and the game has no virtual keys:
// the stream ends with the smallest records of each kind and still loads.
TEST_F(GameSave, SmallestInstanceRecordsAtTheEndOfTheStreamLoad) {
  IO_VirtualKey_SetCount(0);
  AddObject(0, "obj");
  std::vector<RoomInstanceDef> defs;
  for (int i = 0; i < 200; ++i) defs.push_back(RoomInstanceDef{float(i), 0, 0});
  AddRoom(0, 60, defs);
  Object_InheritEvents();
  Room_SetOrder({0});
  driver.Start();
  driver.RunFrames(1);
  ASSERT_EQ(Count(g_RunRoom->active), 200);
  ASSERT_EQ(g_RunRoom->active.head->m_members, nullptr);
  const Bytes whole = Save();
  EXPECT_EQ(Game_CheckState(whole.data(), whole.size()), "");
  // The last record, read field by field so near the end, names its faults the same way.
  CInstance* last = g_RunRoom->active.head;
  while (last->nextInRoom) last = last->nextInRoom;
  const size_t at = RecordOf(whole, last);
  ASSERT_NE(at, std::string::npos);
  for (auto [field, reason] : {std::pair{size_t(12), "sprite 5 does not exist"}, {size_t(56), "y is not a number"},
                               {size_t(172), "path record flag 5 is not 0 or 1"}}) {
    Bytes bad = whole;
    const uint32_t value = field == 56 ? Bits(NAN) : 5;
    std::memcpy(bad.data() + at + field, &value, 4);
    EXPECT_EQ(Game_CheckState(bad.data(), bad.size()), reason + std::string(" at byte ") + std::to_string(at + field));
  }
  ASSERT_TRUE(LoadBytes(whole)) << console_.text;
  EXPECT_EQ(Count(g_RunRoom->active), 200);
  EXPECT_TRUE(Save() == whole);
}

TEST_F(GameSave, RequestsQueueOnceAndBuffersAreLookedUpWhenApplied) {
  BuildWorld(2);
  ASSERT_TRUE(Game_Save("slot.sav"));
  const Bytes file = Save();
  g_RunGlobals.score = 5;
  ASSERT_TRUE(Game_Load("slot.sav"));
  console_.text.clear();
  EXPECT_FALSE(Game_Load("slot.sav"));
  EXPECT_EQ(console_.text, "WARNING: Load game being ignored due to load game already queued\n");
  const int32_t b = Buffer_Create(16, BUFFER_GROW, 1);
  EXPECT_FALSE(Game_LoadBuffer(b));   // a file load is queued
  EXPECT_TRUE(Game_ProcessPendingLoad());
  EXPECT_EQ(g_RunGlobals.score, 1234);
  EXPECT_FALSE(Game_ProcessPendingLoad());   // idle again

  console_.text.clear();
  EXPECT_FALSE(Game_Load("missing.sav"));
  EXPECT_EQ(console_.text, "WARNING: Game load failed,  not found\n");

  // A buffer deleted before the next frame body: the load says so and changes nothing.
  ASSERT_TRUE(Game_SaveBuffer(b));
  g_RunGlobals.score = 9;
  ASSERT_TRUE(Game_LoadBuffer(b));
  Buffer_Free(b);
  console_.text.clear();
  EXPECT_FALSE(Game_ProcessPendingLoad());
  EXPECT_EQ(console_.text, "WARNING: No buffer available for " + std::to_string(b) + "\n");
  EXPECT_EQ(g_RunGlobals.score, 9);
  // A buffer whose position is at its end is read from its start; the position ends after
  // the stream.
  const int32_t c = Buffer_Create(16, BUFFER_GROW, 1);
  ASSERT_TRUE(Game_SaveBuffer(c));
  const int64_t end = Buffer_Get(c)->m_position;
  ASSERT_TRUE(Game_LoadBuffer(c));
  ASSERT_TRUE(Game_LoadBuffer(c));   // a second buffer request replaces the first
  EXPECT_TRUE(Game_ProcessPendingLoad());
  EXPECT_EQ(Buffer_Get(c)->m_position, end);
  EXPECT_EQ(g_RunGlobals.score, 9);
  EXPECT_FALSE(Game_SaveBuffer(999));
  (void)file;
}

// The old instances' Clean Up runs while the load commits; one that scribbles over the buffer
// being loaded and deletes it changes nothing of what loads.
int32_t s_spoiledBuffer = -1;
int s_cleanUps = 0;
void SpoilBuffer(CInstance*, CInstance*) {
  ++s_cleanUps;
  if (IBuffer* b = Buffer_Get(s_spoiledBuffer)) {
    std::memset(b->m_data, 0xA5, static_cast<size_t>(b->m_size));
    Buffer_Free(s_spoiledBuffer);
  }
}

TEST_F(GameSave, ACleanUpThatSpoilsTheBufferLeavesTheLoadWhole) {
  auto performEvent = g_InstanceCommands.performEvent;   // the shell's link installs it
  g_InstanceCommands.performEvent = Instance_PerformEvent;
  BuildWorld(40);
  const Bytes before = Save();
  On(Object_FindByIndex(0), kEventCleanUp, 0, SpoilBuffer);
  Object_InheritEvents();
  s_cleanUps = 0;
  s_spoiledBuffer = Buffer_Create(int64_t(before.size()) + 1, BUFFER_FIXED, 1);
  IBuffer* buf = Buffer_Get(s_spoiledBuffer);
  buf->WriteBytes(before.data(), 1, int64_t(before.size()));
  buf->m_usedSize = int64_t(before.size());
  ASSERT_TRUE(Game_LoadBuffer(s_spoiledBuffer));
  EXPECT_TRUE(Game_ProcessPendingLoad());
  EXPECT_GT(s_cleanUps, 1);
  EXPECT_EQ(Buffer_Get(s_spoiledBuffer), nullptr);
  const Bytes after = Save();
  EXPECT_EQ(FirstDifference(after, before), before.size());
  EXPECT_EQ(after.size(), before.size());
  g_InstanceCommands.performEvent = performEvent;
}

TEST_F(GameSave, AFailedSaveWarnsAnswersFalseAndKeepsTheEarlierFile) {
  BuildWorld(2);
  ASSERT_TRUE(Game_Save("slot.sav"));
  const fs::path file = base_ / "save" / "slot.sav";
  const auto size = fs::file_size(file);
  std::vector<char> before(size);
  {
    FILE* f = std::fopen(file.c_str(), "rb");
    ASSERT_EQ(std::fread(before.data(), 1, size, f), size);
    std::fclose(f);
  }
  g_RunGlobals.score = 77;   // a different stream
  auto unchanged = [&] {
    std::vector<char> now(fs::file_size(file));
    FILE* f = std::fopen(file.c_str(), "rb");
    const size_t got = std::fread(now.data(), 1, now.size(), f);
    std::fclose(f);
    return got == now.size() && now == before;
  };
  for (int64_t at : {0, 100, 4000}) {
    console_.text.clear();
    Host_SetWriteFault(at);
    EXPECT_FALSE(Game_Save("slot.sav")) << at;
    Host_SetWriteFault(-1);
    EXPECT_EQ(console_.text.rfind("WARNING: Game save failed, " + file.string() + ": ", 0), 0u) << console_.text;
    EXPECT_TRUE(unchanged()) << at;
  }
  if (geteuid() != 0) {   // permissions do not bind the superuser
    fs::permissions(base_ / "save", fs::perms::owner_read | fs::perms::owner_exec);
    console_.text.clear();
    EXPECT_FALSE(Game_Save("slot.sav"));
    fs::permissions(base_ / "save", fs::perms::owner_all);
    EXPECT_NE(console_.text.find("WARNING: Game save failed"), std::string::npos);
    EXPECT_TRUE(unchanged());
  }
  // A folder name that is a file cannot take the save either.
  console_.text.clear();
  EXPECT_FALSE(Game_Save("slot.sav/inner.sav"));
  EXPECT_NE(console_.text.find("WARNING: Game save failed"), std::string::npos);
  EXPECT_TRUE(unchanged());
}
}  // namespace
