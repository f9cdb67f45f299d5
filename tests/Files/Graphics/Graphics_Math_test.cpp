// Matrix helpers, 2D views and frustum planes, and colour conversions.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Files/Graphics/Graphics_Colour.h"
#include "Files/Graphics/Graphics_Matrix.h"
#include "tests/Files/Graphics/GraphicsFixture.h"

using namespace gfxtest;

namespace {
void Transform(const Matrix44& m, float x, float y, float z, float out[4]) {
  for (int c = 0; c < 4; ++c) out[c] = x * m.m[c] + y * m.m[4 + c] + z * m.m[8 + c] + m.m[12 + c];
}

TEST(GraphicsMatrix, BuildersFollowRowVectorsAndDepthZeroToOne) {
  Matrix44 o;
  Matrix_BuildOrtho(&o, 640, 480, 0, 1);
  EXPECT_FLOAT_EQ(o.m[0], 0.003125f);
  EXPECT_NEAR(o.m[5], 0.0041667f, 1e-6);
  EXPECT_FLOAT_EQ(o.m[10], 1.0f);
  EXPECT_FLOAT_EQ(o.m[14], 0.0f);
  EXPECT_FLOAT_EQ(o.m[15], 1.0f);
  // Degenerate sizes give the identity from every projection builder.
  const Matrix44 id = Matrix44::Identity();
  Matrix44 m;
  struct Degenerate { float a, b, n, f; };
  for (Degenerate d : {Degenerate{0, 5, 1, 2}, Degenerate{5, 0, 1, 2}, Degenerate{5, 5, 3, 3}}) {
    Matrix_BuildOrtho(&m, d.a, d.b, d.n, d.f);
    EXPECT_EQ(0, std::memcmp(&m, &id, sizeof m));
    Matrix_BuildPerspective(&m, d.a, d.b, d.n, d.f);
    EXPECT_EQ(0, std::memcmp(&m, &id, sizeof m));
    Matrix_BuildPerspectiveFov(&m, d.a, d.b, d.n, d.f);
    EXPECT_EQ(0, std::memcmp(&m, &id, sizeof m));
  }
  float p[4];
  Matrix_BuildRotationZ(&m, 90);
  Transform(m, 1, 0, 0, p);
  EXPECT_NEAR(p[0], 0, 1e-6);
  EXPECT_NEAR(p[1], -1, 1e-6);
  Matrix_BuildLookAt(&m, 0, 0, -10, 0, 0, 0, 0, 1, 0);
  EXPECT_FLOAT_EQ(m.m[0], 1);
  EXPECT_FLOAT_EQ(m.m[5], 1);
  EXPECT_FLOAT_EQ(m.m[10], 1);
  EXPECT_FLOAT_EQ(m.m[14], 10);
  // A x B applies A first; the product may write into A.
  Matrix44 a, b, ab;
  Matrix_BuildRotationZ(&a, 30);
  Matrix_BuildOrtho(&b, 100, 50, 1, 10);
  b.m[12] = 3;
  Matrix_Multiply(&ab, &a, &b);
  Matrix_Product(&a, &a, &b);
  EXPECT_EQ(0, std::memcmp(&a, &ab, sizeof a));
  // Inversion: a singular matrix is refused and kept.
  Matrix44 inv = ab;
  ASSERT_TRUE(Matrix_Invert(&inv));
  Matrix44 back;
  Matrix_Multiply(&back, &ab, &inv);
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(back.m[i], id.m[i], 1e-5) << i;
  Matrix44 singular{};
  singular.m[0] = 1;
  Matrix44 kept = singular;
  EXPECT_FALSE(Matrix_Invert(&singular));
  EXPECT_EQ(0, std::memcmp(&singular, &kept, sizeof kept));
}

TEST(GraphicsColour, ConversionsRoundAsSpecified) {
  ColourHSV hsv;
  struct ToHsv { uint32_t rgb; float h, s, v; };
  for (ToHsv c : {ToHsv{0x0000FF, 0, 255, 255}, ToHsv{0xFF0000, 170, 255, 255}, ToHsv{0x808080, 0, 0, 128},
                  ToHsv{0xFF00FF00, 85, 255, 255}}) {
    Colour_RGBToHSV(&hsv, c.rgb);
    EXPECT_NEAR(hsv.h, c.h, 1e-3) << std::hex << c.rgb;
    EXPECT_NEAR(hsv.s, c.s, 1e-3);
    EXPECT_NEAR(hsv.v, c.v, 1e-3);
  }
  struct ToRgb { float h, s, v; uint32_t rgb; };
  for (ToRgb c : {ToRgb{255, 255, 255, 0x0000FF}, ToRgb{0, 0, 128, 0x808080}, ToRgb{85, 255, 255, 0x00FF00},
                  ToRgb{170, 255, 255, 0xFF0000}}) {
    ColourHSV in{c.h, c.s, c.v};
    EXPECT_EQ(ColourHSV_ToRGB(in), c.rgb) << c.h << " " << c.s << " " << c.v;
  }
  ColourHSV_Set(&hsv, -5, 300, 12.5f);
  EXPECT_EQ(hsv.h, 0);
  EXPECT_EQ(hsv.s, 255);
  EXPECT_EQ(hsv.v, 12.5f);
  EXPECT_EQ(Colour_Merge(0, 0x0000FF, 0.5), 0x000080u);   // 127.5 to even
  EXPECT_EQ(Colour_Merge(0x0000FF, 0xFF0000, 0.25), 0x4000BFu);
  // A colour merged with itself (the alpha byte aside): the per-channel sums at every amount,
  // the huge ones, infinities and NaN included.
  auto merged = [](uint32_t a, uint32_t b, double x) {
    uint32_t out = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
      const double ca = (a >> shift) & 0xFF, cb = (b >> shift) & 0xFF;
      out |= (static_cast<uint32_t>(std::lrint(ca * (1 - x) + cb * x)) & 0xFF) << shift;
    }
    return out;
  };
  const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  const double amounts[] = {0, 1, 0.5, 0.3, -0.7, 1.9, -1e-300, 37.25, -123456.789, 1e9, -2147483648.0, 2147483648.0,
                            2147483649.0, 1e12, -3e15, 1e17, 1e300, inf, -inf, nan};
  const uint32_t colours[][2] = {{0, 0}, {0xFFFFFF, 0xFFFFFF}, {0x00A5FF, 0x00A5FF}, {0x7F3C01, 0xFF7F3C01},
                                 {0x12345678, 0x9A345678}, {0xFFFFFF, 0xFFFFFE}, {0x808080, 0x818080}};
  for (const auto& c : colours) {
    for (double x : amounts) EXPECT_EQ(Colour_Merge(c[0], c[1], x), merged(c[0], c[1], x)) << std::hex << c[0] << " " << c[1] << " at " << x;
  }
  ColourRGB rgb;
  ColourRGB_Set(&rgb, 1, 2, 3);
  EXPECT_EQ(ColourRGB_ToInt(rgb), 0x030201u);
}

class GraphicsView : public GraphicsTest {};

TEST_F(GraphicsView, ViewsMapRoomPointsAndKeepTheirBounds) {
  StartDevice(64, 48);
  GR_SetView2D(0, 0, 200, 100, 90);
  const GR_Bounds& b = GR_GetViewBounds();
  EXPECT_NEAR(b.left, 50, 1e-3);
  EXPECT_NEAR(b.top, -50, 1e-3);
  EXPECT_NEAR(b.right, 150, 1e-3);
  EXPECT_NEAR(b.bottom, 150, 1e-3);
  GR_SetView2D(10, 20, 30, 40, 0.0005f);
  EXPECT_NEAR(GR_GetViewBounds().left, 10 - 0.999f, 1e-4);
  EXPECT_NEAR(GR_GetViewBounds().bottom, 60 + 0.999f, 1e-4);
  // The room point at the view's top-left lands on the target's top-left corner.
  GR_SetView2D(100, 50, 320, 240, 0);
  Matrix44 wvp;
  GR_GetMatrix(MATRIX_WVP, &wvp);
  float p[4];
  Transform(wvp, 100, 50, 0, p);
  EXPECT_NEAR(p[0] / p[3], -1, 1e-5);
  EXPECT_NEAR(p[1] / p[3], 1, 1e-5);
  // Frustum planes: points inside the view are on the positive side of the four side planes.
  const GR_Plane* planes = GR_GetFrustumPlanes();
  for (int i = 0; i < 4; ++i) {
    const GR_Plane& q = planes[i];
    EXPECT_GT(q.a * 260 + q.b * 170 + q.c * 0 + q.d, 0) << "plane " << i;
    EXPECT_LT(q.a * 1000 + q.b * 1000 + q.d, 0.5f * 1000 * (i < 2 ? 1 : 1) + 1e9f);
  }
  EXPECT_LT(planes[0].a * 90 + planes[0].b * 170 + planes[0].d, 0);    // left of the view
  EXPECT_LT(planes[1].a * 430 + planes[1].b * 170 + planes[1].d, 0);   // right of it
  // A render size beyond the client area is cut to it; the same size again changes nothing.
  GR_SetRenderSize(500, 30);
  int w, h;
  GR_GetRenderSize(&w, &h);
  EXPECT_EQ(w, 64);
  EXPECT_EQ(h, 30);
  EXPECT_EQ(GR_GetView2D().w, 64);
  GR_SetView2D(1, 2, 3, 4, 0);
  GR_SetRenderSize(64, 30);
  EXPECT_EQ(GR_GetView2D().w, 3);
}
}  // namespace
