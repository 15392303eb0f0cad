/*
 * Swaps a reserved or empty name for a fresh UUID one and hands other names back unchanged.
 */
#include "files/own_names.hpp"

#include "base/own_names.hpp"
#include "base/uuid.hpp"

namespace lumora::files {

bool is_reserved_name(std::string_view name) {
  return name.empty() || name.front() == '.' || is_own_name(name) || is_own_folder_name(name);
}

std::string outside_file_name(std::string_view name) {
  if (!is_reserved_name(name)) return std::string(name);
  std::string ext;
  // With dot > 0 a leading dot starts no extension: ".a.png" keeps "png", ".hidden" gets none.
  if (const auto dot = name.rfind('.'); dot != std::string_view::npos && dot > 0 && name.size() - dot - 1 <= 16) {
    ext = std::string(name.substr(dot + 1));
    for (char c : ext)
      if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) ext.clear();
  }
  return "image_" + new_uuid_v4() + (ext.empty() ? "" : "." + ext);
}

}  // namespace lumora::files
