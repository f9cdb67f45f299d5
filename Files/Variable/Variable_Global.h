// Global variables: the members of the global object, the global flag table and the
// global part of a game save.
#pragma once
#include <cstdint>
#include <vector>

#include "Files/Code/RValue.h"

class KvObjectBase;
class IValueBuffer;

// Makes the global object (a plain object sized for max(global, instance) slots) and
// hands it to the collector as a root. Freed with the collector's roots.
KvObjectBase* Variable_Global_CreateObject(int globalCount, int instanceCount);
KvObjectBase* Variable_Global_Object();
void Variable_Global_SetObject(KvObjectBase* global);

bool Variable_Global_GetValue(int32_t id, int arrayIndex, RValue* out, bool write, bool grow);
bool Variable_Global_SetValue(int32_t id, int arrayIndex, const RValue* value);
void Variable_Global_InitFlags();
void Variable_Global_FreeFlags();
uint8_t Variable_Global_GetFlag(int32_t id);
void Variable_Global_SetFlag(int32_t id, uint8_t flag);

// Writes every global of the global name list, then the flag table.
bool Variable_Global_Save(IValueBuffer* buffer);
// Reads them back; a different global count raises "Save game format has changed" and
// fails with the globals untouched. A short or damaged stream fails the same way.
bool Variable_Global_Load(IValueBuffer* buffer);
// Variable_Global_Load in two steps: the parse reads and checks the block into a record
// (false: nothing kept; countDiffers tells a different global count from damage); the
// commit puts the record's values in place and cannot fail.
struct GlobalSaveRecord {
  std::vector<RValue> values;
  std::vector<uint8_t> flags;
};
bool Variable_Global_Parse(IValueBuffer* buffer, GlobalSaveRecord* out, bool* countDiffers);
void Variable_Global_Commit(GlobalSaveRecord* record);
void Variable_Global_DropRecord(GlobalSaveRecord* record);
