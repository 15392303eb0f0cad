// The extension server: a second loopback HTTP server, on 127.0.0.1 at the
// first free port of 7733-7743, through which the browser extension lists
// workspaces, folders and tags, creates folders and tags and sends images,
// and through which the interface drains the import queue.
//
// This file holds the server's shared state, its start, and the request
// frame the routes share: per-request database connections, the workspace
// and folder lookups, and the blocking steps of folder and tag creation.
// Every function here opens its own connections and closes them before it
// returns, but for the workspace list served to a client connection: it
// reads the profile on a read-only connection opened once for that client
// connection (rows read anew each time); none uses the application's open
// databases.
//
// Connections: one thread watches them while they wait for their client,
// so slow or silent clients hold no worker (platform/guarded_server.hpp);
// the limits are in ServerSettings.
//
// Guarding (the routes themselves check nothing about their caller): Host
// must be 127.0.0.1:<port> or localhost:<port>; an Origin, when sent, must
// be on the allow-list (else 403, also for an empty one); POST bodies must
// be application/json and at most 2 MiB.
//
// Log targets: lumora_lib::local_server (start), lumora_lib::local_server::routes.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "backup/relocate_gate.hpp"
#include "base/result.hpp"
#include "db/commands/roots.hpp"
#include "db/sqlite.hpp"
#include "local_server/queue.hpp"
#include "local_server/wire.hpp"

namespace lumora::platform {
class App;
}

namespace lumora::local_server {

inline constexpr std::size_t MAX_BODY_BYTES = 2'097'152;
inline constexpr std::string_view PORT_FILE = "server-port.txt";
inline constexpr std::string_view WORKSPACE_DB_FILE = "lumora-db.sqlite";

// Where the server may listen, whom it answers and what it allows a client.
// The port range is fixed for the program; only a test harness sets {0, 0}
// (any free port), so that tests running at once do not race for the range.
// The limits are read at start.
struct ServerSettings {
  int port_first = 7733;
  int port_last = 7743;
  // Exact origins, or a scheme prefix ending in "://" that admits every
  // origin of that scheme. The interface's own origin is added at start.
  std::vector<std::string> allowed_origins = {"chrome-extension://", "moz-extension://"};
  // A client's time to begin a request (new or kept-open connection), to
  // send its whole head from then, and its body from the head's end.
  std::chrono::milliseconds idle_timeout{1000};
  std::chrono::milliseconds header_deadline{10000};
  std::chrono::milliseconds body_deadline{10000};
  // Connections held at once; a new one past it closes the slowest of
  // those waiting for their client.
  std::size_t max_connections = 256;
  // Image downloads running at once over every import; the others wait
  // their turn in arrival order.
  std::size_t max_downloads = 8;
};
void set_server_settings(ServerSettings settings);
ServerSettings server_settings();
// Adds one exact origin to the allow-list (the interface's, once it serves).
void allow_origin(const std::string& origin);
bool origin_allowed(const std::string& origin);

// An error reply: status and plain-text message.
struct RouteError {
  int status = 500;
  std::string message;
  bool operator==(const RouteError&) const = default;
};
template <class T>
using RouteResult = Result<T, RouteError>;
using lumora::err;
inline Err<RouteError> err(RouteError e) { return Err<RouteError>{std::move(e)}; }

// A count of places taken in arrival order (the downloads that run at once).
class DownloadSlots {
 public:
  explicit DownloadSlots(std::size_t limit = 8) : limit_(limit == 0 ? 1 : limit) {}
  void set_limit(std::size_t limit);
  // Waits for a place; it is given back when the Hold goes.
  class Hold {
   public:
    explicit Hold(DownloadSlots* s) : slots_(s) {}
    Hold(Hold&& o) noexcept : slots_(std::exchange(o.slots_, nullptr)) {}
    Hold& operator=(Hold&&) = delete;
    ~Hold();

   private:
    DownloadSlots* slots_;
  };
  Hold take();
  std::size_t running() const;
  std::size_t waiting() const;

 private:
  void give_back();
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::size_t limit_;
  std::size_t running_ = 0;
  std::uint64_t next_ticket_ = 0, serving_ = 0;
};

// Built once at start, shared by every request.
struct ServerState {
  platform::App* app = nullptr;  // events; none in tests that need none
  std::filesystem::path profile_db_path;
  std::filesystem::path app_data_dir;
  backup::RelocateGate relocate_gate;
  // The changing routes' steps run one at a time, in arrival order.
  FifoMutex write_lock;
  DownloadSlots downloads;
  // The bound port, set before the first request is served (Host check).
  std::atomic<int> port{0};
};

// Sends an event to every window; a failure is ignored.
void emit_event(const ServerState& state, const std::string& name, const nlohmann::ordered_json& payload);

// ---- Request frame ----------------------------------------------------------

// "Database not found: <path>" when the file's metadata cannot be read,
// "Failed to open database: <text>" when the engine refuses it. Both forms
// wait up to 5000 ms for a lock ("Failed to set busy_timeout: <text>").
Result<db::Connection, std::string> open_server_db(const std::filesystem::path& path);
Result<db::Connection, std::string> open_server_db_for_write(const std::filesystem::path& path);

// A workspace's place, and the route's hold on it for its whole run: the
// relocation waits for every lease of the workspace before it copies.
struct WorkspaceLocation {
  std::string root_path;
  std::filesystem::path data_dir;
  std::optional<backup::RouteLease> lease;
  std::filesystem::path workspace_db() const { return data_dir / WORKSPACE_DB_FILE; }
};
// 503 while the workspace is being moved (or the gate is poisoned), before
// anything is opened; 500 when the profile database cannot be opened; 404
// for no live workspace row of that id.
RouteResult<WorkspaceLocation> resolve_workspace_data_dir(const std::filesystem::path& profile_db_path,
                                                          const std::string& workspace_id,
                                                          const backup::RelocateGate& gate);

// The path of the workspace's root with that id; the fallback for none,
// the workspace id itself, or anything unreadable on the way.
std::string resolve_root_path(const std::filesystem::path& profile_db_path, const std::string& workspace_id,
                              const std::optional<std::string>& root_id, const std::string& fallback);

// The stored roots when they read as a non-empty list, else the one legacy
// root {workspace id, rootPath, no alias}.
std::vector<db::commands::RootEntry> workspace_roots(const std::string& workspace_id, const std::string& root_path,
                                                     const std::optional<std::string>& roots_text);

// A folder below `root` from stored segments: the path's "/"-separated
// parts, then `name`. Refuses "", ".", "..", NUL and anything that would
// leave the root; nullopt then.
std::optional<std::filesystem::path> join_stored_folder(const std::filesystem::path& root, std::string_view path,
                                                        std::string_view name);

// ---- Lookups ---------------------------------------------------------------

RouteResult<std::vector<WorkspaceSummary>> load_workspace_list(const std::filesystem::path& profile_db_path);
RouteResult<std::vector<FolderSummary>> list_workspace_folders(const std::filesystem::path& profile_db_path,
                                                               const std::string& workspace_id,
                                                               const backup::RelocateGate& gate);
RouteResult<std::vector<TagSummary>> list_workspace_tags(const std::filesystem::path& profile_db_path,
                                                         const std::string& workspace_id,
                                                         const backup::RelocateGate& gate);

struct ImportTarget {
  std::string root_path;
  std::filesystem::path folder;
  std::string folder_path;
  std::optional<std::string> parent_id;
  std::optional<std::string> root_id;
  std::optional<backup::RouteLease> lease;  // held until the import has queued its files
};
// Where an import lands. Writes nothing and creates no folder.
RouteResult<ImportTarget> resolve_import_target(const std::filesystem::path& profile_db_path,
                                                const std::string& workspace_id,
                                                const std::optional<std::string>& folder_id,
                                                const std::optional<std::string>& root_id,
                                                const backup::RelocateGate& gate);

// ---- Folder and tag creation -----------------------------------------------

struct PreparedFolder {
  std::string root_folder;
  std::filesystem::path workspace_db;
  std::string workspace_id;
  std::string user_id;
  std::string parent_path;
  std::string name;  // trimmed
  std::filesystem::path folder_dir;
  std::string root_id;
  std::optional<backup::RouteLease> lease;
};
// The checks and derivations before a folder is made; writes nothing.
RouteResult<PreparedFolder> prepare_new_folder(const std::filesystem::path& profile_db_path,
                                               const std::string& workspace_id, const std::string& name,
                                               const std::optional<std::string>& parent_id,
                                               const std::optional<std::string>& root_id,
                                               const backup::RelocateGate& gate);
// The folder's row (nameLower written, row timestamps).
Result<void, RouteError> insert_folder_row(const PreparedFolder& plan, const std::string& id,
                                           const std::optional<std::string>& parent_id, const std::string& timestamp);
// Hard delete; every failure ignored.
void delete_entity_row(const std::filesystem::path& workspace_db, const std::string& id);

// White space to "-", the dropped punctuation removed, at most 25
// characters, hyphens trimmed at both ends.
std::string normalize_tag_name(std::string_view name);

// What names are compared by: the name rule without its length cap, lower
// case ("Rim light" and "rim-light" share "rim-light").
std::string tag_match_key(std::string_view name);

// (200, the live tag whose name has the same key, one equal but for case
// first) or (201, a new tag of the normalised name); the answer carries the
// name sent as `requestedName` when its own differs.
RouteResult<std::pair<int, TagSummary>> find_or_create_server_tag(const std::filesystem::path& profile_db_path,
                                                                  const std::string& workspace_id,
                                                                  const std::string& name,
                                                                  const backup::RelocateGate& gate);

// ---- The server --------------------------------------------------------------

class LocalServer {
 public:
  ~LocalServer();
  // Stops serving and waits for the requests in flight (tests; the program
  // serves until it ends).
  void stop();
  int port() const;
  const std::shared_ptr<ServerState>& state() const;

  struct Impl;
  explicit LocalServer(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

// Binds the first free port of the settings' range, writes it to
// "server-port.txt" in the data folder and serves on a thread of its own.
// Errors: "Failed to bind to any port in range 7733-7743", or the port
// file's write error (the listener is released then).
Result<std::shared_ptr<LocalServer>, std::string> start_local_server(platform::App* app,
                                                                     const std::filesystem::path& app_data_dir,
                                                                     const std::filesystem::path& profile_db_path,
                                                                     const backup::RelocateGate& gate);

}  // namespace lumora::local_server
