/*
 * Watches folders through inotify, reads file records and image sizes, walks folder trees on
 * several threads, and fetches images into a private temp folder, with the registration at the end
 * exposing these as commands. Each watched path has one registry entry shared by the callers and a
 * reader thread. The thread turns kernel events into notifications, filters them and appends
 * records to the entry's queue, and check_fs_changes takes that queue away. Where both locks are
 * held, the registry is locked before an entry's queue; the reader thread never takes the registry
 * lock. A download runs from the URL check through http_get, whose callbacks vet each connection
 * and the body, to save_unique, which never overwrites a file.
 */
#include "file_processor_command.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include <curl/curl.h>
#include <libheif/heif.h>
#include <librsvg/rsvg.h>
#include <sodium.h>
#include <tiffio.h>
#include <turbojpeg.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <webp/decode.h>

#include "log.hpp"
#include "mutex.hpp"
#include "path_safety.hpp"
#include "platform/runtime.hpp"
#include "thumbnail/raw_preview.hpp"
#include "utf8.hpp"
#include "uuid.hpp"

namespace lumora {

namespace fs = std::filesystem;

// Exact, case-sensitive match on one path component. The watcher asks it for each component of a
// changed path; the scan asks it for its start folder and for each entry it meets.
bool is_own_data_folder_name(std::string_view name) {
  return name == "lumora-backups" || name == ".lumora-presence" || name == "lumora-thumbnails";
}

namespace {

constexpr std::string_view TARGET = "lumora_lib::file_processor_command";

// Copies the text at once, because a later strerror call may overwrite the buffer it returned.
std::string errno_text(int e) { return std::string(std::strerror(e)); }

// ---- Watcher state ------------------------------------------------------------

struct WatcherEntry {
  // The path exactly as given to watch_dir. It is the registry key, the root of the inotify tree
  // and the prefix of the reported paths.
  std::string path;
  // Filled by the reader thread or deliver_watch_notification and emptied by check_fs_changes, by
  // a reset, by the first pause, by the last resume or by an overflow.
  Mutex<std::vector<FsEvent>> queue;
  // Raised when queued events were thrown away, so the list no longer tells the whole story.
  // check_fs_changes reads and clears it in one step.
  std::atomic<bool> full_scan{false};
  // Pauses nest: two pauses need two resumes. While the count is above zero, changes are dropped,
  // not kept for later.
  std::atomic<std::uint32_t> pause_count{0};
  // Ends the reader loop and a running tree walk. It cannot wake a blocked poll by itself; the
  // byte written to stop_write does that.
  std::atomic<bool> stopping{false};
  // Both pipe ends stay -1 when the pipe could not be made, and then no reader thread is started
  // either.
  int stop_read = -1;
  int stop_write = -1;
  std::thread thread;

  // Runs when the last shared_ptr goes. The reader thread holds one of its own, so the pipe is not
  // closed while that thread can still poll it.
  ~WatcherEntry() {
    if (stop_read >= 0) ::close(stop_read);
    if (stop_write >= 0) ::close(stop_write);
  }
};

using Registry = std::map<std::string, std::shared_ptr<WatcherEntry>>;

// Process-wide and never destroyed: watcher threads may still run at exit.
Mutex<Registry>& registry() {
  static auto* r = new Mutex<Registry>();
  return *r;
}

// Paths whose changes are not reported, shared by every watcher and stored as ignore_path_key
// forms. It is a set and not a count: a path added twice is gone after one remove.
struct IgnoreSet {
  std::shared_mutex mu;
  std::unordered_set<std::string> keys;
};
// Never destroyed, for the same reason as the registry: a reader thread may still look a path up
// while the process exits.
IgnoreSet& ignore_set() {
  static auto* s = new IgnoreSet();
  return *s;
}

// Removes both kinds of separator, so "/photos//" becomes "/photos". The root "/" becomes an empty
// string.
std::string strip_trailing_separators(std::string s) {
  while (!s.empty() && (s.back() == '/' || s.back() == '\\')) s.pop_back();
  return s;
}

// Registry locked by the caller.
std::shared_ptr<WatcherEntry> find_watcher(Registry& reg, const std::string& path) {
  // An exact key wins. Otherwise the keys are compared without trailing separators, slash
  // direction or letter case, so "/Photos/" finds an entry registered as "/photos"; if several
  // match, the first in map order is taken. watch_dir, stop_watching and
  // deliver_watch_notification do not come through here and need the exact key.
  if (auto it = reg.find(path); it != reg.end()) return it->second;
  const std::string wanted = ignore_path_key(strip_trailing_separators(path));
  for (auto& [key, entry] : reg)
    if (ignore_path_key(strip_trailing_separators(key)) == wanted) return entry;
  return nullptr;
}

void clear_queue(WatcherEntry& e) {
  auto q = e.queue.lock();
  q->clear();
}

// Drops changes that the program's own files cause, first by the last name and then by any folder
// on the way. For example "/lib/save.json" is dropped, "/lib/save.json.bak" is kept, and
// "/lib/lumora-thumbnails/a.jpg" is dropped because of its folder.
bool ignored_change_path(const std::string& path) {
  const fs::path p(path);
  const std::string last = p.filename().string();
  // The name checks apply to valid UTF-8 names only; the folder check below runs for any path.
  if (is_valid_utf8(last)) {
    static const char* const names[] = {"save.json",
                                        "lumora-db.json",
                                        "lumora-db.sqlite",
                                        "lumora-db.sqlite-wal",
                                        "lumora-db.sqlite-shm",
                                        ".lumora-fingerprint.json",
                                        ".lumora-fingerprint.json.tmp"};
    for (const char* n : names)
      if (last == n) return true;
    // Compared as a suffix, so "board.lumora-canvas" matches. The length test has to come first,
    // or the subtraction would wrap for shorter names.
    constexpr std::string_view canvas = ".lumora-canvas";
    if (last.size() >= canvas.size() && last.compare(last.size() - canvas.size(), canvas.size(), canvas) == 0)
      return true;
  }
  // Looks at the whole absolute path, including the part above the watched root.
  for (const auto& part : p)
    if (is_own_data_folder_name(part.native())) return true;
  return false;
}

// The key is built before locking, which keeps the lock short. The lock is shared because several
// reader threads may ask at the same time.
bool in_import_ignore_set(const std::string& path) {
  const std::string key = ignore_path_key(path);
  auto& s = ignore_set();
  std::shared_lock lock(s.mu);
  return s.keys.count(key) > 0;
}

// Follows links, and answers false for a path that no longer exists.
bool is_existing_dir(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The change callback: filters one notification into records for the entry.
void handle_notification(WatcherEntry& entry, const WatchNotification& n) {
  using Kind = WatchNotification::Kind;
  // The inotify reader produces no Access notification, but one can arrive through
  // deliver_watch_notification.
  if (n.kind == Kind::Access) return;
  // Two paths mean a complete rename, old path first. A move of which only one half was seen has
  // one path and is handled like a modification.
  const bool rename_pair = n.kind == Kind::ModifyName && n.paths.size() == 2;
  std::vector<FsEvent> records;
  for (std::size_t i = 0; i < n.paths.size(); ++i) {
    const std::string& path = n.paths[i];
    // Each path is filtered on its own, so a rename from "save.json" to "a.jpg" leaves a single
    // "created" record for "a.jpg".
    if (ignored_change_path(path)) continue;
    if (in_import_ignore_set(path)) continue;
    // Asked after the event, so the record describes the disk as it is now. A removed or
    // renamed-away folder is normally gone by then and is recorded with is_dir false.
    const bool is_dir = is_existing_dir(path);
    std::string kind;
    if (rename_pair) {
      kind = i == 0 ? "removed" : "created";
    } else {
      switch (n.kind) {
        case Kind::Create: kind = "created"; break;
        case Kind::Modify:
        case Kind::ModifyName:
          // Changes to a folder itself are not recorded. When a folder is moved into the tree,
          // add_new_directory reports what is inside it instead.
          if (is_dir) continue;
          kind = "modified";
          break;
        case Kind::Remove: kind = "removed"; break;
        default: continue;
      }
    }
    // The path is made valid UTF-8 only here, after the filters and the stat call have used its
    // real bytes.
    records.push_back(FsEvent{std::move(kind), decode_utf8_lossy(path), is_dir});
  }
  if (records.empty()) return;
  // Tested after filtering, so the logged number counts only changes that would have been
  // recorded.
  if (entry.pause_count.load() > 0) {
    log::debug(TARGET, "[FS][WATCHER] Ignoring {} changes (paused)", records.size());
    return;
  }
  auto q = entry.queue.lock();
  const std::size_t added = records.size();
  q->insert(q->end(), std::make_move_iterator(records.begin()), std::make_move_iterator(records.end()));
  // The limit is tested after the insert. One record too many empties the whole queue, the new
  // records included, and asks for a full scan. Events that come later are queued again, so a poll
  // can return both the flag and a list.
  if (q->size() > WATCHER_EVENT_LIMIT) {
    q->clear();
    entry.full_scan.store(true);
    log::warn(TARGET, "[FS][WATCHER] Event overflow (>{}), requesting full scan", WATCHER_EVENT_LIMIT);
  } else {
    log::debug(TARGET, "[FS][WATCHER] Accumulated {} new events (total: {})", added, q->size());
  }
}

// The kernel dropped events: only a full scan can tell what changed.
void request_full_scan(WatcherEntry& entry) {
  // Nothing is remembered while paused, in line with handle_notification; the last resume would
  // reset the flag anyway.
  if (entry.pause_count.load() > 0) return;
  auto q = entry.queue.lock();
  q->clear();
  entry.full_scan.store(true);
  log::warn(TARGET, "[FS][WATCHER] Event overflow (>{}), requesting full scan", WATCHER_EVENT_LIMIT);
}

// ---- inotify reader --------------------------------------------------------------

constexpr std::uint32_t WATCH_MASK = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO |
                                     IN_DELETE_SELF | IN_MOVE_SELF;

// Translates kernel events, which carry only a watch number and a bare name, into full paths. It
// needs no lock for its maps, since watch_root and run are both called on the one reader thread
// that owns the object. watch_root has to come first, because events for watch numbers that are
// not in the map are dropped.
class InotifyWatcher {
 public:
  // Takes over the inotify descriptor. Closing it in the destructor also drops the kernel's
  // watches.
  InotifyWatcher(std::shared_ptr<WatcherEntry> entry, int fd) : entry_(std::move(entry)), fd_(fd) {}
  ~InotifyWatcher() { ::close(fd_); }

  // Watches the root and every directory below it (links followed, each
  // directory once). False with errno when the root itself cannot be watched.
  bool watch_root() {
    struct stat st {};
    const bool known = ::stat(entry_->path.c_str(), &st) == 0;
    int wd = ::inotify_add_watch(fd_, entry_->path.c_str(), WATCH_MASK);
    // Returns without any further call, so that errno still holds the reason when watcher_thread
    // logs it.
    if (wd < 0) return false;
    root_wd_ = wd;
    remember(wd, entry_->path, known ? std::optional<DirId>(DirId{st.st_dev, st.st_ino}) : std::nullopt);
    // With no list passed, what exists at the start is watched but not reported. A root whose stat
    // failed gets its own watch and nothing below it.
    if (known && S_ISDIR(st.st_mode)) add_tree(entry_->path, nullptr);
    return true;
  }

  void run() {
    // The second descriptor is the stop pipe. stop_watching writes a byte there to end a poll that
    // would otherwise block without limit.
    pollfd fds[2] = {{fd_, POLLIN, 0}, {entry_->stop_read, POLLIN, 0}};
    while (!entry_->stopping.load()) {
      // Waits without a timeout unless half a move is held back. Then 5 ms of silence settle that
      // its other half is not coming.
      int r = ::poll(fds, 2, pending_ ? 5 : -1);
      if (r < 0) {
        if (errno == EINTR) continue;
        log::error(TARGET, "[FS] Watcher error: {}", errno_text(errno));
        return;
      }
      // Checked before the inotify descriptor, so a stop wins over events that are still unread.
      if (fds[1].revents) return;
      if (r == 0) {
        flush_pending();
        continue;
      }
      if (fds[0].revents & POLLIN) read_events();
    }
  }

 private:
  using DirId = std::pair<dev_t, ino_t>;

  // Keeps the three maps in step. The identity is absent only for a root that stat could not read;
  // such a root is then not recognised if a link leads back to it.
  void remember(int wd, const std::string& path, std::optional<DirId> id) {
    wd_paths_[wd] = path;
    if (id) {
      wd_ids_[wd] = *id;
      seen_.insert(*id);
    }
  }

  // Drops what is known of a watch; its folder may come back under the same
  // inode number and must then be watched again.
  void forget(int wd) {
    wd_paths_.erase(wd);
    if (auto it = wd_ids_.find(wd); it != wd_ids_.end()) {
      seen_.erase(it->second);
      wd_ids_.erase(it);
    }
  }

  // Watches one directory found by stat; false when already watched or the
  // kernel refuses.
  bool watch_dir_once(const std::string& path, const struct stat& st) {
    const DirId id{st.st_dev, st.st_ino};
    // Folders are told apart by device and inode, not by path. A link that leads back to a watched
    // folder therefore ends here, which keeps add_tree from running in circles.
    if (seen_.count(id)) return false;
    int wd = ::inotify_add_watch(fd_, path.c_str(), WATCH_MASK);
    if (wd < 0) {
      // Out of watches: changes below this folder go unseen, so only a full
      // scan can find them.
      if (errno == ENOSPC && !out_of_watches_) {
        // Set once and never cleared, so a large tree that exceeds the kernel's limit logs one
        // warning and requests one full scan instead of one per folder.
        out_of_watches_ = true;
        log::warn(TARGET, "[FS] Failed to watch: {}: {}", path, errno_text(ENOSPC));
        request_full_scan(*entry_);
      }
      return false;
    }
    remember(wd, path, id);
    return true;
  }

  // The first half of a move, waiting for the second half with the same cookie. At most one is
  // held at a time.
  struct Pending {
    std::uint32_t cookie;
    std::string path;
    bool is_dir;
  };

  std::string join(const std::string& dir, const char* name) const { return (fs::path(dir) / name).string(); }

  // Uses the same filter and queue as notifications that come in through
  // deliver_watch_notification.
  void deliver(WatchNotification::Kind kind, std::vector<std::string> paths) {
    handle_notification(*entry_, WatchNotification{kind, std::move(paths)});
  }

  // Adds watches below dir; with `listed`, reports everything found there as
  // created (it appeared before its watch did).
  void add_tree(const std::string& top, std::vector<std::string>* listed) {
    // A work queue instead of recursion, so the depth of the tree does not use up the stack.
    std::deque<std::string> dirs{top};
    // The stop flag is tested per folder, because stop_watching joins this thread and would
    // otherwise wait for the whole tree.
    while (!dirs.empty() && !entry_->stopping.load()) {
      std::string dir = std::move(dirs.front());
      dirs.pop_front();
      DIR* d = ::opendir(dir.c_str());
      if (!d) continue;
      while (dirent* de = ::readdir(d)) {
        if (std::strcmp(de->d_name, ".") == 0 || std::strcmp(de->d_name, "..") == 0) continue;
        std::string child = join(dir, de->d_name);
        // Listed before the folder test, so files are reported as well as folders.
        if (listed) listed->push_back(child);
        struct stat st {};
        // stat follows links, so a linked folder is watched and entered like a real one.
        if (::stat(child.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        // A folder that is already watched or that the kernel refused is not entered, so nothing
        // below it is listed either.
        if (!watch_dir_once(child, st)) continue;
        dirs.push_back(std::move(child));
      }
      ::closedir(d);
    }
  }

  void add_new_directory(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
    // The watch is set before the folder is listed. A file that appears in between may be reported
    // twice, but in the other order it could be missed altogether.
    if (!watch_dir_once(path, st)) return;
    std::vector<std::string> listed;
    add_tree(path, &listed);
    for (auto& p : listed) deliver(WatchNotification::Kind::Create, {std::move(p)});
  }

  // A folder moved out of the tree: its watches would go on reporting under
  // paths that no longer exist.
  void forget_subtree(const std::string& path) {
    // Collected first and removed afterwards, because forget erases from the map this loop walks.
    std::vector<int> gone;
    // Takes the folder itself and paths that continue with a slash. Without the slash test,
    // "/lib/ab" would count as lying below "/lib/a".
    for (const auto& [wd, p] : wd_paths_)
      if (p == path || (p.size() > path.size() && p.compare(0, path.size(), path) == 0 && p[path.size()] == '/'))
        gone.push_back(wd);
    for (int wd : gone) {
      ::inotify_rm_watch(fd_, wd);
      // The kernel answers a removed watch with an IN_IGNORED event; by then the maps hold nothing
      // for it and the second forget does nothing.
      forget(wd);
    }
  }

  // Kernel watches follow the folder and not its name, so only the stored paths change. Renaming
  // "/lib/a" to "/lib/b" turns "/lib/a/x" into "/lib/b" plus "/x".
  void rename_subtree(const std::string& from, const std::string& to) {
    for (auto& [wd, p] : wd_paths_) {
      if (p == from) p = to;
      else if (p.size() > from.size() && p.compare(0, from.size(), from) == 0 && p[from.size()] == '/')
        p = to + p.substr(from.size());
    }
  }

  // Gives up waiting for the second half of a move: the entry has left the watched tree. With a
  // single path, handle_notification sees no rename pair and records the old path as "modified".
  void flush_pending() {
    if (!pending_) return;
    Pending p = std::move(*pending_);
    pending_.reset();
    if (p.is_dir) forget_subtree(p.path);
    deliver(WatchNotification::Kind::ModifyName, {p.path});
  }

  void read_events() {
    // Aligned because the bytes are read in place as inotify_event structures.
    alignas(inotify_event) char buf[64 * 1024];
    while (true) {
      ssize_t len = ::read(fd_, buf, sizeof buf);
      // The descriptor does not block, so an empty kernel queue ends the loop with an error
      // return, and control goes back to poll.
      if (len <= 0) return;
      for (char* ptr = buf; ptr < buf + len;) {
        auto* ev = reinterpret_cast<inotify_event*>(ptr);
        // Records vary in length: a fixed header and then ev->len bytes of name. The pointer is
        // moved on before the event is handled.
        ptr += sizeof(inotify_event) + ev->len;
        handle_event(*ev);
      }
    }
  }

  void handle_event(const inotify_event& ev) {
    // Tested before the lookup, since an overflow event belongs to no watch. The held move is
    // settled first because its partner may be among the lost events.
    if (ev.mask & IN_Q_OVERFLOW) {
      flush_pending();
      request_full_scan(*entry_);
      return;
    }
    auto it = wd_paths_.find(ev.wd);
    // The kernel has dropped this watch, for example because the folder was deleted. Forgetting
    // its identity lets a later folder with the same inode be watched.
    if (ev.mask & IN_IGNORED) {
      forget(ev.wd);
      return;
    }
    // Events that were already queued when forget_subtree removed their watch end here.
    if (it == wd_paths_.end()) return;
    // A copy, because the handlers below may rewrite or erase the map entry it comes from.
    const std::string base = it->second;
    // An event about the watched folder itself carries no name, and then the path is the folder's
    // own.
    const std::string path = ev.len ? join(base, ev.name) : base;
    const bool is_dir = ev.mask & IN_ISDIR;
    using Kind = WatchNotification::Kind;

    if (ev.mask & IN_MOVED_FROM) {
      // A second move starts before the first found its partner, so the first is settled now and
      // the records keep their order.
      flush_pending();
      pending_ = Pending{ev.cookie, path, is_dir};
      return;
    }
    if (ev.mask & IN_MOVED_TO) {
      // Equal cookies mark the two halves of one rename.
      if (pending_ && pending_->cookie == ev.cookie) {
        Pending from = std::move(*pending_);
        pending_.reset();
        // The stored paths change before anything else is read, so later events below the folder
        // come out under its new name. The contents are not reported one by one: a folder rename
        // gives one removed and one created record.
        if (from.is_dir) rename_subtree(from.path, path);
        deliver(Kind::ModifyName, {from.path, path});
        return;
      }
      // No matching first half, so the entry came from outside the tree. A file is recorded as
      // "modified"; for a folder only its contents are recorded, by add_new_directory.
      flush_pending();
      deliver(Kind::ModifyName, {path});
      if (is_dir) add_new_directory(path);
      return;
    }
    // Any other event also settles a held move first, which keeps the records in the order the
    // kernel sent.
    flush_pending();
    if (ev.mask & IN_CREATE) {
      deliver(Kind::Create, {path});
      // Entries made inside the new folder before its watch existed sent no event, so they are
      // listed and reported here.
      if (is_dir) add_new_directory(path);
    } else if (ev.mask & IN_DELETE) {
      deliver(Kind::Remove, {path});
    } else if (ev.mask & (IN_MODIFY | IN_ATTRIB)) {
      deliver(Kind::Modify, {path});
    } else if (ev.mask & IN_DELETE_SELF) {
      // Folders below the root are reported by their parent's watch.
      if (ev.wd == root_wd_) deliver(Kind::Remove, {path});
    }
  }

  std::shared_ptr<WatcherEntry> entry_;
  int fd_;
  // Set apart from the others because a deleted root has no watched parent to report it.
  int root_wd_ = -1;
  std::unordered_map<int, std::string> wd_paths_;
  std::unordered_map<int, DirId> wd_ids_;
  // Identities of the folders now under watch. Together with wd_ids_ it lets forget find the
  // identity that belongs to a watch number.
  std::set<DirId> seen_;
  std::optional<Pending> pending_;
  bool out_of_watches_ = false;
};

// Takes its own shared_ptr, so the entry and its pipe stay valid after the registry has let go of
// them. watch_dir does not wait for this thread: a failure here is logged and ends the thread, and
// the entry stays registered.
void watcher_thread(std::shared_ptr<WatcherEntry> entry) {
  // Must not block, because read_events reads until the kernel has nothing left.
  int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) {
    log::error(TARGET, "[FS] Failed to create watcher: {}", errno_text(errno));
    return;
  }
  InotifyWatcher w(entry, fd);
  if (!w.watch_root()) {
    log::error(TARGET, "[FS] Failed to watch: {}", errno_text(errno));
    return;
  }
  log::info(TARGET, "[FS] Started watching: {}", entry->path);
  w.run();
  log::info(TARGET, "[FS] Watcher stopped for: {}", entry->path);
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const FsEvent& e) {
  j = nlohmann::ordered_json{{"kind", e.kind}, {"path", e.path}, {"isDir", e.is_dir}};
}

// All three keys are written even when nothing changed; the list is then an empty array.
void to_json(nlohmann::ordered_json& j, const FsChanges& c) {
  nlohmann::ordered_json events = nlohmann::ordered_json::array();
  for (const auto& e : c.events) events.push_back(e);
  j = nlohmann::ordered_json{{"hasChanges", c.has_changes}, {"fullScanNeeded", c.full_scan_needed}, {"events", events}};
}

// Gives one spelling to paths that differ only in slash direction or letter case: "/Lib/IMG.JPG"
// becomes "\lib\img.jpg". Keys serve for comparing only and are not used to open files.
std::string ignore_path_key(std::string_view path) {
  std::string slashed(path);
  std::replace(slashed.begin(), slashed.end(), '/', '\\');
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(slashed.data(), static_cast<int32_t>(slashed.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

// Registers a path and starts its reader, or resets the events of one that is already registered.
// A reset keeps the thread and the pause count. The registry stays locked from lookup to insert,
// so two calls for one path cannot both create an entry.
Status watch_dir(const std::string& path) {
  struct stat st {};
  if (path.empty() || has_control_bytes(path) || ::stat(path.c_str(), &st) != 0) return err("Directory does not exist");
  auto reg = registry().lock();
  if (auto it = reg->find(path); it != reg->end()) {
    clear_queue(*it->second);
    it->second->full_scan.store(false);
    log::info(TARGET, "[FS] Already watching, reset events: {}", path);
    return {};
  }
  auto entry = std::make_shared<WatcherEntry>();
  entry->path = path;
  int fds[2];
  // Without a pipe there would be no way to wake the reader, so no thread is started, but the path
  // is still registered.
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
    entry->stop_read = fds[0];
    entry->stop_write = fds[1];
    // Started only after the pipe ends are in place, since the thread polls stop_read.
    entry->thread = std::thread(watcher_thread, entry);
  } else {
    log::error(TARGET, "[FS] Failed to create watcher: {}", errno_text(errno));
  }
  (*reg)[path] = entry;
  log::info(TARGET, "[FS] Registered watcher for: {}", path);
  return {};
}

// Needs the path exactly as it was registered. When it returns, the reader thread has ended.
void stop_watching(const std::string& path) {
  std::shared_ptr<WatcherEntry> entry;
  {
    auto reg = registry().lock();
    auto it = reg->find(path);
    if (it == reg->end()) return;
    entry = std::move(it->second);
    reg->erase(it);
    // Both signals are needed: the flag stops a tree walk, and the byte ends a poll that has no
    // timeout.
    entry->stopping.store(true);
    if (entry->stop_write >= 0) {
      char one = 1;
      (void)!::write(entry->stop_write, &one, 1);
    }
    log::info(TARGET, "[FS] Stopped watching: {}", path);
  }
  // Joined after the registry lock is released, so other commands need not wait for the reader. It
  // must happen before the entry is destroyed, because destroying a std::thread that is still
  // joinable ends the process.
  if (entry->thread.joinable()) entry->thread.join();
}

void pause_watcher(const std::string& path) {
  auto reg = registry().lock();
  auto entry = find_watcher(*reg, path);
  if (!entry) return;
  const std::uint32_t before = entry->pause_count.fetch_add(1);
  // Only the first of nested pauses discards what was gathered; at that point earlier events and a
  // pending scan request are dropped as well.
  if (before == 0) {
    clear_queue(*entry);
    entry->full_scan.store(false);
  }
  log::debug(TARGET, "[FS][WATCHER] Paused (count={}): {}", before + 1, path);
}

void resume_watcher(const std::string& path) {
  auto reg = registry().lock();
  auto entry = find_watcher(*reg, path);
  if (!entry) return;
  std::uint32_t before = entry->pause_count.load();
  // Lowers the count only while it is above zero. A plain subtraction at zero would wrap to
  // 4294967295 and leave the watcher paused. A failed exchange reloads the value and tries again.
  while (before > 0 && !entry->pause_count.compare_exchange_weak(before, before - 1)) {
  }
  if (before == 0) {
    log::warn(TARGET, "[FS][WATCHER] Resume called but not paused: {}", path);
    return;
  }
  // The last resume empties the queue once more, for a notification may have passed the pause test
  // just before the count rose and been queued after the pause cleared it.
  if (before == 1) {
    clear_queue(*entry);
    entry->full_scan.store(false);
  }
  log::debug(TARGET, "[FS][WATCHER] Resumed (count={}): {}", before - 1, path);
}

// Hands over everything since the last poll exactly once; a second call right after it returns no
// changes. An unregistered path gives the same empty answer.
FsChanges check_fs_changes(const std::string& path) {
  auto reg = registry().lock();
  auto entry = find_watcher(*reg, path);
  FsChanges out;
  if (!entry) return out;
  const bool flag = entry->full_scan.exchange(false);
  std::vector<FsEvent> taken;
  {
    auto q = entry->queue.lock();
    // Swapping keeps the queue lock to a moment, so the reader thread is hardly held up.
    taken.swap(*q);
  }
  if (flag || !taken.empty()) {
    log::info(TARGET, "[FS][WATCHER] Poll: {} events consumed, full_scan={}", taken.size(), flag);
    out.has_changes = true;
    out.full_scan_needed = flag;
    out.events = std::move(taken);
  }
  return out;
}

// Works on the same set as the import functions below, so either kind of remove also undoes the
// other kind of add.
void add_ignore_path(const std::string& path) {
  auto key = ignore_path_key(path);
  auto& s = ignore_set();
  std::unique_lock lock(s.mu);
  s.keys.insert(std::move(key));
}

void remove_ignore_path(const std::string& path) {
  auto key = ignore_path_key(path);
  auto& s = ignore_set();
  std::unique_lock lock(s.mu);
  s.keys.erase(key);
}

void add_import_ignore_paths(const std::vector<std::string>& paths) {
  if (paths.empty()) return;
  std::vector<std::string> keys;
  // Keys are built before the lock. The whole batch then goes in under one lock, so a reader
  // thread sees either none or all of it.
  for (const auto& p : paths) keys.push_back(ignore_path_key(p));
  auto& s = ignore_set();
  std::unique_lock lock(s.mu);
  for (auto& k : keys) s.keys.insert(std::move(k));
}

void remove_import_ignore_paths(const std::vector<std::string>& paths) {
  if (paths.empty()) return;
  std::vector<std::string> keys;
  for (const auto& p : paths) keys.push_back(ignore_path_key(p));
  auto& s = ignore_set();
  std::unique_lock lock(s.mu);
  for (const auto& k : keys) s.keys.erase(k);
}

void deliver_watch_notification(const std::string& watched_path, const WatchNotification& n) {
  std::shared_ptr<WatcherEntry> entry;
  {
    auto reg = registry().lock();
    // Copies the pointer and lets go of the registry before filtering, because filtering touches
    // the disk. The copy keeps the entry alive if the path is unregistered meanwhile.
    if (auto it = reg->find(watched_path); it != reg->end()) entry = it->second;
  }
  if (entry) handle_notification(*entry, n);
}

// ---- File information ------------------------------------------------------------

namespace {

// Guards the slot holding the reader function, not the calls to it.
std::shared_mutex orientation_mu;
OrientationReader& orientation_slot() {
  static auto* r = new OrientationReader();
  return *r;
}

std::optional<std::uint16_t> read_orientation(const fs::path& p) {
  OrientationReader reader;
  {
    std::shared_lock lock(orientation_mu);
    // Copied under the lock and called outside it, so a slow file read does not hold up
    // set_orientation_reader.
    reader = orientation_slot();
  }
  if (!reader) return std::nullopt;
  return reader(p);
}

// Whole milliseconds since 1970, cut and not rounded: 12 s and 345,678,901 ns give 12345. Earlier
// times give no value.
std::optional<std::int64_t> millis(const statx_timestamp& t) {
  if (t.tv_sec < 0) return std::nullopt;
  return static_cast<std::int64_t>(t.tv_sec) * 1000 + static_cast<std::int64_t>(t.tv_nsec / 1'000'000);
}

// Name and extension as the platform's path rules give them: a trailing
// separator does not hide the last component; ".." has no name.
struct NameParts {
  std::string parent;
  std::string name;
  std::optional<std::string> extension;  // raw bytes
};

// For "/a/b.tar.gz/" the parent is "/a", the name "b.tar.gz" and the extension "gz". ".hidden" has
// no extension because its only dot comes first, while "a." has an empty one. Without a name the
// parent stays empty too.
NameParts split_name(const fs::path& path) {
  std::string s = path.native();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  fs::path p(s);
  NameParts out;
  std::string name = p.filename().native();
  if (name == ".." || name == "." || s == "/") name.clear();
  if (!name.empty()) out.parent = p.parent_path().native();
  out.name = name;
  auto dot = name.rfind('.');
  if (!name.empty() && dot != std::string::npos && dot != 0) out.extension = name.substr(dot + 1);
  return out;
}

// Compared exactly, so entries must be lower case and callers lower the extension first. An entry
// here also makes read_file_info try to measure the file.
constexpr const char* IMAGE_EXTS[] = {"jpg", "jpeg", "png", "gif", "bmp", "webp", "svg", "ico", "tiff", "tif",
                                      "jfif", "pjpeg", "pjp", "apng", "heic", "heif", "dng", "cr2", "cr3", "nef",
                                      "arw", "orf", "rw2", "raf", "sr2", "pef", "xbm", "cur"};
// Each of these also appears in IMAGE_EXTS; being here as well sends the file through its embedded
// preview instead of the header readers.
constexpr const char* RAW_EXTS[] = {"dng", "cr2", "cr3", "nef", "arw", "orf", "rw2", "raf", "sr2", "pef"};
constexpr const char* VIDEO_EXTS[] = {"ts", "mp4", "mkv", "mov", "avi", "flv", "wmv", "m4v", "3gp", "webm", "m2ts"};
constexpr const char* AUDIO_EXTS[] = {"mp3", "wav", "ogg", "m4a", "aac", "wma", "flac", "alac", "aiff"};

template <std::size_t N>
bool in_list(const std::string& s, const char* const (&list)[N]) {
  for (const char* e : list)
    if (s == e) return true;
  return false;
}

// ---- Image sizes from headers ----

std::optional<std::string> read_prefix(const fs::path& p, std::size_t max_bytes) {
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string out;
  char buf[65536];
  // A read error ends the loop just like the end of the file, and what was read so far is
  // returned. Only a failed open gives nullopt, so callers have to check the length.
  while (out.size() < max_bytes) {
    ssize_t n = ::read(fd, buf, std::min(sizeof buf, max_bytes - out.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

// PNG and AVIF store numbers with the high byte first; GIF, BMP and ICO use the little-endian
// readers below. Widening before the shift keeps a high top byte from overflowing a signed int.
std::uint32_t be32(const unsigned char* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}
std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t le32(const unsigned char* p) {
  return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}

// Gives a complete size or none: a zero or a value beyond 32 bits on either side empties both.
// apply_orientation relies on this when it tests only the width.
ImageSize both(std::uint64_t w, std::uint64_t h) {
  if (w == 0 || h == 0 || w > 0xFFFFFFFFu || h > 0xFFFFFFFFu) return {};
  return {static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
}

std::uint32_t clamp_round(double v) {
  // Written as a negation so that NaN also gives 0. Values below one half round to 0, which
  // svg_size treats as no size.
  if (!(v > 0)) return 0;
  double r = std::round(v);
  if (r > 4294967295.0) return 0xFFFFFFFFu;
  return static_cast<std::uint32_t>(r);
}

ImageSize svg_size(const fs::path& p) {
  auto data = read_prefix(p, 64u * 1024 * 1024);
  if (!data) return {};
  GError* error = nullptr;
  // No base file: nothing outside the document is read.
  RsvgHandle* h = rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(data->data()), data->size(), &error);
  if (!h) {
    if (error) g_error_free(error);
    return {};
  }
  double w = 0, hh = 0;
  // Fails when the document has no size in pixels of its own. The viewBox then stands in, scaled
  // by a percentage if there is one: a 200 by 100 box with width 50% and no height gives 200 * 0.5
  // = 100 by 100. Lengths in other units are not used here.
  if (!rsvg_handle_get_intrinsic_size_in_pixels(h, &w, &hh)) {
    gboolean has_w = FALSE, has_h = FALSE, has_vb = FALSE;
    RsvgLength lw{}, lh{};
    RsvgRectangle vb{};
    rsvg_handle_get_intrinsic_dimensions(h, &has_w, &lw, &has_h, &lh, &has_vb, &vb);
    if (has_vb) {
      w = vb.width * (has_w && lw.unit == RSVG_UNIT_PERCENT ? lw.length : 1.0);
      hh = vb.height * (has_h && lh.unit == RSVG_UNIT_PERCENT ? lh.length : 1.0);
    } else {
      w = hh = 0;
    }
  }
  g_object_unref(h);
  std::uint32_t iw = clamp_round(w), ih = clamp_round(hh);
  if (iw == 0 || ih == 0) return {};
  return {iw, ih};
}

ImageSize heif_size(const fs::path& p) {
  if (!is_valid_utf8(p.native())) return {};
  heif_context* ctx = heif_context_alloc();
  if (!ctx) return {};
  ImageSize out;
  heif_error e = heif_context_read_from_file(ctx, p.c_str(), nullptr);
  if (e.code == heif_error_Ok) {
    heif_image_handle* handle = nullptr;
    e = heif_context_get_primary_image_handle(ctx, &handle);
    // Only the handle of the main image is opened and no pixels are decoded. The handle is
    // released before its context is freed.
    if (e.code == heif_error_Ok && handle) {
      int w = heif_image_handle_get_width(handle), h = heif_image_handle_get_height(handle);
      if (w > 0 && h > 0) out = both(static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h));
      heif_image_handle_release(handle);
    }
  }
  heif_context_free(ctx);
  return out;
}

// A non-zero return tells libtiff the message has been dealt with, so its global handlers print
// nothing.
int quiet_tiff_ext(TIFF*, void*, const char*, const char*, va_list) { return 1; }

ImageSize tiff_size(const fs::path& p) {
  TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
  if (!opts) return {};
  TIFFOpenOptionsSetErrorHandlerExtR(opts, quiet_tiff_ext, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(opts, quiet_tiff_ext, nullptr);
  TIFF* t = TIFFOpenExt(p.c_str(), "rh", opts);
  TIFFOpenOptionsFree(opts);
  if (!t) return {};
  std::uint32_t w = 0, h = 0;
  ImageSize out;
  if (TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w) == 1 && TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h) == 1) out = both(w, h);
  TIFFClose(t);
  return out;
}

enum class Format { None, Jpeg, Png, Gif, Webp, Bmp, Ico, Tiff };

// Recognises a format by its first bytes. Each test checks the length first, so short or empty
// input gives None.
Format sniff(std::string_view b) {
  auto u = [&](std::size_t i) { return static_cast<unsigned char>(b[i]); };
  if (b.size() >= 3 && u(0) == 0xFF && u(1) == 0xD8 && u(2) == 0xFF) return Format::Jpeg;
  if (b.size() >= 8 && b.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8)) return Format::Png;
  if (b.size() >= 6 && (b.substr(0, 6) == "GIF87a" || b.substr(0, 6) == "GIF89a")) return Format::Gif;
  if (b.size() >= 12 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP") return Format::Webp;
  if (b.size() >= 2 && b.substr(0, 2) == "BM") return Format::Bmp;
  if (b.size() >= 4 && u(0) == 0 && u(1) == 0 && u(2) == 1 && u(3) == 0) return Format::Ico;
  // The explicit length is needed because the marks contain a zero byte, at which a plain string
  // literal comparison would stop.
  if (b.size() >= 4 && (b.substr(0, 4) == std::string_view("II*\0", 4) || b.substr(0, 4) == std::string_view("MM\0*", 4)))
    return Format::Tiff;
  return Format::None;
}

// Expects a lower-case extension. Types without a header reader, such as "xbm" and "cur", give
// None and end up without a size.
Format format_from_extension(const std::string& ext) {
  if (ext == "jpg" || ext == "jpeg" || ext == "jfif" || ext == "pjpeg" || ext == "pjp") return Format::Jpeg;
  if (ext == "png" || ext == "apng") return Format::Png;
  if (ext == "gif") return Format::Gif;
  if (ext == "webp") return Format::Webp;
  if (ext == "bmp") return Format::Bmp;
  if (ext == "ico") return Format::Ico;
  if (ext == "tif" || ext == "tiff") return Format::Tiff;
  return Format::None;
}

constexpr std::size_t HEADER_PREFIX = 256 * 1024;
// Caps the memory used by the second attempt at a JPEG.
constexpr std::size_t JPEG_READ_LIMIT = 256u * 1024 * 1024;

ImageSize raster_size(const fs::path& p, const std::string& ext) {
  auto head = read_prefix(p, HEADER_PREFIX);
  if (!head) return {};
  Format f = sniff(*head);
  // Content wins over the extension: PNG bytes in a file named "a.jpg" are measured as PNG. The
  // extension counts only when the first bytes are not recognised.
  if (f == Format::None) f = format_from_extension(ext);
  const auto* b = reinterpret_cast<const unsigned char*>(head->data());
  const std::size_t n = head->size();
  switch (f) {
    case Format::Jpeg: {
      // The frame header may follow large metadata segments: give the
      // library the whole file when the first part is not enough.
      std::string whole = std::move(*head);
      tjhandle tj = tjInitDecompress();
      if (!tj) return {};
      int w = 0, h = 0, ss = 0, cs = 0;
      int rc = tjDecompressHeader3(tj, reinterpret_cast<const unsigned char*>(whole.data()),
                                   static_cast<unsigned long>(whole.size()), &w, &h, &ss, &cs);
      // A shorter first part means the whole file has already been read, so reading again could
      // not help. A broken 100 KiB file is tried once, a 5 MiB one twice.
      if (rc != 0 && whole.size() >= HEADER_PREFIX) {
        if (auto all = read_prefix(p, JPEG_READ_LIMIT)) {
          whole = std::move(*all);
          rc = tjDecompressHeader3(tj, reinterpret_cast<const unsigned char*>(whole.data()),
                                   static_cast<unsigned long>(whole.size()), &w, &h, &ss, &cs);
        }
      }
      tjDestroy(tj);
      if (rc != 0) return {};
      return both(static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h));
    }
    case Format::Png:
      // The signature takes 8 bytes and the first chunk's length 4, so its type stands at 12, the
      // width at 16 and the height at 20. The 24 bytes asked for cover all of them.
      if (n < 24 || std::memcmp(b + 12, "IHDR", 4) != 0) return {};
      return both(be32(b + 16), be32(b + 20));
    case Format::Gif:
      if (n < 10) return {};
      return both(le16(b + 6), le16(b + 8));
    case Format::Webp: {
      int w = 0, h = 0;
      if (!WebPGetInfo(b, n, &w, &h)) return {};
      return both(static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h));
    }
    case Format::Bmp: {
      if (n < 26) return {};
      std::uint32_t header = le32(b + 14);
      // The oldest header is 12 bytes long and holds 16-bit sizes. Headers from 40 bytes on hold
      // signed 32-bit ones; the 26 bytes asked for above cover both.
      if (header == 12) return both(le16(b + 18), le16(b + 20));
      if (header < 40) return {};
      auto w = static_cast<std::int32_t>(le32(b + 18));
      auto h = static_cast<std::int32_t>(le32(b + 22));
      if (w <= 0 || h == 0 || h == INT32_MIN) return {};
      // A negative height marks rows stored from top to bottom, so -480 means 480. The sign is
      // changed in 64 bits.
      return both(static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h < 0 ? -static_cast<std::int64_t>(h) : h));
    }
    case Format::Ico: {
      // The largest entry of the directory, as an icon viewer would show.
      if (n < 6) return {};
      std::uint16_t count = le16(b + 4);
      if (count == 0) return {};
      std::uint64_t bw = 0, bh = 0;
      for (std::size_t i = 0; i < count; ++i) {
        std::size_t off = 6 + i * 16;
        if (off + 16 > n) return {};
        // A side is stored in one byte, where 0 stands for 256. Of a 16 by 16 entry and a 0 by 0
        // entry, the second wins as 256 by 256.
        std::uint64_t w = b[off] ? b[off] : 256, h = b[off + 1] ? b[off + 1] : 256;
        if (w * h > bw * bh) bw = w, bh = h;
      }
      return both(bw, bh);
    }
    case Format::Tiff:
      return tiff_size(p);
    case Format::None:
      return {};
  }
  return {};
}

void apply_orientation(ImageSize& s, const fs::path& p) {
  if (!s.width) return;
  auto o = read_orientation(p);
  // Orientations 5 to 8 include a quarter turn, so the sides trade places: 4000 by 3000 with
  // orientation 6 is shown as 3000 by 4000.
  if (o && *o >= 5 && *o <= 8) std::swap(s.width, s.height);
}

}  // namespace

// Takes effect from the next lookup; a call already running finishes with its copy of the old
// reader. With an empty reader no sides are swapped.
void set_orientation_reader(OrientationReader reader) {
  std::unique_lock lock(orientation_mu);
  orientation_slot() = std::move(reader);
}

// Decides by the extension alone and never opens the file. Letter case does not matter; a missing
// or undecodable extension gives "file".
std::string classify_file_type(const std::optional<std::string>& extension) {
  if (!extension || !is_valid_utf8(*extension)) return "file";
  const std::string e = ascii_lower(*extension);
  if (in_list(e, IMAGE_EXTS)) return "image";
  if (in_list(e, VIDEO_EXTS)) return "video";
  if (in_list(e, AUDIO_EXTS)) return "audio";
  if (e == "pdf") return "pdf";
  if (e == "md" || e == "txt" || e == "json") return "text";
  if (e == "lumora-canvas") return "canvas";
  return "file";
}

ImageSize open_image_for_decode(const fs::path& path) {
  auto parts = split_name(path);
  const std::string ext = parts.extension && is_valid_utf8(*parts.extension) ? ascii_lower(*parts.extension) : "";
  if (ext == "svg") return svg_size(path);
  // Returns without the orientation step, since libheif already reports the size with the image's
  // own rotation applied.
  if (ext == "heic" || ext == "heif") return heif_size(path);
  ImageSize s;
  if (in_list(ext, RAW_EXTS)) {
    auto preview = thumbnail::decode_raw_preview(path);
    if (!preview) return {};
    // For raw files this is the size of the embedded preview, not of the sensor image.
    s = both(preview.value().width, preview.value().height);
  } else {
    s = raster_size(path, ext);
  }
  apply_orientation(s, path);
  return s;
}

std::optional<FileInfo> read_file_info(const fs::path& path, bool skip_dimensions) {
  struct statx sx {};
  // Follows links, so size, times and type are those of the target, and a dangling link gives no
  // record. Only the lstat below looks at the link itself.
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) return std::nullopt;
  FileInfo f;
  auto parts = split_name(path);
  f.path = decode_utf8_lossy(parts.parent);
  f.name = decode_utf8_lossy(parts.name);
  if (parts.extension) f.extension = decode_utf8_lossy(*parts.extension);
  f.is_dir = S_ISDIR(sx.stx_mode);
  struct stat lst {};
  f.is_symlink = ::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode);
  f.is_hidden = !parts.name.empty() && parts.name[0] == '.';
  // True when nobody has write permission; it does not tell whether this process may write.
  f.readonly = (sx.stx_mode & 0222) == 0;
  f.size = f.is_dir ? 0 : sx.stx_size;
  // Not every file system records a creation time; without one the field stays empty.
  if (sx.stx_mask & STATX_BTIME) f.created_at = millis(sx.stx_btime);
  f.updated_at = millis(sx.stx_mtime);
  f.file_type = f.is_dir ? "directory" : classify_file_type(parts.extension);
  // The costly part, because it opens the file. A scan can leave it out with skip_dimensions.
  if (f.file_type == "image" && !skip_dimensions) {
    ImageSize s = open_image_for_decode(path);
    f.width = s.width;
    f.height = s.height;
  }
  return f;
}

void to_json(nlohmann::ordered_json& j, const FileInfo& f) {
  // Missing values are written as null, so each record has the same keys.
  auto opt = [](const auto& o) { return o ? nlohmann::ordered_json(*o) : nlohmann::ordered_json(nullptr); };
  j = nlohmann::ordered_json{{"path", f.path},
                             {"name", f.name},
                             {"extension", opt(f.extension)},
                             {"is_dir", f.is_dir},
                             {"is_symlink", f.is_symlink},
                             {"is_hidden", f.is_hidden},
                             {"readonly", f.readonly},
                             {"size", f.size},
                             {"created_at", opt(f.created_at)},
                             {"updated_at", opt(f.updated_at)},
                             {"file_type", f.file_type},
                             {"width", opt(f.width)},
                             {"height", opt(f.height)}};
}

Result<FileInfo> get_file_metadata(const std::string& path) {
  if (has_control_bytes(path)) return err("Failed to extract metadata");
  auto info = read_file_info(path, false);
  if (!info) return err("Failed to extract metadata");
  return std::move(*info);
}

namespace {

std::string types_debug(const std::optional<std::vector<std::string>>& types) {
  if (!types) return "None";
  std::string s = "Some([";
  for (std::size_t i = 0; i < types->size(); ++i) {
    if (i) s += ", ";
    s += "\"" + (*types)[i] + "\"";
  }
  return s + "])";
}

// A parallel walk: workers take folders from one queue, list them, queue the
// sub-folders they find and build the entries' records as they go.
class ParallelScan {
 public:
  // Keeps a reference to the type list, so the caller's list must outlive run.
  ParallelScan(std::string root, const std::optional<std::vector<std::string>>& types, bool skip)
      : root_(std::move(root)), types_(types), skip_(skip) {}

  std::vector<FileInfo> run() {
    // No lock is needed here, as no worker exists yet.
    dirs_.push_back(root_);
    // hardware_concurrency may answer 0, so at least one worker is started, and at most 16: 0
    // gives 1, 8 gives 8, 64 gives 16.
    unsigned n = std::max(1u, std::min(16u, std::thread::hardware_concurrency()));
    std::vector<std::thread> threads;
    for (unsigned i = 0; i < n; ++i) threads.emplace_back([this] { work(); });
    for (auto& t : threads) t.join();
    // Moves the result out, so an object is good for one run.
    return std::move(out_);
  }

 private:
  void work() {
    // Records gather per worker and are merged under the lock once, when the worker ends. Their
    // final order therefore varies between runs.
    std::vector<FileInfo> local;
    while (true) {
      std::string dir;
      {
        std::unique_lock lock(mu_);
        // An empty queue alone does not mean the end, since a busy worker may still add
        // sub-folders. The walk is over only when the queue is empty and nobody is busy.
        cv_.wait(lock, [&] { return !dirs_.empty() || busy_ == 0; });
        if (dirs_.empty()) break;
        dir = std::move(dirs_.front());
        dirs_.pop_front();
        ++busy_;
      }
      std::vector<std::string> subdirs;
      list(dir, local, subdirs);
      {
        std::lock_guard lock(mu_);
        // The sub-folders are queued and the busy count lowered under one lock. If the count fell
        // first, other workers could see an empty queue with nobody busy and leave too early.
        for (auto& s : subdirs) dirs_.push_back(std::move(s));
        --busy_;
      }
      // Wakes all workers, both to share new folders and to let them leave when this was the last
      // one.
      cv_.notify_all();
    }
    std::lock_guard lock(mu_);
    for (auto& f : local) out_.push_back(std::move(f));
  }

  void list(const std::string& dir, std::vector<FileInfo>& local, std::vector<std::string>& subdirs) {
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A folder that cannot be opened is passed over, and the rest of the walk goes on.
    if (dfd < 0) return;
    // On success the stream owns the descriptor, and closedir closes it. On failure it has to be
    // closed by hand.
    DIR* d = ::fdopendir(dfd);
    if (!d) {
      ::close(dfd);
      return;
    }
    while (dirent* de = ::readdir(d)) {
      std::string_view name = de->d_name;
      if (name == "." || name == "..") continue;
      // lumora's own data folders are neither listed nor entered.
      if (is_own_data_folder_name(decode_utf8_lossy(name))) continue;
      std::string full = (fs::path(dir) / std::string(name)).native();
      // A link to a folder has its own type and is not entered, which keeps the walk free of
      // loops. It is still listed, with the data of its target.
      bool descend = de->d_type == DT_DIR;
      // Some file systems do not give the type in the listing, so it is asked for without
      // following links.
      if (de->d_type == DT_UNKNOWN) {
        struct stat st {};
        descend = ::fstatat(dfd, de->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
      }
      // Queued before the type filter, so a scan for images alone still goes into every
      // sub-folder.
      if (descend) subdirs.push_back(full);
      if (decode_utf8_lossy(full) == root_) continue;
      auto info = read_file_info(full, skip_);
      if (!info) continue;
      if (types_ && std::find(types_->begin(), types_->end(), info->file_type) == types_->end()) continue;
      local.push_back(std::move(*info));
    }
    ::closedir(d);
  }

  std::string root_;
  const std::optional<std::vector<std::string>>& types_;
  bool skip_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> dirs_;
  // Workers that have taken a folder and not yet queued its sub-folders. Guarded by mu_, like the
  // queue.
  std::size_t busy_ = 0;
  std::vector<FileInfo> out_;
};

}  // namespace

std::vector<FileInfo> scan_directory(const std::string& path, const std::optional<std::vector<std::string>>& allowed_types,
                                     bool skip_dimensions) {
  log::info(TARGET, "[FS][SCAN] path={} types={} skip_dimensions={}", path, types_debug(allowed_types), skip_dimensions);
  if (path.empty() || has_control_bytes(path)) return {};
  if (is_own_data_folder_name(decode_utf8_lossy(split_name(path).name))) return {};
  // An empty list allows no type, so there is nothing to walk for. No list at all means every
  // type.
  if (allowed_types && allowed_types->empty()) return {};
  return ParallelScan(path, allowed_types, skip_dimensions).run();
}

Result<std::vector<std::uint8_t>> read_file_bytes(const std::string& path) {
  auto fail = [&](int e) { return err("read " + path + ": " + errno_text(e)); };
  if (has_control_bytes(path)) return fail(EINVAL);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(errno);
  std::vector<std::uint8_t> out;
  std::uint8_t buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved before close, which may change errno.
      int e = errno;
      ::close(fd);
      return fail(e);
    }
    if (n == 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  ::close(fd);
  return out;
}

// ---- Downloads ----------------------------------------------------------------------

namespace {

std::mutex policy_mu;
DownloadPolicy& policy_slot() {
  static auto* p = new DownloadPolicy();
  return *p;
}
// Returns a copy, so the caller works with consistent settings while another thread replaces them.
DownloadPolicy current_policy() {
  std::lock_guard lock(policy_mu);
  return policy_slot();
}

// Cut to at most max bytes without splitting a UTF-8 sequence.
std::string cut_utf8(std::string s, std::size_t max) {
  if (s.size() <= max) return s;
  // Bytes of the form 10xxxxxx continue a character, so the cut moves back to a character's start.
  // Cutting "aé", which is 3 bytes, to 2 lands inside the second character and leaves "a".
  std::size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  s.resize(end);
  return s;
}

// Keeps the name one safe component: no separators, no reserved characters,
// no control bytes, at most 255 bytes (the extension kept when it fits).
std::string clean_file_name(std::string name) {
  // Bytes are made valid UTF-8 first, and anything from "?" or "#" on is cut. "a:b.png?x=1"
  // becomes "a_b.png".
  name = decode_utf8_lossy(name);
  if (auto q = name.find('?'); q != std::string::npos) name.resize(q);
  if (auto h = name.find('#'); h != std::string::npos) name.resize(h);
  std::string out;
  for (char c : name) {
    auto u = static_cast<unsigned char>(c);
    // Also drops the zero byte, which strchr below would otherwise find at the end of its list.
    if (u < 0x20 || u == 0x7F) continue;
    if (std::strchr("\"*/:<>?\\|", c)) out.push_back('_');
    else out.push_back(c);
  }
  if (out.empty() || out == "." || out == "..") out = "image_" + new_uuid_v4() + ".jpg";
  // Keeps an extension of up to 16 bytes, dot included, and shortens the rest. A 300-byte name
  // ending in ".jpeg" keeps those 5 bytes and 250 of the others.
  if (out.size() > 255) {
    auto dot = out.rfind('.');
    std::string ext = dot != std::string::npos && out.size() - dot <= 16 ? out.substr(dot) : "";
    out = cut_utf8(out.substr(0, out.size() - ext.size()), 255 - ext.size()) + ext;
  }
  return out;
}

std::string percent_decode(std::string_view s) {
  auto hex = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // A percent sign without two hex digits after it is kept as it is. Decoded text is not decoded
    // again: "%2541" gives "%41".
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

std::string name_from_url(const std::string& path_part) {
  std::string seg = path_part;
  if (auto q = seg.find_first_of("?#"); q != std::string::npos) seg.resize(q);
  // Split at slashes before decoding, so an encoded slash stays part of the name: "/p/a%2Fb.png"
  // gives "a/b.png", which clean_file_name turns into "a_b.png".
  if (auto slash = seg.rfind('/'); slash != std::string::npos) seg = seg.substr(slash + 1);
  std::string decoded = percent_decode(seg);
  // If decoding gives invalid UTF-8, the encoded spelling is kept as the name.
  if (is_valid_utf8(decoded)) seg = decoded;
  // A segment without a dot is not used; the file then gets a generated name ending in ".jpg".
  if (!seg.empty() && seg.find('.') != std::string::npos) return clean_file_name(seg);
  return "image_" + new_uuid_v4() + ".jpg";
}

bool sniffs_avif(std::string_view b) {
  if (b.size() < 12 || b.substr(4, 4) != "ftyp") return false;
  std::size_t box = be32(reinterpret_cast<const unsigned char*>(b.data()));
  // The size comes from the file, so it is held between 12 and the bytes at hand. This keeps the
  // subtraction below from wrapping and leaves at least the main brand to search.
  box = std::min(std::max<std::size_t>(box, 12), b.size());
  std::string_view brands = b.substr(8, box - 8);
  return brands.find("avif") != std::string_view::npos || brands.find("avis") != std::string_view::npos ||
         brands.find("av01") != std::string_view::npos;
}

// Creates the file exclusively under the first free name and writes it.
Result<std::string> save_unique(const fs::path& folder, const std::string& name, std::string_view bytes) {
  // The files are created relative to this open folder, so they land in it even if its path is
  // replaced meanwhile. A link in place of the folder is refused.
  int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dfd < 0) return err(errno_text(errno));
  std::string stem = name, ext;
  if (auto dot = name.rfind('.'); dot != std::string::npos && dot != 0) {
    stem = name.substr(0, dot);
    ext = name.substr(dot);
  }
  int fd = -1;
  std::string chosen;
  for (int n = 0; n <= 1000 && fd < 0; ++n) {
    chosen = n == 0 ? name : n <= 999 ? stem + "-" + std::to_string(n) + ext : stem + "_" + new_uuid_v4() + ext;
    chosen = clean_file_name(chosen);
    // O_EXCL makes the check and the creation one step: an existing file or link gives EEXIST and
    // is never overwritten. The file is readable by its owner only.
    fd = ::openat(dfd, chosen.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // Only a taken name leads to another try; any other error would come back for the next name
    // too.
    if (fd < 0 && errno != EEXIST) {
      int e = errno;
      ::close(dfd);
      return err(errno_text(e));
    }
  }
  ::close(dfd);
  if (fd < 0) return err(errno_text(EEXIST));
  std::size_t off = 0;
  while (off < bytes.size()) {
    ssize_t w = ::write(fd, bytes.data() + off, bytes.size() - off);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) {
      int e = errno;
      ::close(fd);
      return err(errno_text(e));
    }
    // write may take fewer bytes than offered, so the loop goes on from where it stopped.
    off += static_cast<std::size_t>(w);
  }
  // A delayed write error can first show up on close, so its result counts as well. What is
  // returned is the bare name, without the folder.
  if (::close(fd) != 0) return err(errno_text(errno));
  return chosen;
}

Result<std::string> save_data_url(const std::string& url, const fs::path& folder, std::uint64_t max_bytes) {
  // Skips "data:", which the caller has already checked for.
  std::string rest = url.substr(5);
  auto comma = rest.find(',');
  if (comma == std::string::npos) return err("Invalid data URL: missing comma separator");
  std::string header = rest.substr(0, comma), payload = rest.substr(comma + 1);
  if (header.find("base64") == std::string::npos) return err("Only base64-encoded data URLs are supported");
  std::string mime = header.substr(0, header.find(';'));
  std::string ext;
  if (mime == "image/png") ext = "png";
  else if (mime == "image/jpeg" || mime == "image/jpg") ext = "jpg";
  else if (mime == "image/gif") ext = "gif";
  else if (mime == "image/bmp") ext = "bmp";
  else if (mime == "image/webp") ext = "webp";
  else if (mime == "image/svg+xml") ext = "svg";
  else if (mime == "image/avif") return err("AVIF isn't supported yet");
  else if (mime.rfind("image/", 0) == 0) ext = mime.substr(6, mime.find('/', 6) - 6);
  else return err("Not an image: MIME type is " + mime);
  // Four characters hold at most three bytes, with three bytes to spare: 8 characters need at most
  // 6 bytes and get 9.
  std::string bytes(payload.size() / 4 * 3 + 3, '\0');
  std::size_t len = 0;
  const char* end = nullptr;
  // The length test makes the padding mandatory, and the end test refuses input of which only the
  // beginning was valid.
  if (payload.size() % 4 != 0 ||
      sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), payload.data(), payload.size(),
                        nullptr, &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != payload.data() + payload.size())
    return err("Failed to decode base64: Invalid input");
  bytes.resize(len);
  // Looks at the bytes as well, since the stated type may be a different one.
  if (sniffs_avif(bytes)) return err("AVIF isn't supported yet");
  // The limit applies to the decoded size, not to the longer text.
  if (bytes.size() > max_bytes)
    return err("Data URL image too large: " + std::to_string(bytes.size()) + " bytes (max " + std::to_string(max_bytes) + ")");
  // Part of the extension may come straight from the URL's type, so the whole name goes through
  // clean_file_name.
  return save_unique(folder, clean_file_name("image_" + new_uuid_v4() + "." + ext), bytes);
}

bool refused_address(const sockaddr* sa) {
  if (sa->sa_family == AF_INET) {
    // Converted to host order so that the first number of the address is the top byte.
    auto a = ntohl(reinterpret_cast<const sockaddr_in*>(sa)->sin_addr.s_addr);
    const unsigned top = a >> 24;
    if (top == 0) return true;                             // unspecified, "this network"
    if ((a & 0xFFFF0000u) == 0xA9FE0000u) return true;     // link-local 169.254/16
    if (top == 127) return !current_policy().allow_loopback;
    return false;
  }
  if (sa->sa_family == AF_INET6) {
    const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr;
    if (IN6_IS_ADDR_UNSPECIFIED(&a) || IN6_IS_ADDR_LINKLOCAL(&a)) return true;
    if (IN6_IS_ADDR_LOOPBACK(&a)) return !current_policy().allow_loopback;
    // An IPv4 address written as IPv6 has its four bytes at the end. They are taken out and held
    // to the IPv4 rules above.
    if (IN6_IS_ADDR_V4MAPPED(&a) || IN6_IS_ADDR_V4COMPAT(&a)) {
      sockaddr_in v4{};
      v4.sin_family = AF_INET;
      std::memcpy(&v4.sin_addr, a.s6_addr + 12, 4);
      if (IN6_IS_ADDR_V4COMPAT(&a) && v4.sin_addr.s_addr == 0) return true;
      return refused_address(reinterpret_cast<const sockaddr*>(&v4));
    }
    return false;
  }
  // Any other address family is refused.
  return true;
}

// Every connection, also after redirects, is opened here once DNS has
// answered: refused addresses never get a socket.
curl_socket_t open_checked_socket(void*, curlsocktype, curl_sockaddr* addr) {
  // curl sees a failed connection, so http_get reports a transport error and download_image tries
  // again like after any other.
  if (refused_address(&addr->addr)) return CURL_SOCKET_BAD;
  return ::socket(addr->family, addr->socktype | SOCK_CLOEXEC, addr->protocol);
}

// What the write callback needs to know about one request. It lives on the stack of http_get,
// which stays there until the transfer has ended.
struct Transfer {
  std::string body;
  std::uint64_t max_bytes = 0;
  std::string failure;  // set when the write callback stops the transfer
  // The headers are judged once, when the first piece of the body arrives.
  bool checked = false;
  CURL* curl = nullptr;
};

bool header_clean(std::string_view v) {
  for (char c : v)
    if (!(c == '\t' || (c >= ' ' && c <= '~'))) return false;
  return true;
}

// Returning fewer bytes than were offered makes curl abort the transfer. The reason is left in
// failure, which http_get looks at first.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (!t->checked) {
    t->checked = true;
    long status = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
    // An error page is usually not an image. Its type is not judged, so the caller sees the HTTP
    // status and can retry instead of getting a final "Not an image".
    if (status < 400) {
      char* ct = nullptr;
      curl_easy_getinfo(t->curl, CURLINFO_CONTENT_TYPE, &ct);
      if (ct) {
        // A type with unprintable characters is treated as empty, so it is refused and its text
        // stays out of the message. A response without any type is accepted.
        std::string v = header_clean(ct) ? ct : "";
        if (v.rfind("image/", 0) != 0 && v.rfind("application/octet-stream", 0) != 0 &&
            v.rfind("binary/octet-stream", 0) != 0) {
          t->failure = "Not an image: content-type is " + v;
          return 0;
        }
      }
      curl_off_t announced = -1;
      curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
      if (announced > 0 && static_cast<std::uint64_t>(announced) > t->max_bytes) {
        t->failure = "Image too large: " + std::to_string(announced) + " bytes (max " + std::to_string(t->max_bytes) + ")";
        return 0;
      }
    }
  }
  // Counts the bytes that really arrive, since the announced length can be absent. Tested before
  // appending, so the body never grows past the limit.
  if (t->body.size() + n > t->max_bytes) {
    t->failure = "Downloaded image exceeds max size: " + std::to_string(t->body.size() + n) + " bytes";
    return 0;
  }
  t->body.append(data, n);
  return n;
}

std::once_flag curl_once;

// An error status is an answer too; the caller decides what to do with it.
struct HttpAnswer {
  long status = 0;
  std::string body;
};

// One GET with the client's fixed settings; the error is the client's text,
// or the downloader's own when the body was refused.
Result<HttpAnswer, std::pair<bool, std::string>> http_get(const std::string& url, const std::optional<std::string>& referer,
                                                          const DownloadPolicy& policy) {
  CURL* c = curl_easy_init();
  // The flag in an error tells the caller whether it is final: true means do not retry, false
  // means the transfer itself failed.
  if (!c) return Err{std::pair<bool, std::string>{true, "Failed to create HTTP client"}};
  Transfer t;
  t.max_bytes = policy.max_bytes;
  t.curl = c;
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, "Accept: image/jpeg,image/png,image/gif,image/*;q=0.8");
  headers = curl_slist_append(headers, "Accept-Language: en-US,en;q=0.9");
  headers = curl_slist_append(headers, "Sec-Fetch-Dest: image");
  headers = curl_slist_append(headers, "Sec-Fetch-Mode: no-cors");
  headers = curl_slist_append(headers, "Sec-Fetch-Site: cross-site");
  // A line break in the value would end the header early, so a referer with control bytes is left
  // out along with the origin.
  if (referer && !has_control_bytes(*referer)) {
    headers = curl_slist_append(headers, ("Referer: " + *referer).c_str());
    if (CURLU* u = curl_url()) {
      if (curl_url_set(u, CURLUPART_URL, referer->c_str(), 0) == CURLUE_OK) {
        char *scheme = nullptr, *host = nullptr, *port = nullptr;
        if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
            curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
          // Only scheme, host and port go into the origin, without path or query. The port is
          // added only when the referer names one.
          std::string origin = std::string(scheme) + "://" + host;
          if (curl_url_get(u, CURLUPART_PORT, &port, 0) == CURLUE_OK) origin += std::string(":") + port;
          headers = curl_slist_append(headers, ("Origin: " + origin).c_str());
        }
        // The three pointers start as null, so freeing them is valid even if an earlier call
        // failed.
        curl_free(scheme);
        curl_free(host);
        curl_free(port);
      }
      curl_url_cleanup(u);
    }
  }
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  // Limits the whole transfer, not just the connecting.
  curl_easy_setopt(c, CURLOPT_TIMEOUT, policy.timeout_seconds);
  // Keeps curl from using signals for timeouts, which would disturb a program with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROXY, "");  // a proxy would connect for us, past the address check
  curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, open_checked_socket);
  curl_easy_setopt(c, CURLOPT_USERAGENT,
                   "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
                   "Chrome/120.0.0.0 Safari/537.36");
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  CURLcode rc = curl_easy_perform(c);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  // Freed only after the request, because curl keeps using the list and does not copy it.
  curl_slist_free_all(headers);
  curl_easy_cleanup(c);
  // Tested before the curl result: a stop by on_body also shows up there, as a plain write error
  // that would hide the real reason.
  if (!t.failure.empty()) return Err{std::pair<bool, std::string>{true, t.failure}};
  if (rc != CURLE_OK) {
    std::string text = errbuf[0] ? errbuf : curl_easy_strerror(rc);
    return Err{std::pair<bool, std::string>{false, "error sending request for url (" + url + "): " + text}};
  }
  return HttpAnswer{status, std::move(t.body)};
}

}  // namespace

void set_download_policy(DownloadPolicy policy) {
  std::lock_guard lock(policy_mu);
  policy_slot() = policy;
}

fs::path system_temp_dir() {
  const char* t = std::getenv("TMPDIR");
  // Only an absolute path is accepted; otherwise the fixed folder below is used.
  if (t && *t == '/' && !has_control_bytes(t)) return fs::path(t);
  return fs::path("/tmp");
}

Result<fs::path> download_folder(const fs::path& temp_root) {
  const fs::path dir = temp_root / ("lumora-drag-drop-" + std::to_string(::getuid()));
  std::error_code ec;
  // The error is not looked at, because the mkdir that follows fails and reports it.
  fs::create_directories(temp_root, ec);
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return err("Failed to create temp dir: " + errno_text(errno));
  // Another user could have placed a link or a folder of theirs here first.
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return err("Failed to create temp dir: " + dir.string() + " is not a private folder");
  // Asks the open descriptor and not the path, so the checks and the change of mode concern the
  // very same folder.
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid();
  // A folder of our own that others may enter is narrowed, not refused: 0755 becomes 0700.
  if (ok && (st.st_mode & 077) != 0) ok = ::fchmod(fd, 0700) == 0;
  ::close(fd);
  if (!ok) return err("Failed to create temp dir: " + dir.string() + " is not a private folder");
  return dir;
}

Result<std::string> download_image(const std::string& url, const std::optional<std::string>& referer_url,
                                   const fs::path& folder) {
  // One copy of the settings serves all attempts. Only the loopback rule is read afresh for each
  // connection.
  const DownloadPolicy policy = current_policy();
  if (url.rfind("data:", 0) == 0) return save_data_url(url, folder, policy.max_bytes);
  // curl's global setup has to run once before its first use, also when several downloads start
  // together.
  std::call_once(curl_once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  CURLU* u = curl_url();
  if (!u) return err("Failed to create HTTP client");
  std::string scheme, path_part;
  CURLUcode uc = has_control_bytes(url) ? CURLUE_MALFORMED_INPUT : curl_url_set(u, CURLUPART_URL, url.c_str(), 0);
  if (uc == CURLUE_OK) {
    char* s = nullptr;
    if (curl_url_get(u, CURLUPART_SCHEME, &s, 0) == CURLUE_OK) scheme = s;
    curl_free(s);
    char* p = nullptr;
    if (curl_url_get(u, CURLUPART_PATH, &p, 0) == CURLUE_OK) path_part = p;
    curl_free(p);
  }
  curl_url_cleanup(u);
  if (uc != CURLUE_OK) return err(std::string("Invalid URL: ") + curl_url_strerror(uc));
  scheme = ascii_lower(scheme);
  if (scheme != "http" && scheme != "https") return err("Unsupported URL scheme: " + scheme);

  std::string last_error;
  std::optional<HttpAnswer> answer;
  for (int attempt = 0; attempt < 3 && !answer; ++attempt) {
    // Waits 500 ms before the second attempt and 1000 ms before the third.
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(500 * attempt));
    auto r = http_get(url, referer_url, policy);
    if (!r) {
      if (r.error().first) return err(r.error().second);  // refused after arrival: no retry
      last_error = r.error().second;
      continue;
    }
    // Every error status is retried, a 404 too. After the third failure the last error text is
    // returned.
    if (r->status >= 400 && r->status <= 599) {
      last_error = "HTTP status " + std::to_string(r->status) + " for url (" + url + ")";
      continue;
    }
    answer = std::move(r).value();
  }
  if (!answer) return err(last_error);
  if (sniffs_avif(answer->body)) return err("AVIF isn't supported yet");
  // The name comes from the requested URL, not from the address a redirect led to.
  auto saved = save_unique(folder, name_from_url(path_part), answer->body);
  if (!saved) return err(std::move(saved).error());
  return std::move(saved).value();
}

// ---- Commands --------------------------------------------------------------------------

void register_file_processor_commands(dispatch::CommandRegistry& reg) {
  using dispatch::Mode;
  using dispatch::arg;
  using dispatch::opt;
  reg.add(Mode::Sync, "watch_dir", [](const std::string& path) { return watch_dir(path); }, arg<std::string>("path"));
  reg.add(Mode::Sync, "stop_watching", [](const std::string& path) { stop_watching(path); }, arg<std::string>("path"));
  reg.add(Mode::Sync, "pause_watching", [](const std::string& path) { pause_watcher(path); }, arg<std::string>("path"));
  reg.add(Mode::Sync, "resume_watching", [](const std::string& path) { resume_watcher(path); }, arg<std::string>("path"));
  reg.add(Mode::Sync, "check_fs_changes", [](const std::string& path) { return check_fs_changes(path); },
          arg<std::string>("path"));
  reg.add(Mode::Sync, "add_import_ignore_paths", [](const std::vector<std::string>& paths) { add_import_ignore_paths(paths); },
          arg<std::vector<std::string>>("paths"));
  reg.add(Mode::Sync, "remove_import_ignore_paths",
          [](const std::vector<std::string>& paths) { remove_import_ignore_paths(paths); },
          arg<std::vector<std::string>>("paths"));
  reg.add(Mode::Sync, "get_file_metadata", [](const std::string& path) { return get_file_metadata(path); },
          arg<std::string>("path"));
  reg.add(
      Mode::Sync, "scan_directory",
      [](const std::string& path, const std::optional<std::vector<std::string>>& types, const std::optional<bool>& skip) {
        // Without the option, image sizes are read.
        return scan_directory(path, types, skip.value_or(false));
      },
      arg<std::string>("path"), opt<std::vector<std::string>>("allowedTypes"), opt<bool>("skipDimensions"));
  reg.add(
      Mode::Async, "get_image_data_url",
      [](const std::string& path) -> Result<dispatch::RawJson> {
        // The read runs on a blocking worker. The result has two layers: the outer one fails when
        // the worker did, the inner one when the file could not be read.
        auto r = platform::run_blocking([path] { return read_file_bytes(path); });
        if (!r) return err("read " + path + ": " + r.error());
        if (!r.value()) return err(std::move(r.value()).error());
        const auto& bytes = r.value().value();
        std::string out;
        // A byte takes at most three digits and a comma, plus the two brackets. The bytes 1, 20
        // and 255 come out as "[1,20,255]".
        out.reserve(bytes.size() * 4 + 2);
        out.push_back('[');
        for (std::size_t i = 0; i < bytes.size(); ++i) {
          if (i) out.push_back(',');
          out += std::to_string(bytes[i]);
        }
        out.push_back(']');
        return dispatch::RawJson{std::move(out)};
      },
      arg<std::string>("path"));
  reg.add(
      Mode::Async, "download_url_to_temp",
      [](platform::App&, const std::string& url, const std::optional<std::string>& referer) -> Result<std::string> {
        auto folder = platform::run_blocking([] { return download_folder(system_temp_dir()); });
        if (!folder) return err("Failed to create temp dir: " + folder.error());
        if (!folder.value()) return err(std::move(folder.value()).error());
        const fs::path dir = folder.value().value();
        auto saved = download_image(url, referer, dir);
        if (!saved) return err(std::move(saved).error());
        // save_unique gives only the name, so the folder is put in front to return a full path.
        return decode_utf8_lossy((dir / saved.value()).native());
      },
      dispatch::app(), arg<std::string>("url"), opt<std::string>("refererUrl"));
}

}  // namespace lumora
