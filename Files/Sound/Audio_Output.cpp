// The output device's channel count and rate for the audio system and the effects.
#include "Files/Sound/Audio_Output.h"

#include <mutex>

#include "Files/Sound/KvOpenAL/ALC_Device.h"
#include "Files/Sound/KvOpenAL/KvOpenAL_Private.h"

namespace {
template <class F> int32_t FromDevice(F&& read, int32_t fallback) {
  ALCcontext* c = AL_CurrentContext();
  if (!c) return fallback;
  std::lock_guard<Mutex> g(c->lock);
  return c->device ? read(c->device) : fallback;
}
}  // namespace

int32_t Audio_GetOutputChannels() {
  return FromDevice([](ALCdevice_struct* d) { return d->channelCount; }, 2);
}

int32_t Audio_GetOutputRate() {
  return FromDevice([](ALCdevice_struct* d) { return d->frequency; }, 48000);
}
