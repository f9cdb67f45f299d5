// Tilesets from writer-made BGND chunks and tilemaps drawn on the headless device, read back:
// mirrored, flipped and turned tiles, animation frames and empty frame entries, masks, the
// culled cell range, and tile words the table does not cover.
#include <gtest/gtest.h>

#include "Files/Graphics/Graphics_DrawState.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_Tileset.h"
#include "Files/Run/Run_Chunks.h"
#include "Files/Run/Run_Load.h"
#include "tests/Files/Graphics/GraphicsFixture.h"
#include "tools/archive/ArchiveWriter.h"

using namespace kvarchive;

namespace {

constexpr uint32_t kBlack = 0xFF000000u;
constexpr uint32_t kA = 0xFF0000FFu, kB = 0xFF00FF00u, kC = 0xFFFF0000u, kD = 0xFF00FFFFu;

void Quiet(ArchiveConsole, const char*) {}

// Tile n of a 4-column 16-px tileset: tile 5 has four quadrants (A top-left, C top-right,
// B bottom-left, D bottom-right); tile n otherwise is one grey level.
FrameImage TilesetImage() {
  FrameImage im;
  im.width = 64;
  im.height = 32;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 64; ++x) {
      const int n = (y / 16) * 4 + x / 16, tx = x % 16, ty = y % 16;
      uint32_t c = 0xFF000000u | (0x10101u * static_cast<uint32_t>(n * 30));
      if (n == 5) c = tx < 8 ? (ty < 8 ? kA : kB) : (ty < 8 ? kC : kD);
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

}  // namespace
