// The process-wide WELL512a generator. Main thread only: recordings and rollback rely on
// every value being drawn in the same order.
#pragma once
#include <cstdint>

// Saved layout: the 16 words, the index, the seed (18 words).
struct RandomState {
  uint32_t words[16];
  uint32_t index;
  uint32_t seed;
};

uint32_t Random_SetSeed(uint32_t seed);  // returns the seed
uint32_t Random_GetSeed();
uint32_t Random_Next();
uint32_t Random_Int(int32_t n);          // 0..|n|-1; 0 for n = 0 (a value is still drawn)
double   Random_Real(double x);          // Random_Next * 2^-32 * x
void     Random_GetState(RandomState* out);
void     Random_SetState(const RandomState* state);
