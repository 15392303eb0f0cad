// The per-workspace cache of duplicate image groups. Two images are
// duplicates when their perceptual hashes are equal or one bit apart;
// duplicates chain, so a group is everything reachable through such steps.
// Reads that filter by duplicates load it; writers of perceptual hashes drop
// a workspace's entry, and every other change reaches it through the
// database's write stamp (WorkspaceDb::write_stamp): a warm call compares
// it and answers from memory. While a write holds the writer the stamp
// cannot be taken, and the signature (count and latest updatedAt of the
// hashed images) is read instead.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/mutex.hpp"
#include "base/result.hpp"
#include "db/connection.hpp"
#include "db/error.hpp"
#include "db/states.hpp"

namespace lumora::db::commands {

inline constexpr std::string_view DUPLICATES_TARGET = "lumora_lib::db::commands::duplicates";

// One workspace's groups, with what the file stood at when they were
// loaded: the write stamp, or (loaded while a write held the writer) the
// signature of the hashed images, their count and latest updatedAt.
// Immutable once cached.
struct DuplicateCacheEntry {
  std::string workspaceId;
  std::optional<WorkspaceDb::WriteStamp> stamp;
  std::int64_t hashedCount = 0;
  std::string latestUpdatedAt;
  std::vector<std::vector<std::string>> groups;  // larger groups first
  std::vector<std::string> memberIds;             // the groups concatenated
  std::unordered_set<std::string> memberIdSet;
  std::string memberIdsJson;  // memberIds as one JSON array, the SQL parameter
};

// A loaded entry, shared: holders keep the groups they were given even when
// the cache is invalidated or replaced meanwhile.
using DuplicateSnapshot = std::shared_ptr<const DuplicateCacheEntry>;

// Managed state `duplicateState`: workspace id -> entry, empty at start.
struct DuplicateState {
  static constexpr const char* state_name = "DuplicateState";
  using Map = std::unordered_map<std::string, DuplicateSnapshot>;
  std::shared_ptr<Mutex<Map>> cache = std::make_shared<Mutex<Map>>();
};

// Removes the workspace's entry if there is one. A poisoned lock leaves the
// cache alone: nothing fails and nothing is answered.
void invalidate_duplicate_cache(DuplicateState& state, const std::string& workspace_id);

// The workspace's entry, reloaded when its signature changed. Texts: "db
// lock poisoned", "no workspace open", "duplicate detection failed: {}"
// (logged under DUPLICATES_TARGET). Neither lock is held while SQL runs.
Result<DuplicateSnapshot, std::string> load_duplicate_groups(WorkspaceDbState& db_state, DuplicateState& state,
                                                             const std::string& workspace_id);

// (count, latest updatedAt) of the workspace's hashed images, deleted ones
// included.
Result<std::pair<std::int64_t, std::string>, DbError> read_duplicate_signature(WorkspaceDb& db,
                                                                               std::string_view workspace_id);

struct HashedImageRow {
  std::uint64_t key_high = 0, key_low = 0;  // the first 16 hash bytes, zero-filled
  std::string id;
  std::string createdAt;
  std::int64_t sizeInBytes = 0;
};
// The live hashed images in the engine's order; a hash that is not
// canonical base64, or decodes to nothing, leaves its row out.
Result<std::vector<HashedImageRow>, DbError> read_hashed_images(WorkspaceDb& db, std::string_view workspace_id);

// Groups rows by equal or one-bit-apart keys: each group in member order
// (larger size, then older createdAt, then row order), groups in group
// order (more members, then older smallest createdAt). Row indexes.
std::vector<std::vector<std::size_t>> group_duplicate_rows(const std::vector<HashedImageRow>& rows);

// What a duplicate filter becomes: nothing, only the members of a group
// (in group order), or every image but them.
struct DuplicatePlan {
  enum class Mode : std::uint8_t { None, Include, Exclude };
  Mode mode = Mode::None;
  DuplicateSnapshot snapshot;  // null: no ids
  // Include only: each member's place in memberIds.
  std::shared_ptr<const std::unordered_map<std::string, std::size_t>> positions;
};

// The plan of the last duplicate filter's value (none without one).
DuplicatePlan duplicate_plan(std::optional<bool> last_value, DuplicateSnapshot snapshot);

struct SqlCondition {
  std::string text;
  std::vector<Value> params;
};
// The plan as one condition over the id and file-type columns, bare or
// qualified with `alias`. The ids travel as one JSON parameter (json_each),
// so any number of members fits in one statement. Nothing for None.
std::optional<SqlCondition> duplicate_group_lookup(const DuplicatePlan& plan, std::string_view alias);

}  // namespace lumora::db::commands
