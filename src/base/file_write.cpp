/*
 * Replaces a file by writing a temporary sibling and renaming it over the target, so the target's
 * name leads to the old contents until the new ones are complete. The order is open, any number of
 * appends, then one commit. A failed system call while appending or committing, or destruction
 * before commit, goes through discard, which ends the write and drops the temporary.
 */
#include "base/file_write.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

#include "base/open_writes.hpp"
#include "base/path_safety.hpp"

namespace lumora {

namespace fs = std::filesystem;

namespace {
std::string errno_text(int code) {
  const std::error_code ec(code, std::system_category());
  return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}
}  // namespace

Result<AtomicFileWrite> AtomicFileWrite::open(const fs::path& target) {
  unsigned char raw[8];
  randombytes_buf(raw, sizeof raw);
  char hex[17];
  sodium_bin2hex(hex, sizeof hex, raw, sizeof raw);
  // Kept in the target's own folder because rename cannot cross file systems. Eight random bytes
  // make 16 hex digits, plus the terminator: hex[17].
  fs::path tmp = target.parent_path() / ("." + target.filename().string() + std::string(TEMPORARY_WRITE_MARK) + hex);
  // O_EXCL makes a name already taken an error instead of writing into that file.
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return err(errno_text(errno));
  note_open_write(tmp);  // so a killed run's sibling is found at the next start
  return AtomicFileWrite(target, std::move(tmp), fd);
}

AtomicFileWrite::AtomicFileWrite(fs::path target, fs::path temporary, int fd)
    : target_(std::move(target)), temporary_(std::move(temporary)), fd_(fd) {}

AtomicFileWrite::AtomicFileWrite(AtomicFileWrite&& other) noexcept
    : target_(std::move(other.target_)),
      temporary_(std::move(other.temporary_)),
      fd_(std::exchange(other.fd_, -1)),
      size_(other.size_),
      ended_(std::exchange(other.ended_, true)) {
  // A moved-from path has no guaranteed value; clearing it keeps the other object's discard from
  // unlinking the file now owned here.
  other.temporary_.clear();
}

AtomicFileWrite& AtomicFileWrite::operator=(AtomicFileWrite&& other) noexcept {
  if (this != &other) {
    discard();
    target_ = std::move(other.target_);
    temporary_ = std::move(other.temporary_);
    other.temporary_.clear();
    fd_ = std::exchange(other.fd_, -1);
    size_ = other.size_;
    ended_ = std::exchange(other.ended_, true);
  }
  return *this;
}

AtomicFileWrite::~AtomicFileWrite() { discard(); }

// Can run repeatedly: afterwards fd_ is -1 and the path empty, so the destructor finds nothing
// left to do.
void AtomicFileWrite::discard() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  if (!temporary_.empty()) {
    ::unlink(temporary_.c_str());
    note_closed_write(temporary_);
  }
  temporary_.clear();
  ended_ = true;
}

Status AtomicFileWrite::append(std::string_view bytes) {
  if (ended_ || fd_ < 0) return err("the write has already ended");
  std::size_t done = 0;
  while (done < bytes.size()) {
    // A write may take fewer bytes than asked, so the loop resumes at done.
    ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, since the calls in discard can overwrite errno.
      const int code = errno;
      discard();
      return err(errno_text(code));
    }
    done += static_cast<std::size_t>(n);
  }
  size_ += bytes.size();
  return {};
}

Status AtomicFileWrite::commit(const BeforeRenameHook& before_rename) {
  if (ended_ || fd_ < 0) return err("the write has already ended");
  struct stat old {};
  // An existing target passes its mode bits on to its replacement; a new one keeps the mode given
  // at open.
  if (::stat(target_.c_str(), &old) == 0) (void)::fchmod(fd_, old.st_mode & 07777);
  // Contents go to disk before the rename; otherwise a crash could leave the target's name on
  // incomplete data.
  if (::fsync(fd_) != 0) {
    const int code = errno;
    discard();
    return err(errno_text(code));
  }
  // fd_ becomes -1 even when close fails, so discard cannot close a number that may since have
  // been reused.
  const int closed = ::close(std::exchange(fd_, -1));
  if (closed != 0) {
    const int code = errno;
    discard();
    return err(errno_text(code));
  }
  if (before_rename) before_rename(temporary_);
  if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
    const int code = errno;
    discard();
    return err(errno_text(code));
  }
  // The temporary name is gone after the rename; clearing it leaves discard nothing to unlink.
  note_closed_write(temporary_);
  temporary_.clear();
  ended_ = true;
  return {};
}

Status write_file_atomically(const fs::path& target, std::string_view bytes, const BeforeRenameHook& before_rename) {
  auto w = AtomicFileWrite::open(target);
  if (!w) return err(std::move(w).error());
  if (auto a = w->append(bytes); !a) return a;
  return w->commit(before_rename);
}

}  // namespace lumora
