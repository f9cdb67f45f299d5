// Small harness for the software device tests: a target with depth, the built-in shader
// pairs with their constant buffers, and helpers that draw vertex lists and read pixels.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Host/Graphics/Host_Graphics.h"

namespace gfxtest {
using namespace hostgfx;

// The field order is the byte layout lay16 describes: position at 0, colour at 12, 16 bytes in
// all. Change both together.
struct V16 { float x, y, z; uint32_t col; };
// Matches lay24: texture coordinates at 0, colour at 8, position at 12, 24 bytes in all.
struct V24 { float u, v; uint32_t col; float x, y, z; };

// Red lands in the lowest byte, so opaque red is 0xFF0000FF. Alpha is widened to unsigned first,
// because shifting a promoted int by 24 could reach its sign bit.
inline uint32_t RGBA(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  return r | (g << 8) | (b << 16) | (static_cast<uint32_t>(a) << 24);
}

// Holds one reference and releases it on destruction; copying is deleted so that the reference is
// not given up twice. Taking the address yields the raw slot for a Create call to fill. It does
// not release what is already there, so pass only an empty Own. The conversion to T* lends the
// pointer without adding a reference.
template <class T> struct Own {
  T* p = nullptr;
  Own() = default;
  Own(const Own&) = delete;
  Own& operator=(const Own&) = delete;
  ~Own() { if (p) p->Release(); }
  T** operator&() { return &p; }
  T* operator->() const { return p; }
  operator T*() const { return p; }
};

// Noisy texels from a seed; `opaque` sets every alpha to 255.
inline std::vector<uint8_t> Texels(uint32_t w, uint32_t h, bool opaque, uint32_t seed) {
  std::vector<uint8_t> t(static_cast<size_t>(w) * h * 4);
  for (size_t i = 0; i < t.size(); ++i) {
    // A linear congruential step that wraps at 32 bits, so a seed gives the same texels in each
    // run. The byte is taken from bit 16 up because the low bits of such a generator repeat
    // quickly. The seed also advances for alpha bytes, so `opaque` leaves the colours unchanged.
    seed = seed * 1103515245u + 12345u;
    t[i] = static_cast<uint8_t>(seed >> 16);
    if (opaque && i % 4 == 3) t[i] = 255;
  }
  return t;
}

// A render target that is also sampled.
struct Surface {
  // Members are destroyed in reverse order, so both views go before the texture they look at.
  Own<Texture2D> tex;
  Own<RenderTargetView> rtv;
  Own<ShaderResourceView> srv;
  // Lets go of the texture (the context must hold none of it).
  void Release() {
    // All three must have been made. Each pointer is cleared after its release, or the destructor
    // of Own would release it a second time.
    srv->Release();
    srv.p = nullptr;
    rtv->Release();
    rtv.p = nullptr;
    tex->Release();
    tex.p = nullptr;
  }
};

// Call Init before anything else: the setters, draws and readbacks use the objects it makes. State
// set on the context stays until the next setter, so a test sets blend, raster, depth and sampler,
// then draws, then reads Pixels. The device is declared first and is therefore destroyed last,
// after the objects made from it.
class Gfx {
 public:
  Own<Device> dev;
  Own<DeviceContext> ctx;
  Own<Texture2D> rt, ds;
  Own<RenderTargetView> rtv;
  Own<DepthStencilView> dsv;
  Own<VertexShader> vsPlain, vsTex;
  Own<PixelShader> psPlain, psTex;
  Own<InputLayout> lay16, lay24;
  Own<Buffer> cbMat, cbVs, cbPs, vb;
  Own<RasterizerState> rsNone;
  uint32_t W = 0, H = 0;

  // A failed ASSERT leaves only Init, not the test that called it. On success the target is
  // cleared to zero with alpha 0, depth to 1, culling and depth testing are off, and the pixel
  // matrix is in place. No sampler is set here.
  void Init(uint32_t w, uint32_t h, Format f = Format::R8G8B8A8_UNORM) {
    W = w;
    H = h;
    FeatureLevel fl = FeatureLevel::L11_0;
    ASSERT_EQ(CreateDevice(DriverType::Warp, 0, &fl, 1, &dev, nullptr, &ctx), S_OK);
    Texture2DDesc td;
    td.Width = w;
    td.Height = h;
    td.format = f;
    td.BindFlags = BIND_RENDER_TARGET | BIND_SHADER_RESOURCE;
    ASSERT_EQ(dev->CreateTexture2D(&td, nullptr, &rt), S_OK);
    ASSERT_EQ(dev->CreateRenderTargetView(rt, nullptr, &rtv), S_OK);
    td.format = Format::D24_UNORM_S8_UINT;
    td.BindFlags = BIND_DEPTH_STENCIL;
    ASSERT_EQ(dev->CreateTexture2D(&td, nullptr, &ds), S_OK);
    ASSERT_EQ(dev->CreateDepthStencilView(ds, nullptr, &dsv), S_OK);
    auto blob = [](BuiltinShader s) { return BuiltinShaderBlob(s); };
    ShaderBlob b;
    b = blob(BuiltinShader::VS_Plain);
    ASSERT_EQ(dev->CreateVertexShader(b.data, b.size, &vsPlain), S_OK);
    // A layout is made from the bytecode of the vertex shader it feeds, so this has to happen
    // before `b` takes the next blob.
    InputElementDesc e16[] = {{"POSITION", 0, Format::R32G32B32_FLOAT, 0, 0}, {"COLOR", 0, Format::R8G8B8A8_UNORM, 0, 12}};
    ASSERT_EQ(dev->CreateInputLayout(e16, 2, b.data, b.size, &lay16), S_OK);
    b = blob(BuiltinShader::VS_Textured);
    ASSERT_EQ(dev->CreateVertexShader(b.data, b.size, &vsTex), S_OK);
    InputElementDesc e24[] = {{"TEXCOORD", 0, Format::R32G32_FLOAT, 0, 0}, {"COLOR", 0, Format::R8G8B8A8_UNORM, 0, 8},
                              {"POSITION", 0, Format::R32G32B32_FLOAT, 0, 12}};
    ASSERT_EQ(dev->CreateInputLayout(e24, 3, b.data, b.size, &lay24), S_OK);
    b = blob(BuiltinShader::PS_Plain);
    ASSERT_EQ(dev->CreatePixelShader(b.data, b.size, &psPlain), S_OK);
    b = blob(BuiltinShader::PS_Textured);
    ASSERT_EQ(dev->CreatePixelShader(b.data, b.size, &psTex), S_OK);
    BufferDesc bd;
    bd.BindFlags = BIND_CONSTANT_BUFFER;
    // Three 4x4 float matrices of 64 bytes each, as SetPixelMatrix fills them.
    bd.ByteWidth = 192;
    ASSERT_EQ(dev->CreateBuffer(&bd, nullptr, &cbMat), S_OK);
    bd.ByteWidth = 16;
    ASSERT_EQ(dev->CreateBuffer(&bd, nullptr, &cbVs), S_OK);
    bd.ByteWidth = 32;
    ASSERT_EQ(dev->CreateBuffer(&bd, nullptr, &cbPs), S_OK);
    // Starts from a fresh description so that nothing set for the constant buffers carries over.
    bd = BufferDesc();
    // One MiB holds 65536 V16 or 43690 V24 vertices; Upload checks against the same size.
    bd.ByteWidth = 1 << 20;
    bd.usage = Usage::Dynamic;
    bd.CPUAccessFlags = CPU_ACCESS_WRITE;
    bd.BindFlags = BIND_VERTEX_BUFFER;
    ASSERT_EQ(dev->CreateBuffer(&bd, nullptr, &vb), S_OK);
    RasterizerDesc rd;
    rd.cullMode = CullMode::None;
    ASSERT_EQ(dev->CreateRasterizerState(&rd, &rsNone), S_OK);
    ctx->RSSetState(rsNone);
    RenderTargetView* views[] = {rtv};
    ctx->OMSetRenderTargets(1, views, dsv);
    SetViewport(0, 0, static_cast<float>(w), static_cast<float>(h));
    SetPixelMatrix();
    Buffer* vcb[] = {cbMat, cbVs};
    ctx->VSSetConstantBuffers(0, 2, vcb);
    Buffer* pcb[] = {cbPs};
    ctx->PSSetConstantBuffers(0, 1, pcb);
    float black[4] = {0, 0, 0, 0};
    ctx->ClearRenderTargetView(rtv, black);
    ctx->ClearDepthStencilView(dsv, CLEAR_DEPTH | CLEAR_STENCIL, 1.0f, 0);
    SetDepth(false, Comparison::Always, false);
  }

  void SetViewport(float x, float y, float w, float h) {
    Viewport vp{x, y, w, h, 0.0f, 1.0f};
    ctx->RSSetViewports(1, &vp);
  }

  // World and world-view identity; projection maps target pixels to clip space.
  void SetPixelMatrix() {
    // Three matrices one after another, 16 floats each; the diagonal is set to 1 in all of them
    // before the projection is altered.
    float m[48] = {};
    for (int k = 0; k < 3; ++k) {
      float* p = m + 16 * k;
      p[0] = p[5] = p[10] = p[15] = 1.0f;
    }
    // x becomes 2x / W - 1 and y becomes 1 - 2y / H. In a target 264 wide, x = 132 maps to 0, and
    // y = 0 maps to 1, the top edge. The translation sits in elements 12 and 13. W and H must be
    // set before this runs.
    float* q = m + 32;
    q[0] = 2.0f / static_cast<float>(W);
    q[5] = -2.0f / static_cast<float>(H);
    q[12] = -1.0f;
    q[13] = 1.0f;
    ctx->UpdateSubresource(cbMat, 0, nullptr, m, 0, 0);
  }
  // With all three matrices identity, vertex positions are taken as clip space directly.
  void SetIdentityMatrix() {
    float m[48] = {};
    for (int k = 0; k < 3; ++k) m[16 * k] = m[16 * k + 5] = m[16 * k + 10] = m[16 * k + 15] = 1.0f;
    ctx->UpdateSubresource(cbMat, 0, nullptr, m, 0, 0);
  }
  // Packs four 4-byte values in argument order, filling the 16-byte buffer exactly.
  void SetVsConstants(int lighting, int fog, float fogStart, float rcpRange) {
    uint8_t b[16];
    memcpy(b, &lighting, 4);
    memcpy(b + 4, &fog, 4);
    memcpy(b + 8, &fogStart, 4);
    memcpy(b + 12, &rcpRange, 4);
    ctx->UpdateSubresource(cbVs, 0, nullptr, b, 0, 0);
  }
  // Fog switch at byte 0, fog colour at 4 to 15, alpha test at 16 and its reference at 20. The
  // last 8 bytes stay zero.
  void SetPsConstants(int fog, const float fogCol[3], int alphaTest, float alphaRef) {
    uint8_t b[32] = {};
    memcpy(b, &fog, 4);
    memcpy(b + 4, fogCol, 12);
    memcpy(b + 16, &alphaTest, 4);
    memcpy(b + 20, &alphaRef, 4);
    ctx->UpdateSubresource(cbPs, 0, nullptr, b, 0, 0);
  }

  Own<DepthStencilState>* lastDepth = nullptr;
  void SetDepthState(const DepthStencilDesc& d, uint32_t ref) {
    DepthStencilState* s = nullptr;
    ASSERT_EQ(dev->CreateDepthStencilState(&d, &s), S_OK);
    ctx->OMSetDepthStencilState(s, ref);
    // Drops the creation reference once the state is bound; from here the context's own reference
    // keeps it alive. The blend, raster and sampler setters do the same.
    s->Release();
  }
  void SetDepth(bool enable, Comparison f, bool write) {
    DepthStencilDesc d;
    d.DepthEnable = enable;
    d.DepthFunc = f;
    d.DepthWriteAll = write;
    SetDepthState(d, 0);
  }
  // The defaults give source-over blending for colour and alpha with all channels written. The
  // mask applies even when blending is off.
  void SetBlend(bool on, Blend src = Blend::SrcAlpha, Blend dst = Blend::InvSrcAlpha, Blend srcA = Blend::SrcAlpha,
                Blend dstA = Blend::InvSrcAlpha, uint8_t mask = COLOR_WRITE_ALL) {
    BlendDesc d;
    auto& r = d.RenderTarget[0];
    r.BlendEnable = on;
    r.SrcBlend = src;
    r.DestBlend = dst;
    r.SrcBlendAlpha = srcA;
    r.DestBlendAlpha = dstA;
    r.RenderTargetWriteMask = mask;
    BlendState* s = nullptr;
    ASSERT_EQ(dev->CreateBlendState(&d, &s), S_OK);
    float f[4] = {0, 0, 0, 0};
    ctx->OMSetBlendState(s, f, 0xFFFFFFFFu);
    s->Release();
  }
  void SetRaster(CullMode cull, FillMode fill = FillMode::Solid, bool scissor = false) {
    RasterizerDesc d;
    d.cullMode = cull;
    d.fillMode = fill;
    d.ScissorEnable = scissor;
    RasterizerState* s = nullptr;
    ASSERT_EQ(dev->CreateRasterizerState(&d, &s), S_OK);
    ctx->RSSetState(s);
    s->Release();
  }
  // A maximum level of 1000 lies beyond any real mip chain, so by default it does not limit the
  // level chosen.
  void SetSampler(uint32_t filter, AddressMode a = AddressMode::Clamp, float maxLod = 1000.0f, float bias = 0.0f) {
    SetSamplerUV(filter, a, a, maxLod, bias);
  }
  void SetSamplerUV(uint32_t filter, AddressMode u, AddressMode v, float maxLod = 1000.0f, float bias = 0.0f) {
    SamplerDesc d;
    d.filter = filter;
    d.AddressU = u;
    d.AddressV = v;
    d.MaxLOD = maxLod;
    d.MipLODBias = bias;
    // Opaque blue, so that samples taken from the border stand out.
    d.BorderColor[0] = 0.0f; d.BorderColor[1] = 0.0f; d.BorderColor[2] = 1.0f; d.BorderColor[3] = 1.0f;
    SamplerState* s = nullptr;
    ASSERT_EQ(dev->CreateSamplerState(&d, &s), S_OK);
    ctx->PSSetSamplers(0, 1, &s);
    s->Release();
  }

  // Each upload discards the buffer's old contents and starts at offset 0, so one draw's vertices
  // do not survive the next upload. The stride comes from the vertex type, which lets one buffer
  // serve both layouts.
  template <class V> void Upload(const std::vector<V>& v) {
    ASSERT_LE(v.size() * sizeof(V), size_t{1} << 20) << "more vertices than the test's vertex buffer holds";
    MappedSubresource m;
    ASSERT_EQ(ctx->Map(vb, 0, MapType::WriteDiscard, 0, &m), S_OK);
    memcpy(m.pData, v.data(), v.size() * sizeof(V));
    ctx->Unmap(vb, 0);
    uint32_t stride = sizeof(V), offset = 0;
    Buffer* b = vb;
    ctx->IASetVertexBuffers(0, 1, &b, &stride, &offset);
  }
  void Draw16(const std::vector<V16>& v, Topology t) {
    Upload(v);
    ctx->IASetInputLayout(lay16);
    ctx->VSSetShader(vsPlain);
    ctx->PSSetShader(psPlain);
    ctx->IASetPrimitiveTopology(t);
    ctx->Draw(static_cast<uint32_t>(v.size()), 0);
  }
  // Set a sampler beforehand; this binds only the texture view. The view stays bound after the
  // draw, so unbind it before letting go of its surface or drawing into it.
  void Draw24(const std::vector<V24>& v, Topology t, ShaderResourceView* srv) {
    Upload(v);
    ctx->IASetInputLayout(lay24);
    ctx->VSSetShader(vsTex);
    ctx->PSSetShader(psTex);
    ctx->PSSetShaderResources(0, 1, &srv);
    ctx->IASetPrimitiveTopology(t);
    ctx->Draw(static_cast<uint32_t>(v.size()), 0);
  }
  static void Quad24(std::vector<V24>& v, float x0, float y0, float x1, float y1, float u0, float v0, float u1, float v1,
                     uint32_t col) {
    // The corners are top left, top right, bottom left and bottom right. Triangles a b c and c b d
    // share the diagonal and wind the same way, so culling treats both alike. Quads are appended,
    // so several can go into one triangle list.
    V24 a{u0, v0, col, x0, y0, 0}, b{u1, v0, col, x1, y0, 0}, c{u0, v1, col, x0, y1, 0}, d{u1, v1, col, x1, y1, 0};
    // One by one: a list inserted into a vector that may be empty draws a false overflow
    // warning from GCC 12.
    for (const V24& x : {a, b, c, c, b, d}) v.push_back(x);
  }
  static void Quad16(std::vector<V16>& v, float x0, float y0, float x1, float y1, float z, uint32_t col) {
    V16 a{x0, y0, z, col}, b{x1, y0, z, col}, c{x0, y1, z, col}, d{x1, y1, z, col};
    for (const V16& x : {a, b, c, c, b, d}) v.push_back(x);
  }

  // A surface of w x h that can be drawn into and sampled.
  void MakeSurface(Surface& s, uint32_t w, uint32_t h) {
    Texture2DDesc d;
    d.Width = w;
    d.Height = h;
    d.format = Format::R8G8B8A8_UNORM;
    d.BindFlags = BIND_RENDER_TARGET | BIND_SHADER_RESOURCE;
    ASSERT_EQ(dev->CreateTexture2D(&d, nullptr, &s.tex), S_OK);
    ASSERT_EQ(dev->CreateRenderTargetView(s.tex, nullptr, &s.rtv), S_OK);
    ASSERT_EQ(dev->CreateShaderResourceView(s.tex, nullptr, &s.srv), S_OK);
  }
  // Draws go to `v`, with the fixture's depth.
  void BindTarget(RenderTargetView* v) {
    RenderTargetView* views[] = {v};
    // The viewport and the pixel matrix do not follow the new target; they keep the fixture's size
    // until set again.
    ctx->OMSetRenderTargets(1, views, dsv);
  }

  // A sampled texture from RGBA bytes (optionally with more levels given one after another).
  void MakeTexture(uint32_t w, uint32_t h, const std::vector<uint8_t>& rgba, Own<Texture2D>& tex,
                   Own<ShaderResourceView>& srv, uint32_t mips = 1, Format f = Format::R8G8B8A8_UNORM) {
    Texture2DDesc d;
    d.Width = w;
    d.Height = h;
    d.MipLevels = mips;
    d.format = f;
    d.BindFlags = BIND_SHADER_RESOURCE;
    std::vector<SubresourceData> init(mips);
    size_t off = 0;
    // Each level halves both sides but never goes below 1. A 4x2 texture with 3 levels is 4x2, 2x1
    // and 1x1, starting at bytes 0, 32 and 40, so `rgba` must hold 44 bytes. The pitch assumes a
    // format of 4 bytes per pixel.
    for (uint32_t m = 0; m < mips; ++m) {
      uint32_t mw = std::max(1u, w >> m), mh = std::max(1u, h >> m);
      init[m].pSysMem = rgba.data() + off;
      init[m].SysMemPitch = mw * 4;
      off += static_cast<size_t>(mw) * mh * 4;
    }
    ASSERT_EQ(dev->CreateTexture2D(&d, init.data(), &tex), S_OK);
    ASSERT_EQ(dev->CreateShaderResourceView(tex, nullptr, &srv), S_OK);
  }

  std::vector<uint8_t> Pixels() const { return Graphics_ReadRGBA8(rt); }
  // `p` must come from Pixels, whose rows are W pixels with no padding; x and y must lie inside
  // the target. The pointer is valid only as long as `p` is.
  const uint8_t* At(const std::vector<uint8_t>& p, uint32_t x, uint32_t y) const { return &p[(static_cast<size_t>(y) * W + x) * 4]; }

  // Stencil bytes of the depth-stencil texture, read through a staging copy.
  std::vector<uint32_t> DepthStencil() {
    Texture2DDesc d;
    // Starts from the real texture's description because CopyResource needs matching size and
    // format. A staging texture can't be bound, hence no bind flags.
    ds->GetDesc(&d);
    d.usage = Usage::Staging;
    d.BindFlags = 0;
    d.CPUAccessFlags = CPU_ACCESS_READ;
    Own<Texture2D> st;
    // EXPECT rather than ASSERT, since ASSERT returns without a value and this function returns
    // one.
    EXPECT_EQ(dev->CreateTexture2D(&d, nullptr, &st), S_OK);
    ctx->CopyResource(st, ds);
    MappedSubresource m;
    EXPECT_EQ(ctx->Map(st, 0, MapType::Read, 0, &m), S_OK);
    std::vector<uint32_t> out(static_cast<size_t>(W) * H);
    // Copied row by row because the mapped rows may be padded beyond W * 4 bytes. Each element is
    // a whole 32-bit depth-stencil word, not the stencil alone.
    for (uint32_t y = 0; y < H; ++y) memcpy(&out[y * W], static_cast<uint8_t*>(m.pData) + y * m.RowPitch, W * 4);
    ctx->Unmap(st, 0);
    return out;
  }
};

}  // namespace gfxtest
