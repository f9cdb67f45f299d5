// Sprites whose colour changes only down the rows (a title's top and bottom colours) drawn as
// rectangle records with a colour per row: every byte must equal what the triangle pair and the
// general path write, at fractional places, cut by the scissor and the target's edges, in both
// byte orders, blended or not, and when the list is drawn again (its records kept whole, or
// taken pair by pair from the earlier draw).
#include <array>
#include <string>

#include "Host/Graphics/Host_GraphicsInternal.h"
#include "tests/Host/Graphics/GfxFixture.h"
#include "tests/Host/Graphics/RecordModes.h"

using namespace gfxtest;

namespace {

constexpr uint32_t kW = 67, kH = 43, kTex = 64;

struct GradientCase {
  const char* name;
  uint32_t top, bottom;   // colours of the upper and lower corners
  Format target;
  bool blend, alphaOne, scissor;
  float uScale;   // texels per pixel along x: 1 one to one, 0.5 magnified, -1 mirrored
  bool alphaTest = false;   // the built-in stage's alpha test against one half
};

const GradientCase kCases[] = {
    {"yellow to orange", RGBA(255, 255, 0, 255), RGBA(255, 128, 0, 255), Format::R8G8B8A8_UNORM, true, false, false, 1.0f},
    {"yellow to orange, byte orders differ", RGBA(255, 255, 0, 255), RGBA(255, 128, 0, 255), Format::B8G8R8A8_UNORM, true, false,
     false, 1.0f},
    {"alpha below one, every channel changes", RGBA(250, 20, 10, 180), RGBA(15, 40, 240, 90), Format::R8G8B8A8_UNORM, true, false,
     false, 1.0f},
    {"white to a tint (white rows blend in integers)", RGBA(255, 255, 255, 255), RGBA(30, 200, 90, 255), Format::R8G8B8A8_UNORM,
     true, false, false, 1.0f},
    {"blend off", RGBA(240, 230, 20, 200), RGBA(20, 60, 250, 100), Format::R8G8B8A8_UNORM, false, false, false, 1.0f},
    {"blend off, byte orders differ", RGBA(255, 255, 255, 255), RGBA(20, 60, 250, 100), Format::B8G8R8A8_UNORM, false, false, false,
     1.0f},
    {"alpha factor one", RGBA(90, 244, 7, 77), RGBA(200, 20, 100, 250), Format::B8G8R8A8_UNORM, true, true, false, 1.0f},
    {"scissor", RGBA(255, 255, 0, 255), RGBA(255, 128, 0, 200), Format::R8G8B8A8_UNORM, true, false, true, 1.0f},
    {"mirrored", RGBA(255, 255, 0, 255), RGBA(255, 128, 0, 255), Format::R8G8B8A8_UNORM, true, false, false, -1.0f},
    {"magnified, scissor", RGBA(255, 255, 0, 120), RGBA(0, 128, 255, 255), Format::B8G8R8A8_UNORM, true, false, true, 0.5f},
    {"only alpha changes", RGBA(200, 100, 50, 255), RGBA(200, 100, 50, 0), Format::R8G8B8A8_UNORM, true, false, false, 1.0f},
    {"alpha test", RGBA(255, 255, 0, 255), RGBA(255, 128, 0, 140), Format::B8G8R8A8_UNORM, true, false, false, 1.0f, true},
};

// Quads of glyph widths and wider at whole, quarter and half pixels (tops and bottoms too),
// some split along the other diagonal, some across each edge of the target.
std::vector<V24> CaseQuads(const GradientCase& c, float moveFirst) {
  struct Box { float x, y, w, h; };
  const Box boxes[] = {{2, 1, 7, 11},       {10.25f, 2.5f, 9, 13}, {20.5f, 0.75f, 16, 12}, {37.75f, 3.25f, 5, 17},
                       {44, 4, 21, 9},      {1.5f, 17, 30, 8.5f},  {33, 19.5f, 12, 14},     {47.25f, 18, 3, 6},
                       {-3.5f, 28, 10, 9},  {60.5f, 26, 12, 10},   {20, -4.25f, 8, 9},      {25.75f, 36.5f, 14, 11},
                       {6, 30.25f, 1, 7},   {52, 31, 1.5f, 1.5f},  {12.5f, 26, 17, 16.75f}};
  constexpr float inv = 1.0f / static_cast<float>(kTex);
  std::vector<V24> v;
  int i = 0;
  for (Box b : boxes) {
    if (i == 0) b.x += moveFirst;
    const float u0 = static_cast<float>((i * 5) % 24) * inv, v0 = static_cast<float>((i * 7) % 32) * inv;
    const float span = b.w * c.uScale * inv;
    const float ul = c.uScale < 0 ? u0 - span : u0, ur = c.uScale < 0 ? u0 : u0 + span;
    const float vt = v0, vb = v0 + b.h * inv;
    const V24 tl{c.uScale < 0 ? ur : ul, vt, c.top, b.x, b.y, 0}, tr{c.uScale < 0 ? ul : ur, vt, c.top, b.x + b.w, b.y, 0};
    const V24 bl{tl.u, vb, c.bottom, b.x, b.y + b.h, 0}, br{tr.u, vb, c.bottom, b.x + b.w, b.y + b.h, 0};
    if (i % 4 == 3) v.insert(v.end(), {tl, br, bl, tl, tr, br});
    else v.insert(v.end(), {tl, tr, bl, bl, tr, br});
    ++i;
  }
  return v;
}

struct Counts { uint64_t records, gradients, memoHits, pairsTaken; };
Counts Now() {
  return {Raster_RectangleRecords(), Raster_GradientTriangles(), Raster_DrawMemoHits(), Raster_PairsTakenFromEarlierList()};
}

}  // namespace

TEST(HostGraphicsGradientRecord, RowColourRecordsGiveTheTrianglePairsAndTheGeneralPathsBytes) {
  const std::vector<uint8_t> texels = Texels(kTex, kTex, false, 31);
  std::vector<uint8_t> under = Texels(kW, kH, false, 5);
  for (const GradientCase& c : kCases) {
    std::array<std::vector<uint8_t>, kRecordModeCount> out;
    std::array<Counts, kRecordModeCount> delta{};
    for (size_t m = 0; m < kRecordModeCount; ++m) {
      Gfx g;
      Own<Texture2D> t;
      Own<ShaderResourceView> srv;
      // Mode 4 makes the gradient tables afresh.
      SetUpRecordCase(g, {c.target, c.blend, c.alphaOne, c.scissor, c.alphaTest, {5, 3, 58, 37}, AddressMode::Clamp, AddressMode::Clamp}, kW, kH, under, m,
                      Raster_SetGradientMemo, kTex, texels, t, srv);
      const Counts before = Now();
      // The list, the list with its first sprite moved by a quarter pixel (the rest taken from
      // the first draw), then the first list again (kept whole).
      g.Draw24(CaseQuads(c, 0.0f), Topology::TriangleList, srv);
      g.Draw24(CaseQuads(c, 0.25f), Topology::TriangleList, srv);
      g.Draw24(CaseQuads(c, 0.0f), Topology::TriangleList, srv);
      const Counts after = Now();
      delta[m] = {after.records - before.records, after.gradients - before.gradients, after.memoHits - before.memoHits,
                  after.pairsTaken - before.pairsTaken};
      out[m] = g.Pixels();
    }
    RestoreRecordModes(Raster_SetGradientMemo);
    ASSERT_EQ(out[0].size(), static_cast<size_t>(kW) * kH * 4) << c.name;
    EXPECT_NE(out[0], under) << c.name << ": nothing drawn";
    ExpectRecordModesAgree(out, c.name, kW);
    // The records took the sprites the pairs drew as gradients: most of them (a pair whose two
    // triangles round a row's colour apart stays with the triangles), both kept ways too.
    EXPECT_GT(delta[2].gradients, 0u) << c.name << ": the triangles drew no gradient";
    EXPECT_GE(delta[1].records, 30u) << c.name << ": few gradient records";
    EXPECT_LE(4 * delta[1].gradients, delta[2].gradients) << c.name << ": the records left most gradients to the triangles";
    EXPECT_GE(delta[1].pairsTaken, 10u) << c.name << ": no record taken from the earlier draw";
    EXPECT_GE(delta[1].memoHits, 1u) << c.name << ": the list drawn again was not kept whole";
  }
}
