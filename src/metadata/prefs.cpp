// Metadata preferences. Values are taken only when they have the JSON type
// the preference needs; everything else is the default.
#include "metadata/prefs.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/log.hpp"

namespace lumora::metadata {

namespace {

// Reads user preferences from the profile database and derives the number of parallel rescan
// readers from them. The Connection overloads run the query on a connection already held; the
// WorkspaceDb overloads check out a reader first and then share the same parsing. Preference text
// is parsed afresh on each call, with no state kept between calls. Failures turn into defaults on
// the way, except that read_user_preferences_json over a WorkspaceDb reports a failed checkout.
constexpr std::string_view USER_ROW_SQL =
    "SELECT id, preferences FROM entities WHERE kind = 'user' AND deletedAt IS NULL LIMIT 1";
constexpr std::string_view PREFS_SQL =
    "SELECT preferences FROM entities WHERE kind = 'user' AND deletedAt IS NULL LIMIT 1";

// An empty `preferences` here means the column was NULL; a missing row is told by having no
// UserRow at all.
struct UserRow {
  std::string id;
  std::optional<std::string> preferences;
};

// The first live user row; nothing for no row or any error.
std::optional<UserRow> read_user_row(db::Connection& conn) {
  auto stmt = conn.prepare(USER_ROW_SQL);
  if (!stmt) return std::nullopt;
  auto step = stmt->step();
  if (!step || !*step) return std::nullopt;
  auto id = stmt->get_text(0);
  auto prefs = stmt->get_optional_text(1);
  // Tests only whether the reads worked. A NULL column passes, and the inner optional is looked at
  // two lines below.
  if (!id || !prefs) return std::nullopt;
  UserRow row{std::string(*id), std::nullopt};
  if (*prefs) row.preferences = std::string(**prefs);
  return row;
}

std::optional<nlohmann::json> parse(const std::string& text) {
  // With exceptions switched off, malformed text comes back as a discarded value, which must be
  // tested before use.
  nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded()) return std::nullopt;
  return j;
}

bool bool_or_true(const nlohmann::json& obj, const char* key) {
  if (!obj.is_object()) return true;
  auto it = obj.find(key);
  // The type must be boolean: a stored 0 or "false" still counts as true.
  if (it == obj.end() || !it->is_boolean()) return true;
  return it->get<bool>();
}

}  // namespace

UserMetadataPrefs read_metadata_prefs(db::Connection& profile) {
  UserMetadataPrefs out;
  auto row = read_user_row(profile);
  if (!row) return out;
  // Set before the preferences are looked at, so a user with NULL or malformed preferences still
  // gets an id beside the default switches.
  out.userId = row->id;
  if (!row->preferences) return out;
  auto j = parse(*row->preferences);
  if (!j) return out;
  out.metadataAutoImport = bool_or_true(*j, "metadataAutoImport");
  out.metadataAutoImportSidecar = bool_or_true(*j, "metadataAutoImportSidecar");
  return out;
}

std::optional<std::string> read_user_preferences_json(db::Connection& profile) {
  auto stmt = profile.prepare(PREFS_SQL);
  if (!stmt) return std::nullopt;
  auto step = stmt->step();
  if (!step || !*step) return std::nullopt;
  auto text = stmt->get_optional_text(0);
  if (!text || !*text) return std::nullopt;
  return std::string(**text);
}

namespace {
// Returns views of string literals, never of `s`, which lives in the local `j` and would dangle.
// The match is exact, so "SSD" gives "auto".
std::string_view disk_pref_of(const std::optional<std::string>& text) {
  if (!text) return "auto";
  auto j = parse(*text);
  if (!j || !j->is_object()) return "auto";
  auto it = j->find("diskOptimization");
  if (it == j->end() || !it->is_string()) return "auto";
  const auto& s = it->get_ref<const std::string&>();
  if (s == "ssd") return "ssd";
  if (s == "hdd") return "hdd";
  return "auto";
}
}  // namespace

std::string_view read_disk_optimization_pref(db::Connection& profile) {
  return disk_pref_of(read_user_preferences_json(profile));
}

std::string_view read_disk_optimization_pref(db::WorkspaceDb& profile) {
  auto text = read_user_preferences_json(profile);
  return text ? disk_pref_of(*text) : "auto";
}

UserMetadataPrefs read_metadata_prefs(db::WorkspaceDb& profile) {
  auto reader = profile.checkout_reader();
  if (!reader) return {};
  return read_metadata_prefs(**reader);
}

Result<std::optional<std::string>, db::DbError> read_user_preferences_json(db::WorkspaceDb& profile) {
  auto reader = profile.checkout_reader();
  if (!reader) return Err<db::DbError>{std::move(reader).error()};
  // A missing row or a failed query is a success holding an empty optional; only the checkout
  // above yields an error.
  return read_user_preferences_json(**reader);
}

std::string_view detected_disk_name(DetectedDisk kind) {
  switch (kind) {
    case DetectedDisk::Ssd: return "Ssd";
    case DetectedDisk::Hdd: return "Hdd";
    case DetectedDisk::Unknown: break;
  }
  return "Unknown";
}

std::uint32_t rescan_read_concurrency(std::string_view pref, DetectedDisk detected, std::uint32_t cpus) {
  std::uint32_t n = cpus;
  // A stored choice beats detection: "ssd" on a detected Hdd with 16 cpus gives 16, while "auto"
  // there gives 4. The 4 is fixed, so "hdd" with 2 cpus also gives 4. Zero cpus are lifted to 1
  // below.
  if (pref == "hdd" || (pref != "ssd" && detected == DetectedDisk::Hdd)) n = 4;
  return std::max<std::uint32_t>(n, 1);
}

namespace {
// Both resolve overloads end here, so the logged number is the one returned.
std::uint32_t log_rule(std::string_view pref, DetectedDisk detected, std::uint32_t cpus) {
  const std::uint32_t n = rescan_read_concurrency(pref, detected, cpus);
  log::info("lumora_lib::metadata::rescan", "[RESCAN] disk optimization: pref={}, detected={}, read_concurrency={}",
            pref, detected_disk_name(detected), n);
  return n;
}
}  // namespace

std::uint32_t resolve_rescan_read_concurrency(db::Connection& profile, DetectedDisk detected, std::uint32_t cpus) {
  return log_rule(read_disk_optimization_pref(profile), detected, cpus);
}

std::uint32_t resolve_rescan_read_concurrency(db::WorkspaceDb& profile, DetectedDisk detected, std::uint32_t cpus) {
  return log_rule(read_disk_optimization_pref(profile), detected, cpus);
}

}  // namespace lumora::metadata
