// The data-folder move: marker, database copy, commit, then the items.
#include "backup/relocate.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "backup/file_ops.hpp"
#include "backup/helpers.hpp"
#include "backup/snapshot.hpp"
#include "backup/snapshot_take.hpp"
#include "base/log.hpp"
#include "base/uuid.hpp"
#include "db/connection.hpp"
#include "db/sqlite.hpp"

namespace lumora::backup {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view RELOCATE_LOG = "lumora_lib::backup::relocate";
constexpr const char* RELOCATE_DB_NAME = "lumora-db.sqlite";
constexpr const char* RELOCATE_THUMBS = "lumora-thumbnails";
// Pages per backup step: between steps the cancel flag is looked at.
constexpr int RELOCATE_COPY_PAGES = 4096;

std::error_code relocate_ec(int e) { return std::error_code(e, std::generic_category()); }

bool relocate_cancelled(const CancelFlag& f) { return f && f->load(std::memory_order_acquire); }

// lstat: true when something (of any kind) stands at p.
bool relocate_lexists(const fs::path& p) {
  struct stat st{};
  return ::lstat(p.c_str(), &st) == 0;
}

fs::path part_name(const fs::path& dir, std::string_view item) {
  return dir / (std::string(item) + std::string(RELOCATE_PART_SUFFIX));
}

// Creates or truncates path with bytes, fsynced.
int write_small_file(const fs::path& path, std::string_view bytes) {
  int fd = -1;
  if (int e = FileOps::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0644, fd)) return e;
  int e = FileOps::write(fd, bytes.data(), bytes.size());
  if (!e) e = FileOps::fsync(fd);
  const int c = FileOps::close(fd);
  return e ? e : c;
}

// The marker with the text that says the folder is to be kept, whole or
// not at all: written beside it and renamed over it.
int write_live_marker(const fs::path& dir, const std::string& workspace_id, const std::string& token) {
  const fs::path part = part_name(dir, RELOCATE_MARKER);
  int e = write_small_file(part, std::string(RELOCATE_MARKER_LIVE_TEXT) + "workspace=" + workspace_id + "\ntoken=" +
                                     token + "\n");
  if (!e) e = FileOps::rename(part, dir / RELOCATE_MARKER);
  if (!e) e = FileOps::fsync_dir(dir);
  if (e) (void)FileOps::unlink(part);
  return e;
}

// Removes a tree without following links; through FileOps for files so
// faults and crashes can land inside it.
int remove_tree(const fs::path& p) {
  struct stat st{};
  if (::lstat(p.c_str(), &st) != 0) return errno == ENOENT ? 0 : errno;
  if (!S_ISDIR(st.st_mode)) return FileOps::unlink(p);
  std::error_code ec;
  std::vector<fs::path> entries;
  for (fs::directory_iterator it(p, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
  if (ec) return ec.value();
  for (const auto& e : entries)
    if (int r = remove_tree(e)) return r;
  if (::rmdir(p.c_str()) != 0 && errno != ENOENT) return errno;
  return 0;
}

// Copies a tree: folders made, regular files copied (not flushed one by one;
// the caller syncs the volume once), links recreated as links, never
// followed. Other kinds (FIFOs, sockets, devices) are skipped: opening one
// could block, and nothing of ours is one.
int copy_tree_into(const fs::path& src, const fs::path& dst, std::vector<char>& buf) {
  struct stat st{};
  if (::lstat(src.c_str(), &st) != 0) return errno;
  if (S_ISLNK(st.st_mode)) {
    std::error_code ec;
    const fs::path target = fs::read_symlink(src, ec);
    if (ec) return ec.value();
    fs::create_symlink(target, dst, ec);
    return ec ? ec.value() : 0;
  }
  if (S_ISDIR(st.st_mode)) {
    if (int e = FileOps::create_directories(dst)) return e;
    std::error_code ec;
    std::vector<fs::path> entries;
    for (fs::directory_iterator it(src, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
    if (ec) return ec.value();
    for (const auto& e : entries)
      if (int r = copy_tree_into(e, dst / e.filename(), buf)) return r;
    return 0;
  }
  if (!S_ISREG(st.st_mode)) {
    log::warn(RELOCATE_LOG, "[RELOCATE] skipping {}: not a file, folder or link", src.string());
    return 0;
  }
  const int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (in < 0) return errno;
  int out = -1;
  if (int e = FileOps::open(dst, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, st.st_mode & 0777, out)) {
    ::close(in);
    return e;
  }
  int failure = copy_descriptor(in, out, buf);
  if (const int c = FileOps::close(out); c && !failure) failure = c;
  ::close(in);
  return failure;
}

// Every byte written under dir reaches the disk (the whole volume at once,
// far cheaper than one fsync per thumbnail).
int sync_volume_of(const fs::path& dir) {
  int fd = -1;
  if (int e = FileOps::open(dir, O_RDONLY | O_DIRECTORY, 0, fd)) return e;
  int e = ::syncfs(fd) == 0 ? 0 : errno;
  if (!e) e = FileOps::fsync(fd);
  (void)FileOps::close(fd);
  return e;
}

// The file of a database whose log holds no frames, copied byte for byte
// while a read transaction on it stands: no checkpoint or writer can change
// the file meanwhile, so the copy is that transaction's database. False
// (nothing left at dest) when the log is not empty; the caller then copies
// through the backup API. About half the backup API's time for a 200 MiB
// file (2026-12-30), which it spent in a write per page.
Result<bool, BackupError> copy_quiet_database(const fs::path& source, const fs::path& dest, const CancelFlag& cancel,
                                              std::vector<char>& buf) {
  auto src = db::Connection::open(source, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
  if (!src) return false;
  (void)src->busy_timeout(5000);
  if (!src->exec("BEGIN") || !src->exec("SELECT count(*) FROM sqlite_schema")) return false;
  struct stat wal{};
  if (::stat(path_with_suffix(source, "-wal").c_str(), &wal) == 0 && wal.st_size != 0) return false;
  if (::stat(path_with_suffix(source, "-journal").c_str(), &wal) == 0) return false;
  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (in < 0) return Err{BackupError::io(errno)};
  int out = -1;
  if (int e = FileOps::open(dest, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0644, out)) {
    ::close(in);
    return Err{BackupError::io(e)};
  }
  int failure = copy_descriptor(in, out, buf, [&] { return relocate_cancelled(cancel); });
  const bool stopped = failure == ECANCELED;
  if (stopped) failure = 0;
  if (const int c = FileOps::close(out); c && !failure) failure = c;
  ::close(in);
  (void)src->exec("COMMIT");
  if (stopped) return Err{BackupError::cancelled()};
  if (failure) return Err{BackupError::io(failure)};
  // A single file, as the backup API leaves its copy.
  auto dst = db::Connection::open(dest, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
  if (!dst) return Err{BackupError::from_db(dst.error())};
  if (auto j = dst->exec("PRAGMA journal_mode=DELETE"); !j) return Err{BackupError::from_db(j.error())};
  return true;
}

// The database into dest (a consistent single file even if the source still
// had a WAL), flushed with its folder.
Result<void, BackupError> copy_database(const fs::path& source, const fs::path& dest, const CancelFlag& cancel) {
  for (const char* sfx : {"", "-wal", "-shm", "-journal"})
    if (int e = FileOps::unlink(path_with_suffix(dest, sfx))) return Err{BackupError::io(e)};
  std::vector<char> buf(1 << 20);
  auto quiet = copy_quiet_database(source, dest, cancel, buf);
  if (!quiet) return Err{std::move(quiet).error()};
  if (!*quiet) {
    for (const char* sfx : {"", "-wal", "-shm", "-journal"})
      if (int e = FileOps::unlink(path_with_suffix(dest, sfx))) return Err{BackupError::io(e)};
    if (auto copied = backup_api_copy(source, dest, RELOCATE_COPY_PAGES, [&] { return relocate_cancelled(cancel); });
        !copied)
      return copied;
  }
  int fd = -1;
  if (int e = FileOps::open(dest, O_RDONLY, 0, fd)) return Err{BackupError::io(e)};
  int e = FileOps::fsync(fd);
  const int c = FileOps::close(fd);
  if (e || c) return Err{BackupError::io(e ? e : c)};
  if (int d = FileOps::fsync_dir(dest.parent_path())) return Err{BackupError::io(d)};
  return {};
}

struct FinishJournal {
  fs::path from;
  bool copy_thumbnails = false;
  std::string workspace_id;
  std::string token;
};

std::optional<FinishJournal> read_journal(const fs::path& dir) {
  auto bytes = read_file(dir / RELOCATE_FINISH_JOURNAL);
  if (!bytes || bytes->size() > 64 * 1024) return std::nullopt;
  try {
    auto j = nlohmann::json::parse(*bytes);
    FinishJournal out;
    out.from = fs::path(j.at("from").get<std::string>());
    out.copy_thumbnails = j.at("copyThumbnails").get<bool>();
    if (auto w = j.find("workspaceId"); w != j.end() && w->is_string()) out.workspace_id = w->get<std::string>();
    if (auto t = j.find("token"); t != j.end() && t->is_string()) out.token = t->get<std::string>();
    if (!out.from.is_absolute()) return std::nullopt;
    return out;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The marker's whole text; empty when it cannot be read.
std::string slurp_marker_text(const fs::path& dir) {
  auto bytes = read_file(dir / RELOCATE_MARKER);
  return bytes && bytes->size() <= 64 * 1024 ? std::string(*bytes) : std::string();
}

// The marker's "key=value" lines after its text: the workspace and token.
struct MarkerFacts {
  std::string workspace_id;
  std::string token;
};
MarkerFacts read_marker(const fs::path& dir) {
  MarkerFacts out;
  auto bytes = read_file(dir / RELOCATE_MARKER);
  if (!bytes || bytes->size() > 64 * 1024) return out;
  std::string_view rest = *bytes;
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
    const std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    if (line.starts_with("workspace=")) out.workspace_id = std::string(line.substr(10));
    else if (line.starts_with("token=")) out.token = std::string(line.substr(6));
  }
  return out;
}

// The move in progress as the profile database records it: control files
// in a data folder are obeyed only when they carry this token. The table
// lives where outside input cannot write.
constexpr std::string_view MOVES_TABLE_SQL =
    "CREATE TABLE IF NOT EXISTS relocation_moves (workspaceId TEXT PRIMARY KEY, token TEXT NOT NULL, "
    "fromDir TEXT NOT NULL, toDir TEXT NOT NULL)";

struct RecordedMove {
  std::string token;
  fs::path from, to;
};

Result<void, BackupError> record_move(db::WorkspaceDb& profile, const std::string& workspace_id, const RecordedMove& m) {
  auto writer = profile.lock_writer();
  if (!writer) return Err{BackupError::other(writer.error().display())};
  if (auto c = (*writer)->exec(std::string(MOVES_TABLE_SQL)); !c) return Err{BackupError::other(c.error().display())};
  auto st = (*writer)->prepare(
      "INSERT INTO relocation_moves (workspaceId, token, fromDir, toDir) VALUES (?1, ?2, ?3, ?4) "
      "ON CONFLICT(workspaceId) DO UPDATE SET token = excluded.token, fromDir = excluded.fromDir, toDir = excluded.toDir");
  if (!st) return Err{BackupError::other(st.error().display())};
  auto b = st->bind_text(1, workspace_id);
  if (b) b = st->bind_text(2, m.token);
  if (b) b = st->bind_text(3, m.from.string());
  if (b) b = st->bind_text(4, m.to.string());
  if (!b) return Err{BackupError::other(b.error().display())};
  if (auto done = st->step(); !done) return Err{BackupError::other(done.error().display())};
  return {};
}

std::optional<RecordedMove> recorded_move(db::WorkspaceDb& profile, const std::string& workspace_id) {
  auto reader = profile.checkout_reader();
  if (!reader) return std::nullopt;
  auto st = (*reader)->prepare("SELECT token, fromDir, toDir FROM relocation_moves WHERE workspaceId = ?1");
  if (!st || !st->bind_text(1, workspace_id)) return std::nullopt;  // no table: no move was ever recorded
  auto row = st->step();
  if (!row || !*row) return std::nullopt;
  auto token = st->get_text(0), from = st->get_text(1), to = st->get_text(2);
  if (!token || !from || !to) return std::nullopt;
  return RecordedMove{std::string(*token), fs::path(std::string(*from)), fs::path(std::string(*to))};
}

void forget_move(db::WorkspaceDb& profile, const std::string& workspace_id) {
  auto writer = profile.lock_writer();
  if (!writer) return;
  auto st = (*writer)->prepare("DELETE FROM relocation_moves WHERE workspaceId = ?1");
  if (st && st->bind_text(1, workspace_id)) (void)st->step();
}

bool same_dir(const fs::path& a, const fs::path& b) {
  if (a.lexically_normal() == b.lexically_normal()) return true;
  std::error_code ec;
  return fs::equivalent(a, b, ec);
}

// A control file that is not ours: kept under another name, never obeyed.
void set_aside(const fs::path& dir, const char* name) {
  if (!relocate_lexists(dir / name)) return;
  const fs::path aside = dir / (std::string(name) + ".refused-" + new_uuid_v4());
  if (int e = FileOps::rename(dir / name, aside))
    log::warn(RELOCATE_LOG, "[RELOCATE] could not set {} aside: {}", (dir / name).string(), relocate_ec(e).message());
  else
    log::warn(RELOCATE_LOG, "[RELOCATE] {} was not written by this workspace's move; kept as {} and ignored",
              (dir / name).string(), aside.filename().string());
}

// Moves one item from old_dir to new_dir after the commit. Safe to run
// again after a crash at any point: a complete copy stands at its final
// name only once it is whole and synced, and the old one goes after that.
bool finish_item(const fs::path& new_dir, const fs::path& old_dir, std::string_view item, std::vector<char>& buf,
                 bool& copied) {
  const fs::path from = old_dir / std::string(item), to = new_dir / std::string(item), part = part_name(new_dir, item);
  if (int e = remove_tree(part)) {
    log::warn(RELOCATE_LOG, "[RELOCATE] could not remove the partial copy {}: {}", part.string(), relocate_ec(e).message());
    return false;
  }
  if (!relocate_lexists(from)) return true;
  if (relocate_lexists(to)) {
    // A copy finished and renamed into place before a crash: only the old one is left to go.
    if (int e = remove_tree(from)) {
      log::warn(RELOCATE_LOG, "[RELOCATE] best-effort remove of {} failed: {}", from.string(), relocate_ec(e).message());
      return false;
    }
    return true;
  }
  auto renamed = rename_with_retry(from, to);
  if (renamed) {
    fsync_dir_best_effort(new_dir);
    fsync_dir_best_effort(old_dir);
    return true;
  }
  if (renamed.error().value() != EXDEV) {
    log::warn(RELOCATE_LOG, "[RELOCATE] could not move {} to {}: {}; the next open finishes it", from.string(),
              to.string(), renamed.error().message());
    return false;
  }
  copied = true;
  int e = copy_tree_into(from, part, buf);
  if (!e) e = sync_volume_of(new_dir);
  if (!e) e = FileOps::rename(part, to);
  if (!e) e = FileOps::fsync_dir(new_dir);
  if (e) {
    log::warn(RELOCATE_LOG, "[RELOCATE] could not copy {} to {}: {}; the next open finishes it", from.string(),
              to.string(), relocate_ec(e).message());
    (void)remove_tree(part);
    return false;
  }
  if (int r = remove_tree(from)) {
    // A copy is in place; the old one goes at the next switch.
    log::warn(RELOCATE_LOG, "[RELOCATE] best-effort remove of {} failed: {}", from.string(), relocate_ec(r).message());
    return false;
  }
  return true;
}

// Everything owed after the commit; true when nothing is left to do (the
// journal and the marker are then gone too).
bool finish_relocation(const fs::path& new_dir, const FinishJournal& j, std::vector<std::string>* moved,
                       bool& copied) {
  std::vector<char> buf(1 << 20);
  bool complete = true;
  for (const char* item : RELOCATE_ITEMS) {
    if (std::string_view(item) == RELOCATE_THUMBS && !j.copy_thumbnails) continue;
    const bool was_there = relocate_lexists(j.from / item) || relocate_lexists(new_dir / item);
    const bool ok = finish_item(new_dir, j.from, item, buf, copied);
    complete = complete && ok;
    if (ok && was_there && moved && relocate_lexists(new_dir / item)) moved->push_back(item);
  }
  const fs::path old_db = j.from / RELOCATE_DB_NAME;
  for (const char* sfx : {"", "-wal", "-shm"}) {
    remove_path_best_effort(path_with_suffix(old_db, sfx));
    // An old copy left beside the authoritative one: tried again at the next switch.
    if (relocate_lexists(path_with_suffix(old_db, sfx))) complete = false;
  }
  (void)FileOps::unlink(j.from / RELOCATE_VOLUME_PROBE);
  fsync_dir_best_effort(j.from);
  if (!complete) return false;
  if (auto r = remove_file_with_retry(new_dir / RELOCATE_FINISH_JOURNAL); !r) {
    log::warn(RELOCATE_LOG, "[RELOCATE] could not remove the finish journal at {}: {}", new_dir.string(),
              r.error().message());
    return false;
  }
  fsync_dir_best_effort(new_dir);
  if (auto r = remove_file_with_retry(new_dir / RELOCATE_MARKER); !r)
    log::warn(RELOCATE_LOG, "[RELOCATE] could not remove commit marker at {}: {}", new_dir.string(), r.error().message());
  (void)FileOps::unlink(part_name(new_dir, RELOCATE_MARKER));
  fsync_dir_best_effort(new_dir);
  return true;
}

// The row's dataPath as it stands now; none when it cannot be read.
std::optional<std::optional<std::string>> committed_data_path(db::WorkspaceDb& profile, const std::string& id) {
  auto reader = profile.checkout_reader();
  if (!reader) return std::nullopt;
  auto st = (*reader)->prepare("SELECT dataPath FROM entities WHERE id = ?1 AND kind = 'workspace'");
  if (!st || !st->bind_text(1, id)) return std::nullopt;
  auto row = st->step();
  if (!row || !*row) return std::nullopt;
  auto v = st->get_optional_text(0);
  if (!v) return std::nullopt;
  return std::optional<std::string>(*v ? std::optional<std::string>(std::string(**v)) : std::nullopt);
}

std::string failed(const BackupError& e) { return "relocate move failed: " + e.display(); }

}  // namespace

CancelFlag install_relocate_cancel_flag(RelocateCancelState& state) {
  auto flag = std::make_shared<std::atomic<bool>>(false);
  auto g = state.slot.lock();
  if (!g.poisoned()) *g = flag;
  return flag;
}

void clear_relocate_cancel_flag(RelocateCancelState& state) {
  auto g = state.slot.lock();
  if (!g.poisoned()) g->reset();
}

void request_relocate_cancel(RelocateCancelState& state) {
  auto g = state.slot.lock();
  if (g.poisoned() || !*g) return;
  (*g)->store(true, std::memory_order_release);
  log::info("lumora_lib::db::commands::workspace", "[RELOCATE] cancellation requested");
}

bool relocate_marker_present(const fs::path& dir) {
  struct stat st{};
  return ::stat((dir / RELOCATE_MARKER).c_str(), &st) == 0;
}

bool relocate_finish_pending(const fs::path& dir) { return relocate_lexists(dir / RELOCATE_FINISH_JOURNAL); }

bool relocate_marker_ours(const fs::path& dir, db::WorkspaceDb& profile) {
  const MarkerFacts marker = read_marker(dir);
  if (marker.workspace_id.empty() || marker.token.empty()) return false;
  const auto recorded = recorded_move(profile, marker.workspace_id);
  return recorded && recorded->token == marker.token && same_dir(recorded->to, dir);
}

void set_relocate_files_aside(const fs::path& dir) {
  set_aside(dir, RELOCATE_FINISH_JOURNAL);
  set_aside(dir, RELOCATE_MARKER);
  fsync_dir_best_effort(dir);
}

void remove_path_best_effort(const fs::path& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return;
  std::error_code failure;
  if (S_ISDIR(st.st_mode)) {
    if (int e = remove_tree(path)) failure = relocate_ec(e);
  } else if (auto r = remove_file_with_retry(path); !r) {
    failure = r.error();
  }
  if (failure) log::warn(RELOCATE_LOG, "[RELOCATE] best-effort remove of {} failed: {}", path.string(), failure.message());
}

void cleanup_relocate_target(const fs::path& dir) {
  const fs::path db = dir / RELOCATE_DB_NAME;
  for (const char* sfx : {"", "-wal", "-shm", "-journal"}) remove_path_best_effort(path_with_suffix(db, sfx));
  for (const char* item : RELOCATE_ITEMS) {
    remove_path_best_effort(dir / item);
    remove_path_best_effort(part_name(dir, item));
  }
  remove_path_best_effort(dir / RELOCATE_VOLUME_PROBE);
  remove_path_best_effort(dir / RELOCATE_WRITE_PROBE);
  remove_path_best_effort(part_name(dir, RELOCATE_FINISH_JOURNAL));
  remove_path_best_effort(dir / RELOCATE_FINISH_JOURNAL);
  remove_path_best_effort(part_name(dir, RELOCATE_MARKER));
  if (auto r = remove_file_with_retry(dir / RELOCATE_MARKER); !r)
    log::warn(RELOCATE_LOG, "[RELOCATE] could not remove marker during target cleanup at {}: {}", dir.string(),
              r.error().message());
}

std::uint64_t path_size(const fs::path& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return 0;
  if (S_ISREG(st.st_mode)) return static_cast<std::uint64_t>(st.st_size);
  if (!S_ISDIR(st.st_mode)) return 0;
  std::uint64_t total = 0;
  std::error_code ec;
  for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
    const std::uint64_t add = path_size(it->path());
    total = add > UINT64_MAX - total ? UINT64_MAX : total + add;
  }
  return total;
}

std::uint64_t relocation_size(const fs::path& old_dir, bool copy_thumbnails) {
  std::uint64_t total = 0;
  auto add = [&](const fs::path& p) {
    const std::uint64_t n = path_size(p);
    total = n > UINT64_MAX - total ? UINT64_MAX : total + n;
  };
  const fs::path db = old_dir / RELOCATE_DB_NAME;
  add(db);
  for (const char* item : RELOCATE_ITEMS)
    if (std::string_view(item) != RELOCATE_THUMBS || copy_thumbnails) add(old_dir / item);
  add(path_with_suffix(db, "-wal"));
  add(path_with_suffix(db, "-shm"));
  return total;
}

void checkpoint_for_relocate(const fs::path& db_path) {
  std::error_code ec;
  if (!fs::exists(db_path, ec)) return;
  auto c = db::Connection::open(db_path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
  if (!c) {
    log::warn(RELOCATE_LOG, "[RELOCATE] checkpoint: could not open {} ({}); proceeding (WAL will move with the DB)",
              db_path.string(), c.error().display());
    return;
  }
  (void)c->exec("PRAGMA wal_checkpoint(TRUNCATE)");
}

Result<RelocateOutcome, std::string> run_relocation(const RelocateRequest& rq) {
  auto lock = take_snapshot_lock(RELOCATE_LOG, "[RELOCATE]");
  const fs::path& old_dir = rq.old_dir;
  const fs::path& new_dir = rq.new_dir;
  RelocateOutcome out;

  if (int e = FileOps::create_directories(new_dir)) return Err{failed(BackupError::io(e))};
  // The token goes to the profile first: a marker or journal without it is
  // never obeyed.
  const RecordedMove move{new_uuid_v4(), old_dir, new_dir};
  if (auto r = record_move(*rq.profile, rq.workspace_id, move); !r) return Err{failed(r.error())};
  const std::string marker =
      std::string(RELOCATE_MARKER_TEXT) + "workspace=" + rq.workspace_id + "\ntoken=" + move.token + "\n";
  if (int e = write_small_file(new_dir / RELOCATE_MARKER, marker)) return Err{failed(BackupError::io(e))};
  fsync_dir_best_effort(new_dir);
  if (relocate_cancelled(rq.cancel)) return Err{std::string("cancelled")};

  // One volume when a probe renames across.
  bool same = false;
  if (write_small_file(old_dir / RELOCATE_VOLUME_PROBE, "v") == 0)
    same = FileOps::rename(old_dir / RELOCATE_VOLUME_PROBE, new_dir / RELOCATE_VOLUME_PROBE) == 0;
  (void)FileOps::unlink(old_dir / RELOCATE_VOLUME_PROBE);
  (void)FileOps::unlink(new_dir / RELOCATE_VOLUME_PROBE);
  out.crossVolume = !same;

  // What an earlier attempt left in the marked target.
  for (const char* item : RELOCATE_ITEMS) {
    if (std::string_view(item) == RELOCATE_THUMBS && !rq.copy_thumbnails) continue;
    if (int e = remove_tree(new_dir / item)) return Err{failed(BackupError::io(e))};
    if (int e = remove_tree(part_name(new_dir, item))) return Err{failed(BackupError::io(e))};
  }
  if (int e = FileOps::unlink(new_dir / RELOCATE_FINISH_JOURNAL)) return Err{failed(BackupError::io(e))};
  if (int e = FileOps::unlink(part_name(new_dir, RELOCATE_FINISH_JOURNAL))) return Err{failed(BackupError::io(e))};
  if (int e = FileOps::unlink(part_name(new_dir, RELOCATE_MARKER))) return Err{failed(BackupError::io(e))};

  const fs::path old_db = old_dir / RELOCATE_DB_NAME, new_db = new_dir / RELOCATE_DB_NAME;
  std::error_code ec;
  if (fs::exists(old_db, ec)) {
    if (auto c = copy_database(old_db, new_db, rq.cancel); !c) {
      if (c.error().kind() == BackupError::Kind::Cancelled) return Err{std::string("cancelled")};
      return Err{failed(c.error())};
    }
    if (auto i = integrity_check(new_db); !i) return Err{failed(i.error())};
    out.moved.push_back(RELOCATE_DB_NAME);
  }
  if (relocate_cancelled(rq.cancel)) return Err{std::string("cancelled")};

  FinishJournal journal{old_dir, rq.copy_thumbnails, rq.workspace_id, move.token};
  {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    try {
      j["from"] = utf8_path_or_throw(old_dir);
    } catch (const std::exception& e) {
      return Err{failed(BackupError::other(e.what()))};
    }
    j["copyThumbnails"] = rq.copy_thumbnails;
    j["workspaceId"] = rq.workspace_id;
    j["token"] = move.token;
    // Under a fixed name of ours, so a cleanup finds a half-written one.
    const fs::path part = part_name(new_dir, RELOCATE_FINISH_JOURNAL);
    int e = write_small_file(part, j.dump());
    if (!e) e = FileOps::rename(part, new_dir / RELOCATE_FINISH_JOURNAL);
    if (!e) e = FileOps::fsync_dir(new_dir);
    if (e) return Err{failed(BackupError::io(e))};
  }
  if (relocate_cancelled(rq.cancel)) return Err{std::string("cancelled")};

  // From the commit on this folder holds the only database: no marker in it
  // may call it safe to delete.
  if (int e = write_live_marker(new_dir, rq.workspace_id, move.token)) return Err{failed(BackupError::io(e))};

  if (auto c = commit_data_path(*rq.profile, rq.workspace_id, rq.new_data_path); !c) {
    // A failure reported after the row was written must not lead the caller
    // to delete the folder the row now names.
    auto now = committed_data_path(*rq.profile, rq.workspace_id);
    if (!now || *now != rq.new_data_path) return Err{"commit dataPath flip failed: " + c.error().display()};
    log::warn(RELOCATE_LOG, "[RELOCATE] commit reported {} but the row holds the new folder; going on",
              c.error().display());
  }

  bool copied = false;
  out.finished = finish_relocation(new_dir, journal, &out.moved, copied);
  if (out.finished) forget_move(*rq.profile, rq.workspace_id);
  if (copied) out.crossVolume = true;
  return out;
}

void resume_relocation_finish(const fs::path& data_folder, db::WorkspaceDb* profile, const std::string& workspace_id) {
  // A move killed right after its volume probe left the probe here.
  {
    struct stat st{};
    const fs::path probe = data_folder / RELOCATE_VOLUME_PROBE;
    if (::lstat(probe.c_str(), &st) == 0 && S_ISREG(st.st_mode)) (void)FileOps::unlink(probe);
  }
  if (!relocate_marker_present(data_folder) && !relocate_finish_pending(data_folder)) return;
  if (!profile || workspace_id.empty()) {
    log::warn(RELOCATE_LOG, "[RELOCATE] {} carries relocate files but no workspace record to check them against; left alone",
              data_folder.string());
    return;
  }
  const auto recorded = recorded_move(*profile, workspace_id);
  const MarkerFacts marker = read_marker(data_folder);
  const bool marker_ours = recorded && marker.workspace_id == workspace_id && marker.token == recorded->token &&
                           same_dir(recorded->to, data_folder);
  auto journal = read_journal(data_folder);
  const bool journal_ours = marker_ours && journal && journal->workspace_id == workspace_id &&
                            journal->token == recorded->token && same_dir(journal->from, recorded->from);
  if (!marker_ours || (journal && !journal_ours) || (!journal && relocate_finish_pending(data_folder))) {
    // Not this workspace's move: nothing is removed or moved for it.
    set_relocate_files_aside(data_folder);
    return;
  }
  if (!journal) {
    log::warn(RELOCATE_LOG,
              "[RELOCATE] committed data dir {} still carries a relocate marker — a relocate finished here but "
              "crashed before cleanup; removing stale marker",
              data_folder.string());
    if (auto r = remove_file_with_retry(data_folder / RELOCATE_MARKER); !r)
      log::warn(RELOCATE_LOG, "[RELOCATE] stale marker removal failed: {}", r.error().message());
    else
      forget_move(*profile, workspace_id);
    return;
  }
  if (same_dir(recorded->from, data_folder)) {
    log::warn(RELOCATE_LOG, "[RELOCATE] finish journal at {} names the folder itself; dropping it", data_folder.string());
    (void)FileOps::unlink(data_folder / RELOCATE_FINISH_JOURNAL);
    (void)remove_file_with_retry(data_folder / RELOCATE_MARKER);
    forget_move(*profile, workspace_id);
    return;
  }
  // A marker of an earlier version still calls the committed folder safe to delete.
  if (slurp_marker_text(data_folder).rfind(RELOCATE_MARKER_LIVE_TEXT, 0) != 0)
    if (int e = write_live_marker(data_folder, workspace_id, recorded->token))
      log::warn(RELOCATE_LOG, "[RELOCATE] could not rewrite the marker at {}: {}", data_folder.string(), relocate_ec(e).message());
  // The recorded folder, not the file's word, says where the items come from.
  journal->from = recorded->from;
  log::info(RELOCATE_LOG, "[RELOCATE] finishing the interrupted move from {} into {}", journal->from.string(),
            data_folder.string());
  auto lock = take_snapshot_lock(RELOCATE_LOG, "[RELOCATE]");
  bool copied = false;
  if (finish_relocation(data_folder, *journal, nullptr, copied))
    forget_move(*profile, workspace_id);
  else
    log::warn(RELOCATE_LOG, "[RELOCATE] the move into {} is still unfinished; the next open tries again",
              data_folder.string());
}

}  // namespace lumora::backup
