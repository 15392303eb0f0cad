/*
 * Runs the loopback HTTP server and does the database work behind its requests: listings, import
 * targets, new folders and tags. Except for the workspace list, that work starts at
 * resolve_workspace_data_dir, which takes a lease and reads the profile; the workspace database is
 * then opened by the path found while the lease is held. Connections last for one call, save the
 * profile that load_workspace_list may keep on the client connection. Settings sit behind one
 * process-wide mutex, and ports and limits are copied from them at start. start_local_server
 * binds, writes the port file and only then starts the thread that stop() joins.
 */
#include "local_server/mod.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "base/json_strict.hpp"
#include "base/json_write.hpp"
#include "base/log.hpp"
#include "base/path_safety.hpp"
#include "base/time.hpp"
#include "base/utf8.hpp"
#include "base/uuid.hpp"
#include "db/commands/insert.hpp"
#include "db/schema.hpp"
#include "files/own_names.hpp"
#include "local_server/routes.hpp"
#include "platform/app.hpp"
#include "platform/guarded_server.hpp"
#include "platform/process_info.hpp"
#include "platform/runtime.hpp"

namespace lumora::local_server {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view SERVER_TARGET = "lumora_lib::local_server";
constexpr std::string_view FRAME_ROUTES_TARGET = "lumora_lib::local_server::routes";

// The mutex and the settings it guards are allocated once and never destroyed, so a thread still
// running while the process exits can't meet a destroyed object. Every access to settings_slot()
// must hold this lock.
std::mutex& settings_mu() {
  static auto* m = new std::mutex();
  return *m;
}
ServerSettings& settings_slot() {
  static auto* s = new ServerSettings();
  return *s;
}

std::string errno_message(int e) { return std::generic_category().message(e); }

// One value read from column `col`: text, or NULL as nullopt when allowed.
Result<std::string, std::string> text_at(const db::Statement& st, int col) {
  auto v = st.get_text(col);
  if (!v) return err(v.error().display());
  // Copied out at once, because SQLite's own column text lasts only until the statement is stepped
  // again or finalized.
  return std::string(*v);
}
Result<std::optional<std::string>, std::string> opt_text_at(const db::Statement& st, int col) {
  auto v = st.get_optional_text(col);
  if (!v) return err(v.error().display());
  if (!*v) return std::optional<std::string>{};
  return std::optional<std::string>(std::string(**v));
}

// Steps a list query, mapping each row; unreadable rows are logged and
// skipped, a failing step ends the list.
template <class T, class F>
std::vector<T> collect_rows(db::Statement& st, F&& map) {
  std::vector<T> out;
  for (;;) {
    auto row = st.step();
    if (!row) {
      log::warn(FRAME_ROUTES_TARGET, "[SERVER] Skipping invalid row: {}", row.error().display());
      // A failed step leaves no row to go on from, so the loop ends here, while a row that merely
      // can't be mapped is passed over below. Either way the caller gets the rows gathered so far
      // and no error.
      break;
    }
    if (!*row) break;
    Result<T, std::string> item = map(st);
    if (!item) {
      log::warn(FRAME_ROUTES_TARGET, "[SERVER] Skipping invalid row: {}", item.error());
      continue;
    }
    out.push_back(std::move(item).value());
  }
  return out;
}

// The first live user's id, or "unknown".
std::string profile_user_id(db::Connection& profile) {
  auto st = profile.prepare("SELECT id FROM entities WHERE kind = 'user' AND deletedAt IS NULL LIMIT 1");
  if (!st) return "unknown";
  auto row = st->step();
  if (!row || !*row) return "unknown";
  auto id = st->get_text(0);
  if (!id) return "unknown";
  return std::string(*id);
}

// Keeps two outcomes apart: a profile that can't be opened sets failed and fills failure with a
// 500, while a profile that opens but yields no user gives "unknown" and counts as success.
// Callers must test failed before they use the returned text.
std::string user_id_or_unknown(const fs::path& profile_db_path, RouteError& failure, bool& failed) {
  auto profile = open_server_db(profile_db_path);
  if (!profile) {
    failed = true;
    failure = {500, profile.error()};
    return {};
  }
  return profile_user_id(*profile);
}

bool is_white_space(UChar32 cp) { return cp >= 0 && u_hasBinaryProperty(cp, UCHAR_WHITE_SPACE); }

// The code points of UTF-8 text (ill-formed bytes as U+FFFD).
std::vector<UChar32> code_points(std::string_view text) {
  std::vector<UChar32> out;
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  // ICU's macros index with 32-bit signed integers, so the length is capped at INT32_MAX; bytes
  // beyond that are not read.
  const auto len = static_cast<std::int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
  std::int32_t i = 0;
  while (i < len) {
    UChar32 cp = 0;
    // U8_NEXT moves i past what it read and gives a negative value for an ill-formed sequence.
    // Since i always advances, broken input can't stall the loop.
    U8_NEXT(s, i, len, cp);
    out.push_back(cp < 0 ? 0xFFFD : cp);
  }
  return out;
}

std::string from_code_points(const std::vector<UChar32>& cps, std::size_t begin, std::size_t end) {
  std::string out;
  for (std::size_t i = begin; i < end; ++i) append_utf8(out, static_cast<char32_t>(cps[i]));
  return out;
}

// Works on code points rather than bytes, so wide spaces such as U+3000 are trimmed as well as
// ASCII ones. The result is encoded anew, which means that ill-formed bytes inside the text come
// back as U+FFFD. Text made of white space alone gives an empty string, which the callers test
// for.
std::string trim_white_space(std::string_view text) {
  auto cps = code_points(text);
  std::size_t b = 0, e = cps.size();
  while (b < e && is_white_space(cps[b])) ++b;
  while (e > b && is_white_space(cps[e - 1])) --e;
  return from_code_points(cps, b, e);
}

bool folder_name_refused(std::string_view name) {
  if (name == "." || name == "..") return true;
  for (char c : name) {
    // Where char is signed, the bytes of a non-ASCII letter are negative and would count as
    // control characters; the cast keeps them at 0x80 or above. Testing single bytes is enough,
    // because no byte of a multi-byte UTF-8 sequence equals an ASCII character.
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || std::string_view("\"*/:<>?\\|").find(c) != std::string_view::npos) return true;
  }
  return false;
}

// The roots column as the root lookup reads it: entries of two fields, id
// and path, so an "alias" key is skipped and an array entry holds exactly
// two values. One unreadable entry makes the whole list unreadable.
Result<std::vector<std::pair<std::string, std::string>>, std::string> read_root_locations(std::string_view text) {
  static constexpr std::array<std::string_view, 2> keys = {"id", "path"};
  static constexpr std::array<bool, 2> required = {true, true};
  auto c = json_strict::Cursor::over_text(text);
  std::vector<std::pair<std::string, std::string>> out;
  auto r = json_strict::read_sequence(c, [&](json_strict::Cursor& cc) -> json_strict::Status {
    // The entry is added empty and filled in place. The reference stays good because nothing else
    // is added to the vector until this record has been read, and a record that fails takes the
    // whole list with it.
    auto& entry = out.emplace_back();
    return json_strict::read_record(cc, {"RootEntry", keys, required, {}, true, nullptr},
                                    [&](std::size_t i, json_strict::Cursor& f) -> json_strict::Status {
                                      return json_strict::read_string(f, i == 0 ? entry.first : entry.second);
                                    });
  });
  if (!r) return err(r.error());
  if (auto f = c.finish(); !f) return err(f.error());
  return out;
}

// Tells whether one part of a stored path may be appended to a root. A slash would smuggle in
// further parts or make the part absolute, ".." would climb out, and a NUL would cut the path
// short once it is passed to the system as a C string.
bool stored_segment_ok(std::string_view s) {
  return !s.empty() && s != "." && s != ".." && s.find('\0') == std::string_view::npos &&
         s.find('/') == std::string_view::npos;
}

// Writes the text to a fresh sibling and renames it over the target, so a
// reader never meets a half-written port.
Result<void, std::string> write_port_file(const fs::path& path, const std::string& text) {
  const fs::path tmp = path.string() + ".tmp";
  // O_TRUNC empties a leftover sibling from an earlier run. O_NOFOLLOW refuses a symbolic link
  // under that name, and O_NONBLOCK keeps the open from hanging on a FIFO that has no reader; the
  // fstat check below then turns away whatever is not a regular file.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd < 0) return err(errno_message(errno));
  struct stat st {};
  int e = ::fstat(fd, &st) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : EINVAL;
  std::size_t off = 0;
  // write() may take only part of the text, so off advances by what was accepted, and an
  // interrupted call is repeated. The first error is kept in e, and each later step but the close
  // is skipped once e is set.
  while (!e && off < text.size()) {
    ssize_t w = ::write(fd, text.data() + off, text.size() - off);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) e = errno;
    else off += std::size_t(w);
  }
  // The data is flushed before the rename, so that the final name isn't put on contents that never
  // reached the disk. The file is closed on every path, but an error from close doesn't replace an
  // earlier one.
  if (!e && ::fsync(fd) != 0) e = errno;
  if (::close(fd) != 0 && !e) e = errno;
  if (!e && ::rename(tmp.c_str(), path.c_str()) != 0) e = errno;
  if (e) {
    ::unlink(tmp.c_str());
    return err(errno_message(e));
  }
  return {};
}

}  // namespace

// ---- Download slots ------------------------------------------------------------

void DownloadSlots::set_limit(std::size_t limit) {
  {
    std::lock_guard lock(mu_);
    // With a limit of 0 no caller could ever pass take(), so it becomes 1. Lowering the limit
    // doesn't interrupt holders: running_ may stay above it for a while, and new ones wait until
    // it has dropped below.
    limit_ = limit == 0 ? 1 : limit;
  }
  cv_.notify_all();
}

// Hands out slots in order of arrival. Each caller draws a ticket and waits until that ticket is
// being served and a slot is free. With a limit of 2 and tickets 0, 1 and 2, the first two pass,
// leaving serving_ and running_ at 2; ticket 2 is next in line but waits until a Hold is destroyed
// and running_ falls to 1. The returned Hold gives the slot back, so it must live as long as the
// work it covers.
DownloadSlots::Hold DownloadSlots::take() {
  std::unique_lock lock(mu_);
  const std::uint64_t ticket = next_ticket_++;
  cv_.wait(lock, [&] { return serving_ == ticket && running_ < limit_; });
  ++serving_;
  ++running_;
  lock.unlock();
  // The next in line may fit as well.
  cv_.notify_all();
  return Hold(this);
}

void DownloadSlots::give_back() {
  {
    std::lock_guard lock(mu_);
    --running_;
  }
  // All waiters are woken, since only the one whose ticket is being served can go on; waking a
  // single thread might pick another, which would go back to sleep and leave the slot idle.
  cv_.notify_all();
}

DownloadSlots::Hold::~Hold() {
  // A Hold without a slots_ pointer owns no slot, so it gives none back.
  if (slots_) slots_->give_back();
}

std::size_t DownloadSlots::running() const {
  std::lock_guard lock(mu_);
  return running_;
}

std::size_t DownloadSlots::waiting() const {
  std::lock_guard lock(mu_);
  // Tickets drawn but not yet served: with next_ticket_ at 5 and serving_ at 3, two callers are
  // waiting. Those already running aren't counted.
  return std::size_t(next_ticket_ - serving_);
}

// ---- Settings ----------------------------------------------------------------

void set_server_settings(ServerSettings settings) {
  std::lock_guard lock(settings_mu());
  settings_slot() = std::move(settings);
}

ServerSettings server_settings() {
  std::lock_guard lock(settings_mu());
  return settings_slot();
}

void allow_origin(const std::string& origin) {
  std::lock_guard lock(settings_mu());
  auto& list = settings_slot().allowed_origins;
  // Adding an origin that is already listed changes nothing, so repeated calls don't grow the
  // list.
  if (std::find(list.begin(), list.end(), origin) == list.end()) list.push_back(origin);
}

bool origin_allowed(const std::string& origin) {
  if (origin.empty() || has_control_bytes(origin)) return false;
  std::lock_guard lock(settings_mu());
  for (const auto& entry : settings_slot().allowed_origins) {
    const bool scheme = entry.size() > 3 && entry.compare(entry.size() - 3, 3, "://") == 0;
    if (scheme ? (origin.size() > entry.size() && origin.compare(0, entry.size(), entry) == 0) : origin == entry)
      return true;
  }
  return false;
}

// Does nothing when the state has no app. Exceptions from writing the JSON or from the emit are
// logged and dropped here, so a request whose work is done doesn't fail over its notification.
void emit_event(const ServerState& state, const std::string& name, const nlohmann::ordered_json& payload) {
  if (!state.app) return;
  try {
    state.app->events().emit(name, json_write::dump(payload));
  } catch (const std::exception& e) {
    log::warn(FRAME_ROUTES_TARGET, "[SERVER] Failed to emit {}: {}", name, e.what());
  }
}

// ---- Request frame ------------------------------------------------------------

Result<db::Connection, std::string> open_server_db(const fs::path& path) {
  std::error_code ec;
  (void)fs::status(path, ec);
  if (ec || !fs::exists(path, ec)) return err("Database not found: " + path.string());
  // SQLITE_OPEN_NOMUTEX leaves out SQLite's lock around the connection, so a connection opened
  // here may be used by only one thread at a time. The code in this namespace opens one per call
  // or keeps it with a single client connection.
  auto conn = db::Connection::open(path, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
  if (!conn) return err("Failed to open database: " + conn.error().display());
  // Without a wait, a read that meets a lock held for a moment (another
  // connection closing or recovering the write-ahead log) failed at once
  // with "database is locked": under load, some listings answered 500.
  if (auto b = conn->busy_timeout(5000); !b) return err("Failed to set busy_timeout: " + b.error().display());
  // A reader cannot checkpoint; closing the last one would still take the
  // database's exclusive lock to try, and delete the log files that the
  // next request then has to make again.
  (void)sqlite3_db_config(conn->raw(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  return std::move(conn).value();
}

// Differs from the reader in its open mode, and it leaves checkpointing on close as it is. Callers
// open it only for the moment of the write, after their checks have gone through read-only
// connections.
Result<db::Connection, std::string> open_server_db_for_write(const fs::path& path) {
  std::error_code ec;
  (void)fs::status(path, ec);
  if (ec || !fs::exists(path, ec)) return err("Database not found: " + path.string());
  // No create: a missing file was refused above, and a URI name is never read.
  auto conn = db::Connection::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
  if (!conn) return err("Failed to open database: " + conn.error().display());
  if (auto b = conn->busy_timeout(5000); !b) return err("Failed to set busy_timeout: " + b.error().display());
  return std::move(conn).value();
}

RouteResult<WorkspaceLocation> resolve_workspace_data_dir(const fs::path& profile_db_path,
                                                          const std::string& workspace_id,
                                                          const backup::RelocateGate& gate) {
  // Taken before the paths are read, so that they are read while the lease is already held. The
  // lease moves into the result, and callers must keep that result, or pass the lease on, for as
  // long as they use the paths. Each early return below drops it.
  auto lease = backup::take_route_lease(gate, workspace_id);
  if (!lease)
    return err(RouteError{503, "Workspace " + workspace_id + " is relocating its data folder; retry shortly"});
  auto profile = open_server_db(profile_db_path);
  if (!profile) return err(RouteError{500, profile.error()});
  const RouteError not_found{404, "Workspace " + workspace_id + " not found"};
  auto st = profile->prepare(
      "SELECT rootPath, dataPath FROM entities WHERE kind = 'workspace' AND id = ?1 AND deletedAt IS NULL");
  if (!st || !st->bind_text(1, workspace_id)) return err(not_found);
  auto row = st->step();
  if (!row || !*row) return err(not_found);
  auto root = text_at(*st, 0);
  auto data = opt_text_at(*st, 1);
  if (!root || !data) return err(not_found);
  WorkspaceLocation out;
  out.root_path = *root;
  // A workspace with a NULL dataPath keeps its data in its root folder, so both fields then name
  // the same place.
  out.data_dir = fs::path(data->value_or(*root));
  out.lease.emplace(std::move(*lease));
  return out;
}

// Finds the folder of one of the workspace's roots. The main root goes by the workspace's own id
// and needs no lookup; for others the roots column is searched. A list that is missing or
// unreadable, or an id that isn't in it, gives the fallback instead of an error, so a caller that
// must know whether the root was found has to compare the result with the fallback.
std::string resolve_root_path(const fs::path& profile_db_path, const std::string& workspace_id,
                              const std::optional<std::string>& root_id, const std::string& fallback) {
  if (!root_id || *root_id == workspace_id) return fallback;
  auto profile = open_server_db(profile_db_path);
  if (!profile) return fallback;
  auto st = profile->prepare("SELECT roots FROM entities WHERE kind = 'workspace' AND id = ?1 AND deletedAt IS NULL");
  if (!st || !st->bind_text(1, workspace_id)) return fallback;
  auto row = st->step();
  if (!row || !*row) return fallback;
  auto text = opt_text_at(*st, 0);
  if (!text || !*text) return fallback;
  auto roots = read_root_locations(**text);
  if (!roots) return fallback;
  for (const auto& [id, path] : *roots)
    if (id == *root_id) return path;
  return fallback;
}

std::vector<db::commands::RootEntry> workspace_roots(const std::string& workspace_id, const std::string& root_path,
                                                     const std::optional<std::string>& roots_text) {
  if (roots_text) {
    auto roots = db::commands::parse_roots_text(*roots_text);
    if (roots && !roots->empty()) return std::move(roots).value();
  }
  // Reached for a NULL, unreadable or empty list. The single entry uses the workspace's id as the
  // root's id, so the result always holds at least one root.
  return {db::commands::RootEntry{workspace_id, root_path, std::nullopt}};
}

// Builds root, path and name into one folder path, checking every part. With root "/r" and name
// "c", the path "/a/b" gives "/r/a/b/c" and "/" gives "/r/c", while "/a//b" and "/a/../b" give
// nullopt. The check is made on the text alone; the disk isn't consulted.
std::optional<fs::path> join_stored_folder(const fs::path& root, std::string_view path, std::string_view name) {
  if (root.empty() || !stored_segment_ok(name)) return std::nullopt;
  fs::path out = root;
  std::string_view rest = path;
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    const std::string_view seg = rest.substr(0, slash);
    if (!stored_segment_ok(seg)) return std::nullopt;
    // The segment holds no slash here, so it can't be absolute; appending an absolute path with
    // this operator would replace everything built so far.
    out /= std::string(seg);
    if (slash == std::string_view::npos) break;
    rest = rest.substr(slash + 1);
  }
  out /= std::string(name);
  return out;
}

// ---- Lookups --------------------------------------------------------------------

namespace {
// The profile as one client connection reads it: opened read-only at its
// first listing and kept until that connection closes, its statements
// compiled once. Nothing of what it read is kept: each request reads the
// rows anew, and a path that now names another file (a restored or
// replaced profile) is opened again.
struct HeldProfile {
  fs::path path;
  dev_t dev = 0;
  ino_t ino = 0;
  db::Connection conn;
};
// Only the address of this constant matters: it marks a slot whose value is a HeldProfile. The
// slot's value carries no type of its own, so the cast below is valid only after the owner has
// been compared.
constexpr char HELD_PROFILE_OWNER = 0;

// The profile for this request: the client connection's own when the
// request came through one, else a connection for this call in `own`.
Result<db::Connection*, std::string> profile_for_request(const fs::path& path, std::optional<db::Connection>& own) {
  platform::ConnectionSlot* slot = platform::current_connection_slot();
  // With no slot, or with a slot that belongs to other code, the connection goes into own. The
  // pointer returned then lives only as long as the caller's optional.
  if (!slot || (slot->owner && slot->owner != &HELD_PROFILE_OWNER)) {
    auto conn = open_server_db(path);
    if (!conn) return err(conn.error());
    own.emplace(std::move(conn).value());
    return &*own;
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return err("Database not found: " + path.string());
  auto held = std::static_pointer_cast<HeldProfile>(slot->value);
  // Path, device and inode together identify the file. A profile replaced by a rename keeps its
  // path but gets another inode, and the held connection would go on reading the old file.
  if (!held || held->path != path || held->dev != st.st_dev || held->ino != st.st_ino) {
    // The slot is emptied before the new open, so a failure leaves nothing stale in it and the
    // next request tries again.
    slot->value.reset();
    auto conn = open_server_db(path);
    if (!conn) return err(conn.error());
    held = std::make_shared<HeldProfile>(HeldProfile{path, st.st_dev, st.st_ino, std::move(conn).value()});
    slot->owner = &HELD_PROFILE_OWNER;
    slot->value = held;
  }
  return &held->conn;
}
}  // namespace

RouteResult<std::vector<WorkspaceSummary>> load_workspace_list(const fs::path& profile_db_path) {
  // Declared before the statement, so that it is destroyed after it: a statement must not outlive
  // the connection it was prepared on.
  std::optional<db::Connection> own;
  auto profile = profile_for_request(profile_db_path, own);
  if (!profile) return err(RouteError{500, profile.error()});
  // One statement, so one read transaction (its lock and log snapshot)
  // instead of two; the user's name is a constant subquery, read once.
  auto st = (*profile)->prepare_cached(
      "SELECT id, name, rootPath, roots, (SELECT COALESCE(NULLIF(username, ''), name) FROM entities WHERE kind = "
      "'user' AND deletedAt IS NULL LIMIT 1) FROM entities WHERE kind = 'workspace' AND deletedAt IS NULL");
  if (!st) return err(RouteError{500, st.error().display()});
  return collect_rows<WorkspaceSummary>(*st, [&](const db::Statement& s) -> Result<WorkspaceSummary, std::string> {
    auto id = text_at(s, 0);
    if (!id) return err(id.error());
    auto root = text_at(s, 2);
    if (!root) return err(root.error());
    auto roots = opt_text_at(s, 3);
    if (!roots) return err(roots.error());
    auto name = text_at(s, 1);
    if (!name) return err(name.error());
    auto user = opt_text_at(s, 4);
    // An unreadable user name costs only the name, while the other columns drop the whole row. The
    // subquery gives NULL when there is no live user, and an empty username falls back to the name
    // column.
    std::optional<std::string> user_name = user ? *user : std::nullopt;
    return WorkspaceSummary{*id, *name, *root, user_name, workspace_roots(*id, *root, *roots)};
  });
}

namespace {
// One listing of a workspace's rows: its data folder through the gate, its
// database opened for reading, the rows that map kept.
template <class T, class F>
RouteResult<std::vector<T>> list_workspace_rows(const fs::path& profile_db_path, const std::string& workspace_id,
                                                const backup::RelocateGate& gate, const char* sql, F&& map) {
  // Kept in a local until the rows are collected, because it holds the lease. Locals are destroyed
  // in reverse order, so the statement and the database are closed before the lease is released.
  auto where = resolve_workspace_data_dir(profile_db_path, workspace_id, gate);
  if (!where) return err(where.error());
  auto ws = open_server_db(where->workspace_db());
  if (!ws) return err(RouteError{500, ws.error()});
  auto st = ws->prepare(sql);
  if (!st) return err(RouteError{500, st.error().display()});
  return collect_rows<T>(*st, std::forward<F>(map));
}
}  // namespace

RouteResult<std::vector<FolderSummary>> list_workspace_folders(const fs::path& profile_db_path,
                                                               const std::string& workspace_id,
                                                               const backup::RelocateGate& gate) {
  return list_workspace_rows<FolderSummary>(
      profile_db_path, workspace_id, gate,
      "SELECT id, name, path, parentId, rootId FROM entities WHERE kind = 'directory' AND deletedAt IS NULL",
      [](const db::Statement& s) -> Result<FolderSummary, std::string> {
    FolderSummary f;
    // The three required columns go straight into their fields; parentId and rootId below may be
    // NULL. The numbers follow the column order of the SELECT above, and the two must change
    // together.
    for (auto [col, out] : {std::pair{0, &f.id}, std::pair{1, &f.name}, std::pair{2, &f.path}}) {
      auto v = text_at(s, col);
      if (!v) return err(v.error());
      *out = std::move(v).value();
    }
    auto parent = opt_text_at(s, 3);
    if (!parent) return err(parent.error());
    auto root = opt_text_at(s, 4);
    if (!root) return err(root.error());
    f.parentId = *parent;
    f.rootId = *root;
    return f;
  });
}

namespace {
// Expects id, name, backgroundColor and textColor in that order, as both tag queries select them.
// Colours may be NULL, but a row without a readable id or name is refused. requestedName stays
// unset, as only find_or_create_server_tag fills it.
Result<TagSummary, std::string> read_tag_row(const db::Statement& s) {
  TagSummary t;
  auto id = text_at(s, 0);
  if (!id) return err(id.error());
  auto name = text_at(s, 1);
  if (!name) return err(name.error());
  auto bg = opt_text_at(s, 2);
  if (!bg) return err(bg.error());
  auto fg = opt_text_at(s, 3);
  if (!fg) return err(fg.error());
  return TagSummary{*id, *name, *bg, *fg, std::nullopt};
}
}  // namespace

RouteResult<std::vector<TagSummary>> list_workspace_tags(const fs::path& profile_db_path,
                                                         const std::string& workspace_id,
                                                         const backup::RelocateGate& gate) {
  return list_workspace_rows<TagSummary>(
      profile_db_path, workspace_id, gate,
      "SELECT id, name, backgroundColor, textColor FROM entities WHERE kind = 'tag' AND deletedAt IS NULL", read_tag_row);
}

namespace {
struct DirectoryRow {
  std::string path, name;
  std::optional<std::string> root_id;
};
// Any failure, from preparing to reading a column, gives nullopt just like a missing row, and the
// callers answer 404 for all of them.
std::optional<DirectoryRow> find_directory_row(db::Connection& ws, const std::string& id) {
  auto st = ws.prepare("SELECT path, name, rootId FROM entities WHERE kind = 'directory' AND id = ?1 AND deletedAt IS NULL");
  if (!st || !st->bind_text(1, id)) return std::nullopt;
  auto row = st->step();
  if (!row || !*row) return std::nullopt;
  auto path = text_at(*st, 0);
  auto name = text_at(*st, 1);
  auto root = opt_text_at(*st, 2);
  if (!path || !name || !root) return std::nullopt;
  return DirectoryRow{*path, *name, *root};
}
// A directory row stores its parent's path, not its own. This joins the two: "/" and "a" give
// "/a", and "/a" and "b" give "/a/b", which is the path that the folder's children carry.
std::string child_path(const DirectoryRow& row) { return row.path == "/" ? "/" + row.name : row.path + "/" + row.name; }
}  // namespace

// Chooses the folder on disk and the values for the imported rows. Without a folder the import
// lands at the top of the requested root; with one, that folder's own row decides the root and the
// root_id argument is ignored. The lease moves into the result only at the end, so every error
// return releases it.
RouteResult<ImportTarget> resolve_import_target(const fs::path& profile_db_path, const std::string& workspace_id,
                                                const std::optional<std::string>& folder_id,
                                                const std::optional<std::string>& root_id,
                                                const backup::RelocateGate& gate) {
  auto where = resolve_workspace_data_dir(profile_db_path, workspace_id, gate);
  if (!where) return err(where.error());
  ImportTarget t;
  if (!folder_id) {
    t.root_path = resolve_root_path(profile_db_path, workspace_id, root_id, where->root_path);
    t.folder = fs::path(t.root_path);
    t.folder_path = "/";
    // An unknown root id makes resolve_root_path return the main root's path. The comparison
    // catches that, so root_id isn't set to an id whose folder was not the one chosen.
    if (root_id && *root_id != workspace_id && t.root_path != where->root_path) t.root_id = root_id;
  } else {
    auto ws = open_server_db(where->workspace_db());
    if (!ws) return err(RouteError{500, ws.error()});
    auto row = find_directory_row(*ws, *folder_id);
    const RouteError not_found{404, "Folder " + *folder_id + " not found"};
    if (!row) return err(not_found);
    t.root_path = resolve_root_path(profile_db_path, workspace_id, row->root_id, where->root_path);
    // Rows may come from an imported archive: ".." must not lead out of the root.
    auto folder = join_stored_folder(fs::path(t.root_path), row->path, row->name);
    if (!folder) return err(not_found);
    t.folder = *folder;
    t.folder_path = child_path(*row);
    t.parent_id = folder_id;
    if (row->root_id && *row->root_id != workspace_id) t.root_id = row->root_id;
  }
  if (where->lease) t.lease.emplace(std::move(*where->lease));
  return t;
}

// ---- Folder and tag creation ----------------------------------------------------------

RouteResult<PreparedFolder> prepare_new_folder(const fs::path& profile_db_path, const std::string& workspace_id,
                                               const std::string& raw_name,
                                               const std::optional<std::string>& parent_id,
                                               const std::optional<std::string>& root_id,
                                               const backup::RelocateGate& gate) {
  // The workspace is resolved before the name is checked, so an unknown workspace answers 404 even
  // when the name is bad too. Nothing is written in this method: it returns a plan, from which
  // insert_folder_row later makes the row.
  auto where = resolve_workspace_data_dir(profile_db_path, workspace_id, gate);
  if (!where) return err(where.error());
  PreparedFolder p;
  p.name = trim_white_space(raw_name);
  if (p.name.empty()) return err(RouteError{400, "Folder name cannot be empty"});
  // The size is in UTF-8 bytes, not characters: 128 two-byte letters make 256 bytes and are
  // refused.
  if (p.name.size() > 255) return err(RouteError{400, "Folder name too long"});
  if (folder_name_refused(p.name)) return err(RouteError{400, "Folder name contains invalid characters"});
  p.workspace_db = where->workspace_db();
  p.workspace_id = workspace_id;
  auto ws = open_server_db(p.workspace_db);
  if (!ws) return err(RouteError{500, ws.error()});
  if (!parent_id) {
    // A root may be the data folder too: none of lumora's own names there.
    if (files::is_reserved_name(p.name))
      return err(RouteError{400, "Folder name \"" + p.name + "\" is reserved for lumora's own files"});
    p.parent_path = "/";
    p.root_id = root_id.value_or(workspace_id);
  } else {
    auto parent = find_directory_row(*ws, *parent_id);
    if (!parent) return err(RouteError{404, "Parent folder " + *parent_id + " not found"});
    p.parent_path = child_path(*parent);
    // The parent's root wins over the one in the request, so a child can't be filed under a
    // different root than its parent. A parent with no rootId belongs to the main root, which is
    // written as the workspace's id.
    p.root_id = parent->root_id.value_or(workspace_id);
  }
  // COALESCE treats a row with a NULL rootId as one in the main root, matching how p.root_id was
  // set above; a plain comparison would never match such rows.
  if (auto st = ws->prepare("SELECT 1 FROM entities WHERE kind = 'directory' AND workspaceId = ?1 AND path = ?2 AND "
                            "LOWER(name) = LOWER(?3) AND COALESCE(rootId, workspaceId) = ?4 AND deletedAt IS NULL LIMIT 1")) {
    if (st->bind_text(1, workspace_id) && st->bind_text(2, p.parent_path) && st->bind_text(3, p.name) &&
        st->bind_text(4, p.root_id)) {
      if (auto row = st->step(); row && *row)
        return err(RouteError{409, "A folder named \"" + p.name + "\" already exists here"});
    }
  }
  RouteError failure;
  bool failed = false;
  p.user_id = user_id_or_unknown(profile_db_path, failure, failed);
  if (failed) return err(failure);
  p.root_folder = resolve_root_path(profile_db_path, workspace_id, p.root_id, where->root_path);
  // The parent path comes from stored rows: refuse segments that leave the root.
  const std::string_view parent_rest = p.parent_path;
  auto dir = join_stored_folder(fs::path(p.root_folder), parent_rest, p.name);
  if (!dir) return err(RouteError{400, "Folder name contains invalid characters"});
  p.folder_dir = *dir;
  if (where->lease) p.lease.emplace(std::move(*where->lease));
  return p;
}

Result<void, RouteError> insert_folder_row(const PreparedFolder& plan, const std::string& id,
                                           const std::optional<std::string>& parent_id, const std::string& timestamp) {
  auto ws = open_server_db_for_write(plan.workspace_db);
  if (!ws) return err(RouteError{500, ws.error()});
  db::Entity e;
  e.id = id;
  e.kind = db::EntityKind::Directory;
  e.workspaceId = plan.workspace_id;
  e.rootId = plan.root_id;
  e.userId = plan.user_id;
  e.parentId = parent_id;
  // The stored path is the parent's, as child_path and the duplicate check expect; storing the
  // folder's own path here would add its name twice when it is read back.
  e.path = plan.parent_path;
  e.name = plan.name;
  e.nameLower = unicode_lower(plan.name);
  e.isDir = true;
  e.createdAt = timestamp;
  e.updatedAt = timestamp;
  if (auto r = db::commands::insert_entity(*ws, e); !r)
    return err(RouteError{500, "Failed to insert folder: " + r.error().display()});
  return {};
}

// Removes the row outright rather than setting deletedAt. Nothing is reported, neither an unopened
// database nor an id that matches no row.
void delete_entity_row(const fs::path& workspace_db, const std::string& id) {
  auto ws = open_server_db_for_write(workspace_db);
  if (!ws) return;
  if (auto st = ws->prepare("DELETE FROM entities WHERE id = ?1"); st && st->bind_text(1, id)) (void)st->step();
}

namespace {

// Applies the tag name rule: white space becomes a hyphen, ASCII punctuation other than - [ ] _ is
// dropped, and hyphens at both ends are cut. "#1 (best)" becomes "1-best". Letters beyond ASCII
// are kept, and text with nothing usable gives an empty string.
std::string clean_tag_name(std::string_view name, std::size_t cap) {
  auto cps = code_points(trim_white_space(name));
  std::vector<UChar32> out;
  for (UChar32 cp : cps) {
    // The cap counts code points kept, so dropped punctuation uses up none of it. Hyphens are cut
    // afterwards, so the result can be shorter: 24 letters, a space and more text give 24 letters
    // with a cap of 25.
    if (out.size() >= cap) break;
    if (is_white_space(cp)) {
      out.push_back('-');
      continue;
    }
    const bool punct = (cp >= 0x21 && cp <= 0x2F) || (cp >= 0x3A && cp <= 0x40) || (cp >= 0x5B && cp <= 0x60) ||
                       (cp >= 0x7B && cp <= 0x7E);
    if (punct && cp != '-' && cp != '[' && cp != ']' && cp != '_') continue;
    out.push_back(cp);
  }
  std::size_t b = 0, e = out.size();
  while (b < e && out[b] == '-') ++b;
  while (e > b && out[e - 1] == '-') --e;
  return from_code_points(out, b, e);
}

}  // namespace

std::string normalize_tag_name(std::string_view name) { return clean_tag_name(name, 25); }

std::string tag_match_key(std::string_view name) {
  // No cap here, so two long stored names that differ only after the 25th code point keep
  // different keys.
  return unicode_lower(clean_tag_name(name, std::numeric_limits<std::size_t>::max()));
}

RouteResult<std::pair<int, TagSummary>> find_or_create_server_tag(const fs::path& profile_db_path,
                                                                  const std::string& workspace_id,
                                                                  const std::string& raw_name,
                                                                  const backup::RelocateGate& gate) {
  auto where = resolve_workspace_data_dir(profile_db_path, workspace_id, gate);
  if (!where) return err(where.error());
  const std::string name = normalize_tag_name(raw_name);
  if (name.empty()) return err(RouteError{400, "Tag name cannot be empty"});
  const std::string key = unicode_lower(name);
  // The name as sent, when the answer's differs from it.
  auto answer = [&](int status, TagSummary tag) {
    // Compared with the raw text, so even trimmed spaces count as a difference and the sender can
    // match the answer to what it asked for.
    if (tag.name != raw_name) tag.requestedName = raw_name;
    return std::pair{status, std::move(tag)};
  };
  {
    // This reading connection lives only in the enclosing block and is closed before the one for
    // writing is opened.
    auto ws = open_server_db(where->workspace_db());
    if (!ws) return err(RouteError{500, ws.error()});
    // Names that came from elsewhere keep their spaces and punctuation
    // ("rim light"): they are compared as the tag editor compares them, by
    // the name rule, so the request finds them instead of adding a twin.
    // A name equal but for case goes first.
    auto st = ws->prepare(
        "SELECT id, name, backgroundColor, textColor FROM entities WHERE kind = 'tag' AND deletedAt IS NULL");
    std::optional<TagSummary> same_key;
    if (st) {
      for (auto row = st->step(); row && *row; row = st->step()) {
        auto tag = read_tag_row(*st);
        if (!tag) continue;
        // A match but for case ends the search, while a match by the rule is only remembered, the
        // first one winning. For a request of "rim light" the key is "rim-light": a stored "rim
        // light" is kept in same_key, but a later "Rim-Light" is answered instead.
        if (unicode_lower(tag->name) == key) return answer(200, std::move(tag).value());
        if (!same_key && tag_match_key(tag->name) == key) same_key = std::move(tag).value();
      }
    }
    if (same_key) return answer(200, std::move(*same_key));
  }
  RouteError failure;
  bool failed = false;
  const std::string user_id = user_id_or_unknown(profile_db_path, failure, failed);
  if (failed) return err(failure);
  auto ws = open_server_db_for_write(where->workspace_db());
  if (!ws) return err(RouteError{500, ws.error()});
  db::Entity e;
  e.id = new_uuid_v4();
  e.kind = db::EntityKind::Tag;
  e.workspaceId = workspace_id;
  e.userId = user_id;
  e.name = name;
  e.nameLower = key;
  e.weight = 0.0;
  // The 201 answer below repeats these two colours as literals instead of reading the row back, so
  // a change here must be made there as well.
  e.backgroundColor = "#808080";
  e.textColor = "#ffffff";
  e.createdAt = e.updatedAt = time::now_iso();
  if (auto r = db::commands::insert_entity(*ws, e); !r)
    return err(RouteError{500, "Failed to create tag: " + r.error().display()});
  return answer(201, TagSummary{e.id, name, std::string("#808080"), std::string("#ffffff"), std::nullopt});
}

// ---- The server ----------------------------------------------------------------------

// Requests handled at once, on the server's own threads (imports hold theirs
// for minutes).
constexpr std::size_t SERVER_WORKERS = 64;

// The listening thread works on server, so the thread must be joined before this is destroyed;
// destroying a std::thread that is still joinable ends the process.
struct LocalServer::Impl {
  std::shared_ptr<ServerState> state;
  platform::GuardedServer server;
  std::thread thread;
  int port = 0;
};

LocalServer::LocalServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
LocalServer::~LocalServer() { stop(); }

void LocalServer::stop() {
  // Makes a second call, such as the destructor's after an explicit stop(), do nothing. The join
  // below waits for listen_watched to return, so stop() must not be called on the listening thread
  // itself.
  if (!impl_ || !impl_->thread.joinable()) return;
  impl_->server.release_listener();
  impl_->thread.join();
}

int LocalServer::port() const { return impl_->port; }
const std::shared_ptr<ServerState>& LocalServer::state() const { return impl_->state; }

Result<std::shared_ptr<LocalServer>, std::string> start_local_server(platform::App* app, const fs::path& app_data_dir,
                                                                     const fs::path& profile_db_path,
                                                                     const backup::RelocateGate& gate) {
  auto impl = std::make_unique<LocalServer::Impl>();
  impl->state = std::make_shared<ServerState>();
  impl->state->app = app;
  impl->state->profile_db_path = profile_db_path;
  impl->state->app_data_dir = app_data_dir;
  impl->state->relocate_gate = gate;
  // A copy taken once: later changes to ports, deadlines or limits don't reach a running server.
  // Allowed origins are different, since origin_allowed reads the shared settings at each call.
  const ServerSettings settings = server_settings();
  impl->state->downloads.set_limit(settings.max_downloads);
  auto& svr = impl->server;
  // SO_REUSEADDR only: the library's default adds SO_REUSEPORT, with which
  // a second server could share a port that is already taken.
  svr.set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  svr.set_tcp_nodelay(true);
  svr.set_keep_alive_max_count(1'000'000);
  svr.set_payload_max_length(MAX_BODY_BYTES);
  // An import may download for minutes; its reads are not the point here.
  svr.read_deadline = std::chrono::minutes(30);
  build_router(svr, impl->state);

  int port = -1;
  std::string address;
  // A first port of 0 lets the system choose. Otherwise the range is tried in order with both ends
  // included, and the first port that binds is taken; a port_last below port_first tries none and
  // ends in the error below.
  if (settings.port_first == 0) {
    port = svr.bind_to_any_port("127.0.0.1");
  } else {
    for (int p = settings.port_first; p <= settings.port_last; ++p) {
      if (svr.bind_to_port("127.0.0.1", p)) {
        port = p;
        break;
      }
    }
  }
  if (port <= 0)
    return err("Failed to bind to any port in range " + std::to_string(settings.port_first) + "-" +
               std::to_string(settings.port_last));
  svr.use_system_backlog();
  address = "127.0.0.1:" + std::to_string(port);
  // Written only after the bind, so the file names a port this server really holds. If it can't be
  // written, the listener is released and the start fails; no thread is running yet, so there is
  // nothing to join.
  if (auto w = write_port_file(app_data_dir / PORT_FILE, std::to_string(port)); !w) {
    svr.release_listener();
    return err(w.error());
  }
  log::info(SERVER_TARGET, "[SERVER] Listening on {}", address);
  impl->port = port;
  // Set before the thread starts, so code running on it sees the port without a lock.
  impl->state->port = port;
  platform::ConnectionLimits limits;
  limits.idle_timeout = settings.idle_timeout;
  limits.header_deadline = settings.header_deadline;
  limits.body_deadline = settings.body_deadline;
  limits.max_connections = settings.max_connections;
  limits.max_workers = SERVER_WORKERS;
  limits.worker_name = "lumora-intake";
  // The status poll and the preflights touch no database.
  limits.answer_inline = [](std::string_view method, std::string_view path) {
    return (method == "GET" && path == "/api/status") || method == "OPTIONS";
  };
  // Capturing svr by reference works after impl is moved below, because the move hands over only
  // the pointer and the server stays at the same address. The limits are copied, as the local ends
  // with this method.
  impl->thread = std::thread([&svr, limits] {
    platform::set_current_thread_name("lumora-intake");
    if (!svr.listen_watched(limits)) log::error(SERVER_TARGET, "[SERVER] Server error: {}", "listener failed");
  });
  return std::make_shared<LocalServer>(std::move(impl));
}

}  // namespace lumora::local_server
