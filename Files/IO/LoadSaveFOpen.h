// Asynchronous requests: the context every request derives from, the pending list under
// "HttpMutex", ready-made events queued for the next frame, and the frame's walk that
// reports finished requests as asynchronous events with their map in async_load.
#pragma once
#include <cstdint>

class KvObjectBase;
struct RValue;
class Mutex;
struct HTTP_REQ_CONTEXT;

// Called on the main thread once the request is finished (status 7): stores the index of
// the async_load map in *map and returns the event kind to fire (below 60: none).
using AsyncProcessFn = int (*)(HTTP_REQ_CONTEXT* request, void* userData, int32_t* map);
using AsyncCleanupFn = void (*)(HTTP_REQ_CONTEXT* request);
using AsyncPollFn = void (*)(HTTP_REQ_CONTEXT* request);

struct HTTP_REQ_CONTEXT {
  HTTP_REQ_CONTEXT(const char* url, int32_t initialSize, AsyncProcessFn process, AsyncCleanupFn cleanup,
                   void* userData, bool append);
  virtual ~HTTP_REQ_CONTEXT();
  HTTP_REQ_CONTEXT(const HTTP_REQ_CONTEXT&) = delete;
  HTTP_REQ_CONTEXT& operator=(const HTTP_REQ_CONTEXT&) = delete;

  HTTP_REQ_CONTEXT* m_next = nullptr;
  uint8_t* m_data = nullptr;
  void* m_userData = nullptr;
  char* m_url = nullptr;
  AsyncProcessFn m_process = nullptr;
  AsyncCleanupFn m_cleanup = nullptr;
  AsyncPollFn m_poll = nullptr;
  uint8_t m_active = 1;
  int32_t m_status = 1;
  int32_t m_id = 0;
  int32_t m_httpStatus = 200;
  int32_t m_responseHeaders = -1;
  int32_t m_size = 0;
  int32_t m_received = 0;
  int32_t m_contentLength = -1;
};

constexpr int32_t kAsyncStatusReceiving = 3;
constexpr int32_t kAsyncStatusFinished = 7;
constexpr int kAsyncEventHttp = 62;
constexpr int kAsyncEventSaveLoad = 72;

Mutex& HttpMutex();
// Unlinks the request and deletes it.
void AsyncRequest_Remove(HTTP_REQ_CONTEXT* request);
// A finished request firing `kind` with the map in async_load next frame; the map is
// destroyed after the event (and the buffer freed, for the second form).
HTTP_REQ_CONTEXT* AsyncEvent_QueueMap(int32_t map, int kind);
HTTP_REQ_CONTEXT* AsyncEvent_QueueMapBuffer(int32_t map, int32_t buffer, int kind);
// The frame's walk: polls, progress events of receiving requests, finished requests
// processed, fired through `fire` with g_AsyncLoadMap set, cleaned up and deleted.
void AsyncRequests_Walk(void (*fire)(int kind));
// Shutdown: every pending request deleted without being reported.
void AsyncRequests_FreeAll();
int32_t AsyncRequests_Count();
// The counter that numbers requests: the id the next request gets.
int32_t* AsyncRequests_NextId();
// The built-in variable async_load (the current asynchronous map, -1 outside the events).
bool AsyncLoad_Get(KvObjectBase* self, int arrayIndex, RValue* value);
