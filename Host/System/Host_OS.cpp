// Locale, kernel release, network state and the desktop opener.
#include "Host/System/Host_OS.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <spawn.h>
#include <sys/utsname.h>
#include <sys/wait.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Asks the system for locale, kernel version, network state and real paths, and starts the desktop
// opener. The functions keep no state of their own, so each call asks afresh. The environment
// declared here is passed on to the spawned opener.
extern char** environ;

void Host_OS_ParseLocale(const char* name, std::string* language, std::string* region) {
  language->assign("en");
  region->clear();
  if (!name || !*name || std::strcmp(name, "C") == 0 || std::strcmp(name, "POSIX") == 0) return;
  // "C.UTF-8" is the "C" locale with an encoding and gets the same "en" answer.
  if (std::strncmp(name, "C.", 2) == 0) return;
  std::string s(name);
  size_t end = s.find_first_of(".@");
  if (end != std::string::npos) s.resize(end);
  size_t sep = s.find('_');
  // Without "_" sep is npos and substr takes the whole name: "eo" gives language "eo" and an empty
  // region.
  std::string lang = s.substr(0, sep);
  if (lang.empty()) return;
  // ISO names are short; anything longer is not a locale we can answer with.
  if (lang.size() > 9) lang.resize(9);
  language->assign(lang);
  if (sep != std::string::npos) {
    std::string r = s.substr(sep + 1);
    if (r.size() > 9) r.resize(9);
    region->assign(r);
  }
}

void Host_OS_Locale(std::string* language, std::string* region) {
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(var);
    if (v && *v) return Host_OS_ParseLocale(v, language, region);
  }
  Host_OS_ParseLocale(nullptr, language, region);
}

int64_t Host_OS_KernelVersion() {
  utsname u{};
  if (uname(&u) != 0) return -1;
  unsigned major = 0, minor = 0;
  // Reading stops after the second number, so "6.1.0-13" gives 6 and 1.
  if (std::sscanf(u.release, "%u.%u", &major, &minor) != 2) return -1;
  return static_cast<int64_t>(major) * 65536 + minor;
}

bool Host_OS_NetworkConnected() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  bool up = false;
  for (ifaddrs* a = list; a && !up; a = a->ifa_next) {
    // An interface can be listed without an address, and the family test below would then read
    // through null.
    if (!a->ifa_addr) continue;
    const unsigned flags = a->ifa_flags;
    if ((flags & IFF_UP) && (flags & IFF_RUNNING) && !(flags & IFF_LOOPBACK) &&
        (a->ifa_addr->sa_family == AF_INET || a->ifa_addr->sa_family == AF_INET6))
      up = true;
  }
  freeifaddrs(list);
  return up;
}

bool Host_OS_OpenWithDesktop(const std::string& target) {
  char program[] = "xdg-open";
  // argv takes writable characters, so the target is copied.
  std::string arg = target;
  char* argv[] = {program, arg.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, program, nullptr, nullptr, argv, environ) != 0) return false;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    // A signal may interrupt the wait; it is resumed so that the child's exit status is still
    // collected.
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool Host_OS_RealPath(const std::string& path, std::string* out) {
  // With a null buffer realpath allocates the result, which must be freed here.
  char* r = realpath(path.c_str(), nullptr);
  if (!r) return false;
  out->assign(r);
  std::free(r);
  return true;
}
