// Writes small libraries of the Eagle format for the import tests, the
// crash child and the benchmark: metadata.json with the folder tree,
// tags.json, and images/<id>.info/ with metadata.json, picture and thumbnail.
#pragma once
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "support/image_builders.hpp"

namespace lumora::test {

// A 1x1 PNG.
inline const std::string& tiny_png() {
  static const std::string png = [] {
    const ByteVec bytes = make_png(solid_image(1, 1, 10, 20, 30));
    return std::string(bytes.begin(), bytes.end());
  }();
  return png;
}

inline void write_bytes(const std::filesystem::path& p, const std::string& bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// 13 letters and digits from a number, as current libraries name items.
inline std::string eagle_item_id(std::uint64_t n) { return fmt::format("K{:012d}", n); }

class EagleLibraryWriter {
 public:
  explicit EagleLibraryWriter(std::filesystem::path dir, nlohmann::json folders = nlohmann::json::array())
      : dir_(std::move(dir)) {
    std::filesystem::create_directories(dir_ / "images");
    write_root(nlohmann::json{{"folders", std::move(folders)}, {"modificationTime", 1}, {"applicationVersion", "4"}});
    write_bytes(dir_ / "tags.json", R"({"historyTags":[],"starredTags":[]})");
  }
  const std::filesystem::path& dir() const { return dir_; }

  void write_root(const nlohmann::json& meta) const { write_bytes(dir_ / "metadata.json", meta.dump()); }

  // An item with a picture named after it and a thumbnail; `extra` is merged
  // into its metadata.
  std::filesystem::path add_item(const std::string& id, const std::string& name, const std::string& ext,
                                 const nlohmann::json& extra = nlohmann::json::object(),
                                 const std::string& folder_name = {}) const {
    const std::filesystem::path info = dir_ / "images" / ((folder_name.empty() ? id : folder_name) + ".info");
    nlohmann::json meta = {{"id", id},         {"name", name},      {"ext", ext},       {"size", 70},
                           {"btime", 1600000000000}, {"mtime", 1600000000000}, {"modificationTime", 1700000000000},
                           {"tags", nlohmann::json::array()}, {"folders", nlohmann::json::array()},
                           {"isDeleted", false}, {"url", ""},  {"annotation", ""}, {"width", 1}, {"height", 1}};
    for (auto it = extra.begin(); it != extra.end(); ++it) meta[it.key()] = it.value();
    write_bytes(info / "metadata.json", meta.dump());
    write_bytes(info / (name + "." + ext), tiny_png());
    write_bytes(info / (name + "_thumbnail.png"), tiny_png());
    return info;
  }

 private:
  std::filesystem::path dir_;
};

}  // namespace lumora::test
