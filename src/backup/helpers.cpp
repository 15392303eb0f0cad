// Retrying renames and removals, flushed copies and crash-safe JSON writes.
//
// The retry schedule exists for files another process holds for a moment.
// On Linux rename and unlink rarely fail that way, but network and FUSE file
// systems do report EBUSY/EACCES briefly, and the schedule costs nothing when
// the first attempt succeeds.
#include "backup/helpers.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <random>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "backup/file_ops.hpp"
#include "db/connection.hpp"
#include "db/sqlite.hpp"
#include "base/json_write.hpp"
#include "base/log.hpp"
#include "base/time.hpp"
#include "base/uuid.hpp"

namespace lumora::backup {

namespace fs = std::filesystem;

namespace {
constexpr std::string_view HELPERS_TARGET = "lumora_lib::backup::helpers";
constexpr std::string_view PATHS_TARGET = "lumora_lib::backup::paths";

void real_sleep(std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }
// Atomic because the hook may be swapped while other threads are in a retry pause. It never holds
// null: set_sleep_for_tests turns null into real_sleep.
std::atomic<SleepFn> g_sleep{&real_sleep};

std::error_code last_errno() { return std::error_code(errno, std::generic_category()); }

bool is_access_denied(const std::error_code& ec) { return ec.value() == EACCES || ec.value() == EPERM; }

// Runs attempt() on the shared schedule. on_first_denied runs once, after a
// first attempt that failed with access denied.
template <class Attempt, class OnDenied>
IoStatus with_retry(Attempt attempt, OnDenied on_first_denied) {
  std::error_code last;
  // Six attempts with five pauses between them: i = 0 runs at once, i = 1 waits 20 ms, i = 5 waits
  // 600 ms. A failure that lasts therefore costs 1230 ms of sleep before the last error is
  // returned.
  for (std::size_t i = 0; i <= std::size(RETRY_DELAYS); ++i) {
    if (i > 0) backup_sleep(RETRY_DELAYS[i - 1]);
    last = attempt();
    if (!last) return {};
    // The denied hook must come before the transient test and the next attempt, since that attempt
    // is the one meant to profit from the restored write bit. Later denials do not run it again.
    if (i == 0 && is_access_denied(last)) on_first_denied();
    if (!is_transient_io(last)) return Err{last};
  }
  return Err{last};
}


// Writes all of bytes to a new file at path and fsyncs it.
std::error_code code(int e) { return std::error_code(e, std::generic_category()); }

// An existing file at path is truncated, so callers pass a name of their own. On failure the
// partial file stays behind and the caller removes it.
IoStatus write_file_synced(const fs::path& path, std::string_view bytes) {
  int fd = -1;
  if (int e = FileOps::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644, fd)) return Err{code(e)};
  int e = FileOps::write(fd, bytes.data(), bytes.size());
  if (!e) e = FileOps::fsync(fd);
  // The descriptor is closed whether or not the write and fsync worked. A close error counts as a
  // failed write, but an earlier error takes precedence because it is nearer the cause.
  const int c = FileOps::close(fd);
  if (!e) e = c;
  if (e) return Err{code(e)};
  return {};
}

// Fixed-width UTC fields, so names sort by time as plain text: 1700000000123 ms gives
// 20231114T221320123, with a Z appended when zone is set. The milliseconds come from ms % 1000
// because tm stops at seconds.
std::string stamp(std::uint64_t ms, bool zone) {
  const std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  ::gmtime_r(&secs, &tm);
  return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}{:03}{}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec, ms % 1000, zone ? "Z" : "");
}
}  // namespace

// Passing null puts the real sleep back. The returned pointer lets a test restore whatever was
// installed before it.
SleepFn set_sleep_for_tests(SleepFn fn) { return g_sleep.exchange(fn ? fn : &real_sleep); }
void backup_sleep(std::chrono::milliseconds d) { g_sleep.load()(d); }

// Only the number is compared, not the category, so ec has to carry an errno value.
bool is_transient_io(const std::error_code& ec) {
  switch (ec.value()) {
    case EBUSY:
    case ETXTBSY:
    case EAGAIN:
    case EINTR:
    case ETIMEDOUT:
    case EACCES:
    case EPERM:
    case EEXIST:
    case ENOTEMPTY: return true;
    default: return false;
  }
}

IoStatus rename_with_retry(const fs::path& from, const fs::path& to) {
  return with_retry(
      [&]() -> std::error_code {
        if (int e = FileOps::rename(from, to)) return code(e);
        return {};
      },
      [&] {
        clear_readonly_best_effort(from);
        clear_readonly_best_effort(to);
      });
}

IoStatus remove_file_with_retry(const fs::path& path) {
  return with_retry(
      [&]() -> std::error_code {
        if (int e = FileOps::unlink(path)) return code(e);
        return {};
      },
      [&] { clear_readonly_best_effort(path); });
}

// stat and the mode change act on the target of a symbolic link. A path that cannot be examined,
// such as a rename destination that does not exist yet, is silently left alone.
void clear_readonly_best_effort(const fs::path& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return;
  if (st.st_mode & S_IWUSR) return;
  // The mask drops the file-type bits and keeps permissions with setuid, setgid and sticky: 0444
  // becomes 0644.
  if (int e = FileOps::chmod(path, (st.st_mode & 07777) | S_IWUSR))
    log::debug(HELPERS_TARGET, "[BACKUP] clear-readonly best-effort failed for {}: {}", path.string(),
               code(e).message());
}

Result<void, BackupError> backup_api_copy(const fs::path& source, const fs::path& dest, int pages,
                                          const std::function<bool()>& stop) {
  const auto engine_error = [](sqlite3* db, int rc) { return BackupError::from_db(db::DbError::from_sqlite(db, rc)); };
  auto src = db::Connection::open(source, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
  if (!src) return Err{BackupError::from_db(src.error())};
  (void)src->busy_timeout(5000);
  auto dst = db::Connection::open(dest, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX);
  if (!dst) return Err{BackupError::from_db(dst.error())};
  (void)dst->busy_timeout(5000);
  // From here to sqlite3_backup_finish both connections are in use by the backup, so every way out
  // of the loop has to reach a finish call before they close.
  sqlite3_backup* b = sqlite3_backup_init(dst->raw(), "main", src->raw(), "main");
  // A failed init leaves its error on the destination handle, even if the source caused it.
  if (!b) return Err{engine_error(dst->raw(), sqlite3_errcode(dst->raw()))};
  const auto start = std::chrono::steady_clock::now();
  int rc = SQLITE_OK;
  for (;;) {
    // Finishing an incomplete backup rolls back the destination's transaction. The destination
    // file itself is not removed here.
    if (stop && stop()) {
      sqlite3_backup_finish(b);
      return Err{BackupError::cancelled()};
    }
    rc = sqlite3_backup_step(b, pages);
    if (rc == SQLITE_DONE) break;
    if (rc == SQLITE_OK) continue;
    // The ten seconds run from the start of the copy, not from the first busy answer. Steps that
    // return SQLITE_OK are not limited by it.
    if ((rc == SQLITE_BUSY || rc == SQLITE_LOCKED) && std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    break;
  }
  const int fin = sqlite3_backup_finish(b);
  // The step result is tested before the finish result: giving up on SQLITE_BUSY or SQLITE_LOCKED
  // is not reported by finish, so only rc shows that the copy is incomplete.
  if (rc != SQLITE_DONE) return Err{engine_error(dst->raw(), rc)};
  if (fin != SQLITE_OK) return Err{engine_error(dst->raw(), fin)};
  // Possible only after finish, because the running backup keeps the destination locked.
  if (auto j = dst->exec("PRAGMA journal_mode=DELETE"); !j) return Err{BackupError::from_db(j.error())};
  return {};
}

// buf must not be empty: a read of zero bytes returns 0, which would pass for the end of the
// input. Both descriptors stay open and belong to the caller, and nothing is flushed here.
int copy_descriptor(int in, int out, std::vector<char>& buf, const std::function<bool()>& stop) {
  for (std::size_t chunks = 0;; ++chunks) {
    // Chunk 0 is included, so a stop already requested ends the copy before the first read.
    if (stop && chunks % 16 == 0 && stop()) return ECANCELED;
    const ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return 0;
    if (int e = FileOps::write(out, buf.data(), static_cast<std::size_t>(n))) return e;
  }
}

IoStatus copy_file_flushed(const fs::path& source, const fs::path& destination) {
  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return Err{last_errno()};
  int out = -1;
  // The source is opened first, so a missing source neither creates nor truncates the destination.
  if (int e = FileOps::open(destination, O_WRONLY | O_CREAT | O_TRUNC, 0644, out)) {
    ::close(in);
    return Err{code(e)};
  }
  std::vector<char> buf(1 << 20);
  int failure = copy_descriptor(in, out, buf);
  if (!failure) failure = FileOps::fsync(out);
  // Closed on every path, and its error is kept only if the copy and the fsync succeeded.
  if (const int c = FileOps::close(out); c && !failure) failure = c;
  ::close(in);
  if (failure) return Err{code(failure)};
  return {};
}

// A bare file name such as a.json has an empty parent path, which stands for the current folder.
void fsync_dir_best_effort(const fs::path& dir) { (void)FileOps::fsync_dir(dir.empty() ? fs::path(".") : dir); }

// On success the data is under final_path, though the staged file may remain if its removal
// failed. On failure the staged file has not been removed, so the caller still has the data.
IoStatus move_into_place(const fs::path& staged, const fs::path& final_path) {
  auto renamed = rename_with_retry(staged, final_path);
  if (renamed) {
    fsync_dir_best_effort(final_path.parent_path());
    return {};
  }
  log::debug(PATHS_TARGET, "[BACKUP] rename {} -> {} failed ({}); falling back to copy+remove", staged.string(),
             final_path.string(), renamed.error().message());
  // Copy beside the final name first: a cut copy must never sit under it.
  const fs::path partial = path_with_suffix(final_path, ".part-" + new_uuid_v4());
  // The partial file shares final_path's folder, so the rename after it does not cross file
  // systems as the first one may have.
  if (auto c = copy_file_flushed(staged, partial); !c) {
    (void)remove_file_with_retry(partial);
    return c;
  }
  if (auto r = rename_with_retry(partial, final_path); !r) {
    (void)remove_file_with_retry(partial);
    return r;
  }
  fsync_dir_best_effort(final_path.parent_path());
  // The stage goes last, once the copy is flushed and renamed. A failure here is only logged,
  // since the move itself has been done.
  if (auto rm = remove_file_with_retry(staged); !rm)
    log::warn(PATHS_TARGET, "[BACKUP] post-copy remove failed for {} ({}); staging GC will reap", staged.string(),
              rm.error().message());
  return {};
}

fs::path path_with_suffix(const fs::path& path, std::string_view suffix) {
  std::string s = path.native();
  s.append(suffix);
  return fs::path(std::move(s));
}

BackupStatus atomic_write_json(const fs::path& final_path, const nlohmann::ordered_json& value) {
  const fs::path parent = final_path.parent_path();
  if (!parent.empty())
    if (int e = FileOps::create_directories(parent)) return Err{BackupError::io(e)};
  std::string text;
  try {
    // dump throws when a string in the value is not valid UTF-8. Serialising before the temporary
    // file is created means such a value leaves no file behind.
    text = value.dump(2);
  } catch (const std::exception& e) {
    return Err{BackupError::json(e.what())};
  }
  const fs::path name = final_path.filename();
  // A path ending in a slash has an empty file name; adding the suffix to it would create a stray
  // file inside that folder.
  if (name.empty() || name == "." || name == "..")
    return Err{BackupError::other("atomic_write_json: empty final path")};
  // A unique temporary name: two writers of one file (two instances, or two
  // machines on one data folder) must not interleave into one temporary.
  const fs::path tmp = path_with_suffix(final_path, ".tmp-" + new_uuid_v4());
  if (auto w = write_file_synced(tmp, text); !w) {
    (void)remove_file_with_retry(tmp);
    return Err{BackupError::io(w.error())};
  }
  // Readers see either the old file or the complete new one, since the text was fsynced under the
  // temporary name before this rename.
  if (auto r = rename_with_retry(tmp, final_path); !r) {
    (void)remove_file_with_retry(tmp);
    return Err{BackupError::io(r.error())};
  }
  fsync_dir_best_effort(parent);
  return {};
}

std::string_view skip_bom(std::string_view bytes) {
  if (bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xEF &&
      static_cast<unsigned char>(bytes[1]) == 0xBB && static_cast<unsigned char>(bytes[2]) == 0xBF)
    bytes.remove_prefix(3);
  return bytes;
}


std::string utf8_path_or_throw(const fs::path& p) {
  if (!is_valid_utf8(p.native())) throw std::runtime_error("path contains invalid UTF-8 characters");
  return p.native();
}

Result<std::string, std::error_code> read_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Err{last_errno()};
  // The size is not asked beforehand; the loop reads until read returns 0, which also suits files
  // that report a size of zero. An empty file gives an empty string, not an error.
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // errno is saved before close, which may overwrite it.
      const auto ec = last_errno();
      ::close(fd);
      return Err{ec};
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

// Rows after the first are not looked at. A statement with parameters is refused before it runs,
// and a result without rows is an error, not 0.
Result<std::int64_t, BackupError> query_single_i64(db::Statement& stmt) {
  if (stmt.parameter_count() != 0)
    return Err{BackupError::sqlite(db::SqliteError::condition(
        db::SqliteError::Kind::InvalidParameterCount, fmt::format("{} != 0", stmt.parameter_count())))};
  auto row = stmt.step();
  if (!row) return Err{BackupError::from_db(row.error())};
  if (!*row)
    return Err{BackupError::sqlite(
        db::SqliteError::condition(db::SqliteError::Kind::QueryReturnedNoRows, "Query returned no rows"))};
  auto v = stmt.get_int64(0);
  if (!v) return Err{BackupError::from_db(v.error())};
  return *v;
}

Result<void, db::DbError> commit_data_path(db::WorkspaceDb& profile, std::string_view workspace_id,
                                           const std::optional<std::string>& data_path) {
  const std::string now = time::now_iso();
  auto writer = profile.lock_writer();
  if (!writer) return Err{writer.error()};
  auto stmt = (*writer)->prepare("UPDATE entities SET dataPath = ?1, updatedAt = ?2 WHERE id = ?3 AND kind = 'workspace'");
  if (!stmt) return Err{stmt.error()};
  // Each bind runs only if the one before it succeeded, so b ends up holding the first failure.
  auto b = data_path ? stmt->bind_text(1, *data_path) : stmt->bind_null(1);
  if (b) b = stmt->bind_text(2, now);
  if (b) b = stmt->bind_text(3, workspace_id);
  if (!b) return Err{b.error()};
  // With synchronous NORMAL a WAL commit is not flushed; this one must be,
  // since the old copies are deleted right after it.
  if (auto f = (*writer)->exec("PRAGMA synchronous = FULL"); !f) return Err{f.error()};
  // Outside an explicit transaction the update commits within this step, so FULL has to be set
  // before it and may be lowered only after it.
  auto done = stmt->step();
  const std::int64_t changed = (*writer)->changes();
  (void)(*writer)->exec("PRAGMA synchronous = NORMAL");
  // NORMAL is already back by this point, so a failed step does not leave the shared writer
  // connection on FULL. The step is checked before the row count because changes() still reports
  // an earlier statement when this one failed.
  if (!done) return Err{done.error()};
  if (changed != 1)
    return Err{db::DbError::other(fmt::format("no workspace row {} to record its data folder in", workspace_id))};
  return {};
}

std::string file_stamp(std::uint64_t ms) { return stamp(ms, false); }
std::string file_stamp_z(std::uint64_t ms) { return stamp(ms, true); }

}  // namespace lumora::backup
