// The session's decoder (used by its decode thread only): demuxing into one packet queue
// per stream, pictures to BGRA through libswscale, sound to 16-bit interleaved through
// libswresample, seeking. Times are 100-ns units from the file's start.
#pragma once
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

struct AVFormatContext;
struct AVCodecContext;
struct AVPacket;
struct AVFrame;
struct SwsContext;
struct SwrContext;

struct MediaPicture {
  std::vector<uint8_t> bgra;
  int32_t width = 0, height = 0;
  int64_t start = 0, length = 0;
};

struct MediaSound {
  std::vector<int16_t> samples;
  int32_t frames = 0;
  int64_t start = 0;
};

class MediaDecoder {
 public:
  ~MediaDecoder();
  // Opens the file and the decoders of its best video and sound streams (the sound only
  // when wanted); false with a message when neither stream can be decoded.
  bool Open(const char* path, bool wantSound, std::string* error);
  // 1 with the next picture or sound block, 0 at the end of the stream, negative on a
  // failure that ends decoding (damaged packets are skipped).
  int NextPicture(MediaPicture* out);
  int NextSound(MediaSound* out);
  // To the key frame at or before `position`, decoders and queues flushed; 0 or negative.
  int Seek(int64_t position);

  int64_t duration = 0;
  bool seekable = false;
  int32_t width = 0, height = 0;
  int32_t rate = 0, channels = 0;
  bool HasPictures() const { return video_ != nullptr; }
  bool HasSound() const { return audio_ != nullptr; }

 private:
  int ReadPacket();
  int Receive(AVCodecContext* codec, std::deque<AVPacket*>& queue, bool& flushed);
  int64_t ToTime(int64_t ts, int stream) const;
  void ClearQueues();

  AVFormatContext* format_ = nullptr;
  AVCodecContext* video_ = nullptr;
  AVCodecContext* audio_ = nullptr;
  int videoIndex_ = -1, audioIndex_ = -1;
  int64_t startTime_ = 0;  // the file's first time, 100-ns units
  std::deque<AVPacket*> videoPackets_, audioPackets_;
  bool demuxEnded_ = false, videoFlushed_ = false, audioFlushed_ = false;
  AVPacket* packet_ = nullptr;
  AVFrame* frame_ = nullptr;
  SwsContext* sws_ = nullptr;
  SwrContext* swr_ = nullptr;
  int64_t nextSoundStart_ = 0;
};
