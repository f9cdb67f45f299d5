// Game shaders from SHDR archives built by the writer: the chunk's checks, compile errors,
// uniforms and their layouts in the constant buffers, input layouts, the shader builtins,
// texture stages, and draws with a shader the device cannot run.
#include <gtest/gtest.h>

#include <cstring>

#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Graphics/Builtins/Graphics_ShaderBuiltins.h"
#include "Files/Graphics/Graphics_TexturePages.h"
#include "Files/Graphics_API/WinMetro/ShaderM.h"
#include "Files/Run/Run_Chunks.h"
#include "Files/Run/Run_Load.h"
#include "tests/Files/Graphics/BuiltinCall.h"
#include "tests/Files/Graphics/GraphicsFixture.h"
#include "tools/archive/ArchiveWriter_Shaders.h"
#include "tools/shader/ShaderAssembler.h"

#include <fstream>
#include <iterator>

using namespace gfxtest;
using namespace gfxcall;
using namespace kvarchive;

namespace {

// Runs game shaders from description to pixels: stage descriptions become blobs, an archive writer
// puts them in a SHDR chunk, the chunk loaders read that image back, and the shaders are then
// driven by builtin calls and device functions. The helpers make the descriptions, while the
// fixture owns the device, the captured output console and the loading. Tests that need shaders
// load their own archive, then look at return values, raised errors, console text, constant buffer
// contents or pixels. The device and the chunk loaders must be set up before a load, and a shader
// must be set before its current device object is read.
void Quiet(ArchiveConsole, const char*) {}

// A stage whose bytecode is one of the device's built-in programs, with the given tables.
ShaderStageDesc BuiltinStage(hostgfx::BuiltinShader id) {
  // The bytecode is copied, so the description owns its bytes; the buffer, variable, input and
  // sampler tables stay empty for the caller to fill.
  ShaderStageDesc s;
  hostgfx::ShaderBlob b = hostgfx::BuiltinShaderBlob(id);
  const auto* p = static_cast<const uint8_t*>(b.data);
  s.bytecode.assign(p, p + b.size);
  return s;
}

// The textured pair with a uniform set of the kinds the setters treat differently.
ShdrDesc UniformShader(const std::string& name) {
  ShaderStageDesc vs = BuiltinStage(hostgfx::BuiltinShader::VS_Textured);
  // The 512 bytes end exactly where world does, 448 + 64. The 60 bytes of offsets are three
  // 16-byte slots plus a last float3 without padding, 3 * 16 + 12, so it ends at 380 and _tint
  // starts at the next multiple of 16, 384.
  vs.buffers = {{"Globals", 3, 512}};
  // Five 4 x 4 float matrices of 64 bytes each fill bytes 0 to 319.
  vs.variables = {{"_qd_Matrices", 0, 0, 320, 5, 4, 4, 5},
                  {"offsets", 0, 320, 60, 3, 3, 1, 4},   // float3[4]
                  {"_tint", 0, 384, 16, 3, 4, 1, 0},
                  {"shared", 0, 400, 16, 3, 4, 1, 0},
                  {"world", 0, 448, 64, 5, 4, 4, 0}};
  vs.inputs = {{"POSITION", 0}, {"COLOR", 0}, {"TEXCOORD", 0}};
  ShaderStageDesc ps = BuiltinStage(hostgfx::BuiltinShader::PS_Textured);
  ps.buffers = {{"PixelGlobals", 1, 32}};
  // The vertex stage has a variable of this name too, at offset 400, so a lookup by name has two
  // candidates to choose from.
  ps.variables = {{"shared", 0, 0, 16, 3, 4, 1, 0}};
  // The base texture is second in the list but sits in slot 0, so a list position (1) and a slot
  // number (0) can't be confused when a test checks baseSampler.
  ps.samplers = {{"sampler__gm_Mask", 2}, {"qd_BaseTexture", 0}};
  ShdrDesc d;
  d.name = name;
  d.kind = 1;
  d.attributes = {"in_Position", "in_Colour", "in_TextureCoord"};
  d.vertex = ShaderStageBlob(vs);
  d.pixel = ShaderStageBlob(ps);
  return d;
}

// A stage of the demo's hit flash, assembled from its source beside the demo description.
std::vector<uint8_t> DemoStage(const char* file) {
  std::ifstream f(std::string(KV_DEMO_DIR) + "/" + file);
  const std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  ShaderStageDesc stage;
  std::string error;
  // EXPECT and not ASSERT, because gtest's fatal assertions can't be used in a function that
  // returns a value. After a failure the blob is still built and returned, and the test goes on.
  EXPECT_TRUE(kvshader::Assemble(text, &stage, &error)) << file << ": " << error;
  return ShaderStageBlob(stage);
}

// Gives no attribute names, unlike UniformShader. The test of refused bytecode takes this
// description and replaces only its pixel stage.
ShdrDesc FlashShader() {
  ShdrDesc d;
  d.name = "sh_flash";
  d.kind = 1;
  d.vertex = DemoStage("flash.vs.asm");
  d.pixel = DemoStage("flash.ps.asm");
  return d;
}

class Shaders : public GraphicsTest {
 protected:
  // Runs before each test: the device comes first, then the consoles and link services, then the
  // loaders that Load depends on.
  void SetUp() override {
    StartDevice(32, 32);
    savedOutput_ = g_OutputConsole;
    g_OutputConsole = &output;
    ArchiveLinkServices s;
    s.log = Quiet;
    Archive_SetLinkServices(s);
    Run_RegisterChunkLoaders();
    // Static, so the builtins are registered once per process, by the first test that runs, while
    // the chunk loaders are registered again for each test.
    static bool registered = false;
    if (!registered) Graphics_RegisterShaderBuiltins();
    registered = true;
    // Leaves a frame open for the test body; a test that closes it has to start another before it
    // draws.
    GR_StartFrame();
  }
  // Game data and buffers are released before the base class tears down. The global console
  // pointer must be put back because output is a member and dies with the fixture.
  void TearDown() override {
    UnloadGameData();
    Buffer_FreeAll();
    Archive_SetLinkServices(ArchiveLinkServices{});
    g_OutputConsole = savedOutput_;
    GraphicsTest::TearDown();
  }
  bool Load(const std::vector<ShdrDesc>& shaders, std::vector<uint8_t>* patchImage = nullptr) {
    ArchiveWriter w;
    w.AddGen8({});
    w.AddStringsChunk();
    AddShdr(w, shaders);
    std::vector<uint8_t> image = w.Finish();
    // Copied before the image is moved into LoadImage, so that a test can patch bytes in the copy
    // and load it again.
    if (patchImage) *patchImage = image;
    return LoadImage(std::move(image));
  }
  // Returns true only when both passes succeed; if the pre-scan fails, the chunks are not
  // processed and its status decides the result.
  bool LoadImage(std::vector<uint8_t> image) {
    Archive_SetImage(std::move(image), "t.win");
    // Taken from the archive after the hand-over, since the local vector has been moved from.
    uint8_t* p = g_Archive.image.data();
    const uint32_t n = static_cast<uint32_t>(g_Archive.image.size());
    ArchiveStatus s = PreScanChunks(p, n);
    return (s.ok ? ProcessChunks(p, n) : s).ok;
  }
  CaptureConsole output;

 private:
  tagIConsole* savedOutput_ = nullptr;
};

// Archive offset of shader entry i (the chunk's offset table follows its count).
uint32_t EntryOffset(const std::vector<uint8_t>& image, int i) {
  // Starts after the 8-byte file header. Each chunk is a 4-byte tag, a 4-byte size and the data,
  // so the next tag is 8 + size bytes on.
  for (size_t at = 8; at + 8 <= image.size();) {
    uint32_t size;
    std::memcpy(&size, &image[at + 4], 4);
    if (std::memcmp(&image[at], "SHDR", 4) == 0) {
      uint32_t off;
      // at + 8 is the start of the chunk's data and the next 4 bytes are the count, so the offset
      // of entry 1 is read from at + 16. memcpy avoids an unaligned read.
      std::memcpy(&off, &image[at + 8 + 4 + 4 * i], 4);
      return off;
    }
    at += 8 + size;
  }
  // Zero means the image has no SHDR chunk.
  return 0;
}

TEST_F(Shaders, AZeroEntryOffsetMakesNoShaderAndLaterOnesTakeTheNextIndex) {
  ShdrDesc absent;
  absent.absent = true;
  ASSERT_TRUE(Load({UniformShader("shA"), absent, UniformShader("shB")}));
  // Three entries are written but two shaders come out, so shB is third in the archive and has
  // index 1.
  ASSERT_EQ(Shader_Count(), 2);
  EXPECT_STREQ(Shader_GetName(0), "shA");
  EXPECT_STREQ(Shader_GetName(1), "shB");
  // One past the last shader: the name lookup answers with a placeholder text instead of a null
  // pointer.
  EXPECT_STREQ(Shader_GetName(2), "<undefined>");
  EXPECT_EQ(Shader_Find("shB"), 1);
  EXPECT_EQ(Shader_Find("shC"), -1);
  EXPECT_EQ(Num("shader_is_compiled", {1}), 1);
  EXPECT_EQ(Shader_Get(1)->attributes.size(), 3u);
  EXPECT_EQ(Shader_Get(0)->baseSampler, 0);
}

TEST_F(Shaders, ABuildErrorInPlaceOfAStageIsRaisedWhenTheShaderIsSet) {
  ShdrDesc bad = UniformShader("shBroken");
  bad.vertexError = "line 3: unknown identifier";
  ShdrDesc badPixel = UniformShader("shBrokenPixel");
  badPixel.pixelError = "line 9: missing ;";
  // The load itself succeeds although neither shader is usable; the stored messages only become
  // errors at shader_set.
  ASSERT_TRUE(Load({bad, badPixel}));
  EXPECT_EQ(Num("shader_is_compiled", {0}), 0);
  EXPECT_EQ(Shader_Get(0)->errorStage, 0);
  Call("shader_set", {0});
  // The message is put together from the failing stage, the shader's name and the text stored in
  // the archive. The pixel stage is called Fragment here.
  EXPECT_EQ(Error_GetLastError(),
            "FATAL ERROR in Vertex Shader compilation\n\nShaderName: shBroken\n\n\nline 3: unknown identifier\n");
  g_Error.fatalShown = false;   // the first one ended the game; show the next as well
  Call("shader_set", {1});
  EXPECT_EQ(Error_GetLastError(),
            "FATAL ERROR in Fragment Shader compilation\n\nShaderName: shBrokenPixel\n\n\nline 9: missing ;\n");
  Call("shader_set", {7});
  EXPECT_TRUE(Raised("Illegal shader handle"));
}

TEST_F(Shaders, ABadOffsetOrSizeGivesThatShaderAnErrorNamingTheField) {
  std::vector<uint8_t> image;
  ASSERT_TRUE(Load({UniformShader("shA")}, &image));
  // The field positions below are counted from this entry or from the vertex blob it points to.
  const uint32_t entry = EntryOffset(image, 0);
  uint32_t vblob;
  std::memcpy(&vblob, &image[entry + 32], 4);
  // An offset 100 bytes past the end of the image, so nothing it points to can be read.
  const uint32_t far = static_cast<uint32_t>(image.size()) + 100;
  // at is a position in the whole image, value is the 32-bit number written there, and field is
  // the text the error must contain.
  struct Case { uint32_t at; uint32_t value; const char* field; };
  const Case cases[] = {
      {entry + 0, far, "name offset"},
      {entry + 36, far, "pixel blob offset"},
      {entry + 40, 100000, "attribute count"},
      {entry + 8, far, "text 1 offset"},
      {vblob + 24, far, "bytecode"},
      {vblob + 32, far, "variable table"},
      {vblob + 8, 1000, "variable table"},
      {vblob + 28, 0, "constant buffer table"},
  };
  for (const Case& c : cases) {
    // A fresh copy each round, so that exactly one field is wrong at a time.
    std::vector<uint8_t> broken = image;
    std::memcpy(&broken[c.at], &c.value, 4);
    // The load still succeeds: a bad entry costs only its own shader, which keeps its index and
    // carries the error. The count stays 1 over the repeated loads, so a load replaces the shader
    // list and doesn't add to it.
    ASSERT_TRUE(LoadImage(broken)) << c.field;
    ASSERT_EQ(Shader_Count(), 1);
    const CShader* s = Shader_Get(0);
    EXPECT_TRUE(s->hasError) << c.field;
    EXPECT_NE(s->error.find(c.field), std::string::npos) << s->error;
    EXPECT_EQ(s->d3d, -1);
    EXPECT_EQ(Num("shader_is_compiled", {0}), 0);
  }
  // More entries than the chunk holds refuses the chunk.
  std::vector<uint8_t> broken = image;
  const uint32_t huge = 1000000;
  // With one shader, the count and a single offset, 4 bytes each, come before the entry, so the
  // count is 8 bytes before it.
  std::memcpy(&broken[entry - 8], &huge, 4);
  EXPECT_FALSE(LoadImage(broken));
}

TEST_F(Shaders, UniformArraysTakeWholeElementsIntoSixteenByteSlots) {
  ASSERT_TRUE(Load({UniformShader("shA")}));
  Call("shader_set", {0});
  // The number the builtin returns is also the index into the uniforms of the device object, which
  // is how the tests reach the stored values.
  const int offsets = static_cast<int>(Num("shader_get_uniform", {0, "offsets"}));
  ASSERT_GE(offsets, 0);
  ShaderD3D* d = Shader_CurrentD3D();
  ASSERT_NE(d, nullptr);
  // Fetched once and read again after later calls, which relies on the uniform's storage staying
  // where it is.
  const float* slot = reinterpret_cast<const float*>(d->UniformData(d->uniforms[offsets]));
  std::vector<double> twelve;
  for (int i = 1; i <= 12; ++i) twelve.push_back(i);
  Call("shader_set_uniform_f_array", {offsets, A(twelve)});
  for (int e = 0; e < 4; ++e) {
    // Element e starts at float 4 * e because each float3 takes a whole 16-byte slot. For e = 1, c
    // = 0 the fourth input, 4, is expected at slot[4].
    for (int c = 0; c < 3; ++c) EXPECT_EQ(slot[4 * e + c], 3 * e + c + 1) << e << "." << c;
    // The last slot is left out, since the variable's 60 bytes end before its padding.
    if (e < 3) {
      EXPECT_EQ(slot[4 * e + 3], 0.0f) << "padding of slot " << e;
    }
  }
  // Two floats don't make up one float3 element, so the call is turned down with a message.
  Call("shader_set_uniform_f_array", {offsets, {50, 51}});
  EXPECT_NE(output.text.find("Trying to set too little data for shader uniform offsets..."), std::string::npos);
  std::vector<double> twenty(20, 99);
  Call("shader_set_uniform_f_array", {offsets, A(twenty)});
  EXPECT_NE(output.text.find("Trying to set too much data for shader uniform offsets..."), std::string::npos);
  // The first and last elements still start with 1 and 10, so neither the short nor the long call
  // has changed them.
  EXPECT_EQ(slot[0], 1.0f);
  EXPECT_EQ(slot[12], 10.0f);

  // Two of four components change; the rest keep their values.
  const int tint = static_cast<int>(Num("shader_get_uniform", {0, "tint"}));
  ASSERT_GE(tint, 0);
  Call("shader_set_uniform_f", {tint, 5, 6, 7, 8});
  Call("shader_set_uniform_f", {tint, 1, 2});
  const float* t = reinterpret_cast<const float*>(d->UniformData(d->uniforms[tint]));
  EXPECT_EQ(std::vector<float>(t, t + 4), (std::vector<float>{1, 2, 7, 8}));

  // Names: "_" prefixed uniforms and "sampler__" prefixed samplers are found by the bare name;
  // a uniform of both stages is found once, in the vertex stage.
  EXPECT_EQ(Num("shader_get_sampler_index", {0, "gm_Mask"}), 2);
  EXPECT_EQ(Num("shader_get_sampler_index", {0, "nothing"}), -1);
  const int shared = static_cast<int>(Num("shader_get_uniform", {0, "shared"}));
  // Stage 0 is the vertex stage.
  EXPECT_EQ(d->buffers[d->uniforms[shared].buffer].stage, 0);
  EXPECT_EQ(Num("shader_get_uniform", {0, "absent"}), -1);

  // Matrices of a kind-1 shader are stored transposed; the standard uniform holds all five.
  const int world = static_cast<int>(Num("shader_get_uniform", {0, "world"}));
  std::vector<double> m;
  // Forty values are more than the 16 floats that world holds. Stored transposed, w[1] has input 4
  // and w[4] has input 1.
  for (int i = 0; i < 40; ++i) m.push_back(i);
  Call("shader_set_uniform_matrix_array", {world, A(m)});
  const float* w = reinterpret_cast<const float*>(d->UniformData(d->uniforms[world]));
  EXPECT_EQ(w[1], 4.0f);
  EXPECT_EQ(w[4], 1.0f);
  Matrix44 proj;
  GR_GetMatrix(MATRIX_PROJECTION, &proj);
  // Uniform 0 is the matrix array, the first variable of the vertex stage. Its second matrix, from
  // float 16 on, is the projection, so float 17 is element 4 of the untransposed matrix.
  const float* all = reinterpret_cast<const float*>(d->UniformData(d->uniforms[0]));
  EXPECT_EQ(all[16 + 1], proj.m[4]);
}

TEST_F(Shaders, FloatsFromABufferStayInsideIt) {
  ASSERT_TRUE(Load({UniformShader("shA")}));
  Call("shader_set", {0});
  const int tint = static_cast<int>(Num("shader_get_uniform", {0, "tint"}));
  // Room for exactly three floats.
  const int32_t buf = Buffer_Create(12, 0, 1);
  const float values[3] = {0.25f, 0.5f, 0.75f};
  Buffer_WriteRaw(buf, values, 12);
  Call("shader_set_uniform_f_buffer", {tint, buf, 0, 3});
  // Checked before the failing calls, while an empty list still proves that the valid read raised
  // nothing.
  EXPECT_TRUE(RaisedErrors().empty()) << RaisedErrors();
  ShaderD3D* d = Shader_CurrentD3D();
  const float* t = reinterpret_cast<const float*>(d->UniformData(d->uniforms[tint]));
  EXPECT_EQ(std::vector<float>(t, t + 3), (std::vector<float>{0.25f, 0.5f, 0.75f}));
  // Three floats from byte 4 would end at byte 16 of a 12-byte buffer.
  Call("shader_set_uniform_f_buffer", {tint, buf, 4, 3});
  EXPECT_TRUE(Raised("Illegal Buffer Count 3. Trying to read outside of the buffer."));
  Call("shader_set_uniform_f_buffer", {tint, buf + 5, 0, 1});
  EXPECT_TRUE(Raised("Illegal Buffer Index"));
  Call("shader_set_uniform_f_buffer", {tint, buf, -4, 1});
  EXPECT_TRUE(Raised("Illegal Buffer Offset -4"));
}

TEST_F(Shaders, InputLayoutsFollowTheVertexFormat) {
  ASSERT_TRUE(Load({UniformShader("shA")}));
  // Reached through the shader's device handle, as no shader has been set and there is no current
  // one.
  ShaderD3D* d = GR_Shader_GetD3D(Shader_Get(0)->d3d);
  hostgfx::InputLayout* l = d->GetInputLayout(24);
  ASSERT_NE(l, nullptr);
  ASSERT_EQ(l->elements.size(), 3u);
  // Elements come in the order of the vertex format, not of the stage's inputs: 8 bytes of texture
  // coordinate, 4 of colour, then 12 of position, 24 in all. DrawQuad writes its vertices the same
  // way.
  EXPECT_EQ(l->elements[0].semantic, "TEXCOORD");
  EXPECT_EQ(l->elements[0].offset, 0u);
  EXPECT_EQ(l->elements[1].semantic, "COLOR");
  EXPECT_EQ(l->elements[1].offset, 8u);
  EXPECT_EQ(l->elements[2].semantic, "POSITION");
  EXPECT_EQ(l->elements[2].offset, 12u);
  // The same pointer again shows that the layout is kept per format and not rebuilt.
  EXPECT_EQ(d->GetInputLayout(24), l);
  // The 16-byte format lacks the texture coordinate the stage reads: no layout, said once.
  EXPECT_EQ(d->GetInputLayout(16), nullptr);
  EXPECT_EQ(d->GetInputLayout(16), nullptr);
  const std::string said = "Could not generate input layout";
  const size_t first = console.text.find(said);
  ASSERT_NE(first, std::string::npos);
  // Searching on from just after the first match proves that the second failed request printed
  // nothing.
  EXPECT_EQ(console.text.find(said, first + 1), std::string::npos);
}

TEST_F(Shaders, ShaderCurrentAndResetFollowThePendingShader) {
  ASSERT_TRUE(Load({UniformShader("shA"), UniformShader("shB")}));
  EXPECT_EQ(Num("shader_current"), -1);
  Call("shader_set", {1});
  EXPECT_EQ(Num("shader_current"), 1);
  EXPECT_EQ(Shader_Current(), 1);
  const uint64_t draws = VertexBuilder_Stats().drawCalls;
  Call("shader_set", {1});   // already current: not even a flush
  EXPECT_EQ(VertexBuilder_Stats().drawCalls, draws);
  // The argument is 0 while shader 1 is current, and the reset still clears it.
  Call("shader_reset", {0});
  EXPECT_EQ(Num("shader_current"), -1);
  EXPECT_EQ(Shader_Current(), -1);
  // Setting -1 means no shader and is not an error, unlike an index with no shader behind it.
  Call("shader_set", {-1});
  EXPECT_EQ(Num("shader_current"), -1);
  EXPECT_EQ(Num("shaders_are_supported"), 1);
  Call("shader_get_name", {9});
  EXPECT_TRUE(Raised("Illegal shader index 9"));
}

TEST_F(Shaders, TextureStagesTakePagesAndLiveEntriesAndNothingElse) {
  // Width and height differ, so that swapped texel sizes would show.
  const int page = SolidPage(8, 16, 0xFF00FF00u);
  ASSERT_GE(page, 0);
  EXPECT_DOUBLE_EQ(Num("texture_get_texel_width", {page}), 1.0 / 8);
  EXPECT_DOUBLE_EQ(Num("texture_get_texel_height", {page}), 1.0 / 16);
  EXPECT_EQ(Num("texture_get_texel_width", {-1}), 1);
  // A large number that is no live entry's address is no texture.
  EXPECT_EQ(Num("texture_get_texel_width", {1.0e9}), 1);
  Call("texture_set_stage", {1, page});
  EXPECT_EQ(GR_D3D_StageTexture(1), GR_Texture_GetD3DTexture(page));
  Call("texture_set_stage", {1, 1.0e9});
  EXPECT_EQ(GR_D3D_StageTexture(1), nullptr);
  // Bound again first, so that the null below comes from passing -1 and is not left over from the
  // call before.
  Call("texture_set_stage", {1, page});
  Call("texture_set_stage", {1, -1});
  EXPECT_EQ(GR_D3D_StageTexture(1), nullptr);
}

// Draws a textured quad of the 24-byte format over [x0, x1) x [y0, y1) with the given colour.
void DrawQuad(D3DTexture* t, float x0, float y0, float x1, float y1, uint32_t colour) {
  // Six vertices of 24 bytes, two triangles sharing the diagonal from (x1, y0) to (x0, y1). A null
  // texture gives an untextured quad.
  auto* v = static_cast<uint8_t*>(VertexBuilder_AllocVerts(PR_TriangleList, t, 24, 6));
  const float corners[6][4] = {{x0, y0, 0, 0}, {x1, y0, 1, 0}, {x0, y1, 0, 1},
                               {x1, y0, 1, 0}, {x1, y1, 1, 1}, {x0, y1, 0, 1}};
  for (int i = 0; i < 6; ++i) {
    const float uv[2] = {corners[i][2], corners[i][3]};
    const float pos[3] = {corners[i][0], corners[i][1], 0};
    // The offsets 0, 8 and 12 must match the 24-byte format, or the device would read colour as
    // position.
    std::memcpy(v + 24 * i, uv, 8);
    std::memcpy(v + 24 * i + 8, &colour, 4);
    std::memcpy(v + 24 * i + 12, pos, 12);
  }
}

TEST_F(Shaders, BytecodeTheDeviceRefusesDrawsWithTheBuiltInPairAndIsSaidOnce) {
  ShdrDesc refused = FlashShader();
  refused.name = "shRefused";
  ShaderStageDesc ps;
  std::string error;
  // The assembler accepts gather4 but the device does not, so the refusal only comes up when the
  // device shader is made.
  ASSERT_TRUE(kvshader::Assemble("ps_4_0\n.output SV_Target 0 o0 xyzw\ndcl_output o0.xyzw\ndcl_temps 1\n"
                                 "gather4 r0.xyzw, l(0.5, 0.5, 0, 0), t0.xyzw, s0\nmov o0.xyzw, r0.xyzw\nret\n",
                                 &ps, &error)) << error;
  refused.pixel = ShaderStageBlob(ps);
  ASSERT_TRUE(Load({refused}));
  const CShader* s = Shader_Get(0);
  ASSERT_TRUE(s->hasError);
  EXPECT_EQ(s->error, "Pixel shader not compatible with this device: unsupported instruction gather4 in pixel shader");
  EXPECT_EQ(Num("shader_is_compiled", {0}), 0);

  const int page = SolidPage(4, 4, 0x80FF8040u);
  D3DTexture* tex = GR_Texture_GetD3DTexture(page);
  D3DTexture* back = GR_D3D_GetBackBufferTexture();
  auto frame = [&](bool withShader) {
    GR_D3D_Clear(0xFF202020u, 1.0f, 7);
    if (withShader) Call("shader_set", {0});
    DrawQuad(tex, 4, 4, 20, 12, 0xFFFFFFFFu);
    DrawQuad(nullptr, 8, 16, 28, 30, 0xC00000FFu);
    // Flushed while the shader is still set, so that both quads are drawn under it and not after
    // the reset.
    VertexBuilder_Flush();
    if (withShader) Call("shader_reset", {0});
    return ReadAll(back);
  };
  const std::vector<uint8_t> plain = frame(false);
  // Pixel (10, 8) lies in the first quad. Without this check, frames in which nothing was drawn
  // would compare equal too.
  EXPECT_NE(PixelAt(back, 10, 8), 0xFF202020u);
  EXPECT_EQ(frame(true), plain);
  // The second frame with the shader gives the message a chance to be printed again, which the
  // search at the end rules out.
  EXPECT_EQ(frame(true), plain);
  EXPECT_TRUE(RaisedErrors().empty()) << RaisedErrors();
  const std::string said = "Shader \"shRefused\": Pixel shader not compatible";
  const size_t first = console.text.find(said);
  ASSERT_NE(first, std::string::npos) << console.text;
  EXPECT_EQ(console.text.find(said, first + 1), std::string::npos);
}

// A page of 8 x 8 texels, opaque where (x + y) % 3 == 0, transparent elsewhere.
int SpritePage() {
  std::vector<uint32_t> px;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) px.push_back((x + y) % 3 == 0 ? 0xFF3050A0u : 0x00000000u);
  // The size is in bytes: 64 texels * 4 = 256.
  return GR_Texture_CreateFromPixels(8, 8, px.data(), static_cast<uint32_t>(px.size() * 4));
}

TEST_F(Shaders, TheFlashShaderWhitensTheOpaquePixelsOfASpriteAndSurvivesADeviceReset) {
  ASSERT_TRUE(Load({FlashShader()}));
  ASSERT_EQ(Num("shader_is_compiled", {0}), 1) << Shader_Get(0)->error;
  const int page = SpritePage();
  auto frame = [&] {
    D3DTexture* back = GR_D3D_GetBackBufferTexture();   // made again with the device
    GR_D3D_Clear(0xFF204060u, 1.0f, 7);
    Call("shader_set", {0});
    DrawQuad(GR_Texture_GetD3DTexture(page), 8, 8, 24, 24, 0xFFFFFFFFu);
    Call("shader_reset", {0});
    return ReadAll(back);
  };
  const std::vector<uint8_t> first = frame();
  D3DTexture* back = GR_D3D_GetBackBufferTexture();
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      const bool inside = x >= 8 && x < 24 && y >= 8 && y < 24;
      // The 16-pixel quad shows 8 texels, so each covers 2 x 2 pixels. Pixel (14, 8) falls on
      // texel (3, 0), which is opaque and turns white; pixel (10, 8) falls on texel (1, 0), which
      // is transparent and leaves the clear colour.
      const bool opaque = inside && ((x - 8) / 2 + (y - 8) / 2) % 3 == 0;
      ASSERT_EQ(PixelAt(back, x, y), opaque ? 0xFFFFFFFFu : 0xFF204060u) << x << "," << y;
    }
  // The device goes away and comes back: the shader is made again and draws the same.
  ASSERT_TRUE(GR_EndFrame(true));
  // Done between two frames: the open one is ended first, and a new one must start before anything
  // is drawn.
  GR_D3D_RecreateDevice();
  ASSERT_TRUE(GR_StartFrame());
  EXPECT_EQ(frame(), first);
  EXPECT_TRUE(RaisedErrors().empty()) << RaisedErrors();
}

TEST_F(Shaders, UniformValuesOutliveADeviceReset) {
  ASSERT_TRUE(Load({UniformShader("shA")}));
  Call("shader_set", {0});
  const int tint = static_cast<int>(Num("shader_get_uniform", {0, "tint"}));
  Call("shader_set_uniform_f", {tint, 0.5, 0.25, 0.125, 1});
  GR_D3D_RecreateDevice();
  // Looked up after the reset, so the checks are made on the object that is current now.
  ShaderD3D* d = Shader_CurrentD3D();
  ASSERT_NE(d, nullptr);
  ASSERT_TRUE(d->vs && d->ps);
  const float* t = reinterpret_cast<const float*>(d->UniformData(d->uniforms[tint]));
  // Exact comparison works because these values are powers of two, which a float holds without
  // rounding.
  EXPECT_EQ(std::vector<float>(t, t + 4), (std::vector<float>{0.5f, 0.25f, 0.125f, 1.0f}));
  // The new device's buffer has not received the values yet; the dirty flag is what gets them
  // uploaded.
  EXPECT_TRUE(d->buffers[d->uniforms[tint].buffer].dirty);
  // Scripts keep uniform handles in variables, so a handle must mean the same uniform after the
  // reset.
  EXPECT_EQ(Num("shader_get_uniform", {0, "tint"}), tint);
}

}  // namespace
