// The entity's JSON forms: the compact writer every answer with entities
// uses, and the strict readers of the keyed object form and the 72-element
// positional form.
#pragma once
#include <string>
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
