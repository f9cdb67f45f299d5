// The instance R-tree: node pages, insertion with the quadratic split, removal with
// reinsertion, searches by box and along a line.
#include "Files/Object/RTree.h"

#include <algorithm>

namespace {
float Area(const RTreeBox& b) { return (b.x2 - b.x1) * (b.y2 - b.y1); }

RTreeBox Combine(const RTreeBox& a, const RTreeBox& b) {
  return RTreeBox{std::min(a.x1, b.x1), std::min(a.y1, b.y1), std::max(a.x2, b.x2), std::max(a.y2, b.y2)};
}
}  // namespace

RTree::RTree(int pageSize) : m_pageSize(pageSize < 1 ? 1 : pageSize), m_usedInPage(m_pageSize) {
  m_root = AllocNode();
  m_root->level = 0;
}

RTree::~RTree() {
  for (Node* page : m_pages) delete[] page;
}

RTree::Node* RTree::AllocNode() {
  Node* n;
  if (m_freeList) {
    n = m_freeList;
    m_freeList = n->branches[0].child;
  } else {
    if (m_usedInPage >= m_pageSize) {
      m_pages.push_back(new Node[m_pageSize]);
      m_usedInPage = 0;
    }
    n = &m_pages.back()[m_usedInPage++];
  }
  *n = Node{};
  return n;
}

void RTree::FreeNode(Node* node) {
  node->branches[0].child = m_freeList;
  m_freeList = node;
}

RTreeBox RTree::NodeCover(const Node* node) const {
  RTreeBox cover = node->branches[0].box;
  for (int i = 1; i < node->count; ++i) cover = Combine(cover, node->branches[i].box);
  return cover;
}

int RTree::PickBranch(const RTreeBox& box, const Node* node) const {
  int best = 0;
  float bestIncrease = 0, bestArea = 0;
  for (int i = 0; i < node->count; ++i) {
    const RTreeBox& cur = node->branches[i].box;
    const float area = Area(cur);
    const float increase = Area(Combine(box, cur)) - area;
    if (i == 0 || increase < bestIncrease || (increase == bestIncrease && area < bestArea)) {
      best = i;
      bestIncrease = increase;
      bestArea = area;
    }
  }
  return best;
}

bool RTree::AddBranch(const Branch& branch, Node* node, Node** newNode) {
  if (node->count < kMaxBranches) {
    node->branches[node->count++] = branch;
    return false;
  }
  SplitNode(node, branch, newNode);
  return true;
}

void RTree::SplitNode(Node* node, const Branch& extra, Node** newNode) {
  constexpr int kTotal = kMaxBranches + 1;
  Branch buf[kTotal];
  for (int i = 0; i < kMaxBranches; ++i) buf[i] = node->branches[i];
  buf[kMaxBranches] = extra;
  RTreeBox all = buf[0].box;
  for (int i = 1; i < kTotal; ++i) all = Combine(all, buf[i].box);

  int group[kTotal];
  std::fill(group, group + kTotal, -1);
  int count[2] = {0, 0};
  RTreeBox cover[2];
  float area[2] = {0, 0};
  auto classify = [&](int i, int g) {
    group[i] = g;
    cover[g] = count[g] == 0 ? buf[i].box : Combine(buf[i].box, cover[g]);
    area[g] = Area(cover[g]);
    ++count[g];
  };

  // Seeds: the pair that would waste the most area together.
  int seed0 = 0, seed1 = 1;
  float worst = -Area(all) - 1;
  for (int i = 0; i < kTotal - 1; ++i) {
    for (int j = i + 1; j < kTotal; ++j) {
      const float waste = Area(Combine(buf[i].box, buf[j].box)) - Area(buf[i].box) - Area(buf[j].box);
      if (waste > worst) {
        worst = waste;
        seed0 = i;
        seed1 = j;
      }
    }
  }
  classify(seed0, 0);
  classify(seed1, 1);

  constexpr int kFull = kTotal - kMinBranches;
  while (count[0] + count[1] < kTotal && count[0] < kFull && count[1] < kFull) {
    float biggest = -1;
    int chosen = -1, better = 0;
    for (int i = 0; i < kTotal; ++i) {
      if (group[i] != -1) continue;
      const float growth0 = Area(Combine(buf[i].box, cover[0])) - area[0];
      const float growth1 = Area(Combine(buf[i].box, cover[1])) - area[1];
      float diff = growth1 - growth0;
      int g = 0;
      if (diff < 0) {
        g = 1;
        diff = -diff;
      }
      if (diff > biggest) {
        biggest = diff;
        chosen = i;
        better = g;
      } else if (diff == biggest && count[g] < count[better]) {
        chosen = i;
        better = g;
      }
    }
    classify(chosen, better);
  }
  if (count[0] + count[1] < kTotal) {
    const int g = count[0] >= kFull ? 1 : 0;
    for (int i = 0; i < kTotal; ++i)
      if (group[i] == -1) classify(i, g);
  }

  const int level = node->level;
  *newNode = AllocNode();
  node->count = 0;
  node->level = level;
  (*newNode)->level = level;
  for (int i = 0; i < kTotal; ++i) {
    Node* target = group[i] == 0 ? node : *newNode;
    target->branches[target->count++] = buf[i];
  }
}

bool RTree::InsertRect(const Branch& branch, Node* node, Node** newNode, int level) {
  if (node->level > level) {
    Node* other = nullptr;
    const int i = PickBranch(branch.box, node);
    if (!InsertRect(branch, node->branches[i].child, &other, level)) {
      node->branches[i].box = Combine(branch.box, node->branches[i].box);
      return false;
    }
    node->branches[i].box = NodeCover(node->branches[i].child);
    Branch up;
    up.child = other;
    up.box = NodeCover(other);
    return AddBranch(up, node, newNode);
  }
  return AddBranch(branch, node, newNode);
}

bool RTree::InsertAtLevel(const Branch& branch, int level) {
  Node* newNode = nullptr;
  if (!InsertRect(branch, m_root, &newNode, level)) return false;
  Node* root = AllocNode();
  root->level = m_root->level + 1;
  Branch a, b;
  a.box = NodeCover(m_root);
  a.child = m_root;
  b.box = NodeCover(newNode);
  b.child = newNode;
  root->branches[0] = a;
  root->branches[1] = b;
  root->count = 2;
  m_root = root;
  return true;
}

void RTree::Insert(const RTreeBox& box, CInstance* inst) {
  Branch b;
  b.box = box;
  b.instance = inst;
  InsertAtLevel(b, 0);
}

bool RTree::RemoveRect(const RTreeBox& box, CInstance* inst, Node* node, std::vector<Node*>* reinsert) {
  if (node->level > 0) {
    for (int i = 0; i < node->count; ++i) {
      if (!Overlap(box, node->branches[i].box)) continue;
      Node* child = node->branches[i].child;
      if (RemoveRect(box, inst, child, reinsert)) continue;
      if (child->count >= kMinBranches) {
        node->branches[i].box = NodeCover(child);
      } else {
        reinsert->push_back(child);
        node->branches[i] = node->branches[node->count - 1];
        --node->count;
      }
      return false;
    }
    return true;
  }
  for (int i = 0; i < node->count; ++i) {
    if (node->branches[i].instance == inst) {
      node->branches[i] = node->branches[node->count - 1];
      --node->count;
      return false;
    }
  }
  return true;
}

bool RTree::Remove(const RTreeBox& box, CInstance* inst) {
  std::vector<Node*>& reinsert = m_reinsert;
  reinsert.clear();
  if (RemoveRect(box, inst, m_root, &reinsert)) return true;
  for (Node* n : reinsert) {
    for (int i = 0; i < n->count; ++i) InsertAtLevel(n->branches[i], n->level);
    FreeNode(n);
  }
  if (m_root->count == 1 && m_root->level > 0) {
    Node* child = m_root->branches[0].child;
    FreeNode(m_root);
    m_root = child;
  }
  return false;
}

bool RTree::SearchNode(const Node* node, const RTreeBox& box, int* found, SearchCallback cb, void* ctx) const {
  if (node->level > 0) {
    for (int i = 0; i < node->count; ++i)
      if (Overlap(box, node->branches[i].box) && !SearchNode(node->branches[i].child, box, found, cb, ctx))
        return false;
    return true;
  }
  for (int i = 0; i < node->count; ++i) {
    if (!Overlap(box, node->branches[i].box)) continue;
    ++*found;
    if (cb && !cb(node->branches[i].instance, ctx)) return false;
  }
  return true;
}

int RTree::Search(const float min[2], const float max[2], SearchCallback callback, void* context) const {
  const RTreeBox box{min[0], min[1], max[0], max[1]};
  int found = 0;
  SearchNode(m_root, box, &found, callback, context);
  return found;
}

bool RTree::SearchNodeWith(const Node* node, bool (*hits)(const RTreeBox&, const void*), const void* hitCtx,
                           int* found, SearchCallback cb, void* ctx) const {
  for (int i = 0; i < node->count; ++i) {
    const Branch& b = node->branches[i];
    if (!hits(b.box, hitCtx)) continue;
    if (node->level > 0) {
      if (!SearchNodeWith(b.child, hits, hitCtx, found, cb, ctx)) return false;
    } else {
      ++*found;
      if (cb && !cb(b.instance, ctx)) return false;
    }
  }
  return true;
}

int RTree::SearchWith(bool (*hits)(const RTreeBox&, const void*), const void* hitContext, SearchCallback callback,
                      void* context) const {
  int found = 0;
  SearchNodeWith(m_root, hits, hitContext, &found, callback, context);
  return found;
}
