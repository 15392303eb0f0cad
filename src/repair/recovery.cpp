/*
 * Restores rows in three phases: the backup is walked and its usable elements are collected, the
 * missing ones are inserted in one transaction, and the counters become the report. KINDS decides
 * which elements are collected and which counters exist. An element that cannot be turned into a
 * valid entity is counted and passed over, while a failed insert ends the whole run. The repair
 * steps are announced after each insert, after the commit and after the report is filled.
 */
#include "repair/recovery.hpp"

#include <chrono>
#include <map>

#include "db/entity_row.hpp"
#include "db/schema.hpp"
#include "legacy/json_migration_entity.hpp"
#include "legacy/json_migration_scanner.hpp"
#include "repair/audit_files.hpp"
#include "repair/repair_steps.hpp"

namespace lumora::repair {

namespace fs = std::filesystem;
using db::DbError;

namespace {

constexpr std::string_view KINDS[] = {"tag", "creator", "tagHierarchy", "tagGroup", "tagLink", "tagColorGroup"};

// The type checks must come first: find needs an object here, and get_ref throws on a kind that is
// not a string.
bool recoverable(const nlohmann::json& e) {
  if (!e.is_object()) return false;
  auto it = e.find("kind");
  if (it == e.end() || !it->is_string()) return false;
  const auto& k = it->get_ref<const std::string&>();
  for (auto kind : KINDS)
    if (k == kind) return true;
  return false;
}

// A map iterates in key order, so a finished restore lists creator, tag, tagColorGroup, tagGroup,
// tagHierarchy, tagLink, while the empty report keeps the order of KINDS.
KindCounts listed(const std::map<std::string, std::uint64_t>& m) { return KindCounts(m.begin(), m.end()); }

}  // namespace

nlohmann::ordered_json to_json(const NonFileRecoveryReport& r) {
  nlohmann::ordered_json j;
  j["backupPath"] = path_or_null(r.backupPath);
  auto pairs = [](const KindCounts& c) {
    nlohmann::ordered_json a = nlohmann::ordered_json::array();
    for (const auto& [k, n] : c) a.push_back({k, n});
    return a;
  };
  j["recovered"] = pairs(r.recovered);
  j["alreadyPresent"] = pairs(r.alreadyPresent);
  j["skipped"] = r.skipped;
  j["durationMs"] = r.durationMs;
  return j;
}

NonFileRecoveryReport empty_recovery_report() {
  NonFileRecoveryReport r;
  for (auto k : KINDS) {
    r.recovered.emplace_back(std::string(k), 0);
    r.alreadyPresent.emplace_back(std::string(k), 0);
  }
  return r;
}

std::optional<fs::path> find_latest_json_backup(const fs::path& workspace_root) {
  return newest_file(audit_backups_dir(workspace_root), "lumora-db-", ".json.bak");
}

Result<NonFileRecoveryReport, std::string> recover_non_file_entities(db::WorkspaceDb& db, const fs::path& backup) {
  // The reported duration covers opening and walking the backup and the wait for the writer, not
  // just the inserts.
  const auto started = std::chrono::steady_clock::now();
  auto source = legacy::StoreSource::open(backup);
  if (!source) return err(fmt::format("open backup {}: {}", backup.string(), source.error().message()));
  std::vector<std::pair<nlohmann::json, std::uint64_t>> candidates;
  auto walked = legacy::walk_store_elements(
      **source,
      [&](nlohmann::json element, std::uint64_t number) -> Result<legacy::WalkStep, std::string> {
        // Elements of other kinds are dropped here without adding to skipped. The number is kept
        // for the kind check later.
        if (recoverable(element)) candidates.emplace_back(std::move(element), number);
        return legacy::WalkStep::Continue;
      },
      [] { return Result<void, std::string>{}; });
  if (!walked) return err("parse backup: " + walked.error());

  std::map<std::string, std::uint64_t> recovered, present;
  // Seeding the zeros makes a kind with no rows still appear in the report.
  for (auto k : KINDS) recovered[std::string(k)] = present[std::string(k)] = 0;
  std::uint64_t skipped = 0;

  auto restore = [&]() -> Result<void, DbError> {
    auto w = db.lock_writer();
    if (!w) return Err<DbError>{std::move(w).error()};
    db::Connection& c = **w;
    // Declared after the writer, so it is destroyed before the writer is let go.
    auto tx = db::Transaction::begin(c);
    if (!tx) return Err<DbError>{std::move(tx).error()};
    auto insert = c.prepare_cached(db::insert_or_ignore_entity_sql());
    if (!insert) return Err<DbError>{DbError::other("prepare insert: " + insert.error().display())};
    auto probe = c.prepare_cached("SELECT 1 FROM entities WHERE id = ?1 LIMIT 1");
    if (!probe) return Err<DbError>{DbError::other("prepare exists: " + probe.error().display())};
    for (auto& [element, number] : candidates) {
      // Copied out now because the next statement moves the element away, and both counters need
      // the kind as their key.
      const std::string kind = element["kind"].get<std::string>();
      auto entity = legacy::json_entity_from_value(std::move(element));
      if (!entity || legacy::check_json_entity_kind(*entity, number)) {
        ++skipped;
        continue;
      }
      db::Entity row = legacy::entity_row_values(std::move(*entity));
      bool exists = false;
      // A failed bind or step leaves exists false, and the insert then decides. The probe also
      // sees rows inserted earlier in this transaction: of two elements with one new id, the first
      // counts as recovered and the second as already present.
      if (probe->bind_text(1, row.id)) {
        auto r = probe->step();
        exists = r && *r;
      }
      (void)probe->reset();
      if (exists) {
        ++present[kind];
        continue;
      }
      const auto values = db::entity_sql_values(row);
      auto fail = [&](const DbError& e) { return Err<DbError>{DbError::other("insert " + row.id + ": " + e.display())}; };
      if (auto b = insert->bind_all(values); !b) return fail(b.error());
      if (auto s = insert->step(); !s) return fail(s.error());
      // Read right after the step, before another write on this connection can replace the number.
      // A row the engine ignores adds 0.
      recovered[kind] += static_cast<std::uint64_t>(c.changes());
      if (auto r = insert->reset(); !r) return fail(r.error());
      repair_step("recovery:insert");
    }
    if (auto r = tx->commit(); !r) return r;
    return {};
  };
  if (auto r = restore(); !r) return err("recovery transaction: " + r.error().display());
  repair_step("recovery:committed");

  NonFileRecoveryReport report;
  report.backupPath = db::path_to_string_lossy(backup);
  report.recovered = listed(recovered);
  report.alreadyPresent = listed(present);
  report.skipped = skipped;
  report.durationMs = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
  repair_step("recovery:reported");
  return report;
}

}  // namespace lumora::repair
