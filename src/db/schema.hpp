// The entity record: one struct for every library object and every row of
// table `entities`, in the profile database and every workspace database.
// Its fields, their order and classes come from entity_fields.hpp.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db/entity_fields.hpp"

namespace lumora::db {

enum class EntityKind : std::uint8_t {
  User,
  Workspace,
  Directory,
  File,
  Tag,
  Creator,
  TagHierarchy,
  TagGroup,
  TagLink,
  TagColorGroup,
  LinkContainer,
};
inline constexpr std::size_t ENTITY_KIND_COUNT = 11;

// The stored and sent names: "user", ..., "linkContainer".
inline constexpr std::array<std::string_view, ENTITY_KIND_COUNT> ENTITY_KIND_NAMES = {
    "user", "workspace", "directory", "file", "tag", "creator",
    "tagHierarchy", "tagGroup", "tagLink", "tagColorGroup", "linkContainer"};

std::string_view entity_kind_as_str(EntityKind kind) noexcept;
// Byte-exact; no trimming, no case folding, no numbers.
std::optional<EntityKind> entity_kind_from_str(std::string_view text) noexcept;
// The enumerator name for messages: "User", ..., "LinkContainer".
std::string_view entity_kind_debug_name(EntityKind kind) noexcept;

namespace field_class {
using ReqText = std::string;
using Kind = EntityKind;
using OptText = std::optional<std::string>;
using OptBool = std::optional<bool>;
using OptInt = std::optional<std::int64_t>;
using OptReal = std::optional<double>;
}  // namespace field_class

struct Entity {
#define LUMORA_X(num, name, cls) field_class::cls name{};
  LUMORA_ENTITY_FIELDS(LUMORA_X)
#undef LUMORA_X
  bool operator==(const Entity&) const = default;
};

inline constexpr std::size_t ENTITY_FIELD_COUNT = 72;

// Field names in record order.
inline constexpr std::array<std::string_view, ENTITY_FIELD_COUNT> ENTITY_FIELD_NAMES = {
#define LUMORA_X(num, name, cls) #name,
    LUMORA_ENTITY_FIELDS(LUMORA_X)
#undef LUMORA_X
};

// 0..71 for a field name (byte-exact), 72 for anything else.
std::size_t entity_field_index(std::string_view key) noexcept;

// A deep copy sharing nothing with its source.
Entity entity_clone(const Entity& e);

// Record position of the field stored in table column `column` (0-based).
constexpr std::size_t FOLDER_SORT_ORDERS_FIELD = 33;
constexpr std::size_t field_of_column(std::size_t column) noexcept {
  if (column == ENTITY_FIELD_COUNT - 1) return FOLDER_SORT_ORDERS_FIELD;
  return column < FOLDER_SORT_ORDERS_FIELD ? column : column + 1;
}

// The 72 column names in table order (folderSortOrders last).
inline constexpr std::array<std::string_view, ENTITY_FIELD_COUNT> ENTITY_COLUMNS = [] {
  std::array<std::string_view, ENTITY_FIELD_COUNT> out{};
  for (std::size_t c = 0; c < ENTITY_FIELD_COUNT; ++c) out[c] = ENTITY_FIELD_NAMES[field_of_column(c)];
  return out;
}();

// Whole-row statements over ENTITY_COLUMNS, built once.
const std::string& insert_entity_sql();            // INSERT INTO entities (...) VALUES (?1, ..., ?72)
const std::string& insert_or_ignore_entity_sql();  // INSERT OR IGNORE INTO ...
const std::string& insert_or_replace_entity_sql(); // INSERT OR REPLACE INTO ...
const std::string& update_entity_sql();            // UPDATE entities SET kind = ?, ... WHERE id = ?

}  // namespace lumora::db
