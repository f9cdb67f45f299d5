// Clip writer: RGB pictures through libswscale into the mpeg4 encoder, a sine tone through
// the PCM encoder, both muxed into one container file.
#include "tools/media/ClipWriter.h"

#include <cmath>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace {

// State of one clip being written. Run builds it up step by step, and the destructor releases
// whatever had been reached, so each step can simply return false on failure.
struct Writer {
  const ClipDesc& clip;
  std::string* error;
  AVFormatContext* out = nullptr;
  AVCodecContext* video = nullptr;
  AVCodecContext* audio = nullptr;
  AVStream* videoStream = nullptr;
  AVStream* audioStream = nullptr;
  SwsContext* sws = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  std::vector<uint8_t> rgb;
  // Set once avio_open has succeeded, which is when the destructor has a file to close.
  bool opened = false;

  explicit Writer(const ClipDesc& s, std::string* e) : clip(s), error(e) {}
  // The FFmpeg free functions accept null, so a half-built writer is fine here. The file is closed
  // before the format context, because its handle is reached through `out`; the streams go with
  // that context.
  ~Writer() {
    avcodec_free_context(&video);
    avcodec_free_context(&audio);
    sws_freeContext(sws);
    av_frame_free(&frame);
    av_packet_free(&packet);
    if (out && opened) avio_closep(&out->pb);
    avformat_free_context(out);
  }

  // Returns false in every case, so a caller can report and leave in one statement. A nonzero code
  // adds FFmpeg's own text after the step.
  bool Fail(const char* step, int code = 0) {
    if (error) {
      char text[AV_ERROR_MAX_STRING_SIZE] = "";
      if (code) av_strerror(code, text, sizeof text);
      *error = std::string(step) + (code ? std::string(": ") + text : std::string());
    }
    return false;
  }

  bool OpenVideo() {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
    if (!codec) return Fail("no mpeg4 encoder");
    videoStream = avformat_new_stream(out, nullptr);
    video = avcodec_alloc_context3(codec);
    if (!videoStream || !video) return Fail("video stream");
    video->width = clip.width;
    video->height = clip.height;
    video->pix_fmt = AV_PIX_FMT_YUV420P;
    // One tick is one picture, which lets WriteVideoFrame use the picture index as its timestamp.
    video->time_base = AVRational{1, clip.fps};
    video->framerate = AVRational{clip.fps, 1};
    video->gop_size = clip.keyframeInterval;
    video->max_b_frames = 0;
    // Half a bit for each pixel: 64 x 48 at 25 pictures a second gives 38,400 bits a second. The
    // product is widened first so that large sizes do not overflow int.
    video->bit_rate = int64_t(clip.width) * clip.height * clip.fps / 2;
    // Some containers want the codec headers once in the file header rather than in the packets.
    // The encoder has to know this before it is opened.
    if (out->oformat->flags & AVFMT_GLOBALHEADER) video->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    int r = avcodec_open2(video, codec, nullptr);
    if (r < 0) return Fail("opening the mpeg4 encoder", r);
    videoStream->time_base = video->time_base;
    // Copied after opening, since the encoder fills in its extra data then.
    r = avcodec_parameters_from_context(videoStream->codecpar, video);
    if (r < 0) return Fail("video parameters", r);
    sws = sws_getContext(clip.width, clip.height, AV_PIX_FMT_RGB24, clip.width, clip.height, AV_PIX_FMT_YUV420P,
                         SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!sws) return Fail("colour conversion");
    rgb.resize(size_t(clip.width) * clip.height * 3);
    return true;
  }

  bool OpenAudio() {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PCM_S16LE);
    if (!codec) return Fail("no PCM encoder");
    audioStream = avformat_new_stream(out, nullptr);
    audio = avcodec_alloc_context3(codec);
    if (!audioStream || !audio) return Fail("audio stream");
    audio->sample_fmt = AV_SAMPLE_FMT_S16;
    audio->sample_rate = clip.sampleRate;
    av_channel_layout_default(&audio->ch_layout, clip.channels);
    audio->time_base = AVRational{1, clip.sampleRate};
    int r = avcodec_open2(audio, codec, nullptr);
    if (r < 0) return Fail("opening the PCM encoder", r);
    audioStream->time_base = audio->time_base;
    r = avcodec_parameters_from_context(audioStream->codecpar, audio);
    if (r < 0) return Fail("audio parameters", r);
    return true;
  }

  // Moves every packet the encoder has ready into the file. EAGAIN means it wants more input and
  // EOF that it is fully flushed; both are normal ends.
  bool Drain(AVCodecContext* codec, AVStream* stream) {
    for (;;) {
      int r = avcodec_receive_packet(codec, packet);
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
      if (r < 0) return Fail("encoding", r);
      // Writing the header may change the stream's time base, so timestamps are converted for each
      // packet: picture 3 at 25 a second becomes 120 in a base of 1/1000.
      av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
      packet->stream_index = stream->index;
      // Takes over the packet's data and leaves it blank, so the same packet can be used for the
      // next receive.
      r = av_interleaved_write_frame(out, packet);
      if (r < 0) return Fail("writing a packet", r);
    }
  }

  void Paint(int index) {
    const double t = double(index) / clip.fps;
    const uint32_t c = ClipWriter_ColourAt(clip, t);
    const uint8_t base[3] = {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)};
    const int w = clip.width, h = clip.height;
    // The bar moves 7 pixels a picture and wraps: at width 64, picture 10 has it at 6.
    const int bar = (index * 7) % (w > 0 ? w : 1);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        uint8_t* p = &rgb[(size_t(y) * w + x) * 3];
        for (int k = 0; k < 3; ++k) p[k] = base[k];
        if (!clip.movingPattern) continue;
        // Rises from 0 to 255 across the width, plus 3 a row and 5 a picture, and wraps at 256: a
        // sum of 258 gives 2.
        const uint8_t shade = uint8_t((x * 255 / (w > 1 ? w - 1 : 1) + y * 3 + index * 5) & 0xFF);
        p[0] = uint8_t((p[0] + shade) / 2);
        p[1] = uint8_t((p[1] + (255 - shade)) / 2);
        // At width 64 this covers the 4 pixels on either side of the centre, cut off at the
        // picture's edges.
        if (std::abs(x - bar) < w / 16 + 1) p[0] = p[1] = p[2] = 250;
      }
  }

  bool WriteVideoFrame(int index) {
    Paint(index);
    // The encoder may still hold a reference to the previous picture; this gives the frame a
    // buffer of its own before it is overwritten.
    int r = av_frame_make_writable(frame);
    if (r < 0) return Fail("picture buffer", r);
    const uint8_t* src[1] = {rgb.data()};
    const int srcStride[1] = {clip.width * 3};
    sws_scale(sws, src, srcStride, 0, clip.height, frame->data, frame->linesize);
    frame->pts = index;
    r = avcodec_send_frame(video, frame);
    if (r < 0) return Fail("sending a picture", r);
    return Drain(video, videoStream);
  }

  // Encodes `count` samples beginning at sample `first` of the clip, in a frame of its own.
  bool WriteAudio(int64_t first, int count) {
    AVFrame* a = av_frame_alloc();
    if (!a) return Fail("sound frame");
    a->format = AV_SAMPLE_FMT_S16;
    a->sample_rate = clip.sampleRate;
    av_channel_layout_copy(&a->ch_layout, &audio->ch_layout);
    // Format, channel layout and sample count determine the buffer size, so they are set before
    // av_frame_get_buffer.
    a->nb_samples = count;
    bool ok = av_frame_get_buffer(a, 0) >= 0;
    if (ok) {
      auto* s = reinterpret_cast<int16_t*>(a->data[0]);
      for (int i = 0; i < count; ++i) {
        const double t = double(first + i) / clip.sampleRate;
        // The phase comes from the sample's position in the whole clip, so the tone runs on
        // smoothly from one block to the next.
        const auto v = int16_t(std::lround(std::sin(2 * M_PI * clip.toneHz * t) * clip.toneAmplitude * 32767));
        for (int c = 0; c < clip.channels; ++c) s[i * clip.channels + c] = v;
      }
      a->pts = first;
      int r = avcodec_send_frame(audio, a);
      ok = r >= 0 ? Drain(audio, audioStream) : Fail("sending sound", r);
    } else {
      Fail("sound buffer");
    }
    av_frame_free(&a);
    return ok;
  }

  // Streams must exist before the header is written, and the trailer comes after both encoders are
  // flushed.
  bool Run(const std::string& path) {
    int r = avformat_alloc_output_context2(&out, nullptr, clip.container, path.c_str());
    if (r < 0 || !out) return Fail("no such container", r);
    if (!OpenVideo()) return false;
    if (clip.toneHz > 0 && !OpenAudio()) return false;
    frame = av_frame_alloc();
    packet = av_packet_alloc();
    if (!frame || !packet) return Fail("out of memory");
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = clip.width;
    frame->height = clip.height;
    if ((r = av_frame_get_buffer(frame, 0)) < 0) return Fail("picture buffer", r);
    if ((r = avio_open(&out->pb, path.c_str(), AVIO_FLAG_WRITE)) < 0) return Fail("opening the output file", r);
    opened = true;
    if ((r = avformat_write_header(out, nullptr)) < 0) return Fail("writing the header", r);
    const int pictures = int(std::lround(clip.seconds * clip.fps));
    const int64_t samples = std::llround(clip.seconds * clip.sampleRate);
    int64_t written = 0;
    for (int i = 0; i < pictures; ++i) {
      if (!WriteVideoFrame(i)) return false;
      // Sound up to the end of this picture, in blocks of at most 1,024 samples.
      const int64_t until = std::min<int64_t>(samples, (int64_t(i) + 1) * clip.sampleRate / clip.fps);
      // At 25 pictures and 44,100 samples a second each picture brings 1764 samples, written as
      // blocks of 1024 and 740. Keeping sound level with the pictures limits how much the muxer
      // has to buffer.
      while (audio && written < until) {
        const int n = int(std::min<int64_t>(1024, until - written));
        if (!WriteAudio(written, n)) return false;
        written += n;
      }
    }
    // A null frame tells the encoder that the input has ended, so it gives up the packets it was
    // holding back.
    if ((r = avcodec_send_frame(video, nullptr)) < 0 || !Drain(video, videoStream)) return Fail("flushing pictures", r);
    if (audio && ((r = avcodec_send_frame(audio, nullptr)) < 0 || !Drain(audio, audioStream)))
      return Fail("flushing sound", r);
    if ((r = av_write_trailer(out)) < 0) return Fail("writing the trailer", r);
    return true;
  }
};

}  // namespace

// Second 1.5 takes colour 1. Times before the start take the first colour, times past the list the
// last, and an empty list gives black.
uint32_t ClipWriter_ColourAt(const ClipDesc& clip, double seconds) {
  if (clip.colours.empty()) return 0;
  const size_t i = seconds < 0 ? 0 : size_t(seconds);
  return clip.colours[std::min(i, clip.colours.size() - 1)];
}

// Checks the values that later serve as divisors or buffer sizes before anything is opened.
// `error` may be null.
bool ClipWriter_Write(const std::string& path, const ClipDesc& clip, std::string* error) {
  if (clip.width <= 0 || clip.height <= 0 || clip.fps <= 0 || clip.seconds <= 0 || clip.channels < 1)
    return error ? (*error = "bad clip size", false) : false;
  Writer w(clip, error);
  return w.Run(path);
}
