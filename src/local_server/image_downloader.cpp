/*
 * Saves one image through the downloads module, then reads the metadata back from the written
 * file, so failed metadata reading never turns a finished download into an error.
 */
#include "local_server/image_downloader.hpp"

#include "base/log.hpp"
#include "files/download.hpp"

namespace lumora::local_server {

namespace {
constexpr std::string_view IMAGE_DOWNLOADER_TARGET = "lumora_lib::local_server::image_downloader";
}

std::optional<metadata::ExtractedMetadata> extract_download_metadata(const std::filesystem::path& path) {
  auto extracted = metadata::extract_metadata_from_path(path);
  if (!extracted) {
    log::warn(IMAGE_DOWNLOADER_TARGET, "[IMPORT] Metadata extraction failed for {}: {}", path.string(),
              extracted.error().display());
    return std::nullopt;
  }
  // A file that was read but holds no values gives nullopt too, just without the warning.
  if (extracted->empty()) return std::nullopt;
  return std::move(extracted).value();
}

Result<DownloadedImage> download_image(const std::string& url, const std::optional<std::string>& referer_url,
                                       const std::filesystem::path& folder) {
  auto name = files::download_image(url, referer_url, folder);
  if (!name) return err(std::move(name).error());
  if (name->empty()) return err("Invalid file path");
  DownloadedImage out;
  // Must run before the next line, which moves the name out of the result used here for the path.
  out.metadata = extract_download_metadata(folder / *name);
  out.filename = std::move(name).value();
  return out;
}

}  // namespace lumora::local_server
