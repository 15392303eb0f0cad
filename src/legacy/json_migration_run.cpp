#include "legacy/json_migration_run.hpp"


#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>

#include <nlohmann/json.hpp>

#include "db/json_migration.hpp"
#include "legacy/json_migration_batch.hpp"
#include "legacy/json_migration_scanner.hpp"
#include "db/entity_row.hpp"
#include "db/sqlite.hpp"

namespace lumora::legacy {

using namespace db;

namespace fs = std::filesystem;

void to_json(nlohmann::ordered_json& j, const MigrationResult& r) {
  j = nlohmann::ordered_json::object();
  j["entitiesMigrated"] = r.entitiesMigrated;
  j["entitiesSkipped"] = r.entitiesSkipped;
  j["errors"] = r.errors;
  j["sourceSizeBytes"] = r.sourceSizeBytes;
  j["sqliteSizeBytes"] = r.sqliteSizeBytes;
  j["durationMs"] = r.durationMs;
  j["requiresReindex"] = r.requiresReindex;
  j["skippedReason"] = r.skippedReason ? nlohmann::ordered_json(*r.skippedReason) : nlohmann::ordered_json(nullptr);
  j["backupPath"] = r.backupPath ? nlohmann::ordered_json(*r.backupPath) : nlohmann::ordered_json(nullptr);
}

namespace {

using Clock = std::chrono::steady_clock;

fs::path companion(const fs::path& p, std::string_view suffix) { return fs::path(p.native() + std::string(suffix)); }

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

void remove_with_companions(const fs::path& p) {
  remove_quietly(p);
  remove_quietly(companion(p, "-wal"));
  remove_quietly(companion(p, "-shm"));
}

// The file's size when it exists, nullopt when it does not (ENOENT or a
// missing folder on the way), an error for every other stat failure.
Result<std::optional<std::uint64_t>, MigrationError> stat_file(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) == 0) return std::optional<std::uint64_t>(static_cast<std::uint64_t>(st.st_size));
  if (errno == ENOENT || errno == ENOTDIR) return std::optional<std::uint64_t>();
  return Err{MigrationError::io(std::error_code(errno, std::generic_category()))};
}

std::uint64_t size_or_zero(const fs::path& p) {
  std::error_code ec;
  auto n = fs::file_size(p, ec);
  return ec ? 0 : n;
}

std::uint64_t elapsed_ms(Clock::time_point start) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// Missing, empty, or only blanks in the first 256 bytes. A file that
// cannot be opened here counts as usable, so the counting pass reports it.
bool source_usable(const fs::path& p, std::uint64_t size) {
  if (size == 0) return false;
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;
  char buf[256];
  ssize_t n;
  do {
    n = ::read(fd, buf, sizeof buf);
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  if (n < 0) n = 0;
  for (ssize_t i = 0; i < n; ++i) {
    const char c = buf[i];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\f' && c != '\r') return true;
  }
  return false;
}

// Deletes the temporary database and its companions unless committed.
class TempDbGuard {
 public:
  explicit TempDbGuard(fs::path p) : path_(std::move(p)) {}
  ~TempDbGuard() {
    if (!committed_) remove_with_companions(path_);
  }
  TempDbGuard(const TempDbGuard&) = delete;
  TempDbGuard& operator=(const TempDbGuard&) = delete;
  void commit() { committed_ = true; }

 private:
  fs::path path_;
  bool committed_ = false;
};

// Moves the finished database over the target. The target's own "-wal"
// and "-shm" go first, so they are never replayed into the new file.
Result<void, MigrationError> replace_target(const fs::path& temp, const fs::path& target) {
  remove_quietly(companion(target, "-wal"));
  remove_quietly(companion(target, "-shm"));
  std::error_code ec;
  fs::rename(temp, target, ec);
  if (ec) return Err{MigrationError::io(ec)};
  return {};
}

Result<void, MigrationError> refuse_open_target(const JsonMigrationRequest& req, bool target_exists) {
  if (!target_exists || !req.in_use || !req.in_use(req.target_path)) return {};
  return Err{MigrationError::db(DbError::other(path_to_string_lossy(req.target_path) +
                                               " is open; close it before converting again"))};
}

// The full-text triggers copy each row's indexed texts twice more while
// the row is written; a long text then sits in memory several times at
// once. The import runs without them and the index is rebuilt from the
// finished table, which also leaves no entry of a replaced row behind.
// The new database is discarded unless both steps succeed.
Result<std::vector<std::string>, DbError> suspend_entity_triggers(Connection& c) {
  std::vector<std::pair<std::string, std::string>> triggers;
  {
    auto st = c.prepare("SELECT name, sql FROM sqlite_master WHERE type = 'trigger' AND tbl_name = 'entities' "
                        "ORDER BY name");
    if (!st) return Err{std::move(st.error())};
    auto rows = collect_text_pairs(*st);
    if (!rows) return Err{std::move(rows.error())};
    triggers = std::move(*rows);
  }
  std::vector<std::string> sql;
  for (auto& [name, text] : triggers) {
    if (auto d = c.exec("DROP TRIGGER \"" + name + "\""); !d) return Err{std::move(d.error())};
    sql.push_back(std::move(text));
  }
  return sql;
}

DbStatus restore_entity_triggers(Connection& c, const std::vector<std::string>& sql) {
  auto tx = Transaction::begin(c);
  if (!tx) return Err{std::move(tx.error())};
  for (const auto& text : sql)
    if (auto r = c.exec(text); !r) return r;
  if (auto r = c.exec("INSERT INTO entities_fts(entities_fts) VALUES ('rebuild')"); !r) return r;
  return tx->commit();
}

// The writer's page cache while importing: dirty pages beyond it go to the
// log early instead of piling up under a long text's overflow pages.
constexpr std::string_view IMPORT_CACHE_PRAGMA = "PRAGMA cache_size = -2048";

}  // namespace

DbStatus checkpoint_migrated_db(WorkspaceDb& db) {
  auto r = db.checkout_reader();
  if (!r) return Err{std::move(r.error())};
  return (*r)->exec("PRAGMA wal_checkpoint(TRUNCATE);");
}

Result<MigrationResult, MigrationError> migrate_json_store(const JsonMigrationRequest& req) {
  // One run at a time: two starts racing for one target would share its
  // temporary database (and the one progress record).
  static std::mutex run_mutex;
  std::lock_guard run_lock(run_mutex);
  const auto start = Clock::now();
  const JsonMigrationState& state = req.state;
  set_json_migration_progress(state, "idle", 0, 0);
  state.cancel->store(false);

  auto target = stat_file(req.target_path);
  if (!target) return Err{std::move(target.error())};
  if (target->has_value() && !req.force) {
    set_json_migration_progress(state, "done", 0, 0);
    MigrationResult r;
    r.sqliteSizeBytes = **target;
    r.durationMs = elapsed_ms(start);
    r.skippedReason = "sqlite already exists";
    return r;
  }
  if (auto refused = refuse_open_target(req, target->has_value()); !refused) return Err{std::move(refused.error())};

  remove_with_companions(req.temp_path);  // leftovers of an interrupted run

  auto source = stat_file(req.source_path);
  if (!source) return Err{std::move(source.error())};
  if (!source->has_value() || !source_usable(req.source_path, **source)) {
    TempDbGuard guard(req.temp_path);
    {
      auto db = WorkspaceDb::open(req.temp_path);
      if (!db) return Err{MigrationError::db(std::move(db.error()))};
    }
    if (auto moved = replace_target(req.temp_path, req.target_path); !moved) return Err{std::move(moved.error())};
    guard.commit();
    remove_quietly(companion(req.temp_path, "-wal"));
    remove_quietly(companion(req.temp_path, "-shm"));
    set_json_migration_progress(state, "done", 0, 0);
    MigrationResult r;
    r.sqliteSizeBytes = size_or_zero(req.target_path);
    r.durationMs = elapsed_ms(start);
    r.requiresReindex = true;
    return r;
  }

  TempDbGuard guard(req.temp_path);
  if (const fs::path parent = req.temp_path.parent_path(); !parent.empty()) {
    std::error_code ec;
    if (!fs::exists(parent, ec)) {
      fs::create_directories(parent, ec);
      if (ec) return Err{MigrationError::io(ec)};
    }
  }
  auto measured = stat_file(req.source_path);
  if (!measured) return Err{std::move(measured.error())};
  if (!measured->has_value()) return Err{MigrationError::io(std::make_error_code(std::errc::no_such_file_or_directory))};
  const std::uint64_t source_size = **measured;

  set_json_migration_progress(state, "counting", 0, 0);
  auto count = count_store_entities(req.source_path);
  if (!count) return Err{std::move(count.error())};
  json_migration_probe("counted");
  set_json_migration_progress(state, "importing", 0, *count);

  ImportOutcome outcome;
  {
    auto db = WorkspaceDb::open(req.temp_path);
    if (!db) return Err{MigrationError::db(std::move(db.error()))};
    // Inserts need no memory-mapped reads; mapped pages would count against
    // the memory a streaming conversion promises to stay within.
    std::vector<std::string> triggers;
    {
      auto w = (*db)->lock_writer();
      if (!w) return Err{MigrationError::db(std::move(w.error()))};
      (void)(*w)->exec("PRAGMA mmap_size=0");
      (void)(*w)->exec(IMPORT_CACHE_PRAGMA);
      auto suspended = suspend_entity_triggers(**w);
      if (!suspended) return Err{MigrationError::db(std::move(suspended.error()))};
      triggers = std::move(*suspended);
    }
    const std::string& sql = build_entity_insert_sql();
    auto src = StoreSource::open(req.source_path);
    if (!src) return Err{std::move(src.error())};
    auto imported = insert_json_entity_batch(**src, **db, sql, state, *count);
    if (!imported) {
      if (state.cancel->load()) return Err{MigrationError::cancelled()};
      return Err{MigrationError::json(std::move(imported.error()))};
    }
    if (imported->cancelled) return Err{MigrationError::cancelled()};
    outcome = std::move(imported).value();
    {
      auto w = (*db)->lock_writer();
      if (!w) return Err{MigrationError::db(std::move(w.error()))};
      if (auto r = restore_entity_triggers(**w, triggers); !r) return Err{MigrationError::db(std::move(r.error()))};
    }
    if (auto c = checkpoint_migrated_db(**db); !c) return Err{MigrationError::db(std::move(c.error()))};
  }  // the only handle goes: every connection closes

  const std::uint64_t processed = std::uint64_t{outcome.migrated} + outcome.skipped;
  set_json_migration_progress(state, "finalizing", processed, *count);

  std::error_code ec;
  fs::create_directories(req.backup_dir, ec);
  if (ec) return Err{MigrationError::io(ec)};
  const fs::path backup = req.backup_dir / (req.label + "-" + json_migration::json_backup_stamp() + ".json.bak");
  fs::copy_file(req.source_path, backup, fs::copy_options::overwrite_existing, ec);
  if (ec) return Err{MigrationError::io(ec)};

  if (auto moved = replace_target(req.temp_path, req.target_path); !moved) return Err{std::move(moved.error())};
  guard.commit();
  remove_quietly(companion(req.temp_path, "-wal"));
  remove_quietly(companion(req.temp_path, "-shm"));

  MigrationResult r;
  r.entitiesMigrated = outcome.migrated;
  r.entitiesSkipped = outcome.skipped;
  r.errors = std::move(outcome.errors);
  r.sourceSizeBytes = source_size;
  r.sqliteSizeBytes = size_or_zero(req.target_path);
  r.backupPath = path_to_string_lossy(backup);
  set_json_migration_progress(state, "done", processed, *count);
  r.durationMs = elapsed_ms(start);
  return r;
}

namespace {

Result<MigrationResult, MigrationError> run_caught(const JsonMigrationRequest& req) {
  std::string message;
  try {
    return migrate_json_store(req);
  } catch (const std::exception& e) {
    message = std::string("migration panicked: ") + e.what();
  } catch (const char* s) {
    message = std::string("migration panicked: ") + s;
  } catch (const std::string& s) {
    message = "migration panicked: " + s;
  } catch (...) {
    message = "migration panicked with unknown payload";
  }
  remove_with_companions(req.temp_path);
  set_json_migration_progress(req.state, "error", 0, 0);
  return Err{MigrationError::io(std::move(message))};
}

}  // namespace

Result<MigrationResult, MigrationError> migrate_workspace_json(const std::string& data_folder, bool force,
                                                               const JsonMigrationState& state,
                                                               DatabaseInUse in_use) {
  const fs::path folder(data_folder);
  JsonMigrationRequest req{folder / "lumora-db.json", folder / "lumora-db.sqlite.tmp",
                           folder / WORKSPACE_DB_FILE,  folder / "lumora-thumbnails" / ".backups",
                           "lumora-db",                 state,
                           force,                       std::move(in_use)};
  return run_caught(req);
}

Result<MigrationResult, MigrationError> migrate_profile_json(const std::string& app_data_dir, bool force,
                                                             const JsonMigrationState& state,
                                                             DatabaseInUse in_use) {
  const fs::path folder(app_data_dir);
  JsonMigrationRequest req{folder / "save.json", folder / "save.sqlite.tmp", folder / PROFILE_DB_FILE,
                           folder / ".backups",   "save",                    state,
                           force,                 std::move(in_use)};
  return run_caught(req);
}

}  // namespace lumora::legacy
