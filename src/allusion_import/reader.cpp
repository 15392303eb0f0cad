/*
 * Turns the text of an Allusion backup into lists of files, tags and locations, or into little
 * more than counts. BackupParser walks the JSON from envelope to table to row and hands rows on
 * while reading, so the document is never held as one JSON tree. Faults are treated by level:
 * broken JSON fails the backup, a bad file row becomes an entry in rowErrors, and a bad tag or
 * location is dropped. Whether the text is an Allusion export at all is judged after the parse,
 * since the names may follow the data.
 */
#include "allusion_import/reader.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "base/json_strict.hpp"
#include "base/path_safety.hpp"
#include "base/utf8.hpp"
#include "import_common/common.hpp"
#include "import_common/fs_ops.hpp"
#include "metadata/text.hpp"

namespace lumora::allusion_import {

using json_strict::Cursor;
using json_strict::Kind;
using json_strict::Status;
using nlohmann::json;

namespace {

// A key's position is its case number in the matching reader's switch (read_raw_file_at,
// read_raw_tag, read_raw_location), so a key put in the middle means renumbering the cases there.
constexpr std::array<std::string_view, 11> RAW_FILE_KEYS = {
    "id", "locationId", "relativePath", "absolutePath", "tags", "extension",
    "size", "width", "height", "dateAdded", "dateCreated"};
constexpr std::array<std::string_view, 4> RAW_TAG_KEYS = {"id", "name", "color", "subTags"};
constexpr std::array<std::string_view, 2> RAW_LOCATION_KEYS = {"id", "path"};
// row_shape takes its first N flags from here, so this must be at least as long as the longest key
// list. A twelfth file key needs a twelfth flag.
constexpr std::array<bool, 11> ALL_DEFAULTED{true, true, true, true, true, true, true, true, true, true, true};

template <std::size_t N>
json_strict::RecordShape row_shape(std::string_view name, const std::array<std::string_view, N>& keys) {
  // Rows were held as generic values first, so a repeated key keeps its
  // last value instead of failing.
  return json_strict::RecordShape{name, keys, {}, std::span<const bool>(ALL_DEFAULTED.data(), N), false, nullptr};
}

// A list of strings; a missing key leaves it empty, null fails.
Status read_string_list(Cursor& c, std::vector<std::string>& out) {
  // A repeated key calls this again on the same list. Clearing lets the last value win: ["a"]
  // followed by ["b"] leaves ["b"], not both.
  out.clear();
  return json_strict::read_sequence(c, [&](Cursor& e) -> Status {
    std::string s;
    if (auto r = json_strict::read_string(e, s); !r) return r;
    out.push_back(std::move(s));
    return {};
  });
}

// A date as milliseconds since 1970 or as ISO-8601 text. The export writes
// an invalid date as the text "NaN": anything unreadable is no date (and
// marked so), rather than a reason to lose the row.
Status read_lenient_date(Cursor& c, std::optional<double>& out, bool& unreadable) {
  auto k = c.peek();
  if (!k) return err(k.error());
  // The flag here and the date in the cases below are set anew on each call, so a repeated key
  // keeps nothing of its earlier value: 1000 followed by "NaN" ends as no date, marked unreadable.
  unreadable = false;
  switch (*k) {
    case Kind::UInt: out = static_cast<double>(c.take_uint()); return {};
    case Kind::NegInt: out = static_cast<double>(c.take_negint()); return {};
    case Kind::Float: out = c.take_float(); return {};
    case Kind::String: {
      std::string text;
      if (auto r = json_strict::read_string(c, text); !r) return r;
      out.reset();
      if (auto ms = import_common::unix_ms_from_iso(metadata::trim_unicode_ws(text)))
        out = static_cast<double>(*ms);
      else
        unreadable = true;
      return {};
    }
    // Null, booleans, lists and objects land here. The value must still be consumed, or the cursor
    // would stay on it.
    default: out.reset(); unreadable = true; return c.skip();
  }
}

std::optional<std::int64_t> as_whole(const std::optional<double>& v) {
  if (!v) return std::nullopt;
  return allusion_number(*v);
}

// isHidden is not among RAW_TAG_KEYS, so it is looked up in the held row. Only a JSON true counts,
// not the text "true" or the number 1.
bool is_tag_hidden(const json& row) {
  if (!row.is_object()) return false;
  auto it = row.find("isHidden");
  return it != row.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

std::int64_t allusion_number(double value) {
  if (std::isnan(value)) return 0;
  if (value >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (value <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);  // truncates toward zero
}

namespace {

// Works on the backup's text as well as on a held value, so both routes of take_file apply the
// same field rules. After a failure `f` may be partly filled.
Status read_raw_file_at(Cursor& c, RawFile& f) {
  auto field = [&](std::size_t i, Cursor& v) -> Status {
    switch (i) {
      case 0: return json_strict::read_optional_string(v, f.id);
      case 1: return json_strict::read_optional_string(v, f.locationId);
      case 2: return json_strict::read_optional_string(v, f.relativePath);
      case 3: return json_strict::read_optional_string(v, f.absolutePath);
      case 4: return read_string_list(v, f.tags);
      case 5: return json_strict::read_optional_string(v, f.extension);
      case 6: return json_strict::read_optional_f64(v, f.size);
      case 7: return json_strict::read_optional_f64(v, f.width);
      case 8: return json_strict::read_optional_f64(v, f.height);
      case 9: return read_lenient_date(v, f.dateAdded, f.dateAddedUnreadable);
      case 10: return read_lenient_date(v, f.dateCreated, f.dateCreatedUnreadable);
      default: return v.skip();
    }
  };
  return json_strict::read_record(c, row_shape("RawFile", RAW_FILE_KEYS), field);
}

}  // namespace

Result<RawFile, std::string> read_raw_file(const json& row) {
  RawFile f;
  Cursor c = Cursor::over_value(row);
  if (auto r = read_raw_file_at(c, f); !r) return err(r.error());
  return f;
}

Result<RawTag, std::string> read_raw_tag(const json& row) {
  RawTag t;
  Cursor c = Cursor::over_value(row);
  auto field = [&](std::size_t i, Cursor& v) -> Status {
    switch (i) {
      case 0: return json_strict::read_optional_string(v, t.id);
      case 1: return json_strict::read_optional_string(v, t.name);
      case 2: return json_strict::read_optional_string(v, t.color);
      case 3: return read_string_list(v, t.subTags);
      default: return v.skip();
    }
  };
  if (auto r = json_strict::read_record(c, row_shape("RawTag", RAW_TAG_KEYS), field); !r) return err(r.error());
  return t;
}

Result<RawLocation, std::string> read_raw_location(const json& row) {
  RawLocation l;
  Cursor c = Cursor::over_value(row);
  auto field = [&](std::size_t i, Cursor& v) -> Status {
    switch (i) {
      case 0: return json_strict::read_optional_string(v, l.id);
      case 1: return json_strict::read_optional_string(v, l.path);
      default: return v.skip();
    }
  };
  if (auto r = json_strict::read_record(c, row_shape("RawLocation", RAW_LOCATION_KEYS), field); !r)
    return err(r.error());
  return l;
}

// Letter case is ignored: "Allusion" and "ALLUSION" pass, "Allusion2" does not.
bool is_allusion_database_name(std::string_view name) {
  return name.size() == 8 && ascii_lower(name) == "allusion";
}

// The row's own extension wins, trimmed, without leading dots and in lower case: " .JPG" gives
// "jpg". If nothing is left of it, the path decides.
std::string allusion_extension(const std::optional<std::string>& extension, std::string_view absolute_path) {
  if (extension) {
    std::string_view e = metadata::trim_unicode_ws(*extension);
    while (!e.empty() && e.front() == '.') e.remove_prefix(1);
    if (!e.empty()) return ascii_lower(e);
  }
  // Cutting at the last separator first keeps a folder's dot out of it: "my.pics/scan" has no
  // extension. ".hidden" and "scan." give an empty text too, and "a.tar.gz" gives "gz".
  const std::size_t sep = absolute_path.find_last_of("/\\");
  const std::string_view last = sep == std::string_view::npos ? absolute_path : absolute_path.substr(sep + 1);
  const std::size_t dot = last.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == last.size()) return {};
  return ascii_lower(last.substr(dot + 1));
}

namespace {

// The first four values index taken_ in BackupParser, so Other must stay last and never serve as
// an index. A new table goes before it and needs a longer taken_.
enum class Table : std::uint8_t { Files, Tags, Locations, Searches, Other };

Table table_of(std::string_view name) {
  if (name == "files") return Table::Files;
  if (name == "tags") return Table::Tags;
  if (name == "locations") return Table::Locations;
  if (name == "searches") return Table::Searches;
  return Table::Other;
}

// Reads the envelope strictly and hands each row of a wanted table over as
// it passes (or, when a table names itself after its rows, once it ends).
class BackupParser {
 public:
  explicit BackupParser(bool counts_only) : counts_only_(counts_only) {}

  Status parse(Cursor& c) {
    static constexpr std::array<std::string_view, 2> keys{"formatName", "data"};
    static constexpr std::array<bool, 2> defaulted{true, true};
    const json_strict::RecordShape shape{"DexieExport", keys, {}, defaulted, true, nullptr};
    return json_strict::read_record(c, shape, [&](std::size_t i, Cursor& v) -> Status {
      if (i == 0) return json_strict::read_optional_string(v, formatName);
      return read_data(v);
    });
  }

  std::optional<std::string> formatName;
  // Stays false when "data" is missing or null; parse_allusion_backup has an error of its own for
  // that.
  bool hasData = false;
  std::optional<std::string> databaseName;
  // Rows are counted as they are met, malformed ones included, so fileRows can be larger than
  // out.files.
  std::uint64_t fileRows = 0, tagRows = 0;
  AllusionBackup out;

 private:
  Status read_data(Cursor& c) {
    auto k = c.peek();
    if (!k) return err(k.error());
    if (*k == Kind::Null) {
      c.take_null();
      hasData = false;
      return {};
    }
    hasData = true;
    static constexpr std::array<std::string_view, 2> keys{"databaseName", "data"};
    static constexpr std::array<bool, 2> defaulted{true, true};
    const json_strict::RecordShape shape{"DexieData", keys, {}, defaulted, true, nullptr};
    return json_strict::read_record(c, shape, [&](std::size_t i, Cursor& v) -> Status {
      if (i == 0) return json_strict::read_optional_string(v, databaseName);
      return json_strict::read_sequence(v, [&](Cursor& t) { return read_table(t); });
    });
  }

  Status read_table(Cursor& c) {
    static constexpr std::array<std::string_view, 2> keys{"tableName", "rows"};
    static constexpr std::array<bool, 2> defaulted{true, true};
    const json_strict::RecordShape shape{"DexieTableData", keys, {}, defaulted, true, nullptr};
    std::optional<std::string> name;
    // Rows given before the table's name: passed over, and read again from
    // here once the name is known.
    std::optional<Cursor> held;
    auto s = json_strict::read_record(c, shape, [&](std::size_t i, Cursor& v) -> Status {
      if (i == 0) {
        std::string n;
        if (auto r = json_strict::read_string(v, n); !r) return r;
        name = std::move(n);
        return {};
      }
      if (!name) {
        auto k = v.peek();
        if (!k) return err(k.error());
        // Forked before read_sequence moves on, so `held` still stands at the start of the list
        // when the name turns up.
        if (*k == Kind::Array) held.emplace(v.fork());
        return json_strict::read_sequence(v, [](Cursor& r) { return r.skip_within_depth(); });
      }
      return read_rows(v, wanted(*name));
    });
    if (!s) return s;
    // A table without a name becomes Other, and its rows stay passed over.
    const Table t = wanted(name.value_or(""));
    if (held && t != Table::Other)
      if (auto r = read_rows(*held, t); !r) return r;
    // Marked only after the rows are read; any earlier and wanted() would refuse this very table.
    // A second table of the same name is then passed over, even if the first was empty.
    if (t != Table::Other) taken_[static_cast<std::size_t>(t)] = true;
    return {};
  }

  Status read_rows(Cursor& c, Table t) {
    return json_strict::read_sequence(c, [&](Cursor& r) -> Status {
      switch (t) {
        case Table::Files:
          ++fileRows;
          // When only counts are asked for, file and location rows are passed over and their lists
          // stay empty.
          if (counts_only_) return r.skip_within_depth();
          return take_file(r);
        case Table::Tags: {
          ++tagRows;
          // Held as a value because take_tag reads the row twice, for the known keys and for
          // isHidden. Tags are kept even when only counting, since the peek must tell "root" from
          // the rest.
          auto row = r.capture();
          if (!row) return err(row.error());
          take_tag(*row);
          return {};
        }
        case Table::Locations: {
          if (counts_only_) return r.skip_within_depth();
          auto row = r.capture();
          if (!row) return err(row.error());
          take_location(*row);
          return {};
        }
        case Table::Searches: ++out.leftOut.savedSearches; return r.skip_within_depth();
        case Table::Other: return r.skip_within_depth();
      }
      return r.skip_within_depth();
    });
  }

  // The table the rows belong to, or Other when its name was taken already.
  Table wanted(std::string_view name) const {
    const Table t = table_of(name);
    if (t == Table::Other || taken_[static_cast<std::size_t>(t)]) return Table::Other;
    return t;
  }

  // A row read straight from the text; one that does not read so is read
  // again as a held value, which keeps a repeated key's last value and
  // gives the row's fault without a position. Only a fault of the text
  // itself fails the backup.
  Status take_file(Cursor& c) {
    RawFile r;
    Cursor again = c.fork();
    // Unknown keys are passed over, but no deeper than a held value goes.
    const bool was_limited = c.limit_skips(true);
    auto direct = read_raw_file_at(c, r);
    c.limit_skips(was_limited);
    if (!direct) {
      // The failed try left the cursor somewhere inside the row. Going back to its start lets
      // capture() take the whole row, so the next one is read from the right place.
      c = std::move(again);
      auto row = c.capture();
      if (!row) return err(row.error());
      auto raw = read_raw_file(*row);
      if (!raw) {
        // A row such as {"tags": null} is sound JSON with an unfit value: it is noted without an
        // id and the parse goes on.
        out.rowErrors.push_back({"", "malformed file row: " + raw.error()});
        return {};
      }
      r = std::move(*raw);
    }
    accept_file(r);
    return {};
  }

  void accept_file(RawFile& r) {
    // Trimming serves the test only; the path is stored as written, since spaces can be part of a
    // name.
    if (!r.absolutePath || metadata::trim_unicode_ws(*r.absolutePath).empty()) {
      out.rowErrors.push_back({r.id.value_or(""), "file row has no absolutePath"});
      return;
    }
    // A path cut short by a NUL, or carrying other control bytes, would
    // name another file than the one the row means.
    if (has_control_bytes(*r.absolutePath)) {
      out.rowErrors.push_back({r.id.value_or(""), "file row's absolutePath holds control characters"});
      return;
    }
    AllusionFile f;
    // create_allusion_folders checks this id against those already imported. A row without one
    // uses its path, which is the same whenever this backup is read again.
    f.id = r.id && !r.id->empty() ? *r.id : *r.absolutePath;
    f.locationId = r.locationId.value_or("");
    f.relativePath = r.relativePath.value_or("");
    f.extension = allusion_extension(r.extension, *r.absolutePath);
    // This move must come after the id and the extension, which still read absolutePath.
    f.absolutePath = std::move(*r.absolutePath);
    f.tags = std::move(r.tags);
    f.size = as_whole(r.size);
    f.width = as_whole(r.width);
    f.height = as_whole(r.height);
    // dateCreated steps in when dateAdded is missing or unreadable: "NaN" beside 1600000000000
    // gives the latter.
    f.dateAdded = as_whole(r.dateAdded ? r.dateAdded : r.dateCreated);
    // A date no entity can hold (outside the years 1 to 9999) is no date.
    if (f.dateAdded && !import_common::iso_from_unix_ms(*f.dateAdded)) f.dateAdded.reset();
    f.undated = !f.dateAdded;
    out.files.push_back(std::move(f));
  }

  void take_tag(const json& row) {
    auto raw = read_raw_tag(row);
    if (!raw || !raw->id || raw->id->empty()) return;
    // Counted for the report only: a hidden tag still goes into `tags`. "root" is left out of this
    // count.
    if (*raw->id != "root" && is_tag_hidden(row)) ++out.leftOut.hiddenTags;
    out.tags.push_back({std::move(*raw->id), raw->name.value_or(""), std::move(raw->color), std::move(raw->subTags)});
  }

  void take_location(const json& row) {
    // A location without an id or path is dropped without a row error. Files naming it find no
    // match in create_allusion_folders and go under "Unsorted".
    auto raw = read_raw_location(row);
    if (!raw || !raw->id || raw->id->empty() || !raw->path) return;
    // Refused like a file's path: it is probed on disk.
    if (has_control_bytes(*raw->path)) return;
    out.locations.push_back({std::move(*raw->id), std::move(*raw->path)});
  }

  bool counts_only_;
  std::array<bool, 4> taken_{};
};

}  // namespace

Result<AllusionBackup, std::string> parse_allusion_backup(std::string_view text, bool counts_only) {
  Cursor c = Cursor::over_text(text);
  BackupParser p(counts_only);
  Status s = p.parse(c);
  if (s) s = c.finish();
  if (!s) return err("Not a valid Allusion backup — couldn't parse the JSON (" + s.error() + ").");
  if (!p.formatName || *p.formatName != "dexie") return err(std::string(NOT_DEXIE_TEXT));
  if (!p.hasData) return err(std::string(NO_CONTENTS_TEXT));
  if (!p.databaseName || !is_allusion_database_name(*p.databaseName)) return err(std::string(NOT_ALLUSION_TEXT));
  // This looks at rows met, not rows accepted: a backup with nothing but malformed file rows gets
  // through and shows its faults in rowErrors.
  if (p.fileRows == 0 && p.tagRows == 0) return err(std::string(EMPTY_BACKUP_TEXT));
  p.out.fileRowCount = p.fileRows;
  // p.out is a member, so a plain return would copy the lists.
  return std::move(p.out);
}

Result<AllusionBackup, std::string> read_allusion_backup(const std::filesystem::path& path, bool counts_only) {
  auto text = import_common::read_to_string_guarded(path);
  if (!text) return err("Couldn't read the backup (" + text.error().text() + ")");
  return parse_allusion_backup(*text, counts_only);
}

// Files are taken from fileRowCount because the list stays empty in this mode, tags from the list
// itself: three tags with "root" among them give 2.
Result<AllusionPeekResult, std::string> peek_allusion_backup(const std::filesystem::path& path) {
  auto b = read_allusion_backup(path, /*counts_only=*/true);
  if (!b) return err(b.error());
  // Allusion's own "root" tag is never imported: the confirmation counts
  // the tags the import carries over, as the result does.
  const auto tags = std::count_if(b->tags.begin(), b->tags.end(),
                                  [](const AllusionTag& t) { return t.id != "root"; });
  return AllusionPeekResult{b->fileRowCount, static_cast<std::uint64_t>(tags)};
}

}  // namespace lumora::allusion_import
