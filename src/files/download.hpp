// Downloads of dropped web images into a private temporary folder.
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

// Where an address may be fetched from once resolved: tests allow loopback to
// reach their fixture server. Default: loopback, link-local and unspecified
// addresses are refused.
struct DownloadPolicy {
  bool allow_loopback = false;
  long timeout_seconds = 60;
  std::uint64_t max_bytes = 104'857'600;
};
void set_download_policy(DownloadPolicy policy);

// The per-user download folder "<tmp>/lumora-drag-drop-<uid>", created 0700
// and checked to be a real folder of this user (never a link).
Result<std::filesystem::path> download_folder(const std::filesystem::path& temp_root);

// Fetches an http(s) or base64 data: URL image into folder under a fresh
// name (created exclusively) and answers that name.
Result<std::string> download_image(const std::string& url, const std::optional<std::string>& referer_url,
                                   const std::filesystem::path& folder);

// The system's temporary folder: $TMPDIR when absolute, else /tmp.
std::filesystem::path system_temp_dir();

}  // namespace lumora::files
