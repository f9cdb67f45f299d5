// Room layers: ids and depth order, element order and removal, pools, tilemap resizing, the
// layer lists of writer-made archives (every kind, effect descriptions, broken records), and
// instances on layers in a running game (placement, depth changes, activation, persistent
// rooms).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "Files/Archive/Archive_ChunkLoader.h"
#include "Files/Base/Console.h"
#include "Files/Object/Object_Load.h"
#include "Files/Room/Room_LayerIds.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_Load.h"
#include "Files/Run/Run_Load.h"
#include "tests/Files/Run/ShellFixture.h"
#include "tools/archive/ArchiveWriter.h"

using namespace shelltest;
using namespace kvarchive;

namespace {

std::vector<CLayer*> Layers(CRoom* room) {
  std::vector<CLayer*> v;
  for (CLayer* l = room->layers.head; l; l = l->next) v.push_back(l);
  return v;
}

std::vector<uint32_t> Kinds(const CLayer* l) {
  std::vector<uint32_t> v;
  for (CLayerElement* e = l->head; e; e = e->next) v.push_back(e->kind);
  return v;
}

std::vector<int> InstanceIds(const CLayer* l) {
  std::vector<int> v;
  for (CLayerElement* e = l->head; e; e = e->next)
    if (e->kind == kElementInstance) v.push_back(static_cast<CLayerInstanceElement*>(e)->instanceId);
  return v;
}

class LayerModel : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    g_ArchiveMajorVersion = 2;
    room = new CRoom();
  }
  void TearDown() override {
    delete room;
    ShellTest::TearDown();
  }
  CRoom* room = nullptr;
};

TEST_F(LayerModel, NewLayersTakeIdsInOrderAndStandByDepth) {
  CLayer* a = Layer_New(room, 100, "a");
  CLayer* b = Layer_New(room, 100, nullptr);
  CLayer* deep = Layer_New(room, 500, "deep");
  CLayer* mid = Layer_New(room, 200, "Mid");
  CLayer* top = Layer_New(room, -5, "top");
  EXPECT_EQ(b->id, a->id + 1);
  EXPECT_EQ(Layers(room), (std::vector<CLayer*>{top, a, b, mid, deep}));
  EXPECT_EQ(Layer_FindByName(room, "MID"), mid);
  EXPECT_EQ(Layer_FindByName(room, nullptr), nullptr);
  EXPECT_EQ(Layer_FindById(room, deep->id), deep);
  EXPECT_EQ(Layer_FindById(nullptr, deep->id), nullptr);
  // The floor keeps run-time ids clear of the archive's.
  Layer_SetIdFloor(Layer_LastId() + 100);
  CLayer* c = Layer_New(room, 0, nullptr);
  EXPECT_EQ(c->id, Layer_IdFloor() + 1);
  EXPECT_EQ(Layer_New(room, 0, nullptr)->id, c->id + 1);
  Layer_DeleteById(room, mid->id);
  EXPECT_EQ(Layer_FindById(room, mid->id), nullptr);
  EXPECT_EQ(room->layers.count, 6);
}

TEST_F(LayerModel, ElementsStandAfterActiveInstancesAndDynamicLayersGoWhenEmpty) {
  CLayer* l = Layer_New(room, 0, "l");
  std::vector<CInstance*> insts;
  for (int i = 0; i < 2; ++i) {
    CInstance* inst = room->CreateInstance(-1, 0, 0);
    insts.push_back(inst);
    Layer_AddInstanceToLayer(room, l, inst);
  }
  CLayerElement* s = Layer_TakeElement(kElementSprite);
  int sid = Layer_AddElement(room, l, s, true);
  EXPECT_EQ(Kinds(l), (std::vector<uint32_t>{kElementInstance, kElementInstance, kElementSprite}));
  EXPECT_EQ(Layer_FindElement(room, sid, nullptr), s);
  // A deactivated instance at the head: the new element goes first.
  insts[1]->flags |= kInstDeactivated;
  CLayerElement* t = Layer_TakeElement(kElementTile);
  Layer_AddElement(room, l, t, true);
  EXPECT_EQ(l->head, t);
  // Removing the last element of a dynamic layer removes the layer; a named one stays.
  CLayer* dyn = Layer_NewDynamicAtDepth(room, 50);
  int e1 = Layer_AddElement(room, dyn, Layer_TakeElement(kElementSprite), true);
  const int dynId = dyn->id;
  Layer_DestroyElement(room, e1, true, false);
  EXPECT_EQ(Layer_FindById(room, dynId), nullptr);
  Layer_DestroyElement(room, sid, true, false);
  EXPECT_EQ(Layer_FindElement(room, sid, nullptr), nullptr);
  EXPECT_NE(Layer_FindById(room, l->id), nullptr);
  // A wrong layer for an instance changes nothing.
  CLayer* other = Layer_New(room, 1, "other");
  Layer_RemoveInstanceElement(room, other, insts[0]);
  EXPECT_EQ(insts[0]->layer, l->id);
  // Destroying a layer takes its instances off it.
  Layer_DeleteById(room, l->id);
  EXPECT_EQ(insts[0]->flags & kInstOnLayer, 0u);
  EXPECT_EQ(insts[0]->layer, -1);
}

TEST_F(LayerModel, PoolsDoubleTheirBatchWhenDry) {
  const int32_t batch = Layer_PoolBatch(kElementInstance);
  std::vector<CLayerElement*> taken;
  const int32_t free = Layer_PoolFree(kElementInstance);
  for (int32_t i = 0; i <= free; ++i) taken.push_back(Layer_TakeElement(kElementInstance));
  EXPECT_EQ(Layer_PoolBatch(kElementInstance), batch * 2);
  EXPECT_EQ(Layer_PoolFree(kElementInstance), batch - 1);
  for (CLayerElement* e : taken) Layer_ReleaseElement(e);
  EXPECT_EQ(Layer_PoolFree(kElementInstance), free + batch);
}

// A room whose instances go with it gives each pool back exactly what its layers list of
// that kind, every element once: instance elements straight from the element table when the
// layers list nothing else and the table files every one of them, by the walk otherwise (a
// sprite element beside them, an instance element linked without being filed).
enum class EndTwist { kInstancesOnly, kMovedAndRemoved, kSpriteBeside, kUnfiled };
struct EndCase {
  const char* name;
  EndTwist twist;
};
class LayerRoomEnd : public LayerModel, public ::testing::WithParamInterface<EndCase> {};

TEST_P(LayerRoomEnd, EachPoolGetsBackWhatTheLayersListed) {
  const EndTwist twist = GetParam().twist;
  CLayer* a = Layer_NewDynamicAtDepth(room, 10);
  CLayer* b = Layer_NewDynamicAtDepth(room, 20);
  CLayer* named = Layer_New(room, 30, "named");
  std::vector<CInstance*> insts;
  for (CLayer* l : {a, b, named})
    for (int i = 0; i < 30; ++i) {
      insts.push_back(room->CreateInstance(-1, 0, 0));
      Layer_AddInstanceToLayer(room, l, insts.back());
    }
  switch (twist) {
    case EndTwist::kInstancesOnly: break;
    case EndTwist::kMovedAndRemoved:
      Layer_SetDepth(room, a, 20, true);   // a's elements move into b, a goes
      Layer_RemoveInstance(room, insts[31]);
      Layer_DestroyElement(room, Layer_FindInstanceElement(room, insts[62]->id)->id, false, false);
      Layer_ReorderInstanceElement(room, insts[89]);
      break;
    case EndTwist::kSpriteBeside: Layer_AddElement(room, named, Layer_TakeElement(kElementSprite), false); break;
    case EndTwist::kUnfiled: {
      auto* e = static_cast<CLayerInstanceElement*>(Layer_TakeElement(kElementInstance));
      e->layer = named;
      Layer_LinkElementBefore(named, nullptr, e);   // listed, in neither table
      break;
    }
  }
  // Made in this order; with nothing moved, the next takes hand them back in it.
  std::vector<CLayerElement*> made;
  for (CInstance* inst : insts) made.push_back(Layer_FindInstanceElement(room, inst->id));
  std::map<uint32_t, int32_t> listed;
  std::set<CLayerElement*> instanceElements;
  for (CLayer* l : Layers(room))
    for (CLayerElement* e = l->head; e; e = e->next) {
      ++listed[e->kind];
      if (e->kind == kElementInstance) instanceElements.insert(e);
    }
  const int32_t freeInstances = Layer_PoolFree(kElementInstance), freeSprites = Layer_PoolFree(kElementSprite);
  delete room;
  room = nullptr;
  EXPECT_EQ(Layer_PoolFree(kElementInstance), freeInstances + listed[kElementInstance]);
  EXPECT_EQ(Layer_PoolFree(kElementSprite), freeSprites + listed[kElementSprite]);
  // Everything on the instance pool's free list comes out once, the room's elements among it.
  std::set<CLayerElement*> out;
  std::vector<CLayerElement*> taken;
  for (int32_t n = Layer_PoolFree(kElementInstance); n > 0; --n) {
    taken.push_back(Layer_TakeElement(kElementInstance));
    EXPECT_TRUE(out.insert(taken.back()).second) << "handed out twice";
  }
  for (CLayerElement* e : instanceElements) EXPECT_EQ(out.count(e), 1u);
  if (twist == EndTwist::kInstancesOnly) {
    ASSERT_GE(taken.size(), made.size());
    EXPECT_TRUE(std::equal(made.begin(), made.end(), taken.begin())) << "taken back in the order they were made";
  }
  for (CLayerElement* e : taken) Layer_ReleaseElement(e);
}

INSTANTIATE_TEST_SUITE_P(Twists, LayerRoomEnd,
                         ::testing::Values(EndCase{"InstancesOnly", EndTwist::kInstancesOnly}, EndCase{"MovedAndRemoved", EndTwist::kMovedAndRemoved},
                                           EndCase{"SpriteBeside", EndTwist::kSpriteBeside}, EndCase{"Unfiled", EndTwist::kUnfiled}),
                         [](const ::testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

// Two tables share the page pool: ids in runs, ids far apart (the ends of the range, negative
// ones, one a hash map cannot hold) and ids around page edges, inserted, replaced and removed
// at random and cleared whole, each answering as a plain map after every step.
TEST(LayerIds, TablesAnswerAsMapsThroughInsertsRemovalsAndClears) {
  std::vector<int32_t> ids;
  for (int32_t i = 0; i < 300; ++i) ids.push_back(1000 + i);
  for (int32_t id : {0, 63, 64, 65, 127, 128, -1, -63, -64, -65, INT32_MAX, INT32_MIN, 1903481007, -1903481007 - 1})
    ids.push_back(id);
  for (int32_t k = 0; k < 40; ++k) ids.push_back(k * 4099 * 64);   // one id per page
  LayerIdTable tables[2];
  std::map<int32_t, void*> models[2];
  std::mt19937 rng(7);
  auto check = [&](int t) {
    ASSERT_EQ(tables[t].Count(), static_cast<int32_t>(models[t].size()));
    for (int32_t id : ids) {
      auto it = models[t].find(id);
      ASSERT_EQ(tables[t].Find(id), it == models[t].end() ? nullptr : it->second) << "table " << t << " id " << id;
    }
    // The runs hand out every record held, once.
    std::vector<void*> handed, held;
    tables[t].ForEachRun([](void* to, void* const* r, int32_t n) { static_cast<std::vector<void*>*>(to)->insert(static_cast<std::vector<void*>*>(to)->end(), r, r + n); }, &handed);
    for (const auto& [id, p] : models[t]) held.push_back(p);
    std::sort(handed.begin(), handed.end());
    std::sort(held.begin(), held.end());
    ASSERT_EQ(handed, held) << "table " << t;
  };
  for (int step = 0; step < 6000; ++step) {
    const int t = static_cast<int>(rng() % 2);
    const int32_t id = ids[rng() % ids.size()];
    const uint32_t what = rng() % 100;
    if (what < 55) {
      void* p = reinterpret_cast<void*>(static_cast<uintptr_t>(step + 1) * 16);
      tables[t].Insert(id, p);
      models[t][id] = p;
    } else if (what < 99) {
      EXPECT_EQ(tables[t].Remove(id), models[t].erase(id) == 1);
    } else {
      tables[t].Clear();
      models[t].clear();
    }
    if (step % 97 == 0 || what >= 99) {
      check(0);
      check(1);
    }
  }
  check(0);
  check(1);
  // A null record removes the id.
  tables[0].Insert(5, &tables);
  tables[0].Insert(5, nullptr);
  EXPECT_EQ(tables[0].Find(5), nullptr);
}

// Element ids are found in the room that holds the element only, never once it is gone,
// through runs longer than a page and after the room's layers went whole.
// Ids in runs come out newest first; ids far apart come out all the same. The bounds of the
// run are those since the last clear.
TEST(LayerIds, RunsHandOutRecordsNewestFirstWhileIdsLieTogether) {
  struct Case {
    const char* name;
    std::vector<int32_t> ids, removed;
    bool falling;   // the whole output in falling id order
  };
  std::vector<int32_t> run, far;
  for (int32_t i = 0; i < 700; ++i) run.push_back(5000 + i);
  for (int32_t k = 0; k < 30; ++k) far.push_back(k * 9973 * 64 - 40000);
  std::vector<int32_t> wholePages;   // every id of pages 5000/64 + 1 .. + 4
  for (int32_t id = 5056; id < 5056 + 4 * 64; ++id) wholePages.push_back(id);
  std::vector<int32_t> scattered;
  for (int32_t i = 0; i < 700; i += 3) scattered.push_back(5000 + i);
  const Case cases[] = {{"run", run, {}, true},
                        {"run with whole pages gone", run, wholePages, true},
                        {"run with gaps", run, scattered, true},
                        {"far apart", far, {}, false},
                        {"empty", {}, {}, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LayerIdTable table;
    // A clear first: ids filed before it do not widen the run's bounds.
    table.Insert(-90000000, &table);
    table.Clear();
    std::map<int32_t, void*> model;
    for (int32_t id : c.ids) {
      void* p = reinterpret_cast<void*>(static_cast<uintptr_t>(id - INT32_MIN + 1) * 8);
      table.Insert(id, p);
      model[id] = p;
    }
    for (int32_t id : c.removed) {
      table.Remove(id);
      model.erase(id);
    }
    std::vector<std::vector<void*>> runs;
    table.ForEachRun([](void* to, void* const* r, int32_t n) { static_cast<std::vector<std::vector<void*>>*>(to)->emplace_back(r, r + n); }, &runs);
    std::vector<void*> all, expected;
    for (const auto& r : runs) {
      EXPECT_TRUE(std::is_sorted(r.rbegin(), r.rend())) << "a run's ids fall";
      all.insert(all.end(), r.begin(), r.end());
    }
    for (auto it = model.rbegin(); it != model.rend(); ++it) expected.push_back(it->second);
    if (!c.falling) {
      std::sort(all.begin(), all.end());
      std::sort(expected.begin(), expected.end());
    }
    EXPECT_EQ(all, expected);
  }
}

TEST_F(LayerModel, ElementsAreFoundInTheirOwnRoomWhileTheyStand) {
  CLayer* l = Layer_New(room, 0, "l");
  std::vector<int> ids;
  for (int i = 0; i < 150; ++i) ids.push_back(Layer_AddElement(room, l, Layer_TakeElement(kElementSprite), true));
  // A copy holds the same ids in another room.
  CRoom copy;
  Layer_CopyRoomLayers(&copy, room);
  for (size_t i = 0; i < ids.size(); i += 3) Layer_DestroyElement(room, ids[i], false, false);
  for (size_t i = 1; i < ids.size(); i += 3) Layer_DestroyElement(&copy, ids[i], false, false);
  for (size_t i = 0; i < ids.size(); ++i) {
    CLayer* owner = nullptr;
    CLayerElement* here = Layer_FindElement(room, ids[i], &owner);
    CLayerElement* there = Layer_FindElement(&copy, ids[i], nullptr);
    EXPECT_EQ(here != nullptr, i % 3 != 0) << i;
    EXPECT_EQ(there != nullptr, i % 3 != 1) << i;
    if (here) {
      EXPECT_EQ(here->id, ids[i]);
      EXPECT_EQ(owner, l);
    }
    if (here && there) {
      EXPECT_NE(here, there);
    }
    if (there) {
      EXPECT_EQ(there->id, ids[i]);
    }
  }
  EXPECT_EQ(Layer_FindElement(room, ids.back() + 1, nullptr), nullptr);
  EXPECT_EQ(Layer_FindElement(room, -1, nullptr), nullptr);
  // The copy's layers go whole: none of its ids is found there, the source keeps its own,
  // and new elements are found again.
  Layer_FreeRoomLayers(&copy);
  for (int id : ids) EXPECT_EQ(Layer_FindElement(&copy, id, nullptr), nullptr);
  EXPECT_NE(Layer_FindElement(room, ids[1], nullptr), nullptr);
  CLayer* again = Layer_New(&copy, 0, nullptr);
  const int fresh = Layer_AddElement(&copy, again, Layer_TakeElement(kElementTile), true);
  EXPECT_GT(fresh, ids.back());
  EXPECT_NE(Layer_FindElement(&copy, fresh, nullptr), nullptr);
  EXPECT_EQ(Layer_FindElement(room, fresh, nullptr), nullptr);
}

TEST_F(LayerModel, TilemapResizeKeepsTheOverlapAndRefusesHugeGrids) {
  CLayerTilemapElement t;
  t.width = 3;
  t.height = 2;
  t.tiles = {1, 2, 3, 4, 5, 6};
  ASSERT_TRUE(t.Resize(0, 5));
  EXPECT_EQ(t.width, 1);
  EXPECT_EQ(t.height, 5);
  EXPECT_EQ(t.tiles, (std::vector<uint32_t>{1, 4, 0, 0, 0}));
  const uint32_t* before = t.tiles.data();
  ASSERT_TRUE(t.Resize(1, 5));
  EXPECT_EQ(t.tiles.data(), before);
  EXPECT_FALSE(t.Resize(70000, 70000));
  EXPECT_EQ(t.width, 1);
  EXPECT_EQ(t.tiles.size(), 5u);
  ASSERT_TRUE(t.Resize(-70000LL * 70000, 3));   // negative: one column
  EXPECT_EQ(t.tiles, (std::vector<uint32_t>{1, 4, 0}));
}

// ---- archives --------------------------------------------------------------------------

struct Loaded {
  bool ok = true;
  std::string why;
};

Loaded LoadRooms(const std::vector<RoomDesc>& rooms) {
  ArchiveWriter w;
  Gen8Desc g;
  w.AddGen8(g);
  ObjtDesc o;
  o.name = "obj";
  int objt = AddObjt(w, {o});
  int room = AddRoom(w, rooms);
  std::vector<uint8_t> image = w.Finish();
  Archive_SetImage(image, "");
  g_Archive.header.version = 15;
  uint8_t* a = g_Archive.image.data();
  Loaded r;
  Archive_TakeRefusal();
  for (int chunk : {objt, room}) {
    uint32_t at = w.BodyOffset(chunk), size = 0;
    std::memcpy(&size, a + at - 4, 4);
    if (!(chunk == objt ? Object_Load(a + at, size, a) : Room_Load(a + at, size, a))) {
      r.ok = false;
      r.why = Archive_TakeRefusal();
      break;
    }
  }
  return r;
}

class LayerArchive : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    g_ArchiveMajorVersion = 2;
  }
  void TearDown() override {
    ShellTest::TearDown();
    UnloadGameData();
  }
};

RoomDesc LayeredRoom() {
  RoomDesc r;
  r.name = "rm";
  r.recordVersion = 2;
  r.instances = {{0, 0, 0, 100001}, {0, 0, 0, 100002}, {0, 0, 0, 100003}};
  LayerDesc inst;
  inst.name = "Instances";
  inst.id = 7;
  inst.depth = 0;
  inst.instances = {100001, 100002, 100003};
  LayerDesc assets;
  assets.name = "Assets";
  assets.id = 3;
  assets.kind = 3;
  assets.depth = 100;
  RoomTileDesc t1, t2;
  t1.background = 1;
  t1.x = -4;
  t1.colour = 0x80102030u;
  t2.background = 2;
  assets.tiles = {t1, t2};
  LayerSpriteDesc s1, s2;
  s1.name = "s1";
  s1.index = 4;
  s1.frame = 2;
  s2.name = "s2";
  assets.sprites = {s1, s2};
  LayerSpriteDesc q;
  q.name = "q";
  assets.sequences = {q};
  LayerParticleDesc p1, p2;
  p1.name = "p1";
  p2.name = "p2";
  assets.particles = {p1, p2};
  LayerDesc map;
  map.name = "Tiles";
  map.id = 12;
  map.kind = 4;
  map.depth = 200;
  map.tileset = 0;
  map.tilesWide = 3;
  map.tilesHigh = 2;
  map.tileWords = {1, 2, 3, 0x10000004, 5, 6};
  LayerDesc noMap = map;
  noMap.name = "NoMap";
  noMap.id = 13;
  noMap.tileset = -1;
  LayerDesc odd;
  odd.name = "Odd";
  odd.id = 14;
  odd.kind = 5;
  LayerDesc bg;
  bg.name = "Back";
  bg.id = 2;
  bg.kind = 1;
  bg.depth = 300;
  bg.background.sprite = 9;
  bg.background.colour = 0x7F00FF00u;
  bg.background.htiled = true;
  LayerDesc fx;
  fx.name = "Fx";
  fx.id = 20;
  fx.kind = 6;
  fx.depth = -100;
  fx.effectType = "_filter_x";
  fx.effectEntries = {{1, "g_Colour", "#FF0000FF"},
                      {0, "g_Amount", "0.5"},
                      {0, "g_Amount", "0.25"},
                      {2, "g_Sprite", "spr_a"},
                      {2, "g_Texture", "pic.png"},
                      {1, "g_Long", "#1234567890ABCDEF1234567890"},
                      {0, "g_None", "", true}};
  r.layers = {inst, assets, map, noMap, odd, bg, fx};
  return r;
}

TEST_F(LayerArchive, EveryLayerKindBuildsFromTheRoomRecord) {
  Loaded res = LoadRooms({LayeredRoom()});
  ASSERT_TRUE(res.ok) << res.why;
  CRoom* room = Room_Get(0);
  ASSERT_NE(room, nullptr);
  std::vector<CLayer*> layers = Layers(room);
  ASSERT_EQ(layers.size(), 7u);
  std::vector<int> ids;
  for (CLayer* l : layers) ids.push_back(l->id);
  EXPECT_EQ(ids, (std::vector<int>{20, 7, 14, 3, 12, 13, 2}));
  EXPECT_GE(Layer_IdFloor(), 20);
  // Instances stand in reverse record order.
  CLayer* inst = Layer_FindByName(room, "instances");
  EXPECT_EQ(InstanceIds(inst), (std::vector<int>{100003, 100002, 100001}));
  // Assets: particles, sequences, sprites, tiles, each group reversed.
  CLayer* assets = Layer_FindById(room, 3);
  std::vector<std::string> names;
  for (CLayerElement* e = assets->head; e; e = e->next) names.push_back(e->name);
  EXPECT_EQ(names, (std::vector<std::string>{"p2", "p1", "q", "s2", "s1", "", ""}));
  EXPECT_EQ(Kinds(assets).back(), uint32_t{kElementTile});
  auto* tile = static_cast<CLayerTileElement*>(assets->tail);
  EXPECT_EQ(tile->background, 1);
  EXPECT_FLOAT_EQ(tile->x, -4);
  EXPECT_EQ(tile->blend, 0x102030u);
  EXPECT_NEAR(tile->alpha, 128 / 255.0f, 1e-6);
  auto* s1 = static_cast<CLayerSpriteElement*>(assets->tail->prev->prev);
  EXPECT_EQ(s1->spriteIndex, 4);
  EXPECT_FLOAT_EQ(s1->imageIndex, 2);
  EXPECT_FLOAT_EQ(s1->sequencePosition, 2);
  // Tilemaps: words as stored; a negative tileset gives no element; other kinds hold none.
  auto* map = static_cast<CLayerTilemapElement*>(Layer_FindById(room, 12)->head);
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(map->width, 3);
  EXPECT_EQ(map->tiles, (std::vector<uint32_t>{1, 2, 3, 0x10000004, 5, 6}));
  EXPECT_EQ(map->name, "Tiles");
  EXPECT_EQ(Layer_FindById(room, 13)->count, 0);
  EXPECT_EQ(Layer_FindById(room, 14)->count, 0);
  auto* bg = static_cast<CLayerBackgroundElement*>(Layer_FindById(room, 2)->head);
  ASSERT_NE(bg->data, nullptr);
  EXPECT_EQ(bg->data->spriteIndex, 9);
  EXPECT_TRUE(bg->data->htiled);
  EXPECT_EQ(bg->data->blend, 0x00FF00u);
  EXPECT_NEAR(bg->data->alpha, 127 / 255.0f, 1e-6);
  // Effect description: colour as four floats, consecutive entries of one name as one
  // parameter, image files and missing values skipped, long colour text read to 8 digits.
  const LayerEffectInfo* fx = Layer_FindById(room, 20)->effectInfo;
  ASSERT_NE(fx, nullptr);
  EXPECT_EQ(fx->type, "_filter_x");
  EXPECT_FALSE(fx->singleLayer);
  ASSERT_EQ(fx->params.size(), 4u);
  EXPECT_EQ(fx->params[0].floats, (std::vector<float>{1, 0, 0, 1}));
  EXPECT_EQ(fx->params[1].floats, (std::vector<float>{0.5f, 0.25f}));
  EXPECT_EQ(fx->params[2].type, 4);
  EXPECT_EQ(fx->params[2].texts, (std::vector<std::string>{"spr_a"}));
  EXPECT_EQ(fx->params[3].name, "g_Long");
  EXPECT_EQ(fx->params[3].floats, (std::vector<float>{0x78 / 255.0f, 0x56 / 255.0f, 0x34 / 255.0f, 0x12 / 255.0f}));
}

TEST_F(LayerArchive, BrokenLayerListsAreRefusedNamingTheRoomChunk) {
  RoomDesc pastEnd = LayeredRoom();
  pastEnd.forceLayerListOffset = 0x7FFFFFF0u;
  RoomDesc bigMap = LayeredRoom();
  bigMap.layers[2].tilesWide = 70000;   // the words would run past the chunk
  struct Case {
    const char* name;
    RoomDesc room;
    const char* message;
  } cases[] = {
      {"list offset", pastEnd, "ROOM: layer list of room 0 at offset"},
      {"tilemap cells", bigMap, "ROOM: tilemap cells of room 0's layer list"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    Run_FreeGame();
    Loaded r = LoadRooms({c.room});
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.why.find(c.message), std::string::npos) << r.why;
  }
}

// ---- instances on layers in a running game -------------------------------------------

class LayerInstances : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    g_ArchiveMajorVersion = 2;
    AddObject(0, "obj");
  }
  void StartAt(std::vector<RoomInstanceDef> defs) {
    AddRoom(0, 30, std::move(defs));
    StartGame();
  }
  CInstance* Make(float depth) {
    CInstance* inst = Command_CreateInstance(0, 0, 0);
    inst->depth = depth;
    Layer_RemoveInstance(g_RunRoom, inst);
    Layer_AddInstance(g_RunRoom, inst);
    return inst;
  }
};

TEST_F(LayerInstances, DepthChangesTakeTheLayerAlongOrMoveTheInstance) {
  StartAt({});
  CInstance* a = Make(100.7f);
  CLayer* l100 = Layer_FindById(g_RunRoom, a->layer);
  ASSERT_NE(l100, nullptr);
  EXPECT_TRUE(l100->dynamic);
  EXPECT_EQ(l100->depth, 100);
  const int id100 = l100->id;
  // Under 20: the layer follows.
  a->SetDepth(110);
  Run_ProcessDeferredChanges();
  EXPECT_EQ(a->layer, id100);
  EXPECT_EQ(l100->depth, 110);
  // 20 or more: another dynamic layer, the empty one destroyed.
  a->SetDepth(130);
  Run_ProcessDeferredChanges();
  EXPECT_NE(a->layer, id100);
  EXPECT_EQ(Layer_FindById(g_RunRoom, id100), nullptr);
  EXPECT_EQ(Layer_FindById(g_RunRoom, a->layer)->depth, 130);
  // Two instances at one depth share a layer, the later one first.
  CInstance* b = Make(130);
  EXPECT_EQ(b->layer, a->layer);
  EXPECT_EQ(InstanceIds(Layer_FindById(g_RunRoom, a->layer)), (std::vector<int>{b->id, a->id}));
  // A lone instance moving onto another dynamic layer's depth merges into it.
  CInstance* c = Make(145);
  const int id145 = c->layer;
  c->SetDepth(130);
  Run_ProcessDeferredChanges();
  EXPECT_EQ(Layer_FindById(g_RunRoom, id145), nullptr);
  EXPECT_EQ(c->layer, a->layer);
  EXPECT_EQ(InstanceIds(Layer_FindById(g_RunRoom, a->layer)), (std::vector<int>{c->id, b->id, a->id}));
}

TEST_F(LayerInstances, LayerDepthMovesBeforeOrAfterLayersOfTheNewDepthAndNeverMerges) {
  StartAt({});
  CLayer* x = Layer_New(g_RunRoom, 50, "x");
  CLayer* y = Layer_New(g_RunRoom, 50, "y");
  CLayer* up = Layer_New(g_RunRoom, 90, "up");
  CLayer* down = Layer_New(g_RunRoom, 10, "down");
  Layer_SetDepth(g_RunRoom, up, 50, false);
  Layer_SetDepth(g_RunRoom, down, 50, false);
  std::vector<CLayer*> order;
  for (CLayer* l : Layers(g_RunRoom))
    if (l->depth == 50) order.push_back(l);
  EXPECT_EQ(order, (std::vector<CLayer*>{up, x, y, down}));
}

TEST_F(LayerInstances, DeactivationMovesTheElementToTheTailAndBack) {
  StartAt({});
  CInstance* a = Make(7);
  CInstance* b = Make(7);
  CLayer* l = Layer_FindById(g_RunRoom, a->layer);
  EXPECT_EQ(InstanceIds(l), (std::vector<int>{b->id, a->id}));
  b->Deactivate();
  Run_ProcessDeferredChanges();
  EXPECT_EQ(InstanceIds(l), (std::vector<int>{a->id, b->id}));
  b->Activate();
  Run_ProcessDeferredChanges();
  EXPECT_EQ(InstanceIds(l), (std::vector<int>{b->id, a->id}));
}

// Output console that keeps what it is given.
struct CaptureConsole : tagIConsole {
  std::string text;
  void Output(const char* format, ...) override {
    va_list ap;
    va_start(ap, format);
    char buffer[512];
    vsnprintf(buffer, sizeof(buffer), format, ap);
    va_end(ap);
    text += buffer;
  }
};

// A room whose layers name none of its instances places each as it is made; one whose layers
// name an instance (here one it does not have) places them all after. Both give the same
// layers, element ids, element order and depths, and the room's sequence element says once
// that it has no player.
TEST_F(LayerInstances, RoomStartPlacesItsInstancesAlikeWhetherItsLayersNameOneOrNot) {
  auto start = [&](bool nameOne) {
    Run_FreeGame();
    AddObject(0, "level");
    AddObject(1, "deep")->depth = 5;
    AddObject(2, "high")->depth = -3;
    std::vector<RoomInstanceDef> defs;
    for (int object : {1, 2, 1, 0, 2}) {
      RoomInstanceDef d;
      d.objectIndex = object;
      d.id = 100001 + static_cast<int>(defs.size());
      defs.push_back(d);
    }
    CRoom* asset = AddRoom(0, 30, defs);
    CLayer* bg = Layer_New(asset, 100, "bg");
    CLayerElement* sequence = Layer_TakeElement(kElementSequence);
    sequence->id = Layer_NextElementId();
    Layer_InsertElement(asset, bg, sequence, false);
    if (nameOne) {
      auto* e = static_cast<CLayerInstanceElement*>(Layer_TakeElement(kElementInstance));
      e->instanceId = 999999;
      e->id = Layer_NextElementId();
      Layer_InsertElement(asset, bg, e, false);
    }
    const int layerBase = Layer_LastId(), elementBase = Layer_NextElementId();
    CaptureConsole console;
    tagIConsole* saved = g_DebugConsole;
    g_DebugConsole = &console;
    StartGame();
    g_DebugConsole = saved;
    std::string layout;
    for (CLayer* l : Layers(g_RunRoom)) {
      if (!l->dynamic) continue;
      layout.append("layer ").append(std::to_string(l->id - layerBase)).append(" at ");
      layout.append(std::to_string(l->depth)).append(":");
      for (CLayerElement* e = l->head; e; e = e->next) {
        layout.append(" ").append(std::to_string(static_cast<CLayerInstanceElement*>(e)->instanceId));
        layout.append("#").append(std::to_string(e->id - elementBase));
      }
      layout += "\n";
    }
    for (CInstance* inst = g_RunRoom->active.head; inst; inst = inst->nextInRoom)
      layout += std::to_string(inst->id) + " on " + std::to_string(inst->layer - layerBase) + " at " +
                std::to_string(static_cast<int>(inst->depth)) + "\n";
    size_t said = 0;
    for (size_t at = 0; (at = console.text.find("Couldn't create new sequence", at)) != std::string::npos; ++at) ++said;
    layout += "sequence messages " + std::to_string(said) + "\n";
    Run_EndGame();
    return layout;
  };
  const std::string asMade = start(false);
  EXPECT_EQ(asMade,
            "layer 2 at -3: 100005#5 100002#2\n"
            "layer 3 at 0: 100004#4\n"
            "layer 1 at 5: 100003#3 100001#1\n"
            "100001 on 1 at 5\n100002 on 2 at -3\n100003 on 1 at 5\n100004 on 3 at 0\n100005 on 2 at -3\n"
            "sequence messages 1\n");
  EXPECT_EQ(start(true), asMade);
}

// Runs of one depth among a room's instances, beside a layer of that depth that is not
// dynamic: placed as made or all after, each instance stands on the one dynamic layer of its
// depth, whose elements are its instances newest first.
TEST_F(LayerInstances, RoomStartRunsOfOneDepthShareTheirDynamicLayer) {
  const std::vector<std::vector<int>> orders = {{1, 1, 2, 2, 1, 0, 0, 1}, {0, 0, 0}, {2, 1, 1, 1, 2, 2, 0, 2}};
  for (const std::vector<int>& objects : orders)
    for (bool nameOne : {false, true}) {
      SCOPED_TRACE(std::to_string(objects.size()) + (nameOne ? " placed after" : " placed as made"));
      Run_FreeGame();
      AddObject(0, "level");
      AddObject(1, "deep")->depth = 5;
      AddObject(2, "high")->depth = -3;
      std::vector<RoomInstanceDef> defs;
      for (int object : objects) {
        RoomInstanceDef d;
        d.objectIndex = object;
        d.id = 100001 + static_cast<int>(defs.size());
        defs.push_back(d);
      }
      CRoom* asset = AddRoom(0, 30, defs);
      CLayer* fixed = Layer_New(asset, 5, "fixed");
      if (nameOne) {
        auto* e = static_cast<CLayerInstanceElement*>(Layer_TakeElement(kElementInstance));
        e->instanceId = 999999;
        e->id = Layer_NextElementId();
        Layer_InsertElement(asset, fixed, e, false);
      }
      StartGame();
      std::map<int, std::vector<int>> newestFirst;   // by depth
      for (CInstance* inst = g_RunRoom->active.head; inst; inst = inst->nextInRoom) {
        EXPECT_EQ(inst->depth, static_cast<float>(inst->object->depth)) << inst->id;
        std::vector<int>& ids = newestFirst[inst->object->depth];
        ids.insert(ids.begin(), inst->id);
      }
      std::map<int, int> dynamicAt;   // depth -> layer id
      for (CLayer* l : Layers(g_RunRoom)) {
        if (!l->dynamic) continue;
        EXPECT_EQ(dynamicAt.count(l->depth), 0u) << "two dynamic layers at " << l->depth;
        dynamicAt[l->depth] = l->id;
        EXPECT_EQ(InstanceIds(l), newestFirst[l->depth]) << "at " << l->depth;
      }
      EXPECT_EQ(dynamicAt.size(), newestFirst.size());
      for (CInstance* inst = g_RunRoom->active.head; inst; inst = inst->nextInRoom)
        EXPECT_EQ(inst->layer, dynamicAt[inst->object->depth]) << inst->id;
      Run_EndGame();
    }
}

TEST_F(LayerInstances, RoomInstancesGoOntoTheirLayersAndPersistentRoomsRebindThem) {
  RoomInstanceDef d1, d2;
  d1.id = 100001;
  d2.id = 100002;
  CRoom* r0 = AddRoom(0, 30, {d1, d2});
  r0->persistent = true;
  CLayer* named = Layer_New(r0, 10, "Instances");
  for (int id : {100001, 100002}) {
    auto* e = static_cast<CLayerInstanceElement*>(Layer_TakeElement(kElementInstance));
    e->instanceId = id;
    e->id = Layer_NextElementId();
    Layer_InsertElement(r0, named, e, false);
  }
  AddRoom(1, 30, {});
  Object_InheritEvents();
  Room_SetOrder({0, 1});
  driver.Start();
  CLayer* running = Layer_FindByName(g_RunRoom, "instances");
  ASSERT_NE(running, nullptr);
  EXPECT_EQ(InstanceIds(running), (std::vector<int>{100002, 100001}));
  CInstance* first = Instance_FindById(100001);
  EXPECT_EQ(first->layer, running->id);
  EXPECT_FLOAT_EQ(first->depth, 10);
  Command_GotoRoom(1);
  driver.RunFrames(1);
  Command_GotoRoom(0);
  driver.RunFrames(1);
  running = Layer_FindByName(g_RunRoom, "instances");
  EXPECT_EQ(Instance_FindById(100001), first);
  EXPECT_EQ(running->count, 2);
  EXPECT_EQ(first->layer, running->id);
  EXPECT_NE(first->flags & kInstOnLayer, 0u);
  // The room asset's layers hold the same layer ids and an unbound element of the same
  // instance id: freeing them leaves the running instance on its layer.
  Layer_FreeRoomLayers(r0);
  EXPECT_EQ(first->layer, running->id);
  EXPECT_NE(first->flags & kInstOnLayer, 0u);
  EXPECT_EQ(Layer_FindInstanceElement(g_RunRoom, 100001)->instance, first);
  // Destroyed instances leave their layers.
  Command_Destroy(first);
  g_RunRoom->RemoveDestroyedInstances(false);
  EXPECT_EQ(InstanceIds(running), (std::vector<int>{100002}));
}

}  // namespace
