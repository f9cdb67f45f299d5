// Capture: the ring's space rules, the capture device over a test source (names, silence
// while not recording, waiting counts) and through SDL's disk driver end to end.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#include "tests/Files/Sound/AudioTestSupport.h"
#include "Platform/RingBuffer.h"

using namespace audiotest;

namespace {

// One ring goes through all the steps, so each row's numbers rest on what the rows before it left.
// A 16-byte ring holds at most 15 bytes, which is why waiting and free must add up to 15 after
// every step.
TEST(AudioRing, KeepsOneByteFreeAndDropsTheNewest) {
  RingBuffer ring(16);
  uint8_t in[20], out[20] = {};
  for (int i = 0; i < 20; ++i) in[i] = (uint8_t)(i + 1);
  struct Step {
    const char* what;
    bool write;
    uint32_t n;
    uint32_t moved;
    uint32_t waiting;
  } steps[] = {
      {"fill: 15 of 20 fit", true, 20, 15, 15},
      {"full: nothing more", true, 1, 0, 15},
      {"read 4", false, 4, 4, 11},
      {"the 4 freed take 4", true, 6, 4, 15},
      {"read more than waits", false, 20, 15, 0},
      {"empty read", false, 3, 0, 0},
  };
  uint32_t written = 0, read = 0;
  std::vector<uint8_t> expected, got;
  for (const Step& st : steps) {
    SCOPED_TRACE(st.what);
    if (st.write) {
      // The offset makes later writes differ from the first: after 15 bytes it is 5, so the next
      // accepted bytes are 6, 7, 8 and 9. Offset plus count must stay within the 20 bytes of
      // input; a step of 20 fits only at offset 0.
      uint32_t n = ring.Write(in + (written % 10), st.n);
      EXPECT_EQ(n, st.moved);
      // Only the accepted bytes are expected back, and they are copied before the running total
      // moves the offset.
      expected.insert(expected.end(), in + (written % 10), in + (written % 10) + n);
      written += n;
    } else {
      uint32_t n = ring.Read(out, st.n);
      EXPECT_EQ(n, st.moved);
      got.insert(got.end(), out, out + n);
      read += n;
    }
    EXPECT_EQ(ring.Available(), st.waiting);
    EXPECT_EQ(ring.Free(), 15 - st.waiting);
  }
  EXPECT_EQ(got, expected);  // in order across the wrap
}

// A test microphone: a counting signal, handed out in packets of 160 samples.
struct Counting {
  // The next value to hand out, and the last one allowed. With the limit at 0 nothing is produced
  // until a test raises it.
  std::atomic<int32_t> next{1};
  std::atomic<int32_t> limit{0};
  // Returns how many samples it wrote, 0 once the limit is reached. The counter carries on between
  // calls, so a lost or repeated sample shows up as a jump in the values.
  static int32_t Produce(void* user, int16_t* out, int32_t max) {
    Counting* c = static_cast<Counting*>(user);
    int32_t n = 0;
    while (n < 160 && n < max && c->next.load() <= c->limit.load()) out[n++] = (int16_t)c->next.fetch_add(1);
    return n;
  }
};

// Polls until the condition holds, and gives up after five seconds so that a stalled device fails
// the test instead of hanging it.
template <class F> bool WaitFor(F&& pred) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

TEST(AudioCapture, TestMicrophoneRecordsIntoTheRing) {
  Counting mic;
  static const char names[] = "Desk microphone\0Headset\0";
  ALCTestCapture test{names, Counting::Produce, &mic};
  ALC_SetTestCapture(&test);
  const char* list = alcGetString(nullptr, ALC_CAPTURE_DEVICE_SPECIFIER);
  ASSERT_NE(list, nullptr);
  EXPECT_STREQ(list, "Desk microphone");
  EXPECT_STREQ(list + std::strlen(list) + 1, "Headset");
  // "Headset" is 7 letters and its terminator, so 8 further on is the empty name that ends the
  // list.
  EXPECT_EQ(list[std::strlen(list) + 1 + 8], '\0');
  ConsoleCapture debug;
  tagIConsole* saved = g_DebugConsole;
  g_DebugConsole = &debug;
  EXPECT_EQ(alcCaptureOpenDevice("Nobody", 16000, AL_FORMAT_MONO16, 32000), nullptr);
  g_DebugConsole = saved;
  EXPECT_EQ(debug.Text(), "could not find device Nobody\n");
  ALCdevice* dev = alcCaptureOpenDevice("Headset", 16000, AL_FORMAT_MONO16, 32000);
  ASSERT_NE(dev, nullptr);
  // 32000 samples of 16 bits make 64000 bytes.
  EXPECT_EQ(ALC_CaptureRing(dev)->Size(), 64000u);
  // Not recording: the packets arrive as silence.
  mic.limit = 320;
  auto waiting = [&] {
    ALint n = 0;
    alcGetIntegerv(dev, ALC_CAPTURE_SAMPLES, 1, &n);
    return n;
  };
  ASSERT_TRUE(WaitFor([&] { return waiting() == 320; }));
  // Filled with -1 so that the zeros checked below must have been written by the capture.
  std::vector<int16_t> got(1000, -1);
  EXPECT_EQ(alcCaptureSamples(dev, got.data(), 1000), 640);  // bytes: only what waits
  for (int i = 0; i < 320; ++i) ASSERT_EQ(got[(size_t)i], 0) << i;
  // Recording: the samples as they came.
  alcCaptureStart(dev);
  // Raised only after the start, so samples 321 to 1000 are all recorded: 680 of them, or 1360
  // bytes. The first 320 were used up as silence.
  mic.limit = 1000;
  ASSERT_TRUE(WaitFor([&] { return waiting() == 680; }));
  EXPECT_EQ(alcCaptureSamples(dev, got.data(), 680), 1360);
  for (int i = 0; i < 680; ++i) ASSERT_EQ(got[(size_t)i], 321 + i) << i;
  alcCaptureStop(dev);
  EXPECT_TRUE(alcCaptureCloseDevice(dev));
  // Taken away before the locals it points to go out of scope.
  ALC_SetTestCapture(nullptr);
}

TEST(AudioCapture, DiskDriverInputComesBackSampleForSample) {
  const std::string path = "/tmp/kv_audio_in_" + std::to_string(getpid()) + ".raw";
  std::vector<int16_t> samples(8000);
  // No sample is 0, so zeros can only be silence, and each value gives its own index. The largest,
  // 1 + 7999 * 3 = 23998, still fits 16 bits.
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = (int16_t)(1 + i * 3);
  {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(samples.data()), (std::streamsize)(samples.size() * 2));
  }
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILEIN", path.c_str(), 1);
  setenv("SDL_DISKAUDIODELAY", "1", 1);
  const char* list = alcGetString(nullptr, ALC_CAPTURE_DEVICE_SPECIFIER);
  ASSERT_NE(list, nullptr);
  ASSERT_NE(list[0], '\0') << "the disk driver lists its capture device";
  ALCdevice* dev = alcCaptureOpenDevice(list, 16000, AL_FORMAT_MONO16, 32000);
  ASSERT_NE(dev, nullptr);
  alcCaptureStart(dev);  // packets before this came back as silence
  std::vector<int16_t> got;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < end) {
    int16_t chunk[512];
    int32_t bytes = alcCaptureSamples(dev, chunk, 512);
    // The count asked for is in samples but the result is in bytes, hence the halving.
    got.insert(got.end(), chunk, chunk + bytes / 2);
    // More than the file's 8000 samples, which leaves room for some silence ahead of them.
    if (!got.empty() && got.size() > 9000) break;
    if (bytes == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  alcCaptureCloseDevice(dev);
  unsetenv("SDL_AUDIODRIVER");
  unsetenv("SDL_DISKAUDIOFILEIN");
  unsetenv("SDL_DISKAUDIODELAY");
  std::remove(path.c_str());
  // From the first sample recorded, the file's samples follow one for one to its end.
  size_t first = 0;
  while (first < got.size() && got[first] == 0) ++first;
  ASSERT_LT(first, got.size());
  // Undoes the formula that filled the file: a first value of 301 means index 100, so 7900 samples
  // must follow from there.
  const size_t at = (size_t)(got[first] - 1) / 3;
  ASSERT_LT(at, samples.size());
  ASSERT_GE(got.size() - first, samples.size() - at);
  for (size_t i = at; i < samples.size(); ++i) ASSERT_EQ(got[first + i - at], samples[i]) << i;
}

}  // namespace
