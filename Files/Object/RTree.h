// A Guttman R-tree of instance pointers over single-precision boxes: 6 branches at most and
// 2 at least a node, quadratic split, removal with reinsertion. The search order (branch order,
// depth first) decides which entry a single-result query meets first, so the insertion and
// split rules are fixed, ties included.
#pragma once
#include <cstdint>
#include <vector>

class CInstance;

struct RTreeBox {
  float x1 = 0, y1 = 0, x2 = 0, y2 = 0;   // x1 <= x2, y1 <= y2
};

class RTree {
 public:
  static constexpr int kMaxBranches = 6;
  static constexpr int kMinBranches = 2;
  static constexpr int kLanes = 8;   // box arrays padded to two 4-wide vectors (or one 8-wide)
  static constexpr int kMaxDepth = 64;   // levels: 2 branches a node at least keep it far below
  struct Node;
  // One branch taken out of a node (splits, reinsertion).
  struct Branch {
    RTreeBox box;
    void* target = nullptr;   // the child node (internal nodes) or the instance (leaves)
  };
  // The branch boxes lie side by side, one array per edge, so a node's overlap tests and
  // enlargements are a few vector operations. Lanes from count on hold stale values.
  struct alignas(64) Node {
    int32_t count = 0;
    int32_t level = -1;   // 0 leaf
    void* target[kMaxBranches] = {};
    Node* parent = nullptr;   // null at the root
    alignas(32) float x1[kLanes] = {};
    alignas(32) float y1[kLanes] = {};
    alignas(32) float x2[kLanes] = {};
    alignas(32) float y2[kLanes] = {};

    RTreeBox Box(int i) const { return RTreeBox{x1[i], y1[i], x2[i], y2[i]}; }
    void SetBox(int i, const RTreeBox& b) {
      x1[i] = b.x1;
      y1[i] = b.y1;
      x2[i] = b.x2;
      y2[i] = b.y2;
    }
    Node* Child(int i) const { return static_cast<Node*>(target[i]); }
    CInstance* Instance(int i) const { return static_cast<CInstance*>(target[i]); }
    Branch Get(int i) const { return Branch{Box(i), target[i]}; }
    void Set(int i, const Branch& b) {
      SetBox(i, b.box);
      target[i] = b.target;
    }
  };
  using SearchCallback = bool (*)(CInstance* inst, void* context);
  // Where the tree notes the leaf that takes an entry. Remove starts from the noted leaf when
  // it still holds the entry (the note may be stale: it is checked first), and a caller may
  // prefetch it before the entry's removal or a search near it.
  using LeafNote = void** (*)(CInstance* inst);

  explicit RTree(int pageSize = 1024);
  virtual ~RTree();
  RTree(const RTree&) = delete;
  RTree& operator=(const RTree&) = delete;

  // Empties the tree as a new one would be, keeping its first page (only the nodes it handed
  // out are rewritten); the other pages go.
  void Clear();
  void Insert(const RTreeBox& box, CInstance* inst);
  // True when the instance was not found (the tree is unchanged then). With leaf notes the
  // entry is found wherever it stands; without, only under the box. The tree that results is
  // the same either way.
  bool Remove(const RTreeBox& box, CInstance* inst);
  // Count of overlapping leaf entries met; a false return of the callback stops the walk.
  int Search(const float min[2], const float max[2], SearchCallback callback, void* context) const;
  // The walk along a line used by line queries: a branch is entered (an entry reported) when
  // hits(box, context) holds.
  int SearchWith(bool (*hits)(const RTreeBox& box, const void* context), const void* hitContext,
                 SearchCallback callback, void* context) const;
  RTreeBox NodeCover(const Node* node) const;
  const Node* Root() const { return m_root; }
  void SetLeafNote(LeafNote note) { m_leafNote = note; }
  // Asks for the lines of the node a leaf note names.
  static void Prefetch(const void* node) {
    if (!node) return;
    const char* p = static_cast<const char*>(node);
    __builtin_prefetch(p);
    __builtin_prefetch(p + 64);
    __builtin_prefetch(p + 128);
  }

  // The vector kernels take eight lanes at once where the processor has them (the default)
  // and four otherwise; both build the same trees. Tests run each.
  static void UseWideKernels(bool on);
  static bool WideKernels();

  static bool Overlap(const RTreeBox& a, const RTreeBox& b) {
    return !(a.x1 > b.x2 || b.x1 > a.x2 || a.y1 > b.y2 || b.y1 > a.y2);
  }

 private:
  Node* AllocNode();
  void FreeNode(Node* node);
  bool InsertRect(const Branch& branch, Node* node, Node** newNode, int level, bool followLastPath = false);
  bool InsertAtLevel(const Branch& branch, int level);
  void GrowRoot(Node* newNode);   // a new root over the old one and the half it split off
  bool AddBranch(const Branch& branch, Node* node, Node** newNode);
  int PickBranch(const RTreeBox& box, const Node* node) const;
  void SplitNode(Node* node, const Branch& branch, Node** newNode);
  // What a removal took out of a subtree: the box that left or shrank, or that the cover stands.
  struct Gone {
    RTreeBox box;
    bool coverStands = false;
  };
  bool RemoveRect(const RTreeBox& box, CInstance* inst, Node* node, std::vector<Node*>* reinsert, Gone* gone);
  // The step of RemoveRect at node once its branch i lost what gone says.
  void CondenseAt(Node* node, int i, std::vector<Node*>* reinsert, Gone* gone);
  void TakeFromLeaf(Node* leaf, int i, Gone* gone);
  // The noted leaf of inst and its slot there, when the note is one of this tree's leaves and
  // the leaf holds inst.
  Node* NotedLeaf(CInstance* inst, int* slot) const;
  bool SearchNodeWith(const Node* node, bool (*hits)(const RTreeBox&, const void*), const void* hitCtx, int* found,
                      SearchCallback cb, void* ctx) const;

  int m_pageSize;
  std::vector<Node*> m_pages;
  int m_usedInPage;
  Node* m_freeList = nullptr;   // released nodes, chained through target[0]
  std::vector<Node*> m_reinsert;   // scratch of Remove: nodes left underfull
  Node* m_root = nullptr;
  LeafNote m_leafNote = nullptr;
  int m_nanEntries = 0;   // entries with a NaN edge: while there are any, covers are always recomputed
  // The path, by level, of the leaf the last removal started from: a moved entry's insertion
  // most often goes back down it, so the walk down follows it ahead of each pick (checked).
  Node* m_lastPath[kMaxDepth] = {};
  bool m_lastPathSet = false;
};
