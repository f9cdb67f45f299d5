// The instance R-tree (split shape, touching boxes, removal fallback, a long random run against
// brute force) and the collision tree of the running room (membership, flush, mass rebuild).
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "Files/Object/CollisionTree.h"
#include "tests/Files/Run/ShellFixture.h"

using namespace shelltest;

namespace {
CInstance* Fake(uintptr_t n) { return reinterpret_cast<CInstance*>(n * 16); }

bool Collect(CInstance* inst, void* ctx) {
  static_cast<std::vector<CInstance*>*>(ctx)->push_back(inst);
  return true;
}

std::vector<CInstance*> Find(const RTree& tree, RTreeBox b) {
  std::vector<CInstance*> out;
  const float mn[2] = {b.x1, b.y1}, mx[2] = {b.x2, b.y2};
  tree.Search(mn, mx, Collect, &out);
  return out;
}

// Checks the node invariants: levels fall by one, fill between 2 (root excepted) and 6, every
// branch box covers its child; returns the number of leaf entries.
int CheckNode(const RTree& tree, const RTree::Node* n, bool root) {
  EXPECT_LE(n->count, RTree::kMaxBranches);
  if (!root) {
    EXPECT_GE(n->count, RTree::kMinBranches);
  }
  if (n->level == 0) return n->count;
  int total = 0;
  for (int i = 0; i < n->count; ++i) {
    const RTree::Node* c = n->Child(i);
    EXPECT_EQ(c->level, n->level - 1);
    const RTreeBox cover = tree.NodeCover(c);
    const RTreeBox b = n->Box(i);
    EXPECT_TRUE(b.x1 <= cover.x1 && b.y1 <= cover.y1 && b.x2 >= cover.x2 && b.y2 >= cover.y2);
    total += CheckNode(tree, c, false);
  }
  return total;
}
}  // namespace

TEST(RTreeTest, SevenBoxesSplitTheRootIntoTwoLeaves) {
  RTree tree;
  for (int i = 0; i < 7; ++i) {
    const float x = static_cast<float>(i * 10);
    tree.Insert(RTreeBox{x, 0, x + 5, 5}, Fake(i + 1));
  }
  const RTree::Node* root = tree.Root();
  EXPECT_EQ(root->level, 1);
  ASSERT_EQ(root->count, 2);
  EXPECT_GE(root->Child(0)->count, 2);
  EXPECT_GE(root->Child(1)->count, 2);
  EXPECT_EQ(CheckNode(tree, root, true), 7);
  // The two far ends seed the groups: the left boxes stay in the old node.
  EXPECT_EQ(root->Child(0)->Instance(0), Fake(1));
}

TEST(RTreeTest, TouchingBoxesAreFoundAndSeparatedOnesAreNot) {
  RTree tree;
  tree.Insert(RTreeBox{0, 0, 10, 10}, Fake(1));
  EXPECT_EQ(Find(tree, {10, 0, 20, 10}).size(), 1u);         // x2 of one equals x1 of the other
  EXPECT_EQ(Find(tree, {0, 10, 10, 20}).size(), 1u);
  EXPECT_EQ(Find(tree, {10.001f, 0, 20, 10}).size(), 0u);
  EXPECT_EQ(Find(tree, {-5, -5, -0.001f, 3}).size(), 0u);
}

TEST(RTreeTest, RemovalUnderAStaleBoxReportsMissingAndTheCoverFindsIt) {
  RTree tree;
  for (int i = 0; i < 20; ++i) tree.Insert(RTreeBox{float(i * 3), 0, float(i * 3 + 2), 2}, Fake(i + 1));
  EXPECT_TRUE(tree.Remove(RTreeBox{500, 500, 510, 510}, Fake(5)));   // not under that box
  EXPECT_EQ(CheckNode(tree, tree.Root(), true), 20);
  EXPECT_FALSE(tree.Remove(tree.NodeCover(tree.Root()), Fake(5)));
  EXPECT_EQ(CheckNode(tree, tree.Root(), true), 19);
  // Gone once is gone: a second removal, or one of an entry never put in, changes nothing.
  EXPECT_TRUE(tree.Remove(tree.NodeCover(tree.Root()), Fake(5)));
  EXPECT_TRUE(tree.Remove(tree.NodeCover(tree.Root()), Fake(999)));
  EXPECT_EQ(CheckNode(tree, tree.Root(), true), 19);
  const auto all = Find(tree, tree.NodeCover(tree.Root()));
  EXPECT_EQ(std::count(all.begin(), all.end(), Fake(5)), 0);
}

TEST(RTreeTest, RandomInsertsMovesRemovesAndSearchesAgreeWithBruteForce) {
  std::mt19937 rng(20261214);
  std::uniform_real_distribution<float> pos(0, 1000), size(0, 40);
  std::uniform_int_distribution<int> op(0, 99);
  auto randomBox = [&] {
    const float x = pos(rng), y = pos(rng);
    return RTreeBox{x, y, x + size(rng), y + size(rng)};
  };
  RTree tree;
  std::vector<std::pair<uintptr_t, RTreeBox>> live;
  uintptr_t next = 1;
  int mismatches = 0;
  auto pick = [&] { return std::uniform_int_distribution<size_t>(0, live.size() - 1)(rng); };
  for (int step = 0; step < 100000; ++step) {
    const int o = op(rng);
    if (o < 30 || live.size() < 50) {
      const RTreeBox b = randomBox();
      tree.Insert(b, Fake(next));
      live.emplace_back(next++, b);
    } else if (o < 55) {   // move: remove under the old box, insert the new
      auto& [id, box] = live[pick()];
      ASSERT_FALSE(tree.Remove(box, Fake(id)));
      box = randomBox();
      tree.Insert(box, Fake(id));
    } else if (o < 80 && live.size() > 300) {
      const size_t i = pick();
      ASSERT_FALSE(tree.Remove(live[i].second, Fake(live[i].first)));
      live[i] = live.back();
      live.pop_back();
    } else {
      const RTreeBox q = randomBox();
      auto found = Find(tree, q);
      std::sort(found.begin(), found.end());
      std::vector<CInstance*> want;
      for (auto& [id, b] : live)
        if (RTree::Overlap(b, q)) want.push_back(Fake(id));
      std::sort(want.begin(), want.end());
      if (found != want) ++mismatches;
    }
    if (step % 10000 == 0) {
      EXPECT_EQ(CheckNode(tree, tree.Root(), true), static_cast<int>(live.size()));
    }
  }
  EXPECT_EQ(mismatches, 0);
  EXPECT_EQ(CheckNode(tree, tree.Root(), true), static_cast<int>(live.size()));
}

TEST(RTreeTest, ASearchStopsWhenTheCallbackSaysSo) {
  RTree tree;
  for (int i = 0; i < 30; ++i) tree.Insert(RTreeBox{0, 0, 10, 10}, Fake(i + 1));
  int calls = 0;
  const float mn[2] = {0, 0}, mx[2] = {1, 1};
  tree.Search(mn, mx, [](CInstance*, void* c) { return ++*static_cast<int*>(c) < 3; }, &calls);
  EXPECT_EQ(calls, 3);
}

namespace {
void* s_notesCleared[128];
void* s_notesFresh[128];
void** NoteCleared(CInstance* inst) { return &s_notesCleared[reinterpret_cast<uintptr_t>(inst) / 16]; }
void** NoteFresh(CInstance* inst) { return &s_notesFresh[reinterpret_cast<uintptr_t>(inst) / 16]; }

// The tree's content in search order: levels, counts, boxes and entries (not addresses).
std::string Shape(const RTree::Node* n) {
  std::string out = "[" + std::to_string(n->level) + ":" + std::to_string(n->count);
  for (int i = 0; i < n->count; ++i) {
    const RTreeBox b = n->Box(i);
    out += " " + std::to_string(b.x1) + "," + std::to_string(b.y1) + "," + std::to_string(b.x2) + "," + std::to_string(b.y2);
    out += n->level == 0 ? "#" + std::to_string(reinterpret_cast<uintptr_t>(n->Instance(i)) / 16) : Shape(n->Child(i));
  }
  return out + "]";
}
}  // namespace

// A cleared tree keeps its first page: it must build exactly as a new tree does, and the leaf
// notes its old entries kept (naming nodes of that page, some handed out again) find nothing.
TEST(RTreeTest, AClearedTreeBuildsAsANewOneAndOldLeafNotesFindNothing) {
  for (int pageSize : {1, 4, 1024}) {
    SCOPED_TRACE(pageSize);
    std::fill(std::begin(s_notesCleared), std::end(s_notesCleared), nullptr);
    std::fill(std::begin(s_notesFresh), std::end(s_notesFresh), nullptr);
    RTree cleared(pageSize);
    cleared.SetLeafNote(NoteCleared);
    for (int i = 1; i <= 60; ++i) cleared.Insert(RTreeBox{float(i % 8) * 20, float(i / 8) * 20, float(i % 8) * 20 + 5, float(i / 8) * 20 + 5}, Fake(i));
    for (int i = 1; i <= 60; i += 7) ASSERT_FALSE(cleared.Remove(RTreeBox{}, Fake(i)));   // some nodes onto the free list
    cleared.Clear();
    EXPECT_EQ(cleared.Root()->level, 0);
    EXPECT_EQ(cleared.Root()->count, 0);

    RTree fresh(pageSize);
    fresh.SetLeafNote(NoteFresh);
    for (RTree* tree : {&cleared, &fresh})
      for (int i = 100; i < 114; ++i) tree->Insert(RTreeBox{float(i - 100) * 3, 1, float(i - 100) * 3 + 2, 3}, Fake(i));
    ASSERT_EQ(Shape(cleared.Root()), Shape(fresh.Root()));
    // The old entries are in neither tree: each removal reports them missing and changes nothing.
    int foundStale = 0;
    for (int i = 1; i <= 60; ++i) foundStale += !cleared.Remove(RTreeBox{900, 900, 901, 901}, Fake(i));
    EXPECT_EQ(foundStale, 0);
    EXPECT_EQ(Shape(cleared.Root()), Shape(fresh.Root()));
    EXPECT_EQ(CheckNode(cleared, cleared.Root(), true), 14);
    // And it goes on as a new one: removals by note, and a second clear.
    for (RTree* tree : {&cleared, &fresh}) ASSERT_FALSE(tree->Remove(RTreeBox{}, Fake(105)));
    EXPECT_EQ(Shape(cleared.Root()), Shape(fresh.Root()));
    cleared.Clear();
    EXPECT_TRUE(Find(cleared, RTreeBox{-1000, -1000, 1000, 1000}).empty());
    EXPECT_TRUE(cleared.Remove(RTreeBox{0, 1, 2, 3}, Fake(100)));
  }
}

// ---- the running room's tree ------------------------------------------------------------------

namespace {
class CollisionTreeTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    Instance_SetSpriteSource(Square16Sprite);
  }
  void TearDown() override {
    ShellTest::TearDown();
    Instance_SetSpriteSource(nullptr);
  }
  static std::vector<CInstance*> InTree(float x1, float y1, float x2, float y2) {
    CollisionTree_Flush();
    return Find(*CollisionTree_Get(), RTreeBox{x1, y1, x2, y2});
  }
};
}  // namespace

TEST_F(CollisionTreeTest, OnlySolidOrInterestingInstancesAreKept) {
  CObject* plain = AddObject(0, "obj_plain");
  CObject* wall = AddObject(1, "obj_wall");
  CObject* pairs = AddObject(2, "obj_pairs");
  plain->sprite = wall->sprite = pairs->sprite = 0;
  wall->flags |= kObjectSolid;
  pairs->flags |= kObjectCollisionA;
  AddRoom(0, 60, {RoomInstanceDef{0, 0, 0}, RoomInstanceDef{0, 0, 1}, RoomInstanceDef{0, 0, 2}});
  StartGame();
  auto found = InTree(0, 0, 16, 16);
  ASSERT_EQ(found.size(), 2u);
  for (CInstance* i : found) EXPECT_NE(i->objectIndex, 0);
  // A move is taken at the next flush; a plain instance never queues.
  CInstance* wallInst = Instance_FindFirstOfObject(1);
  wallInst->SetPosition(100, 100);
  EXPECT_TRUE(CollisionTree_IsPending(wallInst));
  EXPECT_EQ(InTree(100, 100, 101, 101).size(), 1u);
  EXPECT_FALSE(CollisionTree_IsPending(wallInst));
  CInstance* plainInst = Instance_FindFirstOfObject(0);
  plainInst->SetPosition(50, 50);
  EXPECT_FALSE(CollisionTree_IsPending(plainInst));
  // An instance that stops being solid leaves the tree.
  wallInst->SetObjectIndex(0, true);
  EXPECT_FALSE(wallInst->flags & kInstInCollisionTree);
  EXPECT_TRUE(InTree(100, 100, 101, 101).empty());
}

// Each entry's instance names the leaf holding it after inserts, splits, moves and the
// reinsertions they cause (the hint the flush and instance_place prefetch).
TEST_F(CollisionTreeTest, EveryEntryNotesTheLeafThatHoldsIt) {
  CObject* wall = AddObject(0, "obj_wall");
  wall->sprite = 0;
  wall->flags |= kObjectSolid;
  std::vector<RoomInstanceDef> defs;
  for (int i = 0; i < 200; ++i) defs.push_back(RoomInstanceDef{float(i % 20) * 30, float(i / 20) * 30, 0});
  AddRoom(0, 60, defs);
  StartGame();
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> pos(0, 600);
  for (int round = 0; round < 5; ++round) {
    int n = 0;
    for (CInstance* i = g_RunRoom->active.head; i; i = i->nextInRoom)
      if (n++ % 3 == round % 3) i->SetPosition(pos(rng), pos(rng));
    CollisionTree_Flush();
    int entries = 0, wrong = 0;
    std::vector<const RTree::Node*> todo{CollisionTree_Get()->Root()};
    while (!todo.empty()) {
      const RTree::Node* node = todo.back();
      todo.pop_back();
      for (int i = 0; i < node->count; ++i) {
        if (node->level > 0) {
          todo.push_back(node->Child(i));
        } else {
          ++entries;
          wrong += node->Instance(i)->treeLeaf != node;
        }
      }
    }
    EXPECT_EQ(entries, 200);
    EXPECT_EQ(wrong, 0) << "round " << round;
  }
}

TEST_F(CollisionTreeTest, RemovalAfterAMoveWithoutFlushStillTakesTheEntryOut) {
  CObject* wall = AddObject(0, "obj_wall");
  wall->sprite = 0;
  wall->flags |= kObjectSolid;
  std::vector<RoomInstanceDef> defs;
  for (int i = 0; i < 40; ++i) defs.push_back(RoomInstanceDef{float(i * 20), 0, 0});
  AddRoom(0, 60, defs);
  StartGame();
  CollisionTree_Flush();
  CInstance* inst = Instance_FindFirstOfObject(0);
  inst->SetPosition(3000, 3000);
  inst->ComputeBoundingBox(false);   // the box moved, the tree entry did not
  CollisionTree_Remove(inst);
  EXPECT_FALSE(inst->flags & kInstInCollisionTree);
  EXPECT_FALSE(CollisionTree_IsPending(inst));
  auto all = InTree(-1e6f, -1e6f, 1e6f, 1e6f);
  EXPECT_EQ(all.size(), 39u);
  EXPECT_EQ(std::count(all.begin(), all.end(), inst), 0);
}

TEST_F(CollisionTreeTest, MoreThan250DestroyedInAFrameRebuildTheTree) {
  CObject* wall = AddObject(0, "obj_wall");
  wall->sprite = 0;
  wall->flags |= kObjectSolid;
  for (int destroyed : {250, 251}) {
    std::vector<RoomInstanceDef> defs;
    for (int i = 0; i < 300; ++i) defs.push_back(RoomInstanceDef{float(i), 0, 0});
    AddRoom(0, 60, defs);
    StartGame();
    CollisionTree_Flush();
    int n = 0;
    for (CInstance* i = g_RunRoom->active.head; i && n < destroyed; i = i->nextInRoom, ++n) Command_Destroy(i);
    g_RunRoom->RemoveDestroyedInstances(false);
    // A rebuild queues every survivor for its next refresh; entry removal queues none.
    EXPECT_EQ(CollisionTree_IsPending(g_RunRoom->active.head), destroyed > 250) << destroyed;
    auto all = InTree(-1e6f, -1e6f, 1e6f, 1e6f);
    EXPECT_EQ(all.size(), static_cast<size_t>(300 - destroyed)) << destroyed;
    Run_EndGame();
    Run_FreeGame();
    wall = AddObject(0, "obj_wall");
    wall->sprite = 0;
    wall->flags |= kObjectSolid;
  }
}

// The candidate and pending lists leave a head's back link as it was: members joining, moving
// to the head and leaving from anywhere (head, middle, tail, twice) must keep both lists whole.
TEST_F(CollisionTreeTest, TreeListsStayWholeAsMembersJoinAndLeaveInAnyOrder) {
  AddObject(0, "obj_plain");
  std::vector<RoomInstanceDef> defs(8, RoomInstanceDef{0, 0, 0});
  AddRoom(0, 60, defs);
  StartGame();
  std::vector<CInstance*> insts;
  for (CInstance* i = g_RunRoom->active.head; i; i = i->nextInRoom) insts.push_back(i);
  ASSERT_EQ(insts.size(), 8u);
  CollisionTree_ClearCandidates();
  std::vector<CInstance*> model;   // head first
  auto walk = [] {
    std::vector<CInstance*> out;
    for (CInstance* i = CollisionTree_FirstCandidate(); i && out.size() <= 8; i = i->candidateNext) out.push_back(i);
    return out;
  };
  std::mt19937 rng(11);
  for (int step = 0; step < 400; ++step) {
    CInstance* inst = insts[rng() % insts.size()];
    const auto at = std::find(model.begin(), model.end(), inst);
    if (rng() % 2) {
      if (at != model.end()) model.erase(at);
      model.insert(model.begin(), inst);
      CollisionTree_AddCandidate(inst);
    } else {
      if (at != model.end()) model.erase(at);
      CollisionTree_UnlinkCandidate(inst);   // also when not a member
    }
    ASSERT_EQ(walk(), model) << "step " << step;
  }
  // The pending list shares the rules: the flush takes it from the head, a removal anywhere.
  for (CInstance* i : insts) CollisionTree_UnlinkCandidate(i);
  CObject* wall = AddObject(1, "obj_wall");
  wall->flags |= kObjectSolid;
  for (CInstance* i : insts) i->SetObjectIndex(1, true);
  CollisionTree_Flush();
  for (CInstance* i : insts) i->SetPosition(i->x + 1, 0);   // each to the head
  CollisionTree_UnlinkPending(insts[3]);
  CollisionTree_UnlinkPending(insts[7]);                    // the head
  CollisionTree_UnlinkPending(insts[0]);                    // the tail
  insts[6]->SetPosition(50, 0);                             // the new head again
  for (size_t k = 0; k < insts.size(); ++k) EXPECT_EQ(CollisionTree_IsPending(insts[k]), k != 0 && k != 3 && k != 7) << k;
  CollisionTree_Flush();
  for (CInstance* i : insts) EXPECT_FALSE(CollisionTree_IsPending(i));
}
