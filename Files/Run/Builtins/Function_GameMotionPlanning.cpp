// The motion-planning builtins of the "Game.." area: linear and potential steps and paths,
// their settings, and the mp_grid_* grids.
#include <vector>

#include "Files/Base/Error.h"
#include "Files/Code/Function_Table.h"
#include "Files/Code/KvObject.h"
#include "Files/Code/RValue.h"
#include "Files/Motion/Motion_Grid.h"
#include "Files/Motion/Motion_Step.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object_Iterator.h"
#include "Files/Path/Path_Class.h"
#include "Files/Path/Path_Main.h"
#include "Files/Run/Builtins/Function_Game.h"
#include "Files/Run/Run_Command.h"

namespace {
// Gives scripts the motion planner: single steps, whole planned paths and grids of blocked cells.
// Handlers unpack the arguments, call a Motion_* or MPGrid_* function and, where there is a yes or
// no to report, pass it to Answer. The path forms let the planner write into a temporary point
// list, which FillPath then copies into the script's path. Grids are named by an integer, which
// mp_grid_create returns and the other grid functions take as their first argument.
int I(RValue* a, int i) { return Arg_GetInt32(a, i); }
float F(RValue* a, int i) { return Arg_GetFloat(a, i); }
bool B(RValue* a, int i) { return Arg_GetBool(a, i); }

// Releases the old value of the result slot before writing 1 or 0; the reverse order would release
// the new value.
void Answer(RValue& r, bool yes) {
  FREE_RValue(&r);
  RValue_SetReal(&r, yes ? 1 : 0);
}

// The plain forms avoid everything (check all) or solid instances; the _object forms one target.
template <bool kPotential, bool kObject>
void F_Step(RValue& r, KvObjectBase* self, KvObjectBase*, int, RValue* a) {
  CInstance* s = Command_SelfInstance(self);
  // Without a calling instance there is nothing to step, and the result stays untouched.
  if (!s) return;
  // The fourth argument changes meaning with the template flag: a target for the _object forms,
  // the check-all flag for the plain ones. The target is handed on as the script gave it, without
  // Game_ResolveTarget.
  const MotionTarget t = kObject ? MotionTarget{I(a, 3), true} : MotionTarget{-3, B(a, 3)};
  Answer(r, kPotential ? Motion_PotentialStep(s, F(a, 0), F(a, 1), F(a, 2), t)
                       : Motion_LinearStep(s, F(a, 0), F(a, 1), F(a, 2), t));
}
// The path the path forms fill; raises (result untouched) when the index names no path.
CPath* TargetPath(RValue* a) {
  CPath* path = Path_Get(I(a, 0));
  // Null is still returned after the error is raised, so callers have to test for it.
  if (!path) Error_Raise("Trying to assign to a non-existing path.");
  return path;
}

// A planned path is straight and open, its points as planned. An empty plan (the planner
// refused its arguments) leaves the path as it was.
void FillPath(CPath* path, const std::vector<MotionPathPoint>& points) {
  if (points.empty()) return;
  // Old points are dropped first, as the new ones are added one by one and would otherwise follow
  // them.
  path->Clear();
  path->SetKind(0);
  path->SetClosed(false);
  for (const MotionPathPoint& p : points) path->AddPoint(p.x, p.y, p.speed);
}

template <bool kObject>
void F_LinearPath(RValue& r, KvObjectBase* self, KvObjectBase*, int, RValue* a) {
  CPath* path = TargetPath(a);
  // Looked up after the path, so a bad path index raises its error even when no instance is
  // calling.
  CInstance* s = Command_SelfInstance(self);
  if (!path || !s) return;
  const MotionTarget t = kObject ? MotionTarget{I(a, 4), true} : MotionTarget{-3, B(a, 4)};
  std::vector<MotionPathPoint> points;
  const bool reached = Motion_LinearPath(s, F(a, 1), F(a, 2), F(a, 3), t, &points);
  // The path is filled whatever the answer: a plan that fell short of the goal but has points
  // still replaces the old path, and the script gets 0.
  FillPath(path, points);
  Answer(r, reached);
}

template <bool kObject>
void F_PotentialPath(RValue& r, KvObjectBase* self, KvObjectBase*, int, RValue* a) {
  CPath* path = TargetPath(a);
  CInstance* s = Command_SelfInstance(self);
  if (!path || !s) return;
  // One more number precedes the target than in the linear form, which moves it from argument 4 to
  // 5.
  const MotionTarget t = kObject ? MotionTarget{I(a, 5), true} : MotionTarget{-3, B(a, 5)};
  std::vector<MotionPathPoint> points;
  const bool reached = Motion_PotentialPath(s, F(a, 1), F(a, 2), F(a, 3), F(a, 4), t, &points);
  FillPath(path, points);
  Answer(r, reached);
}

void F_GridPath(RValue& r, KvObjectBase*, KvObjectBase*, int, RValue* a) {
  // Here the grid comes first and the path second, so TargetPath, which reads argument 0, cannot
  // be used.
  CPath* path = Path_Get(I(a, 1));
  if (!path) {
    Error_Raise("Trying to assign to a non-existing path.");
    return;
  }
  std::vector<MotionPathPoint> points;
  const bool found = MPGrid_Path(I(a, 0), I(a, 2), I(a, 3), I(a, 4), I(a, 5), B(a, 6), &points);
  // Unlike the instance planners, a failed grid search leaves the old path alone even if points
  // were produced.
  if (found) FillPath(path, points);
  Answer(r, found);
}

void F_PotentialSettings(RValue&, KvObjectBase*, KvObjectBase*, int, RValue* a) {
  Motion_PotentialSettings(F(a, 0), F(a, 1), F(a, 2), B(a, 3));
}

void F_GridCreate(RValue& r, KvObjectBase*, KvObjectBase*, int, RValue* a) {
  // The result is the number of the new grid, which the script has to keep for the later calls and
  // for mp_grid_destroy.
  const int32_t g = MPGrid_Create(I(a, 0), I(a, 1), I(a, 2), I(a, 3), I(a, 4), I(a, 5));
  FREE_RValue(&r);
  RValue_SetReal(&r, g);
}
void F_GridDestroy(RValue&, KvObjectBase*, KvObjectBase*, int, RValue* a) { MPGrid_Destroy(I(a, 0)); }
void F_GridClearAll(RValue&, KvObjectBase*, KvObjectBase*, int, RValue* a) { MPGrid_ClearAll(I(a, 0)); }
void F_GridClearCell(RValue&, KvObjectBase*, KvObjectBase*, int, RValue* a) {
  MPGrid_ClearCell(I(a, 0), I(a, 1), I(a, 2));
}
void F_GridAddCell(RValue&, KvObjectBase*, KvObjectBase*, int, RValue* a) { MPGrid_AddCell(I(a, 0), I(a, 1), I(a, 2)); }
void F_GridClearRectangle(RValue&, KvObjectBase*, KvObjectBase*, int, RValue* a) {
  MPGrid_ClearRectangle(I(a, 0), I(a, 1), I(a, 2), I(a, 3), I(a, 4));
}
void F_GridAddRectangle(RValue&, KvObjectBase*, KvObjectBase*, int, RValue* a) {
  MPGrid_AddRectangle(I(a, 0), I(a, 1), I(a, 2), I(a, 3), I(a, 4));
}
void F_GridGetCell(RValue& r, KvObjectBase*, KvObjectBase*, int, RValue* a) {
  const int32_t v = MPGrid_GetCell(I(a, 0), I(a, 1), I(a, 2));
  FREE_RValue(&r);
  RValue_SetReal(&r, v);
}
void F_GridAddInstances(RValue&, KvObjectBase* self, KvObjectBase* other, int, RValue* a) {
  const int32_t grid = I(a, 0);
  // Resolved with both self and other, so the special targets of a script call work here too.
  const int target = Game_ResolveTarget(self, other, I(a, 1));
  const bool precise = B(a, 2);
  // Taken whole first: blocking runs no script, but the walk stays on the lists it started on.
  std::vector<CInstance*> hits;
  // The kind is tested before the cast, since the walk yields plain KvObjectBase pointers;
  // instances no longer live are left out.
  for (InstanceIterator it(target, self, other, false); KvObjectBase* o = it.Get(); it.Next())
    if (o->m_kind == OBJECT_KIND_INSTANCE && static_cast<CInstance*>(o)->IsLive()) hits.push_back(static_cast<CInstance*>(o));
  // A target that matches nothing leaves the grid as it was.
  for (CInstance* i : hits) MPGrid_AddInstance(grid, i, precise);
}
void F_GridDraw(RValue&, KvObjectBase*, KvObjectBase*, int, RValue* a) { MPGrid_Draw(I(a, 0)); }
void F_GridToDsGrid(RValue&, KvObjectBase*, KvObjectBase*, int, RValue* a) { MPGrid_ToDsGrid(I(a, 0), I(a, 1)); }
}  // namespace

void Game_RegisterMotionPlanningBuiltins() {
  // Four instantiations of one handler: the first flag picks potential over linear, the second a
  // single target over the check-all flag. The argument count is 4 in each case because only the
  // meaning of the last one differs.
  Function_Add("mp_linear_step", F_Step<false, false>, 4);
  Function_Add("mp_linear_step_object", F_Step<false, true>, 4);
  Function_Add("mp_potential_step", F_Step<true, false>, 4);
  Function_Add("mp_potential_step_object", F_Step<true, true>, 4);
  Function_Add("mp_potential_settings", F_PotentialSettings, 4);
  // Counts the path, three numbers and the final flag or target; the potential forms take one
  // number more and so need 6.
  Function_Add("mp_linear_path", F_LinearPath<false>, 5);
  Function_Add("mp_linear_path_object", F_LinearPath<true>, 5);
  Function_Add("mp_potential_path", F_PotentialPath<false>, 6);
  Function_Add("mp_potential_path_object", F_PotentialPath<true>, 6);
  Function_Add("mp_grid_create", F_GridCreate, 6);
  Function_Add("mp_grid_destroy", F_GridDestroy, 1);
  Function_Add("mp_grid_clear_all", F_GridClearAll, 1);
  Function_Add("mp_grid_clear_cell", F_GridClearCell, 3);
  Function_Add("mp_grid_clear_rectangle", F_GridClearRectangle, 5);
  Function_Add("mp_grid_add_cell", F_GridAddCell, 3);
  Function_Add("mp_grid_add_rectangle", F_GridAddRectangle, 5);
  Function_Add("mp_grid_add_instances", F_GridAddInstances, 3);
  Function_Add("mp_grid_get_cell", F_GridGetCell, 3);
  Function_Add("mp_grid_path", F_GridPath, 7);
  Function_Add("mp_grid_draw", F_GridDraw, 1);
  Function_Add("mp_grid_to_ds_grid", F_GridToDsGrid, 2);
}
