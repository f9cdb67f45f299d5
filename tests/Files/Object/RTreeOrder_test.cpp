// The instance R-tree against a plain model of its algorithm (one box after another, no vector
// layout): after every operation of long random runs both trees must hold the same nodes, boxes
// and entries in the same order, and report search hits in the same order, since a
// single-result query answers with the first hit. Boxes on a coarse grid make ties of
// enlargement, area and waste common; some are empty, repeated, negative or NaN.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "Files/Object/RTree.h"

namespace {
CInstance* Fake(uintptr_t n) { return reinterpret_cast<CInstance*>(n * 16); }

// Leaf notes of the fake entries, by number (the room keeps them in the instances).
std::vector<void*> s_notes;
void** NoteOf(CInstance* inst) {
  const size_t n = reinterpret_cast<uintptr_t>(inst) / 16;
  if (n >= s_notes.size()) s_notes.resize(n + 1, nullptr);
  return &s_notes[n];
}

float Area(const RTreeBox& b) { return (b.x2 - b.x1) * (b.y2 - b.y1); }
RTreeBox Combine(const RTreeBox& a, const RTreeBox& b) {
  return RTreeBox{std::min(a.x1, b.x1), std::min(a.y1, b.y1), std::max(a.x2, b.x2), std::max(a.y2, b.y2)};
}

// Guttman's tree as the algorithm reads: branches kept as (box, child or entry) pairs.
class ModelTree {
 public:
  struct Node {
    int level = 0;
    std::vector<RTreeBox> box;
    std::vector<void*> target;
    Node* Child(size_t i) const { return static_cast<Node*>(target[i]); }
  };

  ModelTree() { root_ = Make(0); }
  const Node* Root() const { return root_; }

  void Insert(const RTreeBox& b, CInstance* inst) { InsertAt(b, inst, 0); }

  // anywhere: the entry is looked for under every branch, not only those the box overlaps.
  bool Remove(const RTreeBox& b, CInstance* inst, bool anywhere = false) {
    std::vector<Node*> orphans;
    if (!RemoveFrom(b, inst, root_, &orphans, anywhere)) return true;
    for (Node* n : orphans)
      for (size_t i = 0; i < n->box.size(); ++i) InsertAt(n->box[i], n->target[i], n->level);
    if (root_->level > 0 && root_->box.size() == 1) root_ = root_->Child(0);
    return false;
  }

  void Search(const RTreeBox& q, const Node* n, std::vector<CInstance*>* out) const {
    for (size_t i = 0; i < n->box.size(); ++i) {
      if (!RTree::Overlap(q, n->box[i])) continue;
      if (n->level > 0) Search(q, n->Child(i), out);
      else out->push_back(static_cast<CInstance*>(n->target[i]));
    }
  }

  static RTreeBox Cover(const Node* n) {
    RTreeBox c = n->box[0];
    for (size_t i = 1; i < n->box.size(); ++i) c = Combine(c, n->box[i]);
    return c;
  }

 private:
  Node* Make(int level) {
    nodes_.push_back(std::make_unique<Node>());
    nodes_.back()->level = level;
    return nodes_.back().get();
  }

  // Least enlargement, then least area, then the first.
  static size_t Pick(const RTreeBox& b, const Node* n) {
    size_t best = 0;
    for (size_t i = 1; i < n->box.size(); ++i) {
      const float grow = Area(Combine(b, n->box[i])) - Area(n->box[i]);
      const float bestGrow = Area(Combine(b, n->box[best])) - Area(n->box[best]);
      if (grow < bestGrow || (grow == bestGrow && Area(n->box[i]) < Area(n->box[best]))) best = i;
    }
    return best;
  }

  // Adds a branch; on overflow the quadratic split gives the new sibling, else null.
  Node* Add(Node* n, const RTreeBox& b, void* target) {
    n->box.push_back(b);
    n->target.push_back(target);
    if (n->box.size() <= static_cast<size_t>(RTree::kMaxBranches)) return nullptr;
    const std::vector<RTreeBox> box = n->box;
    const std::vector<void*> tgt = n->target;
    const int total = static_cast<int>(box.size()), full = total - RTree::kMinBranches;
    RTreeBox all = box[0];
    for (int i = 1; i < total; ++i) all = Combine(all, box[i]);
    int s0 = 0, s1 = 1;
    float worst = -Area(all) - 1;
    for (int i = 0; i < total; ++i)
      for (int j = i + 1; j < total; ++j) {
        const float waste = Area(Combine(box[i], box[j])) - Area(box[i]) - Area(box[j]);
        if (waste > worst) worst = waste, s0 = i, s1 = j;
      }
    std::vector<int> group(static_cast<size_t>(total), -1);
    int count[2] = {0, 0};
    RTreeBox cover[2];
    auto join = [&](int i, int g) {
      group[static_cast<size_t>(i)] = g;
      cover[g] = count[g]++ == 0 ? box[static_cast<size_t>(i)] : Combine(box[static_cast<size_t>(i)], cover[g]);
    };
    join(s0, 0);
    join(s1, 1);
    while (count[0] + count[1] < total && count[0] < full && count[1] < full) {
      float biggest = -1;
      int chosen = -1, to = 0;
      for (int i = 0; i < total; ++i) {
        if (group[static_cast<size_t>(i)] != -1) continue;
        const RTreeBox& bi = box[static_cast<size_t>(i)];
        const float d = (Area(Combine(bi, cover[1])) - Area(cover[1])) - (Area(Combine(bi, cover[0])) - Area(cover[0]));
        const int g = d < 0 ? 1 : 0;
        const float diff = d < 0 ? -d : d;
        if (diff > biggest || (diff == biggest && count[g] < count[to])) biggest = diff, chosen = i, to = g;
      }
      if (chosen < 0) {   // NaN growths only: the first left joins the smaller group
        chosen = static_cast<int>(std::find(group.begin(), group.end(), -1) - group.begin());
        to = count[1] < count[0] ? 1 : 0;
      }
      join(chosen, to);
    }
    for (int i = 0; i < total; ++i)
      if (group[static_cast<size_t>(i)] == -1) join(i, count[0] >= full ? 1 : 0);
    Node* sibling = Make(n->level);
    n->box.clear();
    n->target.clear();
    for (int i = 0; i < total; ++i) {
      Node* to = group[static_cast<size_t>(i)] == 0 ? n : sibling;
      to->box.push_back(box[static_cast<size_t>(i)]);
      to->target.push_back(tgt[static_cast<size_t>(i)]);
    }
    return sibling;
  }

  Node* InsertInto(Node* n, const RTreeBox& b, void* target, int level) {
    if (n->level == level) return Add(n, b, target);
    const size_t i = Pick(b, n);
    Node* split = InsertInto(n->Child(i), b, target, level);
    if (!split) {
      n->box[i] = Combine(b, n->box[i]);
      return nullptr;
    }
    n->box[i] = Cover(n->Child(i));
    return Add(n, Cover(split), split);
  }

  void InsertAt(const RTreeBox& b, void* target, int level) {
    Node* split = InsertInto(root_, b, target, level);
    if (!split) return;
    Node* up = Make(root_->level + 1);
    Add(up, Cover(root_), root_);
    Add(up, Cover(split), split);
    root_ = up;
  }

  // True when the entry was found and taken out.
  bool RemoveFrom(const RTreeBox& b, CInstance* inst, Node* n, std::vector<Node*>* orphans, bool anywhere) {
    for (size_t i = 0; i < n->box.size(); ++i) {
      if (n->level == 0) {
        if (n->target[i] != inst) continue;
      } else if ((!anywhere && !RTree::Overlap(b, n->box[i])) ||
                 !RemoveFrom(b, inst, n->Child(i), orphans, anywhere)) {
        continue;
      }
      if (n->level == 0 || n->Child(i)->box.size() < static_cast<size_t>(RTree::kMinBranches)) {
        if (n->level > 0) orphans->push_back(n->Child(i));
        n->box[i] = n->box.back();
        n->target[i] = n->target.back();
        n->box.pop_back();
        n->target.pop_back();
      } else {
        n->box[i] = Cover(n->Child(i));
      }
      return true;
    }
    return false;
  }

  std::vector<std::unique_ptr<Node>> nodes_;
  Node* root_;
};

bool SameEdge(float a, float b) { return a == b || (std::isnan(a) && std::isnan(b)); }
bool SameBox(const RTreeBox& a, const RTreeBox& b) {
  return SameEdge(a.x1, b.x1) && SameEdge(a.y1, b.y1) && SameEdge(a.x2, b.x2) && SameEdge(a.y2, b.y2);
}

// Both trees node for node: level, branch count, each branch box, each leaf entry; each child
// names its node as parent and, with notes, each entry names its leaf.
bool SameTree(const RTree::Node* t, const ModelTree::Node* m, bool notes) {
  if (t->level != m->level || t->count != static_cast<int>(m->box.size())) return false;
  for (int i = 0; i < t->count; ++i) {
    const size_t k = static_cast<size_t>(i);
    if (!SameBox(t->Box(i), m->box[k])) return false;
    if (t->level == 0) {
      if (t->Instance(i) != m->target[k] || (notes && *NoteOf(t->Instance(i)) != t)) return false;
    } else if (t->Child(i)->parent != t || !SameTree(t->Child(i), m->Child(k), notes)) {
      return false;
    }
  }
  return true;
}

bool Collect(CInstance* inst, void* ctx) {
  static_cast<std::vector<CInstance*>*>(ctx)->push_back(inst);
  return true;
}

struct RunShape {
  int steps;
  float grid;         // edges are multiples of it: ties everywhere
  int nanPerMille;    // boxes with a NaN edge
  bool notes;         // the tree notes leaves, so removals start from them
};
}  // namespace

// Both kernel widths (on a processor without the wide ones, the narrow run twice).
TEST(RTreeOrderTest, EveryOperationLeavesTheTreeOfThePlainAlgorithm) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const bool wideAtStart = RTree::WideKernels();
  for (const bool wide : {true, false})
  for (const RunShape shape : {RunShape{12000, 8, 0, false}, RunShape{12000, 1, 0, false}, RunShape{6000, 4, 3, false},
                               RunShape{12000, 8, 0, true}, RunShape{6000, 4, 3, true}}) {
    RTree::UseWideKernels(wide);
    SCOPED_TRACE(testing::Message() << "grid " << shape.grid << " notes " << shape.notes << " wide " << wide);
    s_notes.clear();
    std::mt19937 rng(static_cast<uint32_t>(shape.grid * 1000 + static_cast<float>(shape.nanPerMille)));
    std::uniform_int_distribution<int> cell(-40, 40), extent(0, 5), op(0, 99), mille(0, 999);
    auto randomBox = [&] {
      const float x = static_cast<float>(cell(rng)) * shape.grid, y = static_cast<float>(cell(rng)) * shape.grid;
      RTreeBox b{x, y, x + static_cast<float>(extent(rng)) * shape.grid, y + static_cast<float>(extent(rng)) * shape.grid};
      if (b.x1 == 0 && op(rng) < 50) b.x1 = -0.0f;
      if (mille(rng) < shape.nanPerMille) (op(rng) < 50 ? b.x1 : b.y2) = nan;
      return b;
    };
    RTree tree;
    if (shape.notes) tree.SetLeafNote(NoteOf);
    ModelTree model;
    std::vector<std::pair<uintptr_t, RTreeBox>> live;
    uintptr_t next = 1;
    int divergedAt = -1;
    for (int step = 0; step < shape.steps && divergedAt < 0; ++step) {
      const int o = op(rng);
      auto pick = [&] { return std::uniform_int_distribution<size_t>(0, live.size() - 1)(rng); };
      if (o < 35 || live.size() < 20) {
        const RTreeBox b = randomBox();
        tree.Insert(b, Fake(next));
        model.Insert(b, Fake(next));
        live.emplace_back(next++, b);
      } else if (o < 70) {   // a move, removed under a stale box half the time (the room's fallback)
        auto& [id, box] = live[pick()];
        const RTreeBox under = o < 52 ? box : randomBox();
        if (shape.notes) {   // found wherever it stands, even where no cover reaches it (NaN edges)
          ASSERT_FALSE(tree.Remove(under, Fake(id)));
          ASSERT_FALSE(model.Remove(under, Fake(id), true));
        } else if (tree.Remove(under, Fake(id))) {
          ASSERT_TRUE(model.Remove(under, Fake(id)));
          ASSERT_FALSE(tree.Remove(tree.NodeCover(tree.Root()), Fake(id)));
          ASSERT_FALSE(model.Remove(ModelTree::Cover(model.Root()), Fake(id)));
        } else {
          ASSERT_FALSE(model.Remove(under, Fake(id)));
        }
        box = randomBox();
        tree.Insert(box, Fake(id));
        model.Insert(box, Fake(id));
      } else if (o < 85 && live.size() > 150) {
        const size_t i = pick();
        const uintptr_t gone = live[i].first;
        ASSERT_FALSE(tree.Remove(tree.NodeCover(tree.Root()), Fake(gone)));
        ASSERT_FALSE(model.Remove(ModelTree::Cover(model.Root()), Fake(gone), shape.notes));
        // Its note still names a leaf, which no longer holds it (or was freed or reused).
        if (o % 2) {
          EXPECT_TRUE(tree.Remove(tree.NodeCover(tree.Root()), Fake(gone)));
        }
        live[i] = live.back();
        live.pop_back();
      } else if (o < 88) {   // an entry that is not there changes nothing
        EXPECT_TRUE(tree.Remove(randomBox(), Fake(next + 7)));
      } else {
        const RTreeBox q = randomBox();
        std::vector<CInstance*> got, want;
        const float mn[2] = {q.x1, q.y1}, mx[2] = {q.x2, q.y2};
        const int count = tree.Search(mn, mx, Collect, &got);
        EXPECT_EQ(count, static_cast<int>(got.size()));
        model.Search(q, model.Root(), &want);
        if (got != want) divergedAt = step;
      }
      if (step % 8 == 0 && !SameTree(tree.Root(), model.Root(), shape.notes)) divergedAt = step;
    }
    EXPECT_EQ(divergedAt, -1);
    EXPECT_TRUE(SameTree(tree.Root(), model.Root(), shape.notes));
    EXPECT_GT(live.size(), 100u);
    EXPECT_GE(tree.Root()->level, 2);
  }
  RTree::UseWideKernels(wideAtStart);
}
