// Effect structs: the script objects (kind 25) that carry one effect kind's parameters,
// and the instances they make, one per bus slot they sit in. Parameters are clamped to
// their table and passed to every instance; each instance keeps its own state.
#pragma once
#include <cstdint>
#include <vector>

#include "Files/Code/KvObject.h"
#include "Files/Sound/Audio_Bus.h"

enum AudioEffectType : int32_t {
  AUDIO_EFFECT_BITCRUSHER = 0,
  AUDIO_EFFECT_DELAY = 1,
  AUDIO_EFFECT_GAIN = 2,
  AUDIO_EFFECT_HPF2 = 3,
  AUDIO_EFFECT_LPF2 = 4,
  AUDIO_EFFECT_REVERB1 = 5,
  AUDIO_EFFECT_TREMOLO = 6,
  AUDIO_EFFECT_TYPE_COUNT = 7,
};

struct AudioEffectParamInfo {
  const char* name;
  float minimum;
  float maximum;
  float defaultValue;
  bool integral;
};

// The parameter table of a kind (entry 0 is "bypass"); null for an unknown type.
const AudioEffectParamInfo* AudioEffect_ParamTable(int32_t type, int32_t* count);
// Script class name of a kind ("GainEffect"...), null for an unknown type.
const char* AudioEffect_ClassName(int32_t type);

class AudioEffectStruct : public KvObjectBase {
 public:
  explicit AudioEffectStruct(int32_t type);
  ~AudioEffectStruct() override;
  void Free(bool keepSmallMap) override;
  void FreeOnCollectorThread(bool keepSmallMap, GCFreeList* list) override;

  // Clamps (NaN takes the minimum), floors integral entries, stores and passes it on.
  virtual void SetParam(int32_t index, float value);
  const AudioEffectParamInfo* GetParamTable(int32_t* count) const { return AudioEffect_ParamTable(m_type, count); }
  void PassParam(int32_t index, float value);  // to every instance, unclamped
  AudioEffect* CreateEffect();                 // a new instance from the current values
  void DropEffect(AudioEffect* effect);        // removed from the list and deleted
  int32_t Type() const { return m_type; }
  float Param(int32_t index) const;
  int32_t ParamCount() const { return (int32_t)m_params.size(); }
  int32_t EffectCount() const { return (int32_t)m_effects.size(); }

 private:
  void ReleaseEffects();
  int32_t m_type;
  std::vector<float> m_params;
  std::vector<AudioEffect*> m_effects;
};

// A struct of the type with each parameter read from init's member of its name (own or
// inherited, converted to a real) or its default; null for a type outside 0..6.
AudioEffectStruct* AudioEffectStruct_Create(int32_t type, KvObjectBase* init);
float AudioEffectStruct_ReadParam(KvObjectBase* init, const char* name, float defaultValue);
AudioEffect* AudioEffect_Create(int32_t type, const float* params);

// Clamps to the entry's range; NaN gives the minimum.
float AudioEffect_ClampParam(const AudioEffectParamInfo& info, float value);
