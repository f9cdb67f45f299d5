// The instance R-tree: node pages, insertion with the quadratic split, removal with
// reinsertion, searches by box and along a line.
#include "Files/Object/RTree.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#define KV_RTREE_AVX2 1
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

// Its argument, out of the compiler's sight (with the check's copy of the guess, below): the
// walk down must go on with the guessed node when the check passes, not with the picked one
// that the compiler knows it then equals.
__attribute__((noipa)) Node* Unguessed(Node* n) { return n; }

// Bit i is set when live branch i targets p. Six compares, no branch: which one matches is
// as good as random, so a walk that stops there would be mispredicted every other time.
unsigned TargetLanes(const Node* n, const void* p) {
  unsigned hits = 0;
  for (int i = 0; i < RTree::kMaxBranches; ++i) hits |= static_cast<unsigned>(n->target[i] == p) << i;
  return hits & LiveLanes(n);
}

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

#if KV_RTREE_AVX2
// The same operations on all eight lanes at once, where the processor has them: the same
// compares, minimums and maximums in the same operand order, so every result is bit for bit
// the one of the four-lane code (no fused multiply-adds: the products round as there).
bool HasAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}
bool s_wide = HasAvx2();

#define KV_AVX2 __attribute__((target("avx2"), always_inline)) inline

KV_AVX2 unsigned OverlapMask8(const Node* n, const RTreeBox& q) {
  const __m256 x = _mm256_or_ps(_mm256_cmp_ps(_mm256_load_ps(n->x1), _mm256_set1_ps(q.x2), _CMP_GT_OQ),
                                _mm256_cmp_ps(_mm256_load_ps(n->x2), _mm256_set1_ps(q.x1), _CMP_LT_OQ));
  const __m256 y = _mm256_or_ps(_mm256_cmp_ps(_mm256_load_ps(n->y1), _mm256_set1_ps(q.y2), _CMP_GT_OQ),
                                _mm256_cmp_ps(_mm256_load_ps(n->y2), _mm256_set1_ps(q.y1), _CMP_LT_OQ));
  return ~static_cast<unsigned>(_mm256_movemask_ps(_mm256_or_ps(x, y))) & LiveLanes(n);
}

// All ones in the lanes below count.
KV_AVX2 __m256 LiveMask8(int count) {
  return _mm256_castsi256_ps(_mm256_cmpgt_epi32(_mm256_set1_epi32(count), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)));
}

// Lanes from count on take lane 0's value.
KV_AVX2 __m256 Live8(__m256 v, __m256 live) { return _mm256_blendv_ps(_mm256_permute_ps(_mm256_permute2f128_ps(v, v, 0), 0), v, live); }

KV_AVX2 __m128 Halves(__m256 v, bool highest) {
  const __m128 lo = _mm256_castps256_ps128(v), hi = _mm256_extractf128_ps(v, 1);
  return highest ? _mm_max_ps(lo, hi) : _mm_min_ps(lo, hi);
}

__attribute__((target("avx2"), noinline)) bool CoverOf8(const Node* node, float* x1, float* y1, float* x2, float* y2) {
  const __m256 live = LiveMask8(node->count);
  const __m256 a = Live8(_mm256_load_ps(node->x1), live), b = Live8(_mm256_load_ps(node->y1), live),
               c = Live8(_mm256_load_ps(node->x2), live), d = Live8(_mm256_load_ps(node->y2), live);
  if (_mm256_movemask_ps(_mm256_or_ps(_mm256_cmp_ps(a, b, _CMP_UNORD_Q), _mm256_cmp_ps(c, d, _CMP_UNORD_Q)))) return false;
  *x1 = Lowest(Halves(a, false));
  *y1 = Lowest(Halves(b, false));
  *x2 = Highest(Halves(c, true));
  *y2 = Highest(Halves(d, true));
  return true;
}

// -1 when an enlargement or area of a live branch is NaN (the caller walks them in order).
__attribute__((target("avx2"), noinline)) int PickBranch8(const RTreeBox& box, const Node* node, float* increases,
                                                          float* areas) {
  const __m256 x1 = _mm256_load_ps(node->x1), y1 = _mm256_load_ps(node->y1);
  const __m256 x2 = _mm256_load_ps(node->x2), y2 = _mm256_load_ps(node->y2);
  const __m256 area = _mm256_mul_ps(_mm256_sub_ps(x2, x1), _mm256_sub_ps(y2, y1));
  const __m256 w = _mm256_sub_ps(_mm256_max_ps(x2, _mm256_set1_ps(box.x2)), _mm256_min_ps(x1, _mm256_set1_ps(box.x1)));
  const __m256 h = _mm256_sub_ps(_mm256_max_ps(y2, _mm256_set1_ps(box.y2)), _mm256_min_ps(y1, _mm256_set1_ps(box.y1)));
  const __m256 increase = _mm256_sub_ps(_mm256_mul_ps(w, h), area);
  const unsigned live = LiveLanes(node);
  if (node->count == 0 || (static_cast<unsigned>(_mm256_movemask_ps(_mm256_cmp_ps(increase, area, _CMP_UNORD_Q))) & live)) {
    _mm256_storeu_ps(increases, increase);
    _mm256_storeu_ps(areas, area);
    return -1;
  }
  const __m256 least = _mm256_set1_ps(Lowest(Halves(Live8(increase, LiveMask8(node->count)), false)));
  const unsigned ties = static_cast<unsigned>(_mm256_movemask_ps(_mm256_cmp_ps(increase, least, _CMP_EQ_OQ))) & live;
  int best = LowestLane(ties);
  if (ties & (ties - 1)) {
    _mm256_storeu_ps(areas, area);
    for (unsigned m = ties & (ties - 1); m; m &= m - 1)
      if (areas[LowestLane(m)] < areas[best]) best = LowestLane(m);
  }
  return best;
}
#undef KV_AVX2
#endif
}  // namespace

void RTree::UseWideKernels(bool on) {
#if KV_RTREE_AVX2
  s_wide = on && HasAvx2();
#endif
}

bool RTree::WideKernels() {
#if KV_RTREE_AVX2
  return s_wide;
#else
  return false;
#endif
}

RTree::RTree(int pageSize) : m_pageSize(pageSize < 1 ? 1 : pageSize), m_usedInPage(m_pageSize) {
  m_root = AllocNode();
  m_root->level = 0;
}

RTree::~RTree() {
  for (Node* page : m_pages) delete[] page;
}

void RTree::Clear() {
  // A stale leaf note may name any node of the kept page: those handed out go back to the
  // state a new page has, so none of them passes for a leaf; the rest never left it.
  Node* first = m_pages.empty() ? nullptr : m_pages.front();
  const int used = m_pages.size() == 1 ? m_usedInPage : m_pageSize;
  for (int i = 0; first && i < used; ++i) first[i] = Node{};
  for (size_t k = 1; k < m_pages.size(); ++k) delete[] m_pages[k];
  // The vectors as a new tree has them (so the memory totals read the same).
  if (m_pages.size() > 1) std::vector<Node*>{first}.swap(m_pages);
  std::vector<Node*>().swap(m_reinsert);
  m_usedInPage = first ? 0 : m_pageSize;
  m_freeList = nullptr;
  m_nanEntries = 0;
  for (Node*& n : m_lastPath) n = nullptr;
  m_lastPathSet = false;
  m_root = AllocNode();
  m_root->level = 0;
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
#if defined(__SSE2__)
// False when a live edge is NaN.
bool CoverOf4(const Node* node, float* x1, float* y1, float* x2, float* y2) {
  const int n = node->count;
  const __m128 x1a = Live(node->x1, 0, n), x1b = Live(node->x1, 4, n), y1a = Live(node->y1, 0, n),
               y1b = Live(node->y1, 4, n), x2a = Live(node->x2, 0, n), x2b = Live(node->x2, 4, n),
               y2a = Live(node->y2, 0, n), y2b = Live(node->y2, 4, n);
  const __m128 nan = _mm_or_ps(_mm_or_ps(_mm_cmpunord_ps(x1a, x1b), _mm_cmpunord_ps(y1a, y1b)),
                               _mm_or_ps(_mm_cmpunord_ps(x2a, x2b), _mm_cmpunord_ps(y2a, y2b)));
  if (_mm_movemask_ps(nan)) return false;
  *x1 = Lowest(_mm_min_ps(x1a, x1b));
  *y1 = Lowest(_mm_min_ps(y1a, y1b));
  *x2 = Highest(_mm_max_ps(x2a, x2b));
  *y2 = Highest(_mm_max_ps(y2a, y2b));
  return true;
}
#endif

[[gnu::always_inline]] inline void CoverOf(const Node* node, float* x1, float* y1, float* x2, float* y2) {
  const int n = node->count;
#if KV_RTREE_AVX2
  if (n > 0 && (s_wide ? CoverOf8 : CoverOf4)(node, x1, y1, x2, y2)) return;
#elif defined(__SSE2__)
  if (n > 0 && CoverOf4(node, x1, y1, x2, y2)) return;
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

namespace {
#if defined(__SSE2__)
// The branch of least enlargement, then of least area, the first of equals; -1 when an
// enlargement or area of a live branch is NaN (the caller walks the lanes in order then).
int PickBranch4(const RTreeBox& box, const Node* node, float* increases, float* areas) {
  // Lane for lane the scalar sums: min(cur, box) keeps cur only when it is smaller, as
  // std::min(box, cur) does, so the enlargements are bit for bit those of Area(Combine).
  const __m128 bx1 = _mm_set1_ps(box.x1), by1 = _mm_set1_ps(box.y1), bx2 = _mm_set1_ps(box.x2),
               by2 = _mm_set1_ps(box.y2);
  unsigned nan = 0;
  for (int o = 0; o < RTree::kLanes; o += 4) {
    const __m128 x1 = _mm_load_ps(node->x1 + o), y1 = _mm_load_ps(node->y1 + o);
    const __m128 x2 = _mm_load_ps(node->x2 + o), y2 = _mm_load_ps(node->y2 + o);
    const __m128 area = _mm_mul_ps(_mm_sub_ps(x2, x1), _mm_sub_ps(y2, y1));
    const __m128 w = _mm_sub_ps(_mm_max_ps(x2, bx2), _mm_min_ps(x1, bx1));
    const __m128 h = _mm_sub_ps(_mm_max_ps(y2, by2), _mm_min_ps(y1, by1));
    const __m128 increase = _mm_sub_ps(_mm_mul_ps(w, h), area);
    _mm_storeu_ps(areas + o, area);
    _mm_storeu_ps(increases + o, increase);
    nan |= static_cast<unsigned>(_mm_movemask_ps(_mm_cmpunord_ps(increase, area))) << o;
  }
  const unsigned live = LiveLanes(node);
  if (node->count == 0 || (nan & live)) return -1;
  // A total order: the walk below keeps the first branch of least enlargement, then of least
  // area among those.
  const __m128 least =
      _mm_set1_ps(Lowest(_mm_min_ps(Live(increases, 0, node->count), Live(increases, 4, node->count))));
  const unsigned ties = (static_cast<unsigned>(_mm_movemask_ps(_mm_cmpeq_ps(_mm_loadu_ps(increases), least))) |
                         static_cast<unsigned>(_mm_movemask_ps(_mm_cmpeq_ps(_mm_loadu_ps(increases + 4), least)))
                             << 4) &
                        live;
  int best = LowestLane(ties);
  for (unsigned m = ties & (ties - 1); m; m &= m - 1)
    if (areas[LowestLane(m)] < areas[best]) best = LowestLane(m);
  return best;
}
#endif
}  // namespace

int RTree::PickBranch(const RTreeBox& box, const Node* node) const {
  alignas(32) float increases[kLanes], areas[kLanes];
#if KV_RTREE_AVX2
  const int picked = (s_wide ? PickBranch8 : PickBranch4)(box, node, increases, areas);
  if (picked >= 0) return picked;
#elif defined(__SSE2__)
  const int picked = PickBranch4(box, node, increases, areas);
  if (picked >= 0) return picked;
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

bool RTree::InsertRect(const Branch& branch, Node* node, Node** newNode, int level, bool followLastPath) {
  // Down the picked branches to the level, noting the path; then back up it: a node whose
  // child split takes the child's new cover and the split's other half (splitting in turn
  // perhaps), and once nothing split, each branch above just widens over the new box.
  Node* path[kMaxDepth];
  int picked[kMaxDepth];
  int depth = 0;
  if (followLastPath) {
    // The loads of the next level hang on a branch that is mostly predicted right, not on the
    // pick's long chain, so the levels' picks overlap.
    for (; node->level > level; ++depth) {
      const int i = PickBranch(branch.box, node);
      path[depth] = node;
      picked[depth] = i;
      Node* next = m_lastPath[node->level - 1];
      Node* check = next;
      asm("" : "+r"(check));   // equal to next, which the compiler may not know
      if (check != node->Child(i)) [[unlikely]]
        next = Unguessed(node->Child(i));
      node = next;
    }
  }
  for (; node->level > level; ++depth) {
    const int i = PickBranch(branch.box, node);
    path[depth] = node;
    picked[depth] = i;
    node = node->Child(i);
  }
  Node* other = nullptr;
  bool split = AddBranch(branch, node, &other);
  while (split && depth > 0) {
    --depth;
    Node* parent = path[depth];
    SetCover(parent, picked[depth], node);
    Node* half = nullptr;
    split = AddBranch(Branch{NodeCover(other), other}, parent, &half);
    node = parent;
    other = half;
  }
  while (depth > 0) {
    --depth;
    path[depth]->SetBox(picked[depth], Combine(branch.box, path[depth]->Box(picked[depth])));
  }
  *newNode = other;
  return split;
}

bool RTree::InsertAtLevel(const Branch& branch, int level) {
  Node* newNode = nullptr;
  if (!InsertRect(branch, m_root, &newNode, level)) return false;
  GrowRoot(newNode);
  return true;
}

void RTree::GrowRoot(Node* newNode) {
  Node* root = AllocNode();
  root->level = m_root->level + 1;
  root->Set(0, Branch{NodeCover(m_root), m_root});
  root->Set(1, Branch{NodeCover(newNode), newNode});
  root->count = 2;
  m_root->parent = newNode->parent = root;
  m_root = root;
}

void RTree::Insert(const RTreeBox& box, CInstance* inst) {
  if (HasNaN(box)) ++m_nanEntries;
  const bool follow = m_lastPathSet;
  m_lastPathSet = false;
  Node* newNode = nullptr;
  const Branch branch{box, inst};
  if (InsertRect(branch, m_root, &newNode, 0, follow)) GrowRoot(newNode);
}

namespace {
// One branch for the caller instead of one per edge (each is data).
bool StrictlyInside(const RTreeBox& r, const Node* n, int i) {
  return (r.x1 > n->x1[i]) & (r.y1 > n->y1[i]) & (r.x2 < n->x2[i]) & (r.y2 < n->y2[i]);
}
}  // namespace

[[gnu::always_inline]] inline void RTree::TakeFromLeaf(Node* leaf, int i, Gone* gone) {
  gone->box = leaf->Box(i);
  gone->coverStands = false;
  if (HasNaN(gone->box)) --m_nanEntries;
  leaf->Set(i, leaf->Get(leaf->count - 1));
  --leaf->count;
}

[[gnu::always_inline]] inline void RTree::CondenseAt(Node* node, int i, std::vector<Node*>* reinsert, Gone* gone) {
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
  // Every page is looked at (they are few), so which one holds the note decides no branch.
  const uintptr_t pageBytes = sizeof(Node) * static_cast<size_t>(m_pageSize);
  bool inPage = false;
  for (const Node* page : m_pages) {
    const uintptr_t offset = at - reinterpret_cast<uintptr_t>(page);
    inPage |= (offset < pageBytes) & (offset % sizeof(Node) == 0);
  }
  if (!inPage) return nullptr;
  Node* leaf = reinterpret_cast<Node*>(at);
  if (leaf->level != 0) return nullptr;
  const unsigned lanes = TargetLanes(leaf, inst);
  if (!lanes) return nullptr;
  *slot = LowestLane(lanes);
  return leaf;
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
    for (Node* n = leaf; n; n = n->parent) m_lastPath[n->level] = n;
    m_lastPathSet = true;
    TakeFromLeaf(leaf, slot, &gone);
    for (Node* child = leaf; Node* node = child->parent; child = node) {
      if (gone.coverStands) break;
      const unsigned lanes = TargetLanes(node, child);
      CondenseAt(node, lanes ? LowestLane(lanes) : node->count - 1, &reinsert, &gone);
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
