// What every layer builtin shares: counts, the target room, layers named by text or id,
// elements by id and kind, the report kinds, and field rows that read or write one field of
// one element kind (each row becomes a builtin of its own through a template thunk).
#pragma once
#include <cstdint>
#include <utility>
#include <vector>

#include "Files/Room/Builtins/Room_LayerBuiltins.h"
#include "Files/Room/Room_Layers.h"

struct CRoom;

namespace layerbi {

// False after raising "<name>() - wrong number of arguments" when argc is not want.
bool Count(const char* name, int argc, int want);
// The same with a message of its own.
bool CountMessage(const char* message, int argc, int want);
// The room the builtins act on: the stored target room's definition, else the running room.
CRoom* Target();
// The target room is the room that runs (not a definition).
bool IsRunning(const CRoom* room);
// A string names a layer (first match in list order, any case); any other value is an id.
CLayer* LayerArg(CRoom* room, RValue* args, int i);
// The result holds the default; then the count test and the layer of argument 0 (the target
// room is handed out when asked for).
CLayer* LayerAfterCount(RValue& r, double fallback, const char* name, int argc, int want, RValue* args,
                        CRoom** room = nullptr);
// The element whose id is argument i, when of the kind (0: any); it becomes the room's
// last-found element.
CLayerElement* ElementArg(CRoom* room, RValue* args, int i, uint32_t kind);
// The first element of the layer's list with the id.
CLayerElement* FirstWithId(const CLayer* layer, int32_t id);
// The first element of the layer's list named as the layer (any case); null for a layer
// without a name.
CLayerElement* NamedAsLayer(const CLayer* layer);
void Console(const char* format, ...) __attribute__((format(printf, 1, 2)));
void SetReal(RValue& r, double d);
void SetReals(RValue& r, const std::vector<double>& values);
// Gives a new element the next id, puts it in the layer (not at the tail) and, in the running
// room, its run-time part.
int32_t AddElement(CRoom* room, CLayer* layer, CLayerElement* e);
// The draw depth of the immediate draws: the forced depth, else the caller's depth.
float ImmediateDepth(KvObjectBase* self);

enum class Field : uint8_t {
  F32,        // float, read with Arg_GetFloat
  I32,        // int32
  Bool,       // bool, answered as 1 or 0
  U8,         // one byte on/off, read as a bool
  U8NonZero,  // one byte: 1 when the number is not 0 (NaN included)
  Blend,      // uint32 colour, read as int32, answered unsigned
  U32,        // uint32 mask, read and answered unsigned
};
struct FieldRow {
  const char* name;
  int argc;
  uint32_t kind;
  double fallback;   // the result when nothing is found
  bool set;          // setters write argument 1; getters answer the field
  Field type;
  void* (*at)(CLayerElement* e);   // the field, or null when the element lacks it
  const char* countMessage;        // null: "<name>() - wrong number of arguments"
  const char* missing;             // printed on the debug console when the element is not found
};
void RunField(const FieldRow& row, RValue& r, int argc, RValue* args);

template <const FieldRow* Rows, size_t I>
void FieldThunk(RValue& r, KvObjectBase*, KvObjectBase*, int argc, RValue* args) {
  RunField(Rows[I], r, argc, args);
}
template <const FieldRow* Rows, size_t... I>
void AppendFieldRows(std::vector<LayerBuiltinRow>& out, std::index_sequence<I...>) {
  (out.push_back(LayerBuiltinRow{Rows[I].name, &FieldThunk<Rows, I>, Rows[I].argc}), ...);
}

}  // namespace layerbi

// Each family adds its rows (any order; registration orders them by name).
void Layer_AddLayerRows(std::vector<LayerBuiltinRow>& out);
void Layer_AddElementRows(std::vector<LayerBuiltinRow>& out);
void Layer_AddTilemapRows(std::vector<LayerBuiltinRow>& out);
void Layer_AddSequenceRows(std::vector<LayerBuiltinRow>& out);
