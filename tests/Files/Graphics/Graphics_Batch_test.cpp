// The vertex batch's merging rules and ring, the matrix set, the failure reporter and the
// render-state manager's shortcuts.
#include <gtest/gtest.h>

#include "tests/Files/Graphics/GraphicsFixture.h"

using namespace gfxtest;

namespace {
class GraphicsBatch : public GraphicsTest {
 protected:
  void SetUp() override {
    StartDevice(32, 32);
    GR_StartFrame();
  }
  // Reserves n vertices of the 16-byte format, all at one point.
  static void Add(int32_t kind, int n) {
    auto* v = static_cast<float*>(VertexBuilder_AllocVerts(kind, nullptr, 16, n));
    for (int i = 0; i < n; ++i) {
      v[i * 4] = v[i * 4 + 1] = v[i * 4 + 2] = 0;
      uint32_t c = 0xFFFFFFFFu;
      std::memcpy(&v[i * 4 + 3], &c, 4);
    }
  }
};

TEST_F(GraphicsBatch, ListsMergeAcrossDrawsAndStripsNever) {
  // Grow the array first: a batch that overflows makes the array as large as it needed.
  Add(PR_LineList, 4000);
  VertexBuilder_Flush();
  struct Case { int32_t kind; int per; uint64_t draws; };
  const Case cases[] = {{PR_LineList, 2, 1}, {PR_LineStrip, 2, 2}, {PR_TriangleList, 3, 1}, {PR_TriangleStrip, 4, 2},
                        {PR_PointList, 1, 1}, {PR_TriangleFan, 4, 2}};
  for (const Case& c : cases) {
    const uint64_t before = VertexBuilder_Stats().drawCalls;
    Add(c.kind, c.per);
    Add(c.kind, c.per);
    VertexBuilder_Flush();
    EXPECT_EQ(VertexBuilder_Stats().drawCalls - before, c.draws) << "kind " << c.kind;
  }
}

TEST_F(GraphicsBatch, ABatchLargerThanARingBufferGetsOneOfItsOwnSize) {
  Add(PR_TriangleList, 3);   // a small batch makes a standard ring buffer
  VertexBuilder_Flush();
  const int before = VertexBuilder_RingCount();
  const int n = 40000;   // 640,000 bytes of 16-byte vertices
  Add(PR_TriangleList, n - 1);   // a multiple of three is not needed by the ring
  Add(PR_TriangleList, 1);
  VertexBuilder_Flush();
  ASSERT_GT(VertexBuilder_RingCount(), before);
  int32_t largest = 0;
  for (int i = 0; i < VertexBuilder_RingCount(); ++i) largest = std::max(largest, VertexBuilder_RingBufferSize(i));
  EXPECT_EQ(largest, n * 16);
  EXPECT_EQ(VertexBuilder_RingBufferSize(0), static_cast<int32_t>(kVertexRingBytes));
}

// Returning more than the batch holds empties it; the next vertices append from its start
// (they were written before the batch's memory).
TEST_F(GraphicsBatch, ReturnedVerticesNeverTakeTheBatchBelowEmpty) {
  Add(PR_TriangleList, 300);  // room for every case's vertices in one batch
  for (const int returned : {1, 3, 50, -5}) {
    VertexBuilder_Flush();
    const uint64_t before = VertexBuilder_Stats().drawCalls;
    Add(PR_TriangleList, 3);
    VertexBuilder_ReturnVerts(returned);
    Add(PR_TriangleList, 3);
    VertexBuilder_Flush();
    EXPECT_EQ(VertexBuilder_Stats().drawCalls - before, 1u) << "returned " << returned;
  }
}

TEST_F(GraphicsBatch, AProjectionAloneKeepsWorldTimesView) {
  Matrix44 world = Matrix44::Identity(), view, proj;
  world.m[12] = 5;
  Matrix_BuildRotationZ(&view, 30);
  GR_SetMatrices(&world, &view, nullptr);
  Matrix44 wv;
  GR_GetMatrix(MATRIX_WORLD_VIEW, &wv);
  Matrix_BuildOrtho(&proj, 100, 50, 1, 10);
  GR_SetMatrices(nullptr, nullptr, &proj);
  Matrix44 wv2, wvp, expect;
  GR_GetMatrix(MATRIX_WORLD_VIEW, &wv2);
  GR_GetMatrix(MATRIX_WVP, &wvp);
  EXPECT_EQ(0, std::memcmp(&wv, &wv2, sizeof wv));
  Matrix_Multiply(&expect, &wv, &proj);
  EXPECT_EQ(0, std::memcmp(&wvp, &expect, sizeof wvp));
}

std::string& Boxes() {
  static std::string s;
  return s;
}

TEST_F(GraphicsBatch, FailuresNameTheFileAndARemovedDeviceIsReportedOnce) {
  GR_ShellServices s = GR_GetShellServices();
  s.messageBox = [](const char* text) {
    Boxes() += text;
    Boxes() += "|";
    return 0;
  };
  GR_SetShellServices(s);
  Boxes().clear();
  GR_D3D_CheckResult(hostgfx::S_OK, "Fine", "/a/b/File.cpp", 1);
  EXPECT_EQ(Boxes(), "");
  GR_D3D_CheckResult(hostgfx::E_FAIL, "GR_D3D_Device->CreateBuffer", "/src/deep/Place.cpp", 12);
  EXPECT_EQ(Boxes(), "Win32 function failed: HRESULT: 0x80004005\n\nCall: GR_D3D_Device->CreateBuffer at line 12 in file "
                     "/Place.cpp|");
  Boxes().clear();
  GR_D3D_CheckResult(hostgfx::DXGI_ERROR_DEVICE_REMOVED, "Present", "x\\y\\Win.cpp", 3);
  EXPECT_NE(Boxes().find("in file \\Win.cpp\nDevice lost - reason: 0x"), std::string::npos) << Boxes();
  Boxes().clear();
  GR_D3D_CheckResult(hostgfx::E_FAIL, "Later", "f.cpp", 4);
  EXPECT_EQ(Boxes(), "");
  GR_D3D_RecreateDevice();   // a new device reports again
  GR_D3D_CheckResult(hostgfx::E_FAIL, "Again", "f.cpp", 5);
  EXPECT_NE(Boxes().find("Call: Again"), std::string::npos);
}

TEST_F(GraphicsBatch, BlendModesPeekAndForgottenTextures) {
  struct Case { int mode; int src, dst; };
  for (Case c : {Case{1, 5, 2}, Case{2, 5, 4}, Case{3, 1, 4}, Case{0, 5, 6}, Case{7, 5, 6}}) {
    GR_SetBlendMode(c.mode);
    EXPECT_EQ(RenderStateManager::GetRenderState(RS_SrcBlend), c.src) << c.mode;
    EXPECT_EQ(RenderStateManager::GetRenderState(RS_SrcBlendAlpha), c.src);
    EXPECT_EQ(RenderStateManager::GetRenderState(RS_DestBlend), c.dst);
    EXPECT_EQ(RenderStateManager::GetRenderState(RS_DestBlendAlpha), c.dst);
  }
  EXPECT_EQ(RenderStateManager::PeekPrevState(RS_ZTestEnable), 0);
  EXPECT_NE(console.text.find("state stack is empty so nothing to read"), std::string::npos);
  RenderStateManager::SetRenderState(RS_ZTestEnable, 1);
  const int page = SolidPage(2, 2, 0xFFFFFFFFu);
  D3DTexture* tex = GR_Texture_GetD3DTexture(page);
  GR_SetTexture(1, tex);
  RenderStateManager::PushStates();
  EXPECT_EQ(RenderStateManager::PeekPrevState(RS_ZTestEnable), 1);
  // A texture freed while saved in a block is bound as none when the block comes back.
  GR_Texture_Free(page);
  EXPECT_EQ(RenderStateManager::GetTexture(1), nullptr);
  RenderStateManager::PopStates(true);
  EXPECT_EQ(GR_D3D_StageTexture(1), nullptr);
  uint8_t buf[35 * 4];
  EXPECT_EQ(RenderStateManager::WriteStates(buf), 35);
  EXPECT_EQ(buf[0], 1);   // state 1 first, little-endian
}
}  // namespace
