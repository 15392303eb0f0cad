/*
 * Finds the folders and canvases whose members changed since their last summary, and makes and
 * stores new summaries from the members' tags. The scan builds a fingerprint from the member count
 * and the newest member times and lists a container when its stored stamp holds a different one.
 * For a listed container the tags are tallied, reduced to the most common ones and written back.
 * The fingerprint found by the scan goes into the new stamp, which is what the next scan compares
 * against.
 */
#include "ai_tagging/containers.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "ai/tag_name.hpp"
#include "metadata/text.hpp"

namespace lumora::ai_tagging {

namespace {

// Counts only images directly inside the folder, not those in subfolders. The conditions on f
// belong to the join: in the WHERE part they would drop folders without images instead of giving
// them a count of 0. COALESCE turns the missing maximum of such a folder into an empty text, as
// the scan reads these columns as required text.
constexpr std::string_view FOLDER_SCAN =
    "SELECT d.id, d.inferredStamp, COUNT(f.id), COALESCE(MAX(f.updatedAt), ''), COALESCE(MAX(f.inferredAt), '') "
    "FROM entities d LEFT JOIN entities f ON f.parentId = d.id AND f.kind = 'file' AND f.fileType = 'image' AND "
    "f.deletedAt IS NULL WHERE d.workspaceId = ? AND d.kind = 'directory' AND d.deletedAt IS NULL";
// A folder's own full path, made from its parent's path and its name: '/' and 'a' give '/a', '/a'
// and 'b' give '/a/b'. The scope filters are matched against it.
constexpr std::string_view FOLDER_PATH = "(CASE WHEN d.path = '/' THEN '/' || d.name ELSE d.path || '/' || d.name END)";
// Members are reached through live links that lead from the member to the canvas. COUNT(m.id)
// skips links whose member is deleted, since the join leaves m.id NULL there. Unlike the folder
// statement, this one does not restrict the members' file type.
constexpr std::string_view CANVAS_SCAN =
    "SELECT c.id, c.inferredStamp, COUNT(m.id), COALESCE(MAX(m.updatedAt), ''), COALESCE(MAX(m.inferredAt), '') "
    "FROM entities c LEFT JOIN entity_link l ON l.toId = c.id AND l.kind = 'placed-in-canvas' AND l.deletedAt IS "
    "NULL LEFT JOIN entities m ON m.id = l.fromId AND m.deletedAt IS NULL WHERE c.workspaceId = ? AND c.kind = "
    "'file' AND c.fileType = 'canvas' AND c.deletedAt IS NULL";

// At most 12 of the most frequent tags are considered for a summary, and at most 5 of those that
// pass are named in its description.
constexpr std::size_t SUMMARY_ENTRIES = 12;
constexpr std::size_t SUMMARY_THEMES = 5;

}  // namespace

// Values are bound by position, so they are added in the order in which their placeholders enter
// the text: workspace id, included scopes, excluded scopes. GROUP BY comes last because the
// filters still extend the WHERE part.
std::array<ContainerScan, 2> container_scans(const AiRunParams& params) {
  const struct {
    std::string_view base, alias, path, kind;
  } statements[] = {{FOLDER_SCAN, "d", FOLDER_PATH, "Folder"}, {CANVAS_SCAN, "c", "c.path", "Canvas"}};
  std::array<ContainerScan, 2> out;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto& s = statements[i];
    auto& scan = out[i];
    scan.kind = s.kind;
    scan.sql = s.base;
    scan.values.emplace_back(params.workspaceId);
    append_include(scan.sql, scan.values, scope_filter_sql(params.folderScopes, s.alias, s.path, params.workspaceId));
    append_exclude(scan.sql, scan.values, scope_filter_sql(params.excludeScopes, s.alias, s.path, params.workspaceId));
    scan.sql += fmt::format(" GROUP BY {}.id", s.alias);
  }
  return out;
}

Result<std::vector<StaleContainer>, std::string> scan_containers(db::WorkspaceDb& db, const AiRunParams& params) {
  const auto fail = [](const db::DbError& e) { return err("scan containers: " + e.display()); };
  auto reader = db.checkout_reader();
  if (!reader) return fail(reader.error());
  std::vector<StaleContainer> out;
  for (const auto& s : container_scans(params)) {
    auto st = (*reader)->prepare_cached(s.sql);
    if (!st) return fail(st.error());
    if (auto b = st->bind_all(s.values); !b) return fail(b.error());
    for (;;) {
      auto row = st->step();
      if (!row) return fail(row.error());
      if (!*row) break;
      auto id = st->get_text(0);
      auto stamp = st->get_optional_text(1);
      auto count = st->get_int64(2);
      auto updated = st->get_text(3);
      auto inferred = st->get_text(4);
      if (!id) return fail(id.error());
      if (!stamp) return fail(stamp.error());
      if (!count) return fail(count.error());
      if (!updated) return fail(updated.error());
      if (!inferred) return fail(inferred.error());
      // A container without members is not listed, whatever its stamp says.
      if (*count <= 0) continue;
      std::string fp = fmt::format("{}:{}:{}", *count, *updated, *inferred);
      std::optional<std::string> stored;
      if (*stamp) stored = std::string(**stamp);
      // A missing or unreadable stamp gives no value, which never equals a fingerprint, so such a
      // container counts as stale.
      if (read_container_fp(stored) == fp) continue;
      out.push_back({std::string(*id), std::move(fp), std::string(s.kind), static_cast<std::uint64_t>(*count)});
    }
  }
  return out;
}

std::optional<std::string> read_container_fp(const std::optional<std::string>& stamp) {
  if (!stamp) return std::nullopt;
  // Parsing with exceptions off yields a discarded value for bad JSON. A damaged stamp is thus
  // treated like none and leads to a new summary, not to a failed scan.
  auto v = nlohmann::json::parse(*stamp, nullptr, false);
  if (v.is_discarded() || !v.is_object()) return std::nullopt;
  auto it = v.find("fp");
  if (it == v.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

Result<TagNames, db::DbError> load_tag_names(db::WorkspaceDb& db, const AiRunParams& params) {
  auto reader = db.checkout_reader();
  if (!reader) return Err<db::DbError>{reader.error()};
  auto st = (*reader)->prepare_cached(
      "SELECT id, name FROM entities WHERE workspaceId = ?1 AND kind = 'tag' AND deletedAt IS NULL");
  if (!st) return Err<db::DbError>{st.error()};
  if (auto b = st->bind_text(1, params.workspaceId); !b) return Err<db::DbError>{b.error()};
  TagNames names;
  for (;;) {
    auto row = st->step();
    if (!row) return Err<db::DbError>{row.error()};
    if (!*row) break;
    auto id = st->get_text(0);
    auto name = st->get_optional_text(1);
    if (!id) return Err<db::DbError>{id.error()};
    if (!name) return Err<db::DbError>{name.error()};
    // A tag without a name is kept with an empty text; the tally then drops it instead of counting
    // its id.
    names[std::string(*id)] = *name ? std::string(**name) : std::string();
  }
  return names;
}

// The statement must take the container id as its one value and return inferredTagsText and
// contentTags in that order, as the two member statements in the header do.
Result<Tally, db::DbError> tally_member_tags(db::WorkspaceDb& db, std::string_view sql, const std::string& container_id,
                                            const TagNames& names) {
  auto reader = db.checkout_reader();
  if (!reader) return Err<db::DbError>{reader.error()};
  auto st = (*reader)->prepare_cached(sql);
  if (!st) return Err<db::DbError>{st.error()};
  if (auto b = st->bind_text(1, container_id); !b) return Err<db::DbError>{b.error()};
  Tally tally;
  for (;;) {
    auto row = st->step();
    if (!row) return Err<db::DbError>{row.error()};
    if (!*row) break;
    auto text = st->get_optional_text(0);
    auto content = st->get_optional_text(1);
    if (!text) return Err<db::DbError>{text.error()};
    if (!content) return Err<db::DbError>{content.error()};
    // A set for each member, so a tag found both in its inferred text and among its content tags
    // adds 1 to the tally, not 2.
    std::set<std::string> keys;
    if (*text)
      for (auto& line : tag_lines(**text)) keys.insert(std::move(line));
    if (*content) {
      auto v = nlohmann::json::parse(**content, nullptr, false);
      // The content tags count only if the whole value is an array of strings; one entry of
      // another type leaves out the entire array.
      const bool strings = !v.is_discarded() && v.is_array() &&
                           std::all_of(v.begin(), v.end(), [](const nlohmann::json& e) { return e.is_string(); });
      if (strings) {
        for (const auto& e : v) {
          const auto& s = e.get_ref<const std::string&>();
          auto it = names.find(s);
          // Entries are looked up as tag ids; one that matches no live tag is counted under its
          // own text.
          std::string key = it != names.end() ? it->second : s;
          if (!key.empty()) keys.insert(std::move(key));
        }
      }
    }
    for (const auto& k : keys) ++tally[k];
  }
  return tally;
}

std::optional<StoredCandidate> container_tag(std::string_view key, std::uint32_t count, std::uint64_t members) {
  const float share = static_cast<float>(count) / static_cast<float>(std::max<std::uint64_t>(members, 1));
  if (count < 2 || !(share >= 0.15f)) return std::nullopt;
  std::string t = ai::normalize_tag(key);
  if (t.empty()) return std::nullopt;
  return StoredCandidate{std::move(t), round_confidence(std::min(share, 0.99f)), {"ctx"}};
}

ContainerSummary summarize_container(std::string_view kind, std::uint64_t members, const Tally& tally, float threshold,
                                     const ExpertStamps& experts, const std::string& fp) {
  std::vector<std::pair<std::string, std::uint32_t>> entries(tally.begin(), tally.end());
  // The tally is a hash map without a fixed order. Sorting by count and then by text makes equal
  // tallies give the same summary and settles which tags survive the cut below.
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    if (a.second != b.second) return a.second > b.second;
    return a.first < b.first;
  });
  // The cut comes before the check in container_tag, so fewer than 12 tags may remain and none
  // from further down move up.
  if (entries.size() > SUMMARY_ENTRIES) entries.resize(SUMMARY_ENTRIES);
  std::vector<StoredCandidate> kept;
  for (const auto& [key, count] : entries)
    if (auto t = container_tag(key, count, members)) kept.push_back(std::move(*t));
  ContainerSummary s;
  if (members != 0) {
    std::string themes;
    for (std::size_t i = 0; i < kept.size() && i < SUMMARY_THEMES; ++i) {
      if (i) themes += ", ";
      themes += kept[i].t;
    }
    // A folder of 8 with "cat" and "tree" kept reads "Folder with 8 images. Common themes: cat,
    // tree."; with none kept, the second sentence is left out.
    s.inferredDescription = themes.empty() ? fmt::format("{} with {} images.", kind, members)
                                           : fmt::format("{} with {} images. Common themes: {}.", kind, members, themes);
  }
  s.inferredTagsText = build_tags_text(kept, threshold, std::nullopt, nullptr);
  if (!kept.empty()) s.inferredTags = stored_candidates_json(kept);
  s.inferredStamp = build_inferred_stamp(experts, fp);
  return s;
}

// Replaces the earlier summary as a whole: parts that are missing now are written as NULL.
// Clearing inferredReviewedAt puts the container up for review again. An id that matches no row
// changes nothing and is still a success.
db::DbStatus write_container_summary(db::WorkspaceDb& db, const ContainerSummary& summary,
                                     const std::string& inferred_at, const std::string& container_id) {
  auto w = db.lock_writer();
  if (!w) return Err<db::DbError>{w.error()};
  auto tx = db::Transaction::begin(**w, db::Transaction::Mode::Immediate);
  if (!tx) return Err<db::DbError>{tx.error()};
  auto st = (**w).prepare_cached(
      "UPDATE entities SET inferredTags = ?1, inferredTagsText = ?2, inferredDescription = ?3, inferredAt = ?4, "
      "inferredReviewedAt = NULL, inferredStamp = ?5 WHERE id = ?6");
  if (!st) return Err<db::DbError>{st.error()};
  const auto opt = [](const std::optional<std::string>& v) { return v ? db::Value(*v) : db::Value(); };
  const std::vector<db::Value> values{opt(summary.inferredTags), opt(summary.inferredTagsText),
                                      opt(summary.inferredDescription), inferred_at, summary.inferredStamp,
                                      container_id};
  if (auto b = st->bind_all(values); !b) return Err<db::DbError>{b.error()};
  if (auto r = st->step(); !r) return Err<db::DbError>{r.error()};
  return tx->commit();
}

}  // namespace lumora::ai_tagging
