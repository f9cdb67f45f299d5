// The runner interface table handed to each native library's initialise export.
#pragma once

struct KvRunnerInterface;

// A table filled with the runtime's entry points (a fresh copy each call).
void Extension_FillInterface(KvRunnerInterface* table);
// The 32-bit word slot 54 points at (the library's to use; the runtime leaves it alone).
int* Extension_LibraryWord();
