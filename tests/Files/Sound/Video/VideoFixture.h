// Shared set-up of the video tests: a headless graphics device, the audio layer on the
// memory device, the video builtins, the asynchronous events fired into a list, the player's
// states recorded, and frames of sound pulled through the mixer while the player ticks.
#pragma once
#include <atomic>
#include <map>

#include "Files/Code/RefString.h"
#include "Files/Function/Function_Video.h"
#include "Files/IO/LoadSaveFOpen.h"
#include "Files/Sound/Video_Main.h"
#include "Files/Support/Support_Data_Structures.h"
#include "tests/Files/Function/BuiltinTestSupport.h"
#include "tests/Files/Graphics/GraphicsFixture.h"
#include "tests/Files/Sound/AudioTestSupport.h"
#include "tests/Host/Media/MediaTestSupport.h"

namespace videotest {

using mediatest::WaitFor;

inline std::vector<std::string>& Fired() {
  static std::vector<std::string> v;
  return v;
}
inline void Fire(int kind) {
  std::string type = "?";
  RValue k;
  RValue_InitString(&k, "type");
  if (CDS_Map* map = DsMap_Get(g_AsyncLoadMap))
    if (SDsMapEntry* e = map->Find(&k))
      if (RValue_Kind(&e->value) == VALUE_STRING) type = RValue_GetCString(&e->value);
  RValue_Free(&k);
  Fired().push_back(std::to_string(kind) + " " + type);
}
inline int FiredCount(const std::string& what) {
  int n = 0;
  for (auto& f : Fired()) n += f == what;
  return n;
}

inline std::vector<int>& States() {
  static std::vector<int> v;
  return v;
}
inline void RecordState(int s) { States().push_back(s); }

inline std::atomic<int64_t>& Clock() {
  static std::atomic<int64_t> t{0};
  return t;
}
inline int64_t ClockNow() { return Clock().load(); }

class VideoTest : public gfxtest::GraphicsTest {
 protected:
  void SetUp() override {
    StartDevice(64, 64);
    ASSERT_TRUE(audiotest::OpenAudio(ALC_OUTPUT_MEMORY));
    static bool registered = false;
    if (!registered) {
      Video_RegisterBuiltins();
      registered = true;
    }
    Fired().clear();
    States().clear();
    Clock() = 0;
    Video_SetClock(ClockNow);
    Video_SetStateObserver(RecordState);
  }
  void TearDown() override {
    Video_Shutdown();
    Video_ForgetDrawTargets();
    Video_SetStateObserver(nullptr);
    Video_SetClock(nullptr);
    AsyncRequests_FreeAll();
    audiotest::CloseAudio();
    GraphicsTest::TearDown();
  }
  static double Real(const char* name, std::vector<bt::V> args = {}) { return bt::Call(name, std::move(args)).Real(); }
  void Tick() {
    Video_Tick();
    AsyncRequests_Walk(Fire);
  }
  // Ticks until the player reaches `state` (a bounded wait on the decode thread).
  bool TickUntilState(int state) {
    return WaitFor([&] {
      Tick();
      return Video_GetState() == state;
    });
  }
  // Pulls `seconds` of the 48 kHz stereo output in 10-ms blocks, ticking the player and
  // waiting before each block for the decode thread to have queued sound for it (or for the
  // clip's last few milliseconds, or a close). Once the clip's end has been heard it waits for
  // the session to answer the end (an end, or a loop's restart queueing sound again): a device
  // pulls a block each 10 ms, and a loop of pulls that does not wait would hear seconds of
  // silence before the session, which looks for the end every few milliseconds, has seen it.
  std::vector<float> Hear(double seconds) {
    std::vector<float> out;
    const int blocks = int(seconds * 100 + 0.5);
    for (int i = 0; i < blocks; ++i) {
      WaitFor([&] {
        Tick();
        const int32_t waiting = Video_SoundWaiting();
        const bool lastFew = Video_GetPosition() >= Video_GetDuration() - 15;
        return waiting >= 441 || (lastFew && waiting > 0) || Video_GetState() >= 6 || Video_GetState() == 5;
      });
      std::vector<float> block(480 * 2);
      EXPECT_TRUE(ALC_MemoryDevicePull(block.data(), 480));
      out.insert(out.end(), block.begin(), block.end());
    }
    Tick();
    return out;
  }
  static float Peak(const std::vector<float>& s, size_t from = 0) {
    float p = 0;
    for (size_t i = from; i < s.size(); ++i) p = std::max(p, std::fabs(s[i]));
    return p;
  }
  // The pixel at (x, y) of the surface video_draw returns, as {R, G, B, A}; all -1 when it
  // returns no surface.
  std::array<int, 4> Drawn(int x, int y) {
    bt::V r = bt::Call("video_draw");
    std::array<int, 4> px{-1, -1, -1, -1};
    const int surface = int(r.At(1).Real());
    if (r.At(0).Real() != 0 || surface < 0) return px;
    const uint32_t v = PixelAt(GR_Texture_GetD3DTexture(GR_Surface_GetTexture(surface)), x, y);
    for (int k = 0; k < 4; ++k) px[k] = int((v >> (8 * k)) & 0xFF);
    return px;
  }
  static bool Red(const std::array<int, 4>& p) { return p[0] >= 200 && p[1] <= 60 && p[2] <= 60; }
  static bool Blue(const std::array<int, 4>& p) { return p[2] >= 200 && p[0] <= 60 && p[1] <= 60; }

  // Opens the clip and ticks until it plays.
  void OpenAndPlay(const std::string& path) {
    bt::Call("video_open", {path.c_str()});
    ASSERT_TRUE(TickUntilState(2)) << console.text;
  }

  mediatest::TempFolder folder_;
};

}  // namespace videotest
