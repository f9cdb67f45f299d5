// Linear and potential-field steps and paths in a running room (object 0 the mover, 1 solid
// walls, 2 non-solid markers, all 16 x 16), their settings and the motion-planning builtins.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "Files/Code/Function_Table.h"
#include "Files/Motion/Motion_Grid.h"
#include "Files/Motion/Motion_Step.h"
#include "Files/Path/Path_Class.h"
#include "Files/Path/Path_Main.h"
#include "Files/Run/Builtins/Function_Game.h"
#include "tests/Files/Run/CommandFixture.h"

using namespace shelltest;

namespace {
// Settings, grids and paths outlast a single test, so they are reset before the base fixture ends.
// The builtins test leaves a maximum turn of 1, while the potential-step test expects 30.
class MotionStep : public CommandTest {
 protected:
  void TearDown() override {
    Motion_ResetPotentialSettings();
    MPGrid_FreeAll();
    Path_FreeAll();
    CommandTest::TearDown();
  }
  // Smallest angle between two directions, 0 to 180. Adding 720 keeps the remainder positive, and
  // more than half a turn is taken the other way: 10 to 350 gives 340, then 20.
  static float Turn(float from, float to) {
    float d = std::fabs(std::fmod(to - from + 720.0f, 360.0f));
    return d > 180 ? 360 - d : d;
  }
};

// Both name the same target, -3; the flag decides whether instances that aren't solid count too. A
// marker in the way stops kAny but not kSolid.
const MotionTarget kSolid{-3, false}, kAny{-3, true};

TEST_F(MotionStep, PointDirectionIsCounterClockwiseWithYDown) {
  struct Case { float x, y, want; };
  for (Case c : {Case{10, 0, 0}, Case{0, 10, 270}, Case{0, -10, 90}, Case{-10, 0, 180}, Case{0, 0, 0},
                 Case{10, -10, 45}, Case{-10, 10, 225}}) {
    EXPECT_NEAR(Motion_PointDirection(0, 0, c.x, c.y), c.want, 1e-4) << c.x << "," << c.y;
  }
}

TEST_F(MotionStep, LinearStepsMoveOntoNearGoalsAndStopAtWalls) {
  CInstance* p = Start({RoomInstanceDef{0, 0, 0}, RoomInstanceDef{100, 0, 1}});
  EXPECT_TRUE(Motion_LinearStep(p, 3, 0, 5, kSolid));   // within the step: onto the goal
  EXPECT_EQ(p->x, 3);
  EXPECT_TRUE(Motion_LinearStep(p, 3, 0, 5, kSolid));   // already there
  // The goal is 40 away, so one step of 5 is made. False here means not there yet, not that the
  // step was blocked.
  EXPECT_FALSE(Motion_LinearStep(p, 3, 40, 5, kSolid));
  EXPECT_FLOAT_EQ(p->y, 5);
  EXPECT_FLOAT_EQ(p->direction, 270);
  p->SetPosition(80, 0);
  EXPECT_TRUE(Motion_LinearStep(p, 85, 0, 5, kSolid));  // the goal overlaps the wall: true, no move
  EXPECT_EQ(p->x, 80);
  p->SetPosition(84, 0);
  EXPECT_FALSE(Motion_LinearStep(p, 200, 0, 5, kSolid));   // the step would enter the wall
  EXPECT_EQ(p->x, 84);
}

TEST_F(MotionStep, WhatAStepAvoidsFollowsItsTarget) {
  // A non-solid marker at (20, 0): only the check-all and the marker's own tests see it.
  struct Case { MotionTarget target; bool moves; };
  // A step of 8 brings the mover's box to 8..24, over the marker at 20. The last case avoids
  // object 1 alone, and no wall is in the room, so it moves.
  for (Case c : {Case{kSolid, true}, Case{kAny, false}, Case{MotionTarget{2, true}, false},
                 Case{MotionTarget{1, true}, true}}) {
    CInstance* p = Start({RoomInstanceDef{0, 0, 0}, RoomInstanceDef{20, 0, 2}});
    Motion_LinearStep(p, 100, 0, 8, c.target);
    EXPECT_EQ(p->x, c.moves ? 8 : 0) << c.target.target << " " << c.target.checkAll;
    // Each case needs its own room. Freeing the game drops the objects, so all three are added
    // again, and object 1 made solid, for the next Start.
    Run_EndGame();
    Run_FreeGame();
    for (int i = 0; i < 3; ++i) AddObject(i, "obj")->sprite = 0;
    Object_FindByIndex(1)->flags |= kObjectSolid;
  }
}

TEST_F(MotionStep, ALinearPathBehindAWallEndsThereAndPutsTheInstanceBack) {
  CInstance* p = Start({RoomInstanceDef{0, 0, 0}, RoomInstanceDef{50, 0, 1}});
  p->SetDirection(123);
  std::vector<MotionPathPoint> path;
  EXPECT_FALSE(Motion_LinearPath(p, 100, 0, 10, kSolid, &path));
  // Steps of 10 up to x 30; x 40 would touch the wall at 50 (box 40..55).
  ASSERT_EQ(path.size(), 4u);
  for (size_t i = 0; i < path.size(); ++i) EXPECT_EQ(path[i].x, 10.0f * i);
  EXPECT_EQ(p->x, 0);
  EXPECT_EQ(p->y, 0);
  EXPECT_FLOAT_EQ(p->direction, 123);
  EXPECT_TRUE(Motion_LinearPath(p, 0, 25, 10, kSolid, &path));
  ASSERT_EQ(path.size(), 4u);   // 0, 10, 20, then the goal within the step
  EXPECT_EQ(path.back().y, 25);
  // A step of 0 would get no nearer to the goal and must be refused, not looped on. NaN needs its
  // own care, since a test such as step <= 0 is false for it.
  EXPECT_FALSE(Motion_LinearPath(p, 0, 25, 0, kSolid, &path));
  EXPECT_FALSE(Motion_LinearPath(p, 0, 25, NAN, kSolid, &path));
}

TEST_F(MotionStep, PotentialStepsTurnAtMostTheMaximumAndGoRoundAWall) {
  // A wall column across the straight line from (0, 100) to (200, 100).
  std::vector<RoomInstanceDef> defs{RoomInstanceDef{0, 100, 0}};
  // Five walls at y 64 to 128 form a column from 64 to 144, so the 16-pixel mover has to pass at y
  // 48 or less, or at 144 or more.
  for (float y = 64; y <= 136; y += 16) defs.push_back(RoomInstanceDef{96, y, 1});
  CInstance* p = Start(defs);
  float before = p->direction;
  bool arrived = false;
  for (int i = 0; i < 400 && !arrived; ++i) {
    arrived = Motion_PotentialStep(p, 200, 100, 4, kSolid);
    EXPECT_LE(Turn(before, p->direction), 30.001f) << "step " << i;
    before = p->direction;
  }
  EXPECT_TRUE(arrived);
  EXPECT_EQ(p->x, 200);
  EXPECT_EQ(p->y, 100);
}

TEST_F(MotionStep, PotentialPathsPlanRoundWallsWithinTheirLengthLimit) {
  std::vector<RoomInstanceDef> defs{RoomInstanceDef{0, 100, 0}};
  for (float y = 64; y <= 136; y += 16) defs.push_back(RoomInstanceDef{96, y, 1});
  CInstance* p = Start(defs);
  std::vector<MotionPathPoint> path;
  EXPECT_TRUE(Motion_PotentialPath(p, 200, 100, 4, 4, kSolid, &path));
  EXPECT_EQ(path.front().x, 0);
  EXPECT_EQ(path.back().x, 200);
  EXPECT_EQ(path.back().y, 100);
  bool wentRound = false;
  for (const auto& pt : path) wentRound |= pt.y < 48 || pt.y > 152;
  EXPECT_TRUE(wentRound);
  EXPECT_EQ(p->x, 0);   // put back
  EXPECT_EQ(p->y, 100);
  // The number after the step limits the path as a multiple of the straight distance, 200: the 4
  // above allows 800, 1 leaves nothing for a detour.
  EXPECT_FALSE(Motion_PotentialPath(p, 200, 100, 4, 1, kSolid, &path));   // the detour is longer than the line
  EXPECT_FALSE(Motion_PotentialPath(p, 200, 100, 4, 0.5f, kSolid, &path));
}

// Calls a builtin with real arguments as p; the result's number (-123 when left untouched).
double Call(CInstance* p, const char* name, std::initializer_list<double> args) {
    std::vector<RValue> a;
    for (double d : args) {
      RValue v;
      RValue_InitUnset(&v);
      RValue_SetReal(&v, d);
      a.push_back(v);
    }
    RValue r;
    RValue_InitUnset(&r);
    RValue_SetReal(&r, -123);
    // Searches from the end, so if a name is in the table twice the later entry is called.
    for (int i = g_BuiltinCount - 1; i >= 0; --i)
      if (std::strcmp(g_BuiltinTable[i].name, name) == 0) {
        g_BuiltinTable[i].function(r, p, p, static_cast<int>(a.size()), a.data());
        return r.val;
      }
  ADD_FAILURE() << name;
  return -999.0;
}

TEST_F(MotionStep, TheBuiltinsStepGridAndSettle) {
  CInstance* p = Start({RoomInstanceDef{0, 0, 0}, RoomInstanceDef{32, 32, 1}, RoomInstanceDef{64, 0, 1}});
  Game_RegisterBuiltins();
  auto call = [&](const char* name, std::initializer_list<double> args) { return Call(p, name, args); };
  EXPECT_EQ(call("mp_linear_step", {3, 0, 5, 0}), 1);
  EXPECT_EQ(p->x, 3);
  EXPECT_EQ(call("mp_potential_step_object", {100, 0, 5, 1}), 0);
  // Zeros are not taken as given: the maximum turn, its step and the look-ahead come out as 1.
  call("mp_potential_settings", {0, 0, 0, 0});
  const MotionPotentialSettings& s = Motion_GetPotentialSettings();
  EXPECT_EQ(s.maxRotation, 1);
  EXPECT_EQ(s.rotationStep, 1);
  EXPECT_EQ(s.lookAhead, 1);
  EXPECT_FALSE(s.rotateOnSpot);
  EXPECT_EQ(call("mp_grid_create", {0, 0, 10, 10, 0, 16}), -1);
  const double g = call("mp_grid_create", {0, 0, 6, 3, 16, 16});
  EXPECT_EQ(g, 0);
  call("mp_grid_add_instances", {g, 1, 0});
  std::string cells;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 6; ++c) cells += call("mp_grid_get_cell", {g, double(c), double(r)}) == -1 ? '#' : '.';
  EXPECT_EQ(cells, "....#." "......" "..#...");
  EXPECT_EQ(call("mp_grid_get_cell", {g, -1, 0}), -1);
  call("mp_grid_destroy", {g});
  EXPECT_EQ(call("mp_grid_create", {0, 0, 1, 1, 1, 1}), 0);
}

TEST_F(MotionStep, PathBuiltinsFillTheirPathOrRaiseForAMissingOne) {
  CInstance* p = Start({RoomInstanceDef{0, 0, 0}, RoomInstanceDef{50, 0, 1}});
  Game_RegisterBuiltins();
  Path_Init();
  g_Error = ErrorState{};
  g_Error.dialogsOff = true;
  const int path = Path_Add();
  CPath* cp = Path_Get(path);
  // Kind 1, closed and one point: a builtin has to replace all three when it fills the path, so
  // one that just added points would fail below.
  cp->SetKind(1);
  cp->SetClosed(true);
  cp->AddPoint(7, 7, 50);
  struct Case { const char* name; std::vector<double> args; double result; size_t points; };
  const double g = 0;
  ASSERT_EQ(MPGrid_Create(0, 0, 8, 4, 16, 16), 0);
  MPGrid_AddRectangle(0, 48, 0, 48, 47);   // column 3, rows 0..2
  p->SetDirection(270);
  // The cases share one path and run in order: a row that must leave it untouched expects the
  // count of the row before. The grid route takes 7 steps right, 3 down and 3 up; its 13 centres
  // with start and goal make 15 points.
  const Case cases[] = {
      {"mp_linear_path", {double(path), 100, 0, 10, 0}, 0, 4},           // stops before the wall
      {"mp_linear_path_object", {double(path), 0, 30, 10, 1}, 1, 4},     // 0, 10, 20, 30 reached
      {"mp_potential_path", {double(path), 0, 30, 10, 2, 0}, 1, 4},      // already facing down
      {"mp_potential_path_object", {double(path), 0, 40, 0, 2, 1}, 0, 4},   // step 0: untouched
      {"mp_grid_path", {g, double(path), 8, 8, 120, 8, 0}, 1, 15},      // under the column: 13 steps
      {"mp_grid_path", {g, double(path), 8, 8, 56, 8, 0}, 0, 15},       // blocked goal: untouched
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> args = c.args;
    double r = -1;
    // An initializer list can't be built from a vector, so each argument count in the table has
    // its own call; a new count needs a new case here.
    switch (args.size()) {
      case 5: r = Call(p, c.name, {args[0], args[1], args[2], args[3], args[4]}); break;
      case 6: r = Call(p, c.name, {args[0], args[1], args[2], args[3], args[4], args[5]}); break;
      case 7: r = Call(p, c.name, {args[0], args[1], args[2], args[3], args[4], args[5], args[6]}); break;
    }
    EXPECT_EQ(r, c.result);
    EXPECT_EQ(cp->GetPointCount(), static_cast<int>(c.points));
    if (c.points > 1) {
      EXPECT_EQ(cp->GetKind(), 0);
      EXPECT_FALSE(cp->IsClosed());
    }
  }
  EXPECT_EQ(p->x, 0);
  EXPECT_EQ(cp->GetPoint(0).x, 8);   // the grid path runs from the start point
  EXPECT_EQ(cp->GetPoint(14).x, 120);
  // Walking back from the goal prefers left, so seen forwards the route goes down column 0 first:
  // points 1 to 3 are rows 1 to 3, and point 4 is column 1 of row 3, at 3 * 16 + 8 = 56.
  EXPECT_EQ(cp->GetPoint(4).y, 56);   // the centre of row 3
  for (const char* name : {"mp_linear_path", "mp_potential_path_object"}) {
    // Cleared before each call so that the flag checked below comes from this one; the untouched
    // -123 shows that no result was set.
    g_Error.occurred = false;
    EXPECT_EQ(Call(p, name, {99, 0, 30, 10, 2, 1}), -123) << name;
    EXPECT_TRUE(g_Error.occurred);
  }
  g_Error.occurred = false;
  EXPECT_EQ(Call(p, "mp_grid_path", {g, 99, 8, 8, 120, 8, 0}), -123);
  EXPECT_TRUE(g_Error.occurred);
}
}  // namespace
