// The command layer under the instance, collision, motion and room builtins: collision queries
// (through the collision tree where it helps), contact moves and bounces, counting and finding
// instances, object changes, snapping, room steps and zip extraction.
#pragma once
#include <string>
#include <vector>

#include "Files/Object/Instance_Place.h"
#include "Files/Object/Object_Iterator.h"

class CInstance;
class KvObjectBase;
struct CObject;

constexpr int kTargetAll = -3;
constexpr int kTargetNoone = -4;

// Whether the tree can answer for a target: -1 nothing to find, 1 use the tree (the target's
// instances are entered on first use), 2 test the instances directly. The object is handed back.
int CollisionTree_PrepareQuery(int target, CObject** object);
// True when the tree's box test along the line passes (the walk of line queries).
bool CollisionTree_LineHitsBox(float sx, float sy, float w, float h, float l, float t, float r, float b);

// Queries: the first hit, or null with every hit appended to the list when one is given.
using InstanceHits = std::vector<CInstance*>;
CInstance* Command_CollisionPoint(KvObjectBase* self, float x, float y, int target, bool precise, bool notMe,
                                  InstanceHits* list = nullptr);
CInstance* Command_CollisionRectangle(KvObjectBase* self, float x1, float y1, float x2, float y2, int target,
                                      bool precise, bool notMe, InstanceHits* list = nullptr);
CInstance* Command_CollisionEllipse(KvObjectBase* self, float x1, float y1, float x2, float y2, int target,
                                    bool precise, bool notMe, InstanceHits* list = nullptr);
CInstance* Command_CollisionLine(KvObjectBase* self, float x1, float y1, float x2, float y2, int target,
                                 bool precise, bool notMe, InstanceHits* list = nullptr);
CInstance* Command_InstancePosition(float x, float y, int target, InstanceHits* list = nullptr);
bool Command_PositionMeeting(float x, float y, int target);
// Self is moved to (x, y) for the test and put back; raises when self is not an instance.
CInstance* Command_InstancePlace(KvObjectBase* self, float x, float y, int target, InstanceHits* list = nullptr);
// Command_PlaceMeeting, Command_PlaceEmpty, Command_PlaceFree: Instance_Place.h.

// Contact moves, one pixel a step; all: any instance blocks, else solids.
void Command_MoveContact(KvObjectBase* self, float direction, float maximum, bool all);
void Command_MoveOutside(KvObjectBase* self, float direction, float maximum, bool all);
void Command_MoveBounce(KvObjectBase* self, bool advanced, bool all);
void Command_MoveTowardsPoint(CInstance* self, float x, float y, float speed);
void Command_MoveSnap(KvObjectBase* self, float hsnap, float vsnap);

// Counting and finding.
int Instance_Number(int target);
CInstance* Command_InstanceNearest(float x, float y, int target);
CInstance* Command_InstanceFurthest(float x, float y, int target);

// Destroying and changing by position; changing one instance's object.
void Command_PositionDestroy(float x, float y);
void Command_InstanceChange(KvObjectBase* inst, int objectIndex, bool performEvents);
void Command_PositionChange(float x, float y, int objectIndex, bool performEvents);

// Room steps along the room order.
void Command_GotoNextRoom();
void Command_GotoPreviousRoom();

// Extracts a zip archive into the save area under dest; every entry's "dest/name" goes into
// names when given. Names that are absolute or have empty, "." or ".." parts, empty entries
// and entries that read short write nothing. Returns the number of entries (0 when the
// archive cannot be opened).
int UnzipFile(const char* zipPath, const char* dest, std::vector<std::string>* names = nullptr);

// Formatted text straight to the process's standard output, past the consoles; returns the
// characters written (negative on an output error).
int PrintToStdout(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Raises "current self is not an instance" and answers null for another kind of self.
CInstance* Command_SelfInstance(KvObjectBase* self);
