// Saving the running game to a file or buffer, and loading it back at the start of the next
// frame body. A load is checked whole before anything changes: a damaged, truncated or
// foreign stream is refused with "WARNING: Game load failed, <name>: <reason> at byte <n>"
// and the game runs on untouched. Save files are the bare stream, written whole or not at all.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// The stream of the running game.
void Game_WriteState(std::vector<uint8_t>* out);
// Writes the stream to a save-area file; false (with "WARNING: Game save failed, <path>:
// <reason>" on the debug console, an earlier file left whole) when it cannot.
bool Game_Save(const char* name);
// Writes the stream at the buffer's position; false when the index names no buffer.
bool Game_SaveBuffer(int32_t index);
// Reads the file whole and checks it now: false (nothing queued) when it is missing,
// refused, or a load is already queued; else the load waits for the next frame body.
bool Game_Load(const char* name);
// Queues the buffer by index (looked up again when applied); false when refused.
bool Game_LoadBuffer(int32_t index);
// The frame body's first step: applies a queued load; false when none was queued or the
// stream was refused.
bool Game_ProcessPendingLoad();
// Checks a stream without touching the game: empty when it would load, else
// "<reason> at byte <n>".
std::string Game_CheckState(const uint8_t* data, size_t size);
// The request state back to idle (a new run).
void Game_ResetSaveState();
// The name a room-change code of -300 loads (set by the shell's own requests).
void Game_SetPendingLoadFile(const std::string& name);
const std::string& Game_PendingLoadFile();
// game_save, game_save_buffer, game_load, game_load_buffer.
void Game_RegisterSaveBuiltins();
