// The video's sound on the engine's mixer: one unspatialised source (distance model none)
// fed like a stream channel from a small ring of buffers, its played position as the
// session's clock, its gain as the video volume.
#pragma once
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "Host/Media/Host_Media.h"

class VideoSoundOut : public HostMediaSoundOut {
 public:
  ~VideoSoundOut() override;
  // False (the video plays silent) without an audio context or a free source.
  bool Begin(int32_t rate, int32_t channels) override;
  bool Queue(const int16_t* samples, int32_t frames, int64_t start) override;
  int64_t Played() override;
  bool Drained() override;
  void SetRunning(bool running) override;
  void Flush() override;
  void SetGain(float gain);
  float Gain();
  // Frames queued and not yet heard.
  int32_t Waiting();

 private:
  struct Queued {
    uint32_t buffer;
    int64_t start;
    int32_t frames;
  };
  void ReclaimLocked();
  void RestartAtNewestLocked();
  int64_t EndOf(const Queued& q) const { return q.start + int64_t(q.frames) * 10000000 / rate_; }

  std::mutex lock_;
  uint32_t source_ = 0;
  std::vector<uint32_t> free_;
  std::vector<std::vector<int16_t>> pcm_;  // one block per buffer; the mixer reads it in place
  std::vector<uint32_t> names_;
  std::deque<Queued> queued_;
  int32_t rate_ = 0, channels_ = 1, format_ = 0;
  bool running_ = false;
  float gain_ = 1;
  int64_t lastPlayed_ = -1;
};
