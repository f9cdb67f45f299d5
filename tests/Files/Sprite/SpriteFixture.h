// Shared set-up of the sprite tests: a headless device, the runner's chunk loaders, archives
// built in memory with sprites packed by the writer, and frame images made from colours.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "Files/Archive/Archive_ChunkLoader.h"
#include "Files/Run/Run_Chunks.h"
#include "Files/Run/Run_Load.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "tests/Files/Graphics/GraphicsFixture.h"
#include "tools/archive/ArchiveWriter.h"

namespace spritetest {

inline void Quiet(ArchiveConsole, const char*) {}

// An image whose pixel (x, y) is f(x, y) (0xAABBGGRR).
inline kvarchive::FrameImage Image(int w, int h, const std::function<uint32_t(int, int)>& f) {
  kvarchive::FrameImage im;
  im.width = w;
  im.height = h;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) im.pixels.push_back(f(x, y));
  return im;
}
inline kvarchive::FrameImage Solid(int w, int h, uint32_t c) {
  return Image(w, h, [c](int, int) { return c; });
}

inline kvarchive::SprtDesc SpriteOf(const std::string& name, std::vector<kvarchive::FrameImage> frames, int ox = 0,
                                    int oy = 0) {
  kvarchive::SprtDesc d;
  d.name = name;
  d.width = frames.empty() ? 1 : frames[0].width;
  d.height = frames.empty() ? 1 : frames[0].height;
  d.originX = ox;
  d.originY = oy;
  d.frames = std::move(frames);
  return d;
}

class SpriteTest : public gfxtest::GraphicsTest {
 protected:
  void SetUp() override { Start(160, 120); }
  void Start(int w, int h) {
    StartDevice(w, h);
    ArchiveLinkServices s;
    s.log = Quiet;
    Archive_SetLinkServices(s);
    Run_RegisterChunkLoaders();
  }
  void TearDown() override {
    UnloadGameData();
    Archive_SetLinkServices(ArchiveLinkServices{});
    GraphicsTest::TearDown();
  }
  // Builds and loads an archive with these sprites (major version 2 unless told); more adds
  // further chunks (objects, rooms).
  // packed adds chunks whose images share the sprites' pages (before TXTR).
  ArchiveStatus LoadSprites(const std::vector<kvarchive::SprtDesc>& sprites, uint32_t major = 2,
                            const std::function<void(kvarchive::ArchiveWriter&)>& more = nullptr,
                            const std::function<void(kvarchive::ArchiveWriter&, kvarchive::TexturePacker&)>& packed =
                                nullptr) {
    kvarchive::ArchiveWriter w;
    kvarchive::Gen8Desc g;
    g.major = major;
    w.AddGen8(g);
    kvarchive::TexturePacker packer;
    kvarchive::AddSprt(w, packer, sprites, major >= 2);
    if (packed) packed(w, packer);
    packer.WriteTxtr(w);
    if (more) more(w);
    w.AddStringsChunk();
    Archive_SetImage(w.Finish(), "t.win");
    uint8_t* p = g_Archive.image.data();
    const uint32_t n = static_cast<uint32_t>(g_Archive.image.size());
    ArchiveStatus st = PreScanChunks(p, n);
    return st.ok ? ProcessChunks(p, n) : st;
  }
  uint32_t Pixel(int x, int y) { return PixelAt(GR_D3D_GetBackBufferTexture(), x, y); }
};

}  // namespace spritetest
