// File calls against import sources on drives that may stop answering: each
// runs on a helper thread while the caller waits with a limit, so a dead
// drive becomes an error the import counts instead of a hung import.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

#include "base/result.hpp"
#include "pipeline/state.hpp"

namespace lumora::import_common {

struct GuardedFsError {
  enum class Kind { Io, TimedOut, Cancelled };
  Kind kind = Kind::Io;
  std::string message;  // Io only

  static GuardedFsError io(std::string message) { return {Kind::Io, std::move(message)}; }
  // "io: <message>", "timed out (drive not responding)" or "cancelled".
  std::string text() const;
};

// The extended-length form; Linux has none, so the path as given.
inline const std::filesystem::path& long_path(const std::filesystem::path& path) { return path; }

inline constexpr std::chrono::milliseconds GUARDED_CALL_LIMIT{60'000};

// Whether the path's metadata can be read (links followed; any error is
// "no"), asked on a helper thread. A helper given up on runs on detached.
Result<bool, GuardedFsError> path_exists_guarded(const std::filesystem::path& path,
                                                 std::chrono::milliseconds limit = GUARDED_CALL_LIMIT);

// The folder and its missing parents, on the caller's thread.
Result<void, GuardedFsError> create_dir_all_long(const std::filesystem::path& path);

// Reads up to `size` bytes into `buf`; 0 at the end.
using ChunkReader = std::function<Result<std::size_t, std::error_code>(std::uint8_t* buf, std::size_t size)>;
using SourceOpener = std::function<Result<ChunkReader, std::error_code>(const std::filesystem::path&)>;

// Opens a regular file only: a FIFO or a device never ends and would fill
// the destination's disk.
Result<ChunkReader, std::error_code> open_regular_source(const std::filesystem::path& path);

struct CopyTiming {
  std::chrono::milliseconds poll{250};
  // How long a cancelled copy may take to answer for itself.
  std::chrono::milliseconds cancel_grace{2000};
};

// Copies in 1 MiB chunks on a helper thread to "<name>.<uuid>.eagletmp"
// beside `dst`, then renames it over `dst`; the temporary file is removed on
// every failure. Fails with TimedOut after `stall` without a copied chunk,
// Cancelled once `cancel` is raised, or Io "open src: ", "create tmp: ",
// "read: ", "write: ", "rename: " with the cause, or "copy worker
// disconnected".
Result<void, GuardedFsError> copy_file_guarded(const std::filesystem::path& src, const std::filesystem::path& dst,
                                               pipeline::CancelToken cancel, std::chrono::milliseconds stall,
                                               CopyTiming timing = {}, SourceOpener open_source = open_regular_source);

}  // namespace lumora::import_common
