// The render-state manager: the engine's 36 render states and 8 stages x 10 sampler states as
// plain integers, dirty tracking against what the device layer last received, and a stack
// of saved state blocks. Drawing code changes states only through it; the batch hands the
// changed ones to the device layer before each draw.
#pragma once
#include <cstdint>

struct D3DTexture;

constexpr int kRenderStateCount = 36;
constexpr int kSamplerStages = 8;
constexpr int kSamplerStateCount = 10;
constexpr int kStateStackBlocks = 32;

// Render state ids used by the graphics layer.
enum RenderStateId : int {
  RS_ZTestEnable = 1, RS_FillMode = 2, RS_ZWriteEnable = 4, RS_AlphaTestEnable = 5, RS_SrcBlend = 6,
  RS_DestBlend = 7, RS_CullMode = 8, RS_ZFunc = 9, RS_AlphaRef = 10, RS_AlphaFunc = 11, RS_BlendEnable = 12,
  RS_FogEnable = 13, RS_FogColour = 15, RS_FogStart = 17, RS_FogEnd = 18, RS_Lighting = 21, RS_ColourWrite = 24,
  RS_StencilEnable = 25, RS_StencilFail = 26, RS_StencilDepthFail = 27, RS_StencilPass = 28, RS_StencilFunc = 29,
  RS_StencilRef = 30, RS_StencilReadMask = 31, RS_StencilWriteMask = 32, RS_SepAlphaEnable = 33,
  RS_SrcBlendAlpha = 34, RS_DestBlendAlpha = 35,
};
enum SamplerStateId : int {
  SS_MagFilter = 0, SS_MinFilter = 1, SS_AddressU = 2, SS_AddressV = 3, SS_MipFilter = 4, SS_MinLod = 5,
  SS_MaxLod = 6, SS_MipBias = 7, SS_MaxAniso = 8, SS_MipEnable = 9,
};

class RenderStateManager {
 public:
  static void Reset();
  static void SetRenderState(int id, int32_t value);
  static void SetSamplerState(uint32_t stage, uint32_t state, int32_t value);
  static int32_t GetRenderState(uint32_t id);
  static int32_t GetSamplerState(uint32_t stage, uint32_t state);
  static int32_t GetAppliedSamplerState(uint32_t stage, uint32_t state);
  static void SetTexture(uint32_t stage, D3DTexture* texture);
  static D3DTexture* GetTexture(uint32_t stage);
  static void ForgetTexture(D3DTexture* texture);
  static void Flush();
  static void FlushAll();
  static void PushStates();
  static void PopStates(bool rebindTextures);
  static int32_t PeekPrevState(uint32_t id);
  // Current render states 1..35 as little-endian 32-bit values; returns 35.
  static int WriteStates(uint8_t* buffer);
  static bool AnyDirty();
  static int Depth();
};

void GR_SetBlendMode(int mode);
void GR_SetLightingEnabled(bool on);
void GR_SetTextureInterpolation(bool on);
bool GR_GetTextureInterpolation();
// The start-up default of texture interpolation (window flag bit 3).
void GR_SetTextureInterpolationDefault(bool on);
void GR_ApplyDefaultStates();
// Float-valued states hold the bits of a single-precision float.
int32_t RenderState_FloatBits(float f);
float RenderState_BitsFloat(int32_t bits);
