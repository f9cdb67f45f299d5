// The built-in variable table: at most 500 getter/setter pairs registered at start-up,
// addressed by position. Ids below the instance mark are per-instance variables.
#pragma once
#include <cstdint>

struct RValue;
class KvObjectBase;

// Array index 0x80000000 means the whole variable.
using BuiltinVariableGetter = bool (*)(KvObjectBase* self, int arrayIndex, RValue* value);
using BuiltinVariableSetter = bool (*)(KvObjectBase* self, int arrayIndex, RValue* value);

struct BuiltinVariableEntry {
  char* name;  // owned copy
  BuiltinVariableGetter getter;
  BuiltinVariableSetter setter;  // null: read-only
  bool writable;
};

constexpr int kBuiltinVariableCapacity = 500;
extern BuiltinVariableEntry g_BuiltinVariables[kBuiltinVariableCapacity];
extern int g_BuiltinVariableCount;
// Count of built-ins registered before the global ones began.
extern int g_BuiltinVariableInstanceMark;

// The 501st registration shows "INTERNAL ERROR: Adding too many variables" and adds nothing.
void Variable_BuiltIn_Add(const char* name, BuiltinVariableGetter getter, BuiltinVariableSetter setter,
                          bool flag = false);
// Stores the current count as the instance mark (before the first global built-in).
void Variable_BuiltIn_MarkInstanceEnd();
int Variable_BuiltIn_Find(const char* name);
const char* Variable_BuiltIn_GetName(int id);
bool Variable_BuiltIn_Get(KvObjectBase* self, int id, int arrayIndex, RValue* out);
bool Variable_BuiltIn_Set(KvObjectBase* self, int id, int arrayIndex, RValue* value);
void Variable_BuiltIn_Clear();

// Message box seam ("INTERNAL ERROR: ..."); the shell installs its dialog. Null: printed.
extern void (*g_VariableShowMessage)(const char* text);
