// Effect instances and filter hosts: creation from a definition, parameters as host members,
// the host's native methods, and the capture and effect passes around a layer's drawing.
#include "Files/Shader/EffectInstance.h"

#include <cstring>

#include "Files/Camera/Camera_Class.h"
#include "Files/Code/Array.h"
#include "Files/Code/Code_Runtime.h"
#include "Files/Code/GC.h"
#include "Files/Code/RefString.h"
#include "Files/Code/Script_Object.h"
#include "Files/Draw/Draw_State.h"
#include "Files/Graphics/Builtins/Graphics_ShaderBuiltins.h"
#include "Files/Graphics/Graphics_DrawState.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics_API/WinMetro/ShaderM.h"
#include "Files/Graphics_API/WinMetro/StateManagerM.h"
#include "Files/Graphics_API/WinMetro/TexturesM.h"
#include "Files/Graphics_API/WinMetro/VertexBuilderM.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Script/Script_Main.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Platform/Timing.h"

namespace {

// Builds effects from definitions, keeps their parameters as members of a host object and runs a
// filter's shader around a layer's drawing. CreateEffect makes the host, either a FilterHost or a
// script's struct, wraps it in an EffectInstance and fills in the defaults. Getters and setters
// then work on host members by name, and SetParameterUniforms reads those members when the shader
// is applied. Layer_CallEffectMethod calls host methods with the layer id; for a filter that
// reaches the begin and end passes, which share the captured surface and have to run as a pair.
int64_t (*s_clock)() = nullptr;
// HostStep subtracts readings of this clock, so swapping the clock between steps mixes two time
// bases in a host's elapsed time.
int64_t Now() { return s_clock ? s_clock() : Timing_GetMicroseconds(); }

// One prototype slot for all filter hosts; each constructor passes its address to
// SetupClassPrototype.
KvObjectBase* s_hostPrototype = nullptr;

// A member the object holds itself (never made by the look-up).
RValue* OwnMember(KvObjectBase* o, const char* name) {
  // An unknown name, a null object, a missing member and a member that is unset all come out as
  // null, so callers need a single test.
  const int32_t id = KvObject_FindName(name);
  RValue* v = id >= 0 && o ? o->FindVarRef(id) : nullptr;
  return v && RValue_Kind(v) != VALUE_UNSET ? v : nullptr;
}

// Creates the slot when it is missing, frees the old value, copies the new one and then tells the
// collector. The value must not be the slot itself, because it would be freed before it is read.
void SetMember(KvObjectBase* o, const char* name, const RValue* value) {
  RValue* slot = o->GetOrAddMember(name);
  RValue_FreeAny(slot);
  RValue_CopyTo(slot, value);
  GC_WriteBarrierValue(o, slot);
}

void SetIntMember(KvObjectBase* o, const char* name, int32_t n) {
  RValue v;
  RValue_InitUnset(&v);
  RValue_SetInt32(&v, n);
  SetMember(o, name, &v);
}

// The kind tag guards the downcast: a native method called with some other object as self gets
// null and does nothing.
FilterHost* HostOf(KvObjectBase* self) {
  return self && self->m_kind == OBJECT_KIND_FILTERHOST ? static_cast<FilterHost*>(self) : nullptr;
}

int32_t LayerArg(int argc, RValue* args) { return argc > 0 ? RValue_ToInt32(&args[0]) : -1; }

// Forgets the capture index and leaves the surface alone; the end pass and HostRoomEnd are what
// give surfaces back. It also serves as the host's "@@Dispose@@".
void HostCleanup(RValue&, KvObjectBase* self, KvObjectBase*, int, RValue*) {
  if (FilterHost* h = HostOf(self)) h->captured = -1;
}
void HostStep(RValue&, KvObjectBase* self, KvObjectBase*, int, RValue*) {
  FilterHost* h = HostOf(self);
  if (!h) return;
  // The first step only records the start, so elapsed stays 0. With readings of 5000000 and then
  // 5016000, the second step sets elapsed to 16000. Time is measured from the start and not
  // summed, so a skipped step loses nothing.
  if (h->firstStep < 0) h->firstStep = Now();
  else h->elapsed = Now() - h->firstStep;
}
void HostLayerBegin(RValue&, KvObjectBase* self, KvObjectBase*, int argc, RValue* args) {
  if (FilterHost* h = HostOf(self)) FilterHost_LayerBeginPass(h, LayerArg(argc, args));
}
void HostLayerEnd(RValue&, KvObjectBase* self, KvObjectBase*, int argc, RValue* args) {
  if (FilterHost* h = HostOf(self)) FilterHost_LayerEndPass(h, LayerArg(argc, args));
}
void HostNothing(RValue&, KvObjectBase*, KvObjectBase*, int, RValue*) {}
void HostRoomEnd(RValue&, KvObjectBase* self, KvObjectBase*, int, RValue*) {
  FilterHost* h = HostOf(self);
  if (!h) return;
  // The index may outlive its surface, so existence is tested before the free.
  if (h->captured >= 0 && GR_Surface_Exists(h->captured)) GR_Surface_Free(h->captured, true);
  h->captured = -1;
}

struct NativeMember {
  const char* name;
  BuiltinFunction fn;
  int args;
};
// These become members of each host and are found again by name in FilterHost_CallMethod. The last
// column is the argument count, 1 for the methods that receive the layer id.
const NativeMember kHostMembers[] = {
    {"cleanup", HostCleanup, 0},        {"step", HostStep, 0},          {"layer_begin", HostLayerBegin, 1},
    {"layer_end", HostLayerEnd, 1},     {"room_start", HostNothing, 0}, {"room_end", HostRoomEnd, 0},
    {"@@Dispose@@", HostCleanup, 0},
};

// Callers keep o rooted around this, since creating the function object allocates and could start
// a collection.
void AddNative(KvObjectBase* o, const char* name, BuiltinFunction fn, int args) {
  CScriptRef* f = JS_CreateNativeFunction(fn, args, false);
  o->AddObject(name, f, MEMBER_ALL);
}

// A script effect's "@@Dispose@@": its own "cleanup" when that is a method.
void ScriptDispose(RValue&, KvObjectBase* self, KvObjectBase*, int, RValue*) {
  // The look-up happens at dispose time, so a "cleanup" assigned after creation is the one that
  // runs.
  FilterHost_CallMethod(self, "cleanup", 0, nullptr);
}

// One stored value as a member value: real, int32, 0/1 or a sprite index.
void ConvertOne(RValue* out, int32_t type, const EffectValues& values, size_t i) {
  // Short data is not an error: an index past the stored values gives 0, or -1 for a sampler, and
  // an unknown type gives undefined.
  switch (type) {
    case EFFECT_PARAM_FLOAT:
      RValue_SetReal(out, i < values.floats.size() ? values.floats[i] : 0.0f);
      break;
    case EFFECT_PARAM_INT:
      RValue_SetInt32(out, i < values.ints.size() ? values.ints[i] : 0);
      break;
    case EFFECT_PARAM_BOOL:
      RValue_SetInt32(out, i < values.ints.size() && values.ints[i] ? 1 : 0);
      break;
    case EFFECT_PARAM_SAMPLER:
      // The sprite name is resolved once, here; the member keeps the index, which BindSampler
      // looks up at draw time.
      RValue_SetInt32(out, i < values.texts.size() ? Sprite_Find(values.texts[i].c_str()) : -1);
      break;
    default:
      RValue_SetUndefined(out);
      break;
  }
}

void StoreConverted(KvObjectBase* host, const char* name, int32_t type, int32_t count, const EffectValues& values) {
  RValue v;
  RValue_InitUnset(&v);
  // A count below 2, zero included, stores a plain value; otherwise the array has exactly count
  // entries. A float parameter with count 3 and stored values 1 and 2 becomes 1, 2, 0.
  if (count < 2) {
    ConvertOne(&v, type, values, 0);
  } else {
    RefDynamicArrayOfRValue* a = Array_CreateSized(count);
    RValue_InitArray(&v, a);
    for (int32_t i = 0; i < count; ++i) ConvertOne(&a->m_Array[i], type, values, static_cast<size_t>(i));
  }
  SetMember(host, name, &v);
  RValue_FreeAny(&v);
}

// Exact-name search of the declared parameters; e must not be null. A result that is not null also
// proves that e->host is set, which the callers rely on when they use the host next.
const EffectParameterDef* FindParam(const EffectInstance* e, const char* name) {
  if (!e->host || !e->definition || !name) return nullptr;
  for (const EffectParameterDef& p : e->definition->parameters)
    if (p.name == name) return &p;
  return nullptr;
}


// ---- the effect pass --------------------------------------------------------------------------

void SetF2(int uniform, float x, float y) {
  // A negative handle marks a uniform the shader does not have, so callers can pass handles
  // unchecked.
  if (uniform >= 0) GR_Shader_SetUniformF(uniform, 2, x, y, 0, 0);
}
// Avoids a division by zero: 256 gives 0.00390625, and 0 gives 0.
float Rcp(float v) { return v > 0 ? 1.0f / v : 0.0f; }

void BindSampler(FilterHost* h, size_t i, const EffectParameterDef& p, const RValue* value) {
  const int32_t stage = h->handle[i];
  const CSprite* s = Sprite_Get(RValue_ToInt32(value));
  // With no stage for the sampler, or a value that is not the index of a bitmap sprite, the stage
  // is left as it was.
  if (stage < 0 || !s || s->kind != kSpriteBitmap) return;
  Shader_BindStageTexture(stage, s->GetTexture(0));
  SetF2(h->dimensions[i], static_cast<float>(s->width), static_cast<float>(s->height));
  SetF2(h->texelSize[i], Rcp(static_cast<float>(s->width)), Rcp(static_cast<float>(s->height)));
  const int32_t address = p.repeat ? 0 : 1;
  RenderStateManager::SetSamplerState(static_cast<uint32_t>(stage), SS_AddressU, address);
  RenderStateManager::SetSamplerState(static_cast<uint32_t>(stage), SS_AddressV, address);
  const int32_t filter = p.filter ? 1 : 0;
  RenderStateManager::SetSamplerState(static_cast<uint32_t>(stage), SS_MagFilter, filter);
  RenderStateManager::SetSamplerState(static_cast<uint32_t>(stage), SS_MinFilter, filter);
}

void SetParameterUniforms(FilterHost* h) {
  const EffectDefinition* d = h->definition;
  // The constructor fills handle in definition order, so index i fits both lists. Sizes differ
  // when the host was made without a valid shader or the definition's list has changed since;
  // nothing is set then.
  if (!d || h->handle.size() != d->parameters.size()) return;
  for (size_t i = 0; i < d->parameters.size(); ++i) {
    const EffectParameterDef& p = d->parameters[i];
    // Members are read at draw time, so a value set by script takes effect at the next pass
    // without a separate upload.
    const RValue* v = OwnMember(h, p.name.c_str());
    if (!v) continue;
    if (p.type == EFFECT_PARAM_SAMPLER) {
      BindSampler(h, i, p, v);
      continue;
    }
    const int uniform = h->handle[i];
    if (uniform < 0) continue;
    // Array elements travel as raw 4-byte words. A float keeps its bit pattern, so 1.0 is sent as
    // 0x3F800000 and not as the integer 1; other types are converted to int32.
    if (RValue_Kind(v) == VALUE_ARRAY) {
      const RefDynamicArrayOfRValue* a = v->pArray;
      const int32_t n = a ? a->m_length : 0;
      std::vector<int32_t> words(static_cast<size_t>(n));
      for (int32_t k = 0; k < n; ++k) {
        if (p.type == EFFECT_PARAM_FLOAT) {
          const float f = static_cast<float>(RValue_ToReal(&a->m_Array[k]));
          std::memcpy(&words[static_cast<size_t>(k)], &f, 4);
        } else {
          words[static_cast<size_t>(k)] = RValue_ToInt32(&a->m_Array[k]);
        }
      }
      // The length comes from the member's array, not from the count in the definition.
      GR_Shader_SetUniformArray(uniform, n, words.data());
    } else if (p.type == EFFECT_PARAM_FLOAT) {
      // The declared type picks the call, not the kind of the member, so an integer assigned to a
      // float parameter is still sent as a float.
      GR_Shader_SetUniformF(uniform, 1, static_cast<float>(RValue_ToReal(v)), 0, 0, 0);
    } else {
      GR_Shader_SetUniformI(uniform, 1, RValue_ToInt32(v), 0, 0, 0);
    }
  }
}

// A surface drawn over the whole target: clip-space (-1, 1) to (1, -1).
void DrawWholeTarget(int surface, int w, int h) {
  GR_CurrentDepth = 0;
  // Relies on identity matrices and on w and h being the surface's own size. At 640 by 480 the
  // scales are 0.003125 and about -0.004167, so the image spans 2 units each way, and the negative
  // y scale runs it downwards from 1.
  GR_Surface_DrawExt(surface, -1, 1, 2.0f / static_cast<float>(w), -2.0f / static_cast<float>(h), 0, 0xFFFFFF, 1);
  // Flushed at once because the caller changes shader, target or states right after, and a queued
  // quad would be drawn with those instead.
  VertexBuilder_Flush();
}

void SetIdentity() {
  const Matrix44 id = Matrix44::Identity();
  GR_SetMatrices(&id, &id, &id);
}

// Layer_CallEffectMethod fills these fields from its kind and sub, so the passes do nothing when
// it is called for another event.
bool InDrawEvent() { return g_DrawLayer.eventKind == 8 && g_DrawLayer.eventSub == 0; }

}  // namespace

void EffectInstance_SetClock(int64_t (*clock)()) { s_clock = clock; }

// ---- EffectInstance -------------------------------------------------------------------------

EffectInstance::EffectInstance(KvObjectBase* h, EffectDefinition* d, int32_t s) : host(h), definition(d), serial(s) {
  m_kind = OBJECT_KIND_EFFECTINSTANCE;
  m_className = "EffectInstance";
  GC_NoteNewObject(this);
  // The host is a plain field and not a member, so the collector learns of the reference only
  // through this barrier and the marking overrides below.
  if (host) GC_WriteBarrier(this, host);
}

void EffectInstance::Mark(uint32_t* bitmap, int32_t bits) {
  // A stamp equal to the current collection means this object was already reached, which also ends
  // the walk on cycles.
  if (m_markStamp == GC_CollectionNumber()) return;
  const uint32_t before = m_markStamp;
  KvObjectBase::Mark(bitmap, bits);
  // An unchanged stamp after the base call is taken as not marked, and the host is then not
  // visited.
  if (m_markStamp != before && host) GC_MarkObject(host, false);
}

void EffectInstance::MarkChildren() {
  KvObjectBase::MarkChildren();
  if (host) GC_MarkObject(host, false);
}

void EffectInstance::ClearWeakRefs() {
  // Only the pointer is dropped; the host is a collected object with a lifetime of its own.
  host = nullptr;
  KvObjectBase::ClearWeakRefs();
}

void EffectInstance::Free(bool keepSmallMap) {
  ClearWeakRefs();
  FreeMembers(keepSmallMap, nullptr);
  delete this;
}

void EffectInstance::FreeOnCollectorThread(bool keepSmallMap, GCFreeList* list) {
  // Clears the pointer directly instead of calling ClearWeakRefs as Free does, and passes the list
  // on to FreeMembers. The object is gone after the delete.
  host = nullptr;
  FreeMembers(keepSmallMap, list);
  delete this;
}

// ---- FilterHost -------------------------------------------------------------------------------

FilterHost::FilterHost(int s, EffectDefinition* d) : shader(s), definition(d) {
  m_kind = OBJECT_KIND_FILTERHOST;
  GC_NoteNewObject(this);
  SetupClassPrototype(&s_hostPrototype, "FilterHost", "FilterHostPrototype", nullptr, 0);
  // Nothing refers to the new host yet, so it is rooted while the allocations for its methods run.
  GC_PushRoot(this);
  for (const NativeMember& m : kHostMembers) AddNative(this, m.name, m.fn, m.args);
  GC_PopRoots(1);
  if (shader < 0) return;
  // The order has to match the enum in the class, because standard is filled by position and read
  // by enum value: kPTime is 1, so it needs the second name.
  static const char* const kNames[kStandardCount] = {"qd_vTime", "qd_pTime", "qd_pSurfaceDimensions",
                                                      "qd_pSurfaceTexelSize", "qd_pCamOffset", "qd_pPreMultiplyAlpha"};
  for (int i = 0; i < kStandardCount; ++i) standard[i] = GR_Shader_GetUniform(shader, kNames[i]);
  if (!definition) return;
  // All three vectors grow by one entry per parameter, with -1 as filler for types other than
  // samplers, so that one index serves them all.
  for (const EffectParameterDef& p : definition->parameters) {
    if (p.type == EFFECT_PARAM_SAMPLER) {
      handle.push_back(GR_Shader_GetSamplerIndex(shader, p.name.c_str()));
      dimensions.push_back(GR_Shader_GetUniform(shader, (p.name + "Dimensions").c_str()));
      texelSize.push_back(GR_Shader_GetUniform(shader, (p.name + "TexelSize").c_str()));
    } else {
      handle.push_back(GR_Shader_GetUniform(shader, p.name.c_str()));
      dimensions.push_back(-1);
      texelSize.push_back(-1);
    }
  }
}

void FilterHost::Free(bool keepSmallMap) {
  ClearWeakRefs();
  FreeMembers(keepSmallMap, nullptr);
  delete this;
}

void FilterHost::FreeOnCollectorThread(bool keepSmallMap, GCFreeList* list) {
  FreeMembers(keepSmallMap, list);
  delete this;
}

// ---- creation ---------------------------------------------------------------------------------

namespace EffectsManager {
EffectInstance* CreateEffect(const char* name) {
  if (!name) return nullptr;
  EffectDefinition* d = FindDefinition(name);
  KvObjectBase* host = nullptr;
  RValue made;
  RValue_InitUnset(&made);
  if (d->type == EFFECT_TYPE_SCRIPT) {
    const int script = Script_FindId(d->shaderName.c_str());
    if (script < 0) return nullptr;
    RValue arg;
    RValue_InitUnset(&arg);
    RValue_SetReal(&arg, script);
    // The script index is the only argument, and the struct this makes becomes the host. Any
    // result other than an object ends the creation with null.
    F_NewTQLObject(made, ScratchInstance(), ScratchInstance(), 1, &arg);
    if (RValue_Kind(&made) != VALUE_OBJECT || !made.pObj) {
      RValue_FreeAny(&made);
      return nullptr;
    }
    host = made.pObj;
    GC_PushRoot(host);
    AddNative(host, "@@Dispose@@", ScriptDispose, 0);
    GC_PopRoots(1);
  } else if (d->type == EFFECT_TYPE_FILTER) {
    int shader = -1;
    // Stops at the first valid shader with a matching name, so the lowest index wins among
    // duplicates.
    for (int i = 0; i < Shader_Count() && shader < 0; ++i)
      if (Shader_IsValid(i) && d->shaderName == Shader_GetName(i)) shader = i;
    if (shader < 0) return nullptr;
    host = new FilterHost(shader, d);
  } else {
    return nullptr;
  }
  // Host and effect are held only by locals here, so both stay rooted while the defaults are
  // stored; the two pushes match the pop of 2.
  GC_PushRoot(host);
  auto* e = new EffectInstance(host, d, NextSerial());
  GC_PushRoot(e);
  EffectInstance_ApplyDefaults(e);
  // Written after the defaults, so a new effect starts at 0 even if its definition has a parameter
  // of this name.
  SetIntMember(host, "qdAffectsSingleLayerOnly", 0);
  GC_PopRoots(2);
  // The effect refers to the host by now, so this reference can go; for a filter, made is still
  // unset.
  RValue_FreeAny(&made);
  return e;
}
}  // namespace EffectsManager

// ---- parameters --------------------------------------------------------------------------------

bool EffectInstance_Check(const RValue* v) {
  return RValue_Kind(v) == VALUE_OBJECT && v->pObj && v->pObj->m_kind == OBJECT_KIND_EFFECTINSTANCE;
}

EffectInstance* EffectInstance_From(const RValue* v) {
  return EffectInstance_Check(v) ? static_cast<EffectInstance*>(v->pObj) : nullptr;
}

KvObjectBase* Effect_GetFilterHost(const RValue* v) {
  EffectInstance* e = EffectInstance_From(v);
  return e ? e->host : nullptr;
}

void EffectInstance_ApplyDefaults(EffectInstance* e) {
  if (!e || !e->host || !e->definition) return;
  for (const EffectParameterDef& p : e->definition->parameters) {
    // A parameter without defaults gets no member, and SetParameterUniforms then skips its
    // uniform.
    if (p.name.empty() || !p.defaults) continue;
    StoreConverted(e->host, p.name.c_str(), p.type, p.Count(), *p.defaults);
  }
}

void EffectInstance_SetParameterFromData(EffectInstance* e, const char* name, int32_t type, int32_t count,
                                         const EffectValues& values) {
  // The name is not checked against the definition, unlike in EffectInstance_SetParameter, which
  // lets fx_set_single_layer write its switch this way.
  if (!e || !e->host || !name) return;
  StoreConverted(e->host, name, type, count, values);
}

RValue* EffectInstance_GetParameter(EffectInstance* e, const char* name) {
  if (!e || !FindParam(e, name)) return nullptr;
  // A declared parameter that has no member yet gets one here, so null means an undeclared name or
  // no host. The slot belongs to the host.
  return e->host->GetOrAddMember(name);
}

void EffectInstance_GetParameterNames(EffectInstance* e, RValue* result) {
  if (!e || !e->host || !e->definition || e->definition->parameters.empty()) return;
  const auto& ps = e->definition->parameters;
  RefDynamicArrayOfRValue* a = Array_CreateSized(static_cast<int32_t>(ps.size()));
  // The old result is freed only once the early returns are past, which is how it stays untouched
  // when there is nothing to list.
  RValue_FreeAny(result);
  RValue_InitArray(result, a);
  for (size_t i = 0; i < ps.size(); ++i) RValue_SetString(&a->m_Array[i], ps[i].name.c_str());
}

namespace {
void ParametersToString(RValue& result, KvObjectBase* self, KvObjectBase* other, int argc, RValue* args) {
  F_ObjectToString(result, self, other, argc, args);
}
}  // namespace

KvObjectBase* EffectInstance_GetParameters(EffectInstance* e) {
  if (!e || !e->host || !e->definition || e->definition->parameters.empty()) return nullptr;
  // toString sits on a prototype, so it does not appear among the parameters that are the struct's
  // own members.
  KvObjectBase* proto = JS_NewStruct();
  GC_PushRoot(proto);
  proto->m_className = "[[EffectParameterObject]]";
  AddNative(proto, "toString", ParametersToString, 0);
  KvObjectBase* o = JS_NewStruct();
  GC_PushRoot(o);
  o->m_className = "EffectParameterObject";
  o->m_prototype = proto;
  // m_prototype is assigned directly, so the barrier has to be given by hand.
  GC_WriteBarrier(o, proto);
  // Parameters that the host holds no value for are left out of the struct.
  for (const EffectParameterDef& p : e->definition->parameters)
    if (const RValue* v = OwnMember(e->host, p.name.c_str())) o->AddValue(p.name.c_str(), v, MEMBER_ALL);
  GC_PopRoots(2);
  return o;
}

RValue* EffectInstance_GetHostMember(EffectInstance* e, const char* name) {
  return e && e->host && name ? OwnMember(e->host, name) : nullptr;
}

void EffectInstance_SetHostMember(EffectInstance* e, const char* name, const RValue* value) {
  if (e && e->host && name && value) SetMember(e->host, name, value);
}

bool EffectInstance_SetParameter(EffectInstance* e, const char* name, const RValue* value) {
  if (!e || !value || !FindParam(e, name)) return false;
  SetMember(e->host, name, value);
  return true;
}

bool EffectInstance_SetParameters(EffectInstance* e, KvObjectBase* values) {
  if (!e || !e->host || !e->definition || e->definition->parameters.empty() || !values) return false;
  // Walks the declared parameters and not the struct, so parameters missing from it keep their
  // values. The result is true even if no name matched.
  for (const EffectParameterDef& p : e->definition->parameters)
    if (const RValue* v = OwnMember(values, p.name.c_str())) SetMember(e->host, p.name.c_str(), v);
  return true;
}

// ---- methods and passes -------------------------------------------------------------------------

void FilterHost_CallMethod(KvObjectBase* object, const char* name, int argc, RValue* args) {
  const RValue* m = object ? OwnMember(object, name) : nullptr;
  if (!m || !Method_IsMethodValue(m)) return;
  RValue fn;
  RValue_CopyTo(&fn, m);   // the call may replace the member
  // The method may drop the last reference to its own object, so the object is rooted for the
  // length of the call.
  GC_PushRoot(object);
  RValue result;
  RValue_InitUnset(&result);
  // The destructor releases the values and pops the root, so this also happens when the called
  // code leaves by an exception.
  struct Done {
    RValue* fn;
    RValue* result;
    ~Done() {
      RValue_FreeAny(result);
      RValue_FreeAny(fn);
      GC_PopRoots(1);
    }
  } done{&fn, &result};
  Method_CallValue(object, &result, &fn, argc, args);
}

void Layer_CallEffectMethod(CLayer* layer, const char* method, int kind, int sub) {
  if (!layer || !method || !layer->effectEnabledThisFrame) return;
  KvObjectBase* host = Effect_GetFilterHost(&layer->effect);
  if (!host) return;
  DrawLayerState saved = g_DrawLayer;
  g_DrawLayer.currentLayer = layer->id;
  g_DrawLayer.eventKind = kind;
  g_DrawLayer.eventSub = sub;
  RValue id;
  RValue_InitUnset(&id);
  RValue_SetInt32(&id, layer->id);
  // Puts back only the three fields set above, even on an exception; other changes the call makes
  // to g_DrawLayer remain.
  struct Restore {
    DrawLayerState s;
    ~Restore() {
      g_DrawLayer.currentLayer = s.currentLayer;
      g_DrawLayer.eventKind = s.eventKind;
      g_DrawLayer.eventSub = s.eventSub;
    }
  } restore{saved};
  FilterHost_CallMethod(host, method, 1, &id);
}

void FilterHost_LayerBeginPass(FilterHost* h, int32_t) {
  if (!h || !InDrawEvent()) return;
  const RValue* single = OwnMember(h, "qdAffectsSingleLayerOnly");
  // Without the switch nothing is captured, and the end pass filters everything drawn to the
  // target so far.
  if (!single || !RValue_ToBool(single)) return;
  int w = 0, hgt = 0;
  const int target = GR_Surface_GetTarget();
  // The capture takes the size of the current target surface, or of the back buffer when no
  // surface is set.
  if (target >= 0 && GR_Surface_Exists(target)) {
    w = GR_Surface_GetWidth(target);
    hgt = GR_Surface_GetHeight(target);
  } else if (D3DTexture* back = GR_D3D_GetBackBufferTexture()) {
    w = back->width;
    hgt = back->height;
  }
  if (w <= 0 || hgt <= 0) return;
  const int surface = EffectsManager::AcquireTempSurface(w, hgt);
  if (surface < 0) return;
  CCamera* active = CCameraManager::GetActiveCamera();
  // The view is copied before the target switch, so that it can be put back on whichever camera is
  // active afterwards.
  CCamera* clone = active ? CCameraManager::CloneCamera(active->id) : nullptr;
  if (!GR_Surface_SetTarget(0, surface)) {
    EffectsManager::ReleaseTempSurface(surface);
    if (clone) CCameraManager::DestroyCamera(clone->id);
    return;
  }
  // Set only after the switch succeeded: the end pass reads anything but -1 as a pushed target and
  // pushed states that it has to undo.
  h->captured = surface;
  // The capture must start empty, so that it holds only what is drawn between the two passes.
  GR_D3D_Clear(0, 1.0f, 7);
  if (clone) {
    if (CCamera* now = CCameraManager::GetActiveCamera()) {
      Draw_SetCameraArea(clone->viewX, clone->viewY, clone->viewWidth, clone->viewHeight, clone->angle, now);
      now->SetViewMat(clone->GetViewMat());
      now->SetProjMat(clone->GetProjMat());
      now->Apply();
    }
    CCameraManager::DestroyCamera(clone->id);
  }
  RenderStateManager::PushStates();
  // Applies only to this one blend setup; a layer drawn with other factors or with separate alpha
  // keeps its own. The change lasts until the end pass pops the states.
  if (RenderStateManager::GetRenderState(RS_SepAlphaEnable) == 0 && RenderStateManager::GetRenderState(RS_SrcBlend) == 5 &&
      RenderStateManager::GetRenderState(RS_DestBlend) == 6) {
    // Coverage adds up in the capture's alpha, so compositing it premultiplied is exact.
    RenderStateManager::SetRenderState(RS_SepAlphaEnable, 1);
    RenderStateManager::SetRenderState(RS_SrcBlendAlpha, 8);
    RenderStateManager::SetRenderState(RS_DestBlendAlpha, 2);
  }
}

void FilterHost_LayerEndPass(FilterHost* h, int32_t) {
  if (!h || !InDrawEvent()) return;
  const int target = GR_Surface_GetTarget();
  if (target < 0 || !GR_Surface_Exists(target)) return;
  const int w = GR_Surface_GetWidth(target), hgt = GR_Surface_GetHeight(target);
  const bool capture = h->captured != -1;
  int scratch = -1;
  if (capture) {
    // Vertices still queued belong to the layer, so they are drawn into the capture before its
    // states and target are undone.
    VertexBuilder_Flush();
    RenderStateManager::PopStates(true);
    GR_Surface_ResetTarget();
  } else {
    // With no capture the target itself is the source, and a surface should not be read while it
    // is drawn to, so the result goes to a scratch surface first.
    scratch = EffectsManager::AcquireTempSurface(w, hgt);
    if (scratch < 0) return;
  }
  // From here on, the shader, states, matrices and depth are saved for the restore at the end. In
  // the capture case this follows the undo above, so it is the outer state that gets saved.
  const int savedShader = Shader_Pending();
  RenderStateManager::PushStates();
  Matrix44 world, view, projection;
  GR_GetMatrix(MATRIX_WORLD, &world);
  GR_GetMatrix(MATRIX_VIEW, &view);
  GR_GetMatrix(MATRIX_PROJECTION, &projection);
  const float savedDepth = GR_CurrentDepth;
  // Read before the switch to the scratch surface, so the offset comes from the camera active
  // until then.
  const CCamera* camera = CCameraManager::GetActiveCamera();
  const float camX = camera ? camera->viewX : 0, camY = camera ? camera->viewY : 0;
  if (!capture) GR_Surface_SetTarget(0, scratch);
  // The shader is applied before any uniform is set, because the handles in h belong to this
  // shader.
  Shader_SetPending(h->shader);
  Shader_ApplyPending();
  RenderStateManager::SetRenderState(RS_ZTestEnable, 0);
  RenderStateManager::SetRenderState(RS_ZWriteEnable, 0);
  RenderStateManager::SetRenderState(RS_BlendEnable, 0);
  RenderStateManager::SetRenderState(RS_ColourWrite, 15);
  RenderStateManager::SetRenderState(RS_CullMode, 0);
  SetIdentity();
  // The division is done in double and then narrowed: 1500000 microseconds become 1.5. Both time
  // uniforms get this same value.
  const float seconds = static_cast<float>(static_cast<double>(h->elapsed) / 1000000.0);
  if (h->standard[FilterHost::kVTime] >= 0) GR_Shader_SetUniformF(h->standard[FilterHost::kVTime], 1, seconds, 0, 0, 0);
  if (h->standard[FilterHost::kPTime] >= 0) GR_Shader_SetUniformF(h->standard[FilterHost::kPTime], 1, seconds, 0, 0, 0);
  SetF2(h->standard[FilterHost::kSurfaceDimensions], static_cast<float>(w), static_cast<float>(hgt));
  SetF2(h->standard[FilterHost::kSurfaceTexelSize], Rcp(static_cast<float>(w)), Rcp(static_cast<float>(hgt)));
  SetF2(h->standard[FilterHost::kCamOffset], camX, camY);
  if (h->standard[FilterHost::kPreMultiplyAlpha] >= 0)
    GR_Shader_SetUniformF(h->standard[FilterHost::kPreMultiplyAlpha], 1, capture ? 1.0f : 0.0f, 0, 0, 0);
  SetParameterUniforms(h);
  // A capture holds just the layer, so it is blended over what is already in the target. The
  // scratch path leaves blending off, because its result replaces the whole image.
  if (capture) {
    RenderStateManager::SetRenderState(RS_BlendEnable, 1);
    RenderStateManager::SetRenderState(RS_SepAlphaEnable, 0);
    RenderStateManager::SetRenderState(RS_SrcBlend, 2);
    RenderStateManager::SetRenderState(RS_DestBlend, 6);
  }
  const int source = capture ? h->captured : target;
  DrawWholeTarget(source, w, hgt);
  if (capture) {
    EffectsManager::ReleaseTempSurface(h->captured);
    h->captured = -1;
  } else {
    GR_Surface_ResetTarget();
    // The matrices are set again after the target is reset, since DrawWholeTarget needs identity;
    // the copy back then runs without the effect's shader.
    SetIdentity();
    Shader_SetPending(-1);
    Shader_ApplyPending();
    DrawWholeTarget(scratch, w, hgt);
    EffectsManager::ReleaseTempSurface(scratch);
  }
  RenderStateManager::PopStates(true);
  Shader_SetPending(savedShader);
  // Applied only when the restored shader differs from the active one, which saves a needless
  // switch.
  if (Shader_PendingDiffers()) Shader_ApplyPending();
  GR_CurrentDepth = savedDepth;
  GR_SetMatrices(&world, &view, &projection);
}
