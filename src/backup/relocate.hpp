// Moving a workspace's data folder to another folder or volume.
//
// The rule the move is built on: until the commit (one UPDATE of the
// workspace row's dataPath in the profile database) the old folder is the
// workspace's, and every failure or cancellation leaves it so. In order:
//   1. The profile records the move (a random token, both folders), then
//      the target gets the marker `.lumora-relocate-inprogress` carrying
//      the token before anything else, so a folder left behind is
//      recognised as ours.
//   2. The database is copied through SQLite's backup API (a consistent
//      single file, no -wal or -shm), flushed with its folder and checked.
//   3. The finish journal (where the data came from) is written beside it,
//      the marker's text is changed to say the folder must be kept, then
//      the commit runs.
//   4. Only after the commit do the other items (snapshots, fingerprint,
//      presence, thumbnails when asked) move, by rename on one volume and by
//      copy plus rename across volumes, and the old copies go. Nothing the
//      old folder holds leaves it before the new one is authoritative.
//   5. The journal, then the marker, are removed last. A process that dies
//      anywhere in 4 or 5 leaves both in the committed folder; the next
//      workspace switch finishes the move (`resume_relocation_finish`).
//
// Everything here blocks the calling thread; commands run it on the
// blocking pool. Log target: lumora_lib::backup::relocate.
#pragma once
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backup/error.hpp"
#include "base/mutex.hpp"
#include "base/result.hpp"

namespace lumora::db {
class WorkspaceDb;
}

namespace lumora::backup {

inline constexpr const char* RELOCATE_MARKER = ".lumora-relocate-inprogress";
// Written into the target before the commit: the old folder and whether the
// thumbnails go too. Its presence beside the marker in the committed folder
// means the finish (step 4) is still owed.
inline constexpr const char* RELOCATE_FINISH_JOURNAL = ".lumora-relocate-finish.json";
inline constexpr const char* RELOCATE_WRITE_PROBE = ".lumora-relocate-writetest";
inline constexpr const char* RELOCATE_VOLUME_PROBE = ".lumora-relocate-voltest";
// A cross-volume copy is built under "<item><this>" and renamed into place.
inline constexpr std::string_view RELOCATE_PART_SUFFIX = ".lumora-relocate-part";
inline constexpr std::string_view RELOCATE_MARKER_TEXT =
    "lumora relocate in progress; if this file remains, the relocate did not complete and this folder is safe to "
    "delete.\n";
// The marker's text from just before the commit on: the profile is about to
// name (or names) this folder, which then holds the workspace's only
// database, while the old folder still holds items still to come over.
inline constexpr std::string_view RELOCATE_MARKER_LIVE_TEXT =
    "lumora relocate finishing; this folder is the workspace's data folder and holds its only database: do not "
    "delete it. lumora moves the rest over from the old folder the next time it opens the workspace, and then "
    "removes this file.\n";

// The data-folder items after the database, in the order they are handled.
inline constexpr const char* RELOCATE_ITEMS[] = {"lumora-backups", ".lumora-fingerprint.json", ".lumora-presence",
                                                 "lumora-thumbnails"};

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// Managed state: the running move's cancel flag, or none.
struct RelocateCancelState {
  static constexpr const char* state_name = "RelocateCancelState";
  Mutex<CancelFlag> slot;
};

// A fresh flag stored in place of any earlier one (still returned when the
// lock is poisoned, the state then left alone).
CancelFlag install_relocate_cancel_flag(RelocateCancelState& state);
void clear_relocate_cancel_flag(RelocateCancelState& state);
// Raises the installed flag, if any (logged); nothing otherwise.
void request_relocate_cancel(RelocateCancelState& state);

// The marker's name exists in dir (links followed).
bool relocate_marker_present(const std::filesystem::path& dir);
// A real folder goes with its tree; a file or link of any kind is unlinked,
// never followed. Failures are logged.
void remove_path_best_effort(const std::filesystem::path& path);
// Removes only the fixed names a move puts into a target (the database and
// its sidecars, the items, their part copies, the probes, the journal, the
// marker last); dir itself and everything else in it stay.
void cleanup_relocate_target(const std::filesystem::path& dir);
// Whether a finish is owed in dir (the journal is present).
bool relocate_finish_pending(const std::filesystem::path& dir);
// Whether dir's marker was written by a move the profile still records: it
// names a workspace whose recorded move went into dir, with that move's
// token. Only such a marker explains or clears what lies beside it.
bool relocate_marker_ours(const std::filesystem::path& dir, db::WorkspaceDb& profile);
// A marker and journal that are not ours: logged and renamed aside
// ("<name>.refused-<uuid>"), so nothing is ever done for them.
void set_relocate_files_aside(const std::filesystem::path& dir);

// Logical bytes of what a move would carry; links count nothing.
std::uint64_t relocation_size(const std::filesystem::path& old_dir, bool copy_thumbnails);
std::uint64_t path_size(const std::filesystem::path& path);
// A TRUNCATE checkpoint through a connection of its own; outcome logged only.
void checkpoint_for_relocate(const std::filesystem::path& db_path);

struct RelocateOutcome {
  std::vector<std::string> moved;  // "lumora-db.sqlite" first when it existed
  bool crossVolume = false;
  bool finished = true;  // false: items left for the next switch to finish
};

struct RelocateRequest {
  std::filesystem::path old_dir;
  std::filesystem::path new_dir;
  bool copy_thumbnails = false;
  CancelFlag cancel;
  db::WorkspaceDb* profile = nullptr;
  std::string workspace_id;
  std::optional<std::string> new_data_path;  // none: back into the content folder
};

// Holds SNAPSHOT_LOCK throughout. Errors: "cancelled", "relocate move
// failed: {}", "commit dataPath flip failed: {}". Before an error returns,
// nothing has left the old folder; the caller cleans the target.
Result<RelocateOutcome, std::string> run_relocation(const RelocateRequest& request);

// The switch's step for a workspace's data folder: removes a volume probe
// left behind; when the folder carries the marker, finishes an owed finish
// (journal present) under SNAPSHOT_LOCK, else removes a stale marker. The
// marker and journal are obeyed only when they carry the token that the
// profile's record of this workspace's move holds and name the folders it
// records; others are logged, renamed aside ("<name>.refused-<uuid>") and
// ignored, and nothing is removed for them. Never fails; what it cannot do
// stays for the next switch.
void resume_relocation_finish(const std::filesystem::path& data_folder, db::WorkspaceDb* profile,
                              const std::string& workspace_id);

}  // namespace lumora::backup
