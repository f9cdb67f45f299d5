// The "Game.." builtins over a running room: references and noone, list queries, activation
// round trips, move_and_collide, move_random, point and shape tests, room control.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>

#include "Files/Base/Error.h"
#include "Files/Code/Array.h"
#include "Files/Code/Function_Table.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RefString.h"
#include "Files/Code/Script_Object.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Run/Builtins/Function_Game.h"
#include "Files/Run/Run_Command.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Variable/Variable_Names.h"
#include "tests/Files/Run/CommandFixture.h"

using namespace shelltest;

namespace {
RValue Real(double d) {
  RValue v;
  v.val = d;
  v.flags = 0;
  v.kind = VALUE_REAL;
  return v;
}

// The builtin table is global, so registration happens once per process. The search runs from the
// end, so of several entries with the same name the latest is used.
BuiltinFunction Builtin(const char* name) {
  static bool registered = false;
  if (!registered) {
    Game_RegisterBuiltins();
    registered = true;
  }
  for (int i = g_BuiltinCount - 1; i >= 0; --i)
    if (std::strcmp(g_BuiltinTable[i].name, name) == 0) return g_BuiltinTable[i].function;
  ADD_FAILURE() << "no builtin " << name;
  return nullptr;
}

// Calls a builtin with real arguments; the result is returned as it stands.
RValue Call(const char* name, KvObjectBase* self, std::initializer_list<double> args) {
  std::vector<RValue> a;
  for (double d : args) a.push_back(Real(d));
  // The starting value of -123 is one no builtin here answers, so a result that still holds it
  // shows the builtin wrote nothing.
  RValue result = Real(-123);
  // The same object is passed as self and other, and the vector keeps the arguments alive for the
  // length of the call.
  Builtin(name)(result, self, self, static_cast<int>(a.size()), a.data());
  return result;
}

// A result that is not a reference gives -999, so a plain number equal to an id does not pass for
// a reference.
int RefId(const RValue& v) { return v.kind == VALUE_REF ? v.v32 : -999; }

class GameBuiltinsTest : public CommandTest {};
}  // namespace

TEST_F(GameBuiltinsTest, FindersAnswerReferencesOrNoone) {
  CInstance* p = Start({RoomInstanceDef{0, 0, 0}, RoomInstanceDef{40, 0, 1}});
  // Self is 16 wide, so at x 30 it covers 30 to 46 and overlaps the wall at 40. At x 200 there is
  // nothing to meet.
  RValue r = Call("instance_place", p, {30, 0, 1});
  EXPECT_EQ(RefId(r), Instance_FindFirstOfObject(1)->id);
  r = Call("instance_place", p, {200, 0, 1});
  // A miss is the plain number -4 (noone) and not a reference, so kind and value are both checked.
  EXPECT_EQ(r.kind, VALUE_REAL);
  EXPECT_EQ(r.val, -4);
  EXPECT_EQ(Call("place_meeting", p, {30, 0, -4}).val, 0);
  EXPECT_EQ(Call("place_meeting", p, {0, 0, -1}).val, 0);   // self against itself
  RValue pm = Call("position_meeting", p, {45, 5, 1});
  EXPECT_EQ(pm.kind, VALUE_BOOL);
  EXPECT_EQ(RefId(Call("instance_find", p, {1, 0})), Instance_FindFirstOfObject(1)->id);
  // Object 1 has a single instance, so index 1 is past the end and -1 lies before the start. Both
  // give noone.
  EXPECT_EQ(Call("instance_find", p, {1, 1}).val, -4);
  EXPECT_EQ(Call("instance_find", p, {1, -1}).val, -4);
  EXPECT_EQ(Call("instance_exists", p, {-4}).val, 0);
  // The object argument -1 means self, which counts as exactly one instance.
  EXPECT_EQ(Call("instance_number", p, {-1}).val, 1);
  // Creating from an unknown object still answers a reference, holding -1, and raises an error.
  // The finders above answer a number without one.
  EXPECT_EQ(RefId(Call("instance_create_depth", p, {0, 0, 0, 77})), -1);   // no such object
  EXPECT_TRUE(g_Error.occurred);
  // Distances run from the edge of the box: self ends at 16, so the point at 26 is 10 away and the
  // wall at 40 is 24 away. An object without instances gives 1000000.
  EXPECT_EQ(Call("distance_to_point", p, {26, 0}).val, 10);
  EXPECT_EQ(Call("distance_to_object", p, {1}).val, 24);
  EXPECT_EQ(Call("distance_to_object", p, {2}).val, 1000000);
}

TEST_F(GameBuiltinsTest, InstancePositionListWithFourAndFiveArguments) {
  Start({RoomInstanceDef{0, 0, 0}, RoomInstanceDef{4, 0, 2}, RoomInstanceDef{8, 0, 2}});
  const int list = DsList_Create();
  CInstance* self = Instance_FindFirstOfObject(0);
  // Without the fifth argument the hits are not sorted, so only their number is checked.
  RValue r = Call("instance_position_list", self, {10, 5, 2, static_cast<double>(list)});
  EXPECT_EQ(r.val, 2);
  r = Call("instance_position_list", self, {10, 5, 2, static_cast<double>(list), 1});
  EXPECT_EQ(r.val, 2);
  CDS_List* l = DsList_Get(list);
  // Each call appends its two hits, so index 2 is the first result of the second, sorted call.
  ASSERT_EQ(l->Size(), 4);   // results accumulate
  // Ordered: the instance at x 8 is nearer to (10, 5) than the one at 4.
  EXPECT_EQ(l->GetItem(2)->v32, Instance_FindById(self->id + 2)->id);
  EXPECT_EQ(l->GetItem(2)->kind, VALUE_REF);
  DsList_DestroySlot(list);
  // A missing list leaves the result untouched.
  EXPECT_EQ(Call("collision_point_list", self, {0, 0, -3, 0, 0, 9999, 0}).val, -123);
}

TEST_F(GameBuiltinsTest, ActivationRoundTripsKeepListsAndCountsExact) {
  CInstance* self = Start({RoomInstanceDef{0, 0, 0}, RoomInstanceDef{40, 0, 1}, RoomInstanceDef{80, 0, 2},
                           RoomInstanceDef{120, 0, 2}});
  // Many rounds make a count that drifts by one per cycle, or an instance entered twice, show up
  // clearly.
  for (int cycle = 0; cycle < 100; ++cycle) {
    // The argument 1 spares self, so one instance remains among all (-3). The query reflects this
    // at once, before the deferred changes are processed.
    Call("instance_deactivate_all", self, {1});
    EXPECT_EQ(Call("instance_number", self, {-3}).val, 1) << cycle;
    // Object 2 is activated by itself and then again as part of all, so the second call meets
    // instances that are already active and must not add them twice.
    Call("instance_activate_object", self, {2});
    Call("instance_activate_all", self, {});
    Call("instance_deactivate_all", self, {1});
    Call("instance_activate_all", self, {});
    EXPECT_EQ(Call("instance_number", self, {2}).val, 2) << cycle;
    EXPECT_EQ(Call("instance_number", self, {-3}).val, 4) << cycle;
    // The room's own lists are settled here, so active and deactivated are checked only after this
    // call.
    Run_ProcessDeferredChanges();
    EXPECT_EQ(g_RunRoom->active.count, 4) << cycle;
    EXPECT_EQ(g_RunRoom->deactivated.count, 0) << cycle;
  }
  // Deactivated instances leave queries.
  Call("instance_deactivate_object", self, {1});
  EXPECT_EQ(Call("place_free", self, {40, 0}).val, 1);
  // The region is left, top, width and height, here 30 to 50 across. The wall starting at 40
  // reaches into it and comes back.
  Call("instance_activate_region", self, {30, 0, 20, 20, 1});
  EXPECT_EQ(Call("place_free", self, {40, 0}).val, 0);
  // The region covers self and the wall. The last argument spares self, and the instances at 80
  // and 120 lie outside, so three of four remain.
  Call("instance_deactivate_region", self, {0, 0, 60, 60, 1, 1});
  EXPECT_EQ(Call("instance_number", self, {-3}).val, 3);   // self stays, the wall goes
  EXPECT_FALSE(self->flags & kInstDeactivated);
}

TEST_F(GameBuiltinsTest, MoveAndCollideMeetsTheWallOnce) {
  CInstance* self = Start({RoomInstanceDef{0, 0, 0}, RoomInstanceDef{21, 0, 1}});
  CInstance* wall = Instance_FindFirstOfObject(1);
  // The move of 10 is split into 4 steps of 2.5 by default. Self's right edge goes from 16 to 18.5
  // and then to 21, where it only touches the wall; the next step would reach 23.5.
  RValue r = Call("move_and_collide", self, {10, 0, 1});
  ASSERT_EQ(r.kind, VALUE_ARRAY);
  ASSERT_EQ(r.pArray->m_length, 1);   // met on several tries, listed once
  EXPECT_EQ(RefId(r.pArray->m_Array[0]), wall->id);
  // Two passes of 2.5 reach the wall; the third and its diagonals are blocked.
  EXPECT_FLOAT_EQ(self->x, 5);
  EXPECT_FLOAT_EQ(self->y, 0);
  // The result owns the array, so it is released before r is used again.
  FREE_RValue(&r);
  const float x = self->x;
  // So small a move counts as none: x must stay exactly the same, and the wall that self touches
  // is not listed.
  r = Call("move_and_collide", self, {0.000001, 0, 1});
  EXPECT_EQ(r.pArray->m_length, 0);
  EXPECT_EQ(self->x, x);
  FREE_RValue(&r);
  // Already overlapping: nothing moves and nothing is listed.
  self->SetPosition(25, 0);
  r = Call("move_and_collide", self, {10, 0, 1});
  EXPECT_EQ(r.pArray->m_length, 0);
  EXPECT_EQ(self->x, 25);
  FREE_RValue(&r);
  // A maximum x move of 0 never changes x.
  self->SetPosition(100, 100);
  // The last two arguments limit the move per axis: 0 holds x still, while -1 sets no limit, so y
  // travels its full 10. No wall is near (100, 100).
  std::vector<RValue> args = {Real(10), Real(10), Real(1), Real(4), Real(0), Real(0), Real(0), Real(-1)};
  r = Real(0);
  Builtin("move_and_collide")(r, self, self, 8, args.data());
  EXPECT_EQ(self->x, 100);
  EXPECT_FLOAT_EQ(self->y, 110);
  FREE_RValue(&r);
}

TEST_F(GameBuiltinsTest, MoveRandomInARoomAsWideAsSelf) {
  CInstance* self = Start({RoomInstanceDef{0, 0, 0}});
  // Self is as wide as the room, so there is no room left to choose an x from.
  g_RunRoom->width = 16;   // the x range is empty: x takes its low bound
  for (int i = 0; i < 20; ++i) {
    // A snap of 0 leaves x off the grid, and 16 puts y on multiples of 16.
    Call("move_random", self, {0, 16});
    EXPECT_EQ(self->x, 0);
    EXPECT_EQ(static_cast<int>(self->y) % 16, 0);
  }
  Call("move_wrap", self, {1, 0, 0});
  self->SetPosition(-1, 0);
  // Only horizontal wrapping is on, with no margin. One room width of 16 is added or taken away:
  // -1 becomes 15, and 17 below becomes 1.
  Call("move_wrap", self, {1, 0, 0});
  EXPECT_FLOAT_EQ(self->x, 15);
  self->SetPosition(17, 0);
  Call("move_wrap", self, {1, 0, 0});
  EXPECT_FLOAT_EQ(self->x, 1);
}

TEST_F(GameBuiltinsTest, PointAndShapeTests) {
  struct Case {
    const char* name;
    // An initializer_list only refers to its values. They live as long as the cases array because
    // they are written directly in its initializer; a list copied elsewhere would not keep them
    // alive.
    std::initializer_list<double> args;
    // For the shape tests 0 means apart, 1 fully inside and 2 partly overlapping. Edges matter:
    // (3, 4) lies exactly on the radius of 5 and counts as inside, while (5, 5) on the triangle's
    // long edge counts as outside. Swapped corners are put in order by rectangle_in_rectangle but
    // not by point_in_rectangle.
    double want;
  } cases[] = {
      {"point_in_rectangle", {5, 5, 10, 10, 0, 0}, 0},
      {"point_in_rectangle", {5, 5, 0, 0, 10, 10}, 1},
      {"point_in_circle", {3, 4, 0, 0, 5}, 1},
      {"point_in_triangle", {0, 0, 0, 0, 10, 0, 0, 10}, 1},
      {"point_in_triangle", {5, 5, 0, 0, 10, 0, 0, 10}, 0},
      {"rectangle_in_rectangle", {0, 0, 10, 10, 10, 0, 20, 10}, 2},
      {"rectangle_in_rectangle", {0, 0, 10, 10, 10, 10, 0, 0}, 1},
      {"rectangle_in_rectangle", {0, 0, 10, 10, 11, 0, 20, 10}, 0},
      {"rectangle_in_circle", {5, -5, 10, 5, 0, 0, 5}, 2},
      {"rectangle_in_circle", {-1, -1, 1, 1, 0, 0, 5}, 1},
      {"rectangle_in_circle", {6, 6, 10, 10, 0, 0, 5}, 0},
      {"rectangle_in_triangle", {1, 1, 2, 2, 0, 0, 10, 0, 0, 10}, 1},
      {"rectangle_in_triangle", {5, 5, 9, 9, 0, 0, 10, 0, 0, 10}, 0},   // touches the long edge only
      {"rectangle_in_triangle", {-1, -1, 1, 1, 0, 0, 10, 0, 0, 10}, 2},
  };
  // Self is null because these tests work on their arguments alone.
  for (const Case& c : cases) EXPECT_EQ(Call(c.name, nullptr, c.args).val, c.want) << c.name;
}

TEST_F(GameBuiltinsTest, RoomControl) {
  CInstance* self = Start({RoomInstanceDef{0, 0, 0}});
  EXPECT_EQ(Call("room_next", self, {0}).val, -1);
  EXPECT_EQ(Call("room_previous", self, {5}).val, -1);
  EXPECT_EQ(Call("transition_exists", self, {0}).val, -1);
  // An unknown room raises; caught, the room keeps running.
  g_Error.suppressed = false;
  // The hooks are global, so they are kept here and put back after the call; otherwise later tests
  // would run with the throwing one.
  ErrorHooks saved = Error_GetHooks();
  ErrorHooks hooks = saved;
  // A C++ exception stands in for the script exception, which lets the test catch the message and
  // go on.
  hooks.throwAsScriptException = [](const char* message, const char*) { throw std::runtime_error(message); };
  Error_SetHooks(hooks);
  std::string message;
  try {
    Call("room_goto", self, {999});
  } catch (const std::runtime_error& e) {
    message = e.what();
  }
  Error_SetHooks(saved);
  EXPECT_EQ(message, "Unexisting room number: 999");
  // The refused room must not stay behind as a pending change.
  EXPECT_EQ(g_RoomChange, kRoomChangeNone);
  Call("room_restart", self, {});
  // A restart is stored as a change to the current room, which is number 0.
  EXPECT_EQ(g_RoomChange, 0);
  // Cleared by hand, so that nothing later acts on the pending restart.
  g_RoomChange = kRoomChangeNone;
  EXPECT_EQ(Call("scheduler_resolution_get", self, {}).val, -1);
}

TEST_F(GameBuiltinsTest, CreateOnALayerByNameOrIdAndMissingLayers) {
  CInstance* self = Start({RoomInstanceDef{0, 0, 0}});
  CLayer* layer = Layer_New(g_RunRoom, 250, "walls");
  ASSERT_NE(layer, nullptr);
  std::vector<RValue> args = {Real(5), Real(6), Real(0), Real(2)};
  // The layer argument may be a name or an id. The string has to be freed before the slot gets its
  // next value.
  RValue_InitString(&args[2], "walls");
  RValue r = Real(0);
  Builtin("instance_create_layer")(r, self, self, 4, args.data());
  CInstance* made = Instance_FindById(r.v32);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->layer, layer->id);
  // The instance takes its depth from the layer; no depth was passed.
  EXPECT_EQ(made->depth, 250);
  FREE_RValue(&args[2]);
  RValue_InitString(&args[2], "nowhere");
  Builtin("instance_create_layer")(r, self, self, 4, args.data());
  // A missing layer gives a reference holding -4, where the finders give the plain number. r still
  // held the previous instance, so this also shows that the result was overwritten.
  EXPECT_EQ(RefId(r), -4);
  EXPECT_TRUE(g_Error.occurred);
  FREE_RValue(&args[2]);
  args[2] = Real(layer->id);
  Builtin("instance_create_layer")(r, self, self, 4, args.data());
  EXPECT_EQ(Instance_FindById(r.v32)->layer, layer->id);
  args[2] = Real(987654);
  // A missing layer id is reported on standard output; capturing it keeps the message out of the
  // test's own output.
  testing::internal::CaptureStdout();
  Builtin("instance_create_layer")(r, self, self, 4, args.data());
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(RefId(r), -4);
  // A depth creation lands on a layer of that depth.
  RValue d = Call("instance_create_depth", self, {1, 1, -30, 2});
  EXPECT_EQ(Instance_FindById(d.v32)->depth, -30);
}

namespace {
void CopyPreCreate(CInstance* self, CInstance* other) {
  // The log text differs when other is not self, so comparing the log also checks which objects
  // the event was given.
  Log().push_back(self == other ? "precreate" : "precreate with another other");
}
void CopyCreate(CInstance* self, CInstance*) {
  Log().push_back("create " + std::to_string(self->id));
  // Writes over a variable that is copied from the source. The copy ends with 99 only if its
  // create event runs after the variables were copied; the other way round, 1 would replace it.
  RValue_SetReal(self->GetVarRefById(7001), 99);
}
}  // namespace

TEST_F(GameBuiltinsTest, InstanceCopyMakesAnIndependentTwinWithTheNextId) {
  CObject* wall = Object_FindByIndex(1);
  // Attached before the room starts, so the first wall runs these handlers too. That is why
  // variable 7001 is set again and the log cleared before copying.
  On(wall, kEventPreCreate, 0, CopyPreCreate);
  On(wall, kEventCreate, 0, CopyCreate);
  g_ArchiveMajorVersion = 2;   // rooms with layers: the copy goes onto the source's layer
  Start({RoomInstanceDef{0, 0, 0}, RoomInstanceDef{100, 50, 1}});
  CInstance* source = Instance_FindFirstOfObject(1);
  ASSERT_NE(source, nullptr);
  source->SetAlarm(3, 12);
  source->hspeed = 2.5f;
  RValue_InitString(source->GetVarRefById(7000), "held by the source");
  RValue_SetReal(source->GetVarRefById(7001), 1);
  Log().clear();
  const int before = static_cast<int>(Call("instance_number", source, {1}).val);

  for (bool runEvents : {false, true}) {
    SCOPED_TRACE(runEvents);
    // Read anew in each round, since the copy made before has already used an id.
    const int expectedId = Instance_LastId() + 1;
    Log().clear();
    RValue r = Call("instance_copy", source, {runEvents ? 1.0 : 0.0});
    ASSERT_EQ(RefId(r), expectedId);
    CInstance* copy = Instance_FindById(expectedId);
    ASSERT_NE(copy, nullptr);
    ASSERT_NE(copy, source);
    EXPECT_EQ(Instance_FindById(source->id), source);
    EXPECT_EQ(copy->x, 100);
    EXPECT_EQ(copy->y, 50);
    EXPECT_EQ(copy->hspeed, 2.5f);
    EXPECT_EQ(copy->GetAlarm(3), 12);
    EXPECT_TRUE(copy->flags & kInstSolid);
    // The created flag is set only when the create event has run; a copy made without events stays
    // without it.
    EXPECT_EQ((copy->flags & kInstCreated) != 0, runEvents);
    ASSERT_TRUE(source->flags & kInstOnLayer);
    EXPECT_TRUE(copy->flags & kInstOnLayer);
    EXPECT_EQ(copy->layer, source->layer);
    RValue* text = copy->FindVarRef(7000);
    ASSERT_NE(text, nullptr);
    ASSERT_EQ(RValue_Kind(text), VALUE_STRING);
    EXPECT_STREQ(RValue_GetCString(text), "held by the source");
    if (runEvents) {
      EXPECT_EQ(Log(), (std::vector<std::string>{"precreate", "create " + std::to_string(expectedId)}));
      EXPECT_EQ(copy->FindVarRef(7001)->val, 99);
    } else {
      EXPECT_TRUE(Log().empty());
      EXPECT_EQ(copy->FindVarRef(7001)->val, 1);
    }
    // The copy's variables are its own.
    RValue_SetReal(copy->GetVarRefById(7000), 5);
    ASSERT_EQ(RValue_Kind(source->FindVarRef(7000)), VALUE_STRING);
    EXPECT_EQ(source->FindVarRef(7001)->val, 1);
  }
  // The loop made two copies, one without events and one with.
  EXPECT_EQ(Call("instance_number", source, {1}).val, before + 2);
  // The copies are solid walls where the source stands: the collision tree knows them.
  // instance_place never answers self, so a hit here is one of the copies.
  CInstance* hit = Instance_FindById(RefId(Call("instance_place", source, {100, 50, 1})));
  ASSERT_NE(hit, nullptr);
  EXPECT_NE(hit, source);
  EXPECT_EQ(hit->objectIndex, 1);
  int walls = 0;
  for (CInstance* i = g_RunRoom->active.head; i; i = i->nextInRoom) walls += i->objectIndex == 1;
  EXPECT_EQ(walls, 3);
}

TEST_F(GameBuiltinsTest, InstanceCopyWithoutARoomOrAnInstanceSelf) {
  CInstance* self = Start({RoomInstanceDef{0, 0, 0}});
  // Compared at the end: neither refused copy may use up an instance id.
  const int last = Instance_LastId();
  KvObjectBase notAnInstance;
  g_Error.occurred = false;
  // An object that is not an instance is a script error, and the result is -1.
  RValue r = Call("instance_copy", &notAnInstance, {0});
  EXPECT_EQ(r.kind, VALUE_REAL);
  EXPECT_EQ(r.val, -1);
  EXPECT_TRUE(g_Error.occurred);
  Run_EndGame();
  ASSERT_EQ(g_RunRoom, nullptr);
  g_Error.occurred = false;
  r = Call("instance_copy", self, {1});
  EXPECT_EQ(r.val, -1);
  // With no room running the copy is refused with -1 again, but this time without an error.
  EXPECT_FALSE(g_Error.occurred);
  EXPECT_EQ(Instance_LastId(), last);
}

namespace {
KvObjectBase* s_methodSelf = nullptr;
// Compiled callbacks are plain functions, so the self they are called with is stored in a file
// variable for the test to read.
RValue* RecordMethodSelf(KvObjectBase* self, KvObjectBase*, RValue* result, int, RValue**) {
  s_methodSelf = self;
  return result;
}
}  // namespace

TEST_F(GameBuiltinsTest, StructMethodsBoundToTheStructFollowTheCreatedInstance) {
  CInstance* self = Start({RoomInstanceDef{0, 0, 0}});
  if (!Variable_NameTablesExist()) Variable_InitNameTables(0, 0);   // method objects name "length"
  KvObjectBase* vars = JS_NewStruct();
  KvObjectBase* elsewhere = JS_NewStruct();
  // Three bindings are set up: to the struct that is passed on, to an unrelated struct, and to
  // nothing. Only the first kind should change when the instance is created.
  CScriptRef* own = Method_CreateCompiled(RecordMethodSelf, vars, 0, false, nullptr);
  CScriptRef* foreign = Method_CreateCompiled(RecordMethodSelf, elsewhere, 0, false, nullptr);
  CScriptRef* unbound = Method_CreateCompiled(RecordMethodSelf, nullptr, 0, false, nullptr);
  const int32_t ownId = 7100, foreignId = 7101, unboundId = 7102, plainId = 7103;
  RValue_SetObject(vars->GetVarRefById(ownId), own);
  RValue_SetObject(vars->GetVarRefById(foreignId), foreign);
  RValue_SetObject(vars->GetVarRefById(unboundId), unbound);
  RValue_SetReal(vars->GetVarRefById(plainId), 42);

  // The arguments are x, y, depth, object and a struct whose variables the new instance receives.
  std::vector<RValue> args = {Real(3), Real(4), Real(0), Real(2), Real(0)};
  RValue_SetObject(&args[4], vars);
  RValue r = Real(0);
  Builtin("instance_create_depth")(r, self, self, 5, args.data());
  CInstance* made = Instance_FindById(RefId(r));
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->FindVarRef(plainId)->val, 42);

  // Gives null for anything but a method object, so a missing variable or a wrong kind fails the
  // comparison without a bad cast.
  auto methodOf = [](RValue* v) -> CScriptRef* {
    return v && RValue_Kind(v) == VALUE_OBJECT && v->pObj && v->pObj->m_kind == OBJECT_KIND_METHOD
               ? static_cast<CScriptRef*>(v->pObj)
               : nullptr;
  };
  // The instance holds a new method of its own, bound to itself; calling it runs on the instance.
  CScriptRef* mine = methodOf(made->FindVarRef(ownId));
  ASSERT_NE(mine, nullptr);
  EXPECT_NE(mine, own);
  EXPECT_EQ(mine->m_compiledFunction, RecordMethodSelf);
  EXPECT_EQ(mine->m_boundSelf.pObj, made);
  RValue out;
  RValue_InitUnset(&out);
  // Cleared first, so that the value checked afterwards can only come from this call.
  s_methodSelf = nullptr;
  // The caller passes its own self; the method must use the one it is bound to.
  ScriptRef_Call(self, self, &out, mine, 0, nullptr);
  EXPECT_EQ(s_methodSelf, made);
  // The struct's method follows it to the instance.
  EXPECT_EQ(methodOf(vars->FindVarRef(ownId)), own);
  EXPECT_EQ(own->m_boundSelf.pObj, made);
  // Methods bound elsewhere or not at all are shared as they are.
  EXPECT_EQ(methodOf(made->FindVarRef(foreignId)), foreign);
  EXPECT_EQ(foreign->m_boundSelf.pObj, elsewhere);
  EXPECT_EQ(methodOf(made->FindVarRef(unboundId)), unbound);
  EXPECT_NE(RValue_Kind(&unbound->m_boundSelf), VALUE_OBJECT);
  FREE_RValue(&args[4]);
}

TEST_F(GameBuiltinsTest, PositionMeetingWithWholeNumberCollisionCoordinates) {
  CInstance* self = Start({RoomInstanceDef{100, 100, 0}, RoomInstanceDef{0, 0, 1}, RoomInstanceDef{-16, 32, 1}});
  const struct {
    bool integer;
    // One wall covers 0 to 16 and the other -16 to 0 across. With whole numbers, -0.5 is cut to 0
    // and misses the box ending at -1, while -1.5 is cut to -1 and finds it. Without them, 16.0
    // already lies outside, because the right edge does not belong to the box.
    float x, y;
    bool meets;
  } cases[] = {
      {false, 15.5f, 5.2f, true},  {false, 16.0f, 5, false},   {false, -0.5f, 40, true},
      // Boxes become [0, 15] and [-16, -1]: the tree is searched at the point truncated toward
      // zero, the shape tested at the point itself.
      {true, 15.5f, 5.2f, true},   {true, 16.2f, 5, false},    {true, -0.5f, 40, false},
      {true, -1.5f, 40, true},     {true, 0.0f, 0, true},
  };
  for (const auto& c : cases) {
    // The boxes are rebuilt only when the mode changes, as cases of the same mode stand together.
    if (c.integer != g_IntegerBBoxes) {
      g_IntegerBBoxes = c.integer;
      for (CInstance* i = g_RunRoom->active.head; i; i = i->nextInRoom) {
        // The stored boxes were worked out in the other mode. Marking them dirty and queueing the
        // instances brings the boxes and the collision tree into the new one before the next
        // query.
        i->flags |= kInstBBoxDirty;
        i->QueueCollisionUpdate();
      }
    }
    RValue r = Call("position_meeting", self, {c.x, c.y, 1});
    EXPECT_EQ(r.val != 0, c.meets) << c.integer << " (" << c.x << ", " << c.y << ")";
  }
  // The setting is global, so it is switched back for the tests that follow.
  g_IntegerBBoxes = false;
}
