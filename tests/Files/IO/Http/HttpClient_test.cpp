// The HTTP client against a server on 127.0.0.1: responses, statuses, the eight-thread limit
// and stopping with transfers in flight (also run under ThreadSanitizer).
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/IO/LoadSaveFOpen.h"
#include "Files/IO/LoadSaveHttp.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Platform/Mutex.h"
#include "tests/Files/IO/Files/HttpTestServer.h"

namespace {

// A copy of what the callback sees, because the request may be freed once its callback has
// returned, and the tests look at the values later.
struct Seen {
  int kind = 0;
  int32_t id = -1, status = 0, httpStatus = 0, received = 0;
  std::string body;
  std::map<std::string, std::string> headers;
};
std::vector<Seen> s_seen;

// The process callback: what the request holds when it finishes (status 7).
int Record(HTTP_REQ_CONTEXT* r, void*, int32_t* map) {
  Seen s;
  s.kind = kAsyncEventHttp;
  s.id = r->m_id;
  s.status = r->m_status;
  s.httpStatus = r->m_httpStatus;
  s.received = r->m_received;
  // The length is passed explicitly because a body may hold zero bytes, as the PUT test's does.
  // With no data the body stays empty.
  if (r->m_data && r->m_received > 0) s.body.assign(reinterpret_cast<const char*>(r->m_data), size_t(r->m_received));
  // The header map lives in the shared table of maps, so the lock is held from the lookup to the
  // end of the copying.
  std::lock_guard<DsLock> lock(DsMutex());
  if (CDS_Map* m = g_DsMaps.Get(r->m_responseHeaders))
    m->ForEach([&](SDsMapEntry* e) { s.headers[RValue_GetCString(&e->key)] = RValue_GetCString(&e->value); });
  s_seen.push_back(s);
  *map = -1;
  return 0;   // below 60: no event, the request still goes
}

class HttpClient : public ::testing::Test {
 protected:
  void SetUp() override { s_seen.clear(); }
  void TearDown() override {
    // Order matters: transfers must have stopped before their requests are freed. Both steps come
    // before server_ is destroyed, as members outlive TearDown.
    Http_Shutdown();
    AsyncRequests_FreeAll();
  }
  void Frame() { AsyncRequests_Walk(nullptr); }
  bool FramesUntil(size_t events) {
    return httptest::WaitFor([&] {
      Frame();
      return s_seen.size() >= events;
    });
  }
  httptest::Server server_;
};

TEST_F(HttpClient, AResponseArrivesWithItsStatusBodyAndFirstHeaders) {
  HTTP_REQ_CONTEXT* r = Http_Get(server_.Url("/hello").c_str(), Record, nullptr, nullptr);
  const int32_t id = r->m_id;
  ASSERT_TRUE(FramesUntil(1));
  EXPECT_EQ(s_seen[0].id, id);
  EXPECT_EQ(s_seen[0].status, kAsyncStatusFinished);
  EXPECT_EQ(s_seen[0].httpStatus, 200);
  EXPECT_EQ(s_seen[0].body, "hello body");
  EXPECT_EQ(s_seen[0].headers["Set-Cookie"], "a=1");   // the first of two
  EXPECT_EQ(s_seen[0].headers["X-Test"], "yes");
  EXPECT_EQ(AsyncRequests_Count(), 0);
  EXPECT_NE(server_.LastRequest().find("User-Agent: Brenvor HTTP\r\n"), std::string::npos);
}

TEST_F(HttpClient, AClosedPortFinishesWithNothingReceived) {
  Http_Get(("http://127.0.0.1:" + std::to_string(httptest::ClosedPort()) + "/x").c_str(), Record, nullptr, nullptr);
  ASSERT_TRUE(FramesUntil(1));
  EXPECT_EQ(s_seen[0].received, 0);
  EXPECT_EQ(s_seen[0].httpStatus, 0);
}

TEST_F(HttpClient, EightRunAtOnceAndTheNinthWaitsItsTurn) {
  std::vector<HTTP_REQ_CONTEXT*> r;
  for (int i = 0; i < 9; ++i) r.push_back(Http_Get(server_.Url("/slow").c_str(), Record, nullptr, nullptr));
  EXPECT_EQ(Http_RunningCount(), 8);
  // Status 9 marks a request waiting for a thread. The pointers in r are read only before Release,
  // as a finished request leaves the list in a walk and may be freed.
  EXPECT_EQ(r[8]->m_status, 9);
  ASSERT_TRUE(httptest::WaitFor([&] { return server_.SlowWaiting() == 8; }));
  Frame();
  EXPECT_EQ(r[8]->m_status, 9);   // still no free thread
  for (int i = 1; i < 9; ++i) EXPECT_EQ(r[i]->m_id, r[0]->m_id + i);
  server_.Release();
  ASSERT_TRUE(FramesUntil(9));
  for (const Seen& s : s_seen) EXPECT_EQ(s.body, "slow");
}

TEST_F(HttpClient, PostsAndGeneralRequestsSendTheirBodiesAndHeaders) {
  Http_Post(server_.Url("/echo").c_str(), "a=1&b=2", Record, nullptr, nullptr);
  ASSERT_TRUE(FramesUntil(1));
  // The server's /echo answers with the request it received, so this body is the text that was
  // sent. A result of 0 from rfind means that it begins with this line.
  EXPECT_EQ(s_seen[0].body.rfind("POST /echo HTTP/1.1\r\n", 0), 0u) << s_seen[0].body;
  EXPECT_NE(s_seen[0].body.find("Content-Type: application/x-www-form-urlencoded\r\n"), std::string::npos);
  EXPECT_EQ(s_seen[0].body.substr(s_seen[0].body.size() - 7), "a=1&b=2");
  const char bytes[] = {'x', 0, 'y'};
  // The zero byte in the middle checks that the given length of 3 is used; taken as a C string the
  // body would end after 'x'.
  Http_Request(server_.Url("/echo").c_str(), "PUT", "X-One: 1\r\nX-Two: 2\r\n", bytes, 3, true, Record, nullptr, nullptr);
  ASSERT_TRUE(FramesUntil(2));
  EXPECT_EQ(s_seen[1].body.rfind("PUT /echo HTTP/1.1\r\n", 0), 0u) << s_seen[1].body;
  EXPECT_NE(s_seen[1].body.find("X-One: 1\r\nX-Two: 2\r\n"), std::string::npos);
  EXPECT_EQ(s_seen[1].body.substr(s_seen[1].body.size() - 3), std::string(bytes, 3));
}

TEST_F(HttpClient, OnlyHttpAndHttpsAreSpoken) {
  Http_Get("ftp://127.0.0.1/x", Record, nullptr, nullptr);
  Http_Get("file:///etc/passwd", Record, nullptr, nullptr);
  ASSERT_TRUE(FramesUntil(2));
  for (const Seen& s : s_seen) {
    EXPECT_EQ(s.received, 0);
    EXPECT_EQ(s.body, "");
  }
}

TEST_F(HttpClient, StoppingWithTransfersInFlightIsClean) {
  // Ten requests give eight transfers held by the server and two still waiting, so both kinds are
  // stopped. No frame runs here, which is why no callback may have been recorded.
  for (int i = 0; i < 10; ++i) Http_Get(server_.Url("/slow").c_str(), Record, nullptr, nullptr);
  ASSERT_TRUE(httptest::WaitFor([&] { return server_.SlowWaiting() == 8; }));
  // The server has not released its answers, so stopping must not wait for them. TearDown calls
  // this again, so a second call has to be harmless.
  Http_Shutdown();
  AsyncRequests_FreeAll();
  EXPECT_EQ(Http_RunningCount(), 0);
  EXPECT_EQ(AsyncRequests_Count(), 0);
  EXPECT_TRUE(s_seen.empty());
}

// The frame's walk takes the list's locks only while something is listed or a transfer runs
// or waits: with the lock held on another thread, a walk of an empty list returns at once,
// and one with something listed waits for the lock and then takes what is listed.
TEST_F(HttpClient, AWalkOfNothingTakesNoLock) {
  auto walkReturnsWhileLocked = [this] {
    std::promise<void> locked, release;
    std::thread holder([&] {
      std::lock_guard<Mutex> l(HttpMutex());
      locked.set_value();
      release.get_future().wait();
    });
    locked.get_future().wait();
    std::future<void> walk = std::async(std::launch::async, [this] { Frame(); });
    // A walk that needs the lock cannot return while the holder has it, so it is still running
    // after 200 ms.
    const bool returned = walk.wait_for(std::chrono::milliseconds(200)) == std::future_status::ready;
    // The lock must be let go before waiting for the walk, or a blocked walk would never end. Once
    // the walk has ended, the caller can read s_seen without a race.
    release.set_value();
    walk.wait();
    holder.join();
    return returned;
  };
  struct Case {
    const char* what;
    std::function<void()> before;
    bool walkedWithoutLock;
    // This is the total so far, as the rows run in order and build on each other. A queued event
    // has no Record callback and adds nothing.
    size_t seenAfter;
  };
  HTTP_REQ_CONTEXT* kept = nullptr;
  const std::vector<Case> cases = {
      {"nothing ever listed", [] {}, true, 0},
      {"a queued event", [] { AsyncEvent_QueueMap(DsMap_Create(), kAsyncEventHttp); }, false, 0},
      {"the event taken", [] {}, true, 0},
      {"a finished request", [] { (new HTTP_REQ_CONTEXT(nullptr, 0, Record, nullptr, nullptr, true))->m_status = kAsyncStatusFinished; }, false, 1},
      {"its walk ran it", [] {}, true, 1},
      {"a request never finished", [&] { kept = new HTTP_REQ_CONTEXT(nullptr, 0, Record, nullptr, nullptr, true); }, false, 1},
      {"still listed", [] {}, false, 1},
      {"removed", [&] { AsyncRequest_Remove(kept); }, true, 1},
      {"a transfer", [&] { Http_Get(server_.Url("/slow").c_str(), Record, nullptr, nullptr); }, false, 1},
  };
  for (const Case& c : cases) {
    c.before();
    EXPECT_EQ(walkReturnsWhileLocked(), c.walkedWithoutLock) << c.what;
    EXPECT_EQ(s_seen.size(), c.seenAfter) << c.what;
  }
  server_.Release();
  ASSERT_TRUE(FramesUntil(2));
  // Index 1 is the slow transfer; index 0 came from the finished request in the table.
  EXPECT_EQ(s_seen[1].body, "slow");
  for (int i = 0; i < 3; ++i) Frame();
  EXPECT_TRUE(Http_Idle());
  EXPECT_EQ(AsyncRequests_Count(), 0);
  EXPECT_TRUE(walkReturnsWhileLocked());
}

}  // namespace
