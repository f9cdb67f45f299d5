// The output device's format as the audio system reports it: the current context's device
// channel count and sample rate, 2 and 48000 without a context or device.
#pragma once
#include <cstdint>

int32_t Audio_GetOutputChannels();
int32_t Audio_GetOutputRate();
