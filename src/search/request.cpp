/*
 * Turns parsed JSON into typed search filters and sort orders, or into an error text for input
 * that does not fit. For a filter, read_search_filter finds the tag's index in FILTER_TYPES and
 * passes it to read_body, which picks the variant and reads its fields through a json_strict
 * cursor. That index ties FILTER_TYPES, VARIANT_NAMES and the switch in read_body together.
 * Enumerated values work the same way, as positions in a name table cast to the enum, so the order
 * of each table carries meaning.
 */
#include "search/request.hpp"

#include <array>
#include <span>

#include <nlohmann/json.hpp>

namespace lumora::search {

using json_strict::Cursor;
using json_strict::Kind;
using json_strict::Status;
using nlohmann::json;

namespace {

// The position is the variant's index: "rating" is 2 and is read by case 2. A new type needs the
// same place in VARIANT_NAMES and a case of its own, because "link", the last one, is read by the
// switch's default and an added index would land there too.
constexpr std::array<std::string_view, 17> FILTER_TYPES = {
    "fileType", "tags",     "rating",         "favourite", "colorLabel", "dateAdded", "dateModified",
    "source",   "creator",  "hasDescription", "hasNotes",  "location",   "color",     "isNSFW",
    "derived",  "duplicate", "link"};
// Same order as FILTER_TYPES; read_variant hands the name at the filter's index to the record
// reader.
constexpr std::array<std::string_view, 17> VARIANT_NAMES = {
    "FileType", "Tags",    "Rating",         "Favourite", "ColorLabel", "DateAdded", "DateModified",
    "Source",   "Creator", "HasDescription", "HasNotes",  "Location",   "Color",     "IsNsfw",
    "Derived",  "Duplicate", "Link"};

// In this table and those below, the order has to match the enumerators, as read_enum_as casts the
// position found. file_type_name uses this one in the other direction.
constexpr std::array<std::string_view, 5> FILE_TYPES = {"image", "video", "canvas", "document", "directory"};
constexpr std::array<std::string_view, 5> TAG_MODES = {"any", "all", "exact", "none", "untagged"};
constexpr std::array<std::string_view, 3> RATING_OPS = {"gte", "eq", "lte"};
constexpr std::array<std::string_view, 3> LINK_MODES = {"has", "none", "exact-container"};
constexpr std::array<std::string_view, 7> SORT_FIELDS = {"relevance", "createdAt", "updatedAt", "name",
                                                         "rating",    "colorMatch", "sizeInBytes"};
constexpr std::array<std::string_view, 2> SORT_DIRECTIONS = {"asc", "desc"};

constexpr std::string_view FILTER_EXPECTED = "internally tagged enum SearchFilter";

// An enumerated value: its name as a string, or {"name": null}.
Status read_enum(Cursor& c, std::span<const std::string_view> names, std::size_t& out) {
  auto k = c.peek();
  if (!k) return err(k.error());
  std::string name;
  if (*k == Kind::String) {
    name = c.take_string();
  } else if (*k == Kind::Object && c.next_size() == std::optional<std::size_t>(1)) {
    if (auto r = c.begin_object(); !r) return r;
    auto more = c.next_key(name);
    if (!more) return err(more.error());
    // The name is checked before the value, so {"foo": 5} is reported as an unknown variant and
    // not as a wrong value type.
    bool known = false;
    for (auto n : names) known = known || n == name;
    if (!known) return err(json_strict::unknown_variant(name, names));
    auto vk = c.peek();
    if (!vk) return err(vk.error());
    if (*vk != Kind::Null) return err(c.type_error("unit variant"));
    c.take_null();
    // The object holds a single key, so this call finds no other; it takes the cursor past the end
    // of the object, ready for what follows.
    std::string rest;
    if (auto end = c.next_key(rest); !end) return err(end.error());
  } else {
    return err(c.type_error("string or map"));
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) {
      out = i;
      return {};
    }
  }
  return err(json_strict::unknown_variant(name, names));
}

template <class E>
Status read_enum_as(Cursor& c, std::span<const std::string_view> names, E& out) {
  // The cast is valid only if the enumerators of E count up from 0 in the order of `names`. On an
  // error `out` keeps its old value.
  std::size_t i = 0;
  if (auto r = read_enum(c, names, i); !r) return r;
  out = static_cast<E>(i);
  return {};
}

template <class E>
Status read_optional_enum(Cursor& c, std::span<const std::string_view> names, std::optional<E>& out) {
  auto k = c.peek();
  if (!k) return err(k.error());
  // An explicit null clears the value and is no error. Otherwise the name is read into a local
  // first, so `out` changes only on success.
  if (*k == Kind::Null) {
    c.take_null();
    out.reset();
    return {};
  }
  E v{};
  if (auto r = read_enum_as(c, names, v); !r) return r;
  out = v;
  return {};
}

Status read_bool(Cursor& c, bool& out) {
  auto k = c.peek();
  if (!k) return err(k.error());
  // Nothing is converted: 1 or "true" is a type error.
  if (*k != Kind::Bool) return err(c.type_error("a boolean"));
  out = c.take_bool();
  return {};
}

Status read_text_list(Cursor& c, std::vector<std::string>& out) {
  // The list is replaced, not extended. If an element fails, those before it stay in `out`, but
  // read_variant then returns the error and drops the whole value.
  out.clear();
  return json_strict::read_sequence(c, [&](Cursor& e) -> Status {
    std::string v;
    if (auto r = json_strict::read_string(e, v); !r) return r;
    out.push_back(std::move(v));
    return {};
  });
}

Status read_file_types(Cursor& c, std::vector<SearchFileType>& out) {
  // Repeats are kept: ["image", "image"] gives two entries.
  out.clear();
  return json_strict::read_sequence(c, [&](Cursor& e) -> Status {
    SearchFileType t{};
    if (auto r = read_enum_as(e, FILE_TYPES, t); !r) return r;
    out.push_back(t);
    return {};
  });
}

// One variant's fields from `body` (an object, or an array of the field
// values without the tag).
template <class T, std::size_t N, class F>
Result<SearchFilter, std::string> read_variant(const json& body, std::size_t index,
                                               const std::array<std::string_view, N>& keys,
                                               const std::array<bool, N>& required,
                                               const std::array<bool, N>& defaulted, F&& field) {
  // Starts from the defaults of T, so a member whose field is not read keeps its default.
  T value{};
  auto c = Cursor::over_value(body);
  // The three arrays run in parallel: entry i of each describes the same field, and that i is what
  // `field` receives. In the array form it is also the place of the value.
  json_strict::RecordShape shape{VARIANT_NAMES[index], keys, required, defaulted, true, nullptr};
  auto r = json_strict::read_record(c, shape, [&](std::size_t i, Cursor& cc) -> Status { return field(value, i, cc); });
  if (!r) return err(r.error());
  // Names the alternative outright, which needs T to occur exactly once in SearchFilter.
  return SearchFilter(std::in_place_type<T>, std::move(value));
}

template <std::size_t N>
constexpr std::array<bool, N> all(bool v) {
  std::array<bool, N> a{};
  for (auto& x : a) x = v;
  return a;
}

// `index` must come from read_tag. `body` is the whole object with its "type" key, or an array
// from which the tag has been taken off.
Result<SearchFilter, std::string> read_body(std::size_t index, const json& body) {
  using namespace filter;
  static constexpr std::array<std::string_view, 1> VALUE = {"value"};
  static constexpr std::array<std::string_view, 1> VALUES = {"values"};
  static constexpr std::array<bool, 1> YES1 = {true};
  static constexpr std::array<bool, 1> NO1 = {false};
  // The argument only carries the type: the helper reads T from it and ignores its value. The same
  // holds for the two helpers below.
  const auto bool_value = [&](auto tag) {
    using T = decltype(tag);
    return read_variant<T>(body, index, VALUE, YES1, NO1,
                           [](T& v, std::size_t, Cursor& c) { return read_bool(c, v.value); });
  };
  const auto text_value = [&](auto tag) {
    using T = decltype(tag);
    return read_variant<T>(body, index, VALUE, YES1, NO1,
                           [](T& v, std::size_t, Cursor& c) { return json_strict::read_string(c, v.value); });
  };
  const auto date_range = [&](auto tag) {
    using T = decltype(tag);
    static constexpr std::array<std::string_view, 2> KEYS = {"from", "to"};
    return read_variant<T>(body, index, KEYS, all<2>(false), all<2>(false), [](T& v, std::size_t i, Cursor& c) {
      // Position 0 is the lower end and 1 the upper. Both keys are neither required nor defaulted,
      // unlike the optional fields in the switch below, which are marked as defaulted.
      return json_strict::read_optional_string(c, i == 0 ? v.from : v.to);
    });
  };
  switch (index) {
    case 0:
      return read_variant<FileType>(body, index, VALUES, YES1, NO1,
                                    [](FileType& v, std::size_t, Cursor& c) { return read_file_types(c, v.values); });
    case 1: {
      // Only `mode` may be left out; both lists have to be present, even if empty. In array form
      // ["tags", "all", ["a"], []] arrives here as ["all", ["a"], []], so mode is 0, include 1 and
      // exclude 2.
      static constexpr std::array<std::string_view, 3> KEYS = {"mode", "include", "exclude"};
      static constexpr std::array<bool, 3> REQ = {false, true, true};
      static constexpr std::array<bool, 3> DEF = {true, false, false};
      return read_variant<Tags>(body, index, KEYS, REQ, DEF, [](Tags& v, std::size_t i, Cursor& c) -> Status {
        if (i == 0) return read_optional_enum(c, std::span<const std::string_view>(TAG_MODES), v.mode);
        return read_text_list(c, i == 1 ? v.include : v.exclude);
      });
    }
    case 2: {
      static constexpr std::array<std::string_view, 2> KEYS = {"operator", "value"};
      return read_variant<Rating>(body, index, KEYS, all<2>(true), all<2>(false),
                                  [](Rating& v, std::size_t i, Cursor& c) -> Status {
                                    if (i == 0) return read_enum_as(c, RATING_OPS, v.op);
                                    return json_strict::read_i64(c, v.value);
                                  });
    }
    case 3: return bool_value(Favourite{});
    case 4:
      return read_variant<ColorLabel>(body, index, VALUES, YES1, NO1, [](ColorLabel& v, std::size_t, Cursor& c) {
        return read_text_list(c, v.values);
      });
    case 5: return date_range(DateAdded{});
    case 6: return date_range(DateModified{});
    case 7: return text_value(Source{});
    case 8: return text_value(Creator{});
    case 9: return bool_value(HasDescription{});
    case 10: return bool_value(HasNotes{});
    case 11: {
      static constexpr std::array<std::string_view, 2> KEYS = {"directoryId", "path"};
      static constexpr std::array<bool, 2> REQ = {false, true};
      static constexpr std::array<bool, 2> DEF = {true, false};
      return read_variant<Location>(body, index, KEYS, REQ, DEF, [](Location& v, std::size_t i, Cursor& c) -> Status {
        if (i == 0) return json_strict::read_optional_string(c, v.directoryId);
        return json_strict::read_string(c, v.path);
      });
    }
    case 12: {
      static constexpr std::array<std::string_view, 1> KEYS = {"hex"};
      return read_variant<Color>(body, index, KEYS, YES1, NO1,
                                 [](Color& v, std::size_t, Cursor& c) { return json_strict::read_string(c, v.hex); });
    }
    case 13: return bool_value(IsNsfw{});
    case 14: {
      static constexpr std::array<std::string_view, 1> KEYS = {"derivationType"};
      static constexpr std::array<bool, 1> DEF = {true};
      return read_variant<Derived>(body, index, KEYS, NO1, DEF, [](Derived& v, std::size_t, Cursor& c) {
        return json_strict::read_optional_string(c, v.derivationType);
      });
    }
    case 15: return bool_value(Duplicate{});
    default: {
      // The switch below goes by these positions, so reordering the keys means reordering its
      // cases, and it would also change what the array form means.
      static constexpr std::array<std::string_view, 4> KEYS = {"mode", "kind", "containerId", "kindExclude"};
      static constexpr std::array<bool, 4> REQ = {true, true, false, false};
      static constexpr std::array<bool, 4> DEF = {false, false, true, true};
      return read_variant<Link>(body, index, KEYS, REQ, DEF, [](Link& v, std::size_t i, Cursor& c) -> Status {
        switch (i) {
          case 0: return read_enum_as(c, LINK_MODES, v.mode);
          case 1: return json_strict::read_string(c, v.kind);
          case 2: return json_strict::read_optional_string(c, v.containerId);
          default: return json_strict::read_optional_string(c, v.kindExclude);
        }
      });
    }
  }
}

// The comparison is exact, so "Tags" is an unknown variant while "tags" gives 1.
Result<std::size_t, std::string> read_tag(const json& tag) {
  if (!tag.is_string()) return err(json_strict::invalid_type(json_strict::describe(tag), "variant identifier"));
  const auto& text = tag.get_ref<const std::string&>();
  for (std::size_t i = 0; i < FILTER_TYPES.size(); ++i)
    if (FILTER_TYPES[i] == text) return i;
  return err(json_strict::unknown_variant(text, FILTER_TYPES));
}

}  // namespace

// `t` indexes the table directly and must hold one of its five values. The view points to static
// text and stays valid.
std::string_view file_type_name(SearchFileType t) { return FILE_TYPES[static_cast<std::size_t>(t)]; }

// Accepts two spellings of one filter: {"type": "favourite", "value": true} and ["favourite",
// true]. The tag is read first in both, since it decides which fields the rest may have.
Result<SearchFilter, std::string> read_search_filter(const json& v) {
  if (v.is_object()) {
    auto it = v.find("type");
    if (it == v.end()) return err(json_strict::missing_field("type"));
    auto index = read_tag(*it);
    if (!index) return err(std::move(index).error());
    return read_body(*index, v);
  }
  if (v.is_array()) {
    if (v.empty()) return err(json_strict::missing_field("type"));
    auto index = read_tag(v[0]);
    if (!index) return err(std::move(index).error());
    // Dropping the tag makes position 0 the variant's first field: ["rating", "gte", 3] becomes
    // ["gte", 3], with the operator at 0 and the value at 1.
    json rest = json::array();
    for (std::size_t i = 1; i < v.size(); ++i) rest.push_back(v[i]);
    return read_body(*index, rest);
  }
  return err(json_strict::invalid_type(json_strict::describe(v), FILTER_EXPECTED));
}

// Both keys are required. {"field": "createdAt", "direction": "desc"} finds position 1 in each
// table, giving CreatedAt and Desc. The result is filled field by field but returned only once the
// whole record has been read without error.
Result<SearchSort, std::string> read_search_sort(const json& v) {
  static constexpr std::array<std::string_view, 2> KEYS = {"field", "direction"};
  static constexpr std::array<bool, 2> REQ = {true, true};
  SearchSort s;
  auto c = Cursor::over_value(v);
  json_strict::RecordShape shape{"SearchSort", KEYS, REQ, {}, true, nullptr};
  auto r = json_strict::read_record(c, shape, [&](std::size_t i, Cursor& cc) -> Status {
    if (i == 0) return read_enum_as(cc, SORT_FIELDS, s.field);
    return read_enum_as(cc, SORT_DIRECTIONS, s.direction);
  });
  if (!r) return err(r.error());
  return s;
}

}  // namespace lumora::search
