// A frame's fixed cost in the graphics layer at 1280 x 720 headless (start, clear, end with
// the present quad and the swap chain's present), side by side with SDL2's software renderer
// uploading and copying a frame of the same size (SDL_UpdateTexture + SDL_RenderCopy).
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <vector>

#include "Files/Graphics_API/WinMetro/Graphics_DisplayM.h"
#include "Files/Graphics_API/WinMetro/Graphics_FrameM.h"
#include "Files/Graphics_API/WinMetro/VertexBuilderM.h"
#include "Host/Graphics/Host_GraphicsInternal.h"
#include "Host/Window/Host_Window.h"

namespace {
constexpr int kW = 1280, kH = 720;

// Argument 0: the present quad through the span loop instead of row copies (the earlier way).
void BM_GR_FrameFixedCost(benchmark::State& state) {
  hostgfx::Raster_SetRowCopies(state.range(0) != 0);
  Host_Window_ForceHeadless(true);
  GR_Display().clientWidth = kW;
  GR_Display().clientHeight = kH;
  GR_D3D_SetWindowlessSwapChain(true);  // a window's swap chain: the present quad is timed too
  GR_D3D_Init(nullptr, kW, kH, 0);
  GR_SetTimingMethodSleep(true);   // pacing belongs to the frame loop; only the work is timed
  for (auto _ : state) {
    GR_StartFrame();
    GR_D3D_Clear(0xFF4C3319u, 1.0f, 7);
    GR_EndFrame(true);
  }
  state.SetItemsProcessed(state.iterations());
  GR_Shutdown();
  hostgfx::Raster_SetRowCopies(true);
}
BENCHMARK(BM_GR_FrameFixedCost)->ArgName("rowCopies")->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

void BM_SDL_UpdateTextureRenderCopy(benchmark::State& state) {
  SDL_Surface* target = SDL_CreateRGBSurfaceWithFormat(0, kW, kH, 32, SDL_PIXELFORMAT_ARGB8888);
  SDL_Renderer* r = SDL_CreateSoftwareRenderer(target);
  SDL_Texture* t = SDL_CreateTexture(r, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, kW, kH);
  SDL_SetTextureBlendMode(t, SDL_BLENDMODE_NONE);
  std::vector<uint32_t> frame(static_cast<size_t>(kW) * kH, 0xFF19334Cu);
  for (auto _ : state) {
    SDL_UpdateTexture(t, nullptr, frame.data(), kW * 4);
    SDL_RenderCopy(r, t, nullptr, nullptr);
    SDL_RenderFlush(r);
    benchmark::DoNotOptimize(target->pixels);
  }
  state.SetItemsProcessed(state.iterations());
  SDL_DestroyTexture(t);
  SDL_DestroyRenderer(r);
  SDL_FreeSurface(target);
}
BENCHMARK(BM_SDL_UpdateTextureRenderCopy)->Unit(benchmark::kMicrosecond);
}  // namespace

BENCHMARK_MAIN();
