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
#include "Files/IO/LoadSaveFOpen.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Support/Support_Paths.h"
#include "Platform/JobManager.h"

using namespace spritetest;

namespace {

struct Event {
  int kind = 0;
  std::string filename;
  double id = -99, status = -99;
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
}

}  // namespace
