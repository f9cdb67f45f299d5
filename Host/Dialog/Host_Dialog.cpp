// Dialog provider choice, the headless and scripted providers, filters, folder lists, fitting.
#include "Host/Dialog/Host_Dialog.h"
#include "Host/Window/Host_Window.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>

namespace {

// Chooses which provider answers a dialog request and holds the dialog code that needs no window.
// Host_Dialog_Provider makes its choice on each call, so a provider stored in s_set takes over at
// once and a null one restores the default. The headless and scripted providers share one scheme:
// Run answers straight away, while Open returns a session that delivers its answer through Poll.
// The filter, folder, extension and fitting functions keep no state between calls, and the dialog
// window builds on them.
void PrintToStderr(const char* line) { std::fprintf(stderr, "%s\n", line); }
void (*s_print)(const char*) = PrintToStderr;
HostDialogProvider* s_set = nullptr;

class Headless : public HostDialogProvider {
 public:
  HostDialogAnswer Run(const HostDialogRequest& request) override {
    HostDialogAnswer a;
    if (request.kind == HostDialogKind::kMessage) {
      s_print(request.text.c_str());
      a.ok = true;
      a.button = kDialogNotShown;
      return a;
    }
    std::string caller = request.caller ? request.caller : "";
    // insert reports true only for a caller not yet in told_, so a game that asks every frame logs
    // one line. A null caller counts as the empty name.
    if (told_.insert(caller).second) s_print((caller + ": no display, dialog cancelled").c_str());
    return a;
  }
  // Nothing stays open here: Run answers during Open, and each Poll hands back a copy of that
  // answer.
  std::unique_ptr<HostDialogSession> Open(const HostDialogRequest& request) override {
    struct Answered : HostDialogSession {
      HostDialogAnswer answer;
      bool Poll(HostDialogAnswer* out) override {
        *out = answer;
        return true;
      }
    };
    auto s = std::make_unique<Answered>();
    s->answer = Run(request);
    return s;
  }

 private:
  std::set<std::string> told_;
};

}  // namespace

HostDialogProvider& Host_Dialog_Provider() {
  if (s_set) return *s_set;
  static std::unique_ptr<HostDialogProvider> headless = Host_Dialog_NewHeadless();
  static std::unique_ptr<HostDialogProvider> display;
  if (Host_Window_IsHeadless()) return *headless;
  // Made on the first call that needs it, so a run that stays headless builds no display provider.
  if (!display) display = Host_Dialog_NewDisplay();
  return *display;
}

void Host_Dialog_SetProvider(HostDialogProvider* provider) { s_set = provider; }
void Host_Dialog_SetOutput(void (*print)(const char*)) { s_print = print ? print : PrintToStderr; }
std::unique_ptr<HostDialogProvider> Host_Dialog_NewHeadless() { return std::make_unique<Headless>(); }

// ---- scripted --------------------------------------------------------------------------------
HostDialogAnswer HostDialogScripted::Next() {
  // The default answer has ok false and button -1, which is kDialogClosed, so it reads as a
  // cancelled dialog.
  if (answers_.empty()) return HostDialogAnswer{};
  HostDialogAnswer a = std::move(answers_.front());
  answers_.pop_front();
  return a;
}

HostDialogAnswer HostDialogScripted::Run(const HostDialogRequest& request) {
  shown_.push_back(request);
  return Next();
}

std::unique_ptr<HostDialogSession> HostDialogScripted::Open(const HostDialogRequest& request) {
  struct Session : HostDialogSession {
    HostDialogScripted* owner;
    int polls;
    bool Poll(HostDialogAnswer* out) override {
      // With polls at 2 the first two calls return false and the third answers. The answer leaves
      // the queue here and not in Open, so sessions open together take answers in the order they
      // finish. Stop polling after true, since another call takes the next answer. The provider
      // must outlive the session.
      if (polls-- > 0) return false;
      *out = owner->Next();
      return true;
    }
  };
  shown_.push_back(request);
  auto s = std::make_unique<Session>();
  s->owner = this;
  s->polls = pollsBeforeAnswer;
  return s;
}

// ---- filters and folders -------------------------------------------------------------------
std::vector<HostFileFilter> Host_Dialog_ParseFilter(const std::string& filter) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t bar = filter.find('|', start);
    parts.push_back(filter.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  std::vector<HostFileFilter> out;
  // A last part without a partner is dropped, so "Images" alone leaves out empty and gets the "All
  // files" entry below.
  for (size_t i = 0; i + 1 < parts.size(); i += 2) {
    HostFileFilter f;
    f.description = parts[i];
    size_t p = 0;
    const std::string& list = parts[i + 1];
    for (;;) {
      size_t semi = list.find(';', p);
      std::string pattern = list.substr(p, semi == std::string::npos ? std::string::npos : semi - p);
      // For a pattern of blanks only, find_first_not_of returns npos and the whole pattern is
      // erased; the next line then skips it.
      pattern.erase(0, pattern.find_first_not_of(' '));
      if (!pattern.empty()) f.patterns.push_back(pattern);
      if (semi == std::string::npos) break;
      p = semi + 1;
    }
    if (f.patterns.empty()) f.patterns.push_back("*");
    out.push_back(std::move(f));
  }
  if (out.empty()) out.push_back(HostFileFilter{"All files", {"*"}});
  return out;
}

std::string Host_Dialog_DefaultExtension(const std::string& filter) {
  size_t bar = filter.find('|');
  if (bar == std::string::npos) return "";
  // In "Images|*.png;*.jpg" bar is 6, dot is 8 and end is 12, which gives "png". In "All|*.*" the
  // piece after the dot is "*", refused below as a wildcard.
  size_t dot = filter.find('.', bar + 1);
  if (dot == std::string::npos) return "";
  size_t end = filter.find_first_of(";|", dot + 1);
  std::string ext = filter.substr(dot + 1, end == std::string::npos ? std::string::npos : end - dot - 1);
  if (ext.find_first_of("*?[") != std::string::npos) return "";
  return ext;
}

std::vector<std::string> Host_Dialog_ListFolder(const std::string& folder, const std::vector<std::string>& patterns) {
  std::vector<std::string> dirs, files;
  DIR* d = opendir(folder.empty() ? "." : folder.c_str());
  if (!d) return {};
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name.empty() || name[0] == '.') continue;
    struct stat st;
    const std::string full = (folder.empty() ? std::string(".") : folder) + "/" + name;
    // stat follows links, so a link to a folder is listed as a folder and a link to nothing is
    // left out.
    if (stat(full.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      dirs.push_back(name + "/");
      continue;
    }
    for (const std::string& p : patterns) {
      // "*.*" names every file, with or without a dot, as users of such filters expect.
      if (p == "*.*" || fnmatch(p.c_str(), name.c_str(), 0) == 0) {
        files.push_back(name);
        // Stops at the first match, so a file that fits two patterns is listed once.
        break;
      }
    }
  }
  closedir(d);
  std::sort(dirs.begin(), dirs.end());
  std::sort(files.begin(), files.end());
  dirs.insert(dirs.end(), files.begin(), files.end());
  return dirs;
}

std::string Host_Dialog_WithExtension(const std::string& name, const std::string& extension) {
  if (name.empty() || extension.empty()) return name;
  size_t slash = name.rfind('/');
  size_t dot = name.rfind('.');
  // A dot counts only after the last slash: "/a.b/pic" still gets the extension, while "pic.tmp"
  // keeps its own.
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) return name;
  return name + "." + extension;
}

// ---- fitting -----------------------------------------------------------------------------------
HostDialogFit Host_Dialog_FitText(const std::string& text, int lineHeight, int labelHeight,
                                  int (*measure)(const std::string& piece, void* context), void* context) {
  HostDialogFit fit;
  if (lineHeight <= 0) return fit;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) {
      // For "a\nb" with 15-pixel lines, where "b" measures 30, lines is 1 + 30 / 15 = 3, and a
      // 20-pixel label gives a delta of 25.
      fit.lines += measure(text.substr(start), context) / lineHeight;
      break;
    }
    ++fit.lines;
    start = nl + 1;
  }
  fit.delta = fit.lines * lineHeight - labelHeight;
  return fit;
}
