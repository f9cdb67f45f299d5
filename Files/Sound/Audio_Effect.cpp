// Effect structs: parameter tables, clamping, creation from an init struct, and the
// instances each struct owns.
#include "Files/Sound/Audio_Effect.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "Files/Code/Conversion.h"
#include "Files/Code/GC.h"
#include "Files/Code/Script_Object.h"
#include "Files/Sound/Audio_Output.h"
#include "Files/Sound/Effects/Audio_Effects.h"

namespace {

// Parameter tables for the effect kinds, and the life of the structs that hold the values. A
// struct starts from its table's defaults, AudioEffectStruct_Create then runs each value from the
// init object through SetParam, and SetParam limits it, stores it and forwards it to the instances
// CreateEffect has made. The struct owns those instances and deletes them in DropEffect or when it
// goes itself.
constexpr AudioEffectParamInfo kBypass = {"bypass", 0, 1, 0, true};

// An entry's position is the parameter index used by SetParam, Param and the script accessors, so
// reordering a table changes what each index means.
const AudioEffectParamInfo kBitcrusher[] = {
    kBypass, {"gain", 0, FLT_MAX, 1.0f, false}, {"factor", 1, 100, 20, true}, {"resolution", 2, 16, 8, true},
    {"mix", 0, 1, 0.8f, false}};
const AudioEffectParamInfo kDelay[] = {
    kBypass, {"time", 0, 5, 0.2f, false}, {"feedback", 0, 1, 0.5f, false}, {"mix", 0, 1, 0.35f, false}};
const AudioEffectParamInfo kGain[] = {kBypass, {"gain", 0, FLT_MAX, 0.5f, false}};
const AudioEffectParamInfo kHPF2[] = {kBypass, {"cutoff", 10, 20000, 1500, false}, {"q", 1, 100, 1.5f, false}};
const AudioEffectParamInfo kLPF2[] = {kBypass, {"cutoff", 10, 20000, 500, false}, {"q", 1, 100, 1.5f, false}};
const AudioEffectParamInfo kReverb1[] = {
    kBypass, {"size", 0, 1, 0.7f, false}, {"damp", 0, 1, 0.1f, false}, {"mix", 0, 1, 0.35f, false}};
const AudioEffectParamInfo kTremolo[] = {
    kBypass, {"rate", 0, 20, 5, false}, {"intensity", 0, 1, 1.0f, false}, {"offset", 0, 1, 0, false},
    {"shape", 0, 4, 0, true}};

struct KindInfo {
  const AudioEffectParamInfo* table;
  int32_t count;
  const char* className;
};
// Indexed by AudioEffectType, so the rows must follow the enum's order, and each count must equal
// its table's length.
const KindInfo kKinds[AUDIO_EFFECT_TYPE_COUNT] = {
    {kBitcrusher, 5, "BitcrusherEffect"}, {kDelay, 4, "DelayEffect"},     {kGain, 2, "GainEffect"},
    {kHPF2, 3, "HPF2Effect"},             {kLPF2, 3, "LPF2Effect"},       {kReverb1, 4, "Reverb1Effect"},
    {kTremolo, 5, "TremoloEffect"}};

bool IsFilter(int32_t type) { return type == AUDIO_EFFECT_HPF2 || type == AUDIO_EFFECT_LPF2; }

}  // namespace

const AudioEffectParamInfo* AudioEffect_ParamTable(int32_t type, int32_t* count) {
  if (type < 0 || type >= AUDIO_EFFECT_TYPE_COUNT) {
    // A zero count lets callers loop over the table without testing the null pointer.
    if (count) *count = 0;
    return nullptr;
  }
  if (count) *count = kKinds[type].count;
  return kKinds[type].table;
}

const char* AudioEffect_ClassName(int32_t type) {
  return type >= 0 && type < AUDIO_EFFECT_TYPE_COUNT ? kKinds[type].className : nullptr;
}

float AudioEffect_ClampParam(const AudioEffectParamInfo& info, float v) {
  // Written as a negated comparison so that NaN, which compares false with everything, also takes
  // the minimum.
  if (!(v >= info.minimum)) return info.minimum;
  return v > info.maximum ? info.maximum : v;
}

float AudioEffect_FilterCutoff(float value) {
  // A filter cannot work above half the output rate. At 22050 Hz a cutoff of 20000 becomes 11025;
  // at 48000 Hz the limit stays 20000.
  float top = std::min(20000.0f, (float)Audio_GetOutputRate() * 0.5f);
  if (!(value >= 10.0f)) return 10.0f;
  return value > top ? top : value;
}

AudioEffectStruct::AudioEffectStruct(int32_t type) : m_type(type) {
  m_kind = OBJECT_KIND_AUDIOEFFECT;
  GC_NoteNewObject(this);
  int32_t count = 0;
  const AudioEffectParamInfo* table = AudioEffect_ParamTable(type, &count);
  // An unknown type leaves the list empty, so Param answers 0 and SetParam ignores every index.
  for (int32_t i = 0; i < count; ++i) m_params.push_back(table[i].defaultValue);
  if (table) AudioEffectStruct_SetupScriptClass(this);
}

AudioEffectStruct::~AudioEffectStruct() { ReleaseEffects(); }

void AudioEffectStruct::ReleaseEffects() {
  // The graph's slots can point at these instances, so it must forget the struct before they are
  // deleted, or the mixing thread could run a deleted effect.
  if (!m_effects.empty() && g_AudioBusManager) g_AudioBusManager->ForgetEffectStruct(this);
  for (AudioEffect* e : m_effects) delete e;
  m_effects.clear();
}

void AudioEffectStruct::Free(bool keepSmallMap) {
  ClearWeakRefs();
  FreeMembers(keepSmallMap, nullptr);
  // The destructor releases the instances; nothing may touch the object after this.
  delete this;
}

void AudioEffectStruct::FreeOnCollectorThread(bool keepSmallMap, GCFreeList* list) {
  FreeMembers(keepSmallMap, list);
  delete this;
}

void AudioEffectStruct::SetParam(int32_t index, float value) {
  int32_t count = 0;
  const AudioEffectParamInfo* table = GetParamTable(&count);
  if (index < 0 || index >= count) return;
  float v;
  // Index 1 is the cutoff in both filter tables; its upper limit depends on the output rate, which
  // the table cannot express.
  if (index == 1 && IsFilter(m_type)) {
    v = AudioEffect_FilterCutoff(value);
  } else {
    v = AudioEffect_ClampParam(table[index], value);
    // Flooring after the clamp stays in range because the integral entries have whole minimums: a
    // resolution of 7.9 becomes 7, and 1.5 is first raised to 2.
    if (table[index].integral) v = std::floor(v);
  }
  m_params[(size_t)index] = v;
  for (AudioEffect* e : m_effects) e->SetParam(index, v);
}

// The stored value is left alone, so Param and instances created later do not see this one.
void AudioEffectStruct::PassParam(int32_t index, float value) {
  for (AudioEffect* e : m_effects) e->SetParam(index, value);
}

AudioEffect* AudioEffectStruct::CreateEffect() {
  AudioEffect* e = AudioEffect_Create(m_type, m_params.data());
  // The struct keeps ownership; the caller's pointer is good until DropEffect or the struct's end.
  if (e) m_effects.push_back(e);
  return e;
}

void AudioEffectStruct::DropEffect(AudioEffect* effect) {
  auto it = std::find(m_effects.begin(), m_effects.end(), effect);
  // A pointer this struct did not make, or null, is ignored and not deleted.
  if (it == m_effects.end()) return;
  m_effects.erase(it);
  delete effect;
}

float AudioEffectStruct::Param(int32_t index) const {
  return index >= 0 && index < (int32_t)m_params.size() ? m_params[(size_t)index] : 0.0f;
}

float AudioEffectStruct_ReadParam(KvObjectBase* init, const char* name, float defaultValue) {
  if (!init || !JS_HasProperty(init, name)) return defaultValue;
  RValue v{};
  JS_GetPropertyValue(init, &v, name);
  RValue n{};
  float out = defaultValue;
  // A value that cannot be converted to a number leaves the default in place, and both temporaries
  // are freed either way.
  if (JS_ToNumber(&n, &v, false) == JS_STATUS_OK) out = (float)RValue_AsReal(&n);
  RValue_FreeAny(&v);
  RValue_FreeAny(&n);
  return out;
}

AudioEffectStruct* AudioEffectStruct_Create(int32_t type, KvObjectBase* init) {
  if (type < 0 || type >= AUDIO_EFFECT_TYPE_COUNT) return nullptr;
  AudioEffectStruct* s = new AudioEffectStruct(type);
  int32_t count = 0;
  const AudioEffectParamInfo* table = AudioEffect_ParamTable(type, &count);
  // Starts at 0, so init can set bypass too. A null init gives the default for each entry.
  for (int32_t i = 0; i < count; ++i)
    s->SetParam(i, AudioEffectStruct_ReadParam(init, table[i].name, table[i].defaultValue));
  return s;
}

AudioEffect* AudioEffect_Create(int32_t type, const float* params) {
  // The gain kind uses the same class as a bus's own gain; the other kinds are made by
  // AudioEffect_CreateKind.
  if (type == AUDIO_EFFECT_GAIN) return new GainEffect(params);
  return AudioEffect_CreateKind(type, params);
}
