/*
 * Moves entities between SQLite rows and memory: rows become Entity values or go straight to JSON
 * text, and entities become the values bound to a write. EntityColumns::resolve first maps field
 * numbers to the columns of a statement; entity_read_row and entity_row_to_json then use that map
 * for each row. Both treat bad stored values alike: an unreadable id or kind fails the row, and
 * another field is noted and read as absent or, for required text, as empty. The two must be
 * changed together, or the same row would give different answers by the two routes. On the way
 * back, entity_sql_values puts the fields in column order and fills in derived columns.
 */
#include "db/entity_row.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>

#include <fmt/format.h>

#include "base/utf8.hpp"
#include "db/entity_json.hpp"
#include "db/stored_value.hpp"

namespace lumora::db {

namespace {

Err<DbError> row_condition(SqliteError::Kind kind, std::string message) {
  return Err<DbError>{DbError::sqlite(SqliteError::condition(kind, std::move(message)))};
}

std::string_view type_label(int t) {
  switch (t) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
  }
}

Err<DbError> bad_type(sqlite3_stmt* st, int i, int t) {
  return row_condition(SqliteError::Kind::InvalidColumnType,
                   fmt::format("Invalid column type {} at index: {}, name: {}", type_label(t), i,
                               sqlite3_column_name(st, i)));
}

// Callers have already checked that the column holds text. The bytes are copied into out only
// after the UTF-8 check, so a failure leaves out unchanged.
Result<void, DbError> text_at(sqlite3_stmt* st, int i, std::string& out) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
  // The length is asked for after the text, so it belongs to the UTF-8 form just fetched. Using it
  // instead of a terminator keeps text with embedded zero bytes whole.
  const auto n = static_cast<std::size_t>(sqlite3_column_bytes(st, i));
  std::string_view v(p ? p : "", n);
  if (!is_valid_utf8(v))
    return row_condition(SqliteError::Kind::ConversionFailure,
                     fmt::format("Conversion error from type Text at index: {}, invalid utf-8 sequence", i));
  out.assign(v);
  return {};
}

// One reader per field class; each takes the column at index i.
Result<void, DbError> col(sqlite3_stmt* st, int i, std::string& out) {
  // The stored type is checked before any value is fetched, because SQLite's column functions
  // convert silently and would, for example, turn the text abc into the integer 0.
  const int t = sqlite3_column_type(st, i);
  if (t != SQLITE_TEXT) return bad_type(st, i, t);
  return text_at(st, i, out);
}

Result<void, DbError> col(sqlite3_stmt* st, int i, std::optional<std::string>& out) {
  const int t = sqlite3_column_type(st, i);
  if (t == SQLITE_NULL) {
    out.reset();
    return {};
  }
  if (t != SQLITE_TEXT) return bad_type(st, i, t);
  // An already present string is kept so that its buffer serves again when one Entity is filled
  // row after row.
  if (!out) out.emplace();
  auto r = text_at(st, i, *out);
  // text_at leaves its target alone on failure, so without this reset the text of a previous row
  // would survive.
  if (!r) out.reset();
  return r;
}

Result<void, DbError> col(sqlite3_stmt* st, int i, EntityKind& out) {
  const int t = sqlite3_column_type(st, i);
  if (t != SQLITE_TEXT) return bad_type(st, i, t);
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
  std::string_view v(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(st, i)));
  auto k = entity_kind_from_str(v);
  if (!k) {
    // Checked only once the lookup has failed, since a known kind needs no further check. It also
    // keeps ill-formed bytes out of the message below, which quotes the stored text.
    if (!is_valid_utf8(v))
      return row_condition(SqliteError::Kind::ConversionFailure,
                       fmt::format("Conversion error from type Text at index: {}, invalid utf-8 sequence", i));
    return row_condition(SqliteError::Kind::ConversionFailure,
                     fmt::format("Conversion error from type Text at index: {}, unknown kind discriminator: {}", i, v));
  }
  out = *k;
  return {};
}

Result<void, DbError> col(sqlite3_stmt* st, int i, std::optional<std::int64_t>& out) {
  const int t = sqlite3_column_type(st, i);
  if (t == SQLITE_NULL) return out.reset(), Result<void, DbError>{};
  if (t != SQLITE_INTEGER) return bad_type(st, i, t);
  out = sqlite3_column_int64(st, i);
  return {};
}

Result<void, DbError> col(sqlite3_stmt* st, int i, std::optional<bool>& out) {
  const int t = sqlite3_column_type(st, i);
  if (t == SQLITE_NULL) return out.reset(), Result<void, DbError>{};
  if (t != SQLITE_INTEGER) return bad_type(st, i, t);
  // Any non-zero integer counts as true. A stored 2 reads as true and is written back by
  // field_value as 1.
  out = sqlite3_column_int64(st, i) != 0;
  return {};
}

Result<void, DbError> col(sqlite3_stmt* st, int i, std::optional<double>& out) {
  const int t = sqlite3_column_type(st, i);
  if (t == SQLITE_NULL) return out.reset(), Result<void, DbError>{};
  // An integer is accepted for a real field, so a stored 3 reads as 3.0. The reverse does not
  // hold: a stored 3.0 is refused for an integer field.
  if (t != SQLITE_FLOAT && t != SQLITE_INTEGER) return bad_type(st, i, t);
  out = sqlite3_column_double(st, i);
  return {};
}

Result<void, DbError> read_field(sqlite3_stmt* st, int i, Entity& e, std::size_t field) {
  switch (field) {
#define LUMORA_X(num, name, cls) \
  case num: return col(st, i, e.name);
    LUMORA_ENTITY_FIELDS(LUMORA_X)
#undef LUMORA_X
  }
  return {};
}

// Puts one field back to its type's starting value: empty for an optional, an empty string for
// required text. It drops whatever a reused Entity still held from an earlier row.
void clear_field(Entity& e, std::size_t field) {
  switch (field) {
#define LUMORA_X(num, name, cls) \
  case num: e.name = decltype(e.name){}; break;
    LUMORA_ENTITY_FIELDS(LUMORA_X)
#undef LUMORA_X
  }
}

constexpr std::size_t F_ID = 0, F_KIND = 1;

// A field whose stored value cannot be read: the id and the kind make the
// row what it is, so they fail it; any other field is read as absent (its
// starting value), so one bad value costs that field alone.
Result<void, DbError> read_field_tolerant(sqlite3_stmt* st, int i, Entity& e, std::size_t field) {
  auto r = read_field(st, i, e, field);
  // A success and a failure of id or kind both go back unchanged; only the other fields reach the
  // clearing below.
  if (r || field == F_ID || field == F_KIND) return r;
  clear_field(e, field);
  const int t = sqlite3_column_type(st, i);
  note_bad_stored_value(ENTITY_FIELD_NAMES[field], t == SQLITE_TEXT ? "text that is no UTF-8" : type_label(t));
  return {};
}

// Value of field f as the write stores it (before derivations).
Value field_value(const std::string& v) { return v; }
// The conversion to std::string makes the value own its text instead of pointing at the name
// table.
Value field_value(EntityKind k) { return std::string(entity_kind_as_str(k)); }
Value field_value(const std::optional<std::string>& v) { return v ? Value(*v) : Value(); }
// SQLite has no boolean type, so true and false are stored as the integers 1 and 0, the only
// storage type the matching reader accepts.
Value field_value(const std::optional<bool>& v) { return v ? Value(std::int64_t{*v ? 1 : 0}) : Value(); }
Value field_value(const std::optional<std::int64_t>& v) { return v ? Value(*v) : Value(); }
Value field_value(const std::optional<double>& v) { return v ? Value(*v) : Value(); }

Value record_value(const Entity& e, std::size_t field) {
  switch (field) {
#define LUMORA_X(num, name, cls) \
  case num: return field_value(e.name);
    LUMORA_ENTITY_FIELDS(LUMORA_X)
#undef LUMORA_X
  }
  return {};
}

// These are field numbers, not column positions. The two differ from field 33 on, because
// folderSortOrders is the last column.
constexpr std::size_t F_PARENT_PATH = 57, F_NAME_LOWER = 58, F_ROOT_ID = 70;

Value derived_value(const Entity& e, std::size_t field) {
  switch (field) {
    case F_PARENT_PATH:
      if (e.path && !e.path->empty() && *e.path != "/") return *e.path;
      return {};
    // Always computed from name; a nameLower the entity carries is ignored, so the stored value
    // cannot drift from the name. Without a name the column is NULL.
    case F_NAME_LOWER:
      if (e.name) return unicode_lower(*e.name);
      return {};
    // An explicit rootId wins. Without one, a directory or file takes its workspaceId, and any
    // other kind stores NULL.
    case F_ROOT_ID:
      if (e.rootId) return *e.rootId;
      if ((e.kind == EntityKind::Directory || e.kind == EntityKind::File) && e.workspaceId) return *e.workspaceId;
      return {};
    default: return record_value(e, field);
  }
}

// Text quoted as append_json_string quotes it, checked as UTF-8 in the same
// pass: false, and nothing appended, when it is not.
bool append_quoted_utf8(std::string_view s, std::string& out) {
  static constexpr char hex[] = "0123456789abcdef";
  constexpr std::uint64_t ONES = 0x0101010101010101ull, HIGH = 0x8080808080808080ull;
  // Remembers the length on entry, so that bad input found halfway can be undone together with the
  // opening quote.
  const std::size_t mark = out.size();
  const std::size_t n = s.size();
  out += '"';
  // run marks the first byte not yet copied. Plain stretches are copied in one go at the next
  // escape or at the end: for ab"cd the quote at i = 2 copies ab, adds the escape and sets run to
  // 3, and the final append copies cd.
  std::size_t run = 0, i = 0;
  while (i < n) {
    // Eight bytes at a time while none is past ASCII, a control, '"' or '\'.
    while (n - i >= 8) {
      std::uint64_t w;
      // memcpy reads the eight bytes at any alignment. Byte order does not matter, as the test
      // only asks whether some byte needs attention, not which.
      std::memcpy(&w, s.data() + i, 8);
      // The XOR turns each byte equal to the quote or the backslash into zero, so that the test
      // below can look for zero bytes.
      const std::uint64_t q = w ^ (ONES * '"'), b = w ^ (ONES * '\\');
      // Four tests in one: a top bit already set, a byte below 0x20, and a zero byte in q or in b.
      // Subtracting borrows into a byte's top bit only if the byte is too small, and the masks
      // with ~w, ~q and ~b drop bytes whose top bit was set before. A hit only ends the fast loop;
      // the code below then takes one character and the fast loop is tried again.
      if ((w & HIGH) | ((w - ONES * 0x20) & ~w & HIGH) | ((q - ONES) & ~q & HIGH) | ((b - ONES) & ~b & HIGH)) break;
      i += 8;
    }
    if (i >= n) break;
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      // A length of 0 means an ill-formed sequence. A good one is stepped over whole and stays in
      // the pending run, so it goes out unescaped.
      const std::size_t len = utf8_sequence_length(s, i);
      if (len == 0) {
        out.resize(mark);
        return false;
      }
      i += len;
      continue;
    }
    if (c >= 0x20 && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    out.append(s.data() + run, i - run);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 0xF];
    }
    run = ++i;
  }
  out.append(s.data() + run, n - run);
  out += '"';
  return true;
}

// The enumerators must be spelled like the class names in the field table, because FIELD_CLASSES
// pastes them in directly.
enum class FieldClass { ReqText, Kind, OptText, OptBool, OptInt, OptReal };
constexpr FieldClass FIELD_CLASSES[] = {
#define LUMORA_X(num, name, cls) FieldClass::cls,
    LUMORA_ENTITY_FIELDS(LUMORA_X)
#undef LUMORA_X
};
// `,"name":` (no comma before the first field) for each field.
const std::array<std::string, ENTITY_FIELD_COUNT>& json_keys() {
  // Built on the first call and shared afterwards; the language makes the initialisation of a
  // local static thread-safe.
  static const std::array<std::string, ENTITY_FIELD_COUNT> keys = [] {
    std::array<std::string, ENTITY_FIELD_COUNT> k;
    for (std::size_t f = 0; f < ENTITY_FIELD_COUNT; ++f) k[f] = fmt::format(",\"{}\":", ENTITY_FIELD_NAMES[f]);
    return k;
  }();
  return keys;
}

}  // namespace

// Writes the row without building an Entity. All errors are returned before the first byte is
// appended, so a caller collecting rows in one buffer never finds half an object in it after a
// failure.
Result<void, DbError> entity_row_to_json(const Statement& st, const EntityColumns& cols, std::string& out) {
  sqlite3_stmt* raw = st.raw();
  const auto& keys = json_keys();
  const auto text_of = [&](int i) {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(raw, i));
    return std::string_view(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(raw, i)));
  };
  // The id and the kind fail the row; they are read before anything is
  // written, as the entity reader reads them first.
  const int id_col = cols[F_ID];
  if (const int t = sqlite3_column_type(raw, id_col); t != SQLITE_TEXT) return bad_type(raw, id_col, t);
  // A view into the statement's own memory, so the statement must not be stepped before the id is
  // written out below.
  const std::string_view id = text_of(id_col);
  if (!is_valid_utf8(id))
    return row_condition(SqliteError::Kind::ConversionFailure,
                         fmt::format("Conversion error from type Text at index: {}, invalid utf-8 sequence", id_col));
  EntityKind kind{};
  if (auto r = col(raw, cols[F_KIND], kind); !r) return r;
  out += "{\"id\":";
  (void)append_quoted_utf8(id, out);
  out += ",\"kind\":\"";
  out += entity_kind_as_str(kind);
  out += '"';
  // id and kind are already written by now, so the comma that starts each stored key is always
  // right.
  for (std::size_t f = F_KIND + 1; f < ENTITY_FIELD_COUNT; ++f) {
    const int i = cols[f];
    const int t = sqlite3_column_type(raw, i);
    const FieldClass cls = FIELD_CLASSES[f];
    // Absent optional fields are left out, as in entity_to_json. A NULL in a required text goes
    // on, fails the type check and ends up as an empty string.
    if (t == SQLITE_NULL && cls != FieldClass::ReqText) continue;
    const std::string_view key = keys[f];
    bool ok = true;
    switch (cls) {
      case FieldClass::ReqText:
      case FieldClass::OptText:
        if (t != SQLITE_TEXT) {
          ok = false;
          break;
        }
        out += key;
        if (!append_quoted_utf8(text_of(i), out)) {
          // append_quoted_utf8 has already removed its own output, so only the key is left to take
          // back.
          out.resize(out.size() - key.size());
          ok = false;
        }
        break;
      // Cannot be reached, since the one field of this class is written ahead of the loop; the
      // case completes the switch.
      case FieldClass::Kind: break;
      case FieldClass::OptBool:
        if (t != SQLITE_INTEGER) {
          ok = false;
          break;
        }
        out += key;
        out += sqlite3_column_int64(raw, i) != 0 ? "true" : "false";
        break;
      case FieldClass::OptInt: {
        if (t != SQLITE_INTEGER) {
          ok = false;
          break;
        }
        out += key;
        char buf[24];
        const auto r = std::to_chars(buf, buf + sizeof buf, sqlite3_column_int64(raw, i));
        out.append(buf, r.ptr);
        break;
      }
      case FieldClass::OptReal:
        if (t != SQLITE_FLOAT && t != SQLITE_INTEGER) {
          ok = false;
          break;
        }
        out += key;
        append_json_float(sqlite3_column_double(raw, i), out);
        break;
    }
    if (ok) continue;
    // Read as absent, as read_field_tolerant reads it; a required text as empty.
    note_bad_stored_value(ENTITY_FIELD_NAMES[f], t == SQLITE_TEXT ? "text that is no UTF-8" : type_label(t));
    // createdAt and updatedAt stay in the object even when unreadable, because the strict reader
    // in entity_json.cpp requires both keys.
    if (cls == FieldClass::ReqText) {
      out += key;
      out += "\"\"";
    }
  }
  out += '}';
  return {};
}

// Matches by name, ignoring ASCII case, so the column order of the query is free. If two columns
// share a name, the first one counts; a missing field column is an error. The search compares up
// to 72 names with each column, so resolve once per statement and reuse the result for its rows.
Result<EntityColumns, DbError> EntityColumns::resolve(const Statement& st) {
  EntityColumns out;
  const int n = st.column_count();
  for (std::size_t f = 0; f < ENTITY_FIELD_COUNT; ++f) {
    int found = -1;
    for (int c = 0; c < n; ++c) {
      if (ascii_iequal(st.column_name(c), ENTITY_FIELD_NAMES[f])) {
        found = c;
        break;
      }
    }
    if (found < 0)
      return row_condition(SqliteError::Kind::InvalidColumnName,
                       fmt::format("invalid column name: {}", ENTITY_FIELD_NAMES[f]));
    out.pos_[f] = found;
  }
  return out;
}

// Overwrites every field, so one Entity can serve for many rows. After an error out may be half
// updated, for instance with a new id and the old kind, and should not be used.
Result<void, DbError> entity_read_row(const Statement& st, const EntityColumns& cols, Entity& out) {
  sqlite3_stmt* raw = st.raw();
  for (std::size_t f = 0; f < ENTITY_FIELD_COUNT; ++f) {
    if (auto r = read_field_tolerant(raw, cols[f], out, f); !r) return r;
  }
  return {};
}

// Resolves the columns anew on each call, which suits single rows; a loop does better with one
// resolve and entity_read_row.
Result<Entity, DbError> entity_from_row(const Statement& st) {
  auto cols = EntityColumns::resolve(st);
  if (!cols) return Err<DbError>{std::move(cols).error()};
  Entity e;
  if (auto r = entity_read_row(st, *cols, e); !r) return Err<DbError>{std::move(r).error()};
  return e;
}

std::vector<Value> entity_sql_values(const Entity& e) {
  std::vector<Value> out;
  out.reserve(ENTITY_FIELD_COUNT);
  // Walks column positions and translates each to its field number, so the last value is field 33,
  // folderSortOrders.
  for (std::size_t c = 0; c < ENTITY_FIELD_COUNT; ++c) out.push_back(derived_value(e, field_of_column(c)));
  return out;
}

DbStatus bind_entity_values(Statement& st, const Entity& e, bool id_last) {
  auto values = entity_sql_values(e);
  // Moves the id from first to last place and shifts the rest forward by one, for a statement
  // whose final placeholder is the id, such as an UPDATE with WHERE id = ?. It relies on id being
  // the first column.
  if (id_last) std::rotate(values.begin(), values.begin() + 1, values.end());
  return st.bind_all(values);
}

// The four required columns come first, then the requested ones in their order without duplicates:
// name, id, name gives id, kind, createdAt, updatedAt, name. Names must match ENTITY_COLUMNS
// exactly, including case, and one unknown name fails the whole request.
Result<std::vector<std::string>, DbError> select_projection(std::span<const std::string> requested) {
  std::vector<std::string> out = {"id", "kind", "createdAt", "updatedAt"};
  for (const auto& name : requested) {
    bool known = false;
    for (auto c : ENTITY_COLUMNS) {
      if (c == name) {
        known = true;
        break;
      }
    }
    if (!known) return Err<DbError>{DbError::other("unknown projection column: " + name)};
    if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(name);
  }
  return out;
}

// names[i] has to describe column i of the statement, as the list from select_projection does when
// the query selects in that order. Fields that are not listed keep their starting values.
Result<Entity, DbError> entity_from_projected_row(const Statement& st, std::span<const std::string> names) {
  Entity e;
  // Stands in when kind is not among the names; a projected kind column overwrites it.
  e.kind = EntityKind::File;
  sqlite3_stmt* raw = st.raw();
  const int n = st.column_count();
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::size_t f = entity_field_index(names[i]);
    // A name that is no entity field is passed over but still takes up its column position.
    if (f == ENTITY_FIELD_COUNT) continue;
    if (static_cast<int>(i) >= n)
      return row_condition(SqliteError::Kind::InvalidColumnIndex, fmt::format("invalid column index: {}", i));
    if (auto r = read_field_tolerant(raw, static_cast<int>(i), e, f); !r) return Err<DbError>{std::move(r).error()};
  }
  return e;
}

// Runs the statement to its end and collects the first two columns of each row, ignoring further
// ones. It is strict: a NULL or non-text value in either column fails the call and drops the pairs
// gathered so far.
Result<std::vector<std::pair<std::string, std::string>>, DbError> collect_text_pairs(Statement& st) {
  std::vector<std::pair<std::string, std::string>> out;
  for (;;) {
    auto more = st.step();
    if (!more) return Err<DbError>{std::move(more).error()};
    if (!*more) return out;
    // Checked once a row has arrived, so a statement without rows gives an empty list whatever its
    // width. With a single column the message names index 1, the first one missing.
    if (st.column_count() < 2)
      return row_condition(SqliteError::Kind::InvalidColumnIndex,
                       fmt::format("invalid column index: {}", st.column_count()));
    std::pair<std::string, std::string> p;
    if (auto r = col(st.raw(), 0, p.first); !r) return Err<DbError>{std::move(r).error()};
    if (auto r = col(st.raw(), 1, p.second); !r) return Err<DbError>{std::move(r).error()};
    out.push_back(std::move(p));
  }
}

}  // namespace lumora::db
