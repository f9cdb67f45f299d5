// The camera and view builtins: create, destroy, apply, copy and query cameras, their view
// area, follow settings, matrices and scripts, and the view slots' camera and port values.
#include <cstring>

#include "Files/Base/Error.h"
#include "Files/Camera/Camera_Class.h"
#include "Files/Code/Array.h"
#include "Files/Code/Function_Table.h"
#include "Files/Code/RValue.h"
#include "Files/Room/Builtins/Room_Builtins.h"

namespace {

using Builtin = void (*)(RValue&, KvObjectBase*, KvObjectBase*, int, RValue*);

// The count must match exactly. Callers stop on false, which keeps them from reading arguments
// that were not passed.
bool Count(const char* name, int argc, int want) {
  if (argc == want) return true;
  Error_Raise("%s() - wrong number of arguments", name);
  return false;
}

// The camera named by the first argument (the result is -1 before anything else).
CCamera* Cam(RValue& r, const char* name, int argc, int want, RValue* a) {
  RValue_SetReal(&r, -1);
  // The count comes before the lookup because a[0] exists only if an argument was passed. Callers
  // see null for a wrong count and for a missing camera alike, and simply return with -1 in place.
  if (!Count(name, argc, want)) return nullptr;
  return CCameraManager::GetCamera(Arg_GetInt32(a, 0));
}

// The new array is filled completely before the old result is released and replaced. The 16
// entries keep the order of Matrix44::m.
void Matrix(RValue& r, const Matrix44& m) {
  RefDynamicArrayOfRValue* out = Array_CreateSized(16);
  out->m_Owner = nullptr;
  for (int i = 0; i < 16; ++i) RValue_SetReal(&out->m_Array[i], m.m[i]);
  FREE_RValue(&r);
  RValue_InitArray(&r, out);
}

// The 16 numbers of an array argument, or false with the builtin's error raised.
bool MatrixArg(const char* name, RValue* a, int i, Matrix44* out) {
  const RValue* v = &a[i];
  // The kind is tested first, since pArray means something only for an array value; an array value
  // with a null pointer gets the same error.
  if (RValue_Kind(v) != VALUE_ARRAY || !v->pArray) {
    Error_Raise("%s() - array invalid (has it been created properly?)", name);
    return false;
  }
  // Exactly 16 is required, so the loop below can neither read past the array nor leave part of
  // *out unset.
  if (v->pArray->m_length != 16) {
    Error_Raise("%s() - must be 16 entries in array", name);
    return false;
  }
  for (int k = 0; k < 16; ++k) out->m[k] = static_cast<float>(RValue_ToReal(&v->pArray->m_Array[k]));
  return true;
}

// Unlike the builtins that go through Cam, a wrong count here leaves the result value untouched.
void F_Create(RValue& r, KvObjectBase*, KvObjectBase*, int argc, RValue*) {
  if (argc != 0) {
    Error_Raise("camera_create() - doesn't take any arguments");
    return;
  }
  RValue_SetReal(&r, CCameraManager::CreateCamera()->id);
}

// Four arguments are required and six more are optional. The camera is created only after the
// count check, so a refused call leaves no camera behind.
void F_CreateView(RValue& r, KvObjectBase*, KvObjectBase*, int argc, RValue* a) {
  if (argc < 4) {
    Error_Raise("camera_create_view() - must have at least 4 arguments");
    return;
  }
  CCamera* c = CCameraManager::CreateCamera();
  c->viewX = Arg_GetFloat(a, 0);
  c->viewY = Arg_GetFloat(a, 1);
  c->viewWidth = Arg_GetFloat(a, 2);
  c->viewHeight = Arg_GetFloat(a, 3);
  // Missing arguments fall back one by one: a call with six sets the angle and the target, and
  // gets speeds of -1 and borders of 0. A target of -1 reads back as no target in F_GetTarget.
  c->angle = argc > 4 ? Arg_GetFloat(a, 4) : 0;
  c->target = argc > 5 ? Arg_GetInt32(a, 5) : -1;
  c->speedX = argc > 6 ? Arg_GetFloat(a, 6) : -1;
  c->speedY = argc > 7 ? Arg_GetFloat(a, 7) : -1;
  c->borderX = argc > 8 ? Arg_GetFloat(a, 8) : 0;
  c->borderY = argc > 9 ? Arg_GetFloat(a, 9) : 0;
  // Rebuild comes after all the fields are set, so the new camera's matrices do not wait for the
  // dirty flag.
  c->Rebuild();
  RValue_SetReal(&r, c->id);
}

// The result stays -1 after a successful destroy as well, so scripts can't tell success from it.
void F_Destroy(RValue& r, KvObjectBase*, KvObjectBase*, int argc, RValue* a) {
  RValue_SetReal(&r, -1);
  if (Count("camera_destroy", argc, 1)) CCameraManager::DestroyCamera(Arg_GetInt32(a, 0));
}

void F_Apply(RValue& r, KvObjectBase*, KvObjectBase*, int argc, RValue* a) {
  if (CCamera* c = Cam(r, "camera_apply", argc, 1, a)) c->Apply();
}

void F_CopyTransforms(RValue& r, KvObjectBase*, KvObjectBase*, int argc, RValue* a) {
  RValue_SetReal(&r, -1);
  if (!Count("camera_copy_transforms", argc, 2)) return;
  // Both cameras are looked up and compared before the first field changes, so an error leaves the
  // destination as it was.
  CCamera* to = CCameraManager::GetCamera(Arg_GetInt32(a, 0));
  CCamera* from = CCameraManager::GetCamera(Arg_GetInt32(a, 1));
  if (!to) return Error_Raise("camera_copy_transforms() - camera to copy to doesn't exist");
  if (!from) return Error_Raise("camera_copy_transforms() - camera to copy from doesn't exist");
  if (to == from) return Error_Raise("camera_copy_transforms() - source and destination cameras are the same");
  to->viewX = from->viewX;
  to->viewY = from->viewY;
  to->viewWidth = from->viewWidth;
  to->viewHeight = from->viewHeight;
  to->speedX = from->speedX;
  to->speedY = from->speedY;
  to->borderX = from->borderX;
  to->borderY = from->borderY;
  // The target and the three scripts are not copied; the destination keeps its own.
  to->angle = from->angle;
  to->SetViewMat(from->view);
  to->SetProjMat(from->projection);
}

// The argument count is not checked here. With no active camera the result is -1.
void F_GetActive(RValue& r, KvObjectBase*, KvObjectBase*, int, RValue*) {
  CCamera* c = CCameraManager::GetActiveCamera();
  RValue_SetReal(&r, c ? c->id : -1);
}

void F_GetDefault(RValue& r, KvObjectBase*, KvObjectBase*, int argc, RValue*) {
  RValue_SetReal(&r, -1);
  // The stored id is looked up again, so an id whose camera no longer exists gives -1 rather than
  // a dead id.
  if (Count("camera_get_default", argc, 0) && CCameraManager::GetCamera(g_DefaultCameraId))
    RValue_SetReal(&r, g_DefaultCameraId);
}

void F_SetDefault(RValue& r, KvObjectBase*, KvObjectBase*, int argc, RValue* a) {
  // An unknown camera leaves the current default in place. The result is -1 even when the default
  // was changed.
  if (CCamera* c = Cam(r, "camera_set_default", argc, 1, a)) g_DefaultCameraId = c->id;
}

// The field getters: one row each.
struct Getter {
  const char* name;
  // A pointer to member lets one template body serve every row. It fits float fields only, which
  // is why the integer target has a getter of its own.
  float CCamera::*field;
};
// The index of a row is the template argument of F_Get, and Camera_RegisterBuiltins lists each
// index by hand. A new row therefore needs a registration line too.
constexpr Getter kGetters[] = {
    {"camera_get_view_x", &CCamera::viewX},           {"camera_get_view_y", &CCamera::viewY},
    {"camera_get_view_width", &CCamera::viewWidth},   {"camera_get_view_height", &CCamera::viewHeight},
    {"camera_get_view_angle", &CCamera::angle},       {"camera_get_view_speed_x", &CCamera::speedX},
    {"camera_get_view_speed_y", &CCamera::speedY},    {"camera_get_view_border_x", &CCamera::borderX},
    {"camera_get_view_border_y", &CCamera::borderY},
};
template <int I>
void F_Get(RValue& r, KvObjectBase*, KvObjectBase*, int argc, RValue* a) {
  // Name and field come from the same row, so the error text can't drift from the value returned.
  // The field is read as stored, without a rebuild.
  if (CCamera* c = Cam(r, kGetters[I].name, argc, 1, a)) RValue_SetReal(&r, c->*kGetters[I].field);
}

void F_GetTarget(RValue& r, KvObjectBase*, KvObjectBase*, int argc, RValue* a) {
  CCamera* c = Cam(r, "camera_get_view_target", argc, 1, a);
  // A negative target means none, and the -1 set by Cam stands. The test also matters for the
  // packing below: sign extension of a negative id would fill the upper 32 bits.
  if (!c || c->target < 0) return;
  FREE_RValue(&r);
  // The id goes into the low 32 bits under a fixed upper pattern: target 5 gives
  // 0x7FF8000000000005. The kind marks the value as a reference, not a number.
  r.v64 = static_cast<int64_t>(c->target) | static_cast<int64_t>(0x7FF8000000000000ull);
  r.flags = 0;
  r.kind = VALUE_REF;
}

// Setters of two floats: pos, size, speed, border.
template <int Which>
void F_SetPair(RValue& r, KvObjectBase*, KvObjectBase*, int argc, RValue* a) {
  // The order here has to match the cases of the switch: 0 position, 1 size, 2 speed, 3 border.
  static constexpr const char* kNames[] = {"camera_set_view_pos", "camera_set_view_size", "camera_set_view_speed",
                                           "camera_set_view_border"};
  CCamera* c = Cam(r, kNames[Which], argc, 3, a);
  if (!c) return;
  const float x = Arg_GetFloat(a, 1), y = Arg_GetFloat(a, 2);
  switch (Which) {
    // Position and size mark the camera dirty so that its matrices are rebuilt before they are
    // next read. Speed and border leave the flag alone.
    case 0: c->viewX = x; c->viewY = y; c->dirty = true; break;
    case 1: c->viewWidth = x; c->viewHeight = y; c->dirty = true; break;
    case 2: c->speedX = x; c->speedY = y; break;
    default: c->borderX = x; c->borderY = y; break;
  }
}

void F_SetAngle(RValue& r, KvObjectBase*, KvObjectBase*, int argc, RValue* a) {
  if (CCamera* c = Cam(r, "camera_set_view_angle", argc, 2, a)) {
    c->angle = Arg_GetFloat(a, 1);
    // Only the flag is set, so several setters in a row cost one rebuild, at the next matrix read.
    c->dirty = true;
  }
}

void F_SetTarget(RValue& r, KvObjectBase*, KvObjectBase*, int argc, RValue* a) {
  // The id is stored without a check that it names anything, and a negative one clears the target
  // as F_GetTarget sees it.
  if (CCamera* c = Cam(r, "camera_set_view_target", argc, 2, a)) c->target = Arg_GetInt32(a, 1);
}

void F_GetViewMat(RValue& r, KvObjectBase*, KvObjectBase*, int argc, RValue* a) {
  CCamera* c = Cam(r, "camera_get_view_mat", argc, 1, a);
  if (!c) return;
  // Setters only mark the camera dirty, so the stored matrix may be out of date until Rebuild
  // runs.
  if (c->dirty) c->Rebuild();
  Matrix(r, c->view);
}

void F_GetProjMat(RValue& r, KvObjectBase*, KvObjectBase*, int argc, RValue* a) {
  CCamera* c = Cam(r, "camera_get_proj_mat", argc, 1, a);
  if (!c) return;
  if (c->dirty) c->Rebuild();
  // The sign change is made on a copy; the camera's own projection must stay as it is. Entries 4
  // to 7 are negated, so 0.5 at index 5 is returned as -0.5.
  Matrix44 m = c->projection;
  for (int k = 4; k < 8; ++k) m.m[k] = -m.m[k];   // as uploaded: y flipped
  Matrix(r, m);
}

template <bool View>
void F_SetMat(RValue& r, KvObjectBase*, KvObjectBase*, int argc, RValue* a) {
  const char* name = View ? "camera_set_view_mat" : "camera_set_proj_mat";
  CCamera* c = Cam(r, name, argc, 2, a);
  Matrix44 m;
  // The camera is tested first, so a missing camera returns -1 without an error about the array. A
  // bad array leaves the camera unchanged.
  if (!c || !MatrixArg(name, a, 1, &m)) return;
  // A pending rebuild has to happen before the matrix is set. If the flag were left on, the next
  // matrix read would run Rebuild after this call and work from the view fields again.
  if (c->dirty) c->Rebuild();
  if (View) c->SetViewMat(m);
  else c->SetProjMat(m);
}

template <int Which>
void F_GetScript(RValue& r, KvObjectBase*, KvObjectBase*, int argc, RValue* a) {
  static constexpr const char* kNames[] = {"camera_get_begin_script", "camera_get_end_script",
                                           "camera_get_update_script"};
  CCamera* c = Cam(r, kNames[Which], argc, 1, a);
  if (!c) return;
  // The same numbering as kNames: 0 begin, 1 end, anything else update.
  const RValue* v = Which == 0 ? &c->beginScript : Which == 1 ? &c->endScript : &c->updateScript;
  // The result is released before the script value is copied over it.
  FREE_RValue(&r);
  RValue_CopyTo(&r, v);
}

template <int Which>
void F_SetScript(RValue& r, KvObjectBase*, KvObjectBase*, int argc, RValue* a) {
  static constexpr const char* kNames[] = {"camera_set_begin_script", "camera_set_end_script",
                                           "camera_set_update_script"};
  CCamera* c = Cam(r, kNames[Which], argc, 2, a);
  if (!c) return;
  // The setter receives the script argument as passed, with no check of its kind here.
  if (Which == 0) c->SetBeginScript(&a[1]);
  else if (Which == 1) c->SetEndScript(&a[1]);
  else c->SetUpdateScript(&a[1]);
}

// The view builtins forward to the view variables.
struct ViewRow {
  const char* get;
  const char* set;
  // Getter and setter take the object, the view index and the value; the builtins below do not
  // look at the bool they return.
  bool (*getter)(KvObjectBase*, int, RValue*);
  bool (*setter)(KvObjectBase*, int, RValue*);
};
// As with kGetters, the row index is the template argument, and each row needs two registration
// lines, one to get and one to set.
constexpr ViewRow kViews[] = {
    {"view_get_camera", "view_set_camera", GV_ViewCamera, SV_ViewCamera},
    {"view_get_visible", "view_set_visible", GV_ViewVisible, SV_ViewVisible},
    {"view_get_xport", "view_set_xport", GV_ViewXPort, SV_ViewXPort},
    {"view_get_yport", "view_set_yport", GV_ViewYPort, SV_ViewYPort},
    {"view_get_wport", "view_set_wport", GV_ViewWPort, SV_ViewWPort},
    {"view_get_hport", "view_set_hport", GV_ViewHPort, SV_ViewHPort},
    {"view_get_surface_id", "view_set_surface_id", GV_ViewSurfaceId, SV_ViewSurfaceId},
};
template <int I>
void F_ViewGet(RValue& r, KvObjectBase* self, KvObjectBase*, int argc, RValue* a) {
  RValue_SetReal(&r, -1);
  // The getter writes straight into the result, so the -1 set above remains if it writes nothing.
  // The view index is passed on unchecked.
  if (Count(kViews[I].get, argc, 1)) kViews[I].getter(self, Arg_GetInt32(a, 0), &r);
}
template <int I>
void F_ViewSet(RValue& r, KvObjectBase* self, KvObjectBase*, int argc, RValue* a) {
  RValue_SetReal(&r, -1);
  if (!Count(kViews[I].set, argc, 2)) return;
  RValue v;
  // The local value starts with indeterminate contents, so it is put into a defined state before
  // RValue_SetReal works on it.
  RValue_InitUnset(&v);
  // The argument is converted to a real first, so the view variable's setter sees one kind of
  // value whatever number the script passed.
  RValue_SetReal(&v, Arg_GetReal(a, 1));
  kViews[I].setter(self, Arg_GetInt32(a, 0), &v);
}

}  // namespace

// The last argument is the argument count and has to agree with the check in each builtin. It is
// -1 for camera_create_view, which accepts a varying number.
void Camera_RegisterBuiltins() {
  Function_Add("camera_create", F_Create, 0);
  Function_Add("camera_create_view", F_CreateView, -1);
  Function_Add("camera_destroy", F_Destroy, 1);
  Function_Add("camera_apply", F_Apply, 1);
  Function_Add("camera_copy_transforms", F_CopyTransforms, 2);
  Function_Add("camera_get_active", F_GetActive, 0);
  Function_Add("camera_get_default", F_GetDefault, 0);
  Function_Add("camera_set_default", F_SetDefault, 1);
  // The index is written twice per line and both must agree, or a name would run another row's
  // getter. A plain loop can't replace these lines, because a template argument must be a
  // compile-time constant.
  Function_Add(kGetters[0].name, F_Get<0>, 1);
  Function_Add(kGetters[1].name, F_Get<1>, 1);
  Function_Add(kGetters[2].name, F_Get<2>, 1);
  Function_Add(kGetters[3].name, F_Get<3>, 1);
  Function_Add(kGetters[4].name, F_Get<4>, 1);
  Function_Add(kGetters[5].name, F_Get<5>, 1);
  Function_Add(kGetters[6].name, F_Get<6>, 1);
  Function_Add(kGetters[7].name, F_Get<7>, 1);
  Function_Add(kGetters[8].name, F_Get<8>, 1);
  Function_Add("camera_get_view_target", F_GetTarget, 1);
  // The numbers follow kNames in F_SetPair, so speed is 2 and border 3 although the angle is
  // registered between them.
  Function_Add("camera_set_view_pos", F_SetPair<0>, 3);
  Function_Add("camera_set_view_size", F_SetPair<1>, 3);
  Function_Add("camera_set_view_angle", F_SetAngle, 2);
  Function_Add("camera_set_view_speed", F_SetPair<2>, 3);
  Function_Add("camera_set_view_border", F_SetPair<3>, 3);
  Function_Add("camera_set_view_target", F_SetTarget, 2);
  Function_Add("camera_get_view_mat", F_GetViewMat, 1);
  Function_Add("camera_get_proj_mat", F_GetProjMat, 1);
  // True selects the view matrix and false the projection.
  Function_Add("camera_set_view_mat", F_SetMat<true>, 2);
  Function_Add("camera_set_proj_mat", F_SetMat<false>, 2);
  Function_Add("camera_get_begin_script", F_GetScript<0>, 1);
  Function_Add("camera_get_end_script", F_GetScript<1>, 1);
  Function_Add("camera_get_update_script", F_GetScript<2>, 1);
  Function_Add("camera_set_begin_script", F_SetScript<0>, 2);
  Function_Add("camera_set_end_script", F_SetScript<1>, 2);
  Function_Add("camera_set_update_script", F_SetScript<2>, 2);
  // The getters of all seven rows come first, then the setters in the same order.
  Function_Add(kViews[0].get, F_ViewGet<0>, 1);
  Function_Add(kViews[1].get, F_ViewGet<1>, 1);
  Function_Add(kViews[2].get, F_ViewGet<2>, 1);
  Function_Add(kViews[3].get, F_ViewGet<3>, 1);
  Function_Add(kViews[4].get, F_ViewGet<4>, 1);
  Function_Add(kViews[5].get, F_ViewGet<5>, 1);
  Function_Add(kViews[6].get, F_ViewGet<6>, 1);
  Function_Add(kViews[0].set, F_ViewSet<0>, 2);
  Function_Add(kViews[1].set, F_ViewSet<1>, 2);
  Function_Add(kViews[2].set, F_ViewSet<2>, 2);
  Function_Add(kViews[3].set, F_ViewSet<3>, 2);
  Function_Add(kViews[4].set, F_ViewSet<4>, 2);
  Function_Add(kViews[5].set, F_ViewSet<5>, 2);
  Function_Add(kViews[6].set, F_ViewSet<6>, 2);
}
