// Entities for tests: the four required fields, or every field set.
#pragma once
#include <string>

#include "db/schema.hpp"

namespace lumora::test {

inline db::Entity minimal_entity(std::string id = "e1", db::EntityKind kind = db::EntityKind::File) {
  db::Entity e;
  e.id = std::move(id);
  e.kind = kind;
  e.createdAt = "2026-01-01T00:00:00.000Z";
  e.updatedAt = "2026-01-02T00:00:00.000Z";
  return e;
}

namespace detail {
inline void fill(std::string& v, std::size_t n) { v = "v" + std::to_string(n); }
inline void fill(db::EntityKind& v, std::size_t) { v = db::EntityKind::TagColorGroup; }
// Valid JSON, since some text fields must hold JSON.
inline void fill(std::optional<std::string>& v, std::size_t n) { v = "[\"text " + std::to_string(n) + "\"]"; }
inline void fill(std::optional<bool>& v, std::size_t n) { v = n % 2 == 0; }
inline void fill(std::optional<std::int64_t>& v, std::size_t n) { v = -static_cast<std::int64_t>(n) * 1000; }
inline void fill(std::optional<double>& v, std::size_t n) { v = static_cast<double>(n) + 0.25; }
}  // namespace detail

// Every one of the 72 fields present, each with a value of its own.
inline db::Entity full_entity() {
  db::Entity e;
#define LUMORA_X(num, name, cls) detail::fill(e.name, num);
  LUMORA_ENTITY_FIELDS(LUMORA_X)
#undef LUMORA_X
  return e;
}

}  // namespace lumora::test
