// Distance-field fonts through the runner's font services: the archive's "__kv_sdf_shader"
// (found whichever of FONT and SHDR comes first) turns the distance field into sharp coverage
// while the text draws, and is switched off again after it; a script shader keeps precedence.
#include <fstream>
#include <iterator>

#include "Files/Graphics_API/WinMetro/ShaderM.h"
#include "Files/Graphics_API/WinMetro/StateManagerM.h"
#include "Files/Graphics_API/WinMetro/VertexBuilderM.h"
#include "Files/Run/Run_MainLink.h"
#include "tests/Files/Font/FontFixture.h"
#include "tools/archive/ArchiveWriter_Shaders.h"
#include "tools/shader/ShaderAssembler.h"

using namespace fonttest;

namespace {

std::vector<uint8_t> DemoStage(const char* file) {
  std::ifstream f(std::string(KV_DEMO_DIR) + "/" + file);
  const std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  kvarchive::ShaderStageDesc stage;
  std::string error;
  EXPECT_TRUE(kvshader::Assemble(text, &stage, &error)) << file << ": " << error;
  return kvarchive::ShaderStageBlob(stage);
}

kvarchive::ShdrDesc Shader(const char* name, const char* pixel) {
  kvarchive::ShdrDesc d;
  d.name = name;
  d.kind = 1;
  d.attributes = {"in_Position", "in_Colour", "in_TextureCoord"};
  d.vertex = DemoStage("flash.vs.asm");
  d.pixel = DemoStage(pixel);
  return d;
}

class FontSdf : public FontTest {
 protected:
  void SetUp() override {
    FontTest::SetUp();
    Runner_InstallFontServices();
  }
  void TearDown() override {
    Shader_SetCurrent(-1);
    FontTest::TearDown();
  }
  // The game: a pass-through shader and the text shader; a font chunk before or after them.
  void LoadGame(bool fontsFirst) {
    kvarchive::ArchiveWriter w;
    w.AddGen8({});
    w.AddStringsChunk();
    auto fonts = [&] { kvarchive::AddFont(w, {}, -1); };
    if (fontsFirst) fonts();
    kvarchive::AddShdr(w, {Shader("sh_plain", "flash.ps.asm"), Shader("__kv_sdf_shader", "sdf.ps.asm")});
    if (!fontsFirst) fonts();
    ASSERT_TRUE(Load(w).ok);
  }
  // Lit pixels, and pixels partly lit (between an eighth and seven eighths), of "Hi" drawn
  // three times its size.
  struct Ink {
    size_t lit = 0, partial = 0;
  };
  Ink Draw(int font) {
    Text_SetFont(font);
    BeginFrame();
    Text_DrawTransformed(4, 4, "Hi", -1, -1, 3, 3, 0);
    VertexBuilder_Flush();
    const std::vector<uint8_t> px = ReadAll(GR_D3D_GetBackBufferTexture());
    GR_EndFrame(false);
    Ink ink;
    for (size_t i = 0; i < px.size(); i += 4) {
      ink.lit += px[i] > 0;
      ink.partial += px[i] >= 32 && px[i] < 224;
    }
    return ink;
  }
};

TEST_F(FontSdf, DistanceFieldsDrawThroughTheTextShaderUnlessAScriptShaderIsSet) {
  for (bool fontsFirst : {true, false}) {
    SCOPED_TRACE(fontsFirst);
    LoadGame(fontsFirst);
    Bundle("DejaVuSans.ttf", "DejaVuSans.ttf");
    const int index = Font_AddFromFile("DejaVuSans.ttf", 16, false, false, 32, 127);
    ASSERT_GE(index, 0);
    Font_Get(index)->SetSdfEnabled(true);
    RenderStateManager::SetSamplerState(0, 0, 0);
    RenderStateManager::SetSamplerState(0, 1, 0);

    const Ink sharp = Draw(index);
    // Switched off after the text, the sampler filters as they were.
    EXPECT_EQ(Shader_Current(), -1);
    EXPECT_EQ(RenderStateManager::GetSamplerState(0, 0), 0);
    EXPECT_EQ(RenderStateManager::GetSamplerState(0, 1), 0);

    // Under a script shader the distance field itself is drawn: a halo of partial coverage
    // spreads around every stroke.
    const int plain = Shader_Find("sh_plain");
    ASSERT_GE(plain, 0);
    Shader_SetCurrent(plain);
    const Ink raw = Draw(index);
    EXPECT_EQ(Shader_Current(), plain);
    Shader_SetCurrent(-1);

    EXPECT_GT(sharp.lit, 200u);
    EXPECT_GT(raw.lit, sharp.lit * 3 / 2);
    EXPECT_LT(sharp.partial * 2, sharp.lit);   // the band is about a pixel wide
    EXPECT_GT(raw.partial * 2, raw.lit);
    UnloadGameData();
    Font_Free();
    Font_Init();
  }
}

}  // namespace
