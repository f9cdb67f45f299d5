// The instance R-tree: node pages, insertion with the quadratic split, removal with
// reinsertion, searches by box and along a line.
#include "Files/Object/RTree.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {
using Node = RTree::Node;

float Area(const RTreeBox& b) { return (b.x2 - b.x1) * (b.y2 - b.y1); }

RTreeBox Combine(const RTreeBox& a, const RTreeBox& b) {
  return RTreeBox{std::min(a.x1, b.x1), std::min(a.y1, b.y1), std::max(a.x2, b.x2), std::max(a.y2, b.y2)};
}

bool HasNaN(const RTreeBox& b) { return b.x1 != b.x1 || b.y1 != b.y1 || b.x2 != b.x2 || b.y2 != b.y2; }

unsigned LiveLanes(const Node* n) { return (1u << n->count) - 1; }

// Bit i is set when branch i's box overlaps q, touching edges included: the same four compares
// as RTree::Overlap, so a NaN edge counts as overlapping here too.
[[gnu::always_inline]] inline unsigned OverlapMask(const Node* n, const RTreeBox& q) {
#if defined(__SSE2__)
  const __m128 qx1 = _mm_set1_ps(q.x1), qy1 = _mm_set1_ps(q.y1), qx2 = _mm_set1_ps(q.x2), qy2 = _mm_set1_ps(q.y2);
  auto misses = [&](int o) {
    const __m128 x = _mm_or_ps(_mm_cmpgt_ps(_mm_load_ps(n->x1 + o), qx2), _mm_cmplt_ps(_mm_load_ps(n->x2 + o), qx1));
    const __m128 y = _mm_or_ps(_mm_cmpgt_ps(_mm_load_ps(n->y1 + o), qy2), _mm_cmplt_ps(_mm_load_ps(n->y2 + o), qy1));
    return static_cast<unsigned>(_mm_movemask_ps(_mm_or_ps(x, y)));
  };
  return ~(misses(0) | misses(4) << 4) & LiveLanes(n);
#else
  unsigned hits = 0;
  for (int i = 0; i < n->count; ++i)
    if (RTree::Overlap(q, n->Box(i))) hits |= 1u << i;
  return hits;
#endif
}

int LowestLane(unsigned mask) { return __builtin_ctz(mask); }

#if defined(__SSE2__)
// All ones in the lanes o..o+3 below count.
__m128 LiveMask(int o, int count) {
  const __m128i lane = _mm_setr_epi32(o, o + 1, o + 2, o + 3);
  return _mm_castsi128_ps(_mm_cmplt_epi32(lane, _mm_set1_epi32(count)));
}

__m128 Select(__m128 mask, __m128 a, __m128 b) { return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b)); }

// Lanes from count on take lane 0's value, which leaves a minimum or maximum unchanged.
__m128 Live(const float* lanes, int o, int count) {
  return Select(LiveMask(o, count), _mm_load_ps(lanes + o), _mm_set1_ps(lanes[0]));
}

float Lowest(__m128 v) {
  v = _mm_min_ps(v, _mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 0, 3, 2)));
  return _mm_cvtss_f32(_mm_min_ps(v, _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 3, 0, 1))));
}

float Highest(__m128 v) {
  v = _mm_max_ps(v, _mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 0, 3, 2)));
  return _mm_cvtss_f32(_mm_max_ps(v, _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 3, 0, 1))));
}
#endif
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
    m_freeList = n->Child(0);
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
  node->count = 0;   // a stale leaf note that names it finds nothing there
  node->level = -1;
  node->target[0] = m_freeList;
  m_freeList = node;
}

namespace {
// The cover of a node's branches into *x1..*y2. Without NaN edges the order of a minimum does
// not matter (a zero's sign never decides a comparison); a NaN edge takes the walk in branch
// order, which keeps it only as the first branch.
[[gnu::always_inline]] inline void CoverOf(const Node* node, float* x1, float* y1, float* x2, float* y2) {
  const int n = node->count;
#if defined(__SSE2__)
  const __m128 x1a = Live(node->x1, 0, n), x1b = Live(node->x1, 4, n), y1a = Live(node->y1, 0, n),
               y1b = Live(node->y1, 4, n), x2a = Live(node->x2, 0, n), x2b = Live(node->x2, 4, n),
               y2a = Live(node->y2, 0, n), y2b = Live(node->y2, 4, n);
  const __m128 nan = _mm_or_ps(_mm_or_ps(_mm_cmpunord_ps(x1a, x1b), _mm_cmpunord_ps(y1a, y1b)),
                               _mm_or_ps(_mm_cmpunord_ps(x2a, x2b), _mm_cmpunord_ps(y2a, y2b)));
  if (n > 0 && !_mm_movemask_ps(nan)) {
    *x1 = Lowest(_mm_min_ps(x1a, x1b));
    *y1 = Lowest(_mm_min_ps(y1a, y1b));
    *x2 = Highest(_mm_max_ps(x2a, x2b));
    *y2 = Highest(_mm_max_ps(y2a, y2b));
    return;
  }
#endif
  RTreeBox cover = node->Box(0);
  for (int i = 1; i < n; ++i) cover = Combine(cover, node->Box(i));
  *x1 = cover.x1;
  *y1 = cover.y1;
  *x2 = cover.x2;
  *y2 = cover.y2;
}

// Branch i of parent takes the cover of child.
void SetCover(Node* parent, int i, const Node* child) {
  CoverOf(child, &parent->x1[i], &parent->y1[i], &parent->x2[i], &parent->y2[i]);
}
}  // namespace

RTreeBox RTree::NodeCover(const Node* node) const {
  RTreeBox b;
  CoverOf(node, &b.x1, &b.y1, &b.x2, &b.y2);
  return b;
}

int RTree::PickBranch(const RTreeBox& box, const Node* node) const {
  alignas(16) float increases[kLanes], areas[kLanes];
#if defined(__SSE2__)
  // Lane for lane the scalar sums: min(cur, box) keeps cur only when it is smaller, as
  // std::min(box, cur) does, so the enlargements are bit for bit those of Area(Combine).
  const __m128 bx1 = _mm_set1_ps(box.x1), by1 = _mm_set1_ps(box.y1), bx2 = _mm_set1_ps(box.x2),
               by2 = _mm_set1_ps(box.y2);
  unsigned nan = 0;
  for (int o = 0; o < kLanes; o += 4) {
    const __m128 x1 = _mm_load_ps(node->x1 + o), y1 = _mm_load_ps(node->y1 + o);
    const __m128 x2 = _mm_load_ps(node->x2 + o), y2 = _mm_load_ps(node->y2 + o);
    const __m128 area = _mm_mul_ps(_mm_sub_ps(x2, x1), _mm_sub_ps(y2, y1));
    const __m128 w = _mm_sub_ps(_mm_max_ps(x2, bx2), _mm_min_ps(x1, bx1));
    const __m128 h = _mm_sub_ps(_mm_max_ps(y2, by2), _mm_min_ps(y1, by1));
    const __m128 increase = _mm_sub_ps(_mm_mul_ps(w, h), area);
    _mm_store_ps(areas + o, area);
    _mm_store_ps(increases + o, increase);
    nan |= static_cast<unsigned>(_mm_movemask_ps(_mm_cmpunord_ps(increase, area))) << o;
  }
  const unsigned live = LiveLanes(node);
  if (node->count > 0 && !(nan & live)) {
    // A total order: the walk below keeps the first branch of least enlargement, then of least
    // area among those.
    const __m128 least = _mm_set1_ps(
        Lowest(_mm_min_ps(Live(increases, 0, node->count), Live(increases, 4, node->count))));
    const unsigned ties = (static_cast<unsigned>(_mm_movemask_ps(_mm_cmpeq_ps(_mm_load_ps(increases), least))) |
                           static_cast<unsigned>(_mm_movemask_ps(_mm_cmpeq_ps(_mm_load_ps(increases + 4), least)))
                               << 4) &
                          live;
    int best = LowestLane(ties);
    for (unsigned m = ties & (ties - 1); m; m &= m - 1)
      if (areas[LowestLane(m)] < areas[best]) best = LowestLane(m);
    return best;
  }
#else
  for (int i = 0; i < node->count; ++i) {
    areas[i] = Area(node->Box(i));
    increases[i] = Area(Combine(box, node->Box(i))) - areas[i];
  }
#endif
  int best = 0;
  for (int i = 1; i < node->count; ++i) {
    const float increase = increases[i], area = areas[i];
    if (increase < increases[best] || (increase == increases[best] && area < areas[best])) best = i;
  }
  return best;
}

bool RTree::AddBranch(const Branch& branch, Node* node, Node** newNode) {
  if (node->count < kMaxBranches) {
    node->Set(node->count++, branch);
    if (node->level > 0) static_cast<Node*>(branch.target)->parent = node;
    else if (m_leafNote) *m_leafNote(static_cast<CInstance*>(branch.target)) = node;
    return false;
  }
  SplitNode(node, branch, newNode);
  return true;
}

void RTree::SplitNode(Node* node, const Branch& extra, Node** newNode) {
  constexpr int kTotal = kMaxBranches + 1;
  Branch buf[kTotal];
  for (int i = 0; i < kMaxBranches; ++i) buf[i] = node->Get(i);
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
    if (chosen < 0) {   // only NaN growths were left, which compare with nothing
      for (chosen = 0; group[chosen] != -1; ++chosen) {
      }
      better = count[1] < count[0] ? 1 : 0;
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
    target->Set(target->count++, buf[i]);
    if (level > 0) static_cast<Node*>(buf[i].target)->parent = target;
    else if (m_leafNote && (target != node || i == kMaxBranches))
      *m_leafNote(static_cast<CInstance*>(buf[i].target)) = target;
  }
}

bool RTree::InsertRect(const Branch& branch, Node* node, Node** newNode, int level) {
  if (node->level > level) {
    Node* other = nullptr;
    const int i = PickBranch(branch.box, node);
    if (!InsertRect(branch, node->Child(i), &other, level)) {
      node->SetBox(i, Combine(branch.box, node->Box(i)));
      return false;
    }
    SetCover(node, i, node->Child(i));
    return AddBranch(Branch{NodeCover(other), other}, node, newNode);
  }
  return AddBranch(branch, node, newNode);
}

bool RTree::InsertAtLevel(const Branch& branch, int level) {
  Node* newNode = nullptr;
  if (!InsertRect(branch, m_root, &newNode, level)) return false;
  Node* root = AllocNode();
  root->level = m_root->level + 1;
  root->Set(0, Branch{NodeCover(m_root), m_root});
  root->Set(1, Branch{NodeCover(newNode), newNode});
  root->count = 2;
  m_root->parent = newNode->parent = root;
  m_root = root;
  return true;
}

void RTree::Insert(const RTreeBox& box, CInstance* inst) {
  if (HasNaN(box)) ++m_nanEntries;
  InsertAtLevel(Branch{box, inst}, 0);
}

namespace {
bool StrictlyInside(const RTreeBox& r, const Node* n, int i) {
  return r.x1 > n->x1[i] && r.y1 > n->y1[i] && r.x2 < n->x2[i] && r.y2 < n->y2[i];
}
}  // namespace

void RTree::TakeFromLeaf(Node* leaf, int i, Gone* gone) {
  gone->box = leaf->Box(i);
  gone->coverStands = false;
  if (HasNaN(gone->box)) --m_nanEntries;
  leaf->Set(i, leaf->Get(leaf->count - 1));
  --leaf->count;
}

void RTree::CondenseAt(Node* node, int i, std::vector<Node*>* reinsert, Gone* gone) {
  Node* child = node->Child(i);
  if (child->count < kMinBranches) {
    reinsert->push_back(child);
    gone->box = node->Box(i);
    gone->coverStands = false;
    node->Set(i, node->Get(node->count - 1));
    --node->count;
  } else if (!gone->coverStands) {
    // Without NaN edges every branch box is the exact cover of its child, so when what
    // left the child lay strictly inside that box, the other branches still reach each
    // edge and no cover above changes.
    if (m_nanEntries == 0 && StrictlyInside(gone->box, node, i)) {
      gone->coverStands = true;
    } else {
      gone->box = node->Box(i);
      SetCover(node, i, child);
    }
  }
}

bool RTree::RemoveRect(const RTreeBox& box, CInstance* inst, Node* node, std::vector<Node*>* reinsert, Gone* gone) {
  if (node->level > 0) {
    // Subtrees that do not hold the entry come back unchanged, so the overlaps can be taken
    // for the whole node at once.
    for (unsigned m = OverlapMask(node, box); m; m &= m - 1) {
      const int i = LowestLane(m);
      if (RemoveRect(box, inst, node->Child(i), reinsert, gone)) continue;
      CondenseAt(node, i, reinsert, gone);
      return false;
    }
    return true;
  }
  for (int i = 0; i < node->count; ++i) {
    if (node->target[i] == inst) {
      TakeFromLeaf(node, i, gone);
      return false;
    }
  }
  return true;
}

RTree::Node* RTree::NotedLeaf(CInstance* inst, int* slot) const {
  if (!m_leafNote) return nullptr;
  const auto at = reinterpret_cast<uintptr_t>(*m_leafNote(inst));
  for (const Node* page : m_pages) {
    const auto first = reinterpret_cast<uintptr_t>(page);
    if (at < first || at >= first + sizeof(Node) * static_cast<size_t>(m_pageSize)) continue;
    if ((at - first) % sizeof(Node) != 0) return nullptr;
    Node* leaf = reinterpret_cast<Node*>(at);
    if (leaf->level != 0) return nullptr;
    for (int i = 0; i < leaf->count; ++i) {
      if (leaf->target[i] == inst) {
        *slot = i;
        return leaf;
      }
    }
    return nullptr;
  }
  return nullptr;
}

bool RTree::Remove(const RTreeBox& box, CInstance* inst) {
  std::vector<Node*>& reinsert = m_reinsert;
  reinsert.clear();
  Gone gone;
  int slot = 0;
  if (Node* leaf = NotedLeaf(inst, &slot)) {
    // An entry stands in one leaf only, so the walk down would have found this path: condense
    // along it from the leaf up, as the walk does on its way back.
    // Once a cover stands, every node above keeps its count (only nodes below lost anything)
    // and its boxes, so the walk can stop there.
    TakeFromLeaf(leaf, slot, &gone);
    for (Node* child = leaf; Node* node = child->parent; child = node) {
      if (gone.coverStands) break;
      int i = 0;
      while (i < node->count - 1 && node->target[i] != child) ++i;
      CondenseAt(node, i, &reinsert, &gone);
    }
  } else if (RemoveRect(box, inst, m_root, &reinsert, &gone)) {
    return true;
  }
  for (Node* n : reinsert) {
    for (int i = 0; i < n->count; ++i) InsertAtLevel(n->Get(i), n->level);
    FreeNode(n);
  }
  if (m_root->count == 1 && m_root->level > 0) {
    Node* child = m_root->Child(0);
    FreeNode(m_root);
    m_root = child;
    m_root->parent = nullptr;
  }
  return false;
}

int RTree::Search(const float min[2], const float max[2], SearchCallback callback, void* context) const {
  const RTreeBox box{min[0], min[1], max[0], max[1]};
  // Depth first in branch order, with the overlaps of each node on the path still to visit
  // kept beside it; one frame a level.
  struct Frame {
    const Node* node;
    unsigned left;
  } path[kMaxDepth];
  int depth = 0, found = 0;
  const Node* node = m_root;
  unsigned left = OverlapMask(node, box);
  for (;;) {
    if (node->level == 0) {
      for (; left; left &= left - 1) {
        ++found;
        if (callback && !callback(node->Instance(LowestLane(left)), context)) return found;
      }
    } else if (left) {
      const int i = LowestLane(left);
      path[depth++] = Frame{node, left & (left - 1)};
      node = node->Child(i);
      left = OverlapMask(node, box);
      continue;
    }
    do {
      if (depth == 0) return found;
      --depth;
      node = path[depth].node;
      left = path[depth].left;
    } while (!left);
  }
}

bool RTree::SearchNodeWith(const Node* node, bool (*hits)(const RTreeBox&, const void*), const void* hitCtx,
                           int* found, SearchCallback cb, void* ctx) const {
  for (int i = 0; i < node->count; ++i) {
    if (!hits(node->Box(i), hitCtx)) continue;
    if (node->level > 0) {
      if (!SearchNodeWith(node->Child(i), hits, hitCtx, found, cb, ctx)) return false;
    } else {
      ++*found;
      if (cb && !cb(node->Instance(i), ctx)) return false;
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
