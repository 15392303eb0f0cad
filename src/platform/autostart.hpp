// Starting lumora when the user signs in: an XDG autostart entry,
// $XDG_CONFIG_HOME/autostart/<product>.desktop. Only an entry lumora wrote
// (it carries AUTOSTART_MARK) is replaced or removed; any other file of that
// name is left as it is and reported.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace lumora::platform {

inline constexpr std::string_view AUTOSTART_MARK = "X-Lumora-Autostart=true";

// $XDG_CONFIG_HOME/autostart (an absolute XDG_CONFIG_HOME only), else
// $HOME/.config/autostart; an error when neither is set.
Result<std::filesystem::path> autostart_folder();

// One command line as the Exec key holds it: each argument quoted where the
// desktop-entry rules ask for it, "%" doubled, then escaped as a string
// value (so a backslash in a path is written four times). An error for an
// argument that is not UTF-8 or holds a control character the format cannot
// carry.
Result<std::string> desktop_exec_value(const std::vector<std::string>& argv);

// The whole entry for `argv` (argv[0] an absolute program path).
Result<std::string> autostart_entry_text(std::string_view name, const std::vector<std::string>& argv);

// Whether the entry would start the program at sign-in: present, not
// Hidden=true and not X-GNOME-Autostart-enabled=false.
bool autostart_entry_enabled(const std::filesystem::path& entry);

// Writes the entry atomically; refuses to replace a file lumora did not write.
Status enable_autostart_entry(const std::filesystem::path& entry, std::string_view name,
                              const std::vector<std::string>& argv);

// Removes lumora's entry; no entry is no failure, someone else's is refused.
Status disable_autostart_entry(const std::filesystem::path& entry);

// This executable's absolute path.
Result<std::filesystem::path> running_executable();

}  // namespace lumora::platform
