// Render and sampler states with dirty masks, the state stack and the blend-mode shortcuts.
#include "Files/Graphics_API/WinMetro/StateManagerM.h"

#include <cstring>

#include "Files/Base/Console.h"
#include "Files/Graphics_API/WinMetro/Graphics_DisplayM.h"
#include "Files/Graphics_API/WinMetro/StateObjectsM.h"
#include "Files/Graphics_API/WinMetro/TexturesM.h"
#include "Files/Graphics_API/WinMetro/VertexBuilderM.h"

namespace {
constexpr int kSamplerSlots = kSamplerStages * kSamplerStateCount;

struct StateBlock {
  int32_t render[kRenderStateCount];
  int32_t sampler[kSamplerSlots];
  D3DTexture* textures[kSamplerStages];
};

struct Manager {
  uint64_t renderDirty = 0;
  uint64_t samplerDirty[2] = {0, 0};
  int32_t appliedRender[kRenderStateCount] = {};
  int32_t appliedSampler[kSamplerSlots] = {};
  D3DTexture* textures[kSamplerStages] = {};
  int32_t render[kRenderStateCount] = {};
  int32_t sampler[kSamplerSlots] = {};
  uint64_t anyDirty = 0;
  StateBlock stack[kStateStackBlocks] = {};
  int32_t depth = 0;
};

Manager s_m;
bool s_interpolateDefault = false;

int32_t FloatBits(float f) {
  int32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

const int32_t kRenderDefaults[kRenderStateCount] = {
    0, 0, 3, 2, 1, 0, 5, 6, 0, 4, 0, 5, 1, 0, 0, 0, 1, FloatBits(0.0f), FloatBits(1.0f), 0, 0, 0, 0, 3, 15, 0,
    1, 1, 1, 8, 0, static_cast<int32_t>(0xFFFFFFFFu), static_cast<int32_t>(0xFFFFFFFFu), 0, 5, 6};
const int32_t kSamplerDefaults[kSamplerStateCount] = {1, 1, 1, 1, 1, FloatBits(0.0f), FloatBits(16.0f),
                                                      FloatBits(0.0f), 16, 2};

void RecomputeAny() { s_m.anyDirty = s_m.renderDirty | ((s_m.samplerDirty[0] | s_m.samplerDirty[1]) ? 1 : 0); }

void SetSamplerSlot(int k, int32_t value) {
  if (value == s_m.sampler[k]) return;
  uint64_t bit = 1ull << (k % 64);
  if (value != s_m.appliedSampler[k]) s_m.samplerDirty[k / 64] |= bit;
  else s_m.samplerDirty[k / 64] &= ~bit;
  s_m.sampler[k] = value;
  RecomputeAny();
}

void HandOver() {
  if (s_m.renderDirty) {
    for (int id = 0; id < kRenderStateCount; ++id) {
      if (s_m.renderDirty & (1ull << id)) {
        GR_D3D_SetRenderState(id, s_m.render[id]);
        s_m.appliedRender[id] = s_m.render[id];
      }
    }
    s_m.renderDirty = 0;
  }
  if (!s_m.samplerDirty[0] && !s_m.samplerDirty[1]) {
    s_m.anyDirty = 0;
    return;
  }
  for (int k = 0; k < kSamplerSlots; ++k) {
    if (s_m.samplerDirty[k / 64] & (1ull << (k % 64))) {
      GR_D3D_SetSamplerState(k / kSamplerStateCount, k % kSamplerStateCount, s_m.sampler[k]);
      s_m.appliedSampler[k] = s_m.sampler[k];
    }
  }
  s_m.samplerDirty[0] = s_m.samplerDirty[1] = 0;
  s_m.anyDirty = 0;
}

// Set to defaults once before start-up.
struct StaticReset {
  StaticReset() { RenderStateManager::Reset(); }
} s_staticReset;
}  // namespace

int32_t RenderState_FloatBits(float f) { return FloatBits(f); }
float RenderState_BitsFloat(int32_t bits) {
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

void RenderStateManager::Reset() {
  int32_t keep0 = s_m.appliedRender[0];
  for (int i = 0; i < kRenderStateCount; ++i) s_m.appliedRender[i] = s_m.render[i] = kRenderDefaults[i];
  s_m.appliedRender[0] = s_m.render[0] = keep0;
  for (int k = 0; k < kSamplerSlots; ++k) s_m.appliedSampler[k] = s_m.sampler[k] = kSamplerDefaults[k % kSamplerStateCount];
  for (D3DTexture*& t : s_m.textures) t = nullptr;
  s_m.renderDirty = ~0ull >> (64 - kRenderStateCount);
  s_m.samplerDirty[0] = ~0ull;
  s_m.samplerDirty[1] = ~0ull >> (128 - kSamplerSlots);
  s_m.anyDirty = 1;
}

void RenderStateManager::SetRenderState(int id, int32_t value) {
  if (id < 0 || id >= kRenderStateCount || value == s_m.render[id]) return;
  if (value != s_m.appliedRender[id]) s_m.renderDirty |= 1ull << id;
  else s_m.renderDirty &= ~(1ull << id);
  s_m.render[id] = value;
  RecomputeAny();
}

void RenderStateManager::SetSamplerState(uint32_t stage, uint32_t state, int32_t value) {
  if (stage >= kSamplerStages || state >= kSamplerStateCount) return;
  SetSamplerSlot(static_cast<int>(stage * kSamplerStateCount + state), value);
}

int32_t RenderStateManager::GetRenderState(uint32_t id) { return id < kRenderStateCount ? s_m.render[id] : 0; }

int32_t RenderStateManager::GetSamplerState(uint32_t stage, uint32_t state) {
  if (stage >= kSamplerStages || state >= kSamplerStateCount) return 0;
  return s_m.sampler[stage * kSamplerStateCount + state];
}

int32_t RenderStateManager::GetAppliedSamplerState(uint32_t stage, uint32_t state) {
  if (stage >= kSamplerStages || state >= kSamplerStateCount) return 0;
  return s_m.appliedSampler[stage * kSamplerStateCount + state];
}

void RenderStateManager::SetTexture(uint32_t stage, D3DTexture* texture) {
  if (stage < kSamplerStages) s_m.textures[stage] = texture;
}

D3DTexture* RenderStateManager::GetTexture(uint32_t stage) { return stage < kSamplerStages ? s_m.textures[stage] : nullptr; }

void RenderStateManager::ForgetTexture(D3DTexture* texture) {
  if (!texture) return;
  for (D3DTexture*& t : s_m.textures)
    if (t == texture) t = nullptr;
  for (int d = 0; d < s_m.depth; ++d)
    for (D3DTexture*& t : s_m.stack[d].textures)
      if (t == texture) t = nullptr;
}

void RenderStateManager::Flush() { HandOver(); }

void RenderStateManager::FlushAll() {
  s_m.renderDirty = ~0ull >> (64 - kRenderStateCount);
  s_m.samplerDirty[0] = ~0ull;
  s_m.samplerDirty[1] = ~0ull >> (128 - kSamplerSlots);
  HandOver();
}

void RenderStateManager::PushStates() {
  StateBlock& b = s_m.stack[s_m.depth];
  std::memcpy(b.render, s_m.render, sizeof b.render);
  std::memcpy(b.sampler, s_m.sampler, sizeof b.sampler);
  std::memcpy(b.textures, s_m.textures, sizeof b.textures);
  if (s_m.depth >= kStateStackBlocks - 1) {
    DebugConsoleOutput("GPU state stack has run out of space\n");
    return;
  }
  ++s_m.depth;
}

void RenderStateManager::PopStates(bool rebindTextures) {
  // An unbalanced pop only reports: restoring a block that was never pushed would apply
  // all-zero states (write mask 0 and nothing drawn again).
  if (s_m.depth == 0) {
    DebugConsoleOutput("Attempting to drop below bottom of GPU state stack\n");
    return;
  }
  --s_m.depth;
  const StateBlock& b = s_m.stack[s_m.depth];
  for (int id = 0; id < kRenderStateCount; ++id)
    if (b.render[id] != s_m.render[id]) SetRenderState(id, b.render[id]);
  for (int k = 0; k < kSamplerSlots; ++k)
    if (b.sampler[k] != s_m.sampler[k]) SetSamplerSlot(k, b.sampler[k]);
  if (rebindTextures) {
    VertexBuilder_Flush();
    for (uint32_t stage = 0; stage < kSamplerStages; ++stage) GR_SetTexture(stage, b.textures[stage]);
  }
}

int32_t RenderStateManager::PeekPrevState(uint32_t id) {
  if (s_m.depth < 1) {
    DebugConsoleOutput("RenderStateManager::PeekPrevState() - state stack is empty so nothing to read\n");
    return 0;
  }
  if (id >= kRenderStateCount) return 0;
  return s_m.stack[s_m.depth - 1].render[id];
}

int RenderStateManager::WriteStates(uint8_t* buffer) {
  for (int id = 1; id < kRenderStateCount; ++id) {
    uint32_t v = static_cast<uint32_t>(s_m.render[id]);
    for (int i = 0; i < 4; ++i) buffer[(id - 1) * 4 + i] = static_cast<uint8_t>(v >> (8 * i));
  }
  return kRenderStateCount - 1;
}

bool RenderStateManager::AnyDirty() { return s_m.anyDirty != 0; }
int RenderStateManager::Depth() { return s_m.depth; }

void GR_SetBlendMode(int mode) {
  int src = 5, dst = 6;
  if (mode == 1) dst = 2;
  else if (mode == 2) dst = 4;
  else if (mode == 3) { src = 1; dst = 4; }
  RenderStateManager::SetRenderState(RS_SrcBlend, src);
  RenderStateManager::SetRenderState(RS_SrcBlendAlpha, src);
  RenderStateManager::SetRenderState(RS_DestBlend, dst);
  RenderStateManager::SetRenderState(RS_DestBlendAlpha, dst);
}

void GR_SetLightingEnabled(bool on) { RenderStateManager::SetRenderState(RS_Lighting, on ? 1 : 0); }

void GR_SetTextureInterpolation(bool on) {
  for (uint32_t stage = 0; stage < kSamplerStages; ++stage) {
    RenderStateManager::SetSamplerState(stage, SS_MagFilter, on ? 1 : 0);
    RenderStateManager::SetSamplerState(stage, SS_MinFilter, on ? 1 : 0);
  }
}

bool GR_GetTextureInterpolation() { return RenderStateManager::GetSamplerState(0, SS_MagFilter) == 1; }
void GR_SetTextureInterpolationDefault(bool on) { s_interpolateDefault = on; }

void GR_ApplyDefaultStates() {
  if (!GR_D3D_HaveDevice()) return;
  GR_D3D_ResetStateBlock();
  RenderStateManager::SetRenderState(RS_BlendEnable, 1);
  GR_SetTexture(0, nullptr);
  GR_SetTextureInterpolation(s_interpolateDefault);
  VertexBuilder_Flush();
  RenderStateManager::FlushAll();
}
