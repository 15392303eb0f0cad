#include "platform/guarded_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <deque>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/log.hpp"
#include "base/request_stop.hpp"
#include "platform/process_info.hpp"

namespace lumora::platform {

namespace {

thread_local const std::string* guarded_raw_head = nullptr;
thread_local ConnectionSlot* guarded_slot = nullptr;
// Set while a request is handled when its body was refused before it was
// read to its end: the connection is closed after the answer, so the rest
// of the body is never read (as the next request, or at all).
thread_local bool guarded_body_left_unread = false;

// The answer goes out with the end of the stream after it; what the
// sender still writes is read and dropped, up to a bound, so that a client
// that sends its whole body before reading gets the answer instead of a
// reset; the caller closes the connection then.
void drain_refused(int sock) {
  ::shutdown(sock, SHUT_WR);
  constexpr std::size_t LINGER_BYTES = std::size_t(64) << 20;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  char buf[16384];
  std::size_t dropped = 0;
  while (dropped < LINGER_BYTES) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{sock, POLLIN, 0};
    if (::poll(&p, 1, int(left.count())) <= 0) break;
    const ssize_t n = ::recv(sock, buf, sizeof buf, 0);
    if (n <= 0) break;
    dropped += std::size_t(n);
  }
}

void close_refused(int sock) {
  drain_refused(sock);
  ::close(sock);
}

using Clock = std::chrono::steady_clock;

// What a worker tells the watch about a request waiting for its client
// (the candidates for closing when the pool is full), read there unlocked.
struct WaitMarks {
  std::atomic<std::int64_t> waiting_since{0};  // ns on the steady clock; 0 while not waiting
  std::atomic<std::int64_t> body_since{0};     // ns; 0 before the body
  std::atomic<std::uint64_t> body_bytes{0};
};

// A connection's two ends, read once: the library asks for both with
// every request (two system calls each time otherwise).
struct Ends {
  bool known = false;
  std::string remote_ip, local_ip;
  int remote_port = 0, local_port = 0;
};

std::int64_t ns_of(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// A connection's stream of our own, so the raw header lines can be seen.
// It may start with bytes read ahead by the watch, and a watched request's
// head and body reads end at their deadlines.
class RecordingStream final : public httplib::Stream {
 public:
  RecordingStream(int sock, time_t read_sec, time_t write_sec, std::string ahead = {}, WaitMarks* marks = nullptr)
      : sock_(sock), read_ms_(int(read_sec * 1000)), write_ms_(int(write_sec * 1000)), buf_(std::move(ahead)),
        marks_(marks) {}

  // A new request; its head must be whole by head_until, its body within
  // body_limit of the head's end (no limits when not given).
  void begin_request(Clock::time_point head_until = Clock::time_point::max(),
                     std::chrono::milliseconds body_limit = std::chrono::milliseconds::max()) {
    head_.clear();
    in_head_ = true;
    until_ = head_until;
    body_limit_ = body_limit;
    if (marks_) {
      marks_->body_since = 0;
      marks_->body_bytes = 0;
    }
  }
  const std::string& head() const { return head_; }
  bool has_buffered() const { return pos_ < buf_.size(); }
  std::string_view buffered() const { return std::string_view(buf_).substr(pos_); }
  // True when the bytes read ahead hold a whole request head.
  bool buffered_head_whole() const {
    return has_buffered() && std::string_view(buf_).substr(pos_).find("\r\n\r\n") != std::string_view::npos;
  }
  // Waits up to `ms` for a whole request head after what is buffered,
  // reading what comes; true when one is there.
  bool wait_for_head(int ms) {
    if (!out_.empty() && !flush()) return false;
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      if (buffered_head_whole()) return true;
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();  // rounded up: never ends a wait before its deadline
      if (left < 0 || !wait(POLLIN, int(left))) return false;
      if (pos_ > 0) {
        buf_.erase(0, pos_);
        pos_ = 0;
      }
      char more[16384];
      ssize_t n;
      do n = ::recv(sock_, more, sizeof more, 0);
      while (n < 0 && errno == EINTR);
      if (n <= 0) return false;
      buf_.append(more, std::size_t(n));
    }
  }
  // The bytes read ahead and not consumed, handed back to the watch.
  std::string take_buffered() {
    std::string rest = buf_.substr(pos_);
    buf_.clear();
    pos_ = 0;
    return rest;
  }

  bool is_readable() const override { return has_buffered() || wait(POLLIN, read_wait_ms()); }
  bool is_writable() const override { return wait(POLLOUT, write_ms_); }

  ssize_t read(char* ptr, size_t size) override {
    if (!has_buffered()) {
      if (!out_.empty() && !flush()) return -1;
      const int ms = read_wait_ms();
      if (ms <= 0 && until_ != Clock::time_point::max()) return -1;  // past its deadline
      if (marks_) marks_->waiting_since = ns_of(Clock::now());
      const bool ready = wait(POLLIN, ms);
      if (marks_) marks_->waiting_since = 0;
      if (!ready) return -1;
      buf_.resize(16384);
      ssize_t n;
      do n = ::recv(sock_, buf_.data(), buf_.size(), 0);
      while (n < 0 && errno == EINTR);
      if (n <= 0) {
        buf_.clear();
        pos_ = 0;
        return n;
      }
      buf_.resize(std::size_t(n));
      pos_ = 0;
    }
    const std::size_t n = std::min(size, buf_.size() - pos_);
    std::memcpy(ptr, buf_.data() + pos_, n);
    if (in_head_) record(ptr, n);
    else if (marks_) marks_->body_bytes += n;
    pos_ += n;
    return ssize_t(n);
  }

  // Watched connections gather an answer's pieces and send them at once
  // (its head and body in one segment instead of two); what is gathered
  // goes out before any wait for the client and at the end of a request.
  void gather_writes() { gather_ = true; }
  bool flush() {
    std::size_t off = 0;
    while (off < out_.size()) {
      const ssize_t n = send_now(out_.data() + off, out_.size() - off);
      if (n <= 0) {
        out_.clear();
        return false;
      }
      off += std::size_t(n);
    }
    out_.clear();
    return true;
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (gather_) {
      if (out_.size() + size <= GATHER_BYTES) {
        out_.append(ptr, size);
        return ssize_t(size);
      }
      if (!flush()) return -1;
    }
    return send_now(ptr, size);
  }

  ssize_t send_now(const char* ptr, size_t size) {
    for (;;) {
      if (!is_writable()) return -1;
      ssize_t n;
      do n = ::send(sock_, ptr, size, MSG_NOSIGNAL);
      while (n < 0 && errno == EINTR);
      // A watched socket does not block: full after all, wait again.
      if (n < 0 && gather_ && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
      return n;
    }
  }

  // The connection's ends are kept in `ends` once read.
  void keep_ends_in(Ends* ends) { ends_ = ends; }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    if (!ends_) return address(false, ip, port);
    read_ends();
    ip = ends_->remote_ip;
    port = ends_->remote_port;
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    if (!ends_) return address(true, ip, port);
    read_ends();
    ip = ends_->local_ip;
    port = ends_->local_port;
  }
  socket_t socket() const override { return sock_; }

 private:
  void read_ends() const {
    if (ends_->known) return;
    address(false, ends_->remote_ip, ends_->remote_port);
    address(true, ends_->local_ip, ends_->local_port);
    ends_->known = true;
  }
  int read_wait_ms() const {
    if (until_ == Clock::time_point::max()) return read_ms_;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until_ - Clock::now()).count();  // rounded up: a deadline never closes early
    return int(std::clamp<long long>(left, 0, read_ms_));
  }
  bool wait(short events, int ms) const {
    pollfd p{sock_, events, 0};
    int r;
    do r = ::poll(&p, 1, ms);
    while (r < 0 && errno == EINTR);
    return r > 0 && (p.revents & (events | POLLHUP | POLLERR));
  }
  void record(const char* p, std::size_t n) {
    for (std::size_t i = 0; i < n && in_head_; ++i) {
      if (head_.size() < 65536) head_.push_back(p[i]);
      if (head_.size() >= 4 && head_.compare(head_.size() - 4, 4, "\r\n\r\n") == 0) {
        in_head_ = false;
        if (body_limit_ != std::chrono::milliseconds::max()) {
          const auto now = Clock::now();
          until_ = now + body_limit_;
          if (marks_) marks_->body_since = ns_of(now);
        }
        if (marks_) marks_->body_bytes = n - i - 1;
      }
    }
  }
  void address(bool local, std::string& ip, int& port) const {
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    const int r = local ? ::getsockname(sock_, reinterpret_cast<sockaddr*>(&a), &len)
                        : ::getpeername(sock_, reinterpret_cast<sockaddr*>(&a), &len);
    if (r != 0 || a.ss_family != AF_INET) return;
    const auto* in = reinterpret_cast<const sockaddr_in*>(&a);
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    ip = text;
    port = ntohs(in->sin_port);
  }

  int sock_;
  int read_ms_, write_ms_;
  std::string buf_;
  std::size_t pos_ = 0;
  std::string head_;
  bool in_head_ = true;
  Clock::time_point until_ = Clock::time_point::max();
  std::chrono::milliseconds body_limit_ = std::chrono::milliseconds::max();
  WaitMarks* marks_;
  Ends* ends_ = nullptr;
  static constexpr std::size_t GATHER_BYTES = 65536;
  bool gather_ = false;
  std::string out_;
};

// A request's work stops when its client has closed the connection (a
// hang-up seen without reading what may follow) or past the deadline.
request_stop::Check guarded_stop_check(int sock, std::chrono::milliseconds deadline) {
  auto past = request_stop::deadline_check(std::chrono::steady_clock::now() + deadline, deadline);
  return [sock, past = std::move(past)]() -> std::optional<std::string> {
    pollfd p{sock, POLLRDHUP, 0};
    int r;
    do r = ::poll(&p, 1, 0);
    while (r < 0 && errno == EINTR);
    if (r > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR))) return std::string("its client has gone");
    return past();
  };
}

// The watch's workers. Each idle one waits on its own condition, the last
// to become idle first: a request wakes exactly one thread (one lock and
// one condition for all of them had every hand-over wake and queue the
// others on the lock), and the threads in use stay few and warm. Past
// `max` threads, tasks wait in arrival order. Threads stay once made.
class Crew {
 public:
  Crew(std::string name, std::size_t max) : name_(std::move(name)), max_(std::max<std::size_t>(1, max)) {}
  ~Crew() { stop(); }

  bool run(std::function<void()> task) {
    std::unique_lock lock(mu_);
    if (stopping_) return false;
    if (!idle_.empty()) {
      Worker* w = idle_.back();
      idle_.pop_back();
      lock.unlock();
      {
        std::lock_guard wl(w->mu);
        w->task = std::move(task);
      }
      w->cv.notify_one();
      return true;
    }
    if (all_.size() < max_) {
      auto w = std::make_unique<Worker>();
      w->task = std::move(task);
      Worker* raw = w.get();
      all_.push_back(std::move(w));
      raw->thread = std::thread([this, raw] { work(*raw); });
      return true;
    }
    waiting_.push_back(std::move(task));
    return true;
  }

  // Runs what is queued, then ends every thread.
  void stop() {
    std::vector<Worker*> all;
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
      for (auto& w : all_) all.push_back(w.get());
    }
    for (Worker* w : all) {
      {
        std::lock_guard wl(w->mu);
        w->stop = true;
      }
      w->cv.notify_one();
    }
    for (Worker* w : all)
      if (w->thread.joinable()) w->thread.join();
  }

 private:
  struct Worker {
    std::thread thread;
    std::mutex mu;
    std::condition_variable cv;
    std::function<void()> task;
    bool stop = false;
  };

  void work(Worker& w) {
    set_current_thread_name(name_);
    std::function<void()> task;
    {
      std::lock_guard wl(w.mu);
      task = std::move(w.task);
      w.task = nullptr;
    }
    for (;;) {
      try {
        task();
      } catch (...) {
        log::error("lumora_lib", "[PANIC] [SERVER] connection handler failed");
      }
      task = nullptr;
      {
        std::lock_guard lock(mu_);
        if (!waiting_.empty()) {
          task = std::move(waiting_.front());
          waiting_.pop_front();
          continue;
        }
        idle_.push_back(&w);
      }
      std::unique_lock wl(w.mu);
      w.cv.wait(wl, [&] { return w.task || w.stop; });
      if (!w.task) return;  // stopping, and nothing was handed over
      task = std::move(w.task);
      w.task = nullptr;
    }
  }

  std::string name_;
  std::size_t max_;
  std::mutex mu_;
  std::vector<Worker*> idle_;
  std::deque<std::function<void()>> waiting_;
  std::vector<std::unique_ptr<Worker>> all_;
  bool stopping_ = false;
};

std::size_t watch_threads_here() {
  cpu_set_t set;
  CPU_ZERO(&set);
  const std::size_t usable = ::sched_getaffinity(0, sizeof set, &set) == 0 ? std::size_t(CPU_COUNT(&set)) : 1;
  return std::clamp<std::size_t>(usable, 1, 4);
}

// ---- The watch ---------------------------------------------------------------
//
// One record per client connection. While `in_loop`, the record belongs to
// its watching thread alone; it moves to a worker when a whole head is in
// and back when the answer is out. The table, `in_loop` and the moves are
// under `mu`; whoever closes a socket removes its record from the table
// first, and one thread asking another's connection to close only shuts it
// down under `mu`, so no descriptor number is touched once it may have been
// given to another connection.
struct WatchedConnection {
  std::uint64_t id = 0;
  int fd = -1;
  std::size_t loop = 0;              // the watching thread it belongs to
  bool in_loop = true;
  std::string ahead;                 // bytes read and not yet handled (in the loop)
  // What another thread may read to judge it: since when it waits for this
  // request (ns on the steady clock) and how much of it is in `ahead`.
  std::atomic<std::int64_t> waiting_ns{0};
  std::atomic<std::size_t> ahead_bytes{0};
  Clock::time_point waiting_since() const { return Clock::time_point(std::chrono::nanoseconds(waiting_ns.load())); }
  void wait_from(Clock::time_point t) { waiting_ns = ns_of(t); }
  void set_ahead(std::string bytes) {
    ahead = std::move(bytes);
    ahead_bytes = ahead.size();
  }
  std::size_t served = 0;
  bool evicted = false;              // its worker was told to close it
  WaitMarks marks;                   // while a worker has it
  Ends ends;                         // used by one thread at a time, as the record
  ConnectionSlot slot;
};

}  // namespace

struct GuardedServer::Watch : std::enable_shared_from_this<GuardedServer::Watch> {
  GuardedServer& server;
  ConnectionLimits limits;
  Crew crew;
  struct Loop {
    int epfd = -1;
    int wakefd = -1;
  };
  std::vector<Loop> loops;
  std::size_t next_loop = 0;
  std::mutex mu;
  std::unordered_map<std::uint64_t, std::shared_ptr<WatchedConnection>> table;
  std::uint64_t next_id = 2;  // 0: the listener, 1: the wake-up
  std::size_t busy = 0;       // requests on workers
  bool stopping = false;

  static constexpr std::size_t HEAD_AHEAD_MAX = 65536;

  Watch(GuardedServer& s, const ConnectionLimits& l) : server(s), limits(l), crew(l.worker_name, l.max_workers) {
    loops.resize(limits.watch_threads > 0 ? limits.watch_threads : watch_threads_here());
    for (auto& lp : loops) {
      lp.epfd = ::epoll_create1(EPOLL_CLOEXEC);
      lp.wakefd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    }
  }
  ~Watch() {
    for (auto& lp : loops) {
      if (lp.epfd >= 0) ::close(lp.epfd);
      if (lp.wakefd >= 0) ::close(lp.wakefd);
    }
  }
  bool ready() const {
    for (const auto& lp : loops)
      if (lp.epfd < 0 || lp.wakefd < 0) return false;
    return true;
  }

  void wake() const {
    const std::uint64_t one = 1;
    for (const auto& lp : loops) (void)!::write(lp.wakefd, &one, sizeof one);
  }

  // Watched for its next bytes by its own thread (once: the event disarms it).
  bool arm(const WatchedConnection& c) const {
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
    ev.data.u64 = c.id;
    const int epfd = loops[c.loop].epfd;
    if (::epoll_ctl(epfd, EPOLL_CTL_MOD, c.fd, &ev) == 0) return true;
    return errno == ENOENT && ::epoll_ctl(epfd, EPOLL_CTL_ADD, c.fd, &ev) == 0;
  }

  // How slow a connection waiting for its client is: time waited for each
  // byte it sent in that time (plus one, so that one that sent nothing for
  // a second counts as slower than a new one). Nullopt when it does not
  // wait for its client now.
  std::optional<double> slowness(const WatchedConnection& c, Clock::time_point now) const {
    if (c.in_loop) {
      const double waited = std::chrono::duration<double>(now - c.waiting_since()).count();
      return waited / double(c.ahead_bytes.load() + 1);
    }
    if (c.marks.waiting_since.load() == 0) return std::nullopt;
    const std::int64_t since = c.marks.body_since.load();
    if (since == 0) return std::nullopt;
    const double waited = double(ns_of(now) - since) / 1e9;
    return waited / double(c.marks.body_bytes.load() + 1);
  }

  // Closes the slowest connection waiting for its client, among those the
  // watch holds (`in_loop`) or among the workers' (`!in_loop`), sparing
  // `spare`. One that has waited less than a grace time is closed only when
  // no older one waits: a client that has just connected has had no
  // chance to send yet. Called on watching thread `self`: another's
  // connection, or a worker's, is shut down for its owner to close. True
  // when one was closed. Under `mu`.
  bool evict_slowest(bool in_loop, std::uint64_t spare, Clock::time_point now, std::size_t self, bool young_too = true) {
    constexpr double GRACE_SECONDS = 0.25;
    std::shared_ptr<WatchedConnection> worst;
    double worst_score = -1;
    bool worst_past_grace = false;
    for (const auto& [id, c] : table) {
      if (id == spare || c->in_loop != in_loop || c->evicted) continue;
      const auto score = slowness(*c, now);
      if (!score) continue;
      const bool past_grace = in_loop ? now - c->waiting_since() >= std::chrono::duration<double>(GRACE_SECONDS)
                                      : double(ns_of(now) - c->marks.body_since.load()) / 1e9 >= GRACE_SECONDS;
      if (!past_grace && !young_too) continue;
      if (std::pair(past_grace, *score) > std::pair(worst_past_grace, worst_score)) {
        worst_score = *score;
        worst_past_grace = past_grace;
        worst = c;
      }
    }
    if (!worst) return false;
    log::debug("lumora_lib", "[SERVER] Closed the slowest waiting connection ({:.3f} s a byte)", worst_score);
    if (worst->in_loop && worst->loop == self) {
      table.erase(worst->id);
      ::close(worst->fd);
    } else {
      // Its owner sees the end of the stream and closes it.
      worst->evicted = true;
      ::shutdown(worst->fd, SHUT_RDWR);
    }
    return true;
  }

  // Accepts what waits. Past max_connections the slowest waiting one goes,
  // sparing the ones in their grace time up to twice as many. Each new one
  // is read at once (most send their request with the connection) before
  // its own thread watches it.
  void accept_all() {
    for (;;) {
      const int lfd = int(server.svr_sock_.load());
      if (lfd == int(INVALID_SOCKET)) return;
      const int fd = ::accept4(lfd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno == EMFILE || errno == ENFILE) {
          // The listener stays ready: the next round accepts once one is closed.
          std::lock_guard lock(mu);
          evict_slowest(true, 0, Clock::now(), 0);
        }
        return;
      }
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      auto c = std::make_shared<WatchedConnection>();
      c->fd = fd;
      const auto now = Clock::now();
      c->wait_from(now);
      {
        std::lock_guard lock(mu);
        c->id = next_id++;
        c->loop = next_loop++ % loops.size();
        table.emplace(c->id, c);
        if (table.size() > limits.max_connections) {
          const bool young_too = table.size() > 2 * limits.max_connections;
          if (!evict_slowest(true, c->id, now, 0, young_too)) evict_slowest(false, c->id, now, 0, young_too);
        }
      }
      read_more(c);
    }
  }

  void close_in_loop(const std::shared_ptr<WatchedConnection>& c) {
    {
      std::lock_guard lock(mu);
      table.erase(c->id);
    }
    ::close(c->fd);
  }

  // The loop's read of a connection that has something for it.
  void on_readable(std::uint64_t id) {
    std::shared_ptr<WatchedConnection> c;
    {
      std::lock_guard lock(mu);
      auto it = table.find(id);
      if (it == table.end() || !it->second->in_loop) return;
      c = it->second;
    }
    read_more(c);
  }

  // What has come: a whole head is answered or handed on; otherwise the
  // connection is watched again.
  void read_more(const std::shared_ptr<WatchedConnection>& c) {
    char buf[16384];
    for (;;) {
      const ssize_t n = ::recv(c->fd, buf, sizeof buf, 0);
      if (n > 0) {
        const std::size_t before = c->ahead.size();
        c->ahead.append(buf, std::size_t(n));
        c->ahead_bytes = c->ahead.size();
        const std::size_t from = before >= 3 ? before - 3 : 0;
        // Whole, or past what a head may be here: the library decides the rest.
        const bool whole = c->ahead.find("\r\n\r\n", from) != std::string::npos;
        if (whole && answerable_inline(c->ahead)) return serve_inline(c);
        if (whole || c->ahead.size() > HEAD_AHEAD_MAX) return dispatch(c);
        if (std::size_t(n) < sizeof buf) break;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      return close_in_loop(c);  // the client closed, or the socket failed
    }
    if (!arm(*c)) close_in_loop(c);
  }

  void dispatch(const std::shared_ptr<WatchedConnection>& c) {
    {
      std::lock_guard lock(mu);
      c->in_loop = false;
      c->marks.waiting_since = 0;
      c->marks.body_since = 0;
      ++busy;
      if (busy > limits.max_workers) evict_slowest(false, c->id, Clock::now(), c->loop);
    }
    if (!crew.run([self = shared_from_this(), c] { self->serve(c); })) {
      std::lock_guard lock(mu);
      --busy;
      table.erase(c->id);
      ::close(c->fd);
    }
  }

  // Past its idle time without a byte, or past its head's deadline.
  void sweep(std::size_t self) {
    const auto now = Clock::now();
    std::vector<std::shared_ptr<WatchedConnection>> late;
    {
      std::lock_guard lock(mu);
      for (const auto& [id, c] : table) {
        if (!c->in_loop || c->loop != self) continue;
        const auto limit = c->ahead.empty() ? limits.idle_timeout : limits.header_deadline;
        if (now - c->waiting_since() >= limit) late.push_back(c);
      }
      for (const auto& c : late) table.erase(c->id);
    }
    for (const auto& c : late) ::close(c->fd);
  }

  // One request off the stream; what became of the connection.
  enum class After { Next, Refused, Close };
  After handle_one(RecordingStream& strm, WatchedConnection& c) {
    strm.begin_request(c.waiting_since() + limits.header_deadline, limits.body_deadline);
    bool closed = false;
    guarded_raw_head = &strm.head();
    guarded_body_left_unread = false;
    guarded_slot = &c.slot;
    const bool last = ++c.served >= server.keep_alive_max_count_;
    bool ret = false;
    {
      request_stop::Scope stop(guarded_stop_check(c.fd, server.read_deadline));
      ret = server.process_request(strm, last, closed, nullptr);
    }
    if (!strm.flush()) ret = false;
    guarded_raw_head = nullptr;
    guarded_slot = nullptr;
    if (guarded_body_left_unread) {
      guarded_body_left_unread = false;
      return After::Refused;
    }
    if (!ret || closed || last || server.svr_sock_ == INVALID_SOCKET) return After::Close;
    c.wait_from(Clock::now());
    return After::Next;
  }

  // A worker's run of one connection: its requests while whole heads are
  // at hand, then back to the loop (or closed).
  void serve(const std::shared_ptr<WatchedConnection>& c) {
    RecordingStream strm(c->fd, server.read_timeout_sec_, server.write_timeout_sec_, std::move(c->ahead), &c->marks);
    strm.gather_writes();
    strm.keep_ends_in(&c->ends);
    c->set_ahead({});
    bool keep = false;
    for (;;) {
      const After after = handle_one(strm, *c);
      if (after == After::Refused) drain_refused(c->fd);
      if (after != After::Next) break;
      // The next request when it is already here (a client that pipelines);
      // otherwise the connection waits in the watch, on no thread.
      if (!strm.wait_for_head(0)) {
        keep = true;
        break;
      }
    }
    std::unique_lock lock(mu);
    --busy;
    if (keep && !stopping) {
      c->set_ahead(strm.take_buffered());
      c->marks.waiting_since = 0;
      c->in_loop = true;
      if (arm(*c)) return;
    }
    table.erase(c->id);
    lock.unlock();
    // The slot's holdings go before the socket.
    c->slot.value.reset();
    ::shutdown(c->fd, SHUT_RDWR);
    ::close(c->fd);
  }

  // True for a request the server answers on the watching thread: one the
  // limits name, with no body to read.
  bool answerable_inline(std::string_view bytes) const {
    if (!limits.answer_inline) return false;
    const auto head_end = bytes.find("\r\n\r\n");
    if (head_end == std::string_view::npos) return false;
    const std::string_view head = bytes.substr(0, head_end + 2);
    const auto sp1 = head.find(' ');
    const auto sp2 = sp1 == std::string_view::npos ? sp1 : head.find(' ', sp1 + 1);
    if (sp2 == std::string_view::npos) return false;
    std::string_view target = head.substr(sp1 + 1, sp2 - sp1 - 1);
    target = target.substr(0, target.find('?'));
    if (!limits.answer_inline(head.substr(0, sp1), target)) return false;
    for (auto at = head.find("\r\n"); at != std::string_view::npos && at + 2 < head.size(); at = head.find("\r\n", at + 2)) {
      for (const std::string_view name : {std::string_view("content-length:"), std::string_view("transfer-encoding:")}) {
        const std::string_view line = head.substr(at + 2, name.size());
        bool same = line.size() == name.size();
        for (std::size_t i = 0; same && i < name.size(); ++i)
          same = std::tolower(static_cast<unsigned char>(line[i])) == name[i];
        if (same) return false;
      }
    }
    return true;
  }

  // Quick answers on this thread: they write a few hundred bytes and wait
  // for nothing (a full socket fails the write at once and closes it).
  void serve_inline(const std::shared_ptr<WatchedConnection>& c) {
    RecordingStream strm(c->fd, 0, 0, std::move(c->ahead), nullptr);
    strm.gather_writes();
    strm.keep_ends_in(&c->ends);
    c->set_ahead({});
    for (int i = 0; i < 16; ++i) {
      const After after = handle_one(strm, *c);
      if (after == After::Refused) {
        // The drain may take seconds: a worker's.
        c->set_ahead(strm.take_buffered());
        return dispatch_drain(c);
      }
      if (after == After::Close) {
        c->slot.value.reset();
        ::shutdown(c->fd, SHUT_RDWR);
        return close_in_loop(c);
      }
      if (!strm.buffered_head_whole()) break;
      if (!answerable_inline(strm.buffered())) break;
    }
    c->set_ahead(strm.take_buffered());
    if (c->ahead.find("\r\n\r\n") != std::string::npos) return dispatch(c);
    if (!arm(*c)) close_in_loop(c);
  }

  // A refused answer's drain and close, on a worker.
  void dispatch_drain(const std::shared_ptr<WatchedConnection>& c) {
    {
      std::lock_guard lock(mu);
      c->in_loop = false;
      ++busy;
    }
    auto finish = [self = shared_from_this(), c] {
      drain_refused(c->fd);
      std::lock_guard lock(self->mu);
      --self->busy;
      self->table.erase(c->id);
      ::close(c->fd);
    };
    if (!crew.run(finish)) {
      std::lock_guard lock(mu);
      --busy;
      table.erase(c->id);
      ::close(c->fd);
    }
  }

  // One watching thread: its connections, and on the first the listener.
  void watch_loop(std::size_t self) {
    const Loop& lp = loops[self];
    epoll_event ev{};
    ev.events = EPOLLIN;
    if (self == 0) {
      ev.data.u64 = 0;
      ::epoll_ctl(lp.epfd, EPOLL_CTL_ADD, int(server.svr_sock_.load()), &ev);
    }
    ev.data.u64 = 1;
    ::epoll_ctl(lp.epfd, EPOLL_CTL_ADD, lp.wakefd, &ev);
    constexpr auto SWEEP_EVERY = std::chrono::milliseconds(50);
    auto next_sweep = Clock::now() + SWEEP_EVERY;
    epoll_event events[256];
    while (server.svr_sock_ != INVALID_SOCKET) {
      const int n = ::epoll_wait(lp.epfd, events, 256, int(SWEEP_EVERY.count()));
      for (int i = 0; i < n; ++i) {
        const std::uint64_t id = events[i].data.u64;
        if (id == 0) {
          accept_all();
        } else if (id == 1) {
          std::uint64_t v;
          (void)!::read(lp.wakefd, &v, sizeof v);
        } else {
          on_readable(id);
        }
      }
      if (Clock::now() >= next_sweep) {
        sweep(self);
        next_sweep = Clock::now() + SWEEP_EVERY;
      }
    }
  }

  void run() {
    std::vector<std::thread> others;
    for (std::size_t k = 1; k < loops.size(); ++k)
      others.emplace_back([this, k] {
        set_current_thread_name("lumora-watch");
        watch_loop(k);
      });
    watch_loop(0);
    wake();
    for (auto& t : others) t.join();
    std::vector<int> to_close;
    std::unique_lock lock(mu);
    stopping = true;
    for (auto it = table.begin(); it != table.end();) {
      if (it->second->in_loop) {
        to_close.push_back(it->second->fd);
        it = table.erase(it);
      } else {
        ++it;
      }
    }
    for (int fd : to_close) ::close(fd);
    lock.unlock();
    // The requests in flight end first (an import may take minutes).
    crew.stop();
  }
};

ConnectionSlot* current_connection_slot() { return guarded_slot; }

GuardedServer::GuardedServer() = default;
GuardedServer::~GuardedServer() = default;

bool GuardedServer::listen_watched(const ConnectionLimits& limits) {
  const int lfd = int(svr_sock_.load());
  if (lfd == int(INVALID_SOCKET)) return false;
  use_system_backlog();
  ::fcntl(lfd, F_SETFL, ::fcntl(lfd, F_GETFL) | O_NONBLOCK);
  auto watch = std::make_shared<Watch>(*this, limits);
  if (!watch->ready()) return false;
  {
    std::lock_guard lock(watch_mu_);
    watch_ = watch;
  }
  // A release before the watch was in place is seen here.
  if (svr_sock_ != INVALID_SOCKET) watch->run();
  std::lock_guard lock(watch_mu_);
  watch_.reset();
  return true;
}

// The library's own loop, through a stream that keeps the raw header lines.
bool GuardedServer::process_and_close_socket(socket_t sock) {
  RecordingStream strm(int(sock), read_timeout_sec_, write_timeout_sec_);
  bool ret = false;
  for (std::size_t count = keep_alive_max_count_; count > 0 && svr_sock_ != INVALID_SOCKET; --count) {
    if (!strm.has_buffered()) {
      pollfd p{int(sock), POLLIN, 0};
      int r;
      do r = ::poll(&p, 1, int(keep_alive_timeout_sec_ * 1000));
      while (r < 0 && errno == EINTR);
      if (r <= 0) break;
    }
    strm.begin_request();
    bool closed = false;
    guarded_raw_head = &strm.head();
    guarded_body_left_unread = false;
    request_stop::Scope stop(guarded_stop_check(int(sock), read_deadline));
    ret = process_request(strm, count == 1, closed, nullptr);
    guarded_raw_head = nullptr;
    if (guarded_body_left_unread) {
      guarded_body_left_unread = false;
      close_refused(int(sock));
      return ret;
    }
    if (!ret || closed) break;
  }
  ::shutdown(int(sock), SHUT_RDWR);
  ::close(int(sock));
  return ret;
}

void GuardedServer::release_listener() {
  const socket_t sock = svr_sock_.exchange(INVALID_SOCKET);
  if (sock == INVALID_SOCKET) return;
  ::shutdown(int(sock), SHUT_RDWR);
  ::close(int(sock));
  std::lock_guard lock(watch_mu_);
  if (watch_) watch_->wake();
}

bool GuardedServer::use_system_backlog() {
  const socket_t sock = svr_sock_.load();
  if (sock == INVALID_SOCKET) return false;
  // A second listen() on a listening socket only sets its backlog.
  return ::listen(int(sock), system_listen_backlog()) == 0;
}

int system_listen_backlog() {
  int value = 0;
  if (FILE* f = std::fopen("/proc/sys/net/core/somaxconn", "re")) {
    if (std::fscanf(f, "%d", &value) != 1) value = 0;
    std::fclose(f);
  }
  return value > 0 ? value : SOMAXCONN;
}

int GuardedServer::bind_to_any_port_except(const std::string& host, const std::function<bool(int)>& refused,
                                           int attempts) {
  for (int i = 0; i < attempts; ++i) {
    const int port = bind_to_any_port(host);
    if (port < 0) return -1;
    if (!refused(port)) return port;
    // The library's stop() closes only a listening socket: this one would stay bound.
    release_listener();
  }
  return -2;
}

void mark_body_left_unread() { guarded_body_left_unread = true; }

const std::string& current_raw_head() {
  static const std::string none;
  return guarded_raw_head ? *guarded_raw_head : none;
}

namespace {

// Calls `line_value` with the value of each raw head line named `name`.
template <typename F>
void for_each_raw_header(std::string_view name, F&& line_value) {
  const std::string& h = current_raw_head();
  std::size_t at = h.find("\r\n");
  while (at != std::string::npos && at + 2 < h.size()) {
    const std::size_t start = at + 2;
    const std::size_t end = h.find("\r\n", start);
    if (end == std::string::npos) break;
    const std::string_view line(h.data() + start, end - start);
    if (line.size() > name.size() && line[name.size()] == ':') {
      bool same = true;
      for (std::size_t i = 0; i < name.size() && same; ++i)
        same = std::tolower(static_cast<unsigned char>(line[i])) == std::tolower(static_cast<unsigned char>(name[i]));
      if (same) line_value(line.substr(name.size() + 1));
    }
    at = end;
  }
}

}  // namespace

bool raw_head_has_empty_header(std::string_view name) {
  bool found = false;
  for_each_raw_header(name, [&](std::string_view value) {
    if (value.find_first_not_of(" \t") == std::string_view::npos) found = true;
  });
  return found;
}

std::size_t raw_head_header_count(std::string_view name) {
  std::size_t n = 0;
  for_each_raw_header(name, [&](std::string_view) { ++n; });
  return n;
}

void PoolTaskQueue::enqueue(std::function<void()> fn) {
  {
    std::lock_guard lock(mu_);
    ++in_flight_;
  }
  bool queued = pool_.spawn([this, fn = std::move(fn)] {
    try {
      fn();
    } catch (...) {
      log::error("lumora_lib", "[PANIC] [SERVER] connection handler failed");
    }
    done();
  });
  if (!queued) done();
}

void PoolTaskQueue::shutdown() {
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, std::chrono::seconds(5), [&] { return in_flight_ == 0; });
}

void PoolTaskQueue::done() {
  std::lock_guard lock(mu_);
  --in_flight_;
  cv_.notify_all();
}

bool is_json_content_type(std::string_view v) {
  v = v.substr(0, v.find(';'));
  while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
  constexpr std::string_view want = "application/json";
  if (v.size() != want.size()) return false;
  for (std::size_t i = 0; i < want.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(v[i])) != want[i]) return false;
  return true;
}

DeclaredLength check_declared_length(const httplib::Request& req, std::size_t max_body_bytes) {
  if (!req.has_header("Content-Length")) return DeclaredLength::Absent;
  const std::string declared = req.get_header_value("Content-Length");
  // Digits only: "-1" or "abc" is no length at all, never a large one.
  if (declared.empty() || declared.find_first_not_of("0123456789") != std::string::npos) return DeclaredLength::NotDigits;
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(declared.data(), declared.data() + declared.size(), n);
  if (ec != std::errc() || end != declared.data() + declared.size() || n > max_body_bytes) return DeclaredLength::TooLarge;
  return DeclaredLength::Fits;
}

BodyRead read_capped_body(const httplib::ContentReader& reader, std::size_t max_body_bytes, std::string& body) {
  bool too_large = false;
  const bool complete = reader([&](const char* data, std::size_t n) {
    if (n > max_body_bytes - body.size()) {
      too_large = true;
      return false;
    }
    body.append(data, n);
    return true;
  });
  if (complete) return BodyRead::Complete;
  guarded_body_left_unread = true;
  return too_large ? BodyRead::TooLarge : BodyRead::Broken;
}

}  // namespace lumora::platform
