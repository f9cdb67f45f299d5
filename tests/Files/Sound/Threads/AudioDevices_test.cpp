// Output devices with threads: the null device's pacing on an injected clock, sources
// ending on time through it, shutdown joining its thread; the main thread changing gains,
// pitches, effect parameters and bus slots while the device thread mixes; the frame loop
// making the null device's blocks on the real clock, its thread asleep while they come;
// closing ending the thread's wait; the system driver taken afresh at each open.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "Files/Sound/Audio_Effect.h"
#include "Host/Audio/Host_Audio.h"
#include "Platform/Timing.h"
#include "tests/Files/Sound/AudioTestSupport.h"

using namespace audiotest;

namespace {

std::atomic<int64_t> g_now{0};
int64_t Clock() { return g_now.load(); }
void Yield(int64_t) { std::this_thread::yield(); }

// Waits (real time, bounded) until pred holds.
template <class F> bool WaitFor(F&& pred, int ms = 5000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

class NullDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    g_now = 0;
    ALC_SetNullDeviceClock(Clock, Yield);
    ASSERT_TRUE(OpenAudio(ALC_OUTPUT_NULL));
    device = alcGetContextsDevice(alcGetCurrentContext());
    ASSERT_EQ(ALC_DeviceKind(device), ALC_OUTPUT_NULL);
  }
  void TearDown() override {
    CloseAudio();
    ALC_SetNullDeviceClock(nullptr, nullptr);
  }
  ALCdevice* device = nullptr;
};

TEST_F(NullDevice, MixesThirtyBlocksASecondAndEndsSourcesOnTime) {
  EXPECT_EQ(device->format, AL_FORMAT_STEREO16);
  EXPECT_EQ(device->frequency, 48000);
  std::vector<int16_t> pcm(48000, 1000);  // one second
  ALuint b = 0, s = 0;
  alGenBuffers(1, &b);
  alBufferData(b, AL_FORMAT_MONO16, pcm.data(), 96000, 48000);
  alGenSources(1, &s);
  alSourcei(s, AL_BUFFER, (ALint)b);
  alSourcePlay(s);
  // Half a second: 15 blocks, the sound still playing.
  g_now = 500000;
  ASSERT_TRUE(WaitFor([&] { return ALC_NullDeviceBlocksMixed(device) == 15; })) << ALC_NullDeviceBlocksMixed(device);
  ALint state = 0;
  alGetSourcei(s, AL_SOURCE_STATE, &state);
  EXPECT_EQ(state, AL_PLAYING);
  EXPECT_TRUE(EndedNames().empty());
  g_now = 1000000;
  ASSERT_TRUE(WaitFor([&] { return ALC_NullDeviceBlocksMixed(device) >= 30; }));
  ASSERT_TRUE(WaitFor([&] { return !EndedNames().empty(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(ALC_NullDeviceBlocksMixed(device), 30);  // no block before its time
  EXPECT_EQ(EndedNames(), std::vector<int32_t>{(int32_t)s});
}

TEST_F(NullDevice, MainThreadChangesWhileTheDeviceMixes) {
  std::vector<int16_t> pcm(4800);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = (int16_t)((i * 37) % 2000);
  ALuint b = 0, src[8];
  alGenBuffers(1, &b);
  alBufferData(b, AL_FORMAT_MONO16, pcm.data(), 9600, 44100);
  alGenSources(8, src);
  AudioBus* bus = g_AudioBusManager->CreateBus();
  bus->emitters.push_back(reinterpret_cast<CEmitter*>(uintptr_t{0x100}));
  AudioBus* main = g_AudioBusManager->GetMainBus();
  for (int i = 0; i < 8; ++i) {
    alSourcei(src[i], AL_BUFFER, (ALint)b);
    alSourcei(src[i], AL_LOOPING, 1);
    alSource3f(src[i], AL_POSITION, (float)i, 0, -1);
    alSourceBus(src[i], i % 2 ? bus : nullptr);
    alSourcePlay(src[i]);
  }
  AudioEffectStruct* effects[4] = {AudioEffectStruct_Create(AUDIO_EFFECT_DELAY, nullptr),
                                   AudioEffectStruct_Create(AUDIO_EFFECT_TREMOLO, nullptr),
                                   AudioEffectStruct_Create(AUDIO_EFFECT_LPF2, nullptr),
                                   AudioEffectStruct_Create(AUDIO_EFFECT_REVERB1, nullptr)};
  std::atomic<bool> done{false};
  // The clock runs ahead in steps so the device keeps mixing.
  std::thread pacer([&] {
    while (!done) {
      g_now += 33334;
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
  });
  for (int round = 0; round < 32; ++round) {
    ALuint s = src[round % 8];
    alSourcef(s, AL_GAIN, (float)(round % 10) / 10.0f);
    alSourcef(s, AL_PITCH, 0.5f + (float)(round % 7) * 0.25f);
    effects[round % 4]->SetParam(1, (float)(round % 5) * 0.1f + 0.05f);
    effects[round % 4]->SetParam(0, (float)(round % 2));
    (round % 3 ? bus : main)->SetEffect(round % 8, round % 5 ? effects[round % 4] : nullptr);
    bus->gain.SetParam(1, (float)(round % 3) * 0.5f);
    bus->bypass = round % 4 == 0;
    if (round % 8 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const int64_t before = ALC_NullDeviceBlocksMixed(device);
  ASSERT_TRUE(WaitFor([&] { return ALC_NullDeviceBlocksMixed(device) > before + 2; }));
  done = true;
  pacer.join();
  for (int i = 0; i < 8; ++i) {
    main->SetEffect(i, nullptr);
    bus->SetEffect(i, nullptr);
  }
  for (AudioEffectStruct* e : effects) delete e;
  alcCloseDevice(device);  // joins the thread before the bus goes
  {
    std::lock_guard<Mutex> g(g_AudioBusManager->GetMutex());
    g_AudioBusManager->RemoveBus(bus);
  }
  delete bus;
}

int64_t FarAhead() { return int64_t{100000000}; }

// Frames make every block due by their start and none early (counted against readings taken
// around the opening); a frame on a test clock makes none; when frames stop, the thread
// makes the blocks on time again.
TEST(NullDeviceFrames, FramesMakeTheDueBlocksAndTheThreadStepsInWhenTheyStop) {
  const int64_t opened = Timing_GetMicroseconds();
  ASSERT_TRUE(OpenAudio(ALC_OUTPUT_NULL));
  const int64_t started = Timing_GetMicroseconds();
  ALCdevice* device = alcGetContextsDevice(alcGetCurrentContext());
  ASSERT_EQ(ALC_DeviceKind(device), ALC_OUTPUT_NULL);
  const int64_t block = (int64_t)device->updateSize * 1000000 / device->frequency;
  int64_t byFrames = 0, previous = 0, longestGap = 0;
  for (int frame = 0; frame < 16; ++frame) {
    // Every fourth gap is long but inside the backstop: a wake timed from the frame before
    // the short ones falls in it with a block due, which the thread must leave to the frame.
    std::this_thread::sleep_for(std::chrono::microseconds(frame % 4 ? 9000 : block * 5 / 3));
    const int64_t before = Timing_GetMicroseconds();
    if (frame > 0) longestGap = std::max(longestGap, before - previous);
    previous = before;
    byFrames += ALC_MixNullDeviceBlocks();
    const int64_t made = ALC_NullDeviceBlocksMixed(device), after = Timing_GetMicroseconds();
    EXPECT_GE(made, (before - started) / block) << "frame " << frame;
    EXPECT_LE(made, (after - opened) / block + 1) << "frame " << frame;
  }
  // Frames come well within the thread's two-block backstop: past the first, they make the
  // blocks, not the thread. A machine too busy to keep the frames inside it lets the thread
  // step in, as it should; the frames must still have made some.
  EXPECT_GT(byFrames, 0);
  if (longestGap < 2 * block) {
    EXPECT_GE(byFrames * 2, ALC_NullDeviceBlocksMixed(device)) << "longest gap " << longestGap;
  }
  Timing_SetClockOverride(FarAhead);
  EXPECT_EQ(ALC_MixNullDeviceBlocks(), 0);
  Timing_SetClockOverride(nullptr);
  EXPECT_LE(ALC_NullDeviceBlocksMixed(device), (Timing_GetMicroseconds() - opened) / block + 1);
  const int64_t later = Timing_GetMicroseconds() + 8 * block;
  std::this_thread::sleep_for(std::chrono::microseconds(later - Timing_GetMicroseconds()));
  EXPECT_TRUE(WaitFor([&] { return ALC_NullDeviceBlocksMixed(device) >= (later - started) / block; }))
      << ALC_NullDeviceBlocksMixed(device);
  CloseAudio();
}

// While frames come inside its backstop the thread sleeps through them: the frames push the
// backstop back without waking it, and only once it falls due within a block (not at every
// frame). Only a gap of a block or more may wake it (a machine too busy to keep the frames in
// time).
TEST(NullDeviceFrames, TheThreadSleepsWhileFramesCome) {
  ASSERT_TRUE(OpenAudio(ALC_OUTPUT_NULL));
  ALCdevice* device = alcGetContextsDevice(alcGetCurrentContext());
  ASSERT_EQ(ALC_DeviceKind(device), ALC_OUTPUT_NULL);
  const int64_t block = (int64_t)device->updateSize * 1000000 / device->frequency;
  ALC_MixNullDeviceBlocks();
  // The thread looks once more (its wait from before the first frame ends) and then sleeps.
  std::this_thread::sleep_for(std::chrono::microseconds(2 * block));
  ALC_MixNullDeviceBlocks();
  const int64_t before = ALC_NullDeviceThreadWakes(device), setsBefore = ALC_NullDeviceBackstopSets(device);
  const int64_t first = Timing_GetMicroseconds();
  int64_t previous = first, lateGaps = 0;
  for (int frame = 0; frame < 40; ++frame) {   // about eight backstops' time
    std::this_thread::sleep_for(std::chrono::microseconds(block / 3));
    const int64_t now = Timing_GetMicroseconds();
    if (now - previous >= block) ++lateGaps;
    previous = now;
    ALC_MixNullDeviceBlocks();
  }
  EXPECT_LE(ALC_NullDeviceThreadWakes(device) - before, 1 + lateGaps);
  // At most once a block of the frames' time (about every third frame), not 40 times.
  EXPECT_LE(ALC_NullDeviceBackstopSets(device) - setsBefore, (Timing_GetMicroseconds() - first) / block + 1);
  // Frames stop: the thread steps in again on time.
  const int64_t made = ALC_NullDeviceBlocksMixed(device);
  EXPECT_TRUE(WaitFor([&] { return ALC_NullDeviceBlocksMixed(device) >= made + 3; }))
      << ALC_NullDeviceBlocksMixed(device) - made;
  CloseAudio();
}

// With no frames the thread waits out each block; a close in the middle of that wait ends it
// at once instead of standing the rest of the block (a quarter of a block in, each time).
TEST(NullDeviceFrames, ClosingEndsTheThreadsWaitAtOnce) {
  int64_t closing = 0, block = 0;
  constexpr int kCloses = 8;
  for (int i = 0; i < kCloses; ++i) {
    ASSERT_TRUE(OpenAudio(ALC_OUTPUT_NULL));
    ALCdevice* device = alcGetContextsDevice(alcGetCurrentContext());
    ASSERT_EQ(ALC_DeviceKind(device), ALC_OUTPUT_NULL);
    block = (int64_t)device->updateSize * 1000000 / device->frequency;
    ASSERT_TRUE(WaitFor([&] { return ALC_NullDeviceBlocksMixed(device) >= 1; }));
    std::this_thread::sleep_for(std::chrono::microseconds(block / 4));
    const int64_t before = Timing_GetMicroseconds();
    CloseAudio();
    closing += Timing_GetMicroseconds() - before;
  }
  // Standing the rest of each wait would take about six blocks in all.
  EXPECT_LT(closing, 3 * block) << "closing " << kCloses << " devices took " << closing << " us";
}

// The system driver is taken afresh at each open, after the last close gave it back (on a
// thread of its own): a working driver, then one that cannot open, then the working one.
TEST(OutputDevices, EachOpenTakesTheDriverAfterTheLastCloseGaveItBack) {
  ConsoleCapture out;
  tagIConsole* saved = g_OutputConsole;
  g_OutputConsole = &out;
  const struct {
    const char* driver;
    ALCOutputKind kind;
  } cases[] = {{"dummy", ALC_OUTPUT_SYSTEM}, {"no-such-driver", ALC_OUTPUT_NULL}, {"dummy", ALC_OUTPUT_SYSTEM}};
  for (const auto& c : cases) {
    setenv("SDL_AUDIODRIVER", c.driver, 1);
    ASSERT_TRUE(OpenAudio(ALC_OUTPUT_SYSTEM));
    EXPECT_EQ(ALC_DeviceKind(alcGetContextsDevice(alcGetCurrentContext())), c.kind) << c.driver;
    CloseAudio();
  }
  unsetenv("SDL_AUDIODRIVER");
  HostAudio_Settle();
  g_OutputConsole = saved;
  EXPECT_EQ(out.Text(), "Could not initialize audio output device.  Falling back to use dummy output.\n");
}

TEST(OutputDevices, AnUnusableDriverFallsBackToTheNullDeviceWithOneLine) {
  ConsoleCapture out;
  tagIConsole* saved = g_OutputConsole;
  g_OutputConsole = &out;
  setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
  ASSERT_TRUE(OpenAudio(ALC_OUTPUT_SYSTEM));
  unsetenv("SDL_AUDIODRIVER");
  ALCdevice* d = alcGetContextsDevice(alcGetCurrentContext());
  EXPECT_EQ(ALC_DeviceKind(d), ALC_OUTPUT_NULL);
  CloseAudio();  // joins the null thread
  g_OutputConsole = saved;
  EXPECT_EQ(out.Text(), "Could not initialize audio output device.  Falling back to use dummy output.\n");
}

}  // namespace
