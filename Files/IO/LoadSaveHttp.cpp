// HTTP requests: the request record, its transfer thread over the host's HTTP layer, the
// limit of eight threads and the once-per-frame reaping.
#include "Files/IO/LoadSaveHttp.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RefString.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Host/Http/Host_Http.h"
#include "Platform/MemoryManager.h"
#include "Platform/Mutex.h"

namespace {

// Runs each HTTP transfer on its own thread and hands the result to the request list. The public
// calls build an HttpRequest, and Launch starts it or puts it in s_waiting. The transfer thread
// fills the body, header lines, error text and atomics, setting done last; Http_ReapThreads, on
// the frame's walk, copies progress into the base fields, finishes ended transfers and starts
// waiting ones. s_running and s_waiting do not own their requests: the request list deletes them,
// so Http_Shutdown must empty both vectors before that list is freed.
constexpr int32_t kStatusSending = 5;
constexpr int32_t kWaitPost = 8, kWaitGet = 9, kWaitRequest = 10;

// What the transfer thread fills; the main thread reads the counters each frame and the rest
// once the thread has ended.
struct HttpRequest : HTTP_REQ_CONTEXT, HostHttpSink {
  HttpRequest(const char* url, AsyncProcessFn process, AsyncCleanupFn cleanup, void* userData)
      : HTTP_REQ_CONTEXT(url, 0, process, cleanup, userData, false) {}
  // The thread writes into this object's members, so it must have ended before they are destroyed;
  // destroying a joinable std::thread would also terminate the program. The sink methods take no
  // lock, so joining while the caller holds HttpMutex does not block them.
  ~HttpRequest() override {
    cancel.store(true);
    if (thread.joinable()) thread.join();
  }

  void OnHeaderLine(const char* line, size_t length) override {
    std::string l(line, length);
    // After a redirect, for example, only the last response's headers remain.
    if (l.compare(0, 5, "HTTP/") == 0) headerLines.clear();   // a new response's headers
    else headerLines.push_back(std::move(l));
  }
  void OnResponseStart(int status, long long length) override {
    httpStatus.store(status);
    // A length too large for int32_t is stored as -1, the same value as before any response.
    contentLength.store(length > INT32_MAX ? -1 : int32_t(length));
    // Set after the status and length, so a main thread that sees receiving also sees both.
    receiving.store(true);
  }
  bool OnData(const void* data, size_t size) override {
    // The body grows as bytes arrive; the declared length is never trusted for sizing.
    if (body.size() + size > size_t(INT32_MAX) - 1) return false;
    body.insert(body.end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    received.store(int32_t(body.size()));
    return true;
  }
  bool ShouldAbort() override { return cancel.load(); }

  void Run() {
    std::string error;
    if (!Host_HttpPerform(request, this, &error)) errorText = error;
    // Must stay the last store: once it is seen, the main thread reads the body, headers and error
    // text.
    done.store(true);
  }

  HostHttpRequest request;
  int32_t waitStatus = kWaitGet;
  std::thread thread;
  std::atomic<bool> cancel{false}, done{false}, receiving{false};
  std::atomic<int32_t> httpStatus{0}, received{0}, contentLength{-1};
  std::vector<uint8_t> body;
  std::vector<std::string> headerLines;
  std::string errorText;
};

std::vector<HttpRequest*> s_running;   // main thread only
std::vector<HttpRequest*> s_waiting;   // oldest first
// Requests running or waiting, read by the frame's walk before it takes any lock.
std::atomic<int32_t> s_transfers{0};
std::atomic<bool> s_used{false};

void Start(HttpRequest* r) {
  r->m_status = kStatusSending;
  // std::thread throws when no thread can be made. The request then counts as finished at once,
  // with an error text that makes Http_Failed true, and never enters s_running or s_transfers.
  try {
    r->thread = std::thread([r] { r->Run(); });
    s_running.push_back(r);
    s_transfers.fetch_add(1, std::memory_order_release);
  } catch (const std::system_error& e) {
    DebugConsoleOutput("Create Http Thread: %s\n", e.what());
    r->errorText = "Create Http Thread";
    r->done.store(true);
    r->m_status = kAsyncStatusFinished;
  }
}

// With eight transfers running, the ninth gets its waiting status and queues. s_transfers counts
// both kinds, so Http_Idle stays false while anything waits. The vectors are used without a lock
// here, so call it on the main thread.
HTTP_REQ_CONTEXT* Launch(HttpRequest* r, int32_t waitStatus) {
  r->waitStatus = waitStatus;
  if (int(s_running.size()) < kHttpMaxThreads) {
    Start(r);
  } else {
    r->m_status = waitStatus;
    s_waiting.push_back(r);
    s_transfers.fetch_add(1, std::memory_order_release);
  }
  return r;
}

// Splits at the first ": ", so "Content-Type: text/html" gives the key "Content-Type" and the
// value "text/html". Lines without that separator are skipped.
void StoreHeaders(HttpRequest* r) {
  std::lock_guard<DsLock> lock(DsMutex());
  CDS_Map* map = g_DsMaps.Get(r->m_responseHeaders);
  if (!map) return;
  for (const std::string& line : r->headerLines) {
    size_t sep = line.find(": ");
    if (sep == std::string::npos) continue;
    RValue k, v;
    RValue_InitString(&k, line.substr(0, sep).c_str());
    RValue_InitString(&v, line.substr(sep + 2).c_str());
    map->Add(&k, &v);   // a repeated header keeps its first value
    RValue_FreeAny(&k);
    RValue_FreeAny(&v);
  }
}

void Finish(HttpRequest* r) {
  if (r->thread.joinable()) r->thread.join();
  r->m_httpStatus = r->httpStatus.load();
  r->m_contentLength = r->contentLength.load();
  MemoryManager::Free(r->m_data);
  // The extra zero byte lets the body be read as text. m_size counts it and m_received does not: a
  // 5-byte body gives 6 and 5. If the allocation fails, both are 0.
  r->m_data = static_cast<uint8_t*>(MemoryManager::Alloc(r->body.size() + 1, __FILE__, __LINE__, false));
  if (r->m_data) {
    if (!r->body.empty()) std::memcpy(r->m_data, r->body.data(), r->body.size());
    r->m_data[r->body.size()] = 0;
  }
  r->m_size = r->m_data ? int32_t(r->body.size() + 1) : 0;
  r->m_received = r->m_data ? int32_t(r->body.size()) : 0;
  // Swapping with an empty vector gives the memory back at once; clear would keep the capacity.
  std::vector<uint8_t>().swap(r->body);
  StoreHeaders(r);
  if (!r->errorText.empty() && s_used.load()) DebugConsoleOutput("HttpError:%s\n", r->errorText.c_str());
  r->m_status = kAsyncStatusFinished;
}

HttpRequest* Make(const char* url, AsyncProcessFn process, AsyncCleanupFn cleanup, void* userData) {
  auto* r = new HttpRequest(url, process, cleanup, userData);
  r->request.url = url ? url : "";
  return r;
}

}  // namespace

HTTP_REQ_CONTEXT* Http_Get(const char* url, AsyncProcessFn process, AsyncCleanupFn cleanup, void* userData) {
  HttpRequest* r = Make(url, process, cleanup, userData);
  return Launch(r, kWaitGet);
}

HTTP_REQ_CONTEXT* Http_Post(const char* url, const char* body, AsyncProcessFn process, AsyncCleanupFn cleanup,
                            void* userData) {
  HttpRequest* r = Make(url, process, cleanup, userData);
  r->request.method = "POST";
  r->request.body = body ? body : "";
  // Set even for a null body, which is sent as an empty one.
  r->request.hasBody = true;
  // Made in place: a moved temporary's copy reads as an overread to the link-time optimiser.
  r->request.headers.emplace_back("Content-Type: application/x-www-form-urlencoded");
  return Launch(r, kWaitPost);
}

HTTP_REQ_CONTEXT* Http_Request(const char* url, const char* method, const char* headerText, const void* body,
                               int64_t bodySize, bool noCookies, AsyncProcessFn process, AsyncCleanupFn cleanup,
                               void* userData) {
  HttpRequest* r = Make(url, process, cleanup, userData);
  r->request.method = method && *method ? method : "GET";
  r->request.noCookies = noCookies;
  if (body) {
    const char* b = static_cast<const char*>(body);
    r->request.body.assign(b, bodySize < 0 ? std::strlen(b) : size_t(bodySize));
    r->request.hasBody = true;
  }
  // The header text is CR LF lines; each becomes one header.
  std::string text = headerText ? headerText : "";
  // For "A: 1\r\nB: 2\r\n" the first line ends at 4 and the next starts at 6; that one ends at 10
  // and start becomes 12, the size, which ends the loop. Empty lines add no header, and a last
  // line without CR LF still counts.
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find("\r\n", start);
    if (end == std::string::npos) end = text.size();
    if (end > start) r->request.headers.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return Launch(r, kWaitRequest);
}

void Http_ReapThreads() {
  std::lock_guard<Mutex> http(HttpMutex());
  for (size_t i = 0; i < s_running.size();) {
    HttpRequest* r = s_running[i];
    if (!r->done.load()) {
      // Progress for the frame's walk: receiving, with the counts so far.
      if (r->receiving.load()) {
        r->m_status = kAsyncStatusReceiving;
        r->m_contentLength = r->contentLength.load();
        r->m_received = r->received.load();
      }
      ++i;
      continue;
    }
    Finish(r);
    // The last entry takes the freed place, so i is not advanced and that entry is checked next.
    s_running[i] = s_running.back();
    s_running.pop_back();
    s_transfers.fetch_sub(1, std::memory_order_release);
  }
  while (int(s_running.size()) < kHttpMaxThreads && !s_waiting.empty()) {
    HttpRequest* r = s_waiting.front();
    s_waiting.erase(s_waiting.begin());
    s_transfers.fetch_sub(1, std::memory_order_release);
    // A request made inactive while it waited leaves the queue without a transfer.
    if (r->m_active) Start(r);
  }
}

void Http_Shutdown() {
  std::lock_guard<Mutex> http(HttpMutex());
  // All transfers are told to stop before the first join, so they wind down together instead of
  // one after another.
  for (HttpRequest* r : s_running) r->cancel.store(true);
  for (HttpRequest* r : s_running)
    if (r->thread.joinable()) r->thread.join();
  s_running.clear();
  s_waiting.clear();
  s_transfers.store(0, std::memory_order_release);
}

int Http_RunningCount() {
  std::lock_guard<Mutex> http(HttpMutex());
  return int(s_running.size());
}

bool Http_Idle() { return s_transfers.load(std::memory_order_acquire) == 0; }

void Http_MarkUsed() { s_used.store(true); }

// False for a request that is not an HTTP one. The transfer thread writes errorText, so ask only
// after the request has finished.
bool Http_Failed(HTTP_REQ_CONTEXT* request) {
  auto* r = dynamic_cast<HttpRequest*>(request);
  return r && !r->errorText.empty();
}
