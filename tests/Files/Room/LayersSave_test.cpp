// Saved-game layer records: a layer with every saved element kind comes back whole (new
// element ids, by depth, instance elements left out), and records that do not fit their
// buffer (cut short, negative or oversized counts and tilemaps) are refused before anything
// is built.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "Files/Buffer/IBuffer.h"
#include "Files/Room/Room_Layers.h"
#include "tests/Files/Run/ShellFixture.h"

using namespace shelltest;

namespace {

std::vector<uint32_t> Kinds(const CLayer* l) {
  std::vector<uint32_t> v;
  for (CLayerElement* e = l->head; e; e = e->next) v.push_back(e->kind);
  return v;
}
template <class E>
E* First(const CLayer* l, uint32_t kind) {
  for (CLayerElement* e = l->head; e; e = e->next)
    if (e->kind == kind) return static_cast<E*>(e);
  return nullptr;
}

class LayerSave : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    g_ArchiveMajorVersion = 2;
    source = new CRoom();
    target = new CRoom();
  }
  void TearDown() override {
    delete source;
    delete target;
    ShellTest::TearDown();
  }
  // A layer at depth 50 with one element of each saved kind and an instance element.
  CLayer* Filled() {
    CLayer* l = Layer_New(source, 50, "ground");
    l->x = 3;
    l->vspeed = -1.5f;
    l->visible = false;
    l->shader = 2;
    auto* bg = static_cast<CLayerBackgroundElement*>(Layer_TakeElement(kElementBackground));
    bg->data = new LayerBackgroundData();
    bg->data->spriteIndex = 4;
    bg->data->htiled = true;
    bg->data->blend = 0x00FF8040u;
    bg->data->imageIndex = 2.5f;
    Layer_AddElement(source, l, bg, false);
    auto* map = static_cast<CLayerTilemapElement*>(Layer_TakeElement(kElementTilemap));
    map->tileset = 1;
    map->name = "ground";
    map->Resize(3, 2);
    map->tiles = {1, 2, 3 | kTileFlip, 4, 5, 6 | kTileMirror | kTileRotate};
    map->mask = 0xFF;
    map->frame = 7;
    Layer_AddElement(source, l, map, false);
    auto* sp = static_cast<CLayerSpriteElement*>(Layer_TakeElement(kElementSprite));
    sp->spriteIndex = 9;
    sp->x = 10;
    sp->y = 20;
    sp->angle = 45;
    sp->imageIndex = 3;   // not saved
    Layer_AddElement(source, l, sp, false);
    auto* tile = static_cast<CLayerTileElement*>(Layer_TakeElement(kElementTile));
    tile->visible = 1;
    tile->background = 6;
    tile->sourceX = 16;
    tile->sourceY = 32;
    tile->width = 8;
    tile->height = 4;
    tile->blend = 0xFFFFFFFFu;
    Layer_AddElement(source, l, tile, false);
    auto* inst = static_cast<CLayerInstanceElement*>(Layer_TakeElement(kElementInstance));
    inst->instanceId = 100123;
    Layer_AddElement(source, l, inst, false);
    return l;
  }
  CRoom* source = nullptr;
  CRoom* target = nullptr;
};

TEST_F(LayerSave, ALayerComesBackWithItsSavedElements) {
  CLayer* saved = Filled();
  IBuffer b(64, BUFFER_GROW, 1);
  Layer_WriteToBuffer(saved, &b);
  b.Seek(0, 0);
  CLayer* shallow = Layer_New(target, 10, "shallow");
  CLayer* deep = Layer_New(target, 90, "deep");
  CLayer* back = Layer_ReadFromBuffer(target, &b);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(b.m_position, b.m_usedSize);
  EXPECT_EQ(back->id, saved->id);
  EXPECT_EQ(back->name, "ground");
  EXPECT_EQ(back->depth, 50);
  EXPECT_FLOAT_EQ(back->x, 3);
  EXPECT_FLOAT_EQ(back->vspeed, -1.5f);
  EXPECT_FALSE(back->visible);
  EXPECT_EQ(back->shader, 2);
  EXPECT_EQ(shallow->next, back);
  EXPECT_EQ(back->next, deep);
  // Each new element goes before the earlier ones: tiles, sprites, tilemaps, backgrounds.
  EXPECT_EQ(Kinds(back), (std::vector<uint32_t>{kElementTile, kElementSprite, kElementTilemap, kElementBackground}));
  auto* bg = First<CLayerBackgroundElement>(back, kElementBackground);
  ASSERT_NE(bg->data, nullptr);
  EXPECT_EQ(bg->data->spriteIndex, 4);
  EXPECT_TRUE(bg->data->htiled);
  EXPECT_EQ(bg->data->blend, 0x00FF8040u);
  EXPECT_FLOAT_EQ(bg->data->imageIndex, 2.5f);
  auto* map = First<CLayerTilemapElement>(back, kElementTilemap);
  EXPECT_EQ(map->width, 3);
  EXPECT_EQ(map->height, 2);
  EXPECT_EQ(map->tiles, (std::vector<uint32_t>{1, 2, 3 | kTileFlip, 4, 5, 6 | kTileMirror | kTileRotate}));
  EXPECT_EQ(map->mask, 0xFFu);
  EXPECT_FLOAT_EQ(map->frame, 7);
  EXPECT_EQ(map->name, "ground");
  auto* sp = First<CLayerSpriteElement>(back, kElementSprite);
  EXPECT_EQ(sp->spriteIndex, 9);
  EXPECT_FLOAT_EQ(sp->y, 20);
  EXPECT_FLOAT_EQ(sp->angle, 45);
  EXPECT_FLOAT_EQ(sp->imageIndex, 0);   // the pool value
  auto* tile = First<CLayerTileElement>(back, kElementTile);
  EXPECT_EQ(tile->background, 6);
  EXPECT_EQ(tile->sourceY, 32);
  EXPECT_EQ(tile->blend, 0xFFFFFFFFu);
  // Fresh element ids, each found through the room's map.
  for (CLayerElement* e = back->head; e; e = e->next) {
    EXPECT_EQ(Layer_FindElement(target, e->id, nullptr), e);
    for (CLayerElement* o = saved->head; o; o = o->next) EXPECT_NE(o->id, e->id);
  }
  EXPECT_EQ(Layer_FindById(target, back->id), back);
}

TEST_F(LayerSave, RecordsThatDoNotFitTheirBufferAreRefusedWhole) {
  CLayer* saved = Filled();
  IBuffer whole(64, BUFFER_GROW, 1);
  Layer_WriteToBuffer(saved, &whole);
  const int64_t size = whole.m_usedSize;
  // Cut short anywhere: refused, the buffer where it was, the room untouched.
  for (int64_t cut : {int64_t(1), int64_t(4), int64_t(30), size / 2, size - 8, size - 1}) {
    IBuffer b(cut, BUFFER_FIXED, 1);
    b.WriteBlock(BUFFER_U8, whole.m_data, cut);
    b.Seek(0, 0);
    EXPECT_EQ(Layer_ReadFromBuffer(target, &b), nullptr) << cut;
    EXPECT_EQ(b.m_position, 0) << cut;
    EXPECT_EQ(target->layers.count, 0) << cut;
  }
  // Counts and tilemap sizes bounded by the bytes left: no allocation from them.
  struct Writer {
    IBuffer* b;
    void Put(int type, double d) {
      RValue v;
      RValue_InitUnset(&v);
      RValue_SetReal(&v, d);
      b->Write(type, &v);
    }
    void S32(double d) { Put(BUFFER_S32, d); }
    void F32(double d) { Put(BUFFER_F32, d); }
    // Up to the effect's parameters: an enabled effect of no type and none of them (withEffect),
    // or up to the shader only.
    void Header(bool withEffect = true) {
      S32(5);
      b->WriteString("x");
      S32(0);
      for (int i = 0; i < 4; ++i) F32(0);
      for (double d : {1.0, 0.0, -1.0, -1.0, -1.0, -1.0}) S32(d);
      if (!withEffect) return;
      S32(1);
      b->WriteString("");
      S32(0);
    }
    // An effect of type "fx" with one parameter of n values (-1: a single one), `written` of
    // them there, then no elements.
    void Effect(double n, int written) {
      S32(1);
      b->WriteString("fx");
      S32(1);
      b->WriteString("p");
      S32(n);
      S32(0);
      for (int i = 0; i < written; ++i) Put(BUFFER_F64, 0.5);
      for (int i = 0; i < 4; ++i) S32(0);
    }
    // No backgrounds, one tilemap of w x h cells and a few words after it.
    void Tilemap(double w, double h) {
      S32(0);
      S32(1);
      S32(0);
      b->WriteString("m");
      F32(0);
      F32(0);
      S32(w);
      S32(h);
      F32(0);
      for (int i = 0; i < 8; ++i) S32(0);
    }
  };
  struct Case {
    const char* what;
    void (*tail)(Writer&);
    bool ownEffect = false;   // the tail writes the effect part too
  } cases[] = {
      {"effect parameter count past the buffer",
       [](Writer& w) {
         w.S32(1);
         w.b->WriteString("fx");
         w.S32(2000000000);
       },
       true},
      {"effect parameter of -2 values", [](Writer& w) { w.Effect(-2, 1); }, true},
      {"effect parameter of 2000000000 values, 3 written", [](Writer& w) { w.Effect(2000000000, 3); }, true},
      {"negative background count", [](Writer& w) { w.S32(-1); }},
      {"background count past the buffer", [](Writer& w) { w.S32(2000000000); }},
      {"tilemap of 70000 x 70000", [](Writer& w) { w.Tilemap(70000, 70000); }},
      {"tilemap of negative width", [](Writer& w) { w.Tilemap(-3, 2); }},
      {"tilemap of 3 x 3 with 8 words", [](Writer& w) { w.Tilemap(3, 3); }},
  };
  // Each record sits in a buffer of exactly its bytes, as a loaded save does.
  auto exact = [](const IBuffer& from) {
    auto b = std::make_unique<IBuffer>(from.m_usedSize, BUFFER_FIXED, 1);
    b->WriteBlock(BUFFER_U8, from.m_data, from.m_usedSize);
    b->Seek(0, 0);
    return b;
  };
  for (const Case& c : cases) {
    IBuffer grown(64, BUFFER_GROW, 1);
    Writer w{&grown};
    w.Header(!c.ownEffect);
    c.tail(w);
    auto b = exact(grown);
    EXPECT_EQ(Layer_ReadFromBuffer(target, b.get()), nullptr) << c.what;
    EXPECT_EQ(b->m_position, 0) << c.what;
    EXPECT_EQ(target->layers.count, 0) << c.what;
  }
  // An effect parameter of two values that are there reads.
  {
    IBuffer grown(64, BUFFER_GROW, 1);
    Writer w{&grown};
    w.Header(false);
    w.Effect(2, 2);
    ASSERT_NE(Layer_ReadFromBuffer(target, exact(grown).get()), nullptr);
    Layer_DeleteById(target, 5);
  }
  // The same header with a 2 x 2 map that fits reads.
  IBuffer grown(64, BUFFER_GROW, 1);
  Writer w{&grown};
  w.Header();
  w.Tilemap(2, 2);
  CLayer* ok = Layer_ReadFromBuffer(target, exact(grown).get());
  ASSERT_NE(ok, nullptr);
  EXPECT_EQ(First<CLayerTilemapElement>(ok, kElementTilemap)->tiles.size(), 4u);
}

TEST_F(LayerSave, InTheRunningRoomElementsAreReadyAndScriptsGetTheirInstance) {
  AddRoom(0, 30, {});
  StartGame();
  CLayer* saved = Filled();
  RValue script;
  RValue_InitUnset(&script);
  RValue_SetReal(&script, 3);
  saved->SetBeginScript(&script);
  IBuffer b(64, BUFFER_GROW, 1);
  Layer_WriteToBuffer(saved, &b);
  b.Seek(0, 0);
  Layer_DropScriptInstance();
  CLayer* back = Layer_ReadFromBuffer(g_RunRoom, &b);
  ASSERT_NE(back, nullptr);
  EXPECT_NE(Layer_ScriptInstance(), nullptr);
  EXPECT_TRUE(back->HasBeginScript());
  for (CLayerElement* e = back->head; e; e = e->next) EXPECT_EQ(e->runtimeReady, 1) << e->kind;
}

}  // namespace
