// Whole-file reads and the user's folders, over POSIX.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Reads the file whole into out. False with a reason in error when it cannot.
bool Host_ReadWholeFile(const std::string& path, std::vector<uint8_t>& out, std::string* error);
// Writes data to path whole or not at all (temporary file, then rename).
bool Host_WriteWholeFile(const std::string& path, const void* data, size_t size, std::string* error);
// The environment variable's value ("" when unset).
std::string Host_GetEnv(const char* name);
// The user's home folder from $HOME, else the password database ("" when unknown).
std::string Host_HomeDirectory();
