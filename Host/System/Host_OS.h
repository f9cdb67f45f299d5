// Host operating-system queries behind the application builtins. Stands in for the Windows
// user-locale, file-version, and shell-open calls: the locale
// comes from LC_ALL, LC_MESSAGES and LANG, the version from the kernel release, and URLs go to the desktop's opener (xdg-open) as one
// argument of a spawned process, never through a shell.
#pragma once
#include <cstdint>
#include <string>

// Splits a locale name such as "de_AT.UTF-8@euro" into "de" and "AT". "C", "POSIX", an
// empty or missing name give "en" and "".
void Host_OS_ParseLocale(const char* name, std::string* language, std::string* region);
// The user's locale: the first set and non-empty of LC_ALL, LC_MESSAGES, LANG.
void Host_OS_Locale(std::string* language, std::string* region);

// The kernel release as major * 65,536 + minor (6.1 gives 393,217); -1 when unreadable.
int64_t Host_OS_KernelVersion();

// Whether an interface other than loopback is up, running and has an address.
bool Host_OS_NetworkConnected();

// Hands `target` to the desktop opener as its single argument (posix_spawnp of "xdg-open",
// found on PATH, no shell) and waits for the opener to finish. True when it ran and exited 0.
bool Host_OS_OpenWithDesktop(const std::string& target);

// The canonical absolute path with every link resolved; false when it does not exist.
bool Host_OS_RealPath(const std::string& path, std::string* out);
