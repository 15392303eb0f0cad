// Bulk metadata: one edit written to many selected entities, whether the
// selection agrees on each of the eleven editable fields, and removing one
// tag id from every tag list of a workspace.
//
// The selection is staged in the writer connection's temporary table
// `_bulk_ids`, so every call (the field-state read included) runs under the
// writer lock in one transaction, and the table is emptied before each use.
// Only the names in BULK_FIELDS ever reach SQL; values are always bound.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/connection.hpp"
#include "db/error.hpp"
#include "db/sqlite.hpp"
#include "base/result.hpp"

namespace lumora::dispatch {
class CommandRegistry;
}

namespace lumora::db::commands {

// The editable fields, in the order of the field-state query.
inline constexpr std::array<std::string_view, 11> BULK_FIELDS = {
    "description", "notes",   "contentTags", "favourite", "isNSFW",       "rating",
    "sourceName",  "sourceUrl", "creator",   "colorLabel", "customMetadata"};

// Position in BULK_FIELDS of an exact name (letter case counts).
std::optional<std::size_t> bulk_field_index(std::string_view name);

// The SQL value one JSON value writes into a field: null is NULL; the flags
// take booleans and 64-bit integers; the rating takes 64-bit integers;
// other values of those are NULL. Text fields take a string as it is and
// anything else as its compact JSON text.
Value bulk_field_value(std::size_t field, const nlohmann::json& v);

// A request's tag list: a string holding a JSON array (its strings), or an
// array (its strings); anything else, or a string that does not parse, is
// empty.
std::vector<std::string> parse_tag_list(const nlohmann::json& v);
// A stored contentTags text: NULL, empty or unreadable is empty.
std::vector<std::string> parse_stored_tags(std::optional<std::string_view> text);
// Compact JSON text of a tag list (["a","b"]).
std::string tag_list_text(const std::vector<std::string>& tags);

// Empties `_bulk_ids` (creating it when missing) and inserts the ids, 500
// per statement; duplicates collapse. Answers the number of ids given.
Result<std::size_t, DbError> fill_bulk_ids(Connection& tx, const std::vector<std::string>& ids);

enum class ContentTagsMode { Replace, Add, Remove, Other };
ContentTagsMode content_tags_mode(const std::optional<std::string>& text);  // absent: Replace

// One field to write: its BULK_FIELDS position and the JSON value sent.
using BulkEdit = std::pair<std::size_t, nlohmann::json>;

// In one write transaction: the direct fields in one UPDATE over the
// selection, then the tag merge of modes Add and Remove row by row. Every
// selected row is written whatever its kind or trash state. Answers the
// number of ids given.
Result<std::uint64_t, DbError> bulk_update_metadata(WorkspaceDb& db, const std::vector<std::string>& ids,
                                                    const std::vector<BulkEdit>& edits, ContentTagsMode mode,
                                                    const std::string& now);

// Field name -> {"type":"common","value":...} or {"type":"mixed"} over the
// selection, in BULK_FIELDS order. Ids that match no row read as common
// null.
Result<nlohmann::ordered_json, DbError> bulk_field_states(WorkspaceDb& db, const std::vector<std::string>& ids);
nlohmann::ordered_json all_common_null();

// Inside the caller's transaction: drops the tag id from every tag list of
// the workspace (trashed rows too) and answers how many rows changed.
Result<std::uint64_t, DbError> remove_tag_from_content(Connection& tx, const std::string& workspace_id,
                                                       const std::string& tag_id, const std::string& now);

// db_bulk_update_metadata, db_get_bulk_field_states,
// db_remove_tag_from_all_content.
void register_bulk_metadata_commands(dispatch::CommandRegistry& reg);

}  // namespace lumora::db::commands
