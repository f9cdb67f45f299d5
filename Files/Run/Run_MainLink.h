// Connects the shell to the script runtime and the archive loader: the error and exception
// hooks, the instance services of the code layer, the archive's link services and chunk
// loaders, the builtins and built-in variables the shell owns.
#pragma once

// Installs every hook (idempotent); start-up calls it before the archive is read.
void Runner_InstallLinks();
// Registers the builtins category by category (the pre-scan calls it once the header is read).
void Runner_RegisterBuiltins();
// Registers the built-in variables the shell serves (instance ones first).
void Runner_RegisterBuiltinVariables();
// Per-game state from the archive header (next instance id, room order, game speed, major),
// then the scripts are bound and the global initialisation codes run. False: a script could
// not be bound and the game must not start.
bool Game_Prepare();
// After the archive is linked: the global object becomes the object model's global and the
// collector's thread starts.
void Runner_StartCollector();
