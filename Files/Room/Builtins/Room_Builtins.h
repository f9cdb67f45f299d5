// The room asset builtins and the room built-in variables (room, room_speed); room changes are
// the "Game.." area's builtins.
#pragma once

// What the builtins ask of the running game; the shell installs it at start-up.
struct RoomCommands {
  void (*gotoRoom)(int room) = nullptr;   // checked; the change happens at the frame's end
  void (*endAfterError)() = nullptr;      // the game ends after a raised error
  // room_speed in the game-speed-timer mode (newer archives) is the game timer's rate.
  bool (*speedTimerMode)() = nullptr;
  double (*timerFps)() = nullptr;
  void (*setTimerFps)(double fps) = nullptr;
  // mouse_x and mouse_y through the views (the view layer installs them); null: the window
  // position of the device is the room position.
  int (*viewMouseX)(int device) = nullptr;
  int (*viewMouseY)(int device) = nullptr;
};
extern RoomCommands g_RoomCommands;

// The room asset builtins (room_exists .. room_set_camera) in their registration order; the
// viewport and camera ones only for newer archives (major version 2 and above).
void Room_RegisterAssetBuiltins(bool newerArchive);
// The room built-in variables; the global block registers them in its order.
struct RValue;
class KvObjectBase;
bool GV_Room(KvObjectBase*, int, RValue*);
bool SV_Room(KvObjectBase*, int, RValue*);
bool GV_RoomFirst(KvObjectBase*, int, RValue*);
bool GV_RoomLast(KvObjectBase*, int, RValue*);
bool GV_InstanceCount(KvObjectBase*, int, RValue*);
bool GV_InstanceId(KvObjectBase*, int, RValue*);
bool GV_RoomWidth(KvObjectBase*, int, RValue*);
bool SV_RoomWidth(KvObjectBase*, int, RValue*);
bool GV_RoomHeight(KvObjectBase*, int, RValue*);
bool SV_RoomHeight(KvObjectBase*, int, RValue*);
bool GV_RoomCaption(KvObjectBase*, int, RValue*);
bool SV_RoomCaption(KvObjectBase*, int, RValue*);
bool GV_RoomSpeed(KvObjectBase*, int, RValue*);
bool SV_RoomSpeed(KvObjectBase*, int, RValue*);
bool GV_RoomPersistent(KvObjectBase*, int, RValue*);
bool SV_RoomPersistent(KvObjectBase*, int, RValue*);
// The background and view variables, in their order (Room_ViewVariables.cpp); the view
// builtins call the view getters and setters directly (the array index is the view).
void Room_RegisterViewVariables();
bool GV_ViewCamera(KvObjectBase*, int, RValue*);
bool SV_ViewCamera(KvObjectBase*, int, RValue*);
bool GV_ViewVisible(KvObjectBase*, int, RValue*);
bool SV_ViewVisible(KvObjectBase*, int, RValue*);
bool GV_ViewXPort(KvObjectBase*, int, RValue*);
bool SV_ViewXPort(KvObjectBase*, int, RValue*);
bool GV_ViewYPort(KvObjectBase*, int, RValue*);
bool SV_ViewYPort(KvObjectBase*, int, RValue*);
bool GV_ViewWPort(KvObjectBase*, int, RValue*);
bool SV_ViewWPort(KvObjectBase*, int, RValue*);
bool GV_ViewHPort(KvObjectBase*, int, RValue*);
bool SV_ViewHPort(KvObjectBase*, int, RValue*);
bool GV_ViewSurfaceId(KvObjectBase*, int, RValue*);
bool SV_ViewSurfaceId(KvObjectBase*, int, RValue*);
