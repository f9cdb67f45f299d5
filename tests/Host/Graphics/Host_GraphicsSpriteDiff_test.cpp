// Randomised differential test of the sprite paths: random states (blend, write mask, depth,
// scissor, viewport offsets, cull, sampler, texture and target formats, alpha test, fog, w)
// and random sprite lists (sub-pixel edges, every vertex order, mirrored, magnified and
// out-of-range mappings, colours, lone and degenerate triangles, huge and non-finite
// coordinates). Rectangle records and the triangle span loop must give the general path's
// bytes for every case. The seed is fixed, so a failure names a case that can be replayed.
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "Host/Graphics/Host_GraphicsInternal.h"
#include "tests/Host/Graphics/DiffCases.h"
#include "tests/Host/Graphics/GfxFixture.h"

using namespace gfxtest;

namespace {

const Blending kBlends[] = {
    {false, Blend::One, Blend::Zero, Blend::One, Blend::Zero, COLOR_WRITE_ALL},
    {true, Blend::SrcAlpha, Blend::InvSrcAlpha, Blend::SrcAlpha, Blend::InvSrcAlpha, COLOR_WRITE_ALL},   // sprites
    {true, Blend::SrcAlpha, Blend::InvSrcAlpha, Blend::One, Blend::InvSrcAlpha, COLOR_WRITE_ALL},
    {true, Blend::SrcAlpha, Blend::InvSrcAlpha, Blend::SrcAlpha, Blend::InvSrcAlpha, 0x7},   // no alpha writes
    {false, Blend::One, Blend::Zero, Blend::One, Blend::Zero, 0xB},
    {true, Blend::One, Blend::One, Blend::One, Blend::One, COLOR_WRITE_ALL},   // additive
    {true, Blend::SrcAlpha, Blend::InvSrcAlpha, Blend::Zero, Blend::One, COLOR_WRITE_ALL},
};
const AddressMode kModes[] = {AddressMode::Wrap, AddressMode::Mirror, AddressMode::Clamp, AddressMode::Border,
                              AddressMode::MirrorOnce};
const uint32_t kFilters[] = {FILTER_MIN_MAG_MIP_POINT, FILTER_MIN_MAG_MIP_POINT, FILTER_MIN_MAG_MIP_POINT,
                             FILTER_MIN_MAG_POINT_MIP_LINEAR, FILTER_MIN_POINT_MAG_LINEAR_MIP_POINT,
                             FILTER_MIN_LINEAR_MAG_MIP_POINT};
// Corner orders of a pair (corners a (x0, y0), b (x1, y0), d (x0, y1), e (x1, y1)).
const int kOrders[][6] = {{0, 1, 2, 2, 1, 3}, {0, 1, 3, 0, 3, 2}, {0, 2, 1, 2, 3, 1}, {1, 2, 0, 3, 2, 1},
                          {3, 2, 0, 0, 1, 3}, {1, 2, 0, 3, 1, 2}, {0, 1, 2, 0, 1, 3}, {0, 1, 2, 1, 2, 0}};

// One random case: its state, drawn the same way in every mode.
struct Case {
  uint32_t W, H;
  Format target, texFormat;
  uint32_t tw, th, mips;
  std::vector<uint8_t> texels;
  Blending blend;
  bool depth, scissorOn, indexed, smallPsBuffer, strip;
  Rect scissor;
  float vp[4];
  CullMode cull;
  uint32_t filter;
  AddressMode addrU, addrV;
  int fog, alphaTest;
  float alphaRef;
  float wScale, perspective;
  std::vector<V24> verts;
  std::vector<uint32_t> indices;
  int32_t baseVertex;
};

float Coord(Rng& r, float span) {
  switch (r.Below(80)) {
    case 0: return std::numeric_limits<float>::quiet_NaN();
    case 1: return std::numeric_limits<float>::infinity();
    case 2: return r.Chance(50) ? 3.0e9f : -7.5e8f;   // beyond the fixed-point range of any target
    case 3: return -span * 3.0f + static_cast<float>(r.Below(static_cast<uint32_t>(span * 7)));   // far off the target
    default: break;
  }
  float v = static_cast<float>(r.Below(static_cast<uint32_t>(span) + 8)) - 4.0f;
  switch (r.Below(4)) {
    case 0: return v;
    case 1: return v + 0.5f;
    case 2: return v + static_cast<float>(r.Below(4)) * 0.25f;
    default: return v + r.Frac();
  }
}

// Most cases keep to the states the sprite paths serve; the rest vary anything.
Case MakeCase(Rng& r, bool large) {
  Case c;
  const bool served = large || r.Chance(65);
  const uint32_t widths[] = {3, 7, 8, 13, 37, 64};
  const uint32_t heights[] = {1, 6, 19, 40};
  c.W = large ? 200 : widths[r.Below(6)];
  c.H = large ? 150 : heights[r.Below(4)];
  c.target = r.Chance(50) ? Format::R8G8B8A8_UNORM : (served || r.Chance(60) ? Format::B8G8R8A8_UNORM : Format::R16G16B16A16_FLOAT);
  c.texFormat = r.Chance(60) ? Format::R8G8B8A8_UNORM : Format::B8G8R8A8_UNORM;
  c.tw = 1 + r.Below(17);
  c.th = 1 + r.Below(13);
  c.mips = served || r.Chance(50) || c.tw < 2 || c.th < 2 ? 1 : 2;
  size_t bytes = 0;
  for (uint32_t m = 0; m < c.mips; ++m) bytes += static_cast<size_t>(std::max(1u, c.tw >> m)) * std::max(1u, c.th >> m) * 4;
  c.texels.resize(bytes);
  const bool opaque = r.Chance(20);
  for (size_t i = 0; i < bytes; ++i) {
    c.texels[i] = static_cast<uint8_t>(r.Next() >> 7);
    if (opaque && i % 4 == 3) c.texels[i] = 255;
  }
  c.blend = kBlends[r.Chance(40) ? 1 : (served ? r.Below(3) : r.Below(7))];
  c.depth = !served && r.Chance(30);
  c.scissorOn = !large && r.Chance(20);
  c.scissor = {static_cast<int32_t>(r.Below(c.W)) - 1, static_cast<int32_t>(r.Below(c.H)) - 1,
               static_cast<int32_t>(r.Below(c.W + 4)), static_cast<int32_t>(r.Below(c.H + 4))};
  c.vp[0] = 0, c.vp[1] = 0, c.vp[2] = static_cast<float>(c.W), c.vp[3] = static_cast<float>(c.H);
  if (r.Chance(25)) {
    c.vp[0] = static_cast<float>(r.Below(8)) - 3.0f + r.Frac();
    c.vp[1] = static_cast<float>(r.Below(8)) - 3.0f + r.Frac();
    c.vp[2] = static_cast<float>(c.W) * (0.5f + r.Frac()) + r.Frac();
    c.vp[3] = static_cast<float>(c.H) * (0.5f + r.Frac()) + r.Frac();
  }
  const CullMode culls[] = {CullMode::None, CullMode::None, CullMode::Back, CullMode::Front};
  c.cull = large ? CullMode::None : culls[r.Below(4)];
  c.filter = served ? FILTER_MIN_MAG_MIP_POINT : kFilters[r.Below(6)];
  c.addrU = r.Chance(50) ? AddressMode::Clamp : kModes[r.Below(5)];
  c.addrV = r.Chance(50) ? c.addrU : kModes[r.Below(5)];
  if (large) c.addrU = c.addrV = AddressMode::Clamp;   // most of its pairs become records
  c.fog = !served && r.Chance(40) ? 1 : 0;
  c.smallPsBuffer = r.Chance(15);
  c.alphaTest = r.Chance(25) ? 1 : 0;
  c.alphaRef = r.Frac();
  c.wScale = r.Chance(15) ? (r.Chance(50) ? 2.0f : 0.37f) : 1.0f;
  c.perspective = !large && r.Chance(8) ? 0.002f : 0.0f;
  c.indexed = r.Chance(15);
  c.strip = !large && r.Chance(8);   // the same vertices as one strip: pairs of sprites and seams
  c.baseVertex = c.indexed ? static_cast<int32_t>(r.Below(3)) : 0;
  const float fw = static_cast<float>(c.W), fh = static_cast<float>(c.H);
  const int sprites = large ? 1100 : 1 + static_cast<int>(r.Below(24));   // large: records built on the pool
  const uint32_t white = RGBA(255, 255, 255, 255);
  uint32_t colour = white;
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0, u0 = 0, v0 = 0, u1 = 1, v1 = 1;
  const int* order = kOrders[0];
  for (int i = 0; i < sprites; ++i) {
    if (i > 0 && r.Chance(35)) {
      // The last sprite again, moved by whole pixels (now and then by a fraction), maybe into
      // the clip's edge: what a reused record must get right.
      const int rx = large ? 40 : static_cast<int>(c.W) + 4, ry = large ? 40 : static_cast<int>(c.H) + 4;
      const float dx = static_cast<float>(static_cast<int>(r.Below(2 * rx + 1)) - rx) + (r.Chance(15) ? 0.5f : 0.0f);
      const float dy = static_cast<float>(static_cast<int>(r.Below(2 * ry + 1)) - ry) + (r.Chance(15) ? 0.25f : 0.0f);
      x0 += dx, x1 += dx, y0 += dy, y1 += dy;
    } else {
    if (r.Chance(15)) colour = r.Chance(40) ? white : (r.Next() | (r.Chance(50) ? 0xFF000000u : 0u));
    x0 = Coord(r, fw), y0 = Coord(r, fh);
    x1 = r.Chance(5) ? x0 : x0 + 1.0f + static_cast<float>(r.Below(large ? 30 : c.W + 6)) + (r.Chance(30) ? r.Frac() : 0.0f);
    y1 = r.Chance(5) ? y0 : y0 + 1.0f + static_cast<float>(r.Below(large ? 30 : c.H + 6)) + (r.Chance(30) ? r.Frac() : 0.0f);
    if (r.Chance(3)) x1 = Coord(r, fw);
    u0 = 0, v0 = 0, u1 = 1, v1 = 1;
    switch (r.Below(7)) {
      case 6: {   // far outside the texture, or not finite
        const float odd[] = {3.0e9f, -7.0e8f, 1.0e20f, std::numeric_limits<float>::infinity(),
                             std::numeric_limits<float>::quiet_NaN(), 65536.5f};
        u0 = odd[r.Below(6)], v0 = odd[r.Below(6)], u1 = r.Chance(50) ? u0 : 1.0f, v1 = r.Chance(50) ? v0 : 1.0f;
        break;
      }
      case 0:   // one texel per pixel from a random texel
        u0 = static_cast<float>(r.Below(c.tw)) / static_cast<float>(c.tw);
        v0 = static_cast<float>(r.Below(c.th)) / static_cast<float>(c.th);
        u1 = u0 + (x1 - x0) / static_cast<float>(c.tw);
        v1 = v0 + (y1 - y0) / static_cast<float>(c.th);
        break;
      case 1: std::swap(u0, u1); break;   // mirrored
      case 2: u0 = -0.5f, u1 = 1.75f, v0 = 1.25f, v1 = -0.25f; break;   // outside [0, 1]: address modes and border
      case 3: u0 = 0.25f, u1 = 0.5f, v0 = 0.5f, v1 = 0.625f; break;     // magnified
      case 4: u0 = r.Frac(), u1 = r.Frac() * 3.0f, v0 = r.Frac(), v1 = r.Frac() - 1.0f; break;
      default: break;
    }
    order = kOrders[r.Chance(70) ? 0 : r.Below(8)];
    }
    const float cx[4] = {x0, x1, x0, x1}, cy[4] = {y0, y0, y1, y1};
    const float cu[4] = {u0, u1, u0, u1}, cv[4] = {v0, v0, v1, v1};
    const float z = c.depth ? r.Frac() : 0.0f;
    if (r.Chance(6)) {   // a lone triangle before the pair
      for (int k = 0; k < 3; ++k) c.verts.push_back({r.Frac(), r.Frac(), colour, Coord(r, fw), Coord(r, fh), z});
    }
    const int oddColour = r.Chance(5) ? static_cast<int>(r.Below(6)) : -1;   // one corner of another colour
    const int sheared = r.Chance(5) ? static_cast<int>(r.Below(12)) : -1;    // one corner's u or v moved a little
    const int lifted = c.depth && r.Chance(30) ? static_cast<int>(r.Below(6)) : -1;   // one corner at another depth
    const int apart = r.Chance(4) ? static_cast<int>(r.Below(2)) : -1;   // the second half's u or v shifted
    for (int k = 0; k < 6; ++k) {
      const int j = order[k];
      const float du = (k == sheared ? 0.01f : 0.0f) + (k >= 3 && apart == 0 ? 0.25f : 0.0f);
      const float dv = (k + 6 == sheared ? 0.01f : 0.0f) + (k >= 3 && apart == 1 ? 0.25f : 0.0f);
      c.verts.push_back({cu[j] + du, cv[j] + dv,
                         k == oddColour ? colour ^ 0x00010000u : colour, cx[j], cy[j], k == lifted ? z * 0.5f + 0.5f : z});
    }
  }
  if (c.indexed) {
    // Every list entry through an index; shared corners of a pair named by one index.
    std::vector<V24> unique;
    for (size_t i = 0; i < c.verts.size(); ++i) {
      size_t found = unique.size();
      for (size_t j = unique.size() >= 6 ? unique.size() - 6 : 0; j < unique.size(); ++j) {
        if (memcmp(&unique[j], &c.verts[i], sizeof(V24)) == 0) { found = j; break; }
      }
      if (found == unique.size()) unique.push_back(c.verts[i]);
      c.indices.push_back(static_cast<uint32_t>(found));
    }
    std::vector<V24> shifted(static_cast<size_t>(c.baseVertex), V24{});
    shifted.insert(shifted.end(), unique.begin(), unique.end());
    c.verts = shifted;
  }
  return c;
}

// Draws a case with the given paths on and returns the target's bytes (RGBA8).
// viaIndices: a list drawn through the indices 0, 1, 2, ..., so that every entry is shaded
// (the reference for the shading of repeated vertices).
std::vector<uint8_t> DrawCase(Gfx& g, const Case& c, bool fast, bool rectangles, bool viaIndices = false) {
  g.ctx->SetFastPathsEnabled(fast);
  Raster_SetRectangles(rectangles);
  const float bg[4] = {0.25f, 0.5f, 0.75f, 0.5f};
  g.ctx->ClearRenderTargetView(g.rtv, bg);
  g.ctx->ClearDepthStencilView(g.dsv, CLEAR_DEPTH | CLEAR_STENCIL, 1.0f, 0);
  g.SetViewport(c.vp[0], c.vp[1], c.vp[2], c.vp[3]);
  {
    float m[48] = {};
    for (int k = 0; k < 3; ++k) m[16 * k] = m[16 * k + 5] = m[16 * k + 10] = m[16 * k + 15] = 1.0f;
    float* q = m + 32;   // target pixels to clip space, every column times w
    const float s = c.wScale;
    q[0] = 2.0f / static_cast<float>(c.W) * s;
    q[5] = -2.0f / static_cast<float>(c.H) * s;
    q[10] = s;
    q[12] = -s;
    q[13] = s;
    q[15] = s;
    q[3] = c.perspective;   // w grows with x
    g.ctx->UpdateSubresource(g.cbMat, 0, nullptr, m, 0, 0);
  }
  g.SetBlend(c.blend.on, c.blend.src, c.blend.dst, c.blend.srcA, c.blend.dstA, c.blend.mask);
  g.SetDepth(c.depth, Comparison::Less, true);
  g.ctx->RSSetScissorRects(1, &c.scissor);
  g.SetRaster(c.cull, FillMode::Solid, c.scissorOn);
  const float fogCol[3] = {0.9f, 0.1f, 0.4f};
  g.SetPsConstants(c.fog, fogCol, c.alphaTest, c.alphaRef);
  g.SetVsConstants(0, c.fog, -0.5f, 1.0f);   // fog factor 0.5 at z = 0
  Own<Buffer> smallPs;
  if (c.smallPsBuffer) {   // fog switch and colour only, no alpha-test fields
    BufferDesc bd;
    bd.BindFlags = BIND_CONSTANT_BUFFER;
    bd.ByteWidth = 16;
    uint8_t b[16];
    memcpy(b, &c.fog, 4);
    memcpy(b + 4, fogCol, 12);
    SubresourceData init{b, 0, 0};
    EXPECT_EQ(g.dev->CreateBuffer(&bd, &init, &smallPs), S_OK);
    Buffer* pcb[] = {smallPs};
    g.ctx->PSSetConstantBuffers(0, 1, pcb);
  }
  Own<Texture2D> t;
  Own<ShaderResourceView> srv;
  g.MakeTexture(c.tw, c.th, c.texels, t, srv, c.mips, c.texFormat);
  {
    SamplerDesc d;
    d.filter = c.filter;
    d.AddressU = c.addrU;
    d.AddressV = c.addrV;
    d.BorderColor[0] = 0.0f, d.BorderColor[1] = 0.8f, d.BorderColor[2] = 1.0f, d.BorderColor[3] = 0.6f;
    SamplerState* s = nullptr;
    EXPECT_EQ(g.dev->CreateSamplerState(&d, &s), S_OK);
    g.ctx->PSSetSamplers(0, 1, &s);
    s->Release();
  }
  if (!c.indexed && !viaIndices) {
    g.Draw24(c.verts, c.strip ? Topology::TriangleStrip : Topology::TriangleList, srv);
  } else {
    std::vector<uint32_t> identity;
    for (uint32_t i = 0; i < c.verts.size(); ++i) identity.push_back(i);
    const std::vector<uint32_t>& indices = c.indexed ? c.indices : identity;
    g.Upload(c.verts);
    BufferDesc bd;
    bd.ByteWidth = static_cast<uint32_t>(indices.size() * 4);
    bd.BindFlags = BIND_INDEX_BUFFER;
    SubresourceData init{indices.data(), 0, 0};
    Own<Buffer> ib;
    EXPECT_EQ(g.dev->CreateBuffer(&bd, &init, &ib), S_OK);
    g.ctx->IASetIndexBuffer(ib, Format::R32_UINT, 0);
    g.ctx->IASetInputLayout(g.lay24);
    g.ctx->VSSetShader(g.vsTex);
    g.ctx->PSSetShader(g.psTex);
    ShaderResourceView* view = srv;
    g.ctx->PSSetShaderResources(0, 1, &view);
    g.ctx->IASetPrimitiveTopology(c.strip ? Topology::TriangleStrip : Topology::TriangleList);
    g.ctx->DrawIndexed(static_cast<uint32_t>(indices.size()), 0, c.baseVertex);
  }
  Raster_SetRectangles(true);
  return g.Pixels();
}

std::string Describe(const Case& c, int n) {
  return "case " + std::to_string(n) + ": " + std::to_string(c.W) + "x" + std::to_string(c.H) + " target " +
         std::to_string(static_cast<unsigned>(c.target)) + ", texture " + std::to_string(c.tw) + "x" + std::to_string(c.th) +
         " format " + std::to_string(static_cast<unsigned>(c.texFormat)) + " mips " + std::to_string(c.mips) + ", blend " +
         std::to_string(c.blend.on) + " mask " + std::to_string(c.blend.mask) + ", depth " + std::to_string(c.depth) +
         ", scissor " + std::to_string(c.scissorOn) + ", cull " + std::to_string(static_cast<int>(c.cull)) + ", filter " +
         std::to_string(c.filter) + ", address " + std::to_string(static_cast<int>(c.addrU)) + "/" +
         std::to_string(static_cast<int>(c.addrV)) + ", fog " + std::to_string(c.fog) + (c.smallPsBuffer ? " (16-byte buffer)" : "") +
         ", alpha test " + std::to_string(c.alphaTest) + ", w x" + std::to_string(c.wScale) + ", perspective " +
         std::to_string(c.perspective) + ", indexed " + std::to_string(c.indexed) + ", strip " + std::to_string(c.strip) + ", " +
         std::to_string(c.verts.size()) +
         " vertices";
}

// Case n drawn the general way and through the fast paths (split, wide vectors and records
// on or off as n picks): whether the bytes agree.
bool FastPathsMatchGeneral(const Case& c, int n) {
  Gfx g;
  g.Init(c.W, c.H, c.target);
  TilePool::SetSplitAlways(n % 2 == 1);
  const std::vector<uint8_t> general = DrawCase(g, c, false, false);
  Raster_SetWideVectors(n % 4 < 2);
  const std::vector<uint8_t> fast = DrawCase(g, c, true, n % 3 == 0);
  Raster_SetWideVectors(true);
  return fast == general;
}

}  // namespace

TEST(HostGraphicsSpriteDiff, RandomSpriteDrawsMatchTheGeneralPath) {
  Rng r{0x2545F491u};
  int failures = 0;
  const uint64_t recordsBefore = Raster_RectangleRecords();
  for (int n = 0; n < 300 && failures < 5; ++n) {
    const Case c = MakeCase(r, n % 150 == 149);
#if defined(__SANITIZE_THREAD__)
    if (n % 3 != 0 && n % 150 != 149) continue;   // the thread checker: every third small case, both large ones
#endif
    Gfx g;
    g.Init(c.W, c.H, c.target);
    // The large cases and every other small one are split (pieces on the workers, bands) as far
    // as they can be, whatever their size; the rest as the device decides (one thread).
    TilePool::SetSplitAlways(n % 150 == 149 || n % 2 == 1);
    const std::vector<uint8_t> general = DrawCase(g, c, false, false);
    const std::vector<uint8_t> rects = DrawCase(g, c, true, true);
    const std::vector<uint8_t> tris = DrawCase(g, c, true, false);
    if (rects != general) {
      ++failures;
      ADD_FAILURE() << "rectangle records differ from the general path, " << Describe(c, n);
    }
    if (tris != general) {
      ++failures;
      ADD_FAILURE() << "triangle span loop differs from the general path, " << Describe(c, n);
    }
    if (!c.indexed && DrawCase(g, c, true, true, true) != general) {
      ++failures;
      ADD_FAILURE() << "the list differs from the same list drawn through indices, " << Describe(c, n);
    }
  }
  TilePool::SetSplitAlways(false);
  // Enough pairs went through the records for the comparison to mean something.
  EXPECT_GE(Raster_RectangleRecords() - recordsBefore, 1000u);
}

// The same random cases turned about the target's centre (quarter turns among the angles):
// textures then follow both axes, and the span loops find each pixel's texel on their own.
TEST(HostGraphicsSpriteDiff, RotatedSpriteDrawsMatchTheGeneralPath) {
  Rng r{0x9E3779B9u};
  int failures = 0, ran = 0;
  const uint64_t affineBefore = Raster_AffineTriangles();
  for (int n = 0; n < 200 && failures < 5; ++n) {
    Case c = MakeCase(r, false);
    const float turns[] = {0.5f * 3.14159265f, 3.14159265f, 1.5f * 3.14159265f};
    const float angle = r.Chance(20) ? turns[r.Below(3)] : r.Frac() * 6.2831853f;
    const float cs = std::cos(angle), sn = std::sin(angle);
    const float ox = static_cast<float>(c.W) * 0.5f + r.Frac(), oy = static_cast<float>(c.H) * 0.5f + r.Frac();
    for (V24& v : c.verts) {
      const float dx = v.x - ox, dy = v.y - oy;
      v.x = ox + dx * cs - dy * sn;
      v.y = oy + dx * sn + dy * cs;
    }
#if defined(__SANITIZE_THREAD__)
    if (n % 3 != 0) continue;
#endif
    ++ran;
    if (!FastPathsMatchGeneral(c, n)) {
      ++failures;
      ADD_FAILURE() << "rotated sprites differ from the general path (angle " << angle << "), " << Describe(c, n);
    }
  }
  TilePool::SetSplitAlways(false);
  // Enough triangles went the rotated way for the comparison to mean something.
  EXPECT_GE(Raster_AffineTriangles() - affineBefore, static_cast<uint64_t>(ran)) << ran << " cases";
}

// The same random cases with colours that change from corner to corner: a colour that is a
// function of y gives every pair a vertical gradient (the span loops draw its rows, each with
// its own colour); one of x, or of both, must leave the triangles to the general path. Every
// channel takes part, alpha too, from a channel's whole range or part of it.
TEST(HostGraphicsSpriteDiff, GradientSpriteDrawsMatchTheGeneralPath) {
  Rng r{0x7F4A7C15u};
  int failures = 0, ran = 0;
  const uint64_t gradientsBefore = Raster_GradientTriangles();
  for (int n = 0; n < 200 && failures < 5; ++n) {
    Case c = MakeCase(r, false);
    const int along = r.Chance(70) ? 0 : static_cast<int>(1 + r.Below(2));   // y, x, or x + y
    int base[4], slope[4];   // a channel is base + slope x coordinate / size, clamped to a byte
    for (int k = 0; k < 4; ++k) {
      base[k] = static_cast<int>(r.Below(256));
      slope[k] = r.Chance(30) ? 0 : static_cast<int>(r.Below(600)) - 300;
    }
    const float size = static_cast<float>(along == 1 ? c.W : c.H);
    for (V24& v : c.verts) {
      const float t = (along == 0 ? v.y : along == 1 ? v.x : v.x + v.y) / size;
      uint8_t ch[4];
      for (int k = 0; k < 4; ++k) {
        const float f = static_cast<float>(base[k]) + static_cast<float>(slope[k]) * t;
        ch[k] = static_cast<uint8_t>(f >= 0.0f ? (f <= 255.0f ? f : 255.0f) : 0.0f);   // NaN: 0
      }
      v.col = RGBA(ch[0], ch[1], ch[2], ch[3]);
    }
#if defined(__SANITIZE_THREAD__)
    // The thread checker: half the cases, each split over the workers, a third of them with
    // records (which take the pairs whose colour changes down the rows), the rest without.
    if (n % 2 == 0) continue;
#endif
    ++ran;
    if (!FastPathsMatchGeneral(c, n)) {
      ++failures;
      ADD_FAILURE() << "gradient sprites differ from the general path (along " << along << "), " << Describe(c, n);
    }
  }
  TilePool::SetSplitAlways(false);
  // Enough triangles went the span loops' way for the comparison to mean something.
  EXPECT_GE(Raster_GradientTriangles() - gradientsBefore, static_cast<uint64_t>(ran)) << ran << " cases";
}

// Spans and texel tables are kept across draws under their exact inputs, more of them than
// one draw of a few sprites fills. Cases drawn once and then again in the opposite order (the
// later ones found kept, the earlier ones pushed out by then, keys of one set replacing each
// other) still give the general path's bytes, gradients among them.
TEST(HostGraphicsSpriteDiff, KeptTablesGiveTheGeneralPathsBytesWhenDrawnAgain) {
  Rng r{0x51ED270Bu};
  std::vector<Case> cases;
  std::vector<std::vector<uint8_t>> general;
#if defined(__SANITIZE_THREAD__)
  constexpr int kCases = 80;   // the thread checker: fewer, still more tables than one set holds
#else
  constexpr int kCases = 240;
#endif
  for (int n = 0; n < kCases; ++n) {
    Case c = MakeCase(r, false);
    if (n % 2) {
      for (V24& v : c.verts) v.col = RGBA(255, static_cast<uint8_t>(std::clamp(v.y * 4.0f, 0.0f, 255.0f)), 64, 200);
    }
    Gfx g;
    g.Init(c.W, c.H, c.target);
    general.push_back(DrawCase(g, c, false, false));
    cases.push_back(std::move(c));
  }
  int failures = 0;
  for (int pass = 0; pass < 2; ++pass) {
    for (int i = 0; i < kCases && failures < 5; ++i) {
      const int n = pass == 0 ? i : kCases - 1 - i;
      Gfx g;
      g.Init(cases[n].W, cases[n].H, cases[n].target);
      if (DrawCase(g, cases[n], true, false) != general[n]) {
        ++failures;
        ADD_FAILURE() << "pass " << pass << " differs from the general path, " << Describe(cases[n], n);
      }
    }
  }
}

// The pixel stage's switches come from its constant buffer wherever they lie inside it: a
// 16-byte buffer holds the fog switch and colour but no alpha-test fields, and fog must still
// be applied when sprites take the fast paths.
TEST(HostGraphicsSpriteDiff, PixelSwitchesReadFromBuffersOfAnySize) {
  struct Case { const char* name; uint32_t bytes; int fog, alphaTest; };
  const Case cases[] = {
      {"fog, 16-byte buffer", 16, 1, 0},
      {"no fog, 16-byte buffer", 16, 0, 0},
      {"fog, 32-byte buffer", 32, 1, 0},
      {"alpha test, 32-byte buffer", 32, 0, 1},
  };
  std::vector<uint8_t> texels(8 * 8 * 4);
  for (size_t i = 0; i < texels.size(); ++i) texels[i] = static_cast<uint8_t>(i * 37 + 11);
  std::vector<V24> v;
  Gfx::Quad24(v, 2.0f, 3.0f, 18.0f, 13.0f, 0, 0, 2, 1.25f, RGBA(255, 255, 255, 255));
  Gfx::Quad24(v, 5.5f, 1.0f, 13.5f, 9.0f, 0, 0, 1, 1, RGBA(200, 90, 255, 160));
  for (const Case& cs : cases) {
    std::vector<uint8_t> out[3];
    for (int m = 0; m < 3; ++m) {   // general path, rectangle records, triangle span loop
      Gfx g;
      g.Init(20, 16);
      g.ctx->SetFastPathsEnabled(m != 0);
      Raster_SetRectangles(m == 1);
      g.SetBlend(true);
      g.SetVsConstants(0, cs.fog, -0.5f, 1.0f);   // fog factor 0.5
      uint8_t b[32] = {};
      const float fogCol[3] = {0.9f, 0.1f, 0.4f}, ref = 0.5f;
      memcpy(b, &cs.fog, 4);
      memcpy(b + 4, fogCol, 12);
      memcpy(b + 16, &cs.alphaTest, 4);
      memcpy(b + 20, &ref, 4);
      BufferDesc bd;
      bd.BindFlags = BIND_CONSTANT_BUFFER;
      bd.ByteWidth = cs.bytes;
      SubresourceData init{b, 0, 0};
      Own<Buffer> cb;
      ASSERT_EQ(g.dev->CreateBuffer(&bd, &init, &cb), S_OK);
      Buffer* pcb[] = {cb};
      g.ctx->PSSetConstantBuffers(0, 1, pcb);
      Own<Texture2D> t;
      Own<ShaderResourceView> srv;
      g.MakeTexture(8, 8, texels, t, srv);
      g.SetSampler(FILTER_MIN_MAG_MIP_POINT, AddressMode::Wrap);
      g.Draw24(v, Topology::TriangleList, srv);
      out[m] = g.Pixels();
    }
    Raster_SetRectangles(true);
    EXPECT_TRUE(out[1] == out[0]) << "rectangle records differ from the general path: " << cs.name;
    EXPECT_TRUE(out[2] == out[0]) << "triangle span loop differs from the general path: " << cs.name;
  }
}

// A draw that samples the texture it draws into (a surface drawn onto itself): pixels would
// read texels that the same draw already wrote, so the result would hang on the order in
// which each path visits pixels and, with bands on several threads, on timing. The view of
// the levels being written reads as unbound for that draw, as on Direct3D 11, in every path;
// a view of other levels of the same texture (building a mip chain) is still sampled.
TEST(HostGraphicsSpriteDiff, DrawingIntoTheSampledTextureReadsItAsUnbound) {
  constexpr uint32_t kW = 24, kH = 20;
  std::vector<uint8_t> pattern(static_cast<size_t>(kW) * kH * 4);
  for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<uint8_t>((i * 73 + i / 96 * 29) | 0x10);
  std::vector<V24> v;   // one texel per pixel, moved one row down and one column right
  Gfx::Quad24(v, 1.0f, 1.0f, 17.0f, 13.0f, 0, 0, 16.0f / kW, 12.0f / kH, RGBA(255, 255, 255, 255));
  for (bool blend : {false, true}) {
    std::vector<uint8_t> out[3];
    for (int m = 0; m < 3; ++m) {   // general path, rectangle records, triangle span loop
      Gfx g;
      g.Init(kW, kH);
      g.ctx->SetFastPathsEnabled(m != 0);
      Raster_SetRectangles(m == 1);
      g.ctx->UpdateSubresource(g.rt, 0, nullptr, pattern.data(), kW * 4, 0);
      g.SetBlend(blend);
      g.SetSampler(FILTER_MIN_MAG_MIP_POINT, AddressMode::Clamp);
      Own<ShaderResourceView> self;
      ASSERT_EQ(g.dev->CreateShaderResourceView(g.rt, nullptr, &self), S_OK);
      g.Draw24(v, Topology::TriangleList, self);
      out[m] = g.Pixels();
    }
    Raster_SetRectangles(true);
    EXPECT_TRUE(out[1] == out[0]) << "rectangle records differ from the general path, blend " << blend;
    EXPECT_TRUE(out[2] == out[0]) << "triangle span loop differs from the general path, blend " << blend;
    // Unbound reads (0, 0, 0, 0): opaque black without blending, the target unchanged with it.
    for (uint32_t y = 0; y < kH; ++y) {
      for (uint32_t x = 0; x < kW; ++x) {
        const bool in = x >= 1 && x < 17 && y >= 1 && y < 13;
        const uint8_t* p = &out[0][(static_cast<size_t>(y) * kW + x) * 4];
        const uint8_t* was = &pattern[(static_cast<size_t>(y) * kW + x) * 4];
        const uint8_t black[4] = {0, 0, 0, 0};
        ASSERT_EQ(memcmp(p, in && !blend ? black : was, 4), 0) << "pixel " << x << "," << y << ", blend " << blend;
      }
    }
  }
  // Level 1 drawn from level 0 of the same texture: level 0 is sampled.
  Gfx g;
  g.Init(8, 8);
  Texture2DDesc d;
  d.Width = 16;
  d.Height = 16;
  d.MipLevels = 2;
  d.format = Format::R8G8B8A8_UNORM;
  d.BindFlags = BIND_RENDER_TARGET | BIND_SHADER_RESOURCE;
  Own<Texture2D> tex;
  ASSERT_EQ(g.dev->CreateTexture2D(&d, nullptr, &tex), S_OK);
  std::vector<uint8_t> level0(16 * 16 * 4, 0);
  for (size_t i = 0; i < level0.size(); i += 4) level0[i] = level0[i + 3] = 200;
  g.ctx->UpdateSubresource(tex, 0, nullptr, level0.data(), 16 * 4, 0);
  const uint32_t mip1 = 1, level0Only[2] = {0, 1};
  Own<RenderTargetView> rtv1;
  Own<ShaderResourceView> srv0;
  ASSERT_EQ(g.dev->CreateRenderTargetView(tex, &mip1, &rtv1), S_OK);
  ASSERT_EQ(g.dev->CreateShaderResourceView(tex, level0Only, &srv0), S_OK);
  RenderTargetView* views[] = {rtv1};
  g.ctx->OMSetRenderTargets(1, views, nullptr);
  g.SetBlend(false);
  g.SetSampler(FILTER_MIN_MAG_MIP_POINT, AddressMode::Clamp);
  std::vector<V24> q;
  Gfx::Quad24(q, 0, 0, 8, 8, 0, 0, 1, 1, RGBA(255, 255, 255, 255));
  g.Draw24(q, Topology::TriangleList, srv0);
  const std::vector<uint8_t> got = Graphics_ReadRGBA8(tex, 1);
  ASSERT_EQ(got.size(), 8u * 8 * 4);
  for (size_t i = 0; i < got.size(); i += 4) ASSERT_EQ(got[i], 200) << "texel " << i / 4 << " of level 1";
}

// White, unblended, one-to-one spans are copied row by row (the frame's present quad is one):
// the copies must give the span loops' and the general path's bytes, texels of any alpha
// included, in either byte order, through a strip's triangles and through rectangle records,
// and leave the pixels outside the quad alone. Tinted or blended quads must not be copied.
TEST(HostGraphicsSpriteDiff, RowCopiesMatchTheSpanLoopsAndTheGeneralPath) {
  struct Case {
    const char* name;
    uint32_t W, H;
    Format target, tex;
    float x0, y0, x1, y1;   // the quad in target pixels; the texture is its size
    bool strip, wide, blend;
    uint32_t colour;
    bool copies;   // whether rows go through the copy
  };
  const uint32_t white = RGBA(255, 255, 255, 255);
  const Case cases[] = {
      {"whole target, strip, byte orders differ", 67, 23, Format::B8G8R8A8_UNORM, Format::R8G8B8A8_UNORM, 0, 0, 67, 23, true,
       true, false, white, true},
      {"whole target, strip, same byte order", 67, 23, Format::R8G8B8A8_UNORM, Format::R8G8B8A8_UNORM, 0, 0, 67, 23, true, true,
       false, white, true},
      {"inner quad, list (records), byte orders differ", 40, 30, Format::B8G8R8A8_UNORM, Format::R8G8B8A8_UNORM, 3, 5, 32, 26,
       false, true, false, white, true},
      {"inner quad, list, same byte order, four-wide loops", 40, 30, Format::B8G8R8A8_UNORM, Format::B8G8R8A8_UNORM, 1, 2, 38,
       9, false, false, false, white, true},
      {"inner quad, strip, byte orders differ, four-wide loops", 21, 17, Format::R8G8B8A8_UNORM, Format::B8G8R8A8_UNORM, 2, 3,
       19, 16, true, false, false, white, true},
      {"quad hanging over the target's edges", 30, 20, Format::B8G8R8A8_UNORM, Format::R8G8B8A8_UNORM, -5, -3, 27, 25, true,
       true, false, white, true},
      {"one pixel wide", 9, 9, Format::B8G8R8A8_UNORM, Format::R8G8B8A8_UNORM, 4, 1, 5, 8, true, true, false, white, true},
      {"tinted: not a copy", 40, 30, Format::B8G8R8A8_UNORM, Format::R8G8B8A8_UNORM, 3, 5, 32, 26, true, true, false,
       RGBA(255, 128, 255, 255), false},
      {"blended: not a copy", 40, 30, Format::B8G8R8A8_UNORM, Format::R8G8B8A8_UNORM, 3, 5, 32, 26, true, true, true, white,
       false},
  };
  for (const Case& cs : cases) {
    const uint32_t tw = static_cast<uint32_t>(cs.x1 - cs.x0), th = static_cast<uint32_t>(cs.y1 - cs.y0);
    std::vector<uint8_t> texels(static_cast<size_t>(tw) * th * 4);
    for (size_t i = 0; i < texels.size(); ++i) texels[i] = static_cast<uint8_t>(i * 131 + i / 7);   // every alpha, 0 too
    std::vector<V24> v;
    if (cs.strip) {
      v = {{0, 0, cs.colour, cs.x0, cs.y0, 0}, {0, 1, cs.colour, cs.x0, cs.y1, 0}, {1, 0, cs.colour, cs.x1, cs.y0, 0},
           {1, 1, cs.colour, cs.x1, cs.y1, 0}};
    } else {
      Gfx::Quad24(v, cs.x0, cs.y0, cs.x1, cs.y1, 0, 0, 1, 1, cs.colour);
    }
    std::vector<uint8_t> out[3];
    uint64_t copied[3];
    for (int m = 0; m < 3; ++m) {   // general path, span loops, row copies
      Gfx g;
      g.Init(cs.W, cs.H, cs.target);
      g.ctx->SetFastPathsEnabled(m != 0);
      Raster_SetRowCopies(m == 2);
      Raster_SetWideVectors(cs.wide);
      const float bg[4] = {0.25f, 0.5f, 0.75f, 0.5f};
      g.ctx->ClearRenderTargetView(g.rtv, bg);
      g.SetBlend(cs.blend);
      Own<Texture2D> t;
      Own<ShaderResourceView> srv;
      g.MakeTexture(tw, th, texels, t, srv, 1, cs.tex);
      g.SetSampler(FILTER_MIN_MAG_MIP_POINT, AddressMode::Clamp);
      const uint64_t before = Raster_RowCopies();
      g.Draw24(v, cs.strip ? Topology::TriangleStrip : Topology::TriangleList, srv);
      copied[m] = Raster_RowCopies() - before;
      out[m] = g.Pixels();
    }
    Raster_SetRowCopies(true);
    Raster_SetWideVectors(true);
    EXPECT_TRUE(out[1] == out[0]) << "span loops differ from the general path: " << cs.name;
    EXPECT_TRUE(out[2] == out[0]) << "row copies differ from the general path: " << cs.name;
    EXPECT_EQ(copied[0] + copied[1], 0u) << cs.name;
    if (cs.copies) {
      EXPECT_GT(copied[2], 0u) << "no row was copied: " << cs.name;
    } else {
      EXPECT_EQ(copied[2], 0u) << "a row was copied: " << cs.name;
    }
  }
}
