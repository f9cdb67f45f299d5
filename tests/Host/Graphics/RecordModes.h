// The ways a list of sprites can be drawn, for tests that ask every way for the same bytes:
// the general path, rectangle records, the triangle pairs, records four lanes wide, and records
// with the kept lists and one kept-table memo off (made afresh each draw).
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Host/Graphics/Host_GraphicsInternal.h"
#include "tests/Host/Graphics/GfxFixture.h"

namespace gfxtest {

struct RecordMode { bool fast, rectangles, wide, memos; };
inline constexpr RecordMode kRecordModes[] = {{false, false, true, true}, {true, true, true, true}, {true, false, true, true},
                                              {true, true, false, true}, {true, true, true, false}};
inline constexpr size_t kRecordModeCount = std::size(kRecordModes);

// Sets mode m on g's context; memo is the kept-table switch the test's records use.
inline void ApplyRecordMode(Gfx& g, size_t m, void (*memo)(bool)) {
  g.ctx->SetFastPathsEnabled(kRecordModes[m].fast);
  hostgfx::Raster_SetRectangles(kRecordModes[m].rectangles);
  hostgfx::Raster_SetWideVectors(kRecordModes[m].wide);
  hostgfx::Raster_SetDrawMemo(kRecordModes[m].memos);
  memo(kRecordModes[m].memos);
}

inline void RestoreRecordModes(void (*memo)(bool)) {
  hostgfx::Raster_SetRectangles(true);
  hostgfx::Raster_SetWideVectors(true);
  hostgfx::Raster_SetDrawMemo(true);
  memo(true);
}

// How a record test draws one case: on a w x h target of `target` holding `under`, blended or
// not, the scissor rectangle on or off, a point sampler with `addressU` across and `addressV`
// down the texture, the built-in stage's alpha test against one half when asked.
struct RecordCase {
  Format target;
  bool blend, alphaOne, scissorOn, alphaTest;
  hostgfx::Rect scissor;
  AddressMode addressU, addressV;
};

// Makes g that target in mode m and binds a texSize square texture of `texels` (t and srv hold it).
inline void SetUpRecordCase(Gfx& g, const RecordCase& c, uint32_t w, uint32_t h, const std::vector<uint8_t>& under, size_t m,
                            void (*memo)(bool), uint32_t texSize, const std::vector<uint8_t>& texels, Own<Texture2D>& t,
                            Own<ShaderResourceView>& srv) {
  g.Init(w, h, c.target);
  g.ctx->UpdateSubresource(g.rt, 0, nullptr, under.data(), w * 4, 0);
  ApplyRecordMode(g, m, memo);
  g.SetBlend(c.blend, Blend::SrcAlpha, Blend::InvSrcAlpha, c.alphaOne ? Blend::One : Blend::SrcAlpha, Blend::InvSrcAlpha);
  g.ctx->RSSetScissorRects(1, &c.scissor);
  g.SetRaster(CullMode::None, FillMode::Solid, c.scissorOn);
  g.MakeTexture(texSize, texSize, texels, t, srv);
  const float fogCol[3] = {0, 0, 0};
  g.SetPsConstants(0, fogCol, c.alphaTest ? 1 : 0, 0.5f);
  g.SetSamplerUV(FILTER_MIN_MAG_MIP_POINT, c.addressU, c.addressV);
}

// Every mode drew the bytes mode 0 drew; a failure names the first pixel and channel apart.
template <size_t N>
void ExpectRecordModesAgree(const std::array<std::vector<uint8_t>, N>& out, const std::string& name, uint32_t width) {
  for (size_t m = 1; m < N; ++m) {
    size_t first = out[0].size();
    for (size_t i = 0; i < out[0].size() && first == out[0].size(); ++i) {
      if (out[m][i] != out[0][i]) first = i;
    }
    EXPECT_EQ(first, out[0].size()) << name << ", mode " << m << ": first differing byte at pixel (" << (first / 4) % width << ", "
                                    << first / 4 / width << ") channel " << first % 4;
  }
}

}  // namespace gfxtest
