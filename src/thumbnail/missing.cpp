#include "thumbnail/missing.hpp"

#include "base/path_safety.hpp"
#include "thumbnail/layout.hpp"

namespace lumora::thumbnail {

namespace fs = std::filesystem;

namespace {

// An entry of any kind counts, a dangling link included.
bool missing_entry_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

// A root holding a NUL would be cut short by the system calls: nothing of
// it is looked at.
template <class Present>
std::vector<std::string> keep_missing(const fs::path& workspace_root, const std::vector<std::string>& ids,
                                      Present present) {
  const bool usable = !has_control_bytes(workspace_root.native());
  const fs::path folder = workspace_root / THUMBNAIL_FOLDER_NAME;
  std::vector<std::string> out;
  for (const auto& id : ids)
    if (!usable || !present(folder, id)) out.push_back(id);
  return out;
}

}  // namespace

std::vector<std::string> find_missing_thumbnails(const fs::path& workspace_root, const std::vector<std::string>& ids) {
  return keep_missing(workspace_root, ids, [](const fs::path& folder, const std::string& id) {
    return find_existing_thumbnail(folder, id).has_value();
  });
}

std::vector<std::string> find_missing_hq_proxies(const fs::path& workspace_root, const std::vector<std::string>& ids) {
  return keep_missing(workspace_root, ids, [](const fs::path& folder, const std::string& id) {
    if (!is_safe_id(id)) return false;
    const std::string proxy = id + "_hq.jpg";
    return missing_entry_exists(thumbnail_path(folder, id) / proxy) || missing_entry_exists(folder / proxy);
  });
}

}  // namespace lumora::thumbnail
