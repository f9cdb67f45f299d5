// Sprite pairs drawn as rectangle records: the pixels covered are exactly those whose centres
// lie in [x0, x1) x [y0, y1), and every byte equals the general path's and the triangle-by-
// triangle span loop's, whatever the vertex order, diagonal, sub-pixel position, clipping or
// culling. Pairs that are not one rectangle must not be taken for one.
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

#include "Host/Graphics/Host_GraphicsInternal.h"
#include "tests/Host/Graphics/GfxFixture.h"

using namespace gfxtest;

namespace {

// Corners a (x0, y0), b (x1, y0), d (x0, y1), e (x1, y1); six list entries per pair.
struct Order { const char* name; int idx[6]; bool rectangle, ccw; };
constexpr int A = 0, B = 1, D = 2, E = 3;
const Order kOrders[] = {
    {"a b d / d b e", {A, B, D, D, B, E}, true, false},    // the usual batch layout
    {"a b e / a e d", {A, B, E, A, E, D}, true, false},    // the other diagonal
    {"a d b / d e b", {A, D, B, D, E, B}, true, true},     // counter-clockwise
    {"b d a / e d b", {B, D, A, E, D, B}, true, false},    // rotated starts
    {"e d a / a b e", {E, D, A, A, B, E}, true, false},    // other diagonal, rotated
    {"b d a / e b d", {B, D, A, E, B, D}, false, false},   // halves of opposite winding
    {"a b d / a b e", {A, B, D, A, B, E}, false, false},   // overlapping halves
    {"a b d / b d a", {A, B, D, B, D, A}, false, false},   // the same triangle twice
};

struct Mode { bool fast, rectangles; };
const Mode kModes[] = {{false, false}, {true, true}, {true, false}};   // general path first

std::vector<uint8_t> TestTexels(uint32_t w, uint32_t h, uint32_t seed) {
  std::vector<uint8_t> t(static_cast<size_t>(w) * h * 4);
  for (size_t i = 0; i < t.size(); ++i) {
    seed = seed * 1103515245u + 12345u;
    t[i] = static_cast<uint8_t>(seed >> 16);
    if (i % 4 == 3 && t[i] == 0) t[i] = 1;   // every texel visible where drawn
  }
  return t;
}

}  // namespace

// Opaque sprites at every mix of sub-pixel edges (in 1/256 pixel, through the exact pixel
// matrix of a 128 x 128 target), drawn with blending off: the alpha channel shows coverage.
// One list of blended, point-sampled sprites over a 256×160 target, drawn in every mode of
// kModes; `records` gets how many rectangle records the fast mode made.
using Drawn = std::array<std::vector<uint8_t>, 3>;
Drawn DrawSpritesInEveryMode(const std::vector<V24>& v, const std::vector<uint8_t>& texels, uint32_t texSize,
                             std::array<float, 4> bg, uint64_t* records) {
  Drawn out;
  for (int m = 0; m < 3; ++m) {
    Gfx g;
    g.Init(256, 160);
    g.ctx->SetFastPathsEnabled(kModes[m].fast);
    Raster_SetRectangles(kModes[m].rectangles);
    g.ctx->ClearRenderTargetView(g.rtv, bg.data());
    g.SetBlend(true);
    Own<Texture2D> t;
    Own<ShaderResourceView> srv;
    g.MakeTexture(texSize, texSize, texels, t, srv);
    g.SetSampler(FILTER_MIN_MAG_MIP_POINT, AddressMode::Clamp);
    const uint64_t before = Raster_RectangleRecords();
    TilePool::SetSplitAlways(true);   // pieces on the workers and bands, whatever the draw's size
    g.Draw24(v, Topology::TriangleList, srv);
    TilePool::SetSplitAlways(false);
    if (m == 1) *records = Raster_RectangleRecords() - before;
    out[static_cast<size_t>(m)] = g.Pixels();
  }
  Raster_SetRectangles(true);
  return out;
}

TEST(HostGraphicsQuad, RectanglesCoverPixelCentresAndMatchTheGeneralPath) {
  const float frac[] = {0.0f, 1.0f / 256, 127.0f / 256, 0.5f, 129.0f / 256, 255.0f / 256};
  struct Place { float x0, y0, x1, y1; bool scissor; CullMode cull; };
  std::vector<Place> places;
  for (int i = 0; i < 36; ++i) {
    float x0 = 10.0f + frac[i % 6], y0 = 7.0f + frac[(i / 6) % 6];
    float x1 = 19.0f + frac[(i * 5 + 1) % 6], y1 = 12.0f + frac[(i * 7 + 2) % 6];
    places.push_back({x0, y0, x1, y1, false, CullMode::None});
  }
  places.push_back({-3.25f, -2.5f, 6.75f, 4.5f, false, CullMode::None});        // off the top-left corner
  places.push_back({120.5f, 121.0f, 131.0f, 133.5f, false, CullMode::None});    // off the bottom-right corner
  places.push_back({20.3f, 30.6f, 52.7f, 61.2f, true, CullMode::None});         // cut by the scissor
  places.push_back({40.5f, 40.5f, 41.5f, 41.5f, false, CullMode::None});        // one pixel
  places.push_back({40.6f, 40.5f, 41.6f, 40.6f, false, CullMode::None});        // no centre inside
  places.push_back({10.5f, 10.5f, 30.25f, 20.75f, false, CullMode::Back});
  places.push_back({10.5f, 10.5f, 30.25f, 20.75f, false, CullMode::Front});
  const Rect scissor{25, 33, 47, 58};
  const std::vector<uint8_t> texels = TestTexels(8, 8, 7);
  Gfx g;
  g.Init(128, 128);
  g.ctx->RSSetScissorRects(1, &scissor);
  Own<Texture2D> t;
  Own<ShaderResourceView> srv;
  g.MakeTexture(8, 8, texels, t, srv);
  g.SetSampler(FILTER_MIN_MAG_MIP_POINT, AddressMode::Clamp);
  const float black[4] = {0, 0, 0, 0};
  for (const Order& order : kOrders) {
    for (const Place& pl : places) {
      const float cx[4] = {pl.x0, pl.x1, pl.x0, pl.x1}, cy[4] = {pl.y0, pl.y0, pl.y1, pl.y1};
      const float cu[4] = {0.125f, 0.875f, 0.125f, 0.875f}, cv[4] = {0.0f, 0.0f, 1.0f, 1.0f};
      std::vector<V24> v;
      for (int k : order.idx) v.push_back({cu[k], cv[k], RGBA(255, 255, 255, 255), cx[k], cy[k], 0.0f});
      std::vector<uint8_t> out[3];
      uint64_t records[3] = {};
      for (int m = 0; m < 3; ++m) {
        g.ctx->ClearRenderTargetView(g.rtv, black);
        g.ctx->SetFastPathsEnabled(kModes[m].fast);
        Raster_SetRectangles(kModes[m].rectangles);
        g.SetRaster(pl.cull, FillMode::Solid, pl.scissor);
        const uint64_t before = Raster_RectangleRecords();
        g.Draw24(v, Topology::TriangleList, srv);
        records[m] = Raster_RectangleRecords() - before;
        out[m] = g.Pixels();
      }
      Raster_SetRectangles(true);
      const std::string where = std::string(order.name) + " at " + std::to_string(pl.x0) + "," + std::to_string(pl.y0) +
                                " - " + std::to_string(pl.x1) + "," + std::to_string(pl.y1);
      EXPECT_TRUE(out[1] == out[0]) << "rectangle records differ from the general path: " << where;
      EXPECT_TRUE(out[2] == out[0]) << "triangle span loop differs from the general path: " << where;
      EXPECT_EQ(records[0] + records[2], 0u) << where;
      const bool culled = (pl.cull == CullMode::Back && order.ccw) || (pl.cull == CullMode::Front && !order.ccw);
      if (!order.rectangle || culled) {
        EXPECT_EQ(records[1], 0u) << "taken for a rectangle: " << where;
        continue;
      }
      // Centres in [x0, x1) x [y0, y1), clipped to the target and the scissor.
      int x0 = static_cast<int>(std::ceil(pl.x0 - 0.5f)), x1 = static_cast<int>(std::ceil(pl.x1 - 0.5f));
      int y0 = static_cast<int>(std::ceil(pl.y0 - 0.5f)), y1 = static_cast<int>(std::ceil(pl.y1 - 0.5f));
      x0 = std::max(x0, pl.scissor ? scissor.left : 0);
      y0 = std::max(y0, pl.scissor ? scissor.top : 0);
      x1 = std::min(x1, pl.scissor ? scissor.right : 128);
      y1 = std::min(y1, pl.scissor ? scissor.bottom : 128);
      EXPECT_EQ(records[1], x0 < x1 && y0 < y1 ? 1u : 0u) << "not drawn as one rectangle: " << where;
      int wrong = 0;
      for (int y = 0; y < 128; ++y) {
        for (int x = 0; x < 128; ++x) {
          const bool in = x >= x0 && x < x1 && y >= y0 && y < y1;
          if ((out[1][(static_cast<size_t>(y) * 128 + x) * 4 + 3] != 0) != in && wrong++ == 0)
            ADD_FAILURE() << "pixel " << x << "," << y << (in ? " not covered" : " covered") << ": " << where;
        }
      }
    }
  }
}

// Pairs whose texel mapping is not one table per axis (sheared, or the two halves mapped
// differently) and pairs of different colours stay triangles; mirrored and magnified mappings
// with blending, alpha test and colour stay byte-identical as rectangles.
TEST(HostGraphicsQuad, MappingsThatAreNotOneTablePerAxisStayTriangles) {
  struct Case { const char* name; bool otherDiagonal; float u[6], v[6]; uint32_t col[6]; bool rectangle; };
  const uint32_t w = RGBA(255, 255, 255, 255), c = RGBA(200, 120, 255, 170);
  // Vertex order a b d / d b e, or a b e / a e d (both halves from corner a).
  const Case cases[] = {
      {"plain", false, {0, 1, 0, 0, 1, 1}, {0, 0, 1, 1, 0, 1}, {w, w, w, w, w, w}, true},
      {"plain, other diagonal", true, {0, 1, 1, 0, 1, 0}, {0, 0, 1, 0, 1, 1}, {w, w, w, w, w, w}, true},
      {"mirrored", false, {1, 0, 1, 1, 0, 0}, {1, 1, 0, 0, 1, 0}, {c, c, c, c, c, c}, true},
      {"magnified, wrapping", false, {0.75f, 1.5f, 0.75f, 0.75f, 1.5f, 1.5f}, {0, 0, 0.25f, 0.25f, 0, 0.25f}, {c, c, c, c, c, c}, true},
      {"sheared", false, {0, 1, 0.25f, 0.25f, 1, 1.25f}, {0, 0, 1, 1, 0, 1}, {w, w, w, w, w, w}, false},
      // One plane for the whole pair, equal in both halves, but u follows y too.
      {"sheared evenly", true, {0, 1, 1.25f, 0, 1.25f, 0.25f}, {0, 0, 1, 0, 1, 1}, {w, w, w, w, w, w}, false},
      {"halves mapped apart", false, {0, 1, 0, 0.5f, 1, 1}, {0, 0, 1, 1, 0, 1}, {w, w, w, w, w, w}, false},
      {"two colours", false, {0, 1, 0, 0, 1, 1}, {0, 0, 1, 1, 0, 1}, {w, w, w, c, c, c}, false},
  };
  const std::vector<uint8_t> texels = TestTexels(16, 12, 3);
  for (const Case& cs : cases) {
    for (int state = 0; state < 3; ++state) {   // blend, blend + alpha test, no blend
      std::vector<V24> v;
      const float xa = 6.3f, xb = 37.8f, ya = 5.5f, yb = 29.2f;
      const float x0[6] = {xa, xb, xa, xa, xb, xb}, y0[6] = {ya, ya, yb, yb, ya, yb};
      const float x1[6] = {xa, xb, xb, xa, xb, xa}, y1[6] = {ya, ya, yb, ya, yb, yb};
      const float* x = cs.otherDiagonal ? x1 : x0;
      const float* y = cs.otherDiagonal ? y1 : y0;
      for (int k = 0; k < 6; ++k) v.push_back({cs.u[k], cs.v[k], cs.col[k], x[k], y[k], 0.0f});
      std::vector<uint8_t> out[3];
      uint64_t records = 0;
      for (int m = 0; m < 3; ++m) {
        Gfx g;
        g.Init(48, 40, state == 1 ? Format::B8G8R8A8_UNORM : Format::R8G8B8A8_UNORM);
        g.ctx->SetFastPathsEnabled(kModes[m].fast);
        Raster_SetRectangles(kModes[m].rectangles);
        float bg[4] = {0.3f, 0.5f, 0.7f, 0.6f};
        g.ctx->ClearRenderTargetView(g.rtv, bg);
        g.SetBlend(state != 2);
        float none[3] = {0, 0, 0};
        g.SetPsConstants(0, none, state == 1 ? 1 : 0, 0.3f);
        Own<Texture2D> t;
        Own<ShaderResourceView> srv;
        g.MakeTexture(16, 12, texels, t, srv);
        g.SetSampler(FILTER_MIN_MAG_MIP_POINT, AddressMode::Wrap);
        const uint64_t before = Raster_RectangleRecords();
        g.Draw24(v, Topology::TriangleList, srv);
        if (m == 1) records = Raster_RectangleRecords() - before;
        out[m] = g.Pixels();
      }
      Raster_SetRectangles(true);
      EXPECT_EQ(records, cs.rectangle ? 1u : 0u) << cs.name << ", state " << state;
      EXPECT_TRUE(out[1] == out[0]) << "rectangle records differ from the general path: " << cs.name << ", state " << state;
      EXPECT_TRUE(out[2] == out[0]) << "triangle span loop differs from the general path: " << cs.name << ", state " << state;
    }
  }
}

// One draw large enough to be shaded, projected and made into records in chunks on the worker
// threads (when there are any) and drawn in bands: the same bytes as the general path and the
// triangle-by-triangle span loop, and sprite pairs become records.
TEST(HostGraphicsQuad, LargeBatchMatchesTheGeneralPath) {
  uint32_t seed = 5;
  auto rnd = [&](uint32_t n) { seed = seed * 1103515245u + 12345u; return (seed >> 8) % n; };
  const std::vector<uint8_t> texels = TestTexels(16, 16, 11);
  std::vector<V24> v;
  constexpr int kSprites = 3000;
  for (int i = 0; i < kSprites; ++i) {
    float x = static_cast<float>(rnd(250)) - 4.0f, y = static_cast<float>(rnd(156)) - 4.0f;
    if (i % 5 == 0) x += static_cast<float>(rnd(256)) / 256.0f;
    if (i % 7 == 0) y += static_cast<float>(rnd(256)) / 256.0f;
    float w = static_cast<float>(4 + rnd(12)), h = static_cast<float>(4 + rnd(12));
    uint32_t col = (i % 3 != 0) ? RGBA(255, 255, 255, 255) : RGBA(static_cast<uint8_t>(rnd(256)), 255, 128, static_cast<uint8_t>(rnd(256)));
    float u1 = (i % 4 == 0) ? w / 16.0f : 1.0f, v1 = (i % 4 == 0) ? h / 16.0f : 1.0f;
    Gfx::Quad24(v, x, y, x + w, y + h, 0, 0, u1, v1, col);
  }
  uint64_t records = 0;
  const Drawn out = DrawSpritesInEveryMode(v, texels, 16, {0.1f, 0.2f, 0.3f, 1.0f}, &records);
  EXPECT_GE(records, static_cast<uint64_t>(kSprites) * 9 / 10);
  EXPECT_TRUE(out[1] == out[0]) << "rectangle records differ from the general path";
  EXPECT_TRUE(out[2] == out[0]) << "triangle span loop differs from the general path";
}

// White, blended sprites with texels one to one, of every width from 1 to 24, at every
// alignment, against the right edge (cut or not) of a target whose width is no multiple of
// eight, and reading the texture's last texels: the eight-wide rows with a moved remainder
// group, and the whole groups of narrow records, change no byte outside the span and read
// nothing past the texture.
TEST(HostGraphicsQuad, OneToOneRowsOfEveryWidthAndPlace) {
  const std::vector<uint8_t> texels = TestTexels(32, 32, 17);
  constexpr uint32_t kW = 45, kH = 76;
  std::vector<V24> v;
  const uint32_t white = RGBA(255, 255, 255, 255);
  for (int w = 1; w <= 24; ++w) {
    const float fw = static_cast<float>(w);
    const float y = static_cast<float>((w - 1) * 3);
    const float x = static_cast<float>((w * 5) % 9);
    Gfx::Quad24(v, x, y, x + fw, y + 2, 0, 0, fw / 32.0f, 2.0f / 32.0f, white);                    // inside
    Gfx::Quad24(v, kW - fw, y + 1, kW, y + 3, 0, 0, fw / 32.0f, 2.0f / 32.0f, white);              // against the edge
    Gfx::Quad24(v, kW - fw + 3, y + 2, kW + 3, y + 3, 0, 0, fw / 32.0f, 1.0f / 32.0f, white);      // cut by the edge
    // The texture's last texels: a row read whole past the span would run off its end.
    Gfx::Quad24(v, 2 + x, y + 1, 2 + x + fw, y + 3, 1.0f - fw / 32.0f, 30.0f / 32.0f, 1.0f, 1.0f, white);
  }
  Gfx::Quad24(v, kW - 5, kH - 1, kW, kH, 0, 0, 5.0f / 32.0f, 1.0f / 32.0f, white);   // the last pixels of the target

  std::vector<uint8_t> out[4];
  for (int m = 0; m < 4; ++m) {
    Gfx g;
    g.Init(kW, kH);
    g.ctx->SetFastPathsEnabled(m != 0);
    Raster_SetRectangles(m != 2);
    Raster_SetWideVectors(m != 3);
    float bg[4] = {0.6f, 0.1f, 0.9f, 0.5f};
    g.ctx->ClearRenderTargetView(g.rtv, bg);
    g.SetBlend(true);
    Own<Texture2D> t;
    Own<ShaderResourceView> srv;
    g.MakeTexture(32, 32, texels, t, srv);
    g.SetSampler(FILTER_MIN_MAG_MIP_POINT, AddressMode::Clamp);
    g.Draw24(v, Topology::TriangleList, srv);
    out[m] = g.Pixels();
  }
  Raster_SetRectangles(true);
  Raster_SetWideVectors(true);
  EXPECT_TRUE(out[1] == out[0]) << "rectangle records differ from the general path";
  EXPECT_TRUE(out[2] == out[0]) << "triangle span loop differs from the general path";
  EXPECT_TRUE(out[3] == out[0]) << "four-wide rectangle rows differ from the general path";
}

// Pairs are found wherever they start: after a lone triangle at the start or in the middle,
// and after a chunk boundary that falls inside a sprite.
TEST(HostGraphicsQuad, PairsFoundAfterLoneTriangles) {
  const std::vector<uint8_t> texels = TestTexels(20, 20, 23);
  const uint32_t white = RGBA(255, 255, 255, 255), tint = RGBA(255, 128, 64, 200);
  auto lone = [&](std::vector<V24>& v, float x, float y) {
    v.push_back({0.1f, 0.1f, white, x, y, 0});
    v.push_back({0.9f, 0.2f, white, x + 17.3f, y + 3.1f, 0});
    v.push_back({0.4f, 0.8f, white, x + 5.2f, y + 14.6f, 0});
  };
  std::vector<V24> v;
  lone(v, 3, 4);
  int sprites = 0;
  for (int i = 0; i < 700; ++i) {
    if (i == 250 || i == 511) lone(v, static_cast<float>(i % 200), 40);
    const float x = static_cast<float>((i * 37) % 236), y = static_cast<float>((i * 53) % 140);
    Gfx::Quad24(v, x, y, x + 20, y + 20, 0, 0, 1, 1, i % 2 ? white : tint);
    ++sprites;
  }
  uint64_t records = 0;
  const Drawn out = DrawSpritesInEveryMode(v, texels, 20, {0.2f, 0.2f, 0.25f, 1.0f}, &records);
  // At most the sprite cut by each chunk boundary (every 512 triangles) is lost.
  EXPECT_GE(records, static_cast<uint64_t>(sprites) - 3);
  EXPECT_TRUE(out[1] == out[0]) << "rectangle records differ from the general path";
  EXPECT_TRUE(out[2] == out[0]) << "triangle span loop differs from the general path";
}

// Indexed sprites (four corners, six indices each, with and without a base vertex): the
// shared corners are one vertex, and the pairs still become records with the same bytes.
TEST(HostGraphicsQuad, IndexedSpritesMatchTheGeneralPath) {
  const std::vector<uint8_t> texels = TestTexels(16, 16, 29);
  uint32_t seed = 41;
  auto rnd = [&](uint32_t n) { seed = seed * 1103515245u + 12345u; return (seed >> 8) % n; };
  std::vector<V24> v;
  std::vector<uint16_t> idx;
  constexpr int kSprites = 400;
  for (int i = 0; i < kSprites; ++i) {
    const float x = static_cast<float>(rnd(220)) + static_cast<float>(rnd(4)) * 0.25f;
    const float y = static_cast<float>(rnd(130)) + static_cast<float>(rnd(4)) * 0.25f;
    const float w = static_cast<float>(8 + rnd(24)), h = static_cast<float>(8 + rnd(24));
    const uint32_t col = i % 3 ? RGBA(255, 255, 255, 255) : RGBA(200, 255, 90, static_cast<uint8_t>(rnd(256)));
    const uint16_t b = static_cast<uint16_t>(v.size());
    v.push_back({0, 0, col, x, y, 0});
    v.push_back({1, 0, col, x + w, y, 0});
    v.push_back({0, 1, col, x, y + h, 0});
    v.push_back({1, 1, col, x + w, y + h, 0});
    idx.insert(idx.end(), {b, static_cast<uint16_t>(b + 1), static_cast<uint16_t>(b + 2), static_cast<uint16_t>(b + 2),
                           static_cast<uint16_t>(b + 1), static_cast<uint16_t>(b + 3)});
  }
  std::vector<uint8_t> out[3];
  uint64_t records = 0;
  for (int m = 0; m < 3; ++m) {
    Gfx g;
    g.Init(256, 160);
    g.ctx->SetFastPathsEnabled(kModes[m].fast);
    Raster_SetRectangles(kModes[m].rectangles);
    float bg[4] = {0.4f, 0.3f, 0.2f, 1.0f};
    g.ctx->ClearRenderTargetView(g.rtv, bg);
    g.SetBlend(true);
    Own<Texture2D> t;
    Own<ShaderResourceView> srv;
    g.MakeTexture(16, 16, texels, t, srv);
    g.SetSampler(FILTER_MIN_MAG_MIP_POINT, AddressMode::Clamp);
    g.Upload(v);
    BufferDesc bd;
    bd.ByteWidth = static_cast<uint32_t>(idx.size() * 2);
    bd.BindFlags = BIND_INDEX_BUFFER;
    SubresourceData init{idx.data(), 0, 0};
    Own<Buffer> ib;
    ASSERT_EQ(g.dev->CreateBuffer(&bd, &init, &ib), S_OK);
    g.ctx->IASetIndexBuffer(ib, Format::R16_UINT, 0);
    g.ctx->IASetInputLayout(g.lay24);
    g.ctx->VSSetShader(g.vsTex);
    g.ctx->PSSetShader(g.psTex);
    ShaderResourceView* view = srv;
    g.ctx->PSSetShaderResources(0, 1, &view);
    g.ctx->IASetPrimitiveTopology(Topology::TriangleList);
    const uint64_t before = Raster_RectangleRecords();
    // The first half as it is, the second half through a base vertex.
    const uint32_t half = static_cast<uint32_t>(idx.size() / 2);
    g.ctx->DrawIndexed(half, 0, 0);
    std::vector<uint16_t> rebased(idx.begin() + half, idx.end());
    for (uint16_t& k : rebased) k = static_cast<uint16_t>(k - 4 * (kSprites / 2));
    SubresourceData init2{rebased.data(), 0, 0};
    Own<Buffer> ib2;
    bd.ByteWidth = static_cast<uint32_t>(rebased.size() * 2);
    ASSERT_EQ(g.dev->CreateBuffer(&bd, &init2, &ib2), S_OK);
    g.ctx->IASetIndexBuffer(ib2, Format::R16_UINT, 0);
    g.ctx->DrawIndexed(static_cast<uint32_t>(rebased.size()), 0, 4 * (kSprites / 2));
    if (m == 1) records = Raster_RectangleRecords() - before;
    out[m] = g.Pixels();
  }
  Raster_SetRectangles(true);
  EXPECT_EQ(records, static_cast<uint64_t>(kSprites));
  EXPECT_TRUE(out[1] == out[0]) << "rectangle records differ from the general path";
  EXPECT_TRUE(out[2] == out[0]) << "triangle span loop differs from the general path";
}

// Records are kept per thread from draw to draw. The same sprites drawn again, moved by whole
// pixels, or under another texture size, address mode, cull mode, scissor, target byte order
// or sub-pixel place must give the general path's bytes, never a record made under the
// earlier state; and the repeats are found (the kept records are used).
TEST(HostGraphicsQuad, RecordsKeptFromEarlierDrawsFollowTheirState) {
  struct Step {
    const char* name;
    uint32_t tex;
    AddressMode address;
    CullMode cull;
    bool scissor;
    Format target;
    float dx, dy;
  };
  constexpr Format kRgba = Format::R8G8B8A8_UNORM, kBgra = Format::B8G8R8A8_UNORM;
  const Step kSteps[] = {
      {"first", 16, AddressMode::Clamp, CullMode::None, false, kRgba, 0, 0},
      {"the same again", 16, AddressMode::Clamp, CullMode::None, false, kRgba, 0, 0},
      {"moved by whole pixels", 16, AddressMode::Clamp, CullMode::None, false, kRgba, 3, -2},
      {"a smaller texture", 8, AddressMode::Clamp, CullMode::None, false, kRgba, 3, -2},
      {"wrapped", 8, AddressMode::Wrap, CullMode::None, false, kRgba, 3, -2},
      {"mirrored", 8, AddressMode::Mirror, CullMode::None, false, kRgba, 3, -2},
      {"back faces culled", 8, AddressMode::Mirror, CullMode::Back, false, kRgba, 3, -2},
      {"front faces culled", 8, AddressMode::Mirror, CullMode::Front, false, kRgba, 3, -2},
      {"cut by the scissor", 8, AddressMode::Mirror, CullMode::None, true, kRgba, 3, -2},
      {"the other byte order", 8, AddressMode::Mirror, CullMode::None, false, kBgra, 3, -2},
      {"a quarter pixel over", 8, AddressMode::Mirror, CullMode::None, false, kBgra, 3.25f, -1.75f},
  };
  const uint32_t white = RGBA(255, 255, 255, 255), tint = RGBA(255, 160, 40, 190);
  const Rect scissor{30, 20, 150, 90};
  struct Run { bool fast, memo; };
  const Run kRuns[] = {{false, false}, {true, true}, {true, false}};   // general path first
  std::vector<uint8_t> out[3][std::size(kSteps)];
  uint64_t hits = 0;
  for (int r = 0; r < 3; ++r) {
    Raster_SetPairMemo(kRuns[r].memo);
    for (size_t i = 0; i < std::size(kSteps); ++i) {
      const Step& st = kSteps[i];
      // Five shapes (sizes and mappings past the texture's edge) repeated over the target.
      std::vector<V24> v;
      for (int k = 0; k < 60; ++k) {
        const float x = static_cast<float>((k * 29) % 220) + st.dx, y = static_cast<float>((k * 17) % 140) + st.dy;
        const int shape = k % 5;
        const float w = static_cast<float>(6 + 3 * shape), h = static_cast<float>(5 + 2 * shape);
        Gfx::Quad24(v, x, y, x + w, y + h, -0.25f * shape, 0, 1.5f, 1.25f, k % 3 ? white : tint);
      }
      Gfx g;
      g.Init(256, 160, st.target);
      g.ctx->SetFastPathsEnabled(kRuns[r].fast);
      g.SetRaster(st.cull, FillMode::Solid, st.scissor);
      g.ctx->RSSetScissorRects(1, &scissor);
      const float bg[4] = {0.1f, 0.3f, 0.2f, 1.0f};
      g.ctx->ClearRenderTargetView(g.rtv, bg);
      g.SetBlend(true);
      Own<Texture2D> t;
      Own<ShaderResourceView> srv;
      g.MakeTexture(st.tex, st.tex, TestTexels(st.tex, st.tex, 31), t, srv);
      g.SetSampler(FILTER_MIN_MAG_MIP_POINT, st.address);
      const uint64_t before = Raster_PairMemoHits();
      g.Draw24(v, Topology::TriangleList, srv);
      if (r == 1 && i > 0) hits += Raster_PairMemoHits() - before;
      out[r][i] = g.Pixels();
    }
  }
  Raster_SetPairMemo(true);
  EXPECT_GE(hits, 400u) << "sprites drawn again did not find their records";
  for (size_t i = 0; i < std::size(kSteps); ++i) {
    EXPECT_TRUE(out[1][i] == out[0][i]) << "kept records differ from the general path: " << kSteps[i].name;
    EXPECT_TRUE(out[2][i] == out[0][i]) << "records made afresh differ from the general path: " << kSteps[i].name;
  }
}

// Tiles and glyphs: texels in runs of all-opaque and all-clear eight-pixel groups (and mixed
// ones), blended one to one at every alignment: the groups that store texels as they are or
// leave the target alone give the general path's bytes, in both byte orders.
TEST(HostGraphicsQuad, OpaqueAndClearGroupsMatchTheGeneralPath) {
  std::vector<uint8_t> texels = TestTexels(32, 32, 37);
  for (size_t i = 0; i < 32 * 32; ++i) {
    const size_t x = i % 32, y = i / 32;
    const int run = static_cast<int>((x + 3 * y) / 8) % 3;   // 0 opaque, 1 clear, 2 as made
    if (run == 0) texels[i * 4 + 3] = 255;
    if (run == 1) texels[i * 4 + 3] = 0;
  }
  const uint32_t white = RGBA(255, 255, 255, 255);
  std::vector<V24> v;
  for (int k = 0; k < 40; ++k) {
    const float x = static_cast<float>((k * 13) % 200), y = static_cast<float>((k * 7) % 120);
    const float w = static_cast<float>(8 + k % 25);
    Gfx::Quad24(v, x, y, x + w, y + 16, 0, 0, w / 32.0f, 0.5f, white);
  }
  for (Format target : {Format::R8G8B8A8_UNORM, Format::B8G8R8A8_UNORM}) {
    std::vector<uint8_t> out[2];
    for (int m = 0; m < 2; ++m) {
      Gfx g;
      g.Init(256, 160, target);
      g.ctx->SetFastPathsEnabled(m == 1);
      const float bg[4] = {0.3f, 0.6f, 0.1f, 0.8f};
      g.ctx->ClearRenderTargetView(g.rtv, bg);
      g.SetBlend(true);
      Own<Texture2D> t;
      Own<ShaderResourceView> srv;
      g.MakeTexture(32, 32, texels, t, srv);
      g.SetSampler(FILTER_MIN_MAG_MIP_POINT, AddressMode::Clamp);
      g.Draw24(v, Topology::TriangleList, srv);
      out[m] = g.Pixels();
    }
    EXPECT_TRUE(out[1] == out[0]) << "one-to-one rows differ from the general path, target format "
                                  << static_cast<int>(target);
  }
}

// Sprite corners straight from the vertex bytes are projected four at a time. Under matrices
// that scale, skew the depth or divide by w, with corners at sub-pixel places, beyond the guard
// band, behind the eye, NaN or infinite, in the vertex orders the quad writers use: the same
// bytes and the same records as corner by corner, and the general path's bytes.
TEST(HostGraphicsQuad, CornersProjectedFourAtOnceMatchOneByOne) {
  struct Matrix { const char* name; float m[16]; bool depthClip; uint64_t minRecords; };
  const Matrix kMatrices[] = {
      {"pixels", {2.0f / 256, 0, 0, 0, 0, -2.0f / 160, 0, 0, 0, 0, 1, 0, -1, 1, 0, 1}, false, 80},
      {"odd scale, depth clip, z moving x and y",
       {0.0078431f, 0, 0, 0, 0, -0.0123457f, 0, 0, 0.0137f, -0.0071f, 0.3f, 0, -0.9871f, 1.0313f, 0.2f, 1}, true, 80},
      {"w from y", {0.011f, 0, 0, 0, 0, -0.017f, 0, 0.0031f, 0, 0, 1, 0, -1.1f, 1.2f, 0, 1.3f}, false, 0},   // no records: w differs
  };
  const float kInf = std::numeric_limits<float>::infinity(), kNaN = std::numeric_limits<float>::quiet_NaN();
  // Pair orders of corners a b d e: the font and plain quads, page entries, tiles.
  const int kWriters[][6] = {{A, B, E, E, D, A}, {A, B, D, B, E, D}, {A, B, D, D, B, E}};
  struct Corner { float x, y; };
  std::vector<std::array<Corner, 4>> quads;
  std::vector<float> depth;   // per quad
  // Each odd corner case first in its own pair, between ordinary sprites.
  auto sprite = [&](int k) {
    const float x = static_cast<float>((k * 37) % 230) + static_cast<float>(k % 7) / 7.0f;
    const float y = static_cast<float>((k * 23) % 140) + static_cast<float>(k % 5) / 5.0f;
    const float w = static_cast<float>(3 + k % 17) + 0.37f * static_cast<float>(k % 3), h = static_cast<float>(4 + k % 13);
    quads.push_back({{{x, y}, {x + w, y}, {x, y + h}, {x + w, y + h}}});
    depth.push_back(0.25f);
  };
  const std::array<Corner, 4> kOdd[] = {
      {{{-5000, 10}, {20, 10}, {-5000, 30}, {20, 30}}},         // past the guard band
      {{{10, 10}, {30, 10}, {10, 90000}, {30, 90000}}},         // far past it
      {{{40, 40}, {kNaN, 40}, {40, 60}, {60, 60}}},             // NaN
      {{{50, 50}, {70, 50}, {50, kInf}, {70, 70}}},             // infinite
      {{{60, -2000}, {80, -2000}, {60, 20}, {80, 20}}},         // behind the eye under "w from y"
      {{{100, 100}, {120, 100}, {100, 120}, {120, 120}}},       // beyond the far plane under "depth clip"
      {{{100, 100}, {120, 100}, {100, 120}, {120, 120}}},       // before the near plane under "depth clip"
  };
  const float kOddDepth[] = {0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 5.0f, -1.0f};
  for (int k = 0; k < 90; ++k) {
    if (k % 12 == 0 && k / 12 < static_cast<int>(std::size(kOdd))) {
      quads.push_back(kOdd[k / 12]);
      depth.push_back(kOddDepth[k / 12]);
    }
    sprite(k);
  }
  const std::vector<uint8_t> texels = TestTexels(16, 16, 43);
  for (const Matrix& mx : kMatrices) {
    std::vector<V24> v;
    for (size_t q = 0; q < quads.size(); ++q) {
      const float cu[4] = {0, 1, 0, 1}, cv[4] = {0, 0, 1, 1};
      const uint32_t col = q % 4 ? RGBA(255, 255, 255, 255) : RGBA(90, 200, 255, 160);
      for (int k : kWriters[q % 3]) v.push_back({cu[k], cv[k], col, quads[q][k].x, quads[q][k].y, depth[q]});
    }
    std::vector<uint8_t> out[3];
    uint64_t records[3] = {};
    for (int m = 0; m < 3; ++m) {   // general path, four at once, one by one
      Gfx g;
      g.Init(256, 160);
      float all[48] = {};
      for (int k = 0; k < 2; ++k) all[16 * k] = all[16 * k + 5] = all[16 * k + 10] = all[16 * k + 15] = 1.0f;
      memcpy(all + 32, mx.m, sizeof mx.m);
      g.ctx->UpdateSubresource(g.cbMat, 0, nullptr, all, 0, 0);
      RasterizerDesc rd;
      rd.cullMode = CullMode::None;
      rd.DepthClipEnable = mx.depthClip;
      Own<RasterizerState> rs;
      ASSERT_EQ(g.dev->CreateRasterizerState(&rd, &rs), S_OK);
      g.ctx->RSSetState(rs);
      g.ctx->SetFastPathsEnabled(m != 0);
      Raster_SetWideVectors(m != 2);
      const float bg[4] = {0.2f, 0.1f, 0.4f, 1.0f};
      g.ctx->ClearRenderTargetView(g.rtv, bg);
      g.SetBlend(true);
      Own<Texture2D> t;
      Own<ShaderResourceView> srv;
      g.MakeTexture(16, 16, texels, t, srv);
      g.SetSampler(FILTER_MIN_MAG_MIP_POINT, AddressMode::Wrap);
      const uint64_t before = Raster_RectangleRecords();
      g.Draw24(v, Topology::TriangleList, srv);
      records[m] = Raster_RectangleRecords() - before;
      out[m] = g.Pixels();
    }
    Raster_SetWideVectors(true);
    EXPECT_GE(records[1], mx.minRecords) << mx.name;
    EXPECT_EQ(records[1], records[2]) << "four at once made other records than one by one: " << mx.name;
    EXPECT_TRUE(out[1] == out[2]) << "four at once differs from one by one: " << mx.name;
    EXPECT_TRUE(out[1] == out[0]) << "four at once differs from the general path: " << mx.name;
  }
}

// Whole lists drawn again: records kept from an earlier draw of the same list are used only
// when the vertex bytes, the stage's matrix and every state the records hang on are the same,
// and what the draw itself reads (texels, blending) still takes effect. Every step's bytes
// equal those of the same step with the store of whole draws off; `kept` marks the steps
// that must find their records there.
TEST(HostGraphicsQuad, ListsDrawnAgainUseKeptRecordsOnlyWhenNothingTheyHangOnChanged) {
  enum Change { kNone, kNoBlend, kColourByte, kTexCoord, kMatrix, kViewport, kScissor, kCullBack, kFrontCcw, kNoDepthClip,
                kSmallTexture, kWrap, kBgraTarget, kFourWide, kOtherTexels };
  struct Step {
    const char* name;
    Change change;
    bool kept;
  };
  const Step kSteps[] = {
      {"first", kNone, false},
      {"the same again", kNone, true},
      {"blending off", kNoBlend, true},
      {"one colour byte changed", kColourByte, false},
      {"one texture coordinate changed", kTexCoord, false},
      {"the stage's matrix moved", kMatrix, false},
      {"the first again, after other vertices were shaded", kNone, true},
      {"the viewport moved", kViewport, false},
      {"cut by the scissor", kScissor, false},
      {"back faces culled", kCullBack, false},
      {"fronts counter-clockwise, back faces culled", kFrontCcw, false},
      {"no depth clip", kNoDepthClip, false},
      {"a smaller texture", kSmallTexture, false},
      {"wrapped", kWrap, false},
      {"the other byte order", kBgraTarget, false},
      {"four-wide loops", kFourWide, false},
      {"other texels of the same size", kOtherTexels, true},
  };
  const uint32_t white = RGBA(255, 255, 255, 255), tint = RGBA(255, 160, 40, 190);
  auto list = [&](Change c) {
    std::vector<V24> v;
    for (int k = 0; k < 40; ++k) {   // upright sprites, some mirrored (their faces turned)
      const float x = static_cast<float>((k * 29) % 200) + 0.25f * (k % 3), y = static_cast<float>((k * 17) % 130);
      const float w = static_cast<float>(6 + 3 * (k % 5)), h = static_cast<float>(5 + 2 * (k % 4));
      if (k % 7 == 3) Gfx::Quad24(v, x + w, y, x, y + h, 0, 0, 1.5f, 1.25f, tint);
      else Gfx::Quad24(v, x, y, x + w, y + h, -0.25f * (k % 5), 0, 1.5f, 1.25f, k % 3 ? white : tint);
    }
    for (int k = 0; k < 6; ++k) {   // turned sprites: triangles left over, shaded when drawn
      const float cx = 30.0f + 37.0f * k, cy = 120.0f, a = 0.3f + 0.2f * k, dx = 9 * std::cos(a), dy = 9 * std::sin(a);
      const V24 p0{0, 0, white, cx - dx + dy, cy - dy - dx, 0}, p1{1, 0, white, cx + dx + dy, cy + dy - dx, 0};
      const V24 p2{0, 1, white, cx - dx - dy, cy - dy + dx, 0}, p3{1, 1, white, cx + dx - dy, cy + dy + dx, 0};
      v.insert(v.end(), {p0, p1, p2, p2, p1, p3});
    }
    Gfx::Quad24(v, 100, 60, 140, 90, 0, 0, 1, 1, white);   // behind the near plane: only drawn without depth clip
    for (size_t i = v.size() - 6; i < v.size(); ++i) v[i].z = -0.5f;
    if (c == kColourByte) v[13].col ^= 0x100u;
    if (c == kTexCoord) v[20].u += 1.0f / 64;
    return v;
  };
  const Rect scissor{30, 20, 150, 90};
  std::vector<uint8_t> out[2][std::size(kSteps)];
  uint64_t hits[std::size(kSteps)] = {};
  for (int run = 0; run < 2; ++run) {   // the store on, then off: every draw made afresh
    Raster_SetDrawMemo(run == 0);
    for (size_t i = 0; i < std::size(kSteps); ++i) {
      const Change c = kSteps[i].change;
      Raster_SetWideVectors(c != kFourWide);
      Gfx g;
      g.Init(256, 160, c == kBgraTarget ? Format::B8G8R8A8_UNORM : Format::R8G8B8A8_UNORM);
      RasterizerDesc rd;
      rd.cullMode = c == kCullBack || c == kFrontCcw ? CullMode::Back : CullMode::None;
      rd.FrontCounterClockwise = c == kFrontCcw;
      rd.DepthClipEnable = c != kNoDepthClip;
      rd.ScissorEnable = c == kScissor;
      Own<RasterizerState> rs;
      ASSERT_EQ(g.dev->CreateRasterizerState(&rd, &rs), S_OK);
      g.ctx->RSSetState(rs);
      g.ctx->RSSetScissorRects(1, &scissor);
      if (c == kViewport) g.SetViewport(-3, -2, 262, 166);   // the same clip
      if (c == kMatrix) {
        float m[48] = {};
        for (int k = 0; k < 3; ++k) m[16 * k] = m[16 * k + 5] = m[16 * k + 10] = m[16 * k + 15] = 1.0f;
        m[32] = 2.0f / 256;
        m[37] = -2.0f / 160;
        m[44] = -1.0f + 2.0f * 2.5f / 256;
        m[45] = 1.0f;
        g.ctx->UpdateSubresource(g.cbMat, 0, nullptr, m, 0, 0);
      }
      const float bg[4] = {0.1f, 0.3f, 0.2f, 1.0f};
      g.ctx->ClearRenderTargetView(g.rtv, bg);
      g.SetBlend(c != kNoBlend);
      const uint32_t size = c == kSmallTexture ? 8 : 16;
      Own<Texture2D> t;
      Own<ShaderResourceView> srv;
      g.MakeTexture(size, size, TestTexels(size, size, c == kOtherTexels ? 77 : 31), t, srv);
      g.SetSampler(FILTER_MIN_MAG_MIP_POINT, c == kWrap ? AddressMode::Wrap : AddressMode::Clamp);
      const uint64_t before = Raster_DrawMemoHits();
      g.Draw24(list(c), Topology::TriangleList, srv);
      hits[i] += Raster_DrawMemoHits() - before;
      out[run][i] = g.Pixels();
    }
  }
  Raster_SetDrawMemo(true);
  Raster_SetWideVectors(true);
  for (size_t i = 0; i < std::size(kSteps); ++i) {
    EXPECT_EQ(hits[i], kSteps[i].kept ? 1u : 0u) << kSteps[i].name;
    EXPECT_TRUE(out[0][i] == out[1][i]) << "kept records drew other bytes: " << kSteps[i].name;
    // The byte order is read back the same, and the four-wide loops give the same bytes.
    const Change c = kSteps[i].change;
    if (c != kNone && c != kBgraTarget && c != kFourWide) {
      EXPECT_FALSE(out[1][i] == out[1][0]) << "the change shows nowhere: " << kSteps[i].name;
    }
  }
}

// A list drawn again with some of its pairs changed takes the records of the unchanged ones
// from its earlier draw: only where a pair starts at the same triangle there, with the same
// bytes, under the same key and stage matrix. Every step's bytes equal those of the same step
// with the store of whole draws off (each list made afresh); `taken` marks the steps that
// must take records from an earlier list.
TEST(HostGraphicsQuad, ListsDrawnAgainWithSomePairsChangedTakeOnlyTheUnchangedPairsRecords) {
  enum Change { kSame, kMoveWhole, kMoveQuarter, kBreakPair, kBreakAndMove, kFirst, kLast, kAll, kOther, kMatrix, kScissor };
  struct Step {
    const char* name;
    Change change;
    bool taken;
  };
  const Step kSteps[] = {
      {"first", kSame, false},
      {"one sprite moved by whole pixels", kMoveWhole, true},
      {"one sprite moved by a quarter pixel", kMoveQuarter, true},
      {"one pair broken: the pairs after it start one triangle later", kBreakPair, true},
      {"the broken list with another sprite moved: pairs at odd starts", kBreakAndMove, true},
      {"the first sprite's colour changed", kFirst, true},
      {"the last sprite's texture coordinates changed", kLast, true},
      {"every sprite moved", kAll, false},
      {"another list of the same length", kOther, false},
      {"one sprite moved, under another stage matrix", kMatrix, false},
      {"one sprite moved, cut by the scissor", kScissor, false},
  };
  const uint32_t white = RGBA(255, 255, 255, 255), tint = RGBA(255, 160, 40, 190);
  auto list = [&](Change c) {
    std::vector<V24> v;
    for (int k = 0; k < 40; ++k) {
      float x = static_cast<float>((k * 29) % 200) + 0.25f * (k % 3), y = static_cast<float>((k * 17) % 130);
      if (c == kAll) x += 2.0f;
      if (c == kOther) y = static_cast<float>((k * 23) % 130);
      if ((c == kMoveWhole || c == kBreakAndMove || c == kMatrix || c == kScissor) && k == 30) x += 3.0f;
      if (c == kMoveQuarter && k == 17) x += 0.25f;
      const float w = static_cast<float>(6 + 3 * (k % 5)), h = static_cast<float>(5 + 2 * (k % 4));
      uint32_t col = k % 3 ? white : tint;
      if (c == kFirst && k == 0) col = RGBA(90, 200, 255, 255);
      const float u1 = c == kLast && k == 39 ? 1.25f : 1.5f;
      Gfx::Quad24(v, x, y, x + w, y + h, -0.25f * (k % 5), 0, u1, 1.25f, col);
    }
    for (int k = 0; k < 3; ++k) {   // turned sprites: triangles left over
      const float cx = 30.0f + 37.0f * k, cy = 120.0f, a = 0.3f + 0.2f * k, dx = 9 * std::cos(a), dy = 9 * std::sin(a);
      const V24 p0{0, 0, white, cx - dx + dy, cy - dy - dx, 0}, p1{1, 0, white, cx + dx + dy, cy + dy - dx, 0};
      const V24 p2{0, 1, white, cx - dx - dy, cy - dy + dx, 0}, p3{1, 1, white, cx + dx - dy, cy + dy + dx, 0};
      v.insert(v.end(), {p0, p1, p2, p2, p1, p3});
    }
    if (c == kBreakPair || c == kBreakAndMove) v[6 * 12 + 5].x += 0.5f;   // its halves no longer tile a rectangle
    return v;
  };
  const Rect scissor{30, 20, 150, 90};
  std::vector<uint8_t> out[2][std::size(kSteps)];
  uint64_t kept[std::size(kSteps)] = {};
  for (int run = 0; run < 2; ++run) {   // the store on, then off
    Raster_SetDrawMemo(run == 0);
    for (size_t i = 0; i < std::size(kSteps); ++i) {
      const Change c = kSteps[i].change;
      Gfx g;
      g.Init(256, 160);
      RasterizerDesc rd;
      rd.cullMode = CullMode::None;
      rd.ScissorEnable = c == kScissor;
      Own<RasterizerState> rs;
      ASSERT_EQ(g.dev->CreateRasterizerState(&rd, &rs), S_OK);
      g.ctx->RSSetState(rs);
      g.ctx->RSSetScissorRects(1, &scissor);
      if (c == kMatrix) {
        float m[48] = {};
        for (int k = 0; k < 3; ++k) m[16 * k] = m[16 * k + 5] = m[16 * k + 10] = m[16 * k + 15] = 1.0f;
        m[32] = 2.0f / 256;
        m[37] = -2.0f / 160;
        m[44] = -1.0f + 2.0f * 2.0f / 256;
        m[45] = 1.0f;
        g.ctx->UpdateSubresource(g.cbMat, 0, nullptr, m, 0, 0);
      }
      const float bg[4] = {0.1f, 0.3f, 0.2f, 1.0f};
      g.ctx->ClearRenderTargetView(g.rtv, bg);
      g.SetBlend(true);
      Own<Texture2D> t;
      Own<ShaderResourceView> srv;
      g.MakeTexture(16, 16, TestTexels(16, 16, 31), t, srv);
      g.SetSampler(FILTER_MIN_MAG_MIP_POINT, AddressMode::Mirror);
      const uint64_t before = Raster_PairsTakenFromEarlierList();
      g.Draw24(list(c), Topology::TriangleList, srv);
      kept[i] += Raster_PairsTakenFromEarlierList() - before;
      out[run][i] = g.Pixels();
    }
  }
  Raster_SetDrawMemo(true);
  for (size_t i = 0; i < std::size(kSteps); ++i) {
    EXPECT_TRUE(out[0][i] == out[1][i]) << "records taken from the earlier list drew other bytes: " << kSteps[i].name;
    if (kSteps[i].taken) {
      EXPECT_GE(kept[i], 10u) << "unchanged pairs were made again: " << kSteps[i].name;
    } else {
      EXPECT_EQ(kept[i], 0u) << "records taken from a list they do not belong to: " << kSteps[i].name;
    }
    if (i > 0) {
      EXPECT_FALSE(out[1][i] == out[1][0]) << "the change shows nowhere: " << kSteps[i].name;
    }
  }
}

// A title over a scene: sprites whose colour changes along the rows (no record: drawn triangle
// by triangle) among upright ones. A list drawn again with a few items changed takes the
// unchanged triangles' items from its earlier draw, whichever pass of the build reached them
// (a lone triangle shifts the pairing by one); each change is drawn after the list it changes,
// and its bytes must equal a fresh build's.
TEST(HostGraphicsQuad, ListsDrawnAgainTakeTheirUnchangedLoneTrianglesFromTheEarlierDraw) {
  enum Change { kBase, kOneGradient, kOneUpright, kSeveral, kSwapped, kGrown, kShrunk, kBrokenPair };
  struct Step {
    const char* name;
    Change change;
    bool taken;   // lone triangles taken from the list drawn before
  };
  const Step kSteps[] = {
      {"first", kBase, false},
      {"one gradient sprite moved by a quarter pixel", kOneGradient, true},
      {"one upright sprite moved by a fraction", kOneUpright, true},
      {"several sprites of both kinds moved", kSeveral, true},
      {"two overlapping gradient sprites swapped", kSwapped, true},
      {"the list grown by a sprite", kGrown, false},
      {"the list shrunk by a sprite", kShrunk, false},
      {"an upright pair broken: drawn triangle by triangle", kBrokenPair, true},
  };
  const uint32_t left = RGBA(255, 255, 0, 255), right = RGBA(255, 160, 64, 220), aqua = RGBA(0, 255, 255, 200);
  auto list = [&](Change c) {
    std::vector<V24> v;
    const int n = c == kGrown ? 25 : c == kShrunk ? 23 : 24;
    for (int k = 0; k < n; ++k) {
      // Neighbours overlap: the order they are drawn in shows.
      float x = 4.0f + 6.0f * static_cast<float>(k % 12) + 0.25f * (k % 4), y = k < 12 ? 8.0f : 40.0f;
      const bool gradient = k % 3 != 2;
      if ((c == kOneGradient || c == kSeveral) && k == 4) x += 0.25f;
      if ((c == kOneUpright || c == kSeveral) && k == 17) x += 0.6f;
      if (c == kSeveral && k == 9) y += 20.0f;   // across the band at row 32
      const float w = 7.0f + static_cast<float>(k % 3), h = 11.0f;
      const V24 a{0, 0, gradient ? left : aqua, x, y, 0}, b{1, 0, gradient ? right : aqua, x + w, y, 0};
      const V24 d{0, 1, gradient ? left : aqua, x, y + h, 0}, e{1, 1, gradient ? right : aqua, x + w, y + h, 0};
      v.insert(v.end(), {a, b, d, d, b, e});
    }
    if (c == kSwapped) std::swap_ranges(v.begin() + 6 * 3, v.begin() + 6 * 4, v.begin() + 6 * 4);
    if (c == kBrokenPair) v[6 * 2 + 5].y += 0.5f;   // its halves no longer tile a rectangle
    return v;
  };
  std::vector<uint8_t> out[2][std::size(kSteps)];
  uint64_t taken[std::size(kSteps)] = {};
  for (int run = 0; run < 2; ++run) {   // the store on, then off
    Raster_SetDrawMemo(run == 0);
    for (size_t i = 0; i < std::size(kSteps); ++i) {
      Gfx g;
      g.Init(160, 64);
      const float bg[4] = {0.2f, 0.1f, 0.3f, 1.0f};
      Own<Texture2D> t;
      Own<ShaderResourceView> srv;
      g.MakeTexture(16, 16, TestTexels(16, 16, 7), t, srv);
      g.SetSampler(FILTER_MIN_MAG_MIP_POINT, AddressMode::Clamp);
      g.SetBlend(true);
      for (const Change c : {kBase, kSteps[i].change}) {   // the list it changes, then the change
        g.ctx->ClearRenderTargetView(g.rtv, bg);
        const uint64_t before = Raster_TrianglesTakenFromEarlierList();
        TilePool::SetSplitAlways(true);   // bands: a box taken wrongly leaves rows undrawn
        g.Draw24(list(c), Topology::TriangleList, srv);
        TilePool::SetSplitAlways(false);
        if (run == 0) taken[i] = Raster_TrianglesTakenFromEarlierList() - before;
      }
      out[run][i] = g.Pixels();
    }
  }
  Raster_SetDrawMemo(true);
  for (size_t i = 0; i < std::size(kSteps); ++i) {
    EXPECT_TRUE(out[0][i] == out[1][i]) << "items taken from the earlier list drew other bytes: " << kSteps[i].name;
    if (kSteps[i].taken) {
      EXPECT_GE(taken[i], 20u) << "unchanged lone triangles were made again: " << kSteps[i].name;
    } else if (kSteps[i].change != kBase) {
      EXPECT_EQ(taken[i], 0u) << "items taken from a list of another length: " << kSteps[i].name;
    }
    if (i > 0) {
      EXPECT_FALSE(out[1][i] == out[1][0]) << "the change shows nowhere: " << kSteps[i].name;
    }
  }
}

// Pairs are drawn from their records; only the triangles left over are shaded, run by run.
// Each list mixes upright sprites with turned ones (left-over runs between records, one across
// the 512-triangle chunk boundary). Before every records draw another list of the same length
// is drawn the general way, so this thread's shaded vertices hold the other list's values
// wherever the records draw fails to shade. Made afresh, then drawn again from kept records.
TEST(HostGraphicsQuad, TrianglesLeftOverAmongRecordsAreShadedEveryOne) {
  const uint32_t white = RGBA(255, 255, 255, 255), tint = RGBA(255, 160, 40, 190);
  auto list = [&](float shift, uint32_t seed) {
    std::vector<V24> v;
    for (int k = 0; k < 200; ++k) {
      if (k % 9 == 4 || k == 85) {   // turned: two triangles left over (sprite 85 spans triangles 510..511)
        const float cx = 20.0f + static_cast<float>((k * 31) % 210), cy = 15.0f + static_cast<float>((k * 13) % 130);
        const float a = 0.2f + 0.05f * static_cast<float>(k % 11) + shift, dx = 8 * std::cos(a), dy = 8 * std::sin(a);
        const uint32_t col = k % 2 ? tint : RGBA(static_cast<uint8_t>(seed * k), 200, 90, 230);
        const V24 p0{0, 0, col, cx - dx + dy, cy - dy - dx, 0}, p1{1, 0, col, cx + dx + dy, cy + dy - dx, 0};
        const V24 p2{0, 1, col, cx - dx - dy, cy - dy + dx, 0}, p3{1, 1, col, cx + dx - dy, cy + dy + dx, 0};
        v.insert(v.end(), {p0, p1, p2, p2, p1, p3});
        continue;
      }
      const float x = static_cast<float>((k * 29) % 220) + shift, y = static_cast<float>((k * 17) % 140);
      Gfx::Quad24(v, x, y, x + 7 + static_cast<float>(k % 4), y + 6, 0, 0, 1.25f, 1.5f, k % 3 ? white : tint);
    }
    return v;
  };
  const std::vector<V24> lists[2] = {list(0.0f, 7), list(3.5f, 29)};
  const std::vector<uint8_t> texels = TestTexels(16, 16, 41);
  auto draw = [&](const std::vector<V24>& v, bool records) {
    Gfx g;
    g.Init(256, 160);
    g.ctx->SetFastPathsEnabled(records);
    Raster_SetRectangles(records);
    const float bg[4] = {0.2f, 0.1f, 0.3f, 1.0f};
    g.ctx->ClearRenderTargetView(g.rtv, bg);
    g.SetBlend(true);
    Own<Texture2D> t;
    Own<ShaderResourceView> srv;
    g.MakeTexture(16, 16, texels, t, srv);
    g.SetSampler(FILTER_MIN_MAG_MIP_POINT, AddressMode::Clamp);
    TilePool::SetSplitAlways(true);
    g.Draw24(v, Topology::TriangleList, srv);
    TilePool::SetSplitAlways(false);
    Raster_SetRectangles(true);
    return g.Pixels();
  };
  for (int l = 0; l < 2; ++l) {
    const std::vector<uint8_t> expected = draw(lists[l], false);
    for (const char* way : {"made afresh", "from kept records"}) {
      const uint64_t records = Raster_RectangleRecords(), hits = Raster_DrawMemoHits();
      draw(lists[1 - l], false);
      const std::vector<uint8_t> got = draw(lists[l], true);
      EXPECT_GE(Raster_RectangleRecords() - records, 150u) << way;
      EXPECT_EQ(Raster_DrawMemoHits() - hits, way[0] == 'f' ? 1u : 0u) << way;
      EXPECT_TRUE(got == expected) << "list " << l << ", " << way << ": records draw differs from the general path";
    }
  }
}
