// The instance commands the shell installs and the built-in instance variables, registered
// in their fixed order so that the instance block ends at id 91. (The instance builtins are
// the "Game.." area's.)
#pragma once
#include <cstdint>

class CInstance;

// What the instance area asks of the running game; the shell installs it at start-up.
struct InstanceCommands {
  CInstance* (*create)(int objectIndex, float x, float y) = nullptr;  // with its create events
  void (*destroy)(CInstance* inst) = nullptr;                         // with its destroy events
  void (*performEvent)(CInstance* inst, CInstance* other, int kind, int subKind) = nullptr;
};
extern InstanceCommands g_InstanceCommands;

// Values of the instance block that other areas own; a null entry reads -1 (delta_time 0,
// layer -1) until its area installs it.
struct RValue;
class KvObjectBase;
struct InstanceVariableServices {
  bool (*asyncLoad)(KvObjectBase* self, int index, RValue* value) = nullptr;   // a getter
  double (*eventData)() = nullptr;
  double (*iapData)() = nullptr;
  double (*displayAA)() = nullptr;
  int64_t (*deltaTime)() = nullptr;                      // microseconds between frame starts
  bool (*layerIsUserLayer)(int layerId) = nullptr;       // exists and was not made for a depth
  void (*moveToLayer)(CInstance* inst, int layerId) = nullptr;
};
extern InstanceVariableServices g_InstanceVariableServices;

constexpr int kInstanceVariableCount = 91;

// Bodies for object_add and object_delete in the places the asset area registered.
void Object_InstallAssetBuiltins();
void Object_RegisterBuiltinVariables();
