// Conformance of the software rasteriser: exact pixels for fill rule, lines, points,
// sampling, blending, depth/stencil, scissor, clipping, and the built-in shaders.
#include <cmath>
#include <set>

#include "tests/Host/Graphics/GfxFixture.h"

using namespace gfxtest;

namespace {

// Collects the coordinates of pixels whose chosen channel byte is not 0. The default is red, so a
// pixel drawn with red 0 counts as unlit. Comparing the set with an expected one catches stray
// pixels as well as missing ones, but a set can't show how often a pixel was drawn, so tests that
// care check the byte value too.
std::set<std::pair<int, int>> Lit(const Gfx& g, const std::vector<uint8_t>& px, int channel = 0) {
  std::set<std::pair<int, int>> s;
  for (uint32_t y = 0; y < g.H; ++y)
    for (uint32_t x = 0; x < g.W; ++x)
      if (g.At(px, x, y)[channel] != 0) s.insert({static_cast<int>(x), static_cast<int>(y)});
  return s;
}

// Builds the half-open rectangle of pixels from x0 to x1 - 1 and y0 to y1 - 1. Area(0, 0, 5, 1) is
// five pixels of row 0; if x1 <= x0 or y1 <= y0 the set is empty.
std::set<std::pair<int, int>> Area(int x0, int y0, int x1, int y1) {
  std::set<std::pair<int, int>> s;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) s.insert({x, y});
  return s;
}

// Expected byte for "blend in float, write back round(f x 255)".
uint8_t RoundByte(float f) { return static_cast<uint8_t>(std::floor(f * 255.0f + 0.5f)); }

}  // namespace

// Two triangles sharing a diagonal, edges through pixel centres: the top-left rule keeps
// left and top edges, drops right and bottom ones, and the diagonal is drawn once (additive
// blending would show a pixel drawn twice as 128).
TEST(HostGraphicsRaster, RectangleOfTwoTrianglesFollowsTopLeftRule) {
  struct Case { float x0, y0, x1, y1; bool flipDiagonal; bool ccw; };
  const Case cases[] = {
      {1.5f, 1.5f, 5.5f, 4.5f, false, false}, {1.5f, 1.5f, 5.5f, 4.5f, true, false},
      {1.5f, 1.5f, 5.5f, 4.5f, false, true},  {2.0f, 1.0f, 7.0f, 6.0f, true, true},
      {0.25f, 0.75f, 3.75f, 2.5f, false, false},
  };
  for (const Case& c : cases) {
    Gfx g;
    g.Init(12, 10);
    // With One/One blending each draw adds to the target, so a pixel hit by both triangles reads
    // 64 + 64 = 128 and not 64.
    g.SetBlend(true, Blend::One, Blend::One, Blend::One, Blend::One);
    uint32_t col = RGBA(64, 0, 0, 255);
    V16 a{c.x0, c.y0, 0, col}, b{c.x1, c.y0, 0, col}, d{c.x0, c.y1, 0, col}, e{c.x1, c.y1, 0, col};
    // a, b, d, e are the top-left, top-right, bottom-left and bottom-right corners. Unflipped, the
    // triangles share the edge b-d; flipped, they share a-e. The covered area is the same either
    // way.
    std::vector<V16> v = c.flipDiagonal ? std::vector<V16>{a, b, e, a, e, d} : std::vector<V16>{a, b, d, d, b, e};
    if (c.ccw) {
      // Swapping the last two vertices of a triangle reverses its winding and keeps its shape, so
      // the expected pixels do not change.
      for (size_t i = 0; i < v.size(); i += 3) std::swap(v[i + 1], v[i + 2]);
    }
    g.Draw16(v, Topology::TriangleList);
    auto px = g.Pixels();
    // ceil(edge - 0.5) is the first pixel whose centre lies on or past the edge. A left edge at
    // 1.5 gives 1, so pixel 1 is kept with its centre exactly on the edge; a right edge at 5.5
    // gives 5 as the exclusive end, so pixel 5 is dropped. The last case, 0.25..3.75 by 0.75..2.5,
    // gives columns 0 to 3 of row 1.
    int x0 = static_cast<int>(std::ceil(c.x0 - 0.5f)), y0 = static_cast<int>(std::ceil(c.y0 - 0.5f));
    int x1 = static_cast<int>(std::ceil(c.x1 - 0.5f)), y1 = static_cast<int>(std::ceil(c.y1 - 0.5f));
    EXPECT_EQ(Lit(g, px), Area(x0, y0, x1, y1)) << c.x0 << "," << c.y0 << " " << c.flipDiagonal << c.ccw;
    for (auto [x, y] : Lit(g, px)) EXPECT_EQ(g.At(px, x, y)[0], 64) << "pixel drawn twice at " << x << "," << y;
  }
}

TEST(HostGraphicsRaster, CullModesUseClockwiseFrontFaces) {
  struct Case { CullMode cull; bool clockwise; bool drawn; };
  // Each cull mode is tried with both windings. Back must drop the counter-clockwise triangle and
  // Front the clockwise one, which together pin clockwise as the front face.
  const Case cases[] = {{CullMode::None, true, true},  {CullMode::None, false, true}, {CullMode::Back, true, true},
                        {CullMode::Back, false, false}, {CullMode::Front, true, false}, {CullMode::Front, false, true}};
  for (const Case& c : cases) {
    Gfx g;
    g.Init(8, 8);
    g.SetRaster(c.cull);
    uint32_t col = RGBA(255, 255, 255, 255);
    V16 a{0, 0, 0, col}, b{8, 0, 0, col}, d{0, 8, 0, col};   // a, b, d runs clockwise on screen
    g.Draw16(c.clockwise ? std::vector<V16>{a, b, d} : std::vector<V16>{a, d, b}, Topology::TriangleList);
    // Exact coverage does not matter here, just whether anything was drawn: a culled triangle must
    // leave the red channel empty.
    EXPECT_EQ(!Lit(g, g.Pixels()).empty(), c.drawn) << static_cast<int>(c.cull) << c.clockwise;
  }
}

TEST(HostGraphicsRaster, QuadReproducesTextureWithPointAndLinearSampling) {
  std::vector<uint8_t> tex(10 * 10 * 4);
  // Gives neighbouring texels and channels differing bytes, alpha included, so a swapped channel
  // or a lookup one texel off shows up as a mismatch.
  for (size_t i = 0; i < tex.size(); ++i) tex[i] = static_cast<uint8_t>((i * 37 + 11) ^ (i >> 3));
  for (uint32_t filter : {FILTER_MIN_MAG_MIP_POINT, FILTER_MIN_MAG_MIP_LINEAR, FILTER_ANISOTROPIC}) {
    // The same expected bytes apply with the fast paths on and off, so the two settings must agree
    // exactly.
    for (bool fast : {true, false}) {
      Gfx g;
      g.Init(16, 14);
      g.ctx->SetFastPathsEnabled(fast);
      Own<Texture2D> t;
      Own<ShaderResourceView> srv;
      g.MakeTexture(10, 10, tex, t, srv);
      g.SetSampler(filter);
      std::vector<V24> v;
      // Ten texels cover ten pixels at whole-number corners, so pixel centres land on texel
      // centres: pixel 3 has u = 0.5 / 10, the middle of texel 0. Linear filtering then gives its
      // neighbours no weight, which is why the three filters share one expected result.
      Gfx::Quad24(v, 3, 2, 13, 12, 0, 0, 1, 1, RGBA(255, 255, 255, 255));
      g.Draw24(v, Topology::TriangleList, srv);
      auto px = g.Pixels();
      for (uint32_t y = 0; y < 14; ++y)
        for (uint32_t x = 0; x < 16; ++x) {
          bool inside = x >= 3 && x < 13 && y >= 2 && y < 12;
          for (int k = 0; k < 4; ++k) {
            // Subtracting the quad's corner (3, 2) turns a pixel into its texel. Outside the quad
            // all four channels must still be 0, alpha too.
            uint8_t want = inside ? tex[((y - 2) * 10 + (x - 3)) * 4 + k] : 0;
            ASSERT_EQ(g.At(px, x, y)[k], want) << "filter " << filter << " at " << x << "," << y << " ch " << k;
          }
        }
    }
  }
}

TEST(HostGraphicsRaster, LinearSamplingBetweenTexelsMixesWithQuantisedWeights) {
  Gfx g;
  g.Init(4, 1);
  Own<Texture2D> t;
  Own<ShaderResourceView> srv;
  g.MakeTexture(2, 1, {0, 0, 0, 255, 255, 255, 255, 255}, t, srv);
  g.SetSampler(FILTER_MIN_MAG_MIP_LINEAR);
  std::vector<V24> v;
  Gfx::Quad24(v, 0, 0, 4, 1, 0, 0, 1, 1, RGBA(255, 255, 255, 255));   // 2 texels over 4 pixels
  g.Draw24(v, Topology::TriangleList, srv);
  auto px = g.Pixels();
  // Pixel centres fall at texel positions -0.25, 0.25, 0.75, 1.25: weights 0, 64/256, 192/256, 1 (clamped).
  EXPECT_EQ(g.At(px, 0, 0)[0], 0);
  // A weight of 0.25 gives 63.75, which rounds to 64; the 0.75 on the next line gives 191.25,
  // which rounds to 191.
  EXPECT_EQ(g.At(px, 1, 0)[0], RoundByte(64.0f / 256.0f));
  EXPECT_EQ(g.At(px, 2, 0)[0], RoundByte(192.0f / 256.0f));
  EXPECT_EQ(g.At(px, 3, 0)[0], 255);
}

TEST(HostGraphicsRaster, AlphaBlendingRoundsTheFloatResult) {
  // 127 and 128 sit either side of one half, while 1 and 254 sit next to the ends of the range,
  // where a wrong rounding or a divide by 256 would show.
  for (uint8_t alpha : {128, 127, 1, 254}) {
    for (bool fast : {true, false}) {
      Gfx g;
      g.Init(4, 4);
      g.ctx->SetFastPathsEnabled(fast);
      g.SetBlend(true);
      Own<Texture2D> t;
      Own<ShaderResourceView> srv;
      g.MakeTexture(1, 1, {255, 0, 0, alpha}, t, srv);
      g.SetSampler(FILTER_MIN_MAG_MIP_POINT);
      std::vector<V24> v;
      Gfx::Quad24(v, 0, 0, 4, 4, 0, 0, 1, 1, RGBA(255, 255, 255, 255));
      g.Draw24(v, Topology::TriangleList, srv);
      auto px = g.Pixels();
      float a = static_cast<float>(alpha) / 255.0f;
      // Spells out source x a + target x (1 - a) for a red of 1 over a target of 0, so the result
      // is just a, rounded back to a byte.
      uint8_t r = RoundByte(1.0f * a + 0.0f * (1.0f - a));
      EXPECT_EQ(g.At(px, 2, 2)[0], r) << int(alpha);
      EXPECT_EQ(g.At(px, 2, 2)[1], 0);
      // The source alpha is itself scaled by the source alpha, and the target's alpha of 0 adds
      // nothing. For 128 that is 128 x 128 / 255 = 64.25, stored as 64.
      EXPECT_EQ(g.At(px, 2, 2)[3], RoundByte(a * a));
    }
  }
  // The classic case: half red over black gives 128 (alpha byte 128 is 0.50196).
  EXPECT_EQ(RoundByte(128.0f / 255.0f), 128);
}

TEST(HostGraphicsRaster, BlendFactorsWriteMaskAndOperations) {
  Gfx g;
  g.Init(2, 1);
  float dst[4] = {0.5f, 0.25f, 1.0f, 0.5f};
  g.ctx->ClearRenderTargetView(g.rtv, dst);
  // Colour is source x target with nothing added, and alpha is the source alone. The write mask
  // lets just red and alpha through.
  g.SetBlend(true, Blend::DestColor, Blend::Zero, Blend::One, Blend::Zero, COLOR_WRITE_RED | COLOR_WRITE_ALPHA);
  std::vector<V16> v;
  Gfx::Quad16(v, 0, 0, 2, 1, 0, RGBA(255, 255, 0, 51));
  g.Draw16(v, Topology::TriangleList);
  auto px = g.Pixels();
  uint8_t d0 = RoundByte(0.5f), d1 = RoundByte(0.25f);
  // Blending reads the stored byte and not the float passed to the clear: 0.5 was stored as 128,
  // which reads back as 0.50196.
  float dr = static_cast<float>(d0) / 255.0f;
  EXPECT_EQ(px[0], RoundByte(1.0f * dr));   // red: src x dst colour
  EXPECT_EQ(px[1], d1);                     // green masked off
  // The source blue is 0, so a write that ignored the mask would turn this 255 into 0.
  EXPECT_EQ(px[2], 255);                    // blue masked off
  EXPECT_EQ(px[3], 51);                     // alpha: one x src
}

TEST(HostGraphicsRaster, LinesLightTheDiamondExitPixels) {
  struct Case { Topology topo; std::vector<std::pair<float, float>> pts; std::set<std::pair<int, int>> want; };
  // A pixel is lit when the line leaves the diamond around its centre, so the pixel where a line
  // ends stays dark. From 0.5 to 5.5 lights columns 0 to 4, and the reverse lights 1 to 5. The
  // slanted line from (1, 1) to (5, 3) has y = 1.25, 1.75, 2.25 and 2.75 at the centres of columns
  // 1 to 4, hence rows 1, 1, 2, 2. In the strip, the corner pixel (4, 0) comes from the second
  // segment alone.
  std::vector<Case> cases = {
      {Topology::LineList, {{0.5f, 0.5f}, {5.5f, 0.5f}}, Area(0, 0, 5, 1)},
      {Topology::LineList, {{5.5f, 0.5f}, {0.5f, 0.5f}}, Area(1, 0, 6, 1)},
      {Topology::LineList, {{1, 1}, {5, 3}}, {{1, 1}, {2, 1}, {3, 2}, {4, 2}}},
      {Topology::LineList, {{2.5f, 0.5f}, {2.5f, 4.5f}}, Area(2, 0, 3, 4)},
      {Topology::LineList, {{0, 0}, {4, 0}, {0, 2}, {4, 2}}, {}},   // along pixel edges: rows -1/0 and 1/2 boundaries
      {Topology::LineStrip, {{0.5f, 0.5f}, {4.5f, 0.5f}, {4.5f, 4.5f}}, {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {4, 1}, {4, 2}, {4, 3}}},
  };
  // Edge-aligned horizontal lines: y = 0 lights row 0 (floor rule), y = 2 lights row 2.
  cases[4].want = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {0, 2}, {1, 2}, {2, 2}, {3, 2}};
  for (const Case& c : cases) {
    Gfx g;
    g.Init(8, 6);
    g.SetBlend(true, Blend::One, Blend::One, Blend::One, Blend::One);
    std::vector<V16> v;
    for (auto [x, y] : c.pts) v.push_back({x, y, 0, RGBA(50, 0, 0, 255)});
    g.Draw16(v, c.topo);
    auto px = g.Pixels();
    EXPECT_EQ(Lit(g, px), c.want) << "case starting " << c.pts[0].first << "," << c.pts[0].second;
    // Additive blending makes a pixel lit twice read 100. This matters at the joint of the strip,
    // where both segments touch the same pixel.
    for (auto [x, y] : Lit(g, px)) EXPECT_EQ(g.At(px, x, y)[0], 50) << "pixel lit twice at " << x << "," << y;
  }
}

TEST(HostGraphicsRaster, PointsCoverOnePixel) {
  Gfx g;
  g.Init(6, 6);
  uint32_t col = RGBA(255, 0, 0, 255);
  // A point behaves as a 1x1 square around its position under the top-left rule. At 3.0 the square
  // spans 2.5 to 3.5 with centres on both edges, and the left and top ones win, giving pixel (2,
  // 2). At 4.9 it spans 4.4 to 5.4 and holds the centre 4.5, so column 4. The point at x = -1
  // falls off the target.
  g.Draw16({{0.5f, 0.5f, 0, col}, {3.0f, 3.0f, 0, col}, {4.9f, 1.2f, 0, col}, {-1.0f, 2.0f, 0, col}}, Topology::PointList);
  std::set<std::pair<int, int>> want = {{0, 0}, {2, 2}, {4, 1}};
  EXPECT_EQ(Lit(g, g.Pixels()), want);
}

TEST(HostGraphicsRaster, WireframeDrawsTriangleEdgesAsLines) {
  Gfx g;
  g.Init(8, 8);
  // With culling off, winding cannot hide an edge.
  g.SetRaster(CullMode::None, FillMode::Wireframe);
  std::vector<V16> v;
  Gfx::Quad16(v, 0.5f, 0.5f, 6.5f, 6.5f, 0, RGBA(255, 0, 0, 255));
  g.Draw16(v, Topology::TriangleList);
  auto lit = Lit(g, g.Pixels());
  // Both possible diagonals of this quad pass through the centre of pixel (3, 3), and neither
  // touches (1, 4), so the checks hold whichever way the quad is split.
  EXPECT_TRUE(lit.count({0, 0}) && lit.count({3, 3}) && lit.count({5, 0}));
  EXPECT_FALSE(lit.count({1, 4})) << "interior filled in wireframe";
}

TEST(HostGraphicsRaster, DepthComparisons) {
  // The flags say whether a fragment at 0.25, 0.5 or 0.75 passes against a stored depth of 0.5.
  struct Case { Comparison f; bool nearer, equal, farther; };
  const Case cases[] = {{Comparison::Never, false, false, false},   {Comparison::Less, true, false, false},
                        {Comparison::Equal, false, true, false},    {Comparison::LessEqual, true, true, false},
                        {Comparison::Greater, false, false, true},  {Comparison::NotEqual, true, false, true},
                        {Comparison::GreaterEqual, false, true, true}, {Comparison::Always, true, true, true}};
  for (const Case& c : cases) {
    Gfx g;
    g.Init(3, 1);
    g.ctx->ClearDepthStencilView(g.dsv, CLEAR_DEPTH, 0.5f, 0);
    g.SetDepth(true, c.f, true);
    std::vector<V16> v;
    Gfx::Quad16(v, 0, 0, 1, 1, 0.25f, RGBA(255, 0, 0, 255));
    // For Equal to pass, this interpolated 0.5 must end up as exactly the same stored value as the
    // 0.5 written by the clear.
    Gfx::Quad16(v, 1, 0, 2, 1, 0.5f, RGBA(255, 0, 0, 255));
    Gfx::Quad16(v, 2, 0, 3, 1, 0.75f, RGBA(255, 0, 0, 255));
    g.Draw16(v, Topology::TriangleList);
    auto px = g.Pixels();
    // Pixels are four bytes each, so indices 0, 4 and 8 are the red bytes of the nearer, equal and
    // farther quads.
    EXPECT_EQ(px[0] != 0, c.nearer) << static_cast<int>(c.f);
    EXPECT_EQ(px[4] != 0, c.equal) << static_cast<int>(c.f);
    EXPECT_EQ(px[8] != 0, c.farther) << static_cast<int>(c.f);
    auto ds = g.DepthStencil();
    // Depth sits in the low 24 bits as a fraction of 16777215, rounded to nearest: 0.5 becomes
    // 8388608 and 0.25 becomes 4194304. The mask below strips the stencil byte held in the top 8
    // bits.
    uint32_t half = static_cast<uint32_t>(0.5 * 16777215.0 + 0.5);
    // Depth writes are on, so a passing fragment replaces the stored value with its own, while a
    // failing one leaves the cleared value.
    uint32_t want0 = c.nearer ? static_cast<uint32_t>(0.25 * 16777215.0 + 0.5) : half;
    EXPECT_EQ(ds[0] & 0xFFFFFF, want0) << static_cast<int>(c.f);
  }
  // Depth writes off: the test still applies, the buffer keeps its value.
  Gfx g;
  g.Init(1, 1);
  // No clear comes before this draw, so the check below also relies on the depth buffer starting
  // at its maximum, 0xFFFFFF.
  g.SetDepth(true, Comparison::Less, false);
  std::vector<V16> v;
  Gfx::Quad16(v, 0, 0, 1, 1, 0.25f, RGBA(255, 0, 0, 255));
  g.Draw16(v, Topology::TriangleList);
  EXPECT_EQ(g.DepthStencil()[0] & 0xFFFFFF, 0xFFFFFFu);
  EXPECT_EQ(g.Pixels()[0], 255);
}

TEST(HostGraphicsRaster, StencilOperationsIncludingWrap) {
  struct Case { StencilOp op; uint8_t start; uint8_t want; };
  // The saturating operations stop at the ends (255 stays 255, 0 stays 0), while Incr and Decr
  // wrap (255 to 0, 0 to 255). The starts of 7 show that both kinds step by one elsewhere.
  const Case cases[] = {{StencilOp::Keep, 7, 7},      {StencilOp::Zero, 7, 0},      {StencilOp::Replace, 7, 0x5A},
                        {StencilOp::IncrSat, 255, 255}, {StencilOp::IncrSat, 7, 8}, {StencilOp::DecrSat, 0, 0},
                        {StencilOp::DecrSat, 7, 6},   {StencilOp::Invert, 0x0F, 0xF0}, {StencilOp::Incr, 255, 0},
                        {StencilOp::Incr, 7, 8},      {StencilOp::Decr, 0, 255},    {StencilOp::Decr, 7, 6}};
  for (const Case& c : cases) {
    Gfx g;
    g.Init(2, 1);
    g.ctx->ClearDepthStencilView(g.dsv, CLEAR_STENCIL, 1.0f, c.start);
    DepthStencilDesc d;
    // With the depth test off a fragment cannot fail on depth, so the pass operation is the one
    // that runs.
    d.DepthEnable = false;
    d.StencilEnable = true;
    d.FrontFace.StencilPassOp = c.op;
    // Keep on the back face means that a quad wrongly taken as back facing would leave the start
    // value, which fails the cases that expect a change.
    d.BackFace.StencilPassOp = StencilOp::Keep;
    g.SetDepthState(d, 0x5A);
    std::vector<V16> v;
    Gfx::Quad16(v, 0, 0, 2, 1, 0, RGBA(255, 0, 0, 255));
    g.Draw16(v, Topology::TriangleList);
    // Quad16 triangles run clockwise on screen: front faces.
    for (uint32_t cell : g.DepthStencil()) EXPECT_EQ(cell >> 24, c.want) << "op " << static_cast<int>(c.op) << " from " << int(c.start);
  }
}

TEST(HostGraphicsRaster, StencilTestMasksFacesAndDepthFail) {
  Gfx g;
  g.Init(4, 1);
  // The high four bits, 0xF, lie outside both masks and must survive each operation; the low four
  // bits, 1, are what the test compares and changes.
  g.ctx->ClearDepthStencilView(g.dsv, CLEAR_STENCIL | CLEAR_DEPTH, 0.5f, 0xF1);
  DepthStencilDesc d;
  d.DepthEnable = true;
  d.DepthFunc = Comparison::Less;
  d.StencilEnable = true;
  d.StencilReadMask = 0x0F;
  d.StencilWriteMask = 0x0F;
  // The order is stencil fail, depth fail, pass, comparison. The two faces use different
  // operations so that the resulting stencil value tells which face and which outcome was taken.
  d.FrontFace = {StencilOp::Keep, StencilOp::Incr, StencilOp::Replace, Comparison::Equal};
  d.BackFace = {StencilOp::Zero, StencilOp::Keep, StencilOp::Invert, Comparison::Equal};
  g.SetDepthState(d, 0x31);   // masked: 0x1 == 0x1
  uint32_t col = RGBA(255, 0, 0, 255);
  std::vector<V16> v;
  // pixel 0: front, depth passes -> Replace (low bits from ref) ; pixel 1: front, depth fails -> Incr
  Gfx::Quad16(v, 0, 0, 1, 1, 0.25f, col);
  // 0.75 is not less than the stored 0.5, so the colour write is dropped, yet the stencil still
  // goes from 1 to 2 because the stencil test itself passed.
  Gfx::Quad16(v, 1, 0, 2, 1, 0.75f, col);
  // pixel 2: back face, depth passes -> Invert (write mask keeps the high bits)
  V16 a{2, 0, 0.25f, col}, b{3, 0, 0.25f, col}, c{2, 1, 0.25f, col}, e{3, 1, 0.25f, col};
  // This order reverses the winding of both triangles, making them back faces.
  v.insert(v.end(), {a, c, b, c, e, b});
  g.Draw16(v, Topology::TriangleList);
  auto ds = g.DepthStencil();
  EXPECT_EQ(ds[0] >> 24, 0xF1u);          // replace with 0x31 under write mask 0x0F: 0xF0 | 0x1
  EXPECT_EQ(ds[1] >> 24, 0xF2u);          // incremented low bits
  // Inverting 0xF1 gives 0x0E; the write mask takes the low 0xE and keeps the old high 0xF.
  EXPECT_EQ(ds[2] >> 24, 0xFEu);          // inverted low bits
  EXPECT_EQ(ds[3] >> 24, 0xF1u);          // untouched
  auto px = g.Pixels();
  EXPECT_EQ(px[0], 255);
  EXPECT_EQ(px[4], 0);
  EXPECT_EQ(px[8], 255);
  // Reference that fails the masked comparison: nothing drawn, fail op zeroes the masked bits.
  Gfx h;
  h.Init(1, 1);
  h.ctx->ClearDepthStencilView(h.dsv, CLEAR_STENCIL, 1.0f, 0xF1);
  d.DepthEnable = false;
  d.FrontFace.StencilFailOp = StencilOp::Zero;
  // The read mask leaves 2 against a stored 1, so Equal fails. The masks and comparison carry over
  // from the description above, so Zero clears just the low bits: 0xF1 becomes 0xF0.
  h.SetDepthState(d, 0x02);
  std::vector<V16> w;
  Gfx::Quad16(w, 0, 0, 1, 1, 0, col);
  h.Draw16(w, Topology::TriangleList);
  EXPECT_EQ(h.DepthStencil()[0] >> 24, 0xF0u);
  EXPECT_EQ(h.Pixels()[0], 0);
}

TEST(HostGraphicsRaster, ScissorClipsAndViewportMaps) {
  Gfx g;
  g.Init(10, 8);
  g.SetRaster(CullMode::None, FillMode::Solid, true);
  // The right and bottom edges are exclusive: columns 2 to 5 and rows 3 to 4 remain of a quad that
  // covers the whole target.
  hostgfx::Rect r{2, 3, 6, 5};
  g.ctx->RSSetScissorRects(1, &r);
  std::vector<V16> v;
  Gfx::Quad16(v, 0, 0, 10, 8, 0, RGBA(255, 0, 0, 255));
  g.Draw16(v, Topology::TriangleList);
  EXPECT_EQ(Lit(g, g.Pixels()), Area(2, 3, 6, 5));
  // A viewport half the size squeezes the same quad into its corner.
  Gfx h;
  h.Init(10, 8);
  // The vertices still map to the full clip range, and the viewport places that range at columns 5
  // to 9 and rows 4 to 7. This fixture has no scissor set.
  h.SetViewport(5, 4, 5, 4);
  h.Draw16(v, Topology::TriangleList);
  EXPECT_EQ(Lit(h, h.Pixels()), Area(5, 4, 10, 8));
}

TEST(HostGraphicsRaster, TriangleCrossingNearPlaneIsClipped) {
  Gfx g;
  g.Init(16, 4);
  g.SetIdentityMatrix();   // positions are clip coordinates
  uint32_t col = RGBA(255, 0, 0, 255);
  // z runs from -1 at the left edge to +1 at the right: the left half lies in front of the near plane.
  V16 a{-1, 1, -1, col}, b{1, 1, 1, col}, c{-1, -1, -1, col}, d{1, -1, 1, col};
  // w is 1, so the kept depth range is 0 to 1. z reaches 0 halfway across, at screen x = 8, and
  // columns 8 to 15 remain.
  g.Draw16({a, b, c, c, b, d}, Topology::TriangleList);
  EXPECT_EQ(Lit(g, g.Pixels()), Area(8, 0, 16, 4));
  // Far plane: z above w is cut the same way.
  Gfx h;
  h.Init(16, 4);
  h.SetIdentityMatrix();
  // Here z runs from 0 to 2 and passes w = 1 at the middle, so this time the left half is kept.
  V16 e{-1, 1, 0, col}, f{1, 1, 2, col}, k{-1, -1, 0, col}, m{1, -1, 2, col};
  h.Draw16({e, f, k, k, f, m}, Topology::TriangleList);
  EXPECT_EQ(Lit(h, h.Pixels()), Area(0, 0, 8, 4));
}

TEST(HostGraphicsRaster, PerspectiveCorrectInterpolationAndBehindEyeVertices) {
  Gfx g;
  g.Init(16, 1);
  g.SetIdentityMatrix();
  // Projection x' = x, y' = y, z' = 0, w' = z: each vertex carries its own w in z.
  // Left edge at w = 1, right edge at w = 5; red runs 0..255 from left to right.
  float m[48] = {};
  // The buffer holds three 4x4 matrices of 16 floats. The first two become identities, and the
  // third, from index 32, is the projection.
  for (int k = 0; k < 2; ++k) m[16 * k] = m[16 * k + 5] = m[16 * k + 10] = m[16 * k + 15] = 1.0f;
  m[32] = 1.0f;
  m[37] = 1.0f;
  // Index 43 is row 2, column 3 of the third matrix. Positions multiply from the left as row
  // vectors, so this entry copies z into w.
  m[43] = 1.0f;
  g.ctx->UpdateSubresource(g.cbMat, 0, nullptr, m, 0, 0);
  V16 a{-1, 1, 1, RGBA(0, 0, 0, 255)}, b{5, 5, 5, RGBA(255, 0, 0, 255)}, c{-1, -1, 1, RGBA(0, 0, 0, 255)},
      d{5, -5, 5, RGBA(255, 0, 0, 255)};
  g.Draw16({a, b, c, c, b, d}, Topology::TriangleList);
  auto px = g.Pixels();
  // Screen x covers the whole row (x/w = -1 .. 1); 1/w is affine on screen.
  float t = (8.5f / 16.0f);
  // 1/w runs linearly from 1 to 0.2 across the screen, and red/w from 0 to 0.2; dividing the
  // second by the first recovers red. At t = 0.53125 that is 0.10625 / 0.575 = 0.185, a byte of
  // about 47, where a plain linear mix would give about 135.
  float wInv = (1.0f - t) * 1.0f + t * 0.2f;
  float frac = (t * 0.2f) / wInv;
  EXPECT_NEAR(px[8 * 4], frac * 255.0f, 1.5f);
  EXPECT_LT(px[8 * 4], 64) << "affine interpolation would give about half";
  // A vertex behind the eye (w < 0) is clipped, not projected through infinity.
  Gfx h;
  h.Init(8, 8);
  h.SetIdentityMatrix();
  float n[48] = {};
  for (int k = 0; k < 2; ++k) n[16 * k] = n[16 * k + 5] = n[16 * k + 10] = n[16 * k + 15] = 1.0f;
  n[32] = 1.0f;
  n[37] = 1.0f;
  n[43] = 1.0f;
  h.ctx->UpdateSubresource(h.cbMat, 0, nullptr, n, 0, 0);
  uint32_t col = RGBA(255, 0, 0, 255);
  // The third vertex has w = -1. Dividing by that would put it at y = -3, below the screen, and
  // flip the triangle away from view. Clipped properly, the side edges reach the top of the view a
  // third of the way up, where y and w are both 1/3, so the column at x = 4 is covered from row 7
  // to row 0.
  h.Draw16({{-1, -1, 1, col}, {1, -1, 1, col}, {0, 3, -1, col}}, Topology::TriangleList);
  auto lit = Lit(h, h.Pixels());
  EXPECT_TRUE(lit.count({4, 7}) && lit.count({4, 0})) << "the visible part reaches from the bottom row to the top";
}

TEST(HostGraphicsRaster, BuiltinFogAndAlphaTest) {
  Gfx g;
  g.Init(2, 1);
  float fogCol[3] = {0.0f, 0.0f, 1.0f};
  g.SetVsConstants(0, 1, 0.25f, 2.0f);   // fog = (view z - 0.25) x 2
  // Fog is on with a blue colour and the alpha test is off.
  g.SetPsConstants(1, fogCol, 0, 0.0f);
  std::vector<V16> v;
  Gfx::Quad16(v, 0, 0, 1, 1, 0.5f, RGBA(255, 0, 0, 255));   // fog 0.5
  Gfx::Quad16(v, 1, 0, 2, 1, 1.0f, RGBA(255, 0, 0, 255));   // fog 1.5, saturated to 1
  g.Draw16(v, Topology::TriangleList);
  auto px = g.Pixels();
  float f = (0.5f - 0.25f) * 2.0f;
  // Half fog moves red from 1 to 0.5 and blue from 0 to 0.5, so both bytes read 128.
  EXPECT_EQ(px[0], RoundByte(1.0f + f * (0.0f - 1.0f)));
  EXPECT_EQ(px[2], RoundByte(0.0f + f * (1.0f - 0.0f)));
  EXPECT_EQ(px[3], 255) << "alpha is never fogged";
  EXPECT_EQ(px[4], 0);
  EXPECT_EQ(px[6], 255);

  for (bool fast : {true, false}) {
    Gfx h;
    h.Init(3, 1);
    h.ctx->SetFastPathsEnabled(fast);
    float none[3] = {0, 0, 0};
    // The reference equals the middle texel's alpha, so 127 and 128 are discarded and 129
    // survives. That texel is what separates "less than or equal" from "less than".
    h.SetPsConstants(0, none, 1, 128.0f / 255.0f);   // discard where alpha <= ref
    Own<Texture2D> t;
    Own<ShaderResourceView> srv;
    h.MakeTexture(3, 1, {255, 0, 0, 127, 255, 0, 0, 128, 255, 0, 0, 129}, t, srv);
    h.SetSampler(FILTER_MIN_MAG_MIP_POINT);
    std::vector<V24> w;
    Gfx::Quad24(w, 0, 0, 3, 1, 0, 0, 1, 1, RGBA(255, 255, 255, 255));
    h.Draw24(w, Topology::TriangleList, srv);
    auto q = h.Pixels();
    EXPECT_EQ(q[0], 0);
    EXPECT_EQ(q[4], 0);
    EXPECT_EQ(q[8], 255);
  }
}

TEST(HostGraphicsRaster, LitShaderAddsDirectionalLight) {
  Gfx g;
  g.Init(1, 1);
  ShaderBlob b = BuiltinShaderBlob(BuiltinShader::VS_Lit3D);
  Own<VertexShader> vs;
  ASSERT_EQ(g.dev->CreateVertexShader(b.data, b.size, &vs), S_OK);
  // The offsets must match the V36 struct below: position at 0, normal at 12, colour at 24 and
  // texture coordinates at 28, for a stride of 36 bytes.
  InputElementDesc e[] = {{"POSITION", 0, Format::R32G32B32_FLOAT, 0, 0}, {"NORMAL", 0, Format::R32G32B32_FLOAT, 0, 12},
                          {"COLOR", 0, Format::R8G8B8A8_UNORM, 0, 24}, {"TEXCOORD", 0, Format::R32G32_FLOAT, 0, 28}};
  Own<InputLayout> lay;
  ASSERT_EQ(g.dev->CreateInputLayout(e, 4, b.data, b.size, &lay), S_OK);
  BufferDesc bd;
  bd.BindFlags = BIND_CONSTANT_BUFFER;
  // 528 bytes are the 132 floats filled in below; the two numbers have to change together, since
  // creation reads the initial data from that vector.
  bd.ByteWidth = 528;
  std::vector<float> lights(132, 0.0f);
  lights[0] = 0.125f;   // ambient red
  // directional light 0 shines along -z onto a normal of +z, colour (0.5, 0.5, 0.5)
  lights[4 + 2] = -1.0f;
  // Light l starts at float 4 + 8 x l, with its direction first and its colour four floats later.
  lights[4 + 4] = lights[4 + 5] = lights[4 + 6] = 0.5f;
  // The other seven lights get a direction of length 1 but keep a colour of 0, so they add nothing
  // to the result.
  for (int l = 1; l < 8; ++l) lights[4 + 8 * l + 1] = 1.0f;
  SubresourceData init{lights.data(), 0, 0};
  Own<Buffer> cbL;
  ASSERT_EQ(g.dev->CreateBuffer(&bd, &init, &cbL), S_OK);
  Buffer* cbs[] = {cbL};
  g.ctx->VSSetConstantBuffers(2, 1, cbs);
  g.SetVsConstants(1, 0, 0, 1);
  struct V36 { float x, y, z, nx, ny, nz; uint32_t col; float u, v; };
  uint32_t col = RGBA(255, 128, 0, 255);
  std::vector<V36> v = {{0, 0, 0, 0, 0, 1, col, 0, 0}, {1, 0, 0, 0, 0, 1, col, 0, 0}, {0, 1, 0, 0, 0, 1, col, 0, 0}};
  v.push_back(v[2]);
  v.push_back(v[1]);
  v.push_back({1, 1, 0, 0, 0, 1, col, 0, 0});
  g.Upload(v);
  g.ctx->IASetInputLayout(lay);
  g.ctx->VSSetShader(vs);
  g.ctx->PSSetShader(g.psPlain);
  g.ctx->IASetPrimitiveTopology(Topology::TriangleList);
  g.ctx->Draw(6, 0);
  auto px = g.Pixels();
  // The light meets the normal head on, so the diffuse part is the full 0.5. Adding the ambient
  // 0.125 gives 0.625, a byte of 159. Green has no ambient and gives half of 128, which is 64.
  EXPECT_EQ(px[0], RoundByte(0.5f * 1.0f + 0.125f));
  EXPECT_EQ(px[1], RoundByte(0.5f * (128.0f / 255.0f)));
  EXPECT_EQ(px[2], 0);
}

TEST(HostGraphicsRaster, MipLevelChosenFromQuadDerivatives) {
  // 8x8 texture, 4 levels, each level one colour: red, green, blue, white.
  std::vector<uint8_t> t;
  const uint8_t cols[4][4] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 255, 255}};
  // Appends the levels largest first with no gaps: 64, 16, 4 and 1 texels, 85 in all.
  for (uint32_t m = 0; m < 4; ++m)
    for (uint32_t i = 0; i < (8u >> m) * (8u >> m); ++i) t.insert(t.end(), cols[m], cols[m] + 4);
  struct Case { float size; uint32_t filter; float bias, maxLod; int level; };
  // The level follows the texels stepped per pixel. 8 texels over 8 pixels is level 0, over 4
  // pixels level 1, over 2 pixels level 2. A maximum lod of 1 holds that last case at 1, a bias of
  // 1 lifts the first from 0 to 1, and 16 pixels would give -1, which stays at level 0.
  const Case cases[] = {{8, FILTER_MIN_MAG_MIP_POINT, 0, 100, 0}, {4, FILTER_MIN_MAG_MIP_POINT, 0, 100, 1},
                        {2, FILTER_MIN_MAG_MIP_POINT, 0, 100, 2}, {2, FILTER_MIN_MAG_MIP_POINT, 0, 1, 1},
                        {8, FILTER_MIN_MAG_MIP_POINT, 1, 100, 1}, {16, FILTER_MIN_MAG_MIP_POINT, 0, 100, 0}};
  for (const Case& c : cases) {
    Gfx g;
    g.Init(16, 16);
    Own<Texture2D> tex;
    Own<ShaderResourceView> srv;
    g.MakeTexture(8, 8, t, tex, srv, 4);
    g.SetSampler(c.filter, AddressMode::Wrap, c.maxLod, c.bias);
    std::vector<V24> v;
    Gfx::Quad24(v, 0, 0, c.size, c.size, 0, 0, 1, 1, RGBA(255, 255, 255, 255));
    g.Draw24(v, Topology::TriangleList, srv);
    auto px = g.Pixels();
    // One pixel is enough, because each level has a single colour and the byte values name the
    // level used.
    for (int k = 0; k < 4; ++k) EXPECT_EQ(px[k], cols[c.level][k]) << "size " << c.size << " bias " << c.bias;
  }
  // Trilinear between levels 0 and 1 at lod 0.5 mixes them half and half.
  Gfx g;
  g.Init(16, 16);
  Own<Texture2D> tex;
  Own<ShaderResourceView> srv;
  g.MakeTexture(8, 8, t, tex, srv, 4);
  // The quad is drawn at one texel per pixel, lod 0, so the bias alone sets the lod to 0.5. Red
  // and green then each come out as 128.
  g.SetSampler(FILTER_MIN_MAG_MIP_LINEAR, AddressMode::Wrap, 100, 0.5f);
  std::vector<V24> v;
  Gfx::Quad24(v, 0, 0, 8, 8, 0, 0, 1, 1, RGBA(255, 255, 255, 255));
  g.Draw24(v, Topology::TriangleList, srv);
  auto px = g.Pixels();
  EXPECT_EQ(px[0], RoundByte(0.5f));
  EXPECT_EQ(px[1], RoundByte(0.5f));
}

TEST(HostGraphicsRaster, AddressModes) {
  // 2x1 texture: black, white. Quad maps u from -1 to 2 over 6 pixels: texel coordinates -2..4.
  struct Case { AddressMode m; uint8_t want[6]; };
  // Pixels 0 to 5 sample texels -2 to 3. Mirror reflects at each end, so -2 reads texel 1 and 3
  // reads texel 0. MirrorOnce reflects around 0 but then clamps, so texels 2 and 3 both read texel
  // 1.
  const Case cases[] = {{AddressMode::Wrap, {0, 255, 0, 255, 0, 255}},   {AddressMode::Clamp, {0, 0, 0, 255, 255, 255}},
                        {AddressMode::Mirror, {255, 0, 0, 255, 255, 0}}, {AddressMode::MirrorOnce, {255, 0, 0, 255, 255, 255}},
                        {AddressMode::Border, {0, 0, 0, 255, 0, 0}}};
  for (const Case& c : cases) {
    for (bool fast : {true, false}) {
      Gfx g;
      g.Init(6, 1);
      g.ctx->SetFastPathsEnabled(fast);
      Own<Texture2D> tex;
      Own<ShaderResourceView> srv;
      g.MakeTexture(2, 1, {0, 0, 0, 255, 255, 255, 255, 255}, tex, srv);
      g.SetSampler(FILTER_MIN_MAG_MIP_POINT, c.m);
      std::vector<V24> v;
      Gfx::Quad24(v, 0, 0, 6, 1, -1, 0, 2, 1, RGBA(255, 255, 255, 255));
      g.Draw24(v, Topology::TriangleList, srv);
      auto px = g.Pixels();
      for (int x = 0; x < 6; ++x) EXPECT_EQ(px[x * 4], c.want[x]) << "mode " << static_cast<int>(c.m) << " x " << x;
      // The border has no red, so in the red channel it looks like the black texel; blue shows
      // that the border colour was really used.
      if (c.m == AddressMode::Border) {
        EXPECT_EQ(px[2], 255) << "border colour is blue";
      }
    }
  }
}

TEST(HostGraphicsRaster, RenderToTextureThenSample) {
  Gfx g;
  g.Init(8, 8);
  Texture2DDesc d;
  d.Width = 4;
  d.Height = 4;
  d.format = Format::R8G8B8A8_UNORM;
  d.BindFlags = BIND_RENDER_TARGET | BIND_SHADER_RESOURCE;
  Own<Texture2D> tex;
  Own<RenderTargetView> trv;
  Own<ShaderResourceView> srv;
  ASSERT_EQ(g.dev->CreateTexture2D(&d, nullptr, &tex), S_OK);
  ASSERT_EQ(g.dev->CreateRenderTargetView(tex, nullptr, &trv), S_OK);
  ASSERT_EQ(g.dev->CreateShaderResourceView(tex, nullptr, &srv), S_OK);
  RenderTargetView* views[] = {trv};
  // The texture is the sole output here, with no depth buffer bound.
  g.ctx->OMSetRenderTargets(1, views, nullptr);
  g.SetViewport(0, 0, 4, 4);
  float m[48] = {};
  for (int k = 0; k < 3; ++k) m[16 * k] = m[16 * k + 5] = m[16 * k + 10] = m[16 * k + 15] = 1.0f;
  // Maps pixels of the 4x4 target to clip space: x x 0.5 - 1 and y x -0.5 + 1, so (0, 0) is the
  // top-left corner and (4, 4) the bottom-right.
  m[32] = 0.5f; m[37] = -0.5f; m[44] = -1.0f; m[45] = 1.0f;
  g.ctx->UpdateSubresource(g.cbMat, 0, nullptr, m, 0, 0);
  std::vector<V16> v;
  Gfx::Quad16(v, 0, 0, 2, 4, 0, RGBA(255, 0, 0, 255));
  Gfx::Quad16(v, 2, 0, 4, 4, 0, RGBA(0, 0, 255, 255));
  g.Draw16(v, Topology::TriangleList);
  RenderTargetView* back[] = {g.rtv};
  // The texture has to stop being the render target before the next draw samples it.
  g.ctx->OMSetRenderTargets(1, back, nullptr);
  g.SetViewport(0, 0, 8, 8);
  // Replaces the 4x4 mapping written above; without this the 8x8 quad would be placed with the
  // wrong scale.
  g.SetPixelMatrix();
  g.SetSampler(FILTER_MIN_MAG_MIP_POINT);
  std::vector<V24> w;
  // Each texel covers 2x2 pixels, so columns 0 to 3 must be red and 4 to 7 blue.
  Gfx::Quad24(w, 0, 0, 8, 8, 0, 0, 1, 1, RGBA(255, 255, 255, 255));
  g.Draw24(w, Topology::TriangleList, srv);
  auto px = g.Pixels();
  EXPECT_EQ(g.At(px, 1, 5)[0], 255);
  EXPECT_EQ(g.At(px, 3, 0)[2], 0);
  EXPECT_EQ(g.At(px, 4, 7)[2], 255);
  EXPECT_EQ(g.At(px, 7, 2)[0], 0);
}

TEST(HostGraphicsRaster, IndexedDrawsAndStripsWithCuts) {
  Gfx g;
  g.Init(8, 4);
  uint32_t col = RGBA(255, 0, 0, 255);
  std::vector<V16> verts = {{0, 0, 0, col}, {2, 0, 0, col}, {0, 4, 0, col}, {2, 4, 0, col},
                            {4, 0, 0, col}, {6, 0, 0, col}, {4, 4, 0, col}, {6, 4, 0, col}};
  g.Upload(verts);
  // 0xFFFF ends the first strip and starts a new one. Without the cut, the strip would go on with
  // triangles such as 2, 3, 4 and fill the gap at columns 2 and 3.
  std::vector<uint16_t> idx = {0, 1, 2, 3, 0xFFFF, 4, 5, 6, 7};
  BufferDesc bd;
  bd.ByteWidth = static_cast<uint32_t>(idx.size() * 2);
  bd.BindFlags = BIND_INDEX_BUFFER;
  SubresourceData init{idx.data(), 0, 0};
  Own<Buffer> ib;
  ASSERT_EQ(g.dev->CreateBuffer(&bd, &init, &ib), S_OK);
  g.ctx->IASetIndexBuffer(ib, Format::R16_UINT, 0);
  g.ctx->IASetInputLayout(g.lay16);
  g.ctx->VSSetShader(g.vsPlain);
  g.ctx->PSSetShader(g.psPlain);
  g.ctx->IASetPrimitiveTopology(Topology::TriangleStrip);
  // The count of 9 includes the cut index.
  g.ctx->DrawIndexed(static_cast<uint32_t>(idx.size()), 0, 0);
  auto lit = Lit(g, g.Pixels());
  auto want = Area(0, 0, 2, 4);
  for (auto p : Area(4, 0, 6, 4)) want.insert(p);
  EXPECT_EQ(lit, want);
}

// Vertices a broken vertex stage or bad data could produce (NaN, infinities, huge values,
// behind the eye) are dropped or clipped, never drawn wildly or crashed on.
TEST(HostGraphicsRaster, GarbageVerticesNeverCrash) {
  const float bad[] = {std::nanf(""), INFINITY, -INFINITY, 1e30f, -1e30f, 1e9f, 0.0f, 3.5f, -2.0f};
  uint32_t seed = 7;
  // The fixed seed makes the sequence the same in each run, so a failure can be repeated. The
  // unsigned arithmetic wraps by design, and the shift drops the low bits, which vary least in
  // this kind of generator.
  auto pick = [&]() { seed = seed * 1103515245u + 12345u; return bad[(seed >> 8) % (sizeof bad / sizeof bad[0])]; };
  for (Topology t : {Topology::PointList, Topology::LineList, Topology::LineStrip, Topology::TriangleList, Topology::TriangleStrip}) {
    Gfx g;
    g.Init(16, 16);
    g.SetIdentityMatrix();
    std::vector<V16> v;
    // 300 divides by both 2 and 3, so the line and triangle lists end on a whole primitive.
    for (int i = 0; i < 300; ++i) v.push_back({pick(), pick(), pick(), RGBA(255, 0, 0, 255)});
    // Nothing is asserted on these pixels; getting through both draws, with the identity and then
    // the pixel matrix, is the test.
    g.Draw16(v, t);
    g.SetPixelMatrix();
    g.Draw16(v, t);
  }
  // Out-of-range viewports and a NaN depth clear are refused or clamped, not used.
  Gfx h;
  h.Init(4, 4);
  h.SetViewport(std::nanf(""), 0, 4, 4);
  std::vector<V16> q;
  Gfx::Quad16(q, 0, 0, 4, 4, 0, RGBA(255, 0, 0, 255));
  h.Draw16(q, Topology::TriangleList);
  EXPECT_EQ(h.Pixels()[0], 0);
  // A NaN clear value must end up as depth 0 and not as some arbitrary bit pattern.
  h.ctx->ClearDepthStencilView(h.dsv, CLEAR_DEPTH, std::nanf(""), 0);
  EXPECT_EQ(h.DepthStencil()[0] & 0xFFFFFF, 0u);
  // A sane triangle after the garbage still draws.
  Gfx g;
  g.Init(4, 4);
  // The NaN triangle and the sane one go in the same draw call, so dropping the first must not
  // stop the second.
  g.Draw16({{std::nanf(""), 0, 0, RGBA(255, 0, 0, 255)}, {4, 0, 0, RGBA(255, 0, 0, 255)}, {0, 4, 0, RGBA(255, 0, 0, 255)},
            {0, 0, 0, RGBA(255, 0, 0, 255)}, {4, 0, 0, RGBA(255, 0, 0, 255)}, {0, 4, 0, RGBA(255, 0, 0, 255)}},
           Topology::TriangleList);
  EXPECT_EQ(g.Pixels()[0], 255);
}

// Giant rotated quads (huge fades, backgrounds, rotated giant sprites) reach far past the
// guard band, so both triangles are clipped and their shared diagonal gets new end points.
// Each triangle must compute those points the same way, or pixels along the diagonal are
// drawn twice or not at all: with additive blending every pixel of a quad that covers the
// whole target must come out drawn exactly once.
TEST(HostGraphicsRaster, ClippedGiantQuadsStayWatertightAlongTheirDiagonal) {
  Gfx g;
  g.Init(320, 240);
  g.SetBlend(true, Blend::One, Blend::One, Blend::One, Blend::One);
  const uint32_t col = RGBA(64, 0, 0, 255);
  uint32_t seed = 7;
  auto next = [&](float lo, float hi) {
    // The top 24 bits of the seed divided by 2^24 give a fraction from 0 up to but not including
    // 1. A float holds 24 bits exactly, so the conversion loses nothing.
    seed = seed * 1664525u + 1013904223u;
    return lo + (hi - lo) * static_cast<float>(seed >> 8) / 16777216.0f;
  };
  int wrong = 0, firstCase = -1;
  for (int c = 0; c < 48; ++c) {   // about one in eight of these failed when each triangle clipped its own way
    // Centre on the target so the diagonal crosses it; half-size 2,000..40,000 pixels.
    const float cx = next(0.0f, 320.0f), cy = next(0.0f, 240.0f), half = next(2000.0f, 40000.0f);
    // ca and sa are the quad's half-axis turned by the angle. The centre lies on the target, whose
    // diagonal is 400 pixels, while the quad's sides are at least 2,000 away from that centre, so
    // it covers the whole target at any angle.
    const float angle = next(0.0f, 6.2831853f), ca = std::cos(angle) * half, sa = std::sin(angle) * half;
    V16 p[4] = {{cx - ca + sa, cy - sa - ca, 0, col}, {cx + ca + sa, cy + sa - ca, 0, col},
                {cx - ca - sa, cy - sa + ca, 0, col}, {cx + ca - sa, cy + sa + ca, 0, col}};
    float black[4] = {0, 0, 0, 0};
    // The fixture is reused and blending adds, so what the previous case drew has to be wiped
    // first.
    g.ctx->ClearRenderTargetView(g.rtv, black);
    // Odd cases split the quad along p[0]-p[3], even ones along p[1]-p[2].
    const bool flip = (c & 1) != 0;   // either diagonal, as sprite batches and fades send them
    g.Draw16(flip ? std::vector<V16>{p[0], p[1], p[3], p[0], p[3], p[2]} : std::vector<V16>{p[0], p[1], p[2], p[2], p[1], p[3]},
             Topology::TriangleList);
    const auto px = g.Pixels();
    int bad = 0;
    for (uint32_t y = 0; y < g.H; ++y)
      for (uint32_t x = 0; x < g.W; ++x) bad += g.At(px, x, y)[0] != 64;
    // Remembers just the first failing case, while the total keeps adding up over all 48. A missed
    // pixel reads 0 and a doubled one 128.
    if (bad && firstCase < 0) firstCase = c;
    wrong += bad;
  }
  EXPECT_EQ(wrong, 0) << "pixels drawn 0 or 2 times; first in case " << firstCase;
}
