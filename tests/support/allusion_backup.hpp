// Backups in the Dexie export form the Allusion importer reads, written by
// the tests: the envelope, the three tables and files on disk to point at.
#pragma once
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "support/eagle_library.hpp"

namespace lumora::test {

inline nlohmann::json allusion_envelope(nlohmann::json files, nlohmann::json tags, nlohmann::json locations,
                                        nlohmann::json extra_tables = nlohmann::json::array()) {
  nlohmann::json tables = nlohmann::json::array(
      {{{"tableName", "files"}, {"inbound", true}, {"rows", std::move(files)}},
       {{"tableName", "tags"}, {"inbound", true}, {"rows", std::move(tags)}},
       {{"tableName", "locations"}, {"inbound", true}, {"rows", std::move(locations)}}});
  for (auto& t : extra_tables) tables.push_back(std::move(t));
  return {{"formatName", "dexie"},
          {"formatVersion", 1},
          {"data",
           {{"databaseName", "Allusion"}, {"databaseVersion", 9}, {"tables", nlohmann::json::array()},
            {"data", std::move(tables)}}}};
}

// A file row as the export writes it, with a `$types` entry for its dates.
inline nlohmann::json allusion_file_row(const std::string& id, const std::string& location_id,
                                        const std::string& relative, const std::filesystem::path& absolute,
                                        nlohmann::json tags = nlohmann::json::array()) {
  // Taken from the relative path alone, so the absolute path may name another file or none:
  // sub/a.png gives the name a.png.
  const std::string name = std::filesystem::path(relative).filename().string();
  // Still has its dot here (.png); the row stores png. A name without an extension needs the empty
  // check below, since substr(1) on an empty string throws.
  const std::string ext = std::filesystem::path(relative).extension().string();
  return {{"id", id},
          {"locationId", location_id},
          {"relativePath", relative},
          {"absolutePath", absolute.string()},
          {"tags", std::move(tags)},
          {"name", name},
          {"extension", ext.empty() ? "" : ext.substr(1)},
          {"size", 67},
          {"width", 1},
          {"height", 1},
          {"dateAdded", 1700000000000LL},
          {"dateCreated", 1600000000000LL},
          {"dateModified", 1600000000000LL},
          {"$types", {{"dateAdded", "date"}, {"dateCreated", "date"}, {"dateModified", "date"}}}};
}

inline std::filesystem::path write_allusion_backup(const std::filesystem::path& at, const nlohmann::json& envelope) {
  std::filesystem::create_directories(at.parent_path());
  // dump throws on a string that is not valid UTF-8, before the file is touched.
  write_bytes(at, envelope.dump(2));
  return at;
}

}  // namespace lumora::test
