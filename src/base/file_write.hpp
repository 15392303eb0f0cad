// Replacing a file so that a crash leaves either the old or the new bytes,
// never a mix: a unique temporary sibling is written, flushed, then renamed
// over the target.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

#include "base/result.hpp"

namespace lumora {

// Test seam: called with the temporary sibling once it is written and
// flushed, just before the rename (a test ends the process there).
using BeforeRenameHook = std::function<void(const std::filesystem::path& temporary)>;

// Writes `bytes` to `target` through a sibling named with
// TEMPORARY_WRITE_MARK; keeps the mode of a file it replaces. On failure the
// sibling is removed and the target is untouched; the error reads
// "<reason> (os error N)".
Status write_file_atomically(const std::filesystem::path& target, std::string_view bytes,
                             const BeforeRenameHook& before_rename = {});

// The same replacement with the bytes given a piece at a time. The target is
// touched only by commit(); a write dropped before it, or after any step
// failed, removes its sibling. Errors read as write_file_atomically's.
class AtomicFileWrite {
 public:
  // Creates the sibling (exclusively) beside target.
  static Result<AtomicFileWrite> open(const std::filesystem::path& target);

  AtomicFileWrite(AtomicFileWrite&& other) noexcept;
  AtomicFileWrite& operator=(AtomicFileWrite&& other) noexcept;
  AtomicFileWrite(const AtomicFileWrite&) = delete;
  AtomicFileWrite& operator=(const AtomicFileWrite&) = delete;
  ~AtomicFileWrite();

  Status append(std::string_view bytes);
  // Flushes the sibling and renames it over the target; done either way.
  Status commit(const BeforeRenameHook& before_rename = {});

  std::uint64_t size() const { return size_; }
  const std::filesystem::path& target() const { return target_; }
  const std::filesystem::path& temporary() const { return temporary_; }

 private:
  AtomicFileWrite(std::filesystem::path target, std::filesystem::path temporary, int fd);
  void discard();

  std::filesystem::path target_;
  std::filesystem::path temporary_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
  bool ended_ = false;
};

}  // namespace lumora
