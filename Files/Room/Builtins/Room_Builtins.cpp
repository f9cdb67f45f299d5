// The room builtins and the room built-in variables.
#include "Files/Room/Builtins/Room_Builtins.h"

#include "Files/Base/Error.h"
#include "Files/Code/Function_Table.h"
#include "Files/Code/RValue.h"
#include "Files/Room/Room_Class.h"
#include "Files/Variable/Variable_BuiltIn.h"

RoomCommands g_RoomCommands;

namespace {
void GotoRoom(int room) {
  if (g_RoomCommands.gotoRoom) g_RoomCommands.gotoRoom(room);
}

void F_RoomGoto(RValue& result, KvObjectBase*, KvObjectBase*, int, RValue* args) {
  GotoRoom(Arg_GetInt32(args, 0));
  RValue_SetUndefined(&result);
}
void GotoRelative(bool next) {
  int target = next ? Room_Next(g_RunRoomIndex) : Room_Previous(g_RunRoomIndex);
  if (target < 0) {
    Error_Raise(next ? "Moving to next room after the last room." : "Moving to previous room before the first room.");
    if (g_RoomCommands.endAfterError) g_RoomCommands.endAfterError();
    return;
  }
  GotoRoom(target);
}
void F_RoomGotoNext(RValue& result, KvObjectBase*, KvObjectBase*, int, RValue*) {
  GotoRelative(true);
  RValue_SetUndefined(&result);
}
void F_RoomGotoPrevious(RValue& result, KvObjectBase*, KvObjectBase*, int, RValue*) {
  GotoRelative(false);
  RValue_SetUndefined(&result);
}

bool GetRoom(KvObjectBase*, int, RValue* v) {
  RValue_SetReal(v, g_RunRoomIndex);
  return true;
}
bool SetRoom(KvObjectBase*, int, RValue* v) {
  GotoRoom(static_cast<int>(RValue_AsReal(v)));
  return true;
}
bool GetRoomSpeed(KvObjectBase*, int, RValue* v) {
  RValue_SetReal(v, g_RunRoom ? g_RunRoom->speed : 0);
  return true;
}
bool SetRoomSpeed(KvObjectBase*, int, RValue* v) {
  if (g_RunRoom) g_RunRoom->speed = static_cast<int>(RValue_AsReal(v));
  return true;
}
}  // namespace

void Room_RegisterBuiltins() {
  Function_Add("room_goto", F_RoomGoto, 1);
  Function_Add("room_goto_next", F_RoomGotoNext, 0);
  Function_Add("room_goto_previous", F_RoomGotoPrevious, 0);
}

void Room_RegisterBuiltinVariables() {
  Variable_BuiltIn_Add("room", GetRoom, SetRoom);
  Variable_BuiltIn_Add("room_speed", GetRoomSpeed, SetRoomSpeed);
}
