// make_archive: the demo description becomes an archive the loader accepts; a bad
// description writes nothing.
#include <gtest/gtest.h>

#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Sprite/Sprite_Vector.h"

#include <cstdlib>
#include <filesystem>
#include <random>
#include <fstream>

#include "Files/Graphics/Graphics_EmbeddedImages.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TextureGroups.h"
#include "Files/Graphics/Graphics_TexturePages.h"
#include "Files/Graphics_API/WinMetro/TexturesM.h"
#include "Files/Object/Object_Class.h"
#include "Files/Option/Option.h"
#include "Files/Path/Path_Class.h"
#include "Files/Path/Path_Main.h"
#include "Files/Room/Room_Tileset.h"
#include "Files/Run/Run_Chunks.h"
#include "Files/Run/Run_Load.h"
#include "Files/Graphics_API/WinMetro/ShaderM.h"
#include "tools/archive/ArchiveWriter.h"

namespace {

// Runs the make_archive tool as a child process on JSON descriptions and checks what it leaves
// behind. For a good description a test reads the written file's bytes or passes it through
// LoadWritten, which takes the runner's own loading steps, and then examines the sprite, page,
// object and other tables they filled. For a bad one it expects a nonzero exit status, no output
// file and, in the table-driven tests, a given message on the error stream. Those tables and the
// link services belong to the whole process, so a test that loads an archive ends by unloading the
// game data and putting back default services. Files live in a temporary folder per test, which
// has to outlast the load because external page files are read from it later.
void Quiet(ArchiveConsole, const char*) {}

std::filesystem::path TempDir(const char* name) {
  // A fresh random number follows the given name on each call, so test processes running side by
  // side do not share a folder. The caller owns the folder and removes it with remove_all at the
  // end of the test.
  std::filesystem::path d = std::filesystem::temp_directory_path() / (std::string(name) + std::to_string(std::random_device{}()));
  std::filesystem::create_directories(d);
  return d;
}

// Loads an archive the tool wrote as the runner does, quietly; a failure says which step refused it.
testing::AssertionResult LoadWritten(const std::string& win, ArchiveLinkServices s = {}) {
  // The services came in by value, so only this copy gets the silent log; lookups the caller
  // filled in are kept. They are installed, and the chunk loaders registered, before the first
  // loading step, because loading is what uses them.
  s.log = Quiet;
  Archive_SetLinkServices(s);
  Run_RegisterChunkLoaders();
  ArchiveStatus st = RunnerLoadGame(win, true);
  // Each step runs only when the one before it succeeded, so st still holds the first failure when
  // the end is reached. The pre-scan works on the image in g_Archive, so it cannot come before
  // RunnerLoadGame.
  if (st.ok) st = PreScanChunks(g_Archive.image.data(), static_cast<uint32_t>(g_Archive.image.size()));
  if (st.ok) st = LoadGameData();
  if (st.ok) return testing::AssertionSuccess();
  // Returning an AssertionResult instead of a bool lets ASSERT_TRUE print the loader's own message
  // when a step refuses the archive.
  return testing::AssertionFailure() << st.message;
}

TEST(MakeArchive, DemoDescriptionLoads) {
  std::filesystem::path dir = TempDir("kv_make_");
  std::string out = (dir / "data.win").string();
  // A zero status is asserted, not merely expected, since the rest of the test reads the file the
  // tool was to write.
  ASSERT_EQ(std::system((std::string(KV_MAKE_ARCHIVE) + " " + KV_DEMO_JSON + " " + out).c_str()), 0);
  ArchiveLinkServices s;
  // The demo carries a bytecode event: its names link against stand-in tables.
  s.functionFind = [](const char*) { return 100000; };
  // Like the function lookup, this answers each name with the same index. The test only loads the
  // demo and never runs its code, so the index does not have to lead anywhere.
  s.variableGlobalRegister = [](const char*, int) { return 100000; };
  s.variableInitNameTables = [](int, int, int) {};
  ASSERT_TRUE(LoadWritten(out, s));
  EXPECT_EQ(g_Archive.header.gameName, "VarnDemo");
  EXPECT_EQ(g_Archive.header.windowWidth, 640u);
  EXPECT_EQ(g_Archive.roomOrder, (std::vector<uint32_t>{0, 1}));   // rooms named in the order
  EXPECT_FLOAT_EQ(g_Archive.gameSpeed, 60.0f);
  EXPECT_EQ(g_RunnerOptions.versionMajor, 1);
  // The demo's sprites with their packed frames and the panel's nine-slice.
  const int walker = Sprite_Find("spr_walker"), panel = Sprite_Find("spr_panel");
  // The index is asserted before it is used: the checks below dereference what Sprite_Get returns
  // for it.
  ASSERT_GE(walker, 0);
  EXPECT_EQ(Sprite_Get(walker)->frameCount, 4);
  // Frames count from zero, so 3 is the last of the four.
  EXPECT_NE(Sprite_Get(walker)->Frame(3), nullptr);
  ASSERT_GE(panel, 0);
  // NineSliceOn is asserted first because the next check reads through the nineSlice pointer.
  ASSERT_TRUE(Sprite_Get(panel)->NineSliceOn());
  EXPECT_EQ(Sprite_Get(panel)->nineSlice->left, 8);
  // The badge: a vector sprite of three shapes, its bitmap on the sprite's one page entry.
  const CSprite* badge = Sprite_Get(Sprite_Find("spr_badge"));
  ASSERT_NE(badge, nullptr);
  EXPECT_EQ(badge->kind, kSpriteVector);
  ASSERT_EQ(badge->frames.size(), 1u);
  EXPECT_NE(badge->frames[0], nullptr);
  // Three shapes make four items because the bitmap takes item 0, whose entryIndex 0 is the
  // sprite's only frame entry. Item 2 is a shape whose first fill refers back to that bitmap by
  // its item number, also 0. The size is asserted so that indexing the items stays in range.
  ASSERT_EQ(badge->vectorData->items.size(), 4u);
  EXPECT_EQ(badge->vectorData->items[0].entryIndex, 0);
  EXPECT_EQ(badge->vectorData->items[2].subshapes[0].fills[0].bitmapItem, 0);
  EXPECT_EQ(badge->width, 48);
  // The bat's smooth loop.
  const int loop = Path_FindByName("pth_bat");
  ASSERT_GE(loop, 0);
  EXPECT_EQ(Path_Get(loop)->GetPointCount(), 5);
  EXPECT_EQ(Path_Get(loop)->GetKind(), 1);
  EXPECT_GT(Path_Get(loop)->GetLength(), 800);   // the corners cut
  // The meadow's tileset: the empty tile and three drawn ones, 32 pixels square.
  const int tiles = Background_Find("ts_meadow");
  ASSERT_GE(tiles, 0);
  EXPECT_EQ(Background_Get(tiles)->tileCount, 4);
  EXPECT_EQ(Background_Get(tiles)->tileWidth, 32);
  // The drawn splash and the flowers' external page group, as files beside the archive.
  std::ifstream splash(dir / "splash.png", std::ios::binary);
  std::string png((std::istreambuf_iterator<char>(splash)), std::istreambuf_iterator<char>());
  ASSERT_GT(png.size(), 8u);
  // A PNG file starts with one non-text byte and then the letters PNG, hence the substring from
  // position 1.
  EXPECT_EQ(png.substr(1, 3), "PNG");
  // The eight signature bytes, the four-byte length and the four-byte type of the first PNG chunk
  // put the width in bytes 16 to 19. 320 is 0x0140, so the last of them is 0x40.
  EXPECT_EQ(png[19], 0x40);  // 320 wide (big-endian width in the header)
  int garden = -1;
  const TextureGroupInfo* g = TextureGroup_Find("garden", &garden);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->loadType, 1);
  ASSERT_EQ(g->pages.size(), 1u);
  // The group's page list and a frame's page use the same numbering, so the two can be compared
  // directly. This ties the garden group to the page the flower was packed on.
  EXPECT_EQ(g->pages[0], Sprite_Get(Sprite_Find("spr_flower"))->Frame(0)->page);
  EXPECT_TRUE(std::filesystem::exists(dir / "pages" / "garden_0.qoi"));
  // The page has a record once the game data is loaded, but no texture: its pixels stay in the
  // file beside the archive until the group is loaded.
  EXPECT_EQ(GR_Texture_GetLoadedPage(g->pages[0])->texture, nullptr);
  // The hit flash, assembled from the demo's shader sources.
  const int flash = Shader_Find("sh_flash");
  ASSERT_GE(flash, 0);
  // Streaming the shader's error text shows why assembling failed, not just that it did.
  EXPECT_FALSE(Shader_Get(flash)->hasError) << Shader_Get(flash)->error;
  EXPECT_EQ(Shader_Get(flash)->version, 2u);
  UnloadGameData();
  Archive_SetLinkServices(ArchiveLinkServices{});
  std::filesystem::remove_all(dir);
}

TEST(MakeArchive, TexturePagesFromImageFilesAndEntriesLoad) {
  std::filesystem::path dir = TempDir("kv_make_pages_");
  {
    // A 3 x 2 QOI page: one pixel, then a run of five.
    std::ofstream f(dir / "page.qoi", std::ios::binary);
    // The cast is needed because 0x81 is 129, more than a signed char holds, and a braced list
    // refuses a narrowing conversion. The run of five after one pixel makes 6 pixels, which is 3 x
    // 2.
    const char qoi[] = {'f', 'i', 'o', 'q', 3, 0, 2, 0, 0, 0, 0, 0, char(0x81), 0x44};
    // A list of single characters gets no terminating zero, so sizeof is exactly the 14 bytes
    // listed. The end of this block closes the stream, which puts the bytes on disk before the
    // tool opens the file.
    f.write(qoi, sizeof qoi);
  }
  { std::ofstream(dir / "ok.json") << R"({"chunks":[{"tag":"GEN8"},
      {"tag":"TPAG","entries":[{"source":[0,0,3,2],"target":[1,1,3,2],"bound":[5,4],"page":1}]},
      {"tag":"TXTR","pages":[{"width":64,"height":32,"groupNumber":2},{"file":"page.qoi","mipLevels":1}]}]})"; }
  { std::ofstream(dir / "bad.json") << R"({"chunks":[{"tag":"GEN8"},{"tag":"TPAG","entries":[{"source":[0,0,3]}]}]})"; }
  const std::string tool = KV_MAKE_ARCHIVE;
  ASSERT_EQ(std::system((tool + " " + (dir / "ok.json").string() + " " + (dir / "ok.win").string()).c_str()), 0);
  // The bad description gives "source" three numbers where the good one gives four. The error
  // stream is discarded because a message is expected here and only the exit status and the
  // missing output are checked.
  EXPECT_NE(std::system((tool + " " + (dir / "bad.json").string() + " " + (dir / "bad.win").string() + " 2>/dev/null").c_str()), 0);
  EXPECT_FALSE(std::filesystem::exists(dir / "bad.win"));
  ASSERT_TRUE(LoadWritten((dir / "ok.win").string()));
  const TexturePageEntry* e = GR_TexturePageEntry_Get(0);
  ASSERT_NE(e, nullptr);
  // The description's page 1 is a position within TXTR. GR_Texture_TxtrPage turns such a position
  // into the loader's page number, so the entry is compared with that result and not with a plain
  // 1.
  EXPECT_EQ(e->page, GR_Texture_TxtrPage(1));
  // Two sizes are checked in one number: a bound of 5 by 4 gives 5 * 10 + 4 = 54. The checks below
  // do the same, with a factor of 100 where the height has two digits: 64 * 100 + 32 = 6432.
  EXPECT_EQ(e->boundWidth * 10 + e->boundHeight, 54);
  const TexturePage* external = GR_Texture_GetLoadedPage(GR_Texture_TxtrPage(0));
  const TexturePage* page = GR_Texture_GetLoadedPage(GR_Texture_TxtrPage(1));
  // Only page 1 must have a texture. Page 0 was described by its size alone, without a file, so
  // just its record is required.
  ASSERT_TRUE(external && page && page->texture);
  EXPECT_EQ(external->imageWidth * 100 + external->imageHeight, 6432);
  EXPECT_EQ(external->groupNumber, 2);
  EXPECT_EQ(page->imageWidth * 10 + page->imageHeight, 32);   // measured from the QOI header
  EXPECT_EQ(page->texture->mipLimit, 1u);
  UnloadGameData();
  Archive_SetLinkServices(ArchiveLinkServices{});
  std::filesystem::remove_all(dir);
}

// A page group of sprites packed onto pages of its own, written as page files beside the
// archive that the loader reads when the group is loaded; embedded images named by frame.
TEST(MakeArchive, ExternalPageGroupsAndEmbeddedImages) {
  std::filesystem::path dir = TempDir("kv_make_groups_");
  { std::ofstream(dir / "g.json") << R"({"chunks":[{"tag":"GEN8"},
      {"tag":"SPRT","sprites":[{"name":"near","frames":[{"width":4,"height":4,"fill":4278190335}]},
        {"name":"far","group":"ext","frames":[{"width":6,"height":2,"fill":4278255360},{"width":6,"height":2,"fill":4294901760}]}]},
      {"tag":"TXTR","packed":true,"external":["ext"]},
      {"tag":"TGIN","groups":[{"name":"main","pages":[0]},{"name":"ext","directory":"pages","extension":".qoi","loadType":1}]},
      {"tag":"EMBI","images":[{"name":"my_fallbacktexture","sprite":"far","frame":1},{"name":"plain","entry":0}]},
      {"tag":"STRG"}]})"; }
  const std::string tool = KV_MAKE_ARCHIVE;
  ASSERT_EQ(std::system((tool + " " + (dir / "g.json").string() + " " + (dir / "g.win").string()).c_str()), 0);
  // The file name is put together from the group: its directory, its name, the number of the page
  // within the group and its extension.
  ASSERT_TRUE(std::filesystem::exists(dir / "pages" / "ext_0.qoi"));
  ASSERT_TRUE(LoadWritten((dir / "g.win").string()));
  int ext = -1;
  const TextureGroupInfo* g = TextureGroup_Find("ext", &ext);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->loadType, 1);
  // The description lists no sprites for the group; the tool gathers them from the sprites' own
  // "group" field. "far" is the second sprite, so its index is 1.
  EXPECT_EQ(g->sprites, (std::vector<int32_t>{1}));
  ASSERT_EQ(g->pages.size(), 1u);
  const int farPage = Sprite_Get(Sprite_Find("far"))->Frame(0)->page;
  EXPECT_EQ(g->pages[0], farPage);
  // "near" has no group and must land on another page, otherwise loading it would depend on the
  // external file.
  EXPECT_NE(farPage, Sprite_Get(Sprite_Find("near"))->Frame(0)->page);
  EXPECT_EQ(GR_Texture_GetLoadedPage(farPage)->texture, nullptr);  // not read yet
  // The image is stored as "my_fallbacktexture", so this lookup has to succeed on a part of the
  // name only.
  const EmbeddedImage* fallback = GR_EmbeddedImage_Find("fallbacktexture", true);
  ASSERT_NE(fallback, nullptr);
  // The pointers are compared, so the image must refer to the very entry that frame 1 of "far"
  // uses, not to an equal one.
  EXPECT_EQ(fallback->entry, Sprite_Get(Sprite_Find("far"))->Frame(1));
  // The group loads from the file beside the archive.
  EXPECT_TRUE(TextureLoadManager_LoadGroup(ext, false, false));
  // The same page number that had no texture above must have one now. The group load reads
  // pages/ext_0.qoi, so the folder has to exist until this point.
  const TexturePage* p = GR_Texture_GetLoadedPage(farPage);
  ASSERT_TRUE(p && p->texture);
  EXPECT_EQ(p->imageWidth, 2048);
  UnloadGameData();
  Archive_SetLinkServices(ArchiveLinkServices{});
  std::filesystem::remove_all(dir);
}

// Art and sound from files: sprite frames cut from a PNG strip with their box from the opaque
// pixels or given, a tileset from a PNG sheet, sound data taken as the WAV and Ogg files are.
TEST(MakeArchive, SpritesTilesetsAndSoundsFromFiles) {
  std::filesystem::path dir = TempDir("kv_make_files_");
  const auto write = [&](const char* name, const std::vector<uint8_t>& bytes) {
    // The stream is a temporary that is destroyed at the end of this statement, so the file is
    // complete when the lambda returns. Binary mode keeps the bytes unchanged on platforms that
    // translate line ends.
    std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  };
  // A strip of two 4 x 3 frames: frame 0 has one opaque pixel at (1, 0), frame 1 at (3, 2).
  kvarchive::FrameImage strip;
  strip.width = 8;
  strip.height = 3;
  // 24 is 8 x 3 pixels. The top byte is the alpha, so this value is fully transparent although its
  // colour is white; a box taken from the opaque pixels must ignore it.
  strip.pixels.assign(24, 0x00FFFFFFu);
  strip.pixels[1] = 0xFF0000FFu;
  // Row 2 of an 8-wide strip starts at 16, frame 1 starts 4 further on and x is 3: index 23, the
  // strip's last pixel.
  strip.pixels[2 * 8 + 4 + 3] = 0xFF00FF00u;
  write("walk.png", kvarchive::EncodePng(strip));
  // A sheet of 2 x 2 tiles of 2 x 2 pixels, three used.
  kvarchive::FrameImage sheet;
  sheet.width = 4;
  sheet.height = 4;
  sheet.pixels.assign(16, 0xFF808080u);
  write("tiles.png", kvarchive::EncodePng(sheet));
  // Both sounds are made in memory and kept, because the test later searches the archive for
  // exactly these bytes.
  const std::vector<uint8_t> wav = kvarchive::MakeWavTone(22050, 1, 16, 500, 440.0);
  const std::vector<uint8_t> ogg = kvarchive::EncodeOggVorbis(kvarchive::SineTone(22050, 1, 4000, 330.0), 1, 22050);
  write("hit.wav", wav);
  write("song.ogg", ogg);
  { std::ofstream(dir / "f.json") << R"({"chunks":[{"tag":"GEN8"},
      {"tag":"SPRT","sprites":[{"name":"walk","strip":"walk.png","frameCount":2,"bbox":"opaque","bboxMode":0},
        {"name":"box","strip":"walk.png","frameCount":1,"bbox":[1,0,6,1],"bboxMode":2}]},
      {"tag":"BGND","tilesets":[{"name":"ts","sheet":"tiles.png","tileWidth":2,"tileHeight":2,"columns":2,"count":3}]},
      {"tag":"TXTR","packed":true},
      {"tag":"OBJT","objects":[{"name":"obj_masked_by_name","sprite":"walk","mask":"box"}]},
      {"tag":"SOND","sounds":[{"name":"hit","kind":101,"source":"hit.wav"},{"name":"song","kind":102,"source":"song.ogg"}]},
      {"tag":"AUDO"}]})"; }
  const std::string tool = KV_MAKE_ARCHIVE;
  ASSERT_EQ(std::system((tool + " " + (dir / "f.json").string() + " " + (dir / "f.win").string()).c_str()), 0);
  {
    // The sound files go into the archive byte for byte.
    std::ifstream f(dir / "f.win", std::ios::binary);
    // The stream iterators copy raw bytes without skipping white space, and a std::string may hold
    // zeros, so it serves as a byte buffer for the searches below.
    const std::string img((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_NE(img.find(std::string(wav.begin(), wav.end())), std::string::npos);
    EXPECT_NE(img.find(std::string(ogg.begin(), ogg.end())), std::string::npos);
  }
  Object_FreeAll();   // the objects of an archive loaded before in this process
  ASSERT_TRUE(LoadWritten((dir / "f.win").string()));
  const CSprite* walk = Sprite_Get(Sprite_Find("walk"));
  ASSERT_NE(walk, nullptr);
  EXPECT_EQ(walk->frameCount, 2);
  // The strip is 8 wide and holds 2 frames, so each is 4 wide: 4 * 10 + 3 = 43.
  EXPECT_EQ(walk->width * 10 + walk->height, 43);
  // Each frame's mask holds its own opaque pixel only: the strip was cut in the right place.
  ASSERT_NE(walk->GetMaskData(1), nullptr);
  // The arguments are x, y, the mask and the frame width. Each mask is asked for its own pixel and
  // for the other frame's, so frames that were swapped or shared one mask would fail too.
  EXPECT_TRUE(CSprite::MaskPixelSet(1, 0, walk->GetMaskData(0), 4));
  EXPECT_FALSE(CSprite::MaskPixelSet(3, 2, walk->GetMaskData(0), 4));
  EXPECT_TRUE(CSprite::MaskPixelSet(3, 2, walk->GetMaskData(1), 4));
  EXPECT_FALSE(CSprite::MaskPixelSet(1, 0, walk->GetMaskData(1), 4));
  // The opaque box spans both frames' pixels.
  EXPECT_EQ(walk->bbox.left, 1);
  EXPECT_EQ(walk->bbox.top, 0);
  EXPECT_EQ(walk->bbox.right, 3);
  EXPECT_EQ(walk->bbox.bottom, 2);
  const CSprite* box = Sprite_Get(Sprite_Find("box"));
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->frameCount, 1);
  // The same strip with a frame count of 1 is one frame of the full width. Its box is the one
  // given in the description, [1, 0, 6, 1], not one measured from the pixels.
  EXPECT_EQ(box->width, 8);
  EXPECT_EQ(box->bbox.left, 1);
  EXPECT_EQ(box->bbox.right, 6);
  EXPECT_EQ(box->bbox.bottom, 1);
  const CObject* masked = Object_FindByIndex(Object_FindByName("obj_masked_by_name"));
  ASSERT_NE(masked, nullptr);
  // The object uses "walk" as its sprite and "box" as its mask, so a mask taken from the sprite by
  // mistake would show here.
  EXPECT_EQ(masked->mask, Sprite_Find("box"));
  const CBackground* ts = Background_Get(Background_Find("ts"));
  ASSERT_NE(ts, nullptr);
  EXPECT_EQ(ts->tileCount, 4);   // the empty tile 0 and the sheet's three
  EXPECT_EQ(ts->columns, 2);
  EXPECT_EQ(ts->tileWidth * 10 + ts->tileHeight, 22);
  UnloadGameData();
  // The description has an OBJT chunk, and the object table is emptied by a call of its own after
  // UnloadGameData.
  Object_FreeAll();
  Archive_SetLinkServices(ArchiveLinkServices{});
  std::filesystem::remove_all(dir);
}

// Chunks given as a file or as hexadecimal text must appear in the archive unchanged behind their
// tag and size, while an impossible tag, a cut-off text and an absent description must each leave
// no output.
TEST(MakeArchive, RawChunksAndBadDescriptions) {
  std::filesystem::path dir = TempDir("kv_make_bad_");
  { std::ofstream(dir / "body.bin", std::ios::binary) << "abcd"; }
  { std::ofstream(dir / "ok.json") << R"({"chunks":[{"tag":"GEN8"},{"tag":"ZZZZ","file":"body.bin"},{"tag":"YYYY","hex":"01 02"}]})"; }
  { std::ofstream(dir / "bad.json") << R"({"chunks":[{"tag":"TOOLONG"}]})"; }
  { std::ofstream(dir / "broken.json") << R"({"chunks":[)"; }
  std::string tool = KV_MAKE_ARCHIVE;
  ASSERT_EQ(std::system((tool + " " + (dir / "ok.json").string() + " " + (dir / "ok.win").string()).c_str()), 0);
  std::ifstream f(dir / "ok.win", std::ios::binary);
  std::string img((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // The explicit length is needed because the text contains zeros, at which the constructor
  // without a length would stop. It is 4 bytes of tag, 4 of size with the low byte first, and 4 of
  // body: 12. The next search has a 2-byte body and so 10.
  EXPECT_NE(img.find(std::string("ZZZZ\x04\0\0\0abcd", 12)), std::string::npos);
  EXPECT_NE(img.find(std::string("YYYY\x02\0\0\0\x01\x02", 10)), std::string::npos);
  // missing.json is never written, which covers a description that cannot be opened.
  for (const char* bad : {"bad.json", "broken.json", "missing.json"}) {
    std::filesystem::path out = dir / (std::string(bad) + ".win");
    EXPECT_NE(std::system((tool + " " + (dir / bad).string() + " " + out.string() + " 2>/dev/null").c_str()), 0) << bad;
    EXPECT_FALSE(std::filesystem::exists(out)) << bad;
  }
  std::filesystem::remove_all(dir);
}

// A syntax error names its line and column; the output's folder is made when it is missing.
TEST(MakeArchive, SyntaxErrorsNameLineAndColumnAndTheOutputFolderIsMade) {
  std::filesystem::path dir = TempDir("kv_make_syntax_");
  const std::string tool = KV_MAKE_ARCHIVE;
  struct Case { const char* text; const char* message; };
  const Case cases[] = {
      {"{\"chunks\": [\n  {\"tag\" \"GEN8\"}\n]}", "JSON syntax error at line 2, column 10"},
      {"{\"chunks\": [\n  {\"tag\": \"GEN8\"}\n  {\"tag\": \"STRG\"}\n]}", "JSON syntax error at line 3, column 3"},
      {"{\"chunks\": [\n  {\"tag\": \"GE\u00e9\", \"x\": tru}]}", "JSON syntax error at line 2, column 26"},
      {"{\"chunks\": [\n", "JSON syntax error at line 2, column 1: the text ends inside the description"},
      {"{\"chunks\": []}\n}", "JSON syntax error at line 2, column 1: text after the description's end"},
  };
  for (const Case& c : cases) {
    // The trace adds the case's text to any failure in this round of the loop, since the checks
    // themselves are the same for all cases.
    SCOPED_TRACE(c.text);
    { std::ofstream(dir / "d.json", std::ios::binary) << c.text; }
    std::filesystem::path out = dir / "d.win", err = dir / "err.txt";
    // The redirection empties err.txt before the tool starts, so a message left by the previous
    // case cannot satisfy the search below.
    EXPECT_NE(std::system((tool + " " + (dir / "d.json").string() + " " + out.string() + " 2>" + err.string()).c_str()), 0);
    EXPECT_FALSE(std::filesystem::exists(out));
    std::ifstream e(err);
    std::string text((std::istreambuf_iterator<char>(e)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find(c.message), std::string::npos) << text;
  }
  { std::ofstream(dir / "ok.json") << R"({"chunks":[{"tag":"GEN8"}]})"; }
  // Two levels are absent, so making only the last folder would not be enough.
  const std::filesystem::path nested = dir / "new" / "deeper" / "data.win";
  ASSERT_EQ(std::system((tool + " " + (dir / "ok.json").string() + " " + nested.string()).c_str()), 0);
  // The outer header alone takes 8 bytes, so a larger file holds at least part of a chunk as well.
  EXPECT_GT(std::filesystem::file_size(nested), 8u);
  // A folder that cannot be made is named, and nothing is written.
  { std::ofstream(dir / "plain") << "a file"; }
  // "plain" exists as an ordinary file, so no folder of that name can be made.
  const std::filesystem::path blocked = dir / "plain" / "data.win", err = dir / "err.txt";
  EXPECT_NE(std::system((tool + " " + (dir / "ok.json").string() + " " + blocked.string() + " 2>" + err.string()).c_str()), 0);
  std::ifstream e(err);
  std::string text((std::istreambuf_iterator<char>(e)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("cannot make the folder " + (dir / "plain").string()), std::string::npos) << text;
  std::filesystem::remove_all(dir);
}

// Wrongly typed fields end the tool with a message naming the chunk, never an abort.
TEST(MakeArchive, WronglyTypedFieldsAreNamed) {
  std::filesystem::path dir = TempDir("kv_make_typed_");
  struct Case { const char* chunk; const char* message; };
  // Each text is a single chunk that the loop places after a GEN8 chunk to form a whole
  // description. Places in the messages count from zero: in the points [[1, 2], [3]] the faulty
  // one is the second, reported as point 1.
  const Case cases[] = {
      {R"({"tag":"GLOB","values":5})", "chunk GLOB: \"values\" is not an array"},
      {R"({"tag":"QDEN","values":{"a":1}})", "chunk QDEN: \"values\" is not an array"},
      {R"({"tag":"FEAT","names":[null]})", "chunk FEAT: \"names\" entry 0 is null"},
      {R"({"tag":"LANG","entries":"a"})", "chunk LANG: \"entries\" is not an array"},
      {R"({"tag":"LANG","languages":["en"]})", "chunk LANG: language 0 is not an object"},
      {R"({"tag":"OPTN","constants":[[null,"1"]]})", "chunk OPTN: constant 0 is null"},
      {R"({"tag":"GEN8","roomOrder":7})", "chunk GEN8: \"roomOrder\" is not an array"},
      {R"({"tag":"ZZZZ","hex":"0g"})", "chunk ZZZZ: \"g\" is not a hexadecimal digit"},
      {R"({"tag":"PATH","paths":[{"name":"p","points":5}]})", "chunk PATH: \"points\" is not an array"},
      {R"({"tag":"PATH","paths":[{"name":"p","points":[[1, 2], [3]]}]})",
       "chunk PATH: path 0: point 1 is not [x, y] or [x, y, speed]"},
      {R"({"tag":"TMLN","timelines":[{"name":"t","moments":[null]}]})", "chunk TMLN: timeline 0: moment 0 is null"},
      {R"({"tag":"SPRT","sprites":[{"name":"v","vector":{"shapes":[{"points":[0,0,1,1]}]}}]})",
       "chunk SPRT: sprite 0: vector: shape 0: \"points\" is not three or more x, y pairs"},
      {R"({"tag":"SPRT","sprites":[{"name":"v","vector":{"shapes":[{"points":[0,0,1,0,1,1],"bitmap":0}]}}]})",
       "chunk SPRT: sprite 0: vector: shape 0: \"bitmap\" names no frame"},
      {R"({"tag":"SPRT","sprites":[{"name":"v","vector":{"shapes":[{"points":[0,0,1,0,1,1],"gradient":1,"stops":3}]}}]})",
       "chunk SPRT: sprite 0: vector: shape 0: a gradient without \"stops\""},
  };
  std::string tool = KV_MAKE_ARCHIVE;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chunk);
    { std::ofstream(dir / "d.json") << R"({"chunks":[{"tag":"GEN8"},)" << c.chunk << "]}"; }
    std::filesystem::path out = dir / "d.win", err = dir / "err.txt";
    // An aborted tool would give a nonzero status too, so it is the message check below that shows
    // the error was reported properly.
    EXPECT_NE(std::system((tool + " " + (dir / "d.json").string() + " " + out.string() + " 2>" + err.string()).c_str()), 0);
    EXPECT_FALSE(std::filesystem::exists(out));
    std::ifstream e(err);
    std::string text((std::istreambuf_iterator<char>(e)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find(c.message), std::string::npos) << text;
  }
  std::filesystem::remove_all(dir);
}

// Names that name nothing, and descriptions that would need an offset guessed, are refused
// with the place named.
TEST(MakeArchive, NamesThatNameNothingAreRefused) {
  std::filesystem::path dir = TempDir("kv_make_names_");
  struct Case { const char* description; const char* message; };
  // These are whole descriptions, because many cases depend on the code table or on which chunks
  // come before others. Three tile words do not fill 2 x 2 cells. The first drawn tile is reported
  // as tile 1, since tile 0 is the empty one. A box with right edge 4 does not fit a frame 4 wide,
  // whose last column is 3. Cases that name d.json as a picture or sound point at the description
  // itself: a file that exists beside it but has the wrong format.
  const Case cases[] = {
      {R"({"chunks":[{"tag":"OBJT","objects":[{"name":"a","parent":"b"}]}]})",
       "chunk OBJT: object 0: \"parent\" names no object \"b\""},
      {R"({"codeTable":["f"],"chunks":[{"tag":"OBJT","objects":[{"name":"a","events":[{"event":"Step","code":"g"}]}]}]})",
       "chunk OBJT: object 0: event 0: \"code\" names no code-table entry \"g\""},
      {R"({"chunks":[{"tag":"OBJT","objects":[{"name":"a","events":[{"event":"Jump","code":0}]}]}]})",
       "chunk OBJT: object 0: event 0: \"event\" names no event kind \"Jump\""},
      {R"({"chunks":[{"tag":"OBJT","objects":[{"name":"a","events":[{"event":"Collision","sub":"z","code":0}]}]}]})",
       "chunk OBJT: object 0: event 0: \"sub\" names no object \"z\""},
      {R"({"chunks":[{"tag":"OBJT","objects":[{"name":"a"},{"name":"a"}]}]})",
       "chunk OBJT: two slots are named \"a\""},
      {R"({"chunks":[{"tag":"ROOM","rooms":[{"name":"r","instances":[{"object":"ghost"}]}]}]})",
       "chunk ROOM: room 0: instance 0: \"object\" names no object \"ghost\""},
      {R"({"chunks":[{"tag":"ROOM","rooms":[{"name":"r","instances":[{"x":1}]}]}]})",
       "chunk ROOM: room 0: instance 0: no \"object\""},
      {R"({"chunks":[{"tag":"GEN8","roomOrder":["r","q"]},{"tag":"ROOM","rooms":[{"name":"r"}]}]})",
       "chunk GEN8: room order entry 1 names no room \"q\""},
      {R"({"chunks":[{"tag":"SCPT","scripts":[{"name":"s","code":"tql_Script_s"}]}]})",
       "chunk SCPT: script 0: \"code\" names no code-table entry \"tql_Script_s\""},
      {R"({"codeTable":["f","f"],"chunks":[]})", "\"codeTable\" lists \"f\" twice"},
      {R"({"chunks":[{"tag":"GLOB","values":["init"]}]})", "chunk GLOB: entry 0 names no code-table entry \"init\""},
      {R"({"chunks":[{"tag":"OBJT","objects":[{"name":"a","sprite":"spr_none"}]}]})",
       "chunk OBJT: object 0: \"sprite\" names no sprite \"spr_none\""},
      {R"({"chunks":[{"tag":"SPRT","sprites":[{"name":"s","frames":[{"shape":"star"}]}]}]})",
       "chunk SPRT: sprite 0: frame 0: unknown shape \"star\""},
      {R"({"chunks":[{"tag":"SPRT","sprites":[{"name":"s","frames":[{"width":2},{"width":3}]}]}]})",
       "chunk SPRT: sprite 0: frames differ in size"},
      {R"({"chunks":[{"tag":"ROOM","rooms":[{"name":"r","layers":[{"kind":"cloud"}]}]}]})",
       "chunk ROOM: room 0: layer 0: \"kind\" names no layer kind \"cloud\""},
      {R"({"chunks":[{"tag":"ROOM","rooms":[{"name":"r","layers":[{"kind":"tilemap","tileset":"ts"}]}]}]})",
       "chunk ROOM: room 0: layer 0: \"tileset\" names no tileset \"ts\""},
      {R"({"chunks":[{"tag":"BGND","tilesets":[{"name":"ts"}]},{"tag":"ROOM","rooms":[{"name":"r","layers":[
          {"kind":"tilemap","tileset":"ts","tilesWide":2,"tilesHigh":2,"tileWords":[1,1,1]}]}]}]})",
       "chunk ROOM: room 0: layer 0: \"tileWords\" must hold tilesWide x tilesHigh words"},
      {R"({"chunks":[{"tag":"BGND","tilesets":[{"name":"ts","tileWidth":8,"tiles":[{"width":4,"height":16}]}]}]})",
       "chunk BGND: tileset 0: tile 1: not the tile size"},
      {R"({"chunks":[{"tag":"TGIN","groups":[{"name":"g"}]}]})",
       "chunk TGIN: group 0: without \"pages\" it needs the packed TXTR before it"},
      {R"({"chunks":[{"tag":"TGIN","groups":[{"name":"g","pages":[],"sprites":["spr_x"]}]}]})",
       "chunk TGIN: group 0: sprite 0 names no sprite \"spr_x\""},
      {R"({"chunks":[{"tag":"SPRT","sprites":[{"name":"s","group":"far","frames":[{"width":2}]}]},
          {"tag":"TXTR","packed":true,"external":["far"]},{"tag":"TGIN","groups":[{"name":"near"}]}]})",
       "chunk TGIN: the external page group \"far\" has no group"},
      {R"({"chunks":[{"tag":"EMBI","images":[{"name":"e","entry":0}]}]})", "chunk EMBI: no TPAG entries come before it"},
      {R"({"chunks":[{"tag":"OBJT","objects":[{"name":"a","mask":"spr_none"}]}]})",
       "chunk OBJT: object 0: \"mask\" names no sprite \"spr_none\""},
      {R"({"chunks":[{"tag":"SPRT","sprites":[{"name":"s","strip":"none.png"}]}]})",
       "chunk SPRT: sprite 0: \"strip\": cannot read"},
      {R"({"chunks":[{"tag":"SPRT","sprites":[{"name":"s","strip":"d.json"}]}]})",
       "chunk SPRT: sprite 0: \"strip\": d.json: not a PNG image"},
      {R"({"chunks":[{"tag":"SPRT","sprites":[{"name":"s","frames":[{"width":4}],"bbox":[0,0,4,2]}]}]})",
       "chunk SPRT: sprite 0: \"bbox\" must be [left, top, right, bottom] inside the frame"},
      {R"({"chunks":[{"tag":"BGND","tilesets":[{"name":"ts","sheet":"none.png"}]}]})",
       "chunk BGND: tileset 0: \"sheet\": cannot read"},
      {R"({"chunks":[{"tag":"SOND","sounds":[{"name":"s","kind":101,"source":"d.json"}]}]})",
       "chunk SOND: sound 0: \"source\" d.json is not a WAV file"},
      {R"({"chunks":[{"tag":"SOND","sounds":[{"name":"s","kind":102,"source":"d.json"}]}]})",
       "chunk SOND: sound 0: \"source\" d.json is not an Ogg file"},
      {R"({"chunks":[{"tag":"SPRT","sprites":[{"name":"s","frames":[{"width":2}]}]},{"tag":"TXTR","packed":true},
          {"tag":"EMBI","images":[{"name":"e","sprite":"t"}]}]})",
       "chunk EMBI: image 0: \"sprite\" names no packed sprite"},
  };
  std::string tool = KV_MAKE_ARCHIVE;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    { std::ofstream(dir / "d.json") << c.description; }
    // The cases share one output name, so the check for its absence also depends on no earlier
    // case having written it.
    std::filesystem::path out = dir / "d.win", err = dir / "err.txt";
    EXPECT_NE(std::system((tool + " " + (dir / "d.json").string() + " " + out.string() + " 2>" + err.string()).c_str()), 0);
    EXPECT_FALSE(std::filesystem::exists(out));
    std::ifstream e(err);
    std::string text((std::istreambuf_iterator<char>(e)), std::istreambuf_iterator<char>());
    // Only a part of the output has to match, so the expected text may stop early, as "cannot
    // read" does before any further detail. On failure the whole output is printed.
    EXPECT_NE(text.find(c.message), std::string::npos) << text;
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
