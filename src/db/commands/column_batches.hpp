// Narrow column writes for many rows at once: perceptual hashes, colour
// features, thumbnail extension and flag, size and dimensions, and the
// re-stamp of every row to one workspace id.
//
// Each list is one transaction under the writer lock, so a list is stored
// whole or not at all; each statement is prepared once per call. Rows are
// chosen by id alone, whatever their kind or trash state, and every changed
// row gets the call's one `updatedAt`. Counts are rows changed as the engine
// reports them: an unknown id adds 0, a repeated id is written and counted
// again.
#pragma once
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "db/connection.hpp"
#include "db/commands/helpers.hpp"
#include "db/error.hpp"
#include "base/json_read.hpp"
#include "base/result.hpp"

namespace lumora::dispatch {
class CommandRegistry;
}

namespace lumora::db::commands {


// Argument records: keyed objects, or arrays of exactly their fields in
// this order. Texts are stored as sent; integers are JSON integers within
// the signed 64-bit range.
struct PhashUpdate {
  std::string id;
  std::string phash;
};
struct VisualFeaturesUpdate {
  std::string id;
  std::string visualFeatures;
  std::optional<std::string> colorPalette;  // absent writes NULL
};
struct ThumbnailExtUpdate {
  std::string id;
  std::string thumbnailExt;
};
struct MetadataUpdate {
  std::string id;
  std::int64_t sizeInBytes = 0;
  std::int64_t prevSizeInBytes = 0;  // only compared with sizeInBytes
  std::optional<std::int64_t> width;   // absent writes NULL
  std::optional<std::int64_t> height;  // absent writes NULL
};

Result<PhashUpdate, std::string> read_phash_update(const nlohmann::json& v);
Result<VisualFeaturesUpdate, std::string> read_visual_features_update(const nlohmann::json& v);
Result<ThumbnailExtUpdate, std::string> read_thumbnail_ext_update(const nlohmann::json& v);
Result<MetadataUpdate, std::string> read_metadata_update(const nlohmann::json& v);

struct PhashResult {
  std::uint64_t changed = 0;
  std::set<std::string> workspaceIds;  // of the given ids' rows, NULL left out
};
// Also looks up, in the same transaction and 5000 ids per statement, the
// workspaces whose duplicate groups the new hashes make stale.
Result<PhashResult, DbError> update_phash_many(WorkspaceDb& db, const std::vector<PhashUpdate>& items,
                                               const std::string& now);
Result<std::uint64_t, DbError> update_visual_features_many(WorkspaceDb& db,
                                                           const std::vector<VisualFeaturesUpdate>& items,
                                                           const std::string& now);
Result<std::uint64_t, DbError> update_thumbnail_ext_many(WorkspaceDb& db,
                                                         const std::vector<ThumbnailExtUpdate>& items,
                                                         const std::string& now);
Result<std::uint64_t, DbError> update_thumbnail_hashed_many(WorkspaceDb& db, const std::vector<std::string>& ids,
                                                            const std::string& now);
// A size that differs from prevSizeInBytes stores it and clears phash and
// visualFeatures; width and height are written either way.
Result<std::uint64_t, DbError> update_metadata_many(WorkspaceDb& db, const std::vector<MetadataUpdate>& items,
                                                    const std::string& now);
// One statement under the writer lock: every row whose workspaceId is set
// and differs from `workspace_id` takes it. Links keep theirs.
Result<std::uint64_t, DbError> update_all_workspace_id(WorkspaceDb& db, const std::string& workspace_id,
                                                       const std::string& now);

// db_update_phash_many, db_update_visual_features_many,
// db_update_thumbnail_ext_many, db_update_thumbnail_hashed_many,
// db_update_metadata_many, db_update_all_workspace_id.
void register_column_batch_commands(dispatch::CommandRegistry& reg);

}  // namespace lumora::db::commands

namespace lumora::json_read {
template <>
struct Reader<db::commands::PhashUpdate> {
  static std::string expected() { return "struct PhashUpdate"; }
  static Result<db::commands::PhashUpdate> read(const nlohmann::json& v) { return db::commands::read_phash_update(v); }
};
template <>
struct Reader<db::commands::VisualFeaturesUpdate> {
  static std::string expected() { return "struct VisualFeaturesUpdate"; }
  static Result<db::commands::VisualFeaturesUpdate> read(const nlohmann::json& v) {
    return db::commands::read_visual_features_update(v);
  }
};
template <>
struct Reader<db::commands::ThumbnailExtUpdate> {
  static std::string expected() { return "struct ThumbnailExtUpdate"; }
  static Result<db::commands::ThumbnailExtUpdate> read(const nlohmann::json& v) {
    return db::commands::read_thumbnail_ext_update(v);
  }
};
template <>
struct Reader<db::commands::MetadataUpdate> {
  static std::string expected() { return "struct MetadataUpdate"; }
  static Result<db::commands::MetadataUpdate> read(const nlohmann::json& v) {
    return db::commands::read_metadata_update(v);
  }
};
}  // namespace lumora::json_read
