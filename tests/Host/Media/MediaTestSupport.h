// Shared by the media and video tests: a temporary folder, clip files written there, a
// sound output that plays only when the test says so, and a bounded wait for the decode
// thread.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Host/Media/Host_Media.h"
#include "tools/media/ClipWriter.h"

namespace mediatest {

// A folder removed with everything in it when the object goes.
struct TempFolder {
  std::filesystem::path path;
  TempFolder() {
    std::string t = (std::filesystem::temp_directory_path() / "kv_media_XXXXXX").string();
    path = mkdtemp(t.data());
  }
  ~TempFolder() {
    std::error_code e;
    std::filesystem::remove_all(path, e);
  }
  std::string File(const char* name) const { return (path / name).string(); }
};

// Writes the clip's clip into the folder; the path.
inline std::string WriteClip(const TempFolder& folder, const char* name, const ClipDesc& clip = ClipDesc{}) {
  std::string error;
  const std::string path = folder.File(name);
  EXPECT_TRUE(ClipWriter_Write(path, clip, &error)) << error;
  return path;
}

// Waits for the decode thread (a bounded poll, not a timing assumption).
inline bool WaitFor(const std::function<bool()>& done, double seconds = 10) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  return true;
}

// Sound output holding up to `capacity` frames; time passes only through Hear.
class TestSoundOut : public HostMediaSoundOut {
 public:
  explicit TestSoundOut(int32_t capacityFrames = 8192, bool accept = true) : capacity_(capacityFrames), accept_(accept) {}
  bool Begin(int32_t rate, int32_t channels) override {
    std::lock_guard<std::mutex> g(lock_);
    rate_ = rate;
    channels_ = channels;
    return accept_;
  }
  bool Queue(const int16_t* samples, int32_t frames, int64_t start) override {
    std::lock_guard<std::mutex> g(lock_);
    if (queued_.size() / size_t(channels_) >= size_t(capacity_)) return false;
    if (queued_.empty()) startOfQueue_ = start;
    queued_.insert(queued_.end(), samples, samples + size_t(frames) * size_t(channels_));
    return true;
  }
  int64_t Played() override {
    std::lock_guard<std::mutex> g(lock_);
    return played_;
  }
  bool Drained() override {
    std::lock_guard<std::mutex> g(lock_);
    return queued_.empty();
  }
  void SetRunning(bool running) override {
    std::lock_guard<std::mutex> g(lock_);
    running_ = running;
  }
  void Flush() override {
    std::lock_guard<std::mutex> g(lock_);
    queued_.clear();
    played_ = -1;
  }
  // Plays up to `frames` queued frames (only while running); how many were played.
  int32_t Hear(int32_t frames) {
    std::lock_guard<std::mutex> g(lock_);
    if (!running_) return 0;
    const int32_t n = std::min<int32_t>(frames, int32_t(queued_.size() / size_t(channels_)));
    for (int32_t i = 0; i < n * channels_; ++i) {
      heard_.push_back(queued_.front());
      queued_.pop_front();
    }
    startOfQueue_ += int64_t(n) * 10000000 / rate_;
    if (n > 0) played_ = startOfQueue_;
    return n;
  }
  // Hears `seconds` of sound, waiting for the decode thread to queue it.
  bool HearSeconds(double seconds) {
    int32_t left = int32_t(seconds * Rate());
    return WaitFor([&] {
      left -= Hear(left);
      return left <= 0;
    });
  }
  int32_t Rate() {
    std::lock_guard<std::mutex> g(lock_);
    return rate_;
  }
  std::vector<int16_t> Heard() {
    std::lock_guard<std::mutex> g(lock_);
    return heard_;
  }

 private:
  std::mutex lock_;
  std::deque<int16_t> queued_;
  std::vector<int16_t> heard_;
  int32_t capacity_, rate_ = 0, channels_ = 1;
  bool accept_, running_ = false;
  int64_t played_ = -1, startOfQueue_ = 0;
};

// Zero crossings upward per second of a mono signal.
inline double Frequency(const std::vector<int16_t>& s, int32_t rate) {
  int crossings = 0;
  for (size_t i = 1; i < s.size(); ++i) crossings += s[i - 1] < 0 && s[i] >= 0;
  return s.empty() ? 0 : crossings * double(rate) / double(s.size());
}

}  // namespace mediatest
