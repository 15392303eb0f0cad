/*
 * Records the temporary files this process has open, so that a later start can delete what a
 * killed run left behind. open_run_write_list sweeps the lists of ended runs, then creates and
 * locks a new one; after that ow_note adds a "+" line when a temporary file appears and a "-" line
 * when it goes. A sweep replays a list and considers for removal the paths with more opens than
 * closes. One mutex guards the shared list state, and the flock on a list file tells a live run
 * from an ended one.
 */
#include "base/open_writes.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "base/path_safety.hpp"
#include "base/uuid.hpp"

namespace lumora {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view OPEN_WRITES_LOG = "lumora_lib::open_writes";
constexpr const char* OPEN_WRITES_FOLDER = "open-writes";
constexpr std::string_view OPEN_WRITES_LIST_SUFFIX = ".list";
constexpr std::size_t OPEN_WRITES_MAX_BYTES = 16u << 20;

struct OwRunList {
  std::mutex mu;
  fs::path folder;  // <data folder>/open-writes
  fs::path file;
  // -1 while no list is open, which turns noting off. The descriptor stays open because closing it
  // gives up the flock that marks this run as live.
  int fd = -1;
  std::size_t open = 0;  // entries noted open and not yet closed
};
// Allocated once and not freed, so a note made while static objects are being destroyed still
// finds a live mutex.
OwRunList& ow_run_list() {
  static auto* l = new OwRunList();
  return *l;
}

bool ow_all_hex(std::string_view s) {
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return !s.empty();
}

// One path a line: "\" and line feeds escaped.
std::string ow_list_line(char sign, const fs::path& p) {
  std::string line(1, sign);
  for (char c : p.string()) {
    if (c == '\\') line += "\\\\";
    else if (c == '\n') line += "\\n";
    else line += c;
  }
  line += '\n';
  return line;
}
// Reverses the escaping of ow_list_line: a backslash before "n" gives a line feed, before another
// character that character, and a lone one at the end is kept.
std::string ow_unescape(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      out += s[i + 1] == 'n' ? '\n' : s[i + 1];
      ++i;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Goes on after a short write or EINTR and gives up silently on other errors: a list that cannot
// be written does not fail the write it describes.
void ow_write_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

void ow_note(char sign, const fs::path& temporary) {
  auto& l = ow_run_list();
  std::error_code ec;
  // The run that reads the list may have another working directory, so relative paths are made
  // absolute here.
  const fs::path p = temporary.is_absolute() ? temporary : fs::absolute(temporary, ec);
  std::lock_guard lock(l.mu);
  if (l.fd < 0 || ec) return;
  ow_write_all(l.fd, ow_list_line(sign, p));
  if (sign == '+') {
    ++l.open;
  } else if (l.open > 0 && --l.open == 0) {
    // Nothing open: the list starts again empty.
    (void)::ftruncate(l.fd, 0);
  }
}

// Removes what one ended run's list names; keeps the list while an entry's
// folder cannot be reached. A list a live run holds is left alone.
void ow_sweep_list(const fs::path& list) {
  // Opened for writing too, since kept entries are written back through this same locked
  // descriptor.
  const int fd = ::open(list.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return;
  }
  std::string bytes;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || bytes.size() + static_cast<std::size_t>(n) > OPEN_WRITES_MAX_BYTES) break;
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  // The count of opens minus closes per path, in first-seen order.
  std::vector<std::string> order;
  // The lines "+/x", "+/y", "-/x" leave /x at 0 and /y at 1, so just /y is looked at below.
  std::map<std::string, int> count;
  std::string_view rest = bytes;
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
    if (nl == std::string_view::npos) break;  // a line cut by the kill
    const std::string_view line = rest.substr(0, nl);
    rest.remove_prefix(nl + 1);
    if (line.size() < 2 || (line[0] != '+' && line[0] != '-')) continue;
    std::string path = ow_unescape(line.substr(1));
    auto [it, fresh] = count.emplace(path, 0);
    if (fresh) order.push_back(path);
    it->second += line[0] == '+' ? 1 : -1;
  }
  std::string kept;
  for (const auto& text : order) {
    if (count[text] <= 0) continue;
    const fs::path p(text);
    // The text comes from a file on disk, so a path is acted on only if its name fits one of the
    // temporary patterns.
    if (!p.is_absolute() || !is_own_temporary_name(p.filename().string())) continue;
    struct stat st {};
    if (::stat(p.parent_path().c_str(), &st) != 0) {
      if (errno == ENOENT || errno == EACCES || errno == EIO || errno == ENOTDIR) kept += ow_list_line('+', p);
      continue;
    }
    // lstat judges the entry itself, so a symbolic link fails the regular-file test below instead
    // of passing as its target.
    if (::lstat(p.c_str(), &st) != 0) continue;  // renamed into place or removed before the end
    if (!S_ISREG(st.st_mode) || st.st_uid != ::getuid()) continue;
    if (::unlink(p.c_str()) == 0) log::info(OPEN_WRITES_LOG, "[STARTUP] removed {}, left by an ended run", p.string());
    else kept += ow_list_line('+', p);
  }
  // The list is removed or rewritten before the close releases the lock, so two sweeps do not work
  // on it at once.
  if (kept.empty()) {
    ::unlink(list.c_str());
  } else if (::ftruncate(fd, 0) == 0) {
    (void)::lseek(fd, 0, SEEK_SET);
    // Reading left the offset at the old end; without this seek the kept lines would follow a gap
    // of zero bytes.
    ow_write_all(fd, kept);
  }
  ::close(fd);
}

void ow_sweep_folder(const fs::path& folder, const fs::path& own) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path p = it->path();
    const std::string name = p.filename().string();
    if (p == own || name.size() <= OPEN_WRITES_LIST_SUFFIX.size() || !name.ends_with(OPEN_WRITES_LIST_SUFFIX)) continue;
    ow_sweep_list(p);
  }
}

}  // namespace

bool is_own_temporary_name(std::string_view name) {
  // ".<name>.lumora-tmp-<16 hex>"
  const auto mark = name.rfind(TEMPORARY_WRITE_MARK);
  // In ".a.lumora-tmp-" plus 16 hex digits the mark stands at 2 and the size is 30, so 30 - 2 - 12
  // leaves the 16 required. A mark below 2 would mean no name after the dot.
  if (name.size() > 1 && name[0] == '.' && mark != std::string_view::npos && mark >= 2 &&
      name.size() - mark - TEMPORARY_WRITE_MARK.size() == 16 && ow_all_hex(name.substr(mark + TEMPORARY_WRITE_MARK.size())))
    return true;
  // "lumora-download-<uuid>.part"
  constexpr std::string_view prefix = "lumora-download-", suffix = ".part";
  if (name.size() != prefix.size() + 36 + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix))
    return false;
  const std::string_view id = name.substr(prefix.size(), 36);
  for (std::size_t i = 0; i < id.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? id[i] != '-' : !ow_all_hex(id.substr(i, 1))) return false;
  }
  return true;
}

void open_run_write_list(const fs::path& data_dir) {
  auto& l = ow_run_list();
  const fs::path folder = data_dir / OPEN_WRITES_FOLDER;
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    log::warn(OPEN_WRITES_LOG, "[STARTUP] no list of open writes in {}: {}", folder.string(), std::strerror(errno));
    return;
  }
  std::lock_guard lock(l.mu);
  // Closing the earlier list gives up its lock, so the sweep below, which is given no list to
  // skip, can treat it like that of an ended run.
  if (l.fd >= 0) {
    ::close(l.fd);
    l.fd = -1;
  }
  ow_sweep_folder(folder, {});
  const fs::path file = folder / (new_uuid_v4() + std::string(OPEN_WRITES_LIST_SUFFIX));
  // O_APPEND makes the next note land at offset 0 after ow_note has truncated the file. O_CLOEXEC
  // keeps a started program from inheriting the descriptor, and with it the lock, beyond this
  // run's end.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    log::warn(OPEN_WRITES_LOG, "[STARTUP] no list of open writes in {}: {}", folder.string(), std::strerror(errno));
    if (fd >= 0) ::close(fd);
    return;
  }
  l.folder = folder;
  l.file = file;
  l.fd = fd;
  l.open = 0;
}

void sweep_ended_run_writes() {
  auto& l = ow_run_list();
  fs::path folder, own;
  {
    // Only the two paths are copied under the mutex; the sweep runs without it, so notes from
    // other threads do not wait for the disk.
    std::lock_guard lock(l.mu);
    if (l.fd < 0) return;
    folder = l.folder;
    own = l.file;
  }
  ow_sweep_folder(folder, own);
}

void note_open_write(const fs::path& temporary) { ow_note('+', temporary); }
void note_closed_write(const fs::path& temporary) { ow_note('-', temporary); }

}  // namespace lumora
