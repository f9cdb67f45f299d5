// The whole draw pass of a room of 10,000 instances with 32 x 32 blended sprites into
// 1280 x 720 on the headless device, beside the same quads as page-entry draws (the device's
// share) and beside SDL2's software renderer blitting the same quads (SDL_RenderCopy).
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "Files/Archive/Archive_ChunkLoader.h"
#include "Files/Draw/Draw_Frame.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_TexturePages.h"
#include "Files/Graphics_API/WinMetro/Graphics_DisplayM.h"
#include "Files/Graphics_API/WinMetro/Graphics_FrameM.h"
#include "Files/Graphics_API/WinMetro/VertexBuilderM.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object_Class.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_Chunks.h"
#include "Files/Run/Run_FrameDriver.h"
#include "Files/Run/Run_Load.h"
#include "Files/Run/Run_Main.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Host/Window/Host_Window.h"
#include "tools/archive/ArchiveWriter.h"

namespace {
constexpr int kW = 1280, kH = 720, kInstances = 10000;

// A 32 x 32 disc, half transparent at its rim (blending on every pixel).
kvarchive::FrameImage Ball() {
  kvarchive::FrameImage im;
  im.width = im.height = 32;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      const float dx = x - 15.5f, dy = y - 15.5f, d = dx * dx + dy * dy;
      im.pixels.push_back(d < 144 ? 0xFF3080E0u : d < 256 ? 0x803080E0u : 0u);
    }
  return im;
}

// Positions of the quads, the same for both sides.
std::vector<std::pair<int, int>> Positions() {
  std::vector<std::pair<int, int>> p;
  uint32_t s = 12345;
  for (int i = 0; i < kInstances; ++i) {
    s = s * 1103515245u + 12345u;
    const int x = static_cast<int>((s >> 8) % (kW - 32));
    s = s * 1103515245u + 12345u;
    p.push_back({x, static_cast<int>((s >> 8) % (kH - 32))});
  }
  return p;
}

void Quiet(ArchiveConsole, const char*) {}

// Device, the sprite from an archive, and a room of kInstances instances started.
struct Scene {
  FrameDriver driver;
  Scene() {
    Host_Window_ForceHeadless(true);
    GR_Display().clientWidth = kW;
    GR_Display().clientHeight = kH;
    GR_D3D_Init(nullptr, kW, kH, 0);
    ArchiveLinkServices s;
    s.log = Quiet;
    Archive_SetLinkServices(s);
    Run_RegisterChunkLoaders();
    kvarchive::ArchiveWriter w;
    w.AddGen8({});
    kvarchive::TexturePacker packer;
    kvarchive::SprtDesc d;
    d.name = "ball";
    d.width = d.height = 32;
    d.frames = {Ball()};
    kvarchive::AddSprt(w, packer, {d});
    packer.WriteTxtr(w);
    w.AddStringsChunk();
    Archive_SetImage(w.Finish(), "bench.win");
    PreScanChunks(g_Archive.image.data(), static_cast<uint32_t>(g_Archive.image.size()));
    ProcessChunks(g_Archive.image.data(), static_cast<uint32_t>(g_Archive.image.size()));
    Run_FreeGame();
    g_ArchiveMajorVersion = 2;
    Sprite_InstallInstanceSeams();
    auto* o = new CObject();
    o->index = 0;
    o->name = "obj_ball";
    o->sprite = 0;
    Object_Add(o);
    auto* r = new CRoom();
    r->index = 0;
    r->name = "rm_bench";
    r->width = kW;
    r->height = kH;
    for (auto [x, y] : Positions()) r->AddInstanceDefinition(static_cast<float>(x), static_cast<float>(y), 0);
    Room_Add(r);
    Object_InheritEvents();
    Room_SetOrder({0});
    driver.Start();
  }
  ~Scene() {
    Run_EndGame();
    Run_FreeGame();
    if (g_ApplicationSurface >= 0) GR_Surface_Free(g_ApplicationSurface, true);
    g_ApplicationSurface = kNoApplicationSurface;
    UnloadGameData();
    GR_Shutdown();
  }
};

void BM_DrawFrame_10000Sprites(benchmark::State& state) {
  Scene scene;
  for (auto _ : state) {
    GR_StartFrame();
    Draw_Frame();
    VertexBuilder_Flush();
    GR_EndFrame(false);
  }
  state.SetItemsProcessed(state.iterations() * kInstances);
}
BENCHMARK(BM_DrawFrame_10000Sprites)->Unit(benchmark::kMillisecond);

// The same quads straight into the batch: what the device itself costs.
void BM_PageEntryQuads_10000(benchmark::State& state) {
  Scene scene;
  const CSprite* s = Sprite_Get(0);
  const auto pos = Positions();
  for (auto _ : state) {
    GR_StartFrame();
    GR_D3D_Clear(0xFF000000u, 1.0f, 7);
    for (auto [x, y] : pos) GR_Texture_DrawPageEntrySimple(s->Frame(0), static_cast<float>(x), static_cast<float>(y));
    VertexBuilder_Flush();
    GR_EndFrame(false);
  }
  state.SetItemsProcessed(state.iterations() * kInstances);
}
BENCHMARK(BM_PageEntryQuads_10000)->Unit(benchmark::kMillisecond);

// Building the batch alone: rotated, scaled page-entry quads written into the vertex batch,
// in runs that fit one batch; each run's vertices are handed back unsubmitted, so no device
// work is timed. Reports nanoseconds per quad.
void BM_PageEntryBatchOnly_Rotated(benchmark::State& state) {
  Scene scene;
  TexturePageEntry* e = Sprite_Get(0)->Frame(0);
  const auto pos = Positions();
  constexpr size_t kRun = 2000;   // 12,000 vertices: inside one batch (at most 16,384)
  uint32_t angle = 0;
  GR_StartFrame();
  // Runs submitted first grow the batch until a whole run fits in it.
  for (int grow = 0; grow < 20; ++grow) {
    const uint64_t before = VertexBuilder_Stats().drawCalls;
    for (size_t i = 0; i < kRun; ++i) GR_Texture_DrawPageEntry(e, 16, 16, 100, 100, 1, 1, 0.5f, 0xFFFFFF, 1.0f);
    VertexBuilder_Flush();
    if (VertexBuilder_Stats().drawCalls == before + 1) break;
  }
  const uint64_t draws = VertexBuilder_Stats().drawCalls;
  for (auto _ : state) {
    for (size_t first = 0; first < pos.size(); first += kRun) {
      const size_t end = std::min(pos.size(), first + kRun);
      for (size_t i = first; i < end; ++i) {
        angle = angle * 1664525u + 1013904223u;
        const float a = static_cast<float>(angle >> 22) * (6.2831853f / 1024.0f);   // radians, a full turn
        const float sc = 0.5f + static_cast<float>((angle >> 8) & 1023) / 1024.0f;
        GR_Texture_DrawPageEntry(e, 16, 16, static_cast<float>(pos[i].first), static_cast<float>(pos[i].second), sc, sc,
                                 a, 0xFFFFFF, 1.0f);
      }
      if (VertexBuilder_Stats().drawCalls != draws) {
        state.SkipWithError("a run did not fit in one batch");
        break;
      }
      VertexBuilder_ReturnVerts(static_cast<int>(6 * (end - first)));
    }
  }
  VertexBuilder_Flush();
  GR_EndFrame(false);
  state.SetItemsProcessed(state.iterations() * kInstances);
  state.counters["ns_per_quad"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kInstances), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PageEntryBatchOnly_Rotated)->Unit(benchmark::kMicrosecond);

void BM_SDL_RenderCopy_10000(benchmark::State& state) {
  SDL_Surface* target = SDL_CreateRGBSurfaceWithFormat(0, kW, kH, 32, SDL_PIXELFORMAT_ARGB8888);
  SDL_Renderer* r = SDL_CreateSoftwareRenderer(target);
  SDL_Texture* t = SDL_CreateTexture(r, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_STATIC, 32, 32);
  const kvarchive::FrameImage ball = Ball();
  SDL_UpdateTexture(t, nullptr, ball.pixels.data(), 32 * 4);
  SDL_SetTextureBlendMode(t, SDL_BLENDMODE_BLEND);
  const auto pos = Positions();
  for (auto _ : state) {
    SDL_SetRenderDrawColor(r, 0, 0, 0, 255);
    SDL_RenderClear(r);
    for (auto [x, y] : pos) {
      const SDL_Rect dst{x, y, 32, 32};
      SDL_RenderCopy(r, t, nullptr, &dst);
    }
    SDL_RenderFlush(r);
    benchmark::DoNotOptimize(target->pixels);
  }
  state.SetItemsProcessed(state.iterations() * kInstances);
  SDL_DestroyTexture(t);
  SDL_DestroyRenderer(r);
  SDL_FreeSurface(target);
}
BENCHMARK(BM_SDL_RenderCopy_10000)->Unit(benchmark::kMillisecond);
}  // namespace

BENCHMARK_MAIN();
