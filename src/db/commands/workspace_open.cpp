// Open with recovery, the profile open and the workspace switch.
#include <chrono>
#include <cstring>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "backup/helpers.hpp"
#include "backup/ndjson.hpp"
#include "backup/recovery.hpp"
#include "backup/relocate.hpp"
#include "backup/snapshot.hpp"
#include "backup/verify_state.hpp"
#include "db/commands/workspace.hpp"
#include "db/states.hpp"
#include "db/json_migration.hpp"
#include "base/open_writes.hpp"
#include "base/file_read.hpp"
#include "base/log.hpp"
#include "base/time.hpp"

namespace lumora::db::commands {

namespace {

constexpr std::string_view OPEN_TARGET = "lumora_lib::db::commands::workspace";
constexpr std::string_view PREFIX = "[WORKSPACE][native] ";

using backup::current_schema_version;

// Puts the code in front, so DATA_FOLDER_UNAVAILABLE and "gone" give "DATA_FOLDER_UNAVAILABLE:
// gone". The interface looks for the code in the text, so callers have to pass this string on
// unchanged.
std::string coded(std::string_view code, std::string_view message) {
  return std::string(code) + ": " + std::string(message);
}

// The fast assessment: a checkpoint and a read-only probe, no full check.
Result<backup::RecoveryOutcome, backup::BackupError> fast_assess(const std::filesystem::path& db,
                                                                 const std::filesystem::path& backups_dir) {
  backup::RecoveryOutcome so_far;
  std::error_code ec;
  const bool present = std::filesystem::exists(db, ec) && !ec;
  // With no file there is nothing to probe, and the answer depends on the snapshots alone.
  // dbPresent = false is what later lets the caller tell a missing database, which may be created
  // fresh, from a damaged one, which may not.
  if (!present) {
    so_far.diagnostics.dbPresent = false;
    return backup::latest_valid_backup(backups_dir, current_schema_version(), so_far);
  }
  (void)backup::checkpoint_truncate(db);
  // The checkpoint's result is dropped on purpose of this line: whatever it did, the probe that
  // follows it decides.
  auto probe = backup::probe_database_with_retry(db);
  so_far.diagnostics.dbPresent = true;
  if (probe) {
    so_far.diagnostics.integrityOk = true;
    // Success leaves `action` at its default value, so this path relies on that default meaning
    // OpenAsIs in the caller's switch.
    return so_far;
  }
  const backup::BackupError& e = probe.error();
  // Access failures are kept apart from damage. They never reach latest_valid_backup, so a file
  // that merely can't be opened right now is not replaced by an older snapshot.
  if (backup::is_access_failure(e)) {
    // A busy or locked database has a live WAL: moving it aside would lose
    // commits, so it is left alone.
    if (backup::quarantine_may_help(e) && backup::quarantine_wal_sidecars(db, backup::probe_database_with_retry)) {
      so_far.diagnostics.integrityOk = true;
      return so_far;
    }
    so_far.action = backup::RecoveryDecision::inaccessible(e.display());
    so_far.diagnostics.integrityError = e.display();
    return so_far;
  }
  // Any other probe failure counts as damage. dbPresent is already true here, so when no snapshot
  // turns up the caller answers "corrupt" and does not start a fresh database over the file.
  so_far.diagnostics.integrityError = e.display();
  return backup::latest_valid_backup(backups_dir, current_schema_version(), so_far);
}

}  // namespace

bool database_file_headerless(const std::filesystem::path& db_path) {
  // All 16 bytes count, the closing zero included, which is why the comparison is memcmp over the
  // array's size and not a string compare.
  static constexpr char MAGIC[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f', 'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};
  // allow_prefix together with the cap reads just the first 16 bytes, however large the database
  // is.
  auto head = read_regular_file(db_path, {.cap = sizeof MAGIC, .allow_prefix = true});
  if (!head) return false;
  // The size test has to come first: a file of 0 or 10 bytes is headerless by length alone, and
  // memcmp would read past the end of its buffer.
  return head->size() < sizeof MAGIC || std::memcmp(head->data(), MAGIC, sizeof MAGIC) != 0;
}

// Works in two steps: an assessment yields a decision, then the switch carries it out. All three
// outcomes mean "go on and open db_path", which is left to the caller; an error means the file
// must not be opened.
Result<OpenOutcome, std::string> open_workspace_db_with_recovery(const std::filesystem::path& db_path,
                                                                 const std::filesystem::path& backups_dir,
                                                                 const std::optional<std::string>& workspace_id,
                                                                 bool deep_assess, bool custom_data_folder,
                                                                 bool never_indexed, bool headerless_is_damage) {
  Result<backup::RecoveryOutcome, backup::BackupError> assessed = backup::RecoveryOutcome{};
  // Has to run before either assessment, because the engine accepts a 0-byte file as a valid new
  // database and a probe of it could pass. Treated as damage, the file goes straight to the
  // snapshot search.
  if (headerless_is_damage && database_file_headerless(db_path)) {
    log::error(OPEN_TARGET, "[RECOVERY] {} is empty or has no database header but the workspace was indexed — damage",
               db_path.string());
    backup::RecoveryOutcome so_far;
    so_far.diagnostics.dbPresent = true;
    // The same text is compared in the NoBackupAvailable case below. There `headerless_is_damage`
    // stops this file from being opened as an empty database, so it ends in the corrupt error.
    so_far.diagnostics.integrityError = std::string(backup::EMPTY_DATABASE_TEXT);
    assessed = backup::latest_valid_backup(backups_dir, current_schema_version(), so_far);
  } else {
    assessed = deep_assess ? backup::assess_database(db_path, backups_dir, current_schema_version())
                           : fast_assess(db_path, backups_dir);
  }
  // A failed assessment is no verdict on the file, so nothing is restored or created on the
  // strength of it.
  if (!assessed) {
    log::error(OPEN_TARGET, "[RECOVERY] assess failed: {}", assessed.error().debug());
    return err("backup assessment failed: " + assessed.error().display());
  }
  const auto& a = *assessed;
  using T = backup::RecoveryDecision::Type;
  switch (a.action.type) {
    case T::OpenAsIs: return OpenOutcome::OpenedAsIs;
    case T::RestoreFromBackup: {
      log::warn(OPEN_TARGET, "[RECOVERY] live DB at {} corrupt or missing — restoring from {}", db_path.string(),
                a.action.backup_path.string());
      auto report = backup::execute_restore(db_path, a.action.backup_path);
      if (!report) {
        log::error(OPEN_TARGET, "[RECOVERY] execute_restore failed: {}", report.error().debug());
        return err("restore failed: " + report.error().display());
      }
      log::warn(OPEN_TARGET, "[RECOVERY] restored from {} ({} bytes)", report->restoredFrom.string(),
                report->manifest.sourceDbByteSize);
      // Set before the report is moved into the notice store below; after the move `report` no
      // longer holds it.
      report->cause = backup::RestoreCause::Damaged;
      // The profile database has no workspace id; its notice has an id of its own.
      if (workspace_id)
        backup::take_restore_report(*workspace_id, std::move(*report));
      else if (db_path.filename() == PROFILE_DB_FILE)
        backup::take_restore_report(std::string(backup::PROFILE_RESTORE_REPORT_ID), std::move(*report));
      return OpenOutcome::Restored;
    }
    case T::NoBackupAvailable:
      if (a.diagnostics.dbPresent) {
        // Empty, with nothing to restore, and never known to hold rows (or
        // the profile): the engine starts it afresh, as it always did.
        if (!headerless_is_damage && a.diagnostics.integrityError == backup::EMPTY_DATABASE_TEXT)
          return OpenOutcome::OpenedAsIs;
        // Present, damaged and without a snapshot: the file stays where it is and the caller gets
        // an error, since opening or replacing it could cost what is still in it.
        log::error(OPEN_TARGET, "[RECOVERY] {} is corrupt and no valid backup available", db_path.string());
        return err("DB corrupt and no valid backup available: " + db_path.string());
      }
      // The file is missing and no snapshot exists. A default folder or a never indexed workspace
      // may start fresh. With custom_data_folder = true and never_indexed = false the call is
      // refused instead, because an unplugged drive looks just like a new, empty folder.
      if (!custom_data_folder || never_indexed) return OpenOutcome::FreshInit;
      log::error(OPEN_TARGET,
                 "[RECOVERY] configured custom data folder is unreachable (DB missing at {} and no backup) — refusing "
                 "fresh-init to protect the index",
                 db_path.string());
      return err(coded(DATA_FOLDER_UNAVAILABLE, "lumora's data folder is not available at " + db_path.string()));
    // Neither restored nor created: the data may be intact behind the access error, and a snapshot
    // would overwrite it with older rows.
    case T::Inaccessible:
      log::error(OPEN_TARGET,
                 "[RECOVERY] {} present but unopenable (access error, not corruption): {} — failing closed (no "
                 "restore, no fresh-init)",
                 db_path.string(), a.action.reason);
      return err(coded(DB_INACCESSIBLE,
                       "couldn't open this workspace's database file. It may be on a disconnected drive, blocked by "
                       "permissions, or have been copied incorrectly (e.g. while lumora was running). Fix access and "
                       "retry, or restore from a backup."));
  }
  return err(std::string("backup assessment failed: unknown decision"));
}

namespace {

using Clock = std::chrono::steady_clock;
// The steady clock keeps a change of the system time from distorting the figure. The cast
// truncates, so 1.9 ms is logged as 1.
long long open_ms_since(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// The cell stays locked through recovery and open, so of two calls at once the second waits, finds
// the handle set and returns without touching the file.
Result<nlohmann::ordered_json> db_open_profile_db(ProfileDbState& state, const std::string& app_data_dir) {
  const std::filesystem::path dir = app_data_dir;
  auto g = state.cell->lock();
  if (g.poisoned()) return err(std::string("db lock poisoned"));
  if (*g) return nlohmann::ordered_json(nullptr);
  // The arguments ask for the full check, no custom data folder and no claim that the profile was
  // never used. A missing profile without a snapshot therefore starts fresh, as on a first run.
  // Passing no workspace id files a restore notice under PROFILE_RESTORE_REPORT_ID.
  auto outcome = open_workspace_db_with_recovery(dir / PROFILE_DB_FILE, dir / "save-backups", std::nullopt, true,
                                                 false, false);
  if (!outcome) return err(outcome.error());
  auto db = WorkspaceDb::open(dir / PROFILE_DB_FILE);
  if (!db) {
    log::error(OPEN_TARGET, "[db_open_profile_db] {}", db.error().debug());
    return err(std::string("failed to open profile db"));
  }
  *g = std::move(*db);
  return nlohmann::ordered_json(nullptr);
}

// Reads the workspace's settings from the profile, refuses if its folder is away, finishes
// interrupted work, recovers and opens the file, and only then replaces the open handle and the
// current id. An error on the way thus leaves the previous workspace open.
Result<nlohmann::ordered_json> db_switch_workspace(WorkspaceDbState& state, ProfileDbState& profile_state,
                                                   const std::string& workspace_root,
                                                   const std::optional<std::string>& app_data_dir,
                                                   const std::optional<std::string>& workspace_id) {
  const auto started = Clock::now();
  std::optional<std::string> data_path;
  // Two flags, because an unknown state has to be read cautiously in both directions. If the state
  // can't be read, `indexed` stays true, so a missing file is refused, and `known_indexed` stays
  // false, so an empty file is not called damage. A state of Scanning sets both true; None or NULL
  // sets both false.
  bool indexed = true;
  bool known_indexed = false;
  if (workspace_id) {
    // The handle is copied under a short lock and used after it, so the reads below don't block
    // other users of the profile, and the copy keeps the database open meanwhile.
    WorkspaceDbHandle profile;
    {
      auto g = profile_state.cell->lock();
      if (g.poisoned()) return err(std::string("profile db lock poisoned"));
      profile = *g;
    }
    if (profile) {
      auto dp = read_workspace_data_path(*profile, *workspace_id);
      // A failed read must not pass for "no dataPath". The code below would then look in
      // workspace_root for a database that lives elsewhere.
      if (!dp) {
        log::error(OPEN_TARGET,
                   "[db_switch_workspace] read dataPath for {} failed: {}; refusing to open (fail-closed to avoid a "
                   "possible fresh-init)",
                   *workspace_id, dp.error().display());
        return err(coded(DATA_FOLDER_UNAVAILABLE,
                         "could not read this workspace's data-folder setting (the profile database is busy); retry "
                         "shortly"));
      }
      data_path = *dp;
      auto ps = read_pipeline_state(*profile, *workspace_id);
      if (ps) indexed = *ps && **ps != PipelineState::None;
      known_indexed = ps && *ps && **ps != PipelineState::None;
    }
  }

  std::error_code ec;
  const std::filesystem::path data_folder = data_path ? std::filesystem::path(*data_path) : std::filesystem::path(workspace_root);
  if (data_path) {
    // Checked here because WorkspaceDb::open creates missing parent folders: with the drive away
    // it would build a new folder and an empty database at the same path.
    if (!std::filesystem::is_directory(data_folder, ec)) {
      log::error(OPEN_TARGET, "{}configured data folder {} is not available — refusing to open (would otherwise orphan the index)",
                 PREFIX, data_folder.string());
      return err(coded(DATA_FOLDER_UNAVAILABLE, "lumora's data folder is not available at " + data_folder.string()));
    }
  } else if (indexed) {
    std::error_code e2;
    // The folder test alone is not enough, since an empty mount point is a directory too; an
    // indexed workspace must also have its database file there. A never indexed one skips both
    // tests and may start fresh.
    if (!std::filesystem::is_directory(workspace_root, ec) ||
        !std::filesystem::exists(std::filesystem::path(workspace_root) / WORKSPACE_DB_FILE, e2) || e2) {
      log::error(OPEN_TARGET, "{}content folder {} is offline (default data folder) — refusing to open (would otherwise orphan the index)",
                 PREFIX, workspace_root);
      return err(coded(CONTENT_ROOT_OFFLINE, "your content folder is not available at " + workspace_root));
    }
  }

  // An import killed while it built its database left it here.
  backup::sweep_import_stages_if_idle(data_folder);
  // Temporary files ended runs left on a drive that was not there at start.
  sweep_ended_run_writes();

  // A move that committed here and died before it finished: finish it
  // (items still in the old folder come over), or drop a stale marker.
  {
    // Has to happen before recovery and open look at data_folder. The profile lock is released
    // before the call, and `moves` is null when no profile is open.
    WorkspaceDbHandle moves;  // the profile keeps the token a move's files must carry
    if (auto g = profile_state.cell->lock(); !g.poisoned()) moves = *g;
    backup::resume_relocation_finish(data_folder, moves.get(), workspace_id.value_or(""));
  }

  // The check record is found by this folder and key, the id if there is one and the root path
  // otherwise. Loading it and touching it further down must use the same pair.
  const std::filesystem::path verify_dir = app_data_dir ? std::filesystem::path(*app_data_dir) : std::filesystem::path(workspace_root);
  const std::string verify_key = workspace_id ? *workspace_id : workspace_root;
  // A corrupt flag from an earlier check turns on the full assessment, as the quick probe could
  // miss the damage that was found then.
  const bool flagged = backup::load_verify_record(verify_dir, verify_key).corrupt;
  if (flagged) log::warn(OPEN_TARGET, "{}{} flagged corrupt by a prior check — running deep recovery assess", PREFIX, workspace_root);

  const auto db_file = data_folder / WORKSPACE_DB_FILE;
  auto outcome = open_workspace_db_with_recovery(db_file, data_folder / "lumora-backups", workspace_id, flagged,
                                                 data_path.has_value(), !indexed, known_indexed);
  if (!outcome) return err(outcome.error());
  if (*outcome != OpenOutcome::FreshInit && flagged) backup::touch_verify_state(verify_dir, verify_key);

  const auto open_started = Clock::now();
  auto db = WorkspaceDb::open(db_file);
  if (!db && *outcome == OpenOutcome::OpenedAsIs) {
    // The quick probe reads the header and the schema only; pages damaged
    // further in show up when the open reads them. The full check decides
    // as it does for any other damage: restore, or the corrupt answer.
    log::error(OPEN_TARGET, "[db_switch_workspace] {} — running the full check", db.error().debug());
    auto deep = open_workspace_db_with_recovery(db_file, data_folder / "lumora-backups", workspace_id, true,
                                                data_path.has_value(), !indexed, known_indexed);
    if (!deep) return err(deep.error());
    // Only a restore changes the file, so only then is a second open worth trying. Any other
    // answer leaves `db` failed and ends in the error below. Taking over `deep` as the outcome
    // also makes the reconciling step run.
    if (*deep == OpenOutcome::Restored) {
      outcome = deep;
      db = WorkspaceDb::open(db_file);
    }
  }
  if (!db) {
    log::error(OPEN_TARGET, "[db_switch_workspace] {}", db.error().debug());
    return err(std::string("failed to open workspace db"));
  }

  // A restored snapshot holds the rows of an earlier moment, so the workspace is marked
  // Reconciling in the profile.
  if (*outcome == OpenOutcome::Restored) {
    if (!workspace_id) {
      log::warn(OPEN_TARGET, "[db_switch_workspace] post-restore: workspace_id not supplied — frontend must call "
                        "db_set_pipeline_state(workspace_id, 'reconciling')");
    } else {
      WorkspaceDbHandle profile;
      {
        auto g = profile_state.cell->lock();
        if (g.poisoned()) return err(std::string("profile db lock poisoned"));
        profile = *g;
      }
      if (profile) {
        // A failure here is only logged: the restored database is open by now, and the switch goes
        // on.
        if (auto r = set_pipeline_state(*profile, *workspace_id, PipelineState::Reconciling); !r)
          log::error(OPEN_TARGET, "[db_switch_workspace] post-restore force reconciling failed: {}", r.error().display());
      } else {
        log::warn(OPEN_TARGET, "[db_switch_workspace] post-restore: profile DB not open — frontend must call "
                          "db_set_pipeline_state(workspace_id, 'reconciling')");
      }
    }
  }
  log::info(OPEN_TARGET, "{}db_switch_workspace::WorkspaceDb::open ({}ms)", PREFIX, open_ms_since(open_started));

  {
    // Replacing the handle drops this cell's hold on the previous workspace. Its connections close
    // once the last command still using it lets go.
    auto g = state.cell->lock();
    if (g.poisoned()) return err(std::string("db lock poisoned"));
    *g = std::move(*db);
  }
  // Follows the handle, so a failed switch keeps the old id. Without a workspace_id the current id
  // is cleared.
  set_current_workspace_id(workspace_id);

  json_migration::prune_old_json_backups(data_folder / "lumora-thumbnails" / ".backups");
  if (app_data_dir) json_migration::prune_old_json_backups(std::filesystem::path(*app_data_dir) / ".backups");
  log::info(OPEN_TARGET, "{}db_switch_workspace total ({}ms)", PREFIX, open_ms_since(started));
  return nlohmann::ordered_json(nullptr);
}

}  // namespace

void register_workspace_open_commands(dispatch::CommandRegistry& reg) {
  using dispatch::Mode;
  using dispatch::arg;
  using dispatch::inject;
  using dispatch::opt;
  // The bindings are matched to the function's parameters by position, so their order must follow
  // the signature. appDataDir is required here but optional for the switch, whose parameter is a
  // std::optional.
  reg.add(Mode::Async, "db_open_profile_db", db_open_profile_db, inject<ProfileDbState>("state"),
          arg<std::string>("appDataDir"));
  reg.add(Mode::Async, "db_switch_workspace", db_switch_workspace, inject<WorkspaceDbState>("state"),
          inject<ProfileDbState>("profileState"), arg<std::string>("workspaceRoot"), opt<std::string>("appDataDir"),
          opt<std::string>("workspaceId"));
}

}  // namespace lumora::db::commands
