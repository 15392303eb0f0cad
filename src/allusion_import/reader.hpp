// Reading an Allusion backup: one JSON file, the export of the program's
// database in the Dexie format. The envelope is read strictly; its rows are
// read one by one, so a bad row costs only itself.
#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace lumora::allusion_import {

// One row of the "files" table as stored.
struct RawFile {
  std::optional<std::string> id, locationId, relativePath, absolutePath;
  std::vector<std::string> tags;
  std::optional<std::string> extension;
  std::optional<double> size, width, height, dateAdded, dateCreated;
  // The key was there but held no readable date ("NaN", other text, null).
  bool dateAddedUnreadable = false, dateCreatedUnreadable = false;
};
// One row of the "tags" table.
struct RawTag {
  std::optional<std::string> id, name, color;
  std::vector<std::string> subTags;
};
// One row of the "locations" table.
struct RawLocation {
  std::optional<std::string> id, path;
};

// Each answers the record or the JSON reader's description of the fault.
Result<RawFile, std::string> read_raw_file(const nlohmann::json& row);
Result<RawTag, std::string> read_raw_tag(const nlohmann::json& row);
Result<RawLocation, std::string> read_raw_location(const nlohmann::json& row);

struct AllusionFile {
  std::string id;
  std::string locationId;
  std::string relativePath;
  std::string absolutePath;
  std::vector<std::string> tags;
  std::string extension;  // lower case, no dot, may be empty
  std::optional<std::int64_t> size, width, height;
  std::optional<std::int64_t> dateAdded;  // Unix ms; dateCreated when missing
  // Neither date could be read (missing, "NaN", other text, out of range):
  // the import's time stands in, and the report says so.
  bool undated = false;
};
struct AllusionTag {
  std::string id;
  std::string name;
  std::optional<std::string> color;
  std::vector<std::string> subTags;
};
struct AllusionLocation {
  std::string id;
  std::string path;
};
struct AllusionFileError {
  std::string fileId;
  std::string message;
};

// What the backup holds that the import leaves out, counted for its report.
struct AllusionLeftOut {
  std::uint64_t hiddenTags = 0;     // tag rows marked "isHidden": true
  std::uint64_t savedSearches = 0;  // rows of the "searches" table
};

struct AllusionBackup {
  std::vector<AllusionFile> files;
  std::vector<AllusionTag> tags;
  std::vector<AllusionLocation> locations;
  std::vector<AllusionFileError> rowErrors;
  std::uint64_t fileRowCount = 0;
  AllusionLeftOut leftOut;
};

struct AllusionPeekResult {
  std::uint64_t fileCount = 0;
  std::uint64_t tagCount = 0;
};

inline constexpr std::string_view NOT_DEXIE_TEXT = "Not a valid Allusion backup — expected a Dexie database export.";
inline constexpr std::string_view NO_CONTENTS_TEXT = "Not a valid Allusion backup — missing database contents.";
inline constexpr std::string_view NOT_ALLUSION_TEXT = "This Dexie backup isn't from Allusion.";
inline constexpr std::string_view EMPTY_BACKUP_TEXT = "This Allusion backup is empty (no files or tags).";

// Exactly 8 bytes equal to "allusion" with ASCII letters folded.
bool is_allusion_database_name(std::string_view name);

// The lower-case extension of the row (dots and white space trimmed), else
// the one after the last dot of the path's last component.
std::string allusion_extension(const std::optional<std::string>& extension, std::string_view absolute_path);

// A number of the backup as a whole value: truncated, held to the limits.
std::int64_t allusion_number(double value);

// The backup from its text. `counts_only` passes over the file and location
// rows after counting them (the peek): what is accepted or refused stays the
// same, since they are still read as JSON.
Result<AllusionBackup, std::string> parse_allusion_backup(std::string_view text, bool counts_only = false);

// The file read through the guarded calls, then parsed.
Result<AllusionBackup, std::string> read_allusion_backup(const std::filesystem::path& path, bool counts_only = false);

Result<AllusionPeekResult, std::string> peek_allusion_backup(const std::filesystem::path& path);

}  // namespace lumora::allusion_import
