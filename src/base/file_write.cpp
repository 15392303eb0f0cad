#include "base/file_write.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "base/path_safety.hpp"

namespace lumora {

namespace {
std::string errno_text(int code) {
  const std::error_code ec(code, std::system_category());
  return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}
}  // namespace

Status write_file_atomically(const std::filesystem::path& target, std::string_view bytes,
                             const BeforeRenameHook& before_rename) {
  unsigned char raw[8];
  randombytes_buf(raw, sizeof raw);
  char hex[17];
  sodium_bin2hex(hex, sizeof hex, raw, sizeof raw);
  const std::filesystem::path tmp =
      target.parent_path() / ("." + target.filename().string() + std::string(TEMPORARY_WRITE_MARK) + hex);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return err(errno_text(errno));
  auto fail = [&tmp](int code) -> Status {
    ::unlink(tmp.c_str());
    return err(errno_text(code));
  };
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int code = errno;
      ::close(fd);
      return fail(code);
    }
    done += static_cast<std::size_t>(n);
  }
  struct stat old {};
  if (::stat(target.c_str(), &old) == 0) (void)::fchmod(fd, old.st_mode & 07777);
  if (::fsync(fd) != 0) {
    const int code = errno;
    ::close(fd);
    return fail(code);
  }
  if (::close(fd) != 0) return fail(errno);
  if (before_rename) before_rename(tmp);
  if (::rename(tmp.c_str(), target.c_str()) != 0) return fail(errno);
  return {};
}

}  // namespace lumora
