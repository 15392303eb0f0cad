// Cropping an image file and the crop backups that make an in-place crop
// undoable. The commands touch no database row and no thumbnail.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace lumora::dispatch {
class CommandRegistry;
}

namespace lumora::thumbnail {

struct CropRegion {
  double x = 0, y = 0, w = 1, h = 1;  // fractions of the upright image's sides
};

struct CropResult {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t size_in_bytes = 0;
};
void to_json(nlohmann::ordered_json& j, const CropResult& r);

// Decodes the source, turns it upright, cuts the region, encodes it by the
// hint ("png", "jpeg", "webp") into "<output>.tmp" and renames that over the
// output. Until the rename the output (and, in place, the source) is
// untouched. Blocking: call off the command threads.
Result<CropResult> crop_image_file(const std::filesystem::path& source, const std::filesystem::path& output,
                                   CropRegion region, std::string_view format_hint);

inline constexpr const char* CROP_BACKUP_FOLDER = "lumora-crop-backups";

// Copies the source to <app data>/lumora-crop-backups/<entity id>/<ms>.<ext>.
// The entity id must be one safe file-name component.
Result<std::filesystem::path> crop_backup_create_in(const std::filesystem::path& app_data_dir,
                                                    std::string_view entity_id,
                                                    const std::filesystem::path& source, std::uint64_t now_ms);
// Copies a backup over the target through "<target>.tmp". The backup must
// be a file made by crop_backup_create_in.
Status crop_backup_restore(const std::filesystem::path& backup, const std::filesystem::path& target);
// Deletes one backup; never fails, and deletes nothing that is not a backup.
void crop_backup_purge(const std::filesystem::path& backup);

// At start: removes the whole backup folder, logging the outcome. It also
// fixes the folder that restore and purge accept backups from.
void purge_crop_backups(const std::filesystem::path& app_data_dir);

void register_crop_commands(dispatch::CommandRegistry& reg);

}  // namespace lumora::thumbnail
