// Starts "Xvfb :N" on a free display number and points DISPLAY at it for this process, so
// window tests run without a desktop and without touching the user's display. Each test
// program starts its search at its own number, so programs run side by side rarely race.
#pragma once
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "tests/support/NumberedName.h"

class PrivateXServer {
 public:
  explicit PrivateXServer(int firstDisplay) : first_(firstDisplay) {}
  PrivateXServer(const PrivateXServer&) = delete;
  PrivateXServer& operator=(const PrivateXServer&) = delete;

  bool Start() {
    if (access("/usr/bin/Xvfb", X_OK) != 0) return false;
    for (int n = first_ + (getpid() % 40); n < first_ + 100; ++n) {
      std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
      struct stat st;
      if (stat(lock.c_str(), &st) == 0) continue;
      pid_t pid = fork();
      if (pid == 0) {
        std::string d = NumberedName(":", n);
        if (!freopen("/dev/null", "w", stderr)) _exit(127);
        execl("/usr/bin/Xvfb", "Xvfb", d.c_str(), "-screen", "0", "640x480x24", "-nolisten", "tcp",
              static_cast<char*>(nullptr));
        _exit(127);
      }
      if (pid < 0) return false;
      std::string sock = "/tmp/.X11-unix/X" + std::to_string(n);
      for (int i = 0; i < 100; ++i) {
        // The socket may be another program's server that took this number a moment before
        // ours: only the lock naming our child makes the display ours.
        if (stat(sock.c_str(), &st) == 0 && LockNames(lock, pid)) {
          pid_ = pid;
          setenv("DISPLAY", NumberedName(":", n).c_str(), 1);
          return true;
        }
        int status;
        if (waitpid(pid, &status, WNOHANG) == pid) break;  // it died (display taken): try the next
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    return false;
  }
  ~PrivateXServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (saved_.empty()) unsetenv("DISPLAY");
    else setenv("DISPLAY", saved_.c_str(), 1);
  }

 private:
  static bool LockNames(const std::string& lock, pid_t pid) {
    FILE* f = fopen(lock.c_str(), "r");
    if (!f) return false;
    long owner = -1;
    int got = fscanf(f, "%ld", &owner);
    fclose(f);
    return got == 1 && owner == static_cast<long>(pid);
  }

  int first_;
  pid_t pid_ = 0;
  std::string saved_ = getenv("DISPLAY") ? getenv("DISPLAY") : "";
};
