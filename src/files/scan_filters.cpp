/*
 * Compares one path component, not a path, by exact, case-sensitive match.
 */
#include "files/scan_filters.hpp"

namespace lumora::files {

bool is_own_data_folder_name(std::string_view name) {
  return name == "lumora-backups" || name == ".lumora-presence" || name == "lumora-thumbnails";
}

}  // namespace lumora::files
