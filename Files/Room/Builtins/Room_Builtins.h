// The room builtins: room changes (room_goto, room_goto_next, room_goto_previous), the room
// asset builtins, and the room built-in variables (room, room_speed).
#pragma once

// What the builtins ask of the running game; the shell installs it at start-up.
struct RoomCommands {
  void (*gotoRoom)(int room) = nullptr;   // checked; the change happens at the frame's end
  void (*endAfterError)() = nullptr;      // the game ends after a raised error
};
extern RoomCommands g_RoomCommands;

void Room_RegisterBuiltins();
// The room asset builtins (room_exists .. room_set_camera) in their registration order; the
// viewport and camera ones only for newer archives (major version 2 and above).
void Room_RegisterAssetBuiltins(bool newerArchive);
void Room_RegisterBuiltinVariables();
