// The process environment.
#pragma once
#include <string>

// True and the value when the variable is set (an empty value counts as set).
bool Host_GetEnvironmentVariable(const char* name, std::string* value);
