// Cameras and the camera manager: matrices, applying, following, scripts, the slot table, room
// start and end, the saved-game block, and the draw pass's camera area cache.
#include "Files/Camera/Camera_Class.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "Files/Base/Error.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/GC.h"
#include "Files/Code/RValue_Ops.h"
#include "Files/Code/Script_Object.h"
#include "Files/Graphics_API/WinMetro/Graphics_FrameM.h"
#include "Files/Graphics_API/WinMetro/VertexBuilderM.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Class.h"
#include "Files/Room/Room_Class.h"
#include "Files/Script/Script_Main.h"

// Keeps the game's cameras in a slot table and turns a camera's view rectangle and angle into view
// and projection matrices for the device. The manager functions share one record, s_m, which owns
// the cameras in its slots and borrows pointers to the active and view cameras. Update runs a
// camera's script or follows its target and rebuilds the matrices; Apply then uploads them. A
// saved game is parsed into detached cameras first and committed to the table afterwards. The draw
// helpers at the end keep a separate cache of built matrices, aged by g_CameraFramesDrawn.
int g_DefaultCameraId = -1;
int64_t g_CameraFramesDrawn = 0;

namespace {

constexpr float kDegToRad = 0.017453292f;

// slots owns its cameras, while active and viewCameras only borrow them, so destroying a camera
// has to clear those pointers as well.
struct Manager {
  CCamera* active = nullptr;
  CInstance* scriptInstance = nullptr;
  std::vector<CCamera*> slots = std::vector<CCamera*>(1, nullptr);
  CCamera* viewCameras[9] = {};
  // The free-slot search and the clone removal in RoomEnd both start at this slot and leave lower
  // ones alone.
  int boundary = 0;
  // Slot of the last camera placed or found, or -1. It is only a hint: lookups compare the
  // camera's id before they use it.
  int cached = -1;
};
Manager s_m;

// The real -1 stands for no script: RunScript returns false for it, which lets Update go on to
// follow a target.
void InitScript(RValue* v) {
  v->kind = VALUE_REAL;
  v->flags = 0;
  v->val = -1.0;
}

// Numbers pass by kind alone, without a check that the index names a script; an object must be a
// method.
bool ScriptReferenceOk(const RValue* v) {
  switch (RValue_Kind(v)) {
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_BOOL:
      return true;
    case VALUE_OBJECT:
      return v->pObj && v->pObj->IsMethod();
    default:
      return false;
  }
}

// First empty slot at or after the boundary; the table doubles when none is empty.
int FreeSlot() {
  // With one occupied slot and boundary 0, n is 1, the table grows to max(2, 8) = 8 and slot 1 is
  // returned.
  const int n = static_cast<int>(s_m.slots.size());
  for (int i = std::max(0, s_m.boundary); i < n; ++i)
    if (!s_m.slots[static_cast<size_t>(i)]) return i;
  // An empty table (a loaded game without cameras) grows too.
  s_m.slots.resize(std::max<size_t>(static_cast<size_t>(n) * 2, 8), nullptr);
  return n;
}

// Keeps the rule that a camera's id equals its slot index. The slot must exist and be empty,
// because a pointer already in it would be overwritten without being freed.
void Place(CCamera* c, int slot) {
  s_m.slots[static_cast<size_t>(slot)] = c;
  c->id = slot;
  s_m.cached = slot;
}

// Release has to come first: the proxy would otherwise keep a pointer to the deleted camera and
// read its scripts at the next mark.
void FreeCamera(CCamera* c) {
  c->Release();
  delete c;
}

float Length3(const float* a, const float* b) {
  const float dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Point (x, y, z, 1) through a matrix as a row vector, divided by w.
void Transform(const Matrix44& m, float x, float y, float z, float* out) {
  float r[4];
  for (int c = 0; c < 4; ++c) r[c] = x * m.m[c] + y * m.m[4 + c] + z * m.m[8 + c] + m.m[12 + c];
  // A w of 0 is replaced by 1, so the divisions below stay finite for such a point.
  const float w = r[3] != 0 ? r[3] : 1.0f;
  out[0] = r[0] / w;
  out[1] = r[1] / w;
  out[2] = r[2] / w;
}

// The instance a camera follows: an instance id (100000 and above) or the first live
// instance of an object.
CInstance* FollowTarget(int target) {
  if (target < 0) return nullptr;
  // An id names one exact instance, so a deactivated or deleted one gives no target. The object
  // search below skips such instances and tries the next.
  if (target >= 100000) {
    CInstance* inst = Instance_FindById(target);
    return inst && !(inst->flags & (kInstDeactivated | kInstDeleted)) ? inst : nullptr;
  }
  CObject* o = Object_FindByIndex(target);
  if (!o) return nullptr;
  for (InstanceListNode* n = o->instances.First(); n; n = n->next)
    if (n->value && !(n->value->flags & (kInstDeactivated | kInstDeleted))) return n->value;
  return nullptr;
}

// Moves one axis of the view just far enough to keep the target inside the border. With t 500, v
// 0, size 320 and border 32, the target passes the far border (532 > 320), so n becomes 212; a
// speed of 4 then limits the result to 4.
float FollowAxis(float t, float v, float size, float border, float roomSize, bool haveRoom, float speed) {
  float n;
  // Borders that fill the whole view leave no free zone between them, so the target is centred
  // instead.
  if (2 * border >= size) n = t - size / 2;
  else if (v > t - border) n = t - border;
  else if (t + border > v + size) n = t + border - size;
  else n = v;
  n = std::max(n, 0.0f);
  // Runs after the clamp to 0, so the far room edge wins: a 320 view in a 200 room ends at -120.
  if (haveRoom && n + size > roomSize) n = roomSize - size;
  // The limit comes last and counts from the old position, so even the return into the room is
  // made in steps. A negative speed means no limit.
  if (speed >= 0 && std::fabs(n - v) > speed) n = n < v ? v - speed : v + speed;
  return n;
}

}  // namespace

// ---- camera ------------------------------------------------------------------------------

CCamera::CCamera() {
  // Identity is its own inverse and product, so the six matrices agree with each other from the
  // start.
  projection = view = viewProjection = invProjection = invView = invViewProjection = Matrix44::Identity();
  InitScript(&beginScript);
  InitScript(&endScript);
  InitScript(&updateScript);
}

// Frees the script values only. A camera that may have a proxy has to go through FreeCamera.
CCamera::~CCamera() {
  RValue_FreeAny(&beginScript);
  RValue_FreeAny(&endScript);
  RValue_FreeAny(&updateScript);
}

// Unhooks the proxy but does not delete it; once it is no longer a root, its lifetime is the
// collector's business. A second call does nothing.
void CCamera::Release() {
  if (!proxy) return;
  proxy->m_camera = nullptr;
  GC_RemoveRootObject(proxy);
  proxy = nullptr;
}

// A camera counts as 2D when its projection only scales and offsets, with no perspective term in
// p[11], and when x and y do not affect depth in the view (v[2] and v[6]). Rotation about the z
// axis keeps the flag set.
void CCamera::Update2DFlag() {
  const float* p = projection.m;
  const float* v = view.m;
  is2D = p[1] == 0 && p[2] == 0 && p[4] == 0 && p[6] == 0 && p[8] == 0 && p[9] == 0 && p[11] == 0 && v[2] == 0 &&
         v[6] == 0;
}

// The derived matrices and is2D are refreshed here, so view must not be written directly. Points
// are row vectors, hence the order view, then projection.
void CCamera::SetViewMat(const Matrix44& m) {
  view = invView = m;
  Matrix_Invert(&invView);
  Matrix_Multiply(&viewProjection, &view, &projection);
  invViewProjection = viewProjection;
  Matrix_Invert(&invViewProjection);
  Update2DFlag();
}

void CCamera::SetProjMat(const Matrix44& m) {
  projection = invProjection = m;
  Matrix_Invert(&invProjection);
  Matrix_Multiply(&viewProjection, &view, &projection);
  invViewProjection = viewProjection;
  Matrix_Invert(&invViewProjection);
  Update2DFlag();
}

void CCamera::BuildOrthoView(float cx, float cy) {
  const float a = angle * kDegToRad;
  Matrix44 v, p;
  // The eye stands at z -16000 and looks towards z 0, so the depth range of 32000 covers z from
  // -16000 to 16000. At angle 0 the up vector is (0, 1, 0); at 90 it is (-1, 0, 0).
  Matrix_BuildLookAt(&v, cx, cy, -16000.0f, cx, cy, 0.0f, std::sin(-a), std::cos(-a), 0.0f);
  Matrix_BuildOrtho(&p, viewWidth, viewHeight, 0.0f, 32000.0f);
  SetViewMat(v);
  // The combined matrices are only right after this second setter; after the first they still mix
  // the new view with the old projection.
  SetProjMat(p);
  dirty = false;
}

void CCamera::BuildPerspectiveView(float cx, float cy) {
  const float a = angle * kDegToRad;
  Matrix44 v, p;
  // The eye's distance from the z 0 plane equals the view width, so a wider view moves the camera
  // back.
  Matrix_BuildLookAt(&v, cx, cy, -viewWidth, cx, cy, 0.0f, std::sin(-a), std::cos(-a), 0.0f);
  // The ratio falls back to 0 for a zero width instead of dividing by it.
  Matrix_BuildPerspective(&p, 1.0f, viewWidth != 0 ? -(viewHeight / viewWidth) : 0.0f, 1.0f, 32000.0f);
  SetViewMat(v);
  SetProjMat(p);
  dirty = false;
}

// The current projection decides which kind is built, so a perspective camera stays one. An x of
// 100 with width 320 gives a centre of 260.
void CCamera::Rebuild() {
  const float cx = viewX + viewWidth / 2, cy = viewY + viewHeight / 2;
  if (IsPerspective()) BuildPerspectiveView(cx, cy);
  else BuildOrthoView(cx, cy);
}

// For a camera without perspective the 2D view record is worked out from the matrices, not from
// viewX and its neighbours, because SetViewMat and SetProjMat can change the matrices without
// touching those fields.
void CCamera::Apply() {
  if (dirty) Rebuild();
  float x = 0, y = 0, w = 1, h = 1, a = 0;
  // A perspective camera has no single flat rectangle, so the whole room is recorded at angle 0,
  // or a 1 by 1 area when no room is running.
  if (IsPerspective()) {
    if (g_RunRoom) {
      w = static_cast<float>(g_RunRoom->width);
      h = static_cast<float>(g_RunRoom->height);
    }
  } else {
    float px[3], nx[3], py[3], ny[3];
    // Clip space runs from -1 to 1, so the distance between the two opposite edge points, taken
    // back to room space, is the view's width or height.
    Transform(invViewProjection, 1, 0, 0, px);
    Transform(invViewProjection, -1, 0, 0, nx);
    Transform(invViewProjection, 0, 1, 0, py);
    Transform(invViewProjection, 0, -1, 0, ny);
    w = Length3(px, nx);
    h = Length3(py, ny);
    x = invView.m[12] - w / 2;
    y = invView.m[13] - h / 2;
    const float yx = py[0] - ny[0], yy = py[1] - ny[1];
    // Rounding can push the quotient slightly past 1, where acos would return NaN.
    const float c = std::clamp(h != 0 ? yy / h : 1.0f, -1.0f, 1.0f);
    a = std::acos(c) / kDegToRad;
    if (yx < 0) a = 360.0f - a;
  }
  GR_RestoreView2DRecord(GR_ViewRect{x, y, w, h, a});
  // The device's y axis points up: the projection is flipped on upload.
  Matrix44 flipped = projection;
  // Only the local copy is negated; the stored projection still matches viewProjection and the
  // inverses.
  for (int c = 0; c < 4; ++c) flipped.m[4 + c] = -flipped.m[4 + c];
  Matrix44 v = view;
  GR_SetMatrices(nullptr, &v, &flipped);
}

// A script takes precedence: when one is set, RunScript returns true and the target is ignored.
void CCamera::Update() {
  if (!RunScript(&updateScript)) {
    if (CInstance* inst = FollowTarget(target)) {
      if (inst->flags & kInstBBoxDirty) inst->ComputeBoundingBox(false);
      // Whole-pixel target positions keep the view from shifting with fractions of a pixel in the
      // target's movement.
      const float tx = std::floor(inst->x), ty = std::floor(inst->y);
      const bool room = g_RunRoom != nullptr;
      const float rw = room ? static_cast<float>(g_RunRoom->width) : 0;
      const float rh = room ? static_cast<float>(g_RunRoom->height) : 0;
      viewX = FollowAxis(tx, viewX, viewWidth, borderX, rw, room, speedX);
      viewY = FollowAxis(ty, viewY, viewHeight, borderY, rh, room, speedY);
      Rebuild();
    }
  }
  // Catches a camera marked dirty that did not follow a target this time; the rebuild above has
  // already cleared the flag.
  if (dirty) Rebuild();
}

void CCamera::CopyFrom(const CCamera& o) {
  projection = o.projection;
  view = o.view;
  viewProjection = o.viewProjection;
  invProjection = o.invProjection;
  invView = o.invView;
  invViewProjection = o.invViewProjection;
  viewX = o.viewX;
  viewY = o.viewY;
  viewWidth = o.viewWidth;
  viewHeight = o.viewHeight;
  angle = o.angle;
}

// Replaces one script slot with its own copy of v. The check comes before the push, so an early
// return leaves the root stack balanced.
void CCamera::SetScript(RValue* slot, const RValue* v, const char* builtin) {
  if (!ScriptReferenceOk(v)) {
    Error_Raise("%s :: invalid script reference", builtin);
    return;
  }
  // Plain script numbers need no marking, so the proxy is made only when the first method object
  // is stored.
  if (RValue_Kind(v) == VALUE_OBJECT && !proxy) proxy = new Camera_GCProxy(this);
  GC_PushRoot(proxy);
  RValue copy;
  RValue_CopyTo(&copy, v);
  // The new value is copied and in place before the old one is freed, so passing the slot's own
  // value works and the slot never holds a freed value.
  RValue old = *slot;
  *slot = copy;
  RValue_FreeAny(&old);
  GC_PopRoots(1);
}

void CCamera::SetBeginScript(const RValue* v) { SetScript(&beginScript, v, "camera_set_begin_script"); }
void CCamera::SetEndScript(const RValue* v) { SetScript(&endScript, v, "camera_set_end_script"); }
void CCamera::SetUpdateScript(const RValue* v) { SetScript(&updateScript, v, "camera_set_update_script"); }

// Returns whether a script is set, not whether it ran: without a script instance an index is
// skipped, yet the result is still true.
bool CCamera::RunScript(const RValue* v) {
  CInstance* self = s_m.scriptInstance;
  RValue result;
  RValue_InitUnset(&result);
  // The script reads its camera through event_object.
  struct EventObjectScope {
    int saved = g_CurrentEvent.object;
    explicit EventObjectScope(int camera) { g_CurrentEvent.object = camera; }
    ~EventObjectScope() { g_CurrentEvent.object = saved; }
  } scope(id);
  if (RValue_Kind(v) == VALUE_OBJECT) {
    // The call uses its own copy, because the script may replace the very slot that v points to.
    RValue fn;
    RValue_CopyTo(&fn, v);
    Method_CallValue(self, &result, &fn, 0, nullptr);
    RValue_FreeAny(&fn);
    RValue_FreeAny(&result);
    return true;
  }
  const int64_t index = RValue_ToInt64(v);
  if (index == -1) return false;
  if (self) Script_Perform(static_cast<int>(index), self, self, 0, &result, nullptr);
  RValue_FreeAny(&result);
  return true;
}

Camera_GCProxy::Camera_GCProxy(CCamera* camera) : m_camera(camera) { GC_AddRootObject(this); }

// A released proxy can still be marked before it is collected, so a null camera is accepted.
void Camera_GCProxy::MarkReferences() {
  if (!m_camera) return;
  GC_MarkValue(&m_camera->beginScript);
  GC_MarkValue(&m_camera->endScript);
  GC_MarkValue(&m_camera->updateScript);
}

// ---- manager -----------------------------------------------------------------------------

void CCameraManager::Clear() {
  for (CCamera*& c : s_m.slots) {
    if (c) FreeCamera(c);
    c = nullptr;
  }
  s_m.active = nullptr;
  Instance_Free(s_m.scriptInstance);
  s_m.scriptInstance = nullptr;
  for (CCamera*& c : s_m.viewCameras) c = nullptr;
  s_m.cached = -1;
}

CCamera* CCameraManager::CreateCamera() {
  auto* c = new CCamera();
  Place(c, FreeSlot());
  return c;
}

CCamera* CCameraManager::CreateFromRoomView(const RoomView& v) {
  CCamera* c = CreateCamera();
  c->viewX = v.x;
  c->viewY = v.y;
  c->viewWidth = v.width;
  c->viewHeight = v.height;
  c->borderX = static_cast<float>(v.borderX);
  c->borderY = static_cast<float>(v.borderY);
  c->speedX = static_cast<float>(v.speedX);
  c->speedY = static_cast<float>(v.speedY);
  c->angle = 0;
  c->target = v.follow;
  // Builds from the centre, so a 1024 by 768 view at 0, 0 is centred on 512, 384.
  c->BuildOrthoView(v.x + v.width / 2, v.y + v.height / 2);
  return c;
}

CCamera* CCameraManager::CloneCamera(int id) {
  CCamera* s = GetCamera(id);
  if (!s) return nullptr;
  // Growing the table moves only pointers, so s stays valid across this call.
  CCamera* c = CreateCamera();
  c->viewX = s->viewX;
  c->viewY = s->viewY;
  c->viewWidth = s->viewWidth;
  c->viewHeight = s->viewHeight;
  c->speedX = s->speedX;
  c->speedY = s->speedY;
  c->borderX = s->borderX;
  c->borderY = s->borderY;
  c->angle = s->angle;
  c->target = s->target;
  // The setters give the clone its own script values and, if needed, its own proxy; copying the
  // fields would leave two cameras freeing the same value.
  c->SetBeginScript(&s->beginScript);
  c->SetEndScript(&s->endScript);
  c->SetUpdateScript(&s->updateScript);
  c->SetViewMat(s->view);
  c->SetProjMat(s->projection);
  // RoomEnd destroys clones unless kept is set, and kept is inherited from the source camera.
  c->clone = true;
  c->kept = s->kept;
  return c;
}

bool CCameraManager::InsertCamera(CCamera* camera, int slot) {
  constexpr int kMaxSlots = 1 << 20;
  if (!camera || slot < -1 || slot >= kMaxSlots) return false;
  if (slot == -1) slot = FreeSlot();
  const int capacity = static_cast<int>(s_m.slots.size());
  if (slot >= capacity) {
    // With capacity 8, slot 20 gives max(16, 36) = 36 entries, so an insert far past the end still
    // leaves room after it.
    const int grown = std::max(capacity * 2, slot + 16);
    s_m.slots.resize(static_cast<size_t>(grown), nullptr);
  }
  // A camera already in the slot is destroyed, not moved, so pointers to it become invalid.
  if (CCamera* old = s_m.slots[static_cast<size_t>(slot)]) DestroyCamera(old->id);
  Place(camera, slot);
  return true;
}

// Tries the cached slot first and scans the table only on a miss. A failed search leaves the cache
// as it was.
int CCameraManager::FindSlot(int id) {
  if (id < 0) return -1;
  if (s_m.cached >= 0 && s_m.cached < Capacity() && s_m.slots[static_cast<size_t>(s_m.cached)] &&
      s_m.slots[static_cast<size_t>(s_m.cached)]->id == id)
    return s_m.cached;
  for (int i = 0; i < Capacity(); ++i)
    if (s_m.slots[static_cast<size_t>(i)] && s_m.slots[static_cast<size_t>(i)]->id == id) {
      s_m.cached = i;
      return i;
    }
  return -1;
}

// Looks in the cached slot, then the view cameras, then the whole table. Entries in viewCameras
// are dereferenced here, so none may outlive its camera.
CCamera* CCameraManager::GetCamera(int id) {
  if (id < 0) return nullptr;
  if (s_m.cached >= 0 && s_m.cached < Capacity()) {
    CCamera* c = s_m.slots[static_cast<size_t>(s_m.cached)];
    if (c && c->id == id) return c;
  }
  for (CCamera* c : s_m.viewCameras)
    if (c && c->id == id) return c;
  const int slot = FindSlot(id);
  return slot >= 0 ? s_m.slots[static_cast<size_t>(slot)] : nullptr;
}

void CCameraManager::DestroyCamera(int id) {
  if (id == -1) return;
  const int slot = FindSlot(id);
  if (slot < 0) return;
  CCamera* c = s_m.slots[static_cast<size_t>(slot)];
  if (s_m.active == c) s_m.active = nullptr;
  FreeCamera(c);
  s_m.slots[static_cast<size_t>(slot)] = nullptr;
  if (s_m.cached == slot) s_m.cached = -1;
  // Needed although BindViewCameras follows: that function returns early when no room is running
  // and would leave the freed pointer behind.
  for (CCamera*& v : s_m.viewCameras)
    if (v == c) v = nullptr;
  BindViewCameras();
}

// An unknown id leaves no camera active and returns null.
CCamera* CCameraManager::SetActiveCamera(int id) { return s_m.active = GetCamera(id); }
CCamera* CCameraManager::GetActiveCamera() { return s_m.active; }

void CCameraManager::RoomStart() {
  // A script instance that already exists is reused, so a repeated call does not create a second
  // one.
  if (!s_m.scriptInstance) s_m.scriptInstance = Instance_New(0, 0, 0, -1);
  BindViewCameras();
}

void CCameraManager::BindViewCameras() {
  if (!g_RunRoom) return;
  // Looked up by slot: the table itself is being rebuilt.
  auto find = [](int id) -> CCamera* {
    const int slot = FindSlot(id);
    return slot >= 0 ? s_m.slots[static_cast<size_t>(slot)] : nullptr;
  };
  s_m.viewCameras[0] = find(g_DefaultCameraId);
  // Entry 0 belongs to the default camera, so room view k is found at entry k + 1.
  for (int k = 0; k < kRoomViews; ++k) s_m.viewCameras[k + 1] = find(g_RunRoom->views[k].camera);
}

void CCameraManager::RoomEnd() {
  // Freed as the layers' script instance is: left to the collector it stays a root for good,
  // one more instance lost with every room.
  Instance_Free(s_m.scriptInstance);
  s_m.scriptInstance = nullptr;
  for (int i = std::max(0, s_m.boundary); i < Capacity(); ++i) {
    CCamera* c = s_m.slots[static_cast<size_t>(i)];
    if (c && c->clone && !c->kept) DestroyCamera(c->id);
  }
  // Has to follow the loop, because each DestroyCamera call binds the view cameras again while the
  // room is still set.
  for (CCamera*& c : s_m.viewCameras) c = nullptr;
}

CCamera* CCameraManager::ViewCamera(int entry) { return entry >= 0 && entry < 9 ? s_m.viewCameras[entry] : nullptr; }
void CCameraManager::SetArchiveBoundary(int slot) { s_m.boundary = slot < 0 ? 0 : slot; }
int CCameraManager::ArchiveBoundary() { return s_m.boundary; }
int CCameraManager::CachedIndex() { return s_m.cached; }
int CCameraManager::Capacity() { return static_cast<int>(s_m.slots.size()); }
CInstance* CCameraManager::ScriptInstance() { return s_m.scriptInstance; }

// ---- saved-game block --------------------------------------------------------------------

namespace {
void PutInt(IBuffer* b, int64_t v) {
  RValue r;
  RValue_InitUnset(&r);
  RValue_SetReal(&r, static_cast<double>(v));
  b->Write(BUFFER_S32, &r);
}
void PutFloat(IBuffer* b, float v) {
  RValue r;
  RValue_InitUnset(&r);
  RValue_SetReal(&r, v);
  b->Write(BUFFER_F32, &r);
}
// A method object cannot be written as a number, so it is saved as -1 and the camera loads without
// that script.
int32_t ScriptWord(const RValue* v) {
  return RValue_Kind(v) == VALUE_OBJECT ? -1 : static_cast<int32_t>(RValue_ToInt64(v));
}

// Failure is sticky: after one bad read the later ones return 0 without touching the buffer, so
// callers can read a whole group of fields and check ok once.
struct Reader {
  IBuffer* b;
  bool ok = true;
  double Next(int type) {
    RValue r;
    RValue_InitUnset(&r);
    if (ok && b->Read(type, &r) != 0) ok = false;
    const double d = ok ? RValue_ToReal(&r) : 0;
    RValue_FreeAny(&r);
    return d;
  }
  int32_t Int() { return static_cast<int32_t>(Next(BUFFER_S32)); }
  float Float() { return static_cast<float>(Next(BUFFER_F32)); }
};
}  // namespace

// The field order here must match ParseSaved exactly. An empty slot takes one value, a camera 113:
// the presence mark, id, 96 matrix floats, 9 view floats, target, 3 scripts and 2 flags. clone and
// kept are not stored, so RoomEnd does not remove loaded cameras.
void CCameraManager::Serialise(IBuffer* b) {
  PutInt(b, Capacity());
  for (CCamera* c : s_m.slots) {
    PutInt(b, c ? 1 : 0);
    if (!c) continue;
    PutInt(b, c->id);
    for (const Matrix44* m : {&c->projection, &c->view, &c->viewProjection, &c->invProjection, &c->invView,
                              &c->invViewProjection})
      for (float f : m->m) PutFloat(b, f);
    for (float f : {c->viewX, c->viewY, c->viewWidth, c->viewHeight, c->speedX, c->speedY, c->borderX, c->borderY,
                    c->angle})
      PutFloat(b, f);
    PutInt(b, c->target);
    PutInt(b, ScriptWord(&c->beginScript));
    PutInt(b, ScriptWord(&c->endScript));
    PutInt(b, ScriptWord(&c->updateScript));
    PutInt(b, c->is2D);
    PutInt(b, c->dirty);
  }
}

// out should start empty, because a failure after the capacity check deletes whatever it holds.
bool CCameraManager::ParseSaved(IBuffer* b, std::vector<CCamera*>* out, int* capacityOut) {
  constexpr int kMaxSlots = 1 << 16;
  Reader r{b};
  const int capacity = r.Int();
  // 0 is the block of a game without cameras.
  if (!r.ok || capacity < 0 || capacity > kMaxSlots) return false;
  std::vector<CCamera*>& read = *out;
  auto drop = [&read] {
    DropSaved(&read);
    return false;
  };
  for (int i = 0; i < capacity; ++i) {
    const int present = r.Int();
    if (!r.ok) return drop();
    if (!present) continue;
    auto* c = new CCamera();
    // Listed before its fields are read, so that drop also frees a camera that is only half read.
    read.push_back(c);
    c->id = r.Int();
    for (Matrix44* m : {&c->projection, &c->view, &c->viewProjection, &c->invProjection, &c->invView,
                        &c->invViewProjection})
      for (float& f : m->m) f = r.Float();
    for (float* f : {&c->viewX, &c->viewY, &c->viewWidth, &c->viewHeight, &c->speedX, &c->speedY, &c->borderX,
                     &c->borderY, &c->angle})
      *f = r.Float();
    c->target = r.Int();
    for (RValue* s : {&c->beginScript, &c->endScript, &c->updateScript}) RValue_SetReal(s, r.Int());
    c->is2D = r.Int() != 0;
    c->dirty = r.Int() != 0;
    // A capacity of 8 allows ids 0 to 7, so the commit never has to grow the table.
    if (!r.ok || c->id < 0 || c->id >= capacity) return drop();
  }
  // Two cameras with one id would share a slot, and inserting the second would destroy the first.
  for (size_t i = 0; i < read.size(); ++i)
    for (size_t j = 0; j < i; ++j)
      if (read[i]->id == read[j]->id) return drop();
  if (capacityOut) *capacityOut = capacity;
  return true;
}

// Takes over the cameras in read and empties the list, so the caller must not free them. Old
// cameras go through DestroyCamera, which also clears the active pointer.
void CCameraManager::CommitSaved(std::vector<CCamera*>* read, int capacity) {
  for (CCamera*& c : s_m.slots)
    if (c) DestroyCamera(c->id);
  // The table takes the stored size, so a second save writes the same block.
  s_m.slots.assign(static_cast<size_t>(std::max(capacity, 0)), nullptr);
  for (CCamera* c : *read) InsertCamera(c, c->id);
  read->clear();
  BindViewCameras();
}

// Plain delete is enough here: parsed cameras hold only numeric scripts and so have no proxy.
void CCameraManager::DropSaved(std::vector<CCamera*>* read) {
  for (CCamera* c : *read) delete c;
  read->clear();
}

bool CCameraManager::Deserialise(IBuffer* b) {
  std::vector<CCamera*> read;
  int capacity = 0;
  if (!ParseSaved(b, &read, &capacity)) return false;
  CommitSaved(&read, capacity);
  return true;
}

// ---- the draw pass's camera area --------------------------------------------------------

namespace {
struct CacheSlot {
  CCamera camera;
  // Frame count at the last use; -1 marks a free slot, whatever its camera still contains.
  int64_t stamp = -1;
};
CacheSlot s_cache[16];

bool Near(float a, float b) { return std::fabs(a - b) <= static_cast<float>(g_GMLMathEpsilon); }
}  // namespace

void Draw_CreateDefaultCamera() { g_DefaultCameraId = CCameraManager::CreateCamera()->id; }

void Draw_SetCameraArea(float x, float y, float w, float h, float angle, CCamera* camera) {
  if (!camera) return;
  if (!camera->is2D) {
    const float a = angle * kDegToRad;
    Matrix44 v, p;
    Matrix_BuildLookAt(&v, x + w / 2, y + h / 2, -w, x + w / 2, y + h / 2, 0.0f, std::sin(-a), std::cos(-a), 0.0f);
    Matrix_BuildPerspective(&p, 1.0f, w != 0 ? -(h / w) : 0.0f, 1.0f, 32000.0f);
    camera->SetViewMat(v);
    camera->SetProjMat(p);
    camera->Apply();
    // Apply has just recorded the whole room for a perspective camera, so the requested area is
    // written over it.
    GR_RestoreView2DRecord(GR_ViewRect{x, y, w, h, angle});
    return;
  }
  for (CacheSlot& s : s_cache) {
    if (s.stamp < 0) continue;
    const CCamera& c = s.camera;
    if (Near(c.viewHeight, h) && Near(c.viewWidth, w) && Near(c.viewX, x) && Near(c.viewY, y) && Near(c.angle, angle)) {
      // Renewing the stamp on a hit keeps areas in current use from being the oldest, which are
      // replaced first.
      s.stamp = g_CameraFramesDrawn;
      camera->CopyFrom(c);
      camera->Apply();
      return;
    }
  }
  camera->viewX = x;
  camera->viewY = y;
  camera->viewWidth = w;
  camera->viewHeight = h;
  camera->angle = angle;
  camera->BuildOrthoView(x + w / 2, y + h / 2);
  camera->Apply();
  CacheSlot* into = nullptr;
  for (CacheSlot& s : s_cache)
    if (s.stamp < 0) {
      into = &s;
      break;
    }
  // With no free slot the lowest stamp is replaced: among stamps 5, 3 and 9 it is the 3. On a tie
  // the earlier slot is taken.
  if (!into) {
    into = &s_cache[0];
    for (CacheSlot& s : s_cache)
      if (s.stamp < into->stamp) into = &s;
  }
  into->camera.CopyFrom(*camera);
  into->stamp = g_CameraFramesDrawn;
}

CCamera* Draw_SetDefaultCameraArea(float x, float y, float w, float h, float angle) {
  // Read before the switch below, so the caller gets the previously active camera and can restore
  // it.
  CCamera* before = CCameraManager::GetActiveCamera();
  CCamera* def = CCameraManager::GetCamera(g_DefaultCameraId);
  Draw_SetCameraArea(x, y, w, h, angle, def);
  CCameraManager::SetActiveCamera(g_DefaultCameraId);
  return before;
}

int Draw_CameraCacheUsed() {
  int n = 0;
  for (const CacheSlot& s : s_cache) n += s.stamp >= 0;
  return n;
}

void Draw_CameraCacheReset() {
  // Matrices stay in place but cannot be matched, since the search skips negative stamps.
  for (CacheSlot& s : s_cache) s.stamp = -1;
}
