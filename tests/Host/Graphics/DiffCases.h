// What the randomised differential tests share: a small fixed-seed generator and blend states.
#pragma once
#include <cstdint>

#include "Host/Graphics/Host_Graphics.h"

namespace gfxtest {

struct Rng {
  uint32_t s;
  uint32_t Next() {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
  }
  uint32_t Below(uint32_t n) { return Next() % n; }
  bool Chance(uint32_t percent) { return Below(100) < percent; }
  float Frac() { return static_cast<float>(Below(256)) / 256.0f; }
};

// A blend state and write mask of a case.
struct Blending { bool on; hostgfx::Blend src, dst, srcA, dstA; uint8_t mask; };

}  // namespace gfxtest
