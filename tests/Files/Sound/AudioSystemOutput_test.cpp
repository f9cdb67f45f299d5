// The system output end to end through SDL's disk driver: what the mixer plays lands in a
// file, read back and measured.
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "AudioTestSupport.h"

using namespace audiotest;

namespace {

TEST(SystemOutput, ATonePlayedThroughTheDiskDriverKeepsItsPitch) {
  const std::string path = "/tmp/kv_audio_disk_" + std::to_string(getpid()) + ".raw";
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", path.c_str(), 1);
  setenv("SDL_DISKAUDIODELAY", "0", 1);  // as fast as the mixer goes
  ASSERT_TRUE(OpenAudio(ALC_OUTPUT_SYSTEM));
  unsetenv("SDL_AUDIODRIVER");
  ALCdevice* d = alcGetContextsDevice(alcGetCurrentContext());
  ASSERT_EQ(ALC_DeviceKind(d), ALC_OUTPUT_SYSTEM);
  ASSERT_EQ(d->format, AL_FORMAT_STEREO_FLOAT32);
  const int32_t rate = d->frequency;
  std::vector<float> tone((size_t)rate);
  for (int32_t i = 0; i < rate; ++i) tone[(size_t)i] = 0.5f * std::sin(2.0f * 3.14159265f * 440.0f * (float)i / (float)rate);
  ALuint b = 0, s = 0;
  alGenBuffers(1, &b);
  alBufferData(b, AL_FORMAT_MONO_FLOAT32, tone.data(), rate * 4, rate);
  alGenSources(1, &s);
  alSourcei(s, AL_BUFFER, (ALint)b);
  alSourcei(s, AL_UNSPATIALISED, 1);
  alSourcePlay(s);
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (EndedNames().empty() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(EndedNames(), std::vector<int32_t>{(int32_t)s});
  CloseAudio();  // joins the callback thread: the file is whole
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::remove(path.c_str());
  unsetenv("SDL_DISKAUDIOFILE");
  unsetenv("SDL_DISKAUDIODELAY");
  const size_t frames = bytes.size() / 8;
  ASSERT_GE(frames, (size_t)rate);
  const float* samples = reinterpret_cast<const float*>(bytes.data());
  // The tone starts with the first block; find its first frame, then count sign changes.
  size_t first = 0;
  while (first < frames && samples[first * 2] == 0.0f && samples[first * 2 + 2] == 0.0f) ++first;
  int crossings = 0;
  for (size_t f = first + 1; f < first + (size_t)rate - 1 && f + 1 < frames; ++f)
    if ((samples[f * 2] < 0) != (samples[(f + 1) * 2] < 0)) ++crossings;
  const double hz = crossings / 2.0;
  EXPECT_NEAR(hz, 440.0, 1.0);
  // Left and right carry the same signal: an unspatialised mono source feeds both.
  EXPECT_EQ(samples[(first + 100) * 2], samples[(first + 100) * 2 + 1]);
}

}  // namespace
