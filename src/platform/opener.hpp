// Opening URLs and paths with the system's handlers, and showing an item in
// the file manager. Checks first: URLs only http, https, mailto and tel;
// paths only folders and lumora's own data or log files, never programs.
#pragma once
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace lumora::platform {

class Launcher {
 public:
  virtual ~Launcher() = default;
  // Hands a URL or an absolute path to the desktop's default handler.
  virtual Status open(const std::string& target) = 0;
  // Shows the item selected in its folder.
  virtual Status reveal(const std::filesystem::path& item) = 0;
};

// xdg-open, and the file manager's ShowItems call over D-Bus (its folder
// through xdg-open when no file manager answers). No shell is involved.
std::unique_ptr<Launcher> make_system_launcher();

// The URL to open, trimmed, or why not.
Result<std::string> check_openable_url(std::string_view url);

// The real path to open, or why not: a folder anywhere; a file only inside
// data_folders (the application data and log folders, the workspace's data
// folder), without an execute bit and not of a kind the desktop would run.
Result<std::filesystem::path> check_openable_path(std::string_view path,
                                                  const std::vector<std::filesystem::path>& data_folders);

}  // namespace lumora::platform
