// Effect instances of the kinds besides gain.
#include "Files/Sound/Effects/Audio_Effects.h"

AudioEffect* AudioEffect_CreateKind(int32_t type, const float* params) { return nullptr; }
