// The entity's JSON forms: the compact writer every answer with entities
// uses, and the strict readers of the keyed object form and the 72-element
// positional form.
#pragma once
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "db/schema.hpp"
#include "base/json_read.hpp"
#include "base/json_strict.hpp"
#include "base/result.hpp"

namespace lumora::db {

// Appends one compact object: id and kind first, createdAt and updatedAt
// always, every other field only when present, in field order.
void entity_to_json(const Entity& e, std::string& out);
// "[...]" of entity_to_json objects.
void entities_to_json(const std::vector<Entity>& list, std::string& out);
// The JSON string form of a text as the entity writer escapes it.
void append_json_string(std::string_view text, std::string& out);
// A float as the entity writer writes it: shortest round trip, null when
// not finite.
void append_json_float(double d, std::string& out);

// Object or array form, from a cursor (text or value).
Result<Entity, std::string> entity_from_cursor(json_strict::Cursor& c);
// From an already parsed value (command arguments).
Result<Entity, std::string> entity_from_json(const nlohmann::json& v);
// The positional form alone: elements 0..71 of the array the cursor has
// begun; leaves any further elements unread.
Result<Entity, std::string> entity_from_json_array(json_strict::Cursor& c);

// The longest text one field of a written entity may hold. Reads write
// every field into one answer buffer and the full-text index takes the
// words of several of them: a field of many megabytes costs every later
// read of its rows, and nothing the interface writes comes near this.
inline constexpr std::size_t MAX_ENTITY_TEXT_BYTES = 1'048'576;

// The fields whose text is JSON: reads hand them to the engine's JSON
// functions, so a write must carry JSON there.
inline constexpr std::array<std::string_view, 15> ENTITY_JSON_FIELDS = {
    "preferences",  "customFolderOrder", "folderSortOrders", "gridSettings",     "contentTags",
    "customMetadata", "metadataPreset",  "directoryPreferences", "smartFolders", "imageAdjustments",
    "colorPalette", "customization",     "inferredTags",     "inferredStamp",    "roots"};

// Why entity e cannot be written as it is: a JSON-valued field that is not
// JSON, or a text past MAX_ENTITY_TEXT_BYTES, each named; nullopt when it
// can. The readers above apply it to every entity they return.
std::optional<std::string> entity_write_refusal(const Entity& e);

inline constexpr std::string_view ENTITY_RECORD_TEXT = "struct Entity";
inline constexpr std::string_view ENTITY_ARRAY_TEXT = "struct Entity with 72 elements";

}  // namespace lumora::db

namespace lumora::json_read {
// Lets command handlers bind an Entity argument: arg<db::Entity>("entity").
template <>
struct Reader<db::Entity> {
  static std::string expected() { return std::string(db::ENTITY_RECORD_TEXT); }
  static Result<db::Entity> read(const nlohmann::json& v) { return db::entity_from_json(v); }
};
}  // namespace lumora::json_read
