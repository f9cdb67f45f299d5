// The audio layer's calls: reuse of sources, property ranges, buffer data checks, queue
// rules, errors per thread, buffer use counts, device queries.
#include <cmath>
#include <cstring>
#include <functional>
#include <thread>

#include "AudioTestSupport.h"

using namespace audiotest;

namespace {

class AudioLayer : public MemoryDeviceTest {};

// Each case runs its action on a fresh source (and a 100-frame mono 16-bit buffer) and
// names the error the last call must leave, then checks what was kept.
struct LayerCase {
  const char* name;
  std::function<void(ALuint src, ALuint buf)> act;
  ALenum error;
  std::function<void(ALuint src, ALuint buf)> check;
};

TEST_F(AudioLayer, EdgeCasesTable) {
  static int16_t pcm[100] = {};
  auto getf = [](ALuint s, ALenum p) {
    ALfloat v = -1;
    alGetSourcef(s, p, &v);
    return v;
  };
  const LayerCase cases[] = {
      {"pitch 0 becomes 0.001", [](ALuint s, ALuint) { alSourcef(s, AL_PITCH, 0); }, AL_NO_ERROR,
       [&](ALuint s, ALuint) { EXPECT_FLOAT_EQ(getf(s, AL_PITCH), 0.001f); }},
      {"negative gain refused, old gain kept",
       [](ALuint s, ALuint) {
         alSourcef(s, AL_GAIN, 0.25f);
         alSourcef(s, AL_GAIN, -1);
       },
       AL_INVALID_VALUE,
       [&](ALuint s, ALuint b) {
         // What reads back is the gain the last block applied: mix one to see the kept gain.
         alSourcei(s, AL_BUFFER, (ALint)b);
         alSourcePlay(s);
         Pull(4);
         EXPECT_FLOAT_EQ(getf(s, AL_GAIN), 0.25f);
       }},
      {"NaN gain refused", [](ALuint s, ALuint) { alSourcef(s, AL_GAIN, NAN); }, AL_INVALID_VALUE, nullptr},
      {"cone angle past 360 refused", [](ALuint s, ALuint) { alSourcef(s, AL_CONE_INNER_ANGLE, 361); },
       AL_INVALID_VALUE, [&](ALuint s, ALuint) { EXPECT_EQ(getf(s, AL_CONE_INNER_ANGLE), 360.0f); }},
      {"3 bytes of MONO16 refused",
       [](ALuint, ALuint b) { alBufferData(b, AL_FORMAT_MONO16, pcm, 3, 44100); }, AL_INVALID_VALUE,
       [](ALuint, ALuint b) {
         ALint size = -1;
         alGetBufferi(b, AL_SIZE, &size);
         EXPECT_EQ(size, 200);
       }},
      {"QUAD16 data refused", [](ALuint, ALuint b) { alBufferData(b, AL_FORMAT_QUAD16, pcm, 8, 44100); },
       AL_INVALID_ENUM, nullptr},
      {"AL_BUFFER while playing refused",
       [](ALuint s, ALuint b) {
         alSourcei(s, AL_BUFFER, (ALint)b);
         alSourcePlay(s);
         alSourcei(s, AL_BUFFER, 0);
       },
       AL_INVALID_VALUE,
       [this](ALuint s, ALuint b) { EXPECT_EQ(Geti(s, AL_BUFFER), (ALint)b); }},
      {"unqueueing 2 with 1 processed refused, queue intact",
       [this](ALuint s, ALuint b) {
         static int16_t more[100] = {};
         ALuint b2 = Buffer(AL_FORMAT_MONO16, more, sizeof more, 48000);
         ALuint q[2] = {b, b2};
         alSourceQueueBuffers(s, 2, q);
         alSourcePlay(s);
         Pull(150);  // the first buffer (100 frames) ends inside the block
         ALuint out[2] = {0, 0};
         alSourceUnqueueBuffers(s, 2, out);
       },
       AL_INVALID_VALUE,
       [this](ALuint s, ALuint) {
         EXPECT_EQ(Geti(s, AL_BUFFERS_QUEUED), 2);
         EXPECT_EQ(Geti(s, AL_BUFFERS_PROCESSED), 1);
         ALuint out = 0;
         alSourceUnqueueBuffers(s, 1, &out);
         EXPECT_EQ(alGetError(), AL_NO_ERROR);
         EXPECT_EQ(Geti(s, AL_BUFFERS_QUEUED), 1);
       }},
      {"seconds offset past the end puts the position at the length; the next block ends it",
       [this](ALuint s, ALuint b) {
         alSourcei(s, AL_BUFFER, (ALint)b);
         alSourcef(s, AL_SEC_OFFSET, 10.0f);
         alSourcePlay(s);
       },
       AL_NO_ERROR,
       [this](ALuint s, ALuint) {
         EXPECT_EQ(Geti(s, AL_SAMPLE_OFFSET), 100);
         Pull(16);
         EXPECT_EQ(State(s), AL_STOPPED);
       }},
      {"unknown source: getters name it, setters ignore it",
       [](ALuint, ALuint) {
         alSourcef(999, AL_GAIN, 0.5f);
         EXPECT_EQ(alGetError(), AL_NO_ERROR);
         ALint v;
         alGetSourcei(999, AL_SOURCE_STATE, &v);
       },
       AL_INVALID_NAME, nullptr},
      {"unknown enum", [](ALuint s, ALuint) { alSourcei(s, AL_PITCH, 1); }, AL_INVALID_ENUM, nullptr},
      {"distance model outside the table", [](ALuint, ALuint) { alDistanceModel(0xD009); }, AL_INVALID_VALUE,
       nullptr},
  };
  for (const LayerCase& c : cases) {
    SCOPED_TRACE(c.name);
    ALuint s = Source();
    ALuint b = Buffer(AL_FORMAT_MONO16, pcm, sizeof pcm, 48000);
    ASSERT_EQ(alGetError(), AL_NO_ERROR);
    c.act(s, b);
    EXPECT_EQ(alGetError(), c.error);
    EXPECT_EQ(alGetError(), AL_NO_ERROR);  // read once, then cleared
    if (c.check) c.check(s, b);
    alSourceStop(s);  // kept, not deleted: a deleted source would come back with this case's properties
  }
}

TEST_F(AudioLayer, DeletedSourcesComeBackLastFirstWithTheirProperties) {
  ALuint s[3];
  alGenSources(3, s);
  alSourcef(s[1], AL_PITCH, 1.5f);
  alSourcei(s[2], AL_LOOPING, 1);
  alDeleteSources(2, &s[1]);  // s[1], then s[2]: s[2] was deleted last
  // A deleted name is unknown until it comes back; the live one is still found.
  ALint v = -1;
  alGetSourcei(s[1], AL_LOOPING, &v);
  EXPECT_EQ(alGetError(), AL_INVALID_NAME);
  alSourcei(s[0], AL_LOOPING, 1);
  EXPECT_EQ(Geti(s[0], AL_LOOPING), 1);
  ALuint again[3];
  alGenSources(3, again);
  EXPECT_EQ(again[0], s[2]);
  EXPECT_EQ(again[1], s[1]);
  EXPECT_EQ(again[2], s[2] + 1);  // a new name from the counter
  EXPECT_EQ(Geti(again[0], AL_LOOPING), 1);
  ALfloat pitch = 0;
  alGetSourcef(again[1], AL_PITCH, &pitch);
  EXPECT_FLOAT_EQ(pitch, 1.5f);
}

TEST_F(AudioLayer, ABufferASourceHoldsCannotBeRefilledOrDeleted) {
  static int16_t pcm[64] = {};
  ALuint s = Source();
  ALuint b = Buffer(AL_FORMAT_MONO16, pcm, sizeof pcm, 48000);
  alSourcei(s, AL_BUFFER, (ALint)b);
  alSourcePlay(s);
  alDeleteBuffers(1, &b);
  EXPECT_TRUE(alIsBuffer(b));
  alBufferData(b, AL_FORMAT_MONO16, pcm, 8, 48000);
  EXPECT_EQ(alGetError(), AL_INVALID_VALUE);
  // Queued (not current) buffers are held too.
  ALuint q = Buffer(AL_FORMAT_MONO16, pcm, sizeof pcm, 48000);
  ALuint s2 = Source();
  ALuint two[2] = {b, q};
  alSourceQueueBuffers(s2, 1, &q);
  alSourceQueueBuffers(s2, 1, &two[0]);  // already current on s: may still be queued
  alDeleteBuffers(1, &q);
  EXPECT_TRUE(alIsBuffer(q));
  // Once every source has let go, both calls work.
  alSourceStop(s);
  alSourcei(s, AL_BUFFER, 0);
  alSourceStop(s2);
  ALuint out[2];
  alSourceUnqueueBuffers(s2, 2, out);
  EXPECT_EQ(alGetError(), AL_NO_ERROR);
  alBufferData(b, AL_FORMAT_MONO16, pcm, 8, 48000);
  EXPECT_EQ(alGetError(), AL_NO_ERROR);
  alDeleteBuffers(1, &b);
  alDeleteBuffers(1, &q);
  EXPECT_FALSE(alIsBuffer(b));
  EXPECT_FALSE(alIsBuffer(q));
}

// A buffer sits in at most one queue, alone there or not, until it is unqueued; a queue on a
// deleted source still holds it.
TEST_F(AudioLayer, ABufferSitsInOneQueueAtATime) {
  static int16_t pcm[64] = {};
  ALuint a = Source(), b = Source();
  ALuint one = Buffer(AL_FORMAT_MONO16, pcm, sizeof pcm, 48000), two = Buffer(AL_FORMAT_MONO16, pcm, sizeof pcm, 48000);
  alSourceQueueBuffers(a, 1, &one);  // alone in a's queue
  alSourceQueueBuffers(b, 1, &one);
  alSourceQueueBuffers(a, 1, &one);
  EXPECT_EQ(Geti(a, AL_BUFFERS_QUEUED), 1);
  EXPECT_EQ(Geti(b, AL_BUFFERS_QUEUED), 0);
  const ALuint both[2] = {two, two};
  alSourceQueueBuffers(a, 2, both);  // the second is already there
  EXPECT_EQ(Geti(a, AL_BUFFERS_QUEUED), 2);
  alSourceStop(a);
  ALuint out[2] = {0, 0};
  alSourceUnqueueBuffers(a, 1, out);
  EXPECT_EQ(out[0], one);
  alSourceQueueBuffers(b, 1, &one);  // free again
  EXPECT_EQ(Geti(b, AL_BUFFERS_QUEUED), 1);
  alDeleteSources(1, &a);  // two stays in the deleted source's queue
  alSourceQueueBuffers(b, 1, &two);
  EXPECT_EQ(Geti(b, AL_BUFFERS_QUEUED), 1);
  alSourceStop(b);
  alSourceUnqueueBuffers(b, 1, out);
  EXPECT_EQ(alGetError(), AL_NO_ERROR);
}

// States and processed counts of several sources in one call, an unknown name left as it was;
// a buffer handed its data and queued in one step plays after the one before it.
TEST_F(AudioLayer, SourcesReadTogetherAndABufferFilledAndQueuedAtOnce) {
  static int16_t first[100] = {}, second[50] = {};
  ALuint playing = Source(), idle = Source();
  ALuint b1 = Buffer(AL_FORMAT_MONO16, first, sizeof first, 48000), b2 = 0;
  alGenBuffers(1, &b2);
  alSourceQueueBuffers(playing, 1, &b1);
  alSourceQueueBufferData(playing, b2, AL_FORMAT_MONO16, second, sizeof second, 48000);
  EXPECT_EQ(alGetError(), AL_NO_ERROR);
  EXPECT_EQ(Geti(playing, AL_BUFFERS_QUEUED), 2);
  ALint size = 0;
  alGetBufferi(b2, AL_SIZE, &size);
  EXPECT_EQ(size, 100);
  alSourcePlay(playing);
  Pull(120);  // through the first buffer, inside the second
  const ALuint names[3] = {playing, 999, idle};
  ALint states[3] = {-1, -1, -1}, processed[3] = {-1, -1, -1};
  alGetSourcesStateProcessed(3, names, states, processed);
  EXPECT_EQ(alGetError(), AL_INVALID_NAME);
  EXPECT_EQ(states[0], AL_PLAYING);
  EXPECT_EQ(processed[0], 1);
  EXPECT_EQ(states[1], -1);
  EXPECT_EQ(processed[1], -1);
  EXPECT_EQ(states[2], AL_INITIAL);
  EXPECT_EQ(processed[2], 0);
  Pull(64);  // the second ends: every buffer processed, the source stopped
  alGetSourcesStateProcessed(1, names, states, processed);
  EXPECT_EQ(states[0], AL_STOPPED);
  EXPECT_EQ(processed[0], 2);
  // Data the buffer cannot take is refused as alBufferData refuses it; the queue step still runs.
  ALuint b3 = 0;
  alGenBuffers(1, &b3);
  alSourceQueueBufferData(idle, b3, AL_FORMAT_MONO16, second, 3, 48000);
  EXPECT_EQ(alGetError(), AL_INVALID_VALUE);
  EXPECT_EQ(Geti(idle, AL_BUFFERS_QUEUED), 1);
}

TEST_F(AudioLayer, ErrorsBelongToTheThreadThatMadeThem) {
  std::thread other([] {
    alListenerf(AL_GAIN, -1);
    EXPECT_EQ(alGetError(), AL_INVALID_VALUE);
  });
  alListenerf(AL_PITCH, 1);
  other.join();
  EXPECT_EQ(alGetError(), AL_INVALID_ENUM);
  EXPECT_EQ(alGetError(), AL_NO_ERROR);
}

TEST_F(AudioLayer, DeviceQueriesAndBufferReadings) {
  ALCdevice* d = alcGetContextsDevice(alcGetCurrentContext());
  EXPECT_STREQ(alcGetString(d, ALC_DEVICE_SPECIFIER), "KvOpenAL Device");
  EXPECT_EQ(alcGetString(nullptr, ALC_DEVICE_SPECIFIER), nullptr);
  EXPECT_FALSE(alcOpenDevice(nullptr, nullptr));  // one device at a time
  ALint attrs[1] = {0};
  EXPECT_FALSE(alcOpenDevice(nullptr, attrs));
  static uint8_t pcm[40] = {};
  ALuint b = Buffer(AL_FORMAT_STEREO8, pcm, sizeof pcm, 22050);
  ALint v = 0;
  alGetBufferi(b, AL_BITS, &v);
  EXPECT_EQ(v, 8);
  alGetBufferi(b, AL_CHANNELS, &v);
  EXPECT_EQ(v, 2);
  alGetBufferi(b, AL_FREQUENCY, &v);
  EXPECT_EQ(v, 22050);
  alGetBufferi(0, AL_SIZE, &v);
  EXPECT_EQ(alGetError(), AL_INVALID_NAME);
  EXPECT_EQ(alFormatBytes(AL_FORMAT_REAR16), 0);
  EXPECT_EQ(alFormatChannels(AL_FORMAT_71CHN32), 8);
}

TEST_F(AudioLayer, LoopPointsInSecondsBelongToTheBuffer) {
  static int16_t pcm[1000] = {};  // 1000 frames at 1000 Hz: one second
  ALuint b = Buffer(AL_FORMAT_MONO16, pcm, sizeof pcm, 1000);
  ALuint s = Source(), t = Source();
  alSourcei(s, AL_BUFFER, (ALint)b);
  alSourcei(t, AL_BUFFER, (ALint)b);
  ALCcontext* c = alcGetCurrentContext();
  ALbuffer* rec = AL_FindBuffer(c, b);
  struct Step {
    ALenum param;
    double seconds;
    uint32_t start, end;
  } steps[] = {
      {AL_LOOP_START_SEC, 0.2, 200, 1000},
      {AL_LOOP_END_SEC, 0.1, 200, 201},    // clamped to start + 1
      {AL_LOOP_END_SEC, 5.0, 200, 1000},   // the length wins
      {AL_LOOP_START_SEC, 2.0, 999, 1000}, // at most the last frame
      {AL_LOOP_END_SEC, 0.0, 999, 1000},   // 0: the whole length
  };
  for (const Step& st : steps) {
    alSourced(st.param == AL_LOOP_START_SEC ? s : t, st.param, st.seconds);
    EXPECT_EQ(rec->loopStart, st.start) << st.seconds;
    EXPECT_EQ(rec->loopEnd, st.end) << st.seconds;
  }
  alSourced(s, AL_PITCH, 1.0);
  EXPECT_EQ(alGetError(), AL_INVALID_ENUM);
}

}  // namespace
