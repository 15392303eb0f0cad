/*
 * Writes an Entity as compact JSON and reads one back strictly, from an object with field names or
 * from a positional array. Both directions expand LUMORA_ENTITY_FIELDS and let the C++ type of
 * each member choose the put or read_value overload; REQUIRED and JSON_MEMBERS are the parts kept
 * by hand. A read runs from entity_from_cursor through read_field to read_value, and the finished
 * entity must then pass entity_write_refusal. The first error ends the read and is handed up as
 * text.
 */
#include "db/entity_json.hpp"

#include <charconv>
#include <array>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/json_write.hpp"

namespace lumora::db {

using json_strict::Cursor;
using json_strict::Kind;
using json_strict::Status;

// ---- writer -----------------------------------------------------------------

void append_json_string(std::string_view text, std::string& out) { json_write::append_quoted(text, out); }

void append_json_float(double d, std::string& out) {
  // JSON has no spelling for NaN or infinity, so a non-finite number becomes null instead of
  // breaking the document.
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  out += json_write::float_text(d);
}

namespace {

// The flag first is shared by all puts of one object and is cleared only here, so an absent field
// leaves no stray comma. The name goes out unescaped, which works because the table's names are
// plain identifiers.
inline void key(std::string& out, bool& first, std::string_view name) {
  if (!first) out += ',';
  first = false;
  out += '"';
  out += name;
  out += "\":";
}

// Must stay declared ahead of the optional text overload. That one passes *v on, and if this
// overload were not yet visible the text would convert back to an optional and the call would
// recurse without end.
inline void put(std::string& out, bool& first, std::string_view name, const std::string& v) {
  key(out, first, name);
  append_json_string(v, out);
}
inline void put(std::string& out, bool& first, std::string_view name, EntityKind v) {
  key(out, first, name);
  out += '"';
  out += entity_kind_as_str(v);
  out += '"';
}
inline void put(std::string& out, bool& first, std::string_view name, const std::optional<std::string>& v) {
  if (v) put(out, first, name, *v);
}
inline void put(std::string& out, bool& first, std::string_view name, const std::optional<bool>& v) {
  if (!v) return;
  key(out, first, name);
  out += *v ? "true" : "false";
}
inline void put(std::string& out, bool& first, std::string_view name, const std::optional<std::int64_t>& v) {
  if (!v) return;
  key(out, first, name);
  // The longest value, -9223372036854775808, takes 20 characters, so the buffer cannot run out and
  // r.ec needs no check.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, *v);
  out.append(buf, r.ptr);
}
inline void put(std::string& out, bool& first, std::string_view name, const std::optional<double>& v) {
  if (!v) return;
  key(out, first, name);
  append_json_float(*v, out);
}

}  // namespace

void entity_to_json(const Entity& e, std::string& out) {
  out += '{';
  bool first = true;
// A field whose text is itself JSON goes out as a quoted string, not as a nested value:
// preferences holding {"a":1} becomes "preferences":"{\"a\":1}", the form the text reader takes
// back.
#define LUMORA_X(num, name, cls) put(out, first, #name, e.name);
  LUMORA_ENTITY_FIELDS(LUMORA_X)
#undef LUMORA_X
  out += '}';
}

void entities_to_json(const std::vector<Entity>& list, std::string& out) {
  out += '[';
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) out += ',';
    entity_to_json(list[i], out);
  }
  out += ']';
}

// ---- readers ------------------------------------------------------------------

namespace {

Status read_value(Cursor& c, std::string& out) { return json_strict::read_string(c, out); }

Status read_value(Cursor& c, std::optional<std::string>& out) { return json_strict::read_optional_string(c, out); }

Status read_value(Cursor& c, std::optional<bool>& out) { return json_strict::read_optional_bool(c, out); }

Status read_value(Cursor& c, std::optional<std::int64_t>& out) { return json_strict::read_optional_i64(c, out); }

Status read_value(Cursor& c, std::optional<double>& out) { return json_strict::read_optional_f64(c, out); }

Status unknown_kind(Cursor& c, std::string_view name) {
  return err(c.error(json_strict::unknown_variant(name, ENTITY_KIND_NAMES)));
}

// A kind comes either as a plain string or as an object with the kind as its single key and null
// as the value. The target is assigned only on success, so a failed read leaves it as it was.
Status read_value(Cursor& c, EntityKind& out) {
  auto k = c.peek();
  if (!k) return err(k.error());
  if (*k == Kind::String) {
    auto text = c.take_string();
    auto kind = entity_kind_from_str(text);
    if (!kind) return unknown_kind(c, text);
    out = *kind;
    return {};
  }
  if (*k != Kind::Object) return err(c.type_error("string or map"));
  // Where the cursor knows the size, a wrong count is refused before the object is entered. Where
  // it does not, the two next_key calls below do the counting.
  if (auto n = c.next_size(); n && *n != 1) return err(c.value_error("map with a single key"));
  if (auto r = c.begin_object(); !r) return r;
  std::string name;
  auto more = c.next_key(name);
  if (!more) return err(more.error());
  if (!*more) return err(c.error(json_strict::invalid_value("map", "map with a single key")));
  auto kind = entity_kind_from_str(name);
  if (!kind) return unknown_kind(c, name);
  auto vk = c.peek();
  if (!vk) return err(vk.error());
  if (*vk != Kind::Null) return err(c.type_error("unit"));
  c.take_null();
  // Asked once more after the value: a second key is an error, and finding none is what ends the
  // object.
  more = c.next_key(name);
  if (!more) return err(more.error());
  if (*more) return err(c.error(json_strict::invalid_value("map", "map with a single key")));
  out = *kind;
  return {};
}

// The case labels are the table's field numbers, so an index is a field number both for names and
// for array positions. Any other index skips its value, which keeps the cursor in step with the
// input.
Status read_field(Cursor& c, Entity& e, std::size_t index) {
  switch (index) {
#define LUMORA_X(num, name, cls) \
  case num: return read_value(c, e.name);
    LUMORA_ENTITY_FIELDS(LUMORA_X)
#undef LUMORA_X
    default: return c.skip();
  }
}

// Kept by hand beside the table: these are the numbers of its ReqText and Kind entries, so
// renumbering fields or adding a required one means a change here too.
constexpr std::array<bool, ENTITY_FIELD_COUNT> REQUIRED = [] {
  std::array<bool, ENTITY_FIELD_COUNT> r{};
  r[0] = r[1] = r[28] = r[29] = true;  // id, kind, createdAt, updatedAt
  return r;
}();

std::size_t text_bytes(const std::string& v) { return v.size(); }
std::size_t text_bytes(const std::optional<std::string>& v) { return v ? v->size() : 0; }
// Catches the member types that hold no text. Their length of 0 can never exceed the limit, so the
// check in entity_write_refusal can be expanded over the whole table.
template <class T>
std::size_t text_bytes(const T&) {
  return 0;
}

using TextMember = std::optional<std::string> Entity::*;
// The array size follows ENTITY_JSON_FIELDS, so an extra entry does not compile, but a missing one
// would leave a null member pointer that entity_write_refusal then dereferences. Change both lists
// together.
constexpr std::array<std::pair<std::string_view, TextMember>, ENTITY_JSON_FIELDS.size()> JSON_MEMBERS = {{
    {"preferences", &Entity::preferences},
    {"customFolderOrder", &Entity::customFolderOrder},
    {"folderSortOrders", &Entity::folderSortOrders},
    {"gridSettings", &Entity::gridSettings},
    {"contentTags", &Entity::contentTags},
    {"customMetadata", &Entity::customMetadata},
    {"metadataPreset", &Entity::metadataPreset},
    {"directoryPreferences", &Entity::directoryPreferences},
    {"smartFolders", &Entity::smartFolders},
    {"imageAdjustments", &Entity::imageAdjustments},
    {"colorPalette", &Entity::colorPalette},
    {"customization", &Entity::customization},
    {"inferredTags", &Entity::inferredTags},
    {"inferredStamp", &Entity::inferredStamp},
    {"roots", &Entity::roots},
}};

Result<Entity, std::string> checked(Entity e) {
  if (auto why = entity_write_refusal(e)) return err(std::move(*why));
  return e;
}

}  // namespace

// Lengths are checked first, so the JSON check below only parses texts within the limit. The limit
// counts bytes, not characters: 600,000 two-byte characters are 1,200,000 bytes and are refused,
// while exactly 1,048,576 bytes pass.
std::optional<std::string> entity_write_refusal(const Entity& e) {
#define LUMORA_X(num, field, cls)                                                                             \
  if (const std::size_t n = text_bytes(e.field); n > MAX_ENTITY_TEXT_BYTES)                                  \
    return fmt::format("field `{}` of entity {} is too long: {} bytes, at most {}", #field, e.id, n, \
                       MAX_ENTITY_TEXT_BYTES);
  LUMORA_ENTITY_FIELDS(LUMORA_X)
#undef LUMORA_X
  for (const auto& [name, member] : JSON_MEMBERS) {
    const std::optional<std::string>& value = e.*member;
    // accept only checks the syntax and builds no value. An absent field passes.
    if (value && !nlohmann::json::accept(*value))
      return fmt::format("field `{}` of entity {} is not valid JSON", name, e.id);
  }
  return std::nullopt;
}

Result<Entity, std::string> entity_from_json_array(Cursor& c) {
  Entity e;
  for (std::size_t f = 0; f < ENTITY_FIELD_COUNT; ++f) {
    auto more = c.next_element();
    if (!more) return err(more.error());
    // The count reported is the number of elements read so far: an array of 10 fails at f = 10
    // with length 10.
    if (!*more) return err(c.error(json_strict::invalid_length(f, ENTITY_ARRAY_TEXT)));
    if (auto r = read_field(c, e, f); !r) return err(r.error());
  }
  return e;
}

Result<Entity, std::string> entity_from_cursor(Cursor& c) {
  auto k = c.peek();
  if (!k) return err(k.error());
  if (*k == Kind::Array) {
    // Taken before begin_array, while the array is still the next value; it is needed only for the
    // message about surplus elements.
    const auto total = c.next_size();
    if (auto r = c.begin_array(); !r) return err(r.error());
    auto e = entity_from_json_array(c);
    if (!e) return e;
    auto more = c.next_element();
    if (!more) return err(more.error());
    // The positional reader stops after element 71, so surplus elements are detected here. Text
    // input reports the position of the surplus, a parsed value the full length, such as 73.
    if (*more) {
      if (c.is_text()) return err(c.error_at_next("trailing characters"));
      return err(json_strict::invalid_length(total.value_or(0), "fewer elements in array"));
    }
    return checked(std::move(*e));
  }
  if (*k != Kind::Object) return err(c.type_error(ENTITY_RECORD_TEXT));
  Entity e;
  json_strict::RecordShape shape{"Entity", ENTITY_FIELD_NAMES, REQUIRED, {}, true, &entity_field_index};
  // Names are matched to field numbers by entity_field_index, so keys may come in any order.
  auto r = json_strict::read_record(c, shape, [&](std::size_t i, Cursor& cc) { return read_field(cc, e, i); });
  if (!r) return err(r.error());
  return checked(std::move(e));
}

Result<Entity, std::string> entity_from_json(const nlohmann::json& v) {
  auto c = Cursor::over_value(v);
  return entity_from_cursor(c);
}

}  // namespace lumora::db
