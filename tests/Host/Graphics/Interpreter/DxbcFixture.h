// The interpreter tests' fixture: a device with the interpreter installed, pairs made from
// assembly text and drawn with the layout of their format, and an 8 x 8 sprite texture.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Host/Graphics/Host_GraphicsDxbc.h"
#include "tests/Host/Graphics/GfxFixture.h"
#include "tools/shader/ShaderAssembler.h"

namespace gfxtest {

inline std::vector<uint8_t> Assembled(const std::string& text) {
  kvarchive::ShaderStageDesc d;
  std::string error;
  EXPECT_TRUE(kvshader::Assemble(text, &d, &error)) << error;
  return d.bytecode;
}

class Interpreter : public ::testing::Test, public Gfx {
 protected:
  void SetUp() override {
    SetBytecodeInterpreter(Dxbc_CreateProgram);
    Init(32, 32);
  }
  void TearDown() override { SetBytecodeInterpreter(nullptr); }
  void MakeVs(const std::string& text, Own<VertexShader>& out) {
    const auto code = Assembled(text);
    ASSERT_EQ(dev->CreateVertexShader(code.data(), code.size(), &out), S_OK);
  }
  void MakePs(const std::string& text, Own<PixelShader>& out) {
    const auto code = Assembled(text);
    std::string why;
    ASSERT_EQ(dev->CreatePixelShader(code.data(), code.size(), &out, &why), S_OK) << why;
  }
  // Draws with the given pair and the layout of its format.
  void DrawWith(VertexShader* vs, PixelShader* ps, const std::vector<V24>& v, ShaderResourceView* srv) {
    Upload(v);
    ctx->IASetInputLayout(lay24);
    ctx->VSSetShader(vs);
    ctx->PSSetShader(ps);
    ctx->PSSetShaderResources(0, 1, &srv);
    ctx->IASetPrimitiveTopology(Topology::TriangleList);
    ctx->Draw(static_cast<uint32_t>(v.size()), 0);
  }
  void DrawWith16(VertexShader* vs, PixelShader* ps, const std::vector<V16>& v) {
    Upload(v);
    ctx->IASetInputLayout(lay16);
    ctx->VSSetShader(vs);
    ctx->PSSetShader(ps);
    ctx->IASetPrimitiveTopology(Topology::TriangleList);
    ctx->Draw(static_cast<uint32_t>(v.size()), 0);
  }
  void Clear(float r, float g, float b, float a) {
    const float c[4] = {r, g, b, a};
    ctx->ClearRenderTargetView(rtv, c);
  }
  // An 8 x 8 texture: a checker of opaque colours and transparent texels, alphas in between.
  void MakeSprite(Own<Texture2D>& tex, Own<ShaderResourceView>& srv) {
    std::vector<uint8_t> px;
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) {
        const bool opaque = ((x + y) & 1) == 0;
        px.insert(px.end(), {static_cast<uint8_t>(30 * x), static_cast<uint8_t>(30 * y), 90,
                             static_cast<uint8_t>(opaque ? 255 : (x == 7 ? 128 : 0))});
      }
    MakeTexture(8, 8, px, tex, srv);
  }
};

}  // namespace gfxtest
