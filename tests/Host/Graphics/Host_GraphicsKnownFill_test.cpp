// Known fills: a level 0 filled with one word (a clear written, or a first record that covers
// the target with one colour) remembers the word and the blocks drawn on since, and the next
// fill of the same word rewrites only those blocks. The frame's surface and the back buffer
// exchange their bytes each frame, the record going with them. Every sequence of frames and of
// other writes must show, frame by frame, the bytes it shows with every fill written whole.
#include <cmath>
#include <functional>
#include <string>

#include "Host/Graphics/Host_GraphicsInternal.h"
#include "tests/Host/Graphics/GfxFixture.h"

using namespace gfxtest;

namespace {

constexpr uint32_t kW = 150, kH = 70;   // not multiples of a block: the last ones are partial
const uint32_t kWhite = RGBA(255, 255, 255, 255);

// The fixture's target plays the back buffer, `surface` the frame's surface drawn into it.
struct Scene {
  Gfx g;
  Surface surface;
  Own<Texture2D> white, bands, stripes, opaque, mixed;
  Own<ShaderResourceView> whiteView, bandsView, stripesView, opaqueView, mixedView;
  void Init() {
    g.Init(kW, kH);
    Make(surface);
    g.MakeTexture(4, 4, std::vector<uint8_t>(64, 255), white, whiteView);
    // Opaque: the first texel row one colour, the others not; every row alike, its texels not.
    std::vector<uint8_t> rows(64, 255), columns(64, 255);
    for (size_t i = 16; i < rows.size(); i += 4) rows[i] = static_cast<uint8_t>(i * 3);
    for (size_t i = 0; i < columns.size(); i += 4) columns[i + 1] = static_cast<uint8_t>(i % 16 * 9);
    g.MakeTexture(4, 4, rows, bands, bandsView);
    g.MakeTexture(4, 4, columns, stripes, stripesView);
    g.MakeTexture(16, 16, Texels(16, 16, true, 3), opaque, opaqueView);
    g.MakeTexture(16, 16, Texels(16, 16, false, 9), mixed, mixedView);
    g.SetSampler(FILTER_MIN_MAG_MIP_POINT, AddressMode::Wrap);
  }
  void Make(Surface& s) { g.MakeSurface(s, kW, kH); }
  void Bind(RenderTargetView* v) { g.BindTarget(v); }
  void Rect(float x0, float y0, float x1, float y1, uint32_t col, ShaderResourceView* srv, float u1 = 1, float v1 = 1) {
    std::vector<V24> v;
    Gfx::Quad24(v, x0, y0, x1, y1, 0.0f, 0.0f, u1, v1, col);
    g.Draw24(v, Topology::TriangleList, srv);
  }
  // The background colour over the whole surface from the white texels, as a room draws it.
  void Fill(uint32_t col) {
    Bind(surface.rtv);
    g.SetBlend(true);
    Rect(0, 0, kW, kH, col, whiteView);
  }
  void Clear(RenderTargetView* v, uint8_t r, uint8_t gr, uint8_t b) {
    const float c[4] = {r / 255.0f, gr / 255.0f, b / 255.0f, 1.0f};
    g.ctx->ClearRenderTargetView(v, c);
  }
  // A frame's sprites, placed by the frame's number so each frame draws elsewhere.
  void Sprites(int frame) {
    Bind(surface.rtv);
    g.SetBlend(true);
    const float x = static_cast<float>((frame * 37) % 110), y = static_cast<float>((frame * 23) % 45);
    Rect(x + 0.5f, y + 0.25f, x + 33, y + 19, RGBA(255, 255, 255, 160), mixedView, 2, 1);
    Rect(kW - 20 - x / 2, 3 + y / 3, kW - 2 - x / 2, 21 + y / 3, kWhite, opaqueView);
    if (frame % 4 == 0) Rect(16, 48, 40, 64, kWhite, opaqueView);   // ends on a block's edge
  }
  // The surface over the whole back buffer, texel for pixel: the back buffer takes its bytes.
  void Present() {
    Bind(g.rtv);
    g.SetBlend(false);
    Rect(0, 0, kW, kH, kWhite, surface.srv);
    ShaderResourceView* none = nullptr;
    g.ctx->PSSetShaderResources(0, 1, &none);
  }
  // A turned sprite: its triangles are drawn one by one.
  void Turned(int frame) {
    Bind(surface.rtv);
    g.SetBlend(true);
    const float cx = 30.0f + static_cast<float>((frame * 41) % 90), cy = 35.0f;
    const float a = 0.4f + 0.3f * static_cast<float>(frame), c = 14 * std::cos(a), s = 14 * std::sin(a);
    std::vector<V24> v = {{0, 0, kWhite, cx - c + s, cy - s - c, 0}, {1, 0, kWhite, cx + c + s, cy + s - c, 0},
                          {0, 1, kWhite, cx - c - s, cy - s + c, 0}, {0, 1, kWhite, cx - c - s, cy - s + c, 0},
                          {1, 0, kWhite, cx + c + s, cy + s - c, 0}, {1, 1, kWhite, cx + c - s, cy + s + c, 0}};
    g.Draw24(v, Topology::TriangleList, opaqueView);
  }
};

struct Case {
  const char* name;
  bool skips;   // fills should leave texels as they were
  std::function<void(Scene&, int frame)> frame;
  bool presents = true;   // else the surface is read after each frame instead of the back buffer
};

const uint32_t kGreen = RGBA(48, 148, 90, 255);

const Case kCases[] = {
    {"fills, sprites moving", true,
     [](Scene& s, int f) {
       s.Fill(kGreen);
       s.Sprites(f);
       s.Present();
     }},
    {"clears, sprites moving", true,
     [](Scene& s, int f) {
       s.Clear(s.surface.rtv, 32, 32, 32);
       s.Sprites(f);
       s.Present();
     }},
    {"fills, turned sprites moving", true,
     [](Scene& s, int f) {
       s.Fill(kGreen);
       s.Turned(f);
       s.Present();
     }},
    {"the fill's colour changes each third frame", true,
     [](Scene& s, int f) {
       s.Fill(f % 6 < 3 ? kGreen : RGBA(200, 40, 30, 255));
       s.Sprites(f);
       s.Present();
     }},
    {"clears and fills of one colour by turns", true,
     [](Scene& s, int f) {
       if (f % 3 == 0) s.Clear(s.surface.rtv, 48, 148, 90);
       else s.Fill(kGreen);
       s.Sprites(f);
       s.Present();
     }},
    {"a list of 420 sprites some frames, the first half of it over one part", true,
     [](Scene& s, int f) {
       s.Fill(kGreen);
       if (f % 4 == 1) {
         s.Bind(s.surface.rtv);
         s.g.SetBlend(true);
         std::vector<V24> v;
         for (int i = 0; i < 420; ++i) {   // 300 over the left half, then 120 over the right
           const float x = i < 300 ? static_cast<float>(i % 15 * 5) : static_cast<float>(75 + (i - 300) % 15 * 5);
           const float y = i < 300 ? static_cast<float>(i / 15 * 3.5) : static_cast<float>((i - 300) / 15 * 9);
           Gfx::Quad24(v, x, y, x + 5, y + 9, 0, 0, 1, 1, RGBA(255, 255, 255, 180));
         }
         s.g.Draw24(v, Topology::TriangleList, s.mixedView);
       } else {
         s.Sprites(f);
       }
       s.Present();
     }},
    {"the back buffer drawn on after the present", true,
     [](Scene& s, int f) {
       s.Fill(kGreen);
       s.Sprites(f);
       s.Present();
       s.Bind(s.g.rtv);
       s.g.SetBlend(true);
       s.Rect(static_cast<float>(f * 13 % 100), 40, static_cast<float>(f * 13 % 100) + 30, 60,
              RGBA(255, 255, 255, 200), s.mixedView);
     }},
    {"the surface updated in part between frames", true,
     [](Scene& s, int f) {
       s.Fill(kGreen);
       s.Sprites(f);
       if (f % 4 == 1) {   // where no sprite comes
         const std::vector<uint8_t> part = Texels(6, 5, false, 11 + f);
         const Box box{2, 64, 0, 8, 69, 1};
         s.g.ctx->UpdateSubresource(s.surface.tex, 0, &box, part.data(), 24, 0);
       }
       s.Present();
     }},
    {"the surface given other bytes whole between frames", true,
     [](Scene& s, int f) {
       s.Fill(kGreen);
       s.Sprites(f);
       if (f == 2) {
         Surface other;
         s.Make(other);
         s.Bind(other.rtv);
         s.g.SetBlend(false);
         s.Rect(0, 0, kW, kH, kWhite, s.opaqueView, 9, 4);
         s.g.ctx->CopyResource(s.surface.tex, other.tex);
       }
       s.Present();
     }},
    {"a textured background some frames", true,
     [](Scene& s, int f) {
       s.Bind(s.surface.rtv);
       s.g.SetBlend(true);
       if (f % 3 == 1) s.Rect(0, 0, kW, kH, kWhite, s.opaqueView, 5, 3);
       else s.Fill(kGreen);
       s.Sprites(f);
       s.Present();
     }},
    {"a background of bands or stripes some frames", true,
     [](Scene& s, int f) {
       s.Bind(s.surface.rtv);
       s.g.SetBlend(true);
       if (f % 3 == 1) s.Rect(0, 0, kW, kH, kWhite, f < 3 ? s.bandsView : s.stripesView);
       else s.Fill(kGreen);
       s.Sprites(f);
       s.Present();
     }},
    {"the fill drawn through a scissor some frames", true,
     [](Scene& s, int f) {
       if (f % 3 == 2) {
         s.g.SetRaster(CullMode::None, FillMode::Solid, true);
         const Rect r{10, 5, 120, 60};
         s.g.ctx->RSSetScissorRects(1, &r);
       }
       s.Fill(kGreen);
       s.g.ctx->RSSetState(s.g.rsNone);
       s.Sprites(f);
       s.Present();
     }},
    {"a strip drawn primitive by primitive, in a scissor", true,
     [](Scene& s, int f) {
       s.Fill(kGreen);
       s.Bind(s.surface.rtv);
       s.g.SetBlend(true);
       const int x = f * 29 % 110;
       s.g.SetRaster(CullMode::None, FillMode::Solid, true);
       const Rect r{x, 8, x + 36, 60};
       s.g.ctx->RSSetScissorRects(1, &r);
       const float fx = static_cast<float>(x);
       std::vector<V24> v = {{0, 0, kWhite, fx - 4, 10, 0}, {1, 0, kWhite, fx + 25, 12, 0}, {0, 1, kWhite, fx + 3, 50, 0},
                             {1, 1, kWhite, fx + 48, 55, 0}};
       s.g.Draw24(v, Topology::TriangleStrip, s.opaqueView);
       s.g.ctx->RSSetState(s.g.rsNone);
       s.Present();
     }},
    {"no present: the fill lands on the same bytes", true,
     [](Scene& s, int f) {
       s.Fill(kGreen);
       s.Sprites(f);
       s.Turned(f + 1);
     },
     false},
};

}  // namespace

TEST(HostGraphicsKnownFill, FillsOfKnownBytesGiveTheBytesOfWholeFills) {
  for (const Case& c : kCases) {
    for (bool split : {false, true}) {
      std::vector<uint8_t> frames[2], surface[2];
      uint64_t skipped[2] = {};
      for (int known = 0; known < 2; ++known) {
        Raster_SetKnownFills(known == 1);
        TilePool::SetSplitAlways(split);
        Scene s;
        s.Init();
        const uint64_t before = Raster_FillTexelsSkipped();
        for (int f = 0; f < 7; ++f) {
          c.frame(s, f);
          const std::vector<uint8_t> shown = c.presents ? s.g.Pixels() : Graphics_ReadRGBA8(s.surface.tex);
          frames[known].insert(frames[known].end(), shown.begin(), shown.end());
        }
        skipped[known] = Raster_FillTexelsSkipped() - before;
        surface[known] = Graphics_ReadRGBA8(s.surface.tex);
        TilePool::SetSplitAlways(false);
      }
      Raster_SetKnownFills(true);
      const std::string where = std::string(c.name) + (split ? " (split in bands)" : "");
      EXPECT_TRUE(frames[1] == frames[0]) << "frames differ: " << where;
      EXPECT_TRUE(surface[1] == surface[0]) << "surface bytes differ: " << where;
      EXPECT_EQ(skipped[0], 0u) << where;
      EXPECT_EQ(skipped[1] > 0, c.skips) << where;
    }
  }
}

// A background stretched over the whole target from 4 x 4 texels, all opaque and alike but
// one: the record's tests of its texels (all opaque? every texel row the same where read?)
// visit each column once however often it is read, so the odd texel, in the first or the last
// column, must still be seen. The target holds a pending clear: taken for covered, it would be
// dropped. Records against the same frames drawn triangle by triangle.
TEST(HostGraphicsKnownFill, StretchedBackgroundsSeeEveryTexelTheyRead) {
  struct Odd {
    uint32_t x, y;
    bool seeThrough;   // else another colour
  };
  const Odd kOdd[] = {{0, 2, false}, {3, 2, false}, {3, 3, false}, {0, 1, true}, {3, 2, true}, {3, 0, true}};
  for (const Odd& odd : kOdd) {
    for (bool mirrored : {false, true}) {
      std::vector<uint8_t> shown[2];
      for (int records = 0; records < 2; ++records) {
        Raster_SetRectangles(records == 1);
        Scene s;
        s.Init();
        std::vector<uint8_t> texels(64, 255);
        uint8_t* t = &texels[(odd.y * 4 + odd.x) * 4];
        if (odd.seeThrough) t[3] = 128;
        else t[1] = 40;
        Own<Texture2D> tex;
        Own<ShaderResourceView> view;
        s.g.MakeTexture(4, 4, texels, tex, view);
        for (int f = 0; f < 3; ++f) {
          s.Clear(s.surface.rtv, 200, 30, 60);
          s.Bind(s.surface.rtv);
          s.g.SetBlend(true);
          std::vector<V24> v;
          Gfx::Quad24(v, 0, 0, kW, kH, mirrored ? 1.0f : 0.0f, 0.0f, mirrored ? 0.0f : 1.0f, 1.0f, kWhite);
          s.g.Draw24(v, Topology::TriangleList, view);
          s.Sprites(f);
          const std::vector<uint8_t> frame = Graphics_ReadRGBA8(s.surface.tex);
          shown[records].insert(shown[records].end(), frame.begin(), frame.end());
        }
      }
      Raster_SetRectangles(true);
      EXPECT_TRUE(shown[1] == shown[0]) << "odd texel at " << odd.x << ", " << odd.y << (odd.seeThrough ? " see-through" : " coloured")
                                        << (mirrored ? ", mirrored" : "");
    }
  }
}
