// Page files read and decoded on the job workers: the decoder jobs of every format, and queued
// group loads whose reads and decodes leave the main thread while the page shows its loan.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "Files/Graphics_API/Image/Image_Decode.h"
#include "Files/IO/LoadSave.h"
#include "Platform/JobManager.h"
#include "Platform/MemoryManager.h"
#include "tests/Files/Graphics/TestImages.h"
#include "tests/Files/Graphics/TextureGroupsFixture.h"

using namespace gfxtest;
using namespace gfxgroups;

namespace {

// The result a decoder job hands back, waited for by the test thread.
struct Decoded {
  std::mutex lock;
  std::condition_variable done;
  bool called = false;
  uint32_t firstPixel = 0;
  int width = 0, height = 0;
  bool nullPixels = false;
  uint64_t value = 0;
  std::thread::id thread;
};
Decoded* s_decoded = nullptr;

void OnDecoded(uint8_t* pixels, int width, int height, uint64_t value, bool) {
  std::lock_guard<std::mutex> hold(s_decoded->lock);
  s_decoded->called = true;
  s_decoded->width = width;
  s_decoded->height = height;
  s_decoded->nullPixels = pixels == nullptr;
  if (pixels) std::memcpy(&s_decoded->firstPixel, pixels, 4);
  s_decoded->value = value;
  s_decoded->thread = std::this_thread::get_id();
  MemoryManager::Free(pixels);
  s_decoded->done.notify_all();
}

// Workers read the game's files from disk: the bundle's pages are written into a folder of
// their own that stands as the game's folder.
class WorkerTest : public TextureGroups {
 protected:
  void SetUp() override {
    TextureGroups::SetUp();
    dir_ = std::filesystem::temp_directory_path() / ("kv_pages_" + std::to_string(std::random_device{}()));
    for (const auto& [name, data] : Bundle()) WriteGameFile(name, data);
    LoadSaveRoots roots{"", dir_.string() + "/"};
    LoadSave_OverrideRoots(&roots);
    JobManager_Start();
  }
  void TearDown() override {
    JobManager_Stop();
    LoadSave_OverrideRoots(nullptr);
    std::filesystem::remove_all(dir_);
    TextureGroups::TearDown();
  }
  void WriteGameFile(const std::string& name, const std::vector<uint8_t>& data) {
    std::filesystem::create_directories((dir_ / name).parent_path());
    std::ofstream(dir_ / name, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), data.size());
  }
  std::filesystem::path dir_;
  // Frames until the group's status reaches `status` (a bounded number; the workers are real).
  int FramesUntil(int group, int status) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int frames = 0;
    while (TextureLoadManager_GetGroupStatus(group) != status && std::chrono::steady_clock::now() < end) {
      TextureLoadManager_Update();
      ++frames;
      std::this_thread::yield();
    }
    return frames;
  }
};

TEST_F(WorkerTest, EveryFormatDecodesOnAWorkerAndABrokenImageCallsBackEmpty) {
  kvarchive::FrameImage qoi{2, 3, std::vector<uint32_t>(6, 0xFF102030u)};
  const std::vector<uint8_t> jpeg = EncodeGreyJpeg(5, 4, 200), png = SolidPng(3, 2, 0xFF0000FFu);
  struct Case {
    const char* name;
    std::vector<uint8_t> data;
    int width, height;
    uint32_t first;  // ignored for JPEG (lossy)
  } cases[] = {
      {"png", png, 3, 2, 0xFF0000FFu},
      {"qoi", kvarchive::EncodeQoi(qoi), 2, 3, 0xFF102030u},
      {"gif", EncodeGif(0, 0, 4, 4, std::vector<uint8_t>(16, 2), -1), 4, 4, 0xFF09073Cu},
      {"jpeg", jpeg, 5, 4, 0},
      {"cut png", std::vector<uint8_t>(png.begin(), png.begin() + 40), -1, -1, 0},
      {"cut jpeg", std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + 30), -1, -1, 0},
  };
  uint64_t value = 100;
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    Decoded d;
    s_decoded = &d;
    ASSERT_TRUE(Image_DecodeAsync(c.data.data(), static_cast<uint32_t>(c.data.size()), OnDecoded, ++value, -1, false));
    c.data.assign(c.data.size(), 0);  // the job decodes its own copy
    std::unique_lock<std::mutex> hold(d.lock);
    ASSERT_TRUE(d.done.wait_for(hold, std::chrono::seconds(5), [&] { return d.called; }));
    EXPECT_NE(d.thread, std::this_thread::get_id());
    EXPECT_EQ(d.value, value);
    EXPECT_EQ(d.width, c.width);
    EXPECT_EQ(d.height, c.height);
    EXPECT_EQ(d.nullPixels, c.width < 0);
    if (c.first) {
      EXPECT_EQ(d.firstPixel, c.first);
    }
    if (std::string(c.name) == "jpeg") {
      EXPECT_NEAR(int(d.firstPixel & 0xFF), 200, 2);
    }
  }
  s_decoded = nullptr;
  // The cut JPEG's library error waits for the main thread.
  EXPECT_EQ(Image_TakeWorkerErrors().size(), 1u);
  EXPECT_TRUE(Image_TakeWorkerErrors().empty());
  // No job serves unknown data, and nothing is queued without a callback.
  const uint8_t junk[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_FALSE(Image_DecodeAsync(junk, 8, OnDecoded, 0, -1, false));
  EXPECT_FALSE(ReadPNG_Async(junk, 8, nullptr, 0, -1, false));
  EXPECT_FALSE(ReadQOI_Async(nullptr, 8, OnDecoded, 0, -1, false));
}

std::atomic<int> s_serviceReads{0};

TEST_F(WorkerTest, AQueuedGroupReadsAndDecodesOnWorkersWhileItsPagesShowTheLoan) {
  ASSERT_TRUE(LoadGroups());
  // The main thread's reading service is not used for queued requests.
  s_serviceReads = 0;
  g_BufferFiles.readBundleFile = [](const std::string& n, std::vector<uint8_t>* o) {
    ++s_serviceReads;
    return ReadFrom(Bundle(), n, o);
  };
  ASSERT_TRUE(GR_StartFrame());
  static int lender;
  lender = Page(3);
  g_TextureLoadingSpritePage = [](int) { return lender; };
  TextureLoadManager_Settings().loadingSprite = 0;
  EXPECT_EQ(Drawn(Page(1)), kWhite);  // asks for the page: queued, the loan drawn
  EXPECT_FALSE(TextureLoadManager_LoadGroup(1, true, true));
  EXPECT_GE(FramesUntil(1, 3), 2);
  EXPECT_EQ(TextureLoadManager_GetGroupStatus(1), 3);
  EXPECT_EQ(Drawn(Page(1)), kGreen);
  EXPECT_EQ(Drawn(Page(2)), kBlue);  // the save area's copy
  EXPECT_EQ(s_serviceReads.load(), 0);
  EXPECT_NE(console.text.find("Loaded texture - pages/ext_0.png"), std::string::npos);
  for (int i = 0; i < 4; ++i) TextureLoadManager_Update();  // the finished requests leave
  EXPECT_FALSE(TextureLoadManager_HasGroupRequest(1));
  EXPECT_FALSE(TextureLoadManager_HasPageRequest(Page(1)));
}

TEST_F(WorkerTest, AMissingOrUndecodablePageFileEndsTheQueuedGroupFailed) {
  for (const char* damage : {"missing", "undecodable"}) {
    SCOPED_TRACE(damage);
    ASSERT_TRUE(LoadGroups());
    if (std::string(damage) == "missing")
      std::filesystem::remove(dir_ / "pages/ext_0.png");
    else
      WriteGameFile("pages/ext_0.png", std::vector<uint8_t>(Bundle()["pages/ext_0.png"].begin(),
                                                            Bundle()["pages/ext_0.png"].begin() + 40));
    EXPECT_FALSE(TextureLoadManager_LoadGroup(1, true, true));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (TextureLoadManager_HasGroupRequest(1) && std::chrono::steady_clock::now() < end) {
      TextureLoadManager_Update();
      std::this_thread::yield();
    }
    EXPECT_FALSE(TextureLoadManager_HasGroupRequest(1));
    EXPECT_EQ(TextureGroup_Get(1)->failed, 1);
    EXPECT_EQ(TextureLoadManager_GetGroupStatus(1), 0);
    EXPECT_EQ(GR_Texture_GetLoadedPage(Page(1))->loadFailed, -1);
    UnloadGameData();
  }
}

TEST_F(WorkerTest, UnloadingWhileReadsAndDecodesRunLeavesNothingBehind) {
  ASSERT_TRUE(LoadGroups());
  ASSERT_TRUE(GR_StartFrame());
  for (int round = 0; round < 20; ++round) {
    EXPECT_FALSE(TextureLoadManager_LoadGroup(1, true, true));
    for (int frame = 0; frame < round % 5; ++frame) TextureLoadManager_Update();
    EXPECT_TRUE(TextureLoadManager_UnloadGroup(1));
    for (int frame = 0; frame < 6; ++frame) TextureLoadManager_Update();
  }
  // Whatever the workers still hand back finds no request; a last load still completes.
  EXPECT_FALSE(TextureLoadManager_LoadGroup(1, true, true));
  FramesUntil(1, 3);
  EXPECT_EQ(TextureLoadManager_GetGroupStatus(1), 3);
  EXPECT_EQ(Drawn(Page(1)), kGreen);
}

}  // namespace
