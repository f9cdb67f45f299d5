// The 3D-pipeline builtins: matrices and the matrix stack, render and sampler states, state
// maps, fixed-function lights and the batch flushes.
#pragma once
#include <cstdint>

// Registers them (the newer-archive set when the header's major version is 2 or more).
void Graphics3D_RegisterFunctions();
// Same, with the archive mode given (tests).
void Graphics3D_RegisterFunctionsFor(bool newerArchive);

// The lights as the builtins define them; game shaders take their light uniforms from here.
struct Graphics3D_LightRecord {
  float enabled = 0.0f;
  int32_t kind = 0;               // 0 directional, 1 point
  float direction[4] = {0, 0, 0, 0};  // negated unit direction and 1
  float point[4] = {0, 0, 0, 0};      // x, y, z, range
  float colour[4] = {0, 0, 0, 0};
};
struct Graphics3D_Lights {
  uint8_t lightingEnabled = 0;
  uint32_t ambient = 0;
  Graphics3D_LightRecord lights[8];
};
const Graphics3D_Lights& Graphics3D_GetLights();
// Lights back to their start (all zero, lighting off) and the matrix stack to its base.
void Graphics3D_Reset();
