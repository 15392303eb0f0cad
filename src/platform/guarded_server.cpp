#include "platform/guarded_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "base/log.hpp"
#include "base/request_stop.hpp"

namespace lumora::platform {

namespace {

thread_local const std::string* guarded_raw_head = nullptr;
// Set while a request is handled when its body was refused before it was
// read to its end: the connection is closed after the answer, so the rest
// of the body is never read (as the next request, or at all).
thread_local bool guarded_body_left_unread = false;

// The answer goes out with the end of the stream after it; what the
// sender still writes is read and dropped, up to a bound, so that a client
// that sends its whole body before reading gets the answer instead of a
// reset; then the connection closes.
void close_refused(int sock) {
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
  ::close(sock);
}

// A connection's stream of our own, so the raw header lines can be seen.
class RecordingStream final : public httplib::Stream {
 public:
  RecordingStream(int sock, time_t read_sec, time_t write_sec) : sock_(sock), read_ms_(int(read_sec * 1000)),
                                                                write_ms_(int(write_sec * 1000)) {}

  void begin_request() {
    head_.clear();
    in_head_ = true;
  }
  const std::string& head() const { return head_; }
  bool has_buffered() const { return pos_ < buf_.size(); }

  bool is_readable() const override { return has_buffered() || wait(POLLIN, read_ms_); }
  bool is_writable() const override { return wait(POLLOUT, write_ms_); }

  ssize_t read(char* ptr, size_t size) override {
    if (!has_buffered()) {
      if (!wait(POLLIN, read_ms_)) return -1;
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
    pos_ += n;
    return ssize_t(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) return -1;
    ssize_t n;
    do n = ::send(sock_, ptr, size, MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    return n;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override { address(false, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { address(true, ip, port); }
  socket_t socket() const override { return sock_; }

 private:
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
      if (head_.size() >= 4 && head_.compare(head_.size() - 4, 4, "\r\n\r\n") == 0) in_head_ = false;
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

}  // namespace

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

bool raw_head_has_empty_header(std::string_view name) {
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
      if (same && line.substr(name.size() + 1).find_first_not_of(" \t") == std::string_view::npos) return true;
    }
    at = end;
  }
  return false;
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
