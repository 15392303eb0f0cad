// File calls against import sources on drives that may stop answering: each
// runs on a helper thread while the caller waits with a limit, so a dead
// drive becomes an error the import counts instead of a hung import.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <string>
#include <system_error>
#include <vector>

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

// Why an import refuses a source it was told to copy.
enum class SourceRefusal { NotAPicture = 1, OutsideLibrary };
const std::error_category& source_refusal_category();
std::error_code make_error_code(SourceRefusal r);

// Whether a failed copy's message is such a refusal: it says nothing about
// the drive, so it does not count toward giving up on it.
bool is_source_refusal_text(std::string_view message);

// Whether the first bytes of a file show a picture format an import takes:
// the downloader's sniffing (AVIF apart), plus the icon and camera formats
// it does not know.
bool sniffs_as_importable_picture(std::string_view head);

// Whether the header of a picture that sniffs as PNG, JPEG, GIF, WebP or
// BMP reads as a decoder reads it (a size of at least one pixel; PNG's IHDR
// with its CRC, JPEG's segments up to the start of scan); other formats
// pass on their sniff. Nothing when `head` is a JPEG's first part whose
// segments go on past it and `whole` (the file ends there) is false.
std::optional<bool> picture_header_reads(std::string_view head, bool whole);

// An opener for the sources an import copies: with `roots`, the source with
// every link resolved must lie strictly inside one of them (each already
// canonical), else OutsideLibrary; `inner` opens it (regular files only),
// and its first bytes must sniff as an importable picture whose header
// reads (picture_header_reads), else NotAPicture. The reader it gives starts with those bytes.
SourceOpener checked_picture_opener(SourceOpener inner,
                                    std::shared_ptr<const std::vector<std::filesystem::path>> roots = {});

// Each path made canonical (links resolved); a path that cannot be is left
// out, so nothing lies inside it.
std::shared_ptr<const std::vector<std::filesystem::path>> canonical_roots(
    const std::vector<std::filesystem::path>& paths);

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


// ---- guarded calls of the library readers --------------------------------

// One entry of a folder listing, in the order the system lists them.
struct DirListingEntry {
  std::string name;  // lossy UTF-8
  // A symbolic link is not a folder, wherever it points.
  bool isDir = false;
};
using DirListing = std::vector<DirListingEntry>;

// The file calls every guarded operation makes. Tests replace them
// (ScopedGuardedFsOps) to hang or stall a call without a dead drive.
struct GuardedFsOps {
  std::function<Result<DirListing, std::error_code>(const std::filesystem::path&)> list_dir;
  // The whole file, regular files only.
  std::function<Result<std::string, std::error_code>(const std::filesystem::path&)> read_file;
  std::function<bool(const std::filesystem::path&)> exists;
  SourceOpener open_source;
  std::chrono::milliseconds call_limit = GUARDED_CALL_LIMIT;
};
GuardedFsOps default_guarded_fs_ops();
// The operations in force now.
GuardedFsOps current_guarded_fs_ops();

class ScopedGuardedFsOps {
 public:
  explicit ScopedGuardedFsOps(GuardedFsOps ops);
  ~ScopedGuardedFsOps();
  ScopedGuardedFsOps(const ScopedGuardedFsOps&) = delete;
  ScopedGuardedFsOps& operator=(const ScopedGuardedFsOps&) = delete;

 private:
  GuardedFsOps previous_;
};

// A helper given up on stays blocked in its call. Once this many are
// outstanding no new helper starts: the call fails TimedOut at once.
inline constexpr std::size_t MAX_OUTSTANDING_HELPERS = 64;
std::size_t outstanding_guarded_helpers();
// Calls in a row that timed out; an answered call resets it. An import ends
// once it reaches MAX_OUTSTANDING_HELPERS.
std::size_t guarded_timeout_streak();
void reset_guarded_timeout_streak();

// Each on a helper thread, awaited for the call limit. A helper that cannot
// start is Io "worker thread panicked".
Result<DirListing, GuardedFsError> read_dir_guarded(const std::filesystem::path& dir);
// UTF-8 text as stored (a byte-order mark stays); other bytes are Io
// "stream did not contain valid UTF-8".
Result<std::string, GuardedFsError> read_to_string_guarded(const std::filesystem::path& file);
// Metadata readable, links followed; any error is false.
Result<bool, GuardedFsError> exists_guarded(const std::filesystem::path& path);

// Removes every "*.eagletmp" file below `dir`; symbolic links are not
// followed, failures are passed over.
void sweep_eagle_temp_files(const std::filesystem::path& dir);

}  // namespace lumora::import_common
