// The one-time move of an old, flat thumbnail folder into the sharded
// layout: static thumbnails re-encoded as WebP (full size, quality 75),
// animated ones and proxies moved as they are.
//
// A flat entry is a plain file in the top level of the thumbnail folder,
// except the progress file ".index-progress.jsonl", the layout marker and
// the canvas previews: the canvas editor writes those flat as "<id>.jpg",
// where the cards read them, so a ".jpg" whose stem is the id of a canvas
// in the workspace database of the same data folder is left alone.
// The layout marker (MIGRATED_MARKER) is written by a migration run once the
// folder is known to hold the current layout (a clean run, or a folder found
// without flat entries); detection only reads it, and writes nothing. It
// spares detection the listing only while it is newer than the
// folder, so flat files added later (a restored backup, an older build) are
// found, and a canvas preview written since costs one listing.
// Stems that is_safe_id refuses never name a shard folder; they are skipped.
//
// Log target: lumora_lib::thumbnail_command.
#pragma once
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "base/mutex.hpp"
#include "base/result.hpp"

namespace lumora::thumbnail {

inline constexpr const char* MIGRATION_PROGRESS_FILE = ".index-progress.jsonl";
inline constexpr const char* MIGRATED_MARKER = ".sharded-layout";

struct ThumbMigrationProgress {
  std::string phase = "idle";  // "idle", "migrating" or "done"
  std::uint64_t current = 0;
  std::uint64_t total = 0;
  bool operator==(const ThumbMigrationProgress&) const = default;
};
void to_json(nlohmann::ordered_json& j, const ThumbMigrationProgress& p);

struct ThumbMigrationResult {
  std::uint64_t migrated = 0;
  std::uint64_t errors = 0;
  std::uint64_t skipped = 0;
  bool operator==(const ThumbMigrationResult&) const = default;
};
void to_json(nlohmann::ordered_json& j, const ThumbMigrationResult& r);

// Shared by migrate_thumbnails, its workers and get_migration_progress; the
// lock is held only for single short updates.
struct ThumbMigrationState {
  static constexpr const char* state_name = "ThumbMigrationState";
  Mutex<ThumbMigrationProgress> progress;
};

// The counters one run shares between its workers and its reporter.
struct MigrationCounters {
  std::atomic<std::uint64_t> migrated{0};
  std::atomic<std::uint64_t> errors{0};
  std::atomic<std::uint64_t> skipped{0};
  std::atomic<std::uint64_t> done{0};
  // errno of the first write the volume refused (see is_volume_errno); the
  // workers stop taking files once it is set.
  std::atomic<int> volume_errno{0};
};

// Does "<workspace_root>/lumora-thumbnails" still hold flat files? Never
// fails. A folder without flat entries gets the layout marker, which spares
// the next look the listing until the folder changes.
bool needs_thumbnail_migration(const std::filesystem::path& workspace_root);

// Processes one flat file (name, path) against the thumbnail folder; bumps
// exactly one of migrated/errors/skipped, then done.
void migrate_thumbnail_file(const std::filesystem::path& thumbs, const std::string& name,
                            const std::filesystem::path& path, MigrationCounters& counters);

// The whole run on the calling thread (blocking): "readdir: {}" when the
// folder cannot be listed.
Result<ThumbMigrationResult, std::string> run_thumbnail_migration(ThumbMigrationState& state,
                                                                  const std::filesystem::path& workspace_root);

// The command: resets the record to "migrating", runs the migration on a
// blocking worker; "join: {}" when that worker fails.
Result<ThumbMigrationResult, std::string> migrate_thumbnails(ThumbMigrationState& state,
                                                             const std::filesystem::path& workspace_root);

ThumbMigrationProgress get_migration_progress(ThumbMigrationState& state);

}  // namespace lumora::thumbnail
