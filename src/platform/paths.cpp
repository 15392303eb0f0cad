/*
 * Builds lumora's folders as plain paths, one step on top of the other: the data base, then the
 * identifier, then logs. Nothing is created on disk here, and an error from the base is passed up.
 */
#include "platform/paths.hpp"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace lumora::platform {

namespace {
Result<std::filesystem::path> data_home() {
  // A relative XDG_DATA_HOME is invalid and ignored, as the base-dir rules say.
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x && x[0] == '/') return std::filesystem::path(x);
  const char* home = std::getenv("HOME");
  std::string h = home && *home ? home : "";
  // An unset or empty HOME falls back to the user database; a relative one does not and ends as an
  // error.
  if (h.empty()) {
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) h = pw->pw_dir;
  }
  if (h.empty() || h[0] != '/') return err("no home folder");
  return std::filesystem::path(h) / ".local" / "share";
}
}  // namespace

Result<std::filesystem::path> resolve_app_data_dir(const std::string& identifier) {
  auto base = data_home();
  if (!base) return err(base.error());
  return *base / identifier;
}

Result<std::filesystem::path> resolve_app_log_dir(const std::string& identifier) {
  auto d = resolve_app_data_dir(identifier);
  if (!d) return d;
  return *d / "logs";
}

}  // namespace lumora::platform
