// The program's entry: the '@' file rule, the restart loop, start-up, the main loop and the
// ordered shutdown. Returns the process exit code.
#pragma once
#include <string>

struct CompiledGameDescriptor;

// argv as the process got it; game is the compiled game linked into the program (or null).
int WinMain(int argc, char** argv, const CompiledGameDescriptor* game);

// Moves every plain file of the folder whose name holds '@' into the folders the '@'s name
// (each '@' a path separator). Names with an empty, "." or ".." part are left alone so that
// nothing can move outside the folder. Returns the number of files moved.
int Runner_MoveAtFiles(const std::string& folder);
