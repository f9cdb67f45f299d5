// Collision queries over the collision tree or the instance lists, and the contact moves and
// bounces built on the place tests.
#include "Files/Run/Run_Command.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "Files/Base/Error.h"
#include "Files/Code/KvObject.h"
#include "Files/Object/CollisionTree.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object_Class.h"
#include "Files/Room/Room_Class.h"

namespace {
// Answers collision queries against instances, and moves or turns an instance by the answers. For
// rectangles, lines and places with a target, CollisionTree_PrepareQuery decides between searching
// the tree, testing instances directly and finding nothing. Both routes end in the instance's own
// shape test. The place tests shift self to the probed point and put it back before returning. The
// contact moves and bounces ask those place tests through FreeAt before they settle on a position
// or heading.
constexpr float kPi = 3.1415927f;

// The state one tree search shares with its callback (queries do not nest).
struct Query {
  KvObjectBase* self = nullptr;
  CInstance* selfInst = nullptr;
  int target = kTargetAll;
  bool precise = false, notMe = false;
  float x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  // Null asks for one answer in hit; with a list, hit stays null and the caller must read the
  // list.
  InstanceHits* list = nullptr;
  CInstance* hit = nullptr;
  // Picks the test in TreeVisit: kRect and kLine use self, notMe and the coordinates, while
  // kPlace, kEmpty and kFree need selfInst, and kFree ignores target.
  enum Kind { kRect, kLine, kPlace, kEmpty, kFree } kind = kRect;
};

// The tree and the lists hold instances only, whose object kind is fixed at construction, so
// the kind word (a line of its own, away from the fields read here) is not read per candidate.
bool AcceptedByTarget(const CInstance* inst, int target) {
  if (!inst->IsLive()) return false;
  if (target == kTargetAll) return true;
  if (target >= kInstanceIdBase) return inst->id == target;
  return inst->objectIndex == target || (inst->object && inst->object->IsChildOf(target));
}

// Records a hit; false ends the search (no list: the first hit answers).
bool Take(Query& q, CInstance* inst) {
  if (q.list) {
    q.list->push_back(inst);
    return true;
  }
  q.hit = inst;
  return false;
}

// Called by the tree for each candidate; true goes on, false ends the search. A candidate has only
// met the query by its box, so the instance's own shape test still decides.
bool TreeVisit(CInstance* inst, void* context) {
  Query& q = *static_cast<Query*>(context);
  switch (q.kind) {
    case Query::kRect:
    case Query::kLine: {
      if (!AcceptedByTarget(inst, q.target)) return true;
      if (q.notMe && inst == q.self) return true;
      const bool meets = q.kind == Query::kRect ? inst->CollisionRectangle(q.x1, q.y1, q.x2, q.y2, q.precise)
                                                : inst->CollisionLine(q.x1, q.y1, q.x2, q.y2, q.precise);
      return meets ? Take(q, inst) : true;
    }
    case Query::kPlace:
      if (inst == q.selfInst || !AcceptedByTarget(inst, q.target)) return true;
      return inst->CollisionInstance(q.selfInst, false) ? Take(q, inst) : true;
    case Query::kEmpty:
      if (inst->id == q.selfInst->id || !AcceptedByTarget(inst, q.target)) return true;
      return inst->CollisionInstance(q.selfInst, false) ? Take(q, inst) : true;
    case Query::kFree:
      if (!inst->IsLive() || !(inst->flags & kInstSolid) || inst->id == q.selfInst->id) return true;
      return inst->CollisionInstance(q.selfInst, false) ? Take(q, inst) : true;
  }
  return true;
}

void SearchBox(Query& q, const BBox& b) {
  const RTreeBox box = CollisionTree_BoxOf(b);
  const float mn[2] = {box.x1, box.y1}, mx[2] = {box.x2, box.y2};
  CollisionTree_Get()->Search(mn, mx, TreeVisit, &q);
}

struct LineWalk {
  float sx, sy, w, h;
};
bool LineHits(const RTreeBox& b, const void* context) {
  const LineWalk& l = *static_cast<const LineWalk*>(context);
  return CollisionTree_LineHitsBox(l.sx, l.sy, l.w, l.h, b.x1, b.y1, b.x2, b.y2);
}

// Walks the instances a target names without the tree: -3 the active list, an id that
// instance, an object its recursive list. fn returns false to stop.
template <typename Fn>
void WalkTarget(int target, Fn&& fn) {
  if (!g_RunRoom) return;
  if (target == kTargetAll) {
    for (CInstance* i = g_RunRoom->active.head; i;) {
      // The successor is taken before fn runs, so the walk does not depend on i's links
      // afterwards.
      CInstance* next = i->nextInRoom;
      if (!fn(i)) return;
      i = next;
    }
  } else if (target >= kInstanceIdBase) {
    if (CInstance* i = Instance_FindById(target)) fn(i);
  } else if (CObject* o = Object_FindByIndex(target)) {
    for (InstanceListNode* n = o->recursive.First(); n;) {
      InstanceListNode* next = n->next;
      if (!fn(n->value)) return;
      n = next;
    }
  }
}

// The list walk of the point-like queries: live, not self with notMe, then the shape test.
template <typename Test>
CInstance* WalkQuery(KvObjectBase* self, int target, bool notMe, InstanceHits* list, Test&& test) {
  if (!g_RunRoom) return nullptr;
  if (notMe && target >= kInstanceIdBase && self && self->m_kind == OBJECT_KIND_INSTANCE &&
      static_cast<CInstance*>(self)->id == target)
    return nullptr;
  Query q;
  q.list = list;
  WalkTarget(target, [&](CInstance* i) {
    if ((notMe && i == self) || !i->IsLive()) return true;
    return test(i) ? Take(q, i) : true;
  });
  return q.hit;
}

// Flags the object and its descendants so later queries go straight to the tree; entering the
// instances is left to the caller. The flag is set before the children are visited, which ends the
// recursion even if parents formed a loop.
void MarkCollisionInterest(CObject* o) {
  if (o->flags & (kObjectCollisionA | kObjectCollisionB)) return;
  o->flags |= kObjectCollisionB;
  for (int i = 0, n = Object_Count(); i < n; ++i) {
    CObject* c = Object_FindByIndex(i);
    if (c && c != o && c->parent == o->index) MarkCollisionInterest(c);
  }
}

void EnterInstance(CInstance* inst) {
  if (inst->flags & g_CollisionTreeExclusion) return;
  CollisionTree_Insert(inst);
}

struct SavedPlace {
  float x, y;
  BBox box;
  uint32_t dirty;
};
SavedPlace Keep(const CInstance* s) { return SavedPlace{s->x, s->y, s->bbox, s->flags & kInstBBoxDirty}; }
// Writes the fields directly instead of through SetPosition. Only the box-dirty bit is rolled
// back; the other flags keep their present values.
void PutBack(CInstance* s, const SavedPlace& k) {
  s->x = k.x;
  s->y = k.y;
  s->bbox = k.box;
  s->flags = (s->flags & ~kInstBBoxDirty) | k.dirty;
}
}  // namespace

CInstance* Command_SelfInstance(KvObjectBase* self) {
  if (self && self->m_kind == OBJECT_KIND_INSTANCE) return static_cast<CInstance*>(self);
  Error_Raise("current self is not an instance");
  return nullptr;
}

// The object comes back null for ids, negative targets and unknown indices. It is set before any
// return, so callers may read it after every answer.
int CollisionTree_PrepareQuery(int target, CObject** object) {
  CObject* o = target >= 0 && target < kInstanceIdBase ? Object_FindByIndex(target) : nullptr;
  *object = o;
  // An id names a single instance, so a search would gain nothing over testing it.
  if (target >= kInstanceIdBase || (g_RollbackActive && o && (o->flags & kObjectManaged))) return 2;
  if (target == kTargetAll) {
    // Once this is set, later queries for all instances return at once and object queries skip
    // their own entry step.
    if (g_CollisionTreeAllInstances) return 1;
    g_CollisionTreeAllInstances = true;
    CollisionTree_Make();
    for (int i = 0, n = Object_Count(); i < n; ++i) {
      CObject* each = Object_FindByIndex(i);
      if (!each || (each->flags & (kObjectCollisionA | kObjectCollisionB))) continue;
      each->flags |= kObjectCollisionB;
      SpriteShape sp;
      for (CInstance* inst : each->instances)
        if (Instance_GetSpriteShape(inst->CollisionSprite(), &sp)) EnterInstance(inst);
    }
    return 1;
  }
  if (!o || o->recursive.empty()) return -1;
  const RTree* tree = CollisionTree_Get();
  const int rootLevel = tree ? tree->Root()->level : 0;
  // Few instances are cheaper to test one by one: with a root level of 2, an object with one
  // instance is walked, and one with two goes on to the tree.
  if (static_cast<int>(o->recursive.size()) < rootLevel) return 2;
  if ((o->flags & (kObjectCollisionA | kObjectCollisionB)) || g_CollisionTreeAllInstances) return 1;
  MarkCollisionInterest(o);
  for (CInstance* inst : o->recursive) EnterInstance(inst);
  return 1;
}

// Clips the line to the box's columns and compares heights there; w must not be negative. From (0,
// 0) with w = h = 10 and a box of l = 4, r = 6, t = 0, b = 3, yl is 4 and yr is 6. Both reach b +
// 1 = 4, so it misses; b = 4 would make it a hit.
bool CollisionTree_LineHitsBox(float sx, float sy, float w, float h, float l, float t, float r, float b) {
  if (sx >= r + 1 || sx + w < l) return false;
  const float lo = std::min(sy, sy + h), hi = std::max(sy, sy + h);
  if (lo >= b + 1 || t > hi) return false;
  const float ex = sx + w, ey = sy + h;
  // A zero w cannot reach this division, because sx < l has then already failed the first test.
  const float yl = sx < l ? sy + (l - sx) * h / w : sy;
  const float fromX = std::max(sx, l);
  // The second condition avoids dividing by zero, as for a vertical line at sx = 6.5 beside r = 6;
  // yr is then ey.
  const float yr = r < ex && ex != fromX ? yl + (r - fromX) * (ey - yl) / (ex - fromX) : ey;
  if ((t > yl && t > yr) || (yl >= b + 1 && yr >= b + 1)) return false;
  return true;
}

// Walks the target's instances without the tree, so it needs neither their entry nor a flush; the
// ellipse query does the same.
CInstance* Command_CollisionPoint(KvObjectBase* self, float x, float y, int target, bool precise, bool notMe,
                                  InstanceHits* list) {
  return WalkQuery(self, target, notMe, list, [&](CInstance* i) { return i->CollisionPoint(x, y, precise); });
}

CInstance* Command_CollisionEllipse(KvObjectBase* self, float x1, float y1, float x2, float y2, int target,
                                    bool precise, bool notMe, InstanceHits* list) {
  return WalkQuery(self, target, notMe, list,
                   [&](CInstance* i) { return i->CollisionEllipse(x1, y1, x2, y2, precise); });
}

namespace {
CInstance* TreeShapeQuery(Query::Kind kind, KvObjectBase* self, float x1, float y1, float x2, float y2, int target,
                          bool precise, bool notMe, InstanceHits* list) {
  if (!g_RunRoom) return nullptr;
  CObject* o;
  const int prep = CollisionTree_PrepareQuery(target, &o);
  if (prep == -1) return nullptr;
  if (prep == 2) {
    return WalkQuery(self, target, notMe, list, [&](CInstance* i) {
      return kind == Query::kRect ? i->CollisionRectangle(x1, y1, x2, y2, precise)
                                  : i->CollisionLine(x1, y1, x2, y2, precise);
    });
  }
  CollisionTree_Flush();
  Query q;
  q.kind = kind;
  q.self = self;
  q.target = target;
  q.precise = precise;
  q.notMe = notMe;
  q.x1 = x1, q.y1 = y1, q.x2 = x2, q.y2 = y2;
  q.list = list;
  if (kind == Query::kRect) {
    SearchBox(q, BBox{x1, y1, x2, y2});
  } else {
    // The ends are swapped where needed to keep w from being negative: (10, 5) to (2, 9) becomes
    // start (2, 9), w = 8, h = -4. The instance tests still get the ends as given.
    LineWalk walk = x1 <= x2 ? LineWalk{x1, y1, x2 - x1, y2 - y1} : LineWalk{x2, y2, x1 - x2, y1 - y2};
    CollisionTree_Get()->SearchWith(LineHits, &walk, TreeVisit, &q);
  }
  return q.hit;
}
}  // namespace

CInstance* Command_CollisionRectangle(KvObjectBase* self, float x1, float y1, float x2, float y2, int target,
                                      bool precise, bool notMe, InstanceHits* list) {
  return TreeShapeQuery(Query::kRect, self, x1, y1, x2, y2, target, precise, notMe, list);
}

CInstance* Command_CollisionLine(KvObjectBase* self, float x1, float y1, float x2, float y2, int target, bool precise,
                                 bool notMe, InstanceHits* list) {
  return TreeShapeQuery(Query::kLine, self, x1, y1, x2, y2, target, precise, notMe, list);
}

CInstance* Command_InstancePosition(float x, float y, int target, InstanceHits* list) {
  return Command_CollisionPoint(nullptr, x, y, target, true, false, list);
}

bool Command_PositionMeeting(float x, float y, int target) { return Command_InstancePosition(x, y, target) != nullptr; }

CInstance* Command_InstancePlace(KvObjectBase* self, float x, float y, int target, InstanceHits* list) {
  if (!g_RunRoom) return nullptr;
  CInstance* s = Command_SelfInstance(self);
  if (!s) return nullptr;
  RTree::Prefetch(s->treeLeaf);   // a probe near self ends its search about there
  CObject* o;
  const int prep = CollisionTree_PrepareQuery(target, &o);
  if (prep == -1) return nullptr;
  Query q;
  q.selfInst = s;
  q.target = target;
  q.list = list;
  if (prep == 1) {
    CollisionTree_Flush();
    // The box must match self's present place before it is kept. If the probe is at that same
    // place, this is also the box searched with.
    if (s->flags & kInstBBoxDirty) s->ComputeBoundingBox(true);
    const SavedPlace kept = Keep(s);
    // Self's tree entry already stands under the kept box and self goes back there, so the
    // probe move queues no refresh: only the box is taken at (x, y).
    if (x != s->x || y != s->y) {
      s->x = x;
      s->y = y;
      s->ComputeBoundingBox(false);
    }
    q.kind = Query::kPlace;
    SearchBox(q, s->bbox);
    PutBack(s, kept);
    return q.hit;
  }
  const float kx = s->x, ky = s->y;
  s->SetPosition(x, y);
  WalkTarget(target, [&](CInstance* i) {
    if (i == s || !i->IsLive()) return true;
    return i->CollisionInstance(s, true) ? Take(q, i) : true;
  });
  s->SetPosition(kx, ky);
  return q.hit;
}

// Self is checked before the call because Command_InstancePlace tests for a room first; this way a
// wrong self raises even with no room.
bool Command_PlaceMeeting(KvObjectBase* self, float x, float y, int target) {
  if (!self || self->m_kind != OBJECT_KIND_INSTANCE) {
    Error_Raise("current self is not an instance");
    return false;
  }
  return Command_InstancePlace(self, x, y, target) != nullptr;
}

// Answers true when there is no room, and also after raising for a wrong self.
bool Command_PlaceEmpty(KvObjectBase* self, float x, float y, int target) {
  if (!g_RunRoom) return true;
  if (!self || self->m_kind != OBJECT_KIND_INSTANCE) {
    Error_Raise("current self is not an instance");
    return true;
  }
  CInstance* s = static_cast<CInstance*>(self);
  CObject* o;
  const int prep = CollisionTree_PrepareQuery(target, &o);
  const float kx = s->x, ky = s->y;
  bool empty = true;
  if (prep == 1) {
    // Flushed while self still stands at its own place, so the flush does not take in the probe
    // position.
    CollisionTree_Flush();
    s->SetPosition(x, y);
    if (s->flags & kInstBBoxDirty) s->ComputeBoundingBox(true);
    Query q;
    q.kind = Query::kEmpty;
    q.selfInst = s;
    q.target = target;
    SearchBox(q, s->bbox);
    empty = q.hit == nullptr;
  } else {
    s->SetPosition(x, y);
    if (target >= kInstanceIdBase) {
      CInstance* i = Instance_FindById(target);
      empty = !i || !i->IsLive() || !i->CollisionInstance(s, true);
    } else if (target == kTargetAll || o) {
      // Returning empty ends the walk at the first contact. An unknown object skips the walk, and
      // the place counts as empty.
      WalkTarget(target, [&](CInstance* i) {
        if (i != s && i->IsLive() && i->CollisionInstance(s, true)) empty = false;
        return empty;
      });
    }
  }
  s->SetPosition(kx, ky);
  return empty;
}

bool Command_PlaceFree(KvObjectBase* self, float x, float y) {
  if (!g_RunRoom) return true;
  if (!self || self->m_kind != OBJECT_KIND_INSTANCE) {
    Error_Raise("current self is not an instance");
    return true;
  }
  // Rollback sessions, which keep managed instances out of the tree, are not built: solid
  // instances are always in the tree, so it answers.
  CInstance* s = static_cast<CInstance*>(self);
  CollisionTree_Flush();
  const float kx = s->x, ky = s->y;
  s->SetPosition(x, y);
  if (s->flags & kInstBBoxDirty) s->ComputeBoundingBox(true);
  bool free = true;
  // Without a tree nothing is tested and the place counts as free.
  if (CollisionTree_Get()) {
    Query q;
    q.kind = Query::kFree;
    q.selfInst = s;
    SearchBox(q, s->bbox);
    free = q.hit == nullptr;
  }
  s->SetPosition(kx, ky);
  return free;
}

// ---- contact moves --------------------------------------------------------------------------

namespace {
// Leaves self where it was, so callers can probe ahead and move only afterwards.
bool FreeAt(CInstance* s, float x, float y, bool all) {
  return all ? Command_PlaceEmpty(s, x, y, kTargetAll) : Command_PlaceFree(s, x, y);
}

// Zero or less means up to 1000 steps. Other values round to whole steps, halves to even in the
// default rounding mode: 2.5 gives 2, and 0.4 gives 0, which means no move.
int StepCount(float maximum) { return maximum <= 0 ? 1000 : static_cast<int>(std::nearbyint(maximum)); }
}  // namespace

// Stops at the last free position before contact, or after the full number of steps if nothing is
// met. A self that is already blocked does not move.
void Command_MoveContact(KvObjectBase* self, float direction, float maximum, bool all) {
  CInstance* s = Command_SelfInstance(self);
  if (!s || !g_RunRoom) return;
  // Room y grows downwards, so the sine is negated: direction 90 gives dy = -1.
  const float a = direction * kPi / 180.0f, dx = std::cos(a), dy = -std::sin(a);
  const int steps = StepCount(maximum);
  if (!FreeAt(s, s->x, s->y, all)) return;
  for (int i = 0; i < steps; ++i) {
    const float nx = s->x + dx, ny = s->y + dy;
    if (!FreeAt(s, nx, ny, all)) break;
    s->SetPosition(nx, ny);
  }
}

// Acts only from a blocked start and steps until the place is free. Each step is made before its
// test, so if the steps run out self stays at the last position, still blocked.
void Command_MoveOutside(KvObjectBase* self, float direction, float maximum, bool all) {
  CInstance* s = Command_SelfInstance(self);
  if (!s || !g_RunRoom) return;
  const float a = direction * kPi / 180.0f, dx = std::cos(a), dy = -std::sin(a);
  const int steps = StepCount(maximum);
  if (FreeAt(s, s->x, s->y, all)) return;
  for (int i = 0; i < steps; ++i) {
    s->SetPosition(s->x + dx, s->y + dy);
    if (FreeAt(s, s->x, s->y, all)) break;
  }
}

// Changes only speeds or heading, except that a blocked self is first put back at its previous
// position; the probes then start from there.
void Command_MoveBounce(KvObjectBase* self, bool advanced, bool all) {
  CInstance* s = Command_SelfInstance(self);
  if (!s || !g_RunRoom) return;
  bool collided = false;
  if (!FreeAt(s, s->x, s->y, all)) {
    s->SetPosition(s->xprevious, s->yprevious);
    collided = true;
  }
  const float x = s->x, y = s->y;
  if (!advanced) {
    // Testing each axis alone shows which one is blocked: a wall to the right makes h false and v
    // true, so only hspeed turns.
    const bool h = FreeAt(s, x + s->hspeed, y, all);
    const bool v = FreeAt(s, x, y + s->vspeed, all);
    if (!h) {
      s->SetHSpeed(-s->hspeed);
      if (!v) s->SetVSpeed(-s->vspeed);
    } else if (v) {
      // Each axis alone is free but the diagonal is not, as at a corner, so both speeds turn.
      if (!FreeAt(s, x + s->hspeed, y + s->vspeed, all)) {
        s->SetHSpeed(-s->hspeed);
        s->SetVSpeed(-s->vspeed);
      }
    } else {
      s->SetVSpeed(-s->vspeed);
    }
    return;
  }
  const float a0 = std::nearbyint(s->direction / 10.0f) * 10.0f;
  auto probeFree = [&](float a) {
    const float r = a * kPi / 180.0f;
    return FreeAt(s, x + std::cos(r) * s->speed, y - std::sin(r) * s->speed, all);
  };
  // Turns away in steps of 10 degrees, up to 350, until the place one move ahead is free. A
  // blocked probe counts as a collision.
  float cw = a0;
  for (int i = 1; i <= 35; ++i) {
    cw = a0 - 10.0f * static_cast<float>(i);
    if (probeFree(cw)) break;
    collided = true;
  }
  float ccw = a0;
  for (int i = 1; i <= 35; ++i) {
    ccw = a0 + 10.0f * static_cast<float>(i);
    if (probeFree(ccw)) {
      // The first probe on either side was free and self did not start blocked, so there is
      // nothing to bounce off.
      if (!collided) return;
      break;
    }
    collided = true;
  }
  // Mirrors the heading between the two free ones. Heading 300 onto a floor with cw = 180 and ccw
  // = 360 gives 180 + 360 + 180 - 300 = 420, the same as 60. If no probe is free, the offsets of
  // 350 cancel and the result is a0 + 180, straight back.
  s->SetDirection(cw + ccw + 180.0f - a0);
}

// Flushed on each call, so the text does not wait in the stream's buffer.
int PrintToStdout(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  const int n = std::vprintf(format, ap);
  va_end(ap);
  std::fflush(stdout);
  return n;
}
