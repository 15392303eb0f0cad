#include "files/own_names.hpp"

#include <array>

#include "base/utf8.hpp"
#include "base/uuid.hpp"

namespace lumora::files {

namespace {

// Each entry stands for itself and everything that starts with it (the
// database's -wal, -shm and -journal, a state file's .tmp sibling).
constexpr std::array<std::string_view, 13> OWN_NAME_PREFIXES = {
    "lumora-db",            // lumora-db.sqlite*, lumora-db.json, audit copies
    "lumora-thumbnails",    "lumora-backups", "lumora-backup-staging", "lumora-crop-backups",
    "save.sqlite",          "save.json",      "session.lock",          "server-port.txt",
    "import-queue.json",    "db-verify-state.json",                    "tag_rules.json",
    "interface-state.json",
};
// The application folder's own folders, by their whole name.
constexpr std::array<std::string_view, 2> OWN_FOLDER_NAMES = {"models", "logs"};

}  // namespace

bool is_reserved_name(std::string_view name) {
  if (name.empty() || name.front() == '.') return true;
  const std::string lower = ascii_lower(name);
  for (std::string_view own : OWN_NAME_PREFIXES)
    if (std::string_view(lower).starts_with(own)) return true;
  for (std::string_view own : OWN_FOLDER_NAMES)
    if (lower == own) return true;
  return false;
}

std::string outside_file_name(std::string_view name) {
  if (!is_reserved_name(name)) return std::string(name);
  std::string ext;
  if (const auto dot = name.rfind('.'); dot != std::string_view::npos && dot > 0 && name.size() - dot - 1 <= 16) {
    ext = std::string(name.substr(dot + 1));
    for (char c : ext)
      if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) ext.clear();
  }
  return "image_" + new_uuid_v4() + (ext.empty() ? "" : "." + ext);
}

}  // namespace lumora::files
