// The instance builtins (instance_create_depth, instance_destroy, alarm_set, alarm_get,
// event_user) and the instance built-in variables (x, y, xprevious, yprevious, hspeed,
// vspeed, speed, direction, id, object_index, alarm).
#pragma once

class CInstance;

// What the builtins ask of the running game; the shell installs it at start-up. A null
// entry makes its builtin do nothing (instance_create_depth then returns -4).
struct InstanceCommands {
  CInstance* (*create)(int objectIndex, float x, float y) = nullptr;  // with its create events
  void (*destroy)(CInstance* inst) = nullptr;                         // with its destroy events
  void (*performEvent)(CInstance* inst, CInstance* other, int kind, int subKind) = nullptr;
};
extern InstanceCommands g_InstanceCommands;

void Object_RegisterBuiltins();
void Object_RegisterBuiltinVariables();
