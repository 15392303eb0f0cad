// The resolver: turns the scanner's batches for one content root into rows
// of table `entities`. A place that already has a row (live or in the
// trash) is left alone; a new file or folder becomes a row with a fresh id
// and its parent's id, found through an in-memory map of folder keys. New
// rows are written 2000 per transaction with INSERT OR IGNORE. The root's
// rows are read once when the run begins, so an unchanged tree costs no
// look-up per entry; a place not among them is looked up in the database.
//
// Log target: lumora_lib::pipeline::resolver.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/connection.hpp"
#include "db/schema.hpp"
#include "base/mutex.hpp"
#include "pipeline/channel.hpp"
#include "pipeline/scanner.hpp"
#include "pipeline/state.hpp"
#include "base/result.hpp"

namespace lumora::pipeline {

inline constexpr std::size_t DIR_MAP_LIMIT = 1'000'000;
inline constexpr std::size_t RESOLVER_BATCH_SIZE = 2000;

struct ResolverStats {
  std::uint64_t inserted = 0;          // rows handed to the batch insert, ignored ones included
  std::uint64_t dirs = 0;              // new folder rows built
  std::uint64_t files = 0;             // new file rows built
  std::uint64_t skipped_existing = 0;  // entries whose place had a row, live or in the trash
  bool fallback = false;               // the folder map was abandoned
};

struct ExistingRow {
  std::string id;
  std::optional<std::string> deletedAt;
};

// "%Y-%m-%dT%H:%M:%S.%3fZ" of a millisecond time (floored, so -1 is one
// millisecond before the epoch); `fallback` for none or a time outside
// years 0..9999.
std::string format_scan_time(std::optional<std::int64_t> ms, const std::string& fallback);

// The folder key a child's `path` names: "/" + name at the top, else
// path + "/" + name.
std::string folder_key(const ScannedEntry& e);

// The new row for an entry (every column not derived from it NULL).
db::Entity build_scanned_row(const ScannedEntry& e, const std::string& workspace_id, const std::string& root_id,
                             const std::string& user_id, std::optional<std::string> parent_id, const std::string& now);

// Whether the root id is the workspace's own (rows without rootId belong to it).
inline bool legacy_root(const std::string& root_id, const std::string& workspace_id) { return root_id == workspace_id; }

// The row at (path, name, kind) of the root, live or not; none on any failure.
std::optional<ExistingRow> lookup_existing_row(db::WorkspaceDb& db, const std::string& workspace_id,
                                               const std::string& path, const std::string& name,
                                               std::string_view kind, const std::string& root_id);

// One transaction under the writer lock; all or nothing. Nothing to write
// answers 0 without touching the database. Error: "batch insert: <error>".
Result<std::size_t, std::string> insert_entity_batch(db::WorkspaceDb& db, const std::vector<db::Entity>& rows);

// Gives every parentless row of the root that has a parentPath the id of
// the live folder at that place (or NULL again). The parent path is split
// into its folder's path and name so the place index serves the look-up.
db::DbStatus fixup_parent_ids(db::WorkspaceDb& db, const std::string& workspace_id, const std::string& root_id);

struct ResolverOptions {
  std::size_t dir_map_limit = DIR_MAP_LIMIT;
};

// Consumes batches until the channel closes, the token is seen set (checked
// once per batch; pending rows are still written, and later batches are
// taken and dropped until the scanner closes) or a write fails.
// Publishes phase "scanning" and `inserted` after each written batch.
Result<ResolverStats, std::string> run_resolver(db::WorkspaceDb& db, const std::string& workspace_id,
                                                const std::string& root_id, const std::string& user_id,
                                                ChannelReceiver<ScanBatch>& rx, Mutex<PipelineProgress>& progress,
                                                const CancelToken& cancel, const ResolverOptions& options = {});

}  // namespace lumora::pipeline
