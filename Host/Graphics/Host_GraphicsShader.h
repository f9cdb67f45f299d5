// Shader programs of the software device (internal): the engine's built-in pairs, which stand
// in for its compiled shader bytecode, and the seam for a bytecode interpreter.
// Depends on: Host_GraphicsInternal.h.
#pragma once
#include <immintrin.h>

#include "Host/Graphics/Host_GraphicsInternal.h"

namespace hostgfx {

// Varyings of the built-in pairs: 0..3 colour, 4..5 texture coordinate, 6 fog coordinate.
constexpr int kBuiltinVaryings = 7;

// Row vector (x, y, z, 1) times the 4x4 matrix at byte offset off of a constant buffer.
// Four columns at once, each summed in the same order as p0 m0j + p1 m1j + p2 m2j + m3j
// (no fused multiply-add), so the bits are those of the one-column-at-a-time sum. Entries
// outside the buffer read as zero.
inline void Shader_MulPoint(const uint8_t* cb, uint32_t size, uint32_t off, const float p[3], float out[4]) {
  float m[16];
  const float* mp = m;
  if (cb && off + 64 <= size) {
    mp = reinterpret_cast<const float*>(cb + off);   // the whole matrix is in the buffer
  } else {
    for (int i = 0; i < 16; ++i) {
      m[i] = 0.0f;
      if (cb && off + 4 * i + 4 <= size) memcpy(&m[i], cb + off + 4 * i, 4);
    }
  }
  __m128 r = _mm_mul_ps(_mm_set1_ps(p[0]), _mm_loadu_ps(mp));
  r = _mm_add_ps(r, _mm_mul_ps(_mm_set1_ps(p[1]), _mm_loadu_ps(mp + 4)));
  r = _mm_add_ps(r, _mm_mul_ps(_mm_set1_ps(p[2]), _mm_loadu_ps(mp + 8)));
  r = _mm_add_ps(r, _mm_loadu_ps(mp + 12));
  _mm_storeu_ps(out, r);
}

// Whether the built-in vertex stages compute fog (the switch in their second constant buffer).
inline bool Shader_BuiltinFogOn(const ShaderEnv& env) {
  int32_t on = 0;
  if (env.vsCB[1] && env.vsCBSize[1] >= 8) memcpy(&on, env.vsCB[1] + 4, 4);
  return on != 0;
}

// Builds a program from a built-in blob or, through the installed interpreter, from bytecode.
// Null with *reason set when it cannot.
std::unique_ptr<ShaderProgram> Shader_CreateProgram(bool vertexStage, const void* code, size_t size,
                                                    std::string* reason);
// Alpha test and fog of the built-in pixel stage: true when the pixel is discarded.
bool BuiltinPixelTail(const ShaderEnv& env, float fogCoord, float rgba[4]);

}  // namespace hostgfx
