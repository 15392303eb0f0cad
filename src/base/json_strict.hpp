// Strict readers for lumora's own records, from JSON text (files, request
// bodies) or from an already parsed value (command arguments).
//
// One cursor walks either source. Its messages are ours and fixed:
//   invalid type: <found>, expected <what>
//   invalid value: <found>, expected <what>
//   invalid length <n>, expected <what>
//   missing field `<key>` / duplicate field `<key>`
//   unknown variant `<name>`, expected one of `a`, `b`
// plus the syntax messages of the text parser ("expected value", "trailing
// comma", "EOF while parsing an object", "recursion limit exceeded", ...).
// Over text every message ends in " at line L column C"; over a value there
// is no position. Text nests at most 127 levels; skipped values may nest
// deeper, since they are only scanned.
#pragma once
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace lumora::json_strict {

using Status = Result<void, std::string>;

enum class Kind : std::uint8_t { Null, Bool, UInt, NegInt, Float, String, Array, Object };

// How a value is named in "invalid type" and "invalid value" messages:
// "null", "boolean `true`", "integer `5`", "floating point `3.0`",
// "string \"x\"" (escaped like a debug string), "sequence", "map".
std::string describe(const nlohmann::json& v);
std::string describe_string(std::string_view s);

std::string invalid_type(std::string_view found, std::string_view expected);
std::string invalid_value(std::string_view found, std::string_view expected);
std::string invalid_length(std::size_t n, std::string_view expected);
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
// "unknown variant `x`, expected one of `a`, `b`" (also the one- and
// two-name forms "expected `a`" and "expected `a` or `b`").
std::string unknown_variant(std::string_view name, std::span<const std::string_view> variants);

// "struct Name" and "struct Name with N elements" (" element" for one).
std::string record_text(std::string_view type_name);
std::string array_form_text(std::string_view type_name, std::size_t field_count);

class Cursor {
 public:
  static Cursor over_text(std::string_view text);
  static Cursor over_value(const nlohmann::json& value);

  Cursor(Cursor&&) noexcept;
  Cursor& operator=(Cursor&&) noexcept;
  ~Cursor();

  // Kind of the next value. Over text this reads a scalar into the cursor,
  // so syntax errors surface here.
  Result<Kind, std::string> peek();
  // Description of the peeked value.
  std::string describe_next();
  // "invalid type: <next>, expected <what>", consuming a scalar first so the
  // position points past it (a container's position is its bracket).
  std::string type_error(std::string_view expected);
  std::string value_error(std::string_view expected);

  // Scalars; call after peek() gave the matching kind.
  bool take_bool();
  std::uint64_t take_uint();
  std::uint64_t peeked_uint() const;  // the UInt that peek() found, unconsumed
  std::int64_t take_negint();
  double take_float();
  void take_null();
  std::string take_string();

  // Containers. next_element / next_key answer false at the end.
  Status begin_array();
  Result<bool, std::string> next_element();
  Status begin_object();
  Result<bool, std::string> next_key(std::string& key);

  // Past the next value without building it.
  Status skip();
  // The same, refusing what capture() refuses: nesting beyond the limit.
  Status skip_within_depth();
  // Makes skip() (and so a record's unknown keys) work as
  // skip_within_depth(); answers the setting it replaces.
  bool limit_skips(bool on);
  // A second cursor at the same place over the same source, to read a value
  // again (or later) with positions still counted from the start.
  Cursor fork() const;
  // The next value as a JSON value.
  Result<nlohmann::json, std::string> capture();
  // Over text: only whitespace may follow the top-level value.
  Status finish();

  // Appends the current position over text.
  std::string error(std::string message) const;
  // Appends the position of the next non-blank byte over text.
  std::string error_at_next(std::string message);
  bool is_text() const;
  // Elements of the array being read (values only; 0 over text).
  std::size_t array_length() const;
  // Members or elements of the next value when it is a container, read
  // without consuming it (values only; nullopt over text).
  std::optional<std::size_t> next_size() const;

 private:
  struct Impl;
  explicit Cursor(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Field readers shared by every record: a JSON string ("a string"), and a
// string or null (null leaves the field absent).
Status read_string(Cursor& c, std::string& out);
Status read_optional_string(Cursor& c, std::optional<std::string>& out);

// Integers in serde's words ("u32", "u64", "i64"): a negative or too large
// number is an invalid value, anything else an invalid type.
Status read_uint(Cursor& c, std::uint64_t max, std::string_view what, std::uint64_t& out);
template <class T>
Status read_unsigned(Cursor& c, std::string_view what, T& out) {
  std::uint64_t v = 0;
  if (auto s = read_uint(c, std::numeric_limits<T>::max(), what, v); !s) return s;
  out = static_cast<T>(v);
  return {};
}
Status read_i64(Cursor& c, std::int64_t& out);
// The same three with null as absent: a boolean ("a boolean"), a signed
// 64-bit integer ("i64"), a number ("f64").
Status read_optional_bool(Cursor& c, std::optional<bool>& out);
Status read_optional_i64(Cursor& c, std::optional<std::int64_t>& out);
Status read_optional_f64(Cursor& c, std::optional<double>& out);

// A JSON array ("a sequence"), handing each element to `element(cursor)`,
// which must consume it.
template <class F>
Status read_sequence(Cursor& c, F&& element) {
  auto k = c.peek();
  if (!k) return err(k.error());
  if (*k != Kind::Array) return err(c.type_error("a sequence"));
  if (auto s = c.begin_array(); !s) return s;
  for (;;) {
    auto more = c.next_element();
    if (!more) return err(more.error());
    if (!*more) return {};
    if (auto s = element(c); !s) return s;
  }
}

// Reads a whole text as one generic value: strict JSON, depth limit, no
// trailing characters.
Result<nlohmann::json, std::string> parse(std::string_view text);

// A record's shape, for the object and array forms.
struct RecordShape {
  std::string_view type_name;
  std::span<const std::string_view> keys;  // declaration order
  // Object form: a field marked here must be given ("missing field").
  std::span<const bool> required;
  // Array form: a field marked here takes its default when the array ends
  // before it; an unmarked one fails with the array-form text. Empty: none.
  std::span<const bool> defaulted;
  bool refuse_duplicates = true;
  // Faster key look-up for wide records: index, or keys.size() for none.
  std::size_t (*index_of)(std::string_view) = nullptr;
};

// Reads one record. `field(i, cursor)` reads the value of field i (and must
// consume it). Object form: members in source order, unknown keys skipped,
// a repeated known key refused when the shape says so, then the required
// fields checked in declaration order. Array form: element i is field i;
// a short array fails at the first missing required field with the
// array-form text; extra elements fail ("trailing characters" over text,
// "invalid length N, expected fewer elements in array" over a value).
// Anything else: "invalid type: ..., expected struct Name".
Status read_record(Cursor& c, const RecordShape& shape,
                   const std::function<Status(std::size_t, Cursor&)>& field);

}  // namespace lumora::json_strict
