// The asynchronous request list: request contexts, queued events and the frame's walk.
#include "Files/IO/LoadSaveFOpen.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RefString.h"
#include "Files/IO/LoadSaveHttp.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Platform/MemoryManager.h"
#include "Platform/Mutex.h"

namespace {

// Holds the pending requests as one linked list and, once per frame, turns the finished ones into
// events. A request links itself in its constructor; once its status is finished,
// AsyncRequests_Walk unlinks it, asks m_process for an event kind and a map, fires the event,
// cleans up and deletes it. HttpMutex guards the list and DsMutex the map slots; code here that
// takes both takes HttpMutex first. Both must allow re-entry by the same thread, because events
// run while the walk holds them and may queue more requests.
HTTP_REQ_CONTEXT* s_head = nullptr;
// Requests in the list (changed under the lock): a frame with none and no transfer takes no lock.
std::atomic<int32_t> s_listed{0};
int32_t s_nextId = 0;

struct QueuedAsyncEvent {
  int32_t map;
  int kind;
  int32_t buffer;
};

int QueuedProcess(HTTP_REQ_CONTEXT*, void* userData, int32_t* map) {
  auto* e = static_cast<QueuedAsyncEvent*>(userData);
  *map = e->map;
  return e->kind;
}

void QueuedCleanup(HTTP_REQ_CONTEXT* request) {
  auto* e = static_cast<QueuedAsyncEvent*>(request->m_userData);
  if (e->buffer >= 0) Buffer_Free(e->buffer);
  delete e;
  request->m_userData = nullptr;
}

// Steps along the links rather than the nodes, so removing the head needs no special case. A
// request that is not in the list leaves s_listed alone, which keeps the count equal to the list.
void Unlink(HTTP_REQ_CONTEXT* request) {
  for (HTTP_REQ_CONTEXT** p = &s_head; *p; p = &(*p)->m_next)
    if (*p == request) {
      *p = request->m_next;
      request->m_next = nullptr;
      s_listed.fetch_sub(1, std::memory_order_release);
      return;
    }
}

// Runs one event with its map in async_load, then destroys the map.
void Fire(void (*fire)(int), int kind, int32_t map) {
  g_AsyncLoadMap = map;
  if (fire) fire(kind);
  // The slot is destroyed next, so the index is withdrawn first and async_load reads -1 again.
  g_AsyncLoadMap = -1;
  if (map >= 0) DsMap_DestroySlot(map);
}

}  // namespace

Mutex& HttpMutex() {
  // Never deleted, so it can still be locked while static objects are destroyed at exit.
  static Mutex* m = new Mutex("HttpMutex");
  return *m;
}

HTTP_REQ_CONTEXT::HTTP_REQ_CONTEXT(const char* url, int32_t initialSize, AsyncProcessFn process, AsyncCleanupFn cleanup,
                                   void* userData, bool append)
    : m_userData(userData), m_process(process), m_cleanup(cleanup) {
  std::lock_guard<Mutex> http(HttpMutex());
  std::lock_guard<DsLock> ds(DsMutex());
  if (initialSize > 0) {
    m_data = static_cast<uint8_t*>(MemoryManager::Alloc(uint64_t(initialSize), __FILE__, __LINE__, false));
    if (m_data) std::memset(m_data, 0xFF, size_t(initialSize));
    // A failed allocation leaves the size 0, so m_size agrees with m_data.
    m_size = m_data ? initialSize : 0;
  }
  m_url = url ? Mem_StrDup(url) : nullptr;
  m_id = s_nextId++;
  m_responseHeaders = DsMap_ReserveSlot();
  g_DsMaps.slots[m_responseHeaders] = new CDS_Map();
  // Appended requests are walked in the order they were queued; the others go in front of
  // everything already listed.
  if (append && s_head) {
    HTTP_REQ_CONTEXT* tail = s_head;
    while (tail->m_next) tail = tail->m_next;
    tail->m_next = this;
  } else {
    m_next = s_head;
    s_head = this;
  }
  s_listed.fetch_add(1, std::memory_order_release);
}

HTTP_REQ_CONTEXT::~HTTP_REQ_CONTEXT() {
  {
    std::lock_guard<Mutex> http(HttpMutex());
    MemoryManager::Free(m_data);
    MemoryManager::Free(m_url);
    m_data = nullptr;
    m_url = nullptr;
  }
  if (m_responseHeaders >= 0) DsMap_DestroySlot(m_responseHeaders);
}

// Does not run m_cleanup, so whatever m_userData points at stays with the caller. The destructor
// locks HttpMutex a second time under this lock.
void AsyncRequest_Remove(HTTP_REQ_CONTEXT* request) {
  std::lock_guard<Mutex> http(HttpMutex());
  Unlink(request);
  delete request;
}

HTTP_REQ_CONTEXT* AsyncEvent_QueueMapBuffer(int32_t map, int32_t buffer, int kind) {
  auto* e = new QueuedAsyncEvent{map, kind, buffer};
  auto* r = new HTTP_REQ_CONTEXT(nullptr, 0, QueuedProcess, QueuedCleanup, e, true);
  r->m_status = kAsyncStatusFinished;
  return r;
}

HTTP_REQ_CONTEXT* AsyncEvent_QueueMap(int32_t map, int kind) { return AsyncEvent_QueueMapBuffer(map, -1, kind); }

void AsyncRequests_Walk(void (*fire)(int kind)) {
  // A request listed after this look is walked next frame, as one listed after the lock.
  if (s_listed.load(std::memory_order_acquire) == 0 && Http_Idle()) return;
  Http_ReapThreads();
  std::lock_guard<Mutex> http(HttpMutex());
  std::lock_guard<DsLock> ds(DsMutex());
  HTTP_REQ_CONTEXT* r = s_head;
  while (r) {
    if (!r->m_active) {
      r = r->m_next;
      continue;
    }
    // Polled before the status is looked at, so a poll that finishes the request has it reported
    // in this same pass.
    if (r->m_poll) r->m_poll(r);
    if (r->m_status == kAsyncStatusReceiving && r->m_process) {
      DsMapPair pairs[] = {{"id", double(r->m_id), nullptr},
                           {"status", 1, nullptr},
                           {"url", 0, r->m_url ? r->m_url : ""},
                           {"contentLength", double(r->m_contentLength), nullptr},
                           {"sizeDownloaded", double(r->m_received), nullptr}};
      Fire(fire, kAsyncEventHttp, DsMap_CreateFromPairs(5, pairs));
    }
    if (r->m_status != kAsyncStatusFinished) {
      r = r->m_next;
      continue;
    }
    // Unlinked before the event, so a handler that changes the list cannot reach this request.
    // That clears m_next, hence the restart from the head below.
    Unlink(r);
    int32_t map = -1;
    int kind = r->m_process ? r->m_process(r, r->m_userData, &map) : 0;
    if (kind >= 60)
      Fire(fire, kind, map);
    else if (map >= 0)
      DsMap_DestroySlot(map);
    // Runs after the event, so the handler can still use what the cleanup frees, such as a queued
    // event's buffer.
    if (r->m_cleanup) r->m_cleanup(r);
    delete r;
    r = s_head;  // the event may have changed the list
  }
}

void AsyncRequests_FreeAll() {
  // Transfers stop and their threads are joined before their requests go.
  Http_Shutdown();
  std::lock_guard<Mutex> http(HttpMutex());
  while (s_head) {
    HTTP_REQ_CONTEXT* r = s_head;
    s_head = r->m_next;
    s_listed.fetch_sub(1, std::memory_order_release);
    if (r->m_cleanup) r->m_cleanup(r);
    delete r;
  }
}

int32_t* AsyncRequests_NextId() { return &s_nextId; }

int32_t AsyncRequests_Count() {
  std::lock_guard<Mutex> http(HttpMutex());
  int32_t n = 0;
  for (HTTP_REQ_CONTEXT* r = s_head; r; r = r->m_next) ++n;
  return n;
}

bool AsyncLoad_Get(KvObjectBase*, int, RValue* value) {
  RValue_SetReal(value, g_AsyncLoadMap);
  return true;
}
