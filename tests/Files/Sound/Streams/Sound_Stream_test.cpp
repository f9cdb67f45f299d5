// Streamed (kind 100) and compressed (kind 102) sounds through the streaming threads and
// through main-thread polling: the same samples as a whole decode, loop points inside the
// stream and the position they report, starts past the end, seeks while paused, short
// streams, decoder errors, and the main thread working the streams while threads run.
#include <cstdio>
#include <memory>
#include <random>

#include "tests/Files/Sound/Streams/StreamFixture.h"

namespace {
using bt::Call;
using bt::V;
using streamtest::StreamTest;
using streamtest::Tone;

class StreamMatch : public StreamTest, public ::testing::WithParamInterface<bool> {};

// A compressed voice gives, sample for sample, what the same Ogg decoded whole gives; so does
// polling on the main thread when no streaming thread can be made.
TEST_P(StreamMatch, ACompressedVoiceMatchesTheWholeDecode) {
  const bool polling = GetParam();
  Ogg_SetThreadStartFails(polling);
  Load({{"streamed", 102, Tone(2, 1.5)}, {"decoded", 103, Tone(2, 1.5)}});
  ASSERT_EQ(Play(1), 400001);
  const std::vector<float> whole = FromFirstSound(Capture(100));
  ASSERT_EQ(Play(0), 400002);
  EXPECT_EQ(console_.Has("swapping to main thread polling"), polling);
  EXPECT_EQ(g_Audio.streamsOnMainThread, polling);
  const std::vector<float> streamed = FromFirstSound(Capture(100));
  ASSERT_GE(whole.size(), 66000u);
  ASSERT_GE(streamed.size(), 66000u);
  size_t differ = 0;
  for (size_t i = 0; i < 66000; ++i) differ += whole[i] != streamed[i];
  EXPECT_EQ(differ, 0u);
  // Played out: the voice is released and one ended event names it.
  EXPECT_EQ(Call("audio_exists", {400002}).Real(), 0);
  EXPECT_FALSE(g_Voices.at(0)->active);
  size_t ended = 0;
  for (const auto& e : EventsOf(80)) ended += e.Num("sound_id") == 400002 && e.Num("was_stopped") == 0;
  EXPECT_EQ(ended, 1u);
}
INSTANTIATE_TEST_SUITE_P(ThreadsAndPolling, StreamMatch, ::testing::Bool());

TEST_F(StreamTest, LoopPointsInsideAStreamWrapItsPositionFromTwoBackToOne) {
  Load({{"music", 100, Tone(1, 3.0)}});
  Call("audio_sound_loop_start", {0, 1.0});
  Call("audio_sound_loop_end", {0, 2.0});
  const int id = static_cast<int>(Play(0, 0, true));
  ASSERT_EQ(id, 400001);
  std::vector<double> positions;
  for (int f = 0; f < 220; ++f) {
    StreamFrame();
    positions.push_back(Call("audio_sound_get_track_position", {id}).Real());
  }
  int wraps = 0;
  for (size_t i = 1; i < positions.size(); ++i) {
    EXPECT_LE(positions[i], 2.0 + 1e-6) << "frame " << i;
    if (positions[i - 1] > 1.9 && positions[i] < 1.1) {
      ++wraps;
      EXPECT_GE(positions[i], 1.0 - 1e-6) << "frame " << i;
    }
  }
  EXPECT_GE(wraps, 2);  // 3.7 s of playing: 0..2, then 1..2 twice
  // Once in the loop it stays between its points.
  for (size_t i = 150; i < positions.size(); ++i) EXPECT_GE(positions[i], 1.0 - 1e-6) << "frame " << i;
  EXPECT_EQ(Call("audio_is_playing", {id}).Real(), 1);
}

TEST_F(StreamTest, AStartPastTheEndEndsAtOnce) {
  Load({{"short", 102, Tone(1, 1.0)}});
  const int id = static_cast<int>(Call("audio_play_sound", {0, 0, V::Bool(false), 1, 10}).Real());
  ASSERT_EQ(id, 400001);
  std::vector<float> out;
  for (int f = 0; f < 3; ++f) {
    std::vector<float> b = StreamFrame();
    out.insert(out.end(), b.begin(), b.end());
  }
  EXPECT_TRUE(Silent(out)) << console_.text;
  EXPECT_FALSE(g_Voices.at(0)->active);
  EXPECT_EQ(Call("audio_is_playing", {id}).Real(), 0);
  StreamFrame();
  ASSERT_EQ(EventsOf(80).size(), 1u);
  EXPECT_EQ(EventsOf(80)[0].Num("sound_id"), id);
}

TEST_F(StreamTest, APausedStreamStaysPausedAfterASeek) {
  Load({{"music", 102, Tone(2, 2.0)}});
  const int id = static_cast<int>(Play(0));
  Capture(10);
  Call("audio_pause_sound", {id});
  StreamFrame();
  Call("audio_sound_set_track_position", {id, 1.0});
  EXPECT_TRUE(Silent(Capture(5)));
  EXPECT_EQ(Call("audio_is_paused", {id}).Real(), 1);
  EXPECT_NEAR(Call("audio_sound_get_track_position", {id}).Real(), 1.0, 0.001);
  Call("audio_resume_sound", {id});
  EXPECT_FALSE(Silent(Capture(5)));
  const double after = Call("audio_sound_get_track_position", {id}).Real();
  EXPECT_GT(after, 1.05);
  EXPECT_LT(after, 1.2);
}

TEST_F(StreamTest, AStreamShorterThanOneChunkPlaysAndFreesItsVoiceOnTheNextTick) {
  Load({{"blip", 100, Tone(1, 0.05)}});
  ASSERT_EQ(Play(0), 400001);
  std::vector<float> first = Capture(2);
  EXPECT_FALSE(Silent(first));
  CNoise* v = g_Voices.at(0);
  int freedAt = -1;
  for (int f = 0; f < 10 && freedAt < 0; ++f) {
    StreamFrame();
    if (!v->active) freedAt = f;
  }
  EXPECT_GE(freedAt, 0);
  EXPECT_LE(freedAt, 3);
  ASSERT_EQ(EventsOf(80).size(), 1u);
  EXPECT_EQ(EventsOf(80)[0].Num("was_stopped"), 0);
}

// The tick reads no channel while nothing that ends a stream happened: a channel that ends
// after ticks with no play, stop or other end frees its voice at the next tick all the same,
// while a longer stream beside it plays on; threads and polling alike.
class StreamEnds : public StreamTest, public ::testing::WithParamInterface<bool> {};

TEST_P(StreamEnds, AChannelEndingAfterIdleTicksFreesItsVoiceAtTheNextTick) {
  Ogg_SetThreadStartFails(GetParam());
  Load({{"short", 100, Tone(1, 0.4)}, {"long", 102, Tone(2, 3.0)}, {"mid", 100, Tone(1, 0.9)}});
  ASSERT_EQ(Play(0), 400001);
  ASSERT_EQ(Play(1), 400002);
  StreamFrame();
  ASSERT_EQ(Play(2), 400003);
  std::vector<CNoise*> voices;
  for (int id : {400001, 400002, 400003}) {
    voices.push_back(Audio_FindVoice(id));
    ASSERT_NE(voices.back(), nullptr);
    ASSERT_TRUE(voices.back()->streamed);
  }
  std::vector<int> freedAt(3, -1);
  std::vector<bool> endedBefore(3, false);
  for (int f = 0; f < 100; ++f) {
    StreamFrame();
    for (size_t i = 0; i < voices.size(); ++i) {
      CNoise* v = voices[i];
      if (freedAt[i] < 0 && !v->active) freedAt[i] = f;
      if (endedBefore[i]) {
        EXPECT_FALSE(v->active) << "voice " << i << " outlived its channel at frame " << f;
      }
      const SOggChannel* c = v->active ? g_OggAudio.FindChannel(v->slot, -1) : nullptr;
      endedBefore[i] = c && !c->active.load();
    }
  }
  EXPECT_GT(freedAt[0], 10) << "the short stream ended before it played";
  EXPECT_GT(freedAt[2], freedAt[0]);
  EXPECT_EQ(freedAt[1], -1) << "the long stream ended with the short ones";
  EXPECT_TRUE(voices[1]->active);
  size_t ended = 0;
  for (const auto& e : EventsOf(80)) ended += e.Num("was_stopped") == 0;
  EXPECT_EQ(ended, 2u);
}
INSTANTIATE_TEST_SUITE_P(ThreadsAndPolling, StreamEnds, ::testing::Bool());

TEST_F(StreamTest, ACorruptPageEndsTheChannelAndTheTickPrintsTheError) {
  const std::vector<uint8_t>& ogg = Tone(1, 30.0);
  Load({{"long", 100, ogg}});
  ASSERT_EQ(Call("audio_play_sound", {0, 0, V::Bool(false), 1, 5.0}).Real(), 400001);
  std::vector<float> out = Capture(3);
  {
    // Damage a page near 9 s of the open file: its check fails and the decoder meets a hole.
    std::fstream file(dir_ / "long.ogg", std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(ogg.size() * 35 / 100));
    const std::string junk(64, '\x5A');
    file.write(junk.data(), static_cast<std::streamsize>(junk.size()));
  }
  for (int f = 0; f < 400 && g_Voices.at(0)->active; ++f) {
    const std::vector<float> b = StreamFrame();
    for (size_t i = 0; i < b.size(); i += 2) out.push_back(b[i]);
  }
  EXPECT_FALSE(g_Voices.at(0)->active);
  EXPECT_TRUE(console_.Has("Error (thread index 0): ov_read returned -3 -> There was an interruption")) << console_.text;
  // It played from 5 s up to the damage, not past it.
  const std::vector<float> heard = FromFirstSound(out);
  EXPECT_GT(heard.size(), 44100u * 2);
  EXPECT_LT(heard.size(), 44100u * 6);
}

TEST_F(StreamTest, AMissingStreamFileIsReportedAtPlayTime) {
  Load({{"gone", 100, Tone(1, 0.5)}});
  std::filesystem::remove(dir_ / "gone.ogg");
  EXPECT_EQ(Play(0), -1);
  EXPECT_TRUE(console_.Has("COggAudio::PlaySound- could not find audio file for sound gone.ogg"));
  EXPECT_FALSE(g_Voices.at(0)->active);
}

// A stream whose source runs dry before it is refilled (the output pulled far ahead of the
// ticks) is started again and plays on: its ended event comes once, at its real end, not
// when the source first stopped for want of data.
TEST_F(StreamTest, AStarvedStreamPostsItsEndedEventOnlyAtItsEnd) {
  Ogg_SetThreadStartFails(true);  // polling: nothing refills between ticks
  Load({{"music", 102, Tone(2, 1.5)}});
  const int id = static_cast<int>(Play(0));
  ASSERT_EQ(id, 400001);
  Capture(3);
  // Two 16 KB chunks hold 8,192 stereo frames: 15 blocks run the source dry.
  std::vector<float> block(735 * 2);
  for (int i = 0; i < 15; ++i) ALC_MemoryDevicePull(block.data(), 735);
  ALint state = AL_PLAYING;
  alGetSourcei(g_Voices.at(0)->Source(), AL_SOURCE_STATE, &state);
  ASSERT_EQ(state, AL_STOPPED) << "the source was not starved";
  int endedAt = -1, stoppedAt = -1;
  for (int f = 0; f < 150 && (endedAt < 0 || stoppedAt < 0); ++f) {
    StreamFrame();
    if (stoppedAt < 0 && Call("audio_is_playing", {id}).Real() == 0) stoppedAt = f;
    if (endedAt < 0 && !EventsOf(80).empty()) endedAt = f;
  }
  ASSERT_GE(stoppedAt, 30) << "the stream did not play on after it was starved";
  EXPECT_GE(endedAt, stoppedAt) << "the ended event came while the stream still played";
  ASSERT_EQ(EventsOf(80).size(), 1u);
  EXPECT_EQ(EventsOf(80)[0].Num("sound_id"), id);
  EXPECT_EQ(EventsOf(80)[0].Num("was_stopped"), 0);
  for (int f = 0; f < 5; ++f) StreamFrame();
  EXPECT_EQ(EventsOf(80).size(), 1u);
}

// A source that runs dry while a refill decodes (the pass read it playing with one chunk
// finished; by the time the new chunk is queued it has finished both) starts again at the new
// chunk: the one it had finished is not heard again, and the stream plays out and ends.
TEST_F(StreamTest, AStreamThatRunsDryWhileItIsRefilledRepeatsNoChunk) {
  Ogg_SetThreadStartFails(true);  // polling: the test chooses when the refill runs
  Load({{"music", 102, Tone(2, 1.5)}});
  ASSERT_EQ(Play(0), 400001);
  std::vector<float> out = Capture(1);
  // Two chunks of 4,096 frames: pulled without a tick until the source has played both.
  const ALuint source = g_Voices.at(0)->Source();
  std::vector<float> block(735 * 2);
  ALint state = AL_PLAYING;
  for (int i = 0; i < 20 && state == AL_PLAYING; ++i) {
    ALC_MemoryDevicePull(block.data(), 735);
    for (size_t k = 0; k < block.size(); k += 2) out.push_back(block[k]);
    alGetSourcei(source, AL_SOURCE_STATE, &state);
  }
  ASSERT_EQ(state, AL_STOPPED) << "the source was not run dry";
  SOggThread* thread = g_OggAudio.Thread(0);
  SOggChannel* channel = nullptr;
  for (auto& c : thread->channels) {
    if (c->active && c->source == source) channel = c.get();
  }
  ASSERT_NE(channel, nullptr);
  // The refill is given what its pass read before the source ran dry: playing, one chunk
  // finished. The mixer then runs before the next pass, from whatever chunk is current.
  const ALint seen[2] = {AL_PLAYING, 1};
  channel->Refill(channel->state == 4, thread, seen);
  ALC_MemoryDevicePull(block.data(), 735);
  for (size_t k = 0; k < block.size(); k += 2) out.push_back(block[k]);
  for (int f = 0; f < 200 && g_Voices.at(0)->active; ++f) {
    const std::vector<float> b = StreamFrame();
    for (size_t k = 0; k < b.size(); k += 2) out.push_back(b[k]);
  }
  EXPECT_FALSE(g_Voices.at(0)->active) << "the stream did not play out";
  // Every frame of the tone heard once, in order: the sounding samples, the gaps left out,
  // are one sine (x[n+1] = 2 cos w x[n] - x[n-1]). A chunk heard again, or cut short, jumps.
  std::vector<float> sounding;
  for (float x : out) {
    if (x != 0.0f) sounding.push_back(x);
  }
  EXPECT_NEAR(static_cast<double>(sounding.size()), 66150.0, 200.0);
  const double c = 2.0 * std::cos(2.0 * 3.14159265358979 * 440.0 / 44100.0);
  double worst = 0;
  for (size_t n = 1; n + 1 < sounding.size(); ++n) {
    worst = std::max(worst, std::fabs(sounding[n + 1] - c * sounding[n] + sounding[n - 1]));
  }
  EXPECT_LT(worst, 0.05);
}

// The main thread stops, seeks, loops, moves loop points, pauses and restarts streams while
// the streaming threads serve them; at the end everything stops and every voice is released.
TEST_F(StreamTest, TheMainThreadWorksTheStreamsWhileTheThreadsRun) {
  Load({{"a", 102, Tone(2, 1.0)}, {"b", 100, Tone(1, 1.5)}});
  std::mt19937 random(7);
  std::vector<int> ids;
  for (int i = 0; i < 8; ++i) ids.push_back(static_cast<int>(Play(i % 2, 0, true)));
  for (int f = 0; f < 90; ++f) {
    const int id = ids[random() % ids.size()];
    switch (random() % 7) {
      case 0: Call("audio_sound_set_track_position", {id, (random() % 100) / 100.0}); break;
      case 1: Call("audio_sound_loop", {id, V::Bool(random() % 2 == 0)}); break;
      case 2: Call("audio_sound_loop_start", {id, (random() % 50) / 100.0}); break;
      case 3: Call("audio_sound_loop_end", {id, 0.5 + (random() % 50) / 100.0}); break;
      case 4: Call("audio_pause_sound", {id}); break;
      case 5: Call("audio_resume_sound", {id}); break;
      default:
        Call("audio_stop_sound", {id});
        for (int& x : ids)
          if (x == id) x = static_cast<int>(Play(random() % 2, 0, true));
    }
    StreamFrame();
  }
  Call("audio_stop_all");
  for (int f = 0; f < 8; ++f) StreamFrame();
  for (CNoise* v : g_Voices) EXPECT_FALSE(v->active) << "voice " << v->slot;
  EXPECT_FALSE(console_.Has("Error (thread index"));
}

// The tick skips the threads only while no worker holds text: every text logged, on any
// worker and again after an earlier one was printed, is printed once, in its worker's line.
TEST_F(StreamTest, EveryErrorAWorkerHoldsIsPrintedOnceWhateverElseWasPrinted) {
  auto a = std::make_unique<SOggWorker>(), b = std::make_unique<SOggWorker>();
  struct Step {
    char worker;
    const char* log;   // null: print the worker's text
    bool held;         // any worker holds text after the step
  };
  const Step steps[] = {
      {'a', "first\n", true},  {'a', "second\n", true}, {'b', "third\n", true}, {'a', nullptr, true},
      {'a', nullptr, true},     {'b', nullptr, false},    {'b', "fourth\n", true}, {'b', nullptr, false},
      {'a', "fifth\n", true},
  };
  ASSERT_FALSE(SOggWorker::AnyHoldsErrors());
  for (const Step& step : steps) {
    SOggWorker* w = step.worker == 'a' ? a.get() : b.get();
    if (step.log) w->LogError("%s", step.log);
    else w->PrintErrors(step.worker == 'a' ? 0 : 1);
    EXPECT_EQ(SOggWorker::AnyHoldsErrors(), step.held) << step.worker << (step.log ? step.log : " printed");
  }
  EXPECT_EQ(console_.Count("Error (thread index 0): first\nsecond\n"), 1u) << console_.text;
  EXPECT_EQ(console_.Count("Error (thread index 1): third\n"), 1u);
  EXPECT_EQ(console_.Count("Error (thread index 1): fourth\n"), 1u);
  EXPECT_FALSE(console_.Has("fifth"));
  a.reset();   // a worker that goes with its text unprinted holds nothing any more
  EXPECT_FALSE(SOggWorker::AnyHoldsErrors());
}

}  // namespace

namespace {
// A streaming thread waits as long as its streams' chunks allow: a quarter of the shortest
// chunk at the source's pitch (16 KB of 44.1 kHz mono last 186 ms, of stereo 93 ms), from 16
// to 100 ms, and a second when nothing is open (a command wakes it).
TEST_F(StreamTest, AStreamingThreadWaitsAsLongAsItsChunksAllow) {
  Ogg_SetThreadStartFails(true);  // the passes run on this thread, so the channels can be read here
  Load({{"mono", 102, Tone(1, 2.0)}, {"stereo", 102, Tone(2, 2.0)}});
  const int mono = static_cast<int>(Play(0, 0, true));
  Capture(2);
  int32_t channel = 0;
  SOggThread* monoThread = g_OggAudio.GetVoiceThread(g_Voices.at(0)->slot, &channel);
  ASSERT_NE(monoThread, nullptr);
  struct Step { double pitch; int32_t wait; };
  const Step steps[] = {{1.0, 46}, {2.0, 23}, {0.5, 46}, {8.0, 16}};
  for (const Step& s : steps) {
    Call("audio_sound_pitch", {mono, s.pitch});
    StreamFrame();
    EXPECT_EQ(monoThread->NextWaitMilliseconds(), s.wait) << "pitch " << s.pitch;
  }
  Call("audio_sound_pitch", {mono, 1.0});
  const int stereo = static_cast<int>(Play(1, 0, true));
  Capture(2);
  SOggThread* stereoThread = g_OggAudio.GetVoiceThread(g_Voices.at(1)->slot, &channel);
  ASSERT_NE(stereoThread, nullptr);
  EXPECT_EQ(stereoThread->NextWaitMilliseconds(), 23);
  Call("audio_stop_sound", {mono});
  Call("audio_stop_sound", {stereo});
  Capture(3);
  EXPECT_EQ(monoThread->NextWaitMilliseconds(), 1000);
  EXPECT_EQ(stereoThread->NextWaitMilliseconds(), 1000);
}

// A command reaches a streaming thread at once, not after its long wait with nothing open.
TEST_F(StreamTest, APlayWakesAnIdleStreamingThread) {
  Load({{"tone", 102, Tone(1, 1.0)}});
  for (int round = 0; round < 3; ++round) {
    const int id = static_cast<int>(Play(0));
    Capture(2);
    Call("audio_stop_sound", {id});
    Capture(3);
    // The threads make one more pass and then wait their second with nothing open.
    g_OggAudio.WakeThreads();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto posted = std::chrono::steady_clock::now();
    Play(0);
    int32_t channel = 0;
    SOggThread* t = g_OggAudio.GetVoiceThread(g_Voices.at(0)->slot, &channel);
    ASSERT_NE(t, nullptr);
    for (;;) {
      {
        std::lock_guard<Mutex> l(t->lock);
        if (t->channels[static_cast<size_t>(channel)]->command == 0) break;
      }
      ASSERT_LT(std::chrono::steady_clock::now() - posted, std::chrono::seconds(5));
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    EXPECT_LT(std::chrono::steady_clock::now() - posted, std::chrono::milliseconds(500)) << "round " << round;
    Call("audio_stop_all");
    Capture(3);
  }
}
// While every stream a thread has open still decodes, the thread waits a second and the
// mixer wakes it when a block finishes one of its buffers: the refill follows that block.
// A thread with a stream decoded to its end keeps its paced passes (its close comes as
// before); so does one whose stream is still opening.
TEST_F(StreamTest, TheMixerWakesAThreadWhileEveryStreamOfItDecodes) {
  Load({{"long", 102, Tone(1, 4.0)}, {"short", 102, Tone(1, 0.25)}});
  Play(0, 0, true);
  Capture(2);
  CNoise* longVoice = g_Voices.at(0);
  int32_t channel = 0;
  SOggThread* t = g_OggAudio.GetVoiceThread(longVoice->slot, &channel);
  ASSERT_NE(t, nullptr);
  ASSERT_TRUE(t->threaded);
  const ALuint source = t->channels[static_cast<size_t>(channel)]->source;
  auto waitFor = [](auto done, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done())
      if (std::chrono::steady_clock::now() > until) return false;
      else std::this_thread::sleep_for(std::chrono::microseconds(200));
    return true;
  };
  ASSERT_TRUE(waitFor([&] { return t->mixerWakes.load(); }, std::chrono::seconds(2)));
  // Blocks are pulled until the source moves to its other buffer; the refill must follow
  // well inside the thread's second (it may already be done when the test looks).
  std::vector<float> block(735 * 2);
  for (int buffer = 0; buffer < 3; ++buffer) {
    SCOPED_TRACE(buffer);
    ALint before = 0, current = 0;
    alGetSourcei(source, AL_BUFFER, &before);
    current = before;
    for (int pulls = 0; current == before && pulls < 40; ++pulls) {
      ALC_MemoryDevicePull(block.data(), 735);
      alGetSourcei(source, AL_BUFFER, &current);
    }
    ASSERT_NE(current, before);
    EXPECT_TRUE(waitFor(
        [&] {
          ALint p = 0, q = 0;
          alGetSourcei(source, AL_BUFFERS_PROCESSED, &p);
          alGetSourcei(source, AL_BUFFERS_QUEUED, &q);
          return p == 0 && q == 2;
        },
        std::chrono::milliseconds(500)));
  }
  ALint state = 0;
  alGetSourcei(source, AL_SOURCE_STATE, &state);
  EXPECT_EQ(state, AL_PLAYING);

  // The short stream's thread leaves the mixer once a refill finds its stream at the end.
  Play(1);
  CNoise* shortVoice = nullptr;
  for (CNoise* v : g_Voices)
    if (v->active && v != longVoice) shortVoice = v;
  ASSERT_NE(shortVoice, nullptr);
  SOggThread* shortThread = g_OggAudio.GetVoiceThread(shortVoice->slot, &channel);
  ASSERT_NE(shortThread, nullptr);
  ASSERT_NE(shortThread, t);
  Capture(2);
  EXPECT_TRUE(shortThread->mixerWakes.load());
  Capture(12);  // past its first chunk (8,192 frames)
  EXPECT_TRUE(waitFor([&] { return !shortThread->mixerWakes.load(); }, std::chrono::seconds(2)));
  EXPECT_TRUE(t->mixerWakes.load());
  Call("audio_stop_all");
  Capture(3);
  EXPECT_TRUE(waitFor([&] { return !t->mixerWakes.load(); }, std::chrono::seconds(2)));
}
}  // namespace
