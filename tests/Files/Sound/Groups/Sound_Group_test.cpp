// Audio groups: loading a group file on the loader thread while scripts query its sounds,
// progress, the load event, refusals, bad files, and unloading while a sound plays.
#include <set>

#include "tests/Files/Sound/SoundFixture.h"

namespace {
using bt::Call;
using bt::V;
using kvarchive::AudoEntry;
using kvarchive::SondDesc;
using sndtest::Now;

// The data index counts within the group's own file, so in SetUp both "base" and "m1" use 0. The
// kind keeps SondDesc's default.
SondDesc Sound(const std::string& name, int index, int group) {
  SondDesc s;
  s.name = name;
  s.dataIndex = index;
  s.group = group;
  return s;
}

class SoundGroups : public sndtest::SoundTest {
 protected:
  // Sound 0 in the archive; sounds 1..3 in group 1's file; sound 4 in group 2, whose file
  // each test writes as it needs.
  void SetUp() override {
    SoundTest::SetUp();
    ASSERT_TRUE(LoadSounds({Sound("base", 0, 0), Sound("m1", 0, 1), Sound("m2", 1, 1), Sound("m3", 2, 1),
                            Sound("broken", 0, 2)},
                           {{sndtest::OneSecondWav()}}, {"audiogroup_default", "music", "broken"})
                    .ok);
    // Entry order matches data indices 0 to 2 of m1, m2 and m3. Their lengths are one second,
    // 16000 frames / 8000 Hz = 2 seconds, and 11025 / 11025 = 1 second, which the first test reads
    // back.
    WriteGameFile("audiogroup1.dat",
                  kvarchive::MakeAudioGroupFile({{sndtest::OneSecondWav()},
                                                 {kvarchive::MakeWavTone(8000, 1, 8, 16000)},
                                                 {kvarchive::MakeWavTone(11025, 2, 16, 11025)}}));
    // Comes after the load because it prepares the sounds of group 0, which must exist by then.
    StartAudio();
  }
  // Frames until the group is loaded (bounded: the loader is a real thread).
  int FramesUntilLoaded(int group) {
    std::set<int> seen;
    int frames = 0;
    // The deadline uses the real clock, since the injected one moves only when a test advances it.
    // On timeout the loop just ends, and it is left to the caller's later checks to notice.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!Call("audio_group_is_loaded", {group}).Real() && std::chrono::steady_clock::now() < end) {
      // Scripts keep asking about the loading group's sounds meanwhile.
      for (int s = 1; s <= 3; ++s) {
        Call("audio_sound_length", {s});
        Call("audio_sound_get_loop_start", {s});
        Call("audio_sound_get_gain", {s});
      }
      progress_.push_back(static_cast<int>(Call("audio_group_load_progress", {group}).Real()));
      Frame();
      ++frames;
    }
    return frames;
  }
  std::vector<int> progress_;
};

TEST_F(SoundGroups, AGroupLoadsOnItsThreadAndReportsOnce) {
  EXPECT_FALSE(Call("audio_group_load", {0}).Real());
  EXPECT_TRUE(Call("audio_group_is_loaded", {0}).Real());
  EXPECT_EQ(Call("audio_group_load_progress", {0}).Real(), 100);
  EXPECT_EQ(Call("audio_group_name", {1}).Text(), "music");
  EXPECT_EQ(Call("audio_group_name", {9}).Text(), "<undefined>");
  EXPECT_EQ(Play(1), -1);
  EXPECT_TRUE(console_.Has("Error: Audio group for m1 (1) is not loaded"));

  EXPECT_TRUE(Call("audio_group_load", {1}).Real());
  EXPECT_FALSE(Call("audio_group_load", {1}).Real());
  // At least one frame must pass, so the load call itself did not finish the job.
  EXPECT_GT(FramesUntilLoaded(1), 0);
  EXPECT_EQ(Call("audio_group_load_progress", {1}).Real(), 100);
  // Whole percents of three sounds, never going back.
  for (size_t i = 0; i < progress_.size(); ++i) {
    // The percentage is cut, not rounded: two of three sounds give 66, not 67.
    EXPECT_TRUE(progress_[i] == 0 || progress_[i] == 33 || progress_[i] == 66 || progress_[i] == 100) << progress_[i];
    if (i) {
      EXPECT_GE(progress_[i], progress_[i - 1]);
    }
  }
  for (int f = 0; f < 3; ++f) Frame();
  const auto loaded = EventsOf(72);
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0].texts.at("type"), "audiogroup_load");
  EXPECT_EQ(loaded[0].Num("group_id"), 1);
  EXPECT_DOUBLE_EQ(Call("audio_sound_length", {2}).Real(), 2.0);
  EXPECT_DOUBLE_EQ(Call("audio_sound_length", {3}).Real(), 1.0);
  EXPECT_EQ(Play(1), 400001);   // the refused play took no id
  const V assets = Call("audio_group_get_assets", {1});
  ASSERT_EQ(assets.Length(), 3);
  EXPECT_EQ(assets.At(2).Real(), 3);
}

TEST_F(SoundGroups, UnloadingWaitsForTheSoftStopThenAReloadBindsAgain) {
  ASSERT_TRUE(Call("audio_group_load", {1}).Real());
  FramesUntilLoaded(1);
  // Looped, so the sound cannot end by itself and the unload has to stop it.
  const int id = static_cast<int>(Play(2, 0, true));
  ASSERT_GT(id, 0);
  EXPECT_TRUE(Call("audio_group_unload", {1}).Real());
  EXPECT_EQ(AudioGroup_GetState(1), kGroupUnloading);
  Frame();
  EXPECT_EQ(AudioGroup_GetState(1), kGroupUnloading);   // the soft stop is still running
  Frame();
  Frame();
  // Three frames move the clock by 3 x 16667 = 50001 microseconds, by which time the stop has
  // finished and the group could be freed.
  EXPECT_EQ(AudioGroup_GetState(1), kGroupUnloaded);
  EXPECT_TRUE(console_.Has("Audio group 1 -> Unloaded"));
  // The sounds let go of the freed file.
  EXPECT_EQ(Audio_GetSound(2)->data, nullptr);
  EXPECT_EQ(Play(2), -1);
  ASSERT_TRUE(Call("audio_group_load", {1}).Real());
  FramesUntilLoaded(1);
  EXPECT_NE(Audio_GetSound(2)->data, nullptr);
  EXPECT_GT(Play(2), 0);
  // One event for each of the two loads; the unload adds none of kind 72.
  EXPECT_EQ(EventsOf(72).size(), 2u);
}

TEST_F(SoundGroups, BadGroupFilesLeaveTheGroupUnloaded) {
  const std::vector<uint8_t> good = kvarchive::MakeAudioGroupFile({{sndtest::OneSecondWav()}});
  std::vector<uint8_t> notAudo = good;
  notAudo[8] = 'X';
  std::vector<uint8_t> zeroSize = good;
  for (int i = 12; i < 16; ++i) zeroSize[i] = 0;
  std::vector<uint8_t> pastEnd = good;
  // Byte 15 is the top byte of the little-endian chunk size at 12, so this adds 0x40000000, far
  // more than the file holds.
  pastEnd[15] = 0x40;
  std::vector<uint8_t> entryPastEnd = good;
  // The four bytes at 20 are the first entry's offset, now 0x7FFFFFF0 in little-endian order. The
  // header stays valid, so only the entry is wrong.
  entryPastEnd[20] = 0xF0, entryPastEnd[21] = 0xFF, entryPastEnd[22] = 0xFF, entryPastEnd[23] = 0x7F;   // entry 0
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    bool loads;
  };
  const std::vector<Case> cases = {{"no AUDO at 8", notAudo, false},
                                   {"size 0", zeroSize, false},
                                   {"size past the end", pastEnd, false},
                                   {"cut header", {'F', 'O', 'R', 'M'}, false},
                                   {"entry past the end", entryPastEnd, true}};
  for (const Case& c : cases) {
    WriteGameFile("audiogroup2.dat", c.bytes);
    EXPECT_EQ(Call("audio_group_load", {2}).Real(), c.loads ? 1 : 0) << c.what;
    if (!c.loads) {
      EXPECT_TRUE(console_.Has("Format error loading audiogroup2.dat")) << c.what;
      EXPECT_EQ(AudioGroup_GetState(2), kGroupUnloaded) << c.what;
      continue;
    }
    FramesUntilLoaded(2);
    // The group ends up loaded, but its sound has no data and cannot play.
    EXPECT_EQ(Audio_GetSound(4)->data, nullptr) << c.what;
    EXPECT_EQ(Play(4), -1) << c.what;
  }
  std::filesystem::remove(dir_ / "audiogroup2.dat");
  // The last case left the group loaded. It has to be unloaded first so that the next refusal
  // comes from the missing file.
  ASSERT_TRUE(Call("audio_group_unload", {2}).Real());
  Frame();
  EXPECT_FALSE(Call("audio_group_load", {2}).Real());
  EXPECT_TRUE(console_.Has("Failed to load audiogroup2.dat"));
}

TEST_F(SoundGroups, GroupGainsFadeThroughTheTick) {
  EXPECT_EQ(Call("audio_group_get_gain", {7}).Real(), 1);
  Call("audio_group_set_gain", {0, 0.5, 1000});
  // Half of the 1000 ms fade on a microsecond clock: 1 + (0.5 - 1) x 0.5 = 0.75.
  Now() += 500000;
  Audio_Tick();
  EXPECT_NEAR(Call("audio_group_get_gain", {0}).Real(), 0.75, 1e-4);
  // A negative gain is held at 0, and a time of 0 applies it without a tick.
  Call("audio_group_set_gain", {0, -1, 0});
  EXPECT_EQ(Call("audio_group_get_gain", {0}).Real(), 0);
}

}  // namespace
