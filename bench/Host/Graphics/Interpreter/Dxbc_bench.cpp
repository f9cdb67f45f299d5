// Full-screen blended quads at 1280 x 720 drawn with the native textured pair and with its
// assembled equivalent run by the bytecode interpreter, side by side, and with the flash
// shader; the time per pixel is reported as ns_per_pixel. The native pair also runs with the
// span loop switched off, every quad through its pixel stage: the floor of the quad path the
// interpreter runs on.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "Host/Graphics/Host_Graphics.h"
#include "Host/Graphics/Host_GraphicsDxbc.h"
#include "tests/Host/Graphics/Interpreter/DxbcPrograms.h"
#include "tools/shader/ShaderAssembler.h"

using namespace hostgfx;

namespace {

// Measures one draw call's cost per pixel for several shader set-ups under otherwise identical
// state. Each benchmark passes a Pair value to FullScreen, which builds a Rig, times repeated
// draws of the same six vertices and tears the Rig down. The Rig constructor does all the
// choosing: the Pair value decides which bytecode is loaded and whether fast paths stay on, and
// the pipeline state after that is shared. Vertices are tightly packed 24-byte records whose
// offsets 0, 8 and 12 must agree with the input layout.
struct V24 { float u, v; uint32_t col; float x, y, z; };
constexpr uint32_t kW = 1280, kH = 720;

// Native and NativeGeneral load the same built-in shaders and differ only in the fast-path switch;
// Flash swaps the pixel shader but keeps the assembled textured vertex shader.
enum class Pair { Native, NativeGeneral, Assembled, Flash };

// Owns the device and everything bound for the draw. The interpreter hook is set through a free
// function rather than on the device, so keep one Rig alive at a time.
struct Rig {
  Device* dev = nullptr;
  DeviceContext* ctx = nullptr;
  Texture2D* rt = nullptr;
  RenderTargetView* rtv = nullptr;
  Texture2D* tex = nullptr;
  ShaderResourceView* srv = nullptr;
  Buffer* vb = nullptr;
  Buffer* cb[3] = {};
  VertexShader* vs = nullptr;
  PixelShader* ps = nullptr;
  InputLayout* layout = nullptr;

  std::vector<uint8_t> Assemble(const char* text) {
    kvarchive::ShaderStageDesc d;
    std::string error;
    // Aborts on an assembly error, so no timing is reported for a shader that did not build.
    if (!kvshader::Assemble(text, &d, &error)) std::abort();
    return d.bytecode;
  }

  explicit Rig(Pair pair) {
    // Installed before the shaders are created further down, so that assembled bytecode has an
    // interpreter to go to.
    SetBytecodeInterpreter(Dxbc_CreateProgram);
    FeatureLevel fl = FeatureLevel::L11_0;
    CreateDevice(DriverType::Warp, 0, &fl, 1, &dev, nullptr, &ctx);
    Texture2DDesc td;
    td.Width = kW;
    td.Height = kH;
    td.format = Format::R8G8B8A8_UNORM;
    td.BindFlags = BIND_RENDER_TARGET;
    dev->CreateTexture2D(&td, nullptr, &rt);
    dev->CreateRenderTargetView(rt, nullptr, &rtv);
    std::vector<uint8_t> px(64 * 64 * 4);
    // A row is 256 bytes and 7 * 256 wraps to 0 in a byte, so i * 7 alone would make all rows
    // equal. Adding i >> 8, the row number, shifts them: byte 0 is 0, byte 256 is 1.
    for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
    td.Width = td.Height = 64;
    td.BindFlags = BIND_SHADER_RESOURCE;
    SubresourceData init{px.data(), 64 * 4, 0};
    dev->CreateTexture2D(&td, &init, &tex);
    dev->CreateShaderResourceView(tex, nullptr, &srv);
    ShaderBlob vsb = BuiltinShaderBlob(BuiltinShader::VS_Textured), psb = BuiltinShaderBlob(BuiltinShader::PS_Textured);
    // Declared outside the branch because vdata and pdata may point into them until the shaders
    // and the input layout exist.
    std::vector<uint8_t> vcode, pcode;
    const void* vdata = vsb.data;
    size_t vsize = vsb.size;
    const void* pdata = psb.data;
    size_t psize = psb.size;
    if (pair == Pair::NativeGeneral) ctx->SetFastPathsEnabled(false);   // every quad through the pixel stage
    if (pair == Pair::Assembled || pair == Pair::Flash) {
      vcode = Assemble(dxbcprograms::kTexturedVs);
      pcode = Assemble(pair == Pair::Flash ? dxbcprograms::kFlashPs : dxbcprograms::kTexturedPs);
      vdata = vcode.data();
      vsize = vcode.size();
      pdata = pcode.data();
      psize = pcode.size();
    }
    dev->CreateVertexShader(vdata, vsize, &vs);
    dev->CreatePixelShader(pdata, psize, &ps);
    InputElementDesc e24[] = {{"TEXCOORD", 0, Format::R32G32_FLOAT, 0, 0}, {"COLOR", 0, Format::R8G8B8A8_UNORM, 0, 8},
                              {"POSITION", 0, Format::R32G32B32_FLOAT, 0, 12}};
    dev->CreateInputLayout(e24, 3, vdata, vsize, &layout);
    // 192 bytes hold the 48 floats of m, three 4x4 matrices; the upload below passes no box and so
    // covers the whole buffer.
    const uint32_t sizes[3] = {192, 16, 32};
    for (int i = 0; i < 3; ++i) {
      BufferDesc bd;
      bd.BindFlags = BIND_CONSTANT_BUFFER;
      bd.ByteWidth = sizes[i];
      dev->CreateBuffer(&bd, nullptr, &cb[i]);
    }
    float m[48] = {};
    for (int k = 0; k < 3; ++k) m[16 * k] = m[16 * k + 5] = m[16 * k + 10] = m[16 * k + 15] = 1.0f;
    // The third matrix maps pixels to clip space, with its offsets in elements 12 and 13: x = 1280
    // gives 2 - 1 = 1, and y = 720 gives -2 + 1 = -1, the bottom edge.
    m[32] = 2.0f / kW;
    m[37] = -2.0f / kH;
    m[44] = -1.0f;
    m[45] = 1.0f;
    ctx->UpdateSubresource(cb[0], 0, nullptr, m, 0, 0);
    ctx->VSSetConstantBuffers(0, 2, cb);
    ctx->PSSetConstantBuffers(0, 1, &cb[2]);
    // Texture coordinates run to 20 and 12, so the 64-texel texture repeats: 20 * 64 = 1280 texels
    // match the width one to one, while 768 texels cover 720 rows. Alpha 0xC0 is about 0.75.
    const V24 q[6] = {{0, 0, 0xC0FFFFFFu, 0, 0, 0},   {20, 0, 0xC0FFFFFFu, kW, 0, 0}, {0, 12, 0xC0FFFFFFu, 0, kH, 0},
                      {0, 12, 0xC0FFFFFFu, 0, kH, 0}, {20, 0, 0xC0FFFFFFu, kW, 0, 0}, {20, 12, 0xC0FFFFFFu, kW, kH, 0}};
    BufferDesc bd;
    bd.ByteWidth = sizeof q;
    bd.BindFlags = BIND_VERTEX_BUFFER;
    SubresourceData vinit{q, 0, 0};
    dev->CreateBuffer(&bd, &vinit, &vb);
    uint32_t stride = sizeof(V24), offset = 0;
    ctx->IASetVertexBuffers(0, 1, &vb, &stride, &offset);
    ctx->IASetInputLayout(layout);
    ctx->IASetPrimitiveTopology(Topology::TriangleList);
    ctx->VSSetShader(vs);
    ctx->PSSetShader(ps);
    ctx->PSSetShaderResources(0, 1, &srv);
    SamplerDesc sd;
    sd.filter = FILTER_MIN_MAG_MIP_POINT;
    // Wrap is needed because the coordinates go far beyond 1.
    sd.AddressU = sd.AddressV = AddressMode::Wrap;
    SamplerState* ss = nullptr;
    dev->CreateSamplerState(&sd, &ss);
    ctx->PSSetSamplers(0, 1, &ss);
    // Dropped right after binding, like the blend and rasterizer states below; the Rig keeps no
    // pointer to them and relies on the context's own hold.
    ss->Release();
    BlendDesc bl;
    bl.RenderTarget[0].BlendEnable = true;
    bl.RenderTarget[0].SrcBlend = bl.RenderTarget[0].SrcBlendAlpha = Blend::SrcAlpha;
    bl.RenderTarget[0].DestBlend = bl.RenderTarget[0].DestBlendAlpha = Blend::InvSrcAlpha;
    BlendState* bs = nullptr;
    dev->CreateBlendState(&bl, &bs);
    const float f[4] = {0, 0, 0, 0};
    ctx->OMSetBlendState(bs, f, 0xFFFFFFFFu);
    bs->Release();
    RasterizerDesc rd;
    rd.cullMode = CullMode::None;
    RasterizerState* rs = nullptr;
    dev->CreateRasterizerState(&rd, &rs);
    ctx->RSSetState(rs);
    rs->Release();
    ctx->OMSetRenderTargets(1, &rtv, nullptr);
    Viewport vp{0, 0, static_cast<float>(kW), static_cast<float>(kH), 0, 1};
    ctx->RSSetViewports(1, &vp);
  }
  ~Rig() {
    // Bound objects and views go before the context, and the device goes last. The null test
    // covers members that were never filled.
    for (Object* o : std::initializer_list<Object*>{layout, ps, vs, vb, cb[0], cb[1], cb[2], srv, tex, rtv, rt, ctx, dev})
      if (o) o->Release();
    SetBytecodeInterpreter(nullptr);
  }
};

void FullScreen(benchmark::State& state, Pair pair) {
  // Built outside the loop, so set-up is not timed. The target is never cleared, so each draw
  // blends over the previous one.
  Rig rig(pair);
  for (auto _ : state) rig.ctx->Draw(6, 0);
  const double pixels = static_cast<double>(kW) * kH * static_cast<double>(state.iterations());
  // kIsRate divides by elapsed seconds and kInvert takes the reciprocal, leaving seconds * 1e9 /
  // pixels. For 100 draws in 0.5 s: 0.09216 / 0.5 = 0.184, inverted about 5.4 ns.
  state.counters["ns_per_pixel"] = benchmark::Counter(pixels * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_FullScreenNativeTexturedPair(benchmark::State& s) { FullScreen(s, Pair::Native); }
void BM_FullScreenNativeTexturedPairQuads(benchmark::State& s) { FullScreen(s, Pair::NativeGeneral); }
void BM_FullScreenAssembledTexturedPair(benchmark::State& s) { FullScreen(s, Pair::Assembled); }
void BM_FullScreenAssembledFlash(benchmark::State& s) { FullScreen(s, Pair::Flash); }
// UseRealTime bases the timing and the rate counter on wall-clock time instead of the main
// thread's CPU time.
BENCHMARK(BM_FullScreenNativeTexturedPair)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FullScreenNativeTexturedPairQuads)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FullScreenAssembledTexturedPair)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FullScreenAssembledFlash)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
