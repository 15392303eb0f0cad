/*
 * Reads the staged rows into memory, sorts them by event into link and container entries, and
 * writes them out as JSON lines plus a small summary of counts. The staging table is dropped after
 * those writes, so an error or interruption before that point leaves the rows in place. Failing to
 * write the log or the summary does not stop the run. The two lookup functions find those files
 * again later through the same name prefixes and summary keys, so writer and readers must change
 * together.
 */
#include "repair/group_dedupe_recovery.hpp"

#include <string>
#include <vector>

#include "base/log.hpp"
#include "base/time.hpp"
#include "db/connection.hpp"
#include "repair/audit_files.hpp"
#include "repair/path_dedupe_recovery.hpp"
#include "repair/repair_steps.hpp"

namespace lumora::repair {

namespace fs = std::filesystem;
using db::DbError;
using db::GroupDedupeReport;

namespace {

constexpr std::string_view GROUP_DEDUPE_TARGET = "lumora_lib::db::group_dedupe_recovery";
constexpr std::string_view L = "[DB][V16-POST]";

// Only the event has to be present. Link entries use link_id, from_id and to_id, container entries
// use container_id, and both use created_at.
struct StagedRow {
  std::string event;
  std::optional<std::string> link_id, container_id, from_id, to_id, created_at;
};

// A missing value becomes JSON null, so its key still appears in the audit line.
nlohmann::json opt(const std::optional<std::string>& v) { return v ? nlohmann::json(*v) : nlohmann::json(nullptr); }

}  // namespace

Result<std::optional<GroupDedupeReport>, DbError> post_v16_account(db::Connection& c, const fs::path& data_dir) {
  std::vector<StagedRow> rows;
  {
    auto st = c.prepare("SELECT event, link_id, container_id, from_id, to_id, created_at FROM _group_dedupe_audit_pending");
    if (!st) return Err<DbError>{std::move(st).error()};
    for (;;) {
      auto row = st->step();
      if (!row) return Err<DbError>{std::move(row).error()};
      if (!*row) break;
      auto ev = st->get_text(0);
      if (!ev) return Err<DbError>{std::move(ev).error()};
      StagedRow r{std::string(*ev), {}, {}, {}, {}, {}};
      // The pointers follow the SELECT order. Column 0 is the event, so cols[0] is read from
      // column 1 and cols[4] from column 5; a new column has to be added in both places.
      std::optional<std::string>* cols[] = {&r.link_id, &r.container_id, &r.from_id, &r.to_id, &r.created_at};
      for (int i = 0; i < 5; ++i) {
        auto v = st->get_optional_text(i + 1);
        if (!v) return Err<DbError>{std::move(v).error()};
        if (*v) *cols[i] = std::string(**v);
      }
      rows.push_back(std::move(r));
    }
  }
  // With nothing staged there is nothing to account for: the table goes, no file is written, and
  // the caller gets a report with default values.
  if (rows.empty()) {
    if (auto r = c.exec("DROP TABLE IF EXISTS _group_dedupe_audit_pending"); !r) return Err<DbError>{r.error()};
    return std::optional<GroupDedupeReport>(GroupDedupeReport{});
  }

  // These lists point into rows, so rows must not grow or be reordered from here on.
  std::vector<const StagedRow*> links, containers;
  for (const auto& r : rows) {
    if (r.event == "link-soft-deleted") {
      links.push_back(&r);
    } else if (r.event == "container-dropped") {
      containers.push_back(&r);
    } else {
      log::warn(GROUP_DEDUPE_TARGET, "{} unknown audit event '{}' — preserving in log", L, r.event);
    }
  }
  GroupDedupeReport report;
  report.softDeletedLinkCount = static_cast<std::int64_t>(links.size());
  report.droppedContainerCount = static_cast<std::int64_t>(containers.size());
  log::info(GROUP_DEDUPE_TARGET, "{} {} link soft-deletes, {} container drops", L, links.size(), containers.size());

  const fs::path audit_dir = audit_backups_dir(data_dir);
  if (!links.empty() || !containers.empty()) {
    // One clock reading serves both the stamp in the lines and the call that writes the log, so
    // the two agree.
    const std::uint64_t clock = time::now_ms();
    const std::string ts = audit_line_stamp(clock);
    std::vector<nlohmann::json> lines;
    lines.reserve(links.size() + containers.size());
    for (const auto* r : links)
      lines.push_back({{"event", r->event}, {"fromId", opt(r->from_id)}, {"linkCreatedAt", opt(r->created_at)},
                       {"linkId", opt(r->link_id)}, {"toId", opt(r->to_id)}, {"ts", ts}});
    for (const auto* r : containers)
      lines.push_back({{"containerCreatedAt", opt(r->created_at)}, {"containerId", opt(r->container_id)},
                       {"event", r->event}, {"ts", ts}});
    // If the log cannot be written, auditLogPath stays empty and the summary is still saved with
    // the counts.
    if (auto p = write_audit_log({GROUP_DEDUPE_TARGET, L, "group-dedupe-audit-"}, audit_dir, clock, lines))
      report.auditLogPath = db::path_to_string_lossy(*p);
    repair_step("v16:audit");
    nlohmann::ordered_json j;
    j["softDeletedLinkCount"] = report.softDeletedLinkCount;
    j["droppedContainerCount"] = report.droppedContainerCount;
    j["auditLogPath"] = path_or_null(report.auditLogPath);
    if (auto w = write_summary(audit_dir, "group-dedupe-summary-", j); !w)
      log::warn(GROUP_DEDUPE_TARGET, "{} persist summary failed: {} — proceeding", L, w.error());
    repair_step("v16:summary");
  }

  {
    // This comes after the files on purpose: the staged rows are the source of the audit lines and
    // are gone once the drop commits.
    auto tx = db::Transaction::begin(c);
    if (!tx) return Err<DbError>{std::move(tx).error()};
    if (auto r = c.exec("DROP TABLE IF EXISTS _group_dedupe_audit_pending"); !r) return Err<DbError>{r.error()};
    if (auto r = tx->commit(); !r) return Err<DbError>{r.error()};
  }
  repair_step("v16:committed");
  log::info(GROUP_DEDUPE_TARGET, "{} complete: soft_deleted={} dropped={} audit={}", L, report.softDeletedLinkCount,
            report.droppedContainerCount, report.auditLogPath.value_or("<none>"));
  return std::optional<GroupDedupeReport>(report);
}

std::optional<GroupDedupeReport> last_group_dedupe_report(const fs::path& db_path) {
  if (auto r = db::last_group_dedupe_report(db_path.string())) return r;
  auto j = read_latest_summary(db_path, "group-dedupe-summary-");
  if (!j) return std::nullopt;
  auto a = summary_count(*j, "softDeletedLinkCount");
  auto b = summary_count(*j, "droppedContainerCount");
  auto p = summary_path(*j);
  // A summary that lacks a usable value for one of the three fields counts as no report at all,
  // rather than as one with zeros filled in.
  if (!a || !b || !p) return std::nullopt;
  return GroupDedupeReport{static_cast<std::int64_t>(*a), static_cast<std::int64_t>(*b), *p};
}

std::optional<fs::path> find_latest_group_dedupe_audit_log(const fs::path& folder) {
  return newest_file(audit_backups_dir(folder), "group-dedupe-audit-", ".log");
}

void install_post_migration_repairs() { db::set_post_migration_repairs({&post_v11_dedupe, &post_v16_account}); }

}  // namespace lumora::repair
