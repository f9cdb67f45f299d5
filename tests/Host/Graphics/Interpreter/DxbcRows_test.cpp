// Bytecode pixel stages run a row of quads per call: every frame equals the one drawn quad by
// quad (the row path switched off), over programs that read the position, take derivatives,
// discard, diverge and sample at a level of detail per quad, through each way pixels merge
// (the 8-bit blends four, eight or sixteen at a time, and every other state pixel by pixel),
// on targets whose edges cut quads and chunks, affine and perspective triangles alike.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Host/Graphics/Host_GraphicsInternal.h"
#include "tests/Host/Graphics/DiffCases.h"
#include "tests/Host/Graphics/Interpreter/DxbcFixture.h"
#include "tests/Host/Graphics/Interpreter/DxbcPrograms.h"

using namespace gfxtest;
using namespace dxbcprograms;

namespace {

const char* const kHead = R"(ps_4_0
.input SV_Position 0 v0 xyzw
.input COLOR 0 v1 xyzw
.input TEXCOORD 0 v2 xy
.output SV_Target 0 o0 xyzw
dcl_sampler s0, mode_default
dcl_resource_texture2d (float,float,float,float) t0
dcl_input_ps_siv linear noperspective v0.xyzw, position
dcl_input_ps linear v1.xyzw
dcl_input_ps linear v2.xy
dcl_output o0.xyzw
dcl_temps 3
)";

// Position, derivatives of the varyings, a discard and a sample on one side of an if, all
// differing from pixel to pixel of a quad.
const char* const kPerPixel = R"(mul r0.xy, v0.xyxx, l(0.37, 0.61, 0.0, 0.0)
frc r0.xy, r0.xyxx
deriv_rtx r1.x, v2.x
deriv_rty r1.y, v2.y
mad r0.z, r1.x, l(4.0), v0.z
add r0.w, v1.w, r1.y
add r2.x, v0.x, v0.y
ftou r2.x, r2.x
and r2.x, r2.x, l(3)
ieq r2.y, r2.x, l(1)
discard_nz r2.y
ieq r2.z, r2.x, l(2)
if_nz r2.z
  sample r1.xyzw, v2.xyxx, t0.xyzw, s0
  mul o0.xyzw, r1.xyzw, v1.xyzw
else
  mov o0.xyzw, r0.xyzw
endif
ret
)";

// Samples at the quad's level of detail, at a given one and with a bias.
const char* const kLevels = R"(mul r2.xy, v2.xyxx, l(3.0, 2.5, 0.0, 0.0)
sample r0.xyzw, r2.xyxx, t0.xyzw, s0
mul r2.z, v1.x, l(3.0)
sample_l r1.xyzw, v2.xyxx, t0.xyzw, s0, r2.z
add r0.xyzw, r0.xyzw, r1.xyzw
sample_b r1.xyzw, v2.yxyy, t0.xyzw, s0, l(-0.75)
mad_sat o0.xyzw, r1.xyzw, l(0.5, 0.5, 0.5, 0.5), r0.xyzw
ret
)";

// Three times u in a loop, and unrolled (the same additions): programs with loops run quad by
// quad.
const char* const kLoop = R"(mov r0.x, l(0.0)
mov r1.x, l(0.0)
loop
  ge r1.y, r1.x, l(3.0)
  breakc_nz r1.y
  add r0.x, r0.x, v2.x
  add r1.x, r1.x, l(1.0)
endloop
mov o0.xyzw, r0.xxxx
ret
)";
const char* const kUnrolled = R"(mov r0.x, l(0.0)
add r0.x, r0.x, v2.x
add r0.x, r0.x, v2.x
add r0.x, r0.x, v2.x
mov o0.xyzw, r0.xxxx
ret
)";

class Rows : public Interpreter {
 protected:
  static constexpr uint32_t kW = 45, kH = 37;   // odd: quads and rows of quads cut by the edges
  void SetUp() override {
    SetBytecodeInterpreter(Dxbc_CreateProgram);
    Init(kW, kH);
  }
  void TearDown() override {
    Raster_SetPixelRows(true);
    Raster_SetWideVectors(true);
    Raster_SetWidestVectors(true);
    Interpreter::TearDown();
  }
  // Clip space straight from the vertices, w = 1 + 0.8 z: triangles at different depths are
  // drawn in perspective.
  void SetPerspective(bool on) {
    float m[48] = {};
    for (int k = 0; k < 3; ++k) m[16 * k] = m[16 * k + 5] = m[16 * k + 10] = m[16 * k + 15] = 1.0f;
    if (on) m[32 + 11] = 0.8f;
    ctx->UpdateSubresource(cbMat, 0, nullptr, m, 0, 0);
  }
  // A 16 x 16 texture with all its levels, each level its own colours.
  void MakeLevels(Own<Texture2D>& tex, Own<ShaderResourceView>& srv) {
    std::vector<uint8_t> px;
    for (uint32_t m = 0, n = 16; m < 5; ++m, n /= 2)
      for (uint32_t y = 0; y < n; ++y)
        for (uint32_t x = 0; x < n; ++x)
          px.insert(px.end(), {static_cast<uint8_t>(17 * x + 40 * m), static_cast<uint8_t>(13 * y), static_cast<uint8_t>(60 * m),
                               static_cast<uint8_t>((x ^ y) & 1 ? 255 : 90 + 30 * m)});
    MakeTexture(16, 16, px, tex, srv, 5);
  }
  // Triangles in clip space: a large pair over the whole target and seeded ones of every shape.
  static std::vector<V24> Triangles(uint32_t seed, bool perspective) {
    Rng r{seed};
    std::vector<V24> v;
    auto coord = [&](int spread) { return (static_cast<float>(r.Below(2 * spread + 1)) - static_cast<float>(spread)) / 100.0f; };
    auto colour = [&] { return RGBA(r.Below(256), r.Below(256), r.Below(256), r.Below(256)); };
    const float zs[2] = {0.0f, perspective ? 0.6f : 0.0f};
    v.push_back({0.0f, 0.0f, colour(), -1.2f, 1.1f, zs[0]});
    v.push_back({2.5f, 0.1f, colour(), 1.05f, 1.2f, zs[1]});
    v.push_back({0.2f, 1.7f, colour(), -1.1f, -1.3f, zs[1]});
    // One colour at every corner (red zero): varyings that do not change over the triangle.
    v.push_back({0.1f, 0.2f, RGBA(0, 255, 77, 200), -0.9f, -0.7f, zs[0]});
    v.push_back({0.9f, 0.3f, RGBA(0, 255, 77, 200), 0.8f, -0.9f, zs[1]});
    v.push_back({0.4f, 1.2f, RGBA(0, 255, 77, 200), 0.1f, 0.95f, zs[0]});
    for (int i = 0; i < 14; ++i)
      for (int k = 0; k < 3; ++k)
        v.push_back({coord(150), coord(150), colour(), coord(115), coord(115), perspective ? static_cast<float>(r.Below(90)) / 100.0f : 0.0f});
    // The 8 x 8 texture one texel per pixel over the whole target (a sprite drawn one to one),
    // half transparent: runs of texels side by side in a row.
    const float u = static_cast<float>(kW) / 8.0f, t = static_cast<float>(kH) / 8.0f;
    const uint32_t half = RGBA(255, 255, 255, 128);
    v.push_back({0, 0, half, -1, 1, 0});
    v.push_back({u, 0, half, 1, 1, 0});
    v.push_back({0, t, half, -1, -1, 0});
    v.push_back({0, t, half, -1, -1, 0});
    v.push_back({u, 0, half, 1, 1, 0});
    v.push_back({u, t, half, 1, -1, 0});
    return v;
  }
};

TEST_F(Rows, RowsGiveTheBytesOfQuadByQuad) {
  Own<VertexShader> vs;
  MakeVs(kTexturedVs, vs);
  struct Program { const char* what; std::string text; bool levels; };
  const Program programs[] = {
      {"textured pair", kTexturedPs, false},
      {"flash", kFlashPs, false},
      {"per pixel", std::string(kHead) + kPerPixel, false},
      {"levels", std::string(kHead) + kLevels, true},
  };
  Own<Texture2D> sprite, levels;
  Own<ShaderResourceView> spriteView, levelsView;
  MakeSprite(sprite, spriteView);
  MakeLevels(levels, levelsView);
  struct State {
    const char* what;
    Blending blend;
    bool depth, perspective, alphaTest, scissor;
    uint32_t filter;
  };
  const State states[] = {
      {"standard blend", {true, Blend::SrcAlpha, Blend::InvSrcAlpha, Blend::SrcAlpha, Blend::InvSrcAlpha, COLOR_WRITE_ALL}, false, false, false, false, FILTER_MIN_MAG_MIP_POINT},
      {"alpha one, perspective", {true, Blend::SrcAlpha, Blend::InvSrcAlpha, Blend::One, Blend::InvSrcAlpha, COLOR_WRITE_ALL}, false, true, true, false, FILTER_MIN_MAG_MIP_LINEAR},
      {"no blend, scissor", {false, Blend::One, Blend::Zero, Blend::One, Blend::Zero, COLOR_WRITE_ALL}, false, false, false, true, FILTER_MIN_MAG_MIP_LINEAR},
      {"other blend, write mask", {true, Blend::DestColor, Blend::SrcColor, Blend::One, Blend::One, 0x7}, false, true, false, false, FILTER_MIN_MAG_MIP_POINT},
      {"depth test, perspective", {true, Blend::SrcAlpha, Blend::InvSrcAlpha, Blend::SrcAlpha, Blend::InvSrcAlpha, COLOR_WRITE_ALL}, true, true, false, false, 0x11},
  };
  for (const Program& p : programs) {
    Own<PixelShader> ps;
    MakePs(p.text, ps);
    for (const State& st : states) {
      SCOPED_TRACE(std::string(p.what) + ", " + st.what);
      SetBlend(st.blend.on, st.blend.src, st.blend.dst, st.blend.srcA, st.blend.dstA, st.blend.mask);
      SetDepth(st.depth, Comparison::Less, true);
      SetRaster(CullMode::None, FillMode::Solid, st.scissor);
      const Rect cut{3, 5, 40, 31};
      ctx->RSSetScissorRects(1, &cut);
      SetSampler(st.filter, AddressMode::Wrap);
      SetPerspective(st.perspective);
      SetVsConstants(0, 0, 0, 0);
      const float fogCol[3] = {0, 0, 0};
      SetPsConstants(0, fogCol, st.alphaTest ? 1 : 0, 0.45f);
      const std::vector<V24> tris = Triangles(7 + static_cast<uint32_t>(&st - states), st.perspective);
      auto frame = [&](bool rows, bool wide = true, bool widest = true) {
        Raster_SetPixelRows(rows);
        Raster_SetWideVectors(wide);
        Raster_SetWidestVectors(widest);
        Clear(0.1f, 0.6f, 0.3f, 0.8f);
        ctx->ClearDepthStencilView(dsv, CLEAR_DEPTH | CLEAR_STENCIL, 1.0f, 0);
        DrawWith(vs, ps, tris, p.levels ? static_cast<ShaderResourceView*>(levelsView) : static_cast<ShaderResourceView*>(spriteView));
        return Pixels();
      };
      const uint64_t before = Raster_PixelRows();
      const auto quads = frame(false);
      EXPECT_EQ(Raster_PixelRows(), before) << "rows ran while switched off";
      const auto rows = frame(true);
      EXPECT_GT(Raster_PixelRows(), before) << "the row path did not run";
      EXPECT_EQ(frame(true, true, false), quads) << "rows merged and sampled eight pixels at a time";
      EXPECT_EQ(frame(true, false), quads) << "rows merged four pixels at a time";
      Clear(0.1f, 0.6f, 0.3f, 0.8f);
      EXPECT_NE(quads, Pixels()) << "nothing drawn";
      ASSERT_EQ(rows, quads);
    }
  }
}

TEST_F(Rows, ProgramsWithLoopsRunQuadByQuad) {
  Own<VertexShader> vs;
  Own<PixelShader> looped, unrolled;
  MakeVs(kTexturedVs, vs);
  MakePs(std::string(kHead) + kLoop, looped);
  MakePs(std::string(kHead) + kUnrolled, unrolled);
  SetPerspective(false);
  SetBlend(false);
  std::vector<V24> quad;
  Quad24(quad, -1, 1, 1, -1, 0, 0, 0.3f, 0.3f, RGBA(255, 255, 255, 255));
  auto frame = [&](PixelShader* ps, bool rowsWanted) {
    Clear(0, 0, 0, 0);
    const uint64_t before = Raster_PixelRows();
    DrawWith(vs, ps, quad, nullptr);
    EXPECT_EQ(Raster_PixelRows() > before, rowsWanted);
    return Pixels();
  };
  const auto rows = frame(unrolled, true);
  EXPECT_EQ(frame(looped, false), rows);
  EXPECT_EQ(At(rows, W - 1, 0)[0], 227) << "3 u at the right edge";
}

}  // namespace

namespace {

// The interpreter's prepared point sampling against the device's sampling at every level of
// detail: address modes, sizes that are powers of two and not, both byte orders, coordinates
// far outside, negative and not numbers; views it cannot serve are refused.
TEST_F(Rows, PreparedPointSamplingGivesWhatSamplingGives) {
  struct Case { uint32_t w, h; AddressMode mode; Format format; };
  const Case cases[] = {
      {8, 8, AddressMode::Wrap, Format::R8G8B8A8_UNORM},   {6, 5, AddressMode::Wrap, Format::B8G8R8A8_UNORM},
      {16, 4, AddressMode::Mirror, Format::R8G8B8A8_UNORM}, {7, 3, AddressMode::MirrorOnce, Format::R8G8B8A8_UNORM},
      {5, 8, AddressMode::Clamp, Format::B8G8R8A8_UNORM},  {4, 4, AddressMode::Border, Format::R8G8B8A8_UNORM},
  };
  const float coords[] = {0.0f, 0.49f, 0.999f, 1.0f, 1.37f, -0.01f, -2.6f, 17.25f, -1.0e12f, 3.0e9f, std::nanf("")};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " mode " << static_cast<int>(c.mode));
    std::vector<uint8_t> px(static_cast<size_t>(c.w) * c.h * 4);
    for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>(i * 37 + 11);
    Own<Texture2D> tex;
    Own<ShaderResourceView> view;
    MakeTexture(c.w, c.h, px, tex, view, 1, c.format);
    SamplerDesc sd;
    sd.filter = FILTER_MIN_MAG_MIP_POINT;
    sd.AddressU = sd.AddressV = c.mode;
    sd.BorderColor[0] = 0.25f;
    sd.BorderColor[3] = 0.5f;
    PointSampler point;
    ASSERT_TRUE(point.Prepare(view, &sd));
    for (float u : coords)
      for (float v : coords)
        for (float lod : {-3.0f, 0.0f, 2.5f}) {
          float want[4], got[4];
          SampleTextureLod(view, &sd, u, v, lod, want);
          point.Sample(u, v, got);
          ASSERT_EQ(0, std::memcmp(want, got, 16)) << u << "," << v << " at level " << lod;
        }
    sd.filter = FILTER_MIN_POINT_MAG_MIP_LINEAR;
    EXPECT_FALSE(point.Prepare(view, &sd)) << "a linear filter";
  }
  Own<Texture2D> levels;
  Own<ShaderResourceView> levelsView;
  MakeLevels(levels, levelsView);
  PointSampler point;
  SamplerDesc sd;
  sd.filter = FILTER_MIN_MAG_MIP_POINT;
  EXPECT_FALSE(point.Prepare(levelsView, &sd)) << "a view of several levels";
  EXPECT_FALSE(point.Prepare(nullptr, &sd)) << "no view";
}

}  // namespace
