// The HTTP client behind the request list: each transfer runs on a thread of its own, at
// most eight at once; the rest wait (status 8 POST, 9 GET, 10 general) and start, oldest
// first, as threads end. Once per frame the ended threads are joined and their requests
// finished (status 7) with the response in the request.
#pragma once
#include <cstdint>
#include <string>

#include "Files/IO/LoadSaveFOpen.h"

constexpr int kHttpMaxThreads = 8;
constexpr int32_t kHttpInitialSize = 131072;

// The request body: a text (length -1: up to its zero) or bytes.
HTTP_REQ_CONTEXT* Http_Get(const char* url, AsyncProcessFn process, AsyncCleanupFn cleanup, void* userData);
HTTP_REQ_CONTEXT* Http_Post(const char* url, const char* body, AsyncProcessFn process, AsyncCleanupFn cleanup,
                            void* userData);
HTTP_REQ_CONTEXT* Http_Request(const char* url, const char* method, const char* headerText, const void* body,
                               int64_t bodySize, bool noCookies, AsyncProcessFn process, AsyncCleanupFn cleanup,
                               void* userData);
// Joins ended threads, finishes their requests (filling the response-headers maps, printing
// "HttpError:" lines once a script has made a request), and starts waiting requests while
// fewer than eight run. The frame's walk calls it first.
void Http_ReapThreads();
// Shutdown: every running transfer is told to stop and its thread joined.
void Http_Shutdown();
int Http_RunningCount();
// No transfer running or waiting: reaping would find nothing (any thread, no lock).
bool Http_Idle();
// True when the request's transfer failed (no response arrived).
bool Http_Failed(HTTP_REQ_CONTEXT* request);
// Set by the script builtins: failed transfers are reported only once one was made.
void Http_MarkUsed();
