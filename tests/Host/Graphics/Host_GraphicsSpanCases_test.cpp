// The specialised row loops of sprite spans (tinted one-to-one rows, their opaque and clear
// groups, the remainder group moved left at the target's right edge, mirrored and magnified
// columns, each group's texels found once per record) against the general path: the same list
// over the same varied target, drawn as rectangle records, as triangles and through the general
// path, must give the same bytes.
#include <array>
#include <string>

#include "Host/Graphics/Host_GraphicsInternal.h"
#include "tests/Host/Graphics/GfxFixture.h"

using namespace gfxtest;

namespace {

// Every mode drew the bytes mode 0 drew; a failure names the first pixel and channel apart.
void ExpectModesAgree(const std::array<std::vector<uint8_t>, 4>& out, const char* name, uint32_t width) {
  for (size_t m = 1; m < 4; ++m) {
    size_t first = out[0].size();
    for (size_t i = 0; i < out[0].size() && first == out[0].size(); ++i) {
      if (out[m][i] != out[0][i]) first = i;
    }
    EXPECT_EQ(first, out[0].size()) << name << ", mode " << m << ": first differing byte at pixel (" << (first / 4) % width
                                    << ", " << first / 4 / width << ") channel " << first % 4;
  }
}

enum class Texels { Mixed, Opaque, ClearRuns, Glyph, Blocks };

std::vector<uint8_t> MakeTexels(Texels kind, uint32_t w, uint32_t h, uint32_t seed) {
  std::vector<uint8_t> t(static_cast<size_t>(w) * h * 4);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &t[(static_cast<size_t>(y) * w + x) * 4];
      for (int c = 0; c < 4; ++c) {
        seed = seed * 1103515245u + 12345u;
        p[c] = static_cast<uint8_t>(seed >> 16);
      }
      switch (kind) {
        case Texels::Mixed: break;
        case Texels::Opaque: p[3] = 255; break;
        case Texels::ClearRuns: p[3] = ((x / 9 + y) % 3 == 0) ? 0 : ((x / 9 + y) % 3 == 1 ? 255 : p[3]); break;
        case Texels::Blocks: p[3] = (x / 8 + y / 8) % 3 == 0 ? 0 : ((x / 8 + y / 8) % 3 == 1 ? 255 : p[3]); break;   // 8 x 8
        case Texels::Glyph: {
          const uint32_t d = (x + 32 - (y * 3) % 11) % 8;
          p[0] = p[1] = p[2] = 255;
          p[3] = d == 0 ? 255 : d == 1 ? 255 : d == 2 ? 90 : 0;
          break;
        }
      }
    }
  }
  return t;
}

struct SpanCase {
  const char* name;
  uint32_t colour, bottom;   // vertex colours of the top and bottom corners (equal: one tint)
  Texels texels;
  uint32_t W;                // target width (the remainder group moves left when the row is short)
  Format target;
  bool alphaOne;             // alpha source factor One
  float uScale;              // texels per pixel along x: 1 one to one, < 0 mirrored, < 1 magnified
};

const SpanCase kCases[] = {
    {"tint, mixed alpha", RGBA(255, 244, 7, 255), RGBA(255, 244, 7, 255), Texels::Mixed, 61, Format::R8G8B8A8_UNORM, false, 1.0f},
    {"tint, opaque texels", RGBA(200, 90, 30, 255), RGBA(200, 90, 30, 255), Texels::Opaque, 61, Format::R8G8B8A8_UNORM, false, 1.0f},
    {"tint and alpha, opaque texels", RGBA(200, 90, 30, 128), RGBA(200, 90, 30, 128), Texels::Opaque, 61, Format::R8G8B8A8_UNORM,
     false, 1.0f},
    {"tint, clear and opaque runs", RGBA(10, 255, 140, 255), RGBA(10, 255, 140, 255), Texels::ClearRuns, 61,
     Format::R8G8B8A8_UNORM, false, 1.0f},
    {"tint, glyphs", RGBA(255, 0, 0, 255), RGBA(255, 0, 0, 255), Texels::Glyph, 61, Format::R8G8B8A8_UNORM, false, 1.0f},
    {"tint, byte orders differ", RGBA(255, 244, 7, 200), RGBA(255, 244, 7, 200), Texels::Mixed, 61, Format::B8G8R8A8_UNORM, false,
     1.0f},
    {"tint, alpha factor one", RGBA(90, 244, 7, 255), RGBA(90, 244, 7, 255), Texels::ClearRuns, 61, Format::R8G8B8A8_UNORM, true,
     1.0f},
    {"tint, both", RGBA(90, 244, 7, 77), RGBA(90, 244, 7, 77), Texels::Mixed, 61, Format::B8G8R8A8_UNORM, true, 1.0f},
    {"tint, eight-pixel target", RGBA(255, 244, 7, 255), RGBA(255, 244, 7, 255), Texels::Mixed, 8, Format::R8G8B8A8_UNORM, false,
     1.0f},
    {"tint, target narrower than a group", RGBA(255, 244, 7, 255), RGBA(255, 244, 7, 255), Texels::Mixed, 5,
     Format::R8G8B8A8_UNORM, false, 1.0f},
    {"tint down the rows", RGBA(255, 244, 7, 255), RGBA(20, 100, 200, 160), Texels::Mixed, 61, Format::R8G8B8A8_UNORM, false,
     1.0f},
    {"white, mixed alpha", RGBA(255, 255, 255, 255), RGBA(255, 255, 255, 255), Texels::Mixed, 61, Format::R8G8B8A8_UNORM, false,
     1.0f},
    {"white, mirrored", RGBA(255, 255, 255, 255), RGBA(255, 255, 255, 255), Texels::Mixed, 61, Format::R8G8B8A8_UNORM, false,
     -1.0f},
    {"white, magnified", RGBA(255, 255, 255, 255), RGBA(255, 255, 255, 255), Texels::ClearRuns, 61, Format::R8G8B8A8_UNORM, false,
     0.5f},
    {"white, minified", RGBA(255, 255, 255, 255), RGBA(255, 255, 255, 255), Texels::Mixed, 61, Format::R8G8B8A8_UNORM, false,
     1.5f},
    {"white, magnified three times, byte orders differ, alpha factor one", RGBA(255, 255, 255, 255), RGBA(255, 255, 255, 255),
     Texels::Mixed, 61, Format::B8G8R8A8_UNORM, true, 1.0f / 3},
    {"white, mirrored and magnified", RGBA(255, 255, 255, 255), RGBA(255, 255, 255, 255), Texels::Blocks, 61,
     Format::R8G8B8A8_UNORM, false, -0.5f},
    {"white, magnified, eight-pixel target", RGBA(255, 255, 255, 255), RGBA(255, 255, 255, 255), Texels::ClearRuns, 8,
     Format::R8G8B8A8_UNORM, false, 0.5f},
    {"tint, mirrored", RGBA(255, 244, 7, 255), RGBA(255, 244, 7, 255), Texels::Mixed, 61, Format::R8G8B8A8_UNORM, false, -1.0f},
};

constexpr uint32_t kH = 40, kTex = 64;

// Quads of widths 1 to 27 along the rows, at whole and half-pixel left edges, the last ones
// reaching and crossing the target's right edge; each maps its texels as the case says.
std::vector<V24> CaseQuads(const SpanCase& c) {
  std::vector<V24> v;
  const float inv = 1.0f / static_cast<float>(kTex);
  int i = 0;
  for (uint32_t w = 1; w <= 27; ++w, ++i) {
    const float x0 = static_cast<float>((i * 7) % static_cast<int>(c.W)) + ((i & 1) ? 0.5f : 0.0f);
    const float y0 = static_cast<float>((i * 5) % (kH - 6));
    const float x1 = x0 + static_cast<float>(w), y1 = y0 + 3.0f + static_cast<float>(i % 4);
    const float u0 = static_cast<float>((i * 3) % 16) * inv, v0 = static_cast<float>((i * 11) % 32) * inv;
    const float span = static_cast<float>(w) * c.uScale * inv;
    const float ua = c.uScale < 0 ? u0 - span : u0, ub = c.uScale < 0 ? u0 : u0 + span;
    const float va = v0, vb = v0 + (y1 - y0) * inv;
    V24 a{c.uScale < 0 ? ub : ua, va, c.colour, x0, y0, 0}, b{c.uScale < 0 ? ua : ub, va, c.colour, x1, y0, 0};
    V24 d{a.u, vb, c.bottom, x0, y1, 0}, e{b.u, vb, c.bottom, x1, y1, 0};
    v.insert(v.end(), {a, b, d, d, b, e});
  }
  for (int k = 0; k < 3; ++k) {   // texels up to the texture's last column and row
    const float w = static_cast<float>(5 + 4 * k), x0 = static_cast<float>(k * 17 % static_cast<int>(c.W)), y0 = 12;
    const float span = w * (c.uScale < 0 ? -c.uScale : c.uScale) * inv, ua = 1.0f - span, va = 1.0f - 6 * inv;
    V24 a{c.uScale < 0 ? 1.0f : ua, va, c.colour, x0, y0, 0}, b{c.uScale < 0 ? ua : 1.0f, va, c.colour, x0 + w, y0, 0};
    V24 d{a.u, 1.0f, c.bottom, x0, y0 + 6, 0}, e{b.u, 1.0f, c.bottom, x0 + w, y0 + 6, 0};
    v.insert(v.end(), {a, b, d, d, b, e});
  }
  const float xr = static_cast<float>(c.W);   // flush with the right edge, and over it
  for (float x0 : {xr - 3.0f, xr - 11.0f, xr - 2.5f}) {
    const float x1 = x0 + (x0 == xr - 2.5f ? 6.0f : xr - x0);
    V24 a{0.25f, 0.5f, c.colour, x0, 30, 0}, b{0.25f + (x1 - x0) * inv, 0.5f, c.colour, x1, 30, 0};
    V24 d{a.u, 0.5f + 8 * inv, c.bottom, x0, 38, 0}, e{b.u, 0.5f + 8 * inv, c.bottom, x1, 38, 0};
    v.insert(v.end(), {a, b, d, d, b, e});
  }
  return v;
}

// Mode 0 the general path, then rectangle records, triangles, and triangles four lanes wide.
struct Mode { bool fast, rectangles, wide; };
const Mode kModes[] = {{false, false, true}, {true, true, true}, {true, false, true}, {true, false, false}};

// A w x h target holding `under`, drawn to in mode m.
void StartInMode(Gfx& g, uint32_t w, uint32_t h, Format target, const std::vector<uint8_t>& under, size_t m) {
  g.Init(w, h, target);
  g.ctx->UpdateSubresource(g.rt, 0, nullptr, under.data(), w * 4, 0);
  g.ctx->SetFastPathsEnabled(kModes[m].fast);
  Raster_SetRectangles(kModes[m].rectangles);
  Raster_SetWideVectors(kModes[m].wide);
}

}  // namespace

TEST(HostGraphicsSpanCases, EverySpecialisedRowGivesTheGeneralPathsBytes) {
  for (const SpanCase& c : kCases) {
    const std::vector<V24> v = CaseQuads(c);
    const std::vector<uint8_t> texels = MakeTexels(c.texels, kTex, kTex, 99);
    const std::vector<uint8_t> under = MakeTexels(Texels::Mixed, c.W, kH, 5);   // the target's bytes before the draw
    std::array<std::vector<uint8_t>, 4> out;
    uint64_t fastTris = 0;
    for (size_t m = 0; m < 4; ++m) {
      Gfx g;
      StartInMode(g, c.W, kH, c.target, under, m);
      g.SetBlend(true, Blend::SrcAlpha, Blend::InvSrcAlpha, c.alphaOne ? Blend::One : Blend::SrcAlpha, Blend::InvSrcAlpha);
      Own<Texture2D> t;
      Own<ShaderResourceView> srv;
      g.MakeTexture(kTex, kTex, texels, t, srv);
      g.SetSampler(FILTER_MIN_MAG_MIP_POINT, AddressMode::Clamp);
      const uint64_t before = g.ctx->FastPathTriangles();
      g.Draw24(v, Topology::TriangleList, srv);
      if (m > 0) fastTris += g.ctx->FastPathTriangles() - before;
      out[m] = g.Pixels();
    }
    Raster_SetRectangles(true);
    Raster_SetWideVectors(true);
    EXPECT_GT(fastTris, 0u) << c.name << ": no fast path taken";
    ASSERT_EQ(out[0].size(), static_cast<size_t>(c.W) * kH * 4) << c.name;
    EXPECT_NE(out[0], under) << c.name << ": nothing drawn";
    ExpectModesAgree(out, c.name, c.W);
  }
}

namespace {

// A triangle of a vertical gradient: colour `top` at y0, `bottom` at y1; u follows x and v
// follows y by one texel a pixel from the texture's origin, so triangles over one box read the
// same texels.
void GradientTri(std::vector<V24>& v, const float (&p)[3][2], float y0, float y1, uint32_t top, uint32_t bottom) {
  constexpr float inv = 1.0f / static_cast<float>(kTex);
  for (const auto& c : p) v.push_back({c[0] * inv, c[1] * inv, c[1] == y0 ? top : c[1] == y1 ? bottom : top, c[0], c[1], 0});
}

struct HeldCase {
  const char* name;
  std::vector<std::vector<V24>> draws;   // drawn one after the other
};

std::vector<HeldCase> HeldCases() {
  const uint32_t red = RGBA(250, 20, 10, 180), blue = RGBA(15, 40, 240, 120), green = RGBA(30, 230, 60, 200),
                 yellow = RGBA(240, 230, 20, 90), tint = RGBA(200, 120, 255, 170);
  // A quad over [3, 19) x [2, 14) and its two halves.
  const float upper[3][2] = {{3, 2}, {19, 2}, {3, 14}}, lower[3][2] = {{3, 14}, {19, 2}, {19, 14}};
  // Another triangle over the same box that overlaps `upper` near the top.
  const float across[3][2] = {{3, 2}, {19, 2}, {19, 14}};
  // A sprite turned a little, over the same place: drawn its own way.
  const float turned[4][2] = {{6, 1}, {20, 4}, {3, 12}, {17, 15}};
  std::vector<V24> quad, twoGradients, overlap, thenTint, tintFirst, thenTurned, alone;
  GradientTri(quad, upper, 2, 14, red, blue);
  GradientTri(quad, lower, 2, 14, red, blue);
  GradientTri(twoGradients, upper, 2, 14, red, blue);
  GradientTri(twoGradients, lower, 2, 14, green, yellow);   // rows meet, colours differ
  GradientTri(overlap, upper, 2, 14, red, blue);
  GradientTri(overlap, across, 2, 14, green, yellow);   // pixels drawn by both, in order
  GradientTri(thenTint, upper, 2, 14, red, blue);
  GradientTri(thenTint, across, 2, 14, tint, tint);
  GradientTri(tintFirst, across, 2, 14, tint, tint);
  GradientTri(tintFirst, upper, 2, 14, red, blue);
  GradientTri(thenTurned, upper, 2, 14, red, blue);
  constexpr float inv = 1.0f / static_cast<float>(kTex);
  for (int k : {0, 1, 2, 2, 1, 3})
    thenTurned.push_back({static_cast<float>(k & 1) * 16 * inv, static_cast<float>(k >> 1) * 12 * inv, green, turned[k][0],
                          turned[k][1], 0});
  GradientTri(alone, across, 2, 14, green, yellow);
  GradientTri(alone, upper, 2, 14, red, blue);
  GradientTri(alone, lower, 2, 14, red, blue);
  GradientTri(alone, across, 2, 14, yellow, blue);   // last of the list: held until the draw ends
  return {
      {"gradient quad", {quad}},
      {"quad halves of different gradients", {twoGradients}},
      {"overlapping gradients over one box", {overlap}},
      {"gradient, then one colour over it", {thenTint}},
      {"one colour, then a gradient over it", {tintFirst}},
      {"gradient, then a turned sprite over it", {thenTurned}},
      {"gradient last in the list", {alone}},
      {"gradient, then the next draw over it", {{quad.begin(), quad.begin() + 3}, overlap}},
  };
}

}  // namespace

// A gradient triangle is held back for its partner like a triangle of one colour: whatever
// comes next (its partner, another colour, a turned sprite, the end of the list or of the
// draw), every pixel must see the triangles in list order, with each one's own row colours.
TEST(HostGraphicsSpanCases, GradientTrianglesHeldForTheirPartnerKeepTheOrderOfEveryPixel) {
  constexpr uint32_t kW = 24, kRows = 17;
  const std::vector<uint8_t> texels = MakeTexels(Texels::Mixed, kTex, kTex, 7);
  const std::vector<uint8_t> under = MakeTexels(Texels::Mixed, kW, kRows, 3);
  for (const HeldCase& c : HeldCases()) {
    std::array<std::vector<uint8_t>, 4> out;
    const uint64_t gradientsBefore = Raster_GradientTriangles();
    for (size_t m = 0; m < 4; ++m) {
      Gfx g;
      StartInMode(g, kW, kRows, Format::R8G8B8A8_UNORM, under, m);
      g.SetBlend(true);
      Own<Texture2D> t;
      Own<ShaderResourceView> srv;
      g.MakeTexture(kTex, kTex, texels, t, srv);
      g.SetSampler(FILTER_MIN_MAG_MIP_POINT, AddressMode::Clamp);
      for (const std::vector<V24>& d : c.draws) g.Draw24(d, Topology::TriangleList, srv);
      out[m] = g.Pixels();
    }
    Raster_SetRectangles(true);
    Raster_SetWideVectors(true);
    EXPECT_GT(Raster_GradientTriangles(), gradientsBefore) << c.name << ": no gradient went the span loops' way";
    EXPECT_NE(out[0], under) << c.name << ": nothing drawn";
    for (size_t m = 1; m < 4; ++m) EXPECT_TRUE(out[m] == out[0]) << c.name << ", mode " << m;
  }
}

namespace {

struct QuarterCase {
  const char* name;
  uint32_t colour;
  Texels texels;
  Format target;
  bool alphaOne;
  int turn;      // of the first sprite, then by turns: 1: u runs down the rows and v right to left; 3: u up, v left to right
  float scale;   // texels per pixel
};

const QuarterCase kQuarterCases[] = {
    {"white, mixed alpha", RGBA(255, 255, 255, 255), Texels::Mixed, Format::R8G8B8A8_UNORM, false, 1, 1.0f},
    {"white, opaque texels", RGBA(255, 255, 255, 255), Texels::Opaque, Format::R8G8B8A8_UNORM, false, 3, 1.0f},
    {"white, clear and opaque blocks", RGBA(255, 255, 255, 255), Texels::Blocks, Format::R8G8B8A8_UNORM, false, 1, 1.0f},
    {"white, byte orders differ", RGBA(255, 255, 255, 255), Texels::Blocks, Format::B8G8R8A8_UNORM, false, 3, 1.0f},
    {"white, alpha factor one", RGBA(255, 255, 255, 255), Texels::Mixed, Format::B8G8R8A8_UNORM, true, 1, 1.0f},
    {"white, magnified", RGBA(255, 255, 255, 255), Texels::Blocks, Format::R8G8B8A8_UNORM, false, 3, 0.5f},
    {"white, minified", RGBA(255, 255, 255, 255), Texels::Mixed, Format::R8G8B8A8_UNORM, false, 1, 1.5f},
    {"tint, mixed alpha", RGBA(200, 90, 30, 170), Texels::Mixed, Format::R8G8B8A8_UNORM, false, 1, 1.0f},
};

// Quarter-turned sprites over a 61 x 45 target: eight rows and more, eight columns and more
// (the turned rows are drawn eight at a time, each row's ends masked), one narrower and one
// shorter than that, at whole and half pixels, across the right and bottom edges.
std::vector<V24> QuarterQuads(const QuarterCase& c) {
  struct Box { float x, y, w, h; };
  const Box boxes[] = {{2, 1, 16, 16}, {20.5f, 3, 33, 17}, {5, 20, 9, 24},   {40, 30, 30, 20}, {0, 0, 8, 8},
                       {30, 10.5f, 12, 9}, {50, 2, 7, 30}, {12, 40, 30, 6}, {1, 5, 40, 24},  {22, 18, 25, 25},
                       {8, 9, 17, 33},     {33, 1, 27, 41}};
  constexpr float inv = 1.0f / static_cast<float>(kTex);
  std::vector<V24> v;
  int i = 0;
  for (const Box& b : boxes) {
    // u spans the box's height and v its width, from a texel origin that moves per sprite.
    const float u0 = static_cast<float>((i * 5) % 16) * inv, v0 = static_cast<float>((i * 3) % 16) * inv;
    const float u1 = u0 + b.h * c.scale * inv, v1 = v0 + b.w * c.scale * inv;
    const bool one = (c.turn == 1) == (i % 2 == 0);
    const float ut = one ? u0 : u1, ub = one ? u1 : u0;   // u at the top and bottom rows
    const float vl = one ? v1 : v0, vr = one ? v0 : v1;   // v at the left and right columns
    V24 tl{ut, vl, c.colour, b.x, b.y, 0}, tr{ut, vr, c.colour, b.x + b.w, b.y, 0};
    V24 bl{ub, vl, c.colour, b.x, b.y + b.h, 0}, br{ub, vr, c.colour, b.x + b.w, b.y + b.h, 0};
    if (i % 3 == 2) v.insert(v.end(), {tl, br, bl, tl, tr, br});   // split along the other diagonal
    else v.insert(v.end(), {tl, tr, bl, bl, tr, br});
    ++i;
  }
  return v;
}

}  // namespace

// Quarter-turned sprites (u follows the rows alone, v the columns alone) drawn as records and
// by the turned triangles' own loops, eight rows at a time down each group of eight columns,
// give the general path's bytes over a varied target.
TEST(HostGraphicsSpanCases, QuarterTurnedSpritesGiveTheGeneralPathsBytes) {
  constexpr uint32_t kW = 61, kRows = 45;
  for (const QuarterCase& c : kQuarterCases) {
    const std::vector<V24> v = QuarterQuads(c);
    const std::vector<uint8_t> texels = MakeTexels(c.texels, kTex, kTex, 17);
    const std::vector<uint8_t> under = MakeTexels(Texels::Mixed, kW, kRows, 23);
    std::array<std::vector<uint8_t>, 4> out;
    std::array<uint64_t, 4> turned{}, records{};
    for (size_t m = 0; m < 4; ++m) {
      Gfx g;
      StartInMode(g, kW, kRows, c.target, under, m);
      g.SetBlend(true, Blend::SrcAlpha, Blend::InvSrcAlpha, c.alphaOne ? Blend::One : Blend::SrcAlpha, Blend::InvSrcAlpha);
      Own<Texture2D> t;
      Own<ShaderResourceView> srv;
      g.MakeTexture(kTex, kTex, texels, t, srv);
      g.SetSampler(FILTER_MIN_MAG_MIP_POINT, AddressMode::Clamp);
      const uint64_t turnedBefore = Raster_AffineTriangles(), recordsBefore = Raster_RectangleRecords();
      g.Draw24(v, Topology::TriangleList, srv);
      turned[m] = Raster_AffineTriangles() - turnedBefore;
      records[m] = Raster_RectangleRecords() - recordsBefore;
      out[m] = g.Pixels();
    }
    Raster_SetRectangles(true);
    Raster_SetWideVectors(true);
    // Records take the twelve sprites whole (quarter-turned records); the triangles take the
    // turned triangles' way, both lane widths.
    EXPECT_EQ(records[1], 12u) << c.name << ": the turned sprites were not all records";
    EXPECT_EQ(turned[1], 0u) << c.name << ": turned triangles drawn beside the records";
    EXPECT_GE(turned[2], 24u) << c.name << ": the turned sprites went another way";
    EXPECT_GE(turned[3], 24u) << c.name << ": the turned sprites went another way (four lanes)";
    EXPECT_NE(out[0], under) << c.name << ": nothing drawn";
    ExpectModesAgree(out, c.name, kW);
  }
}

namespace {

struct GlyphPairCase {
  const char* name;
  uint32_t top, bottom;   // colours of the upper and lower corners
  float scale;            // pixels a texel, both ways
};

const GlyphPairCase kGlyphPairCases[] = {
    {"yellow to orange", RGBA(255, 255, 0, 255), RGBA(255, 160, 64, 255), 1.0f},
    {"white to aqua, half alpha at the bottom", RGBA(255, 255, 255, 255), RGBA(0, 255, 255, 128), 1.0f},
    {"red to blue, magnified", RGBA(250, 20, 10, 180), RGBA(15, 40, 240, 120), 2.0f},
    {"green to yellow, minified", RGBA(30, 230, 60, 200), RGBA(240, 230, 20, 90), 0.75f},
    {"dark to light, magnified one and a half", RGBA(10, 10, 10, 255), RGBA(240, 240, 240, 255), 1.5f},
};

// A line of glyph quads of one gradient at fractional places (quarters of a pixel either way,
// both diagonals), then the same quads moved by whole pixels (the same tables serve them), and
// moved across each edge of the target (their boxes clipped: tables of their own).
std::vector<V24> GlyphPairs(const GlyphPairCase& c, uint32_t w, uint32_t h) {
  constexpr float inv = 1.0f / static_cast<float>(kTex);
  struct Glyph { float x, y, gw, gh, u, v; };
  std::vector<Glyph> line;
  for (int i = 0; i < 7; ++i) {
    const float gw = static_cast<float>(3 + (i * 5) % 9), gh = static_cast<float>(6 + (i * 3) % 7);
    line.push_back({2.0f + static_cast<float>(i) * 9.0f + 0.25f * static_cast<float>(i % 4), 3.0f + 0.25f * static_cast<float>((i * 3) % 4),
                    gw, gh, static_cast<float>((i * 7) % 40) * inv, static_cast<float>((i * 13) % 40) * inv});
  }
  const float moves[][2] = {{0, 0}, {0, 0}, {5, 9}, {-1, 17}, {-6, 0}, {0, -5}, {static_cast<float>(w) - 40, 0},
                            {0, static_cast<float>(h) - 8}};
  std::vector<V24> v;
  int n = 0;
  for (const auto& m : moves) {
    for (const Glyph& g : line) {
      const float x0 = g.x + m[0], y0 = g.y + m[1], x1 = x0 + g.gw * c.scale, y1 = y0 + g.gh * c.scale;
      const float u1 = g.u + g.gw * inv, v1 = g.v + g.gh * inv;
      V24 a{g.u, g.v, c.top, x0, y0, 0}, b{u1, g.v, c.top, x1, y0, 0}, d{g.u, v1, c.bottom, x0, y1, 0}, e{u1, v1, c.bottom, x1, y1, 0};
      if (++n % 3 == 0) v.insert(v.end(), {a, e, d, a, b, e});
      else v.insert(v.end(), {a, b, d, d, b, e});
    }
  }
  return v;
}

}  // namespace

// Gradient glyph quads found among the triangles kept from earlier draws (the same shape, place
// within the pixel, colours and texels, moved by whole pixels or not moved) take the kept tables
// and row colours; the bytes must be the general path's, and those of the same draws with
// nothing kept, whichever edge clips them.
TEST(HostGraphicsSpanCases, KeptGradientTrianglesGiveTheGeneralPathsBytes) {
  constexpr uint32_t kW = 83, kRows = 37;
  const std::vector<uint8_t> texels = MakeTexels(Texels::Glyph, kTex, kTex, 11);
  const std::vector<uint8_t> under = MakeTexels(Texels::Mixed, kW, kRows, 29);
  for (const GlyphPairCase& c : kGlyphPairCases) {
    const std::vector<V24> v = GlyphPairs(c, kW, kRows);
    for (Format target : {Format::R8G8B8A8_UNORM, Format::B8G8R8A8_UNORM}) {
      // The general path, the span loops with nothing kept, then twice with the kept tables.
      std::array<std::vector<uint8_t>, 4> out;
      uint64_t hits = 0;
      for (size_t m = 0; m < 4; ++m) {
        Gfx g;
        StartInMode(g, kW, kRows, target, under, m == 0 ? 0 : 2);
        Raster_SetGradientMemo(m >= 2);
        g.SetBlend(true);
        Own<Texture2D> t;
        Own<ShaderResourceView> srv;
        g.MakeTexture(kTex, kTex, texels, t, srv);
        g.SetSampler(FILTER_MIN_MAG_MIP_POINT, AddressMode::Clamp);
        const uint64_t before = Raster_GradientMemoHits();
        g.Draw24(v, Topology::TriangleList, srv);
        if (m == 3) hits = Raster_GradientMemoHits() - before;
        out[m] = g.Pixels();
      }
      Raster_SetGradientMemo(true);
      Raster_SetRectangles(true);
      EXPECT_GE(hits, v.size() / 3 - 4 * 7 * 2) << c.name << ": the kept tables were not taken";
      EXPECT_NE(out[0], under) << c.name << ": nothing drawn";
      ExpectModesAgree(out, c.name, kW);
    }
  }
}
