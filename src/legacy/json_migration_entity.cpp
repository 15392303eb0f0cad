#include "legacy/json_migration_entity.hpp"

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>
#include <unordered_map>

#include <fmt/format.h>

#include "db/entity_json.hpp"
#include "base/json_strict.hpp"
#include "base/utf8.hpp"

namespace lumora::legacy {

using namespace db;

namespace {

using json_strict::Cursor;
using json_strict::Kind;
using json_strict::Status;


Status read_kind(Cursor& c, json_entity_kind::Text& out) { return json_strict::read_optional_string(c, out); }

Status read_kind(Cursor& c, json_entity_kind::Bool& out) { return json_strict::read_optional_bool(c, out); }

Status read_kind(Cursor& c, json_entity_kind::Int& out) { return json_strict::read_optional_i64(c, out); }

Status read_kind(Cursor& c, json_entity_kind::Real& out) { return json_strict::read_optional_f64(c, out); }

Status read_kind(Cursor& c, json_entity_kind::Json& out) {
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
constexpr FieldReader FIELD_READERS[JSON_ENTITY_FIELD_COUNT] = {
#define LUMORA_X(name, kind) [](Cursor& c, JsonEntity& e) { return read_kind(c, e.name); },
    LUMORA_JSON_ENTITY_FIELDS(LUMORA_X)
#undef LUMORA_X
};

std::size_t json_entity_key_index(std::string_view key) {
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

// Field conversions into the row record; texts are moved, never copied.
template <class T>
void assign(std::optional<T>& dst, std::optional<T>& src) {
  dst = std::move(src);
}
void assign(std::string& dst, std::optional<std::string>& src) {
  if (src) dst = std::move(*src);
  else dst.clear();
}
void assign(EntityKind& dst, const std::optional<std::string>& src) {
  dst = entity_kind_from_str(src.value_or(std::string())).value_or(EntityKind::File);
}
void assign(std::optional<std::string>& dst, std::optional<nlohmann::json>& src) {
  if (!src) dst.reset();
  else dst = json_value_text(std::move(*src));
}

// The reader kit reads from a const value and copies each text it takes.
// Long texts and every JSON-value field are therefore lent out of the
// element before it is read (a placeholder of the same kind stays behind)
// and moved into the record after, so an element's text exists once.
enum class FieldKind { Text, Bool, Int, Real, Json };
constexpr FieldKind FIELD_KINDS[JSON_ENTITY_FIELD_COUNT] = {
#define LUMORA_X(name, kind) FieldKind::kind,
    LUMORA_JSON_ENTITY_FIELDS(LUMORA_X)
#undef LUMORA_X
};
// Shorter texts are cheaper copied than lent and put back.
constexpr std::size_t LEND_TEXT_BYTES = 1024;

struct Lent {
  std::size_t field;
  nlohmann::json value;
};

void lend(std::size_t field, nlohmann::json& member, std::vector<Lent>& out) {
  if (field >= JSON_ENTITY_FIELD_COUNT || member.is_null()) return;
  switch (FIELD_KINDS[field]) {
    case FieldKind::Text:
      // Only a string is read as text without complaint; anything else
      // stays for the reader to refuse.
      if (!member.is_string() || member.get_ref<const std::string&>().size() < LEND_TEXT_BYTES) return;
      out.push_back({field, std::move(member)});
      member = std::string();
      return;
    case FieldKind::Json:
      // Any value but null is accepted whole.
      if (member.is_primitive() && !member.is_string()) return;
      out.push_back({field, std::move(member)});
      member = false;
      return;
    default: return;
  }
}

std::vector<Lent> lend_long_values(nlohmann::json& value) {
  std::vector<Lent> out;
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) lend(json_entity_key_index(it.key()), it.value(), out);
  } else if (value.is_array()) {
    const std::size_t n = std::min(value.size(), JSON_ENTITY_FIELD_COUNT);
    for (std::size_t i = 0; i < n; ++i) lend(i, value[i], out);
  }
  return out;
}

void put_back(json_entity_kind::Text& f, nlohmann::json& v) { f = std::move(v.get_ref<std::string&>()); }
void put_back(json_entity_kind::Json& f, nlohmann::json& v) { f = std::move(v); }
template <class F>
void put_back(F&, nlohmann::json&) {}

using FieldPut = void (*)(JsonEntity&, nlohmann::json&);
constexpr FieldPut FIELD_PUTS[JSON_ENTITY_FIELD_COUNT] = {
#define LUMORA_X(name, kind) [](JsonEntity& e, nlohmann::json& v) { put_back(e.name, v); },
    LUMORA_JSON_ENTITY_FIELDS(LUMORA_X)
#undef LUMORA_X
};

constexpr std::array<std::string_view, 10> ACCEPTED_KINDS = {
    "user", "workspace", "directory", "file", "tag", "creator", "tagHierarchy", "tagGroup", "tagLink", "tagColorGroup"};

}  // namespace

std::string json_value_text(const nlohmann::json& v) {
  if (v.is_string()) return v.get<std::string>();
  std::string out;
  append_value(v, out);
  return out;
}

std::string json_value_text(nlohmann::json&& v) {
  if (v.is_string()) return std::move(v.get_ref<std::string&>());
  return json_value_text(std::as_const(v));
}

Result<JsonEntity, std::string> json_entity_from_value(nlohmann::json value) {
  std::vector<Lent> lent = lend_long_values(value);
  const nlohmann::json& owned = value;
  auto c = Cursor::over_value(owned);
  JsonEntity e;
  json_strict::RecordShape shape;
  shape.type_name = "JsonEntity";
  shape.keys = JSON_ENTITY_KEYS;
  shape.required = NONE_REQUIRED;
  shape.refuse_duplicates = false;
  shape.index_of = json_entity_key_index;
  auto r = json_strict::read_record(c, shape, [&e](std::size_t i, Cursor& cur) { return FIELD_READERS[i](cur, e); });
  if (!r) return err(std::move(r.error()));
  for (Lent& l : lent) FIELD_PUTS[l.field](e, l.value);
  return e;
}

std::optional<std::string> check_json_entity_kind(const JsonEntity& e, std::uint64_t row) {
  if (!e.id) return fmt::format("row {}: missing id", row);
  if (!e.kind) return fmt::format("row {} (id={}): missing kind", row, *e.id);
  bool known = false;
  for (auto k : ACCEPTED_KINDS) known = known || k == *e.kind;
  if (!known) return fmt::format("row {} (id={}): unknown kind \"{}\"", row, *e.id, *e.kind);
  if (!e.createdAt) return fmt::format("row {} (id={}): missing createdAt", row, *e.id);
  if (!e.updatedAt) return fmt::format("row {} (id={}): missing updatedAt", row, *e.id);
  return std::nullopt;
}

Entity entity_row_values(JsonEntity e) {
  Entity out;
#define LUMORA_X(name, kind) assign(out.name, e.name);
  LUMORA_JSON_ENTITY_FIELDS(LUMORA_X)
#undef LUMORA_X
  if (out.name) out.nameLower = unicode_lower(*out.name);
  return out;
}

}  // namespace lumora::legacy
