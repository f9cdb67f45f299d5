// The run state and the game's start and end: Run_Start, the first room, room switches,
// the end of rooms and of the game, game_end, and the message pump the main loop calls.
#pragma once
#include <cstdint>
#include <string>

struct RunState {
  bool running = false;
  bool endedByQuit = false;
  bool restartRequested = false;
  int exitCode = 0;
  bool headless = false;
  bool endGameListRun = false;
  bool endGameCodeRunning = false;   // the archive's end-of-game code is running now
};
extern RunState g_Run;

// Pumps pending window messages (main thread only); installed by the shell's window side.
using ProcessMessagesFn = void (*)();
void Run_SetMessagePump(ProcessMessagesFn pump);
// Called after every frame of the main loop (tools and tests watch the run through it).
extern void (*g_RunAfterFrame)();
// Called once during start-up, right after the main window is made (tests close it there).
extern void (*g_RunWindowCreated)();
void ProcessMessages();

void Run_Start();
void Run_StartGame();
void Run_StartRoom(int roomIndex, bool firstRoom);
void Run_EndRoom(bool gameEnd);
// For a loaded game: the running room, every kept room state and the id table go (the
// instances get their Clean Up as rooms freed do, no room events); then the kept state at
// the index becomes the running room as a revisited persistent room does, without events.
void Run_DiscardRooms();
void Run_ResumeRoom(int roomIndex);
void Run_EndGame();
void SwitchRoom(int roomIndex);

// Commands that scripts reach through builtins.
// Runs the archive's end-of-game code list once (on the global object), then ends the game.
void Command_EndGame();
// game_end(code): keeps the exit code, ends the game, prints "###game_end###<code>".
void Command_GameEnd(int exitCode);
void Command_GotoRoom(int room);
void Command_RestartGame();
// instance_create: the new instance gets pre-create and Create events.
class CInstance;
CInstance* Command_CreateInstance(int objectIndex, float x, float y);
void Command_Destroy(CInstance* inst);

// Frees the game's rooms, objects and instances and resets the run state, so the same
// process can load and run a game again.
void Run_FreeGame();
