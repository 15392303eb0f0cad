/*
 * Describes the downloadable components, maps their ids to folders and URLs, and reports what is
 * installed on what kind of machine. The table in model_components is the root: lookups copy its
 * rows, and the path functions build folders from their ids. read_ai_status joins that table with
 * file checks on disk and two system queries, and to_json renders the result. Nothing but the
 * table is cached, so each status call sees the disk as it is then.
 */
#include "ai/catalogue.hpp"

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include <fmt/format.h>

#include "ai/build_settings.hpp"
#include "base/path_safety.hpp"
#include "base/utf8.hpp"


namespace lumora::ai {

// The ids double as folder names, and the download and delete code compares "runtime" and
// "embeddings" as literal text. Changing an id therefore cuts off folders already installed under
// the old one and those special cases.
const std::vector<ModelComponent>& model_components() {
  // Built on first use by whichever thread comes first; read-only after.
  static const std::vector<ModelComponent> rows = {
      {"runtime", "Tagging engine", "Required once, shared by every model.", {RUNTIME_FILE_NAME}, 46,
       "runtime/linux-x64"},
      {"embeddings", "General tags + semantic search",
       "SigLIP 2 large. Broad subject tags for any image, and the index behind semantic text search. Recommended "
       "for every device.",
       {"vision_model.onnx", "text_model.onnx", "tokenizer.json", "model_config.json", "revision.txt"}, 888,
       "embeddings"},
      {"ocr", "Text recognition (OCR)",
       "PP-OCRv4. Reads text inside images (screenshots, posters, comics) so you can search for it. Very light.",
       {"det.onnx", "rec.onnx", "dict.txt"}, 15, "ocr"},
      {"tagger-art", "Art tagger",
       "CAFormer B36. Detailed tags for illustrations and anime-style art (subjects, styles, composition).",
       {"model.onnx", "selected_tags.csv", "revision.txt"}, 515, "tagger-art"},
      {"captions", "Descriptions",
       "Florence-2. Writes a natural-language description for each image. Heavier; best on a fast machine.",
       {"vision_encoder.onnx", "embed_tokens.onnx", "encoder_model.onnx", "decoder_model_merged.onnx",
        "tokenizer.json", "model_config.json"},
       525, "captions"},
  };
  return rows;
}

std::optional<ModelComponent> find_component(std::string_view id) {
  for (const auto& c : model_components())
    if (c.id == id) return c;
  return std::nullopt;
}

std::filesystem::path models_dir(const std::filesystem::path& app_data_dir) { return app_data_dir / "models"; }

// An unsafe id gives an empty path, which callers must test for before joining a file name to it.
std::filesystem::path component_dir(const std::filesystem::path& app_data_dir, std::string_view id) {
  // Callers pass catalogue ids; anything else never reaches the disk.
  if (!is_safe_id(id)) return {};
  return models_dir(app_data_dir) / std::string(id);
}

// For "ocr" this is models/.ocr.staging, a sibling of models/ocr, so installing can be a rename
// within one folder.
std::filesystem::path staging_dir(const std::filesystem::path& app_data_dir, std::string_view id) {
  if (!is_safe_id(id)) return {};
  return models_dir(app_data_dir) / fmt::format(".{}.staging", id);
}

std::filesystem::path runtime_library_path(const std::filesystem::path& app_data_dir) {
  return models_dir(app_data_dir) / "runtime" / RUNTIME_FILE_NAME;
}

namespace {
// stat follows symbolic links, so a link to a regular file counts as one.
bool is_regular_file_at(const std::filesystem::path& p) {
  struct stat st{};
  return !p.empty() && ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}
}  // namespace

bool component_installed(const ModelComponent& component, const std::filesystem::path& app_data_dir) {
  const auto dir = component_dir(app_data_dir, component.id);
  // Without this test, an empty folder joined with "det.onnx" would be a relative path and would
  // look in the working directory.
  if (dir.empty()) return false;
  for (const auto& f : component.files)
    if (!is_regular_file_at(dir / f)) return false;
  return true;
}

bool onnx_runtime_installed(const std::filesystem::path& app_data_dir) {
  return is_regular_file_at(runtime_library_path(app_data_dir));
}

std::string model_download_base() {
  if (const char* v = std::getenv("LUMORA_AI_MODELS_BASE_URL"); v && is_valid_utf8(v)) return v;
  return default_models_base();
}

// The parts are joined as they stand: folder "ocr" and file "det.onnx" under base B give
// B/ocr/det.onnx.
std::string model_download_url(const ModelComponent& component, std::string_view file) {
  return fmt::format("{}/{}/{}", model_download_base(), component.remote_folder, file);
}

Result<std::filesystem::path> app_data_dir_or_error(platform::App& app) {
  auto dir = app.app_data_dir();
  if (!dir) return err("resolve app data dir: " + dir.error());
  return *dir;
}

// The higher tier is tried first, and the weaker of the two figures decides: 8 processors with
// 32000 MiB give "standard", 12 processors with 7900 MiB give "basic".
std::string suggested_tier(std::uint32_t cpu_cores, std::uint64_t total_ram_bytes) {
  constexpr std::uint64_t MIB = 1'048'576;
  if (cpu_cores >= 12 && total_ram_bytes >= 16000 * MIB) return "full";
  if (cpu_cores >= 6 && total_ram_bytes >= 8000 * MIB) return "standard";
  return "basic";
}

DeviceInfo device_info_from(std::uint32_t cpu_cores, std::uint64_t total_ram_bytes) {
  // The division rounds down for display, while the tier is chosen from the exact bytes. One byte
  // short of 16000 MiB shows as 15999.
  return {cpu_cores, total_ram_bytes / 1'048'576, suggested_tier(cpu_cores, total_ram_bytes)};
}

std::uint32_t logical_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // The affinity mask comes first because it respects pinning: a process held to 4 of 16
  // processors reports 4.
  if (::sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<std::uint32_t>(n);
  }
  const unsigned hw = std::thread::hardware_concurrency();
  // hardware_concurrency may return 0 when it cannot tell, and the result here is at least 1.
  return hw ? hw : 1;
}

std::uint64_t total_physical_memory() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page = ::sysconf(_SC_PAGE_SIZE);
  // sysconf returns -1 on failure, which the casts below would turn into a huge number. The 0
  // returned instead leads to the "basic" tier.
  if (pages <= 0 || page <= 0) return 0;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page);
}

AiStatus read_ai_status(const std::filesystem::path& app_data_dir) {
  AiStatus s;
  for (const auto& c : model_components()) s.components.push_back({c, component_installed(c, app_data_dir)});
  s.device = device_info_from(logical_processors(), total_physical_memory());
  s.runtimeInstalled = onnx_runtime_installed(app_data_dir);
  return s;
}

nlohmann::ordered_json to_json(const AiStatus& status) {
  nlohmann::ordered_json components = nlohmann::ordered_json::array();
  for (const auto& cs : status.components) {
    nlohmann::ordered_json j;
    j["id"] = cs.component.id;
    j["name"] = cs.component.name;
    j["description"] = cs.component.description;
    j["files"] = cs.component.files;
    j["approxSizeMb"] = cs.component.approxSizeMb;
    j["installed"] = cs.installed;
    components.push_back(std::move(j));
  }
  nlohmann::ordered_json device;
  device["cpuCores"] = status.device.cpuCores;
  device["totalRamMb"] = status.device.totalRamMb;
  device["suggestedTier"] = status.device.suggestedTier;
  nlohmann::ordered_json out;
  out["runtimeInstalled"] = status.runtimeInstalled;
  out["components"] = std::move(components);
  out["device"] = std::move(device);
  return out;
}

}  // namespace lumora::ai
