// Device start-up, batching into device draws, render states reaching the device, the state
// stack, clears, texture copies and mip chains.
#include <gtest/gtest.h>

#include "Files/Graphics/Graphics_DrawState.h"
#include "Host/Graphics/Host_GraphicsInternal.h"
#include "tests/Files/Graphics/GraphicsFixture.h"

using namespace gfxtest;
using hostgfx::Blend;

namespace {
class GraphicsDevice : public GraphicsTest {};

TEST_F(GraphicsDevice, HeadlessStartUpFallsBackToWarpAndDrawsIntoTheBackBuffer) {
  StartDevice(64, 32);
  EXPECT_NE(console.text.find("DirectX11: Using warp device\n"), std::string::npos) << console.text;
  EXPECT_EQ(console.text.find("hardware device"), std::string::npos);
  EXPECT_TRUE(GR_D3D_DeviceReady());
  ASSERT_NE(GR_D3D_SwapChain(), nullptr);
  EXPECT_EQ(GR_D3D_GetMaxTextureSize(), 16384);
  D3DTexture* back = GR_D3D_GetBackBufferTexture();
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->width, 64);
  EXPECT_EQ(back->height, 32);
  // The frame draws into the back buffer; the present copies it onto the swap chain's buffer.
  ASSERT_TRUE(GR_StartFrame());
  GR_D3D_Clear(0xFF336699u, 1.0f, 7);
  ASSERT_TRUE(GR_EndFrame(true));
  EXPECT_EQ(GR_D3D_SwapChain()->PresentCount(), 1u);
  hostgfx::Texture2D* buf = nullptr;
  ASSERT_EQ(GR_D3D_SwapChain()->GetBuffer(0, &buf), hostgfx::S_OK);
  const uint8_t* px = buf->Pixels(0) + (10 * 64 + 20) * 4;   // B, G, R, A
  EXPECT_EQ(px[0], 0x33);
  EXPECT_EQ(px[1], 0x66);
  EXPECT_EQ(px[2], 0x99);
  buf->Release();
}

// A headless start has nothing to show: no swap chain, and a present that copies nothing,
// while the frame still draws into the back buffer and paces by sleeping.
TEST_F(GraphicsDevice, HeadlessStartHasNoSwapChainAndItsPresentCopiesNothing) {
  windowlessSwapChain_ = false;
  StartDevice(64, 32);
  EXPECT_TRUE(GR_D3D_DeviceReady());
  EXPECT_EQ(GR_D3D_SwapChain(), nullptr);
  EXPECT_EQ(GR_D3D_SwapChainView(), nullptr);
  D3DTexture* back = GR_D3D_GetBackBufferTexture();
  ASSERT_NE(back, nullptr);
  for (int frame = 0; frame < 3; ++frame) {
    ASSERT_TRUE(GR_StartFrame());
    GR_D3D_Clear(0xFF336699u, 1.0f, 7);
    const uint64_t draws = DeviceDraws();
    ASSERT_TRUE(GR_EndFrame(true));
    EXPECT_EQ(DeviceDraws(), draws) << "a present quad was drawn with nothing to show it";
  }
  EXPECT_EQ(PixelAt(GR_D3D_GetBackBufferTexture(), 20, 10), 0xFF336699u);  // 0xAABBGGRR, as cleared
  // A device rebuilt headless stays without a swap chain.
  GR_D3D_RecreateDevice();
  EXPECT_TRUE(GR_D3D_DeviceReady());
  EXPECT_EQ(GR_D3D_SwapChain(), nullptr);
  ASSERT_TRUE(GR_StartFrame());
  ASSERT_TRUE(GR_EndFrame(true));
}

TEST_F(GraphicsDevice, QuadsOfOnePageShareOneDrawUntilAStateChanges) {
  StartDevice(64, 64);
  ASSERT_TRUE(GR_StartFrame());
  GR_D3D_Clear(0xFF000000u, 1.0f, 7);
  const int page = SolidPage(4, 4, 0xFF0000FFu);
  // The batch's array grows to what an overflowing batch needed; warm it up first.
  for (int i = 0; i < 64; ++i) GR_Texture_DrawSimple(page, 40, 40);
  VertexBuilder_Flush();
  GR_D3D_Clear(0xFF000000u, 1.0f, 7);
  uint64_t before = DeviceDraws();
  ASSERT_TRUE(GR_Texture_DrawSimple(page, 0, 0));
  ASSERT_TRUE(GR_Texture_DrawSimple(page, 8, 0));
  VertexBuilder_Flush();
  EXPECT_EQ(DeviceDraws() - before, 1u);
  D3DTexture* back = GR_D3D_GetBackBufferTexture();
  // Both quads (12 vertices) reached the target in that one draw.
  EXPECT_EQ(PixelAt(back, 1, 1), 0xFF0000FFu);
  EXPECT_EQ(PixelAt(back, 9, 1), 0xFF0000FFu);
  EXPECT_EQ(PixelAt(back, 5, 1), 0xFF000000u);

  before = DeviceDraws();
  GR_Texture_DrawSimple(page, 0, 16);
  GR_SetBlendMode(1);
  GR_Texture_DrawSimple(page, 8, 16);
  VertexBuilder_Flush();
  EXPECT_EQ(DeviceDraws() - before, 2u);
  GR_SetBlendMode(0);

  // A fan of four vertices becomes six list vertices: a tiled page is one fan per tile.
  const int white = SolidPage(4, 4, 0xFFFFFFFFu);
  before = DeviceDraws();
  GR_Texture_DrawTiled(white, 0, 0, 32, 32, 1, 1, true, false, 0, 0, 64, 64, 0x00FF00, 1.0f);
  VertexBuilder_Flush();
  EXPECT_EQ(DeviceDraws() - before, 16u);   // columns at 0, 4, ..., 60
  EXPECT_EQ(PixelAt(back, 2, 33), 0xFF00FF00u);
  EXPECT_EQ(PixelAt(back, 62, 33), 0xFF00FF00u);
  EXPECT_EQ(PixelAt(back, 2, 37), 0xFF000000u);
}

TEST_F(GraphicsDevice, StatesReachTheDeviceOnlyWhenChangedAndTranslateUnknownFactorsToZero) {
  StartDevice(16, 16);
  GR_StartFrame();
  const int page = SolidPage(2, 2, 0xFFFFFFFFu);
  GR_Texture_DrawSimple(page, 0, 0);
  VertexBuilder_Flush();
  hostgfx::BlendState* built = GR_D3D_CurrentBlendState();
  ASSERT_NE(built, nullptr);
  // Off and on again before a draw: nothing pending, the blend object is not rebuilt.
  RenderStateManager::SetRenderState(RS_BlendEnable, 0);
  EXPECT_TRUE(RenderStateManager::AnyDirty());
  RenderStateManager::SetRenderState(RS_BlendEnable, 1);
  EXPECT_FALSE(RenderStateManager::AnyDirty());
  GR_Texture_DrawSimple(page, 4, 0);
  VertexBuilder_Flush();
  EXPECT_EQ(GR_D3D_CurrentBlendState(), built);

  struct Case { int state; int32_t value; Blend colour; Blend alpha; };
  const Case cases[] = {
      {RS_SrcBlend, 12, Blend::Zero, Blend::Zero}, {RS_SrcBlend, 13, Blend::Zero, Blend::Zero},
      {RS_SrcBlend, 0, Blend::Zero, Blend::Zero},  {RS_SrcBlend, 9, Blend::DestColor, Blend::DestAlpha},
      {RS_SrcBlend, 3, Blend::SrcColor, Blend::SrcAlpha}, {RS_SrcBlend, 15, Blend::InvBlendFactor, Blend::InvBlendFactor},
  };
  for (const Case& c : cases) {
    RenderStateManager::SetRenderState(c.state, c.value);
    RenderStateManager::SetRenderState(RS_SrcBlendAlpha, c.value);
    GR_Texture_DrawSimple(page, 0, 4);
    VertexBuilder_Flush();
    hostgfx::BlendState* b = GR_D3D_CurrentBlendState();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->desc.RenderTarget[0].SrcBlend, c.colour) << "value " << c.value;
    EXPECT_EQ(b->desc.RenderTarget[0].SrcBlendAlpha, c.alpha) << "value " << c.value;
  }
}

// Blending turned off and on again between draws binds the object built for it before, and
// every draw still blends as its own states say; changed states get objects of their own, and
// so do sampler settings changed and changed back.
TEST_F(GraphicsDevice, StateObjectsOfStatesSeenBeforeAreBoundAgainAndTakeEffect) {
  StartDevice(16, 16);
  GR_StartFrame();
  GR_D3D_Clear(0xFF000000u, 1.0f, 7);
  const int page = SolidPage(2, 2, 0x80FFFFFFu);   // white at half alpha
  hostgfx::DeviceContext* ctx = GR_D3D_Context();
  struct Step {
    int blend, src;   // RS_BlendEnable, RS_SrcBlend
    int addressU;     // SS_AddressU of stage 0
    const char* name;
  };
  const Step steps[] = {
      {1, 5, 0, "blended"},          {0, 5, 0, "unblended"},        {1, 5, 0, "blended again"},
      {1, 2, 0, "source factor one"}, {1, 5, 1, "clamped"},          {1, 5, 0, "wrapped again"},
  };
  hostgfx::BlendState* blendOf[std::size(steps)] = {};
  for (size_t i = 0; i < std::size(steps); ++i) {
    const Step& st = steps[i];
    RenderStateManager::SetRenderState(RS_BlendEnable, st.blend);
    RenderStateManager::SetRenderState(RS_SrcBlend, st.src);
    RenderStateManager::SetSamplerState(0, SS_AddressU, st.addressU);
    GR_Texture_DrawSimple(page, static_cast<float>(4 * (i % 4)), static_cast<float>(4 * (i / 4)));
    VertexBuilder_Flush();
    blendOf[i] = GR_D3D_CurrentBlendState();
    ASSERT_NE(blendOf[i], nullptr) << st.name;
    EXPECT_EQ(ctx->State().blend.get(), blendOf[i]) << st.name;
    EXPECT_EQ(blendOf[i]->desc.RenderTarget[0].BlendEnable, st.blend != 0) << st.name;
    EXPECT_EQ(blendOf[i]->desc.RenderTarget[0].SrcBlend, st.src == 2 ? Blend::One : Blend::SrcAlpha) << st.name;
    hostgfx::SamplerState* sampler = GR_D3D_CurrentSampler(0);
    ASSERT_NE(sampler, nullptr) << st.name;
    EXPECT_EQ(ctx->State().sampler[0].get(), sampler) << st.name;
    EXPECT_EQ(sampler->desc.AddressU, st.addressU == 0 ? hostgfx::AddressMode::Wrap : hostgfx::AddressMode::Clamp) << st.name;
  }
  EXPECT_EQ(blendOf[2], blendOf[0]) << "blending on again made a new object";
  EXPECT_NE(blendOf[1], blendOf[0]);
  EXPECT_NE(blendOf[3], blendOf[0]);
  D3DTexture* back = GR_D3D_GetBackBufferTexture();
  const uint32_t blended = PixelAt(back, 1, 1);
  EXPECT_NE(blended, PixelAt(back, 5, 1)) << "blended and unblended draws wrote the same";
  EXPECT_EQ(PixelAt(back, 9, 1), blended);
  EXPECT_NE(PixelAt(back, 13, 1), blended) << "a source factor of one blended as source alpha";
  RenderStateManager::SetRenderState(RS_SrcBlend, 5);
  RenderStateManager::SetSamplerState(0, SS_AddressU, 0);
}

TEST_F(GraphicsDevice, StateStackHoldsThirtyOneLevelsAndAnEmptyPopOnlyReports) {
  StartDevice(8, 8);
  for (int i = 0; i < 31; ++i) {
    RenderStateManager::SetRenderState(RS_AlphaRef, i);
    RenderStateManager::PushStates();
  }
  EXPECT_EQ(RenderStateManager::Depth(), 31);
  EXPECT_EQ(console.text.find("GPU state stack has run out of space"), std::string::npos);
  RenderStateManager::SetRenderState(RS_AlphaRef, 99);
  RenderStateManager::PushStates();
  EXPECT_NE(console.text.find("GPU state stack has run out of space\n"), std::string::npos);
  EXPECT_EQ(RenderStateManager::Depth(), 31);
  for (int i = 30; i >= 0; --i) {
    RenderStateManager::PopStates(false);
    EXPECT_EQ(RenderStateManager::GetRenderState(RS_AlphaRef), i);
  }
  // An unbalanced pop prints and changes nothing (block 0 is not restored again).
  RenderStateManager::SetRenderState(RS_AlphaRef, 77);
  RenderStateManager::SetRenderState(RS_ColourWrite, 15);
  RenderStateManager::PopStates(false);
  EXPECT_NE(console.text.find("Attempting to drop below bottom of GPU state stack\n"), std::string::npos);
  EXPECT_EQ(RenderStateManager::GetRenderState(RS_AlphaRef), 77);
  EXPECT_EQ(RenderStateManager::GetRenderState(RS_ColourWrite), 15);
  EXPECT_EQ(RenderStateManager::Depth(), 0);
  // Out-of-range sampler states change nothing.
  RenderStateManager::SetSamplerState(0, 0, 1);
  RenderStateManager::SetSamplerState(8, 0, 0);
  RenderStateManager::SetSamplerState(0, 10, 0);
  EXPECT_EQ(RenderStateManager::GetSamplerState(0, 0), 1);
  EXPECT_EQ(RenderStateManager::GetSamplerState(0, 9), 2);
}

TEST_F(GraphicsDevice, ClearInsideASmallViewportTouchesOnlyThatSquare) {
  StartDevice(64, 64);
  GR_StartFrame();
  const int id = GR_Surface_Create(64, 64, -1, 6);
  ASSERT_TRUE(GR_Surface_SetTarget(0, id));
  GR_D3D_Clear(0xFF000000u, 1.0f, 7);
  GR_SetViewport(10, 10, 20, 20);
  GR_D3D_Clear(0xFF2040E0u, 1.0f, 7);
  GR_SetViewport(0, 0, 64, 64);
  ASSERT_TRUE(GR_Surface_ResetTarget());
  D3DTexture* t = GR_Texture_GetD3DTexture(GR_Surface_GetTexture(id));
  std::vector<uint8_t> px = ReadAll(t);
  int inside = 0, wrong = 0;
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      const uint8_t* p = &px[(y * 64 + x) * 4];
      bool in = x >= 10 && x < 30 && y >= 10 && y < 30;
      uint32_t v = p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
      if (in) inside += v == 0xFF2040E0u;
      else wrong += v != 0xFF000000u;
    }
  EXPECT_EQ(inside, 400);
  EXPECT_EQ(wrong, 0);
}

TEST_F(GraphicsDevice, NarrowerSourcesRepeatTheirLastColumnAndRowOnce) {
  StartDevice(8, 8);
  D3DTexture* t = GR_D3D_CreateTexture(32, 32, 0, 0, 6);
  std::vector<uint32_t> src(30 * 30);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 30; ++x) src[y * 30 + x] = 0xFF000000u | (y << 8) | x;
  ASSERT_TRUE(Graphics::CopySurface(t, 30, 30, src.data(), 30 * 30 * 4, 6));
  auto at = [&](int x, int y) { uint32_t v; std::memcpy(&v, t->cpuCopy + (y * 32 + x) * 4, 4); return v; };
  EXPECT_EQ(at(30, 5), at(29, 5));
  EXPECT_EQ(at(5, 30), at(5, 29));
  EXPECT_EQ(at(30, 30), at(29, 29));
  EXPECT_EQ(at(31, 5), 0u);
  EXPECT_EQ(at(5, 31), 0u);
  EXPECT_EQ(at(31, 31), 0u);
  // A source of the wrong format or too short is refused and leaves the texture alone.
  EXPECT_FALSE(Graphics::CopySurface(t, 30, 30, src.data(), 30 * 30 * 4, 10));
  EXPECT_FALSE(Graphics::CopySurface(t, 30, 30, src.data(), 100, 6));
  EXPECT_NE(console.text.find("does not match format"), std::string::npos);
  EXPECT_NE(console.text.find("does not have enough data"), std::string::npos);
  EXPECT_EQ(at(29, 29), src[29 * 30 + 29]);
  GR_D3D_FreeTexture(t);
}

// A fill is written to the CPU copy a band of rows at a time as rows are first used, yet every
// way of reading the texture sees it: the copy itself, the device image made from it, one made
// before the fill, a copy that overwrote part of it, and texels written into one band (before
// or after the device image was made).
TEST_F(GraphicsDevice, AFillReadsBackEverywhereItWasNotOverwritten) {
  StartDevice(8, 8);
  constexpr uint32_t kFill = 0x00FFFFFFu, kInk = 0xFF2040E0u;
  constexpr int kW = 16, kH = 2 * kTextureFillBandRows + 16;   // three bands, the last short
  enum class Step { None, ReadCopy, UploadBeforeFill, CopyPart, WriteRow, WriteRowAfterUpload };
  // square: the corner the copy wrote (its last row and column repeat once); (x, y): one texel
  // written; unwritten: bands of the copy still unwritten after the device image was read.
  struct Case { Step step; int square, x, y, unwritten; };
  const Case cases[] = {
      {Step::None, 0, -1, -1, 3},          {Step::ReadCopy, 0, -1, -1, 0},
      {Step::UploadBeforeFill, 0, -1, -1, 0}, {Step::CopyPart, 4, -1, -1, 0},
      {Step::WriteRow, 0, 3, kTextureFillBandRows + 8, 2},
      {Step::WriteRowAfterUpload, 0, 5, kH - 1, 2},
  };
  for (const Case& c : cases) {
    const int label = static_cast<int>(c.step);
    D3DTexture* t = GR_D3D_CreateTexture(kW, kH, 0, 0, 6);
    if (c.step == Step::UploadBeforeFill) ReadAll(t);
    GR_D3D_FillTexture(t, kFill);
    if (c.step == Step::ReadCopy) {
      uint32_t v;
      std::memcpy(&v, GR_D3D_TexturePixels(t) + (static_cast<size_t>(kH - 1) * kW + kW - 1) * 4, 4);
      EXPECT_EQ(v, kFill) << label;
    }
    if (c.step == Step::CopyPart) {
      const std::vector<uint32_t> ink(16, kInk);
      ASSERT_TRUE(Graphics::CopySurface(t, 4, 4, ink.data(), 16 * 4, 6)) << label;
    }
    if (c.step == Step::WriteRowAfterUpload) ReadAll(t);
    if (c.x >= 0) {
      uint8_t* px = GR_D3D_TextureRows(t, c.y, c.y + 1);
      std::memcpy(px + (static_cast<size_t>(c.y) * kW + c.x) * 4, &kInk, 4);
      GR_D3D_UpdateTextureRect(t, c.x, c.y, 1, 1);
    }
    const std::vector<uint8_t> px = ReadAll(t);
    EXPECT_EQ(t->unfilledCount, c.unwritten) << label;
    int wrong = 0;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const uint8_t* p = &px[(y * kW + x) * 4];
        const uint32_t v = p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
        const bool ink = (x <= c.square && y <= c.square && c.square > 0) || (x == c.x && y == c.y);
        wrong += v != (ink ? kInk : kFill);
      }
    EXPECT_EQ(wrong, 0) << label;
    GR_D3D_FreeTexture(t);
  }
  // Only four-byte texels are filled.
  D3DTexture* narrow = GR_D3D_CreateTexture(4, 4, 0, 0, 12);
  GR_D3D_FillTexture(narrow, kFill);
  EXPECT_EQ(narrow->unfilledCount, 0);
  EXPECT_EQ(GR_D3D_TexturePixels(narrow)[0], 0);
  GR_D3D_FreeTexture(narrow);
}

TEST_F(GraphicsDevice, MipChainsFollowTheModeAndTheLimit) {
  StartDevice(8, 8);
  struct Case { int w, h; uint32_t limit; int mode; uint32_t levels; };
  const Case cases[] = {{256, 64, 0, 1, 9}, {256, 64, 3, 1, 4}, {256, 64, 0, 0, 1}, {1, 8, 0, 1, 4}};
  for (const Case& c : cases) {
    D3DTexture* t = GR_D3D_CreateTexture(c.w, c.h, c.limit, 0, 6);
    std::vector<uint32_t> px(static_cast<size_t>(c.w) * c.h);
    for (size_t i = 0; i < px.size(); ++i) px[i] = (i % 2) ? 0xFF0000FFu : 0xFF000000u;
    Graphics::CopySurface(t, c.w, c.h, px.data(), static_cast<uint32_t>(px.size() * 4), 6);
    GR_D3D_EnsureTexture(t, true, c.mode);
    ASSERT_NE(t->objects, nullptr);
    EXPECT_EQ(t->objects->desc.MipLevels, c.levels) << c.w << "x" << c.h << " limit " << c.limit;
    if (c.w == 1) {
      // A strip halves along its length: each pixel the mean of two neighbours (255 and 0).
      const uint8_t* l1 = t->objects->texture->Pixels(1);
      EXPECT_EQ(l1[0], 127);
      EXPECT_EQ(t->objects->texture->MipHeight(1), 4u);
    }
    // Changing the mode to none rebuilds without mip maps.
    GR_D3D_EnsureTexture(t, true, 0);
    EXPECT_EQ(t->objects->desc.MipLevels, 1u);
    GR_D3D_FreeTexture(t);
  }
}

// A surface drawn last frame is still the state record's texture when it becomes the target
// again; a state block pushed and popped there (a background colour fill does this) must not
// bind it back. Binding the target on purpose is still refused.
TEST_F(GraphicsDevice, TargetSetLetsGoOfItsTextureInTheStateRecordSoAPopDoesNotBindItBack) {
  StartDevice(16, 16);
  GR_StartFrame();
  const int id = GR_Surface_Create(16, 16, -1, 6);
  const int page = GR_Surface_GetTexture(id);
  D3DTexture* t = GR_Texture_GetD3DTexture(page);
  ASSERT_NE(t, nullptr);
  GR_Texture_DrawSimple(page, 0, 0);
  VertexBuilder_Flush();
  ASSERT_EQ(RenderStateManager::GetTexture(0), t);
  for (int frame = 0; frame < 2; ++frame) {
    ASSERT_TRUE(GR_Surface_SetTarget(0, id));
    EXPECT_EQ(RenderStateManager::GetTexture(0), nullptr) << frame;
    RenderStateManager::PushStates();
    RenderStateManager::PopStates(true);
    GR_D3D_Clear(0xFF102030u, 1.0f, 7);
    ASSERT_TRUE(GR_Surface_ResetTarget());
    GR_Texture_DrawSimple(page, 0, 0);
    VertexBuilder_Flush();
    EXPECT_EQ(RenderStateManager::GetTexture(0), t) << frame;
  }
  EXPECT_EQ(console.text.find("bailing"), std::string::npos) << console.text;
  EXPECT_EQ(ReadAll(t)[0], 0x30);
  ASSERT_TRUE(GR_Surface_SetTarget(0, id));
  GR_SetTexture(0, t);
  EXPECT_NE(console.text.find("Trying to set texture that is also bound as depth buffer - bailing...\n"),
            std::string::npos);
  ASSERT_TRUE(GR_Surface_ResetTarget());
}

// A frame starts with no texture on any of the eight stages: each holds the default
// texture's one view, whatever the last frame bound there.
TEST_F(GraphicsDevice, FrameStartBindsTheDefaultViewToEveryStage) {
  StartDevice(16, 16);
  const int id = GR_Surface_Create(8, 8, -1, 6);
  D3DTexture* t = GR_Texture_GetD3DTexture(GR_Surface_GetTexture(id));
  ASSERT_NE(t, nullptr);
  for (int frame = 0; frame < 2; ++frame) {
    for (int stage = 0; stage < 8; ++stage) GR_D3D_BindTexture(stage, t, false);
    ASSERT_TRUE(t->objects && t->objects->srv);
    const hostgfx::ShaderResourceView* bound = t->objects->srv.get();
    ASSERT_EQ(GR_D3D_Context()->State().srv[7].get(), bound);
    ASSERT_TRUE(GR_StartFrame());
    const hostgfx::ShaderResourceView* first = GR_D3D_Context()->State().srv[0].get();
    EXPECT_NE(first, nullptr) << frame;
    EXPECT_NE(first, bound) << frame;
    for (int stage = 0; stage < 8; ++stage) {
      EXPECT_EQ(GR_D3D_Context()->State().srv[stage].get(), first) << frame << " stage " << stage;
      EXPECT_FALSE(GR_D3D_StageHasTexture(stage)) << frame << " stage " << stage;
    }
    ASSERT_TRUE(GR_EndFrame(true));
  }
}

TEST_F(GraphicsDevice, EightTargetPushesAndMoreSucceedUpToTheSurfaceNesting) {
  StartDevice(8, 8);
  int pushed = 0;
  while (GR_D3D_PushTargets()) ++pushed;
  // 17 nested surface targets plus the engine's own pushes fit.
  EXPECT_GE(pushed, 17 + 2);
  for (int i = 0; i < pushed; ++i) GR_D3D_PopTargets();
  EXPECT_EQ(GR_D3D_TargetLevel(), 0);
}
}  // namespace

namespace {
// Depth of pixel (x, y) of the back buffer's depth buffer, 24 bits.
uint32_t DepthAt(int x, int y) {
  D3DTexture* b = GR_D3D_GetBackBufferTexture();
  const uint8_t* p = b->objects->depth->Pixels(0) + (static_cast<size_t>(y) * b->width + x) * 4;
  return (p[0] | (p[1] << 8) | (p[2] << 16));
}

TEST_F(GraphicsDevice, ClearsRestoreDepthAfterEveryDrawThatWroteIt) {
  StartDevice(32, 32);
  GR_StartFrame();
  GR_D3D_Clear(0xFF000000u, 1.0f, 7);
  EXPECT_EQ(DepthAt(5, 5), 0xFFFFFFu);
  const int page = SolidPage(4, 4, 0xFFFFFFFFu);
  struct Case { int test, write; bool written; };
  for (Case c : {Case{1, 1, true}, Case{0, 1, false}, Case{1, 0, false}}) {
    RenderStateManager::SetRenderState(RS_ZTestEnable, c.test);
    RenderStateManager::SetRenderState(RS_ZWriteEnable, c.write);
    RenderStateManager::SetRenderState(RS_ZFunc, 8);
    GR_CurrentDepth = 0.25f;
    GR_Texture_DrawSimple(page, 4, 4);
    VertexBuilder_Flush();
    GR_CurrentDepth = 0;
    EXPECT_EQ(DepthAt(5, 5) != 0xFFFFFFu, c.written) << "test " << c.test << " write " << c.write;
    GR_D3D_Clear(0xFF000000u, 1.0f, 7);
    EXPECT_EQ(DepthAt(5, 5), 0xFFFFFFu) << "test " << c.test << " write " << c.write;
  }
  // A rebuilt back buffer starts unknown and is cleared again.
  GR_D3D_RecreateBackBufferTexture();
  GR_D3D_SetTarget(0, GR_D3D_GetBackBufferTexture());
  GR_D3D_Clear(0xFF000000u, 1.0f, 7);
  EXPECT_EQ(DepthAt(5, 5), 0xFFFFFFu);
}
}  // namespace
