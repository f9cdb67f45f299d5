// Cameras: a view rectangle with an angle turned into view and projection matrices, following
// a target inside a border at a limited speed or driven by scripts; the camera manager's
// table (ids are slot indices, stable while the camera lives, never reused for another while
// it does), the default, active and room-view cameras, clones made when a room starts, and
// the saved-game block. The draw pass's camera area cache sits beside it.
#pragma once
#include <vector>
#include <cstdint>

#include "Files/Code/KvObject.h"
#include "Files/Code/RValue.h"
#include "Files/Graphics/Graphics_Matrix.h"

class IBuffer;
class CInstance;
struct RoomView;
class Camera_GCProxy;

class CCamera {
 public:
  CCamera();
  ~CCamera();
  CCamera(const CCamera&) = delete;
  CCamera& operator=(const CCamera&) = delete;

  void Apply();
  void Update();
  void Rebuild();
  void BuildOrthoView(float cx, float cy);
  void BuildPerspectiveView(float cx, float cy);
  void SetViewMat(const Matrix44& m);
  void SetProjMat(const Matrix44& m);
  const Matrix44& GetViewMat() const { return view; }
  const Matrix44& GetProjMat() const { return projection; }
  const Matrix44& GetViewProjMat() const { return viewProjection; }
  const Matrix44& GetInvViewProjMat() const { return invViewProjection; }
  bool IsPerspective() const { return projection.m[11] != 0.0f; }
  // Matrices and view area (not the flags): the draw pass's area cache.
  void CopyFrom(const CCamera& other);
  // Raise "<builtin> :: invalid script reference" for values that cannot name a script.
  void SetBeginScript(const RValue* v);
  void SetEndScript(const RValue* v);
  void SetUpdateScript(const RValue* v);
  bool RunScript(const RValue* v);
  bool RunBeginScript() { return RunScript(&beginScript); }
  bool RunEndScript() { return RunScript(&endScript); }
  void Release();   // drops the proxy

  Camera_GCProxy* proxy = nullptr;
  Matrix44 projection, view, viewProjection, invProjection, invView, invViewProjection;
  float viewX = 0, viewY = 0, viewWidth = 0, viewHeight = 0;
  float speedX = 0, speedY = 0, borderX = 0, borderY = 0, angle = 0;
  int32_t target = -1;
  int32_t id = -1;
  RValue beginScript{}, endScript{}, updateScript{};
  bool is2D = true, dirty = false, clone = false, kept = false;

 private:
  void Update2DFlag();
  void SetScript(RValue* slot, const RValue* v, const char* builtin);
};

// Keeps a camera's script values alive for the collector.
class Camera_GCProxy : public KvGCProxy {
 public:
  explicit Camera_GCProxy(CCamera* camera);
  void MarkReferences() override;
  CCamera* m_camera;
};

namespace CCameraManager {
void Clear();
CCamera* CreateCamera();
CCamera* CreateFromRoomView(const RoomView& view);
CCamera* CloneCamera(int id);
// Slot -1 searches as CreateCamera does; false (camera untouched) for other negative slots
// or slots too large to hold.
bool InsertCamera(CCamera* camera, int slot);
void DestroyCamera(int id);
CCamera* GetCamera(int id);
int FindSlot(int id);
CCamera* SetActiveCamera(int id);
CCamera* GetActiveCamera();
void RoomStart();
void RoomEnd();
void BindViewCameras();
// The view-camera table: 0 the default camera, 1..8 the running room's views.
CCamera* ViewCamera(int entry);
void SetArchiveBoundary(int slot);   // -1 reads as 0
int ArchiveBoundary();
int CachedIndex();
int Capacity();
CInstance* ScriptInstance();
void Serialise(IBuffer* buffer);
// Reads the whole block first and checks it (capacity and slot ids bounded); only a sound
// block replaces the table. False leaves the table untouched.
bool Deserialise(IBuffer* buffer);
// Deserialise in two steps: the parse checks the block into new cameras (false: none kept,
// capacity 0 accepted as a game without cameras); the commit replaces the table with them.
bool ParseSaved(IBuffer* buffer, std::vector<CCamera*>* out, int* capacity);
void CommitSaved(std::vector<CCamera*>* cameras, int capacity);
void DropSaved(std::vector<CCamera*>* cameras);
}  // namespace CCameraManager

// The default camera id (-1 none); camera_set_default changes it.
extern int g_DefaultCameraId;

// The draw pass's camera helpers.
void Draw_CreateDefaultCamera();
// Points a camera at a room area: 2D cameras through a 16-slot cache of built cameras stamped
// with the frames-drawn counter.
void Draw_SetCameraArea(float x, float y, float w, float h, float angle, CCamera* camera);
CCamera* Draw_SetDefaultCameraArea(float x, float y, float w, float h, float angle);
// The frames-drawn counter the cache is stamped with (the overlay's; tests set it).
extern int64_t g_CameraFramesDrawn;
// Cache slots in use (tests).
int Draw_CameraCacheUsed();
void Draw_CameraCacheReset();

// The builtins over cameras and views.
void Camera_RegisterBuiltins();
