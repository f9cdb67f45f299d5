// The game-data generator's game side: the code table, objects and rooms read from small
// source folders, the description and include made from them, and every bad source named by
// file, line and field.
#include <gtest/gtest.h>
#include <json-c/json.h>

#include <algorithm>
#include <fstream>
#include <random>

#include "tools/gamedata/GameData_Game.h"

namespace {

using namespace gamedata;

// The random suffix keeps runs from sharing a folder. The rooms subfolder is made here because
// Write opens files but creates no folders. The caller removes the folder when done.
fs::path TempDir(const char* name) {
  fs::path d = fs::temp_directory_path() / (std::string(name) + std::to_string(std::random_device{}()));
  fs::create_directories(d / "rooms");
  return d;
}
// Opening truncates, so a second Write to the same path replaces the first text whole;
// BadSourcesAreNamed relies on this to swap one good source for a bad one.
void Write(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }

// Position 2 is left out on purpose, and positions 1 and 5 lack the "written" mark, so the tests
// can tell a free position, a named but unwritten one and a written one apart.
const char* kCodeTable =
    "# position name\n"
    "0 tql_Object_o_game_Create_0 written\n"
    "1 tql_Object_o_game_Step_0\n"
    "3 tql_Object_o_item_Collision_o_hit_box written\n"
    "4 tql_RoomCC_r_test_0_Create written\n"
    "5 tql_RoomCC_r_test_1_Create\n"
    "6 tql_Script_wave written\n";
// Indices run from 0 without a gap. The sprite and mask numbers must stay below the sprite count
// passed to Objects_Read, which is 2 in these tests.
const char* kObjects =
    "0 o_game depth=-10 persistent=1 visible=0\n"
    "1 o_hit_box sprite=1 mask=0\n"
    "2 o_item parent=o_hit_box solid=1\n";
// The tilemap is 4 by 2 cells, so it needs two tiles lines of four entries. Members 0 and 1 pair
// with the two tql_RoomCC_r_test entries of the code table, of which only member 0's is written.
const char* kRoom =
    "room 0 r_test   # the only room\n"
    "size 64 32\n"
    "speed 60\n"
    "view 0 0 32 32 0 0 64 64\n"
    "layer Ground tilemap 100 ts 4 2\n"
    "tiles . 1 1 0\n"
    "tiles 1 1 1 1\n"
    "layer Things instances 0\n"
    "instance o_game 0 0\n"
    "instance o_item 16 8 member=0\n"
    "instance o_item 32 8 member=1 xscale=2\n";

// With a count of 2 the usable tile numbers are 0 and 1, which is why the bad case with tile 7 is
// refused.
std::vector<TilesetOut> OneTileset() {
  TilesetOut t;
  t.name = "ts";
  t.sheet = "ts.png";
  t.columns = 2;
  t.count = 2;
  return {t};
}

TEST(GameData, SourcesMakeTheIncludeAndTheDescription) {
  const fs::path dir = TempDir("kv_gamedata_ok_");
  Write(dir / "codetable.txt", kCodeTable);
  Write(dir / "objects.txt", kObjects);
  Write(dir / "rooms" / "r_test.txt", kRoom);
  GameSources g;
  g.code = CodeTable_Read(dir);
  ASSERT_EQ(g.code.names.size(), 7u);
  EXPECT_EQ(g.code.names[2], "");   // a free position
  EXPECT_TRUE(g.code.Written("tql_Script_wave"));
  EXPECT_FALSE(g.code.Written("tql_Object_o_game_Step_0"));
  // Sprite a keeps its default index and has no given box, while b gives one with only the right
  // edge set. The two take different paths to the "bbox" value checked at the end.
  SpriteOut a, b;
  a.name = "spr_a";
  b.index = 1;
  b.name = "spr_b";
  b.bboxGiven = true;
  b.bboxRight = 3;
  g.sprites = {a, b};
  g.tilesets = OneTileset();
  // The 2 is the number of sprites above; Objects_Read gets only this count, not the sprites, to
  // check sprite and mask numbers against.
  g.objects = Objects_Read(dir, 2);
  ASSERT_EQ(g.objects.size(), 3u);
  EXPECT_TRUE(g.objects[0].persistent);
  EXPECT_FALSE(g.objects[0].visible);
  EXPECT_EQ(g.objects[0].depth, -10);
  // Both fields in one number: sprite 1 and mask 0 give 1 * 10 + 0 = 10.
  EXPECT_EQ(g.objects[1].sprite * 10 + g.objects[1].mask, 10);
  EXPECT_EQ(g.objects[2].parent, "o_hit_box");
  g.rooms = Rooms_Read(dir, g.objects, g.tilesets);
  ASSERT_EQ(g.rooms.size(), 1u);
  const RoomSource& r = g.rooms[0];
  // Width 64 and height 32 give 64 * 100 + 32 = 6432.
  EXPECT_EQ(r.width * 100 + r.height, 6432);
  ASSERT_EQ(r.layers.size(), 2u);
  EXPECT_EQ(r.layers[0].tiles, (std::vector<int>{0, 2, 2, 1, 2, 2, 2, 2}));   // "." none, else tile + 1
  // A layer holds indices into the room's own instance list, not the instances themselves.
  EXPECT_EQ(r.layers[1].instances, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(r.instances[2].member, 1);
  EXPECT_DOUBLE_EQ(r.instances[2].xscale, 2);

  // The include declares the written functions and leaves the others null.
  const std::string inc = CodeTable_Include(g.code);
  // Event code returns nothing and takes two object pointers; script code, checked next, returns
  // an RValue pointer and takes a result, an argument count and the arguments as well.
  EXPECT_NE(inc.find("void tql_Object_o_game_Create_0(KvObjectBase*, KvObjectBase*);"), std::string::npos);
  EXPECT_NE(inc.find("RValue* tql_Script_wave(KvObjectBase*, KvObjectBase*, RValue*, int, RValue**);"), std::string::npos);
  EXPECT_EQ(inc.find("void tql_Object_o_game_Step_0"), std::string::npos);
  // An unwritten function keeps its row, with null pointers, so the functions after it stay at
  // their positions.
  EXPECT_NE(inc.find("{\"tql_Object_o_game_Step_0\", nullptr, nullptr}"), std::string::npos);
  // The count is the highest position plus one, 6 + 1 = 7, so the free position 2 is included.
  EXPECT_NE(inc.find("kGameCodeCount = 7;"), std::string::npos);

  // The description refers to written code only: o_game's Create, not its Step; the item's
  // collision with the object named; member 0's creation code, not member 1's.
  json_object* root = json_tokener_parse(Description_Write(g).c_str());
  // The parsed tree is owned through root alone. The objects fetched from it below are borrowed,
  // so they must not be released separately or used after the json_object_put at the end.
  ASSERT_NE(root, nullptr);
  json_object* chunks = json_object_object_get(root, "chunks");
  std::map<std::string, json_object*> byTag;
  for (size_t i = 0; i < json_object_array_length(chunks); ++i) {
    json_object* c = json_object_array_get_idx(chunks, i);
    byTag[json_object_get_string(json_object_object_get(c, "tag"))] = c;
  }
  json_object* objects = json_object_object_get(byTag["OBJT"], "objects");
  ASSERT_EQ(json_object_array_length(objects), 3u);
  // The comparison is on json-c's text form, so the order of the keys counts as well as their
  // values.
  EXPECT_STREQ(json_object_to_json_string(json_object_object_get(json_object_array_get_idx(objects, 0), "events")),
               R"([ { "event": "Create", "sub": 0, "code": 0 } ])");
  // Code 3 is the position in the code table, not a rank among the entries present: the gap at 2
  // is not closed up.
  EXPECT_STREQ(json_object_to_json_string(json_object_object_get(json_object_array_get_idx(objects, 2), "events")),
               R"([ { "event": "Collision", "sub": "o_hit_box", "code": 3 } ])");
  json_object* hitBox = json_object_array_get_idx(objects, 1);
  // The object source gives sprites by number, the description by name: sprite=1 becomes spr_b and
  // mask=0 becomes spr_a.
  EXPECT_STREQ(json_object_get_string(json_object_object_get(hitBox, "sprite")), "spr_b");
  EXPECT_STREQ(json_object_get_string(json_object_object_get(hitBox, "mask")), "spr_a");
  json_object* room = json_object_array_get_idx(json_object_object_get(byTag["ROOM"], "rooms"), 0);
  json_object* instances = json_object_object_get(room, "instances");
  // Instance 1 has member=0, whose creation code sits at position 4. Instance 2 has member=1,
  // whose code at position 5 is not written, so the key is absent rather than null or negative.
  EXPECT_EQ(json_object_get_int(json_object_object_get(json_object_array_get_idx(instances, 1), "creationCode")), 4);
  EXPECT_EQ(json_object_object_get(json_object_array_get_idx(instances, 2), "creationCode"), nullptr);
  // The room's first instance gets id 100000.
  EXPECT_EQ(json_object_get_int(json_object_object_get(json_object_array_get_idx(instances, 0), "id")), 100000);
  json_object* sprites = json_object_object_get(byTag["SPRT"], "sprites");
  EXPECT_STREQ(json_object_get_string(json_object_object_get(json_object_array_get_idx(sprites, 0), "bbox")), "opaque");
  // Only the right edge was set, so the other three numbers are the defaults, 0.
  EXPECT_STREQ(json_object_to_json_string(json_object_object_get(json_object_array_get_idx(sprites, 1), "bbox")), "[ 0, 0, 3, 0 ]");
  json_object_put(root);
  // The same sources give the same bytes.
  EXPECT_EQ(Description_Write(g), Description_Write(g));
  fs::remove_all(dir);
}

// Every bad source stops the generator with its file, line and field.
TEST(GameData, BadSourcesAreNamed) {
  struct Case {
    const char* file;      // which source the case replaces
    const char* text;
    const char* named;     // the file name the error carries
    // Counted from 1, blank lines included. It is 0 where the fault belongs to no single line,
    // such as a code name whose object does not exist.
    int line;
    const char* field;
  };
  // A code name is checked even without the "written" mark, as the o_ghost case shows. In the
  // parent cases, o_game and o_hit_box naming each other form a loop, reported at the first of
  // them. A tilemap one row short is reported at its last tiles line.
  const Case cases[] = {
      {"codetable.txt", "0 tql_A\n1 tql_A\n", "codetable.txt", 2, "name"},
      {"codetable.txt", "0 tql_A\n0 tql_B\n", "codetable.txt", 2, "name"},
      {"codetable.txt", "x tql_A\n", "codetable.txt", 1, "position"},
      {"codetable.txt", "0 Create\n", "codetable.txt", 1, "name"},
      {"codetable.txt", "\n\n0 tql_A done\n", "codetable.txt", 3, "written"},
      {"codetable.txt", "0 tql_Object_o_ghost_Create_0\n", "codetable.txt", 0, "name"},
      {"codetable.txt", "0 tql_RoomCC_r_nowhere_0_Create written\n", "codetable.txt", 0, "name"},
      {"codetable.txt", "0 tql_RoomCC_r_test_x_Create\n", "codetable.txt", 0, "name"},
      {"objects.txt", "0 o_game\n2 o_item\n", "objects.txt", 2, "index"},
      {"objects.txt", "0 o_game sprite=5\n", "objects.txt", 1, "sprite"},
      {"objects.txt", "0 o_game mask=x\n", "objects.txt", 1, "mask"},
      {"objects.txt", "0 o_game\n1 o_hit_box\n2 o_item parent=o_nothing\n", "objects.txt", 3, "parent"},
      {"objects.txt", "0 o_game parent=o_hit_box\n1 o_hit_box parent=o_game\n2 o_item\n", "objects.txt", 1, "parent"},
      {"objects.txt", "0 o_game visible=yes\n", "objects.txt", 1, "visible"},
      {"objects.txt", "0 o_game colour=3\n", "objects.txt", 1, "colour"},
      {"objects.txt", "0 o_game\n1 o_game\n", "objects.txt", 2, "name"},
      {"rooms/r_test.txt", "room 0 r_test\nlayer L tilemap 0 ts 2 1\ntiles 0 1 1\n", "r_test.txt", 3, "tiles"},
      {"rooms/r_test.txt", "room 0 r_test\nlayer L tilemap 0 ts 2 1\ntiles 0 7\n", "r_test.txt", 3, "tiles"},
      {"rooms/r_test.txt", "room 0 r_test\nlayer L tilemap 0 ts 2 2\ntiles 0 1\n", "r_test.txt", 3, "tiles"},
      {"rooms/r_test.txt", "room 0 r_test\nlayer L tilemap 0 ts_none 2 1\n", "r_test.txt", 2, "tileset"},
      {"rooms/r_test.txt", "room 0 r_test\nlayer I instances 0\ninstance o_ghost 0 0\n", "r_test.txt", 3, "object"},
      {"rooms/r_test.txt", "room 0 r_test\ninstance o_game 0 0\n", "r_test.txt", 2, "instance"},
      {"rooms/r_test.txt", "room 0 r_test\nlayer I instances 0\ninstance o_item 0 0 member=1\n", "r_test.txt", 0, "member"},
      {"rooms/r_test.txt", "room 0 r_test\nsize 10\n", "r_test.txt", 2, "size"},
      {"rooms/r_test.txt", "room 1 r_test\n", "r_test.txt", 1, "room"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + ": " + c.text);
    const fs::path dir = TempDir("kv_gamedata_bad_");
    // All three good sources go in first and one is then overwritten, so the error can come only
    // from the case's own text.
    Write(dir / "codetable.txt", kCodeTable);
    Write(dir / "objects.txt", kObjects);
    Write(dir / "rooms" / "r_test.txt", kRoom);
    Write(dir / c.file, c.text);
    try {
      GameSources g;
      g.code = CodeTable_Read(dir);
      // Must match the count given to Objects_Read, since the good objects refer to sprites 0 and
      // 1.
      g.sprites.resize(2);
      g.tilesets = OneTileset();
      g.objects = Objects_Read(dir, 2);
      g.rooms = Rooms_Read(dir, g.objects, g.tilesets);
      // The first call handed the code table together with the objects and rooms, so names that
      // must agree across them can be compared here.
      Description_Write(g);
      // Reached only if no step threw. It records the failure without leaving the loop, so the
      // folder is still removed and the remaining cases run.
      ADD_FAILURE() << "no error";
    } catch (const SourceError& e) {
      // Only the last part of the path is compared, as the temporary folder's name differs on each
      // run.
      EXPECT_EQ(fs::path(e.file).filename(), c.named) << e.what();
      EXPECT_EQ(e.line, c.line) << e.what();
      EXPECT_EQ(e.field, c.field) << e.what();
    }
    fs::remove_all(dir);
  }
}

// An output is the new bytes whole, or the old file untouched; no temporary stays behind.
TEST(GameData, OutputsAreWrittenWhole) {
  const fs::path dir = TempDir("kv_gamedata_out_");
  const fs::path f = dir / "game.json";
  // The second write is shorter than the first, so leftover bytes would show: overwriting in place
  // without truncating would give "cb", appending "abc".
  Output_WriteWhole(f, {'a', 'b'});
  Output_WriteWhole(f, {'c'});
  std::ifstream in(f);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), "c");
  EXPECT_FALSE(fs::exists(dir / "game.json.tmp"));
  // A folder where the file should go cannot be replaced: an error, and the folder stays.
  fs::create_directories(dir / "taken");
  // The file inside makes the folder non-empty and gives the check after the failed write
  // something to find.
  Write(dir / "taken" / "x", "kept");
  EXPECT_THROW(Output_WriteWhole(dir / "taken", {'z'}), SourceError);
  EXPECT_TRUE(fs::exists(dir / "taken" / "x"));
  EXPECT_FALSE(fs::exists(dir / "taken.tmp"));
  // Missing parent folders are an error; they are not created.
  EXPECT_THROW(Output_WriteWhole(dir / "no" / "such" / "place", {'z'}), SourceError);
  fs::remove_all(dir);
}

}  // namespace

namespace {

// The game's own sources: act 1's members sit on enemies, as many as their creation code has.
TEST(GameData, ActOneMembersSitOnEnemies) {
  const fs::path data = KV_GAME_DATA, out = TempDir("kv_gamedata_game_");
  // Sprites_Build runs first because Objects_Read needs the number of sprites; its output goes to
  // the temporary folder, away from the sources.
  const std::vector<ObjectSource> objects = Objects_Read(data, static_cast<int>(Sprites_Build(data, out).size()));
  const std::vector<RoomSource> rooms = Rooms_Read(data, objects, Tilesets_Build(data, out));
  // Points into objects, which must stay alive and unchanged while the map is used.
  std::map<std::string, const ObjectSource*> byName;
  for (const ObjectSource& o : objects) byName[o.name] = &o;
  const auto isEnemy = [&](const std::string& name) {
    // Climbs from the object itself through its parents, so o_enemy counts as an enemy too. The
    // walk ends because Objects_Read refuses parent loops; a name not in the map would make at()
    // throw.
    for (const ObjectSource* o = byName.at(name); o; o = o->parent.empty() ? nullptr : byName.at(o->parent))
      if (o->name == "o_enemy") return true;
    return false;
  };
  // Rooms expected to have 0 are listed too, so a member number added there by mistake fails the
  // test.
  const std::pair<const char*, int> marked[] = {{"r_stage0a", 4}, {"r_stage0b", 0}, {"r_stage0c", 6}, {"r_stage0d", 0}};
  for (const auto& [room, count] : marked) {
    SCOPED_TRACE(room);
    const auto r = std::find_if(rooms.begin(), rooms.end(), [&](const RoomSource& s) { return s.name == room; });
    ASSERT_NE(r, rooms.end());
    std::vector<int> members;
    for (const RoomInstance& in : r->instances)
      if (in.member >= 0) {
        // Negative means the instance has no member number; 0 is a real member, hence the >= in
        // the test above.
        members.push_back(in.member);
        EXPECT_TRUE(isEnemy(in.object)) << in.object;
      }
    EXPECT_EQ(static_cast<int>(members.size()), count);
  }
  fs::remove_all(out);
}

}  // namespace
