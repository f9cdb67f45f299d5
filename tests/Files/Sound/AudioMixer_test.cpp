// The mixer read back from the memory device: channel routing, 3D gains and panning,
// distance models, resampling steps, loops, queues, start offsets, output conversion.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "AudioTestSupport.h"
#include "Files/Sound/KvOpenAL/KvOpenAL_Private.h"

using namespace audiotest;

namespace {

// Fixture for the tests that read float samples. The inherited SetUp opens a stereo float memory
// device at 48000 Hz with a fresh bus graph, and blocks are mixed when a test pulls them, so it
// decides how long a block is and what changes between two of them.
class AudioMixer : public MemoryDeviceTest {
 protected:
  // A mono float buffer whose frame i holds i / 1000, played by a new source.
  ALuint RampSource(std::vector<float>& data, int32_t frames, int32_t rate) {
    // The AL buffer is made over the caller's vector, so the vector has to outlive playback and
    // must not be resized after this call. Tests keep it to compare output with data[i].
    data.resize((size_t)frames);
    for (int32_t i = 0; i < frames; ++i) data[(size_t)i] = (float)i / 1000.0f;
    ALuint b = Buffer(AL_FORMAT_MONO_FLOAT32, data.data(), frames * 4, rate);
    ALuint s = Source();
    alSourcei(s, AL_BUFFER, (ALint)b);
    // Without spatialising, a mono frame reaches left and right at full gain, so a test can
    // compare the left sample directly with the ramp value.
    alSourcei(s, AL_UNSPATIALISED, 1);
    return s;
  }
};

TEST_F(AudioMixer, StereoSourceFeedsLeftToFrontLeftAndRightToFrontRight) {
  static const int16_t pcm[8] = {16384, -8192, 16384, -8192, 16384, -8192, 16384, -8192};
  ALuint s = Source();
  // Four stereo frames at the device rate. 16384 / 32768 gives 0.5 and -8192 / 32768 gives -0.25,
  // and the opposite signs would expose swapped channels. Three frames are pulled, so the end of
  // the buffer plays no part.
  alSourcei(s, AL_BUFFER, (ALint)Buffer(AL_FORMAT_STEREO16, pcm, sizeof pcm, 48000));
  alSourcei(s, AL_UNSPATIALISED, 1);
  alSourcePlay(s);
  std::vector<float> out = Pull(3);
  for (int f = 0; f < 3; ++f) {
    EXPECT_FLOAT_EQ(out[(size_t)f * 2], 0.5f) << f;
    EXPECT_FLOAT_EQ(out[(size_t)f * 2 + 1], -0.25f) << f;
  }
}

TEST_F(AudioMixer, MonoSourceIsPannedByItsPlace) {
  // Twenty values are written out and the other 44 elements are zero. The buffer below takes 40
  // bytes, which is exactly the 20 written frames, and the test reads from the first of them.
  static const int16_t pcm[64] = {16384, 16384, 16384, 16384, 16384, 16384, 16384, 16384, 16384, 16384,
                                  16384, 16384, 16384, 16384, 16384, 16384, 16384, 16384, 16384, 16384};
  struct Case {
    const char* name;
    float x, y, z;
    float left, right;
  } cases[] = {
      // 10 units right, inverse clamped with ref 1: E = 0.5 x 0.1, all of it on the right.
      {"right", 10, 0, 0, 0.0f, 0.05f},
      {"left", -10, 0, 0, 0.05f, 0.0f},
      // At the listener: no direction, E / sqrt(2) on each side.
      {"at the listener", 0, 0, 0, 0.5f / std::sqrt(2.0f), 0.5f / std::sqrt(2.0f)},
      // Straight ahead at distance 2: half the pan table's centre on each side.
      {"ahead", 0, 0, -2, 0.25f * std::cos(3.1415927f / 4), 0.25f * std::cos(3.1415927f / 4)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ALuint s = Source();
    alSourcei(s, AL_BUFFER, (ALint)Buffer(AL_FORMAT_MONO16, pcm, 40, 48000));
    // The position is taken relative to the listener, so the table's coordinates are directly the
    // direction and distance the panning works with.
    alSourcei(s, AL_SOURCE_RELATIVE, 1);
    alSource3f(s, AL_POSITION, c.x, c.y, c.z);
    alSourcePlay(s);
    std::vector<float> out = Pull(4);
    EXPECT_NEAR(out[0], c.left, 1e-5f);
    EXPECT_NEAR(out[1], c.right, 1e-5f);
    // A source left playing would be summed into the next case's block and spoil its expected
    // gains.
    alSourceStop(s);
  }
}

TEST_F(AudioMixer, DistanceModels) {
  // Worked values: inverse at 0.5 gives 1 / (1 + (0.5 - 1)) = 2, while the clamped form lifts the
  // distance to ref and gives 1. Linear at 55 gives 1 - 45 / 90 = 0.5, and at 200 the negative
  // result is held at 0. Exponent gives 4^-2 = 1/16. The last two rows hold model values that must
  // leave the gain at 1.
  struct Case {
    int32_t model;
    float dist, ref, max, roll, expected;
  } cases[] = {
      {AL_INVERSE_DISTANCE_CLAMPED, 0.5f, 1, 100, 1, 1.0f},
      {AL_INVERSE_DISTANCE_CLAMPED, 10, 1, 100, 1, 0.1f},
      {AL_INVERSE_DISTANCE_CLAMPED, 1000, 1, 100, 1, 0.01f},
      {AL_INVERSE_DISTANCE, 0.5f, 1, 100, 1, 2.0f},
      {AL_LINEAR_DISTANCE_CLAMPED, 55, 10, 100, 1, 0.5f},
      {AL_LINEAR_DISTANCE, 200, 10, 100, 1, 0.0f},
      {AL_EXPONENT_DISTANCE, 4, 1, 100, 2, 1.0f / 16},
      {AL_INVERSE_DISTANCE_FADED, 100, 1, 100, 1, 0.0f},  // reaches 0 at the max distance
      {AL_EXPONENT_DISTANCE_FADED, 100, 1, 100, 1, 0.0f},
      {0, 50, 1, 100, 1, 1.0f},
      {0x1234, 50, 1, 100, 1, 1.0f},
  };
  // The attenuation function is called directly, without a source. The message prints the model in
  // hex and switches back to decimal for the distance.
  for (const Case& c : cases)
    EXPECT_NEAR(Mixer_DistanceAttenuation(c.model, c.dist, c.ref, c.max, c.roll), c.expected, 1e-6f)
        << std::hex << c.model << std::dec << " at " << c.dist;
}

TEST_F(AudioMixer, PitchTwoOnHalfRateStepsOneFramePerFrame) {
  std::vector<float> data;
  ALuint s = RampSource(data, 1000, 24000);
  alSourcef(s, AL_PITCH, 2.0f);
  alSourcePlay(s);
  std::vector<float> out = Pull(100);
  ALCcontext* c = alcGetCurrentContext();
  // The fixture's context is new and this test makes one source, so the head of the list is that
  // source's record.
  ALsource* rec = c->sourcesHead;
  // A step is fixed point with 16384 for one source frame. 24000 / 48000 x pitch 2 is exactly 1,
  // so no interpolation blurs the comparison below. The current buffer is still set here because
  // 100 of its 1000 frames have been used.
  EXPECT_EQ(Mixer_SourceStep(rec, rec->currentBuffer, c->device), 16384u);
  for (int f = 0; f < 100; ++f) ASSERT_FLOAT_EQ(out[(size_t)f * 2], data[(size_t)f]) << f;
  EXPECT_EQ(Geti(s, AL_SAMPLE_OFFSET), 100);
}

TEST_F(AudioMixer, HalfStepsInterpolateBetweenFrames) {
  std::vector<float> data;
  ALuint s = RampSource(data, 100, 24000);  // 24 kHz at 48 kHz: half a frame per frame
  alSourcePlay(s);
  std::vector<float> out = Pull(8);
  // Output frame f reads source place f / 2. Frame 3 lands at 1.5, between 0.001 and 0.002, and
  // gives 0.0015. Eight half steps move the source by 4 whole frames.
  for (int f = 0; f < 8; ++f) EXPECT_NEAR(out[(size_t)f * 2], (float)f * 0.5f / 1000.0f, 1e-7f) << f;
  EXPECT_EQ(Geti(s, AL_SAMPLE_OFFSET), 4);
}

TEST_F(AudioMixer, LoopWrapsFromLoopEndToLoopStart) {
  std::vector<float> data;
  ALuint s = RampSource(data, 300, 48000);
  alSourcei(s, AL_LOOPING, 1);
  // Loop points are set in seconds, so dividing by the buffer's rate names frames 100 and 200. The
  // end is exclusive: frame 199 is the last one played before the wrap.
  alSourced(s, AL_LOOP_START_SEC, 100.0 / 48000);
  alSourced(s, AL_LOOP_END_SEC, 200.0 / 48000);
  alSourcef(s, AL_SAMPLE_OFFSET, 195);
  alSourcePlay(s);
  std::vector<float> out = Pull(10);
  const int expected[10] = {195, 196, 197, 198, 199, 100, 101, 102, 103, 104};
  for (int f = 0; f < 10; ++f) EXPECT_FLOAT_EQ(out[(size_t)f * 2], data[(size_t)expected[f]]) << f;
  // Five frames from 195 reach the loop end, and the other five run from 100, which leaves the
  // source at 105.
  EXPECT_EQ(Geti(s, AL_SAMPLE_OFFSET), 105);
  // Frame 199's partner is the loop start, not frame 200.
  alSourcef(s, AL_PITCH, 0.5f);
  alSourcef(s, AL_SAMPLE_OFFSET, 199);
  // At half pitch the second output frame lies at 199.5. Blended with the loop start it is (0.199
  // + 0.100) / 2 = 0.1495; blended with frame 200 it would be 0.1995. Index 2 is the left sample
  // of that second frame.
  out = Pull(2);
  EXPECT_FLOAT_EQ(out[2], (data[199] + data[100]) / 2);
}

TEST_F(AudioMixer, QueuedBuffersHandOverThenTheSourceStopsOnce) {
  std::vector<float> a(100), b(100);
  // The second buffer is the first one negated, so the sign of an output sample tells which buffer
  // it came from.
  for (int i = 0; i < 100; ++i) a[(size_t)i] = (float)i / 1000.0f, b[(size_t)i] = -(float)i / 1000.0f;
  ALuint names[2] = {Buffer(AL_FORMAT_MONO_FLOAT32, a.data(), 400, 48000),
                     Buffer(AL_FORMAT_MONO_FLOAT32, b.data(), 400, 48000)};
  ALuint s = Source();
  alSourcei(s, AL_UNSPATIALISED, 1);
  alSourceQueueBuffers(s, 2, names);
  EXPECT_EQ(Geti(s, AL_BUFFER), (ALint)names[0]);
  alSourcePlay(s);
  // 150 frames use up the first buffer's 100 and half of the second, so the hand-over falls inside
  // one block.
  std::vector<float> out = Pull(150);
  EXPECT_FLOAT_EQ(out[99 * 2], a[99]);
  EXPECT_FLOAT_EQ(out[100 * 2], b[0]);  // the rest of the block continues in the second
  EXPECT_FLOAT_EQ(out[149 * 2], b[49]);
  EXPECT_EQ(Geti(s, AL_BUFFERS_PROCESSED), 1);
  EXPECT_EQ(Geti(s, AL_BUFFER), (ALint)names[1]);
  EXPECT_TRUE(EndedNames().empty());
  // 50 frames are left in the queue, so the source runs out halfway through this block and its
  // name goes to the ended sink.
  Pull(100);
  EXPECT_EQ(State(s), AL_STOPPED);
  EXPECT_EQ(Geti(s, AL_BUFFERS_PROCESSED), 2);
  EXPECT_EQ(Geti(s, AL_BUFFER), 0);  // an exhausted queue leaves no current buffer
  EXPECT_EQ(EndedNames(), std::vector<int32_t>{(int32_t)s});
  // A further block with the source already stopped must not report its name again.
  Pull(100);
  EXPECT_EQ(EndedNames().size(), 1u);
}

TEST_F(AudioMixer, SoundStartedBetweenBlocksBeginsAtItsPlaceInTheNextBlock) {
  std::vector<float> data;
  ALuint s = RampSource(data, 2000, 48000);
  // Times are in microseconds. Both are set before the play call, since the sound's start is
  // placed by the difference: 10000 us at 48 frames per ms is 480 frames of silence, leaving 1024
  // - 480 = 544 frames of sound in the block.
  Mixer_SetPreviousBlockTime(1000000);
  alSetTickTime(1010000);  // 10 ms after the last block
  alSourcePlay(s);
  std::vector<float> out = Pull(1024);
  for (int f = 0; f < 480; ++f) ASSERT_EQ(out[(size_t)f * 2], 0.0f) << f;
  EXPECT_FLOAT_EQ(out[480 * 2], data[0]);
  EXPECT_FLOAT_EQ(out[1023 * 2], data[543]);
  EXPECT_EQ(Geti(s, AL_SAMPLE_OFFSET), 544);  // advanced by the frames after the start only
}

TEST_F(AudioMixer, GainChangesRampOverTheNextBlock) {
  std::vector<float> data(4096, 0.5f);
  ALuint s = Source();
  alSourcei(s, AL_BUFFER, (ALint)Buffer(AL_FORMAT_MONO_FLOAT32, data.data(), 4096 * 4, 48000));
  alSourcei(s, AL_UNSPATIALISED, 1);
  alSourcePlay(s);
  // A first block at full gain gives the ramp a settled value to start from.
  Pull(100);
  alSourcef(s, AL_GAIN, 0.0f);
  // The gain falls from 1 to 0 in 100 steps, so frame f has gain 1 - f / 100: 0.5 x 0.5 = 0.25 at
  // frame 50 and 0.5 x 0.01 = 0.005 at frame 99. The target itself is reached at the start of the
  // next block.
  std::vector<float> out = Pull(100);
  EXPECT_FLOAT_EQ(out[0], 0.5f);               // from the last block's gain
  EXPECT_NEAR(out[50 * 2], 0.25f, 1e-6f);      // halfway
  EXPECT_NEAR(out[99 * 2], 0.005f, 1e-6f);     // one step short of the target
  out = Pull(10);
  EXPECT_EQ(out[0], 0.0f);
}

TEST_F(AudioMixer, UnsupportedFormatsStaySilentButStillEnd) {
  static double pcm[16] = {0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5};
  ConsoleCapture debug;
  tagIConsole* saved = g_DebugConsole;
  g_DebugConsole = &debug;
  ALuint s = Source();
  alSourcei(s, AL_BUFFER, (ALint)Buffer(AL_FORMAT_MONO_DOUBLE_EXT, pcm, sizeof pcm, 48000));
  alSourcePlay(s);
  // The buffer holds 16 frames, so a 32-frame block passes its end: the source has to move and
  // stop even though nothing can be mixed from it.
  std::vector<float> out = Pull(32);
  // The console is put back before the assertions, because a failing ASSERT leaves the function
  // and would leave the global pointing at the destroyed capture.
  g_DebugConsole = saved;
  for (float v : out) ASSERT_EQ(v, 0.0f);
  EXPECT_NE(debug.Text().find("no mixing function for 1 source channels 8 source bytes\n"), std::string::npos);
  EXPECT_EQ(State(s), AL_STOPPED);
}

TEST_F(AudioMixer, WithoutABusGraphTheBlockIsSilence) {
  std::vector<float> data(64, 0.5f);
  ALuint s = Source();
  alSourcei(s, AL_BUFFER, (ALint)Buffer(AL_FORMAT_MONO_FLOAT32, data.data(), 256, 48000));
  alSourcePlay(s);
  AudioBusManager* graph = g_AudioBusManager;
  g_AudioBusManager = nullptr;
  std::vector<float> out = Pull(16);
  // The graph returns before an assertion can leave the test, since CloseAudio deletes whatever
  // this global holds at tear-down.
  g_AudioBusManager = graph;
  for (float v : out) ASSERT_EQ(v, 0.0f);
}

TEST_F(AudioMixer, LongPitchedBlocksAdvanceWithoutOverflow) {
  // 256 x 44.1/48 x 16384 x 40000 frames passes 2^32 in the product.
  std::vector<float> data(200000, 0.0f);
  ALuint s = Source();
  alSourcei(s, AL_BUFFER, (ALint)Buffer(AL_FORMAT_MONO_FLOAT32, data.data(), 200000 * 4, 48000));
  alSourcei(s, AL_LOOPING, 1);
  alSourcef(s, AL_PITCH, 4.0f);
  alSourcePlay(s);
  // 4 x 40000 = 160000 source frames, still short of the 200000-frame loop. In fixed point that is
  // 2,621,440,000, already beyond a signed 32-bit value.
  Pull(40000);
  EXPECT_EQ(Geti(s, AL_SAMPLE_OFFSET), 160000);
  alSourcef(s, AL_SAMPLE_OFFSET, 0);
  alSourcef(s, AL_PITCH, 256.0f);
  // 256 x 1600 = 409600 source frames, or 6,710,886,400 in fixed point, which no longer fits 32
  // bits. Two full loops come off and the offset is 9600, so one advance has to wrap more than
  // once.
  Pull(1600);
  EXPECT_EQ(Geti(s, AL_SAMPLE_OFFSET), (int)((256 * 1600) % 200000));
}

// A block walks the sources only up to the last playing one, by the context's count: each
// change of state, a playing source deleted or reused, and sources ending inside a block keep
// that count, so a playing source anywhere in the list is mixed and moved.
TEST_F(AudioMixer, APlayingSourceAnywhereInTheListIsMovedByEveryBlock) {
  ALCcontext* c = alcGetCurrentContext();
  std::vector<float> longData(1000, 0.25f), shortData(5, 0.5f);
  const ALuint longBuffer = Buffer(AL_FORMAT_MONO_FLOAT32, longData.data(), 1000 * 4, 48000);
  const ALuint shortBuffer = Buffer(AL_FORMAT_MONO_FLOAT32, shortData.data(), 5 * 4, 48000);
  std::vector<ALuint> s;
  for (int i = 0; i < 6; ++i) {
    s.push_back(Source());
    alSourcei(s.back(), AL_BUFFER, (ALint)longBuffer);
    alSourcei(s.back(), AL_UNSPATIALISED, 1);
  }
  // Counts playing records by walking the whole list, independently of the context's own count
  // that it is compared with.
  auto listedPlaying = [&] {
    int32_t n = 0;
    for (const ALsource* r = c->sourcesHead; r; r = r->next) n += r->state == AL_PLAYING;
    return n;
  };
  // The steps run in order on the same six sources, so an expected offset includes the blocks of
  // the steps before it. The source at index 5, for example, goes 10, 20, 30 and so on up to 80.
  struct Step {
    const char* name;
    std::function<void()> change;
    std::vector<std::pair<size_t, int>> offsets;  // source index, sample offset after 10 frames
  } steps[] = {
      {"the tail plays", [&] { alSourcePlay(s[5]); }, {{5, 10}, {0, 0}, {2, 0}}},
      {"the head and the middle join", [&] { alSourcePlay(s[0]), alSourcePlayMasked(s[2], 1); },
       {{0, 10}, {2, 10}, {5, 20}}},
      {"played again while playing", [&] { alSourcePlay(s[5]); }, {{0, 20}, {2, 20}, {5, 30}}},
      {"a pause and a stop", [&] { alSourcePause(s[2]), alSourceStop(s[0]); }, {{2, 20}, {5, 40}}},
      {"deleted playing, then reused at the tail",
       [&] {
         alDeleteSources(1, &s[5]);
         // The lambdas hold the vector by reference, so later steps use the new name. The offset
         // goes on from 40 to 50, which shows that the reused record kept its place.
         s[5] = Source();  // the same record, still playing
       },
       {{5, 50}, {2, 20}}},
      {"the paused one resumes", [&] { alSourcePlay(s[2]); }, {{2, 30}, {5, 60}}},
      {"one ends inside the block, one after it goes on",
       [&] {
         alSourceStop(s[3]);
         alSourcei(s[3], AL_BUFFER, (ALint)shortBuffer);
         // The buffer has 5 frames and the block 10, so this source stops midway and reads offset
         // 0 afterwards. The source after it must still move in that same block, although the
         // playing count has just dropped.
         alSourcePlay(s[3]);
         alSourcePlay(s[4]);
       },
       {{3, 0}, {4, 10}, {5, 70}, {2, 40}}},
      {"after the end", [] {}, {{3, 0}, {4, 20}, {5, 80}, {2, 50}}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.change();
    // The count is compared both before and after the block, because calls change it here and the
    // mixer changes it when a source ends.
    EXPECT_EQ(c->playingSources, listedPlaying());
    Pull(10);
    EXPECT_EQ(c->playingSources, listedPlaying());
    for (const auto& [index, offset] : step.offsets) EXPECT_EQ(Geti(s[index], AL_SAMPLE_OFFSET), offset) << index;
  }
  EXPECT_EQ(State(s[3]), AL_STOPPED);
  // The source that ran out is reported, while the one stopped by a call earlier is not.
  EXPECT_EQ(EndedNames(), std::vector<int32_t>{(int32_t)s[3]});
}

// A device nobody hears makes no samples (Mixer_MixUnheard), yet every source must stand
// where a real mix leaves it after each block: what the game reads (state, offsets, buffers
// processed, ended names in order, messages) and what later blocks read (fraction, gains,
// doppler ratio, bus, the block time that places sounds started between blocks).
namespace unheard {

// Fake time in microseconds, which Clock hands to the mixer. It is a global because the clock is
// installed as a plain function; Run resets it so that both runs see the same times.
int64_t g_now = 0;
int64_t Clock() { return g_now; }

// Sample storage for the buffers of one run. The AL buffers are made over these vectors, so a
// Sounds must live until the device is closed. The ramps stay within 16 bits: the largest value is
// 2999 x 7 = 20993.
struct Sounds {
  std::vector<int16_t> mono16 = std::vector<int16_t>(3000);
  std::vector<int16_t> stereo16 = std::vector<int16_t>(2 * 2500);
  std::vector<float> monoF = std::vector<float>(900);
  std::vector<double> doubles = std::vector<double>(700, 0.5);
  std::vector<uint8_t> mono8 = std::vector<uint8_t>(1200, 0x90);
  Sounds() {
    for (size_t i = 0; i < mono16.size(); ++i) mono16[i] = (int16_t)(i * 7);
    for (size_t i = 0; i < stereo16.size(); ++i) stereo16[i] = (int16_t)(i * 3);
    for (size_t i = 0; i < monoF.size(); ++i) monoF[i] = (float)i / 1000.0f;
  }
};

ALuint MakeBuffer(ALenum format, const void* data, size_t bytes, int32_t rate) {
  ALuint b = 0;
  alGenBuffers(1, &b);
  alBufferData(b, format, data, (ALsizei)bytes, rate);
  return b;
}
ALuint MakeSource(ALuint buffer) {
  ALuint s = 0;
  alGenSources(1, &s);
  // Name 0 leaves the source without a buffer, ready for a case that queues its own.
  if (buffer) alSourcei(s, AL_BUFFER, (ALint)buffer);
  return s;
}

// The members are plain function pointers, so the lambdas cannot capture. What a case needs comes
// in through the arguments and is built anew for each run, which keeps the mixed run from
// influencing the unheard one.
struct Case {
  const char* name;
  // Makes and starts the sources; then runs before each block (block index from 0).
  void (*setup)(Sounds& d, std::vector<ALuint>& sources);
  void (*between)(int32_t block, Sounds& d, std::vector<ALuint>& sources);
};

// Run calls the between step without testing for null, so a case that changes nothing still needs
// a function.
void Nothing(int32_t, Sounds&, std::vector<ALuint>&) {}

const Case kCases[] = {
    {"one-shot mono ending inside a block, spatialised and panned",
     [](Sounds& d, std::vector<ALuint>& s) {
       // 1900 frames at 22050 Hz last about 4136 output frames, so the end falls 40 frames into
       // the block with index 16.
       s.push_back(MakeSource(MakeBuffer(AL_FORMAT_MONO16, d.mono16.data(), 2 * 1900, 22050)));
       alSource3f(s[0], AL_POSITION, 3, 1, -2);
       alSourcePlay(s[0]);
     },
     Nothing},
    {"looping stereo between loop points at pitch 1.37, pitch and loop changed while playing",
     [](Sounds& d, std::vector<ALuint>& s) {
       s.push_back(MakeSource(MakeBuffer(AL_FORMAT_STEREO16, d.stereo16.data(), 2 * d.stereo16.size(), 44100)));
       alSourcei(s[0], AL_LOOPING, 1);
       alSourced(s[0], AL_LOOP_START_SEC, 300.0 / 44100);
       alSourced(s[0], AL_LOOP_END_SEC, 1700.0 / 44100);
       alSourcef(s[0], AL_PITCH, 1.37f);
       alSourcePlay(s[0]);
     },
     [](int32_t block, Sounds&, std::vector<ALuint>& s) {
       if (block == 9) alSourcef(s[0], AL_PITCH, 0.61f);
       // With looping off, the source must run on past frame 1700 instead of wrapping to 300.
       if (block == 14) alSourcei(s[0], AL_LOOPING, 0);
     }},
    {"three queued buffers handed over, one more queued late, then the end",
     [](Sounds& d, std::vector<ALuint>& s) {
       // The third buffer has a different rate and the late one also a different sample size, so
       // step and format have to follow the current buffer. The third lasts 250 x 1.5 = 375 output
       // frames.
       ALuint q[3] = {MakeBuffer(AL_FORMAT_MONO_FLOAT32, d.monoF.data(), 4 * 300, 48000),
                      MakeBuffer(AL_FORMAT_MONO_FLOAT32, d.monoF.data() + 300, 4 * 300, 48000),
                      MakeBuffer(AL_FORMAT_MONO_FLOAT32, d.monoF.data() + 600, 4 * 250, 32000)};
       s.push_back(MakeSource(0));
       alSourcei(s[0], AL_UNSPATIALISED, 1);
       alSourceQueueBuffers(s[0], 3, q);
       alSourcePlay(s[0]);
     },
     [](int32_t block, Sounds& d, std::vector<ALuint>& s) {
       // Block 2 begins at output frame 512, while the second buffer (frames 300 to 599) is
       // playing, so the queue grows before it runs dry.
       if (block != 2) return;
       ALuint more = MakeBuffer(AL_FORMAT_MONO8, d.mono8.data(), d.mono8.size(), 11025);
       alSourceQueueBuffers(s[0], 1, &more);
     }},
    {"sounds started between blocks begin at their place in the next one",
     [](Sounds& d, std::vector<ALuint>& s) {
       s.push_back(MakeSource(MakeBuffer(AL_FORMAT_MONO16, d.mono16.data(), 2 * d.mono16.size(), 48000)));
       s.push_back(MakeSource(MakeBuffer(AL_FORMAT_MONO8, d.mono8.data(), d.mono8.size(), 16000)));
     },
     [](int32_t block, Sounds&, std::vector<ALuint>& s) {
       // 2 ms and 5 ms after the last block's time.
       if (block == 1) alSetTickTime(g_now + 2000), alSourcePlay(s[0]);
       // g_now still holds the last block's time here. 2 ms and 5 ms are 96 and 240 frames, both
       // inside a 256-frame block.
       if (block == 3) alSetTickTime(g_now + 5000), alSourcePlay(s[1]);
       // Stopped, rewound and started again 1 ms after the last block, so a source that has played
       // before also gets a delayed start, here 48 frames.
       if (block == 6) alSourceStop(s[0]), alSourcef(s[0], AL_SAMPLE_OFFSET, 0), alSetTickTime(g_now + 1000), alSourcePlay(s[0]);
     }},
    {"doppler: source and listener moving, the factor changed while playing",
     [](Sounds& d, std::vector<ALuint>& s) {
       s.push_back(MakeSource(MakeBuffer(AL_FORMAT_MONO16, d.mono16.data(), 2 * d.mono16.size(), 44100)));
       alSource3f(s[0], AL_POSITION, 40, 0, 0);
       alSource3f(s[0], AL_VELOCITY, -30, 0, 0);
       alListener3f(AL_VELOCITY, 5, 0, 0);
       alSourcei(s[0], AL_LOOPING, 1);
       alSourcePlay(s[0]);
     },
     [](int32_t block, Sounds&, std::vector<ALuint>& s) {
       if (block == 5) alSourcef(s[0], AL_DOPPLER_FACTOR, 0.5f);
       if (block == 8) alSource3f(s[0], AL_VELOCITY, 60, 0, 0);
       // The source moves 3 units per block and passes the listener between block 13 (x = 1) and
       // block 14 (x = -2), so the pan side and the sign of the approach speed change during
       // playback.
       alSource3f(s[0], AL_POSITION, 40.0f - 3.0f * (float)block, 0, 0);
     }},
    {"gains, pause and resume, stop and play again",
     [](Sounds& d, std::vector<ALuint>& s) {
       s.push_back(MakeSource(MakeBuffer(AL_FORMAT_STEREO16, d.stereo16.data(), 2 * d.stereo16.size(), 48000)));
       alSourcei(s[0], AL_LOOPING, 1);
       alSourcePlay(s[0]);
     },
     [](int32_t block, Sounds&, std::vector<ALuint>& s) {
       if (block == 2) alSourcef(s[0], AL_GAIN, 0.25f);
       if (block == 4) alSourcePause(s[0]);
       if (block == 6) alSourcePlay(s[0]);
       // At gain 0 the source is silent but still playing, so its offset must go on moving until
       // the stop at block 10.
       if (block == 8) alSourcef(s[0], AL_GAIN, 0.0f);
       if (block == 10) alSourceStop(s[0]);
       if (block == 11) alSourcePlay(s[0]);
     }},
    {"a format without a resampler ends silently with its message each block",
     [](Sounds& d, std::vector<ALuint>& s) {
       // 700 frames end inside the third 256-frame block, so the message is due in three blocks
       // and must appear equally often in both runs.
       s.push_back(MakeSource(MakeBuffer(AL_FORMAT_MONO_DOUBLE_EXT, d.doubles.data(), 8 * d.doubles.size(), 48000)));
       alSourcePlay(s[0]);
     },
     Nothing},
    {"a source for another listener mask, and sources ending in one block in order",
     [](Sounds& d, std::vector<ALuint>& s) {
       // 700, 650 and 680 frames all run out between output frames 512 and 768, in the block with
       // index 2. The last two sources are started in reverse of their list order, so a difference
       // in how ends are gathered would show.
       s.push_back(MakeSource(MakeBuffer(AL_FORMAT_MONO16, d.mono16.data(), 2 * 700, 48000)));
       s.push_back(MakeSource(MakeBuffer(AL_FORMAT_MONO8, d.mono8.data(), 650, 48000)));
       s.push_back(MakeSource(MakeBuffer(AL_FORMAT_MONO_FLOAT32, d.monoF.data(), 4 * 680, 48000)));
       alSourcePlayMasked(s[0], 2);
       alSourcePlay(s[2]);
       alSourcePlay(s[1]);
     },
     Nothing},
    {"a block without the bus graph moves sources but leaves them unmixed",
     [](Sounds& d, std::vector<ALuint>& s) {
       s.push_back(MakeSource(MakeBuffer(AL_FORMAT_MONO16, d.mono16.data(), 2 * d.mono16.size(), 48000)));
       alSourcePlay(s[0]);
     },
     [](int32_t block, Sounds&, std::vector<ALuint>& s) {
       if (block == 1) alSetTickTime(g_now + 3000), alSourcePlay(s[0]);
     }},
};

// What the game and the next block can see of each source, the ended names and the block time.
std::string Observe(const std::vector<ALuint>& sources, AudioBus* mainBus) {
  ALCcontext* c = alcGetCurrentContext();
  std::string out;
  char line[640];
  for (ALuint n : sources) {
    ALint st = 0, off = 0, processed = 0, queued = 0, buffer = 0;
    ALfloat sec = 0;
    alGetSourcei(n, AL_SOURCE_STATE, &st);
    alGetSourcei(n, AL_SAMPLE_OFFSET, &off);
    alGetSourcef(n, AL_SEC_OFFSET, &sec);
    alGetSourcei(n, AL_BUFFERS_PROCESSED, &processed);
    alGetSourcei(n, AL_BUFFERS_QUEUED, &queued);
    alGetSourcei(n, AL_BUFFER, &buffer);
    // The record is read directly for values that later blocks depend on. The bus is printed as a
    // match with the main bus, not as an address, because each run builds its own graph.
    const ALsource* r = c->sourceByName[n];
    // Nine significant digits tell any two different floats apart, so comparing the text is as
    // strict as comparing the values.
    std::snprintf(line, sizeof line,
                  "%u: state %x offset %d sec %.9g processed %d queued %d buffer %d fraction %u "
                  "started %d ratio %.9g previous ratio %.9g applied %.9g gains %.9g %.9g main bus %d\n",
                  n, st, off, (double)sec, processed, queued, buffer, r->fraction, r->justStarted,
                  (double)r->dopplerRatio, (double)r->previousRatio, (double)r->appliedGain,
                  (double)r->previousGains[0], (double)r->previousGains[1], r->bus == mainBus);
    out += line;
  }
  out += "ended";
  // The list grows over the run, so order and repeats stay visible in later observations too.
  for (int32_t n : EndedNames()) out += " " + std::to_string(n);
  out += "\nblock time " + std::to_string(Mixer_GetPreviousBlockTime()) + "\n";
  return out;
}

// The case run on a fresh memory device, mixing or not; what was seen after each block.
std::vector<std::string> Run(const Case& c, bool mix, std::string* messages) {
  std::vector<std::string> seen;
  // A failed open returns an empty list, which the caller's size check turns into a failure.
  if (!OpenAudio(ALC_OUTPUT_MEMORY)) return seen;
  g_now = 1000000;
  Mixer_SetClock(Clock);
  alSetTickTime(g_now);
  ConsoleCapture debug;
  tagIConsole* saved = g_DebugConsole;
  g_DebugConsole = &debug;
  Sounds d;
  std::vector<ALuint> sources;
  c.setup(d, sources);
  ALCdevice_struct* device = alcGetContextsDevice(alcGetCurrentContext());
  const int32_t frames = 256;
  std::vector<float> block(2 * (size_t)frames);
  for (int32_t b = 0; b < 24; ++b) {
    c.between(b, d, sources);
    // Advanced after the between step, which counts from the last block's end, and before the mix,
    // which reads the clock for this block's end. The integer division gives 5333 us per block.
    g_now += frames * 1000000 / 48000;  // the block's time is taken when it is done
    AudioBusManager* graph = g_AudioBusManager;
    // The case is picked by its name, so a renamed case must keep these words or its block would
    // run with the graph in place.
    if (std::strstr(c.name, "without the bus graph") && b == 2) g_AudioBusManager = nullptr;
    // The one difference between the two runs. The mixed samples are not looked at; what counts is
    // the state left behind.
    if (mix) Mixer_MixAndAdvance(device, block.data(), frames); else Mixer_MixUnheardAndAdvance(device, frames);
    // Put back before Observe and well before CloseAudio, which deletes the graph through this
    // global.
    g_AudioBusManager = graph;
    seen.push_back(Observe(sources, graph->GetMainBus()));
  }
  g_DebugConsole = saved;
  *messages = debug.Text();
  CloseAudio();
  return seen;
}

}  // namespace unheard

// A plain TEST, since Run opens and closes a device of its own for each of the two passes.
TEST(AudioMixerUnheard, EveryBlockLeavesTheSourcesWhereAMixLeavesThem) {
  for (const unheard::Case& c : unheard::kCases) {
    SCOPED_TRACE(c.name);
    std::string mixedMessages, unheardMessages;
    const std::vector<std::string> mixed = unheard::Run(c, true, &mixedMessages);
    const std::vector<std::string> quiet = unheard::Run(c, false, &unheardMessages);
    // Two empty results would compare equal, so the block count is checked first.
    ASSERT_EQ(mixed.size(), 24u);
    ASSERT_EQ(quiet.size(), 24u);
    for (size_t b = 0; b < mixed.size(); ++b) ASSERT_EQ(quiet[b], mixed[b]) << "after block " << b;
    EXPECT_EQ(unheardMessages, mixedMessages);
  }
}

class AudioMixer16 : public MemoryDeviceTest {
 protected:
  // Replaces the base SetUp so that the device is opened once, in 16-bit form. Tear-down is
  // inherited. Pull returns floats, so the test below pulls into its own int16_t array.
  void SetUp() override { ASSERT_TRUE(OpenAudio(ALC_OUTPUT_MEMORY, AL_FORMAT_STEREO16, 48000)); }
};

TEST_F(AudioMixer16, SixteenBitOutputSaturates) {
  static const float pcm[6] = {1.5f, -1.5f, 0.5f, -0.25f, 0, 0};
  ALuint s = Source();
  alSourcei(s, AL_BUFFER, (ALint)Buffer(AL_FORMAT_STEREO_FLOAT32, pcm, sizeof pcm, 48000));
  alSourcei(s, AL_UNSPATIALISED, 1);
  alSourcePlay(s);
  int16_t out[2 * 2];
  ASSERT_TRUE(ALC_MemoryDevicePull(out, 2));
  // Samples are scaled by 32768 and held to the 16-bit range: 1.5 would be 49152 and becomes
  // 32767, while 0.5 gives 16384 exactly.
  EXPECT_EQ(out[0], 32767);
  EXPECT_EQ(out[1], -32768);
  EXPECT_EQ(out[2], 16384);
  EXPECT_EQ(out[3], -8192);
}

// Pan table of each layout: a source straight at a speaker's angle feeds that speaker only.
TEST(AudioPanning, LayoutsPutASoundAtASpeakerOnThatSpeaker) {
  struct Case {
    int32_t format;
    int32_t channels;
    float degrees;
    int32_t speaker;
  } cases[] = {
      {AL_FORMAT_STEREO_FLOAT32, 2, 90, SPEAKER_FRONT_RIGHT}, {AL_FORMAT_QUAD32, 4, -135, SPEAKER_BACK_LEFT},
      {AL_FORMAT_51CHN32, 6, 0, SPEAKER_FRONT_CENTER},        {AL_FORMAT_51CHN32, 6, 110, SPEAKER_BACK_RIGHT},
      {AL_FORMAT_61CHN32, 7, 180, SPEAKER_BACK_CENTER},       {AL_FORMAT_71CHN32, 8, -90, SPEAKER_SIDE_LEFT},
  };
  for (const Case& c : cases) {
    // No output is opened: the panning set-up needs just the format and fills in the channel
    // count, channel order and pan table.
    ALCdevice_struct d;
    d.format = c.format;
    ALC_InitPanning(&d);
    ASSERT_EQ(d.channelCount, c.channels);
    float rad = c.degrees * 3.1415927f / 180.0f;
    // Direction (re, im) = (cos, sin) of the angle, as the gains feed it (-z, x).
    int32_t k = Mixer_PanTableIndex(std::cos(rad), std::sin(rad));
    // The table has a finite number of directions, so a speaker's angle may fall slightly beside
    // an entry; the tolerance allows for that leak into a neighbour.
    for (int32_t sp = 0; sp < SPEAKER_COUNT; ++sp)
      EXPECT_NEAR(d.panTable[k][sp], sp == c.speaker ? 1.0f : 0.0f, 0.02f) << c.format << " speaker " << sp;
  }
  ALCdevice_struct d51;
  d51.format = AL_FORMAT_51CHN32;
  ALC_InitPanning(&d51);
  // The expected order of the interleaved channels in a 5.1 frame, by output slot.
  const int32_t order[6] = {SPEAKER_FRONT_LEFT, SPEAKER_FRONT_RIGHT, SPEAKER_FRONT_CENTER,
                            SPEAKER_LFE, SPEAKER_BACK_LEFT, SPEAKER_BACK_RIGHT};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(d51.channelOrder[i], order[i]);
}

// A speaker arrangement moves the speakers it names (long or short names, spaces skipped),
// reports unknown names and angles out of range by the key, leaves speakers outside the
// layout alone and sorts by angle; an empty text changes and sorts nothing.
TEST(AudioPanning, SpeakerArrangementsMoveNamedSpeakersAndSortByAngle) {
  struct Case {
    const char* text;
    std::vector<int32_t> speakers, degrees;
    std::string console;
  };
  // Speakers and degrees are parallel arrays, so sorting has to move both together. With bl=170
  // and br=-170 the two back speakers change ends.
  const std::vector<int32_t> quad = {SPEAKER_BACK_LEFT, SPEAKER_FRONT_LEFT, SPEAKER_FRONT_RIGHT, SPEAKER_BACK_RIGHT};
  const Case cases[] = {
      {"", quad, {-135, -45, 45, 135}, ""},
      {"front-left=-30, fr = 30", quad, {-135, -30, 30, 135}, ""},
      {"bl=170,br=-170", {SPEAKER_BACK_RIGHT, SPEAKER_FRONT_LEFT, SPEAKER_FRONT_RIGHT, SPEAKER_BACK_LEFT},
       {-170, -45, 45, 170}, ""},
      {"fl=45", {SPEAKER_BACK_LEFT, SPEAKER_FRONT_LEFT, SPEAKER_FRONT_RIGHT, SPEAKER_BACK_RIGHT},
       {-135, 45, 45, 135}, ""},   // equal angles keep their order
      {"top=10, fl=200, sl=-90, fr=-181", quad, {-135, -45, 45, 135},
       "Unknown speaker for layout: \"top\"\nInvalid angle for speaker \"fl\": 200\nInvalid angle for speaker \"fr\": -181\n"},
  };
  for (const Case& c : cases) {
    audiotest::ConsoleCapture debug;
    tagIConsole* saved = g_DebugConsole;
    g_DebugConsole = &debug;
    // The arrangement is edited in place, so each case starts from fresh copies.
    int32_t speakers[4], degrees[4] = {-135, -45, 45, 135};
    std::copy(quad.begin(), quad.end(), speakers);
    ALC_SetSpeakerArrangement("layout", c.text, 4, speakers, degrees);
    g_DebugConsole = saved;
    EXPECT_EQ(std::vector<int32_t>(speakers, speakers + 4), c.speakers) << c.text;
    EXPECT_EQ(std::vector<int32_t>(degrees, degrees + 4), c.degrees) << c.text;
    EXPECT_EQ(debug.Text(), c.console) << c.text;
  }
  // Only the first 255 characters count: a pair past them is not read.
  std::string longText = std::string(253, ' ') + ",fl=10";   // the cut leaves ",f"
  int32_t speakers[4], degrees[4] = {-135, -45, 45, 135};
  std::copy(quad.begin(), quad.end(), speakers);
  ALC_SetSpeakerArrangement("layout", longText.c_str(), 4, speakers, degrees);
  // Index 1 is the front left speaker. An angle of 10 would still sort between -135 and 45, so a
  // pair that had been read would show at this same index.
  EXPECT_EQ(degrees[1], -45);
}

}  // namespace
