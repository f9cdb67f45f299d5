// Tilesets from writer-made BGND chunks and tilemaps drawn on the headless device, read back:
// mirrored, flipped and turned tiles, animation frames and empty frame entries, masks, the
// culled cell range, tile words the table does not cover, and the device's tile grid against
// the ways it draws other sprites.
#include <gtest/gtest.h>

#include "Files/Graphics/Graphics_DrawState.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_Tileset.h"
#include "Files/Run/Run_Chunks.h"
#include "Files/Run/Run_Load.h"
#include "Host/Graphics/Host_GraphicsInternal.h"
#include "tests/Files/Graphics/GraphicsFixture.h"
#include "tools/archive/ArchiveWriter.h"

using namespace kvarchive;

namespace {

constexpr uint32_t kBlack = 0xFF000000u;
constexpr uint32_t kA = 0xFF0000FFu, kB = 0xFF00FF00u, kC = 0xFFFF0000u, kD = 0xFF00FFFFu;

void Quiet(ArchiveConsole, const char*) {}

// Tile n of a 4-column 16-px tileset: tile 5 has four quadrants (A top-left, C top-right,
// B bottom-left, D bottom-right); tile 7 is a colour whose alpha grows across and down it;
// tile n otherwise is one grey level.
FrameImage TilesetImage() {
  FrameImage im;
  im.width = 64;
  im.height = 32;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 64; ++x) {
      const int n = (y / 16) * 4 + x / 16, tx = x % 16, ty = y % 16;
      uint32_t c = 0xFF000000u | (0x10101u * static_cast<uint32_t>(n * 30));
      if (n == 5) c = tx < 8 ? (ty < 8 ? kA : kB) : (ty < 8 ? kC : kD);
      if (n == 7) c = static_cast<uint32_t>(tx * 16 + ty) << 24 | 0x3080E0u;
      im.pixels.push_back(c);
    }
  return im;
}

class Tilemaps : public gfxtest::GraphicsTest {
 protected:
  void SetUp() override {
    StartDevice(160, 120);
    ArchiveLinkServices s;
    s.log = Quiet;
    Archive_SetLinkServices(s);
    Run_RegisterChunkLoaders();
    g_LayerTileMask = 0x7FFFFFFF;
  }
  void TearDown() override {
    GR_EndFrame(false);
    UnloadGameData();
    Archive_SetLinkServices(ArchiveLinkServices{});
    g_LayerTileMask = 0x7FFFFFFF;
    GraphicsTest::TearDown();
  }
  ArchiveStatus Load(const std::vector<BgndDesc>& backgrounds) {
    ArchiveWriter w;
    Gen8Desc g;
    w.AddGen8(g);
    TexturePacker packer;
    AddBgnd(w, packer, backgrounds);
    packer.WriteTxtr(w);
    w.AddStringsChunk();
    Archive_SetImage(w.Finish(), "t.win");
    uint8_t* p = g_Archive.image.data();
    const uint32_t n = static_cast<uint32_t>(g_Archive.image.size());
    ArchiveStatus st = PreScanChunks(p, n);
    return st.ok ? ProcessChunks(p, n) : st;
  }
  static BgndDesc Tileset() {
    BgndDesc d;
    d.name = "ts";
    d.image = TilesetImage();
    d.tileWidth = d.tileHeight = 16;
    d.columns = 4;
    d.tileCount = 8;
    d.framesPerTile = 2;
    for (uint32_t t = 0; t < 8; ++t) {
      d.frames.push_back(t == 6 ? 0 : t);       // tile 6 shows nothing in frame 0
      d.frames.push_back(t == 1 ? 2 : t);       // tile 1 shows image 2 in frame 1
    }
    return d;
  }
  void Begin() {
    ASSERT_TRUE(GR_StartFrame());
    GR_D3D_Clear(kBlack, 1.0f, 7);
  }
  uint32_t Pixel(int x, int y) { return PixelAt(GR_D3D_GetBackBufferTexture(), x, y); }
  static CLayerTilemapElement Map(int w, int h, std::vector<uint32_t> words) {
    CLayerTilemapElement m;
    m.tileset = 0;
    m.width = w;
    m.height = h;
    m.tiles = std::move(words);
    return m;
  }
  const TileRect kAll{0, 0, 160, 120};
};

TEST_F(Tilemaps, TilesetRecordsLoadWithTheirTables) {
  BgndDesc empty;
  empty.absent = true;
  BgndDesc old = Tileset();
  old.name = "old";
  old.tilesetVersion = 1;
  ASSERT_TRUE(Load({Tileset(), empty, old}).ok);
  EXPECT_EQ(Background_Count(), 3);
  EXPECT_EQ(Background_Find("ts"), 0);
  EXPECT_EQ(Background_Find("TS"), -1);
  EXPECT_STREQ(Background_GetName(1), "<undefined>");
  const CBackground* b = Background_Get(0);
  EXPECT_EQ(b->width, 64);
  EXPECT_EQ(b->height, 32);
  EXPECT_EQ(b->tileCount, 8);
  EXPECT_EQ(b->FrameImage(1, 1), 2u);
  EXPECT_EQ(b->FrameImage(1, 3), 2u);     // the frame wraps
  EXPECT_EQ(b->FrameImage(8, 0), 0u);     // past the tile count
  EXPECT_EQ(Background_Get(2)->tileCount, 0);   // version 1: no tile fields
  EXPECT_EQ(Background_Get(2)->FrameImage(1, 0), 0u);
}

TEST_F(Tilemaps, BrokenTablesAreRefusedNamingTheChunk) {
  BgndDesc big = Tileset();
  big.forceTileCount = 100000;
  ArchiveStatus st = Load({big});
  EXPECT_FALSE(st.ok);
  EXPECT_NE(st.message.find("BGND: tile frame table of background 0"), std::string::npos) << st.message;
}

TEST_F(Tilemaps, MirroredFlippedAndTurnedTilesSwapTheirTexels) {
  ASSERT_TRUE(Load({Tileset()}).ok);
  CLayerTilemapElement m = Map(4, 1, {5, 5 | kTileMirror, 5 | kTileFlip, 5 | kTileRotate});
  Begin();
  Tilemap_Draw(kAll, nullptr, &m, 0, 0, 0);
  VertexBuilder_Flush();
  // Corners of each 16-px cell: top-left, top-right, bottom-left, bottom-right.
  auto corners = [&](int cell) {
    const int x = cell * 16;
    return std::vector<uint32_t>{Pixel(x + 2, 2), Pixel(x + 13, 2), Pixel(x + 2, 13), Pixel(x + 13, 13)};
  };
  EXPECT_EQ(corners(0), (std::vector<uint32_t>{kA, kC, kB, kD}));
  EXPECT_EQ(corners(1), (std::vector<uint32_t>{kC, kA, kD, kB}));
  EXPECT_EQ(corners(2), (std::vector<uint32_t>{kB, kD, kA, kC}));
  EXPECT_EQ(corners(3), (std::vector<uint32_t>{kB, kA, kD, kC}));   // a quarter turn clockwise
}

TEST_F(Tilemaps, FramesMasksAndUncoveredWordsDecideWhatIsDrawn) {
  ASSERT_TRUE(Load({Tileset()}).ok);
  // Tile 6 shows nothing in frame 0; index 9 lies past the table; bit 19 alone is empty.
  CLayerTilemapElement m = Map(4, 1, {1, 6, 9, 0x80000});
  Begin();
  Tilemap_Draw(kAll, nullptr, &m, 0, 0, 0);
  VertexBuilder_Flush();
  EXPECT_EQ(Pixel(4, 4), 0xFF1E1E1Eu);
  EXPECT_EQ(Pixel(20, 4), kBlack);
  EXPECT_EQ(Pixel(36, 4), kBlack);
  EXPECT_EQ(Pixel(52, 4), kBlack);
  EXPECT_EQ(Tilemap_LastDrawStats().drawn, 1);
  // Frame 1: tile 1 shows image 2, tile 6 its own.
  m.frame = 1;
  Tilemap_Draw(kAll, nullptr, &m, 0, 0, 0);
  VertexBuilder_Flush();
  EXPECT_EQ(Pixel(4, 4), 0xFF3C3C3Cu);
  EXPECT_EQ(Pixel(20, 4), 0xFFB4B4B4u);
  // An element mask without the transform bits draws the plain tile.
  CLayerTilemapElement turned = Map(1, 1, {5 | kTileMirror | kTileRotate});
  turned.mask = 0x7FFFF;
  Tilemap_Draw(kAll, nullptr, &turned, 0, 32, 0);
  VertexBuilder_Flush();
  EXPECT_EQ(Pixel(2, 34), kA);
  // The global mask hides every tilemap; a single tile still draws.
  g_LayerTileMask = 0;
  CLayerTilemapElement hidden = Map(1, 1, {5});
  Tilemap_Draw(kAll, nullptr, &hidden, 64, 64, 0);
  GR_Draw_SetColour(0xFFFFFF);
  Tileset_DrawTile(&kAll, 0, 5, 0, 96, 64, 0);
  VertexBuilder_Flush();
  EXPECT_EQ(Pixel(66, 66), kBlack);
  EXPECT_EQ(Pixel(98, 66), kA);
}

TEST_F(Tilemaps, OnlyTheCellsInsideTheVisibleRectangleAreVisited) {
  ASSERT_TRUE(Load({Tileset()}).ok);
  CLayerTilemapElement m = Map(32, 32, std::vector<uint32_t>(32 * 32, 3));
  Begin();
  Tilemap_Draw(TileRect{100, 40, 260, 200}, nullptr, &m, 0, 0, 0);
  VertexBuilder_Flush();
  const TilemapDrawStats& s = Tilemap_LastDrawStats();
  EXPECT_EQ(s.firstColumn, 6);
  EXPECT_EQ(s.endColumn, 17);
  EXPECT_EQ(s.firstRow, 2);
  EXPECT_EQ(s.endRow, 13);
  EXPECT_EQ(s.visited, 11 * 11);
  EXPECT_EQ(s.drawn, 11 * 11);
  EXPECT_EQ(Pixel(95, 50), kBlack);          // column 5: not drawn
  EXPECT_EQ(Pixel(97, 50), 0xFF5A5A5Au);     // column 6
  // A layer moves the map by its offset.
  CLayer layer;
  layer.x = 8;
  Tilemap_Draw(TileRect{0, 0, 160, 120}, &layer, &m, 0, 0, 0);
  EXPECT_EQ(Tilemap_LastDrawStats().firstColumn, 0);
  EXPECT_EQ(Tilemap_LastDrawStats().endColumn, 10);   // (160 - 8 + 16) / 16
}

// The device's tile grid makes a tilemap's records from each tile's corners instead of pairing
// its triangles. Every case is drawn triangle by triangle (records off), with tiles paired as
// other sprites, and with the grid (on this thread, and split over the workers), twice each
// (the second draw finds the records kept from the first): the bytes are the same every way.
TEST_F(Tilemaps, TheTileGridGivesTheBytesOfPairedAndOfSingleTriangles) {
  ASSERT_TRUE(Load({Tileset()}).ok);
  // Every transform of the quadrant tile, grey tiles, the translucent one and empty cells.
  const uint32_t kinds[] = {5, 5 | kTileMirror, 5 | kTileFlip, 5 | kTileRotate, 5 | kTileMirror | kTileFlip | kTileRotate,
                            1, 7, 0, 3, 7 | kTileMirror | kTileFlip, 2, 5 | kTileMirror | kTileRotate};
  std::vector<uint32_t> words;
  for (int i = 0; i < 12 * 9; ++i) words.push_back(kinds[(i * 5 + i / 12) % 12]);
  const CLayerTilemapElement m = Map(12, 9, words);
  struct Case {
    const char* name;
    float x, y, depth;   // the map's place
    TileRect view;       // the room area the 160 x 120 port shows
    float angle;
    int blend;           // 0 off, 1 source over, 2 added
    int alphaRef;        // alpha test above this; -1: off
    int cull;            // RS_CullMode
    bool grid;           // whether the grid takes tiles
  };
  const Case cases[] = {
      {"whole pixels", 0, 0, 0, {0, 0, 160, 120}, 0, 1, -1, 0, true},
      {"sub-pixel place, edge tiles cut", -7.37f, 5.61f, 0, {0, 0, 160, 120}, 0, 1, -1, 0, true},
      {"magnified view", 3.5f, -2.25f, 0, {10.3f, 7.9f, 110.3f, 87.9f}, 0, 1, -1, 0, true},
      {"shrunk view", 0.25f, 0, 0, {-30, -10, 250, 170}, 0, 1, -1, 0, true},
      {"turned view", 0, 0, 0, {0, 0, 160, 120}, 30, 1, -1, 0, false},
      {"no blending, a depth", 1.5f, 0.5f, 0.5f, {0, 0, 160, 120}, 0, 0, -1, 0, true},
      {"added", -3.1f, 2.2f, 0, {0, 0, 160, 120}, 0, 2, -1, 0, false},
      {"alpha test", 0.5f, 0.5f, 0, {0, 0, 160, 120}, 0, 1, 100, 0, true},
      {"front faces culled", 0, 0, 0, {0, 0, 160, 120}, 0, 1, -1, 1, true},
      {"back faces culled", 0.7f, 0, 0, {0, 0, 160, 120}, 0, 1, -1, 2, true},
  };
  struct Mode {
    bool grid, rectangles, split;
  };
  // Triangle by triangle first: the bytes every other way must give.
  const Mode modes[] = {{false, false, false}, {false, true, false}, {true, true, false}, {true, true, true}};
  const int32_t savedBlend = RenderStateManager::GetRenderState(RS_BlendEnable);
  const int32_t savedSrc = RenderStateManager::GetRenderState(RS_SrcBlend), savedDst = RenderStateManager::GetRenderState(RS_DestBlend);
  for (const Case& c : cases) {
    std::vector<uint8_t> first;
    for (const Mode& mode : modes) {
      hostgfx::Raster_SetTileGrid(mode.grid);
      hostgfx::Raster_SetRectangles(mode.rectangles);
      hostgfx::TilePool::SetSplitAlways(mode.split);
      const uint64_t before = hostgfx::Raster_TileGridTiles();
      Begin();
      RenderStateManager::SetRenderState(RS_BlendEnable, c.blend ? 1 : 0);
      RenderStateManager::SetRenderState(RS_SrcBlend, 5);                     // source alpha
      RenderStateManager::SetRenderState(RS_DestBlend, c.blend == 2 ? 2 : 6);   // one, or one minus source alpha
      RenderStateManager::SetRenderState(RS_AlphaTestEnable, c.alphaRef >= 0 ? 1 : 0);
      RenderStateManager::SetRenderState(RS_AlphaRef, std::max(c.alphaRef, 0));
      RenderStateManager::SetRenderState(RS_CullMode, c.cull);
      GR_SetViewport(0, 0, 160, 120);
      GR_SetView2D(c.view.left, c.view.top, c.view.right - c.view.left, c.view.bottom - c.view.top, c.angle);
      for (int draw = 0; draw < 2; ++draw) {
        GR_D3D_Clear(kBlack, 1.0f, 7);
        Tilemap_Draw(c.view, nullptr, &m, c.x, c.y, c.depth);
        // A tinted single tile joins the tilemap's batch.
        GR_Draw_SetColour(0x80C0FF);
        Tileset_DrawTile(&c.view, 0, 5 | kTileMirror, 0, 20.5f, 30.25f, c.depth);
        GR_Draw_SetColour(0xFFFFFF);
        VertexBuilder_Flush();
        const std::vector<uint8_t> bytes = ReadAll(GR_D3D_GetBackBufferTexture());
        if (first.empty()) {
          first = bytes;
          int lit = 0;   // pixels not black: tiles face the front, so culling front faces leaves none
          for (size_t i = 0; i < bytes.size(); i += 4) lit += (bytes[i] | bytes[i + 1] | bytes[i + 2]) != 0;
          if (c.cull == 1) {
            EXPECT_EQ(lit, 0) << c.name;
          } else {
            EXPECT_GT(lit, 160 * 120 / 2) << c.name;
          }
        } else {
          EXPECT_TRUE(bytes == first) << c.name << ": grid " << mode.grid << ", rectangles " << mode.rectangles
                                      << ", split " << mode.split << ", draw " << draw;
        }
      }
      GR_EndFrame(false);
      // Every tile of both draws, the single tile with them.
      const uint64_t taken = hostgfx::Raster_TileGridTiles() - before;
      if (mode.grid && c.grid) {
        EXPECT_EQ(taken, 2u * static_cast<uint64_t>(Tilemap_LastDrawStats().drawn + 1)) << c.name;
      } else {
        EXPECT_EQ(taken, 0u) << c.name << ": grid " << mode.grid;
      }
    }
  }
  hostgfx::Raster_SetTileGrid(true);
  hostgfx::Raster_SetRectangles(true);
  hostgfx::TilePool::SetSplitAlways(false);
  RenderStateManager::SetRenderState(RS_BlendEnable, savedBlend);
  RenderStateManager::SetRenderState(RS_SrcBlend, savedSrc);
  RenderStateManager::SetRenderState(RS_DestBlend, savedDst);
  RenderStateManager::SetRenderState(RS_AlphaTestEnable, 0);
  RenderStateManager::SetRenderState(RS_CullMode, 0);
}

}  // namespace
