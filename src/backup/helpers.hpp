// File primitives of the backup layer: renames and removals that ride out
// short-lived failures, crash-safe writes, and small readers.
//
// Everything here blocks the calling thread (the retry pauses included);
// commands run it on the blocking pool.
#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "backup/error.hpp"
#include "base/result.hpp"
#include "base/utf8.hpp"

namespace lumora::db {
class Statement;
class WorkspaceDb;
}

namespace lumora::backup {

using IoStatus = Result<void, std::error_code>;
using BackupStatus = Result<void, BackupError>;

// Pauses before attempts 2..6 of the retry schedule (attempt 1 runs at once).
inline constexpr std::chrono::milliseconds RETRY_DELAYS[] = {
    std::chrono::milliseconds(20), std::chrono::milliseconds(60), std::chrono::milliseconds(150),
    std::chrono::milliseconds(400), std::chrono::milliseconds(600)};

// Every pause of this layer (retry schedule, the 150 ms busy retry of the
// database checks) goes through one sleep function, so tests can count the
// pauses instead of waiting. Returns the previous function.
using SleepFn = void (*)(std::chrono::milliseconds);
SleepFn set_sleep_for_tests(SleepFn fn);
void backup_sleep(std::chrono::milliseconds d);

// Transient errors (EBUSY, ETXTBSY, EAGAIN, EINTR, ETIMEDOUT, EACCES, EPERM,
// EEXIST, ENOTEMPTY) are retried; everything else (ENOENT, EXDEV, ENOSPC,
// EIO, ...) ends the operation at once.
bool is_transient_io(const std::error_code& ec);

// rename(2), replacing an existing destination, up to six attempts. After a
// first EACCES/EPERM the owner-write bit is restored on both paths.
IoStatus rename_with_retry(const std::filesystem::path& from, const std::filesystem::path& to);
// unlink(2) with the same schedule; a file already gone is success.
IoStatus remove_file_with_retry(const std::filesystem::path& path);
// Gives the owner write permission back when it is missing; never fails.
void clear_readonly_best_effort(const std::filesystem::path& path);

// Copies descriptor `in` to `out` through `buf` to the end of `in`: 0, or the
// errno of the first failed read or write. `stop`, asked every 16 chunks,
// ends the copy early with ECANCELED.
int copy_descriptor(int in, int out, std::vector<char>& buf, const std::function<bool()>& stop = {});

// Copies every byte into destination (created or truncated), fsyncs it.
// A failure leaves the partial destination in place.
IoStatus copy_file_flushed(const std::filesystem::path& source, const std::filesystem::path& destination);
// The same name used by the restore code.
inline IoStatus copy_file_synced(const std::filesystem::path& s, const std::filesystem::path& d) {
  return copy_file_flushed(s, d);
}
// Renames staged over final; when the rename keeps failing (another volume)
// copies to a unique sibling of final, fsyncs, and renames that over final,
// so final is never seen half-written; then removes the stage.
// source copied into dest through SQLite's backup API, `pages` pages a step
// (-1: all at once), busy or locked answers retried for up to 10 s; `stop`,
// when given, is asked before each step and ends the copy as cancelled. dest
// is left one self-contained file with a rollback journal (the copy carries
// the source's WAL flag otherwise).
Result<void, BackupError> backup_api_copy(const std::filesystem::path& source, const std::filesystem::path& dest,
                                          int pages, const std::function<bool()>& stop = {});

IoStatus move_into_place(const std::filesystem::path& staged, const std::filesystem::path& final_path);
// fsync of a folder after renames in it; errors ignored.
void fsync_dir_best_effort(const std::filesystem::path& dir);

// Appends suffix to the whole path text ("a.sqlite" + "-wal").
std::filesystem::path path_with_suffix(const std::filesystem::path& path, std::string_view suffix);

// Writes the value pretty-printed (two blanks a level, keys in the value's
// order, no final newline) to a unique temporary sibling, fsyncs it, renames
// it over final_path and fsyncs the folder. Errors: Io, Json, or Other
// "atomic_write_json: empty final path".
BackupStatus atomic_write_json(const std::filesystem::path& final_path, const nlohmann::ordered_json& value);

// The text after a leading UTF-8 byte-order mark (EF BB BF), if any.
std::string_view skip_bom(std::string_view bytes);

// The path as UTF-8 text; throws std::runtime_error when it is not valid
// UTF-8 (JSON encoders turn that into the command's error).
std::string utf8_path_or_throw(const std::filesystem::path& p);

// Whole-file read; errno on failure.
Result<std::string, std::error_code> read_file(const std::filesystem::path& path);

// Steps a parameterless statement once and reads column 0 as an integer.
Result<std::int64_t, BackupError> query_single_i64(db::Statement& stmt);

// Records a workspace's data folder (nullopt: back to the default) under the
// profile database's writer lock. An id that names no workspace row is an
// error: a relocation must not go on to delete the old copies when nothing
// points at the new ones.
Result<void, db::DbError> commit_data_path(db::WorkspaceDb& profile, std::string_view workspace_id,
                                           const std::optional<std::string>& data_path);

// UTC "%Y%m%dT%H%M%S%3f" (no zone letter): names of set-aside files.
std::string file_stamp(std::uint64_t ms);
// UTC "%Y%m%dT%H%M%S%3fZ": snapshot file names.
std::string file_stamp_z(std::uint64_t ms);

}  // namespace lumora::backup
