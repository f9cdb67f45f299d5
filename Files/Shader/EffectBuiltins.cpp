// The layer-effect builtins: making effects, reading and setting their parameters and the
// single-layer switch, and attaching, clearing and enabling a layer's effect.
#include "Files/Shader/EffectBuiltins.h"

#include "Files/Base/Error.h"
#include "Files/Code/Array.h"
#include "Files/Code/Function_Table.h"
#include "Files/Code/GC.h"
#include "Files/Code/RefString.h"
#include "Files/Function/Function_Registry.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Shader/EffectInstance.h"

namespace {

// Turns script calls into work on EffectInstance objects and on the layers that hold them. Bodies
// preset their result to a fallback, check the argument count, then resolve the effect or layer,
// so an early return leaves the fallback in place. Parameter values go through the
// EffectInstance_* functions; layers are looked up in the room that Layer_GetTargetRoom gives.
// Attaching or clearing an effect also updates that room's register of effect layers. The table at
// the end pairs script names with bodies for Effect_Bodies to hand out.
#define FX(name) void name(RValue& result, KvObjectBase*, KvObjectBase*, int argc, RValue* args)

// Callers must return on false; the test is exact, so past it they can index args up to want - 1.
bool Count(int argc, int want, const char* builtin) {
  if (argc == want) return true;
  Error_Raise("%s() - wrong number of arguments", builtin);
  return false;
}

// The first argument as an effect, or the error naming the builtin.
EffectInstance* Effect(RValue* args, const char* builtin, bool first) {
  EffectInstance* e = EffectInstance_From(&args[0]);
  // Builtins that take further arguments pass first as true, which changes only the wording of the
  // message.
  if (!e) Error_Raise("%s() - %s should be an FX object", builtin, first ? "first parameter" : "parameter");
  return e;
}

// A string is looked up as a name, and any other kind is converted to an int32 id. Since no room
// means null, a caller that got a layer can use Layer_GetTargetRoom() without testing it.
CLayer* LayerArg(RValue* args, int i) {
  CRoom* room = Layer_GetTargetRoom();
  if (!room) return nullptr;
  if (RValue_Kind(&args[i]) == VALUE_STRING) return Layer_FindByName(room, RValue_GetCString(&args[i]));
  return Layer_FindById(room, Arg_GetInt32(args, i));
}

// Frees the old content first, so out must already hold a valid value; the builtins have preset it
// with a real.
void SetObject(RValue* out, KvObjectBase* o) {
  RValue_FreeAny(out);
  out->kind = VALUE_OBJECT;
  out->flags = 0;
  out->pObj = o;
}

FX(F_FxCreate) {
  RValue_SetReal(&result, -1);
  if (!Count(argc, 1, "fx_create")) return;
  // An argument that is not a string becomes a null name, for which CreateEffect returns null, and
  // the result stays -1.
  if (EffectInstance* e = EffectsManager::CreateEffect(RValue_Kind(&args[0]) == VALUE_STRING ? RValue_GetCString(&args[0]) : nullptr))
    SetObject(&result, e);
}

FX(F_FxGetName) {
  RValue_SetReal(&result, -1);
  if (!Count(argc, 1, "fx_get_name")) return;
  if (EffectInstance* e = Effect(args, "fx_get_name", false))
    RValue_SetString(&result, e->definition ? e->definition->name.c_str() : "");
}

FX(F_FxGetParameterNames) {
  RValue_SetReal(&result, -1);
  if (!Count(argc, 1, "fx_get_parameter_names")) return;
  if (EffectInstance* e = Effect(args, "fx_get_parameter_names", false)) EffectInstance_GetParameterNames(e, &result);
}

FX(F_FxGetParameter) {
  RValue_SetReal(&result, -1);
  if (!Count(argc, 2, "fx_get_parameter")) return;
  EffectInstance* e = Effect(args, "fx_get_parameter", true);
  if (!e) return;
  // A name the definition does not declare gives null here, which leaves -1 as the answer.
  if (const RValue* v = EffectInstance_GetParameter(e, RValue_GetCString(&args[1]))) {
    RValue copy;
    RValue_CopyTo(&copy, v);
    RValue_FreeAny(&result);
    RValue_MoveBits(&result, &copy);
  }
}

FX(F_FxGetParameters) {
  RValue_SetReal(&result, -1);
  if (!Count(argc, 1, "fx_get_parameters")) return;
  EffectInstance* e = Effect(args, "fx_get_parameters", false);
  if (!e) return;
  if (KvObjectBase* o = EffectInstance_GetParameters(e)) SetObject(&result, o);
}

FX(F_FxGetSingleLayer) {
  RValue_SetReal(&result, 0);
  if (!Count(argc, 1, "fx_get_single_layer")) return;
  EffectInstance* e = Effect(args, "fx_get_single_layer", false);
  if (!e) return;
  // The switch is a plain host member that the definition need not declare, so it is read with
  // GetHostMember, not GetParameter, which rejects undeclared names.
  if (RValue* v = EffectInstance_GetHostMember(e, "qdAffectsSingleLayerOnly"); v && RValue_ToBool(v))
    RValue_SetReal(&result, 1);
}

FX(F_FxSetParameter) {
  RValue_SetReal(&result, -1);
  // The number of values is open, so Count's exact test does not fit; effect, name and one value
  // are the minimum.
  if (argc < 3) {
    Error_Raise("fx_set_parameter() - wrong number of arguments");
    return;
  }
  EffectInstance* e = Effect(args, "fx_set_parameter", true);
  if (!e) return;
  const char* name = RValue_GetCString(&args[1]);
  if (argc == 3) {
    EffectInstance_SetParameter(e, name, &args[2]);
    return;
  }
  // Several values are packed into one array: effect, name and three values make argc 5, an array
  // of 3, with args[2] in slot 0.
  RefDynamicArrayOfRValue* a = Array_CreateSized(argc - 2);
  RValue values;
  RValue_InitArray(&values, a);
  for (int i = 2; i < argc; ++i) {
    RValue* slot = &a->m_Array[i - 2];
    RValue_FreeAny(slot);
    RValue_CopyTo(slot, &args[i]);
    // The array is a collected object, so the collector has to be told about each value stored in
    // it.
    GC_WriteBarrierElement(a, slot);
  }
  EffectInstance_SetParameter(e, name, &values);
  // SetParameter stored its own copy, or nothing for an unknown name, so the local reference is
  // released in both cases.
  RValue_FreeAny(&values);
}

FX(F_FxSetParameters) {
  RValue_SetReal(&result, -1);
  if (!Count(argc, 2, "fx_set_parameters")) return;
  EffectInstance* e = Effect(args, "fx_set_parameters", true);
  if (!e) return;
  if (RValue_Kind(&args[1]) != VALUE_OBJECT || !args[1].pObj) {
    Error_Raise("fx_set_parameters() - second parameter should be a parameter struct");
    return;
  }
  // Only declared parameters are taken from the struct; its other members are ignored.
  EffectInstance_SetParameters(e, args[1].pObj);
}

FX(F_FxSetSingleLayer) {
  RValue_SetReal(&result, -1);
  if (!Count(argc, 2, "fx_set_single_layer")) return;
  EffectInstance* e = Effect(args, "fx_set_single_layer", true);
  if (!e) return;
  EffectValues v;
  // Takes the same route as stored room data: one entry in ints, which ends up as an int32 member
  // of 0 or 1.
  v.ints = {Arg_GetBool(args, 1) ? 1 : 0};
  EffectInstance_SetParameterFromData(e, "qdAffectsSingleLayerOnly", EFFECT_PARAM_BOOL, 1, v);
}

FX(F_LayerSetFx) {
  RValue_SetReal(&result, -1);
  if (!Count(argc, 2, "layer_set_fx")) return;
  // Tested before the layer is looked up, so a wrong effect raises an error even for an unknown
  // layer, while an unknown layer alone is silent.
  if (!EffectInstance_Check(&args[1])) {
    Error_Raise("layer_set_fx() - second parameter should be an FX object");
    return;
  }
  CLayer* layer = LayerArg(args, 0);
  if (!layer) return;
  layer->SetEffect(&args[1]);
  Layer_GetTargetRoom()->RegisterEffectLayer(layer->id);
}

FX(F_LayerGetFx) {
  RValue_SetReal(&result, -1);
  if (!Count(argc, 1, "layer_get_fx")) return;
  CLayer* layer = LayerArg(args, 0);
  if (layer && EffectInstance_Check(&layer->effect)) SetObject(&result, layer->effect.pObj);
}

FX(F_LayerClearFx) {
  RValue_SetReal(&result, -1);
  if (!Count(argc, 1, "layer_get_fx")) return;
  CLayer* layer = LayerArg(args, 0);
  if (!layer) return;
  RValue undefined;
  RValue_InitUnset(&undefined);
  // Undefined stands for no effect here: it is a kind that EffectInstance_Check rejects.
  undefined.kind = VALUE_UNDEFINED;
  layer->SetEffect(&undefined);
  Layer_GetTargetRoom()->UnregisterEffectLayer(layer->id);
}

FX(F_LayerEnableFx) {
  RValue_SetReal(&result, -1);
  if (!Count(argc, 2, "layer_enable_fx")) return;
  // Sets effectEnabled, whereas Layer_CallEffectMethod tests effectEnabledThisFrame.
  if (CLayer* layer = LayerArg(args, 0)) layer->effectEnabled = Arg_GetBool(args, 1);
}

FX(F_LayerFxIsEnabled) {
  // The fallback is 1, so a layer that cannot be found reads as enabled.
  RValue_SetReal(&result, 1);
  if (!Count(argc, 1, "layer_fx_is_enabled")) return;
  if (CLayer* layer = LayerArg(args, 0)) RValue_SetReal(&result, layer->effectEnabled ? 1 : 0);
}

const BuiltinBody kEffectBodies[] = {
    {"fx_create", F_FxCreate},
    {"fx_get_name", F_FxGetName},
    {"fx_get_parameter_names", F_FxGetParameterNames},
    {"fx_get_parameter", F_FxGetParameter},
    {"fx_get_parameters", F_FxGetParameters},
    {"fx_get_single_layer", F_FxGetSingleLayer},
    {"fx_set_parameter", F_FxSetParameter},
    {"fx_set_parameters", F_FxSetParameters},
    {"fx_set_single_layer", F_FxSetSingleLayer},
    {"layer_set_fx", F_LayerSetFx},
    {"layer_get_fx", F_LayerGetFx},
    {"layer_clear_fx", F_LayerClearFx},
    {"layer_enable_fx", F_LayerEnableFx},
    {"layer_fx_is_enabled", F_LayerFxIsEnabled},
};

}  // namespace

BuiltinBodies Effect_Bodies() { return BodiesOf(kEffectBodies); }
