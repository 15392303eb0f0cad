// Where each file of the backup goes: skipped, reused in place, or copied
// into a new folder tree ("Allusion Import", one folder per location, the
// relative path's folders below) made on disk and written as directories.
#pragma once
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "allusion_import/reader.hpp"
#include "allusion_import/reuse.hpp"
#include "base/result.hpp"
#include "db/commands/roots.hpp"
#include "db/connection.hpp"
#include "db/error.hpp"

namespace lumora::allusion_import {

inline constexpr std::string_view ALLUSION_ROOT_FOLDER_NAME = "Allusion Import";
// How many names of files skipped for their format the report keeps.
inline constexpr std::size_t UNSUPPORTED_NAMES_KEPT = 100;

struct AllusionImportCounters {
  std::atomic<std::uint64_t> discovered{0}, imported{0}, reused{0}, skippedAlreadyImported{0},
      skippedUnsupported{0}, skippedMissing{0}, skippedDuplicatePath{0}, unreadable{0}, errored{0};
  // Discovered less every bucket, never below 0.
  std::uint64_t unaccounted() const;
};

struct AllusionFolderRef {
  std::string id;
  std::string path;  // from the workspace root, beginning with "/"
};
struct AllusionFolderRow {
  std::string id, name, path, parentId;  // path: the parent folder's
};
struct AllusionCopyAssignment {
  AllusionFile file;
  std::string folderId;
  std::string folderPath;
};

struct AllusionFolderPlan {
  AllusionFolderRef root;  // empty when nothing is copied
  std::string rootName;
  std::vector<AllusionCopyAssignment> assignments;
  std::vector<AllusionReuseItem> reuse;
  std::uint64_t folderCount = 0;  // below the root
  // Extensions outside the import list, with how many files had each.
  std::map<std::string, std::uint64_t> unsupportedByExtension;
  // The file names of the first files skipped for their format.
  std::vector<std::string> unsupportedNames;
};

struct AllusionFolderInputs {
  std::string workspaceId;
  std::string userId;
  std::filesystem::path workspaceRoot;
  std::vector<db::commands::RootEntry> roots;
  bool reuse = false;
  std::string now;
};

// The text split at "/" and "\", empty and "." components left out.
std::vector<std::string> split_path_components(std::string_view text);

Result<bool, db::DbError> allusion_directory_exists(db::WorkspaceDb& db, const std::string& workspace_id,
                                                    const std::string& path, const std::string& name);

Result<AllusionFolderPlan, std::string> create_allusion_folders(db::WorkspaceDb& db, const AllusionFolderInputs& in,
                                                                const std::vector<AllusionFile>& files,
                                                                const std::vector<AllusionLocation>& locations,
                                                                const std::unordered_set<std::string>& resume,
                                                                AllusionImportCounters& counters);

}  // namespace lumora::allusion_import
