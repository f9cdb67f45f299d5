// The collision tree of the running room: qualification, the pending-update and candidate
// lists, flush, rebuild and reset.
#include "Files/Object/CollisionTree.h"

#include <algorithm>

#include "Files/Object/Instance.h"
#include "Files/Object/Object_Class.h"
#include "Files/Room/Room_Class.h"

// Keeps instance boxes searchable in one R-tree, putting off most refreshes through a linked list
// threaded through the instances. Setters such as SetPosition queue an instance;
// CollisionTree_Flush later recomputes its box, and ComputeBoundingBox calls back into
// CollisionTree_Update, which replaces the old entry. A second such list holds collision
// candidates. kInstInCollisionTree and treeLists record where an instance stands, so they must
// change together with the tree and the lists.
uint32_t g_CollisionTreeExclusion = kTreeExclusionDefault;
bool g_CollisionTreeAllInstances = false;
bool g_RollbackActive = false;

namespace {
constexpr uint8_t kPendingList = kTreeListPending, kCandidateList = kTreeListCandidate;
constexpr int kPageSize = 1024;
RTree* s_tree = nullptr;
CInstance* s_pending = nullptr;
CInstance* s_candidates = nullptr;

// A list's head never has its `prev` read or written: the flush takes instances off the head
// without touching the line `prev` lies on (away from the flags and the room links). Every
// other member's `prev` is kept.
void Unlink(CInstance* inst, CInstance*& head, CInstance* CInstance::*next, CInstance* CInstance::*prev, uint8_t bit) {
  // The bit guards the links: a former member's prev may still name an old neighbour, and
  // following it would corrupt the list.
  if (!(inst->treeLists & bit)) return;
  CInstance* after = inst->*next;
  if (head == inst) {
    head = after;
  } else {
    (inst->*prev)->*next = after;
    if (after) after->*prev = inst->*prev;
  }
  inst->*next = nullptr;
  // An instance in both lists has treeLists 3; leaving the pending list (bit 1) gives 2, so its
  // candidate membership survives.
  inst->treeLists &= static_cast<uint8_t>(~bit);
}

void PushHead(CInstance* inst, CInstance*& head, CInstance* CInstance::*next, CInstance* CInstance::*prev, uint8_t bit) {
  // Leaving first turns a repeated push into a move to the head, so an instance never stands twice
  // in a list.
  Unlink(inst, head, next, prev, bit);
  inst->*next = head;
  // The old head becomes an ordinary member here, so its prev, possibly stale until now, has to be
  // set.
  if (head) head->*prev = inst;
  head = inst;
  inst->treeLists |= bit;
}

void PushPending(CInstance* inst) {
  PushHead(inst, s_pending, &CInstance::pendingNext, &CInstance::pendingPrev, kPendingList);
}

// Unlinks members one by one because dropping only the head would leave their bits set, and a
// later Unlink would then follow dead links.
void ClearList(CInstance*& head, CInstance* CInstance::*next, CInstance* CInstance::*prev, uint8_t bit) {
  while (head) Unlink(head, head, next, prev, bit);
}

bool HasInterest(const CObject* o) { return (o->flags & (kObjectCollisionA | kObjectCollisionB)) != 0; }

// The entry may lie under a box other than the one given: ComputeBoundingBox replaces bbox without
// updating the tree when there is no sprite shape. A true result from the narrow removal therefore
// leads to a second one over the root's whole cover.
void RemoveEntry(CInstance* inst, const BBox& under) {
  if (s_tree->Remove(CollisionTree_BoxOf(under), inst)) s_tree->Remove(s_tree->NodeCover(s_tree->Root()), inst);
}

void** LeafOf(CInstance* inst) { return &inst->treeLeaf; }

RTree* NewTree() {
  auto* tree = new RTree(kPageSize);
  tree->SetLeafNote(LeafOf);
  return tree;
}
}  // namespace

// Orders the edges, so left 10 and right 4 give a box from 4 to 10.
RTreeBox CollisionTree_BoxOf(const BBox& b) {
  return RTreeBox{std::min(b.left, b.right), std::min(b.top, b.bottom), std::max(b.left, b.right),
                  std::max(b.top, b.bottom)};
}

RTree* CollisionTree_Get() { return s_tree; }

RTree* CollisionTree_Make() {
  if (!s_tree) s_tree = NewTree();
  return s_tree;
}

bool CollisionTree_Qualifies(const CInstance* inst) {
  // An instance that is not live passes only while it still has an entry, so that entry can follow
  // its box.
  if ((inst->flags & kInstNotLiveMask) && !(inst->flags & kInstInCollisionTree)) return false;
  const CObject* o = inst->object;
  if (!o || !(o->flags & kObjectEligible)) return false;
  if (g_RollbackActive && (inst->flags & kInstManaged)) return false;
  return g_CollisionTreeAllInstances || HasInterest(o) || (inst->flags & kInstSolid);
}

void CInstance::QueueCollisionUpdate() {
  if (!object) return;
  if (!HasInterest(object) && !(flags & kInstSolid)) return;
  PushPending(this);
  // Only kObjectCollisionA makes a candidate; kObjectCollisionB or solidity alone queues just the
  // box refresh.
  if (object->flags & kObjectCollisionA) CollisionTree_AddCandidate(this);
}

void CollisionTree_AddCandidate(CInstance* inst) {
  PushHead(inst, s_candidates, &CInstance::candidateNext, &CInstance::candidatePrev, kCandidateList);
}

void CollisionTree_UnlinkCandidate(CInstance* inst) {
  Unlink(inst, s_candidates, &CInstance::candidateNext, &CInstance::candidatePrev, kCandidateList);
}

CInstance* CollisionTree_FirstCandidate() { return s_candidates; }

void CollisionTree_ClearCandidates() {
  ClearList(s_candidates, &CInstance::candidateNext, &CInstance::candidatePrev, kCandidateList);
}

bool CollisionTree_IsPending(const CInstance* inst) { return (inst->treeLists & kPendingList) != 0; }

void CollisionTree_UnlinkPending(CInstance* inst) {
  Unlink(inst, s_pending, &CInstance::pendingNext, &CInstance::pendingPrev, kPendingList);
}

void CollisionTree_Reset() {
  // Emptied in place: a new tree's first page came cleared and was then built node by node.
  if (s_tree) s_tree->Clear();
  else s_tree = NewTree();
  ClearList(s_pending, &CInstance::pendingNext, &CInstance::pendingPrev, kPendingList);
  CollisionTree_ClearCandidates();
}

// A missing tree counts as empty. ChainFree asks once, before its walk, and on true skips reading
// each instance's tree flags.
bool CollisionTree_Empty() {
  const RTree::Node* root = s_tree ? s_tree->Root() : nullptr;
  return !s_pending && !s_candidates && (!root || (root->level == 0 && root->count == 0));
}

void CollisionTree_Update(CInstance* inst, const BBox& previous) {
  if (!(inst->flags & kInstInCollisionTree) && (inst->flags & kInstNotLiveMask)) return;
  if (!CollisionTree_Qualifies(inst)) return;
  CollisionTree_Make();
  // The old entry is filed under the previous box, and inserting without removing it would leave
  // the instance in the tree twice.
  if (inst->flags & kInstInCollisionTree) RemoveEntry(inst, previous);
  s_tree->Insert(CollisionTree_BoxOf(inst->bbox), inst);
  inst->flags |= kInstInCollisionTree;
}

void CollisionTree_Insert(CInstance* inst) {
  CollisionTree_Make();
  // The entry itself is made by CollisionTree_Update, called from here; without a sprite shape
  // that call is not reached and no entry results.
  inst->ComputeBoundingBox(true);
  if (inst->object && (inst->object->flags & kObjectCollisionA)) CollisionTree_AddCandidate(inst);
}

void CollisionTree_Remove(CInstance* inst) {
  if (s_tree && (inst->flags & kInstInCollisionTree)) {
    RemoveEntry(inst, inst->bbox);
    inst->flags &= ~kInstInCollisionTree;
  }
  CollisionTree_UnlinkPending(inst);
  CollisionTree_UnlinkCandidate(inst);
}

void CollisionTree_Flush() {
  while (CInstance* inst = s_pending) {
    if (CInstance* next = inst->pendingNext) {
      RTree::Prefetch(next->treeLeaf);   // its removal starts there
      // The lines of the one after, whose leaf note the next turn reads.
      if (const CInstance* after = next->pendingNext) {
        __builtin_prefetch(&after->flags);
        __builtin_prefetch(&after->treeLeaf);
      }
    }
    // Instances that are not live leave the list without a refresh. The unlink below runs either
    // way, which is what ends the loop.
    if (!(inst->flags & kInstNotLiveMask)) inst->ComputeBoundingBox(true);
    CollisionTree_UnlinkPending(inst);
  }
}

// Replaces the tree object, so pointers from an earlier CollisionTree_Get are dead afterwards;
// CollisionTree_Reset keeps an existing one.
void CollisionTree_Rebuild(bool clearInterest) {
  delete s_tree;
  s_tree = NewTree();
  if (!g_RunRoom) return;
  if (clearInterest) {
    for (int i = 0, n = Object_Count(); i < n; ++i)
      if (CObject* o = Object_FindByIndex(i)) o->flags &= ~kObjectCollisionB;
  }
  for (CInstance* inst = g_RunRoom->active.head; inst; inst = inst->nextInRoom) {
    // The mark refers to the deleted tree. It must go before ComputeBoundingBox, or the update
    // would try to remove an entry the new tree does not hold.
    inst->flags = (inst->flags & ~kInstInCollisionTree) | kInstBBoxDirty;
    const CObject* o = inst->object;
    if (o && (HasInterest(o) || (inst->flags & kInstSolid))) {
      PushPending(inst);
      if (o->flags & kObjectCollisionA) CollisionTree_AddCandidate(inst);
    }
    if (!(inst->flags & g_CollisionTreeExclusion) && o && (o->flags & kObjectEligible)) inst->ComputeBoundingBox(true);
  }
  // Deactivated instances get no entry here; their marks are cleared because the old entries went
  // with the old tree.
  for (CInstance* inst = g_RunRoom->deactivated.head; inst; inst = inst->nextInRoom)
    inst->flags &= ~kInstInCollisionTree;
}
