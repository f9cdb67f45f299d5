// object_add and object_delete, installed over their places in the asset area's table.
#include "Files/Base/Error.h"
#include "Files/Code/Function_Table.h"
#include "Files/Code/RValue.h"
#include "Files/Object/Builtins/Object_Builtins.h"
#include "Files/Object/Object_Class.h"

namespace {
void F_ObjectAdd(RValue& r, KvObjectBase*, KvObjectBase*, int, RValue*) { RValue_SetReal(&r, Object_AddInternal()); }

// The object leaves the table at once; its record stays for the instances that use it.
void F_ObjectDelete(RValue& r, KvObjectBase*, KvObjectBase*, int argc, RValue* a) {
  const int index = argc > 0 ? Arg_GetInt32(a, 0) : -1;
  if (!Object_Exists(index)) {
    Error_Raise("Trying to delete non-existing object.");
    RValue_SetReal(&r, 0);
    return;
  }
  RValue_SetReal(&r, Object_Remove(index) ? 1 : 0);
}
}  // namespace

void Object_InstallAssetBuiltins() {
  Function_Replace("object_add", F_ObjectAdd);
  Function_Replace("object_delete", F_ObjectDelete);
}
