// The tile grid: a tilemap's tiles made into rectangle records from two projected x and two
// projected y values and a short key of their corners, without the pairing search; the
// records are kept per thread across draws and looked up one tile ahead.
// Depends on: Host_GraphicsRasterQuad.h.
#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <vector>

#include "Host/Graphics/Host_GraphicsRasterQuad.h"

namespace hostgfx::raster {

namespace {

std::atomic<bool> g_tileGrid{true};
std::atomic<uint64_t> g_tileGridTiles{0};

inline uint32_t Bits(const uint8_t* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}
inline uint64_t Word(const uint8_t* p) {
  uint64_t v;
  memcpy(&v, p, 8);
  return v;
}
inline uint64_t Pack(int64_t lo, int64_t hi) {
  return static_cast<uint64_t>(static_cast<uint32_t>(lo)) | static_cast<uint64_t>(static_cast<uint32_t>(hi)) << 32;
}
inline bool FiniteBits(uint32_t b) { return (b & 0x7F800000u) != 0x7F800000u; }

inline bool SameBytes(const uint8_t* a, const uint8_t* b, uint32_t n) {
  uint32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    if (Word(a + i) != Word(b + i)) return false;
  }
  for (; i < n; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// What a tile's record is made from, as words: its corners from the top-left one's whole
// pixel; the texel coordinates of its four corners; its colour bytes; the texture size,
// address modes, facing rules and byte orders; and where the clip lies from that pixel when
// the clip cuts the tile (zero when it does not). Moved by whole pixels, the same key gives
// the same record, moved, as for the pairs' kept records.
constexpr int kKeyWords = 10;
struct GridKey {
  uint64_t w[kKeyWords];
  bool operator==(const GridKey& o) const {
    uint64_t differs = 0;
    for (int i = 0; i < kKeyWords; ++i) differs |= w[i] ^ o.w[i];
    return differs == 0;
  }
};

struct alignas(64) GridEntry {
  GridKey key;
  bool used = false;
  bool record = false;        // false: the tile is no record (its triangles are drawn)
  int32_t colN = 0, rowN = 0;
  uint32_t at = 0, cap = 0;   // its tables in the cache's pool: the column table with its padding, then the row table
  uint32_t off = 0;           // where the chunk build of stamp holds a copy of them
  uint64_t stamp = 0;
  QuadItem item;              // rectangle relative to the top-left corner's whole pixel
};

// Two ways in each set, the way used less recently replaced. A tileset's tiles at a few
// sub-pixel places, with the edge tiles the clip cuts, fit many times over.
struct GridCache {
  static constexpr size_t kSets = 1024, kWays = 2;
  static constexpr size_t kMaxPool = size_t{1} << 22;   // table entries kept before starting over
  std::vector<GridEntry> entries = std::vector<GridEntry>(kSets * kWays);
  std::vector<uint8_t> older = std::vector<uint8_t>(kSets, 0);
  // Per entry, hash bits of its key (0: unused): a small table that stays cached, read to
  // choose which entry to fetch ahead and to pass over entries that cannot match.
  std::vector<uint32_t> tags = std::vector<uint32_t>(kSets * kWays, 0);
  std::vector<int32_t> pool;
  uint64_t stamps = 0;
  void Clear() {
    for (GridEntry& e : entries) e = GridEntry{};
    std::fill(tags.begin(), tags.end(), 0u);
    pool.clear();
  }
};

// The set of key k (h >> 54) and its tag (the low bits, never 0).
inline uint64_t HashOf(const GridKey& k) {
  uint64_t h = (k.w[0] * 0x9E3779B97F4A7C15ull) ^ (k.w[1] * 0xC2B2AE3D27D4EB4Full) ^ (k.w[2] * 0xBF58476D1CE4E5B9ull) ^
               (k.w[5] * 0x94D049BB133111EBull) ^ (k.w[6] * 0x165667B19E3779F9ull) ^ k.w[8] ^ (k.w[9] >> 7);
  h ^= h >> 29;
  return h * 0xBF58476D1CE4E5B9ull;
}

// A tile keyed one step ahead of its turn; its set's entries are fetched meanwhile.
struct KeyedTile {
  size_t tri = SIZE_MAX;
  bool ok = false;   // a tile of the grid with every corner inside the clip volume
  GridKey key;
  int64_t XY[4];   // x left, x right, y top, y bottom (1/256 pixel)
  int64_t bx = 0, by = 0;
  size_t set = 0;
  uint32_t tag = 0;
};

}  // namespace

class TileGrid {
 public:
  void Start(const Setup& s, const SpriteStream& st);
  bool usable = false;
  bool Take(const Setup& s, size_t tri, size_t endTri, QuadChunk& c);
  uint64_t taken = 0;

 private:
  __attribute__((target("avx2"))) void Key(const Setup& s, size_t tri, KeyedTile& kt);
  bool Make(const Setup& s, const KeyedTile& kt, QuadChunk& c);
  void PushTriangles(const KeyedTile& kt, QuadChunk& c);
  const SpriteStream* st_ = nullptr;
  float m_[16];
  uint64_t context_[2];   // the key's words that stay the same through the draw
  uint64_t stamp_ = 0;    // this chunk build's mark on the records whose tables its store holds
  // w and the depth clip depend only on z: kept for the last z.
  uint32_t zBits_ = 0;
  bool zKnown_ = false, zInside_ = false;
  float w_ = 0, invw_ = 0;
  // Tiles keyed ahead of their turn, by (tri / 2) mod 4: each Take keys the tile three ahead,
  // so its set's entries arrive from memory meanwhile.
  static constexpr size_t kAhead = 3;
  KeyedTile ahead_[kAhead + 1];
  GridCache cache_;
};

void TileGrid::Start(const Setup& s, const SpriteStream& st) {
  st_ = &st;
  const StageMatrix mx(st);
  memcpy(m_, mx.m, sizeof m_);
  // Screen x must come from x alone, y from y alone, and z and w from neither: then corners
  // that share an x share their screen x (the other terms add zeros, which can change only
  // the sign of a zero result, and the projection gives both signs the same place).
  const float* m = m_;
  static const bool hasAvx2 = __builtin_cpu_supports("avx2");
  usable = hasAvx2 && m[1] == 0.0f && m[2] == 0.0f && m[3] == 0.0f && m[4] == 0.0f && m[6] == 0.0f && m[7] == 0.0f &&
           st.posOff + 12 <= st.extent && st.colOff + 4 <= st.extent && st.uvOff + 8 <= st.extent && s.fastTex &&
           s.fastSampler;
  if (!usable) return;
  const uint32_t flags = static_cast<uint32_t>(s.fastSampler->AddressU) | static_cast<uint32_t>(s.fastSampler->AddressV) << 8 |
                         static_cast<uint32_t>(s.raster.cullMode) << 16 | (s.raster.FrontCounterClockwise ? 1u : 0u) << 24 |
                         (s.rt[0].fmt == Format::B8G8R8A8_UNORM ? 1u : 0u) << 25 | (st.bgra ? 1u : 0u) << 26;
  context_[0] = Pack(s.fastTex->MipWidth(0), s.fastTex->MipHeight(0));
  context_[1] = flags;
  stamp_ = ++cache_.stamps;
  zKnown_ = false;
  taken = 0;
  for (KeyedTile& kt : ahead_) kt.tri = SIZE_MAX;
}

void TileGrid::Key(const Setup& s, size_t tri, KeyedTile& kt) {
  kt.tri = tri;
  kt.ok = false;
  const SpriteStream& st = *st_;
  const uint8_t* tl = st.base + 3 * tri * st.stride;
  const uint8_t* tr = tl + st.stride;
  const uint8_t* bl = tr + st.stride;
  const uint8_t* br = bl + 3 * st.stride;
  // The second triangle repeats the bottom-left and top-right corners.
  if (!SameBytes(bl + st.stride, bl, st.extent) || !SameBytes(bl + 2 * st.stride, tr, st.extent)) return;
  const uint32_t po = st.posOff, co = st.colOff, uo = st.uvOff;
  const uint32_t x0 = Bits(tl + po), y0 = Bits(tl + po + 4), z = Bits(tl + po + 8);
  const uint32_t x1 = Bits(tr + po), y1 = Bits(bl + po + 4);
  if (Bits(tr + po + 4) != y0 || Bits(bl + po) != x0 || Bits(br + po) != x1 || Bits(br + po + 4) != y1) return;
  if (Bits(tr + po + 8) != z || Bits(bl + po + 8) != z || Bits(br + po + 8) != z) return;
  const uint32_t colour = Bits(tl + co);
  if (Bits(tr + co) != colour || Bits(bl + co) != colour || Bits(br + co) != colour) return;
  if (!FiniteBits(x0) || !FiniteBits(x1) || !FiniteBits(y0) || !FiniteBits(y1) || !FiniteBits(z)) return;

  // The stage's product and the clip checks, as for one corner at a time.
  const float* m = m_;
  const float fx0 = std::bit_cast<float>(x0), fx1 = std::bit_cast<float>(x1);
  const float fy0 = std::bit_cast<float>(y0), fy1 = std::bit_cast<float>(y1), fz = std::bit_cast<float>(z);
  if (!zKnown_ || z != zBits_) {
    const float W = ((fx0 * m[3] + fy0 * m[7]) + fz * m[11]) + m[15];
    const float Z = ((fx0 * m[2] + fy0 * m[6]) + fz * m[10]) + m[14];
    zInside_ = std::isfinite(W) && std::isfinite(Z) && W - 1.0e-6f >= 0.0f &&
               (!s.raster.DepthClipEnable || (Z >= 0.0f && W - Z >= 0.0f));
    w_ = W;
    invw_ = 1.0f / W;
    zBits_ = z;
    zKnown_ = true;
  }
  if (!zInside_) return;
  // Left and right x (top-left and top-right corners), top and bottom y (top-left and
  // bottom-left corners), one per lane; the bottom-right corner shares them.
  const __m128 r = _mm_add_ps(
      _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_setr_ps(fx0, fx1, fx0, fx0), _mm_setr_ps(m[0], m[0], m[1], m[1])),
                            _mm_mul_ps(_mm_setr_ps(fy0, fy0, fy0, fy1), _mm_setr_ps(m[4], m[4], m[5], m[5]))),
                 _mm_mul_ps(_mm_set1_ps(fz), _mm_setr_ps(m[8], m[8], m[9], m[9]))),
      _mm_setr_ps(m[12], m[12], m[13], m[13]));
  // Finite and inside the guard band (ordered compares: NaN fails them).
  const __m128 g = _mm_set1_ps(kGuard * w_), zero = _mm_setzero_ps();
  const __m128 absR = _mm_and_ps(r, _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF)));
  __m128 ok = _mm_cmplt_ps(absR, _mm_set1_ps(std::numeric_limits<float>::infinity()));
  ok = _mm_and_ps(ok, _mm_and_ps(_mm_cmpge_ps(_mm_sub_ps(g, r), zero), _mm_cmpge_ps(_mm_add_ps(g, r), zero)));
  if (_mm_movemask_ps(ok) != 0xF) return;
  // The viewport and the snap to 1/256 pixel.
  const __m128 t = _mm_mul_ps(r, _mm_set1_ps(invw_));
  const __m128 one = _mm_set1_ps(1.0f);
  const __m128 a = _mm_blend_ps(_mm_add_ps(t, one), _mm_sub_ps(one, t), 0xC);   // x: n + 1; y: 1 - n
  const __m128 size = _mm_setr_ps(s.vp.Width, s.vp.Width, s.vp.Height, s.vp.Height);
  const __m128 origin = _mm_setr_ps(s.vp.TopLeftX, s.vp.TopLeftX, s.vp.TopLeftY, s.vp.TopLeftY);
  SnapFourWide(_mm_add_ps(_mm_mul_ps(_mm_mul_ps(a, _mm_set1_ps(0.5f)), size), origin), kt.XY);
  kt.bx = kt.XY[0] >> 8;
  kt.by = kt.XY[2] >> 8;
  const int64_t ox = kt.bx * 256, oy = kt.by * 256;
  constexpr int64_t kFar = int64_t{1} << 28;
  if (kt.XY[1] - ox < -kFar || kt.XY[1] - ox > kFar || kt.XY[3] - oy < -kFar || kt.XY[3] - oy > kFar) return;
  uint64_t* w = kt.key.w;
  w[0] = Pack(kt.XY[0] - ox, kt.XY[1] - ox);
  w[1] = Pack(kt.XY[2] - oy, kt.XY[3] - oy);
  w[2] = Word(tl + uo);
  w[3] = Word(tr + uo);
  w[4] = Word(bl + uo);
  w[5] = Word(br + uo);
  w[6] = context_[0];
  w[7] = context_[1] | static_cast<uint64_t>(colour) << 32;
  // The pixels the tile covers before the clip; the clip's place joins the key when it cuts them.
  // (ceil((v - 128) / 256) as a shift; unclamped, which changes no answer against the clip)
  const int64_t px0 = (std::min(kt.XY[0], kt.XY[1]) + 127) >> 8, px1 = (std::max(kt.XY[0], kt.XY[1]) + 127) >> 8;
  const int64_t py0 = (std::min(kt.XY[2], kt.XY[3]) + 127) >> 8, py1 = (std::max(kt.XY[2], kt.XY[3]) + 127) >> 8;
  if (px0 >= s.cx0 && px1 <= s.cx1 && py0 >= s.cy0 && py1 <= s.cy1) {
    w[8] = w[9] = 0;
  } else {
    auto rel = [](int64_t v) { return std::clamp<int64_t>(v, -(int64_t{1} << 28), int64_t{1} << 28); };
    w[8] = Pack(rel(s.cx0 - kt.bx), rel(s.cx1 - kt.bx)) | uint64_t{1} << 63;
    w[9] = Pack(rel(s.cy0 - kt.by), rel(s.cy1 - kt.by));
  }
  const uint64_t h = HashOf(kt.key);
  kt.set = static_cast<size_t>(h >> 54);   // 0 .. kSets - 1
  kt.tag = static_cast<uint32_t>(h) | 1u;
  const char* p = reinterpret_cast<const char*>(&cache_.entries[kt.set * GridCache::kWays]);
  for (size_t off = 0; off < sizeof(GridEntry) * GridCache::kWays; off += 64) __builtin_prefetch(p + off);
  __builtin_prefetch(&cache_.tags[kt.set * GridCache::kWays]);
  kt.ok = true;
}

void TileGrid::PushTriangles(const KeyedTile& kt, QuadChunk& c) {
  QuadItem q;
  q.kind = kItemTris;
  q.tri = static_cast<uint32_t>(kt.tri);
  q.ntris = 2;
  q.y0 = static_cast<int32_t>(std::clamp<int64_t>((std::min(kt.XY[2], kt.XY[3]) >> 8) - 1, INT32_MIN, INT32_MAX));
  q.y1 = static_cast<int32_t>(std::clamp<int64_t>((std::max(kt.XY[2], kt.XY[3]) >> 8) + 2, INT32_MIN, INT32_MAX));
  q.x0 = static_cast<int32_t>(std::clamp<int64_t>((std::min(kt.XY[0], kt.XY[1]) >> 8) - 1, INT32_MIN, INT32_MAX));
  q.x1 = static_cast<int32_t>(std::clamp<int64_t>((std::max(kt.XY[0], kt.XY[1]) >> 8) + 2, INT32_MIN, INT32_MAX));
  c.Push(q);
  c.pixels += 384.0;
  c.tris += 2;
}

// A tile not kept: made from its four corners as the pairing would make it, then kept.
bool TileGrid::Make(const Setup& s, const KeyedTile& kt, QuadChunk& c) {
  const SpriteStream& st = *st_;
  const uint8_t* tl = st.base + 3 * kt.tri * st.stride;
  const uint8_t* corner[4] = {tl, tl + st.stride, tl + 2 * st.stride, tl + 5 * st.stride};
  const uint8_t* cb = tl + st.colOff;
  PairVertex v[4];
  for (int i = 0; i < 4; ++i) {
    v[i].X = kt.XY[i & 1];
    v[i].Y = kt.XY[2 + (i >> 1)];
    v[i].invw = invw_;
    v[i].var[0] = kUnormToFloat[cb[st.bgra ? 2 : 0]];
    v[i].var[1] = kUnormToFloat[cb[1]];
    v[i].var[2] = kUnormToFloat[cb[st.bgra ? 0 : 2]];
    v[i].var[3] = kUnormToFloat[cb[3]];
    memcpy(v[i].var + 4, corner[i] + st.uvOff, 8);
  }
  const PairVertex* pv[6] = {&v[0], &v[1], &v[2], &v[2], &v[1], &v[3]};
  QuadItem q;
  const bool record = MakeQuad(s, pv, c, q);
  if (!record) {
    PushTriangles(kt, c);   // a turned tile, say
  } else if (q.y0 >= q.y1) {
    return true;   // nothing covered: not kept (the clip's place is in the key only when it cuts the tile)
  } else {
    c.Push(q);
    c.pixels += static_cast<double>(q.x1 - q.x0) * (q.y1 - q.y0);
  }
  GridCache& cache = cache_;
  const size_t way = kt.set * GridCache::kWays + cache.older[kt.set];
  GridEntry& e = cache.entries[way];
  cache.older[kt.set] ^= 1;
  const int32_t colN = record ? q.x1 - q.x0 + 2 * kColPad : 0, rowN = record ? q.y1 - q.y0 : 0;
  const size_t n = static_cast<size_t>(colN + rowN);
  if (e.cap < n) {
    if (cache.pool.size() + n > GridCache::kMaxPool) cache.Clear();
    e.at = static_cast<uint32_t>(cache.pool.size());
    e.cap = static_cast<uint32_t>(n);
    cache.pool.resize(cache.pool.size() + n);
  }
  cache.tags[way] = kt.tag;
  e.key = kt.key;
  e.used = true;
  e.record = record;
  e.colN = colN;
  e.rowN = rowN;
  e.stamp = 0;   // this chunk's copies of its tables are not one block
  if (!record) return true;
  e.item = q;
  e.item.x0 = static_cast<int32_t>(q.x0 - kt.bx);
  e.item.x1 = static_cast<int32_t>(q.x1 - kt.bx);
  e.item.y0 = static_cast<int32_t>(q.y0 - kt.by);
  e.item.y1 = static_cast<int32_t>(q.y1 - kt.by);
  e.item.linearBase = static_cast<int32_t>(q.linearBase + kt.bx);
  memcpy(cache.pool.data() + e.at, c.tables.data() + q.colOff, static_cast<size_t>(colN) * 4);
  memcpy(cache.pool.data() + e.at + colN, c.tables.data() + q.rowOff, static_cast<size_t>(rowN) * 4);
  return true;
}

bool TileGrid::Take(const Setup& s, size_t tri, size_t endTri, QuadChunk& c) {
  for (size_t d = 0; d <= kAhead; ++d) {
    const size_t t = tri + 2 * d;
    if (t + 1 >= endTri) break;
    KeyedTile& k = ahead_[(t >> 1) & kAhead];
    if (k.tri != t) Key(s, t, k);
  }
  const KeyedTile& kt = ahead_[(tri >> 1) & kAhead];
  if (!kt.ok) return false;
  ++taken;
  GridEntry* ways = &cache_.entries[kt.set * GridCache::kWays];
  const uint32_t* tags = &cache_.tags[kt.set * GridCache::kWays];
  for (size_t w = 0; w < GridCache::kWays; ++w) {
    GridEntry& e = ways[w];
    if (tags[w] != kt.tag || !e.used || !(e.key == kt.key)) continue;
    cache_.older[kt.set] = static_cast<uint8_t>(1 - w);
    if (!e.record) {
      PushTriangles(kt, c);
      return true;
    }
    if (e.stamp != stamp_) {
      e.off = static_cast<uint32_t>(c.tables.size());
      memcpy(c.tables.Append(static_cast<size_t>(e.colN + e.rowN)), cache_.pool.data() + e.at,
             static_cast<size_t>(e.colN + e.rowN) * 4);
      e.stamp = stamp_;
    }
    // Made in place: a copy assembled on the stack stalled on forwarding its field stores.
    const QuadItem& r = e.item;
    QuadItem& q = c.items.emplace_back(r);
    q.x0 = static_cast<int32_t>(r.x0 + kt.bx);
    q.x1 = static_cast<int32_t>(r.x1 + kt.bx);
    q.y0 = static_cast<int32_t>(r.y0 + kt.by);
    q.y1 = static_cast<int32_t>(r.y1 + kt.by);
    q.linearBase = static_cast<int32_t>(r.linearBase - kt.bx);
    q.colOff = e.off;
    q.rowOff = e.off + static_cast<uint32_t>(e.colN);
    c.rows.push_back(q.y0);
    c.rows.push_back(q.y1);
    c.pixels += static_cast<double>(q.x1 - q.x0) * (q.y1 - q.y0);
    return true;
  }
  return Make(s, kt, c);
}

TileGrid* TileGrid_Begin(const Setup& s, const SpriteStream& st) {
  if (!g_tileGrid.load(std::memory_order_relaxed)) return nullptr;
  thread_local std::unique_ptr<TileGrid> grid;
  if (!grid) grid = std::make_unique<TileGrid>();
  grid->Start(s, st);
  return grid->usable ? grid.get() : nullptr;
}

bool TileGrid_Take(TileGrid& g, const Setup& s, size_t tri, size_t endTri, QuadChunk& c) { return g.Take(s, tri, endTri, c); }

uint64_t TileGrid_End(TileGrid& g) {
  if (g.taken) g_tileGridTiles.fetch_add(g.taken, std::memory_order_relaxed);
  return g.taken;
}

bool TileGrid_On() { return g_tileGrid.load(std::memory_order_relaxed); }

void TileGrid_CountTaken(uint64_t tiles) {
  if (tiles) g_tileGridTiles.fetch_add(tiles, std::memory_order_relaxed);
}

}  // namespace hostgfx::raster

namespace hostgfx {
void Raster_SetTileGrid(bool on) { raster::g_tileGrid.store(on); }
uint64_t Raster_TileGridTiles() { return raster::g_tileGridTiles.load(); }
}  // namespace hostgfx
