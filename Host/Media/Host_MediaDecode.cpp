// The session's decoder over libavformat, libavcodec, libswscale and libswresample.
#include "Host/Media/Host_MediaDecode.h"

#include <algorithm>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace {

// Turns a media file into timed BGRA pictures and 16-bit sound, pulled one at a time by the
// caller. Open must succeed first; then NextPicture and NextSound each run Receive, which takes
// frames from a codec and, when it wants input, feeds it from that stream's queue or has
// ReadPacket demux more. Both streams share one demuxer, so reading for one may queue packets for
// the other, which stay there until that stream is pulled. They also share packet_ and frame_, so
// calls must not overlap. Seek empties the queues and codecs together.
constexpr AVRational kHundredNs{1, 10000000};

std::string ErrorText(const char* what, int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = "";
  av_strerror(code, text, sizeof text);
  return std::string(what) + ": " + text;
}

// Returns an opened codec context the caller must free, or null when there is no decoder or it
// will not open; Open then treats the stream as absent.
AVCodecContext* OpenCodec(AVFormatContext* format, int index) {
  const AVCodecParameters* par = format->streams[index]->codecpar;
  const AVCodec* codec = avcodec_find_decoder(par->codec_id);
  if (!codec) return nullptr;
  AVCodecContext* c = avcodec_alloc_context3(codec);
  if (!c) return nullptr;
  // One decode thread per session: the codec's own threads would only add contention.
  c->thread_count = 1;
  if (avcodec_parameters_to_context(c, par) < 0 || avcodec_open2(c, codec, nullptr) < 0) {
    avcodec_free_context(&c);
    return nullptr;
  }
  return c;
}

}  // namespace

// The FFmpeg free calls accept null, so this also cleans up after an Open that failed halfway.
MediaDecoder::~MediaDecoder() {
  ClearQueues();
  av_packet_free(&packet_);
  av_frame_free(&frame_);
  sws_freeContext(sws_);
  swr_free(&swr_);
  avcodec_free_context(&video_);
  avcodec_free_context(&audio_);
  avformat_close_input(&format_);
}

bool MediaDecoder::Open(const char* path, bool wantSound, std::string* error) {
  av_log_set_level(AV_LOG_QUIET);
  // A script's file name names a file: never a network address or another protocol
  // ("concat:", "http:", ...), whatever it looks like.
  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  // With the prefix, a path such as "concat:a" is looked up as a file of that literal name.
  const std::string url = std::string("file:") + path;
  int r = avformat_open_input(&format_, url.c_str(), nullptr, &options);
  // avformat_open_input leaves unused entries in the dictionary, so it is freed on success and
  // failure alike.
  av_dict_free(&options);
  if (r < 0) return *error = ErrorText("cannot open", r), false;
  if ((r = avformat_find_stream_info(format_, nullptr)) < 0) return *error = ErrorText("no streams", r), false;
  videoIndex_ = av_find_best_stream(format_, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  // Resetting the index to -1 makes ReadPacket drop this stream's packets, since no packet carries
  // a negative index.
  if (videoIndex_ >= 0 && !(video_ = OpenCodec(format_, videoIndex_))) videoIndex_ = -1;
  if (wantSound) {
    // Passing the video index prefers sound that belongs to the same program as the picture.
    audioIndex_ = av_find_best_stream(format_, AVMEDIA_TYPE_AUDIO, -1, videoIndex_, nullptr, 0);
    if (audioIndex_ >= 0 && !(audio_ = OpenCodec(format_, audioIndex_))) audioIndex_ = -1;
  }
  if (!video_ && !audio_) {
    const bool anySound = av_find_best_stream(format_, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0) >= 0;
    *error = anySound ? "no picture stream, and sound is off" : "no stream that can be decoded";
    return false;
  }
  // At the upper limit a picture takes 16384 x 16384 x 4 bytes, 1 GiB, and its stride still fits
  // an int.
  if (video_ && (video_->width <= 0 || video_->height <= 0 || video_->width > 16384 || video_->height > 16384)) {
    *error = "bad picture size";
    return false;
  }
  packet_ = av_packet_alloc();
  frame_ = av_frame_alloc();
  if (!packet_ || !frame_) return *error = "out of memory", false;
  // The container's times are in microseconds, so times ten gives 100-ns units.
  startTime_ = format_->start_time != AV_NOPTS_VALUE ? format_->start_time * 10 : 0;
  duration = format_->duration != AV_NOPTS_VALUE && format_->duration > 0 ? format_->duration * 10 : 0;
  seekable = format_->pb && (format_->pb->seekable & AVIO_SEEKABLE_NORMAL);
  if (video_) {
    width = video_->width;
    height = video_->height;
  }
  if (audio_) {
    rate = audio_->sample_rate;
    // More than two channels are mixed down to stereo by the resampler; the rate stays the same on
    // both sides.
    channels = std::clamp(audio_->ch_layout.nb_channels, 1, 2);
    AVChannelLayout out{};
    av_channel_layout_default(&out, channels);
    r = swr_alloc_set_opts2(&swr_, &out, AV_SAMPLE_FMT_S16, rate, &audio_->ch_layout, audio_->sample_fmt, rate, 0,
                            nullptr);
    if (r < 0 || swr_init(swr_) < 0 || rate <= 0) return *error = "sound format not supported", false;
  }
  return true;
}

// Rescales a stream timestamp and counts it from the file's start: 180000 at 1/90000 is 20000000,
// and with a startTime_ of 14000000 gives 6000000 (0.6 s). A missing timestamp gives -1, so
// callers take any negative result as unknown.
int64_t MediaDecoder::ToTime(int64_t ts, int stream) const {
  if (ts == AV_NOPTS_VALUE) return -1;
  return av_rescale_q(ts, format_->streams[stream]->time_base, kHundredNs) - startTime_;
}

void MediaDecoder::ClearQueues() {
  for (auto* q : {&videoPackets_, &audioPackets_}) {
    for (AVPacket* p : *q) av_packet_free(&p);
    q->clear();
  }
}

// Demuxes one packet into its stream's queue: 1 after a read, even if the packet was dropped, 0
// once reading ends, negative when memory runs out.
int MediaDecoder::ReadPacket() {
  int r = av_read_frame(format_, packet_);
  if (r < 0) {
    // A damaged or cut file ends where it can no longer be read.
    demuxEnded_ = true;
    return 0;
  }
  std::deque<AVPacket*>* q = packet_->stream_index == videoIndex_   ? &videoPackets_
                             : packet_->stream_index == audioIndex_ ? &audioPackets_
                                                                    : nullptr;
  if (q) {
    AVPacket* kept = av_packet_alloc();
    if (!kept) return av_packet_unref(packet_), AVERROR(ENOMEM);
    // The move leaves packet_ blank, so the unref below matters for packets of streams nobody
    // decodes.
    av_packet_move_ref(kept, packet_);
    q->push_back(kept);
  }
  av_packet_unref(packet_);
  return 1;
}

// Decodes into frame_: 1 with a frame, 0 at the end, negative on a fatal failure.
int MediaDecoder::Receive(AVCodecContext* codec, std::deque<AVPacket*>& queue, bool& flushed) {
  // Output is asked for before input is sent, because one packet may yield several frames or none.
  for (;;) {
    int r = avcodec_receive_frame(codec, frame_);
    if (r >= 0) return 1;
    if (r == AVERROR_EOF) return 0;
    if (r != AVERROR(EAGAIN) && r != AVERROR_INVALIDDATA) return r;
    if (!queue.empty()) {
      AVPacket* p = queue.front();
      queue.pop_front();
      r = avcodec_send_packet(codec, p);
      av_packet_free(&p);
      if (r == AVERROR(ENOMEM)) return r;
      continue;  // a damaged packet is skipped
    }
    if (demuxEnded_) {
      if (flushed) return 0;
      // The null packet sent once puts the codec in draining mode, so the frames it still holds
      // come out before the end is reported.
      flushed = true;
      avcodec_send_packet(codec, nullptr);
      continue;
    }
    if ((r = ReadPacket()) < 0) return r;
  }
}

int MediaDecoder::NextPicture(MediaPicture* out) {
  if (!video_) return 0;
  int r;
  // A stream that changes size mid-way keeps the size it opened with: other pictures are
  // skipped.
  while ((r = Receive(video_, videoPackets_, videoFlushed_)) > 0 &&
         (frame_->width != width || frame_->height != height))
    av_frame_unref(frame_);
  if (r <= 0) return r;
  const int w = frame_->width, h = frame_->height;
  // The scaler is reused until the pixel format changes, when this call builds a new one.
  sws_ = sws_getCachedContext(sws_, w, h, AVPixelFormat(frame_->format), w, h, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr,
                              nullptr, nullptr);
  if (!sws_) return av_frame_unref(frame_), AVERROR(EINVAL);
  out->bgra.resize(size_t(w) * size_t(h) * 4);
  uint8_t* dst[4] = {out->bgra.data(), nullptr, nullptr, nullptr};
  const int dstStride[4] = {w * 4, 0, 0, 0};
  sws_scale(sws_, frame_->data, frame_->linesize, 0, h, dst, dstStride);
  out->width = w;
  out->height = h;
  const int64_t t = ToTime(frame_->best_effort_timestamp, videoIndex_);
  // Without a usable timestamp the picture follows the one still described in `out`, so the caller
  // should pass the same object each time.
  out->start = t >= 0 ? t : out->start + out->length;
  out->length = frame_->pkt_duration > 0 ? av_rescale_q(frame_->pkt_duration, format_->streams[videoIndex_]->time_base, kHundredNs)
                                     : 0;
  if (out->length <= 0) {
    const AVRational fr = format_->streams[videoIndex_]->avg_frame_rate;
    // Falls back to one frame at the average rate, 30000/1001 giving 333667, or to 40 ms when that
    // is unknown too.
    out->length = fr.num > 0 && fr.den > 0 ? av_rescale_q(1, AVRational{fr.den, fr.num}, kHundredNs) : 400000;
  }
  av_frame_unref(frame_);
  return 1;
}

int MediaDecoder::NextSound(MediaSound* out) {
  if (!audio_) return 0;
  const int r = Receive(audio_, audioPackets_, audioFlushed_);
  if (r <= 0) return r;
  // An upper bound that includes samples the resampler still holds; the count really written is n.
  const int capacity = swr_get_out_samples(swr_, frame_->nb_samples);
  out->samples.resize(size_t(std::max(capacity, 0)) * size_t(channels));
  uint8_t* dst[1] = {reinterpret_cast<uint8_t*>(out->samples.data())};
  const int n = swr_convert(swr_, dst, capacity, const_cast<const uint8_t**>(frame_->extended_data), frame_->nb_samples);
  const int64_t t = ToTime(frame_->best_effort_timestamp, audioIndex_);
  av_frame_unref(frame_);
  if (n < 0) return n;
  out->frames = n;
  out->start = t >= 0 ? t : nextSoundStart_;
  // Predicts the next block's start in case it has no timestamp: 1024 frames at 48000 Hz add
  // 213333.
  nextSoundStart_ = out->start + int64_t(n) * 10000000 / rate;
  return 1;
}

int MediaDecoder::Seek(int64_t position) {
  if (!seekable) return AVERROR(ESPIPE);
  // Undoes ToTime's offset: position 50000000 with startTime_ 14000000 becomes 6400000.
  const int64_t ts = (position + startTime_) / 10;  // microseconds
  // The target is also the upper limit, so the landing point is not after it. On failure the
  // queues and codecs are left as they were.
  const int r = avformat_seek_file(format_, -1, INT64_MIN, ts, ts, 0);
  if (r < 0) return r;
  ClearQueues();
  if (video_) avcodec_flush_buffers(video_);
  if (audio_) avcodec_flush_buffers(audio_);
  // Initialising again discards samples buffered from before the seek.
  if (swr_) swr_init(swr_);
  // Clearing these lets reading and draining happen again after the end had been reached.
  demuxEnded_ = videoFlushed_ = audioFlushed_ = false;
  nextSoundStart_ = position;
  return 0;
}
