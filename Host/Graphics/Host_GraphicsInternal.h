// Internals shared by the software device's source files (the stand-in for Direct3D 11):
// bound pipeline state, format conversion, sampling, worker threads and the rasteriser entry
// points. Not for engine code. Depends on: Host_Graphics.h and the C++ standard library.
#pragma once
#include "Host/Graphics/Host_Graphics.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>

namespace hostgfx {

// Bound state of the immediate context.
struct PipelineState {
  Ref<InputLayout> layout;
  Ref<Buffer> vb; uint32_t vbStride = 0, vbOffset = 0;
  Ref<Buffer> ib; Format ibFormat = Format::R16_UINT; uint32_t ibOffset = 0;
  Topology topology = Topology::Undefined;
  Ref<VertexShader> vs;
  Ref<PixelShader> ps;
  Ref<Buffer> vsCB[14];
  Ref<Buffer> psCB[14];
  Ref<ShaderResourceView> srv[8];
  Ref<SamplerState> sampler[8];
  Ref<RenderTargetView> rtv[kMaxTargets];
  Ref<DepthStencilView> dsv;
  Ref<BlendState> blend; float blendFactor[4] = {0, 0, 0, 0}; uint32_t sampleMask = 0xFFFFFFFFu;
  Ref<DepthStencilState> depth; uint32_t stencilRef = 0;
  Ref<RasterizerState> raster;
  Viewport viewport; bool hasViewport = false;
  Rect scissor; bool hasScissor = false;
};

// What a shader sees while it runs.
struct ShaderEnv {
  const uint8_t* vsCB[14] = {};
  uint32_t vsCBSize[14] = {};
  const uint8_t* psCB[14] = {};
  uint32_t psCBSize[14] = {};
  const ShaderResourceView* srv[8] = {};
  const SamplerDesc* sampler[8] = {};
  // Pixel stages: a number no other draw shares (0: none), so what a stage works out from
  // the bindings once can serve the whole draw.
  uint64_t draw = 0;
};

// Byte -> float as c x (1/255) in single precision: one multiply, so the span loop can do the
// same in vector registers and get the same bits.
constexpr float kUnormScale = 1.0f / 255.0f;
extern const float kUnormToFloat[256];
// float -> unorm8: clamp to [0, 1], then round(f x 255) (halves up).
inline uint8_t FloatToUnorm8(float f) {
  if (!(f > 0.0f)) return 0;   // NaN counts as 0
  if (f >= 1.0f) return 255;
  return static_cast<uint8_t>(f * 255.0f + 0.5f);
}
// Source-over of one 8-bit channel in integers: round((s a + d (255 - a)) / 255), halves up.
// For byte inputs it equals the float rule above (s/255 x a/255 + d/255 x (1 - a/255), then
// round(f x 255)) bit for bit: the exact value is never within 1/510 of a rounding boundary,
// far beyond the float error. The alpha channel with factor One is the case s = 255. The
// span loop does the same in 16-bit lanes; the tests check every (s, d, a) against the float
// rule; they also check that ((n + 128) x 257) >> 16 rounds n / 255 for every such n.
inline uint8_t Raster_BlendUnorm8(uint32_t s, uint32_t d, uint32_t a) {
  uint32_t n = s * a + d * (255 - a) + 128;
  return static_cast<uint8_t>((n * 257) >> 16);
}
float HalfToFloat(uint16_t h);
uint16_t FloatToHalf(float f);

// Read/write one texel of any stored colour format as float rgba.
void DecodeTexel(Format f, const uint8_t* p, float out[4]);
void EncodeTexel(Format f, const float in[4], uint8_t* p);
// Vertex element decode (float formats, unorm/uint bytes).
bool DecodeVertexElement(Format f, const uint8_t* p, float out[4]);

// Sampling of a 2D view with derivatives given in texel-normalised units (du/dx, dv/dx, du/dy, dv/dy).
void SampleTexture(const ShaderResourceView* view, const SamplerDesc* s, float u, float v, const float deriv[4],
                   float out[4]);
// Whether the level of detail can change what SampleTexture gives for this view and sampler
// (false for one level sampled with the same filter either side of it).
bool SampleLodMatters(const ShaderResourceView* view, const SamplerDesc* s);
// The same at a level of detail already worked out (the sampler's bias included).
void SampleTextureLod(const ShaderResourceView* view, const SamplerDesc* s, float u, float v, float lod, float out[4]);
// Point sampling of a view of one 8-bit colour level whose filters are point either side of
// it, prepared once for many samples: Sample gives what SampleTextureLod gives at any level
// of detail (the same addressing and border). Prepare is false for any other view.
struct PointSampler {
  const uint8_t* pixels = nullptr;
  int32_t w = 0, h = 0;
  float fw = 0, fh = 0;
  AddressMode au = AddressMode::Clamp, av = AddressMode::Clamp;
  bool bgra = false;
  float border[4] = {0, 0, 0, 0};
  bool Prepare(const ShaderResourceView* view, const SamplerDesc* s);
  int32_t wrapW = -1, wrapH = -1;   // n - 1 where wrapping is a mask (a power of two)
  // The texel's four bytes (red at byte bgra ? 2 : 0, blue at the other), or null for the
  // border colour.
  inline const uint8_t* Texel(float u, float v) const {
    int32_t x = Floor(u * fw), y = Floor(v * fh);
    if (static_cast<uint32_t>(x) >= static_cast<uint32_t>(w)) x = wrapW >= 0 ? x & wrapW : Address(x, w, au);
    if (static_cast<uint32_t>(y) >= static_cast<uint32_t>(h)) y = wrapH >= 0 ? y & wrapH : Address(y, h, av);
    if (x < 0 || y < 0) return nullptr;
    return pixels + (static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)) * 4;
  }
  inline void Sample(float u, float v, float out[4]) const {
    const uint8_t* p = Texel(u, v);
    if (!p) {
      memcpy(out, border, 16);
      return;
    }
    out[0] = kUnormToFloat[p[bgra ? 2 : 0]];
    out[1] = kUnormToFloat[p[1]];
    out[2] = kUnormToFloat[p[bgra ? 0 : 2]];
    out[3] = kUnormToFloat[p[3]];
  }
  // floor, saturated to +-1e9, NaN as 0: the sampler's texel coordinate. Truncation stepped
  // down for negatives is exact there.
  static inline int32_t Floor(float f) {
    if (!(f == f)) return 0;
    if (f < -1.0e9f) return -1000000000;
    if (f > 1.0e9f) return 1000000000;
    const int32_t i = static_cast<int32_t>(f);
    return static_cast<float>(i) > f ? i - 1 : i;
  }
  // A coordinate outside [0, n) under an address mode; -1 for the border colour.
  static int32_t Address(int32_t x, int32_t n, AddressMode m);
};
// Level of detail from derivatives already scaled to texels of level 0 (before bias and clamp).
float ComputeLod(float dudx, float dvdx, float dudy, float dvdy);

// Runs a draw: vertices already fetched and shaded are assembled, clipped and rasterised.
struct ShadedVertex {
  float pos[4];                     // clip space
  float var[kMaxVaryings];
};
// The vertex bytes of a non-indexed draw through the built-in textured vertex stage with fog
// off, on the sprite layout (position as three floats, 8-bit colour, texture coordinate as
// two floats): list entry i is the vertex at base + i x stride, every one inside the buffer.
// The rasteriser may compute a sprite's corners from them directly, with the stage's values.
struct SpriteStream {
  const uint8_t* base = nullptr;
  uint32_t stride = 0, posOff = 0, colOff = 0, uvOff = 0;
  uint32_t extent = 0;   // bytes of a vertex the stage reads, from its start
  bool bgra = false;     // colour stored blue first
  const uint8_t* cb0 = nullptr;   // the stage's first constant buffer (its matrices)
  uint32_t cb0Size = 0;
  bool tileGrid = false;   // the list holds a tilemap's tiles: the tile grid takes them first
};
class Rasterizer {
 public:
  // Shades the list entries [first, end): afterwards order[i] and the vertices they name are
  // set. May run on the pool's workers, for disjoint ranges.
  using ShadeRange = std::function<void(size_t first, size_t end)>;
  // With lazy, nothing is shaded yet: the draw runs lazy over ranges that together cover
  // every entry of order that it draws as a shaded vertex, before drawing it. With sprite
  // (lazy set too), sprite pairs may be drawn from the vertex bytes instead, unshaded.
  static void DrawShaded(DeviceContext& ctx, const std::vector<ShadedVertex>& verts,
                         const std::vector<uint32_t>& order, Topology topology, int varyingCount,
                         const ShadeRange* lazy, const SpriteStream* sprite = nullptr);
};

// Worker threads for large draws. Each job owns a disjoint band of rows. The thread count
// comes from KV_GFX_THREADS when set (1 turns threading off), else up to 4 from the machine.
class TilePool {
 public:
  static TilePool& Get();
  // Threads a draw may use (the calling one included).
  int Threads() const { return std::min(threads_, limit_.load(std::memory_order_relaxed)); }
  // Lets tests and benchmarks use fewer threads than the pool has (at least one).
  void SetThreadLimit(int n) { limit_.store(n < 1 ? 1 : n, std::memory_order_relaxed); }
  // Runs job(0) .. job(n - 1), job 0 on the calling thread, and returns when all are done.
  void Run(int n, const std::function<void(int)>& job);
  // Calls of Run that woke the workers, so far: tests see which draws were split.
  uint64_t ParallelRuns() const { return parallelRuns_.load(std::memory_order_relaxed); }
  ~TilePool();

  // Whether a draw's work pays for the workers. Waking them costs tens of microseconds, and on
  // a busy machine a worker the system has put aside makes the whole draw wait for it, so only
  // work of a millisecond or more on one thread is split (kSplitWork). Work is counted in
  // pixels of the sprite span loop (about half a nanosecond each); other work converts by its
  // cost (kWork*). The split never changes the bytes, only who computes them.
  static constexpr double kSplitWork = 2.0e6;
  static constexpr double kWorkPerShadedPixel = 32;   // the general path's pixel stage
  static constexpr double kWorkPerVertex = 64;         // a vertex shaded
  static constexpr double kWorkPerProjection = 8;      // a vertex projected
  static constexpr double kWorkPerRecordTriangle = 128;
  static constexpr double kWorkPerClearedPixel = 0.25;
  // True when `pieces` pieces of this much work should run on the pool.
  bool PaysOff(size_t pieces, double work) const;
  // Bands of rows for a draw of this much work over `rows` rows: 1 when it stays on this
  // thread, else up to one per thread, each with half the split threshold or more.
  int Bands(int32_t rows, double work) const;
  // Lets tests split everything that can be split, whatever its size (bands of 32 rows or
  // more, pieces whenever there are two), to show that the bytes do not depend on it.
  static void SetSplitAlways(bool on);

 private:
  TilePool();
  void Worker();
  int threads_ = 1;
  std::atomic<int> limit_{1 << 30};
  std::atomic<uint64_t> parallelRuns_{0};
  struct State;
  std::unique_ptr<State> st_;
};

// Lets tests turn the eight-wide span loop off to compare it with the four-wide one.
void Raster_SetWideVectors(bool on);
// Lets tests turn the sixteen-wide sampling and merge of pixel rows off (eight wide then).
void Raster_SetWidestVectors(bool on);
// Lets tests turn the span loop's integer blend off to compare it with its float blend.
void Raster_SetIntegerBlend(bool on);
// Lets tests turn the row copies of white, unblended, one-to-one spans off, and count the rows
// copied so far, to compare them with the span loops.
void Raster_SetRowCopies(bool on);
uint64_t Raster_RowCopies();
// Lets tests turn rectangle records off (sprite pairs then run triangle by triangle), and
// count the records made so far, to show which way a draw went.
void Raster_SetRectangles(bool on);
uint64_t Raster_RectangleRecords();
// Lets tests turn the tile grid off (a tilemap's tiles are then paired as other sprites), and
// count the tiles it has taken so far.
void Raster_SetTileGrid(bool on);
uint64_t Raster_TileGridTiles();
// Lets tests turn off the per-thread store of records made before (every pair is then made
// afresh), and count the records found there so far.
void Raster_SetPairMemo(bool on);
uint64_t Raster_PairMemoHits();
// Lets tests turn off the per-thread store of whole draws' records (a sprite list drawn again
// unchanged then has its records made again; off too while the pair store is off), and count
// the draws that found theirs there so far.
void Raster_SetDrawMemo(bool on);
uint64_t Raster_DrawMemoHits();
// Records a list drawn with some pairs changed took from its earlier draw so far.
uint64_t Raster_PairsTakenFromEarlierList();
// Triangles drawn one by one that such lists took from their earlier draws so far.
uint64_t Raster_TrianglesTakenFromEarlierList();
// Untextured triangles of one colour the flat path has filled so far (to show which way a
// draw went).
uint64_t Raster_FlatTriangles();
// Rotated or sheared sprite triangles the span loops have drawn so far.
uint64_t Raster_AffineTriangles();
// Triangles whose colour changes only down the rows drawn through the span loop, so far.
uint64_t Raster_GradientTriangles();
// Lets tests turn off the per-thread store of gradient triangles' tables (each is then made
// afresh), and count the triangles found there so far.
void Raster_SetGradientMemo(bool on);
uint64_t Raster_GradientMemoHits();

// Lets tests turn the row path of pixel stages off (every quad then runs on its own), and
// count the quad rows it has run so far, to compare the two.
void Raster_SetPixelRows(bool on);
uint64_t Raster_PixelRows();

// Colour clear of one view level (ignores viewport and scissor). On level 0 of 4-byte texels
// the clear is recorded on the texture and written when its bytes are next used, unless a draw
// overwrites every pixel first (Host_GraphicsClear.cpp).
void Clear_ColourView(Texture2D* t, uint32_t mip, const float rgba[4]);
// Writes the pending contents of the textures a draw samples: its workers then only read them.
void Clear_WriteSampled(const PipelineState& st);
// Lets tests write every clear at once (to compare the bytes with clears kept pending), and
// count the pending clears draws have dropped so far.
void Raster_SetDeferredClears(bool on);
uint64_t Raster_ClearsDropped();
void Raster_CountClearDropped();
// Lets tests copy every whole-target copy pass at once instead of taking the source's bytes
// (Texture2D::TakeLevel0Of), and count the copies taken so.
void Raster_SetDeferredCopies(bool on);
uint64_t Raster_CopiesDeferred();
void Raster_CountCopyDeferred();
// Lets tests write every fill whole instead of only what was drawn since the same fill
// (Texture2D::FillLevel0), and draw a first record of one colour over the whole target as any
// other; and count the texels such fills have left as they were.
void Raster_SetKnownFills(bool on);
bool Raster_KnownFills();
uint64_t Raster_FillTexelsSkipped();

}  // namespace hostgfx
