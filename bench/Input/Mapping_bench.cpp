// Start-up cost of the controller database: SDL's own list plus a 2,000-line
// "gamecontrollerdb.txt" from the save area read into our database, beside SDL's
// SDL_GameControllerAddMappingsFromRW given the same text.
#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "Files/IO/Gamepad_Builtins.h"
#include "Files/IO/Gamepad_Mapping.h"
#include "Files/Run/Run_Load.h"
#include "Files/Support/Support_Paths.h"
#include "Host/Gamepad/Host_Gamepad.h"

namespace {
namespace fs = std::filesystem;

// 2,000 lines shaped like a community database's: distinct GUIDs, the usual items.
std::string MakeFileText() {
  std::string text = "# Linux\n";
  char line[512];
  for (int i = 0; i < 2000; ++i) {
    std::snprintf(line, sizeof line,
                  "03000000%04x0000%04x000011010000,Bench Pad %d,a:b0,b:b1,back:b8,dpdown:h0.4,dpleft:h0.8,"
                  "dpright:h0.2,dpup:h0.1,guide:b12,leftshoulder:b4,leftstick:b10,lefttrigger:a2,leftx:a0,"
                  "lefty:a1,rightshoulder:b5,rightstick:b11,righttrigger:a5,rightx:a3,righty:a4,start:b9,x:b2,"
                  "y:b3,platform:Linux,\n",
                  i & 0xFFFF, (i * 7919) & 0xFFFF, i);
    text += line;
  }
  return text;
}

struct SaveArea {
  fs::path root;
  std::string fileText;
  SaveArea() {
    root = fs::temp_directory_path() / ("kv_mapbench_" + std::to_string(getpid()));
    fs::create_directories(root / "benchgame");
    setenv("XDG_DATA_HOME", root.c_str(), 1);
    g_Archive.header.gameName = "benchgame";
    ResetShellPaths();
    fileText = MakeFileText();
    std::ofstream(root / "benchgame" / "gamecontrollerdb.txt") << fileText;
    SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER);
  }
  ~SaveArea() { fs::remove_all(root); }
};
SaveArea& Area() {
  static SaveArea area;
  return area;
}

void BM_OurDatabase(benchmark::State& state) {
  Area();
  for (auto _ : state) {
    Gamepad_FillDatabase();
    benchmark::DoNotOptimize(Mapping_DatabaseHead());
  }
  state.counters["mappings"] = Mapping_DatabaseCount();
  // A rate over seconds of mappings / 1000: mappings per millisecond.
  state.counters["mappings_per_ms"] =
      benchmark::Counter(static_cast<double>(Mapping_DatabaseCount()) * state.iterations() / 1000.0,
                         benchmark::Counter::kIsRate);
  Mapping_ClearDatabase();
}
BENCHMARK(BM_OurDatabase)->Unit(benchmark::kMillisecond);

void BM_SdlAddMappingsFromRW(benchmark::State& state) {
  const std::string text = Host_Gamepad_BuiltInMappings() + Area().fileText;
  // The first read adds the file's lines; later ones find each GUID and replace its mapping.
  for (auto _ : state) {
    SDL_RWops* rw = SDL_RWFromConstMem(text.data(), static_cast<int>(text.size()));
    benchmark::DoNotOptimize(SDL_GameControllerAddMappingsFromRW(rw, 1));
  }
  state.counters["mappings"] = SDL_GameControllerNumMappings();
}
BENCHMARK(BM_SdlAddMappingsFromRW)->Unit(benchmark::kMillisecond);
}  // namespace

BENCHMARK_MAIN();
