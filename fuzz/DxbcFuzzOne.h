// One fuzz input for the shader bytecode interpreter: byte 0 picks the stage, the rest is
// the bytecode. A program the interpreter accepts is run over a vertex and a pixel quad with
// constant buffers, a texture and a sampler bound. Shared by the libFuzzer target and the
// short run in the tests.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Host/Graphics/Host_GraphicsDxbc.h"
#include "Host/Graphics/Host_GraphicsInternal.h"

namespace dxbcfuzz {

// True when the interpreter accepted the program (and it ran).
inline bool RunOne(const uint8_t* data, size_t size) {
  using namespace hostgfx;
  if (size < 1) return false;
  const bool vertex = (data[0] & 1) != 0;
  const std::vector<uint8_t> code(data + 1, data + size);   // an exact heap copy
  std::string why;
  std::unique_ptr<ShaderProgram> p = Dxbc_CreateProgram(vertex, code.data(), code.size(), &why);
  if (!p) return false;
  static Device* dev = [] {
    Device* d = nullptr;
    FeatureLevel fl = FeatureLevel::L11_0;
    CreateDevice(DriverType::Warp, 0, &fl, 1, &d, nullptr, nullptr);
    return d;
  }();
  static ShaderResourceView* srv = [] {
    Texture2DDesc td;
    td.Width = td.Height = 4;
    td.MipLevels = 3;
    td.format = Format::R8G8B8A8_UNORM;
    td.BindFlags = BIND_SHADER_RESOURCE;
    Texture2D* t = nullptr;
    ShaderResourceView* v = nullptr;
    if (dev && !Failed(dev->CreateTexture2D(&td, nullptr, &t))) dev->CreateShaderResourceView(t, nullptr, &v);
    if (t) t->Release();
    return v;
  }();
  static const SamplerDesc sampler;
  std::vector<uint8_t> cb(256);
  for (size_t i = 0; i < cb.size(); ++i) cb[i] = static_cast<uint8_t>(i * 37 + 11);
  ShaderEnv env;
  for (int s = 0; s < 3; ++s) {
    env.vsCB[s] = env.psCB[s] = cb.data();
    env.vsCBSize[s] = env.psCBSize[s] = static_cast<uint32_t>(cb.size());
  }
  env.srv[0] = srv;
  env.sampler[0] = &sampler;
  if (vertex) {
    float in[16][4];
    for (int i = 0; i < 16; ++i)
      for (int c = 0; c < 4; ++c) in[i][c] = static_cast<float>(i - 2 * c) * 0.75f;
    float pos[4], var[kMaxVaryings] = {};
    p->RunVertex(env, in, pos, var);
  } else {
    float var[4][kMaxVaryings];
    for (int l = 0; l < 4; ++l)
      for (int k = 0; k < kMaxVaryings; ++k) var[l][k] = static_cast<float>(l * 3 + k) * 0.125f;
    const float z[4] = {0.5f, 0.5f, 0.5f, 0.5f};
    float colour[4][kMaxTargets][4];
    uint32_t discard = 0;
    p->RunPixelQuad(env, QuadPosition{2, 4, z}, var, colour, &discard);
  }
  return true;
}

}  // namespace dxbcfuzz
