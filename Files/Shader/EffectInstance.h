// Effect instances (the script-visible layer effect, object kind 22) and filter hosts (the
// shader side of a filter effect, kind 21): parameters kept as members of the host, the
// host's native methods, and the two passes a filter runs around a layer's drawing.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "Files/Code/KvObject.h"
#include "Files/Shader/EffectsManager.h"

class EffectInstance : public KvObjectBase {
 public:
  EffectInstance(KvObjectBase* host, EffectDefinition* definition, int32_t serial);
  void Mark(uint32_t* bitmap, int32_t bits) override;
  void MarkChildren() override;
  void ClearWeakRefs() override;
  void Free(bool keepSmallMap) override;
  void FreeOnCollectorThread(bool keepSmallMap, GCFreeList* list) override;

  KvObjectBase* host = nullptr;   // a FilterHost or a script effect's struct
  EffectDefinition* definition = nullptr;
  int32_t serial = 0;
  int32_t lastStepped = -1;
};

class FilterHost : public KvObjectBase {
 public:
  FilterHost(int shader, EffectDefinition* definition);
  void Free(bool keepSmallMap) override;
  void FreeOnCollectorThread(bool keepSmallMap, GCFreeList* list) override;

  enum { kVTime, kPTime, kSurfaceDimensions, kSurfaceTexelSize, kCamOffset, kPreMultiplyAlpha, kStandardCount };
  int shader = -1;
  EffectDefinition* definition = nullptr;
  int32_t captured = -1;
  int64_t firstStep = -1, elapsed = 0;   // microseconds
  int32_t standard[kStandardCount] = {-1, -1, -1, -1, -1, -1};
  // Per definition parameter: its uniform (a sampler's stage), and a sampler's "%sDimensions"
  // and "%sTexelSize" uniforms (-1 none).
  std::vector<int32_t> handle, dimensions, texelSize;
};

bool EffectInstance_Check(const RValue* value);
EffectInstance* EffectInstance_From(const RValue* value);
// The host of an effect instance value, null otherwise.
KvObjectBase* Effect_GetFilterHost(const RValue* value);

void EffectInstance_ApplyDefaults(EffectInstance* effect);
// One parameter from stored values (room data, fx_set_single_layer): `count` values of
// `type` (EFFECT_PARAM_*) in `values`.
void EffectInstance_SetParameterFromData(EffectInstance* effect, const char* name, int32_t type, int32_t count,
                                         const EffectValues& values);
RValue* EffectInstance_GetParameter(EffectInstance* effect, const char* name);
// A new array of the parameter names into *result; untouched without a host or parameters.
void EffectInstance_GetParameterNames(EffectInstance* effect, RValue* result);
KvObjectBase* EffectInstance_GetParameters(EffectInstance* effect);
RValue* EffectInstance_GetHostMember(EffectInstance* effect, const char* name);
// Sets a member of the host as it stands (a saved game's parameters going back).
void EffectInstance_SetHostMember(EffectInstance* effect, const char* name, const RValue* value);
bool EffectInstance_SetParameter(EffectInstance* effect, const char* name, const RValue* value);
bool EffectInstance_SetParameters(EffectInstance* effect, KvObjectBase* values);

// Calls the object's member `name` with the object as self when it holds a method value.
void FilterHost_CallMethod(KvObjectBase* object, const char* name, int argc, RValue* args);
void FilterHost_LayerBeginPass(FilterHost* host, int32_t layerId);
void FilterHost_LayerEndPass(FilterHost* host, int32_t layerId);

// The draw pass's effect call around a layer: the layer's effect host (when it has one and
// its effect is enabled this frame) gets `method` with the layer id, with the current layer
// and event set for the call.
void Layer_CallEffectMethod(CLayer* layer, const char* method, int kind, int sub);

// The clock of the hosts' step times (microseconds); null restores Timing_GetMicroseconds.
void EffectInstance_SetClock(int64_t (*clock)());
