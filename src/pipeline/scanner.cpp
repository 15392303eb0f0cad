/*
 * Walks a root folder depth-first and streams its folders and recordable media files in batches to
 * the receiver of a channel. scan_root owns the sender and runs a Walk, which keeps a stack of
 * folders still to list; listing a folder records its entries and pushes its subfolders. A folder
 * is thus sent before anything inside it. Folders and entries that cannot be read are passed over,
 * and only a closed channel makes the scan fail. The extension helpers also work without a walk.
 */
#include "pipeline/scanner.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <unordered_set>

#include "files/scan_filters.hpp"
#include "base/log.hpp"
#include "base/path_safety.hpp"
#include "base/utf8.hpp"

namespace lumora::pipeline {

namespace {

constexpr std::string_view SCANNER_TARGET = "lumora_lib::pipeline::scanner";
constexpr std::uint32_t CANCEL_CHECK_EVERY = 500;
constexpr auto PUBLISH_EVERY = std::chrono::milliseconds(100);

constexpr std::array<std::string_view, 28> IMAGE_EXTENSIONS = {
    "jpg", "jpeg", "png", "gif", "bmp", "webp", "svg", "ico", "tiff", "tif", "jfif", "pjpeg", "pjp", "apng",
    "heic", "heif", "dng", "cr2", "cr3", "nef", "arw", "orf", "rw2", "raf", "sr2", "pef", "xbm", "cur"};
// Known so that they can be named as video; recorded_file_kind then keeps them out of the scan.
constexpr std::array<std::string_view, 11> VIDEO_EXTENSIONS = {"mp4", "mkv", "mov", "avi", "flv", "wmv",
                                                               "m4v", "3gp", "webm", "m2ts", "ts"};

// Sets kind only when it returns true. The view points at a string literal, so it stays valid
// after the call.
bool recorded_file_kind(const std::optional<std::string>& ext, std::string_view& kind) {
  if (!ext) return false;
  auto k = media_kind_for_extension(*ext);
  if (!k || *k == "video") return false;
  kind = *k;
  return true;
}

// Whole milliseconds, rounded down: 12 s and 345678901 ns give 12345. Times before 1970 become no
// value.
std::optional<std::int64_t> to_ms(std::int64_t sec, std::uint32_t nsec) {
  if (sec < 0) return std::nullopt;
  return sec * 1000 + static_cast<std::int64_t>(nsec / 1'000'000);
}

// The other fields mean something only when ok is true.
struct EntryStat {
  bool ok = false;
  bool is_dir = false;
  bool is_link = false;
  bool readonly = false;
  std::uint64_t size = 0;
  std::uint64_t dev = 0, ino = 0;
  std::optional<std::int64_t> created, modified;
};

// Without following links; the birth time where the file system keeps one.
EntryStat stat_entry(int dirfd, const char* name) {
  EntryStat out;
  struct statx sx {};
  const unsigned mask = STATX_TYPE | STATX_MODE | STATX_SIZE | STATX_MTIME | STATX_BTIME | STATX_INO;
  if (::statx(dirfd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, mask, &sx) == 0) {
    out.ok = true;
    out.is_dir = S_ISDIR(sx.stx_mode);
    out.is_link = S_ISLNK(sx.stx_mode);
    // True when no write bit is set for owner, group or others: 0444 is read-only, 0644 is not. It
    // does not tell whether this process may write.
    out.readonly = (sx.stx_mode & 0222) == 0;
    out.size = sx.stx_size;
    out.dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);  // the encoding fstat uses
    out.ino = sx.stx_ino;
    out.modified = to_ms(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
    if (sx.stx_mask & STATX_BTIME) out.created = to_ms(sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec);
    return out;
  }
  // Only a kernel without statx gets the fallback; any other error means the entry cannot be read.
  // The fallback leaves created empty, as struct stat has no birth time.
  if (errno != ENOSYS) return out;
  struct stat st {};
  if (::fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return out;
  out.ok = true;
  out.is_dir = S_ISDIR(st.st_mode);
  out.is_link = S_ISLNK(st.st_mode);
  out.readonly = (st.st_mode & 0222) == 0;
  out.size = static_cast<std::uint64_t>(st.st_size);
  out.dev = st.st_dev;
  out.ino = st.st_ino;
  out.modified = to_ms(st.st_mtim.tv_sec, static_cast<std::uint32_t>(st.st_mtim.tv_nsec));
  return out;
}

// Inode numbers are unique only within one device, so both are needed to identify a folder.
struct DevIno {
  std::uint64_t dev, ino;
  bool operator==(const DevIno&) const = default;
};
struct DevInoHash {
  std::size_t operator()(const DevIno& d) const noexcept { return std::hash<std::uint64_t>()(d.ino * 31 + d.dev); }
};

struct PendingDir {
  std::string full;  // path on disk
  std::string rel;   // "" for the root, else "/a/b"
  // Identity at listing time, compared again when the folder is opened.
  DevIno id;
};

// Good for one run: it keeps references to scan_root's arguments, and its batch, counts and stop
// flag are not reset.
class Walk {
 public:
  Walk(const std::string& root, ChannelSender<ScanBatch>& tx, Mutex<PipelineProgress>& progress,
       const CancelToken& cancel)
      : root_(root), tx_(tx), progress_(progress), cancel_(cancel) {
    batch_.reserve(SCAN_BATCH_SIZE);
  }

  Result<ScanCounts, std::string> run() {
    last_publish_ = std::chrono::steady_clock::now();
    if (auto r = walk(); !r) return Err<std::string>{std::move(r).error()};
    // Sends the last, partly filled batch. A cancelled scan also comes through here and returns
    // its partial counts as a success, so the caller has to look at the token itself.
    if (!batch_.empty() && !tx_.send(std::move(batch_)))
      return err(std::string("scanner: resolver channel closed on final drain"));
    {
      auto p = progress_.lock();
      if (!p.poisoned()) p->scanned = counts_.files + counts_.directories;
    }
    log::info(SCANNER_TARGET, "[PIPELINE] Scan complete: {} files, {} directories", counts_.files, counts_.directories);
    return counts_;
  }

 private:
  Result<void, std::string> walk() {
    int fd = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A root that cannot be opened gives zero counts, the same result as an empty one.
    if (fd < 0) return {};
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      ::close(fd);
      return {};
    }
    std::vector<PendingDir> stack;
    DevIno root_id{st.st_dev, st.st_ino};
    // Entered first, so that a bind mount of the root further down does not start the walk again.
    seen_.insert(root_id);
    auto first = list(fd, root_, "", stack);
    if (!first) return first;
    while (!stack.empty() && !stopped_) {
      PendingDir dir = std::move(stack.back());
      stack.pop_back();
      // O_NOFOLLOW: a folder swapped for a link after its listing is not entered.
      int dfd = ::open(dir.full.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (dfd < 0) continue;
      // A different folder may have taken this path since its parent was listed. It is skipped, as
      // its contents would be recorded under the wrong entry.
      if (::fstat(dfd, &st) != 0 || DevIno{st.st_dev, st.st_ino} != dir.id) {
        ::close(dfd);
        continue;
      }
      auto r = list(dfd, dir.full, dir.rel, stack);
      if (!r) return r;
    }
    return {};
  }

  // Lists one folder (takes ownership of dfd) and records its entries.
  Result<void, std::string> list(int dfd, const std::string& full, const std::string& rel,
                                 std::vector<PendingDir>& stack) {
    // On success the stream owns the descriptor and closedir closes it; only on failure must it be
    // closed by hand.
    DIR* d = ::fdopendir(dfd);
    if (!d) {
      ::close(dfd);
      return {};
    }
    // Entries carry their parent's path: /a/b/x.jpg is stored as path "/a/b" and name "x.jpg", and
    // a file directly in the root has path "/".
    const std::string entry_path = rel.empty() ? std::string("/") : rel;
    while (!stopped_) {
      errno = 0;
      dirent* de = ::readdir(d);
      if (!de) break;
      std::string_view name = de->d_name;
      if (name == "." || name == "..") continue;
      if (!is_valid_utf8(name)) {
        log::warn(SCANNER_TARGET, "[PIPELINE] Skipped an entry whose name is not valid UTF-8 in {}", decode_utf8_lossy(full));
        continue;
      }
      if (is_temporary_write_name(name)) continue;
      // Files that could never be recorded cost no metadata read.
      const bool maybe_dir = de->d_type == DT_DIR || de->d_type == DT_UNKNOWN;
      auto ext = extension_of(name);
      std::string_view kind;
      const bool media = recorded_file_kind(ext, kind);
      // Some file systems report no type, so DT_UNKNOWN has to be looked up. A link to a folder
      // stops here unless its name has a media extension; then it is recorded as a file and not
      // entered.
      if (!maybe_dir && !media) continue;
      EntryStat s = stat_entry(::dirfd(d), de->d_name);
      if (!s.ok) continue;
      const bool is_dir = s.is_dir && !s.is_link;
      if (is_dir) {
        // Neither recorded nor entered, so nothing below it reaches the receiver.
        if (files::is_own_data_folder_name(name)) continue;
        kind = "directory";
      } else if (!media) {
        continue;
      }
      ScannedEntry e;
      e.createdMs = s.created;
      e.modifiedMs = s.modified;
      e.path = entry_path;
      e.name = std::string(name);
      e.extension = std::move(ext);
      e.kind = std::string(kind);
      e.sizeInBytes = is_dir ? 0 : s.size;
      e.isDir = is_dir;
      e.isSymlink = s.is_link;
      e.isHidden = name.front() == '.';
      e.readonly = s.readonly;
      if (is_dir) {
        DevIno id{s.dev, s.ino};
        // A folder met twice (a bind mount of an ancestor) is not entered again.
        if (seen_.insert(id).second) {
          std::string child_full = full;
          // Avoids a double slash when the root is "/" or ends in one: "/" and "a" give "/a".
          if (child_full.empty() || child_full.back() != '/') child_full.push_back('/');
          child_full.append(name);
          stack.push_back({std::move(child_full), rel + "/" + std::string(name), id});
        }
      }
      if (auto r = record(std::move(e), is_dir); !r) {
        ::closedir(d);
        return r;
      }
    }
    ::closedir(d);
    return {};
  }

  // Counts an entry, hands on a full batch, then looks at the cancel token and the clock. Its
  // error means the receiver is gone.
  Result<void, std::string> record(ScannedEntry e, bool is_dir) {
    if (is_dir) ++counts_.directories;
    else ++counts_.files;
    batch_.push_back(std::move(e));
    if (batch_.size() == SCAN_BATCH_SIZE) {
      if (!tx_.send(std::move(batch_))) return err(std::string("scanner: resolver channel closed"));
      // The old batch was moved away, so a new one with its space reserved takes its place.
      batch_ = ScanBatch();
      batch_.reserve(SCAN_BATCH_SIZE);
    }
    // Counts recorded entries, not names read, so skipped files do not bring the next check
    // closer. The flag ends both the listing and the stack loop.
    if (++since_check_ == CANCEL_CHECK_EVERY) {
      since_check_ = 0;
      if (is_cancelled(cancel_)) {
        log::info(SCANNER_TARGET, "[PIPELINE] Scan cancelled at {} entries", counts_.files + counts_.directories);
        stopped_ = true;
      }
    }
    auto now = std::chrono::steady_clock::now();
    // Limits how often the shared lock is taken on fast disks; run() writes the final count.
    if (now - last_publish_ >= PUBLISH_EVERY) {
      {
        auto p = progress_.lock();
        if (!p.poisoned()) {
          set_progress_phase(*p, PipelinePhase::Scanning);
          p->scanned = counts_.files + counts_.directories;
        }
      }
      last_publish_ = now;
    }
    return {};
  }

  const std::string& root_;
  ChannelSender<ScanBatch>& tx_;
  Mutex<PipelineProgress>& progress_;
  const CancelToken& cancel_;
  ScanBatch batch_;
  ScanCounts counts_;
  std::uint32_t since_check_ = 0;
  bool stopped_ = false;
  std::chrono::steady_clock::time_point last_publish_;
  std::unordered_set<DevIno, DevInoHash> seen_;
};

}  // namespace

// Compares exactly, so the extension must be lower case and without its dot, as extension_of
// returns it.
std::optional<std::string_view> media_kind_for_extension(std::string_view ext) {
  if (ext == "lumora-canvas") return std::string_view("canvas");
  for (auto e : IMAGE_EXTENSIONS)
    if (e == ext) return std::string_view("image");
  for (auto e : VIDEO_EXTENSIONS)
    if (e == ext) return std::string_view("video");
  return std::nullopt;
}

// "Photo.JPG" gives "jpg" and "a.tar.gz" gives "gz". ".profile" has none, since its only dot comes
// first, while "name." gives an empty extension. Only ASCII letters are lowered.
std::optional<std::string> extension_of(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  std::string ext(name.substr(dot + 1));
  if (!is_valid_utf8(ext)) return std::nullopt;
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext;
}

// Looks at the last path component only, so a dot in a folder name does not count. Video gives
// false, in line with what the scan records.
bool classify_media_kind(std::string_view path) {
  auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto ext = extension_of(name);
  if (!ext) return false;
  auto kind = media_kind_for_extension(*ext);
  return kind && (*kind == "image" || *kind == "canvas");
}

Result<ScanCounts, std::string> scan_root(const std::string& root, ChannelSender<ScanBatch> tx,
                                          Mutex<PipelineProgress>& progress, const CancelToken& cancel) {
  ChannelSender<ScanBatch> owned = std::move(tx);  // closed on every return
  return Walk(root, owned, progress, cancel).run();
}

}  // namespace lumora::pipeline
