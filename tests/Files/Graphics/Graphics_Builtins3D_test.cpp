// The 3D builtins called by name: matrices and the matrix stack, blend modes, fog, sampler
// states, state maps, lights, and what the flushes keep.
#include <gtest/gtest.h>

#include <vector>

#include "Files/Graphics/Builtins/Graphics3D_Builtins.h"
#include "Files/Graphics/Graphics_DrawState.h"
#include "Files/Graphics/Graphics_TextureBuiltins.h"
#include "Files/Support/Support_Data_Structures.h"
#include "tests/Files/Graphics/BuiltinCall.h"
#include "tests/Files/Graphics/GraphicsFixture.h"

using namespace gfxtest;
using namespace gfxcall;

namespace {

// Runs the builtins by name against a small device. The matrices, render states, lights and data
// structures they change are global, so each test starts by putting those back to their defaults;
// without that, a result would depend on which tests ran before.
class Graphics3D : public GraphicsTest {
 protected:
  void SetUp() override {
    StartDevice(32, 32);
    // The flag is static because the function table is shared by the whole process while SetUp
    // runs for each test, so registration happens once.
    static bool registered = false;
    if (!registered) Graphics3D_RegisterFunctionsFor(true);
    registered = true;
    Graphics3D_Reset();
    RenderStateManager::Reset();
    DS_FreeAll();
  }
  void TearDown() override {
    // The maps go before the base class shuts the device down, so a map made by one test cannot be
    // found by its id in the next.
    DS_FreeAll();
    GraphicsTest::TearDown();
  }
};

TEST_F(Graphics3D, MatrixBuildAndTransformFollowTheRowVectorConvention) {
  // The arguments are position, rotation in degrees, then scale. Points are row vectors, so the
  // translation sits in elements 12 to 14.
  ExpectNear(Call("matrix_build", {10, 20, 0, 0, 0, 0, 2, 3, 1}),
             {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 1, 0, 10, 20, 0, 1});
  const std::vector<double> rz = Call("matrix_build", {0, 0, 0, 0, 0, 90, 1, 1, 1});
  A m(rz);
  // A turn of 90 degrees about z takes (1, 0, 0) to (0, -1, 0); a turn in the other sense would
  // give +1.
  ExpectNear(Call("matrix_transform_vertex", {m, 1, 0, 0}), {0, -1, 0});
  // w = 0 leaves the translation out.
  A t{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1};
  // Passing w makes the result four numbers long; without it w counts as 1 and three come back,
  // here 1 + 5, 2 + 6 and 3 + 7.
  ExpectNear(Call("matrix_transform_vertex", {t, 1, 2, 3, 0}), {1, 2, 3, 0});
  ExpectNear(Call("matrix_transform_vertex", {t, 1, 2, 3}), {6, 8, 10});
  // Products apply the first argument first.
  A s{2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1};
  const std::vector<double> st = Call("matrix_multiply", {s, t});
  // Scaling first leaves the translation at 5. Had the move come first, the scale would have
  // doubled it to 10.
  EXPECT_DOUBLE_EQ(st[12], 5);
  EXPECT_DOUBLE_EQ(st[0], 2);
  // Refusals: a short matrix is never read past its end; kinds outside 0..2.
  struct Refusal { const char* name; std::vector<A> args; const char* message; };
  // Covers arguments of the wrong type, arrays that are too short, wrong counts, and zero sizes
  // that a projection would have to divide by.
  const Refusal refusals[] = {
      {"matrix_transform_vertex", {A{1, 2, 3}, 1, 2, 3}, "Illegal argument type"},
      {"matrix_get", {3}, "Illegal matrix type"},
      {"matrix_get", {-1}, "Illegal matrix type"},
      {"matrix_set", {0, 5}, "Illegal argument type, expecting matrix"},
      {"matrix_set", {0, A{1, 2}}, "Illegal matrix"},
      {"matrix_multiply", {s}, "Illegal argument count expected 2 got 1"},
      {"matrix_multiply", {s, A{1, 2}}, "Illegal matrix expected array with 16 elements"},
      {"matrix_build", {1, 2, 3}, "Illegal argument count or type"},
      {"matrix_build_projection_perspective", {0, 10, 1, 100}, "can't have width or height of zero"},
      {"matrix_build_projection_perspective_fov", {60, 0, 1, 100}, "can't have fov or aspect of zero"},
  };
  for (const Refusal& r : refusals) {
    // Cleared for each row so that a message left by an earlier refusal cannot satisfy this one. A
    // refused call must also return no value.
    RaisedErrors().clear();
    EXPECT_TRUE(Call(r.name, r.args).empty()) << r.name;
    EXPECT_TRUE(Raised(r.message)) << r.name << ": " << RaisedErrors();
  }
}

TEST_F(Graphics3D, MatrixSetReachesThePipelineAndGetReadsItBack) {
  A t{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1};
  // Kind 2 is the world matrix, as the product below confirms: the translation has to enter ahead
  // of the view and the projection.
  Call("matrix_set", {2, t});
  ExpectNear(Call("matrix_get", {2}), t.values);
  Matrix44 wvp;
  GR_GetMatrix(MATRIX_WVP, &wvp);
  Matrix44 v, p, wv, want;
  GR_GetMatrix(MATRIX_VIEW, &v);
  GR_GetMatrix(MATRIX_PROJECTION, &p);
  Matrix44 w = Matrix44::Identity();
  w.m[12] = 5, w.m[13] = 6, w.m[14] = 7;
  // Row vectors multiply from the left, so the order is world, then view, then projection.
  // Swapping any two gives a different result.
  Matrix_Multiply(&wv, &w, &v);
  Matrix_Multiply(&want, &wv, &p);
  for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(wvp.m[i], want.m[i]) << i;
  // The scales are 2 / width and 2 / height, so 2 / 640 = 0.003125. A depth range of 0 to 1 needs
  // neither scale nor offset in z.
  ExpectNear(Call("matrix_build_projection_ortho", {640, 480, 0, 1}),
             {0.003125, 0, 0, 0, 0, 2.0 / 480, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
}

TEST_F(Graphics3D, TheMatrixStackHoldsFiftyPushesAndARefusedPushChangesNothing) {
  EXPECT_EQ(Num("matrix_stack_is_empty"), 1);
  A t{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 10, 0, 0, 1};
  A r{0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};  // 90 degrees about z
  Call("matrix_stack_push", {t});
  Call("matrix_stack_push", {r});
  // R x T: a point is turned first, then moved.
  const std::vector<double> top = Call("matrix_stack_top");
  A topArg(top);
  // The point turns to (0, -1, 0) and then moves by 10. In the opposite order it would move to
  // (11, 0, 0) and turn to (0, -11, 0), so this fixes the pushed matrix as the one applied first.
  ExpectNear(Call("matrix_transform_vertex", {topArg, 1, 0, 0}), {10, -1, 0});
  // Refused arguments leave the top where it was.
  for (A bad : {A{5}, A{1, 2, 3}}) {
    RaisedErrors().clear();
    Call("matrix_stack_push", {bad});
    EXPECT_TRUE(Raised("matrix_stack_push() - ")) << RaisedErrors();
    ExpectNear(Call("matrix_stack_top"), top);
  }
  Call("matrix_stack_pop");
  Call("matrix_stack_pop");
  EXPECT_EQ(Num("matrix_stack_is_empty"), 1);
  // A push without an argument takes up a level too. Fifty fit without a report and the next one
  // is refused.
  for (int i = 0; i < 50; ++i) Call("matrix_stack_push");
  EXPECT_TRUE(RaisedErrors().find("full") == std::string::npos);
  Call("matrix_stack_push");
  EXPECT_TRUE(Raised("matrix_stack_push() - stack is full"));
  // Fifty pops are enough to empty the stack, which shows that the refused push did not take a
  // level.
  for (int i = 0; i < 50; ++i) Call("matrix_stack_pop");
  EXPECT_EQ(Num("matrix_stack_is_empty"), 1);
  // A pop at the base resets it.
  Call("matrix_stack_set", {t});
  Call("matrix_stack_pop");
  ExpectNear(Call("matrix_stack_top"), {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
  RaisedErrors().clear();
  Call("matrix_stack_set", {A{1, 2}});
  EXPECT_TRUE(Raised("matrix_stack_set() - Illegal matrix"));
}

// The states hold blend factors, not a mode number, so reading the mode means comparing the
// factors with the known pairs: 5 and 6 for mode 0, 5 and 2 for mode 1. An unknown mode such as 7
// sets the pair of mode 0.
TEST_F(Graphics3D, BlendModesReadBackOnlyWhenTheyMatchAStandardPair) {
  struct Case { const char* name; std::vector<A> args; double mode; };
  // With separate alpha, both pairs must name the same mode: 5, 6 with 5, 2 mixes modes 0 and 1
  // and reads as -1. The last row must stay last, because the checks after the loop and at the end
  // of the test expect its mode 3 and its factors.
  const Case cases[] = {
      {"gpu_set_blendmode", {7}, 0},
      {"gpu_set_blendmode", {1}, 1},
      {"gpu_set_blendmode", {2}, 2},
      {"gpu_set_blendmode", {3}, 3},
      {"gpu_set_blendmode_ext", {5, 6}, 0},
      {"gpu_set_blendmode_ext", {A{5, 2, 9}}, 1},  // an array of three: the first two
      {"gpu_set_blendmode_ext_sepalpha", {5, 6, 5, 2}, -1},
      {"gpu_set_blendmode_ext_sepalpha", {A{1, 4, 1, 4}}, 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Num(c.name, c.args), -1) << c.name;
    EXPECT_EQ(Num("gpu_get_blendmode"), c.mode) << c.name << " " << c.args.size();
  }
  EXPECT_EQ(RenderStateManager::GetRenderState(RS_SepAlphaEnable), 1);
  ExpectNear(Call("gpu_get_blendmode_ext_sepalpha"), {1, 4, 1, 4});
  struct Refusal { const char* name; std::vector<A> args; const char* message; };
  // Some messages spell the function differently from the name called, as with
  // gpu_get_tex_max_mip_ext, so the expected text follows the message and not the call.
  const Refusal refusals[] = {
      {"gpu_set_blendmode_ext", {1, 2, 3}, "gpu_set_blendmode_ext() - should be passed two parameters"},
      {"gpu_set_blendmode_ext", {A{1}}, "gpu_set_blendmode_ext() - invalid array (must be 2 values)"},
      {"gpu_set_blendmode_ext_sepalpha", {A{1, 2, 3}}, "gpu_set_blendmode_ext_sepalpha() - invalid array (must be 4 values)"},
      {"gpu_set_colourwriteenable", {1, 1}, "gpu_set_colourwriteenable() - should be passed four parameters"},
      {"gpu_set_blendenable", {}, "gpu_set_blendenable() - wrong number of parameters (takes a single true\f" "alse parameter)"},
      {"gpu_get_zfunc", {1}, "gpu_get_zfunc() - shouldn't take any arguments"},
      {"gpu_get_tex_max_mip_ext", {}, "gpu_get_texmaxmip_ext() - should take stage index"},
      {"gpu_set_tex_mip_bias_ext", {1}, "gpu_set_texmipbias_ext() - incorrect number of parameters, should be (stage,bias)"},
      {"gpu_get_tex_min_mip", {1}, "gpu_get_texminmip() - shouldn't take any parameters"},
  };
  for (const Refusal& r : refusals) {
    RaisedErrors().clear();
    Call(r.name, r.args);
    EXPECT_TRUE(Raised(r.message)) << r.name << ": " << RaisedErrors();
  }
  EXPECT_EQ(Num("gpu_get_blendmode"), 3);  // nothing above changed a state
}

TEST_F(Graphics3D, FogColourWritesAndSamplerStatesKeepTheirRules) {
  // The colour comes back with its alpha forced to 255 and its other bytes in the same order.
  Call("gpu_set_fog", {1, 0x123456, 10, 20});
  ExpectNear(Call("gpu_get_fog"), {1, double(0xFF123456u), 10, 20});
  // Turning fog off changes just the enable flag. The colour and distances passed along are
  // ignored, so the earlier 10 and 20 are still there.
  Call("gpu_set_fog", {A{0, 0xFF, 1, 2}});
  ExpectNear(Call("gpu_get_fog"), {0, double(0xFF123456u), 10, 20});
  Call("gpu_set_colorwriteenable", {1, 0, 1, 0});
  // One bit for each channel, red lowest: red 1 plus blue 4 makes 5. Both spellings of the name
  // work on the same state.
  EXPECT_EQ(RenderStateManager::GetRenderState(RS_ColourWrite), 5);
  ExpectNear(Call("gpu_get_colourwriteenable"), {1, 0, 1, 0});
  Call("gpu_set_tex_filter", {1});
  Call("gpu_set_texrepeat_ext", {3, 1});
  // The form without _ext writes all eight stages, while the _ext form writes the one it names.
  for (int stage = 0; stage < 8; ++stage) EXPECT_EQ(RenderStateManager::GetSamplerState(stage, SS_MinFilter), 1);
  EXPECT_EQ(Num("gpu_get_texfilter"), 1);
  EXPECT_EQ(Num("gpu_get_texrepeat_ext", {3}), 1);
  EXPECT_EQ(Num("gpu_get_texrepeat_ext", {2}), 0);
  // The stored value is an address mode and not a flag: repeating is mode 0, so a repeat of 1 is
  // held as 0 here.
  EXPECT_EQ(RenderStateManager::GetSamplerState(3, SS_AddressV), 0);
  Call("gpu_set_tex_max_mip", {2.5});
  // The fraction survives the round trip, and the last stage has it because the plain setter
  // reached every stage.
  EXPECT_EQ(Num("gpu_get_tex_max_mip_ext", {7}), 2.5);
  // Stage 8 is no stage: defaults back, nothing written.
  EXPECT_EQ(Num("gpu_get_tex_filter_ext", {8}), 0);
  EXPECT_EQ(Num("gpu_get_tex_max_mip_ext", {8}), -1);
  Call("gpu_set_tex_max_aniso", {4});
  // These lie just outside the accepted 1 to 16. A bad value is reported on the console and not
  // raised as an error, so a script carries on and the 4 set before the loop stays in force.
  for (double bad : {0.0, 17.0}) {
    console.text.clear();
    Call("gpu_set_tex_max_aniso", {bad});
    Call("gpu_set_tex_max_aniso_ext", {2, bad});
    EXPECT_NE(console.text.find("gpu_set_tex_max_aniso() - value must be between 1 and 16"), std::string::npos);
    EXPECT_TRUE(RaisedErrors().empty()) << RaisedErrors();
  }
  for (int stage = 0; stage < 8; ++stage) EXPECT_EQ(RenderStateManager::GetSamplerState(stage, SS_MaxAniso), 4);
}

TEST_F(Graphics3D, AStateMapRestoresEveryListedStateAndIgnoresStageNine) {
  Call("gpu_set_blendmode_ext_sepalpha", {2, 4, 5, 6});
  Call("gpu_set_fog", {1, 0x00FF00, 3.5, 9.25});
  Call("gpu_set_alphatestref", {77});
  // Stage * 16 + state + 1 gives every slot its own non-zero number, since there are ten states to
  // a stage: state 3 of stage 2 holds 36. A value restored to the wrong slot therefore shows up.
  for (int stage = 0; stage < 8; ++stage)
    for (int s = 0; s < kSamplerStateCount; ++s) RenderStateManager::SetSamplerState(stage, s, stage * 16 + s + 1);
  int32_t render[kRenderStateCount], sampler[8][kSamplerStateCount];
  for (int i = 0; i < kRenderStateCount; ++i) render[i] = RenderStateManager::GetRenderState(i);
  for (int stage = 0; stage < 8; ++stage)
    for (int s = 0; s < kSamplerStateCount; ++s) sampler[stage][s] = RenderStateManager::GetSamplerState(stage, s);
  const double map = Num("gpu_get_state");
  ASSERT_GE(map, 0);
  // Eighteen render states plus ten sampler states for each of eight stages. A state added to the
  // map changes this count.
  EXPECT_EQ(DsMap_Get(static_cast<int32_t>(map))->Size(), 18 + 80);
  // Puts the defaults back first, so that the comparison below can succeed only if the map really
  // carried the values.
  RenderStateManager::Reset();
  EXPECT_EQ(Num("gpu_set_state", {map}), -1);
  for (int i = 0; i < kRenderStateCount; ++i) {
    // These states are left out of the map, so after the reset they hold defaults and comparing
    // them with the snapshot would prove nothing.
    if (i == RS_Lighting || i == RS_FillMode || (i >= RS_StencilEnable && i <= RS_StencilWriteMask) || i == 0 ||
        i == 3 || i == 14 || i == 16 || i == 19 || i == 20 || i == 22 || i == 23)
      continue;  // not in the map
    EXPECT_EQ(RenderStateManager::GetRenderState(i), render[i]) << "render state " << i;
  }
  // Counts mismatches instead of checking each one, so a failure prints one number and not up to
  // eighty lines.
  int differing = 0;
  for (int stage = 0; stage < 8; ++stage)
    for (int s = 0; s < kSamplerStateCount; ++s) differing += RenderStateManager::GetSamplerState(stage, s) != sampler[stage][s];
  EXPECT_EQ(differing, 0);
  // A key naming stage 9 changes nothing; an unknown map is refused.
  CDS_Map* m = DsMap_Get(static_cast<int32_t>(map));
  // Empties the same map and reuses its id, leaving a single key whose final digit names the
  // stage.
  m->Clear();
  m->AddKeyValue("maxaniso9", 3, nullptr);
  Call("gpu_set_state", {map});
  for (int stage = 0; stage < 8; ++stage)
    EXPECT_EQ(RenderStateManager::GetSamplerState(stage, SS_MaxAniso), sampler[stage][SS_MaxAniso]);
  Call("gpu_set_state", {999});
  EXPECT_TRUE(Raised("gpu_set_state() - ds_map index is invalid"));
}

TEST_F(Graphics3D, LightsReadBackNegatedUnitDirectionsAndOpaqueColours) {
  // The direction (0, 0, 2) is scaled to length 1. The light record keeps it as z = 1, while
  // reading it back gives -1 because the getter negates it.
  Call("draw_light_define_direction", {0, 0, 0, 2, 0x0000FF});
  ExpectNear(Call("draw_light_get", {0}), {0, 0, 0, 0, -1, 1, 4278190335.0});
  EXPECT_TRUE(g_GR_Lights.lights[0].z == 1.0f && !g_GR_Lights.lights[0].point);
  // Light 3 is first directional and then a point light. The second definition must replace the
  // first entirely, which is why the old direction's x is checked to be 0 afterwards.
  Call("draw_light_define_direction", {3, 1, 0, 0, 0xFFFFFF});
  Call("draw_light_define_point", {3, 10, 20, 30, 100, 0x00FF00});
  Call("draw_light_enable", {3, 1});
  // The values are enabled, point or directional, position, range and colour, the last with its
  // alpha set to 255.
  ExpectNear(Call("draw_light_get", {3}), {1, 1, 10, 20, 30, 100, double(0xFF00FF00u)});
  EXPECT_TRUE(g_GR_Lights.lights[3].point && g_GR_Lights.lights[3].enabled && g_GR_Lights.lights[3].range == 100);
  EXPECT_FLOAT_EQ(Graphics3D_GetLights().lights[3].direction[0], 0);
  Call("draw_light_define_ambient", {0x336699});
  EXPECT_EQ(Num("draw_light_get_ambient"), double(0x336699));
  // Red is the low byte of a colour, so 0x336699 has 0x33 as its blue, held third and scaled to
  // 0.2.
  EXPECT_FLOAT_EQ(g_GR_Lights.ambient[2], 0x33 / 255.0f);
  Call("draw_set_lighting", {1});
  EXPECT_EQ(Num("draw_get_lighting"), 1);
  EXPECT_EQ(RenderStateManager::GetRenderState(RS_Lighting), 1);
  // Indexes on either side of 0 to 7.
  for (double index : {8.0, -1.0}) {
    RaisedErrors().clear();
    Call("draw_light_enable", {index, 1});
    EXPECT_TRUE(Raised("Light index out of range - must be between 0 and 7 (inclusive)"));
  }
  Call("draw_light_get", {8});
  EXPECT_TRUE(Raised("draw_light_get() - light index out of range"));
}

TEST_F(Graphics3D, ATextureFlushKeepsASurfacesPixels) {
  ASSERT_TRUE(GR_StartFrame());
  const int surface = GR_Surface_Create(8, 8, -1, 6);
  ASSERT_GE(surface, 0);
  // The surface's content is drawn by the device and has no source image to load it from again, so
  // a flush that simply dropped its texture would lose the colour checked below.
  ASSERT_TRUE(GR_Surface_SetTarget(0, surface));
  GR_D3D_Clear(0xFF0000FFu, 1.0f, 7);
  ASSERT_TRUE(GR_Surface_ResetTarget());
  const int page = SolidPage(4, 4, 0xFF00FF00u);
  ASSERT_NE(GR_Texture_GetD3DTexture(page), nullptr);
  GR_Texture_DrawSimple(page, 0, 0);  // the page gets its device objects
  EXPECT_EQ(Num("draw_texture_flush"), 0);
  // The texture is looked up again from the surface after the flush instead of using a pointer
  // taken before it.
  D3DTexture* t = GR_Texture_GetD3DTexture(GR_Surface_GetTexture(surface));
  EXPECT_EQ(PixelAt(t, 5, 5), 0xFF0000FFu);
  // Flushing the surface's own page (texture_flush of its id) keeps them too.
  Texture_FlushPage(GR_Surface_GetTexture(surface));
  EXPECT_EQ(PixelAt(GR_Texture_GetD3DTexture(GR_Surface_GetTexture(surface)), 5, 5), 0xFF0000FFu);
  EXPECT_EQ(Num("draw_flush"), 0);
}

}  // namespace
