// The effect kinds besides gain: bit crusher, delay, second-order high- and low-pass
// filters, reverb and tremolo, made from a struct's current parameter values.
#pragma once
#include <cstdint>

#include "Files/Sound/Audio_Bus.h"

// A new instance of type 0, 1, 3, 4, 5 or 6; null for another type.
AudioEffect* AudioEffect_CreateKind(int32_t type, const float* params);
// The filters' cutoff range: 10 .. the smaller of 20000 and half the output rate.
float AudioEffect_FilterCutoff(float value);
