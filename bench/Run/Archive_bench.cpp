// Loading a 100 MB generated archive against reading the same file into memory.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "Files/Run/Run_Chunks.h"
#include "Files/Run/Run_Load.h"
#include "Host/System/Host_Files.h"
#include "tools/archive/ArchiveWriter.h"

using namespace kvarchive;

namespace {

// These three answer 1 without searching, so name lookups add next to nothing to the load time.
int Find(const char*) { return 1; }
int Register(const char*, int) { return 1; }
int FindOrAdd(const char*) { return 1; }
void Init(int, int, int) {}
void Quiet(ArchiveConsole, const char*) {}

// ~100 MB: texture-like raw chunks, plus code words with long reference chains.
const std::string& ArchivePath() {
  static std::string path;
  // The file is generated once per process; both benchmarks then read the same one.
  if (!path.empty()) return path;
  path = (std::filesystem::temp_directory_path() / "kv_bench_100mb.win").string();
  ArchiveWriter w;
  Gen8Desc g;
  g.roomOrder = {0};
  w.AddGen8(g);
  w.AddOptn({});
  int code = w.AddChunk("CODE");
  // One leading word of the chunk's body, which is why the offsets below start at 4.
  w.Body(code).U32(0);
  const uint32_t words = 4u << 20;  // 16 MB of code words
  w.Body(code).Zeros(4ull * words);
  std::vector<RefDesc> funcs, vars;
  for (int f = 0; f < 64; ++f) {
    RefDesc r{"func" + std::to_string(f), {}};
    // Each function gets 2,000 references, 8 words apart: function 1 starts at word 16,000, offset
    // 64,004. The highest word used is 1,023,992, well inside the 4,194,304, so no two references
    // share a place.
    for (uint32_t k = 0; k < 2000; ++k) r.occurrences.push_back({code, 4 + 4 * ((f * 2000 + k) * 8 % (words - 2))});
    funcs.push_back(r);
  }
  for (int v = 0; v < 64; ++v) {
    RefDesc r{"var" + std::to_string(v), {}};
    // The same spacing, shifted by 3 words: variable 0 starts at offset 16. Functions sit on
    // multiples of 8, so the two kinds never meet.
    for (uint32_t k = 0; k < 2000; ++k) r.occurrences.push_back({code, 4 + 4 * ((v * 2000 + k) * 8 % (words - 2) + 3)});
    vars.push_back(r);
  }
  w.AddFunc(funcs);
  w.AddVari(vars, 32, 32, 4);
  std::vector<uint8_t> blob(1 << 20);
  for (size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<uint8_t>(i * 31);
  // 84 chunks of 1 MB each, which with the 16 MB of code come to about 100 MB.
  for (int i = 0; i < 84; ++i) w.AddRawChunk("TXTR", blob);
  std::vector<uint8_t> img = w.Finish();
  Host_WriteWholeFile(path, img.data(), img.size(), nullptr);
  return path;
}

void Services() {
  ArchiveLinkServices s;
  s.functionFind = Find;
  s.variableGlobalRegister = Register;
  s.variableGlobalFindOrAdd = FindOrAdd;
  s.variableInitNameTables = Init;
  s.log = Quiet;
  Archive_SetLinkServices(s);
  Run_RegisterChunkLoaders();
}

bool Noop(const uint8_t*, uint32_t, const uint8_t*) { return true; }

void BM_ReadFileOnly(benchmark::State& state) {
  const std::string& path = ArchivePath();
  for (auto _ : state) {
    std::vector<uint8_t> data;
    Host_ReadWholeFile(path, data, nullptr);
    benchmark::DoNotOptimize(data.data());
    state.SetBytesProcessed(state.bytes_processed() + static_cast<int64_t>(data.size()));
  }
}
BENCHMARK(BM_ReadFileOnly)->Unit(benchmark::kMillisecond);

void BM_LoadArchive(benchmark::State& state) {
  const std::string& path = ArchivePath();
  Services();
  // Registered after the usual loaders. The blobs are only filler bytes, so their chunks are
  // accepted without being parsed.
  Archive_RegisterChunkLoader("TXTR", Noop);
  for (auto _ : state) {
    ArchiveStatus s = RunnerLoadGame(path, true);
    // Each stage runs only if the one before succeeded, so s keeps the first failure's message.
    if (s.ok) s = PreScanChunks(g_Archive.image.data(), static_cast<uint32_t>(g_Archive.image.size()));
    if (s.ok) s = LoadGameData();
    if (!s.ok) state.SkipWithError(s.message.c_str());
    // Taken before the unload, while the image is still there.
    state.SetBytesProcessed(state.bytes_processed() + static_cast<int64_t>(g_Archive.image.size()));
    // Unloading is part of the timed iteration, and lets the next one start with no game loaded.
    UnloadGameData();
  }
  Archive_ClearChunkLoaders();
}
BENCHMARK(BM_LoadArchive)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
