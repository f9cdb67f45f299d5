// The software device's contract outside rasterisation: creation and refusals, Map rules,
// updates, copies and read-back, formats, shaders and layouts, present hooks, PNG output,
// and that the sprite span loop and threaded bands give the general path's exact bytes.
#include <png.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>

#include "Host/Graphics/Host_GraphicsInternal.h"
#include "tests/Host/Graphics/GfxFixture.h"

using namespace gfxtest;

namespace {
std::string TempPath(const char* name) { return std::string(testing::TempDir()) + name; }
}  // namespace

TEST(HostGraphicsDevice, CreationFollowsRuntimeRules) {
  Device* d = nullptr;
  EXPECT_EQ(CreateDevice(DriverType::Hardware, 0, nullptr, 0, &d, nullptr, nullptr), DXGI_ERROR_UNSUPPORTED);
  FeatureLevel withNew[] = {FeatureLevel::L11_1, FeatureLevel::L11_0, FeatureLevel::L10_0};
  EXPECT_EQ(CreateDevice(DriverType::Warp, 0, withNew, 3, &d, nullptr, nullptr), E_INVALIDARG);
  FeatureLevel obtained = FeatureLevel::L9_1;
  DeviceContext* ctx = nullptr;
  ASSERT_EQ(CreateDevice(DriverType::Warp, CREATE_DEVICE_BGRA_SUPPORT, withNew + 1, 2, &d, &obtained, &ctx), S_OK);
  EXPECT_EQ(obtained, FeatureLevel::L11_0);
  EXPECT_EQ(d->GetFeatureLevel(), FeatureLevel::L11_0);
  uint32_t q = 9;
  EXPECT_EQ(d->CheckMultisampleQualityLevels(Format::R8G8B8A8_UNORM, 1, &q), S_OK);
  EXPECT_EQ(q, 1u);
  for (uint32_t n : {2u, 4u, 8u, 16u}) {
    EXPECT_EQ(d->CheckMultisampleQualityLevels(Format::R8G8B8A8_UNORM, n, &q), S_OK);
    EXPECT_EQ(q, 0u) << n;
  }
  const uint32_t needed = FORMAT_SUPPORT_TEXTURE2D | FORMAT_SUPPORT_SHADER_SAMPLE | FORMAT_SUPPORT_RENDER_TARGET | FORMAT_SUPPORT_BLENDABLE;
  for (Format f : {Format::R8G8B8A8_UNORM, Format::B8G8R8A8_UNORM, Format::R8_UNORM, Format::R8G8_UNORM, Format::B4G4R4A4_UNORM,
                   Format::R16_FLOAT, Format::R32_FLOAT, Format::R16G16B16A16_FLOAT, Format::R32G32B32A32_FLOAT}) {
    uint32_t s = 0;
    EXPECT_EQ(d->CheckFormatSupport(f, &s), S_OK);
    EXPECT_EQ(s & needed, needed) << static_cast<int>(f);
  }
  uint32_t s = 0;
  EXPECT_TRUE(Failed(d->CheckFormatSupport(Format::BC1_UNORM, &s)));
  Texture2DDesc td;
  td.Width = 16385;
  td.Height = 4;
  td.format = Format::R8G8B8A8_UNORM;
  Texture2D* t = nullptr;
  EXPECT_EQ(d->CreateTexture2D(&td, nullptr, &t), E_INVALIDARG);
  td.Width = 16384;
  EXPECT_EQ(d->CreateTexture2D(&td, nullptr, &t), S_OK);
  t->Release();
  td.Width = 256;
  td.Height = 64;
  td.MipLevels = 0;   // the full chain
  EXPECT_EQ(d->CreateTexture2D(&td, nullptr, &t), S_OK);
  Texture2DDesc got;
  t->GetDesc(&got);
  EXPECT_EQ(got.MipLevels, 9u);
  EXPECT_EQ(t->MipWidth(8), 1u);
  EXPECT_EQ(t->MipHeight(6), 1u);
  t->Release();
  td.MipLevels = 1;
  td.Sample.Count = 4;
  EXPECT_EQ(d->CreateTexture2D(&td, nullptr, &t), E_INVALIDARG);
  td.Sample.Count = 1;
  td.format = Format::D24_UNORM_S8_UINT;
  td.BindFlags = BIND_SHADER_RESOURCE;
  EXPECT_EQ(d->CreateTexture2D(&td, nullptr, &t), E_INVALIDARG);
  BufferDesc bd;
  bd.ByteWidth = 100;
  bd.BindFlags = BIND_CONSTANT_BUFFER;
  Buffer* b = nullptr;
  EXPECT_EQ(d->CreateBuffer(&bd, nullptr, &b), E_INVALIDARG) << "constant buffers come in 16-byte steps";
  ctx->Release();
  d->Release();
}

TEST(HostGraphicsDevice, ShadersAndInputLayouts) {
  Gfx g;
  g.Init(4, 4);
  // Archive bytecode cannot run without an interpreter; the refusal says so.
  const uint8_t dxbc[] = {'D', 'X', 'B', 'C', 1, 2, 3, 4, 5, 6, 7, 8};
  std::string logged;
  static std::string* sink = nullptr;
  sink = &logged;
  SetLogSink([](const char* t) { *sink += t; });
  Own<VertexShader> vs;
  EXPECT_EQ(g.dev->CreateVertexShader(dxbc, sizeof dxbc, &vs), E_INVALIDARG);
  EXPECT_NE(logged.find("no bytecode interpreter"), std::string::npos) << logged;
  // A built-in blob passed to the wrong stage is refused.
  ShaderBlob ps = BuiltinShaderBlob(BuiltinShader::PS_Textured);
  EXPECT_EQ(g.dev->CreateVertexShader(ps.data, ps.size, &vs), E_INVALIDARG);
  // A layout missing an input the vertex stage reads fails creation.
  ShaderBlob tex = BuiltinShaderBlob(BuiltinShader::VS_Textured);
  InputElementDesc noUv[] = {{"POSITION", 0, Format::R32G32B32_FLOAT, 0, 0}, {"COLOR", 0, Format::R8G8B8A8_UNORM, 0, 12}};
  Own<InputLayout> lay;
  logged.clear();
  EXPECT_EQ(g.dev->CreateInputLayout(noUv, 2, tex.data, tex.size, &lay), E_INVALIDARG);
  EXPECT_NE(logged.find("TEXCOORD0"), std::string::npos) << logged;
  // Semantic names match without case; extra elements are allowed.
  InputElementDesc extra[] = {{"position", 0, Format::R32G32B32_FLOAT, 0, 0}, {"Color", 0, Format::R8G8B8A8_UNORM, 0, 12},
                              {"TEXCOORD", 0, Format::R32G32_FLOAT, 0, 16}, {"TEXCOORD", 1, Format::R32G32_FLOAT, 0, 24}};
  EXPECT_EQ(g.dev->CreateInputLayout(extra, 4, tex.data, tex.size, &lay), S_OK);
  // An interpreter installed through the seam is used for bytecode.
  struct Fake : ShaderProgram {};
  SetBytecodeInterpreter([](bool, const void*, size_t, std::string*) -> std::unique_ptr<ShaderProgram> { return std::make_unique<Fake>(); });
  Own<PixelShader> p2;
  EXPECT_EQ(g.dev->CreatePixelShader(dxbc, sizeof dxbc, &p2), S_OK);
  SetBytecodeInterpreter(nullptr);
  SetLogSink(nullptr);
}

// A draw reads its inputs through the layout and vertex stage bound at that draw, whatever an
// earlier draw on this thread found: layouts swapped, one freed and another made (perhaps at
// its address), another stage, a layout lacking an input (skipped and reported every time),
// a cleared state bound again. One vertex buffer holds two colours per corner; the bound
// layout chooses which one the pixels show.
TEST(HostGraphicsDevice, DrawsReadTheLayoutAndStageBoundAtTheDraw) {
  struct V20 { float x, y, z; uint32_t first, second; };
  const uint32_t red = RGBA(255, 0, 0, 255), blue = RGBA(0, 0, 255, 255);
  Gfx g;
  g.Init(8, 8);
  std::string logged;
  static std::string* sink = nullptr;
  sink = &logged;
  SetLogSink([](const char* t) { *sink += t; });
  const ShaderBlob plain = BuiltinShaderBlob(BuiltinShader::VS_Plain);
  auto layout = [&](uint32_t colourAt, Own<InputLayout>& l) {
    InputElementDesc e[] = {{"POSITION", 0, Format::R32G32B32_FLOAT, 0, 0}, {"COLOR", 0, Format::R8G8B8A8_UNORM, 0, colourAt}};
    ASSERT_EQ(g.dev->CreateInputLayout(e, 2, plain.data, plain.size, &l), S_OK);
  };
  const std::vector<V20> quad = {{0, 0, 0, red, blue}, {8, 0, 0, red, blue}, {0, 8, 0, red, blue},
                                 {0, 8, 0, red, blue}, {8, 0, 0, red, blue}, {8, 8, 0, red, blue}};
  g.Upload(quad);
  g.ctx->PSSetShader(g.psPlain);
  g.ctx->IASetPrimitiveTopology(Topology::TriangleList);
  // The colour every pixel shows after a draw with what is bound now; 0 when nothing was drawn.
  auto draw = [&] {
    const float none[4] = {0, 0, 0, 0};
    g.ctx->ClearRenderTargetView(g.rtv, none);
    g.ctx->Draw(6, 0);
    const std::vector<uint8_t> px = g.Pixels();
    uint32_t c;
    memcpy(&c, px.data(), 4);
    for (size_t i = 0; i < px.size(); i += 4) EXPECT_EQ(memcmp(px.data() + i, &c, 4), 0) << "pixel " << i / 4;
    return c;
  };
  Own<InputLayout> atFirst, atSecond, again;
  layout(12, atFirst);
  layout(16, atSecond);
  g.ctx->VSSetShader(g.vsPlain);
  g.ctx->IASetInputLayout(atFirst);
  EXPECT_EQ(draw(), red);
  EXPECT_EQ(draw(), red);
  g.ctx->IASetInputLayout(atSecond);
  EXPECT_EQ(draw(), blue);
  g.ctx->IASetInputLayout(atFirst);
  EXPECT_EQ(draw(), red);
  g.ctx->IASetInputLayout(atSecond);
  EXPECT_EQ(draw(), blue);
  // The layout the last draw read unbound and freed, another made (at its address where the
  // allocator gives it back) and bound.
  g.ctx->IASetInputLayout(atFirst);
  atSecond->Release();
  atSecond.p = nullptr;
  layout(12, again);
  g.ctx->IASetInputLayout(again);
  EXPECT_EQ(draw(), red);
  // The textured stage with a layout that lacks its texture coordinate: skipped, told each time.
  g.ctx->VSSetShader(g.vsTex);
  logged.clear();
  EXPECT_EQ(draw(), 0u);
  EXPECT_EQ(draw(), 0u);
  size_t told = 0;
  for (size_t at = logged.find("lacks TEXCOORD0"); at != std::string::npos; at = logged.find("lacks TEXCOORD0", at + 1)) ++told;
  EXPECT_EQ(told, 2u) << logged;
  g.ctx->VSSetShader(g.vsPlain);
  EXPECT_EQ(draw(), red);
  // A cleared state bound again: the same objects as before the clear.
  g.ctx->ClearState();
  RenderTargetView* views[] = {g.rtv};
  g.ctx->OMSetRenderTargets(1, views, nullptr);
  g.ctx->RSSetState(g.rsNone);
  g.SetViewport(0, 0, 8, 8);
  Buffer* vcb[] = {g.cbMat, g.cbVs};
  g.ctx->VSSetConstantBuffers(0, 2, vcb);
  g.Upload(quad);
  g.ctx->PSSetShader(g.psPlain);
  g.ctx->IASetPrimitiveTopology(Topology::TriangleList);
  g.ctx->VSSetShader(g.vsPlain);
  g.ctx->IASetInputLayout(atFirst);
  EXPECT_EQ(draw(), red);
  SetLogSink(nullptr);
}

TEST(HostGraphicsDevice, MapRulesByUsage) {
  Gfx g;
  g.Init(4, 4);
  MappedSubresource m;
  BufferDesc bd;
  bd.ByteWidth = 64;
  bd.BindFlags = BIND_VERTEX_BUFFER;
  Own<Buffer> def;
  ASSERT_EQ(g.dev->CreateBuffer(&bd, nullptr, &def), S_OK);
  EXPECT_EQ(g.ctx->Map(def, 0, MapType::WriteDiscard, 0, &m), E_INVALIDARG) << "default usage has no CPU access";
  EXPECT_EQ(g.ctx->Map(g.vb, 0, MapType::Read, 0, &m), E_INVALIDARG);
  ASSERT_EQ(g.ctx->Map(g.vb, 0, MapType::WriteDiscard, 0, &m), S_OK);
  static_cast<uint8_t*>(m.pData)[10] = 77;
  g.ctx->Unmap(g.vb, 0);
  ASSERT_EQ(g.ctx->Map(g.vb, 0, MapType::WriteNoOverwrite, 0, &m), S_OK);
  EXPECT_EQ(static_cast<uint8_t*>(m.pData)[10], 77) << "no-overwrite keeps what was written";
  g.ctx->Unmap(g.vb, 0);
  // Buffers: update with a byte box, copy region, staging read.
  uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  Box box{8, 0, 0, 16, 1, 1};
  g.ctx->UpdateSubresource(def, 0, &box, bytes, 0, 0);
  bd = BufferDesc();
  bd.ByteWidth = 64;
  bd.usage = Usage::Staging;
  bd.CPUAccessFlags = CPU_ACCESS_READ;
  Own<Buffer> st;
  ASSERT_EQ(g.dev->CreateBuffer(&bd, nullptr, &st), S_OK);
  Box src{8, 0, 0, 12, 1, 1};
  g.ctx->CopySubresourceRegion(st, 0, 2, 0, 0, def, 0, &src);
  ASSERT_EQ(g.ctx->Map(st, 0, MapType::Read, 0, &m), S_OK);
  auto* p = static_cast<uint8_t*>(m.pData);
  EXPECT_EQ(p[1], 0);
  EXPECT_EQ(p[2], 1);
  EXPECT_EQ(p[5], 4);
  EXPECT_EQ(p[6], 0);
  g.ctx->Unmap(st, 0);
  // A destination offset near 4 GiB must not wrap around the bounds check.
  g.ctx->CopySubresourceRegion(st, 0, 0xFFFFFFF0u, 0, 0, def, 0, &src);
  ASSERT_EQ(g.ctx->Map(st, 0, MapType::Read, 0, &m), S_OK);
  EXPECT_EQ(static_cast<uint8_t*>(m.pData)[2], 1);
  g.ctx->Unmap(st, 0);
  // A dynamic texture maps for discard only.
  Texture2DDesc td;
  td.Width = 4;
  td.Height = 2;
  td.format = Format::R8G8B8A8_UNORM;
  td.usage = Usage::Dynamic;
  td.CPUAccessFlags = CPU_ACCESS_WRITE;
  td.BindFlags = BIND_SHADER_RESOURCE;
  Own<Texture2D> dyn;
  ASSERT_EQ(g.dev->CreateTexture2D(&td, nullptr, &dyn), S_OK);
  EXPECT_EQ(g.ctx->Map(dyn, 0, MapType::WriteNoOverwrite, 0, &m), E_INVALIDARG);
  ASSERT_EQ(g.ctx->Map(dyn, 0, MapType::WriteDiscard, 0, &m), S_OK);
  EXPECT_EQ(m.RowPitch, 16u);
  g.ctx->Unmap(dyn, 0);
}

// The read-back a surface screenshot makes: copy a box of the target into a staging texture
// of the box's size, map it for reading.
TEST(HostGraphicsDevice, SubRectangleReadBackThroughStaging) {
  Gfx g;
  g.Init(10, 10);
  std::vector<uint8_t> img(10 * 10 * 4);
  for (size_t i = 0; i < img.size(); ++i) img[i] = static_cast<uint8_t>(i * 7 + 3);
  Box all{0, 0, 0, 10, 10, 1};
  g.ctx->UpdateSubresource(g.rt, 0, &all, img.data(), 40, 0);
  // Writing a 4x4 block at (3, 5) changes exactly those pixels.
  std::vector<uint8_t> block(4 * 4 * 4, 0xEE);
  Box b{3, 5, 0, 7, 9, 1};
  g.ctx->UpdateSubresource(g.rt, 0, &b, block.data(), 16, 0);
  auto px = g.Pixels();
  for (uint32_t y = 0; y < 10; ++y)
    for (uint32_t x = 0; x < 10; ++x) {
      bool in = x >= 3 && x < 7 && y >= 5 && y < 9;
      ASSERT_EQ(g.At(px, x, y)[1], in ? 0xEE : img[(y * 10 + x) * 4 + 1]) << x << "," << y;
    }
  Texture2DDesc d;
  d.Width = 4;
  d.Height = 3;
  d.format = Format::R8G8B8A8_UNORM;
  d.usage = Usage::Staging;
  d.CPUAccessFlags = CPU_ACCESS_READ;
  Own<Texture2D> st;
  ASSERT_EQ(g.dev->CreateTexture2D(&d, nullptr, &st), S_OK);
  Box src{1, 2, 0, 5, 5, 1};
  g.ctx->CopySubresourceRegion(st, 0, 0, 0, 0, g.rt, 0, &src);
  MappedSubresource m;
  ASSERT_EQ(g.ctx->Map(st, 0, MapType::Read, 0, &m), S_OK);
  for (uint32_t y = 0; y < 3; ++y)
    for (uint32_t x = 0; x < 4; ++x)
      for (int k = 0; k < 4; ++k)
        EXPECT_EQ(static_cast<uint8_t*>(m.pData)[y * m.RowPitch + x * 4 + k], px[((y + 2) * 10 + x + 1) * 4 + k]);
  g.ctx->Unmap(st, 0);
  // Boxes outside the source are refused without touching anything.
  Box bad{8, 8, 0, 12, 12, 1};
  g.ctx->CopySubresourceRegion(st, 0, 0, 0, 0, g.rt, 0, &bad);
  // Whole-resource copy between equal textures.
  Own<Texture2D> copy;
  Texture2DDesc cd;
  g.rt->GetDesc(&cd);
  cd.BindFlags = BIND_SHADER_RESOURCE;
  ASSERT_EQ(g.dev->CreateTexture2D(&cd, nullptr, &copy), S_OK);
  g.ctx->CopyResource(copy, g.rt);
  EXPECT_EQ(Graphics_ReadRGBA8(copy), px);
}

// A box empty in any dimension selects nothing: texture and buffer updates and copies through
// it leave the destination as it was. The first box of the table is not empty and must write,
// so the table shows that the others would have been seen.
TEST(HostGraphicsDevice, EmptyBoxesUpdateAndCopyNothing) {
  struct Case { Box box; bool empty; const char* what; };
  const Case cases[] = {
      {{0, 0, 0, 2, 2, 1}, false, "whole 2x2, front 0 back 1"},
      {{0, 0, 0, 2, 2, 0}, true, "front == back == 0"},
      {{0, 0, 1, 2, 2, 1}, true, "front == back == 1"},
      {{0, 0, 2, 2, 2, 1}, true, "front past back"},
      {{1, 0, 0, 1, 2, 1}, true, "left == right"},
      {{0, 1, 0, 2, 1, 1}, true, "top == bottom"},
      {{2, 0, 0, 1, 2, 1}, true, "left past right"},
      {{0, 2, 0, 2, 1, 1}, true, "top past bottom"},
  };
  Gfx g;
  g.Init(4, 4);
  const std::vector<uint8_t> ones(4 * 4 * 4, 0xAB);
  Texture2DDesc td;
  td.Width = td.Height = 4;
  td.format = Format::R8G8B8A8_UNORM;
  td.BindFlags = BIND_SHADER_RESOURCE;
  SubresourceData init{ones.data(), 16, 0};
  Own<Texture2D> src;
  ASSERT_EQ(g.dev->CreateTexture2D(&td, &init, &src), S_OK);
  BufferDesc bd;
  bd.ByteWidth = 16;
  bd.BindFlags = BIND_VERTEX_BUFFER;
  Own<Buffer> srcBuf;
  SubresourceData binit{ones.data(), 0, 0};
  ASSERT_EQ(g.dev->CreateBuffer(&bd, &binit, &srcBuf), S_OK);
  for (const Case& c : cases) {
    for (int op = 0; op < 4; ++op) {   // texture update, texture copy, buffer update, buffer copy
      Own<Texture2D> tex;
      Own<Buffer> buf;
      ASSERT_EQ(g.dev->CreateTexture2D(&td, nullptr, &tex), S_OK);
      ASSERT_EQ(g.dev->CreateBuffer(&bd, nullptr, &buf), S_OK);
      // A buffer box spans bytes: the table's x range times four, its other ranges as given.
      Box bufBox = c.box;
      bufBox.left *= 4;
      bufBox.right *= 4;
      if (op == 0) g.ctx->UpdateSubresource(tex, 0, &c.box, ones.data(), 16, 0);
      if (op == 1) g.ctx->CopySubresourceRegion(tex, 0, 0, 0, 0, src, 0, &c.box);
      if (op == 2) g.ctx->UpdateSubresource(buf, 0, &bufBox, ones.data(), 0, 0);
      if (op == 3) g.ctx->CopySubresourceRegion(buf, 0, 0, 0, 0, srcBuf, 0, &bufBox);
      const uint8_t first = op < 2 ? Graphics_ReadRGBA8(tex)[0] : buf->data[0];
      EXPECT_EQ(first, c.empty ? 0 : 0xAB) << c.what << ", operation " << op;
    }
  }
}

TEST(HostGraphicsDevice, FormatsRoundTripThroughClearAndReadBack) {
  struct Case { Format f; float in[4]; uint8_t want[4]; };
  const Case cases[] = {
      {Format::R8G8B8A8_UNORM, {0.5f, 0.25f, 1.0f, 0.0f}, {128, 64, 255, 0}},
      {Format::B8G8R8A8_UNORM, {0.5f, 0.25f, 1.0f, 1.0f}, {128, 64, 255, 255}},
      {Format::R8_UNORM, {0.5f, 0.9f, 0.9f, 0.2f}, {128, 0, 0, 255}},
      {Format::R8G8_UNORM, {0.5f, 0.25f, 0.9f, 0.2f}, {128, 64, 0, 255}},
      {Format::B4G4R4A4_UNORM, {1.0f, 0.4f, 0.0f, 0.6f}, {255, 102, 0, 153}},
      {Format::R16_FLOAT, {0.5f, 0.9f, 0.9f, 0.0f}, {128, 0, 0, 255}},
      {Format::R32_FLOAT, {0.25f, 0.9f, 0.9f, 0.0f}, {64, 0, 0, 255}},
      {Format::R16G16B16A16_FLOAT, {0.5f, 0.25f, 1.0f, 0.75f}, {128, 64, 255, 191}},
      {Format::R32G32B32A32_FLOAT, {0.5f, 0.25f, 1.0f, 0.75f}, {128, 64, 255, 191}},
  };
  for (const Case& c : cases) {
    Gfx g;
    g.Init(2, 2, c.f);
    g.ctx->ClearRenderTargetView(g.rtv, c.in);
    auto px = g.Pixels();
    for (int k = 0; k < 4; ++k) EXPECT_EQ(px[12 + k], c.want[k]) << "format " << static_cast<int>(c.f) << " channel " << k;
  }
  // Half floats: exact for representable values, nearest-even otherwise.
  for (float f : {0.0f, 1.0f, -2.5f, 65504.0f, 0.000061035156f, 1.0009765625f}) EXPECT_EQ(HalfToFloat(FloatToHalf(f)), f);
  EXPECT_EQ(FloatToHalf(1.00048828125f), 0x3C00);   // halfway, rounds to even
  EXPECT_EQ(FloatToHalf(1e6f), 0x7C00);
}

// Converting a byte to float and back must give the byte: blending with alpha 0 or 1 then
// leaves destination or source bytes exactly, which the span loop's shortcuts rely on.
TEST(HostGraphicsDevice, UnormConversionRoundTripsEveryByte) {
  for (int b = 0; b < 256; ++b) {
    EXPECT_EQ(FloatToUnorm8(kUnormToFloat[b]), b);
    EXPECT_EQ(FloatToUnorm8(kUnormToFloat[b] * 1.0f + 0.5f * 0.0f), b);
  }
  EXPECT_EQ(FloatToUnorm8(-1.0f), 0);
  EXPECT_EQ(FloatToUnorm8(2.0f), 255);
  EXPECT_EQ(FloatToUnorm8(std::nanf("")), 0);
}

// Random sprites (fractional and integer positions, colours, alpha test, blending on and off,
// both byte orders, mirrored and wrapped mappings, texels one to one) drawn with the span
// loop, the general path and with threaded bands, with sprite pairs as rectangle records or
// triangle by triangle, must give the same bytes.
TEST(HostGraphicsDevice, SpanLoopAndBandsMatchGeneralPathExactly) {
  uint32_t seed = 99;
  auto rnd = [&](uint32_t n) { seed = seed * 1103515245u + 12345u; return (seed >> 8) % n; };
  std::vector<uint8_t> tex(24 * 20 * 4);
  for (auto& b : tex) b = static_cast<uint8_t>(rnd(256));
  for (size_t i = 3; i < tex.size(); i += 16) tex[i] = 0;
  for (size_t i = 7; i < tex.size(); i += 12) tex[i] = 255;
  for (int variant = 0; variant < 8; ++variant) {
    Format target = (variant & 1) ? Format::B8G8R8A8_UNORM : Format::R8G8B8A8_UNORM;
    bool blend = (variant & 2) == 0;
    bool alphaTest = (variant & 4) != 0;
    std::vector<V24> v;
    for (int i = 0; i < 300; ++i) {
      float x = static_cast<float>(rnd(140)) - 10.0f, y = static_cast<float>(rnd(110)) - 10.0f;
      if (i % 3 == 0) { x += static_cast<float>(rnd(256)) / 256.0f; y += 0.5f; }
      float w = static_cast<float>(8 + rnd(40)), h = static_cast<float>(8 + rnd(40));
      float u0 = static_cast<float>(rnd(10)) / 24.0f, v0 = static_cast<float>(rnd(10)) / 20.0f;
      float u1 = u0 + static_cast<float>(rnd(30)) / 24.0f - 0.3f, v1 = v0 + static_cast<float>(rnd(30)) / 20.0f;
      if (i % 7 == 0) {   // strongly magnified across the texture's edge (wrap or mirror)
        w = 64.0f;
        u0 = 0.9f;
        u1 = 1.2f;
      }
      uint32_t col = (i % 4 == 0) ? RGBA(255, 255, 255, 255) : RGBA(static_cast<uint8_t>(rnd(256)), 200, 255, static_cast<uint8_t>(rnd(256)));
      Gfx::Quad24(v, x, y, x + w, y + h, u0, v0, u1, v1, col);
    }
    // Texels one to one (whole and half-pixel positions), mostly white: the tightest loop.
    for (int i = 0; i < 60; ++i) {
      float x = static_cast<float>(rnd(130)) - 12.0f, y = static_cast<float>(rnd(100)) - 10.0f;
      if (i % 4 == 3) x += 0.5f;
      uint32_t col = (i % 3 != 0) ? RGBA(255, 255, 255, 255) : RGBA(90, 255, 255, static_cast<uint8_t>(rnd(256)));
      Gfx::Quad24(v, x, y, x + 24, y + 20, 0, 0, 1, 1, col);
    }
    // Edges at any 1/256 pixel, both diagonals, both windings (sprite pairs as rectangles).
    for (int i = 0; i < 60; ++i) {
      float x0 = static_cast<float>(rnd(140)) - 10.0f + static_cast<float>(rnd(256)) / 256.0f;
      float y0 = static_cast<float>(rnd(100)) - 8.0f + static_cast<float>(rnd(256)) / 256.0f;
      float x1 = x0 + static_cast<float>(1 + rnd(30)) + static_cast<float>(rnd(256)) / 256.0f;
      float y1 = y0 + static_cast<float>(1 + rnd(30)) + static_cast<float>(rnd(256)) / 256.0f;
      float u0 = static_cast<float>(rnd(24)) / 24.0f, u1 = static_cast<float>(rnd(48)) / 24.0f - 0.5f;
      float v0 = static_cast<float>(rnd(20)) / 20.0f, v1 = static_cast<float>(rnd(40)) / 20.0f - 0.5f;
      uint32_t col = (i % 2 == 0) ? RGBA(255, 255, 255, 255) : RGBA(static_cast<uint8_t>(rnd(256)), 90, 255, static_cast<uint8_t>(rnd(256)));
      V24 a{u0, v0, col, x0, y0, 0}, b{u1, v0, col, x1, y0, 0}, d{u0, v1, col, x0, y1, 0}, e{u1, v1, col, x1, y1, 0};
      if (i % 3 == 0) v.insert(v.end(), {a, b, e, a, e, d});
      else if (i % 3 == 1) v.insert(v.end(), {a, d, b, d, e, b});
      else v.insert(v.end(), {e, d, a, a, b, e});
    }
    std::vector<uint8_t> results[5];
    uint64_t fastTris = 0;
    for (int mode = 0; mode < 5; ++mode) {
      Gfx g;
      g.Init(128, 96, target);
      g.ctx->SetFastPathsEnabled(mode != 1);
      Raster_SetWideVectors(mode != 3);   // mode 3: the four-wide loop
      Raster_SetRectangles(mode != 4);    // mode 4: one big draw, sprite pairs triangle by triangle
      float bg[4] = {0.2f, 0.4f, 0.6f, 0.8f};
      g.ctx->ClearRenderTargetView(g.rtv, bg);
      if (!blend) g.SetBlend(false);
      else g.SetBlend(true, Blend::SrcAlpha, Blend::InvSrcAlpha, (variant & 1) ? Blend::One : Blend::SrcAlpha, Blend::InvSrcAlpha);
      float none[3] = {0, 0, 0};
      g.SetPsConstants(0, none, alphaTest ? 1 : 0, 0.4f);
      Own<Texture2D> t;
      Own<ShaderResourceView> srv;
      g.MakeTexture(24, 20, tex, t, srv);
      g.SetSampler(FILTER_MIN_MAG_MIP_POINT, (variant & 1) ? AddressMode::Mirror : AddressMode::Wrap);
      if (mode == 2 || mode == 4) {
        // Many small draws stay on one thread; one big draw over the whole target is banded
        // and its pieces run on the workers (split whatever its size).
        TilePool::SetSplitAlways(true);
        g.Draw24(v, Topology::TriangleList, srv);
        TilePool::SetSplitAlways(false);
      } else {
        for (size_t i = 0; i < v.size(); i += 6) g.Draw24(std::vector<V24>(v.begin() + i, v.begin() + i + 6), Topology::TriangleList, srv);
      }
      results[mode] = g.Pixels();
      Raster_SetWideVectors(true);
      Raster_SetRectangles(true);
      if (mode == 0) fastTris = g.ctx->FastPathTriangles();
    }
    EXPECT_GT(fastTris, 300u) << "variant " << variant << " never took the span loop";
    for (size_t i = 0; i < results[0].size(); ++i) {
      if (results[0][i] != results[1][i] || results[2][i] != results[1][i] || results[3][i] != results[1][i] ||
          results[4][i] != results[1][i]) {
        ADD_FAILURE() << "variant " << variant << " first difference at pixel " << (i / 4) % 128 << "," << (i / 4) / 128
                      << " channel " << i % 4 << ": span " << int(results[0][i]) << " general " << int(results[1][i])
                      << " banded " << int(results[2][i]) << " four-wide " << int(results[3][i]) << " triangles "
                      << int(results[4][i]);
        break;
      }
    }
    EXPECT_TRUE(results[0] == results[1]) << "span loop differs from the general path, variant " << variant;
    EXPECT_TRUE(results[2] == results[1]) << "banded draw differs, variant " << variant;
    EXPECT_TRUE(results[4] == results[1]) << "banded triangle-by-triangle draw differs, variant " << variant;
  }
}

// The device splits a draw over its workers only when the draw is large enough to pay for
// them: the draws of a game-sized frame (a room of a few hundred quads at 320x240, then the
// frame scaled onto a 1280x960 buffer) stay on the calling thread, while thousands of sprites
// over a large target, or a whole small target through the pixel stage, are split.
TEST(HostGraphicsDevice, OnlyDrawsWorthTheWorkersAreSplit) {
  TilePool& pool = TilePool::Get();
  if (pool.Threads() < 2) GTEST_SKIP() << "the device runs on one thread here";
  struct Case { const char* what; uint32_t w, h; int sprites; float size; bool linear; bool split; };
  const Case cases[] = {
      {"room tiles and sprites at 320x240", 320, 240, 360, 16.0f, false, false},
      {"present quad 320x240 -> 1280x960", 1280, 960, 1, 1280.0f, false, false},
      {"back-buffer sized draw of a few quads", 1280, 720, 4, 300.0f, false, false},
      {"7,000 sprites at 1280x720", 1280, 720, 7000, 32.0f, false, true},
      {"a 320x240 target through the pixel stage (linear filter)", 320, 240, 1, 320.0f, true, true},
  };
  std::vector<uint8_t> texels(64 * 64 * 4);
  for (size_t i = 0; i < texels.size(); ++i) texels[i] = static_cast<uint8_t>(i * 13 + 5);
  for (const Case& c : cases) {
    Gfx g;
    g.Init(c.w, c.h);
    g.ctx->OMSetRenderTargets(1, std::array<RenderTargetView*, 1>{g.rtv}.data(), nullptr);
    g.SetBlend(true);
    Own<Texture2D> t;
    Own<ShaderResourceView> srv;
    g.MakeTexture(64, 64, texels, t, srv);
    g.SetSampler(c.linear ? FILTER_MIN_MAG_MIP_LINEAR : FILTER_MIN_MAG_MIP_POINT);
    std::vector<V24> v;
    uint32_t seed = 3;
    for (int i = 0; i < c.sprites; ++i) {
      seed = seed * 1664525u + 1013904223u;
      const float x = c.sprites == 1 ? 0.0f : static_cast<float>((seed >> 8) % (c.w - 32));
      const float y = c.sprites == 1 ? 0.0f : static_cast<float>((seed >> 16) % (c.h - 32));
      const float h = c.sprites == 1 ? static_cast<float>(c.h) : c.size;
      Gfx::Quad24(v, x, y, x + c.size, y + h, 0, 0, 1, 1, RGBA(255, 255, 255, 255));
    }
    const uint64_t before = pool.ParallelRuns();
    g.Draw24(v, Topology::TriangleList, srv);
    EXPECT_EQ(pool.ParallelRuns() > before, c.split) << c.what;
  }
}

TEST(HostGraphicsDevice, SwapChainPresentAndDeviceLossHook) {
  Gfx g;
  g.Init(4, 4);
  SwapChainDesc sd;
  sd.Width = 16;
  sd.Height = 8;
  Own<SwapChain> sc;
  ASSERT_EQ(CreateSwapChain(g.dev, &sd, &sc), S_OK);
  Own<Texture2D> buf;
  ASSERT_EQ(sc->GetBuffer(0, &buf), S_OK);
  Texture2DDesc bd;
  buf->GetDesc(&bd);
  EXPECT_EQ(bd.format, Format::B8G8R8A8_UNORM);
  EXPECT_EQ(sc->ResizeBuffers(2, 32, 16, Format::B8G8R8A8_UNORM, 0), DXGI_ERROR_INVALID_CALL) << "buffer still held";
  buf.p->Release();
  buf.p = nullptr;
  EXPECT_EQ(sc->ResizeBuffers(2, 32, 16, Format::B8G8R8A8_UNORM, 0), S_OK);
  ASSERT_EQ(sc->GetBuffer(1, &buf), S_OK);
  buf->GetDesc(&bd);
  EXPECT_EQ(bd.Width, 32u);
  EXPECT_EQ(sc->Present(0, 0), S_OK);
  g.dev->TestHook_FailNextPresent(DXGI_ERROR_DEVICE_RESET);
  EXPECT_EQ(sc->Present(1, 0), DXGI_ERROR_DEVICE_RESET);
  EXPECT_EQ(g.dev->GetDeviceRemovedReason(), DXGI_ERROR_DEVICE_RESET);
  EXPECT_EQ(sc->Present(1, 0), DXGI_ERROR_DEVICE_REMOVED);
  Own<Texture2D> t;
  Texture2DDesc td;
  td.Width = td.Height = 4;
  td.format = Format::R8G8B8A8_UNORM;
  EXPECT_EQ(g.dev->CreateTexture2D(&td, nullptr, &t), DXGI_ERROR_DEVICE_REMOVED);
  // A new device works again.
  Device* d2 = nullptr;
  ASSERT_EQ(CreateDevice(DriverType::Warp, 0, nullptr, 0, &d2, nullptr, nullptr), S_OK);
  EXPECT_EQ(d2->GetDeviceRemovedReason(), S_OK);
  d2->Release();
}

TEST(HostGraphicsDevice, WritesPngWholeOrNotAtAll) {
  Gfx g;
  g.Init(5, 3);
  std::vector<V16> v;
  Gfx::Quad16(v, 0, 0, 2, 3, 0, RGBA(255, 10, 20, 255));
  g.Draw16(v, Topology::TriangleList);
  std::string path = TempPath("hostgfx_frame.png");
  ASSERT_TRUE(Graphics_WritePNG(g.rt, path));
  png_image img;
  memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&img, path.c_str()));
  img.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> back(PNG_IMAGE_SIZE(img));
  ASSERT_TRUE(png_image_finish_read(&img, nullptr, back.data(), 0, nullptr));
  EXPECT_EQ(img.width, 5u);
  EXPECT_EQ(back, g.Pixels());
  remove(path.c_str());
  EXPECT_FALSE(Graphics_WritePNG(g.rt, "/nonexistent-dir/x.png"));
  std::ifstream tmp("/nonexistent-dir/x.png.tmp");
  EXPECT_FALSE(tmp.good());
}
