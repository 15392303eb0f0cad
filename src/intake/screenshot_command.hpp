// `capture`: a screenshot of the monitor under the pointer, written into a
// folder the caller names and, with import parameters, queued for import
// like the extension's images.
//
// Log target: lumora_lib::screenshot_command.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "dispatch/registry.hpp"
#include "platform/screen_capture.hpp"

namespace lumora::platform {
class App;
}

namespace lumora::intake {

struct CaptureImportParams {
  std::string workspaceId;
  std::string folderPath;
  std::optional<std::string> parentId;
};

struct CaptureResult {
  std::string path;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t size = 0;
};
void to_json(nlohmann::ordered_json& j, const CaptureResult& r);

// The import parameters from their object or three-element array form; the
// error names the argument and the command.
Result<CaptureImportParams> read_capture_import_params(const nlohmann::json& v);

// The monitor holding the pointer; the first one when none does.
std::size_t monitor_under_pointer(const std::vector<platform::MonitorRect>& monitors, platform::PointerPosition at,
                                  bool* matched = nullptr);

// A file name that is one plain component: not empty, no "/", not "." or
// "..", no NUL or control byte.
bool is_plain_file_name(const std::string& name);

Result<CaptureResult> capture(platform::App& app, const std::string& save_path, const std::optional<std::string>& filename,
                              const std::optional<CaptureImportParams>& import_params);

void register_screenshot_commands(dispatch::CommandRegistry& reg);

}  // namespace lumora::intake
