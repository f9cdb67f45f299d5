// Clears kept pending on the target: every sequence of clears, draws, copies and updates gives
// the bytes it gives with each clear written at once, and the clear is dropped exactly when
// the draw's first rectangle writes every pixel without reading the target.
#include <functional>
#include <string>

#include "Host/Graphics/Host_GraphicsInternal.h"
#include "tests/Host/Graphics/GfxFixture.h"

using namespace gfxtest;

namespace {

constexpr uint32_t kW = 64, kH = 96;

// What a case may use besides the fixture: a noisy opaque texture, one with one translucent
// texel, one of any alphas, and the fixture's vertex helpers.
struct Scene {
  // Declared first, so it is destroyed last: the textures and views below are released before the
  // fixture that made them.
  Gfx g;
  Own<Texture2D> opaque, oneClear, mixed;
  Own<ShaderResourceView> opaqueView, oneClearView, mixedView;
  std::vector<uint8_t> extra;   // bytes a case reads besides the target
  void Init() {
    g.Init(kW, kH);
    g.MakeTexture(16, 16, Texels(16, 16, true, 3), opaque, opaqueView);
    std::vector<uint8_t> t = Texels(16, 16, true, 5);
    // Alpha byte of texel (9, 7): (7 * 16 + 9) * 4 + 3 = 487. At 254 it is one step short of
    // opaque, the hardest value to tell from 255.
    t[(7 * 16 + 9) * 4 + 3] = 254;
    g.MakeTexture(16, 16, t, oneClear, oneClearView);
    g.MakeTexture(16, 16, Texels(16, 16, false, 9), mixed, mixedView);
    g.SetSampler(FILTER_MIN_MAG_MIP_POINT, AddressMode::Wrap);
  }
  void Clear(uint8_t r, uint8_t gr, uint8_t b, uint8_t a) {
    const float c[4] = {r / 255.0f, gr / 255.0f, b / 255.0f, a / 255.0f};
    g.ctx->ClearRenderTargetView(g.rtv, c);
  }
  void Rect(float x0, float y0, float x1, float y1, uint32_t col, ShaderResourceView* srv) {
    std::vector<V24> v;
    // The texture repeats 3 times across and 5 times down, hence the wrap sampler. Over the whole
    // target that is 48 texels on 64 pixels and 80 on 96, under one texel a pixel, so a single odd
    // texel is sampled too.
    Gfx::Quad24(v, x0, y0, x1, y1, 0.0f, 0.0f, 3.0f, 5.0f, col);
    g.Draw24(v, Topology::TriangleList, srv);
  }
  void Whole(uint32_t col, ShaderResourceView* srv) { Rect(0, 0, kW, kH, col, srv); }
};

struct Case {
  const char* name;
  uint64_t dropped;   // clears a draw should drop
  std::function<void(Scene&)> run;
};

const uint32_t kOpaqueWhite = RGBA(255, 255, 255, 255), kTint = RGBA(200, 90, 40, 255);

// Each entry runs on a fresh scene four times: clears at once or deferred, whole or split in
// bands. An ASSERT inside a case leaves only its lambda; the test then carries on with the
// comparisons.
const Case kCases[] = {
    {"blended opaque fill over the whole target", 1,
     [](Scene& s) {
       s.g.SetBlend(true);
       s.Clear(10, 20, 30, 255);
       s.Whole(kTint, s.opaqueView);
     }},
    {"unblended copy of texels of any alpha", 1,
     [](Scene& s) {
       s.g.SetBlend(false);
       s.Clear(10, 20, 30, 255);
       // Without blending the source replaces the target whatever its alpha, so neither the 77 nor
       // the texels' alphas make the draw need the clear.
       s.Whole(RGBA(255, 255, 255, 77), s.mixedView);
     }},
    {"further sprites over the covering one", 1,
     [](Scene& s) {
       s.g.SetBlend(true);
       s.Clear(0, 0, 255, 128);
       std::vector<V24> v;
       Gfx::Quad24(v, 0, 0, kW, kH, 0.0f, 0.0f, 1.0f, 1.0f, kOpaqueWhite);
       // This translucent sprite blends with what the first quad wrote, not with the clear, so the
       // clear can still go.
       Gfx::Quad24(v, 5.5f, 7.25f, 40, 60, 0.0f, 0.0f, 1.0f, 1.0f, RGBA(255, 255, 255, 100));
       s.g.Draw24(v, Topology::TriangleList, s.opaqueView);
     }},
    {"colour of alpha below one keeps the clear", 0,
     [](Scene& s) {
       s.g.SetBlend(true);
       s.Clear(10, 200, 30, 255);
       // Alpha 254/255 lets 1/255 of the clear through, enough to change bytes.
       s.Whole(RGBA(255, 255, 255, 254), s.opaqueView);
     }},
    {"one translucent texel keeps the clear", 0,
     [](Scene& s) {
       s.g.SetBlend(true);
       s.Clear(10, 200, 30, 255);
       s.Whole(kOpaqueWhite, s.oneClearView);
     }},
    {"a column short of the target keeps the clear", 0,
     [](Scene& s) {
       s.g.SetBlend(false);
       s.Clear(1, 2, 3, 4);
       // Covers columns 0 to 62; column 63 must still show 1, 2, 3, 4.
       s.Rect(0, 0, kW - 1, kH, kOpaqueWhite, s.opaqueView);
     }},
    {"a scissor inside the target keeps the clear", 0,
     [](Scene& s) {
       s.g.SetBlend(false);
       // The quad spans the target but only 47 by 88 pixels of it may be written.
       const hostgfx::Rect r{3, 2, 50, 90};
       s.g.ctx->RSSetScissorRects(1, &r);
       s.g.SetRaster(CullMode::None, FillMode::Solid, true);
       s.Clear(1, 2, 3, 4);
       s.Whole(kOpaqueWhite, s.opaqueView);
     }},
    {"alpha test keeps the clear", 0,
     [](Scene& s) {
       s.g.SetBlend(false);
       const float none[3] = {0, 0, 0};
       // Turns the alpha test on at 0.5. Blending is off, so discarded pixels are the one reason
       // the clear is still needed.
       s.g.SetPsConstants(0, none, 1, 0.5f);
       s.Clear(1, 2, 3, 4);
       s.Whole(kOpaqueWhite, s.mixedView);
     }},
    {"a small sprite first keeps the clear", 0,
     [](Scene& s) {
       s.g.SetBlend(true);
       s.Clear(9, 8, 7, 6);
       std::vector<V24> v;
       // Blends with the clear before the covering quad arrives, so it is the first rectangle that
       // decides, not the draw as a whole.
       Gfx::Quad24(v, 4, 4, 20, 20, 0.0f, 0.0f, 1.0f, 1.0f, RGBA(255, 255, 255, 100));
       Gfx::Quad24(v, 0, 0, kW, kH, 0.0f, 0.0f, 1.0f, 1.0f, kOpaqueWhite);
       s.g.Draw24(v, Topology::TriangleList, s.mixedView);
     }},
    {"untextured triangles after a clear", 0,
     [](Scene& s) {
       s.g.SetBlend(true);
       s.Clear(9, 8, 7, 255);
       std::vector<V16> v;
       Gfx::Quad16(v, 0, 0, kW, kH, 0.0f, RGBA(255, 0, 0, 120));
       s.g.Draw16(v, Topology::TriangleList);
     }},
    {"a clear read back with nothing drawn", 0, [](Scene& s) { s.Clear(33, 66, 99, 132); }},
    {"the last of two clears counts", 0,
     [](Scene& s) {
       s.g.SetBlend(true);
       s.Clear(255, 0, 0, 255);
       // Replaces the red clear, yet the expected count is 0, since the count is of clears dropped
       // by draws. Pixels outside the sprite must show this colour.
       s.Clear(0, 255, 0, 128);
       s.Rect(10, 10, 30, 30, RGBA(255, 255, 255, 90), s.mixedView);
     }},
    {"a part updated after a clear", 0,
     [](Scene& s) {
       s.Clear(5, 6, 7, 8);
       const std::vector<uint8_t> part = Texels(4, 3, false, 11);
       // Columns 2 to 5 and rows 5 to 7, 4 by 3 pixels at 16 bytes a row. The pixels around the
       // box must keep the clear.
       const Box box{2, 5, 0, 6, 8, 1};
       s.g.ctx->UpdateSubresource(s.g.rt, 0, &box, part.data(), 16, 0);
     }},
    {"a cleared target copied and sampled elsewhere", 0,
     [](Scene& s) {
       s.Clear(70, 80, 90, 100);
       Texture2DDesc d;
       s.g.rt->GetDesc(&d);
       d.BindFlags = BIND_SHADER_RESOURCE | BIND_RENDER_TARGET;
       Own<Texture2D> copy;
       ASSERT_EQ(s.g.dev->CreateTexture2D(&d, nullptr, &copy), S_OK);
       Own<RenderTargetView> copyTarget;
       ASSERT_EQ(s.g.dev->CreateRenderTargetView(copy, nullptr, &copyTarget), S_OK);
       const float grey[4] = {0.5f, 0.5f, 0.5f, 0.5f};
       s.g.ctx->ClearRenderTargetView(copyTarget, grey);   // replaced whole by the copy
       s.g.ctx->CopyResource(copy, s.g.rt);
       // Must read 70, 80, 90, 100 throughout: the source's pending clear has to reach the copy,
       // and the grey pending on the copy must not come back over it.
       s.extra = Graphics_ReadRGBA8(copy);
       // The target cleared again and drawn from the copy (sampled) with a colour of alpha one.
       Own<ShaderResourceView> view;
       ASSERT_EQ(s.g.dev->CreateShaderResourceView(copy, nullptr, &view), S_OK);
       s.Clear(1, 1, 1, 1);
       // Pending on a texture that is about to be sampled, so it must be written before the draw
       // reads it. Its alpha of a half makes the blend read the target, which is why the target's
       // own clear stays.
       s.g.ctx->ClearRenderTargetView(copyTarget, grey);
       s.g.SetBlend(true);
       s.Rect(0, 0, kW, kH, kOpaqueWhite, view);
     }},
};

}  // namespace

TEST(HostGraphicsClear, PendingClearsGiveTheBytesOfClearsWrittenAtOnce) {
  for (const Case& c : kCases) {
    for (bool split : {false, true}) {
      std::vector<uint8_t> bytes[2], extra[2];
      uint64_t dropped[2] = {};
      // Run 0 writes each clear at once and is the reference; run 1 keeps clears pending.
      for (int deferred = 0; deferred < 2; ++deferred) {
        Raster_SetDeferredClears(deferred == 1);
        TilePool::SetSplitAlways(split);
        Scene s;
        s.Init();
        // The counter runs on across scenes, so only the difference counts. It is taken after Init
        // and read again before Pixels, leaving out setup and read-back.
        const uint64_t before = Raster_ClearsDropped();
        c.run(s);
        dropped[deferred] = Raster_ClearsDropped() - before;
        bytes[deferred] = s.g.Pixels();
        extra[deferred] = s.extra;
        TilePool::SetSplitAlways(false);
      }
      // The switches outlive the scene, so they are put back for the tests that follow.
      Raster_SetDeferredClears(true);
      const std::string where = std::string(c.name) + (split ? " (split in bands)" : "");
      EXPECT_TRUE(bytes[1] == bytes[0]) << "target bytes differ: " << where;
      // Cases that read nothing else leave both vectors empty, which compare equal.
      EXPECT_TRUE(extra[1] == extra[0]) << "bytes read elsewhere differ: " << where;
      // A clear written at once is never pending, so there is nothing to drop.
      EXPECT_EQ(dropped[0], 0u) << where;
      EXPECT_EQ(dropped[1], c.dropped) << where;
    }
  }
}
