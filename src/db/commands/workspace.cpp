/*
 * Reads and updates workspace rows in the profile database, remembers which workspace is open, and
 * probes workspace database files on disk. Profile reads use a checked-out reader and profile
 * writes use the writer, while the file probes open a connection of their own and answer nothing
 * on failure instead of an error. The id of the open workspace sits behind one mutex, which
 * closing a workspace clears and which guards the root folder and count operations. Item counts
 * are taken from the workspace database and stored in the profile database, as two separate steps.
 * The command handlers turn these results into JSON and are bound to their names at the end.
 */
#include "db/commands/workspace.hpp"

#include <chrono>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "db/commands/create.hpp"
#include "db/commands/helpers.hpp"
#include "db/states.hpp"
#include "base/log.hpp"
#include "base/time.hpp"

namespace lumora::db::commands {

// The enum value is used directly as the index, so the names must keep the order of PipelineState
// and the value must lie in 0 to 5; nothing checks it here. Value 3, for example, gives "done".
std::string_view pipeline_state_text(PipelineState s) noexcept {
  static constexpr std::string_view names[] = {"none", "scanning", "thumbs", "done", "reconciling", "rescan"};
  return names[static_cast<std::size_t>(s)];
}

Result<PipelineState, std::string> parse_pipeline_state(std::string_view text) {
  // The bound 6 is the number of names in pipeline_state_text and has to grow with that list. The
  // comparison is exact, case included, so "Done" is an unknown state.
  for (std::uint8_t i = 0; i < 6; ++i) {
    auto s = static_cast<PipelineState>(i);
    if (pipeline_state_text(s) == text) return s;
  }
  return err("unknown pipeline state: " + std::string(text));
}

Result<void, DbError> set_pipeline_state(WorkspaceDb& profile, const std::string& workspace_id,
                                             PipelineState state) {
  // Taken before the wait for the writer, so updatedAt marks when the change was asked for, not
  // when the lock became free.
  const std::string now = time::now_iso();
  auto w = profile.lock_writer();
  if (!w) return Err<DbError>{std::move(w).error()};
  // A single UPDATE is atomic by itself in SQLite, so no transaction is opened. The kind test
  // keeps the id of another sort of row from being touched, and an id that matches nothing still
  // answers success.
  auto st = (*w)->prepare("UPDATE entities SET pipelineState = ?1, updatedAt = ?2 WHERE id = ?3 AND kind = 'workspace'");
  if (!st) return Err<DbError>{std::move(st).error()};
  if (auto r = st->bind_text(1, pipeline_state_text(state)); !r) return r;
  if (auto r = st->bind_text(2, now); !r) return r;
  if (auto r = st->bind_text(3, workspace_id); !r) return r;
  auto done = st->step();
  if (!done) return Err<DbError>{std::move(done).error()};
  return {};
}

namespace {

constexpr std::string_view TARGET = "lumora_lib::db::commands::workspace";

// Serves the single-column reads below, with the workspace id as ?1. A missing row and a NULL
// column both come back as nullopt, so read_workspace_root_path, which reports the two
// differently, runs its own query.
Result<std::optional<std::string>, DbError> read_row_text(WorkspaceDb& profile, const char* sql,
                                                          const std::string& workspace_id) {
  auto r = profile.checkout_reader();
  if (!r) return Err<DbError>{std::move(r).error()};
  auto st = (*r)->prepare(sql);
  if (!st) return Err<DbError>{std::move(st).error()};
  if (auto b = st->bind_text(1, workspace_id); !b) return Err<DbError>{b.error()};
  auto row = st->step();
  if (!row) return Err<DbError>{std::move(row).error()};
  if (!*row) return std::optional<std::string>{};
  auto v = st->get_optional_text(0);
  if (!v) return Err<DbError>{std::move(v).error()};
  if (!*v) return std::optional<std::string>{};
  return std::optional<std::string>(std::string(**v));
}

// The profile handle for the probes, with their own texts.
Result<WorkspaceDbHandle, std::string> probe_profile(ProfileDbState& state) {
  // The lock is held only while the handle is copied, so the queries made through the copy do not
  // keep others from the profile cell.
  auto g = state.cell->lock();
  if (g.poisoned()) return err(std::string("profile db lock poisoned"));
  if (!*g) return err(std::string("profile db not open"));
  return WorkspaceDbHandle(*g);
}

}  // namespace

// A function-local static is built on first use, and the language lets only one thread build it.
// Callers therefore share one mutex and one id, whatever order other globals are set up in.
Mutex<std::optional<std::string>>& current_workspace_id() {
  static Mutex<std::optional<std::string>> id;
  return id;
}

void set_current_workspace_id(const std::optional<std::string>& id) {
  auto g = current_workspace_id().lock();
  // There is no result to report through, so with a poisoned lock the earlier id simply stays in
  // place.
  if (g.poisoned()) return;
  *g = id;
}

Result<void, std::string> require_open_workspace(const std::string& workspace_id) {
  std::optional<std::string> current;
  {
    // The id is copied out in its own scope, so the lock is already released when the comparison
    // is made and the error text is built.
    auto g = current_workspace_id().lock();
    if (g.poisoned()) return err(std::string("workspace-id lock poisoned"));
    current = *g;
  }
  // No open workspace and a different open workspace give the same answer.
  if (!current || *current != workspace_id)
    return err(std::string("Open this workspace first — root folders can only be managed while the workspace is open."));
  return {};
}

// Trashed workspaces are read as well, since the query does not test deletedAt. An empty answer
// means either that the row is missing or that its dataPath is NULL.
Result<std::optional<std::string>, DbError> read_workspace_data_path(WorkspaceDb& profile,
                                                                     const std::string& workspace_id) {
  return read_row_text(profile, "SELECT dataPath FROM entities WHERE id = ?1 AND kind = 'workspace' LIMIT 1",
                       workspace_id);
}

Result<std::optional<PipelineState>, DbError> read_pipeline_state(WorkspaceDb& profile,
                                                                            const std::string& workspace_id) {
  auto text = read_row_text(profile, "SELECT pipelineState FROM entities WHERE id = ?1 AND kind = 'workspace' LIMIT 1",
                            workspace_id);
  if (!text) return Err<DbError>{std::move(text).error()};
  if (!*text) return std::optional<PipelineState>{};
  auto s = parse_pipeline_state(**text);
  // A text that matches none of the known names reads as no state instead of an error, so one odd
  // value in the column does not fail the caller. Engine errors are still passed on.
  if (!s) return std::optional<PipelineState>{};
  return std::optional(*s);
}

// A missing path is an error here, not an empty answer as with dataPath, and a missing row and a
// NULL column each get their own text. Engine errors carry the "read rootPath: " prefix, which
// db_content_root_match passes on unchanged.
Result<std::string, std::string> read_workspace_root_path(WorkspaceDb& profile, const std::string& workspace_id) {
  auto r = profile.checkout_reader();
  if (!r) return err("read rootPath: " + r.error().display());
  auto st = (*r)->prepare("SELECT rootPath FROM entities WHERE id = ?1 AND kind = 'workspace' LIMIT 1");
  if (!st) return err("read rootPath: " + st.error().display());
  (void)st->bind_text(1, workspace_id);
  auto row = st->step();
  if (!row) return err("read rootPath: " + row.error().display());
  if (!*row) return err(std::string("read rootPath: Query returned no rows"));
  auto v = st->get_optional_text(0);
  if (!v) return err("read rootPath: " + v.error().display());
  if (!*v) return err("workspace " + workspace_id + " has no rootPath");
  return std::string(**v);
}

std::vector<std::filesystem::path> registered_thumbnail_folders(ProfileDbState& state) {
  WorkspaceDbHandle profile;
  {
    // Copies the handle and releases the lock before the query runs. A poisoned lock or a closed
    // profile answers an empty list, since the return type has no room for an error.
    auto g = state.cell->lock();
    if (g.poisoned() || !*g) return {};
    profile = *g;
  }
  std::vector<std::filesystem::path> out;
  auto r = profile->checkout_reader();
  if (!r) return out;
  // NULLIF turns an empty dataPath into NULL, so that COALESCE moves on to rootPath. A row with
  // dataPath '' and rootPath /a gives /a/lumora-thumbnails; with dataPath /b it gives
  // /b/lumora-thumbnails.
  auto st = (*r)->prepare(
      "SELECT COALESCE(NULLIF(dataPath, ''), rootPath) FROM entities WHERE kind = 'workspace' AND deletedAt IS NULL");
  if (!st) return out;
  for (;;) {
    auto row = st->step();
    // A failed step ends the loop just as the last row does, so after an error the list holds only
    // the folders read up to then. An empty or short list is therefore no proof that no other
    // folder is registered.
    if (!row || !*row) break;
    auto folder = st->get_optional_text(0);
    if (folder && *folder && !(*folder)->empty())
      out.push_back(std::filesystem::path(std::string(**folder)) / "lumora-thumbnails");
  }
  return out;
}

std::optional<WorkspaceIdPeek> peek_workspace_id(const std::filesystem::path& file) {
  std::error_code ec;
  // This test has to come before the open, whose SQLITE_OPEN_CREATE flag would otherwise leave a
  // new empty database wherever a caller merely peeked.
  if (!std::filesystem::exists(file, ec) || ec) return std::nullopt;
  auto c = Connection::open(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX);
  if (!c) {
    log::warn(TARGET, "[PEEK] open {} failed: {} — treating as no embedded workspace", file.string(), c.error().display());
    return std::nullopt;
  }
  // Trashed rows count too, as deletedAt is not tested. Ordering by count and then by id makes the
  // first row the dominant workspace and settles ties the same way on each run: b with 10, a with
  // 10 and c with 3 items give a, itemCount 10 and multipleUuids true.
  auto st = c->prepare(
      "SELECT workspaceId, COUNT(*) AS n FROM entities WHERE kind IN ('file', 'directory') AND workspaceId IS NOT NULL "
      "GROUP BY workspaceId ORDER BY n DESC, workspaceId ASC");
  if (!st) {
    log::warn(TARGET, "[PEEK] prepare failed (likely no entities table): {}", st.error().display());
    return std::nullopt;
  }
  std::optional<WorkspaceIdPeek> out;
  std::size_t rows = 0;
  for (;;) {
    auto row = st->step();
    if (!row) {
      log::warn(TARGET, "[PEEK] query failed: {}", row.error().display());
      return std::nullopt;
    }
    if (!*row) break;
    auto id = st->get_text(0);
    auto n = st->get_int64(1);
    if (!id || !n) {
      log::warn(TARGET, "[PEEK] query failed: {}", (!id ? id.error() : n.error()).display());
      return std::nullopt;
    }
    // Only the first row is kept; the others are stepped through just to be counted, because
    // multipleUuids is known only after the loop.
    if (rows++ == 0) out = WorkspaceIdPeek{std::string(*id), *n, false};
  }
  // With no rows out was never set, so a database without files and folders answers nullopt, just
  // as a missing file does.
  if (out) out->multipleUuids = rows > 1;
  return out;
}

// Takes up to 50 live files from the database and counts how many of them exist under
// candidate_root, which lets a caller judge whether that folder holds the workspace's content.
// Only existence is tested; sizes and contents are not compared.
std::optional<RootMatchSample> sample_root_match(const std::filesystem::path& file, const std::string& workspace_id,
                                                 const std::optional<std::string>& root_id,
                                                 const std::string& candidate_root) {
  std::error_code ec;
  // As in peek_workspace_id, the existence test keeps the open below from creating a database.
  if (!std::filesystem::exists(file, ec) || ec) return std::nullopt;
  auto c = Connection::open(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX);
  if (!c) {
    log::warn(TARGET, "[ROOT-MATCH] open {} failed: {} — skipping verification", file.string(), c.error().display());
    return std::nullopt;
  }
  // Rows with a NULL rootId belong to the root whose id equals the workspace id, and ?3 is 1 only
  // for that root. For any other root they are left out of the sample. Without an ORDER BY, the
  // sample is whichever 50 rows SQLite reaches first.
  auto st = root_id ? c->prepare("SELECT path, name FROM entities WHERE workspaceId = ?1 AND kind = 'file' AND "
                                 "deletedAt IS NULL AND (rootId = ?2 OR (?3 = 1 AND rootId IS NULL)) LIMIT 50")
                    : c->prepare("SELECT path, name FROM entities WHERE workspaceId = ?1 AND kind = 'file' AND "
                                 "deletedAt IS NULL LIMIT 50");
  if (!st) {
    log::warn(TARGET, "[ROOT-MATCH] prepare failed: {}", st.error().display());
    return std::nullopt;
  }
  // The number of values has to fit the statement chosen above: one without a root id, three with
  // it. SQLite has no boolean type, hence the 1 or 0 for ?3.
  std::vector<Value> binds = {workspace_id};
  if (root_id) {
    binds.emplace_back(*root_id);
    binds.emplace_back(std::int64_t{*root_id == workspace_id ? 1 : 0});
  }
  if (auto b = st->bind_all(binds); !b) {
    log::warn(TARGET, "[ROOT-MATCH] query failed: {}", b.error().display());
    return std::nullopt;
  }
  std::vector<std::pair<std::string, std::string>> rows;
  for (;;) {
    auto row = st->step();
    if (!row) {
      log::warn(TARGET, "[ROOT-MATCH] query failed: {}", row.error().display());
      return std::nullopt;
    }
    if (!*row) break;
    auto p = st->get_text(0);
    auto n = st->get_text(1);
    if (!p || !n) {
      log::warn(TARGET, "[ROOT-MATCH] query failed: {}", (!p ? p.error() : n.error()).display());
      return std::nullopt;
    }
    rows.emplace_back(std::string(*p), std::string(*n));
  }
  // No rows answers nullopt instead of 0 of 0, so in an actual sample sampled lies between 1 and
  // 50 and can be divided by.
  if (rows.empty()) return std::nullopt;
  RootMatchSample out{static_cast<std::int64_t>(rows.size()), 0};
  for (auto& [path, name] : rows) {
    // Builds one relative path from the two columns. Path "/photos/" with name "a.jpg" becomes
    // "/photos", then "/photos/a.jpg", then "photos/a.jpg"; path "/" with the same name ends as
    // "a.jpg".
    std::string p = path;
    while (!p.empty() && p.back() == '/') p.pop_back();
    std::string rel = p + "/" + name;
    // Leading slashes must go because joining an absolute path with std::filesystem discards the
    // left side: on POSIX "/root" / "/a.jpg" is "/a.jpg", and the test would look outside
    // candidate_root.
    std::size_t lead = rel.find_first_not_of('/');
    rel = lead == std::string::npos ? std::string() : rel.substr(lead);
    std::error_code e2;
    // A file whose existence cannot be determined, for example for lack of permission, counts as
    // not matched and does not end the sampling.
    if (std::filesystem::exists(std::filesystem::path(candidate_root) / rel, e2) && !e2) ++out.matched;
  }
  return out;
}

// ---- commands -----------------------------------------------------------------

void to_json(nlohmann::ordered_json& j, const WorkspaceIdPeek& p) {
  // The JSON library finds this overload through its argument types when a handler builds an
  // ordered_json from the struct, so its name, signature and namespace are part of how it works.
  // ordered_json keeps the members in the order listed.
  j = {{"workspaceId", p.workspaceId}, {"itemCount", p.itemCount}, {"multipleUuids", p.multipleUuids}};
}
void to_json(nlohmann::ordered_json& j, const RootMatchSample& s) {
  j = {{"sampled", s.sampled}, {"matched", s.matched}};
}

namespace {

// Closing when nothing is open succeeds as well.
Result<nlohmann::ordered_json> db_close_workspace(WorkspaceDbState& state) {
  auto g = state.cell->lock();
  if (g.poisoned()) return err(std::string("db lock poisoned"));
  *g = nullptr;
  // Called while the database lock g is still held, so the order is database lock first, workspace
  // id lock second. Code that took the two the other way round could deadlock with this.
  set_current_workspace_id(std::nullopt);
  return nlohmann::ordered_json(nullptr);
}

Result<bool> db_is_workspace_open(WorkspaceDbState& state) {
  auto g = state.cell->lock();
  if (g.poisoned()) return err(std::string("db lock poisoned"));
  return static_cast<bool>(*g);
}

// Needs no profile database, as both folders come from the caller, so it also works for a folder
// that no workspace row names yet. JSON null covers a missing file, an unreadable one and one
// without items.
nlohmann::ordered_json db_peek_workspace_id(const std::string& workspace_root,
                                            const std::optional<std::string>& data_path) {
  const std::filesystem::path folder = data_path ? *data_path : workspace_root;
  auto peek = peek_workspace_id(folder / WORKSPACE_DB_FILE);
  if (!peek) return nullptr;
  return nlohmann::ordered_json(*peek);
}

Result<nlohmann::ordered_json> db_content_root_match(ProfileDbState& state, const std::string& workspace_id,
                                                     const std::string& candidate_root,
                                                     const std::optional<std::string>& root_id) {
  auto profile = probe_profile(state);
  if (!profile) return err(profile.error());
  // Read before the data path and required even when the data path will decide the folder, so a
  // workspace without a rootPath fails here.
  auto root_path = read_workspace_root_path(**profile, workspace_id);
  if (!root_path) return err(root_path.error());
  auto data_path = read_workspace_data_path(**profile, workspace_id);
  if (!data_path) return err("read dataPath: " + data_path.error().display());
  // The database file lies in the data path when one is set, else in the root path. candidate_root
  // plays no part in finding it; it is only where the sampled files are looked for.
  const std::filesystem::path folder = *data_path ? **data_path : *root_path;
  auto sample = sample_root_match(folder / WORKSPACE_DB_FILE, workspace_id, root_id, candidate_root);
  if (!sample) return nlohmann::ordered_json(nullptr);
  return nlohmann::ordered_json(*sample);
}

Result<nlohmann::ordered_json> db_check_repoint_content_root(ProfileDbState& state, const std::string& workspace_id,
                                                             const std::string& new_root) {
  auto profile = probe_profile(state);
  if (!profile) return err(profile.error());
  auto data_path = read_workspace_data_path(**profile, workspace_id);
  if (!data_path) return err("read dataPath: " + data_path.error().display());
  // The stored data path goes along with the proposed root. A failed check is an error, while JSON
  // null means that the check ran and reported no conflict.
  auto conflict = check_repoint_root_conflicts(**profile, new_root, workspace_id, *data_path);
  if (!conflict) return err("path-set check: " + conflict.error().display());
  if (!*conflict) return nlohmann::ordered_json(nullptr);
  return nlohmann::ordered_json(**conflict);
}

using Clock = std::chrono::steady_clock;
// The steady clock is not moved by changes to the system time, so the difference cannot turn
// negative. The cast drops the fraction: 1.9 ms is shown as 1.
long long ms_since(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

Result<nlohmann::ordered_json> db_refresh_workspace_counts(WorkspaceDbState& ws, ProfileDbState& profile,
                                                           const std::string& workspace_id) {
  const auto started = Clock::now();
  // Both handles are obtained before any counting starts, so a profile that cannot be used fails
  // the command before the workspace is queried.
  auto workspace = take_handle(*ws.cell, WORKSPACE_TEXTS);
  if (!workspace) return err(workspace.error());
  auto prof = take_handle(*profile.cell, PROFILE_TEXTS);
  if (!prof) return err(prof.error());
  auto counts = store_workspace_counts(**workspace, **prof, workspace_id);
  if (!counts) return err(counts.error());
  log::info(TARGET, "[WORKSPACE][native] db_refresh_workspace_counts total ({}ms)", ms_since(started));
  // A bare array, read by position: directories first, then files.
  return nlohmann::ordered_json::array({counts->directories, counts->files});
}

}  // namespace

Result<WorkspaceCounts, std::string> store_workspace_counts(WorkspaceDb& workspace, WorkspaceDb& profile,
                                                            const std::string& workspace_id) {
  const auto started = Clock::now();
  // A workspace that is not the open one would be counted as empty here and
  // its totals overwritten with zeros.
  {
    auto g = current_workspace_id().lock();
    // Refuses only when another workspace is known to be open; with no id recorded the count goes
    // ahead. The id lock is released before the queries, so the test describes the moment of the
    // call and does not hold the workspace open.
    if (!g.poisoned() && *g && **g != workspace_id)
      return err("workspace " + workspace_id + " is not the open workspace; its counts were left unchanged");
  }
  // The lambda, called on the spot, lets its steps return a DbError early, and one place below
  // turns that into the message text. It also ends the use of the reader before the profile's
  // writer is requested.
  auto counted = [&]() -> Result<WorkspaceCounts, DbError> {
    auto r = workspace.checkout_reader();
    if (!r) return Err<DbError>{std::move(r).error()};
    // GROUP BY gives at most two rows and none for a kind without items. Three folders and no
    // files yield the single row directory, 3, and the files field keeps its initial value.
    auto st = (*r)->prepare(
        "SELECT kind, COUNT(*) FROM entities WHERE workspaceId = ?1 AND deletedAt IS NULL AND kind IN ('directory', "
        "'file') GROUP BY kind");
    if (!st) return Err<DbError>{std::move(st).error()};
    if (auto b = st->bind_text(1, workspace_id); !b) return Err<DbError>{b.error()};
    WorkspaceCounts out;
    for (;;) {
      auto row = st->step();
      if (!row) return Err<DbError>{std::move(row).error()};
      if (!*row) return out;
      auto kind = st->get_text(0);
      auto n = st->get_int64(1);
      if (!kind) return Err<DbError>{std::move(kind).error()};
      if (!n) return Err<DbError>{std::move(n).error()};
      if (*kind == "directory") out.directories = *n;
      else if (*kind == "file") out.files = *n;
    }
  }();
  if (!counted) return err(helper_failure(counted.error(), WORKSPACE_TEXTS));
  log::info(TARGET, "[WORKSPACE][native] db_refresh_workspace_counts::count (dir={}, file={}, {}ms)",
            counted->directories, counted->files, ms_since(started));
  const std::string now = time::now_iso();
  // This is a separate write to another database, and no transaction spans the two. If it fails,
  // the totals stored earlier remain and the fresh counts are not answered.
  auto stored = [&]() -> Result<void, DbError> {
    auto w = profile.lock_writer();
    if (!w) return Err<DbError>{std::move(w).error()};
    auto st = (*w)->prepare("UPDATE entities SET directoryCount = ?1, fileCount = ?2, updatedAt = ?3 WHERE id = ?4");
    if (!st) return Err<DbError>{std::move(st).error()};
    // The order follows the placeholders: both counts, the timestamp, then the id for the WHERE
    // clause.
    std::vector<Value> v = {counted->directories, counted->files, now, workspace_id};
    if (auto b = st->bind_all(v); !b) return b;
    if (auto done = st->step(); !done) return Err<DbError>{std::move(done).error()};
    return {};
  }();
  // Failures of this half use the profile's texts and those of the count use the workspace's, so
  // the message shows which database was at fault.
  if (!stored) return err(helper_failure(stored.error(), PROFILE_TEXTS));
  return *counted;
}

void register_workspace_commands(dispatch::CommandRegistry& reg) {
  using dispatch::Mode;
  using dispatch::arg;
  using dispatch::inject;
  using dispatch::opt;
  // The entries after a handler follow its parameter order. Those given with opt match
  // std::optional parameters and may be absent from a call; the names in quotes are the ones a
  // caller has to send.
  reg.add(Mode::Async, "db_close_workspace", db_close_workspace, inject<WorkspaceDbState>("state"));
  reg.add(Mode::Async, "db_is_workspace_open", db_is_workspace_open, inject<WorkspaceDbState>("state"));
  reg.add(Mode::Async, "db_peek_workspace_id", db_peek_workspace_id, arg<std::string>("workspaceRoot"),
          opt<std::string>("dataPath"));
  reg.add(Mode::Async, "db_content_root_match", db_content_root_match, inject<ProfileDbState>("profileState"),
          arg<std::string>("workspaceId"), arg<std::string>("candidateRoot"), opt<std::string>("rootId"));
  reg.add(Mode::Async, "db_check_repoint_content_root", db_check_repoint_content_root,
          inject<ProfileDbState>("profileState"), arg<std::string>("workspaceId"), arg<std::string>("newRoot"));
  reg.add(Mode::Async, "db_refresh_workspace_counts", db_refresh_workspace_counts, inject<WorkspaceDbState>("wsState"),
          inject<ProfileDbState>("profileState"), arg<std::string>("workspaceId"));
}

}  // namespace lumora::db::commands
