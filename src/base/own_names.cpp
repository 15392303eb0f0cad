#include "base/own_names.hpp"

#include <array>
#include <string>

#include "base/utf8.hpp"

namespace lumora {

namespace {

// Each entry stands for itself and everything that starts with it (the
// database's -wal, -shm and -journal, a state file's .tmp sibling).
constexpr std::array<std::string_view, 15> OWN_NAME_PREFIXES = {
    "lumora-db",            // lumora-db.sqlite*, lumora-db.json, audit copies
    "lumora-thumbnails",    "lumora-backups", "lumora-backup-staging", "lumora-crop-backups",
    "save.sqlite",          "save.json",      "session.lock",          "server-port.txt",
    "import-queue.json",    "db-verify-state.json",                    "tag_rules.json",
    "interface-state.json", "open-writes",    ".lumora-",
};
// The application folder's own folders, by their whole name.
constexpr std::array<std::string_view, 2> OWN_FOLDER_NAMES = {"models", "logs"};

}  // namespace

bool is_own_name(std::string_view name) {
  const std::string lower = ascii_lower(name);
  for (std::string_view own : OWN_NAME_PREFIXES)
    if (std::string_view(lower).starts_with(own)) return true;
  return false;
}

bool is_own_folder_name(std::string_view name) {
  const std::string lower = ascii_lower(name);
  for (std::string_view own : OWN_FOLDER_NAMES)
    if (lower == own) return true;
  return false;
}

}  // namespace lumora
