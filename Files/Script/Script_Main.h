// The script table: loading from the archive's SCPT chunk, lookups by index, id (index +
// 100000), name and function, calls by index, and the preparation that binds every script
// to its compiled function and runs the global initialisation codes.
#pragma once
#include <cstdint>

#include "Files/Code/Code_Compiled.h"

class CScript;
class KvObjectBase;
struct RValue;

void Script_Init();
// SCPT chunk loader (registered with Archive_RegisterChunkLoader). False, with the reason on
// the debug console, when a slot, entry or name lies outside the archive.
bool Script_Load(const uint8_t* body, uint32_t size, const uint8_t* archive);
// Binds every script to its code-table entry and runs the GLOB codes. False when a script
// cannot be bound ("COMPILATION ERROR in Script: ..." is raised).
// gameEnding, when given, is asked before each global code: true (game_end ran) stops them.
bool Script_Prepare(bool (*gameEnding)() = nullptr);
void Script_Free();

int Script_Count();
CScript* Script_Get(int index);                 // index only; null outside the table
bool Script_Exists(int indexOrId);
int Script_FindByName(const char* name);        // highest index wins; -1
int Script_FindId(const char* name);            // id of "tql_Script_<name>" or "<name>"; -1
CScript* Script_FindByFunction(CompiledScriptFunction fn);
CScript* Script_FindByCodeIndex(int codeIndex);
const char* Script_GetName(int indexOrId);      // without "tql_Script_"; "<undefined>"
CompiledScriptFunction Script_GetFunction(int index);
bool Script_Perform(int indexOrId, KvObjectBase* self, KvObjectBase* other, int argc, RValue* result,
                    RValue* args);

// Installs the script lookups of the function table and the object model.
void Script_InstallLookups();
