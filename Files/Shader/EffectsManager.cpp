// Effect definitions (FEDS, JSON texts, naming rules) and the effects manager: set-up over
// the room definitions, the per-frame step, room broadcasts, temporary surfaces, game end.
#include "Files/Shader/EffectsManager.h"

#include <json-c/json.h>

#include <cstring>
#include <unordered_map>

#include "Files/Archive/Archive_ChunkLoader.h"
#include "Files/Base/Console.h"
#include "Files/Base/Error.h"
#include "Files/Code/Array.h"
#include "Files/Code/GC.h"
#include "Files/Code/Script_Object.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Object/Instance.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Shader/EffectInstance.h"
#include "Files/Variable/Variable_Global.h"
#include "Files/Variable/Variable_Names.h"

namespace {

// Holds the catalogue of effect definitions and runs the effects that sit on room layers.
// Definitions arrive from FEDS through EffectDefs_Load, or FindDefinition makes them on first
// lookup, and they are stored under the name they were entered with. Init attaches effects to the
// layers of the room definitions, Step runs them and sweeps the temporary surfaces, and GameEnd
// takes the effects off so that a later Init can start over. The state they share lives in one
// ManagerState reached through M(). Its frame counter tells both whether an effect has already
// stepped and how long a surface has been idle.
constexpr uint32_t kSurfaceFormatRGBA8 = 6;

// One pooled surface. Width and height are the key it is reused by, inUse marks it as lent out,
// and lastReleased holds the frame of its latest release, which the sweep in Step reads once inUse
// is false.
struct TempSurface {
  int32_t width = 0, height = 0, surface = -1, lastReleased = -1;
  bool inUse = false;
};

struct ManagerState {
  // Keyed by the name a definition was entered under, which can differ from the name its JSON text
  // gives.
  std::unordered_map<std::string, std::unique_ptr<EffectDefinition>> definitions;
  // Replaced definitions: effects made from them still point at them.
  std::vector<std::unique_ptr<EffectDefinition>> retired;
  // Makes a second Init do nothing until GameEnd or Reset clears it.
  bool initialised = false;
  CInstance* scratch = nullptr;
  // Number of the frame now being stepped. Step raises it as its last act, so effects and releases
  // stamped before that share one number.
  int32_t frame = 0;
  std::vector<TempSurface> surfaces;
  int32_t serial = 0;
};
// The state is built on the first call, so it does not depend on the order in which global objects
// are constructed.
ManagerState& M() {
  static ManagerState s;
  return s;
}

bool StartsWith(const char* s, const char* prefix) { return std::strncmp(s, prefix, std::strlen(prefix)) == 0; }

// A missing key reads as 0, just like a written 0. A parameter without "elements" therefore has a
// Count() of 0 and gets empty value blocks.
int32_t JsonInt(json_object* o, const char* key) {
  json_object* v = nullptr;
  return json_object_object_get_ex(o, key, &v) ? json_object_get_int(v) : 0;
}

// On false, *out keeps what it held, so callers can set a fallback beforehand. A value that is not
// a string counts as missing.
bool JsonText(json_object* o, const char* key, std::string* out) {
  json_object* v = nullptr;
  if (!json_object_object_get_ex(o, key, &v) || !json_object_is_type(v, json_type_string)) return false;
  *out = json_object_get_string(v);
  return true;
}

// One value converted to the parameter's type into slot i of the block.
void StoreValue(EffectValues* block, int32_t type, size_t i, json_object* v) {
  switch (type) {
    case EFFECT_PARAM_FLOAT: block->floats[i] = static_cast<float>(json_object_get_double(v)); break;
    // Read as a double and then cut toward zero, so 2.9 is stored as 2.
    case EFFECT_PARAM_INT: block->ints[i] = static_cast<int32_t>(json_object_get_double(v)); break;
    case EFFECT_PARAM_BOOL: block->ints[i] = json_object_get_boolean(v) ? 1 : 0; break;
    // A JSON null yields a null pointer here, which a std::string must not be assigned from, so it
    // becomes empty text.
    case EFFECT_PARAM_SAMPLER: block->texts[i] = json_object_get_string(v) ? json_object_get_string(v) : ""; break;
    default: break;
  }
}

// Sizes just the vector that belongs to the type and fills it with zeros or empty strings. Slots
// the JSON does not cover keep those values.
std::unique_ptr<EffectValues> NewBlock(int32_t type, size_t count) {
  auto b = std::make_unique<EffectValues>();
  if (type == EFFECT_PARAM_FLOAT) b->floats.assign(count, 0.0f);
  else if (type == EFFECT_PARAM_INT || type == EFFECT_PARAM_BOOL) b->ints.assign(count, 0);
  else if (type == EFFECT_PARAM_SAMPLER) b->texts.assign(count, std::string());
  return b;
}

// A value block from an array under `key` (preferred) or, for one plain value, a single value.
std::unique_ptr<EffectValues> ReadArrayBlock(json_object* o, const char* key, const EffectParameterDef& p) {
  json_object* v = nullptr;
  if (!json_object_object_get_ex(o, key, &v) || !json_object_is_type(v, json_type_array)) return nullptr;
  const size_t count = static_cast<size_t>(p.Count());
  auto b = NewBlock(p.type, count);
  // Copies no more than both sides hold. With 4 elements, [1, 0.5] becomes 1, 0.5, 0, 0, and a
  // fifth entry in the text would be ignored.
  const size_t n = std::min(count, json_object_array_length(v));
  for (size_t i = 0; i < n; ++i) StoreValue(b.get(), p.type, i, json_object_array_get_idx(v, i));
  return b;
}
std::unique_ptr<EffectValues> ReadSingleBlock(json_object* o, const char* key, const EffectParameterDef& p) {
  json_object* v = nullptr;
  // A bare value fits just a parameter with one element and no array size. With arraySize 1 the
  // text must use an array, although Count() is 1 there too.
  if (p.elements != 1 || p.arraySize != 0 || !json_object_object_get_ex(o, key, &v) ||
      json_object_is_type(v, json_type_array) || json_object_is_type(v, json_type_null))
    return nullptr;
  auto b = NewBlock(p.type, 1);
  StoreValue(b.get(), p.type, 0, v);
  return b;
}
// Tries arrays under both keys before bare values. Among bare values the second key wins:
// "defaults": 3 beside "default": 5 gives 5. Null means neither key had a usable value, which is
// different from a block of zeros.
std::unique_ptr<EffectValues> ReadBlock(json_object* o, const char* first, const char* second,
                                        const EffectParameterDef& p) {
  if (auto b = ReadArrayBlock(o, first, p)) return b;
  if (second)
    if (auto b = ReadArrayBlock(o, second, p)) return b;
  if (auto b = ReadSingleBlock(o, second ? second : first, p)) return b;
  return second ? ReadSingleBlock(o, first, p) : nullptr;
}

// The match is exact and case-sensitive. Unknown words give 0, and ParseParameter then stops
// before it reads values.
int32_t ParamType(const std::string& t) {
  if (t == "float") return EFFECT_PARAM_FLOAT;
  if (t == "int") return EFFECT_PARAM_INT;
  if (t == "bool") return EFFECT_PARAM_BOOL;
  if (t == "sampler") return EFFECT_PARAM_SAMPLER;
  return 0;
}

void ParseParameter(json_object* o, EffectParameterDef* p) {
  JsonText(o, "name", &p->name);
  JsonText(o, "displayname", &p->displayName);
  std::string type;
  JsonText(o, "type", &type);
  p->type = ParamType(type);
  p->elements = JsonInt(o, "elements");
  p->arraySize = JsonInt(o, "arraysize");
  // Count() is cast to size_t to size the blocks, so a negative number would turn into a huge
  // allocation.
  if (p->elements < 0) p->elements = 0;
  if (p->arraySize < 0) p->arraySize = 0;
  if (p->type == 0) return;   // no value size: no blocks
  p->defaults = ReadBlock(o, "defaults", "default", *p);
  // Bounds make sense for numbers alone, so min and max stay null for bools and samplers.
  if (p->type == EFFECT_PARAM_FLOAT || p->type == EFFECT_PARAM_INT) {
    p->min = ReadBlock(o, "min", nullptr, *p);
    p->max = ReadBlock(o, "max", nullptr, *p);
  }
  std::string options;
  if (p->type == EFFECT_PARAM_SAMPLER && JsonText(o, "options", &options)) {
    size_t start = 0;
    // Splits the options at each bar. For "repeat|filter" the first word ends at 6 and the next
    // starts at 7. That one runs to the end at 13, start becomes 14, and the loop stops. Unknown
    // or empty words change nothing.
    while (start <= options.size()) {
      size_t bar = options.find('|', start);
      if (bar == std::string::npos) bar = options.size();
      const std::string word = options.substr(start, bar - start);
      if (word == "repeat") p->repeat = true;
      if (word == "filter") p->filter = true;
      start = bar + 1;
    }
  }
}

// Applies the naming rule when neither the catalogue nor a global has the name. "_effect_snow"
// becomes a script effect whose constructor has that same name, while "_filter_tint" becomes a
// filter using "_filter_tint_shader". The parameter list stays empty.
std::unique_ptr<EffectDefinition> DefaultDefinition(const char* name) {
  auto d = std::make_unique<EffectDefinition>();
  d->name = d->displayName = name;
  if (StartsWith(name, "effect_") || StartsWith(name, "_effect_")) {
    d->type = EFFECT_TYPE_SCRIPT;
    d->shaderName = name;
  } else {
    d->type = EFFECT_TYPE_FILTER;
    d->shaderName = std::string(name) + "_shader";
  }
  return d;
}

// Layer names are tested without the leading underscore. Callers add it to get the definition's
// name, so layer "effect_snow" uses "_effect_snow".
bool EffectLayerName(const CLayer* layer) {
  return layer->hasName && (StartsWith(layer->name.c_str(), "effect_") || StartsWith(layer->name.c_str(), "filter_"));
}

// Layer data keeps bools in a list of their own, but an EffectValues block carries them as ints,
// so they are copied over here.
EffectValues ValuesOf(const LayerEffectParam& p) {
  EffectValues v;
  v.floats = p.floats;
  v.ints = p.ints;
  if (p.type == EFFECT_PARAM_BOOL) v.ints.assign(p.bools.begin(), p.bools.end());
  v.texts = p.texts;
  return v;
}

void SetSingleLayer(EffectInstance* e, bool on) {
  EffectValues v;
  v.ints = {on ? 1 : 0};
  EffectInstance_SetParameterFromData(e, "qdAffectsSingleLayerOnly", EFFECT_PARAM_INT, 1, v);
}

// Puts the effect in the layer's slot and enters the layer's id in the room's effect list. Both
// are needed: Step, BroadcastRoomEvent and GameEnd walk that list, not the layers, so an unlisted
// layer would be passed over.
void Attach(CRoom* room, CLayer* layer, EffectInstance* e) {
  RValue v;
  RValue_InitUnset(&v);
  v.kind = VALUE_OBJECT;
  v.flags = 0;
  v.pObj = e;
  layer->SetEffect(&v);
  room->RegisterEffectLayer(layer->id);
}

EffectInstance* LayerEffect(const CLayer* layer) { return EffectInstance_From(&layer->effect); }

// The result can still be null when no room is running, so callers must test it.
CRoom* RoomOr(CRoom* room) { return room ? room : g_RunRoom; }

}  // namespace

bool EffectDef_Parse(EffectDefinition* d, const char* text) {
  json_tokener* tok = json_tokener_new();
  // Null text skips the parser and ends in the same error as broken JSON.
  json_object* root = text ? json_tokener_parse_ex(tok, text, -1) : nullptr;
  const bool ok = root && json_tokener_get_error(tok) == json_tokener_success;
  json_tokener_free(tok);
  if (!ok) {
    json_object_put(root);
    Error_Raise("JSON parse error");
    return false;
  }
  // Releases the root on each return below. The params array and its entries are borrowed from the
  // root and must not be released on their own.
  struct Put { json_object* o; ~Put() { json_object_put(o); } } put{root};
  // Valid JSON that is not an object returns false without raising an error, and the definition is
  // left as it was.
  if (!json_object_is_type(root, json_type_object)) return false;
  JsonText(root, "name", &d->name);
  JsonText(root, "displayname", &d->displayName);
  std::string type;
  // A missing type leaves d->type unchanged, while an unknown word sets it to 0.
  if (JsonText(root, "type", &type)) d->type = type == "filter" ? EFFECT_TYPE_FILTER : type == "effect" ? EFFECT_TYPE_SCRIPT : 0;
  // Script effects use the plain name. Other types, 0 included, get the "_shader" ending, so this
  // must come after both name and type are read.
  d->shaderName = d->type == EFFECT_TYPE_SCRIPT ? d->name : d->name + "_shader";
  json_object* params = nullptr;
  if (json_object_object_get_ex(root, "parameters", &params) && json_object_is_type(params, json_type_array)) {
    const size_t n = json_object_array_length(params);
    d->parameters.reserve(n);
    for (size_t i = 0; i < n; ++i) {
      json_object* p = json_object_array_get_idx(params, i);
      // A malformed entry is logged and skipped, and the parameters around it are still read.
      if (!json_object_is_type(p, json_type_object)) {
        DebugConsoleOutput("Malformed parameter in filter/effect %s\n", d->name.c_str());
        continue;
      }
      d->parameters.emplace_back();
      ParseParameter(p, &d->parameters.back());
    }
  }
  return true;
}

bool EffectDefs_Load(const uint8_t* body, uint32_t size, const uint8_t* archive) {
  // Held in 64 bits so that adding the chunk size or a slot offset cannot wrap past the end
  // checks.
  const uint64_t begin = static_cast<uint64_t>(body - archive), end = begin + size;
  auto refuse = [](const char* what, uint64_t at) {
    char text[160];
    std::snprintf(text, sizeof text, "FEDS: %s at offset %llu lies outside the archive", what,
                  static_cast<unsigned long long>(at));
    return Archive_RefuseChunk(text);
  };
  // Words of the offset table must lie inside this chunk as well as inside the archive.
  auto word = [&](uint64_t at, uint32_t* out) { return at + 4 <= end && Archive_WordAt(archive, at, out); };
  uint32_t count = 0;
  // The count sits in the second word. A slot takes 4 bytes, so a chunk of 40 bytes is refused at
  // once if it claims more than 10 entries. The slots themselves start at byte 8 and are checked
  // one by one.
  if (!word(begin + 4, &count) || count > size / 4) return refuse("entry count", begin + 4);
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t slot = begin + 8 + 4ull * i;
    uint32_t entry = 0, nameAt = 0, textAt = 0;
    if (!word(slot, &entry)) return refuse("entry offset", slot);
    // Entry offsets count from the start of the archive and are not held to the chunk, so they are
    // checked against the archive alone.
    if (!Archive_WordAt(archive, entry, &nameAt) || !Archive_WordAt(archive, entry + 4ull, &textAt))
      return refuse("entry", entry);
    const char* name = Archive_StringAt(nameAt);
    if (!name) return refuse("definition name", entry);
    const char* text = Archive_StringAt(textAt);
    if (!text) return refuse("definition text", entry + 4ull);
    auto d = std::make_unique<EffectDefinition>();
    // The result is not tested: when the parse returns false, the definition is still entered.
    // FindDefinition then returns that one and does not fall back to the naming rule.
    EffectDef_Parse(d.get(), text);
    EffectsManager::AddDefinition(name, std::move(d));
  }
  return true;
}

namespace EffectsManager {

EffectDefinition* AddDefinition(const char* name, std::unique_ptr<EffectDefinition> definition) {
  auto& slot = M().definitions[name];
  // Effects hold plain pointers to their definition, so the old one is kept alive here instead of
  // being destroyed by the assignment below.
  if (slot) M().retired.push_back(std::move(slot));
  slot = std::move(definition);
  return slot.get();
}

// Looks in the catalogue, then for a global called "<name>_info", then applies the naming rule.
// Whatever it makes is stored, so the global is read once per name, and later changes to it have
// no effect until Reset empties the catalogue.
EffectDefinition* FindDefinition(const char* name) {
  auto it = M().definitions.find(name);
  if (it != M().definitions.end()) return it->second.get();
  const std::string info = std::string(name) + "_info";
  const int32_t id = Variable_FindName(nullptr, info.c_str());
  RValue text;
  RValue_InitUnset(&text);
  if (id >= 0 && Variable_Global_GetValue(id, ARRAY_INDEX_NO_INDEX, &text, false, false) &&
      RValue_Kind(&text) != VALUE_UNSET) {
    struct Free { RValue* v; ~Free() { RValue_FreeAny(v); } } free{&text};
    const std::string json = RValue_GetCString(&text);
    DebugConsoleOutput("Info string found for filter/effect \"%s\":\n%s\n", name, json.c_str());
    // Entered before parsing. The map owns the object through a pointer, so `made` stays valid
    // while it is filled, and text that fails to parse leaves an empty definition under the name.
    EffectDefinition* made = AddDefinition(name, std::make_unique<EffectDefinition>());
    EffectDef_Parse(made, json.c_str());
    return made;
  }
  RValue_FreeAny(&text);
  return AddDefinition(name, DefaultDefinition(name));
}

void Init() {
  ManagerState& s = M();
  if (s.initialised) return;
  if (s.scratch) Instance_Free(s.scratch);
  // Made before the room walk, because constructors run with this instance and the walk below
  // creates effects.
  s.scratch = Instance_New(0, 0, 0, -1);
  for (int r = 0; r < Room_Count(); ++r) {
    CRoom* room = Room_Get(r);
    if (!room) continue;
    for (CLayer* layer = room->layers.head; layer; layer = layer->next) {
      // The result is dropped on purpose: the call matters because it enters the definition before
      // the effect is created. Layers with effect data of their own skip this.
      if (!layer->effectInfo && EffectLayerName(layer)) FindDefinition(("_" + layer->name).c_str());
      AttachLayerEffect(room, layer);
    }
  }
  s.initialised = true;
}

bool Initialised() { return M().initialised; }

void AttachLayerEffect(CRoom* room, CLayer* layer) {
  if (!room || !layer) return;
  // Effect data stored with the layer wins over the layer's name, so a layer called "effect_snow"
  // that has such data gets the type named in the data.
  if (const LayerEffectInfo* info = layer->effectInfo) {
    EffectInstance* e = CreateEffect(info->type.c_str());
    if (!e) return;
    Attach(room, layer, e);
    for (const LayerEffectParam& p : info->params)
      EffectInstance_SetParameterFromData(e, p.name.c_str(), p.type, p.Count(), ValuesOf(p));
    SetSingleLayer(e, info->singleLayer);
    return;
  }
  // The naming rule fills a slot just when it holds undefined, so an effect already on the layer
  // is not replaced.
  if (!EffectLayerName(layer) || RValue_Kind(&layer->effect) != VALUE_UNDEFINED) return;
  EffectInstance* e = CreateEffect(("_" + layer->name).c_str());
  if (!e) return;
  Attach(room, layer, e);
  SetSingleLayer(e, false);
}

// Captures the present values from the host's members, not the definition's defaults, in a form
// RestoreLayerEffect can set again.
bool DescribeLayerEffect(const CLayer* layer, LayerEffectState* out) {
  EffectInstance* e = LayerEffect(layer);
  if (!e || !e->definition || !e->host) return false;
  *out = LayerEffectState{};
  // Definitions are found by the name they were entered under, not the one their text gives.
  for (const auto& [name, d] : M().definitions)
    if (d.get() == e->definition) out->type = name;
  if (out->type.empty()) return false;  // replaced since: nothing finds it by name again
  auto add = [&](const std::string& name) {
    const RValue* v = EffectInstance_GetHostMember(e, name.c_str());
    if (!v) return;
    LayerEffectState::Param p;
    p.name = name;
    const uint32_t kind = RValue_Kind(v);
    if (RValue_IsNumberKind(kind)) {
      // Remembers whether the number was a real, because values travel as doubles and the restore
      // has to pick the kind again.
      p.integer = kind != VALUE_REAL;
      p.values.push_back(RValue_ToReal(v));
    } else if (kind == VALUE_ARRAY && v->pArray) {
      p.array = true;
      // Taken as integer until one real element is found, and then the whole array is restored as
      // reals: [1, 2.5] comes back as 1.0 and 2.5. Elements that are not numbers are saved as 0 to
      // keep the positions.
      p.integer = true;
      for (int32_t i = 0; i < v->pArray->m_length; ++i) {
        const RValue& x = v->pArray->m_Array[i];
        if (RValue_Kind(&x) == VALUE_REAL) p.integer = false;
        p.values.push_back(RValue_IsNumberKind(RValue_Kind(&x)) ? RValue_ToReal(&x) : 0);
      }
    } else {
      // Values of other kinds, such as strings, are left out of the saved state.
      return;
    }
    out->params.push_back(std::move(p));
  };
  for (const EffectParameterDef& p : e->definition->parameters)
    if (!p.name.empty()) add(p.name);
  // Saved by name as well, since SetSingleLayer sets it on attached effects and RestoreLayerEffect
  // does not call that.
  add("qdAffectsSingleLayerOnly");
  return true;
}

// Makes a new effect by its registered name, attaches it, and then writes the saved members onto
// its host. An empty type, or one that yields no effect, leaves the layer untouched.
void RestoreLayerEffect(CRoom* room, CLayer* layer, const LayerEffectState& state) {
  if (!room || !layer || state.type.empty()) return;
  EffectInstance* e = CreateEffect(state.type.c_str());
  if (!e) return;
  Attach(room, layer, e);
  auto number = [](RValue* out, double d, bool integer) {
    if (integer) RValue_SetInt32(out, static_cast<int32_t>(d));
    else RValue_SetReal(out, d);
  };
  for (const LayerEffectState::Param& p : state.params) {
    RValue v;
    RValue_InitUnset(&v);
    if (!p.array) {
      number(&v, p.values.empty() ? 0 : p.values[0], p.integer);
    } else {
      RefDynamicArrayOfRValue* a = Array_CreateSized(static_cast<int32_t>(p.values.size()));
      RValue_InitArray(&v, a);
      for (size_t i = 0; i < p.values.size(); ++i) number(&a->m_Array[i], p.values[i], p.integer);
    }
    EffectInstance_SetHostMember(e, p.name.c_str(), &v);
    RValue_FreeAny(&v);
  }
}

void Step(CRoom* room) {
  ManagerState& s = M();
  room = RoomOr(room);
  if (room) {
    const std::vector<int> ids = room->layers.effectLayers;   // a step may change the list
    for (int id : ids) {
      CLayer* layer = Layer_FindById(room, id);
      if (!layer) continue;
      // Latched before the visibility test, so hidden layers get a current flag too. If a step
      // switches off a layer that was already latched, this shows in the next frame.
      layer->effectEnabledThisFrame = layer->effectEnabled;
      EffectInstance* e = LayerEffect(layer);
      // The frame stamp stops an effect from running twice in one pass, for example when its layer
      // id is listed twice.
      if (!layer->visible || !layer->effectEnabledThisFrame || !e || e->lastStepped == s.frame) continue;
      if (e->host) FilterHost_CallMethod(e->host, "step", 0, nullptr);
      e->lastStepped = s.frame;
    }
  }
  for (size_t i = 0; i < s.surfaces.size();) {
    TempSurface& t = s.surfaces[i];
    // A released surface outlives two sweeps. Released in frame 10, it is kept by the sweeps of
    // frames 10 and 11 and freed in frame 12, so passes that need the same size each frame do not
    // create it anew. An entry whose surface no longer exists is dropped even while lent out.
    const bool keep = (t.inUse || s.frame - t.lastReleased <= 1) && GR_Surface_Exists(t.surface);
    if (keep) {
      ++i;
      continue;
    }
    if (GR_Surface_Exists(t.surface)) GR_Surface_Free(t.surface, true);
    // The last entry fills the gap and i stays put, so the moved entry is tested next. The order
    // of the pool means nothing.
    t = s.surfaces.back();
    s.surfaces.pop_back();
  }
  ++s.frame;
}

// The ids are copied because a called method may change the list. Visibility is the one filter
// here; a disabled effect still gets the call.
void BroadcastRoomEvent(const char* method, CRoom* room, bool onlyVisible) {
  room = RoomOr(room);
  if (!room) return;
  const std::vector<int> ids = room->layers.effectLayers;
  for (int id : ids) {
    CLayer* layer = Layer_FindById(room, id);
    if (!layer || (onlyVisible && !layer->visible)) continue;
    if (EffectInstance* e = LayerEffect(layer); e && e->host) FilterHost_CallMethod(e->host, method, 0, nullptr);
  }
}

void GameEnd() {
  ManagerState& s = M();
  RValue undefined;
  RValue_InitUnset(&undefined);
  // Must be undefined, not unset: AttachLayerEffect fills a slot by name just when it finds
  // VALUE_UNDEFINED there, so the next Init depends on it.
  undefined.kind = VALUE_UNDEFINED;
  auto clear = [&](CRoom* room) {
    if (!room) return;
    for (int id : room->layers.effectLayers)
      if (CLayer* layer = Layer_FindById(room, id)) layer->SetEffect(&undefined);
    // Emptied after the loop, which needs the list to find the layers.
    room->ClearEffectLayers();
  };
  for (int r = 0; r < Room_Count(); ++r) clear(Room_Get(r));
  if (s.scratch) Instance_Free(s.scratch);
  s.scratch = nullptr;
  for (TempSurface& t : s.surfaces)
    if (GR_Surface_Exists(t.surface)) GR_Surface_Free(t.surface, true);
  s.surfaces.clear();
  // The effects were taken off the room definitions: a later game start attaches them again.
  s.initialised = false;
}

int AcquireTempSurface(int width, int height) {
  ManagerState& s = M();
  for (TempSurface& t : s.surfaces) {
    // A surface must match in both width and height. Entries whose surface has gone are passed
    // over and left for the next sweep.
    if (t.inUse || t.width != width || t.height != height || !GR_Surface_Exists(t.surface)) continue;
    t.inUse = true;
    return t.surface;
  }
  TempSurface t;
  t.width = width;
  t.height = height;
  t.inUse = true;
  t.surface = GR_Surface_Create(width, height, -1, kSurfaceFormatRGBA8);
  // A failed creation is not put in the pool, so callers must be ready for -1.
  if (t.surface < 0) return -1;
  s.surfaces.push_back(t);
  return t.surface;
}

void ReleaseTempSurface(int surface) {
  ManagerState& s = M();
  for (TempSurface& t : s.surfaces) {
    if (t.surface != surface) continue;
    // A second release keeps the first release's frame, so it does not lengthen the surface's
    // life. An id that is not in the pool is ignored.
    if (!t.inUse) {
      DebugConsoleOutput("Temporary effect surface %d released twice\n", surface);
      continue;
    }
    t.inUse = false;
    t.lastReleased = s.frame;
  }
}

KvObjectBase* ScratchInstance() { return M().scratch; }
int32_t FrameCounter() { return M().frame; }
// Goes from 2147483647 back to 0, since adding one would overflow. The first value handed out is
// 1, and Reset does not restart the count.
int32_t NextSerial() {
  ManagerState& s = M();
  s.serial = s.serial == 2147483647 ? 0 : s.serial + 1;
  return s.serial;
}
int TempSurfaceCount() { return static_cast<int>(M().surfaces.size()); }

// Goes further than GameEnd by emptying the catalogue and restarting the frame count, but it does
// not take effects off layers.
void Reset() {
  ManagerState& s = M();
  for (TempSurface& t : s.surfaces)
    if (GR_Surface_Exists(t.surface)) GR_Surface_Free(t.surface, true);
  if (s.scratch) Instance_Free(s.scratch);
  s.scratch = nullptr;
  s.surfaces.clear();
  // Effects still held by scripts keep pointing at their definitions.
  for (auto& d : s.definitions) s.retired.push_back(std::move(d.second));
  s.definitions.clear();
  s.initialised = false;
  s.frame = 0;
}

}  // namespace EffectsManager
