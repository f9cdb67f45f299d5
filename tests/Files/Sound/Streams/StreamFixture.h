// Streamed and compressed sounds on the memory device at 44.1 kHz (no resampling: the output
// is the decoded samples), frames driven by hand, the streaming threads waited for before
// each block so a block never outruns them.
#pragma once
#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "Files/Sound/Audio_OggStream.h"
#include "tests/Files/Sound/SoundFixture.h"

namespace streamtest {

// Ogg Vorbis tones, encoded once per process.
inline const std::vector<uint8_t>& Tone(int channels, double seconds, double hertz = 440.0) {
  static std::map<std::tuple<int, double, double>, std::vector<uint8_t>> cache;
  auto& bytes = cache[{channels, seconds, hertz}];
  if (bytes.empty())
    bytes = kvarchive::EncodeOggVorbis(kvarchive::SineTone(44100, channels, static_cast<uint32_t>(seconds * 44100), hertz),
                                       channels, 44100);
  return bytes;
}

struct SoundDesc {
  std::string name;
  int32_t kind;  // 100 streamed from "<name>.ogg" beside the game, 102 compressed, 103 decoded
  std::vector<uint8_t> ogg;
};

class StreamTest : public sndtest::SoundTest {
 protected:
  void TearDown() override {
    sndtest::SoundTest::TearDown();
    Ogg_SetThreadStartFails(false);
  }
  // Sounds 0.. in order; streamed ones are written beside the game as files.
  void Load(const std::vector<SoundDesc>& wanted) {
    std::vector<kvarchive::SondDesc> sounds;
    std::vector<kvarchive::AudoEntry> data;
    for (const SoundDesc& s : wanted) {
      kvarchive::SondDesc d;
      d.name = s.name;
      d.kind = s.kind;
      if (s.kind == 100) {
        d.file = s.name + ".ogg";
        WriteGameFile(d.file, s.ogg);
      } else {
        d.dataIndex = static_cast<int32_t>(data.size());
        data.push_back({s.ogg, false});
      }
      sounds.push_back(d);
    }
    ASSERT_TRUE(LoadSounds(sounds, data).ok);
    StartAudio(false, 44100);
  }

  // True when a channel has both its chunks queued, or its last ones (or has ended): a block
  // then cannot run it dry. A chunk taken back for a refill leaves one queued, which a few
  // quick frames can play out before the thread puts it back; `strict` false settles for one
  // (a refill that fails does not put it back).
  static bool Ready(SOggThread* t, SOggChannel* c, bool strict) {
    std::lock_guard<Mutex> l(t->lock);
    if (!c->active) return true;
    if (c->command != 0) return false;
    ALint queued = 0, processed = 0;
    alGetSourcei(c->source, AL_BUFFERS_QUEUED, &queued);
    alGetSourcei(c->source, AL_BUFFERS_PROCESSED, &processed);
    if (processed != 0) return false;
    return queued >= 2 || (queued >= 1 && (!strict || c->decodedToEnd.load(std::memory_order_acquire)));
  }
  void WaitForStreams() {
    const auto now = std::chrono::steady_clock::now();
    const auto lenient = now + std::chrono::milliseconds(20), until = now + std::chrono::seconds(5);
    for (;;) {
      const bool strict = std::chrono::steady_clock::now() < lenient;
      bool ready = true;
      for (int32_t i = 0; i < g_OggAudio.ThreadCount(); ++i) {
        SOggThread* t = g_OggAudio.Thread(i);
        if (!t->threaded) continue;
        for (auto& c : t->channels) ready = ready && Ready(t, c.get(), strict);
      }
      if (ready) return;
      if (std::chrono::steady_clock::now() > until) {
        ADD_FAILURE() << "the streaming threads did not refill in time";
        return;
      }
      g_OggAudio.WakeThreads();
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  // One frame: the tick, the threads given their turn, 735 frames of stereo output.
  std::vector<float> StreamFrame() {
    sndtest::Now() += 16667;
    Audio_Tick();
    WaitForStreams();
    std::vector<float> block(735 * 2);
    ALC_MemoryDevicePull(block.data(), 735);
    AsyncRequests_Walk(sndtest::Fire);
    return block;
  }
  // The left channel over a number of frames.
  std::vector<float> Capture(int frames) {
    std::vector<float> left;
    for (int f = 0; f < frames; ++f) {
      const std::vector<float> b = StreamFrame();
      for (size_t i = 0; i < b.size(); i += 2) left.push_back(b[i]);
    }
    return left;
  }
  static std::vector<float> FromFirstSound(const std::vector<float>& s) {
    auto it = std::find_if(s.begin(), s.end(), [](float x) { return x != 0.0f; });
    return std::vector<float>(it, s.end());
  }
  static bool Silent(const std::vector<float>& s) {
    return std::all_of(s.begin(), s.end(), [](float x) { return x == 0.0f; });
  }
};

}  // namespace streamtest
