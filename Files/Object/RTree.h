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
  struct Node;
  struct Branch {
    RTreeBox box;
    union {   // the node's level says which: 24-byte branches keep a node in three cache lines
      Node* child = nullptr;   // internal nodes
      CInstance* instance;     // leaves
    };
  };
  struct Node {
    int32_t count = 0;
    int32_t level = -1;   // 0 leaf
    Branch branches[kMaxBranches];
  };
  using SearchCallback = bool (*)(CInstance* inst, void* context);

  explicit RTree(int pageSize = 1024);
  virtual ~RTree();
  RTree(const RTree&) = delete;
  RTree& operator=(const RTree&) = delete;

  void Insert(const RTreeBox& box, CInstance* inst);
  // True when the instance was not found under the box (the tree is unchanged then).
  bool Remove(const RTreeBox& box, CInstance* inst);
  // Count of overlapping leaf entries met; a false return of the callback stops the walk.
  int Search(const float min[2], const float max[2], SearchCallback callback, void* context) const;
  // The walk along a line used by line queries: a branch is entered (an entry reported) when
  // hits(box, context) holds.
  int SearchWith(bool (*hits)(const RTreeBox& box, const void* context), const void* hitContext,
                 SearchCallback callback, void* context) const;
  RTreeBox NodeCover(const Node* node) const;
  const Node* Root() const { return m_root; }

  static bool Overlap(const RTreeBox& a, const RTreeBox& b) {
    return !(a.x1 > b.x2 || b.x1 > a.x2 || a.y1 > b.y2 || b.y1 > a.y2);
  }

 private:
  Node* AllocNode();
  void FreeNode(Node* node);
  bool InsertRect(const Branch& branch, Node* node, Node** newNode, int level);
  bool InsertAtLevel(const Branch& branch, int level);
  bool AddBranch(const Branch& branch, Node* node, Node** newNode);
  int PickBranch(const RTreeBox& box, const Node* node) const;
  void SplitNode(Node* node, const Branch& branch, Node** newNode);
  bool RemoveRect(const RTreeBox& box, CInstance* inst, Node* node, std::vector<Node*>* reinsert);
  bool SearchNode(const Node* node, const RTreeBox& box, int* found, SearchCallback cb, void* ctx) const;
  bool SearchNodeWith(const Node* node, bool (*hits)(const RTreeBox&, const void*), const void* hitCtx, int* found,
                      SearchCallback cb, void* ctx) const;

  int m_pageSize;
  std::vector<Node*> m_pages;
  int m_usedInPage;
  Node* m_freeList = nullptr;   // released nodes, chained through branches[0].child
  std::vector<Node*> m_reinsert;   // scratch of Remove: nodes left underfull
  Node* m_root = nullptr;
};
