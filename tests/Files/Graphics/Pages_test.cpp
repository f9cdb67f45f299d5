// Texture pages from an archive built by the writer (TXTR/TPAG through the runner's chunk
// registration), page-entry drawing read back pixel by pixel, and the PNG and QOI decoders.
#include <gtest/gtest.h>
#include <bzlib.h>
#include <gif_lib.h>
#include <cstdio>
#include <jpeglib.h>
#include <png.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "Files/Graphics/Graphics_TexturePages.h"
#include "Files/Graphics_API/Image/Image_Decode.h"
#include "Files/Graphics_API/Image/Image_WritePNG.h"
#include "Files/Support/Support_Paths.h"
#include "Files/Run/Run_Chunks.h"
#include "Files/Run/Run_Load.h"
#include "tests/Files/Graphics/GraphicsFixture.h"
#include "tests/Files/Graphics/TestImages.h"
#include "tests/Files/Graphics/TestPng.h"
#include "tools/archive/ArchiveWriter.h"

using namespace gfxtest;
using namespace kvarchive;
using gfxtest::EncodePng;

namespace {

// An RGBA page whose texel (x, y) is (16x, 16y, 200, 255): every texel tells where it came from.
uint32_t Texel(int x, int y) { return 0xFF000000u | (200u << 16) | ((16u * y) << 8) | (16u * x); }
// Channels are written from the low byte up, so texel (3, 2) is stored as 48, 32, 200, 255. Keep
// both sides at 16 or less: 16 * 16 is 256, which would spill into the next channel and make
// texels ambiguous.
std::vector<uint8_t> CoordinatePng(int w, int h) {
  std::vector<uint8_t> px;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 4; ++c) px.push_back(static_cast<uint8_t>(Texel(x, y) >> (8 * c)));
  return EncodePng(w, h, PNG_COLOR_TYPE_RGBA, 8, px);
}

// Discards the link messages so that they do not fill the test output.
void Quiet(ArchiveConsole, const char*) {}

// Runs archives built in memory through the runner's own chunk loaders. A test fills an
// ArchiveWriter, Load links it and processes its chunks, and the pages and entries are then looked
// up through the graphics functions or drawn and compared in the back buffer.
class GraphicsPages : public GraphicsTest {
 protected:
  void SetUp() override {
    StartDevice(160, 120);
    ArchiveLinkServices s;
    s.log = Quiet;
    Archive_SetLinkServices(s);
    Run_RegisterChunkLoaders();
  }
  // The game data goes first, while the device from SetUp is still there, and the link services
  // return to their defaults so that later tests do not inherit the silent log.
  void TearDown() override {
    UnloadGameData();
    Archive_SetLinkServices(ArchiveLinkServices{});
    GraphicsTest::TearDown();
  }
  // One entry on a 16 x 16 coordinate page: source (1, 1, 10, 12), target (2, 3, 10, 12).
  TexturePageEntry* LoadTrimmedEntry() {
    // The entries are written before the pages they refer to, so an entry's page number can be
    // turned into a page id only when the TXTR chunk is reached.
    ArchiveWriter w;
    w.AddGen8({});
    w.AddStringsChunk();   // an odd-sized chunk before the entries: they must not rely on alignment
    TxtrDesc page;
    page.image = CoordinatePng(16, 16);
    // After the two rectangles come the full image size, 16 x 16, and the TXTR index, 0. The image
    // is larger than the target, which leaves a trimmed border of 2 on the left and 3 at the top.
    AddTpag(w, {TpagDesc{1, 1, 10, 12, 2, 3, 10, 12, 16, 16, 0}});
    AddTxtr(w, {page});
    // Callers must check for null, which stands for an archive that did not load.
    if (!Load(w).ok) return nullptr;
    return GR_TexturePageEntry_Get(0);
  }
  // Pixels of the back buffer in [x0, x1) x [y0, y1) that differ from want(x, y).
  template <class Want>
  static int Mismatches(int x0, int y0, int x1, int y1, Want want) {
    // Every wrong pixel is counted, but the increment inside the condition limits the printed
    // failures to the first three, so a shifted image does not flood the log.
    D3DTexture* back = GR_D3D_GetBackBufferTexture();
    int wrong = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x)
        if (PixelAt(back, x, y) != want(x, y) && ++wrong < 4)
          ADD_FAILURE() << "(" << x << ", " << y << ") " << std::hex << PixelAt(back, x, y) << " not " << want(x, y);
    return wrong;
  }
  ArchiveStatus Load(ArchiveWriter& w) {
    // The chunks are parsed in the global image, not in the writer's buffer, so the pointer is
    // taken after the image has been set.
    Archive_SetImage(w.Finish(), "t.win");
    uint8_t* p = g_Archive.image.data();
    const uint32_t n = static_cast<uint32_t>(g_Archive.image.size());
    ArchiveStatus s = PreScanChunks(p, n);
    // Processing is skipped when the first scan refuses the archive, and the caller then receives
    // the reason given by that scan.
    return s.ok ? ProcessChunks(p, n) : s;
  }
};

TEST_F(GraphicsPages, AnEntryDrawsExactlyItsTargetRectangleWithItsTexelsUnderBothFilters) {
  TexturePageEntry* e = LoadTrimmedEntry();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->page, GR_Texture_TxtrPage(0));
  // At scale 1 on whole pixels both filters must give the same exact texels. A half-pixel offset
  // would go unnoticed with some point sampling but would blend neighbours under the linear
  // filter.
  for (bool linear : {false, true}) {
    SCOPED_TRACE(linear ? "linear" : "point");
    ASSERT_TRUE(GR_StartFrame());
    GR_D3D_Clear(0xFF000000u, 1.0f, 7);
    GR_SetTextureInterpolation(linear);
    // The origin (5, 5) is placed at (100, 100), so the image starts at (95, 95) and the target,
    // offset by (2, 3), at (97, 98). With a size of 10 x 12 it ends at (106, 109), which are the
    // bounds tested below.
    ASSERT_TRUE(GR_Texture_DrawPageEntry(e, 5, 5, 100, 100, 1, 1, 0, -1, 1.0f));
    VertexBuilder_Flush();
    // The window reaches four pixels beyond the target on each side, so a rectangle that is one
    // pixel too large shows up as well as a wrong texel.
    EXPECT_EQ(Mismatches(93, 94, 111, 114, [](int x, int y) {
                const bool inside = x >= 97 && x <= 106 && y >= 98 && y <= 109;
                return inside ? Texel(1 + x - 97, 1 + y - 98) : 0xFF000000u;
              }), 0);
    GR_EndFrame(false);
  }
  // The filter is a global setting, so it is put back for the tests that follow.
  GR_SetTextureInterpolation(false);
}

TEST_F(GraphicsPages, APartStartingInTheTrimStartsAtTheImageEdgeAndOneWhollyInItDrawsNothing) {
  TexturePageEntry* e = LoadTrimmedEntry();
  ASSERT_NE(e, nullptr);
  // At scale 1 the part starts at (20 + 2, 20 + 3) = (22, 23), and 6 - 2 = 4 by 6 - 3 = 3 texels
  // remain, so it ends at (26, 26). At scale 2 the trim and the remainder double: it starts at
  // (24, 26) and ends at (32, 32). A 2 x 3 part stops where the target begins, so its expected
  // rectangle is empty.
  struct Case { const char* name; float w, h, scale; int x0, y0, x1, y1; };
  // Part (0, 0, w, h) at (20, 20): the trim is 2 across and 3 down, moved by times the scale.
  const Case cases[] = {{"scale 1", 6, 6, 1, 22, 23, 26, 26},
                        {"scale 2", 6, 6, 2, 24, 26, 32, 32},
                        {"wholly in the trim", 2, 3, 1, 0, 0, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(GR_StartFrame());
    GR_D3D_Clear(0xFF000000u, 1.0f, 7);
    // The call returns true even for the part that lies wholly in the trim: having nothing to draw
    // is not a failure.
    EXPECT_TRUE(GR_Texture_DrawPageEntryPart(e, 0, 0, c.w, c.h, 20, 20, c.scale, c.scale, 0, -1, 1.0f));
    VertexBuilder_Flush();
    const int k = static_cast<int>(c.scale);
    EXPECT_EQ(Mismatches(16, 16, 40, 40, [&](int x, int y) {
                const bool inside = x >= c.x0 && x < c.x1 && y >= c.y0 && y < c.y1;
                // Dividing by the scale maps each k x k block of pixels back to one texel. At
                // scale 2, x = 24 and x = 25 both give source column 1.
                return inside ? Texel(1 + (x - c.x0) / k, 1 + (y - c.y0) / k) : 0xFF000000u;
              }), 0);
    GR_EndFrame(false);
  }
}

TEST_F(GraphicsPages, EntryPagesArePatchedAndAStrayPageNumberIsReportedAndKept) {
  ArchiveWriter w;
  w.AddGen8({});
  TxtrDesc a, external;
  a.image = CoordinatePng(4, 4);
  // No image is given, just a size and a group number, which makes this an external page.
  external.width = 100;
  external.height = 50;
  external.groupNumber = 3;
  // A run-time page made before the archive: page ids differ from TXTR indices.
  SolidPage(2, 2, 0xFFFFFFFFu);
  // Two TXTR entries exist, so index 1 is the last valid one, 2 is one past the end and -1 is
  // below the range.
  AddTpag(w, {TpagDesc{0, 0, 4, 4, 0, 0, 4, 4, 4, 4, 1}, TpagDesc{0, 0, 4, 4, 0, 0, 4, 4, 4, 4, 2},
              TpagDesc{0, 0, 4, 4, 0, 0, 4, 4, 4, 4, -1}});
  AddTxtr(w, {a, external});
  ASSERT_TRUE(Load(w).ok) << Archive_TakeRefusal();
  EXPECT_EQ(GR_TexturePageEntry_Get(0)->page, GR_Texture_TxtrPage(1));
  // The run-time page took id 0 and moved the archive's pages up, so an entry left with its raw
  // TXTR index would draw the wrong page.
  EXPECT_NE(GR_Texture_TxtrPage(1), 1);
  // A number that matches no TXTR entry is reported and stays as it was, so it must not be taken
  // for a page id.
  EXPECT_EQ(GR_TexturePageEntry_Get(1)->page, 2);  // = the TXTR count
  EXPECT_EQ(GR_TexturePageEntry_Get(2)->page, -1);
  size_t reports = 0;
  for (size_t at = 0; (at = console.text.find("what!!!!\n", at)) != std::string::npos; ++at) ++reports;
  EXPECT_EQ(reports, 2u);
  // The external page has the entry's size and no record until its file is read.
  TexturePage* p = GR_Texture_GetLoadedPage(GR_Texture_TxtrPage(1));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->texture, nullptr);
  EXPECT_EQ(p->imageWidth, 100);
  EXPECT_EQ(p->imageHeight, 50);
  // The reciprocal comes from the declared size, 1 / 100, so texture coordinates can be worked out
  // before the image is read.
  EXPECT_FLOAT_EQ(p->rcpWidth, 0.01f);
  EXPECT_EQ(p->groupNumber, 3);
  EXPECT_TRUE(GR_TexturePageEntry_IsLive(GR_TexturePageEntry_Get(0)));
  int stray = 0;
  // The question may be asked of any address, so a pointer to something that is not an entry has
  // to give false.
  EXPECT_FALSE(GR_TexturePageEntry_IsLive(&stray));
  // Unloading the archive frees its pages and forgets its entries; the run-time page stays.
  TexturePageEntry* gone = GR_TexturePageEntry_Get(0);
  // The id is saved first, because the TXTR table it comes from belongs to the archive that is
  // about to be unloaded.
  const int txtrPage = GR_Texture_TxtrPage(0);
  UnloadGameData();
  // The old pointer is used here as an address to look up; its fields must not be read after the
  // unload.
  EXPECT_FALSE(GR_TexturePageEntry_IsLive(gone));
  EXPECT_EQ(GR_Texture_GetLoadedPage(txtrPage), nullptr);
  // Id 0 is the run-time page made before the load, and unloading must not take it along with the
  // archive's pages.
  EXPECT_NE(GR_Texture_GetLoadedPage(0), nullptr);
}

TEST_F(GraphicsPages, RecordsOrDataOutsideTheArchiveRefuseTheChunk) {
  // Each case damages one thing. The first points the single TPAG entry far outside the archive
  // and leaves the image size correct, since its delta is 0. The second keeps the entries valid
  // and claims 1 MiB more image data than there is.
  struct Case { const char* name; bool badTpag; uint32_t dataSizeDelta; const char* reason; };
  const Case cases[] = {{"entry offset past the end", true, 0, "TPAG entry 0"},
                        {"image data past the end", false, 1u << 20, "TXTR entry 0: the image data"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ArchiveWriter w;
    w.AddGen8({});
    TxtrDesc page;
    page.image = CoordinatePng(4, 4);
    if (c.badTpag) w.AddRawChunk("TPAG", {1, 0, 0, 0, 0xF0, 0xFF, 0xFF, 0x7F});
    else AddTpag(w, {TpagDesc{}});
    int txtr = AddTxtr(w, {page});
    // The data size word of entry 0 sits 8 bytes into the entry, after the slot list.
    w.Body(txtr).PatchU32(8 + 8, static_cast<uint32_t>(page.image.size()) + c.dataSizeDelta);
    ArchiveStatus s = Load(w);
    EXPECT_FALSE(s.ok);
    // The message must name the chunk and the entry, so that a refusal for some other reason does
    // not pass the test.
    EXPECT_NE(s.message.find(c.reason), std::string::npos) << s.message;
    // Clears whatever the refused load had already set up before the next archive is tried.
    UnloadGameData();
  }
}

TEST_F(GraphicsPages, AnAlphaMapBecomesWhitePixelsCarryingItsAlpha) {
  const uint8_t map[6] = {0, 64, 128, 255, 1, 2};
  const int page = GR_Texture_CreateFromAlphaMap(3, 2, map);
  ASSERT_GE(page, 0);
  D3DTexture* t = GR_Texture_GetD3DTexture(page);
  ASSERT_NE(t, nullptr);
  // The map is read row by row: i = 3 is pixel (0, 1) with alpha 255, and i = 1 is pixel (1, 0),
  // expected as 0x40FFFFFF.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(PixelAt(t, i % 3, i / 3), 0xFFFFFFu | (uint32_t{map[i]} << 24)) << i;
  // A zero side or a missing map gives -1 rather than a page, so callers can test for a negative
  // id.
  EXPECT_EQ(GR_Texture_CreateFromAlphaMap(0, 2, map), -1);
  EXPECT_EQ(GR_Texture_CreateFromAlphaMap(2, 2, nullptr), -1);
}

// ---- decoders ---------------------------------------------------------------------------

std::vector<uint8_t> Qoi(int w, int h, std::vector<uint8_t> ops, const char* magic = "fioq") {
  // The header is 12 bytes: the magic, width and height as 16-bit values with the low byte first,
  // and four bytes left at zero. A wrapped image uses the byte at offset 8 for its packed size.
  std::vector<uint8_t> d(magic, magic + 4);
  for (int v : {w & 255, w >> 8, h & 255, h >> 8, 0, 0, 0, 0}) d.push_back(static_cast<uint8_t>(v));
  d.insert(d.end(), ops.begin(), ops.end());
  return d;
}
// Puts red in the lowest byte and alpha in the highest, the same order as Texel and PixelAt use,
// so expected values read as 0xAABBGGRR.
uint32_t Px(const uint8_t* p, int i) {
  return p[i * 4] | (p[i * 4 + 1] << 8) | (p[i * 4 + 2] << 16) | (static_cast<uint32_t>(p[i * 4 + 3]) << 24);
}

TEST(ImageQoi, OpsDecodeAsTheFormatSays) {
  // Decoding starts from the pixel (0, 0, 0, 255). 0x81 carries two bits each for red, green and
  // blue, here 0, 0 and 1, so blue becomes 1. That pixel is stored in slot 62, since 1 xor 255 is
  // 254 and its low six bits are 62. In 0xA0 the red field is 2, which means -2, so red wraps to
  // 0xFE.
  struct Case { const char* name; int w; std::vector<uint8_t> ops; int at; uint32_t want; };
  // 0x5F has 31 in its low five bits and stands for 32 pixels; the longer run starts at 33, where
  // the short one ends. The low four bits of a COLOR op flag R, G, B, A from the top, so 0xFA
  // takes R = 10 and B = 20. DIFF24 has five bits per channel, here 1, 1, 2 and 31, and 31 means
  // -1, so alpha becomes 0xFE.
  const Case cases[] = {
      {"DIFF8 0x81 then INDEX 62 recalls it", 2, {0x81, 62}, 1, 0xFF010000u},
      {"DIFF8 field 2 subtracts 2 from red only", 1, {0xA0}, 0, 0xFF0000FEu},
      {"INDEX before any DIFF reads zero", 1, {0x05}, 0, 0x00000000u},
      {"RUN8 0x5F writes 32 pixels", 33, {0x81, 0x5F}, 32, 0xFF010000u},
      {"RUN16 0x60 0x00 writes 33 pixels", 34, {0xFA, 10, 20, 0x60, 0x00}, 33, 0xFF14000Au},
      {"COLOR sets the flagged channels", 1, {0xF9, 7, 9}, 0, 0x09000007u},
      {"DIFF24 adds to all four", 1, {0xE0, 0x80 | (1 << 2), (2 << 5) | 31}, 0, 0xFE020101u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> d = Qoi(c.w, 1, c.ops);
    int w = 0, h = 0;
    uint8_t* px = ReadQOI(d.data(), static_cast<uint32_t>(d.size()), &w, &h);
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(w, c.w);
    // The run cases look at the last pixel of the row, so a run that is one pixel short fails the
    // decode or the comparison.
    EXPECT_EQ(Px(px, c.at), c.want);
    // The caller owns the decoded pixels and returns them to MemoryManager, not to free or delete.
    MemoryManager::Free(px);
  }
}

TEST(ImageQoi, ShortOrWrongDataFailsWithoutReadingPastIt) {
  // In the first case one pixel and a run of two cover 3 of the 16 pixels. The decoder must notice
  // that the ops have ended, not return a partly filled image.
  struct Case { const char* name; std::vector<uint8_t> data; };
  const Case cases[] = {
      {"ops end before the last pixel", Qoi(4, 4, {0x81, 0x41})},
      {"a two-byte op cut after its first byte", Qoi(2, 1, {0x81, 0x60})},
      {"a COLOR op missing its channels", Qoi(1, 1, {0xFF, 1})},
      {"zero width", Qoi(0, 4, {0x5F})},
      {"another magic", Qoi(1, 1, {0x5F}, "qoif")},
      {"shorter than the header", std::vector<uint8_t>{'f', 'i', 'o', 'q', 1, 0}},
      {"a wrapper whose bzip2 data is garbage", Qoi(1, 1, {1, 2, 3, 4, 5, 6, 7, 8}, "2zoq")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The starting value is one no decoder would produce, so the check afterwards shows that a
    // failed read leaves the width as it was.
    int w = -7, h = -7;
    // A heap copy of exactly the data lets ASan see any read past it.
    std::vector<uint8_t> exact(c.data);
    EXPECT_EQ(ReadQOI(exact.data(), static_cast<uint32_t>(exact.size()), &w, &h), nullptr);
    EXPECT_EQ(w, -7);
  }
}

TEST(ImageQoi, AWrappedImageDecodesToItsInnerImageAndAWrappedWrapperIsRefused) {
  // The inner data is a complete image of its own, header included. Using the wrapper's magic for
  // it makes a wrapper inside a wrapper, which is refused, so unpacking goes one level deep.
  for (bool nested : {false, true}) {
    SCOPED_TRACE(nested ? "nested" : "plain inner");
    std::vector<uint8_t> inner = Qoi(3, 2, {0x81, 0x5F}, nested ? "2zoq" : "fioq");
    // bzip2 asks for room for the input plus one percent and 600 bytes, as very small input grows
    // when packed. Twice the size plus 600 covers that.
    std::vector<char> packed(inner.size() * 2 + 600);
    unsigned int n = static_cast<unsigned int>(packed.size());
    ASSERT_EQ(BZ2_bzBuffToBuffCompress(packed.data(), &n, reinterpret_cast<char*>(inner.data()),
                                       static_cast<unsigned int>(inner.size()), 9, 0, 0), BZ_OK);
    std::vector<uint8_t> d = Qoi(3, 2, {}, "2zoq");
    // The size stored is that of the unpacked inner image: 12 header bytes and 2 op bytes make 14,
    // which fits in this one byte.
    d[8] = static_cast<uint8_t>(inner.size());
    // The compressor has set n to the length it really wrote, so the unused end of the buffer
    // stays out of the file.
    d.insert(d.end(), packed.begin(), packed.begin() + n);
    int w = 0, h = 0;
    uint8_t* px = ReadQOI(d.data(), static_cast<uint32_t>(d.size()), &w, &h);
    if (nested) {
      EXPECT_EQ(px, nullptr);
      continue;
    }
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(w * 10 + h, 32);
    // The first op gives one pixel and the run asks for 32, while the image has five left. The run
    // must stop at the end of the image, and pixel 5 is the last one.
    EXPECT_EQ(Px(px, 5), 0xFF010000u);
    MemoryManager::Free(px);
  }
}

// Gives the decoder tests a small device, which the test for oversized pages needs to make
// textures. The texture scale is global, so TearDown puts it back to 1 even if a test stops early.
class ImagePng : public GraphicsTest {
 protected:
  void SetUp() override { StartDevice(16, 16); }
  void TearDown() override {
    Image_SetGlobalTextureScale(1);
    GraphicsTest::TearDown();
  }
};

TEST_F(ImagePng, KindsDepthsAndTheGlobalScaleDecodeToRgba) {
  // A scale of 4 asks for two halvings: 300 x 200 goes through 150 x 100 to 75 x 50. With 3 x 300
  // the first halving gives 1 x 150, and the width is then too small for a second. With allow set
  // to false the scale is ignored.
  struct Case { const char* name; int w, h, type, depth, scale; bool allow; int wantW, wantH; uint32_t first; };
  const Case cases[] = {
      {"grey becomes R = G = B, A 255", 2, 2, PNG_COLOR_TYPE_GRAY, 8, 1, true, 2, 2, 0xFF808080u},
      {"16-bit RGB keeps the high bytes", 2, 2, PNG_COLOR_TYPE_RGB, 16, 1, true, 2, 2, 0xFF808080u},
      {"grey-alpha keeps alpha", 2, 2, PNG_COLOR_TYPE_GRAY_ALPHA, 8, 1, true, 2, 2, 0x80808080u},
      {"300 x 200 at scale 4", 300, 200, PNG_COLOR_TYPE_RGBA, 8, 4, true, 75, 50, 0x80808080u},
      {"3 x 300 at scale 4 stops below width 2", 3, 300, PNG_COLOR_TYPE_RGBA, 8, 4, true, 1, 150, 0x80808080u},
      {"scale 4 without downscaling", 8, 8, PNG_COLOR_TYPE_RGBA, 8, 4, false, 8, 8, 0x80808080u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int channels = c.type == PNG_COLOR_TYPE_GRAY ? 1 : c.type == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                         : c.type == PNG_COLOR_TYPE_RGB ? 3 : 4;
    // Every sample byte is 0x80, so the first pixel shows how the channels were filled in: alpha
    // is 255 where the file has none and 0x80 where it has one. A 16-bit RGB pixel takes 3 * 2 = 6
    // bytes.
    std::vector<uint8_t> px(static_cast<size_t>(c.w) * c.h * channels * (c.depth / 8), 0x80);
    std::vector<uint8_t> png = EncodePng(c.w, c.h, c.type, c.depth, px);
    Image_SetGlobalTextureScale(c.scale);
    int w = 0, h = 0;
    uint8_t* out = ReadPNG_Decode(png.data(), static_cast<uint32_t>(png.size()), &w, &h, c.allow);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(w, c.wantW);
    EXPECT_EQ(h, c.wantH);
    EXPECT_EQ(Px(out, 0), c.first);
    MemoryManager::Free(out);
  }
}

TEST_F(ImagePng, HalvingTakesTheMeanOfEachTwoByTwoBlock) {
  // 4 x 2: blocks (0, 10, 20, 30) and (1, 2, 3, 5) per channel.
  std::vector<uint8_t> px(4 * 2 * 4);
  // Listed row by row, so the first block is made of entries 0, 1, 4 and 5, which add up to 60 and
  // give 15.
  const uint8_t values[8] = {0, 10, 1, 2, 20, 30, 3, 5};
  for (int i = 0; i < 8; ++i) std::memset(&px[i * 4], values[i], 4);
  int w = 4, h = 2;
  // The halving works in place and updates both sides. The result is packed to the new width of 2,
  // so the second pixel is found at byte 4.
  Image_HalveRGBA(px.data(), &w, &h);
  EXPECT_EQ(w * 10 + h, 21);
  EXPECT_EQ(px[0], 15);
  EXPECT_EQ(px[4], 2);  // 11 / 4 truncated
}

TEST_F(ImagePng, DamagedDataFailsCleanlyWithTheReadersMessages) {
  std::vector<uint8_t> good = CoordinatePng(8, 8);
  struct Case { const char* name; std::vector<uint8_t> data; const char* message; };
  // The last case expects two messages in a row: the signature check reports first and the general
  // error follows.
  const Case cases[] = {
      {"cut in the middle", std::vector<uint8_t>(good.begin(), good.begin() + good.size() / 2),
       "ReadPNG :: a PNG error occured\n"},
      {"only the signature", std::vector<uint8_t>(good.begin(), good.begin() + 8), "ReadPNG :: a PNG error occured\n"},
      {"not a PNG", std::vector<uint8_t>(16, 'x'), "Not a PNG\nReadPNG :: a PNG error occured\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    console.text.clear();
    int w = 0, h = 0;
    EXPECT_EQ(ReadPNG_Decode(c.data.data(), static_cast<uint32_t>(c.data.size()), &w, &h, false), nullptr);
    // A failed PNG decode sets both sides to -1, unlike ReadQOI, which leaves them alone.
    EXPECT_EQ(w, -1);
    EXPECT_EQ(h, -1);
    EXPECT_NE(console.text.find(c.message), std::string::npos) << console.text;
  }
}

TEST_F(ImagePng, APageWiderThanTheLargestTextureShowsTheSizeMessageAndGetsNoTexture) {
  // One pixel over the limit and exactly at it, so a comparison that is off by one fails one of
  // the two passes. A height of 1 keeps the image down to about 64 KiB.
  for (int width : {16385, 16384}) {
    SCOPED_TRACE(width);
    console.text.clear();
    std::vector<uint8_t> png = EncodePng(width, 1, PNG_COLOR_TYPE_RGBA, 8, std::vector<uint8_t>(width * 4, 0x40));
    const int page = GR_Texture_CreateFromImage(png.data(), static_cast<uint32_t>(png.size()));
    D3DTexture* t = GR_Texture_GetD3DTexture(page);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->width, width);
    // The size is checked here and not when the page is created, so an oversized image still has a
    // page and a texture record with its true width, but no device objects.
    GR_D3D_EnsureTexture(t, false, 0);
    const bool refused = console.text.find("bigger than the maximum allowable dimension (16384)") != std::string::npos;
    EXPECT_EQ(refused, width > 16384);
    EXPECT_EQ(t->objects == nullptr, width > 16384);
    GR_Texture_Free(page);
  }
}

// Sends the game's save folder to a temporary directory with a random name, so that runs do not
// meet each other's files.
class PngWriting : public ImagePng {
 protected:
  void SetUp() override {
    ImagePng::SetUp();
    dir_ = std::filesystem::temp_directory_path() / ("kv_png_" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(dir_);
    // The environment variable and the game name have to be set before ResetShellPaths, so that
    // the paths worked out afterwards use them.
    setenv("XDG_DATA_HOME", dir_.c_str(), 1);
    g_Archive.header.gameName = "pnggame";
    ResetShellPaths();
  }
  void TearDown() override {
    ResetShellPaths();
    g_Archive.header.gameName.clear();
    std::filesystem::remove_all(dir_);
    ImagePng::TearDown();
  }
  // Written files end up below this folder in a subfolder named after the game, here pnggame.
  std::filesystem::path dir_;
};

TEST_F(PngWriting, AWrittenImageReadsBackAsRgbaEightBitWithItsFoldersMade) {
  // The four alphas are 255, 128, 0 and 6. The fully transparent pixel still has blue at 255, so a
  // writer that dropped or multiplied colour by alpha would fail the comparison.
  const uint8_t px[2 * 2 * 4] = {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0, 9, 8, 7, 6};
  // Neither folder exists yet and one has a space in its name, so the writer has to create both
  // and keep the name unchanged.
  ASSERT_TRUE(write_png_file("shots/day 1/a.png", px, 2, 2));
  std::ifstream in(dir_ / "pnggame" / "shots" / "day 1" / "a.png", std::ios::binary);
  std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), {});
  // The signature takes 8 bytes and the header chunk 25, so more than 33 bytes means there is data
  // after them. Depth and colour type follow the 8 bytes of chunk length and name and the 8 bytes
  // of width and height, at 24 and 25.
  ASSERT_GT(file.size(), 33u);
  EXPECT_EQ(file[24], 8);   // bit depth
  EXPECT_EQ(file[25], 6);   // colour type: RGB with alpha
  int w = 0, h = 0;
  uint8_t* back = ReadPNG_Decode(file.data(), static_cast<uint32_t>(file.size()), &w, &h, false);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(back, back + 16), std::vector<uint8_t>(px, px + 16));
  MemoryManager::Free(back);
}

TEST_F(PngWriting, FailuresLeaveNoFile) {
  const uint8_t px[4] = {1, 2, 3, 4};
  // A zero width fails in the header stage: its message, and nothing is written.
  console.text.clear();
  EXPECT_FALSE(write_png_file("zero.png", px, 0, 1));
  EXPECT_NE(console.text.find("[write_png_file] Error during writing header\n"), std::string::npos);
  // The check for the file matters because the failure comes after the name was accepted, when an
  // empty file could have been left behind.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "pnggame" / "zero.png"));
  // A name that cannot be opened (a folder is in the way) fails without a message.
  std::filesystem::create_directories(dir_ / "pnggame" / "taken.png");
  console.text.clear();
  EXPECT_FALSE(write_png_file("taken.png", px, 1, 1));
  // The two failures can be told apart by the console: a bad header prints a message, while a file
  // that cannot be opened shows in the return value.
  EXPECT_EQ(console.text.find("write_png_file"), std::string::npos);
}

// ---- GIF and JPEG ------------------------------------------------------------------------

TEST(ImageGif, TheFirstImageSitsInItsScreenAndTheTransparentIndexIsClear) {
  // A 2 x 2 image at (1, 1) of a 4 x 4 screen: indices 2, 5 (transparent), 3, 7.
  std::vector<uint8_t> gif = EncodeGif(1, 1, 2, 2, {2, 5, 3, 7}, 5);
  int w = 0, h = 0;
  uint8_t* px = ReadGIF(gif.data(), static_cast<uint32_t>(gif.size()), &w, &h, 0, false);
  ASSERT_NE(px, nullptr);
  // The result has the size of the 4 x 4 screen, not of the 2 x 2 image, so pixel (x, y) is at
  // index 4 * y + x.
  EXPECT_EQ(w * 10 + h, 44);
  EXPECT_EQ(Px(px, 0), 0u);                       // outside the image
  // For the indices used here red is 30 times the index, with green 7 and blue 9: index 2 gives 60
  // (0x3C) and index 7 gives 210 (0xD2).
  EXPECT_EQ(Px(px, 5), 0xFF09073Cu);              // (1, 1): index 2
  EXPECT_EQ(Px(px, 6) >> 24, 0u);                 // (2, 1): the transparent index
  EXPECT_EQ(Px(px, 10), 0xFF0907D2u);             // (2, 2): index 7
  MemoryManager::Free(px);
  // With bleed, the transparent pixel takes its opaque neighbours' mean colour and stays clear.
  px = ReadGIF(gif.data(), static_cast<uint32_t>(gif.size()), &w, &h, 0, true);
  ASSERT_NE(px, nullptr);
  // The neighbours counted are (1, 1), (1, 2) and (2, 2), diagonals included. 360 / 3 is 120, or
  // 0x78. The clear pixels around the image are left out, as they would pull the mean towards
  // black.
  EXPECT_EQ(Px(px, 6), 0x00090778u);              // red (60 + 90 + 210) / 3
  MemoryManager::Free(px);
}

TEST(ImageGif, CutOrForeignDataFailsWithTheReadersMessage) {
  std::vector<uint8_t> gif = EncodeGif(0, 0, 4, 4, std::vector<uint8_t>(16, 1), -1);
  // Six bytes hold just the signature, before the screen size. The other two cuts end further in,
  // so the reader has to fail at different stages.
  for (size_t keep : {size_t{6}, size_t{20}, gif.size() / 2}) {
    SCOPED_TRACE(keep);
    std::vector<uint8_t> cut(gif.begin(), gif.begin() + keep);
    int w = 0, h = 0;
    EXPECT_EQ(ReadGIF(cut.data(), static_cast<uint32_t>(cut.size()), &w, &h, 0, false), nullptr);
  }
}

TEST_F(ImagePng, AGreyJpegGivesEqualChannelsAndBrokenJpegsFailCleanly) {
  std::vector<uint8_t> jpg = EncodeGreyJpeg(8, 8, 100);
  int w = 0, h = 0;
  ASSERT_TRUE(ReadJPEG_GetSize(jpg.data(), static_cast<uint32_t>(jpg.size()), &w, &h));
  EXPECT_EQ(w * 10 + h, 88);
  uint8_t* px = ReadJPEG(jpg.data(), static_cast<uint32_t>(jpg.size()), &w, &h);
  ASSERT_NE(px, nullptr);
  // JPEG is lossy, so the grey level itself is not compared, just that the three colour channels
  // agree and alpha is opaque.
  for (int i = 0; i < 64; ++i) {
    const uint32_t p = Px(px, i);
    EXPECT_EQ(p & 0xFF, (p >> 8) & 0xFF);
    EXPECT_EQ(p & 0xFF, (p >> 16) & 0xFF);
    EXPECT_EQ(p >> 24, 255u);
  }
  MemoryManager::Free(px);
  // Cut data ends with a supplied end marker and finishes; foreign data is a runtime error.
  std::vector<uint8_t> cut(jpg.begin(), jpg.begin() + jpg.size() * 2 / 3);
  // Neither the pixels nor the size are compared for the cut image; what counts is that the call
  // returns.
  MemoryManager::Free(ReadJPEG(cut.data(), static_cast<uint32_t>(cut.size()), &w, &h));
  // Cleared after the cut image has been read, so an error found below belongs to the foreign
  // data.
  RaisedErrors().clear();
  // The first two bytes are the JPEG start marker and what follows is not a valid image, so the
  // reader must give up beyond the opening check.
  std::vector<uint8_t> foreign = {0xFF, 0xD8, 0xFF, 0x00, 1, 2, 3, 4, 5, 6};
  EXPECT_EQ(ReadJPEG(foreign.data(), static_cast<uint32_t>(foreign.size()), &w, &h), nullptr);
  EXPECT_FALSE(RaisedErrors().empty());
}

}  // namespace
