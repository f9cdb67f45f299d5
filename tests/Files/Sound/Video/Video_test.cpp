// The video player through its builtins: opening, states and events, frames read back
// from video_draw's surface, the sound through the mixer and its volume, seeking, looping,
// the end of a video, pausing, a second open, closing mid-play, and files that are missing,
// garbage, streamed or cut short.
#include <sys/stat.h>

#include <csignal>

#include <fstream>
#include <random>
#include <thread>

#include "tests/Files/Sound/Video/VideoFixture.h"

using namespace videotest;

namespace {

TEST_F(VideoTest, OpenStartsThePlayerAndTheFramesFollowTheSoundRedThenBlue) {
  const std::string clip = mediatest::WriteClip(folder_, "clip.mkv");
  // No player yet: every query answers its default.
  EXPECT_EQ(Real("video_get_status"), 0);
  EXPECT_EQ(Video_GetFrameWidth(), 0);
  EXPECT_EQ(Real("video_get_volume"), 1);
  EXPECT_EQ(Real("video_get_duration"), 0);
  EXPECT_EQ(Drawn(0, 0)[0], -1);

  bt::Call("video_open", {clip.c_str()});
  EXPECT_EQ(Real("video_get_status"), 1);
  // Until the session reports in, the frame size is the default.
  EXPECT_EQ(Video_GetFrameWidth(), 1280);
  EXPECT_EQ(Video_GetFrameHeight(), 720);
  ASSERT_TRUE(TickUntilState(2));
  EXPECT_EQ(Real("video_get_status"), 2);
  EXPECT_EQ(FiredCount("70 video_start"), 1);
  EXPECT_EQ(Fired().size(), 1u);
  EXPECT_EQ(Video_GetFrameWidth(), 64);
  EXPECT_EQ(Video_GetFrameHeight(), 48);
  EXPECT_NEAR(Real("video_get_duration"), 2000, 40);
  EXPECT_EQ(Real("video_get_format"), 0);

  ASSERT_TRUE(WaitFor([&] { return Red(Drawn(32, 24)); }));
  EXPECT_EQ(Drawn(32, 24)[3], 255);
  const double before = Real("video_get_position");
  Hear(0.5);
  const double half = Real("video_get_position");
  EXPECT_NEAR(half - before, 500, 30);
  EXPECT_TRUE(Red(Drawn(32, 24)));
  Hear(0.7);
  EXPECT_NEAR(Real("video_get_position"), 1200, 40);
  ASSERT_TRUE(WaitFor([&] { return Blue(Drawn(32, 24)); }));
  EXPECT_EQ(FiredCount("70 video_end"), 0);
}

TEST_F(VideoTest, TheEndPassesSixToNineAndPostsOneEndUnlessLooping) {
  const std::string clip = mediatest::WriteClip(folder_, "clip.mkv");
  OpenAndPlay(clip);
  Hear(2.05);
  ASSERT_TRUE(TickUntilState(9));
  const std::vector<int> tail(States().end() - 4, States().end());
  EXPECT_EQ(tail, (std::vector<int>{6, 7, 8, 9}));
  for (int i = 0; i < 3; ++i) Tick();
  EXPECT_EQ(FiredCount("70 video_end"), 1);
  bt::V drawn = bt::Call("video_draw");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(drawn.At(i).Real(), -1);
  EXPECT_EQ(Real("video_get_status"), 0);

  // In state 9 a new file opens; looping, it plays three times over with no end.
  Fired().clear();
  OpenAndPlay(clip);
  bt::Call("video_enable_loop", {1});
  EXPECT_EQ(Real("video_is_looping"), 1);
  int wraps = 0;
  double last = Real("video_get_position");
  // Each restart waits for a tick, so a loop takes a little more than two seconds of sound.
  for (int i = 0; i < 120 && wraps < 3; ++i) {
    Hear(0.1);
    EXPECT_LE(Real("video_get_position"), 2040);
    const double now = Real("video_get_position");
    wraps += now < last;
    last = now;
  }
  EXPECT_EQ(wraps, 3);
  EXPECT_EQ(FiredCount("70 video_end"), 0);
  EXPECT_EQ(Real("video_get_status"), 2);
  bt::Call("video_enable_loop", {0});
  EXPECT_EQ(Real("video_is_looping"), 0);
}

TEST_F(VideoTest, SeekingMovesThePositionAndTheFramesAndAStreamedFileCannotSeek) {
  const std::string clip = mediatest::WriteClip(folder_, "clip.mkv");
  OpenAndPlay(clip);
  Hear(0.2);
  bt::Call("video_seek_to", {1500});
  ASSERT_TRUE(WaitFor([&] {
    Tick();
    return Real("video_get_position") >= 1500 && Blue(Drawn(32, 24));
  })) << Real("video_get_position") << " " << Drawn(32, 24)[0] << "," << Drawn(32, 24)[2] << " state "
      << Video_GetState() << " " << console.text;
  Hear(0.2);
  EXPECT_NEAR(Real("video_get_position"), 1700, 30);
  bt::Call("video_close");
  ASSERT_TRUE(TickUntilState(9));

  const std::string fifo = folder_.File("pipe");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The player may close its end before the writer is done.
  signal(SIGPIPE, SIG_IGN);
  std::thread writer([&] {
    std::ifstream in(clip, std::ios::binary);
    std::ofstream out(fifo, std::ios::binary);
    out << in.rdbuf();
  });
  OpenAndPlay(fifo);
  Hear(0.3);
  const double at = Real("video_get_position");
  console.text.clear();
  bt::Call("video_seek_to", {1500});
  EXPECT_EQ(console.text, "Error seeking video (No capability)\n");
  Tick();
  EXPECT_NEAR(Real("video_get_position"), at, 1);
  EXPECT_TRUE(Red(Drawn(32, 24)));
  bt::Call("video_close");
  ASSERT_TRUE(TickUntilState(9));
  writer.join();
}

TEST_F(VideoTest, TheToneReachesTheMixerAtTheVolumeSet) {
  const std::string clip = mediatest::WriteClip(folder_, "clip.mkv");
  bt::Call("video_open", {clip.c_str()});
  // Set while preparing: kept until the session's sound exists, then applied by the tick.
  bt::Call("video_set_volume", {0.5});
  EXPECT_EQ(Real("video_get_volume"), 1);
  ASSERT_TRUE(TickUntilState(2));
  EXPECT_EQ(Real("video_get_volume"), 0.5);
  const float half = Peak(Hear(0.3), 2 * 4800);
  bt::Call("video_set_volume", {1});
  EXPECT_EQ(Real("video_get_volume"), 1);
  const float full = Peak(Hear(0.3), 2 * 4800);
  // The tone is written at half of full scale.
  EXPECT_NEAR(full, 0.5, 0.03);
  EXPECT_NEAR(half / full, 0.5, 0.02);
  bt::Call("video_set_volume", {0});
  const float silent = Peak(Hear(0.2), 2 * 4800);
  EXPECT_LT(silent, 0.001);
}

TEST_F(VideoTest, PausingHoldsThePositionAndResumingPlaysOn) {
  const std::string clip = mediatest::WriteClip(folder_, "clip.mkv");
  OpenAndPlay(clip);
  Hear(0.3);
  bt::Call("video_pause");
  ASSERT_TRUE(TickUntilState(5));
  EXPECT_EQ(Real("video_get_status"), 3);
  const double at = Real("video_get_position");
  const std::vector<float> quiet = Hear(0.3);
  EXPECT_EQ(Real("video_get_position"), at);
  EXPECT_LT(Peak(quiet, 2 * 960), 0.001);
  bt::Call("video_resume");
  ASSERT_TRUE(TickUntilState(2));
  EXPECT_EQ(FiredCount("70 video_start"), 2);
  Hear(0.3);
  EXPECT_NEAR(Real("video_get_position"), at + 300, 30);
}

TEST_F(VideoTest, ASecondOpenWhilePlayingIsRefusedAndTheFirstPlaysOn) {
  const std::string red = mediatest::WriteClip(folder_, "red.mkv");
  ClipDesc greenClip;
  greenClip.colours = {0x00FF00};
  const std::string green = mediatest::WriteClip(folder_, "green.mkv", greenClip);
  OpenAndPlay(red);
  console.text.clear();
  bt::Call("video_open", {green.c_str()});
  EXPECT_EQ(console.text, "Please close video player before attempting to play a new one\n");
  Hear(0.2);
  EXPECT_TRUE(Red(Drawn(32, 24)));
  EXPECT_EQ(Real("video_get_status"), 2);
}

TEST_F(VideoTest, MissingAndGarbageFilesFailTheOpenAndTheNextOpenWorks) {
  const std::string garbage = folder_.File("garbage.mp4");
  std::ofstream(garbage) << std::string(5000, '\x17');
  for (const std::string& path : {folder_.File("missing.mkv"), garbage}) {
    console.text.clear();
    bt::Call("video_open", {path.c_str()});
    EXPECT_NE(console.text.find("Error opening video \"" + path + "\""), std::string::npos) << console.text;
    EXPECT_NE(console.text.find("Video player being freed\n"), std::string::npos) << path;
    EXPECT_EQ(Real("video_get_status"), 0);
    EXPECT_EQ(Video_GetState(), -1);
    EXPECT_EQ(Drawn(0, 0)[0], -1);
  }
  OpenAndPlay(mediatest::WriteClip(folder_, "clip.mkv"));
  EXPECT_TRUE(WaitFor([&] { return Red(Drawn(32, 24)); }));
}

TEST_F(VideoTest, ClosingMidPlayEndsOnceAndFreesTheSurface) {
  OpenAndPlay(mediatest::WriteClip(folder_, "clip.mkv"));
  Hear(0.4);
  ASSERT_TRUE(WaitFor([&] { return Red(Drawn(32, 24)); }));
  bt::Call("video_close");
  EXPECT_EQ(Video_GetState(), 6);
  ASSERT_TRUE(TickUntilState(9));
  Tick();
  EXPECT_EQ(FiredCount("70 video_end"), 1);
  EXPECT_EQ(GR_Surface_Count(), 1);
  bt::V drawn = bt::Call("video_draw");
  EXPECT_EQ(drawn.At(1).Real(), -1);
  EXPECT_EQ(GR_Surface_Count(), 0);
  // Closing again without a session does nothing.
  bt::Call("video_close");
  EXPECT_EQ(Video_GetState(), 9);
}

TEST_F(VideoTest, ACloseBeforeTheSessionStartsWinsOverItsLateStart) {
  bt::Call("video_open", {mediatest::WriteClip(folder_, "clip.mkv").c_str()});
  bt::Call("video_close");
  // The session's start arrives after the close was asked for: the close goes on.
  ASSERT_TRUE(WaitFor([&] {
    Tick();
    return Video_GetState() == 9;
  }));
  EXPECT_EQ(std::find(States().begin(), States().end(), 2), States().end());
  EXPECT_EQ(FiredCount("70 video_start"), 0);
  EXPECT_EQ(FiredCount("70 video_end"), 1);
}

TEST_F(VideoTest, WithAudioOffTheVideoPlaysSilentOnTheEngineClock) {
  audiotest::CloseAudio();
  OpenAndPlay(mediatest::WriteClip(folder_, "clip.mkv"));
  bt::Call("video_set_volume", {0.5});
  Tick();
  EXPECT_EQ(Real("video_get_volume"), 1);
  ASSERT_TRUE(WaitFor([&] { return Red(Drawn(32, 24)); }));
  Clock() += 1200000;
  EXPECT_EQ(Real("video_get_position"), 1200);
  ASSERT_TRUE(WaitFor([&] { return Blue(Drawn(32, 24)); }));
  Clock() += 900000;
  ASSERT_TRUE(TickUntilState(9));
  Tick();
  EXPECT_EQ(FiredCount("70 video_end"), 1);
}

TEST_F(VideoTest, AClipCutAnywhereFailsItsOpenOrEndsWithVideoEnd) {
  const std::string clip = mediatest::WriteClip(folder_, "clip.mkv");
  std::ifstream in(clip, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::mt19937 random(::testing::UnitTest::GetInstance()->random_seed());
  int opened = 0;
  for (int i = 0; i < 20; ++i) {
    const size_t cut = std::uniform_int_distribution<size_t>(1, bytes.size() - 1)(random);
    const std::string path = folder_.File(("cut" + std::to_string(i) + ".mkv").c_str());
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(cut));
    Fired().clear();
    bt::Call("video_open", {path.c_str()});
    if (Video_GetState() == -1) continue;
    ++opened;
    // Played to its end: sound pulled and the engine clock moved on without waiting, for
    // files whose sound or pictures stop early. Both go on for as long as the decode thread
    // takes to get there, however loaded the machine.
    const bool ended = WaitFor(
        [&] {
          Tick();
          std::vector<float> block(480 * 2);
          ALC_MemoryDevicePull(block.data(), 480);
          Clock() += 10000;
          return Video_GetState() == 9;
        },
        30);
    ASSERT_TRUE(ended) << "cut at " << cut << " of " << bytes.size() << ", state " << Video_GetState() << " at "
                       << Real("video_get_position") << " ms, " << Video_SoundWaiting() << " frames of sound unheard";
    Tick();
    EXPECT_EQ(FiredCount("70 video_end"), 1) << "cut at " << cut;
  }
  EXPECT_GT(opened, 0);
}

}  // namespace
