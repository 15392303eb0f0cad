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

#include "db/connection.hpp"
#include "db/sqlite.hpp"
#include "base/json_write.hpp"
#include "base/log.hpp"
#include "base/time.hpp"

namespace lumora::backup {

namespace fs = std::filesystem;

namespace {
constexpr std::string_view HELPERS_TARGET = "lumora_lib::backup::helpers";
constexpr std::string_view PATHS_TARGET = "lumora_lib::backup::paths";

void real_sleep(std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }
std::atomic<SleepFn> g_sleep{&real_sleep};

std::error_code last_errno() { return std::error_code(errno, std::generic_category()); }

bool is_access_denied(const std::error_code& ec) { return ec.value() == EACCES || ec.value() == EPERM; }

// Runs attempt() on the shared schedule. on_first_denied runs once, after a
// first attempt that failed with access denied.
template <class Attempt, class OnDenied>
IoStatus with_retry(Attempt attempt, OnDenied on_first_denied) {
  std::error_code last;
  for (std::size_t i = 0; i <= std::size(RETRY_DELAYS); ++i) {
    if (i > 0) backup_sleep(RETRY_DELAYS[i - 1]);
    last = attempt();
    if (!last) return {};
    if (i == 0 && is_access_denied(last)) on_first_denied();
    if (!is_transient_io(last)) return Err{last};
  }
  return Err{last};
}

std::string random_hex(std::size_t n) {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  static constexpr char digits[] = "0123456789abcdef";
  std::string s;
  s.reserve(n);
  for (std::size_t i = 0; i < n; ++i) s.push_back(digits[rng() & 15]);
  return s;
}

// Writes all of bytes to a new file at path and fsyncs it.
IoStatus write_file_synced(const fs::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return Err{last_errno()};
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const auto ec = last_errno();
      ::close(fd);
      return Err{ec};
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) {
    const auto ec = last_errno();
    ::close(fd);
    return Err{ec};
  }
  if (::close(fd) != 0) return Err{last_errno()};
  return {};
}

std::string stamp(std::uint64_t ms, bool zone) {
  const std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  ::gmtime_r(&secs, &tm);
  return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}{:03}{}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec, ms % 1000, zone ? "Z" : "");
}
}  // namespace

SleepFn set_sleep_for_tests(SleepFn fn) { return g_sleep.exchange(fn ? fn : &real_sleep); }
void backup_sleep(std::chrono::milliseconds d) { g_sleep.load()(d); }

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
        if (::rename(from.c_str(), to.c_str()) == 0) return {};
        return last_errno();
      },
      [&] {
        clear_readonly_best_effort(from);
        clear_readonly_best_effort(to);
      });
}

IoStatus remove_file_with_retry(const fs::path& path) {
  return with_retry(
      [&]() -> std::error_code {
        if (::unlink(path.c_str()) == 0 || errno == ENOENT || errno == ENOTDIR) return {};
        return last_errno();
      },
      [&] { clear_readonly_best_effort(path); });
}

void clear_readonly_best_effort(const fs::path& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return;
  if (st.st_mode & S_IWUSR) return;
  if (::chmod(path.c_str(), (st.st_mode & 07777) | S_IWUSR) != 0)
    log::debug(HELPERS_TARGET, "[BACKUP] clear-readonly best-effort failed for {}: {}", path.string(),
               last_errno().message());
}

IoStatus copy_file_flushed(const fs::path& source, const fs::path& destination) {
  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return Err{last_errno()};
  const int out = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) {
    const auto ec = last_errno();
    ::close(in);
    return Err{ec};
  }
  std::error_code failure;
  std::vector<char> buf(1 << 20);
  for (;;) {
    const ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      failure = last_errno();
      break;
    }
    if (n == 0) break;
    ssize_t done = 0;
    while (done < n) {
      const ssize_t w = ::write(out, buf.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        failure = last_errno();
        break;
      }
      done += w;
    }
    if (failure) break;
  }
  if (!failure && ::fsync(out) != 0) failure = last_errno();
  if (::close(out) != 0 && !failure) failure = last_errno();
  ::close(in);
  if (failure) return Err{failure};
  return {};
}

void fsync_dir_best_effort(const fs::path& dir) {
  const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

IoStatus move_into_place(const fs::path& staged, const fs::path& final_path) {
  auto renamed = rename_with_retry(staged, final_path);
  if (renamed) {
    fsync_dir_best_effort(final_path.parent_path());
    return {};
  }
  log::debug(PATHS_TARGET, "[BACKUP] rename {} -> {} failed ({}); falling back to copy+remove", staged.string(),
             final_path.string(), renamed.error().message());
  // Copy beside the final name first: a cut copy must never sit under it.
  const fs::path partial = path_with_suffix(final_path, ".partial-" + random_hex(16));
  if (auto c = copy_file_flushed(staged, partial); !c) {
    (void)remove_file_with_retry(partial);
    return c;
  }
  if (auto r = rename_with_retry(partial, final_path); !r) {
    (void)remove_file_with_retry(partial);
    return r;
  }
  fsync_dir_best_effort(final_path.parent_path());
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
  if (!parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return Err{BackupError::io(ec)};
  }
  std::string text;
  try {
    text = value.dump(2);
  } catch (const std::exception& e) {
    return Err{BackupError::json(e.what())};
  }
  const fs::path name = final_path.filename();
  if (name.empty() || name == "." || name == "..")
    return Err{BackupError::other("atomic_write_json: empty final path")};
  // A unique temporary name: two writers of one file (two instances, or two
  // machines on one data folder) must not interleave into one temporary.
  const fs::path tmp = path_with_suffix(final_path, ".tmp-" + random_hex(16));
  if (auto w = write_file_synced(tmp, text); !w) return Err{BackupError::io(w.error())};
  if (auto r = rename_with_retry(tmp, final_path); !r) return Err{BackupError::io(r.error())};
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
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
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
  auto b = data_path ? stmt->bind_text(1, *data_path) : stmt->bind_null(1);
  if (b) b = stmt->bind_text(2, now);
  if (b) b = stmt->bind_text(3, workspace_id);
  if (!b) return Err{b.error()};
  auto done = stmt->step();
  if (!done) return Err{done.error()};
  if ((*writer)->changes() == 0)
    return Err{db::DbError::other(fmt::format("no workspace row {} to record its data folder in", workspace_id))};
  return {};
}

std::string file_stamp(std::uint64_t ms) { return stamp(ms, false); }
std::string file_stamp_z(std::uint64_t ms) { return stamp(ms, true); }

}  // namespace lumora::backup
