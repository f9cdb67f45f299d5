// Device state objects: the engine's integer states written into one state block, and the
// blend, depth-stencil, rasteriser and sampler objects and the built-in shaders' constant
// buffers rebuilt from it, only where marked, right before a draw.
#pragma once
#include <cstdint>

#include "Host/Graphics/Host_Graphics.h"

// Dirty bits of the state set.
enum StateDirty : uint32_t {
  SD_Matrices = 0x1, SD_Blend = 0x2, SD_DepthStencil = 0x4, SD_Raster = 0x8, SD_Samplers = 0xFF0,
  SD_PixelConstants = 0x1000, SD_FogConstants = 0x2000, SD_Lights = 0x4000,
  SD_BuiltinConstants = 0x7001, SD_AllObjects = 0x3FFE,
};

// Lights as the built-in lit shader reads them (filled by the light builtins).
struct GR_Light {
  bool enabled = false;
  bool point = false;
  float x = 0, y = 0, z = 0, range = 0;   // direction (directional) or position (point)
  float colour[4] = {0, 0, 0, 0};
};
struct GR_Lights {
  float ambient[4] = {0, 0, 0, 0};
  GR_Light lights[8];
};
extern GR_Lights g_GR_Lights;

void GR_D3D_SetRenderState(int id, int32_t value);
void GR_D3D_SetSamplerState(int stage, int state, int32_t value);
void GR_D3D_ApplyStates(bool builtinShader);
void GR_D3D_ReleaseStates();
void GR_D3D_SaveStateBlock();
void GR_D3D_RestoreStateBlock();
void GR_D3D_ResetStateBlock();
void GR_D3D_MarkStatesDirty(uint32_t bits);
uint32_t GR_D3D_StatesDirty();
// Writes one render state straight into the block (the swap-chain copy bypasses the manager).
void GR_D3D_WriteStateDirect(int id, int32_t value);
bool GR_D3D_LightingMirror();
// True when a draw with the current block may write depth or stencil.
bool GR_D3D_DrawWritesDepth();
// The objects last built (null when none), for checks.
hostgfx::BlendState* GR_D3D_CurrentBlendState();
hostgfx::SamplerState* GR_D3D_CurrentSampler(int stage);
