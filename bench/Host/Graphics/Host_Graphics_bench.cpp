// Throughput of the software device on sprite work, side by side with SDL2's own software
// renderer doing the same blits, and one frame of the game's typical size.
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Host/Graphics/Host_Graphics.h"
#include "Host/Graphics/Host_GraphicsInternal.h"

using namespace hostgfx;

namespace {

// Textured vertex of 24 bytes: texture coordinates at 0, colour at 8, position at 12. Field order
// and size must agree with the offsets in Rig's input layout and with the stride set in Bind.
struct V24 { float u, v; uint32_t col; float x, y, z; };
// Untextured vertex of 16 bytes, position at 0 and colour at 12, matching the plain layout that
// Rig builds from p16.
struct V16 { float x, y, z; uint32_t col; };

// FNV-1a of a target's pixels after the run, reported as a counter: two builds (or two paths)
// that draw the same bytes give the same value (compare with --benchmark_format=json).
double PixelHash(Texture2D* t) {
  const uint8_t* p = t->Pixels(0);
  // The size of the top mip level with its rows taken as contiguous, width times height times
  // bytes per pixel.
  const size_t n = static_cast<size_t>(t->MipWidth(0)) * t->MipHeight(0) * FormatBytes(t->desc.format);
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 16777619u;
  // A double holds any 32-bit integer exactly, so the counter loses no bits of the hash.
  return static_cast<double>(h);
}

// 32x32 sprite: an opaque disc with a soft, partly transparent rim and clear corners.
std::vector<uint8_t> SpritePixels() {
  std::vector<uint8_t> p(32 * 32 * 4);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      float d = std::sqrt((x - 15.5f) * (x - 15.5f) + (y - 15.5f) * (y - 15.5f));
      // Opaque up to 12 pixels from the centre, then falling linearly to clear at 16: at distance
      // 14 the alpha is (16 - 14) / 4 = 0.5, stored as 128.
      float a = d < 12.0f ? 1.0f : (d < 16.0f ? (16.0f - d) / 4.0f : 0.0f);
      uint8_t* q = &p[(y * 32 + x) * 4];
      q[0] = static_cast<uint8_t>(x * 8);
      q[1] = static_cast<uint8_t>(y * 8);
      q[2] = 200;
      q[3] = static_cast<uint8_t>(a * 255.0f + 0.5f);
    }
  return p;
}

// Pseudo-random top-left corners for 32x32 sprites. The seed is fixed, so equal arguments give
// equal positions and the device and SDL2 draw the same layout.
struct Positions {
  std::vector<int> x, y;
  Positions(int n, int w, int h) {
    uint32_t s = 12345;
    for (int i = 0; i < n; ++i) {
      s = s * 1664525u + 1013904223u;
      // Taking the remainder by w - 32 keeps the whole sprite inside: for a width of 1280, x is at
      // most 1247 and the sprite's right edge 1279. Both sizes must be greater than 32.
      x.push_back(static_cast<int>((s >> 8) % static_cast<uint32_t>(w - 32)));
      s = s * 1664525u + 1013904223u;
      y.push_back(static_cast<int>((s >> 8) % static_cast<uint32_t>(h - 32)));
    }
  }
};

// A device with a target, the textured built-in pair, a point sampler and the given blending.
struct Rig {
  Device* dev = nullptr;
  DeviceContext* ctx = nullptr;
  Texture2D* rt = nullptr;
  RenderTargetView* rtv = nullptr;
  VertexShader* vs = nullptr;
  PixelShader* ps = nullptr;
  InputLayout* lay = nullptr;
  VertexShader* vsPlain = nullptr;
  PixelShader* psPlain = nullptr;
  InputLayout* layPlain = nullptr;
  Buffer *cb = nullptr, *vb = nullptr;
  SamplerState* smp = nullptr;
  BlendState *blendOn = nullptr, *blendOff = nullptr;
  RasterizerState* rs = nullptr;
  uint32_t w, h;

  Rig(uint32_t width, uint32_t height, Format f) : w(width), h(height) {
    CreateDevice(DriverType::Warp, 0, nullptr, 0, &dev, nullptr, &ctx);
    Texture2DDesc td;
    td.Width = w;
    td.Height = h;
    td.format = f;
    // The target can also be sampled, which the frame benchmarks use when they draw it onto a back
    // buffer.
    td.BindFlags = BIND_RENDER_TARGET | BIND_SHADER_RESOURCE;
    dev->CreateTexture2D(&td, nullptr, &rt);
    dev->CreateRenderTargetView(rt, nullptr, &rtv);
    ShaderBlob b = BuiltinShaderBlob(BuiltinShader::VS_Textured);
    dev->CreateVertexShader(b.data, b.size, &vs);
    InputElementDesc e[] = {{"TEXCOORD", 0, Format::R32G32_FLOAT, 0, 0}, {"COLOR", 0, Format::R8G8B8A8_UNORM, 0, 8},
                            {"POSITION", 0, Format::R32G32B32_FLOAT, 0, 12}};
    // The layout is created against the vertex shader's blob, so this must come before b is reused
    // for the pixel shader.
    dev->CreateInputLayout(e, 3, b.data, b.size, &lay);
    b = BuiltinShaderBlob(BuiltinShader::PS_Textured);
    dev->CreatePixelShader(b.data, b.size, &ps);
    b = BuiltinShaderBlob(BuiltinShader::VS_Plain);
    dev->CreateVertexShader(b.data, b.size, &vsPlain);
    InputElementDesc p16[] = {{"POSITION", 0, Format::R32G32B32_FLOAT, 0, 0}, {"COLOR", 0, Format::R8G8B8A8_UNORM, 0, 12}};
    dev->CreateInputLayout(p16, 2, b.data, b.size, &layPlain);
    b = BuiltinShaderBlob(BuiltinShader::PS_Plain);
    dev->CreatePixelShader(b.data, b.size, &psPlain);
    // Three 4x4 matrices in 48 floats, the 192 bytes of the constant buffer. The first two stay
    // identity; the third is turned into the pixel mapping below.
    float m[48] = {};
    for (int k = 0; k < 3; ++k) m[16 * k] = m[16 * k + 5] = m[16 * k + 10] = m[16 * k + 15] = 1.0f;
    // Maps pixel coordinates to clip space with y pointing down: (0, 0) becomes (-1, 1) and (w, h)
    // becomes (1, -1). At a width of 1280, x = 640 gives 640 * 2 / 1280 - 1 = 0.
    m[32] = 2.0f / static_cast<float>(w);
    m[37] = -2.0f / static_cast<float>(h);
    m[44] = -1.0f;
    m[45] = 1.0f;
    BufferDesc bd;
    bd.ByteWidth = 192;
    bd.BindFlags = BIND_CONSTANT_BUFFER;
    SubresourceData init{m, 0, 0};
    dev->CreateBuffer(&bd, &init, &cb);
    // Reset to defaults so that nothing set for the constant buffer carries over to the vertex
    // buffer.
    bd = BufferDesc();
    // Room for 10,000 textured quads, 1,440,000 bytes. Uploads through vb must not exceed 60,000
    // vertices; ShapesRun needs more for circles and makes its own buffer.
    bd.ByteWidth = 10000 * 6 * sizeof(V24);
    bd.usage = Usage::Dynamic;
    bd.CPUAccessFlags = CPU_ACCESS_WRITE;
    bd.BindFlags = BIND_VERTEX_BUFFER;
    dev->CreateBuffer(&bd, nullptr, &vb);
    SamplerDesc sd;
    sd.filter = FILTER_MIN_MAG_MIP_POINT;
    dev->CreateSamplerState(&sd, &smp);
    BlendDesc bl;
    bl.RenderTarget[0].BlendEnable = true;
    bl.RenderTarget[0].SrcBlend = bl.RenderTarget[0].SrcBlendAlpha = Blend::SrcAlpha;
    bl.RenderTarget[0].DestBlend = bl.RenderTarget[0].DestBlendAlpha = Blend::InvSrcAlpha;
    dev->CreateBlendState(&bl, &blendOn);
    // The second state differs from the first only in BlendEnable; the factors are left in place.
    bl.RenderTarget[0].BlendEnable = false;
    dev->CreateBlendState(&bl, &blendOff);
    RasterizerDesc rd;
    rd.cullMode = CullMode::None;
    // With scissoring on, drawing is cut to the scissor rectangle, so Bind sets one covering the
    // whole target whenever the target changes.
    rd.ScissorEnable = true;
    dev->CreateRasterizerState(&rd, &rs);
    Bind(rtv, w, h);
  }
  // Points the output at a target and restores the textured pipeline: viewport, scissor, layout,
  // shaders, sampler and vertex buffer. Blend state, textures and the matrix in cb are not
  // touched, so a caller sets those itself, and calls SetPixelMatrix too when the new target has
  // another size.
  void Bind(RenderTargetView* target, uint32_t tw, uint32_t th) {
    ctx->OMSetRenderTargets(1, &target, nullptr);
    Viewport vp{0, 0, static_cast<float>(tw), static_cast<float>(th), 0, 1};
    ctx->RSSetViewports(1, &vp);
    Rect r{0, 0, static_cast<int32_t>(tw), static_cast<int32_t>(th)};
    ctx->RSSetScissorRects(1, &r);
    ctx->RSSetState(rs);
    ctx->IASetInputLayout(lay);
    ctx->VSSetShader(vs);
    ctx->PSSetShader(ps);
    ctx->VSSetConstantBuffers(0, 1, &cb);
    ctx->PSSetSamplers(0, 1, &smp);
    ctx->IASetPrimitiveTopology(Topology::TriangleList);
    uint32_t stride = sizeof(V24), offset = 0;
    ctx->IASetVertexBuffers(0, 1, &vb, &stride, &offset);
  }
  // Rewrites the pixel mapping for a target of another size. If it were skipped after moving from
  // 320x240 to 1280x960, x = 320 would already land on the right edge, and the present quad would
  // show only a quarter of the frame in each direction.
  void SetPixelMatrix(uint32_t tw, uint32_t th) {
    float m[48] = {};
    for (int k = 0; k < 3; ++k) m[16 * k] = m[16 * k + 5] = m[16 * k + 10] = m[16 * k + 15] = 1.0f;
    m[32] = 2.0f / static_cast<float>(tw);
    m[37] = -2.0f / static_cast<float>(th);
    m[44] = -1.0f;
    m[45] = 1.0f;
    // cb was created without CPU write access, so it is updated through the context and not mapped
    // as vb is.
    ctx->UpdateSubresource(cb, 0, nullptr, m, 0, 0);
  }
  // Creates an RGBA texture from tightly packed rows and returns a view of it, which the caller
  // must release.
  ShaderResourceView* Texture(uint32_t tw, uint32_t th, const void* rgba) {
    Texture2DDesc td;
    td.Width = tw;
    td.Height = th;
    td.format = Format::R8G8B8A8_UNORM;
    td.BindFlags = BIND_SHADER_RESOURCE;
    SubresourceData init{rgba, tw * 4, 0};
    Texture2D* t = nullptr;
    dev->CreateTexture2D(&td, &init, &t);
    ShaderResourceView* v = nullptr;
    dev->CreateShaderResourceView(t, nullptr, &v);
    // Drops the local reference; the view holds its own on the texture, so releasing the view
    // later lets go of both.
    t->Release();
    return v;
  }
  // Writes six vertices, the triangles a b d and d b e, which share the diagonal from the top
  // right to the bottom left corner. The colour is opaque white, leaving the texture unchanged;
  // callers wanting a tint overwrite col afterwards.
  static void Quad(V24* o, float x0, float y0, float x1, float y1, float u0, float v0, float u1, float v1) {
    uint32_t c = 0xFFFFFFFFu;
    V24 a{u0, v0, c, x0, y0, 0}, b{u1, v0, c, x1, y0, 0}, d{u0, v1, c, x0, y1, 0}, e{u1, v1, c, x1, y1, 0};
    o[0] = a; o[1] = b; o[2] = d; o[3] = d; o[4] = b; o[5] = e;
  }
  // Releases in reverse order of creation, with the context and device last; null entries are
  // skipped.
  ~Rig() {
    for (Object* o : std::initializer_list<Object*>{rs, blendOff, blendOn, smp, vb, cb, layPlain, psPlain, vsPlain, lay, ps, vs,
                                                    rtv, rt, ctx, dev})
      if (o) o->Release();
  }
};

// Shared body of the sprite benchmarks: a clear, one upload of 10,000 blended quads and a single
// draw. The variants differ in the switches set around this call, so their pixel_hash values can
// be compared with one another.
void SpritesRun(benchmark::State& state, bool fastPaths = true) {
  Rig rig(1280, 720, Format::R8G8B8A8_UNORM);
  rig.ctx->SetFastPathsEnabled(fastPaths);
  auto pix = SpritePixels();
  ShaderResourceView* srv = rig.Texture(32, 32, pix.data());
  rig.ctx->PSSetShaderResources(0, 1, &srv);
  rig.ctx->OMSetBlendState(rig.blendOn, nullptr, 0xFFFFFFFFu);
  Positions pos(10000, 1280, 720);
  float clear[4] = {0.1f, 0.2f, 0.3f, 1.0f};
  for (auto _ : state) {
    rig.ctx->ClearRenderTargetView(rig.rtv, clear);
    MappedSubresource m;
    // WriteDiscard gives up the old contents, so the whole set of quads has to be written again.
    // That writing happens inside the loop and is part of the measured time.
    rig.ctx->Map(rig.vb, 0, MapType::WriteDiscard, 0, &m);
    auto* v = static_cast<V24*>(m.pData);
    for (int i = 0; i < 10000; ++i) {
      float x = static_cast<float>(pos.x[i]), y = static_cast<float>(pos.y[i]);
      // A 32x32 quad at whole pixels with coordinates from 0 to 1 puts one texel of the 32x32
      // sprite on each pixel.
      Rig::Quad(v + 6 * i, x, y, x + 32, y + 32, 0, 0, 1, 1);
    }
    rig.ctx->Unmap(rig.vb, 0);
    rig.ctx->Draw(60000, 0);
    benchmark::DoNotOptimize(rig.rt->Pixels(0));
  }
  state.SetItemsProcessed(state.iterations() * 10000);
  // An average per frame, in which 20,000 triangles are drawn, so it shows what share of them took
  // the fast path.
  state.counters["fast_tris"] = static_cast<double>(rig.ctx->FastPathTriangles()) / static_cast<double>(state.iterations());
  state.counters["pixel_hash"] = PixelHash(rig.rt);
  srv->Release();
}
void BM_HostGfx_Sprites10k(benchmark::State& state) { SpritesRun(state); }
BENCHMARK(BM_HostGfx_Sprites10k)->Unit(benchmark::kMillisecond);

// The same on one thread: what the workers are worth on a draw this large.
void BM_HostGfx_Sprites10k_OneThread(benchmark::State& state) {
  TilePool::Get().SetThreadLimit(1);
  SpritesRun(state);
  // The pool is shared by the whole process, so the limit is lifted again; otherwise the
  // benchmarks run after this one would stay on one thread.
  TilePool::Get().SetThreadLimit(1 << 30);
}
BENCHMARK(BM_HostGfx_Sprites10k_OneThread)->Unit(benchmark::kMillisecond);

// The same with the span loop's integer blend turned off (it blends in float instead): what
// the integer blend is worth.
void BM_HostGfx_Sprites10k_FloatBlend(benchmark::State& state) {
  Raster_SetIntegerBlend(false);
  SpritesRun(state);
  // Switched back on because the setting is global and outlives this benchmark's rig.
  Raster_SetIntegerBlend(true);
}
BENCHMARK(BM_HostGfx_Sprites10k_FloatBlend)->Unit(benchmark::kMillisecond);

// The same with sprite pairs drawn triangle by triangle (no rectangle records): what the
// records are worth.
void BM_HostGfx_Sprites10k_Triangles(benchmark::State& state) {
  Raster_SetRectangles(false);
  SpritesRun(state);
  Raster_SetRectangles(true);
}
BENCHMARK(BM_HostGfx_Sprites10k_Triangles)->Unit(benchmark::kMillisecond);

void BM_SDL_Sprites10k(benchmark::State& state) {
  // On a little-endian machine ABGR8888 lies in memory as R, G, B, A, the byte order SpritePixels
  // writes.
  SDL_Surface* target = SDL_CreateRGBSurfaceWithFormat(0, 1280, 720, 32, SDL_PIXELFORMAT_ABGR8888);
  SDL_Renderer* r = SDL_CreateSoftwareRenderer(target);
  auto pix = SpritePixels();
  // SDL does not copy these pixels, so pix must stay alive as long as the surface does.
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(pix.data(), 32, 32, 32, 32 * 4, SDL_PIXELFORMAT_ABGR8888);
  SDL_Texture* t = SDL_CreateTextureFromSurface(r, s);
  SDL_SetTextureBlendMode(t, SDL_BLENDMODE_BLEND);
  Positions pos(10000, 1280, 720);
  for (auto _ : state) {
    // The same background as the device's clear colour of 0.1, 0.2, 0.3, as bytes.
    SDL_SetRenderDrawColor(r, 25, 51, 76, 255);
    SDL_RenderClear(r);
    for (int i = 0; i < 10000; ++i) {
      SDL_Rect dst{pos.x[i], pos.y[i], 32, 32};
      SDL_RenderCopy(r, t, nullptr, &dst);
    }
    // SDL queues render commands; the flush makes the copies happen inside the timed pass.
    SDL_RenderFlush(r);
    benchmark::DoNotOptimize(target->pixels);
  }
  state.SetItemsProcessed(state.iterations() * 10000);
  SDL_DestroyTexture(t);
  SDL_FreeSurface(s);
  // The renderer draws into target, so it is destroyed before that surface is freed.
  SDL_DestroyRenderer(r);
  SDL_FreeSurface(target);
}
BENCHMARK(BM_SDL_Sprites10k)->Unit(benchmark::kMillisecond);

// The general per-quad path on the same work, for comparison with the span loop.
void BM_HostGfx_Sprites10k_GeneralPath(benchmark::State& state) { SpritesRun(state, false); }
BENCHMARK(BM_HostGfx_Sprites10k_GeneralPath)->Unit(benchmark::kMillisecond);

// Text as the demo draws it: 2,400 glyph quads of 12x16 from a 1024x512 atlas (white ink with
// soft edges, clear around it; with the target, more than a core's cache), in the given colour
// (RGBA bytes), blended onto 640x480, one thread. A tint other than white takes the float blend; white, and
// tints whose channels are each 0 or 255 (black, aqua, yellow), take the integer one.
void TextRun(benchmark::State& state, uint32_t colour, bool mirrored = false) {
  TilePool::Get().SetThreadLimit(1);
  Rig rig(640, 480, Format::R8G8B8A8_UNORM);
  std::vector<uint8_t> atlas(1024 * 512 * 4);
  for (int y = 0; y < 512; ++y)
    for (int x = 0; x < 1024; ++x) {
      // cx and cy are the place inside a 12x16 cell, and g is a number made from the cell's column
      // and row that shifts its stroke.
      const int cx = x % 12, cy = y % 16, g = (x / 12) * 7 + (y / 16) * 13;
      // A stroke a glyph's own shape: a bar whose place follows g, two pixels of soft edge.
      const int d = std::abs(cx - 2 - (g + cy / 3) % 8);
      // The stroke's centre is at column 2 + (g + cy / 3) % 8. With g = 0 and cy = 3 that is
      // column 3, so columns 3, 4 and 5 get 255, 160 and 40. The centre stays within 2 to 9, which
      // keeps the soft edge inside the cell's 12 columns and out of its neighbours.
      const uint8_t a = cy < 2 || cy > 13 ? 0 : d == 0 ? 255 : d == 1 ? 160 : d == 2 ? 40 : 0;
      uint8_t* q = &atlas[(static_cast<size_t>(y) * 1024 + x) * 4];
      q[0] = q[1] = q[2] = 255;
      q[3] = a;
    }
  ShaderResourceView* srv = rig.Texture(1024, 512, atlas.data());
  rig.ctx->PSSetShaderResources(0, 1, &srv);
  rig.ctx->OMSetBlendState(rig.blendOn, nullptr, 0xFFFFFFFFu);
  std::vector<V24> verts(2400 * 6);
  for (int i = 0; i < 2400; ++i) {
    // 40 lines of 60 glyphs. Steps of 10 across and 11 down are smaller than the 12x16 quads, so
    // neighbours overlap and blend over each other. The last quads end at 612 and 449, inside the
    // 640x480 target.
    const float x = static_cast<float>(8 + (i % 60) * 10 + (i / 60) % 3), y = static_cast<float>(4 + (i / 60) * 11);
    // Picks one of 85 columns and 32 rows of the atlas, in an order that jumps about. Glyph 1
    // takes column 37 and row 5, so u = 444 / 1024 and v = 80 / 512.
    const float u = static_cast<float>((i * 37) % 85 * 12) / 1024.0f, v = static_cast<float>((i * 5) % 32 * 16) / 512.0f;
    // Swapping the left and right u reverses the texels while the quad keeps its place and its
    // winding.
    if (mirrored) Rig::Quad(&verts[6 * static_cast<size_t>(i)], x, y, x + 12, y + 16, u + 12.0f / 1024, v, u, v + 16.0f / 512);
    else Rig::Quad(&verts[6 * static_cast<size_t>(i)], x, y, x + 12, y + 16, u, v, u + 12.0f / 1024, v + 16.0f / 512);
    for (int k = 0; k < 6; ++k) verts[6 * static_cast<size_t>(i) + k].col = colour;
  }
  float clear[4] = {0.1f, 0.2f, 0.3f, 1.0f};
  for (auto _ : state) {
    rig.ctx->ClearRenderTargetView(rig.rtv, clear);
    MappedSubresource m;
    rig.ctx->Map(rig.vb, 0, MapType::WriteDiscard, 0, &m);
    // The vertices are prepared before the loop, so a pass pays for one copy of them and not for
    // building the quads.
    memcpy(m.pData, verts.data(), verts.size() * sizeof(V24));
    rig.ctx->Unmap(rig.vb, 0);
    rig.ctx->Draw(static_cast<uint32_t>(verts.size()), 0);
    benchmark::DoNotOptimize(rig.rt->Pixels(0));
  }
  state.SetItemsProcessed(state.iterations() * 2400);
  state.counters["pixel_hash"] = PixelHash(rig.rt);
  srv->Release();
  TilePool::Get().SetThreadLimit(1 << 30);
}
// The bytes are R 255, G 244, B 7, A 255. Green and blue are neither 0 nor 255, so this tint takes
// the float blend.
void BM_HostGfx_TintedText(benchmark::State& state) { TextRun(state, 0xFF07F4FFu); }
BENCHMARK(BM_HostGfx_TintedText)->Unit(benchmark::kMicrosecond);
void BM_HostGfx_WhiteText(benchmark::State& state) { TextRun(state, 0xFFFFFFFFu); }
BENCHMARK(BM_HostGfx_WhiteText)->Unit(benchmark::kMicrosecond);
void BM_HostGfx_BlackText(benchmark::State& state) { TextRun(state, 0xFF000000u); }
BENCHMARK(BM_HostGfx_BlackText)->Unit(benchmark::kMicrosecond);
// The same glyphs mirrored (texels right to left, as a sprite facing the other way).
void BM_HostGfx_MirroredText(benchmark::State& state) { TextRun(state, 0xFFFFFFFFu, true); }
BENCHMARK(BM_HostGfx_MirroredText)->Unit(benchmark::kMicrosecond);

// Rotated, scaled sprites and untextured shapes, 10,000 of each into 1280x720, beside SDL2's
// software renderer on the same work: what sprites drawn at any angle and the shapes of the
// draw functions cost on the device. Every shape is blended; positions, angles and scales are
// the same on both sides.
struct Placed {
  // Centres, angles in whole degrees and scales for the rotated, scaled and shape runs, repeated
  // exactly for equal n because both generators have fixed seeds.
  std::vector<float> x, y, angle, scale;
  explicit Placed(int n) {
    Positions pos(n, 1280 - 32, 720 - 32);
    uint32_t s = 777;
    for (int i = 0; i < n; ++i) {
      x.push_back(static_cast<float>(pos.x[i] + 32));
      // Positions is given an area 32 pixels smaller each way and the result is moved by 32, so
      // centres run from 32 to 1247 across and 32 to 687 down. A shape of radius 16 stays inside;
      // a corner of the largest sprites, turned by 45 degrees, reaches about 34 pixels and may be
      // clipped.
      y.push_back(static_cast<float>(pos.y[i] + 32));
      s = s * 1664525u + 1013904223u;
      angle.push_back(static_cast<float>((s >> 8) % 360));
      s = s * 1664525u + 1013904223u;
      scale.push_back(0.5f + static_cast<float>((s >> 8) % 1000) / 1000.0f);   // 0.5 .. 1.5
    }
  }
};

void RotatedRun(benchmark::State& state, bool rotate) {
  Rig rig(1280, 720, Format::R8G8B8A8_UNORM);
  auto pix = SpritePixels();
  ShaderResourceView* srv = rig.Texture(32, 32, pix.data());
  rig.ctx->PSSetShaderResources(0, 1, &srv);
  rig.ctx->OMSetBlendState(rig.blendOn, nullptr, 0xFFFFFFFFu);
  Placed pl(10000);
  float clear[4] = {0.1f, 0.2f, 0.3f, 1.0f};
  for (auto _ : state) {
    rig.ctx->ClearRenderTargetView(rig.rtv, clear);
    MappedSubresource m;
    rig.ctx->Map(rig.vb, 0, MapType::WriteDiscard, 0, &m);
    auto* v = static_cast<V24*>(m.pData);
    for (int i = 0; i < 10000; ++i) {
      const float a = rotate ? pl.angle[i] * 3.14159265f / 180.0f : 0.0f, h = 16.0f * pl.scale[i];
      // Half the sprite's size is folded into the cosine and sine, so corners can be given as -1
      // and 1. At 90 degrees and scale 1, c is about 0 and sn is 16: the corner (-1, -1) goes to
      // (x + 16, y - 16), a clockwise turn with y pointing down.
      const float c = std::cos(a) * h, sn = std::sin(a) * h;
      auto at = [&](float dx, float dy, float u, float w) {
        return V24{u, w, 0xFFFFFFFFu, pl.x[i] + dx * c - dy * sn, pl.y[i] + dx * sn + dy * c, 0};
      };
      V24 p0 = at(-1, -1, 0, 0), p1 = at(1, -1, 1, 0), p2 = at(-1, 1, 0, 1), p3 = at(1, 1, 1, 1);
      V24* o = v + 6 * i;
      o[0] = p0; o[1] = p1; o[2] = p2; o[3] = p2; o[4] = p1; o[5] = p3;
    }
    rig.ctx->Unmap(rig.vb, 0);
    rig.ctx->Draw(60000, 0);
    benchmark::DoNotOptimize(rig.rt->Pixels(0));
  }
  state.SetItemsProcessed(state.iterations() * 10000);
  state.counters["fast_tris"] = static_cast<double>(rig.ctx->FastPathTriangles()) / static_cast<double>(state.iterations());
  srv->Release();
}
void BM_HostGfx_RotatedSprites10k(benchmark::State& state) { RotatedRun(state, true); }
BENCHMARK(BM_HostGfx_RotatedSprites10k)->Unit(benchmark::kMillisecond);
void BM_HostGfx_ScaledSprites10k(benchmark::State& state) { RotatedRun(state, false); }
BENCHMARK(BM_HostGfx_ScaledSprites10k)->Unit(benchmark::kMillisecond);

void SdlRotatedRun(benchmark::State& state, bool rotate) {
  SDL_Surface* target = SDL_CreateRGBSurfaceWithFormat(0, 1280, 720, 32, SDL_PIXELFORMAT_ABGR8888);
  SDL_Renderer* r = SDL_CreateSoftwareRenderer(target);
  auto pix = SpritePixels();
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(pix.data(), 32, 32, 32, 32 * 4, SDL_PIXELFORMAT_ABGR8888);
  SDL_Texture* t = SDL_CreateTextureFromSurface(r, s);
  SDL_SetTextureBlendMode(t, SDL_BLENDMODE_BLEND);
  Placed pl(10000);
  for (auto _ : state) {
    SDL_SetRenderDrawColor(r, 25, 51, 76, 255);
    SDL_RenderClear(r);
    for (int i = 0; i < 10000; ++i) {
      const float h = 16.0f * pl.scale[i];
      // SDL takes the unrotated rectangle and, with a null centre, turns it about its middle. The
      // rectangle is therefore built around the same centre that RotatedRun uses, and the angle is
      // passed in degrees, clockwise as there.
      SDL_FRect dst{pl.x[i] - h, pl.y[i] - h, 2 * h, 2 * h};
      SDL_RenderCopyExF(r, t, nullptr, &dst, rotate ? pl.angle[i] : 0.0, nullptr, SDL_FLIP_NONE);
    }
    SDL_RenderFlush(r);
    benchmark::DoNotOptimize(target->pixels);
  }
  state.SetItemsProcessed(state.iterations() * 10000);
  SDL_DestroyTexture(t);
  SDL_FreeSurface(s);
  SDL_DestroyRenderer(r);
  SDL_FreeSurface(target);
}
void BM_SDL_RotatedSprites10k(benchmark::State& state) { SdlRotatedRun(state, true); }
BENCHMARK(BM_SDL_RotatedSprites10k)->Unit(benchmark::kMillisecond);
void BM_SDL_ScaledSprites10k(benchmark::State& state) { SdlRotatedRun(state, false); }
BENCHMARK(BM_SDL_ScaledSprites10k)->Unit(benchmark::kMillisecond);

// Filled 32x32 rectangles (two triangles each) or circles of radius 16 (24 triangles each) in
// half-transparent colours, through the untextured built-in pair.
constexpr int kCircleEdges = 24;
void ShapesRun(benchmark::State& state, bool circles) {
  Rig rig(1280, 720, Format::R8G8B8A8_UNORM);
  // Vertices per shape: 72 for a circle of 24 triangles, 6 for a rectangle. Buffer size, write
  // offset and draw count all follow from it.
  const int per = circles ? 3 * kCircleEdges : 6;
  BufferDesc bd;
  // Circles need 10,000 * 72 * 16 = 11,520,000 bytes, far more than the rig's own vertex buffer
  // holds.
  bd.ByteWidth = static_cast<uint32_t>(10000 * per * sizeof(V16));
  bd.usage = Usage::Dynamic;
  bd.CPUAccessFlags = CPU_ACCESS_WRITE;
  bd.BindFlags = BIND_VERTEX_BUFFER;
  Buffer* vb = nullptr;
  rig.dev->CreateBuffer(&bd, nullptr, &vb);
  uint32_t stride = sizeof(V16), offset = 0;
  // These calls replace the textured buffer, layout and shaders that Rig's constructor bound.
  // Calling rig.Bind after this point would bring the textured ones back.
  rig.ctx->IASetVertexBuffers(0, 1, &vb, &stride, &offset);
  rig.ctx->IASetInputLayout(rig.layPlain);
  rig.ctx->VSSetShader(rig.vsPlain);
  rig.ctx->PSSetShader(rig.psPlain);
  rig.ctx->OMSetBlendState(rig.blendOn, nullptr, 0xFFFFFFFFu);
  Placed pl(10000);
  float clear[4] = {0.1f, 0.2f, 0.3f, 1.0f};
  for (auto _ : state) {
    rig.ctx->ClearRenderTargetView(rig.rtv, clear);
    MappedSubresource m;
    rig.ctx->Map(vb, 0, MapType::WriteDiscard, 0, &m);
    auto* v = static_cast<V16*>(m.pData);
    for (int i = 0; i < 10000; ++i) {
      // Alpha 128 with a colour from the low 24 bits of i * 37. Shape 100 gives 3700, or 0xE74, so
      // red is 0x74, green 0x0E and blue 0.
      const uint32_t col = 0x80000000u | (static_cast<uint32_t>(i * 37) & 0xFFFFFFu);
      const float x = pl.x[i], y = pl.y[i];
      V16* o = v + per * i;
      if (!circles) {
        V16 a{x - 16, y - 16, 0, col}, b{x + 16, y - 16, 0, col}, c{x - 16, y + 16, 0, col}, d{x + 16, y + 16, 0, col};
        o[0] = a; o[1] = b; o[2] = c; o[3] = c; o[4] = b; o[5] = d;
        continue;
      }
      for (int k = 0; k < kCircleEdges; ++k) {
        // Each triangle joins the centre to two rim points 15 degrees apart and shares a rim point
        // with the next one. The last uses k + 1 = 24, a full turn, which closes the circle.
        const float a0 = 6.2831853f * static_cast<float>(k) / kCircleEdges, a1 = 6.2831853f * static_cast<float>(k + 1) / kCircleEdges;
        o[3 * k] = V16{x, y, 0, col};
        o[3 * k + 1] = V16{x + 16 * std::cos(a0), y + 16 * std::sin(a0), 0, col};
        o[3 * k + 2] = V16{x + 16 * std::cos(a1), y + 16 * std::sin(a1), 0, col};
      }
    }
    rig.ctx->Unmap(vb, 0);
    rig.ctx->Draw(static_cast<uint32_t>(10000 * per), 0);
    benchmark::DoNotOptimize(rig.rt->Pixels(0));
  }
  state.SetItemsProcessed(state.iterations() * 10000);
  vb->Release();
}
void BM_HostGfx_FilledRects10k(benchmark::State& state) { ShapesRun(state, false); }
BENCHMARK(BM_HostGfx_FilledRects10k)->Unit(benchmark::kMillisecond);
void BM_HostGfx_Circles10k(benchmark::State& state) { ShapesRun(state, true); }
BENCHMARK(BM_HostGfx_Circles10k)->Unit(benchmark::kMillisecond);

void SdlShapesRun(benchmark::State& state, bool circles) {
  SDL_Surface* target = SDL_CreateRGBSurfaceWithFormat(0, 1280, 720, 32, SDL_PIXELFORMAT_ABGR8888);
  SDL_Renderer* r = SDL_CreateSoftwareRenderer(target);
  SDL_SetRenderDrawBlendMode(r, SDL_BLENDMODE_BLEND);
  Placed pl(10000);
  std::vector<SDL_FRect> rects;
  std::vector<SDL_Vertex> verts;
  for (int i = 0; i < 10000; ++i) {
    // The same low 24 bits as in ShapesRun, split into bytes, so shape i has the same colour on
    // both sides.
    const uint32_t col = static_cast<uint32_t>(i * 37);
    const SDL_Color c{static_cast<Uint8>(col), static_cast<Uint8>(col >> 8), static_cast<Uint8>(col >> 16), 128};
    const float x = pl.x[i], y = pl.y[i];
    rects.push_back({x - 16, y - 16, 32, 32});
    for (int k = 0; k < kCircleEdges; ++k) {
      const float a0 = 6.2831853f * static_cast<float>(k) / kCircleEdges, a1 = 6.2831853f * static_cast<float>(k + 1) / kCircleEdges;
      verts.push_back({{x, y}, c, {0, 0}});
      verts.push_back({{x + 16 * std::cos(a0), y + 16 * std::sin(a0)}, c, {0, 0}});
      verts.push_back({{x + 16 * std::cos(a1), y + 16 * std::sin(a1)}, c, {0, 0}});
    }
  }
  for (auto _ : state) {
    SDL_SetRenderDrawColor(r, 25, 51, 76, 255);
    SDL_SetRenderDrawBlendMode(r, SDL_BLENDMODE_NONE);
    SDL_RenderClear(r);
    SDL_SetRenderDrawBlendMode(r, SDL_BLENDMODE_BLEND);
    if (circles) {
      // One call draws the whole set of circles, since each vertex has its own colour; without
      // indices every three vertices in order form a triangle. With no texture, the renderer's
      // draw blend mode applies.
      SDL_RenderGeometry(r, nullptr, verts.data(), static_cast<int>(verts.size()), nullptr, 0);
    } else {
      // One colour a call, as the rectangles differ in colour.
      for (int i = 0; i < 10000; ++i) {
        const uint32_t col = static_cast<uint32_t>(i * 37);
        SDL_SetRenderDrawColor(r, static_cast<Uint8>(col), static_cast<Uint8>(col >> 8), static_cast<Uint8>(col >> 16), 128);
        SDL_RenderFillRectF(r, &rects[static_cast<size_t>(i)]);
      }
    }
    SDL_RenderFlush(r);
    benchmark::DoNotOptimize(target->pixels);
  }
  state.SetItemsProcessed(state.iterations() * 10000);
  SDL_DestroyRenderer(r);
  SDL_FreeSurface(target);
}
void BM_SDL_FilledRects10k(benchmark::State& state) { SdlShapesRun(state, false); }
BENCHMARK(BM_SDL_FilledRects10k)->Unit(benchmark::kMillisecond);
void BM_SDL_Circles10k(benchmark::State& state) { SdlShapesRun(state, true); }
BENCHMARK(BM_SDL_Circles10k)->Unit(benchmark::kMillisecond);

// One frame of the game: 300 opaque 16x16 tiles and 60 blended sprites at 320x240, then the
// frame scaled onto a 1280x960 swap-chain buffer (B8G8R8A8) as the present quad does. The
// argument is the threads the device may use (0: its default), so one run compares both.
void BM_HostGfx_GameFrame(benchmark::State& state) {
  TilePool::Get().SetThreadLimit(state.range(0) > 0 ? static_cast<int>(state.range(0)) : 1 << 30);
  Rig rig(320, 240, Format::R8G8B8A8_UNORM);
  auto spr = SpritePixels();
  std::vector<uint8_t> tiles(256 * 256 * 4);
  for (size_t i = 0; i < tiles.size(); i += 4) {
    tiles[i] = static_cast<uint8_t>(i * 7);
    tiles[i + 1] = static_cast<uint8_t>(i >> 5);
    tiles[i + 2] = 90;
    // Tiles are fully opaque, which is why they can be drawn with blending off.
    tiles[i + 3] = 255;
  }
  ShaderResourceView* tileSrv = rig.Texture(256, 256, tiles.data());
  ShaderResourceView* sprSrv = rig.Texture(32, 32, spr.data());
  SwapChainDesc sd;
  sd.Width = 1280;
  sd.Height = 960;
  SwapChain* sc = nullptr;
  CreateSwapChain(rig.dev, &sd, &sc);
  Texture2D* back = nullptr;
  sc->GetBuffer(0, &back);
  RenderTargetView* backRtv = nullptr;
  rig.dev->CreateRenderTargetView(back, nullptr, &backRtv);
  // A view of the rig's own target, so that the finished frame can serve as the texture of the
  // present quad.
  ShaderResourceView* frameSrv = nullptr;
  rig.dev->CreateShaderResourceView(rig.rt, nullptr, &frameSrv);
  Positions pos(60, 320, 240);
  std::vector<V24> tileVerts(300 * 6), sprVerts(60 * 6), present(6);
  for (int i = 0; i < 300; ++i) {
    // 20 tiles a row and 15 rows of 16 pixels cover 320x240 exactly. Every pixel is overwritten in
    // each pass, so the frame needs no clear.
    float x = static_cast<float>((i % 20) * 16), y = static_cast<float>((i / 20) * 16);
    // Picks a cell of the 16x16 tile sheet. Tile 21 stands at (16, 16) and uses column 105 % 16 =
    // 9 and row 63 % 16 = 15.
    float u = static_cast<float>((i * 5) % 16) / 16.0f, v = static_cast<float>((i * 3) % 16) / 16.0f;
    Rig::Quad(&tileVerts[6 * i], x, y, x + 16, y + 16, u, v, u + 1.0f / 16, v + 1.0f / 16);
  }
  for (int i = 0; i < 60; ++i) {
    float x = static_cast<float>(pos.x[i]), y = static_cast<float>(pos.y[i]);
    Rig::Quad(&sprVerts[6 * i], x, y, x + 32, y + 32, 0, 0, 1, 1);
  }
  Rig::Quad(present.data(), 0, 0, 1280, 960, 0, 0, 1, 1);
  // Refills the shared vertex buffer from its start. It is used three times a frame, and each
  // upload must be followed by its draw before the next one discards the contents.
  auto upload = [&](const std::vector<V24>& v) {
    MappedSubresource m;
    rig.ctx->Map(rig.vb, 0, MapType::WriteDiscard, 0, &m);
    memcpy(m.pData, v.data(), v.size() * sizeof(V24));
    rig.ctx->Unmap(rig.vb, 0);
  };
  // The pool's count spans the whole process, so the value before the loop is subtracted to leave
  // this benchmark's runs.
  const uint64_t poolRuns = TilePool::Get().ParallelRuns();
  for (auto _ : state) {
    // The previous pass ended with the back buffer bound and the matrix set for its size, so both
    // are set again for the small frame.
    rig.Bind(rig.rtv, 320, 240);
    rig.SetPixelMatrix(320, 240);
    rig.ctx->OMSetBlendState(rig.blendOff, nullptr, 0xFFFFFFFFu);
    rig.ctx->PSSetShaderResources(0, 1, &tileSrv);
    upload(tileVerts);
    rig.ctx->Draw(static_cast<uint32_t>(tileVerts.size()), 0);
    rig.ctx->OMSetBlendState(rig.blendOn, nullptr, 0xFFFFFFFFu);
    rig.ctx->PSSetShaderResources(0, 1, &sprSrv);
    upload(sprVerts);
    rig.ctx->Draw(static_cast<uint32_t>(sprVerts.size()), 0);
    // Present quad: the frame scaled 4x onto the swap-chain buffer, blending off.
    rig.Bind(backRtv, 1280, 960);
    rig.SetPixelMatrix(1280, 960);
    rig.ctx->OMSetBlendState(rig.blendOff, nullptr, 0xFFFFFFFFu);
    // The frame is bound as a texture only after Bind has moved the output to the back buffer, so
    // it is not read and written at once.
    rig.ctx->PSSetShaderResources(0, 1, &frameSrv);
    upload(present);
    rig.ctx->Draw(6, 0);
    ShaderResourceView* none = nullptr;
    // Unbinds the frame's texture, because the next pass starts by making the same surface the
    // render target.
    rig.ctx->PSSetShaderResources(0, 1, &none);
    sc->Present(0, 0);
    benchmark::DoNotOptimize(back->Pixels(0));
  }
  state.counters["fast_tris"] = static_cast<double>(rig.ctx->FastPathTriangles()) / static_cast<double>(state.iterations());
  state.counters["pixel_hash"] = PixelHash(back);
  state.counters["pool_runs"] = static_cast<double>(TilePool::Get().ParallelRuns() - poolRuns) / static_cast<double>(state.iterations());
  frameSrv->Release();
  backRtv->Release();
  back->Release();
  sc->Release();
  sprSrv->Release();
  tileSrv->Release();
  TilePool::Get().SetThreadLimit(1 << 30);
}
BENCHMARK(BM_HostGfx_GameFrame)->Unit(benchmark::kMicrosecond)->ArgName("threads")->Arg(0)->Arg(1);

// The idle demo's two frames at 640x360: the surface cleared (argument mode 1) or filled with a
// background colour from a white 4x4 texel block (mode 0), the bottom three rows of 32x32 tiles
// and 60 blended sprites over half of it, then the surface handed to a back buffer of its size
// one to one. With known 0 every fill is written whole; with known 1 a fill rewrites only what
// was drawn since the same fill of those bytes, two frames before.
void BM_HostGfx_FilledFrame(benchmark::State& state) {
  // A process-wide switch, set before any drawing and turned on again at the end for the
  // benchmarks that follow.
  Raster_SetKnownFills(state.range(0) != 0);
  const bool clear = state.range(1) != 0;
  Rig rig(640, 360, Format::R8G8B8A8_UNORM);
  auto spr = SpritePixels();
  std::vector<uint8_t> tiles(256 * 256 * 4), white(4 * 4 * 4, 255);
  for (size_t i = 0; i < tiles.size(); i += 4) {
    tiles[i] = static_cast<uint8_t>(i * 7);
    tiles[i + 1] = static_cast<uint8_t>(i >> 5);
    tiles[i + 2] = 90;
    tiles[i + 3] = 255;
  }
  ShaderResourceView* tileSrv = rig.Texture(256, 256, tiles.data());
  ShaderResourceView* sprSrv = rig.Texture(32, 32, spr.data());
  ShaderResourceView* whiteSrv = rig.Texture(4, 4, white.data());
  Texture2DDesc td;
  td.Width = 640;
  td.Height = 360;
  td.format = Format::R8G8B8A8_UNORM;
  td.BindFlags = BIND_RENDER_TARGET | BIND_SHADER_RESOURCE;
  // A plain texture of the frame's size stands as the back buffer here, so no swap chain or
  // Present is part of the measurement.
  Texture2D* back = nullptr;
  rig.dev->CreateTexture2D(&td, nullptr, &back);
  RenderTargetView* backRtv = nullptr;
  rig.dev->CreateRenderTargetView(back, nullptr, &backRtv);
  ShaderResourceView* frameSrv = nullptr;
  rig.dev->CreateShaderResourceView(rig.rt, nullptr, &frameSrv);
  // A height of 200 keeps sprite tops at 167 or less and their bottoms at 199 or less. The tiles
  // begin at 264, so the two never overlap and the band between them holds nothing but the fill.
  Positions pos(60, 640, 200);
  std::vector<V24> fill(6), tileVerts(60 * 6), sprVerts(60 * 6), present(6);
  Rig::Quad(fill.data(), 0, 0, 640, 360, 0, 0, 1, 1);
  // Opaque, with bytes R 0x30, G 0x94, B 0x5A. Over white texels with full alpha, blending yields
  // this colour itself, whatever was there before.
  for (V24& v : fill) v.col = 0xFF5A9430u;
  for (int i = 0; i < 60; ++i) {
    // Three rows of 20 tiles at y = 264, 296 and 328, ending exactly at the bottom edge of 360.
    float x = static_cast<float>((i % 20) * 32), y = static_cast<float>(264 + (i / 20) * 32);
    // The 256x256 sheet is read as 8x8 cells of 32 pixels: tile 21 uses column 105 % 8 = 1 and row
    // 63 % 8 = 7.
    float u = static_cast<float>((i * 5) % 8) / 8.0f, v = static_cast<float>((i * 3) % 8) / 8.0f;
    Rig::Quad(&tileVerts[6 * i], x, y, x + 32, y + 32, u, v, u + 1.0f / 8, v + 1.0f / 8);
  }
  for (int i = 0; i < 60; ++i) {
    float x = static_cast<float>(pos.x[i]), y = static_cast<float>(pos.y[i]);
    Rig::Quad(&sprVerts[6 * i], x, y, x + 32, y + 32, 0, 0, 1, 1);
  }
  Rig::Quad(present.data(), 0, 0, 640, 360, 0, 0, 1, 1);
  auto draw = [&](const std::vector<V24>& v) {
    MappedSubresource m;
    rig.ctx->Map(rig.vb, 0, MapType::WriteDiscard, 0, &m);
    memcpy(m.pData, v.data(), v.size() * sizeof(V24));
    rig.ctx->Unmap(rig.vb, 0);
    rig.ctx->Draw(static_cast<uint32_t>(v.size()), 0);
  };
  const float clearColour[4] = {0.125f, 0.125f, 0.125f, 1.0f};
  // Another running total for the whole process, read before the loop so that texels_skipped
  // covers these frames alone.
  const uint64_t skipped = Raster_FillTexelsSkipped();
  for (auto _ : state) {
    rig.Bind(rig.rtv, 640, 360);
    rig.SetPixelMatrix(640, 360);
    rig.ctx->OMSetBlendState(rig.blendOn, nullptr, 0xFFFFFFFFu);
    if (clear) {
      rig.ctx->ClearRenderTargetView(rig.rtv, clearColour);
    } else {
      rig.ctx->PSSetShaderResources(0, 1, &whiteSrv);
      draw(fill);
    }
    rig.ctx->PSSetShaderResources(0, 1, &tileSrv);
    draw(tileVerts);
    rig.ctx->PSSetShaderResources(0, 1, &sprSrv);
    draw(sprVerts);
    ShaderResourceView* none = nullptr;
    rig.ctx->PSSetShaderResources(0, 1, &none);
    // The back buffer has the frame's size, so the matrix set above still fits and is not written
    // again.
    rig.Bind(backRtv, 640, 360);
    rig.ctx->OMSetBlendState(rig.blendOff, nullptr, 0xFFFFFFFFu);
    rig.ctx->PSSetShaderResources(0, 1, &frameSrv);
    draw(present);
    // Leaves the frame's surface unbound as a texture before the next pass draws into it.
    rig.ctx->PSSetShaderResources(0, 1, &none);
  }
  state.counters["texels_skipped"] =
      static_cast<double>(Raster_FillTexelsSkipped() - skipped) / static_cast<double>(state.iterations());
  state.counters["pixel_hash"] = PixelHash(back);
  Raster_SetKnownFills(true);
  frameSrv->Release();
  backRtv->Release();
  back->Release();
  whiteSrv->Release();
  sprSrv->Release();
  tileSrv->Release();
}
// Runs the four combinations of known and clear. For the same clear value, equal pixel_hash values
// show that skipping texels did not change the picture.
BENCHMARK(BM_HostGfx_FilledFrame)->Unit(benchmark::kMicrosecond)->ArgNames({"known", "clear"})->ArgsProduct({{0, 1}, {0, 1}});

}  // namespace

BENCHMARK_MAIN();
