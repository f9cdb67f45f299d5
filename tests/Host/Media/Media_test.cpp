// The media session: opening generated clips and files that are not media, pictures in
// B, G, R, 255 order presented by the sound's clock or the engine clock, the tone through
// the sound output, seeking, pausing, the end of presentation and closing mid-play.
#include <sys/stat.h>

#include <array>
#include <atomic>
#include <fstream>

#include "tests/Host/Media/MediaTestSupport.h"

using namespace mediatest;

namespace {

// Collects what the session reports on its thread.
struct Recorder {
  // Both callbacks and the reading methods below take this, since reports can arrive while the
  // test thread polls. It isn't recursive, so a test that holds it to read events directly must
  // not call Count, Has, Pixel or Pictures inside that block.
  std::mutex lock;
  std::vector<HostMediaEvent> events;
  std::vector<uint8_t> picture;
  int32_t width = 0, height = 0, pictures = 0;

  static void OnEvent(void* user, const HostMediaEvent& e) {
    auto* r = static_cast<Recorder*>(user);
    std::lock_guard<std::mutex> g(r->lock);
    r->events.push_back(e);
  }
  static void OnPicture(void* user, const uint8_t* bgra, int32_t w, int32_t h) {
    auto* r = static_cast<Recorder*>(user);
    std::lock_guard<std::mutex> g(r->lock);
    // The pixels are copied, as rows of w * 4 bytes with no gap between them; a 64 x 48 picture
    // gives 12288 bytes. Only the latest picture is kept, while pictures counts them all.
    r->picture.assign(bgra, bgra + size_t(w) * size_t(h) * 4);
    r->width = w;
    r->height = h;
    ++r->pictures;
  }
  int Count(int32_t type) {
    std::lock_guard<std::mutex> g(lock);
    int n = 0;
    for (auto& e : events) n += e.type == type;
    return n;
  }
  bool Has(int32_t type) { return Count(type) > 0; }
  // The pixel at (x, y) as {B, G, R, A}.
  std::array<uint8_t, 4> Pixel(int x, int y) {
    std::lock_guard<std::mutex> g(lock);
    // Before the first picture, or past its right or bottom edge, this stays all zero. Alpha is
    // then 0, so neither IsRed nor IsBlue can hold, and a poll on them simply goes on waiting.
    std::array<uint8_t, 4> p{};
    if (x < width && y < height)
      for (int k = 0; k < 4; ++k) p[k] = picture[(size_t(y) * width + x) * 4 + k];
    return p;
  }
  int Pictures() {
    std::lock_guard<std::mutex> g(lock);
    return pictures;
  }
  HostMediaHooks Hooks(HostMediaSoundOut* sound, int64_t (*clock)() = nullptr) {
    HostMediaHooks h;
    // The callbacks get the recorder back through this pointer, so it must stay at the same
    // address for as long as the session may report.
    h.user = this;
    h.event = OnEvent;
    h.picture = OnPicture;
    h.sound = sound;
    h.clock = clock;
    return h;
  }
};

bool IsRed(const std::array<uint8_t, 4>& p) { return p[2] >= 200 && p[1] <= 60 && p[0] <= 60 && p[3] == 255; }
bool IsBlue(const std::array<uint8_t, 4>& p) { return p[0] >= 200 && p[1] <= 60 && p[2] <= 60 && p[3] == 255; }

// The clock hook is a plain function without a user argument, so its time has to be global. The
// units differ from media time: a step of 1100000 here moves HostMedia_Time by 11000000, a factor
// of ten.
std::atomic<int64_t> g_now{0};
int64_t FakeClock() { return g_now.load(); }

class MediaSession : public ::testing::Test {
 protected:
  // Runs before the fixture's members are destroyed, so the recorder and sound outputs are still
  // there while the session is freed. A test that never calls Open passes null here.
  void TearDown() override { HostMedia_Free(session_); }
  HostMediaSession* Open(const std::string& path, HostMediaSoundOut* sound, int64_t (*clock)() = nullptr) {
    std::string error;
    session_ = HostMedia_Open(path.c_str(), rec_.Hooks(sound, clock), &error);
    EXPECT_NE(session_, nullptr) << error;
    return session_;
  }
  TempFolder folder_;
  Recorder rec_;
  // Outlive the session, which TearDown frees.
  TestSoundOut sound{8192};
  // At 44100 frames a second, 2048 frames are about 46 ms, so decoding can't run far ahead of what
  // the test has heard.
  TestSoundOut small{2048};
  TestSoundOut refusing{8192, false};
  HostMediaSession* session_ = nullptr;
};

TEST_F(MediaSession, PicturesFollowTheSoundsClockInBgraOrderAndTheToneComesThrough) {
  const std::string path = WriteClip(folder_, "clip.mkv");
  ASSERT_TRUE(Open(path, &sound));
  // Times are in units of 100 ns: dividing by 10000 gives milliseconds, by 1e7 seconds. Two
  // seconds is 20000000.
  EXPECT_NEAR(HostMedia_Duration(session_) / 10000.0, 2000, 40);
  EXPECT_TRUE(HostMedia_CanSeek(session_));
  EXPECT_TRUE(HostMedia_HasSound(session_));
  int32_t w = 0, h = 0;
  HostMedia_PictureSize(session_, &w, &h);
  EXPECT_EQ(w, 64);
  EXPECT_EQ(h, 48);
  // The rate is 0 until Begin is called, so this also shows that opening the file sets up the
  // sound, before any start.
  EXPECT_EQ(sound.Rate(), 44100);

  ASSERT_EQ(HostMedia_Start(session_, nullptr), 0);
  ASSERT_TRUE(WaitFor([&] { return rec_.Has(kMediaStarted) && rec_.Pictures() > 0; }));
  {
    // The block releases the lock before Pixel and Pictures below take it again.
    std::lock_guard<std::mutex> g(rec_.lock);
    ASSERT_GE(rec_.events.size(), 2u);
    EXPECT_EQ(rec_.events[0].type, kMediaCapabilitiesChanged);
    EXPECT_EQ(rec_.events[0].capabilities, kMediaCapStart | kMediaCapSeek | kMediaCapPause);
  }
  EXPECT_TRUE(IsRed(rec_.Pixel(32, 24)));
  // Nothing is heard: the clock stands and so do the pictures.
  const int shown = rec_.Pictures();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(rec_.Pictures(), shown);
  // Played returns -1 until the first Hear, yet the session must report 0 and not a negative time.
  EXPECT_EQ(HostMedia_Time(session_), 0);

  // Hearing 1.2 s takes 52920 frames and moves Played to about 12000000, which is the time the
  // session must then report.
  ASSERT_TRUE(sound.HearSeconds(1.2));
  EXPECT_NEAR(HostMedia_Time(session_) / 1e7, 1.2, 0.01);
  ASSERT_TRUE(WaitFor([&] { return IsBlue(rec_.Pixel(32, 24)); }));
  EXPECT_FALSE(rec_.Has(kMediaEndOfPresentation));
  ASSERT_TRUE(sound.HearSeconds(0.8));
  ASSERT_TRUE(WaitFor([&] { return rec_.Has(kMediaEndOfPresentation); }));
  EXPECT_EQ(rec_.Count(kMediaEndOfPresentation), 1);
  EXPECT_GE(rec_.Pictures(), 45);

  const std::vector<int16_t> heard = sound.Heard();
  // 1.2 s and 0.8 s make the whole clip: 2 x 44100 = 88200 samples of one channel, with a little
  // slack allowed.
  ASSERT_GE(heard.size(), 88000u);
  // A 440 Hz tone crosses zero upward about 880 times in 88200 samples, and 880 x 44100 / 88200 =
  // 440. Lost or repeated sound would shift the result.
  EXPECT_NEAR(Frequency(heard, 44100), 440, 2);
  const int16_t peak = *std::max_element(heard.begin(), heard.end());
  EXPECT_NEAR(peak, 0.5 * 32767, 400);
}

TEST_F(MediaSession, WithoutSoundThePicturesFollowTheEngineClockToTheEnd) {
  const std::string path = WriteClip(folder_, "clip.mkv");
  // The engine clock starts away from zero to show that media time counts from the start call and
  // not from the clock's own origin.
  g_now = 5000000;
  // A sound output that refuses the stream: the video plays silent.
  ASSERT_TRUE(Open(path, &refusing, FakeClock));
  EXPECT_FALSE(HostMedia_HasSound(session_));
  ASSERT_EQ(HostMedia_Start(session_, nullptr), 0);
  ASSERT_TRUE(WaitFor([&] { return rec_.Pictures() > 0; }));
  EXPECT_TRUE(IsRed(rec_.Pixel(10, 10)));
  g_now += 1100000;
  ASSERT_TRUE(WaitFor([&] { return IsBlue(rec_.Pixel(10, 10)); }));
  EXPECT_EQ(HostMedia_Time(session_), 11000000);
  // Paused, the clock stands still however long the engine runs.
  HostMedia_Pause(session_);
  // The pause must have been reported before the clock moves on; otherwise part of the next step
  // could still count as playing time.
  ASSERT_TRUE(WaitFor([&] { return rec_.Has(kMediaPaused); }));
  g_now += 5000000;
  EXPECT_EQ(HostMedia_Time(session_), 11000000);
  ASSERT_EQ(HostMedia_Start(session_, nullptr), 0);
  // The first start's event is still in the list, so the resumed one is the second.
  ASSERT_TRUE(WaitFor([&] { return rec_.Count(kMediaStarted) == 2; }));
  EXPECT_FALSE(rec_.Has(kMediaEndOfPresentation));
  // 1.1 s played before the pause and 1.0 s now make 2.1 s, past the end of the 2 s clip. Had the
  // paused time counted, the end would have come before this step.
  g_now += 1000000;
  ASSERT_TRUE(WaitFor([&] { return rec_.Has(kMediaEndOfPresentation); }));
}

TEST_F(MediaSession, StartingAtAPositionShowsThatPictureAndPlaysOnFromIt) {
  const std::string path = WriteClip(folder_, "clip.mkv");
  ASSERT_TRUE(Open(path, &sound));
  ASSERT_EQ(HostMedia_Start(session_, nullptr), 0);
  ASSERT_TRUE(WaitFor([&] { return rec_.Pictures() > 0; }));
  const int64_t at = 15000000;
  ASSERT_EQ(HostMedia_Start(session_, &at), 0);
  // The picture from the first start was red, so blue shows that the one at 1.5 s has replaced it.
  ASSERT_TRUE(WaitFor([&] { return rec_.Count(kMediaStarted) == 2 && IsBlue(rec_.Pixel(32, 24)); }));
  EXPECT_GE(HostMedia_Time(session_), at);
  ASSERT_TRUE(sound.HearSeconds(0.1));
  EXPECT_NEAR(HostMedia_Time(session_) / 1e7, 1.6, 0.01);
  // After the end, a start without a position plays from the beginning again.
  ASSERT_TRUE(sound.HearSeconds(0.4));
  // 1.5 s, 0.1 s and 0.4 s reach the clip's end at 2 s.
  ASSERT_TRUE(WaitFor([&] { return rec_.Has(kMediaEndOfPresentation); }));
  ASSERT_EQ(HostMedia_Start(session_, nullptr), 0);
  ASSERT_TRUE(WaitFor([&] { return rec_.Count(kMediaStarted) == 3 && IsRed(rec_.Pixel(32, 24)); }));
  EXPECT_LT(HostMedia_Time(session_), 1000000);
}

TEST_F(MediaSession, ClosingMidPlayReportsClosedOnceAndFreesEverything) {
  const std::string path = WriteClip(folder_, "clip.mkv");
  ASSERT_TRUE(Open(path, &small));
  ASSERT_EQ(HostMedia_Start(session_, nullptr), 0);
  // Half a second is 22050 frames, many times what the small output holds, so the close comes
  // while the clip is still being decoded.
  ASSERT_TRUE(small.HearSeconds(0.5));
  HostMedia_Close(session_);
  ASSERT_TRUE(WaitFor([&] { return rec_.Has(kMediaClosed); }));
  EXPECT_EQ(rec_.Count(kMediaClosed), 1);
  // No more sound is heard after the close, so anything still queued can only have gone through
  // Flush.
  EXPECT_TRUE(small.Drained());
  // A closed session stays valid until TearDown frees it, but must refuse to start.
  EXPECT_LT(HostMedia_Start(session_, nullptr), 0);
}

TEST_F(MediaSession, FilesThatAreNotMediaFailTheOpenWithAReason) {
  const std::string garbage = folder_.File("garbage.mkv"), empty = folder_.File("empty.mkv");
  std::ofstream(garbage) << std::string(4096, '\x5a') << "not a clip";
  std::ofstream{empty};
  // Names are files: protocols are not followed, however the name is spelled.
  const std::string clip = WriteClip(folder_, "clip.mkv");
  // The clip named in the concat entry is a good one, so that open can fail only because of how
  // the name is spelled.
  for (const std::string& path : {folder_.File("missing.mkv"), garbage, empty, folder_.path.string(),
                                  "concat:" + clip + "|" + clip, std::string("http://127.0.0.1:9/clip.mkv")}) {
    // Fresh for each name, so a reason left by an earlier failure can't pass for this one's.
    std::string error;
    HostMediaSession* s = HostMedia_Open(path.c_str(), rec_.Hooks(nullptr), &error);
    EXPECT_EQ(s, nullptr) << path;
    EXPECT_FALSE(error.empty()) << path;
    HostMedia_Free(s);
  }
  std::string error;
  EXPECT_EQ(HostMedia_Open("", rec_.Hooks(nullptr), &error), nullptr);
  EXPECT_EQ(error, "no file name");
  // A file whose name looks like a protocol opens as the file it is.
  const std::string odd = WriteClip(folder_, "concat:odd.mkv");
  HostMediaSession* s = HostMedia_Open(odd.c_str(), rec_.Hooks(nullptr), &error);
  EXPECT_NE(s, nullptr) << error;
  HostMedia_Free(s);
}

TEST_F(MediaSession, AStreamedInputCannotSeek) {
  const std::string path = WriteClip(folder_, "clip.mkv");
  const std::string fifo = folder_.File("pipe");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Opening a named pipe blocks until its other end is opened too, so the writer needs a thread of
  // its own while the session opens the reading end.
  std::thread writer([&] {
    std::ifstream in(path, std::ios::binary);
    std::ofstream out(fifo, std::ios::binary);
    out << in.rdbuf();
  });
  ASSERT_TRUE(Open(fifo, &sound));
  EXPECT_FALSE(HostMedia_CanSeek(session_));
  const int64_t at = 15000000;
  // The refused start must leave the session usable: the next one, without a position, plays the
  // whole clip.
  EXPECT_LT(HostMedia_Start(session_, &at), 0);
  ASSERT_EQ(HostMedia_Start(session_, nullptr), 0);
  ASSERT_TRUE(sound.HearSeconds(2.0));
  ASSERT_TRUE(WaitFor([&] { return rec_.Has(kMediaEndOfPresentation); }));
  {
    std::lock_guard<std::mutex> g(rec_.lock);
    EXPECT_EQ(rec_.events[0].capabilities, kMediaCapStart | kMediaCapPause);
  }
  // The thread uses path and fifo by reference, so it has to finish before they go out of scope.
  writer.join();
}

}  // namespace
