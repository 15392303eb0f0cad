/*
 * Writes log records to the console, to a file and to an optional sink. A record passes the level
 * check, is formatted without a lock, goes out whole under one mutex, and is then handed to the
 * sink with no lock held. init may be called again to swap the file and console, and shutdown
 * returns to stderr at Info level, so writing works before, between and after these calls.
 */
#include "base/log.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>

namespace lumora::log {
namespace {

struct State {
  std::mutex mu;  // guards console and fd; one record is written whole under it
  Console console = Console::Stderr;
  // -1 while no file is open; emit then writes to the console alone.
  int fd = -1;
  // Guards sink alone, so swapping or copying the sink never waits for a slow file or console
  // write.
  std::mutex sink_mu;
  // Shared, so a call in progress keeps its sink alive while set_test_sink replaces it.
  std::shared_ptr<const Sink> sink;
};

// Never destroyed, so records written while statics are torn down still work.
State& state() {
  static State* s = new State;
  return *s;
}

// Atomic so that enabled() needs no lock. Relaxed order is enough, as no other data is published
// through it.
std::atomic<int> g_max_level{static_cast<int>(Level::Info)};

// Loops because write may take only part of the data or be interrupted by a signal.
void write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere to report a failing log
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

// Caller holds s.mu.
void emit(State& s, const std::string& line) {
  if (s.console != Console::None) {
    FILE* out = s.console == Console::Stdout ? stdout : stderr;
    std::fwrite(line.data(), 1, line.size(), out);
    std::fflush(out);
  }
  if (s.fd >= 0) write_all(s.fd, line.data(), line.size());
}

// With blocking false, a busy sink_mu means the sink misses this record, although it has already
// been written.
void call_sink(State& s, Level level, std::string_view target, std::string_view message, bool blocking) {
  std::shared_ptr<const Sink> sink;
  {
    std::unique_lock lk(s.sink_mu, std::defer_lock);
    if (blocking)
      lk.lock();
    else if (!lk.try_lock())
      return;
    sink = s.sink;
  }
  // Called without locks so a sink may log itself.
  if (sink && *sink) (*sink)(level, target, message);
}

struct tm local_now() {
  const time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  struct tm tm {};
  // Falls back to UTC when the local time can't be worked out, then to an all-zero time.
  if (!localtime_r(&now, &tm) && !gmtime_r(&now, &tm)) tm = {};
  return tm;
}

std::string rotation_stamp() {
  const struct tm tm = local_now();
  return fmt::format("{:04}-{:02}-{:02}_{:02}-{:02}-{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min, tm.tm_sec);
}

// Moves an oversized log aside under a dated name; never replaces a file.
Status rotate_if_large(const std::filesystem::path& path, std::uint64_t max_bytes) {
  struct stat st {};
  // A missing file needs no rotation, and a device or pipe must not be renamed.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  if (static_cast<std::uint64_t>(st.st_size) <= max_bytes) return {};

  const std::string stamp = rotation_stamp();
  const std::string stem = path.stem().string();
  const std::string ext = path.extension().string();
  // Tries app_STAMP.log, then app_STAMP-1.log and so on, since several rotations can fall within
  // one second.
  for (int n = 0; n < 10000; ++n) {
    std::string name = stem + "_" + stamp;
    if (n > 0) name += "-" + std::to_string(n);
    name += ext;
    const std::filesystem::path target = path.parent_path() / name;
    int rc = ::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
    if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
      // File systems without RENAME_NOREPLACE: check first, accept the small race.
      std::error_code ec;
      if (std::filesystem::exists(target, ec)) continue;
      rc = ::rename(path.c_str(), target.c_str());
    }
    if (rc == 0) return {};
    // A taken name leads to the next number; any other error would only repeat, so it ends the
    // search.
    if (errno != EEXIST) return err(fmt::format("rotate log file {}: {}", path.string(), std::strerror(errno)));
  }
  return err(fmt::format("rotate log file {}: no free name", path.string()));
}

}  // namespace

// An error returned from here does not mean that nothing changed: the console and level are
// applied in every case, and after a failed rotation the file is still opened. When the folder or
// file can't be had, fd stays -1 and any earlier file is closed all the same.
Status init(const Settings& settings) {
  int fd = -1;
  std::string error;
  if (!settings.dir.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(settings.dir, ec);
    if (ec) {
      error = fmt::format("create log folder {}: {}", settings.dir.string(), ec.message());
    } else {
      const auto path = settings.dir / settings.file_name;
      // A failed rotation keeps appending to the big file: nothing is lost.
      if (auto st = rotate_if_large(path, settings.max_file_bytes); !st) error = st.error();
      // O_APPEND puts each write at the current end of the file, even with other writers;
      // O_CLOEXEC keeps the descriptor out of programs started by exec.
      fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
      if (fd < 0) error = fmt::format("open log file {}: {}", path.string(), std::strerror(errno));
    }
  }
  State& s = state();
  {
    std::lock_guard lk(s.mu);
    // Closed under mu, so no writer can be using the old descriptor, whose number the system may
    // hand out again.
    if (s.fd >= 0) ::close(s.fd);
    s.fd = fd;
    s.console = settings.console;
    g_max_level.store(static_cast<int>(settings.max_level), std::memory_order_relaxed);
  }
  if (!error.empty()) return err(std::move(error));
  return {};
}

// Leaves the sink in place. Later records still reach stderr, and init may follow.
void shutdown() {
  State& s = state();
  std::lock_guard lk(s.mu);
  if (s.fd >= 0) ::close(s.fd);
  s.fd = -1;
  s.console = Console::Stderr;  // back to the state before init
  g_max_level.store(static_cast<int>(Level::Info), std::memory_order_relaxed);
}

bool enabled(Level level) {
  const int l = static_cast<int>(level);
  // A level whose value is zero or less is never enabled, whatever the maximum.
  return l > 0 && l <= g_max_level.load(std::memory_order_relaxed);
}

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
    case Level::Off: return "OFF";
  }
  return "?";
}

std::string format_line(Level level, std::string_view target, std::string_view message) {
  const struct tm tm = local_now();
  return fmt::format("[{:04}-{:02}-{:02}][{:02}:{:02}:{:02}][{}][{}] {}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec, level_name(level), target, message);
}

void write(Level level, std::string_view target, std::string_view message) {
  if (!enabled(level)) return;
  std::string line = format_line(level, target, message);
  // Added before the lock is taken, so that line and newline go out together.
  line += '\n';
  State& s = state();
  {
    // The lock ends with this block: a sink that logs would otherwise deadlock on mu.
    std::lock_guard lk(s.mu);
    emit(s, line);
  }
  call_sink(s, level, target, message, true);
}

// Like write, but gives up instead of waiting for a lock. False means mu was held and the record
// went nowhere; a disabled level answers true, as there was nothing to write.
bool try_write(Level level, std::string_view target, std::string_view message) {
  if (!enabled(level)) return true;
  std::string line = format_line(level, target, message);
  line += '\n';
  State& s = state();
  {
    std::unique_lock lk(s.mu, std::try_to_lock);
    if (!lk.owns_lock()) return false;
    emit(s, line);
  }
  call_sink(s, level, target, message, false);
  return true;
}

void set_test_sink(Sink sink) {
  State& s = state();
  // An empty function becomes a null pointer, which switches the sink off. The allocation happens
  // before the lock is taken.
  auto next = sink ? std::make_shared<const Sink>(std::move(sink)) : nullptr;
  std::lock_guard lk(s.sink_mu);
  s.sink = std::move(next);
}

}  // namespace lumora::log
