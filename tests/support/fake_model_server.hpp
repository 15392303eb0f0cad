// A model download server on 127.0.0.1 for the download tests: each path
// answers a canned reply that can misbehave on purpose (slow pieces, a
// stall, an early close, more bytes than announced, redirects). Raw sockets,
// so the misbehaviour is exactly what the test asks for.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace lumora::test {

// Serves canned HTTP replies over loopback, one thread per connection, and breaks them off, slows
// them or misstates their length as the reply asks. The constructor starts an accept loop, which
// hands each socket to serve; serve looks up the path, sends the head and then the body in pieces.
// The mutex guards replies, hit counts, open sockets and worker threads, and is not held while
// sending, so a stalled reply does not block other connections or the test. Call set before the
// client asks for a path, or it gets a 404.
struct CannedReply {
  int status = 200;
  std::string reason = "OK";
  std::string body;
  std::vector<std::string> headers;        // extra "Name: value" lines
  bool send_length = true;                 // Content-Length of the body (or `declared_length`)
  std::optional<std::size_t> declared_length;
  // Must be above zero: with zero the send loop would never advance.
  std::size_t piece = 64 * 1024;           // bytes per write
  std::chrono::milliseconds pause{0};      // between pieces
  // Has an effect only below the body size; zero sends the head and no body.
  std::optional<std::size_t> stall_after;  // stop sending (keep the socket open) after these bytes
  std::optional<std::size_t> close_after;  // close the socket after these bytes
};

class FakeModelServer {
 public:
  FakeModelServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    ::listen(fd_, 64);
    // The port was left at zero for the system to choose, so the real one has to be read back for
    // base.
    socklen_t len = sizeof(a);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    accept_thread_ = std::thread([this] { accept_loop(); });
  }
  ~FakeModelServer() {
    // Set before the shutdown, so that the accept loop takes the failing accept4 as its end and
    // does not retry.
    stopping_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    // Joined before the workers are collected, so no new one can be added afterwards.
    accept_thread_.join();
    std::vector<std::thread> workers;
    {
      std::lock_guard g(mu_);
      // Wakes workers blocked in recv or send. The sockets are only shut down here, as each worker
      // closes its own in finish.
      for (int c : open_) ::shutdown(c, SHUT_RDWR);
      workers.swap(workers_);
    }
    // Joined without the lock, because finish needs it; holding it here would deadlock.
    for (auto& t : workers) t.join();
  }
  FakeModelServer(const FakeModelServer&) = delete;
  FakeModelServer& operator=(const FakeModelServer&) = delete;

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void set(const std::string& path, CannedReply reply) {
    std::lock_guard g(mu_);
    replies_[path] = std::move(reply);
  }
  // Requests seen, by path.
  int hits(const std::string& path) {
    std::lock_guard g(mu_);
    // A path never requested reads as 0.
    return hits_[path];
  }
  // Lets every stalled reply finish its connection (closes it).
  void release_stalls() { release_ = true; }

 private:
  void accept_loop() {
    while (!stopping_) {
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) {
        if (stopping_) return;
        continue;
      }
      // Held until the thread is stored, so the worker cannot reach finish before its socket and
      // thread are both listed.
      std::lock_guard g(mu_);
      open_.push_back(c);
      workers_.emplace_back([this, c] { serve(c); });
    }
  }

  bool send_all(int c, const char* p, std::size_t n) {
    while (n > 0) {
      // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a connection
      // closed by the client into an error return, where SIGPIPE would end the test process.
      ssize_t w = ::send(c, p, n, MSG_NOSIGNAL);
      if (w <= 0) return false;
      p += w;
      n -= static_cast<std::size_t>(w);
    }
    return true;
  }

  void serve(int c) {
    std::string req;
    char buf[4096];
    while (req.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::recv(c, buf, sizeof(buf), 0);
      if (n <= 0) return finish(c);
      req.append(buf, static_cast<std::size_t>(n));
    }
    // The method is ignored and the query dropped: GET /m.bin?x=1 HTTP/1.1 looks up /m.bin.
    const auto sp1 = req.find(' ');
    const auto sp2 = req.find(' ', sp1 + 1);
    std::string path = req.substr(sp1 + 1, sp2 - sp1 - 1);
    if (auto q = path.find('?'); q != std::string::npos) path.resize(q);
    CannedReply r;
    {
      std::lock_guard g(mu_);
      // Counted before the lookup, so requests answered with 404 count too.
      ++hits_[path];
      auto it = replies_.find(path);
      if (it == replies_.end()) {
        r.status = 404;
        r.reason = "Not Found";
        r.body = "no such file";
      } else {
        // Copied under the lock, so a later set changes only requests still to come.
        r = it->second;
      }
    }
    std::string head = "HTTP/1.1 " + std::to_string(r.status) + " " + r.reason + "\r\nConnection: close\r\n";
    if (r.send_length) head += "Content-Length: " + std::to_string(r.declared_length.value_or(r.body.size())) + "\r\n";
    for (const auto& h : r.headers) head += h + "\r\n";
    head += "\r\n";
    if (!send_all(c, head.data(), head.size())) return finish(c);
    std::size_t sent = 0;
    while (sent < r.body.size()) {
      if (r.stall_after && sent >= *r.stall_after) {
        while (!release_ && !stopping_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return finish(c);
      }
      if (r.close_after && sent >= *r.close_after) return finish(c);
      std::size_t n = std::min(r.piece, r.body.size() - sent);
      // Trims the piece to land exactly on the limit: with a body of 100, piece 40 and stall_after
      // 50, it sends 40, then 10, then stalls.
      if (r.stall_after) n = std::min(n, *r.stall_after - sent);
      if (r.close_after) n = std::min(n, *r.close_after - sent);
      if (!send_all(c, r.body.data() + sent, n)) return finish(c);
      sent += n;
      if (r.pause.count() > 0) std::this_thread::sleep_for(r.pause);
    }
    finish(c);
  }

  void finish(int c) {
    // Closing and erasing under one lock keeps the destructor from shutting down a descriptor
    // number that has since been reused.
    std::lock_guard g(mu_);
    ::close(c);
    std::erase(open_, c);
  }

  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> release_{false};
  std::thread accept_thread_;
  std::mutex mu_;
  std::map<std::string, CannedReply> replies_;
  std::map<std::string, int> hits_;
  std::vector<int> open_;
  std::vector<std::thread> workers_;
};

}  // namespace lumora::test
