// Stands in for the Windows process and file services (GetModuleFileNameW and friends)
// over /proc and POSIX. Depends on nothing but the C library.
#include "Host/System/Host_System.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <vector>

std::string Host_ExecutablePath() {
  std::vector<char> buf(PATH_MAX + 1);
  for (;;) {
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return std::string();
    if (static_cast<size_t>(n) < buf.size()) return std::string(buf.data(), static_cast<size_t>(n));
    buf.resize(buf.size() * 2);
  }
}

bool Host_FileReadable(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return access(path.c_str(), R_OK) == 0;
}
