// The dialogs a game asks the player through: messages, yes/no questions, text entry, login
// and file choosers. A provider answers them: the display one (message boxes and a small
// window of our own, never the game's device), the headless one (messages printed, every
// question cancelled) and a scripted one tests fill with answers. Names no SDL type.
#pragma once
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

enum class HostDialogKind { kMessage, kQuestion, kTextEntry, kLogin, kOpenFile, kSaveFile };

struct HostDialogRequest {
  HostDialogKind kind = HostDialogKind::kMessage;
  const char* caller = "";   // the builtin asking, for the headless log
  std::string caption;       // window title
  std::string text;          // prompt, message, user name, or a file dialog's default name
  std::string second;        // default text or password
  std::string filter;        // file dialogs: "description|patterns|description|patterns..."
  std::string directory;     // file dialogs: where to start ("" the current folder)
  // A message with buttons of its own (the first is the default): always in our window, and
  // the answer names the button pressed.
  std::vector<std::string> buttons;
};

struct HostDialogAnswer {
  bool ok = false;       // OK or Yes; false for Cancel, No and closing the window
  std::string text;      // entered text, user name, or the chosen path
  std::string second;    // password
  // A message with buttons: the one pressed; kDialogClosed when its window was closed, another
  // window's close or SIGTERM ended it; kDialogNotShown when no window could be made.
  int button = -1;
};
constexpr int kDialogClosed = -1, kDialogNotShown = -2;

// A dialog open without blocking: polled once per frame until it answers.
class HostDialogSession {
 public:
  virtual ~HostDialogSession() = default;
  // True once answered, with the answer.
  virtual bool Poll(HostDialogAnswer* answer) = 0;
  // The window's id in the host's event queue (0 without a window): tests post events to it.
  virtual uint32_t WindowId() const { return 0; }
};

class HostDialogProvider {
 public:
  virtual ~HostDialogProvider() = default;
  // Blocks until the player answers.
  virtual HostDialogAnswer Run(const HostDialogRequest& request) = 0;
  // Opens without blocking; the game runs on while it is open.
  virtual std::unique_ptr<HostDialogSession> Open(const HostDialogRequest& request) = 0;
};

// The provider in use: the one set, else the display provider when windows can be shown
// (not headless), else the headless one.
HostDialogProvider& Host_Dialog_Provider();
// Null puts the default choice back. The caller keeps ownership.
void Host_Dialog_SetProvider(HostDialogProvider* provider);
// Where the headless provider prints messages and its one-time "no display" lines.
void Host_Dialog_SetOutput(void (*print)(const char* line));

// Headless: messages printed and answered OK; everything else cancelled, with
// "<caller>: no display, dialog cancelled" printed once per caller.
std::unique_ptr<HostDialogProvider> Host_Dialog_NewHeadless();
// The display provider: every dialog in a window of our own, in this process. A modal one ends
// as cancelled when the run is asked to end (SIGTERM, SIGINT) or another window of the
// process is closed, which then reaches the game. Where no window can be made a dialog is
// answered as headless.
std::unique_ptr<HostDialogProvider> Host_Dialog_NewDisplay();

// Answers from a queue, oldest first; with the queue empty every dialog is cancelled.
// Modeless dialogs answer at their first poll, or after `pollsBeforeAnswer` polls.
class HostDialogScripted : public HostDialogProvider {
 public:
  void Push(HostDialogAnswer answer) { answers_.push_back(std::move(answer)); }
  HostDialogAnswer Run(const HostDialogRequest& request) override;
  std::unique_ptr<HostDialogSession> Open(const HostDialogRequest& request) override;
  const std::vector<HostDialogRequest>& Shown() const { return shown_; }
  int pollsBeforeAnswer = 0;

 private:
  HostDialogAnswer Next();
  std::deque<HostDialogAnswer> answers_;
  std::vector<HostDialogRequest> shown_;
};

// The file dialogs' filter: description and pattern pairs ("Images|*.png;*.jpg|All|*.*").
struct HostFileFilter {
  std::string description;
  std::vector<std::string> patterns;
};
std::vector<HostFileFilter> Host_Dialog_ParseFilter(const std::string& filter);
// The save dialog's default extension: after the first '.' following the first '|',
// up to the next ';' or '|' ("" when none, or when it is a wildcard).
std::string Host_Dialog_DefaultExtension(const std::string& filter);
// Entries of a folder matching any of the patterns (fnmatch), folders first, then files,
// each sorted by name; folders are listed with a trailing '/', "." and hidden entries left out.
std::vector<std::string> Host_Dialog_ListFolder(const std::string& folder, const std::vector<std::string>& patterns);
// The save dialog's name: the default extension added when the name has none.
std::string Host_Dialog_WithExtension(const std::string& name, const std::string& extension);

// Text fitting: grows a label to hold every line of its text. Pieces end after each '\n';
// each adds one line, the last (unterminated) one the lines its wrapped height needs.
// measure(piece) gives the wrapped height of a piece in the label's width.
struct HostDialogFit {
  int lines = 0;
  int delta = 0;   // lines * lineHeight - labelHeight: how far the window grows and controls move
};
HostDialogFit Host_Dialog_FitText(const std::string& text, int lineHeight, int labelHeight,
                                  int (*measure)(const std::string& piece, void* context), void* context);
