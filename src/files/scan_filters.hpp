// Names a folder scan never lists or enters.
//
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace lumora::files {

// The data folder's own backup, presence and thumbnail folder names, which
// may lie inside a content root: scans never list or enter them.
bool is_own_data_folder_name(std::string_view name);

}  // namespace lumora::files
