// Files the interface writes in pieces, each too large a file for one
// request (fs/write_file_begin, fs/write_file_piece, fs/write_file_commit,
// fs/write_file_abort in plugins.hpp). A write is known by a random id,
// belongs to the window that began it and holds a temporary sibling of its
// target (base/file_write.hpp) until it is committed. Aborted, failed in any
// step, left unused past the idle limit, or still open when the run ends, it
// removes its sibling; its target is never touched.
//
// Thread-safe.
#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/file_write.hpp"
#include "base/open_table.hpp"
#include "base/result.hpp"

namespace lumora::platform {

class PiecedWrites {
 public:
  struct Open {
    AtomicFileWrite file;
    std::string path;    // as the caller named it, checked again at commit
    std::string window;  // the label of the window that began it
  };
  static constexpr std::size_t MAX_OPEN = OpenTable<Open>::MAX_OPEN;

  explicit PiecedWrites(std::chrono::milliseconds idle_limit = std::chrono::minutes(10)) : open_(idle_limit, "written") {}

  // Opens a write to target (already checked; path is its text as given);
  // answers its id. Writes idle past the limit are dropped first.
  Result<std::string> begin(const std::filesystem::path& target, std::string path, std::string window);
  // Adds bytes at offset, which must be where the write ends; any failure
  // drops the write.
  Status append(std::string_view id, std::string_view window, std::uint64_t offset, std::string_view bytes);
  // Hands the write over (to be committed or dropped); nullopt when no write
  // of that window has the id.
  std::optional<Open> take(std::string_view id, std::string_view window);

  std::size_t open_count() const { return open_.size(); }

 private:
  OpenTable<Open> open_;
};

}  // namespace lumora::platform
