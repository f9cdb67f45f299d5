// Texture groups from TGIN: remapped page lists, external page files read on demand (the save
// area first), synchronous and per-frame loads, lent images while a page loads, unloading,
// and the residency builtins over them.
#include <gtest/gtest.h>

#include "tests/Files/Graphics/BuiltinCall.h"
#include "Files/Graphics/Graphics_Primitives.h"
#include "Files/Graphics/Graphics_VertexBuffer.h"
#include "Files/Graphics/Graphics_VertexFormat.h"
#include "Files/Run/Run_CommandLine.h"
#include "tests/Files/Graphics/TextureGroupsFixture.h"

using namespace gfxtest;
using namespace gfxcall;
using namespace gfxgroups;

namespace {

// Group 0 is main, whose pages come with the archive, and group 1 is ext, whose pages are files.
// The statuses used in these tests are 0 for unloaded, 2 for main before any of its pages has been
// drawn, and 3 for ready.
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
  // An empty array is not a group name, so the builtin answers -1 rather than a status.
  EXPECT_EQ(Num("texturegroup_get_status", {A{}}), -1);
  EXPECT_EQ(TextureLoadManager_GetGroupStatus(0), 2);
  EXPECT_EQ(TextureLoadManager_GetGroupStatus(1), 0);
  EXPECT_EQ(TextureGroup_FindByTexture(Page(2)), 1);
}

// The first argument is the version of the group list. The other tests load with version 1, so 2
// is the nearest refused value.
TEST_F(TextureGroups, AVersionAboveOneIsRefused) { EXPECT_FALSE(LoadGroups(2)); }

TEST_F(TextureGroups, ASynchronousLoadReadsTheSaveAreaFirstAndFlushesOnlyItsGroup) {
  ASSERT_TRUE(LoadGroups());
  ASSERT_TRUE(GR_StartFrame());
  // With this off, texturegroup_load has to finish the whole group inside the call, which is why
  // no TextureLoadManager_Update appears before the checks below.
  TextureLoadManager_Settings().asynchronous = false;
  EXPECT_EQ(Drawn(Page(0)), kRed);  // the archive group's page is made on the device
  const double mainReady = Num("texture_is_ready", {0.0 + Page(0)});
  EXPECT_EQ(mainReady, 1);
  // Works out the status of group 0 again before it is read. It was 2 after loading and becomes 3
  // once Page(0) has been drawn.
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
  // A flush takes the textures off the device, so the group and its pages stop being ready, but it
  // is weaker than the unload further down, which returns the status to 0.
  Call("texture_flush", {"ext"});
  EXPECT_EQ(Num("texture_is_ready", {"ext"}), 0);
  EXPECT_EQ(Num("texture_is_ready", {double(Page(1))}), 0);
  EXPECT_EQ(Num("texture_is_ready", {"main"}), 1);  // other groups untouched
  // Prefetching by page number makes a flushed page ready again without a draw.
  Call("texture_prefetch", {double(Page(1))});
  EXPECT_EQ(Num("texture_is_ready", {double(Page(1))}), 1);
  Call("texture_is_ready", {"nope"});
  EXPECT_NE(console.text.find("texture_is_ready(): Texture group nope not found"), std::string::npos);
  EXPECT_TRUE(TextureLoadManager_UnloadGroup(ext));
  EXPECT_EQ(TextureLoadManager_GetGroupStatus(ext), 0);
  EXPECT_EQ(GR_Texture_GetD3DTexture(Page(1)), nullptr);
  // A group held in the archive has no page files to read back, so unloading it is refused with a
  // message, and the draw at the end shows that the refusal left its page usable.
  EXPECT_FALSE(TextureLoadManager_UnloadGroup(0));
  EXPECT_NE(console.text.find("TextureLoadManager::UnloadGroup(): Texture group main is in WAD and can't be unloaded"),
            std::string::npos);
  EXPECT_EQ(Drawn(Page(0)), kRed);
}

TEST_F(TextureGroups, AMissingPageFileEndsTheGroupFailedAndUnloaded) {
  ASSERT_TRUE(LoadGroups());
  // Page(1) is the first page of ext and comes from this file, so the group load meets the failure
  // at its first page.
  Bundle().erase("pages/ext_0.png");
  EXPECT_FALSE(TextureLoadManager_LoadGroup(1, true, false));
  EXPECT_EQ(TextureGroup_Get(1)->failed, 1);
  EXPECT_EQ(TextureLoadManager_GetGroupStatus(1), 0);
  // The page's flag reads -1 when set, while the group's failed field reads 1. Test such fields
  // against zero instead of comparing one with the other.
  EXPECT_EQ(GR_Texture_GetLoadedPage(Page(1))->loadFailed, -1);
  // Three groups exist, so index 9 is out of range and must be reported by number, as there is no
  // name to show.
  EXPECT_FALSE(TextureLoadManager_LoadGroup(9, true, false));
  EXPECT_NE(console.text.find("TextureLoadManager::LoadGroup(): Texture group with index 9 not found"), std::string::npos);
}

TEST_F(TextureGroups, AQueuedPageShowsTheLoadingImageForAFrameThenItsOwn) {
  ASSERT_TRUE(LoadGroups());
  ASSERT_TRUE(GR_StartFrame());
  // Static storage lets the lambda below use the variable without a capture, and keeps it valid if
  // the hook is called after this test returns.
  static int lender;
  lender = Page(3);
  g_TextureLoadingSpritePage = [](int) { return lender; };
  // Any sprite index will do here, since the hook ignores its argument and returns the lender
  // page.
  TextureLoadManager_Settings().loadingSprite = 0;
  std::vector<uint32_t> frames;
  // The draw comes before the update, so the first pixel is taken while the load is still waiting
  // and must be the lender's white. Just the first and last frames are compared, because the exact
  // frame in which the page arrives is not fixed.
  for (int frame = 0; frame < 8; ++frame) {
    frames.push_back(Drawn(Page(1)));
    TextureLoadManager_Update();
  }
  EXPECT_EQ(frames.front(), kWhite);
  EXPECT_EQ(frames.back(), kGreen);
  EXPECT_EQ(TextureLoadManager_GetGroupStatus(1), 3);
  // Once the page has its own image the loan must be over, or freeing the lender would take the
  // picture away from a loaded page.
  EXPECT_EQ(GR_Texture_GetLoadedPage(Page(1))->borrowed, 0);
}

TEST_F(TextureGroups, TheFallbackImageStandsInForLoadingPagesWithoutALoadingSprite) {
  // A second argument of 2 is refused and 1 is accepted. The accepted load follows directly, so a
  // refusal must leave nothing behind that blocks it.
  EXPECT_FALSE(LoadGroups(1, 2));
  ASSERT_TRUE(LoadGroups(1, 1));
  const EmbeddedImage* disk = GR_EmbeddedImage_Find("pt_shape_disk", true);
  ASSERT_NE(disk, nullptr);
  EXPECT_EQ(disk->entry, GR_TexturePageEntry_Get(1));
  // The flag has to match the kind of image: the disk is found with true and not with false, while
  // "none" is found with false and carries no page entry.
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
  // Asking for an unloaded page returns its record with the lender's texture on loan.
  // GR_Texture_GetD3DTexture still answers null for it, so callers cannot mistake the borrowed
  // texture for the page's own.
  TexturePage* p = GR_Texture_Get(Page(1), false, false, false, true);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->borrowed, 1);
  EXPECT_EQ(GR_Texture_GetD3DTexture(Page(1)), nullptr);
  // The borrower must let go of the texture here. Otherwise its pointer would refer to a texture
  // that went away with the lender.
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
  // An unknown name gives an empty list, while a missing argument, tested next, raises an error.
  EXPECT_TRUE(Call("texturegroup_get_fonts", {"nope"}).empty());
  RaisedErrors().clear();
  Call("texturegroup_get_sprites", {});
  EXPECT_TRUE(Raised("texturegroup_get_sprites() - needs the name of the texture group"));
  // The debug switch turns the overlay's texture-group panel (flag 0x80) on and off, leaving
  // the other flags.
  const uint32_t flags = Runner_DebugFlags();
  // Starts from a different flag so that the switch is seen to change one bit: 0x2 becomes 0x82
  // when on and 0x2 again when off.
  Runner_SetDebugFlags(0x2);
  // The arguments are explicit mode, the debug switch and the loading sprite, which is why
  // implicit is false and loadingSprite is 5 below.
  Call("texturegroup_set_mode", {1, 1, 5});
  EXPECT_EQ(Runner_DebugFlags(), 0x82u);
  Call("texturegroup_set_mode", {1, 0, 5});
  EXPECT_EQ(Runner_DebugFlags(), 0x2u);
  Runner_SetDebugFlags(flags);
  EXPECT_FALSE(TextureLoadManager_Settings().implicit);
  EXPECT_EQ(TextureLoadManager_Settings().loadingSprite, 5);
  // Explicit mode: drawing an unloaded external page asks for nothing.
  EXPECT_EQ(GR_Texture_Get(Page(1), false, false, false, true), nullptr);
  EXPECT_FALSE(TextureLoadManager_HasGroupRequest(1));
  TextureLoadManager_Reset();
}

// A group whose page file is missing is asked for and reported once, not at every draw, in
// either load mode.
TEST_F(TextureGroups, AMissingPageFileIsReadAndReportedOnceNotAtEachDraw) {
  static int reads;
  for (const bool queued : {true, false}) {
    SCOPED_TRACE(queued ? "queued" : "synchronous");
    ASSERT_TRUE(LoadGroups());
    ASSERT_TRUE(GR_StartFrame());
    Bundle().erase("pages/ext_0.png");
    reads = 0;
    // Counts the reads of the missing file and passes every request on, so the other page still
    // loads normally. The comparison adds 1 or 0.
    g_BufferFiles.readBundleFile = [](const std::string& n, std::vector<uint8_t>* o) {
      reads += n == "pages/ext_0.png";
      return ReadFrom(Bundle(), n, o);
    };
    TextureLoadManager_Settings().asynchronous = queued;
    console.text.clear();
    // Sixty frames with two draws each give 120 chances to ask again for a group that has failed,
    // yet one read is allowed.
    for (int frame = 0; frame < 60; ++frame) {
      Drawn(Page(1));
      Drawn(Page(2));
      TextureLoadManager_Update();
    }
    EXPECT_EQ(reads, 1);
    size_t lines = 0;
    for (size_t at = 0; (at = console.text.find("could not be loaded", at)) != std::string::npos; ++at) ++lines;
    EXPECT_EQ(lines, 1u) << console.text;
    EXPECT_NE(console.text.find("Texture group ext: page file pages/ext_0.png could not be loaded"), std::string::npos);
    EXPECT_TRUE(GR_Texture_LoadFailed(Page(1)));
    // The failure is marked on the page whose file is missing, not on its neighbour in the same
    // group.
    EXPECT_FALSE(GR_Texture_LoadFailed(Page(2)));
    // A script that asks again is served: the file is read again, with no second report.
    EXPECT_FALSE(TextureLoadManager_LoadGroup(1, false, false));
    EXPECT_EQ(reads, 2);
    // The second search starts one character after the first match, so finding nothing means the
    // report still stands alone.
    EXPECT_EQ(console.text.find("could not be loaded", console.text.find("could not be loaded") + 1), std::string::npos);
    GR_EndFrame(false);
    // Each mode begins with a fresh load, so the failure marks of the queued pass cannot hide a
    // read in the synchronous one.
    UnloadGameData();
  }
}

// A user primitive or vertex buffer over a page whose group is still loading draws
// untextured, without an error, and over its own image once the page is in.
TEST_F(TextureGroups, APrimitiveOverAPageStillLoadingDrawsUntextured) {
  ASSERT_TRUE(LoadGroups());
  ASSERT_TRUE(GR_StartFrame());
  static int lender;
  lender = Page(0);   // red: never the colour a primitive over a loading page shows
  g_TextureLoadingSpritePage = [](int) { return lender; };
  TextureLoadManager_Settings().loadingSprite = 0;
  // Draws a white 8 x 8 quad and reads a pixel well inside it. The flush is needed before the read
  // because the vertices are gathered in a batch, and clearing the errors first ties the later
  // check to this draw alone.
  auto drawQuad = [] {
    GR_D3D_Clear(0xFF000000u, 1.0f, 7);
    RaisedErrors().clear();
    GR_Draw_PrimitiveBegin(PR_TriangleStrip, Page(1));
    const float corners[4][4] = {{0, 0, 0, 0}, {8, 0, 1, 0}, {0, 8, 0, 1}, {8, 8, 1, 1}};
    for (const auto& v : corners) GR_Draw_VertexTexture_Colour(v[0], v[1], v[2], v[3], 0xFFFFFF, 1.0f);
    GR_Draw_PrimitiveEnd();
    VertexBuilder_Flush();
    return PixelAt(GR_D3D_GetBackBufferTexture(), 2, 2);
  };
  // The same quad from a vertex buffer.
  static bool registered = false;
  // Registering once per process keeps a repeated run of the test from adding the builtins again.
  if (!registered) {
    VertexFormat_RegisterFunctions();
    VertexBuffer_RegisterFunctions();
  }
  registered = true;
  Call("vertex_format_begin");
  Call("vertex_format_add_position");
  Call("vertex_format_add_colour");
  Call("vertex_format_add_texcoord");
  const double format = Num("vertex_format_end");
  const double vb = Num("vertex_create_buffer");
  Call("vertex_begin", {vb, format});
  // Two triangles that share the diagonal from (0, 0) to (8, 8), so six corners are needed where
  // the strip above uses four.
  const double corners[6][4] = {{0, 0, 0, 0}, {8, 0, 1, 0}, {8, 8, 1, 1}, {0, 0, 0, 0}, {8, 8, 1, 1}, {0, 8, 0, 1}};
  for (const auto& c : corners) {
    // The attributes are written in the order in which the format declared them: position, colour,
    // texcoord.
    Call("vertex_position", {vb, c[0], c[1]});
    Call("vertex_colour", {vb, 0xFFFFFF, 1});
    Call("vertex_texcoord", {vb, c[2], c[3]});
  }
  Call("vertex_end", {vb});
  auto submit = [vb] {
    GR_D3D_Clear(0xFF000000u, 1.0f, 7);
    RaisedErrors().clear();
    Call("vertex_submit", {vb, 4, double(Page(1))});
    VertexBuilder_Flush();
    return PixelAt(GR_D3D_GetBackBufferTexture(), 2, 2);
  };
  EXPECT_EQ(drawQuad(), kWhite);
  EXPECT_EQ(RaisedErrors(), "");
  // Just the lender's red is ruled out for the vertex buffer while the page loads; the exact
  // colour is left open.
  EXPECT_NE(submit(), kRed);
  EXPECT_EQ(RaisedErrors(), "");
  // The draws above asked for the group, and these updates let its pages arrive before the same
  // two shapes are drawn again.
  for (int frame = 0; frame < 8; ++frame) TextureLoadManager_Update();
  EXPECT_EQ(drawQuad(), kGreen);
  EXPECT_EQ(RaisedErrors(), "");
  EXPECT_EQ(submit(), kGreen);
  EXPECT_EQ(RaisedErrors(), "");
  VertexBuffer_FreeAll();
  VertexFormat_FreeAll();
  TextureLoadManager_Reset();
}

}  // namespace
