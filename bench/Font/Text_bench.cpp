// Text through a TrueType face at 16 pixels, side by side with SDL2_ttf: (1) a frame of
// 10,000 cached glyphs (100 lines of 100 characters) into 1280 x 720 on the headless device,
// against SDL2's software renderer copying the same glyphs from one texture per glyph;
// (2) the first rendering of the 95 printable ASCII glyphs into the glyph cache, against
// TTF_RenderGlyph32_Blended of the same glyphs.
#include <SDL.h>
#include <SDL_ttf.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Files/Font/Font_FreeType.h"
#include "Files/Font/Font_Main.h"
#include "Files/Graphics/Graphics_DrawState.h"
#include "Files/Graphics/Graphics_Text.h"
#include "Files/Graphics_API/WinMetro/Graphics_DisplayM.h"
#include "Files/Graphics_API/WinMetro/Graphics_FrameM.h"
#include "Files/Graphics_API/WinMetro/VertexBuilderM.h"
#include "Host/Graphics/Host_GraphicsInternal.h"
#include "Host/Window/Host_Window.h"

namespace {
constexpr int kW = 1280, kH = 720;
constexpr const char* kFace = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// 100 lines of 100 printable characters (no spaces, so every one is a glyph).
std::string Page() {
  std::string s;
  for (int line = 0; line < 100; ++line) {
    for (int i = 0; i < 100; ++i) s += static_cast<char>(33 + (line * 7 + i) % 94);
    if (line < 99) s += '\n';
  }
  return s;
}

void StartDevice() {
  Host_Window_ForceHeadless(true);
  GR_Display().clientWidth = kW;
  GR_Display().clientHeight = kH;
  GR_D3D_Init(nullptr, kW, kH, 0);
  GR_SetTimingMethodSleep(true);
  Font_Init();
}

// Every benchmark here reports the same counters (0 where a measure does not apply): the CSV
// output takes its columns from the first run and stops at a run with other counters.
void Counters(benchmark::State& state, uint64_t batches, uint64_t records, uint64_t kept) {
  state.counters["batches"] = static_cast<double>(batches);
  // Glyph quads drawn as rectangle records, and those of them found among records made before.
  state.counters["records"] = static_cast<double>(records);
  state.counters["kept"] = static_cast<double>(kept);
}

// 12 points at 96 dpi: 16 pixels.
int AddFace() { return Font_AddFromFile("DejaVuSans.ttf", 12, false, false, 32, 127); }

// Times frames that clear the target and draw a text, after one frame that renders every
// glyph once; items are the text's characters. Frees the device and the font afterwards.
template <class Draw>
void TimeTextFrames(benchmark::State& state, int64_t characters, Draw draw) {
  GR_StartFrame();
  draw();
  GR_EndFrame(false);
  uint64_t batches = 0, records = 0, kept = 0;
  for (auto _ : state) {
    const uint64_t before = VertexBuilder_Stats().drawCalls;
    const uint64_t recordsBefore = hostgfx::Raster_RectangleRecords(), keptBefore = hostgfx::Raster_PairMemoHits();
    GR_StartFrame();
    GR_D3D_Clear(0xFF000000u, 1.0f, 7);
    draw();
    VertexBuilder_Flush();
    GR_EndFrame(false);
    batches = VertexBuilder_Stats().drawCalls - before;
    records = hostgfx::Raster_RectangleRecords() - recordsBefore;
    kept = hostgfx::Raster_PairMemoHits() - keptBefore;
  }
  Counters(state, batches, records, kept);
  state.SetItemsProcessed(state.iterations() * characters);
  Text_Shutdown();
  Font_Free();
  GR_Shutdown();
}

void BM_Kv_TextFrame(benchmark::State& state) {
  StartDevice();
  const int font = AddFace();
  Text_SetFont(font);
  GR_Draw_SetColour(0xFFFFFF);
  const std::string text = Page();
  TimeTextFrames(state, 10000, [&] { Text_Draw(0, 0, text.c_str(), 7, -1); });
}
BENCHMARK(BM_Kv_TextFrame)->Unit(benchmark::kMicrosecond);

// The same page in one colour other than white (dark captions and menus): the glyphs' records
// take the tinted rows, which blend in floats.
void BM_Kv_TextFrameTinted(benchmark::State& state) {
  StartDevice();
  const int font = AddFace();
  Text_SetFont(font);
  GR_Draw_SetColour(0x000000);
  const std::string text = Page();
  TimeTextFrames(state, 10000, [&] { Text_Draw(0, 0, text.c_str(), 7, -1); });
}
BENCHMARK(BM_Kv_TextFrameTinted)->Unit(benchmark::kMicrosecond);

// The same frame with a colour per corner, yellow at the top and orange at the bottom, as
// titles are often drawn: each glyph's colour changes down its rows. range(0): 0 the page,
// 1 one line of 25 characters, a title over a scene.
void BM_Kv_TextFrameGradient(benchmark::State& state) {
  StartDevice();
  const int font = AddFace();
  Text_SetFont(font);
  const std::string text = state.range(0) ? "Text from a TrueType font" : Page();
  constexpr int32_t kYellow = 0x00FFFF, kOrange = 0x40A0FF;
  TimeTextFrames(state, static_cast<int64_t>(text.size()), [&] {
    Text_DrawTransformedColour(0, 0, text.c_str(), 7, -1, 1, 1, 0, kYellow, kYellow, kOrange, kOrange, 1);
  });
}
BENCHMARK(BM_Kv_TextFrameGradient)->ArgName("line")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// A title over a scene, as the demo's sign draws it: the gradient line above a line in one
// colour that moves every frame, both in one batch. The batch differs from the last frame's,
// so it is never drawn as a whole from before. `place` gives the second line's x for a frame.
template <class Place>
void TitleFrames(benchmark::State& state, Place place) {
  StartDevice();
  const int font = AddFace();
  Text_SetFont(font);
  const std::string title = "Text from a TrueType font", label = "A line that sways in the wind";
  constexpr int32_t kYellow = 0x00FFFF, kOrange = 0x40A0FF, kAqua = 0xFFFF00;
  int frame = 0;
  TimeTextFrames(state, static_cast<int64_t>(title.size() + label.size()), [&] {
    Text_DrawTransformedColour(16, 36, title.c_str(), 7, -1, 1, 1, 0, kYellow, kYellow, kOrange, kOrange, 1);
    Text_DrawColour(place(frame++), 60, label.c_str(), 7, -1, kAqua, kAqua, kAqua, kAqua, 1);
  });
}

// The line sways by fractions of a pixel.
void BM_Kv_TextFrameTitle(benchmark::State& state) {
  TitleFrames(state, [](int frame) { return 16 + 12.0f * std::sin(static_cast<float>(frame) / 20.0f); });
}
BENCHMARK(BM_Kv_TextFrameTitle)->Unit(benchmark::kMicrosecond);

// The line a pixel further each frame over 48 places: the batch is never one of the last few
// drawn, as in the demo (whose line moves by amounts that do not repeat), so its records are
// made every frame; the gradient line's triangles are unchanged.
void BM_Kv_TextFrameTitleMoving(benchmark::State& state) {
  TitleFrames(state, [](int frame) { return static_cast<float>(16 + frame % 48); });
}
BENCHMARK(BM_Kv_TextFrameTitleMoving)->Unit(benchmark::kMicrosecond);

void BM_SdlTtf_TextFrame(benchmark::State& state) {
  TTF_Init();
  TTF_Font* font = TTF_OpenFont(kFace, 16);
  SDL_Surface* target = SDL_CreateRGBSurfaceWithFormat(0, kW, kH, 32, SDL_PIXELFORMAT_ARGB8888);
  SDL_Renderer* r = SDL_CreateSoftwareRenderer(target);
  SDL_Texture* glyphs[128] = {};
  int advance[128] = {};
  for (int c = 33; c < 127; ++c) {
    SDL_Surface* g = TTF_RenderGlyph32_Blended(font, static_cast<Uint32>(c), SDL_Color{255, 255, 255, 255});
    glyphs[c] = SDL_CreateTextureFromSurface(r, g);
    SDL_SetTextureBlendMode(glyphs[c], SDL_BLENDMODE_BLEND);
    SDL_FreeSurface(g);
    TTF_GlyphMetrics32(font, static_cast<Uint32>(c), nullptr, nullptr, nullptr, nullptr, &advance[c]);
  }
  const std::string text = Page();
  for (auto _ : state) {
    SDL_SetRenderDrawColor(r, 0, 0, 0, 255);
    SDL_RenderClear(r);
    int x = 0, y = 0;
    for (char ch : text) {
      if (ch == '\n') {
        x = 0;
        y += 7;
        continue;
      }
      int w, h;
      SDL_QueryTexture(glyphs[static_cast<int>(ch)], nullptr, nullptr, &w, &h);
      SDL_Rect dst{x, y, w, h};
      SDL_RenderCopy(r, glyphs[static_cast<int>(ch)], nullptr, &dst);
      x += advance[static_cast<int>(ch)];
    }
    SDL_RenderFlush(r);
    benchmark::DoNotOptimize(target->pixels);
  }
  Counters(state, 0, 0, 0);
  state.SetItemsProcessed(state.iterations() * 10000);
  for (SDL_Texture* t : glyphs)
    if (t) SDL_DestroyTexture(t);
  SDL_DestroyRenderer(r);
  SDL_FreeSurface(target);
  TTF_CloseFont(font);
  TTF_Quit();
}
BENCHMARK(BM_SdlTtf_TextFrame)->Unit(benchmark::kMicrosecond);

void BM_Kv_FirstRender95(benchmark::State& state) {
  StartDevice();
  CFontQd* f = Font_Get(AddFace());
  for (auto _ : state) {
    state.PauseTiming();
    f->cache.Rebuild();   // every glyph leaves the cache
    state.ResumeTiming();
    for (uint32_t c = 32; c < 127; ++c) benchmark::DoNotOptimize(f->FindGlyph(c));
  }
  Counters(state, 0, 0, 0);
  state.SetItemsProcessed(state.iterations() * 95);
  Font_Free();
  GR_Shutdown();
}
BENCHMARK(BM_Kv_FirstRender95)->Unit(benchmark::kMicrosecond);

void BM_SdlTtf_RenderGlyph95(benchmark::State& state) {
  TTF_Init();
  TTF_Font* font = TTF_OpenFont(kFace, 16);
  for (auto _ : state) {
    for (Uint32 c = 32; c < 127; ++c) {
      SDL_Surface* g = TTF_RenderGlyph32_Blended(font, c, SDL_Color{255, 255, 255, 255});
      benchmark::DoNotOptimize(g);
      SDL_FreeSurface(g);
    }
  }
  Counters(state, 0, 0, 0);
  state.SetItemsProcessed(state.iterations() * 95);
  TTF_CloseFont(font);
  TTF_Quit();
}
BENCHMARK(BM_SdlTtf_RenderGlyph95)->Unit(benchmark::kMicrosecond);

// The same with SDL2_ttf's own glyph cache emptied before each pass (setting the hinting
// flushes it): without that, every pass after the first only copies bitmaps rendered earlier.
// The face is read from memory, as ours is, so no pass waits on file reads.
void BM_SdlTtf_RenderGlyph95Uncached(benchmark::State& state) {
  TTF_Init();
  std::ifstream in(kFace, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  TTF_Font* font = TTF_OpenFontRW(SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size())), 1, 16);
  for (auto _ : state) {
    state.PauseTiming();
    TTF_SetFontHinting(font, TTF_HINTING_NORMAL);
    state.ResumeTiming();
    for (Uint32 c = 32; c < 127; ++c) {
      SDL_Surface* g = TTF_RenderGlyph32_Blended(font, c, SDL_Color{255, 255, 255, 255});
      benchmark::DoNotOptimize(g);
      SDL_FreeSurface(g);
    }
  }
  Counters(state, 0, 0, 0);
  state.SetItemsProcessed(state.iterations() * 95);
  TTF_CloseFont(font);
  TTF_Quit();
}
BENCHMARK(BM_SdlTtf_RenderGlyph95Uncached)->Unit(benchmark::kMicrosecond);
}  // namespace

BENCHMARK_MAIN();
