// One entity of a legacy JSON store (workspace "lumora-db.json", profile
// "save.json") as the conversion reads it: 55 optional fields keyed by the
// column names of the first version of table `entities`, in object form or
// as an array of the 55 values in field order. Then the kind check and the
// conversion into a current row record.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "db/schema.hpp"
#include "base/result.hpp"

namespace lumora::legacy {

using namespace db;

// Field order is the array form's; createdAt and updatedAt come third and
// fourth here although they sit after deletedAt in the table.
// Kinds: Text, Bool, Int (i64), Real (f64), Json (any value but null).
#define LUMORA_JSON_ENTITY_FIELDS(X) \
  X(id, Text) X(kind, Text) X(createdAt, Text) X(updatedAt, Text) X(workspaceId, Text) X(userId, Text) \
  X(parentId, Text) X(path, Text) X(name, Text) X(fileType, Text) X(extension, Text) X(isDir, Bool) \
  X(isSymlink, Bool) X(isHidden, Bool) X(readonly, Bool) X(sizeInBytes, Int) X(width, Int) X(height, Int) \
  X(phash, Text) X(visualFeatures, Text) X(backgroundColor, Text) X(textColor, Text) X(weight, Real) \
  X(description, Text) X(rootPath, Text) X(username, Text) X(durationSeconds, Real) X(directoryCount, Int) \
  X(fileCount, Int) X(deletedAt, Text) X(preferences, Json) X(folderSortOrder, Text) X(customFolderOrder, Json) \
  X(gridSettings, Json) X(notes, Text) X(contentTags, Json) X(favourite, Bool) X(rating, Int) \
  X(sourceName, Text) X(sourceUrl, Text) X(creator, Text) X(colorLabel, Text) X(customMetadata, Json) \
  X(url, Text) X(metadataPreset, Json) X(thumbnailExt, Text) X(thumbnailHashed, Bool) \
  X(backgroundImageId, Text) X(directoryPreferences, Json) X(coverImageId, Text) \
  X(defaultImportFolderId, Text) X(isNSFW, Bool) X(smartFolders, Json) X(lastSyncedAt, Text) \
  X(imageAdjustments, Json)

namespace json_entity_kind {
using Text = std::optional<std::string>;
using Bool = std::optional<bool>;
using Int = std::optional<std::int64_t>;
using Real = std::optional<double>;
using Json = std::optional<nlohmann::json>;
}  // namespace json_entity_kind

struct JsonEntity {
#define LUMORA_X(name, kind) json_entity_kind::kind name{};
  LUMORA_JSON_ENTITY_FIELDS(LUMORA_X)
#undef LUMORA_X
};

inline constexpr std::size_t JSON_ENTITY_FIELD_COUNT = 55;
inline constexpr std::array<std::string_view, JSON_ENTITY_FIELD_COUNT> JSON_ENTITY_KEYS = {
#define LUMORA_X(name, kind) #name,
    LUMORA_JSON_ENTITY_FIELDS(LUMORA_X)
#undef LUMORA_X
};

// Reads one parsed value, consuming it. Only the JSON kind of each value and
// the array length are checked; a null member is an absent field; unknown
// keys (case counts) are skipped whatever their value. Errors are the
// reader kit's: "invalid type: map, expected struct JsonEntity",
// "invalid length 54, expected struct JsonEntity with 55 elements",
// "invalid length 56, expected fewer elements in array", "invalid type:
// floating point `100.0`, expected i64", "invalid value: integer
// `9223372036854775808`, expected i64". Of several wrong members the one
// whose key sorts first is reported.
Result<JsonEntity, std::string> json_entity_from_value(nlohmann::json value);

// The first reason the entity cannot become a row, naming element `row`
// (1-based): missing id, missing kind, unknown kind (the ten kinds other
// than linkContainer are accepted, byte-exact), missing createdAt, missing
// updatedAt. Only absence is checked: empty texts pass.
std::optional<std::string> check_json_entity_kind(const JsonEntity& e, std::uint64_t row);

// The current row record, taking the texts over from `e`. Precondition:
// check_json_entity_kind passed.
// JSON-value fields become text: a string its content, anything else its
// compact text (keys in byte order, floats in shortest round-trip form).
// nameLower is the full Unicode lower case of name; the fields the legacy
// store never had stay absent.
Entity entity_row_values(JsonEntity e);

// The compact text of a JSON-value field; the rvalue form moves a string's
// content out instead of copying it.
std::string json_value_text(const nlohmann::json& v);
std::string json_value_text(nlohmann::json&& v);

}  // namespace lumora::legacy
