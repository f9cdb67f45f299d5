// Connects the shell to the script runtime and the archive loader: the error and exception
// hooks, the instance services of the code layer, the archive's link services and chunk
// loaders, and the commands the area builtins call back into.
#pragma once
#include "Files/Run/Builtins/Run_Builtins.h"

// Installs every hook (idempotent); start-up calls it before the archive is read.
void Runner_InstallLinks();
// What the font area reads of the sprite table and the frame counter (sprite fonts, glyph cache).
void Runner_InstallFontServices();
// Per-game state from the archive header (next instance id, room order, game speed, major),
// then the scripts are bound and the global initialisation codes run. False: a script could
// not be bound and the game must not start.
bool Game_Prepare();
// After the archive is linked: the global object becomes the object model's global and the
// collector's thread starts.
void Runner_StartCollector();
