// The layer, element, tilemap, tile-word and sequence-element builtins: one registration of
// their names in a fixed order over the room layer model.
#pragma once
#include <cstddef>

struct RValue;
class KvObjectBase;

using LayerBuiltinFn = void (*)(RValue& result, KvObjectBase* self, KvObjectBase* other, int argc, RValue* args);
struct LayerBuiltinRow {
  const char* name;
  LayerBuiltinFn function;
  int argumentCount;
};

// Adds the 184 names with Function_Add, in their registration order.
void Layer_RegisterBuiltins();
// The names in registration order (tests).
const char* const* Layer_BuiltinNames(size_t* count);
