// The HTTP builtins against a server on 127.0.0.1: the event 62 map of each result kind,
// URL checks, header maps, buffers as body and destination, files written only on success.
#include <map>

#include "Files/IO/LoadSaveFOpen.h"
#include "Files/IO/LoadSaveHttp.h"
#include "Files/Support/Support_Data_Structures.h"
#include "tests/Files/IO/Files/FilesFixture.h"
#include "tests/Files/IO/Files/HttpTestServer.h"

namespace {
using namespace filestest;
using bt::Call;
using bt::V;

// One fired event, copied out as text while its maps still exist. Fire fills it during the walk
// and the tests read it afterwards, when the headers map is already gone.
struct Event {
  int kind = 0;
  // An event with no status entry counts as final too; only the printed text "1" marks progress.
  bool Final() const {
    auto it = values.find("status");
    return it == values.end() || it->second != "1";   // status 1: a progress event
  }
  std::map<std::string, std::string> values;   // async_load as printed texts
  std::map<std::string, std::string> headers;  // its response_headers map, read during the event
  int32_t headersMap = -1;
};
// Fire is a free function and has no fixture to write to, so the events gather here. SetUp empties
// the list, so the index given to Final starts at 0 in each test.
std::vector<Event> s_events;

// Strings are taken as they are, with the kind masked first so that extra bits don't matter. Other
// kinds go through the text buffer, so an expected number has to be printed here too before it is
// compared.
std::string Printed(const RValue* v) {
  if ((v->kind & MASK_KIND_RVALUE) == VALUE_STRING) return RValue_GetCString(v);
  TextBuffer tb{};
  TextBuffer_AppendValue(&tb, v);
  std::string s = tb.text ? std::string(tb.text, tb.length) : "";
  TextBuffer_Free(&tb);
  return s;
}

// AsyncRequests_Walk calls this while g_AsyncLoadMap names the event's map. Both maps have to be
// copied now, since the headers map does not outlive the event.
void Fire(int kind) {
  Event e;
  e.kind = kind;
  CDS_Map* m = g_DsMaps.Get(g_AsyncLoadMap);
  if (m) m->ForEach([&](SDsMapEntry* x) { e.values[Printed(&x->key)] = Printed(&x->value); });
  if (e.values.count("response_headers")) {
    // The entry is a map id in printed form. stoi stops at the first character that is not part of
    // an integer, so "5.00" would give 5.
    e.headersMap = std::stoi(e.values["response_headers"]);
    if (CDS_Map* h = g_DsMaps.Get(e.headersMap))
      h->ForEach([&](SDsMapEntry* x) { e.headers[Printed(&x->key)] = Printed(&x->value); });
  }
  s_events.push_back(e);
}

class HttpBuiltins : public FileBuiltinsTest {
 protected:
  void SetUp() override {
    FileBuiltinsTest::SetUp();
    s_events.clear();
  }
  void TearDown() override {
    // HTTP and the open requests end before the base fixture does. server_ is a member, so it
    // still runs here and is destroyed only after TearDown.
    Http_Shutdown();
    AsyncRequests_FreeAll();
    FileBuiltinsTest::TearDown();
  }
  // Frames until that many final events (status other than the progress 1) have fired.
  bool FramesUntil(size_t finals) {
    // Each round walks the requests once and recounts the whole list, so earlier events count as
    // well. After FramesUntil(1) a further request needs FramesUntil(2), unless s_events was
    // cleared.
    return httptest::WaitFor([&] {
      AsyncRequests_Walk(Fire);
      size_t n = 0;
      for (const Event& e : s_events) n += e.Final();
      return n >= finals;
    });
  }
  // Counts from 0 and skips progress events: n++ runs only when e.Final() holds. With too few
  // events the shared empty one comes back, and at() on its maps throws.
  const Event& Final(size_t i) {
    size_t n = 0;
    for (const Event& e : s_events)
      if (e.Final() && n++ == i) return e;
    static Event none;
    return none;
  }
  httptest::Server server_;
};

TEST_F(HttpBuiltins, GetFiresTheEventWithStatusBodyAndAHeadersMapThatGoesAfterIt) {
  const double id = Call("http_get", {server_.Url("/hello")}).Real();
  ASSERT_GE(id, 0);
  ASSERT_TRUE(FramesUntil(1));
  const Event& e = Final(0);
  EXPECT_EQ(e.kind, 62);
  V idValue(id);
  EXPECT_EQ(e.values.at("id"), Printed(&idValue.v));
  EXPECT_EQ(e.values.at("status"), "0");
  EXPECT_EQ(e.values.at("http_status"), "200");
  EXPECT_EQ(e.values.at("result"), "hello body");
  EXPECT_EQ(e.values.at("url"), server_.Url("/hello"));
  // The server sends Set-Cookie twice, a=1 and then b=2; the map keeps the first.
  EXPECT_EQ(e.headers.at("Set-Cookie"), "a=1");
  EXPECT_EQ(g_DsMaps.Get(e.headersMap), nullptr);   // gone after the event
  // Two calls in a row take consecutive ids.
  const double a = Call("http_get", {server_.Url("/empty")}).Real();
  const double b = Call("http_get", {server_.Url("/empty")}).Real();
  EXPECT_EQ(b, a + 1);
  // Three, because the /hello event is still in the list. Final(1) is whichever /empty request
  // ended first, and both give the same values.
  ASSERT_TRUE(FramesUntil(3));
  EXPECT_EQ(Final(1).values.at("status"), "-1");   // no body
  EXPECT_EQ(Final(1).values.at("result"), "");
}

TEST_F(HttpBuiltins, OnlyLowerCaseHttpAndHttpsUrlsAreTaken) {
  // Compared again at the end: a refused URL must leave no request behind.
  const int32_t before = AsyncRequests_Count();
  for (const char* url : {"ftp://127.0.0.1/x", "HTTP://127.0.0.1/x", "file:///etc/passwd", ""}) {
    EXPECT_EQ(Call("http_get", {url}).Real(), -1) << url;
    EXPECT_EQ(Call("http_post_string", {url, "b"}).Real(), -1) << url;
    EXPECT_EQ(Call("http_get_file", {url, "f.txt"}).Real(), -1) << url;
    EXPECT_EQ(Call("http_request", {url, "GET", -1, ""}).Real(), -1) << url;
  }
  EXPECT_EQ(AsyncRequests_Count(), before);
  EXPECT_EQ(Call("http_get_request_crossorigin").Text(), "");
}

TEST_F(HttpBuiltins, AClosedPortGivesMinusOneAndAnHttpErrorLine) {
  Call("http_get", {"http://127.0.0.1:" + std::to_string(httptest::ClosedPort()) + "/x"});
  ASSERT_TRUE(FramesUntil(1));
  EXPECT_EQ(Final(0).values.at("status"), "-1");
  // Only the prefix is checked, since the reason after it is curl's own text.
  EXPECT_NE(debug_.text.find("HttpError:curl_easy_perform: "), std::string::npos) << debug_.text;
}

TEST_F(HttpBuiltins, HeaderMapsLimitTheBodyAndCannotInjectLines) {
  const double headers = Call("ds_map_create").Real();
  // Caps the body: of the buffer's ten bytes only the first five, "01234", are sent.
  Call("ds_map_add", {headers, "Content-Length", "5"});
  // Sent as it stands, this value would start a header line of its own. The header must be missing
  // from the echo, and the debug text must name it.
  Call("ds_map_add", {headers, "X-Evil", "a\r\nX-Injected: 1"});
  Call("ds_map_add", {headers, "X-Good", "yes"});
  const double buffer = Call("buffer_create", {10, 0, 1}).Real();
  // '0' + i is an int, so the codes 48 to 57 are written, one byte each.
  for (int i = 0; i < 10; ++i) Call("buffer_write", {buffer, 1, '0' + i});
  Call("http_request", {server_.Url("/echo"), "POST", headers, buffer});
  ASSERT_TRUE(FramesUntil(1));
  const std::string echoed = Final(0).values.at("result");
  EXPECT_NE(echoed.find("Content-Length: 5\r\n"), std::string::npos) << echoed;
  EXPECT_NE(echoed.find("X-Good: yes\r\n"), std::string::npos);
  EXPECT_EQ(echoed.find("X-Injected"), std::string::npos);
  // /echo answers with the raw request, so the body that was sent is the end of the result.
  EXPECT_EQ(echoed.substr(echoed.size() - 5), "01234");
  EXPECT_NE(debug_.text.find("X-Evil"), std::string::npos);

  // A limit above the buffer's bytes, or below 0, is ignored: all ten go.
  for (const char* limit : {"20", "-3"}) {
    Call("ds_map_clear", {headers});
    Call("ds_map_add", {headers, "content-length", limit});
    // Emptied so that FramesUntil(1) waits for this round's request and is not met by the last
    // round's event.
    s_events.clear();
    Call("http_request", {server_.Url("/echo"), "POST", headers, buffer});
    ASSERT_TRUE(FramesUntil(1));
    const std::string all = Final(0).values.at("result");
    EXPECT_EQ(all.substr(all.size() - 10), "0123456789") << limit;
    std::string lower = all;
    // The cast keeps negative char values away from tolower, which is undefined for them.
    for (char& c : lower) c = char(std::tolower(uint8_t(c)));
    const size_t at = lower.find("content-length: 10\r\n");
    EXPECT_NE(at, std::string::npos) << limit << all;
    EXPECT_EQ(lower.find("content-length:", at + 1), std::string::npos) << "one length line only: " << all;
  }
  Call("buffer_delete", {buffer});
  Call("ds_map_destroy", {headers});
}

TEST_F(HttpBuiltins, AnEmptyBufferReceivesTheResponse) {
  // The buffer starts with 4 bytes and nothing is written to it, so the ten bytes of "hello body"
  // fit only if it grows.
  const double buffer = Call("buffer_create", {4, 1, 1}).Real();
  Call("http_request", {server_.Url("/hello"), "GET", -1, buffer});
  ASSERT_TRUE(FramesUntil(1));
  const Event& e = Final(0);
  // With a buffer as destination the result is the byte count, not the text.
  EXPECT_EQ(e.values.at("result"), "10");
  EXPECT_EQ(e.values.at("sizeDownloaded"), "10");
  EXPECT_EQ(e.values.at("contentLength"), "10");
  EXPECT_EQ(e.values.at("status"), "0");
  Call("buffer_seek", {buffer, 0, 0});
  EXPECT_EQ(Call("buffer_read", {buffer, 11}).Text(), "hello body");
  Call("buffer_delete", {buffer});
}

TEST_F(HttpBuiltins, GetFileWritesOnlyWhatArrived) {
  // Old content shows whether a failed download touches the file: "earlier" must survive it.
  WriteText(save_ / "dl" / "x.txt", "earlier");
  Call("http_get_file", {"http://127.0.0.1:" + std::to_string(httptest::ClosedPort()) + "/x", "dl/x.txt"});
  ASSERT_TRUE(FramesUntil(1));
  EXPECT_EQ(Final(0).values.at("status"), "-1");
  EXPECT_EQ(ReadText(save_ / "dl" / "x.txt"), "earlier");
  Call("http_get_file", {server_.Url("/hello"), "dl/x.txt"});
  ASSERT_TRUE(FramesUntil(2));
  EXPECT_EQ(Final(1).values.at("status"), "0");
  EXPECT_EQ(Final(1).values.at("result"), save_.string() + "/dl/x.txt");
  EXPECT_EQ(ReadText(save_ / "dl" / "x.txt"), "hello body");
  // A path that climbs out of the save folder is refused before any request id is given.
  EXPECT_EQ(Call("http_get_file", {server_.Url("/hello"), "../../x.txt"}).Real(), -1);
}

}  // namespace
