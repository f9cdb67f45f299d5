// Modal and asynchronous dialogs over the host's provider, and their request list entries.
#include "Files/Debug/InputQuery.h"

#include <cstdlib>
#include <mutex>

#include "Files/Base/Console.h"
#include "Files/IO/LoadSave.h"
#include "Files/Run/Run_Load.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Host/Dialog/Host_Dialog.h"
#include "Platform/Mutex.h"

namespace {

// The answer buffers hold 8,193 bytes of text; longer answers are cut at a character start.
constexpr size_t kAnswerBytes = 8193;

// A longer string is cut at the last character start at or before byte 8,193, so UTF-8 stays
// whole. With a three-byte character at bytes 8,192 to 8,194, s[8193] is a continuation byte, n
// steps back to 8,192, and the whole character is dropped.
std::string Cut(std::string s) {
  if (s.size() <= kAnswerBytes) return s;
  size_t n = kAnswerBytes;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  s.resize(n);
  return s;
}

// The line goes in as an argument to "%s\n", so a percent sign in it is printed and not read as a
// format.
void PrintToOutput(const char* line) { OutputConsoleOutput("%s\n", line); }

// The provider's output function is set on the first call, before the provider is handed to the
// caller.
HostDialogProvider& Provider() {
  static bool wired = false;
  if (!wired) {
    Host_Dialog_SetOutput(PrintToOutput);
    wired = true;
  }
  return Host_Dialog_Provider();
}

// Newest at the head; the tail (oldest) is the one shown.
DIALOG_REQ_CONTEXT* s_queue = nullptr;

// Walks from the newest entry to the one with no older neighbour; null when the queue is empty.
DIALOG_REQ_CONTEXT* Oldest() {
  DIALOG_REQ_CONTEXT* r = s_queue;
  while (r && r->m_queueNext) r = r->m_queueNext;
  return r;
}

// Walks the links themselves, so removing the head needs no special case. A request that is not in
// the queue changes nothing, which lets both Cleanup and the destructor call this.
void Unqueue(DIALOG_REQ_CONTEXT* request) {
  for (DIALOG_REQ_CONTEXT** p = &s_queue; *p; p = &(*p)->m_queueNext)
    if (*p == request) {
      *p = request->m_queueNext;
      request->m_queueNext = nullptr;
      return;
    }
}

HostDialogRequest RequestFor(const DIALOG_REQ_CONTEXT& r) {
  HostDialogRequest q;
  // Both tables are indexed by m_kind, so their order must follow DialogRequestKind: 0 is text
  // entry, 3 is login.
  static const HostDialogKind kinds[] = {HostDialogKind::kTextEntry, HostDialogKind::kQuestion,
                                         HostDialogKind::kMessage, HostDialogKind::kLogin};
  static const char* callers[] = {"get_string_async", "show_question_async", "show_message_async",
                                  "get_login_async"};
  q.kind = kinds[r.m_kind];
  q.caller = callers[r.m_kind];
  q.caption = r.m_caption;
  q.text = r.m_first;
  q.second = r.m_second;
  return q;
}

// The status and answer a closed dialog gives its request.
void Complete(DIALOG_REQ_CONTEXT* r, const HostDialogAnswer& a) {
  // Status, answer and the finished mark change under one lock, so a reader that holds HttpMutex
  // sees them together.
  std::lock_guard<Mutex> http(HttpMutex());
  int32_t status = a.ok ? 1 : 0;
  std::string answer;
  switch (r->m_kind) {
    // OK on an empty field gives status 1 with an empty answer, and a cancel gives status 0, so
    // the status tells the two apart.
    case kDialogTextEntry: answer = a.ok ? Cut(a.text) : ""; break;
    case kDialogQuestion: answer = a.ok ? "1" : ""; break;
    case kDialogMessage:
      status = 1;   // the message dialog has only OK
      answer = "OK";
      break;
    case kDialogLogin:
      if (a.ok) {
        const std::string user = Cut(a.text);
        // A non-empty user name gives its length plus one, which is where the password starts in
        // m_answer: "bob" gives 4, after three letters and the '\0'. An empty name gives 0, like a
        // cancel.
        status = user.empty() ? 0 : static_cast<int32_t>(user.size()) + 1;
        answer = user;
        answer.push_back('\0');
        answer += Cut(a.second);
      }
      break;
  }
  r->m_answer = std::move(answer);
  r->m_httpStatus = status;
  r->m_status = kAsyncStatusFinished;
}

// Opens the oldest request unless it already has a session, so a repeated call does not open it
// twice. The request owns the released session until Poll or its destructor deletes it.
void ShowNext() {
  DIALOG_REQ_CONTEXT* r = Oldest();
  if (!r || r->m_session) return;
  r->m_session = Provider().Open(RequestFor(*r)).release();
}

// Does nothing for a request still waiting its turn or already finished. Once the session reports
// an answer it is deleted and its pointer cleared, so the destructor cannot delete it again. The
// next dialog is not opened here but in Cleanup, after the event.
void Poll(HTTP_REQ_CONTEXT* request) {
  auto* r = static_cast<DIALOG_REQ_CONTEXT*>(request);
  if (!r->m_session || r->m_status == kAsyncStatusFinished) return;
  HostDialogAnswer a;
  if (!r->m_session->Poll(&a)) return;
  delete r->m_session;
  r->m_session = nullptr;
  Complete(r, a);
}

int Process(HTTP_REQ_CONTEXT* request, void*, int32_t* map) {
  auto* r = static_cast<DIALOG_REQ_CONTEXT*>(request);
  const double id = r->m_id, status = r->m_httpStatus;
  // Cleanup reads this mark to tell a delivered request from one dropped at shutdown.
  r->m_delivered = true;
  if (r->m_kind == kDialogMessage) {
    DsMapPair pairs[] = {{"id", id, nullptr}, {"status", status, nullptr}};
    *map = DsMap_CreateFromPairs(2, pairs);
  } else if (r->m_kind == kDialogLogin) {
    // c_str() ends at the first '\0', so this takes the user name alone; the password is what
    // follows that byte. A cancelled login has an empty answer with no '\0', and both come out
    // empty.
    const std::string user = r->m_answer.c_str();
    const size_t zero = r->m_answer.find('\0');
    const std::string password = zero == std::string::npos ? "" : r->m_answer.substr(zero + 1);
    DsMapPair pairs[] = {{"id", id, nullptr},
                         {"username", 0, user.c_str()},
                         {"password", 0, password.c_str()},
                         {"status", status, nullptr}};
    *map = DsMap_CreateFromPairs(4, pairs);
  } else {
    // The answer is given both as text and as a number. strtod reads the leading number, so a
    // question's "1" gives 1, an empty answer gives 0 and "12abc" gives 12.
    DsMapPair pairs[] = {{"id", id, nullptr},
                         {"result", 0, r->m_answer.c_str()},
                         {"value", std::strtod(r->m_answer.c_str(), nullptr), nullptr},
                         {"status", status, nullptr}};
    *map = DsMap_CreateFromPairs(4, pairs);
  }
  return kAsyncEventDialog;
}

// After the event: the request leaves the dialog queue and the next one opens. At shutdown
// (not delivered) nothing more is opened.
void Cleanup(HTTP_REQ_CONTEXT* request) {
  auto* r = static_cast<DIALOG_REQ_CONTEXT*>(request);
  // This must come before ShowNext: the finished request is still the oldest and has no session,
  // so ShowNext would open the same dialog again.
  Unqueue(r);
  if (r->m_delivered) ShowNext();
}

// The new request becomes the head of the queue. It is opened at once when no older one is queued;
// otherwise it waits until Cleanup has removed those before it.
int32_t Queue(int kind, const std::string& caption, const std::string& first, const std::string& second) {
  auto* r = new DIALOG_REQ_CONTEXT(kind, caption.c_str(), first.c_str(), second.c_str());
  r->m_queueNext = s_queue;
  s_queue = r;
  const int32_t id = r->m_id;
  if (!r->m_queueNext) ShowNext();
  return id;
}

std::string FileDialog(HostDialogKind kind, const char* caller, const std::string& filter, const std::string& name,
                       const std::string& directory, const std::string& title) {
  HostDialogRequest q;
  q.kind = kind;
  q.caller = caller;
  q.caption = !title.empty() ? title : kind == HostDialogKind::kOpenFile ? "Open" : "Save As";
  q.text = name.substr(0, 259);
  q.filter = filter;
  q.directory = directory;
  HostDialogAnswer a = Provider().Run(q);
  // A cancel and an empty path both return "", and neither adds an allowed path.
  if (!a.ok || a.text.empty()) return "";
  LoadSave_AddAllowedPath(kind == HostDialogKind::kOpenFile ? kAllowRead : kAllowWrite, a.text, false);
  return a.text;
}

}  // namespace

// Null strings become empty ones, since a std::string must not be built from a null pointer.
// Process and Cleanup go through the base constructor, while Poll is set in the body.
DIALOG_REQ_CONTEXT::DIALOG_REQ_CONTEXT(int kind, const char* caption, const char* first, const char* second)
    : HTTP_REQ_CONTEXT(nullptr, 0, Process, Cleanup, nullptr, false),
      m_caption(caption ? caption : ""),
      m_first(first ? first : ""),
      m_second(second ? second : ""),
      m_kind(kind) {
  m_poll = Poll;
}

// Unlinks the request even if Cleanup has not run, so the queue keeps no pointer to it, and ends a
// dialog that is still open.
DIALOG_REQ_CONTEXT::~DIALOG_REQ_CONTEXT() {
  Unqueue(this);
  delete m_session;
}

std::string Dialog_Caption() {
  return g_Archive.header.present ? g_Archive.header.displayName : std::string("Made with Brenvor");
}

namespace {
// A modal dialog titled with the game's display name.
HostDialogAnswer RunModal(HostDialogKind kind, const char* caller, const std::string& text, const std::string& second) {
  HostDialogRequest q;
  q.kind = kind;
  q.caller = caller;
  q.caption = Dialog_Caption();
  q.text = text;
  q.second = second;
  return Provider().Run(q);
}
}  // namespace

// On cancel *out is left untouched, so the return value is what separates a cancel from an empty
// answer. The default text is cut to the same limit as the answer.
bool InputQuery_Show(const char* caller, const std::string& prompt, const std::string& defaultText, std::string* out) {
  HostDialogAnswer a = RunModal(HostDialogKind::kTextEntry, caller, prompt, Cut(defaultText));
  if (!a.ok) return false;
  *out = Cut(a.text);
  return true;
}

bool Question_Show(const std::string& text) {
  // The answer's ok flag is the whole result: true for yes, false for anything else that closed
  // the dialog.
  const bool yes = RunModal(HostDialogKind::kQuestion, "show_question", text, "").ok;
  DebugConsoleOutput(yes ? "Finished dialog - IDOK\n" : "Finished dialog - IDCANCEL\n");
  return yes;
}

void Dialog_ShowMessage(const std::string& text) { RunModal(HostDialogKind::kMessage, "show_message", text, ""); }

std::string File_OpenDialog(const char* caller, const std::string& filter, const std::string& name,
                            const std::string& directory, const std::string& title) {
  return FileDialog(HostDialogKind::kOpenFile, caller, filter, name, directory, title);
}

std::string File_SaveDialog(const char* caller, const std::string& filter, const std::string& name,
                            const std::string& directory, const std::string& title) {
  return FileDialog(HostDialogKind::kSaveFile, caller, filter, name, directory, title);
}

int32_t Dialog_QueueInputQuery(const std::string& caption, const std::string& prompt, const std::string& defaultText) {
  return Queue(kDialogTextEntry, caption, prompt, Cut(defaultText));
}
int32_t Dialog_QueueQuestion(const std::string& caption, const std::string& text) {
  return Queue(kDialogQuestion, caption, text, "");
}
int32_t Dialog_QueueMessage(const std::string& caption, const std::string& text) {
  return Queue(kDialogMessage, caption, text, "");
}
// The user name and password travel as the first and second text, which RequestFor hands to the
// dialog as its initial values.
int32_t Dialog_QueueLogin(const std::string& user, const std::string& password) {
  return Queue(kDialogLogin, "Login", user, password);
}

// Counts the open dialog as well as the waiting ones; a completed request still counts until it is
// unlinked.
int Dialog_QueueLength() {
  int n = 0;
  for (DIALOG_REQ_CONTEXT* r = s_queue; r; r = r->m_queueNext) ++n;
  return n;
}
