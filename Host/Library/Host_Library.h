// Host dynamic libraries: stands in for the Windows library loader (LoadLibraryW,
// GetProcAddress, FreeLibrary, FormatMessageA) over dlopen, dlsym and dlclose, and the
// inspection that explains why a file would not load (wrong format, wrong machine).
#pragma once
#include <string>

// Loads the library at an absolute path (symbols resolved now, kept local). Null and the
// loader's message in *error when it fails.
void* Host_Library_Open(const std::string& path, std::string* error);
void* Host_Library_Symbol(void* module, const char* name);
void Host_Library_Close(void* module);

// Why the file at `path` is not a library this process can load: "" when it looks like one
// of this machine. Reads at most the file's first 64 bytes.
std::string Host_Library_Explain(const std::string& path);
// The ELF machine number of this process (62 on x86-64) and a machine number's name.
int Host_Library_OwnMachine();
const char* Host_Library_MachineName(int machine);
