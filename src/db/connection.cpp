/*
 * Opens a SQLite database as one writer and a small pool of readers, each connection behind its
 * own mutex, and lends them out as locked guards. Opening migrates the schema in stages on the
 * writer, with data clean-up between the stages, and creates the readers only when that is done.
 * Commits on the writer are counted by a hook, and the count becomes part of a stamp that tells
 * whether the data changed. A scope object relaxes the writer's checkpointing during bulk writes,
 * and a last checkpoint can be run on exit.
 */
#include "db/connection.hpp"

#include <system_error>
#include <thread>
#include <unordered_set>

#include <sqlite3.h>

#include "db/migrations.hpp"
#include "db/migrations_post.hpp"
#include "db/speed_indexes.hpp"
#include "base/log.hpp"
#include "base/request_stop.hpp"
#include "base/utf8.hpp"

namespace lumora::db {

namespace {

constexpr std::string_view TARGET = "lumora_lib::db::connection";
constexpr std::string_view POST_TARGET = "lumora_lib::db::migrations_post";

// Engine steps between two looks at the request's stop check: about a
// millisecond of work, so a stop lands at once and costs nothing measurable.
constexpr int READ_STOP_CHECK_STEPS = 10000;

Result<Connection, DbError> open_configured(const std::filesystem::path& path) {
  auto c = Connection::open(path);
  if (!c) return c;
  if (auto r = apply_connection_pragmas(*c); !r) return Err<DbError>{std::move(r).error()};
  return c;
}

// Takes a target version so that open can stop at 11, run its data step on that schema and then go
// on to the latest.
DbStatus migrate(Connection& c, int target) {
  auto r = run_migrations(c.raw(), target);
  if (!r) return Err<DbError>{DbError::migration(r.error())};
  return {};
}

// Clears derivedFromId references to rows that are gone, so the V15
// back-fill of derived-from links meets none.
DbStatus heal_before_v15(Connection& c) {
  // Without the column there are no references to clear, and the UPDATE below would fail on the
  // unknown name.
  auto has = table_has_column(c);
  if (!has) return Err<DbError>{std::move(has).error()};
  if (!*has) return {};
  if (auto r = c.exec("UPDATE entities SET derivedFromId = NULL, derivedFromType = NULL "
                      "WHERE derivedFromId IS NOT NULL AND derivedFromId NOT IN (SELECT id FROM entities)");
      !r)
    return r;
  // changes() reports on the latest statement, so it has to be read before anything else runs on
  // this connection.
  if (auto n = c.changes(); n > 0)
    log::warn(POST_TARGET, "[DB][PRE-V15] cleared {} dangling derivedFromId references before V15 backfill", n);
  return {};
}

// Speed indexes: a failure (read-only file, full disk) is logged once per
// file and the open goes on; reads keep their forms without the index.
void ensure_speed_indexes(Connection& c, const std::string& shown) {
  static Mutex<std::unordered_set<std::string>> logged;
  for (std::string_view sql : {SPEED_CREATED_SQL}) {
    auto r = c.exec(sql);
    if (r) continue;
    auto g = logged.lock();
    // insert().second is false when this path was logged before, which skips the warning. With a
    // poisoned lock the set is not consulted and the warning is written each time.
    if (!g.poisoned() && !g->insert(shown).second) continue;
    log::warn(TARGET, "[DB] speed index not built for {}: {}", shown, r.error().display());
  }
}

}  // namespace

// 0 means the processor count is unknown and gives 4. Otherwise the count is kept within 2 to 8: 1
// gives 2, 6 gives 6, 32 gives 8.
std::size_t reader_count_for(unsigned processors) noexcept {
  if (processors == 0) return 4;
  return std::clamp<std::size_t>(processors, 2, 8);
}

DbStatus apply_connection_pragmas(Connection& c) {
  {
    auto st = c.prepare("PRAGMA journal_mode = WAL");
    if (!st) return Err<DbError>{std::move(st).error()};
    auto row = st->step();
    if (!row) return Err<DbError>{std::move(row).error()};
    if (!*row)
      return Err<DbError>{DbError::sqlite(
          SqliteError::condition(SqliteError::Kind::QueryReturnedNoRows, "Query returned no rows"))};
  }
  // Sizes are in bytes, 64 MiB for the journal limit and 256 MiB for the memory map, but a
  // negative cache_size counts KiB, here 16000. The busy timeout is in milliseconds and is
  // repeated in checkpoint_wal_on_exit, so change both together.
  static constexpr std::string_view settings[] = {
      "PRAGMA foreign_keys = ON",          "PRAGMA synchronous = NORMAL",
      "PRAGMA busy_timeout = 5000",        "PRAGMA temp_store = MEMORY",
      "PRAGMA journal_size_limit = 67108864", "PRAGMA cache_size = -16000",
      "PRAGMA mmap_size = 268435456",
  };
  for (auto s : settings) {
    if (auto r = c.exec(s); !r) return r;
  }
  return {};
}

// Looks for one fixed column, derivedFromId of `entities`. Field 1 of each table_info row is the
// column name. A missing table yields no rows and so reads as false, not as an error.
Result<bool, DbError> table_has_column(Connection& c) {
  auto st = c.prepare("PRAGMA table_info(entities)");
  if (!st) return Err<DbError>{std::move(st).error()};
  for (;;) {
    auto row = st->step();
    if (!row) return Err<DbError>{std::move(row).error()};
    if (!*row) return false;
    auto name = st->get_text(1);
    if (!name) return Err<DbError>{std::move(name).error()};
    if (*name == "derivedFromId") return true;
  }
}

std::string path_to_string_lossy(std::filesystem::path path) { return decode_utf8_lossy(path.native()); }

WorkspaceDb::WorkspaceDb(std::filesystem::path path, Connection writer, std::vector<Connection> readers)
    : path_(std::move(path)), writer_(std::move(writer)) {
  // The serial is shared by the whole process and starts at 1. It tells two opens of the same file
  // apart, whose commit counters each count for themselves.
  static std::atomic<std::uint64_t> opens{0};
  open_serial_ = opens.fetch_add(1, std::memory_order_relaxed) + 1;
  {
    auto g = writer_.lock();
    if (g->raw())
      sqlite3_commit_hook(
          g->raw(),
          [](void* counter) {
            // The hook receives the address of commits_, so this object has to stay in place while
            // the writer is open. Returning 0 lets the commit proceed; any other value would turn
            // it into a rollback.
            static_cast<std::atomic<std::uint64_t>*>(counter)->fetch_add(1, std::memory_order_acq_rel);
            return 0;
          },
          &commits_);
  }
  readers_.reserve(readers.size());
  for (auto& r : readers) readers_.push_back(std::make_unique<Mutex<Connection>>(std::move(r)));
}

// Closing in the body, before any member is destroyed, guarantees that the commit hook can't reach
// a counter that is already gone. Each lock waits for a guard still in use.
WorkspaceDb::~WorkspaceDb() {
  // Writer first, then the readers in their order.
  { auto g = writer_.lock(); *g = Connection(); }
  for (auto& r : readers_) {
    auto g = r->lock();
    *g = Connection();
  }
}

Result<WorkspaceDbHandle, DbError> WorkspaceDb::open(const std::filesystem::path& path) {
  if (path.has_parent_path() && !path.parent_path().empty()) {
    std::error_code ec;
    // Creates the folder if it is missing, so a caller for whom a missing folder means an offline
    // drive must test for it beforehand.
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return Err<DbError>{DbError::io(ec)};
  }
  auto writer = open_configured(path);
  if (!writer) return Err<DbError>{std::move(writer).error()};
  if (auto r = migrate(*writer, 11); !r) return Err<DbError>{std::move(r).error()};

  const std::filesystem::path data_dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  const std::string shown = path.string();

  // A failed dedupe is logged and the open continues, whereas a failed heal below ends it, because
  // the V15 back-fill depends on the heal.
  if (auto rep = run_post_v11(*writer, data_dir); !rep) {
    log::error(TARGET, "[DB] post-V11 dedupe step failed for {}: {}", shown, rep.error().display());
  } else if (*rep) {
    auto g = last_dedupe_reports().lock();
    if (!g.poisoned()) (*g)[shown] = **rep;
  }

  if (auto r = heal_before_v15(*writer); !r) {
    log::error(TARGET, "[DB] pre-V15 derivedFromId heal failed for {}: {}", shown, r.error().display());
    return Err<DbError>{std::move(r).error()};
  }

  if (auto r = migrate(*writer, latest_schema_version()); !r) return Err<DbError>{std::move(r).error()};

  if (auto rep = run_post_v16(*writer, data_dir); !rep) {
    log::error(TARGET, "[DB] post-V16 group-dedupe step failed for {}: {}", shown, rep.error().display());
  } else if (*rep) {
    record_last_group_dedupe_report(shown, **rep);
  }

  // Every place lookup (workspace, folder, name) of indexing and writes
  // needs this; without it each one scans the table.
  if (auto r = writer->exec("CREATE INDEX IF NOT EXISTS idx_entities_place ON entities(workspaceId, path, name)");
      !r)
    return Err<DbError>{std::move(r).error()};
  ensure_speed_indexes(*writer, shown);

  const std::size_t n = reader_count_for(std::thread::hardware_concurrency());
  std::vector<Connection> readers;
  readers.reserve(n);
  // One reader that can't be opened fails the whole open; the writer and the readers made so far
  // close as they go out of scope.
  for (std::size_t i = 0; i < n; ++i) {
    auto c = open_configured(path);
    if (!c) return Err<DbError>{std::move(c).error()};
    // A read stops (SQLITE_INTERRUPT) when the request it serves has to.
    sqlite3_progress_handler(
        c->raw(), READ_STOP_CHECK_STEPS, [](void*) { return request_stop::reason() ? 1 : 0; }, nullptr);
    readers.push_back(std::move(*c));
  }
  return std::make_shared<WorkspaceDb>(path, std::move(*writer), std::move(readers));
}

// Never waits: a busy writer gives no stamp, which means "unknown", not "unchanged". data_version
// moves when another connection commits but not for the writer's own commits, so the hook's
// counter covers those.
std::optional<WorkspaceDb::WriteStamp> WorkspaceDb::write_stamp() {
  auto g = writer_.try_lock();
  if (!g || g->poisoned()) return std::nullopt;
  auto st = (**g).prepare_cached("PRAGMA data_version");
  if (!st) return std::nullopt;
  auto row = st->step();
  if (!row || !*row) return std::nullopt;
  auto v = st->get_int64(0);
  if (!v) return std::nullopt;
  return WriteStamp{open_serial_, commits_.load(std::memory_order_acquire), *v};
}

// Null stands for both "not stored" and a poisoned lock. The type is erased, so the caller must
// cast to the type that was stored under this key.
std::shared_ptr<const void> WorkspaceDb::derived(std::string_view key) {
  auto g = derived_.lock();
  if (g.poisoned()) return nullptr;
  for (const auto& [k, v] : *g)
    if (k == key) return v;
  return nullptr;
}

void WorkspaceDb::set_derived(std::string_view key, std::shared_ptr<const void> value) {
  std::shared_ptr<const void> old;  // released after the lock
  auto g = derived_.lock();
  if (g.poisoned()) return;
  for (auto& [k, v] : *g)
    if (k == key) {
      // The former value is moved out, not destroyed in place, so that its destructor, which may
      // be slow, doesn't run under the lock.
      old = std::exchange(v, std::move(value));
      return;
    }
  g->emplace_back(std::string(key), std::move(value));
}

Result<WorkspaceDb::Guard, DbError> WorkspaceDb::lock_writer() {
  auto g = writer_.lock();
  if (g.poisoned()) return Err<DbError>{DbError::lock_poisoned()};
  return g;
}

Result<WorkspaceDb::Guard, DbError> WorkspaceDb::checkout_reader() {
  const std::size_t n = readers_.size();
  // Spreads the load in turn: with 4 readers and a counter at 6, start is 2 and the order tried is
  // 2, 3, 0, 1. Needs at least one reader; open creates two or more.
  const std::size_t start = next_reader_.fetch_add(1, std::memory_order_relaxed) % n;
  for (std::size_t i = 0; i < n; ++i) {
    auto g = readers_[(start + i) % n]->try_lock();
    if (!g) continue;
    if (g->poisoned()) continue;  // released at once; it stays poisoned
    return std::move(*g);
  }
  // No reader was free, so this waits for the one at `start`.
  auto g = readers_[start]->lock();
  if (g.poisoned()) return Err<DbError>{DbError::lock_poisoned()};
  return g;
}

// The writer is locked only while the setting changes, not for the life of the scope. Every early
// return leaves previous_ empty, and the destructor then does nothing.
BulkWriteScope::BulkWriteScope(WorkspaceDb& db) : db_(db) {
  auto w = db_.lock_writer();
  if (!w) {
    log::warn(TARGET, "[DB] bulk write settings skipped: {}", w.error().display());
    return;
  }
  sqlite3* raw = (**w).raw();
  auto st = (**w).prepare("PRAGMA wal_autocheckpoint");
  if (!st) return;
  auto row = st->step();
  if (!row || !*row) return;
  auto v = st->get_int64(0);
  if (!v) return;
  const int previous = static_cast<int>(*v);
  if (sqlite3_wal_autocheckpoint(raw, BULK_AUTOCHECKPOINT_PAGES) != SQLITE_OK) return;
  previous_ = previous;
}

BulkWriteScope::~BulkWriteScope() {
  if (!previous_) return;
  auto w = db_.lock_writer();
  if (!w) {
    log::warn(TARGET, "[DB] bulk write settings not restored: {}", w.error().display());
    return;
  }
  (void)sqlite3_wal_autocheckpoint((**w).raw(), *previous_);
  // Passive: copies what no reader still needs and never waits for one.
  if (auto r = (**w).exec("PRAGMA wal_checkpoint(PASSIVE)"); !r)
    log::warn(TARGET, "[DB] checkpoint after bulk write failed: {}", r.error().display());
}

// Exit must not hang: a busy writer skips the checkpoint and still counts as success, and the
// timeout of 0 keeps the checkpoint from waiting up to 5 seconds for other connections.
DbStatus WorkspaceDb::checkpoint_wal_on_exit() {
  auto g = writer_.try_lock();
  if (!g || g->poisoned()) {
    log::info(TARGET, "[DB] exit WAL checkpoint skipped — writer busy");
    return {};
  }
  Connection& c = **g;
  (void)c.busy_timeout(0);
  auto r = c.exec("PRAGMA wal_checkpoint(TRUNCATE);");
  (void)c.busy_timeout(5000);
  return r;
}

}  // namespace lumora::db
