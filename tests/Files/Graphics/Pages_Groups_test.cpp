// Texture groups from TGIN: remapped page lists, external page files read on demand (the save
// area first), synchronous and per-frame loads, lent images while a page loads, unloading,
// and the residency builtins over them.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Function_Table.h"
#include "Files/Graphics/Graphics_EmbeddedImages.h"
#include "Files/Graphics/Graphics_TextureBuiltins.h"
#include "Files/Graphics/Graphics_TextureGroups.h"
#include "Files/Graphics/Graphics_TexturePages.h"
#include "Files/Run/Run_Chunks.h"
#include "Files/Run/Run_Load.h"
#include "tests/Files/Graphics/BuiltinCall.h"
#include "tests/Files/Graphics/GraphicsFixture.h"
#include "tests/Files/Graphics/TestPng.h"
#include "tools/archive/ArchiveWriter.h"

using namespace gfxtest;
using namespace gfxcall;
using namespace kvarchive;

namespace {

std::map<std::string, std::vector<uint8_t>>& Bundle() {
  static std::map<std::string, std::vector<uint8_t>> m;
  return m;
}
std::map<std::string, std::vector<uint8_t>>& SaveArea() {
  static std::map<std::string, std::vector<uint8_t>> m;
  return m;
}
bool ReadFrom(std::map<std::string, std::vector<uint8_t>>& m, const std::string& name, std::vector<uint8_t>* out) {
  auto it = m.find(name);
  if (it == m.end()) return false;
  *out = it->second;
  return true;
}
void Quiet(ArchiveConsole, const char*) {}

constexpr uint32_t kRed = 0xFF0000FFu, kGreen = 0xFF00FF00u, kBlue = 0xFFFF0000u, kWhite = 0xFFFFFFFFu;

class TextureGroups : public GraphicsTest {
 protected:
  void SetUp() override {
    StartDevice(64, 64);
    ArchiveLinkServices s;
    s.log = Quiet;
    Archive_SetLinkServices(s);
    Run_RegisterChunkLoaders();
    static bool registered = false;
    if (!registered) {
      const BuiltinBodies b = Texture_ResidencyBodies();
      for (size_t i = 0; i < b.count; ++i) Function_Add(b.rows[i].name, b.rows[i].function, -1);
    }
    registered = true;
    saved_ = g_BufferFiles;
    g_BufferFiles.readBundleFile = [](const std::string& n, std::vector<uint8_t>* o) { return ReadFrom(Bundle(), n, o); };
    g_BufferFiles.saveFileExists = [](const std::string& n) { return SaveArea().count(n) > 0; };
    g_BufferFiles.readSaveFile = [](const std::string& n, std::vector<uint8_t>* o) { return ReadFrom(SaveArea(), n, o); };
    Bundle() = {{"pages/ext_0.png", SolidPng(4, 4, kGreen)}, {"pages/ext_1.png", SolidPng(4, 4, kGreen)}};
    SaveArea() = {{"pages/ext_1.png", SolidPng(4, 4, kBlue)}};
    g_TextureLoadingSpritePage = nullptr;
  }
  void TearDown() override {
    g_TextureLoadingSpritePage = nullptr;
    g_BufferFiles = saved_;
    UnloadGameData();
    Archive_SetLinkServices(ArchiveLinkServices{});
    GraphicsTest::TearDown();
  }
  // TXTR 0 in the archive (red, group "main"), TXTR 1 and 2 external (group "ext"), TXTR 3 in
  // an engine group.
  bool LoadGroups(uint32_t version = 1, uint32_t embiVersion = 0) {
    ArchiveWriter w;
    w.AddGen8({});
    if (embiVersion) {
      // Entry 0 places the white page: named as the fallback and as a particle shape.
      const int tpag = AddTpag(w, {TpagDesc{0, 0, 4, 4, 0, 0, 4, 4, 4, 4, 3}, TpagDesc{0, 0, 4, 4, 0, 0, 4, 4, 4, 4, 0}});
      AddEmbi(w, tpag, {EmbiDesc{"game_pt_shape_disk_big", 1}, EmbiDesc{"my_fallbacktexture", 0}, EmbiDesc{"none", -1}},
              embiVersion);
    }
    AddTgin(w,
            {TginDesc{"main", "", "", 0, {0}, {7}, {}, {}}, TginDesc{"ext", "pages", ".png", 1, {1, 2}, {}, {3}, {}},
             TginDesc{"__Kv__embedded", "", "", 0, {3}, {}, {}, {}}},
            version);
    TxtrDesc red, e0, e1, white;
    red.image = SolidPng(4, 4, kRed);
    e0.width = e0.height = e1.width = e1.height = 4;
    e1.groupNumber = 1;
    white.image = SolidPng(4, 4, kWhite);
    AddTxtr(w, {red, e0, e1, white});
    w.AddStringsChunk();
    Archive_SetImage(w.Finish(), "t.win");
    uint8_t* p = g_Archive.image.data();
    const uint32_t n = static_cast<uint32_t>(g_Archive.image.size());
    ArchiveStatus st = PreScanChunks(p, n);
    return st.ok && ProcessChunks(p, n).ok;
  }
  static int Page(int txtr) { return GR_Texture_TxtrPage(txtr); }
  static uint32_t Drawn(int page) {
    GR_D3D_Clear(0xFF000000u, 1.0f, 7);
    GR_Texture_DrawSimple(page, 0, 0);
    VertexBuilder_Flush();
    return PixelAt(GR_D3D_GetBackBufferTexture(), 1, 1);
  }
  BufferFileServices saved_;
};

TEST_F(TextureGroups, TginListsBecomePageIdsAndExternalGroupsStartUnloaded) {
  ASSERT_TRUE(LoadGroups());
  ASSERT_EQ(TextureGroup_Count(), 3);
  int index = -1;
  const TextureGroupInfo* ext = TextureGroup_Find("ext", &index);
  ASSERT_NE(ext, nullptr);
  EXPECT_EQ(index, 1);
  EXPECT_EQ(ext->pages, (std::vector<int32_t>{Page(1), Page(2)}));
  EXPECT_EQ(ext->fonts, (std::vector<int32_t>{3}));
  EXPECT_EQ(GR_Texture_GetLoadedPage(Page(2))->groupIndex, 1);
  EXPECT_EQ(GR_Texture_GetLoadedPage(Page(3))->engineGroup, 1);
  EXPECT_EQ(GR_Texture_GetLoadedPage(Page(0))->engineGroup, 0);
  EXPECT_EQ(Num("texturegroup_get_status", {A{}}), -1);
  EXPECT_EQ(TextureLoadManager_GetGroupStatus(0), 2);
  EXPECT_EQ(TextureLoadManager_GetGroupStatus(1), 0);
  EXPECT_EQ(TextureGroup_FindByTexture(Page(2)), 1);
}

TEST_F(TextureGroups, AVersionAboveOneIsRefused) { EXPECT_FALSE(LoadGroups(2)); }

TEST_F(TextureGroups, ASynchronousLoadReadsTheSaveAreaFirstAndFlushesOnlyItsGroup) {
  ASSERT_TRUE(LoadGroups());
  ASSERT_TRUE(GR_StartFrame());
  TextureLoadManager_Settings().asynchronous = false;
  EXPECT_EQ(Drawn(Page(0)), kRed);  // the archive group's page is made on the device
  const double mainReady = Num("texture_is_ready", {0.0 + Page(0)});
  EXPECT_EQ(mainReady, 1);
  TextureGroup_UpdateStatus(0);
  EXPECT_EQ(TextureLoadManager_GetGroupStatus(0), 3);
  EXPECT_EQ(Num("texturegroup_load", {A{}}), -1);  // not a name
  int ext = -1;
  TextureGroup_Find("ext", &ext);
  EXPECT_EQ(Num("texturegroup_load", {"ext"}), 0);
  EXPECT_EQ(Num("texturegroup_get_status", {"ext"}), 3);
  EXPECT_EQ(Num("texture_is_ready", {"ext"}), 1);
  EXPECT_EQ(Drawn(Page(1)), kGreen);
  EXPECT_EQ(Drawn(Page(2)), kBlue);  // the save area's copy
  EXPECT_NE(console.text.find("Loaded texture - pages/ext_1.png - "), std::string::npos);
  EXPECT_FALSE(TextureLoadManager_LoadGroup(ext, true, false));  // already there: nothing done
  Call("texture_flush", {"ext"});
  EXPECT_EQ(Num("texture_is_ready", {"ext"}), 0);
  EXPECT_EQ(Num("texture_is_ready", {double(Page(1))}), 0);
  EXPECT_EQ(Num("texture_is_ready", {"main"}), 1);  // other groups untouched
  Call("texture_prefetch", {double(Page(1))});
  EXPECT_EQ(Num("texture_is_ready", {double(Page(1))}), 1);
  Call("texture_is_ready", {"nope"});
  EXPECT_NE(console.text.find("texture_is_ready(): Texture group nope not found"), std::string::npos);
  EXPECT_TRUE(TextureLoadManager_UnloadGroup(ext));
  EXPECT_EQ(TextureLoadManager_GetGroupStatus(ext), 0);
  EXPECT_EQ(GR_Texture_GetD3DTexture(Page(1)), nullptr);
  EXPECT_FALSE(TextureLoadManager_UnloadGroup(0));
  EXPECT_NE(console.text.find("TextureLoadManager::UnloadGroup(): Texture group main is in WAD and can't be unloaded"),
            std::string::npos);
  EXPECT_EQ(Drawn(Page(0)), kRed);
}

TEST_F(TextureGroups, AMissingPageFileEndsTheGroupFailedAndUnloaded) {
  ASSERT_TRUE(LoadGroups());
  Bundle().erase("pages/ext_0.png");
  EXPECT_FALSE(TextureLoadManager_LoadGroup(1, true, false));
  EXPECT_EQ(TextureGroup_Get(1)->failed, 1);
  EXPECT_EQ(TextureLoadManager_GetGroupStatus(1), 0);
  EXPECT_EQ(GR_Texture_GetLoadedPage(Page(1))->loadFailed, -1);
  EXPECT_FALSE(TextureLoadManager_LoadGroup(9, true, false));
  EXPECT_NE(console.text.find("TextureLoadManager::LoadGroup(): Texture group with index 9 not found"), std::string::npos);
}

TEST_F(TextureGroups, AQueuedPageShowsTheLoadingImageForAFrameThenItsOwn) {
  ASSERT_TRUE(LoadGroups());
  ASSERT_TRUE(GR_StartFrame());
  static int lender;
  lender = Page(3);
  g_TextureLoadingSpritePage = [](int) { return lender; };
  TextureLoadManager_Settings().loadingSprite = 0;
  std::vector<uint32_t> frames;
  for (int frame = 0; frame < 8; ++frame) {
    frames.push_back(Drawn(Page(1)));
    TextureLoadManager_Update();
  }
  EXPECT_EQ(frames.front(), kWhite);
  EXPECT_EQ(frames.back(), kGreen);
  EXPECT_EQ(TextureLoadManager_GetGroupStatus(1), 3);
  EXPECT_EQ(GR_Texture_GetLoadedPage(Page(1))->borrowed, 0);
}

TEST_F(TextureGroups, TheFallbackImageStandsInForLoadingPagesWithoutALoadingSprite) {
  EXPECT_FALSE(LoadGroups(1, 2));
  ASSERT_TRUE(LoadGroups(1, 1));
  const EmbeddedImage* disk = GR_EmbeddedImage_Find("pt_shape_disk", true);
  ASSERT_NE(disk, nullptr);
  EXPECT_EQ(disk->entry, GR_TexturePageEntry_Get(1));
  EXPECT_EQ(GR_EmbeddedImage_Find("pt_shape_disk", false), nullptr);
  EXPECT_EQ(GR_EmbeddedImage_Find(nullptr, true), nullptr);
  EXPECT_EQ(GR_EmbeddedImage_Find("none", false)->entry, nullptr);
  ASSERT_NE(GR_Texture_FindFallback(), nullptr);
  ASSERT_TRUE(GR_StartFrame());
  EXPECT_EQ(Drawn(Page(1)), kWhite);  // loading: the fallback's page on loan
  for (int frame = 0; frame < 8; ++frame) TextureLoadManager_Update();
  EXPECT_EQ(Drawn(Page(1)), kGreen);
}

TEST_F(TextureGroups, FreeingALenderEndsItsLoans) {
  ASSERT_TRUE(LoadGroups());
  static int lender;
  lender = SolidPage(2, 2, kWhite);
  g_TextureLoadingSpritePage = [](int) { return lender; };
  TextureLoadManager_Settings().loadingSprite = 0;
  TexturePage* p = GR_Texture_Get(Page(1), false, false, false, true);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->borrowed, 1);
  EXPECT_EQ(GR_Texture_GetD3DTexture(Page(1)), nullptr);
  GR_Texture_Free(lender);
  EXPECT_EQ(p->texture, nullptr);
  EXPECT_EQ(p->borrowed, 0);
  TextureLoadManager_Reset();
}

TEST_F(TextureGroups, GroupListsAndModesThroughTheBuiltins) {
  ASSERT_TRUE(LoadGroups());
  int index = -1;
  ASSERT_NE(TextureGroup_Find("main", &index), nullptr);
  ExpectNear(Call("texturegroup_get_sprites", {"main"}), {7});
  ExpectNear(Call("texturegroup_get_textures", {"ext"}), {double(Page(1)), double(Page(2))});
  EXPECT_TRUE(Call("texturegroup_get_fonts", {"nope"}).empty());
  RaisedErrors().clear();
  Call("texturegroup_get_sprites", {});
  EXPECT_TRUE(Raised("texturegroup_get_sprites() - needs the name of the texture group"));
  Call("texturegroup_set_mode", {1, 0, 5});
  EXPECT_FALSE(TextureLoadManager_Settings().implicit);
  EXPECT_EQ(TextureLoadManager_Settings().loadingSprite, 5);
  // Explicit mode: drawing an unloaded external page asks for nothing.
  EXPECT_EQ(GR_Texture_Get(Page(1), false, false, false, true), nullptr);
  EXPECT_FALSE(TextureLoadManager_HasGroupRequest(1));
  TextureLoadManager_Reset();
}

}  // namespace
