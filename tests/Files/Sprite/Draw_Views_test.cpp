// Views in a layered room drawn through their cameras: each view's camera follows and is
// applied for its port, view_current names the view being drawn, and a view with a surface
// is drawn into that surface.
#include "tests/Files/Sprite/SpriteFixture.h"

#include <vector>

#include "Files/Camera/Camera_Class.h"
#include "Files/Draw/Draw_Frame.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/Graphics_API/WinMetro/Graphics_PixelsM.h"
#include "Files/Graphics_API/WinMetro/VertexBuilderM.h"
#include "Files/Room/Builtins/Room_Builtins.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "tests/Files/Run/ShellFixture.h"

using namespace spritetest;
using namespace kvarchive;

namespace {

constexpr uint32_t kWindow = 0xFF402010u, kLayer = 0xFF305070u, kRed = 0xFF0000FFu;

std::vector<double> s_seen;
// Reads view_current the way scripts do, from each view's Draw event.
void RecordsViewCurrent(CInstance*, CInstance*) {
  RValue v;
  RValue_InitUnset(&v);
  s_seen.push_back(Variable_BuiltIn_Get(nullptr, Variable_BuiltIn_Find("view_current"), 0, &v) ? v.val : -100);
}

class DrawViewsTest : public SpriteTest {
 protected:
  void SetUp() override {}
  void TearDown() override {
    if (g_RunRoom) Run_EndGame();
    Run_FreeGame();
    driver_.reset();
    g_FrameHooks = FrameHooks{};
    Instance_SetSpriteSource(nullptr);
    Instance_SetSpriteCollider(SpriteCollider{});
    if (g_ApplicationSurface >= 0) GR_Surface_Free(g_ApplicationSurface, true);
    g_ApplicationSurface = kNoApplicationSurface;
    GR_EndFrame(false);
    SpriteTest::TearDown();
  }
  // A 640 x 240 room with a colour layer and the red instance at (400, 100); view 0 shows
  // (392, 60, 80, 120) in the left half of a 320 x 240 window at twice the size, view 1 a
  // 160 x 240 area in the right half, following the red object with a 32-pixel border.
  void StartViews() {
    Start(320, 240);
    Run_FreeGame();
    g_ArchiveMajorVersion = 2;
    auto more = [](ArchiveWriter& w) {
      ObjtDesc red;
      red.name = "obj_red";
      red.spriteWord = 0;
      ObjtDesc watcher;
      watcher.name = "obj_watcher";
      AddObjt(w, {red, watcher});
      RoomDesc r;
      r.name = "rm";
      r.width = 640;
      r.height = 240;
      r.recordVersion = 2;
      r.showColour = false;
      r.flags = 1;
      RoomViewDesc v0;
      v0.visible = true;
      v0.x = 392, v0.y = 60, v0.width = 80, v0.height = 120;
      v0.portX = 0, v0.portY = 0, v0.portWidth = 160, v0.portHeight = 240;
      RoomViewDesc v1;
      v1.visible = true;
      v1.x = 0, v1.y = 0, v1.width = 160, v1.height = 240;
      v1.portX = 160, v1.portY = 0, v1.portWidth = 160, v1.portHeight = 240;
      v1.follow = 0;
      r.views = {v0, v1};
      RoomInstanceDesc inst;
      inst.x = 400, inst.y = 100, inst.object = 0, inst.id = 100001;
      RoomInstanceDesc watch;
      watch.object = 1, watch.id = 100002;
      r.instances = {inst, watch};
      LayerDesc bg;
      bg.name = "Colour", bg.id = 1, bg.kind = 1, bg.depth = 100;
      bg.background.sprite = -1;
      bg.background.colour = kLayer;
      LayerDesc instances;
      instances.name = "Instances", instances.id = 2, instances.kind = 2, instances.depth = 0;
      instances.instances = {100001, 100002};
      r.layers = {bg, instances};
      AddRoom(w, {r});
    };
    ASSERT_TRUE(LoadSprites({SpriteOf("red", {Solid(16, 16, kRed)}, 8, 8)}, 2, more).ok);
    Sprite_InstallInstanceSeams();
    GR_Window_SetColour(kWindow & 0xFFFFFFu);
    g_Draw = DrawState{};
    if (Variable_BuiltIn_Find("view_current") < 0) Room_RegisterViewVariables();
    shelltest::On(Object_FindByIndex(1), 8, 0, RecordsViewCurrent);
    Object_InheritEvents();
    Room_SetOrder({0});
    g_FrameHooks.startFrame = [] {
      if (GR_StartFrame()) GR_D3D_Clear(GR_Window_GetColour() | 0xFF000000u, 1.0f, 7);
    };
    g_FrameHooks.endFrame = [](bool) { VertexBuilder_Flush(); };
    Draw_Install();
    driver_ = std::make_unique<FrameDriver>();
    driver_->Start();
    ASSERT_NE(g_RunRoom, nullptr);
  }
  std::unique_ptr<FrameDriver> driver_;
};

TEST_F(DrawViewsTest, EachViewDrawsThroughItsCameraAndNamesItselfAsCurrent) {
  StartViews();
  s_seen.clear();
  ASSERT_EQ(driver_->RunFrames(1), 1);
  // View 0: room (392..407, 92..107) at twice the size from (392, 60): x 0..31, y 64..95.
  EXPECT_EQ(Pixel(2, 66), kRed);
  EXPECT_EQ(Pixel(29, 93), kRed);
  EXPECT_EQ(Pixel(34, 66), kLayer);
  EXPECT_EQ(Pixel(2, 98), kLayer);
  // View 1's camera followed the red instance: x = 400 + 32 - 160 = 272, so the sprite sits
  // at 392 - 272 = 120 in the port, 280 in the window, rows 92..107 unscaled.
  CCamera* followed = CCameraManager::GetCamera(g_RunRoom->views[1].camera);
  ASSERT_NE(followed, nullptr);
  EXPECT_FLOAT_EQ(followed->viewX, 272);
  EXPECT_FLOAT_EQ(followed->viewY, 0);
  EXPECT_EQ(Pixel(281, 93), kRed);
  EXPECT_EQ(Pixel(294, 106), kRed);
  EXPECT_EQ(Pixel(278, 93), kLayer);
  EXPECT_EQ(Pixel(297, 93), kLayer);
  // Between the two ports nothing of the instance shows.
  for (int x : {40, 120, 159, 160, 200, 250}) EXPECT_EQ(Pixel(x, 100), kLayer) << x;
  // The watcher's Draw event ran once per view with that view current; 0 afterwards, and no
  // camera is left active.
  EXPECT_EQ(s_seen, (std::vector<double>{0, 1}));
  EXPECT_EQ(g_Draw.viewCurrent, 0);
  EXPECT_EQ(CCameraManager::GetActiveCamera(), nullptr);
}

TEST_F(DrawViewsTest, MovingAViewCameraMovesWhatItsPortShows) {
  StartViews();
  ASSERT_EQ(driver_->RunFrames(1), 1);
  CCamera* still = CCameraManager::GetCamera(g_RunRoom->views[0].camera);
  ASSERT_NE(still, nullptr);
  // 8 room pixels right and down: the sprite moves 16 window pixels up and left.
  still->viewX = 400;
  still->viewY = 68;
  still->dirty = true;
  ASSERT_EQ(driver_->RunFrames(1), 1);
  EXPECT_EQ(Pixel(2, 50), kRed);
  EXPECT_EQ(Pixel(13, 77), kRed);
  EXPECT_EQ(Pixel(17, 50), kLayer);
  EXPECT_EQ(Pixel(2, 81), kLayer);
}

}  // namespace

namespace {

uint32_t SurfacePixel(int surface, int x, int y) {
  D3DTexture* t = GR_Texture_GetD3DTexture(GR_Surface_GetTexture(surface));
  uint8_t* p = t ? GR_D3D_ReadTexturePixels(t, x, y, 1, 1) : nullptr;
  if (!p) return 0xDEADBEEFu;
  const uint32_t v = p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
  MemFree(p);
  return v;
}

TEST_F(DrawViewsTest, AViewWithASurfaceIsDrawnWholeIntoItInsteadOfItsPort) {
  StartViews();
  const int surface = GR_Surface_Create(80, 120, -1, 6);
  ASSERT_GE(surface, 0);
  g_RunRoom->views[0].surface = surface;
  ASSERT_EQ(driver_->RunFrames(1), 1);
  // View 0 shows (392, 60, 80, 120): the red square at room (392..407, 92..107) lands at
  // (0..15, 32..47) of the surface, unscaled; the layer colour around it.
  EXPECT_EQ(SurfacePixel(surface, 0, 32), kRed);
  EXPECT_EQ(SurfacePixel(surface, 15, 47), kRed);
  EXPECT_EQ(SurfacePixel(surface, 16, 32), kLayer);
  EXPECT_EQ(SurfacePixel(surface, 15, 48), kLayer);
  EXPECT_EQ(SurfacePixel(surface, 0, 31), kLayer);
  EXPECT_EQ(SurfacePixel(surface, 79, 119), kLayer);
  // Its port in the window is left as the frame's clear made it; view 1 still draws its port.
  EXPECT_EQ(Pixel(2, 66), kWindow);
  EXPECT_EQ(Pixel(100, 100), kWindow);
  EXPECT_EQ(Pixel(281, 93), kRed);
  EXPECT_EQ(GR_Surface_StackDepth(), 0);
  // A surface id that names no surface: the view is drawn into its port again.
  g_RunRoom->views[0].surface = surface + 100;
  ASSERT_EQ(driver_->RunFrames(1), 1);
  EXPECT_EQ(Pixel(2, 66), kRed);
  GR_Surface_Free(surface, true);
}

}  // namespace
