// Compiled game code using data structures and buffers: a map holding a list goes into a
// buffer as ds text, is saved asynchronously and comes back through the request walk.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "Files/Buffer/Buffer_Async.h"
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Code/RefString.h"
#include "Files/IO/LoadSaveFOpen.h"
#include "Files/Run/Run_Load.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Support/Support_Paths.h"
#include "tests/support/TestGame.h"

namespace {

// Fire is handed over as a plain function, so it reports through these variables. The -1 tells a
// status that never arrived from a real one.
int s_events = 0;
double s_status = -1;

void Fire(int kind) {
  if (kind != kAsyncEventSaveLoad) return;
  ++s_events;
  RValue key;
  RValue_InitString(&key, "status");
  // The load map is read during the event itself, and the key is looked up by its text.
  if (SDsMapEntry* e = DsMap_Get(g_AsyncLoadMap)->Find(&key)) s_status = RValue_ToReal(&e->value);
  RValue_FreeAny(&key);
}

TEST(CodeDsProbe, MapListAndAsyncSaveRoundTrip) {
  ASSERT_EQ(TestGame_Start(), 0);
  // The random number keeps test runs from sharing a directory.
  auto dir = std::filesystem::temp_directory_path() / ("kv_probe_" + std::to_string(std::random_device{}()));
  setenv("XDG_DATA_HOME", dir.c_str(), 1);
  g_Archive.header.gameName = "probe";
  // Has to follow the two settings above, so that the paths are worked out again from the new data
  // directory and game name.
  ResetShellPaths();

  RValue name, result;
  RValue_InitString(&name, "probe.txt");
  RValue_InitUnset(&result);
  RValue* args[] = {&name};
  tql_Script_ds_probe(nullptr, nullptr, &result, 1, args);
  EXPECT_GE(RValue_ToReal(&result), 0);
  // The script only started the save; the walk over the requests delivers its one event.
  AsyncRequests_Walk(Fire);
  EXPECT_EQ(s_events, 1);
  EXPECT_EQ(s_status, 1);

  std::ifstream in(dir / "probe" / "default" / "probe.txt", std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  ASSERT_FALSE(text.empty());
  CDS_Map copy;
  ASSERT_TRUE(copy.Read(text.c_str()));
  RValue key;
  RValue_InitString(&key, "list");
  SDsMapEntry* e = copy.Find(&key);
  ASSERT_NE(e, nullptr);
  // The map entry holds a list id and not the list, so this lookup must come before DS_FreeAll.
  CDS_List* list = g_DsLists.Get(RValue_ToInt32(&e->value));
  ASSERT_NE(list, nullptr);
  EXPECT_STREQ(RValue_GetCString(list->GetItem(1)), "two");

  RValue_FreeAny(&key);
  RValue_FreeAny(&name);
  RValue_FreeAny(&result);
  DS_FreeAll();
  Buffer_FreeAll();
  ResetShellPaths();
  g_Archive.header.gameName.clear();
  std::filesystem::remove_all(dir);
  TestGame_Stop();
}

}  // namespace
