/*
 * Lets one process own a data folder and passes the arguments of later starts to it. The folder's
 * file lock alone decides who is primary; the socket just carries messages. The winner binds the
 * socket and starts a listener thread, while a loser connects, sends one line of JSON and waits
 * for "ok". Shutdown wakes and joins that thread before the descriptors it polls are closed.
 */
#include "platform/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/log.hpp"
#include "platform/process_info.hpp"

namespace lumora::platform {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* LOCK_FILE = "lumora.instance.lock";
constexpr std::size_t MAX_MESSAGE = 1 << 20;
// Applied separately to connecting, to reading a message and to waiting for the answer, so a later
// start can spend about 10 seconds before it gives up.
constexpr auto HANDOVER_WAIT = std::chrono::seconds(5);
constexpr auto CONNECT_STEP = std::chrono::milliseconds(50);
constexpr const char* NO_ANSWER = "the running instance did not answer";

// Reads errno, so call it before anything else can overwrite the failed call's code.
std::string sys_error(const std::string& what) { return what + ": " + std::strerror(errno); }

// Sole owner of a descriptor; -1 means none. A move leaves -1 behind, so each descriptor is closed
// once.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

std::pair<sockaddr_un, socklen_t> socket_address(const std::string& name) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, name.data(), std::min(name.size(), sizeof addr.sun_path));
  // Abstract names are compared over their full length, so the length counts exactly the name and
  // no padding. The name must fit sun_path; ours has 24 bytes: the NUL, "lumora-" and 16 hex
  // digits.
  return {addr, static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size())};
}

// Asks the kernel who is at the other end. A failed query counts as another user.
bool same_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == ::getuid();
}

bool send_all(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    // MSG_NOSIGNAL turns a vanished peer into an error return; a SIGPIPE would by default end the
    // process. A short send continues from `done`.
    const ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Reads up to and including the first '\n'. Gives up at the deadline, past
// `cap` bytes, on end of stream, or when `wake` (if any) becomes readable.
std::optional<std::string> read_line(int fd, Clock::time_point deadline, std::size_t cap, int wake = -1) {
  std::string buf;
  char chunk[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return std::nullopt;
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
    const int rc = ::poll(fds, wake >= 0 ? 2 : 1, static_cast<int>(left));
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0) return std::nullopt;
    // Checked before the data, so a shutdown wins over a message that arrives at the same moment.
    if (wake >= 0 && fds[1].revents) return std::nullopt;
    if (rc == 0 || !fds[0].revents) continue;
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    // Earlier bytes are known to hold no newline, so the search starts at the new chunk.
    const std::size_t before = buf.size();
    buf.append(chunk, static_cast<std::size_t>(n));
    if (const auto nl = buf.find('\n', before); nl != std::string::npos) {
      // The cap includes the newline: with a cap of 64, a newline at index 63 passes and one at
      // index 64 is refused. Bytes after the newline are dropped.
      if (nl + 1 > cap) return std::nullopt;
      buf.resize(nl + 1);
      return buf;
    }
    if (buf.size() >= cap) return std::nullopt;
  }
}

// Parses without exceptions. One argument that is not a string rejects the whole message; other
// keys are ignored.
std::optional<SecondStart> parse_message(const std::string& line) {
  const auto j = nlohmann::json::parse(line, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  const auto args = j.find("args");
  const auto cwd = j.find("cwd");
  if (args == j.end() || !args->is_array() || cwd == j.end() || !cwd->is_string()) return std::nullopt;
  SecondStart start;
  for (const auto& a : *args) {
    if (!a.is_string()) return std::nullopt;
    start.args.push_back(a.get<std::string>());
  }
  start.cwd = cwd->get<std::string>();
  return start;
}

// JSON escapes newlines inside strings and the compact form adds none, so the appended one is the
// sole newline and ends the message for read_line.
std::string encode_message(const SecondStart& self) {
  nlohmann::ordered_json j;
  j["args"] = self.args;
  j["cwd"] = self.cwd;
  // Arguments are not always valid UTF-8 (file names); replace such bytes
  // rather than fail the whole hand-over.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

}  // namespace

// Both sides derive the name independently, so they must pass the same canonical path; a different
// spelling of the folder would give a different hash.
std::string instance_socket_name(const std::filesystem::path& canonical_dir) {
  std::uint64_t h = 0xcbf29ce484222325ull;  // FNV-1a, 64 bit
  for (const unsigned char c : canonical_dir.native()) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return fmt::format("{}lumora-{:016x}", '\0', h);
}

// Lives on the heap at a fixed address, because the listener thread keeps a raw pointer to it
// while the owning unique_ptr is moved.
struct SingleInstance::Impl {
  Fd lock;
  Fd listener;
  Fd wake;
  Callback on_second;
  std::thread thread;

  ~Impl() {
    if (thread.joinable()) {
      // An eventfd takes 8-byte writes. Nobody reads the counter back, so it stays readable and
      // ends both a read_line in progress and the poll in run(). The join still waits for a
      // running callback to return.
      const std::uint64_t one = 1;
      [[maybe_unused]] const auto n = ::write(wake.get(), &one, sizeof one);
      thread.join();
    }
    // The socket goes before the lock, so a start that wins the lock next
    // finds the name free.
    listener.reset();
    lock.reset();
  }

  // The caller owns and closes `conn`. Each early return therefore ends the stream without "ok",
  // which the later start reports as no answer.
  void serve(int conn) {
    if (!same_user(conn)) return;  // other users get no answer at all
    const auto line = read_line(conn, Clock::now() + HANDOVER_WAIT, MAX_MESSAGE, wake.get());
    if (!line) return;
    auto start = parse_message(*line);
    if (!start) {
      log::warn("lumora_lib", "ignored a malformed message from a later start");
      return;
    }
    try {
      on_second(std::move(*start));
    } catch (const std::exception& e) {
      // Without an answer the later start reports failure instead of exiting quietly.
      log::error("lumora_lib", "handling a later start failed: {}", e.what());
      return;
    } catch (...) {
      log::error("lumora_lib", "handling a later start failed");
      return;
    }
    send_all(conn, "ok\n");
  }

  // Serves one connection at a time, so calls of on_second never overlap.
  void run() {
    set_current_thread_name("lumora-instance");
    for (;;) {
      pollfd fds[2] = {{listener.get(), POLLIN, 0}, {wake.get(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        log::error("lumora_lib", "instance listener stopped: {}", std::strerror(errno));
        return;
      }
      if (fds[1].revents) return;
      if (fds[0].revents & (POLLERR | POLLNVAL)) return;
      if (!(fds[0].revents & POLLIN)) continue;
      Fd conn(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (conn.get() >= 0) serve(conn.get());
    }
  }
};

SingleInstance::SingleInstance(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SingleInstance::~SingleInstance() = default;

namespace {

using Acquired = std::pair<SingleInstance::Outcome, std::unique_ptr<SingleInstance>>;

// Takes ownership of the held lock. An error return destroys it and so frees the folder for
// another start.
Result<Acquired> become_primary(Fd lock, const std::string& name, SingleInstance::Callback on_second) {
  auto impl = std::make_unique<SingleInstance::Impl>();
  impl->lock = std::move(lock);
  impl->on_second = std::move(on_second);

  Fd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (sock.get() < 0) return err(sys_error("create instance socket"));
  const auto [addr, len] = socket_address(name);
  if (::bind(sock.get(), reinterpret_cast<const sockaddr*>(&addr), len) != 0 || ::listen(sock.get(), 16) != 0) {
    // Still the only instance; later starts will fail to hand over and say so.
    log::warn("lumora_lib", "cannot listen for later starts: {}", std::strerror(errno));
    // There is no listener and no thread here, just the lock; the destructor skips the wake-up
    // because the thread is not joinable.
    return Acquired{SingleInstance::Outcome::Primary, std::make_unique<SingleInstance>(std::move(impl))};
  }
  Fd wake(::eventfd(0, EFD_CLOEXEC));
  if (wake.get() < 0) return err(sys_error("create instance wake-up"));

  // Both descriptors must be in place before the thread starts, since run() reads them at once.
  impl->listener = std::move(sock);
  impl->wake = std::move(wake);
  impl->thread = std::thread([raw = impl.get()] { raw->run(); });
  return Acquired{SingleInstance::Outcome::Primary, std::make_unique<SingleInstance>(std::move(impl))};
}

}  // namespace

Result<Acquired> SingleInstance::acquire(const std::filesystem::path& data_dir, const SecondStart& self,
                                         Callback on_second) {
  std::error_code ec;
  std::filesystem::create_directories(data_dir, ec);
  if (ec) return err("create data folder " + data_dir.string() + ": " + ec.message());
  const auto dir = std::filesystem::canonical(data_dir, ec);
  if (ec) return err("resolve data folder " + data_dir.string() + ": " + ec.message());

  const auto lock_path = dir / LOCK_FILE;
  // The lock belongs to the open file, not to the file's existence, so a leftover file blocks
  // nobody. O_CLOEXEC keeps a launched program from inheriting the descriptor and holding the lock
  // on after this process ends.
  Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (lock.get() < 0) return err(sys_error("open " + lock_path.string()));

  // True: the lock is ours. False: another start holds it. Other failures become errors.
  auto try_lock = [&]() -> Result<bool> {
    for (;;) {
      if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) return true;
      if (errno == EINTR) continue;
      if (errno == EWOULDBLOCK) return false;
      return err(sys_error("lock " + lock_path.string()));
    }
  };

  const std::string name = instance_socket_name(dir);
  auto locked = try_lock();
  if (!locked) return err(std::move(locked).error());
  if (*locked) return become_primary(std::move(lock), name, std::move(on_second));

  // Another start holds the lock: hand over to it. It may still be setting up
  // its socket, or be on its way out, in which case this start takes over.
  const auto deadline = Clock::now() + HANDOVER_WAIT;
  const auto [addr, len] = socket_address(name);
  Fd conn;
  for (;;) {
    // Each attempt gets a fresh socket, as one whose connect failed cannot be relied on for
    // another try.
    conn = Fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (conn.get() < 0) return err(sys_error("create instance socket"));
    if (::connect(conn.get(), reinterpret_cast<const sockaddr*>(&addr), len) == 0) break;
    conn.reset();
    // Retrying the lock after each failed connect catches a primary that has just quit. At 50 ms a
    // step this makes roughly 100 attempts before the deadline.
    locked = try_lock();
    if (!locked) return err(std::move(locked).error());
    if (*locked) return become_primary(std::move(lock), name, std::move(on_second));
    if (Clock::now() >= deadline) {
      log::warn("lumora_lib", "no running instance listens on its socket");
      return err(NO_ANSWER);
    }
    std::this_thread::sleep_for(CONNECT_STEP);
  }

  // Do not hand arguments to a socket held by someone else.
  if (!same_user(conn.get())) {
    log::warn("lumora_lib", "the instance socket belongs to another user");
    return err(NO_ANSWER);
  }
  if (!send_all(conn.get(), encode_message(self))) return err(NO_ANSWER);
  const auto answer = read_line(conn.get(), Clock::now() + HANDOVER_WAIT, 64);
  if (!answer || *answer != "ok\n") return err(NO_ANSWER);
  // No instance is returned and on_second is dropped uncalled; this start never held the lock.
  return Acquired{Outcome::HandedOver, nullptr};
}

}  // namespace lumora::platform
