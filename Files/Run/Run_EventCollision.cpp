// The frame's collision pass: candidates search the collision tree, pairs whose objects have a
// handler for each other run their collision events, and solids are kept apart.
#include <vector>

#include "Files/Code/Code_Profile.h"
#include "Files/Object/CollisionTree.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object_Class.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_Event.h"

namespace {
// Drains the queue of collision candidates, searching the tree with the bounding box of each live
// one and noting overlapping pairs that have a handler. Events start only once the search is over,
// because they can move or destroy instances. RunPair therefore tests a pair again before it
// performs the events in both directions. The pass counter marks instances that have already been
// searched.
struct Pair {
  CInstance* a;
  CInstance* b;
};
std::vector<Pair> s_pairs;
std::vector<CInstance*> s_keep;
int s_passCounter = 0;

struct SearchState {
  CInstance* candidate;
};

bool HandlerBetween(const CInstance* a, const CInstance* b) {
  return (a->object && a->object->GetEvent(kEventCollision, b->objectIndex)) ||
         (b->object && b->object->GetEvent(kEventCollision, a->objectIndex));
}

bool CollectPair(CInstance* found, void* context) {
  CInstance* candidate = static_cast<SearchState*>(context)->candidate;
  // With A and B overlapping and both queued, A's search notes {A, B} and A is then stamped. B's
  // search skips the stamped A, so the pair runs once.
  if (found != candidate && found->collisionPass != s_passCounter && HandlerBetween(candidate, found))
    s_pairs.push_back(Pair{candidate, found});
  return true;
}

void StepBack(CInstance* i) {
  i->SetPosition(i->xprevious, i->yprevious);
  // The path position goes back too, or the next path update would continue from a point the
  // instance never reached.
  if (InstancePathState* ps = i->pathState.get()) ps->position = ps->previousPosition;
}

void RunPair(CInstance* a, CInstance* b) {
  if (!a->CollisionInstance(b, false) || (a->flags & kInstDeactivated) || (b->flags & kInstDeactivated)) return;
  CollisionTree_AddCandidate(b);   // a lasting contact is found again next pass
  if ((a->flags | b->flags) & kInstSolid) {
    StepBack(a);
    StepBack(b);
  }
  Instance_PerformEvent(a, b, kEventCollision, b->objectIndex);
  Instance_PerformEvent(b, a, kEventCollision, a->objectIndex);
  // Flags are read again because the events may have changed them. An instance stepped back from x
  // 14 to 10 with hspeed 4 returns to 14; if the two still touch, it ends at 10.
  if ((a->flags | b->flags) & kInstSolid) {
    for (CInstance* i : {a, b}) {
      i->UpdatePath();
      i->SetPosition(i->x + i->hspeed, i->y + i->vspeed);
    }
    if (a->CollisionInstance(b, false)) {
      StepBack(a);
      StepBack(b);
    }
  }
}

bool AnimatedPreciseMask(const CInstance* i) {
  SpriteShape sp;
  return (i->flags & kInstPrecise) && Instance_GetSpriteShape(i->CollisionSprite(), &sp) && sp.frames > 1;
}
}  // namespace

int CollisionPass_Counter() { return s_passCounter; }

void HandleCollisionEvents() {
  ProfileScope profile(kProfileEngine, kProfHandleCollision);
  s_pairs.clear();
  if (g_RunRoom && g_RunRoom->physicsWorld) return;
  RTree* tree = CollisionTree_Get();
  if (!tree) return;
  CollisionTree_Flush();
  s_keep.clear();
  while (CInstance* c = CollisionTree_FirstCandidate()) {
    if (c->flags & kInstNotLiveMask) {
      // Without unlinking, the loop would be handed the same candidate again.
      CollisionTree_UnlinkCandidate(c);
      continue;
    }
    const BBox& b = c->bbox;
    const RTreeBox box = CollisionTree_BoxOf(b);
    const float mn[2] = {box.x1, box.y1}, mx[2] = {box.x2, box.y2};
    SearchState state{c};
    tree->Search(mn, mx, CollectPair, &state);
    CollisionTree_UnlinkCandidate(c);
    // An animated precise mask can start touching something without moving, so it is queued again
    // after the clear below.
    if (AnimatedPreciseMask(c)) s_keep.push_back(c);
    c->collisionPass = s_passCounter;
  }
  ++s_passCounter;
  CollisionTree_ClearCandidates();
  for (CInstance* k : s_keep) CollisionTree_AddCandidate(k);
  // Events may destroy or move instances; the pairs found stand for this pass.
  const std::vector<Pair> pairs = s_pairs;
  for (const Pair& p : pairs) RunPair(p.a, p.b);
}
