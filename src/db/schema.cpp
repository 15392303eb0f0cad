/*
 * Maps entity kinds and field names to and from text, and builds the whole-row SQL for table
 * entities from the shared column list. Each statement is built on first use and kept in a
 * function-local static, so the returned reference stays valid for later calls.
 */
#include "db/schema.hpp"


namespace lumora::db {

std::string_view entity_kind_as_str(EntityKind kind) noexcept {
  // Indexes without a bounds check, so kind must be one of the declared enumerators.
  return ENTITY_KIND_NAMES[static_cast<std::size_t>(kind)];
}

std::optional<EntityKind> entity_kind_from_str(std::string_view text) noexcept {
  for (std::size_t i = 0; i < ENTITY_KIND_COUNT; ++i) {
    if (ENTITY_KIND_NAMES[i] == text) return static_cast<EntityKind>(i);
  }
  return std::nullopt;
}

std::string_view entity_kind_debug_name(EntityKind kind) noexcept {
  static constexpr std::array<std::string_view, ENTITY_KIND_COUNT> names = {
      "User", "Workspace", "Directory", "File", "Tag", "Creator",
      "TagHierarchy", "TagGroup", "TagLink", "TagColorGroup", "LinkContainer"};
  return names[static_cast<std::size_t>(kind)];
}

std::size_t entity_field_index(std::string_view key) noexcept {
  // Dispatch on length first: most keys differ there, and the reader calls
  // this for every member of every entity.
  for (std::size_t i = 0; i < ENTITY_FIELD_COUNT; ++i) {
    const auto& n = ENTITY_FIELD_NAMES[i];
    if (n.size() == key.size() && n == key) return i;
  }
  return ENTITY_FIELD_COUNT;
}

Entity entity_clone(const Entity& e) {
  Entity out;
// The field list expands to one assignment per field, so a field added there is copied too.
#define LUMORA_X(num, name, cls) out.name = e.name;
  LUMORA_ENTITY_FIELDS(LUMORA_X)
#undef LUMORA_X
  return out;
}

namespace {

std::string column_list() {
  std::string out;
  for (std::size_t c = 0; c < ENTITY_FIELD_COUNT; ++c) {
    if (c) out += ", ";
    out += ENTITY_COLUMNS[c];
  }
  return out;
}

std::string value_list() {
  std::string out;
  for (std::size_t c = 0; c < ENTITY_FIELD_COUNT; ++c) {
    if (c) out += ", ";
    // Numbers follow table columns, not record fields: ?33 takes field 32, ?34 takes field 34, and
    // ?72 takes field 33, folderSortOrders.
    out += "?" + std::to_string(c + 1);
  }
  return out;
}

std::string insert_text(std::string_view verb) {
  return std::string(verb) + " INTO entities (" + column_list() + ") VALUES (" + value_list() + ")";
}

}  // namespace

const std::string& insert_entity_sql() {
  static const std::string s = insert_text("INSERT");
  return s;
}

const std::string& insert_or_ignore_entity_sql() {
  static const std::string s = insert_text("INSERT OR IGNORE");
  return s;
}

const std::string& insert_or_replace_entity_sql() {
  static const std::string s = insert_text("INSERT OR REPLACE");
  return s;
}

const std::string& update_entity_sql() {
  static const std::string s = [] {
    std::string out = "UPDATE entities SET ";
    // Column 0 is the id and stays out of SET. Plain ? marks number from the left, so column 1
    // binds at 1, column 71 at 71, and the id comes last at 72.
    for (std::size_t c = 1; c < ENTITY_FIELD_COUNT; ++c) {
      if (c > 1) out += ", ";
      out += ENTITY_COLUMNS[c];
      out += " = ?";
    }
    out += " WHERE id = ?";
    return out;
  }();
  return s;
}

}  // namespace lumora::db
