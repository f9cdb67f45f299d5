// The gamepad builtins and the start-up of the controller database.
#pragma once

// Registers the 29 gamepad builtins, fills the controller database (SDL's own list, then
// "gamecontrollerdb.txt" from the save area or the game's files, then the environment's
// "SDL_GAMECONTROLLERCONFIG") and starts the controller back end.
void Gamepad_Init();
// The database part of Gamepad_Init (the start-up cost the benchmark measures).
void Gamepad_FillDatabase();
// A mapping string linked into the database like a line of the file; false (with the
// "Unable to parse mapping string" line) when it has fewer than two commas.
bool Gamepad_AddMappingString(const char* text);
