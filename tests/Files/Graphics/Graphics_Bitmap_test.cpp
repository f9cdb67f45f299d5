// CPU bitmaps: platform bitmap blocks and their copies, the 32-bit bitmap's constructors,
// keying and smoothing, boxes, masks and resizing; pages made from bitmaps and surface
// screenshots read back.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "Files/Graphics/Graphics_Bitmap32.h"
#include "Files/Graphics/Graphics_BuiltinImages.h"
#include "Files/Graphics/Graphics_TexturePages.h"
#include "Platform/TBitmap.h"
#include "tests/Files/Graphics/GraphicsFixture.h"

using namespace gfxtest;

namespace {

// A platform bitmap of the given format whose pixels are `bytes` (rows top to bottom).
std::unique_ptr<TBitmap> Platform(int32_t format, int32_t w, int32_t h, const std::vector<uint8_t>& bytes) {
  // The format and size are set before the lock because Lock hands back memory and a pitch that
  // depend on them. The copy stops at the shorter of the input and pitch times height, so a short
  // list leaves the remaining pixels as they were. Rows in `bytes` are packed tightly, which works
  // here because the pitch adds no padding: a 24-bit row of 3 pixels takes 9 bytes.
  std::unique_ptr<TBitmap> b(TBitmap::Create());
  b->SetFormat(format);
  b->SetWidth(w);
  b->SetHeight(h);
  int32_t pitch = 0;
  uint8_t* base = b->Lock(0, nullptr, &pitch);
  std::memcpy(base, bytes.data(), std::min<size_t>(bytes.size(), size_t(pitch) * h));
  return b;
}
// Indexes row by row from the top and checks no bounds, so the caller must keep x below m_width
// and y inside the bitmap.
uint32_t Px(const CBitmap32& b, int x, int y) { return b.m_pixels[y * b.m_width + x]; }

TEST(Bitmaps, PlatformBlocksKeepTheirPixelsThroughLoadersAndCopies) {
  const uint32_t pixels[6] = {1, 2, 3, 4, 5, 6};
  std::unique_ptr<BitmapLoader> loader(BitmapLoader::Create(pixels, 2, 3));
  ASSERT_NE(loader, nullptr);
  EXPECT_EQ(loader->Count(), 1);
  // The loader holds one bitmap, so index 1 is already past the end and gives null.
  EXPECT_EQ(loader->GetBitmap(1), nullptr);
  std::unique_ptr<IBitmap> got(loader->GetBitmap(0));
  ASSERT_NE(got, nullptr);
  auto* t = static_cast<TBitmap*>(got.get());
  EXPECT_EQ(t->GetWidth(), 2);
  EXPECT_EQ(t->GetHeight(), 3);
  EXPECT_EQ(t->GetFormat(), BITMAP_32);
  // Two pixels of four bytes make a row of 8 bytes.
  EXPECT_EQ(t->Pitch(), 8);
  // A copy of a block the loader made finds its pixels at the same place (not two bytes early).
  std::unique_ptr<TBitmap> copy(TBitmap::Create());
  copy->Assign(t);
  uint32_t* p = reinterpret_cast<uint32_t*>(copy->Lock(0, nullptr, nullptr));
  EXPECT_EQ(p[0], 1u);
  EXPECT_EQ(p[5], 6u);
  // Assigning a bitmap to itself keeps it (ASan: nothing read from a freed block).
  copy->Assign(copy.get());
  p = reinterpret_cast<uint32_t*>(copy->Lock(0, nullptr, nullptr));
  EXPECT_EQ(p[3], 4u);
  // Rows are not rounded up to four bytes: 5 pixels of 3 bytes stay 15, and 16 one-bit pixels take
  // 2.
  EXPECT_EQ(TBitmap::CalcPitch(BITMAP_24, 5), 15);
  EXPECT_EQ(TBitmap::CalcPitch(BITMAP_1, 16), 2);
  // A width of zero is refused with null instead of giving an empty loader.
  EXPECT_EQ(BitmapLoader::Create(pixels, 0, 3), nullptr);
}

TEST(Bitmaps, ThirtyTwoBitBitmapsReadTwentyFourAndThirtyTwoBitPixels) {
  CBitmap32 a;
  // A zero width is raised to 1. The fill colour has red in its low byte, so 0x112233 is stored
  // with its outer bytes swapped and full alpha, as 0xFF332211.
  a.InitSize(0, 2, 0x112233);
  EXPECT_EQ(a.m_width, 1);
  EXPECT_EQ(Px(a, 0, 1), 0xFF332211u);
  // The first byte of a pixel lands in the lowest byte of the stored value: 4, 5, 6 become
  // 0xFF060504, with alpha filled in as 255.
  auto rgb = Platform(BITMAP_24, 2, 1, {1, 2, 3, 4, 5, 6});
  CBitmap32 b;
  b.InitFromBitmap(rgb.get(), false, false);
  ASSERT_TRUE(b.m_valid);
  EXPECT_EQ(Px(b, 1, 0), 0xFF060504u);
  auto rgba = Platform(BITMAP_32, 1, 1, {9, 8, 7, 6});
  CBitmap32 c, d, e;
  c.InitFromBitmap(rgba.get(), false, false);
  EXPECT_EQ(Px(c, 0, 0), 0xFF070809u);  // source alpha not used
  d.InitFromBitmapKeyed(rgba.get(), false, false);
  EXPECT_EQ(Px(d, 0, 0), 0x06070809u);
  // An 8-bit source is refused and leaves the bitmap invalid. The same object is then initialised
  // again from a 32-bit source, so a refusal does not stop later use.
  auto grey = Platform(BITMAP_8, 4, 1, {1, 2, 3, 4});
  e.InitFromBitmap(grey.get(), false, false);
  EXPECT_FALSE(e.m_valid);
  e.InitFromBitmapStrip(rgba.get(), false, false, true);
  EXPECT_EQ(Px(e, 0, 0), 0x06070809u);
}

// The picture is M G M, M G M, M M M from top to bottom, so the bottom left pixel that supplies
// the key is magenta. Keyed pixels get alpha 0 but borrow the colour of an opaque neighbour, which
// keeps magenta from bleeding into filtered edges.
TEST(Bitmaps, KeyingClearsTheBottomLeftColourAndSmoothingWearsEdges) {
  // 3 x 3: magenta except an opaque grey centre column in the top two rows.
  const uint8_t M[3] = {255, 0, 255}, G[3] = {50, 60, 70};
  std::vector<uint8_t> bytes;
  const uint8_t* layout[9] = {M, G, M, M, G, M, M, M, M};
  for (const uint8_t* c : layout) bytes.insert(bytes.end(), c, c + 3);
  auto src = Platform(BITMAP_24, 3, 3, bytes);
  CBitmap32 keyed;
  keyed.InitFromBitmap(src.get(), true, false);
  EXPECT_EQ(Px(keyed, 0, 0), 0x00463C32u);  // transparent, takes its right neighbour's colour
  EXPECT_EQ(Px(keyed, 1, 2), 0x00463C32u);  // from above
  // The grey pixel at (1, 1) touches this one diagonally, and that does not count. The pixel to
  // its right has borrowed grey but is still transparent, so it passes nothing on.
  EXPECT_EQ(Px(keyed, 0, 2), 0x00FF00FFu);  // no opaque neighbour: unchanged
  EXPECT_EQ(Px(keyed, 1, 0) >> 24, 255u);
  CBitmap32 smooth;
  smooth.InitFromBitmap(src.get(), true, true);
  // The top grey pixel touches 4 transparent pixels in its 3 x 3 block; the middle one 7.
  EXPECT_EQ(Px(smooth, 1, 0) >> 24, 255u - 4 * 32);
  // An opaque pixel loses 32 alpha for each transparent one around it, giving 127 at the top and
  // 31 here. Positions outside the picture are not counted, which is why the top pixel has four
  // and not seven.
  EXPECT_EQ(Px(smooth, 1, 1) >> 24, 255u - 7 * 32);
}

TEST(Bitmaps, BoxesMasksSubImagesAndResizing) {
  CBitmap32 b;
  b.InitSize(10, 10, 0);
  // InitSize makes its pixels opaque even for colour 0, so they are cleared by hand to get a truly
  // empty picture.
  for (int i = 0; i < 100; ++i) b.m_pixels[i] = 0;
  std::unique_ptr<float[]> empty(b.ComputeBoundingBox());
  // With nothing opaque the box comes back inverted, its minimum at the last column and row and
  // its maximum at 0. Callers can recognise an empty picture by left being greater than right.
  EXPECT_EQ(std::vector<float>(empty.get(), empty.get() + 4), (std::vector<float>{9, 9, 0, 0}));
  b.m_pixels[7 * 10 + 3] = 0xFF000000u;
  std::unique_ptr<float[]> one(b.ComputeBoundingBox());
  // Both corners are inclusive: index 73 is column 3 of row 7, so a single pixel gives the same
  // point twice.
  EXPECT_EQ(std::vector<float>(one.get(), one.get() + 4), (std::vector<float>{3, 7, 3, 7}));
  CBitmap32 mask;
  mask.InitSize(1, 1, 0);
  mask.m_pixels[0] = 0xFF5A3C1Eu;  // (30, 60, 90)
  CBitmap32 o;
  o.InitSize(2, 1, 0xFFFFFF);
  o.ApplyAlphaMask(&mask);
  // The new alpha of 60 equals the mean of the mask's 30, 60 and 90. The mask is one pixel wide,
  // so the second pixel lies outside it and keeps its 255.
  EXPECT_EQ(Px(o, 0, 0) >> 24, 60u);
  EXPECT_EQ(Px(o, 1, 0) >> 24, 255u);
  CBitmap32 big, cut;
  big.InitSize(16, 16, 0);
  // Columns 8 to 16 would need a width of 17, so the cut is refused. A width of 8 ends exactly at
  // the edge and is accepted.
  cut.InitSubImage(&big, 8, 0, 9, 4);
  EXPECT_FALSE(cut.m_valid);
  cut.InitSubImage(&big, 8, 0, 8, 4);
  EXPECT_TRUE(cut.m_valid);
  CBitmap32 r;
  r.InitSize(4, 4, 0);
  for (int i = 0; i < 16; ++i) r.m_pixels[i] = uint32_t(i);
  CBitmap32_Resize(&r, 2, 2);
  // Shrinking picks pixels without averaging: columns and rows 0 and 2 of the 4 x 4 source give 0,
  // 2, 8 and 10.
  EXPECT_EQ(std::vector<uint32_t>(r.m_pixels, r.m_pixels + 4), (std::vector<uint32_t>{0, 2, 8, 10}));
  CBitmap32_Resize(&r, 4, 4);
  EXPECT_EQ(Px(r, 1, 1), 0u);
  // Enlarging doubles each pixel, so (2, 3) reads (1, 1) of the small bitmap, which is 10.
  EXPECT_EQ(Px(r, 2, 3), 10u);
  std::unique_ptr<TBitmap> back(r.ToBitmap());
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(reinterpret_cast<uint32_t*>(back->Lock(0, nullptr, nullptr))[15], 10u);
}

class BitmapPages : public GraphicsTest {
 protected:
  void SetUp() override { StartDevice(32, 32); }
};

TEST_F(BitmapPages, APageFromABitmapAndAScreenshotPartlyOutsideItsSurface) {
  CBitmap32 b;
  b.InitSize(3, 2, 0x0000FF);
  const int page = GR_Texture_CreateFromBitmap(&b);
  ASSERT_GE(page, 0);
  // Pixel (2, 1) of a bitmap 3 wide is index 1 * 3 + 2 = 5, the last one, so a wrong row length
  // would show here.
  EXPECT_EQ(PixelAt(GR_Texture_GetD3DTexture(page), 2, 1), b.m_pixels[5]);
  CBitmap32 none;
  EXPECT_EQ(GR_Texture_CreateFromBitmap(&none), -1);
  EXPECT_EQ(GR_Texture_CreateFromBitmap(nullptr), -1);

  ASSERT_TRUE(GR_StartFrame());
  const int s = GR_Surface_Create(16, 16, -1, 6);
  ASSERT_TRUE(GR_Surface_SetTarget(0, s));
  GR_D3D_Clear(0xFF00FF00u, 1.0f, 7);
  ASSERT_TRUE(GR_Surface_ResetTarget());
  // The rectangle starts four pixels above and to the left of the surface. The call reports this
  // but still returns the full 8 x 8 bitmap: surface pixel (0, 0) lands at (4, 4), and the part
  // outside stays zero.
  std::unique_ptr<TBitmap> shot(GR_Surface_Screenshot_Part(s, -4, -4, 8, 8));
  ASSERT_NE(shot, nullptr);
  EXPECT_NE(console.text.find("Trying to grab data from outside surface bounds: x = -4, y = -4, w = 8, h = 8"),
            std::string::npos);
  int32_t pitch = 0;
  auto* px = reinterpret_cast<uint32_t*>(shot->Lock(0, nullptr, &pitch));
  EXPECT_EQ(pitch, 32);
  EXPECT_EQ(px[0], 0u);
  EXPECT_EQ(px[3 * 8 + 7], 0u);
  EXPECT_EQ(px[4 * 8 + 4], 0xFF00FF00u);
  EXPECT_EQ(px[7 * 8 + 7], 0xFF00FF00u);
  const int f = GR_Surface_Create(8, 8, -1, 10);
  // Creating a surface of this format may fail, so the refusal is checked only when there is a
  // surface to read.
  if (f >= 0) {
    EXPECT_EQ(GR_Surface_Screenshot_Part(f, 0, 0, 4, 4), nullptr);
    EXPECT_NE(console.text.find("GR_Surface_Screenshot_Part - can't add surface with format"), std::string::npos);
  }
  EXPECT_EQ(GR_Surface_Screenshot_Part(99, 0, 0, 4, 4), nullptr);
}

}  // namespace

namespace {
class BuiltinImages : public GraphicsTest {
 protected:
  void SetUp() override { StartDevice(32, 32); }
};

TEST_F(BuiltinImages, TheBlockHoldsSeventeenSlotsOfOurOwnPictures) {
  uint32_t size = 0;
  const uint8_t* block = GR_EmbeddedImages_BuiltinBlock(&size);
  GR_EmbeddedImages_Set(block, size);
  int32_t count;
  // Copied out because a byte pointer promises no alignment for a 32-bit read.
  std::memcpy(&count, block, 4);
  EXPECT_EQ(count, 17);
  struct Case { int n; int w, h; };
  for (Case c : {Case{0, 64, 64}, Case{2, 64, 64}, Case{14, 64, 64}, Case{16, 64, 64}}) {
    D3DTexture* t = GR_EmbeddedImages_CreateTexture(c.n);
    ASSERT_NE(t, nullptr) << c.n;
    EXPECT_EQ(t->width, c.w) << c.n;
    EXPECT_EQ(t->height, c.h) << c.n;
    EXPECT_TRUE(GR_EmbeddedImages_Contains(t->imageData)) << c.n;
    t->ownsImage = true;  // even so, block data is never freed with the record
    // The page takes over the record, so freeing the page is the only clean-up in this loop and
    // the pixel reads must come before it.
    const int page = GR_Texture_AddForD3DTexture(t, t->width, t->height);
    if (c.n == 2) {  // the square: opaque inside, clear at the corner
      EXPECT_EQ(PixelAt(t, 32, 32), 0xFFFFFFFFu);
      EXPECT_EQ(PixelAt(t, 1, 1) >> 24, 0u);
    }
    GR_Texture_Free(page);
  }
  // Slot 17 is one past the last. It still yields a record, without image data, and that record
  // must be freed directly because no page owns it.
  D3DTexture* none = GR_EmbeddedImages_CreateTexture(17);
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none->imageData, nullptr);
  // The block's end address is outside it, so the range test is half open.
  EXPECT_FALSE(GR_EmbeddedImages_Contains(block + size));
  GR_D3D_FreeTexture(none);
}
}  // namespace
