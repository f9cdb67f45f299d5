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
// Per-game state from the archive header: next instance id, room order, game speed, major.
void Game_Prepare();
