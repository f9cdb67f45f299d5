// State block translation and the rebuilding of state objects and constant buffers.
#include "Files/Graphics_API/WinMetro/StateObjectsM.h"

#include <cfloat>
#include <cstring>

#include "Files/Graphics_API/WinMetro/Graphics_DisplayM.h"
#include "Files/Graphics_API/WinMetro/StateManagerM.h"
#include "Files/Graphics_API/WinMetro/TexturesM.h"
#include "Files/Graphics_API/WinMetro/VertexBuilderM.h"
#include "Files/Base/Console.h"

using namespace hostgfx;

GR_Lights g_GR_Lights;

namespace {
struct StateBlock {
  int32_t srcBlend = 2, destBlend = 1, srcBlendAlpha = 2, destBlendAlpha = 1;
  uint8_t writeMask = 15;
  bool blendEnable = false, depthEnable = true;
  int32_t depthFunc = 4;
  bool depthWrite = true, lighting = true;
  int32_t cullMode = 0, fillMode = 3;
  int32_t magFilter[8] = {}, minFilter[8] = {}, mipFilter[8] = {}, addressU[8] = {}, addressV[8] = {};
  int32_t minLod[8] = {}, maxLod[8] = {}, mipBias[8] = {}, maxAniso[8] = {};
  bool alphaTest = false;
  int32_t alphaRef = 0;
  bool fogEnable = false;
  uint32_t fogColour = 0;
  float fogStart = 0, fogEnd = 1;
  bool stencilEnable = false;
  int32_t stencilRef = 0;
  uint8_t stencilRead = 0xFF, stencilWrite = 0xFF;
  int32_t stencilFunc = 8, stencilFail = 1, stencilDepthFail = 1, stencilPass = 1;
};

// The state-block fields each object is built from. A dirty object whose fields match those of
// one built before (the current one; for blending and depth one of the last few) has that one
// bound again instead of a new one made: a frame pushes and pops the same states many times.
struct BlendFrom {
  int32_t src = 0, dest = 0, srcAlpha = 0, destAlpha = 0;
  uint8_t writeMask = 0;
  bool enable = false;
  bool operator==(const BlendFrom&) const = default;
};
struct DepthFrom {
  bool depthEnable = false, depthWrite = false, stencilEnable = false;
  uint8_t stencilRead = 0, stencilWrite = 0;
  int32_t depthFunc = 0, stencilFail = 0, stencilDepthFail = 0, stencilPass = 0, stencilFunc = 0;
  bool operator==(const DepthFrom&) const = default;
};
struct RasterFrom {
  int32_t fillMode = 0, cullMode = 0;
  bool operator==(const RasterFrom&) const = default;
};
struct SamplerFrom {
  int32_t mag = 0, min = 0, mip = 0, addressU = 0, addressV = 0, minLod = 0, maxLod = 0, mipBias = 0, maxAniso = 0;
  FeatureLevel level{};
  bool operator==(const SamplerFrom&) const = default;
};

// The last few objects of a kind with what they were built from: a frame turns blending and
// depth on and off again between draws.
template <class T, class From>
struct Kept {
  static constexpr int kObjects = 4;
  Ref<T> object[kObjects];
  From from[kObjects];
  int next = 0;
  T* Find(const From& f) const {
    for (int i = 0; i < kObjects; ++i) {
      if (object[i] && from[i] == f) return object[i].get();
    }
    return nullptr;
  }
  void Keep(T* o, const From& f) {
    if (!o) return;
    object[next] = Ref<T>(o);
    from[next] = f;
    next = (next + 1) % kObjects;
  }
};

struct StateSet {
  uint32_t dirty = ~0u;
  Ref<BlendState> blend;
  Ref<RasterizerState> raster;
  Ref<DepthStencilState> depth;
  Ref<SamplerState> samplers[8];
  Ref<Buffer> matrices, lights, pixel, fog;
  Kept<BlendState, BlendFrom> blends;
  Kept<DepthStencilState, DepthFrom> depths;
  RasterFrom rasterFrom;
  SamplerFrom samplerFrom[8];
};

StateBlock s_block, s_saved;
StateSet s_set;
bool s_lightingMirror = true;

Blend ColourFactor(int32_t v) {
  if ((v >= 2 && v <= 11) || v == 14 || v == 15) return static_cast<Blend>(v);
  return Blend::Zero;
}
Blend AlphaFactor(int32_t v) {
  switch (v) {
    case 2: return Blend::One;
    case 3: case 5: return Blend::SrcAlpha;
    case 4: case 6: return Blend::InvSrcAlpha;
    case 7: case 9: return Blend::DestAlpha;
    case 8: case 10: return Blend::InvDestAlpha;
    case 11: case 14: case 15: return static_cast<Blend>(v);
    default: return Blend::Zero;
  }
}
// Whether an object built from `from` can stand for one built from `now`: the device is
// still there (creation would otherwise report its loss, as before).
template <class T, class From>
bool Reusable(const Ref<T>& object, const From& from, const From& now) {
  return object && from == now && !GR_D3D_Device()->Removed();
}
template <class T, class From>
T* Reusable(const Kept<T, From>& kept, const From& now) {
  return GR_D3D_Device()->Removed() ? nullptr : kept.Find(now);
}

Comparison Compare(int32_t v) { return (v >= 1 && v <= 7) ? static_cast<Comparison>(v) : Comparison::Always; }
StencilOp StencilOperation(int32_t v) { return (v >= 2 && v <= 8) ? static_cast<StencilOp>(v) : StencilOp::Keep; }

float Bits(int32_t b) { return RenderState_BitsFloat(b); }

template <class T>
void Adopt(Ref<T>* slot, T* fresh) {
  *slot = Ref<T>(fresh);
  if (fresh) fresh->Release();
}

void UploadConstants(Ref<Buffer>* buf, uint32_t size, const void* data, bool vertexStage, uint32_t slot) {
  Device* dev = GR_D3D_Device();
  DeviceContext* ctx = GR_D3D_Context();
  if (!buf->get()) {
    BufferDesc d;
    d.ByteWidth = size;
    d.BindFlags = BIND_CONSTANT_BUFFER;
    Buffer* b = nullptr;
    HRESULT hr = dev->CreateBuffer(&d, nullptr, &b);
    GR_D3D_CheckResult(hr, "GR_D3D_Device->CreateBuffer", __FILE__, __LINE__);
    Adopt(buf, b);
    if (!b) return;
  }
  ctx->UpdateSubresource(buf->get(), 0, nullptr, data, 0, 0);
  Buffer* b = buf->get();
  if (vertexStage) ctx->VSSetConstantBuffers(slot, 1, &b);
  else ctx->PSSetConstantBuffers(slot, 1, &b);
}

void UploadBuiltinConstants() {
  if (s_set.dirty & SD_Matrices) {
    float m[48];
    Matrix44 set[5];
    GR_GetMatrixSet(set);
    Matrix44 wvp;
    Matrix_Multiply(&wvp, &set[3], &set[1]);
    std::memcpy(m, set[2].m, 64);
    std::memcpy(m + 16, set[3].m, 64);
    std::memcpy(m + 32, wvp.m, 64);
    UploadConstants(&s_set.matrices, 192, m, true, 0);
  }
  if (s_set.dirty & SD_FogConstants) {
    uint8_t c[16];
    int32_t lighting = s_block.lighting, fog = s_block.fogEnable;
    float range = s_block.fogEnd - s_block.fogStart;
    float rcp = range > 0 ? 1.0f / range : 1.0f;
    std::memcpy(c, &lighting, 4);
    std::memcpy(c + 4, &fog, 4);
    std::memcpy(c + 8, &s_block.fogStart, 4);
    std::memcpy(c + 12, &rcp, 4);
    UploadConstants(&s_set.fog, 16, c, true, 1);
  }
  if (s_set.dirty & SD_Lights) {
    float l[132] = {};
    std::memcpy(l, g_GR_Lights.ambient, 16);
    const float off[8] = {0, 1, 0, 1, 0, 0, 0, 0};
    for (int i = 0; i < 8; ++i) {
      float* dir = l + 4 + i * 8;
      float* pt = l + 4 + 64 + i * 8;
      std::memcpy(dir, off, 32);
      std::memcpy(pt, off, 32);
      const GR_Light& li = g_GR_Lights.lights[i];
      if (!li.enabled) continue;
      float* mine = li.point ? pt : dir;
      mine[0] = li.x; mine[1] = li.y; mine[2] = li.z; mine[3] = li.range;
      std::memcpy(mine + 4, li.colour, 16);
    }
    UploadConstants(&s_set.lights, 528, l, true, 2);
  }
  if (s_set.dirty & SD_PixelConstants) {
    uint8_t c[32] = {};
    int32_t fog = s_block.fogEnable, at = s_block.alphaTest;
    float rgb[3] = {static_cast<float>(s_block.fogColour & 0xFF) / 255.0f,
                    static_cast<float>((s_block.fogColour >> 8) & 0xFF) / 255.0f,
                    static_cast<float>((s_block.fogColour >> 16) & 0xFF) / 255.0f};
    float ref = static_cast<float>(s_block.alphaRef) / 255.0f;
    std::memcpy(c, &fog, 4);
    std::memcpy(c + 4, rgb, 12);
    std::memcpy(c + 16, &at, 4);
    std::memcpy(c + 20, &ref, 4);
    UploadConstants(&s_set.pixel, 32, c, false, 0);
  }
  s_set.dirty &= ~static_cast<uint32_t>(SD_BuiltinConstants);
}

void BuildBlend() {
  const BlendFrom from{s_block.srcBlend, s_block.destBlend, s_block.srcBlendAlpha, s_block.destBlendAlpha, s_block.writeMask,
                       s_block.blendEnable};
  const float factor[4] = {0, 0, 0, 0};
  if (BlendState* kept = Reusable(s_set.blends, from)) {
    s_set.blend = Ref<BlendState>(kept);
    GR_D3D_Context()->OMSetBlendState(kept, factor, 0xFFFFFFFFu);
    return;
  }
  BlendDesc d;
  RenderTargetBlendDesc& r = d.RenderTarget[0];
  r.BlendEnable = s_block.blendEnable;
  r.SrcBlend = ColourFactor(s_block.srcBlend);
  r.DestBlend = ColourFactor(s_block.destBlend);
  r.SrcBlendAlpha = AlphaFactor(s_block.srcBlendAlpha);
  r.DestBlendAlpha = AlphaFactor(s_block.destBlendAlpha);
  r.RenderTargetWriteMask = s_block.writeMask & 15;
  for (int i = 1; i < 8; ++i) d.RenderTarget[i] = RenderTargetBlendDesc{false, Blend::Zero, Blend::Zero, BlendOp::Add,
                                                                        Blend::Zero, Blend::Zero, BlendOp::Add, 0};
  BlendState* s = nullptr;
  HRESULT hr = GR_D3D_Device()->CreateBlendState(&d, &s);
  GR_D3D_CheckResult(hr, "GR_D3D_Device->CreateBlendState", __FILE__, __LINE__);
  Adopt(&s_set.blend, s);
  s_set.blends.Keep(s, from);
  GR_D3D_Context()->OMSetBlendState(s, factor, 0xFFFFFFFFu);
}

void BuildDepth() {
  const DepthFrom from{s_block.depthEnable, s_block.depthWrite,       s_block.stencilEnable,    s_block.stencilRead,
                       s_block.stencilWrite, s_block.depthFunc,       s_block.stencilFail,      s_block.stencilDepthFail,
                       s_block.stencilPass,  s_block.stencilFunc};
  if (DepthStencilState* kept = Reusable(s_set.depths, from)) {
    s_set.depth = Ref<DepthStencilState>(kept);
    GR_D3D_Context()->OMSetDepthStencilState(kept, static_cast<uint32_t>(s_block.stencilRef));
    return;
  }
  DepthStencilDesc d;
  d.DepthEnable = s_block.depthEnable;
  d.DepthWriteAll = s_block.depthWrite;
  d.DepthFunc = Compare(s_block.depthFunc);
  d.StencilEnable = s_block.stencilEnable;
  d.StencilReadMask = s_block.stencilRead;
  d.StencilWriteMask = s_block.stencilWrite;
  DepthStencilOpDesc op{StencilOperation(s_block.stencilFail), StencilOperation(s_block.stencilDepthFail),
                        StencilOperation(s_block.stencilPass), Compare(s_block.stencilFunc)};
  d.FrontFace = d.BackFace = op;
  DepthStencilState* s = nullptr;
  HRESULT hr = GR_D3D_Device()->CreateDepthStencilState(&d, &s);
  GR_D3D_CheckResult(hr, "GR_D3D_Device->CreateDepthStencilState", __FILE__, __LINE__);
  Adopt(&s_set.depth, s);
  s_set.depths.Keep(s, from);
  GR_D3D_Context()->OMSetDepthStencilState(s, static_cast<uint32_t>(s_block.stencilRef));
}

void BuildRaster() {
  const RasterFrom from{s_block.fillMode, s_block.cullMode};
  if (Reusable(s_set.raster, s_set.rasterFrom, from)) {
    GR_D3D_Context()->RSSetState(s_set.raster.get());
    return;
  }
  RasterizerDesc d;
  d.fillMode = (s_block.fillMode == 1 || s_block.fillMode == 2) ? FillMode::Wireframe : FillMode::Solid;
  d.cullMode = s_block.cullMode == 1 ? CullMode::Front : s_block.cullMode == 2 ? CullMode::Back : CullMode::None;
  d.FrontCounterClockwise = false;
  d.DepthClipEnable = true;
  d.ScissorEnable = true;
  RasterizerState* s = nullptr;
  HRESULT hr = GR_D3D_Device()->CreateRasterizerState(&d, &s);
  GR_D3D_CheckResult(hr, "GR_D3D_Device->CreateRasterizerState", __FILE__, __LINE__);
  Adopt(&s_set.raster, s);
  s_set.rasterFrom = from;
  GR_D3D_Context()->RSSetState(s);
}

void BuildSamplers() {
  int last = -1;
  for (int stage = 0; stage < 8; ++stage) {
    if (!(s_set.dirty & (0x10u << stage))) continue;
    const SamplerFrom from{s_block.magFilter[stage], s_block.minFilter[stage], s_block.mipFilter[stage],
                           s_block.addressU[stage],  s_block.addressV[stage],  s_block.minLod[stage],
                           s_block.maxLod[stage],    s_block.mipBias[stage],   s_block.maxAniso[stage],
                           GR_D3D_FeatureLevel()};
    s_set.dirty &= ~(0x10u << stage);
    last = stage;
    if (Reusable(s_set.samplers[stage], s_set.samplerFrom[stage], from)) continue;
    SamplerDesc d;
    if (s_block.mipFilter[stage] == 2) {
      d.filter = FILTER_ANISOTROPIC;
    } else {
      d.filter = (s_block.magFilter[stage] == 1 ? 0x4u : 0u) | (s_block.minFilter[stage] == 1 ? 0x10u : 0u) |
                 (s_block.mipFilter[stage] == 1 ? 0x1u : 0u);
    }
    d.AddressU = s_block.addressU[stage] == 0 ? AddressMode::Wrap : AddressMode::Clamp;
    d.AddressV = s_block.addressV[stage] == 0 ? AddressMode::Wrap : AddressMode::Clamp;
    d.AddressW = AddressMode::Clamp;
    d.MipLODBias = Bits(s_block.mipBias[stage]);
    d.MaxAnisotropy = static_cast<uint32_t>(s_block.maxAniso[stage]);
    d.ComparisonFunc = Comparison::Never;
    for (float& c : d.BorderColor) c = 0;
    d.MinLOD = Bits(s_block.minLod[stage]);
    d.MaxLOD = GR_D3D_FeatureLevel() <= FeatureLevel::L9_3 ? FLT_MAX : Bits(s_block.maxLod[stage]);
    SamplerState* s = nullptr;
    HRESULT hr = GR_D3D_Device()->CreateSamplerState(&d, &s);
    GR_D3D_CheckResult(hr, "", nullptr, 0);
    Adopt(&s_set.samplers[stage], s);
    s_set.samplerFrom[stage] = from;
  }
  if (last < 0) return;
  SamplerState* list[8];
  for (int i = 0; i <= last; ++i) list[i] = s_set.samplers[i].get();
  GR_D3D_Context()->PSSetSamplers(0, static_cast<uint32_t>(last + 1), list);
}
}  // namespace

void GR_D3D_SetRenderState(int id, int32_t v) {
  StateBlock& b = s_block;
  switch (id) {
    case 1:
      b.depthEnable = v != 0;
      if (Console_GetArchiveMajorVersion() < 2) b.depthWrite = v != 0;
      s_set.dirty |= SD_DepthStencil;
      break;
    case 2: b.fillMode = v; s_set.dirty |= SD_Raster; break;
    case 4: b.depthWrite = v != 0; s_set.dirty |= SD_DepthStencil; break;
    case 5: b.alphaTest = v != 0; s_set.dirty |= SD_PixelConstants; break;
    case 6: b.srcBlend = v; s_set.dirty |= SD_Blend; break;
    case 7: b.destBlend = v; s_set.dirty |= SD_Blend; break;
    case 8: b.cullMode = v; s_set.dirty |= SD_Raster; break;
    case 9: b.depthFunc = v; s_set.dirty |= SD_DepthStencil; break;
    case 10: b.alphaRef = v; s_set.dirty |= SD_PixelConstants; break;
    case 12: b.blendEnable = v != 0; s_set.dirty |= SD_Blend; break;
    case 13: b.fogEnable = v != 0; s_set.dirty |= SD_PixelConstants | SD_FogConstants; break;
    case 15: b.fogColour = static_cast<uint32_t>(v); s_set.dirty |= SD_PixelConstants; break;
    case 17: b.fogStart = Bits(v); s_set.dirty |= SD_FogConstants; break;
    case 18: b.fogEnd = Bits(v); s_set.dirty |= SD_FogConstants; break;
    case 21: b.lighting = v != 0; s_lightingMirror = b.lighting; s_set.dirty |= SD_FogConstants; break;
    case 24: b.writeMask = static_cast<uint8_t>(v); s_set.dirty |= SD_Blend; break;
    case 25: b.stencilEnable = v != 0; s_set.dirty |= SD_DepthStencil; break;
    case 26: b.stencilFail = v; s_set.dirty |= SD_DepthStencil; break;
    case 27: b.stencilDepthFail = v; s_set.dirty |= SD_DepthStencil; break;
    case 28: b.stencilPass = v; s_set.dirty |= SD_DepthStencil; break;
    case 29: b.stencilFunc = v; s_set.dirty |= SD_DepthStencil; break;
    case 30: b.stencilRef = v; s_set.dirty |= SD_DepthStencil; break;
    case 31: b.stencilRead = static_cast<uint8_t>(v); s_set.dirty |= SD_DepthStencil; break;
    case 32: b.stencilWrite = static_cast<uint8_t>(v); s_set.dirty |= SD_DepthStencil; break;
    case 34: b.srcBlendAlpha = v; s_set.dirty |= SD_Blend; break;
    case 35: b.destBlendAlpha = v; s_set.dirty |= SD_Blend; break;
    default: break;
  }
}

void GR_D3D_WriteStateDirect(int id, int32_t value) { GR_D3D_SetRenderState(id, value); }

void GR_D3D_SetSamplerState(int stage, int state, int32_t v) {
  if (stage < 0 || stage > 7) return;
  int32_t* field = nullptr;
  switch (state) {
    case 0: field = s_block.magFilter; break;
    case 1: field = s_block.minFilter; break;
    case 2: field = s_block.addressU; break;
    case 3: field = s_block.addressV; break;
    case 4: field = s_block.mipFilter; break;
    case 5: field = s_block.minLod; break;
    case 6: field = s_block.maxLod; break;
    case 7: field = s_block.mipBias; break;
    case 8: field = s_block.maxAniso; break;
    default: return;
  }
  field[stage] = v;
  // A sampler reaches the device only while a texture is bound on its stage.
  if (GR_D3D_StageHasTexture(stage)) s_set.dirty |= 0x10u << stage;
}

void GR_D3D_ApplyStates(bool builtin) {
  if (!s_set.dirty || !GR_D3D_Device()) return;
  if (builtin) UploadBuiltinConstants();
  if (s_set.dirty & SD_Blend) BuildBlend();
  if (s_set.dirty & SD_DepthStencil) BuildDepth();
  if (s_set.dirty & SD_Raster) BuildRaster();
  if (s_set.dirty & SD_Samplers) BuildSamplers();
  s_set.dirty &= builtin ? static_cast<uint32_t>(SD_Samplers) : static_cast<uint32_t>(SD_BuiltinConstants);
}

void GR_D3D_ReleaseStates() { s_set = StateSet{}; s_set.dirty = 0; }

void GR_D3D_SaveStateBlock() { s_saved = s_block; }

void GR_D3D_RestoreStateBlock() {
  s_block = s_saved;
  s_set.dirty |= SD_AllObjects;
  s_lightingMirror = s_block.lighting;
}

void GR_D3D_ResetStateBlock() {
  s_set.dirty |= SD_AllObjects;
  s_block.srcBlend = s_block.srcBlendAlpha = 2;
  s_block.destBlend = s_block.destBlendAlpha = 1;
  s_block.blendEnable = false;
  s_block.depthEnable = true;
  s_block.cullMode = 0;
  s_block.fillMode = 3;
  s_block.lighting = true;
  s_lightingMirror = true;
}

void GR_D3D_MarkStatesDirty(uint32_t bits) { s_set.dirty |= bits; }
uint32_t GR_D3D_StatesDirty() { return s_set.dirty; }
bool GR_D3D_LightingMirror() { return s_lightingMirror; }
bool GR_D3D_DrawWritesDepth() { return (s_block.depthEnable && s_block.depthWrite) || s_block.stencilEnable; }
BlendState* GR_D3D_CurrentBlendState() { return s_set.blend.get(); }
SamplerState* GR_D3D_CurrentSampler(int stage) { return stage >= 0 && stage < 8 ? s_set.samplers[stage].get() : nullptr; }
