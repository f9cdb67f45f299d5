// The builtin table and built-in variables as the runner registers them: the categories in
// their fixed order, each area's registration in its place, and the game builtins the shell
// owns (game_end, game_restart, tql_release_mode).
#pragma once

// Registers the builtins category by category (the pre-scan calls it once the header is read).
void Runner_RegisterBuiltins();
// Registers the built-in variables (instance ones first).
void Runner_RegisterBuiltinVariables();

// The runtime's checked mode (on at start): tql_release_mode(on) applies checked = on < 0.5,
// rebinding the builtins that have unchecked fast forms (ds_grid_get, ds_grid_set).
void Runner_ApplyReleaseMode(bool checked);
bool Runner_CheckedMode();
