// HTTP transfers over libcurl easy handles.
#include "Host/Http/Host_Http.h"

#include <curl/curl.h>

#include <cstring>
#include <mutex>

namespace {

// Host_HttpPerform configures one curl easy handle, runs it to completion and frees it, while
// libcurl calls back into OnHeader, OnWrite and OnProgress. These callbacks share one Transfer on
// Host_HttpPerform's stack, which links the caller's sink to the handle. Header lines reach the
// sink as they arrive, but OnResponseStart is held back until the first body block, or until a
// transfer without a body succeeds. GlobalInit has to come before the first handle is created, and
// call_once keeps that true when several threads start transfers together.
void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// started says whether the sink has been told of the current response; aborted records that the
// sink itself stopped the transfer, so the final error can say so.
struct Transfer {
  HostHttpSink* sink;
  CURL* curl;
  bool started = false;
  bool aborted = false;
};

// OnWrite calls this for each block, and the flag turns the repeats into no-ops.
void StartResponse(Transfer* t) {
  if (t->started) return;
  t->started = true;
  long status = 0;
  curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
  curl_off_t length = -1;
  if (curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK) length = -1;
  t->sink->OnResponseStart(int(status), (long long)length);
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  // libcurl passes the line with its length and no terminating null. The trimmed length goes to
  // the sink ("HTTP/1.1 200 OK" plus CR LF shrinks from 17 to 15), but the full count must be
  // returned or libcurl fails the transfer.
  size_t n = size * count, len = n;
  while (len > 0 && (data[len - 1] == '\r' || data[len - 1] == '\n')) --len;
  // A status line starts a new response (a redirect's or a 100-continue's headers went before).
  if (len >= 5 && std::strncmp(data, "HTTP/", 5) == 0) t->started = false;
  // The blank line that ends a header block trims to nothing and is not passed on.
  if (len > 0) t->sink->OnHeaderLine(data, len);
  return n;
}

size_t OnWrite(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  StartResponse(t);
  if (!t->sink->OnData(data, size * count)) {
    t->aborted = true;
    // Returning fewer bytes than were offered makes libcurl stop with a write error.
    return 0;
  }
  return size * count;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (t->sink->ShouldAbort()) {
    t->aborted = true;
    return 1;
  }
  return 0;
}

// A URL on port 443 named with http:// is spoken to over TLS.
std::string EffectiveUrl(const std::string& url) {
  CURLU* u = curl_url();
  std::string out = url;
  // A URL that does not parse is returned unchanged, leaving curl_easy_perform to report the
  // error.
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* scheme = nullptr;
    char* port = nullptr;
    // With flags of 0 the port lookup succeeds only if the URL names a port, so plain http without
    // one is left alone.
    if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_PORT, &port, 0) == CURLUE_OK && std::strcmp(scheme, "http") == 0 &&
        std::strcmp(port, "443") == 0) {
      char* rewritten = nullptr;
      curl_url_set(u, CURLUPART_SCHEME, "https", 0);
      if (curl_url_get(u, CURLUPART_URL, &rewritten, 0) == CURLUE_OK) out = rewritten;
      curl_free(rewritten);
    }
    // Both strings are allocated by libcurl. The scheme may be set even when the port lookup
    // failed, so they are freed on either outcome; curl_free accepts null.
    curl_free(scheme);
    curl_free(port);
  }
  curl_url_cleanup(u);
  return out;
}

}  // namespace

bool Host_HttpPerform(const HostHttpRequest& request, HostHttpSink* sink, std::string* error) {
  if (request.url.compare(0, 7, "http://") != 0 && request.url.compare(0, 8, "https://") != 0) {
    if (error) *error = "curl_easy_perform: only http and https URLs are allowed";
    return false;
  }
  GlobalInit();
  CURL* curl = curl_easy_init();
  if (!curl) {
    if (error) *error = "curl_easy_init: out of memory";
    return false;
  }
  Transfer t{sink, curl};
  const std::string url = EffectiveUrl(request.url);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // Keeps libcurl from using signals for its timeouts, since a transfer may run on any thread.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "Brenvor HTTP");
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, request.connectTimeoutSeconds);
  if (request.timeoutSeconds > 0) curl_easy_setopt(curl, CURLOPT_TIMEOUT, request.timeoutSeconds);
  if (!request.noCookies) curl_easy_setopt(curl, CURLOPT_COOKIEFILE, "");   // in-memory jar
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnWrite);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
  // libcurl calls the progress function only when this is 0; without it ShouldAbort would not be
  // asked.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  if (request.method == "GET") {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    // Naming HEAD through CUSTOMREQUEST alone would leave libcurl waiting for a body that does not
    // come.
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (request.hasBody) {
    // libcurl keeps this pointer without copying, so request.body must stay unchanged until the
    // transfer ends. The explicit size below lets the body contain zero bytes.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.body.size()));
    // Setting POSTFIELDS turns the request into a POST, so a PUT with a body needs its method name
    // put back.
    if (request.method != "POST") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  curl_slist* headers = nullptr;
  for (const std::string& h : request.headers) headers = curl_slist_append(headers, h.c_str());
  if (headers) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);

  CURLcode rc = curl_easy_perform(curl);
  if (rc == CURLE_OK) StartResponse(&t);   // a response without body still has its status
  // The handle refers to this list during the transfer, so it can be freed only after
  // curl_easy_perform returns.
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  if (rc != CURLE_OK) {
    if (error) *error = std::string("curl_easy_perform: ") + (t.aborted ? "aborted" : curl_easy_strerror(rc));
    return false;
  }
  return true;
}
