// The path and timeline builtins: queries, editing and transforms of paths, moments of
// timelines.
#include "Files/Function/Function_ResourcePaths.h"

#include <vector>

#include "Files/Base/Console.h"
#include "Files/Base/Error.h"
#include "Files/Code/Code_Runtime.h"
#include "Files/Code/Function_Table.h"
#include "Files/Code/KvObject.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RefString.h"
#include "Files/Function/Function_Registry.h"
#include "Files/Graphics/Graphics_Primitives.h"
#include "Files/Path/Path_Class.h"
#include "Files/Path/Path_Main.h"
#include "Files/Script/Script_Class.h"
#include "Files/Script/Script_Main.h"
#include "Files/Timeline/Timeline_Class.h"
#include "Files/Timeline/Timeline_Main.h"

namespace {

// Lets script calls query, edit and draw paths and edit timelines. Each body takes its asset's
// index from argument 0, looks the object up and works on it through a pointer that is null for a
// missing asset. For a missing path most edits silently do nothing, while duplicate, assign,
// append and delete raise an error. The tables near the end bind script names to the bodies, and
// the Resource_ functions hand these tables to the registration.
#define BUILTIN(name) void name(RValue& result, KvObjectBase*, KvObjectBase*, int argc, RValue* args)

// The argc test comes first, so args[0] is not read when the call has no arguments; callers then
// see the same null as for a missing path.
CPath* PathArg(int argc, RValue* args) { return argc > 0 ? Path_Get(Arg_GetInt32(args, 0)) : nullptr; }

// ---- path queries --------------------------------------------------------------------------
BUILTIN(F_PathExists) { RValue_SetReal(&result, argc > 0 && Path_Exists(Arg_GetInt32(args, 0)) ? 1 : 0); }
// A call without arguments looks up index -1.
BUILTIN(F_PathGetName) { RValue_SetString(&result, Path_GetName(argc > 0 ? Arg_GetInt32(args, 0) : -1)); }

// Get and kMissing are template arguments, so every table row gets a plain function with the
// builtin signature and needs no data at run time. kMissing is the answer when there is no such
// path: 0 for the closed query, -1 for the others.
template <double (*Get)(const CPath&), int kMissing>
BUILTIN(F_PathQuery) {
  const CPath* p = PathArg(argc, args);
  RValue_SetReal(&result, p ? Get(*p) : kMissing);
}
double Length(const CPath& p) { return p.GetLength(); }
double Kind(const CPath& p) { return p.GetKind(); }
double Closed(const CPath& p) { return p.IsClosed() ? 1 : 0; }
double Precision(const CPath& p) { return p.GetPrecision(); }
double Number(const CPath& p) { return p.GetPointCount(); }

// Control point components and positions along the path: -1 for a missing path.
template <float PathPoint::*Field>
BUILTIN(F_PathPoint) {
  // Field is a pointer to a member of PathPoint, so one body serves x, y and speed.
  const CPath* p = PathArg(argc, args);
  if (!p) return RValue_SetReal(&result, -1);
  // Without a second argument the query reads point 0.
  RValue_SetReal(&result, p->GetPoint(argc > 1 ? Arg_GetInt32(args, 1) : 0).*Field);
}
template <float (CPath::*At)(float) const>
BUILTIN(F_PathAt) {
  const CPath* p = PathArg(argc, args);
  if (!p) return RValue_SetReal(&result, -1);
  // The parentheses around p->*At are required, because a call binds tighter than ->*. The
  // position defaults to 0, the value passed when argument 1 is absent.
  RValue_SetReal(&result, (p->*At)(argc > 1 ? Arg_GetFloat(args, 1) : 0));
}

// ---- path settings and edits ---------------------------------------------------------------
BUILTIN(F_PathSetKind) {
  // The setters leave result untouched, whether or not the path exists.
  if (CPath* p = PathArg(argc, args)) p->SetKind(Arg_GetInt32(args, 1));
}
BUILTIN(F_PathSetClosed) {
  if (CPath* p = PathArg(argc, args)) p->SetClosed(Arg_GetBool(args, 1));
}
BUILTIN(F_PathSetPrecision) {
  if (CPath* p = PathArg(argc, args)) p->SetPrecision(Arg_GetInt32(args, 1));
}
BUILTIN(F_PathAdd) { RValue_SetReal(&result, Path_Add()); }
BUILTIN(F_PathDuplicate) {
  const int index = argc > 0 ? Arg_GetInt32(args, 0) : -1;
  if (!Path_Exists(index)) {
    // The 0 is stored before the error is raised, so the result is set whatever Error_Raise does
    // next.
    RValue_SetReal(&result, 0);
    return Error_Raise("Trying to duplicate non-existing path.");
  }
  RValue_SetReal(&result, Path_Duplicate(index));
}
BUILTIN(F_PathAssign) {
  // There is no existence check here: a false return from Path_Assign is what turns into the
  // error.
  if (!Path_Assign(Arg_GetInt32(args, 0), Arg_GetInt32(args, 1))) Error_Raise("Error assigning a path.");
}
BUILTIN(F_PathAppend) {
  // The destination is looked up first, so if both paths are missing the error names the
  // destination.
  CPath* to = Path_Get(Arg_GetInt32(args, 0));
  if (!to) return Error_Raise("Appending to non-existing path.");
  const CPath* from = Path_Get(Arg_GetInt32(args, 1));
  if (!from) return Error_Raise("Appending a non-existing path.");
  to->Append(*from);
}
BUILTIN(F_PathDelete) {
  const int index = argc > 0 ? Arg_GetInt32(args, 0) : -1;
  // Checking existence first keeps two outcomes apart: a missing path raises an error, while a
  // refused Path_Delete only answers 0.
  if (!Path_Exists(index)) {
    RValue_SetReal(&result, 0);
    return Error_Raise("Trying to delete non-existing path.");
  }
  RValue_SetReal(&result, Path_Delete(index) ? 1 : 0);
}
BUILTIN(F_PathAddPoint) {
  // Argument 0 is the path, so the point's values start at argument 1.
  if (CPath* p = PathArg(argc, args)) p->AddPoint(Arg_GetFloat(args, 1), Arg_GetFloat(args, 2), Arg_GetFloat(args, 3));
}
BUILTIN(F_PathInsertPoint) {
  // Unlike path_add_point, argument 1 is an integer here, which moves the three float values to
  // arguments 2 to 4.
  if (CPath* p = PathArg(argc, args))
    p->InsertPoint(Arg_GetInt32(args, 1), Arg_GetFloat(args, 2), Arg_GetFloat(args, 3), Arg_GetFloat(args, 4));
}
BUILTIN(F_PathChangePoint) {
  if (CPath* p = PathArg(argc, args))
    p->ChangePoint(Arg_GetInt32(args, 1), Arg_GetFloat(args, 2), Arg_GetFloat(args, 3), Arg_GetFloat(args, 4));
}
BUILTIN(F_PathDeletePoint) {
  if (CPath* p = PathArg(argc, args)) p->DeletePoint(Arg_GetInt32(args, 1));
}
BUILTIN(F_PathClearPoints) {
  if (CPath* p = PathArg(argc, args)) p->Clear();
}
BUILTIN(F_PathReverse) {
  if (CPath* p = PathArg(argc, args)) p->Reverse();
}
BUILTIN(F_PathMirror) {
  if (CPath* p = PathArg(argc, args)) p->Mirror();
}
BUILTIN(F_PathFlip) {
  if (CPath* p = PathArg(argc, args)) p->Flip();
}
BUILTIN(F_PathRotate) {
  if (CPath* p = PathArg(argc, args)) p->Rotate(Arg_GetFloat(args, 1));
}
BUILTIN(F_PathRescale) {
  if (CPath* p = PathArg(argc, args)) p->Scale(Arg_GetFloat(args, 1), Arg_GetFloat(args, 2));
}
BUILTIN(F_PathShift) {
  if (CPath* p = PathArg(argc, args)) p->Shift(Arg_GetFloat(args, 1), Arg_GetFloat(args, 2));
}

// ---- timelines -----------------------------------------------------------------------------
CTimeLine* TimelineArg(int argc, RValue* args) { return argc > 0 ? TimeLine_Get(Arg_GetInt32(args, 0)) : nullptr; }

BUILTIN(F_TimelineExists) { RValue_SetReal(&result, argc > 0 && TimeLine_Exists(Arg_GetInt32(args, 0)) ? 1 : 0); }
BUILTIN(F_TimelineGetName) { RValue_SetString(&result, TimeLine_GetName(argc > 0 ? Arg_GetInt32(args, 0) : -1)); }
BUILTIN(F_TimelineAdd) { RValue_SetReal(&result, TimeLine_Add()); }
BUILTIN(F_TimelineDelete) {
  const int index = argc > 0 ? Arg_GetInt32(args, 0) : -1;
  // Same order as path_delete: result 0 first, then the error.
  if (!TimeLine_Exists(index)) {
    RValue_SetReal(&result, 0);
    return Error_Raise("Trying to delete non-existing timeline.");
  }
  RValue_SetReal(&result, TimeLine_Delete(index) ? 1 : 0);
}
BUILTIN(F_TimelineClear) {
  if (CTimeLine* tl = TimelineArg(argc, args)) tl->Clear();
}
BUILTIN(F_TimelineMomentClear) {
  if (CTimeLine* tl = TimelineArg(argc, args)) tl->ClearMoment(Arg_GetInt32(args, 1));
}
BUILTIN(F_TimelineMomentAdd) { DebugConsoleOutput("timeline_moment_add :: deprecated function\n"); }

// A function value names its script by id (index + 100000); a number is taken as it is.
int32_t ScriptArg(RValue* args, int i) {
  // Two forms are accepted because scripts may pass a function value or a plain number; both end
  // as one integer.
  RValue* v = &args[i];
  // The order matters: the kind test makes pObj meaningful, the null test allows reading m_kind,
  // and only a method object may be cast to CScriptRef below.
  if (RValue_Kind(v) == VALUE_OBJECT && v->pObj && v->pObj->m_kind == OBJECT_KIND_METHOD && RValue_IsCallable(v)) {
    const CScript* s = Script_FindByFunction(static_cast<CScriptRef*>(v->pObj)->m_compiledFunction);
    // The script carries no index here, so the list is searched for the same pointer. A match at k
    // = 5 gives 100005; a null s skips the loop and ends in -1.
    for (int k = 0; s && k < Script_Count(); ++k)
      if (Script_Get(k) == s) return k + kScriptIdBase;
    return -1;
  }
  return Arg_GetInt32(args, i);
}
BUILTIN(F_TimelineMomentAddScript) {
  CTimeLine* tl = TimelineArg(argc, args);
  // Arguments 1 and 2 are both read below, hence the check for three arguments.
  if (!tl || argc < 3) return;
  const int32_t time = Arg_GetInt32(args, 1), script = ScriptArg(args, 2);
  // A negative FindMoment means that nothing is stored for this time yet. Replacing otherwise
  // keeps a second call with the same time from adding a second moment.
  if (tl->FindMoment(time) < 0) tl->AddMoment(time, script);
  else tl->ReplaceMoment(time, script);
}
BUILTIN(F_TimelineSize) {
  const CTimeLine* tl = TimelineArg(argc, args);
  // -1 tells a missing timeline from an empty one, whose count is 0.
  RValue_SetReal(&result, tl ? tl->GetMomentCount() : -1);
}
BUILTIN(F_TimelineMaxMoment) {
  const CTimeLine* tl = TimelineArg(argc, args);
  // The last moment is taken as the latest, which relies on the moments being kept in time order.
  // With 3 moments this asks for the time of moment 2.
  RValue_SetReal(&result, tl ? tl->GetMomentTime(tl->GetMomentCount() - 1) : -1);
}

// ---- drawing -------------------------------------------------------------------------------
// The path's strip goes to the vertex batch in one piece.
class StripSink : public PathDrawSink {
 public:
  // The count only reserves room, two floats per vertex: 10 vertices reserve 20 floats. The cast
  // comes before the doubling, so the product is computed in size_t. Nothing is cleared, so a sink
  // serves one draw.
  void Begin(int count) override { m_xy.reserve(2 * static_cast<size_t>(count)); }
  void Vertex(float x, float y) override {
    m_xy.push_back(x);
    m_xy.push_back(y);
  }
  // Not part of the PathDrawSink interface: the caller must call it once Draw has returned. The
  // vertex count comes from what was really stored, so 12 floats make 6 vertices, whatever Begin
  // announced.
  void Flush() { GR_Draw_LineStrip(m_xy.data(), static_cast<int>(m_xy.size() / 2)); }

 private:
  // Coordinates interleaved as x, y, x, y, the layout that Flush passes on.
  std::vector<float> m_xy;
};
BUILTIN(F_DrawPath) {
  const CPath* p = PathArg(argc, args);
  // Arguments 1 to 3 are read below, so a shorter call draws nothing.
  if (!p || argc < 4) return;
  StripSink sink;
  // Draw fills the sink with vertices; nothing reaches the graphics code before Flush.
  p->Draw(Arg_GetFloat(args, 1), Arg_GetFloat(args, 2), Arg_GetBool(args, 3), sink);
  sink.Flush();
}

#undef BUILTIN

// A table of its own, so that it can be registered apart from the path builtins.
const BuiltinBody kDrawPathBodies[] = {{"draw_path", F_DrawPath}};

// Script names are bound to bodies here; the rows with template arguments choose the property,
// field or CPath method, so a new query usually needs only a getter and a row.
const BuiltinBody kPathBodies[] = {
    {"path_exists", F_PathExists},
    {"path_get_name", F_PathGetName},
    {"path_get_length", F_PathQuery<Length, -1>},
    {"path_get_kind", F_PathQuery<Kind, -1>},
    {"path_get_closed", F_PathQuery<Closed, 0>},
    {"path_get_precision", F_PathQuery<Precision, -1>},
    {"path_get_number", F_PathQuery<Number, -1>},
    {"path_get_point_x", F_PathPoint<&PathPoint::x>},
    {"path_get_point_y", F_PathPoint<&PathPoint::y>},
    {"path_get_point_speed", F_PathPoint<&PathPoint::speed>},
    {"path_get_x", F_PathAt<&CPath::GetX>},
    {"path_get_y", F_PathAt<&CPath::GetY>},
    {"path_get_speed", F_PathAt<&CPath::GetSpeed>},
    {"path_set_kind", F_PathSetKind},
    {"path_set_closed", F_PathSetClosed},
    {"path_set_precision", F_PathSetPrecision},
    {"path_add", F_PathAdd},
    {"path_duplicate", F_PathDuplicate},
    {"path_assign", F_PathAssign},
    {"path_append", F_PathAppend},
    {"path_delete", F_PathDelete},
    {"path_add_point", F_PathAddPoint},
    {"path_insert_point", F_PathInsertPoint},
    {"path_change_point", F_PathChangePoint},
    {"path_delete_point", F_PathDeletePoint},
    {"path_clear_points", F_PathClearPoints},
    {"path_reverse", F_PathReverse},
    {"path_mirror", F_PathMirror},
    {"path_flip", F_PathFlip},
    {"path_rotate", F_PathRotate},
    {"path_rescale", F_PathRescale},
    {"path_shift", F_PathShift},
};

// timeline_moment_add keeps its row although its body only prints a console line, so scripts that
// still call it find a builtin.
const BuiltinBody kTimelineBodies[] = {
    {"timeline_exists", F_TimelineExists},
    {"timeline_get_name", F_TimelineGetName},
    {"timeline_add", F_TimelineAdd},
    {"timeline_delete", F_TimelineDelete},
    {"timeline_moment_clear", F_TimelineMomentClear},
    {"timeline_clear", F_TimelineClear},
    {"timeline_moment_add", F_TimelineMomentAdd},
    {"timeline_moment_add_script", F_TimelineMomentAddScript},
    {"timeline_size", F_TimelineSize},
    {"timeline_max_moment", F_TimelineMaxMoment},
};

}  // namespace

// The tables have internal linkage, so these functions are the way for other source files to reach
// them.
BuiltinBodies Resource_PathBodies() { return BodiesOf(kPathBodies); }
BuiltinBodies Resource_TimelineBodies() { return BodiesOf(kTimelineBodies); }
BuiltinBodies Resource_DrawPathBodies() { return BodiesOf(kDrawPathBodies); }
