// The instance record: position, motion, image, alarms, flags, the path and timeline record,
// the id table and the three deferred-change queues (activation, object change, depth).
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "Files/Code/KvObject.h"
#include "Files/Option/Option.h"

struct CObject;
struct CRoom;
struct RoomCreation;

enum InstanceFlags : uint32_t {
  kInstDeleted = 0x1,
  kInstDeactivated = 0x2,
  kInstCreated = 0x4,
  kInstBBoxDirty = 0x8,
  kInstVisible = 0x10,
  kInstSolid = 0x20,
  kInstPersistent = 0x40,
  kInstDestroying = 0x80,
  kInstCarriedIn = 0x100,
  kInstPrecise = 0x200,
  kInstOnLayer = 0x400,
  kInstTimelineRunning = 0x800,
  kInstTimelineLoop = 0x1000,
  kInstOutsideRoom = 0x2000,
  kInstPlainDraw = 0x4000,
  kInstInCollisionTree = 0x8000,
  kInstInSequence = 0x20000,
  kInstObjectChangeQueued = 0x40000,
  kInstInDeactivatedList = 0x80000,
  kInstRollbackDestroy = 0x100000,
  kInstManaged = 0x200000,
  kInstDeferredDestroyEvent = 0x400000,
  kInstDrawnBySequence = 0x1000000,
};
constexpr uint32_t kInstNotLiveMask = kInstDeleted | kInstDeactivated | kInstRollbackDestroy;

struct BBox {
  float left = 0, top = 0, right = 0, bottom = 0;
};

// Path records alive, wherever held: a room's free walk that finds none reads no instance's
// pointer to one.
class InstancePathRecordCount {
 public:
  InstancePathRecordCount() { Add(1); }
  InstancePathRecordCount(const InstancePathRecordCount&) { Add(1); }
  InstancePathRecordCount& operator=(const InstancePathRecordCount&) { return *this; }
  ~InstancePathRecordCount() { Add(-1); }
  static int64_t Live();

 private:
  static void Add(int64_t n);
};

struct InstancePathState {
  int pathIndex = -1;
  float position = 0, previousPosition = 0, speed = 0, scale = 0, orientation = 0;
  int endAction = 0;
  float originX = 0, originY = 0;
  int timelineIndex = -1;
  float timelinePrevious = 0, timelinePosition = 0, timelineSpeed = 1;
  InstancePathRecordCount counted;
};


// What an instance needs of a sprite; the sprite area answers through Instance_SetSpriteSource.
enum SpriteCollisionKind : int { kSpriteBoxCollision = 0, kSpritePreciseCollision = 1, kSpriteRotatedBoxCollision = 2 };
struct SpriteShape {
  int frames = 0;
  float left = 0, top = 0, right = 0, bottom = 0;   // collision box in sprite pixels
  int originX = 0, originY = 0;
  int kind = kSpriteBoxCollision;   // SpriteCollisionKind
  float speed = 1;             // the sprite's own playback speed
  bool speedPerFrame = true;   // false: frames per second
  int width = 0, height = 0;   // frame size
  bool nineSlice = false;      // enabled nine-slice data: the collider's getScaledBBox gives the box
};
// False when the index names no sprite. Until a source is installed no sprite exists.
using SpriteShapeSource = bool (*)(int spriteIndex, SpriteShape* out);
void Instance_SetSpriteSource(SpriteShapeSource source);
bool Instance_GetSpriteShape(int spriteIndex, SpriteShape* out);

// The precise tests of one placed sprite frame. The defaults answer for frames without mask
// data (every pixel set); the sprite area installs its mask tests. Boxes are instance boxes
// in room coordinates; frames are image indexes truncated toward zero.
struct SpriteCollider {
  bool (*collideSprite)(int sprite, int frame, const BBox& box, float x, float y, float xscale, float yscale,
                        float angle, int other, int otherFrame, const BBox& otherBox, float ox, float oy,
                        float oxscale, float oyscale, float oangle) = nullptr;
  bool (*collideSpriteCompat)(int sprite, int frame, const BBox& box, float x, float y, float xscale, float yscale,
                              float angle, int other, int otherFrame, const BBox& otherBox, float ox, float oy,
                              float oxscale, float oyscale, float oangle) = nullptr;
  bool (*collideRect)(int sprite, int frame, const BBox& box, int x, int y, float xscale, float yscale, float angle,
                      const BBox& rect) = nullptr;
  bool (*collideEllipse)(int sprite, int frame, const BBox& box, int x, int y, float xscale, float yscale,
                         float angle, const BBox& ellipse) = nullptr;
  // x1 <= x2: the caller orders the end points.
  bool (*collideLine)(int sprite, int frame, const BBox& box, int x, int y, float xscale, float yscale, float angle,
                      int x1, int y1, int x2, int y2) = nullptr;
  bool (*collidePoint)(int sprite, int frame, const BBox& box, int x, int y, float xscale, float yscale, float angle,
                       int px, int py) = nullptr;
  // The box a sprite gives an instance at a scale, relative to the instance's position.
  BBox (*getScaledBBox)(int sprite, float xscale, float yscale) = nullptr;
};
// Null entries take the defaults; a default-constructed collider restores them all.
void Instance_SetSpriteCollider(const SpriteCollider& collider);
const SpriteCollider& Instance_GetSpriteCollider();
// The defaults themselves, for a sprite area that replaces only some tests.
SpriteCollider Instance_DefaultSpriteCollider();

// What the path step needs of a path; the path area answers through Instance_SetPathSource.
// Until one is installed no path exists.
struct PathSource {
  float (*length)(int pathIndex) = nullptr;   // < 0 when the index names no path
  // Point and speed factor (100 = plain speed) at fraction p of the length.
  void (*position)(int pathIndex, float p, float* x, float* y, float* speedFactor) = nullptr;
};
void Instance_SetPathSource(const PathSource& source);
bool Instance_PathExists(int pathIndex);

// A rotated rectangle: corners c0..c3 in order around it.
struct OrientedBox {
  float x[4] = {0, 0, 0, 0}, y[4] = {0, 0, 0, 0};
  bool Overlaps(const OrientedBox& other) const;
  bool ContainsPoint(float px, float py) const;
  bool OverlapsLine(float x1, float y1, float x2, float y2) const;
  // Scales the box in place (the ellipse becomes a circle).
  bool OverlapsEllipse(float cx, float cy, float hw, float hh);
};

// An instance is a script-visible object (kind 1): scripts hold it as an object value and
// read and write its variables as members. Instances belong to their room, which frees
// them; while they live they are roots of the collector.
class alignas(64) CInstance : public KvObjectBase {
 public:
  static constexpr int kObjectKind = OBJECT_KIND_INSTANCE;
  static constexpr int kAlarmCount = 12;

  // held: rooted by the room lists that hold it (KVOBJ_FLAG_HELD; see Instance_NewHeld).
  CInstance(float x, float y, int id, int objectIndex, bool addToObjectLists, bool held = false);
  ~CInstance() override;
  void DetachFromEngine() override;
  CInstance(const CInstance&) = delete;
  CInstance& operator=(const CInstance&) = delete;

  int ObjectKind() const { return m_kind; }
  bool IsLive() const { return (flags & kInstNotLiveMask) == 0; }

  // Coupled setters: each keeps the dependent fields and the box in step.
  void SetPosition(float nx, float ny);
  void SetDirection(float d);
  void SetSpeed(float s);
  void SetHSpeed(float h);
  void SetVSpeed(float v);
  void SetImageAngle(float a);
  void SetImageXScale(float s);
  void SetImageYScale(float s);
  void SetImageAlpha(float a);
  void SetImageBlend(uint32_t b);
  void UpdateSimpleDrawFlag() {
    const bool plain = imageXScale == 1 && imageYScale == 1 && imageAngle == 0 && imageBlend == 0xFFFFFF && imageAlpha == 1;
    if (plain) flags |= kInstPlainDraw;
    else flags &= ~kInstPlainDraw;
  }
  void SetSpriteIndex(int index);
  void SetMaskIndex(int index);
  void SetObjectIndex(int index, bool addToObjectLists);
  void QueueObjectChange(int index);
  void MoveToObjectLists();
  void SetAlarm(int i, int value);
  int GetAlarm(int i) const;
  void SetDepth(float d);
  // Deactivate and Activate queue the room-list move (once); SetDeactivated leaves the queue
  // to its caller. Each sets both instance-set change flags when the flag really changes.
  void Deactivate();
  void Activate();
  void SetDeactivated(bool deactivated);
  // Takes over the source's state: id (callers that want a new id put it back), image,
  // motion, box, object (joining its lists when asked), alarms, variables (this
  // instance's own are released first), flags, path and timeline record, creation codes
  // and layer. Not copied: pass stamp, previous object, list links, mouse-over state,
  // rollback frame, collision pass. It leaves the collision tree and is queued to enter it
  // again under the new box.
  void Copy(const CInstance* source, bool addToObjectLists);

  InstancePathState* PathState();   // made on first use
  const InstancePathState* PathStateIfAny() const { return pathState.get(); }
  void SetPathIndex(int i) { PathState()->pathIndex = i; }
  void SetPathPosition(float p);
  void SetTimelineIndex(int i) { PathState()->timelineIndex = i; }
  void SetTimelinePosition(float p) { PathState()->timelinePosition = p; }
  void SetTimelineSpeed(float s) { PathState()->timelineSpeed = s; }

  void ComputeSpeedDirection();
  void ComputeHVSpeed();
  // The box, recomputed first when out of date.
  const BBox& GetBBox();
  void ComputeBoundingBox(bool updateTree);
  // After a move or a sprite, mask, scale or angle change: the tree takes the new box at its
  // next flush (only instances that can matter to it are queued).
  void QueueCollisionUpdate();
  // Advances the image by the image speed (frames per second sprites at frameRate); true
  // when it wrapped, so the frame loop raises Animation End.
  bool AdvanceImage(double frameRate);
  float GetImageNumber() const;

  // Motion (one step of friction and gravity, of a path; motion_add; path_start).
  void ApplyFrictionGravity();
  bool UpdatePath();   // true when an end was reached with a non-zero path speed
  void StartPath(int path, float speed, float scale, float orientation, bool relative, int endAction);
  void AddMotion(float direction, float speed);

  // Shape tests against the instance's collision shape (box, rotated box, mask).
  bool CollisionPoint(float px, float py, bool precise);
  bool CollisionRectangle(float x1, float y1, float x2, float y2, bool precise);
  bool CollisionEllipse(float x1, float y1, float x2, float y2, bool precise);
  bool CollisionLine(float x1, float y1, float x2, float y2, bool precise);
  bool CollisionInstance(CInstance* other, bool updateBoxes);
  void GetOrientedBox(OrientedBox* out);
  int CollisionSprite() const { return maskIndex >= 0 ? maskIndex : spriteIndex; }

  // Fields (public: the frame loop and the variable getters read them directly). The class
  // starts on a cache line and its base fills two, so the groups below each take one line:
  // a collision query reads only the first for every candidate it meets; a move queued for
  // the tree and the flush that takes it read the first two.
  uint32_t flags = kInstDrawnBySequence;
  int objectIndex = 0;
  int spriteIndex = -1;
  int maskIndex = -1;
  BBox bbox;
  float x = 0, y = 0;
  CObject* object = nullptr;
  float imageXScale = 1, imageYScale = 1, imageAngle = 0;
  uint8_t treeLists = 0;   // kTreeList* bits: which of the tree's lists hold it
  uint16_t mouseOverState = 2;
  // The room's walk, the tree's flush and everything freeing reads (with the base's two
  // lines and the first group): a room's end touches four lines of each record.
  void* treeLeaf = nullptr;   // the collision-tree leaf that last took it (checked before use)
  CInstance* pendingNext = nullptr;   // the tree's pending-update list
  CInstance* nextInRoom = nullptr;
  CInstance* prevInRoom = nullptr;
  struct InstanceListNode* objectNodes = nullptr;   // the object lists that hold it
  std::unique_ptr<InstancePathState> pathState;
  CObject* previousObject = nullptr;
  int id = 0;
  // Set while an id-table entry that Instance_Register made for it names it (Instance.cpp
  // keeps it so): a room's free walk counts the table's own entries without probing it.
  bool idEntryHeld = false;
  // The step: the walks' pass stamp, motion, the previous position and the animation, so a
  // frame's walks over every instance read this line and the two above it; the draw reads it
  // with the first group.
  CInstance* pendingPrev = nullptr;   // read only off the list's head
  int64_t passStamp = 0;
  float hspeed = 0, vspeed = 0, friction = 0, gravity = 0;
  float direction = 0, speed = 0;
  float xprevious = 0, yprevious = 0;
  float imageIndex = 0;
  float imageSpeed = 1;
  float imageAlpha = 1;
  uint32_t imageBlend = 0xFFFFFF;
  // What is read seldom.
  CInstance* candidateNext = nullptr;   // the tree's candidate list
  CInstance* candidatePrev = nullptr;
  float depth = 0;
  float gravityDirection = 270;
  float sequenceHead = 0, previousSequenceHead = 0, sequenceHeadDirection = 1;
  float xstart = 0, ystart = 0;
  float skeletonFrameCount = -1;
  int collisionPass = -1;
  int layer = -1;
  int64_t rollbackDestroyFrame = -1;
  int alarms[kAlarmCount];
  CCode* creationCode = nullptr;
  CCode* preCreateCode = nullptr;
};

// Makes an instance (a root of the collector while it lives) and frees one.
CInstance* Instance_New(float x, float y, int id, int objectIndex);
// An instance rooted by the room lists that hold it (KVOBJ_FLAG_HELD): it must stand in the
// lists of a room that Room_HoldInstances named whenever a collection may begin.
CInstance* Instance_NewHeld(float x, float y, int id, int objectIndex);
void Instance_Free(CInstance* inst);
// Frees many instances at once (a room's, at its end): they leave the collector's sets and
// the id table in one pass each, then are deleted in the given order. None may stand in a
// room list any more.
void Instance_FreeMany(CInstance* const* insts, int32_t n);
// The same for a chain of n instances linked through nextInRoom (a room's lists joined),
// freed in chain order; each is cut from the chain as it goes. `hint` lists instances in the
// order they likely stand in the chain (stale entries allowed: only compared and fetched);
// with `hintIsChain` the caller knows it names the chain's n instances in chain order.
void Instance_FreeChain(CInstance* first, int32_t n, const RoomCreation* hint = nullptr, size_t hintCount = 0,
                        bool hintIsChain = false);

// Id table and id counter.
void Instance_Register(CInstance* inst);
void Instance_Unregister(CInstance* inst);
CInstance* Instance_FindById(int id);
// Changes whenever an instance leaves the id table or is freed: a record found by id before
// still stands for that id while it is unchanged.
uint64_t Instance_ReleaseStamp();
int Instance_NextId();          // last id + 1, stored back
void SetNextInstanceId(int id); // the id counter starts here (the last id handed out)
int Instance_LastId();
void InstanceIdHash_DeleteAll();
size_t Instance_Count();
// First live instance of an object (or its descendants), or by id; raises an error when none.
CInstance* Instance_FindFirstOfObject(int index);

// Deferred-change queues, emptied by the frame loop between event phases.
struct PendingLists {
  std::vector<CInstance*> activation;
  std::vector<CInstance*> objectChange;
  std::vector<CInstance*> depthChange;
  std::vector<int> particleDepth;
};
extern PendingLists g_Pending;
void Run_RemoveInstanceReferences(CInstance* inst);

// Archive-wide switches that the instance rules depend on.
// Step counter: advanced at the start of every phase that walks instances; an instance made
// during a walk carries the counter and is skipped by it.
extern int64_t g_StepCounter;
// The largest pass stamp an instance was given (the counter when the newest was made).
extern int64_t g_NewestPassStamp;
// Whether the instance was made after the walk numbered s began (walks skip those). While
// none was made since, the walk need not read the record's stamp, a line of its own.
inline bool Instance_MadeAfter(const CInstance* inst, int64_t s) {
  return g_NewestPassStamp > s && inst->passStamp > s;
}
extern int g_ArchiveMajorVersion;     // 2 and above: the modern rules
// g_IntegerBBoxes, the collision code's switch for the game option: Option.h.
// Raised when an instance's deactivated flag really changes (instance-set caches).
extern bool g_ActiveListChanged, g_DeactivatedListChanged;
// Instances destroyed since the room last released its deleted ones.
extern int g_DestroyedThisFrame;
// Set for good once any instance is made persistent (through its object, a script or a
// loaded game): until then a room end has no instance to carry.
extern bool g_InstancePersistenceSeen;
