// The room builtins (room_goto, room_goto_next, room_goto_previous) and the room built-in
// variables (room, room_speed).
#pragma once

// What the builtins ask of the running game; the shell installs it at start-up.
struct RoomCommands {
  void (*gotoRoom)(int room) = nullptr;   // checked; the change happens at the frame's end
  void (*endAfterError)() = nullptr;      // the game ends after a raised error
};
extern RoomCommands g_RoomCommands;

void Room_RegisterBuiltins();
void Room_RegisterBuiltinVariables();
