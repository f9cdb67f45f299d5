// WELL512a in its compact 16-word form, with the engine's seeding rule.
#include "Platform/Random.h"

namespace {
constexpr RandomState Seeded(uint32_t seed, uint32_t recordedSeed) {
  RandomState s{};
  uint32_t x = seed;
  for (int i = 0; i < 16; ++i) {
    x = (x * 214013u + 2531011u) >> 16;
    s.words[i] = x;
  }
  s.index = 0;
  s.seed = recordedSeed;
  return s;
}

// At load the words are those of seed 0 and the recorded seed is 0.
RandomState g_State = Seeded(0, 0);
}  // namespace

uint32_t Random_SetSeed(uint32_t seed) {
  g_State = Seeded(seed, seed);
  return seed;
}

uint32_t Random_GetSeed() { return g_State.seed; }

uint32_t Random_Next() {
  uint32_t* S = g_State.words;
  uint32_t i = g_State.index;
  uint32_t a = S[i];
  uint32_t c = S[(i + 13) & 15];
  uint32_t b = a ^ c ^ (a << 16) ^ (c << 15);
  c = S[(i + 9) & 15];
  c ^= c >> 11;
  a = S[i] = b ^ c;
  uint32_t d = a ^ ((a << 5) & 0xDA442D24u);
  i = (i + 15) & 15;
  a = S[i];
  S[i] = a ^ b ^ d ^ (a << 2) ^ (b << 18) ^ (c << 28);
  g_State.index = i;
  return S[i];
}

uint32_t Random_Int(int32_t n) {
  uint32_t v = Random_Next();
  uint32_t bound = n < 0 ? 0u - static_cast<uint32_t>(n) : static_cast<uint32_t>(n);
  return bound == 0 ? 0 : v % bound;
}

double Random_Real(double x) { return static_cast<double>(Random_Next()) * (1.0 / 4294967296.0) * x; }

void Random_GetState(RandomState* out) {
  if (out) *out = g_State;
}

void Random_SetState(const RandomState* state) {
  if (state == nullptr) return;
  g_State = *state;
  g_State.index &= 15;  // a corrupt saved index must not index outside the words
}
