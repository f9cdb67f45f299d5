// 32 voices streaming a 60-second stereo 44.1 kHz Ogg through the streaming threads on the
// memory device, timed by the threads' own CPU clocks, beside bare vorbisfile read loops over
// the same 32 x 60 seconds timed by the calling thread's CPU clock, and by four threads' clocks.
#include <benchmark/benchmark.h>
#include <vorbis/vorbisfile.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Sound/Audio_Main.h"
#include "Files/Sound/Audio_Ogg.h"
#include "Files/Sound/Audio_OggStream.h"
#include "Files/Sound/Audio_Voice.h"
#include "Files/Sound/KvOpenAL/ALC_Device.h"
#include "Host/System/Host_Thread.h"
#include "Platform/MemoryManager.h"
#include "tests/Files/Code/ObjectTestSupport.h"
#include "bench/Decode/OggClip.h"
#include "tools/archive/ArchiveWriter.h"

namespace {
constexpr int kVoices = 32;
constexpr int64_t kFrames = int64_t(44100) * 60;

using oggbench::Clip;

// Audio on the memory device with one compressed sound over the clip.
void StartAudio() {
  static bool started = false;
  if (started) return;
  started = true;
  objtest::Setup();
  ALCOutputRequest r;
  r.kind = ALC_OUTPUT_MEMORY;
  r.frequency = 44100;
  ALC_SetOutputRequest(r);
  Audio_Configure(true, false);
  Audio_Init();
  auto* s = new cAudio_Sound();
  s->compressed = true;
  s->compressedData = Clip().data();
  s->compressedSize = static_cast<uint32_t>(Clip().size());
  g_Audio.sounds.push_back(s);
  g_Audio.names.emplace_back("clip");
  g_Audio.hasName.push_back(true);
}

bool Ready() {
  for (int32_t i = 0; i < g_OggAudio.ThreadCount(); ++i) {
    SOggThread* t = g_OggAudio.Thread(i);
    if (!t->started) continue;
    for (auto& c : t->channels) {
      std::lock_guard<Mutex> l(t->lock);
      if (!c->active) continue;
      if (c->command != 0) return false;
      ALint queued = 0, processed = 0;
      alGetSourcei(c->source, AL_BUFFERS_QUEUED, &queued);
      alGetSourcei(c->source, AL_BUFFERS_PROCESSED, &processed);
      if (queued < 1 || processed != 0) return false;
    }
  }
  return true;
}

int64_t StreamingCpu() {
  int64_t total = 0;
  for (int32_t i = 0; i < g_OggAudio.ThreadCount(); ++i)
    if (SOggThread* t = g_OggAudio.Thread(i); t->threaded) total += Host_ThreadCpuNanoseconds(t->thread.handle);
  return total;
}

void BM_StreamingThreads(benchmark::State& state) {
  StartAudio();
  std::vector<float> block(2048 * 2);
  double cpu = 0;
  for (auto _ : state) {
    for (int v = 0; v < kVoices; ++v) {
      AudioPlayParams p;
      p.Init(0, 0, false);
      if (p.Play() < 0) state.SkipWithError("play failed");
    }
    while (!Ready()) std::this_thread::yield();
    const int64_t before = StreamingCpu();
    // One pass per block, as if each block took its time: the threads are woken once after it
    // (not spun), and the next block waits until they have refilled.
    for (int64_t done = 0; done < kFrames; done += 2048) {
      while (!Ready()) std::this_thread::sleep_for(std::chrono::microseconds(300));
      ALC_MemoryDevicePull(block.data(), 2048);
      g_OggAudio.WakeThreads();
    }
    const int64_t spent = StreamingCpu() - before;
    state.SetIterationTime(double(spent) / 1e9);
    cpu += double(spent) / 1e9;
    Audio_StopAll(true);
    for (int i = 0; i < 4; ++i) {
      g_OggAudio.WakeThreads();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      Audio_Tick();
    }
  }
  // CPU seconds per second of audio, per voice.
  state.counters["core_share_per_voice"] = cpu / double(state.iterations()) / 60.0 / kVoices;
  state.SetBytesProcessed(state.iterations() * kVoices * kFrames * 4);
}
BENCHMARK(BM_StreamingThreads)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

void BM_BareReadLoops(benchmark::State& state) {
  const std::vector<uint8_t>& clip = Clip();
  std::vector<char> chunk(16384);
  const ov_callbacks cb = {OggMemory_Read, [](void* m, ogg_int64_t o, int w) { return OggMemory_Seek(m, o, w); },
                           OggMemory_Close, OggMemory_Tell};
  for (auto _ : state) {
    const int64_t before = Host_CurrentThreadCpuNanoseconds();
    for (int v = 0; v < kVoices; ++v) {
      OggMemoryImage mem{clip.data(), clip.size(), 0};
      OggVorbis_File vf;
      ov_open_callbacks(&mem, &vf, nullptr, 0, cb);
      int section = 0;
      while (ov_read(&vf, chunk.data(), int(chunk.size()), 0, 2, 1, &section) > 0) benchmark::DoNotOptimize(chunk.data());
      ov_clear(&vf);
    }
    state.SetIterationTime(double(Host_CurrentThreadCpuNanoseconds() - before) / 1e9);
  }
  state.SetBytesProcessed(state.iterations() * kVoices * kFrames * 4);
}
BENCHMARK(BM_BareReadLoops)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {
// Reads 16 KB from each decoder in turn until all are done, as the streaming threads take them.
void ReadInTurn(std::vector<OggVorbis_File>& vf, std::vector<char>& chunk) {
  for (int live = 1; live > 0;) {
    live = 0;
    for (auto& f : vf) {
      int filled = 0, section = 0;
      long n = 1;
      while (filled < 16384 && (n = ov_read(&f, chunk.data() + filled, 16384 - filled, 0, 2, 1, &section)) > 0)
        filled += int(n);
      benchmark::DoNotOptimize(chunk.data());
      live += filled > 0;
    }
  }
}

// The same 32 x 60 s read 16 KB at a time from each of the 32 decoders in turn, as the
// streaming threads take them (one thread here).
void BM_BareReadLoopsInTurn(benchmark::State& state) {
  const std::vector<uint8_t>& clip = Clip();
  std::vector<char> chunk(16384);
  const ov_callbacks cb = {OggMemory_Read, [](void* m, ogg_int64_t o, int w) { return OggMemory_Seek(m, o, w); },
                           OggMemory_Close, OggMemory_Tell};
  for (auto _ : state) {
    const int64_t before = Host_CurrentThreadCpuNanoseconds();
    std::vector<OggMemoryImage> mem(kVoices, OggMemoryImage{clip.data(), clip.size(), 0});
    std::vector<OggVorbis_File> vf(kVoices);
    for (int v = 0; v < kVoices; ++v) ov_open_callbacks(&mem[v], &vf[v], nullptr, 0, cb);
    ReadInTurn(vf, chunk);
    for (int v = 0; v < kVoices; ++v) ov_clear(&vf[v]);
    state.SetIterationTime(double(Host_CurrentThreadCpuNanoseconds() - before) / 1e9);
  }
  state.SetBytesProcessed(state.iterations() * kVoices * kFrames * 4);
}
BENCHMARK(BM_BareReadLoopsInTurn)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

// The in-turn loops split over four threads as the voices are (voice v on thread v mod 4), all
// four decoding at once, timed by the sum of their CPU clocks: the bare decode under the same
// sharing of caches and cores as the streaming threads.
void BM_BareReadLoopsFourThreads(benchmark::State& state) {
  const std::vector<uint8_t>& clip = Clip();
  const ov_callbacks cb = {OggMemory_Read, [](void* m, ogg_int64_t o, int w) { return OggMemory_Seek(m, o, w); },
                           OggMemory_Close, OggMemory_Tell};
  for (auto _ : state) {
    std::atomic<int64_t> spent{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&, t] {
        const int64_t before = Host_CurrentThreadCpuNanoseconds();
        std::vector<char> chunk(16384);
        std::vector<OggMemoryImage> mem(kVoices / 4, OggMemoryImage{clip.data(), clip.size(), 0});
        std::vector<OggVorbis_File> vf(kVoices / 4);
        for (size_t v = 0; v < vf.size(); ++v) ov_open_callbacks(&mem[v], &vf[v], nullptr, 0, cb);
        ReadInTurn(vf, chunk);
        for (auto& f : vf) ov_clear(&f);
        spent += Host_CurrentThreadCpuNanoseconds() - before;
      });
    for (auto& t : threads) t.join();
    state.SetIterationTime(double(spent.load()) / 1e9);
  }
  state.SetBytesProcessed(state.iterations() * kVoices * kFrames * 4);
}
BENCHMARK(BM_BareReadLoopsFourThreads)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
}  // namespace
