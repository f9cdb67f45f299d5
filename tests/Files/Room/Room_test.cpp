// Rooms and objects from writer-made archives: every record field and list read back, the
// archives the loaders refuse with the place named, the room table and order, persistent
// rooms across room changes, and the room asset builtins.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Archive/Archive_ChunkLoader.h"
#include "Files/Code/Array.h"
#include "Files/Code/GC.h"
#include "Files/Code/GC_RootBatch.h"
#include "Files/Code/KvObject.h"
#include "Files/Code/Function_Table.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RefString.h"
#include "Files/Object/CollisionTree.h"
#include "Files/Object/Builtins/Object_Builtins.h"
#include "Files/Object/Object_Load.h"
#include "Files/Room/Builtins/Room_Builtins.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_Load.h"
#include "Files/Run/Run_Load.h"
#include "Files/Variable/Variable_Access.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "tests/Files/Run/ShellFixture.h"
#include "tools/archive/ArchiveWriter.h"

using namespace shelltest;
using namespace kvarchive;

namespace {

// Loads the OBJT and ROOM chunks of a writer-made image through their loaders; returns
// false with the refusal in *why when one refuses.
struct Loaded {
  bool ok = true;
  std::string why;
};
Loaded LoadAssets(uint8_t version, const std::vector<ObjtDesc>& objects, const std::vector<RoomDesc>& rooms,
                  const std::function<void(std::vector<uint8_t>&, ArchiveWriter&, int, int)>& damage = nullptr) {
  ArchiveWriter w;
  Gen8Desc g;
  g.version = version;
  w.AddGen8(g);
  int objt = AddObjt(w, objects);
  int room = AddRoom(w, rooms);
  std::vector<uint8_t> image = w.Finish();
  if (damage) damage(image, w, objt, room);
  Archive_SetImage(image, "");
  g_Archive.header.version = version;
  uint8_t* a = g_Archive.image.data();
  Loaded r;
  Archive_TakeRefusal();
  for (int chunk : {objt, room}) {
    uint32_t at = w.BodyOffset(chunk), size = 0;
    std::memcpy(&size, a + at - 4, 4);
    bool ok = chunk == objt ? Object_Load(a + at, size, a) : Room_Load(a + at, size, a);
    if (!ok) {
      r.ok = false;
      r.why = Archive_TakeRefusal();
      break;
    }
  }
  return r;
}

class RoomAssets : public ShellTest {
 protected:
  void TearDown() override {
    ShellTest::TearDown();
    UnloadGameData();
  }
};

TEST_F(RoomAssets, EveryObjectFieldLoadsForEachFormatVersion) {
  struct Case { uint8_t version; bool physics; bool friction; };
  for (Case c : {Case{5, false, false}, Case{8, true, false}, Case{9, true, true}, Case{15, true, true}}) {
    SCOPED_TRACE(int(c.version));
    Run_FreeGame();
    ObjtDesc base;
    base.name = "obj_base";
    base.events = {{kEventStep, kStepNormal, -1}, {kEventCollision, 1, -1}};
    ObjtDesc child;
    child.name = "obj_child";
    child.spriteWord = 0x80000005u;   // bit 31 is a mark, not part of the index
    child.visible = false;
    child.solid = true;
    child.persistent = true;
    child.managed = true;
    child.depth = -7;
    child.parent = 0;
    child.mask = 3;
    child.physics = true;
    child.sensor = true;
    child.shape = 2;
    child.density = 0.25f;
    child.group = -3;
    child.friction = 0.75f;
    child.awake = false;
    child.kinematic = true;
    child.vertices = {{1, 2}, {3, 4}, {5, 6}};
    child.events = {{kEventCreate, 0, -1}, {kEventOther, 255, -1}};
    ObjtDesc absent;
    absent.absent = true;
    Loaded r = LoadAssets(c.version, {base, child, absent}, {});
    ASSERT_TRUE(r.ok) << r.why;
    CObject* o = Object_FindByIndex(1);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(Object_FindByIndex(2), nullptr);
    EXPECT_EQ(o->name, "obj_child");
    EXPECT_EQ(o->sprite, 5);
    EXPECT_EQ(o->flags & (kObjectVisible | kObjectSolid | kObjectPersistent | kObjectManaged),
              uint32_t{kObjectSolid | kObjectPersistent | kObjectManaged});
    EXPECT_EQ(o->depth, -7);
    EXPECT_EQ(o->parent, 0);
    EXPECT_EQ(o->mask, 3);
    EXPECT_EQ(o->usesPhysics, c.physics);
    EXPECT_EQ(o->physics.vertices.size(), c.physics ? 3u : 0u);
    if (c.physics) {
      EXPECT_TRUE(o->physics.sensor);
      EXPECT_EQ(o->physics.shape, 2);
      EXPECT_FLOAT_EQ(o->physics.density, 0.25f);
      EXPECT_EQ(o->physics.group, -3);
      EXPECT_FLOAT_EQ(o->physics.vertices[2].second, 6.0f);
      // Formats before 9 carry no friction, awake or kinematic: the defaults stand.
      EXPECT_FLOAT_EQ(o->physics.friction, c.friction ? 0.75f : 0.2f);
      EXPECT_EQ(o->physics.awake, !c.friction);
      EXPECT_EQ(o->physics.kinematic, c.friction);
    }
    // Own events of every kind and sub-kind up to 255, and the parent's Step inherited.
    EXPECT_NE(o->GetEvent(kEventCreate, 0), nullptr);
    EXPECT_NE(o->GetEvent(kEventOther, 255), nullptr);
    EXPECT_EQ(o->GetEvent(kEventStep, kStepNormal), Object_FindByIndex(0)->GetEvent(kEventStep, kStepNormal));
    // The mark bit is remembered; a word with high bits set (-1) stays whole.
    EXPECT_TRUE(g_ObjectSpriteMark);
    EXPECT_EQ(Object_FindByIndex(0)->sprite, -1);
    // Three slots (one absent) and the hidden object the loader adds after them.
    EXPECT_EQ(Object_Count(), 4);
    EXPECT_FALSE(Object_Exists(2));
    EXPECT_EQ(Object_InternalIndex(), 3);
    EXPECT_STREQ(Object_GetName(3), "__KvInternalObject__3");
    EXPECT_EQ(Object_FindByName("obj_child"), 1);
    EXPECT_EQ(Object_FindByName("__KvInternalObject__3"), 3);
    EXPECT_EQ(Object_FindByName("OBJ_CHILD"), -1);
    EXPECT_STREQ(Object_GetName(2), "<undefined>");
  }
}

TEST_F(RoomAssets, EveryRoomFieldAndListLoads) {
  ObjtDesc obj;
  obj.name = "obj_a";
  RoomDesc r;
  r.name = "rm_full";
  r.caption = "Full";
  r.width = 1024;
  r.height = 768;
  r.speed = 50;
  r.persistent = true;
  r.colour = 0x123456;
  r.showColour = false;
  r.flags = 1 | 4;
  r.recordVersion = 3;
  r.physicsWorld = true;
  r.gravityX = 0.0f;
  r.gravityY = 9.8f;
  r.pixelsToMetres = 0.05f;
  for (int i = 0; i < 9; ++i) {   // a ninth view and background are ignored
    RoomViewDesc v;
    v.visible = i % 2 == 0;
    v.x = 10 * i;
    v.portWidth = 100 + i;
    v.follow = i == 8 ? 0 : -1;
    r.views.push_back(v);
    RoomBackgroundDesc b;
    b.background = i;
    b.x = i;
    b.speedY = -i;
    b.stretch = i == 1;
    r.backgrounds.push_back(b);
  }
  r.instances = {{16, 32, 0, 100010, -1, -1, 2.0f, 0.5f, 0.25f, 45.0f, 3, 0x80FF0000u}, {0, 0, -1, 100011}};
  RoomTileDesc t;
  t.x = 8;
  t.id = 10000005;
  t.colour = 0x40112233u;
  r.tiles = {t};
  Loaded res = LoadAssets(15, {obj}, {r});
  ASSERT_TRUE(res.ok) << res.why;
  CRoom* room = Room_Get(0);
  ASSERT_NE(room, nullptr);
  EXPECT_EQ(room->name, "rm_full");
  EXPECT_EQ(room->caption, "Full");
  EXPECT_EQ(room->width, 1024);
  EXPECT_EQ(room->height, 768);
  EXPECT_EQ(room->speed, 50);
  EXPECT_TRUE(room->persistent);
  EXPECT_EQ(room->colour, 0x123456u);
  EXPECT_FALSE(room->showColour);
  EXPECT_TRUE(room->viewsEnabled);
  EXPECT_FALSE(room->clearViewBackground);
  EXPECT_FALSE(room->clearDisplayBuffer);
  EXPECT_TRUE(room->physicsWorld);
  EXPECT_EQ(room->gravityX, 0);
  EXPECT_EQ(room->gravityY, 9);   // truncated toward zero
  EXPECT_FLOAT_EQ(room->pixelsToMetres, 0.05f);
  EXPECT_NE(room->layerList, 0u);
  EXPECT_NE(room->sequenceList, 0u);
  for (int i = 0; i < kRoomViews; ++i) {
    EXPECT_EQ(room->views[i].visible, i % 2 == 0) << i;
    EXPECT_FLOAT_EQ(room->views[i].x, 10.0f * i) << i;
    EXPECT_EQ(room->views[i].portWidth, 100 + i) << i;
    EXPECT_EQ(room->views[i].follow, -1) << i;
    EXPECT_EQ(room->backgrounds[i].index, i) << i;
    EXPECT_FLOAT_EQ(room->backgrounds[i].speedY, -float(i)) << i;
  }
  EXPECT_TRUE(room->backgrounds[1].stretch);
  // The definition with no object makes no instance.
  ASSERT_EQ(room->instances.size(), 1u);
  const RoomInstanceDef& d = room->instances[0];
  EXPECT_EQ(d.id, 100010);
  EXPECT_FLOAT_EQ(d.x, 16);
  EXPECT_FLOAT_EQ(d.xscale, 2.0f);
  EXPECT_FLOAT_EQ(d.imageSpeed, 0.25f);
  EXPECT_FLOAT_EQ(d.imageIndex, 3);
  EXPECT_FLOAT_EQ(d.angle, 45.0f);
  EXPECT_EQ(d.colour, 0x80FF0000u);
  ASSERT_EQ(room->tiles.size(), 1u);
  EXPECT_EQ(room->tiles[0].id, 10000005);
  EXPECT_EQ(room->tiles[0].blend, 0x112233u);
  EXPECT_NEAR(room->tiles[0].alpha, 64 / 255.0f, 1e-6);
}

// Archives the loaders refuse: the message names the chunk, the record and the place.
TEST_F(RoomAssets, GravityOutsideTheIntRangeLoadsSaturated) {
  ObjtDesc obj;
  obj.name = "obj_a";
  struct Case {
    float in;
    int32_t out;
  };
  const Case cases[] = {{std::nanf(""), 0},          {3e9f, INT32_MAX},  {-3e9f, INT32_MIN},
                        {HUGE_VALF, INT32_MAX},      {-HUGE_VALF, INT32_MIN}, {-7.9f, -7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    Run_FreeGame();
    RoomDesc r;
    r.name = "rm_g";
    r.physicsWorld = true;
    r.gravityX = c.in;
    r.gravityY = -c.in;
    Loaded res = LoadAssets(15, {obj}, {r});
    ASSERT_TRUE(res.ok) << res.why;
    CRoom* room = Room_Get(0);
    ASSERT_NE(room, nullptr);
    EXPECT_EQ(room->gravityX, c.out);
    int32_t negated = c.out == 0 ? 0 : c.out == INT32_MAX ? INT32_MIN : c.out == INT32_MIN ? INT32_MAX : -c.out;
    EXPECT_EQ(room->gravityY, negated);
  }
}

TEST_F(RoomAssets, BrokenRecordsAreRefusedNamingChunkFieldAndPlace) {
  ObjtDesc a, b;
  a.name = "obj_a";
  b.name = "obj_b";
  RoomDesc room;
  room.name = "rm_x";
  room.instances = {{0, 0, 0, 100001}};
  struct Case {
    const char* name;
    std::vector<ObjtDesc> objects;
    std::vector<RoomDesc> rooms;
    const char* message;
  };
  ObjtDesc cycA = a, cycB = b;
  cycA.parent = 1;
  cycB.parent = 0;
  ObjtDesc self = a;
  self.parent = 0;
  RoomDesc ghost = room;
  ghost.instances = {{0, 0, 0, 100001}, {5, 5, 7, 100002}};
  RoomDesc past = room;
  past.forceInstanceCount = 100000;   // the list runs past the chunk's end
  ObjtDesc manyVertices = a;
  manyVertices.forceVertexCount = 1 << 30;
  const Case cases[] = {
      {"parent cycle", {cycA, cycB}, {}, "OBJT: object 0 (obj_a): its parent chain (parent 1) comes back to it"},
      {"own parent", {self}, {}, "OBJT: object 0 (obj_a): its parent chain (parent 0) comes back to it"},
      {"missing object", {a}, {ghost}, "ROOM: room 0 (rm_x): instance 1 (id 100002) names object 7, which does not exist"},
      {"list past the end", {a}, {past}, "ROOM: instance list of room 0 at offset"},
      {"vertex count", {manyVertices}, {}, "OBJT: vertex list of object 0 at offset"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Run_FreeGame();
    Loaded r = LoadAssets(15, c.objects, c.rooms);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.why.find(c.message), std::string::npos) << r.why;
  }
}

TEST_F(RoomAssets, RoomOrderAnswersAndTableOperations) {
  for (int i = 0; i < 5; ++i) AddRoom(i, 30, {});
  Room_SetOrder({3, 1, 2});
  EXPECT_EQ(Room_First(), 3);
  EXPECT_EQ(Room_Last(), 2);
  EXPECT_EQ(Room_Next(1), 2);
  EXPECT_EQ(Room_Next(2), -1);
  EXPECT_EQ(Room_Previous(3), -1);
  EXPECT_EQ(Room_Previous(1), 3);
  // A room added at run time is in no order.
  EXPECT_EQ(Room_Add(), 5);
  EXPECT_STREQ(Room_GetName(5), "__newroom5");
  EXPECT_TRUE(Room_Exists(5));
  EXPECT_EQ(Room_Next(5), -1);
  EXPECT_EQ(Room_Duplicate(9), -1);
  EXPECT_EQ(Room_Count(), 6);
  // A room listed twice: next answers for its last place, previous for its first.
  Room_SetOrder({0, 1, 0, 2});
  EXPECT_EQ(Room_Next(0), 2);
  EXPECT_EQ(Room_Previous(0), -1);
  Room_SetOrder({1});
  EXPECT_EQ(Room_Next(1), -1);
  EXPECT_EQ(Room_FindByName("room3"), 3);
  EXPECT_EQ(Room_FindByName("nothing"), -1);
}

// ---- persistent rooms --------------------------------------------------------------------
std::vector<std::string> s_seen;
void Note(CInstance* self, const char* what) { s_seen.push_back(std::string(what) + " " + std::to_string(self->id)); }
void OnCreate(CInstance* s, CInstance*) { Note(s, "create"); }
void OnRoomStart(CInstance* s, CInstance*) { Note(s, "start"); }
void OnRoomEnd(CInstance* s, CInstance*) { Note(s, "end"); }

class PersistentRooms : public ShellTest {
 protected:
  void Build(bool aPersistent) {
    s_seen.clear();
    for (int i = 0; i < 2; ++i) {
      CObject* o = AddObject(i, i == 0 ? "obj_plain" : "obj_keeper");
      if (i == 1) o->flags |= kObjectPersistent;
      On(o, kEventCreate, 0, OnCreate);
      On(o, kEventOther, kOtherRoomStart, OnRoomStart);
      On(o, kEventOther, kOtherRoomEnd, OnRoomEnd);
    }
    RoomInstanceDef plain, keeper, other;
    plain.objectIndex = 0;
    plain.id = 100001;
    keeper.objectIndex = 1;
    keeper.id = 100002;
    other.objectIndex = 0;
    other.id = 100003;
    AddRoom(0, 30, {plain, keeper})->persistent = aPersistent;
    AddRoom(1, 30, {other});
    Object_InheritEvents();
    Room_SetOrder({0, 1});
    driver.Start();
  }
  void Go(int room) {
    s_seen.clear();
    Command_GotoRoom(room);
    driver.RunFrames(1);
  }
};

TEST_F(PersistentRooms, APersistentRoomComesBackWithItsInstancesAndOnlyRoomStart) {
  Build(true);
  Instance_FindById(100001)->x = 77;
  Go(1);
  // Room events go object by object: obj_plain's instances first.
  EXPECT_EQ(s_seen, (std::vector<std::string>{"end 100001", "end 100002", "create 100003", "start 100003", "start 100002"}));
  EXPECT_EQ(Instance_FindById(100001), nullptr);   // kept away while the room is not running
  Go(0);
  EXPECT_EQ(s_seen, (std::vector<std::string>{"end 100003", "end 100002", "start 100001", "start 100002"}));
  ASSERT_NE(Instance_FindById(100001), nullptr);
  EXPECT_FLOAT_EQ(Instance_FindById(100001)->x, 77);
  EXPECT_EQ(g_RunRoom->active.count, 2);
  EXPECT_EQ(Object_FindByIndex(0)->instances.size(), 1u);
}

// The rooms' lists root their instances for the collector, with no root-container entry:
// every collection marks the running room's instances in both lists and a kept room's.
TEST_F(PersistentRooms, CollectionsMarkTheInstancesOfTheRunningAndTheKeptRooms) {
  Build(true);
  const int32_t roots = GC_GetRootContainer()->m_set.Count();
  CInstance* keptPlain = Instance_FindById(100001);
  CInstance* keptAsleep = Instance_FindById(100002);
  keptAsleep->Deactivate();
  Run_ProcessDeferredChanges();
  Go(1);
  CInstance* running = Instance_FindById(100003);
  CInstance* made = Command_CreateInstance(0, 1, 1);
  CInstance* asleep = Command_CreateInstance(0, 2, 2);
  asleep->Deactivate();
  Run_ProcessDeferredChanges();
  ASSERT_TRUE(asleep->flags & kInstInDeactivatedList);
  EXPECT_EQ(GC_GetRootContainer()->m_set.Count(), roots);
  for (int depth : {0, 2, 4}) {
    SCOPED_TRACE("depth " + std::to_string(depth));
    for (int i = 0; i < 3; ++i) GC_Collect(depth);
    GC_WaitForThread();
    for (CInstance* inst : {keptPlain, keptAsleep, running, made, asleep})
      EXPECT_EQ(inst->m_markStamp, GC_CollectionNumber()) << "instance " << inst->id;
  }
  Go(0);
  EXPECT_EQ(Instance_FindById(100001), keptPlain);
}

TEST_F(PersistentRooms, ARoomThatIsNotPersistentStartsAfresh) {
  Build(false);
  Instance_FindById(100001)->x = 77;
  Go(1);
  Go(0);
  EXPECT_EQ(s_seen, (std::vector<std::string>{"end 100003", "end 100002", "create 100001", "start 100001", "start 100002"}));
  EXPECT_FLOAT_EQ(Instance_FindById(100001)->x, 0);   // the definition's place again
}

TEST_F(PersistentRooms, ACarriedInstanceHandsItsStateToTheKeptInstanceOfTheSameId) {
  Build(true);
  CInstance* kept = Instance_FindById(100002);
  kept->x = 5;
  kept->Deactivate();   // a deactivated keeper stays behind with the room
  Run_ProcessDeferredChanges();
  Go(1);
  // An instance of the same id arrives from room 1 (as a restored game could bring it).
  CInstance* arriving = Command_CreateInstance(1, 50, 60);
  Instance_Unregister(arriving);
  arriving->id = 100002;
  Instance_Register(arriving);
  arriving->imageAlpha = 0.5f;
  Go(0);
  // The kept instance keeps its identity, takes the carried state and is active again;
  // it gets Room Start and no Create.
  EXPECT_EQ(Instance_FindById(100002), kept);
  EXPECT_FLOAT_EQ(kept->x, 50);
  EXPECT_FLOAT_EQ(kept->imageAlpha, 0.5f);
  EXPECT_FALSE(kept->flags & (kInstDeactivated | kInstInDeactivatedList | kInstCarriedIn));
  EXPECT_EQ(g_RunRoom->active.count, 2);
  EXPECT_EQ(g_RunRoom->deactivated.count, 0);
  EXPECT_EQ(Object_FindByIndex(1)->instances.size(), 1u);
  EXPECT_EQ(std::count(s_seen.begin(), s_seen.end(), "start 100002"), 1);
  EXPECT_EQ(std::count(s_seen.begin(), s_seen.end(), "create 100002"), 0);
}

TEST_F(PersistentRooms, CarriedInstancesKeepTheirLayersByName) {
  g_ArchiveMajorVersion = 2;   // rooms of layers
  CObject* keeper = AddObject(0, "obj_keeper");
  keeper->flags |= kObjectPersistent;
  RoomInstanceDef onNamed, onDepth;
  onNamed.id = 100001;
  onDepth.id = 100002;
  AddRoom(0, 30, {onNamed, onDepth});
  AddRoom(1, 30, {});
  AddRoom(2, 30, {});
  Layer_New(Room_Get(0), 100, "Actors");
  Layer_New(Room_Get(2), 300, "actors");   // names match whatever their case
  Object_InheritEvents();
  Room_SetOrder({0, 1, 2});
  driver.Start();
  CInstance* named = Instance_FindById(100001);
  CInstance* plain = Instance_FindById(100002);
  Layer_RemoveInstance(g_RunRoom, named);
  Layer_AddInstanceToLayer(g_RunRoom, Layer_FindByName(g_RunRoom, "Actors"), named);
  ASSERT_TRUE(named->flags & kInstOnLayer);
  ASSERT_TRUE(plain->flags & kInstOnLayer);   // on a layer made for its depth
  Go(1);
  // Room 1 has no such layer: one of that name is made at the instance's depth.
  CLayer* made = Layer_FindById(g_RunRoom, named->layer);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->name, "Actors");
  EXPECT_FALSE(made->dynamic);
  EXPECT_EQ(made->depth, 100);
  EXPECT_TRUE(named->flags & kInstOnLayer);
  // The one from a depth layer carries no name: it lands on a depth layer again.
  CLayer* byDepth = Layer_FindById(g_RunRoom, plain->layer);
  ASSERT_NE(byDepth, nullptr);
  EXPECT_TRUE(byDepth->dynamic);
  Go(2);
  // Room 2's own layer of that name takes it, with its depth.
  EXPECT_EQ(named->layer, Layer_FindByName(g_RunRoom, "ACTORS")->id);
  EXPECT_FLOAT_EQ(named->depth, 300);
  int layersNamed = 0;
  for (CLayer* l = g_RunRoom->layers.head; l; l = l->next) layersNamed += l->hasName && l->name == "actors";
  EXPECT_EQ(layersNamed, 1);
}

TEST_F(PersistentRooms, ADefinitionWithACarriedInstancesIdMakesNoSecondInstance) {
  Build(false);
  RoomInstanceDef same;
  same.objectIndex = 0;
  same.id = 100002;
  Room_Get(1)->instances.push_back(same);
  CInstance* keeper = Instance_FindById(100002);
  Go(1);
  // The carried keeper itself stands for the definition: same record, its own object.
  EXPECT_EQ(Instance_FindById(100002), keeper);
  EXPECT_EQ(keeper->objectIndex, 1);
  EXPECT_EQ(g_RunRoom->active.count, 2);
  EXPECT_EQ(std::count(s_seen.begin(), s_seen.end(), "create 100002"), 0);
  EXPECT_EQ(std::count(s_seen.begin(), s_seen.end(), "start 100002"), 1);
}

void OnCleanUp(CInstance* s, CInstance*) { Note(s, "cleanup"); }

TEST_F(PersistentRooms, InstancesLeavingWithTheirRoomGetCleanUpInNewerArchives) {
  g_ArchiveMajorVersion = 2;
  auto saved = g_InstanceCommands.performEvent;
  g_InstanceCommands.performEvent = Instance_PerformEvent;
  Build(false);
  for (int i : {0, 1}) On(Object_FindByIndex(i), kEventCleanUp, 0, OnCleanUp);
  Object_InheritEvents();
  Go(1);
  // The plain instance goes with room 0; the persistent keeper travels on.
  EXPECT_EQ(std::count(s_seen.begin(), s_seen.end(), "cleanup 100001"), 1);
  EXPECT_EQ(std::count(s_seen.begin(), s_seen.end(), "cleanup 100002"), 0);
  g_InstanceCommands.performEvent = saved;
}

// Clean Up at room end: found on whichever object has it (own or inherited) when instances
// outnumber objects, and run with the instance already off its layer; none runs without one.
void NoteCleanUpOffLayer(CInstance* s, CInstance*) {
  Note(s, (s->layer == -1 && !(s->flags & kInstOnLayer)) ? "cleanup off" : "cleanup on");
}

struct CleanUpPlace {
  int handlerOn;   // -1 none; 0 the parent (its child inherits it); 2 the last object
  int runs;        // Clean Up events at the end of room 0
};

class RoomEndCleanUp : public PersistentRooms, public ::testing::WithParamInterface<CleanUpPlace> {};

TEST_P(RoomEndCleanUp, RunsWhereverAnObjectHasItAfterTheLayersLetGo) {
  g_ArchiveMajorVersion = 2;
  auto saved = g_InstanceCommands.performEvent;
  g_InstanceCommands.performEvent = Instance_PerformEvent;
  AddObject(0, "obj_parent");
  AddObject(1, "obj_child", 0);
  AddObject(2, "obj_last");
  if (GetParam().handlerOn >= 0) On(Object_FindByIndex(GetParam().handlerOn), kEventCleanUp, 0, NoteCleanUpOffLayer);
  std::vector<RoomInstanceDef> defs(5);
  for (int i = 0; i < 5; ++i) {
    defs[static_cast<size_t>(i)].objectIndex = i < 4 ? 1 : 2;
    defs[static_cast<size_t>(i)].id = 100001 + i;
  }
  AddRoom(0, 30, defs);
  AddRoom(1, 30, {});
  Object_InheritEvents();
  Room_SetOrder({0, 1});
  driver.Start();
  ASSERT_TRUE(Instance_FindById(100005)->flags & kInstOnLayer);
  Go(1);
  EXPECT_EQ(static_cast<int>(s_seen.size()), GetParam().runs);
  for (const std::string& seen : s_seen) EXPECT_EQ(seen.rfind("cleanup off", 0), 0u) << seen;
  EXPECT_EQ(Instance_Count(), 0u);
  EXPECT_TRUE(Object_FindByIndex(0)->recursive.empty());
  g_InstanceCommands.performEvent = saved;
}

INSTANTIATE_TEST_SUITE_P(HandlerPlaces, RoomEndCleanUp,
                         ::testing::Values(CleanUpPlace{-1, 0}, CleanUpPlace{0, 4}, CleanUpPlace{2, 1}));

// A kept room ends with deleted instances left in both lists (not counted, as a restored
// state can leave them) and an activation change not yet applied. Whether a Room End event
// runs or not (with none, the deleted go in the activation walk), the deleted are gone when
// the room comes back, and the keepers travel in list order with the reactivated one last.
class RoomEndLeavers : public PersistentRooms, public ::testing::WithParamInterface<bool> {};

TEST_P(RoomEndLeavers, DeletedInstancesGoAndKeepersTravelInListOrder) {
  AddObject(0, "obj_plain");
  AddObject(1, "obj_keeper")->flags |= kObjectPersistent;
  if (GetParam()) On(Object_FindByIndex(0), kEventOther, kOtherRoomEnd, OnRoomEnd);
  // 1 keeper; 2 plain, deleted; 3 keeper, reactivated; 4 keeper, deleted; 5 keeper, deleted
  // while reactivated; 6 keeper; 7 plain; 8 keeper, left deactivated.
  const int objects[] = {1, 0, 1, 1, 1, 1, 0, 1};
  std::vector<RoomInstanceDef> defs(8);
  for (int i = 0; i < 8; ++i) {
    defs[size_t(i)].objectIndex = objects[i];
    defs[size_t(i)].id = 100001 + i;
  }
  AddRoom(0, 30, defs)->persistent = true;
  AddRoom(1, 30, {});
  Object_InheritEvents();
  Room_SetOrder({0, 1});
  driver.Start();
  auto inst = [](int n) { return Instance_FindById(100000 + n); };
  for (int n : {3, 5, 8}) inst(n)->Deactivate();
  Run_ProcessDeferredChanges();
  ASSERT_EQ(g_RunRoom->deactivated.count, 3);
  for (int n : {3, 5}) inst(n)->SetDeactivated(false);   // the list move still to come
  for (int n : {2, 4, 5}) inst(n)->flags |= kInstDeleted;
  Go(1);
  EXPECT_EQ(s_seen, GetParam() ? std::vector<std::string>{"end 100007"} : std::vector<std::string>{});
  std::vector<int> arrived;
  for (CInstance* i = g_RunRoom->active.head; i; i = i->nextInRoom) arrived.push_back(i->id);
  EXPECT_EQ(arrived, (std::vector<int>{100001, 100006, 100003}));
  EXPECT_EQ(Instance_Count(), 3u);
  EXPECT_EQ(Object_FindByIndex(1)->instances.size(), 3u);
  EXPECT_EQ(Object_FindByIndex(0)->instances.size(), 0u);
  Go(0);
  std::vector<int> back;
  for (InstanceList* list : {&g_RunRoom->active, &g_RunRoom->deactivated})
    for (CInstance* i = list->head; i; i = i->nextInRoom) back.push_back(i->id);
  std::sort(back.begin(), back.end());
  EXPECT_EQ(back, (std::vector<int>{100001, 100003, 100006, 100007, 100008}));
  EXPECT_EQ(Instance_Count(), 5u);
  for (int n : {2, 4, 5}) EXPECT_EQ(inst(n), nullptr) << n;
  ASSERT_NE(inst(8), nullptr);
  EXPECT_TRUE(inst(8)->flags & kInstInDeactivatedList);
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutRoomEnd, RoomEndLeavers, ::testing::Bool());

// A room that is not kept ends: with nothing to carry, run or tell, no walk moves its
// instances first; they go along its lists, and one that owns nothing (no variables, path
// record or collector entry) has its block given back without its teardown. Each twist keeps
// one instance from going (made persistent by a script or by its new object), gives one
// something that must still be let go (a variable, a remembered-set entry), leaves one
// deleted and one deactivated in the room, runs Clean Up, or puts an instance of the same
// objects outside any room, leaves the collision tree empty (no object solid), frees some
// instances before the end and makes new ones (the room's entry order then names freed
// records, whose blocks the new ones may have taken), or moves one to an object then taken
// out of the table (its lists still hold it, out of the table's reach). Where nothing joined
// or left the lists since the start and no other instance is alive, the end reads no
// record's links: a path record on one, one let go from the id table, or one deactivated
// and back (last in the lists now) must each still be told. What the end leaves must be the
// same in each.
enum class EndTwist { kNone, kNoTree, kScriptPersistent, kObjectPersistent, kCleanUp, kOutsider, kRemembered, kVariable, kLeftBehind, kReplaced, kRemovedObject, kPathRecord, kUnregistered, kReordered };

struct EndCase {
  const char* name;
  EndTwist twist;
};

class RoomEndRelease : public PersistentRooms, public ::testing::WithParamInterface<EndCase> {};

// The ids of the instances the collision tree holds (each record is read).
std::vector<int> IdsInTree() {
  std::vector<int> ids;
  const float lo[2] = {-1e6f, -1e6f}, hi[2] = {1e6f, 1e6f};
  if (RTree* tree = CollisionTree_Get())
    tree->Search(lo, hi, [](CInstance* i, void* out) { return static_cast<std::vector<int>*>(out)->push_back(i->id), true; }, &ids);
  std::sort(ids.begin(), ids.end());
  return ids;
}

TEST_P(RoomEndRelease, LeavesOnlyWhatStaysWhetherAllGoOrNot) {
  const EndTwist twist = GetParam().twist;
  g_ArchiveMajorVersion = 2;
  auto saved = g_InstanceCommands.performEvent;
  g_InstanceCommands.performEvent = Instance_PerformEvent;
  g_InstancePersistenceSeen = false;   // no instance is left from earlier games
  Variable_BuiltIn_Clear();
  Object_RegisterBuiltinVariables();
  Variable_BuiltIn_MarkInstanceEnd();
  Instance_SetSpriteSource(Square16Sprite);   // boxes for the tree
  for (CObject* o : {AddObject(0, "obj_parent"), AddObject(1, "obj_child", 0), AddObject(2, "obj_keeper", 0)}) {
    if (twist != EndTwist::kNoTree) o->flags |= kObjectSolid;   // in the tree and its pending list
    o->sprite = 0;
  }
  Object_FindByIndex(2)->flags |= kObjectPersistent;
  if (twist == EndTwist::kCleanUp) On(Object_FindByIndex(0), kEventCleanUp, 0, OnCleanUp);
  // Enough that the room frees its instances along its lists (few go one by one).
  constexpr int kMany = 64;
  std::vector<RoomInstanceDef> defs(kMany);
  for (int i = 0; i < kMany; ++i) {
    defs[size_t(i)].objectIndex = i % 2;
    defs[size_t(i)].id = 100001 + i;
    defs[size_t(i)].x = float(10 * i);
  }
  RoomInstanceDef next;
  next.objectIndex = 1;
  next.id = 100200;
  AddRoom(0, 30, defs);
  AddRoom(1, 30, {next});
  Object_InheritEvents();
  Room_SetOrder({0, 1});
  driver.Start();
  ASSERT_EQ(Instance_Count(), size_t(kMany));
  CInstance* twisted = Instance_FindById(100002);   // of obj_child
  CInstance* outsider = nullptr;
  RefString* text = RefString_New("kept by the test");
  CObject* removed = nullptr;
  switch (twist) {
    case EndTwist::kScriptPersistent: {
      RValue yes;
      RValue_InitUnset(&yes);
      RValue_SetReal(&yes, 1);
      ASSERT_TRUE(Variable_SetValue(twisted, Variable_BuiltIn_Find("persistent"), kArrayIndexWhole, &yes));
      break;
    }
    case EndTwist::kObjectPersistent: twisted->SetObjectIndex(2, true); break;
    case EndTwist::kLeftBehind:
      Instance_FindById(100003)->flags |= kInstDeleted;   // not counted: a restored state can leave one
      Instance_FindById(100004)->Deactivate();
      Run_ProcessDeferredChanges();
      ASSERT_EQ(g_RunRoom->deactivated.count, 1);
      break;
    case EndTwist::kOutsider:
      outsider = Instance_New(3, 4, 100300, 1);   // in obj_child's lists, in no room
      Instance_Register(outsider);
      break;
    case EndTwist::kReplaced: {
      std::vector<CInstance*> gone;
      for (int id : {100003, 100005, 100040}) gone.push_back(Instance_FindById(id));
      for (CInstance* i : gone) g_RunRoom->DeleteInstance(i);
      for (int k = 0; k < 4; ++k) g_RunRoom->CreateInstance(k % 2, float(k), 0);
      ASSERT_EQ(g_RunRoom->active.count, kMany + 1);
      ASSERT_EQ(Instance_Count(), size_t(kMany + 1));
      break;
    }
    case EndTwist::kRemembered: GCGeneration_AddObject(1, twisted); break;
    case EndTwist::kPathRecord: twisted->SetPathIndex(0); break;
    case EndTwist::kUnregistered: Instance_Unregister(twisted); break;
    case EndTwist::kReordered:
      twisted->Deactivate();
      Run_ProcessDeferredChanges();
      twisted->Activate();
      Run_ProcessDeferredChanges();
      ASSERT_EQ(g_RunRoom->active.tail, twisted);
      break;
    case EndTwist::kRemovedObject:
      removed = AddObject(3, "obj_removed", 0);
      twisted->SetObjectIndex(3, true);
      ASSERT_TRUE(Object_Remove(3));
      ASSERT_EQ(removed->instances.size(), 1u);
      break;
    case EndTwist::kVariable:   // a share of the test's string
      RefString_AddRef(text);
      RValue_TakeString(twisted->GetVarRefById(7), text);
      break;
    default: break;
  }
  const int64_t remembered = GC_RememberedCount() - (twist == EndTwist::kRemembered ? 1 : 0);
  Go(1);
  const bool carried = twist == EndTwist::kScriptPersistent || twist == EndTwist::kObjectPersistent;
  // Clean Up ran for the parent's instances (the child's inherit it) that went.
  EXPECT_EQ(std::count(s_seen.begin(), s_seen.end(), "cleanup 100001"), twist == EndTwist::kCleanUp ? 1 : 0);
  EXPECT_EQ(std::count(s_seen.begin(), s_seen.end(), "cleanup 100002"), twist == EndTwist::kCleanUp ? 1 : 0);
  std::vector<int> stayers{100200};
  if (carried) stayers.push_back(100002);
  if (outsider) stayers.push_back(100300);
  std::sort(stayers.begin(), stayers.end());
  EXPECT_EQ(Instance_Count(), stayers.size());
  for (int id : stayers) EXPECT_NE(Instance_FindById(id), nullptr) << id;
  for (int id = 100001; id < 100001 + kMany; ++id) EXPECT_EQ(Instance_FindById(id) != nullptr, carried && id == 100002) << id;
  // The objects' lists hold the stayers, each once, and nothing else.
  std::vector<int> listed;
  for (CInstance* i : Object_FindByIndex(0)->recursive) listed.push_back(i->id);
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, stayers);
  EXPECT_EQ(Object_FindByIndex(1)->instances.size() + Object_FindByIndex(2)->instances.size(), stayers.size());
  EXPECT_TRUE(Object_FindByIndex(0)->instances.empty());
  if (removed) {
    EXPECT_TRUE(removed->instances.empty() && removed->recursive.empty());
  }
  // The tree holds the running room's solid instances (the outsider is in no room).
  std::vector<int> inTree = carried ? std::vector<int>{100002, 100200} : std::vector<int>{100200};
  if (twist == EndTwist::kNoTree) inTree.clear();
  CollisionTree_Flush();
  EXPECT_EQ(IdsInTree(), inTree);
  EXPECT_EQ(g_RunRoom->active.count, carried ? 2 : 1);
  EXPECT_TRUE(g_Pending.depthChange.empty() && g_Pending.objectChange.empty() && g_Pending.activation.empty());
  EXPECT_EQ(GC_RememberedCount(), remembered);
  EXPECT_EQ(GC_CheckSlotTable(), 0);
  EXPECT_EQ(InstancePathRecordCount::Live(), 0);
  EXPECT_EQ(text->m_refCount, 1);   // the variable's share was released
  // The next room end finds everything consistent.
  Go(0);
  EXPECT_EQ(Instance_Count(), size_t(kMany) + (outsider ? 1 : 0));   // the carried one stands for its definition
  EXPECT_EQ(Object_FindByIndex(0)->recursive.size(), Instance_Count());
  if (outsider) {
    Instance_Unregister(outsider);
    Instance_Free(outsider);
  }
  RefString_Release(text);
  g_InstanceCommands.performEvent = saved;
  Instance_SetSpriteSource(nullptr);
  Variable_BuiltIn_Clear();
}

INSTANTIATE_TEST_SUITE_P(
    Twists, RoomEndRelease,
    ::testing::Values(EndCase{"None", EndTwist::kNone}, EndCase{"NoTree", EndTwist::kNoTree}, EndCase{"ScriptPersistent", EndTwist::kScriptPersistent},
                      EndCase{"ObjectPersistent", EndTwist::kObjectPersistent}, EndCase{"CleanUp", EndTwist::kCleanUp},
                      EndCase{"Outsider", EndTwist::kOutsider}, EndCase{"Remembered", EndTwist::kRemembered},
                      EndCase{"Variable", EndTwist::kVariable}, EndCase{"LeftBehind", EndTwist::kLeftBehind},
                      EndCase{"Replaced", EndTwist::kReplaced}, EndCase{"RemovedObject", EndTwist::kRemovedObject},
                      EndCase{"PathRecord", EndTwist::kPathRecord}, EndCase{"Unregistered", EndTwist::kUnregistered},
                      EndCase{"Reordered", EndTwist::kReordered}),
    [](const ::testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

// ---- room asset builtins ----------------------------------------------------------------
class RoomBuiltins : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    Function_FreeTable();
    Room_RegisterAssetBuiltins(true);
    AddObject(0, "obj_a");
    AddRoom(0, 30, {})->name = "rm_a";
  }
  void TearDown() override {
    Function_FreeTable();
    ShellTest::TearDown();
  }
  RValue Call(const char* name, std::vector<RValue> args) {
    int index = -1;
    EXPECT_TRUE(Function_Find(name, &index)) << name;
    std::vector<RValue*> ptrs;
    for (RValue& a : args) ptrs.push_back(&a);
    RValue result;
    RValue_InitUnset(&result);
    Function_CallBuiltin(nullptr, nullptr, &result, static_cast<int>(args.size()), index, ptrs.data());
    return result;
  }
  static RValue Real(double d) {
    RValue v;
    RValue_InitUnset(&v);
    RValue_SetReal(&v, d);
    return v;
  }
};

TEST_F(RoomBuiltins, InstanceDefinitionsGetConsecutiveIdsAsReferences) {
  SetNextInstanceId(100040);
  RValue a = Call("room_instance_add", {Real(0), Real(1), Real(2), Real(0)});
  RValue b = Call("room_instance_add", {Real(0), Real(3), Real(4), Real(0)});
  RValue none = Call("room_instance_add", {Real(9), Real(3), Real(4), Real(0)});
  ASSERT_EQ(RValue_Kind(&a), VALUE_REF);
  EXPECT_EQ(static_cast<int32_t>(a.v64), 100041);
  EXPECT_EQ(static_cast<int32_t>(b.v64), 100042);
  EXPECT_EQ(RValue_Kind(&none), VALUE_REF);
  EXPECT_EQ(static_cast<int32_t>(none.v64), -1);
  ASSERT_EQ(Room_Get(0)->instances.size(), 2u);
  EXPECT_FLOAT_EQ(Room_Get(0)->instances[1].y, 4);
}

TEST_F(RoomBuiltins, AssignCopiesAndSelfAssignmentChangesNothing) {
  Call("room_instance_add", {Real(0), Real(1), Real(2), Real(0)});
  Call("room_set_width", {Real(0), Real(999)});
  Call("room_assign", {Real(0), Real(0)});
  ASSERT_NE(Room_Get(0), nullptr);
  EXPECT_EQ(Room_Get(0)->instances.size(), 1u);
  EXPECT_EQ(Room_Get(0)->width, 999);
  RValue copy = Call("room_add", {});
  EXPECT_EQ(RValue_AsReal(&copy), 1);
  Call("room_assign", {Real(1), Real(0)});
  EXPECT_EQ(Room_Get(1)->instances.size(), 1u);
  EXPECT_EQ(Room_Get(1)->width, 999);
  EXPECT_STREQ(Room_GetName(1), "__newroom1");
  RValue dup = Call("room_duplicate", {Real(0)});
  EXPECT_EQ(RValue_AsReal(&dup), 2);
  RValue missing = Call("room_duplicate", {Real(7)});
  EXPECT_EQ(RValue_AsReal(&missing), -1);
}

TEST_F(RoomBuiltins, AddedAndDuplicatedRoomsKeepDefinitionsOfTheirOwnAndRun) {
  auto number = [this](const char* name, std::vector<RValue> args) {
    RValue r = Call(name, std::move(args));
    return RValue_Kind(&r) == VALUE_REF ? static_cast<int32_t>(r.v64) : static_cast<int>(RValue_AsReal(&r));
  };
  const int added = number("room_add", {});
  ASSERT_EQ(added, 1);
  EXPECT_EQ(Room_Get(added)->speed, 30);
  const int id = number("room_instance_add", {Real(added), Real(8.75), Real(-2.5), Real(0)});
  const int dup = number("room_duplicate", {Real(added)});
  ASSERT_EQ(dup, 2);
  Call("room_instance_clear", {Real(dup)});
  Call("room_instance_add", {Real(dup), Real(1), Real(1), Real(0)});
  Call("room_instance_add", {Real(dup), Real(2), Real(2), Real(0)});
  EXPECT_EQ(Room_Get(added)->instances.size(), 1u);
  EXPECT_EQ(Room_Get(dup)->instances.size(), 2u);
  // Assigning makes no live instances in a room that is not running.
  Call("room_assign", {Real(0), Real(added)});
  EXPECT_EQ(Instance_Count(), 0u);
  // The added room runs its definition (positions truncated toward zero) once.
  Room_SetOrder({added, dup});
  driver.Start();
  CInstance* inst = Instance_FindById(id);
  ASSERT_NE(inst, nullptr);
  EXPECT_FLOAT_EQ(inst->x, 8);
  EXPECT_FLOAT_EQ(inst->y, -2);
  EXPECT_EQ(g_RunRoom->active.count, 1);
  Command_GotoRoom(dup);
  driver.RunFrames(1);
  EXPECT_EQ(g_RunRoom->active.count, 2);
  EXPECT_EQ(Instance_FindById(id), nullptr);
}

TEST_F(RoomBuiltins, ViewsOutsideZeroToSevenGiveZerosAndMinusOne) {
  Call("room_set_viewport", {Real(0), Real(2), Real(1), Real(4), Real(5), Real(6), Real(7)});
  struct Case { double view; std::vector<double> port; double camera; };
  for (const Case& c : {Case{2, {1, 4, 5, 6, 7}, -1}, Case{8, {0, 0, 0, 0, 0}, -1}, Case{-1, {0, 0, 0, 0, 0}, -1}}) {
    SCOPED_TRACE(c.view);
    RValue port = Call("room_get_viewport", {Real(0), Real(c.view)});
    ASSERT_EQ(RValue_Kind(&port), VALUE_ARRAY);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(RValue_AsReal(RValue_GetArrayElement(&port, i)), c.port[i]) << i;
    FREE_RValue(&port);
    RValue cam = Call("room_get_camera", {Real(0), Real(c.view)});
    EXPECT_EQ(RValue_AsReal(&cam), c.camera);
  }
  RValue name = Call("room_get_name", {Real(3)});
  EXPECT_STREQ(RValue_GetCString(&name), "<undefined>");
  FREE_RValue(&name);
  Call("room_set_caption", {Real(0), Real(0)});
  RValue exists = Call("room_exists", {Real(0)});
  EXPECT_EQ(RValue_AsReal(&exists), 1);
}

}  // namespace
