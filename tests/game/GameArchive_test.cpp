// The game's archive as the build makes it, read through the engine's loaders: the objects at
// their fixed indices with their parents, the sprites' frame counts, the hero's mask, the code
// table's fixed positions, and act 1's rooms (controllers first, ground under the heroes,
// cameras in bounds, exits over ground).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>

#include "Files/Code/Code_Compiled.h"
#include "Files/Object/Object_Class.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_Chunks.h"
#include "Files/Run/Run_Load.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "game/Game.h"

namespace {

// Drops the loader's log lines so that they don't fill the test output; a failed load still shows
// through the status message kept in s_message.
void Quiet(ArchiveConsole, const char*) {}

// The archive is loaded once for the whole suite and the tests only read it. The outcome is kept
// in statics because the suite set-up runs before there is a test object to hold it.
class GameArchive : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    ArchiveLinkServices s;
    s.log = Quiet;
    Archive_SetLinkServices(s);
    Run_RegisterChunkLoaders();
    // Objects left in the table by an earlier suite of the same process would upset the exact
    // count and indices checked below.
    Object_FreeAll();
    // Each step runs only when the one before succeeded, so st ends up holding the first failure
    // and its message.
    ArchiveStatus st = RunnerLoadGame(KV_GAME_ARCHIVE, true);
    if (st.ok) st = PreScanChunks(g_Archive.image.data(), static_cast<uint32_t>(g_Archive.image.size()));
    if (st.ok) st = LoadGameData();
    s_loaded = st.ok;
    s_message = st.message;
  }
  // The default-made services take Quiet out again, so later suites don't inherit the silent log.
  static void TearDownTestSuite() {
    UnloadGameData();
    Object_FreeAll();
    Archive_SetLinkServices(ArchiveLinkServices{});
  }
  // A fatal failure here makes gtest skip the test body, so the bodies can rely on loaded data.
  void SetUp() override { ASSERT_TRUE(s_loaded) << s_message; }
  static const CObject* Obj(const char* name) { return Object_FindByIndex(Object_FindByName(name)); }
  static bool s_loaded;
  static std::string s_message;
};
bool GameArchive::s_loaded = false;
std::string GameArchive::s_message;

TEST_F(GameArchive, ObjectsStandAtTheirFixedIndicesUnderTheirParents) {
  // The game's objects, and past them only the loader's hidden one.
  EXPECT_EQ(Object_Count(), 227);
  // The std::string makes EXPECT_EQ compare the text; with two plain char pointers it would
  // compare addresses.
  EXPECT_EQ(Object_GetName(226), std::string("__KvInternalObject__226"));
  struct Fixed {
    int index;
    const char* name;
    const char* parent;   // "" none
  };
  // Rows are index, name and direct parent, in no order. Parents chain: 54 o_vek2 stands under
  // o_vek, which is 114 and stands under o_player.
  const Fixed fixed[] = {
      {1, "o_input", ""},        {14, "o_player", ""},        {114, "o_vek", "o_player"},
      {54, "o_vek2", "o_vek"},   {120, "o_game", ""},         {174, "o_stage", ""},
      {201, "o_plat", ""},       {18, "o_enemy", ""},         {143, "o_bullet_e", ""},
      {73, "o_hitbox_p", ""},    {155, "o_eft00", ""},        {200, "o_eft01", ""},
      {178, "o_hitbox_e", ""},   {59, "o_blt_p04", "o_bullet_p"},
      {19, "o_enemy05", "o_enemy"}, {216, "o_enemy00", "o_enemy"}, {220, "o_enemy14", "o_enemy"},
      {52, "o_enemy13", "o_enemy"}, {108, "o_blt_e03", "o_bullet_e"}, {189, "o_blt_e02", "o_bullet_e"},
      {0, "o_enemy29a", "o_enemy24"}, {135, "o_enemy24", "o_enemy"}, {177, "o_enemy59", "o_enemy24"},
      {74, "o_item_maxren", "o_item"}, {80, "o_item_ren1", "o_item"},
      {53, "o_wall_r", "o_wall"}, {104, "o_wall_l", "o_wall"}, {185, "o_wall", ""},
      {41, "o_plat_bar", "o_plat"}, {145, "o_ground_sink", "o_plat"}, {175, "o_swamp", "o_plat"},
      {163, "o_vek2_dead", "o_vek_dead"}, {194, "o_vek_dead", ""}, {146, "o_enemy65b", "o_enemy65a"},
      {176, "o_enemy65a", "o_enemy"}, {138, "o_blt_e32", "o_blt_e31"}, {3, "o_blt_e30", "o_blt_e29"},
  };
  for (const Fixed& f : fixed) {
    SCOPED_TRACE(f.name);
    const CObject* o = Object_FindByIndex(f.index);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->name, f.name);
    // A negative parent means none. It is turned into "" before the name lookup, so a root object
    // compares equal to the "" in its row.
    EXPECT_STREQ(o->parent < 0 ? "" : Object_GetName(o->parent), f.parent);
  }
  // Families: variants under their enemy, controllers under the stage, shots under theirs.
  const std::pair<const char*, const char*> families[] = {
      {"o_enemy06", "o_enemy00"}, {"o_enemy53", "o_enemy00"}, {"o_enemy46", "o_enemy02"},
      {"o_enemy57", "o_enemy13"}, {"o_enemy27", "o_enemy10"}, {"o_enemy58", "o_enemy01"},
      {"o_enemy47", "o_enemy09"}, {"o_enemy61", "o_enemy03"}, {"o_enemy55", "o_enemy23"},
      {"o_enemy63", "o_enemy48"}, {"o_enemy42", "o_enemy44"}, {"o_enemy51", "o_enemy53"},
      {"o_enemy15", "o_enemy"},   {"o_stage0a", "o_stage"},   {"o_stage6l", "o_stage"},
      {"o_blt_e08", "o_blt_e02"}, {"o_blt_p00", "o_bullet_p"}, {"o_plat01", "o_plat_bar"},
      {"o_plat11", "o_plat_bar"}, {"o_plat13", "o_plat"},    {"o_item_life", "o_item"},
  };
  // Only the parent link is held here, not the index. The direct parent is what counts: o_enemy51
  // must name o_enemy53, even though that one is itself a child of o_enemy00.
  for (const auto& [child, parent] : families) {
    const CObject* o = Obj(child);
    ASSERT_NE(o, nullptr) << child;
    EXPECT_STREQ(Object_GetName(o->parent), parent) << child;
  }
  std::set<std::string> names;
  // Stops at 225, short of the loader's object at 226. The set's insert reports false for a name
  // already there, which catches duplicates. Only 1 (o_input) and 120 (o_game) may carry the
  // persistent flag, and both must.
  for (int i = 0; i < 226; ++i) {
    const CObject* o = Object_FindByIndex(i);
    ASSERT_NE(o, nullptr) << i;
    EXPECT_TRUE(names.insert(o->name).second) << o->name;
    EXPECT_EQ((o->flags & kObjectPersistent) != 0, i == 1 || i == 120) << o->name;
  }
}

TEST_F(GameArchive, SpritesHaveTheirFramesAndTheHeroMaskStandsOnItsOrigin) {
  // Pairs of sprite index and frame count.
  const std::pair<int, int> frames[] = {{32, 2}, {112, 2}, {79, 7}, {104, 6}, {105, 2}};
  for (const auto& [sprite, count] : frames) {
    const CSprite* s = Sprite_Get(sprite);
    ASSERT_NE(s, nullptr) << sprite;
    EXPECT_EQ(s->frameCount, count) << sprite;
  }
  const CSprite* mask = Sprite_Get(5);
  ASSERT_NE(mask, nullptr);
  EXPECT_LE(mask->height, 30);
  // Rows count from 0, so the origin lies on the mask's bottom row: a mask 30 high has its origin
  // at 29.
  EXPECT_EQ(mask->originY, mask->height - 1);
  // The objects' sprites are those of their slots: the bomb thrower's body and mask.
  const CObject* thrower = Object_FindByIndex(19);
  EXPECT_EQ(Sprite_Get(thrower->sprite)->frameCount, 5);
  // This 216 is a sprite index, not the object 216 (o_enemy00) of the table above.
  EXPECT_EQ(thrower->mask, 216);
  EXPECT_EQ(Sprite_Get(Obj("o_enemy00")->sprite)->frameCount, 2);
  EXPECT_EQ(Sprite_Get(Obj("o_enemy14")->sprite)->frameCount, 4);
}

// Uses no fixture, since the code table comes with the compiled game and needs no archive loaded.
TEST(GameCode, FixedPositionsHoldTheirNames) {
  const CompiledGameDescriptor* d = Game_Descriptor();
  // The highest position checked is 1290, so 1291 entries are needed. It is fatal because the
  // lookup below has no bounds check of its own.
  ASSERT_GE(d->codeCount, 1291);
  // A slot may have no name. Making a std::string from a null pointer is undefined, so it becomes
  // "" and shows up as an ordinary mismatch.
  const auto at = [&](int i) { return std::string(d->codeTable[i].name ? d->codeTable[i].name : ""); };
  const std::pair<int, const char*> fixed[] = {
      {1006, "tql_Object_o_game_Create_0"}, {1007, "tql_Script_loop_bgm_tql_Object_o_game_Create_0"},
      {1011, "tql_Object_o_game_Other_10"}, {1013, "tql_Object_o_game_Draw_64"},
      {1153, "tql_Object_o_stage_Create_0"}, {1158, "tql_Object_o_stage_Alarm_11"},
      {1159, "tql_Object_o_stage_Step_0"}, {1162, "tql_Object_o_stage_Draw_64"},
      {1267, "tql_Object_o_logo_Create_0"}, {998, "tql_Object_o_title_Draw_0"},
      {1175, "tql_Object_o_stage0a_Create_0"}, {606, "tql_Object_o_stage0d_Step_0"},
      {1023, "tql_Object_o_stage1a_Step_1"}, {610, "tql_Object_o_item_Collision_o_hitbox_p"},
      {1290, "tql_Object_o_stage5a_Step_1"}, {1127, "tql_Object_o_plat11_Step_1"},
      {54, "tql_RoomCC_r_stage0a_0_Create"}, {58, "tql_RoomCC_r_stage0c_0_Create"},
      {313, "tql_RoomCC_r_stage5a_14_Create"}, {314, "tql_RoomCC_r_stage6a_0_Create"},
      {329, "tql_RoomCC_r_stage5b_0_Create"}, {516, "tql_RoomCC_r_stage6i_14_Create"},
  };
  for (const auto& [position, name] : fixed) EXPECT_EQ(at(position), name) << position;
  int named = 0, roomCode = 0;
  std::set<std::string> names;
  for (int i = 0; i < d->codeCount; ++i) {
    if (!d->codeTable[i].name) continue;
    ++named;
    EXPECT_TRUE(names.insert(d->codeTable[i].name).second) << d->codeTable[i].name;
    // rfind from position 0 matches only at the start, so this is a prefix test.
    if (at(i).rfind("tql_RoomCC_", 0) == 0) {
      ++roomCode;
      EXPECT_TRUE(i >= 54 && i <= 516) << at(i);
    }
  }
  // Positions 54 to 516 are 516 - 54 + 1 = 463 slots. As each room entry must lie in that range,
  // this count means the range is filled without a gap.
  EXPECT_EQ(roomCode, 463);
  EXPECT_GE(named, 194 + 463);
}

// Act 1: each area's fixed values and where its room puts them.
TEST_F(GameArchive, ActOneRoomsHoldTheirAreas) {
  struct Area {
    int room;
    const char* controller;
    float p1x, p1y, p2x, p2y;    // hero starts
    float camX, camY;            // where the view starts
    float exitX;                 // the exit: x at least this (0: the boss area)
  };
  const Area areas[] = {
      {6, "o_stage0a", 72, 88, 48, 88, 0, 0, 1328},
      {7, "o_stage0b", 48, 599, 24, 599, 0, 464, 304},
      {9, "o_stage0c", 48, 119, 24, 119, 0, 0, 1040},
      {8, "o_stage0d", 48, 215, 24, 215, 0, 0, 0},
  };
  const int ground = Object_FindByName("o_plat");
  for (const Area& a : areas) {
    SCOPED_TRACE(a.controller);
    const CRoom* r = Room_Get(a.room);
    ASSERT_NE(r, nullptr);
    ASSERT_FALSE(r->instances.empty());
    EXPECT_EQ(r->instances[0].objectIndex, Object_FindByName(a.controller));   // the controller first
    // The top of the ground under a point: the highest ground instance whose span holds x at or below y.
    const auto groundBelow = [&](float x, float y) {
      // With y growing downwards, the highest ground has the smallest y. When nothing qualifies
      // the huge start value is returned, and the callers' limit of 16 then fails.
      float top = 1e9f;
      for (const RoomInstanceDef& d : r->instances) {
        const CObject* o = Object_FindByIndex(d.objectIndex);
        // Exact match on o_plat: its children, such as o_plat_bar, don't count as ground here.
        if (d.objectIndex != ground || !o) continue;
        // The collision mask sprite takes the place of the drawn one when set; negative means not
        // set.
        const CSprite* s = Sprite_Get(o->mask >= 0 ? o->mask : o->sprite);
        const float w = s->width * d.xscale;
        // d.x and d.y are taken as the left and top edges. The span is half open: a sprite 16 wide
        // scaled by 10 at x 0 holds 0 up to but not including 160, so adjoining pieces don't
        // overlap.
        if (x >= d.x && x < d.x + w && d.y >= y) top = std::min(top, d.y);
      }
      return top;
    };
    for (float x : {a.p1x, a.p2x}) {
      // The two starts of an area differ in x, so x alone tells which y belongs to it.
      const float y = x == a.p1x ? a.p1y : a.p2y;
      const float top = groundBelow(x, y);
      // Ground above the point is never returned, so the gap is 0 to 16: a start at y 88 accepts a
      // top from 88 to 104.
      EXPECT_LE(top - y, 16) << "no ground under (" << x << ", " << y << ")";
    }
    EXPECT_TRUE(r->viewsEnabled);
    EXPECT_EQ(r->views[0].width, 320);
    EXPECT_EQ(r->views[0].portWidth, 640);
    EXPECT_LE(a.camX + 320, r->width);
    // The view's far corner must stay inside the room. For room 7 this gives 464 + 240 = 704.
    EXPECT_LE(a.camY + 240, r->height);
    if (a.room == 7) {
      EXPECT_GE(r->height, 704);
    }
    if (a.exitX > 0) {
      EXPECT_LT(a.exitX, r->width);
      // Measured from the first hero's starting height, so in room 6 the ground at x 1328 must
      // have its top between 88 and 104.
      EXPECT_LE(groundBelow(a.exitX, a.p1y) - a.p1y, 16) << "no ground at the exit";
    }
  }
  // The boss arena is walled at both ends and holds its boss.
  const CRoom* arena = Room_Get(8);
  const int wall = Object_FindByName("o_wall");
  // Start values that fail both checks below if the room has no wall at all.
  float left = 1e9f, right = -1;
  bool boss = false;
  for (const RoomInstanceDef& d : arena->instances) {
    if (d.objectIndex == wall) {
      left = std::min(left, d.x);
      right = std::max(right, d.x);
    }
    // Object 19 is o_enemy05 in the fixed table.
    boss = boss || d.objectIndex == 19;
  }
  EXPECT_LE(left, 0);
  EXPECT_GE(right, arena->width - 16);
  EXPECT_TRUE(boss);
}

}  // namespace
