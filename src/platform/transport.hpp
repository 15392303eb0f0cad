// The loopback origin every window talks to: one HTTP server on 127.0.0.1
// at a random free port that serves the embedded interface, the commands
// (POST /ipc/<name>), events (GET /events, POST /emit), the plug-in
// operations (POST /plugin/<plug-in>/<operation>), original files
// (GET /original/<path>) and the routes other areas add (thumbnails).
//
// Every request must carry the run's token (cookie "lumora_token" or header
// "X-Lumora-Token"), name the server exactly in Host, and come from the same
// origin when it says where it comes from (Origin, Sec-Fetch-Site). Command
// bodies must be application/json; bodies are capped at 32 MiB.
#pragma once
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/app.hpp"
#include "base/result.hpp"

namespace lumora::platform {

struct TransportOptions {
  std::size_t max_body_bytes = 32u * 1024 * 1024;
  // A request's database reads are stopped past this, and once its client
  // has gone, so a runaway statement gives its reader back.
  std::chrono::milliseconds read_deadline{30000};
  // When set, one line "ipc <command> <window label>" is appended for every
  // answered command, and the page may append its own lines "page <text>"
  // (POST /test-report {"line": text}; the route exists only then). Test
  // harnesses only.
  std::string report_path;
};

// A route added by another area (thumbnails, original files): it gets the
// path after its prefix, already checked for the token and origin.
struct RawRequest {
  std::string method;
  std::string path;  // after the prefix, already percent-decoded by the server
  std::function<std::string(const std::string&)> header;
  std::string target;  // the request target as sent: still-encoded path and query
};
struct RawResponse {
  int status = 200;
  std::string content_type;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

// Where the transport hands commands: the dispatcher, built above the host.
class CommandHandler {
 public:
  struct Reply {
    bool ok = true;
    std::string body;  // JSON text
  };
  virtual ~CommandHandler() = default;
  virtual bool has_command(const std::string& name) const = 0;
  // The answer for a name no command has.
  virtual std::string not_found(const std::string& name) const = 0;
  // The answer for arguments refused before the command runs.
  virtual std::string invalid_args(const std::string& name, std::string_view key, std::string_view detail) const = 0;
  // Runs the command and waits for its answer; nullopt when it is declined.
  virtual std::optional<Reply> call(std::string name, nlohmann::json payload, std::string window_label) = 0;
};

class Transport {
 public:
  Transport(App& app, CommandHandler& commands, TransportOptions options = {});
  ~Transport();
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  // Adds a GET route under prefix (for example "/thumb/") before start().
  void add_get_route(std::string prefix, std::function<RawResponse(const RawRequest&)> handler);
  // Adds a POST route at exactly this path before start(); the handler
  // gets the body.
  void add_post_route(std::string path, std::function<RawResponse(const std::string& body)> handler);
  // Before start(): the served entry page carries this script's body in place
  // of its `<script src="src"></script>`, allowed by a nonce of that response's
  // policy, so the page needs no round trip for it before it goes on. A route
  // of the same path stays for whatever else reads it.
  void add_document_script(std::string src, std::function<std::string()> body);

  // Binds and starts serving on a thread of its own; returns the port.
  Result<int> start();
  // Ends every event stream, stops serving and waits for the server thread.
  void stop();

  int port() const;
  const std::string& token() const;
  std::string origin() const;        // "http://127.0.0.1:<port>"
  std::string serving_line() const;  // "lumora: serving <origin>/?token=<hex>"

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// The headers every response carries: CSP, COOP/COEP, nosniff, no-referrer.
std::vector<std::pair<std::string, std::string>> security_headers();
// The policy of an entry page whose written-in scripts carry `nonce`; otherwise the same.
std::string document_policy(std::string_view nonce);
// `html` with each `<script src="SRC"></script>` of `scripts` (src, body) replaced by
// `<script nonce="...">body</script>`. A body that could end the element early
// ("</script" or "<!--" in any case) keeps its tag and is fetched as before.
std::string write_document_scripts(std::string_view html, const std::vector<std::pair<std::string, std::string>>& scripts,
                                   std::string_view nonce);

// 256 random bits as 64 lower-case hex digits.
std::string make_token();
// Constant-time comparison of a presented token with the run's.
bool token_matches(std::string_view presented, std::string_view expected);

}  // namespace lumora::platform
