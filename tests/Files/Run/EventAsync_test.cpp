// Asynchronous results through the frame loop: buffer saves and loads, single and grouped,
// reach the save/load event with their map in async_load on the next frame.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "Files/Base/Error.h"
#include "Files/Buffer/Buffer_Async.h"
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Code/Function_Table.h"
#include "Files/Code/RefString.h"
#include "Files/IO/LoadSaveFOpen.h"
#include "Files/Run/Run_Load.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Support/Support_Paths.h"
#include "tests/Files/Run/ShellFixture.h"

using namespace shelltest;

namespace {

// What the last save/load event showed. The defaults let a test tell no event at all (-2) from an
// event whose map lacks the key (-99, from Field) and from a real status of 0 or 1.
struct Seen {
  int events = 0;
  double id = -2, status = -2;
  int32_t map = -1;
};
Seen s_seen;
std::vector<std::string> s_errors;

// Gives -99 when the map or the key is absent. The temporary key can be freed before the value is
// read because the entry belongs to the map.
double Field(int32_t map, const char* key) {
  CDS_Map* m = DsMap_Get(map);
  if (!m) return -99;
  RValue k;
  RValue_InitString(&k, key);
  SDsMapEntry* e = m->Find(&k);
  RValue_FreeAny(&k);
  return e ? RValue_ToReal(&e->value) : -99;
}

void OnSaveLoad(CInstance*, CInstance*) {
  ++s_seen.events;
  // The fields are read during the event because the map is destroyed with it; the index kept here
  // only identifies the map afterwards.
  s_seen.map = g_AsyncLoadMap;
  s_seen.id = Field(g_AsyncLoadMap, "id");
  s_seen.status = Field(g_AsyncLoadMap, "status");
}

// Takes over the arguments and frees them after the call, so a caller must not free them as well.
// A result that is not a number comes back as -12345.
double Call(const char* name, std::vector<RValue> args) {
  int index = -1;
  EXPECT_TRUE(Function_Find(name, &index)) << name;
  std::vector<RValue*> ptrs;
  for (auto& a : args) ptrs.push_back(&a);
  RValue result;
  RValue_InitUnset(&result);
  Function_CallBuiltin(nullptr, nullptr, &result, int(args.size()), index, ptrs.data());
  for (auto& a : args) RValue_FreeAny(&a);
  double d = RValue_IsNumberKind(result.kind) ? RValue_ToReal(&result) : -12345;
  RValue_FreeAny(&result);
  return d;
}
RValue N(double d) {
  RValue v;
  RValue_SetReal((RValue_InitUnset(&v), &v), d);
  return v;
}
RValue S(const char* s) {
  RValue v;
  RValue_InitString(&v, s);
  return v;
}

class AsyncEvents : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    // The static outlives each fixture object, so the builtins are registered once per process
    // while the rest of the set-up repeats for each test.
    static bool registered = false;
    if (!registered) {
      Buffer_RegisterBuiltins();
      registered = true;
    }
    ErrorHooks hooks;
    hooks.describeContext = [](const char* m) {
      s_errors.push_back(m);
      return std::string(m);
    };
    Error_SetHooks(hooks);
    Error_SetMainThread();
    g_Error = ErrorState{};
    // Has to follow the reset above, which replaces the whole error state.
    g_Error.dialogsOff = true;
    s_errors.clear();
    s_seen = Seen{};
    m_dir = std::filesystem::temp_directory_path() / ("kv_async_" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(m_dir);
    // The data directory and the game name are set before ResetShellPaths, so that saves land in
    // m_dir / "asyncgame" / the group's name.
    setenv("XDG_DATA_HOME", m_dir.c_str(), 1);
    g_Archive.header.gameName = "asyncgame";
    ResetShellPaths();
    CObject* o = AddObject(0, "obj_async");
    On(o, kEventOther, kAsyncEventSaveLoad, OnSaveLoad);
    AddRoom(0, 60, {RoomInstanceDef{0, 0, 0, 0}});
    StartGame();
  }
  void TearDown() override {
    // Requests go first, while the buffers they refer to still exist.
    AsyncRequests_FreeAll();
    Buffer_AsyncFreeAll();
    Buffer_FreeAll();
    DS_FreeAll();
    ResetShellPaths();
    g_Archive.header.gameName.clear();
    std::filesystem::remove_all(m_dir);
    g_Error = ErrorState{};
    ShellTest::TearDown();
  }
  double NewBuffer(const char* text) {
    // Starting at size 0 with alignment 1, the buffer grows to exactly the text's length, so
    // saving all of it writes no padding or terminator.
    double b = Call("buffer_create", {N(0), N(BUFFER_GROW), N(1)});
    Call("buffer_write", {N(b), N(BUFFER_TEXT), S(text)});
    return b;
  }
  std::string Read(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  bool Raised(const char* text) {
    // Searches everything raised since SetUp, so a message from earlier in the same test still
    // matches; each check needs a text of its own.
    for (auto& e : s_errors)
      if (e.find(text) != std::string::npos) return true;
    return false;
  }
  std::filesystem::path m_dir;
};

TEST_F(AsyncEvents, SaveFiresTheEventNextFrameWithTheFileInDefault) {
  double b = NewBuffer("0123456789");
  // Asks for 100 bytes from offset 4 of a 10-byte buffer; only the 6 that remain are written,
  // "456789".
  double id = Call("buffer_save_async", {N(b), S("slot.sav"), N(4), N(100)});
  EXPECT_GE(id, 0);
  EXPECT_EQ(s_seen.events, 0);
  driver.RunFrames(1);
  EXPECT_EQ(s_seen.events, 1);
  EXPECT_EQ(s_seen.id, id);
  EXPECT_EQ(s_seen.status, 1);
  EXPECT_EQ(g_AsyncLoadMap, -1);
  EXPECT_EQ(DsMap_Get(s_seen.map), nullptr);  // the map went with the event
  EXPECT_EQ(Read(m_dir / "asyncgame" / "default" / "slot.sav"), "456789");
  driver.RunFrames(1);
  EXPECT_EQ(s_seen.events, 1);
}

TEST_F(AsyncEvents, AGroupIsOneEventAndLoadsComeBack) {
  double b = NewBuffer("abc");
  Call("buffer_async_group_begin", {S("g1")});
  // Inside a group each save returns -1; the one id comes from buffer_async_group_end, and the
  // event reports that id.
  for (const char* name : {"a", "b", "c"}) EXPECT_EQ(Call("buffer_save_async", {N(b), S(name), N(0), N(-1)}), -1);
  double id = Call("buffer_async_group_end", {});
  EXPECT_GE(id, 0);
  driver.RunFrames(1);
  EXPECT_EQ(s_seen.events, 1);
  EXPECT_EQ(s_seen.id, id);
  for (const char* name : {"a", "b", "c"}) EXPECT_EQ(Read(m_dir / "asyncgame" / "g1" / name), "abc");
  // Loading into a buffer: it cannot be deleted while the load waits.
  double into = Call("buffer_create", {N(8), N(BUFFER_FIXED), N(1)});
  Call("buffer_async_group_begin", {S("g1")});
  // Size -1 takes the whole file, so the 3 bytes of "b" go to offsets 2 to 4 of the 8-byte buffer.
  Call("buffer_load_async", {N(into), S("b"), N(2), N(-1)});
  Call("buffer_async_group_end", {});
  Call("buffer_delete", {N(into)});
  EXPECT_TRUE(Raised("Cannot delete buffer, it's in use by 1 others"));
  ASSERT_NE(Buffer_Get(int32_t(into)), nullptr);
  driver.RunFrames(1);
  EXPECT_EQ(s_seen.events, 2);
  EXPECT_EQ(s_seen.status, 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(Buffer_Get(int32_t(into))->m_data) + 2, 3), "abc");
  Call("buffer_delete", {N(into)});
  EXPECT_EQ(Buffer_Get(int32_t(into)), nullptr);
}

TEST_F(AsyncEvents, GroupRulesAndAMissingFile) {
  double b = NewBuffer("x");
  Call("buffer_async_group_begin", {S("g")});
  Call("buffer_load_async", {N(b), S("nothing"), N(0), N(-1)});
  Call("buffer_save_async", {N(b), S("f"), N(0), N(-1)});
  EXPECT_TRUE(Raised("mixing async save and loads in the same group"));
  Call("buffer_async_group_begin", {S("h")});
  EXPECT_TRUE(Raised("only one buffer group at a time"));
  // The refused second begin left "g" open, so this end matches it and the load goes ahead.
  Call("buffer_async_group_end", {});
  driver.RunFrames(1);
  EXPECT_EQ(s_seen.status, 0);  // the file does not exist
  Call("buffer_async_group_begin", {S("a/b")});
  EXPECT_TRUE(Raised("Group name should not contain whitespace or slash characters."));
  // The rejected name opened no group, so this end has nothing to close.
  Call("buffer_async_group_end", {});
  EXPECT_TRUE(Raised("no matching buffer_group_begin"));
  EXPECT_EQ(Call("buffer_async_group_option", {S("showdialog"), N(1)}), 1);
  EXPECT_EQ(Call("buffer_async_group_option", {S("temprloc"), S("/etc")}), 0);
  EXPECT_EQ(Call("buffer_async_group_option", {S("nonsense"), N(1)}), 0);
}

TEST_F(AsyncEvents, QueuedMapsFireInOrderAndPendingRequestsGoAtShutdown) {
  DsMapPair pair{"k", 5, nullptr};
  int32_t m = DsMap_CreateFromPairs(1, &pair);
  AsyncEvent_QueueMap(m, kAsyncEventSaveLoad);
  int32_t below = DsMap_CreateFromPairs(1, &pair);
  AsyncEvent_QueueMap(below, 40);  // no event below 60, still cleaned up
  driver.RunFrames(1);
  // Two maps were queued but the handler ran once: the map queued under 40 never reached it, yet
  // both are destroyed.
  EXPECT_EQ(s_seen.events, 1);
  EXPECT_EQ(s_seen.map, m);
  EXPECT_EQ(DsMap_Get(m), nullptr);
  EXPECT_EQ(DsMap_Get(below), nullptr);
  EXPECT_EQ(AsyncRequests_Count(), 0);
  double b = NewBuffer("y");
  Call("buffer_save_async", {N(b), S("late"), N(0), N(-1)});
  // A request counts from the moment of the call. No frame runs before AsyncRequests_FreeAll, so
  // this one is dropped while still waiting.
  EXPECT_EQ(AsyncRequests_Count(), 1);
  AsyncRequests_FreeAll();
  EXPECT_EQ(AsyncRequests_Count(), 0);
}

}  // namespace
