// The data-folder move as commands: validating the new folder, holding off
// everything that could touch the old files (the extension server's routes,
// the folder watcher, the open database), running the move on the blocking
// pool and opening the database again from whichever folder is the
// workspace's afterwards; cancelling a move; cleaning a left-behind target.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <nlohmann/json.hpp>

#include "backup/command_support.hpp"
#include "backup/commands/register.hpp"
#include "backup/file_ops.hpp"
#include "backup/helpers.hpp"
#include "backup/relocate.hpp"
#include "backup/relocate_gate.hpp"
#include "base/json_write.hpp"
#include "base/log.hpp"
#include "base/path_safety.hpp"
#include "db/commands/create.hpp"
#include "db/commands/roots.hpp"
#include "db/commands/workspace.hpp"
#include "db/connection.hpp"
#include "db/path.hpp"
#include "db/states.hpp"
#include "dispatch/registry.hpp"
#include "files/watcher.hpp"
#include "platform/runtime.hpp"

namespace lumora::backup::commands {

namespace fs = std::filesystem;
using dispatch::arg;
using dispatch::inject;
using dispatch::Mode;
using dispatch::RawJson;

namespace {

constexpr std::string_view MOVE_LOG = "lumora_lib::db::commands::workspace";
// The foreign-data test, the checkpoint and the reopening all use this name, so they look at the
// same file.
constexpr const char* MOVE_DB_NAME = "lumora-db.sqlite";
// Together these allow about 80 looks at the handle count (2000 / 25) before a move gives up on a
// busy database.
constexpr auto MOVE_DRAIN_LIMIT = std::chrono::milliseconds(2000);
constexpr auto MOVE_DRAIN_STEP = std::chrono::milliseconds(25);

// A workspace's data sits in its root folder unless a data path of its own is recorded, in which
// case that path wins.
fs::path owned_path_or(const std::string& default_path, const std::optional<std::string>& override_path) {
  return fs::path(override_path ? *override_path : default_path);
}

// Text checks before anything touches the disk.
Status check_target_text(const std::string& dir) {
  if (has_control_bytes(dir)) return err(std::string("the new data folder path contains control characters"));
  const fs::path p(dir);
  if (dir.empty() || !p.is_absolute()) return err(std::string("the new data folder must be an absolute path"));
  // Parts are compared whole: "/data/../x" is refused, while "/data/..old" passes. Later checks
  // compare paths as text, and dot parts would let one folder appear under several spellings.
  for (const auto& part : p)
    if (part == "." || part == "..")
      return err(std::string("the new data folder must be an absolute path without \".\" or \"..\" parts"));
  return {};
}

// Resolving both paths needs both to exist. When that fails and nothing is at the target, it
// cannot be the current folder and passes. When something is there that could not be compared,
// such as a link that leads nowhere, the move is refused instead of guessed at.
Status check_relocate_not_same_folder(const fs::path& current, const fs::path& target) {
  std::error_code a, b;
  const fs::path ca = fs::canonical(current, a), cb = fs::canonical(target, b);
  if (!a && !b) {
    if (ca == cb) return err(std::string("the new data folder is the same as the current one"));
    return {};
  }
  // lstat looks at the entry itself, so a dangling link counts as present even though resolving it
  // failed.
  struct stat st{};
  if (::lstat(target.c_str(), &st) == 0)
    return err(std::string("can't verify the new data folder differs from the current one; pick a different folder"));
  return {};
}

// The folder with its links resolved as far as it exists.
std::string resolved_text(const fs::path& p) {
  std::error_code ec;
  fs::path r = fs::weakly_canonical(p, ec);
  // If resolving fails, the path is used as written. With "/link" pointing to "/vol/a", the not
  // yet existing "/link/new" becomes "/vol/a/new".
  return db::normalize_path((ec ? p : r).string());
}

// The answer has three cases: an error when the check could not run, an empty optional when the
// folder is free, and a filled one naming the conflict. Callers must test the error before the
// optional.
Result<std::optional<db::commands::PathConflict>, std::string> check_relocate_path_conflicts(
    db::WorkspaceDb& profile, const std::string& root_path, const std::string& new_dir, const std::string& id) {
  auto reader = profile.checkout_reader();
  if (!reader) return err("path-set check: " + reader.error().display());
  auto r = db::commands::check_workspace_path_conflicts(**reader, root_path, new_dir, id);
  if (!r) return err("path-set check: " + r.error().display());
  return *r;
}

// Gives one normalized folder per live workspace: its data path if set and not empty, else its
// root path; a row with neither adds nothing. Any read error fails the whole list, because the
// cleanup command uses it to decide what must not be deleted, and a partial list would make a live
// folder look abandoned.
Result<std::vector<std::string>, db::DbError> list_live_data_folders(db::WorkspaceDb& profile) {
  auto reader = profile.checkout_reader();
  if (!reader) return Err{reader.error()};
  // Rows with a deletion time are left out, so a deleted workspace does not protect its folder.
  auto st = (*reader)->prepare(
      "SELECT rootPath, dataPath FROM entities WHERE kind = 'workspace' AND deletedAt IS NULL");
  if (!st) return Err{st.error()};
  std::vector<std::string> out;
  for (;;) {
    // The outer result says whether the step worked, the inner value whether there was a row; a
    // false one ends the loop.
    auto row = st->step();
    if (!row) return Err{row.error()};
    if (!*row) break;
    auto root = st->get_optional_text(0);
    auto data = st->get_optional_text(1);
    if (!root) return Err{root.error()};
    if (!data) return Err{data.error()};
    if (*data && !(*data)->empty()) out.push_back(db::normalize_path(**data));
    else if (*root && !(*root)->empty()) out.push_back(db::normalize_path(**root));
  }
  return out;
}

// One folder under two spellings: a link to it, a link on the way, a
// trailing slash. By identity where both exist, else by resolved text.
bool same_folder(const fs::path& a, const fs::path& b) {
  struct stat sa{}, sb{};
  // stat follows links, so a link and the folder it points to show the same device and inode. If
  // either path is missing, only the resolved text can be compared.
  if (::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0)
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  return resolved_text(a) == resolved_text(b);
}

// Free bytes at the folder; none when the volume cannot say.
std::optional<std::uint64_t> free_space_at(const fs::path& dir) {
  std::uint64_t bytes = 0;
  // The move skips its space check when there is no figure, so an unknown amount does not block
  // it.
  if (FileOps::free_space(dir, bytes) != 0) return std::nullopt;
  return bytes;
}

// A best effort: on failure the state's cell is left as it is and the problem is only logged, so
// the outcome of the move does not depend on it. The file is opened before the cell is locked,
// which keeps other users of the lock from waiting on the disk.
void reopen_workspace_db_at(db::WorkspaceDbState& state, const fs::path& folder) {
  const fs::path file = folder / MOVE_DB_NAME;
  auto db = platform::run_blocking([file] { return db::WorkspaceDb::open(file); });
  if (!db || !*db) {
    log::warn(MOVE_LOG, "[RELOCATE] re-open at {} failed: {}; frontend will re-open on next select", file.string(),
              !db ? db.error() : db->error().display());
    return;
  }
  auto g = state.cell->lock();
  if (g.poisoned()) return;
  *g = std::move(**db);
}

// Holds the watchers paused for as long as the object lives, so every way out of the move resumes
// them. It cannot be copied, since each copy's destructor would resume the same watchers again.
struct PausedRoots {
  std::vector<std::string> paths;
  PausedRoots(const PausedRoots&) = delete;
  PausedRoots& operator=(const PausedRoots&) = delete;
  explicit PausedRoots(std::vector<std::string> p) : paths(std::move(p)) {
    for (const auto& r : paths) files::pause_watcher(r);
  }
  ~PausedRoots() {
    for (const auto& r : paths) files::resume_watcher(r);
  }
};

struct RelocateResult {
  std::string newDataDir;
  std::vector<std::string> moved;
  bool crossVolume = false;
};
// nlohmann finds this by argument-dependent lookup, so it has to stay in the same namespace as the
// type. The ordered object keeps the keys in the order they are set.
void to_json(nlohmann::ordered_json& j, const RelocateResult& r) {
  j = nlohmann::ordered_json::object();
  j["newDataDir"] = r.newDataDir;
  j["moved"] = r.moved;
  j["crossVolume"] = r.crossVolume;
}

// Our items at the target that no marker of ours explains: another
// workspace's data, which a move would overwrite and a cleanup delete. A
// marker the profile's record of a move does not vouch for explains
// nothing; it is set aside.
bool holds_foreign_data(const fs::path& dir, db::WorkspaceDb& profile) {
  if (relocate_marker_present(dir)) {
    // A marker that a recorded move vouches for ends the test with false even if a database is
    // there: those items are leftovers of our own move, and the folder may be used again.
    if (relocate_marker_ours(dir, profile)) return false;
    log::warn(MOVE_LOG, "[RELOCATE] {} carries a relocate marker that no recorded move wrote; ignored", dir.string());
    set_relocate_files_aside(dir);
  }
  struct stat st{};
  // Either item is enough. lstat also counts a link with one of these names, wherever it leads.
  return ::lstat((dir / MOVE_DB_NAME).c_str(), &st) == 0 || ::lstat((dir / "lumora-backups").c_str(), &st) == 0;
}

// The refusals come first, while the watchers still run and the database is still open. Then the
// gate is taken, the watchers are paused, the database is checkpointed and closed, and the move
// runs. Every exit after the pause has to clear the cancel flag and resume the watchers, and once
// the database has been taken it must be put back or reopened as well.
Result<RawJson> db_relocate_workspace_data(db::WorkspaceDbState& workspace_state, db::ProfileDbState& profile_state,
                                           RelocateGate& gate, RelocateCancelState& cancel_state,
                                           std::string workspace_id, std::string new_data_dir, bool copy_thumbnails) {
  namespace dc = db::commands;
  db::WorkspaceDbHandle profile;
  {
    auto g = profile_state.cell->lock();
    if (g.poisoned()) return err("profile db lock poisoned");
    if (!*g) return err("profile db not open");
    // The handle is copied so that the lock is held only briefly. The copy keeps the profile open
    // for the whole move, during which the request carries a bare pointer to it.
    profile = *g;
  }
  if (auto t = check_target_text(new_data_dir); !t) return err(t.error());
  auto root_path = dc::read_workspace_root_path(*profile, workspace_id);
  if (!root_path) return err(root_path.error());
  auto data_path = dc::read_workspace_data_path(*profile, workspace_id);
  if (!data_path) return err("read current dataPath: " + data_path.error().display());
  const fs::path current = owned_path_or(*root_path, *data_path);
  // A move into the root folder brings the data back to its default place, which is why no data
  // path is set for it further down.
  const bool into_content = db::normalize_path(new_data_dir) == db::normalize_path(*root_path);
  if (into_content) {
    auto roots = dc::map_read_roots_error(dc::read_workspace_roots(*profile, workspace_id));
    if (!roots) return err(roots.error());
    if (roots->size() >= 2)
      return err(
          "This workspace has multiple content folders. Remove the extra folders before moving its data back into "
          "the content folder.");
  }
  const fs::path target(new_data_dir);
  if (auto s = check_relocate_not_same_folder(current, target); !s) return err(s.error());
  {
    struct stat st{};
    if (::lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
      return err("the new data folder is a symbolic link; pick the folder it points to");
  }
  auto conflict = check_relocate_path_conflicts(*profile, *root_path, new_data_dir, workspace_id);
  if (!conflict) return err(conflict.error());
  if (*conflict)
    return err(fmt::format("the new data folder overlaps another workspace's folder ({} {})",
                           dc::path_relation_name((*conflict)->relation), (*conflict)->conflictingPath));
  auto roots = dc::map_read_roots_error(dc::read_workspace_roots(*profile, workspace_id));
  if (!roots) return err(roots.error());
  const std::string target_norm = db::normalize_path(new_data_dir);
  // Starts at 1, leaving out the first root, so this loop does not stand in the way of a move back
  // into the content folder. With roots "/a" and "/b", the target "/b/data" is refused here.
  for (std::size_t i = 1; i < roots->size(); ++i)
    if (dc::path_relation(target_norm, db::normalize_path((*roots)[i].path)) != dc::PathRelation::Disjoint)
      return err("the new data folder overlaps this workspace's root folder " + (*roots)[i].path);
  // A custom data folder is in no list the checks above read; a move into a
  // folder inside it would copy the folder into itself. Named as they name
  // an overlap.
  if (dc::path_relation(resolved_text(target), resolved_text(current)) == dc::PathRelation::Descendant)
    return err(fmt::format("the new data folder overlaps another workspace's folder ({} {})",
                           dc::path_relation_name(dc::PathRelation::Descendant), db::normalize_path(current.string())));
  // Done before the folder is created and probed, so a refused folder does not get a probe file.
  if (holds_foreign_data(target, *profile))
    return err("the new data folder already holds a lumora database or snapshots; pick an empty folder");

  {
    struct stat st{};
    if (::stat(target.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
      return err("new data folder is not creatable: " + new_data_dir + " is not a folder");
    std::error_code ec;
    fs::create_directories(target, ec);
    if (ec) return err("new data folder is not creatable: " + ec.message());
    const fs::path probe = target / RELOCATE_WRITE_PROBE;
    int fd = -1;
    // Really writing a file shows what permission bits do not, such as a read-only volume.
    // O_NOFOLLOW refuses a link under the probe's name, and O_NONBLOCK keeps the open from hanging
    // on a named pipe.
    int e = FileOps::open(probe, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK, 0644, fd);
    if (!e) {
      e = FileOps::write(fd, "ok", 2);
      // Closed even after a failed write, so the descriptor is not leaked. The first error is the
      // one kept; a close error counts only if the write succeeded, as some file systems report a
      // failed write only then.
      const int c = FileOps::close(fd);
      if (!e) e = c;
    }
    if (e) return err("new data folder is not writable: " + std::error_code(e, std::generic_category()).message());
    (void)FileOps::unlink(probe);
  }
  {
    const std::uint64_t estimate = relocation_size(current, copy_thumbnails);
    if (auto free = free_space_at(target)) {
      // The estimate plus a tenth, and at least 1 MiB: 500 MiB asks for 550, and 100 KiB asks for
      // 1 MiB. The comparison comes before the addition because an unsigned sum that wrapped
      // around would turn a huge need into a tiny one.
      std::uint64_t need = estimate > UINT64_MAX - estimate / 10 ? UINT64_MAX : estimate + estimate / 10;
      if (need < (1u << 20)) need = 1u << 20;
      if (*free < need)
        return err(fmt::format("not enough free space at the new data folder: need ~{} MB, have {} MB", need >> 20,
                               *free >> 20));
    }
  }

  // The gate first: a second move of this workspace must not replace the
  // running one's cancel flag.
  auto guard = set_relocate_gate(gate, workspace_id);
  if (!guard) return err("this workspace's data folder is already being moved");
  // Comes after the gate is set, because work that began earlier may still hold a lease on the old
  // files.
  gate.core->wait_for_leases(workspace_id);
  {
    // The path was first read before the gate was held, so another move may have finished in
    // between. Copying from the old value would then take the data from a folder that is no longer
    // the workspace's.
    auto again = dc::read_workspace_data_path(*profile, workspace_id);
    if (!again) return err("read current dataPath: " + again.error().display());
    if (*again != *data_path) return err("this workspace's data folder changed while the move was prepared; try again");
  }
  CancelFlag flag = install_relocate_cancel_flag(cancel_state);
  std::vector<std::string> root_paths;
  for (const auto& r : *roots) root_paths.push_back(r.path);
  // With no roots listed, the root folder alone is paused.
  if (root_paths.empty()) root_paths.push_back(*root_path);
  // An optional, so the pause can be ended at a chosen point: after the database is open again,
  // not merely when the function returns.
  std::optional<PausedRoots> paused(std::in_place, root_paths);
  // For exits between the pause and the move itself. It does not reopen the database, so a caller
  // that has taken the handle must put it back first.
  auto give_up = [&](std::string text) -> Result<RawJson> {
    paused.reset();
    clear_relocate_cancel_flag(cancel_state);
    return err(std::move(text));
  };
  if (flag->load()) return give_up("cancelled");

  (void)platform::run_blocking([db = current / MOVE_DB_NAME] { checkpoint_for_relocate(db); });

  // The open database is taken only when it is this workspace's.
  bool is_current = false;
  {
    // A poisoned lock counts as "not this workspace", and the open database is then left alone.
    auto g = dc::current_workspace_id().lock();
    is_current = !g.poisoned() && *g && **g == workspace_id;
  }
  db::WorkspaceDbHandle taken;
  if (is_current) {
    auto g = workspace_state.cell->lock();
    if (g.poisoned()) return give_up("workspace db lock poisoned");
    taken = std::move(*g);
    *g = nullptr;
  }
  if (taken) {
    const auto start = std::chrono::steady_clock::now();
    // A count of 1 means this function holds the only handle. The state's lock is not held while
    // waiting, and the cell is empty, so new work finds no database to take. A holder that
    // finishes after 60 ms is noticed at the next look, around 75 ms.
    while (taken.use_count() > 1 && std::chrono::steady_clock::now() - start < MOVE_DRAIN_LIMIT)
      std::this_thread::sleep_for(MOVE_DRAIN_STEP);
    if (taken.use_count() > 1) {
      log::warn(MOVE_LOG, "[RELOCATE] pool strong_count={} after {}ms drain — in-flight clone_handle() may delay the move",
                taken.use_count(), MOVE_DRAIN_LIMIT.count());
      // Copying a file that a holder still writes to would lose its writes.
      {
        auto g = workspace_state.cell->lock();
        // The handle goes back only if the cell is still empty, since another database may have
        // been opened there during the wait.
        if (!g.poisoned() && !*g) *g = std::move(taken);
      }
      return give_up("the workspace database is still in use; wait for the running work to finish and try again");
    }
    // Dropping the last handle closes the database before its file is moved.
    taken.reset();
  }

  RelocateRequest rq;
  rq.old_dir = current;
  rq.new_dir = target;
  rq.copy_thumbnails = copy_thumbnails;
  rq.cancel = flag;
  rq.profile = profile.get();
  rq.workspace_id = workspace_id;
  // Left unset for a move into the root folder, where the data needs no path of its own.
  if (!into_content) rq.new_data_path = new_data_dir;
  auto joined = platform::run_blocking([rq] { return run_relocation(rq); });
  clear_relocate_cancel_flag(cancel_state);
  // A job that did not join becomes an ordinary failure text, so it goes through the same cleanup
  // and reopening as a failed move.
  Result<RelocateOutcome, std::string> outcome = joined ? std::move(*joined) : Err{"relocate " + joined.error()};

  if (!outcome) {
    const std::string& text = outcome.error();
    // The exact text marks a cancel and decides only how it is logged; the steps that follow are
    // the same for both.
    if (text == "cancelled")
      log::info(MOVE_LOG, "[RELOCATE] cancelled before commit; old location stays authoritative");
    else
      log::error(MOVE_LOG, "[RELOCATE] failed before commit ({}); old location stays authoritative", text);
    (void)platform::run_blocking([target] { cleanup_relocate_target(target); });
    // After a failure the old folder is still the workspace's, so the database opens there again,
    // and only then do the watchers resume.
    if (is_current) reopen_workspace_db_at(workspace_state, current);
    paused.reset();
    return err(text);
  }
  // The move is committed, so from here the target is the workspace's folder.
  if (is_current) reopen_workspace_db_at(workspace_state, target);
  paused.reset();
  log::info(MOVE_LOG, "[RELOCATE] workspace {} relocated to {} (cross_volume={}, copy_thumbnails={})", workspace_id,
            new_data_dir, outcome->crossVolume, copy_thumbnails);
  return encode(RelocateResult{new_data_dir, std::move(outcome->moved), outcome->crossVolume});
}

// Only raises the request. The result of the cancelled move goes to the caller that started it.
void db_cancel_relocate(RelocateCancelState& state) { request_relocate_cancel(state); }

// Unusable text answers false, not an error. True says only that a marker exists, not that a
// recorded move wrote it.
bool db_relocate_marker_present(std::string dir) {
  if (dir.empty() || has_control_bytes(dir)) return false;
  return relocate_marker_present(fs::path(dir));
}

// Answers null whether it cleaned, refused or found nothing to do; the refusals after the text
// check are logged. Errors are kept for a list of live folders that could not be read and for a
// job that did not join.
Result<RawJson> db_cleanup_relocate_target(db::ProfileDbState& profile_state, std::string dir) {
  if (!check_target_text(dir)) return RawJson{"null"};
  db::WorkspaceDbHandle profile;
  {
    auto g = profile_state.cell->lock();
    // A poisoned lock is treated like a closed profile: the handle stays null and the stricter
    // branch below decides.
    if (!g.poisoned()) profile = *g;
  }
  const fs::path folder(dir);
  if (profile) {
    auto live = list_live_data_folders(*profile);
    if (!live) return err("collect committed data dirs: " + live.error().display());
    const std::string norm = db::normalize_path(dir);
    for (const auto& l : *live)
      if (l == norm || same_folder(fs::path(l), folder)) {
        log::warn(MOVE_LOG,
                  "[RELOCATE] refusing to clean relocate target {} — it is a live workspace data folder (stale "
                  "breadcrumb from a crash); leaving it untouched",
                  dir);
        return RawJson{"null"};
      }
  } else if (relocate_marker_present(folder) || relocate_finish_pending(folder)) {
    // Without the profile nothing says whether this folder was committed,
    // nor whether its marker is ours.
    log::warn(MOVE_LOG, "[RELOCATE] refusing to clean relocate target {} — no profile to check its move against; leaving it",
              dir);
    return RawJson{"null"};
  }
  // Without a marker nothing is removed, whatever the folder holds.
  if (relocate_marker_present(folder)) {
    // Uses the profile unchecked, relying on the branch above having already returned for a marked
    // folder when there is no profile.
    if (!relocate_marker_ours(folder, *profile)) {
      log::warn(MOVE_LOG,
                "[RELOCATE] refusing to clean relocate target {} — its marker was not written by a recorded move; "
                "nothing removed",
                dir);
      auto aside = platform::run_blocking([folder] { set_relocate_files_aside(folder); });
      if (!aside) return err(join_text(aside.error()));
      return RawJson{"null"};
    }
    log::info(MOVE_LOG, "[RELOCATE] cleaning abandoned relocate target {}", dir);
    auto done = platform::run_blocking([folder] { cleanup_relocate_target(folder); });
    if (!done) return err(join_text(done.error()));
  }
  return RawJson{"null"};
}

}  // namespace

// The move and its cancel are given the same injected cancel state, which is how a cancel reaches
// a running move. As with the other commands, the entries follow the order of each handler's
// parameters.
void register_relocate_commands(dispatch::CommandRegistry& reg) {
  reg.add(Mode::Async, "db_relocate_workspace_data", db_relocate_workspace_data,
          inject<db::WorkspaceDbState>("workspaceState"), inject<db::ProfileDbState>("profileState"),
          inject<RelocateGate>("relocateGate"), inject<RelocateCancelState>("cancelState"),
          arg<std::string>("workspaceId"), arg<std::string>("newDataDir"), arg<bool>("copyThumbnails"));
  reg.add(Mode::Sync, "db_cancel_relocate", db_cancel_relocate, inject<RelocateCancelState>("cancelState"));
  reg.add(Mode::Async, "db_cleanup_relocate_target", db_cleanup_relocate_target,
          inject<db::ProfileDbState>("profileState"), arg<std::string>("dir"));
  reg.add(Mode::Sync, "db_relocate_marker_present", db_relocate_marker_present, arg<std::string>("dir"));
}

}  // namespace lumora::backup::commands
