// make_archive's tilesets, tilemap layers, followed views and layer effects: the demo's ground
// tilemap keeps its mirrored, flipped and turned tile words, the tileset its tiles, the cave's
// view its followed object and a camera of its own, and the meadow's assets layer its tint.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>

#include "Files/Object/Object_Class.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_Tileset.h"
#include "Files/Run/Run_Chunks.h"
#include "Files/Run/Run_Load.h"
#include "Files/Run/Run_Main.h"
#include "Files/Graphics_API/WinMetro/ShaderM.h"
#include "Files/Shader/EffectsManager.h"

namespace {

void Quiet(ArchiveConsole, const char*) {}

TEST(MakeArchiveLayers, TheDemoHasAGroundTilemapAndAFollowingView) {
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("kv_make_layers_" + std::to_string(std::random_device{}()));
  std::filesystem::create_directories(dir);
  std::string out = (dir / "data.win").string();
  ASSERT_EQ(std::system((std::string(KV_MAKE_ARCHIVE) + " " + KV_DEMO_JSON + " " + out).c_str()), 0);
  ArchiveLinkServices s;
  s.log = Quiet;
  // The demo carries a bytecode event: its names link against stand-in tables.
  s.functionFind = [](const char*) { return 100000; };
  s.variableGlobalRegister = [](const char*, int) { return 100000; };
  s.variableInitNameTables = [](int, int, int) {};
  Archive_SetLinkServices(s);
  Run_RegisterChunkLoaders();
  ArchiveStatus st = RunnerLoadGame(out, true);
  ASSERT_TRUE(st.ok) << st.message;
  st = PreScanChunks(g_Archive.image.data(), static_cast<uint32_t>(g_Archive.image.size()));
  ASSERT_TRUE(st.ok) << st.message;
  st = LoadGameData();
  ASSERT_TRUE(st.ok) << st.message;
  const int ts = Background_Find("ts_ground");
  ASSERT_GE(ts, 0);
  const CBackground* b = Background_Get(ts);
  EXPECT_EQ(b->tileCount, 2);
  EXPECT_EQ(b->tileWidth, 32);
  EXPECT_NE(b->entry, nullptr);
  // The meadow's ground: 20 x 1 words of the quartered tile at y 328, every flag combination.
  CRoom* meadow = Room_Get(0);
  ASSERT_NE(meadow, nullptr);
  CLayer* ground = Layer_FindByName(meadow, "Ground");
  ASSERT_NE(ground, nullptr);
  EXPECT_FLOAT_EQ(ground->y, 328);
  ASSERT_NE(ground->head, nullptr);
  ASSERT_EQ(ground->head->kind, kElementTilemap);
  auto* map = static_cast<CLayerTilemapElement*>(ground->head);
  EXPECT_EQ(map->tileset, ts);
  EXPECT_EQ(map->width, 20);
  EXPECT_EQ(map->height, 1);
  uint32_t flagsSeen = 0;
  for (uint32_t w : map->tiles) {
    EXPECT_EQ(w & kTileIndexMask, 1u);
    flagsSeen |= 1u << ((w >> 28) & 7);
  }
  EXPECT_EQ(flagsSeen, 0xFFu);   // all eight mirror / flip / turn combinations
  // The cave's view follows the bat through a camera of its own.
  CRoom* cave = Room_Get(1);
  ASSERT_NE(cave, nullptr);
  EXPECT_TRUE(cave->viewsEnabled);
  EXPECT_TRUE(cave->views[0].visible);
  EXPECT_EQ(cave->views[0].follow, Object_FindByName("obj_bat"));
  EXPECT_GE(cave->views[0].camera, 0);
  // The meadow's panel and flowers pass through a tint: the layer's effect data, the FEDS
  // definition it names and the shader that definition needs.
  CLayer* assets = Layer_FindByName(meadow, "Assets");
  ASSERT_NE(assets, nullptr);
  ASSERT_NE(assets->effectInfo, nullptr);
  EXPECT_EQ(assets->effectInfo->type, "_filter_tint");
  EXPECT_TRUE(assets->effectInfo->singleLayer);
  ASSERT_EQ(assets->effectInfo->params.size(), 1u);
  EXPECT_EQ(assets->effectInfo->params[0].name, "g_Tint");
  EXPECT_EQ(assets->effectInfo->params[0].floats, (std::vector<float>{1.0f, 0.7f, 0.4f, 1.0f}));
  EffectDefinition* tint = EffectsManager::FindDefinition("_filter_tint");
  EXPECT_EQ(tint->type, EFFECT_TYPE_FILTER);
  ASSERT_EQ(tint->parameters.size(), 1u);
  EXPECT_EQ(tint->parameters[0].elements, 4);
  EXPECT_GE(Shader_Find("_filter_tint_shader"), 0);
  EffectsManager::Reset();
  UnloadGameData();
  Run_FreeGame();   // the object and room tables too: a later load starts empty
  Archive_SetLinkServices(ArchiveLinkServices{});
  std::filesystem::remove_all(dir);
}

}  // namespace
