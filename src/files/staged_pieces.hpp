// A browser tab's dropped or pasted file staged in pieces, so that a file of
// any size the window takes by its path a tab takes by its bytes, each call
// well under the request limit: stage_file_begin {name} answers an id;
// stage_file_piece {id, offset, data} adds base64 bytes where the file ends
// so far; stage_file_commit {id} names the whole in the staging folder and
// answers its path; stage_file_abort {id} drops it. A step that fails, for
// any reason, drops the file; so does a file left unused past the idle
// limit. Nothing is under the staged name until the commit.
//
// Thread-safe.
#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/open_table.hpp"
#include "base/result.hpp"
#include "files/download.hpp"

namespace lumora::files {

class StagedPieces {
 public:
  explicit StagedPieces(std::chrono::milliseconds idle_limit = std::chrono::minutes(10)) : open_(idle_limit, "staged") {}

  // A file to be named `name` in folder; its id.
  Result<std::string> begin(const std::filesystem::path& folder, std::string name);
  // Bytes at offset, which must be where the file ends so far.
  Status append(std::string_view id, std::uint64_t offset, std::string_view bytes);
  // The path the whole file got in its folder.
  Result<std::filesystem::path> commit(std::string_view id);
  // Drops the file; false when no file has the id.
  bool drop(std::string_view id);

  std::size_t open_count() const { return open_.size(); }

 private:
  struct Open {
    StagedBytes file;
    std::filesystem::path folder;
    std::string name;
  };
  OpenTable<Open> open_;
};

// The run's staged pieces.
StagedPieces& staged_pieces();

}  // namespace lumora::files
