// The board file mapped read-only: the scene reader and the resolver share
// one view of it, and pages a large board does not need stay on disk.
//
// Another program may shorten the file while it is read. A read of a mapped
// page past the new end would kill the process (SIGBUS); here such a page is
// replaced by zeros and the mapping marked, so the import can stop with a
// clear error instead. The readers bound every read, so zeros are just
// another damaged board to them.
#pragma once
#include <cstdint>
#include <filesystem>
#include <span>
#include <system_error>

#include "base/result.hpp"

namespace lumora::pur_import {

inline constexpr std::string_view BOARD_SHORTENED_TEXT = "the board file was shortened while it was read";

class MappedBoard {
 public:
  // Regular files only (src/base/file_read.*).
  static Result<MappedBoard, std::error_code> open(const std::filesystem::path& path);
  MappedBoard() = default;
  MappedBoard(MappedBoard&& o) noexcept;
  MappedBoard& operator=(MappedBoard&&) = delete;
  MappedBoard(const MappedBoard&) = delete;
  ~MappedBoard();

  std::span<const std::uint8_t> bytes() const { return {data_, data_ ? size_ : 0}; }
  // Whether a read met a page the file no longer has.
  bool shortened() const;
  // Mapped pages a read touched count in the process's resident size,
  // though the kernel's file cache holds them; this lets them go (the next
  // read faults them in again from the cache), so a large board is not
  // held whole.
  void drop_resident_pages() const;

 private:
  const std::uint8_t* data_ = nullptr;
  std::uint64_t size_ = 0;
  int slot_ = -1;
};

}  // namespace lumora::pur_import
