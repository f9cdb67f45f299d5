// The builtin table and built-in variables as the runner registers them: the categories in
// their fixed order, each area's registration in its place, and the game builtins the shell
// owns (game_end, game_restart).
#pragma once

// Registers the builtins category by category (the pre-scan calls it once the header is read).
void Runner_RegisterBuiltins();
// Registers the built-in variables (instance ones first).
void Runner_RegisterBuiltinVariables();
