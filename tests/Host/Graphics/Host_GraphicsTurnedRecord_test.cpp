// Quarter-turned sprites (a tile turned, or turned and mirrored: u follows the rows' y alone, v
// the columns' x alone) drawn as rectangle records: every byte must equal what the turned
// triangle pair and the general path write, in each of the four turns, at fractional places,
// cut by the scissor and the target's edges, in both byte orders, blended or not, white or
// tinted, and when the list is drawn again (its records kept whole, or taken pair by pair).
#include <array>

#include "Host/Graphics/Host_GraphicsInternal.h"
#include "tests/Host/Graphics/GfxFixture.h"
#include "tests/Host/Graphics/RecordModes.h"

using namespace gfxtest;

namespace {

constexpr uint32_t kW = 71, kH = 47, kTex = 64;

struct TurnedCase {
  const char* name;
  uint32_t colour;
  Format target;
  bool blend, alphaOne, scissor;
  AddressMode address;   // across the texture (u), and down it (v) unless addressV says otherwise
  float scale;   // texels per pixel
  bool alphaTest = false;   // the built-in stage's alpha test against one half
  AddressMode addressV = AddressMode::Border;   // Border: as address
};

const TurnedCase kCases[] = {
    {"white", RGBA(255, 255, 255, 255), Format::R8G8B8A8_UNORM, true, false, false, AddressMode::Clamp, 1.0f},
    {"white, byte orders differ", RGBA(255, 255, 255, 255), Format::B8G8R8A8_UNORM, true, false, false, AddressMode::Clamp, 1.0f},
    {"white, alpha factor one, scissor", RGBA(255, 255, 255, 255), Format::R8G8B8A8_UNORM, true, true, true, AddressMode::Clamp,
     1.0f},
    {"tint with alpha below one", RGBA(200, 90, 30, 170), Format::R8G8B8A8_UNORM, true, false, false, AddressMode::Clamp, 1.0f},
    {"tint, byte orders differ, scissor", RGBA(30, 250, 90, 220), Format::B8G8R8A8_UNORM, true, false, true, AddressMode::Clamp, 1.0f},
    {"blend off", RGBA(255, 255, 255, 255), Format::R8G8B8A8_UNORM, false, false, false, AddressMode::Clamp, 1.0f},
    {"blend off, tint, byte orders differ", RGBA(120, 200, 255, 90), Format::B8G8R8A8_UNORM, false, false, true, AddressMode::Clamp,
     1.0f},
    {"magnified, wrapped", RGBA(255, 255, 255, 255), Format::R8G8B8A8_UNORM, true, false, false, AddressMode::Wrap, 0.5f},
    {"minified, mirrored addressing", RGBA(255, 255, 255, 255), Format::B8G8R8A8_UNORM, true, false, true, AddressMode::Mirror,
     1.5f},
    // A turned record's columns read texel rows: each axis must take the other's address mode.
    {"minified, wrapped across and mirrored down", RGBA(255, 255, 255, 255), Format::R8G8B8A8_UNORM, true, false, false,
     AddressMode::Wrap, 1.5f, false, AddressMode::Mirror},
    {"alpha test", RGBA(255, 255, 255, 255), Format::R8G8B8A8_UNORM, true, false, false, AddressMode::Clamp, 1.0f, true},
    {"alpha test, tint, blend off", RGBA(90, 200, 40, 200), Format::B8G8R8A8_UNORM, false, false, true, AddressMode::Clamp, 1.0f,
     true},
};

// Sprites in each of the four turns by turns (u down or up the rows, v right or left along
// them), at whole, quarter and half pixels, narrower and shorter than eight pixels and wider,
// some split along the other diagonal, some across each edge of the target; texels from near
// the texture's end too (wrapped or mirrored past it where the case says). Each case reads from
// its own texel origins (salt): a list another case drew is not found kept.
std::vector<V24> CaseQuads(const TurnedCase& c, float moveFirst, int salt) {
  struct Box { float x, y, w, h; };
  const Box boxes[] = {{2, 1, 16, 16},     {20.5f, 3, 32, 17},    {5, 20.25f, 9, 24},  {40, 30, 36, 20},   {0, 0, 8, 8},
                       {30.75f, 10.5f, 12, 9}, {50, 2, 7, 30},    {12, 40, 30, 6},     {-4.5f, 5, 20, 24}, {22, -3.5f, 25, 12},
                       {8, 9, 17, 33},     {57, 1, 5, 3},         {44.25f, 25.75f, 3, 13}};
  constexpr float inv = 1.0f / static_cast<float>(kTex);
  std::vector<V24> v;
  int i = 0;
  for (Box b : boxes) {
    if (i == 0) b.x += moveFirst;
    const float u0 = static_cast<float>((i * 13 + salt) % 60) * inv, v0 = static_cast<float>((i * 11) % 56) * inv;
    const float u1 = u0 + b.h * c.scale * inv, v1 = v0 + b.w * c.scale * inv;
    const bool down = i % 2 == 0, right = (i / 2) % 2 == 0;
    const float ut = down ? u0 : u1, ub = down ? u1 : u0;     // u at the top and bottom rows
    const float vl = right ? v0 : v1, vr = right ? v1 : v0;   // v at the left and right columns
    const V24 tl{ut, vl, c.colour, b.x, b.y, 0}, tr{ut, vr, c.colour, b.x + b.w, b.y, 0};
    const V24 bl{ub, vl, c.colour, b.x, b.y + b.h, 0}, br{ub, vr, c.colour, b.x + b.w, b.y + b.h, 0};
    if (i % 3 == 2) v.insert(v.end(), {tl, br, bl, tl, tr, br});
    else v.insert(v.end(), {tl, tr, bl, bl, tr, br});
    ++i;
  }
  return v;
}

}  // namespace

TEST(HostGraphicsTurnedRecord, QuarterTurnedRecordsGiveTheTurnedTrianglesAndTheGeneralPathsBytes) {
  std::vector<uint8_t> texels = Texels(kTex, kTex, false, 41);
  for (size_t i = 0; i < texels.size(); i += 4) {   // clear and opaque runs among the rest
    const size_t px = i / 4;
    if (px % 7 == 0) texels[i + 3] = 0;
    if (px % 5 == 1) texels[i + 3] = 255;
  }
  const std::vector<uint8_t> under = Texels(kW, kH, false, 9);
  int salt = 0;
  for (const TurnedCase& c : kCases) {
    ++salt;
    std::array<std::vector<uint8_t>, kRecordModeCount> out;
    std::array<uint64_t, kRecordModeCount> records{}, turned{}, taken{}, hits{};
    for (size_t m = 0; m < kRecordModeCount; ++m) {
      Gfx g;
      Own<Texture2D> t;
      Own<ShaderResourceView> srv;
      // Mode 4 makes the pairs afresh.
      SetUpRecordCase(g, {c.target, c.blend, c.alphaOne, c.scissor, c.alphaTest, {6, 4, 63, 41}, c.address, c.addressV == AddressMode::Border ? c.address : c.addressV}, kW, kH, under, m,
                      Raster_SetPairMemo, kTex, texels, t, srv);
      const uint64_t r0 = Raster_RectangleRecords(), a0 = Raster_AffineTriangles(), t0 = Raster_PairsTakenFromEarlierList(),
                     h0 = Raster_DrawMemoHits();
      // The list, the list with its first sprite moved by a quarter pixel (the rest taken from
      // the first draw), then the first list again (kept whole).
      g.Draw24(CaseQuads(c, 0.0f, salt), Topology::TriangleList, srv);
      g.Draw24(CaseQuads(c, 0.25f, salt), Topology::TriangleList, srv);
      g.Draw24(CaseQuads(c, 0.0f, salt), Topology::TriangleList, srv);
      records[m] = Raster_RectangleRecords() - r0;
      turned[m] = Raster_AffineTriangles() - a0;
      taken[m] = Raster_PairsTakenFromEarlierList() - t0;
      hits[m] = Raster_DrawMemoHits() - h0;
      out[m] = g.Pixels();
    }
    RestoreRecordModes(Raster_SetPairMemo);
    ASSERT_EQ(out[0].size(), static_cast<size_t>(kW) * kH * 4) << c.name;
    EXPECT_NE(out[0], under) << c.name << ": nothing drawn";
    ExpectRecordModesAgree(out, c.name, kW);
    // Every sprite the clip leaves a pixel of is a record in the record modes (13 sprites, one of
    // them outside the scissor, three draws), and none goes the turned triangles' way; the
    // triangles take that way.
    for (size_t m : {size_t{1}, size_t{3}, size_t{4}}) {
      EXPECT_GE(records[m], 36u) << c.name << ", mode " << m << ": turned sprites left to the triangles";
      EXPECT_EQ(turned[m], 0u) << c.name << ", mode " << m << ": turned triangles drawn beside the records";
    }
    EXPECT_GE(turned[2], 2 * 36u) << c.name << ": the turned triangles went another way";
    EXPECT_GE(taken[1], 10u) << c.name << ": no record taken from the earlier draw";
    EXPECT_GE(hits[1], 1u) << c.name << ": the list drawn again was not kept whole";
  }
}
