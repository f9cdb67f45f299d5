// Collision queries, contact moves and bounces, counting and finding, snapping, room steps, unzip.
#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <random>

#include "Files/Base/Error.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Object/CollisionTree.h"
#include "Files/Run/Builtins/Run_Builtins.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "Files/Run/Run_Command.h"
#include "tests/Files/Run/CommandFixture.h"

using namespace shelltest;

TEST_F(CommandTest, PlaceFreeIgnoresNonSolidsPlaceEmptyDoesNot) {
  CInstance* p = Start({RoomInstanceDef{0, 0, 0}, RoomInstanceDef{40, 0, 2}, RoomInstanceDef{80, 0, 1}});
  EXPECT_TRUE(Command_PlaceFree(p, 40, 0));
  EXPECT_FALSE(Command_PlaceEmpty(p, 40, 0, kTargetAll));
  EXPECT_FALSE(Command_PlaceFree(p, 80, 0));
  EXPECT_TRUE(Command_PlaceFree(p, 64, 0));   // touching
  EXPECT_TRUE(Command_PlaceEmpty(p, 200, 0, kTargetAll));
  EXPECT_TRUE(Command_PlaceEmpty(p, 40, 0, 1));
  EXPECT_FALSE(Command_PlaceEmpty(p, 40, 0, Instance_FindFirstOfObject(2)->id));
  EXPECT_EQ(p->x, 0);   // put back
  EXPECT_EQ(p->y, 0);
}

TEST_F(CommandTest, InstancePlaceFindsOthersNeverSelfAndPutsSelfBack) {
  CInstance* p = Start({RoomInstanceDef{0, 0, 0}, RoomInstanceDef{10, 0, 0}, RoomInstanceDef{100, 0, 1}});
  CInstance* twin = Instance_FindById(p->id + 1);
  EXPECT_EQ(Command_InstancePlace(p, 0, 0, 0), twin);
  EXPECT_EQ(Command_InstancePlace(p, -30, 0, 0), nullptr);   // self would still meet itself
  EXPECT_EQ(Command_InstancePlace(p, 95, 0, 1), Instance_FindFirstOfObject(1));
  EXPECT_TRUE(Command_PlaceMeeting(p, 95, 0, kTargetAll));
  InstanceHits hits;
  EXPECT_EQ(Command_InstancePlace(p, 5, 0, kTargetAll, &hits), nullptr);
  EXPECT_EQ(hits.size(), 1u);
  EXPECT_EQ(p->x, 0);
  EXPECT_EQ(p->GetBBox().left, 0);
  // The probe leaves self's tree entry and queues as they were: nothing to refresh.
  EXPECT_FALSE(CollisionTree_IsPending(p));
  p->SetPosition(3, 0);
  Command_InstancePlace(p, 50, 0, kTargetAll);
  EXPECT_FALSE(CollisionTree_IsPending(p));   // the real move was taken by the query's flush
  p->SetPosition(0, 0);
  // A struct as self raises.
  KvObjectBase notInstance;
  EXPECT_EQ(Command_InstancePlace(&notInstance, 0, 0, kTargetAll), nullptr);
  EXPECT_TRUE(g_Error.occurred);
}

// instance_place through the tree against asking each instance by its id (the walk without the
// tree), among unflushed moves and destructions: the same hits, and the single answer is the
// first of the list.
TEST_F(CommandTest, InstancePlaceAgreesWithTestingEachInstanceByItself) {
  std::mt19937 rng(2026);
  std::uniform_real_distribution<float> pos(0, 300);
  std::vector<RoomInstanceDef> defs;
  for (int i = 0; i < 150; ++i) defs.push_back(RoomInstanceDef{pos(rng), pos(rng), i % 3});
  Start(defs);
  std::vector<CInstance*> all;
  for (CInstance* i = g_RunRoom->active.head; i; i = i->nextInRoom) all.push_back(i);
  int hitProbes = 0;
  for (int step = 0; step < 400; ++step) {
    if (step % 4 == 0) {   // left for the next query's flush
      all[rng() % all.size()]->SetPosition(pos(rng), pos(rng));
      if (step % 40 == 0) Command_Destroy(all[120 + rng() % 30]);
      continue;
    }
    CInstance* self = all[rng() % 120];
    const float x = pos(rng), y = pos(rng);
    const int target = step % 3 == 0 ? kTargetAll : static_cast<int>(rng() % 3);
    std::vector<CInstance*> want;
    for (CInstance* o : all)
      if (o != self && (target == kTargetAll || o->objectIndex == target) && Command_InstancePlace(self, x, y, o->id))
        want.push_back(o);
    InstanceHits list;
    EXPECT_EQ(Command_InstancePlace(self, x, y, target, &list), nullptr);
    CInstance* hit = Command_InstancePlace(self, x, y, target);
    EXPECT_EQ(hit, list.empty() ? nullptr : list.front()) << step;
    std::sort(list.begin(), list.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(list, want) << step;
    hitProbes += !want.empty();
  }
  EXPECT_GT(hitProbes, 50);
}

TEST_F(CommandTest, MoveContactStepsUntilBlockedWithinItsLimit) {
  CInstance* p = Start({RoomInstanceDef{0, 0, 0}, RoomInstanceDef{50, 0, 1}});
  Command_MoveContact(p, 0, 2.5f, false);
  EXPECT_FLOAT_EQ(p->x, 2);
  Command_MoveContact(p, 0, -1, false);
  EXPECT_FLOAT_EQ(p->x, 34);   // touching the wall at 50
  Command_MoveContact(p, 90, -1, false);   // nothing above: 1000 steps up
  EXPECT_NEAR(p->y, -1000, 1e-2);
  Command_MoveOutside(p, 0, 10, false);    // already free: stays
  EXPECT_FLOAT_EQ(p->x, 34);
  p->SetPosition(45, 0);
  Command_MoveOutside(p, 180, -1, false);
  EXPECT_FLOAT_EQ(p->x, 34);
}

TEST_F(CommandTest, BouncesReverseTheBlockedComponents) {
  CInstance* p = Start({RoomInstanceDef{30, 0, 0}, RoomInstanceDef{48, 0, 1}});
  p->SetHSpeed(4);
  p->SetVSpeed(1);
  Command_MoveBounce(p, false, false);
  EXPECT_FLOAT_EQ(p->hspeed, -4);
  EXPECT_FLOAT_EQ(p->vspeed, 1);
  p->SetPosition(200, 200);
  p->SetSpeed(3);
  p->SetDirection(33);
  Command_MoveBounce(p, true, false);   // touches nothing
  EXPECT_FLOAT_EQ(p->direction, 33);
}

TEST_F(CommandTest, ShapeQueriesAndTheirTargets) {
  CInstance* p = Start({RoomInstanceDef{0, 0, 0}, RoomInstanceDef{40, 0, 2}, RoomInstanceDef{80, 0, 1}});
  CInstance* marker = Instance_FindFirstOfObject(2);
  EXPECT_EQ(Command_CollisionPoint(p, 5, 5, p->id, true, true), nullptr);   // not me, own id
  EXPECT_EQ(Command_CollisionPoint(p, 5, 5, p->id, true, false), p);
  EXPECT_EQ(Command_CollisionPoint(p, 45, 5, kTargetAll, true, true), marker);
  EXPECT_EQ(Command_CollisionRectangle(p, 30, 0, 60, 4, kTargetAll, false, true), marker);
  EXPECT_EQ(Command_CollisionRectangle(p, 30, 0, 60, 4, 1, false, true), nullptr);
  EXPECT_EQ(Command_CollisionLine(p, 0, 8, 100, 8, 1, false, true), Instance_FindFirstOfObject(1));
  EXPECT_EQ(Command_CollisionEllipse(p, 36, -4, 60, 20, 2, false, true), marker);
  InstanceHits hits;
  EXPECT_EQ(Command_CollisionLine(p, 0, 8, 100, 8, kTargetAll, false, false, &hits), nullptr);
  EXPECT_EQ(hits.size(), 3u);
  EXPECT_EQ(Command_InstancePosition(85, 5, kTargetAll), Instance_FindFirstOfObject(1));
  EXPECT_FALSE(Command_PositionMeeting(70, 5, kTargetAll));
  EXPECT_EQ(Command_CollisionPoint(p, 5, 5, 77, true, false), nullptr);   // no such object
}

// `solid` back to 0 takes an instance whose object nothing looks for out of the collision
// tree: left in, its entry stays where it was when it moves, and a query that names its
// object (and so keeps that object's instances in the tree from then on) takes the stale entry.
TEST_F(CommandTest, SolidBackToZeroLeavesTheTreeSoAQueryFindsTheInstanceWhereItMoved) {
  Variable_BuiltIn_Clear();
  Runner_RegisterBuiltinVariables();
  CInstance* p = Start({RoomInstanceDef{0, 0, 0}, RoomInstanceDef{40, 0, 2}});
  CInstance* marker = Instance_FindFirstOfObject(2);
  auto setSolid = [&](double on) {
    RValue v;
    RValue_InitUnset(&v);
    RValue_SetReal(&v, on);
    EXPECT_TRUE(Variable_BuiltIn_Set(marker, Variable_BuiltIn_Find("solid"), kArrayIndexWhole, &v));
  };
  setSolid(1);
  CollisionTree_Flush();
  EXPECT_TRUE(marker->flags & kInstInCollisionTree);
  setSolid(0);
  EXPECT_FALSE(marker->flags & kInstSolid);
  EXPECT_FALSE(marker->flags & kInstInCollisionTree);
  marker->SetPosition(200, 200);
  EXPECT_EQ(Command_CollisionRectangle(p, 200, 200, 210, 210, 2, false, true), marker);
  EXPECT_EQ(Command_CollisionRectangle(p, 40, 0, 50, 10, 2, false, true), nullptr);
  // Once a query names the object, its instances stay in the tree whatever `solid` says.
  setSolid(1);
  setSolid(0);
  CollisionTree_Flush();
  EXPECT_TRUE(marker->flags & kInstInCollisionTree);
  marker->SetPosition(300, 300);
  EXPECT_EQ(Command_CollisionRectangle(p, 300, 300, 310, 310, 2, false, true), marker);
  Variable_BuiltIn_Clear();
}

TEST_F(CommandTest, LineBoxTestEdges) {
  // Box 10..20: a line starting at r + 1 misses, one ending on the left edge passes.
  EXPECT_FALSE(CollisionTree_LineHitsBox(21, 15, 10, 0, 10, 10, 20, 20));
  EXPECT_TRUE(CollisionTree_LineHitsBox(0, 15, 10, 0, 10, 10, 20, 20));
  EXPECT_FALSE(CollisionTree_LineHitsBox(0, 0, 5, 0, 10, 10, 20, 20));
  EXPECT_TRUE(CollisionTree_LineHitsBox(0, 0, 30, 30, 10, 10, 20, 20));
  EXPECT_FALSE(CollisionTree_LineHitsBox(0, 30, 30, 0, 10, 10, 20, 20));
}

TEST_F(CommandTest, AFewInstancesOfADeepTreeAreTestedDirectly) {
  std::vector<RoomInstanceDef> defs;
  for (int i = 0; i < 300; ++i) defs.push_back(RoomInstanceDef{float(i % 20) * 20, float(i / 20) * 20, 1});
  defs.push_back(RoomInstanceDef{1000, 0, 2});
  defs.push_back(RoomInstanceDef{1040, 0, 2});
  defs.push_back(RoomInstanceDef{1000, 100, 0});
  CInstance* p = Start(defs);
  CollisionTree_Flush();
  ASSERT_GE(CollisionTree_Get()->Root()->level, 3);
  EXPECT_EQ(Command_InstancePlace(p, 1004, 0, 2), Instance_FindFirstOfObject(2));
  EXPECT_FALSE(Object_FindByIndex(2)->flags & kObjectCollisionB);
  EXPECT_FALSE(Instance_FindFirstOfObject(2)->flags & kInstInCollisionTree);
  // An object with more instances than that joins the tree on its first query.
  EXPECT_NE(Command_InstancePlace(p, 4, 4, 1), nullptr);
  EXPECT_TRUE(Object_FindByIndex(1)->flags & kObjectSolid);
}

TEST_F(CommandTest, CountsNearestSnapAndRoomSteps) {
  CInstance* p = Start({RoomInstanceDef{24, 40, 0}, RoomInstanceDef{10, 0, 2}, RoomInstanceDef{-10, 0, 2}});
  EXPECT_EQ(Instance_Number(kTargetAll), 3);
  EXPECT_EQ(Instance_Number(2), 2);
  EXPECT_EQ(Instance_Number(p->id), 1);
  EXPECT_EQ(Instance_Number(55), 0);
  // Changed into an object during the phase: counted for the new object only.
  p->QueueObjectChange(2);
  EXPECT_EQ(Instance_Number(2), 3);
  EXPECT_EQ(Instance_Number(0), 0);
  Run_ProcessDeferredChanges();
  // Two at the same distance: the earlier one wins.
  EXPECT_EQ(Command_InstanceNearest(0, 0, 2), Instance_FindById(p->id + 1));
  EXPECT_EQ(Command_InstanceFurthest(0, 0, 2), p);
  EXPECT_EQ(Command_InstanceNearest(0, 0, p->id), nullptr);
  Command_MoveSnap(p, 16, 0);
  EXPECT_FLOAT_EQ(p->x, 32);
  EXPECT_FLOAT_EQ(p->y, 40);
  p->SetPosition(40, 24);
  Command_MoveSnap(p, 16, 16);
  EXPECT_FLOAT_EQ(p->x, 32);
  EXPECT_FLOAT_EQ(p->y, 32);
  Command_MoveTowardsPoint(p, 32, 42, 5);
  EXPECT_FLOAT_EQ(p->vspeed, 5);
  // The only room is the last: stepping on raises and ends; later changes are refused.
  Command_GotoNextRoom();
  EXPECT_TRUE(g_Error.occurred);
  EXPECT_EQ(g_RoomChange, kRoomChangeEndAfterError);
  Command_GotoRoom(0);
  EXPECT_EQ(g_RoomChange, kRoomChangeEndAfterError);
  g_RoomChange = kRoomChangeNone;
}

namespace {
std::vector<std::string> s_written;
bool RecordWrite(const std::string& name, const void*, size_t) {
  s_written.push_back(name);
  return true;
}
}  // namespace

TEST(UnzipTest, EntriesThatWouldLeaveTheFolderAreNotWritten) {
  const std::string zipPath = testing::TempDir() + "unzip_test.zip";
  std::remove(zipPath.c_str());
  int err = 0;
  zip_t* z = zip_open(zipPath.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  ASSERT_NE(z, nullptr);
  static const char kText[] = "hello";
  for (const char* name : {"../a", "/b", "c/../../d", "./e", "ok/f.txt", "g//h", "empty"}) {
    const size_t size = std::string(name) == "empty" ? 0 : sizeof kText;
    zip_source_t* src = zip_source_buffer(z, kText, size, 0);
    ASSERT_GE(zip_file_add(z, name, src, ZIP_FL_OVERWRITE), 0) << name;
  }
  ASSERT_EQ(zip_close(z), 0);
  BufferFileServices saved = g_BufferFiles;
  g_BufferFiles.writeSaveFile = RecordWrite;
  s_written.clear();
  std::vector<std::string> names;
  testing::internal::CaptureStdout();
  EXPECT_EQ(UnzipFile(zipPath.c_str(), "out", &names), 7);
  testing::internal::GetCapturedStdout();
  g_BufferFiles = saved;
  EXPECT_EQ(s_written, std::vector<std::string>{"out/ok/f.txt"});   // the empty entry writes nothing
  EXPECT_EQ(names.size(), 7u);                                      // every name fills its slot
  EXPECT_EQ(names.back(), "out/empty");
  EXPECT_EQ(UnzipFile((zipPath + ".missing").c_str(), "out"), 0);
  std::remove(zipPath.c_str());
}

// An entry whose stated size its packed bytes could never hold is refused before anything is
// read for it, however large the size it claims.
TEST(UnzipTest, AnEntryClaimingMoreThanItsDataCanHoldIsNotRead) {
  const std::string zipPath = testing::TempDir() + "unzip_bomb.zip";
  struct Case { const char* what; uint32_t claimed; const char* line; };
  const Case cases[] = {{"as packed", 0, nullptr},
                        {"under the ceiling", 200u << 20, "claims more than its packed bytes can hold"},
                        {"past the ceiling", 0xFFFFFFF0u, "is larger than 256 MiB"}};
  static std::vector<uint8_t> zeros(1 << 20, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::remove(zipPath.c_str());
    int err = 0;
    zip_t* z = zip_open(zipPath.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_NE(z, nullptr);
    zip_source_t* src = zip_source_buffer(z, zeros.data(), zeros.size(), 0);
    const zip_int64_t at = zip_file_add(z, "zeros.bin", src, ZIP_FL_OVERWRITE);
    ASSERT_GE(at, 0);
    ASSERT_EQ(zip_set_file_compression(z, zip_uint64_t(at), ZIP_CM_DEFLATE, 9), 0);
    ASSERT_EQ(zip_close(z), 0);
    if (c.claimed) {
      // The size in the local header (offset 22) and in the central directory (offset 24).
      std::FILE* f = std::fopen(zipPath.c_str(), "r+b");
      ASSERT_NE(f, nullptr);
      std::vector<uint8_t> bytes(1 << 16);
      bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f));
      int patched = 0;
      for (size_t i = 0; i + 30 < bytes.size(); ++i) {
        const bool local = std::memcmp(&bytes[i], "PK\x03\x04", 4) == 0, central = std::memcmp(&bytes[i], "PK\x01\x02", 4) == 0;
        if (!local && !central) continue;
        std::fseek(f, long(i + (local ? 22 : 24)), SEEK_SET);
        std::fwrite(&c.claimed, 4, 1, f);
        ++patched;
      }
      std::fclose(f);
      ASSERT_EQ(patched, 2);
    }
    BufferFileServices saved = g_BufferFiles;
    g_BufferFiles.writeSaveFile = RecordWrite;
    s_written.clear();
    testing::internal::CaptureStdout();
    EXPECT_EQ(UnzipFile(zipPath.c_str(), "out"), 1);
    const std::string out = testing::internal::GetCapturedStdout();
    g_BufferFiles = saved;
    EXPECT_EQ(s_written.size(), c.line ? 0u : 1u);
    if (c.line) {
      EXPECT_NE(out.find(c.line), std::string::npos) << out;
    }
  }
  std::remove(zipPath.c_str());
}

TEST(PrintToStdoutTest, FormatsStraightToStandardOutputAndCountsCharacters) {
  testing::internal::CaptureStdout();
  const int counts[] = {PrintToStdout("%d-%s", 12, "ab"), PrintToStdout("%s", ""), PrintToStdout("%d%%\n", 100)};
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "12-ab100%\n");
  EXPECT_EQ(counts[0], 5);
  EXPECT_EQ(counts[1], 0);
  EXPECT_EQ(counts[2], 5);
}
