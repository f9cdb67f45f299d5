// The runner program itself, started as a user starts it: without any display, under a bare
// X server where its dialogs show in a window of its own, ended by signals, and without a
// sound card.
#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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
    // Only calls that are safe after a fork in a threaded process. A group of its own: what
    // the run leaves behind can be looked for.
    if (setpgid(0, 0) != 0 || chdir(dir.c_str()) != 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(120);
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

// Watches a display for windows being mapped, and closes them as a window manager's close
// box does.
class WindowWatch {
 public:
  bool Open() {
    display_ = XOpenDisplay(nullptr);
    if (!display_) return false;
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
    XSync(display_, False);
    return true;
  }
  ~WindowWatch() {
    if (display_) XCloseDisplay(display_);
  }
  // The next window mapped within `ms`, 0 when none was.
  Window WaitForMap(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      while (XPending(display_)) {
        XEvent e;
        XNextEvent(display_, &e);
        if (e.type == MapNotify && !e.xmap.override_redirect) return e.xmap.window;
      }
      pollfd p{ConnectionNumber(display_), POLLIN, 0};
      poll(&p, 1, 10);
    }
    return 0;
  }
  void Close(Window w) {
    XEvent m{};
    m.xclient.type = ClientMessage;
    m.xclient.window = w;
    m.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    m.xclient.format = 32;
    m.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    m.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, w, False, NoEventMask, &m);
    XFlush(display_);
  }

 private:
  Display* display_ = nullptr;
};

// A game that cannot start shows its reason in a dialog window of the runner's own and on
// standard error at once. A SIGTERM ends the run and the dialog with 143; closing the dialog
// ends it with 1. Nothing is left behind: the dialog is no process of its own.
TEST(ShellProgram, AFailedStartUpShowsItsReasonAndASignalOrACloseEndsRunAndDialog) {
  PrivateXServer x(260);
  if (!x.Start()) GTEST_SKIP() << "Xvfb is not available";
  WindowWatch watch;
  ASSERT_TRUE(watch.Open());
  ScratchDir dir;
  ASSERT_FALSE(dir.path.empty());
  std::ofstream(dir.path + "/empty.win").flush();
  {
    // An archive cut short inside its second chunk.
    std::ofstream cut(dir.path + "/cut.win", std::ios::binary);
    const unsigned char image[] = {'F', 'O', 'R', 'M', 40, 0, 0, 0, 'G', 'E', 'N', '8', 4, 0, 0, 0, 1, 2, 3, 4,
                                   'S', 'P', 'R', 'T', 24, 0, 0, 0, 9, 9};
    cut.write(reinterpret_cast<const char*>(image), sizeof image);
  }
  struct Case {
    const char* game;
    bool signal;   // else the dialog's window is closed
    const char* reason;
    int exitCode;
  } cases[] = {{"empty.win", true, "empty.win is not an archive: it does not start with FORM", 143},
               {"none.win", false, "Unable to find game!!: ", 1},
               {"cut.win", true, "the file is cut short inside chunk SPRT at offset 0x14 (24 bytes, of which 2 are present)", 143},
               {"cut.win", false, "the file is cut short inside chunk SPRT", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.game) + (c.signal ? " SIGTERM" : " close"));
    const std::string tag = std::string(c.game) + (c.signal ? ".term" : ".close");
    pid_t pid = StartRunner(dir.path, {"-game", c.game}, {{"KV_HEADLESS", ""}}, tag);
    ASSERT_GT(pid, 0);
    const Window shown = watch.WaitForMap(30000);
    ASSERT_NE(shown, 0u) << "no dialog window: " << ReadAll(dir.path + "/" + tag + ".err");
    // The reason is on standard error while the dialog shows.
    const std::string err = ReadAll(dir.path + "/" + tag + ".err");
    EXPECT_NE(err.find(c.reason), std::string::npos) << err;
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), 0) << "the run did not wait for the dialog";
    const auto asked = std::chrono::steady_clock::now();
    if (c.signal) kill(pid, SIGTERM);
    else watch.Close(shown);
    EXPECT_EQ(WaitForExit(pid, 20), c.exitCode) << "(-1000: still running 20 s after it was asked to end)";
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(5));
    // No dialog process outlives the run: its process group is empty.
    EXPECT_EQ(kill(-pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
  }
}

// A windowless run of the demo ends cleanly on SIGTERM or SIGINT: exit 128 + the signal, no
// close line, and the process gone within a few seconds.
TEST(ShellProgram, ASignalEndsARunningGameCleanlyWithOneHundredTwentyEightPlusItsNumber) {
  struct Case {
    int signal;
    int exitCode;
  } cases[] = {{SIGTERM, 143}, {SIGINT, 130}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signal);
    ScratchDir dir;
    ASSERT_FALSE(dir.path.empty());
    std::map<std::string, std::string> env = kNoDisplay;
    env["KV_HEADLESS"] = "1";
    env["XDG_DATA_HOME"] = dir.path;
    pid_t pid = StartRunner(dir.path, {}, env, "signal");
    ASSERT_GT(pid, 0);
    // Running frames: the start-up has printed its banner and the game is going.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (ReadAll(dir.path + "/signal.out").find("Run_Start") == std::string::npos && std::chrono::steady_clock::now() < until &&
           waitpid(pid, nullptr, WNOHANG) == 0)
      usleep(20000);
    usleep(300000);
    const auto asked = std::chrono::steady_clock::now();
    kill(pid, c.signal);
    EXPECT_EQ(WaitForExit(pid, 20), c.exitCode) << ReadAll(dir.path + "/signal.err");
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(5));
    EXPECT_EQ(ReadAll(dir.path + "/signal.out").find("###game_end###"), std::string::npos);
  }
}

// Without a sound card (none on a build machine; a run there gets no device) the run says so
// in one line: the sound library's own complaints stay off its output.
TEST(ShellProgram, WithoutASoundCardOneLineSaysSo) {
  ScratchDir dir;
  ASSERT_FALSE(dir.path.empty());
  std::map<std::string, std::string> env = kNoDisplay;
  env["KV_HEADLESS"] = "1";
  env["XDG_DATA_HOME"] = dir.path;
  env["SDL_AUDIODRIVER"] = "alsa";
  // An empty configuration: no device, as on a machine without a card.
  env["ALSA_CONFIG_PATH"] = dir.path + "/empty-alsa.conf";
  std::ofstream(dir.path + "/empty-alsa.conf").flush();
  pid_t pid = StartRunner(dir.path, {}, env, "sound");
  ASSERT_GT(pid, 0);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (ReadAll(dir.path + "/sound.out").find("Run_Start") == std::string::npos && std::chrono::steady_clock::now() < until &&
         waitpid(pid, nullptr, WNOHANG) == 0)
    usleep(20000);
  kill(pid, SIGTERM);
  EXPECT_EQ(WaitForExit(pid, 20), 143);
  const std::string all = ReadAll(dir.path + "/sound.out") + ReadAll(dir.path + "/sound.err");
  EXPECT_EQ(all.find("ALSA"), std::string::npos) << all;
  const std::string line = "Could not initialize audio output device.  Falling back to use dummy output.\n";
  const size_t at = all.find(line);
  EXPECT_NE(at, std::string::npos) << all;
  EXPECT_EQ(all.find(line, at + 1), std::string::npos) << all;
}
