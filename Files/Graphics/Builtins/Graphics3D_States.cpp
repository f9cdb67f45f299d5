// The render-state, sampler-state and state-map builtins.
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>

#include "Files/Base/Console.h"
#include "Files/Base/Error.h"
#include "Files/Code/Function_Table.h"
#include "Files/Graphics/Builtins/Graphics3D_Private.h"
#include "Files/Graphics/Graphics_Primitives.h"
#include "Files/Graphics_API/WinMetro/StateManagerM.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Platform/Mutex.h"

namespace g3d {
namespace {

// Lets scripts set and read the GPU's render and sampler states, one at a time, as a saved stack,
// or all together as a map. Two tables of rows drive most of it: templates numbered by row make
// one function per row, and registration walks the same tables. The values themselves live in
// RenderStateManager as 32-bit integers, so float states are converted to bits on writing and back
// on reading. Setters put -1 in the result before checking their arguments. Two further key tables
// serve the maps, and reading and writing a map must use the same keys.
#define G3D_BUILTIN(name) void name(RValue& result, KvObjectBase*, KvObjectBase*, int argc, RValue* args)

int32_t RS(int id) { return RenderStateManager::GetRenderState(id); }
void SetRS(int id, int32_t v) { RenderStateManager::SetRenderState(id, v); }
// Setters call it ahead of their checks, so that a refused call carries the same -1 as a
// successful one.
void Minus1(RValue& r) { RValue_SetReal(&r, -1); }
// The "one array of n values" form of a setter: null when argument 0 is no such array.
const RValue* ArrayForm(int argc, RValue* args, int atLeast, bool exactly) {
  if (argc != 1) return nullptr;
  // A non-array has length -1 and so fails the minimum test below without a test of its own.
  const int32_t n = ArrayLength(&args[0]);
  if (n < atLeast || (exactly && n != atLeast)) return nullptr;
  return &args[0];
}
// Values of a setter given either as n arguments or as one array: false after `badCount` or
// `badArray` is raised.
bool ReadValues(int argc, RValue* args, int n, bool exactly, double* out, const char* badCount, const char* badArray) {
  // The count is compared first, so n separate values win; a single argument is then tried as the
  // array form.
  if (argc == n) {
    for (int i = 0; i < n; ++i) out[i] = Arg_GetReal(args, i);
    return true;
  }
  // The comma raises the error and then yields false. Passing the text through "%s" keeps any
  // percent sign in it from being read as a format.
  if (argc != 1) return Error_Raise("%s", badCount), false;
  const RValue* a = ArrayForm(argc, args, n, exactly);
  if (!a) return Error_Raise("%s", badArray), false;
  for (int i = 0; i < n; ++i) out[i] = ElementReal(a, i);
  return true;
}
// Goes through 64 bits because colours can exceed the signed 32-bit range: 4278190335 keeps its
// low 32 bits, 0xFF0000FF, where a direct conversion would be undefined.
int32_t ToInt(double d) { return static_cast<int32_t>(static_cast<int64_t>(d)); }

// ---- plain render states ---------------------------------------------------------------------
enum class Reader { Integer, Boolean };
// One plain state with its script name, its id and how it is read. The reader decides how a setter
// takes its argument; getterIsFlag works separately on the way out.
struct RenderRow {
  const char* name;  // the part after "gpu_set_" / "gpu_get_"
  int id;
  Reader reader;
  bool getterIsFlag;  // the getter answers 0 or 1
  const char* setMessage;
};
constexpr const char* kTrueFalse = "() - wrong number of parameters (takes a single true\f" "alse parameter)";
constexpr const char* kSingle = "() - should be passed a single parameter";
// A row's position is its template number, and registration covers the whole table, so a new row
// gains both its setter and its getter without more code.
const RenderRow kRenderRows[] = {
    {"blendenable", RS_BlendEnable, Reader::Integer, true, kTrueFalse},
    {"ztestenable", RS_ZTestEnable, Reader::Integer, true, kTrueFalse},
    {"zwriteenable", RS_ZWriteEnable, Reader::Boolean, true, kTrueFalse},
    {"zfunc", RS_ZFunc, Reader::Integer, false, kSingle},
    {"cullmode", RS_CullMode, Reader::Integer, false, kSingle},
    {"alphatestenable", RS_AlphaTestEnable, Reader::Boolean, true, kTrueFalse},
    {"alphatestref", RS_AlphaRef, Reader::Integer, false,
     "() - wrong number of parameters (takes a single alpha value (0-255) parameter)"},
};

// Raises the error itself; the caller just has to leave when it answers false.
bool NoArguments(int argc, const char* name) {
  if (argc == 0) return true;
  Error_Raise("gpu_get_%s() - shouldn't take any arguments", name);
  return false;
}

// Registered builtins are plain functions with no room for extra data, so the row is chosen at
// compile time and each row gets its own function.
template <int K>
G3D_BUILTIN(F_SetRender) {
  const RenderRow& r = kRenderRows[K];
  Minus1(result);
  if (argc != 1) return Error_Raise("gpu_set_%s%s", r.name, r.setMessage);
  // A Boolean row stores 0 or 1, an Integer row the number as given: gpu_set_blendenable(5) stores
  // 5.
  SetRS(r.id, r.reader == Reader::Boolean ? (Arg_GetBool(args, 0) ? 1 : 0) : Arg_GetInt32(args, 0));
}
template <int K>
G3D_BUILTIN(F_GetRender) {
  (void)args;
  const RenderRow& r = kRenderRows[K];
  if (!NoArguments(argc, r.name)) return;
  const int32_t v = RS(r.id);
  // Flag rows answer 1 for any nonzero state, so a stored 5 reads back as 1.
  RValue_SetReal(&result, r.getterIsFlag ? (v != 0) : v);
}

// ---- blending, fog and colour writes -------------------------------------------------------
G3D_BUILTIN(F_SetBlendMode) {
  Minus1(result);
  if (argc != 1) return Error_Raise("gpu_set_blendmode%s", kSingle);
  // The pair for mode 0, and also for numbers the switch doesn't know: mode 7 sets 5 and 6 and
  // later reads back as 0.
  int32_t src = 5, dst = 6;
  switch (Arg_GetInt32(args, 0)) {
    case 1: dst = 2; break;
    case 2: dst = 4; break;
    case 3: src = 1, dst = 4; break;
    default: break;
  }
  // Alpha gets the same pair as colour and separate alpha goes off. F_GetBlendMode depends on the
  // equal pairs to recognise a mode.
  SetRS(RS_SrcBlend, src), SetRS(RS_SrcBlendAlpha, src);
  SetRS(RS_DestBlend, dst), SetRS(RS_DestBlendAlpha, dst);
  SetRS(RS_SepAlphaEnable, 0);
}
G3D_BUILTIN(F_GetBlendMode) {
  (void)args;
  if (!NoArguments(argc, "blendmode")) return;
  // Works the mode out from the factors, as no mode number is stored. The pair 5 and 2 answers 1
  // even when it came from gpu_set_blendmode_ext; -1 means alpha differs from colour or the pair
  // belongs to no mode.
  int32_t mode = -1;
  const int32_t src = RS(RS_SrcBlend), dst = RS(RS_DestBlend);
  if (src == RS(RS_SrcBlendAlpha) && dst == RS(RS_DestBlendAlpha)) {
    if (src == 1 && dst == 4) mode = 3;
    else if (src == 5 && dst == 2) mode = 1;
    else if (src == 5 && dst == 4) mode = 2;
    else if (src == 5 && dst == 6) mode = 0;
  }
  RValue_SetReal(&result, mode);
}
G3D_BUILTIN(F_SetBlendModeExt) {
  Minus1(result);
  double v[2];
  // An array longer than two is accepted here and its first two values used; the four-value
  // setters want an exact length.
  if (!ReadValues(argc, args, 2, false, v, "gpu_set_blendmode_ext() - should be passed two parameters",
                  "gpu_set_blendmode_ext() - invalid array (must be 2 values)"))
    return;
  SetRS(RS_SrcBlend, ToInt(v[0])), SetRS(RS_SrcBlendAlpha, ToInt(v[0]));
  SetRS(RS_DestBlend, ToInt(v[1])), SetRS(RS_DestBlendAlpha, ToInt(v[1]));
  SetRS(RS_SepAlphaEnable, 0);
}
G3D_BUILTIN(F_GetBlendModeExt) {
  (void)args;
  if (!NoArguments(argc, "blendmode_ext")) return;
  const double v[2] = {double(RS(RS_SrcBlend)), double(RS(RS_DestBlend))};
  ReturnReals(result, v, 2);
}
G3D_BUILTIN(F_SetBlendModeSepAlpha) {
  Minus1(result);
  double v[4];
  if (!ReadValues(argc, args, 4, true, v, "gpu_set_blendmode_ext_sepalpha() - should be passed four parameters",
                  "gpu_set_blendmode_ext_sepalpha() - invalid array (must be 4 values)"))
    return;
  // The first two values are the colour's source and destination, the last two those of alpha. The
  // enable goes on so that the second pair counts.
  SetRS(RS_SrcBlend, ToInt(v[0])), SetRS(RS_DestBlend, ToInt(v[1]));
  SetRS(RS_SrcBlendAlpha, ToInt(v[2])), SetRS(RS_DestBlendAlpha, ToInt(v[3]));
  SetRS(RS_SepAlphaEnable, 1);
}
G3D_BUILTIN(F_GetBlendModeSepAlpha) {
  (void)args;
  if (!NoArguments(argc, "blendmode_ext_sepalpha")) return;
  const double v[4] = {double(RS(RS_SrcBlend)), double(RS(RS_DestBlend)), double(RS(RS_SrcBlendAlpha)),
                       double(RS(RS_DestBlendAlpha))};
  ReturnReals(result, v, 4);
}
// The state is chosen at compile time, and the name is needed just for the error text.
template <int Id>
G3D_BUILTIN(F_GetBlendFactor) {
  (void)args;
  const char* name = Id == RS_SrcBlend ? "blendmode_src" : Id == RS_DestBlend ? "blendmode_dest"
                     : Id == RS_SrcBlendAlpha ? "blendmode_srcalpha" : "blendmode_destalpha";
  if (NoArguments(argc, name)) RValue_SetReal(&result, RS(Id));
}

G3D_BUILTIN(F_SetFog) {
  Minus1(result);
  double v[4];
  if (!ReadValues(argc, args, 4, true, v,
                  "gpu_set_fog() - wrong number of parameters (parameters are (enable, color, start, end))",
                  "gpu_set_fog() - invalid array (must be 4 values)"))
    return;
  const int32_t enable = ToInt(v[0]);
  // The integer is stored as given, while gpu_get_fog answers 0 or 1.
  SetRS(RS_FogEnable, enable);
  // Turning fog off keeps the stored colour, start and end, so the other three values of the call
  // are ignored.
  if (enable == 0) return;
  // Alpha is set to 255 whatever the script's colour holds in that byte.
  SetRS(RS_FogColour, static_cast<int32_t>(Colour_WithAlpha(static_cast<uint32_t>(ToInt(v[1])), 255)));
  // Start and end are floats kept in integer slots. Whoever reads them must convert back, as
  // F_GetFog does, or the bits come out as a meaningless integer.
  SetRS(RS_FogStart, RenderState_FloatBits(static_cast<float>(v[2])));
  SetRS(RS_FogEnd, RenderState_FloatBits(static_cast<float>(v[3])));
}
G3D_BUILTIN(F_GetFog) {
  (void)argc, (void)args;
  // The colour is read as unsigned, since its alpha of 255 sets the top bit and would otherwise
  // make the answer negative.
  const double v[4] = {RS(RS_FogEnable) != 0 ? 1.0 : 0.0, double(static_cast<uint32_t>(RS(RS_FogColour))),
                       RenderState_BitsFloat(RS(RS_FogStart)), RenderState_BitsFloat(RS(RS_FogEnd))};
  ReturnReals(result, v, 4);
}

G3D_BUILTIN(F_SetColourWrite) {
  Minus1(result);
  double v[4];
  if (!ReadValues(argc, args, 4, true, v, "gpu_set_colourwriteenable() - should be passed four parameters",
                  "gpu_set_colourwriteenable() - invalid array (must be 4 values)"))
    return;
  // Packs the four flags with the first argument in bit 0: (1, 1, 0, 1) gives 8 + 2 + 1 = 11. Any
  // nonzero value counts as on.
  SetRS(RS_ColourWrite, (v[3] != 0) * 8 + (v[2] != 0) * 4 + (v[1] != 0) * 2 + (v[0] != 0));
}
G3D_BUILTIN(F_GetColourWrite) {
  (void)args;
  if (argc != 0) return Error_Raise("gpu_get_colorwriteenable_r() - shouldn't take any arguments");
  const int32_t m = RS(RS_ColourWrite);
  // Unpacks the bits in the order the setter takes them, so 11 answers 1, 1, 0, 1 and the array
  // can be passed straight back.
  const double v[4] = {double(m & 1), double((m >> 1) & 1), double((m >> 2) & 1), double((m >> 3) & 1)};
  ReturnReals(result, v, 4);
}

// ---- sampler states ------------------------------------------------------------------------
enum class Sampler { Filter, Repeat, Integer, Float, Aniso };
// One sampler state with the names of its four builtins: set all stages, set one, get, and get
// one. The kind decides how a value is converted on both ways.
struct SamplerRow {
  const char* name;        // "texfilter": messages name the state without the underscores
  const char* setAll[2];   // registered names (second spelling may be null)
  const char* setExt[2];
  const char* getOne[2];
  const char* getExt[2];
  // The state the getters read. Filter and Repeat rows write a second state as well, which the
  // setter names itself.
  int state;
  Sampler kind;
  const char* getMessage;     // after "gpu_get_<name>()"
  const char* getExtMessage;  // after "gpu_get_<name>_ext()"
  const char* extParameter;   // "(stage,<this>)"
};
constexpr const char* kNoArgs = " - shouldn't take any arguments";
constexpr const char* kNoParams = " - shouldn't take any parameters";
constexpr const char* kStageWrong = " - wrong number of arguments - should take stage index";
constexpr const char* kStage = " - should take stage index";
constexpr const char* kStageIncorrect = " - incorrect number of parameters, should take stage index";
// The position in the table is the template number, as with the render rows. A null second name
// means the state has one spelling.
const SamplerRow kSamplerRows[] = {
    {"texfilter", {"gpu_set_texfilter", "gpu_set_tex_filter"}, {"gpu_set_texfilter_ext", "gpu_set_tex_filter_ext"},
     {"gpu_get_texfilter", "gpu_get_tex_filter"}, {"gpu_get_texfilter_ext", "gpu_get_tex_filter_ext"}, SS_MagFilter,
     Sampler::Filter, kNoArgs, kStageWrong, "linear"},
    {"texrepeat", {"gpu_set_texrepeat", "gpu_set_tex_repeat"}, {"gpu_set_texrepeat_ext", "gpu_set_tex_repeat_ext"},
     {"gpu_get_texrepeat", "gpu_get_tex_repeat"}, {"gpu_get_texrepeat_ext", "gpu_get_tex_repeat_ext"}, SS_AddressU,
     Sampler::Repeat, kNoArgs, kStageWrong, "repeat"},
    {"texmipfilter", {"gpu_set_tex_mip_filter", nullptr}, {"gpu_set_tex_mip_filter_ext", nullptr},
     {"gpu_get_tex_mip_filter", nullptr}, {"gpu_get_tex_mip_filter_ext", nullptr}, SS_MipFilter, Sampler::Integer,
     kNoArgs, kStageIncorrect, "filter"},
    {"texminmip", {"gpu_set_tex_min_mip", nullptr}, {"gpu_set_tex_min_mip_ext", nullptr},
     {"gpu_get_tex_min_mip", nullptr}, {"gpu_get_tex_min_mip_ext", nullptr}, SS_MinLod, Sampler::Float, kNoParams,
     kStageIncorrect, "minmip"},
    {"texmaxmip", {"gpu_set_tex_max_mip", nullptr}, {"gpu_set_tex_max_mip_ext", nullptr},
     {"gpu_get_tex_max_mip", nullptr}, {"gpu_get_tex_max_mip_ext", nullptr}, SS_MaxLod, Sampler::Float, kNoParams,
     kStage, "maxmip"},
    {"texmipbias", {"gpu_set_tex_mip_bias", nullptr}, {"gpu_set_tex_mip_bias_ext", nullptr},
     {"gpu_get_tex_mip_bias", nullptr}, {"gpu_get_tex_mip_bias_ext", nullptr}, SS_MipBias, Sampler::Float, kNoParams,
     kStageIncorrect, "bias"},
    {"texmaxaniso", {"gpu_set_tex_max_aniso", nullptr}, {"gpu_set_tex_max_aniso_ext", nullptr},
     {"gpu_get_tex_max_aniso", nullptr}, {"gpu_get_tex_max_aniso_ext", nullptr}, SS_MaxAniso, Sampler::Aniso,
     kNoParams, kStage, "maxaniso"},
    {"texmipenable", {"gpu_set_tex_mip_enable", nullptr}, {"gpu_set_tex_mip_enable_ext", nullptr},
     {"gpu_get_tex_mip_enable", nullptr}, {"gpu_get_tex_mip_enable_ext", nullptr}, SS_MipEnable, Sampler::Integer,
     kNoParams, kStage, "mipenable"},
};

// Writes the value argument `i` into one stage; false when the value is refused.
bool SetSampler(const SamplerRow& r, int stage, RValue* args, int i) {
  // The kind settles both the conversion and which states are written; GetSampler must undo the
  // same conversion.
  switch (r.kind) {
    case Sampler::Filter: {
      const int32_t v = Arg_GetBool(args, i) ? 1 : 0;
      // One script flag drives magnification and minification together.
      RenderStateManager::SetSamplerState(stage, SS_MagFilter, v);
      RenderStateManager::SetSamplerState(stage, SS_MinFilter, v);
      return true;
    }
    case Sampler::Repeat: {
      // Stored the other way round: repeat on is 0 and off is 1, which GetSampler turns back. Both
      // axes get the same value.
      const int32_t v = Arg_GetBool(args, i) ? 0 : 1;
      RenderStateManager::SetSamplerState(stage, SS_AddressU, v);
      RenderStateManager::SetSamplerState(stage, SS_AddressV, v);
      return true;
    }
    case Sampler::Float:
      RenderStateManager::SetSamplerState(stage, r.state, RenderState_FloatBits(Arg_GetFloat(args, i)));
      return true;
    case Sampler::Aniso: {
      const int32_t v = Arg_GetInt32(args, i);
      // Accepts 1 to 16. Anything else prints a message without raising an error, and the state
      // keeps its value.
      if (v < 1 || v > 16) {
        DebugConsoleOutput("gpu_set_tex_max_aniso() - value must be between 1 and 16\n");
        return false;
      }
      RenderStateManager::SetSamplerState(stage, r.state, v);
      return true;
    }
    case Sampler::Integer:
      RenderStateManager::SetSamplerState(stage, r.state, Arg_GetInt32(args, i));
      return true;
  }
  return false;
}
double GetSampler(const SamplerRow& r, int stage) {
  // Reads one state even where the setter wrote two, so a minfilter or addressv changed on its own
  // through a state map doesn't show here.
  const int32_t v = RenderStateManager::GetSamplerState(stage, r.state);
  switch (r.kind) {
    case Sampler::Filter: return v == 1;
    case Sampler::Repeat: return v == 0;
    case Sampler::Float: return RenderState_BitsFloat(v);
    default: return v;
  }
}

template <int K>
G3D_BUILTIN(F_SetSamplerAll) {
  const SamplerRow& r = kSamplerRows[K];
  Minus1(result);
  if (argc != 1) return Error_Raise("gpu_set_%s%s", r.name, kSingle);
  // The same argument is used for every stage, so a refused value stops the loop at stage 0 with
  // nothing written.
  for (int stage = 0; stage < kSamplerStages; ++stage)
    if (!SetSampler(r, stage, args, 0)) return;
}
template <int K>
G3D_BUILTIN(F_SetSamplerExt) {
  const SamplerRow& r = kSamplerRows[K];
  Minus1(result);
  if (argc != 2)
    return Error_Raise("gpu_set_%s_ext() - incorrect number of parameters, should be (stage,%s)", r.name,
                       r.extParameter);
  const int32_t stage = Arg_GetInt32(args, 0);
  // As unsigned, a negative stage is too large as well; a stage out of range is ignored without a
  // message.
  if (static_cast<uint32_t>(stage) < kSamplerStages) SetSampler(r, stage, args, 1);
}
template <int K>
G3D_BUILTIN(F_GetSampler) {
  (void)args;
  const SamplerRow& r = kSamplerRows[K];
  if (argc != 0) return Error_Raise("gpu_get_%s()%s", r.name, r.getMessage);
  // Stage 0 answers for all of them, which holds as long as no stage was set separately.
  RValue_SetReal(&result, GetSampler(r, 0));
}
template <int K>
G3D_BUILTIN(F_GetSamplerExt) {
  const SamplerRow& r = kSamplerRows[K];
  if (argc != 1) return Error_Raise("gpu_get_%s_ext()%s", r.name, r.getExtMessage);
  const int32_t stage = Arg_GetInt32(args, 0);
  const bool flag = r.kind == Sampler::Filter || r.kind == Sampler::Repeat;
  // A stage out of range answers 0 for the two on/off kinds and -1 for the others, and no state is
  // read.
  RValue_SetReal(&result, static_cast<uint32_t>(stage) < kSamplerStages ? GetSampler(r, stage) : (flag ? 0 : -1));
}

// ---- the state stack and state maps ------------------------------------------------------------
struct StateKey {
  const char* key;
  int id;
  // True when the slot holds the bits of a float, so that reading and writing convert it alike.
  bool isFloat;
};
// Used by both gpu_get_state and gpu_set_state, so a state added here is saved and restored
// together. These keys must match in full.
const StateKey kRenderKeys[18] = {
    {"blendenable", RS_BlendEnable, false},     {"ztestenable", RS_ZTestEnable, false},
    {"zfunc", RS_ZFunc, false},                 {"zwriteenable", RS_ZWriteEnable, false},
    {"fogenable", RS_FogEnable, false},         {"fogcolor", RS_FogColour, false},
    {"fogstart", RS_FogStart, true},            {"fogend", RS_FogEnd, true},
    {"cullmode", RS_CullMode, false},           {"srcblend", RS_SrcBlend, false},
    {"destblend", RS_DestBlend, false},         {"srcblendalpha", RS_SrcBlendAlpha, false},
    {"destblendalpha", RS_DestBlendAlpha, false}, {"sepalphaenable", RS_SepAlphaEnable, false},
    {"colorwriteenable", RS_ColourWrite, false}, {"alphatestenable", RS_AlphaTestEnable, false},
    {"alphatestref", RS_AlphaRef, false},       {"alphatestfunc", RS_AlphaFunc, false},
};
// In a map each key carries its stage number at the end. Matching goes by prefix, so no key here
// may be the beginning of another; the earlier row would take the other's entries.
const StateKey kSamplerKeys[10] = {
    {"magfilter", SS_MagFilter, false}, {"minfilter", SS_MinFilter, false}, {"mipfilter", SS_MipFilter, false},
    {"addressu", SS_AddressU, false},   {"addressv", SS_AddressV, false},   {"mipmip", SS_MinLod, true},
    {"maxmip", SS_MaxLod, true},        {"mipbias", SS_MipBias, true},      {"maxaniso", SS_MaxAniso, false},
    {"mipenable", SS_MipEnable, false},
};
double StateValue(int32_t bits, bool isFloat) {
  // Integers go out as unsigned, so a colour with its top bit set stays positive. StateBits brings
  // it back: -1 leaves as 4294967295 and returns as -1.
  return isFloat ? double(RenderState_BitsFloat(bits)) : double(static_cast<uint32_t>(bits));
}
int32_t StateBits(const RValue* v, bool isFloat) {
  const double d = RValue_Kind(v) == VALUE_REAL ? v->val : RValue_ToReal(v);
  return isFloat ? RenderState_FloatBits(static_cast<float>(d)) : ToInt(d);
}

G3D_BUILTIN(F_PushState) { (void)result, (void)argc, (void)args; RenderStateManager::PushStates(); }
G3D_BUILTIN(F_PopState) { (void)result, (void)argc, (void)args; RenderStateManager::PopStates(true); }

// Writes 18 render entries and ten for each sampler stage into a new map and answers its index.
// Nothing here destroys the map, so it stays for the script.
G3D_BUILTIN(F_GetState) {
  (void)argc, (void)args;
  // Held until the map is filled, because the map pointer is used throughout.
  std::lock_guard<DsLock> lock(DsMutex());
  const int32_t index = DsMap_CreateFromPairs(0, nullptr);
  CDS_Map* map = DsMap_Get(index);
  for (const StateKey& k : kRenderKeys) map->AddKeyValue(k.key, StateValue(RS(k.id), k.isFloat), nullptr);
  // The longest sampler key has 9 letters, which leaves ample room for the stage number.
  char key[32];
  for (const StateKey& k : kSamplerKeys)
    for (int stage = 0; stage < kSamplerStages; ++stage) {
      // Makes keys such as "magfilter0", the form StageOf takes apart again.
      std::snprintf(key, sizeof key, "%s%d", k.key, stage);
      map->AddKeyValue(key, StateValue(RenderStateManager::GetSamplerState(stage, k.id), k.isFloat), nullptr);
    }
  RValue_SetReal(&result, index);
}

// Stage number from the digits after a sampler key (0 when none); large numbers stay large.
uint32_t StageOf(const char* digits) {
  uint32_t n = 0;
  // Growth stops once n passes 100000, so a long number can't wrap round to a small stage:
  // "4294967296" stays at 429496 instead of becoming 0.
  for (; *digits >= '0' && *digits <= '9'; ++digits) n = n > 100000 ? n : n * 10 + uint32_t(*digits - '0');
  return n;
}
// Tries the full render keys first, then the sampler prefixes, and ignores a key that fits
// neither.
void ApplyStateEntry(const char* key, const RValue* value) {
  for (const StateKey& k : kRenderKeys)
    if (std::strcmp(key, k.key) == 0) return SetRS(k.id, StateBits(value, k.isFloat));
  for (const StateKey& k : kSamplerKeys) {
    const size_t n = std::strlen(k.key);
    // "magfilter3" matches the first 9 letters and leaves "3" as the stage. A bare "magfilter"
    // sets stage 0.
    if (std::strncmp(key, k.key, n) == 0)
      return RenderStateManager::SetSamplerState(StageOf(key + n), k.id, StateBits(value, k.isFloat));
  }
}

// Writes just the states named in the map; those without an entry keep their present value, so a
// partial map is fine.
G3D_BUILTIN(F_SetState) {
  Minus1(result);
  if (argc != 1) return Error_Raise("gpu_set_state() - wrong number of arguments - should take ds_map");
  // Taken before the lookup and held through the walk, so the map found is still the one being
  // read.
  std::lock_guard<DsLock> lock(DsMutex());
  CDS_Map* map = DsMap_Get(Arg_GetInt32(args, 0));
  if (!map) return Error_Raise("gpu_set_state() - ds_map index is invalid");
  // Keys that aren't strings can't name a state and are passed over.
  for (SDsMapEntry* e = map->FindFirst(); e; e = map->FindNext(&e->key))
    if (RValue_Kind(&e->key) == VALUE_STRING) ApplyStateEntry(RValue_GetCString(&e->key), &e->value);
}

template <int... K>
void AddRenderRows(std::integer_sequence<int, K...>) {
  // Both buffers are refilled for each row and end with the call, so the names passed on from here
  // are not lasting storage.
  char set[64], get[64];
  ((std::snprintf(set, sizeof set, "gpu_set_%s", kRenderRows[K].name),
    std::snprintf(get, sizeof get, "gpu_get_%s", kRenderRows[K].name), Function_Add(set, F_SetRender<K>, 1),
    Function_Add(get, F_GetRender<K>, 0)),
   ...);
}
// Registers the same function under each spelling and skips a null one.
void AddSpellings(const char* const names[2], BuiltinFunction f, int count) {
  for (int i = 0; i < 2; ++i)
    if (names[i]) Function_Add(names[i], f, count);
}
template <int... K>
void AddSamplerRows(std::integer_sequence<int, K...>) {
  ((AddSpellings(kSamplerRows[K].setAll, F_SetSamplerAll<K>, 1),
    AddSpellings(kSamplerRows[K].setExt, F_SetSamplerExt<K>, 2), AddSpellings(kSamplerRows[K].getOne, F_GetSampler<K>, 0),
    AddSpellings(kSamplerRows[K].getExt, F_GetSamplerExt<K>, 1)),
   ...);
}

}  // namespace

void RegisterStateBuiltins() {
  // The sequence length is computed from the table, so rows can be added without touching a count.
  AddRenderRows(std::make_integer_sequence<int, sizeof kRenderRows / sizeof kRenderRows[0]>());
  // A count of -1 marks the setters that take either separate values or one array; ReadValues
  // checks their argument count instead.
  Function_Add("gpu_set_fog", F_SetFog, -1);
  Function_Add("gpu_get_fog", F_GetFog, 0);
  Function_Add("gpu_set_blendmode", F_SetBlendMode, 1);
  Function_Add("gpu_get_blendmode", F_GetBlendMode, 0);
  Function_Add("gpu_set_blendmode_ext", F_SetBlendModeExt, -1);
  Function_Add("gpu_get_blendmode_ext", F_GetBlendModeExt, 0);
  Function_Add("gpu_set_blendmode_ext_sepalpha", F_SetBlendModeSepAlpha, -1);
  Function_Add("gpu_get_blendmode_ext_sepalpha", F_GetBlendModeSepAlpha, 0);
  Function_Add("gpu_get_blendmode_src", F_GetBlendFactor<RS_SrcBlend>, 0);
  Function_Add("gpu_get_blendmode_dest", F_GetBlendFactor<RS_DestBlend>, 0);
  Function_Add("gpu_get_blendmode_srcalpha", F_GetBlendFactor<RS_SrcBlendAlpha>, 0);
  Function_Add("gpu_get_blendmode_destalpha", F_GetBlendFactor<RS_DestBlendAlpha>, 0);
  // Both spellings of colour lead to the same functions.
  Function_Add("gpu_set_colorwriteenable", F_SetColourWrite, -1);
  Function_Add("gpu_set_colourwriteenable", F_SetColourWrite, -1);
  Function_Add("gpu_get_colorwriteenable", F_GetColourWrite, 0);
  Function_Add("gpu_get_colourwriteenable", F_GetColourWrite, 0);
  AddSamplerRows(std::make_integer_sequence<int, sizeof kSamplerRows / sizeof kSamplerRows[0]>());
  Function_Add("gpu_push_state", F_PushState, 0);
  Function_Add("gpu_pop_state", F_PopState, 0);
  Function_Add("gpu_get_state", F_GetState, 0);
  Function_Add("gpu_set_state", F_SetState, 1);
}

}  // namespace g3d
