// Playing a 10-s 1280 x 720 clip at 25 pictures per second through the media session as fast
// as it decodes, beside bare FFmpeg decoding the same file and converting each picture to
// BGRA with libswscale (the reference).
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "Host/Media/Host_Media.h"
#include "tools/media/ClipWriter.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

namespace {

// The clip is encoded on the first call and kept in a function-local static, so both benchmarks
// decode the same file and encoding stays outside their timed loops.
const std::string& Clip() {
  static const std::string path = [] {
    std::string dir = (std::filesystem::temp_directory_path() / "kv_media_bench_XXXXXX").string();
    // mkdtemp writes the unique name over the XXXXXX in place, so it needs the writable buffer of
    // dir, not a temporary or a literal.
    const std::string p = std::string(mkdtemp(dir.data())) + "/clip.mkv";
    ClipDesc clip;
    clip.width = 1280;
    clip.height = 720;
    clip.seconds = 10;
    clip.movingPattern = true;
    clip.colours = {0x204060, 0x806020, 0x2080A0};
    clip.toneHz = 0;
    clip.keyframeInterval = 25;
    std::string error;
    // Without the clip neither benchmark has anything to decode, so the run ends here.
    if (!ClipWriter_Write(p, clip, &error)) std::abort();
    std::atomic_thread_fence(std::memory_order_seq_cst);
    return p;
  }();
  return path;
}

// A clock a second ahead at every look: every picture is due at once.
std::atomic<int64_t> g_clock{0};
// fetch_add returns the old value, so the step is added again to give the new one: 1000000 on the
// first look, 2000000 on the second. Being atomic, two threads looking at once still get different
// times. The clock is not reset between iterations.
int64_t RacingClock() { return g_clock.fetch_add(1000000) + 1000000; }

// What the hooks share with the benchmark's thread, reached through their user pointer. One is
// made per iteration, so ended and pictures start afresh for each playback.
struct Done {
  std::mutex lock;
  std::condition_variable cv;
  bool ended = false;
  int pictures = 0;
};

void BM_HostMediaSession(benchmark::State& state) {
  const std::string& path = Clip();
  int pictures = 0;
  for (auto _ : state) {
    Done done;
    HostMediaHooks hooks;
    hooks.user = &done;
    hooks.clock = RacingClock;
    hooks.event = [](void* user, const HostMediaEvent& e) {
      // Other events are ignored: the wait below ends on the end of the presentation alone.
      if (e.type != kMediaEndOfPresentation) return;
      auto* d = static_cast<Done*>(user);
      // The flag changes under the lock that the waiter holds while testing it, so the
      // notification cannot fall between its test and its sleep.
      std::lock_guard<std::mutex> g(d->lock);
      d->ended = true;
      d->cv.notify_all();
    };
    hooks.picture = [](void* user, const uint8_t* bgra, int32_t, int32_t) {
      // Reading one byte is enough to count the picture as used without adding a pass over its
      // pixels to the time.
      benchmark::DoNotOptimize(bgra[0]);
      ++static_cast<Done*>(user)->pictures;
    };
    std::string error;
    HostMediaSession* s = HostMedia_Open(path.c_str(), hooks, &error);
    if (!s) return state.SkipWithError(error.c_str());
    HostMedia_Start(s, nullptr);
    {
      std::unique_lock<std::mutex> g(done.lock);
      // The predicate covers both an end that arrived before this wait began and a wake-up without
      // cause.
      done.cv.wait(g, [&] { return done.ended; });
    }
    // The session holds a pointer to done through hooks.user, so it is freed before done leaves
    // scope, and the picture count is read after that.
    HostMedia_Free(s);
    pictures = done.pictures;
  }
  state.counters["pictures"] = pictures;
  // kIsRate divides by the elapsed time and kInvert turns the result over: 250 pictures in each of
  // 3 iterations over 3 s are 250 a second, shown as 0.004 s per picture.
  state.counters["s_per_picture"] = benchmark::Counter(double(pictures) * double(state.iterations()),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_BareFFmpeg(benchmark::State& state) {
  const std::string& path = Clip();
  int pictures = 0;
  for (auto _ : state) {
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return state.SkipWithError("open");
    avformat_find_stream_info(format, nullptr);
    const int index = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const AVCodec* codec = avcodec_find_decoder(format->streams[index]->codecpar->codec_id);
    AVCodecContext* c = avcodec_alloc_context3(codec);
    // Set before avcodec_open2, which reads it: the reference decodes on a single thread.
    c->thread_count = 1;
    avcodec_parameters_to_context(c, format->streams[index]->codecpar);
    avcodec_open2(c, codec, nullptr);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    SwsContext* sws = nullptr;
    std::vector<uint8_t> bgra;
    int n = 0;
    // One packet may give no picture or several, so this takes pictures until the decoder wants
    // more input or reports its end.
    auto drain = [&] {
      while (avcodec_receive_frame(c, frame) >= 0) {
        // The same context comes back while size and format stay the same, so it is built at the
        // first picture, when sws is still null.
        sws = sws_getCachedContext(sws, frame->width, frame->height, AVPixelFormat(frame->format), frame->width,
                                   frame->height, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
        bgra.resize(size_t(frame->width) * frame->height * 4);
        uint8_t* dst[4] = {bgra.data(), nullptr, nullptr, nullptr};
        // Rows are tightly packed: 1280 pixels of 4 bytes make a stride of 5120.
        const int stride[4] = {frame->width * 4, 0, 0, 0};
        sws_scale(sws, frame->data, frame->linesize, 0, frame->height, dst, stride);
        benchmark::DoNotOptimize(bgra[0]);
        av_frame_unref(frame);
        ++n;
      }
    };
    while (av_read_frame(format, packet) >= 0) {
      // Packets of other streams are passed over, but still unreferenced below before the packet
      // is reused.
      if (packet->stream_index == index && avcodec_send_packet(c, packet) >= 0) drain();
      av_packet_unref(packet);
    }
    // A null packet switches the decoder to draining. The pictures it still holds back for
    // reordering come out in the last drain and would otherwise be missing from the count.
    avcodec_send_packet(c, nullptr);
    drain();
    sws_freeContext(sws);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&c);
    avformat_close_input(&format);
    pictures = n;
  }
  state.counters["pictures"] = pictures;
  state.counters["s_per_picture"] = benchmark::Counter(double(pictures) * double(state.iterations()),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Wall-clock time is used because the benchmark's thread sleeps while the session plays, so its
// own CPU time would leave out work done on other threads.
BENCHMARK(BM_HostMediaSession)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_BareFFmpeg)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
