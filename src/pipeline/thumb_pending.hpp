// The images a workspace still has to bring through thumbnail generation:
// live image files whose phash is NULL or empty. Their keyset pages, their
// count, and the reset that makes every live image pending again.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/connection.hpp"
#include "base/result.hpp"

namespace lumora::pipeline {

inline constexpr std::size_t THUMBNAIL_PAGE_SIZE = 50'000;

struct ThumbnailCandidate {
  std::string id;
  std::string path;
  std::string name;
  std::optional<std::int64_t> updatedAtMs;  // absent when updatedAt is no RFC 3339 date-time
  std::optional<std::string> contentTags;
  std::optional<std::int64_t> rating;
  std::optional<std::string> description;
  std::optional<std::string> creator;
  std::optional<std::string> sourceName;
  std::optional<std::string> rootId;

  // rating NULL and description, creator, sourceName each NULL or "".
  bool no_user_metadata() const;
};

// Up to THUMBNAIL_PAGE_SIZE pending rows with ids above `after` (from the
// first when absent), ascending id, on a pooled reader.
Result<std::vector<ThumbnailCandidate>, db::DbError> read_thumbnail_page(db::WorkspaceDb& db,
                                                                         const std::string& workspace_id,
                                                                         const std::optional<std::string>& after);

// Pooled reader; a negative count reads as 0.
Result<std::uint64_t, db::DbError> count_pending_thumbnails(db::WorkspaceDb& db, const std::string& workspace_id);

// Clears phash, visualFeatures, colorPalette and thumbnailHashed of every
// live image of the workspace in one statement under the writer lock;
// answers the changed-row count.
Result<std::uint64_t, db::DbError> reset_thumbnail_hashes(db::WorkspaceDb& db, const std::string& workspace_id);

// Makes pending every live image row, of any workspace of the database,
// that has a hash but no thumbnail file in `thumbs` (either layout); rows
// marked "FAILED" stay. Answers the changed-row count.
Result<std::uint64_t, db::DbError> reset_rows_without_thumbnail_files(db::WorkspaceDb& db,
                                                                      const std::filesystem::path& thumbs);

// RFC 3339 date-time ("T", "t" or a space between date and time; "Z", "z" or
// an offset) as Unix milliseconds, fractions cut to the millisecond (floor).
std::optional<std::int64_t> parse_rfc3339_ms(std::string_view text);

}  // namespace lumora::pipeline
