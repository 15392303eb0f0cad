/*
 * Turns inotify events into queued change records that callers poll. Each watched root has a
 * registry entry and a reader thread; the thread keeps a watch per directory, pairs rename halves
 * and passes notifications through one filter into the entry's queue. check_fs_changes empties
 * that queue, and a full-scan flag stands in for it when events were lost or grew too many.
 * Callers reach entries under the registry lock, while the thread holds its own reference and
 * shares just the queue, the atomics and the stop pipe. The ignore set is common to all entries.
 */
#include "files/watcher.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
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

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "base/log.hpp"
#include "base/mutex.hpp"
#include "base/path_safety.hpp"
#include "base/utf8.hpp"
#include "files/scan_filters.hpp"

namespace lumora::files {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view WATCHER_TARGET = "lumora_lib::file_processor_command";

std::string watcher_errno_text(int e) { return std::string(std::strerror(e)); }

}  // namespace

namespace {
// ---- Watcher state ------------------------------------------------------------

struct WatcherEntry {
  // The spelling given to watch_dir: registry key, and prefix of the reported paths.
  std::string path;
  Mutex<std::vector<FsEvent>> queue;
  // Raised when queued records were thrown away; the next check_fs_changes takes and lowers it.
  std::atomic<bool> full_scan{false};
  // Pauses nest: records are dropped, not held back, while this is above 0.
  std::atomic<std::uint32_t> pause_count{0};
  std::atomic<bool> stopping{false};
  // Pipe that wakes the thread out of poll; both ends stay -1 when no pipe could be made, and then
  // no thread is started.
  int stop_read = -1;
  int stop_write = -1;
  std::thread thread;

  // The thread must be joined before this runs, since destroying a joinable std::thread ends the
  // process.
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

// Holds keys from ignore_path_key, never raw paths. Watcher threads read under the shared lock;
// adding and removing take it exclusively.
struct IgnoreSet {
  std::shared_mutex mu;
  std::unordered_set<std::string> keys;
};
// Never destroyed, for the same reason as the registry.
IgnoreSet& ignore_set() {
  static auto* s = new IgnoreSet();
  return *s;
}

std::string strip_trailing_separators(std::string s) {
  while (!s.empty() && (s.back() == '/' || s.back() == '\\')) s.pop_back();
  return s;
}

// Registry locked by the caller.
std::shared_ptr<WatcherEntry> find_watcher(Registry& reg, const std::string& path) {
  // The exact spelling wins; otherwise "/Data/Pics/" finds an entry registered as "/data/pics",
  // because both fold to the same key.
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

bool ignored_change_path(const std::string& path) {
  const fs::path p(path);
  const std::string last = p.filename().string();
  // The name list and the suffix test apply to valid UTF-8 names; the two checks after them run
  // for any bytes.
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
    // Compared as an ending, so "board.lumora-canvas" is ignored too.
    constexpr std::string_view canvas = ".lumora-canvas";
    if (last.size() >= canvas.size() && last.compare(last.size() - canvas.size(), canvas.size(), canvas) == 0)
      return true;
  }
  if (is_temporary_write_name(p.filename().native())) return true;
  // Each component is tested, so a change deep inside a thumbnail folder is dropped as well.
  for (const auto& part : p)
    if (is_own_data_folder_name(part.native())) return true;
  return false;
}

// Matches whole paths: a folder in the set does not cover the files inside it.
bool in_import_ignore_set(const std::string& path) {
  const std::string key = ignore_path_key(path);
  auto& s = ignore_set();
  std::shared_lock lock(s.mu);
  return s.keys.count(key) > 0;
}

// Follows links, and answers false for a path that is gone, so a deleted folder is normally
// recorded with is_dir false.
bool is_existing_dir(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The change callback: filters one notification into records for the entry.
void handle_notification(WatcherEntry& entry, const WatchNotification& n) {
  using Kind = WatchNotification::Kind;
  if (n.kind == Kind::Access) return;
  // Two paths mean old name, then new name; they become "removed" and "created". A rename with one
  // path has its other half outside the watched tree.
  const bool rename_pair = n.kind == Kind::ModifyName && n.paths.size() == 2;
  std::vector<FsEvent> records;
  for (std::size_t i = 0; i < n.paths.size(); ++i) {
    const std::string& path = n.paths[i];
    if (ignored_change_path(path)) continue;
    if (in_import_ignore_set(path)) continue;
    const bool is_dir = is_existing_dir(path);
    std::string kind;
    if (rename_pair) {
      kind = i == 0 ? "removed" : "created";
    } else {
      switch (n.kind) {
        case Kind::Create: kind = "created"; break;
        case Kind::Modify:
        case Kind::ModifyName:
          // Folder changes say nothing about which file changed; the files inside are reported by
          // their own events.
          if (is_dir) continue;
          kind = "modified";
          break;
        case Kind::Remove: kind = "removed"; break;
        default: continue;
      }
    }
    // Invalid bytes are replaced here, after the checks above have used the real path.
    records.push_back(FsEvent{std::move(kind), decode_utf8_lossy(path), is_dir});
  }
  if (records.empty()) return;
  // Tested after filtering, so ignored paths are not counted in the log line.
  if (entry.pause_count.load() > 0) {
    log::debug(WATCHER_TARGET, "[FS][WATCHER] Ignoring {} changes (paused)", records.size());
    return;
  }
  auto q = entry.queue.lock();
  const std::size_t added = records.size();
  q->insert(q->end(), std::make_move_iterator(records.begin()), std::make_move_iterator(records.end()));
  // The whole queue goes, not just the excess, since a full scan finds those changes anyway. A
  // batch that lands exactly on the limit is kept.
  if (q->size() > WATCHER_EVENT_LIMIT) {
    q->clear();
    entry.full_scan.store(true);
    log::warn(WATCHER_TARGET, "[FS][WATCHER] Event overflow (>{}), requesting full scan", WATCHER_EVENT_LIMIT);
  } else {
    log::debug(WATCHER_TARGET, "[FS][WATCHER] Accumulated {} new events (total: {})", added, q->size());
  }
}

// The kernel dropped events: only a full scan can tell what changed.
void request_full_scan(WatcherEntry& entry) {
  // Lost events are treated like delivered ones: while paused they leave no trace.
  if (entry.pause_count.load() > 0) return;
  auto q = entry.queue.lock();
  q->clear();
  entry.full_scan.store(true);
  log::warn(WATCHER_TARGET, "[FS][WATCHER] Event overflow (>{}), requesting full scan", WATCHER_EVENT_LIMIT);
}

// ---- inotify reader --------------------------------------------------------------

constexpr std::uint32_t WATCH_MASK = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO |
                                     IN_DELETE_SELF | IN_MOVE_SELF;

// Lives on one watcher thread, so its maps need no lock. It owns the inotify descriptor, and
// closing that releases all its watches.
class InotifyWatcher {
 public:
  InotifyWatcher(std::shared_ptr<WatcherEntry> entry, int fd) : entry_(std::move(entry)), fd_(fd) {}
  ~InotifyWatcher() { ::close(fd_); }

  // Watches the root and every directory below it (links followed, each
  // directory once). False with errno when the root itself cannot be watched.
  bool watch_root() {
    struct stat st {};
    // Without a stat result the root is watched on its own, with no identity recorded and no walk
    // below it.
    const bool known = ::stat(entry_->path.c_str(), &st) == 0;
    int wd = ::inotify_add_watch(fd_, entry_->path.c_str(), WATCH_MASK);
    // Returns at once so that errno still belongs to inotify_add_watch when watcher_thread logs
    // it.
    if (wd < 0) return false;
    root_wd_ = wd;
    remember(wd, entry_->path, known ? std::optional<DirId>(DirId{st.st_dev, st.st_ino}) : std::nullopt);
    // The null list keeps what already exists from being reported as created.
    if (known && S_ISDIR(st.st_mode)) add_tree(entry_->path, nullptr);
    return true;
  }

  void run() {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {entry_->stop_read, POLLIN, 0}};
    while (!entry_->stopping.load()) {
      // Waits without limit unless a rename half is open; then 5 ms of silence decides that its
      // partner is not coming.
      int r = ::poll(fds, 2, pending_ ? 5 : -1);
      if (r < 0) {
        if (errno == EINTR) continue;
        log::error(WATCHER_TARGET, "[FS] Watcher error: {}", watcher_errno_text(errno));
        return;
      }
      // The stop byte is never read; its arrival alone ends the loop.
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

  void remember(int wd, const std::string& path, std::optional<DirId> id) {
    // The path is the current one and is rewritten on renames; the kernel reports only the watch
    // number.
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
    // The watch number leads back to the device and inode pair, the only way to clear it from
    // seen_.
    if (auto it = wd_ids_.find(wd); it != wd_ids_.end()) {
      seen_.erase(it->second);
      wd_ids_.erase(it);
    }
  }

  // Watches one directory found by stat; false when already watched or the
  // kernel refuses.
  bool watch_dir_once(const std::string& path, const struct stat& st) {
    // Device and inode identify a directory however it is reached, so a link back to a parent
    // cannot make the walk endless.
    const DirId id{st.st_dev, st.st_ino};
    if (seen_.count(id)) return false;
    int wd = ::inotify_add_watch(fd_, path.c_str(), WATCH_MASK);
    if (wd < 0) {
      // Out of watches: changes below this folder go unseen, so only a full
      // scan can find them.
      if (errno == ENOSPC && !out_of_watches_) {
        // Set once and kept, so a large tree past the limit asks for one scan, not one per folder.
        out_of_watches_ = true;
        log::warn(WATCHER_TARGET, "[FS] Failed to watch: {}: {}", path, watcher_errno_text(ENOSPC));
        request_full_scan(*entry_);
      }
      return false;
    }
    remember(wd, path, id);
    return true;
  }

  // The first half of a rename, held until the half with the same cookie arrives. There is at most
  // one at a time.
  struct Pending {
    std::uint32_t cookie;
    std::string path;
    bool is_dir;
  };

  std::string join(const std::string& dir, const char* name) const { return (fs::path(dir) / name).string(); }

  void deliver(WatchNotification::Kind kind, std::vector<std::string> paths) {
    handle_notification(*entry_, WatchNotification{kind, std::move(paths)});
  }

  // Adds watches below dir; with `listed`, reports everything found there as
  // created (it appeared before its watch did).
  void add_tree(const std::string& top, std::vector<std::string>* listed) {
    std::deque<std::string> dirs{top};
    // The stopping check lets stop_watching end a long walk between two directories.
    while (!dirs.empty() && !entry_->stopping.load()) {
      std::string dir = std::move(dirs.front());
      dirs.pop_front();
      DIR* d = ::opendir(dir.c_str());
      if (!d) continue;
      while (dirent* de = ::readdir(d)) {
        if (std::strcmp(de->d_name, ".") == 0 || std::strcmp(de->d_name, "..") == 0) continue;
        std::string child = join(dir, de->d_name);
        // Listed before the directory tests, so plain files and folders that get no watch are
        // reported too.
        if (listed) listed->push_back(child);
        struct stat st {};
        if (::stat(child.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        // A folder already watched or refused is not entered, so its contents are not listed from
        // here.
        if (!watch_dir_once(child, st)) continue;
        dirs.push_back(std::move(child));
      }
      ::closedir(d);
    }
  }

  void add_new_directory(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
    // The watch comes before the listing: a file created in between is then seen by one or the
    // other, perhaps by both. Listing first could miss it.
    if (!watch_dir_once(path, st)) return;
    std::vector<std::string> listed;
    add_tree(path, &listed);
    for (auto& p : listed) deliver(WatchNotification::Kind::Create, {std::move(p)});
  }

  // A folder moved out of the tree: its watches would go on reporting under
  // paths that no longer exist.
  void forget_subtree(const std::string& path) {
    // Collected first, because forget erases from the map this loop walks. The '/' test keeps
    // "/r/ab" out when "/r/a" is forgotten.
    std::vector<int> gone;
    for (const auto& [wd, p] : wd_paths_)
      if (p == path || (p.size() > path.size() && p.compare(0, path.size(), path) == 0 && p[path.size()] == '/'))
        gone.push_back(wd);
    for (int wd : gone) {
      ::inotify_rm_watch(fd_, wd);
      // Forgotten at once, so events still queued for this watch find no path and are skipped; the
      // later IN_IGNORED has nothing left to erase.
      forget(wd);
    }
  }

  // Watches follow the directory itself, so only the stored text changes: with "/r/a" renamed to
  // "/r/b", "/r/a/x" becomes "/r/b/x".
  void rename_subtree(const std::string& from, const std::string& to) {
    for (auto& [wd, p] : wd_paths_) {
      if (p == from) p = to;
      else if (p.size() > from.size() && p.compare(0, from.size(), from) == 0 && p[from.size()] == '/')
        p = to + p.substr(from.size());
    }
  }

  // Settles a rename whose second half did not come: the item left the tree. The single path makes
  // the filter record "modified" for a name that is normally gone, so whoever reads the record has
  // to look at the disk.
  void flush_pending() {
    if (!pending_) return;
    Pending p = std::move(*pending_);
    pending_.reset();
    if (p.is_dir) forget_subtree(p.path);
    deliver(WatchNotification::Kind::ModifyName, {p.path});
  }

  void read_events() {
    // Aligned because the bytes are read in place as inotify_event. One read can return many
    // events, and never part of one.
    alignas(inotify_event) char buf[64 * 1024];
    while (true) {
      ssize_t len = ::read(fd_, buf, sizeof buf);
      // The descriptor is non-blocking, so a drained queue ends the loop here with an error result
      // instead of hanging.
      if (len <= 0) return;
      for (char* ptr = buf; ptr < buf + len;) {
        auto* ev = reinterpret_cast<inotify_event*>(ptr);
        // Names vary in length and len includes their padding, so the step is computed per event.
        ptr += sizeof(inotify_event) + ev->len;
        handle_event(*ev);
      }
    }
  }

  void handle_event(const inotify_event& ev) {
    // Handled before the lookup because an overflow belongs to no watch. The open rename half is
    // settled first, as its partner may be among the lost events and a moved folder's watches must
    // still be dropped.
    if (ev.mask & IN_Q_OVERFLOW) {
      flush_pending();
      request_full_scan(*entry_);
      return;
    }
    auto it = wd_paths_.find(ev.wd);
    // The kernel has removed this watch, for instance because the folder was deleted.
    if (ev.mask & IN_IGNORED) {
      forget(ev.wd);
      return;
    }
    if (it == wd_paths_.end()) return;
    // A copy, because flush_pending below may erase the map entry.
    const std::string base = it->second;
    // No name means the event is about the watched item itself, not something in it.
    const std::string path = ev.len ? join(base, ev.name) : base;
    const bool is_dir = ev.mask & IN_ISDIR;
    using Kind = WatchNotification::Kind;

    if (ev.mask & IN_MOVED_FROM) {
      // Makes room in the single slot: an earlier half still waiting here has lost its partner.
      flush_pending();
      pending_ = Pending{ev.cookie, path, is_dir};
      return;
    }
    if (ev.mask & IN_MOVED_TO) {
      if (pending_ && pending_->cookie == ev.cookie) {
        Pending from = std::move(*pending_);
        pending_.reset();
        // Stored paths are updated now, so later events from inside the moved folder carry the new
        // name.
        if (from.is_dir) rename_subtree(from.path, path);
        deliver(Kind::ModifyName, {from.path, path});
        return;
      }
      // Moved in from outside the tree. For a folder the filter drops the notice itself, and
      // add_new_directory then watches it and reports its contents.
      flush_pending();
      deliver(Kind::ModifyName, {path});
      if (is_dir) add_new_directory(path);
      return;
    }
    // Any other event closes an open rename first, which keeps the records in order.
    flush_pending();
    if (ev.mask & IN_CREATE) {
      deliver(Kind::Create, {path});
      // The new folder may have been filled before its watch existed, so its contents are listed
      // as well.
      if (is_dir) add_new_directory(path);
    } else if (ev.mask & IN_DELETE) {
      deliver(Kind::Remove, {path});
    } else if (ev.mask & (IN_MODIFY | IN_ATTRIB)) {
      // Attribute changes such as a new mode or timestamp count as modifications.
      deliver(Kind::Modify, {path});
    } else if (ev.mask & IN_DELETE_SELF) {
      // Folders below the root are reported by their parent's watch.
      if (ev.wd == root_wd_) deliver(Kind::Remove, {path});
    }
  }

  std::shared_ptr<WatcherEntry> entry_;
  int fd_;
  // Tells the root's own deletion apart from that of folders below it.
  int root_wd_ = -1;
  std::unordered_map<int, std::string> wd_paths_;
  std::unordered_map<int, DirId> wd_ids_;
  // Identities of the directories watched now; forget must keep it in step with wd_ids_.
  std::set<DirId> seen_;
  std::optional<Pending> pending_;
  bool out_of_watches_ = false;
};

// Runs apart from watch_dir, so a failure in here reaches the log and not the caller.
void watcher_thread(std::shared_ptr<WatcherEntry> entry) {
  int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) {
    log::error(WATCHER_TARGET, "[FS] Failed to create watcher: {}", watcher_errno_text(errno));
    return;
  }
  // Takes over fd, which is closed on each way out from here on.
  InotifyWatcher w(entry, fd);
  if (!w.watch_root()) {
    log::error(WATCHER_TARGET, "[FS] Failed to watch: {}", watcher_errno_text(errno));
    return;
  }
  log::info(WATCHER_TARGET, "[FS] Started watching: {}", entry->path);
  w.run();
  log::info(WATCHER_TARGET, "[FS] Watcher stopped for: {}", entry->path);
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const FsEvent& e) {
  j = nlohmann::ordered_json{{"kind", e.kind}, {"path", e.path}, {"isDir", e.is_dir}};
}

void to_json(nlohmann::ordered_json& j, const FsChanges& c) {
  // Starts as an array so that no events give [] and not null.
  nlohmann::ordered_json events = nlohmann::ordered_json::array();
  for (const auto& e : c.events) events.push_back(e);
  j = nlohmann::ordered_json{{"hasChanges", c.has_changes}, {"fullScanNeeded", c.full_scan_needed}, {"events", events}};
}

// For comparison only, not a usable path: "/Data/A.PNG" becomes "\data\a.png". The root locale
// keeps the result the same whatever language the system is set to.
std::string ignore_path_key(std::string_view path) {
  std::string slashed(path);
  std::replace(slashed.begin(), slashed.end(), '/', '\\');
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(slashed.data(), static_cast<int32_t>(slashed.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

Status watch_dir(const std::string& path) {
  struct stat st {};
  if (path.empty() || has_control_bytes(path) || ::stat(path.c_str(), &st) != 0) return err("Directory does not exist");
  // Held until the entry is stored, so two calls at once cannot start two threads for one path.
  auto reg = registry().lock();
  // Watching the same spelling again is a reset: waiting records and the scan flag go, while
  // thread and pause count stay.
  if (auto it = reg->find(path); it != reg->end()) {
    clear_queue(*it->second);
    it->second->full_scan.store(false);
    log::info(WATCHER_TARGET, "[FS] Already watching, reset events: {}", path);
    return {};
  }
  auto entry = std::make_shared<WatcherEntry>();
  entry->path = path;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
    entry->stop_read = fds[0];
    entry->stop_write = fds[1];
    // The thread gets its own reference, so the entry outlives its removal from the registry for
    // as long as the thread runs.
    entry->thread = std::thread(watcher_thread, entry);
  } else {
    log::error(WATCHER_TARGET, "[FS] Failed to create watcher: {}", watcher_errno_text(errno));
  }
  (*reg)[path] = entry;
  log::info(WATCHER_TARGET, "[FS] Registered watcher for: {}", path);
  return {};
}

void stop_watching(const std::string& path) {
  std::shared_ptr<WatcherEntry> entry;
  {
    auto reg = registry().lock();
    // Needs the exact spelling used in watch_dir, unlike pause, resume and check.
    auto it = reg->find(path);
    if (it == reg->end()) return;
    entry = std::move(it->second);
    reg->erase(it);
    // The flag ends a walk in progress and the byte written below wakes a sleeping poll; the flag
    // is set first so that the woken thread sees it.
    entry->stopping.store(true);
    if (entry->stop_write >= 0) {
      char one = 1;
      (void)!::write(entry->stop_write, &one, 1);
    }
    log::info(WATCHER_TARGET, "[FS] Stopped watching: {}", path);
  }
  // Joined with the registry unlocked, so a thread slow to finish does not hold up calls for other
  // folders.
  if (entry->thread.joinable()) entry->thread.join();
}

void pause_watcher(const std::string& path) {
  auto reg = registry().lock();
  auto entry = find_watcher(*reg, path);
  if (!entry) return;
  const std::uint32_t before = entry->pause_count.fetch_add(1);
  // Only the outermost pause clears; records not yet polled are lost with it.
  if (before == 0) {
    clear_queue(*entry);
    entry->full_scan.store(false);
  }
  log::debug(WATCHER_TARGET, "[FS][WATCHER] Paused (count={}): {}", before + 1, path);
}

void resume_watcher(const std::string& path) {
  auto reg = registry().lock();
  auto entry = find_watcher(*reg, path);
  if (!entry) return;
  std::uint32_t before = entry->pause_count.load();
  // Lowers the count but never below 0, where it would wrap around. A failed exchange reloads
  // `before`, and the loop tries again with the new value.
  while (before > 0 && !entry->pause_count.compare_exchange_weak(before, before - 1)) {
  }
  if (before == 0) {
    log::warn(WATCHER_TARGET, "[FS][WATCHER] Resume called but not paused: {}", path);
    return;
  }
  // The last resume clears again: a notification that passed the pause test just before the pause
  // may have been queued after the first clearing.
  if (before == 1) {
    clear_queue(*entry);
    entry->full_scan.store(false);
  }
  log::debug(WATCHER_TARGET, "[FS][WATCHER] Resumed (count={}): {}", before - 1, path);
}

FsChanges check_fs_changes(const std::string& path) {
  auto reg = registry().lock();
  auto entry = find_watcher(*reg, path);
  FsChanges out;
  // An unknown folder gives the same answer as one without changes.
  if (!entry) return out;
  // Read and lowered in one step; a flag raised after this waits for the next poll.
  const bool flag = entry->full_scan.exchange(false);
  std::vector<FsEvent> taken;
  {
    auto q = entry->queue.lock();
    // Swapping keeps the lock short, so the watcher thread is hardly held up.
    taken.swap(*q);
  }
  if (flag || !taken.empty()) {
    log::info(WATCHER_TARGET, "[FS][WATCHER] Poll: {} events consumed, full_scan={}", taken.size(), flag);
    out.has_changes = true;
    out.full_scan_needed = flag;
    out.events = std::move(taken);
  }
  return out;
}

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
  // Keys are not counted: one removal undoes any number of additions, by either pair of functions.
  s.keys.erase(key);
}

void add_import_ignore_paths(const std::vector<std::string>& paths) {
  if (paths.empty()) return;
  // Keys are folded before locking, so watcher threads wait only for the inserts.
  std::vector<std::string> keys;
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

// Feeds a notification into the same filter and queue without the kernel. The path must be spelled
// as registered; an unknown one is ignored.
void deliver_watch_notification(const std::string& watched_path, const WatchNotification& n) {
  std::shared_ptr<WatcherEntry> entry;
  {
    auto reg = registry().lock();
    // The copied reference keeps the entry alive while the filter runs with the registry unlocked.
    if (auto it = reg->find(watched_path); it != reg->end()) entry = it->second;
  }
  if (entry) handle_notification(*entry, n);
}

}  // namespace lumora::files
