// The fixed catalogue of downloadable model components, the layout of the
// models folder and the facts `ai_get_status` reports about the machine.
//
// Every other AI module names components by their catalogue id. Ids become
// folder names, so a path is only ever built from a row of this catalogue,
// never from an id as received.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "platform/app.hpp"

namespace lumora::ai {

struct ModelComponent {
  std::string id;
  std::string name;
  std::string description;
  std::vector<std::string> files;  // download order; all of them make an installed component
  std::uint32_t approxSizeMb = 0;
  std::string remote_folder;       // under the download base; never sent to the interface
};

// The runtime library's file name inside models/runtime.
inline constexpr const char* RUNTIME_FILE_NAME = "libonnxruntime.so.1";

// The five rows, in catalogue order; built once, read-only afterwards.
const std::vector<ModelComponent>& model_components();
// A copy of the row whose id equals `id` byte for byte; nothing otherwise.
std::optional<ModelComponent> find_component(std::string_view id);

std::filesystem::path models_dir(const std::filesystem::path& app_data_dir);
std::filesystem::path component_dir(const std::filesystem::path& app_data_dir, std::string_view id);
// <app data>/models/.<id>.staging
std::filesystem::path staging_dir(const std::filesystem::path& app_data_dir, std::string_view id);
std::filesystem::path runtime_library_path(const std::filesystem::path& app_data_dir);

// True when every file of the component is an existing regular file in its
// folder (tested in order, stopping at the first missing one; a folder under
// a file's name, or a file that cannot be examined, is missing).
bool component_installed(const ModelComponent& component, const std::filesystem::path& app_data_dir);
bool onnx_runtime_installed(const std::filesystem::path& app_data_dir);

// The download base: LUMORA_AI_MODELS_BASE_URL exactly as set when it is
// valid UTF-8, else the built-in endpoint. Read again at every call.
std::string model_download_base();
// "{base}/{remote folder}/{file}".
std::string model_download_url(const ModelComponent& component, std::string_view file);

// The application data folder, or "resolve app data dir: {}".
Result<std::filesystem::path> app_data_dir_or_error(platform::App& app);

struct DeviceInfo {
  std::uint32_t cpuCores = 0;
  std::uint64_t totalRamMb = 0;
  std::string suggestedTier;
};
// "full" (>= 12 processors and >= 16000 MiB), "standard" (>= 6 and >= 8000
// MiB) or "basic": both conditions of a tier must hold, and the limits are
// 16000 and 8000 MiB, not 16 and 8 GiB.
std::string suggested_tier(std::uint32_t cpu_cores, std::uint64_t total_ram_bytes);
DeviceInfo device_info_from(std::uint32_t cpu_cores, std::uint64_t total_ram_bytes);
// Logical processors this process may run on.
std::uint32_t logical_processors();
// Physical memory in bytes; 0 when the query fails.
std::uint64_t total_physical_memory();

struct ComponentStatus {
  ModelComponent component;
  bool installed = false;
};
struct AiStatus {
  bool runtimeInstalled = false;
  std::vector<ComponentStatus> components;
  DeviceInfo device;
};
AiStatus read_ai_status(const std::filesystem::path& app_data_dir);
nlohmann::ordered_json to_json(const AiStatus& status);

}  // namespace lumora::ai
