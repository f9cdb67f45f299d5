// The video's sound output on the memory device: blocks queued by one thread while another
// pulls the mixer are heard in order, none twice, none skipped, and the output drains to the
// last, however often the source runs dry between two blocks.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>

#include "Files/Sound/Video_Sound.h"
#include "tests/Files/Sound/AudioTestSupport.h"

namespace {

using VideoSound = audiotest::MemoryDeviceTest;

TEST_F(VideoSound, BlocksQueuedWhileTheSourceRunsDryAreHeardInOrderNoneTwiceAndTheOutputDrains) {
  constexpr int32_t kRate = 48000, kFrames = 32, kPull = 64;
  // Enough restarts that the mixer stopping the source between the output's reclaim and its
  // queueing is met many times over.
  constexpr int kBlocks = 3000;
  const auto startOf = [](int i) { return int64_t(i) * kFrames * 10000000 / kRate; };
  VideoSoundOut out;
  ASSERT_TRUE(out.Begin(kRate, 1));
  out.SetRunning(true);
  std::atomic<bool> done{false};
  std::thread producer([&] {
    // Each block holds its own rising level, so the output tells which block it came from.
    std::vector<int16_t> block(kFrames);
    for (int i = 0; i < kBlocks; ++i) {
      block.assign(kFrames, int16_t(1 + i));
      while (!out.Queue(block.data(), kFrames, startOf(i))) std::this_thread::yield();
    }
    done = true;
  });
  // Pulled faster than it is queued: the source runs dry again and again. A block heard again
  // after a later one has been, or heard longer than it lasts, is the source restarted at
  // blocks it had finished. A block heard for less than all but its first frame (a source
  // restarted on it may begin it a frame short) was moved over while queued: the mixer
  // found the queue at its end, and moving the source after the mix found the block there.
  std::vector<int32_t> heard(kBlocks + 1, 0);
  int goneBack = 0, last = 0;
  const auto pull = [&] {
    const std::vector<float> block = Pull(kPull);
    for (int32_t f = 0; f < kPull; ++f) {
      const int level = int(std::lround(block[size_t(f) * 2] * 32768));
      if (level < 1 || level > kBlocks) continue;
      ++heard[size_t(level)];
      goneBack += level < last;
      last = level;
    }
  };
  while (!done) pull();
  producer.join();
  for (int i = 0; i < kBlocks && !out.Drained(); ++i) pull();
  EXPECT_TRUE(out.Drained()) << out.Waiting() << " frames left unheard";
  EXPECT_EQ(goneBack, 0);
  EXPECT_LE(*std::max_element(heard.begin(), heard.end()), kFrames);
  EXPECT_GE(*std::min_element(heard.begin() + 1, heard.end()), kFrames - 1);
  // Nothing was left behind on the queue: the clock is at the last block's end.
  EXPECT_EQ(out.Played(), startOf(kBlocks - 1) + int64_t(kFrames) * 10000000 / kRate);
}

}  // namespace
