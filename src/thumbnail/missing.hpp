// Which entity ids have no thumbnail, or no high-quality proxy, in a
// workspace's thumbnail folder (both layouts). File-system queries only;
// an absent folder makes every id missing.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace lumora::thumbnail {

// The ids of `ids`, in order and repeats kept, for which
// find_existing_thumbnail finds nothing under
// `<workspace_root>/lumora-thumbnails`. An unsafe id is always missing.
std::vector<std::string> find_missing_thumbnails(const std::filesystem::path& workspace_root,
                                                 const std::vector<std::string>& ids);

// The same for "<id>_hq.jpg", in the shard folder or the flat folder.
std::vector<std::string> find_missing_hq_proxies(const std::filesystem::path& workspace_root,
                                                 const std::vector<std::string>& ids);

}  // namespace lumora::thumbnail
