// Host system services: what the engine needs of the operating system's process,
// file-system and environment interfaces, answered over POSIX and Linux.
#pragma once
#include <string>

// Full path of the running executable ("" when it cannot be read).
std::string Host_ExecutablePath();
// True when the path names a readable regular file.
bool Host_FileReadable(const std::string& path);
