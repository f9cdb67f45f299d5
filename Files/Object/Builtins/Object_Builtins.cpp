// The instance builtins (the built-in instance variables are in Object_Variables.cpp).
#include "Files/Object/Builtins/Object_Builtins.h"

#include "Files/Code/Function_Table.h"
#include "Files/Code/RValue.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object_Event.h"
#include "Files/Variable/Variable_BuiltIn.h"

InstanceCommands g_InstanceCommands;

namespace {
CInstance* AsInstance(KvObjectBase* o) {
  return o && o->m_kind == OBJECT_KIND_INSTANCE ? static_cast<CInstance*>(o) : nullptr;
}

// ---- builtins ---------------------------------------------------------------------------------
void F_InstanceCreateDepth(RValue& result, KvObjectBase*, KvObjectBase*, int, RValue* args) {
  CInstance* inst = g_InstanceCommands.create
                        ? g_InstanceCommands.create(Arg_GetInt32(args, 3), Arg_GetFloat(args, 0), Arg_GetFloat(args, 1))
                        : nullptr;
  if (!inst) {
    RValue_SetReal(&result, -4);
    return;
  }
  inst->depth = Arg_GetFloat(args, 2);
  RValue_SetReal(&result, inst->id);
}
void F_InstanceDestroy(RValue& result, KvObjectBase* self, KvObjectBase*, int argc, RValue* args) {
  CInstance* target = argc > 0 ? Instance_FindById(Arg_GetInt32(args, 0)) : AsInstance(self);
  if (target && g_InstanceCommands.destroy) g_InstanceCommands.destroy(target);
  RValue_SetUndefined(&result);
}

}  // namespace

void Object_RegisterBuiltins() {
  Function_Add("instance_create_depth", F_InstanceCreateDepth, 4);
  Function_Add("instance_destroy", F_InstanceDestroy, -1);
}

