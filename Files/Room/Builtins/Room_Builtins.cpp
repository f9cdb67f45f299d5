// The room builtins and the room built-in variables.
#include "Files/Room/Builtins/Room_Builtins.h"

#include <cmath>

#include "Files/Base/Error.h"
#include "Files/Code/Function_Table.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RefString.h"
#include "Files/Object/Instance.h"
#include "Files/Room/Room_Class.h"
#include "Files/Variable/Variable_BuiltIn.h"

// Backs the built-in room variables with getter and setter functions. Those for size, caption,
// speed and persistence work on g_RunRoom and have to cope with its being null: the numeric
// getters then give -1 and the setters leave things alone. Changing rooms and timer-driven speed
// go through the hooks in this struct, which are tested before use because they may not be set.
RoomCommands g_RoomCommands;

// ---- room built-in variables ----------------------------------------------------------------
namespace {
double Number(RValue* v) { return RValue_Kind(v) == VALUE_REAL ? v->val : RValue_AsReal(v); }
// In the default rounding mode halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
double Rounded(double d) { return std::nearbyint(d); }
// A missing hook counts as the mode being off.
bool SpeedTimerMode() { return g_RoomCommands.speedTimerMode && g_RoomCommands.speedTimerMode(); }
}  // namespace

bool GV_Room(KvObjectBase*, int, RValue* v) {
  RValue_SetReal(v, g_RunRoomIndex);
  return true;
}
bool SV_Room(KvObjectBase*, int, RValue* v) {
  // Assigning the variable passes a request to the hook; g_RunRoomIndex is not written here.
  if (g_RoomCommands.gotoRoom) g_RoomCommands.gotoRoom(static_cast<int>(Rounded(Number(v))));
  return true;
}
bool GV_RoomFirst(KvObjectBase*, int, RValue* v) {
  RValue_SetReal(v, Room_First());
  return true;
}
bool GV_RoomLast(KvObjectBase*, int, RValue* v) {
  RValue_SetReal(v, Room_Last());
  return true;
}
bool GV_InstanceCount(KvObjectBase*, int, RValue* v) {
  // -1 means no room, while an empty room gives 0.
  RValue_SetReal(v, g_RunRoom ? g_RunRoom->active.count : -1);
  return true;
}
bool GV_InstanceId(KvObjectBase*, int index, RValue* v) {
  CInstance* found = nullptr;
  if (g_RunRoom && index >= 0 && index < g_RunRoom->active.count) {
    found = g_RunRoom->active.head;
    // The list is walked from its head, so the cost grows with the index. The test on found ends
    // the walk if the list is shorter than its count.
    for (int k = 0; k < index && found; ++k) found = found->nextInRoom;
  }
  // -4 is the answer for an index out of range or without a room.
  RValue_SetReal(v, found ? found->id : -4);
  return true;
}
bool GV_RoomWidth(KvObjectBase*, int, RValue* v) {
  RValue_SetReal(v, g_RunRoom ? g_RunRoom->width : -1);
  return true;
}
bool SV_RoomWidth(KvObjectBase*, int, RValue* v) {
  if (g_RunRoom) g_RunRoom->width = static_cast<int>(Rounded(Number(v)));
  return true;
}
bool GV_RoomHeight(KvObjectBase*, int, RValue* v) {
  RValue_SetReal(v, g_RunRoom ? g_RunRoom->height : -1);
  return true;
}
bool SV_RoomHeight(KvObjectBase*, int, RValue* v) {
  if (g_RunRoom) g_RunRoom->height = static_cast<int>(Rounded(Number(v)));
  return true;
}
bool GV_RoomCaption(KvObjectBase*, int, RValue* v) {
  RValue_SetString(v, g_RunRoom ? g_RunRoom->caption.c_str() : "");
  return true;
}
bool SV_RoomCaption(KvObjectBase*, int, RValue* v) {
  // A value that is not a string clears the caption instead of being converted.
  if (g_RunRoom) g_RunRoom->caption = RValue_Kind(v) == VALUE_STRING ? RValue_GetCString(v) : "";
  return true;
}
bool GV_RoomSpeed(KvObjectBase*, int, RValue* v) {
  if (SpeedTimerMode()) RValue_SetReal(v, g_RoomCommands.timerFps ? g_RoomCommands.timerFps() : 0);
  else RValue_SetReal(v, g_RunRoom ? g_RunRoom->speed : -1);
  return true;
}
bool SV_RoomSpeed(KvObjectBase*, int, RValue* v) {
  const double n = Number(v);
  // The test uses the rounded value: 0.5 rounds to 0 and is refused, 0.6 rounds to 1 and passes.
  if (Rounded(n) <= 0) {
    Error_Raise("Trying to set the room speed to a value <= 0.");
    return false;
  }
  if (SpeedTimerMode()) {
    // The timer gets the number unrounded, so a fractional rate reaches the hook.
    if (g_RoomCommands.setTimerFps) g_RoomCommands.setTimerFps(n);
  } else if (g_RunRoom) {
    g_RunRoom->speed = static_cast<int>(std::trunc(n));   // 0.6 stores 0; the frame loop raises it to 1
  }
  return true;
}
bool GV_RoomPersistent(KvObjectBase*, int, RValue* v) {
  RValue_SetReal(v, g_RunRoom ? (g_RunRoom->persistent ? 1 : 0) : -1);
  return true;
}
bool SV_RoomPersistent(KvObjectBase*, int, RValue* v) {
  // After rounding, 0.6 counts as true, while 0.5 and negative numbers count as false.
  if (g_RunRoom) g_RunRoom->persistent = Rounded(Number(v)) >= 1;
  return true;
}

