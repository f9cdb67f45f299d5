// The sequence element builtins and layer_instance_get_instance. Elements keep their own
// placement (position, angle, scales with their changed bits); the play state lives in a
// sequence instance, and with no sequence player in the runner no element has one: the rows
// that steer or read an instance answer as for an element without one, and no sequence can
// be found to create an element from.
#include "Files/Base/Error.h"
#include "Files/Code/Function_Table.h"
#include "Files/Code/RValue.h"
#include "Files/Room/Builtins/Room_LayerBuiltinsCommon.h"
#include "Files/Room/Room_Class.h"

using namespace layerbi;

namespace {

using Q = CLayerSequenceElement;
constexpr uint32_t kSeq = kElementSequence;

template <auto F>
void* Sq(CLayerElement* e) {
  return &(static_cast<Q*>(e)->*F);
}

constexpr FieldRow kFields[] = {
    {"layer_sequence_get_x", 1, kSeq, -1, false, Field::F32, Sq<&Q::x>, nullptr, nullptr},
    {"layer_sequence_get_y", 1, kSeq, -1, false, Field::F32, Sq<&Q::y>, nullptr, nullptr},
    {"layer_sequence_get_angle", 1, kSeq, -1, false, Field::F32, Sq<&Q::angle>, nullptr, nullptr},
    {"layer_sequence_get_xscale", 1, kSeq, -1, false, Field::F32, Sq<&Q::xscale>, nullptr, nullptr},
    {"layer_sequence_get_yscale", 1, kSeq, -1, false, Field::F32, Sq<&Q::yscale>, nullptr, nullptr},
};

// Placement setters: the field and the changed bit the sequence update reads.
struct Placement {
  const char* name;
  float Q::*field;
  uint32_t bit;
};
constexpr Placement kPlacements[] = {
    {"layer_sequence_x", &Q::x, kSeqChangedPosition},
    {"layer_sequence_y", &Q::y, kSeqChangedPosition},
    {"layer_sequence_angle", &Q::angle, kSeqChangedAngle},
    {"layer_sequence_xscale", &Q::xscale, kSeqChangedScale},
    {"layer_sequence_yscale", &Q::yscale, kSeqChangedScale},
};
template <size_t I>
void F_Place(RValue& r, KvObjectBase*, KvObjectBase*, int argc, RValue* a) {
  const Placement& p = kPlacements[I];
  SetReal(r, -1);
  if (!Count(p.name, argc, 2)) return;
  auto* e = static_cast<Q*>(ElementArg(Target(), a, 0, kSeq));
  if (!e) return Console("%s() - invalid sequence element specified", p.name);
  e->*p.field = Arg_GetFloat(a, 1);
  e->changed |= p.bit;
}
template <size_t... I>
void AppendPlacements(std::vector<LayerBuiltinRow>& out, std::index_sequence<I...>) {
  (out.push_back(LayerBuiltinRow{kPlacements[I].name, &F_Place<I>, 2}), ...);
}

// Rows on the element's sequence instance: the count is tested and the element looked up;
// without an instance a setter changes nothing and a getter answers its default.
struct InstanceRow {
  const char* name;
  int argc;
  double fallback;
};
constexpr InstanceRow kInstanceRows[] = {
    {"layer_sequence_headpos", 2, -1},       {"layer_sequence_headdir", 2, -1},
    {"layer_sequence_pause", 1, -1},         {"layer_sequence_play", 1, -1},
    {"layer_sequence_speedscale", 2, -1},    {"layer_sequence_get_headpos", 1, -1},
    {"layer_sequence_get_headdir", 1, 1},    {"layer_sequence_get_sequence", 1, -1},
    {"layer_sequence_get_instance", 1, -1},  {"layer_sequence_is_paused", 1, -1},
    {"layer_sequence_is_finished", 1, -1},   {"layer_sequence_get_speedscale", 1, -1},
    {"layer_sequence_get_length", 1, -1},
};
template <size_t I>
void F_Instance(RValue& r, KvObjectBase*, KvObjectBase*, int argc, RValue* a) {
  SetReal(r, kInstanceRows[I].fallback);
  if (!Count(kInstanceRows[I].name, argc, kInstanceRows[I].argc)) return;
  ElementArg(Target(), a, 0, kSeq);
}
template <size_t... I>
void AppendInstanceRows(std::vector<LayerBuiltinRow>& out, std::index_sequence<I...>) {
  (out.push_back(LayerBuiltinRow{kInstanceRows[I].name, &F_Instance<I>, kInstanceRows[I].argc}), ...);
}

void F_Create(RValue& r, KvObjectBase*, KvObjectBase*, int argc, RValue* a) {
  SetReal(r, -1);
  if (!Count("layer_sequence_create", argc, 4)) return;
  if (!LayerArg(Target(), a, 0))
    return Error_Raise("layer_sequence_create() - could not find specified layer in current room");
  Error_Raise("layer_sequence_create() - couldn't find specified sequence\n");
}

void F_Destroy(RValue& r, KvObjectBase*, KvObjectBase*, int argc, RValue* a) {
  SetReal(r, -1);
  if (!Count("layer_sequence_destroy", argc, 1)) return;
  if (CRoom* room = Target()) Layer_DestroyElement(room, Arg_GetInt32(a, 0), true, false);
}

void F_Exists(RValue& r, KvObjectBase*, KvObjectBase*, int argc, RValue* a) {
  SetReal(r, 0);
  if (!Count("layer_sequence_exists", argc, 2)) return;
  const CLayerElement* e = FirstWithId(LayerArg(Target(), a, 0), Arg_GetInt32(a, 1));
  if (e && e->kind == kSeq) SetReal(r, 1);
}

void F_SequenceInstanceExists(RValue& r, KvObjectBase*, KvObjectBase*, int argc, RValue* a) {
  SetReal(r, -1);
  if (!Count("sequence_instance_exists", argc, 1)) return;
  RValue_SetBool(&r, false);
  const int32_t sequence = Arg_GetInt32(a, 0);
  CRoom* room = Target();
  if (!room) return;
  for (int id : room->layers.sequenceElements) {
    auto* e = static_cast<Q*>(Layer_FindElement(room, id, nullptr));
    if (e && e->sequence == sequence) return RValue_SetBool(&r, true);
  }
}

// An instance reference to the element's instance id (live or not).
void F_InstanceGetInstance(RValue& r, KvObjectBase*, KvObjectBase*, int argc, RValue* a) {
  SetReal(r, -4);
  if (!Count("layer_instance_get_instance", argc, 1)) return;
  auto* e = static_cast<CLayerInstanceElement*>(ElementArg(Target(), a, 0, kElementInstance));
  if (!e) return;
  FREE_RValue(&r);
  r.v64 = static_cast<int64_t>(e->instanceId) | static_cast<int64_t>(0x7FF8000000000000ull);
  r.flags = 0;
  r.kind = VALUE_REF;
}

}  // namespace

void Layer_AddSequenceRows(std::vector<LayerBuiltinRow>& out) {
  AppendFieldRows<kFields>(out, std::make_index_sequence<sizeof kFields / sizeof kFields[0]>{});
  AppendPlacements(out, std::make_index_sequence<sizeof kPlacements / sizeof kPlacements[0]>{});
  AppendInstanceRows(out, std::make_index_sequence<sizeof kInstanceRows / sizeof kInstanceRows[0]>{});
  const LayerBuiltinRow rows[] = {
      {"layer_sequence_create", F_Create, 4}, {"layer_sequence_destroy", F_Destroy, 1},
      {"layer_sequence_exists", F_Exists, 2}, {"sequence_instance_exists", F_SequenceInstanceExists, 1},
      {"layer_instance_get_instance", F_InstanceGetInstance, 1},
  };
  out.insert(out.end(), std::begin(rows), std::end(rows));
}
