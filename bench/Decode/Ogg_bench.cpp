// Whole Ogg decoding (what preparing a sound decoded at load does) beside a bare vorbisfile
// read loop into a buffer allocated once, over the same 60-second stereo 44.1 kHz clip.
#include <benchmark/benchmark.h>
#include <vorbis/vorbisfile.h>

#include <vector>

#include "Files/Base/Console.h"
#include "Files/Sound/Audio_Ogg.h"
#include "Platform/MemoryManager.h"
#include "bench/Decode/OggClip.h"
#include "tools/archive/ArchiveWriter.h"

namespace {

using oggbench::Clip;

void BM_DecompressOgg(benchmark::State& state) {
  const std::vector<uint8_t>& clip = Clip();
  for (auto _ : state) {
    OggPcm pcm;
    // Ogg_DecodeWhole hands back a new sample buffer on each pass, so its allocation is timed, and
    // so is the matching MemoryManager::Free below.
    if (!Ogg_DecodeWhole(clip.data(), clip.size(), "clip", &pcm)) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(pcm.data);
    MemoryManager::Free(pcm.data);
  }
  // 44,100 frames a second for 60 seconds at 4 bytes a frame (two 16-bit channels) is 10,584,000
  // bytes a pass, the size BM_BareReadLoop allocates.
  state.SetBytesProcessed(state.iterations() * int64_t(44100) * 60 * 4);
}
BENCHMARK(BM_DecompressOgg)->Unit(benchmark::kMillisecond);

void BM_BareReadLoop(benchmark::State& state) {
  const std::vector<uint8_t>& clip = Clip();
  std::vector<char> out(size_t(44100) * 60 * 4);
  const ov_callbacks cb = {OggMemory_Read, [](void* m, ogg_int64_t o, int w) { return OggMemory_Seek(m, o, w); },
                           OggMemory_Close, OggMemory_Tell};
  for (auto _ : state) {
    // A new image per pass puts the read position back at the start of the clip.
    OggMemoryImage mem{clip.data(), clip.size(), 0};
    OggVorbis_File vf;
    ov_open_callbacks(&mem, &vf, nullptr, 0, cb);
    size_t got = 0;
    int section = 0;
    long n;
    // ov_read may return less than asked, so the loop runs until the buffer is full or n is 0
    // (end) or negative (error).
    while (got < out.size() && (n = ov_read(&vf, out.data() + got, int(out.size() - got), 0, 2, 1, &section)) > 0)
      got += size_t(n);
    benchmark::DoNotOptimize(out.data());
    ov_clear(&vf);
  }
  state.SetBytesProcessed(state.iterations() * int64_t(44100) * 60 * 4);
}
BENCHMARK(BM_BareReadLoop)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
