#include "thumbnail/migration.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/log.hpp"
#include "base/path_safety.hpp"
#include "db/connection.hpp"
#include "db/sqlite.hpp"
#include "platform/runtime.hpp"
#include "thumbnail/codecs.hpp"
#include "thumbnail/encoders.hpp"
#include "thumbnail/layout.hpp"
#include "base/utf8.hpp"

namespace lumora::thumbnail {
namespace fs = std::filesystem;

namespace {

constexpr const char* MIGRATION_TARGET = "lumora_lib::thumbnail_command";
constexpr float MIGRATION_WEBP_QUALITY = 75.0f;

using Clock = std::chrono::steady_clock;

std::uint64_t elapsed_ms(Clock::time_point start) {
  const auto d = Clock::now() - start;
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(d);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(d - secs);
  return static_cast<std::uint64_t>(secs.count()) * 1000 + static_cast<std::uint64_t>(nanos.count()) / 1'000'000;
}

struct FlatEntry {
  std::string name;
  fs::path path;
};

// The canvas editor writes each canvas's preview flat, as "<canvas id>.jpg",
// and the cards read it there: such a file is no old thumbnail and stays.
// The ids are looked up in the workspace database beside the thumbnail
// folder, opened read-only at the first ".jpg" met. Without a readable
// database nothing can be told apart, and every flat file counts.
class CanvasPreviewLookup {
 public:
  explicit CanvasPreviewLookup(fs::path data_folder) : file_(std::move(data_folder) / db::WORKSPACE_DB_FILE) {}

  bool is_canvas_preview(std::string_view name) {
    constexpr std::string_view JPG = ".jpg";
    if (name.size() <= JPG.size() || name.substr(name.size() - JPG.size()) != JPG) return false;
    const std::string_view id = name.substr(0, name.size() - JPG.size());
    if (!is_safe_id(id) || !ready()) return false;
    auto done = [&](std::string_view what, const db::DbError& e) {
      log::warn(MIGRATION_TARGET, "[MIGRATE] canvas preview look-up in {} failed at {}: {}", file_.string(), what,
                e.display());
      lookup_.reset();
      return false;
    };
    if (auto r = lookup_->reset(); !r) return done("reset", r.error());
    if (auto r = lookup_->bind_text(1, id); !r) return done("bind", r.error());
    auto row = lookup_->step();
    if (!row) return done("step", row.error());
    return *row;
  }

 private:
  bool ready() {
    if (tried_) return lookup_.has_value();
    tried_ = true;
    struct stat st;
    if (::stat(file_.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    auto c = db::Connection::open(file_, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
    if (!c) {
      log::warn(MIGRATION_TARGET, "[MIGRATE] could not open {} for its canvas ids: {}", file_.string(),
                c.error().display());
      return false;
    }
    (void)c->busy_timeout(1000);
    conn_.emplace(std::move(c).value());
    auto st_lookup =
        conn_->prepare("SELECT 1 FROM entities WHERE id = ?1 AND kind = 'file' AND fileType = 'canvas' LIMIT 1");
    if (!st_lookup) {
      log::warn(MIGRATION_TARGET, "[MIGRATE] could not read the canvas ids of {}: {}", file_.string(),
                st_lookup.error().display());
      return false;
    }
    lookup_.emplace(std::move(st_lookup).value());
    return true;
  }

  fs::path file_;
  bool tried_ = false;
  std::optional<db::Connection> conn_;  // declared before its statement, which goes first
  std::optional<db::Statement> lookup_;
};

// Plain files of the top level, links, folders and canvas previews left out.
bool is_flat_entry(const fs::directory_entry& e, std::string& name, CanvasPreviewLookup& canvases) {
  std::error_code ec;
  const auto st = e.symlink_status(ec);
  if (ec || !fs::is_regular_file(st)) return false;
  name = decode_utf8_lossy(e.path().filename().native());
  return name != MIGRATION_PROGRESS_FILE && name != MIGRATED_MARKER && !canvases.is_canvas_preview(name);
}

// Writes the marker, or touches the one there, so that its time is later
// than the folder's (which the marker's own rename into place has just set).
void write_marker(const fs::path& thumbs) {
  const fs::path marker = thumbs / MIGRATED_MARKER;
  struct stat st;
  if (::lstat(marker.c_str(), &st) != 0) {
    static constexpr std::uint8_t TEXT[] = {'s', 'h', 'a', 'r', 'd', 'e', 'd', '\n'};
    if (auto r = write_file_atomic(marker, TEXT); !r) {
      log::warn(MIGRATION_TARGET, "[MIGRATE] could not write the layout marker in {}: {}", thumbs.string(), r.error());
      return;
    }
  } else if (!S_ISREG(st.st_mode)) {
    log::warn(MIGRATION_TARGET, "[MIGRATE] the layout marker in {} is not a file", thumbs.string());
    return;
  }
  if (::utimensat(AT_FDCWD, marker.c_str(), nullptr, AT_SYMLINK_NOFOLLOW) != 0)
    log::warn(MIGRATION_TARGET, "[MIGRATE] could not touch the layout marker in {}: {}", thumbs.string(),
              std::error_code(errno, std::generic_category()).message());
}

// The marker answers for the folder only while the folder has not changed
// since it was touched: a flat file added later (a restored backup, an older
// build) changes the folder's time. Strictly newer, since file times come
// from a coarse clock and an entry added in the same tick has the same time.
bool marker_is_current(const fs::path& thumbs, const struct stat& folder) {
  struct stat st;
  if (::lstat((thumbs / MIGRATED_MARKER).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const timespec& f = folder.st_mtim;
  const timespec& m = st.st_mtim;
  return f.tv_sec < m.tv_sec || (f.tv_sec == m.tv_sec && f.tv_nsec < m.tv_nsec);
}

struct MoveError {
  std::string rename;
  std::string second;  // the copy error, or the deletion error after a copy
  int code = 0;        // errno of the copy when it failed
};

// The error of one file, with the errno when the volume refused a write.
struct MigrateFailure {
  std::string text;
  int volume_errno = 0;
};

Err<MigrateFailure> fail(std::string text, int code = 0) {
  return Err<MigrateFailure>{MigrateFailure{std::move(text), is_volume_errno(code) ? code : 0}};
}

// Rename over the target; across file systems, copy then delete.
Result<void, MoveError> move_file(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  if (!ec) return {};
  MoveError e{ec.message(), {}};
  std::error_code cec;
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, cec);
  if (cec) {
    e.second = cec.message();
    e.code = cec.value();
    return Err<MoveError>{std::move(e)};
  }
  std::error_code dec;
  fs::remove(from, dec);
  if (dec) {
    e.second = dec.message();
    return Err<MoveError>{std::move(e)};
  }
  return {};
}

Result<void, MigrateFailure> make_shard(const fs::path& thumbs, std::string_view id) {
  std::error_code ec;
  fs::create_directories(thumbnail_path(thumbs, id), ec);
  if (ec) return fail("mkdir: " + ec.message(), ec.value());
  return {};
}

Result<Raster, std::string> decode_flat(const fs::path& path) {
  const auto ext = lower_extension(path);
  auto bytes = read_file_capped(path, ext ? *ext : "");
  if (!bytes) return err("read: " + bytes.error().message());
  auto image = decode_general(bytes.value().bytes);
  if (!image) {
    if (image.error().kind == GeneralFailure::Unrecognised) return err(std::string("unrecognised image format"));
    return err(image.error().message);
  }
  return std::move(image).value();
}

// Migrated (true), skipped (false), or the error.
Result<bool, MigrateFailure> migrate_one(const fs::path& thumbs, const std::string& name, const fs::path& path) {
  const auto dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  const std::string stem = name.substr(0, dot);
  const std::string ext = name.substr(dot + 1);
  constexpr std::string_view HQ = "_hq";
  if (stem.size() >= HQ.size() && std::string_view(stem).substr(stem.size() - HQ.size()) == HQ) {
    const std::string id = stem.substr(0, stem.size() - HQ.size());
    if (!is_safe_id(id)) return false;
    if (auto s = make_shard(thumbs, id); !s) return Err<MigrateFailure>{s.error()};
    if (auto m = move_file(path, thumbnail_path(thumbs, id) / name); !m)
      return fail(fmt::format("move hq: {} / {}", m.error().rename, m.error().second), m.error().code);
    return true;
  }
  if (!is_safe_id(stem)) return false;
  if (auto s = make_shard(thumbs, stem); !s) return Err<MigrateFailure>{s.error()};
  if (ext == "gif") {
    if (auto m = move_file(path, thumbnail_file_path(thumbs, stem, "gif")); !m)
      return fail(fmt::format("move gif: {} / {}", m.error().rename, m.error().second), m.error().code);
    return true;
  }
  auto image = decode_flat(path);
  if (image) {
    if (auto w = encode_thumbnail_webp(thumbnail_file_path(thumbs, stem, "webp"), *image, MIGRATION_WEBP_QUALITY);
        !w) {
      const std::string& text = w.error();
      return fail(text.rfind("encode webp: ", 0) == 0 ? text : "encode webp: " + text, last_write_errno());
    }
    std::error_code ec;
    fs::remove(path, ec);  // the WebP is in place; a leftover is harmless
    return true;
  }
  if (auto m = move_file(path, thumbnail_path(thumbs, stem) / (stem + "." + ext)); !m)
    return fail(fmt::format("decode: {} / move: {} / {}", image.error(), m.error().rename, m.error().second),
                m.error().code);
  return true;
}

void report_migration_progress(ThumbMigrationState& state, MigrationCounters& counters, std::mutex& mu,
                               std::condition_variable& cv, const bool& stop) {
  std::unique_lock lock(mu);
  while (!stop) {
    if (cv.wait_for(lock, std::chrono::milliseconds(200), [&] { return stop; })) break;
    auto g = state.progress.lock();
    if (g.poisoned()) continue;
    g->current = counters.done.load();
  }
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const ThumbMigrationProgress& p) {
  j = nlohmann::ordered_json{{"phase", p.phase}, {"current", p.current}, {"total", p.total}};
}

void to_json(nlohmann::ordered_json& j, const ThumbMigrationResult& r) {
  j = nlohmann::ordered_json{{"migrated", r.migrated}, {"errors", r.errors}, {"skipped", r.skipped}};
}

bool needs_thumbnail_migration(const fs::path& workspace_root) {
  const auto start = Clock::now();
  const fs::path thumbs = workspace_root / THUMBNAIL_FOLDER_NAME;
  constexpr const char* TAG = "[WORKSPACE][backend]";
  struct stat folder;
  if (has_control_bytes(workspace_root.native()) || ::stat(thumbs.c_str(), &folder) != 0) {
    log::info(MIGRATION_TARGET, "{} needs_thumbnail_migration (no thumb dir, {}ms)", TAG, elapsed_ms(start));
    return false;
  }
  std::error_code ec;
  bool found = false;
  if (!marker_is_current(thumbs, folder)) {
    CanvasPreviewLookup canvases(workspace_root);
    fs::directory_iterator it(thumbs, ec);
    if (ec) {
      log::info(MIGRATION_TARGET, "{} needs_thumbnail_migration (read_dir failed, {}ms)", TAG, elapsed_ms(start));
      return false;
    }
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      std::string name;
      if (is_flat_entry(*it, name, canvases)) {
        found = true;
        break;
      }
    }
  }
  log::info(MIGRATION_TARGET, "{} needs_thumbnail_migration (result={}, {}ms)", TAG, found, elapsed_ms(start));
  return found;
}

void migrate_thumbnail_file(const fs::path& thumbs, const std::string& name, const fs::path& path,
                            MigrationCounters& counters) {
  Result<bool, MigrateFailure> r = false;
  try {
    r = migrate_one(thumbs, name, path);
  } catch (const std::exception& e) {
    r = fail(std::string("failure: ") + e.what());
  }
  if (!r) {
    log::warn(MIGRATION_TARGET, "[MIGRATE] Error processing {}: {}", name, r.error().text);
    counters.errors.fetch_add(1);
    if (int code = r.error().volume_errno) {
      int none = 0;
      counters.volume_errno.compare_exchange_strong(none, code);
    }
  } else if (*r) {
    counters.migrated.fetch_add(1);
  } else {
    counters.skipped.fetch_add(1);
  }
  counters.done.fetch_add(1);
}

Result<ThumbMigrationResult, std::string> run_thumbnail_migration(ThumbMigrationState& state,
                                                                  const fs::path& workspace_root) {
  const fs::path thumbs = workspace_root / THUMBNAIL_FOLDER_NAME;
  std::error_code ec;
  (void)fs::status(thumbs, ec);
  if (ec) return ThumbMigrationResult{};
  fs::directory_iterator it(thumbs, ec);
  if (ec) return err("readdir: " + ec.message());
  std::vector<FlatEntry> entries;
  CanvasPreviewLookup canvases(workspace_root);
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return err("readdir: " + ec.message());
    std::string name;
    if (is_flat_entry(*it, name, canvases)) entries.push_back({std::move(name), it->path()});
  }
  if (entries.empty()) {
    {
      auto g = state.progress.lock();
      g->phase = "done";
    }
    write_marker(thumbs);
    return ThumbMigrationResult{};
  }
  const std::uint64_t n = entries.size();
  {
    auto g = state.progress.lock();
    g->total = n;
  }

  // Files of one stem share a target, so one worker takes them in turn.
  auto stem_of = [](const std::string& name) { return name.substr(0, std::min(name.rfind('.'), name.size())); };
  std::sort(entries.begin(), entries.end(),
            [&](const FlatEntry& a, const FlatEntry& b) { return stem_of(a.name) < stem_of(b.name); });
  std::vector<std::pair<std::size_t, std::size_t>> groups;  // [begin, end)
  for (std::size_t i = 0; i < entries.size();) {
    std::size_t j = i + 1;
    while (j < entries.size() && stem_of(entries[j].name) == stem_of(entries[i].name)) ++j;
    groups.emplace_back(i, j);
    i = j;
  }

  MigrationCounters counters;
  std::mutex reporter_mu;
  std::condition_variable reporter_cv;
  bool stop = false;
  std::thread reporter(
      [&] { report_migration_progress(state, counters, reporter_mu, reporter_cv, stop); });

  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (;;) {
      if (counters.volume_errno.load() != 0) return;
      const std::size_t g = next.fetch_add(1);
      if (g >= groups.size()) return;
      for (std::size_t i = groups[g].first; i < groups[g].second; ++i)
        migrate_thumbnail_file(thumbs, entries[i].name, entries[i].path, counters);
    }
  };
  const std::size_t threads =
      std::min<std::size_t>(groups.size(), std::max(1u, std::thread::hardware_concurrency()));
  std::vector<std::thread> workers;
  try {
    for (std::size_t i = 1; i < threads; ++i) workers.emplace_back(work);
  } catch (const std::system_error& e) {
    log::warn(MIGRATION_TARGET, "[MIGRATE] started {} of {} workers: {}", workers.size() + 1, threads, e.what());
  }
  work();
  for (auto& t : workers) t.join();
  {
    std::lock_guard lock(reporter_mu);
    stop = true;
  }
  reporter_cv.notify_all();
  reporter.join();

  ThumbMigrationResult result{counters.migrated.load(), counters.errors.load(), counters.skipped.load()};
  {
    auto g = state.progress.lock();
    g->phase = "done";
    g->current = counters.done.load();
    log::info(MIGRATION_TARGET, "[MIGRATE] Complete: {} migrated, {} errors, {} skipped out of {} total", result.migrated,
              result.errors, result.skipped, n);
  }
  // A full or failing volume is not a bad file: the files not yet moved stay
  // flat, the folder stays pending, and the run says why it stopped.
  if (const int code = counters.volume_errno.load()) return err(volume_error_text(thumbs, code));
  // Files left flat (skipped) keep the folder pending, as a listing says.
  if (result.errors == 0 && result.skipped == 0) write_marker(thumbs);
  return result;
}

Result<ThumbMigrationResult, std::string> migrate_thumbnails(ThumbMigrationState& state, const fs::path& workspace_root) {
  {
    auto g = state.progress.lock();
    *g = ThumbMigrationProgress{"migrating", 0, 0};
  }
  if (has_control_bytes(workspace_root.native())) return err(std::string("readdir: control bytes in the folder path"));
  auto r = platform::run_blocking([&] { return run_thumbnail_migration(state, workspace_root); });
  if (!r) return err("join: " + r.error());
  return std::move(r).value();
}

ThumbMigrationProgress get_migration_progress(ThumbMigrationState& state) {
  auto g = state.progress.lock();
  return *g;
}

}  // namespace lumora::thumbnail
