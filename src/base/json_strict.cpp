/*
 * Reads JSON through one pull cursor over either raw text or an already built nlohmann value, and
 * words the failures. Callers peek() at the kind of the next value, then take, enter, skip or
 * capture it; next_element() and next_key() step through an entered container and leave it when
 * they return false. In text mode peeking a scalar parses it into Impl's fields; in value mode
 * Impl::next points at the node and frames holds the open containers. The read functions at the
 * end use only these calls, so they serve both modes.
 */
#include "base/json_strict.hpp"

#include <charconv>
#include <cmath>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "base/json_escape.hpp"
#include "base/json_write.hpp"
#include "base/utf8.hpp"

namespace lumora::json_strict {

// ---- messages -------------------------------------------------------------

std::string describe_string(std::string_view s) {
  std::string out = "string \"";
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
  const auto n = static_cast<std::int32_t>(s.size());
  std::int32_t i = 0;
  while (i < n) {
    const std::int32_t start = i;
    UChar32 c;
    U8_NEXT(p, i, n, c);
    // U8_NEXT has already moved i past the ill-formed sequence, so each one yields a single marker
    // and the loop goes on.
    if (c < 0) {
      out += "\\u{fffd}";
      continue;
    }
    // In these cases `continue` resumes the while loop, so the character is not written a second
    // time below.
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case 0: out += "\\0"; continue;
      case '\t': out += "\\t"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      default: break;
    }
    const auto cat = static_cast<UCharCategory>(u_charType(c));
    const bool unprintable = cat == U_CONTROL_CHAR || cat == U_FORMAT_CHAR || cat == U_SURROGATE ||
                             cat == U_PRIVATE_USE_CHAR || cat == U_UNASSIGNED ||
                             cat == U_LINE_SEPARATOR || cat == U_PARAGRAPH_SEPARATOR ||
                             (cat == U_SPACE_SEPARATOR && c != ' ');
    if (unprintable || u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND)) {
      char buf[16];
      auto r = std::to_chars(buf, buf + sizeof buf, static_cast<std::uint32_t>(c), 16);
      out += "\\u{";
      out.append(buf, r.ptr);
      out += '}';
    } else {
      // Copies the character's original bytes, from start up to where U8_NEXT left i.
      out.append(s.data() + start, static_cast<std::size_t>(i - start));
    }
  }
  out += '"';
  return out;
}

// Scalars are named with their value, strings in full, but containers only by kind, so their
// contents do not enter a message.
std::string describe(const nlohmann::json& v) {
  using T = nlohmann::json::value_t;
  switch (v.type()) {
    case T::null: return "null";
    case T::boolean: return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case T::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case T::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case T::number_float: return "floating point `" + json_write::float_text(v.get<double>()) + "`";
    case T::string: return describe_string(v.get_ref<const std::string&>());
    case T::array: return "sequence";
    case T::object: return "map";
    case T::binary: return "byte array";
    case T::discarded: break;
  }
  return "value";
}

std::string invalid_type(std::string_view found, std::string_view expected) {
  std::string out = "invalid type: ";
  out += found;
  out += ", expected ";
  out += expected;
  return out;
}

std::string invalid_value(std::string_view found, std::string_view expected) {
  std::string out = "invalid value: ";
  out += found;
  out += ", expected ";
  out += expected;
  return out;
}

std::string invalid_length(std::size_t n, std::string_view expected) {
  return "invalid length " + std::to_string(n) + ", expected " + std::string(expected);
}

std::string missing_field(std::string_view key) { return "missing field `" + std::string(key) + "`"; }
std::string duplicate_field(std::string_view key) { return "duplicate field `" + std::string(key) + "`"; }

// The list is worded by its length: two names give "expected `a` or `b`", three give "expected one
// of `a`, `b`, `c`".
std::string unknown_variant(std::string_view name, std::span<const std::string_view> variants) {
  std::string out = "unknown variant `" + std::string(name) + "`, ";
  if (variants.empty()) return out + "there are no variants";
  out += "expected ";
  if (variants.size() == 1) return out + "`" + std::string(variants[0]) + "`";
  if (variants.size() == 2)
    return out + "`" + std::string(variants[0]) + "` or `" + std::string(variants[1]) + "`";
  out += "one of ";
  for (std::size_t i = 0; i < variants.size(); ++i) {
    if (i) out += ", ";
    out += '`';
    out += variants[i];
    out += '`';
  }
  return out;
}

std::string record_text(std::string_view type_name) { return "struct " + std::string(type_name); }

std::string array_form_text(std::string_view type_name, std::size_t field_count) {
  return record_text(type_name) + " with " + std::to_string(field_count) +
         (field_count == 1 ? " element" : " elements");
}

// ---- cursor ---------------------------------------------------------------

namespace {

// enter() fails when the countdown reaches 0, so 127 containers may be open at once and the 128th
// is refused.
constexpr int DEPTH_LIMIT = 128;

// One open container in value mode. It points into the caller's tree, so that tree must stay alive
// and unchanged while the cursor walks it.
struct Frame {
  const nlohmann::json* node;
  std::size_t index = 0;                       // arrays
  nlohmann::json::const_iterator it;           // objects
};

}  // namespace

// State for both modes, of which one half is in use, as text_mode says. It is copyable, which
// fork() relies on; a copy shares the text or tree and owns the rest.
struct Cursor::Impl {
  bool text_mode;
  // text
  std::string_view text;
  // The next unread byte. After a scalar is peeked it is already past that scalar; after a
  // container is peeked it is still on the opening bracket.
  std::size_t pos = 0;
  int remaining_depth = DEPTH_LIMIT;
  bool skips_limited = false;
  std::vector<bool> first;  // per open container: no element read yet
  // True while a peeked value waits to be consumed. Taking, skipping or entering clears it; left
  // set, the next peek_text() would report the old value again.
  bool peeked = false;
  Kind kind = Kind::Null;
  bool b = false;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double d = 0;
  // Shared by string values and object keys, so a key must be moved out before the value after it
  // is peeked.
  std::string s;
  // value
  const nlohmann::json* next = nullptr;
  std::vector<Frame> frames;

  // Position of the last consumed byte (or, with `peek`, of the next one).
  std::string at(std::string message, std::size_t p) const {
    std::size_t line = 1, line_start = 0;
    for (std::size_t k = 0; k < p && k < text.size(); ++k) {
      if (text[k] == '\n') {
        ++line;
        line_start = k + 1;
      }
    }
    return message + " at line " + std::to_string(line) + " column " + std::to_string(p - line_start);
  }
  std::string here(std::string m) const { return at(std::move(m), pos); }
  std::string peek_err(std::string m) const { return at(std::move(m), pos + 1); }

  void ws() {
    while (pos < text.size()) {
      char c = text[pos];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      ++pos;
    }
  }

  // A mismatch is reported at the differing byte: "nulx" fails at column 4, while "nul" is an end
  // of input.
  Status literal(std::string_view word) {
    for (char w : word) {
      if (pos >= text.size()) return err(here("EOF while parsing a value"));
      if (text[pos] != w) return err(peek_err("expected ident"));
      ++pos;
    }
    return {};
  }

  // At the opening quote.
  Status string(std::string& out) {
    out.clear();
    ++pos;
    for (;;) {
      // Plain bytes are gathered into a run, checked as UTF-8 and appended in one go. A run ends
      // at a quote, a backslash or a control byte; these are all ASCII, so they cannot split a
      // well-formed multi-byte character.
      std::size_t run = pos;
      while (pos < text.size()) {
        auto c = static_cast<unsigned char>(text[pos]);
        if (c == '"' || c == '\\' || c < 0x20) break;
        ++pos;
      }
      if (pos > run) {
        auto piece = text.substr(run, pos - run);
        const auto* p = reinterpret_cast<const std::uint8_t*>(piece.data());
        const auto n = static_cast<std::int32_t>(piece.size());
        for (std::int32_t k = 0; k < n;) {
          UChar32 c;
          U8_NEXT(p, k, n, c);
          if (c < 0) return err(at("invalid unicode code point", run + static_cast<std::size_t>(k)));
        }
        out.append(piece);
      }
      if (pos >= text.size()) return err(here("EOF while parsing a string"));
      char c = text[pos];
      if (c == '"') {
        ++pos;
        return {};
      }
      if (c != '\\') {
        // Counts the control byte as consumed, so the error points at it.
        ++pos;
        return err(here("control character (\\u0000-\\u001F) found while parsing a string"));
      }
      // decode_json_escape() expects pos just past the backslash. On None the break leaves only
      // the switch, and the outer loop starts the next run.
      ++pos;
      switch (decode_json_escape(text, pos, out)) {
        case JsonEscapeError::None: break;
        case JsonEscapeError::Truncated: return err(here("EOF while parsing a string"));
        case JsonEscapeError::Invalid: return err(here("invalid escape"));
        case JsonEscapeError::LoneSurrogate: return err(here("lone leading surrogate in hex escape"));
        case JsonEscapeError::MissingLowEscape: return err(here("unexpected end of hex escape"));
      }
    }
  }

  // Checks the JSON grammar by hand, then converts exactly the accepted bytes. What follows is not
  // examined: "12abc" reads as 12, and the letters are left for advance() or finish() to refuse.
  Status number() {
    const std::size_t start = pos;
    bool neg = false;
    if (text[pos] == '-') {
      neg = true;
      ++pos;
    }
    auto digit = [&] { return pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; };
    if (pos >= text.size()) return err(here("EOF while parsing a value"));
    if (!digit()) return err(peek_err("invalid number"));
    // A leading zero must stand alone, so "01" fails at its second digit while "0" and "0.5" pass.
    if (text[pos] == '0') {
      ++pos;
      if (digit()) return err(peek_err("invalid number"));
    } else {
      while (digit()) ++pos;
    }
    bool is_float = false;
    if (pos < text.size() && text[pos] == '.') {
      ++pos;
      is_float = true;
      if (pos >= text.size()) return err(here("EOF while parsing a value"));
      if (!digit()) return err(peek_err("invalid number"));
      while (digit()) ++pos;
    }
    if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
      ++pos;
      is_float = true;
      if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) ++pos;
      if (pos >= text.size()) return err(here("EOF while parsing a value"));
      if (!digit()) return err(peek_err("invalid number"));
      while (digit()) ++pos;
    }
    const char* b0 = text.data() + start;
    const char* e0 = text.data() + pos;
    // An integer that fits neither branch falls through and is read as a double:
    // 18446744073709551616, one above the uint64 maximum, becomes a Float.
    if (!is_float) {
      if (neg) {
        std::int64_t v;
        auto r = std::from_chars(b0, e0, v);
        if (r.ec == std::errc()) {
          if (v == 0) {
            kind = Kind::UInt;  // "-0" is the integer 0
            u = 0;
          } else {
            // NegInt therefore holds only values below zero, so range checks can treat it as out
            // of range for unsigned targets.
            kind = Kind::NegInt;
            i = v;
          }
          return {};
        }
      } else {
        std::uint64_t v;
        auto r = std::from_chars(b0, e0, v);
        if (r.ec == std::errc()) {
          kind = Kind::UInt;
          u = v;
          return {};
        }
      }
    }
    // "1e999" ends as "number out of range", while "1e-400" becomes 0.0, or -0.0 with a minus
    // sign.
    double v = 0;
    auto r = std::from_chars(b0, e0, v);
    if (r.ec == std::errc::result_out_of_range || !std::isfinite(v)) {
      // Underflow (a negative exponent) reads as zero; overflow is out of range.
      auto tail = std::string_view(b0, static_cast<std::size_t>(e0 - b0));
      if (r.ec == std::errc::result_out_of_range &&
          (tail.find("e-") != std::string_view::npos || tail.find("E-") != std::string_view::npos)) {
        v = neg ? -0.0 : 0.0;
      } else {
        return err(here("number out of range"));
      }
    }
    kind = Kind::Float;
    d = v;
    return {};
  }

  // Scalars are parsed and consumed here, containers only recognised. Repeated calls are cheap and
  // return the same kind until the value is consumed.
  Result<Kind, std::string> peek_text() {
    if (peeked) return kind;
    ws();
    if (pos >= text.size()) return err(here("EOF while parsing a value"));
    switch (text[pos]) {
      case '{': kind = Kind::Object; break;
      case '[': kind = Kind::Array; break;
      case '"':
        if (auto r = string(s); !r) return err(r.error());
        kind = Kind::String;
        break;
      case 't':
        if (auto r = literal("true"); !r) return err(r.error());
        kind = Kind::Bool;
        b = true;
        break;
      case 'f':
        if (auto r = literal("false"); !r) return err(r.error());
        kind = Kind::Bool;
        b = false;
        break;
      case 'n':
        if (auto r = literal("null"); !r) return err(r.error());
        kind = Kind::Null;
        break;
      default:
        if (text[pos] == '-' || (text[pos] >= '0' && text[pos] <= '9')) {
          if (auto r = number(); !r) return err(r.error());
        } else {
          return err(peek_err("expected value"));
        }
    }
    peeked = true;
    return kind;
  }

  Status enter(char open) {
    // pos is still on the bracket here, so the error names the byte before it. advance() gives the
    // level back when the container closes.
    if (--remaining_depth == 0) return err(here("recursion limit exceeded"));
    (void)open;
    ++pos;
    peeked = false;
    first.push_back(true);
    return {};
  }

  // Shared by arrays (close ']') and objects (close '}').
  Result<bool, std::string> advance(char close, const char* eof, const char* expect) {
    ws();
    if (pos >= text.size()) return err(here(eof));
    // Read and cleared before the close test, so the element after this one will need a comma.
    // "[]" ends at once; "[1,]" consumes the comma on its second call and then meets the bracket,
    // a trailing comma.
    const bool was_first = first.back();
    first.back() = false;
    if (text[pos] == close) {
      ++pos;
      first.pop_back();
      ++remaining_depth;
      return false;
    }
    if (!was_first) {
      if (text[pos] != ',') return err(peek_err(expect));
      ++pos;
      ws();
      if (pos >= text.size()) return err(here("EOF while parsing a value"));
      if (text[pos] == close) return err(peek_err("trailing comma"));
    }
    // On success whitespace is skipped and pos is inside the text, at the element or key;
    // key_text() depends on that.
    return true;
  }

  // Reads the fields filled by the last peek_text(), so it describes a stale value unless one was
  // peeked first.
  std::string describe_peeked() const {
    switch (kind) {
      case Kind::Null: return "null";
      case Kind::Bool: return b ? "boolean `true`" : "boolean `false`";
      case Kind::UInt: return "integer `" + std::to_string(u) + "`";
      case Kind::NegInt: return "integer `" + std::to_string(i) + "`";
      case Kind::Float: return "floating point `" + json_write::float_text(d) + "`";
      case Kind::String: return describe_string(s);
      case Kind::Array: return "sequence";
      case Kind::Object: return "map";
    }
    return "value";
  }

  // Scans past one value; nesting is tracked by a counter, not recursion.
  // `limited` holds it to the depth limit as capture_text does, failing at
  // the same place with the same words.
  Status skip_text(bool limited = false) {
    // Skipped content is still parsed in full, so malformed strings, numbers or separators inside
    // it fail as they would when read.
    auto k = peek_text();
    if (!k) return err(k.error());
    if (*k != Kind::Array && *k != Kind::Object) {
      peeked = false;
      return {};
    }
    // Holds the closing bracket expected at each open level. Together with `first` it replaces the
    // call stack, so an unlimited scan can go deeper than the depth limit.
    std::vector<char> stack;
    auto open = [&](Kind kk) -> Status {
      if (limited && --remaining_depth == 0) return err(here("recursion limit exceeded"));
      stack.push_back(kk == Kind::Array ? ']' : '}');
      ++pos;
      peeked = false;
      first.push_back(true);
      return {};
    };
    if (auto r = open(*k); !r) return r;
    while (!stack.empty()) {
      const bool arr = stack.back() == ']';
      Result<bool, std::string> more = arr ? advance(']', "EOF while parsing a list", "expected `,` or `]`")
                                           : advance('}', "EOF while parsing an object", "expected `,` or `}`");
      if (!more) return err(more.error());
      if (!*more) {
        // advance() restored a depth level an unlimited scan never took.
        if (!limited) --remaining_depth;
        stack.pop_back();
        continue;
      }
      if (!arr) {
        if (auto r = key_text(); !r) return err(r.error());
      }
      auto vk = peek_text();
      if (!vk) return err(vk.error());
      if (*vk == Kind::Array || *vk == Kind::Object) {
        if (auto r = open(*vk); !r) return r;
      } else {
        peeked = false;
      }
    }
    return {};
  }

  // At a member: reads the key and the colon.
  Status key_text() {
    // No bounds check is needed because advance() returned true just before.
    if (text[pos] != '"') return err(peek_err("key must be a string"));
    if (auto r = string(s); !r) return r;
    ws();
    if (pos >= text.size()) return err(here("EOF while parsing an object"));
    if (text[pos] != ':') return err(peek_err("expected `:`"));
    ++pos;
    return {};
  }

  // Builds the value recursively; enter() bounds the recursion, and containers the cursor already
  // has open count towards the limit.
  Result<nlohmann::json, std::string> capture_text() {
    auto k = peek_text();
    if (!k) return err(k.error());
    switch (*k) {
      case Kind::Null: peeked = false; return nlohmann::json(nullptr);
      case Kind::Bool: peeked = false; return nlohmann::json(b);
      // Keeps the number unsigned, so describe() and capture agree on how it was read.
      case Kind::UInt: peeked = false; return nlohmann::json(u);
      case Kind::NegInt: peeked = false; return nlohmann::json(i);
      case Kind::Float: peeked = false; return nlohmann::json(d);
      case Kind::String: peeked = false; return nlohmann::json(std::move(s));
      case Kind::Array: {
        if (auto r = enter('['); !r) return err(r.error());
        auto out = nlohmann::json::array();
        for (;;) {
          auto more = advance(']', "EOF while parsing a list", "expected `,` or `]`");
          if (!more) return err(more.error());
          if (!*more) return out;
          auto v = capture_text();
          if (!v) return v;
          out.push_back(std::move(*v));
        }
      }
      case Kind::Object: {
        if (auto r = enter('{'); !r) return err(r.error());
        auto out = nlohmann::json::object();
        for (;;) {
          auto more = advance('}', "EOF while parsing an object", "expected `,` or `}`");
          if (!more) return err(more.error());
          if (!*more) return out;
          if (auto r = key_text(); !r) return err(r.error());
          // Moved out first because capturing a string value would overwrite s.
          std::string key = std::move(s);
          auto v = capture_text();
          if (!v) return v;
          out[std::move(key)] = std::move(*v);  // a repeated key keeps the last value
        }
      }
    }
    return err(here("expected value"));
  }
};

Cursor::Cursor(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here, where Impl is complete: unique_ptr needs the full type to destroy it.
Cursor::Cursor(Cursor&&) noexcept = default;
Cursor& Cursor::operator=(Cursor&&) noexcept = default;
Cursor::~Cursor() = default;

// Keeps only a view, so the text must outlive the cursor and its forks.
Cursor Cursor::over_text(std::string_view text) {
  auto impl = std::make_unique<Impl>();
  impl->text_mode = true;
  impl->text = text;
  return Cursor(std::move(impl));
}

// Points at the caller's value without copying it; it must outlive the cursor and its forks.
Cursor Cursor::over_value(const nlohmann::json& value) {
  auto impl = std::make_unique<Impl>();
  impl->text_mode = false;
  impl->next = &value;
  return Cursor(std::move(impl));
}

// Skips whitespace so the position is that of the first byte of the next item, not of the last one
// consumed. A value has no positions and returns the message as it is.
std::string Cursor::error_at_next(std::string message) {
  auto& m = *impl_;
  if (!m.text_mode) return message;
  m.ws();
  return m.peek_err(std::move(message));
}

bool Cursor::is_text() const { return impl_->text_mode; }

std::string Cursor::error(std::string message) const {
  return impl_->text_mode ? impl_->here(std::move(message)) : message;
}

Result<Kind, std::string> Cursor::peek() {
  auto& m = *impl_;
  if (m.text_mode) return m.peek_text();
  using T = nlohmann::json::value_t;
  // next is null once the value has been consumed and no further element or member was stepped to.
  if (!m.next) return err(std::string("expected value"));
  switch (m.next->type()) {
    case T::null: return Kind::Null;
    case T::boolean: return Kind::Bool;
    case T::number_unsigned: return Kind::UInt;
    // A tree may store a non-negative number as signed. Reporting it as UInt gives both modes the
    // same kinds.
    case T::number_integer: return m.next->get<std::int64_t>() < 0 ? Kind::NegInt : Kind::UInt;
    case T::number_float: return Kind::Float;
    case T::string: return Kind::String;
    case T::array: return Kind::Array;
    case T::object: return Kind::Object;
    default: return Kind::Null;
  }
}

std::string Cursor::describe_next() {
  auto& m = *impl_;
  if (m.text_mode) {
    (void)m.peek_text();
    return m.describe_peeked();
  }
  return m.next ? describe(*m.next) : std::string("value");
}

std::string Cursor::type_error(std::string_view expected) {
  auto& m = *impl_;
  std::string msg = invalid_type(describe_next(), expected);
  if (!m.text_mode) return msg;
  // A container has not been entered, so the error points at its bracket; a scalar is already
  // parsed, so the error points at its last byte. For text "[1]" the column is 1, for "true" it is
  // 4.
  if (m.kind == Kind::Array || m.kind == Kind::Object) return m.peek_err(std::move(msg));
  m.peeked = false;
  return m.here(std::move(msg));
}

std::string Cursor::value_error(std::string_view expected) {
  auto& m = *impl_;
  std::string msg = invalid_value(describe_next(), expected);
  if (!m.text_mode) return msg;
  if (m.kind == Kind::Array || m.kind == Kind::Object) return m.peek_err(std::move(msg));
  m.peeked = false;
  return m.here(std::move(msg));
}

// As with the other take calls, peek() must have returned the matching kind; the kind is not
// checked again. Exchanging next for null marks the value consumed.
bool Cursor::take_bool() {
  auto& m = *impl_;
  if (m.text_mode) {
    m.peeked = false;
    return m.b;
  }
  return std::exchange(m.next, nullptr)->get<bool>();
}

std::uint64_t Cursor::take_uint() {
  auto& m = *impl_;
  if (m.text_mode) {
    m.peeked = false;
    return m.u;
  }
  auto* v = std::exchange(m.next, nullptr);
  // Serves the signed storage that peek() reports as UInt; the value is not negative, so the cast
  // keeps it.
  return v->is_number_unsigned() ? v->get<std::uint64_t>() : static_cast<std::uint64_t>(v->get<std::int64_t>());
}

// Looks without consuming, so a range check can still describe the number when it refuses it.
std::uint64_t Cursor::peeked_uint() const {
  const auto& m = *impl_;
  if (m.text_mode) return m.u;
  return m.next->is_number_unsigned() ? m.next->get<std::uint64_t>()
                                      : static_cast<std::uint64_t>(m.next->get<std::int64_t>());
}

std::int64_t Cursor::take_negint() {
  auto& m = *impl_;
  if (m.text_mode) {
    m.peeked = false;
    return m.i;
  }
  return std::exchange(m.next, nullptr)->get<std::int64_t>();
}

double Cursor::take_float() {
  auto& m = *impl_;
  if (m.text_mode) {
    m.peeked = false;
    return m.d;
  }
  return std::exchange(m.next, nullptr)->get<double>();
}

void Cursor::take_null() {
  auto& m = *impl_;
  if (m.text_mode) m.peeked = false;
  else m.next = nullptr;
}

std::string Cursor::take_string() {
  auto& m = *impl_;
  if (m.text_mode) {
    m.peeked = false;
    return std::move(m.s);
  }
  return std::exchange(m.next, nullptr)->get<std::string>();
}

// Call after peek() returned Array: text mode steps over one byte on trust that it is the bracket.
// Value mode has no depth limit.
Status Cursor::begin_array() {
  auto& m = *impl_;
  if (m.text_mode) return m.enter('[');
  m.frames.push_back(Frame{std::exchange(m.next, nullptr), 0, {}});
  return {};
}

// Each true result must be followed by consuming one value before the next call. False means the
// array has been closed and left, so stepping goes on in the container around it.
Result<bool, std::string> Cursor::next_element() {
  auto& m = *impl_;
  if (m.text_mode) return m.advance(']', "EOF while parsing a list", "expected `,` or `]`");
  auto& f = m.frames.back();
  if (f.index < f.node->size()) {
    m.next = &(*f.node)[f.index++];
    return true;
  }
  m.frames.pop_back();
  return false;
}

// Zero in text mode, where the length is unknown until the closing bracket.
std::size_t Cursor::array_length() const {
  const auto& m = *impl_;
  if (m.text_mode || m.frames.empty()) return 0;
  return m.frames.back().node->size();
}

// Looks at the next value before it is entered; nullopt for scalars, and in text mode, where
// counting would mean scanning ahead.
std::optional<std::size_t> Cursor::next_size() const {
  const auto& m = *impl_;
  if (m.text_mode || !m.next || !m.next->is_structured()) return std::nullopt;
  return m.next->size();
}

Status Cursor::begin_object() {
  auto& m = *impl_;
  if (m.text_mode) return m.enter('{');
  Frame f{std::exchange(m.next, nullptr), 0, {}};
  f.it = f.node->cbegin();
  m.frames.push_back(f);
  return {};
}

// Members come in source order from text, repeated keys included. A tree gives the library's
// sorted order with each key once. In both modes the cursor then stands at the member's value.
Result<bool, std::string> Cursor::next_key(std::string& key) {
  auto& m = *impl_;
  if (m.text_mode) {
    auto more = m.advance('}', "EOF while parsing an object", "expected `,` or `}`");
    if (!more || !*more) return more;
    if (auto r = m.key_text(); !r) return err(r.error());
    key = std::move(m.s);
    return true;
  }
  auto& f = m.frames.back();
  if (f.it != f.node->cend()) {
    key = f.it.key();
    m.next = &f.it.value();
    ++f.it;
    return true;
  }
  m.frames.pop_back();
  return false;
}

Status Cursor::skip() {
  auto& m = *impl_;
  if (m.text_mode) return m.skip_text(m.skips_limited);
  m.next = nullptr;
  return {};
}

// Returns the previous setting so a caller can restore it afterwards.
bool Cursor::limit_skips(bool on) { return std::exchange(impl_->skips_limited, on); }

Status Cursor::skip_within_depth() {
  auto& m = *impl_;
  if (m.text_mode) return m.skip_text(true);
  m.next = nullptr;
  return {};
}

// Copies the whole reading state, so the fork can look ahead while this cursor stays where it is.
Cursor Cursor::fork() const { return Cursor(std::make_unique<Impl>(*impl_)); }

// Consumes the next value and returns it as a tree of its own; in value mode that is a deep copy.
Result<nlohmann::json, std::string> Cursor::capture() {
  auto& m = *impl_;
  if (m.text_mode) return m.capture_text();
  if (!m.next) return err(std::string("expected value"));
  return *std::exchange(m.next, nullptr);
}

// Text may hold only whitespace after the value that was read. A tree has nothing after it, so
// value mode succeeds at once.
Status Cursor::finish() {
  auto& m = *impl_;
  if (!m.text_mode) return {};
  m.ws();
  if (m.pos < m.text.size()) return err(m.peek_err("trailing characters"));
  return {};
}

Status read_string(Cursor& c, std::string& out) {
  auto k = c.peek();
  if (!k) return err(k.error());
  if (*k != Kind::String) return err(c.type_error("a string"));
  out = c.take_string();
  return {};
}

Status read_optional_string(Cursor& c, std::optional<std::string>& out) {
  auto k = c.peek();
  if (!k) return err(k.error());
  if (*k == Kind::Null) {
    c.take_null();
    out.reset();
    return {};
  }
  if (*k != Kind::String) return err(c.type_error("a string"));
  out = c.take_string();
  return {};
}

// Exactly one value is accepted: "1 2" is read as 1 and then refused by finish(), and blank text
// fails as an end of input.
Result<nlohmann::json, std::string> parse(std::string_view text) {
  auto c = Cursor::over_text(text);
  auto v = c.capture();
  if (!v) return v;
  if (auto r = c.finish(); !r) return err(r.error());
  return v;
}

// Accepts a record as an object, matched by key, or as an array, matched by position in
// shape.keys. The callback gets the field's index with the cursor at its value and must consume
// that value, or the following step misreads the input.
Status read_record(Cursor& c, const RecordShape& shape,
                   const std::function<Status(std::size_t, Cursor&)>& field) {
  auto k = c.peek();
  if (!k) return err(k.error());
  const std::size_t n = shape.keys.size();
  if (*k == Kind::Object) {
    if (auto r = c.begin_object(); !r) return r;
    std::vector<bool> seen(n, false);
    std::string key;
    for (;;) {
      auto more = c.next_key(key);
      if (!more) return err(more.error());
      if (!*more) break;
      // n stands for "not found". index_of must return it for an unknown key, since the result
      // otherwise indexes `seen`.
      std::size_t idx = n;
      if (shape.index_of) idx = shape.index_of(key);
      else for (std::size_t f = 0; f < n; ++f) {
        if (shape.keys[f] == key) {
          idx = f;
          break;
        }
      }
      if (idx == n) {
        // Unknown members are ignored, but must be consumed to reach the next key.
        if (auto r = c.skip(); !r) return r;
        continue;
      }
      // Only text can trigger this, as a tree holds each key once. When duplicates are allowed the
      // callback simply runs again.
      if (seen[idx] && shape.refuse_duplicates) return err(c.error(duplicate_field(key)));
      seen[idx] = true;
      if (auto r = field(idx, c); !r) return r;
    }
    // Reports the first missing field in shape order. A `required` list shorter than the keys
    // leaves the remaining fields optional.
    for (std::size_t f = 0; f < n; ++f) {
      if (!seen[f] && f < shape.required.size() && shape.required[f])
        return err(c.error(missing_field(shape.keys[f])));
    }
    return {};
  }
  if (*k == Kind::Array) {
    if (auto r = c.begin_array(); !r) return r;
    const std::size_t total = c.array_length();
    for (std::size_t f = 0; f < n; ++f) {
      auto more = c.next_element();
      if (!more) return err(more.error());
      if (!*more) {
        // A short array is accepted if all remaining fields are defaulted; the callback does not
        // run for them. With three fields, one element and only the second defaulted, g stops at 2
        // and the error says "invalid length 2".
        for (std::size_t g = f; g < n; ++g) {
          if (g >= shape.defaulted.size() || !shape.defaulted[g])
            return err(c.error(invalid_length(g, array_form_text(shape.type_name, n))));
        }
        return {};
      }
      if (auto r = field(f, c); !r) return r;
    }
    // This extra step is needed even when all fields were read: it consumes the closing bracket or
    // finds a surplus element.
    auto more = c.next_element();
    if (!more) return err(more.error());
    if (*more) {
      // For two fields, the text "[1,2,3]" is refused at the 3, column 6; the same array as a tree
      // gives "invalid length 3".
      if (c.is_text()) return err(c.error_at_next("trailing characters"));
      return err(invalid_length(total, "fewer elements in array"));
    }
    return {};
  }
  return err(c.type_error(record_text(shape.type_name)));
}

// `max` is inclusive and `what` names the type in errors. With 255 and "u8", 300 and -1 are
// invalid values, while 1.0 and "1" are invalid types.
Status read_uint(Cursor& c, std::uint64_t max, std::string_view what, std::uint64_t& out) {
  auto k = c.peek();
  if (!k) return err(k.error());
  if (*k == Kind::UInt) {
    if (c.peeked_uint() > max) return err(c.value_error(what));
    out = c.take_uint();
    return {};
  }
  if (*k == Kind::NegInt) return err(c.value_error(what));
  return err(c.type_error(what));
}

Status read_i64(Cursor& c, std::int64_t& out) {
  auto k = c.peek();
  if (!k) return err(k.error());
  if (*k == Kind::UInt) {
    // Checked before the cast, which would turn a larger number negative. NegInt needs no check,
    // as it already fits an int64.
    if (c.peeked_uint() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return err(c.value_error("i64"));
    out = static_cast<std::int64_t>(c.take_uint());
    return {};
  }
  if (*k == Kind::NegInt) {
    out = c.take_negint();
    return {};
  }
  return err(c.type_error("i64"));
}

namespace {
// Null leaves the field absent; true when it was null.
bool take_null_as_absent(Cursor& c, Kind k) {
  if (k != Kind::Null) return false;
  c.take_null();
  return true;
}
}  // namespace

Status read_optional_bool(Cursor& c, std::optional<bool>& out) {
  auto k = c.peek();
  if (!k) return err(k.error());
  // The comma expression clears any earlier value before reporting success.
  if (take_null_as_absent(c, *k)) return out.reset(), Status{};
  if (*k != Kind::Bool) return err(c.type_error("a boolean"));
  out = c.take_bool();
  return {};
}

Status read_optional_i64(Cursor& c, std::optional<std::int64_t>& out) {
  auto k = c.peek();
  if (!k) return err(k.error());
  if (take_null_as_absent(c, *k)) return out.reset(), Status{};
  // Read into a local first, so a failure leaves `out` as it was.
  std::int64_t v = 0;
  if (auto s = read_i64(c, v); !s) return s;
  out = v;
  return {};
}

Status read_optional_f64(Cursor& c, std::optional<double>& out) {
  auto k = c.peek();
  if (!k) return err(k.error());
  switch (*k) {
    case Kind::Null: c.take_null(); out.reset(); return {};
    // Whole numbers are accepted for a double; beyond 2^53 the conversion may round.
    case Kind::UInt: out = static_cast<double>(c.take_uint()); return {};
    case Kind::NegInt: out = static_cast<double>(c.take_negint()); return {};
    case Kind::Float: out = c.take_float(); return {};
    default: return err(c.type_error("f64"));
  }
}

}  // namespace lumora::json_strict
