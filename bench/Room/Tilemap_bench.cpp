// Tilemap drawing through a 1280 x 720 view into a surface on the headless device: a
// 1,000 x 1,000 map of 16 x 16 tiles beside a 100 x 100 one (the cost should follow the view,
// not the map), the same with the device's tile grid off (tiles paired as other sprites), the
// cell walk alone (every cell empty), and SDL2's software renderer copying the same visible
// tiles from one tileset texture (SDL_RenderCopy).
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "Files/Archive/Archive_ChunkLoader.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics_API/WinMetro/Graphics_DisplayM.h"
#include "Files/Graphics_API/WinMetro/Graphics_FrameM.h"
#include "Files/Graphics_API/WinMetro/VertexBuilderM.h"
#include "Files/Object/Instance.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_Tileset.h"
#include "Files/Run/Run_Chunks.h"
#include "Files/Run/Run_Load.h"
#include "Host/Graphics/Host_GraphicsInternal.h"
#include "Host/Window/Host_Window.h"
#include "tools/archive/ArchiveWriter.h"

namespace {
// The tileset is square: 256 tiles in 16 columns make 16 rows, so the image is 256 x 256 pixels.
constexpr int kW = 1280, kH = 720, kTile = 16, kColumns = 16, kTiles = 256;
// The view's top-left corner in the map (pixels): inside both maps.
constexpr float kViewX = 200, kViewY = 120;

// 16 x 16 tiles of 16 px, each its own colour with a darker frame.
kvarchive::FrameImage TilesetImage() {
  kvarchive::FrameImage im;
  im.width = im.height = kColumns * kTile;
  for (int y = 0; y < im.height; ++y)
    for (int x = 0; x < im.width; ++x) {
      // The tile that holds this pixel, counted row by row: pixel (20, 35) lies in column 1 of row
      // 2, which is tile 33.
      const uint32_t n = static_cast<uint32_t>((y / kTile) * kColumns + x / kTile);
      // Only the top row and the left column of each tile are darkened; the neighbouring tiles'
      // edges close the frame.
      const bool edge = x % kTile == 0 || y % kTile == 0;
      // The product wraps in 32 bits and its low 24 bits become the colour. As the multiplier is
      // odd, no two of the 256 tiles get the same one.
      const uint32_t c = (n * 2654435761u) & 0xFFFFFFu;
      // The shift halves the three channels at once, and the mask clears the bit each one receives
      // from its neighbour: 0xFF8040 becomes 0x7F4020. The top byte keeps each pixel opaque.
      im.pixels.push_back(0xFF000000u | (edge ? (c >> 1) & 0x7F7F7Fu : c));
    }
  return im;
}

// Gives 1 to 255 and never 0, which stands for an empty cell. Cell (12, 7) gives 84 + 91 = 175, so
// tile 176. The SDL benchmark calls it too, so both draw the same picture.
uint32_t TileAt(int cx, int cy) { return 1 + static_cast<uint32_t>((cx * 7 + cy * 13) % (kTiles - 1)); }

void Quiet(ArchiveConsole, const char*) {}

// Everything one run needs: the device, a small archive built in memory with one tileset, the
// filled map and the target surface. The constructor sets up global state that the destructor
// takes down again, so one Scene should exist at a time.
struct Scene {
  int surface = -1;
  CLayerTilemapElement map;
  Scene(int cells, bool empty) {
    // Chosen before GR_D3D_Init, which is given a null window.
    Host_Window_ForceHeadless(true);
    GR_Display().clientWidth = kW;
    GR_Display().clientHeight = kH;
    GR_D3D_Init(nullptr, kW, kH, 0);
    ArchiveLinkServices s;
    s.log = Quiet;
    // The log service and the chunk loaders have to be in place before the chunks are processed
    // below.
    Archive_SetLinkServices(s);
    Run_RegisterChunkLoaders();
    g_ArchiveMajorVersion = 2;
    kvarchive::ArchiveWriter w;
    kvarchive::Gen8Desc g;
    g.major = 2;
    w.AddGen8(g);
    kvarchive::TexturePacker packer;
    kvarchive::BgndDesc d;
    d.name = "tiles";
    d.image = TilesetImage();
    d.tileWidth = d.tileHeight = kTile;
    d.columns = kColumns;
    d.tileCount = kTiles;
    d.framesPerTile = 1;
    // One frame per tile, and tile t shows frame t, so no tile is animated.
    for (uint32_t t = 0; t < kTiles; ++t) d.frames.push_back(t);
    kvarchive::AddBgnd(w, packer, {d});
    // Written after AddBgnd, which hands the tileset's image to the packer.
    packer.WriteTxtr(w);
    w.AddStringsChunk();
    Archive_SetImage(w.Finish(), "bench.win");
    PreScanChunks(g_Archive.image.data(), static_cast<uint32_t>(g_Archive.image.size()));
    ProcessChunks(g_Archive.image.data(), static_cast<uint32_t>(g_Archive.image.size()));
    g_LayerTileMask = 0x7FFFFFFF;
    // The archive's only tileset, so index 0.
    map.tileset = 0;
    map.Resize(cells, cells);
    for (int cy = 0; cy < cells; ++cy)
      for (int cx = 0; cx < cells; ++cx)
        map.tiles[static_cast<size_t>(cy) * cells + cx] = empty ? 0 : TileAt(cx, cy);
    surface = GR_Surface_Create(kW, kH, -1, 6);
  }
  // The surface goes first, while the device still exists; the device is shut down last.
  ~Scene() {
    GR_Surface_Free(surface, true);
    UnloadGameData();
    GR_Shutdown();
  }
  // One whole frame. The target is set before the clear, viewport and view, so that these apply to
  // the surface and not to the back buffer.
  void DrawFrame() {
    GR_StartFrame();
    GR_Surface_SetTarget(0, surface);
    GR_D3D_Clear(0xFF000000u, 1.0f, 7);
    GR_SetViewport(0, 0, kW, kH);
    GR_SetView2D(kViewX, kViewY, kW, kH, 0);
    // The visible rectangle in map pixels, 200 to 1480 across and 120 to 840 down: the same area
    // the view shows.
    Tilemap_Draw(TileRect{kViewX, kViewY, kViewX + kW, kViewY + kH}, nullptr, &map, 0, 0, 0);
    // Quads still waiting in the vertex builder must be drawn before the target is reset, or they
    // would miss the surface.
    VertexBuilder_Flush();
    GR_Surface_ResetTarget();
    GR_EndFrame(false);
  }
};

// The scene is built before the loop, so set-up is not timed. The counters describe the last frame
// drawn, and as view and map stay the same, they hold for the others too.
void RunMap(benchmark::State& state, int cells, bool empty) {
  Scene scene(cells, empty);
  for (auto _ : state) scene.DrawFrame();
  const TilemapDrawStats& s = Tilemap_LastDrawStats();
  state.counters["cells_visited"] = static_cast<double>(s.visited);
  state.counters["quads"] = static_cast<double>(s.drawn);
  state.SetItemsProcessed(state.iterations() * s.visited);
}

void BM_DrawTilemap_1000x1000(benchmark::State& state) { RunMap(state, 1000, false); }
void BM_DrawTilemap_100x100(benchmark::State& state) { RunMap(state, 100, false); }
void BM_DrawTilemap_1000x1000_NoTileGrid(benchmark::State& state) {
  hostgfx::Raster_SetTileGrid(false);
  RunMap(state, 1000, false);
  // The switch is global to the device code, so it is turned back on for the benchmarks that run
  // later in this process.
  hostgfx::Raster_SetTileGrid(true);
}
// Every cell empty: the culled cell walk without quads or raster work.
void BM_TilemapCellWalk_1000x1000(benchmark::State& state) { RunMap(state, 1000, true); }
BENCHMARK(BM_DrawTilemap_1000x1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DrawTilemap_100x100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DrawTilemap_1000x1000_NoTileGrid)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TilemapCellWalk_1000x1000)->Unit(benchmark::kMillisecond);

// The same visible tiles copied by SDL2's software renderer from one tileset texture.
void BM_SDL_RenderCopyTiles(benchmark::State& state) {
  SDL_Surface* target = SDL_CreateRGBSurfaceWithFormat(0, kW, kH, 32, SDL_PIXELFORMAT_ARGB8888);
  SDL_Renderer* r = SDL_CreateSoftwareRenderer(target);
  const kvarchive::FrameImage image = TilesetImage();
  SDL_Texture* t = SDL_CreateTexture(r, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_STATIC, image.width, image.height);
  // The pitch is in bytes: 256 pixels of 4 bytes.
  SDL_UpdateTexture(t, nullptr, image.pixels.data(), image.width * 4);
  SDL_SetTextureBlendMode(t, SDL_BLENDMODE_BLEND);
  const int c0 = static_cast<int>(kViewX) / kTile, r0 = static_cast<int>(kViewY) / kTile;
  // The end cells are exclusive and rounded up to take in partly visible tiles. Columns run from
  // 12 to 92 and rows from 7 to 52, so 81 x 46 = 3,726 tiles a frame.
  const int c1 = (static_cast<int>(kViewX) + kW + kTile - 1) / kTile, r1 = (static_cast<int>(kViewY) + kH + kTile - 1) / kTile;
  int64_t tiles = 0;
  for (auto _ : state) {
    SDL_SetRenderDrawColor(r, 0, 0, 0, 255);
    SDL_RenderClear(r);
    // Started again each frame, so the counter reports one frame and not the sum of all.
    tiles = 0;
    for (int cy = r0; cy < r1; ++cy)
      for (int cx = c0; cx < c1; ++cx) {
        const int n = static_cast<int>(TileAt(cx, cy));
        const SDL_Rect src{(n % kColumns) * kTile, (n / kColumns) * kTile, kTile, kTile};
        // The first tile lands at (12 * 16 - 200, 7 * 16 - 120) = (-8, -8); SDL clips the part
        // outside the target.
        const SDL_Rect dst{cx * kTile - static_cast<int>(kViewX), cy * kTile - static_cast<int>(kViewY), kTile, kTile};
        SDL_RenderCopy(r, t, &src, &dst);
        ++tiles;
      }
    // SDL may queue the copies, so the flush makes the drawing happen inside the timed iteration.
    SDL_RenderFlush(r);
    benchmark::DoNotOptimize(target->pixels);
  }
  state.counters["quads"] = static_cast<double>(tiles);
  state.SetItemsProcessed(state.iterations() * tiles);
  // The texture belongs to the renderer, and the renderer draws into the surface, so they are
  // released in that order.
  SDL_DestroyTexture(t);
  SDL_DestroyRenderer(r);
  SDL_FreeSurface(target);
}
BENCHMARK(BM_SDL_RenderCopyTiles)->Unit(benchmark::kMillisecond);
}  // namespace

BENCHMARK_MAIN();
