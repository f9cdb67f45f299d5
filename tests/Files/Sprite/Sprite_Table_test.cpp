// The sprite table from SPRT: layouts by mode and version, frames linked to the page entries,
// masks per frame or shared, cull radius, nine-slice data, names; and refused records.
#include "tests/Files/Sprite/SpriteFixture.h"

#include "Files/Graphics/Graphics_TexturePages.h"
#include "Files/Graphics_API/Image/Image_WritePNG.h"
#include "tests/support/NumberedName.h"

using namespace spritetest;
using namespace kvarchive;

namespace {

TEST_F(SpriteTest, MaskCountsGivePerFrameSharedOrNoMasks) {
  std::vector<SprtDesc> sprites;
  for (int masks : {3, 1, 0}) {
    SprtDesc d = SpriteOf(NumberedName("s", masks),
                          {Solid(8, 4, 0xFF0000FFu), Solid(8, 4, 0xFF00FF00u), Solid(8, 4, 0xFFFF0000u)});
    d.maskCount = masks;
    sprites.push_back(d);
  }
  ASSERT_TRUE(LoadSprites(sprites).ok);
  ASSERT_EQ(Sprite_Count(), 3);
  const CSprite* per = Sprite_Get(0);
  ASSERT_NE(per, nullptr);
  EXPECT_EQ(per->frameCount, 3);
  EXPECT_TRUE(per->perFrameMasks);
  EXPECT_EQ(per->GetMaskData(1), per->GetMaskData(0) + 4);   // 4 rows of one byte
  EXPECT_EQ(per->GetMaskData(-1), per->GetMaskData(2));      // wrapped
  const CSprite* shared = Sprite_Get(1);
  EXPECT_FALSE(shared->perFrameMasks);
  EXPECT_EQ(shared->GetMaskData(2), shared->GetMaskData(0));
  EXPECT_NE(shared->GetMaskData(0), nullptr);
  EXPECT_EQ(Sprite_Get(2)->GetMaskData(0), nullptr);
  // Frames are linked to the loaded entries and wrap.
  for (int f = 0; f < 3; ++f) EXPECT_TRUE(GR_TexturePageEntry_IsLive(per->Frame(f)));
  EXPECT_EQ(per->GetTexture(-1), per->GetTexture(2));
  EXPECT_EQ(Sprite_FirstFramePage(0), per->Frame(0)->page);
  EXPECT_EQ(Sprite_FirstFramePage(9), -1);
  EXPECT_EQ(Sprite_Find("s1"), 1);
  EXPECT_EQ(Sprite_Find("nothing"), -1);
  EXPECT_STREQ(Sprite_GetName(2), "s0");
  EXPECT_STREQ(Sprite_GetName(7), "<undefined>");
}

TEST_F(SpriteTest, LayoutsByModeAndVersion) {
  struct Case {
    bool versioned;
    int version;
    uint32_t major;
    float speed;      // expected playback speed (default 30 where the words are absent)
    bool nineSlice;
    int frames;
  };
  const Case cases[] = {
      {true, 3, 2, 12.0f, true, 2},   // type data at 84: frame count read there
      {true, 2, 2, 12.0f, false, 2},  // at 80
      {true, 1, 2, 12.0f, false, 2},  // at 76
      {true, 3, 1, 30.0f, false, 0},  // older archive: type data at 68, no speed, no frame list
      {false, 0, 2, 30.0f, false, 2}, // plain layout
      {false, 0, 1, 30.0f, false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "versioned " << c.versioned << " v" << c.version << " major " << c.major);
    SprtDesc d = SpriteOf("spr", {Solid(4, 4, 0xFFFFFFFFu), Solid(4, 4, 0xFF000000u)});
    d.versioned = c.versioned;
    d.version = c.version;
    d.speed = 12.0f;
    d.hasNineSlice = true;
    d.nineSlice.left = 2;
    ASSERT_TRUE(LoadSprites({d}, c.major).ok);
    const CSprite* s = Sprite_Get(0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->frameCount, c.frames);
    EXPECT_FLOAT_EQ(s->playbackSpeed, c.speed);
    EXPECT_EQ(s->nineSlice != nullptr, c.nineSlice);
    if (s->nineSlice) {
      EXPECT_EQ(s->nineSlice->left, 2);
    }
    if (c.frames) {
      EXPECT_NE(s->Frame(1), nullptr);
    }
    UnloadGameData();
  }
}

TEST_F(SpriteTest, CullRadiusIsTheFarthestCornerRoundedUp) {
  ASSERT_TRUE(LoadSprites({SpriteOf("a", {Solid(32, 32, 0xFFFFFFFFu)}, 16, 16),
                           SpriteOf("b", {Solid(10, 10, 0xFFFFFFFFu)}, 0, 0)}).ok);
  EXPECT_EQ(Sprite_Get(0)->cullRadius, 23);
  EXPECT_EQ(Sprite_Get(1)->cullRadius, 15);
}

TEST_F(SpriteTest, BrokenRecordsFailTheLoadNamingSprtAndTheField) {
  {
    SprtDesc d = SpriteOf("bad", {Solid(4, 4, 0xFFFFFFFFu)});
    d.forceFrameOffset = 0x7FFFFF00;
    ArchiveStatus st = LoadSprites({d});
    EXPECT_FALSE(st.ok);
    EXPECT_NE(st.message.find("SPRT"), std::string::npos) << st.message;
    EXPECT_NE(st.message.find("frame"), std::string::npos) << st.message;
    EXPECT_EQ(Sprite_Count(), 0);
    UnloadGameData();
  }
  {
    // A frame offset inside the image that is not a page entry record.
    SprtDesc d = SpriteOf("bad", {Solid(4, 4, 0xFFFFFFFFu)});
    d.forceFrameOffset = 8;
    ArchiveStatus st = LoadSprites({d});
    EXPECT_FALSE(st.ok);
    EXPECT_NE(st.message.find("SPRT"), std::string::npos) << st.message;
    UnloadGameData();
  }
  {
    // Masks larger than the image left after them.
    SprtDesc d = SpriteOf("bad", {Solid(4, 4, 0xFFFFFFFFu)});
    d.width = d.height = 30000;
    ArchiveStatus st = LoadSprites({d});
    EXPECT_FALSE(st.ok);
    EXPECT_NE(st.message.find("masks"), std::string::npos) << st.message;
  }
}

std::string s_archiveLog;
void Keep(ArchiveConsole, const char* text) { s_archiveLog += text; }

TEST_F(SpriteTest, SkeletalRecordsAreReportedAndStayWithoutTheirSkeleton) {
  ArchiveLinkServices services;
  services.log = Keep;
  Archive_SetLinkServices(services);
  s_archiveLog.clear();
  std::vector<SprtDesc> sprites;
  for (int version : {1, 3, 4}) {
    SprtDesc d = SpriteOf("spine" + std::to_string(version), {Solid(8, 8, 0xFFFFFFFFu), Solid(4, 4, 0xFF0000FFu)});
    d.kind = 2;
    d.skeleton = {version, "{\"skeleton\":{}}", "page.png\nsize: 8,8\n"};
    sprites.push_back(d);
  }
  sprites.push_back(SpriteOf("after", {Solid(4, 4, 0xFFFFFFFFu)}));
  ASSERT_TRUE(LoadSprites(sprites).ok);
  ASSERT_EQ(Sprite_Count(), 4);
  const std::string bang(77, '!');
  for (int i = 0; i < 3; ++i) {
    const CSprite* s = Sprite_Get(i);
    EXPECT_EQ(s->kind, kSpriteSkeletal) << i;
    EXPECT_EQ(s->frameCount, 2147483647) << i;
    // The atlas pages' entries are linked like frames.
    ASSERT_EQ(s->frames.size(), 2u) << i;
    EXPECT_TRUE(GR_TexturePageEntry_IsLive(s->Frame(1))) << i;
    EXPECT_EQ(s->Frame(1)->boundWidth, 4) << i;
    const std::string report = bang + "\n" + bang + "\nSpine Error Detected: " + s->name +
                               " - skeletal sprites are not supported\n" + bang + "\n" + bang + "\n";
    EXPECT_NE(s_archiveLog.find(report), std::string::npos) << s_archiveLog;
  }
  EXPECT_EQ(Sprite_Get(3)->frameCount, 1);
  UnloadGameData();
  // An atlas page entry that is no TPAG record refuses the load.
  SprtDesc bad = sprites[1];
  bad.forceFrameOffset = 8;
  const ArchiveStatus st = LoadSprites({bad});
  EXPECT_FALSE(st.ok);
  EXPECT_NE(st.message.find("SPRT: skeleton page entry"), std::string::npos) << st.message;
}

TEST_F(SpriteTest, RunTimeSlotsAreAppendedNeverReusedAndNamesFollowThem) {
  ASSERT_TRUE(LoadSprites({SpriteOf("a", {Solid(4, 4, 0xFFFFFFFFu)})}).ok);
  const int copy = Sprite_Clone(0);
  EXPECT_EQ(copy, 1);
  EXPECT_STREQ(Sprite_GetName(copy), "__newsprite1");
  EXPECT_EQ(Sprite_Find("__newsprite1"), 1);
  EXPECT_EQ(Sprite_Get(copy)->frameCount, 1);
  EXPECT_TRUE(Sprite_Remove(copy));
  EXPECT_FALSE(Sprite_Remove(copy));
  EXPECT_EQ(Sprite_Find("__newsprite1"), -1);
  EXPECT_EQ(Sprite_AddEmpty(), 2);
  EXPECT_FALSE(Sprite_CopyInto(3, 0));
  EXPECT_FALSE(Sprite_CopyInto(0, 1));   // empty source
  EXPECT_TRUE(Sprite_CopyInto(1, 0));    // a deleted slot gets the sprite again
  EXPECT_EQ(Sprite_Get(1)->width, 4);
  EXPECT_STREQ(Sprite_GetName(1), "__newsprite1");
}

}  // namespace

namespace {

TEST_F(SpriteTest, ImageStripsSplitIntoFramesAndMissingFilesAddNothing) {
  ASSERT_TRUE(LoadSprites({SpriteOf("a", {Solid(4, 4, 0xFFFFFFFFu)})}).ok);
  // 100 x 10, four 25-pixel frames; frame i has one opaque column at x = 25 i + 3 + i.
  std::vector<uint8_t> rgba(100 * 10 * 4, 0);
  for (int i = 0; i < 4; ++i)
    for (int y = 2; y < 8; ++y) {
      uint8_t* p = &rgba[(static_cast<size_t>(y) * 100 + 25 * i + 3 + i) * 4];
      p[0] = 255, p[3] = 255;
    }
  std::vector<uint8_t> png;
  ASSERT_TRUE(Image_EncodePNG(rgba.data(), 100, 10, &png));
  std::vector<SpriteBitmap> frames;
  ASSERT_TRUE(Sprite_DecodeStrip(png.data(), static_cast<uint32_t>(png.size()), 4, false, &frames));
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_EQ(frames[0].width, 25);
  EXPECT_TRUE(frames[2].Opaque(5, 2));
  EXPECT_FALSE(frames[2].Opaque(4, 2));
  CSprite* s = Sprite_Get(Sprite_AddEmpty());
  s->SetFramesFromBitmaps(frames, 0, 0);
  // Automatic box with trimming: each frame's image is its one-column opaque box.
  s->SetCollisionMask(true, kBBoxAutomatic, {}, kMaskPrecise, 0);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(s->Frame(i)->targetX, 3 + i) << i;
    EXPECT_EQ(s->Frame(i)->targetWidth, 1) << i;
    EXPECT_EQ(s->Frame(i)->targetY, 2) << i;
  }
  EXPECT_FALSE(Sprite_DecodeStrip(png.data(), 10, 4, false, &frames));   // cut short
  // A file found nowhere adds nothing: the next add gets the same index.
  const int before = Sprite_Count();
  EXPECT_EQ(Sprite_AddFromFile("no_such_image.png", 1, false, false, false, 0, 0), -1);
  EXPECT_EQ(Sprite_Count(), before);
}

// Remove background keys the bottom-left colour whatever its alpha, fills cleared pixels with
// an opaque neighbour's colour, and with smooth takes 32 of alpha from every pixel around
// each transparent one. Decoding keys the whole strip before cutting it into frames.
TEST_F(SpriteTest, RemovedBackgroundsTakeNeighbourColoursAndSmoothEdgesLoseAlpha) {
  constexpr uint32_t kKey = 0xFFFF00FFu, kRed = 0xFF0000FFu, kGreen = 0xFF00FF00u;
  // Row 0 opaque (red, green, red); row 1 the key colour, the middle one at half alpha.
  const auto make = [&] {
    SpriteBitmap b;
    b.width = 3;
    b.height = 2;
    b.pixels = {kRed, kGreen, kRed, kKey, (kKey & 0xFFFFFFu) | 0x80000000u, kKey};
    return b;
  };
  const struct {
    bool smooth;
    uint32_t alpha[3];   // of row 0 after keying
  } cases[] = {{false, {255, 255, 255}},
               {true, {255 - 64, 255 - 96, 255 - 64}}};   // two, three and two cleared pixels around
  for (const auto& c : cases) {
    SpriteBitmap b = make();
    b.ClearBackground(c.smooth);
    for (int x = 0; x < 3; ++x) {
      EXPECT_EQ(b.At(x, 0) >> 24, c.alpha[x]) << c.smooth << " x " << x;
      EXPECT_EQ(b.At(x, 0) & 0xFFFFFFu, (x == 1 ? kGreen : kRed) & 0xFFFFFFu);
      // Cleared pixels take the colour of the opaque pixel above them.
      EXPECT_EQ(b.At(x, 1), b.At(x, 0) & 0xFFFFFFu) << c.smooth << " x " << x;
    }
  }
  // A 2-frame strip keyed as a whole: frame 1's edge column loses alpha to frame 0's cleared
  // pixels beside it.
  std::vector<uint32_t> rgba(8 * 4, kKey);
  for (int y = 0; y < 3; ++y)
    for (int x = 4; x < 8; ++x) rgba[y * 8 + x] = kRed;
  std::vector<uint8_t> png;
  ASSERT_TRUE(Image_EncodePNG(reinterpret_cast<const uint8_t*>(rgba.data()), 8, 4, &png));
  std::vector<SpriteBitmap> frames;
  ASSERT_TRUE(Sprite_DecodeStrip(png.data(), static_cast<uint32_t>(png.size()), 2, true, &frames, true));
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].At(0, 0) >> 24, 0u);
  EXPECT_EQ(frames[0].At(3, 0), kRed & 0xFFFFFFu);     // the colour of its opaque neighbour in frame 1
  EXPECT_EQ(frames[1].At(0, 1) >> 24, 255u - 96);      // three cleared pixels to its left
  EXPECT_EQ(frames[1].At(0, 2) >> 24, 255u - 5 * 32);  // and two below
  EXPECT_EQ(frames[1].At(2, 0) >> 24, 255u);
  ASSERT_TRUE(Sprite_DecodeStrip(png.data(), static_cast<uint32_t>(png.size()), 2, true, &frames, false));
  EXPECT_EQ(frames[1].At(0, 2) >> 24, 255u);
}

}  // namespace
