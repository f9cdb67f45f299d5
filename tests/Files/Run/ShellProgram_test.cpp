// The runner program itself, started as a user starts it: without any display, and under a
// bare X server on which message boxes fail.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/PrivateXServer.h"

extern char** environ;

namespace {
const std::string kRunner = KV_RUNNER;

// A folder of this process's own: other test programs and checkouts run beside it.
struct ScratchDir {
  std::string path;
  ScratchDir() {
    char name[] = "/tmp/kv_program_XXXXXX";
    path = mkdtemp(name) ? name : "";
  }
  ~ScratchDir() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
};

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The runner started in `dir` with `args`, its output in files there; `env` changes the
// environment (an empty value removes the name). -1 when it could not be started.
pid_t StartRunner(const std::string& dir, const std::vector<std::string>& args,
                  const std::map<std::string, std::string>& env, const std::string& tag) {
  std::vector<std::string> envStrings;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    if (env.count(entry.substr(0, entry.find('=')))) continue;
    envStrings.push_back(entry);
  }
  for (const auto& [name, value] : env)
    if (!value.empty()) envStrings.push_back(name + "=" + value);
  std::vector<std::string> argStrings{kRunner};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<char*> argv, envp;
  for (std::string& a : argStrings) argv.push_back(a.data());
  for (std::string& e : envStrings) envp.push_back(e.data());
  argv.push_back(nullptr);
  envp.push_back(nullptr);
  const int out = open((dir + "/" + tag + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int err = open((dir + "/" + tag + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = out >= 0 && err >= 0 ? fork() : -1;
  if (pid == 0) {
    // Only calls that are safe after a fork in a threaded process.
    if (chdir(dir.c_str()) != 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(120);
    execve(argv[0], argv.data(), envp.data());
    _exit(121);
  }
  if (out >= 0) close(out);
  if (err >= 0) close(err);
  return pid;
}

// The exit code (minus the signal's number when a signal ended it); a run still going after
// `seconds` is killed and gives -1000.
int WaitForExit(pid_t pid, int seconds, const std::function<void()>& meanwhile = nullptr) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > end) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1000;
    }
    if (meanwhile) meanwhile();
    else usleep(5000);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

const std::map<std::string, std::string> kNoDisplay = {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"KV_HEADLESS", ""}};
}  // namespace

// With no display the build's demo game (data.win beside the runner) loads, starts its first
// room and ends with 0 by itself, saying why, instead of running frames no one can see.
TEST(ShellProgram, WithoutAnyDisplayTheDemoEndsByItselfWithZero) {
  ScratchDir dir;
  ASSERT_FALSE(dir.path.empty());
  pid_t pid = StartRunner(dir.path, {}, kNoDisplay, "nodisplay");
  ASSERT_GT(pid, 0);
  EXPECT_EQ(WaitForExit(pid, 60), 0) << ReadAll(dir.path + "/nodisplay.err");
  std::string out = ReadAll(dir.path + "/nodisplay.out");
  EXPECT_NE(out.find("No display to open a window on: running headless"), std::string::npos) << out;
}

// SDL's message box cannot be shown on a bare X server (it has no fonts for it): a game that
// cannot start leaves its reason on standard error and exits 1.
TEST(ShellProgram, UnderABareXServerAFailedStartUpLeavesItsReasonOnStandardError) {
  PrivateXServer x(260);
  if (!x.Start()) GTEST_SKIP() << "Xvfb is not available";
  ScratchDir dir;
  ASSERT_FALSE(dir.path.empty());
  std::ofstream(dir.path + "/empty.win").flush();
  struct Case {
    const char* game;
    const char* reason;
  } cases[] = {{"empty.win", "empty.win is not an archive: it does not start with FORM"},
               {"none.win", "Unable to find game!!: "}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.game);
    pid_t pid = StartRunner(dir.path, {"-game", c.game}, {{"KV_HEADLESS", ""}}, c.game);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(WaitForExit(pid, 60), 1) << "(-1000: still running after a minute, a box waiting for a click?)";
    std::string err = ReadAll(dir.path + "/" + c.game + ".err");
    EXPECT_NE(err.find(c.reason), std::string::npos) << err;
  }
}
