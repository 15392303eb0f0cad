// WorkspaceDb: the handle of one open database file, the profile database
// (save.sqlite) or a workspace database (lumora-db.sqlite). Both open the
// same way, get the same settings and migrations, and are served the same
// way: one write connection behind the writer lock and 2..8 read
// connections, each behind its own lock.
//
// Invariants:
//   1. A handle exists only when every open step succeeded.
//   2. A connection is used only while its lock is held; locks are not
//      re-entrant.
//   3. A lock whose holder unwound with an exception is poisoned for the
//      life of the handle; lock_writer and checkout_reader report it as
//      LockPoisoned.
//   4. The handle is shared by reference count; the last holder closes the
//      writer, then the readers.
#pragma once
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/error.hpp"
#include "db/sqlite.hpp"
#include "base/mutex.hpp"
#include "base/result.hpp"

namespace lumora::db {

class WorkspaceDb;
using WorkspaceDbHandle = std::shared_ptr<WorkspaceDb>;

class WorkspaceDb {
 public:
  using Guard = Mutex<Connection>::Guard;

  // Creates the parent folder, opens and configures the writer, migrates to
  // V11, runs the post-V11 step and the pre-V15 heal, migrates to the
  // latest version, runs the post-V16 step, ensures the place index and the
  // speed indexes (db/speed_indexes.hpp; one that fails is logged), then
  // opens the readers. Blocking.
  static Result<WorkspaceDbHandle, DbError> open(const std::filesystem::path& path);

  // Waits for the writer.
  Result<Guard, DbError> lock_writer();
  // Round robin from next_reader; a free reader without waiting when one
  // is free, else waits on the start reader.
  Result<Guard, DbError> checkout_reader();
  // Never waits for the writer: skipped (and logged) when it is busy.
  DbStatus checkpoint_wal_on_exit();

  // Where the file stands for a cache of derived answers: this open, the
  // commits of its writer (counted by a commit hook) and the writer's
  // data_version (which moves with every other connection's commit). Taken
  // only while the writer is idle, so no counted commit is still landing:
  // nullopt when a write holds it. A read that starts after taking it sees
  // at least what it counts.
  struct WriteStamp {
    std::uint64_t open = 0, commits = 0;
    std::int64_t others = 0;
    bool operator==(const WriteStamp&) const = default;
  };
  std::optional<WriteStamp> write_stamp();

  // Answers derived from the file (the similarity arrays) that live only as
  // long as this open: a workspace switch or close drops them with the
  // handle. One value per key, immutable once stored; the caller keeps the
  // stamp it was built at inside it. Null when nothing is stored under the
  // key or the slots' lock is poisoned.
  std::shared_ptr<const void> derived(std::string_view key);
  void set_derived(std::string_view key, std::shared_ptr<const void> value);

  const std::filesystem::path& path() const { return path_; }
  std::size_t reader_count() const { return readers_.size(); }

  ~WorkspaceDb();
  WorkspaceDb(const WorkspaceDb&) = delete;
  WorkspaceDb& operator=(const WorkspaceDb&) = delete;

  // Built by open() only.
  WorkspaceDb(std::filesystem::path path, Connection writer, std::vector<Connection> readers);

 private:
  std::filesystem::path path_;
  Mutex<Connection> writer_;
  std::vector<std::unique_ptr<Mutex<Connection>>> readers_;
  std::atomic<std::size_t> next_reader_{0};
  std::uint64_t open_serial_ = 0;
  std::atomic<std::uint64_t> commits_{0};
  Mutex<std::vector<std::pair<std::string, std::shared_ptr<const void>>>> derived_;
};

// Writer settings for the length of one bulk write, such as the first index
// of a root: 2000-row batches with random ids dirty thousands of pages
// each, and the engine's automatic checkpoint after 1000 WAL pages would
// copy them into the growing file and sync it inside every batch. While a
// scope lives, the writer checkpoints after BULK_AUTOCHECKPOINT_PAGES
// instead (the WAL stays near journal_size_limit); when it ends, the
// writer's previous value is restored and one passive checkpoint runs, so
// no later unrelated write pays for the run's log. Each step takes the
// writer lock for its own statement only; a step that cannot take it (or
// fails) is logged and skipped. Scopes nest. Readers are untouched.
class BulkWriteScope {
 public:
  static constexpr int BULK_AUTOCHECKPOINT_PAGES = 16384;  // 64 MiB of 4 KiB pages

  explicit BulkWriteScope(WorkspaceDb& db);
  ~BulkWriteScope();
  BulkWriteScope(const BulkWriteScope&) = delete;
  BulkWriteScope& operator=(const BulkWriteScope&) = delete;

 private:
  WorkspaceDb& db_;
  std::optional<int> previous_;  // unset when the bulk value was never applied
};

// 2..8 readers from the processor count; 4 when it is unknown (0).
std::size_t reader_count_for(unsigned processors) noexcept;

// WAL, foreign keys, synchronous NORMAL, busy timeout 5000 ms, temp store in
// memory, journal size limit 64 MiB, cache 16,000 KiB, mmap 256 MiB.
DbStatus apply_connection_pragmas(Connection& c);

// Whether table entities still has the column derivedFromId.
Result<bool, DbError> table_has_column(Connection& c);

// UTF-8 text of a path, ill-formed sequences replaced by U+FFFD.
std::string path_to_string_lossy(std::filesystem::path path);

inline constexpr std::string_view PROFILE_DB_FILE = "save.sqlite";
inline constexpr std::string_view WORKSPACE_DB_FILE = "lumora-db.sqlite";

}  // namespace lumora::db
