// The guarded request core that both loopback servers share: cpp-httplib's
// server with a connection loop of our own (the raw header lines kept for
// the guards, a request's work stopped when its client goes), worker pools
// for connections, and the body rules (declared lengths refused before the
// body, chunked bodies counted as they arrive, JSON bodies only).
//
// Two ways to serve: listen_after_bind gives each connection a pool thread
// for its whole life (the window's transport: event streams hold theirs);
// listen_watched keeps every connection on a few watching threads while it
// waits for its client, and takes a worker thread only for a request whose
// head has arrived whole (the extension server: any page may open
// connections to it and send nothing).
//
// The loop overrides process_and_close_socket, which cpp-httplib 0.11
// declares private and virtual: an upgrade of the library must re-check it.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <httplib.h>

#include "platform/runtime.hpp"

namespace lumora::platform {

// What a watched server allows each client (listen_watched).
struct ConnectionLimits {
  // Waiting for the first byte of a request: a new connection, or one kept
  // open after an answer, closes past this.
  std::chrono::milliseconds idle_timeout{1000};
  // A request's head must be whole within this, counted from when its
  // connection began waiting for it.
  std::chrono::milliseconds header_deadline{10000};
  // Its body within this, counted from the end of the head.
  std::chrono::milliseconds body_deadline{10000};
  // Connections held at once. A new one past it closes the slowest of those
  // waiting for their client: the longest wait for the fewest bytes.
  std::size_t max_connections = 256;
  // Requests handled at once (the server's own worker threads, made as
  // needed and named `worker_name`). When all are taken, a request ready to
  // run closes the slowest one still waiting for its body, and waits its turn.
  std::size_t max_workers = 64;
  std::string worker_name = "lumora-watched";
  // Threads that watch the connections (each takes its share of them);
  // 0: one for each processor this process may run on, at most four.
  std::size_t watch_threads = 0;
  // Requests (method, path without the query) answered on the watching
  // thread itself when they carry no body: only ones that wait for nothing
  // and write a small answer, so they stay quick with every worker taken.
  std::function<bool(std::string_view, std::string_view)> answer_inline;
};

// Kept for the rest of a client connection's life, dropped when it closes:
// a read connection a route opens once per client, for one. `owner` is the
// address of something of its user's that says what `value` holds.
struct ConnectionSlot {
  const void* owner = nullptr;
  std::shared_ptr<void> value;
};
// The slot of the watched connection this thread serves; null elsewhere.
ConnectionSlot* current_connection_slot();

class GuardedServer final : public httplib::Server {
 public:
  GuardedServer();
  ~GuardedServer() override;

  // A request's database reads stop past this, and once its client has gone.
  std::chrono::milliseconds read_deadline{30000};

  // Serves the bound socket until release_listener(). The watching threads
  // hold every connection while it waits for its client (new, between
  // requests, or sending its head) and hand it to a worker once a whole
  // head has come in (or answer it themselves, see answer_inline); after
  // the answer it returns to the watch. A client that sends slowly or
  // nothing holds no thread, only its place among max_connections. Returns
  // once the requests in flight have ended.
  bool listen_watched(const ConnectionLimits& limits);

  // Closes the bound socket, listening or not: a listen that has not begun
  // yet returns at once, one that runs ends its accept loop.
  void release_listener();

  // Listens on the bound socket with the system's largest backlog: the
  // library's binds listen with one of five, and a burst of new
  // connections past it waits for the client's retry a second later, or
  // meets a reset. False when nothing is bound.
  bool use_system_backlog();

  // Binds a port the kernel picks on `host`, skipping the ones `refused`
  // names (each released again at once: a port bound but never listened on
  // stays taken until it is closed). -1 when binding fails, -2 when every
  // one of `attempts` ports was refused.
  int bind_to_any_port_except(const std::string& host, const std::function<bool(int)>& refused, int attempts = 16);

  struct Watch;

 private:
  bool process_and_close_socket(socket_t sock) override;
  friend struct Watch;
  std::mutex watch_mu_;
  std::shared_ptr<Watch> watch_;  // while listen_watched runs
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
// The lines of the raw head named `name` (ASCII case ignored), empty ones too.
std::size_t raw_head_header_count(std::string_view name);

// The largest listen backlog the system grants: net.core.somaxconn, or
// SOMAXCONN when it cannot be read.
int system_listen_backlog();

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
