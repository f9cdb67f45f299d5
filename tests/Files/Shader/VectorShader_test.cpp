// Vector sprites under a script shader: solid fills read the sprite's first page entry at its
// top-left texel, so a shader that samples its texture sees that texel, not a white page.
#include "tests/Files/Shader/EffectFixture.h"

#include "Files/Graphics/Builtins/Graphics_ShaderBuiltins.h"
#include "tools/archive/ArchiveWriter_Vector.h"

using namespace effecttest;

namespace {

// The texel times the vertex colour.
std::string TextureTimesColourStage() {
  return std::string(kPixelHead) + R"(.sampler gm_BaseTexture 0
dcl_sampler s0, mode_default
dcl_resource_texture2d (float,float,float,float) t0
dcl_input_ps linear v1.xyzw
dcl_input_ps linear v2.xy
dcl_output o0.xyzw
dcl_temps 1
sample r0.xyzw, v2.xyxx, t0.xyzw, s0
mul o0.xyzw, r0.xyzw, v1.xyzw
ret
)";
}

TEST_F(EffectTest, UnderAScriptShaderVectorSolidFillsSampleTheFirstEntrysCornerTexel) {
  Start(64, 48);
  // A red 16-pixel square; the sprite's one page entry is green with a grey top-left texel.
  VectorSubshapeDesc square;
  VectorFillDesc red;
  red.colour = kRed;
  square.fills = {red};
  VectorMeshDesc mesh;
  mesh.fillVerts = {0, 0, 320, 0, 320, 320, 0, 320};
  mesh.fillTris = {0, 1, 2, 0, 2, 3};
  square.meshes = {mesh};
  VectorBlockDesc block;
  block.version = 8;
  block.shapes = {{square}};
  block.frames = {{VectorObjectDesc{}}};
  block.bounds[1] = block.bounds[3] = 16;
  SprtDesc v;
  v.name = "v";
  v.kind = 1;
  v.width = v.height = 1;
  v.vectorVersion = 8;
  v.vectorBlock = VectorBlock(block);
  v.frames = {spritetest::Image(4, 4, [](int x, int y) { return x == 0 && y == 0 ? kGrey : 0xFF00FF00u; })};
  ASSERT_TRUE(LoadSprites({v}, 2, [](ArchiveWriter& w) { AddShdr(w, {Shader("sh_tex", TextureTimesColourStage())}); }).ok);
  auto draw = [&](bool shaded) {
    EXPECT_TRUE(GR_StartFrame());
    GR_D3D_Clear(kWindow, 1.0f, 7);
    if (shaded) Shader_SetScript(0);
    Sprite_Get(0)->Draw(0, 8, 8, 1, 1, 0, 0xFFFFFF, 1);
    VertexBuilder_Flush();
    if (shaded) Shader_ResetScript();
    const uint32_t seen = Pixel(16, 16);
    GR_EndFrame(false);
    return seen;
  };
  EXPECT_EQ(draw(false), kRed);
  // Red times the grey corner texel (the green rest of the entry would give black).
  const uint32_t shaded = draw(true);
  EXPECT_NEAR(static_cast<int>(shaded & 0xFF), 0x80, 1);
  EXPECT_EQ(shaded & 0xFFFF00u, 0u);
  EXPECT_EQ(draw(false), kRed);
}

}  // namespace
