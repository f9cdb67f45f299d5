// The video's sound output over the audio layer: buffer ring, played position, gain.
#include "Files/Sound/Video_Sound.h"

#include <algorithm>

#include "Files/Sound/KvOpenAL/KvOpenAL.h"

namespace {
// Eight blocks of whatever the decoder gives (about 1,024 frames each): a fifth of a second
// of sound ahead of the mixer.
constexpr int kBuffers = 8;
}  // namespace

VideoSoundOut::~VideoSoundOut() {
  if (!source_ || !alcGetCurrentContext()) return;
  alSourceStop(source_);
  ReclaimLocked();
  alDeleteSources(1, &source_);
  alDeleteBuffers(ALsizei(names_.size()), names_.data());
}

bool VideoSoundOut::Begin(int32_t rate, int32_t channels) {
  std::lock_guard<std::mutex> g(lock_);
  if (!alcGetCurrentContext() || rate <= 0 || channels < 1 || channels > 2) return false;
  alGetError();
  alGenSources(1, &source_);
  if (alGetError() != AL_NO_ERROR || !source_) return source_ = 0, false;
  names_.assign(kBuffers, 0);
  alGenBuffers(kBuffers, names_.data());
  if (alGetError() != AL_NO_ERROR) {
    alDeleteSources(1, &source_);
    source_ = 0;
    return false;
  }
  alSourcei(source_, AL_UNSPATIALISED, 1);
  alSourcei(source_, AL_DISTANCE_MODEL, AL_NONE);
  alSourcei(source_, AL_SOURCE_RELATIVE, 1);
  alSourcef(source_, AL_GAIN, gain_);
  rate_ = rate;
  channels_ = channels;
  format_ = channels == 2 ? AL_FORMAT_STEREO16 : AL_FORMAT_MONO16;
  pcm_.assign(kBuffers, {});
  free_.assign(names_.rbegin(), names_.rend());
  return true;
}

// Takes back the buffers the mixer has finished with.
void VideoSoundOut::ReclaimLocked() {
  ALint processed = 0;
  alGetSourcei(source_, AL_BUFFERS_PROCESSED, &processed);
  for (ALint i = 0; i < processed && !queued_.empty(); ++i) {
    ALuint name = 0;
    alSourceUnqueueBuffers(source_, 1, &name);
    lastPlayed_ = std::max(lastPlayed_, EndOf(queued_.front()));
    free_.push_back(queued_.front().buffer);
    queued_.pop_front();
  }
}

bool VideoSoundOut::Queue(const int16_t* samples, int32_t frames, int64_t start) {
  std::lock_guard<std::mutex> g(lock_);
  ReclaimLocked();
  if (free_.empty()) return false;
  if (frames <= 0) return true;
  const ALuint name = free_.back();
  const size_t slot = size_t(std::find(names_.begin(), names_.end(), name) - names_.begin());
  pcm_[slot].assign(samples, samples + size_t(frames) * size_t(channels_));
  alBufferData(name, format_, pcm_[slot].data(), ALsizei(pcm_[slot].size() * sizeof(int16_t)), rate_);
  alSourceQueueBuffers(source_, 1, &name);
  free_.pop_back();
  queued_.push_back({name, start, frames});
  if (running_) {
    // Started, or starved and stopped: play on from the new block.
    ALint state = 0;
    alGetSourcei(source_, AL_SOURCE_STATE, &state);
    if (state != AL_PLAYING) {
      RestartAtNewestLocked();
      alSourcePlay(source_);
    }
  }
  return true;
}

// The mixer may stop a starved source between the reclaim and the queueing: then the blocks
// it finished are still ahead of the new one and the head, finished, was made current again.
// Played from there, they would be heard twice and counted processed twice, and a later
// reclaim would take the block being heard and leave the rest of the queue unplayed for
// good. Once stopped the mixer leaves the source alone: take the finished blocks back, and
// queue the new one again on its own so that it is current.
void VideoSoundOut::RestartAtNewestLocked() {
  ALint processed = 0;
  alGetSourcei(source_, AL_BUFFERS_PROCESSED, &processed);
  if (processed <= 0) return;
  ReclaimLocked();
  ALuint name = 0;
  alSourceStop(source_);  // marks the new block processed, so that it may come off
  alSourceUnqueueBuffers(source_, 1, &name);
  alSourceQueueBuffers(source_, 1, &name);
}

int64_t VideoSoundOut::Played() {
  std::lock_guard<std::mutex> g(lock_);
  // The mixer may move to the next buffer between two reads: read until they agree.
  ALint before = 0, after = 0, offset = 0;
  for (int tries = 0; tries < 4; ++tries) {
    alGetSourcei(source_, AL_BUFFERS_PROCESSED, &before);
    alGetSourcei(source_, AL_SAMPLE_OFFSET, &offset);
    alGetSourcei(source_, AL_BUFFERS_PROCESSED, &after);
    if (before == after) break;
  }
  if (after < ALint(queued_.size())) {
    const Queued& q = queued_[size_t(after)];
    lastPlayed_ = std::max(lastPlayed_, q.start + int64_t(std::min(offset, q.frames)) * 10000000 / rate_);
  } else if (!queued_.empty()) {
    lastPlayed_ = std::max(lastPlayed_, EndOf(queued_.back()));
  }
  ReclaimLocked();
  return lastPlayed_;
}

bool VideoSoundOut::Drained() {
  std::lock_guard<std::mutex> g(lock_);
  ReclaimLocked();
  return queued_.empty();
}

void VideoSoundOut::SetRunning(bool running) {
  std::lock_guard<std::mutex> g(lock_);
  running_ = running;
  ALint state = 0;
  alGetSourcei(source_, AL_SOURCE_STATE, &state);
  if (!running)
    alSourcePause(source_);
  else if (!queued_.empty() && state != AL_PLAYING)
    alSourcePlay(source_);
}

void VideoSoundOut::Flush() {
  std::lock_guard<std::mutex> g(lock_);
  alSourceStop(source_);
  ReclaimLocked();
  lastPlayed_ = -1;
}

void VideoSoundOut::SetGain(float gain) {
  std::lock_guard<std::mutex> g(lock_);
  gain_ = gain;
  alSourcef(source_, AL_GAIN, gain);
}

float VideoSoundOut::Gain() {
  std::lock_guard<std::mutex> g(lock_);
  return gain_;
}

int32_t VideoSoundOut::Waiting() {
  std::lock_guard<std::mutex> g(lock_);
  ReclaimLocked();
  int64_t frames = 0;
  for (const Queued& q : queued_) frames += q.frames;
  ALint offset = 0;
  alGetSourcei(source_, AL_SAMPLE_OFFSET, &offset);
  return int32_t(std::max<int64_t>(0, frames - offset));
}
