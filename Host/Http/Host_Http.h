// HTTP transfers over libcurl, one blocking transfer per call on the calling thread: http and
// https only (redirects too), certificates verified, an in-memory cookie jar per transfer
// unless asked not to, a transfer the caller aborts through its callback.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

struct HostHttpRequest {
  std::string url;
  std::string method = "GET";
  std::vector<std::string> headers;   // "Name: value" lines
  std::string body;
  bool hasBody = false;
  bool noCookies = false;
  long connectTimeoutSeconds = 30;
  long timeoutSeconds = 0;             // 0: no overall limit
};

struct HostHttpSink {
  virtual ~HostHttpSink() = default;
  // Each header line of the response as it arrives (status line included, line end cut).
  virtual void OnHeaderLine(const char* line, size_t length) = 0;
  // The status code and the declared length (-1 when none), once the headers are in.
  virtual void OnResponseStart(int status, long long contentLength) = 0;
  // Body bytes; false aborts the transfer.
  virtual bool OnData(const void* data, size_t size) = 0;
  // Asked now and then while the transfer runs; true aborts it.
  virtual bool ShouldAbort() = 0;
};

// "http"/"https" (lower case) URLs only. True when a response arrived (any status); false
// with "<call>: <reason>" in *error otherwise.
bool Host_HttpPerform(const HostHttpRequest& request, HostHttpSink* sink, std::string* error);
