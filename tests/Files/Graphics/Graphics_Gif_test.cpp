// GIFs recorded from surfaces: slots, the fixed palette, quantised frames, the size floor,
// and files read back frame by frame with giflib's decoder.
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Graphics/Graphics_GifWriter.h"
#include "tests/Files/Graphics/BuiltinCall.h"
#include "tests/Files/Graphics/GraphicsFixture.h"

using namespace gfxtest;
using namespace gfxcall;

namespace {

// Records surfaces into GIF slots through the gif builtins and checks the result as raw bytes or
// as frames decoded by giflib. A recording test draws its surfaces, opens a slot, adds frames,
// saves the slot into a buffer and then reads that buffer. Slots and buffers outlive a test body,
// so teardown frees them and numbering begins at 0 again. The final test needs no device and hands
// pixels straight to the quantiser.
class GraphicsGif : public GraphicsTest {
 protected:
  void SetUp() override {
    StartDevice(64, 64);
    // SetUp runs before each test, but the builtins are added once per process, hence the static
    // flag.
    static bool registered = false;
    if (!registered) {
      Function_Add("gif_open", F_GifOpen, -1);
      Function_Add("gif_add_surface", F_GifAddSurface, 3);
      Function_Add("gif_save", F_GifSave, 2);
      Function_Add("gif_save_buffer", F_GifSaveBuffer, 1);
    }
    registered = true;
    // A fatal failure here makes gtest skip the test body, so nothing draws outside a started
    // frame.
    ASSERT_TRUE(GR_StartFrame());
  }
  void TearDown() override {
    Gif_FreeAll();
    Buffer_FreeAll();
    GraphicsTest::TearDown();
  }
  // A surface of w x h: its left half `left`, its right half `right` (0xAABBGGRR clears).
  static int Surface(int w, int h, uint32_t left, uint32_t right) {
    // The whole surface is cleared to the right colour first; the viewport then confines the
    // second clear to columns 0 to w / 2 - 1. In the other order the full clear would wipe out the
    // left half.
    const int s = GR_Surface_Create(w, h, -1, 6);
    EXPECT_TRUE(GR_Surface_SetTarget(0, s));
    GR_D3D_Clear(right, 1.0f, 7);
    GR_SetViewport(0, 0, w / 2, h);
    GR_D3D_Clear(left, 1.0f, 7);
    EXPECT_TRUE(GR_Surface_ResetTarget());
    return s;
  }
  struct Read {
    int error = 0;
    const uint8_t* data;
    size_t size, at = 0;
  };
  static int ReadFn(GifFileType* g, GifByteType* out, int n) {
    auto* r = static_cast<Read*>(g->UserData);
    // Clamping to what remains keeps at from passing size, so the subtraction cannot wrap. At the
    // end of the data giflib gets a short count, which it treats as a failed read.
    const size_t k = std::min<size_t>(size_t(n), r->size - r->at);
    std::memcpy(out, r->data + r->at, k);
    r->at += k;
    return static_cast<int>(k);
  }
  // The buffer's bytes decoded by giflib (null on failure; the caller closes it).
  static GifFileType* Decode(int32_t buffer, std::vector<uint8_t>* bytes) {
    IBuffer* b = Buffer_Get(buffer);
    if (!b) return nullptr;
    // The bytes are copied into the caller's vector, which the reader then points into, so the
    // vector must stay unchanged while giflib reads.
    bytes->assign(b->m_data, b->m_data + b->m_usedSize);
    // giflib keeps this address in UserData after Decode returns, so a local would dangle. The one
    // cursor is shared: another Decode rewinds it for any earlier handle too.
    static Read r;
    r = Read{0, bytes->data(), bytes->size(), 0};
    int error = 0;
    GifFileType* g = DGifOpen(&r, ReadFn, &error);
    if (g && DGifSlurp(g) != GIF_OK) {
      DGifCloseFile(g, &error);
      return nullptr;
    }
    return g;
  }
};

TEST_F(GraphicsGif, SlotsAreReusedAndTheBackgroundTakesItsFixedPaletteEntry) {
  EXPECT_EQ(Num("gif_open", {100, 100}), 0);
  EXPECT_EQ(Num("gif_open", {100, 100, 0x0000FF}), 1);
  const double buffer = Num("gif_save_buffer", {1});
  // Saving gave slot 1 back, so the next open takes 1 again instead of moving on to 2.
  EXPECT_EQ(Num("gif_open", {10, 10}), 1);
  // No frames: header, screen (background index at byte 11), the global map, the trailer.
  IBuffer* b = Buffer_Get(static_cast<int32_t>(buffer));
  ASSERT_NE(b, nullptr);
  // 6 header bytes and 7 screen bytes make 13, then 256 colours of 3 bytes make 768; with the
  // trailer that is 782.
  ASSERT_EQ(b->m_usedSize, 13 + 768 + 1);
  EXPECT_EQ(b->m_data[11], 224);
  const uint8_t* last = b->m_data + 13 + 3 * 255;
  EXPECT_EQ((std::vector<int>{last[0], last[1], last[2]}), (std::vector<int>{239, 239, 223}));
  EXPECT_EQ(b->m_data[b->m_usedSize - 1], 0x3B);
  // Entry 255 holds 239, 239, 223 rather than pure white, yet full white still maps to it.
  EXPECT_EQ(Gif_FixedIndex(255, 255, 255), 255);
  EXPECT_EQ(Num("gif_save_buffer", {7}), -1);
  Call("gif_open", {5});
  EXPECT_TRUE(Raised("gif_open: must specify dimensions for gif"));
}

TEST_F(GraphicsGif, FramesReadBackWithTheirPalettesLoopAndDelay) {
  const int white = Surface(32, 32, 0xFFFFFFFFu, 0xFFFFFFFFu);
  const int split = Surface(32, 32, 0xFF0000FFu, 0xFFFF0000u);  // red left, blue right
  const double gif = Num("gif_open", {32, 32});
  EXPECT_EQ(Num("gif_add_surface", {gif, double(white), 5, 0, 0, 0}), 0);   // fixed palette
  // Frame column 5 samples surface column 21, which is blue. Column 20 would need column 36 of a
  // 32 wide surface, so its pixel stays at index 0.
  EXPECT_EQ(Num("gif_add_surface", {gif, double(split), 7, 16, 0, 0}), 0);  // offset: right half blue
  EXPECT_EQ(Num("gif_add_surface", {gif, double(split), 9}), 0);            // quantised
  // A surface id that does not exist yields -1 and no frame, which is why the count below is 3
  // after four calls.
  EXPECT_EQ(Num("gif_add_surface", {gif, 99, 9}), -1);
  const double buffer = Num("gif_save_buffer", {gif});
  std::vector<uint8_t> bytes;
  GifFileType* g = Decode(static_cast<int32_t>(buffer), &bytes);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 6), "GIF89a");
  EXPECT_EQ(bytes.back(), 0x3B);
  ASSERT_EQ(g->ImageCount, 3);
  const int delays[3] = {5, 7, 9};
  for (int f = 0; f < 3; ++f) {
    const SavedImage& s = g->SavedImages[f];
    // giflib stores the loop extension's data as a block of its own, so each frame has the
    // application block, its data and the graphics control block.
    ASSERT_EQ(s.ExtensionBlockCount, 3) << f;
    EXPECT_EQ(s.ExtensionBlocks[0].Function, APPLICATION_EXT_FUNC_CODE);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(s.ExtensionBlocks[0].Bytes), 11), "NETSCAPE2.0");
    EXPECT_EQ(s.ExtensionBlocks[1].Bytes[0], 1);
    GraphicsControlBlock gcb;
    ASSERT_EQ(DGifSavedExtensionToGCB(g, f, &gcb), GIF_OK);
    EXPECT_EQ(gcb.DelayTime, delays[f]);
    EXPECT_EQ(gcb.TransparentColor, NO_TRANSPARENT_COLOR);
  }
  // Fixed white: every index 255. Offset 16: the left half is the blue half, the right half
  // lies outside the surface and keeps the background.
  int wrong = 0;
  // Mismatches are summed so that a bad frame reports one number instead of up to 1024 failures.
  for (int i = 0; i < 32 * 32; ++i) wrong += g->SavedImages[0].RasterBits[i] != 255;
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(g->SavedImages[1].RasterBits[5], Gif_FixedIndex(0, 0, 255));
  EXPECT_EQ(g->SavedImages[1].RasterBits[20], 0);
  // Without a local map the frame is drawn with the file's global one.
  EXPECT_EQ(g->SavedImages[0].ImageDesc.ColorMap, nullptr);
  // Quantised: its own map, red on the left and blue on the right come back as themselves.
  const SavedImage& q = g->SavedImages[2];
  ASSERT_NE(q.ImageDesc.ColorMap, nullptr);
  // Raster bytes run row by row, so 32 * 10 + 3 is row 10, column 3, well inside the left half.
  const GifColorType left = q.ImageDesc.ColorMap->Colors[q.RasterBits[32 * 10 + 3]];
  const GifColorType right = q.ImageDesc.ColorMap->Colors[q.RasterBits[32 * 10 + 28]];
  EXPECT_EQ((std::vector<int>{left.Red, left.Green, left.Blue}), (std::vector<int>{255, 0, 0}));
  EXPECT_EQ((std::vector<int>{right.Red, right.Green, right.Blue}), (std::vector<int>{0, 0, 255}));
  // Closing frees the saved images, so q and its colour map must not be used after this.
  DGifCloseFile(g, nullptr);
}

TEST_F(GraphicsGif, SmallQuantisedFramesAndOtherFormatsAddNothing) {
  const int small = Surface(20, 20, 0xFFFFFFFFu, 0xFF000000u);
  const double gif = Num("gif_open", {20, 20});
  // The palette argument is left out, which selects quantising. 400 pixels are refused here, while
  // the 1024 of a 32 x 32 frame are accepted.
  Call("gif_add_surface", {gif, double(small), 1});
  EXPECT_TRUE(Raised("Gif too small"));
  const int f = GR_Surface_Create(8, 8, -1, 10);
  // The device may not offer this format; the check then drops out instead of failing.
  if (f >= 0) {
    EXPECT_EQ(Num("gif_add_surface", {gif, double(f), 1}), -1);
    EXPECT_NE(console.text.find("gif_add_surface - can't add surface with format"), std::string::npos);
  }
  IBuffer* b = Buffer_Get(static_cast<int32_t>(Num("gif_save_buffer", {gif})));
  ASSERT_NE(b, nullptr);
  // Same 782 bytes as a gif that never had a frame, so the refused calls left nothing behind.
  EXPECT_EQ(b->m_usedSize, 13 + 768 + 1);  // no frame
}

TEST(GifQuantiserTest, ReservedColoursAndTheFirstSampleSurviveLearning) {
  // 40 x 40 of four colours in quarters.
  std::vector<uint8_t> rgb;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x) {
      const uint8_t c[4][3] = {{200, 30, 30}, {30, 200, 30}, {30, 30, 200}, {90, 90, 90}};
      // Row half times 2 plus column half picks the quarter: x = 25, y = 5 gives colour 1, and x =
      // 5, y = 25 gives colour 2.
      const uint8_t* p = c[(y / 20) * 2 + x / 20];
      rgb.insert(rgb.end(), p, p + 3);
    }
  GifQuantiser q(rgb.data(), 1600);
  q.Run();
  // Black and white do not occur in the image, so they can only come back if the palette reserves
  // them.
  for (const auto& c : {std::vector<int>{0, 0, 0}, std::vector<int>{255, 255, 255}, std::vector<int>{200, 30, 30},
                        std::vector<int>{30, 200, 30}, std::vector<int>{30, 30, 200}, std::vector<int>{90, 90, 90}}) {
    uint8_t got[3];
    q.Colour(q.Map(c[0], c[1], c[2]), got);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], c[k], 6) << c[0] << "," << c[1] << "," << c[2];
  }
}

}  // namespace
