// The archive's manifest, row encoding and Base64.
#include <array>
#include <limits>

#include <fmt/format.h>

#include "backup/ndjson.hpp"
#include "backup/snapshot.hpp"
#include "base/base64.hpp"
#include "base/json_strict.hpp"
#include "base/json_write.hpp"
#include "base/utf8.hpp"

namespace lumora::backup {

namespace js = json_strict;

namespace {

// Turns rows and the manifest into the archive's JSON text, reads the manifest back, and decides
// by name which tables are exported. The writers append to a string the caller owns and keep no
// state of their own, so rows can gather in one buffer. append_ndjson_string is the one escaping
// routine for keys, cell text and manifest fields. Manifest writer and parser have to change
// together, as interrupted exports are recognised by parsing a manifest and writing it again.
bool format_ends_with(std::string_view s, std::string_view suf) {
  return s.size() >= suf.size() && s.substr(s.size() - suf.size()) == suf;
}

// This array and the two after it are parallel, and the case numbers in parse_export_manifest are
// positions in it. Position 9, workspaceRoots, is false in REQUIRED and true in DEFAULTED. Adding
// or moving a key means changing all four places.
constexpr std::array<std::string_view, 11> MANIFEST_KEYS = {
    "formatVersion", "schemaVersion", "sourceDbByteSize", "rowCounts", "createdAtMs", "deviceId",
    "hostname", "appVersion", "sha256", "workspaceRoots", "originRootPath"};
constexpr std::array<bool, 11> REQUIRED = {true, true, true, true, true, true, true, true, true, false, false};
constexpr std::array<bool, 11> DEFAULTED = {false, false, false, false, false, false, false, false, false, true, true};

void opt_text(const std::optional<std::string>& v, std::string& out) {
  if (v) append_ndjson_string(*v, out);
  else out += "null";
}


}  // namespace

bool is_exported_table(std::string_view name) {
  // The table query's LIKE filters: sqlite_%, %_fts%, fts_% (ASCII case
  // ignored, "_" any one character).
  const std::string lower = ascii_lower(name);
  // Seven characters at least, because the pattern's underscore needs one more after "sqlite":
  // "sqlite1" is refused, the bare name "sqlite" is not.
  if (lower.size() >= 7 && lower.compare(0, 6, "sqlite") == 0) return false;
  if (lower.size() >= 4 && lower.compare(0, 3, "fts") == 0) return false;
  // The search starts at index 1 since the pattern wants a character before "fts".
  // "notes_fts_data" matches at index 6.
  if (const auto at = lower.find("fts", 1); at != std::string::npos) return false;
  // Suffixes and the exact names below are compared with the name as given, so here case matters,
  // unlike in the tests above.
  for (std::string_view suf : {"_data", "_idx", "_config", "_content", "_docsize", "_segments"})
    if (format_ends_with(name, suf)) return false;
  for (std::string_view n : {"_group_dedupe_audit_pending", "_parent_orphan_pending", "_dedupe_audit_pending"})
    if (name == n) return false;
  return true;
}

std::string export_manifest_text(const ExportManifest& m) {
  std::string o = "{\n";
  o += fmt::format("  \"formatVersion\": {},\n", m.formatVersion);
  o += fmt::format("  \"schemaVersion\": {},\n", m.schemaVersion);
  o += fmt::format("  \"sourceDbByteSize\": {},\n", m.sourceDbByteSize);
  o += "  \"rowCounts\": ";
  if (m.rowCounts.empty()) {
    o += "{},\n";
  } else {
    o += "{\n";
    std::size_t i = 0;
    // The map iterates in key order, so equal counts give equal text. The comma is left off when i
    // reaches the size: with two tables the first line gets one and the second does not.
    for (const auto& [k, v] : m.rowCounts) {
      o += "    ";
      append_ndjson_string(k, o);
      o += fmt::format(": {}{}\n", v, ++i < m.rowCounts.size() ? "," : "");
    }
    o += "  },\n";
  }
  o += fmt::format("  \"createdAtMs\": {},\n", m.createdAtMs);
  o += "  \"deviceId\": ";
  append_ndjson_string(m.deviceId, o);
  o += ",\n  \"hostname\": ";
  append_ndjson_string(m.hostname, o);
  o += ",\n  \"appVersion\": ";
  append_ndjson_string(m.appVersion, o);
  o += ",\n  \"sha256\": ";
  append_ndjson_string(m.sha256, o);
  o += ",\n  \"workspaceRoots\": ";
  // An absent value is written as null and its key is kept, so the text has the same eleven keys
  // each time.
  opt_text(m.workspaceRoots, o);
  o += ",\n  \"originRootPath\": ";
  opt_text(m.originRootPath, o);
  o += "\n}";
  return o;
}

Result<ExportManifest, std::string> parse_export_manifest(std::string_view text) {
  ExportManifest m;
  auto c = js::Cursor::over_text(text);
  const js::RecordShape shape{"ExportManifest", MANIFEST_KEYS, REQUIRED, DEFAULTED, true, nullptr};
  auto st = js::read_record(c, shape, [&](std::size_t i, js::Cursor& cur) -> js::Status {
    switch (i) {
      case 0: return js::read_unsigned(cur, "u32", m.formatVersion);
      case 1: return js::read_unsigned(cur, "u32", m.schemaVersion);
      case 2: return js::read_unsigned(cur, "u64", m.sourceDbByteSize);
      case 3: return read_row_counts(cur, m.rowCounts);
      case 4: return js::read_i64(cur, m.createdAtMs);
      case 5: return js::read_string(cur, m.deviceId);
      case 6: return js::read_string(cur, m.hostname);
      case 7: return js::read_string(cur, m.appVersion);
      case 8: return js::read_string(cur, m.sha256);
      case 9: return js::read_optional_string(cur, m.workspaceRoots);
      case 10: return js::read_optional_string(cur, m.originRootPath);
      default: return cur.skip();
    }
  });
  if (!st) return Err{st.error()};
  // Reading the record is not enough: an error from the cursor's finish also fails the parse, and
  // the filled manifest is discarded.
  if (auto f = c.finish(); !f) return Err{f.error()};
  return m;
}

void append_ndjson_string(std::string_view s, std::string& out) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  // Start of the stretch not yet copied. Plain bytes are appended in one piece when an escape or
  // the end is reached: for a"b the quote at index 1 copies "a", run becomes 2, and the final
  // append copies "b". Bytes from 0x7F up pass unchanged, so the caller must supply valid UTF-8.
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 15];
    }
  }
  out.append(s.data() + run, s.size() - run);
  out += '"';
}

void append_row_object(sqlite3_stmt* stmt, int column_count, const std::vector<int>& order, std::string& out) {
  out += '{';
  bool first = true;
  for (int i : order) {
    // Indexes at or past column_count are left out, which keeps a trailing paging column from
    // reaching the object.
    if (i >= column_count) continue;
    if (!first) out += ',';
    first = false;
    const char* name = sqlite3_column_name(stmt, i);
    append_ndjson_string(name ? name : "", out);
    out += ':';
    // The type is asked for before the value is fetched, because SQLite leaves it undefined after
    // a conversion.
    switch (sqlite3_column_type(stmt, i)) {
      case SQLITE_NULL: out += "null"; break;
      case SQLITE_INTEGER: fmt::format_to(std::back_inserter(out), "{}", sqlite3_column_int64(stmt, i)); break;
      case SQLITE_FLOAT: out += json_write::float_text(sqlite3_column_double(stmt, i)); break;
      case SQLITE_TEXT: {
        const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
        // The byte count is asked for after the text so that it measures the UTF-8 form. Using it
        // also keeps text with an embedded NUL whole.
        const std::string_view v(t ? t : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt, i)));
        // Text that is not valid UTF-8 cannot stand in a JSON string, so its bytes travel as
        // Base64 under a marker key that differs from the blob's, and the import can restore the
        // right type.
        if (is_valid_utf8(v)) {
          append_ndjson_string(v, out);
        } else {
          out += "{\"__lumora_text_b64\":\"";
          out += base64_encode(v);
          out += "\"}";
        }
        break;
      }
      default: {
        const auto* b = static_cast<const char*>(sqlite3_column_blob(stmt, i));
        // SQLite returns a null pointer for a blob of length zero; it becomes a marker with an
        // empty payload and so stays distinct from null.
        const std::string_view v(b ? b : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt, i)));
        out += "{\"__lumora_blob_b64\":\"";
        out += base64_encode(v);
        out += "\"}";
      }
    }
  }
  out += '}';
}

}  // namespace lumora::backup
