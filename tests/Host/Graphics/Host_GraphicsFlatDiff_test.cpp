// Randomised differential test of the flat-colour path: untextured triangle lists and strips
// (rectangles as pairs, circle fans, thin slivers, lone and degenerate triangles, gradients
// with one corner of another colour, huge and non-finite coordinates) under random states
// (blend, write mask, depth, scissor, viewport offsets, cull, target formats, alpha test, fog,
// w and perspective). The flat path must give the general path's bytes for every case. The
// seed is fixed, so a failure names a case that can be replayed.
#include <cmath>
#include <limits>
#include <string>

#include "Host/Graphics/Host_GraphicsInternal.h"
#include "tests/Host/Graphics/DiffCases.h"
#include "tests/Host/Graphics/GfxFixture.h"

using namespace gfxtest;

namespace {

// Order matters to MakeCase: served cases pick among the first three entries only, and entry 1 is
// chosen directly in 40 of 100 cases. The last three, with a partial mask, additive factors or
// destination alpha kept, come up only in unserved cases.
const Blending kBlends[] = {
    {false, Blend::One, Blend::Zero, Blend::One, Blend::Zero, COLOR_WRITE_ALL},
    {true, Blend::SrcAlpha, Blend::InvSrcAlpha, Blend::SrcAlpha, Blend::InvSrcAlpha, COLOR_WRITE_ALL},
    {true, Blend::SrcAlpha, Blend::InvSrcAlpha, Blend::One, Blend::InvSrcAlpha, COLOR_WRITE_ALL},
    {true, Blend::SrcAlpha, Blend::InvSrcAlpha, Blend::SrcAlpha, Blend::InvSrcAlpha, 0x7},
    {true, Blend::One, Blend::One, Blend::One, Blend::One, COLOR_WRITE_ALL},
    {true, Blend::SrcAlpha, Blend::InvSrcAlpha, Blend::Zero, Blend::One, COLOR_WRITE_ALL},
};

struct Case {
  uint32_t W, H;
  Format target;
  Blending blend;
  bool depth, scissorOn, strip;
  Rect scissor;
  float vp[4];
  CullMode cull;
  int fog, alphaTest;
  float alphaRef;
  float wScale, perspective;
  std::vector<V16> verts;
};

// Three draws in sixty give an outlier. The rest lie a few pixels round the target: for a span of
// 64 the whole part runs from -4 to 67, so shapes also cross the edges. Half of these stay on
// whole pixels, where edge ties are likeliest.
float Coord(Rng& r, float span) {
  switch (r.Below(60)) {
    case 0: return std::numeric_limits<float>::quiet_NaN();
    case 1: return r.Chance(50) ? 3.0e9f : -7.5e8f;
    case 2: return -span * 3.0f + static_cast<float>(r.Below(static_cast<uint32_t>(span * 7)));
    default: break;
  }
  const float v = static_cast<float>(r.Below(static_cast<uint32_t>(span) + 8)) - 4.0f;
  return r.Chance(50) ? v : v + r.Frac();
}

uint32_t Colour(Rng& r) {
  switch (r.Below(4)) {
    case 0: return 0xFFFFFFFFu;
    case 1: return r.Next() | 0xFF000000u;   // opaque
    default: return r.Next();                 // any alpha
  }
}

// Appends one shape to c.verts and reads c.W, c.H and c.depth, so MakeCase must set those first.
void AddShape(Rng& r, Case& c, float fw, float fh) {
  const uint32_t col = Colour(r);
  const float z = c.depth ? r.Frac() : 0.0f;
  // The index counts within six vertices of the whole list, not of this shape. A rectangle has at
  // most one changed corner, a circle has one in every second triangle, and a three-vertex shape
  // may miss it and stay flat.
  const int odd = r.Chance(15) ? static_cast<int>(r.Below(6)) : -1;   // a gradient: one corner's colour
  auto put = [&](float x, float y) {
    const int k = static_cast<int>(c.verts.size() % 6);
    // The XOR flips low bits of the three colour bytes and leaves the top byte, alpha, alone, so
    // the changed corner always differs, if only slightly.
    c.verts.push_back({x, y, z, k == odd ? col ^ 0x00030507u : col});
  };
  switch (r.Below(4)) {
    case 0: {   // a rectangle as a pair
      const float x0 = Coord(r, fw), y0 = Coord(r, fh);
      // A width of zero is possible and gives a degenerate pair. A NaN x0 makes x1 NaN too, and at
      // 3.0e9, where floats are 256 apart, a small width is rounded away.
      const float x1 = x0 + static_cast<float>(r.Below(c.W + 4)) + (r.Chance(40) ? r.Frac() : 0.0f);
      const float y1 = y0 + static_cast<float>(r.Below(c.H + 4)) + (r.Chance(40) ? r.Frac() : 0.0f);
      // Both triangles share the diagonal from (x1, y0) to (x0, y1) and wind the same way, so
      // culling keeps or drops the pair together.
      put(x0, y0), put(x1, y0), put(x0, y1), put(x1, y0), put(x1, y1), put(x0, y1);
      break;
    }
    case 1: {   // a circle: thin triangles around a centre
      const float cx = Coord(r, fw), cy = Coord(r, fh), rad = 1.0f + static_cast<float>(r.Below(c.W));
      const int n = 6 + static_cast<int>(r.Below(20));
      for (int i = 0; i < n; ++i) {
        const float a0 = 6.2831853f * static_cast<float>(i) / static_cast<float>(n);
        // This is the same expression the next step uses for its a0, so neighbouring triangles
        // share their rim point bit for bit.
        const float a1 = 6.2831853f * static_cast<float>(i + 1) / static_cast<float>(n);
        put(cx, cy), put(cx + rad * std::cos(a0), cy + rad * std::sin(a0)), put(cx + rad * std::cos(a1), cy + rad * std::sin(a1));
      }
      break;
    }
    case 2: {   // a sliver
      const float x0 = Coord(r, fw), y0 = Coord(r, fh);
      put(x0, y0), put(x0 + static_cast<float>(r.Below(c.W + 2)), y0 + r.Frac()), put(x0 + r.Frac(), y0 + r.Frac() * 3.0f);
      break;
    }
    default:   // anything
      put(Coord(r, fw), Coord(r, fh)), put(Coord(r, fw), Coord(r, fh)), put(Coord(r, fw), Coord(r, fh));
      break;
  }
}

Case MakeCase(Rng& r, bool large) {
  Case c;
  // A served case keeps to an 8-bit target, the first three blends, no depth and no fog. The other
  // states still vary. Draws skipped by short-circuiting shift the random sequence, so adding or
  // reordering one changes the cases that follow.
  const bool served = large || r.Chance(65);
  const uint32_t widths[] = {3, 7, 8, 13, 37, 64};
  const uint32_t heights[] = {1, 6, 19, 40};
  c.W = large ? 220 : widths[r.Below(6)];
  c.H = large ? 160 : heights[r.Below(4)];
  c.target = r.Chance(50) ? Format::R8G8B8A8_UNORM : (served || r.Chance(60) ? Format::B8G8R8A8_UNORM : Format::R16G16B16A16_FLOAT);
  c.blend = kBlends[r.Chance(40) ? 1 : (served ? r.Below(3) : r.Below(6))];
  c.depth = !served && r.Chance(30);
  c.scissorOn = !large && r.Chance(20);
  // Left and top may be -1, right and bottom may pass the target by 3, and right may fall left of
  // left, which gives an empty rectangle.
  c.scissor = {static_cast<int32_t>(r.Below(c.W)) - 1, static_cast<int32_t>(r.Below(c.H)) - 1,
               static_cast<int32_t>(r.Below(c.W + 4)), static_cast<int32_t>(r.Below(c.H + 4))};
  c.vp[0] = 0, c.vp[1] = 0, c.vp[2] = static_cast<float>(c.W), c.vp[3] = static_cast<float>(c.H);
  if (r.Chance(25)) {
    c.vp[0] = static_cast<float>(r.Below(8)) - 3.0f + r.Frac();
    c.vp[1] = static_cast<float>(r.Below(8)) - 3.0f + r.Frac();
    // The size runs from half to about one and a half times the target, while PixelSpace still
    // maps by W and H, so whole-pixel vertices land at fractional places.
    c.vp[2] = static_cast<float>(c.W) * (0.5f + r.Frac()) + r.Frac();
    c.vp[3] = static_cast<float>(c.H) * (0.5f + r.Frac()) + r.Frac();
  }
  const CullMode culls[] = {CullMode::None, CullMode::None, CullMode::Back, CullMode::Front};
  c.cull = large ? CullMode::None : culls[r.Below(4)];
  c.fog = !served && r.Chance(40) ? 1 : 0;
  c.alphaTest = r.Chance(25) ? 1 : 0;
  c.alphaRef = r.Frac();
  c.wScale = r.Chance(15) ? (r.Chance(50) ? 2.0f : 0.37f) : 1.0f;
  c.perspective = !large && r.Chance(8) ? 0.002f : 0.0f;
  // The vertices are built as for a list, so a strip also joins the end of one shape to the start
  // of the next.
  c.strip = !large && r.Chance(8);
  const int shapes = large ? 300 : 1 + static_cast<int>(r.Below(12));
  for (int i = 0; i < shapes; ++i) AddShape(r, c, static_cast<float>(c.W), static_cast<float>(c.H));
  return c;
}

// Target pixels to clip space, every column times w (and w growing with x for perspective).
void PixelSpace(Gfx& g, uint32_t W, uint32_t H, float wScale, float perspective) {
  float m[48] = {};
  // Three identity matrices, the last of which is then overwritten through q.
  for (int k = 0; k < 3; ++k) m[16 * k] = m[16 * k + 5] = m[16 * k + 10] = m[16 * k + 15] = 1.0f;
  float* q = m + 32;
  // With W = 64 and w = 1, x = 0 gives -1 and x = 64 gives 1; y is flipped by q[5]. Scaling every
  // term by wScale cancels in the divide, so positions stay put while w changes.
  q[0] = 2.0f / static_cast<float>(W) * wScale;
  q[5] = -2.0f / static_cast<float>(H) * wScale;
  q[10] = wScale;
  q[12] = -wScale;
  q[13] = wScale;
  q[15] = wScale;
  // Only w gains this term, so the divide no longer cancels. At 0.002 and a wScale of 1, w reaches
  // zero at x = -500, which the huge negative coordinate passes.
  q[3] = perspective;
  g.ctx->UpdateSubresource(g.cbMat, 0, nullptr, m, 0, 0);
}

// Sets every state the case varies and clears both colour and depth, because the two runs share
// one Gfx: without the clears the second would blend over the first.
std::vector<uint8_t> DrawCase(Gfx& g, const Case& c, bool fast) {
  g.ctx->SetFastPathsEnabled(fast);
  const float bg[4] = {0.25f, 0.5f, 0.75f, 0.5f};
  g.ctx->ClearRenderTargetView(g.rtv, bg);
  g.ctx->ClearDepthStencilView(g.dsv, CLEAR_DEPTH | CLEAR_STENCIL, 1.0f, 0);
  g.SetViewport(c.vp[0], c.vp[1], c.vp[2], c.vp[3]);
  PixelSpace(g, c.W, c.H, c.wScale, c.perspective);
  g.SetBlend(c.blend.on, c.blend.src, c.blend.dst, c.blend.srcA, c.blend.dstA, c.blend.mask);
  g.SetDepth(c.depth, Comparison::Less, true);
  g.ctx->RSSetScissorRects(1, &c.scissor);
  g.SetRaster(c.cull, FillMode::Solid, c.scissorOn);
  const float fogCol[3] = {0.9f, 0.1f, 0.4f};
  g.SetPsConstants(c.fog, fogCol, c.alphaTest, c.alphaRef);
  g.SetVsConstants(0, c.fog, -0.5f, 1.0f);
  g.Draw16(c.verts, c.strip ? Topology::TriangleStrip : Topology::TriangleList);
  return g.Pixels();
}

}  // namespace

TEST(HostGraphicsFlatDiff, RandomUntexturedShapesMatchTheGeneralPath) {
  Rng r{0x9E3779B9u};
  int failures = 0;
  for (int n = 0; n < 160 && failures < 5; ++n) {
    // Made before the sanitizer's skip, so case n has the same contents in either build. Cases 79
    // and 159 are the large ones.
    const Case c = MakeCase(r, n % 80 == 79);
#if defined(__SANITIZE_THREAD__)
    // Only multiples of three are drawn here; 159 is one, so a large case still runs.
    if (n % 3 != 0 && n % 100 != 99) continue;
#endif
    Gfx g;
    g.Init(c.W, c.H, c.target);
    TilePool::SetSplitAlways(n % 80 == 79 || n % 2 == 1);
    const std::vector<uint8_t> general = DrawCase(g, c, false);
    const std::vector<uint8_t> flat = DrawCase(g, c, true);
    if (flat != general) {
      ++failures;
      ADD_FAILURE() << "case " << n << ": " << c.W << "x" << c.H << " target " << static_cast<unsigned>(c.target)
                    << ", blend " << c.blend.on << " mask " << int(c.blend.mask) << ", depth " << c.depth << ", scissor "
                    << c.scissorOn << ", fog " << c.fog << ", alpha test " << c.alphaTest << ", w x" << c.wScale
                    << ", perspective " << c.perspective << ", strip " << c.strip << ", " << c.verts.size()
                    << " vertices: the flat path differs from the general path";
    }
  }
  // The setting is static and would otherwise carry over into later tests.
  TilePool::SetSplitAlways(false);
}

// The flat path serves the shapes it is for (a changed byte there would show in the test above
// only if the path were taken): a screen of opaque and blended rectangles is drawn by it.
TEST(HostGraphicsFlatDiff, RectanglesAndCirclesTakeTheFlatPath) {
  Gfx g;
  g.Init(64, 32);
  PixelSpace(g, 64, 32, 1.0f, 0.0f);
  g.SetBlend(true, Blend::SrcAlpha, Blend::InvSrcAlpha, Blend::SrcAlpha, Blend::InvSrcAlpha, COLOR_WRITE_ALL);
  // The counter is a running total, so both checks compare with this one starting value.
  const uint64_t before = Raster_FlatTriangles();
  std::vector<V16> v = {{2, 2, 0, 0x800000FFu}, {30, 2, 0, 0x800000FFu}, {2, 20, 0, 0x800000FFu},
                        {30, 2, 0, 0x800000FFu}, {30, 20, 0, 0x800000FFu}, {2, 20, 0, 0x800000FFu}};
  g.Draw16(v, Topology::TriangleList);
  EXPECT_EQ(Raster_FlatTriangles() - before, 2u);
  // Vertex 1 belongs to the first triangle alone; the second has its own copy of that corner in
  // v[3] and stays one colour. The second draw therefore adds one, taking the total from 2 to 3.
  v[1].col ^= 0x00000100u;   // a gradient goes the general way
  g.Draw16(v, Topology::TriangleList);
  EXPECT_EQ(Raster_FlatTriangles() - before, 3u);
}
