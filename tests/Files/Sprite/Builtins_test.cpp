// The graphics builtins through the builtin table: the registrar's order, colours, surfaces
// read back pixel by pixel, texture coordinates of unchecked handles, sprite drawing by
// frame rule and the sprite property builtins.
#include "tests/Files/Sprite/SpriteFixture.h"

#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include "Files/Base/Error.h"
#include "Files/Code/Array.h"
#include "Files/Code/GC.h"
#include "Files/Code/Function_Table.h"
#include "Files/Code/RValue.h"
#include "Files/Code/KvObject.h"
#include "Files/Code/RefString.h"
#include "Files/Graphics/Graphics_TexturePages.h"
#include "Files/Variable/Variable_Names.h"
#include "Files/Function/Function_Graphics.h"
#include "Files/Function/Function_Resource.h"
#include "Files/Graphics/Graphics_Primitives.h"
#include "Files/Graphics_API/Image/Image_Decode.h"
#include "Files/Support/Support_Paths.h"
#include "Files/Graphics_API/WinMetro/Graphics_DisplayM.h"
#include "Files/Graphics_API/WinMetro/VertexBuilderM.h"
#include "Platform/Timing.h"
#include "tests/Files/Code/ObjectTestSupport.h"

using namespace spritetest;
using namespace kvarchive;

namespace {

// Pixels are packed 0xAABBGGRR, so red is the lowest byte and blue the third: 0xFF0000FF is opaque
// red and 0xFFFF0000 opaque blue.
constexpr uint32_t kRedPixel = 0xFF0000FFu, kBluePixel = 0xFFFF0000u;

// Makes a number argument for a builtin. The value is declared without an initialiser, so the
// payload and flags are cleared before the kind and number are set.
RValue Real(double d) {
  RValue v;
  v.v64 = 0;
  v.flags = 0;
  v.kind = VALUE_REAL;
  v.val = d;
  return v;
}

// Runs builtins the way a script does: a name is looked up in the function table, the arguments go
// in as an array of RValue pointers, and the result lands in last_. Each test gets a freshly
// filled table.
class GraphicsBuiltins : public SpriteTest {
 protected:
  void SetUp() override {
    SpriteTest::SetUp();
    // The table is emptied first, so the rows found by a test come from the registrars run below
    // and not from an earlier fixture.
    Function_FreeTable();
    Graphics_RegisterBuiltins();
    g_Archive.header.secondGeneration = true;   // the speed rows are registered in this mode
    Function_Resource_Init();
    Graphics_RegisterSpriteBuiltins();
  }
  void TearDown() override {
    // The last result may own a string, array or struct, so it is released while the table and the
    // graphics set up by the base class still exist.
    RValue_FreeAny(&last_);
    Function_FreeTable();
    SpriteTest::TearDown();
  }
  // The result of name(args...), kept until the next call.
  RValue& Call(const char* name, std::vector<double> args = {}) {
    // An EXPECT is used because the ASSERT macros return without a value and so cannot stand in a
    // function that returns a reference.
    int index = -1;
    EXPECT_TRUE(Function_Find(name, &index)) << name;
    std::vector<RValue> values;
    for (double a : args) values.push_back(Real(a));
    // The pointers are taken in a second loop, once values has stopped growing: a push_back can
    // move the elements and leave earlier pointers dangling.
    std::vector<RValue*> pointers;
    for (RValue& v : values) pointers.push_back(&v);
    // The old result is released before it is overwritten, or what it owns would be lost. Starting
    // from undefined lets a test tell a builtin that sets no result from one that returns 0. Since
    // every call reuses last_, a reference kept from an earlier call then shows the newer result.
    RValue_FreeAny(&last_);
    last_ = RValue{};
    last_.kind = VALUE_UNDEFINED;
    Function_CallBuiltin(nullptr, nullptr, &last_, static_cast<int>(values.size()), index, pointers.data());
    return last_;
  }
  // Returns a plain double, which stays valid across later calls, unlike the reference from Call.
  double Num(const char* name, std::vector<double> args = {}) { return RValue_AsReal(&Call(name, std::move(args))); }
  // The result of name(values...); the values are freed after the call.
  RValue& CallValues(const char* name, std::vector<RValue> values) {
    // Takes over the values handed in: they are freed here after the call, so a test must not free
    // a string or array it passed. Arguments that are not plain numbers go this way, as Call
    // builds only reals.
    int index = -1;
    EXPECT_TRUE(Function_Find(name, &index)) << name;
    std::vector<RValue*> pointers;
    for (RValue& v : values) pointers.push_back(&v);
    RValue_FreeAny(&last_);
    last_ = RValue{};
    last_.kind = VALUE_UNDEFINED;
    Function_CallBuiltin(nullptr, nullptr, &last_, static_cast<int>(values.size()), index, pointers.data());
    for (RValue& v : values) RValue_FreeAny(&v);
    return last_;
  }
  // Owned by the fixture: freed at the start of the next call and in TearDown. A test that
  // releases it early must reset it as well.
  RValue last_{};
};

// Only distances between indexes are checked, so the table may hold other rows before these. With
// 270 rows in a run, the ninth lies 8 after the first and the last lies 269 after it.
TEST_F(GraphicsBuiltins, TheRegistrarEntersTwoHundredSeventyNamesInOrder) {
  EXPECT_EQ(Graphics_BuiltinCount(), 270);
  int first = -1, nineth = -1, last = -1;
  ASSERT_TRUE(Function_Find("display_get_width", &first));
  ASSERT_TRUE(Function_Find("draw_enable_drawevent", &nineth));
  ASSERT_TRUE(Function_Find("draw_get_swf_aa_level", &last));
  EXPECT_EQ(nineth - first, 8);
  EXPECT_EQ(last - first, 269);
}

// Headless there is no display mode to read a rate from. The timing method takes 0 (sleep)
// and 1 (vertical blanks) only; the sleep margin keeps all 32 bits and reads back unsigned.
TEST_F(GraphicsBuiltins, DisplayFrequencyTimingMethodAndSleepMargin) {
  EXPECT_EQ(Num("display_get_frequency"), 0);
  EXPECT_EQ(Num("display_get_timing_method"), 1);
  struct Step {
    double set, want;
  };
  // The rows build on each other, because a refused value leaves the method as the row before set
  // it. 2 is refused while the method is 1, so 1 is read; -1 and 7 are refused while it is 0, so 0
  // is read. 0.4 is accepted as 0, which shows because the row before it set 1.
  const Step methods[] = {{2, 1}, {0, 0}, {-1, 0}, {7, 0}, {1, 1}, {0.4, 0}, {1, 1}};
  for (const Step& m : methods) {
    EXPECT_EQ(Call("display_set_timing_method", {m.set}).kind, VALUE_UNDEFINED);
    EXPECT_EQ(Num("display_get_timing_method"), m.want) << m.set;
    // The pacing state must follow the builtin: timingSleep is true exactly while the method is 0.
    EXPECT_EQ(GR_GetPacing().timingSleep, m.want == 0) << m.set;
  }
  const int32_t savedMargin = Timing_GetSleepMargin();
  // The same 32 bits are signed when stored and unsigned when read: -1 is kept as 0xFFFFFFFF and
  // comes back as 4294967295.
  const Step margins[] = {{25, 25}, {0, 0}, {-1, 4294967295.0}, {2147483647, 2147483647}};
  for (const Step& m : margins) {
    Call("display_set_sleep_margin", {m.set});
    EXPECT_EQ(Num("display_get_sleep_margin"), m.want) << m.set;
  }
  Call("display_set_sleep_margin", {12});
  EXPECT_EQ(Timing_GetSleepMargin(), 12);   // the margin the frame loop's sleeps keep
  // The margin and the timing method outlive the fixture, so both are put back for the tests that
  // follow.
  Timing_SetSleepMargin(savedMargin);
  GR_SetTimingMethodSleep(false);
}

TEST_F(GraphicsBuiltins, ColoursAndOptions) {
  struct Case {
    const char* name;
    std::vector<double> args;
    double want;
  };
  // A colour is red + green * 256 + blue * 65536, so blue 255 gives 16711680. Parts are not
  // clamped: red 256 sets the lowest bit of green. Reading red takes the low byte alone, so the
  // 0x7F on top of 0x7F0000FF does not matter.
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
  // Levels outside 0..1 are brought to the nearer end: 2 reads back as 1 and -0.5 as 0.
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
  // The surface is filled while it is the target, and read only after the target is reset.
  GR_Draw_ClearAlpha(0x332211, 0.5f);
  VertexBuilder_Flush();
  EXPECT_EQ(Num("surface_reset_target"), 1);
  // The extended read returns all 32 bits as a double, which holds them exactly. The cast back to
  // uint32_t allows colour and alpha to be checked apart; the alpha need only be non-zero here,
  // while the colour must match exactly.
  const double ext = Num("surface_getpixel_ext", {id, 2, 3});
  EXPECT_EQ(static_cast<uint32_t>(ext) & 0xFFFFFFu, 0x332211u);
  EXPECT_NE(static_cast<uint32_t>(ext) >> 24, 0u);
  // The plain read gives the same pixel with the alpha byte dropped, so it can be compared whole.
  EXPECT_EQ(Num("surface_getpixel", {id, 2, 3}), 0x332211);
  EXPECT_EQ(Num("surface_getpixel", {id, 20, 3}), 0);   // outside: no pixel
  gfxtest::RaisedErrors().clear();
  // Ten past the only surface made here is an id with no surface, which raises an error, whereas a
  // pixel outside a live surface just reads 0.
  Call("surface_getpixel", {id + 10, 0, 0});
  EXPECT_NE(gfxtest::RaisedErrors().find("Trying to use non-existing surface."), std::string::npos);
  Call("surface_free", {id});
  EXPECT_EQ(Num("surface_exists", {id}), 0);
  GR_EndFrame(false);
}

TEST_F(GraphicsBuiltins, TextureCoordinatesFollowOnlyLiveEntries) {
  ASSERT_TRUE(LoadSprites({SpriteOf("a", {Solid(8, 4, 0xFFFFFFFFu)})}).ok);
  // A handle that matches no live page entry is answered with the whole texture, 0,0 to 1,1,
  // followed by the same four numbers again, and not with an error.
  RValue& bad = Call("texture_get_uvs", {123456789});
  ASSERT_EQ(RValue_Kind(&bad), static_cast<uint32_t>(VALUE_ARRAY));
  const double want[8] = {0, 0, 1, 1, 0, 0, 1, 1};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(RValue_AsReal(&bad.pArray->m_Array[i]), want[i]) << i;
  // This call reuses last_, so bad now refers to the new result too, and its array must not be
  // read past this point.
  RValue& uv = Call("sprite_get_uvs", {0, 0});
  ASSERT_EQ(RValue_Kind(&uv), static_cast<uint32_t>(VALUE_ARRAY));
  EXPECT_DOUBLE_EQ(RValue_AsReal(&uv.pArray->m_Array[2]), 8.0 / 2048.0);   // right edge on the packed page
}

TEST_F(GraphicsBuiltins, DrawSpriteFrameRulesAndErrors) {
  std::vector<FrameImage> frames;
  // Each frame has its own colour, so one pixel of a drawn sprite tells which frame was used.
  const uint32_t colours[4] = {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u, 0xFF00FFFFu};
  for (uint32_t c : colours) frames.push_back(Solid(8, 8, c));
  ASSERT_TRUE(LoadSprites({SpriteOf("four", frames)}).ok);
  ASSERT_TRUE(GR_StartFrame());
  GR_D3D_Clear(0xFF000000u, 1.0f, 7);
  // The same sub-image -0.5 gives different frames by builtin. draw_sprite_ext takes it down to
  // -1, which wraps round four frames to frame 3; draw_sprite ends on frame 0.
  Call("draw_sprite_ext", {0, -0.5, 10, 10, 1, 1, 0, 0xFFFFFF, 1});
  Call("draw_sprite", {0, -0.5, 30, 10});
  // Frame 2 is stretched from 8 x 8 to 16 x 4, covering x 50..65. The pixel read at x 64 lies
  // beyond the 50..57 of an unstretched frame, so it is blue only if the width was applied.
  Call("draw_sprite_stretched", {0, 2, 50, 10, 16, 4});
  // Draws are gathered in the vertex builder; without this flush the pixel reads below could come
  // before the sprites reach the back buffer.
  VertexBuilder_Flush();
  EXPECT_EQ(Pixel(12, 12), colours[3]);
  EXPECT_EQ(Pixel(32, 12), colours[0]);
  EXPECT_EQ(Pixel(64, 12), colours[2]);
  gfxtest::RaisedErrors().clear();
  // Only sprite 0 is loaded, so index 5 must raise the error and draw nothing.
  Call("draw_sprite", {5, 0, 0, 0});
  EXPECT_NE(gfxtest::RaisedErrors().find("Trying to draw non-existing sprite."), std::string::npos);
  GR_EndFrame(false);
}

TEST_F(GraphicsBuiltins, SpritePropertiesAndEditing) {
  // Two frames of 10 x 6 with the origin at (2, 3). Box edges are inclusive, so the right edge of
  // a sprite 10 wide is 9.
  ASSERT_TRUE(LoadSprites({SpriteOf("a", {Solid(10, 6, 0xFFFFFFFFu), Solid(10, 6, 0xFFFFFFFFu)}, 2, 3)}).ok);
  EXPECT_EQ(Num("sprite_exists", {0}), 1);
  EXPECT_EQ(Num("sprite_exists", {4}), 0);
  EXPECT_EQ(Num("sprite_get_number", {0}), 2);
  EXPECT_EQ(Num("sprite_get_number", {4}), -1);
  EXPECT_EQ(Num("sprite_get_width", {0}), 10);
  EXPECT_EQ(Num("sprite_get_yoffset", {0}), 3);
  EXPECT_EQ(Num("sprite_get_bbox_right", {0}), 9);
  // Moving the origin must also renew the cull radius, the distance from the origin to the
  // farthest corner. From (5, 5) the top corners are 5 across and 5 up, 7.07 away, rounded up to
  // 8.
  Call("sprite_set_offset", {0, 5, 5});
  EXPECT_EQ(Num("sprite_get_xoffset", {0}), 5);
  EXPECT_EQ(Sprite_Get(0)->cullRadius, 8);   // ceil(sqrt(25 + 25))
  // The copy takes the next index, 1, as one sprite is loaded. Deleting it works once; the second
  // delete finds no sprite and gives -1.
  const double copy = Num("sprite_duplicate", {0});
  EXPECT_EQ(copy, 1);
  EXPECT_EQ(Num("sprite_get_number", {copy}), 2);
  EXPECT_EQ(Num("sprite_delete", {copy}), 1);
  EXPECT_EQ(Num("sprite_delete", {copy}), -1);
  // Speed and speed type are set together and read apart; a missing sprite reads as -1.
  Call("sprite_set_speed", {0, 12, 1});
  EXPECT_EQ(Num("sprite_get_speed", {0}), 12);
  EXPECT_EQ(Num("sprite_get_speed_type", {0}), 1);
  EXPECT_EQ(Num("sprite_get_speed", {9}), -1);
}

// An archive sprite has no frame bitmaps: its automatic box comes from the pixels read back
// from its pages (every frame's opaque pixels), and the sprite is left without bitmaps.
TEST_F(GraphicsBuiltins, AnAutomaticBoxOfArchiveFramesIsReadBackFromTheirPages) {
  // Makes a 12 x 10 frame that is green inside the given box, edges included, and fully
  // transparent elsewhere.
  auto opaqueIn = [](int l, int t, int r, int b) {
    return Image(12, 10, [=](int x, int y) { return x >= l && x <= r && y >= t && y <= b ? 0xFF00FF00u : 0u; });
  };
  ASSERT_TRUE(LoadSprites({SpriteOf("a", {opaqueIn(4, 2, 9, 5), opaqueIn(1, 7, 2, 8)})}).ok);
  ASSERT_TRUE(Sprite_Get(0)->bitmaps.empty());
  // Mode 1 takes the whole 12 x 10 image, so right is 11 and bottom 9. Going through it first
  // means the automatic box below must be worked out anew and cannot be left over from loading.
  Call("sprite_set_bbox_mode", {0, 1});
  EXPECT_EQ(Num("sprite_get_bbox_right", {0}), 11);
  EXPECT_EQ(Num("sprite_get_bbox_bottom", {0}), 9);
  // Mode 0 joins the opaque boxes of both frames: (4, 2)-(9, 5) and (1, 7)-(2, 8) give left 1, top
  // 2, right 9, bottom 8. Looking at a single frame would miss at least one of these edges.
  Call("sprite_set_bbox_mode", {0, 0});
  EXPECT_EQ(Num("sprite_get_bbox_left", {0}), 1);
  EXPECT_EQ(Num("sprite_get_bbox_top", {0}), 2);
  EXPECT_EQ(Num("sprite_get_bbox_right", {0}), 9);
  EXPECT_EQ(Num("sprite_get_bbox_bottom", {0}), 8);
  EXPECT_TRUE(Sprite_Get(0)->bitmaps.empty());
  gfxtest::RaisedErrors().clear();
  // Reading pixels back for the box does not make the sprite editable: merging still demands a
  // duplicated sprite.
  Call("sprite_merge", {0, 0});
  EXPECT_NE(gfxtest::RaisedErrors().find("requires the destination sprite to have been duplicated"), std::string::npos);
}

// No skeletal runtime: every skeleton row gives what it gives without a skeleton.
TEST_F(GraphicsBuiltins, SkeletonRowsAnswerAsForAnInstanceWithoutASkeleton) {
  struct Case {
    const char* name;
    std::vector<double> args;
    double want;
  };
  // Rows that answer with a real number. The fallback is 0 for some and -1 for others with no
  // common rule, so each is listed with its own value.
  const Case reals[] = {
      {"skeleton_animation_set", {0}, 0},          {"skeleton_animation_set_ext", {0, 1}, -1},
      {"skeleton_animation_mix", {0, 0, 1}, -1},   {"skeleton_animation_clear", {0}, 0},
      {"skeleton_animation_get_duration", {0}, 0}, {"skeleton_animation_get_frames", {0}, 0},
      {"skeleton_animation_get_frame", {0}, -1},   {"skeleton_animation_set_frame", {0, 3}, 0},
      {"skeleton_animation_get_position", {0}, -1}, {"skeleton_animation_set_position", {0, 1.25}, 0},
      {"skeleton_skin_set", {0}, -1},              {"skeleton_attachment_set", {0, 0}, -1},
      {"skeleton_attachment_create", {0, 0, 0, 0, 0, 1, 1, 0}, -1},
      {"skeleton_attachment_replace_colour", {0, 0, 0, 0, 0, 1, 1, 0, 255, 1}, -1},
      {"skeleton_collision_draw_set", {1}, -1},    {"skeleton_bone_data_get", {0, 0}, -1},
      {"skeleton_bone_state_set", {0, 0}, -1},     {"skeleton_slot_colour_set", {0, 255, 1}, -1},
      {"skeleton_slot_color_get", {0}, -1},        {"skeleton_slot_alpha_get", {0}, -1},
      {"skeleton_slot_data_instance", {0}, -1},    {"skeleton_get_num_bounds", {}, 0},
      {"draw_skeleton", {0, 0, 0, 0, 0, 0, 1, 1, 0, 255, 1}, -1},
      {"draw_skeleton_collision", {0, 0, 0, 0, 0, 1, 1, 0, 255}, -1},
  };
  for (const Case& c : reals) {
    RValue& r = Call(c.name, c.args);
    // The kind is checked as well as the value, since a false boolean also reads as 0 through
    // RValue_AsReal.
    EXPECT_EQ(RValue_Kind(&r), uint32_t{VALUE_REAL}) << c.name;
    EXPECT_EQ(RValue_AsReal(&r), c.want) << c.name;
  }
  // These two answer with a boolean, so they stand apart from the rows of reals above.
  for (const char* name : {"skeleton_animation_is_looping", "skeleton_animation_is_finished"}) {
    RValue& r = Call(name, {0});
    EXPECT_EQ(RValue_Kind(&r), uint32_t{VALUE_BOOL}) << name;
    EXPECT_EQ(RValue_AsReal(&r), 0) << name;
  }
  for (const char* name : {"skeleton_animation_get", "skeleton_skin_get", "skeleton_attachment_get"}) {
    RValue& r = Call(name, {0});
    // The kind must be a string before the text is read, hence an ASSERT that ends the test here.
    ASSERT_EQ(RValue_Kind(&r), uint32_t{VALUE_STRING}) << name;
    EXPECT_STREQ(RValue_GetCString(&r), "") << name;
  }
  for (const char* name : {"skeleton_attachment_destroy", "skeleton_attachment_exists"})
    EXPECT_EQ(RValue_Kind(&Call(name, {0})), uint32_t{VALUE_UNDEFINED}) << name;
  // Turns an array result into strings so that one comparison covers length, order and kind:
  // strings are quoted and numbers are cut to integers. A result that is not an array becomes a
  // one-element list saying so, which keeps it distinct from an empty array.
  auto elements = [](RValue& r) {
    std::vector<std::string> out;
    if (RValue_Kind(&r) != VALUE_ARRAY || !r.pArray) return std::vector<std::string>{"not an array"};
    for (int i = 0; i < r.pArray->m_length; ++i) {
      RValue& e = r.pArray->m_Array[i];
      out.push_back(RValue_Kind(&e) == VALUE_STRING ? "'" + std::string(RValue_GetCString(&e)) + "'"
                                                    : std::to_string(static_cast<int>(RValue_AsReal(&e))));
    }
    return out;
  };
  EXPECT_EQ(elements(Call("skeleton_animation_get_event_frames", {0, 0})), std::vector<std::string>{"-1"});
  EXPECT_EQ(elements(Call("skeleton_get_minmax")), (std::vector<std::string>{"0", "0", "0", "0"}));
  EXPECT_EQ(elements(Call("skeleton_get_bounds", {0})), (std::vector<std::string>{"0", "''"}));
  EXPECT_EQ(elements(Call("skeleton_find_slot", {0, 0, 0})), std::vector<std::string>{});
  // The blend mode switch is kept and read back even without a skeleton. The last call turns it
  // off again, so it does not stay on for later tests.
  Call("draw_enable_skeleton_blendmodes", {1});
  EXPECT_EQ(Num("draw_get_enable_skeleton_blendmodes"), 1);
  EXPECT_EQ(Num("draw_enable_skeleton_blendmodes", {0}), -1);
  EXPECT_EQ(Num("draw_get_enable_skeleton_blendmodes"), 0);
}

TEST_F(GraphicsBuiltins, SkeletonQueriesRefuseOtherSpritesAndSkinNamesMustBeStrings) {
  ASSERT_TRUE(LoadSprites({SpriteOf("a", {Solid(4, 4, 0xFFFFFFFFu)})}).ok);
  const struct {
    const char* name;
    double sprite;
    const char* message;
  } refusals[] = {
      {"skeleton_animation_list", 0, "skeleton_animation_list: Sprite is not a Skeleton"},
      {"skeleton_bone_list", 0, "skeleton_skin_list: Sprite is not a Skeleton"},
      {"skeleton_slot_list", 7, "skeleton_skin_list: Sprite is not a Skeleton"},
      {"skeleton_slot_data", 0, "skeleton_slot_map: Sprite is not a Skeleton"},
  };
  // The message is matched as text, and the name at its head is not the called builtin's in three
  // of the four rows.
  for (const auto& r : refusals) {
    gfxtest::RaisedErrors().clear();
    // A refused query both raises its error and returns -1. The extra 0 serves the builtins that
    // take a second argument.
    EXPECT_EQ(Num(r.name, {r.sprite, 0}), -1) << r.name;
    EXPECT_NE(gfxtest::RaisedErrors().find(r.message), std::string::npos) << r.name << ": " << gfxtest::RaisedErrors();
  }
  auto text = [](const char* t) {
    RValue v{};
    RValue_SetString(&v, t);
    return v;
  };
  RValue names{};
  // Two elements, of which only the first is made a string, so the check must get past element 0
  // and name element 1 in its message.
  RValue_InitArray(&names, Array_CreateSized(2));
  RValue_SetString(&names.pArray->m_Array[0], "head");
  gfxtest::RaisedErrors().clear();
  // The array goes to CallValues, which frees it, so names is not freed or used again here.
  EXPECT_EQ(RValue_Kind(&CallValues("skeleton_skin_create", {text("s"), names})), uint32_t{VALUE_UNDEFINED});
  EXPECT_NE(gfxtest::RaisedErrors().find("skeleton_skin_create argument 2 [array element 1] incorrect type"),
            std::string::npos)
      << gfxtest::RaisedErrors();
  gfxtest::RaisedErrors().clear();
  // A plain number in place of the list fails earlier, with a message that names the argument and
  // the expected type but no element.
  CallValues("skeleton_skin_create", {text("s"), Real(3)});
  EXPECT_NE(gfxtest::RaisedErrors().find("skeleton_skin_create argument 2 incorrect type"), std::string::npos);
  EXPECT_NE(gfxtest::RaisedErrors().find("expecting an Array"), std::string::npos);
  console.text.clear();
  // No instance -1 exists. This is reported on the console and by the result -1, not as a raised
  // error.
  EXPECT_EQ(Num("draw_skeleton_instance", {-1, 0, 0, 0}), -1);
  EXPECT_NE(console.text.find("skeleton_draw_instance: could not find specified instance -1"), std::string::npos);
}

// Saved images land in a save area of their own, read back through the PNG decoder.
class GraphicsSaving : public GraphicsBuiltins {
 protected:
  void SetUp() override {
    GraphicsBuiltins::SetUp();
    // The random suffix keeps the folders of test runs at the same time apart.
    dir_ = std::filesystem::temp_directory_path() / ("kv_shots_" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(dir_);
    // The data folder is redirected before UseSaveArea resets the shell paths, so that the paths
    // worked out afterwards lie under dir_.
    setenv("XDG_DATA_HOME", dir_.c_str(), 1);
    UseSaveArea();
  }
  // Loading an archive names another game: the save area is named again.
  void UseSaveArea() {
    // The game name becomes the folder under dir_, where Load looks for "shots". The paths are
    // reset after the name is set, or one worked out for the earlier name could still be in use.
    // Call this again after each LoadSprites.
    g_Archive.header.gameName = "shots";
    ResetShellPaths();
  }
  void TearDown() override {
    ResetShellPaths();
    g_Archive.header.gameName.clear();
    std::filesystem::remove_all(dir_);
    GraphicsBuiltins::TearDown();
  }
  // Makes a string argument. It must be freed by whoever holds it, which CallValues does for the
  // arguments it is given.
  RValue Text(const char* t) {
    RValue v{};
    RValue_SetString(&v, t);
    return v;
  }
  // The saved file's pixels as 0xAABBGGRR, with its size; empty when there is no file.
  std::vector<uint32_t> Load(const char* name, int* w, int* h) {
    // A missing file reads as no bytes and gives an empty result with w and h untouched, so sizes
    // from an earlier Load remain in them.
    std::ifstream in(dir_ / "shots" / name, std::ios::binary);
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), {});
    if (file.empty()) return {};
    uint8_t* px = ReadPNG_Decode(file.data(), static_cast<uint32_t>(file.size()), w, h, false);
    std::vector<uint32_t> out;
    // Decoded bytes come as red, green, blue, alpha. A failed decode leaves px null and the loop
    // does not run. Alpha is widened to unsigned first, because shifting 128 or more up by 24 bits
    // does not fit a signed int.
    for (int i = 0; px && i < *w * *h; ++i)
      out.push_back(px[4 * i] | (px[4 * i + 1] << 8) | (px[4 * i + 2] << 16) | (uint32_t{px[4 * i + 3]} << 24));
    // The decoded buffer belongs to the caller and goes back to the memory manager it came from.
    if (px) MemoryManager::Free(px);
    return out;
  }
  std::filesystem::path dir_;
};

TEST_F(GraphicsSaving, SurfaceSavesKeepAlphaAndScreenSavesAreOpaque) {
  // 4 x 3 pixels, so a full save must decode to 12.
  const int id = static_cast<int>(Num("surface_create", {4, 3}));
  Call("surface_set_target", {double(id)});
  Call("draw_clear_alpha", {0x0000FF, 0.5});   // red at half alpha
  Call("surface_reset_target");
  VertexBuilder_Flush();
  int w = 0, h = 0;
  CallValues("surface_save", {Real(id), Text("whole.png")});
  std::vector<uint32_t> px = Load("whole.png", &w, &h);
  ASSERT_EQ(px.size(), 12u);
  EXPECT_EQ(w, 4);
  EXPECT_EQ(px[0] & 0xFFFFFFu, 0x0000FFu);
  // Half alpha is 127.5 of 255, so the tolerance of 1 takes either way of rounding it.
  EXPECT_NEAR(px[0] >> 24, 127, 1);
  // The 2 x 2 part at (1, 1) lies wholly inside, giving 4 pixels. The part at (50, 50) below has
  // nothing inside the 4 x 3 surface, so no file is written.
  CallValues("surface_save_part", {Real(id), Text("part.png"), Real(1), Real(1), Real(2), Real(2)});
  EXPECT_EQ(Load("part.png", &w, &h).size(), 4u);
  CallValues("surface_save_part", {Real(id), Text("outside.png"), Real(50), Real(50), Real(2), Real(2)});
  EXPECT_TRUE(Load("outside.png", &w, &h).empty());
  // Another format is refused by name.
  const int half = static_cast<int>(Num("surface_create", {4, 4, 9}));
  gfxtest::RaisedErrors().clear();
  CallValues("surface_save", {Real(half), Text("r16.png")});
  EXPECT_NE(gfxtest::RaisedErrors().find("F_SurfaceSave: surface format is"), std::string::npos);
  EXPECT_NE(gfxtest::RaisedErrors().find("but must be surface_rgba8unorm"), std::string::npos);
  EXPECT_TRUE(Load("r16.png", &w, &h).empty());
  // The back buffer at half alpha is written opaque; a part starting left of the window
  // keeps only its columns inside it.
  GR_StartFrame();
  // Blue with alpha 0x80. The saved pixel must keep the blue and have alpha 0xFF, unlike the
  // surface save above, which keeps its alpha.
  GR_D3D_Clear(0x80FF0000u, 1.0f, 7);
  CallValues("screen_save", {Text("screen.png")});
  px = Load("screen.png", &w, &h);
  ASSERT_EQ(w, 160);
  EXPECT_EQ(h, 120);
  EXPECT_EQ(px[5], 0xFFFF0000u);
  // From x -10 with a width of 100 the columns run -10..89; the 90 from 0 to 89 lie in the window,
  // and all 5 rows do.
  CallValues("screen_save_part", {Text("left.png"), Real(-10), Real(0), Real(100), Real(5)});
  Load("left.png", &w, &h);
  EXPECT_EQ(w, 90);
  EXPECT_EQ(h, 5);
  GR_EndFrame(false);
  Call("surface_free", {double(id)});
  Call("surface_free", {double(half)});
}

TEST_F(GraphicsBuiltins, SurfaceCopiesAndBackBufferPixels) {
  // The target starts green and the smaller source red, so each pixel shows whether the copy
  // reached it.
  const int a = static_cast<int>(Num("surface_create", {8, 8}));
  const int b = static_cast<int>(Num("surface_create", {4, 4}));
  Call("surface_set_target", {double(a)});
  Call("draw_clear", {0x00FF00});
  Call("surface_reset_target");
  Call("surface_set_target", {double(b)});
  Call("draw_clear", {0x0000FF});
  Call("surface_reset_target");
  // The 4 x 4 source lands on 2..5 in both directions. The reads take the first and last copied
  // pixels, (2, 2) and (5, 5), and the green ones just outside, (1, 1) and (6, 6).
  Call("surface_copy", {double(a), 2, 2, double(b)});
  EXPECT_EQ(Num("surface_getpixel", {double(a), 1, 1}), 0x00FF00);
  EXPECT_EQ(Num("surface_getpixel", {double(a), 2, 2}), 0x0000FF);
  EXPECT_EQ(Num("surface_getpixel", {double(a), 5, 5}), 0x0000FF);
  EXPECT_EQ(Num("surface_getpixel", {double(a), 6, 6}), 0x00FF00);
  Call("surface_set_target", {double(b)});
  Call("draw_clear", {0xFF0000});
  Call("surface_reset_target");
  // Target position, then source surface, source position and size: the 2 x 1 piece at (1, 1) goes
  // to (0, 0). It covers x 0..1 of row 0, so (2, 0) and (0, 1) stay green.
  Call("surface_copy_part", {double(a), 0, 0, double(b), 1, 1, 2, 1});
  EXPECT_EQ(Num("surface_getpixel", {double(a), 1, 0}), 0xFF0000);
  EXPECT_EQ(Num("surface_getpixel", {double(a), 2, 0}), 0x00FF00);
  EXPECT_EQ(Num("surface_getpixel", {double(a), 0, 1}), 0x00FF00);
  gfxtest::RaisedErrors().clear();
  Call("surface_copy", {double(a), 0, 0, 77});
  EXPECT_NE(gfxtest::RaisedErrors().find("Trying to use non-existing surface."), std::string::npos);
  Call("surface_free", {double(a)});
  Call("surface_free", {double(b)});
  // The back buffer through the view being drawn (none: window pixels).
  GR_StartFrame();
  GR_D3D_Clear(0x80102030u, 1.0f, 7);
  // The alpha byte 0x80 sets the top bit, so the expected value is made from an unsigned number; a
  // signed one would be negative. The plain read below drops that byte.
  EXPECT_EQ(Num("draw_getpixel_ext", {3, 4}), double(0x80102030u));
  EXPECT_EQ(Num("draw_getpixel", {3, 4}), 0x102030);
  // x 500 is past the 160-pixel window, so there is no pixel and the result is 0.
  EXPECT_EQ(Num("draw_getpixel", {500, 4}), 0);
  GR_EndFrame(false);
  // Texture scales are powers of two.
  for (double bad : {0.0, 3.0, -2.0}) {
    // Zero, a number that is not a power of two and a negative one are each refused. The errors
    // are cleared in every round, so a message from an earlier value cannot satisfy a later check.
    gfxtest::RaisedErrors().clear();
    Call("texture_global_scale", {bad});
    EXPECT_NE(gfxtest::RaisedErrors().find("texture global scale needs to be a positive power of 2"), std::string::npos)
        << bad;
  }
  for (double good : {1.0, 2.0, 4.0, 8.0}) {
    gfxtest::RaisedErrors().clear();
    Call("texture_global_scale", {good});
    EXPECT_EQ(gfxtest::RaisedErrors(), "") << good;
  }
  // The scale is global and the loop leaves it at 8, so it is set back to 1 for later tests.
  Call("texture_global_scale", {1});
}

// Run-time sprite editing: duplicates read archive frames back, frames come from surfaces,
// merges, alpha from another sprite, saves of frames and strips, replacing from a file.
TEST_F(GraphicsSaving, DuplicatesAreEditableAndArchiveSpritesAreNot) {
  constexpr uint32_t kRed = 0xFF0000FFu, kBlue = 0xFFFF0000u, kGrey = 0xFF808080u;
  ASSERT_TRUE(LoadSprites({SpriteOf("two", {Solid(10, 6, kRed), Solid(10, 6, kBlue)}),
                           SpriteOf("grey", {Solid(10, 6, kGrey)})}).ok);
  UseSaveArea();
  // Looks for the text in everything raised so far, so the errors are cleared before each step
  // whose message is checked.
  auto raised = [](const char* text) { return gfxtest::RaisedErrors().find(text) != std::string::npos; };
  // The archive sprite has no frame pixels of its own.
  gfxtest::RaisedErrors().clear();
  Call("sprite_add_from_surface", {0, 0, 0, 0, 4, 4, 0, 0});
  EXPECT_TRUE(raised("sprite_add_from_surface() requires the destination sprite to have been duplicated"));
  // Duplicating gives the copy bitmaps of its own. Frame 1 must still be blue, which shows that
  // the frames were read from their own page entries and in order.
  const int dup = static_cast<int>(Num("sprite_duplicate", {0}));
  ASSERT_EQ(Sprite_Get(dup)->bitmaps.size(), 2u);
  EXPECT_EQ(Sprite_Get(dup)->bitmaps[1].At(4, 3), kBlue);
  // A 20 x 12 surface becomes a third frame scaled to 10 x 6.
  const int surface = static_cast<int>(Num("surface_create", {20, 12}));
  Call("surface_set_target", {double(surface)});
  Call("draw_clear", {0x00FF00});
  Call("surface_reset_target");
  VertexBuilder_Flush();
  Call("sprite_add_from_surface", {double(dup), double(surface), 0, 0, 20, 12, 0, 0});
  EXPECT_EQ(Num("sprite_get_number", {double(dup)}), 3);
  EXPECT_EQ(Sprite_Get(dup)->bitmaps[2].width, 10);
  // (9, 5) is the last pixel of a 10 x 6 frame, so it is green only if the scaled surface fills
  // the whole frame.
  EXPECT_EQ(Sprite_Get(dup)->bitmaps[2].At(9, 5), 0xFF00FF00u);
  // Merging needs pixels on both sides.
  gfxtest::RaisedErrors().clear();
  // Here the destination is editable but the source, sprite 1, is still the archive's own, and the
  // error names the source.
  Call("sprite_merge", {double(dup), 1});
  EXPECT_TRUE(raised("sprite_merge() requires the source sprite to have been duplicated"));
  const int grey = static_cast<int>(Num("sprite_duplicate", {1}));
  // Merging appends the source's frames: three plus one grey makes four, with the grey one last.
  Call("sprite_merge", {double(dup), double(grey)});
  EXPECT_EQ(Num("sprite_get_number", {double(dup)}), 4);
  gfxtest::RaisedErrors().clear();
  Call("sprite_merge", {double(dup), 99});
  EXPECT_TRUE(raised("Cannot merge to or from non-existing sprite"));
  // Alpha from a one-frame grey sprite: every frame's alpha becomes 128.
  Call("sprite_set_alpha_from_sprite", {double(dup), double(grey)});
  for (int f = 0; f < 4; ++f) EXPECT_EQ(Sprite_Get(dup)->bitmaps[f].At(2, 2) >> 24, 128u) << f;
  // The grey level 0x80 goes into the alpha byte only; the red of frame 0 is unchanged.
  EXPECT_EQ(Sprite_Get(dup)->bitmaps[0].At(2, 2) & 0xFFFFFFu, kRed & 0xFFFFFFu);
  gfxtest::RaisedErrors().clear();
  Call("sprite_set_alpha_from_sprite", {0, double(grey)});
  EXPECT_TRUE(raised("sprite_set_alpha_from_sprite() requires the destination sprite to have been duplicated"));
  // Frames and strips saved; the archive sprite has nothing to save.
  int w = 0, h = 0;
  // Saves frame 1, the blue one, as 10 x 6 = 60 pixels. It carries the alpha 0x80 set just above,
  // so the file also shows that the edit is saved.
  CallValues("sprite_save", {Real(dup), Real(1), Text("frame.png")});
  std::vector<uint32_t> px = Load("frame.png", &w, &h);
  ASSERT_EQ(px.size(), 60u);
  EXPECT_EQ(px[0], (kBlue & 0xFFFFFFu) | 0x80000000u);
  console.text.clear();
  // For a sprite without bitmaps the save writes a console line and no file; it is not a raised
  // error.
  CallValues("sprite_save", {Real(0), Real(0), Text("none.png")});
  EXPECT_NE(console.text.find("sprite_save() failed - no bitmap data available"), std::string::npos);
  EXPECT_TRUE(Load("none.png", &w, &h).empty());
  // Frames are set side by side in one row: 4 x 10 gives 40 wide, still 6 high.
  CallValues("sprite_save_strip", {Real(dup), Text("strip.png")});
  px = Load("strip.png", &w, &h);
  ASSERT_EQ(w, 40);
  EXPECT_EQ(h, 6);
  for (int f = 0; f < 4; ++f) {
    const uint32_t want[] = {kRed, kBlue, 0xFF00FF00u, kGrey};
    // Index f * 10 + 5 is inside frame f on the top row, for example 25 for frame 2. Alpha is
    // masked off because it is now 128 in every frame.
    EXPECT_EQ(px[static_cast<size_t>(f) * 10 + 5] & 0xFFFFFFu, want[f] & 0xFFFFFFu) << f;
  }
  Call("surface_free", {double(surface)});
}

TEST_F(GraphicsSaving, SpritesFromSurfacesAndFilesReplaceInPlace) {
  ASSERT_TRUE(LoadSprites({SpriteOf("a", {Solid(4, 4, 0xFFFFFFFFu)})}).ok);
  UseSaveArea();
  // A missing surface still gives a new, empty sprite.
  const int empty = static_cast<int>(Num("sprite_create_from_surface", {77, 0, 0, 8, 8, 0, 0, 0, 0}));
  EXPECT_EQ(empty, 1);
  EXPECT_EQ(Num("sprite_get_number", {double(empty)}), 0);
  const int surface = static_cast<int>(Num("surface_create", {16, 16}));
  Call("surface_set_target", {double(surface)});
  Call("draw_clear", {0x0000FF});
  Call("surface_reset_target");
  VertexBuilder_Flush();
  // Takes 6 x 5 pixels from (4, 4) of the surface; the last two arguments are the origin, (3, 2).
  // Pixel (5, 4) checked below is the far corner of that frame.
  const int made = static_cast<int>(Num("sprite_create_from_surface", {double(surface), 4, 4, 6, 5, 0, 0, 3, 2}));
  EXPECT_EQ(Num("sprite_get_width", {double(made)}), 6);
  EXPECT_EQ(Num("sprite_get_height", {double(made)}), 5);
  EXPECT_EQ(Num("sprite_get_xoffset", {double(made)}), 3);
  EXPECT_EQ(Sprite_Get(made)->bitmaps[0].At(5, 4), 0xFF0000FFu);
  // Replacing from a saved strip of two frames keeps the index and name.
  CallValues("surface_save", {Real(surface), Text("strip.png")});
  // There is no sprite 9, so the result is -1 even though a number stands where the file name
  // goes. The other outcomes below are 1 when replaced and 0 when the file cannot be loaded.
  EXPECT_EQ(Num("sprite_replace", {9, 0, 2, 0, 0, 0, 0}), -1);
  EXPECT_EQ(RValue_AsReal(&CallValues("sprite_replace", {Real(0), Text("strip.png"), Real(2), Real(0), Real(0), Real(1),
                                                         Real(1)})),
            1);
  EXPECT_EQ(Num("sprite_get_number", {0}), 2);
  // The saved surface is 16 wide and read as a strip of two frames, so each is 8 wide in place of
  // the former 4.
  EXPECT_EQ(Num("sprite_get_width", {0}), 8);
  EXPECT_EQ(Sprite_Find("a"), 0);
  EXPECT_EQ(RValue_AsReal(&CallValues("sprite_replace", {Real(0), Text("missing.png"), Real(1), Real(0), Real(0),
                                                         Real(0), Real(0)})),
            0);
  // A replacement that fails leaves the sprite as it was: still the two frames of the earlier
  // strip.
  EXPECT_EQ(Num("sprite_get_number", {0}), 2);
  gfxtest::RaisedErrors().clear();
  Call("sprite_assign", {0, 42});
  EXPECT_NE(gfxtest::RaisedErrors().find("Cannot assign to or from non-existing sprite"), std::string::npos);
  Call("surface_free", {double(surface)});
}

// Struct members need the variable-name tables for the length of a test.
struct NameTables {
  // The current services are copied before the tables are set up, and the destructor puts them
  // back after the tables are freed. The object has to outlive every struct a test builds with
  // these names.
  NameTables() : saved(g_KvObjectNames) { Variable_InitNameTables(0, 0); }
  ~NameTables() {
    Variable_FreeNameTables();
    g_KvObjectNames = saved;
  }
  KvObjectNameServices saved;
};

TEST_F(GraphicsBuiltins, SpriteInfoNamesTheFactsAndEachFramesPageEntry) {
  NameTables names;
  ASSERT_TRUE(LoadSprites({SpriteOf("pair", {Solid(10, 6, 0xFFFFFFFFu), Solid(10, 6, 0xFF00FF00u)}, 3, 2)}).ok);
  EXPECT_EQ(RValue_Kind(&Call("sprite_get_info", {5})), uint32_t{VALUE_UNDEFINED});
  RValue& info = Call("sprite_get_info", {0});
  ASSERT_EQ(RValue_Kind(&info), uint32_t{VALUE_OBJECT});
  KvObjectBase* s = info.pObj;
  // A member that is missing reads as -12345, a value no fact here has, so the comparison fails
  // with the member's name and no null pointer is followed.
  auto num = [](KvObjectBase* o, const char* name) {
    RValue* v = o->FindMember(name);
    return v ? RValue_AsReal(v) : -12345.0;
  };
  const struct {
    const char* name;
    double want;
  } facts[] = {{"width", 10},      {"height", 6},      {"xoffset", 3},      {"yoffset", 2},     {"type", 0},
               {"num_subimages", 2}, {"frame_speed", 1}, {"frame_type", -1}, {"bbox_right", 9}, {"use_mask", 1}};
  for (const auto& f : facts) EXPECT_EQ(num(s, f.name), f.want) << f.name;
  ASSERT_NE(s->FindMember("name"), nullptr);
  EXPECT_STREQ(RValue_GetCString(s->FindMember("name")), "pair");
  // These members must be present and hold undefined: with no nine-slice data, no frame timing and
  // no messages, a script can still ask for them.
  for (const char* none : {"nineslice", "frame_info", "messages"}) {
    ASSERT_NE(s->FindMember(none), nullptr) << none;
    EXPECT_EQ(RValue_Kind(s->FindMember(none)), uint32_t{VALUE_UNDEFINED}) << none;
  }
  RValue* frames = s->FindMember("frames");
  ASSERT_NE(frames, nullptr);
  ASSERT_EQ(RValue_Kind(frames), uint32_t{VALUE_ARRAY});
  ASSERT_EQ(frames->pArray->m_length, 2);
  for (int i = 0; i < 2; ++i) {
    KvObjectBase* f = frames->pArray->m_Array[i].pObj;
    // The struct of frame i is compared with that frame's own page entry, so frames listed in the
    // wrong order would not match.
    const TexturePageEntry* e = Sprite_Get(0)->Frame(i);
    EXPECT_EQ(num(f, "x"), e->sourceX) << i;
    EXPECT_EQ(num(f, "w"), 10) << i;
    EXPECT_EQ(num(f, "original_width"), 10) << i;
    EXPECT_EQ(num(f, "texture"), e->page) << i;
  }
  // x and y are folded into one number, (5, 2) giving 2005, to show that the two frames have
  // different places on the page.
  EXPECT_NE(num(frames->pArray->m_Array[0].pObj, "x") + 1000 * num(frames->pArray->m_Array[0].pObj, "y"),
            num(frames->pArray->m_Array[1].pObj, "x") + 1000 * num(frames->pArray->m_Array[1].pObj, "y"));
  // The info struct is released while names still holds the variable-name tables, which go when
  // the test ends, before TearDown. Resetting last_ leaves TearDown nothing to release a second
  // time.
  RValue_FreeAny(&last_);
  last_ = RValue{};
}

// The entries compiled code calls: frames truncated, missing sprites a console line, colour
// parts without clamping.
TEST_F(GraphicsBuiltins, CompiledCodeEntriesDrawAndTakeColoursApart) {
  ASSERT_TRUE(LoadSprites({SpriteOf("ab", {Solid(4, 4, kRedPixel), Solid(4, 4, kBluePixel)})}).ok);
  ASSERT_TRUE(GR_StartFrame());
  GR_D3D_Clear(0xFF000000u, 1.0f, 7);
  Draw_SpriteAt(nullptr, 0, 1.7f, 10, 10);                                 // frame 1, not rounded up
  Draw_SpriteExt(nullptr, 0, 0.9f, 20, 10, 2, 2, 0, 0x7FFFFFFF, 1);         // frame 0, white: untinted
  // After the sprite and frame come the source corner and size, then the position: the top left 2
  // x 2 of frame 1 is drawn at (40, 10).
  Draw_SpritePart(nullptr, 0, 1, 0, 0, 2, 2, 40, 10);
  console.text.clear();
  // With these entries a missing sprite gives a console line, whereas draw_sprite raises an error.
  Draw_SpriteAt(nullptr, 9, 0, 0, 0);
  EXPECT_NE(console.text.find("Unable to render sprite 9"), std::string::npos);
  VertexBuilder_Flush();
  EXPECT_EQ(Pixel(11, 11), kBluePixel);
  EXPECT_EQ(Pixel(21, 11), kRedPixel);     // the colour's top byte takes nothing away
  // Drawn at (20, 10) and doubled, the 4 x 4 frame covers 20..27 by 10..17, so (27, 17) is its
  // last pixel.
  EXPECT_EQ(Pixel(27, 17), kRedPixel);
  EXPECT_EQ(Pixel(28, 18), 0xFF000000u);   // past the frame scaled to 8 x 8
  EXPECT_EQ(Pixel(41, 11), kBluePixel);
  EXPECT_EQ(Pixel(42, 11), 0xFF000000u);   // the part is 2 x 2
  GR_EndFrame(false);
  const struct {
    // Red is the lowest byte: 0x123456 gives 0x56, 0x34, 0x12. For -1 all bits are set, and each
    // part must still be 255 and not negative.
    int colour, red, green, blue;
  } parts[] = {{0x123456, 0x56, 0x34, 0x12}, {0xFF0000, 0, 0, 255}, {-1, 255, 255, 255}};
  for (const auto& p : parts) {
    EXPECT_EQ(Colour_GetRed(p.colour), p.red) << p.colour;
    EXPECT_EQ(Colour_GetGreen(p.colour), p.green) << p.colour;
    EXPECT_EQ(Colour_GetBlue(p.colour), p.blue) << p.colour;
  }
  // Puts the three parts of the first row back together, so making a colour is the reverse of
  // taking it apart.
  EXPECT_EQ(Colour_MakeRGB(0x56, 0x34, 0x12), 0x123456);
  EXPECT_EQ(Colour_MakeRGB(256, 0, 0), 256);   // no clamping: red spills into green
}

}  // namespace

namespace {

// The nine-slice struct through its class accessors: the object model, the collector and the
// variable names of the object tests, for the whole process.
class NineSliceBuiltins : public GraphicsBuiltins {
 protected:
  void SetUp() override {
    GraphicsBuiltins::SetUp();
    objtest::Setup();
    // Script errors are recorded by the graphics fixture's hook, not thrown.
    ErrorHooks h = Error_GetHooks();
    // Only this hook is changed in the fetched set and the whole set is stored back, so the
    // graphics fixture's own hook stays in place.
    h.throwAsScriptException = nullptr;
    Error_SetHooks(h);
    // Drops anything raised during the setup, so TakeErrors starts from an empty text.
    gfxtest::RaisedErrors().clear();
  }
  // Reads through the class accessor, not the field. The value may own an array, so the caller
  // frees it. Without an index the whole member is meant.
  static RValue Read(KvObjectBase* o, const char* name, int32_t index = ARRAY_INDEX_NO_INDEX) {
    return objtest::ReadMember(o, name, index);
  }
  // Writes through the class accessor and then frees the value, so a temporary array can be passed
  // straight in and is not used afterwards.
  static void Write(KvObjectBase* o, const char* name, RValue v, int32_t index = ARRAY_INDEX_NO_INDEX) {
    objtest::WriteMember(o, name, v, index);
    RValue_FreeAny(&v);
  }
  static RValue Modes(std::vector<double> m) {
    RefDynamicArrayOfRValue* a = Array_CreateSized(static_cast<int32_t>(m.size()));
    for (size_t i = 0; i < m.size(); ++i) RValue_SetReal(&a->m_Array[i], m[i]);
    return objtest::ArrayValue(a);
  }
  // Reads the tile modes as a script would and frees the array it was given. A result that is not
  // an array gives an empty list, which fails the comparison.
  static std::vector<double> ModesOf(KvObjectBase* o) {
    RValue a = Read(o, "tilemode");
    std::vector<double> out;
    if (RValue_Kind(&a) == VALUE_ARRAY)
      for (int32_t i = 0; i < a.pArray->m_length; ++i) out.push_back(RValue_AsReal(&a.pArray->m_Array[i]));
    RValue_FreeAny(&a);
    return out;
  }
  // Returns the errors raised since the last take and clears them, so each check sees only the
  // errors of its own step.
  std::string TakeErrors() {
    std::string e = gfxtest::RaisedErrors();
    gfxtest::RaisedErrors().clear();
    return e;
  }
};

TEST_F(NineSliceBuiltins, MembersConvertTheirValuesAndRefuseMisuseWithTheirMessages) {
  RValue& made = Call("sprite_nineslice_create");
  ASSERT_EQ(RValue_Kind(&made), uint32_t{VALUE_OBJECT});
  KvObjectBase* o = made.pObj;
  // The struct is rooted so that the collector cannot free it while the test holds it by a bare
  // pointer; GC_PopRoots(1) at the end is the matching release.
  GC_PushRoot(o);
  ASSERT_EQ(o->m_kind, int32_t{OBJECT_KIND_NINESLICE});
  EXPECT_STREQ(o->m_className, "NineSlice");
  EXPECT_STREQ(o->m_prototype->m_className, "NineSlicePrototype");
  auto* n = static_cast<CNineSliceData*>(o);
  for (const char* side : {"left", "top", "right", "bottom"}) {
    // Cleared in every round, so the flag seen afterwards was set by this side's write and not by
    // the one before.
    n->dirty = false;
    Write(o, side, objtest::Real(7.9));
    RValue v = Read(o, side);
    EXPECT_EQ(RValue_AsReal(&v), 7) << side;   // stored as a 32-bit integer
    EXPECT_TRUE(n->dirty) << side;
  }
  n->dirty = false;
  // Any true number is stored as a boolean, so 2 reads back as 1.
  Write(o, "enabled", objtest::Real(2));
  RValue on = Read(o, "enabled");
  EXPECT_EQ(RValue_AsReal(&on), 1);
  EXPECT_FALSE(n->dirty);   // switching it on does not rebuild the tiling
  EXPECT_EQ(TakeErrors(), "");
  // Indexes: the plain members refuse any; tilemode takes 0..4.
  RValue bad = Read(o, "left", 0);
  // This write would switch the struct off; it is refused because of its index, and n->enabled
  // staying true below shows that nothing was stored.
  Write(o, "enabled", objtest::Real(0), 1);
  EXPECT_EQ(TakeErrors(), "trying to index a property which is not an array\n"
                          "trying to index a property which is not an array\n");
  EXPECT_TRUE(n->enabled);
  // Five elements make 4 the last index, so 5 is the first one past the end and -1 the first one
  // before the start.
  RValue past = Read(o, "tilemode", 5);
  Write(o, "tilemode", objtest::Real(1), -1);
  EXPECT_EQ(TakeErrors(), "trying to access index 5 from an array with 5 elements\n"
                          "trying to access index -1 from an array with 5 elements\n");
  // A whole array is checked element by element; one element by index is stored as given.
  console.text.clear();
  // Only the unknown mode 7 is replaced by 0, with one console line; the four valid modes before
  // it are kept as given.
  Write(o, "tilemode", Modes({0, 1, 2, 3, 7}));
  EXPECT_EQ(console.text, "Invalid mode (7) passed to tilemode property in nineslice, defaulting to stretch mode\n");
  EXPECT_EQ(ModesOf(o), (std::vector<double>{0, 1, 2, 3, 0}));
  Write(o, "tilemode", objtest::Real(7), 4);
  RValue fifth = Read(o, "tilemode", 4);
  EXPECT_EQ(RValue_AsReal(&fifth), 7);
  // Three elements are too few, and none of them is taken over: the modes read below are still
  // those from before.
  Write(o, "tilemode", Modes({1, 1, 1}));
  EXPECT_EQ(TakeErrors(), "Array passed to tilemode property is too small - should have 5 elements\n");
  Write(o, "tilemode", objtest::Real(2));   // not an array: ignored
  EXPECT_EQ(ModesOf(o), (std::vector<double>{0, 1, 2, 3, 7}));
  // Each read is a new array: changing it leaves the struct as it was.
  RValue a = Read(o, "tilemode"), b = Read(o, "tilemode");
  EXPECT_NE(a.pArray, b.pArray);
  // Changes the copy to 4, while the struct's own first mode stays 0.
  RValue_SetReal(&a.pArray->m_Array[0], 4);
  EXPECT_EQ(n->tileMode[0], 0);
  for (RValue* v : {&bad, &past, &a, &b}) RValue_FreeAny(v);
  GC_PopRoots(1);
}

TEST_F(NineSliceBuiltins, SpritesGetSetAndDetachTheirStructAndTheCollectorKeepsOnlyAttachedOnes) {
  ASSERT_TRUE(LoadSprites({SpriteOf("panel", {Solid(32, 32, 0xFFFFFFFFu)}, 16, 16),
                           SpriteOf("other", {Solid(8, 8, 0xFFFFFFFFu)})})
                  .ok);
  CSprite* s = Sprite_Get(0);
  // A sprite loaded without nine-slice data has no struct until something asks for one.
  ASSERT_EQ(s->nineSlice, nullptr);
  // Asking makes one, and the same one again.
  RValue& first = Call("sprite_get_nineslice", {0});
  ASSERT_EQ(RValue_Kind(&first), uint32_t{VALUE_OBJECT});
  KvObjectBase* made = first.pObj;
  EXPECT_EQ(made, s->nineSlice);
  // This call reuses last_, which first refers to, so the comparison is with the pointer saved in
  // made.
  EXPECT_EQ(Call("sprite_get_nineslice", {0}).pObj, made);
  console.text.clear();
  EXPECT_EQ(Num("sprite_get_nineslice", {9}), -1);
  EXPECT_EQ(console.text, "Sprite id 9 not found\n");
  // sprite_get_info hands out the same struct.
  RValue& info = Call("sprite_get_info", {0});
  ASSERT_NE(info.pObj->FindMember("nineslice"), nullptr);
  EXPECT_EQ(info.pObj->FindMember("nineslice")->pObj, made);
  // A number other than -1 is refused and keeps the data; -1 detaches; a struct attaches.
  console.text.clear();
  EXPECT_EQ(Num("sprite_set_nineslice", {0, 5}), -1);
  EXPECT_EQ(console.text, "Invalid second argument passed to sprite_set_nineslice() - should be a nineslice object\n");
  EXPECT_EQ(s->nineSlice, made);
  // Detaching also drops the sprite's collector proxy, which would otherwise go on standing for a
  // sprite with nothing to keep.
  Call("sprite_set_nineslice", {0, -1});
  EXPECT_EQ(s->nineSlice, nullptr);
  EXPECT_EQ(s->gcProxy, nullptr);
  // Only a bare pointer is kept here; attaching the struct to sprite 1 is what carries it through
  // the collection below.
  KvObjectBase* loose = Call("sprite_nineslice_create").pObj;
  CallValues("sprite_set_nineslice", {Real(1), objtest::ObjectValue(loose)});
  EXPECT_EQ(Sprite_Get(1)->nineSlice, loose);
  // Enabled through the struct, the sprite's box follows the slices: drawn 2x wide with
  // 8-pixel slices the box keeps its corners (32 -> 64 wide around the origin at 16 * 2).
  CallValues("sprite_set_nineslice", {Real(0), objtest::ObjectValue(made)});
  static_cast<CNineSliceData*>(made)->left = static_cast<CNineSliceData*>(made)->right = 8;
  static_cast<CNineSliceData*>(made)->enabled = true;
  const SpriteRect box = s->GetScaledBBox(2, 1);
  // Sprite 0 is 32 wide with its origin at 16: at twice the width the left edge is -16 * 2 = -32,
  // and the right edge lies 64 further on at 32.
  EXPECT_EQ(box.left, -32);
  EXPECT_EQ(box.right, 32);
  // The collector keeps attached structs (through the sprites' proxies) and frees the rest.
  CWeakRef* attached = objtest::Watch(made, "attachedNineSlice");
  // This struct is attached to no sprite, and a weak reference does not keep it alive, so after
  // last_ is released nothing holds it.
  CWeakRef* dropped = objtest::Watch(Call("sprite_nineslice_create").pObj, "droppedNineSlice");
  CWeakRef* other = objtest::Watch(loose, "otherNineSlice");
  // last_ still refers to the struct just made, so it is released and reset before the collector
  // runs.
  RValue_FreeAny(&last_);
  last_ = RValue{};
  last_.kind = VALUE_UNDEFINED;
  objtest::CollectFully(4);
  // A weak reference keeps its target while the struct lives and turns null once it is collected:
  // the two attached structs remain and the dropped one is gone.
  EXPECT_EQ(attached->m_target, made);
  EXPECT_EQ(other->m_target, loose);
  EXPECT_EQ(dropped->m_target, nullptr);
  // Deleting the sprite lets its struct go.
  Call("sprite_delete", {1});
  // Sprite 1 was the only holder of its struct, so this collection frees it, while the struct of
  // sprite 0 stays attached and alive.
  objtest::CollectFully(4);
  EXPECT_EQ(other->m_target, nullptr);
  EXPECT_EQ(attached->m_target, made);
  EXPECT_EQ(s->nineSlice, made);
}

}  // namespace
