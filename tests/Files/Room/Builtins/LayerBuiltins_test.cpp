// The layer builtins as scripts call them: registration order, layers (ids, names, depth
// lists, the target room, instances, moves, activation, forced depth), the element families,
// tilemaps and tile words, tilesets, and sequence and instance elements, with their
// count messages and debug-console reports.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Code/Array.h"
#include "Files/Code/Function_Table.h"
#include "Files/Code/KvObject.h"
#include "Files/Code/RefString.h"
#include "Files/Draw/Draw_Frame.h"
#include "Files/Function/Function_Resource.h"
#include "Files/Object/Builtins/Object_Builtins.h"
#include "Files/Room/Builtins/Room_LayerBuiltins.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_Tileset.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Variable/Variable_Names.h"
#include "tests/Files/Run/ShellFixture.h"
#include "tests/support/TestGame.h"

using namespace shelltest;

namespace {

// Output appends formatted text to one string, so a test can compare the exact report, including
// whether it ended in a newline. One call keeps at most 511 characters, because vsnprintf cuts the
// rest to fit buf.
struct Capture : tagIConsole {
  std::string text;
  void Output(const char* format, ...) override {
    char buf[512];
    va_list a;
    va_start(a, format);
    std::vsnprintf(buf, sizeof buf, format, a);
    va_end(a);
    text += buf;
  }
};

// The value is put into the unset state first, so the setter starts from a known state. Call frees
// its arguments once the builtin returns, so build a new value for each call instead of keeping
// one.
RValue Real(double d) {
  RValue v;
  RValue_InitUnset(&v);
  RValue_SetReal(&v, d);
  return v;
}
RValue Str(const char* s) {
  RValue v;
  RValue_InitUnset(&v);
  RValue_SetString(&v, s);
  return v;
}

// A result read back and freed.
struct Result {
  uint32_t kind = VALUE_UNDEFINED;
  // Stays 0 for results that are neither real nor bool. A check against 0 therefore also passes
  // for an undefined, string or array result; where the difference matters, compare kind as well.
  double real = 0;
  std::string text;
  std::vector<double> items;
  // The raw 64-bit payload, copied whatever the kind is. It lets a test check how a reference is
  // packed; for kinds that hold a pointer it must not be followed, because Call has freed the
  // value by then.
  int64_t bits = 0;
};

// Tests begin with a fresh registration of the layer builtins, three objects, and no room. A test
// that needs one calls StartRoom itself; WithoutARoomLookupsFindNothing leaves it out on purpose.
class LayerBuiltins : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    // Set after the base SetUp, as are the other globals here, so the values the tests rely on are
    // the last ones written before a test body runs.
    g_ArchiveMajorVersion = 2;
    savedDebug = g_DebugConsole;
    g_DebugConsole = &console;
    // The table is emptied before registering, so the names that the tests look up resolve to
    // entries made by the next call and not to ones left from an earlier registration.
    Function_FreeTable();
    Layer_RegisterBuiltins();
    Layer_SetTargetRoom(-1);
    g_DrawLayer = DrawLayerState{};
    // This is the starting value that tilemap_get_global_mask is expected to answer, 2147483647.
    // Some tilemap tests set the mask to 0, so TearDown writes it back too.
    g_LayerTileMask = 0x7FFFFFFF;
    AddObject(0, "obj");
    // The third argument makes object 1 a child of object 0. The layer_has_instance cases need
    // this: an instance of 1 must also be found when asked for by 0.
    AddObject(1, "child", 0);
    AddObject(2, "other");
    // The whole command table is copied before its destroy entry is replaced, so TearDown can
    // restore it with one assignment.
    savedCommands = g_InstanceCommands;
    g_InstanceCommands.destroy = Command_Destroy;
  }
  // Target room, draw state and tile mask are globals that tests change, so they are reset before
  // the next test. Tilesets and sprites are freed after the base teardown, which can still reach
  // them while it runs. The console is put back after that, so reports made during teardown go to
  // the capture, and before the fixture that owns the capture is destroyed.
  void TearDown() override {
    Layer_SetTargetRoom(-1);
    g_DrawLayer = DrawLayerState{};
    g_LayerTileMask = 0x7FFFFFFF;
    Function_FreeTable();
    ShellTest::TearDown();
    Background_Free();
    Sprite_Free();
    g_DebugConsole = savedDebug;
    g_InstanceCommands = savedCommands;
  }
  // The game starts in room 0. Room 1 is there so that a test can leave room 0 and enter it again,
  // which is how a changed room definition gets copied into a running room.
  void StartRoom() {
    AddRoom(0, 30, {});
    AddRoom(1, 30, {});
    StartGame();
  }
  // Runs a builtin the way a script call would reach it: by name to a table index, then through
  // Function_CallBuiltin with an array of argument pointers. The pointers go into args, which must
  // not grow once they are taken. What the test needs is copied into a Result before the returned
  // value is freed, so callers own nothing afterwards.
  Result Call(const char* name, std::vector<RValue> args) {
    int index = -1;
    EXPECT_TRUE(Function_Find(name, &index)) << name;
    RValue r;
    RValue_InitUnset(&r);
    std::vector<RValue*> ptrs;
    for (RValue& a : args) ptrs.push_back(&a);
    Function_CallBuiltin(nullptr, nullptr, &r, static_cast<int>(args.size()), index, ptrs.data());
    for (RValue& a : args) RValue_FreeAny(&a);
    Result out;
    out.kind = RValue_Kind(&r);
    out.bits = r.v64;
    if (out.kind == VALUE_REAL) out.real = r.val;
    if (out.kind == VALUE_BOOL) out.real = r.val;
    if (out.kind == VALUE_STRING) out.text = RValue_GetCString(&r);
    // The elements are read as reals without looking at their kind, so items is meaningful for
    // arrays of numbers. For an empty array it stays empty, and kind then tells that apart from a
    // result that was no array.
    if (out.kind == VALUE_ARRAY)
      for (int i = 0; i < r.pArray->m_length; ++i) out.items.push_back(r.pArray->m_Array[i].val);
    RValue_FreeAny(&r);
    return out;
  }
  // Reals and bools both end up in real, so one helper serves getters and yes/no builtins alike.
  // It is also used for calls made just for their effect, with the result dropped.
  double N(const char* name, std::vector<RValue> args) { return Call(name, std::move(args)).real; }
  // Answers the message of the game error the call raises, or an empty string when it returns
  // normally, so a missing error shows up as a text mismatch. The capture object has to exist
  // before the call and stay alive until the message has been read.
  std::string ErrorOf(const char* name, std::vector<RValue> args) {
    TestGameErrorCapture capture;
    try {
      Call(name, std::move(args));
    } catch (const TestGameError& e) {
      return e.message;
    }
    return "";
  }
  // Reading also empties the buffer, so the next check sees just what was printed since. A test
  // that skips this after a report finds both messages joined in its next comparison.
  std::string TakeConsole() {
    std::string t;
    t.swap(console.text);
    return t;
  }
  Capture console;
  tagIConsole* savedDebug = nullptr;
  InstanceCommands savedCommands;
};

TEST_F(LayerBuiltins, AllNamesRegisterInOrderWithTheirCounts) {
  size_t n = 0;
  const char* const* names = Layer_BuiltinNames(&n);
  // A new or removed builtin changes this number. The loop below also requires strictly rising
  // table indices in the order of the name list, so an entry registered out of turn fails even
  // when the total is right.
  ASSERT_EQ(n, 184u);
  int previous = -1;
  for (size_t i = 0; i < n; ++i) {
    int index = -1;
    ASSERT_TRUE(Function_Find(names[i], &index)) << names[i];
    EXPECT_GT(index, previous) << names[i];
    previous = index;
  }
  struct Case {
    const char* name;
    int count;
  } cases[] = {{"layer_create", 2}, {"layer_tilemap_create", 6}, {"layer_tile_create", 8},
               {"draw_tile", 5}, {"layer_get_all", 0}, {"sequence_instance_exists", 1}};
  for (const Case& c : cases) {
    // The count starts at -2, which no case expects, so a Function_GetInfo that left it untouched
    // would fail the comparison.
    int index = -1, count = -2;
    const char* name = nullptr;
    BuiltinFunction fn = nullptr;
    ASSERT_TRUE(Function_Find(c.name, &index));
    Function_GetInfo(index, &name, &fn, &count);
    EXPECT_EQ(count, c.count) << c.name;
  }
  // The second name of the background sprite setter is the same body.
  int a = -1, b = -1;
  BuiltinFunction fa = nullptr, fb = nullptr;
  const char* name = nullptr;
  int count = 0;
  Function_Find("layer_background_sprite", &a);
  Function_Find("layer_background_change", &b);
  Function_GetInfo(a, &name, &fa, &count);
  Function_GetInfo(b, &name, &fb, &count);
  // Since both names share a function, errors from layer_background_change carry the name
  // layer_background_sprite(), as the CountMessages test expects.
  EXPECT_EQ(fa, fb);
}

TEST_F(LayerBuiltins, CreatedLayersTakeConsecutiveIdsAndGeneratedNames) {
  StartRoom();
  // The next id is one above the floor: with 0xAB0 the first layer gets 0xAB1, and its generated
  // name holds the id in lowercase hex, _layer_ab1. An id with letters in it shows that the name
  // is not decimal. The max keeps the floor from dropping below ids already handed out.
  Layer_SetIdFloor(std::max(Layer_LastId(), 0xAB0));
  const double first = N("layer_create", {Real(100)});
  const double second = N("layer_create", {Real(100)});
  EXPECT_EQ(first, 0xAB1);
  EXPECT_EQ(second, first + 1);
  EXPECT_EQ(Call("layer_get_name", {Real(first)}).text, "_layer_ab1");
  EXPECT_EQ(Call("layer_get_all", {}).items, (std::vector<double>{first, second}));
  // The list runs by rising depth, with equal depths in order of creation: the layer at -3 comes
  // before the two at 100, and those keep their order. The name is stored as "Background" and
  // found as "background", so the lookup ignores case.
  const double named = N("layer_create", {Real(-3), Str("Background")});
  EXPECT_EQ(N("layer_get_id", {Str("background")}), named);
  EXPECT_EQ(Call("layer_get_all", {}).items, (std::vector<double>{named, first, second}));
  // A number is looked for as a name.
  const double five = N("layer_create", {Real(7), Str("5")});
  EXPECT_EQ(N("layer_get_id", {Real(5)}), five);
  EXPECT_EQ(N("layer_get_id", {Str("missing")}), -1);
  // Names with no room, an archive layer without one.
  CLayer* unnamed = Layer_New(g_RunRoom, 9, nullptr);
  EXPECT_EQ(Call("layer_get_name", {Real(unnamed->id)}).text, "");
  // An id that matches no layer answers a real instead of a string. The kind is checked because
  // text would be empty in either case.
  EXPECT_EQ(Call("layer_get_name", {Real(99999)}).kind, uint32_t{VALUE_REAL});
  EXPECT_EQ(ErrorOf("layer_create", {}), "layer_create() - must have at least 1 argument");
}

TEST_F(LayerBuiltins, DepthListsLeaveDynamicLayersOut) {
  StartRoom();
  Layer_NewDynamicAtDepth(g_RunRoom, 40);
  // A depth with no listable layer answers an array holding -1, not an empty array. The dynamic
  // layer at 40 exists here but is passed over. layer_get_all, checked further down, does answer
  // an empty array in that situation.
  EXPECT_EQ(Call("layer_get_id_at_depth", {Real(40)}).items, (std::vector<double>{-1}));
  const double named = N("layer_create", {Real(40), Str("forty")});
  EXPECT_EQ(Call("layer_get_id_at_depth", {Real(40)}).items, (std::vector<double>{named}));
  EXPECT_EQ(N("layer_get_depth", {Str("forty")}), 40);
  N("layer_get_depth", {Str("nothing")});
  EXPECT_EQ(TakeConsole(), "layer_get_depth() - layer not found in current room\n");
  // Only dynamic layers: an empty list.
  Layer_DeleteById(g_RunRoom, static_cast<int32_t>(named));
  // Confirms the premise of the check below: if a layer that is not dynamic were left in the room,
  // an empty list would be the wrong answer.
  for (CLayer* l = g_RunRoom->layers.head; l; l = l->next) EXPECT_TRUE(l->dynamic);
  const Result all = Call("layer_get_all", {});
  EXPECT_EQ(all.kind, uint32_t{VALUE_ARRAY});
  EXPECT_TRUE(all.items.empty());
}

TEST_F(LayerBuiltins, WithoutARoomLookupsFindNothing) {
  // Without a room the two list builtins differ: layer_get_all answers a plain real -1,
  // layer_get_id_at_depth an array that holds -1.
  EXPECT_EQ(Call("layer_get_all", {}).kind, uint32_t{VALUE_REAL});
  EXPECT_EQ(N("layer_get_all", {}), -1);
  EXPECT_EQ(Call("layer_get_id_at_depth", {Real(0)}).items, (std::vector<double>{-1}));
  EXPECT_EQ(Call("layer_get_id_at_depth", {}).items, (std::vector<double>{-1}));   // count untested
  EXPECT_EQ(N("layer_exists", {Real(1)}), 0);
  N("layer_get_element_type", {Real(3)});
  EXPECT_EQ(TakeConsole(), "layer_get_element_type() - room is invalid\n");
  // A layer made with no room still answers an id.
  EXPECT_GE(N("layer_create", {Real(0)}), 0);
}

TEST_F(LayerBuiltins, TheTargetRoomEditsADefinitionUntilReset) {
  StartRoom();
  // StartRoom made rooms 0 and 1, so 57 names no room. The setting is still stored and read back,
  // but the edits go to the running room, as the lookup of "live" in g_RunRoom shows.
  N("layer_set_target_room", {Real(57)});
  EXPECT_EQ(N("layer_get_target_room", {}), 57);
  const double inRunning = N("layer_create", {Real(5), Str("live")});
  EXPECT_NE(Layer_FindById(g_RunRoom, static_cast<int32_t>(inRunning)), nullptr);
  // The running room's own index: its definition changes, not the running copy.
  N("layer_set_target_room", {Real(g_RunRoomIndex)});
  const double defined = N("layer_create", {Real(5), Str("planned")});
  const double sprite = N("layer_sprite_create", {Real(defined), Real(1), Real(2), Real(0)});
  EXPECT_GE(sprite, 0);
  // While the target is set, lookups by name read the definition as well. After the reset the same
  // name gives -1, because the running copy was made before "planned" was added.
  EXPECT_EQ(N("layer_get_id", {Str("planned")}), defined);
  N("layer_reset_target_room", {});
  EXPECT_EQ(N("layer_get_target_room", {}), -1);
  EXPECT_EQ(N("layer_get_id", {Str("planned")}), -1);
  EXPECT_EQ(N("layer_get_element_type", {Real(sprite)}), -1);
  EXPECT_EQ(TakeConsole(), "layer_get_element_type() - can't find specified element\n");
  // Entering the room again copies the definition, element ids included.
  Command_GotoRoom(1);
  // A frame is run after each Command_GotoRoom so that the change has been carried out before the
  // next step. Without it the lookups below could still see the old running copy.
  driver.RunFrames(1);
  Command_GotoRoom(0);
  driver.RunFrames(1);
  EXPECT_EQ(N("layer_get_id", {Str("planned")}), defined);
  EXPECT_EQ(N("layer_get_element_type", {Real(sprite)}), kElementSprite);
  EXPECT_EQ(N("layer_sprite_get_y", {Real(sprite)}), 2);
}

TEST_F(LayerBuiltins, InstancesOnLayersByIdObjectAndChildObject) {
  StartRoom();
  const double l = N("layer_create", {Real(0), Str("people")});
  const double empty = N("layer_create", {Real(0), Str("empty")});
  CInstance* child = Command_CreateInstance(1, 0, 0);
  CInstance* other = Command_CreateInstance(2, 0, 0);
  N("layer_add_instance", {Str("people"), Real(child->id)});
  EXPECT_EQ(child->layer, l);
  EXPECT_TRUE(child->flags & kInstOnLayer);
  EXPECT_EQ(Call("layer_has_instance", {Real(l), Real(child->id)}).kind, uint32_t{VALUE_BOOL});
  // The value may be an instance id or an object index, and an object also covers its children.
  // The layer holds one instance of object 1: its id, 1 and the parent 0 answer 1, while the
  // unrelated object 2 answers 0. The layer named "empty" answers 0 for object 0 too, so the match
  // is made per layer.
  struct Case {
    double layer, value;
    double expect;
  } cases[] = {{l, double(child->id), 1}, {l, 1, 1}, {l, 0, 1}, {l, 2, 0}, {empty, 0, 0}, {l, double(other->id), 0}};
  for (const Case& c : cases) EXPECT_EQ(N("layer_has_instance", {Real(c.layer), Real(c.value)}), c.expect) << c.value;
  N("layer_has_instance", {Real(l), Real(100000 + 999999)});
  // The exact match also shows that the loop above printed nothing. An existing instance that is
  // not on the layer gives a silent 0; an id that belongs to no instance is reported.
  EXPECT_EQ(TakeConsole(), "layer_has_instance() - could not find specified instance\n");
  // Adding is stricter than asking: a missing layer or instance raises an error here, where
  // layer_has_instance just reports a missing instance to the console.
  EXPECT_EQ(ErrorOf("layer_add_instance", {Str("nope"), Real(child->id)}),
            "layer_add_instance() - could not find specified layer in current room");
  EXPECT_EQ(ErrorOf("layer_add_instance", {Real(l), Real(4444444)}),
            "layer_add_instance() - could not find specified instance");
  // Every instance of the layer goes; the layer stays.
  N("layer_destroy_instances", {Real(l)});
  EXPECT_TRUE(child->flags & kInstDeleted);
  EXPECT_FALSE(other->flags & kInstDeleted);
  EXPECT_EQ(N("layer_exists", {Real(l)}), 1);
  // The element list is empty at once, although the instance has so far merely been marked as
  // deleted and no deferred pass has run.
  EXPECT_EQ(Call("layer_get_all_elements", {Real(l)}).items, std::vector<double>{});
}

TEST_F(LayerBuiltins, LayerDepthQueuesItsInstancesAndMovesMoveElements) {
  StartRoom();
  const double l = N("layer_create", {Real(10), Str("a")});
  const double b = N("layer_create", {Real(20), Str("b")});
  CInstance* inst = Command_CreateInstance(0, 0, 0);
  N("layer_add_instance", {Real(l), Real(inst->id)});
  // Creating the instance and putting it on the layer may have queued changes of their own.
  // Clearing the queue leaves just what layer_depth adds, which is nothing when the depth is
  // already 10.
  g_Pending.depthChange.clear();
  N("layer_depth", {Real(l), Real(10)});
  EXPECT_TRUE(g_Pending.depthChange.empty());
  N("layer_depth", {Real(l), Real(30)});
  EXPECT_EQ(g_Pending.depthChange, std::vector<CInstance*>{inst});
  // The instance has the new depth as soon as the call returns; the queue entry is worked off
  // later. That pass must leave the instance on layer l, which keeps its id and moves to depth 30
  // as a whole.
  EXPECT_FLOAT_EQ(inst->depth, 30);
  Run_ProcessDeferredChanges();
  EXPECT_EQ(inst->layer, l);
  EXPECT_EQ(N("layer_get_depth", {Real(l)}), 30);
  // Moves: the instance element follows to b; to its own layer or to a name nothing happens.
  CLayerInstanceElement* e = Layer_FindInstanceElement(g_RunRoom, inst->id);
  ASSERT_NE(e, nullptr);
  N("layer_element_move", {Real(e->id), Real(b)});
  EXPECT_EQ(inst->layer, b);
  EXPECT_EQ(N("layer_get_element_layer", {Real(e->id)}), b);
  EXPECT_EQ(N("layer_get_element_type", {Real(e->id)}), kElementInstance);
  N("layer_element_move", {Real(e->id), Real(b)});
  N("layer_element_move", {Real(e->id), Str("a")});
  // Layer "a" exists, but the target has to be given as an id, so its name is not resolved. The
  // single message also shows that the move before it, from b to b, was silent.
  EXPECT_EQ(TakeConsole(), "layer_element_move() - can't find target layer\n");
  EXPECT_EQ(inst->layer, b);
  N("layer_element_move", {Real(-77), Real(b)});
  EXPECT_EQ(TakeConsole(), "layer_element_move() - can't find specified element\n");
}

TEST_F(LayerBuiltins, LayerActivationWalksStopAtTheFirstInstanceAlreadyChanged) {
  StartRoom();
  const double l = N("layer_create", {Real(0), Str("l")});
  std::vector<CInstance*> insts;
  for (int i = 0; i < 3; ++i) {
    insts.push_back(Command_CreateInstance(0, 0, 0));
    N("layer_add_instance", {Real(l), Real(insts.back()->id)});
  }
  N("instance_deactivate_layer", {Real(l)});
  for (CInstance* i : insts) EXPECT_TRUE(i->flags & kInstDeactivated);
  // The deferred pass runs between the two calls, so activation starts from a settled state and
  // not in the same phase as the deactivation.
  Run_ProcessDeferredChanges();
  N("instance_activate_layer", {Str("l")});
  for (CInstance* i : insts) EXPECT_FALSE(i->flags & kInstDeactivated);
  Run_ProcessDeferredChanges();
  // The head instance deactivated earlier in the phase stops the walk at once.
  CLayerElement* head = Layer_FindById(g_RunRoom, static_cast<int32_t>(l))->head;
  CInstance* first = static_cast<CLayerInstanceElement*>(head)->instance;
  first->SetDeactivated(true);
  N("instance_deactivate_layer", {Real(l)});
  int deactivated = 0;
  for (CInstance* i : insts) deactivated += (i->flags & kInstDeactivated) ? 1 : 0;
  // The one counted instance is the head that the test deactivated itself. The walk met it first
  // and stopped, so the other two stay active.
  EXPECT_EQ(deactivated, 1);
}

TEST_F(LayerBuiltins, LayerFieldsScriptsAndForcedDepth) {
  StartRoom();
  const double l = N("layer_create", {Real(0), Str("f")});
  struct Case {
    const char* set;
    const char* get;
    double value;
  } cases[] = {{"layer_x", "layer_get_x", 12.5}, {"layer_y", "layer_get_y", -3},
               {"layer_hspeed", "layer_get_hspeed", 2}, {"layer_vspeed", "layer_get_vspeed", -1.5},
               {"layer_shader", "layer_get_shader", 4}, {"layer_set_visible", "layer_get_visible", 0}};
  for (const Case& c : cases) {
    N(c.set, {Real(l), Real(c.value)});
    EXPECT_EQ(N(c.get, {Real(l)}), c.value) << c.get;
  }
  EXPECT_EQ(N("layer_get_x", {Real(999999)}), 0);
  N("layer_script_begin", {Real(l), Real(3)});
  EXPECT_EQ(N("layer_get_script_begin", {Real(l)}), 3);
  // Storing a begin script also brings a script instance into being. The end script was not set
  // and reads back as -1, so the two slots are independent.
  EXPECT_NE(Layer_ScriptInstance(), nullptr);
  EXPECT_EQ(N("layer_get_script_end", {Real(l)}), -1);
  EXPECT_EQ(ErrorOf("layer_script_end", {Real(l), Str("x")}), "layer_script_end :: invalid script reference");
  // Forced depth: clamped, kept when the flag goes.
  N("layer_force_draw_depth", {Real(1), Real(20000)});
  // 20000 is cut to 16000. The second call passes 0 for the flag with depth 7 and the 7 is still
  // taken, so the value and the flag are stored separately.
  EXPECT_EQ(N("layer_get_forced_depth", {}), 16000);
  EXPECT_EQ(N("layer_is_draw_depth_forced", {}), 1);
  N("layer_force_draw_depth", {Real(0), Real(7)});
  EXPECT_EQ(N("layer_get_forced_depth", {}), 7);
  EXPECT_EQ(N("layer_is_draw_depth_forced", {}), 0);
}

TEST_F(LayerBuiltins, CountMessages) {
  StartRoom();
  // Messages are compared to the letter, oddities included: some give another function's name, as
  // tile_get_flip does, layer_tile_alpha puts quotes around its own, and tilemap_set ends in a
  // newline. Making the wording uniform would break these rows.
  struct Case {
    const char* name;
    std::vector<double> args;
    const char* message;
  } cases[] = {
      {"layer_exists", {}, "layer_exists() - wrong number of arguments"},
      {"layer_get_id_at_depth", {1, 2}, "layer_get_id_at_depth() - takes a single argument"},
      {"layer_destroy_instances", {}, "layer_destroy_instances() - takes one argument"},
      {"layer_get_all", {1}, "layer_get_all() - doesn't take any arguments"},
      {"layer_get_name", {}, "layer_get_name() - takes a layer name or ID"},
      {"layer_depth", {1}, "layer_depth() - wrong number of parameters"},
      {"layer_get_element_type", {}, "layer_get_element_type() - takes a single parameter"},
      {"layer_element_move", {1}, "layer_element_move() - takes two parameters"},
      {"layer_force_draw_depth", {1}, "layer_force_draw_depth() - takes two parameters"},
      {"layer_background_change", {1}, "layer_background_sprite() - wrong number of arguments"},
      {"layer_tile_alpha", {}, "\"layer_tile_alpha\"() - wrong number of arguments"},
      {"layer_tile_region", {}, "layer_tile_region() - wrong number of arguments"},
      {"layer_tile_exists", {}, "layer_tile_exists() - takes one or two parameters"},
      {"tilemap_set", {}, "tilemap_set() - wrong number of arguments\n"},
      {"tile_get_flip", {}, "tilemap_tile_get_flip() - wrong number of arguments"},
      {"tile_set_flip", {}, "tile_set_flip() - wrong number of arguments"},
      {"layer_sequence_x", {}, "layer_sequence_x() - wrong number of arguments"},
  };
  for (const Case& c : cases) {
    std::vector<RValue> args;
    for (double d : c.args) args.push_back(Real(d));
    EXPECT_EQ(ErrorOf(c.name, std::move(args)), c.message);
  }
}

// ---- background, sprite and tile elements ------------------------------------------------

TEST_F(LayerBuiltins, BackgroundElementsFieldsWrapAndNameLookups) {
  StartRoom();
  const double l = N("layer_create", {Real(0), Str("Sky")});
  const int four = Sprite_AddEmpty();
  Sprite_Get(four)->frameCount = 4;
  const double bg = N("layer_background_create", {Real(l), Real(four)});
  // The default blend has its 32 bits set and is read back as an unsigned number, 4294967295 and
  // not -1.
  EXPECT_EQ(N("layer_background_get_blend", {Real(bg)}), 4294967295.0);
  EXPECT_EQ(N("layer_background_get_visible", {Real(bg)}), 1);
  EXPECT_EQ(N("layer_background_get_visible", {Real(-5)}), 1);   // the default of a missing one
  EXPECT_EQ(N("layer_background_get_index", {Real(-5)}), -1);
  // With a sprite of 4 frames the index is brought into the range from 0 up to but not including
  // 4, and its fraction is kept: 7.5 - 4 = 3.5, -1 + 4 = 3, and 4 becomes 0.
  struct Wrap {
    double value, stored;
  } wraps[] = {{7.5, 3.5}, {-1, 3}, {2, 2}, {4, 0}};
  for (const Wrap& w : wraps) {
    N("layer_background_index", {Real(bg), Real(w.value)});
    EXPECT_EQ(N("layer_background_get_index", {Real(bg)}), w.stored) << w.value;
  }
  N("layer_background_change", {Real(bg), Real(9999)});   // a sprite that does not exist: unwrapped
  N("layer_background_index", {Real(bg), Real(7.5)});
  EXPECT_EQ(N("layer_background_get_index", {Real(bg)}), 7.5);
  EXPECT_EQ(N("layer_background_get_sprite", {Real(bg)}), 9999);
  struct Field {
    const char* set;
    const char* get;
    double value;
  } fields[] = {{"layer_background_htiled", "layer_background_get_htiled", 1},
                {"layer_background_vtiled", "layer_background_get_vtiled", 1},
                {"layer_background_stretch", "layer_background_get_stretch", 1},
                {"layer_background_xscale", "layer_background_get_xscale", -2},
                {"layer_background_yscale", "layer_background_get_yscale", 3},
                {"layer_background_alpha", "layer_background_get_alpha", 0.5},
                {"layer_background_speed", "layer_background_get_speed", 0.25},
                {"layer_background_blend", "layer_background_get_blend", 255},
                {"layer_background_visible", "layer_background_get_visible", 0}};
  for (const Field& f : fields) {
    N(f.set, {Real(bg), Real(f.value)});
    EXPECT_EQ(N(f.get, {Real(bg)}), f.value) << f.get;
  }
  // Made elements have no name: the layer-named lookup finds nothing; one named as the layer
  // is found unless a tilemap of that name comes first.
  EXPECT_EQ(N("layer_background_get_id", {Real(l)}), -1);
  CLayer* sky = Layer_FindById(g_RunRoom, static_cast<int32_t>(l));
  // The element is built by hand because those made by layer_background_create carry no name. It
  // must be named after the layer, here "sky" for "Sky", since case does not count in this lookup.
  auto* named = static_cast<CLayerBackgroundElement*>(Layer_TakeElement(kElementBackground));
  named->name = "sky";
  const int namedId = Layer_AddElement(g_RunRoom, sky, named, true);
  EXPECT_EQ(N("layer_background_get_id", {Str("sky")}), namedId);
  EXPECT_EQ(N("layer_background_exists", {Real(l), Real(namedId)}), 1);
  EXPECT_EQ(N("layer_sprite_exists", {Real(l), Real(namedId)}), 0);
  CLayerElement* map = Layer_TakeElement(kElementTilemap);
  map->name = "SKY";
  Layer_AddElement(g_RunRoom, sky, map, true);
  // The tilemap added last is met first, and the search ends there: it answers -1 for the wrong
  // kind and does not go on to the background that still exists.
  EXPECT_EQ(N("layer_background_get_id", {Str("sky")}), -1);
  EXPECT_EQ(ErrorOf("layer_background_create", {Str("nowhere"), Real(0)}),
            "layer_background_create() - could not find specified layer in current room");
}

TEST_F(LayerBuiltins, SpriteElementsFieldsAndDestroyers) {
  StartRoom();
  const double l = N("layer_create", {Real(0), Str("s")});
  const double sp = N("layer_sprite_create", {Real(l), Real(10), Real(20), Real(3)});
  struct Case {
    const char* get;
    double expect;
  } defaults[] = {{"layer_sprite_get_x", 10}, {"layer_sprite_get_y", 20}, {"layer_sprite_get_sprite", 3},
                  {"layer_sprite_get_xscale", 1}, {"layer_sprite_get_blend", 4294967295.0},
                  {"layer_sprite_get_alpha", 1}, {"layer_sprite_get_speed", 1}, {"layer_sprite_get_index", 0}};
  for (const Case& c : defaults) EXPECT_EQ(N(c.get, {Real(sp)}), c.expect) << c.get;
  // Not backed by a sequence: the index is stored as given.
  const int four = Sprite_AddEmpty();
  Sprite_Get(four)->frameCount = 4;
  N("layer_sprite_change", {Real(sp), Real(four)});
  // The setter answers 0, and index 9 is kept although the sprite has 4 frames. Background
  // elements would have wrapped it to 1.
  EXPECT_EQ(N("layer_sprite_index", {Real(sp), Real(9)}), 0);
  EXPECT_EQ(N("layer_sprite_get_index", {Real(sp)}), 9);
  EXPECT_EQ(N("layer_sprite_get_index", {Real(-8)}), -1);
  N("layer_sprite_angle", {Real(sp), Real(45)});
  N("layer_sprite_blend", {Real(sp), Real(-1)});
  EXPECT_EQ(N("layer_sprite_get_angle", {Real(sp)}), 45);
  EXPECT_EQ(N("layer_sprite_get_blend", {Real(sp)}), 4294967295.0);
  EXPECT_EQ(ErrorOf("layer_sprite_create", {Str("x"), Real(0), Real(0), Real(0)}),
            "layer_sprite_create() - could not find specified layer in current room\n");
  // Any destroyer removes any kind; an instance element's instance stays alive.
  CInstance* inst = Command_CreateInstance(0, 0, 0);
  N("layer_add_instance", {Real(l), Real(inst->id)});
  const int ie = Layer_FindInstanceElement(g_RunRoom, inst->id)->id;
  N("layer_sprite_destroy", {Real(ie)});
  EXPECT_FALSE(inst->flags & kInstDeleted);
  // Removing the element takes the instance off the layer, so its flag must be cleared along with
  // it; a flag left set would claim a layer that no longer lists the instance.
  EXPECT_FALSE(inst->flags & kInstOnLayer);
  N("layer_tile_destroy", {Real(sp)});
  // The sprite was created at x 10, so reading 0 shows that it is gone and the getter fell back to
  // its default, even though the tile destroyer was used.
  EXPECT_EQ(N("layer_sprite_get_x", {Real(sp)}), 0);
}

TEST_F(LayerBuiltins, TileElementsRegionVisibilityAndExistence) {
  StartRoom();
  const double l = N("layer_create", {Real(0), Str("t")});
  const double t = N("layer_tile_create", {Real(l), Real(1), Real(2), Real(5), Real(16), Real(32), Real(8), Real(4)});
  // The last four creation arguments are the region, in the order it is read back: 16, 32, 8, 4.
  // The two after the layer are the position and the 5 is the sprite, checked further down.
  EXPECT_EQ(Call("layer_tile_get_region", {Real(t)}).items, (std::vector<double>{16, 32, 8, 4}));
  N("layer_tile_region", {Real(t), Real(1), Real(2), Real(3), Real(4)});
  EXPECT_EQ(Call("layer_tile_get_region", {Real(t)}).items, (std::vector<double>{1, 2, 3, 4}));
  EXPECT_EQ(Call("layer_tile_get_region", {Real(-1)}).real, -1);
  EXPECT_EQ(N("layer_tile_get_visible", {Real(t)}), 1);
  // Any value other than 0 means visible: 0.3 is not truncated to 0 and -2 counts as on. The last
  // row repeats 0 to show that it can be switched off again.
  struct Vis {
    double value, visible;
  } vis[] = {{0, 0}, {0.3, 1}, {-2, 1}, {0, 0}};
  for (const Vis& v : vis) {
    N("layer_tile_visible", {Real(t), Real(v.value)});
    EXPECT_EQ(N("layer_tile_get_visible", {Real(t)}), v.visible) << v.value;
  }
  EXPECT_EQ(N("layer_tile_get_sprite", {Real(t)}), 5);
  const double sp = N("layer_sprite_create", {Real(l), Real(0), Real(0), Real(0)});
  // With one argument a sprite element passes as an existing tile. Once a layer is given the kind
  // is tested too, and the same id answers 0.
  EXPECT_EQ(N("layer_tile_exists", {Real(sp)}), 1);
  EXPECT_EQ(N("layer_tile_exists", {Real(l), Real(sp)}), 0);
  EXPECT_EQ(N("layer_tile_exists", {Real(l), Real(t)}), 1);
  // A missing layer is reported to the console here and answered with -1, while the sprite and
  // background creators raise an error for it.
  EXPECT_EQ(N("layer_tile_create", {Str("none"), Real(0), Real(0), Real(0), Real(0), Real(0), Real(0), Real(0)}), -1);
  EXPECT_EQ(TakeConsole(), "layer_tile_create() - could not find specified layer in current room\n");
  // The newest element comes first: the sprite was made after the tile. Lookups that stop at the
  // first match depend on this order.
  EXPECT_EQ(Call("layer_get_all_elements", {Real(l)}).items, (std::vector<double>{sp, t}));
}

// ---- tilemaps, tile words, tilesets -------------------------------------------------------

class TilemapBuiltins : public LayerBuiltins {
 protected:
  // Registers a square picture of 16 by 16 tiles, so it has room for up to 256. The object is
  // handed over to Background_Add and must not be deleted by the caller; TearDown releases the
  // tilesets through Background_Free.
  int AddTileset(int tiles, int tileSize) {
    auto* b = new CBackground();
    b->tileWidth = b->tileHeight = tileSize;
    b->tileCount = tiles;
    b->columns = 16;
    b->width = b->height = 16 * tileSize;
    return Background_Add("tiles", b);
  }
};

TEST_F(TilemapBuiltins, CellsReadAndWriteUnderTheMasks) {
  StartRoom();
  const int ts = AddTileset(256, 16);
  const double l = N("layer_create", {Real(0), Str("map")});
  const double tm = N("layer_tilemap_create", {Real(l), Real(0), Real(0), Real(ts), Real(10), Real(5)});
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 10; ++x) ASSERT_EQ(N("tilemap_get", {Real(tm), Real(x), Real(y)}), 0);
  // Reading outside the 10 by 5 cells answers -1 without a report, which the empty console two
  // lines down confirms.
  EXPECT_EQ(N("tilemap_get", {Real(tm), Real(10), Real(0)}), -1);
  EXPECT_EQ(N("tilemap_get", {Real(tm), Real(0), Real(-1)}), -1);
  EXPECT_EQ(TakeConsole(), "");
  // Index 300 is past 256 tiles until the map's mask narrows it.
  const Result refused = Call("tilemap_set", {Real(tm), Real(300), Real(1), Real(1)});
  EXPECT_EQ(refused.kind, uint32_t{VALUE_BOOL});
  EXPECT_EQ(refused.real, 0);
  EXPECT_EQ(TakeConsole(), "tilemap_set() - tile index outside tile set size\n");
  // The mask narrows the number used in the range check, not the word stored: 300 & 0xFF is 44,
  // which is below 256, so the write passes and the cell still reads back 300.
  N("tilemap_set_mask", {Real(tm), Real(0xFF)});
  EXPECT_EQ(N("tilemap_get_mask", {Real(tm)}), 0xFF);
  EXPECT_EQ(N("tilemap_set", {Real(tm), Real(300), Real(1), Real(1)}), 1);
  EXPECT_EQ(N("tilemap_get", {Real(tm), Real(1), Real(1)}), 300);
  // Flags are stored whole.
  const double flipped = N("tile_set_flip", {Real(7), Real(1)});
  EXPECT_EQ(N("tilemap_set", {Real(tm), Real(flipped), Real(2), Real(2)}), 1);
  EXPECT_EQ(N("tile_get_flip", {Real(N("tilemap_get", {Real(tm), Real(2), Real(2)}))}), 1);
  EXPECT_EQ(N("tilemap_set", {Real(tm), Real(1), Real(10), Real(0)}), 0);
  // The global mask: 2147483647 until changed; 0 lets any word through.
  EXPECT_EQ(N("tilemap_get_global_mask", {}), 2147483647.0);
  // The map's own mask is opened again so that the next write depends on the global one alone.
  // With that at 0, 5000 is checked as 0 and accepted. Pixel 20 with 16-pixel tiles falls in cell
  // 1.
  N("tilemap_set_mask", {Real(tm), Real(0x7FFFFFFF)});
  N("tilemap_set_global_mask", {Real(0)});
  EXPECT_EQ(N("tilemap_set_at_pixel", {Real(tm), Real(5000), Real(20), Real(20)}), 1);
  EXPECT_EQ(N("tilemap_get_at_pixel", {Real(tm), Real(20), Real(20)}), 5000);
  N("tilemap_clear", {Real(tm), Real(3)});
  EXPECT_EQ(N("tilemap_get", {Real(tm), Real(9), Real(4)}), 3);
  N("tilemap_set", {Real(-3), Real(1), Real(0), Real(0)});
  // Just one message is expected, so the earlier write to column 10 of a 10-wide map was refused
  // silently, with a result of 0.
  EXPECT_EQ(TakeConsole(), "tilemap_set() - couldn't find specified tilemap\n");
}

TEST_F(TilemapBuiltins, PixelsMapToCellsFromTheLayerOffset) {
  StartRoom();
  const int ts = AddTileset(4, 16);
  const double l = N("layer_create", {Real(0), Str("m")});
  N("layer_x", {Real(l), Real(8)});
  const double tm = N("layer_tilemap_create", {Real(l), Real(32), Real(0), Real(ts), Real(4), Real(4)});
  // The left edge is the layer offset 8 plus the map position 32, so 40, and four cells of 16
  // pixels end at 104. 55.9 is still in cell 0 and 56 starts cell 1. 39.9 and 104 lie outside and
  // answer -1; 39.9 must not be rounded into cell 0.
  struct Case {
    double px, cx;
  } cases[] = {{40, 0}, {55.9, 0}, {56, 1}, {39.9, -1}, {103.9, 3}, {104, -1}};
  for (const Case& c : cases)
    EXPECT_EQ(N("tilemap_get_cell_x_at_pixel", {Real(tm), Real(c.px), Real(5)}), c.cx) << c.px;
  EXPECT_EQ(N("tilemap_get_cell_y_at_pixel", {Real(tm), Real(41), Real(33)}), 2);
  EXPECT_EQ(N("tilemap_set_at_pixel", {Real(tm), Real(2), Real(57), Real(17)}), 1);
  EXPECT_EQ(N("tilemap_get", {Real(tm), Real(1), Real(1)}), 2);
  EXPECT_EQ(N("tilemap_set_at_pixel", {Real(tm), Real(9), Real(57), Real(17)}), 0);
  EXPECT_EQ(TakeConsole(), "tilemap_set_at_pixel() - tile index outside tile set count\n");
  // A tilemap without a layer is found by the cell readers only.
  auto* loose = static_cast<CLayerTilemapElement*>(Layer_TakeElement(kElementTilemap));
  loose->id = Layer_NextElementId();
  loose->tileset = ts;
  loose->Resize(2, 2);
  // Cells are stored row by row, so in a map 2 wide, cell (1, 1) is 1 * 2 + 1 = 3.
  loose->tiles[3] = 1;
  g_RunRoom->layers.elements.Insert(loose->id, loose);
  EXPECT_EQ(N("tilemap_get", {Real(loose->id), Real(1), Real(1)}), 1);
  EXPECT_EQ(N("tilemap_get_at_pixel", {Real(loose->id), Real(0), Real(0)}), -1);
  EXPECT_EQ(TakeConsole(), "tilemap_get_at_pixel() - couldn't find specified tilemap\n");
  // The element was put into the room's table by hand, so it must be taken out before it is
  // released; otherwise the table would keep a pointer to released storage.
  g_RunRoom->layers.elements.Remove(loose->id);
  Layer_ReleaseElement(loose);
  // A tileset that does not exist is an error for the pixel readers and the tile sizes.
  N("tilemap_tileset", {Real(tm), Real(77)});
  EXPECT_EQ(ErrorOf("tilemap_get_at_pixel", {Real(tm), Real(40), Real(0)}),
            "tilemap_get_at_pixel() - could not find tileset for this map");
  EXPECT_EQ(ErrorOf("tilemap_get_tile_width", {Real(tm)}), "tilemap_get_tile_width() - could not find tileset for this map");
  EXPECT_EQ(N("tilemap_set", {Real(tm), Real(900), Real(0), Real(0)}), 1);   // no tileset: any word
}

TEST_F(TilemapBuiltins, ResizingKeepsCellsAndRefusesHugeOrNegativeMaps) {
  StartRoom();
  const int ts = AddTileset(8, 8);
  const double l = N("layer_create", {Real(0), Str("m")});
  const double tm = N("layer_tilemap_create", {Real(l), Real(0), Real(0), Real(ts), Real(3), Real(2)});
  N("tilemap_set", {Real(tm), Real(5), Real(0), Real(1)});
  N("tilemap_set", {Real(tm), Real(6), Real(1), Real(1)});
  // A width of 0 is raised to 1 here, although creation accepts 0. Column 0 survives with its 5,
  // and the 6 in column 1 is dropped.
  N("tilemap_set_width", {Real(tm), Real(0)});
  EXPECT_EQ(N("tilemap_get_width", {Real(tm)}), 1);
  EXPECT_EQ(N("tilemap_get", {Real(tm), Real(0), Real(1)}), 5);
  N("tilemap_set_height", {Real(tm), Real(70000)});
  EXPECT_EQ(N("tilemap_get_height", {Real(tm)}), 70000);
  // 1 by 70000 is accepted, but 70000 by 70000 would be 4.9 billion cells, more than 32 bits can
  // count. The refusal must come before anything is changed, so width and cells are read again
  // afterwards.
  EXPECT_EQ(ErrorOf("tilemap_set_width", {Real(tm), Real(70000)}),
            "tilemap_set_width() - a tilemap of 70000 x 70000 cells is too large");
  EXPECT_EQ(N("tilemap_get_width", {Real(tm)}), 1);
  EXPECT_EQ(N("tilemap_get", {Real(tm), Real(0), Real(1)}), 5);
  EXPECT_EQ(ErrorOf("layer_tilemap_create", {Real(l), Real(0), Real(0), Real(ts), Real(-2), Real(4)}),
            "layer_tilemap_create() - tilemap size -2 x 4 out of range");
  // A 0-cell map has no cells: readers call it corrupted, tilemap_set says so, a resize mends it.
  const double none = N("layer_tilemap_create", {Real(l), Real(0), Real(0), Real(ts), Real(0), Real(4)});
  EXPECT_EQ(ErrorOf("tilemap_get", {Real(none), Real(0), Real(0)}), "tilemap_get() - tilemap element corrupted");
  EXPECT_EQ(ErrorOf("tilemap_clear", {Real(none), Real(1)}), "tilemap_clear() - tilemap element corrupted");
  N("tilemap_set", {Real(none), Real(1), Real(0), Real(0)});
  EXPECT_EQ(TakeConsole(), "tilemap_set() - tilemap is 0 by 0, not setting anything\n");
  N("tilemap_set_width", {Real(none), Real(2)});
  // The map was created as 0 by 4. Row 3 being readable after the width becomes 2 shows that the
  // height survived while there were no cells, and that new cells start at 0.
  EXPECT_EQ(N("tilemap_get", {Real(none), Real(1), Real(3)}), 0);
  // Found by the layer's name only when the first such element is a tilemap.
  EXPECT_EQ(N("layer_tilemap_get_id", {Real(l)}), -1);
  EXPECT_EQ(N("layer_tilemap_exists", {Real(l), Real(tm)}), 1);
  N("layer_tilemap_get_id", {Str("nope")});
  EXPECT_EQ(TakeConsole(), "layer_tilemap_get_id() - specified tilemap not found\n");
  N("layer_tilemap_destroy", {Real(tm)});
  EXPECT_EQ(N("layer_tilemap_exists", {Real(l), Real(tm)}), 0);
}

TEST_F(TilemapBuiltins, TileWordsKeepOrChangeTheirFlags) {
  constexpr double kMirrorFlip = 0x10000000 | 0x20000000;
  // Index and flags share one word: 0x10000000 is mirror, 0x20000000 flip, 0x40000000 rotate.
  // Setting the index or emptying the tile keeps the old word's flags, and tile_get_empty looks at
  // the index alone, so a word with just flags is empty. A flag argument needs more than 0.5 to
  // count as on: 0.5 clears it and 0.6 sets it, unlike layer_tile_visible, where 0.3 is on.
  struct Case {
    const char* name;
    std::vector<double> args;
    double expect;
  } cases[] = {
      {"tile_set_index", {kMirrorFlip + 9, 5}, kMirrorFlip + 5},
      {"tile_set_empty", {kMirrorFlip + 9}, kMirrorFlip},
      {"tile_set_flip", {5, 0.5}, 5},
      {"tile_set_flip", {5, 0.6}, 5 + 0x20000000},
      {"tile_set_flip", {5 + 0x20000000, 0}, 5},
      {"tile_set_mirror", {5, 1}, 5 + 0x10000000},
      {"tile_set_rotate", {5, 1}, 5 + 0x40000000},
      {"tile_set_index", {0, 0x10000001}, 0x10000001},
      {"tile_get_index", {kMirrorFlip + 9}, 9},
      {"tile_get_empty", {kMirrorFlip}, 1},
      {"tile_get_empty", {1}, 0},
      {"tile_get_mirror", {kMirrorFlip}, 1},
      {"tile_get_rotate", {kMirrorFlip}, 0},
      {"tile_set_rotate", {-1, 1}, -1},   // every bit set: read back as the signed word
  };
  for (const Case& c : cases) {
    std::vector<RValue> args;
    for (double d : c.args) args.push_back(Real(d));
    EXPECT_EQ(N(c.name, std::move(args)), c.expect) << c.name << " " << c.args[0];
  }
}

TEST_F(TilemapBuiltins, ImmediateDrawsReportMissingTilesetsAndIndices) {
  StartRoom();
  const int ts = AddTileset(4, 16);
  N("draw_tile", {Real(99), Real(1), Real(0), Real(0), Real(0)});
  EXPECT_EQ(TakeConsole(), "draw_tile() - couldn't find specified tilemap\n");
  // A set of 4 tiles has indices 0 to 3, so 4 is the first one refused.
  N("draw_tile", {Real(ts), Real(4), Real(0), Real(0), Real(0)});
  EXPECT_EQ(TakeConsole(), "draw_tile() - tile index outside tile set count\n");
  N("tilemap_set_global_mask", {Real(0)});
  N("draw_tile", {Real(ts), Real(4), Real(0), Real(0), Real(0)});   // the masks do not apply
  EXPECT_EQ(TakeConsole(), "draw_tile() - tile index outside tile set count\n");
  N("draw_tilemap", {Real(-1), Real(0), Real(0)});
  EXPECT_EQ(TakeConsole(), "draw_tilemap() - couldn't find specified tilemap\n");
}

TEST_F(TilemapBuiltins, TilesetNameInfoAndAnimatedTiles) {
  if (!Variable_NameTablesExist()) Variable_InitNameTables(16, 16);   // struct members by name
  auto* b = new CBackground();
  b->width = 64;
  b->height = 32;
  b->tileWidth = b->tileHeight = 8;
  b->borderX = 2;
  b->columns = 4;
  b->tileCount = 3;
  b->framesPerTile = 4;
  // The stored length is a thousand times the one scripts see: 250000 is read back as a
  // frame_length_ms of 250.
  b->frameLength = 250000;
  // The table has framesPerTile entries for each tile, here 4: tile 0 owns entries 0 to 3, tile 1
  // has 1, 1, 0, 0 and tile 2 has 5, 6, 0, 0. Trailing zeros are left out of the reported list, so
  // tile 2 comes back with two entries.
  b->frames = {0, 0, 0, 0, 1, 1, 0, 0, 5, 6, 0, 0};
  const int ts = Background_Add("grass", b);
  // Tilesets are an asset kind: found by name, named by index.
  int type = -1;
  EXPECT_EQ(Asset_FindByName("grass", &type), ts);
  EXPECT_TRUE(type == kAssetTileset || type == kAssetBackground) << type;
  ASSERT_NE(Asset_GetName(ts, kAssetTileset), nullptr);
  EXPECT_STREQ(Asset_GetName(ts, kAssetTileset), "grass");
  EXPECT_EQ(Asset_GetName(ts + 1, kAssetTileset), nullptr);
  EXPECT_EQ(Call("tileset_get_name", {Real(ts)}).text, "grass");
  EXPECT_EQ(Call("tileset_get_name", {Real(ts + 1)}).text, "<undefined>");
  EXPECT_EQ(ErrorOf("tileset_get_texture", {Real(ts + 1)}), "Trying to get texture from non-existing background.");
  EXPECT_EQ(Call("tileset_get_uvs", {Real(ts)}).items, (std::vector<double>{0, 0, 1, 1, 0, 0, 1, 1}));
  EXPECT_EQ(Call("tileset_get_info", {Real(ts + 1)}).kind, uint32_t{VALUE_UNDEFINED});
  // The builtin is called directly because Call does not keep objects and frees the result before
  // returning. Here r stays alive until the end of the test; info, frames and two point into it
  // and must not be used after it is freed.
  int index = -1;
  ASSERT_TRUE(Function_Find("tileset_get_info", &index));
  RValue r, arg = Real(ts);
  RValue_InitUnset(&r);
  RValue* args[] = {&arg};
  Function_CallBuiltin(nullptr, nullptr, &r, 1, index, args);
  ASSERT_EQ(RValue_Kind(&r), uint32_t{VALUE_OBJECT});
  KvObjectBase* info = r.pObj;
  struct Member {
    const char* name;
    double value;
  } members[] = {{"width", 64}, {"height", 32}, {"tile_width", 8}, {"tile_horizontal_separator", 2},
                 {"tile_columns", 4}, {"tile_count", 3}, {"frame_count", 4}, {"frame_length_ms", 250}};
  for (const Member& m : members) {
    ASSERT_TRUE(info->HasMember(m.name)) << m.name;
    EXPECT_EQ(info->FindMember(m.name)->val, m.value) << m.name;
  }
  ASSERT_TRUE(info->HasMember("frames"));
  KvObjectBase* frames = info->FindMember("frames")->pObj;
  ASSERT_NE(frames, nullptr);
  // Tile 1 repeats itself: not animated; tile 2 shows 5 then 6.
  RValue* two = frames->FindMember("2");
  ASSERT_NE(two, nullptr);
  ASSERT_EQ(RValue_Kind(two), uint32_t{VALUE_ARRAY});
  ASSERT_EQ(two->pArray->m_length, 2);
  EXPECT_EQ(two->pArray->m_Array[0].val, 5);
  EXPECT_EQ(two->pArray->m_Array[1].val, 6);
  EXPECT_FALSE(frames->HasMember("1"));
  EXPECT_FALSE(frames->HasMember("0"));
  RValue_FreeAny(&r);
}

// ---- sequence and instance elements -------------------------------------------------------

TEST_F(LayerBuiltins, SequenceElementsPlaceThemselvesAndAnswerWithoutAnInstance) {
  StartRoom();
  const double l = N("layer_create", {Real(0), Str("seq")});
  CLayer* layer = Layer_FindById(g_RunRoom, static_cast<int32_t>(l));
  // Built by hand because no sequence is defined in this test, and layer_sequence_create raises an
  // error for a missing one. The element is added to the room's sequence list in a separate step,
  // as sequence_instance_exists is expected to find it.
  auto* e = static_cast<CLayerSequenceElement*>(Layer_TakeElement(kElementSequence));
  e->sequence = 4;
  const int id = Layer_AddElement(g_RunRoom, layer, e, false);
  g_RunRoom->AddSequenceElement(id);
  N("layer_sequence_x", {Real(id), Real(12)});
  N("layer_sequence_angle", {Real(id), Real(90)});
  // Setters add their bit to changed and leave earlier ones in place, so a position change is
  // still recorded after the angle and scale are set.
  EXPECT_EQ(e->changed, kSeqChangedPosition | kSeqChangedAngle);
  N("layer_sequence_yscale", {Real(id), Real(2)});
  EXPECT_EQ(e->changed, kSeqChangedPosition | kSeqChangedAngle | kSeqChangedScale);
  EXPECT_EQ(N("layer_sequence_get_x", {Real(id)}), 12);
  EXPECT_EQ(N("layer_sequence_get_yscale", {Real(id)}), 2);
  // The answers for a missing element differ by getter: -1 for the position, but 1 for the head
  // direction.
  EXPECT_EQ(N("layer_sequence_get_x", {Real(-9)}), -1);
  EXPECT_EQ(N("layer_sequence_get_headdir", {Real(-9)}), 1);
  EXPECT_EQ(N("layer_sequence_exists", {Real(l), Real(id)}), 1);
  // The argument is the sequence number stored in the element, 4, and not the element's id.
  EXPECT_EQ(N("sequence_instance_exists", {Real(4)}), 1);
  EXPECT_EQ(N("sequence_instance_exists", {Real(5)}), 0);
  const double sp = N("layer_sprite_create", {Real(l), Real(0), Real(0), Real(0)});
  N("layer_sequence_x", {Real(sp), Real(3)});
  // The text has no newline at its end, unlike most reports in these tests. The sprite's x is read
  // next to show that the refused write did not touch an element of another kind.
  EXPECT_EQ(TakeConsole(), "layer_sequence_x() - invalid sequence element specified");
  EXPECT_EQ(N("layer_sprite_get_x", {Real(sp)}), 0);
  EXPECT_EQ(ErrorOf("layer_sequence_create", {Real(l), Real(0), Real(0), Real(0)}),
            "layer_sequence_create() - couldn't find specified sequence\n");
  EXPECT_EQ(ErrorOf("layer_sequence_create", {Str("gone"), Real(0), Real(0), Real(0)}),
            "layer_sequence_create() - could not find specified layer in current room");
  // Destroying takes any kind, and the room's sequence list forgets the element.
  N("layer_sequence_destroy", {Real(sp)});
  EXPECT_EQ(N("layer_sprite_get_x", {Real(sp)}), 0);
  N("layer_sequence_destroy", {Real(id)});
  EXPECT_EQ(N("sequence_instance_exists", {Real(4)}), 0);
}

TEST_F(LayerBuiltins, InstanceElementsAnswerAnInstanceReference) {
  StartRoom();
  const double l = N("layer_create", {Real(0), Str("i")});
  CInstance* inst = Command_CreateInstance(0, 0, 0);
  N("layer_add_instance", {Real(l), Real(inst->id)});
  const int e = Layer_FindInstanceElement(g_RunRoom, inst->id)->id;
  const Result ref = Call("layer_instance_get_instance", {Real(e)});
  EXPECT_EQ(ref.kind, uint32_t{VALUE_REF});
  // The instance id fills the low 32 bits under a fixed upper pattern. Casting it to unsigned
  // first keeps a sign from spreading into the upper half. Read as a double this pattern is a NaN,
  // which equals nothing, so the test compares bits.
  EXPECT_EQ(ref.bits, static_cast<int64_t>(0x7FF8000000000000ull | static_cast<uint32_t>(inst->id)));
  const double sp = N("layer_sprite_create", {Real(l), Real(0), Real(0), Real(0)});
  // An element that exists but is no instance element answers a plain real -4 instead of a
  // reference.
  EXPECT_EQ(N("layer_instance_get_instance", {Real(sp)}), -4);
}

}  // namespace
