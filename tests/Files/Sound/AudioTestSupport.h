// Shared set-up for the audio tests: the object model (buses and effects are script
// objects), the audio layer on a memory device, the bus graph, a console that keeps what
// it is given, and a sink that collects ended source names.
#pragma once
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Sound/Audio_Bus.h"
#include "Files/Sound/KvOpenAL/ALC_Device.h"
#include "Files/Sound/KvOpenAL/KvOpenAL.h"
#include "Files/Sound/KvOpenAL/Mixer.h"
#include "tests/Files/Code/ObjectTestSupport.h"

namespace audiotest {

struct ConsoleCapture : tagIConsole {
  std::mutex lock;
  std::string text;
  void Output(const char* format, ...) override {
    char buf[1024];
    va_list a;
    va_start(a, format);
    std::vsnprintf(buf, sizeof buf, format, a);
    va_end(a);
    std::lock_guard<std::mutex> g(lock);
    text += buf;
  }
  std::string Text() {
    std::lock_guard<std::mutex> g(lock);
    return text;
  }
};

inline std::mutex& EndedLock() {
  static std::mutex m;
  return m;
}
inline std::vector<int32_t>& Ended() {
  static std::vector<int32_t> v;
  return v;
}
inline void CollectEnded(const int32_t* names, int32_t count) {
  std::lock_guard<std::mutex> g(EndedLock());
  Ended().insert(Ended().end(), names, names + count);
}
inline std::vector<int32_t> EndedNames() {
  std::lock_guard<std::mutex> g(EndedLock());
  return Ended();
}

inline int64_t& FakeNow() {
  static int64_t t = 0;
  return t;
}

// Opens the layer on an output device of the given kind and makes the bus graph; closes
// both in the shutdown order of the audio system.
inline bool OpenAudio(ALCOutputKind kind, int32_t format = AL_FORMAT_STEREO_FLOAT32, int32_t rate = 48000) {
  objtest::Setup();
  ALC_SetOutputRequest({kind, format, rate});
  // Made before the device's mixing thread starts, which reads it.
  if (!g_AudioBusManager) g_AudioBusManager = new AudioBusManager();
  if (!alcOpenDevice(nullptr, nullptr)) return false;
  {
    std::lock_guard<std::mutex> g(EndedLock());
    Ended().clear();
  }
  Mixer_SetEndedSink(CollectEnded);
  Mixer_SetPreviousBlockTime(0);
  alSetTickTime(0);
  alGetError();
  return true;
}

inline void CloseAudio() {
  ALCcontext* c = alcGetCurrentContext();
  if (c) alcCloseDevice(alcGetContextsDevice(c));
  alcMakeContextCurrent(nullptr);
  alcDestroyContext(c);
  delete g_AudioBusManager;
  g_AudioBusManager = nullptr;
  Mixer_SetEndedSink(nullptr);
  Mixer_SetClock(nullptr);
  ALC_SetOutputRequest({});
}

class MemoryDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(OpenAudio(ALC_OUTPUT_MEMORY)); }
  void TearDown() override { CloseAudio(); }
  // Pulls frames of the stereo float device.
  std::vector<float> Pull(int32_t frames, int32_t channels = 2) {
    std::vector<float> out((size_t)frames * (size_t)channels, -99.0f);
    EXPECT_TRUE(ALC_MemoryDevicePull(out.data(), frames));
    return out;
  }
  ALuint Source() {
    ALuint s = 0;
    alGenSources(1, &s);
    return s;
  }
  // A buffer over data (kept alive by the test).
  ALuint Buffer(ALenum format, const void* data, ALsizei bytes, ALsizei rate) {
    ALuint b = 0;
    alGenBuffers(1, &b);
    alBufferData(b, format, data, bytes, rate);
    return b;
  }
  ALint State(ALuint s) {
    ALint v = 0;
    alGetSourcei(s, AL_SOURCE_STATE, &v);
    return v;
  }
  ALint Geti(ALuint s, ALenum p) {
    ALint v = -1;
    alGetSourcei(s, p, &v);
    return v;
  }
};

}  // namespace audiotest
