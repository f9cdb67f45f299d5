// The one instance collision tree of the process (it belongs to the running room), the list of
// instances whose entry must be refreshed before the next search, and the list of collision
// candidates that the collision pass consumes.
#pragma once
#include <cstdint>

#include "Files/Object/RTree.h"

class CInstance;
struct CObject;
struct BBox;

// Bits of CInstance::treeLists: the lists an instance stands in.
constexpr uint8_t kTreeListPending = 1, kTreeListCandidate = 2;

// Instance flags that keep an instance from being (re)inserted by a rebuild or a preparation.
constexpr uint32_t kTreeExclusionDefault = 0x108003;
extern uint32_t g_CollisionTreeExclusion;
extern bool g_CollisionTreeAllInstances;   // a query named every instance: all are kept
extern bool g_RollbackActive;               // rollback sessions are not built: always false

RTree* CollisionTree_Get();        // null until made
RTree* CollisionTree_Make();       // made on first use
void CollisionTree_Reset();
// True when the tree holds no entry and its lists are empty (a root leaf with none: a tree
// emptied some other way may answer false).
bool CollisionTree_Empty();
void CollisionTree_Rebuild(bool clearInterest);
void CollisionTree_Insert(CInstance* inst);
void CollisionTree_Update(CInstance* inst, const BBox& previous);
void CollisionTree_Remove(CInstance* inst);
void CollisionTree_Flush();
bool CollisionTree_Qualifies(const CInstance* inst);

// The candidate list: newest first.
CInstance* CollisionTree_FirstCandidate();
void CollisionTree_AddCandidate(CInstance* inst);   // to the head (moved when already there)
void CollisionTree_UnlinkCandidate(CInstance* inst);
void CollisionTree_ClearCandidates();
bool CollisionTree_IsPending(const CInstance* inst);
void CollisionTree_UnlinkPending(CInstance* inst);

// A search with the tree's whole-cover box for an instance's entry box.
RTreeBox CollisionTree_BoxOf(const BBox& b);

// Instances destroyed in one frame above which the removal pass rebuilds the tree.
constexpr int kTreeRebuildThreshold = 250;
