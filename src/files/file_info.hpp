// File information, folder listings, image sizes from headers and the raw
// bytes of a file.
//
// Log target: lumora_lib::file_processor_command.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace lumora::files {

// ---- File information --------------------------------------------------------

struct FileInfo {
  std::string path;  // parent folder
  std::string name;
  std::optional<std::string> extension;
  bool is_dir = false;
  bool is_symlink = false;
  bool is_hidden = false;
  bool readonly = false;
  std::uint64_t size = 0;
  std::optional<std::int64_t> created_at;  // ms since 1970; none before 1970
  std::optional<std::int64_t> updated_at;
  std::string file_type;  // image, video, audio, pdf, text, canvas, directory, file
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
};
void to_json(nlohmann::ordered_json& j, const FileInfo& f);

struct ImageSize {
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;  // both present or both absent
};

// The coarse type of a name's extension (never "directory").
std::string classify_file_type(const std::optional<std::string>& extension);

// None only when the path's metadata (links followed) cannot be read.
std::optional<FileInfo> read_file_info(const std::filesystem::path& path, bool skip_dimensions);
// Pixel size from the file's header (SVG and HEIF through their libraries,
// camera RAW files from their decoded embedded preview); never fails.
ImageSize open_image_for_decode(const std::filesystem::path& path);

// The EXIF orientation (1-8) of an image file, used to swap width and height
// for quarter turns. Unset: no orientation is applied.
using OrientationReader = std::function<std::optional<std::uint16_t>(const std::filesystem::path&)>;
void set_orientation_reader(OrientationReader reader);

Result<FileInfo> get_file_metadata(const std::string& path);
// Every entry below the folder (hidden ones too, links not followed), the
// folder itself and lumora's own data folders left out; order unspecified.
std::vector<FileInfo> scan_directory(const std::string& path, const std::optional<std::vector<std::string>>& allowed_types,
                                     bool skip_dimensions);

// The file's bytes; "read <path>: <system error>" on failure.
Result<std::vector<std::uint8_t>> read_file_bytes(const std::string& path);

}  // namespace lumora::files
