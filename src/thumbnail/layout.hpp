// Where an entity's thumbnail files live: "<folder>/<id[0..2]>/<id[2..4]>/",
// "xx/xx" for ids shorter than four bytes, plus the older flat layout
// directly in the folder. Ids become file names, so every helper that
// touches the disk first requires is_safe_id; an unsafe id gets no I/O.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/result.hpp"

namespace lumora::thumbnail {

inline constexpr const char* THUMBNAIL_FOLDER_NAME = "lumora-thumbnails";
// Beside the thumbnail folder, in the data folder: the database was replaced
// wholesale (an archive import, a restore, a recovery), so the rows' thumbnail
// state no longer speaks for the folder. The next thumbnail phase checks each
// row against its file and removes the marker.
inline constexpr const char* THUMBNAIL_CHECK_MARKER = ".lumora-thumbnail-check";

// Shard folder of the id (pure path building).
std::filesystem::path thumbnail_path(const std::filesystem::path& folder, std::string_view id);
// Shard folder / "<id>.<ext>".
std::filesystem::path thumbnail_file_path(const std::filesystem::path& folder, std::string_view id,
                                          std::string_view ext);

// First existing of: shard .webp, shard .gif, flat .jpg, .gif, .png, .webp.
// Nothing for an unsafe id.
std::optional<std::filesystem::path> find_existing_thumbnail(const std::filesystem::path& folder, std::string_view id);

// Deletes the id's thumbnails of other extensions (both layouts) and the
// flat copy of `kept`; never the proxy or poster. Ignores failures.
void remove_stale_thumbnails(const std::filesystem::path& folder, std::string_view id, std::string_view kept);

// Extension after the last dot of the file name, ASCII-lower-cased; nothing
// for no extension or a name whose only dot leads.
std::optional<std::string> lower_extension(const std::filesystem::path& path);

bool is_raw_extension(std::string_view lower_ext);

struct CappedRead {
  std::vector<std::uint8_t> bytes;
  bool truncated = false;
};

// Whole file, or the first 31,457,280 bytes of a camera RAW file. Read into
// `buffer`'s storage (its contents are overwritten) when it is large enough,
// so a caller can reuse one allocation across files.
Result<CappedRead, std::error_code> read_file_capped(const std::filesystem::path& path, std::string_view lower_ext,
                                                     std::vector<std::uint8_t> buffer = {});

}  // namespace lumora::thumbnail
