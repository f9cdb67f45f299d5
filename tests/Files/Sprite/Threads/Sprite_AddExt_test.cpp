// Sprites loaded in the background: decoded on the job workers, built and reported by the
// frame's asynchronous walk with the image event's map.
#include "tests/Files/Sprite/SpriteFixture.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "Files/Code/RefString.h"
#include "Files/Graphics/Graphics_TexturePages.h"
#include "Files/Graphics_API/Image/Image_WritePNG.h"
#include "Files/Extension/Extension_Interface.h"
#define KV_ENGINE_VALUES 1
#include "Files/Extension/KvRunnerInterface.h"
#include "Files/Graphics/Graphics_DrawState.h"
#include "Files/IO/LoadSaveFOpen.h"
#include "Files/IO/LoadSaveHttp.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Support/Support_Paths.h"
#include "Platform/JobManager.h"
#include "tests/Files/IO/Files/HttpTestServer.h"

using namespace spritetest;

namespace {

struct Event {
  int kind = 0;
  std::string filename;
  double id = -99, status = -99, httpStatus = -99;
  bool hasMap = false;
};
std::vector<Event>& Events() {
  static std::vector<Event> e;
  return e;
}
double Number(CDS_Map* m, const char* key) {
  RValue k{};
  RValue_SetString(&k, key);
  SDsMapEntry* e = m->Find(&k);
  RValue_FreeAny(&k);
  return e ? RValue_AsReal(&e->value) : -1000;
}
void Fire(int kind) {
  CDS_Map* m = DsMap_Get(g_AsyncLoadMap);
  Event e;
  e.kind = kind;
  if (m) {
    RValue k{};
    RValue_SetString(&k, "filename");
    if (SDsMapEntry* f = m->Find(&k)) e.filename = RValue_GetCString(&f->value);
    RValue_FreeAny(&k);
    e.id = Number(m, "id");
    e.status = Number(m, "status");
    e.httpStatus = Number(m, "http_status");
    e.hasMap = true;
  }
  Events().push_back(e);
}

class SpriteAddExt : public SpriteTest {
 protected:
  void SetUp() override {
    SpriteTest::SetUp();
    dir_ = std::filesystem::temp_directory_path() / ("kv_addext_" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(dir_);
    setenv("XDG_DATA_HOME", dir_.c_str(), 1);
    JobManager_Start();
    Events().clear();
  }
  void TearDown() override {
    Http_Shutdown();
    AsyncRequests_FreeAll();
    JobManager_Stop();
    ResetShellPaths();
    g_Archive.header.gameName.clear();
    std::filesystem::remove_all(dir_);
    SpriteTest::TearDown();
  }
  void UseSaveArea() {
    g_Archive.header.gameName = "addext";
    ResetShellPaths();
  }
  // Asynchronous walks until an event arrives (bounded: the workers are real threads).
  void WalkUntilEvent() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (Events().empty() && std::chrono::steady_clock::now() < end) {
      AsyncRequests_Walk(Fire);
      std::this_thread::yield();
    }
  }
  std::filesystem::path dir_;
};

TEST_F(SpriteAddExt, FourFramesOfAHundredPixelStripAreTrimmedToTheirOpaqueColumns) {
  ASSERT_TRUE(LoadSprites({SpriteOf("a", {Solid(4, 4, 0xFFFFFFFFu)})}).ok);
  UseSaveArea();
  // Frame i has one opaque column at x = 3 + i, rows 2 to 7.
  std::vector<uint8_t> rgba(100 * 10 * 4, 0);
  for (int i = 0; i < 4; ++i)
    for (int y = 2; y < 8; ++y) {
      uint8_t* p = &rgba[(static_cast<size_t>(y) * 100 + 25 * i + 3 + i) * 4];
      p[0] = 255, p[3] = 255;
    }
  ASSERT_TRUE(write_png_file("strip.png", rgba.data(), 100, 10));
  const int index = Sprite_AddExt("strip.png", 4, 2, 1, true);
  ASSERT_EQ(index, 1);
  EXPECT_EQ(Sprite_Find("__newsprite1"), 1);
  EXPECT_EQ(Sprite_Get(index)->frameCount, 0);   // not built before the walk reports it
  WalkUntilEvent();
  ASSERT_EQ(Events().size(), 1u);
  EXPECT_EQ(Events()[0].kind, 60);
  EXPECT_EQ(Events()[0].filename, "strip.png");
  EXPECT_EQ(Events()[0].id, index);
  EXPECT_EQ(Events()[0].status, 0);
  const CSprite* s = Sprite_Get(index);
  ASSERT_EQ(s->frameCount, 4);
  EXPECT_EQ(s->width, 25);
  EXPECT_EQ(s->height, 10);
  EXPECT_EQ(s->originX, 2);
  for (int i = 0; i < 4; ++i) {
    const TexturePageEntry* e = s->Frame(i);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->sourceX, 25 * i + 3 + i) << i;
    EXPECT_EQ(e->targetX, 3 + i) << i;
    EXPECT_EQ(e->targetWidth, 1) << i;
    EXPECT_EQ(e->sourceWidth, 1) << i;
    EXPECT_EQ(e->targetY, 2) << i;
    EXPECT_EQ(e->targetHeight, 6) << i;
    EXPECT_EQ(e->boundWidth, 25) << i;
  }
  EXPECT_EQ(s->bbox.left, 3);
  EXPECT_EQ(s->bbox.right, 6);
  EXPECT_EQ(s->bbox.bottom, 7);
}

TEST_F(SpriteAddExt, MissingFilesUndecodableFilesAndDeletedSpritesReportTheirStatus) {
  ASSERT_TRUE(LoadSprites({SpriteOf("a", {Solid(4, 4, 0xFFFFFFFFu)})}).ok);
  UseSaveArea();
  // Found nowhere: -1 at once, the slot given back, status -3 in the next walk.
  EXPECT_EQ(Sprite_AddExt("nowhere.png", 1, 0, 0, false), -1);
  EXPECT_EQ(Sprite_Count(), 1);
  WalkUntilEvent();
  ASSERT_EQ(Events().size(), 1u);
  EXPECT_EQ(Events()[0].status, -3);
  EXPECT_EQ(Events()[0].id, -1);
  // Not an image: status -5, the sprite stays empty.
  {
    std::filesystem::create_directories(dir_ / "addext");
    std::ofstream(dir_ / "addext" / "notes.png") << "hello";
  }
  Events().clear();
  const int text = Sprite_AddExt("notes.png", 1, 0, 0, false);
  ASSERT_GE(text, 0);
  WalkUntilEvent();
  ASSERT_EQ(Events().size(), 1u);
  EXPECT_EQ(Events()[0].status, -5);
  EXPECT_EQ(Sprite_Get(text)->frameCount, 0);
  // Deleted before it was built: status -2 and nothing built.
  std::vector<uint8_t> rgba(8 * 8 * 4, 255);
  ASSERT_TRUE(write_png_file("white.png", rgba.data(), 8, 8));
  Events().clear();
  const int gone = Sprite_AddExt("white.png", 1, 0, 0, false);
  ASSERT_TRUE(Sprite_Remove(gone));
  WalkUntilEvent();
  ASSERT_EQ(Events().size(), 1u);
  EXPECT_EQ(Events()[0].status, -2);
  // The same when the workers had decoded it before the removal (8 x 8 pixels decode long
  // before the wait ends; the event is still only handled in the walk).
  Events().clear();
  const int late = Sprite_AddExt("white.png", 1, 0, 0, false);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_TRUE(Sprite_Remove(late));
  WalkUntilEvent();
  ASSERT_EQ(Events().size(), 1u);
  EXPECT_EQ(Events()[0].status, -2);
}

// Downloads served from 127.0.0.1: an 8 x 4 strip whose left frame is all background
// (magenta) and whose right frame is red above a magenta bottom row.
class SpriteDownloads : public SpriteAddExt {
 protected:
  void SetUp() override {
    SpriteAddExt::SetUp();
    std::vector<uint32_t> rgba(8 * 4, 0xFFFF00FFu);
    for (int y = 0; y < 3; ++y)
      for (int x = 4; x < 8; ++x) rgba[y * 8 + x] = 0xFF0000FFu;
    std::vector<uint8_t> png;
    ASSERT_TRUE(Image_EncodePNG(reinterpret_cast<const uint8_t*>(rgba.data()), 8, 4, &png));
    server_.Add("/strip.png", std::string(png.begin(), png.end()));
    server_.Add("/notes.png", "hello");
    savedOutput_ = g_OutputConsole;
    g_OutputConsole = &output_;
  }
  void TearDown() override {
    g_OutputConsole = savedOutput_;
    SpriteAddExt::TearDown();
  }
  // The image event the next download reports (the HTTP layer's progress events, kind 62
  // with status 1, are passed over).
  Event Next() {
    Events().clear();
    std::vector<Event> images;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (images.empty() && std::chrono::steady_clock::now() < end) {
      AsyncRequests_Walk(Fire);
      for (const Event& e : Events()) {
        if (e.kind == 62 && e.status == 1) continue;
        images.push_back(e);
      }
      Events().clear();
      std::this_thread::yield();
    }
    EXPECT_EQ(images.size(), 1u);
    return images.empty() ? Event{} : images[0];
  }
  httptest::Server server_;
  gfxtest::CaptureConsole output_;
  tagIConsole* savedOutput_ = nullptr;
};

TEST_F(SpriteDownloads, AddAndReplaceFillTheSlotWhenTheDownloadIsReported) {
  ASSERT_TRUE(LoadSprites({SpriteOf("a", {Solid(4, 4, 0xFFFFFFFFu)})}).ok);
  const std::string strip = server_.Url("/strip.png");
  const int index = Sprite_AddFromFile(strip.c_str(), 2, true, true, false, 3, 1);
  ASSERT_EQ(index, 1);
  EXPECT_EQ(Sprite_Get(index)->frameCount, 0);   // empty until the download is handled
  Event e = Next();
  EXPECT_EQ(e.kind, 60);
  EXPECT_EQ(e.filename, strip);
  EXPECT_EQ(e.id, index);
  EXPECT_EQ(e.httpStatus, 200);
  EXPECT_EQ(e.status, 0);
  const CSprite* s = Sprite_Get(index);
  ASSERT_EQ(s->frameCount, 2);
  EXPECT_EQ(s->width, 4);
  EXPECT_EQ(s->originX, 3);
  EXPECT_EQ(s->originY, 1);
  EXPECT_TRUE(s->precise);
  ASSERT_EQ(s->bitmaps.size(), 2u);
  EXPECT_EQ(s->bitmaps[0].At(1, 1) >> 24, 0u);   // the background was removed
  EXPECT_EQ(s->bitmaps[1].At(1, 1), 0xFF0000FFu);
  // A replace answers false at once; the slot keeps its index and name.
  EXPECT_FALSE(Sprite_ReplaceFromFile(0, strip.c_str(), 2, false, false, false, 0, 0));
  e = Next();
  EXPECT_EQ(e.id, 0);
  EXPECT_EQ(Sprite_Get(0)->frameCount, 2);
  EXPECT_STREQ(Sprite_GetName(0), "a");
  EXPECT_EQ(Sprite_Get(0)->bitmaps[0].At(1, 1), 0xFFFF00FFu);   // kept: no background removal
}

TEST_F(SpriteDownloads, FailedAndUndecodableDownloadsLeaveTheSpriteEmptyOrGiveThePlaceholder) {
  ASSERT_TRUE(LoadSprites({SpriteOf("a", {Solid(4, 4, 0xFFFFFFFFu)})}).ok);
  const struct {
    const char* path;
    double httpStatus, status;
    const char* output;
  } cases[] = {{"/none.png", 404, -1, ""}, {"/notes.png", 200, 0, "Failed to decode data in Sprite_Add "}};
  for (const auto& c : cases) {
    output_.text.clear();
    const std::string url = server_.Url(c.path);
    const int index = Sprite_AddFromFile(url.c_str(), 1, false, false, false, 0, 0);
    const Event e = Next();
    EXPECT_EQ(e.id, index) << c.path;
    EXPECT_EQ(e.httpStatus, c.httpStatus) << c.path;
    EXPECT_EQ(e.status, c.status) << c.path;
    EXPECT_EQ(output_.text, *c.output ? c.output + url + "\n" : "") << c.path;
    EXPECT_EQ(Sprite_Get(index)->frameCount, 0) << c.path;
  }
  // Asked for, a failed download gives the slot a circle in the draw colour with its edge
  // smoothed, and the event without a map.
  GR_Draw_SetColour(0x00FF00);
  const std::string none = server_.Url("/none.png");
  const int index = Sprite_AddFromFile(none.c_str(), 1, false, false, false, 0, 0, true);
  const Event e = Next();
  EXPECT_EQ(e.kind, 60);
  EXPECT_FALSE(e.hasMap);
  const CSprite* s = Sprite_Get(index);
  ASSERT_EQ(s->frameCount, 1);
  EXPECT_EQ(s->width, 64);
  ASSERT_EQ(s->bitmaps.size(), 1u);
  EXPECT_EQ(s->bitmaps[0].At(32, 32), 0xFF00FF00u);
  EXPECT_EQ(s->bitmaps[0].At(0, 0) >> 24, 0u);
  EXPECT_EQ(s->bitmaps[0].At(63, 63) >> 24, 0u);
  int softened = 0;
  for (uint32_t p : s->bitmaps[0].pixels) softened += (p >> 24) > 0 && (p >> 24) < 255;
  EXPECT_GT(softened, 32);
}

TEST_F(SpriteDownloads, BackgroundLoadsOfUrlsDecodeOnTheWorkersOrReportTheFailedDownload) {
  ASSERT_TRUE(LoadSprites({SpriteOf("a", {Solid(4, 4, 0xFFFFFFFFu)})}).ok);
  const std::string strip = server_.Url("/strip.png");
  const int index = Sprite_AddExt(strip.c_str(), 2, 0, 0, false);
  ASSERT_EQ(index, 1);
  Event e = Next();
  EXPECT_EQ(e.status, 0);
  EXPECT_EQ(e.httpStatus, 200);
  EXPECT_EQ(e.filename, strip);
  const CSprite* s = Sprite_Get(index);
  ASSERT_EQ(s->frameCount, 2);
  EXPECT_EQ(s->width, 4);
  EXPECT_EQ(s->Frame(1)->sourceX, 4);
  const std::string none = server_.Url("/none.png");
  const int failed = Sprite_AddExt(none.c_str(), 1, 0, 0, false);
  e = Next();
  EXPECT_EQ(e.id, failed);
  EXPECT_EQ(e.status, -1);
  EXPECT_EQ(e.httpStatus, 404);
  EXPECT_EQ(Sprite_Get(failed)->frameCount, 0);
}

}  // namespace

namespace {

// A library's own download through its interface table: an empty sprite and its record from
// slot 38 (origin 3, 4; 2 frames; remove background), the download with slots 36 and 37.
TEST_F(SpriteDownloads, ALibrarysDownloadFillsTheSpriteItMadeThroughTheInterfaceTable) {
  ASSERT_TRUE(LoadSprites({SpriteOf("a", {Solid(4, 4, 0xFFFFFFFFu)})}).ok);
  KvRunnerInterface table;
  Extension_FillInterface(&table);
  ASSERT_NE(table.spriteAddEmpty, nullptr);
  int index = -1;
  void* record = table.spriteAddEmpty(&index, 3, 4, 2, 2);
  ASSERT_EQ(index, 1);
  ASSERT_NE(record, nullptr);
  const auto* r = static_cast<const SpriteUrlRecord*>(record);
  EXPECT_EQ(r->index, 1);
  EXPECT_EQ(r->frames, 2);
  EXPECT_EQ(r->xorigin, 3);
  EXPECT_EQ(r->yorigin, 4);
  EXPECT_EQ(r->flags, 2);
  EXPECT_EQ(Sprite_Find("__newsprite1"), 1);
  const std::string strip = server_.Url("/strip.png");
  ASSERT_NE(table.httpGet(strip.c_str(), 0, table.httpSpriteProcess, table.httpSpriteCleanup, record), nullptr);
  const Event e = Next();
  EXPECT_EQ(e.kind, 60);
  EXPECT_EQ(e.id, 1);
  EXPECT_EQ(e.status, 0);
  const CSprite* s = Sprite_Get(1);
  ASSERT_EQ(s->frameCount, 2);
  EXPECT_EQ(s->originY, 4);
  EXPECT_EQ(s->bitmaps[0].At(0, 0) >> 24, 0u);   // flag 2: the background removed
  EXPECT_EQ(s->bitmaps[1].At(0, 0), 0xFF0000FFu);
}

}  // namespace
