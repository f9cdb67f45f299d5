// Private to the rasteriser's files: rectangle records of sprite pairs, the chunks they are
// built in, and the tile grid that makes them for a tilemap's tiles.
//  - Host_GraphicsRasterQuad.cpp: pairs of list triangles as records, drawn in bands;
//  - Host_GraphicsRasterGrid.cpp: the tiles of a tilemap as records, without pairing;
//  - Host_GraphicsRasterGradientRecord.cpp: records with a colour per row;
//  - Host_GraphicsRasterTurnedRecord.cpp: quarter-turned records.
// Depends on: Host_GraphicsRasterSetup.h.
#pragma once
#include <cstdlib>
#include <memory>
#include <new>

#include "Host/Graphics/Host_GraphicsRasterSetup.h"

namespace hostgfx::raster {

constexpr uint8_t kItemRect = 0, kItemTris = 1;
struct QuadItem {
  uint32_t tri = 0;     // kItemTris: first triangle (list position / 3)
  uint8_t kind = kItemRect;
  uint8_t ntris = 0;    // kItemTris: triangles drawn one by one
  bool white = false, linear = false;
  bool gradient = false;   // rectangle: a colour per row (tintOff), colour unused
  bool turned = false;     // rectangle: a quarter turn, u down the rows and v along them (colOff: texel
                           // rows by column, rowOff: texel columns by row)
  int32_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;   // rectangle: its pixels; triangles: the box they may touch
  int32_t linearBase = 0;
  uint32_t colOff = 0, rowOff = 0;          // tables in the chunk's store (columns padded by kColPad)
  uint32_t tintOff = 0;                     // gradient: four float bits a row, y0 to y1, target byte order
  float colour[4] = {0, 0, 0, 0};           // target byte order
};
// A chunk's texel tables: grows without filling what it adds (the callers write every entry).
// Its blocks come from malloc: the process's operator new clears every block (calloc, and
// fresh pages touched), which the store never needs; kept lists grow theirs as they take
// larger lists.
class TableStore {
 public:
  size_t size() const { return size_; }
  const int32_t* data() const { return data_.get(); }
  int32_t* data() { return data_.get(); }
  void clear() { size_ = 0; }
  void resize(size_t n) { size_ = n; }   // only to shrink
  // Room for n more entries and `slack` past them; returns where the n start, and counts them.
  int32_t* Append(size_t n, size_t slack = 0) {
    if (size_ + n + slack > cap_) {
      const size_t cap = std::max({size_t{4096}, 2 * cap_, size_ + n + slack});
      std::unique_ptr<int32_t[], Free> grown(static_cast<int32_t*>(std::malloc(cap * sizeof(int32_t))));
      if (!grown) throw std::bad_alloc();
      if (size_) memcpy(grown.get(), data_.get(), size_ * 4);
      data_ = std::move(grown);
      cap_ = cap;
    }
    int32_t* at = data_.get() + size_;
    size_ += n;
    return at;
  }

 private:
  struct Free {
    void operator()(int32_t* p) const { std::free(p); }
  };
  std::unique_ptr<int32_t[], Free> data_;
  size_t size_ = 0, cap_ = 0;
};

struct QuadChunk {
  static constexpr int kEntries = 64;   // direct-mapped by a hash of the key
  std::vector<QuadItem> items;
  std::vector<int32_t> rows;   // y0, y1 of every item: what a band scans

  TableStore tables;
  AxisKey key[kEntries];   // n == -1: empty
  uint32_t off[kEntries] = {};
  bool linear[kEntries] = {};
  double pixels = 0;   // rough pixel count, for the choice of bands
  uint64_t kept = 0;   // records found among those made before
  uint64_t tris = 0;   // triangles drawn one by one
  uint64_t gridTiles = 0;   // tiles the tile grid took
  uint64_t taken = 0;   // records taken from the list's earlier draw (counted in kept too)
  uint64_t takenTris = 0;   // triangles drawn one by one taken from it (counted in tris too)
  // Per triangle of the chunk, what a pass of the build starting there made: the index of its
  // record, kPairEmpty (no pixel covered), kSingle - i (the triangle on its own, item i), or
  // kNoPair (no pass started there).
  static constexpr int32_t kNoPair = -1, kPairEmpty = -2, kSingle = -3;
  std::vector<int32_t> pairStart;
  __attribute__((always_inline)) void Push(const QuadItem& q) {
    items.push_back(q);
    rows.push_back(q.y0);
    rows.push_back(q.y1);
  }
  void Reset() {
    items.clear();
    rows.clear();
    tables.clear();
    for (AxisKey& k : key) k.n = -1;
    pixels = 0;
    kept = 0;
    tris = 0;
    gridTiles = 0;
    taken = 0;
    takenTris = 0;
  }
};

__attribute__((always_inline)) inline int32_t CeilPixel(int64_t v) {   // ceil(v / 256), clamped to int32
  return static_cast<int32_t>(std::clamp<int64_t>(FloorDiv(v + 255, 256), INT32_MIN / 2, INT32_MAX / 2));
}

// What a pair's record is made from: a projected corner with the varyings the built-in pixel
// stage reads (colour, then u and v). Project's values, without the rest of ScreenVertex.
struct PairVertex {
  int64_t X, Y;   // 1/256 pixel
  float invw;
  float var[6];
};

// The stage's matrix as Shader_MulPoint reads it (entries outside the buffer are zero).
struct StageMatrix {
  float m[16];
  explicit StageMatrix(const SpriteStream& st) {
    for (int i = 0; i < 16; ++i) {
      m[i] = 0.0f;
      if (st.cb0 && 128u + 4u * i + 4u <= st.cb0Size) memcpy(&m[i], st.cb0 + 128 + 4 * i, 4);
    }
  }
};

// SnapToSubpixel of four values: floor(f x 256 + 0.5) in doubles; within int32 the floor
// converts exactly.
__attribute__((target("avx2"), always_inline)) inline void SnapFourWide(__m128 f, int64_t* to) {
  const __m256d t = _mm256_add_pd(_mm256_mul_pd(_mm256_cvtps_pd(f), _mm256_set1_pd(256.0)), _mm256_set1_pd(0.5));
  const __m256d fl = _mm256_floor_pd(t);
  const __m256d in = _mm256_and_pd(_mm256_cmp_pd(fl, _mm256_set1_pd(-2147483648.0), _CMP_GE_OQ),
                                   _mm256_cmp_pd(fl, _mm256_set1_pd(2147483647.0), _CMP_LE_OQ));
  if (_mm256_movemask_pd(in) == 0xF) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), _mm256_cvtepi32_epi64(_mm256_cvttpd_epi32(fl)));
    return;
  }
  alignas(16) float v[4];
  _mm_store_ps(v, f);
  for (int i = 0; i < 4; ++i) to[i] = SnapToSubpixel(v[i]);
}

// The pair of triangles with projected vertices v[0..5] as one rectangle record, if it is one
// and both triangles would take the span loop with the same tables. True when handled (q is
// empty when no pixel is covered).
bool MakeQuad(const Setup& s, const PairVertex* const* v, QuadChunk& c, QuadItem& q);

// ---- records of a colour per row (Host_GraphicsRasterGradientRecord.cpp) ----
// The row colours of record rows [y0, y1) of pair v appended to c's store (*off: where), when
// both triangles would take the span loops as gradients and give each row the same bits.
bool GradientRecordColours(const Setup& s, const PairVertex* const* v, int32_t y0, int32_t y1, QuadChunk& c, uint32_t* off);
// Rows [y0, y1) of gradient record q, each with its colour; p holds the draw's parameters and
// the record's texel mapping.
void DrawGradientRows(Setup& s, SpanParams& p, const QuadChunk& c, const QuadItem& q, int32_t y0, int32_t y1);
// Rows [y0, y1) of quarter-turned record q as the turned triangles draw them (AffineTriangle);
// p holds the draw's parameters and the record's colour.
void DrawTurnedRows(Setup& s, SpanParams& p, const QuadChunk& c, const QuadItem& q, int32_t y0, int32_t y1);

// ---- the tile grid (Host_GraphicsRasterGrid.cpp) ----
// A tilemap sends each tile as corners top-left, top-right, bottom-left, bottom-left,
// top-right, bottom-right of a rectangle whose sides follow the axes. When the stage's matrix
// keeps the axes apart (screen x from x alone, y from y alone, w from neither), a tile's four
// corners come from two x and two y values, and its record is found by a short key of those,
// its texel corners and how the clip cuts it: no pairing search and no corner-by-corner
// projection. Records are kept per thread across draws. A pair the grid does not recognise is
// left to the pairing.
class TileGrid;
// This thread's tile grid, ready for one chunk of a draw of tile quads; null when it is
// switched off or no pair of the draw can be a tile.
TileGrid* TileGrid_Begin(const Setup& s, const SpriteStream& st);
// The tile at list triangles tri, tri + 1 (both before endTri) as a record, or as its two
// triangles when it is none, pushed to c. False when the pair is not a tile or a corner lies
// outside the clip volume: the caller pairs it the usual way.
bool TileGrid_Take(TileGrid& g, const Setup& s, size_t tri, size_t endTri, QuadChunk& c);
// The chunk is done; returns the tiles the grid took for it.
uint64_t TileGrid_End(TileGrid& g);
// Whether the tile grid is switched on.
bool TileGrid_On();
// Counts tiles taken again through records kept whole (as if the grid had taken them).
void TileGrid_CountTaken(uint64_t tiles);

}  // namespace hostgfx::raster
