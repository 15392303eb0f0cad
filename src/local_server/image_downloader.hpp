// One received image reference (an http(s) URL or a base64 data: URL) into
// one file in a folder, with the embedded metadata of what was written. The
// fetching, naming and saving are the downloads' own (files/download.hpp):
// guarded addresses, three tries, sniffed extension, a hidden sibling
// renamed onto a free name, so a final name never holds a partial file.
//
// Log target: lumora_lib::local_server::image_downloader.
#pragma once
#include <filesystem>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "metadata/extractor.hpp"

namespace lumora::local_server {

struct DownloadedImage {
  std::string filename;  // the final component of the file written
  std::optional<metadata::ExtractedMetadata> metadata;
};

// The file's metadata when it could be read and holds at least one value;
// a failure is logged as a warning and gives nothing.
std::optional<metadata::ExtractedMetadata> extract_download_metadata(const std::filesystem::path& path);

// Downloads into an existing folder (never created here). The error is the
// failure's text, as the import route reports it per image.
Result<DownloadedImage> download_image(const std::string& url, const std::optional<std::string>& referer_url,
                                       const std::filesystem::path& folder);

}  // namespace lumora::local_server
