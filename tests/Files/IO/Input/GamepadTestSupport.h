// Shared set-up of the gamepad tests: the builtins registered, the asynchronous events the
// pads post read back as (event type, pad index) pairs.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "Files/Code/RValue.h"
#include "Files/Code/RefString.h"
#include "Files/IO/LoadSaveFOpen.h"
#include "Files/Support/Support_Data_Structures.h"

namespace padtest {

using PadEvent = std::pair<std::string, int>;

inline std::vector<PadEvent>& Collected() {
  static std::vector<PadEvent> events;
  return events;
}

inline void Fire(int kind) {
  if (kind != 75) return;
  CDS_Map* map = DsMap_Get(g_AsyncLoadMap);
  if (!map) return;
  RValue key;
  RValue_InitString(&key, "event_type");
  SDsMapEntry* type = map->Find(&key);
  RValue_SetString(&key, "pad_index");
  SDsMapEntry* pad = map->Find(&key);
  RValue_FreeAny(&key);
  Collected().emplace_back(type && RValue_Kind(&type->value) == VALUE_STRING ? RValue_GetCString(&type->value) : "?",
                           pad ? static_cast<int>(RValue_ToReal(&pad->value)) : -99);
}

// The system events posted since the last call, in order.
inline std::vector<PadEvent> TakeEvents() {
  Collected().clear();
  AsyncRequests_Walk(Fire);
  return Collected();
}

}  // namespace padtest
