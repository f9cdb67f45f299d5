// The display provider: a small window of our own (SDL window and renderer, FreeType text) for
// every dialog. The system's message box is not used: on X11 it runs in a child process that a
// SIGTERM to the game cannot end.
#include <SDL2/SDL.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>

#include "Host/Dialog/Host_Dialog.h"
#include "Host/Dialog/Host_DialogPrivate.h"
#include "Host/System/Host_Signal.h"

namespace {

// Dialog units to pixels for the templates' sizes.
constexpr double kUnitX = 1.5, kUnitY = 1.625;
// Written as 0xAARRGGBB, the layout shared by DialogCanvas and the SDL_PIXELFORMAT_ARGB8888
// texture that Render fills.
constexpr uint32_t kFace = 0xFFF0F0F0, kWhite = 0xFFFFFFFF, kInk = 0xFF000000, kEdge = 0xFF7A7A7A,
                   kFocus = 0xFF0078D7, kSelected = 0xFFCCE4F7, kGrey = 0xFF606060;

// ---- events for our windows -------------------------------------------------------------------
// A filter on SDL's queue takes the events of open dialog windows off the game's pump.
std::mutex s_eventsMutex;
// Events waiting for each open dialog, by window id. Create adds an id once the window exists, the
// destructor erases it, and Filter takes only events whose id is found. Guarded by s_eventsMutex.
std::map<uint32_t, std::deque<SDL_Event>> s_events;
// The filter in place before ours, still called for the events that Filter doesn't take.
SDL_EventFilter s_previousFilter = nullptr;
void* s_previousData = nullptr;

// Returns 0 for events tied to no window. SDL gives no window that id, so Filter passes them on.
uint32_t WindowOf(const SDL_Event& e) {
  switch (e.type) {
    case SDL_WINDOWEVENT: return e.window.windowID;
    case SDL_KEYDOWN:
    case SDL_KEYUP: return e.key.windowID;
    case SDL_TEXTINPUT: return e.text.windowID;
    case SDL_TEXTEDITING: return e.edit.windowID;
    case SDL_MOUSEMOTION: return e.motion.windowID;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: return e.button.windowID;
    case SDL_MOUSEWHEEL: return e.wheel.windowID;
    default: return 0;
  }
}

// SDL calls this as an event is pushed, possibly on another thread, hence the lock. Returning 0
// keeps the event out of SDL's queue, so the game doesn't see input meant for a dialog. The lock
// is released before the earlier filter runs.
int SDLCALL Filter(void* data, SDL_Event* e) {
  const uint32_t id = WindowOf(*e);
  if (id != 0) {
    std::lock_guard<std::mutex> lock(s_eventsMutex);
    auto it = s_events.find(id);
    if (it != s_events.end()) {
      it->second.push_back(*e);
      return 0;
    }
  }
  (void)data;
  return s_previousFilter ? s_previousFilter(s_previousData, e) : 1;
}

void InstallFilter() {
  static bool installed = false;
  // A second install would read back Filter itself as the previous filter, and Filter would then
  // call itself without end.
  if (installed) return;
  installed = true;
  SDL_GetEventFilter(&s_previousFilter, &s_previousData);
  SDL_SetEventFilter(Filter, nullptr);
}

bool IsDirectory(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
bool IsFile(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}
// "/a.png" gives "/" and "pic.png" gives ".", so the result can be tested as a folder in both
// cases.
std::string Parent(const std::string& p) {
  const size_t slash = p.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : p.substr(0, slash);
}
// Join("/", "a") gives "/a" without doubling the slash, and Join("/home", "") gives "/home/",
// ready for a name to be typed after it.
std::string Join(const std::string& folder, const std::string& name) {
  return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}
// Resolves links and "..", so accepting "/home/game/../" lists "/home" and the path doesn't grow
// with each step up. A path that cannot be resolved comes back as given.
std::string Canonical(const std::string& p) {
  char buf[PATH_MAX];
  return realpath(p.c_str(), buf) ? std::string(buf) : p;
}

// Act carries out kAccept, kCancel and kCycleFilter; kPress is settled in Handle, which has the
// clicked button's index at hand.
enum Action { kNone, kAccept, kCancel, kCycleFilter, kPress };

struct Control {
  enum Kind { kLabel, kCentredLabel, kEdit, kPassword, kButton, kList } kind;
  DialogRect r;
  std::string text;
  Action action = kNone;
  bool isDefault = false;
  int index = -1;   // kPress: which of the request's buttons
};

// A dialog window: its controls after the kind's template, events, drawing and the answer.
class DialogWindow : public HostDialogSession {
 public:
  // Also runs on a half-built window after Create fails, so each handle is tested first. The lock
  // ends before SDL_DestroyWindow, because destroying a window can push events through Filter,
  // which takes the same mutex.
  ~DialogWindow() override {
    {
      std::lock_guard<std::mutex> lock(s_eventsMutex);
      if (window_) s_events.erase(SDL_GetWindowID(window_));
    }
    if (texture_) SDL_DestroyTexture(texture_);
    if (renderer_) SDL_DestroyRenderer(renderer_);
    if (window_) SDL_DestroyWindow(window_);
    if (video_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }
  bool Create(const HostDialogRequest& request);
  bool Poll(HostDialogAnswer* answer) override;
  uint32_t WindowId() const override { return window_ ? SDL_GetWindowID(window_) : 0; }

 private:
  // Takes template units and stores pixels, rounded down: 17, 16, 248, 8 becomes 25, 26, 372, 13.
  // The returned reference holds only until the next Add, which may move the vector's contents.
  Control& Add(Control::Kind kind, int x, int y, int w, int h, std::string text = "", Action action = kNone) {
    Control c{kind, {int(x * kUnitX), int(y * kUnitY), int(w * kUnitX), int(h * kUnitY)}, std::move(text), action};
    controls_.push_back(c);
    return controls_.back();
  }
  void BuildTemplate();
  void FitText(size_t label, std::initializer_list<size_t> moved) { FitText(label, std::vector<size_t>(moved)); }
  void FitText(size_t label, const std::vector<size_t>& moved);
  void Handle(const SDL_Event& e);
  void Act(Action a);
  void Render();
  Control* Focused() { return focus_ >= 0 ? &controls_[size_t(focus_)] : nullptr; }
  // File dialogs.
  bool IsFileDialog() const { return request_.kind == HostDialogKind::kOpenFile || request_.kind == HostDialogKind::kSaveFile; }
  void EnterFolder(const std::string& folder);
  void Relist();
  void Choose(int row);
  bool AcceptFile();

  HostDialogRequest request_;
  // One face for every dialog window of the run.
  static DialogFont font_;
  DialogCanvas canvas_;
  std::vector<Control> controls_;
  int width_ = 0, height_ = 0;   // template units until built, then pixels
  int grow_ = 0;                  // pixels the fitted label added
  int focus_ = -1;
  bool video_ = false, done_ = false;
  HostDialogAnswer answer_;
  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* texture_ = nullptr;
  // File dialog state.
  std::vector<HostFileFilter> filters_;
  size_t filterIndex_ = 0;
  // confirmed_ is the existing file the player was last warned about; accepting the same path
  // again lets it through.
  std::string folder_, extension_, confirmed_;
  std::vector<std::string> entries_;
  // selected_ is a row of entries_, the others are positions in controls_. -1 means none, as in
  // dialogs that have no such control.
  int selected_ = -1, path_ = -1, list_ = -1, status_ = -1, filterLine_ = -1;
};

// The order of the Add calls matters: Act reads entered text by position (1 for text entry, 2 and
// 3 for login), and focus_ and FitText use positions too. The font must be loaded first, since
// FitText measures with it.
void DialogWindow::BuildTemplate() {
  const HostDialogRequest& q = request_;
  switch (q.kind) {
    case HostDialogKind::kTextEntry: {
      width_ = 319, height_ = 74;
      Add(Control::kLabel, 17, 16, 248, 8, q.text);
      Add(Control::kEdit, 17, 27, 282, 14, q.second);
      Add(Control::kButton, 205, 53, 50, 14, "OK", kAccept).isDefault = true;
      Add(Control::kButton, 262, 53, 50, 14, "Cancel", kCancel);
      focus_ = 1;
      FitText(0, {1, 2, 3});
      break;
    }
    case HostDialogKind::kQuestion:
      width_ = 319, height_ = 74;
      Add(Control::kCentredLabel, 17, 16, 286, 30, q.text);
      Add(Control::kButton, 60, 53, 50, 14, "Yes", kAccept).isDefault = true;
      Add(Control::kButton, 211, 53, 50, 14, "No", kCancel);
      FitText(0, {1, 2});
      break;
    case HostDialogKind::kMessage:
      if (!q.buttons.empty()) {
        // The request's buttons, right-aligned under the text, the first the default.
        const int n = int(q.buttons.size());
        // Each button takes 57 units, 50 for itself and 7 for the gap. Five need 14 + 285 = 299
        // and fit in 316; six widen the window to 356.
        width_ = std::max(316, 14 + n * 57), height_ = 92;
        Add(Control::kLabel, 17, 14, width_ - 37, 51, q.text);
        std::vector<size_t> moved;
        for (int i = 0; i < n; ++i) {
          moved.push_back(controls_.size());
          // Two buttons in 316 units start at 202 and 259, so the last one ends at 309, 7 units
          // short of the window's edge.
          Control& b = Add(Control::kButton, width_ - 7 - (n - i) * 57 + 7, 71, 50, 14, q.buttons[size_t(i)], kPress);
          b.index = i;
          b.isDefault = i == 0;
        }
        FitText(0, moved);
        break;
      }
      width_ = 316, height_ = 92;
      Add(Control::kLabel, 17, 14, 279, 51, q.text);
      Add(Control::kButton, 259, 71, 50, 14, "OK", kAccept).isDefault = true;
      FitText(0, {1});
      break;
    case HostDialogKind::kLogin:
      width_ = 197, height_ = 82;
      Add(Control::kLabel, 14, 20, 38, 12, "Username");
      Add(Control::kLabel, 15, 39, 38, 12, "Password");
      Add(Control::kEdit, 55, 20, 124, 14, q.text);
      Add(Control::kPassword, 55, 38, 123, 14, q.second);
      Add(Control::kButton, 7, 61, 50, 14, "OK", kAccept).isDefault = true;
      Add(Control::kButton, 140, 61, 50, 14, "Cancel", kCancel);
      focus_ = 2;
      break;
    case HostDialogKind::kOpenFile:
    case HostDialogKind::kSaveFile: {
      const bool save = q.kind == HostDialogKind::kSaveFile;
      width_ = 360, height_ = 222;
      filters_ = Host_Dialog_ParseFilter(q.filter);
      extension_ = save ? Host_Dialog_DefaultExtension(q.filter) : "";
      path_ = int(controls_.size());
      Add(Control::kEdit, 7, 7, 346, 14);
      filterLine_ = int(controls_.size());
      Add(Control::kLabel, 7, 25, 346, 10, "", kCycleFilter);
      list_ = int(controls_.size());
      Add(Control::kList, 7, 38, 346, 152);
      status_ = int(controls_.size());
      Add(Control::kLabel, 7, 195, 230, 20);
      Add(Control::kButton, 247, 201, 50, 14, save ? "Save" : "Open", kAccept).isDefault = true;
      Add(Control::kButton, 303, 201, 50, 14, "Cancel", kCancel);
      focus_ = path_;
      char cwd[PATH_MAX];
      // A start folder that is empty or doesn't exist gives way to the current folder, and to "/"
      // if that cannot be read.
      std::string start = !q.directory.empty() && IsDirectory(q.directory) ? q.directory : (getcwd(cwd, sizeof cwd) ? cwd : "/");
      EnterFolder(Canonical(start));
      // Has to follow EnterFolder, which resets the path field to the bare folder.
      controls_[size_t(path_)].text = Join(folder_, q.text);
      break;
    }
  }
  // Scaled only here, because the button row above reckons with width_ in units. grow_ is in
  // pixels already and is added after scaling: a height of 74 units becomes 120 + grow_.
  width_ = int(width_ * kUnitX);
  height_ = int(height_ * kUnitY) + grow_;
}

// Wraps with the same font and width as Render, so the label is sized for what is drawn. The
// result is a whole number of line heights, which makes the division in Host_Dialog_FitText exact.
int MeasurePiece(const std::string& piece, void* context) {
  auto* self = static_cast<std::pair<DialogFont*, int>*>(context);
  std::string text = piece;
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return int(self->first->Wrap(text, self->second).size()) * self->first->LineHeight();
}

// The label grows to hold its text; the window and the listed controls move by as much.
void DialogWindow::FitText(size_t label, const std::vector<size_t>& moved) {
  Control& l = controls_[label];
  std::pair<DialogFont*, int> context{&font_, l.r.w};
  const HostDialogFit fit = Host_Dialog_FitText(l.text, font_.LineHeight(), l.r.h, MeasurePiece, &context);
  l.r.h = fit.lines * font_.LineHeight();
  // The delta can be negative: with 15-pixel lines, one line in the message label of 82 pixels
  // gives -67, so the window shrinks and the buttons move up.
  grow_ += fit.delta;
  for (size_t i : moved) controls_[i].r.y += fit.delta;
}

// The font comes before the template that measures with it, and the template before the window
// that takes its size. After false the object is fit only to be destroyed, and the destructor
// releases whatever was made.
bool DialogWindow::Create(const HostDialogRequest& request) {
  request_ = request;
  if (!font_.Loaded() && !font_.Load(12)) return false;
  BuildTemplate();
  if (!SDL_WasInit(SDL_INIT_VIDEO)) {
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
    // Remembers that video was started here, so the destructor stops it only in that case and
    // leaves a game's own video running.
    video_ = true;
  }
  InstallFilter();
  // Without this, closing a dialog that is the only window makes SDL post SDL_QUIT, which would
  // reach the game.
  SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
  window_ = SDL_CreateWindow(request.caption.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width_, height_,
                             SDL_WINDOW_SHOWN);
  if (!window_) return false;
  {
    std::lock_guard<std::mutex> lock(s_eventsMutex);
    s_events[SDL_GetWindowID(window_)];
  }
  // A software renderer draws into the window's surface; without this hint SDL backs that
  // surface with a GL context, which costs seconds to load on software-only displays.
  const char* accel = SDL_GetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION);
  // Copied because setting the hint can free the string accel points to. Below, accel only tells
  // whether the hint was set at all.
  const std::string savedAccel = accel ? accel : "";
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, accel ? savedAccel.c_str() : nullptr);
  if (!renderer_) return false;
  texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, width_, height_);
  if (!texture_) return false;
  // SDL sends SDL_TEXTINPUT, the source of typed characters in Handle, only while text input is
  // on.
  SDL_StartTextInput();
  // The first picture has to be drawn here, as Poll redraws only after events.
  Render();
  return true;
}

bool DialogWindow::Poll(HostDialogAnswer* answer) {
  // The run was asked to end: the dialog goes as if closed.
  if (!done_ && Host_Signal_Termination() != 0) Act(kCancel);
  // Called without s_eventsMutex held, because Filter locks it for the events pushed during the
  // pump.
  SDL_PumpEvents();
  std::deque<SDL_Event> events;
  {
    std::lock_guard<std::mutex> lock(s_eventsMutex);
    // Takes the whole queue in one step, so Handle runs without the lock and events that arrive
    // meanwhile wait for the next Poll.
    events.swap(s_events[SDL_GetWindowID(window_)]);
  }
  for (const SDL_Event& e : events) {
    if (done_) break;
    Handle(e);
  }
  if (!done_) {
    if (!events.empty()) Render();   // redrawn only when something happened
    return false;
  }
  *answer = answer_;
  return true;
}

void DialogWindow::Act(Action a) {
  if (a == kCycleFilter && !filters_.empty()) {
    filterIndex_ = (filterIndex_ + 1) % filters_.size();
    Relist();
    return;
  }
  if (a == kCancel) {
    // A fresh answer drops anything stored earlier, so a cancelled dialog carries no text.
    answer_ = HostDialogAnswer{};
    answer_.button = kDialogClosed;
    done_ = true;
    return;
  }
  // kNone ends here; a click on a plain label, a field or the list passes it in.
  if (a != kAccept) return;
  if (!request_.buttons.empty()) answer_.button = 0;   // Return presses the default
  if (IsFileDialog()) {
    // False keeps the dialog open: the path was empty, a folder was entered, or the status line
    // tells the player what stands in the way.
    if (!AcceptFile()) return;
  } else if (request_.kind == HostDialogKind::kTextEntry) {
    answer_.text = controls_[1].text;
  } else if (request_.kind == HostDialogKind::kLogin) {
    answer_.text = controls_[2].text;
    answer_.second = controls_[3].text;
  }
  answer_.ok = true;
  done_ = true;
}

void DialogWindow::Handle(const SDL_Event& e) {
  switch (e.type) {
    case SDL_WINDOWEVENT:
      if (e.window.event == SDL_WINDOWEVENT_CLOSE) Act(kCancel);
      return;
    case SDL_TEXTINPUT:
      if (Control* f = Focused()) {
        f->text += e.text.text;
        // An edited path has not been warned about, so the next save over an existing file asks
        // again.
        confirmed_.clear();
      }
      return;
    case SDL_KEYDOWN:
      switch (e.key.keysym.sym) {
        case SDLK_RETURN:
        case SDLK_KP_ENTER: Act(kAccept); return;
        case SDLK_ESCAPE: Act(kCancel); return;
        case SDLK_BACKSPACE:
          if (Control* f = Focused()) f->text = Dialog_DropLastCharacter(f->text);
          confirmed_.clear();
          return;
        case SDLK_TAB: {
          const size_t n = controls_.size();
          for (size_t k = 1; k <= n; ++k) {
            // Searches onwards from the focused control and wraps round. In the login dialog, Tab
            // goes from 2 to 3, then past the buttons and labels back to 2; with a single field, k
            // reaches n and the focus stays.
            const size_t i = (size_t(focus_ < 0 ? 0 : focus_) + k) % n;
            if (controls_[i].kind == Control::kEdit || controls_[i].kind == Control::kPassword) {
              focus_ = int(i);
              break;
            }
          }
          return;
        }
        case SDLK_UP:
        case SDLK_DOWN:
          if (IsFileDialog() && !entries_.empty()) {
            const int step = e.key.keysym.sym == SDLK_UP ? -1 : 1;
            // selected_ starts at -1, so the first Down gives row 0, and Up is held at 0 as well.
            Choose(std::max(0, std::min(int(entries_.size()) - 1, selected_ + step)));
          }
          return;
        default: return;
      }
    case SDL_MOUSEBUTTONDOWN: {
      if (e.button.button != SDL_BUTTON_LEFT) return;
      for (size_t i = 0; i < controls_.size(); ++i) {
        Control& c = controls_[i];
        if (!c.r.Contains(e.button.x, e.button.y)) continue;
        if (c.kind == Control::kEdit || c.kind == Control::kPassword) focus_ = int(i);
        if (c.kind == Control::kList) {
          // The 2 matches the gap Render leaves above the first row. With 15-pixel lines, a click
          // 34 pixels below the list's top gives (34 - 2) / 15 = row 2.
          const int row = (e.button.y - c.r.y - 2) / font_.LineHeight();
          if (row >= 0 && row < int(entries_.size())) {
            Choose(row);
            if (e.button.clicks >= 2) Act(kAccept);   // a folder opens, a file is chosen
          }
        }
        if (c.action == kPress) {
          answer_.ok = true;
          answer_.button = c.index;
          done_ = true;
          return;
        }
        Act(c.action);
        return;
      }
      return;
    }
    default: return;
  }
}

void DialogWindow::EnterFolder(const std::string& folder) {
  folder_ = folder;
  // The rows are about to change, so the old number would point at an unrelated entry.
  selected_ = -1;
  Relist();
  if (path_ >= 0) controls_[size_t(path_)].text = Join(folder_, "");
}

void DialogWindow::Relist() {
  entries_ = Host_Dialog_ListFolder(folder_, filters_.empty() ? std::vector<std::string>{"*"} : filters_[filterIndex_].patterns);
  // Added by hand because Host_Dialog_ListFolder leaves out names that start with a dot. It goes
  // in after the sort, which keeps it on top; the root has no parent to offer.
  if (folder_ != "/") entries_.insert(entries_.begin(), "../");
  if (filterLine_ >= 0 && !filters_.empty()) {
    std::string patterns;
    for (const std::string& p : filters_[filterIndex_].patterns) patterns += (patterns.empty() ? "" : ";") + p;
    controls_[size_t(filterLine_)].text = "Type: " + filters_[filterIndex_].description + " (" + patterns + ")";
  }
}

// Selecting a row puts it in the path field (accepting a folder lists it).
void DialogWindow::Choose(int row) {
  selected_ = row;
  controls_[size_t(path_)].text = Join(folder_, entries_[size_t(row)]);
  confirmed_.clear();
}

// Open needs an existing file; save adds the default extension, needs an existing folder and
// asks (a second OK) before replacing a file.
bool DialogWindow::AcceptFile() {
  std::string path = controls_[size_t(path_)].text;
  if (path.empty()) return false;
  // A bare name is taken from the folder being listed, not from the process's current folder.
  if (path[0] != '/') path = Join(folder_, path);
  std::string& status = controls_[size_t(status_)].text;
  if (IsDirectory(path)) {
    EnterFolder(Canonical(path));
    return false;
  }
  if (request_.kind == HostDialogKind::kOpenFile) {
    if (!IsFile(path)) {
      status = "File not found.";
      return false;
    }
  } else {
    // Done before the checks, so they test the same path that is returned.
    path = Host_Dialog_WithExtension(path, extension_);
    if (!IsDirectory(Parent(path))) {
      status = "Folder not found.";
      return false;
    }
    // With extension "png", accepting "/tmp/a" when "/tmp/a.png" exists stores that full path and
    // warns. A second accept builds the same path, finds it equal and goes on; another existing
    // name differs and gets its own warning.
    if (IsFile(path) && confirmed_ != path) {
      confirmed_ = path;
      status = path.substr(path.rfind('/') + 1) + " already exists. Save again to replace it.";
      return false;
    }
  }
  answer_.text = path;
  return true;
}

// Redraws the whole window from controls_ and entries_, so a change to either shows up at the next
// call without tracking what moved.
void DialogWindow::Render() {
  canvas_.Resize(width_, height_, kFace);
  const int line = font_.LineHeight();
  for (size_t i = 0; i < controls_.size(); ++i) {
    const Control& c = controls_[i];
    const DialogRect& r = c.r;
    switch (c.kind) {
      case Control::kLabel:
      case Control::kCentredLabel: {
        const std::vector<std::string> lines = font_.Wrap(c.text, r.w);
        for (size_t k = 0; k < lines.size(); ++k) {
          const int w = font_.Width(lines[k]);
          const int x = c.kind == Control::kCentredLabel ? r.x + (r.w - w) / 2 : r.x;
          // The clip follows the wrapped line count when that is taller than the label, so later
          // lines aren't cut off at r.h.
          font_.Draw(canvas_, x, r.y + int(k) * line, lines[k], c.action == kCycleFilter ? kGrey : kInk,
                     {r.x, r.y, r.w, std::max(r.h, int(lines.size()) * line)});
        }
        break;
      }
      case Control::kEdit:
      case Control::kPassword: {
        canvas_.Fill(r, kWhite);
        canvas_.Frame(r, int(i) == focus_ ? kFocus : kEdge);
        std::string shown = c.text;
        if (c.kind == Control::kPassword) {
          shown.clear();
          // One mark for each code point and not for each byte, so a two-byte letter shows as a
          // single character.
          for (size_t k = 0; k < Dialog_DecodeUtf8(c.text).size(); ++k) shown += "\xE2\x80\xA2";
        }
        // The end of a long text stays in view.
        const int room = r.w - 8, w = font_.Width(shown);
        // In a 423-pixel field, room is 415; text 500 pixels wide starts 85 further left, and
        // inner cuts off what sticks out.
        const int x = w > room ? r.x + 4 - (w - room) : r.x + 4;
        const DialogRect inner{r.x + 2, r.y + 1, r.w - 4, r.h - 2};
        font_.Draw(canvas_, x, r.y + (r.h - line) / 2, shown, kInk, inner);
        // min keeps the caret inside the frame when the text fills the field.
        if (int(i) == focus_) canvas_.Fill({std::min(x + w, r.x + r.w - 3), r.y + 3, 1, r.h - 6}, kInk);
        break;
      }
      case Control::kButton: {
        canvas_.Fill(r, 0xFFE1E1E1);
        canvas_.Frame(r, c.isDefault ? kFocus : kEdge);
        const int w = font_.Width(c.text);
        font_.Draw(canvas_, r.x + (r.w - w) / 2, r.y + (r.h - line) / 2, c.text, kInk, r);
        break;
      }
      case Control::kList: {
        canvas_.Fill(r, kWhite);
        canvas_.Frame(r, kEdge);
        for (size_t k = 0; k < entries_.size(); ++k) {
          const int y = r.y + 2 + int(k) * line;
          // A row that would cross the list's lower edge is not drawn, so the last one shown is
          // whole.
          if (y + line > r.y + r.h) break;
          if (int(k) == selected_) canvas_.Fill({r.x + 1, y, r.w - 2, line}, kSelected);
          font_.Draw(canvas_, r.x + 4, y, entries_[k], kInk, r);
        }
        break;
      }
    }
  }
  // The pitch is in bytes, 4 for each pixel. Canvas and texture are both width_ by height_, so the
  // upload covers the whole texture.
  SDL_UpdateTexture(texture_, nullptr, canvas_.pixels.data(), width_ * 4);
  SDL_RenderClear(renderer_);
  SDL_RenderCopy(renderer_, texture_, nullptr, nullptr);
  SDL_RenderPresent(renderer_);
}

// The first Create loads this at 12 pixels, and later windows find it loaded and skip the file.
DialogFont DialogWindow::font_;

// ---- the provider ---------------------------------------------------------------------------------
class Display : public HostDialogProvider {
 public:
  HostDialogAnswer Run(const HostDialogRequest& request) override {
    auto w = std::make_unique<DialogWindow>();
    HostDialogAnswer a;
    if (!w->Create(request)) {
      if (request.buttons.empty()) return fallback_->Run(request);
      a.button = kDialogNotShown;   // the caller has the text printed already
      return a;
    }
    // Modal: the game waits, but not past a close of one of its windows.
    while (!w->Poll(&a)) {
      // Returning destroys w, so the dialog is gone before the game handles the close. The default
      // answer reads as cancelled, with button kDialogClosed.
      if (AnotherWindowClosing(w->WindowId())) return HostDialogAnswer{};
      // Pauses between polls, so waiting doesn't keep a processor busy.
      SDL_Delay(10);
    }
    return a;
  }
  std::unique_ptr<HostDialogSession> Open(const HostDialogRequest& request) override {
    auto w = std::make_unique<DialogWindow>();
    if (w->Create(request)) return w;
    // No window could be made: answered as without a display.
    return fallback_->Open(request);
  }

 private:
  // A close of another window (the game's) or a quit waits in the queue for the game's pump.
  static bool AnotherWindowClosing(uint32_t ours) {
    if (SDL_HasEvent(SDL_QUIT)) return true;
    SDL_Event events[64];
    // SDL_PEEKEVENT copies the events and leaves them queued. On an error n is -1 and the loop
    // below doesn't run.
    const int n = SDL_PeepEvents(events, 64, SDL_PEEKEVENT, SDL_WINDOWEVENT, SDL_WINDOWEVENT);
    for (int i = 0; i < n; ++i)
      if (events[i].window.event == SDL_WINDOWEVENT_CLOSE && events[i].window.windowID != ours) return true;
    return false;
  }
  // Kept for the provider's lifetime, so its record of callers already told lasts from one dialog
  // to the next.
  std::unique_ptr<HostDialogProvider> fallback_ = Host_Dialog_NewHeadless();
};

}  // namespace

std::unique_ptr<HostDialogProvider> Host_Dialog_NewDisplay() { return std::make_unique<Display>(); }
