// Surfaces: ids, the target stack and its limits, clipped reads and writes, and surfaces
// after a lost device.
#include <gtest/gtest.h>

#include "Files/Buffer/IBuffer.h"
#include "tests/Files/Graphics/GraphicsFixture.h"

using namespace gfxtest;

namespace {
// Follows surfaces through creation, use as nested targets, pixel transfer and device loss, and
// judges them by their pixels and by the ids and errors the calls give back. Tex leads from a
// surface id through its texture entry to the device texture that the pixel calls take. Tests that
// draw start a frame first; those that only move pixels do not. Targets are pushed and popped as a
// stack, so a test that sets one also resets it before it reads the result.
class GraphicsSurface : public GraphicsTest {
 protected:
  void SetUp() override { StartDevice(64, 64); }
  static D3DTexture* Tex(int id) { return GR_Texture_GetD3DTexture(GR_Surface_GetTexture(id)); }
};

TEST_F(GraphicsSurface, IdsCountUpAndFreedIdsAreNotReusedAtOnce) {
  EXPECT_EQ(GR_Surface_Create(8, 8, -1, 6), 0);
  EXPECT_EQ(GR_Surface_Create(8, 8, -1, 6), 1);
  GR_Surface_Free(0, false);
  EXPECT_FALSE(GR_Surface_Exists(0));
  // Id 0 is free by now, but the next id is still 2, so a stale id 0 held elsewhere does not
  // suddenly name a new surface.
  EXPECT_EQ(GR_Surface_Create(8, 8, -1, 6), 2);
  // The third argument is -1 to ask for a new id; any other value must name an existing surface.
  // The refused call leaves the count at 2, for ids 1 and 2.
  EXPECT_EQ(GR_Surface_Create(8, 8, 7, 6), -1);   // an id that names nothing
  EXPECT_EQ(GR_Surface_Count(), 2);
  // Resizing gives an rgba8 surface of the new size under the same id.
  const int f = GR_Surface_Create(8, 8, -1, 10);
  ASSERT_GE(f, 0);
  EXPECT_EQ(GR_Surface_GetFormat(f), 10u);
  ASSERT_TRUE(GR_Surface_Resize(f, 12, 6));
  EXPECT_EQ(GR_Surface_GetFormat(f), 6u);
  EXPECT_EQ(GR_Surface_GetWidth(f), 12);
  EXPECT_EQ(GR_Surface_GetHeight(f), 6);
  EXPECT_STREQ(GR_Surface_FormatName(7), "surface_unknown");
}

TEST_F(GraphicsSurface, SeventeenNestedTargetsDrawIntoTheInnermostAndTheEighteenthChangesNothing) {
  GR_StartFrame();
  int ids[18];
  for (int& id : ids) {
    id = GR_Surface_Create(16, 16, -1, 6);
    ASSERT_GE(id, 0);
  }
  for (int i = 0; i < 17; ++i) {
    ASSERT_TRUE(GR_Surface_SetTarget(0, ids[i])) << "level " << i;
    // Each surface is made opaque black while it is bound, so a draw that lands in the wrong one
    // shows up later.
    GR_D3D_Clear(0xFF000000u, 1.0f, 7);
  }
  EXPECT_EQ(GR_Surface_StackDepth(), 17);
  // Kept to prove that the refused push leaves the device's target level alone, as well as the
  // stack depth and the current target.
  const int level = GR_D3D_TargetLevel();
  EXPECT_FALSE(GR_Surface_SetTarget(0, ids[17]));
  EXPECT_NE(RaisedErrors().find("Surface stack is full - ensure surface_reset_target() is called for each "
                                "surface_set_target()."),
            std::string::npos)
      << RaisedErrors();
  EXPECT_EQ(GR_Surface_StackDepth(), 17);
  EXPECT_EQ(GR_D3D_TargetLevel(), level);
  EXPECT_EQ(GR_Surface_GetTarget(), ids[16]);
  // Drawing lands in the innermost surface only.
  const int page = SolidPage(4, 4, 0xFF00FF00u);
  // The 4 by 4 page drawn at (2, 2) covers 2 to 5 on both axes, so pixel (3, 3) lies inside it.
  GR_Texture_DrawSimple(page, 2, 2);
  // Seventeen resets undo seventeen sets. No flush is asked for here, so vertices still pending
  // must go out before the target changes, or the quad would miss the innermost surface.
  for (int i = 16; i >= 0; --i) ASSERT_TRUE(GR_Surface_ResetTarget());
  EXPECT_EQ(PixelAt(Tex(ids[16]), 3, 3), 0xFF00FF00u);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(PixelAt(Tex(ids[i]), 3, 3), 0xFF000000u) << "surface " << i;
  EXPECT_EQ(GR_D3D_TargetLevel(), 0);
  EXPECT_EQ(GR_Surface_GetTarget(), -1);
  // The back buffer is the target again, with the full viewport.
  EXPECT_EQ(GR_D3D_GetTarget(0), GR_D3D_GetBackBufferTexture());
  // The 16-wide viewport of the surfaces has to give way to the device's 64.
  EXPECT_EQ(GR_GetViewport().w, 64);

  RaisedErrors().clear();
  EXPECT_FALSE(GR_Surface_ResetTarget());
  EXPECT_NE(RaisedErrors().find("Unbalanced surface stack. you are trying to pop a surface that has not been set."),
            std::string::npos);
  // A surface in the stack cannot be resized; a missing one cannot be a target.
  ASSERT_TRUE(GR_Surface_SetTarget(0, ids[0]));
  EXPECT_FALSE(GR_Surface_Resize(ids[0], 4, 4));
  EXPECT_NE(RaisedErrors().find("Surface in use via surface_set_target()"), std::string::npos);
  EXPECT_FALSE(GR_Surface_SetTarget(0, 999));
  EXPECT_NE(RaisedErrors().find("Trying to set a surface target that does not exist."), std::string::npos);
  // One reset is enough, because the refused set of id 999 pushed nothing.
  EXPECT_TRUE(GR_Surface_ResetTarget());
}

TEST_F(GraphicsSurface, ReadsAndWritesAreClippedToTheTexture) {
  const int id = GR_Surface_Create(10, 10, -1, 6);
  D3DTexture* t = Tex(id);
  std::vector<uint32_t> fill(100);
  // The low bytes run from 1 to 100, so each pixel is unique and none can be mistaken for the zero
  // of an area outside the texture.
  for (int i = 0; i < 100; ++i) fill[i] = 0xFF000000u | static_cast<uint32_t>(i + 1);
  GR_D3D_WriteTexturePixels(fill.data(), t, 0, 0, 10, 10);

  // The result keeps the full 4 by 4 size: two rows and two columns fall outside and read as zero,
  // and entry (2, 2) holds texture pixel (0, 0).
  uint8_t* px = GR_D3D_ReadTexturePixels(t, -2, -2, 4, 4);
  ASSERT_NE(px, nullptr);
  uint32_t got[16];
  std::memcpy(got, px, 64);
  // The returned block belongs to the caller and goes back to the memory manager that supplied it.
  MemoryManager::Free(px);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      uint32_t want = (x < 2 || y < 2) ? 0u : fill[(y - 2) * 10 + (x - 2)];
      EXPECT_EQ(got[y * 4 + x], want) << x << "," << y;
    }
  // Column 10 is the first one past the width, so nothing overlaps and no block is returned.
  EXPECT_EQ(GR_D3D_ReadTexturePixels(t, 10, 0, 4, 4), nullptr);

  struct Case { int x, y; };
  // The first block fits whole, the second loses its left column, and the third keeps only its top
  // left 2 by 2. At (-1, 0), texture pixel (0, 0) receives block[1].
  for (Case c : {Case{3, 5}, Case{-1, 0}, Case{8, 8}}) {
    GR_D3D_WriteTexturePixels(fill.data(), t, 0, 0, 10, 10);
    std::vector<uint32_t> block(16);
    // The low byte 0xF0 is above the fill's highest, 100, so old and new pixels cannot be
    // confused.
    for (int i = 0; i < 16; ++i) block[i] = 0xFF0000F0u | static_cast<uint32_t>(i) << 8;
    GR_D3D_WriteTexturePixels(block.data(), t, c.x, c.y, 4, 4);
    std::vector<uint8_t> all = ReadAll(t);
    for (int y = 0; y < 10; ++y)
      for (int x = 0; x < 10; ++x) {
        uint32_t v;
        std::memcpy(&v, &all[(y * 10 + x) * 4], 4);
        const int bx = x - c.x, by = y - c.y;
        const bool in = bx >= 0 && bx < 4 && by >= 0 && by < 4;
        EXPECT_EQ(v, in ? block[by * 4 + bx] : fill[y * 10 + x]) << "write at " << c.x << "," << c.y << " pixel " << x << "," << y;
      }
  }
}

// The buffer builtins' surface reads and writes go through the services the graphics layer
// installs: rows appended at the position, and a write only from a buffer holding them all.
TEST_F(GraphicsSurface, BuffersReadAndWriteSurfacesThroughTheInstalledServices) {
  GR_Surface_InstallBufferServices();
  const int id = GR_Surface_Create(3, 2, -1, 6);
  std::vector<uint32_t> fill(6);
  for (int i = 0; i < 6; ++i) fill[i] = 0xFF000000u | static_cast<uint32_t>(0x10101 * (i + 1));
  GR_D3D_WriteTexturePixels(fill.data(), Tex(id), 0, 0, 3, 2);

  // The buffer starts with one byte and must grow to 26: two skipped bytes and 3 * 2 pixels of
  // four bytes each.
  IBuffer grow(1, BUFFER_GROW, 1);
  grow.Seek(0, 2);
  grow.GetSurface(id);
  EXPECT_EQ(grow.m_position, 2 + 24);
  EXPECT_EQ(std::memcmp(grow.m_data + 2, fill.data(), 24), 0);
  grow.GetSurface(id + 1);  // no such surface: nothing written
  EXPECT_EQ(grow.m_position, 2 + 24);

  // Written back from offset 2 after a change; one byte short of the pixels changes nothing.
  grow.m_data[2] = 0x7F;
  IBuffer shortOne(25, BUFFER_FIXED, 1);
  std::memset(shortOne.m_data, 0, 25);
  shortOne.SetSurface(id, 2);
  EXPECT_EQ(PixelAt(Tex(id), 0, 0), fill[0]);
  grow.SetSurface(id, 2);
  // Byte 2 of the buffer is the low byte of the first pixel, so only that part of the colour
  // changes.
  EXPECT_EQ(PixelAt(Tex(id), 0, 0), (fill[0] & ~0xFFu) | 0x7Fu);
  EXPECT_EQ(PixelAt(Tex(id), 2, 1), fill[5]);
  // The services are a global table; emptying it keeps this test's set-up from reaching later
  // tests.
  g_BufferSurfaces = BufferSurfaceServices{};
}

TEST_F(GraphicsSurface, CopyRectDrawsTheSourcePartIntoTheBoundTarget) {
  GR_StartFrame();
  const int src = GR_Surface_Create(8, 8, -1, 6), dst = GR_Surface_Create(16, 16, -1, 6);
  std::vector<uint32_t> px(64);
  for (int i = 0; i < 64; ++i) px[i] = 0xFF000000u | static_cast<uint32_t>(i * 4);
  GR_D3D_WriteTexturePixels(px.data(), Tex(src), 0, 0, 8, 8);
  ASSERT_TRUE(GR_Surface_SetTarget(0, dst));
  GR_D3D_Clear(0xFF000000u, 1.0f, 7);
  RenderStateManager::PushStates();
  // Blending or smoothing would alter the texels, and the check below wants them exact.
  RenderStateManager::SetRenderState(RS_BlendEnable, 0);
  RenderStateManager::SetSamplerState(0, SS_MagFilter, 0);
  RenderStateManager::SetSamplerState(0, SS_MinFilter, 0);
  // An odd view, so the test can tell that the copy neither uses it to place pixels nor leaves it
  // changed.
  GR_SetView2D(3, 4, 50, 60, 0);
  Matrix44 viewBefore;
  GR_GetMatrix(MATRIX_VIEW, &viewBefore);
  GR_D3D_CopyTextureRect(Tex(dst), 5, 6, Tex(src), 2, 1, 3, 4);
  RenderStateManager::PopStates(false);
  // The caller's view comes back, matrices and record alike.
  Matrix44 viewAfter;
  GR_GetMatrix(MATRIX_VIEW, &viewAfter);
  EXPECT_EQ(0, std::memcmp(&viewBefore, &viewAfter, sizeof viewAfter));
  EXPECT_EQ(GR_GetView2D().w, 50);
  EXPECT_NEAR(GR_GetViewBounds().right, 53.999f, 1e-3);
  ASSERT_TRUE(GR_Surface_ResetTarget());
  // Target pixel (5, 6) comes from source pixel (2, 1), which is px[10].
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(PixelAt(Tex(dst), 5 + x, 6 + y), px[(1 + y) * 8 + 2 + x]);
  // Columns 4 and 8 are next to the copied columns 5 to 7 and must stay black.
  EXPECT_EQ(PixelAt(Tex(dst), 4, 6), 0xFF000000u);
  EXPECT_EQ(PixelAt(Tex(dst), 8, 6), 0xFF000000u);
}

TEST_F(GraphicsSurface, AResetDeviceIsRebuiltWithoutSurfacesAndDrawsTheSameScene) {
  // Each run makes and frees its own page, so the scene can be drawn again without relying on
  // textures from before the reset.
  auto scene = [] {
    GR_StartFrame();
    GR_D3D_Clear(0xFF102030u, 1.0f, 7);
    const int page = SolidPage(8, 8, 0xFF4080C0u);
    GR_Texture_DrawSimple(page, 5, 7);
    GR_Texture_Draw(page, 4, 4, 40, 40, 2, 1, 0.5f, 0xFFFFFF, 0.5f);
    VertexBuilder_Flush();
    std::vector<uint8_t> px = ReadAll(GR_D3D_GetBackBufferTexture());
    GR_Texture_Free(page);
    return px;
  };
  const std::vector<uint8_t> before = scene();
  GR_EndFrame(true);
  g_ApplicationSurface = GR_Surface_Create(32, 32, -1, 6);
  GR_Surface_Create(8, 8, -1, 6);
  const uint64_t generation = GR_D3D_DeviceGeneration();
  hostgfx::Device* old = GR_D3D_Device();
  // Only the present reports the loss, so the second scene is drawn normally and the rebuild
  // happens in the EndFrame that follows it.
  old->TestHook_FailNextPresent(hostgfx::DXGI_ERROR_DEVICE_RESET);
  scene();
  GR_EndFrame(true);
  EXPECT_NE(GR_D3D_DeviceGeneration(), generation);
  EXPECT_TRUE(GR_D3D_DeviceReady());
  EXPECT_EQ(GR_Surface_Count(), 0);
  EXPECT_EQ(g_ApplicationSurface, kNoApplicationSurface);
  // Id 1 was the second surface made; the rebuild forgets it, and a missing surface reports a
  // width of -1.
  EXPECT_EQ(GR_Surface_GetWidth(1), -1);
  const std::vector<uint8_t> after = scene();
  EXPECT_TRUE(after == before);
  GR_EndFrame(true);
  // The rebuilt swap chain counts from zero, so only the last EndFrame shows.
  EXPECT_EQ(GR_D3D_SwapChain()->PresentCount(), 1u);
}
}  // namespace
