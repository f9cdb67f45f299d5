// Reading and writing variables by id on an object, on self/other/global/structs, on an
// instance id or on the instances of an object, with the failure messages of each path.
#pragma once
#include <cstdint>

struct RValue;
class KvObjectBase;

enum : int32_t {
  TARGET_SELF = -1,
  TARGET_OTHER = -2,
  TARGET_ALL = -3,
  TARGET_NOONE = -4,
  TARGET_GLOBAL = -5,
};

// Object whose variable is being accessed (array writes take their barrier from it).
extern KvObjectBase* g_CurrentVariableOwner;
// Set when a target lookup found no instance.
extern bool g_VariableNotFound;

// Reads take `out` as a held value: what it held is released before it is replaced.
bool Variable_GetValue(KvObjectBase* object, int32_t id, int arrayIndex, RValue* out, bool write, bool grow);
bool Variable_SetValue(KvObjectBase* object, int32_t id, int arrayIndex, const RValue* value);

bool Variable_GetFromTarget(int32_t target, int32_t id, int arrayIndex, RValue* out, bool write, bool grow);
bool Variable_GetFromObjectChecked(int32_t objectIndex, int32_t id, int arrayIndex, RValue* out, bool write,
                                   bool grow);
bool Variable_GetFromId(int32_t target, int32_t id, int arrayIndex, RValue* out, bool write, bool grow);
bool Variable_GetFromObjectIndex(int32_t objectIndex, int32_t id, int arrayIndex, RValue* out, bool write,
                                 bool grow);
void Variable_GetOnTarget(const RValue* target, int32_t id, int arrayIndex, RValue* out, KvObjectBase* self,
                          KvObjectBase* other);
bool Variable_GetOnTargetChecked(const RValue* target, int32_t id, int arrayIndex, RValue* out, bool write,
                                 bool grow);
bool Variable_ReportGetError(int32_t target, int32_t id, int arrayIndex, RValue* out);
// Name of the first object of a target for messages ("<unknown_object>" when none).
const char* Variable_GetOwnerName(int32_t target, KvObjectBase* self, KvObjectBase* other);

bool Variable_SetOnTarget(const RValue* target, int32_t id, int arrayIndex, const RValue* value);
bool Variable_SetOnTargetId(int32_t target, int32_t id, int arrayIndex, const RValue* value);
bool Variable_SetElementOnTarget(const RValue* target, int32_t id, int arrayIndex, const RValue* value);
bool Variable_SetElementOnTargetId(int32_t target, int32_t id, int arrayIndex, const RValue* value);

// The running self, used by messages that name it (-1 in "Variable Get"); by default the
// self of the innermost compiled function.
extern KvObjectBase* (*g_VariableRunningSelf)();
