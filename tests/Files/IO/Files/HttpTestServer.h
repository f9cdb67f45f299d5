// A small HTTP/1.1 server on 127.0.0.1 for the HTTP tests, one thread per connection:
// "/hello" answers a body with two Set-Cookie headers, "/empty" no body, "/echo" the raw
// request it got, "/slow" only once Release() is called (or the server stops).
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace httptest {

// The acceptor thread runs Accept, which starts one Serve thread per connection. m_ guards what
// these threads share with the test: the flags, the counter, the last request, the added bodies
// and the worker list. listen_ and port_ are set before the acceptor starts.
class Server {
 public:
  Server() {
    listen_ = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // The zeroed port lets the system choose a free one; getsockname reads it back for Url.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // The socket listens before the constructor returns, so a client may connect at once: the
    // connection waits in the queue until accept takes it.
    listen(listen_, 64);
    acceptor_ = std::thread([this] { Accept(); });
  }
  // stopping_ is set first, so a connection accepted from now on is closed and gets no worker.
  // Release then lets waiting /slow workers finish, without which their join would hang.
  ~Server() {
    {
      std::lock_guard<std::mutex> lock(m_);
      stopping_ = true;
    }
    Release();
    // On Linux this makes a blocked accept return with an error, which close alone would not do.
    shutdown(listen_, SHUT_RDWR);
    close(listen_);
    // After this join nothing adds to workers_, so the swap below gets them all.
    acceptor_.join();
    // Joined outside the lock: a worker woken by Release still needs it to leave its wait.
    std::vector<std::thread> workers;
    {
      std::lock_guard<std::mutex> lock(m_);
      workers.swap(workers_);
    }
    for (std::thread& t : workers) t.join();
  }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  // released_ is not reset, so later /slow requests are answered without a wait.
  void Release() {
    std::lock_guard<std::mutex> lock(m_);
    released_ = true;
    cv_.notify_all();
  }
  // How many /slow requests are held right now; a test can poll it to know that its request has
  // reached the server.
  int SlowWaiting() {
    std::lock_guard<std::mutex> lock(m_);
    return slowWaiting_;
  }
  // From now on a GET of path answers this body (status 200).
  void Add(const std::string& path, const std::string& body) {
    std::lock_guard<std::mutex> lock(m_);
    added_.emplace_back(path, body);
  }
  std::string LastRequest() {
    std::lock_guard<std::mutex> lock(m_);
    return last_;
  }

 private:
  void Accept() {
    for (;;) {
      int c = accept(listen_, nullptr, nullptr);
      if (c < 0) return;
      // Held over both the check and the insert, so that no worker is added once the destructor
      // has set stopping_.
      std::lock_guard<std::mutex> lock(m_);
      if (stopping_) {
        close(c);
        return;
      }
      workers_.emplace_back([this, c] { Serve(c); });
    }
  }
  static std::string Response(const std::string& body, const std::string& extra) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra +
           "Connection: close\r\n\r\n" + body;
  }
  // Handles one request: reads the header and the announced body, records the text, answers and
  // closes.
  void Serve(int c) {
    std::string req;
    char buf[4096];
    size_t headerEnd = std::string::npos;
    size_t want = 0;
    for (;;) {
      ssize_t n = recv(c, buf, sizeof buf, 0);
      // A closed or failed connection ends the reading; what came so far is still handled as the
      // request.
      if (n <= 0) break;
      req.append(buf, size_t(n));
      // Searched in all the text so far, since the four bytes can be split over two reads.
      if (headerEnd == std::string::npos && (headerEnd = req.find("\r\n\r\n")) != std::string::npos) {
        size_t cl = req.find("Content-Length: ");
        // 16 is the length of "Content-Length: ", and stoul stops at the line's end. A match
        // behind the header end belongs to the body and does not count.
        want = cl != std::string::npos && cl < headerEnd ? std::stoul(req.substr(cl + 16)) : 0;
      }
      if (headerEnd != std::string::npos && req.size() >= headerEnd + 4 + want) break;
    }
    {
      std::lock_guard<std::mutex> lock(m_);
      last_ = req;
    }
    // "GET /hello HTTP/1.1" is cut after its first space and then before the next, which leaves
    // "/hello".
    std::string path = req.substr(req.find(' ') + 1);
    path = path.substr(0, path.find(' '));
    std::string out;
    {
      std::lock_guard<std::mutex> lock(m_);
      // There is no break, so the body added last for a path wins.
      for (const auto& [p, body] : added_)
        if (p == path) out = Response(body, "");
    }
    // Added bodies go before the built-in paths. A match never leaves out empty, as Response
    // writes at least a status line.
    if (!out.empty()) {
    } else if (path == "/hello") {
      out = Response("hello body", "Set-Cookie: a=1\r\nSet-Cookie: b=2\r\nX-Test: yes\r\n");
    } else if (path == "/empty") {
      out = Response("", "");
    } else if (path == "/echo") {
      out = Response(req, "");
    } else if (path == "/slow") {
      std::unique_lock<std::mutex> lock(m_);
      ++slowWaiting_;
      // The wait lets go of m_ while it sleeps. Testing released_ also covers a Release that came
      // before this request.
      cv_.wait(lock, [this] { return released_; });
      --slowWaiting_;
      out = Response("slow", "");
    } else {
      out = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    }
    // Without MSG_NOSIGNAL, a client that has already hung up could end the whole test process
    // with SIGPIPE.
    send(c, out.data(), out.size(), MSG_NOSIGNAL);
    close(c);
  }

  int listen_ = -1;
  int port_ = 0;
  std::thread acceptor_;
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::thread> workers_;
  bool released_ = false;
  bool stopping_ = false;
  int slowWaiting_ = 0;
  std::string last_;
  std::vector<std::pair<std::string, std::string>> added_;
};

// A port on 127.0.0.1 that nothing listens on.
inline int ClosedPort() {
  // The socket is bound only to have the system pick a free port; it never listens, and closing it
  // gives the port back.
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  close(s);
  return ntohs(a.sin_port);
}

// Polls until done() or about five seconds have passed.
template <class F>
bool WaitFor(F done) {
  for (int i = 0; i < 1000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // One more try, so that something finished during the last sleep still counts.
  return done();
}

}  // namespace httptest
