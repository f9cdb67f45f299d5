// Whole-target copies kept pending: a surface drawn one to one over the whole back buffer
// hands its bytes over instead of being copied, and its own level then stands for the back
// buffer's. Every sequence of draws, clears, copies, updates and releases of either texture
// must give the bytes it gives with the copy written at once, and only exact copies of the
// whole texture may be taken so.
#include <functional>
#include <string>

#include "Host/Graphics/Host_GraphicsInternal.h"
#include "tests/Host/Graphics/GfxFixture.h"

using namespace gfxtest;

namespace {

constexpr uint32_t kW = 48, kH = 80;

const uint32_t kWhite = RGBA(255, 255, 255, 255);

// The fixture's target plays the back buffer; `surface` the frame's surface drawn into it.
struct Scene {
  Gfx g;
  Surface surface;
  Own<Texture2D> opaque, mixed;
  Own<ShaderResourceView> opaqueView, mixedView;
  std::vector<uint8_t> extra;   // bytes a case reads besides the back buffer
  void Init() {
    g.Init(kW, kH);
    Make(surface, kW, kH);
    g.MakeTexture(16, 16, Texels(16, 16, true, 3), opaque, opaqueView);
    g.MakeTexture(16, 16, Texels(16, 16, false, 9), mixed, mixedView);
    g.SetSampler(FILTER_MIN_MAG_MIP_POINT, AddressMode::Wrap);
  }
  void Make(Surface& s, uint32_t w, uint32_t h) { g.MakeSurface(s, w, h); }
  void Bind(RenderTargetView* v) { g.BindTarget(v); }
  void Rect(float x0, float y0, float x1, float y1, uint32_t col, ShaderResourceView* srv, float u1 = 3, float v1 = 5) {
    std::vector<V24> v;
    Gfx::Quad24(v, x0, y0, x1, y1, 0.0f, 0.0f, u1, v1, col);
    g.Draw24(v, Topology::TriangleList, srv);
  }
  // A frame's surface: an opaque fill over all of it, then a translucent sprite.
  void Paint(Surface& s, uint32_t tint) {
    Bind(s.rtv);
    g.SetBlend(true);
    Rect(0, 0, kW, kH, tint, opaqueView);
    Rect(5.5f, 7.25f, 30, 60, RGBA(255, 255, 255, 140), mixedView, 1, 1);
  }
  // The surface over the whole back buffer, texel for pixel, as the frame's end draws it.
  void Present(Surface& s, uint32_t col = kWhite, bool blend = false, float x0 = 0, float y0 = 0) {
    Bind(g.rtv);
    g.SetBlend(blend);
    Rect(x0, y0, x0 + kW, y0 + kH, col, s.srv, 1, 1);
  }
  void Clear(RenderTargetView* v, uint8_t r, uint8_t gr, uint8_t b, uint8_t a) {
    const float c[4] = {r / 255.0f, gr / 255.0f, b / 255.0f, a / 255.0f};
    g.ctx->ClearRenderTargetView(v, c);
  }
};

struct Case {
  const char* name;
  uint64_t taken;   // copies the draws should take over
  std::function<void(Scene&)> run;
};

const Case kCases[] = {
    {"the copy read back", 1,
     [](Scene& s) {
       s.Paint(s.surface, RGBA(200, 90, 40, 255));
       s.Clear(s.g.rtv, 1, 2, 3, 4);
       s.Present(s.surface);
       s.extra = Graphics_ReadRGBA8(s.surface.tex);
     }},
    {"the surface drawn over after the copy", 1,
     [](Scene& s) {
       s.Paint(s.surface, RGBA(200, 90, 40, 255));
       s.Present(s.surface);
       s.Bind(s.surface.rtv);
       s.g.SetBlend(true);
       s.Rect(3, 4, 20, 33, RGBA(255, 255, 255, 90), s.mixedView);
       s.extra = Graphics_ReadRGBA8(s.surface.tex);
     }},
    {"the surface covered after the copy", 1,
     [](Scene& s) {
       s.Paint(s.surface, RGBA(200, 90, 40, 255));
       s.Present(s.surface);
       s.Paint(s.surface, RGBA(10, 250, 70, 255));
       s.extra = Graphics_ReadRGBA8(s.surface.tex);
     }},
    {"the surface cleared after the copy", 1,
     [](Scene& s) {
       s.Paint(s.surface, RGBA(200, 90, 40, 255));
       s.Present(s.surface);
       s.Clear(s.surface.rtv, 9, 8, 7, 6);
       s.Bind(s.surface.rtv);
       s.g.SetBlend(true);
       s.Rect(3, 4, 20, 33, RGBA(255, 255, 255, 90), s.mixedView);
       s.extra = Graphics_ReadRGBA8(s.surface.tex);
     }},
    {"the back buffer drawn over after the copy", 1,
     [](Scene& s) {
       s.Paint(s.surface, RGBA(200, 90, 40, 255));
       s.Present(s.surface);
       s.Bind(s.g.rtv);
       s.g.SetBlend(true);
       s.Rect(1, 2, 40, 50, RGBA(255, 255, 255, 120), s.mixedView);
       s.extra = Graphics_ReadRGBA8(s.surface.tex);
     }},
    {"the back buffer cleared and drawn on after the copy", 1,
     [](Scene& s) {
       s.Paint(s.surface, RGBA(200, 90, 40, 255));
       s.Present(s.surface);
       s.Clear(s.g.rtv, 50, 60, 70, 255);
       s.Bind(s.g.rtv);
       s.g.SetBlend(true);
       s.Rect(1, 2, 40, 50, RGBA(255, 255, 255, 120), s.mixedView);
       s.extra = Graphics_ReadRGBA8(s.surface.tex);
     }},
    {"the back buffer replaced by a copy and updated in part", 1,
     [](Scene& s) {
       s.Paint(s.surface, RGBA(200, 90, 40, 255));
       s.Present(s.surface);
       Surface other;
       s.Make(other, kW, kH);
       s.Paint(other, RGBA(30, 30, 200, 255));
       s.g.ctx->CopyResource(s.g.rt, other.tex);
       const std::vector<uint8_t> part = Texels(4, 3, false, 11);
       const Box box{2, 5, 0, 6, 8, 1};
       s.g.ctx->UpdateSubresource(s.g.rt, 0, &box, part.data(), 16, 0);
       s.extra = Graphics_ReadRGBA8(s.surface.tex);
     }},
    {"the surface released after the copy, the back buffer drawn on", 1,
     [](Scene& s) {
       Surface own;
       s.Make(own, kW, kH);
       s.Paint(own, RGBA(200, 90, 40, 255));
       s.Present(own);
       ShaderResourceView* none = nullptr;
       s.g.ctx->PSSetShaderResources(0, 1, &none);
       own.Release();
       s.Bind(s.g.rtv);
       s.g.SetBlend(true);
       s.Rect(1, 2, 40, 50, RGBA(255, 255, 255, 120), s.mixedView);
     }},
    {"the back buffer released after the copy", 1,
     [](Scene& s) {
       s.Paint(s.surface, RGBA(200, 90, 40, 255));
       Surface back;
       s.Make(back, kW, kH);
       s.Bind(back.rtv);
       s.g.SetBlend(false);
       s.Rect(0, 0, kW, kH, kWhite, s.surface.srv, 1, 1);
       s.Bind(s.g.rtv);
       back.Release();
       s.extra = Graphics_ReadRGBA8(s.surface.tex);
     }},
    {"two frames", 2,
     [](Scene& s) {
       s.Paint(s.surface, RGBA(200, 90, 40, 255));
       s.Clear(s.g.rtv, 1, 2, 3, 4);
       s.Present(s.surface);
       s.Paint(s.surface, RGBA(20, 190, 140, 255));
       s.Clear(s.g.rtv, 1, 2, 3, 4);
       s.Present(s.surface);
       s.extra = Graphics_ReadRGBA8(s.surface.tex);
     }},
    {"the surface sampled elsewhere after the copy", 1,
     [](Scene& s) {
       s.Paint(s.surface, RGBA(200, 90, 40, 255));
       s.Present(s.surface);
       Surface other;
       s.Make(other, kW, kH);
       s.Clear(other.rtv, 0, 0, 0, 0);
       s.Bind(other.rtv);
       s.g.SetBlend(true);
       s.Rect(0, 0, kW, kH, RGBA(255, 255, 255, 200), s.surface.srv, 1, 1);
       s.extra = Graphics_ReadRGBA8(other.tex);
     }},
    {"the back buffer copied whole in turn", 1,
     [](Scene& s) {
       s.Paint(s.surface, RGBA(200, 90, 40, 255));
       s.Present(s.surface);
       Surface third;
       s.Make(third, kW, kH);
       s.Bind(third.rtv);
       s.g.SetBlend(false);
       Own<ShaderResourceView> backView;
       ASSERT_EQ(s.g.dev->CreateShaderResourceView(s.g.rt, nullptr, &backView), S_OK);
       s.Rect(0, 0, kW, kH, kWhite, backView, 1, 1);
       s.Paint(s.surface, RGBA(0, 0, 0, 255));
       s.extra = Graphics_ReadRGBA8(third.tex);
     }},
    {"tinted: drawn", 0,
     [](Scene& s) {
       s.Paint(s.surface, RGBA(200, 90, 40, 255));
       s.Present(s.surface, RGBA(255, 128, 255, 255));
     }},
    {"blended: drawn", 0,
     [](Scene& s) {
       s.Paint(s.surface, RGBA(200, 90, 40, 255));
       s.Present(s.surface, kWhite, true);
     }},
    {"a pixel off: drawn", 0,
     [](Scene& s) {
       s.Paint(s.surface, RGBA(200, 90, 40, 255));
       s.Present(s.surface, kWhite, false, 1, 0);
     }},
    {"a smaller surface stretched: drawn", 0,
     [](Scene& s) {
       Surface small;
       s.Make(small, kW / 2, kH / 2);
       s.Paint(small, RGBA(200, 90, 40, 255));
       s.Present(small);
     }},
};

}  // namespace

TEST(HostGraphicsPendingCopy, TakenCopiesGiveTheBytesOfCopiesWrittenAtOnce) {
  for (const Case& c : kCases) {
    for (bool split : {false, true}) {
      std::vector<uint8_t> bytes[2], extra[2];
      uint64_t taken[2] = {};
      for (int deferred = 0; deferred < 2; ++deferred) {
        Raster_SetDeferredCopies(deferred == 1);
        TilePool::SetSplitAlways(split);
        Scene s;
        s.Init();
        const uint64_t before = Raster_CopiesDeferred();
        c.run(s);
        taken[deferred] = Raster_CopiesDeferred() - before;
        bytes[deferred] = s.g.Pixels();
        extra[deferred] = s.extra;
        TilePool::SetSplitAlways(false);
      }
      Raster_SetDeferredCopies(true);
      const std::string where = std::string(c.name) + (split ? " (split in bands)" : "");
      EXPECT_TRUE(bytes[1] == bytes[0]) << "back buffer bytes differ: " << where;
      EXPECT_TRUE(extra[1] == extra[0]) << "bytes read elsewhere differ: " << where;
      EXPECT_EQ(taken[0], 0u) << where;
      EXPECT_EQ(taken[1], c.taken) << where;
    }
  }
}

// Whether a kept list's one record reads texel row y at row y is kept with the list. A list
// that takes the place of a kept copy (the least recently used of the store) must ask again:
// the surface drawn upside down over the whole back buffer has the copy's key, and is drawn,
// not taken for a copy. Its bytes equal those of the same draws with the store of whole
// draws off.
TEST(HostGraphicsPendingCopy, AListTakingTheKeptPlaceOfACopyIsNotTakenForOne) {
  std::vector<uint8_t> bytes[2];
  uint64_t taken[2] = {};
  for (int memo = 0; memo < 2; ++memo) {
    Raster_SetDrawMemo(memo == 1);
    Scene s;
    s.Init();
    Surface scratch;
    s.Make(scratch, kW, kH);
    s.Paint(s.surface, RGBA(200, 90, 40, 255));
    const uint64_t before = Raster_CopiesDeferred();
    s.Present(s.surface);
    taken[memo] = Raster_CopiesDeferred() - before;
    // Other lists, each kept in its own place, until the copy's is the least recently used.
    s.Bind(scratch.rtv);
    s.g.SetBlend(true);
    for (int k = 0; k < 15; ++k) s.Rect(0.5f + k, 1, 9.5f + k, 12, kWhite, s.opaqueView);
    s.Bind(s.g.rtv);
    s.g.SetBlend(false);
    std::vector<V24> v;
    Gfx::Quad24(v, 0, 0, kW, kH, 0, 1, 1, 0, kWhite);
    const uint64_t flippedBefore = Raster_CopiesDeferred();
    s.g.Draw24(v, Topology::TriangleList, s.surface.srv);
    EXPECT_EQ(Raster_CopiesDeferred() - flippedBefore, 0u) << "the upside-down draw was taken for a copy";
    bytes[memo] = s.g.Pixels();
  }
  Raster_SetDrawMemo(true);
  EXPECT_EQ(taken[0], 1u);
  EXPECT_EQ(taken[1], 1u);
  EXPECT_TRUE(bytes[1] == bytes[0]) << "the back buffer differs from the one drawn with no kept lists";
}
