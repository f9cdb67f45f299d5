// The script view of buses and effect structs: their members, read and written through
// the class prototypes' accessors, with the errors scripts see.
#include <cfloat>
#include <string>

#include "Files/Base/Error.h"
#include "Files/Code/Array.h"
#include "Files/Code/Script_Object.h"
#include "Files/Sound/Audio_Bus.h"
#include "Files/Sound/Audio_Effect.h"

namespace {

// Script accessors for buses and effect structs, with the setup functions that attach them to a
// new object. Each accessor first checks the kind of self; for another kind, getters leave the
// result as it was and setters do nothing. Bypass and gain are stored straight into the bus, slot
// changes go through AudioBus::SetEffect, which takes the graph's lock, and effect parameters go
// through AudioEffectStruct::SetParam, which clamps them and passes them to the instances.
constexpr int32_t kSlots = 8;

AudioBus* BusOf(KvObjectBase* self) {
  return self && self->m_kind == OBJECT_KIND_AUDIOBUS ? static_cast<AudioBus*>(self) : nullptr;
}

AudioEffectStruct* EffectOf(KvObjectBase* self) {
  return self && self->m_kind == OBJECT_KIND_AUDIOEFFECT ? static_cast<AudioEffectStruct*>(self) : nullptr;
}

// Null for a value that is not an object and for an object of another kind, so callers need one
// test.
AudioEffectStruct* EffectValue(const RValue* v) {
  if ((v->kind & MASK_KIND_RVALUE) != VALUE_OBJECT) return nullptr;
  return EffectOf(v->pObj);
}

bool IsUndefined(const RValue* v) { return (v->kind & MASK_KIND_RVALUE) == VALUE_UNDEFINED; }

void SetSlotValue(RValue* out, AudioEffectStruct* s) {
  if (s) RValue_SetObject(out, s);
  else RValue_SetUndefined(out);
}

// An element index 0..7, or the script error for any other.
bool SlotIndex(const RValue* arg, int32_t* slot) {
  // With 8 slots, index 7 is the last accepted; 8 or -1 raises the error. On false, slot is not
  // written, so the caller must not use it.
  int32_t i = RValue_ToInt32(arg);
  if (i < 0 || i >= kSlots) {
    Error_Raise("Invalid index %d for array of size %d.", i, kSlots);
    return false;
  }
  *slot = i;
  return true;
}

void BusBypassGet(RValue& result, KvObjectBase* self, KvObjectBase*, int, RValue*) {
  if (AudioBus* b = BusOf(self)) RValue_SetBool(&result, b->bypass.load(std::memory_order_relaxed));
}
void BusBypassSet(RValue&, KvObjectBase* self, KvObjectBase*, int argc, RValue* args) {
  if (AudioBus* b = BusOf(self); b && argc >= 1) b->bypass.store(RValue_ToBool(&args[0]), std::memory_order_relaxed);
}
void BusGainGet(RValue& result, KvObjectBase* self, KvObjectBase*, int, RValue*) {
  if (AudioBus* b = BusOf(self)) RValue_SetReal(&result, b->gain.Gain());
}
void BusGainSet(RValue&, KvObjectBase* self, KvObjectBase*, int argc, RValue* args) {
  // Index 1 is "gain" in the gain kind's parameter table, 0 being bypass. The value goes to the
  // bus's own GainEffect with no effect struct in between.
  if (AudioBus* b = BusOf(self); b && argc >= 1) b->gain.SetParam(1, (float)RValue_ToReal(&args[0]));
}
void BusEffectsGet(RValue& result, KvObjectBase* self, KvObjectBase*, int argc, RValue* args) {
  AudioBus* b = BusOf(self);
  if (!b) return;
  // An argument is an element index and reads one slot. Without one, the script gets a new array
  // of all eight, a snapshot: changing its elements leaves the bus alone.
  if (argc >= 1) {
    int32_t slot;
    if (SlotIndex(&args[0], &slot)) SetSlotValue(&result, b->GetEffectStruct(slot));
    return;
  }
  RefDynamicArrayOfRValue* a = Array_CreateSized(kSlots);
  RValue_FreeAny(&result);
  RValue_InitArray(&result, a);
  for (int32_t i = 0; i < kSlots; ++i) SetSlotValue(&a->m_Array[i], b->GetEffectStruct(i));
}
void BusEffectsSet(RValue&, KvObjectBase* self, KvObjectBase*, int argc, RValue* args) {
  AudioBus* b = BusOf(self);
  if (!b) return;
  // args[0] is the value and args[1] the index, so fewer than two arguments means the script
  // assigned to the member as a whole.
  if (argc < 2) {
    Error_Raise("Cannot overwrite AudioBus.effects - access elements by index.");
    return;
  }
  int32_t slot;
  if (!SlotIndex(&args[1], &slot)) return;
  // Only undefined empties a slot; a number, a string or an object that is not an effect struct
  // ends in the error below.
  if (IsUndefined(&args[0])) {
    b->SetEffect(slot, nullptr);
  } else if (AudioEffectStruct* e = EffectValue(&args[0])) {
    b->SetEffect(slot, e);
  } else {
    Error_Raise("Elements in AudioBus.effects must be either an AudioEffect struct or undefined.");
  }
}

const ClassPropertyEntry kBusMembers[] = {
    {"bypass", BusBypassGet, BusBypassSet},
    {"gain", BusGainGet, BusGainSet},
    {"effects", BusEffectsGet, BusEffectsSet, true},
};
KvObjectBase* g_busPrototype = nullptr;

void EffectTypeGet(RValue& result, KvObjectBase* self, KvObjectBase*, int, RValue*) {
  if (AudioEffectStruct* e = EffectOf(self)) RValue_SetReal(&result, e->Type());
}
void EffectBypassGet(RValue& result, KvObjectBase* self, KvObjectBase*, int, RValue*) {
  if (AudioEffectStruct* e = EffectOf(self)) RValue_SetBool(&result, e->Param(0) != 0);
}
void EffectBypassSet(RValue&, KvObjectBase* self, KvObjectBase*, int argc, RValue* args) {
  if (AudioEffectStruct* e = EffectOf(self); e && argc >= 1) e->SetParam(0, RValue_ToBool(&args[0]) ? 1.0f : 0.0f);
}
// The accessor signature does not say which member was asked for, so the parameter index is built
// into the function: one instantiation per index.
template <int I> void ParamGet(RValue& result, KvObjectBase* self, KvObjectBase*, int, RValue*) {
  if (AudioEffectStruct* e = EffectOf(self)) RValue_SetReal(&result, e->Param(I));
}
template <int I> void ParamSet(RValue&, KvObjectBase* self, KvObjectBase*, int argc, RValue* args) {
  if (AudioEffectStruct* e = EffectOf(self); e && argc >= 1) e->SetParam(I, (float)RValue_ToReal(&args[0]));
}
// Position i serves parameter i. Entry 0 is null because bypass has its own accessors above.
constexpr BuiltinFunction kParamGetters[] = {nullptr, ParamGet<1>, ParamGet<2>, ParamGet<3>, ParamGet<4>};
constexpr BuiltinFunction kParamSetters[] = {nullptr, ParamSet<1>, ParamSet<2>, ParamSet<3>, ParamSet<4>};

// One per effect type, in static storage, because SetupClassPrototype is handed pointers to its
// members, name and prototype.
struct EffectClass {
  ClassPropertyEntry members[7];
  int32_t count = 0;
  std::string prototypeName;
  KvObjectBase* prototype = nullptr;
};
EffectClass g_effectClasses[AUDIO_EFFECT_TYPE_COUNT];

}  // namespace

void AudioBus_SetupScriptClass(AudioBus* bus) {
  // The count must match the entries in kBusMembers.
  bus->SetupClassPrototype(&g_busPrototype, "AudioBus", "AudioBusPrototype", kBusMembers, 3);
}

void AudioEffectStruct_SetupScriptClass(AudioEffectStruct* effect) {
  const int32_t type = effect->Type();
  // No range check here: the AudioEffectStruct constructor calls this only when the type has a
  // parameter table, so type is 0..6.
  EffectClass& c = g_effectClasses[type];
  // Built by the first struct of a type and reused by later ones. A reverb table has 4 entries, so
  // its class gets type, bypass, size, damp and mix: 5 members.
  if (c.count == 0) {
    int32_t n = 0;
    const AudioEffectParamInfo* table = AudioEffect_ParamTable(type, &n);
    c.members[c.count++] = {"type", EffectTypeGet, nullptr};
    c.members[c.count++] = {"bypass", EffectBypassGet, EffectBypassSet};
    for (int32_t i = 1; i < n && i < 5; ++i) c.members[c.count++] = {table[i].name, kParamGetters[i], kParamSetters[i]};
    c.prototypeName = std::string(AudioEffect_ClassName(type)) + "Prototype";
  }
  effect->SetupClassPrototype(&c.prototype, AudioEffect_ClassName(type), c.prototypeName.c_str(), c.members, c.count);
}
