// Shapes read back pixel by pixel, the circle precision, user primitives and their texture
// check, and the draw colour and alpha.
#include <gtest/gtest.h>

#include "Files/Graphics/Graphics_DrawState.h"
#include "Files/Graphics/Graphics_Primitives.h"
#include "tests/Files/Graphics/GraphicsFixture.h"

using namespace gfxtest;

namespace {
// Draws shapes on a 64 by 64 back buffer and judges them by single pixels read back, with the top
// byte masked off so that colour alone is compared. SetUp leaves a frame started, a black target
// and full alpha, and the tests draw straight onto that. Draw colour, alpha and circle precision
// are shared drawing state, so TearDown puts them back before the base class shuts down.
class GraphicsPrimitives : public GraphicsTest {
 protected:
  void SetUp() override {
    StartDevice(64, 64);
    ASSERT_TRUE(GR_StartFrame());
    GR_Draw_Clear(0xFF000000u);
    GR_Draw_SetAlpha(1.0f);
  }
  void TearDown() override {
    GR_Draw_SetAlpha(1.0f);
    GR_Draw_SetColour(0);
    GR_Draw_SetCirclePrecision(24);
    GraphicsTest::TearDown();
  }
  static uint32_t At(int x, int y) {
    // Shapes can still be waiting in the vertex builder; without the flush the read could miss the
    // shape just drawn.
    VertexBuilder_Flush();
    return PixelAt(GR_D3D_GetBackBufferTexture(), x, y);
  }
};

TEST_F(GraphicsPrimitives, AFilledRectangleCoversItsFarCornerAndTakesTheDrawAlpha) {
  struct Case { float alpha; uint32_t lit; };
  // Half alpha becomes the byte 127 (255 * 0.5 = 127.5, cut down), so 0xFF blended over black
  // leaves 0x7F.
  for (const Case c : {Case{1.0f, 0x0000FFu}, Case{0.5f, 0x00007Fu}}) {
    SCOPED_TRACE(c.alpha);
    GR_Draw_Clear(0xFF000000u);
    GR_Draw_SetAlpha(c.alpha);
    GR_Draw_SetColour(0x0000FF);
    GR_Draw_Rectangle(0, 0, 9, 9, 0);
    // Mismatches are counted over all 121 pixels, so a bad fill gives one failure and not one for
    // each pixel.
    int wrong = 0;
    for (int y = 0; y <= 10; ++y)
      for (int x = 0; x <= 10; ++x) {
        // Coordinates 0 to 9 are inclusive: pixel 9 is lit, and row and column 10 must stay black.
        const uint32_t want = x <= 9 && y <= 9 ? c.lit : 0u;
        wrong += (At(x, y) & 0xFFFFFFu) != want;
      }
    EXPECT_EQ(wrong, 0);
  }
}

TEST_F(GraphicsPrimitives, AnOutlinedRectangleLightsItsEdgesAndLeavesItsInside) {
  GR_Draw_SetColour(0x00FF00);
  GR_Draw_Rectangle(10, 10, 30, 30, 1);
  EXPECT_EQ(At(20, 20) & 0xFFFFFFu, 0u);
  // Each edge's middle lies within a pixel of the edge line.
  const int mids[4][2] = {{20, 10}, {20, 31}, {10, 20}, {31, 20}};
  for (const auto& m : mids) {
    bool lit = false;
    // The probe steps across the edge, not along it: for the middle {31, 20} it reads x 30, 31 and
    // 32 at y 20. An x of 10 or 31 marks a vertical edge, since the horizontal edges have their
    // middle at x 20.
    for (int d = -1; d <= 1; ++d) {
      const bool vertical = m[0] == 10 || m[0] == 31;
      lit |= (At(vertical ? m[0] + d : m[0], vertical ? m[1] : m[1] + d) & 0xFFFFFFu) == 0x00FF00u;
    }
    EXPECT_TRUE(lit) << m[0] << ", " << m[1];
  }
}

TEST_F(GraphicsPrimitives, CirclePrecisionIsAMultipleOfFourFromFourToSixtyFour) {
  // Values round down to a multiple of four and are held to 4 to 64: 63 gives 60, 100 gives 64,
  // and 2 is raised to 4.
  const int cases[][2] = {{2, 4}, {5, 4}, {63, 60}, {100, 64}, {24, 24}};
  for (const auto& c : cases) {
    GR_Draw_SetCirclePrecision(c[0]);
    EXPECT_EQ(GR_Draw_GetCirclePrecision(), c[1]) << c[0];
  }
}

TEST_F(GraphicsPrimitives, CirclesAndEllipsesFillAroundTheirOffsetCentre) {
  GR_Draw_SetColour(0xFFFFFF);
  GR_Draw_Circle(30, 30, 10, 0);
  EXPECT_EQ(At(31, 31) & 0xFFFFFFu, 0xFFFFFFu);
  // Measured from the centre pixel (31, 31), x 39 is 8 away and inside radius 10, while x 43 and y
  // 19 are 12 away and outside.
  EXPECT_EQ(At(39, 31) & 0xFFFFFFu, 0xFFFFFFu);
  EXPECT_EQ(At(43, 31) & 0xFFFFFFu, 0u);
  EXPECT_EQ(At(31, 19) & 0xFFFFFFu, 0u);
  // Without this clear the filled circle would still light the centre and hide what the outline
  // does.
  GR_Draw_Clear(0xFF000000u);
  GR_Draw_Circle(30, 30, 10, 1);
  EXPECT_EQ(At(31, 31) & 0xFFFFFFu, 0u);   // an outline leaves the centre
}

TEST_F(GraphicsPrimitives, AHealthBarFillsItsShareInTheBlendedColour) {
  GR_Draw_Healthbar(0, 0, 40, 9, 75, 0x000000, 0x0000FF, 0x00FF00, 0xFF0000, 0, false, false);
  // 75 lies halfway between 50 and 100, hence the even blend of the last two bar colours. Half of
  // 0xFF rounds up to 0x80 here, unlike the draw alpha, which is cut to 0x7F.
  const uint32_t want = Colour_Lerp(0x00FF00, 0xFF0000, 0.5f);
  EXPECT_EQ(want, 0x808000u);
  EXPECT_EQ(At(5, 5) & 0xFFFFFFu, want);
  // The bar is 40 wide, so 75 percent ends at x 30: 29 is filled and 33 shows the black
  // background.
  EXPECT_EQ(At(29, 5) & 0xFFFFFFu, want);
  EXPECT_EQ(At(33, 5) & 0xFFFFFFu, 0u);
}

TEST_F(GraphicsPrimitives, AUserPrimitiveSubmitsEveryCapturedVertexUpToTheLimit) {
  GR_Draw_PrimitiveBegin(PR_TriangleList, -1);
  const float quad[6][2] = {{0, 0}, {20, 0}, {20, 20}, {20, 20}, {0, 20}, {0, 0}};
  for (const auto& p : quad) GR_Draw_Vertex_Colour(p[0], p[1], 0xFF0000, 1.0f);
  GR_Draw_Vertex(50, 50);   // a seventh, not a whole triangle, still goes with the block
  EXPECT_EQ(GR_Draw_CapturedVertices(), 7);
  GR_Draw_PrimitiveEnd();
  EXPECT_EQ(At(10, 10) & 0xFFFFFFu, 0xFF0000u);
  GR_Draw_PrimitiveBegin(PR_PointList, -1);
  for (int i = 0; i < 1005; ++i) GR_Draw_Vertex(1, 1);
  // The count stops at 1001 although 1005 vertices were offered; the extra calls must not write
  // past the block.
  EXPECT_EQ(GR_Draw_CapturedVertices(), 1001);
}

TEST_F(GraphicsPrimitives, ATextureThatIsNeitherALoadedPageNorALiveEntryIsRefused) {
  struct Case { const char* name; int64_t value; bool refused; };
  const int page = SolidPage(2, 2, 0xFFFFFFFFu);
  // Only -1 means no texture; -77 is refused like a stray id. The large value needs more than 32
  // bits, so it must be checked at full width.
  const Case cases[] = {{"none", -1, false}, {"a loaded page", page, false}, {"an unused page id", 5000, true},
                        {"a stray large number", 0x7FFF12345678ll, true}, {"a negative number", -77, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RaisedErrors().clear();
    GR_Draw_PrimitiveBegin(PR_TriangleList, c.value);
    EXPECT_EQ(RaisedErrors().find("Illegal texture supplied.") != std::string::npos, c.refused);
    GR_Draw_Vertex(0, 0);
    // A count of 1 in each round also shows that beginning a block drops the vertices of the one
    // before.
    EXPECT_EQ(GR_Draw_CapturedVertices(), 1);   // vertices are still captured
  }
}

TEST_F(GraphicsPrimitives, TheDrawAlphaIsKeptAsATruncatedByteOnTheDrawColour) {
  GR_Draw_SetColour(0x123456);
  GR_Draw_SetAlpha(0.5f);
  EXPECT_EQ(GR_Draw_GetAlphaByte(), 127u);
  // The getter gives back the stored byte, about 0.498, and not the 0.5 that was set.
  EXPECT_FLOAT_EQ(GR_Draw_GetAlpha(), 127.0f / 255.0f);
  EXPECT_EQ(GR_Draw_GetColour(), 0x7F123456u);
  GR_Draw_SetColour(0xFF654321u);   // a colour's own top byte is replaced
  EXPECT_EQ(GR_Draw_GetColour(), 0x7F654321u);
  // Alpha above 1 is held at 1 before it becomes a byte, so it cannot spill into other bits.
  GR_Draw_SetAlpha(3.0f);
  EXPECT_EQ(GR_Draw_GetAlphaByte(), 255u);
}

}  // namespace

namespace {
// Every shape given its colours takes the draw alpha, whatever the colours' own top byte.
TEST_F(GraphicsPrimitives, ShapesGivenTheirColoursTakeTheDrawAlpha) {
  struct Shape {
    const char* name;
    void (*draw)(uint32_t c);
    int x, y;   // a pixel the shape covers
  };
  const Shape shapes[] = {
      {"point", [](uint32_t c) { GR_Draw_Point_Colour(10, 10, c); }, 10, 10},
      {"line", [](uint32_t c) { GR_Draw_Line_Colour(0, 10, 30, 10, c, c); }, 15, 11},
      {"wide line", [](uint32_t c) { GR_Draw_LineWidth_Colour(0, 10, 30, 10, 4, c, c); }, 15, 11},
      {"rectangle", [](uint32_t c) { GR_Draw_Rectangle_Colour(0, 0, 20, 20, c, c, c, c, 0); }, 10, 10},
      {"round rectangle", [](uint32_t c) { GR_Draw_RoundRect_Colour(0, 0, 20, 20, 4, 4, c, c, 0); }, 10, 10},
      {"ellipse", [](uint32_t c) { GR_Draw_Ellipse_Colour(0, 0, 20, 20, c, c, 0); }, 10, 10},
      {"circle", [](uint32_t c) { GR_Draw_Circle_Colour(10, 10, 8, c, c, 0); }, 11, 11},
      {"triangle", [](uint32_t c) { GR_Draw_Triangle_Colour(0, 0, 30, 0, 0, 30, c, c, c, 0); }, 5, 5},
  };
  struct Tone { float alpha; uint32_t colour, lit; };
  // The third tone carries 0xFF in its own top byte yet must look like the second, because the
  // draw alpha replaces that byte.
  const Tone tones[] = {{1.0f, 0x0000FFu, 0x0000FFu}, {0.5f, 0x0000FFu, 0x00007Fu}, {0.5f, 0xFF0000FFu, 0x00007Fu}};
  for (const Shape& s : shapes)
    for (const Tone& t : tones) {
      SCOPED_TRACE(::testing::Message() << s.name << " alpha " << t.alpha << " colour " << std::hex << t.colour);
      // Half alpha blends with what is already there, so each draw needs a black target to give
      // 0x7F.
      GR_Draw_Clear(0xFF000000u);
      GR_Draw_SetAlpha(t.alpha);
      s.draw(t.colour);
      EXPECT_EQ(At(s.x, s.y) & 0xFFFFFFu, t.lit);
    }
}
}  // namespace
