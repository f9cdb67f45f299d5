// The HTTP builtins: transfers answered by an asynchronous HTTP event (62) whose async_load
// carries the id, the URL, the status and the result as text, a file or buffer bytes.
#include <cstdlib>
#include <cstring>
#include <string>

#include "Files/Base/Console.h"
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Function_Table.h"
#include "Files/Code/RefString.h"
#include "Files/Function/Function_File.h"
#include "Files/IO/LoadSave.h"
#include "Files/IO/LoadSaveHttp.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Platform/Mutex.h"

namespace {

// Each request builtin marks HTTP as used, presets -1, checks the URL and starts a transfer,
// returning the id that the later event repeats. What happens on completion depends on the
// callback passed along: TextResult, FileResult or BufferResult fills the event's map and names
// the event kind. Data a callback needs travels as the user pointer, which is allocated at the
// start and freed by the matching cleanup function. http_request also builds its header lines from
// a script map, and the kind of its body argument decides both what is sent and where the reply
// goes.
#define HTTP_BUILTIN(name) void name(RValue& result, KvObjectBase*, KvObjectBase*, int argc, RValue* args)

const char* Str(int argc, RValue* args, int i) {
  const char* s = i < argc ? Arg_GetString(args, i) : nullptr;
  return s ? s : "";
}

bool UrlAllowed(const char* url) {
  return url && (std::strncmp(url, "http://", 7) == 0 || std::strncmp(url, "https://", 8) == 0);
}

int TextResult(HTTP_REQ_CONTEXT* r, void*, int32_t* map) {
  // With no data or nothing received the script gets an empty string, not a null one.
  const char* text = r->m_data && r->m_received > 0 ? reinterpret_cast<const char*>(r->m_data) : "";
  // Each pair is a key with either a number or a text; a null text means the number counts. The
  // status is 0 only when bytes arrived, so an empty reply reports -1 even if http_status shows
  // success. The 6 below must match the number of pairs.
  DsMapPair pairs[] = {{"id", double(r->m_id), nullptr},
                       {"url", 0, r->m_url ? r->m_url : ""},
                       {"result", 0, text},
                       {"http_status", double(r->m_httpStatus), nullptr},
                       {"response_headers", double(r->m_responseHeaders), nullptr},
                       {"status", r->m_received > 0 ? 0.0 : -1.0, nullptr}};
  *map = DsMap_CreateFromPairs(6, pairs);
  return kAsyncEventHttp;
}

// A failed transfer leaves the file as it was; a finished one writes it whole.
int FileResult(HTTP_REQ_CONTEXT* r, void* user, int32_t* map) {
  // The path allocated by http_get_file. It is only borrowed here, as FileCleanup deletes it.
  auto* path = static_cast<std::string*>(user);
  bool written = false;
  // Clamped at 0 because a negative count would become a huge size_t. A transfer that succeeds
  // with no bytes writes an empty file and reports status 0, unlike TextResult.
  if (!Http_Failed(r)) written = LoadSave_WriteWholeFile(*path, r->m_data, size_t(std::max(r->m_received, 0)));
  DsMapPair pairs[] = {{"id", double(r->m_id), nullptr},
                       {"url", 0, r->m_url ? r->m_url : ""},
                       {"result", 0, path->c_str()},
                       {"http_status", double(r->m_httpStatus), nullptr},
                       {"response_headers", double(r->m_responseHeaders), nullptr},
                       {"status", written ? 0.0 : -1.0, nullptr}};
  *map = DsMap_CreateFromPairs(6, pairs);
  return kAsyncEventHttp;
}

void FileCleanup(HTTP_REQ_CONTEXT* r) {
  delete static_cast<std::string*>(r->m_userData);
  // Cleared so that the request does not keep a pointer to the deleted string.
  r->m_userData = nullptr;
}

// Holds the buffer's index and not its pointer, so the buffer is looked up again when the reply
// arrives.
struct BufferTarget {
  int32_t index;
};

int BufferResult(HTTP_REQ_CONTEXT* r, void* user, int32_t* map) {
  auto* target = static_cast<BufferTarget*>(user);
  double position = 0;
  // If the index no longer leads to a buffer, the bytes are dropped and the result position stays
  // 0.
  if (IBuffer* b = Buffer_Get(target->index)) {
    if (r->m_received > 0) {
      // The reply is written at the buffer's current position, and the buffer's type decides
      // whether it may grow or wrap.
      int64_t end = Buffer_CopyMemory(b, r->m_data, r->m_received, 0, r->m_received, b->m_position,
                                      b->m_type == BUFFER_GROW, b->m_type == BUFFER_WRAP, false);
      // Moves the position behind the new bytes, so a following write continues there. A negative
      // end leaves the position alone.
      if (end >= 0) b->Seek(0, end);
    }
    position = double(b->m_position);
    // Gives back the use that http_request took when it chose this callback; the two must stay
    // paired.
    if (--b->m_useCount < 0) DebugConsoleOutput("Decrementing buffer ref count to less than zero\n");
  }
  // Here "result" is a number, the buffer position after the copy. Both size entries report the
  // bytes received.
  DsMapPair pairs[] = {{"id", double(r->m_id), nullptr},
                       {"url", 0, r->m_url ? r->m_url : ""},
                       {"result", position, nullptr},
                       {"http_status", double(r->m_httpStatus), nullptr},
                       {"response_headers", double(r->m_responseHeaders), nullptr},
                       {"contentLength", double(r->m_received), nullptr},
                       {"sizeDownloaded", double(r->m_received), nullptr},
                       {"status", r->m_received > 0 ? 0.0 : -1.0, nullptr}};
  *map = DsMap_CreateFromPairs(8, pairs);
  return kAsyncEventHttp;
}

void BufferCleanup(HTTP_REQ_CONTEXT* r) {
  delete static_cast<BufferTarget*>(r->m_userData);
  r->m_userData = nullptr;
}

// Strings are returned directly; other kinds are converted through a TextBuffer, so a header value
// can be a plain number such as 40.
std::string Text(const RValue* v) {
  if ((v->kind & MASK_KIND_RVALUE) == VALUE_STRING) return RValue_GetCString(v);
  TextBuffer tb{};
  TextBuffer_AppendValue(&tb, v);
  std::string s = tb.text ? std::string(tb.text, tb.length) : std::string();
  TextBuffer_Free(&tb);
  return s;
}

// Folds only A to Z, so the result does not depend on the locale. Both texts must end together:
// "cookie" matches "Cookie", "Cookies" does not.
bool NoCaseEquals(const std::string& a, const char* b) {
  size_t i = 0;
  for (; i < a.size() && b[i]; ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x + 32);
    if (y >= 'A' && y <= 'Z') y = char(y + 32);
    if (x != y) return false;
  }
  return i == a.size() && b[i] == 0;
}

}  // namespace

std::string Http_BuildHeaderText(int32_t map, int64_t* limit, bool* cookie) {
  // Held across both passes, so the second sees the same entries as the first.
  std::lock_guard<DsLock> lock(DsMutex());
  CDS_Map* m = g_DsMaps.Get(map);
  if (!m) return "";
  // The incoming limit is the body's size, or -1 when no buffer supplies one. It is kept apart
  // because *limit may shrink during the pass.
  const int64_t used = *limit;
  // A declared length only lowers the limit, and only within the body's own size.
  m->ForEach([&](SDsMapEntry* e) {
    if ((e->key.kind & MASK_KIND_RVALUE) != VALUE_STRING) return;
    const std::string key = RValue_GetCString(&e->key);
    if (NoCaseEquals(key, "Content-Length")) {
      // With a body of 100 bytes an entry of 40 sets the limit to 40, while 400 or -5 leaves it at
      // 100. If several spellings of the key occur, the smallest accepted value wins.
      long long n = std::atoll(Text(&e->value).c_str());
      if (used >= 0 && n >= 0 && n <= used && n < *limit) *limit = n;
    } else if (NoCaseEquals(key, "Cookie")) {
      *cookie = true;
    }
  });
  std::string text;
  // A second pass is needed because the final limit is known only after all entries have been
  // seen.
  m->ForEach([&](SDsMapEntry* e) {
    const std::string key = Text(&e->key);
    std::string value = Text(&e->value);
    if ((e->key.kind & MASK_KIND_RVALUE) == VALUE_STRING && NoCaseEquals(key, "Content-Length")) {
      // Without a buffer body the transfer states the true length itself.
      if (*limit < 0) return;
      // Writes the settled limit and not the script's own value: an entry of 400 for a 100-byte
      // body goes out as 100.
      value = std::to_string(*limit);
    }
    // A line end would start a header (or a body) of its own.
    if (key.find_first_of("\r\n") != std::string::npos || value.find_first_of("\r\n") != std::string::npos) {
      DebugConsoleOutput("http_request: header '%s' dropped: line end in it\n", key.c_str());
      return;
    }
    text += key + ": " + value + "\r\n";
  });
  return text;
}

namespace {

HTTP_BUILTIN(F_HttpGet) {
  Http_MarkUsed();
  RValue_SetReal(&result, -1);
  const char* url = Str(argc, args, 0);
  if (!UrlAllowed(url)) return;
  // No user data is passed, so no cleanup function is needed either.
  RValue_SetReal(&result, Http_Get(url, TextResult, nullptr, nullptr)->m_id);
}

HTTP_BUILTIN(F_HttpGetFile) {
  Http_MarkUsed();
  RValue_SetReal(&result, -1);
  const char* url = Str(argc, args, 0);
  const std::string path = LoadSave_SavePath(Str(argc, args, 1));
  if (!UrlAllowed(url) || path.empty()) return;
  // Done before the transfer starts, so that the folder is there when FileResult writes the file.
  File_CreateParentDirectories(path);
  // The new string goes with the request and FileCleanup deletes it. FileResult runs later, when
  // the local path is gone, hence the copy on the heap.
  RValue_SetReal(&result, Http_Get(url, FileResult, FileCleanup, new std::string(path))->m_id);
}

HTTP_BUILTIN(F_HttpPostString) {
  Http_MarkUsed();
  RValue_SetReal(&result, -1);
  const char* url = Str(argc, args, 0);
  if (!UrlAllowed(url)) return;
  RValue_SetReal(&result, Http_Post(url, Str(argc, args, 1), TextResult, nullptr, nullptr)->m_id);
}

HTTP_BUILTIN(F_HttpRequest) {
  Http_MarkUsed();
  RValue_SetReal(&result, -1);
  const char* url = Str(argc, args, 0);
  const std::string method = Str(argc, args, 1);
  // A missing map argument becomes -1; if no map is found, the header text is empty.
  const int32_t headerMap = argc > 2 ? Arg_GetInt32(args, 2) : -1;
  const RValue* bodyArg = argc > 3 ? &args[3] : nullptr;
  std::string textBody;
  IBuffer* buffer = nullptr;
  int32_t bufferIndex = -1;
  int64_t limit = -1;
  // A string counts as a body only when it is not empty. An empty string matches neither branch
  // below, so the request goes out without a body.
  const bool isText = bodyArg && (bodyArg->kind & MASK_KIND_RVALUE) == VALUE_STRING && *RValue_GetCString(bodyArg);
  if (isText) {
    textBody = RValue_GetCString(bodyArg);
  } else if (bodyArg && (bodyArg->kind & MASK_KIND_RVALUE) != VALUE_STRING) {
    // Any body that is not a string is read as a buffer index.
    bufferIndex = Arg_GetInt32(args, 3);
    buffer = Buffer_Get(bufferIndex);
    // Only a buffer with content sets a limit. For text bodies it stays -1, so a Content-Length
    // entry in the map is left out of the headers.
    if (buffer && buffer->m_usedSize != 0) limit = buffer->m_usedSize;
  }
  bool cookie = false;
  const std::string headers = Http_BuildHeaderText(headerMap, &limit, &cookie);
  if (!UrlAllowed(url)) return;
  HTTP_REQ_CONTEXT* r;
  if (isText) {
    r = Http_Request(url, method.c_str(), headers.c_str(), textBody.data(), int64_t(textBody.size()), cookie, TextResult,
                     nullptr, nullptr);
  } else if (buffer && buffer->m_usedSize != 0) {
    // limit may have been lowered by the headers, so 100 used bytes with a declared length of 40
    // send 40. This keeps the header and the body in agreement.
    const int64_t n = std::min<int64_t>(limit < 0 ? buffer->m_usedSize : limit, buffer->m_usedSize);
    r = Http_Request(url, method.c_str(), headers.c_str(), buffer->m_data, n, cookie, TextResult, nullptr, nullptr);
  } else if (buffer) {
    // An empty buffer is not a body but the target for the reply. Its use count is raised for the
    // time of the transfer, and BufferResult lowers it again.
    ++buffer->m_useCount;
    r = Http_Request(url, method.c_str(), headers.c_str(), nullptr, 0, cookie, BufferResult, BufferCleanup,
                     new BufferTarget{bufferIndex});
  } else {
    r = Http_Request(url, method.c_str(), headers.c_str(), nullptr, 0, cookie, TextResult, nullptr, nullptr);
  }
  RValue_SetReal(&result, r->m_id);
}

// These two keep the names callable: the getter answers "" and the setter ignores its argument.
HTTP_BUILTIN(F_HttpGetRequestCrossorigin) { RValue_SetString(&result, ""); }
HTTP_BUILTIN(F_HttpSetRequestCrossorigin) {}

}  // namespace

// Called last by Function_File_Init, so these names close the area's part of the table.
void File_RegisterHttpBuiltins() {
  Function_Add("http_get", F_HttpGet, 1);
  Function_Add("http_get_file", F_HttpGetFile, 2);
  Function_Add("http_post_string", F_HttpPostString, 2);
  Function_Add("http_request", F_HttpRequest, 4);
  Function_Add("http_get_request_crossorigin", F_HttpGetRequestCrossorigin, 0);
  Function_Add("http_set_request_crossorigin", F_HttpSetRequestCrossorigin, 1);
}
