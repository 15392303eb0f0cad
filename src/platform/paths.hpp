// The application's own folders: data under $XDG_DATA_HOME (default
// ~/.local/share), named by the application identifier, with logs/ inside.
#pragma once
#include <filesystem>
#include <string>

#include "base/result.hpp"

namespace lumora::platform {

Result<std::filesystem::path> resolve_app_data_dir(const std::string& identifier);
Result<std::filesystem::path> resolve_app_log_dir(const std::string& identifier);

}  // namespace lumora::platform
