// The frame's draw pass over a running room, read back from the headless device: the room
// colour, instances deepest first with their sprites, the application surface scaled into
// the window with and without keep-aspect, the GUI events and the unbalanced-stack report.
#include "tests/Files/Sprite/SpriteFixture.h"

#include "Files/Draw/Draw_DebugOverlay.h"
#include "Files/Code/Function_Table.h"
#include "Files/Draw/Draw_Frame.h"
#include "Files/Function/Function_Varn.h"
#include "Files/Graphics/Graphics_BuiltinImages.h"
#include "Files/Run/Run_CommandLine.h"
#include "Files/Graphics/Graphics_DrawState.h"
#include "Files/Graphics/Graphics_Primitives.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/Graphics_API/WinMetro/VertexBuilderM.h"
#include "Files/Room/Room_Tileset.h"
#include "tests/Files/Run/ShellFixture.h"

using namespace spritetest;
using namespace kvarchive;

namespace {

constexpr uint32_t kWindow = 0xFF402010u;
constexpr uint32_t kRoomColour = 0x00203040u;   // 0xBBGGRR
constexpr uint32_t kRed = 0xFF0000FFu, kGreen = 0xFF00FF00u;

int s_surfaceToLeave = -1;
void GuiDraws(CInstance*, CInstance*) {
  GR_Draw_SetColour(0xFF00FFFFu);
  GR_Draw_Rectangle(0, 0, 9, 9, 0);
}
void LeavesSurfaceSet(CInstance*, CInstance*) {
  if (s_surfaceToLeave >= 0) GR_Surface_SetTarget(0, s_surfaceToLeave);
  s_surfaceToLeave = -1;
}

// GUI drawing across a surface set and reset and a GUI size change made while it draws.
constexpr uint32_t kGuiFirst = 0xFF00FFFFu, kGuiAfterReset = 0xFFFFFF00u, kGuiResized = 0xFFFF00FFu;
int s_guiSurface = -1;
void CallBuiltin(const char* name, std::vector<double> args) {
  int index = -1;
  ASSERT_TRUE(Function_Find(name, &index)) << name;
  std::vector<RValue> values(args.size());
  std::vector<RValue*> pointers;
  for (size_t i = 0; i < args.size(); ++i) {
    RValue_SetReal(&values[i], args[i]);
    pointers.push_back(&values[i]);
  }
  RValue result{};
  Function_CallBuiltin(nullptr, nullptr, &result, static_cast<int>(values.size()), index, pointers.data());
  RValue_FreeAny(&result);
}
void GuiAcrossASurface(CInstance*, CInstance*) {
  GR_Draw_SetColour(kGuiFirst);
  GR_Draw_Rectangle(10, 10, 19, 19, 0);
  GR_Surface_SetTarget(0, s_guiSurface);
  GR_Draw_SetColour(0xFF0000FFu);
  GR_Draw_Rectangle(0, 0, 7, 7, 0);
  GR_Surface_ResetTarget();
  GR_Draw_SetColour(kGuiAfterReset);
  GR_Draw_Rectangle(30, 30, 39, 39, 0);
  CallBuiltin("display_set_gui_size", {160, 120});
  GR_Draw_SetColour(kGuiResized);
  GR_Draw_Rectangle(30, 60, 34, 64, 0);
}

class DrawFrameTest : public SpriteTest {
 protected:
  void SetUpRoom(int windowW, int windowH, bool keepAspect) {
    Start(windowW, windowH);
    ASSERT_TRUE(LoadSprites({SpriteOf("red", {Solid(16, 16, kRed)}, 8, 8),
                             SpriteOf("green", {Solid(16, 16, kGreen)})}).ok);
    Run_FreeGame();
    g_ArchiveMajorVersion = 2;
    Sprite_InstallInstanceSeams();
    GR_Window_SetColour(kWindow & 0xFFFFFFu);
    GR_SetKeepAspect(keepAspect);
    g_Draw = DrawState{};
    CObject* red = shelltest::AddObject(0, "obj_red");
    red->sprite = 0;
    CObject* green = shelltest::AddObject(1, "obj_green");
    green->sprite = 1;
    CObject* gui = shelltest::AddObject(2, "obj_gui");
    shelltest::On(gui, 8, 64, GuiDraws);
    shelltest::On(gui, 8, 77, LeavesSurfaceSet);
    CRoom* room = shelltest::AddRoom(0, 60, {});
    room->colour = kRoomColour;
    room->AddInstanceDefinition(100, 100, 0);   // red, depth 0: drawn last
    room->AddInstanceDefinition(100, 100, 1);   // green under it once its depth is 10
    room->AddInstanceDefinition(0, 0, 2);
    Object_InheritEvents();
    Room_SetOrder({0});
    g_FrameHooks.startFrame = [] {
      if (GR_StartFrame()) GR_D3D_Clear(GR_Window_GetColour() | 0xFF000000u, 1.0f, 7);
    };
    g_FrameHooks.endFrame = [](bool) { VertexBuilder_Flush(); };
    Draw_Install();
    driver_ = std::make_unique<FrameDriver>();
    driver_->Start();
    for (CInstance* i = g_RunRoom->active.head; i; i = i->nextInRoom)
      if (i->objectIndex == 1) i->SetDepth(10);
  }
  void TearDown() override {
    if (g_RunRoom) Run_EndGame();
    Run_FreeGame();
    driver_.reset();
    g_FrameHooks = FrameHooks{};
    GR_SetKeepAspect(false);
    Instance_SetSpriteSource(nullptr);
    Instance_SetSpriteCollider(SpriteCollider{});
    if (g_ApplicationSurface >= 0) GR_Surface_Free(g_ApplicationSurface, true);
    g_ApplicationSurface = kNoApplicationSurface;
    GR_EndFrame(false);
    SpriteTest::TearDown();
  }
  void SetUp() override {}   // each test picks its window
  std::unique_ptr<FrameDriver> driver_;
};

TEST_F(DrawFrameTest, RoomColourAndSpritesDeepestFirstScaledIntoTheWindow) {
  SetUpRoom(640, 480, false);
  ASSERT_EQ(driver_->RunFrames(1), 1);
  // 320 x 240 room in 640 x 480: every room pixel is 2 x 2 window pixels.
  EXPECT_EQ(Pixel(10, 400), 0xFF000000u | kRoomColour);
  EXPECT_EQ(Pixel(190, 190), kRed);      // red (origin 8) over green at (100, 100)
  EXPECT_EQ(Pixel(215, 215), kRed);
  EXPECT_EQ(Pixel(225, 225), kGreen);    // green (origin 0) reaches 8 room pixels further
  EXPECT_EQ(Pixel(231, 231), kGreen);
  EXPECT_EQ(Pixel(233, 233), 0xFF000000u | kRoomColour);
  // The GUI draws in window pixels over everything.
  EXPECT_EQ(Pixel(5, 5), 0xFF00FFFFu);
  EXPECT_EQ(g_Draw.framesDrawn, 1u);
}

TEST_F(DrawFrameTest, KeepAspectLetterboxesTheApplicationSurface) {
  SetUpRoom(1280, 720, true);
  ASSERT_EQ(driver_->RunFrames(1), 1);
  // 320 x 240 scaled by 3 is 960 x 720 at x = 160.
  for (int x : {0, 80, 159}) EXPECT_EQ(Pixel(x, 360), kWindow) << x;
  EXPECT_EQ(Pixel(160, 360), 0xFF000000u | kRoomColour);
  EXPECT_EQ(Pixel(1119, 360), 0xFF000000u | kRoomColour);
  EXPECT_EQ(Pixel(1120, 360), kWindow);
  EXPECT_EQ(Pixel(160 + 300, 300), kRed);   // room (100, 100) at 3x, plus the offset
}

TEST_F(DrawFrameTest, AFrameLeavingASurfaceSetIsReportedOnceAndTheNextFrameShowsTheRoom) {
  SetUpRoom(640, 480, false);
  s_surfaceToLeave = GR_Surface_Create(8, 8, -1, 6);
  gfxtest::RaisedErrors().clear();
  ASSERT_EQ(driver_->RunFrames(1), 1);
  EXPECT_NE(gfxtest::RaisedErrors().find("Unbalanced surface stack"), std::string::npos);
  EXPECT_EQ(GR_Surface_StackDepth(), 0);
  gfxtest::RaisedErrors().clear();
  ASSERT_EQ(driver_->RunFrames(1), 1);
  EXPECT_EQ(gfxtest::RaisedErrors(), "");
  EXPECT_EQ(Pixel(190, 190), kRed);
}

// With a 320 x 240 GUI in a 640 x 480 window every GUI unit is two pixels, also after a
// surface was set and reset inside the GUI event; a GUI size set there applies at once.
TEST_F(DrawFrameTest, TheGuiTransformOutlastsASurfaceResetAndFollowsASizeSetWhileDrawing) {
  SetUpRoom(640, 480, false);
  Function_FreeTable();
  Function_Varn_Init();
  s_guiSurface = GR_Surface_Create(8, 8, -1, 6);
  CObject* gui = Object_FindByIndex(2);
  ASSERT_NE(gui, nullptr);
  shelltest::On(gui, 8, 64, GuiAcrossASurface);
  Object_InheritEvents();
  g_Draw.guiWidth = 320;
  g_Draw.guiHeight = 240;
  gfxtest::RaisedErrors().clear();
  ASSERT_EQ(driver_->RunFrames(1), 1);
  EXPECT_EQ(gfxtest::RaisedErrors(), "");
  EXPECT_EQ(Pixel(21, 21), kGuiFirst);
  EXPECT_EQ(Pixel(38, 38), kGuiFirst);
  EXPECT_EQ(Pixel(61, 61), kGuiAfterReset);   // GUI (30, 30) at scale 2
  EXPECT_EQ(Pixel(78, 78), kGuiAfterReset);
  EXPECT_NE(Pixel(41, 41), kGuiAfterReset);
  EXPECT_EQ(Pixel(121, 241), kGuiResized);    // GUI (30, 60) at scale 4
  EXPECT_EQ(Pixel(138, 258), kGuiResized);
  EXPECT_EQ(g_Draw.guiWidth, 160);
  EXPECT_FALSE(g_Draw.drawingGui);
  Function_FreeTable();
}

// The frame loop's phases are timed by the overlay, which draws its line over the room.
TEST_F(DrawFrameTest, TheOverlayTimesTheFramePhasesAndDrawsOverTheFinishedFrame) {
  SetUpRoom(640, 480, false);
  uint32_t size = 0;
  const uint8_t* block = GR_EmbeddedImages_BuiltinBlock(&size);
  GR_EmbeddedImages_Set(block, size);
  DebugOverlay_Init();
  const uint32_t savedFlags = Runner_DebugFlags();
  Runner_SetDebugFlags(kOverlayBar);
  g_FrameHooks.startFrame = [] {
    if (GR_StartFrame()) GR_D3D_Clear(GR_Window_GetColour() | 0xFF000000u, 1.0f, 7);
    DebugOverlay_ResetTiming();
  };
  g_FrameHooks.endFrame = [](bool) {
    DebugOverlay_Draw();
    VertexBuilder_Flush();
  };
  const uint64_t before = DebugOverlay_Stats().framesDrawn;
  ASSERT_EQ(driver_->RunFrames(2), 2);
  EXPECT_EQ(DebugOverlay_Stats().framesDrawn, before + 2);
  std::string names;
  for (int i = 0; i < DebugOverlay_Stats().markerCount; ++i) names += std::string(DebugOverlay_Markers()[i].name) + ";";
  EXPECT_EQ(names, "Total;IO&Varn;Update;Draw;Scroll;Garbage Collector;");
  int white = 0;   // the rate line's text, over the GUI's square
  for (int y = 0; y < 13; ++y)
    for (int x = 0; x < 60; ++x) white += Pixel(x, y) == 0xFFFFFFFFu;
  EXPECT_GT(white, 20);
  EXPECT_EQ(Pixel(190, 190), kRed);         // the room under it
  Runner_SetDebugFlags(savedFlags);
  DebugOverlay_Free();
}

}  // namespace

namespace {

// A layered room from the archive: a colour background layer (depth 100), an assets layer
// with a sprite (50) and an instance layer (0), drawn deepest first.
class DrawLayersTest : public SpriteTest {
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
  // Room 0 started under a frame driver whose frames clear the window and flush the batch.
  void StartFrames() {
    Room_SetOrder({0});
    g_FrameHooks.startFrame = [] {
      if (GR_StartFrame()) GR_D3D_Clear(GR_Window_GetColour() | 0xFF000000u, 1.0f, 7);
    };
    g_FrameHooks.endFrame = [](bool) { VertexBuilder_Flush(); };
    Draw_Install();
    driver_ = std::make_unique<FrameDriver>();
    driver_->Start();
  }
  std::unique_ptr<FrameDriver> driver_;
};

TEST_F(DrawLayersTest, ColourLayerAssetSpriteAndInstanceDrawDeepestFirst) {
  Start(640, 480);
  Run_FreeGame();
  g_ArchiveMajorVersion = 2;
  auto more = [](ArchiveWriter& w) {
    ObjtDesc o;
    o.name = "obj_red";
    o.spriteWord = 0;
    AddObjt(w, {o});
    RoomDesc r;
    r.name = "rm";
    r.width = 320;
    r.height = 240;
    r.recordVersion = 2;
    r.showColour = false;
    RoomInstanceDesc inst;
    inst.x = 100;
    inst.y = 100;
    inst.object = 0;
    inst.id = 100001;
    r.instances = {inst};
    LayerDesc bg;
    bg.name = "Colour";
    bg.id = 1;
    bg.kind = 1;
    bg.depth = 100;
    bg.background.sprite = -1;
    bg.background.colour = 0xFF305070u;
    LayerDesc assets;
    assets.name = "Assets";
    assets.id = 2;
    assets.kind = 3;
    assets.depth = 50;
    LayerSpriteDesc sp;
    sp.name = "green";
    sp.index = 1;
    sp.x = 96;
    sp.y = 96;
    assets.sprites = {sp};
    LayerDesc instances;
    instances.name = "Instances";
    instances.id = 3;
    instances.kind = 2;
    instances.depth = 0;
    instances.instances = {100001};
    r.layers = {bg, assets, instances};
    AddRoom(w, {r});
  };
  ASSERT_TRUE(LoadSprites({SpriteOf("red", {Solid(16, 16, kRed)}, 8, 8), SpriteOf("green", {Solid(16, 16, kGreen)})},
                          2, more).ok);
  Sprite_InstallInstanceSeams();
  GR_Window_SetColour(kWindow & 0xFFFFFFu);
  g_Draw = DrawState{};
  Object_InheritEvents();
  StartFrames();
  ASSERT_NE(g_RunRoom, nullptr);
  ASSERT_NE(g_RunRoom->layers.tail, nullptr);
  ASSERT_EQ(driver_->RunFrames(1), 1);
  EXPECT_EQ(Pixel(10, 400), 0xFF305070u);   // the colour layer fills the room
  EXPECT_EQ(Pixel(200, 200), kRed);         // the instance (92..107) over the asset sprite (96..111)
  EXPECT_EQ(Pixel(220, 220), kGreen);
  EXPECT_EQ(Pixel(226, 226), 0xFF305070u);
}

// The room of a colour layer (depth 100), a tilemap (50) and a sprite instance (0) in a
// 640 x 480 window: fill, tiles, sprite on top.
TEST_F(DrawLayersTest, ColourLayerTilemapAndSpriteInstance) {
  Start(640, 480);
  Run_FreeGame();
  g_ArchiveMajorVersion = 2;
  constexpr uint32_t kTile = 0xFF20A0F0u, kColour = 0xFF305070u;
  auto tileset = [](ArchiveWriter& w, TexturePacker& packer) {
    BgndDesc ts;
    ts.name = "ts";
    ts.tileWidth = ts.tileHeight = 16;
    ts.columns = 2;
    ts.tileCount = 2;
    ts.framesPerTile = 1;
    ts.frames = {0, 1};
    ts.image = Image(32, 16, [](int x, int) { return x < 16 ? 0u : kTile; });   // tile 0 empty
    AddBgnd(w, packer, {ts});
  };
  auto more = [](ArchiveWriter& w) {
    ObjtDesc o;
    o.name = "obj_red";
    o.spriteWord = 0;
    AddObjt(w, {o});
    RoomDesc r;
    r.name = "rm";
    r.width = 320;
    r.height = 240;
    r.recordVersion = 2;
    r.showColour = false;
    RoomInstanceDesc inst;
    inst.x = 40;
    inst.y = 40;
    inst.object = 0;
    inst.id = 100001;
    r.instances = {inst};
    LayerDesc bg;
    bg.name = "Colour";
    bg.id = 1;
    bg.kind = 1;
    bg.depth = 100;
    bg.background.sprite = -1;
    bg.background.colour = kColour;
    LayerDesc tiles;
    tiles.name = "Tiles";
    tiles.id = 2;
    tiles.kind = 4;
    tiles.depth = 50;
    tiles.tileset = 0;
    tiles.tilesWide = 4;
    tiles.tilesHigh = 4;
    tiles.tileWords = {1, 1, 1, 0,   // row 0: three tiles, then an empty cell
                       0, 0, 1, 0,   // row 1: one tile above the instance
                       0, 0, 1, 0,   // row 2: one tile under it
                       0, 0, 0, 0};
    LayerDesc instances;
    instances.name = "Instances";
    instances.id = 3;
    instances.kind = 2;
    instances.depth = 0;
    instances.instances = {100001};
    r.layers = {bg, tiles, instances};
    AddRoom(w, {r});
  };
  ASSERT_TRUE(LoadSprites({SpriteOf("red", {Solid(16, 16, kRed)}, 8, 8)}, 2, more, tileset).ok);
  Sprite_InstallInstanceSeams();
  Draw_SetTilemapDrawer([](const DrawRect& v, CLayer* layer, CLayerTilemapElement* map) {
    Tilemap_Draw(TileRect{v.left, v.top, v.right, v.bottom}, layer, map, 0, 0, 0);
  });
  GR_Window_SetColour(kWindow & 0xFFFFFFu);
  g_Draw = DrawState{};
  Object_InheritEvents();
  StartFrames();
  ASSERT_EQ(driver_->RunFrames(1), 1);
  Draw_SetTilemapDrawer(nullptr);
  // Room pixels are 2 x 2 window pixels.
  EXPECT_EQ(Pixel(10, 10), kTile);            // tile (0, 0)
  EXPECT_EQ(Pixel(90, 10), kTile);            // tile (2, 0)
  EXPECT_EQ(Pixel(110, 10), kColour);         // the empty cell shows the colour layer
  EXPECT_EQ(Pixel(10, 40), kColour);          // row 1, column 0: empty
  EXPECT_EQ(Pixel(70, 40), kTile);            // row 1, column 2
  EXPECT_EQ(Pixel(40, 400), kColour);
  EXPECT_EQ(Pixel(70, 70), kRed);             // the instance (32..47) over the tile of row 2
  EXPECT_EQ(Pixel(70, 60), kTile);            // the tile of row 1 just above it
  EXPECT_EQ(Pixel(100, 70), kColour);         // right of both
}

}  // namespace

namespace {

// Animated layer content in a 640 x 480 window over a 320 x 240 room: a background whose
// sprite counts frames per game frame, an asset sprite whose sprite counts frames per second,
// and an animated tile, all stepping half a frame each game frame (red, green, green, red).
TEST_F(DrawLayersTest, BackgroundsAssetSpritesAndAnimatedTilesStepTheirFramesEachGameFrame) {
  Start(640, 480);
  Run_FreeGame();
  g_ArchiveMajorVersion = 2;
  constexpr uint32_t kColour = 0xFF305070u;
  auto tileset = [](ArchiveWriter& w, TexturePacker& packer) {
    BgndDesc ts;
    ts.name = "ts";
    ts.tileWidth = ts.tileHeight = 16;
    ts.columns = 3;
    ts.tileCount = 3;
    ts.framesPerTile = 2;
    ts.frameLength = 50000;              // 20 tile frames a second
    ts.frames = {0, 0, 1, 2, 2, 2};      // tile 1 shows image 1, then image 2
    ts.image = Image(48, 16, [](int x, int) { return x < 16 ? 0u : x < 32 ? kRed : kGreen; });
    AddBgnd(w, packer, {ts});
  };
  auto more = [](ArchiveWriter& w) {
    RoomDesc r;
    r.name = "rm";
    r.width = 320;
    r.height = 240;
    r.recordVersion = 2;
    r.showColour = false;
    LayerDesc colour;
    colour.name = "Colour";
    colour.id = 1;
    colour.kind = 1;
    colour.depth = 200;
    colour.background.sprite = -1;
    colour.background.colour = kColour;
    LayerDesc bg;
    bg.name = "Back";
    bg.id = 2;
    bg.kind = 1;
    bg.depth = 100;
    bg.background.sprite = 0;
    LayerDesc assets;
    assets.name = "Assets";
    assets.id = 3;
    assets.kind = 3;
    assets.depth = 50;
    LayerSpriteDesc sp;
    sp.name = "blink";
    sp.index = 1;
    sp.x = 64;
    assets.sprites = {sp};
    LayerDesc tiles;
    tiles.name = "Tiles";
    tiles.id = 4;
    tiles.kind = 4;
    tiles.depth = 40;
    tiles.x = 128;
    tiles.tileset = 0;
    tiles.tilesWide = tiles.tilesHigh = 1;
    tiles.tileWords = {1};
    r.layers = {colour, bg, assets, tiles};
    AddRoom(w, {r});
  };
  SprtDesc perFrame = SpriteOf("flip", {Solid(16, 16, kRed), Solid(16, 16, kGreen)});
  perFrame.speedType = 1;
  perFrame.speed = 0.5f;
  SprtDesc perSecond = SpriteOf("blink", {Solid(16, 16, kRed), Solid(16, 16, kGreen)});
  perSecond.speedType = 0;
  perSecond.speed = 20;   // at 40 frames a second
  ASSERT_TRUE(LoadSprites({perFrame, perSecond}, 2, more, tileset).ok);
  Sprite_InstallInstanceSeams();
  Draw_SetTilemapDrawer([](const DrawRect& v, CLayer* layer, CLayerTilemapElement* map) {
    Tilemap_Draw(TileRect{v.left, v.top, v.right, v.bottom}, layer, map, 0, 0, 0);
  });
  GR_Window_SetColour(kWindow & 0xFFFFFFu);
  g_Draw = DrawState{};
  StartFrames();
  FrameTimer_SetFPS(40);
  // Window pixels of the background (room 0..15), the asset sprite (64..79) and the tile
  // (layer offset 128: 128..143).
  const int xs[] = {10, 138, 266};
  const uint32_t expected[] = {kRed, kGreen, kGreen, kRed, kRed, kGreen};
  for (int frame = 0; frame < 6; ++frame) {
    ASSERT_EQ(driver_->RunFrames(1), 1);
    for (int x : xs) EXPECT_EQ(Pixel(x, 10), expected[frame]) << "frame " << frame << " at x " << x;
    EXPECT_EQ(Pixel(60, 10), kColour);   // between them
  }
  Draw_SetTilemapDrawer(nullptr);
  FrameTimer_SetFPS(0);
}

}  // namespace
