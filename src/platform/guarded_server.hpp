// The guarded request core that both loopback servers share: cpp-httplib's
// server with a connection loop of our own (the raw header lines kept for
// the guards, a request's work stopped when its client goes), worker pools
// for connections, and the body rules (declared lengths refused before the
// body, chunked bodies counted as they arrive, JSON bodies only).
//
// The loop overrides process_and_close_socket, which cpp-httplib 0.11
// declares private and virtual: an upgrade of the library must re-check it.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include <httplib.h>

#include "platform/runtime.hpp"

namespace lumora::platform {

class GuardedServer final : public httplib::Server {
 public:
  // A request's database reads stop past this, and once its client has gone.
  std::chrono::milliseconds read_deadline{30000};

  // Closes the bound socket, listening or not: a listen that has not begun
  // yet returns at once, one that runs ends its accept loop.
  void release_listener();

  // Binds a port the kernel picks on `host`, skipping the ones `refused`
  // names (each released again at once: a port bound but never listened on
  // stays taken until it is closed). -1 when binding fails, -2 when every
  // one of `attempts` ports was refused.
  int bind_to_any_port_except(const std::string& host, const std::function<bool(int)>& refused, int attempts = 16);

 private:
  bool process_and_close_socket(socket_t sock) override;
};

// The header lines of the request being handled on this thread, as they
// came in (empty outside a request). The library drops a header whose value
// is empty, so an empty Origin would otherwise pass as no Origin at all.
const std::string& current_raw_head();
// The request's body is refused before its end (answered from its headers):
// the connection closes after the answer instead of reading the rest.
void mark_body_left_unread();
// True when the raw head holds a line "<name>:" with nothing but blanks after it.
bool raw_head_has_empty_header(std::string_view name);

// Hands the server's connections to a pool. Connections may block for as
// long as their work runs (event streams, imports), so the pool is elastic.
class PoolTaskQueue final : public httplib::TaskQueue {
 public:
  explicit PoolTaskQueue(ElasticPool& pool) : pool_(pool) {}
  void enqueue(std::function<void()> fn) override;
  // Waits up to five seconds for the connections in flight.
  void shutdown() override;

 private:
  void done();
  ElasticPool& pool_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::size_t in_flight_ = 0;
};

// "application/json", ASCII case ignored, parameters allowed.
bool is_json_content_type(std::string_view content_type);

// A declared Content-Length: none, digits within the cap, or refused.
enum class DeclaredLength { Absent, Fits, NotDigits, TooLarge };
DeclaredLength check_declared_length(const httplib::Request& req, std::size_t max_body_bytes);

// Reads a body however it is framed, counting as the chunks arrive (the
// library caps only a declared length, so a chunked body would otherwise
// be read whole). A body not read to its end closes the connection after
// the answer.
enum class BodyRead { Complete, TooLarge, Broken };
BodyRead read_capped_body(const httplib::ContentReader& reader, std::size_t max_body_bytes, std::string& body);

}  // namespace lumora::platform
