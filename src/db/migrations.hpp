// Schema migrations: the scripts built into the program and the runner that
// brings one database up to a target version with them.
//
// Every database, profile or workspace, gets the same forward-only list
// V1..V21. The runner keeps one row per applied migration in the history table
// MIGRATION_HISTORY_TABLE, written in the same transaction as the migration:
//   1. a recorded version is never run again, a recorded checksum never rewritten;
//   2. each migration is its own transaction; a failing one leaves no trace,
//      and the ones committed before it in the same run stay applied;
//   3. a recorded version this program does not know, or a compiled version
//      below the highest recorded one that was never recorded, refuses the run
//      before anything is applied;
//   4. a recorded checksum that differs from the compiled one is no error: it is
//      logged and kept in the process-wide divergent_migrations list.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

struct sqlite3;

namespace lumora::db {

struct Migration {
  int version;
  std::string_view name;  // without the "V<version>__" prefix
  std::string_view sql;   // run as one batch
};

// One fixed name for every database; other subsystems read the table by it.
inline constexpr std::string_view MIGRATION_HISTORY_TABLE = "migration_history";

// The compiled migrations in ascending version order. The texts are static.
std::vector<Migration> embedded_migrations();

// The highest compiled version (0 when there are none).
int latest_schema_version();

// Stable 64-bit checksum of name, version and text; stored as decimal text.
std::uint64_t migration_checksum(const Migration& migration);

// Applies the pending embedded migrations with versions up to up_to_version,
// then runs the divergence check. The connection must not be inside a
// transaction. Errors are the runner's message.
Result<void, std::string> run_migrations(sqlite3* db, int up_to_version);

// The same over a given list (any order); for tests and tools.
Result<void, std::string> run_migrations(sqlite3* db, std::span<const Migration> migrations,
                                         int up_to_version);

struct DivergentMigration {
  std::string db_path;  // SQLite's file name of "main"; empty for none or non-UTF-8
  int version = 0;
  std::string name;     // as recorded in the history row
  bool operator==(const DivergentMigration&) const = default;
};

// A copy of the process-wide list, in the order found; at most one record per
// (db_path, version). Thread-safe.
std::vector<DivergentMigration> divergent_migrations();

}  // namespace lumora::db
