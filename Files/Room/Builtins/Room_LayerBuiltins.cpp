// The builtins over layers themselves (find, list, create, re-depth, destroy, offsets, speeds,
// scripts, shader, element moves, the target room, the forced draw depth, activation by
// layer), the rules all layer builtins share, and the registration of every layer name.
#include "Files/Room/Builtins/Room_LayerBuiltins.h"

#include <strings.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <unordered_map>

#include "Files/Archive/Archive_AssetKinds.h"
#include "Files/Base/Console.h"
#include "Files/Base/Error.h"
#include "Files/Code/Array.h"
#include "Files/Code/Function_Table.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RefString.h"
#include "Files/Draw/Draw_State.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object_Class.h"
#include "Files/Room/Builtins/Room_LayerBuiltinsCommon.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Tileset.h"
#include "Files/Support/Support_Paths.h"

// ---- shared rules ---------------------------------------------------------------------------

namespace layerbi {

// On a mismatch this raises the error and returns false, and the caller must return at once
// without reading args. Whatever the caller stored in the result beforehand is then the value left
// there.
bool Count(const char* name, int argc, int want) {
  if (argc == want) return true;
  Error_Raise("%s() - wrong number of arguments", name);
  return false;
}

// The same test for builtins whose error has its own wording. The text goes through "%s", so a
// percent sign in it is printed rather than read as a format.
bool CountMessage(const char* message, int argc, int want) {
  if (argc == want) return true;
  Error_Raise("%s", message);
  return false;
}

// The result can be null, so a caller must test it before touching the room's layers. LayerArg and
// ElementArg accept null and then find nothing.
CRoom* Target() { return Layer_GetTargetRoom(); }
// A null room is never the running one, even while g_RunRoom is itself null.
bool IsRunning(const CRoom* room) { return room && room == g_RunRoom; }

// A string argument is looked up as a layer name and any other kind is read as an integer id. With
// no room the argument is not read at all.
CLayer* LayerArg(CRoom* room, RValue* args, int i) {
  if (!room) return nullptr;
  if (RValue_Kind(&args[i]) == VALUE_STRING) return Layer_FindByName(room, Arg_GetString(args, i));
  return Layer_FindById(room, Arg_GetInt32(args, i));
}

// The fallback is stored before anything can fail, so each early exit leaves r usable. Null means
// either a wrong count, already raised as an error, or a layer that was not found; callers that
// report the second case compare argc again to tell them apart. The room pointer is written only
// once the count is right, so callers start it at null.
CLayer* LayerAfterCount(RValue& r, double fallback, const char* name, int argc, int want, RValue* args, CRoom** room) {
  SetReal(r, fallback);
  if (!Count(name, argc, want)) return nullptr;
  CRoom* target = Target();
  if (room) *room = target;
  return LayerArg(target, args, 0);
}

// Kind 0 accepts an element of any kind. Otherwise an element of another kind counts as not found,
// which is what allows callers to cast the result to the matching element type.
CLayerElement* ElementArg(CRoom* room, RValue* args, int i, uint32_t kind) {
  if (!room) return nullptr;
  CLayerElement* e = Layer_FindElement(room, Arg_GetInt32(args, i), nullptr);
  return e && (kind == 0 || e->kind == kind) ? e : nullptr;
}

// A null layer is allowed and finds nothing. The walk stays on this one layer, so an element with
// the same id elsewhere in the room is not found.
CLayerElement* FirstWithId(const CLayer* layer, int32_t id) {
  for (CLayerElement* e = layer ? layer->head : nullptr; e; e = e->next)
    if (e->id == id) return e;
  return nullptr;
}

// Finds the first element, in list order, whose name equals the layer's own name without regard to
// case. Unnamed layers and elements with an empty name never match.
CLayerElement* NamedAsLayer(const CLayer* layer) {
  if (!layer || !layer->hasName) return nullptr;
  for (CLayerElement* e = layer->head; e; e = e->next)
    if (!e->name.empty() && strcasecmp(e->name.c_str(), layer->name.c_str()) == 0) return e;
  return nullptr;
}

// The text is formatted here and handed on through "%s", so percent signs that came from an
// argument are not expanded a second time. Output longer than 511 characters is cut, because the
// buffer also holds the terminator.
void Console(const char* format, ...) {
  char text[512];
  va_list a;
  va_start(a, format);
  std::vsnprintf(text, sizeof text, format, a);
  va_end(a);
  DebugConsoleOutput("%s", text);
}

void SetReal(RValue& r, double d) { RValue_SetReal(&r, d); }

// Replaces r with a new array of numbers. The array is filled completely before the old value of r
// is released, and an empty list gives an array of length 0 rather than a number.
void SetReals(RValue& r, const std::vector<double>& values) {
  RefDynamicArrayOfRValue* out = Array_CreateSized(static_cast<int32_t>(values.size()));
  out->m_Owner = nullptr;
  for (size_t k = 0; k < values.size(); ++k) RValue_SetReal(&out->m_Array[k], values[k]);
  FREE_RValue(&r);
  RValue_InitArray(&r, out);
}

// The last argument tells Layer_AddElement whether the room is the one being played or only a
// definition that is being edited.
int32_t AddElement(CRoom* room, CLayer* layer, CLayerElement* e) {
  return Layer_AddElement(room, layer, e, IsRunning(room));
}

// Depth for drawing done directly from code: a forced depth wins, then the clamped depth of the
// calling instance, then 0 when self is null or not an instance. The forced depth needs no clamp
// here because F_ForceDrawDepth clamps it when storing.
float ImmediateDepth(KvObjectBase* self) {
  if (g_DrawLayer.forceDepth) return g_DrawLayer.forcedDepth;
  auto* inst = self && self->m_kind == OBJECT_KIND_INSTANCE ? static_cast<CInstance*>(self) : nullptr;
  return inst ? ClampDepth(inst->depth) : 0.0f;
}

// One body for all getters and setters that touch a single element field. The row supplies the
// count rule, the element kind, the field's address and its type. A setter leaves the row's
// fallback in r even when it succeeds; a getter replaces it with the field's value.
void RunField(const FieldRow& row, RValue& r, int argc, RValue* args) {
  SetReal(r, row.fallback);
  if (row.countMessage ? !CountMessage(row.countMessage, argc, row.argc) : !Count(row.name, argc, row.argc)) return;
  CLayerElement* e = ElementArg(Target(), args, 0, row.kind);
  // The row's function turns the element into the address of its field. It may return null as
  // well, and that is handled like a missing element: the row's message if it has one, otherwise
  // silence.
  void* at = e ? row.at(e) : nullptr;
  if (!at) {
    if (row.missing) Console("%s", row.missing);
    return;
  }
  // The casts below are unchecked, so row.type must name the real type of the field that row.at
  // points to. A wrong pairing would write the wrong number of bytes.
  if (row.set) {
    switch (row.type) {
      case Field::F32: *static_cast<float*>(at) = Arg_GetFloat(args, 1); break;
      case Field::I32: *static_cast<int32_t*>(at) = Arg_GetInt32(args, 1); break;
      case Field::Bool: *static_cast<bool*>(at) = Arg_GetBool(args, 1); break;
      case Field::U8: *static_cast<uint8_t*>(at) = Arg_GetBool(args, 1) ? 1 : 0; break;
      // Unlike U8, this reads a number and tests it against zero, so 0.25 and -1 both store 1.
      case Field::U8NonZero: *static_cast<uint8_t*>(at) = Arg_GetFloat(args, 1) != 0.0f ? 1 : 0; break;
      // The colour is read as a signed integer and its bits are kept, so -1 is stored as
      // 0xFFFFFFFF.
      case Field::Blend: *static_cast<uint32_t*>(at) = static_cast<uint32_t>(Arg_GetInt32(args, 1)); break;
      case Field::U32: *static_cast<uint32_t*>(at) = Arg_GetUInt32(args, 1); break;
    }
    return;
  }
  switch (row.type) {
    case Field::F32: SetReal(r, *static_cast<float*>(at)); break;
    case Field::I32: SetReal(r, *static_cast<int32_t*>(at)); break;
    case Field::Bool: SetReal(r, *static_cast<bool*>(at) ? 1 : 0); break;
    case Field::U8:
    case Field::U8NonZero: SetReal(r, *static_cast<uint8_t*>(at) ? 1 : 0); break;
    // Both types read back as unsigned, so a blend set with -1 returns 4294967295 and not -1.
    case Field::Blend:
    case Field::U32: SetReal(r, *static_cast<uint32_t*>(at)); break;
  }
}

}  // namespace layerbi

using namespace layerbi;

namespace {

using Fn = LayerBuiltinFn;

// The argument is always taken as a name; unlike LayerArg, an id is not accepted here. A wrong
// count, no target room and an unknown name all give -1.
void F_GetId(RValue& r, KvObjectBase*, KvObjectBase*, int argc, RValue* a) {
  SetReal(r, -1);
  if (!Count("layer_get_id", argc, 1)) return;
  CRoom* room = Target();
  if (!room) return;
  if (CLayer* l = Layer_FindByName(room, Arg_GetString(a, 0))) SetReal(r, l->id);
}

// The result is an array in every case, because scripts index it: layers 3 and 7 at the asked
// depth give [3, 7], and no match, no room or a wrong count gives [-1]. Dynamic layers are left
// out. The room is tested before the count, so without a room no count error is raised.
void F_GetIdAtDepth(RValue& r, KvObjectBase*, KvObjectBase*, int argc, RValue* a) {
  CRoom* room = Target();
  std::vector<double> ids;
  if (room && CountMessage("layer_get_id_at_depth() - takes a single argument", argc, 1)) {
    const int32_t depth = Arg_GetInt32(a, 0);
    for (CLayer* l = room->layers.head; l; l = l->next)
      if (!l->dynamic && l->depth == depth) ids.push_back(l->id);
  }
  if (ids.empty()) ids.push_back(-1);
  SetReals(r, ids);
}

// The second argc test keeps the console line for a layer that really was not found. After a wrong
// count the error has already been raised.
void F_GetDepth(RValue& r, KvObjectBase*, KvObjectBase*, int argc, RValue* a) {
  if (CLayer* l = LayerAfterCount(r, -1, "layer_get_depth", argc, 1, a)) SetReal(r, l->depth);
  else if (argc == 1) Console("layer_get_depth() - layer not found in current room\n");
}

// Accepts one argument or more, the second being the name. The layer is made before it is named,
// since a generated name contains the new id.
void F_Create(RValue& r, KvObjectBase*, KvObjectBase*, int argc, RValue* a) {
  SetReal(r, -1);
  if (argc < 1) {
    Error_Raise("layer_create() - must have at least 1 argument");
    return;
  }
  const int32_t depth = Arg_GetInt32(a, 0);
  std::string name = argc >= 2 ? Arg_GetString(a, 1) : "";
  CRoom* room = Target();
  CLayer* layer = Layer_New(room, depth, nullptr);
  if (argc < 2) {
    char text[16];
    // Layer id 26 becomes "_layer_1a". The buffer fits the longest case exactly: 7 characters of
    // prefix, 8 hex digits and the terminator make 16.
    std::snprintf(text, sizeof text, "%s_%x", "_layer", static_cast<unsigned>(layer->id));
    name = text;
  }
  layer->name = name;
  layer->hasName = true;
  SetReal(r, layer->id);
  // A layer made with no room to hold it would be reachable from nowhere.
  if (!room) Layer_ReturnToPool(layer);
}

// Deletion goes by the id of the layer that was found, so a name argument works as well. The
// result stays -1 after a successful delete too.
void F_Destroy(RValue& r, KvObjectBase*, KvObjectBase*, int argc, RValue* a) {
  CRoom* room = nullptr;
  if (CLayer* l = LayerAfterCount(r, -1, "layer_destroy", argc, 1, a, &room)) Layer_DeleteById(room, l->id);
  else if (argc == 1) Console("layer_destroy() - layer not found in current room\n");
}

// Removes only the instance elements; backgrounds, sprites and other kinds stay on the layer, and
// so does the layer itself.
void F_DestroyInstances(RValue& r, KvObjectBase*, KvObjectBase*, int argc, RValue* a) {
  SetReal(r, -1);
  if (!CountMessage("layer_destroy_instances() - takes one argument", argc, 1)) return;
  CRoom* room = Target();
  if (!room) return;
  CLayer* layer = LayerArg(room, a, 0);
  if (!layer) return Console("layer_destroy_instances() - can't find specified layer\n");
  CLayerElement* e = layer->head;
  while (e) {
    if (e->kind != kElementInstance) {
      e = e->next;
      continue;
    }
    // The element must not be used once it is destroyed, so the walk remembers its predecessor and
    // goes on from there. With background A followed by instances B and C, destroying B continues
    // at A->next, which is now C. With no predecessor the new head is next. This relies on the
    // destroy call unlinking the element, or the loop would meet it again.
    CLayerElement* before = e->prev;
    Layer_DestroyElement(room, e->id, false, true);
    e = before ? before->next : layer->head;
  }
}

// A room definition's instance element for the id, taken off its layer.
void RemoveDefinitionInstance(CRoom* room, int32_t instanceId) {
  // An id of -1 stands for no instance and is not looked up, so it cannot match an element that
  // carries -1.
  CLayerInstanceElement* e = instanceId != -1 ? Layer_FindInstanceElement(room, instanceId) : nullptr;
  if (!e || !e->layer) return;
  CLayer* owner = Layer_FindById(room, e->layer->id);
  // The element's layer pointer must be the same object that the room finds under that layer's id.
  // If they disagree, the element is left where it is and only a report is written.
  if (owner != e->layer) {
    Console("Layer system integrity compromised, instance %d not on layer %d\n", instanceId, e->layer->id);
    return;
  }
  Layer_RemoveElementFromLayer(room, owner, e, false);
  if (owner->dynamic && owner->count == 0) Layer_DeleteById(room, owner->id);
}

// Works in two ways. In the running room a live instance is moved to the layer; in any other room
// only the definition changes, by an element that carries the instance id. The result is -1 on
// success as well.
void F_AddInstance(RValue& r, KvObjectBase*, KvObjectBase*, int argc, RValue* a) {
  CRoom* room = nullptr;
  CLayer* layer = LayerAfterCount(r, -1, "layer_add_instance", argc, 2, a, &room);
  // A null layer is ambiguous at this point, so the count is tested again to avoid raising a
  // second error after a wrong count.
  if (argc != 2) return;
  if (!layer) return Error_Raise("layer_add_instance() - could not find specified layer in current room");
  const int32_t id = Arg_GetInt32(a, 1);
  if (IsRunning(room)) {
    CInstance* inst = Instance_FindById(id);
    if (!inst) return Error_Raise("layer_add_instance() - could not find specified instance");
    // The instance is taken off its old layer first, so that it is never listed on two layers.
    Layer_RemoveInstance(room, inst);
    Layer_AddInstanceToLayer(room, layer, inst);
    return;
  }
  RemoveDefinitionInstance(room, id);
  auto* e = static_cast<CLayerInstanceElement*>(Layer_TakeElement(kElementInstance));
  // A room that is not running has no live instance to point to, so the element keeps the id alone
  // and the pointer is cleared explicitly. Code walking the elements must therefore expect a null
  // instance.
  e->instanceId = id;
  e->instance = nullptr;
  e->id = Layer_NextElementId();
  Layer_InsertElement(room, layer, e, false);
}

// The second argument is either an instance id or an object index. An instance is judged by its
// own layer field, an object by searching the layer's elements.
void F_HasInstance(RValue& r, KvObjectBase*, KvObjectBase*, int argc, RValue* a) {
  CLayer* layer = LayerAfterCount(r, 0, "layer_has_instance", argc, 2, a);
  if (argc != 2) return;
  // From here on the result is a boolean; after a wrong count it stays the number 0.
  RValue_SetBool(&r, false);
  if (!layer) return Console("layer_has_instance() - could not find specified layer in current room\n");
  const int32_t value = Arg_GetInt32(a, 1);
  // Values from 100000 up are instance ids, and 99999 and below are object indexes.
  if (value > 99999) {
    CInstance* inst = Instance_FindById(value);
    if (!inst) return Console("layer_has_instance() - could not find specified instance\n");
    // Both parts are needed: the layer field only means something while the flag says the instance
    // is on a layer.
    RValue_SetBool(&r, (inst->flags & kInstOnLayer) && inst->layer == layer->id);
    return;
  }
  for (CLayerElement* e = layer->head; e; e = e->next) {
    if (e->kind != kElementInstance) continue;
    CInstance* inst = static_cast<CLayerInstanceElement*>(e)->instance;
    if (!inst || !inst->object) continue;
    // An instance of a child object counts as a match for its parent, so asking for the parent
    // index finds it.
    if (inst->objectIndex == value || inst->object->IsChildOf(value)) return RValue_SetBool(&r, true);
  }
}

void F_SetVisible(RValue& r, KvObjectBase*, KvObjectBase*, int argc, RValue* a) {
  if (CLayer* l = LayerAfterCount(r, -1, "layer_set_visible", argc, 2, a)) l->visible = Arg_GetBool(a, 1);
  else if (argc == 2) Console("layer_set_visible() - could not find specified layer in current room\n");
}

void F_GetVisible(RValue& r, KvObjectBase*, KvObjectBase*, int argc, RValue* a) {
  if (CLayer* l = LayerAfterCount(r, 0, "layer_get_visible", argc, 1, a)) SetReal(r, l->visible ? 1 : 0);
  else if (argc == 1) Console("layer_get_visible() - could not find specified layer in current room\n");
}

// A missing layer is an ordinary answer here, so 0 is returned with no console line.
void F_Exists(RValue& r, KvObjectBase*, KvObjectBase*, int argc, RValue* a) {
  if (LayerAfterCount(r, 0, "layer_exists", argc, 1, a)) SetReal(r, 1);
}

// Offsets and speeds: one float field each, set silently or read with 0 for a missing layer.
struct LayerFloat {
  // The names are used for the count error; the matching registration rows name the same builtins
  // again.
  const char* set;
  const char* get;
  float CLayer::*field;
};
// The position in this table is the template argument of F_SetFloat and F_GetFloat, so index 2 is
// hspeed for both. Reordering the rows means changing the indexes in Layer_AddLayerRows too, or a
// name would act on another field.
constexpr LayerFloat kFloats[] = {
    {"layer_x", "layer_get_x", &CLayer::x},
    {"layer_y", "layer_get_y", &CLayer::y},
    {"layer_hspeed", "layer_get_hspeed", &CLayer::hspeed},
    {"layer_vspeed", "layer_get_vspeed", &CLayer::vspeed},
};
// One function is generated for each table row, because a registered builtin is a plain function
// pointer and has no room for an index.
template <size_t I>
void F_SetFloat(RValue& r, KvObjectBase*, KvObjectBase*, int argc, RValue* a) {
  if (CLayer* l = LayerAfterCount(r, -1, kFloats[I].set, argc, 2, a)) l->*kFloats[I].field = Arg_GetFloat(a, 1);
}
// Reads 0 for a missing layer, which a script cannot tell from a stored 0.
template <size_t I>
void F_GetFloat(RValue& r, KvObjectBase*, KvObjectBase*, int argc, RValue* a) {
  if (CLayer* l = LayerAfterCount(r, 0, kFloats[I].get, argc, 1, a)) SetReal(r, l->*kFloats[I].field);
}

// The script instance is requested only if the layer holds a begin script after the call, so an
// argument that leaves none set does not ask for it.
void F_ScriptBegin(RValue& r, KvObjectBase*, KvObjectBase*, int argc, RValue* a) {
  CLayer* l = LayerAfterCount(r, -1, "layer_script_begin", argc, 2, a);
  if (!l) return;
  l->SetBeginScript(&a[1]);
  if (l->HasBeginScript()) Layer_EnsureScriptInstance();
}

void F_ScriptEnd(RValue& r, KvObjectBase*, KvObjectBase*, int argc, RValue* a) {
  CLayer* l = LayerAfterCount(r, -1, "layer_script_end", argc, 2, a);
  if (!l) return;
  l->SetEndScript(&a[1]);
  if (l->HasEndScript()) Layer_EnsureScriptInstance();
}

// The number is stored as given; whether such a shader exists is not tested at this point.
void F_Shader(RValue& r, KvObjectBase*, KvObjectBase*, int argc, RValue* a) {
  if (CLayer* l = LayerAfterCount(r, -1, "layer_shader", argc, 2, a)) l->shader = Arg_GetInt32(a, 1);
}

// Hands back the script value as the layer holds it. A missing layer gives -1.
void F_GetScriptBegin(RValue& r, KvObjectBase*, KvObjectBase*, int argc, RValue* a) {
  if (CLayer* l = LayerAfterCount(r, -1, "layer_get_script_begin", argc, 1, a)) RValue_Assign(&r, &l->beginScript);
}

void F_GetScriptEnd(RValue& r, KvObjectBase*, KvObjectBase*, int argc, RValue* a) {
  if (CLayer* l = LayerAfterCount(r, -1, "layer_get_script_end", argc, 1, a)) RValue_Assign(&r, &l->endScript);
}

void F_GetShader(RValue& r, KvObjectBase*, KvObjectBase*, int argc, RValue* a) {
  if (CLayer* l = LayerAfterCount(r, -1, "layer_get_shader", argc, 1, a)) SetReal(r, l->shader);
}

// The target room builtins test no count; an absent argument stores nothing.
void F_SetTargetRoom(RValue&, KvObjectBase*, KvObjectBase*, int argc, RValue* a) {
  if (argc >= 1) Layer_SetTargetRoom(Arg_GetInt32(a, 0));
}
void F_GetTargetRoom(RValue& r, KvObjectBase*, KvObjectBase*, int, RValue*) { SetReal(r, Layer_TargetRoomIndex()); }
// Passing -1 clears the choice made by F_SetTargetRoom.
void F_ResetTargetRoom(RValue&, KvObjectBase*, KvObjectBase*, int, RValue*) { Layer_SetTargetRoom(-1); }

// Dynamic layers are skipped, as in F_GetIdAtDepth. A room with no other layers gives an empty
// array, while a missing room or a wrong count gives the number -1, so a script should check the
// kind of the result.
void F_GetAll(RValue& r, KvObjectBase*, KvObjectBase*, int argc, RValue*) {
  SetReal(r, -1);
  if (!CountMessage("layer_get_all() - doesn't take any arguments", argc, 0)) return;
  CRoom* room = Target();
  if (!room) return;
  std::vector<double> ids;
  for (CLayer* l = room->layers.head; l; l = l->next)
    if (!l->dynamic) ids.push_back(l->id);
  SetReals(r, ids);
}

void F_GetAllElements(RValue& r, KvObjectBase*, KvObjectBase*, int argc, RValue* a) {
  SetReal(r, -1);
  if (!CountMessage("layer_get_all_elements() - takes one argument", argc, 1)) return;
  CRoom* room = Target();
  if (!room) return;
  CLayer* layer = LayerArg(room, a, 0);
  if (!layer) return Console("layer_get_all_elements() - can't find specified layer\n");
  std::vector<double> ids;
  // The layer's count is an upper limit, since deleted instances are left out below.
  ids.reserve(static_cast<size_t>(layer->count));
  for (CLayerElement* e = layer->head; e; e = e->next) {
    if (e->kind == kElementInstance) {
      CInstance* inst = static_cast<CLayerInstanceElement*>(e)->instance;
      // Instances marked as deleted can still be listed on the layer; a script must not receive
      // their elements. Elements with no live instance are kept.
      if (inst && (inst->flags & (kInstDeleted | kInstRollbackDestroy))) continue;
    }
    ids.push_back(e->id);
  }
  SetReals(r, ids);
}

// A layer that exists without a name gives an empty string, and a layer that is not found gives
// the number -1.
void F_GetName(RValue& r, KvObjectBase*, KvObjectBase*, int argc, RValue* a) {
  SetReal(r, -1);
  if (!CountMessage("layer_get_name() - takes a layer name or ID", argc, 1)) return;
  if (CLayer* l = LayerArg(Target(), a, 0)) RValue_SetString(&r, l->hasName ? l->name.c_str() : "");
}

// Moves the layer to another depth and brings every live instance on it along, so that layer and
// instance depths agree.
void F_Depth(RValue& r, KvObjectBase*, KvObjectBase*, int argc, RValue* a) {
  SetReal(r, -1);
  if (!CountMessage("layer_depth() - wrong number of parameters", argc, 2)) return;
  CRoom* room = Target();
  if (!room) return;
  CLayer* layer = LayerArg(room, a, 0);
  if (!layer) return Console("layer_depth() - can't find specified layer\n");
  const int32_t depth = Arg_GetInt32(a, 1);
  // An unchanged depth ends here, so instances are neither rewritten nor queued.
  if (depth == layer->depth) return;
  Layer_SetDepth(room, layer, depth, false);
  for (CLayerElement* e = layer->head; e; e = e->next) {
    if (e->kind != kElementInstance) continue;
    CInstance* inst = static_cast<CLayerInstanceElement*>(e)->instance;
    if (!inst) continue;
    inst->depth = static_cast<float>(depth);
    // An instance may already be waiting from an earlier depth change in the same period, so it is
    // queued only if absent. The search is linear, which makes the cost grow with both the layer
    // and the queue.
    auto& queue = g_Pending.depthChange;
    if (std::find(queue.begin(), queue.end(), inst) == queue.end()) queue.push_back(inst);
  }
}

// The element of argument 0 for the two element queries, with their reports.
CLayerElement* QueriedElement(const char* name, int argc, RValue* a) {
  char message[96];
  // The message is built from the builtin's name so that both queries can share this check.
  std::snprintf(message, sizeof message, "%s() - takes a single parameter", name);
  if (!CountMessage(message, argc, 1)) return nullptr;
  CRoom* room = Target();
  // Tested apart from the lookup, because ElementArg returns null for a missing room too and the
  // two reports would run together.
  if (!room) {
    Console("%s() - room is invalid\n", name);
    return nullptr;
  }
  CLayerElement* e = ElementArg(room, a, 0, 0);
  if (!e) Console("%s() - can't find specified element\n", name);
  return e;
}

void F_GetElementLayer(RValue& r, KvObjectBase*, KvObjectBase*, int argc, RValue* a) {
  SetReal(r, -1);
  CLayerElement* e = QueriedElement("layer_get_element_layer", argc, a);
  if (!e) return;
  if (!e->layer) return Console("layer_get_element_layer() - element is not on a valid layer\n");
  SetReal(r, e->layer->id);
}

// The element's kind number is returned unchanged, so the values of the kind constants are visible
// to scripts.
void F_GetElementType(RValue& r, KvObjectBase*, KvObjectBase*, int argc, RValue* a) {
  SetReal(r, -1);
  if (CLayerElement* e = QueriedElement("layer_get_element_type", argc, a)) SetReal(r, e->kind);
}

// Moves an element of any kind between layers of the target room. All checks come before the first
// change, so a failed call leaves the element where it was. The result is -1 in every case.
void F_ElementMove(RValue& r, KvObjectBase*, KvObjectBase*, int argc, RValue* a) {
  SetReal(r, -1);
  if (!CountMessage("layer_element_move() - takes two parameters", argc, 2)) return;
  CRoom* room = Target();
  if (!room) return Console("layer_element_move() - room is invalid\n");
  CLayerElement* e = ElementArg(room, a, 0, 0);
  if (!e) return Console("layer_element_move() - can't find specified element\n");
  // The target is an id only: a name finds nothing.
  CLayer* target = RValue_Kind(&a[1]) == VALUE_STRING ? nullptr : Layer_FindById(room, Arg_GetInt32(a, 1));
  if (!target) return Console("layer_element_move() - can't find target layer\n");
  // Moving to the same layer changes nothing, so the element keeps its place in the list.
  if (target == e->layer) return;
  // The list links live in the element itself, so it has to leave the old list before the insert
  // overwrites them.
  if (e->layer) Layer_UnlinkElement(e->layer, e);
  CInstance* inst = e->kind == kElementInstance ? static_cast<CLayerInstanceElement*>(e)->instance : nullptr;
  if (inst) {
    // The instance keeps its own record of its layer, which F_HasInstance reads. It must change
    // together with the list, or the two would give different answers.
    inst->layer = target->id;
    inst->flags |= kInstOnLayer;
  }
  Layer_InsertElement(room, target, e, false);
  // Comes last, when the element is in the target's list and the instance already names that
  // layer.
  if (inst) Layer_ReorderInstanceElement(room, inst);
}

// Both values are stored even when forcing is turned off, so F_GetForcedDepth then still returns
// the last depth given. The depth is read as an integer before it is clamped.
void F_ForceDrawDepth(RValue&, KvObjectBase*, KvObjectBase*, int argc, RValue* a) {
  if (!CountMessage("layer_force_draw_depth() - takes two parameters", argc, 2)) return;
  g_DrawLayer.forceDepth = Arg_GetBool(a, 0);
  g_DrawLayer.forcedDepth = ClampDepth(static_cast<float>(Arg_GetInt32(a, 1)));
}
void F_IsDrawDepthForced(RValue& r, KvObjectBase*, KvObjectBase*, int, RValue*) {
  SetReal(r, g_DrawLayer.forceDepth ? 1 : 0);
}
void F_GetForcedDepth(RValue& r, KvObjectBase*, KvObjectBase*, int, RValue*) { SetReal(r, g_DrawLayer.forcedDepth); }

// Activation by layer: the list keeps active instances at the head and deactivated ones at
// the tail, so each walk stops at the first instance already in the wanted state.
void SetLayerActivation(const char* name, RValue& r, int argc, RValue* a, bool deactivate) {
  // A missing layer is passed over silently and leaves 0 in the result.
  CLayer* layer = LayerAfterCount(r, 0, name, argc, 1, a);
  if (!layer) return;
  // Deactivating starts at the active end and activating at the inactive end. With A and B active
  // and C deactivated, deactivating changes A and B and stops at C; activating from the same state
  // changes C and stops at B.
  for (CLayerElement* e = deactivate ? layer->head : layer->tail; e; e = deactivate ? e->next : e->prev) {
    if (e->kind != kElementInstance) continue;
    CInstance* inst = static_cast<CLayerInstanceElement*>(e)->instance;
    if (!inst) continue;
    // Stopping here is right only while the list keeps that order. An active instance behind a
    // deactivated one would be missed, so code that inserts instances must respect it.
    if (((inst->flags & kInstDeactivated) != 0) == deactivate) break;
    inst->SetDeactivated(deactivate);
    // The change is queued as well as flagged; this loop moves no elements in the list itself.
    g_Pending.activation.push_back(inst);
  }
}
void F_ActivateLayer(RValue& r, KvObjectBase*, KvObjectBase*, int argc, RValue* a) {
  SetLayerActivation("instance_activate_layer", r, argc, a, false);
}
void F_DeactivateLayer(RValue& r, KvObjectBase*, KvObjectBase*, int argc, RValue* a) {
  SetLayerActivation("instance_deactivate_layer", r, argc, a, true);
}

// Every name in registration order, with its registered argument count.
struct NameCount {
  const char* name;
  // This is the count given to Function_Add. A function may still apply its own rule: layer_create
  // is listed with 2, yet F_Create accepts 1.
  int argc;
};
// The order here decides the order of registration, whatever order the function rows are collected
// in. Names of the background, sprite, tilemap, tile and sequence builtins are listed too,
// although their functions come from other row lists.
constexpr NameCount kOrder[] = {
    {"layer_get_id", 1}, {"layer_get_id_at_depth", 1}, {"layer_get_depth", 1}, {"layer_create", 2},
    {"layer_destroy", 1}, {"layer_destroy_instances", 1}, {"layer_add_instance", 2}, {"layer_has_instance", 2},
    {"layer_set_visible", 2}, {"layer_get_visible", 1}, {"layer_exists", 1}, {"layer_x", 2}, {"layer_y", 2},
    {"layer_get_x", 1}, {"layer_get_y", 1}, {"layer_hspeed", 2}, {"layer_vspeed", 2}, {"layer_get_hspeed", 1},
    {"layer_get_vspeed", 1}, {"layer_script_begin", 2}, {"layer_script_end", 2}, {"layer_shader", 2},
    {"layer_get_script_begin", 1}, {"layer_get_script_end", 1}, {"layer_get_shader", 1},
    {"layer_set_target_room", 1}, {"layer_get_target_room", 0}, {"layer_reset_target_room", 0},
    {"layer_get_all", 0}, {"layer_get_all_elements", 1}, {"layer_get_name", 1}, {"layer_depth", 2},
    {"layer_get_element_layer", 1}, {"layer_get_element_type", 1}, {"layer_element_move", 2},
    {"layer_force_draw_depth", 2}, {"layer_is_draw_depth_forced", 0}, {"layer_get_forced_depth", 0},
    {"layer_background_get_id", 1}, {"layer_background_exists", 2}, {"layer_background_create", 2},
    {"layer_background_destroy", 1}, {"layer_background_visible", 2}, {"layer_background_htiled", 2},
    {"layer_background_vtiled", 2}, {"layer_background_xscale", 2}, {"layer_background_yscale", 2},
    {"layer_background_stretch", 2}, {"layer_background_blend", 2}, {"layer_background_alpha", 2},
    {"layer_background_index", 2}, {"layer_background_speed", 2}, {"layer_background_sprite", 2},
    {"layer_background_change", 2}, {"layer_background_get_visible", 1}, {"layer_background_get_sprite", 1},
    {"layer_background_get_htiled", 1}, {"layer_background_get_vtiled", 1}, {"layer_background_get_xscale", 1},
    {"layer_background_get_yscale", 1}, {"layer_background_get_stretch", 1}, {"layer_background_get_blend", 1},
    {"layer_background_get_alpha", 1}, {"layer_background_get_index", 1}, {"layer_background_get_speed", 1},
    {"layer_sprite_get_id", 2}, {"layer_sprite_exists", 2}, {"layer_sprite_create", 4}, {"layer_sprite_destroy", 1},
    {"layer_sprite_change", 2}, {"layer_sprite_index", 2}, {"layer_sprite_speed", 2}, {"layer_sprite_xscale", 2},
    {"layer_sprite_yscale", 2}, {"layer_sprite_angle", 2}, {"layer_sprite_blend", 2}, {"layer_sprite_alpha", 2},
    {"layer_sprite_x", 2}, {"layer_sprite_y", 2}, {"layer_sprite_get_sprite", 1}, {"layer_sprite_get_index", 1},
    {"layer_sprite_get_speed", 1}, {"layer_sprite_get_xscale", 1}, {"layer_sprite_get_yscale", 1},
    {"layer_sprite_get_angle", 1}, {"layer_sprite_get_blend", 1}, {"layer_sprite_get_alpha", 1},
    {"layer_sprite_get_x", 1}, {"layer_sprite_get_y", 1}, {"instance_activate_layer", 1},
    {"instance_deactivate_layer", 1}, {"layer_tilemap_get_id", 1}, {"layer_tilemap_exists", 2},
    {"layer_tilemap_create", 6}, {"layer_tilemap_destroy", 1}, {"tilemap_tileset", 2}, {"tilemap_x", 2},
    {"tilemap_y", 2}, {"tilemap_set", 4}, {"tilemap_set_at_pixel", 4}, {"tileset_get_texture", 1},
    {"tileset_get_uvs", 1}, {"tileset_get_name", 1}, {"tileset_get_info", 1}, {"tilemap_get_tileset", 1},
    {"tilemap_get_tile_width", 1}, {"tilemap_get_tile_height", 1}, {"tilemap_get_width", 1},
    {"tilemap_get_height", 1}, {"tilemap_set_width", 2}, {"tilemap_set_height", 2}, {"tilemap_get_x", 1},
    {"tilemap_get_y", 1}, {"tilemap_get", 3}, {"tilemap_get_at_pixel", 3}, {"tilemap_get_cell_x_at_pixel", 3},
    {"tilemap_get_cell_y_at_pixel", 3}, {"tilemap_clear", 2}, {"draw_tilemap", 3}, {"draw_tile", 5},
    {"tilemap_set_global_mask", 1}, {"tilemap_get_global_mask", 0}, {"tilemap_set_mask", 2},
    {"tilemap_get_mask", 1}, {"tilemap_get_frame", 1}, {"tile_set_empty", 1}, {"tile_set_index", 2},
    {"tile_set_flip", 2}, {"tile_set_mirror", 2}, {"tile_set_rotate", 2}, {"tile_get_empty", 1},
    {"tile_get_index", 1}, {"tile_get_flip", 1}, {"tile_get_mirror", 1}, {"tile_get_rotate", 1},
    {"layer_tile_exists", 2}, {"layer_tile_create", 8}, {"layer_tile_destroy", 1}, {"layer_tile_change", 2},
    {"layer_tile_xscale", 2}, {"layer_tile_yscale", 2}, {"layer_tile_blend", 2}, {"layer_tile_alpha", 2},
    {"layer_tile_x", 2}, {"layer_tile_y", 2}, {"layer_tile_region", 5}, {"layer_tile_visible", 2},
    {"layer_tile_get_sprite", 1}, {"layer_tile_get_xscale", 1}, {"layer_tile_get_yscale", 1},
    {"layer_tile_get_blend", 1}, {"layer_tile_get_alpha", 1}, {"layer_tile_get_x", 1}, {"layer_tile_get_y", 1},
    {"layer_tile_get_region", 1}, {"layer_tile_get_visible", 1}, {"layer_instance_get_instance", 1},
    {"layer_sequence_create", 4}, {"layer_sequence_destroy", 1}, {"layer_sequence_exists", 2},
    {"layer_sequence_x", 2}, {"layer_sequence_y", 2}, {"layer_sequence_angle", 2}, {"layer_sequence_xscale", 2},
    {"layer_sequence_yscale", 2}, {"layer_sequence_headpos", 2}, {"layer_sequence_headdir", 2},
    {"layer_sequence_pause", 1}, {"layer_sequence_play", 1}, {"layer_sequence_speedscale", 2},
    {"layer_sequence_get_x", 1}, {"layer_sequence_get_y", 1}, {"layer_sequence_get_angle", 1},
    {"layer_sequence_get_xscale", 1}, {"layer_sequence_get_yscale", 1}, {"layer_sequence_get_headpos", 1},
    {"layer_sequence_get_headdir", 1}, {"layer_sequence_get_sequence", 1}, {"layer_sequence_get_instance", 1},
    {"layer_sequence_is_paused", 1}, {"layer_sequence_is_finished", 1}, {"layer_sequence_get_speedscale", 1},
    {"layer_sequence_get_length", 1}, {"sequence_instance_exists", 1},
};
constexpr size_t kNames = sizeof kOrder / sizeof kOrder[0];
// Stops the build when a name is added or lost by accident; a deliberate change must update this
// number as well.
static_assert(kNames == 184, "the layer area registers 184 names");

// Fills a static array with pointers to the string literals in kOrder, so nothing is allocated and
// the pointers last as long as the program.
const char* const* NameList() {
  static const char* names[kNames];
  for (size_t i = 0; i < kNames; ++i) names[i] = kOrder[i].name;
  return names;
}

}  // namespace

// Appends this area's functions and keeps whatever the vector already holds. Rows are matched to
// kOrder by name, so a spelling that differs there leaves the builtin unregistered.
void Layer_AddLayerRows(std::vector<LayerBuiltinRow>& out) {
  const LayerBuiltinRow rows[] = {
      {"layer_get_id", F_GetId, 1}, {"layer_get_id_at_depth", F_GetIdAtDepth, 1},
      {"layer_get_depth", F_GetDepth, 1}, {"layer_create", F_Create, 2}, {"layer_destroy", F_Destroy, 1},
      {"layer_destroy_instances", F_DestroyInstances, 1}, {"layer_add_instance", F_AddInstance, 2},
      {"layer_has_instance", F_HasInstance, 2}, {"layer_set_visible", F_SetVisible, 2},
      {"layer_get_visible", F_GetVisible, 1}, {"layer_exists", F_Exists, 1},
      {"layer_x", F_SetFloat<0>, 2}, {"layer_y", F_SetFloat<1>, 2}, {"layer_hspeed", F_SetFloat<2>, 2},
      {"layer_vspeed", F_SetFloat<3>, 2}, {"layer_get_x", F_GetFloat<0>, 1}, {"layer_get_y", F_GetFloat<1>, 1},
      {"layer_get_hspeed", F_GetFloat<2>, 1}, {"layer_get_vspeed", F_GetFloat<3>, 1},
      {"layer_script_begin", F_ScriptBegin, 2}, {"layer_script_end", F_ScriptEnd, 2}, {"layer_shader", F_Shader, 2},
      {"layer_get_script_begin", F_GetScriptBegin, 1}, {"layer_get_script_end", F_GetScriptEnd, 1},
      {"layer_get_shader", F_GetShader, 1}, {"layer_set_target_room", F_SetTargetRoom, 1},
      {"layer_get_target_room", F_GetTargetRoom, 0}, {"layer_reset_target_room", F_ResetTargetRoom, 0},
      {"layer_get_all", F_GetAll, 0}, {"layer_get_all_elements", F_GetAllElements, 1},
      {"layer_get_name", F_GetName, 1}, {"layer_depth", F_Depth, 2},
      {"layer_get_element_layer", F_GetElementLayer, 1}, {"layer_get_element_type", F_GetElementType, 1},
      {"layer_element_move", F_ElementMove, 2}, {"layer_force_draw_depth", F_ForceDrawDepth, 2},
      {"layer_is_draw_depth_forced", F_IsDrawDepthForced, 0}, {"layer_get_forced_depth", F_GetForcedDepth, 0},
      {"instance_activate_layer", F_ActivateLayer, 1}, {"instance_deactivate_layer", F_DeactivateLayer, 1},
  };
  out.insert(out.end(), std::begin(rows), std::end(rows));
}

const char* const* Layer_BuiltinNames(size_t* count) {
  *count = kNames;
  // Initialised on the first call only, so later calls return the same array without filling it
  // again.
  static const char* const* names = NameList();
  return names;
}

// Joins two sources: the row lists say which function answers a name, and kOrder says in which
// order and with which count it is registered.
void Layer_RegisterBuiltins() {
  // Tilesets (the background table) answer the asset lookups by name.
  AssetKindLookup tilesets;
  tilesets.find = Background_Find;
  tilesets.exists = Background_IsValid;
  tilesets.name = Background_GetName;
  Asset_RegisterKind(kAssetTileset, tilesets);
  // The four lists may be gathered in any order as long as no name appears twice.
  std::vector<LayerBuiltinRow> rows;
  Layer_AddLayerRows(rows);
  Layer_AddElementRows(rows);
  Layer_AddTilemapRows(rows);
  Layer_AddSequenceRows(rows);
  std::unordered_map<std::string, LayerBuiltinFn> byName;
  // emplace keeps the first entry for a name, so a later row with the same name would be ignored.
  for (const LayerBuiltinRow& row : rows) byName.emplace(row.name, row.function);
  for (const NameCount& n : kOrder) {
    // layer_background_change is a second name of the background sprite setter.
    const bool alias = std::strcmp(n.name, "layer_background_change") == 0;
    // The alias is looked up under the setter's name but registered under its own, so both names
    // reach the same function.
    auto it = byName.find(alias ? "layer_background_sprite" : n.name);
    // A listed name without a function row is skipped without a report. The count comes from
    // kOrder, not from the row.
    if (it != byName.end()) Function_Add(n.name, it->second, n.argc);
  }
}
