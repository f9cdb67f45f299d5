// The path, timeline and object builtins: answers for missing assets, their messages (a path
// assigned to itself raises both), edits through the builtins, re-parenting an object with
// live instances (the instance lists follow the new parent), and draw_path on the device.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Base/Error.h"
#include "Files/Code/Function_Table.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RefString.h"
#include "Files/Function/Function_Registry.h"
#include "Files/Function/Function_ResourcePaths.h"
#include "Files/Graphics/Graphics_DrawState.h"
#include "Files/Graphics/Graphics_Primitives.h"
#include "Files/Path/Path_Class.h"
#include "Files/Path/Path_Main.h"
#include "Files/Timeline/Timeline_Class.h"
#include "Files/Timeline/Timeline_Main.h"
#include "tests/Files/Graphics/GraphicsFixture.h"
#include "tests/Files/Run/ShellFixture.h"

using namespace shelltest;

namespace {

// Calls the path, timeline and object builtins by name through the function table and compares
// their answers, the messages they raise and the engine state they leave. The first fixture fills
// the table from three body lists and installs an error hook that records messages here instead of
// throwing, so a builtin runs on after a raise and its result can still be read. SetUp empties
// this list, and tests that count messages clear it again or count on from the earlier ones. The
// second fixture draws on a small device and reads pixels back.
std::vector<std::string> s_raised;

class ResourceBuiltins : public ShellTest {
 protected:
  // The table is emptied before the rows go in, so builtin indexes come from these rows alone.
  // Path_Init and TimeLine_Init then give each test empty asset tables, which is why the first
  // path added below has index 0.
  void SetUp() override {
    ShellTest::SetUp();
    Function_FreeTable();
    std::vector<BuiltinRow> rows;
    // Rows are built from the names in the same three body lists that are handed to
    // Function_AddRows, so a row cannot name a builtin without a body. The -1 is the argument
    // count stored with each row.
    for (BuiltinBodies b : {Resource_PathBodies(), Resource_TimelineBodies(), Resource_ObjectBodies()})
      for (size_t i = 0; i < b.count; ++i) rows.push_back({b.rows[i].name, -1});
    Function_AddRows(rows.data(), rows.size(), {Resource_PathBodies(), Resource_TimelineBodies(), Resource_ObjectBodies()});
    ErrorHooks h;
    // The hook returns instead of throwing, so the builtin goes on after its message. One call can
    // therefore record two messages, as assigning a path to itself does.
    h.throwAsScriptException = [](const char* message, const char*) { s_raised.push_back(message); };
    Error_SetHooks(h);
    s_raised.clear();
    Path_Init();
    TimeLine_Init();
  }
  void TearDown() override {
    Error_SetHooks(saved_);
    // A raise may leave state in g_Error, so a fresh ErrorState is stored before the next test.
    g_Error = ErrorState{};
    Function_FreeTable();
    Path_FreeAll();
    TimeLine_Free();
    ShellTest::TearDown();
  }
  // Calls a builtin with numeric arguments; Call gives the real result, -999 when none was
  // written (undefined).
  RValue CallRaw(const char* name, std::vector<double> args) {
    // The vector gets its full size before any address is taken. Growing it later would move the
    // values and leave the collected pointers dangling.
    std::vector<RValue> values(args.size());
    std::vector<RValue*> ptrs;
    for (size_t i = 0; i < args.size(); ++i) {
      RValue_InitUnset(&values[i]);
      RValue_SetReal(&values[i], args[i]);
      ptrs.push_back(&values[i]);
    }
    int index = -1;
    EXPECT_TRUE(Function_Find(name, &index)) << name;
    RValue result;
    RValue_InitUnset(&result);
    // The marker is written before the call, so a builtin that never touches its result leaves
    // -999 behind.
    RValue_SetReal(&result, -999);
    Function_CallBuiltin(nullptr, nullptr, &result, static_cast<int>(ptrs.size()), index, ptrs.data());
    return result;
  }
  double Call(const char* name, std::vector<double> args = {}) {
    RValue r = CallRaw(name, std::move(args));
    // Undefined and an untouched result both come out as -999. A result of any other kind, such as
    // a string, gives -12345, so it cannot pass for either of them or for a real answer.
    const double d = RValue_Kind(&r) == VALUE_REAL ? r.val : RValue_Kind(&r) == VALUE_UNDEFINED ? -999 : -12345;
    RValue_FreeAny(&r);
    return d;
  }
  std::string Text(const char* name, std::vector<double> args) {
    RValue r = CallRaw(name, std::move(args));
    // The text is copied into a std::string before the result is freed, because the C string
    // belongs to the value.
    std::string s = RValue_Kind(&r) == VALUE_STRING ? RValue_GetCString(&r) : "<not a string>";
    RValue_FreeAny(&r);
    return s;
  }
  // Read by the member initializer while the fixture is constructed, before SetUp replaces the
  // hooks, so TearDown can restore what was there.
  ErrorHooks saved_ = Error_GetHooks();
};

TEST_F(ResourceBuiltins, MissingPathsAndTimelinesAnswerTheirDefaults) {
  // The tables are empty, so indexes 3, 2 and 9 are missing. Numeric getters answer -1, flags and
  // existence questions answer 0, and the setters write no result, which Call shows as -999.
  struct Case {
    const char* name;
    std::vector<double> args;
    double expected;
  } cases[] = {
      {"path_exists", {3}, 0},           {"path_get_length", {3}, -1},   {"path_get_kind", {3}, -1},
      {"path_get_closed", {3}, 0},       {"path_get_precision", {3}, -1}, {"path_get_number", {3}, -1},
      {"path_get_point_x", {3, 0}, -1},  {"path_get_point_speed", {3, 0}, -1}, {"path_get_x", {3, 0.5}, -1},
      {"path_get_speed", {3, 0.5}, -1},  {"path_set_kind", {3, 1}, -999}, {"path_shift", {3, 1, 1}, -999},
      {"timeline_exists", {2}, 0},       {"timeline_size", {2}, -1},     {"timeline_max_moment", {2}, -1},
      {"timeline_clear", {2}, -999},     {"object_exists", {9}, 0},      {"object_get_sprite", {9}, -1},
      {"object_get_solid", {9}, 0},      {"object_get_parent", {9}, -1}, {"object_is_ancestor", {9, 0}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(Call(c.name, c.args), c.expected) << c.name;
  EXPECT_EQ(Text("path_get_name", {3}), "<undefined>");
  EXPECT_EQ(Text("timeline_get_name", {2}), "<undefined>");
  EXPECT_EQ(Text("object_get_name", {9}), "<undefined>");
  // Asking about a missing asset, or setting something on one, is silent in these cases. The
  // raising builtins are covered in the message tests below.
  EXPECT_TRUE(s_raised.empty());
}

TEST_F(ResourceBuiltins, PathsAreBuiltAndChangedThroughTheBuiltins) {
  const double p = Call("path_add");
  EXPECT_EQ(p, 0);
  EXPECT_EQ(Text("path_get_name", {p}), "__newpath0");
  Call("path_set_closed", {p, 0});
  // The points (0,0), (100,0) and (100,100) make two legs of 100, so the open path is 200 long.
  // Left closed, it would also count the diagonal back to the start.
  for (auto [x, y] : {std::pair{0, 0}, {100, 0}, {100, 100}}) Call("path_add_point", {p, double(x), double(y), 50});
  EXPECT_EQ(Call("path_get_length", {p}), 200);
  // Position 0.75 of 200 is 150 along the path: 100 for the whole first leg and 50 down the
  // second, which is the point (100, 50).
  EXPECT_EQ(Call("path_get_x", {p, 0.75}), 100);
  EXPECT_EQ(Call("path_get_y", {p, 0.75}), 50);
  EXPECT_EQ(Call("path_get_point_x", {p, 9}), 0);   // the zero point past the last one
  EXPECT_EQ(Call("path_get_point_speed", {p, 9}), 1);
  // The stored value may differ from the one passed: kind 2 reads back as 0, and precision 12
  // below reads back as 8.
  Call("path_set_kind", {p, 2});
  EXPECT_EQ(Call("path_get_kind", {p}), 0);
  Call("path_set_precision", {p, 12});
  EXPECT_EQ(Call("path_get_precision", {p}), 8);
  // The insertion at 0 gives (-100,0), (0,0), (100,0), (100,100). Changing point 3 moves the last
  // to (100,200), and deleting point 1 drops (0,0). Three points remain, with legs of 200 and 200,
  // so the length is 400.
  Call("path_insert_point", {p, 0, -100, 0, 50});
  Call("path_change_point", {p, 3, 100, 200, 50});
  Call("path_delete_point", {p, 1});
  EXPECT_EQ(Call("path_get_number", {p}), 3);
  EXPECT_EQ(Call("path_get_length", {p}), 400);
  // Reversing brings the old last point (100,200) to the front, so point 0 now has y 200.
  Call("path_reverse", {p});
  EXPECT_EQ(Call("path_get_point_y", {p, 0}), 200);
  // Halving both axes halves each leg, so 400 becomes 200.
  Call("path_rescale", {p, 0.5, 0.5});
  EXPECT_EQ(Call("path_get_length", {p}), 200);
  // The copy takes the next free index and has its own points: appending p to it makes 3 + 3 = 6,
  // and p can still be cleared separately afterwards.
  const double q = Call("path_duplicate", {p});
  EXPECT_EQ(q, 1);
  Call("path_append", {q, p});
  EXPECT_EQ(Call("path_get_number", {q}), 6);
  EXPECT_EQ(Call("path_delete", {q}), 1);
  Call("path_clear_points", {p});
  EXPECT_EQ(Call("path_get_number", {p}), 0);
  EXPECT_TRUE(s_raised.empty());
}

TEST_F(ResourceBuiltins, PathMessagesNameWhatWentWrong) {
  const double p = Call("path_add");
  Call("path_add_point", {p, 5, 5, 100});
  // Index 7 is missing in each case, as source or as target. A result of 0 is written by the
  // builtin itself, while -999 means it wrote none.
  struct Case {
    const char* name;
    std::vector<double> args;
    double result;
    std::vector<std::string> raised;
  } cases[] = {
      {"path_duplicate", {7}, 0, {"Trying to duplicate non-existing path."}},
      {"path_delete", {7}, 0, {"Trying to delete non-existing path."}},
      {"path_append", {7, p}, -999, {"Appending to non-existing path."}},
      {"path_append", {p, 7}, -999, {"Appending a non-existing path."}},
      {"path_assign", {p, 7}, -999, {"Error assigning a path."}},
      {"path_assign", {p, p}, -999, {"ERROR: Can not assign a path to itself!", "Error assigning a path."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared for each case so that the count and order of messages belong to this call alone.
    s_raised.clear();
    EXPECT_EQ(Call(c.name, c.args), c.result);
    ASSERT_EQ(s_raised.size(), c.raised.size());
    // A substring match is enough, so text that the error code puts around the message does not
    // matter.
    for (size_t i = 0; i < c.raised.size(); ++i) EXPECT_NE(s_raised[i].find(c.raised[i]), std::string::npos) << s_raised[i];
  }
  EXPECT_EQ(Call("path_get_number", {p}), 1);   // nothing was appended
  // An emptied slot inside the table takes an assigned path.
  const double q = Call("path_add");
  // Deleting q empties its slot but leaves the index inside the table, so path_assign can fill it
  // without a message. The copy has the one point of p.
  Call("path_delete", {q});
  s_raised.clear();
  Call("path_assign", {q, p});
  EXPECT_TRUE(s_raised.empty());
  EXPECT_EQ(Call("path_get_number", {q}), 1);
}

TEST_F(ResourceBuiltins, TimelineMomentsAndMessages) {
  const double t = Call("timeline_add");
  // An existing timeline without moments answers 0, whereas a missing one answers -1.
  EXPECT_EQ(Call("timeline_max_moment", {t}), 0);
  Call("timeline_moment_add_script", {t, 10, 100001});
  Call("timeline_moment_add_script", {t, 4, 100002});
  Call("timeline_moment_add_script", {t, 10, 100003});   // replaces the script of step 10
  EXPECT_EQ(Call("timeline_size", {t}), 2);
  EXPECT_EQ(Call("timeline_max_moment", {t}), 10);
  const CTimeLine* tl = TimeLine_Get(static_cast<int>(t));
  // Moments are kept in step order, not in the order of adding: step 4 is moment 0 and step 10 is
  // moment 1, although step 10 was added first. Its script is the one given last.
  EXPECT_EQ(tl->GetMoment(1)->script, 100003);
  Call("timeline_moment_clear", {t, 4});
  EXPECT_EQ(Call("timeline_size", {t}), 1);
  Call("timeline_clear", {t});
  EXPECT_EQ(Call("timeline_size", {t}), 0);
  EXPECT_EQ(Call("timeline_delete", {t}), 1);
  // The second delete finds nothing, answers 0 and raises the single message checked below. The
  // first delete raised none.
  EXPECT_EQ(Call("timeline_delete", {t}), 0);
  ASSERT_EQ(s_raised.size(), 1u);
  EXPECT_NE(s_raised[0].find("Trying to delete non-existing timeline."), std::string::npos);
}

TEST_F(ResourceBuiltins, ObjectFlagsSpritesAndAncestry) {
  AddObject(0, "obj_base");
  AddObject(1, "obj_mid", 0);
  AddObject(2, "obj_leaf", 1);
  // Objects 0, 1 and 2 form a chain of parents, with 2 at the bottom. The events are inherited
  // once the whole chain exists.
  Object_InheritEvents();
  Call("object_set_sprite", {2, 4});
  Call("object_set_mask", {2, 5});
  Call("object_set_solid", {2, 1});
  Call("object_set_visible", {2, 0});
  Call("object_set_persistent", {2, 1});
  EXPECT_EQ(Call("object_get_sprite", {2}), 4);
  EXPECT_EQ(Call("object_get_mask", {2}), 5);
  EXPECT_EQ(Call("object_get_solid", {2}), 1);
  EXPECT_EQ(Call("object_get_visible", {2}), 0);
  EXPECT_EQ(Call("object_get_persistent", {2}), 1);
  EXPECT_EQ(Call("object_is_ancestor", {2, 0}), 1);
  EXPECT_EQ(Call("object_is_ancestor", {2, 1}), 1);
  // Ancestry is strict and has a direction: an object is not its own ancestor, and object 2 is no
  // ancestor of its grandparent 0.
  EXPECT_EQ(Call("object_is_ancestor", {2, 2}), 0);
  EXPECT_EQ(Call("object_is_ancestor", {0, 2}), 0);
  EXPECT_EQ(Text("object_get_name", {1}), "obj_mid");
  const double added = Call("object_add");
  EXPECT_EQ(Call("object_exists", {added}), 1);
  EXPECT_EQ(Call("object_delete", {added}), 1);
  EXPECT_EQ(Call("object_exists", {added}), 0);
  // Deleting the same index again answers 0 and raises one message, and that is the only message
  // of the test.
  EXPECT_EQ(Call("object_delete", {added}), 0);
  ASSERT_EQ(s_raised.size(), 1u);
  EXPECT_NE(s_raised[0].find("Trying to delete non-existing object."), std::string::npos);
}

// Gives obj_a a step event whose presence can be followed down the parent chain. The test looks at
// GetEvent and the lists, not at this log entry.
void Mark(CInstance*, CInstance*) { Log().push_back("step"); }

TEST_F(ResourceBuiltins, ReparentingMovesEventsAndInstanceLists) {
  CObject* a = AddObject(0, "obj_a");
  CObject* b = AddObject(1, "obj_b");
  CObject* child = AddObject(2, "obj_child", 0);
  CObject* grand = AddObject(3, "obj_grand", 2);
  On(a, kEventStep, kStepNormal, Mark);
  // The third number is the object index, so the room holds one instance of obj_child and one of
  // obj_grand. Both descend from obj_a, which gives its recursive list two entries.
  AddRoom(0, 60, {RoomInstanceDef{0, 0, 2, 0}, RoomInstanceDef{0, 0, 3, 0}});
  StartGame();
  ASSERT_NE(child->GetEvent(kEventStep, 0), nullptr);
  EXPECT_EQ(a->recursive.size(), 2u);

  // A cycle is refused and changes nothing.
  Call("object_set_parent", {0, 3});
  // Object 3 descends from 0 through 2, so making it the parent of 0 would close the loop 0, 3, 2,
  // 0. Walks up the parents rely on there being an end.
  ASSERT_EQ(s_raised.size(), 1u);
  EXPECT_NE(s_raised[0].find("Creating a cycle in the parent relation."), std::string::npos);
  Call("object_set_parent", {2, 9});
  ASSERT_EQ(s_raised.size(), 2u);
  EXPECT_NE(s_raised[1].find("Setting a non-existing parent."), std::string::npos);
  EXPECT_EQ(child->parent, 0);
  EXPECT_NE(child->GetEvent(kEventStep, 0), nullptr);
  Call("object_set_parent", {2, 2});   // itself: nothing
  EXPECT_EQ(child->parent, 0);

  // Under b: a's event is gone, a's lists lose both instances, b's gain them, and an instance
  // made afterwards joins b's lists only.
  Call("object_set_parent", {2, 1});
  EXPECT_EQ(child->parent, 1);
  EXPECT_EQ(child->GetEvent(kEventStep, 0), nullptr);
  EXPECT_EQ(a->recursive.size(), 0u);
  EXPECT_EQ(b->recursive.size(), 2u);
  EXPECT_EQ(grand->GetEvent(kEventStep, 0), nullptr);   // the descendants follow
  // Only object 0 still has the step event. The child and grandchild, which had it by inheritance,
  // must leave the list of objects to step as well.
  EXPECT_TRUE(ObjectLists_Get(kEventStep, 0) == (std::vector<int>{0}));
  // An instance of object 3 created now reaches b through grand and child, so b goes from two to
  // three. The link from grand to child was never changed; only the link above it moved.
  CInstance* made = g_RunRoom->CreateInstance(3, 10, 10);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(a->recursive.size(), 0u);
  EXPECT_EQ(b->recursive.size(), 3u);
  EXPECT_EQ(grand->parent, 2);

  // Cleared: no parent, no inherited events, no ancestor lists.
  Call("object_set_parent", {2, 0});
  // Going back under a moves the three instances at once, including the one made while b was the
  // parent.
  EXPECT_EQ(a->recursive.size(), 3u);
  EXPECT_EQ(b->recursive.size(), 0u);
  // A parent of -1 means none. It is accepted without a message, unlike the missing object 9
  // above.
  Call("object_set_parent", {2, -1});
  EXPECT_EQ(child->parent, -1);
  EXPECT_EQ(child->GetEvent(kEventStep, 0), nullptr);
  EXPECT_EQ(a->recursive.size(), 0u);
  EXPECT_EQ(Call("object_get_parent", {2}), -1);

  // object_event_clear removes nothing.
  Call("object_event_clear", {0, kEventStep, 0});
  EXPECT_NE(a->GetEvent(kEventStep, 0), nullptr);
  // The two refusals near the start are still the only messages, so the accepted changes and
  // object_event_clear raised nothing.
  EXPECT_EQ(s_raised.size(), 2u);
}

// Writes the object indexes of both sides, self first, so a test can count the hits of one pair in
// one direction.
void Hit(CInstance* self, CInstance* other) {
  Log().push_back("hit " + std::to_string(self->objectIndex) + "->" + std::to_string(other->objectIndex));
}

// A parent changed at run time refreshes the collision handlers that reach the object by
// inheritance, on both sides: handlers of other objects naming its ancestors, and its
// ancestors' own handlers; setting the parent back takes both away again.
TEST_F(ResourceBuiltins, ReparentingRefreshesTheCollisionHandlersTheObjectInherits) {
  CObject* player = AddObject(0, "obj_player");
  CObject* enemy = AddObject(1, "obj_enemy");
  CObject* goblin = AddObject(2, "obj_goblin");
  CObject* wall = AddObject(3, "obj_wall");
  // The four objects share sprite 0, served by Square16Sprite, so the instances placed close
  // together in the room overlap and can collide.
  player->sprite = enemy->sprite = goblin->sprite = wall->sprite = 0;
  On(player, kEventCollision, 1, Hit);  // players meet enemies
  On(enemy, kEventCollision, 3, Hit);   // enemies meet walls
  Instance_SetSpriteSource(Square16Sprite);
  // The room has a player, a goblin and a wall, but no enemy. Any enemy handler that runs must
  // therefore have been reached through the goblin's parent.
  AddRoom(0, 60, {RoomInstanceDef{0, 0, 0}, RoomInstanceDef{4, 4, 2}, RoomInstanceDef{8, 8, 3}});
  StartGame();
  driver.RunFrames(1);
  // The goblin has no parent yet, so neither the player's handler for enemies nor the enemy's
  // handler for walls applies to it.
  EXPECT_EQ(Count("hit 0->2"), 0);
  EXPECT_EQ(Count("hit 2->3"), 0);
  Call("object_set_parent", {2, 1});
  driver.RunFrames(2);
  // Each pair hits once a frame, so two frames give two hits: the player's handler now accepts the
  // goblin as an enemy, and the goblin runs the enemy's handler against the wall.
  EXPECT_EQ(Count("hit 0->2"), 2);
  EXPECT_EQ(Count("hit 2->3"), 2);
  Call("object_set_parent", {2, -1});
  driver.RunFrames(2);
  // The counts are totals. Staying at 2 after two more frames shows that neither handler ran
  // again.
  EXPECT_EQ(Count("hit 0->2"), 2);
  EXPECT_EQ(Count("hit 2->3"), 2);
  EXPECT_TRUE(s_raised.empty());
  // The sprite source is global, so it is taken away before other tests use instances.
  Instance_SetSpriteSource(nullptr);
}

}  // namespace

// ---- draw_path on the software device --------------------------------------------------------
namespace {

// Draws paths into a 64 by 64 target through the draw_path builtin. SetUp starts the frame and
// clears to opaque black, DrawPath makes the call and flushes, and LitNear reads the pixels.
// TearDown resets the draw colour, which is global state.
class DrawPathBuiltin : public gfxtest::GraphicsTest {
 protected:
  void SetUp() override {
    StartDevice(64, 64);
    ASSERT_TRUE(GR_StartFrame());
    GR_Draw_Clear(0xFF000000u);
    Function_FreeTable();
    std::vector<BuiltinRow> rows = {{"draw_path", 4}};
    Function_AddRows(rows.data(), rows.size(), {Resource_DrawPathBodies()});
    Path_Init();
  }
  void TearDown() override {
    Function_FreeTable();
    Path_FreeAll();
    GR_Draw_SetColour(0);
    GraphicsTest::TearDown();
  }
  void DrawPath(int path, float x, float y, bool absolute) {
    RValue a[4];
    for (RValue& v : a) RValue_InitUnset(&v);
    RValue_SetReal(&a[0], path);
    RValue_SetReal(&a[1], x);
    RValue_SetReal(&a[2], y);
    RValue_SetReal(&a[3], absolute ? 1 : 0);
    RValue* ptrs[4] = {&a[0], &a[1], &a[2], &a[3]};
    int index = -1;
    ASSERT_TRUE(Function_Find("draw_path", &index));
    RValue result;
    RValue_InitUnset(&result);
    Function_CallBuiltin(nullptr, nullptr, &result, 4, index, ptrs);
    // Vertices are gathered in a builder, so they are flushed here before the test reads the back
    // buffer.
    VertexBuilder_Flush();
  }
  // Whether a pixel within one of (x, y) has the colour.
  static bool LitNear(int x, int y, uint32_t rgb) {
    // Looks at the 3 by 3 block around the point, so a line that lands one pixel to the side still
    // counts. The mask drops alpha and compares the colour channels alone.
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx)
        if ((PixelAt(GR_D3D_GetBackBufferTexture(), x + dx, y + dy) & 0xFFFFFFu) == rgb) return true;
    return false;
  }
};

TEST_F(DrawPathBuiltin, DrawsTheStripInTheDrawColourWhereverItStarts) {
  const int p = Path_Add();
  CPath* path = Path_Get(p);
  // Open on purpose: a closing leg would run diagonally from the last point to the first and, in
  // the first drawing, light (24, 24), which has to stay dark.
  path->SetClosed(false);
  path->AddPoint(10, 10, 100);
  path->AddPoint(50, 10, 100);
  path->AddPoint(50, 50, 100);
  GR_Draw_SetColour(0x00FFFF);
  // The first point (10,10) lands on (4,4), a shift of -6 on both axes. The corner is then at
  // (44,4) and the end at (44,44), so (24,4) and (44,24) lie on the legs, while (50,30) lies on
  // the unshifted path and stays dark.
  DrawPath(p, 4, 4, false);   // starts at (4, 4)
  EXPECT_TRUE(LitNear(24, 4, 0x00FFFF));
  EXPECT_TRUE(LitNear(44, 24, 0x00FFFF));
  EXPECT_FALSE(LitNear(24, 24, 0x00FFFF));
  EXPECT_FALSE(LitNear(50, 30, 0x00FFFF));
  // Absolute: the path's own points moved by (x, y); the strip ends one step (4 pixels) short.
  GR_Draw_Clear(0xFF000000u);
  GR_Draw_SetColour(0xFF00FF);
  DrawPath(p, 2, 2, true);
  // Adding (2,2) gives the points (12,12), (52,12) and (52,52). The checks take one spot on each
  // leg, then the end point, and last a spot that only the first drawing had covered.
  EXPECT_TRUE(LitNear(32, 12, 0xFF00FF));
  EXPECT_TRUE(LitNear(52, 40, 0xFF00FF));
  EXPECT_FALSE(LitNear(52, 52, 0xFF00FF));
  EXPECT_FALSE(LitNear(44, 24, 0xFF00FF));
}

}  // namespace
