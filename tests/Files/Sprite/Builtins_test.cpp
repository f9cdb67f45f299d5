// The graphics builtins through the builtin table: the registrar's order, colours, surfaces
// read back pixel by pixel, texture coordinates of unchecked handles, sprite drawing by
// frame rule and the sprite property builtins.
#include "tests/Files/Sprite/SpriteFixture.h"

#include <vector>

#include "Files/Code/Array.h"
#include "Files/Code/Function_Table.h"
#include "Files/Code/RValue.h"
#include "Files/Function/Function_Graphics.h"
#include "Files/Function/Function_Resource.h"
#include "Files/Graphics/Graphics_Primitives.h"
#include "Files/Graphics_API/WinMetro/VertexBuilderM.h"

using namespace spritetest;
using namespace kvarchive;

namespace {

RValue Real(double d) {
  RValue v;
  v.v64 = 0;
  v.flags = 0;
  v.kind = VALUE_REAL;
  v.val = d;
  return v;
}

class GraphicsBuiltins : public SpriteTest {
 protected:
  void SetUp() override {
    SpriteTest::SetUp();
    Function_FreeTable();
    Graphics_RegisterBuiltins();
    g_Archive.header.secondGeneration = true;   // the speed rows are registered in this mode
    Function_Resource_Init();
    Graphics_RegisterSpriteBuiltins();
  }
  void TearDown() override {
    RValue_FreeAny(&last_);
    Function_FreeTable();
    SpriteTest::TearDown();
  }
  // The result of name(args...), kept until the next call.
  RValue& Call(const char* name, std::vector<double> args = {}) {
    int index = -1;
    EXPECT_TRUE(Function_Find(name, &index)) << name;
    std::vector<RValue> values;
    for (double a : args) values.push_back(Real(a));
    std::vector<RValue*> pointers;
    for (RValue& v : values) pointers.push_back(&v);
    RValue_FreeAny(&last_);
    last_ = RValue{};
    last_.kind = VALUE_UNDEFINED;
    Function_CallBuiltin(nullptr, nullptr, &last_, static_cast<int>(values.size()), index, pointers.data());
    return last_;
  }
  double Num(const char* name, std::vector<double> args = {}) { return RValue_AsReal(&Call(name, std::move(args))); }
  RValue last_{};
};

TEST_F(GraphicsBuiltins, TheRegistrarEntersTwoHundredSeventyNamesInOrder) {
  EXPECT_EQ(Graphics_BuiltinCount(), 270);
  int first = -1, nineth = -1, last = -1;
  ASSERT_TRUE(Function_Find("display_get_width", &first));
  ASSERT_TRUE(Function_Find("draw_enable_drawevent", &nineth));
  ASSERT_TRUE(Function_Find("draw_get_swf_aa_level", &last));
  EXPECT_EQ(nineth - first, 8);
  EXPECT_EQ(last - first, 269);
}

TEST_F(GraphicsBuiltins, ColoursAndOptions) {
  struct Case {
    const char* name;
    std::vector<double> args;
    double want;
  };
  const Case cases[] = {
      {"make_colour_rgb", {255, 0, 0}, 255},
      {"make_color_rgb", {0, 0, 255}, 16711680},
      {"make_colour_rgb", {256, 0, 0}, 256},
      {"colour_get_blue", {16711680}, 255},
      {"colour_get_red", {0x7F0000FF}, 255},
      {"draw_get_swf_aa_level", {}, 1},
      {"window_get_visible", {}, 1},
      {"window_get_sizeable", {}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(Num(c.name, c.args), c.want) << c.name;
  Call("draw_set_swf_aa_level", {2});
  EXPECT_EQ(Num("draw_get_swf_aa_level"), 1);
  Call("draw_set_swf_aa_level", {-0.5});
  EXPECT_EQ(Num("draw_get_swf_aa_level"), 0);
  Call("draw_set_colour", {0x123456});
  EXPECT_EQ(Num("draw_get_colour"), 0x123456);   // no alpha byte
}

TEST_F(GraphicsBuiltins, SurfacePixelsWithAndWithoutAlpha) {
  ASSERT_TRUE(GR_StartFrame());
  const double id = Num("surface_create", {8, 8});
  ASSERT_GE(id, 0);
  EXPECT_EQ(Num("surface_set_target", {id}), 1);
  GR_Draw_ClearAlpha(0x332211, 0.5f);
  VertexBuilder_Flush();
  EXPECT_EQ(Num("surface_reset_target"), 1);
  const double ext = Num("surface_getpixel_ext", {id, 2, 3});
  EXPECT_EQ(static_cast<uint32_t>(ext) & 0xFFFFFFu, 0x332211u);
  EXPECT_NE(static_cast<uint32_t>(ext) >> 24, 0u);
  EXPECT_EQ(Num("surface_getpixel", {id, 2, 3}), 0x332211);
  EXPECT_EQ(Num("surface_getpixel", {id, 20, 3}), 0);   // outside: no pixel
  gfxtest::RaisedErrors().clear();
  Call("surface_getpixel", {id + 10, 0, 0});
  EXPECT_NE(gfxtest::RaisedErrors().find("Trying to use non-existing surface."), std::string::npos);
  Call("surface_free", {id});
  EXPECT_EQ(Num("surface_exists", {id}), 0);
  GR_EndFrame(false);
}

TEST_F(GraphicsBuiltins, TextureCoordinatesFollowOnlyLiveEntries) {
  ASSERT_TRUE(LoadSprites({SpriteOf("a", {Solid(8, 4, 0xFFFFFFFFu)})}).ok);
  RValue& bad = Call("texture_get_uvs", {123456789});
  ASSERT_EQ(RValue_Kind(&bad), static_cast<uint32_t>(VALUE_ARRAY));
  const double want[8] = {0, 0, 1, 1, 0, 0, 1, 1};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(RValue_AsReal(&bad.pArray->m_Array[i]), want[i]) << i;
  RValue& uv = Call("sprite_get_uvs", {0, 0});
  ASSERT_EQ(RValue_Kind(&uv), static_cast<uint32_t>(VALUE_ARRAY));
  EXPECT_DOUBLE_EQ(RValue_AsReal(&uv.pArray->m_Array[2]), 8.0 / 2048.0);   // right edge on the packed page
}

TEST_F(GraphicsBuiltins, DrawSpriteFrameRulesAndErrors) {
  std::vector<FrameImage> frames;
  const uint32_t colours[4] = {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u, 0xFF00FFFFu};
  for (uint32_t c : colours) frames.push_back(Solid(8, 8, c));
  ASSERT_TRUE(LoadSprites({SpriteOf("four", frames)}).ok);
  ASSERT_TRUE(GR_StartFrame());
  GR_D3D_Clear(0xFF000000u, 1.0f, 7);
  Call("draw_sprite_ext", {0, -0.5, 10, 10, 1, 1, 0, 0xFFFFFF, 1});
  Call("draw_sprite", {0, -0.5, 30, 10});
  Call("draw_sprite_stretched", {0, 2, 50, 10, 16, 4});
  VertexBuilder_Flush();
  EXPECT_EQ(Pixel(12, 12), colours[3]);
  EXPECT_EQ(Pixel(32, 12), colours[0]);
  EXPECT_EQ(Pixel(64, 12), colours[2]);
  gfxtest::RaisedErrors().clear();
  Call("draw_sprite", {5, 0, 0, 0});
  EXPECT_NE(gfxtest::RaisedErrors().find("Trying to draw non-existing sprite."), std::string::npos);
  GR_EndFrame(false);
}

TEST_F(GraphicsBuiltins, SpritePropertiesAndEditing) {
  ASSERT_TRUE(LoadSprites({SpriteOf("a", {Solid(10, 6, 0xFFFFFFFFu), Solid(10, 6, 0xFFFFFFFFu)}, 2, 3)}).ok);
  EXPECT_EQ(Num("sprite_exists", {0}), 1);
  EXPECT_EQ(Num("sprite_exists", {4}), 0);
  EXPECT_EQ(Num("sprite_get_number", {0}), 2);
  EXPECT_EQ(Num("sprite_get_number", {4}), -1);
  EXPECT_EQ(Num("sprite_get_width", {0}), 10);
  EXPECT_EQ(Num("sprite_get_yoffset", {0}), 3);
  EXPECT_EQ(Num("sprite_get_bbox_right", {0}), 9);
  Call("sprite_set_offset", {0, 5, 5});
  EXPECT_EQ(Num("sprite_get_xoffset", {0}), 5);
  EXPECT_EQ(Sprite_Get(0)->cullRadius, 8);   // ceil(sqrt(25 + 25))
  const double copy = Num("sprite_duplicate", {0});
  EXPECT_EQ(copy, 1);
  EXPECT_EQ(Num("sprite_get_number", {copy}), 2);
  EXPECT_EQ(Num("sprite_delete", {copy}), 1);
  EXPECT_EQ(Num("sprite_delete", {copy}), -1);
  Call("sprite_set_speed", {0, 12, 1});
  EXPECT_EQ(Num("sprite_get_speed", {0}), 12);
  EXPECT_EQ(Num("sprite_get_speed_type", {0}), 1);
  EXPECT_EQ(Num("sprite_get_speed", {9}), -1);
}

}  // namespace
