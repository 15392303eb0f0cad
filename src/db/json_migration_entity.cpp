/*
 * Turns one parsed JSON record into a database row in three steps. json_entity_from_value reads
 * the fields and leaves absent ones unset, check_json_entity_kind reports the first missing or
 * unknown essential, and entity_row_values converts the result. The check belongs before the
 * conversion, which replaces missing essentials with defaults instead of failing. The field list
 * macro drives both reading and converting.
 */
#include "db/json_migration_entity.hpp"

#include <limits>
#include <unordered_map>

#include <fmt/format.h>

#include "db/entity_json.hpp"
#include "json_strict.hpp"
#include "utf8.hpp"

namespace lumora::db {

namespace {

using json_strict::Cursor;
using json_strict::Kind;
using json_strict::Status;


Status read_kind(Cursor& c, json_entity_kind::Text& out) { return json_strict::read_optional_string(c, out); }

Status read_kind(Cursor& c, json_entity_kind::Bool& out) { return json_strict::read_optional_bool(c, out); }

Status read_kind(Cursor& c, json_entity_kind::Int& out) { return json_strict::read_optional_i64(c, out); }

Status read_kind(Cursor& c, json_entity_kind::Real& out) { return json_strict::read_optional_f64(c, out); }

Status read_kind(Cursor& c, json_entity_kind::Json& out) {
  // Null is handled before capture so that it counts as absent; captured as a value, it would
  // later be stored as the text "null".
  auto k = c.peek();
  if (!k) return err(k.error());
  if (*k == Kind::Null) {
    c.take_null();
    out.reset();
    return {};
  }
  auto v = c.capture();
  if (!v) return err(v.error());
  out = std::move(v).value();
  return {};
}

using FieldReader = Status (*)(Cursor&, JsonEntity&);
// Indexed by the position json_entity_key_index returns, so the order must match JSON_ENTITY_KEYS.
constexpr FieldReader FIELD_READERS[JSON_ENTITY_FIELD_COUNT] = {
#define LUMORA_X(name, kind) [](Cursor& c, JsonEntity& e) { return read_kind(c, e.name); },
    LUMORA_JSON_ENTITY_FIELDS(LUMORA_X)
#undef LUMORA_X
};

std::size_t json_entity_key_index(std::string_view key) {
  // Built once on first use and never destroyed, so lookups stay valid during program exit. An
  // unknown key yields JSON_ENTITY_FIELD_COUNT, one past the last valid index.
  static const auto* index = [] {
    auto* m = new std::unordered_map<std::string_view, std::size_t>();
    for (std::size_t i = 0; i < JSON_ENTITY_FIELD_COUNT; ++i) m->emplace(JSON_ENTITY_KEYS[i], i);
    return m;
  }();
  auto it = index->find(key);
  return it == index->end() ? JSON_ENTITY_FIELD_COUNT : it->second;
}

constexpr std::array<bool, JSON_ENTITY_FIELD_COUNT> NONE_REQUIRED{};

void append_value(const nlohmann::json& v, std::string& out) {
  using T = nlohmann::json::value_t;
  // Writes compact JSON, recursing into nested values. Signed and unsigned integers are kept apart
  // so that values above the signed 64-bit range survive. Members come in the library's key order:
  // {"b":1,"a":[true]} becomes {"a":[true],"b":1}.
  switch (v.type()) {
    case T::null: out += "null"; return;
    case T::boolean: out += v.get<bool>() ? "true" : "false"; return;
    case T::number_unsigned: out += std::to_string(v.get<std::uint64_t>()); return;
    case T::number_integer: out += std::to_string(v.get<std::int64_t>()); return;
    case T::number_float: append_json_float(v.get<double>(), out); return;
    case T::string: append_json_string(v.get_ref<const std::string&>(), out); return;
    case T::array: {
      out += '[';
      bool first = true;
      for (const auto& e : v) {
        if (!first) out += ',';
        first = false;
        append_value(e, out);
      }
      out += ']';
      return;
    }
    case T::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, member] : v.items()) {
        if (!first) out += ',';
        first = false;
        append_json_string(key, out);
        out += ':';
        append_value(member, out);
      }
      out += '}';
      return;
    }
    default: out += "null"; return;
  }
}

// Field conversions into the row record.
template <class T>
void assign(std::optional<T>& dst, const std::optional<T>& src) {
  dst = src;
}
void assign(std::string& dst, const std::optional<std::string>& src) { dst = src.value_or(std::string()); }
void assign(EntityKind& dst, const std::optional<std::string>& src) {
  // A missing or unrecognised kind silently becomes File, which is why the kind is checked
  // beforehand.
  dst = entity_kind_from_str(src.value_or(std::string())).value_or(EntityKind::File);
}
void assign(std::optional<std::string>& dst, const std::optional<nlohmann::json>& src) {
  if (!src) dst.reset();
  else dst = json_value_text(*src);
}

constexpr std::array<std::string_view, 10> ACCEPTED_KINDS = {
    "user", "workspace", "directory", "file", "tag", "creator", "tagHierarchy", "tagGroup", "tagLink", "tagColorGroup"};

}  // namespace

std::string json_value_text(const nlohmann::json& v) {
  // A top-level string loses its quotes, while strings inside arrays or objects keep them: "a"
  // gives a, but ["a"] gives ["a"].
  if (v.is_string()) return v.get<std::string>();
  std::string out;
  append_value(v, out);
  return out;
}

Result<JsonEntity, std::string> json_entity_from_value(nlohmann::json value) {
  // The cursor reads from this value, so it must outlive c.
  const nlohmann::json owned = std::move(value);
  auto c = Cursor::over_value(owned);
  JsonEntity e;
  json_strict::RecordShape shape;
  shape.type_name = "JsonEntity";
  shape.keys = JSON_ENTITY_KEYS;
  // Missing keys pass here; check_json_entity_kind reports the essential ones with their row
  // number.
  shape.required = NONE_REQUIRED;
  shape.refuse_duplicates = false;
  shape.index_of = json_entity_key_index;
  auto r = json_strict::read_record(c, shape, [&e](std::size_t i, Cursor& cur) { return FIELD_READERS[i](cur, e); });
  if (!r) return err(std::move(r.error()));
  return e;
}

std::optional<std::string> check_json_entity_kind(const JsonEntity& e, std::uint64_t row) {
  // The id is tested first because the later messages print it. Returning nullopt means the record
  // is accepted. Kinds match exactly, so "File" is refused.
  if (!e.id) return fmt::format("row {}: missing id", row);
  if (!e.kind) return fmt::format("row {} (id={}): missing kind", row, *e.id);
  bool known = false;
  for (auto k : ACCEPTED_KINDS) known = known || k == *e.kind;
  if (!known) return fmt::format("row {} (id={}): unknown kind \"{}\"", row, *e.id, *e.kind);
  if (!e.createdAt) return fmt::format("row {} (id={}): missing createdAt", row, *e.id);
  if (!e.updatedAt) return fmt::format("row {} (id={}): missing updatedAt", row, *e.id);
  return std::nullopt;
}

Entity entity_row_values(const JsonEntity& e) {
  Entity out;
#define LUMORA_X(name, kind) assign(out.name, e.name);
  LUMORA_JSON_ENTITY_FIELDS(LUMORA_X)
#undef LUMORA_X
  if (out.name) out.nameLower = unicode_lower(*out.name);
  // The lower-cased name is computed after the field copies because it reads the converted name.
  return out;
}

}  // namespace lumora::db
