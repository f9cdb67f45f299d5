// The instance builtins (instance_create_depth, instance_destroy; alarm_set, alarm_get and
// event_user are the miscellaneous area's) and the built-in instance variables, registered
// in their fixed order so that the instance block ends at id 91.
#pragma once
#include <cstdint>

class CInstance;

// What the builtins ask of the running game; the shell installs it at start-up. A null
// entry makes its builtin do nothing (instance_create_depth then returns -4).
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

void Object_RegisterBuiltins();
void Object_RegisterBuiltinVariables();
