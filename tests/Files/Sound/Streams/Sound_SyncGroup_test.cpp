// Sync groups: tracks mixed in step on the group's own thread and source, looping at their
// own lengths, clamped sums, position, pause and stop, full groups, tracks that cannot open
// and groups whose thread cannot be made.
#include <cmath>
#include <cstring>

#include "Platform/MemoryManager.h"
#include "tests/Files/Sound/Streams/StreamFixture.h"

namespace {
using bt::Call;
using bt::V;
using streamtest::StreamTest;
using streamtest::Tone;

// Two seconds of a loud mono tone (amplitude 30,000) as Ogg Vorbis.
const std::vector<uint8_t>& LoudTone() {
  static std::vector<uint8_t> bytes;
  if (bytes.empty()) {
    std::vector<int16_t> pcm(2 * 44100);
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<int16_t>(30000 * std::sin(i * 2 * M_PI * 220 / 44100));
    bytes = kvarchive::EncodeOggVorbis(pcm, 1, 44100);
  }
  return bytes;
}

std::vector<int16_t> Decode(const std::vector<uint8_t>& ogg) {
  OggPcm pcm;
  EXPECT_TRUE(Ogg_DecodeWhole(ogg.data(), ogg.size(), "", &pcm));
  std::vector<int16_t> out(pcm.bytes / 2);
  std::memcpy(out.data(), pcm.data, pcm.bytes);
  MemoryManager::Free(pcm.data);
  return out;
}

class SyncGroups : public StreamTest {
 protected:
  // Group ready: no command waiting, and while it plays both chunks queued.
  static bool GroupReady(SOggSyncGroup* g) {
    std::lock_guard<Mutex> l(g->lock);
    if (g->released || !g->running) return true;
    if (g->command != 0) return false;
    for (int32_t i = 0; i < g->trackCount; ++i)
      if (g->tracks[i]->command != 0) return false;
    if (g->state != 1) return true;
    bool anyActive = false;
    for (int32_t i = 0; i < g->trackCount; ++i) anyActive = anyActive || g->tracks[i]->active;
    if (!anyActive) return true;  // draining: nothing more comes
    ALint queued = 0, processed = 0;
    alGetSourcei(g->source, AL_BUFFERS_QUEUED, &queued);
    alGetSourcei(g->source, AL_BUFFERS_PROCESSED, &processed);
    return queued == 2 && processed == 0;
  }
  std::vector<float> GroupCapture(int frames) {
    std::vector<float> left;
    for (int f = 0; f < frames; ++f) {
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      for (;;) {
        bool ready = true;
        for (int32_t s = 0; s < 16; ++s)
          if (SOggSyncGroup* g = g_OggAudio.SyncGroup(s)) ready = ready && GroupReady(g);
        if (ready) break;
        if (std::chrono::steady_clock::now() > until) {
          ADD_FAILURE() << "the sync thread did not refill in time";
          break;
        }
        g_OggAudio.WakeThreads();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      const std::vector<float> b = StreamFrame();
      for (size_t i = 0; i < b.size(); i += 2) left.push_back(b[i]);
    }
    return left;
  }
  // Starts a group and waits until its thread has begun playing it.
  void Start(int g) {
    Call("audio_start_sync_group", {g});
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (Call("audio_sync_group_is_playing", {g}).Real() == 0 && std::chrono::steady_clock::now() < until) {
      g_OggAudio.WakeThreads();
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ASSERT_EQ(Call("audio_sync_group_is_playing", {g}).Real(), 1);
  }
  // Waits (bounded) until a builtin answers the value, the group's thread given its turns.
  double WaitForAnswer(const char* builtin, int g, double want) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (Call(builtin, {g}).Real() != want && std::chrono::steady_clock::now() < until) {
      g_OggAudio.WakeThreads();
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return Call(builtin, {g}).Real();
  }
  int Group(bool loop) { return static_cast<int>(Call("audio_create_sync_group", {V::Bool(loop)}).Real()); }
};

TEST(SyncGroupMix, TracksAddWithARampedGainAndClampAtFullScale) {
  struct Case {
    int16_t group, track;
    float g0, g1;
    int16_t first, last;  // samples 0 and 3 of four
  };
  const Case cases[] = {
      {100, 200, 1, 1, 300, 300},
      {30000, 30000, 1, 1, 32767, 32767},
      {-30000, -30000, 1, 1, -32767, -32767},
      {0, 1000, 0, 1, 0, 750},     // the ramp starts at g0 and reaches g1 at the end
      {0, 1000, 1, 0, 1000, 250},
  };
  for (const Case& c : cases) {
    int16_t group[4] = {c.group, c.group, c.group, c.group};
    const int16_t track[4] = {c.track, c.track, c.track, c.track};
    SOggSyncGroup_MixTrack(group, track, 8, c.g0, c.g1);
    EXPECT_EQ(group[0], c.first) << c.group << " " << c.track;
    EXPECT_EQ(group[3], c.last) << c.group << " " << c.track;
  }
}

// Looping tracks of 1 s and 1.5 s each wrap at their own length; the group plays their sum
// and its sync length follows the longer.
TEST_F(SyncGroups, LoopingTracksStayAlignedAndTheLongerSetsTheLength) {
  Load({{"a", 102, Tone(1, 1.0, 330)}, {"b", 100, Tone(1, 1.5, 550)}});
  const int g = Group(true);
  ASSERT_EQ(g, 0);
  EXPECT_EQ(Call("audio_play_in_sync_group", {g, 0}).Real(), 0);
  EXPECT_EQ(Call("audio_play_in_sync_group", {g, 1}).Real(), 1);
  Start(g);
  std::vector<float> out;
  int64_t longest = 0;
  for (int i = 0; i < 20; ++i) {
    const std::vector<float> part = GroupCapture(10);
    out.insert(out.end(), part.begin(), part.end());
    std::lock_guard<Mutex> l(g_OggAudio.SyncGroup(g)->lock);
    longest = std::max(longest, g_OggAudio.SyncGroup(g)->syncLength);
  }
  out = FromFirstSound(out);
  EXPECT_EQ(Call("audio_sync_group_is_playing", {g}).Real(), 1);
  const std::vector<int16_t> a = Decode(Tone(1, 1.0, 330)), b = Decode(Tone(1, 1.5, 550));
  ASSERT_GT(out.size(), 3u * 44100);
  size_t worst = 0;
  double worstError = 0;
  for (size_t i = 0; i < 3 * 44100; ++i) {
    const double want = std::clamp(a[i % a.size()] + b[i % b.size()], -32767, 32767) / 32768.0;
    const double e = std::fabs(out[i] - want);
    if (e > worstError) worstError = e, worst = i;
  }
  EXPECT_LT(worstError, 2.0 / 32768) << "at frame " << worst;
  // Past the shorter track's length, never past the longer's.
  EXPECT_GT(longest, static_cast<int64_t>(a.size()));
  EXPECT_LE(longest, static_cast<int64_t>(b.size()));
}

TEST_F(SyncGroups, TwoFullScaleTracksClampAndThePositionKeepsTime) {
  Load({{"loud", 102, LoudTone()}, {"loud2", 102, LoudTone()}});
  const int g = Group(false);
  Call("audio_play_in_sync_group", {g, 0});
  Call("audio_play_in_sync_group", {g, 1});
  Start(g);
  std::vector<float> out = GroupCapture(1);
  const std::vector<float> more = GroupCapture(59);
  out.insert(out.end(), more.begin(), more.end());
  const double position = Call("audio_sync_group_get_track_pos", {g}).Real();
  // After a second of playing (60 frames of 735) it reads one second, within a chunk.
  EXPECT_NEAR(position, 1.0, 8192.0 / 44100);
  EXPECT_FLOAT_EQ(*std::max_element(out.begin(), out.end()), 32767.0f / 32768);
  EXPECT_FLOAT_EQ(*std::min_element(out.begin(), out.end()), -32767.0f / 32768);
  // Not looping: once played out it stops by itself.
  GroupCapture(80);
  EXPECT_EQ(WaitForAnswer("audio_sync_group_is_playing", g, 0), 0);
}

TEST_F(SyncGroups, PauseResumeStopAndAGroupWithoutTracks) {
  Load({{"a", 102, Tone(1, 1.0)}});
  const int empty = Group(true), g = Group(true);
  Call("audio_start_sync_group", {empty});
  Call("audio_play_in_sync_group", {g, 0});
  Start(g);
  EXPECT_FALSE(Silent(GroupCapture(5)));
  EXPECT_EQ(Call("audio_sync_group_is_playing", {empty}).Real(), 0);
  EXPECT_EQ(Call("audio_sync_group_get_track_pos", {empty}).Real(), -1);
  Call("audio_pause_sync_group", {g});
  EXPECT_EQ(WaitForAnswer("audio_sync_group_is_paused", g, 1), 1);
  EXPECT_EQ(Call("audio_sync_group_is_playing", {g}).Real(), 1);
  EXPECT_TRUE(Silent(GroupCapture(3)));
  Call("audio_resume_sync_group", {g});
  EXPECT_EQ(WaitForAnswer("audio_sync_group_is_paused", g, 0), 0);
  EXPECT_FALSE(Silent(GroupCapture(3)));
  Call("audio_stop_sync_group", {g});
  EXPECT_EQ(WaitForAnswer("audio_sync_group_is_playing", g, 0), 0);
  EXPECT_TRUE(Silent(GroupCapture(3)));
  Call("audio_destroy_sync_group", {g});
  EXPECT_EQ(g_OggAudio.SyncGroup(g), nullptr);
  EXPECT_EQ(Group(false), g);  // the freed slot is taken again
}

TEST_F(SyncGroups, RefusedTracksAFullGroupAndAMissingFile) {
  Load({{"a", 102, Tone(1, 0.2)}, {"file", 100, Tone(1, 0.2)}, {"plain", 103, Tone(1, 0.2)}});
  const int g = Group(false);
  EXPECT_EQ(Call("audio_play_in_sync_group", {g, 7}).Real(), -1);
  EXPECT_TRUE(console_.Has("Error: no sound exists for soundid 7"));
  EXPECT_EQ(Call("audio_play_in_sync_group", {g, 2}).Real(), -1);
  EXPECT_TRUE(console_.Has("Error: cannot play uncompressed sounds in a sync group"));
  for (int i = 0; i < 32; ++i) ASSERT_EQ(Call("audio_play_in_sync_group", {g, 0}).Real(), i);
  EXPECT_EQ(Call("audio_play_in_sync_group", {g, 0}).Real(), -1);
  EXPECT_TRUE(console_.Has("Warning: Audio sync groups cannot contain more than 32 tracks."));
  // A track whose file went away fails the whole group; the tick prints why and frees it.
  const int h = Group(false);
  EXPECT_EQ(Call("audio_play_in_sync_group", {h, 1}).Real(), 0);
  std::filesystem::remove(dir_ / "file.ogg");
  Call("audio_start_sync_group", {h});
  for (int f = 0; f < 50 && g_OggAudio.SyncGroup(h); ++f) {
    g_OggAudio.WakeThreads();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    StreamFrame();
  }
  EXPECT_EQ(g_OggAudio.SyncGroup(h), nullptr);
  EXPECT_TRUE(console_.Has("failed to open stream file!")) << console_.text;
  EXPECT_EQ(Call("audio_sync_group_is_playing", {h}).Real(), 0);
}

TEST_F(SyncGroups, AGroupWhoseThreadCannotStartDoesNothingAndIsFreed) {
  Ogg_SetThreadStartFails(true);
  Load({{"a", 102, Tone(1, 0.2)}});
  const int g = Group(true);
  EXPECT_TRUE(console_.Has("Error 11 creating ogg thread"));
  EXPECT_EQ(Call("audio_play_in_sync_group", {g, 0}).Real(), -1);
  Call("audio_start_sync_group", {g});
  EXPECT_EQ(Call("audio_sync_group_get_track_pos", {g}).Real(), -1);
  StreamFrame();
  EXPECT_EQ(g_OggAudio.SyncGroup(g), nullptr);
  EXPECT_EQ(Call("audio_sync_group_is_playing", {g}).Real(), 0);
}

}  // namespace
