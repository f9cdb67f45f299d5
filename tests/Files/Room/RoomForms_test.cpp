// The room's own operations: the creation forms (by depth, on a layer, an existing instance),
// the removal forms and the list each unlinks from, clearing to defaults, copying a room with
// its definitions, instances and view cameras, background scrolling.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Files/Camera/Camera_Class.h"
#include "Files/Code/RValue.h"
#include "Files/Object/Instance.h"
#include "Files/Room/Room_Layers.h"
#include "tests/Files/Run/ShellFixture.h"

using namespace shelltest;

namespace {

std::vector<CInstance*> ListOf(const InstanceList& list) {
  std::vector<CInstance*> out;
  for (CInstance* i = list.head; i; i = i->nextInRoom) out.push_back(i);
  return out;
}

// The list's links agree both ways and with its count.
void ExpectWhole(const InstanceList& list) {
  int n = 0;
  CInstance* prev = nullptr;
  for (CInstance* i = list.head; i; prev = i, i = i->nextInRoom) {
    EXPECT_EQ(i->prevInRoom, prev);
    ++n;
  }
  EXPECT_EQ(list.tail, prev);
  EXPECT_EQ(list.count, n);
}

class RoomForms : public ShellTest {};

TEST_F(RoomForms, CreationFormsPlaceByDepthOrOnTheGivenLayer) {
  g_ArchiveMajorVersion = 2;
  CObject* parent = AddObject(0, "obj_parent");
  parent->flags |= kObjectCollisionA;
  CObject* child = AddObject(1, "obj_child", 0);
  Layer_New(AddRoom(0, 30, {}), 50, "Actors");
  StartGame();
  CLayer* actors = Layer_FindByName(g_RunRoom, "Actors");
  ASSERT_NE(actors, nullptr);
  const int before = Instance_LastId();
  // No layer: nothing is made and no id is spent.
  EXPECT_EQ(g_RunRoom->CreateInstanceOnLayer(1, 2, nullptr, 1), nullptr);
  EXPECT_EQ(Instance_LastId(), before);

  CInstance* onLayer = g_RunRoom->CreateInstanceOnLayer(1, 2, actors, 1);
  CInstance* atDepth = g_RunRoom->CreateInstanceAtDepth(3, 4, -30, 1);
  CInstance* loose = Instance_New(5, 6, Instance_NextId(), 1);
  g_RunRoom->AddInstance(loose);
  struct Case { const char* name; CInstance* inst; int id; float depth; bool dynamicLayer; };
  for (const Case& c : {Case{"on a layer", onLayer, before + 1, 50, false}, Case{"at a depth", atDepth, before + 2, -30, true},
                        Case{"added", loose, before + 3, 0, true}}) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(c.inst, nullptr);
    EXPECT_EQ(c.inst->id, c.id);
    EXPECT_EQ(Instance_FindById(c.id), c.inst);
    EXPECT_FLOAT_EQ(c.inst->depth, c.depth);
    EXPECT_TRUE(c.inst->flags & kInstOnLayer);
    CLayer* l = Layer_FindById(g_RunRoom, c.inst->layer);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->depth, static_cast<int>(c.depth));
    EXPECT_EQ(l->dynamic, c.dynamicLayer);
    ASSERT_NE(Layer_FindInstanceElement(g_RunRoom, c.id), nullptr);
    EXPECT_EQ(Layer_FindInstanceElement(g_RunRoom, c.id)->layer, l);
  }
  EXPECT_EQ(ListOf(g_RunRoom->active), (std::vector<CInstance*>{onLayer, atDepth, loose}));
  ExpectWhole(g_RunRoom->active);
  // The parent's collision interest reaches the child's object.
  EXPECT_TRUE(child->flags & kObjectCollisionB);
}

// A room whose placed instances carry ids above the id counter (an archive written with a
// stale counter): instances made later get ids that are free, so each id finds its own.
TEST_F(RoomForms, InstancesMadeAfterPlacedOnesNeverReuseTheirIds) {
  AddObject(0, "obj");
  const int base = Instance_LastId();   // the counter the archive left
  RoomInstanceDef a, b;
  a.id = base + 1;
  b.id = base + 3;
  b.x = 10;
  AddRoom(0, 30, {a, b});
  StartGame();
  CInstance* placed1 = Instance_FindById(base + 1);
  CInstance* placed3 = Instance_FindById(base + 3);
  ASSERT_NE(placed1, nullptr);
  ASSERT_NE(placed3, nullptr);
  for (int k = 0; k < 3; ++k) g_RunRoom->CreateInstanceAtDepth(0, 0, 0, 0);
  EXPECT_EQ(Instance_FindById(base + 1), placed1);
  EXPECT_EQ(Instance_FindById(base + 3), placed3);
  std::vector<int> ids;
  for (CInstance* i : ListOf(g_RunRoom->active)) ids.push_back(i->id);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end()) << "two instances share an id";
  EXPECT_EQ(ids.size(), 5u);
}

TEST_F(RoomForms, RemovalFormsUnlinkFromTheListThatHoldsTheInstance) {
  CObject* o = AddObject(0, "obj");
  AddRoom(0, 30, {});
  StartGame();
  std::vector<CInstance*> made;
  for (int i = 0; i < 5; ++i) made.push_back(Command_CreateInstance(0, float(i), 0));
  CInstance *a = made[0], *b = made[1], *c = made[2], *d = made[3], *e = made[4];
  // A queued deactivation: the flag is set but b still stands in the active list.
  b->Deactivate();
  ASSERT_TRUE(b->flags & kInstDeactivated);
  ASSERT_FALSE(b->flags & kInstInDeactivatedList);
  const int bId = b->id;
  g_RunRoom->DeleteInstance(b);
  EXPECT_EQ(ListOf(g_RunRoom->active), (std::vector<CInstance*>{a, c, d, e}));
  EXPECT_EQ(g_RunRoom->deactivated.count, 0);
  EXPECT_EQ(Instance_FindById(bId), nullptr);
  EXPECT_TRUE(g_Pending.activation.empty());

  // Detached: out of the room, the id table and the object's lists, but alive and bound.
  g_RunRoom->DetachInstance(c);
  EXPECT_EQ(ListOf(g_RunRoom->active), (std::vector<CInstance*>{a, d, e}));
  EXPECT_EQ(Instance_FindById(c->id), nullptr);
  EXPECT_EQ(c->object, o);
  EXPECT_EQ(o->instances.size(), 3u);
  EXPECT_EQ(c->nextInRoom, nullptr);
  Instance_Free(c);

  // Freed while still linked: the room's list stays whole.
  Instance_Unregister(d);
  Instance_Free(d);
  EXPECT_EQ(ListOf(g_RunRoom->active), (std::vector<CInstance*>{a, e}));
  ExpectWhole(g_RunRoom->active);

  // An instance linked in another room's list is not unlinked through this room.
  CRoom other;
  CInstance* o1 = Instance_New(0, 0, 0, -1);
  CInstance* o2 = Instance_New(0, 0, 0, -1);
  other.active.Append(o1);
  other.active.Append(o2);
  g_RunRoom->RemoveInstance(o2);
  EXPECT_EQ(ListOf(other.active), (std::vector<CInstance*>{o1, o2}));
  ExpectWhole(g_RunRoom->active);
  g_RunRoom->RemoveInstance(e);
  EXPECT_EQ(ListOf(g_RunRoom->active), (std::vector<CInstance*>{a}));
  g_RunRoom->active.Append(e);
}

TEST_F(RoomForms, DeletingActiveInactiveAndManagedInstances) {
  AddObject(0, "obj");
  AddRoom(0, 30, {});
  StartGame();
  CInstance* managed = Command_CreateInstance(0, 0, 0);
  managed->flags |= kInstManaged | kInstPersistent;
  CInstance* plain = Command_CreateInstance(0, 0, 0);
  CInstance* asleep = Command_CreateInstance(0, 0, 0);
  asleep->Deactivate();
  Run_ProcessDeferredChanges();
  ASSERT_EQ(g_RunRoom->deactivated.count, 1);
  const int managedId = managed->id, plainId = plain->id;

  g_RunRoom->DeleteManagedInstances();
  EXPECT_EQ(Instance_FindById(managedId), nullptr);
  EXPECT_EQ(ListOf(g_RunRoom->active), (std::vector<CInstance*>{plain}));

  plain->SetDepth(-5);   // queued changes go with the instance
  plain->Deactivate();
  g_RunRoom->DeleteActiveInstances();
  EXPECT_EQ(g_RunRoom->active.count, 0);
  EXPECT_EQ(g_RunRoom->active.head, nullptr);
  EXPECT_EQ(Instance_FindById(plainId), nullptr);
  EXPECT_TRUE(g_Pending.activation.empty());
  EXPECT_TRUE(g_Pending.depthChange.empty());
  EXPECT_EQ(ListOf(g_RunRoom->deactivated), (std::vector<CInstance*>{asleep}));

  g_RunRoom->DeleteInactiveInstances();
  EXPECT_EQ(g_RunRoom->deactivated.count, 0);
  EXPECT_EQ(Instance_Count(), 0u);
  EXPECT_EQ(Object_FindByIndex(0)->instances.size(), 0u);
}

TEST_F(RoomForms, ClearGivesEveryDefault) {
  for (int version : {1, 2}) {
    SCOPED_TRACE(version);
    g_ArchiveMajorVersion = version;
    CRoom r;
    r.caption = "caption";
    r.width = 10;
    r.height = 20;
    r.speed = 60;
    r.persistent = true;
    r.colour = 0x123456;
    r.showColour = false;
    r.viewsEnabled = true;
    r.backgrounds[3].index = 2;
    r.backgrounds[3].tileX = false;
    r.backgrounds[3].xscale = 3;
    r.views[1].width = 5;
    r.views[1].borderX = 1;
    r.views[1].camera = 5;
    r.views[1].surface = 9;
    r.instances.resize(2);
    r.tiles.resize(3);
    r.physicsWorld = true;
    r.gravityY = 10;
    Layer_New(&r, 10, "Background");
    r.Clear();
    EXPECT_EQ(r.caption, "");
    EXPECT_EQ(r.width, 640);
    EXPECT_EQ(r.height, 480);
    EXPECT_EQ(r.speed, 30);
    EXPECT_FALSE(r.persistent);
    EXPECT_EQ(r.colour, 0xC0C0C0u);
    EXPECT_TRUE(r.showColour);
    EXPECT_FALSE(r.viewsEnabled);
    for (const RoomBackground& b : r.backgrounds) {
      EXPECT_EQ(b.index, -1);
      EXPECT_TRUE(b.tileX && b.tileY);
      EXPECT_FLOAT_EQ(b.xscale, 1);
    }
    EXPECT_FLOAT_EQ(r.views[1].width, 640);
    EXPECT_EQ(r.views[1].borderX, 32);
    EXPECT_EQ(r.views[1].speedX, -1);
    EXPECT_EQ(r.views[1].surface, 9);                       // made with the room, kept
    EXPECT_EQ(r.views[1].camera, version >= 2 ? -1 : 5);   // older archives have no view cameras
    EXPECT_TRUE(r.instances.empty());
    EXPECT_TRUE(r.tiles.empty());
    EXPECT_FALSE(r.physicsWorld);
    EXPECT_EQ(r.gravityY, 0);
    EXPECT_EQ(r.layers.count, 0);
    EXPECT_EQ(r.layers.head, nullptr);
  }
}

TEST_F(RoomForms, ClearingTheRunningRoomDeletesItsInstances) {
  g_ArchiveMajorVersion = 2;
  AddObject(0, "obj");
  RoomInstanceDef def;
  def.id = 100010;
  AddRoom(0, 30, {def});
  StartGame();
  Command_CreateInstance(0, 1, 1)->Deactivate();
  Run_ProcessDeferredChanges();
  ASSERT_EQ(g_RunRoom->active.count + g_RunRoom->deactivated.count, 2);
  g_RunRoom->Clear();
  EXPECT_EQ(g_RunRoom->active.count + g_RunRoom->deactivated.count, 0);
  EXPECT_EQ(Instance_Count(), 0u);
  EXPECT_EQ(g_RunRoom->layers.count, 0);
  // The game goes on in the empty room; new instances still find layers.
  CInstance* later = Command_CreateInstance(0, 2, 2);
  EXPECT_TRUE(later->flags & kInstOnLayer);
  driver.RunFrames(2);
  EXPECT_EQ(Instance_Count(), 1u);
}

TEST_F(RoomForms, StartingARoomMakesInstancesFromDefinitions) {
  AddObject(0, "obj");
  RoomInstanceDef tinted, noObject, plain;
  tinted.id = 100050;
  tinted.colour = 0x80112233;
  tinted.imageIndex = 2;
  tinted.xscale = -1;
  noObject.id = 100051;
  noObject.objectIndex = -1;
  plain.id = 100052;
  plain.x = 7;
  AddRoom(0, 30, {tinted, noObject, plain});
  StartGame();
  CInstance* t = Instance_FindById(100050);
  ASSERT_NE(t, nullptr);
  EXPECT_FLOAT_EQ(t->imageAlpha, 128.0f / 255.0f);
  EXPECT_EQ(t->imageBlend, 0x112233u);
  EXPECT_FLOAT_EQ(t->imageIndex, 2);
  EXPECT_FLOAT_EQ(t->sequenceHead, 2);
  EXPECT_FLOAT_EQ(t->imageXScale, -1);
  // A negative object index makes nothing.
  EXPECT_EQ(Instance_FindById(100051), nullptr);
  EXPECT_EQ(g_RunRoom->active.count, 2);
  EXPECT_FLOAT_EQ(Instance_FindById(100052)->x, 7);
  EXPECT_EQ(g_RunRoom->name, "room0");
}

TEST_F(RoomForms, CopyTakesSettingsListsOfItsOwnAndClonesInstances) {
  CObject* o = AddObject(0, "obj");
  RoomInstanceDef def;
  def.id = 100020;
  CRoom* asset = AddRoom(0, 45, {def});
  asset->caption = "level";
  asset->backgrounds[2].speedX = 3;
  asset->views[4].follow = 0;
  asset->tiles.resize(2);
  // Settings and lists; no instances without the flag.
  CRoom copy;
  copy.views[4].surface = 3;
  copy.Copy(asset, false, false);
  EXPECT_EQ(copy.speed, 45);
  EXPECT_EQ(copy.caption, "level");
  EXPECT_FLOAT_EQ(copy.backgrounds[2].speedX, 3);
  EXPECT_EQ(copy.views[4].follow, 0);
  EXPECT_EQ(copy.views[4].surface, 3);
  EXPECT_EQ(copy.tiles.size(), 2u);
  EXPECT_EQ(copy.active.count, 0);
  asset->instances.clear();   // the copy's definitions are its own
  ASSERT_EQ(copy.instances.size(), 1u);
  EXPECT_EQ(copy.instances[0].id, 100020);
  asset->instances = copy.instances;

  // A running room's instances are cloned, variables and all; a deactivated one stays
  // deactivated and out of its object's lists.
  StartGame();
  CInstance* awake = Instance_FindById(100020);
  ASSERT_NE(awake, nullptr);
  awake->x = 12;
  RValue_SetReal(awake->GetVarRefById(5), 42);
  CInstance* asleep = Command_CreateInstance(0, 3, 4);
  asleep->Deactivate();
  Run_ProcessDeferredChanges();
  {
    CRoom clone;
    clone.Copy(g_RunRoom, false, false);
    ASSERT_EQ(clone.active.count, 1);
    ASSERT_EQ(clone.deactivated.count, 1);
    CInstance* c = clone.active.head;
    EXPECT_NE(c, awake);
    EXPECT_EQ(c->id, 100020);
    EXPECT_FLOAT_EQ(c->x, 12);
    EXPECT_EQ(c->object, o);
    ASSERT_NE(c->FindVarRef(5), nullptr);
    EXPECT_EQ(RValue_AsReal(c->FindVarRef(5)), 42);
    CInstance* s = clone.deactivated.head;
    EXPECT_TRUE(s->flags & kInstInDeactivatedList);
    EXPECT_EQ(o->instances.size(), 2u);   // awake and its clone
    // The clones stand for the source's ids until they go.
    EXPECT_EQ(Instance_FindById(100020), c);
  }
  Instance_Register(awake);
  Instance_Register(asleep);
  EXPECT_EQ(o->instances.size(), 1u);
  driver.RunFrames(1);
}

TEST_F(RoomForms, CopiedRoomsLookThroughCamerasOfTheirOwn) {
  g_ArchiveMajorVersion = 2;
  AddObject(0, "obj");
  CRoom* asset = AddRoom(0, 30, {});
  AddRoom(1, 30, {});
  CCamera* cam = CCameraManager::CreateCamera();
  cam->viewWidth = 320;
  asset->views[0].camera = cam->id;
  asset->views[1].camera = 9999;   // names no camera
  Room_SetOrder({0, 1});
  driver.Start();
  const int dup = Room_Duplicate(0);
  ASSERT_GE(dup, 0);
  CCamera* own = CCameraManager::GetCamera(Room_Get(dup)->views[0].camera);
  ASSERT_NE(own, nullptr);
  EXPECT_NE(own, cam);
  EXPECT_FLOAT_EQ(own->viewWidth, 320);
  EXPECT_EQ(Room_Get(dup)->views[1].camera, -1);
  ASSERT_TRUE(Room_Assign(1, 0));
  const int assignedCamera = Room_Get(1)->views[0].camera;
  EXPECT_NE(assignedCamera, cam->id);
  // The room-made cameras of the running room go at its end; the copies' cameras stay.
  const int ownId = own->id;
  Command_GotoRoom(1);
  driver.RunFrames(1);
  EXPECT_NE(CCameraManager::GetCamera(ownId), nullptr);
  EXPECT_NE(CCameraManager::GetCamera(assignedCamera), nullptr);
  EXPECT_EQ(g_RunRoom->index, 1);
  EXPECT_NE(CCameraManager::GetCamera(g_RunRoom->views[0].camera), nullptr);
}

TEST_F(RoomForms, LegacyBackgroundsScrollByTheirSpeedEachFrame) {
  CRoom* r = AddRoom(0, 30, {});
  r->backgrounds[2].speedX = 2;
  r->backgrounds[2].speedY = -1.5f;
  r->backgrounds[5].x = 4;
  StartGame();
  driver.RunFrames(3);
  EXPECT_FLOAT_EQ(g_RunRoom->backgrounds[2].x, 6);
  EXPECT_FLOAT_EQ(g_RunRoom->backgrounds[2].y, -4.5f);
  EXPECT_FLOAT_EQ(g_RunRoom->backgrounds[5].x, 4);
  EXPECT_FLOAT_EQ(Room_Get(0)->backgrounds[2].x, 0);   // the asset does not move
}

}  // namespace
