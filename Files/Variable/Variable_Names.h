// Names and ids of variables: the built-in names, the variable-name map (name -> slot id),
// the global name list, the variable-name list and the instance-variable name table.
#pragma once
#include <cstdint>

class KvObjectBase;

// Frees and recreates the name lists and the variable-name map for a linked game.
void Variable_InitNameTables(int globalCount, int instanceCount);
void Variable_FreeNameTables();
bool Variable_NameTablesExist();

// Id of a global named by the compiled code (a new slot when the name is new); the global
// is appended to the global name list, which the game save walks.
int32_t Variable_Global_Register(const char* name);
// Appends a global (name, id) to the global name list unless the id is listed.
void Variable_Global_AddToList(const char* name, int32_t id);
int Variable_Global_ListCount();
int32_t Variable_Global_ListId(int position);
const char* Variable_Global_ListName(int position);

int32_t Variable_Global_FindOrAdd(const char* name);
int32_t Variable_Instance_FindOrAdd(KvObjectBase* object, const char* name);
void Variable_AddName(const char* name, int32_t id);
// Records a slot name found in compiled code at its position of the name tables.
void Variable_RecordSlotName(const char* name, int32_t id);
int32_t Variable_FindNameId(const char* name);
int32_t Variable_FindName(KvObjectBase* object, const char* name);
int32_t Variable_FindByKind(const char* name, int kind);
const char* Variable_GetName(int kind, int32_t id);
