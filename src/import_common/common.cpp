/*
 * Holds the steps a library import strings together: cleaning folder and file names, placing a
 * path under a content root, converting dates, collecting ids and tags already stored, and closing
 * the run. The result of find_containing_root feeds find_existing_image, which picks its query by
 * the flag set there. The database look-ups hand errors back as Result values, while a failure in
 * the closing steps does not stop them. Progress writes go through one locked record, and failed
 * items through a locked list. run_import_thumbnail_pass belongs before finish_import_run, since
 * the first sets the phase to Thumbs and the second to Done.
 */
#include "import_common/common.hpp"

#include <algorithm>
#include <cassert>
#include <filesystem>
#include <optional>
#include <thread>
#include <cstdio>

#include <fmt/format.h>

#include "base/time.hpp"
#include "base/utf8.hpp"
#include "db/path.hpp"
#include "metadata/text.hpp"
#include "base/log.hpp"
#include "db/commands/workspace.hpp"
#include "files/own_names.hpp"
#include "metadata/prefs.hpp"
#include "pipeline/index_run.hpp"
#include "pipeline/storage.hpp"
#include "pipeline/thumb_pending.hpp"
#include "pipeline/thumbnail_phase.hpp"

namespace lumora::import_common {

// The extension has to come without its dot: "JPG" matches "jpg", while ".jpg" and an empty text
// match nothing.
bool is_import_image_extension(std::string_view ext) noexcept {
  for (std::string_view known : IMPORT_IMAGE_EXTENSIONS)
    if (ascii_iequal(known, ext)) return true;
  return false;
}

db::Entity new_import_entity(std::string id, db::EntityKind kind, const std::string& timestamp) {
  db::Entity e;
  e.id = std::move(id);
  e.kind = kind;
  e.createdAt = timestamp;
  e.updatedAt = timestamp;
  return e;
}

namespace {

// The underscore is in the set so that one already in the name joins a neighbouring run: "a_:b"
// becomes "a_b", not "a__b".
bool is_replaced_char(char c) {
  switch (c) {
    case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '_': case '|': case '\0':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string sanitize_folder_name(std::string_view name, std::string_view fallback) {
  std::string replaced;
  replaced.reserve(name.size());
  bool in_run = false;
  for (char c : name) {
    if (is_replaced_char(c)) {
      if (!in_run) replaced += '_';
      in_run = true;
    } else {
      replaced += c;
      in_run = false;
    }
  }
  // White space and dots may alternate at the ends ("  . name . ").
  std::string_view t = replaced;
  for (;;) {
    const std::size_t before = t.size();
    t = metadata::trim_unicode_ws(t);
    while (!t.empty() && t.front() == '.') t.remove_prefix(1);
    while (!t.empty() && t.back() == '.') t.remove_suffix(1);
    // Each pass can only shorten the view, so an unchanged length means that neither white space
    // nor dots are left at the ends, and the loop is sure to stop.
    if (t.size() == before) break;
  }
  if (t.empty()) return std::string(fallback);
  return std::string(t);
}

namespace {

// The guard lives until the function returns, so `write` runs with the record locked; it should
// stay short and not lock the same record again.
template <class F>
void write_progress(Mutex<pipeline::PipelineProgress>& progress, F&& write) {
  auto p = progress.lock();
  if (!p.poisoned()) write(*p);
}

}  // namespace

void set_import_progress_phase(Mutex<pipeline::PipelineProgress>& progress, pipeline::PipelinePhase phase) {
  write_progress(progress, [&](pipeline::PipelineProgress& p) { pipeline::set_progress_phase(p, phase); });
}
void set_progress_scanned(Mutex<pipeline::PipelineProgress>& progress, std::uint64_t value) {
  write_progress(progress, [&](pipeline::PipelineProgress& p) { p.scanned = value; });
}
void set_progress_inserted(Mutex<pipeline::PipelineProgress>& progress, std::uint64_t value) {
  write_progress(progress, [&](pipeline::PipelineProgress& p) { p.inserted = value; });
}
void set_progress_rss_mb(Mutex<pipeline::PipelineProgress>& progress, std::uint32_t value) {
  write_progress(progress, [&](pipeline::PipelineProgress& p) { p.rssMb = value; });
}

// With root "/a/photos", the path "/a/photos/2020/x.jpg" gives folder "/2020" and name "x.jpg".
// Roots are tried in the order given and the first match wins, so for nested roots the caller's
// order decides which one owns the path.
std::optional<ContainingRoot> find_containing_root(std::span<const db::commands::RootEntry> roots,
                                                   std::string_view workspace_id, std::string_view path) {
  const std::string file = db::normalize_path(path);
  for (const auto& root : roots) {
    // The length test below comes first so that the index into `file` stays in range. The "/" test
    // keeps a sibling out: for root "/a/photos", the path "/a/photos2/x.jpg" has "2" at index 9.
    const std::string base = db::normalize_path(root.path);
    // Byte for byte: Linux names differ by case ("/Photos" is not "/photos").
    if (base.size() >= file.size() || file[base.size()] != '/') continue;
    if (std::string_view(file).substr(0, base.size()) != base) continue;
    const std::string_view rest = std::string_view(file).substr(base.size() + 1);
    ContainingRoot out;
    out.rootId = root.id;
    out.rootIdIsWorkspaceId = root.id == workspace_id;
    const std::size_t slash = rest.rfind('/');
    if (slash == std::string_view::npos) {
      out.folderPath = "/";
      out.name = std::string(rest);
    } else {
      out.folderPath = "/" + std::string(rest.substr(0, slash));
      out.name = std::string(rest.substr(slash + 1));
    }
    // A path that still ends in "/" after normalising has no file name; the search ends here
    // without trying later roots.
    if (out.name.empty()) return std::nullopt;
    return out;
  }
  return std::nullopt;
}

// The checked-out reader is held only for this one call; the result owns its strings and outlives
// it.
Result<std::optional<ExistingImage>, db::DbError> find_existing_image(db::WorkspaceDb& db,
                                                                       std::string_view workspace_id,
                                                                       const ContainingRoot& match) {
  auto conn = db.checkout_reader();
  if (!conn) return Err{std::move(conn).error()};
  return find_existing_image(**conn, workspace_id, match);
}

Result<std::optional<ExistingImage>, db::DbError> find_existing_image(db::Connection& reader,
                                                                       std::string_view workspace_id,
                                                                       const ContainingRoot& match) {
  static constexpr std::string_view BY_ROOT =
      "SELECT id, width, height FROM entities WHERE workspaceId = ?1 AND kind = 'file' AND fileType = 'image' "
      "AND deletedAt IS NULL AND path = ?2 AND name = ?3 AND rootId = ?4 LIMIT 1";
  static constexpr std::string_view BY_ROOT_OR_NONE =
      "SELECT id, width, height FROM entities WHERE workspaceId = ?1 AND kind = 'file' AND fileType = 'image' "
      "AND deletedAt IS NULL AND path = ?2 AND name = ?3 AND (rootId = ?4 OR rootId IS NULL) LIMIT 1";
  // Only the workspace's own root may also match rows without a root id. For any other root such a
  // row, even with the same folder and name, stands for a file in a different tree.
  auto st = reader.prepare_cached(match.rootIdIsWorkspaceId ? BY_ROOT_OR_NONE : BY_ROOT);
  if (!st) return Err{std::move(st).error()};
  // All four binds run before the loop looks at the first status; the first failure in parameter
  // order is the one returned.
  for (auto s : {st->bind_text(1, workspace_id), st->bind_text(2, match.folderPath), st->bind_text(3, match.name),
                 st->bind_text(4, match.rootId)})
    if (!s) return Err{std::move(s).error()};
  auto row = st->step();
  if (!row) return Err{std::move(row).error()};
  // No matching row is a success with an empty optional, so callers can tell "not imported yet"
  // from a failed query.
  if (!*row) return std::optional<ExistingImage>{};
  auto id = st->get_text(0);
  if (!id) return Err{std::move(id).error()};
  auto width = st->get_optional_int64(1);
  if (!width) return Err{std::move(width).error()};
  auto height = st->get_optional_int64(2);
  if (!height) return Err{std::move(height).error()};
  return std::optional<ExistingImage>{ExistingImage{std::string(*id), *width, *height}};
}

// Takes the folder form that find_containing_root gives: "/2020/05" splits into "", "2020" and
// "05", and the empty piece is skipped. A `rel` of "/" or "" returns `base` unchanged.
std::filesystem::path join_slash_path(const std::filesystem::path& base, std::string_view rel) {
  std::filesystem::path out = base;
  std::size_t i = 0;
  while (i <= rel.size()) {
    std::size_t end = rel.find('/', i);
    if (end == std::string_view::npos) end = rel.size();
    const std::string_view piece = rel.substr(i, end - i);
    if (!piece.empty()) {
      // The assertion is compiled out under NDEBUG, so the rule rests on the callers' cleaning. A
      // piece cannot hold "/", so appending it never replaces `out` the way an absolute path
      // would.
      assert(piece != "." && piece != "..");
      out /= std::string(piece);
    }
    i = end + 1;
  }
  return out;
}


// ---- shared by the library importers -------------------------------------

namespace {

// C++ division rounds toward zero, but times before 1970 need rounding down: -1 / 1000 is 0 with
// remainder -1, and the differing signs lower it to -1.
std::int64_t import_floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

}  // namespace

// For -1 ms the floored values are secs -1, milli 999, days -1 and second of day 86,399, which
// gives "1969-12-31T23:59:59.999Z". Plain division would put the time in the wrong second and day.
std::optional<std::string> iso_from_unix_ms(std::int64_t ms) {
  const std::int64_t secs = import_floor_div(ms, 1000);
  int milli = static_cast<int>(ms % 1000);  // no product: it would overflow near the ends
  if (milli < 0) milli += 1000;
  const std::int64_t days = import_floor_div(secs, 86'400);
  const std::int64_t sod = secs - days * 86'400;
  // Civil date from days since 1970-01-01 (proleptic Gregorian).
  const std::int64_t z = days + 719'468;
  // Days are counted from 1 March of year 0 in eras of 400 years. Starting years in March puts the
  // leap day last, so month lengths follow one formula. Day 0 of 1970 has z 719,468, era 4, doe
  // 135,080, yoe 369, doy 306 and mp 10, which is 1 January.
  const std::int64_t era = import_floor_div(z, 146'097);
  const std::int64_t doe = z - era * 146'097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  // January and February close the March-based year, so they belong to the next calendar year: in
  // the 1970 case 369 + 1600 + 1.
  const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  // This test must precede the formatting: it keeps the year at four digits, so the text has 24
  // characters and fits the buffer.
  if (year < 1 || year > 9999) return std::nullopt;
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", static_cast<int>(year),
                static_cast<int>(month), static_cast<int>(day), static_cast<int>(sod / 3600),
                static_cast<int>(sod / 60 % 60), static_cast<int>(sod % 60), milli);
  return std::string(buf);
}

// "2024-05-01" grows to "2024-05-01T00:00", then "2024-05-01T00:00:00" and finally gets a "Z".
// "2024-05-01 10:20+0200" becomes "2024-05-01 10:20:00+02:00".
std::optional<std::int64_t> unix_ms_from_iso(std::string_view s) {
  // The forms RFC 3339 leaves out, written as RFC 3339 for the pipeline's
  // reader: a date alone, a time without seconds or zone (UTC), a comma
  // before the fraction, an offset without its colon.
  std::string t(s);
  if (t.size() == 10) t += "T00:00";
  // Seconds have to be filled in before the steps below, which rely on fixed places: seconds at
  // 17, the fraction or zone at 19.
  if (t.size() >= 16 && (t.size() == 16 || t[16] != ':')) t.insert(16, ":00");
  if (t.size() > 19 && t[19] == ',') t[19] = '.';
  std::size_t zone = 19;
  while (zone < t.size() && (t[zone] == '.' || (t[zone] >= '0' && t[zone] <= '9'))) ++zone;
  // `zone` now points past the fraction. Reaching the end means there is no zone; a sign with
  // exactly four characters after it is an offset lacking its colon.
  if (zone >= t.size()) t += 'Z';
  else if ((t[zone] == '+' || t[zone] == '-') && t.size() == zone + 5) t.insert(zone + 3, ":");
  // Years from 1, and no leap second: what the rows' own dates can hold.
  if (t.size() < 19 || t.compare(0, 4, "0000") == 0 || t.compare(17, 2, "60") == 0) return std::nullopt;
  return pipeline::parse_rfc3339_ms(t);
}

std::string now_iso() { return time::now_iso(); }

// The size is tested and the item appended under the same lock, so threads reporting at once
// cannot push the list over the cap.
void record_failed_item(FailedItemList& list, EagleFailedItem item) {
  auto items = list.lock();
  if (items.poisoned() || items->size() >= FAILED_ITEM_CAP) return;
  items->push_back(std::move(item));
}

namespace {

// `b` must lie between 1 and 63, because a shift by 64 is undefined.
std::uint64_t import_rotl64(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

// The statement order is part of the algorithm: each addition uses words already changed by the
// lines before, so reordering gives other hashes.
void import_sip_round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3) {
  v0 += v1; v1 = import_rotl64(v1, 13); v1 ^= v0; v0 = import_rotl64(v0, 32);
  v2 += v3; v3 = import_rotl64(v3, 16); v3 ^= v2;
  v0 += v3; v3 = import_rotl64(v3, 21); v3 ^= v0;
  v2 += v1; v1 = import_rotl64(v1, 17); v1 ^= v2; v2 = import_rotl64(v2, 32);
}

// SipHash-1-3 with both keys 0.
std::uint64_t import_siphash13(std::string_view data) {
  std::uint64_t v0 = 0x736f6d6570736575ull, v1 = 0x646f72616e646f6dull, v2 = 0x6c7967656e657261ull,
                v3 = 0x7465646279746573ull;
  const std::size_t n = data.size();
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t m = 0;
    // Builds the word with its first byte lowest, whatever the machine's byte order. The unsigned
    // cast stops bytes from 0x80 up from being sign-extended over the rest.
    for (int k = 7; k >= 0; --k) m = (m << 8) | static_cast<unsigned char>(data[i + static_cast<std::size_t>(k)]);
    v3 ^= m;
    import_sip_round(v0, v1, v2, v3);
    v0 ^= m;
  }
  // The closing word is mixed in even when no bytes are left over. Its top byte is the length
  // modulo 256, and the up to seven remaining bytes fill the lower ones: for 10 bytes, bytes 8 and
  // 9 and the length 10.
  std::uint64_t b = static_cast<std::uint64_t>(n & 0xff) << 56;
  for (std::size_t k = 0; i + k < n; ++k) b |= static_cast<std::uint64_t>(static_cast<unsigned char>(data[i + k])) << (8 * k);
  v3 ^= b;
  import_sip_round(v0, v1, v2, v3);
  v0 ^= b;
  v2 ^= 0xff;
  for (int r = 0; r < 3; ++r) import_sip_round(v0, v1, v2, v3);
  return v0 ^ v1 ^ v2 ^ v3;
}

}  // namespace

// Two different names may share a hash. In unique_file_name that only costs an unneeded number,
// since a taken key leads to another candidate and never to a reused name.
std::uint64_t name_key_hash(std::string_view name) {
  std::string bytes = unicode_lower(name);
  bytes += '\xFF';
  return import_siphash13(bytes);
}

// Knows only the keys in `taken` and does not look at the disk, so names already in the target
// folder must be entered first. With "A.JPG" taken, "a.jpg" becomes "a (2).jpg". The set is
// changed without a lock, so callers sharing one must take turns.
std::string unique_file_name(std::unordered_set<std::uint64_t>& taken, std::string_view given) {
  // A library's file names are outside input: none may become one of ours.
  const std::string own_safe = files::outside_file_name(given);
  const std::string_view name = own_safe;
  if (taken.insert(name_key_hash(name)).second) return std::string(name);
  const std::size_t dot = name.rfind('.');
  // Only the last dot splits, so "x.tar.gz" gives "x.tar (2).gz". A leading dot does not count as
  // an extension: ".cover" gives ".cover (2)".
  const bool split = dot != std::string_view::npos && dot != 0;
  const std::string_view stem = split ? name.substr(0, dot) : name;
  const std::string_view ext = split ? name.substr(dot) : std::string_view{};
  for (std::uint64_t n = 2;; ++n) {
    std::string candidate = fmt::format("{} ({}){}", stem, n, ext);
    if (taken.insert(name_key_hash(candidate)).second) return candidate;
  }
}

// `key` goes into the JSON path and the LIKE pattern unescaped, so it must be a plain member name.
// LIKE only narrows the rows cheaply; it also lets through a row that has the quoted key
// elsewhere, and json_extract decides.
Result<std::unordered_set<std::string>, std::string> build_resume_set(db::WorkspaceDb& db, std::string_view workspace_id,
                                                                      std::string_view key) {
  // json_valid first: one malformed row must not fail every page.
  static constexpr std::string_view PAGE =
      "SELECT id, CASE WHEN json_valid(customMetadata) THEN json_extract(customMetadata, ?1) END AS rid "
      "FROM entities WHERE workspaceId = ?2 AND kind = 'file' AND fileType = 'image' AND customMetadata LIKE ?3 "
      "AND id > ?4 ORDER BY id LIMIT ?5";
  const std::string json_path = fmt::format("$.{}", key);
  const std::string pattern = fmt::format("%\"{}\"%", key);
  auto fail = [](const db::DbError& e) { return Err{"build resume set: " + e.display()}; };
  std::unordered_set<std::string> ids;
  std::string last_id;
  // One reader for every page: each maps the database file on its own, and
  // its mapped pages count in the resident size once per reader.
  auto conn = db.checkout_reader();
  if (!conn) return fail(conn.error());
  for (;;) {
    auto st = (*conn)->prepare_cached(PAGE);
    if (!st) return fail(st.error());
    for (auto s : {st->bind_text(1, json_path), st->bind_text(2, workspace_id), st->bind_text(3, pattern),
                   st->bind_text(4, last_id), st->bind_int64(5, RESUME_PAGE_ROWS)})
      if (!s) return fail(s.error());
    std::int64_t rows = 0;
    for (;;) {
      auto row = st->step();
      if (!row) return fail(row.error());
      if (!*row) break;
      ++rows;
      auto id = st->get_text(0);
      if (!id) return fail(id.error());
      // The cursor moves, and the row is counted, before any value is skipped below. Otherwise a
      // full page of rows without a usable id would be read again and again, or end the scan
      // early.
      last_id = std::string(*id);
      auto type = st->column_type(1);
      if (!type) return fail(type.error());
      // A missing member, malformed JSON or a value that is not text, such as a number, is passed
      // over here.
      if (*type != db::ColumnType::Text) continue;
      auto rid = st->get_text(1);
      if (!rid) return fail(rid.error());
      if (!rid->empty()) ids.emplace(*rid);
    }
    // A short page is the last one: 120,000 rows take pages of 50,000, 50,000 and 20,000. Exactly
    // 100,000 rows take a third, empty page.
    if (rows < RESUME_PAGE_ROWS) break;
  }
  return ids;
}


// If two live tags share a lower-case name, the row read later replaces the earlier id; the query
// has no ORDER BY, so which one stays is not fixed.
Result<std::unordered_map<std::string, std::string>, db::DbError> live_tags_by_lower_name(
    db::Connection& conn, const std::string& workspace_id) {
  auto st = conn.prepare_cached(
      "SELECT id, name, nameLower FROM entities WHERE kind = 'tag' AND workspaceId = ?1 AND deletedAt IS NULL");
  if (!st) return Err{std::move(st).error()};
  if (auto s = st->bind_text(1, workspace_id); !s) return Err{std::move(s).error()};
  std::unordered_map<std::string, std::string> out;
  for (;;) {
    auto row = st->step();
    if (!row) return Err{std::move(row).error()};
    if (!*row) break;
    auto id = st->get_text(0);
    if (!id) return Err{std::move(id).error()};
    auto name = st->get_optional_text(1);
    if (!name) return Err{std::move(name).error()};
    auto lower = st->get_optional_text(2);
    if (!lower) return Err{std::move(lower).error()};
    std::string key = *lower ? std::string(**lower) : unicode_lower(name->value_or(""));
    out[std::move(key)] = std::string(*id);
  }
  return out;
}

std::uint32_t import_read_concurrency(db::WorkspaceDb& profile, const std::string& folder) {
  const pipeline::MachineFacts facts = pipeline::machine_facts();
  const std::string_view pref = metadata::read_disk_optimization_pref(profile);
  const bool hdd = pipeline::detect_disk_kind(folder, facts.sysfs_root) == pipeline::DiskKind::Hdd;
  // hardware_concurrency may return 0 when the count is unknown, so it is raised to 1 before it
  // enters the calculation.
  const unsigned cpus = std::max(1u, std::thread::hardware_concurrency());
  return std::max<std::uint32_t>(1, pipeline::read_concurrency_for(pref, hdd, cpus));
}

void run_import_thumbnail_pass(db::WorkspaceDb& profile, db::WorkspaceDb& workspace, const ImportThumbnailPass& pass,
                               Mutex<pipeline::PipelineProgress>& progress, pipeline::AdmissionState& admission,
                               const pipeline::CancelToken& cancel, std::string_view log_target, std::string_view tag) {
  std::optional<std::string> data_path;
  if (auto d = db::commands::read_workspace_data_path(profile, pass.workspaceId))
    data_path = std::move(d).value();
  else
    log::warn(log_target, "[{}] read dataPath for {} failed: {}; using rootPath", tag, pass.workspaceId,
              d.error().display());
  // A failed read and an empty data path both lead to the workspace root. The folder made below
  // and the phase's data_folder use this same base.
  const std::string data_base = data_path && !data_path->empty() ? *data_path : pass.workspaceRoot;
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(data_base) / "lumora-thumbnails", ec);
  set_import_progress_phase(progress, pipeline::PipelinePhase::Thumbs);
  pipeline::ThumbnailPhaseInputs thumbs;
  thumbs.workspace_id = pass.workspaceId;
  thumbs.workspace_root = pipeline::canonical_root_form(pass.workspaceRoot);
  thumbs.data_folder = data_base;
  // The workspace's root is entered first under the workspace id, so there is still one root to
  // work with if loading all the roots fails.
  thumbs.roots[pass.workspaceId] = thumbs.workspace_root;
  if (pass.everyRoot) {
    if (auto roots = pipeline::load_content_roots(profile, pass.workspaceId, thumbs.workspace_root))
      thumbs.roots = pipeline::root_folder_map(*roots);
  }
  if (pass.embeddedMetadata) {
    const metadata::UserMetadataPrefs prefs = metadata::read_metadata_prefs(profile);
    // The sidecar preference alone also turns metadata on, whereas the embedded preference alone
    // leaves sidecars off.
    thumbs.metadata = prefs.metadataAutoImport || prefs.metadataAutoImportSidecar;
    thumbs.sidecar = prefs.metadataAutoImportSidecar;
    thumbs.user_id = pass.userId.empty() ? prefs.userId : pass.userId;
  }
  thumbs.read_concurrency = pass.readConcurrency;
  // An undated item's createdAt and updatedAt are the one time its batch took.
  thumbs.keep_updated_at = true;
  (void)pipeline::run_thumbnail_phase(workspace, thumbs, progress, admission, cancel);
}

// The writer's size stands for all connections. If it cannot be read, previous_ stays empty and
// neither the constructor nor the destructor changes anything.
UnmappedRun::UnmappedRun(db::WorkspaceDb& db) : db_(db) {
  if (auto w = db_.lock_writer()) {
    if (auto st = (*w)->prepare("PRAGMA mmap_size")) {
      auto row = st->step();
      if (row && *row)
        if (auto v = st->get_int64(0)) previous_ = *v;
    }
  }
  // set_all locks the writer itself, so it is called only after the block above has released its
  // own lock.
  if (previous_ && *previous_ > 0) set_all(0);
}

// Uses the constructor's condition, so a size is put back only where it was set to 0. The database
// must outlive this object, which holds only a reference.
UnmappedRun::~UnmappedRun() {
  if (previous_ && *previous_ > 0) set_all(*previous_);
}

// SQLite keeps mmap_size per connection, so the statement has to run on the writer and on each
// pooled reader.
void UnmappedRun::set_all(std::int64_t bytes) {
  const std::string sql = "PRAGMA mmap_size = " + std::to_string(bytes);
  if (auto w = db_.lock_writer()) (void)(*w)->exec(sql);
  // A reader held makes the next checkout another one.
  std::vector<db::WorkspaceDb::Guard> held;
  // The guards are kept until the function returns, so as many checkouts as there are readers
  // reach different ones. A failed checkout ends the round, and readers not reached keep their
  // size.
  for (std::size_t i = 0; i < db_.reader_count(); ++i) {
    auto r = db_.checkout_reader();
    if (!r) break;
    (void)(*r)->exec(sql);
    held.push_back(std::move(r).value());
  }
}

// The stored state is written before the progress phase, so a client that sees Done in the
// progress record finds the write already attempted.
void finish_import_run(db::WorkspaceDb& profile, const std::string& workspace_id,
                       Mutex<pipeline::PipelineProgress>& progress, std::string_view log_target, std::string_view tag) {
  if (auto s = pipeline::set_pipeline_state(profile, workspace_id, pipeline::PipelineState::Done); !s)
    log::warn(log_target, "[{}] set state=done for {} failed: {}", tag, workspace_id, s.error().display());
  set_import_progress_phase(progress, pipeline::PipelinePhase::Done);
}

}  // namespace lumora::import_common
