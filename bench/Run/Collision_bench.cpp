// The collision hot paths beside Box2D's broad phase: 5,000 16x16 movers in a 4,096x4,096 room,
// each asking instance_place at its next position before the motion phase moves it, against
// b2DynamicTree with a first-hit Query and MoveProxy per box; and the collision pass with 5,000
// candidates against b2BroadPhase::UpdatePairs.
#include <benchmark/benchmark.h>
#include <box2d/b2_broad_phase.h>
#include <box2d/b2_dynamic_tree.h>

#include <random>
#include <vector>

#include "Files/Object/CollisionTree.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Event.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_Command.h"
#include "Files/Run/Run_Event.h"
#include "Files/Run/Run_Main.h"

namespace {
constexpr int kCount = 5000;
constexpr float kRoom = 4096, kSize = 16;

// The one sprite there is: index 0, with a collision box from 0 to 15 inclusive, so 16 pixels each
// way. Other indices report no sprite.
bool Square16(int index, SpriteShape* out) {
  if (index != 0) return false;
  *out = SpriteShape{1, 0, 0, 15, 15, 0, 0, kSpriteBoxCollision, 1, true, 16, 16};
  return true;
}

struct Mover {
  float x, y, hs, vs;
};

// The fixed seed gives all four benchmarks the same movers. Positions stop at 4,080 so that the
// whole 16-pixel box starts inside the room.
std::vector<Mover> Movers() {
  std::mt19937 rng(5000);
  std::uniform_real_distribution<float> pos(0, kRoom - kSize), speed(-3, 3);
  std::vector<Mover> m(kCount);
  // Inside braces the draws happen from left to right, so the order x, y, hs, vs does not depend
  // on the compiler.
  for (Mover& v : m) v = Mover{pos(rng), pos(rng), speed(rng), speed(rng)};
  return m;
}

// Keeps a mover inside the room by turning it at the walls.
void Bounce(float* x, float* hs) {
  // Only the speed is changed; the caller adds it afterwards. At 4,079 with speed 3 the next step
  // would be 4,082, past 4,080, so the speed becomes -3 and the mover goes to 4,076. It serves y
  // and the vertical speed as well.
  if (*x + *hs < 0 || *x + *hs > kRoom - kSize) *hs = -*hs;
}

// Does nothing, so the collision pass is measured without any event work.
void Hit(CInstance*, CInstance*) {}

// A room of movers of object 0 (collision pairs with itself when asked).
std::vector<CInstance*> MakeRoom(bool pairs) {
  // Clears whatever an earlier benchmark left, as the object, room and instances are global.
  Run_FreeGame();
  Instance_SetSpriteSource(Square16);
  auto* o = new CObject();
  o->index = 0;
  o->name = "obj_mover";
  o->sprite = 0;
  if (pairs) {
    o->flags |= kObjectCollisionA;
    auto* ev = new CEvent();
    ev->native = Hit;
    // The event's number is the other object's index. Here it is 0, the object's own, so movers
    // collide with each other.
    o->SetEvent(kEventCollision, 0, ev);
  }
  Object_Add(o);
  Object_InheritEvents();
  g_RunRoom = new CRoom();
  g_RunRoom->width = g_RunRoom->height = static_cast<int>(kRoom);
  std::vector<CInstance*> out;
  for (const Mover& m : Movers()) {
    // The room keeps the instance; the returned vector only borrows the pointers, which are good
    // until Run_FreeGame.
    CInstance* i = g_RunRoom->CreateInstance(0, m.x, m.y);
    i->hspeed = m.hs;
    i->vspeed = m.vs;
    out.push_back(i);
  }
  return out;
}

// The first loop stores the previous positions and turns speeds at the walls, moving nothing; the
// second moves each instance through SetPosition.
void MotionPhase(const std::vector<CInstance*>& all) {
  for (CInstance* i : all) {
    i->xprevious = i->x;
    i->yprevious = i->y;
    Bounce(&i->x, &i->hspeed);
    Bounce(&i->y, &i->vspeed);
  }
  for (CInstance* i : all) i->SetPosition(i->x + i->hspeed, i->y + i->vspeed);
}

void BM_InstancePlaceFrame(benchmark::State& state) {
  std::vector<CInstance*> all = MakeRoom(false);
  int hits = 0;
  for (auto _ : state) {
    // Every query comes before any move, so each mover asks about its next place while the others
    // still stand where the last frame left them.
    for (CInstance* i : all) hits += Command_InstancePlace(i, i->x + i->hspeed, i->y + i->vspeed, 0) != nullptr;
    MotionPhase(all);
  }
  benchmark::DoNotOptimize(hits);
  state.counters["hits/frame"] = static_cast<double>(hits) / static_cast<double>(state.iterations());
  Run_FreeGame();
  Instance_SetSpriteSource(nullptr);
}
BENCHMARK(BM_InstancePlaceFrame)->Unit(benchmark::kMillisecond);

// Box2D calls QueryCallback for each overlapping leaf and stops when it returns false. The mover's
// own proxy is passed over, as it would often be the first hit; found stays -1 when nothing else
// overlaps.
struct FirstHit {
  const b2DynamicTree* tree;
  int self;
  int found = -1;
  bool QueryCallback(int id) {
    if (id == self) return true;
    found = id;
    return false;
  }
};

b2AABB Box(float x, float y) {
  b2AABB b;
  b.lowerBound.Set(x, y);
  b.upperBound.Set(x + kSize, y + kSize);
  return b;
}

void BM_Box2DTreeFrame(benchmark::State& state) {
  std::vector<Mover> movers = Movers();
  b2DynamicTree tree;
  std::vector<int> ids;
  for (Mover& m : movers) ids.push_back(tree.CreateProxy(Box(m.x, m.y), nullptr));
  int hits = 0;
  for (auto _ : state) {
    // As in the instance benchmark, all the queries run before the first move.
    for (int k = 0; k < kCount; ++k) {
      const Mover& m = movers[static_cast<size_t>(k)];
      FirstHit q{&tree, ids[static_cast<size_t>(k)]};
      tree.Query(&q, Box(m.x + m.hs, m.y + m.vs));
      hits += q.found >= 0;
    }
    for (int k = 0; k < kCount; ++k) {
      Mover& m = movers[static_cast<size_t>(k)];
      Bounce(&m.x, &m.hs);
      Bounce(&m.y, &m.vs);
      m.x += m.hs;
      m.y += m.vs;
      // Box2D stores enlarged boxes and reinserts a proxy only when its new box leaves the
      // enlarged one, so many of these calls change little in the tree.
      tree.MoveProxy(ids[static_cast<size_t>(k)], Box(m.x, m.y), b2Vec2(m.hs, m.vs));
    }
  }
  benchmark::DoNotOptimize(hits);
  state.counters["hits/frame"] = static_cast<double>(hits) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_Box2DTreeFrame)->Unit(benchmark::kMillisecond);

void BM_CollisionPass(benchmark::State& state) {
  std::vector<CInstance*> all = MakeRoom(true);
  for (auto _ : state) {
    // The motion is timed with the pass, matching the Box2D side, which also moves its boxes
    // inside the loop.
    MotionPhase(all);
    HandleCollisionEvents();
  }
  Run_FreeGame();
  Instance_SetSpriteSource(nullptr);
}
BENCHMARK(BM_CollisionPass)->Unit(benchmark::kMillisecond);

// UpdatePairs calls AddPair for each pair it finds. The proxies carry null user data, so the pairs
// can only be counted.
struct PairCounter {
  int pairs = 0;
  void AddPair(void*, void*) { ++pairs; }
};

void BM_Box2DUpdatePairs(benchmark::State& state) {
  std::vector<Mover> movers = Movers();
  b2BroadPhase broad;
  std::vector<int> ids;
  for (Mover& m : movers) ids.push_back(broad.CreateProxy(Box(m.x, m.y), nullptr));
  PairCounter counter;
  for (auto _ : state) {
    for (int k = 0; k < kCount; ++k) {
      Mover& m = movers[static_cast<size_t>(k)];
      Bounce(&m.x, &m.hs);
      Bounce(&m.y, &m.vs);
      m.x += m.hs;
      m.y += m.vs;
      broad.MoveProxy(ids[static_cast<size_t>(k)], Box(m.x, m.y), b2Vec2(m.hs, m.vs));
    }
    // Only proxies reinserted since the last call are looked up again, so this depends on the
    // moves above.
    broad.UpdatePairs(&counter);
  }
  benchmark::DoNotOptimize(counter.pairs);
}
BENCHMARK(BM_Box2DUpdatePairs)->Unit(benchmark::kMillisecond);
}  // namespace

BENCHMARK_MAIN();
