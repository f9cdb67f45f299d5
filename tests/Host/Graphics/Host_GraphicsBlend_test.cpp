// The span loop blends white sprites in integers; its bytes must equal the float rule of the
// general path (blend in float, write back round(f x 255)) for every source, destination and
// alpha byte. Checked exhaustively, first on the scalar rule, then through the device.
#include "Host/Graphics/Host_GraphicsInternal.h"
#include "tests/Host/Graphics/GfxFixture.h"

using namespace gfxtest;

namespace {

// The general path's arithmetic for source-over of one R8G8B8A8 pixel: decode, the factors
// SrcAlpha / InvSrcAlpha (alpha factor SrcAlpha or One), sum, encode.
void FloatRule(const uint8_t s[4], const uint8_t d[4], bool alphaOne, uint8_t out[4]) {
  float src[4], dst[4], o[4];
  DecodeTexel(Format::R8G8B8A8_UNORM, s, src);
  DecodeTexel(Format::R8G8B8A8_UNORM, d, dst);
  for (int ch = 0; ch < 4; ++ch) {
    src[ch] = src[ch] * 1.0f;   // the pixel stage's texel x white
    src[ch] = src[ch] > 0.0f ? (src[ch] < 1.0f ? src[ch] : 1.0f) : 0.0f;
  }
  for (int ch = 0; ch < 4; ++ch) {
    float sf = (ch == 3 && alphaOne) ? 1.0f : src[3];
    float df = 1.0f - src[3];
    float ts = src[ch] * sf;
    float td = dst[ch] * df;
    o[ch] = ts + td;
  }
  EncodeTexel(Format::R8G8B8A8_UNORM, o, out);
}

}  // namespace

TEST(HostGraphicsBlend, IntegerRuleEqualsFloatRuleForEveryByte) {
  // The rounding division the vector code uses, over every sum it can meet.
  for (uint32_t n = 0; n <= 255u * 255u; ++n) {
    ASSERT_EQ(((n + 128) * 257) >> 16, (2 * n + 255) / 510) << n;
  }
  // Three colour channels per pixel, so every (s, d, a) is covered by a third of the calls;
  // the alpha channel covers (a, d) for both alpha factors.
  uint64_t mismatches = 0;
  for (uint32_t a = 0; a < 256; ++a) {
    for (uint32_t d = 0; d < 256; ++d) {
      const uint8_t dp[4] = {static_cast<uint8_t>(d), static_cast<uint8_t>(d), static_cast<uint8_t>(d), static_cast<uint8_t>(d)};
      for (uint32_t s = 0; s < 256; s += 3) {
        const uint8_t sp[4] = {static_cast<uint8_t>(s), static_cast<uint8_t>(std::min(s + 1, 255u)),
                               static_cast<uint8_t>(std::min(s + 2, 255u)), static_cast<uint8_t>(a)};
        uint8_t f[4];
        FloatRule(sp, dp, s == 0, f);
        for (int ch = 0; ch < 3; ++ch) {
          if (f[ch] != Raster_BlendUnorm8(sp[ch], d, a) && ++mismatches < 5)
            ADD_FAILURE() << "s " << int(sp[ch]) << " d " << d << " a " << a << ": float " << int(f[ch]) << " integer "
                          << int(Raster_BlendUnorm8(sp[ch], d, a));
        }
        uint32_t alphaSource = s == 0 ? 255 : a;   // factor One is s = 255
        if (f[3] != Raster_BlendUnorm8(alphaSource, d, a) && ++mismatches < 5)
          ADD_FAILURE() << "alpha " << a << " d " << d << (s == 0 ? " (factor One)" : " (factor SrcAlpha)");
      }
    }
  }
  EXPECT_EQ(mismatches, 0u);
}

// Every (s, d, a) through the device: a 256x256 texture whose colour bytes run through every
// value along a row and whose alpha is the row, drawn one to one over destinations whose
// colour channel c is its source plus k + 86 c, so k = 0..85 meets every difference. The span
// loop (eight- and four-wide) must give the integer rule; the float span loop and the general
// path, run on a systematic subset including the extreme bytes, must give the same bytes.
TEST(HostGraphicsBlend, SpanLoopBlendsEveryByteTripleLikeTheFloatRule) {
  std::vector<uint8_t> tex(256 * 256 * 4);
  for (uint32_t y = 0; y < 256; ++y)
    for (uint32_t x = 0; x < 256; ++x) {
      uint8_t* p = &tex[(y * 256 + x) * 4];
      p[0] = static_cast<uint8_t>(x);
      p[1] = static_cast<uint8_t>(255 - x);
      p[2] = static_cast<uint8_t>(x * 37);
      p[3] = static_cast<uint8_t>(y);
    }
  struct Mode {
    bool fast, wide, integer, alphaOne;
    int step;   // destinations: every step-th k, plus the first and last
  };
  const Mode modes[] = {{true, true, true, false, 1}, {true, false, true, true, 1}, {true, true, true, true, 5},
                        {true, true, false, false, 17}, {false, true, true, false, 42}, {false, true, true, true, 85}};
#if defined(__SANITIZE_THREAD__)
  const int sweepStride = 7;   // the thread checker build is about threads: a systematic part of the sweep
#else
  const int sweepStride = 1;
#endif
  for (const Mode& m : modes) {
    // The sprite sits three columns in, so rows start and end inside groups of pixels.
    constexpr uint32_t kW = 264, kLeft = 3;
    Gfx g;
    g.Init(kW, 256);
    g.ctx->SetFastPathsEnabled(m.fast);
    Raster_SetWideVectors(m.wide);
    Raster_SetIntegerBlend(m.integer);
    g.SetBlend(true, Blend::SrcAlpha, Blend::InvSrcAlpha, m.alphaOne ? Blend::One : Blend::SrcAlpha, Blend::InvSrcAlpha);
    Own<Texture2D> t;
    Own<ShaderResourceView> srv;
    g.MakeTexture(256, 256, tex, t, srv);
    g.SetSampler(FILTER_MIN_MAG_MIP_POINT);
    std::vector<V24> v;
    Gfx::Quad24(v, kLeft, 0, kLeft + 256, 256, 0, 0, 1, 1, RGBA(255, 255, 255, 255));
    std::vector<uint8_t> dst(kW * 256 * 4);
    uint64_t mismatches = 0;
    for (uint32_t k = 0; k < 86; ++k) {
      if (k % (m.step * sweepStride) != 0 && k != 85) continue;
      for (uint32_t y = 0; y < 256; ++y)
        for (uint32_t x = 0; x < kW; ++x) {
          uint8_t* p = &dst[(y * kW + x) * 4];
          const uint8_t* t = &tex[(y * 256 + (x - kLeft) % 256) * 4];
          for (uint32_t c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>(t[c] + k + 86 * c);
          p[3] = static_cast<uint8_t>(x ^ (y * 3 + k));
        }
      g.ctx->UpdateSubresource(g.rt, 0, nullptr, dst.data(), kW * 4, 0);
      g.Draw24(v, Topology::TriangleList, srv);
      auto px = g.Pixels();
      for (size_t i = 0; i < px.size(); ++i) {
        uint32_t x = static_cast<uint32_t>(i / 4) % kW, y = static_cast<uint32_t>(i / 4) / kW;
        uint8_t want = dst[i];   // outside the sprite: untouched
        if (x >= kLeft && x < kLeft + 256) {
          size_t ti = (static_cast<size_t>(y) * 256 + (x - kLeft)) * 4 + i % 4;
          uint32_t a = tex[ti | 3], s = (i & 3) == 3 && m.alphaOne ? 255 : tex[ti];
          want = Raster_BlendUnorm8(s, dst[i], a);
        }
        if (px[i] != want && ++mismatches < 5)
          ADD_FAILURE() << "mode fast " << m.fast << " wide " << m.wide << " integer " << m.integer << " alphaOne "
                        << m.alphaOne << ": pixel " << x << "," << y << " channel " << i % 4 << " k " << k << " got "
                        << int(px[i]) << " want " << int(want);
      }
    }
    EXPECT_EQ(mismatches, 0u);
    if (m.fast) {
      EXPECT_GT(g.ctx->FastPathTriangles(), 0u) << "the span loop was not used";
    }
    Raster_SetWideVectors(true);
    Raster_SetIntegerBlend(true);
  }
}

// Text and sprites tinted with whole channels (black, aqua, yellow, magenta: each colour channel
// 0 or 1, alpha 1) take the integer blend of texels with their 0 channels cleared; the bytes
// must be the float rule's, which the float loop gives with the integer blend switched off.
// Glyph-narrow and wide rectangles, both byte orders and both alpha factors.
TEST(HostGraphicsBlend, WholeChannelTintsBlendLikeTheFloatRule) {
  std::vector<uint8_t> tex(256 * 256 * 4);
  for (uint32_t y = 0; y < 256; ++y)
    for (uint32_t x = 0; x < 256; ++x) {
      uint8_t* p = &tex[(y * 256 + x) * 4];
      p[0] = static_cast<uint8_t>(x * 7 + y);
      p[1] = static_cast<uint8_t>(255 - x);
      p[2] = static_cast<uint8_t>(x * 37 + y * 3);
      p[3] = static_cast<uint8_t>(y + x * 11);
    }
  const uint8_t colours[][3] = {{0, 0, 0}, {0, 255, 255}, {255, 255, 0}, {255, 0, 255}};
  const uint32_t widths[] = {6, 13, 256};
  constexpr uint32_t kW = 272, kLeft = 3;
  uint64_t mismatches = 0;
  for (const Format target : {Format::R8G8B8A8_UNORM, Format::B8G8R8A8_UNORM})
    for (const bool alphaOne : {false, true})
      for (const bool integer : {true, false})
        for (const auto& c : colours)
          for (const uint32_t w : widths) {
            Gfx g;
            g.Init(kW, 256, target);
            Raster_SetIntegerBlend(integer);
            g.SetBlend(true, Blend::SrcAlpha, Blend::InvSrcAlpha, alphaOne ? Blend::One : Blend::SrcAlpha, Blend::InvSrcAlpha);
            Own<Texture2D> t;
            Own<ShaderResourceView> srv;
            g.MakeTexture(256, 256, tex, t, srv);
            g.SetSampler(FILTER_MIN_MAG_MIP_POINT);
            std::vector<V24> v;
            Gfx::Quad24(v, kLeft, 0, kLeft + w, 256, 0, 0, w / 256.0f, 1, RGBA(c[0], c[1], c[2], 255));
            std::vector<uint8_t> dst(kW * 256 * 4);
            for (size_t i = 0; i < dst.size(); ++i) dst[i] = static_cast<uint8_t>(i * 13 + i / 1088);
            g.ctx->UpdateSubresource(g.rt, 0, nullptr, dst.data(), kW * 4, 0);
            g.Draw24(v, Topology::TriangleList, srv);
            auto px = g.Pixels();   // read back as RGBA whatever the target's byte order
            const bool swap = target == Format::B8G8R8A8_UNORM;
            for (size_t i = 0; i < px.size(); ++i) {
              const uint32_t x = static_cast<uint32_t>(i / 4) % kW, y = static_cast<uint32_t>(i / 4) / kW;
              const uint32_t channel = i % 4, byte = swap && channel != 1 && channel != 3 ? 2 - channel : channel;
              const uint8_t d = dst[i - channel + byte];
              uint8_t want = d;
              if (x >= kLeft && x < kLeft + w) {
                const size_t ti = (static_cast<size_t>(y) * 256 + (x - kLeft)) * 4;
                const uint32_t a = tex[ti + 3];
                uint32_t s = channel == 3 ? (alphaOne ? 255 : a) : (c[channel] ? tex[ti + channel] : 0);
                want = Raster_BlendUnorm8(s, d, a);
              }
              if (px[i] != want && ++mismatches < 5)
                ADD_FAILURE() << "colour " << int(c[0]) << "," << int(c[1]) << "," << int(c[2]) << " width " << w
                              << " swap " << swap << " alphaOne " << alphaOne << " integer " << integer << ": pixel " << x
                              << "," << y << " channel " << channel << " got " << int(px[i]) << " want " << int(want);
            }
          }
  Raster_SetIntegerBlend(true);
  EXPECT_EQ(mismatches, 0u);
}
