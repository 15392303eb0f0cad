/*
 * Holds file-dialog requests under random tickets and does the disk work for a chooser drawn by
 * the page. A request is stored by issue, may be looked up repeatedly with find, and ends with
 * take; those three share one queue under a mutex. The free functions keep no state and know
 * nothing of tickets, so the caller has to match a ticket to a request before using them. Paths to
 * list, to accept or to start from first go through clean_absolute, and the later steps rely on
 * that form.
 */
#include "platform/chooser.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "base/path_safety.hpp"
#include "base/utf8.hpp"

namespace lumora::platform {

namespace fs = std::filesystem;

std::string ChooserTickets::issue(const FileDialogRequest& request) {
  unsigned char raw[16];
  randombytes_buf(raw, sizeof raw);
  char hex[33];
  // 16 random bytes become 32 hex digits, and sodium_bin2hex also writes a terminating NUL, hence
  // the 33-byte buffer.
  sodium_bin2hex(hex, sizeof hex, raw, sizeof raw);
  std::lock_guard lock(mu_);
  while (open_.size() >= MAX_OPEN) open_.pop_front();
  // Added at the back after the loop has made room, so the queue stays in order of issue and never
  // holds more than MAX_OPEN entries.
  open_.push_back({hex, request});
  return hex;
}

// Returns a copy, which stays valid after the lock is released even if the ticket is then taken or
// dropped. A ticket of another window gives the same nullopt as an unknown one. Sizes are compared
// first because sodium_memcmp reads the same number of bytes from both sides.
std::optional<FileDialogRequest> ChooserTickets::find(std::string_view ticket, std::string_view window_label) const {
  std::lock_guard lock(mu_);
  for (const auto& e : open_)
    if (e.ticket.size() == ticket.size() && sodium_memcmp(e.ticket.data(), ticket.data(), ticket.size()) == 0)
      return e.request.window_label == window_label ? std::optional(e.request) : std::nullopt;
  return std::nullopt;
}

std::optional<FileDialogRequest> ChooserTickets::take(std::string_view ticket, std::string_view window_label) {
  std::lock_guard lock(mu_);
  for (auto it = open_.begin(); it != open_.end(); ++it) {
    if (it->ticket.size() != ticket.size() || sodium_memcmp(it->ticket.data(), ticket.data(), ticket.size()) != 0)
      continue;
    // Returns before the erase, so asking from the wrong window leaves the ticket open for its
    // owner.
    if (it->request.window_label != window_label) return std::nullopt;
    // Moved out first, since erase destroys the entry and invalidates the iterator.
    auto request = std::move(it->request);
    open_.erase(it);
    return request;
  }
  return std::nullopt;
}

namespace {

std::string os_text(int code) {
  return std::error_code(code, std::system_category()).message() + " (os error " + std::to_string(code) + ")";
}

// Absolute, no control bytes, "." and ".." resolved lexically, no trailing "/".
Result<std::string> clean_absolute(std::string_view path) {
  if (path.empty() || path.front() != '/') return err("the path must be absolute");
  if (has_control_bytes(path)) return err("the path holds control characters");
  // Works on the text alone: "/a/./b/../c/" becomes "/a/c/", then "/a/c" after the loop. A ".."
  // after a symbolic link removes the link's name and does not follow its target.
  std::string out = fs::path(std::string(path)).lexically_normal().string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

// Expects a path from clean_absolute: "/a/b" gives "/a", "/a" gives "/", and "/" has no parent.
std::optional<std::string> parent_of(const std::string& path) {
  if (path == "/") return std::nullopt;
  auto slash = path.rfind('/');
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

}  // namespace

Result<FolderListing> list_folder(std::string_view raw, bool with_files, bool hidden, std::size_t cap) {
  auto path = clean_absolute(raw);
  if (!path) return err(path.error());
  // O_NONBLOCK: a FIFO at the path never blocks the call.
  int fd = ::open(path->c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // Saved at once, because building the message may change errno.
    const int e = errno;
    if (e == ENOENT) return err("No such folder: " + *path);
    if (e == ENOTDIR) return err("Not a folder: " + *path);
    return err(os_text(e));
  }
  // On success the stream owns the descriptor and closedir releases both; on failure it is still
  // ours to close.
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    const int e = errno;
    ::close(fd);
    return err(os_text(e));
  }
  FolderListing out;
  out.path = *path;
  out.parent = parent_of(*path);
  while (dirent* d = ::readdir(dir)) {
    const char* name = d->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    if (!hidden && name[0] == '.') continue;
    if (!is_valid_utf8(name) || has_control_bytes(name)) continue;
    bool is_dir = d->d_type == DT_DIR;
    bool is_file = d->d_type == DT_REG;
    // The entry type is missing on some file systems and says only "link" for a link. Flag 0 makes
    // fstatat follow the link, and the name is resolved against the open folder.
    if (d->d_type == DT_LNK || d->d_type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(::dirfd(dir), name, &st, 0) != 0) continue;  // a dangling link
      is_dir = S_ISDIR(st.st_mode);
      is_file = S_ISREG(st.st_mode);
    }
    if (!is_dir && !(with_files && is_file)) continue;
    // Tested only once a further entry has passed the filters: with a cap of 2, two matches are a
    // complete listing and a third sets truncated.
    if (out.entries.size() >= cap) {
      out.truncated = true;
      break;
    }
    out.entries.push_back({name, is_dir});
  }
  ::closedir(dir);
  return out;
}

// One unfit path fails the whole answer. The single-path rule counts the paths as given, so two
// spellings of one file are refused there, before duplicates are merged.
Result<std::vector<std::string>> check_chooser_answer(const FileDialogRequest& request,
                                                      const std::vector<std::string>& paths) {
  if (paths.empty()) return err("the answer names no path");
  const bool several = request.kind == FileDialogRequest::Kind::Open && request.multiple;
  if (!several && paths.size() != 1) return err("the answer must name one path");
  std::vector<std::string> out;
  for (const auto& raw : paths) {
    auto path = clean_absolute(raw);
    if (!path) return err(path.error());
    if (*path == "/" && request.kind == FileDialogRequest::Kind::Save) return err("Not a file name: /");
    struct stat st {};
    const bool exists = ::stat(path->c_str(), &st) == 0;
    // The target may be missing or an existing non-folder; what must exist is its parent folder.
    if (request.kind == FileDialogRequest::Kind::Save) {
      if (exists && S_ISDIR(st.st_mode)) return err("That is a folder: " + *path);
      struct stat parent {};
      const auto up = parent_of(*path);
      if (!up || ::stat(up->c_str(), &parent) != 0 || !S_ISDIR(parent.st_mode)) return err("No such folder: " + up.value_or("/"));
    } else if (request.directory) {
      if (!exists) return err("No such folder: " + *path);
      if (!S_ISDIR(st.st_mode)) return err("Not a folder: " + *path);
    } else {
      if (!exists) return err("No such file: " + *path);
      if (!S_ISREG(st.st_mode)) return err("Not a file: " + *path);
    }
    // Compared after normalising, so "/a/b" and "/a/./b" yield one entry, at the place of the
    // first.
    if (std::find(out.begin(), out.end(), *path) == out.end()) out.push_back(std::move(*path));
  }
  return out;
}

// Goes up one level at most: for a missing "/x/y/new.png" it tries "/x/y", then falls back to
// home. An empty or relative default path goes straight to home.
std::string chooser_start_folder(const FileDialogRequest& request, const std::string& home) {
  auto path = clean_absolute(request.default_path);
  if (path) {
    struct stat st {};
    if (::stat(path->c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return *path;
    if (auto up = parent_of(*path)) {
      struct stat pst {};
      if (::stat(up->c_str(), &pst) == 0 && S_ISDIR(pst.st_mode)) return *up;
    }
  }
  return home.empty() ? std::string("/") : home;
}

std::string chooser_default_name(const FileDialogRequest& request) {
  if (request.kind != FileDialogRequest::Kind::Save || request.default_path.empty()) return {};
  const std::string& p = request.default_path;
  if (p.back() == '/' || has_control_bytes(p)) return {};
  // A bare name ("board.png") or the last part of a path.
  std::string name = p.substr(p.rfind('/') == std::string::npos ? 0 : p.rfind('/') + 1);
  if (name == "." || name == "..") return {};
  struct stat st {};
  // Only an absolute path is looked up, as a relative one would depend on the working directory.
  // An existing folder proposes no name.
  if (p.front() == '/' && ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
  return name;
}

}  // namespace lumora::platform
