// Sounds made at run time: buffer sounds over script buffers, play queues and their events,
// streams from the save and bundle areas, and recording from a test microphone.
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Function_Table.h"
#include "Files/Sound/Audio_OggStream.h"
#include "tests/Files/Sound/SoundFixture.h"

namespace {
using bt::Call;
using bt::RaisedBy;
using bt::V;

// Codes as the script functions take them, not sizes or counts: kMono is 0 and kStereo is 1, so
// the last argument is a layout code and 3 or 5 is refused. The recorder test reads the same
// numbers back, 4 for its data format and 0 for its channels.
constexpr int kU8 = 1, kS16 = 4, kMono = 0, kStereo = 1;

// Starts audio with no sound assets loaded, so the sounds in these tests come from the run-time
// calls. The first ids can then be written as constants: 100000 for a buffer sound, 200000 for a
// queue, 300000 for a stream, and voices above 400000.
class RunTimeSounds : public sndtest::SoundTest {
 protected:
  void SetUp() override {
    SoundTest::SetUp();
    int index = -1;
    // Registers the buffer functions only when the lookup fails, so a table that already has them
    // is not filled twice.
    if (!Function_Find("buffer_create", &index)) Buffer_RegisterBuiltins();
    ASSERT_TRUE(LoadSounds({}, {}).ok);
    StartAudio();
  }
  // A fixed buffer of n bytes, all of them used, holding a 16-bit tone.
  int Buffer(int bytes) {
    const int b = static_cast<int>(Call("buffer_create", {bytes, 0, 1}).Real());
    IBuffer* buf = Buffer_Get(b);
    // The index counts bytes and steps by one sample; testing i + 1 keeps the two-byte write
    // inside the buffer when its size is odd.
    for (int i = 0; i + 1 < bytes; i += 2) {
      const int16_t v = static_cast<int16_t>(8000 * std::sin(i * 0.05));
      std::memcpy(buf->m_data + i, &v, 2);
    }
    // The samples were written straight into memory, past the script's write functions, so the
    // used size has to be set by hand. Without it the buffer would count as empty and be refused,
    // as the empty one below is.
    buf->m_usedSize = bytes;
    return b;
  }
  // Asks OpenAL itself what the sound's buffer holds, so a test sees the rate and size after
  // clamping and slicing. The sound must exist, since its record is dereferenced unchecked.
  static ALint BufferFact(int soundId, ALenum what) {
    ALint v = 0;
    alGetBufferi(static_cast<ALuint>(Audio_GetSound(soundId)->alBuffer), what, &v);
    return v;
  }
  int Create(int buffer, int format, int rate, int offset, int length, int channels) {
    return static_cast<int>(Call("audio_create_buffer_sound", {buffer, format, rate, offset, length, channels}).Real());
  }
};

TEST_F(RunTimeSounds, BufferSoundsTakeRatesSlicesIdsAndLengthsFromWhatTheyPlay) {
  const int b = Buffer(1000);
  struct Case {
    int rate, offset, length, channels;
    ALint wantRate, wantBytes;
    double wantLength;
  };
  // Length is bytes over bytes per frame over the clamped rate. The first row gives 1000 / 2 /
  // 8000 = 0.0625 s, and the stereo row, with four bytes a frame, 500 / 4 / 10000 = 0.0125 s. A
  // length of 0 asks for everything after the offset: 1000 - 200 = 800 bytes.
  const Case cases[] = {
      {4000, 0, 0, kMono, 8000, 1000, 1000.0 / 2 / 8000},       // clamped up
      {96000, 0, 0, kMono, 48000, 1000, 1000.0 / 2 / 48000},    // clamped down
      {8000, 200, 0, kMono, 8000, 800, 800.0 / 2 / 8000},       // the rest after the offset
      {10000, 0, 500, kStereo, 10000, 500, 500.0 / 4 / 10000},  // a stereo slice
  };
  for (const Case& c : cases) {
    const int id = Create(b, kS16, c.rate, c.offset, c.length, c.channels);
    ASSERT_GE(id, 100000) << c.rate;
    EXPECT_EQ(BufferFact(id, AL_FREQUENCY), c.wantRate);
    EXPECT_EQ(BufferFact(id, AL_SIZE), c.wantBytes);
    EXPECT_NEAR(Call("audio_sound_length", {id}).Real(), c.wantLength, 1e-6);
    // Freed on each pass so that the id checks further down still find 100000 unused.
    Call("audio_free_buffer_sound", {id});
  }
  // The slice would end at 200 + 900 = 1100, past the 1000 bytes in use. It is refused whole, not
  // cut short, and takes no id.
  EXPECT_EQ(Create(b, kS16, 8000, 200, 900, kMono), -1);
  EXPECT_TRUE(console_.Has("audio_create_buffer_sound: not enough data in buffer to create sound with offset 200 length 900"));
  // One second of 16-bit stereo is one second long.
  const int second = Buffer(44100 * 4);
  const int id = Create(second, kS16, 44100, 0, 0, kStereo);
  EXPECT_DOUBLE_EQ(Call("audio_sound_length", {id}).Real(), 1.0);
  // Ids count up from 100000 and a freed one is taken again.
  EXPECT_EQ(id, 100000);
  EXPECT_EQ(Create(b, kU8, 8000, 0, 0, kMono), 100001);
  EXPECT_EQ(Call("audio_free_buffer_sound", {100000}).Real(), 1);
  // The second free finds nothing and returns 0. The next sound then fills the gap at 100000,
  // although 100001 is still in use.
  EXPECT_EQ(Call("audio_free_buffer_sound", {100000}).Real(), 0);
  EXPECT_EQ(Create(b, kU8, 8000, 0, 0, kMono), 100000);
}

// Two kinds of failure are kept apart: a wrong format or channel code raises a script error, while
// a buffer that cannot be used is logged and gives -1.
TEST_F(RunTimeSounds, BadBufferSoundRequestsRaiseOrLog) {
  const int b = Buffer(100);
  EXPECT_EQ(RaisedBy("audio_create_buffer_sound", {b, 2, 8000, 0, 0, kMono}),
            "audio_create_buffer_sound: unsupported format (use buffer_u8,buffer_s16)");
  EXPECT_EQ(RaisedBy("audio_create_buffer_sound", {b, kU8, 8000, 0, 0, 3}),
            "audio_create_buffer_sound: channels should be audio_mono, audio_stereo, or audio_3d");
  EXPECT_EQ(RaisedBy("audio_create_play_queue", {kS16, 8000, 5}),
            "audio_create_play_queue: channels should be audio_mono, audio_stereo, or audio_3d");
  EXPECT_EQ(RaisedBy("audio_create_play_queue", {7, 8000, kMono}),
            "audio_create_play_queue: unsupported format (use buffer_u8,buffer_s16)");
  const int grow = static_cast<int>(Call("buffer_create", {100, 1, 1}).Real());
  // A fixed buffer with 100 bytes allocated but none written, so it is the used size, not the
  // allocated size, that makes it empty.
  const int empty = static_cast<int>(Call("buffer_create", {100, 0, 1}).Real());
  EXPECT_EQ(Create(grow, kU8, 8000, 0, 0, kMono), -1);
  EXPECT_EQ(Create(empty, kU8, 8000, 0, 0, kMono), -1);
  EXPECT_EQ(Create(999, kU8, 8000, 0, 0, kMono), -1);
  EXPECT_TRUE(console_.Has("unsupported buffer type (buffer_grow)"));
  EXPECT_TRUE(console_.Has("not queueing data, buffer " + std::to_string(empty) + " is empty"));
  EXPECT_TRUE(console_.Has("audio_create_buffer_sound: Invalid buffer id: 999"));
}

// The script buffer behind a playing sound cannot be deleted or resized; freeing the sound
// lets it go.
TEST_F(RunTimeSounds, ABufferBehindASoundIsRefusedToDeleteAndResize) {
  const int b = Buffer(16000);
  const int id = Create(b, kS16, 8000, 1, 0, kMono);  // an odd offset plays from an aligned copy
  ASSERT_EQ(id, 100000);
  const int voice = static_cast<int>(Play(id, 0, true));
  ASSERT_GT(voice, 400000);
  // Lets the looping voice get going, so the refusals below are checked while the sound is being
  // played.
  for (int f = 0; f < 3; ++f) Frame();
  // The count is 1 although a voice is playing too: the sound holds the buffer, and the voice adds
  // no hold of its own.
  EXPECT_EQ(RaisedBy("buffer_delete", {b}), "Cannot delete buffer, it's in use by 1 others");
  EXPECT_EQ(RaisedBy("buffer_resize", {b, 10}), "Cannot resize buffer, it's in use by 1 others");
  EXPECT_NE(Buffer_Get(b), nullptr);
  for (int f = 0; f < 3; ++f) Frame();
  EXPECT_EQ(Call("audio_free_buffer_sound", {id}).Real(), 1);
  // Freeing the sound ends its voice in the same call, with no tick between, so the buffer can be
  // deleted straight after.
  EXPECT_EQ(Call("audio_is_playing", {voice}).Real(), 0);
  EXPECT_EQ(RaisedBy("buffer_delete", {b}), "");
  EXPECT_EQ(Buffer_Get(b), nullptr);
  // One more tick with both the sound and its buffer gone, to show that nothing in the tick still
  // needs them.
  Frame();
}

TEST_F(RunTimeSounds, AQueuePlaysAtItsOwnRateAndPostsAnEventPerBuffer) {
  const int q = static_cast<int>(Call("audio_create_play_queue", {kS16, 4000, kMono}).Real());
  ASSERT_EQ(q, 200000);
  EXPECT_TRUE(console_.Has("create queue 200000"));
  // Three quarter-second buffers at 4,000 Hz: three quarters of a second in all.
  const int b0 = Buffer(2000), b1 = Buffer(2000), b2 = Buffer(2000);
  for (int b : {b0, b1, b2}) EXPECT_GT(Call("audio_queue_sound", {q, b, 0, 0}).Real(), 400000);
  // Queueing wraps each buffer in a buffer sound of its own, the first taking id 100000. It keeps
  // the queue's 4000 Hz, where a sound made directly would be raised to 8000.
  EXPECT_EQ(BufferFact(100000, AL_FREQUENCY), 4000);
  const int voice = static_cast<int>(Play(q));
  ASSERT_GT(voice, 400000);
  std::vector<int> finishedAt;
  for (int f = 1; f <= 60; ++f) {
    // The event list only grows here, so whatever lies past the old size arrived in this frame.
    // Sixty frames are about a second, which leaves room after the third buffer for a surplus
    // event to show up.
    const size_t before = EventsOf(74).size();
    Frame();
    for (size_t i = before; i < EventsOf(74).size(); ++i) finishedAt.push_back(f);
  }
  ASSERT_EQ(finishedAt.size(), 3u);
  // A quarter second is 15 frames; each ends within a frame or two of its time.
  for (int i = 0; i < 3; ++i) {
    // The windows are frames 14 to 17, 29 to 32 and 44 to 47. Being this narrow, they also catch a
    // gap between buffers that would push the later ones back.
    EXPECT_GE(finishedAt[i], 15 * (i + 1) - 1) << i;
    EXPECT_LE(finishedAt[i], 15 * (i + 1) + 2) << i;
  }
  const auto events = EventsOf(74);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(events[i].Num("queue_id"), q);
    EXPECT_EQ(events[i].Num("buffer_id"), (std::vector<int>{b0, b1, b2})[i]);
    EXPECT_EQ(events[i].Num("queue_shutdown"), 0);
  }
  // The finished buffer sounds were freed and their buffers let go.
  EXPECT_EQ(Audio_GetSound(100000), nullptr);
  EXPECT_EQ(RaisedBy("buffer_delete", {b0}), "");
}

TEST_F(RunTimeSounds, FreeingAQueuePostsAShutdownEventForEachBufferLeft) {
  const int q = static_cast<int>(Call("audio_create_play_queue", {kU8, 500, kStereo}).Real());
  // The 500 Hz asked for is raised to 1000, a lower floor than the 8000 of buffer sounds.
  EXPECT_EQ(Audio_GetSound(q)->sampleRate, 1000);
  // 4000 bytes of 8-bit stereo are 2000 frames, two seconds at 1000 Hz. Neither buffer can finish
  // in the single frame played, so both are still queued when the queue is freed.
  const int b0 = Buffer(4000), b1 = Buffer(4000);
  Call("audio_queue_sound", {q, b0, 0, 0});
  Call("audio_queue_sound", {q, b1, 0, 0});
  EXPECT_EQ(BufferFact(100000, AL_CHANNELS), 2);
  Play(q);
  Frame();
  EXPECT_EQ(Call("audio_free_play_queue", {q}).Real(), 1);
  // The second free returns 0 and must post nothing, or the count of two events below would be
  // wrong.
  EXPECT_EQ(Call("audio_free_play_queue", {q}).Real(), 0);
  Frame();
  const auto events = EventsOf(74);
  ASSERT_EQ(events.size(), 2u);
  for (const auto& e : events) {
    EXPECT_EQ(e.Num("queue_id"), q);
    EXPECT_EQ(e.Num("queue_shutdown"), 1);
  }
  EXPECT_EQ(events[0].Num("buffer_id"), b0);
  EXPECT_EQ(events[1].Num("buffer_id"), b1);
  EXPECT_EQ(RaisedBy("buffer_delete", {b0}), "");
  EXPECT_EQ(RaisedBy("buffer_delete", {b1}), "");
}

TEST_F(RunTimeSounds, StreamsComeFromTheSaveAreaOrTheBundle) {
  EXPECT_EQ(Call("audio_create_stream", {"nowhere.ogg"}).Real(), -1);
  EXPECT_TRUE(console_.Has("audio_create_stream : could not file file 'nowhere.ogg'"));
  // 9600 samples at 48000 Hz give the 0.2 s expected of the stream's length.
  WriteGameFile("tune.ogg", kvarchive::EncodeOggVorbis(kvarchive::SineTone(48000, 1, 9600, 300), 1, 48000));
  const int id = static_cast<int>(Call("audio_create_stream", {"tune.ogg"}).Real());
  ASSERT_EQ(id, 300000);
  EXPECT_NEAR(Call("audio_sound_length", {id}).Real(), 0.2, 1e-6);
  const int voice = static_cast<int>(Play(id));
  ASSERT_GT(voice, 400000);
  Frame();
  Frame();
  EXPECT_EQ(Call("audio_is_playing", {voice}).Real(), 1);
  EXPECT_EQ(Call("audio_destroy_stream", {id}).Real(), 1);
  // The id stops being valid at the first destroy, even though the record behind it is still
  // there. An unknown id gives -1 here, not the 0 of the other free calls.
  EXPECT_EQ(Call("audio_destroy_stream", {id}).Real(), -1);
  EXPECT_EQ(Call("audio_destroy_stream", {5}).Real(), -1);
  EXPECT_TRUE(console_.Has("audio_destroy_stream : Invalid stream id: 5"));
  // The record stays until no channel plays it, then the streamer frees it.
  EXPECT_NE(g_Audio.streams.at(0), nullptr);
  // The streamer runs on its own threads, so the loop wakes them and gives them real time as well
  // as frames. Ten rounds at most, so a record that is never freed fails the check below and does
  // not hang the test.
  for (int f = 0; f < 10 && g_Audio.streams.at(0); ++f) {
    g_OggAudio.WakeThreads();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    Frame();
  }
  EXPECT_EQ(g_Audio.streams.at(0), nullptr);
  EXPECT_EQ(Call("audio_is_playing", {voice}).Real(), 0);
}

// Hands out at most 160 samples a call, a hundredth of a second at 16000 Hz, so the recorder has
// to gather many calls before it has enough for one event.
struct Microphone {
  static int32_t Produce(void*, int16_t* out, int32_t max) {
    const int32_t n = std::min<int32_t>(max, 160);
    for (int32_t i = 0; i < n; ++i) out[i] = static_cast<int16_t>(1000 + i);
    return n;
  }
};

TEST_F(RunTimeSounds, RecordingHandsOverMoreThanATenthOfASecondAtATime) {
  // A capture device list ends with an empty name, hence the written zero before the literal's
  // own.
  static const char names[] = "Test microphone\0";
  ALCTestCapture mic{names, Microphone::Produce, nullptr};
  ALC_SetTestCapture(&mic);
  EXPECT_EQ(Call("audio_get_recorder_count").Real(), 1);
  // An index past the last device and a negative one both give -1, but each has its own message.
  EXPECT_EQ(Call("audio_get_recorder_info", {1}).Real(), -1);
  EXPECT_TRUE(console_.Has("audio_get_recorder_info: device 1 no longer attached"));
  EXPECT_EQ(Call("audio_get_recorder_info", {-1}).Real(), -1);
  EXPECT_TRUE(console_.Has("audio_get_recorder_info: device -1 not available"));
  const int map = static_cast<int>(Call("audio_get_recorder_info", {0}).Real());
  // Looks a key up in the returned map, giving an undefined value when it is missing. The key is
  // made for the lookup and freed right after it.
  auto value = [&](const char* key) {
    RValue k;
    RValue_InitString(&k, key);
    SDsMapEntry* e = DsMap_Get(map)->Find(&k);
    RValue_FreeAny(&k);
    return e ? V::Raw(e->value) : V();
  };
  EXPECT_EQ(value("name").Text(), "Test microphone");
  EXPECT_EQ(value("index").Real(), 0);
  EXPECT_EQ(value("sample_rate").Real(), 16000);
  EXPECT_EQ(value("data_format").Real(), 4);
  EXPECT_EQ(value("channels").Real(), 0);
  ASSERT_EQ(Call("audio_start_recording", {0}).Real(), 0);
  EXPECT_EQ(Call("audio_start_recording", {0}).Real(), -1);
  EXPECT_TRUE(console_.Has("audio_start_recording: device 0 already recording"));
  EXPECT_EQ(Call("audio_start_recording", {3}).Real(), -1);
  // Recording is waited for by the wall clock, not by a count of frames; the five-second limit
  // ends the wait if the events never come.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (EventsOf(73).size() < 2 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Frame();
  }
  const auto events = EventsOf(73);
  ASSERT_GE(events.size(), 2u);
  for (const auto& e : events) {
    // A tenth of a second is 1600 samples of two bytes, or 3200 bytes, and an event must carry
    // more than that.
    EXPECT_GT(e.Num("data_len"), 3200);
    EXPECT_EQ(e.Num("channel_index"), 0);
    // Freed once its event has run.
    EXPECT_EQ(Buffer_Get(static_cast<int32_t>(e.Num("buffer_id"))), nullptr);
  }
  EXPECT_EQ(Call("audio_stop_recording", {0}).Real(), 0);
  EXPECT_EQ(Call("audio_stop_recording", {0}).Real(), -1);
  EXPECT_TRUE(console_.Has("audio_stop_recording : recorder 0 is not currently recording"));
  // The test device is a local variable, so its pointer is taken back before the function returns.
  ALC_SetTestCapture(nullptr);
}

}  // namespace
